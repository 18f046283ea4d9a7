// The face-guided mask engine's public process: statuses, face lists, head
// regions and working scales against their geometry, pasting by maximum,
// the engine-sized mask, and the astronaut's mask against OpenCV's grabCut.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_rotate.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// A frame in one of the engine's YUV layouts made from a BGR picture, each
// plane in a buffer of exactly its rows (AddressSanitizer sees any overrun).
struct Frame {
  FaceMaskImage img{};
  std::vector<uint8_t> planes[3];
  Frame(const cv::Mat& bgr, i64 format, int pad = 0) {
    const int w = bgr.cols, h = bgr.rows, cw = w / 2;
    cv::Mat yuv;
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
    img.lFormat = format;
    img.iWidth = w;
    img.iHeight = h;
    auto plane = [&](int i, int pitch, int rows) {
      planes[i].assign(static_cast<size_t>(pitch) * rows, 0);
      img.pu8Plane[i] = planes[i].data();
      img.iPitch[i] = pitch;
    };
    auto px = [&](int x, int y, int c) { return yuv.at<cv::Vec3b>(y, x)[c]; };
    if (format == FM_FMT_YUYV) {
      plane(0, 2 * w + pad, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x + 1 < w; x += 2) {
          uint8_t* p = planes[0].data() + y * img.iPitch[0] + 2 * x;
          p[0] = px(x, y, 0), p[1] = px(x, y, 1), p[2] = px(x + 1, y, 0), p[3] = px(x, y, 2);
        }
      return;
    }
    plane(0, w + pad, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) planes[0][y * img.iPitch[0] + x] = px(x, y, 0);
    const bool half = format == FM_FMT_NV21 || format == FM_FMT_NV12 || format == FM_FMT_I420;
    const int ch = half ? h / 2 : h, sy = half ? 2 : 1;
    if (format == FM_FMT_I420 || format == FM_FMT_I422) {
      plane(1, cw + pad, ch);
      plane(2, cw + pad, ch);
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          planes[1][y * img.iPitch[1] + x] = px(2 * x, sy * y, 1);
          planes[2][y * img.iPitch[2] + x] = px(2 * x, sy * y, 2);
        }
    } else {
      plane(1, 2 * cw + pad, ch);
      const int first = format == FM_FMT_NV21 ? 2 : 1;  // V, U for NV21
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          planes[1][y * img.iPitch[1] + 2 * x] = px(2 * x, sy * y, first);
          planes[1][y * img.iPitch[1] + 2 * x + 1] = px(2 * x, sy * y, 3 - first);
        }
    }
  }
};

struct Ctx {
  FaceMaskCtx* c = nullptr;
  Ctx() { EXPECT_EQ(FaceMask_Create(0, &c), FM_OK); }
  ~Ctx() { FaceMask_Destroy(c); }
};

// A caller's mask plane in a buffer of exactly its rows.
struct MaskBuf {
  std::vector<uint8_t> data;
  FaceMaskPlane p{};
  MaskBuf(int w, int h, int pitch = 0) : data(static_cast<size_t>(pitch ? pitch : w) * h, 0) {
    p = FaceMaskPlane{data.data(), pitch ? pitch : w, w, h};
  }
  cv::Mat Mat() const { return cv::Mat(p.iHeight, p.iWidth, CV_8UC1, const_cast<uint8_t*>(data.data()), p.iPitch).clone(); }
};

// The astronaut at `size` and the cascade's face on the full photograph
// (176, 65, 98 x 98) scaled with it.
struct Astronaut {
  cv::Mat bgr;
  IntRect face{};
  explicit Astronaut(int size = 256) {
    const cv::Mat full = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    if (full.empty()) return;
    cv::resize(full, bgr, cv::Size(size, size), 0, 0, cv::INTER_AREA);
    const double k = size / 512.0;
    face = IntRect{static_cast<i32>(176 * k), static_cast<i32>(65 * k), static_cast<i32>(273 * k),
                   static_cast<i32>(162 * k)};
  }
};

