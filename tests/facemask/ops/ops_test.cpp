// Whole-plane operators, rotation and clustering of the face-mask engine:
// distance maps against OpenCV's city-block transform, rotations against
// cv::rotate and cv::warpAffine, Otsu splits against THRESH_OTSU, and the
// clustering on pictures of known colours.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_cluster.h"
#include "facemask/fm_filters.h"
#include "facemask/fm_mask.h"
#include "facemask/fm_rotate.h"
#include "support/fixtures.h"

namespace {

// A bitmap holding a cv::Mat (8-bit 1 or 3 channels, or CV_32SC1/CV_32SC2).
struct Bmp {
  FmBitmap* b = nullptr;
  Bmp() = default;
  Bmp(int w, int h, int depth = 8, int ch = 1) : b(FmBitmap_Create(0, w, h, depth, ch)) {}
  explicit Bmp(const cv::Mat& m)
      : Bmp(m.cols, m.rows, m.depth() == CV_8U ? 8 : 32, m.channels()) {
    for (int y = 0; y < m.rows; ++y) std::memcpy(FmBitmap_Row(b, y), m.ptr(y), m.cols * m.elemSize());
  }
  ~Bmp() { FmBitmap_Release(0, &b); }
  Bmp(const Bmp&) = delete;
  cv::Mat Mat() const {
    const int type = b->lDepth == 8 ? CV_8UC(static_cast<int>(b->lChannels)) : CV_32SC(static_cast<int>(b->lChannels));
    return cv::Mat(static_cast<int>(b->lHeight), static_cast<int>(b->lWidth), type, b->pu8Data,
                   static_cast<size_t>(b->lPitch))
        .clone();
  }
};

bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The signed distance from its rule: outline = region pixels on the frame
// and region pixels with an 8-neighbour outside; OpenCV's L1 transform to
// the outline; negative in the region.
cv::Mat SignedDistanceReference(const cv::Mat& m, u8 value) {
  cv::Mat outline(m.size(), CV_8UC1, cv::Scalar(1));
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      if (m.at<u8>(y, x) != value) continue;
      bool edge = x == 0 || y == 0 || x == m.cols - 1 || y == m.rows - 1;
      for (int dy = -1; dy <= 1 && !edge; ++dy)
        for (int dx = -1; dx <= 1; ++dx) edge |= m.at<u8>(y + dy, x + dx) != value;
      if (edge) outline.at<u8>(y, x) = 0;
    }
  cv::Mat d;
  cv::distanceTransform(outline, d, cv::DIST_L1, 3, CV_32F);
  cv::Mat out(m.size(), CV_32SC1);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      const int v = static_cast<int>(d.at<float>(y, x));
      out.at<int32_t>(y, x) = m.at<u8>(y, x) == value ? -v : v;
    }
  return out;
}

TEST(FmFilters, SignedDistanceMatchesCityBlockTransform) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    cv::Mat m(40, 53, CV_8UC1, cv::Scalar(3));
    cv::RNG rng(seed);
    for (int k = 0; k < 5; ++k)
      cv::circle(m, cv::Point(rng.uniform(-5, 58), rng.uniform(-5, 45)), rng.uniform(3, 15), cv::Scalar(200), -1);
    Bmp b(m), d(53, 40, 32);
    ASSERT_EQ(FmBitmap_SignedDistance(b.b, d.b, 200), FM_OK);
    EXPECT_TRUE(Same(d.Mat(), SignedDistanceReference(m, 200))) << seed;
  }
  // A region on the frame has distance 0 there.
  cv::Mat m(10, 10, CV_8UC1, cv::Scalar(0));
  m(cv::Rect(0, 0, 5, 10)).setTo(7);
  Bmp b(m), d(10, 10, 32);
  FmBitmap_SignedDistance(b.b, d.b, 7);
  const cv::Mat got = d.Mat();
  EXPECT_EQ(got.at<int32_t>(5, 0), 0);
  EXPECT_EQ(got.at<int32_t>(5, 2), -2);
  EXPECT_EQ(got.at<int32_t>(5, 7), 3);
  EXPECT_EQ(FmBitmap_SignedDistance(nullptr, d.b, 7), FM_ERR_NULL);
}

// The three-level band: 255 for d <= -band, 128 for -band < d <= band.
TEST(FmFilters, DistanceBand) {
  cv::Mat m(30, 40, CV_8UC1, cv::Scalar(0));
  cv::ellipse(m, cv::Point(20, 15), cv::Size(12, 8), 20, 0, 360, cv::Scalar(255), -1);
  const cv::Mat d = SignedDistanceReference(m, 255);
  for (int band : {0, 1, 2, 4}) {
    Bmp b(m);
    ASSERT_EQ(FmMask_DistanceBand(0, b.b, band), FM_OK);
    cv::Mat want(m.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const int v = d.at<int32_t>(y, x);
        if (v <= band) want.at<u8>(y, x) = v > -band ? 128 : 255;
      }
    EXPECT_TRUE(Same(b.Mat(), want)) << band;
    if (band == 0) {
      EXPECT_TRUE(Same(b.Mat(), m));  // every region pixel, outline included
    }
  }
  Bmp b(m);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(FmMask_DistanceBand(0, b.b, 2), FM_ERR_NO_MEMORY);
}

