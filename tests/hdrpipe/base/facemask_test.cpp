// The face and subject mask thread on a real portrait (python3-skimage's
// astronaut) with the face box from OpenCV's frontal cascade as the caller's
// face; the caller-list rules; the NV21 converter; failures in turn.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "support/threads_alive.h"
#include "common/worker_pool.h"
#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_engine.h"
#include "hdrpipe/hdr_facemask.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// Both paths are absolute and must exist on the test machine: Scene loads the photo, and
// CascadeFace loads the cascade.
const char* kPortrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const char* kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// Splits OpenCV's interleaved pixels into three planes. OpenCV puts Cr before Cb while the frame
// keeps U in plane 1 and V in plane 2, hence the swapped indices 2 and 1.
void ToYuv444(const cv::Mat& bgr, ImageFrame* img) {
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YCrCb);  // Y, Cr (V), Cb (U)
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b p = yuv.at<cv::Vec3b>(y, x);
      img->pu8Plane[0][y * img->iPitch[0] + x] = p[0];
      img->pu8Plane[1][y * img->iPitch[1] + x] = p[2];
      img->pu8Plane[2][y * img->iPitch[2] + x] = p[1];
    }
}

// A context with the two small images of a portrait (the dark one 0.6 times
// as bright), face masks and a face list in full-resolution pixels.
struct Scene {
  std::vector<u8> block;
  MemHandle mem = 0;
  HdrContext* ctx = nullptr;
  int ws = 128, hs = 128;
  cv::Mat small;
  Scene() : block(size_t(64) << 20) {
    mem = MMemMgrCreate(block.data(), block.size());
    HdrEngine_Create(mem, &ctx);
    cv::Mat photo = cv::imread(kPortrait, cv::IMREAD_COLOR);
    cv::resize(photo, small, cv::Size(ws, hs), 0, 0, cv::INTER_AREA);
    HdrImage_Create(&ctx->workImage[0], ws, hs, HDR_FMT_YUV444_3P, mem);
    HdrImage_Create(&ctx->workImage[1], ws, hs, HDR_FMT_YUV444_3P, mem);
    HdrImage_Create(&ctx->faceMaskA, ws, hs, HDR_FMT_GRAY8, mem);
    HdrImage_Create(&ctx->faceMaskB, ws, hs, HDR_FMT_GRAY8, mem);
    ToYuv444(small, ctx->workImage[0]);
    cv::Mat dark;
    small.convertTo(dark, CV_8UC3, 0.6);
    ToYuv444(dark, ctx->workImage[1]);
    ctx->brightIndex = 0;
    ctx->darkIndex = 1;
    // Caller faces are given in full-resolution pixels and shifted right by 3, so the 128 x 128
    // images here stand for a 1024 x 1024 frame.
    ctx->scaleShift = 3;
  }
  // The images and the context are returned to the manager before it is destroyed; the member
  // block is released after this body.
  ~Scene() {
    for (ImageFrame** s : {&ctx->workImage[0], &ctx->workImage[1], &ctx->faceMaskA, &ctx->faceMaskB})
      HdrImage_Free(s, mem);
    HdrEngine_Destroy(mem, ctx);
    MMemMgrDestroy(mem);
  }
  size_t Used() const {
    size_t u = 0, l = 0;
    MMemMgrGetInfo(mem, &u, &l);
    return u;
  }
  // Wraps the frame's own memory without copying, so the result shows the current pixels and must
  // not outlive the image.
  cv::Mat Plane(ImageFrame* m) { return cv::Mat(hs, ws, CV_8UC1, m->pu8Plane[0], m->iPitch[0]); }
};

