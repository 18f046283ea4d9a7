// Quantiles against a cumulative search, knot curves against a double
// linear interpolation with floor, the mean test and the threshold rules on
// each side of their limits.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "hdrfront/tone/hdr_tone_thresholds.h"
#include "hdrgain/hdr_gain_grid.h"

namespace {

// An sRGB-like 8-to-12-bit curve and its inverse.
struct Levels {
  std::vector<u16> lin = std::vector<u16>(256);
  std::vector<u8> back = std::vector<u8>(4096);
  Levels() {
    for (int v = 0; v < 256; ++v) {
      const double c = v / 255.0;
      lin[v] = static_cast<u16>(std::lround(4095.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4))));
    }
    for (int x = 0; x < 4096; ++x) {
      int v = 0;
      while (v < 255 && lin[v + 1] <= x) ++v;
      back[x] = static_cast<u8>(v);
    }
  }
};

struct Ctx {
  Levels lv;
  std::unique_ptr<HdrFrontContext> c = std::make_unique<HdrFrontContext>();
  std::vector<u16> curves = std::vector<u16>(3 * 4096);
  Ctx() {
    *c = HdrFrontContext{};
    c->pu16Linear = lv.lin.data();
    c->curve12to8 = lv.back.data();
    c->frameSlotA = 0;
    c->frameSlotB = 1;
    c->iRefIdx = 2;
    for (int i = 0; i < 3; ++i) c->apu16FrameCurve[i] = curves.data() + 4096 * i;
    // Gain words far enough apart that neither ramp is switched off.
    c->aiExpGain[0] = 4096;
    c->aiExpGain[1] = 256;
    c->aiExpGain[2] = 1024;
  }
  i32 T[7] = {0, 0, 0, -7, 0, 0, 0};
  i32 Build(const std::vector<u32>& a, const std::vector<u32>& b, const std::vector<u32>& r, i32 n) {
    return HdrTone_BuildCurvesAndThresholds(0, c.get(), a.data(), b.data(), r.data(), n, &T[0], &T[1], &T[2], &T[4],
                                            &T[5], &T[6]);
  }
};

std::vector<u32> Uniform(int lo, int hi, u32 total) {
  std::vector<u32> h(256, 0);
  for (u32 i = 0; i < total; ++i) ++h[lo + i % (hi - lo + 1)];
  return h;
}

// Reference: q[k] = the first bin after q[k-1] whose cumulative count
// reaches k total / 16; none: unchanged; after 255 all 255.
void RefQuantiles(const std::vector<u32>& h, u32 total, u32 q[17]) {
  int prev = -1;
  for (u32 k = 1; k <= 16; ++k) {
    if (prev == 255) {
      q[k] = 255;
      continue;
    }
    const u64 t = static_cast<u32>(u64(k) * total / 16);
    u64 cum = 0;
    for (int b = 0; b <= prev; ++b) cum += h[b];
    for (int b = prev + 1; b < 256; ++b) {
      cum += h[b];
      if (cum >= t) {
        q[k] = b;
        prev = b;
        break;
      }
    }
  }
}

TEST(ToneThresholds, QuantilesMatchCumulativeSearch) {
  std::mt19937 rng(3);
  std::vector<std::vector<u32>> hists;
  for (int k = 0; k < 6; ++k) {
    std::vector<u32> h(256, 0);
    for (auto& v : h) v = rng() % 50 < 10 ? rng() % 400 : 0;
    hists.push_back(h);
  }
  for (int v : {0, 100, 250, 255}) {
    std::vector<u32> h(256, 0);
    h[v] = 1000;
    hists.push_back(h);
  }
  for (const auto& h : hists) {
    u32 total = 0;
    for (u32 v : h) total += v;
    for (u32 tot : {total, total + 37}) {  // a total the bins never reach too
      u32 got[17] = {0}, want[17] = {0};
      got[16] = want[16] = 255;
      HdrTone_Quantiles16(got, 16, h.data(), tot);
      RefQuantiles(h, tot, want);
      for (int k = 1; k <= 16; ++k) ASSERT_EQ(got[k], want[k]) << "k " << k;
    }
  }
  std::vector<u32> one(256, 0);
  one[100] = 64;
  u32 q[17] = {0};
  HdrTone_Quantiles16(q, 16, one.data(), 64);
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(q[k], 99u + k);
  one[100] = 0;
  one[250] = 64;
  HdrTone_Quantiles16(q, 16, one.data(), 64);
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(q[k], std::min(255u, 249u + k));
}