// Crosses of `mark` around the edge pixels at least radius from the border.
TEST(FmFilters, MarkEdgeCross) {
  cv::Mat m(20, 24, CV_8UC1, cv::Scalar(0));
  m(cv::Rect(6, 5, 9, 7)).setTo(9);
  m.at<u8>(1, 1) = 9;  // an edge pixel closer than radius to the border: no cross
  for (int r : {1, 2, 3}) {
    FmMask src{m.data, 24, 24, 20, {}}, dst{};
    ASSERT_EQ(FmMask_Create(0, &dst, 24, 20), FM_OK);
    FmMask_Fill(&dst, 77);
    ASSERT_EQ(FmMask_MarkEdgeCross(&src, &dst, r, 9, 200), FM_OK);
    cv::Mat want(20, 24, CV_8UC1, cv::Scalar(0));
    for (int y = r; y < 20 - r; ++y)
      for (int x = r; x < 24 - r; ++x) {
        if (m.at<u8>(y, x) != 9) continue;
        if (m.at<u8>(y - 1, x) == 9 && m.at<u8>(y + 1, x) == 9 && m.at<u8>(y, x - 1) == 9 && m.at<u8>(y, x + 1) == 9) continue;
        for (int k = -r; k <= r; ++k) want.at<u8>(y, x + k) = want.at<u8>(y + k, x) = 200;
      }
    EXPECT_TRUE(Same(cv::Mat(20, 24, CV_8UC1, dst.pu8Data, dst.iPitch).clone(), want)) << r;
    FmMask_Release(0, &dst);
  }
  // Radius at least 1 with 2 r + 1 below both sides.
  cv::Mat s(7, 7, CV_8UC1, cv::Scalar(0));
  FmMask a{s.data, 7, 7, 7, {}}, b{};
  FmMask_Create(0, &b, 7, 7);
  EXPECT_EQ(FmMask_MarkEdgeCross(&a, &b, 0, 9, 1), FM_ERR_ARG);
  EXPECT_EQ(FmMask_MarkEdgeCross(&a, &b, 2, 9, 1), FM_OK);
  EXPECT_EQ(FmMask_MarkEdgeCross(&a, &b, 3, 9, 1), FM_ERR_ARG);
  EXPECT_EQ(FmMask_MarkEdgeCross(nullptr, &b, 2, 9, 1), FM_ERR_NULL);
  cv::Mat t(9, 7, CV_8UC1, cv::Scalar(0)), u(7, 9, CV_8UC1, cv::Scalar(0));
  FmMask tall{t.data, 7, 7, 9, {}}, wide{u.data, 9, 9, 7, {}}, big{};
  FmMask_Create(0, &big, 9, 9);
  EXPECT_EQ(FmMask_MarkEdgeCross(&tall, &big, 3, 9, 1), FM_ERR_ARG);  // 7 columns
  EXPECT_EQ(FmMask_MarkEdgeCross(&wide, &big, 3, 9, 1), FM_ERR_ARG);  // 7 rows
  FmMask_Release(0, &big);
  FmMask_Release(0, &b);
}

TEST(FmFilters, WindowAbsDiffAndSubtract) {
  const cv::Mat a = vltest::RandomMat(15, 17, CV_8UC3, 1), bb = vltest::RandomMat(15, 17, CV_8UC3, 2);
  const cv::Mat mask = vltest::RandomSparsePlane(15, 17, 3, 255, 255, 40);
  Bmp A(a), B(bb), M(mask), out(17, 15, 32, 3);
  std::memset(out.b->pu8Data, 0x5A, static_cast<size_t>(out.b->lSize));
  const int r = 2;
  ASSERT_EQ(FmBitmap_WindowAbsDiff(A.b, B.b, M.b, out.b, r), FM_OK);
  const cv::Mat got = out.Mat();
  int bad = 0;
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 17; ++x)
      for (int c = 0; c < 3; ++c) {
        const int32_t v = got.at<cv::Vec3i>(y, x)[c];
        if (y < r || x < r || y >= 15 - r || x >= 17 - r || mask.at<u8>(y, x) != 255) {
          bad += v != 0x5A5A5A5A;
          continue;
        }
        int32_t s = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) s += std::abs(a.at<cv::Vec3b>(y + dy, x + dx)[c] - bb.at<cv::Vec3b>(y, x)[c]);
        bad += v != s;
      }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(FmBitmap_WindowAbsDiff(nullptr, B.b, M.b, out.b, r), FM_ERR_ARG);
  // a - b modulo 256.
  cv::Mat x(3, 5, CV_8UC1, cv::Scalar(10)), y(3, 5, CV_8UC1, cv::Scalar(20));
  Bmp X(x), Y(y), D(5, 3), W(6, 3);
  ASSERT_EQ(FmBitmap_Subtract(X.b, Y.b, D.b), FM_OK);
  EXPECT_EQ(D.Mat().at<u8>(2, 4), 246);
  EXPECT_EQ(FmBitmap_Subtract(X.b, Y.b, W.b), FM_ERR_ARG);
}

// The extent between opposite corners of the turned (w - 1) x (h - 1) box.
TEST(FmRotate, RotatedSize) {
  i64 w = 0, h = 0;
  ASSERT_EQ(FmGeom_RotatedSize(100, 50, 0, &w, &h), FM_OK);
  EXPECT_TRUE(w == 99 && h == 49);
  FmGeom_RotatedSize(100, 50, 90, &w, &h);
  EXPECT_TRUE(w == 49 && h == 99);
  for (int angle : {10, 30, 45, 60, 120, 200, 315}) {
    const double t = angle * M_PI / 180, c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
    FmGeom_RotatedSize(100, 50, angle, &w, &h);
    EXPECT_NEAR(w, 99 * c + 49 * s, 1.0) << angle;
    EXPECT_NEAR(h, 99 * s + 49 * c, 1.0) << angle;
  }
  EXPECT_EQ(FmGeom_RotatedSize(1, 1, 0, nullptr, &h), FM_ERR_NULL);
}