TEST(FaceMask, ProcessStatuses) {
  const cv::Mat bgr = vltest::RandomMat(48, 64, CV_8UC3, 3);
  Frame nv21(bgr, FM_FMT_NV21);
  Ctx ctx;
  IntRect box{20, 10, 40, 30};
  FaceMaskFaceList one{&box, nullptr, nullptr, 1}, none{&box, nullptr, nullptr, 0}, noRects{nullptr, nullptr, nullptr, 1},
      negative{&box, nullptr, nullptr, -2};
  IntRect flat{20, 10, 20, 30};
  i64 up = 0, side = 90;
  FaceMaskFaceList flatUp{&flat, &up, nullptr, 1}, flatSide{&flat, &side, nullptr, 1};
  // Sideways for 46..134 and 226..314: the face size is then the height.
  i64 edge[8] = {45, 46, 134, 135, 225, 226, 314, 315};
  FaceMaskFaceList flatAt[8];
  for (int i = 0; i < 8; ++i) flatAt[i] = FaceMaskFaceList{&flat, &edge[i], nullptr, 1};
  FaceMaskImage bad = nv21.img;
  MaskBuf m(64, 48), quarter(16, 16), narrowPitch(64, 48, 64), empty(0, 48);
  narrowPitch.p.iPitch = 63;
  struct Case {
    const char* what;
    const FaceMaskImage* img;
    const FaceMaskFaceList* faces;
    FaceMaskPlane* mask;
    i64 format;
    i64 want;
  } cases[] = {
      {"null list", &nv21.img, nullptr, &m.p, 0, FM_ERR_NULL},
      {"no rectangles", &nv21.img, &noRects, &m.p, 0, FM_ERR_NULL},
      {"count 0 before the format", &bad, &none, &m.p, FM_FMT_BGR, FM_ERR_NO_FACES},
      {"null image", nullptr, &one, &m.p, 0, FM_ERR_NULL},
      {"null mask", &nv21.img, &one, nullptr, 0, FM_ERR_NULL},
      {"format 16", &bad, &one, &m.p, FM_FMT_BGR, FM_ERR_FORMAT},
      {"format 32", &bad, &one, &m.p, FM_FMT_YUV444, FM_ERR_FORMAT},
      {"format 7", &bad, &one, &m.p, 7, FM_ERR_FORMAT},
      {"mask 1/4 x 1/3", &nv21.img, &one, &quarter.p, 0, FM_ERR_MASK_FIT},
      {"pitch below width", &nv21.img, &one, &narrowPitch.p, 0, FM_ERR_MASK_FIT},
      {"mask width 0", &nv21.img, &one, &empty.p, 0, FM_ERR_MASK_FIT},
      {"negative count", &nv21.img, &negative, &m.p, 0, FM_ERR_NO_FACES},
      {"upright face of no width", &nv21.img, &flatUp, &m.p, 0, FM_ERR_EMPTY_REGION},
      {"sideways face of no width", &nv21.img, &flatSide, &m.p, 0, FM_OK},
      {"one face", &nv21.img, &one, &m.p, 0, FM_OK},
      {"no width at 45", &nv21.img, &flatAt[0], &m.p, 0, FM_ERR_EMPTY_REGION},
      {"no width at 46", &nv21.img, &flatAt[1], &m.p, 0, FM_OK},
      {"no width at 134", &nv21.img, &flatAt[2], &m.p, 0, FM_OK},
      {"no width at 135", &nv21.img, &flatAt[3], &m.p, 0, FM_ERR_EMPTY_REGION},
      {"no width at 225", &nv21.img, &flatAt[4], &m.p, 0, FM_ERR_EMPTY_REGION},
      {"no width at 226", &nv21.img, &flatAt[5], &m.p, 0, FM_OK},
      {"no width at 314", &nv21.img, &flatAt[6], &m.p, 0, FM_OK},
      {"no width at 315", &nv21.img, &flatAt[7], &m.p, 0, FM_ERR_EMPTY_REGION},
  };
  for (const Case& c : cases) {
    if (c.format) bad.lFormat = c.format;
    if (c.mask == &empty.p) empty.p.pu8Data = m.data.data();  // a buffer, but no width
    EXPECT_EQ(FaceMask_Process(ctx.c, c.img, c.faces, c.mask), c.want) << c.what;
  }
  EXPECT_EQ(FaceMask_Process(nullptr, &nv21.img, &one, &m.p), FM_ERR_NULL);
  EXPECT_EQ(FaceMask_SetFaceIndex(nullptr, 0), FM_ERR_ARG);
  EXPECT_EQ(FaceMask_SetFaceIndex(ctx.c, 3), FM_OK);
  EXPECT_EQ(ctx.c->iFaceIndex, 3);
  FaceMaskCtx* keep = reinterpret_cast<FaceMaskCtx*>(0x1);
  for (long nth = 1; nth <= 12; ++nth) {
    vltest::AllocFailure fail(nth);
    const i64 st = FaceMask_Create(0, &keep);
    if (fail.Count() < nth) {
      ASSERT_EQ(st, FM_OK);
      FaceMask_Destroy(keep);
      break;
    }
    EXPECT_EQ(st, FM_ERR_NO_MEMORY);
    EXPECT_EQ(keep, reinterpret_cast<FaceMaskCtx*>(0x1));
  }
  FaceMask_Destroy(nullptr);
}

