// Across-lane extremes of the matcher's vector kernels against plain loops:
// the extreme in every lane position, at the ends of the value range, and
// random vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "refocus/stereo/stereo_lanes.h"
#include "support/fixtures.h"

namespace {

TEST(StereoLanes, ExtremesOfEveryLaneMatchALoop) {
  const std::vector<u8> r = vltest::RandomBytes(16 * 600, 77);
  for (int t = 0; t < 600; ++t) {
    u8 b[16];
    i16 h[8];
    for (int i = 0; i < 16; ++i) b[i] = r[16 * t + i];
    for (int i = 0; i < 8; ++i) h[i] = static_cast<i16>((r[16 * t + 2 * i] << 8 | r[16 * t + 2 * i + 1]) - 32768);
    if (t < 64) {
      // One lane (t % 16, or t % 8) holds a value beyond all others.
      const int lane = t % 16;
      for (int i = 0; i < 16; ++i) b[i] = static_cast<u8>(t < 32 ? 200 : 20);
      b[lane] = static_cast<u8>(t < 32 ? (t < 16 ? 0 : 199) : (t < 48 ? 255 : 21));
      for (int i = 0; i < 8; ++i) h[i] = static_cast<i16>(t < 32 ? 32767 : -32768);
      h[lane % 8] = static_cast<i16>(t < 16 ? -32768 : (t < 32 ? 32766 : (t < 48 ? 32767 : -32767)));
    }
    const simde_uint8x16_t v = simde_vld1q_u8(b);
    EXPECT_EQ(CensusStereo_MinLanesU8(v), *std::min_element(b, b + 16)) << "case " << t;
    EXPECT_EQ(CensusStereo_MaxLanesU8(v), *std::max_element(b, b + 16)) << "case " << t;
    EXPECT_EQ(CensusStereo_MinLanesU8x8(simde_vld1_u8(b + 8)), *std::min_element(b + 8, b + 16)) << "case " << t;
    EXPECT_EQ(CensusStereo_MinLanesS16(simde_vld1q_s16(h)), *std::min_element(h, h + 8)) << "case " << t;
  }
}

// The select of comparison masks against a lane loop, masks of random
// comparisons of random lanes.
TEST(StereoLanes, SelectOfComparisonMasksMatchesALoop) {
  const std::vector<u8> r = vltest::RandomBytes(48 * 200, 91);
  for (int t = 0; t < 200; ++t) {
    u16 a[8], b[8], c[8], want[8], got[8];
    for (int i = 0; i < 8; ++i) {
      a[i] = static_cast<u16>(r[48 * t + 6 * i] << 8 | r[48 * t + 6 * i + 1]);
      b[i] = static_cast<u16>(r[48 * t + 6 * i + 2] << 8 | r[48 * t + 6 * i + 3]);
      c[i] = static_cast<u16>(r[48 * t + 6 * i + 4] << 8 | r[48 * t + 6 * i + 5]);
      want[i] = c[i] < a[i] ? a[i] : b[i];
    }
    const simde_uint16x8_t va = simde_vld1q_u16(a), vb = simde_vld1q_u16(b), vc = simde_vld1q_u16(c);
    simde_vst1q_u16(got, CensusStereo_SelectU16(simde_vcltq_u16(vc, va), va, vb));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(got[i], want[i]) << "case " << t << " lane " << i;
  }
}

}  // namespace