// Quarter turns are OpenCV's rotations, for one and three channels and
// 32-bit pixels; an existing destination is replaced.
TEST(FmRotate, QuarterTurnsMatchCvRotate) {
  const cv::Mat imgs[] = {vltest::RandomMat(5, 8, CV_8UC1, 1), vltest::RandomMat(7, 4, CV_8UC3, 2),
                          vltest::RandomMat(3, 6, CV_32SC1, 3, 0, 1 << 30)};
  for (const cv::Mat& m : imgs) {
    Bmp src(m);
    FmBitmap* dst = FmBitmap_Create(0, 2, 2, 8, 1);  // replaced
    ASSERT_EQ(FmBitmap_Rotate90(0, src.b, &dst), FM_OK);
    cv::Mat want;
    cv::rotate(m, want, cv::ROTATE_90_CLOCKWISE);
    Bmp r;
    r.b = dst;
    EXPECT_TRUE(Same(r.Mat(), want));
    ASSERT_EQ(FmBitmap_Rotate180(0, src.b, &r.b), FM_OK);
    cv::rotate(m, want, cv::ROTATE_180);
    EXPECT_TRUE(Same(r.Mat(), want));
    ASSERT_EQ(FmBitmap_Rotate270(0, src.b, &r.b), FM_OK);
    cv::rotate(m, want, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_TRUE(Same(r.Mat(), want));
  }
  // A 4 x 2 picture turned a quarter: 2 x 4 with the bottom-left pixel first.
  cv::Mat m = (cv::Mat_<u8>(2, 4) << 1, 2, 3, 4, 5, 6, 7, 8);
  Bmp src(m);
  Bmp r;
  ASSERT_EQ(FmBitmap_Rotate90(0, src.b, &r.b), FM_OK);
  EXPECT_EQ(r.b->lWidth, 2);
  EXPECT_EQ(r.b->lHeight, 4);
  EXPECT_EQ(r.Mat().at<u8>(0, 0), 5);
}

// Any angle: nearest sampling about the centres, the same geometry as
// cv::warpAffine's inverse map; uncovered corners are 0xFF; the map says
// which destination pixel sampled each source pixel; the way back restores
// the picture.
TEST(FmRotate, AnyAngleAndBack) {
  cv::Mat g(60, 80, CV_8UC1);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) g.at<u8>(y, x) = static_cast<u8>(x + 2 * y);  // smooth: a one-pixel miss costs <= 2
  for (int angle : {10, 33, 45, 120, 200, 300}) {
    Bmp src(g), dst, map;
    ASSERT_EQ(FmBitmap_RotateAny(0, src.b, angle, &dst.b, &map.b), FM_OK);
    i64 W = 0, H = 0;
    FmGeom_RotatedSize(80, 60, angle, &W, &H);
    ASSERT_EQ(dst.b->lWidth, W);
    ASSERT_EQ(dst.b->lHeight, H);
    const double t = angle * M_PI / 180, c = std::cos(t), s = std::sin(t);
    const double kx = -0.5 * (W - 1) * c - 0.5 * (H - 1) * s + 0.5 * 79, ky = 0.5 * (W - 1) * s - 0.5 * (H - 1) * c + 0.5 * 59;
    const cv::Mat M = (cv::Mat_<double>(2, 3) << c, s, kx, -s, c, ky);
    cv::Mat ref;
    cv::warpAffine(g, ref, M, cv::Size(static_cast<int>(W), static_cast<int>(H)), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(255));
    const cv::Mat got = dst.Mat();
    int far = 0, inside = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int a = got.at<u8>(y, x), b = ref.at<u8>(y, x);
        if (a == 255 || b == 255) continue;
        ++inside;
        far += std::abs(a - b) > 3;
      }
    EXPECT_GT(inside, 0.4 * W * H) << angle;
    EXPECT_LT(far, inside / 100 + 1) << angle;
    EXPECT_EQ(got.at<u8>(0, 0), 255) << angle;
    EXPECT_EQ(got.at<u8>(static_cast<int>(H) - 1, static_cast<int>(W) - 1), 255) << angle;
    // The map: the destination pixel a source pixel went to holds it.
    const cv::Mat mp = map.Mat();
    int wrong = 0, mapped = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        const cv::Vec2i e = mp.at<cv::Vec2i>(y, x);
        if (e[0] == 0 && e[1] == 0) continue;
        ++mapped;
        wrong += got.at<u8>(e[1], e[0]) != g.at<u8>(y, x);
      }
    EXPECT_EQ(wrong, 0) << angle;
    EXPECT_GT(mapped, 0.8 * 80 * 60) << angle;  // nearest sampling skips a few source pixels
    Bmp back;
    ASSERT_EQ(FmBitmap_RotateBack(0, map.b, dst.b, &back.b), FM_OK);
    const cv::Mat bk = back.Mat();
    EXPECT_GT(cv::countNonZero(bk == g), 0.8 * 80 * 60) << angle;
  }
}