// The axis-aligned head regions (tolerance 15, strict): a face at angle 100
// with a 60 x 80 box reaches its full width beyond the right edge and 0.6 of
// it beyond the left; each table row; clipping to the image.
TEST(FaceMask, HeadRegionAxisAligned) {
  const IntRect f{200, 200, 260, 280};  // w 60, h 80
  struct Case {
    i64 angle;
    IntRect want;
  } cases[] = {
      {0, {185, 152, 275, 360}},    {14, {185, 152, 275, 360}},  {346, {185, 152, 275, 360}},
      {180, {185, 120, 275, 328}},  {166, {185, 120, 275, 328}}, {194, {185, 120, 275, 328}},
      {100, {164, 180, 320, 300}},  {76, {164, 180, 320, 300}},  {104, {164, 180, 320, 300}},
      {270, {140, 180, 296, 300}},  {256, {140, 180, 296, 300}}, {284, {140, 180, 296, 300}},
  };
  for (const Case& c : cases) {
    IntRect h{};
    ASSERT_EQ(FaceMask_HeadRegion(&f, c.angle, 1000, 1000, 15, &h), FM_OK);
    EXPECT_TRUE(h.left == c.want.left && h.top == c.want.top && h.right == c.want.right && h.bottom == c.want.bottom)
        << c.angle << ": " << h.left << "," << h.top << "," << h.right << "," << h.bottom;
  }
  // Clipped: left and top at 0, right at W - 1, bottom at H - 1.
  const IntRect corner{5, 5, 65, 85};
  IntRect h{};
  FaceMask_HeadRegion(&corner, 0, 70, 120, 15, &h);
  EXPECT_TRUE(h.left == 0 && h.top == 0 && h.right == 69 && h.bottom == 119);
  EXPECT_EQ(FaceMask_HeadRegion(&f, 0, 100, 100, 15, nullptr), FM_ERR_ARG);
}

// The rotated formula: one face length toward the chin, a third over the head,
// with the face length along its own axis (width / |sin a| or height / |cos a|
// by which side the axis leaves through). Checked against the same geometry in
// double precision; the table-driven trigonometry is good to a pixel or two.
TEST(FaceMask, HeadRegionRotatedMatchesGeometry) {
  const IntRect f{400, 400, 460, 480};  // w 60, h 80
  for (i64 angle : {15, 30, 37, 45, 60, 75, 120, 150, 165, 200, 240, 285, 300, 330, 345}) {
    const double a = angle * M_PI / 180.0, w = 60, hh = 80;
    const double t = std::atan(w / hh);
    const bool side = (t < a && a < M_PI - t) || (M_PI + t < a && a < 2 * M_PI - t);
    const double len = side ? w / std::fabs(std::sin(a)) : hh / std::fabs(std::cos(a));
    const double p = len * std::sin(a), q = len * std::cos(a), p2 = -len / 3 * std::sin(a), q2 = -len / 3 * std::cos(a);
    IntRect h{};
    ASSERT_EQ(FaceMask_HeadRegion(&f, angle, 2000, 2000, 15, &h), FM_OK);
    EXPECT_NEAR(h.left, 400 + std::min(p, p2), 2.5) << angle;
    EXPECT_NEAR(h.right, 460 + std::max(p, p2), 2.5) << angle;
    EXPECT_NEAR(h.top, 400 + std::min(q, q2), 2.5) << angle;
    EXPECT_NEAR(h.bottom, 480 + std::max(q, q2), 2.5) << angle;
  }
  // Tolerance 0: angles 0 and 180 take the face height exactly, 90 and 270
  // its width.
  struct Exact {
    i64 angle;
    IntRect want;
  } exact[] = {{0, {400, 374, 460, 560}}, {180, {400, 320, 460, 506}}, {90, {380, 400, 520, 480}}, {270, {340, 400, 480, 480}}};
  for (const Exact& e : exact) {
    IntRect h{};
    FaceMask_HeadRegion(&f, e.angle, 2000, 2000, 0, &h);
    EXPECT_NEAR(h.left, e.want.left, 1) << e.angle;
    EXPECT_NEAR(h.top, e.want.top, 1) << e.angle;
    EXPECT_NEAR(h.right, e.want.right, 1) << e.angle;
    EXPECT_NEAR(h.bottom, e.want.bottom, 1) << e.angle;
  }
}

