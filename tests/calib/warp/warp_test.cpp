#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "calib/eprt_warp.h"
#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "support/paths.h"
#include "support/pooled.h"
#include "support/fixtures.h"

namespace {

ImageFrame Gray(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = 0x701;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<i32>(m.step[0]);
  return f;
}

// The shared random plane, smoothed where the test needs a band-limited image.
cv::Mat RandomPlane(int w, int h, unsigned seed, bool smooth) {
  cv::Mat m = vltest::RandomPlane(w, h, seed);
  if (smooth) cv::GaussianBlur(m, m, cv::Size(0, 0), 3.0);
  return m;
}

// Forward homography whose inverse is G.
cv::Mat Forward(const cv::Matx33d& G) { return cv::Mat(G.inv()); }

// A rectification-like homography: small rotation, scale and perspective.
cv::Matx33d Perspective(int w, int h) {
  const double a = 0.02;
  cv::Matx33d R(std::cos(a), -std::sin(a), 6.5, std::sin(a), std::cos(a), -4.25, 1.5e-5, -2.0e-5, 1.0);
  cv::Matx33d C(1, 0, -w / 2.0, 0, 1, -h / 2.0, 0, 0, 1), Ci(1, 0, w / 2.0, 0, 1, h / 2.0, 0, 0, 1);
  return Ci * R * C;
}

// Pixels whose source position (G p) lies at least `border` pixels inside the
// source (tiles whose edges leave the source are cut back to whole rows and
// columns, so pixels close to the edge of the sampled area may stay unwritten).
cv::Mat InteriorMask(const cv::Matx33d& G, int w, int h, double border) {
  cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      cv::Vec3d p = G * cv::Vec3d(x, y, 1);
      const double X = p[0] / p[2], Y = p[1] / p[2];
      if (X >= border && X <= w - 1 - border && Y >= border && Y <= h - 1 - border) mask.at<u8>(y, x) = 255;
    }
  return mask;
}

i32 Warp(WorkerPool* pool, cv::Mat& src, cv::Mat& dst, const cv::Mat& H, i32 mode, i32 tasks = 4) {
  ImageFrame s = Gray(src), d = Gray(dst);
  return Eprt_WarpImage(0, pool, tasks, &s, &d, &H, mode, nullptr, nullptr);
}

