/*
 * Checks four render lookup tables against independent expectations. The pool index and shine gain
 * tables are recomputed entry by entry, while the gate table and matte curve are held only to
 * fixed entries and overall properties. The tests share no state, so they run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "refocus/render/render_tables.h"

namespace {

TEST(RenderTables, GrainPoolIndexTableIsTheSeededGeneratorModulo4096) {
  cv::RNG rng(666);
  // Each next() advances the generator, so entries must be compared in ascending order from a
  // fresh seed.
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(GrainPoolIndexTable[i], static_cast<i16>(rng.next() % 4096u)) << i;
  EXPECT_EQ(GrainPoolIndexTable[0], 2052);
  EXPECT_EQ(GrainPoolIndexTable[3], 924);
}

TEST(RenderTables, GrainGateTableKeepsItsHeadAndIsSpreadUniformly) {
  EXPECT_EQ(GrainGateTable[0], 3568);
  EXPECT_EQ(GrainGateTable[1], 849);
  EXPECT_EQ(GrainGateTable[2], 22212);
  EXPECT_EQ(GrainGateTable[3], 7711);
  int bins[16] = {};
  double lag = 0, mean = 0;
  for (int i = 0; i < 32768; ++i) {
    ASSERT_GE(GrainGateTable[i], 0);
    ASSERT_LE(GrainGateTable[i], 32766);
    // The fatal range checks above keep this index inside bins: 32766 * 16 / 32767 gives 15, but
    // 32767 would give 16.
    ++bins[GrainGateTable[i] * 16 / 32767];
    mean += GrainGateTable[i];
  }
  mean /= 32768;
  double var = 0;
  for (int i = 0; i < 32768; ++i) var += (GrainGateTable[i] - mean) * (GrainGateTable[i] - mean);
  for (int i = 1; i < 32768; ++i) lag += (GrainGateTable[i] - mean) * (GrainGateTable[i - 1] - mean);
  // An even spread puts 32768 / 16 = 2048 values in each bin; counts from 1885 to 2211 pass.
  for (int b : bins) EXPECT_NEAR(b, 2048, 2048 * 0.08);
  EXPECT_NEAR(mean, 16383, 300);
  EXPECT_LT(std::fabs(lag / var), 0.03);  // neighbouring values independent
}

TEST(RenderTables, ShineGainRowsRiseLinearlyToTheirMaxima) {
  const double k[19] = {0.35174, 0.33096, 0.3089, 0.2863,  0.2668,  0.24777, 0.2306, 0.2123, 0.19295, 0.17325,
                        0.15594, 0.13584, 0.1161, 0.09703, 0.0787, 0.0612,  0.0452, 0.0294, 0.01247};
  const int top[19] = {90, 85, 79, 74, 69, 64, 59, 55, 50, 45, 40, 35, 30, 25, 21, 16, 12, 8, 4};
  for (int r = 0; r < 128; ++r)
    for (int b = 0; b < 256; ++b) {
      // Rows from 19 on stay at 1, and so does column 0, where ceil(0) is raised to 1.
      int want = 1;
      if (r < 19) {
        want = std::max(1, static_cast<int>(std::ceil(b * k[r])));
        // Single and double precision must round up to the same gain.
        ASSERT_EQ(want, std::max(1, static_cast<int>(std::ceil(b * static_cast<float>(k[r]))))) << r << " " << b;
      }
      ASSERT_EQ(ShineGainTable[r][b], want) << r << " " << b;
      if (b > 0) {
        ASSERT_GE(ShineGainTable[r][b], ShineGainTable[r][b - 1]);
      }
    }
  for (int r = 0; r < 19; ++r) EXPECT_EQ(ShineGainTable[r][255], top[r]) << r;
}

TEST(RenderTables, MatteCurveKeepsItsEndsAndNeverFalls) {
  EXPECT_EQ(MatteCurveTable[0], 0);
  EXPECT_EQ(MatteCurveTable[255], 255);
  // Equal neighbours pass, so flat stretches are allowed.
  for (int i = 1; i < 256; ++i) EXPECT_GE(MatteCurveTable[i], MatteCurveTable[i - 1]) << i;
}

}  // namespace
