// Tone curve tables and the weight-map operations against std::pow, the
// closed-form contrast rule and per-pixel loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hdrfront/blend/hdr_blend.h"
#include "platform/mmem.h"

namespace {

TEST(HdrFrontCurves, ContrastTable) {
  uint8_t lut[256];
  HdrCurve_ContrastLut256(lut);
  const int fixed[][2] = {{0, 0}, {64, 80}, {127, 127}, {128, 128}, {192, 176}, {255, 255}};
  for (auto& f : fixed) EXPECT_EQ(lut[f[0]], f[1]) << f[0];
  for (int i = 0; i < 256; ++i) {
    const int want = i < 128 ? i + (64 - std::abs(i - 64)) / 4 : i - (64 - std::abs(i - 192)) / 4;
    EXPECT_EQ(lut[i], want) << i;
    if (i) {
      EXPECT_GE(lut[i], lut[i - 1]) << i;
    }
  }
}

// Above the toe both gamma tables follow std::pow within 1; both ends exact.
TEST(HdrFrontCurves, GammaTablesFollowPow) {
  for (int bits : {8, 12}) {
    const int n = 1 << bits;
    std::vector<uint16_t> t(n);
    for (float g : {1.2f, 1.5f, 2.0f, 3.0f}) {
      HdrCurve_GammaCubicToe(t.data(), bits, g);
      const double p = 1.0 / g, x0 = 2.0 * std::pow(32.0, 1.0 / (p - 1.0));
      EXPECT_EQ(t[0], 0);
      EXPECT_EQ(t[n - 1], n - 1);
      for (int i = 1; i < n; ++i) {
        const double x = (double)i / (n - 1);
        EXPECT_GE(t[i], t[i - 1]) << g << " " << i;
        if (x > x0 * 1.01) EXPECT_NEAR(t[i], std::pow(x, p) * (n - 1), 1.0) << g << " " << i;
        else EXPECT_LE(t[i], std::pow(x, p) * (n - 1) + 1.0) << g << " " << i;
      }
      HdrCurve_GammaLinearToe(t.data(), bits, g);
      const double y1 = std::pow(x0, p);
      EXPECT_EQ(t[0], 0);
      EXPECT_EQ(t[n - 1], n - 1);
      for (int i = 1; i < n; ++i) {
        const double x = (double)i / (n - 1);
        EXPECT_GE(t[i], t[i - 1]) << g << " " << i;
        const double want = x <= y1 ? x * x0 / y1 : std::pow(x, (double)g);
        EXPECT_NEAR(t[i], want * (n - 1), 1.0) << g << " " << i;
      }
    }
  }
}

// Histograms with all N pixels at one level put that level at the quartile.
struct QCase {
  int qF, qR;
  unsigned mode;
  float factor;
  int kind;  // 0 identity, 1 cubic toe of r, 2 linear toe of 1/r, 3 linear toe 2, 4 line 3i/2, 5 cubic toe 2
};

TEST(HdrFrontCurves, QuantileTableChoices) {
  const QCase cases[] = {
      {128, 128, 0, 1.f, 0},  // equal quartiles
      {112, 128, 3, 1.f, 0},  // r = 1.19 < 1.3 in mode 3
      {112, 128, 0, 1.f, 1},  // the same r in mode 0
      {100, 128, 3, 1.f, 1},  // r = 1.36 in mode 3
      {112, 128, 1, 1.f, 4},  // brightening in mode 1
      {64, 128, 0, 1.f, 5},   // r just above 2: clamped
      {65, 128, 0, 1.f, 1},   // r just below 2
      {181, 128, 0, 1.f, 3},  // r just below 0.5
      {180, 128, 0, 1.f, 2},  // r just above 0.5
      {0, 128, 0, 1.f, 5},    // quartile 0 in the frame: r infinite
      {128, 0, 0, 1.f, 3},    // quartile 0 in the result: r zero
      {150, 128, 0, 0.5f, 1}, // factor below 1 divides r
      {112, 128, 256, 1.f, 0},
  };
  ImageFrame frame{};
  frame.iWidth = 10;
  frame.iHeight = 8;
  for (const QCase& c : cases) {
    uint32_t hf[256] = {}, hr[256] = {};
    hf[c.qF] = 80;
    hr[c.qR] = 80;
    uint16_t lut[256], want[256];
    HdrCurve_QuantileGammaLut(lut, hr, hf, &frame, c.mode, c.factor);
    float r = std::log((float)c.qF / 255.f) / std::log((float)c.qR / 255.f);
    if (c.factor < 1.f) r /= c.factor;
    switch (c.kind) {
      case 0: for (int i = 0; i < 256; ++i) want[i] = (uint16_t)i; break;
      case 1: HdrCurve_GammaCubicToe(want, 8, r); break;
      case 2: HdrCurve_GammaLinearToe(want, 8, 1.f / r); break;
      case 3: HdrCurve_GammaLinearToe(want, 8, 2.f); break;
      case 4: for (int i = 0; i < 256; ++i) want[i] = (uint16_t)(3 * i / 2); break;
      default: HdrCurve_GammaCubicToe(want, 8, 2.f); break;
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(lut[i], want[i]) << c.qF << " " << c.mode << " at " << i;
  }
}

// The quartile is the first level whose running count exceeds N / 4.
TEST(HdrFrontCurves, QuartileNeedsMoreThanAQuarter) {
  ImageFrame frame{};
  frame.iWidth = 10;
  frame.iHeight = 8;  // N / 4 = 20
  for (int below : {20, 21}) {
    uint32_t hf[256] = {}, hr[256] = {};
    hf[100] = below;
    hf[128] = 80 - below;
    hr[128] = 80;
    uint16_t lut[256], want[256];
    HdrCurve_QuantileGammaLut(lut, hr, hf, &frame, 0, 1.f);
    const int qF = below > 20 ? 100 : 128;
    if (qF == 128) {
      for (int i = 0; i < 256; ++i) want[i] = (uint16_t)i;
    } else {
      HdrCurve_GammaCubicToe(want, 8, std::log(100.f / 255.f) / std::log(128.f / 255.f));
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(lut[i], want[i]) << below << " at " << i;
  }
}

TEST(HdrFrontWeights, Upsample4xIsBilinear) {
  const uint8_t s[2] = {0, 64};
  uint8_t d[32];
  HdrWeight_Upsample4x(s, d, 2, 1, 2, 8, 4, 8);
  const int row[8] = {0, 16, 32, 48, 64, 64, 64, 64};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(d[y * 8 + x], row[x]);
  // Random source against the four-tap formula written with floats.
  std::vector<uint8_t> src(5 * 4), dst(19 * 15);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 37 % 251);
  HdrWeight_Upsample4x(src.data(), dst.data(), 5, 4, 5, 19, 15, 19);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 19; ++x) {
      const double fx = (x % 4) / 4.0, fy = (y % 4) / 4.0;
      const int x0 = x / 4, y0 = y / 4, x1 = std::min(x0 + 1, 4), y1 = std::min(y0 + 1, 3);
      const double v = (1 - fy) * ((1 - fx) * src[y0 * 5 + x0] + fx * src[y0 * 5 + x1]) +
                       fy * ((1 - fx) * src[y1 * 5 + x0] + fx * src[y1 * 5 + x1]);
      EXPECT_EQ(dst[y * 19 + x], (int)std::floor(v + 0.25)) << x << "," << y;
    }
}

struct DomCase {
  int a, b, c;  // secondary values paired with weight maps 0, 1, 2
  int w0, w1, w2;
  int o0, o1, o2;
};

TEST(HdrFrontWeights, BoostDominantPairsAndTies) {
  const DomCase cases[] = {
      {100, 100, 40, 10, 10, 10, 210, 50, 20},  // tie goes to map 0
      {40, 100, 100, 10, 10, 10, 20, 210, 50},  // tie between 1 and 2 goes to 1
      {10, 20, 30, 5, 5, 5, 5, 10, 65},
      {60, 10, 10, 200, 0, 0, 255, 5, 5},        // saturates
      {0, 0, 0, 7, 8, 9, 7, 8, 9},               // all zero: unchanged
  };
  for (const DomCase& c : cases) {
    uint8_t w0 = c.w0, w1 = c.w1, w2 = c.w2;
    // Weight map 1 pairs with secondary map 2, weight map 2 with map 1.
    const uint8_t s0 = c.a, s2 = c.b, s1 = c.c;
    HdrWeight_BoostDominant(0, &w0, &w1, &w2, 1, 1, 1, &s0, &s1, &s2, 1);
    EXPECT_EQ(w0, c.o0) << c.a << c.b << c.c;
    EXPECT_EQ(w1, c.o1);
    EXPECT_EQ(w2, c.o2);
  }
}

TEST(HdrFrontWeights, DominantFromQuarter) {
  // Constant quarter maps so every pixel sees the same values.
  const int qW = 2, qH = 2, W = 8, H = 8;
  struct C {
    int q0, q1, q2, o0, o1, o2;
  } cases[] = {{100, 40, 100, 200, 50, 20}, {130, 0, 0, 255, 0, 0}, {10, 60, 20, 5, 10, 120},
               {0, 0, 0, 1, 2, 3}};
  for (auto& c : cases) {
    std::vector<uint8_t> q0(4, c.q0), q1(4, c.q1), q2(4, c.q2);
    std::vector<uint8_t> o0(W * H, 1), o1(W * H, 2), o2(W * H, 3);
    ASSERT_EQ(HdrWeight_DominantFromQuarter(0, o0.data(), o1.data(), o2.data(), W, H, W, q0.data(),
                                            q1.data(), q2.data(), qW, qH, qW),
              0);
    EXPECT_EQ(o0[27], c.o0) << c.q0;
    EXPECT_EQ(o1[27], c.o1);
    EXPECT_EQ(o2[27], c.o2);
    MMemTest_FailAllocation(1, 0);
    std::vector<uint8_t> p0(W * H, 1);
    EXPECT_EQ(HdrWeight_DominantFromQuarter(0, p0.data(), o1.data(), o2.data(), W, H, W, q0.data(),
                                            q1.data(), q2.data(), qW, qH, qW),
              4);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(p0, std::vector<uint8_t>(W * H, 1));
  }
}

TEST(HdrFrontWeights, DominantWithMaskOverlay) {
  const int W = 8, H = 4;
  std::vector<uint8_t> q0(4, 100), q1(4, 40), q2(4, 100);  // rule: (200, 50, 20)
  struct C {
    int k, o0, o1, o2;
  } cases[] = {{0, 200, 50, 20}, {1, 124, 0, 4}, {16, 64, 0, 64}, {32, 0, 0, 128}, {33, 0, 0, 128}};
  for (auto& c : cases) {
    std::vector<uint8_t> m(W * H, (uint8_t)c.k), o0(W * H, 1), o1(W * H, 2), o2(W * H, 3);
    ImageFrame mask{};
    mask.iWidth = W;
    mask.iHeight = H;
    mask.pu8Plane[0] = m.data();
    mask.iPitch[0] = W;
    ASSERT_EQ(HdrWeight_DominantWithMask(0, o0.data(), o1.data(), o2.data(), W, H, W, q0.data(), q1.data(),
                                         q2.data(), &mask, 2, 1, 2),
              0);
    EXPECT_EQ(o0[13], c.o0) << c.k;
    EXPECT_EQ(o1[13], c.o1) << c.k;
    EXPECT_EQ(o2[13], c.o2) << c.k;
  }
  // All-zero maps: the overlay still applies; a null mask changes nothing.
  std::vector<uint8_t> z(4, 0), m(W * H, 16), o0(W * H, 1), o1(W * H, 2), o2(W * H, 3);
  ImageFrame mask{};
  mask.pu8Plane[0] = m.data();
  ASSERT_EQ(HdrWeight_DominantWithMask(0, o0.data(), o1.data(), o2.data(), W, H, W, z.data(), z.data(), z.data(),
                                       &mask, 2, 1, 2),
            0);
  EXPECT_EQ(o0[5], 64);
  EXPECT_EQ(o2[5], 64);
  ASSERT_EQ(HdrWeight_DominantWithMask(0, o0.data(), o1.data(), o2.data(), W, H, W, z.data(), z.data(), z.data(),
                                       nullptr, 2, 1, 2),
            0);
  EXPECT_EQ(o1[5], 0);
}

}  // namespace
