// The pyramid blend with an automatic tone curve on a ramp whose black and
// white points follow by hand from the 1% rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "hdrfront/blend/hdr_blend.h"
#include "platform/mmem.h"

namespace {

// 64 x 16 plane: every level 0..255 four times (N = 1024, N / 100 = 10), in
// frame 0 with one-hot weights, so the blended level 0 is 16 * value.
struct Ramp {
  int w = 64, h = 16, pitch = 70, outPitch = 2 * 66;
  std::vector<uint8_t> img[3], wt[3];
  std::vector<uint16_t> out;
  Ramp() {
    for (int k = 0; k < 3; ++k) {
      img[k].assign((size_t)pitch * h, 0);
      wt[k].assign((size_t)pitch * h, k == 0 ? 200 : 0);
    }
    for (int i = 0; i < w * h; ++i) img[0][(i / w) * pitch + i % w] = (uint8_t)((i * 37) % 256);
    for (int i = 0; i < w * h; ++i) img[1][(i / w) * pitch + i % w] = (uint8_t)(i % 256);
    img[2] = img[1];
    out.assign((size_t)outPitch / 2 * h, 0xBEEF);
  }
  int Run(const int32_t* settings, int levelMode = 0, const uint8_t* mask = nullptr) {
    return HdrPyramid_BlendToneMapped(0, img[0].data(), img[1].data(), img[2].data(), out.data(), outPitch,
                                      w, h, pitch, wt[0].data(), wt[1].data(), wt[2].data(), pitch,
                                      levelMode, 0, 0, settings, 0, mask);
  }
  uint16_t At(int x, int y) const { return out[(size_t)y * outPitch / 2 + x]; }
  int V(int x, int y) const { return img[0][(size_t)y * pitch + x]; }
};

// hi: 255 (4), 254 (8), 253 (12 > 10) -> 253; lo: bin 2; the 1% point repeats
// lo's bin: 12 + 4 > 10 -> p1 = 2; black = max(2, -6) = 2.
TEST(HdrFrontBlendTone, NoSettingsMapsLinearlyFromTheTails) {
  for (int mode : {0, 1, 2}) {
    Ramp r;
    ASSERT_EQ(r.Run(nullptr, mode), 0);
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) {
        const int n = std::clamp(((16 * r.V(x, y) - 32) * 4095) / (4095 - 32), 0, 4095);
        ASSERT_EQ(r.At(x, y), n) << x << "," << y << " mode " << mode;
      }
    EXPECT_EQ(r.out[r.w], 0xBEEF);  // past width in the out row
  }
}

TEST(HdrFrontBlendTone, ShadowAndContrastSettings) {
  // From 50 on the shadow setting puts black at vmin - (shadow - 50) / 5.
  for (int shadow : {60, 70}) {
    Ramp r;
    int32_t s[12] = {};
    s[7] = shadow;
    ASSERT_EQ(r.Run(s), 0);
    const int b16 = 16 * ((shadow - 50) / 5);
    for (int x = 0; x < r.w; ++x)
      EXPECT_EQ(r.At(x, 3), std::clamp(((16 * r.V(x, 3) + b16) * 4095) / (4095 + b16), 0, 4095)) << x;
  }
  {
    Ramp r;
    int32_t s[12] = {};
    s[10] = 100;  // c = 1.5
    ASSERT_EQ(r.Run(s), 0);
    auto S = [](int i) {
      return i < 2048 ? i - (int)std::trunc((1024 - std::abs(i - 1024)) * 0.5)
                      : i + (int)std::trunc((1024 - std::abs(i - 3072)) * 0.5);
    };
    EXPECT_EQ(S(1024), 512);
    EXPECT_EQ(S(3072), 3584);
    for (int x = 0; x < r.w; ++x) {
      const int n = std::clamp(((16 * r.V(x, 5) - 32) * 4095) / (4095 - 32), 0, 4095);
      EXPECT_EQ(r.At(x, 5), S(n)) << x;
    }
  }
}

// A masked region much darker than img2's: g above 3, the cubic toe of 3.
TEST(HdrFrontBlendTone, MaskedRegionPicksTheGamma) {
  Ramp r;
  std::vector<uint8_t> mask((size_t)r.w * r.h, 0);
  for (int x = 0; x < r.w; ++x)
    if (r.V(x, 0) < 40) mask[x] = 1;
  std::fill(r.img[2].begin(), r.img[2].end(), 250);
  ASSERT_EQ(r.Run(nullptr, 0, mask.data()), 0);
  std::vector<uint16_t> curve(4096);
  HdrCurve_GammaCubicToe(curve.data(), 12, 3.0f);
  // With a gamma the white point is raised to 256: span 16 * 256 - 32.
  for (int x = 0; x < r.w; ++x) {
    const int n = std::clamp(((16 * r.V(x, 7) - 32) * 4095) / (4096 - 32), 0, 4095);
    EXPECT_EQ(r.At(x, 7), curve[n]) << x;
  }
}

// Brightness 100 on the ramp: median 127 (128 bins of 4 above it make exactly
// N / 2, not more), black 2, white raised to 256; g = g1 = 0.888 < 1, so the
// linear-toe table of 1 / g.
TEST(HdrFrontBlendTone, MedianGamma) {
  Ramp r;
  int32_t s[12] = {};
  s[8] = 100;
  ASSERT_EQ(r.Run(s), 0);
  float g1 = std::log((127.f - 2.f) / (256.f - 2.f)) / std::log(0.45f);
  ASSERT_GT(g1, 0.8f);
  ASSERT_LT(g1, 0.99f);
  const float g = (float)(((g1 + 0.0) - 1.0) * 100 * 0.01 + 1.0);
  std::vector<uint16_t> curve(4096);
  HdrCurve_GammaLinearToe(curve.data(), 12, 1.0f / g);
  for (int x = 0; x < r.w; ++x) {
    const int n = std::clamp(((16 * r.V(x, 2) - 32) * 4095) / (4096 - 32), 0, 4095);
    EXPECT_EQ(r.At(x, 2), curve[n]) << x;
  }
}

TEST(HdrFrontBlendTone, FailuresLeaveOutUntouched) {
  Ramp ref;
  ASSERT_EQ(ref.Run(nullptr), 0);
  for (long n = 1;; ++n) {
    Ramp r;
    MMemTest_FailAllocation(n, 0);
    const int st = r.Run(nullptr);
    MMemTest_FailAllocation(0, 0);
    if (st == 0) {
      EXPECT_EQ(r.out, ref.out);
      break;
    }
    ASSERT_EQ(st, 4) << n;
    EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(), [](uint16_t e) { return e == 0xBEEF; })) << n;
  }
}

}  // namespace