TEST(FaceMask, WorkScaleRule) {
  struct Case {
    IntRect head;
    i64 s, angle, weight;
    float minScale, want;
  } cases[] = {
      {{0, 0, 200, 200}, 100, 0, 0, 1.0f, 100.0f / 65.0f},      // the face-size term: 1.54 (sqrt(2) below it)
      {{0, 0, 400, 400}, 100, 0, 0, 1.0f, 100.0f / 45.0f},      // sqrt(8) = 2.83 above the cap 2.22
      {{0, 0, 600, 300}, 150, 0, 0, 1.0f, 3.0f},                // sqrt(9) = 3, below the cap 3.33
      {{0, 0, 50, 50}, 40, 0, 0, 1.0f, 1.0f},                   // everything below 1
      {{0, 0, 50, 50}, 40, 0, 0, 5.0f, 1.0f},                   // minScale 5 above the cap 0.89 (not above 1)
      {{0, 0, 200, 200}, 90, 0, 0, 1.9f, 1.9f},                 // minScale wins inside the cap 2.0
      {{0, 0, 300, 300}, 90, 0, 100, 1.0f, 2.0f},               // weight 100: max(1, 90 / 300) = 1; sqrt(4.5) 2.12 > cap 2
      {{0, 0, 200, 200}, 650, 0, 100, 1.0f, 2.0f},              // weight 100: 650 / 300 = 2
      {{0, 0, 100, 100}, 90, 0, 100, 1.0f, 1.0f},               // weight 100: max(1, 0) = 1
      {{0, 0, 200, 200}, 90, 0, 0, 2.0f, 2.0f},                 // exactly at the cap 2.0
  };
  for (const Case& c : cases) {
    float scale = 0;
    ASSERT_EQ(FaceMask_WorkScale(&c.head, c.s, c.angle, &scale, c.weight, c.minScale), FM_OK);
    EXPECT_NEAR(scale, c.want, 1e-3) << c.head.right << "x" << c.head.bottom << " s " << c.s;
  }
  // Angles 20 to 340 measure the rotated extents of the head region.
  const IntRect head{0, 0, 300, 100};
  i64 rw = 0, rh = 0;
  FmGeom_RotatedSize(300, 100, 45, &rw, &rh);
  // s 65: the face term is 1 and the cap 1.44; upright the region gives
  // sqrt(1.5) = 1.22, turned 20 degrees or more its extents exceed the cap.
  for (i64 angle : {19, 20, 340, 341}) {
    float sc = 0;
    FaceMask_WorkScale(&head, 65, angle, &sc, 0, 1.0f);
    EXPECT_NEAR(sc, angle >= 20 && angle <= 340 ? 65.0 / 45 : std::sqrt(1.5), 1e-2) << angle;
  }
  float s45 = 0;
  FaceMask_WorkScale(&head, 100, 45, &s45, 0, 1.0f);
  EXPECT_NEAR(s45, std::min(std::sqrt(static_cast<double>(rw) * rh / 20000), 100 / 45.0), 1e-2);
  EXPECT_EQ(FaceMask_WorkScale(nullptr, 1, 0, &s45, 0, 1.0f), FM_ERR_ARG);
}

