// Guided upsampling against a brute-force joint bilateral mean written from
// its weights, with the fixed spatial blend under a constant guide, the
// clamped border, the rectangle and the table allocation failing.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/fixtures.h"
#include "hdrfront/tone/hdr_guided_upsample.h"

namespace {

int Weight(int i) { return (int)std::floor(std::exp(-0.02 * i) * 256.0); }

std::vector<u16> Brute(const std::vector<u8>& guide, int W, int H, int P, const std::vector<i16>& low, int Xmax,
                       int Ymax, int Pl, int s, int x0, int y0, int x1, int y1, u16 fill) {
  std::vector<u16> out((size_t)P * H, fill);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      long long num = 0, den = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int r = std::min(std::max((y >> s) + dr, 0), Ymax);
          const int c = std::min(std::max((x >> s) + dc, 0), Xmax);
          const int gy = std::min((r << s) + (1 << (s - 1)), H - 1), gx = std::min((c << s) + (1 << (s - 1)), W - 1);
          const int d2 = (r - (y >> s)) * (r - (y >> s)) + (c - (x >> s)) * (c - (x >> s));
          const long long w =
              (long long)Weight(d2) * Weight(std::abs(guide[gy * P + gx] - guide[y * P + x])) + 1;
          num += w * low[r * Pl + c];
          den += w;
        }
      out[y * P + x] = (u16)(i16)(num / den);  // C division truncates toward zero
    }
  return out;
}

TEST(GuidedUpsample, MatchesBruteForceOnRandomData) {
  for (int s : {1, 2, 3}) {
    const int W = 37, H = 29, P = 41;
    const int Xmax = (W - 1) >> s, Ymax = (H - 1) >> s, Pl = Xmax + 3;
    std::mt19937 rng(s);
    std::vector<u8> guide((size_t)P * H);
    for (auto& g : guide) g = (u8)(rng() & 255);
    std::vector<i16> low((size_t)Pl * (Ymax + 1));
    for (auto& v : low) v = (i16)((int)(rng() % 7000) - 3500);
    std::vector<u16> out((size_t)P * H, 0xABCD);
    ASSERT_EQ(HdrFront_GuidedUpsample16(0, guide.data(), out.data(), W, H, P, low.data(), Xmax, Ymax, Pl, nullptr, s),
              VL_OK);
    EXPECT_EQ(out, Brute(guide, W, H, P, low, Xmax, Ymax, Pl, s, 0, 0, W, H, 0xABCD)) << s;
    // A rectangle writes only its pixels.
    const u32 rect[4] = {3, 5, 20, 11};
    std::vector<u16> part((size_t)P * H, 0x1234);
    ASSERT_EQ(HdrFront_GuidedUpsample16(0, guide.data(), part.data(), W, H, P, low.data(), Xmax, Ymax, Pl, rect, s),
              VL_OK);
    EXPECT_EQ(part, Brute(guide, W, H, P, low, Xmax, Ymax, Pl, s, 3, 5, 20, 11, 0x1234)) << s;
  }
}

TEST(GuidedUpsample, ConstantMapAndConstantGuide) {
  const int W = 16, H = 16, P = 16, s = 2, Xmax = 3, Ymax = 3, Pl = 4;
  std::vector<u8> guide(P * H, 90);
  std::vector<i16> low(Pl * 4, -1234);
  std::vector<u16> out(P * H);
  ASSERT_EQ(HdrFront_GuidedUpsample16(0, guide.data(), out.data(), W, H, P, low.data(), Xmax, Ymax, Pl, nullptr, s),
            VL_OK);
  for (auto v : out) ASSERT_EQ((i16)v, -1234);
  // Constant guide: centre 65537, edges 256 x 250 + 1 = 64001, corners
  // 256 x 245 + 1 = 62721. An inner sample (1, 1) set to 1000, the rest 0.
  EXPECT_EQ(Weight(1), 250);
  EXPECT_EQ(Weight(2), 245);
  std::fill(low.begin(), low.end(), 0);
  low[1 * Pl + 1] = 1000;
  ASSERT_EQ(HdrFront_GuidedUpsample16(0, guide.data(), out.data(), W, H, P, low.data(), Xmax, Ymax, Pl, nullptr, s),
            VL_OK);
  const long long den = 65537 + 4 * 64001 + 4 * 62721;
  EXPECT_EQ(out[5 * P + 5], 1000LL * 65537 / den);   // cell (1, 1) itself
  EXPECT_EQ(out[5 * P + 9], 1000LL * 64001 / den);   // cell (2, 1): edge neighbour
  EXPECT_EQ(out[9 * P + 9], 1000LL * 62721 / den);   // cell (2, 2): corner
  // Top-left corner: the clamped rows and columns repeat sample (0, 0) at
  // distance 0 (four times), edges twice, one corner.
  low[1 * Pl + 1] = 0;
  low[0] = 1000;
  ASSERT_EQ(HdrFront_GuidedUpsample16(0, guide.data(), out.data(), W, H, P, low.data(), Xmax, Ymax, Pl, nullptr, s),
            VL_OK);
  const long long den0 = 4 * 65537 + 4 * 64001 + 62721;
  EXPECT_EQ(out[0], 1000LL * 4 * 65537 / den0);
}

TEST(GuidedUpsample, EmptyRectangleAndTableFailure) {
  const int W = 8, H = 8, P = 8;
  std::vector<u8> guide(P * H, 1);
  std::vector<i16> low(16, 5);
  std::vector<u16> out(P * H, 7);
  const u32 rect[4] = {0, 4, 8, 4};
  EXPECT_EQ(HdrFront_GuidedUpsample16(0, guide.data(), out.data(), W, H, P, low.data(), 3, 3, 4, rect, 1), VL_OK);
  for (auto v : out) ASSERT_EQ(v, 7);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(HdrFront_GuidedUpsample16(0, guide.data(), out.data(), W, H, P, low.data(), 3, 3, 4, nullptr, 1),
            VL_NO_MEMORY);
  for (auto v : out) ASSERT_EQ(v, 7);
}

}  // namespace

namespace {

TEST(GuidedUpsample, LargeMapValuesKeepTheTrueMean) {
  // Beyond 3640 nine weights of 65537 overflow 32 bits; the mean stays exact.
  const int W = 8, H = 8, P = 8;
  std::vector<u8> guide(P * H, 50);
  std::vector<i16> low(16, 30000);
  std::vector<u16> out(P * H);
  ASSERT_EQ(HdrFront_GuidedUpsample16(0, guide.data(), out.data(), W, H, P, low.data(), 3, 3, 4, nullptr, 1), VL_OK);
  for (auto v : out) ASSERT_EQ((i16)v, 30000);
}

}  // namespace
