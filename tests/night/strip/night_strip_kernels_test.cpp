// Kernels of the strip fusion against independent references: warps
// against cv::warpPerspective and exact shifts, the four-tap reduction
// against a brute-force loop and its expansion as the reduction's adjoint,
// the chroma medians and box mean against brute force, the resamplers'
// worked values, the weight tables' exponent lists and the tile geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <set>
#include <vector>

#include "night/align/night_align.h"
#include "night/night_image.h"
#include "night/registration/night_global.h"
#include "night/strip/night_resample.h"
#include "night/strip/night_strip.h"
#include "night/strip/night_strip_pyramid.h"
#include "night/strip/night_warp.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

ImageFrame Grey(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<i32>(m.step[0]);
  return f;
}

ImageFrame Nv21(cv::Mat& m, int w, int h) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_NV21;
  f.iWidth = w;
  f.iHeight = h;
  f.pu8Plane[0] = m.data;
  f.pu8Plane[1] = m.data + static_cast<size_t>(h) * m.step[0];
  f.iPitch[0] = f.iPitch[1] = static_cast<i32>(m.step[0]);
  return f;
}

cv::Mat Smooth(int w, int h, uint32_t seed) {
  cv::Mat m = vltest::RandomPlane(w, h, seed);
  cv::GaussianBlur(m, m, cv::Size(7, 7), 2.0);
  return m;
}

}  // namespace

// Whole-pixel shifts are exact in the interior, through the copy kernel and
// the constant-offset kernel alike; partial blocks at the right and bottom
// (a 40 x 24 destination) come from the row sampler with the same values.
TEST(NightWarp, IntegerShiftsAreExact) {
  cv::Mat src = vltest::RandomPlane(96, 80, 3);
  for (i64 copy : {0, 1}) {
    cv::Mat dst(24, 40, CV_8U, cv::Scalar(0));
    ImageFrame s = Grey(src), d = Grey(dst);
    const f32 T[9] = {1, 0, 7, 0, 1, 5, 0, 0, 1};
    ASSERT_EQ(NightWarp_Transform(&s, &d, T, 2, copy), VL_OK);
    EXPECT_EQ(cv::norm(dst, src(cv::Rect(7, 5, 40, 24)), cv::NORM_INF), 0.0) << copy;
  }
}

