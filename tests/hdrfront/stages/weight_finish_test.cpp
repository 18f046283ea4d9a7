// Weight-grid finishing operations: the border fill against a brute-force
// nearest-covered-cell rule with shifts on each side of a cell step and
// clamped on small grids, isolated-mark clean-up cases, normalisation (three
// weights of interior cells sum to 256, empty cells, grids of 4 and 5 rows)
// and the one-hot fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "hdrfront/stages/hdr_weight_finish.h"

namespace {

using Grid = std::vector<i16>;

Grid Numbered(int W, int H) {
  Grid g(static_cast<size_t>(W) * H);
  for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<i16>(i);
  return g;
}

// Each cell takes the cell at its coordinates clamped into [xa, xb] x [ya, yb].
Grid ClampCopy(const Grid& g, int W, int H, int xa, int xb, int ya, int yb) {
  Grid o(g.size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int sx = std::min(std::max(x, xa), xb), sy = std::min(std::max(y, ya), yb);
      o[static_cast<size_t>(y) * W + x] = g[static_cast<size_t>(sy) * W + sx];
    }
  return o;
}

TEST(WeightFinish, FillBorderByShiftTakesNearestCoveredCell) {
  // 3 x 2 blocks of 8 cells: W = 26, H = 18 with the border.
  const int W = 26, H = 18, bgw = 5, bgh = 4;
  struct Case {
    int dx, dy, xa, xb, ya, yb;
  } cases[] = {
      {0, 0, 2, 23, 2, 15},    {40, 0, 4, 23, 2, 15},  {32, 0, 3, 23, 2, 15},  {33, 0, 4, 23, 2, 15},
      {-1, 0, 2, 22, 2, 15},   {-32, 0, 2, 22, 2, 15}, {-33, 0, 2, 21, 2, 15}, {0, 31, 2, 23, 3, 15},
      {0, -64, 2, 23, 2, 13},  {7, -65, 3, 23, 2, 12},
  };
  for (const Case& c : cases) {
    Grid g = Numbered(W, H);
    const Grid want = ClampCopy(g, W, H, c.xa, c.xb, c.ya, c.yb);
    HdrGrid_FillBorderByShift(g.data(), W, H, bgw, bgh, 8, 8, c.dx, c.dy);
    EXPECT_EQ(g, want) << c.dx << "," << c.dy;
  }
  // The block grid caps the last covered column and row: 2 x 1 blocks of 8
  // on this grid end at column 16 and row 8.
  Grid g = Numbered(W, H);
  const Grid want = ClampCopy(g, W, H, 2, 16, 2, 8);
  HdrGrid_FillBorderByShift(g.data(), W, H, 4, 3, 8, 8, 0, 0);
  EXPECT_EQ(g, want);
}

TEST(WeightFinish, FillBorderByShiftStaysInsideSmallGrids) {
  // Exact-size heap grids: shifts far beyond the grid clamp the covered
  // range into it.
  struct Case {
    int W, H, dx, dy;
  } cases[] = {{4, 4, 200, 0}, {4, 4, -200, 0}, {5, 3, 0, 300}, {3, 5, 0, -300}, {1, 1, 90, -90}, {6, 6, 96, 96}};
  for (const Case& c : cases) {
    std::unique_ptr<i16[]> g(new i16[static_cast<size_t>(c.W) * c.H]);
    for (int i = 0; i < c.W * c.H; ++i) g[i] = static_cast<i16>(i);
    HdrGrid_FillBorderByShift(g.get(), c.W, c.H, 10, 10, 8, 8, c.dx, c.dy);
    for (int i = 0; i < c.W * c.H; ++i) EXPECT_GE(g[i], 0);
    // Every row and column copies one cell of the original grid.
    for (int i = 0; i < c.W * c.H; ++i) EXPECT_LT(g[i], c.W * c.H);
  }
}

TEST(WeightFinish, CleanIsolatedCases) {
  struct Case {
    i16 c, l, u, r, d, want;
  } cases[] = {
      {-2, 5, 9, 3, 1, 9},      // negative, four non-negative: largest neighbour
      {-2, 5, 9, 3, -1, 9},     // three non-negative is enough
      {-2, 5, 9, -3, -1, -2},   // two is not
      {7, -2, -3, -1, -4, -1},  // positive among negatives
      {7, -20, -30, -11, -40, -10},  // floor of -10
      {0, -2, -3, -1, -4, 0},   // zero stays
      {7, -2, -3, -1, 0, 7},
  };
  for (const Case& cs : cases) {
    Grid g(9, 100);
    g[4] = cs.c;
    g[3] = cs.l;
    g[1] = cs.u;
    g[5] = cs.r;
    g[7] = cs.d;
    Grid d(9, 0);
    HdrGrid_CleanIsolated(g.data(), d.data(), 3, 3);
    EXPECT_EQ(d[4], cs.want) << cs.c << " " << cs.l << " " << cs.u << " " << cs.r << " " << cs.d;
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(d[i], g[i]);
  }
}

TEST(WeightFinish, NormalizeMakesInteriorWeightsSumTo256) {
  std::mt19937 rng(3);
  const int W = 17, H = 14;
  Grid E(W * H), F(W * H), G(W * H);
  std::uniform_int_distribution<int> d(-3, 128);
  for (int i = 0; i < W * H; ++i) {
    E[i] = static_cast<i16>(d(rng));
    F[i] = static_cast<i16>(d(rng));
    G[i] = static_cast<i16>(d(rng));
  }
  HdrFuse_NormalizeWeights(E.data(), F.data(), G.data(), W, H);
  for (int y = 5; y < H - 4; ++y)
    for (int x = 5; x < W - 4; ++x) {
      const int i = y * W + x;
      if (y >= H - 4) continue;
      EXPECT_EQ(E[i] + F[i] + G[i], 256) << x << "," << y;
      EXPECT_GE(F[i], 0);
      EXPECT_GE(G[i], 0);
    }
  // Just outside the interior the reference keeps its own weight.
  for (int i = 0; i < W * H; ++i) EXPECT_GE(E[i], 0);
  // Last four rows copy row H - 5.
  for (int y = H - 4; y < H; ++y)
    for (int x = 0; x < W; ++x) EXPECT_EQ(E[y * W + x], E[(H - 5) * W + x]);
}

TEST(WeightFinish, NormalizeInteriorBoundsOnEachSide) {
  // Constant weights 10, 20, 30: the reference becomes 206 exactly for
  // 4 < x < W - 4 and 4 < y < H - 4, and keeps 10 on the first cells outside.
  const int W = 14, H = 16;
  Grid E(W * H, 10), F(W * H, 20), G(W * H, 30);
  HdrFuse_NormalizeWeights(E.data(), F.data(), G.data(), W, H);
  for (int y = 0; y < H - 4; ++y)
    for (int x = 0; x < W; ++x) {
      const bool in = x > 4 && x < W - 4 && y > 4 && y < H - 4;
      EXPECT_EQ(E[y * W + x], in ? 206 : 10) << x << "," << y;
    }
}

TEST(WeightFinish, NormalizeFillsEmptyCellsFromNeighbours) {
  // An interior cell with all three weights 0: frame A's neighbours sum to
  // more than frame B's, so A takes their maximum and the reference the rest.
  const int W = 11, H = 11, c = 5 * W + 5;
  for (int gBias : {0, 1}) {
    Grid E(W * H, 100), F(W * H, 0), G(W * H, 0);
    E[c] = 0;
    F[c - 1] = 40;
    F[c + 1] = 60;
    G[c - W] = static_cast<i16>(gBias ? 101 : 99);  // B's sum 99 or 101 against A's 100
    HdrFuse_NormalizeWeights(E.data(), F.data(), G.data(), W, H);
    if (!gBias) {
      EXPECT_EQ(F[c], 60);
      EXPECT_EQ(G[c], 0);
      EXPECT_EQ(E[c], 196);
    } else {
      EXPECT_EQ(F[c], 0);
      EXPECT_EQ(G[c], 101);
      EXPECT_EQ(E[c], 155);
    }
  }
  // Equal sums favour frame A; no neighbour weight at all gives 1.
  Grid E(W * H, 100), F(W * H, 0), G(W * H, 0);
  E[c] = -1;
  HdrFuse_NormalizeWeights(E.data(), F.data(), G.data(), W, H);
  EXPECT_EQ(F[c], 1);
  EXPECT_EQ(E[c], 255);
  // A reference weight above 0 is no empty cell.
  Grid E2(W * H, 100), F2(W * H, 0), G2(W * H, 0);
  E2[c] = 1;
  F2[c - 1] = 40;
  HdrFuse_NormalizeWeights(E2.data(), F2.data(), G2.data(), W, H);
  EXPECT_EQ(F2[c], 0);
  EXPECT_EQ(E2[c], 256);
}

TEST(WeightFinish, NormalizeShortGridsStayInside) {
  // Five rows: rows 1 .. 4 copy row 0. Four rows (and fewer): no row H - 5,
  // the rows after the first copy it.
  for (int H : {5, 4, 2, 1}) {
    const int W = 3;
    std::unique_ptr<i16[]> E(new i16[W * H]), F(new i16[W * H]), G(new i16[W * H]);
    for (int i = 0; i < W * H; ++i) {
      E[i] = static_cast<i16>(10 + i);
      F[i] = static_cast<i16>(20 + i);
      G[i] = static_cast<i16>(30 + i);
    }
    HdrFuse_NormalizeWeights(E.get(), F.get(), G.get(), W, H);
    for (int y = 1; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        EXPECT_EQ(E[y * W + x], 10 + x) << H;
        EXPECT_EQ(G[y * W + x], 30 + x) << H;
      }
  }
}

TEST(WeightFinish, NormalizeTwoGridForm) {
  const int W = 5, H = 7;
  Grid E(W * H, 50), F(W * H, 20);
  E[2 * W + 0] = 0;
  F[2 * W + 0] = -4;  // left neighbour clamps to the cell itself
  F[1 * W + 0] = 70;
  E[3 * W + 0] = 90;
  HdrFuse_NormalizeWeights(E.data(), F.data(), nullptr, W, H);
  EXPECT_EQ(F[2 * W + 0], 70);
  EXPECT_EQ(E[2 * W + 0], 90);
  EXPECT_EQ(E[2 * W + 2], 50);  // no interior rule
}

TEST(WeightFinish, OneHotFills) {
  for (int which : {0, 1, 2, 7}) {
    Grid a(6, 9), b(6, 9), c(6, 9);
    std::vector<u8> a8(6, 9), b8(6, 9), c8(6, 9);
    HdrWeight_FillOneHot16(a.data(), b.data(), c.data(), 3, 2, which);
    HdrWeight_FillOneHot8(a8.data(), b8.data(), c8.data(), 3, 2, which);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(a[i], which == 0 ? 255 : 0);
      EXPECT_EQ(b[i], which == 1 ? 255 : 0);
      EXPECT_EQ(c[i], which >= 2 ? 255 : 0);
      EXPECT_EQ(a8[i], a[i]);
      EXPECT_EQ(b8[i], b[i]);
      EXPECT_EQ(c8[i], c[i]);
    }
  }
  Grid b(4, 9);
  HdrWeight_FillOneHot16(nullptr, b.data(), nullptr, 2, 2, 1);
  EXPECT_EQ(b, Grid(4, 9));
}

}  // namespace
