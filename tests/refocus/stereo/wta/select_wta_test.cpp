/*
 * Checks the winner-take-all selection and the other-view selection against plain scalar loops,
 * then pins hand-worked cases. The parameterised tests draw random costs, let an oracle fill the
 * expected arrays once, and run the selectors on the same costs with a null pool and with a pool
 * of four. Each column holds D costs in falling disparity, and results are disparities times 16.
 * The gaps between output rows carry a marker in the expected and the actual arrays, so comparing
 * whole arrays also catches a write beyond the width.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "refocus/stereo/select_wta.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/paths.h"

namespace {

// The selection rules written out directly.
template <typename T>
void WtaOracle(const T* c, int D, int dmin, int sentinel, i16* disp, u16* conf) {
  // The strict comparison means a cost equal to the sentinel never wins and the lowest index keeps
  // a tie. Index j stands for disparity dmin + D - 1 - j, so ties go to the larger disparity.
  int m1 = sentinel, i1 = -1;
  for (int j = 0; j < D; ++j) {
    if (c[j] < m1) {
      m1 = c[j];
      i1 = j;
    }
  }
  // The winner's direct neighbours are barred, so m2 measures a rival elsewhere. For 10, 12, 40,
  // 40 it is 40; taking the 12 would lower the confidence to 2 * 16384 / 10 = 3276.
  int m2 = sentinel;
  for (int j = 0; j < D; ++j) {
    if ((j < i1 - 1 || j > i1 + 1) && c[j] < m2) m2 = c[j];
  }
  // m1 is the divisor, so zero has to be ruled out first. Even 32767 * 16384 fits an int, so the
  // product needs no wider type.
  int cf = 0;
  if (m1 != 0 && m2 != 0) cf = std::min((m2 - m1) * 16384 / m1, 16384);
  *conf = static_cast<u16>(cf);
  *disp = static_cast<i16>((dmin + D - 1 - i1) * 16);
}

struct WtaCase {
  int D;
  int dmin;
  int rows;
  int width;
  int range;  // costs drawn from 0 .. range-1 (small ranges give ties and zeros)
};

class WtaOracleTest : public ::testing::TestWithParam<WtaCase> {};

// Two random bytes make one cost, so a fixed seed repeats the same data. range must be at least 1,
// and at most the sentinel if only the injected costs are to reach it: 255 gives 0..254 for u8.
template <typename T>
std::vector<T> RandomCosts(size_t n, int range, int sentinel, uint32_t seed) {
  std::vector<uint8_t> b = vltest::RandomBytes(2 * n, seed);
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) {
    int r = (b[2 * i] | (b[2 * i + 1] << 8)) % range;
    // Now and then a cost at the sentinel, which never wins.
    if (b[2 * i] == 7) r = sentinel;
    v[i] = static_cast<T>(r);
  }
  return v;
}

// The callable hides which entry point runs; T and sentinel have to match it, 255 for u8 and 32767
// for i16.
template <typename T, typename Fn>
void CheckWta(const WtaCase& c, int sentinel, Fn run) {
  // The three paddings differ, so a selector that mixed up its pitches would land on wrong
  // elements. With D = 16 and width 17 the cost pitch is 275.
  const int costPitch = c.width * c.D + 3;
  const int dispPitch = c.width + 2;
  const int confPitch = c.width + 5;
  std::vector<T> cost = RandomCosts<T>(static_cast<size_t>(costPitch) * c.rows, c.range, sentinel, 100 + c.D);
  // One column with every cost at the sentinel.
  if (c.width > 0 && c.rows > 0) std::fill(cost.begin(), cost.begin() + c.D, static_cast<T>(sentinel));
  std::vector<i16> wantD(static_cast<size_t>(dispPitch) * c.rows, 0x1111);
  std::vector<u16> wantC(static_cast<size_t>(confPitch) * c.rows, 0x2222);
  for (int r = 0; r < c.rows; ++r) {
    for (int k = 0; k < c.width; ++k) {
      WtaOracle(cost.data() + static_cast<size_t>(r) * costPitch + static_cast<size_t>(k) * c.D, c.D, c.dmin, sentinel,
                &wantD[static_cast<size_t>(r) * dispPitch + k], &wantC[static_cast<size_t>(r) * confPitch + k]);
    }
  }
  vltest::ScopedPool pool(4);
  ASSERT_NE(pool.get(), nullptr);
  for (VlPath path : vltest::kCpuPaths) {
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      vltest::PathGuard pathGuard(path);
      // Fresh outputs for each run, so that values from an earlier path or pool cannot hide a
      // missing write.
      std::vector<i16> d(wantD.size(), 0x1111);
      std::vector<u16> cf(wantC.size(), 0x2222);
      run(p, cost.data(), costPitch, d.data(), dispPitch, cf.data(), confPitch);
      EXPECT_EQ(wantD, d) << vltest::PathName(path) << " pool " << (p != nullptr);
      EXPECT_EQ(wantC, cf) << vltest::PathName(path) << " pool " << (p != nullptr);
    }
  }
}

TEST_P(WtaOracleTest, U8MatchesTheRules) {
  const WtaCase c = GetParam();
  CheckWta<u8>(c, 255, [&](WorkerPool* p, const u8* cost, int cp, i16* d, int dp, u16* cf, int fp) {
    CensusStereo_SelectWtaU8(p, cost, cp, d, dp, cf, fp, c.rows, c.width, c.dmin, c.D);
  });
}

TEST_P(WtaOracleTest, S16MatchesTheRules) {
  WtaCase c = GetParam();
  // The largest range, 255, becomes 24735 and stays below the sentinel 32767.
  c.range *= 97;  // wider int16 costs
  CheckWta<i16>(c, 32767, [&](WorkerPool* p, const i16* cost, int cp, i16* d, int dp, u16* cf, int fp) {
    CensusStereo_SelectWtaS16(p, cost, cp, d, dp, cf, fp, c.rows, c.width, c.dmin, c.D);
  });
}

// D = 1 and D = 2 never leave a second candidate, while 17, 31 and 33 sit just beside multiples of
// 16. The last two cases have no rows and no columns, where nothing may be written.
INSTANTIATE_TEST_SUITE_P(Sizes, WtaOracleTest,
                         ::testing::Values(WtaCase{1, 0, 3, 7, 6}, WtaCase{2, -1, 5, 9, 4}, WtaCase{3, 2, 4, 11, 5},
                                           WtaCase{5, 0, 9, 13, 30}, WtaCase{16, 0, 6, 17, 8},
                                           WtaCase{17, -4, 7, 10, 200}, WtaCase{31, 3, 2, 21, 12},
                                           WtaCase{33, 0, 11, 8, 250}, WtaCase{64, -8, 5, 12, 40},
                                           WtaCase{100, 1, 4, 9, 255}, WtaCase{48, 0, 0, 4, 9},
                                           WtaCase{20, 0, 3, 0, 9}));

TEST(WtaExpected, ExamplesOfTheRules) {
  i16 d = 0;
  u16 cf = 1;
  // 5, 9, 5: index 0 wins, index 2 lies outside the excluded band: m2 = 5.
  const u8 a[3] = {5, 9, 5};
  CensusStereo_SelectWtaU8(nullptr, a, 3, &d, 1, &cf, 1, 1, 1, 0, 3);
  EXPECT_EQ(d, 2 * 16);
  EXPECT_EQ(cf, 0);
  // 10, 12, 40, 40: m2 = 40, min(30 * 16384 / 10, 16384).
  const u8 b[4] = {10, 12, 40, 40};
  CensusStereo_SelectWtaU8(nullptr, b, 4, &d, 1, &cf, 1, 1, 1, 0, 4);
  EXPECT_EQ(d, 3 * 16);
  EXPECT_EQ(cf, 16384);
  // All 255: i1 stays -1, disparity (dmin + D) * 16, confidence 0.
  const u8 c[4] = {255, 255, 255, 255};
  CensusStereo_SelectWtaU8(nullptr, c, 4, &d, 1, &cf, 1, 1, 1, 3, 4);
  EXPECT_EQ(d, (3 + 4) * 16);
  EXPECT_EQ(cf, 0);
  // A best cost of 0 gives confidence 0 even with a large second minimum.
  const i16 e[5] = {0, 900, 900, 900, 900};
  CensusStereo_SelectWtaS16(nullptr, e, 5, &d, 1, &cf, 1, 1, 1, 0, 5);
  EXPECT_EQ(d, 4 * 16);
  EXPECT_EQ(cf, 0);
  // D = 3 with the winner in the middle: no candidate for m2, which stays at
  // the sentinel.
  const i16 f[3] = {300, 100, 300};
  CensusStereo_SelectWtaS16(nullptr, f, 3, &d, 1, &cf, 1, 1, 1, 0, 3);
  // Index 1 gives 0 + 3 - 1 - 1 = 1, times 16. The confidence (32767 - 100) * 16384 / 100 is
  // capped.
  EXPECT_EQ(d, 16);
  EXPECT_EQ(cf, 16384);
}

// ---- other view ----

template <typename T>
void RightOracle(const T* row, i16* out, int width, int dmin, int D, int fullWidth, const i16* f2w, const i16* w2f,
                 int sentinel) {
  // The candidates of one output column lie on a diagonal of the costs: a step in j moves both the
  // reference column and the index within it.
  for (int k = 0; k < width; ++k) {
    const int x = w2f[k];
    int best = sentinel, jBest = -1;
    // Running j downward with a strict comparison keeps the larger disparity on a tie, the same
    // rule as in WtaOracle.
    for (int j = D - 1; j >= 0; --j) {
      const int xr = x + dmin + j;  // reference column seeing x at disparity dmin + j
      if (xr < 0 || xr >= fullWidth) continue;
      const int c = row[f2w[xr] * D + (D - 1 - j)];
      if (c < best) {
        best = c;
        jBest = j;
      }
    }
    // Without a winner the result is one disparity below the range, so it cannot be confused with
    // a match: dmin = 0 gives -16.
    out[k] = static_cast<i16>(jBest < 0 ? (dmin - 1) * 16 : (jBest + dmin) * 16);
  }
}

struct RightCase {
  int D;
  int dmin;
  int fullWidth;
  int step;  // working columns at every step-th full column
  int rows;
};

class SelectRightTest : public ::testing::TestWithParam<RightCase> {};

TEST_P(SelectRightTest, MatchesTheDiagonalSearch) {
  const RightCase c = GetParam();
  std::vector<i16> w2f, f2w(c.fullWidth);
  for (int x = 0; x < c.fullWidth; x += c.step) w2f.push_back(static_cast<i16>(x));
  const int width = static_cast<int>(w2f.size());
  // A full column maps to the working column at or left of it: with step 3, columns 3, 4 and 5 all
  // read working column 1.
  for (int x = 0; x < c.fullWidth; ++x) f2w[x] = static_cast<i16>(std::min(x / c.step, width - 1));
  const int costPitch = width * c.D + 1;
  // Costs of 0..8 make ties frequent, which puts the tie rule to the test; the i16 costs spread
  // over 0..699.
  std::vector<u8> cost8 = RandomCosts<u8>(static_cast<size_t>(costPitch) * c.rows, 9, 255, 7);
  std::vector<i16> cost16 = RandomCosts<i16>(static_cast<size_t>(costPitch) * c.rows, 700, 32767, 8);
  const int outPitch = width + 3;
  std::vector<i16> want8(static_cast<size_t>(outPitch) * c.rows, 0x3333), want16 = want8;
  for (int r = 0; r < c.rows; ++r) {
    RightOracle(cost8.data() + r * costPitch, want8.data() + r * outPitch, width, c.dmin, c.D, c.fullWidth, f2w.data(),
                w2f.data(), 255);
    RightOracle(cost16.data() + r * costPitch, want16.data() + r * outPitch, width, c.dmin, c.D, c.fullWidth,
                f2w.data(), w2f.data(), 32767);
  }
  vltest::ScopedPool pool(4);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    std::vector<i16> got8(want8.size(), 0x3333), got16(want16.size(), 0x3333);
    CensusStereo_SelectRightU8(p, cost8.data(), costPitch, got8.data(), outPitch, c.rows, width, c.dmin, c.D,
                               c.fullWidth, f2w.data(), w2f.data());
    CensusStereo_SelectRightS16(p, cost16.data(), costPitch, got16.data(), outPitch, c.rows, width, c.dmin, c.D,
                                c.fullWidth, f2w.data(), w2f.data());
    EXPECT_EQ(want8, got8);
    EXPECT_EQ(want16, got16);
  }
  // The single-row forms agree with the banded ones.
  std::vector<i16> row(width);
  CensusStereo_SelectRightRowU8(cost8.data(), row.data(), width, c.dmin, c.D, c.fullWidth, f2w.data(), w2f.data());
  EXPECT_TRUE(std::equal(row.begin(), row.end(), want8.begin()));
}

// D = 25 searches more disparities than the view has columns. With dmin = 40 and 45 columns, x = 5
// and up have no candidate; with dmin = -10, columns 0 and 3 have none.
INSTANTIATE_TEST_SUITE_P(Geometry, SelectRightTest,
                         ::testing::Values(RightCase{7, 0, 30, 1, 5}, RightCase{13, -3, 41, 1, 4},
                                           RightCase{16, 4, 50, 2, 6}, RightCase{25, 0, 12, 1, 3},
                                           RightCase{9, 40, 45, 1, 2}, RightCase{5, -10, 20, 3, 9}));

TEST(SelectRightEdges, RangeAtTheBorders) {
  // dmin = 0, fullWidth 4, D 3, unit columns; costs of column s at index i are 10 * s + i.
  const int D = 3, W = 4;
  std::vector<u8> cost(W * D);
  for (int s = 0; s < W; ++s) {
    for (int i = 0; i < D; ++i) cost[s * D + i] = static_cast<u8>(10 * s + i);
  }
  // The identity serves as both column maps, so working and full columns coincide.
  const i16 map[W] = {0, 1, 2, 3};
  i16 out[W];
  CensusStereo_SelectRightRowU8(cost.data(), out, W, 0, D, W, map, map);
  // x = 0 searches j = 2, 1, 0: costs 20 + 0, 10 + 1, 0 + 2 -> j = 0 wins (2).
  EXPECT_EQ(out[0], 0);
  // x = 3 has only j = 0 (reference column 3 at index D - 1).
  EXPECT_EQ(out[3], 0);
  // Every candidate at the sentinel: (dmin - 1) * 16.
  std::vector<u8> full(W * D, 255);
  CensusStereo_SelectRightRowU8(full.data(), out, W, 0, D, W, map, map);
  for (int k = 0; k < W; ++k) EXPECT_EQ(out[k], -16);
  // dmin beyond fullWidth - 1 - x: no candidate.
  CensusStereo_SelectRightRowU8(cost.data(), out, W, 5, D, W, map, map);
  for (int k = 0; k < W; ++k) EXPECT_EQ(out[k], 4 * 16);
}

}  // namespace
