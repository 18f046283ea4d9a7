// Contrast curve, segment tables and levels stage against their formulas,
// the keys that skip repeated builds, and the strength choice on each side of
// its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrfront/tone/hdr_tone_tables.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"

namespace {

// Builds tone tables on a context whose pointers lead into vectors owned by a small fixture, then
// compares entries with values worked out in the tests. Early tests call one builder at a time
// with a chosen strength. The later ones set levels and boosts on the context, run the whole
// choice, and read the strengths back from the two keys that the builders leave behind. Because a
// key equal to the requested strength means the tables are kept, each case starts from a fresh
// fixture unless the repeat itself is being checked.
struct Tables {
  std::vector<u16> t12 = std::vector<u16>(4096);
  // The levels stage saves the 8-bit curve from entry 4352 on, so the buffer needs 4352 + 4096 =
  // 8448 bytes.
  std::vector<u8> t8 = std::vector<u8>(4352 + 4096);
  std::vector<u8> a = std::vector<u8>(4096), b = std::vector<u8>(4096);
  std::vector<u16> gain = std::vector<u16>(65536);
  std::unique_ptr<HdrFrontContext> c = std::make_unique<HdrFrontContext>();
  Tables() {
    *c = HdrFrontContext{};
    c->pu16ToneCurve12 = t12.data();
    c->pu8ToneCurve8 = t8.data();
    c->pu8CurveTableA = a.data();
    c->pu8CurveTableB = b.data();
    c->stTone.pu16GainTable = gain.data();
    // The value -1000 matches no strength used here. A key left at 0 would look like an earlier
    // build at strength 0, and the identity test could then find its tables unfilled.
    c->iContrastKey = -1000;
    c->iTableKey = -1000;
  }
};

TEST(ContrastCurve, StrengthZeroIsTheIdentity) {
  Tables t;
  ASSERT_EQ(HdrFront_BuildContrastCurve(t.c.get(), 0, 0), VL_OK);
  for (int v = 0; v < 4096; ++v) {
    ASSERT_EQ(t.t12[v], v);
    ASSERT_EQ(t.t8[v], v >> 4);
  }
  EXPECT_EQ(t.c->iContrastKey, 0);
}

TEST(ContrastCurve, FormulaAndRepeatedStrength) {
  for (int s : {7, 40, 100}) {
    Tables t;
    ASSERT_EQ(HdrFront_BuildContrastCurve(t.c.get(), 0, s), VL_OK);
    // k as the curve forms it: (1 + 0.005 s) - 1 in double precision (7 x 0.005
    // lands just below 0.035, so 200 k truncates to 6).
    const double k = (1.0 + 0.005 * s) - 1.0;
    // Both triangles fall to zero at their ends, so 0, 736, 737 and 4095 keep their values and the
    // two parts meet without a step. At s = 100, k is 0.5: 368 maps to 368 - 184 = 184, and 2416
    // maps to 2416 + trunc(839.5) = 3255.
    for (int v = 0; v < 4096; ++v) {
      // Darkening hump over 0..736 peaking at 368, lift over 737..4095
      // peaking at 2416.
      const double want = v <= 736 ? v - std::trunc((368 - std::fabs(v - 368.0)) * k)
                                   : v + std::trunc((1679 - std::fabs(v - 2416.0)) * k);
      // A tolerance of 0.0 asks for exact equality between the integer entry and the double.
      ASSERT_NEAR(t.t12[v], want, 0.0) << s << " " << v;
      ASSERT_EQ(t.t8[v], t.t12[v] >> 4);
    }
    // The same strength again leaves both tables alone.
    t.t12[5] = 999;
    // The curve gives at most 5 at entry 5 and its 8-bit form gives 0, so 999 and 77 can survive
    // only if the second call writes nothing.
    t.t8[5] = 77;
    ASSERT_EQ(HdrFront_BuildContrastCurve(t.c.get(), 0, s), VL_OK);
    EXPECT_EQ(t.t12[5], 999);
    EXPECT_EQ(t.t8[5], 77);
  }
}

TEST(CurveTables, FormulaTableAndSpecialEntries) {
  for (int s : {0, 12, 25}) {
    Tables t;
    ASSERT_EQ(HdrFront_BuildCurveTables(t.c.get(), 0, s), VL_OK);
    const int m = 4096 * s / 100;
    auto lowp = [](int v) { return std::max(v, 0) >> 4; };
    // The two tables swap offsets at the centre: A moves by q below 2048 and by u above it, B the
    // other way round. At s = 25 and i = 512, q is 512 and u is 223, so A[512] is 0 and B[512] is
    // 289 >> 4 = 18, while A[2560] is 2783 >> 4 = 173 and B[2560] is 3072 >> 4 = 192.
    for (int i = 1; i < 1024; ++i) {
      const int q = 4 * s * i / 100;
      const int u = (int)std::trunc((i * 4.0 * s / 115.0 - 1.0) * (1024 - i) / 1024 + 1.0);
      ASSERT_EQ(t.a[i], lowp(i - q));
      ASSERT_EQ(t.b[i], lowp(i - u));
      ASSERT_EQ(t.a[2048 - i], lowp(2048 - i - q));
      ASSERT_EQ(t.b[2048 - i], lowp(2048 - i - u));
      ASSERT_EQ(t.a[2048 + i], 2048 + i + u > 4094 ? 255 : (2048 + i + u) >> 4);
      ASSERT_EQ(t.b[2048 + i], 2048 + i + q > 4094 ? 255 : (2048 + i + q) >> 4);
      // The top quarter counts back from 4095, not 4096, so each entry sits one code below its
      // index. With s = 0, entry 3088 (i = 1008) holds 3087 >> 4 = 192 rather than 193.
      ASSERT_EQ(t.a[4096 - i], 4095 - i + u < 4095 ? (4095 - i + u) >> 4 : 255);
      ASSERT_EQ(t.b[4096 - i], 4095 - i + q < 4095 ? (4095 - i + q) >> 4 : 255);
    }
    for (auto* tab : {&t.a, &t.b}) {
      EXPECT_EQ((*tab)[0], 0);
      EXPECT_EQ((*tab)[2048], 128);
      // The loop skips the quarter points, which follow m instead. At s = 12, m is 491, so entry
      // 1024 holds 533 >> 4 = 33 and entry 3072 holds 3562 >> 4 = 222.
      EXPECT_EQ((*tab)[1024], 1024 - m >= 1 ? (1024 - m) >> 4 : 0);
      EXPECT_EQ((*tab)[3072], m < 1024 ? (m + 3071) >> 4 : 255);
    }
    EXPECT_EQ(t.c->iTableKey, 4 * s);
  }
  // m at 1024 (s = 25) and beyond: entries 1024 and 3072 clip.
  Tables t;
  ASSERT_EQ(HdrFront_BuildCurveTables(t.c.get(), 0, 26), VL_OK);
  EXPECT_EQ(t.a[1024], 0);
  EXPECT_EQ(t.a[3072], 255);
  // Strength 3 means key 12 against the stored 104, so the call cannot return early as a repeat
  // before it meets the null table.
  t.c->pu8CurveTableB = nullptr;
  EXPECT_EQ(HdrFront_BuildCurveTables(t.c.get(), 0, 3), VL_NO_MEMORY);
}

// Table A of HdrFront_BuildCurveTable written from its rules, for checking.
std::vector<int> CurveTableRef(int s) {
  // The passes below overwrite one another, so their order is part of the rule: quarters first,
  // then the quarter points, then 512 entries on each side of 2048, then two short ramps over the
  // seams.
  std::vector<int> A(4096);
  const int t = std::min(s, 100);
  if (s <= 100) {
    for (int i = 1; i < 1024; ++i) {
      const int q = s * i / 100;
      A[i] = (i - q) >> 4;
      A[2048 - i] = (2048 - i - q) >> 4;
      A[2048 + i] = (2048 + i + q) >> 4;
      A[4096 - i] = (4095 - i + q) >> 4;
    }
    const int m = 1024 * s / 100;
    A[0] = 0;
    A[2048] = 128;
    A[1024] = (1024 - m) >> 4;
    A[3072] = (m + 3071) >> 4;
  } else {
    for (int i = 1; i < 1024; ++i) {
      // The slope is (s - 96) / 4, so s = 101 at i = 600 gives r = 750: A[1448] is 698 >> 4 = 43
      // and A[2648] is 3398 >> 4 = 212. Only i above 512 keeps these values after the centre pass.
      const int r = ((s - 96) * 64 * i) >> 8;
      A[i] = 0;
      A[2048 - i] = std::max(2048 - i - r, 0) >> 4;
      A[2048 + i] = std::min(2048 + i + r, 4095) >> 4;
      A[4096 - i] = 255;
    }
    A[0] = A[1024] = 0;
    A[2048] = 128;
    A[3072] = 255;
  }
  // No clamp is needed here. With t capped at 100, p is at most 1024 at i = 512, which keeps the
  // sums within 512 to 3584.
  for (int i = 1; i <= 512; ++i) {
    const int p = t * i / 50;
    A[2048 - i] = (2048 - i - p) >> 4;
    A[2048 + i] = (2048 + i + p) >> 4;
  }
  const std::vector<int> e = A;
  // The ramps hide the seams at 1536 and 2560. Dividing by 80 over 80 entries stops one step short
  // of the far end: at s = 100 the first ramp runs from 60 towards 42, and entry 1590 gets 60 - 79
  // * 18 / 80 = 43.
  for (int j = 0; j < 80; ++j) {
    A[1511 + j] = e[1511] + j * (e[1590] - e[1511]) / 80;
    A[2510 + j] = e[2510] + j * (e[2589] - e[2510]) / 80;
  }
  return A;
}

TEST(CurveTable, BothBranchesAndTheKey) {
  // Strengths 100 and 101 sit on either side of the switch between the two formulas.
  for (int s : {0, 30, 100, 101, 150}) {
    Tables t;
    ASSERT_EQ(HdrFront_BuildCurveTable(t.c.get(), 0, s), VL_OK);
    const auto want = CurveTableRef(s);
    for (int v = 0; v < 4096; ++v) {
      ASSERT_EQ(t.a[v], want[v]) << s << " " << v;
      ASSERT_EQ(t.b[v], want[v]);
    }
    EXPECT_EQ(t.c->iTableKey, std::min(s, 100));
  }
  // s = 150: entries 1..1023 are 0 and 3073..4095 are 255; a second call
  // with 100 is skipped (key 100).
  Tables t;
  ASSERT_EQ(HdrFront_BuildCurveTable(t.c.get(), 0, 150), VL_OK);
  for (int i = 1; i < 1024; ++i) ASSERT_EQ(t.a[i], 0);
  for (int i = 3073; i < 4096; ++i) ASSERT_EQ(t.a[i], 255);
  const auto before = t.a;
  ASSERT_EQ(HdrFront_BuildCurveTable(t.c.get(), 0, 100), VL_OK);
  EXPECT_EQ(t.a, before);
}

TEST(LevelsCurve, IdentityOnlyForTheNeutralSettings) {
  Tables t;
  // This pattern is unlike the 12-bit identity shifted by 4 (entry 100 holds 43, not 6), so a
  // neutral call that rebuilt the 8-bit table would be noticed.
  for (int v = 0; v < 4096; ++v) t.t8[v] = (u8)(v * 7 >> 4);
  const auto t8 = t.t8;
  ASSERT_EQ(HdrFront_BuildLevelsCurve(t.c.get(), 0, 0, 0, 4096, 1.0), VL_OK);
  for (int v = 0; v < 4096; ++v) {
    ASSERT_EQ(t.t12[v], v);
    ASSERT_EQ(t.t8[v], t8[v]);
    ASSERT_EQ(t.t8[4352 + v], t8[v]);  // the saved copy
  }
  // g = 1.2: curve[4095] = curve[4094] = 4095, curve[1] = 2, curve[0] = 1.
  ASSERT_EQ(HdrFront_BuildLevelsCurve(t.c.get(), 0, 0, 0, 4096, 1.2), VL_OK);
  // These four values agree with the mirrored power of the next test at exponent 1.2. Entry 0 lies
  // at x = 4095 / 4096, whose scaled power is about 4093.8 and rounds to 4094, leaving 1 instead
  // of 0.
  EXPECT_EQ(t.t12[4095], 4095);
  EXPECT_EQ(t.t12[4094], 4095);
  EXPECT_EQ(t.t12[1], 2);
  EXPECT_EQ(t.t12[0], 1);
}

TEST(LevelsCurve, PowerAgainstStdPow) {
  for (int c : {-30, 20}) {
    for (int lo : {0, 300}) {
      const int hi = 3900;
      Tables t;
      for (int v = 0; v < 4096; ++v) t.t8[v] = (u8)(v >> 4);
      ASSERT_EQ(HdrFront_BuildLevelsCurve(t.c.get(), 0, c, lo, hi, 1.0), VL_OK);
      const double p = c >= 0 ? 1 + 0.014 * c : 1 / (1 + 0.014 * -c);
      for (int v = 0; v < 4096; ++v) {
        double want;
        if (v < lo) {
          want = 0;
        } else if (v >= hi) {
          want = 4095;
        } else {
          // Mirrored power: entry hi - 1 - i holds 4095 (1 - x^p), x = i / n.
          const double x = (double)(hi - 1 - v) / (hi - lo);
          // The straight toe meets the power at x = 0.018, where both give 0.018^p. For c = 20 and
          // lo = 0, entry 1949 has x = 0.5 and p = 1.28, so the result is 4095 - 1686 = 2409. With
          // c = -30 the same entry drops to 1582.
          const double y = x <= 0.018 ? x * std::pow(0.018, p - 1) : std::pow(x, p);
          want = 4095 - std::min(std::floor(4095 * y + 0.5), 4095.0);
        }
        ASSERT_EQ(t.t12[v], want) << c << " " << lo << " " << v;
        ASSERT_EQ(t.t8[v], t.t12[v] >> 4);
      }
    }
  }
}

TEST(ChooseToneCurve, StrengthsFromTheSettings) {
  // In these rows d is twice the excess of L over 25, and contrast is 5 + d + boost B, plus 10 for
  // boost A above 10 and 20 for the detail flag. The fifth row gives 5 + 0 + 3 + 10 + 20 = 38.
  struct Case {
    int L, P, boostA, boostB, detail, statA, statB, B, wantW, wantKey, wantLevels;
  } cases[] = {
      // L = 30, P = 40: d = 10, levels 35; w = 10 + 0 + 0 + 5; e = 0 + 10.
      {30, 40, 0, 0, 0, 0, 0, 0, 15, 10, 35},
      {25, 40, 0, 0, 0, 0, 0, 0, 5, 0, 40},     // L 25: d = 0, P kept
      {26, 40, 0, 0, 0, 0, 0, 0, 7, 2, 35},     // L 26: d = 2
      {0, 0, 10, 3, 0, 0, 0, 0, 8, 10, 0},      // boost A 10: no extra 10
      {0, 0, 11, 3, 1, 0, 0, 0, 38, 11, 0},     // boost A 11: +10; detail +20
      {80, 0, 0, 0, 0, 8, -7, 5, 115, 35, -5},  // |A| + |B| = 15: e = boost A + d = 110 -> 100
      {80, 0, 0, 0, 0, 8, -8, 5, 115, 35, -5},  // 16: e = L - 50 = 30, + B 5 = 35
  };
  for (const auto& k : cases) {
    Tables t;
    std::vector<u8> plane(24 * 16, 100);
    ImageFrame work{};
    work.iWidth = 24;
    work.iHeight = 16;
    work.pu8Plane[0] = plane.data();
    work.iPitch[0] = 24;
    std::vector<u16> lut8(256);
    for (int i = 0; i < 256; ++i) lut8[i] = (u16)(i * 16);
    auto* c = t.c.get();
    c->pWorkYuv = &work;
    c->stTone.pu16Code8Lut = lut8.data();
    c->iToneLevel = k.L;
    c->iGammaLevel = k.P;
    c->iContrastBoostA = k.boostA;
    c->iContrastBoostB = k.boostB;
    c->iDetailFlag = k.detail;
    c->aiChromaStatA[1] = k.statA;
    c->aiChromaStatB[1] = k.statB;
    c->iTableBoost = k.B;
    ImageFrame frames[3] = {};
    frames[0].iWidth = 190;
    ImageFrame out[2] = {};
    out[0].uPixFmt = PIXFMT_I420;
    out[0].iWidth = 192;
    out[0].iHeight = 128;
    ASSERT_EQ(HdrFront_ChooseToneCurve(0, c, frames, out), VL_OK);
    // The case with a 35-point table key has a 115 contrast for L 80 (d 110).
    if (k.wantKey == 35 && k.statB == -7) {
      EXPECT_EQ(c->iTableKey, 100) << k.L;
    } else {
      EXPECT_EQ(c->iTableKey, k.wantKey) << k.L << " " << k.boostA;
    }
    EXPECT_EQ(c->iContrastKey, k.wantW + (k.L == 80 ? 0 : 0)) << k.L << " " << k.boostA;
    // The levels stage with the expected strength on a context built the same
    // way up to it.
    Tables r;
    // The reference takes its contrast strength from the key just checked, so a wrong strength
    // shows at that check and the table comparison below stays a test of the levels stage.
    HdrFront_BuildContrastCurve(r.c.get(), 0, c->iContrastKey);
    HdrFront_BuildLevelsCurve(r.c.get(), 0, k.wantLevels, 0, 4096, 1.0);
    EXPECT_EQ(t.t12, r.t12) << k.L;
    // Row widths follow the input frame's 190, not the output's 192. Three-plane output halves the
    // chroma row to 95.
    EXPECT_EQ(c->iRowWidth, 190);
    EXPECT_EQ(c->iChromaRowWidth, 95);
    EXPECT_EQ(c->iHalfWidth, 95);
    // The histogram curve went through the 8-bit preparer; the gain table is
    // the S-curve of the level.
    EXPECT_EQ(c->stTone.iLocalIndexW, 24);
    std::vector<u16> g(65536);
    HdrCurve_GainTable(g.data(), k.L, 1024);
    EXPECT_EQ(t.gain, g);
    // The choice leaves buffers on the context that its destructor does not free, so each case
    // must release them.
    HdrTone_ReleaseFields(0, c);
  }
}

TEST(ChooseToneCurve, TwoPlaneOutputKeepsTheFullChromaRow) {
  Tables t;
  std::vector<u8> plane(16 * 16, 50);
  ImageFrame work{};
  work.iWidth = 16;
  work.iHeight = 16;
  work.pu8Plane[0] = plane.data();
  work.iPitch[0] = 16;
  std::vector<u16> lut8(256, 1000);
  t.c->pWorkYuv = &work;
  t.c->stTone.pu16Code8Lut = lut8.data();
  ImageFrame frames[1] = {};
  frames[0].iWidth = 128;
  ImageFrame out[1] = {};
  out[0].uPixFmt = PIXFMT_NV21;
  out[0].iWidth = 128;
  out[0].iHeight = 128;
  ASSERT_EQ(HdrFront_ChooseToneCurve(0, t.c.get(), frames, out), VL_OK);
  EXPECT_EQ(t.c->iChromaRowWidth, 128);
  EXPECT_EQ(t.c->iHalfWidth, 0);
  // Bayer mode takes the 16-bit preparer and the second gain table.
  std::vector<u8> hi(16 * 16, 1), lo(16 * 16, 7);
  work.pu8Plane[1] = lo.data();
  work.iPitch[1] = 16;
  work.pu8Plane[0] = hi.data();
  // A flat table keeps the result independent of how the two planes form an index, and 65536
  // entries cover each 16-bit code.
  std::vector<u16> lut16(65536, 500);
  t.c->stTone.pu16Code16Lut = lut16.data();
  t.c->iBayerMode = 1;
  t.c->iToneLevel = 40;
  ASSERT_EQ(HdrFront_ChooseToneCurve(0, t.c.get(), frames, out), VL_OK);
  std::vector<u16> g(65536);
  HdrCurve_GainTable2(g.data(), 40, 1024);
  EXPECT_EQ(t.gain, g);
  // A missing preparer table is its status.
  t.c->stTone.pu16Code16Lut = nullptr;
  EXPECT_EQ(HdrFront_ChooseToneCurve(0, t.c.get(), frames, out), VL_BAD_ARG);
  HdrTone_ReleaseFields(0, t.c.get());
}

TEST(GainTables, SCurveNeedsTheTable) {
  Tables t;
  ASSERT_EQ(HdrCurve_SCurve1024(0, t.c.get(), 30), VL_OK);
  std::vector<u16> g(65536);
  HdrCurve_GainTable(g.data(), 30, 1024);
  EXPECT_EQ(t.gain, g);
  std::vector<u16> own(65536);
  // This form writes to the caller's table and takes no context.
  EXPECT_EQ(HdrCurve_GainTable1024(0, own.data(), 30), VL_OK);
  EXPECT_EQ(own, g);
  t.c->stTone.pu16GainTable = nullptr;
  EXPECT_EQ(HdrCurve_SCurve1024(0, t.c.get(), 30), VL_NO_MEMORY);
  EXPECT_EQ(HdrCurve_Curve1024(0, t.c.get(), 30), VL_NO_MEMORY);
}

}  // namespace
