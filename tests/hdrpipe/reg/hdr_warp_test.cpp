// Block warp: grey, 4:4:4 and NV21 planes against cv::warpPerspective
// (WARP_INVERSE_MAP) within 2 on a real photo, whole-pixel shifts exact, the
// block size rule, the valid area, rectangles, degenerate blocks, large
// displacements (64-bit accumulators) and the 16-bit Bayer and three-channel
// paths against linear fields, with guard zones around exact-size planes.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "hdrpipe/reg/hdr_warp.h"
#include "support/fixtures.h"

namespace {

struct Model {
  double m[4] = {1, 0, 0, 1}, t[2] = {0, 0}, p[2] = {0, 0};
  cv::Mat Mat() const {
    return (cv::Mat_<double>(3, 3) << m[0], m[1], t[0], m[2], m[3], t[1], -p[0], -p[1], 1);
  }
};

Model Mild() {
  Model md;
  md.m[0] = 1.012;
  md.m[1] = 0.018;
  md.m[2] = -0.02;
  md.m[3] = 0.994;
  md.t[0] = 3.7;
  md.t[1] = -2.2;
  md.p[0] = 1.5e-5;
  md.p[1] = -2e-5;
  return md;
}

cv::Mat Photo(int w, int h) {
  cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_COLOR), g;
  if (bgr.empty()) return g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  cv::resize(g, g, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return g;
}

ImageFrame Grey(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<i32>(m.step);
  return f;
}

// cv::warpPerspective (WARP_INVERSE_MAP) of the model. The block warp
// truncates each corner position and each sample's fraction to 1/16 pixel,
// sampling on average 1/16 pixel up and left of the exact position (never
// more than 1/8): the reference samples there too.
cv::Mat Reference(const cv::Mat& src, const Model& md) {
  cv::Mat M = md.Mat(), ref;
  M.at<double>(0, 2) -= 1.0 / 16;
  M.at<double>(1, 2) -= 1.0 / 16;
  cv::warpPerspective(src, ref, M, src.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  return ref;
}

// The photo smoothed so that a tenth of a pixel moves no level by more than
// about 2.
cv::Mat Smooth(const cv::Mat& m) {
  cv::Mat s;
  cv::GaussianBlur(m, s, cv::Size(0, 0), 2.0);
  return s;
}

// Share of the rectangle's pixels where |a - b| <= 2.
double WithinTwo(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r) {
  cv::Mat d;
  cv::absdiff(a(r), b(r), d);
  return 1.0 - cv::countNonZero(d > 2) / double(r.area());
}

// Largest |a - b| over the rectangle.
double MaxDiff(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r) {
  cv::Mat d;
  cv::absdiff(a(r), b(r), d);
  double mx;
  cv::minMaxLoc(d, nullptr, &mx);
  return mx;
}

cv::Rect ToRect(const IntRect& r) { return cv::Rect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

TEST(HdrWarpBlocks, SideRule) {
  struct {
    int side, s;
  } cases[] = {{19, 10}, {20, 1}, {43, 1}, {44, 2}, {87, 2}, {88, 3}, {175, 3}, {176, 4}, {352, 5}, {703, 5},
               {2816, 8}, {4000, 8}, {11263, 9}, {11264, 10}};
  for (auto& c : cases) EXPECT_EQ(HdrWarp_BlockShift(c.side), c.s) << c.side;
}

TEST(HdrWarp, GreyFollowsWarpPerspectiveWithinTwo) {
  for (auto sz : {cv::Size(320, 240), cv::Size(301, 207), cv::Size(640, 480)}) {
    cv::Mat photo = Photo(sz.width, sz.height);
    ASSERT_FALSE(photo.empty());
    cv::Mat src = Smooth(photo);
    cv::Mat dst(sz, CV_8U, cv::Scalar(0));
    ImageFrame fs = Grey(src), fd = Grey(dst);
    const Model md = Mild();
    IntRect valid;
    EXPECT_EQ(HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, nullptr, &valid), 1);
    // The model moves content by a few pixels (and more at the far corner
    // of the large size): the valid area loses bands on the sides that map
    // outside.
    EXPECT_GT(valid.right - valid.left, sz.width * 95 / 100) << sz;
    EXPECT_GT(valid.bottom - valid.top, sz.height * 95 / 100) << sz;
    const cv::Mat ref = Reference(src, md);
    EXPECT_GE(WithinTwo(dst, ref, ToRect(valid)), 0.998) << sz;
    EXPECT_LE(MaxDiff(dst, ref, ToRect(valid)), 4) << sz;
    // Every valid pixel came from inside the source: against the sharp
    // photo the same holds with its steeper edges.
    ImageFrame fp = Grey(photo);
    HdrWarp_Image(&fp, &fd, md.m, md.t, md.p, nullptr, &valid);
    EXPECT_GE(WithinTwo(dst, Reference(photo, md), ToRect(valid)), 0.95) << sz;
  }
}

TEST(HdrWarp, IdentityCopiesAndWholeShiftsMoveExactly) {
  cv::Mat src = Photo(160, 120);
  ASSERT_FALSE(src.empty());
  cv::Mat dst(120, 160, CV_8U, cv::Scalar(7));
  ImageFrame fs = Grey(src), fd = Grey(dst);
  Model id;
  IntRect valid;
  HdrWarp_Image(&fs, &fd, id.m, id.t, id.p, nullptr, &valid);
  EXPECT_EQ(cv::norm(src, dst, cv::NORM_INF), 0);
  EXPECT_EQ(valid.right, 160);
  EXPECT_EQ(valid.bottom, 120);
  // (2.3, 1.6) rounds to the whole shift (2, 2).
  dst.setTo(7);
  Model sh;
  sh.t[0] = 2.3;
  sh.t[1] = 1.6;
  i32 out[4];
  EXPECT_EQ(HdrWarp_WholeShift(sh.m, sh.t, sh.p, 160, 120, out), 1);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 2);
  HdrWarp_Image(&fs, &fd, sh.m, sh.t, sh.p, nullptr, &valid);
  EXPECT_EQ(valid.left, 0);
  EXPECT_EQ(valid.top, 0);
  EXPECT_EQ(valid.right, 158);
  EXPECT_EQ(valid.bottom, 118);
  EXPECT_EQ(cv::norm(dst(cv::Rect(0, 0, 158, 118)), src(cv::Rect(2, 2, 158, 118)), cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(dst.colRange(158, 160) != 7), 0);
  EXPECT_EQ(cv::countNonZero(dst.rowRange(118, 120) != 7), 0);
  // Negative shift with a rectangle.
  dst.setTo(7);
  sh.t[0] = -3;
  sh.t[1] = -1;
  const IntRect r = {0, 0, 50, 40};
  HdrWarp_Image(&fs, &fd, sh.m, sh.t, sh.p, &r, &valid);
  EXPECT_EQ(valid.left, 3);
  EXPECT_EQ(valid.top, 1);
  EXPECT_EQ(valid.right, 50);
  EXPECT_EQ(valid.bottom, 40);
  EXPECT_EQ(cv::norm(dst(cv::Rect(3, 1, 47, 39)), src(cv::Rect(0, 0, 47, 39)), cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(dst(cv::Rect(50, 0, 110, 120)) != 7), 0);
  // Not a whole shift: a scale of 1 % moves the far corner by more.
  Model sc;
  sc.m[0] = 1.01;
  EXPECT_EQ(HdrWarp_WholeShift(sc.m, sc.t, sc.p, 160, 120, nullptr), 0);
}

TEST(HdrWarp, RectangleLimitsTheWrittenArea) {
  cv::Mat src = Photo(120, 90);
  ASSERT_FALSE(src.empty());
  src = Smooth(src);
  cv::Mat dst(90, 120, CV_8U, cv::Scalar(3));
  ImageFrame fs = Grey(src), fd = Grey(dst);
  const Model md = Mild();
  const IntRect r = {10, 10, 20, 20};
  HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, &r, nullptr);
  cv::Mat mask(90, 120, CV_8U, cv::Scalar(255));
  mask(cv::Rect(10, 10, 10, 10)).setTo(0);
  EXPECT_EQ(cv::countNonZero((dst != 3) & mask), 0);
  EXPECT_GE(WithinTwo(dst, Reference(src, md), cv::Rect(10, 10, 10, 10)), 0.9);
}

TEST(HdrWarp, DegenerateBlocksStayUntouched) {
  cv::Mat src = Photo(64, 48);
  ASSERT_FALSE(src.empty());
  cv::Mat dst(48, 64, CV_8U, cv::Scalar(9));
  ImageFrame fs = Grey(src), fd = Grey(dst);
  Model mirror;
  mirror.m[0] = -1;
  mirror.t[0] = 63;
  IntRect valid;
  HdrWarp_Image(&fs, &fd, mirror.m, mirror.t, mirror.p, nullptr, &valid);
  EXPECT_EQ(cv::countNonZero(dst != 9), 0);
  EXPECT_EQ(valid.left, 0);
  EXPECT_EQ(valid.right, 64);
  // ClipBlock directly: X0 >= X1 is degenerate, a null area as well.
  const i32 X[4] = {32, 32, 0, 64}, Y[4] = {0, 0, 64, 64}, D[4] = {0, 0, 0, 0};
  IntRect v = {0, 0, 64, 48};
  HdrWarpSubRect sub;
  EXPECT_EQ(HdrWarp_ClipBlock(0, 0, 64, 48, 2, D, D, X, Y, &sub, &v), HDR_WARP_BLOCK_DEGENERATE);
  const i32 X2[4] = {0, 64, 0, 64};
  EXPECT_EQ(HdrWarp_ClipBlock(0, 0, 64, 48, 2, D, D, X2, Y, &sub, nullptr), HDR_WARP_BLOCK_DEGENERATE);
  EXPECT_EQ(HdrWarp_ClipBlock(0, 0, 64, 48, 2, D, D, X2, Y, &sub, &v), HDR_WARP_BLOCK_DRAW);
}

TEST(HdrWarp, CornerBehindTheCameraHasNoDisplacement) {
  Model md;
  md.p[0] = 1.0 / 16;  // D = 0 at x = 16
  i32 cx[4], cy[4], X[4], Y[4], DX[4], DY[4];
  HdrWarp_MapCorners(1, 0, 4, md.m, md.t, md.p, cx, cy, X, Y, DX, DY);
  EXPECT_EQ(cx[0], 16);
  EXPECT_EQ(DX[0], 0);  // D = 0
  EXPECT_EQ(DX[1], 0);  // D < 0
  EXPECT_EQ(X[1], 16 * 32);
  HdrWarp_MapCorners(0, 0, 3, md.m, md.t, md.p, cx, cy, X, Y, DX, DY);
  EXPECT_EQ(X[1], static_cast<i32>(std::trunc(16.0 * 8 / 0.5)));  // D = 0.5, truncated
}

TEST(HdrWarp, RightClipDropsALastColumnThatEndsAGroupOfFour) {
  // Block side 4 (s = 2 for 64 wide); a shift by 0.5 column plus a tiny
  // scale (no whole shift): the last column of the last block maps past
  // 16 (W - 1) and is cut; the one before ends a group of four (column 3
  // block-local) and goes too.
  cv::Mat src = Photo(64, 48);
  ASSERT_FALSE(src.empty());
  Model md;
  md.t[0] = 0.5;
  md.m[3] = 1.0001;
  i32 cx[4], cy[4], X[4], Y[4], DX[4], DY[4];
  HdrWarp_MapCorners(15, 0, 2, md.m, md.t, md.p, cx, cy, X, Y, DX, DY);
  IntRect v = {0, 0, 64, 48};
  HdrWarpSubRect sub;
  ASSERT_EQ(HdrWarp_ClipBlock(15, 0, 64, 48, 2, DX, DY, X, Y, &sub, &v), HDR_WARP_BLOCK_DRAW);
  // Columns 60..63 map to 60.5..63.5; 63 (63.5 >= 63) is out, lastCol = 2,
  // and 2 + 1 = 3 is no multiple of 4: endCol 3.
  EXPECT_EQ(sub.endCol, 3);
  EXPECT_EQ(v.right, 63);
  md.t[0] = 1.5;  // 61.5..64.5: lastCol 1 -> endCol 2
  HdrWarp_MapCorners(15, 0, 2, md.m, md.t, md.p, cx, cy, X, Y, DX, DY);
  ASSERT_EQ(HdrWarp_ClipBlock(15, 0, 64, 48, 2, DX, DY, X, Y, &sub, &v), HDR_WARP_BLOCK_DRAW);
  EXPECT_EQ(sub.endCol, 2);
  // Block 14 with the 1.5 shift: columns 56..59 map to 57.5..60.5, all
  // inside; with 4.5, 60.5..63.5: lastCol 2 -> 3. With 3.7: 59.7..62.7,
  // lastCol 3, 3 + 1 = 4 is a multiple of 4: endCol 3.
  md.t[0] = 3.7;
  HdrWarp_MapCorners(14, 0, 2, md.m, md.t, md.p, cx, cy, X, Y, DX, DY);
  ASSERT_EQ(HdrWarp_ClipBlock(14, 0, 64, 48, 2, DX, DY, X, Y, &sub, &v), HDR_WARP_BLOCK_DRAW);
  EXPECT_EQ(sub.endCol, 3);
}

TEST(HdrWarp, LargeDisplacementsNeedWideAccumulators) {
  // 4096 wide: 256-pixel blocks; a shift by 2400 pixels (with a slight
  // scale, so no whole shift) is beyond what 32-bit accumulators hold at
  // this block size (2400 * 16 * 256 * 256 > 2^31).
  cv::Mat photo = Photo(512, 384), src, dst(16, 4096, CV_8U, cv::Scalar(0));
  ASSERT_FALSE(photo.empty());
  cv::resize(Smooth(photo)(cv::Rect(0, 180, 512, 16)), src, cv::Size(4096, 16), 0, 0, cv::INTER_LINEAR);
  ImageFrame fs = Grey(src), fd = Grey(dst);
  Model md;
  md.m[0] = 1.0002;
  md.m[3] = 0.999;
  md.t[0] = 2400;
  IntRect valid;
  HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, nullptr, &valid);
  EXPECT_LE(valid.right, 1696);
  EXPECT_GE(valid.right, 1600);
  const cv::Rect r = ToRect(valid);
  EXPECT_GT(r.area(), 1500 * 14);
  EXPECT_LE(MaxDiff(dst, Reference(src, md), r), 2);
}

TEST(HdrWarp, Yuv444PlanesShareOneField) {
  cv::Mat g = Photo(200, 150);
  ASSERT_FALSE(g.empty());
  // U constant, so the joint 16-bit interpolation of the alternative entry
  // leaves V's byte free of U's fraction.
  std::vector<cv::Mat> planes = {g.clone(), cv::Mat(150, 200, CV_8U, cv::Scalar(120)), Smooth(255 - g)};
  std::vector<cv::Mat> out(3), outEx(3);
  ImageFrame fs{}, fd{}, fe{};
  fs.uPixFmt = fd.uPixFmt = fe.uPixFmt = PIXFMT_I444;
  fs.iWidth = fd.iWidth = fe.iWidth = 200;
  fs.iHeight = fd.iHeight = fe.iHeight = 150;
  for (int k = 0; k < 3; ++k) {
    out[k] = cv::Mat(150, 200, CV_8U, cv::Scalar(0));
    outEx[k] = cv::Mat(150, 200, CV_8U, cv::Scalar(0));
    fs.pu8Plane[k] = planes[k].data;
    fd.pu8Plane[k] = out[k].data;
    fe.pu8Plane[k] = outEx[k].data;
    fs.iPitch[k] = fd.iPitch[k] = fe.iPitch[k] = 200;
  }
  const Model md = Mild();
  IntRect v1, v2;
  HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, nullptr, &v1);
  HdrWarp_ImageEx(&fs, &fe, md.m, md.t, md.p, nullptr, &v2);
  EXPECT_EQ(v1.left, v2.left);
  EXPECT_EQ(v1.right, v2.right);
  for (int k = 0; k < 3; ++k) {
    cv::Mat grey(150, 200, CV_8U, cv::Scalar(0));
    ImageFrame a = Grey(planes[k]), b = Grey(grey);
    HdrWarp_Image(&a, &b, md.m, md.t, md.p, nullptr, nullptr);
    EXPECT_EQ(cv::norm(out[k], grey, cv::NORM_INF), 0) << k;
    // The joint 16-bit chroma: within one level of the separate warp.
    EXPECT_LE(MaxDiff(outEx[k], out[k], ToRect(v1)), 1) << k;
  }
  EXPECT_EQ(cv::norm(outEx[0], out[0], cv::NORM_INF), 0);
}