// Landmarks decide the angle: the eye line from the first eye to the second,
// in whole degrees counterclockwise (image y grows downward).
TEST(FaceMaskFaceList, NormaliseEyeLineAngles) {
  auto angleOf = [](std::vector<i32> pts, i64 given) {
    IntRect r{10, 10, 90, 90};
    i64 a = given;
    FaceMaskPoints p{pts.data(), static_cast<i32>(pts.size() / 2)};
    FaceMaskFaceList l{&r, &a, &p, 1};
    EXPECT_EQ(FaceMaskFaceList_Normalise(&l, 400, 400), FM_OK);
    return a;
  };
  auto sixteen = [](int x1, int y1, int x2, int y2) {
    std::vector<i32> p(32, 50);
    p[0] = x1 - 3, p[1] = y1, p[6] = x1 + 3, p[7] = y1, p[8] = x2 - 3, p[9] = y2, p[14] = x2 + 3, p[15] = y2;
    return p;
  };
  EXPECT_EQ(angleOf(sixteen(40, 50, 80, 50), 123), 0);
  EXPECT_EQ(angleOf(sixteen(80, 50, 40, 50), 0), 180);
  EXPECT_EQ(angleOf(sixteen(50, 80, 50, 40), 0), 90);
  EXPECT_EQ(angleOf(sixteen(50, 40, 50, 80), 0), 270);
  EXPECT_EQ(angleOf(std::vector<i32>(10, 5), 0), 270);  // five points: an unknown layout
  // Random eye pairs (4 points) against atan2 in degrees.
  cv::RNG rng(7);
  for (int k = 0; k < 300; ++k) {
    const int x1 = rng.uniform(1, 300), y1 = rng.uniform(1, 300), x2 = rng.uniform(1, 300), y2 = rng.uniform(1, 300);
    if (x1 == x2 || y1 == y2) continue;
    const double ref = std::fmod(std::atan2(static_cast<double>(y1 - y2), x2 - x1) * 180 / M_PI + 360.0, 360.0);
    const i64 got = angleOf({x1, y1, x2, y2, 0, 0, 0, 0}, 0);
    // Truncation costs up to a degree; the arc tangent goes through the arc
    // cosine of a 10-bit cosine table, which cannot tell angles of a few
    // degrees from 0 (cos 3 degrees is 1023 / 1024): near-level eye lines
    // are coarser.
    const double level = std::fabs(std::remainder(ref, 180.0));
    EXPECT_LE(std::fabs(std::remainder(got - ref, 360.0)), level < 6 ? 3.5 : 1.6) << x1 << "," << y1 << " -> " << x2 << "," << y2;
  }
  // 95 points: eyes from 39/45 and 51/57.
  std::vector<i32> p95(190, 100);
  p95[78] = 90, p95[90] = 110, p95[79] = p95[91] = 100;    // first eye (100, 100)
  p95[102] = 190, p95[114] = 210, p95[103] = p95[115] = 50;  // second (200, 50)
  EXPECT_EQ(angleOf(p95, 0), static_cast<i64>(std::atan(0.5) * 180 / M_PI));
  // Clamps into the image; faces without landmarks keep their angle.
  IntRect r{-5, 3, 500, 1000};
  i64 a = 77;
  std::vector<i32> pts = {-4, 0, 400, 399};
  FaceMaskPoints none{nullptr, 0};
  FaceMaskFaceList l{&r, &a, &none, 1};
  FaceMaskFaceList_Normalise(&l, 400, 300);
  EXPECT_TRUE(r.left == 0 && r.top == 3 && r.right == 399 && r.bottom == 299);
  EXPECT_EQ(a, 77);
  FaceMaskPoints some{pts.data(), 2};
  l.pstPoints = &some;
  FaceMaskFaceList_Normalise(&l, 400, 300);
  EXPECT_TRUE(pts[0] == 0 && pts[1] == 0 && pts[2] == 399 && pts[3] == 299);
  EXPECT_EQ(FaceMaskFaceList_Normalise(nullptr, 1, 1), FM_ERR_NULL);
}

