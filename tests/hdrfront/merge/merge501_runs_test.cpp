// The two run-list helpers of the packed 4:2:2 family on hand-worked rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hdrfront/merge/hdr_merge_501.h"

namespace {

TEST(Merge501Runs, WidenRunsToTheStopColumnsWithARamp) {
  const int W = 512, stride = 8;
  std::vector<int16_t> r0(W, 100), r1(W, 0), r2(W, 0);
  std::vector<uint16_t> o0(W, 0), o1(W, 0), o2(W, 0);
  std::vector<uint16_t> table(2 * stride, 0), counts = {3, 2};
  table[0] = 0;
  table[1] = 200;
  table[2] = 300;
  // No stop column: the left edge goes to 200 - 128, the right to 300 + 128.
  EXPECT_EQ(HdrGain_WidenRuns501(0, W, r0.data(), r1.data(), r2.data(), o0.data(), o1.data(), o2.data(), stride,
                                 table.data(), counts.data()),
            2);
  EXPECT_EQ(table[1], 72);
  EXPECT_EQ(table[2], 428);
  // A luma of 5 at 180 (and chroma summing to 257 at 312) stop the walks.
  table[1] = 200;
  table[2] = 300;
  std::fill(o0.begin(), o0.end(), 0);
  r0[180] = 5;
  r1[312] = 200;
  r2[312] = 57;
  HdrGain_WidenRuns501(0, W, r0.data(), r1.data(), r2.data(), o0.data(), o1.data(), o2.data(), stride, table.data(),
                       counts.data());
  EXPECT_EQ(table[1], 180);
  EXPECT_EQ(table[2], 312);
  const int32_t d0 = (95 << 16) / 132, d1 = (200 << 16) / 132;
  for (int x : {180, 181, 250, 311}) {
    EXPECT_EQ(o0[x], 5 + (((x - 180) * d0) >> 16)) << x;
    EXPECT_EQ(o1[x], ((x - 180) * d1) >> 16) << x;
  }
  EXPECT_EQ(o0[312], 0);  // the ramp ends before the new right edge
  // A grid row with fewer than three entries is left alone.
  EXPECT_EQ(HdrGain_WidenRuns501(40, W, r0.data(), r1.data(), r2.data(), o0.data(), o1.data(), o2.data(), stride,
                                 table.data(), counts.data()),
            2 * 1 * stride);
}

TEST(Merge501Runs, MatchRunChromaRampsTowardFrameB) {
  const int W = 256, rows = 2, stride = 4;
  std::vector<uint16_t> a((size_t)rows * 2 * W), b((size_t)rows * 2 * W);
  for (size_t i = 0; i < a.size(); ++i) {
    const bool isV = (i & 3) == 3, isC = (i & 1) == 1;
    a[i] = isC ? 100 : 7;
    b[i] = isC ? (isV ? 90 : 110) : 7;
  }
  std::vector<uint16_t> table = {0, 0, 200, 0}, counts = {3};
  ASSERT_EQ(HdrGain_MatchRunChroma501(0, a.data(), b.data(), table.data(), counts.data(), W, stride, rows), 0);
  // dU 10, dV -10; ramp-in over 16 groups, plateau of q + 1 = 18 groups,
  // ramp-out over 16 groups starting at pixel 136.
  auto U = [&](int r, int x) { return a[(size_t)r * 2 * W + 2 * x + 1]; };
  auto V = [&](int r, int x) { return a[(size_t)r * 2 * W + 2 * x + 3]; };
  EXPECT_EQ(U(0, 0), 100);
  EXPECT_EQ(U(1, 32), 105);
  EXPECT_EQ(V(1, 32), 95);
  EXPECT_EQ(U(0, 64), 110);
  EXPECT_EQ(U(0, 132), 110);
  EXPECT_EQ(U(0, 136), 110);      // (64 dU) >> 6
  EXPECT_EQ(U(0, 138), 109);      // (64 dU - 2 dU) >> 6
  EXPECT_EQ(V(0, 138), 90);       // floor(-620 / 64) = -10
  EXPECT_EQ(U(0, 200), 100);      // past the last group
  EXPECT_EQ(a[2 * 64], 7);        // lumas untouched
}

}  // namespace
