// The disparity exports: the calibration precondition, the detection rules,
// the blob size and the blob itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "api/disparity_blob.h"
#include "api/still_api.h"
#include "calib/calib_blob.h"
#include "cnn/mcnn_netinst.h"
#include "refocus/refocus_net.h"
#include "face/face_pattern.h"
#include "support/detectors/detector_fixtures.h"
#include "support/fixtures.h"
#include "support/held_processors.h"
#include "support/still_calib.h"
#include "support/still_frames.h"

namespace {

bool SameRect(const IntRect& a, const IntRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct Handle {
  void* h = nullptr;
  explicit Handle(i32 mode = 1) { EXPECT_EQ(QTX_VLIM_Init_W(&h, mode), VL_OK); }
  ~Handle() { QTX_VLIM_Uninit_W(&h); }
  StillApiCtx* c() const { return static_cast<StillApiCtx*>(h); }
  // The handle's detectors replaced by ones that find things (the built-in
  // ones find nothing); Uninit releases them as its own.
  void UseFixtureDetectors() {
    StillJob* x = c()->job;
    ASSERT_EQ(FaceDet_Destroy(0, x->faceDet), FACE_OK);
    x->faceDet = nullptr;
    ASSERT_EQ(vltest::CreateFixtureFace(0, &x->faceDet, 8, 16, STILL_MAX_FACES), FACE_OK);
    ASSERT_EQ(QHD_Destroy(&x->headDet), QHD_OK);
    ASSERT_EQ(vltest::CreateFixtureHead(0, STILL_MAX_HEADS, &x->headDet), QHD_OK);
    ASSERT_EQ(SubjectDet_Destroy(0, &x->subject->ctx), VL_OK);
    ASSERT_EQ(vltest::CreateFixtureSubject(0, &x->subject->ctx), VL_OK);
  }
};

}  // namespace

TEST(DisparityExport, DetectionRules) {
  const i32 fold[13] = {0, 1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1};
  for (i32 c = 0; c <= 12; ++c) EXPECT_EQ(StillJob_FoldFaceCode(c), fold[c]) << c;
  EXPECT_EQ(StillJob_FoldFaceCode(13), 13);
  EXPECT_EQ(StillJob_FoldFaceCode(-1), -1);
  const i32 folded7 = StillJob_FoldFaceCode(7);
  EXPECT_EQ(folded7, 2);
  EXPECT_EQ(StillJob_HeadAngle(&folded7, 1, 0), 90);
  const i32 codes[4] = {3, 4, 1, 9};
  EXPECT_EQ(StillJob_HeadAngle(codes, 1, 90), 270);
  EXPECT_EQ(StillJob_HeadAngle(codes + 1, 1, 90), 180);
  EXPECT_EQ(StillJob_HeadAngle(codes + 2, 1, 90), 0);
  EXPECT_EQ(StillJob_HeadAngle(codes, 0, 270), 270);  // no faces: the camera roll
  const i32 subject[5][2] = {{0, 3}, {90, 4}, {180, 6}, {270, 5}, {45, 2}};
  for (const auto& s : subject) EXPECT_EQ(StillJob_SubjectOrientation(s[0]), s[1]);
}

TEST(DisparityExport, NeedsAnAcceptedCalibration) {
  Handle a;
  cv::Mat left, right, truth;
  vltest::SyntheticLayers(320, 240, 6, 18, 30, &left, &right, &truth);
  vltest::NvFrame m = vltest::NvFromBgr(left), x = vltest::NvFromBgr(right);
  FaceRequest r{0, 60.0f, nullptr, nullptr, 0};
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, &m.frame, &r), VL_MISSING_INPUT);
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, nullptr, &r), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, &m.frame, nullptr), VL_BAD_ARG);
  std::vector<u8> blob = vltest::RectifiedPairContainer();
  DataBlob d{blob.data(), static_cast<u32>(blob.size())};
  ASSERT_EQ(QTX_VLIM_SetCaliData_W(a.h, &d), VL_OK);
  const i32 info[4] = {320, 240, 320, 240};
  ASSERT_EQ(QTX_VLIM_SetCameraImageInfo_W(a.h, info), VL_OK);
  // From here the calibration is there; a frame without pixels is refused.
  ImageFrame empty = m.frame;
  empty.pu8Plane[1] = nullptr;
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &empty, &m.frame, &r), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, &x.frame, &r), VL_OK);
  // The geometry is stored once and the calibrated rectification ran.
  EXPECT_EQ(a.c()->job->geometryReady, 1u);
  ASSERT_NE(a.c()->job->engine->geometry, nullptr);
  EXPECT_FLOAT_EQ(a.c()->job->engine->geometry->mainScale, 1.0f);
  EXPECT_EQ(a.c()->job->engine->rectifyReady, 1u);
  EXPECT_EQ(a.c()->job->engine->isoFlag, 0u);
  QTX_VLIM_SetCurrentISO_W(a.h, 1000);
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, &x.frame, &r), VL_OK);
  EXPECT_EQ(a.c()->job->engine->isoFlag, 1u);
  // Through the calibrated rectification the layers keep their order.
  const cv::Mat& map = *a.c()->job->engine->work[REFOCUS_SLOT_MAP];
  ASSERT_EQ(map.size(), truth.size());
  cv::Mat inner;
  cv::erode(truth == 30, inner, cv::Mat::ones(9, 41, CV_8UC1));
  const double nearMean = cv::mean(map, inner)[0];
  cv::erode(truth == 6, inner, cv::Mat::ones(9, 41, CV_8UC1));
  const double farMean = cv::mean(map, inner)[0];
  EXPECT_GT(farMean, nearMean + 20);
}

