// The crop-and-zoom resize against a per-pixel reading of its rule, exact
// copies at equal sizes, the clamped last index, band splits with few rows.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "night/night_resize.h"
#include "platform/mmem.h"
#include "support/pooled.h"

namespace {

// Source index and weight pair of destination index i, from the rule.
void Tap(int S, int D, int i, int* i0, int* i1, int* w0) {
  // The ratio is formed first and then multiplied, all in float. Another order or double precision
  // could round differently and move an index or a weight by one.
  const float p = static_cast<float>(S) / static_cast<float>(D) * static_cast<float>(i);
  *i0 = static_cast<int>(std::floor(p));
  // The fraction becomes a weight from 0 to 128 for i0, and i1 gets the rest. For 2 to 4 samples,
  // i = 1 lies at 0.5 and gives weight 64; i = 3 lies at 1.5, where i1 is held at 1.
  const float f = p - static_cast<float>(*i0);
  *w0 = static_cast<int>((1.0f - f) * 128.0f + 0.5f);
  *i1 = *i0 + 1 < S ? *i0 + 1 : S - 1;
}

// Blends vertically, then horizontally, and rounds only once, by the final shift. The two weights
// multiply to 128 * 128 = 2^14 in total, hence the 14.
std::vector<u8> Reference(const std::vector<u8>& src, int sh, int sw, int dh, int dw) {
  std::vector<u8> dst(static_cast<size_t>(dh) * dw);
  for (int y = 0; y < dh; ++y) {
    int y0, y1, wy;
    Tap(sh, dh, y, &y0, &y1, &wy);
    for (int x = 0; x < dw; ++x) {
      int x0, x1, wx;
      Tap(sw, dw, x, &x0, &x1, &wx);
      // With the 2 x 2 source 0, 200, 100, 40 and all weights 64, a is 6400 and b is 15360; (6400
      // + 15360) * 64 >> 14 gives 85.
      const long a = wy * src[y0 * sw + x0] + (128 - wy) * src[y1 * sw + x0];
      const long b = wy * src[y0 * sw + x1] + (128 - wy) * src[y1 * sw + x1];
      dst[static_cast<size_t>(y) * dw + x] = static_cast<u8>((a * wx + b * (128 - wx)) >> 14);
    }
  }
  return dst;
}

class NightResize : public vltest::PooledTest {};

}  // namespace

TEST_F(NightResize, MatchesTheRuleForEnlargingAndReducing) {
  const struct { int sh, sw, dh, dw; } cases[] = {
      {728, 972, 750, 1000}, {364, 486, 375, 500}, {7, 5, 15, 9}, {100, 80, 40, 30}, {2, 3, 2, 3}, {33, 17, 97, 61}};
  cv::RNG rng(5);
  for (const auto& c : cases) {
    std::vector<u8> src(static_cast<size_t>(c.sh) * c.sw);
    for (u8& v : src) v = static_cast<u8>(rng.uniform(0, 256));
    std::vector<u8> dst(static_cast<size_t>(c.dh) * c.dw, 0xCD);
    // The pooled and the single run are held to the same reference, so splitting the rows must not
    // change a byte.
    for (WorkerPool* pool : {pool_, static_cast<WorkerPool*>(nullptr)}) {
      ASSERT_EQ(NightImg_ResizePlane(pool, src.data(), c.sh, c.sw, dst.data(), c.dh, c.dw), VL_OK);
      EXPECT_EQ(dst, Reference(src, c.sh, c.sw, c.dh, c.dw)) << c.sh << "x" << c.sw << " -> " << c.dh << "x" << c.dw;
    }
  }
}

TEST_F(NightResize, EqualSizesCopyAndTheLastIndexIsClamped) {
  std::vector<u8> src(30 * 20);
  // Neighbouring bytes differ by 37 modulo 256, so a copy shifted by a pixel or a row does not
  // pass.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<u8>(i * 37 + 11);
  std::vector<u8> dst(src.size());
  ASSERT_EQ(NightImg_ResizePlane(pool_, src.data(), 30, 20, dst.data(), 30, 20), VL_OK);
  EXPECT_EQ(dst, src);
  // 2 x 2 to 4 x 4: positions 0, 0.5, 1, 1.5; the last two columns (and
  // rows) repeat source column (row) 1.
  const std::vector<u8> s2 = {0, 200, 100, 40};
  std::vector<u8> d4(16);
  ASSERT_EQ(NightImg_ResizePlane(pool_, s2.data(), 2, 2, d4.data(), 4, 4), VL_OK);
  const std::vector<u8> expect = {0, 100, 200, 200, 50, 85, 120, 120, 100, 70, 40, 40, 100, 70, 40, 40};
  EXPECT_EQ(d4, expect);
  NightResizeTap cols[4], rows[4];
  // Heights come before widths in the arguments, but the column table comes before the row table.
  NightImg_ResizePlaneTables(2, 2, 4, 4, cols, rows);
  EXPECT_EQ(cols[3].i0, 1);
  EXPECT_EQ(cols[3].i1, 1);
  EXPECT_EQ(cols[1].w0, 64);
}

TEST_F(NightResize, FewRowsAndAllocationFailures) {
  std::vector<u8> src(9 * 9, 50);
  // Row counts below, at and just above 8 and 16 try uneven splits. A flat 50 stays 50 under any
  // weights, so a row that no band wrote shows as 0.
  for (int dh : {1, 8, 15, 16, 17}) {
    std::vector<u8> dst(static_cast<size_t>(dh) * 12, 0);
    ASSERT_EQ(NightImg_ResizePlane(pool_, src.data(), 9, 9, dst.data(), dh, 12), VL_OK);
    for (u8 v : dst) ASSERT_EQ(v, 50) << dh;
  }
  std::vector<u8> dst(12 * 12);
  EXPECT_EQ(NightImg_ResizePlane(pool_, nullptr, 9, 9, dst.data(), 12, 12), VL_BAD_ARG);
  EXPECT_EQ(NightImg_ResizePlane(pool_, src.data(), 0, 9, dst.data(), 12, 12), VL_BAD_ARG);
  // Without a pool, a failure of any of the first three allocations must be reported.
  for (long nth = 1; nth <= 3; ++nth) {
    MMemTest_FailAllocation(nth, 0);
    const i32 rc = NightImg_ResizePlane(nullptr, src.data(), 9, 9, dst.data(), 12, 12);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(rc, VL_NO_MEMORY) << nth;
  }
}
