// The colour-model and landmark-polygon mask builders: statuses, the sample
// colour window on each side, the sample cap, the colour distances and the
// skin-table attenuation, the builders on the astronaut, and the tracking
// process's polygon worker.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_bitmap.h"
#include "facemask/fm_graph.h"
#include "facemask/fm_image.h"
#include "facemask/fm_label.h"
#include "facemask/fm_mask.h"
#include "facemask/fm_polygon.h"
#include "facemask/fm_skin.h"
#include "facemask/fm_subject.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// A packed YUV 4:4:4 working image of one colour.
struct Yuv444 {
  FaceMaskImage img{};
  Yuv444(int w, int h, u8 y, u8 u, u8 v) {
    EXPECT_EQ(FaceMaskImage_Alloc(0, &img, FM_FMT_YUV444, w, h), FM_OK);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) Set(x, r, y, u, v);
  }
  ~Yuv444() { FaceMaskImage_Free(0, &img); }
  void Set(int x, int y, u8 Y, u8 U, u8 V) {
    u8* p = img.pu8Plane[0] + y * img.iPitch[0] + 3 * x;
    p[0] = Y, p[1] = U, p[2] = V;
  }
};

struct Plane {
  std::vector<u8> data;
  FaceMaskPlane p{};
  Plane(int w, int h) : data(static_cast<size_t>(w) * h, 0) { p = FaceMaskPlane{data.data(), w, w, h}; }
  cv::Mat Mat() const { return cv::Mat(p.iHeight, p.iWidth, CV_8UC1, const_cast<u8*>(data.data())).clone(); }
};

// Eleven landmarks in the polygon worker's order: the jaw from one end (0)
// through the chin (3) to the other (6), then four points across the brow.
std::vector<i32> FacePoints(double cx, double cy, double rx, double ry) {
  std::vector<i32> p;
  for (int i = 0; i <= 6; ++i) {
    const double t = M_PI * i / 6;
    p.push_back(static_cast<i32>(cx - rx * std::cos(t)));
    p.push_back(static_cast<i32>(cy + ry * std::sin(t)));
  }
  const double top[4][2] = {{0.75, -0.3}, {0.25, -0.36}, {-0.25, -0.36}, {-0.75, -0.3}};
  for (const auto& t : top) {
    p.push_back(static_cast<i32>(cx + rx * t[0]));
    p.push_back(static_cast<i32>(cy + ry * t[1]));
  }
  return p;
}

TEST(FmPolygon, ColourDistances) {
  EXPECT_EQ(FmColorDist_Mean(100, 120, 150, (90u << 16) | (110u << 8) | 140u), 2 * 100 + (100 >> 5) + 4 * 100);
  EXPECT_EQ(FmColorDist_Mean(80, 110, 140, (90u << 16) | (110u << 8) | 140u), 100 >> 5);
  EXPECT_EQ(FmColorDist_Seed(100, 120, 150, 90, 110, 140), 100 + (100 >> 6) + 2 * 100);
  EXPECT_EQ(FmColorDist_Seed(0, 0, 0, 255, 255, 255), 65025 + (65025 >> 6) + 2 * 65025);
}