TEST(HdrWarp, Nv21LumaInterpolatesAndChromaTakesWholePairs) {
  const int w = 160, h = 120;
  cv::Mat y = Photo(w, h);
  ASSERT_FALSE(y.empty());
  // Chroma: V and U as smooth ramps, so a neighbouring pair differs little.
  cv::Mat uv(h / 2, w, CV_8U);
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w; c += 2) {
      uv.at<u8>(r, c) = static_cast<u8>(40 + c / 2);
      uv.at<u8>(r, c + 1) = static_cast<u8>(60 + 2 * r);
    }
  cv::Mat dy(h, w, CV_8U, cv::Scalar(0)), duv(h / 2, w, CV_8U, cv::Scalar(0));
  ImageFrame fs{PIXFMT_NV21, w, h, {y.data, uv.data}, {w, w}}, fd{PIXFMT_NV21, w, h, {dy.data, duv.data}, {w, w}};
  const Model md = Mild();
  IntRect valid;
  HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, nullptr, &valid);
  ImageFrame fy{PIXFMT_GRAY8, w, h, {y.data}, {w}};
  cv::Mat grey(h, w, CV_8U, cv::Scalar(0));
  ImageFrame fg{PIXFMT_GRAY8, w, h, {grey.data}, {w}};
  HdrWarp_Image(&fy, &fg, md.m, md.t, md.p, nullptr, nullptr);
  EXPECT_EQ(MaxDiff(dy, grey, ToRect(valid)), 0);  // luma exactly as the grey path
  EXPECT_GE(WithinTwo(dy, Reference(y, md), ToRect(valid)), 0.9);
  // Chroma pairs stay whole: V from the column ramp, U from the row ramp,
  // each near the mapped position (within a pair and a row).
  for (int r = (valid.top + 1) / 2; r < valid.bottom / 2; ++r)
    for (int c = (valid.left + 1) & ~1; c + 1 < valid.right; c += 2) {
      double X, Y;
      const double d = 1 - md.p[0] * c - md.p[1] * (2 * r + 1);
      X = (md.m[0] * c + md.m[1] * (2 * r + 1) + md.t[0]) / d;
      Y = (md.m[2] * c + md.m[3] * (2 * r + 1) + md.t[1]) / d;
      EXPECT_NEAR(duv.at<u8>(r, c), 40 + X / 2, 1.6) << c << "," << r;
      EXPECT_NEAR(duv.at<u8>(r, c + 1), 60 + 2 * std::floor(Y / 2), 2.1) << c << "," << r;
    }
}