// The way back on its own: each pixel copies the rotated pixel its map
// entry names (clamped into the rotated image); a pixel with at least three
// of its four neighbours 0xFF becomes 0xFF (one pass in row order).
TEST(FmRotate, RotateBackRules) {
  cv::Mat rot(6, 8, CV_8UC1);
  for (int i = 0; i < 48; ++i) rot.data[i] = static_cast<u8>(i + 1);
  cv::Mat mp(5, 5, CV_32SC2);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) mp.at<cv::Vec2i>(y, x) = cv::Vec2i(x + 1, y);
  mp.at<cv::Vec2i>(0, 4) = cv::Vec2i(50, -3);  // clamps to (7, 0)
  // Around (2, 2): three neighbours 0xFF (left, right, above), one not.
  rot.at<u8>(2, 2) = rot.at<u8>(2, 4) = rot.at<u8>(1, 3) = 0xFF;
  // Around (2, 3)... (column 3 of the result reads column 4): two neighbours.
  Bmp R(rot), M(mp), out;
  ASSERT_EQ(FmBitmap_RotateBack(0, M.b, R.b, &out.b), FM_OK);
  const cv::Mat o = out.Mat();
  EXPECT_EQ(o.at<u8>(0, 4), rot.at<u8>(0, 7));
  EXPECT_EQ(o.at<u8>(2, 2), 0xFF);  // left, right and above were 0xFF
  EXPECT_EQ(o.at<u8>(3, 3), rot.at<u8>(3, 4));
  EXPECT_EQ(o.at<u8>(3, 1), rot.at<u8>(3, 2));  // one 0xFF neighbour (above, the pass's own change): stays
  EXPECT_EQ(FmBitmap_RotateBack(0, nullptr, R.b, &out.b), FM_ERR_NULL);
}

// Normalised angles pick the operation: -90 within 5 is a quarter turn
// counter-clockwise; 360 is no quarter turn; the chosen operation's failure
// comes back.
TEST(FmRotate, RotateDispatch) {
  const cv::Mat m = vltest::RandomMat(6, 9, CV_8UC1, 4);
  Bmp src(m), dst, map;
  ASSERT_EQ(FmBitmap_Rotate(0, src.b, -90, &dst.b, &map.b, 5), FM_OK);
  cv::Mat want;
  cv::rotate(m, want, cv::ROTATE_90_COUNTERCLOCKWISE);
  EXPECT_TRUE(Same(dst.Mat(), want));
  EXPECT_EQ(map.b, nullptr);
  ASSERT_EQ(FmBitmap_Rotate(0, src.b, 94, &dst.b, &map.b, 5), FM_OK);
  cv::rotate(m, want, cv::ROTATE_90_CLOCKWISE);
  EXPECT_TRUE(Same(dst.Mat(), want));
  ASSERT_EQ(FmBitmap_Rotate(0, src.b, 95, &dst.b, &map.b, 5), FM_OK);  // |95 - 90| = 5: not within
  EXPECT_NE(map.b, nullptr);
  ASSERT_EQ(FmBitmap_Rotate(0, src.b, 360, &dst.b, &map.b, 5), FM_OK);
  EXPECT_EQ(dst.b->lWidth, 8);  // the any-angle size of 9 x 6 at 360
  EXPECT_EQ(dst.b->lHeight, 5);
  ASSERT_EQ(FmBitmap_Rotate(0, src.b, 540, &dst.b, &map.b, 5), FM_OK);  // 180
  cv::rotate(m, want, cv::ROTATE_180);
  EXPECT_TRUE(Same(dst.Mat(), want));
  EXPECT_EQ(FmBitmap_Rotate(0, nullptr, 0, &dst.b, &map.b, 5), FM_ERR_NULL);
  for (int angle : {90, 45}) {
    vltest::AllocFailure fail(1, true);
    Bmp d2, m2;
    EXPECT_EQ(FmBitmap_Rotate(0, src.b, angle, &d2.b, &m2.b, 5), FM_ERR_NO_MEMORY) << angle;
  }
}

// Otsu against OpenCV: both search the split of most between-class
// variance (classes up to t and above it; this one with integer class means
// and the threshold at t + 1, so out = grey > t + 1). The variance of the
// chosen split comes within a hair of OpenCV's optimum.
double BetweenVariance(const cv::Mat& grey, int t) {
  double n0 = 0, n1 = 0, s0 = 0, s1 = 0;
  for (int i = 0; i < static_cast<int>(grey.total()); ++i) {
    const int g = grey.data[i];
    (g <= t ? n0 : n1) += 1;
    (g <= t ? s0 : s1) += g;
  }
  if (n0 == 0 || n1 == 0) return 0;
  const double d = s0 / n0 - s1 / n1, n = n0 + n1;
  return n0 / n * n1 / n * d * d;
}

TEST(FmCluster, OtsuMatchesOpenCv) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    cv::RNG rng(seed);
    cv::Mat grey(40, 50, CV_8UC1);
    const int lo = rng.uniform(30, 90), hi = rng.uniform(140, 220);
    for (int i = 0; i < 2000; ++i) grey.data[i] = cv::saturate_cast<u8>((rng.uniform(0, 3) ? lo : hi) + rng.gaussian(12));
    cv::Mat full(40, 50, CV_8UC1, cv::Scalar(255)), cvOut;
    const double cvT = cv::threshold(grey, cvOut, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    Bmp g(grey), m(full), out(50, 40);
    i64 best = 0;
    const i64 t = FmMask_OtsuSplit(0, g.b, m.b, out.b, &best);
    ASSERT_GT(t, 0) << seed;
    EXPECT_GT(BetweenVariance(grey, static_cast<int>(t) - 1), 0.99 * BetweenVariance(grey, static_cast<int>(cvT))) << seed;
    EXPECT_NEAR(static_cast<double>(best), BetweenVariance(grey, static_cast<int>(cvT)), 0.02 * best + 2) << seed;
    EXPECT_TRUE(Same(out.Mat(), grey > t)) << seed;
  }
}