TEST(DisparityExport, BlobSizeAndBlob) {
  Handle a;
  RefocusEngineCtx* e = a.c()->job->engine;
  *e->work[REFOCUS_SLOT_MAP] = vltest::RandomMat(480, 640, CV_8UC1, 2);
  e->regionCount = 3;
  i32 size = 0;
  // No size query yet: the buffer's size is unknown and the call refused.
  std::vector<u8> none(16);
  EXPECT_EQ(QTX_VLIM_GetDisparityData_W(a.h, none.data()), VL_BAD_ARG);
  ASSERT_EQ(QTX_VLIM_GetDisparityDataSize_W(a.h, &size), VL_OK);
  EXPECT_EQ(size, 28 + 60 + 307200 + 7460);
  EXPECT_EQ(a.c()->rawDisparitySize, 307288);
  std::vector<u8> blob(static_cast<size_t>(size));
  ASSERT_EQ(QTX_VLIM_GetDisparityData_W(a.h, blob.data()), VL_OK);
  ASSERT_EQ(DisparityBlob_GetDataSize(blob.data(), size), 307288u);
  std::vector<u8> rec(307288), direct(307288);
  ASSERT_EQ(DisparityBlob_Unpack(blob.data(), size, rec.data(), 307288), VL_OK);
  ASSERT_EQ(RefocusEngine_GetDisparityData(e, direct.data()), VL_OK);
  EXPECT_EQ(rec, direct);
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(QTX_VLIM_GetDisparityData_W(a.h, blob.data()), VL_NO_MEMORY);
  }
  // The map grew after the size query: the caller's buffer would be too small.
  *e->work[REFOCUS_SLOT_MAP] = vltest::RandomMat(481, 640, CV_8UC1, 3);
  EXPECT_EQ(QTX_VLIM_GetDisparityData_W(a.h, blob.data()), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_GetDisparityDataSize_W(a.h, nullptr), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_GetDisparityData_W(a.h, nullptr), VL_BAD_ARG);
}

