// The two-pass aggregation's pieces: the per-pixel sum with winner search on
// both paths against a plain loop, and the whole aggregation with band counts
// above four (pools larger than the stage's four bands, more bands than rows
// or columns) and with the single row band of a caller held to one processor
// against the four-direction brute force, also with the sum volume as
// working memory only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "refocus/stereo/sgm_paths_fused.h"
#include "refocus/stereo/sgm_paths_lr.h"
#include "sgm_oracle.h"
#include "support/fixtures.h"
#include "support/held_processors.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

class SumSelectTest : public vltest::PathTest {};

TEST_P(SumSelectTest, SumWinnerAndOtherViewMinimaMatchPlainLoops) {
  for (int D : {1, 2, 3, 7, 8, 9, 16, 24, 37, 128}) {
    for (uint32_t seed = 0; seed < 40; ++seed) {
      const std::vector<u8> r = vltest::RandomBytes(size_t(4 * D), seed * 131u + D);
      std::vector<u8> l0(D), l1(D);
      std::vector<i16> sum(D + 1), want(D);
      for (int d = 0; d < D; ++d) {
        // Few distinct values so that equal minima, equal second minima and
        // minima next to the winner are common; seed 0 is all equal.
        l0[d] = u8(seed == 0 ? 5 : r[4 * d] % 6);
        l1[d] = u8(seed == 0 ? 5 : r[4 * d + 1] % 5);
        sum[d] = i16(seed == 0 ? 900 : 470 + (r[4 * d + 2] % 4) * (seed % 3));
        want[d] = i16(sum[d] + l0[d] + l1[d]);
      }
      sum[D] = 0x5A5A;  // must stay untouched
      // Running minima of the other view, some below, some equal to and some
      // above the new sums, and some at the sentinel.
      std::vector<i16> rc(D), wantRc(D);
      std::vector<u16> ri(D), wantRi(D);
      for (int d = 0; d < D; ++d) {
        rc[d] = i16(d % 5 == 4 ? 32767 : want[d] + int(r[4 * d + 3] % 3) - 1);
        ri[d] = u16(1000 + d);
      }
      for (int d = 0; d < D; ++d) {
        const bool take = want[d] <= rc[d];
        wantRc[d] = take ? want[d] : rc[d];
        wantRi[d] = take ? u16(D - 1 - d) : ri[d];
      }
      int best = want[0], index = 0;
      for (int d = 1; d < D; ++d)
        if (want[d] < best) best = want[d], index = d;
      int second = 32767;
      for (int d = 0; d < D; ++d)
        if (d < index - 1 || d > index + 1) second = std::min<int>(second, want[d]);
      CensusStereoWinner w{-1, -1, -1};
      const bool right = seed % 2 == 1;
      if (Path() == VL_PATH_NEON) {
        CensusStereo_SumSelect_NEON(l0.data(), l1.data(), sum.data(), D, &w);
        if (right) CensusStereo_RightMin_NEON(sum.data(), D, rc.data(), ri.data());
      } else {
        CensusStereo_SumSelect_C(l0.data(), l1.data(), sum.data(), D, &w);
        if (right) CensusStereo_RightMin_C(sum.data(), D, rc.data(), ri.data());
      }
      if (right) {
        ASSERT_EQ(rc, wantRc) << "D " << D << " seed " << seed;
        ASSERT_EQ(ri, wantRi) << "D " << D << " seed " << seed;
      }
      ASSERT_EQ(std::vector<i16>(sum.begin(), sum.begin() + D), want) << "D " << D << " seed " << seed;
      ASSERT_EQ(sum[D], 0x5A5A);
      ASSERT_EQ(w.best, best) << "D " << D << " seed " << seed;
      ASSERT_EQ(w.index, index) << "D " << D << " seed " << seed;
      ASSERT_EQ(w.second, second) << "D " << D << " seed " << seed;
    }
  }
}

