// Edge shift-line fit: the first slope and the fitted lines against Eigen's
// least squares on a column repaired by the rule, the fill between the edges
// from those lines, the repair thresholds over many small integer columns,
// the five-row start rule, rounding and narrow grids.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "hdrfront/stages/hdr_edge_fit.h"

namespace {

using Grid = std::vector<int>;

int& At(Grid& g, int cols, int x, int y) { return g[static_cast<size_t>(y) * cols + x]; }

struct RefLine {
  double a = 0, b = 0;
};

// Least-squares line through (x_i, v_i) by Eigen's QR.
RefLine EigenFit(const std::vector<double>& xs, const std::vector<double>& vs) {
  Eigen::MatrixXd A(xs.size(), 2);
  Eigen::VectorXd y(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    A(i, 0) = xs[i];
    A(i, 1) = 1.0;
    y(i) = vs[i];
  }
  Eigen::Vector2d s = A.colPivHouseholderQr().solve(y);
  return {s(0), s(1)};
}

// Reference for grids other than 8 rows (start row 1): repair by the rule,
// then the line through the repaired rows 2 .. n at x = row - 1.
RefLine RefColumn(const Grid& g, int cols, int rows, int c, bool left, double* firstSlope) {
  (void)left;
  const int n = rows - 3;
  std::vector<long> v(rows);
  for (int r = 0; r < rows; ++r) v[r] = g[static_cast<size_t>(r) * cols + c];
  std::vector<double> xs, vs;
  for (int r = 1; r <= n; ++r) {
    xs.push_back(r - 1);
    vs.push_back(static_cast<double>(v[r]));
  }
  *firstSlope = n >= 2 ? EigenFit(xs, vs).a : 0.0;
  long sv = 0;
  for (int r = 1; r <= n; ++r) sv += v[r];
  long dev = 0;
  for (int r = 1; r <= n; ++r) dev += std::labs(n * v[r] - sv);
  const long t = (3 * dev) / (2 * n);
  for (int r = 2; r <= n - 1; ++r)
    if (std::labs(n * v[r] - sv) > t) v[r] = static_cast<long>(std::floor((v[r - 1] + v[r + 1] + 1) / 2.0));
  if (std::labs(n * v[1] - sv) > t) v[1] = v[2];
  if (std::labs(n * v[n] - sv) > t) v[n] = v[n - 1];
  if (n < 2) return {};
  xs.clear();
  vs.clear();
  for (int r = 2; r <= n; ++r) {
    xs.push_back(r - 1);
    vs.push_back(static_cast<double>(v[r]));
  }
  if (xs.size() == 1) return {0.0, vs[0] - 0.0};  // one point: flat through it at x = 1 is not LS-unique
  RefLine l = EigenFit(xs, vs);
  return l;
}

// Fill values that sit exactly on a truncation step may fall either way
// between the moment formulas and Eigen's solve; the second grid holds the
// other choice there.
Grid RefFill(const Grid& in, int cols, int rows, double* sl, double* sr, Grid* alt = nullptr) {
  Grid g = in;
  if (alt) *alt = in;
  const RefLine L = RefColumn(in, cols, rows, 1, true, sl);
  const RefLine R = RefColumn(in, cols, rows, cols - 3, false, sr);
  if (rows < 4 || cols <= 4) return g;
  for (int j = 0; j <= rows - 4; ++j)
    for (int x = 1; x <= cols - 3; ++x) {
      const double l = L.b + L.a * j, r = R.b + R.a * j;
      const double v = ((x - 1) * r + (cols - 3 - x) * l) / (cols - 4) + 0.5;
      At(g, cols, x, j + 1) = static_cast<int>(std::trunc(v));
      if (alt) {
        // Truncation jumps at integers: a value within rounding noise of one
        // may land on either side.
        const int lo = static_cast<int>(std::trunc(v - 1e-7)), hi = static_cast<int>(std::trunc(v + 1e-7));
        At(g, cols, x, j + 1) = lo;
        At(*alt, cols, x, j + 1) = hi;
      }
    }
  return g;
}

Grid MakeGrid(int cols, int rows, const std::vector<int>& left, const std::vector<int>& right) {
  Grid g(static_cast<size_t>(cols) * rows, 0);
  for (size_t i = 0; i < left.size(); ++i) At(g, cols, 1, static_cast<int>(i) + 1) = left[i];
  for (size_t i = 0; i < right.size(); ++i) At(g, cols, cols - 3, static_cast<int>(i) + 1) = right[i];
  return g;
}

TEST(EdgeFit, StraightColumnsMatchEigenLines) {
  const int cols = 9, rows = 10;  // seven measured rows
  Grid g = MakeGrid(cols, rows, {1, 3, 5, 7, 9, 11, 13}, {-4, -4, -3, -3, -2, -2, -1});
  double sl = 0, sr = 0, rl = 0, rr = 0;
  const Grid want = RefFill(g, cols, rows, &rl, &rr);
  EXPECT_EQ(HdrFuse_FitEdgeShiftLines(g.data(), cols, rows, 0, &sl, &sr), 0);
  EXPECT_NEAR(sl, 2.0, 1e-12);
  EXPECT_NEAR(sl, rl, 1e-9);
  EXPECT_NEAR(sr, rr, 1e-9);
  EXPECT_EQ(g, want);
}

TEST(EdgeFit, RandomSmallColumnsMatchReference) {
  std::mt19937 rng(43);
  for (int it = 0; it < 3000; ++it) {
    const int rowsChoices[] = {5, 6, 7, 9, 10, 12};
    const int rows = rowsChoices[rng() % 6];
    const int cols = 5 + static_cast<int>(rng() % 6);
    const int spread = 1 + static_cast<int>(rng() % 12);
    Grid g(static_cast<size_t>(cols) * rows);
    for (auto& v : g) v = static_cast<int>(rng() % (2 * spread + 1)) - spread;
    double sl = 0, sr = 0, rl = 0, rr = 0;
    Grid alt;
    const Grid want = RefFill(g, cols, rows, &rl, &rr, &alt);
    Grid got = g;
    HdrFuse_FitEdgeShiftLines(got.data(), cols, rows, 0, &sl, &sr);
    ASSERT_NEAR(sl, rl, 1e-9) << it;
    ASSERT_NEAR(sr, rr, 1e-9) << it;
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_TRUE(got[i] == want[i] || got[i] == alt[i])
          << "case " << it << " rows " << rows << " cols " << cols << " at " << i << ": " << got[i] << " vs "
          << want[i];
  }
}

TEST(EdgeFit, FlatColumnStaysFlat) {
  const int cols = 7, rows = 9;
  Grid g = MakeGrid(cols, rows, {5, 5, 5, 5, 5, 5}, {5, 5, 5, 5, 5, 5});
  HdrFuse_FitEdgeShiftLines(g.data(), cols, rows, 0, nullptr, nullptr);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const bool filled = y >= 1 && y <= rows - 3 && x >= 1 && x <= cols - 3;
      EXPECT_EQ(At(g, cols, x, y), filled ? 5 : 0) << x << "," << y;
    }
}