// The faces of the disparity export come from the handle's face detector:
// a drawn face (the pattern the fixture's detection tables are made for) is
// found with its orientation folded to a quarter turn and reaches the
// driver as a region; a request without faces keeps the last detection; a
// frame without a face gives none. With a face the driver runs a
// segmentation network through the CNN engine.
TEST(DisparityExport, FacesComeFromTheFaceDetector) {
  Handle a;
  a.UseFixtureDetectors();
  std::vector<u8> blob = vltest::RectifiedPairContainer();
  DataBlob d{blob.data(), static_cast<u32>(blob.size())};
  ASSERT_EQ(QTX_VLIM_SetCaliData_W(a.h, &d), VL_OK);
  const i32 info[4] = {320, 240, 320, 240};
  ASSERT_EQ(QTX_VLIM_SetCameraImageInfo_W(a.h, info), VL_OK);
  // The handle's segmentation network runs on the OpenCL device and takes
  // seconds a picture there; the CPU's small network stands in for it so
  // that the faces' way to the driver stays quick to check.
  ASSERT_EQ(RefocusEngine_SetNet(a.c()->job->engine, 1012, RefocusNet_SetupArg(mcGetDepthNetSetup())), VL_OK);
  const i32 withFace = VL_OK;

  cv::Mat left, right, truth;
  vltest::SyntheticLayers(320, 240, 6, 18, 30, &left, &right, &truth);
  const vltest::NvFrame plainMain = vltest::NvFromBgr(left), plainAux = vltest::NvFromBgr(right);
  struct Case {
    float angle;
    i32 code;
  } cases[] = {{0, 1}, {120, 2}, {210, 4}, {300, 3}};  // detector codes 1, 7, 9, 11
  for (const Case& k : cases) {
    SCOPED_TRACE(k.angle);
    cv::Mat l = left.clone(), r = right.clone();
    facetab::DrawFacePattern(l, cv::Point2f(160, 120), 110, k.angle);
    facetab::DrawFacePattern(r, cv::Point2f(160 - 18, 120), 110, k.angle);
    vltest::NvFrame m = vltest::NvFromBgr(l), x = vltest::NvFromBgr(r);
    FaceRequest ask{0, 60.0f, nullptr, nullptr, 1};
    EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, &x.frame, &ask), withFace);
    ASSERT_EQ(a.c()->job->faces.count, 1);
    EXPECT_EQ(a.c()->job->lastFaceCount, 1);
    EXPECT_EQ(a.c()->job->faces.codes[0], k.code);
    const IntRect f = a.c()->job->faces.rects[0];
    EXPECT_LT(std::abs((f.left + f.right) / 2 - 160), 30);
    EXPECT_LT(std::abs((f.top + f.bottom) / 2 - 120), 30);
    EXPECT_EQ(a.c()->job->engine->regionCount, 1);
    EXPECT_EQ(a.c()->job->engine->regionValue[0], k.code);
  }
  // No faces asked for: the last detection is what the driver gets.
  FaceRequest keep{0, 60.0f, nullptr, nullptr, 0};
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &plainMain.frame, &plainAux.frame, &keep), withFace);
  EXPECT_EQ(a.c()->job->faces.count, 1);
  EXPECT_EQ(a.c()->job->engine->regionCount, 1);
  // Asked for, on a frame without a face: none.
  FaceRequest ask{0, 60.0f, nullptr, nullptr, 1};
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &plainMain.frame, &plainAux.frame, &ask), VL_OK);
  EXPECT_EQ(a.c()->job->faces.count, 0);
  EXPECT_EQ(a.c()->job->lastFaceCount, 0);
  EXPECT_EQ(a.c()->job->engine->regionCount, 0);
}