// Scale and shift against cv::warpPerspective (bilinear, inverse map):
// within one level inside the image, for affine and projective kinds, on
// luma and on the interleaved chroma of NV21.
TEST(NightWarp, ScaleAndShiftFollowWarpPerspective) {
  const struct {
    f32 a, e, c, f;
  } cases[] = {{1.004f, 0.997f, 3.3f, 2.7f}, {0.5f, 0.5f, 10.25f, 8.5f}, {1.8f, 1.6f, 1.5f, 2.5f}, {1.0f, 1.0f, 4.6f, 3.2f}};
  for (const auto& c : cases)
    for (i32 kind : {1, 2}) {
      SCOPED_TRACE(c.a);
      cv::Mat src = Smooth(256, 192, 9);
      cv::GaussianBlur(src, src, cv::Size(9, 9), 3.0);
      cv::Mat dst(112, 128, CV_8U, cv::Scalar(0));
      ImageFrame s = Grey(src), d = Grey(dst);
      const f32 T[9] = {c.a, 0, c.c, 0, c.e, c.f, 0, 0, 1};
      NightWarp_Transform(&s, &d, T, kind, 0);
      cv::Mat M = (cv::Mat_<double>(3, 3) << c.a, 0, c.c, 0, c.e, c.f, 0, 0, 1), ref;
      cv::warpPerspective(src, ref, M, dst.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
      EXPECT_LE(cv::norm(dst, ref, cv::NORM_INF), 1.0);
    }
  // NV21: the chroma pairs follow the half-size transform.
  cv::Mat y = Smooth(128, 96, 4), uv = Smooth(128, 48, 5);
  cv::Mat nv, out(72, 64, CV_8U, cv::Scalar(0));
  cv::vconcat(y, uv, nv);
  ImageFrame s = Nv21(nv, 128, 96), d = Nv21(out, 64, 48);
  const f32 T[9] = {1.0f, 0, 6.5f, 0, 1.0f, 4.25f, 0, 0, 1};
  NightWarp_Transform(&s, &d, T, 2, 0);
  cv::Mat uvPairs = uv.reshape(2), refPairs;
  const cv::Mat Mc = (cv::Mat_<double>(2, 3) << 1, 0, 3.25, 0, 1, 2.125);
  cv::warpAffine(uvPairs, refPairs, Mc, cv::Size(32, 24), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  EXPECT_LE(cv::norm(out.rowRange(48, 72), refPairs.reshape(1), cv::NORM_INF), 1.0);
}

// A projective map is applied with each 16 x 16 block's own divisor: every
// pixel stays within the per-block bound of the exact map.
TEST(NightWarp, ProjectiveBlocksStayWithinTheBlockBound) {
  cv::Mat src = Smooth(320, 240, 12);
  cv::Mat dst(160, 192, CV_8U, cv::Scalar(0));
  ImageFrame s = Grey(src), d = Grey(dst);
  const f32 T[9] = {1.01f, 0.01f, 20.0f, -0.008f, 0.99f, 15.0f, 2e-5f, -1e-5f, 1.0f};
  NightWarp_Transform(&s, &d, T, 2, 0);
  cv::Mat M(3, 3, CV_64F), ref;
  for (int i = 0; i < 9; ++i) M.at<double>(i / 3, i % 3) = T[i];
  cv::warpPerspective(src, ref, M, dst.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  // Shear and perspective change across a block: under 0.3 px here, times
  // the plane's largest gradient.
  cv::Mat gx, gy, g;
  cv::Sobel(src, gx, CV_32F, 1, 0, 1);
  cv::Sobel(src, gy, CV_32F, 0, 1, 1);
  cv::magnitude(gx, gy, g);
  double gmax;
  cv::minMaxLoc(g, nullptr, &gmax);
  EXPECT_LE(cv::norm(dst, ref, cv::NORM_INF), 0.3 * gmax / 2 + 1.0);
}

// Source positions outside the plane: the nearest pixel, or (a unit scale)
// untouched; the last column itself counts as outside for the sampler.
TEST(NightWarp, OutsideKeepsOrClamps) {
  cv::Mat src = vltest::RandomPlane(64, 48, 21);
  for (f32 a : {1.0f, 1.01f}) {
    cv::Mat dst(48, 64, CV_8U, cv::Scalar(77));
    ImageFrame s = Grey(src), d = Grey(dst);
    const f32 T[9] = {a, 0, -10.0f, 0, 1, 0, 0, 0, 1};
    NightWarp_Transform(&s, &d, T, 2, 1);
    for (int y = 0; y < 47; ++y) {
      if (a == 1.0f) {
        EXPECT_EQ(dst.at<u8>(y, 3), 77);
        EXPECT_EQ(dst.at<u8>(y, 10), src.at<u8>(y, 0)) << y;
      } else {
        EXPECT_EQ(dst.at<u8>(y, 3), src.at<u8>(y, 0));
      }
    }
  }
}

// Each destination block takes the grid cell under its top-left corner; the
// grid leaves in its chroma form (c and f halved).
TEST(NightWarp, GridBlocksTakeTheirCells) {
  cv::Mat src = vltest::RandomPlane(128, 128, 5);
  cv::Mat dst(64, 64, CV_8U, cv::Scalar(0));
  ImageFrame s = Grey(src), d = Grey(dst);
  std::vector<f32> grid(4 * 9, 0.0f);
  for (int c = 0; c < 4; ++c) {
    f32* m = &grid[9 * c];
    m[0] = m[4] = m[8] = 1;
    m[2] = static_cast<f32>(10 + c);  // cell c shifts by 10 + c
    m[5] = 20;
  }
  // A 2 x 2 grid over a 64 x 64 area, destination origin at (16, 16): the
  // block at (16, 16) lies in cell 3, (0, 0) in cell 0.
  NightWarp_Grid(&s, &d, 2, grid.data(), 16, 16, 64, 64, 2, 1, 1.0f);
  EXPECT_EQ(cv::norm(dst(cv::Rect(0, 0, 16, 16)), src(cv::Rect(10, 20, 16, 16)), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(dst(cv::Rect(16, 0, 16, 16)), src(cv::Rect(16 + 11, 20, 16, 16)), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(dst(cv::Rect(16, 16, 16, 16)), src(cv::Rect(16 + 13, 16 + 20, 16, 16)), cv::NORM_INF), 0.0);
  EXPECT_EQ(grid[2], 5.0f);
  EXPECT_EQ(grid[5], 10.0f);
}

// Scale and shift by a half doubles the image; columns and rows at or
// beyond the last source sample repeat it.
TEST(NightWarp, ScaleShiftDoubles) {
  cv::Mat src = vltest::RandomPlane(16, 12, 8);
  cv::Mat dst(24, 32, CV_8U, cv::Scalar(0));
  ImageFrame s = Grey(src), d = Grey(dst);
  const f32 T[9] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1};
  ASSERT_EQ(NightWarp_ScaleShift(&s, &d, T), VL_OK);
  for (int y = 0; y < 22; y += 2)
    for (int x = 0; x < 30; x += 2) ASSERT_EQ(dst.at<u8>(y, x), src.at<u8>(y / 2, x / 2));
  for (int y = 0; y < 22; y += 2) {
    EXPECT_EQ(dst.at<u8>(y, 30), src.at<u8>(y / 2, 15));
    EXPECT_EQ(dst.at<u8>(y, 31), src.at<u8>(y / 2, 15));
  }
  EXPECT_NEAR(dst.at<u8>(0, 1), (src.at<u8>(0, 0) + src.at<u8>(0, 1)) / 2.0, 1.0);
}

// The four-tap reduction against the rule written as a loop over circular
// indices (rows first, both shifts truncating); a constant stays constant;
// the scratch limit of 4 W + 16 bytes.
TEST(NightStripPyramid, ReduceFollowsTheCircularKernel) {
  const int W = 40, H = 24;
  cv::Mat src = vltest::RandomPlane(W, H, 31);
  cv::Mat dst(H / 2, W / 2, CV_8U, cv::Scalar(0));
  std::vector<u8> scratch(4 * W + 16);
  ASSERT_EQ(NightStrip_Reduce4TapU8(src.data, dst.data, W, H, W, W / 2, H / 2, W / 2, scratch.data(), 4 * W + 15),
            VL_NO_MEMORY);
  ASSERT_EQ(NightStrip_Reduce4TapU8(src.data, dst.data, W, H, W, W / 2, H / 2, W / 2, scratch.data(), 4 * W + 16),
            VL_OK);
  const int w[4] = {350, 605, 162, -93};
  auto at = [](int i, int n) { return ((i % n) + n) % n; };
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      long s = 0;
      for (int j = 0; j < 4; ++j) {
        long t = 0;
        for (int i = 0; i < 4; ++i) t += w[i] * src.at<u8>(at(2 * y - 1 + i, H), at(2 * x - 1 + j, W));
        s += w[j] * (t >> 5);
      }
      const long v = std::min(255L, std::max(0L, s >> 15));
      ASSERT_EQ(dst.at<u8>(y, x), v) << x << "," << y;
    }
  cv::Mat flat(H, W, CV_8U, cv::Scalar(173));
  NightStrip_Reduce4TapU8(flat.data, dst.data, W, H, W, W / 2, H / 2, W / 2, scratch.data(), 4 * W + 16);
  EXPECT_EQ(cv::norm(dst, cv::Mat(dst.size(), CV_8U, cv::Scalar(173)), cv::NORM_INF), 0.0);
}

// The vertical expansion (one channel) is the reduction's adjoint: for rows
// u and coarse changes d, <reduce u, d> = <u, expand d> / 2 up to rounding,
// and an unchanged coarse level leaves the fine level as it is.
TEST(NightStripPyramid, ExpandIsTheReduceAdjoint) {
  const int W = 16, H = 32, cw = 8, ch = 16;
  cv::RNG rng(4);
  std::vector<int> u(H), d(ch);
  for (int& v : u) v = rng.uniform(0, 256);
  cv::Mat fine(H, W, CV_8U), coarse(ch, cw, CV_8U), fused(ch, cw, CV_8U), out(H, W, CV_8U);
  for (int y = 0; y < H; ++y) fine.row(y).setTo(u[y]);
  std::vector<u8> scratch(4096);
  cv::Mat red(ch, cw, CV_8U);
  NightStrip_Reduce4TapU8(fine.data, red.data, W, H, W, cw, ch, cw, scratch.data(), 4096);
  // Coarse changes that follow the reduced rows, so the products add up.
  for (int m = 0; m < ch; ++m) d[m] = std::min(100, std::max(-100, (red.at<u8>(m, 3) - 128) / 2));
  for (int y = 0; y < ch; ++y) coarse.row(y).setTo(100), fused.row(y).setTo(100 + d[y]);
  cv::Mat mid(H, W, CV_8U, cv::Scalar(128));
  const i32 margins[4] = {0, 0, 0, 0};
  ASSERT_EQ(NightStrip_ExpandAddLevel(mid.data, out.data, W, H, W, coarse.data, cw, ch, cw, fused.data, cw, margins, 128,
                                      1, scratch.data(), 4096),
            VL_OK);
  double lhs = 0, rhs = 0;
  for (int m = 0; m < ch; ++m) lhs += (red.at<u8>(m, 3) - 128) * double(d[m]);
  for (int y = 0; y < H; ++y) rhs += (u[y] - 128) * double(out.at<u8>(y, 3) - 128) / 2.0;
  // Both sides truncate: the reduction by less than a level per coarse
  // sample, the expansion by less than a level per fine sample.
  double bound = 0;
  for (int m = 0; m < ch; ++m) bound += std::abs(d[m]);
  for (int y = 0; y < H; ++y) bound += std::abs(u[y] - 128) / 2.0;
  EXPECT_NEAR(lhs, rhs, bound);
  EXPECT_GT(std::abs(lhs), 10 * bound);
  // No change: O equals F.
  cv::Mat f = vltest::RandomPlane(W, H, 9), o(H, W, CV_8U);
  ASSERT_EQ(NightStrip_ExpandAddLevel(f.data, o.data, W, H, W, coarse.data, cw, ch, cw, coarse.data, cw, margins, 128,
                                      1, scratch.data(), 4096),
            VL_OK);
  EXPECT_EQ(cv::norm(o, f, cv::NORM_INF), 0.0);
  EXPECT_EQ(NightStrip_ExpandAddLevel(f.data, o.data, W, H, W, coarse.data, cw, ch, cw, coarse.data, cw, margins, 128,
                                      3, scratch.data(), 4096),
            VL_UNSUPPORTED);
}

// A fine plane wider than twice the coarse one: the extra columns repeat
// the last coarse column's correction instead of reading past the row.
TEST(NightStripPyramid, WideFineRowsRepeatTheLastCoarseColumn) {
  const int cw = 8, ch = 8, W = 20, H = 16;
  cv::Mat coarse(ch, cw, CV_8U, cv::Scalar(100)), fused(ch, cw, CV_8U, cv::Scalar(110));
  cv::Mat f(H, W, CV_8U, cv::Scalar(50)), o(H, W, CV_8U, cv::Scalar(0));
  const i32 margins[4] = {0, 0, 0, 0};
  std::vector<u8> scratch(static_cast<size_t>(NightStrip_ExpandScratchBytes(W, cw, 1)));
  ASSERT_EQ(NightStrip_ExpandAddLevel(f.data, o.data, W, H, W, coarse.data, cw, ch, cw, fused.data, cw, margins, 128, 1,
                                      scratch.data(), static_cast<i32>(scratch.size())),
            VL_OK);
  for (int y = 0; y < H; ++y)
    for (int x = 16; x < W; ++x) EXPECT_EQ(o.at<u8>(y, x), o.at<u8>(y, 15)) << x;
  EXPECT_EQ(o.at<u8>(4, 5), 60);
  // Differences rising by 2 a column: the repeated column is the last one's, 14.
  for (int x = 0; x < cw; ++x) fused.col(x).setTo(100 + 2 * x);
  ASSERT_EQ(NightStrip_ExpandAddLevel(f.data, o.data, W, H, W, coarse.data, cw, ch, cw, fused.data, cw, margins, 128, 1,
                                      scratch.data(), static_cast<i32>(scratch.size())),
            VL_OK);
  for (int y = 0; y < H; ++y)
    for (int x = 16; x < W; ++x) EXPECT_EQ(o.at<u8>(y, x), 50 + 2 * (cw - 1)) << x;
}

// Chroma filters of the first reduction against brute force: the 3 x 3
// mean, the five- and nine-point cross medians, each channel on its own.
TEST(NightStripPyramid, ChromaFiltersMatchBruteForce) {
  const int pairs = 13, rows = 9;
  cv::Mat src = vltest::RandomPlane(2 * pairs, rows, 17);
  auto mirror = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); };
  // Five-point cross.
  cv::Mat out(rows, 2 * pairs, CV_8U);
  NightStrip_CrossMedianUV(src.data, 2 * pairs, out.data, 2 * pairs, rows, 2 * pairs, 0, rows);
  std::vector<u8> buf(2 * pairs + 8);
  cv::Mat out9(rows, 2 * pairs, CV_8U);
  NightStrip_CrossMedian9UV(src.data, out9.data, buf.data(), rows, 2 * pairs, 2 * pairs, 0, rows);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < pairs; ++x)
      for (int c = 0; c < 2; ++c) {
        auto s = [&](int yy, int xx) { return src.at<u8>(yy, 2 * xx + c); };
        std::vector<u8> v5 = {s(y, x), s(y, mirror(x - 1, pairs)), s(y, mirror(x + 1, pairs)), s(mirror(y - 1, rows), x),
                              s(mirror(y + 1, rows), x)};
        std::nth_element(v5.begin(), v5.begin() + 2, v5.end());
        ASSERT_EQ(out.at<u8>(y, 2 * x + c), v5[2]);
        std::vector<u8> v9;
        for (int k = -2; k <= 2; ++k) v9.push_back(s(y, mirror(x + k, pairs)));
        for (int k : {-2, -1, 1, 2}) v9.push_back(s(std::min(std::max(y + k, 0), rows - 1), x));
        std::nth_element(v9.begin(), v9.begin() + 4, v9.end());
        ASSERT_EQ(out9.at<u8>(y, 2 * x + c), v9[4]);
      }
  // 3 x 3 mean of pairs around (2x, 2y): start mirrored, end repeated.
  cv::Mat box(rows / 2, 2 * (pairs / 2), CV_8U);
  NightStrip_ReduceBox3UV(src.data, rows, 2 * pairs, 2 * pairs, box.data, rows / 2, 2 * (pairs / 2), box.cols);
  auto edge = [](int i, int n) { return i < 0 ? -i : std::min(i, n - 1); };
  for (int y = 0; y < rows / 2; ++y)
    for (int x = 0; x < pairs / 2; ++x)
      for (int c = 0; c < 2; ++c) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += src.at<u8>(edge(2 * y + dy, rows), 2 * edge(2 * x + dx, pairs) + c);
        ASSERT_EQ(box.at<u8>(y, 2 * x + c), (sum * 3640 + 16384) >> 15);
      }
}