TEST(EdgeFit, WildValueIsSmoothedBeforeRefit) {
  const int cols = 6, rows = 14;  // eleven measured rows
  std::vector<int> col = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<int> wild = col;
  wild[2] = 60;  // grid row 3
  std::vector<int> mended = col;
  mended[2] = (col[1] + col[3] + 1) >> 1;
  Grid a = MakeGrid(cols, rows, wild, wild), b = MakeGrid(cols, rows, mended, mended);
  HdrFuse_FitEdgeShiftLines(a.data(), cols, rows, 0, nullptr, nullptr);
  HdrFuse_FitEdgeShiftLines(b.data(), cols, rows, 0, nullptr, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(At(a, cols, 1, 3), 2);
}

TEST(EdgeFit, FiveRowStartSkipsLeadingOutliers) {
  // rows = 8: left values 9, 9, 3 in rows 2 .. 4 give start row 3 (m = 2),
  // and every non-zero left value of rows 2 .. 4 is smoothed.
  const int cols = 6, rows = 8;
  Grid g = MakeGrid(cols, rows, {0, 9, 9, 3, 0}, {0, 0, 0, 0, 0});
  // Repair by hand: n = 5, Sv = 21, deviations |5v - 21| = 21, 24, 24, 6, 21,
  // D = 96, t = 288 / 10 = 28: no row deviates; rows 2 .. 4 are non-zero.
  std::vector<int> v = {0, 0, 9, 9, 3, 0};
  v[2] = (v[1] + v[3] + 1) >> 1;  // 5
  v[3] = (v[2] + v[4] + 1) >> 1;  // 4
  v[4] = (v[3] + v[5] + 1) >> 1;  // 2
  // Refit over k = 3, 4 (values of rows 4, 5), Sx = 10, m = 2.
  const int sv2 = v[4] + v[5];
  const int num = (2 * 3 - 10) * (2 * v[4] - sv2) + (2 * 4 - 10) * (2 * v[5] - sv2);
  const int den = (2 * 3 - 10) * (2 * 3 - 10) + (2 * 4 - 10) * (2 * 4 - 10);
  const double a = static_cast<double>(num) / den, b = (sv2 - a * 10) / 2;
  double sl = 0;
  HdrFuse_FitEdgeShiftLines(g.data(), cols, rows, 0, &sl, nullptr);
  for (int j = 0; j <= rows - 4; ++j) {
    const double L = b + a * j;
    EXPECT_EQ(At(g, cols, 1, j + 1), static_cast<int>(std::trunc(L + 0.5))) << j;
    // The right line is 0: column 2 of 3 gets 2/3 of the left line.
    EXPECT_EQ(At(g, cols, 2, j + 1), static_cast<int>(std::trunc((1 * L) / 2 + 0.5))) << j;
  }
  // No value below 8 in rows 2 .. 5 except row 4 decides: a 7 in row 2 starts
  // the refit at row 1 instead (m = 4) and the two grids differ.
  Grid h = MakeGrid(cols, rows, {0, 7, 9, 3, 0}, {0, 0, 0, 0, 0});
  Grid h8 = MakeGrid(cols, rows, {0, 8, 9, 3, 0}, {0, 0, 0, 0, 0});
  HdrFuse_FitEdgeShiftLines(h.data(), cols, rows, 0, nullptr, nullptr);
  HdrFuse_FitEdgeShiftLines(h8.data(), cols, rows, 0, nullptr, nullptr);
  EXPECT_NE(h, h8);
}

TEST(EdgeFit, FiveRowSmoothingRulesPerColumn) {
  // rows = 8, n = 5: {3, 3, 3, 3, 4} deviates only in row 5 (4 > t = 2). The
  // left column also smooths every non-zero value of rows 2 .. 4, which
  // lifts row 4 to 4 and so the line; the right column keeps them (below 8).
  const int cols = 6, rows = 8;
  Grid g = MakeGrid(cols, rows, {3, 3, 3, 3, 4}, {3, 3, 3, 3, 4});
  HdrFuse_FitEdgeShiftLines(g.data(), cols, rows, 0, nullptr, nullptr);
  const int wantLeft[] = {3, 3, 3, 4, 4};  // 2.5 + 0.4 j
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(At(g, cols, 1, j + 1), wantLeft[j]) << j;
    EXPECT_EQ(At(g, cols, cols - 3, j + 1), 3) << j;
  }
  // The right column smooths from magnitude 8 on: {8, 8, 8, 8, 9} rises like
  // the left one above, {7, 7, 7, 7, 8} stays flat.
  struct Case {
    int base;
    int want[5];
  } cases[] = {{8, {8, 8, 8, 9, 9}}, {7, {7, 7, 7, 7, 7}}};
  for (const Case& c : cases) {
    Grid r = MakeGrid(cols, rows, {0, 0, 0, 0, 0}, {c.base, c.base, c.base, c.base, c.base + 1});
    HdrFuse_FitEdgeShiftLines(r.data(), cols, rows, 0, nullptr, nullptr);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(At(r, cols, cols - 3, j + 1), c.want[j]) << c.base << " " << j;
  }
}