// The row pass's kernel sums four byte paths; values up to 255 in every
// input reach the top of the sums' range.
TEST_P(SumSelectTest, FourPathSumWinnerAndOtherViewMinimaMatchPlainLoops) {
  for (int D : {1, 2, 3, 7, 8, 9, 16, 24, 37, 128}) {
    for (uint32_t seed = 0; seed < 40; ++seed) {
      const std::vector<u8> r = vltest::RandomBytes(size_t(6 * D), seed * 977u + D);
      const int base = seed % 4 == 3 ? 250 : 0;
      std::vector<u8> l0(D), l1(D), l2(D), l3(D);
      std::vector<i16> sum(D + 1), want(D);
      for (int d = 0; d < D; ++d) {
        l0[d] = u8(seed == 0 ? 7 : base + r[6 * d] % 6);
        l1[d] = u8(seed == 0 ? 7 : base + r[6 * d + 1] % 5);
        l2[d] = u8(seed == 0 ? 7 : base + r[6 * d + 2] % 3);
        l3[d] = u8(seed == 0 ? 7 : base + r[6 * d + 3] % 4);
        want[d] = i16(l0[d] + l1[d] + l2[d] + l3[d]);
      }
      sum[D] = 0x5A5A;
      std::vector<i16> rc(D), wantRc(D);
      std::vector<u16> ri(D), wantRi(D);
      for (int d = 0; d < D; ++d) {
        rc[d] = i16(d % 5 == 4 ? 32767 : want[d] + int(r[6 * d + 4] % 3) - 1);
        ri[d] = u16(2000 + d);
        const bool take = want[d] <= rc[d];
        wantRc[d] = take ? want[d] : rc[d];
        wantRi[d] = take ? u16(D - 1 - d) : ri[d];
      }
      int best = want[0], index = 0;
      for (int d = 1; d < D; ++d)
        if (want[d] < best) best = want[d], index = d;
      int second = 32767;
      for (int d = 0; d < D; ++d)
        if (d < index - 1 || d > index + 1) second = std::min<int>(second, want[d]);
      CensusStereoWinner w{-1, -1, -1};
      const bool right = seed % 2 == 1;
      i16* rcp = right ? rc.data() : nullptr;
      u16* rip = right ? ri.data() : nullptr;
      if (Path() == VL_PATH_NEON)
        CensusStereo_SumSelect4_NEON(l0.data(), l1.data(), l2.data(), l3.data(), sum.data(), D, &w, rcp, rip);
      else
        CensusStereo_SumSelect4_C(l0.data(), l1.data(), l2.data(), l3.data(), sum.data(), D, &w, rcp, rip);
      if (right) {
        ASSERT_EQ(rc, wantRc) << "D " << D << " seed " << seed;
        ASSERT_EQ(ri, wantRi) << "D " << D << " seed " << seed;
      }
      ASSERT_EQ(std::vector<i16>(sum.begin(), sum.begin() + D), want) << "D " << D << " seed " << seed;
      ASSERT_EQ(sum[D], 0x5A5A);
      ASSERT_EQ(w.best, best) << "D " << D << " seed " << seed;
      ASSERT_EQ(w.index, index) << "D " << D << " seed " << seed;
      ASSERT_EQ(w.second, second) << "D " << D << " seed " << seed;
    }
  }
}

VL_INSTANTIATE_PATHS(SumSelectTest);

// Pools of 1, 8 and 16 threads (bands follow the threads; 32 bands on a
// 5 x 9 image leave some bands empty) give the brute-force result, and so
// does the one row band of a caller held to one processor.
// One run of the fused paths over the whole picture (identity columns, the
// tests' penalties 20 and 80), its sums compact in H x W x D.
struct FusedMaps {
  std::vector<i16> sum, raw, cons, other;
  std::vector<u16> conf;
  i32 status;
};
FusedMaps RunFused(WorkerPool* pool, const sgmtest::Inputs& in, int H, int W, int D, int dmin,
                   const std::vector<i16>& ident, i32 keepSum) {
  const size_t n = size_t(H) * W;
  FusedMaps m{std::vector<i16>(n * D), std::vector<i16>(n), std::vector<i16>(n), std::vector<i16>(n),
              std::vector<u16>(n), 0};
  m.status = CensusStereo_AggregatePathsLR(pool, 0, in.cost.data(), in.costPitch, m.sum.data(), W * D,
                                           in.guide.data(), in.guidePitch, m.raw.data(), m.cons.data(),
                                           m.other.data(), W, m.conf.data(), W, H, W, dmin, D, 20, 80, 1, 0, 1, W,
                                           ident.data(), ident.data(), keepSum);
  return m;
}

// The fused run's four maps against the brute force's, pixel by pixel.
::testing::AssertionResult SameMaps(const sgmtest::SelectResult& ref, const std::vector<i16>& raw,
                                    const std::vector<i16>& cons, const std::vector<i16>& other,
                                    const std::vector<u16>& conf) {
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != ref.raw[i] || cons[i] != ref.cons[i] || other[i] != ref.other[i] || conf[i] != ref.conf[i])
      return ::testing::AssertionFailure() << "pixel " << i << ": raw " << raw[i] << " / " << ref.raw[i] << ", cons "
                                           << cons[i] << " / " << ref.cons[i] << ", other " << other[i] << " / "
                                           << ref.other[i] << ", conf " << conf[i] << " / " << ref.conf[i];
  }
  return ::testing::AssertionSuccess();
}

