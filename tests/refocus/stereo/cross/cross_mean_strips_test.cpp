// The vertical-then-horizontal mean on volumes with many disparities (whole
// blocks of 16 plus tails of 8 and of fewer) and widths of several column
// strips, against the brute-force region sums: every path, with and without
// pools, with the caller free, held to four processors (as many strips as
// the pool's threads) or held to one (the strips then run in order on the
// caller, whatever the pool), in place, the column sums in the caller's
// memory; and the rule that sets the strips' count by the threads that run
// them; and the lane helpers of the vector means against the scalar rule.
#include <gtest/gtest.h>

#include <vector>

#include "refocus/stereo/cross_aggregate.h"
#include "refocus/stereo/cross_mean_rows.h"
#include "refocus/stereo/stereo_bands.h"
#include "support/fixtures.h"
#include "support/held_processors.h"
#include "support/paths.h"
#include "support/pooled.h"
#include "cross_oracle.h"

namespace {

struct StripCase {
  int w, h, D, maxArm;
};

class CrossMeanStrips : public ::testing::TestWithParam<StripCase> {};

TEST_P(CrossMeanStrips, MatchesRegionSums) {
  const StripCase c = GetParam();
  const int pitch = c.w * c.D;
  std::vector<uint8_t> cost = vltest::RandomBytes(static_cast<size_t>(pitch) * c.h, 70 + c.D);
  const crosstest::Arms a = crosstest::RandomArms(c.w, c.h, c.w, c.maxArm, 80 + c.w);
  const std::vector<uint8_t> want = crosstest::CrossMeanOracle(cost, pitch, a, c.w, c.h, c.D, true);
  vltest::ScopedPool p4(4), p9(9);
  for (const int held : {0, 1, 4}) {
    vltest::ScopedProcessors one(held);
    if (held == 4 && !one.Ok()) continue;  // fewer processors: the free case is this one
    ASSERT_TRUE(!held || one.Ok());
    vltest::ForEachPath([&](VlPath) {
      for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), p4.get(), p9.get()}) {
        SCOPED_TRACE(testing::Message() << "pool " << (pool ? WorkerPool_GetThreadCount(pool) : 0) << " held "
                                        << held);
        std::vector<uint16_t> sums(static_cast<size_t>(c.h) * pitch, 0x5A5A);
        std::vector<uint8_t> io = cost;
        ASSERT_EQ(CensusStereo_CrossAggregateWith(pool, 0, sums.data(), io.data(), io.data(), pitch, a.l.data(),
                                                  a.r.data(), a.u.data(), a.d.data(), a.pitch, c.h, c.w, c.D),
                  VL_OK);
        for (size_t e = 0; e < io.size(); ++e)
          ASSERT_EQ(io[e], want[e]) << "x " << (e % pitch) / c.D << " y " << e / pitch << " d " << e % c.D;
        std::vector<uint8_t> out(cost.size(), 0x11);
        ASSERT_EQ(CensusStereo_CrossAggregate(pool, 0, cost.data(), out.data(), pitch, a.l.data(), a.r.data(),
                                              a.u.data(), a.d.data(), a.pitch, c.h, c.w, c.D),
                  VL_OK);
        ASSERT_EQ(out, want);
      }
    });
  }
}

// 128 disparities (eight blocks), 40 (two blocks and a float tail of 8), 45
// (and an exact-division tail of 5), 16; widths of two and three strips, tall
// enough for the strips' rings of rows; arms from short (many upper ends
// formed before their pixel) to longer than the last case is tall (whole
// column sums then).
INSTANTIATE_TEST_SUITE_P(Cases, CrossMeanStrips,
                         ::testing::Values(StripCase{270, 24, 128, 3}, StripCase{300, 30, 40, 6},
                                           StripCase{530, 16, 45, 4}, StripCase{290, 40, 16, 9},
                                           StripCase{260, 7, 24, 40}));

TEST(CrossMeanStripsArms, LongArmsInTheLastRowsOnly) {
  // Short arms everywhere but a few pixels of the last rows reaching far up
  // and left: the longest arms, which size the rings, lie in one row band.
  const int w = 280, h = 48, D = 24, pitch = w * D;
  const std::vector<uint8_t> cost = vltest::RandomBytes(static_cast<size_t>(pitch) * h, 91);
  crosstest::Arms a = crosstest::RandomArms(w, h, w, 1, 92);
  for (int x = 100; x < w; x += 37) {
    const size_t i = static_cast<size_t>(h - 2) * w + x;
    a.u[i] = 40;
    a.l[i] = 30;
  }
  const std::vector<uint8_t> want = crosstest::CrossMeanOracle(cost, pitch, a, w, h, D, true);
  vltest::ScopedPool p4(4), p9(9);
  vltest::ForEachPath([&](VlPath) {
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), p4.get(), p9.get()}) {
      std::vector<uint16_t> sums(static_cast<size_t>(h) * pitch);
      std::vector<uint8_t> io = cost;
      ASSERT_EQ(CensusStereo_CrossAggregateWith(pool, 0, sums.data(), io.data(), io.data(), pitch, a.l.data(),
                                                a.r.data(), a.u.data(), a.d.data(), a.pitch, h, w, D),
                VL_OK);
      ASSERT_EQ(io, want) << "pool " << (pool != nullptr);
    }
  });
}

