// The mask engine's maths against the standard library: integer square roots
// at every square and square minus one, the tables entry by entry, the
// trigonometric, exponential and logarithm functions within their table
// resolution, and the known exact values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "facemask/fm_math.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(FmMath, IntegerSquareRootAtSquaresAndBelow) {
  EXPECT_EQ(FmMath_ISqrt(0), 0u);
  EXPECT_EQ(FmMath_ISqrt(15), 3u);
  EXPECT_EQ(FmMath_ISqrt(16), 4u);
  // The largest input: 65536 squared is 2^32 and no longer fits, so the root stops at 65535.
  EXPECT_EQ(FmMath_ISqrt(0xFFFFFFFFu), 65535u);
  for (uint64_t k = 1; k <= 65535; ++k) {
    const uint32_t sq = static_cast<uint32_t>(k * k);
    ASSERT_EQ(FmMath_ISqrt(sq), k) << k;
    // Together the three checks pin both ends of each run of equal roots: for k = 5, 24 gives 4,
    // while 25 and 35 give 5.
    ASSERT_EQ(FmMath_ISqrt(sq - 1), k - 1) << k;
    // For k = 65535 the end of the run is 0xFFFFFFFF, already checked above.
    if (k < 65535) {
      ASSERT_EQ(FmMath_ISqrt(sq + 2 * static_cast<uint32_t>(k)), k) << k;  // (k + 1)^2 - 1
    }
  }
}

TEST(FmMath, FastSquareRoot) {
  EXPECT_EQ(FmMath_Sqrt(4.0f), 2.0f);
  EXPECT_EQ(FmMath_Sqrt(100.0f), 10.0f);
  // Zero yields a tiny positive number, not 0, so a caller must not compare the root with zero.
  const float z = FmMath_Sqrt(0.0f);
  EXPECT_GT(z, 0.0f);
  EXPECT_LT(z, 1e-19f);
  // Multiplying by 1.37 spreads about 110 samples evenly over fifteen decades, and the ratio makes
  // the bound relative.
  for (float x = 1e-6f; x < 1e9f; x *= 1.37f) EXPECT_NEAR(FmMath_Sqrt(x) / std::sqrt(x), 1.0, 2e-7) << x;
}

TEST(FmMath, TablesFollowTheirRules) {
  const u16* S = FmSinTable();
  const u16* C = FmCosTable();
  for (int k = 0; k <= 360; ++k) {
    // Entries are floored, not rounded, at quarter-degree steps from 0 to 90 degrees. In double,
    // sin(30) lands just under 0.5 and gives 511 at k = 120, while cos(60) gives 512 at k = 240.
    ASSERT_EQ(S[k], static_cast<u16>(std::floor(1024.0 * std::sin(k * 0.25 * kPi / 180.0)))) << k;
    ASSERT_EQ(C[k], static_cast<u16>(std::floor(1024.0 * std::cos(k * 0.25 * kPi / 180.0)))) << k;
    if (k > 0) {
      // Equal neighbours are allowed: flooring makes entries 1 and 2 of the cosine both 1023.
      ASSERT_LE(C[k], C[k - 1]);
    }
  }
  EXPECT_EQ(S[120], 511);
  EXPECT_EQ(S[360], 1024);
  EXPECT_EQ(C[0], 1024);
  EXPECT_EQ(C[240], 512);
  EXPECT_EQ(C[360], 0);
  for (int k = 0; k <= 4096; ++k) {
    // Rounding to six decimals is off by at most 5e-7, and the bound adds a little slack to that.
    ASSERT_NEAR(FmExpFracTable()[k], std::exp(k / 4096.0), 5.1e-7) << k;
    ASSERT_NEAR(FmLnFracTable()[k], std::log1p(k / 4096.0), 5.1e-7) << k;
  }
  // 1048576 is 4096 * 256, so the 256 fine entries subdivide one step of the 4096-step table. The
  // fine logarithm table splits such a step into 1024.
  for (int k = 0; k < 256; ++k) ASSERT_NEAR(FmExpFineTable()[k], std::exp(k / 1048576.0), 5.1e-7) << k;
  for (int k = 0; k <= 1024; ++k) ASSERT_NEAR(FmLnFineTable()[k], std::log1p(k / 4194304.0), 5.1e-7) << k;
  // The table ends at 88 because e^88 still fits a float and e^89 does not.
  for (int k = 0; k <= 88; ++k) ASSERT_DOUBLE_EQ(FmExpIntTable()[k], std::exp(static_cast<double>(k))) << k;
  EXPECT_DOUBLE_EQ(FmExpFracTable()[4096], 2.718282);
  EXPECT_DOUBLE_EQ(FmLnFracTable()[4096], 0.693147);
}

