/*
 * These tests run the face detector on sample photos and check how many faces it reports, where
 * they lie and which way they are turned. A photo is scaled to a fixed size, may get a face
 * pattern drawn on it, is repacked as an NV21 frame and goes through a detector built on the
 * fixture tables, whose box and code lists are then cut to the reported count. The same path
 * without a pattern must give no face. Further tests cover the built-in tables, odd geometry,
 * refused arguments, a large scale setting and failing allocations.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "face/face_det.h"
#include "face/face_pattern.h"
#include "support/fixtures.h"
#include "face/face_tables.h"
#include "support/detectors/detector_fixtures.h"

namespace {

const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";

// A BGR image as an NV21 frame (Y plane, then V/U pairs).
struct Nv21 {
  // f points into these vectors, so the Nv21 object must outlive the detector call, and a copied
  // object's frame would still refer to the source's buffers.
  std::vector<u8> y, vu;
  ImageFrame f{};
  // The image must have even sides. For 640 x 480 the I420 buffer holds 307200 luma bytes, then
  // 76800 bytes of U and 76800 of V; interleaving the last two gives the 153600 bytes of vu.
  explicit Nv21(const cv::Mat& bgr) {
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    const int w = bgr.cols, h = bgr.rows;
    y.assign(i420.data, i420.data + w * h);
    const u8* u = i420.data + w * h;
    const u8* v = u + (w / 2) * (h / 2);
    vu.resize(static_cast<size_t>(w) * (h / 2));
    for (int i = 0; i < (w / 2) * (h / 2); ++i) {
      vu[2 * i] = v[i];
      vu[2 * i + 1] = u[i];
    }
    f.uPixFmt = PIXFMT_NV21;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = y.data();
    f.pu8Plane[1] = vu.data();
    f.iPitch[0] = w;
    // A chroma row holds w / 2 pairs of two bytes, so its pitch equals the luma pitch.
    f.iPitch[1] = w;
  }
};

cv::Mat Photo(const char* name, int w, int h) {
  cv::Mat m = cv::imread(kData + name, cv::IMREAD_COLOR);
  // cv::resize throws on an empty image, so an unreadable photo is returned empty for the caller
  // to check.
  if (m.empty()) return m;
  cv::resize(m, m, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return m;
}

class Detector {
 public:
  // A constructor cannot return the creation status, so it is kept for status().
  Detector(i32 mode, i32 scale = 16, i32 maxFaces = 5) { status_ = vltest::CreateFixtureFace(0, &h_, mode, scale, maxFaces); }
  ~Detector() { FaceDet_Destroy(0, h_); }
  FaceDetHandle h() const { return h_; }
  i32 status() const { return status_; }
  // The lists have 8 slots, more than the default limit of 5 faces. preset goes into the count
  // before the call: were it left at 7 by a call that reports no faces, the lists would come back
  // with 7 entries instead of none.
  i32 Detect(const ImageFrame& f, std::vector<IntRect>* rects, std::vector<i32>* codes, i32 preset = 0) {
    rects->assign(8, IntRect{-1, -1, -1, -1});
    codes->assign(8, -1);
    FaceInfo out{rects->data(), preset, codes->data()};
    const i32 st = FaceDet_Detect(0, h_, &f, &out, nullptr, nullptr);
    rects->resize(out.count);
    codes->resize(out.count);
    return st;
  }

 private:
  FaceDetHandle h_ = nullptr;
  i32 status_;
};

struct Drawn {
  const char* photo;
  float cx, cy, size, angle;
  // Angle 0 gives code 1, 90 gives 2, 270 gives 3 and 180 gives 4.
  i32 fold;  // expected quarter-turn code
};

TEST(FaceDetect, SyntheticFaceIsFoundWithItsOrientation) {
  const Drawn cases[] = {
      {"fruits.jpg", 320, 240, 150, 0, 1},   {"building.jpg", 200, 300, 110, 0, 1},
      {"home.jpg", 420, 200, 200, 90, 2},    {"fruits.jpg", 300, 260, 130, 270, 3},
      {"graf1.png", 350, 250, 170, 180, 4},  {"board.jpg", 180, 150, 90, 0, 1},
      {"building.jpg", 450, 330, 120, 90, 2}, {"home.jpg", 250, 250, 230, 270, 3},
  };
  // One handle serves all the cases, so a result must not depend on the frame scanned before it.
  Detector det(8);
  ASSERT_EQ(det.status(), FACE_OK);
  for (const Drawn& c : cases) {
    cv::Mat img = Photo(c.photo, 640, 480);
    ASSERT_FALSE(img.empty()) << c.photo;
    facetab::DrawFacePattern(img, cv::Point2f(c.cx, c.cy), c.size, c.angle);
    Nv21 f(img);
    std::vector<IntRect> r;
    std::vector<i32> o;
    ASSERT_EQ(det.Detect(f.f, &r, &o), FACE_OK);
    SCOPED_TRACE(std::string(c.photo) + " angle " + std::to_string(static_cast<int>(c.angle)) + " size " +
                 std::to_string(static_cast<int>(c.size)));
    ASSERT_EQ(r.size(), 1u);
    // Box edges are inclusive, hence the + 1 in the side. For the first case, size 150 at (320,
    // 240), the centre may be off by less than 37.5 pixels on each axis and the side must lie
    // between 90 and 240.
    const float mx = (r[0].left + r[0].right) / 2.0f, my = (r[0].top + r[0].bottom) / 2.0f;
    const float side = static_cast<float>(r[0].right - r[0].left + 1);
    EXPECT_LT(std::abs(mx - c.cx), c.size / 4);
    EXPECT_LT(std::abs(my - c.cy), c.size / 4);
    EXPECT_GT(side, c.size * 0.6f);
    EXPECT_LT(side, c.size * 1.6f);
    EXPECT_EQ(Face_FoldOrient(o[0]), c.fold);
  }
}

// The built-in detection tables are generated stand-ins made inert: in every
// stage of each, the largest stage sum any window can reach (the sum of its
// classifiers' largest lookup values; a twin reads its partner's) falls
// short of the threshold by more than the one unit a window must clear, so
// no window of any picture passes. On frames that give the fixture its
// face, and on photos of people, the built-in detector finds none.
TEST(FaceDetect, BuiltInDetectionTablesFindNothing) {
  const i32 partner[] = {-1, -1, 1, -1, 3};  // S2M reads S2, S3M reads S3
  FacePairCascade* c[5] = {};
  for (i32 i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const FaceTableBlob b = FaceTables_Get(FACE_TAB_S1 + i);
    // A twin needs its partner loaded first; ascending order ensures this, as entry 2 takes c[1]
    // and entry 4 takes c[3].
    c[i] = FaceCas_LoadPairTable(0, partner[i] >= 0 ? c[partner[i]] : nullptr, b.data, b.bytes, 5);
    ASSERT_NE(c[i], nullptr);
    ASSERT_GE(c[i]->stageCount, 1);
    for (i32 j = 0; j < c[i]->stageCount; ++j) {
      const FacePairStage& st = c[i]->stages[j];
      i64 top = 0;
      // Each classifier owns 48 consecutive lookup values. Adding up their maxima bounds the stage
      // sum from above, even if no real window reaches all of them at once.
      for (i32 w = 0; w < st.n; ++w) top += *std::max_element(st.lut + w * 48, st.lut + (w + 1) * 48);
      EXPECT_LT(top - st.threshold, 1) << "stage " << j;
    }
  }
  // Released from the last to the first, so that a twin goes before the partner whose values it
  // reads.
  for (i32 i = 4; i >= 0; --i) FaceCas_ReleasePair(c[i], 0);

  FaceDetHandle builtIn = nullptr;
  ASSERT_EQ(FaceDet_Create(0, &builtIn, 8, 16, 5), FACE_OK);
  Detector fixture(8);
  struct Case {
    const char* photo;
    bool pattern;
  } cases[] = {{"fruits.jpg", true}, {"home.jpg", true}, {"messi5.jpg", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.photo);
    cv::Mat img = Photo(k.photo, 640, 480);
    ASSERT_FALSE(img.empty());
    if (k.pattern) facetab::DrawFacePattern(img, cv::Point2f(320, 240), 150, 0);
    Nv21 f(img);
    std::vector<IntRect> r(8);
    std::vector<i32> o(8);
    FaceInfo out{r.data(), 0, o.data()};
    EXPECT_EQ(FaceDet_Detect(0, builtIn, &f.f, &out, nullptr, nullptr), FACE_OK);
    EXPECT_EQ(out.count, 0);
    // The fixture finds the face in this very frame, so the built-in detector's zero is due to its
    // tables and not to the picture.
    if (k.pattern) {
      EXPECT_EQ(fixture.Detect(f.f, &r, &o), FACE_OK);
      EXPECT_EQ(r.size(), 1u);
    }
  }
  FaceDet_Destroy(0, builtIn);
}

TEST(FaceDetect, FramesWithoutThePatternGiveNoFace) {
  Detector det(8);
  // Four of these photos are also backgrounds in the orientation test, so finding nothing here
  // shows that the hits there come from the drawn pattern.
  for (const char* p : {"fruits.jpg", "building.jpg", "home.jpg", "graf1.png", "baboon.jpg", "messi5.jpg"}) {
    cv::Mat img = Photo(p, 640, 480);
    ASSERT_FALSE(img.empty()) << p;
    Nv21 f(img);
    std::vector<IntRect> r;
    std::vector<i32> o;
    EXPECT_EQ(det.Detect(f.f, &r, &o), FACE_OK);
    EXPECT_EQ(r.size(), 0u) << p;
  }
}

TEST(FaceDetect, OrientModeLimitsThePasses) {
  // Mode 6 scans only the upside-down pass; mode 3 only upright.
  cv::Mat img = Photo("fruits.jpg", 640, 480);
  facetab::DrawFacePattern(img, cv::Point2f(320, 240), 160, 180);
  Nv21 f(img);
  std::vector<IntRect> r;
  std::vector<i32> o;
  // Both detectors get the same frame. The hit from down proves the pattern can be found, so the
  // zero from up comes from its mode.
  Detector down(6), up(3);
  ASSERT_EQ(down.Detect(f.f, &r, &o), FACE_OK);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Face_FoldOrient(o[0]), 4);
  ASSERT_EQ(up.Detect(f.f, &r, &o), FACE_OK);
  EXPECT_EQ(r.size(), 0u);
}

TEST(FaceDetect, BadInputAndOddGeometry) {
  Detector det(2);
  ASSERT_EQ(det.status(), FACE_OK);
  std::vector<IntRect> r;
  std::vector<i32> o;
  // Beyond 7:1 the call succeeds with no faces written over a preset count.
  vltest::OwnedFrame wide = vltest::MakeFrame(PIXFMT_NV21, 800, 100, 1);
  EXPECT_EQ(det.Detect(wide.frame, &r, &o, 7), FACE_OK);
  EXPECT_EQ(r.size(), 0u);
  // 700 x 100 is exactly 7:1, which is still accepted and gets a working width of 320.
  vltest::OwnedFrame ok7 = vltest::MakeFrame(PIXFMT_NV21, 700, 100, 1);
  EXPECT_EQ(det.Detect(ok7.frame, &r, &o, 7), FACE_OK);
  EXPECT_EQ(det.h()->core->Ww, 320);
  // A format the detector does not convert: the error, and no faces.
  vltest::OwnedFrame grey = vltest::MakeFrame(PIXFMT_GRAY8, 64, 48, 2);
  EXPECT_EQ(det.Detect(grey.frame, &r, &o, 7), FACE_ERR_ARG);
  EXPECT_EQ(r.size(), 0u);
  // The copy shares ok7's planes and loses just the chroma pointer, which NV21 needs.
  ImageFrame none = ok7.frame;
  none.pu8Plane[1] = nullptr;
  EXPECT_EQ(det.Detect(none, &r, &o, 7), FACE_ERR_ARG);
  FaceInfo out{r.data(), 0, o.data()};
  EXPECT_EQ(FaceDet_Detect(0, det.h(), nullptr, &out, nullptr, nullptr), FACE_ERR_ARG);
  EXPECT_EQ(FaceDet_Detect(0, nullptr, &ok7.frame, &out, nullptr, nullptr), FACE_ERR_ARG);
  // Square frames lose one percent of their height; odd widths their last column.
  vltest::OwnedFrame sq = vltest::MakeFrame(PIXFMT_NV12, 640, 640, 3);
  EXPECT_EQ(det.Detect(sq.frame, &r, &o), FACE_OK);
  // 99 percent of 640 is 633.6, and the fraction is dropped.
  EXPECT_EQ(det.h()->core->frameH, 633);
  vltest::OwnedFrame odd = vltest::MakeFrame(PIXFMT_I420, 641, 480, 4);
  EXPECT_EQ(det.Detect(odd.frame, &r, &o), FACE_OK);
  EXPECT_EQ(det.h()->core->frameW, 640);
  // 4000 x 3000 with scale 16: working size 320 x 240 at 12.5.
  EXPECT_EQ(FaceDet_Destroy(0, nullptr), FACE_OK);
  Detector small(8, 1, 1);
  EXPECT_EQ(small.h()->core->scale, 2);
  // Despite the variable's name, this call is refused for its null handle pointer; its face limit
  // is a valid 5. The zero limit is tried in the next call, which must also leave h null.
  i32 maxFacesZero = FaceDet_Create(0, nullptr, 2, 16, 5);
  EXPECT_EQ(maxFacesZero, FACE_ERR_ARG);
  FaceDetHandle h = nullptr;
  EXPECT_EQ(FaceDet_Create(0, &h, 2, 16, 0), FACE_ERR_ARG);
  EXPECT_EQ(h, nullptr);
}

TEST(FaceDetect, LargeScaleIsKeptWithinTheIntegralRows) {
  // 20 x 40 would need 801 integral columns; the detector keeps 512.
  Detector det(2, 40, 5);
  ASSERT_EQ(det.status(), FACE_OK);
  // The integral image has one column more than the W0 pixels, so W0 may be at most 511.
  EXPECT_LE(det.h()->core->W0 + 1, 512);
  cv::Mat img = Photo("fruits.jpg", 1200, 900);
  facetab::DrawFacePattern(img, cv::Point2f(600, 450), 300, 0);
  Nv21 f(img);
  std::vector<IntRect> r;
  std::vector<i32> o;
  EXPECT_EQ(det.Detect(f.f, &r, &o), FACE_OK);
  EXPECT_EQ(r.size(), 1u);
}

TEST(FaceDetect, ShortMemoryFailsCleanly) {
  for (long nth = 1; nth < 40; nth += 3) {
    vltest::AllocFailure fail(nth, true);
    FaceDetHandle h = nullptr;
    const i32 st = FaceDet_Create(0, &h, 8, 16, 5);
    // FACE_OK is allowed because a late nth can lie beyond the last allocation that creation
    // makes.
    EXPECT_TRUE(st == FACE_ERR_NOMEM || st == FACE_ERR_TABLE || st == FACE_OK) << st;
    if (st != FACE_OK) {
      EXPECT_EQ(h, nullptr);
    }
    FaceDet_Destroy(0, h);
  }
  // Built while no AllocFailure is in scope. The same handle then goes through all eleven rounds,
  // so a failed call must leave it usable for the next.
  Detector det(8);
  vltest::OwnedFrame fr = vltest::MakeFrame(PIXFMT_NV21, 320, 240, 5);
  for (long nth = 1; nth < 12; ++nth) {
    vltest::AllocFailure fail(nth, true);
    std::vector<IntRect> r(8);
    std::vector<i32> o(8);
    // The preset 9 exceeds the limit of 5, so a successful call passes the check below only if it
    // has replaced the count.
    FaceInfo out{r.data(), 9, o.data()};
    const i32 st = FaceDet_Detect(0, det.h(), &fr.frame, &out, nullptr, nullptr);
    EXPECT_TRUE(st == FACE_ERR_NOMEM || st == FACE_OK);
    if (st == FACE_OK) {
      EXPECT_LE(out.count, 5);
    }
  }
}

}  // namespace