TEST(FmCluster, OtsuEdgeCases) {
  auto otsu = [](const cv::Mat& grey, const cv::Mat& mask, i64* best, cv::Mat* out) {
    Bmp g(grey), m(mask), o(grey.cols, grey.rows);
    const i64 t = FmMask_OtsuSplit(0, g.b, m.b, o.b, best);
    *out = o.Mat();
    return t;
  };
  cv::Mat mask(10, 10, CV_8UC1, cv::Scalar(255));
  mask.at<u8>(0, 0) = 254;  // not above 254: outside
  i64 best = -7;
  cv::Mat out;
  // All equal: no threshold, every masked pixel above -1.
  EXPECT_EQ(otsu(cv::Mat(10, 10, CV_8UC1, cv::Scalar(90)), mask, &best, &out), -1);
  EXPECT_EQ(cv::countNonZero(out), 99);
  EXPECT_EQ(best, 0);
  // Two values 5 apart: the variance rises, the threshold does not move; 6
  // apart it does (to the lower value + 1: the first t of the flat stretch
  // between the two).
  cv::Mat two(10, 10, CV_8UC1, cv::Scalar(100));
  two(cv::Rect(0, 5, 10, 5)).setTo(105);
  EXPECT_EQ(otsu(two, mask, &best, &out), -1);
  EXPECT_GT(best, 0);
  two(cv::Rect(0, 5, 10, 5)).setTo(106);
  EXPECT_EQ(otsu(two, mask, &best, &out), 101);
  EXPECT_EQ(cv::countNonZero(out), 50);
  EXPECT_EQ(otsu(two, cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)), &best, &out), FM_ERR_EMPTY_SET);
  Bmp g(two), o(10, 10);
  EXPECT_EQ(FmMask_OtsuSplit(0, g.b, nullptr, o.b, &best), FM_ERR_ARG);
}

// In a rectangle: a strong split (best above 199) is written with a
// threshold 8 lower when the bright class lies level with the rest (|dy /
// dx| <= 1); a weak one, or a bright class stacked above the rest, is not.
// Dark pixels are 0 with a line of 30: the split falls between 30 and 200
// (t = 30, threshold 31, lowered to 23), so the bright class takes the line.
TEST(FmCluster, OtsuSplitRect) {
  const cv::Mat mask(40, 40, CV_8UC1, cv::Scalar(255));
  auto split = [&](const cv::Mat& grey, const IntRect& r, i64 noShape, cv::Mat* out, i64* best) {
    Bmp g(grey), m(mask), o(40, 40);
    std::memset(o.b->pu8Data, 7, static_cast<size_t>(o.b->lSize));
    const i64 t = FmMask_OtsuSplitRect(0, g.b, m.b, &r, noShape, o.b, best);
    *out = o.Mat();
    return t;
  };
  const IntRect rect{5, 5, 34, 34};
  cv::Mat side(40, 40, CV_8UC1, cv::Scalar(0));
  side(cv::Rect(20, 5, 15, 30)).setTo(200);  // bright on the right: level with the dark part
  side(cv::Rect(19, 5, 1, 30)).setTo(30);
  cv::Mat out;
  i64 best = 0;
  EXPECT_EQ(split(side, rect, 0, &out, &best), 31 - 8);
  EXPECT_GT(best, 199);
  EXPECT_EQ(out.at<u8>(10, 25), 255);
  EXPECT_EQ(out.at<u8>(10, 19), 255);
  EXPECT_EQ(out.at<u8>(10, 10), 0);
  EXPECT_EQ(out.at<u8>(2, 2), 7);  // outside the rectangle: untouched
  cv::Mat top(40, 40, CV_8UC1, cv::Scalar(0));
  top(cv::Rect(5, 5, 30, 10)).setTo(200);  // bright on top: both centroids in column 19
  top(cv::Rect(5, 34, 30, 1)).setTo(30);
  EXPECT_EQ(split(top, rect, 0, &out, &best), 31 - 8);
  EXPECT_EQ(out.at<u8>(8, 10), 7);  // nothing written
  split(top, rect, 1, &out, &best);  // without the shape test
  EXPECT_EQ(out.at<u8>(8, 10), 255);
  EXPECT_EQ(out.at<u8>(20, 10), 0);
  cv::Mat weak(40, 40, CV_8UC1, cv::Scalar(40));
  weak(cv::Rect(20, 5, 15, 30)).setTo(60);  // 20 apart: q = 0.25 * 400 = 100
  EXPECT_EQ(split(weak, rect, 0, &out, &best), 41);
  EXPECT_LE(best, 199);
  EXPECT_EQ(out.at<u8>(10, 25), 7);
  // The shape test at slope 1 (written) and 2 (not): a block of 0 in the
  // rectangle's corner with a line of 30 in its last column, 200 elsewhere.
  for (const auto& [sw, sh, slope] : {std::tuple<int, int, int>{4, 4, 1}, {18, 4, 2}}) {
    cv::Mat g(40, 40, CV_8UC1, cv::Scalar(0));
    g(cv::Rect(5, 5, 30, 30)).setTo(200);
    g(cv::Rect(5, 5, sw, sh)).setTo(0);
    g(cv::Rect(5 + sw - 1, 5, 1, sh)).setTo(30);
    EXPECT_EQ(split(g, rect, 0, &out, &best), 23);
    EXPECT_EQ(out.at<u8>(30, 30), slope <= 1 ? 255 : 7) << slope;
  }
  // The strength limit on each side: best 199 writes nothing, 200 writes.
  // One pixel of 0, b of 10 and the rest of the rectangle at H: the split
  // falls after 10 (threshold 11, lowered to 3).
  struct Strength {
    int b, H;
    i64 best;
  } strengths[] = {{4, 198, 199}, {5, 182, 200}};
  for (const Strength& st : strengths) {
    cv::Mat g(40, 40, CV_8UC1, cv::Scalar(0));
    g(cv::Rect(5, 5, 30, 30)).setTo(st.H);
    g.at<u8>(5, 5) = 0;
    for (int i = 0; i < st.b; ++i) g.at<u8>(5, 6 + i) = 10;
    const i64 thr = split(g, rect, 1, &out, &best);
    EXPECT_EQ(best, st.best);
    EXPECT_EQ(thr, st.best > 199 ? 3 : 11);
    EXPECT_EQ(out.at<u8>(20, 20), st.best > 199 ? 255 : 7) << st.best;
  }
  // Rectangles must keep off the last row and column.
  EXPECT_EQ(split(side, IntRect{5, 5, 39, 34}, 0, &out, &best), FM_ERR_EMPTY_SET);
  EXPECT_GE(split(side, IntRect{5, 5, 38, 34}, 0, &out, &best), 0);
  EXPECT_EQ(split(side, IntRect{5, 5, 34, 39}, 0, &out, &best), FM_ERR_EMPTY_SET);
  EXPECT_GE(split(side, IntRect{5, 5, 34, 38}, 0, &out, &best), 0);
  EXPECT_EQ(split(side, IntRect{-1, 5, 34, 34}, 0, &out, &best), FM_ERR_EMPTY_SET);
}