TEST(HdrWarp, Nv12EvenOnlySubRectangleWritesNoChroma) {
  const int w = 64, h = 48;
  cv::Mat y = vltest::RandomPlane(w, h, 5), uv = vltest::RandomPlane(w, h / 2, 6);
  cv::Mat dy(h, w, CV_8U, cv::Scalar(0)), duv(h / 2, w, CV_8U, cv::Scalar(77));
  ImageFrame fs{PIXFMT_NV12, w, h, {y.data, uv.data}, {w, w}}, fd{PIXFMT_NV12, w, h, {dy.data, duv.data}, {w, w}};
  const Model md = Mild();
  const IntRect one = {8, 10, 40, 11};  // the even row 10 only
  HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, &one, nullptr);
  EXPECT_EQ(cv::countNonZero(duv != 77), 0);
  EXPECT_GT(cv::countNonZero(dy.row(10)), 0);
  const IntRect odd = {8, 11, 40, 12};
  HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, &odd, nullptr);
  EXPECT_GT(cv::countNonZero(duv.row(5) != 77), 0);
}

// A plane of 16-bit samples with `guard` rows and columns of a sentinel
// around it (the warp must never read them).
struct GuardedPlane {
  int w, h, ch, guard;
  std::vector<i16> buf;
  GuardedPlane(int w_, int h_, int ch_, int g) : w(w_), h(h_), ch(ch_), guard(g) {
    buf.assign(static_cast<size_t>((w + 2 * g) * ch) * (h + 2 * g), 30000);
  }
  int Pitch() const { return (w + 2 * guard) * ch * 2; }
  i16* Row(int y) { return buf.data() + static_cast<size_t>(y + guard) * (w + 2 * guard) * ch + guard * ch; }
  u8* Base() { return reinterpret_cast<u8*>(Row(0)); }
};