// The worked values of the power-of-two resampler and the chroma doubling.
TEST(NightResample, WorkedValues) {
  std::vector<i32> src = {10, 20, 30}, dst(2 * 6);
  // One row enlarged by 2: the last value mirrors toward the one before it.
  ASSERT_EQ(NightImg_ResamplePow2(nullptr, src.data(), dst.data(), 2, 6, 1, 0), VL_OK);
  EXPECT_EQ(std::vector<i32>(dst.begin(), dst.begin() + 6), (std::vector<i32>{10, 15, 20, 25, 30, 25}));
  std::vector<i32> two = {0, 8}, eight(8 * 4);
  ASSERT_EQ(NightImg_ResamplePow2(nullptr, two.data(), eight.data(), 4, 8, 2, 0), VL_OK);
  EXPECT_EQ(std::vector<i32>(eight.begin(), eight.begin() + 8), (std::vector<i32>{0, 2, 4, 6, 8, 6, 4, 2}));
  std::vector<i32> sq(16), half(4);
  for (int i = 0; i < 16; ++i) sq[i] = i;
  ASSERT_EQ(NightImg_ResamplePow2(nullptr, sq.data(), half.data(), 4, 4, 0, 1), VL_OK);
  EXPECT_EQ(half, (std::vector<i32>{0, 2, 8, 10}));
  for (auto s : {std::pair<int, int>{0, 0}, {1, 1}, {3, 0}, {0, 3}})
    EXPECT_EQ(NightImg_ResamplePow2(nullptr, sq.data(), half.data(), 4, 4, s.first, s.second), VL_UNSUPPORTED);
  // Chroma doubling of 270 rows into 540 on the pool: even rows copy their
  // source row, the last pair repeats the last source pair.
  vltest::ScopedPool pool(4);
  cv::Mat c = vltest::RandomPlane(20, 270, 6), d(540, 40, CV_8U, cv::Scalar(0));
  ASSERT_EQ(NightImg_ChromaUp2x(pool, c.data, 270, 20, 20, d.data, 540, 40, 40), VL_OK);
  for (int k = 0; k < 270; ++k)
    for (int x = 0; x < 10; ++x) {
      ASSERT_EQ(d.at<u8>(2 * k, 4 * x), c.at<u8>(k, 2 * x));
      ASSERT_EQ(d.at<u8>(2 * k, 4 * x + 1), c.at<u8>(k, 2 * x + 1));
    }
  EXPECT_EQ(d.at<u8>(10, 38), c.at<u8>(5, 18));
  EXPECT_EQ(d.at<u8>(10, 36), c.at<u8>(5, 18));
}