// Works in double and rounds to float once; the result can fall just short of a whole degree,
// which matters where a function truncates.
float Rad(double deg) { return static_cast<float>(deg * kPi / 180.0); }

TEST(FmTrig, SineAndCosine) {
  EXPECT_EQ(FmTrig_Sin(0.0f), 0.0f);
  EXPECT_EQ(FmTrig_Sin(static_cast<float>(kPi / 2)), 1.0f);
  EXPECT_EQ(FmTrig_Sin(static_cast<float>(kPi)), 0.0f);
  EXPECT_EQ(FmTrig_Sin(static_cast<float>(3 * kPi / 2)), -1.0f);
  EXPECT_EQ(FmTrig_Sin(static_cast<float>(-kPi / 2)), -1.0f);
  // This is sine table entry 120 unchanged, so the floor shows in the result: 511, not 512.
  EXPECT_EQ(FmTrig_Sin(static_cast<float>(kPi / 6)), 511.0f / 1024.0f);
  EXPECT_EQ(FmTrig_Cos(0.0f), 1.0f);
  // The true cosine is already negative here. The test fixes that the sign turns later, somewhere
  // between 91 and 92 degrees.
  EXPECT_GT(FmTrig_Cos(Rad(90.5)), 0.0f);
  EXPECT_GT(FmTrig_Cos(Rad(91.0)), 0.0f);  // 90.99999 degrees after the conversion
  EXPECT_LT(FmTrig_Cos(Rad(92.0)), 0.0f);
  EXPECT_LT(FmTrig_Cos(Rad(268.0)), 0.0f);
  EXPECT_GT(FmTrig_Cos(Rad(271.0)), 0.0f);
  // Whole-table accuracy: a quarter degree step and the 1/1024 floor; the
  // cosine, a root of 1 - sin^2, loses that accuracy near +-90 degrees.
  for (double d = -720; d <= 720; d += 0.37) {
    const double s = std::sin(d * kPi / 180);
    ASSERT_NEAR(FmTrig_Sin(Rad(d)), s, 0.0045) << d;
    // At |sin| = 0.95 the cosine is about 0.31, and the root magnifies an error of the sine by
    // 0.95 / 0.31, about 3 times.
    if (std::fabs(s) < 0.95) {
      ASSERT_NEAR(FmTrig_Cos(Rad(d)), std::cos(d * kPi / 180), 0.0045) << d;
    }
  }
}