// The tile rule written out pixel by pixel: tile corners in 1/16 pixel,
// written rectangle from the four tile edges, the bilinear displacement of
// each pixel (the second pixel of a pair taking the first one's), nearest or
// 4-bit bilinear sampling. Pixels whose reads leave `plane` are not compared
// (-1).
// With a chroma plane (two channels, padded by half the luma padding), the
// chroma pairs of odd destination rows go to chromaOut: copied from the pair
// of the first pixel of a pair in the groups, of the last written pixel in
// the single columns.
cv::Mat TileRuleReference(const cv::Mat& plane, const cv::Rect& inner, const cv::Mat& H, i32 mode,
                          const i32 mg[4], const cv::Mat& fill, const cv::Mat* chroma = nullptr,
                          cv::Mat* chromaOut = nullptr) {
  const int W = inner.width, Hh = inner.height;
  const cv::Mat G = H.inv(cv::DECOMP_LU);
  const double* g = G.ptr<double>();
  const int s = Eprt_WarpTileShift(std::max(W, Hh)), T = 1 << s, k = 2 * s + 4;
  cv::Mat out(Hh, W, CV_16SC1);
  for (int y = 0; y < Hh; ++y)
    for (int x = 0; x < W; ++x) out.at<i16>(y, x) = fill.at<u8>(y, x);
  auto corner = [&](int x, int y, i64* px, i64* py) {
    const double d = g[6] * x + g[7] * y + g[8];
    if (!(d > 0)) {
      *px = 16 * x;
      *py = 16 * y;
      return;
    }
    *px = static_cast<i64>((g[0] * x + g[1] * y + g[2]) / d * 16.0);
    *py = static_cast<i64>((g[3] * x + g[4] * y + g[5]) / d * 16.0);
  };
  const i64 xmin = -16 * mg[0], xmax = 16 * (W - 1) + 16 * mg[2];
  const i64 ymin = -16 * mg[1], ymax = 16 * (Hh - 1) + 16 * mg[3];
  auto src = [&](i64 r, i64 c, bool* ok) -> int {
    const i64 pr = inner.y + r, pc = inner.x + c;
    if (pr < 0 || pc < 0 || pr >= plane.rows || pc >= plane.cols) {
      *ok = false;
      return 0;
    }
    return plane.at<u8>(static_cast<int>(pr), static_cast<int>(pc));
  };
  for (int y0 = 0; y0 < Hh; y0 += T)
    for (int x0 = 0; x0 < W; x0 += T) {
      const int tw = std::min(T, W - x0), th = std::min(T, Hh - y0);
      i64 p00x, p00y, p10x, p10y, p01x, p01y, p11x, p11y;
      corner(x0, y0, &p00x, &p00y);
      corner(x0 + T, y0, &p10x, &p10y);
      corner(x0, y0 + T, &p01x, &p01y);
      corner(x0 + T, y0 + T, &p11x, &p11y);
      if (!(p10x > p00x && p11x > p01x && p01y > p00y && p11y > p10y)) continue;
      std::vector<int> rows, cols;
      for (int v = 0; v < th; ++v) {
        const i64 l = T * p00y + v * (p01y - p00y), r = T * p10y + v * (p11y - p10y);
        if (l >= T * ymin && l <= T * ymax && r >= T * ymin && r <= T * ymax) rows.push_back(v);
      }
      for (int u = 0; u < tw; ++u) {
        const i64 t = T * p00x + u * (p10x - p00x), b = T * p01x + u * (p11x - p01x);
        if (t >= T * xmin && t <= T * xmax && b >= T * xmin && b <= T * xmax) cols.push_back(u);
      }
      if ((p10x >= 16 * (W - 1) || p11x >= 16 * (W - 1)) && !cols.empty() && cols.size() % 4 == 0) cols.pop_back();
      if (rows.empty() || cols.empty()) continue;
      const int cx0 = x0 + cols.front(), cx1 = x0 + cols.back() + 1;
      const int head = std::min((cx0 + 3) & ~3, cx1);
      const int groupEnd = head + (cx1 - head) / 4 * 4;
      const i64 d00x = p00x - 16 * x0, d00y = p00y - 16 * y0, d10x = p10x - 16 * (x0 + T), d10y = p10y - 16 * y0;
      const i64 d01x = p01x - 16 * x0, d01y = p01y - 16 * (y0 + T);
      const i64 d11x = p11x - 16 * (x0 + T), d11y = p11y - 16 * (y0 + T);
      for (int v : rows) {
        const i64 lx = T * d00x + v * (d01x - d00x), rx = T * d10x + v * (d11x - d10x);
        const i64 ly = T * d00y + v * (d01y - d00y), ry = T * d10y + v * (d11y - d10y);
        const int yy = y0 + v;
        for (int x = cx0; x < cx1; ++x) {
          const int xe = (x >= head && x < groupEnd && (x & 1)) ? x - 1 : x;
          const i64 u = xe - x0;
          const i64 dx = T * lx + u * (rx - lx), dy = T * ly + u * (ry - ly);
          const i64 r = yy + (dy >> k), c = x + (dx >> k);
          bool ok = true;
          int val;
          if (mode == 1) {
            val = src(r, c, &ok);
          } else {
            const int fx = static_cast<int>((dx & ((i64(1) << k) - 1)) >> (2 * s));
            const int fy = static_cast<int>((dy & ((i64(1) << k) - 1)) >> (2 * s));
            const int q00 = src(r, c, &ok), q01 = src(r, c + 1, &ok), q10 = src(r + 1, c, &ok),
                      q11 = src(r + 1, c + 1, &ok);
            const int a = 16 * q00 + fy * (q10 - q00), b = 16 * q01 + fy * (q11 - q01);
            val = (16 * a + fx * (b - a) + 128) >> 8;
          }
          out.at<i16>(yy, x) = ok ? static_cast<i16>(val) : static_cast<i16>(-1);
          if (chroma && (yy & 1) && (x >> 1) < chromaOut->cols) {
            const int cpad = (chroma->rows - Hh / 2) / 2;
            const i64 cr = cpad + ((yy + (dy >> k)) >> 1), cc = cpad + (((xe + (dx >> k) + 1) & ~i64(1)) >> 1);
            cv::Vec2s& o = chromaOut->at<cv::Vec2s>(yy >> 1, x >> 1);
            if (cr < 0 || cc < 0 || cr >= chroma->rows || cc >= chroma->cols) {
              o = cv::Vec2s(-1, -1);
            } else {
              const cv::Vec2b v = chroma->at<cv::Vec2b>(static_cast<int>(cr), static_cast<int>(cc));
              o = cv::Vec2s(v[0], v[1]);
            }
          }
        }
      }
    }
  return out;
}

}  // namespace

TEST(EprtWarpSizes, TileShiftWorkSizeAndMarginValues) {
  const int sides[] = {19, 20, 43, 44, 1407, 1408, 11263, 11264};
  const int shifts[] = {10, 1, 1, 2, 6, 7, 9, 10};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Eprt_WarpTileShift(sides[i]), shifts[i]) << sides[i];
  EXPECT_EQ(Eprt_WarpWorkSize(640, 480), 3960);
  const i32 box[4] = {0, 0, 640, 480};
  EXPECT_EQ(Eprt_WarpMargin(640, 480, box), 2);
  const i32 inside[4] = {50, 50, 100, 100};
  EXPECT_EQ(Eprt_WarpMargin(640, 480, inside), 0);
  // A box reaching 7 pixels left of the frame.
  cv::Mat H = Forward(cv::Matx33d(1, 0, -7, 0, 1, 0, 0, 0, 1));
  i32 b[4];
  Eprt_WarpSourceBox(&H, 640, 480, b);
  EXPECT_EQ(b[0], -7);
  EXPECT_EQ(b[2], 633);
  EXPECT_EQ(Eprt_WarpMargin(640, 480, b), 9);
}