TEST(HdrWarp, Bayer16ReadsOnlyItsOwnColourInsideThePlane) {
  // Each colour lattice holds its own linear field; bilinear interpolation
  // on the lattice reproduces the field at the mapped position (to the
  // fixed-point steps). The model reaches the last rows and columns, where
  // the neighbours two away lie outside: they are clamped to the last
  // same-colour row or column, never the guard.
  const int w = 50, h = 34;
  GuardedPlane src(w, h, 1, 4), dst(w, h, 1, 4);
  auto field = [](int colour, double x, double y) { return 1000 * (colour + 1) + 3 * x + 2 * y; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src.Row(y)[x] = static_cast<i16>(std::lround(field((y & 1) * 2 + (x & 1), x, y)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst.Row(y)[x] = -1;
  ImageFrame fs{PIXFMT_BAYER16_1, w, h, {src.Base()}, {src.Pitch()}};
  ImageFrame fd{PIXFMT_BAYER16_1, w, h, {dst.Base()}, {dst.Pitch()}};
  // Not a whole shift (the corners move by 1 and 0 pixels); column 48 and
  // row 32 map into [48, 49) and [32, 33), where their same-colour
  // neighbour two away (50, 34) is outside the plane.
  Model md;
  md.m[0] = 0.98;
  md.m[3] = 0.98;
  md.t[0] = 1.4;
  md.t[1] = 1.4;
  ASSERT_EQ(HdrWarp_WholeShift(md.m, md.t, md.p, w, h, nullptr), 0);
  IntRect valid;
  HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, nullptr, &valid);
  EXPECT_EQ(valid.right, w - 1);
  EXPECT_EQ(valid.bottom, h - 1);
  for (int y = valid.top; y < valid.bottom; ++y)
    for (int x = valid.left; x < valid.right; ++x) {
      const double X = md.m[0] * x + md.t[0], Y = md.m[3] * y + md.t[1];
      const int colour = (y & 1) * 2 + (x & 1);
      const i16 v = dst.Row(y)[x];
      // Inside, the field itself; near the far edges the clamped lattice
      // holds the last same-colour value (at most 2 pixels of the field
      // away).
      const bool edge = X > w - 3 || Y > h - 3;
      EXPECT_NEAR(v, field(colour, X, Y), edge ? 3 * 2 + 2 * 2 + 2 : 2) << x << "," << y;
    }
  // The guard never changed and was never read into the output.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_LT(dst.Row(y)[x], 20000);
}

TEST(HdrWarp, ThreeChannel16BitFollowsLinearFields) {
  const int w = 60, h = 40;
  GuardedPlane src(w, h, 3, 2), dst(w, h, 3, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) src.Row(y)[3 * x + k] = static_cast<i16>(-2000 + 500 * k + 16 * x - 8 * y);
  ImageFrame fs{VL_PIXFMT_S16X3, w, h, {src.Base()}, {src.Pitch()}};
  ImageFrame fd{VL_PIXFMT_S16X3, w, h, {dst.Base()}, {dst.Pitch()}};
  const Model md = Mild();
  IntRect valid;
  HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, nullptr, &valid);
  for (int y = valid.top; y < valid.bottom; ++y)
    for (int x = valid.left; x < valid.right; ++x) {
      const double d = 1 - md.p[0] * x - md.p[1] * y;
      const double X = (md.m[0] * x + md.m[1] * y + md.t[0]) / d, Y = (md.m[2] * x + md.m[3] * y + md.t[1]) / d;
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(dst.Row(y)[3 * x + k], -2000 + 500 * k + 16 * X - 8 * Y, 4) << x << "," << y;
    }
}

TEST(HdrWarp, ImagesOfDifferentSizesAreRefused) {
  // Exact-size planes: a larger destination would make the warp read past
  // the smaller source.
  cv::Mat src = vltest::RandomPlane(60, 40, 2), dst(48, 64, CV_8U, cv::Scalar(5));
  ImageFrame fs = Grey(src), fd = Grey(dst);
  const Model md = Mild();
  IntRect valid = {1, 2, 3, 4};
  EXPECT_EQ(HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, nullptr, &valid), 1);
  EXPECT_EQ(cv::countNonZero(dst != 5), 0);
  EXPECT_EQ(valid.right - valid.left, 0);
  Model id;
  EXPECT_EQ(HdrWarp_ImageEx(&fs, &fd, id.m, id.t, id.p, nullptr, &valid), 1);
  EXPECT_EQ(cv::countNonZero(dst != 5), 0);
  // Only the height differs.
  cv::Mat shorter = vltest::RandomPlane(64, 40, 4);
  ImageFrame fh = Grey(shorter);
  HdrWarp_Image(&fh, &fd, md.m, md.t, md.p, nullptr, &valid);
  EXPECT_EQ(cv::countNonZero(dst != 5), 0);
  // Same size, other format.
  cv::Mat same = vltest::RandomPlane(64, 48, 3);
  ImageFrame fo = Grey(same);
  fo.uPixFmt = PIXFMT_NV21;
  HdrWarp_Image(&fo, &fd, md.m, md.t, md.p, nullptr, &valid);
  EXPECT_EQ(cv::countNonZero(dst != 5), 0);
}