// A picture of flat colour regions (three channels).
cv::Mat Regions(const std::vector<std::pair<cv::Rect, cv::Vec3b>>& parts, cv::Vec3b fill, int w = 30, int h = 30) {
  cv::Mat m(h, w, CV_8UC3, cv::Scalar(fill[0], fill[1], fill[2]));
  for (const auto& p : parts) m(p.first).setTo(cv::Scalar(p.second[0], p.second[1], p.second[2]));
  return m;
}

TEST(FmCluster, TwoAndThreeMeans) {
  const cv::Vec3b skin(90, 140, 200), wall(200, 200, 190);
  // Foreground: a blob covering the centre and reaching beyond it.
  const cv::Mat img = Regions({{cv::Rect(6, 6, 18, 18), skin}}, wall);
  const cv::Mat all(30, 30, CV_8UC1, cv::Scalar(255));
  Bmp I(img), M(all), out(30, 30);
  ASSERT_EQ(FmCluster_TwoMeans(I.b, M.b, out.b), FM_OK);
  cv::Mat want(30, 30, CV_8UC1, cv::Scalar(0));
  want(cv::Rect(6, 6, 18, 18)).setTo(255);
  EXPECT_TRUE(Same(out.Mat(), want));
  // The whole mask inside the central third, or none of it there: -2.
  cv::Mat centre(30, 30, CV_8UC1, cv::Scalar(0));
  centre(cv::Rect(10, 10, 10, 10)).setTo(255);
  Bmp C(centre);
  EXPECT_EQ(FmCluster_TwoMeans(I.b, C.b, out.b), FM_ERR_EMPTY_SET);
  cv::Mat ring = all.clone();
  ring(cv::Rect(10, 10, 10, 10)).setTo(0);
  Bmp R(ring);
  EXPECT_EQ(FmCluster_TwoMeans(I.b, R.b, out.b), FM_ERR_EMPTY_SET);
  // Three classes: sky on top, a face in the middle, clothes below.
  const cv::Vec3b sky(230, 180, 120), cloth(30, 60, 160);
  const cv::Mat three = Regions({{cv::Rect(0, 0, 30, 9), sky}, {cv::Rect(8, 9, 14, 13), skin}}, cloth);
  Bmp T(three), L(30, 30);
  FmCluster_ThreeMeans(T.b, L.b);
  cv::Mat wantL(30, 30, CV_8UC1, cv::Scalar(0));
  wantL(cv::Rect(0, 0, 30, 9)).setTo(128);
  wantL(cv::Rect(8, 9, 14, 13)).setTo(255);
  EXPECT_TRUE(Same(L.Mat(), wantL));
  // Starting off (the sky lower, the face larger than the starting thirds),
  // the classes still settle on the three regions.
  const cv::Mat off = Regions({{cv::Rect(0, 0, 30, 12), sky}, {cv::Rect(6, 8, 18, 16), skin}}, cloth);
  Bmp O(off), OL(30, 30);
  FmCluster_ThreeMeans(O.b, OL.b);
  const cv::Mat ol = OL.Mat();
  cv::Mat skyPart(30, 30, CV_8UC1, cv::Scalar(0));
  skyPart(cv::Rect(0, 0, 30, 12)).setTo(255);
  skyPart(cv::Rect(6, 8, 18, 16)).setTo(0);
  EXPECT_EQ(cv::countNonZero((ol != ol.at<u8>(0, 0)) & skyPart), 0);
  EXPECT_EQ(cv::countNonZero(ol(cv::Rect(6, 8, 18, 16)) != ol.at<u8>(20, 10)), 0);
  EXPECT_NE(ol.at<u8>(0, 0), ol.at<u8>(20, 10));
  EXPECT_NE(ol.at<u8>(29, 0), ol.at<u8>(20, 10));
  EXPECT_NE(ol.at<u8>(29, 0), ol.at<u8>(0, 0));
}