// The cascade's face on the full-resolution (8 x small) frame.
IntRect CascadeFace(const cv::Mat& small) {
  cv::CascadeClassifier cc(kCascade);
  cv::Mat full, grey;
  cv::resize(small, full, cv::Size(small.cols * 8, small.rows * 8));
  cv::cvtColor(full, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::Rect> faces;
  cc.detectMultiScale(grey, faces, 1.1, 4, 0, cv::Size(120, 120));
  if (faces.empty()) return IntRect{0, 0, 0, 0};
  const cv::Rect f = faces[0];
  return IntRect{f.x, f.y, f.x + f.width, f.y + f.height};
}

struct Recorded {
  int calls = 0;
  int fgInside = 0;  // certain-foreground pixels the cut was given
};
// Written by RecordingCut while the mask thread runs, so tests read it only after the join.
Recorded g_cut;
// Stands in for the cut stage: it counts the mask A pixels equal to 255 and leaves the masks as
// they are. The expectation pins that the caller passes one image as both mask B and output, so a
// real cut works in place.
i32 RecordingCut(MemHandle, const ImageFrame*, const ImageFrame* maskA, const ImageFrame* maskB, ImageFrame* out) {
  ++g_cut.calls;
  for (int y = 0; y < maskA->iHeight; ++y)
    for (int x = 0; x < maskA->iWidth; ++x) g_cut.fgInside += maskA->pu8Plane[0][y * maskA->iPitch[0] + x] == 255;
  EXPECT_EQ(maskB, out);
  return 0;
}

TEST(HdrFaceMask, Yuv444ToNv21MatchesTheBlockMeans) {
  ImageFrame* src = nullptr;
  ASSERT_EQ(HdrImage_Create(&src, 18, 10, HDR_FMT_YUV444_3P, 0), HDRIMG_OK);
  for (int p = 0; p < 3; ++p) {
    const std::vector<u8> r = vltest::RandomBytes(size_t(src->iPitch[p]) * 10, 5 + p);
    std::copy(r.begin(), r.end(), src->pu8Plane[p]);
  }
  std::vector<u8> luma(size_t(src->iPitch[0]) * 10), chroma(size_t(src->iPitch[0]) * 5, 0xEE);
  u8* cp = chroma.data();
  HdrImage_Yuv444ToNv21(src, luma.data(), &cp);
  // The comparison runs over whole pitches, so the luma copy has to include the row padding.
  EXPECT_TRUE(std::equal(luma.begin(), luma.end(), src->pu8Plane[0]));
  const int p = src->iPitch[0];
  auto at = [&](int plane, int y, int x) { return int(src->pu8Plane[plane][y * src->iPitch[plane] + x]); };
  // NV21 stores V before U, one pair for each 2 x 2 block, in rows as far apart as the luma rows.
  // Adding 2 before the shift rounds the mean: samples 1, 2, 2, 2 give (7 + 2) >> 2 = 2.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 18; x += 2) {
      const int v = (at(2, 2 * y, x) + at(2, 2 * y, x + 1) + at(2, 2 * y + 1, x) + at(2, 2 * y + 1, x + 1) + 2) >> 2;
      const int u = (at(1, 2 * y, x) + at(1, 2 * y, x + 1) + at(1, 2 * y + 1, x) + at(1, 2 * y + 1, x + 1) + 2) >> 2;
      EXPECT_EQ(chroma[y * p + x], v);
      EXPECT_EQ(chroma[y * p + x + 1], u);
    }
  HdrImage_Free(&src, 0);
}

TEST(HdrFaceMask, NoFacesLeavesBothMasksZero) {
  Scene s;
  const size_t used = s.Used();
  HdrFaceList none{0, nullptr, nullptr};
  HdrEngine_SetFaces(s.ctx, &none);
  s.ctx->faceInfo.count = 3;  // a stale result must not survive
  const int threads = vltest::ThreadsAlive();
  ASSERT_EQ(HdrFaceMask_Start(s.mem, s.ctx, RecordingCut), HDR_OK);
  HdrFaceMask_Join(s.mem, s.ctx);
  EXPECT_EQ(vltest::ThreadsAliveSettled(threads), threads);
  EXPECT_EQ(s.ctx->faceInfo.count, 0);
  EXPECT_EQ(cv::countNonZero(s.Plane(s.ctx->faceMaskA)), 0);
  EXPECT_EQ(cv::countNonZero(s.Plane(s.ctx->faceMaskB)), 0);
  EXPECT_EQ(s.Used(), used);
  EXPECT_EQ(s.ctx->faceThreadRecord, nullptr);
}

// Seven faces go in and at most five are kept, while the published orientation and box come from
// the first. Its 20 rows at the small scale run from 10 to 30, and code 2 takes two off each end.
// The join stage must also clear the thread handle and record from the context.
TEST(HdrFaceMask, CallerFacesAreScaledClampedAndLimited) {
  Scene s;
  IntRect boxes[7] = {{80, 80, 400, 240}, {-40, 8, 200, 160}, {900, 900, 1100, 1200}, {8, 8, 16, 16},
                      {8, 8, 16, 16},     {8, 8, 16, 16},     {8, 8, 16, 16}};
  i32 codes[7] = {2, 1, 1, 1, 1, 1, 1};
  HdrFaceList list{7, boxes, codes};
  HdrEngine_SetFaces(s.ctx, &list);
  ASSERT_EQ(HdrFaceMask_Start(s.mem, s.ctx, RecordingCut), HDR_OK);
  HdrFaceMask_JoinStage(nullptr, s.mem, s.ctx);
  EXPECT_EQ(s.ctx->faceThread, 0u);
  EXPECT_EQ(s.ctx->faceThreadRecord, nullptr);
  EXPECT_EQ(s.ctx->faceInfo.count, 5);
  EXPECT_EQ(s.ctx->faceInfo.orientation, 2);
  // (80, 80, 400, 240) >> 3 = (10, 10, 50, 30); code 2: rows 12 .. 28.
  EXPECT_EQ(s.ctx->faceInfo.box.left, 10);
  EXPECT_EQ(s.ctx->faceInfo.box.top, 12);
  EXPECT_EQ(s.ctx->faceInfo.box.right, 50);
  EXPECT_EQ(s.ctx->faceInfo.box.bottom, 28);
}

