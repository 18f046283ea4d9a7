// Ghost-classification grid operations: the spread against cv::erode plus
// the threshold, the region growing against cv::connectedComponentsWithStats
// (8- and 4-connected), the mark filters as tables, gap closing on each side
// of the W / 16 gap limit, and region recoding.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "hdrfront/stages/hdr_ghost_grid.h"
#include "support/fixtures.h"

namespace {

using Grid = std::vector<i16>;

cv::Mat AsMat(const Grid& g, int W, int H, int pitch) {
  cv::Mat m(H, W, CV_16S);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) m.at<i16>(y, x) = g[static_cast<size_t>(y) * pitch + x];
  return m;
}

Grid RandomGrid(std::mt19937& rng, int pitch, int H, int lo, int hi) {
  Grid g(static_cast<size_t>(pitch) * H);
  std::uniform_int_distribution<int> d(lo, hi);
  for (auto& v : g) v = static_cast<i16>(d(rng));
  return g;
}

TEST(GhostGrid, SpreadMinMatchesErodeAndThreshold) {
  std::mt19937 rng(5);
  struct Case {
    int W, H, pitch, r, threshold;
  } cases[] = {{17, 11, 19, 1, 0}, {17, 11, 17, 1, -2}, {9, 23, 12, 2, -1}, {1, 1, 1, 1, 0}, {5, 1, 5, 2, 3},
               {30, 20, 30, 0, -1}};
  for (const Case& c : cases) {
    const Grid src = RandomGrid(rng, c.pitch, c.H, -4, 260);
    Grid dst(src.size(), 777);
    HdrGrid_SpreadMin(src.data(), dst.data(), c.W, c.H, c.pitch, c.r, c.threshold);
    cv::Mat s = AsMat(src, c.W, c.H, c.pitch), e;
    cv::erode(s, e, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * c.r + 1, 2 * c.r + 1)));
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        const i16 mn = e.at<i16>(y, x);
        const i16 want = mn <= c.threshold ? mn : s.at<i16>(y, x);
        ASSERT_EQ(dst[static_cast<size_t>(y) * c.pitch + x], want) << c.W << "x" << c.H << " at " << x << "," << y;
      }
    // The pitch gap is not written.
    for (int y = 0; y < c.H; ++y)
      for (int x = c.W; x < c.pitch; ++x) EXPECT_EQ(dst[static_cast<size_t>(y) * c.pitch + x], 777);
  }
}

TEST(GhostGrid, SpreadMinThresholdOnEachSide) {
  // A single -2 among 5s: with threshold -2 it spreads, with -3 it does not.
  const int W = 5, H = 5;
  Grid g(W * H, 5);
  g[12] = -2;
  for (int th : {-2, -3}) {
    Grid d(g.size());
    HdrGrid_SpreadMin(g.data(), d.data(), W, H, W, 1, th);
    EXPECT_EQ(d[6], th == -2 ? -2 : 5);
    EXPECT_EQ(d[0], 5);
  }
}

TEST(GhostGrid, FloodFillMatchesConnectedComponents) {
  std::mt19937 rng(8);
  for (int conn : {8, 4}) {
    for (int trial = 0; trial < 6; ++trial) {
      const int W = 23 + trial, H = 15 + 2 * trial, pitch = W + trial % 3;
      const Grid g = RandomGrid(rng, pitch, H, -3, 2);
      const int threshold = -1;  // test 1: every negative cell
      cv::Mat mask(H, W, CV_8U);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) mask.at<uchar>(y, x) = g[static_cast<size_t>(y) * pitch + x] <= threshold;
      cv::Mat lab, stats, cents;
      cv::connectedComponentsWithStats(mask, lab, stats, cents, conn, CV_32S);
      Grid labels(g.size(), 0);
      i16 next = 2;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          if (!mask.at<uchar>(y, x) || labels[static_cast<size_t>(y) * pitch + x]) continue;
          int x0, x1, y0, y1;
          const int n = HdrGhost_FloodFill(0, g.data(), W, H, pitch, labels.data(), next, x, y, conn, threshold,
                                           &x0, &x1, &y0, &y1, 1);
          const int cc = lab.at<int>(y, x);
          ASSERT_EQ(n, stats.at<int>(cc, cv::CC_STAT_AREA));
          EXPECT_EQ(x0, stats.at<int>(cc, cv::CC_STAT_LEFT));
          EXPECT_EQ(y0, stats.at<int>(cc, cv::CC_STAT_TOP));
          EXPECT_EQ(x1 - x0 + 1, stats.at<int>(cc, cv::CC_STAT_WIDTH));
          EXPECT_EQ(y1 - y0 + 1, stats.at<int>(cc, cv::CC_STAT_HEIGHT));
          for (int yy = 0; yy < H; ++yy)
            for (int xx = 0; xx < W; ++xx)
              if (lab.at<int>(yy, xx) == cc) EXPECT_EQ(labels[static_cast<size_t>(yy) * pitch + xx], next);
          ++next;
        }
    }
  }
}

