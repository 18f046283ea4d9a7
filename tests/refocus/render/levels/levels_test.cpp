/*
 * Checks how blur levels, focus weights and masks are derived from level and disparity planes, by
 * rebuilding the expected result with plain integer rules and comparing pixels. Separate inputs
 * exercise flat-group flags, edge masks, focus ramps, the three planes made from disparity, and
 * the smoothing of strongly defocused zones against a box mean. The rules copy the fixed-point
 * rounding, so a changed constant or shift has to change here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/render/level_map.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

class Levels : public vltest::PooledTest {};

TEST_F(Levels, BlockFlagsMarkGroupsWithinOneOfTheirMean) {
  cv::Mat l = vltest::RandomMat(19, 38, CV_8UC1, 1, 100, 104);
  // Both groups have a rounded mean of 11, from 46 >> 2 and 45 >> 2. In flat the values lie within
  // 1 of it and the flag is 0; in step the 13 is 2 away and the flag is 255.
  const u8 flat[4] = {10, 11, 11, 12}, step[4] = {10, 10, 10, 13};
  std::copy(flat, flat + 4, l.ptr<u8>(0));
  std::copy(step, step + 4, l.ptr<u8>(0) + 4);
  for (WorkerPool* p : {pool_, static_cast<WorkerPool*>(nullptr)}) {
    cv::Mat f(19, 9, CV_8UC1, cv::Scalar(77));
    ASSERT_EQ(LevelMap_BlockFlags(p, 8, &l, &f), 0);
    EXPECT_EQ(f.at<u8>(0, 0), 0);
    EXPECT_EQ(f.at<u8>(0, 1), 255);
    // Nine groups of four cover columns 0 to 35; the last two of the 38 columns belong to no
    // group.
    for (int y = 0; y < 19; ++y)
      for (int j = 0; j < 9; ++j) {
        const u8* g = l.ptr<u8>(y) + 4 * j;
        const int m = (g[0] + g[1] + g[2] + g[3] + 2) >> 2;
        const int mx = *std::max_element(g, g + 4), mn = *std::min_element(g, g + 4);
        ASSERT_EQ(f.at<u8>(y, j), (mx - m < 2 && m - mn < 2) ? 0 : 255);
      }
  }
  cv::Mat f(19, 9, CV_8UC1, cv::Scalar(77));
  LevelMap_BlockFlags(pool_, 0, &l, &f);  // no tasks: nothing written
  EXPECT_EQ(cv::countNonZero(f != 77), 0);
}

TEST_F(Levels, EdgeMaskMarksTheFarSideOfEdgesNextToFocus) {
  const cv::Mat B = vltest::RandomMat(33, 47, CV_8UC1, 2, 0, 60);
  cv::Mat A;
  // A is the 3x3 minimum of B, so b - a is never negative and tells how far a pixel stands above
  // its lowest neighbour.
  cv::erode(B, A, cv::Mat::ones(3, 3, CV_8UC1));
  for (auto [L0, s] : {std::pair<int, float>{0, 4.6f}, {12, 3.3f}, {7, 40.0f}}) {
    cv::Mat m(33, 47, CV_8UC1);
    LevelMap_EdgeMask(pool_, 0, &A, &B, &m, L0, s);
    // For {12, 3.3} half of L0 decides and t1 is 6; for {7, 40} the step decides and 10.5 is cut
    // to 10. t2 becomes 15 and 47.
    const int t1 = std::max(1, static_cast<int>(std::max(0.5 * L0, 0.25 * s + 0.5)));
    const int t2 = std::max(1, static_cast<int>(L0 + s));
    for (int y = 0; y < 33; ++y)
      for (int x = 0; x < 47; ++x) {
        const int a = A.at<u8>(y, x), b = B.at<u8>(y, x);
        ASSERT_EQ(m.at<u8>(y, x), (a < t2 && b - a > t1) ? 255 : 0);
      }
  }
  cv::Mat target = vltest::RandomMat(33, 47, CV_8UC1, 3), mask = vltest::RandomMat(33, 47, CV_8UC1, 4, 0, 2);
  const cv::Mat before = target.clone();
  LevelMap_ClearWhere(pool_, &mask, &target);
  EXPECT_EQ(cv::countNonZero((mask != 0) & (target != 0)), 0);
  EXPECT_EQ(cv::countNonZero((mask == 0) & (target != before)), 0);
}

TEST_F(Levels, FocusRampsFallFrom255To0) {
  cv::Mat L(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) L.at<u8>(0, i) = static_cast<u8>(i);
  cv::Mat w(1, 256, CV_8UC1);
  // {2, 9, 3}: t = 2, where the rounding constant decides level 2.
  for (auto [L0, L1, nK] : {std::tuple<int, int, int>{20, 100, 35}, {1, 1, 3}, {40, 60, 4}, {2, 9, 3}}) {
    LevelMap_FocusRamp(pool_, 8, &L, &w, L0, L1, nK);
    // For {40, 60, 4} the ramp starts at h = 20 and is 20 + 20 / 7 = 22 levels long, as nK counts
    // as at least 7. For {2, 9, 3} level 2 gives (16384 * 255 + 16384) >> 15 = 128, so weight 127;
    // without the rounding term it would be 128.
    const int h = L0 / 2, t = std::max(1, h + (L1 - L0) / std::max(nK, 7)), m = 32768 / t;
    for (int i = 0; i < 256; ++i) {
      const int e = std::min(t, std::max(0, i - h));
      ASSERT_EQ(w.at<u8>(0, i), 255 - ((16384 + e * m * 255) >> 15)) << i;
    }
    EXPECT_EQ(w.at<u8>(0, h), 255);
    EXPECT_LE(w.at<u8>(0, std::min(h + t, 255)), 1);
  }
  LevelMap_FocusRamp(pool_, 8, &L, &w, 1, 1, 3);
  EXPECT_EQ(w.at<u8>(0, 0), 255);
  EXPECT_EQ(w.at<u8>(0, 1), 0);

  // Ramp from the pair tables: from the first -1 of table B to the first 0
  // of table A after it.
  i16 A[64], B[64];
  for (int i = 0; i < 64; ++i) {
    A[i] = static_cast<i16>(i < 30 ? -1 : 0);
    B[i] = static_cast<i16>(i < 10 ? -2 : (i < 30 ? -1 : 1));
  }
  LevelMap_FocusRampFromTables(pool_, 8, &L, &w, A, B, 64);
  for (int i = 0; i < 256; ++i) {
    // The ramp spans levels 10 to 30 in 20 steps of 819: level 20 gives 255 - (2096642 >> 14) =
    // 128. Levels from 64 on lie past the tables and keep the end weight 0.
    const int c = std::min(std::max(i, 10), 30) - 10;
    ASSERT_EQ(w.at<u8>(0, i), 255 - ((8192 + (16384 / 20) * 255 * c) >> 14)) << i;
  }
  // No -1 in table B: the ramp starts at level 0.
  for (int i = 0; i < 64; ++i) B[i] = -2;
  LevelMap_FocusRampFromTables(nullptr, 8, &L, &w, A, B, 64);
  EXPECT_EQ(w.at<u8>(0, 0), 255);
  EXPECT_LT(w.at<u8>(0, 15), 255);
  EXPECT_LE(w.at<u8>(0, 30), 1);

  LevelMap_FocusRampStep(pool_, &L, &w, 50, 8);
  EXPECT_EQ(w.at<u8>(0, 50), 255);
  EXPECT_EQ(w.at<u8>(0, 58), 0);
  for (int i = 51; i < 58; ++i) EXPECT_LT(w.at<u8>(0, i), w.at<u8>(0, i - 1));
}

// The three planes against the per-pixel rule; distances measured in 64
// bits, so a focus near the top of the map (q = 1) still gives far pixels no
// focus weight.
TEST_F(Levels, PlanesFromDisparityFollowTheRule) {
  // Entries 0 to 6 are 0, which exercises the rule that raises level 0 to 1.
  u8 R[257];
  for (int i = 0; i < 257; ++i) R[i] = static_cast<u8>(i < 256 ? std::min(255, (i * i) / 40) : 0);
  const cv::Mat D = vltest::RandomMat(37, 29, CV_8UC1, 5);
  // The last case takes a divisor of 1 far from the top of the map, where the
  // distance product passes 31 bits.
  for (auto [F, k, g, c, q0] :
       {std::tuple<int, int, int, int, int>{140, 32, 16, 200, 0}, {235, 11, 13, 30, 0}, {60, 20, 20, 0, 0}, {60, 32, 16, 90, 1}}) {
    const int q = q0 ? q0 : std::max(232 - std::max(F, 120), 1);
    cv::Mat L(37, 29, CV_8UC1), G(37, 29, CV_8UC1), S(37, 29, CV_8UC1);
    LevelMap_FromDisparity(pool_, &D, &L, &G, &S, q, F, R, c, 3, 99, k, g);
    for (int y = 0; y < 37; ++y)
      for (int x = 0; x < 29; ++x) {
        const int e = D.at<u8>(y, x) - F, a = std::abs(e), a1 = std::min(a, 127);
        // With q = 1 the product is 65536 * 212 * a, which passes 2^31 from a = 155 on, and F = 60
        // allows a up to 195; hence the long.
        const long fall = (static_cast<long>(65536 / q) * 212 * a) >> 16;
        const int gw = e < -10 ? 127 : static_cast<int>(std::max(0L, 127 - fall));
        // Below F the distance is scaled by k / 32 and the table value by g / 16, then capped at
        // c; from F upwards the table value is used directly. The S plane takes v before the g
        // scaling and the cap.
        const int v = e < 0 ? R[(a1 * k) >> 5] : R[a1];
        int lv = e < 0 ? std::min((v * g) >> 4, c) : v;
        if (lv == 0) lv = 1;
        ASSERT_EQ(G.at<u8>(y, x), gw) << F << " " << y << "," << x;
        ASSERT_EQ(L.at<u8>(y, x), lv);
        ASSERT_EQ(S.at<u8>(y, x), std::min(std::max(127 - v, 1), 126));
      }
  }
  // Fewer rows than bands.
  const cv::Mat d5 = vltest::RandomMat(5, 9, CV_8UC1, 6);
  // Written levels are at least 1, so the 0 fill exposes a row that no band reached.
  cv::Mat L(5, 9, CV_8UC1, cv::Scalar(0)), G(5, 9, CV_8UC1), S(5, 9, CV_8UC1);
  LevelMap_FromDisparity(pool_, &d5, &L, &G, &S, 20, 128, R, 100, 0, 0, 32, 16);
  EXPECT_EQ(cv::countNonZero(L == 0), 0);
}

// Rounded box mean with replicated borders, written from its rule.
cv::Mat Box(const cv::Mat& s, int r) {
  cv::Mat o(s.size(), CV_8UC1);
  const int n = (2 * r + 1) * (2 * r + 1), f = (1 << 22) / n;
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) {
      long sum = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          sum += s.at<u8>(std::min(std::max(y + dy, 0), s.rows - 1), std::min(std::max(x + dx, 0), s.cols - 1));
      o.at<u8>(y, x) = static_cast<u8>(std::min(255L, (sum * f + (1 << 21)) >> 22));
    }
  return o;
}

TEST_F(Levels, ZoneSmoothingReplacesStronglyDefocusedAreasByTheirMeans) {
  const int H = 60, W = 70;
  u8 R[257];
  for (int i = 0; i < 257; ++i) R[i] = static_cast<u8>(i < 256 ? std::min(i * 2, 255) : 0);
  // A far, strongly defocused block (disparity well below F, high levels)
  // on an in-focus background.
  cv::Mat D(H, W, CV_8UC1, cv::Scalar(150)), L = vltest::RandomMat(H, W, CV_8UC1, 7, 2, 6);
  D(cv::Rect(10, 10, 45, 40)).setTo(40);
  vltest::RandomMat(40, 45, CV_8UC1, 8, 90, 110).copyTo(L(cv::Rect(10, 10, 45, 40)));
  const cv::Mat Y = vltest::RandomMat(H, W, CV_8UC1, 9, 1, 127);
  for (int K : {14, 2}) {
    cv::Mat X(H, W, CV_8UC1), S(H, W, CV_8UC1), Z(H, W, CV_8UC1);
    ASSERT_EQ(LevelMap_SmoothZones(pool_, &D, &L, &Y, &X, &S, &Z, R, 120, 10, 18, 0, 150, K), 0);
    // K = 14 gives r = 9 and K = 2 gives r = 4. Even the 19x19 window around (30, 32) lies inside
    // the block, so the mean holds no background.
    const int r = K > 13 ? 9 : (K >> 1) + 3;
    const cv::Mat bl = Box(L, r), by = Box(Y, r);
    EXPECT_EQ(Z.at<u8>(30, 32), 255);
    // Weight 255 over a divisor of 256 keeps values up to 128 and makes larger ones one lower: 140
    // becomes (35700 + 128) >> 8 = 139.
    EXPECT_EQ(X.at<u8>(30, 32), (L.at<u8>(30, 32) * 0 + bl.at<u8>(30, 32) * 255 + 128) >> 8) << K;
    EXPECT_EQ(S.at<u8>(30, 32), (by.at<u8>(30, 32) * 255 + 128) >> 8) << K;
    EXPECT_EQ(Z.at<u8>(2, 68), 0);
    EXPECT_EQ(X.at<u8>(2, 68), L.at<u8>(2, 68));
  }
  // Nothing above the level threshold: Z stays 0, S = Y, X = L (one lower
  // above 128, the blend dividing by 256).
  cv::Mat L2 = vltest::RandomMat(H, W, CV_8UC1, 10, 0, 12);
  L2.at<u8>(0, 0) = 8;
  cv::Mat X(H, W, CV_8UC1), S(H, W, CV_8UC1), Z(H, W, CV_8UC1);
  ASSERT_EQ(LevelMap_SmoothZonesHalfK(pool_, &D, &L2, &Y, &X, &S, &Z, R, 200, 20, 25, 0, 150, 10), 0);
  EXPECT_EQ(cv::countNonZero(Z), 0);
  // Y does not exceed 127, where that blend is exact, so equality can be demanded.
  EXPECT_EQ(cv::norm(S, Y, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(X, L2, cv::NORM_INF), 0);
}

}  // namespace