TEST(ToneThresholds, StretchKnots) {
  u32 in[17], out[17];
  for (int i = 0; i < 17; ++i) in[i] = i * 4095 / 16;
  HdrTone_StretchKnots(out, in, 17, 0);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(out[i], in[i]) << i;
  // A table ending at 2000: the gain blends from 1 to out[16] / 2000.
  for (int i = 0; i < 17; ++i) in[i] = 100 + i * 1900 / 16;
  for (int keep : {0, 1}) {
    HdrTone_StretchKnots(out, in, 17, keep);
    EXPECT_EQ(out[16], (2000u + 4095u) >> 1);
    const double s = std::floor(double(out[16]) * 65536 / (in[16] - in[0]));
    for (int i = 1; i < 16; ++i) {
      const double g = std::floor(((17 - i) * 65536.0 + i * s) / 17);
      EXPECT_EQ(out[i], static_cast<u32>(std::floor((in[i] - in[0]) * g / 65536))) << i;
    }
    EXPECT_EQ(out[0], keep ? 50u : 0u);
  }
}

TEST(ToneThresholds, KnotCurvesAreFlooredLines) {
  u32 xs[17], ys[17];
  for (int i = 0; i < 17; ++i) {
    xs[i] = 256 * i;
    ys[i] = 16 * i;
  }
  std::vector<u16> lut(4096, 0x7777);
  HdrTone_KnotLut4096(lut.data(), xs, ys, 17, 0);
  for (int x = 0; x < 4096; ++x) ASSERT_EQ(lut[x], x / 16) << x;
  std::mt19937 rng(9);
  for (int trial = 0; trial < 20; ++trial) {
    xs[0] = rng() % 200;
    ys[0] = rng() % 100;
    for (int i = 1; i < 17; ++i) {
      xs[i] = xs[i - 1] + (rng() % 4 == 0 ? 0 : rng() % 240);  // some empty segments
      ys[i] = ys[i - 1] + rng() % 300;
    }
    const int shift = trial % 3;
    std::fill(lut.begin(), lut.end(), 0x7777);
    HdrTone_KnotLut4096(lut.data(), xs, ys, 17, shift);
    for (u32 x = 0; x < 4096; ++x) {
      double want;
      if (x < xs[0]) {
        want = 0;
      } else if (x >= xs[16]) {
        const u32 last = xs[16] - 1;
        int k = 15;
        while (!(xs[k] <= last && last < xs[k + 1])) --k;
        want = (ys[k] + std::floor(double(last - xs[k]) * (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]))) * (1 << shift);
      } else {
        int k = 0;
        while (!(xs[k] <= x && x < xs[k + 1])) ++k;
        want = (ys[k] + std::floor(double(x - xs[k]) * (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]))) * (1 << shift);
      }
      ASSERT_EQ(lut[x], static_cast<u16>(static_cast<u32>(want))) << trial << " x" << x;
    }
  }
}

TEST(ToneThresholds, HistMeanTestSides) {
  struct Case {
    int mRef, mA;
    bool clears;
  } cases[] = {{130, 125, true}, {130, 126, false}, {128, 120, false}, {129, 124, true}, {129, 127, false},
               {125, 130, true}, {126, 130, false}, {127, 132, true},  {127, 128, false}};
  for (const auto& c : cases) {
    Ctx x;
    std::vector<u32> a(256, 0), b(256, 0), r(256, 0);
    a[c.mA] = 10;
    r[c.mRef] = 10;
    b[7] = 3;
    x.c->curveSet = 1;
    i32 oa = 0, ob = 0, oz = 9;
    HdrTone_HistMeanTest(x.c.get(), a.data(), b.data(), r.data(), 0, &oa, &ob, &oz);
    EXPECT_EQ(x.c->curveSet, c.clears ? 0 : 1) << c.mRef << "/" << c.mA;
    EXPECT_EQ(oa, c.mRef - c.mA);
    EXPECT_EQ(ob, c.mRef - 7);
    EXPECT_EQ(oz, 0);
  }
  // Integer means; an empty histogram has mean 0.
  Ctx x;
  std::vector<u32> a(256, 0), e(256, 0), r(256, 0);
  a[10] = 1;
  a[13] = 2;  // 36 / 3 = 12
  r[100] = 1;
  i32 oa, ob, oz;
  HdrTone_HistMeanTest(x.c.get(), a.data(), e.data(), r.data(), 0, &oa, &ob, &oz);
  EXPECT_EQ(oa, 88);
  EXPECT_EQ(ob, 100);
}

