// Grid row expansion against a double bilinear with floor, zero-run lists
// against the exact ramp, and the bit length against a loop over powers of 2.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "hdrgain/hdr_gain_grid.h"

namespace {

template <typename T>
std::vector<T> RandomGrid(int cols, int rows, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> g(static_cast<size_t>(cols) * rows);
  for (auto& v : g) v = static_cast<T>(d(rng));
  return g;
}

// Exact bilinear value of cell column j (fraction fx, which may run past the
// cell when a ramp is extended) between rows gy and gl, floored.
template <typename T>
double Bilinear(const std::vector<T>& g, int stride, int gy, int gl, int j, int fx, int fy, int s) {
  const double a = g[gy * stride + j], b = g[gy * stride + j + 1], c = g[gl * stride + j], d = g[gl * stride + j + 1];
  return ((s - fy) * ((s - fx) * a + fx * b) + fy * ((s - fx) * c + fx * d)) / double(s) / double(s);
}

// Reference row: every column from its own cell, except the columns that the
// group-of-four writing hands to the cell before (up to three after each cell
// boundary when x0 is not a multiple of four).
template <typename T>
std::vector<double> Reference(const std::vector<T>& g, int stride, int gy, int gl, int fy, int s, int x0, int x1,
                              int origin, std::vector<int>* runStarts = nullptr) {
  std::vector<double> out(x1 + 3, NAN);
  const int h = s / 2;
  int x = x0;
  while (x < x1) {
    int e = x + 1;
    while (e < x1 && (e + h) % s != 0) ++e;
    const int u = x - origin + h;
    const int j = static_cast<int>(std::floor(u / double(s)));
    const int n = 4 * ((e - x + 3) / 4);
    if (runStarts) runStarts->push_back(x);
    for (int c = x; c < x + n; ++c) out[c] = std::floor(Bilinear(g, stride, gy, gl, j, c - origin + h - j * s, fy, s));
    x += n;
  }
  return out;
}

template <typename T>
void ExpectRow(const std::vector<T>& got, const std::vector<double>& want, int x0, int x1, const char* what) {
  for (int x = x0; x < x1 + 3; ++x) {
    if (std::isnan(want[x])) continue;
    // 16-bit rows keep the low 16 bits (only extended ramps leave the range).
    ASSERT_EQ(got[x], static_cast<T>(static_cast<long long>(want[x]))) << what << " column " << x;
  }
}

TEST(GainGrid, BitLengthIsSmallestPowerNotBelow) {
  struct Case {
    i32 v, want;
  } cases[] = {{INT_MIN, 0}, {-5, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1024, 10}, {1025, 11},
               {INT_MAX, 31}};
  for (const auto& c : cases) EXPECT_EQ(HdrMath_BitLength(c.v), c.want) << c.v;
  for (i32 v = 2; v < 5000; ++v) {
    i32 n = 0;
    while ((1LL << n) < v) ++n;
    ASSERT_EQ(HdrMath_BitLength(v), n) << v;
  }
}

// Every row fraction, aligned and unaligned starts, negative samples.
TEST(GainGrid, Cell32RowsAreFlooredBilinear) {
  const int cells = 5, stride = cells + 2, rows = 4;
  const auto g = RandomGrid<i16>(stride, rows, -3000, 3000, 7);
  for (int x0 : {0, 4, 1, 2, 3, 17, 47}) {
    for (int x1 : {32 * cells, 32 * cells - 5, x0 + 1, x0 + 5}) {
      for (int fy = 0; fy < 32; ++fy) {
        std::vector<i16> got(x1 + 3, 0x7777);
        HdrGain_InterpRowC32(got.data(), x0, x1, 1, g.data(), stride, fy);
        ExpectRow(got, Reference(g, stride, 1, 2, fy, 32, x0, x1, 0), x0, x1, "c32");
        // Aligned starts give every column its own cell's exact floor.
        if (x0 % 4 == 0) {
          for (int x = x0; x < x1; ++x) {
            const int u = x + 16;
            ASSERT_EQ(got[x], std::floor(Bilinear(g, stride, 1, 2, u >> 5, u & 31, fy, 32))) << x;
          }
        }
        for (int x = 0; x < x0; ++x) ASSERT_EQ(got[x], 0x7777) << "before x0";
      }
    }
  }
}

TEST(GainGrid, Cell8RowsLowerRowRule) {
  const int cells = 9, stride = cells + 2, rows = 5;
  const auto g16 = RandomGrid<i16>(stride, rows, -30000, 30000, 11);
  const auto g32 = RandomGrid<i32>(stride, rows, -(1 << 24), 1 << 24, 12);
  const int x1 = 8 * cells;
  for (int gy : {0, rows - 2, rows - 1}) {
    const int lower = gy < rows - 1 ? gy + 1 : gy;
    for (int fy = 0; fy < 8; ++fy) {
      for (int x0 : {0, 8, 3}) {
        std::vector<i16> r16(x1 + 3);
        std::vector<i32> r32(x1 + 3);
        HdrGain_InterpGridRow(r16.data(), x0, x1, gy, g16.data(), stride, rows, fy);
        HdrGain_InterpGridRowI32(r32.data(), x0, x1, gy, g32.data(), stride, rows, fy);
        ExpectRow(r16, Reference(g16, stride, gy, lower, fy, 8, x0, x1, 0), x0, x1, "g8");
        ExpectRow(r32, Reference(g32, stride, gy, lower, fy, 8, x0, x1, 0), x0, x1, "g8 i32");
        if (gy <= rows - 2) {
          std::vector<i16> a16(x1 + 3);
          std::vector<i32> a32(x1 + 3);
          HdrGain_InterpGridRowAt(a16.data(), x0, x1, gy, g16.data(), stride, 0, fy, 0);
          HdrGain_InterpGridRowAtI32(a32.data(), x0, x1, gy, g32.data(), stride, 0, fy, 0);
          EXPECT_EQ(a16, r16);
          EXPECT_EQ(a32, r32);
        }
      }
    }
  }
}

// A non-zero origin moves the sampling, not the run ends.
TEST(GainGrid, Cell8OriginShiftsSamplingOnly) {
  const int cells = 6, stride = cells + 3, rows = 3;
  const auto g = RandomGrid<i16>(stride, rows, -500, 500, 5);
  const auto gi = RandomGrid<i32>(stride, rows, -500, 500, 6);
  for (int origin : {0, -8, -3, 2}) {
    const int x0 = 4, x1 = 8 * cells - 4;
    std::vector<i16> got(x1 + 3);
    std::vector<i32> goti(x1 + 3);
    HdrGain_InterpGridRowAt(got.data(), x0, x1, 0, g.data(), stride, 99, 5, origin);
    HdrGain_InterpGridRowAtI32(goti.data(), x0, x1, 0, gi.data(), stride, 99, 5, origin);
    ExpectRow(got, Reference(g, stride, 0, 1, 5, 8, x0, x1, origin), x0, x1, "at");
    ExpectRow(goti, Reference(gi, stride, 0, 1, 5, 8, x0, x1, origin), x0, x1, "at i32");
  }
}

// A ramp from -1 to 0 floors to -1 except where the bilinear sum is exactly 0.
TEST(GainGrid, NegativeRampFloors) {
  const int stride = 4;
  std::vector<i16> g = {-1, 0, 0, 0, -1, 0, 0, 0};
  std::vector<i16> got(64 + 3);
  HdrGain_InterpRowC32(got.data(), 0, 64, 0, g.data(), stride, 0);
  for (int x = 0; x < 64; ++x) {
    const int u = x + 16;
    const int want = (u >> 5) == 0 ? -1 : ((u >> 5) == 1 && (u & 31) == 0 ? 0 : 0);
    EXPECT_EQ(got[x], want) << x;  // cell 0 never reaches exactly 0 before the boundary
  }
}

struct RunCase {
  std::vector<i16> grid;  // two rows of `stride`
  int stride, x0, x1, fy;
};

// Zero runs list every change of state at the run starts and end with x1.
TEST(GainGrid, ZeroRunsListEveryChange) {
  std::vector<RunCase> cases;
  {  // zero, non-zero, zero, zero, non-zero cells
    RunCase c{{0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}, 7, 0, 5 * 32, 9};
    cases.push_back(c);
  }
  {  // first cell non-zero: r0 = r1
    RunCase c{{3, 3, 0, 0, 0, 3, 3, 0, 0, 0}, 5, 0, 96, 0};
    cases.push_back(c);
  }
  {  // all zero
    RunCase c{std::vector<i16>(12, 0), 6, 8, 120, 17};
    cases.push_back(c);
  }
  {  // upper row zero with fy = 0: exactly zero although the lower row is not
    RunCase c{{0, 0, 0, 0, 0, 9, 9, 9, 9, 9}, 5, 0, 96, 0};
    cases.push_back(c);
  }
  {  // the same at fy = 1: non-zero even where the values floor to 0
    RunCase c{{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, 5, 0, 96, 1};
    cases.push_back(c);
  }
  {  // random, unaligned start
    RunCase c{RandomGrid<i16>(12, 2, -1, 1, 3), 12, 3, 300, 20};
    cases.push_back(c);
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    std::vector<int> starts;
    const auto want = Reference(c.grid, c.stride, 0, 1, c.fy, 32, c.x0, c.x1, 0, &starts);
    std::vector<u32> wantRuns = {u32(c.x0)};
    bool zero = true, allZero = true;
    for (int x : starts) {
      const int u = x + 16, j = u >> 5, fx = u - 32 * j;
      const bool z = Bilinear(c.grid, c.stride, 0, 1, j, fx, c.fy, 32) == 0 &&
                     Bilinear(c.grid, c.stride, 0, 1, j, fx + 1, c.fy, 32) == 0;
      if (z != zero) wantRuns.push_back(u32(x));
      zero = z;
      allZero = allZero && z;
    }
    wantRuns.push_back(u32(c.x1));
    std::vector<i16> got(c.x1 + 3);
    std::vector<u32> runs(2 * starts.size() + 2, 0xDEAD);
    u32 all = 7, count = 0;
    const u32 n = HdrGain_InterpRowC32Runs(got.data(), c.x0, c.x1, 0, c.grid.data(), c.stride, c.fy, &all, runs.data(),
                                           &count);
    ASSERT_EQ(n, count) << k;
    ASSERT_EQ(n, wantRuns.size()) << k;
    runs.resize(n);
    EXPECT_EQ(runs, wantRuns) << k;
    EXPECT_EQ(all, allZero ? 1u : 0u) << k;
    ExpectRow(got, want, c.x0, c.x1, "runs");
    std::vector<i16> plain(c.x1 + 3);
    HdrGain_InterpRowC32(plain.data(), c.x0, c.x1, 0, c.grid.data(), c.stride, c.fy);
    EXPECT_EQ(plain, got) << k;
  }
}

TEST(GainGrid, EmptyRangeWritesNothing) {
  std::vector<i16> g(10, 5), row(40, 0x5555);
  u32 runs[4] = {9, 9, 9, 9}, all = 0, count = 0;
  EXPECT_EQ(HdrGain_InterpRowC32Runs(row.data(), 12, 12, 0, g.data(), 5, 3, &all, runs, &count), 2u);
  EXPECT_EQ(runs[0], 12u);
  EXPECT_EQ(runs[1], 12u);
  EXPECT_EQ(all, 1u);
  EXPECT_EQ(HdrGain_InterpRowC32Runs(row.data(), 20, 12, 0, g.data(), 5, 3, &all, runs, &count), 2u);
  EXPECT_EQ(runs[0], 20u);
  EXPECT_EQ(runs[1], 12u);
  HdrGain_InterpRowC32(row.data(), 12, 12, 0, g.data(), 5, 3);
  HdrGain_InterpGridRow(row.data(), 12, 4, 0, g.data(), 5, 2, 3);
  for (i16 v : row) EXPECT_EQ(v, 0x5555);
}

}  // namespace