// t < m: (t alpha + m (256 - alpha)) >> 8; t >= m or alpha 0: unchanged;
// zero pixels stay; only the clamped box is touched.
TEST(FmPolygon, SkinTableAttenuation) {
  Yuv444 img(8, 4, 128, 128, 128);  // table value 12
  img.Set(1, 0, 128, 110, 150);     // table value 255
  FaceMaskImage view = img.img;
  view.lFormat = FM_POLYGON_YUV444;
  FmMask m{};
  ASSERT_EQ(FmMask_Create(0, &m, 8, 4), FM_OK);
  const u8 start[8] = {200, 200, 12, 11, 0, 100, 255, 200};
  auto reset = [&]() {
    for (int y = 0; y < 4; ++y) std::memcpy(m.pu8Data + y * m.iPitch, start, 8);
  };
  reset();
  const i64 p0 = 0, p1 = (static_cast<i64>(1) << 32) | 7;  // columns 0..6 of row 0
  ASSERT_EQ(FmSkinTable_Attenuate(&view, p0, p1, 40, &m), FM_OK);
  const u8 want[8] = {static_cast<u8>((12 * 40 + 200 * 216) >> 8), 200, 12, 11, 0, static_cast<u8>((12 * 40 + 100 * 216) >> 8),
                      static_cast<u8>((12 * 40 + 255 * 216) >> 8), 200};
  EXPECT_EQ(std::memcmp(m.pu8Data, want, 8), 0);
  EXPECT_EQ(std::memcmp(m.pu8Data + m.iPitch, start, 8), 0);  // row 1 outside the box
  reset();
  ASSERT_EQ(FmSkinTable_Attenuate(&view, -5 - (static_cast<i64>(3) << 32), (static_cast<i64>(99) << 32) | 99, 0, &m), FM_OK);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(m.pu8Data + y * m.iPitch, start, 8), 0);
  reset();
  ASSERT_EQ(FmSkinTable_Attenuate(&view, -5, (static_cast<i64>(99) << 32) | 99, 128, &m), FM_OK);  // the whole plane
  EXPECT_EQ(m.pu8Data[3 * m.iPitch], (12 * 128 + 200 * 128) >> 8);
  EXPECT_EQ(m.pu8Data[3 * m.iPitch + 7], (12 * 128 + 200 * 128) >> 8);  // the right bound clamps to the width
  EXPECT_EQ(FmSkinTable_Attenuate(&img.img, p0, p1, 40, &m), FM_ERR_ARG);  // not a 0x13 copy
  FmMask small{};
  FmMask_Create(0, &small, 7, 4);
  EXPECT_EQ(FmSkinTable_Attenuate(&view, p0, p1, 40, &small), FM_ERR_ARG);
  EXPECT_EQ(FmSkinTable_Attenuate(nullptr, p0, p1, 40, &m), FM_ERR_ARG);
  FmMask_Release(0, &m);
  FmMask_Release(0, &small);
}

i64 BuildPolygon(const FaceMaskImage& img, const IntRect& box, std::vector<i32> pts, Plane& out) {
  const FmFaceGeom f{box, 0, static_cast<i64>(pts.size() / 2), pts.empty() ? nullptr : pts.data()};
  return FmSubject_BuildPolygonMask(0, &img, &f, &out.p);
}

// A flat skin-coloured picture: the shrunk polygon is 255, an undecided band
// of 180 surrounds it, the flood grows the prior around it.
TEST(FmPolygon, BuildsTheLandmarkPolygon) {
  Yuv444 img(128, 128, 150, 110, 150);
  Plane out(128, 128);
  const IntRect box{34, 20, 94, 100};
  ASSERT_EQ(BuildPolygon(img.img, box, FacePoints(64, 50, 30, 50), out), FM_OK);
  const cv::Mat m = out.Mat();
  EXPECT_EQ(m.at<u8>(60, 64), 255);
  EXPECT_EQ(m.at<u8>(3, 3), 0);
  EXPECT_EQ(m.at<u8>(124, 124), 0);
  EXPECT_GT(cv::countNonZero(m == 180), 0);
  EXPECT_GT(cv::countNonZero(m == 255), 1500);
  EXPECT_LT(cv::countNonZero(m), 128 * 128 / 2);
  // The polygon is shrunk by a tenth toward the landmarks' centroid: at row
  // 60 the jaw edge from (34, 50) to (38, 75) crosses column 35.6, the shrunk
  // edge column 38; columns 36 and 37 lie in the undecided band (no prior
  // reaches there).
  EXPECT_EQ(m.at<u8>(60, 36), 180);
  EXPECT_EQ(m.at<u8>(60, 38), 255);
  // The band is width / 20 = 6 wide (kept within 3..7).
  EXPECT_EQ(m.at<u8>(60, 38 - 6), 180);
  EXPECT_EQ(m.at<u8>(60, 38 - 7), 0);
  // The working image must have the plane's size; no landmarks, no build.
  Plane wrong(127, 128);
  EXPECT_EQ(BuildPolygon(img.img, box, FacePoints(64, 50, 30, 50), wrong), FM_ERR_ARG);
  EXPECT_EQ(BuildPolygon(img.img, box, {}, out), FM_ERR_ARG);
  EXPECT_EQ(FmSubject_BuildPolygonMask(0, &img.img, nullptr, &out.p), FM_ERR_ARG);
}