// Shifting gives 1100 >> 3 = 137, outside a 128-pixel image, so right and bottom are clamped to
// 127, the last valid index. The second box tests the other side: -80 >> 3 = -10 becomes 0.
TEST(HdrFaceMask, FirstFaceIsClippedToTheImage) {
  Scene s;
  IntRect box{800, 700, 1100, 1100};  // (100, 87, 137, 137) at the small scale
  i32 code = 1;
  HdrFaceList list{1, &box, &code};
  HdrEngine_SetFaces(s.ctx, &list);
  ASSERT_EQ(HdrFaceMask_Start(s.mem, s.ctx, nullptr), HDR_OK);
  HdrFaceMask_Join(s.mem, s.ctx);
  ASSERT_EQ(s.ctx->faceInfo.count, 1);
  EXPECT_EQ(s.ctx->faceInfo.box.left, 100);
  EXPECT_EQ(s.ctx->faceInfo.box.top, 87);
  EXPECT_EQ(s.ctx->faceInfo.box.right, s.ws - 1);
  EXPECT_EQ(s.ctx->faceInfo.box.bottom, s.hs - 1);
  // The context holds a pointer to this variable, so the next start sees the new box without
  // another call to HdrEngine_SetFaces. It also shows that one context can be started again after
  // a join.
  box = IntRect{-80, -16, 40, 48};
  ASSERT_EQ(HdrFaceMask_Start(s.mem, s.ctx, nullptr), HDR_OK);
  HdrFaceMask_Join(s.mem, s.ctx);
  EXPECT_EQ(s.ctx->faceInfo.box.left, 0);
  EXPECT_EQ(s.ctx->faceInfo.box.top, 0);
  EXPECT_EQ(s.ctx->faceInfo.box.right, 5);
}

// The thread run on its own with a private store too small for its face
// arrays: it fails with 4 and publishes no faces, whatever stood there.
TEST(HdrFaceMask, AFailedThreadLeavesNoStaleFaces) {
  Scene s;
  std::vector<u8> tiny(256);
  const MemHandle small = MMemMgrCreate(tiny.data(), tiny.size());
  ASSERT_NE(small, 0u);
  ImageFrame *dn = nullptr, *rn = nullptr;
  HdrImage_Create(&dn, s.ws, s.hs, HDR_FMT_NV21, s.mem);
  HdrImage_Create(&rn, s.ws, s.hs, HDR_FMT_NV21, s.mem);
  HdrFaceMaskJob job{};
  // Nonzero values throughout, so the zeros checked below can only come from the thread clearing
  // them.
  HdrFaceInfo info{7, 3, {1, 2, 3, 4}};
  // Only the thread's private store is tiny. The NV21 images and masks come from the scene's
  // manager, so the shortage hits what the thread allocates for itself.
  job.mem = small;
  job.event = SyncEvent_Create();
  job.faces = &s.ctx->faces;
  job.shift = 3;
  job.dark = s.ctx->workImage[1];
  job.ref = s.ctx->workImage[0];
  job.darkNv21 = dn;
  job.refNv21 = rn;
  job.faceMaskA = s.ctx->faceMaskA;
  job.faceMaskB = s.ctx->faceMaskB;
  job.faceCount = &info.count;
  job.faceOrientation = &info.orientation;
  job.faceBox = &info.box;
  // Called directly, so it has finished when it returns and its status can be read without a join.
  HdrFaceMask_Thread(&job);
  EXPECT_EQ(job.status, 4);
  EXPECT_EQ(info.count, 0);
  EXPECT_EQ(info.orientation, 0);
  EXPECT_EQ(info.box.right, 0);
  // A timeout of 0 succeeds only if the event is already set. The thread must signal even when it
  // fails, or whoever waits on the event would not be released.
  EXPECT_EQ(SyncEvent_Wait(job.event, 0), SYNC_OK);
  SyncEvent_Destroy(0, job.event);
  HdrImage_Free(&dn, s.mem);
  HdrImage_Free(&rn, s.mem);
  MMemMgrDestroy(small);
}