TEST(EdgeFit, FillRoundsUpByAddingHalfAndTruncating) {
  // Left flat 0, right flat -2 or 3, cols - 4 = 5: column 2 gets -0.4 -> 0
  // and 0.6 -> 1; right -12: column 2 gets -2.4 + 0.5 -> -1.
  const int cols = 9, rows = 7;
  struct Case {
    int right, want;
  } cases[] = {{-2, 0}, {3, 1}, {-12, -1}, {2, 0}, {-3, 0}, {-13, -2}};
  for (const Case& c : cases) {
    Grid g = MakeGrid(cols, rows, {0, 0, 0, 0}, {c.right, c.right, c.right, c.right});
    HdrFuse_FitEdgeShiftLines(g.data(), cols, rows, 0, nullptr, nullptr);
    for (int y = 1; y <= rows - 3; ++y) EXPECT_EQ(At(g, cols, 2, y), c.want) << c.right;
  }
}

TEST(EdgeFit, NarrowAndShortGridsAreNotFilled) {
  struct Case {
    int cols, rows;
  } cases[] = {{4, 9}, {3, 9}, {9, 3}, {9, 2}, {1, 1}};
  for (const Case& c : cases) {
    Grid g(static_cast<size_t>(c.cols) * c.rows);
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<int>(i % 7) - 3;
    const Grid before = g;
    double sl = 9, sr = 9;
    EXPECT_EQ(HdrFuse_FitEdgeShiftLines(g.data(), c.cols, c.rows, 0, &sl, &sr), 0);
    EXPECT_EQ(g, before) << c.cols << "x" << c.rows;
  }
  // Five columns: the fill just starts (one column between the edges).
  Grid g = MakeGrid(5, 7, {4, 4, 4, 4}, {8, 8, 8, 8});
  HdrFuse_FitEdgeShiftLines(g.data(), 5, 7, 0, nullptr, nullptr);
  EXPECT_EQ(At(g, 5, 1, 1), 4);
  EXPECT_EQ(At(g, 5, 2, 1), 8);
}