// The head and subject boxes of the disparity export come from the handle's
// detectors (fixtures that find things): a fresh detector of each kind, run
// on the same frame with the angle and orientation the rules give, is the
// reference. The driver gets every box (up to its list sizes) with the
// head's class flag and the subject's score in thousandths as the values;
// with the camera turned the detectors are told the turned angle and
// orientation.
TEST(DisparityExport, HeadAndSubjectBoxesReachTheDriver) {
  Handle a;
  a.UseFixtureDetectors();
  std::vector<u8> blob = vltest::RectifiedPairContainer();
  DataBlob d{blob.data(), static_cast<u32>(blob.size())};
  ASSERT_EQ(QTX_VLIM_SetCaliData_W(a.h, &d), VL_OK);
  const i32 info[4] = {320, 240, 320, 240};
  ASSERT_EQ(QTX_VLIM_SetCameraImageInfo_W(a.h, info), VL_OK);
  ASSERT_NE(a.c()->job->headDet, nullptr);
  ASSERT_NE(a.c()->job->subject->ctx, nullptr);

  cv::Mat left, right, truth;
  vltest::SyntheticLayers(320, 240, 6, 18, 30, &left, &right, &truth);
  const vltest::NvFrame m = vltest::NvFromBgr(left), x = vltest::NvFromBgr(right);

  QhdHandle* head = nullptr;
  ASSERT_EQ(vltest::CreateFixtureHead(0, STILL_MAX_HEADS, &head), QHD_OK);
  SubjectDetCtx* subject = nullptr;
  ASSERT_EQ(vltest::CreateFixtureSubject(0, &subject), VL_OK);
  SubjectDetResult* want = new SubjectDetResult();

  struct Case {
    u32 roll;
    i32 angle;
    u8 orientation;
  } cases[] = {{0, 0, 3}, {3, 270, 5}};
  i32 headsSeen = 0, subjectsSeen = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.roll);
    ASSERT_EQ(QTX_VLIM_SetCameraRoll_W(a.h, k.roll), VL_OK);
    FaceRequest ask{0, 60.0f, nullptr, nullptr, 0};
    EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &m.frame, &x.frame, &ask), VL_OK);

    DetBoxList heads{};
    EXPECT_EQ(QHD_Detect(head, &m.frame, k.angle, 0, static_cast<u64>(-2), nullptr, &heads), QHD_OK);
    ASSERT_EQ(a.c()->job->headBoxes.count, heads.count);
    for (i32 i = 0; i < heads.count; ++i) {
      EXPECT_TRUE(SameRect(a.c()->job->headBoxes.rects[i], heads.rects[i])) << i;
      EXPECT_EQ(a.c()->job->headBoxes.classFlags[i], heads.classFlags[i]) << i;
    }
    SubjectDet_SetOrientation(subject, k.orientation);
    EXPECT_EQ(SubjectDet_Process(0, subject, &m.frame, 0, want), VL_OK);
    const SubjectDetResult& got = a.c()->job->subject->result;
    ASSERT_EQ(got.count, want->count);
    for (i32 i = 0; i < want->count; ++i) {
      EXPECT_TRUE(SameRect(got.box[i], want->box[i])) << i;
      EXPECT_EQ(a.c()->job->subject->values[i], StillJob_SubjectValue(want->score[i])) << i;
    }

    const RefocusDispState& s = a.c()->job->engine->disp;
    ASSERT_EQ(s.headCount, std::min(heads.count, STILL_MAX_HEADS));
    for (i32 i = 0; i < s.headCount; ++i) EXPECT_EQ(s.headValues[i], StillJob_HeadValue(heads.classFlags[i])) << i;
    ASSERT_EQ(s.subjectCount, std::min(want->count, 5));
    for (i32 i = 0; i < s.subjectCount; ++i) {
      EXPECT_EQ(s.subjectValues[i], StillJob_SubjectValue(want->score[i])) << i;
      EXPECT_GT(s.subjectValues[i], 0) << i;  // kept boxes pass a positive score threshold
    }
    headsSeen += s.headCount;
    subjectsSeen += s.subjectCount;
  }
  // The frame gives the detectors something to find.
  EXPECT_GE(headsSeen + subjectsSeen, 1);
  delete want;
  SubjectDet_Destroy(0, &subject);
  QHD_Destroy(&head);
}