TEST(EprtWarpSizes, DetectorWorkSizeFormula) {
  EprtFeatureParams p{250, 0.004, 15.0, 3, 1, 0.04};
  const i32 w = 500, h = 375;
  const i32 g = ((w + 14) / 15) * ((h + 14) / 15);
  const i32 b = 4 * w * h + 4 * w + 8 * (w - 2) * (h - 2) + 41 * g;
  EXPECT_EQ(Eprt_DetectorWorkSize(h, w, &p), 4 * w * h + std::max(24 * w * h, b) + 1048576);
  p.blockSize = 5;
  EXPECT_EQ(Eprt_DetectorWorkSize(h, w, &p), 4 * w * h + 24 * w * h + 12 * (5 + w) + 1048576);
}

// Identity copies the frame (luma and chroma) in both modes; an integer
// translation copies the overlap and leaves the rest alone.
TEST(EprtWarpImage, IdentityAndTranslationAreCopies) {
  for (i32 mode : {1, 2}) {
    vltest::OwnedFrame src = vltest::MakeFrame(0x802, 97, 64, 3);
    vltest::OwnedFrame dst = vltest::MakeFrame(0x802, 97, 64, 4);
    cv::Mat I = cv::Mat::eye(3, 3, CV_64F);
    ASSERT_EQ(Eprt_WarpImage(0, nullptr, 2, &src.frame, &dst.frame, &I, mode, nullptr, nullptr), 0);
    for (int y = 0; y < 64; ++y) {
      ASSERT_EQ(0, std::memcmp(dst.frame.pu8Plane[0] + y * dst.frame.iPitch[0],
                               src.frame.pu8Plane[0] + y * src.frame.iPitch[0], 97));
      if (y < 32) {
        ASSERT_EQ(0, std::memcmp(dst.frame.pu8Plane[1] + y * dst.frame.iPitch[1],
                                 src.frame.pu8Plane[1] + y * src.frame.iPitch[1], 96));
      }
    }
  }
  cv::Mat src = RandomPlane(80, 60, 1, false), dst(60, 80, CV_8UC1, cv::Scalar(7));
  ASSERT_EQ(Warp(nullptr, src, dst, Forward(cv::Matx33d(1, 0, 3, 0, 1, -2, 0, 0, 1)), 2), 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const int sx = x + 3, sy = y - 2;
      const int want = (sx < 80 && sy >= 0) ? src.at<u8>(sy, sx) : 7;
      ASSERT_EQ(dst.at<u8>(y, x), want) << x << "," << y;
    }
}