// Wider planes keep the band at 7.
TEST(FmPolygon, UndecidedBandWidth) {
  Yuv444 img(200, 128, 150, 110, 150);
  Plane out(200, 128);
  ASSERT_EQ(BuildPolygon(img.img, IntRect{34, 20, 94, 100}, FacePoints(64, 50, 30, 50), out), FM_OK);
  const cv::Mat m = out.Mat();
  EXPECT_EQ(m.at<u8>(60, 38), 255);
  EXPECT_EQ(m.at<u8>(60, 38 - 7), 180);
  EXPECT_EQ(m.at<u8>(60, 38 - 8), 0);
}

// Grid samples need 75 <= U <= 140, 127 <= V <= 189, Y >= 32 and U <= V: a
// flat picture of a colour just outside gives no sample.
TEST(FmPolygon, SampleColourWindow) {
  struct Case {
    u8 y, u, v;
    i64 want;
  } cases[] = {
      {150, 140, 150, FM_OK}, {150, 141, 150, FM_ERR_NO_SKIN}, {150, 75, 150, FM_OK},   {150, 74, 150, FM_ERR_NO_SKIN},
      {150, 100, 127, FM_OK}, {150, 100, 126, FM_ERR_NO_SKIN}, {150, 100, 189, FM_OK},  {150, 100, 190, FM_ERR_NO_SKIN},
      {32, 110, 150, FM_OK},  {31, 110, 150, FM_ERR_NO_SKIN},  {150, 130, 130, FM_OK},  {150, 130, 129, FM_ERR_NO_SKIN},
  };
  const IntRect box{34, 20, 94, 100};
  for (const Case& c : cases) {
    Yuv444 img(128, 128, c.y, c.u, c.v);
    Plane out(128, 128);
    EXPECT_EQ(BuildPolygon(img.img, box, FacePoints(64, 50, 30, 50), out), c.want)
        << int(c.y) << "," << int(c.u) << "," << int(c.v);
  }
  // A single skin sample on the grid (columns 2 sx, 3 sx, ... with sx 4;
  // rows 0, 5, ...) in a picture of none: one seed, one flood.
  Yuv444 one(128, 128, 150, 200, 150);
  one.Set(64, 60, 150, 110, 150);
  Plane out(128, 128);
  ASSERT_EQ(BuildPolygon(one.img, box, FacePoints(64, 50, 30, 50), out), FM_OK);
  EXPECT_EQ(out.Mat().at<u8>(60, 64), 255);
}

// Grid steps (face size + 15) / 16 must be at least 1 and leave more than
// half the width: a box of no width, or one as wide as the picture, fails.
TEST(FmPolygon, SamplingGridLimits) {
  Yuv444 img(128, 128, 150, 110, 150);
  const std::vector<i32> pts = FacePoints(64, 50, 30, 50);
  struct Case {
    IntRect box;
    i64 want;
  } cases[] = {{{40, 20, 40, 100}, FM_ERR_FACE_TOO_SMALL}, {{40, 20, 41, 100}, FM_OK},
               {{40, 20, 100, 20}, FM_ERR_FACE_TOO_SMALL}, {{0, 20, 496, 100}, FM_OK},
               {{0, 20, 497, 100}, FM_ERR_FACE_TOO_SMALL}};  // steps 31 (128 - 62 > 64) and 32 (64)
  for (const Case& c : cases) {
    Plane out(128, 128);
    EXPECT_EQ(BuildPolygon(img.img, c.box, pts, out), c.want) << c.box.right - c.box.left;
  }
}

// A large polygon sampled every pixel offers far more than the 4096 samples
// the builder keeps: it takes the first 4096 of the grid and stays inside
// its arrays (AddressSanitizer builds see any overrun).
TEST(FmPolygon, SampleCap) {
  Yuv444 img(180, 150, 150, 110, 150);
  Plane out(180, 150);
  const IntRect tiny{90, 60, 91, 61};  // steps of 1
  ASSERT_EQ(BuildPolygon(img.img, tiny, FacePoints(90, 60, 80, 80), out), FM_OK);
  EXPECT_GT(cv::countNonZero(out.Mat() == 255), 4097);
}