// Identical histograms: the curves agree from the 1/16 quantile's level up,
// frame B's four times the reference's.
TEST(ToneThresholds, IdenticalHistogramsGiveOneCurve) {
  Ctx x;
  x.c->ghostModeB = 1;
  const auto h = Uniform(20, 200, 100000);
  ASSERT_EQ(x.Build(h, h, h, 100000), VL_OK);
  u32 q[17] = {0};
  HdrTone_Quantiles16(q, 16, h.data(), 100000);
  const u16* A = x.c->apu16FrameCurve[0];
  const u16* B = x.c->apu16FrameCurve[1];
  const u16* R = x.c->apu16FrameCurve[2];
  for (int v = x.lv.lin[q[1]]; v < 4096; ++v) {
    ASSERT_EQ(A[v], R[v]) << v;
    ASSERT_EQ(B[v], static_cast<u16>(R[v] << 2)) << v;
  }
  EXPECT_GT(R[4000], R[1000]);
  EXPECT_EQ(x.c->expShift, 2);
  EXPECT_EQ(x.T[3], -7);  // entry 3 is not written
  EXPECT_EQ(x.T[2], 16);
  // Nothing above 200 and the top 1/16 below 224: a dark scene, whose
  // bright limit is the stretched reference's top 1/16, at least 224.
  EXPECT_EQ(x.c->darkScene, 1);
  EXPECT_EQ(x.T[1], x.T[0]);
  EXPECT_GE(x.T[0], 224);
}

// Frame A's shadows below 9 in 8 bits mark the reference border for refill:
// 2 (consumed at once) up to 250000 samples, 1 above.
TEST(ToneThresholds, RefillMarkAt250000) {
  for (i32 n : {250000, 250001}) {
    Ctx x;
    x.c->ghostModeB = 1;
    std::vector<u32> a(256, 0), r = Uniform(10, 240, n);
    a[0] = n - n / 10;
    a[255] = n / 10;
    a[0] += n - (a[0] + a[255]);
    const auto b = Uniform(30, 250, n);
    ASSERT_EQ(x.Build(a, b, r, n), VL_OK);
    EXPECT_EQ(x.c->refillRefBorder, n == 250000 ? 0 : 1) << n;
    if (n == 250000) {
      EXPECT_EQ(x.T[4], x.T[5] - (1 << (HdrMath_BitLength(x.T[5]) - 1)));
    } else {
      EXPECT_EQ(x.T[1], x.T[0] - 32);
      EXPECT_EQ(x.T[2], 8);
      EXPECT_EQ(x.T[4], x.T[5]);
    }
  }
}

// The colour test runs below 200000 samples only.
TEST(ToneThresholds, ColourTestBelow200000) {
  for (i32 n : {199999, 200000}) {
    Ctx x;
    x.c->ghostModeB = 1;
    x.c->curveA[1] = 20;
    x.c->curveB[1] = -3;
    const auto r = Uniform(40, 240, n), a = Uniform(10, 200, n), b = Uniform(60, 250, n);
    ASSERT_EQ(x.Build(a, b, r, n), VL_OK);
    EXPECT_EQ(x.c->curveA[1], n < 200000 ? 0 : 20) << n;
    if (n < 200000) {
      EXPECT_EQ(x.T[4], 0);
      EXPECT_EQ(x.T[5], 0);
    } else {
      EXPECT_GT(x.T[5], 0);
    }
  }
}

// Class 4: the ramp runs 128 levels with slope 2; a dark index of 0 gives
// T5 = 0, whose bit length counts as 1 (T6 = 256). Other classes use 16.
TEST(ToneThresholds, ClassFourRampAndBitLengthFloor) {
  for (int cls : {4, 1}) {
    Ctx x;
    x.c->ghostModeB = cls;
    const i32 n = 100000;
    const auto r = Uniform(40, 240, n), a = Uniform(10, 200, n), b = Uniform(100, 250, n);  // B's start > 64: d = 0
    ASSERT_EQ(x.Build(a, b, r, n), VL_OK);
    EXPECT_EQ(x.c->fuseOverride, 0);
    if (cls == 4) {
      EXPECT_EQ(x.T[2], 2);
      EXPECT_EQ(x.T[1], x.T[0] - 128);
      EXPECT_EQ(x.T[5], 0);
      EXPECT_EQ(x.T[4], 0);
      EXPECT_EQ(x.T[6], 256);
    } else {
      EXPECT_EQ(x.T[2], 16);
      EXPECT_EQ(x.T[1], x.T[0] - 16);
      EXPECT_EQ(x.T[5], x.T[4] + 32);
      EXPECT_EQ(x.T[6], 8);
    }
  }
}