TEST(GhostGrid, FloodFillTestsAndRefusals) {
  // Row 0: 3 2 1 0 -1: from the 3 with test 0 (>= 1), test 1 (<= 2) and
  // test 2 (== 3) the regions differ; the seed is taken without a test.
  const int W = 5, H = 1;
  const Grid g = {3, 2, 1, 0, -1};
  struct Case {
    int seed, test, threshold, want;
  } cases[] = {{0, 0, 1, 3}, {0, 0, 2, 2}, {0, 1, 2, 5}, {0, 1, 1, 1}, {1, 1, 1, 4}, {0, 2, 3, 1}, {4, 2, 3, 1}, {0, 2, 2, 2}};
  for (const Case& c : cases) {
    Grid labels(W, 0);
    int a, b, d, e;
    EXPECT_EQ(HdrGhost_FloodFill(0, g.data(), W, H, W, labels.data(), 7, c.seed, 0, 8, c.threshold, &a, &b, &d, &e,
                                 c.test),
              c.want)
        << c.seed << " " << c.test << " " << c.threshold;
  }
  Grid labels(W, 0);
  int a, b, d, e;
  EXPECT_EQ(HdrGhost_FloodFill(0, g.data(), W, H, W, labels.data(), 7, 0, 0, 6, 1, &a, &b, &d, &e, 0), 0);
  EXPECT_EQ(HdrGhost_FloodFill(0, g.data(), W, H, W, labels.data(), 7, 0, 0, 8, 1, &a, &b, &d, &e, 3), 0);
  EXPECT_EQ(HdrGhost_FloodFill(0, g.data(), W, H, W, labels.data(), 7, 5, 0, 8, 1, &a, &b, &d, &e, 0), 0);
  {
    vltest::AllocFailure af(2);  // the second queue
    EXPECT_EQ(HdrGhost_FloodFill(0, g.data(), W, H, W, labels.data(), 7, 0, 0, 8, 1, &a, &b, &d, &e, 0), 0);
  }
  EXPECT_EQ(labels, Grid(W, 0));
}

TEST(GhostGrid, MarkFiltersKeepTheirCodes) {
  const Grid grid = {-4, -3, -2, -1, 0, 1, 2, 256};
  const Grid spread = {10, 11, -3, 13, -3, 15, -3, 17};
  Grid a = grid;
  HdrGhost_KeepMarksA(a.data(), spread.data(), 8, 1, 8);
  EXPECT_EQ(a, (Grid{10, -3, -2, -1, -3, 1, -3, 17}));
  Grid b0 = grid;
  HdrGhost_KeepMarksB(b0.data(), spread.data(), nullptr, 8, 1, 8, 0, nullptr);
  EXPECT_EQ(b0, (Grid{10, -3, -3, -1, -3, 1, -3, 17}));
  Grid b1 = grid, ref(8, 9);
  const Grid spread1 = {10, 11, -3, -3, -3, -3, -3, 17};
  int counter = 5;
  HdrGhost_KeepMarksB(b1.data(), spread1.data(), ref.data(), 8, 1, 8, 1, &counter);
  EXPECT_EQ(b1, (Grid{10, 11, -3, -1, -3, 1, -3, 17}));
  EXPECT_EQ(ref, (Grid{9, 9, 256, 9, 256, 9, 256, 9}));
  EXPECT_EQ(counter, 7);  // -1 and 1 kept over a spread -3
  Grid b2 = grid;
  HdrGhost_KeepMarksB(b2.data(), spread.data(), nullptr, 8, 1, 8, 2, nullptr);
  EXPECT_EQ(b2, grid);
}

// A W-wide, 3-row grid: row 0 marked (-2) over [from, to], row 1 holds a
// mark, a run of weights `w` of length `gap`, then a mark.
Grid GapGrid(int W, int gap, i16 w, i16 mark, i16 above) {
  Grid g(static_cast<size_t>(W) * 3, 100);
  for (int x = 0; x < W; ++x) g[x] = above;
  g[W + 1] = mark;
  for (int k = 0; k < gap; ++k) g[W + 2 + k] = w;
  g[W + 2 + gap] = mark;
  return g;
}