TEST(FmPolygon, AllocationFailures) {
  Yuv444 img(96, 96, 150, 110, 150);
  const std::vector<i32> pts = FacePoints(48, 40, 24, 36);
  for (long nth = 1; nth < 100; ++nth) {
    Plane out(96, 96);
    vltest::AllocFailure fail(nth);
    const i64 st = BuildPolygon(img.img, IntRect{24, 20, 72, 80}, pts, out);
    if (fail.Count() < nth) {
      EXPECT_EQ(st, FM_OK);
      break;
    }
    EXPECT_EQ(st, FM_ERR_NO_MEMORY) << nth;
  }
}

// The astronaut's face as a YUYV working image of about 128 pixels.
struct Work {
  FaceMaskImage yuyv{}, bgr{};
  IntRect face{};
  Work() {
    const cv::Mat full = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    if (full.empty()) return;
    cv::Mat small;
    cv::resize(full(cv::Rect(96, 0, 256, 256)), small, cv::Size(128, 128), 0, 0, cv::INTER_AREA);
    face = IntRect{40, 32, 89, 81};
    cv::Mat yuv;
    cv::cvtColor(small, yuv, cv::COLOR_BGR2YUV);
    FaceMaskImage_Alloc(0, &yuyv, FM_FMT_YUYV, 128, 128);
    FaceMaskImage_Alloc(0, &bgr, FM_FMT_BGR, 128, 128);
    for (int y = 0; y < 128; ++y) {
      std::memcpy(bgr.pu8Plane[0] + y * bgr.iPitch[0], small.ptr(y), 128 * 3);
      for (int x = 0; x < 128; x += 2) {
        u8* p = yuyv.pu8Plane[0] + y * yuyv.iPitch[0] + 2 * x;
        const cv::Vec3b a = yuv.at<cv::Vec3b>(y, x), b = yuv.at<cv::Vec3b>(y, x + 1);
        p[0] = a[0], p[1] = a[1], p[2] = b[0], p[3] = a[2];
      }
    }
  }
  ~Work() {
    FaceMaskImage_Free(0, &yuyv);
    FaceMaskImage_Free(0, &bgr);
  }
  bool ok() const { return yuyv.pu8Plane[0] != nullptr; }
};

struct Bmp {
  FmBitmap* b;
  Bmp(int w, int h) : b(FmBitmap_Create(0, w, h, 8, 1)) {}
  ~Bmp() { FmBitmap_Release(0, &b); }
  cv::Mat Mat() const {
    return cv::Mat(static_cast<int>(b->lHeight), static_cast<int>(b->lWidth), CV_8UC1, b->pu8Data, b->lPitch).clone();
  }
};

// The colour-model builder alone and seeded with a previous mask and model:
// the face's middle is subject; the previous model is read, never changed.
TEST(FmModelMask, BuildsOnTheAstronaut) {
  const Work w;
  if (!w.ok()) GTEST_SKIP() << "astronaut photograph missing";
  const FmFaceGeom face{w.face, 0, 0, nullptr};
  const cv::Rect inner(w.face.left + 10, w.face.top + 10, 29, 29);
  for (const FaceMaskImage* img : {&w.yuyv, &w.bgr}) {
    Bmp m(128, 128);
    ASSERT_EQ(FmSubject_BuildModelMask(0, img, &face, nullptr, nullptr, m.b), FM_OK) << img->lFormat;
    const cv::Mat first = m.Mat();
    EXPECT_GT(cv::countNonZero(first(inner)), 0.8 * inner.area()) << img->lFormat;
    EXPECT_LT(cv::countNonZero(first), 128 * 128 / 2) << img->lFormat;
    // Seeded: the previous result and the face's own model.
    FmColorModel prev{img->lFormat == FM_FMT_BGR ? 16 : 32, 0, 0, nullptr, nullptr};
    FmBitmap* seed = nullptr;
    ASSERT_EQ(FmSkin_SeedAndModel(0, img, &face, &prev, &seed), FM_OK);
    const i64 n3 = prev.lBins * prev.lBins * prev.lBins;
    const std::vector<u64> fg(prev.pFgHist, prev.pFgHist + n3), bg(prev.pBgHist, prev.pBgHist + n3);
    const i64 fc = prev.lFgCount, bc = prev.lBgCount;
    Bmp again(128, 128);
    ASSERT_EQ(FmSubject_BuildModelMask(0, img, &face, m.b, &prev, again.b), FM_OK);
    EXPECT_GT(cv::countNonZero(again.Mat()(inner)), 0.8 * inner.area());
    EXPECT_TRUE(std::equal(fg.begin(), fg.end(), prev.pFgHist));
    EXPECT_TRUE(std::equal(bg.begin(), bg.end(), prev.pBgHist));
    EXPECT_EQ(prev.lFgCount, fc);
    EXPECT_EQ(prev.lBgCount, bc);
    // A model of the other bin count does not fit the image.
    FmColorModel other = prev;
    other.lBins = img->lFormat == FM_FMT_BGR ? 32 : 16;
    EXPECT_EQ(FmSubject_BuildModelMask(0, img, &face, m.b, &other, again.b), FM_ERR_ARG);
    FmColorModel_Free(0, &prev);
    FmBitmap_Release(0, &seed);
  }
}