// The sum of the four directions' path costs, by brute force.
std::vector<int> OracleFourPathSum(const sgmtest::Inputs& in, int H, int W, int D) {
  std::vector<int> S(size_t(H) * W * D, 0);
  for (int dir = 0; dir < 4; ++dir) {
    const std::vector<int> L = sgmtest::OracleDirection(dir, in, 20, 80, 255);
    for (size_t i = 0; i < S.size(); ++i) S[i] += L[i];
  }
  return S;
}

TEST(FusedPaths, BandCountsFollowingThePoolKeepTheResult) {
  struct Case {
    int H, W, D, dmin;
  };
  // D = 32 and 16 with whole-vector pitches take the streamed vertical stores.
  for (const Case c : {Case{5, 9, 6, -2}, Case{21, 34, 24, 0}, Case{40, 17, 37, 3}, Case{19, 23, 32, 1},
                       Case{3, 41, 16, -4}}) {
    const sgmtest::Inputs in = sgmtest::MakeInputs(c.H, c.W, c.D, 158, 2, 91u + c.H);
    const std::vector<int> S = OracleFourPathSum(in, c.H, c.W, c.D);
    std::vector<i16> ident(c.W);
    for (int x = 0; x < c.W; ++x) ident[x] = i16(x);
    const sgmtest::SelectResult ref = sgmtest::OracleSelect(S, c.H, c.W, c.D, c.dmin, 1, c.W, ident, ident, 32767);
    for (const int held : {0, 1}) {
      for (u32 threads : {1u, 8u, 16u}) {
        vltest::ScopedPool pool(threads);
        vltest::ScopedProcessors one(held ? 1 : 0);
        ASSERT_TRUE(!held || one.Ok());
        if (held) {
          ASSERT_EQ(CensusStereo_FusedRowBands(pool, c.H), 1);
        }
        for (VlPath path : vltest::kCpuPaths) {
          vltest::PathGuard guard(path);
          const FusedMaps m = RunFused(pool, in, c.H, c.W, c.D, c.dmin, ident, 1);
          ASSERT_EQ(m.status, 0);
          const std::vector<i16>& sum = m.sum;
          for (size_t i = 0; i < S.size(); ++i) ASSERT_EQ(sum[i], S[i]) << threads << " threads, element " << i;
          ASSERT_TRUE(SameMaps(ref, m.raw, m.cons, m.other, m.conf)) << threads << " threads";
        }
      }
    }
  }
}

// With the sums not kept the column pass parks L2 in compact rows (and with
// several row bands, as a pool of 8 gives, L3 too) and the row pass writes no
// sum back; the maps stay those of the brute force. Identity column maps take
// that way (D = 16 and 32 with whole-vector rows take the streamed compact
// stores, D = 37 the plain ones); every other full column keeps the sums,
// which the other view's winners are read from. A row pitch of half a vector
// more than the row takes the plain stores. The volume has exactly the rows'
// size, so a compact row past its end would be seen.
TEST(FusedPaths, SumsNotKeptGiveTheMapsOfTheBruteForce) {
  struct Case {
    int H, W, D, dmin, scale, pad;
  };
  for (const Case c : {Case{21, 34, 16, 0, 1, 0}, Case{19, 23, 32, 1, 1, 0}, Case{40, 17, 37, 3, 1, 0},
                       Case{6, 9, 6, -2, 1, 0}, Case{18, 27, 16, 1, 1, 8}, Case{22, 31, 16, 2, 2, 0},
                       Case{17, 20, 13, -1, 2, 0}}) {
    const sgmtest::Inputs in = sgmtest::MakeInputs(c.H, c.W, c.D, 158, 2, 57u + c.H + c.D);
    const std::vector<int> S = OracleFourPathSum(in, c.H, c.W, c.D);
    const int fullWidth = c.W * c.scale - (c.scale > 1 ? 1 : 0);
    std::vector<i16> w2f(c.W), f2w(fullWidth);
    for (int k = 0; k < c.W; ++k) w2f[k] = i16(std::min(k * c.scale, fullWidth - 1));
    for (int x = 0; x < fullWidth; ++x) f2w[x] = i16(std::min((x + c.scale / 2) / c.scale, c.W - 1));
    const sgmtest::SelectResult ref = sgmtest::OracleSelect(S, c.H, c.W, c.D, c.dmin, 1, fullWidth, f2w, w2f, 32767);
    for (const int held : {0, 1}) {
      for (u32 threads : {0u, 1u, 8u}) {
        vltest::ScopedPool pool(threads);
        vltest::ScopedProcessors one(held ? 1 : 0);
        ASSERT_TRUE(!held || one.Ok());
        for (VlPath path : vltest::kCpuPaths) {
          vltest::PathGuard guard(path);
          const size_t n = size_t(c.H) * c.W;
          const int sumPitch = c.W * c.D + c.pad;
          std::vector<i16> sum(size_t(c.H) * sumPitch, 0x5A5A), raw(n), cons(n), other(n);
          std::vector<u16> conf(n);
          ASSERT_EQ(CensusStereo_AggregatePathsLR(threads ? pool.get() : nullptr, 0, in.cost.data(), in.costPitch,
                                                  sum.data(), sumPitch, in.guide.data(), in.guidePitch, raw.data(),
                                                  cons.data(), other.data(), c.W, conf.data(), c.W, c.H, c.W, c.dmin,
                                                  c.D, 20, 80, 1, 0, 1, fullWidth, f2w.data(), w2f.data(), 0),
                    0);
          ASSERT_TRUE(SameMaps(ref, raw, cons, other, conf))
              << c.W << "x" << c.H << " D " << c.D << ", " << threads << " threads";
        }
      }
    }
  }
}