// Quantile classes of luma: the thresholds are the bins where the running
// count reaches total (i + 1) / k. Colours filled in raster order with 200,
// 200, 250 and 250 pixels put each colour in a class of its own (the
// thresholds fall on the bins of colours 1, 2 and 3); k-means keeps them.
TEST(FmCluster, QuantileAndKMeans) {
  const cv::Vec3b c[4] = {{20, 20, 20}, {90, 80, 70}, {150, 160, 170}, {240, 230, 250}};
  const int ends[4] = {200, 400, 650, 900};
  auto colourOf = [&](int i) { return i < ends[0] ? 0 : i < ends[1] ? 1 : i < ends[2] ? 2 : 3; };
  cv::Mat img(30, 30, CV_8UC3);
  for (int i = 0; i < 900; ++i) img.at<cv::Vec3b>(i / 30, i % 30) = c[colourOf(i)];
  Bmp I(img);
  i32 centres[12] = {};
  ASSERT_EQ(FmCluster_QuantileMeans(0, I.b, 4, centres), FM_OK);
  for (int k = 0; k < 4; ++k)
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(centres[3 * k + ch], c[k][ch]) << k;
  Bmp labels(30, 30);
  ASSERT_EQ(FmCluster_KMeans(0, I.b, 4, labels.b), FM_OK);
  const cv::Mat l = labels.Mat();
  int bad = 0;
  for (int i = 0; i < 900; ++i) bad += l.at<u8>(i / 30, i % 30) != colourOf(i);
  EXPECT_EQ(bad, 0);
  // Flat colours of equal shares: each threshold lands on a colour's own bin,
  // which then counts to the class above (the lowest class stays empty).
  cv::Mat eq(30, 30, CV_8UC3);
  for (int i = 0; i < 900; ++i) eq.at<cv::Vec3b>(i / 30, i % 30) = c[i / 225];
  Bmp E(eq);
  ASSERT_EQ(FmCluster_QuantileMeans(0, E.b, 4, centres), FM_OK);
  EXPECT_TRUE(centres[0] == 0 && centres[1] == 0 && centres[2] == 0);
  EXPECT_EQ(centres[3], c[0][0]);
  EXPECT_EQ(centres[9], (c[2][0] + c[3][0]) / 2);
  // Masked: only pixels 450.. count (200 of colour 2, 250 of colour 3).
  cv::Mat mask(30, 30, CV_8UC1, cv::Scalar(0));
  for (int i = 450; i < 900; ++i) mask.at<u8>(i / 30, i % 30) = 255;
  Bmp M(mask), ml(30, 30);
  std::memset(ml.b->pu8Data, 9, static_cast<size_t>(ml.b->lSize));
  ASSERT_EQ(FmCluster_QuantileMeansMasked(0, I.b, M.b, 2, centres), FM_OK);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(centres[ch], c[2][ch]);
    EXPECT_EQ(centres[3 + ch], c[3][ch]);
  }
  ASSERT_EQ(FmCluster_KMeansMasked(0, I.b, M.b, 2, ml.b), FM_OK);
  const cv::Mat m2 = ml.Mat();
  bad = 0;
  for (int i = 0; i < 900; ++i) bad += m2.at<u8>(i / 30, i % 30) != (i < 450 ? 9 : colourOf(i) - 2);
  EXPECT_EQ(bad, 0);
  // Two colours of the same luma: the quantile start cannot tell them
  // apart, the iterations do.
  cv::Mat same(30, 30, CV_8UC3);
  cv::RNG rng(5);
  for (int i = 0; i < 900; ++i) {
    const bool a = (i / 30 + i % 30) % 3 == 0;
    const cv::Vec3b base = a ? cv::Vec3b(200, 60, 120) : cv::Vec3b(40, 120, 90);  // lumas 86 and 86
    cv::Vec3b v;
    for (int ch = 0; ch < 3; ++ch) v[ch] = cv::saturate_cast<u8>(base[ch] + rng.uniform(-3, 4));
    same.at<cv::Vec3b>(i / 30, i % 30) = v;
  }
  Bmp S(same), sl(30, 30);
  ASSERT_EQ(FmCluster_KMeans(0, S.b, 2, sl.b), FM_OK);
  const cv::Mat sm = sl.Mat();
  const u8 la = sm.at<u8>(0, 0), lb = sm.at<u8>(0, 1);
  EXPECT_NE(la, lb);
  bad = 0;
  for (int i = 0; i < 900; ++i) bad += sm.at<u8>(i / 30, i % 30) != ((i / 30 + i % 30) % 3 == 0 ? la : lb);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(FmCluster_KMeans(0, I.b, 1, labels.b), FM_ERR_ARG);
  EXPECT_EQ(FmCluster_KMeansMasked(0, I.b, nullptr, 2, labels.b), FM_ERR_ARG);
  EXPECT_EQ(FmCluster_QuantileMeans(0, nullptr, 2, centres), FM_ERR_ARG);
}

long Dist2(const cv::Vec3b& p, const long c[3]) {
  long s = 0;
  for (int k = 0; k < 3; ++k) s += (p[k] - c[k]) * (p[k] - c[k]);
  return s;
}