// Where the tile interpolation is exact (an affine map whose x step is one
// source column per destination column, inverted twice without rounding) and
// positions are multiples of 1/16 (bilinear) or whole pixels (nearest), the
// warp equals cv::warpPerspective with the inverse map.
TEST(EprtWarpImage, MatchesWarpPerspectiveWhereSamplingCoincides) {
  struct Case {
    int w, h;
    cv::Matx33d G;
    i32 mode;
  };
  const Case cases[] = {
      {640, 480, cv::Matx33d(1, 0.125, -20.5, 0, 0.5, 17.0625, 0, 0, 1), 2},
      {333, 251, cv::Matx33d(1, -0.0625, 9.25, 0, 2, -11.5, 0, 0, 1), 2},
      {1000, 750, cv::Matx33d(1, 0.25, -3.4375, 0, 1, 21.75, 0, 0, 1), 2},
      {640, 480, cv::Matx33d(1, 0, 5, 0, 2, -3, 0, 0, 1), 1},
      {301, 203, cv::Matx33d(1, 1, -60, 0, 1, 4, 0, 0, 1), 1},
  };
  for (const Case& c : cases) {
    cv::Mat src = RandomPlane(c.w, c.h, 11, false), ours(c.h, c.w, CV_8UC1, cv::Scalar(0)), ref;
    const cv::Mat H = Forward(c.G);
    ASSERT_EQ(cv::countNonZero(H.inv(cv::DECOMP_LU) != cv::Mat(c.G)), 0);
    vltest::ScopedPool pg(4);
    ASSERT_EQ(Warp(pg.get(), src, ours, H, c.mode), 0);
    cv::warpPerspective(src, ref, cv::Mat(c.G), src.size(),
                        (c.mode == 1 ? cv::INTER_NEAREST : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP);
    cv::Mat mask = InteriorMask(c.G, c.w, c.h, 20);
    ASSERT_GT(cv::countNonZero(mask), c.w * c.h / 3);
    cv::Mat diff;
    cv::absdiff(ours, ref, diff);
    diff.setTo(0, ~mask);
    EXPECT_EQ(cv::countNonZero(diff), 0) << c.w << "x" << c.h << " mode " << c.mode;
  }
}

// A true perspective map: the tile interpolation stays within a fraction of a
// pixel of the exact homography (the larger tiles of large frames drift more).
TEST(EprtWarpImage, PerspectiveCloseToWarpPerspective) {
  struct Case {
    cv::Size sz;
    double border, maxDiff, meanDiff;
  };
  const Case cases[] = {{{1000, 750}, 8, 3, 0.6}, {{641, 479}, 8, 3, 0.6}, {{4032, 3024}, 32, 12, 1.0}};
  for (const Case& c : cases) {
    const cv::Size sz = c.sz;
    cv::Mat src = RandomPlane(sz.width, sz.height, 5, true), ours(sz, CV_8UC1, cv::Scalar(0)), ref;
    const cv::Matx33d G = Perspective(sz.width, sz.height);
    vltest::ScopedPool pg(4);
    ASSERT_EQ(Warp(pg.get(), src, ours, Forward(G), 2), 0);
    cv::warpPerspective(src, ref, cv::Mat(G), sz, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    cv::Mat mask = InteriorMask(G, sz.width, sz.height, c.border);
    mask.col(sz.width - 1) = 0;  // see MarginsDecideWhatCountsAsInside
    cv::Mat diff;
    cv::absdiff(ours, ref, diff);
    diff.setTo(0, ~mask);
    double maxv;
    cv::minMaxLoc(diff, nullptr, &maxv);
    EXPECT_LE(maxv, c.maxDiff) << sz;
    EXPECT_LT(cv::sum(diff)[0] / cv::countNonZero(mask), c.meanDiff) << sz;
  }
}

// The bilinear row rule pixel by pixel: columns before the first multiple
// of 4 and after the last group of four sample at their own displacement,
// the pixels of each pair inside the groups at the displacement of the
// pair's first column, one column apart.
std::vector<u8> BilinearRowReference(const u8* src, i32 pitch, i32 y, i32 x0, i32 x1, i64 dx, i64 dy, i64 sx,
                                     i64 sy, i32 s) {
  std::vector<u8> out;
  const i32 head = std::min((x0 + 3) & ~3, x1), tail = head + ((x1 - head) & ~3);
  for (i32 x = x0; x < x1; ++x) {
    const i32 own = x < head || x >= tail ? x : (x & ~1);
    const i64 ddx = dx + (own - x0) * sx, ddy = dy + (own - x0) * sy;
    const i32 vx = static_cast<i32>(ddx >> (2 * s)), vy = static_cast<i32>(ddy >> (2 * s));
    const i32 fx = vx & 15, fy = vy & 15;
    const u8* p = src + static_cast<ptrdiff_t>(y + (vy >> 4)) * pitch + x + (vx >> 4);
    const int top = (16 - fy) * p[0] + fy * p[pitch], bottom = (16 - fy) * p[1] + fy * p[pitch + 1];
    out.push_back(static_cast<u8>(((16 - fx) * top + fx * bottom + 128) >> 8));
  }
  return out;
}

// Both twins of the bilinear row on random rows of a small plane held in an
// exact-size buffer (AddressSanitizer sees a read past its last byte): random
// tile shifts, starts and lengths, displacements that shrink, stretch, shear
// and reach the last readable column and row. Only rows whose reads stay in
// the plane are taken (the reach rule of the warp: the end columns' samples,
// plus the two neighbours to the right and one below).
TEST(EprtWarpImage, BilinearRowTwinsEqualTheRowRule) {
  const i32 W = 71, H = 9;
  std::vector<u8> plane(static_cast<size_t>(W) * H);
  std::mt19937 rng(41);
  for (u8& v : plane) v = static_cast<u8>(rng());
  int taken = 0, tight = 0;
  for (int trial = 0; taken < 4000 && trial < 400000; ++trial) {
    const i32 s = static_cast<i32>(rng() % 7) + 1, k = 2 * s + 4;
    const i32 x0 = static_cast<i32>(rng() % 40), x1 = x0 + 1 + static_cast<i32>(rng() % 30);
    const i32 y = static_cast<i32>(rng() % H);
    const i64 one = static_cast<i64>(1) << k;
    std::uniform_int_distribution<i64> d(-12 * one, 40 * one), st(-one / 4, one / 4), dyd(-10 * one, 10 * one);
    const i64 dx = d(rng), sx = st(rng), dy = dyd(rng), sy = st(rng) / 8;
    const i64 n = x1 - 1 - x0;
    const i64 c0 = x0 + (dx >> k), c1 = (x1 - 1) + ((dx + n * sx) >> k);
    const i64 r0 = y + (dy >> k), r1 = y + ((dy + n * sy) >> k);
    if (std::min(c0, c1) < 0 || std::max(c0, c1) + 2 > W - 1 || std::min(r0, r1) < 0 || std::max(r0, r1) + 1 > H - 1)
      continue;
    ++taken;
    if (std::max(c0, c1) + 2 == W - 1 && std::max(r0, r1) + 1 == H - 1) ++tight;
    const std::vector<u8> ref = BilinearRowReference(plane.data(), W, y, x0, x1, dx, dy, sx, sy, s);
    std::vector<u8> c(static_cast<size_t>(x1), 7), v(static_cast<size_t>(x1), 7);
    Eprt_WarpRowBilinear_C(plane.data(), c.data(), W, y, x0, x1, dx, dy, sx, sy, s);
    Eprt_WarpRowBilinear_NEON(plane.data(), v.data(), W, y, x0, x1, dx, dy, sx, sy, s);
    for (i32 x = 0; x < x0; ++x) ASSERT_TRUE(c[x] == 7 && v[x] == 7) << "column " << x << " before the row start";
    ASSERT_TRUE(std::equal(ref.begin(), ref.end(), c.begin() + x0)) << "C: s " << s << " x " << x0 << ".." << x1;
    ASSERT_TRUE(std::equal(ref.begin(), ref.end(), v.begin() + x0)) << "NEON: s " << s << " x " << x0 << ".." << x1;
  }
  EXPECT_EQ(taken, 4000);
  EXPECT_GE(tight, 10);  // rows that read the plane's last byte
}

// The NEON twin of the bilinear row gives the plain row's bytes; the pool,
// the task count and a null pool do not change the result.
TEST(EprtWarpImage, VectorScalarAndPoolsAgree) {
  const cv::Size sizes[] = {{1000, 750}, {333, 257}, {64, 31}, {23, 40}, {18, 12}};
  for (cv::Size sz : sizes) {
    cv::Mat src = RandomPlane(sz.width, sz.height, 9, false);
    const cv::Mat H = Forward(Perspective(sz.width, sz.height));
    cv::Mat ref(sz, CV_8UC1, cv::Scalar(3));
    {
      vltest::PathGuard path(VL_PATH_C);
      ASSERT_EQ(Warp(nullptr, src, ref, H, 2, 1), 0);
    }
    cv::Mat vec(sz, CV_8UC1, cv::Scalar(3));
    vltest::ScopedPool pg(4);
    {
      vltest::PathGuard path(VL_PATH_NEON);
      ASSERT_EQ(Warp(pg.get(), src, vec, H, 2, 4), 0);
    }
    EXPECT_EQ(cv::countNonZero(ref != vec), 0) << sz;
    for (i32 tasks : {1, 2, 3, 8}) {
      cv::Mat other(sz, CV_8UC1, cv::Scalar(3));
      ASSERT_EQ(Warp(tasks == 3 ? nullptr : pg.get(), src, other, H, 2, tasks), 0);
      EXPECT_EQ(cv::countNonZero(ref != other), 0) << sz << " tasks " << tasks;
    }
  }
}

// A homography that looks outside the source: with no margins the uncovered
// pixels keep the caller's fill; with margins the warp samples the pixels that
// lie beyond the nominal edges of the plane (here a padded copy).
TEST(EprtWarpImage, MarginsDecideWhatCountsAsInside) {
  const int w = 200, h = 150, p = 12;
  cv::Mat big = RandomPlane(w + 2 * p, h + 2 * p, 21, true);
  cv::Mat inner = big(cv::Rect(p, p, w, h));
  const cv::Matx33d G(1.05, 0.01, -8, -0.02, 1.04, -6, 0, 0, 1);
  ImageFrame s = Gray(inner);
  cv::Mat d0(h, w, CV_8UC1, cv::Scalar(0)), d1(h, w, CV_8UC1, cv::Scalar(0));
  ImageFrame f0 = Gray(d0), f1 = Gray(d1);
  const cv::Mat H = Forward(G);
  const i32 margins[4] = {p, p, p, p};
  ASSERT_EQ(Eprt_WarpImage(0, nullptr, 2, &s, &f0, &H, 2, nullptr, nullptr), 0);
  ASSERT_EQ(Eprt_WarpImage(0, nullptr, 2, &s, &f1, &H, 2, nullptr, margins), 0);
  EXPECT_EQ(d0.at<u8>(0, 0), 0);  // source (-8, -6) is outside
  int outside = 0, covered = 0;
  cv::Mat ref;
  cv::warpPerspective(big, ref, cv::Mat(cv::Matx33d(1, 0, p, 0, 1, p, 0, 0, 1) * G), d1.size(),
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      cv::Vec3d q = G * cv::Vec3d(x, y, 1);
      const bool in = q[0] >= 0 && q[0] <= w - 1 && q[1] >= 0 && q[1] <= h - 1;
      // (The last destination column of a tile that reaches the source's last
      // column is not written when the tile's written width is a multiple of 4.)
      if (!in && x < w - 1 && q[0] > -p + 8 && q[1] > -p + 8 && q[0] < w + p - 8 && q[1] < h + p - 8) {
        ++outside;
        if (std::abs(d1.at<u8>(y, x) - ref.at<u8>(y, x)) <= 3) ++covered;
      }
    }
  ASSERT_GT(outside, 500);
  EXPECT_EQ(covered, outside);
}

// Frames in exactly sized buffers (no row padding, nothing after the last
// row) and maps that sample up to the last row and column: every read stays
// inside the plane (checked under AddressSanitizer), and pixels next to the
// bottom-right corner are still written.
TEST(EprtWarpImage, EdgeSamplingStaysInsideThePlane) {
  const int w = 96, h = 64;
  const cv::Matx33d maps[] = {cv::Matx33d(1.01, 0, 0, 0, 1.02, 0, 0, 0, 1),
                              cv::Matx33d(0.995, 0.002, 0.45, 0.001, 0.99, 0.6, 0, 0, 1),
                              cv::Matx33d(1.0, 0.001, 0.9, 0.0, 1.001, 0.7, 0, 0, 1)};
  for (i32 mode : {1, 2}) {
    for (const cv::Matx33d& G : maps) {
      std::vector<u8> sbuf = vltest::RandomBytes(w * h, 5), dbuf(w * h, 0);
      for (u8& v : sbuf) v |= 1;
      ImageFrame s{0x701, w, h, {sbuf.data()}, {w}}, d{0x701, w, h, {dbuf.data()}, {w}};
      const cv::Mat H = Forward(G);
      ASSERT_EQ(Eprt_WarpImage(0, nullptr, 2, &s, &d, &H, mode, nullptr, nullptr), 0);
      int written = 0;
      for (int y = h - 8; y < h; ++y)
        for (int x = w - 8; x < w; ++x) written += dbuf[y * w + x] != 0;
      EXPECT_GT(written, 0);
    }
    // 4-byte elements and a two-plane frame at the plane ends as well.
    std::vector<u8> s4 = vltest::RandomBytes(4 * w * h, 6), d4(4 * w * h, 0);
    ImageFrame e{0x710, w, h, {s4.data()}, {4 * w}}, f{0x710, w, h, {d4.data()}, {4 * w}};
    const cv::Mat H = Forward(maps[2]);
    EXPECT_EQ(Eprt_WarpImage(0, nullptr, 2, &e, &f, &H, 1, nullptr, nullptr), 0);
    std::vector<u8> yl = vltest::RandomBytes(w * h, 7), yc = vltest::RandomBytes(w * h / 2, 8);
    std::vector<u8> dl(w * h), dc(w * h / 2);
    ImageFrame n1{0x802, w, h, {yl.data(), yc.data()}, {w, w}}, n2{0x802, w, h, {dl.data(), dc.data()}, {w, w}};
    EXPECT_EQ(Eprt_WarpImage(0, nullptr, 2, &n1, &n2, &H, mode, nullptr, nullptr), 0);
    // An odd width: chroma rows of (w - 1) / 2 pairs, nothing written past them.
    const int wo = w + 1, cb = wo / 2 * 2;
    std::vector<u8> ol = vltest::RandomBytes(wo * h, 9), oc = vltest::RandomBytes(cb * h / 2, 10);
    std::vector<u8> pl(wo * h), pc(cb * h / 2, 0);
    ImageFrame m1{0x802, wo, h, {ol.data(), oc.data()}, {wo, cb}}, m2{0x802, wo, h, {pl.data(), pc.data()}, {wo, cb}};
    EXPECT_EQ(Eprt_WarpImage(0, nullptr, 2, &m1, &m2, &H, mode, nullptr, nullptr), 0);
    // Destination row 3, column 0 samples near (0.9, 3.7): chroma row 1, pair 0.
    EXPECT_EQ(0, std::memcmp(pc.data() + cb, oc.data() + cb, 2));
  }
}

// 4-byte elements are copied whole from the nearest-neighbour position; the
// chroma pairs of a two-plane frame come from the even-aligned source pair of
// the sampled position.
TEST(EprtWarpImage, ElementsAndChromaFollowTheSampledPosition) {
  const int w = 120, h = 80;
  const cv::Matx33d G(1, 0, 6, 0, 1.5, -4, 0, 0, 1);  // whole-pixel positions on even rows
  const cv::Mat H = Forward(G);
  // MakeFrame does not size 4-byte elements: planes of our own.
  std::vector<u8> sb = vltest::RandomBytes(static_cast<size_t>(4 * w + 8) * h, 1);
  std::vector<u8> db(static_cast<size_t>(4 * w + 8) * h, 0);
  struct {
    ImageFrame frame;
  } s4{{0x710, w, h, {sb.data()}, {4 * w + 8}}}, d4{{0x710, w, h, {db.data()}, {4 * w + 8}}};
  ASSERT_EQ(Eprt_WarpImage(0, nullptr, 2, &s4.frame, &d4.frame, &H, 1, nullptr, nullptr), 0);
  vltest::OwnedFrame sn = vltest::MakeFrame(0x801, w, h, 3), dn = vltest::MakeFrame(0x801, w, h, 4);
  ASSERT_EQ(Eprt_WarpImage(0, nullptr, 2, &sn.frame, &dn.frame, &H, 1, nullptr, nullptr), 0);
  int checked = 0;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; ++x) {
      const int X = x + 6, Y = (3 * y) / 2 - 4;
      if (X < 1 || X > w - 3 || Y < 1 || Y > h - 3) continue;
      ASSERT_EQ(0, std::memcmp(d4.frame.pu8Plane[0] + y * d4.frame.iPitch[0] + 4 * x,
                               s4.frame.pu8Plane[0] + Y * s4.frame.iPitch[0] + 4 * X, 4));
      ++checked;
    }
  for (int y = 1; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      cv::Vec3d q = G * cv::Vec3d(x, y, 1);
      const int X = static_cast<int>(std::floor(q[0])), Y = static_cast<int>(std::floor(q[1]));
      if (X < 1 || X > w - 4 || Y < 1 || Y > h - 3) continue;
      const u8* got = dn.frame.pu8Plane[1] + (y / 2) * dn.frame.iPitch[1] + x;
      const u8* want = sn.frame.pu8Plane[1] + (Y / 2) * sn.frame.iPitch[1] + ((X + 1) & ~1);
      ASSERT_EQ(got[0], want[0]) << x << "," << y;
      ASSERT_EQ(got[1], want[1]);
      ++checked;
    }
  EXPECT_GT(checked, 3000);
}

TEST(EprtWarpImage, FailureStatuses) {
  vltest::OwnedFrame a = vltest::MakeFrame(0x701, 40, 30, 1), b = vltest::MakeFrame(0x701, 40, 30, 2);
  vltest::OwnedFrame c = vltest::MakeFrame(0x802, 40, 30, 3), i1 = vltest::MakeFrame(0x601, 40, 30, 6);
  std::vector<u8> eb = vltest::RandomBytes(4 * 40 * 30, 4), eb2(4 * 40 * 30);
  struct {
    ImageFrame frame;
  } e{{0x710, 40, 30, {eb.data()}, {160}}}, e2{{0x710, 40, 30, {eb2.data()}, {160}}};
  vltest::OwnedFrame i2 = vltest::MakeFrame(0x601, 40, 30, 7), small = vltest::MakeFrame(0x701, 39, 30, 8);
  ImageFrame samePlane = b.frame;
  samePlane.pu8Plane[0] = a.frame.pu8Plane[0];
  const cv::Mat H = Forward(cv::Matx33d(1.1, 0, 0, 0, 1, 0, 0, 0, 1));
  struct Case {
    const ImageFrame* s;
    const ImageFrame* d;
    i32 mode;
    i32 want;
  };
  const Case cases[] = {
      {nullptr, &b.frame, 1, 2},   {&a.frame, nullptr, 1, 2},    {&a.frame, &a.frame, 1, 2},
      {&a.frame, &samePlane, 1, 2}, {&a.frame, &c.frame, 1, 2},  {&e.frame, &e2.frame, 2, 2},
      {&i1.frame, &i2.frame, 1, 2}, {&a.frame, &small.frame, 1, 2}, {&e.frame, &e2.frame, 1, 0},
      {&a.frame, &b.frame, 2, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(Eprt_WarpImage(0, nullptr, 2, k.s, k.d, &H, k.mode, nullptr, nullptr), k.want);
  // Out of memory: the pool (no pool given), then the scratch.
  {
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(Eprt_WarpImage(0, nullptr, 2, &a.frame, &b.frame, &H, 2, nullptr, nullptr), 4);
  }
  vltest::ScopedPool pg(2);
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(Eprt_WarpImage(0, pg.get(), 2, &a.frame, &b.frame, &H, 2, nullptr, nullptr), 4);
  }
  // A lent scratch of the working size needs no allocation at all.
  std::vector<u64> lend(Eprt_WarpWorkSize(40, 30) / 8 + 1);
  EprtWarpScratch sc{lend.data(), Eprt_WarpWorkSize(40, 30)};
  {
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(Eprt_WarpImage(0, pg.get(), 2, &a.frame, &b.frame, &H, 2, &sc, nullptr), 0);
  }
  EXPECT_EQ(sc.pvBuf, lend.data());
}

// Perspective maps of several sizes, with and without margins (a padded
// source plane), in both modes: every pixel equals the tile rule computed
// pixel by pixel, and pixels the rule leaves alone keep the fill.
TEST(EprtWarpImage, EqualsTheTileRulePixelByPixel) {
  const cv::Size sizes[] = {{1000, 750}, {641, 479}, {333, 257}, {97, 61}, {40, 23}};
  for (cv::Size sz : sizes)
    for (int pad : {0, 12})
      for (i32 mode : {1, 2}) {
        const cv::Matx33d maps[] = {Perspective(sz.width, sz.height),
                                    cv::Matx33d(1.04, -0.03, -5.5, 0.02, 0.97, 3.25, 2e-5, -3e-5, 1.0),
                                    cv::Matx33d(0.9, 0.05, 7.0, -0.04, 1.1, -9.0, -4e-5, 1e-5, 1.0)};
        for (const cv::Matx33d& Gm : maps) {
          cv::Mat plane = RandomPlane(sz.width + 2 * pad, sz.height + 2 * pad, 31, false);
          const cv::Rect inner(pad, pad, sz.width, sz.height);
          cv::Mat in = plane(inner);
          cv::Mat fill = RandomPlane(sz.width, sz.height, 32, false), dst = fill.clone();
          const i32 mg[4] = {pad, pad, pad, pad};
          const cv::Mat H = Forward(Gm);
          ImageFrame s = Gray(in), d = Gray(dst);
          vltest::ScopedPool pg(4);
          ASSERT_EQ(Eprt_WarpImage(0, pg.get(), 4, &s, &d, &H, mode, nullptr, mg), 0);
          const cv::Mat ref = TileRuleReference(plane, inner, H, mode, mg, fill);
          int compared = 0, differ = 0;
          for (int y = 0; y < sz.height; ++y)
            for (int x = 0; x < sz.width; ++x) {
              const int r = ref.at<i16>(y, x);
              if (r < 0) continue;
              ++compared;
              if (dst.at<u8>(y, x) != r) {
                if (differ < 5)
                  ADD_FAILURE() << sz << " pad " << pad << " mode " << mode << " at " << x << "," << y << ": "
                                << int(dst.at<u8>(y, x)) << " != " << r;
                ++differ;
              }
            }
          EXPECT_EQ(differ, 0);
          EXPECT_GT(compared, sz.area() / 2);
        }
      }
}

// The chroma of a two-plane frame under the same maps: each pair of an odd
// destination row comes from the source pair the tile rule names.
TEST(EprtWarpImage, ChromaEqualsTheTileRule) {
  const cv::Size sizes[] = {{641, 479}, {333, 258}, {96, 62}};
  for (cv::Size sz : sizes)
    for (int pad : {0, 12})
      for (i32 mode : {1, 2}) {
        const cv::Matx33d Gm = Perspective(sz.width, sz.height);
        const int cw = sz.width / 2, ch = sz.height / 2, cp = pad / 2;
        cv::Mat plane = RandomPlane(sz.width + 2 * pad, sz.height + 2 * pad, 41, false);
        cv::Mat cplane(ch + 2 * cp, cw + 2 * cp, CV_8UC2);
        cv::randu(cplane, 0, 256);
        cv::Mat in = plane(cv::Rect(pad, pad, sz.width, sz.height)), cin = cplane(cv::Rect(cp, cp, cw, ch));
        cv::Mat fill = RandomPlane(sz.width, sz.height, 42, false), dst = fill.clone();
        cv::Mat cfill(ch, cw, CV_8UC2);
        cv::randu(cfill, 0, 256);
        cv::Mat cdst = cfill.clone();
        ImageFrame s{0x802, sz.width, sz.height, {in.data, cin.data}, {static_cast<i32>(in.step[0]),
                                                                         static_cast<i32>(cin.step[0])}};
        ImageFrame d{0x802, sz.width, sz.height, {dst.data, cdst.data}, {static_cast<i32>(dst.step[0]),
                                                                           static_cast<i32>(cdst.step[0])}};
        const i32 mg[4] = {pad, pad, pad, pad};
        const cv::Mat H = Forward(Gm);
        ASSERT_EQ(Eprt_WarpImage(0, nullptr, 2, &s, &d, &H, mode, nullptr, mg), 0);
        cv::Mat cref(ch, cw, CV_16SC2);
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) {
            const cv::Vec2b f = cfill.at<cv::Vec2b>(y, x);
            cref.at<cv::Vec2s>(y, x) = cv::Vec2s(f[0], f[1]);
          }
        const cv::Mat ref = TileRuleReference(plane, cv::Rect(pad, pad, sz.width, sz.height), H, mode, mg, fill,
                                              &cplane, &cref);
        int compared = 0, differ = 0;
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) {
            const cv::Vec2s r = cref.at<cv::Vec2s>(y, x);
            if (r[0] < 0) continue;
            ++compared;
            const cv::Vec2b g = cdst.at<cv::Vec2b>(y, x);
            if (g[0] != r[0] || g[1] != r[1]) {
              if (differ < 5) ADD_FAILURE() << sz << " pad " << pad << " mode " << mode << " pair " << x << "," << y;
              ++differ;
            }
          }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(compared, cw * ch / 2);
        // The luma of the same call follows the rule too.
        for (int y = 0; y < sz.height; ++y)
          for (int x = 0; x < sz.width; ++x) {
            if (ref.at<i16>(y, x) < 0) continue;
            ASSERT_EQ(dst.at<u8>(y, x), ref.at<i16>(y, x)) << x << "," << y;
          }
      }
}