// The row pass walks each row path with the previous pixel's vectors shifted
// into place when D is a multiple of 16 (16 here; 37 keeps the offset loads
// and a tail past the vectors): rows of one pixel (no step), two and three,
// and odd widths and heights give the brute force's sums and maps, with pools
// of one worker and of four, with the sums kept and as working memory, on the
// scalar and the vector kernels.
TEST(FusedPaths, RowWalksOfShortAndOddRowsGiveTheBruteForce) {
  struct Case {
    int H, W, D, dmin;
  };
  for (const Case c : {Case{5, 1, 16, 0}, Case{3, 2, 37, -1}, Case{9, 3, 16, 1}, Case{7, 33, 37, 2},
                       Case{1, 5, 16, 0}}) {
    const sgmtest::Inputs in = sgmtest::MakeInputs(c.H, c.W, c.D, 158, 2, 311u + c.W * 7 + c.H);
    const std::vector<int> S = OracleFourPathSum(in, c.H, c.W, c.D);
    std::vector<i16> ident(c.W);
    for (int x = 0; x < c.W; ++x) ident[x] = i16(x);
    const sgmtest::SelectResult ref = sgmtest::OracleSelect(S, c.H, c.W, c.D, c.dmin, 1, c.W, ident, ident, 32767);
    for (u32 threads : {1u, 4u}) {
      vltest::ScopedPool pool(threads);
      for (const i32 keepSum : {1, 0}) {
        for (VlPath path : vltest::kCpuPaths) {
          vltest::PathGuard guard(path);
          const FusedMaps m = RunFused(pool, in, c.H, c.W, c.D, c.dmin, ident, keepSum);
          ASSERT_EQ(m.status, 0);
          const std::vector<i16>& sum = m.sum;
          const std::string at = std::to_string(c.W) + "x" + std::to_string(c.H) + " D " + std::to_string(c.D) +
                                 ", " + std::to_string(threads) + " workers, keepSum " + std::to_string(keepSum);
          if (keepSum) {
            for (size_t i = 0; i < S.size(); ++i) ASSERT_EQ(sum[i], S[i]) << at << ", element " << i;
          }
          ASSERT_TRUE(SameMaps(ref, m.raw, m.cons, m.other, m.conf)) << at;
        }
      }
    }
  }
}

// The row bands on each side of one processor: two per thread (at least
// four, at most the rows) for a caller that may use two, one for a caller
// held to one, one without a pool.
TEST(FusedPaths, RowBandsFollowTheProcessorsOfTheCaller) {
  vltest::ScopedPool three(3), eight(8);
  {
    vltest::ScopedProcessors two(2);
    if (!two.Ok()) GTEST_SKIP() << "fewer than two processors";
    EXPECT_EQ(CensusStereo_FusedRowBands(three, 100), 8);
    EXPECT_EQ(CensusStereo_FusedRowBands(eight, 100), 18);
    EXPECT_EQ(CensusStereo_FusedRowBands(eight, 5), 5);
    EXPECT_EQ(CensusStereo_FusedRowBands(nullptr, 100), 1);
  }
  vltest::ScopedProcessors one(1);
  ASSERT_TRUE(one.Ok());
  EXPECT_EQ(CensusStereo_FusedRowBands(three, 100), 1);
  EXPECT_EQ(CensusStereo_FusedRowBands(eight, 100), 1);
  EXPECT_EQ(CensusStereo_FusedRowBands(nullptr, 100), 1);
}

}  // namespace