TEST(FmTrig, InverseFunctions) {
  // Zero equals table entry 360, yet the answer is the angle of entry 359. The loop over entries
  // below therefore stops short of 359.
  EXPECT_FLOAT_EQ(FmTrig_Acos(0.0f), 89.75f * 3.1415927f / 180.0f);
  EXPECT_EQ(FmTrig_Acos(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(FmTrig_Acos(-1.0f), 3.1415927f);
  // Outside [-1, 1] as +-1; NaN (the arc tangent of 0 / 0) as 0.
  EXPECT_EQ(FmTrig_Acos(1.5f), 0.0f);
  EXPECT_FLOAT_EQ(FmTrig_Acos(-3.0f), 3.1415927f);
  EXPECT_FLOAT_EQ(FmTrig_Acos(std::nanf("")), FmTrig_Acos(0.0f));
  EXPECT_FLOAT_EQ(FmTrig_Atan(0.0f / 0.0f), FmTrig_Acos(0.0f));
  // Between two entries the nearer wins, the smaller angle on a tie.
  const u16* C = FmCosTable();
  for (int k = 1; k < 359; ++k) {
    // Equal entries have no midpoint, and a gap of 1 has none on the 1/1024 grid.
    if (C[k - 1] - C[k] < 2) continue;
    const int mid2 = C[k - 1] + C[k];  // twice the midpoint
    // Only an even sum gives an exact tie. For k = 241 the entries are 512 and 508, and 510 / 1024
    // must answer 60 degrees, not 60.25.
    if (mid2 % 2 == 0) {
      const float x = static_cast<float>(mid2 / 2) / 1024.0f;
      ASSERT_FLOAT_EQ(FmTrig_Acos(x), (k - 1) * 0.25f * 3.1415927f / 180.0f) << k;
    }
    // Strict steps on both sides make k the only entry with its value; 0.4 above it is still
    // nearer to k, as the gap is at least 2.
    if (C[k - 1] > C[k] && C[k] > C[k + 1]) {
      ASSERT_FLOAT_EQ(FmTrig_Acos((C[k] + 0.4f) / 1024.0f), k * 0.25f * 3.1415927f / 180.0f) << k;
    }
  }
  // Near |x| = 1 the table's 1/1024 steps span several quarter degrees.
  for (double x = -0.95; x <= 0.95; x += 0.013) ASSERT_NEAR(FmTrig_Acos(static_cast<float>(x)), std::acos(x), 0.0045) << x;
  EXPECT_NEAR(FmTrig_Atan(1.0f), kPi / 4, 0.005);
  for (double x = -50; x <= 50; x += 0.77) {
    ASSERT_EQ(FmTrig_Atan(static_cast<float>(-x)), -FmTrig_Atan(static_cast<float>(x)));
    ASSERT_NEAR(FmTrig_Atan(static_cast<float>(x)), std::atan(x), std::fabs(x) >= 0.4 ? 0.0045 : 0.05) << x;
  }
}

TEST(FmMath, ExponentialAndLogarithms) {
  // Results are cut to exactly 0 here, although a float could still hold e^-88.5 as a denormal.
  EXPECT_EQ(FmMath_Exp(-88.5f), 0.0f);
  EXPECT_GT(FmMath_Exp(-87.9f), 0.0f);
  EXPECT_EQ(FmMath_Exp(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(FmMath_Exp(1.0f), 2.718282f);
  EXPECT_FLOAT_EQ(FmMath_Exp(-1.0f), 1.0f / 2.718282f);
  for (double x = -80; x < 80; x += 0.731) {
    // The reference uses the rounded argument. Near 80, rounding to float can move x by 3.8e-6,
    // which alone would break the 3e-6 bound.
    const float xf = static_cast<float>(x);
    ASSERT_NEAR(FmMath_Exp(xf) / std::exp(static_cast<double>(xf)), 1.0, 3e-6) << x;
  }
  // Zero gives 0 instead of minus infinity, so the result cannot tell 0 from 1.
  EXPECT_EQ(FmMath_LnInt(0), 0.0f);
  EXPECT_EQ(FmMath_LnInt(1), 0.0f);
  EXPECT_FLOAT_EQ(FmMath_LnInt(2), 0.693147f);
  EXPECT_FLOAT_EQ(FmMath_LnInt(1024), static_cast<float>(9 * 0.693147 + 0.693147));
  for (int64_t n = 2; n < (int64_t{1} << 30); n = n * 3 / 2 + 1) {
    ASSERT_NEAR(FmMath_LnInt(n), std::log(static_cast<double>(n)), 3e-4 + 21 * 1e-6) << n;
  }
  for (double x = 1e-6; x < 1e9; x *= 1.91) ASSERT_NEAR(FmMath_Ln(static_cast<float>(x)), std::log(x), 5e-5) << x;
  // Differs from std::pow, which gives 1 for 0 to the power 0.
  EXPECT_EQ(FmMath_Pow(0.0f, 0.0f), 0.0f);
  // With a negative base the fraction of the exponent is dropped: 2.7 counts as 2, giving 4.
  EXPECT_EQ(FmMath_Pow(-2.0f, 2.7f), 4.0f);
  EXPECT_EQ(FmMath_Pow(-2.0f, -2.0f), 0.25f);
  EXPECT_EQ(FmMath_Pow(3.0f, 0.0f), 1.0f);
  EXPECT_NEAR(FmMath_Pow(2.0f, 0.5f), std::sqrt(2.0), 1e-5);
}

TEST(FmMath, RandomSteps) {
  uint32_t s = 1;
  // The first step takes state 1 to 1103527590; its upper half, 16838, masked to 11 bits is 454,
  // the top of this result.
  EXPECT_EQ(FmMath_Rand(&s), 476707713u);
  EXPECT_EQ(s, 662824084u);
  // Three LCG steps giving 11 + 10 + 10 bits, recomputed.
  uint32_t a = 12345, b = 12345;
  for (int i = 0; i < 100; ++i) {
    uint32_t r = 0;
    for (int k = 0; k < 3; ++k) {
      b = b * 1103515245u + 12345u;
      // The first draw replaces r and the next two shift in 10 bits each, 31 in all, so the value
      // also fits a non-negative int32.
      r = k == 0 ? (b >> 16) & 0x7FF : (r << 10) | ((b >> 16) & 0x3FF);
    }
    // a and b advance separately from one seed, so each match also shows that the state was stored
    // correctly the round before.
    ASSERT_EQ(FmMath_Rand(&a), r);
    ASSERT_LT(r, 1u << 31);
  }
}

}  // namespace