// The matcher's band count, and so the strips' count: one per thread of the
// batch (the pool's workers and the joining caller) while the caller's
// processors can run them all at once, else one per processor, never fewer
// than the pool's threads or four; one without a pool.
TEST(CrossMeanStripsCount, FollowsTheThreadsThatCanRunAtOnce) {
  vltest::ScopedPool p4(4), p5(5), p9(9);
  {
    vltest::ScopedProcessors many(10);
    if (!many.Ok()) GTEST_SKIP() << "fewer than ten processors";
    EXPECT_EQ(CensusStereo_PoolBands(p4), 5);
    EXPECT_EQ(CensusStereo_PoolBands(p9), 10);
  }
  {
    vltest::ScopedProcessors five(5);
    ASSERT_TRUE(five.Ok());
    EXPECT_EQ(CensusStereo_PoolBands(p4), 5);
    EXPECT_EQ(CensusStereo_PoolBands(p9), 9);
  }
  {
    vltest::ScopedProcessors four(4);
    ASSERT_TRUE(four.Ok());
    EXPECT_EQ(CensusStereo_PoolBands(p4), 4);
    EXPECT_EQ(CensusStereo_PoolBands(p5), 5);
  }
  {
    vltest::ScopedProcessors two(2);
    ASSERT_TRUE(two.Ok());
    EXPECT_EQ(CensusStereo_PoolBands(p4), 4);
  }
  vltest::ScopedProcessors one(1);
  ASSERT_TRUE(one.Ok());
  EXPECT_EQ(CensusStereo_PoolBands(p4), 4);
  EXPECT_EQ(CensusStereo_PoolBands(nullptr), 1);
}

// Sixteen rounded means at once against the scalar rule, over region sizes
// from one pixel to the largest region (511 x 511, where s + half passes
// 2^24 and the float product rounds) and sums from zero to the all-255 top,
// and two eight-lane means against the same rule.
TEST(CrossMeanLanes, SixteenMeansFollowTheScalarRule) {
  const std::vector<uint8_t> r = vltest::RandomBytes(4096, 99);
  size_t k = 0;
  const auto next = [&] {
    const uint32_t v = uint32_t(r[k % r.size()]) | uint32_t(r[(k + 1) % r.size()]) << 8 |
                       uint32_t(r[(k + 2) % r.size()]) << 16;
    k += 3;
    return v;
  };
  for (const uint32_t n : {1u, 2u, 3u, 7u, 255u, 256u, 1021u, 65535u, 65793u, 261120u, 261121u}) {
    for (int round = 0; round < 8; ++round) {
      uint32_t s[16];
      const uint64_t top = uint64_t(255) * n;
      for (int i = 0; i < 16; ++i) {
        if (round == 0) s[i] = i % 2 ? uint32_t(top) : 0u;  // both ends
        else if (round == 1) s[i] = uint32_t(top - uint64_t(i % 4));  // just below the top
        else s[i] = uint32_t(uint64_t(next()) * (top + 1) >> 24);
      }
      const uint32_t half = n / 2;
      const float recip = 1.0f / static_cast<float>(n);
      const simde_uint32x4_t hv = simde_vdupq_n_u32(half);
      const simde_float32x4_t rv = simde_vdupq_n_f32(recip);
      const simde_uint32x4_t v0 = simde_vld1q_u32(s), v1 = simde_vld1q_u32(s + 4);
      const simde_uint32x4_t v2 = simde_vld1q_u32(s + 8), v3 = simde_vld1q_u32(s + 12);
      uint8_t got[16], eight[16];
      simde_vst1q_u8(got, CensusStereo_MeanLanes16(v0, v1, v2, v3, hv, rv));
      simde_vst1_u8(eight, CensusStereo_MeanLanes8(v0, v1, hv, rv));
      simde_vst1_u8(eight + 8, CensusStereo_MeanLanes8(v2, v3, hv, rv));
      for (int i = 0; i < 16; ++i) {
        const uint8_t want = uint8_t(int32_t(static_cast<float>(static_cast<int32_t>(s[i] + half)) * recip));
        ASSERT_EQ(got[i], want) << "n " << n << " s " << s[i] << " lane " << i;
        ASSERT_EQ(eight[i], want) << "n " << n << " s " << s[i] << " lane " << i;
      }
    }
  }
}

}  // namespace