TEST(FaceMaskFaceList, CloneScaleAndPlanes) {
  IntRect r[2] = {{10, 20, 30, 40}, {-8, 5, 7, 9}};
  i64 ang[2] = {10, 200};
  std::vector<i32> pts = {100, 50, -30, 7};
  FaceMaskPoints p[2] = {{pts.data(), 2}, {nullptr, 3}};
  const FaceMaskFaceList src{r, ang, p, 2};
  FaceMaskFaceList c{};
  ASSERT_EQ(FaceMaskFaceList_Clone(0, &src, &c), FM_OK);
  EXPECT_NE(c.prcFace, r);
  EXPECT_EQ(c.prcFace[1].left, -8);
  EXPECT_EQ(c.plAngle[1], 200);
  EXPECT_EQ(c.pstPoints[0].piXY[3], 7);
  EXPECT_EQ(c.pstPoints[1].piXY, nullptr);
  FaceMaskFaceList_Free(0, &c);
  EXPECT_EQ(c.prcFace, nullptr);
  const FaceMaskFaceList noAngles{r, nullptr, nullptr, 2}, zero{r, nullptr, nullptr, 0}, noRects{nullptr, nullptr, nullptr, 1};
  ASSERT_EQ(FaceMaskFaceList_Clone(0, &noAngles, &c), FM_OK);
  EXPECT_EQ(c.plAngle[0], 0);
  FaceMaskFaceList_Free(0, &c);
  EXPECT_EQ(FaceMaskFaceList_Clone(0, &zero, &c), FM_ERR_NO_FACES);
  EXPECT_EQ(FaceMaskFaceList_Clone(0, &noRects, &c), FM_ERR_NO_RECTS);
  EXPECT_EQ(FaceMaskFaceList_Clone(0, nullptr, &c), FM_ERR_NULL);
  // Scale: 1024 / s steps, arithmetic shifts for negative coordinates.
  ASSERT_EQ(FaceMaskFaceList_Scale(0, &src, &c, 2.0f, 4.0f), FM_OK);
  EXPECT_TRUE(c.prcFace[0].left == 5 && c.prcFace[0].top == 5 && c.prcFace[0].right == 15 && c.prcFace[0].bottom == 10);
  EXPECT_EQ(c.prcFace[1].left, -4);
  EXPECT_EQ(c.pstPoints[0].piXY[0], 50);
  EXPECT_EQ(c.pstPoints[0].piXY[2], -15);
  EXPECT_EQ(c.pstPoints[0].piXY[3], 1);
  FaceMaskFaceList_Free(0, &c);
  ASSERT_EQ(FaceMaskFaceList_Scale(0, &src, &c, 3.0f, 1.0f), FM_OK);
  EXPECT_EQ(c.prcFace[0].right, (30 * (1024 / 3)) >> 10);  // 9, not 10
  FaceMaskFaceList_Free(0, &c);
  ASSERT_EQ(FaceMaskFaceList_Scale(0, &src, &c, 1.5f, 1.0f), FM_OK);
  EXPECT_EQ(c.prcFace[0].right, 19);  // 30 * 682 >> 10: the step truncates
  FaceMaskFaceList_Free(0, &c);
  EXPECT_EQ(FaceMaskFaceList_Scale(0, &src, &c, 0.0f, 1.0f), FM_ERR_ARG);
  EXPECT_EQ(FaceMaskFaceList_Scale(0, &src, &c, 1.0f, -1.0f), FM_ERR_ARG);
  // Planes: pitch rounded up to 4, zero-filled; copies take the source's layout.
  FaceMaskPlane a{}, b{};
  ASSERT_EQ(FaceMaskPlane_Alloc(0, &a, 5, 3), FM_OK);
  EXPECT_EQ(a.iPitch, 8);
  EXPECT_EQ(a.pu8Data[23], 0);
  a.pu8Data[9] = 42;
  ASSERT_EQ(FaceMaskPlane_Copy(0, &a, &b), FM_OK);
  EXPECT_EQ(b.iPitch, 8);
  EXPECT_EQ(b.pu8Data[9], 42);
  FaceMaskPlane_Free(0, &a);
  FaceMaskPlane_Free(0, &b);
  FaceMaskPlane_Free(0, nullptr);
  EXPECT_EQ(FaceMaskPlane_Alloc(0, nullptr, 5, 3), FM_ERR_NULL);
}