// The builder is its steps: the seed and model, the three-level map of the
// seed (or of the previous mask, with the previous background and the summed
// subject counts), the model cut and the face's components.
TEST(FmModelMask, IsTheCompositionOfItsSteps) {
  const Work w;
  if (!w.ok()) GTEST_SKIP() << "astronaut photograph missing";
  const FmFaceGeom face{w.face, 0, 0, nullptr};
  Bmp first(128, 128);
  ASSERT_EQ(FmSubject_BuildModelMask(0, &w.yuyv, &face, nullptr, nullptr, first.b), FM_OK);
  FmColorModel prev{32, 0, 0, nullptr, nullptr};
  FmBitmap* prevSeed = nullptr;
  ASSERT_EQ(FmSkin_SeedAndModel(0, &w.yuyv, &face, &prev, &prevSeed), FM_OK);
  for (i64 p = 0; p < 32 * 32 * 32; ++p) prev.pBgHist[p] += p % 7, prev.pFgHist[p] += p % 5;  // a model of its own
  prev.lBgCount += 1000, prev.lFgCount += 500;
  for (bool seeded : {false, true}) {
    FmColorModel model{32, 0, 0, nullptr, nullptr};
    FmBitmap* seed = nullptr;
    ASSERT_EQ(FmSkin_SeedAndModel(0, &w.yuyv, &face, &model, &seed), FM_OK);
    Bmp map(128, 128);
    const FmBitmap* from = seeded ? first.b : seed;
    for (int y = 0; y < 128; ++y) std::memcpy(FmBitmap_Row(map.b, y), FmBitmap_Row(from, y), 128);
    if (seeded) {
      for (i64 p = 0; p < 32 * 32 * 32; ++p) model.pBgHist[p] = prev.pBgHist[p], model.pFgHist[p] += prev.pFgHist[p];
      model.lBgCount = prev.lBgCount;
      model.lFgCount += prev.lFgCount;
    }
    ASSERT_EQ(FmMask_MarkUnknownBand(0, map.b), FM_OK);
    Bmp want(128, 128);
    ASSERT_EQ(FmSeg_GraphCutModel(0, &w.yuyv, map.b, &model, want.b), FM_OK);
    ASSERT_EQ(FmMask_KeepFaceComponent(0, want.b, 2, 0, &face), FM_OK);
    Bmp got(128, 128);
    ASSERT_EQ(FmSubject_BuildModelMask(0, &w.yuyv, &face, seeded ? first.b : nullptr, seeded ? &prev : nullptr, got.b),
              FM_OK);
    EXPECT_EQ(cv::norm(got.Mat(), want.Mat(), cv::NORM_INF), 0) << seeded;
    FmColorModel_Free(0, &model);
    FmBitmap_Release(0, &seed);
  }
  FmColorModel_Free(0, &prev);
  FmBitmap_Release(0, &prevSeed);
}