TEST(HdrWarp, OtherFormatsAreLeftUntouched) {
  cv::Mat src = vltest::RandomPlane(64, 48, 1), dst(48, 64, CV_8U, cv::Scalar(5));
  ImageFrame fs = Grey(src), fd = Grey(dst);
  fs.uPixFmt = fd.uPixFmt = PIXFMT_BAYER16_2;
  const Model md = Mild();
  EXPECT_EQ(HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, nullptr, nullptr), 1);
  EXPECT_EQ(cv::countNonZero(dst != 5), 0);
}

}  // namespace

namespace {

// Random models, wild ones included, on exact-size planes of every warped
// format: the warp stays inside its planes (the sanitizer build checks each
// read) and reports a valid area inside the image.
TEST(HdrWarpStress, RandomModelsStayInsideThePlanes) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1, 1);
  const u32 formats[] = {PIXFMT_GRAY8, PIXFMT_I444, PIXFMT_NV21, PIXFMT_NV12, PIXFMT_BAYER16_1, VL_PIXFMT_S16X3};
  const int sizes[][2] = {{64, 48}, {50, 34}, {19, 12}, {130, 66}};
  for (int iter = 0; iter < 240; ++iter) {
    const u32 f = formats[iter % 6];
    const int w = sizes[(iter / 6) % 4][0], h = sizes[(iter / 6) % 4][1];
    const int bpp = f == PIXFMT_BAYER16_1 ? 2 : (f == VL_PIXFMT_S16X3 ? 6 : 1);
    const int planes = f == PIXFMT_I444 ? 3 : (f == PIXFMT_NV21 || f == PIXFMT_NV12 ? 2 : 1);
    std::vector<std::vector<u8>> sp(planes), dp(planes);
    ImageFrame fs{}, fd{};
    fs.uPixFmt = fd.uPixFmt = f;
    fs.iWidth = fd.iWidth = w;
    fs.iHeight = fd.iHeight = h;
    for (int k = 0; k < planes; ++k) {
      const int rows = (k == 1 && planes == 2) ? h / 2 : h;
      sp[k].resize(static_cast<size_t>(w) * bpp * rows);
      dp[k].assign(static_cast<size_t>(w) * bpp * rows, 0);
      for (auto& b : sp[k]) b = static_cast<u8>(rng());
      fs.pu8Plane[k] = sp[k].data();
      fd.pu8Plane[k] = dp[k].data();
      fs.iPitch[k] = fd.iPitch[k] = w * bpp;
    }
    Model md;
    const double scale = std::pow(2.0, 0.8 * u(rng)), angle = 0.4 * u(rng);
    md.m[0] = scale * std::cos(angle);
    md.m[1] = -scale * std::sin(angle) + 0.1 * u(rng);
    md.m[2] = scale * std::sin(angle);
    md.m[3] = scale * std::cos(angle) + 0.1 * u(rng);
    md.t[0] = w * 0.7 * u(rng);
    md.t[1] = h * 0.7 * u(rng);
    md.p[0] = iter % 3 ? 0.02 * u(rng) / w : 0;
    md.p[1] = iter % 3 ? 0.02 * u(rng) / h : 0;
    IntRect valid;
    const IntRect r = {w / 5, h / 6, w - w / 7, h - h / 8};
    EXPECT_EQ(HdrWarp_Image(&fs, &fd, md.m, md.t, md.p, iter % 4 == 0 ? &r : nullptr, &valid), 1);
    EXPECT_GE(valid.left, 0);
    EXPECT_GE(valid.top, 0);
    EXPECT_LE(valid.right, w);
    EXPECT_LE(valid.bottom, h);
    if (f == PIXFMT_I444) HdrWarp_ImageEx(&fs, &fd, md.m, md.t, md.p, nullptr, nullptr);
  }
}

}  // namespace