// d = 0 with one step less (class 3) reads entry 0, and the refill branch's
// d - 2 reads entry 0 for d = 0 and 1, entry d - 2 from d = 2 on.
TEST(ToneThresholds, DarkIndexClampsAtZero) {
  {
    Ctx x;
    x.c->ghostModeB = 3;
    const i32 n = 100000;
    const auto r = Uniform(40, 240, n), a = Uniform(10, 200, n), b = Uniform(100, 250, n);
    ASSERT_EQ(x.Build(a, b, r, n), VL_OK);
    EXPECT_EQ(x.c->fuseOverride, 0);
    EXPECT_EQ(x.T[4], 0);
    EXPECT_EQ(x.T[5], 64);
    EXPECT_EQ(x.T[6], 4);
  }
  // Refill mark set before the call (guard on, class 1): T4 = T5 = level of
  // qR[max(d - 2, 0)], with d from the first knot that crosses the limit.
  for (int lo : {0, 4, 8, 16, 24}) {
    Ctx x;
    x.c->ghostModeB = 1;
    x.c->refillRefBorder = 1;
    const i32 n = 100000;
    const auto r = Uniform(lo, 240, n), a = Uniform(10, 200, n), b = Uniform(20, 60, n);
    ASSERT_EQ(x.Build(a, b, r, n), VL_OK);
    const i32 d = x.c->fuseOverride;
    u32 q[17] = {0};
    q[16] = 255;
    HdrTone_Quantiles16(q, 16, r.data(), n);
    q[0] = 0;
    const int idx = d - 2 < 0 ? 0 : d - 2;
    EXPECT_EQ(x.T[4], x.lv.back[x.lv.lin[q[idx]]]) << lo << " d " << d;
    EXPECT_EQ(x.T[5], x.T[4]);
    EXPECT_EQ(x.T[2], 8);
  }
}

// The dark index stops where frame B's stretched knots reach 160 in 8 bits
// below 60000 samples, 192 from 60000 on: a later knot.
TEST(ToneThresholds, DarkLimitAt60000) {
  i32 d[2];
  for (int k = 0; k < 2; ++k) {
    const i32 n = k == 0 ? 59999 : 60000;
    Ctx x;
    x.c->ghostModeB = 1;
    const auto r = Uniform(0, 60, n), a = Uniform(30, 250, n), b = Uniform(0, 255, n);
    ASSERT_EQ(x.Build(a, b, r, n), VL_OK);
    d[k] = x.c->fuseOverride;
  }
  EXPECT_GE(d[0], 1);
  EXPECT_LT(d[0], d[1]);
}

TEST(ToneThresholds, PrepareThresholdsFromTheContext) {
  Ctx x;
  x.c->iFrameCount = 1;
  x.c->expShift = 0;
  EXPECT_EQ(HdrFuse_PrepareThresholds(0, x.c.get()), VL_OK);
  EXPECT_EQ(x.c->expShift, 2);
  x.c->iFrameCount = 3;
  EXPECT_EQ(HdrFuse_PrepareThresholds(0, x.c.get()), VL_NO_MEMORY);  // no histograms
  std::vector<std::vector<u32>> h;
  const i32 n = 60000;
  h.push_back(Uniform(10, 200, n));
  h.push_back(Uniform(30, 250, n));
  h.push_back(Uniform(20, 230, n));
  std::vector<u32> c1 = Uniform(120, 124, n), c2 = Uniform(128, 132, n);
  for (int i = 0; i < 3; ++i) {
    x.c->apu32Hist[i] = h[i].data();
    x.c->apu32Hist2[i] = i == 0 ? c1.data() : c2.data();
    x.c->apu32Hist3[i] = c2.data();
  }
  x.c->iValidWidth = 400;
  x.c->iValidHeight = 150;
  x.c->histDivisor = 1;
  ASSERT_EQ(HdrFuse_PrepareThresholds(0, x.c.get()), VL_OK);
  EXPECT_EQ(x.c->curveA[0], 130 - 122);
  EXPECT_EQ(x.c->curveA[1], 0);
  EXPECT_EQ(x.c->curveB[0], 0);
  EXPECT_EQ(x.c->curveSet, 0);  // 130 against 122
  Ctx y;
  y.c->ghostModeB = x.c->ghostModeB;
  ASSERT_EQ(y.Build(h[0], h[1], h[2], n), VL_OK);
  EXPECT_EQ(x.c->fuseThresholds[0], y.T[0]);
  EXPECT_EQ(x.c->fuseThresholds[5], y.T[5]);
}

}  // namespace