TEST(FmModelMask, Statuses) {
  const Work w;
  if (!w.ok()) GTEST_SKIP() << "astronaut photograph missing";
  Bmp m(128, 128), small(64, 64);
  std::memset(m.b->pu8Data, 9, static_cast<size_t>(m.b->lSize));
  const FmFaceGeom noPoints{w.face, 0, 16, nullptr}, face{w.face, 0, 0, nullptr};
  EXPECT_EQ(FmSubject_BuildModelMask(0, &w.yuyv, &noPoints, nullptr, nullptr, m.b), FM_ERR_ARG);
  EXPECT_EQ(cv::countNonZero(m.Mat() != 9), 0);  // untouched
  EXPECT_EQ(FmSubject_BuildModelMask(0, nullptr, &face, nullptr, nullptr, m.b), FM_ERR_NULL);
  EXPECT_EQ(FmSubject_BuildModelMask(0, &w.yuyv, nullptr, nullptr, nullptr, m.b), FM_ERR_NULL);
  EXPECT_EQ(FmSubject_BuildModelMask(0, &w.yuyv, &face, nullptr, nullptr, nullptr), FM_ERR_NULL);
  EXPECT_EQ(FmSubject_BuildModelMask(0, &w.yuyv, &face, small.b, nullptr, m.b), FM_ERR_NULL);  // mask without model
  for (long nth = 1; nth < 400; ++nth) {
    Bmp out(128, 128);
    vltest::AllocFailure fail(nth);
    const i64 st = FmSubject_BuildModelMask(0, &w.yuyv, &face, nullptr, nullptr, out.b);
    if (fail.Count() < nth) {
      EXPECT_EQ(st, FM_OK);
      break;
    }
    EXPECT_EQ(st, FM_ERR_NO_MEMORY) << nth;
  }
}

// The tracking process's polygon worker: 95 landmarks are drawn from eleven
// of them; any other count is refused.
TEST(FmPolygon, TrackingPolygonWorker) {
  const cv::Mat a = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
  if (a.empty()) GTEST_SKIP() << "astronaut photograph missing";
  cv::Mat yuv;
  cv::cvtColor(a, yuv, cv::COLOR_BGR2YUV);
  std::vector<u8> y(512 * 512), vu(512 * 256);
  for (int r = 0; r < 512; ++r)
    for (int x = 0; x < 512; ++x) y[r * 512 + x] = yuv.at<cv::Vec3b>(r, x)[0];
  for (int r = 0; r < 256; ++r)
    for (int x = 0; x < 512; x += 2) vu[r * 512 + x] = yuv.at<cv::Vec3b>(2 * r, x)[2], vu[r * 512 + x + 1] = yuv.at<cv::Vec3b>(2 * r, x)[1];
  FaceMaskImage img{};
  img.lFormat = FM_FMT_NV21;
  img.iWidth = img.iHeight = 512;
  img.pu8Plane[0] = y.data();
  img.pu8Plane[1] = vu.data();
  img.iPitch[0] = img.iPitch[1] = 512;
  // 95 points: the jaw 0..18 around the lower face, 19..34 along the brow
  // from left to right, the rest on its right end.
  std::vector<i32> p95(96 * 2);
  for (int i = 0; i < 95; ++i) {
    const double t = M_PI * std::min(i, 18) / 18;
    p95[2 * i] = i <= 18 ? static_cast<i32>(224 - 44 * std::cos(t)) : 180 + 88 * std::min(i - 19, 15) / 15;
    p95[2 * i + 1] = i <= 18 ? static_cast<i32>(110 + 50 * std::sin(t)) : 80;
  }
  IntRect box{176, 65, 273, 162};
  FaceMaskPoints pts{p95.data(), 95};
  FaceMaskFaceList l{&box, nullptr, &pts, 1};
  FaceMaskCtx* ctx = nullptr;
  ASSERT_EQ(FaceMask_Create(0, &ctx), FM_OK);
  ctx->lPolygonMode = 1;
  FaceMaskPlane m{};
  ASSERT_EQ(FaceMask_ProcessTracked(ctx, &img, &l, &m), FM_OK);
  EXPECT_EQ(ctx->lAnyValid, 1);
  EXPECT_GT(cv::countNonZero(cv::Mat(m.iHeight, m.iWidth, CV_8UC1, m.pu8Data, m.iPitch) == 255), 50);
  pts.iCount = 96;
  EXPECT_EQ(FaceMask_ProcessTracked(ctx, &img, &l, &m), FM_ERR_ARG);
  FaceMask_Destroy(ctx);
}

}  // namespace