// The head boxes of a call are those of a detection at the angle of the
// faces that call finds, whether those turn as the last call's did or not
// (the head detection may start beside the faces with the last call's
// angle): faces turned 0, 90, 90 again, 270, none and 180 degrees, each
// call's boxes against a fresh fixture detector at the angle the rules give,
// with the caller on every processor and held to one.
TEST(DisparityExport, HeadBoxesFollowTheFacesOfTheirCall) {
  cv::Mat left, right, truth;
  vltest::SyntheticLayers(320, 240, 6, 18, 30, &left, &right, &truth);
  const float turns[] = {0, 120, 120, 300, -1, 210};  // -1: no face drawn
  std::vector<vltest::NvFrame> mains, auxes;
  for (float t : turns) {
    cv::Mat l = left.clone(), r = right.clone();
    if (t >= 0) {
      facetab::DrawFacePattern(l, cv::Point2f(160, 120), 110, t);
      facetab::DrawFacePattern(r, cv::Point2f(160 - 18, 120), 110, t);
    }
    mains.push_back(vltest::NvFromBgr(l));
    auxes.push_back(vltest::NvFromBgr(r));
  }
  QhdHandle* head = nullptr;
  ASSERT_EQ(vltest::CreateFixtureHead(0, STILL_MAX_HEADS, &head), QHD_OK);
  // A list's boxes and flags (its arrays are its detector's until the next
  // detection).
  auto boxes = [](const DetBoxList& l) {
    std::vector<i64> v;
    for (i32 i = 0; i < l.count; ++i)
      v.insert(v.end(), {l.rects[i].left, l.rects[i].top, l.rects[i].right, l.rects[i].bottom,
                         static_cast<i64>(l.classFlags[i])});
    return v;
  };
  for (int processors : {0, 1}) {
    SCOPED_TRACE(processors ? "one processor" : "every processor");
    vltest::ScopedProcessors hold(processors);
    if (processors) {
      ASSERT_TRUE(hold.Ok());
    }
    Handle a;
    a.UseFixtureDetectors();
    std::vector<u8> blob = vltest::RectifiedPairContainer();
    DataBlob d{blob.data(), static_cast<u32>(blob.size())};
    ASSERT_EQ(QTX_VLIM_SetCaliData_W(a.h, &d), VL_OK);
    const i32 info[4] = {320, 240, 320, 240};
    ASSERT_EQ(QTX_VLIM_SetCameraImageInfo_W(a.h, info), VL_OK);
    // The CPU's small network for the faces' segmentation (see above).
    ASSERT_EQ(RefocusEngine_SetNet(a.c()->job->engine, 1012, RefocusNet_SetupArg(mcGetDepthNetSetup())), VL_OK);
    const StillJob* job = a.c()->job;
    i32 lastAngle = 0, turned = 0, differ = 0;
    for (size_t k = 0; k < mains.size(); ++k) {
      SCOPED_TRACE(turns[k]);
      FaceRequest ask{0, 60.0f, nullptr, nullptr, 1};
      ASSERT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &mains[k].frame, &auxes[k].frame, &ask), VL_OK);
      ASSERT_EQ(job->faces.count, turns[k] >= 0 ? 1 : 0);
      const i32 angle = StillJob_HeadAngle(job->faces.codes, job->faces.count, 0);
      DetBoxList want{};
      ASSERT_EQ(QHD_Detect(head, &mains[k].frame, angle, 0, static_cast<u64>(-2), nullptr, &want), QHD_OK);
      EXPECT_EQ(boxes(job->headBoxes), boxes(want));
      EXPECT_EQ(a.c()->job->engine->disp.headCount, std::min(want.count, STILL_MAX_HEADS));
      if (angle != lastAngle) {
        // The boxes at the last call's angle would not have done.
        ++turned;
        const std::vector<i64> right = boxes(want);
        DetBoxList stale{};
        ASSERT_EQ(QHD_Detect(head, &mains[k].frame, lastAngle, 0, static_cast<u64>(-2), nullptr, &stale), QHD_OK);
        differ += boxes(stale) != right ? 1 : 0;
      }
      lastAngle = angle;
    }
    EXPECT_EQ(turned, 4);
    EXPECT_GE(differ, 2);
  }
  QHD_Destroy(&head);
}

TEST(DisparityExport, DetectorValues) {
  const struct {
    f32 score;
    i32 value;
  } subject[] = {{0.0f, 0}, {0.5f, 500}, {0.25f, 250}, {0.7f, 700}, {0.9996f, 1000}, {1.0f, 1000},
                 {1.5f, 1000}, {-0.2f, 0}, {std::nanf(""), 0}};
  for (const auto& s : subject) EXPECT_EQ(StillJob_SubjectValue(s.score), s.value) << s.score;
  EXPECT_EQ(StillJob_HeadValue(2u), 2);
  EXPECT_EQ(StillJob_HeadValue(0x100000002ull), 2);
  EXPECT_EQ(StillJob_HeadValue(0x80000000ull), static_cast<i32>(0x80000000u));
}