TEST(HdrFaceMask, PortraitGivesASubjectMask) {
  Scene s;
  IntRect face = CascadeFace(s.small);
  ASSERT_GT(face.right, face.left) << "the cascade finds the astronaut's face";
  i32 code = 1;
  HdrFaceList list{1, &face, &code};
  HdrEngine_SetFaces(s.ctx, &list);
  g_cut = Recorded{};
  ASSERT_EQ(HdrFaceMask_Start(s.mem, s.ctx, RecordingCut), HDR_OK);
  HdrFaceMask_Join(s.mem, s.ctx);
  ASSERT_EQ(s.ctx->faceInfo.count, 1);
  const IntRect b = s.ctx->faceInfo.box;
  // The expected edges repeat the thread's scaling by 8 and its clamping to the image.
  EXPECT_EQ(b.left, std::max(0, face.left >> 3));
  EXPECT_EQ(b.bottom, std::min(s.hs - 1, face.bottom >> 3));
  EXPECT_EQ(g_cut.calls, 1);
  const cv::Mat a = s.Plane(s.ctx->faceMaskA);
  // The subject mask covers the face and the body below it more than the
  // image's bright upper corners.
  const double faceMean = cv::mean(a(cv::Rect(b.left, b.top, b.right - b.left, b.bottom - b.top)))[0];
  // The body sample starts four rows below the face and is at most 16 rows high, with both limits
  // keeping it inside the image. For a face ending at row 120 it starts at 124 and is 3 rows high;
  // for one ending at 127 it shrinks to a single row.
  const double bodyMean = cv::mean(a(cv::Rect(b.left, std::min(s.hs - 4, b.bottom + 4), b.right - b.left,
                                              std::max(1, std::min(16, s.hs - b.bottom - 5)))))[0];
  EXPECT_GT(faceMean, 100);
  EXPECT_GT(bodyMean, 100);
  // Dark reference pixels (luma below 64) are subject before the smoothing.
  cv::Mat y(s.hs, s.ws, CV_8UC1, s.ctx->workImage[0]->pu8Plane[0], s.ctx->workImage[0]->iPitch[0]);
  // The limit of 40 is stricter than the 64 of the rule, and six erosions keep only pixels well
  // inside a dark area, where smoothing has little effect. The check is skipped if no such pixel
  // remains, since a mean over an empty mask is 0.
  cv::Mat darkArea = y < 40;
  cv::erode(darkArea, darkArea, cv::Mat(), cv::Point(-1, -1), 6);
  if (cv::countNonZero(darkArea) > 0) {
    EXPECT_GT(cv::mean(a, darkArea)[0], 200);
  }
  // faceMaskB holds the mask before the body and dark-area additions.
  EXPECT_GT(cv::countNonZero(s.Plane(s.ctx->faceMaskB)), 0);
}

// Fails one allocation after another until a start succeeds. The join returns no status, so the
// loop judges the start alone, and each failed start must release its memory, end its threads and
// clear the block pointer.
TEST(HdrFaceMask, StartFailuresReleaseEverything) {
  Scene s;
  IntRect face{240, 160, 560, 560};
  i32 code = 1;
  HdrFaceList list{1, &face, &code};
  HdrEngine_SetFaces(s.ctx, &list);
  const size_t used = s.Used();
  const int threads = vltest::ThreadsAlive();
  long nth = 1;
  for (;; ++nth) {
    // Set to a stale value before each attempt, so the zero expected after a failure shows that
    // the failing start resets the published faces.
    s.ctx->faceInfo.count = 9;
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrFaceMask_Start(s.mem, s.ctx, nullptr);
      if (rc == HDR_OK) HdrFaceMask_Join(s.mem, s.ctx);
    }
    if (rc == HDR_OK) break;
    EXPECT_TRUE(rc == HDR_ERR_NOMEM || rc == HDR_ERR_THREAD) << nth << " " << rc;
    EXPECT_EQ(s.ctx->faceInfo.count, 0) << nth;
    EXPECT_EQ(s.Used(), used) << nth;
    EXPECT_EQ(vltest::ThreadsAliveSettled(threads), threads) << nth;
    EXPECT_EQ(s.ctx->faceThreadBlock, nullptr);
  }
  EXPECT_GE(nth, 8) << "block, manager, event, job and five images";
  // The thread itself failing to start.
  s.ctx->faceInfo.count = 9;
  // Here allocation succeeds and only thread creation is refused, which is the last way for the
  // start to fail with all its buffers already made.
  PoolThreadTest_FailCreate(1, 0);
  EXPECT_EQ(HdrFaceMask_Start(s.mem, s.ctx, nullptr), HDR_ERR_THREAD);
  PoolThreadTest_FailCreate(0, 0);
  EXPECT_EQ(s.ctx->faceInfo.count, 0);
  EXPECT_EQ(s.Used(), used);
  EXPECT_EQ(s.ctx->faceThread, 0u);
}

}  // namespace
