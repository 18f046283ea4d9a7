// The vertical-then-horizontal mean on volumes with many disparities (whole
// blocks of 16 plus tails of 8 and of fewer) and widths of several column
// strips, against the brute-force region sums: every path, with and without
// pools, with the caller free, held to four processors (as many strips as
// the pool's threads) or held to one (the strips then run in order on the
// caller, whatever the pool), in place, the column sums in the caller's
// memory; and the rule that sets the strips' count by the threads that run
// them.
#include <gtest/gtest.h>

#include <vector>

#include "refocus/stereo/cross_aggregate.h"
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

}  // namespace