TEST(GhostGrid, CloseGapsAOnEachSideOfTheGapLimit) {
  // W = 64: gaps with x - start < 4 are closed. A run of n weights gives
  // x - start = n - 1.
  const int W = 64;
  for (int gap : {4, 5}) {
    Grid g = GapGrid(W, gap, 100, -2, -2);
    HdrGhost_CloseGapsA(g.data(), W, 3, W);
    for (int k = 0; k < gap; ++k) EXPECT_EQ(g[W + 2 + k], gap <= 4 ? -2 : 100) << gap;
  }
  // The row above must be marked (< -1) over the whole gap: -1 is not.
  Grid g = GapGrid(W, 3, 100, -2, -1);
  HdrGhost_CloseGapsA(g.data(), W, 3, W);
  EXPECT_EQ(g[W + 2], 100);
  // A single full-weight cell between marks under a mark becomes -3; 254
  // only opens a gap, and a one-cell gap has no closing cell.
  Grid f = GapGrid(W, 1, 255, -2, -2);
  HdrGhost_CloseGapsA(f.data(), W, 3, W);
  EXPECT_EQ(f[W + 2], -3);
  Grid f2 = GapGrid(W, 1, 254, -2, -2);
  HdrGhost_CloseGapsA(f2.data(), W, 3, W);
  EXPECT_EQ(f2[W + 2], 254);
  // Fewer than three rows: nothing.
  Grid s = GapGrid(W, 2, 100, -2, -2);
  const Grid before = s;
  HdrGhost_CloseGapsA(s.data(), W, 2, W);
  EXPECT_EQ(s, before);
}

TEST(GhostGrid, CloseGapsBClosesFullWeightRunsIntoMinusThree) {
  const int W = 64;
  for (int gap : {4, 5}) {
    Grid g = GapGrid(W, gap, 255, -2, -2);
    HdrGhost_CloseGapsB(g.data(), W, 3, W);
    // The first cell of the run starts it (it opens); the run closes at its
    // last cell, before the right mark.
    for (int k = 0; k < gap; ++k) EXPECT_EQ(g[W + 2 + k], gap <= 4 ? -3 : 255) << gap << " " << k;
  }
  // Weights below 255 never start a frame B gap.
  Grid g = GapGrid(W, 3, 254, -2, -2);
  HdrGhost_CloseGapsB(g.data(), W, 3, W);
  EXPECT_EQ(g[W + 2], 254);
  // One full cell between marks under marks: -3 at once.
  Grid one = GapGrid(W, 1, 255, -2, -2);
  HdrGhost_CloseGapsB(one.data(), W, 3, W);
  EXPECT_EQ(one[W + 2], -3);
}

TEST(GhostGrid, RecodeRegionARules) {
  // 4 x 1: labels 2 2 0 0, values -1 -2 -1 5.
  const int W = 4;
  Grid labels = {2, 2, 0, 0};
  Grid g = {-1, -2, -1, 5};
  HdrGhost_RecodeRegionA(0, g.data(), W, 1, W, labels.data(), 2, -3, 0, 3, 0, 0);
  EXPECT_EQ(g, (Grid{-3, -3, -3, 5}));  // the unlabelled negative joins
  EXPECT_EQ(labels, (Grid{2, 2, 2, 0}));
  Grid l2 = {2, 2, 0, 0}, g2 = {-1, -2, -1, 5};
  HdrGhost_RecodeRegionA(0, g2.data(), W, 1, W, l2.data(), 2, -1, 0, 3, 0, 0);
  EXPECT_EQ(g2, (Grid{-1, -1, -1, 5}));
  // No labelled cell below -1: nothing changes.
  Grid l3 = {2, 2, 0, 0}, g3 = {-1, -1, -2, 5};
  HdrGhost_RecodeRegionA(0, g3.data(), W, 1, W, l3.data(), 2, -3, 0, 3, 0, 0);
  EXPECT_EQ(g3, (Grid{-1, -1, -2, 5}));
  EXPECT_EQ(HdrGhost_RecodeRegionA(0, nullptr, W, 1, W, l3.data(), 2, -3, 0, 3, 0, 0), 2);
}

TEST(GhostGrid, RecodeRegionBPaintsAndExtends) {
  // One column, 20 rows: label 3 in rows 8 .. 10, marks above in rows 0 .. 7.
  const int W = 1, H = 20;
  Grid g(H, 50), labels(H, 0);
  for (int y = 8; y <= 10; ++y) labels[y] = 3;
  for (int y = 0; y <= 7; ++y) g[y] = -2;
  Grid g0 = g, l0 = labels;
  EXPECT_EQ(HdrGhost_RecodeRegionB(0, g0.data(), W, H, W, l0.data(), 3, -3, 0, 0, 8, 10, 0), 0);
  for (int y = 0; y < H; ++y) EXPECT_EQ(g0[y], y >= 8 && y <= 10 ? -3 : (y <= 7 ? -2 : 50)) << y;
  // Extended: n = 3 > 2 (10 - 8) / 3: six rows below row 10 and strips above
  // while they held marks (rows 2 .. 7, then 0 .. 1).
  EXPECT_EQ(HdrGhost_RecodeRegionB(0, g.data(), W, H, W, labels.data(), 3, -3, 0, 0, 8, 10, 1), 0);
  for (int y = 0; y < H; ++y) EXPECT_EQ(g[y], y <= 16 ? -3 : 50) << y;
  {
    vltest::AllocFailure af(1);
    EXPECT_EQ(HdrGhost_RecodeRegionB(0, g.data(), W, H, W, labels.data(), 3, -3, 0, 0, 8, 10, 1), 4);
  }
}

}  // namespace