// Exponent tables: the worked lists for strengths 5 and 50 (window 5),
// the single-pixel window's stride, the reciprocals' bound.
TEST(NightStripTables, ExponentListsAndReciprocals) {
  const struct {
    i32 strength;
    std::vector<std::pair<int, int>> runs;  // (last entry, exponent)
  } cases[] = {{5, {{24, 8}, {49, 7}, {70, 6}, {86, 5}, {96, 4}, {108, 3}, {117, 2}, {127, 1}, {6399, 0}}},
               {50, {{49, 8}, {154, 7}, {215, 6}, {269, 5}, {304, 4}, {339, 3}, {366, 2}, {400, 1}, {6399, 0}}}};
  for (const auto& c : cases) {
    NightWeightTables t{};
    t.window = 5;
    i32 s[8];
    for (i32& v : s) v = c.strength;
    ASSERT_EQ(NightStrip_WeightTablesBuild(0, &t, s, 8), VL_OK);
    EXPECT_EQ(t.countLog2, 3);
    int e = 0;
    for (const auto& run : c.runs) {
      for (; e <= run.first; ++e) ASSERT_EQ(t.luma[0][e], static_cast<u32>(run.second)) << c.strength << " @" << e;
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.chroma[i][60], t.luma[0][60]);
    EXPECT_EQ(t.recip[3083], 1360u);
    EXPECT_EQ(t.recip[0], 4194304u);
    for (u32 i = 1; i < NIGHT_RECIP_ENTRIES; ++i) {
      const u64 p = static_cast<u64>(t.recip[i]) * i;
      ASSERT_TRUE(p <= 4194304 && p + i > 4194304) << i;
    }
    NightWeightTables w1{};
    w1.window = 1;
    ASSERT_EQ(NightStrip_WeightTablesBuild(0, &w1, s, 8), VL_OK);
    for (int j = 0; j < 256; ++j) ASSERT_EQ(w1.luma[0][j], t.luma[0][25 * j]);
    NightStrip_WeightTablesFree(0, &t);
    NightStrip_WeightTablesFree(0, &w1);
    EXPECT_EQ(t.luma, nullptr);
  }
  EXPECT_EQ(NightStrip_FuseBlocks(256), 69);
  ImageFrame lv[4];
  ASSERT_EQ(NightImg_AllocPyramid(0, 96, 64, PIXFMT_NV21, lv, 3, 0), VL_OK);
  EXPECT_EQ(lv[1].iWidth, 48);
  EXPECT_EQ(lv[2].iHeight, 16);
  EXPECT_EQ(lv[3].iWidth, 12);
  EXPECT_EQ(lv[3].iHeight, 8);
  EXPECT_EQ(lv[0].pu8Plane[0], nullptr);
  for (int l = 1; l <= 3; ++l) NightImg_Free(0, &lv[l]);
}

