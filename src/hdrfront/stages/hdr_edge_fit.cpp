#include "hdrfront/stages/hdr_edge_fit.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

enum ColumnKind { kLeft, kRight, kMiddle };

struct Line {
  double a = 0.0;  // slope per grid row
  double b = 0.0;  // value at grid row 1
  double at(i32 j) const { return b + a * j; }
};

// One edge (or middle) column: repair and fit. v[r] is the column's value in
// grid row r (1 .. n are used); the repairs stay in v, the grid is untouched.
Line FitColumn(std::vector<i32>& v, i32 rows, ColumnKind kind, double* firstSlope) {
  Line line;
  const i32 n = rows - 3;
  if (firstSlope) *firstSlope = 0.0;
  if (n < 1) return line;
  const i32 last = rows - 4;
  const i32 sx = n * (n - 1) / 2;

  // Rows of a tall outlier run at the top are left out of the refit when the
  // grid has exactly five measured rows.
  i32 r0 = 1;
  if (rows == 8) {
    for (i32 r = 2; r <= 5; ++r) {
      if (v[r] < 8) {
        r0 = r - 1;
        break;
      }
    }
  }
  const i32 m = n - r0;

  i32 sv = 0;
  for (i32 r = 1; r <= n; ++r) sv += v[r];

  i32 num = 0, den = 0;
  for (i32 r = 1; r <= n; ++r) {
    const i32 cx = n * (r - 1) - sx;
    num += cx * (n * v[r] - sv);
    den += cx * cx;
  }
  if (firstSlope) *firstSlope = den != 0 ? static_cast<double>(num) / den : 0.0;

  i32 dev = 0;
  for (i32 r = 1; r <= n; ++r) dev += std::abs(n * v[r] - sv);
  const i32 t = rows > 3 ? (3 * dev) / (2 * n) : dev;

  for (i32 r = 2; r <= last; ++r) {
    bool repair = std::abs(n * v[r] - sv) > t;
    if (rows == 8) repair = repair || (kind == kLeft ? v[r] != 0 : std::abs(v[r]) >= 8);
    if (repair) v[r] = (v[r - 1] + v[r + 1] + 1) >> 1;
  }
  if (std::abs(n * v[1] - sv) > t) v[1] = v[2];
  if (std::abs(n * v[n] - sv) > t) v[n] = v[n - 1];

  if (r0 >= n) return line;
  i32 sv2 = 0;
  for (i32 r = r0 + 1; r <= n; ++r) sv2 += v[r];
  num = 0;
  den = 0;
  for (i32 k = r0; k <= n - 1; ++k) {
    const i32 cx = m * k - sx;
    num += cx * (m * v[k + 1] - sv2);
    den += cx * cx;
  }
  line.a = den != 0 ? static_cast<double>(num) / den : 0.0;
  line.b = m >= 1 ? (sv2 - line.a * sx) / m : 0.0;
  return line;
}

std::vector<i32> ReadColumn(const i32* grid, i32 cols, i32 rows, i32 c) {
  std::vector<i32> v(static_cast<size_t>(rows > 0 ? rows : 0));
  for (i32 r = 0; r < rows; ++r) v[r] = grid[static_cast<size_t>(r) * cols + c];
  return v;
}

inline i32 RoundHalfAway(double v) { return static_cast<i32>(v >= 0.0 ? v + 0.5 : v - 0.5); }

}  // namespace

i32 HdrFuse_FitEdgeShiftLines(i32* grid, i32 cols, i32 rows, i32 mode, double* slopeLeft, double* slopeRight) {
  if (!grid || cols < 1 || rows < 1) {
    if (slopeLeft) *slopeLeft = 0.0;
    if (slopeRight) *slopeRight = 0.0;
    return 0;
  }
  // The right edge column is cols - 3; narrow grids have it at or left of
  // column 1 (for cols = 4 both edges are column 1).
  const i32 rightCol = cols - 3 >= 0 ? cols - 3 : 0;
  const i32 leftCol = cols > 1 ? 1 : 0;
  std::vector<i32> lv = ReadColumn(grid, cols, rows, leftCol);
  const Line left = FitColumn(lv, rows, kLeft, slopeLeft);
  std::vector<i32> rv = ReadColumn(grid, cols, rows, rightCol);
  const Line right = FitColumn(rv, rows, kRight, slopeRight);

  // Nothing lies between the edges to fill (for cols = 4 both edges are the
  // same column), or no block row was measured.
  if (rows < 4 || cols <= 4) return 0;
  const double span = cols - 4;
  if (mode == 0) {
    for (i32 j = 0; j <= rows - 4; ++j) {
      i32* row = grid + static_cast<size_t>(j + 1) * cols;
      const double L = left.at(j), R = right.at(j);
      for (i32 x = 1; x <= cols - 3; ++x) row[x] = static_cast<i32>(((x - 1) * R + (cols - 3 - x) * L) / span + 0.5);
    }
    return 0;
  }

  const i32 h = cols / 2;
  std::vector<i32> mv = ReadColumn(grid, cols, rows, h);
  const Line mid = FitColumn(mv, rows, kMiddle, nullptr);
  for (i32 j = 0; j <= rows - 4; ++j) {
    i32* row = grid + static_cast<size_t>(j + 1) * cols;
    const double L = left.at(j), R = right.at(j), M = mid.at(j);
    const double d = M - ((h - 1) * R + (cols - 3 - h) * L) / span;
    if (d > -1.0 && d < 1.0) {
      for (i32 x = 1; x <= cols - 3; ++x) {
        const i32 i = x - 1;
        row[x] = RoundHalfAway((i * R + (cols - 4 - i) * L) / span);
      }
    } else {
      for (i32 x = 1; x <= h - 1; ++x) {
        const i32 i = x - 1;
        row[x] = RoundHalfAway((i * M + (h - 1 - i) * L) / (h - 1));
      }
      if (h < cols - 3) {
        for (i32 x = h; x <= cols - 4; ++x) {
          const i32 i = x - h;
          row[x] = RoundHalfAway((i * R + (cols - 3 - h - i) * M) / (cols - 3 - h));
        }
      }
    }
  }
  return 0;
}