TEST(EdgeFit, MiddleModeBendsThroughTheMiddleLine) {
  // cols = 11: edges at 1 and 8, middle column 5. Flat 0 edges and a flat 10
  // middle: d = 10, so columns 1 .. 4 ramp from L to M and 5 .. 7 from M to R.
  const int cols = 11, rows = 7;
  Grid g = MakeGrid(cols, rows, {0, 0, 0, 0}, {0, 0, 0, 0});
  for (int y = 1; y <= 4; ++y) At(g, cols, 5, y) = 10;
  HdrFuse_FitEdgeShiftLines(g.data(), cols, rows, 1, nullptr, nullptr);
  const int h = 5;
  for (int y = 1; y <= 4; ++y) {
    for (int x = 1; x <= h - 1; ++x) {
      const double v = ((x - 1) * 10.0) / (h - 1);
      EXPECT_EQ(At(g, cols, x, y), static_cast<int>(v + 0.5)) << x;
    }
    for (int x = h; x <= cols - 4; ++x) {
      const int i = x - h;
      const double v = (cols - 3 - h - i) * 10.0 / (cols - 3 - h);
      EXPECT_EQ(At(g, cols, x, y), static_cast<int>(v + 0.5)) << x;
    }
  }
  // A middle line within one of the straight interpolation (cols 8: edges 1
  // and 5, middle 4, straight value -1.5, M = -1, d = 0.5): the straight
  // fill, negative halves rounded away from zero (-0.5 -> -1, -1.5 -> -2).
  const int c8 = 8;
  Grid s = MakeGrid(c8, rows, {0, 0, 0, 0}, {-2, -2, -2, -2});
  for (int y = 1; y <= 4; ++y) At(s, c8, 4, y) = -1;
  HdrFuse_FitEdgeShiftLines(s.data(), c8, rows, 1, nullptr, nullptr);
  const int want[] = {0, -1, -1, -2, -2};  // x = 1 .. 5: 0, -0.5, -1, -1.5, -2
  for (int x = 1; x <= c8 - 3; ++x) EXPECT_EQ(At(s, c8, x, 2), want[x - 1]) << x;
}

}  // namespace