// Faces combine by maximum: two overlapping faces give the per-pixel maximum
// of the two single-face masks. Both two-plane 4:2:0 layouts of the same
// picture give the same mask, and so do both 4:2:2 layouts.
TEST(FaceMask, OverlappingFacesCombineByMaximum) {
  const Astronaut a(256);
  if (a.bgr.empty()) GTEST_SKIP() << "astronaut photograph missing";
  IntRect boxes[2] = {a.face, {a.face.left + 20, a.face.top + 10, a.face.right + 20, a.face.bottom + 10}};
  Ctx ctx;
  auto run = [&](i64 format, const IntRect* faces, i64 n) {
    Frame f(a.bgr, format, 8);
    MaskBuf m(256, 256, 260);
    FaceMaskFaceList l{const_cast<IntRect*>(faces), nullptr, nullptr, n};
    EXPECT_EQ(FaceMask_Process(ctx.c, &f.img, &l, &m.p), FM_OK);
    return m.Mat();
  };
  const cv::Mat first = run(FM_FMT_NV21, &boxes[0], 1), second = run(FM_FMT_NV21, &boxes[1], 1);
  const cv::Mat both = run(FM_FMT_NV21, boxes, 2);
  const IntRect reversed[2] = {boxes[1], boxes[0]};
  cv::Mat want;
  cv::max(first, second, want);
  EXPECT_EQ(cv::norm(both, want, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(run(FM_FMT_NV21, reversed, 2), want, cv::NORM_INF), 0);
  EXPECT_GT(cv::countNonZero(both), cv::countNonZero(first));
  EXPECT_EQ(cv::norm(run(FM_FMT_NV12, boxes, 2), both, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(run(FM_FMT_NV16, boxes, 2), run(FM_FMT_I422, boxes, 2), cv::NORM_INF), 0);
}

// With no buffer the engine sizes the mask so the widest face is about 70
// pixels wide (never above the image), writes the size into the record and
// owns the buffer until its next such allocation.
TEST(FaceMask, EngineSizedMask) {
  const Astronaut a(512);
  if (a.bgr.empty()) GTEST_SKIP() << "astronaut photograph missing";
  Frame f(a.bgr, FM_FMT_NV21);
  Ctx ctx;
  IntRect small{200, 100, 260, 160};
  struct Case {
    IntRect face;
    int want;
  } cases[] = {{a.face, static_cast<int>(512.0f / (97.0f / 70.0f))}, {small, 512}, {{200, 100, 270, 170}, 512},
               {{200, 100, 271, 171}, static_cast<int>(512.0f / (71.0f / 70.0f))}};
  for (const Case& c : cases) {
    FaceMaskPlane m{};
    FaceMaskFaceList l{const_cast<IntRect*>(&c.face), nullptr, nullptr, 1};
    ASSERT_EQ(FaceMask_Process(ctx.c, &f.img, &l, &m), FM_OK);
    EXPECT_EQ(m.iWidth, c.want);
    EXPECT_EQ(m.iHeight, c.want);
    EXPECT_EQ(m.iPitch, (c.want + 3) & ~3);
    EXPECT_EQ(m.pu8Data, ctx.c->pstOwnMask->pu8Data);
    EXPECT_GT(cv::countNonZero(cv::Mat(m.iHeight, m.iWidth, CV_8UC1, m.pu8Data, m.iPitch)), 0);
  }
}

// A head region narrower than one mask pixel has no paste step: that face is
// skipped, the others are pasted.
TEST(FaceMask, FaceNarrowerThanAMaskPixelIsSkipped) {
  const Astronaut a(256);
  if (a.bgr.empty()) GTEST_SKIP() << "astronaut photograph missing";
  Frame f(a.bgr, FM_FMT_NV21);
  Ctx ctx;
  // 32 image pixels a mask pixel: the sideways face's head region is 2 pixels
  // wide, columns 100..102 -> mask columns 3..3.
  IntRect tiny{100, 100, 101, 140};
  i64 side = 90;
  FaceMaskFaceList l{&tiny, &side, nullptr, 1};
  MaskBuf m(8, 8);
  EXPECT_EQ(FaceMask_Process(ctx.c, &f.img, &l, &m.p), FM_OK);
  EXPECT_EQ(cv::countNonZero(m.Mat()), 0);
  IntRect two[2] = {tiny, a.face};
  i64 angles[2] = {90, 0};
  FaceMaskFaceList both{two, angles, nullptr, 2};
  MaskBuf m2(8, 8);
  EXPECT_EQ(FaceMask_Process(ctx.c, &f.img, &both, &m2.p), FM_OK);
  EXPECT_GT(cv::countNonZero(m2.Mat()), 0);
}

double IoU(const cv::Mat& a, const cv::Mat& b) {
  const double i = cv::countNonZero(a & b), u = cv::countNonZero(a | b);
  return u > 0 ? i / u : 0;
}

// The astronaut's mask against grabCut seeded with the engine's own head
// region.
TEST(FaceMask, AstronautAgreesWithGrabCut) {
  const Astronaut a(256);
  if (a.bgr.empty()) GTEST_SKIP() << "astronaut photograph missing";
  Frame f(a.bgr, FM_FMT_NV21);
  Ctx ctx;
  MaskBuf m(256, 256);
  FaceMaskFaceList l{const_cast<IntRect*>(&a.face), nullptr, nullptr, 1};
  ASSERT_EQ(FaceMask_Process(ctx.c, &f.img, &l, &m.p), FM_OK);
  IntRect head{};
  ASSERT_EQ(FaceMask_HeadRegion(&a.face, 0, 256, 256, 15, &head), FM_OK);
  cv::Mat gc, bgd, fgd;
  cv::grabCut(a.bgr, gc, cv::Rect(head.left, head.top, head.right - head.left, head.bottom - head.top), bgd, fgd, 5,
              cv::GC_INIT_WITH_RECT);
  const cv::Mat ref = (gc == cv::GC_FGD) | (gc == cv::GC_PR_FGD);
  const cv::Mat ours = m.Mat() >= 128;
  const double iou = IoU(ours, ref);
  RecordProperty("iou", std::to_string(iou));
  // grabCut takes the whole head region (hair beside the face, neck, collar);
  // the engine refines only the face's columns and adds the hair above by
  // colour likelihood, so the two agree on the face and part of the hair
  // (0.48 measured).
  EXPECT_GT(iou, 0.45);
}

// Random face lists (any box, in or out of the image, any angle, any
// landmark count) on frames whose planes end exactly after their rows:
// every call answers a known status and stays inside the buffers.
TEST(FaceMask, RandomFaceListsStayInBuffers) {
  cv::RNG rng(41);
  const cv::Mat bgr = vltest::RandomMat(60, 90, CV_8UC3, 5);
  Ctx ctx;
  for (int k = 0; k < 120; ++k) {
    const i64 formats[] = {FM_FMT_NV21, FM_FMT_NV12, FM_FMT_I420, FM_FMT_NV16, FM_FMT_I422, FM_FMT_YUYV};
    Frame f(bgr, formats[k % 6], rng.uniform(0, 3) * 2);
    const int n = rng.uniform(1, 4);
    std::vector<IntRect> r(n);
    std::vector<i64> ang(n);
    std::vector<std::vector<i32>> pts(n);
    std::vector<FaceMaskPoints> rec(n);
    const int counts[] = {0, 4, 16, 95, 5, 1};
    for (int i = 0; i < n; ++i) {
      const int x = rng.uniform(-30, 110), y = rng.uniform(-30, 80);
      r[i] = IntRect{x, y, x + rng.uniform(-5, 70), y + rng.uniform(-5, 70)};
      ang[i] = rng.uniform(0, 360);
      const int c = counts[rng.uniform(0, 6)];
      pts[i].resize(2 * c);
      for (auto& v : pts[i]) v = rng.uniform(-20, 120);
      rec[i] = FaceMaskPoints{c ? pts[i].data() : nullptr, c};
    }
    FaceMaskFaceList l{r.data(), ang.data(), rng.uniform(0, 2) ? rec.data() : nullptr, n};
    const int div = rng.uniform(1, 4);
    MaskBuf m(90 / div, 60 / div);
    FaceMaskPlane own{};
    const i64 st = FaceMask_Process(ctx.c, &f.img, &l, k % 5 == 0 ? &own : &m.p);
    EXPECT_TRUE(st == FM_OK || st == FM_ERR_EMPTY_REGION || st == FM_ERR_GRAPH_TOO_LARGE || st == FM_ERR_ARG ||
                st == FM_ERR_ZERO_RATIO) << k << ": " << st;
  }
}

// Every allocation failing in turn: -201, nothing leaked, the caller's list
// untouched.
TEST(FaceMask, AllocationFailures) {
  const Astronaut a(128);
  if (a.bgr.empty()) GTEST_SKIP() << "astronaut photograph missing";
  Frame f(a.bgr, FM_FMT_NV21);
  Ctx ctx;
  IntRect box = a.face;
  std::vector<i32> pts = {60, 40, 80, 40, 62, 60, 78, 60};
  FaceMaskPoints p{pts.data(), 4};
  FaceMaskFaceList l{&box, nullptr, &p, 1};
  for (long nth = 1; nth < 2000; ++nth) {
    FaceMaskPlane own{};
    vltest::AllocFailure fail(nth);
    const i64 st = FaceMask_Process(ctx.c, &f.img, &l, &own);
    if (fail.Count() < nth) {
      EXPECT_EQ(st, FM_OK);
      break;
    }
    EXPECT_EQ(st, FM_ERR_NO_MEMORY) << nth;
  }
  EXPECT_EQ(pts[0], 60);
  EXPECT_EQ(box.left, a.face.left);
}

}  // namespace