// K-means from its rule, started at the given centres: nearest centre (the
// lower index on a tie), centres moved to their class means, and a stop once
// the total squared distance changes by `limit` or less from the pass
// before (0 before the first pass).
cv::Mat KMeansReference(const cv::Mat& img, int k, const i32* start, long limit) {
  std::vector<long> c(start, start + 3 * k);
  cv::Mat lab(img.size(), CV_8UC1);
  long prevE = 0;
  for (int round = 0; round < 1000; ++round) {
    std::vector<long> acc(4 * k, 0);
    long E = 0;
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; ++x) {
        const cv::Vec3b p = img.at<cv::Vec3b>(y, x);
        long best = 10000000;
        int l = 0;
        for (int i = 0; i < k; ++i) {
          const long d = Dist2(p, &c[3 * i]);
          if (d < best) {
            best = d;
            l = i;
          }
        }
        lab.at<u8>(y, x) = static_cast<u8>(l);
        ++acc[4 * l];
        for (int ch = 0; ch < 3; ++ch) acc[4 * l + 1 + ch] += p[ch];
        E += best;
      }
    for (int i = 0; i < k; ++i)
      if (acc[4 * i])
        for (int ch = 0; ch < 3; ++ch) c[3 * i + ch] = acc[4 * i + 1 + ch] / acc[4 * i];
    const long d = std::abs(E - prevE);
    prevE = E;
    if (d <= limit) break;
  }
  return lab;
}

// Three classes from their rule: start at 255 (central block), 128 (top
// third), 0; each pass takes the class means and moves a pixel to a class
// only when its (floored) distance is strictly the smallest; a stop after a
// pass with fewer than `limit` changes.
cv::Mat ThreeMeansReference(const cv::Mat& img, long limit) {
  const int W = img.cols, H = img.rows;
  cv::Mat L(img.size(), CV_8UC1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool centre = y >= H / 3 && y < 2 * H / 3 && x >= W / 3 && x < 2 * W / 3;
      L.at<u8>(y, x) = centre ? 255 : (y < H / 3 ? 128 : 0);
    }
  const u8 value[3] = {255, 128, 0};
  for (int round = 0; round < 1000; ++round) {
    long mean[3][3] = {}, cnt[3] = {};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const u8 v = L.at<u8>(y, x);
        const int c = v == 255 ? 0 : v == 128 ? 1 : 2;
        ++cnt[c];
        for (int k = 0; k < 3; ++k) mean[c][k] += img.at<cv::Vec3b>(y, x)[k];
      }
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) mean[c][k] = cnt[c] ? mean[c][k] / cnt[c] : 0;
    long changes = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        long d[3];
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<long>(std::floor(std::sqrt(static_cast<double>(Dist2(img.at<cv::Vec3b>(y, x), mean[c])))));
        for (int c = 0; c < 3; ++c)
          if (d[c] < d[(c + 1) % 3] && d[c] < d[(c + 2) % 3]) {
            changes += L.at<u8>(y, x) != value[c];
            L.at<u8>(y, x) = value[c];
          }
      }
    if (changes < limit) break;
  }
  return L;
}

// Three noisy colours picked at random per pixel.
cv::Mat NoisyPicture(int seed, int w, int h, int spread) {
  cv::RNG rng(static_cast<uint64_t>(seed));
  cv::Mat m(h, w, CV_8UC3);
  cv::Vec3b base[3];
  for (auto& b : base)
    for (int c = 0; c < 3; ++c) b[c] = static_cast<u8>(rng.uniform(60, 200));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b& b = base[rng.uniform(0, 3)];
      for (int c = 0; c < 3; ++c) m.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<u8>(b[c] + rng.uniform(-spread, spread + 1));
    }
  return m;
}

// The stop rules of the iterations on each side of their limits: pictures
// (found by search) where some pass changes the total squared distance by
// exactly 99 (k-means stops) or 100 (it goes on), and where a pass makes
// exactly 4 changes (three classes stop) or 5 (they go on). Each picture's
// labels differ between the rule and the rule with the limit moved by one,
// so both sides are observable; the engine follows the rule.
TEST(FmCluster, IterationsStopOnEachSideOfTheirLimits) {
  struct Case {
    int seed, spread, w, h;
    long shifted;  // the limit moved by one where this picture's labels differ
  };
  const Case kmeans[] = {{13146, 4, 7, 10, 98}, {97795, 1, 6, 10, 98}, {162458, 4, 9, 7, 100}, {268776, 2, 7, 6, 100}};
  for (const Case& c : kmeans) {
    const cv::Mat img = NoisyPicture(c.seed, c.w, c.h, c.spread);
    Bmp I(img), labels(c.w, c.h);
    i32 centres[9] = {};
    ASSERT_EQ(FmCluster_QuantileMeans(0, I.b, 3, centres), FM_OK);
    const cv::Mat want = KMeansReference(img, 3, centres, 99);
    ASSERT_FALSE(Same(want, KMeansReference(img, 3, centres, c.shifted))) << c.seed;
    ASSERT_EQ(FmCluster_KMeans(0, I.b, 3, labels.b), FM_OK);
    EXPECT_TRUE(Same(labels.Mat(), want)) << c.seed;
  }
  const Case three[] = {{156, 4, 7, 7, 4}, {378, 2, 9, 6, 4}, {39, 4, 10, 8, 6}, {69, 4, 10, 9, 6}};
  for (const Case& c : three) {
    const cv::Mat img = NoisyPicture(c.seed, c.w, c.h, c.spread);
    Bmp I(img), labels(c.w, c.h);
    const cv::Mat want = ThreeMeansReference(img, 5);
    ASSERT_FALSE(Same(want, ThreeMeansReference(img, c.shifted))) << c.seed;
    FmCluster_ThreeMeans(I.b, labels.b);
    EXPECT_TRUE(Same(labels.Mat(), want)) << c.seed;
  }
}

}  // namespace