// Tile geometry of a 4000 x 3000 output and the task schedule: every tile
// once, and tiles that overlap (the moved last row and column and their
// neighbours) in one task.
TEST(NightStripTiles, GeometryAndSchedule) {
  const NightTileAxis cx = NightStrip_TileAxis(4000, 6), cy = NightStrip_TileAxis(3000, 6);
  EXPECT_EQ(cx.t, 640);
  EXPECT_EQ(cx.k, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(NightStrip_TileSize(cx, 4000, 6, i), 672);
  EXPECT_EQ(NightStrip_TileSize(cx, 4000, 6, 5), 640);
  EXPECT_EQ(NightStrip_TileOrigin(cx, 5), 3360);
  EXPECT_EQ(cy.t, 480);
  EXPECT_EQ(cy.k, 3);
  EXPECT_EQ(NightStrip_TileSize(cy, 3000, 6, 2), 512);
  EXPECT_EQ(NightStrip_TileSize(cy, 3000, 6, 3), 480);
  EXPECT_EQ(NightStrip_TileSize(cy, 3000, 6, 5), 504);
  EXPECT_EQ(NightStrip_TileOrigin(cy, 5), 2496);
  EXPECT_EQ(NightStrip_Margin(0), 16);
  EXPECT_EQ(NightStrip_Margin(2), 32);
  EXPECT_EQ(NightStrip_Margin(3), 64);
  EXPECT_EQ(NightStrip_BufLength(4000, 6, 64), 800);
  for (int n : {2, 6}) {
    i32 order[36], first[NIGHT_STRIP_TASKS + 1];
    NightStrip_TileSchedule(n, order, first);
    std::vector<int> taskOf(n * n, -1);
    for (int k = 0; k < NIGHT_STRIP_TASKS; ++k)
      for (int p = first[k]; p < first[k + 1]; ++p) {
        ASSERT_EQ(taskOf[order[p]], -1);
        taskOf[order[p]] = k;
      }
    for (int t : taskOf) ASSERT_GE(t, 0);
    for (int r = 0; r < n; ++r) EXPECT_EQ(taskOf[r * n + n - 1], taskOf[r * n + n - 2]);
    for (int c = 0; c < n; ++c) EXPECT_EQ(taskOf[(n - 1) * n + c], taskOf[(n - 2) * n + c]);
    if (n == 2) {
      for (int t : taskOf) EXPECT_EQ(t, 7);
    }
  }
}

// How far a frame's strip reaches beyond the frame: 70 px becomes 74, and
// any reach at least 64; cells outside the grid are skipped.
TEST(NightStripExtract, OutsideReachRounding) {
  std::vector<f32> t0(9, 0), t1(9, 0);
  t0[0] = t0[4] = t0[8] = t1[0] = t1[4] = t1[8] = 1;
  t1[2] = -70;
  f32* T[2] = {t0.data(), t1.data()};
  i32 ext[4] = {0, 0, 0, 0}, flags[4];
  NightStrip_OutsideReach(640, 480, 200, 200, 0, 0, ext, flags, 1, T, 2, 0);
  EXPECT_EQ(ext[0], 74);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(ext[1], 0);
  EXPECT_EQ(flags[1], 0);
  t1[2] = 10;
  i32 ext2[4] = {0, 0, 0, 0};
  NightStrip_OutsideReach(205, 480, 200, 200, 0, 0, ext2, flags, 1, T, 2, 0);
  EXPECT_EQ(ext2[1], 64);
  // A 4 x 4 grid at origin cell (3, 3): only that cell is read.
  std::vector<f32> g(16 * 9, 0);
  for (int c = 0; c < 16; ++c) g[9 * c] = g[9 * c + 4] = g[9 * c + 8] = 1;
  g[9 * 15 + 2] = -100;
  g[9 * 14 + 2] = -300;
  f32* G[2] = {g.data(), g.data()};
  i32 ext3[4] = {0, 0, 0, 0};
  NightStrip_OutsideReach(640, 480, 200, 200, 3, 3, ext3, flags, 4, G, 2, 0);
  EXPECT_EQ(ext3[0], 104);
}

// Margins of a strip beyond the frame repeat its edge pixel (and chroma
// pair); inner pixels stay.
TEST(NightStripExtract, ReplicatedMargins) {
  const int W = 96, H = 64, m = 16;
  cv::Mat s = vltest::RandomPlane(W, H * 3 / 2, 2);
  cv::Mat keep = s.clone();
  ImageFrame f = Nv21(s, W, H);
  NightStrip_ReplicateMargins(&f, -m, -m, 1000, 1000, m);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < m; ++x) ASSERT_EQ(s.at<u8>(y, x), s.at<u8>(y < m ? m : y, m));
  for (int y = 0; y < m / 2; ++y) {
    EXPECT_EQ(s.at<u8>(H + y, 40), s.at<u8>(H + m / 2, 40));
    EXPECT_EQ(s.at<u8>(H + 20, 2), s.at<u8>(H + 20, m));
    EXPECT_EQ(s.at<u8>(H + 20, 3), s.at<u8>(H + 20, m + 1));
  }
  EXPECT_EQ(cv::norm(s(cv::Rect(m, m, W - m, H - m)), keep(cv::Rect(m, m, W - m, H - m)), cv::NORM_INF), 0.0);
}

// The driver takes outputs of 64 px a side or more (tiles of at least 32 px,
// the moved last tile inside); 62 is refused in either direction.
TEST(NightStripRun, SmallestOutput) {
  const struct {
    int w, h;
    i32 status;
  } cases[] = {{64, 64, VL_OK}, {62, 64, VL_UNSUPPORTED}, {64, 62, VL_UNSUPPORTED}};
  for (const auto& c : cases) {
    ImageFrame f[2]{}, out{};
    for (ImageFrame& i : f) {
      ASSERT_EQ(NightImg_Alloc(0, c.w, c.h, PIXFMT_NV21, &i, 0, 0), VL_OK);
      for (int y = 0; y < c.h * 3 / 2; ++y) std::memset(i.pu8Plane[0] + y * i.iPitch[0], 90, c.w);
      for (int y = 0; y < c.h / 2; ++y) std::memset(i.pu8Plane[1] + y * i.iPitch[1], 128, c.w);
    }
    ASSERT_EQ(NightImg_Alloc(0, c.w, c.h, PIXFMT_NV21, &out, 0, 0), VL_OK);
    const ImageFrame* fr[2] = {&f[0], &f[1]};
    std::vector<f32> t0(9), t1(9);
    NightReg_SetIdentity(t0.data(), 1);
    NightReg_SetIdentity(t1.data(), 1);
    f32* T[2] = {t0.data(), t1.data()};
    NightAlignParams p;
    NightAlign_InitParams(&p);
    p.rcValid = IntRect{0, 0, c.w, c.h};
    EXPECT_EQ(NightStrip_Run(0, nullptr, fr, &out, nullptr, nullptr, &p, T, 1, T, 0, 2, 0, 1, 4, 45.0f), c.status)
        << c.w << "x" << c.h;
    if (c.status == VL_OK) {
      EXPECT_EQ(out.pu8Plane[0][30 * out.iPitch[0] + 30], 90);
    }
    for (ImageFrame& i : f) NightImg_Free(0, &i);
    NightImg_Free(0, &out);
  }
}
