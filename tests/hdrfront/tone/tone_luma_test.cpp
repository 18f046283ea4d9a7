// Luma tone map against its per-pixel rules (roll-off limits 192 and 96,
// gains at 1024, the subject-restore margin of 2, the weaker highlight map),
// and the chroma fusion against direct blend calls and the difference rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_morph.h"
#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/tone/hdr_tone_luma.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

struct LumaScene {
  int W, H, P;
  std::vector<u8> p0, p1, p2, T = std::vector<u8>(4096);
  std::vector<u16> G = std::vector<u16>(65536), I, L8 = std::vector<u16>(256), L10 = std::vector<u16>(65536),
                   LD = std::vector<u16>(4096);
  std::vector<i16> F, E;
  std::vector<u8> mask, frameS, frameR;
  ImageFrame O{}, fImg{}, mImg{}, S{}, R{};
  std::unique_ptr<HdrFrontContext> c = std::make_unique<HdrFrontContext>();
  LumaScene(int w, int h, u32 seed) : W(w), H(h), P(w + 4), p0((size_t)P * h), p1((size_t)P * h), p2((size_t)P * h) {
    *c = HdrFrontContext{};
    std::mt19937 rng(seed);
    for (auto& v : p0) v = (u8)(rng() & 255);
    for (auto& v : p1) v = (u8)(rng() & 255);
    // Linear ramp from 12-bit level to 8-bit code, rounded down: level 2000 gives 2000 x 255 /
    // 4095 = 124.
    for (int i = 0; i < 4096; ++i) T[i] = (u8)(i * 255 / 4095);
    for (int i = 0; i < 65536; ++i) G[i] = (u16)(600 + i % 900);  // both sides of 1024
    I.resize((size_t)w * h);
    for (auto& v : I) v = (u16)(rng() & 0xFFFF);
    // Code 255 reaches 4080, so without a gain above 1024 the product stays inside the 4096-entry
    // output table.
    for (int i = 0; i < 256; ++i) L8[i] = (u16)(i * 16);
    // A 10-bit code tops out at 1023 x 4 = 4092. The cap keeps the unused upper entries from
    // wrapping in 16 bits.
    for (int i = 0; i < 65536; ++i) L10[i] = (u16)std::min(i * 4, 65535);
    for (int i = 0; i < 4096; ++i) LD[i] = (u16)i;
    O.iWidth = w;
    O.iHeight = h;
    O.pu8Plane[0] = p0.data();
    O.pu8Plane[1] = p1.data();
    O.pu8Plane[2] = p2.data();
    O.iPitch[0] = O.iPitch[1] = O.iPitch[2] = P;
    c->pWorkYuv = &O;
    c->lumaOutTable = T.data();
    auto& t = c->stTone;
    t.pu16GainTable = G.data();
    t.pu16LocalIndex = I.data();
    t.pu16LevelLut8 = L8.data();
    t.pu16LevelLut10 = L10.data();
    t.pu16LevelLutFused = LD.data();
    frameS.resize((size_t)P * h);
    frameR.resize((size_t)P * h);
    for (auto& v : frameS) v = (u8)(rng() & 255);
    for (auto& v : frameR) v = (u8)(rng() & 255);
    S.pu8Plane[0] = frameS.data();
    S.iPitch[0] = P;
    R.pu8Plane[0] = frameR.data();
    R.iPitch[0] = P;
    // The slots are reached through iRefIdx and iSecondIdx, so R and S have to sit where those two
    // indices point.
    c->apWorkFrame[0] = &R;
    c->apWorkFrame[1] = &S;
    c->iRefIdx = 0;
    t.iSecondIdx = 1;
  }
  // Attaching this 16-bit plane moves the tone map from the byte planes to fused luminance.
  // Samples lie in 0 to 2^D - 1, and the frame pitch is in bytes, hence twice P. D must stay at 15
  // or less for the samples to fit an i16.
  void WithFused(int D, u32 seed) {
    std::mt19937 rng(seed);
    F.resize((size_t)P * H);
    for (auto& v : F) v = (i16)(rng() % (1 << D));
    fImg.pu8Plane[0] = (u8*)F.data();
    fImg.iPitch[0] = P * 2;
    c->pWorkGrey16 = &fImg;
    c->iGreyBits = D;
  }
  // Sets about fraction percent of the pixels to 255 and leaves the padding at 0. The mask alone
  // does not start the subject restore; iFaceRestore has to be set as well.
  void WithMask(u32 seed, int fraction) {
    std::mt19937 rng(seed);
    mask.assign((size_t)P * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) mask[y * P + x] = (int)(rng() % 100) < fraction ? 255 : 0;
    mImg.pu8Plane[0] = mask.data();
    mImg.iPitch[0] = P;
    c->pFaceMask = &mImg;
  }
  // The index row step is W, not P; using P here would read another pixel's gain.
  int GainAt(int x, int y) const { return G[I[y * W + x]]; }
};

// Takes the product of level and gain after its shift, in 64 bits, and limits it to a valid index
// of the 4096-entry table.
int Clamp12(long long v) { return (int)std::min<long long>(std::max<long long>(v, 0), 4095); }

TEST(ToneMapLuma, EightBitInputWithTheRollOff) {
  LumaScene s(19, 13, 1);
  // Fixed cases at the first pixels: (v, gain) around 192 and 1024.
  struct Case {
    u8 v;
    u16 g;
  } cases[] = {{125, 1024}, {187, 2048}, {200, 512}, {192, 512}, {193, 512}, {230, 1023}, {230, 1024}};
  // Each fixed case gets an index entry of its own. Random pixels may hit the same entries, which
  // does no harm because the expected value reads its gain through GainAt too.
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    s.p0[k] = cases[k].v;
    s.I[k] = (u16)(60000 + k);
    s.G[60000 + k] = cases[k].g;
  }
  // The tone map works in place, so the input must be copied before the call.
  const auto in = s.p0;
  ASSERT_EQ(HdrFront_ToneMapLuma(0, s.c.get()), VL_OK);
  for (int y = 0; y < s.H; ++y)
    for (int x = 0; x < s.W; ++x) {
      const int v = in[y * s.P + x], g = s.GainAt(x, y);
      int want = s.T[Clamp12(((long long)s.L8[v] * g) >> 10)];
      // The weights v - 192 and 256 - v add up to 64, hence the shift by 6. At v = 192 the input's
      // weight is 0, so the result joins the plain mapping without a step.
      if (g < 1024 && v > 192) want = ((v - 192) * v + (256 - v) * want + 32) >> 6;
      ASSERT_EQ(s.p0[y * s.P + x], want) << x << "," << y;
    }
  EXPECT_EQ(s.p0[0], s.T[2000]);  // g 1024, L8 2000
  EXPECT_EQ(s.p0[1], s.T[4095]);  // g 2048, L8 2992 x 2 clamps
  // 3200 x 512 >> 10 = 1600, which the table maps to 99. The roll-off then gives (8 x 200 + 56 x
  // 99 + 32) >> 6 = 112.
  const int y200 = s.T[(3200 * 512) >> 10];
  EXPECT_EQ(s.p0[2], (8 * 200 + 56 * y200 + 32) >> 6);
  EXPECT_EQ(s.p0[3], s.T[(3072 * 512) >> 10]);  // 192: no roll-off
  // Level 1544 maps to 96, and the roll-off lifts it to (193 + 63 x 96 + 32) >> 6 = 98, so the two
  // results can be told apart.
  EXPECT_NE(s.p0[4], s.T[(3088 * 512) >> 10]);  // 193: roll-off
}

TEST(ToneMapLuma, TenBitInputMode) {
  LumaScene s(11, 7, 2);
  // Plane 0 carries the top two bits and plane 1 the low byte, so the combined code stays within 0
  // to 1023.
  for (auto& v : s.p0) v &= 3;
  s.c->stTone.iInputMode = 1;
  const auto hi = s.p0, lo = s.p1;
  ASSERT_EQ(HdrFront_ToneMapLuma(0, s.c.get()), VL_OK);
  for (int y = 0; y < s.H; ++y)
    for (int x = 0; x < s.W; ++x) {
      // The roll-off looks at the code rounded to 8 bits. Codes 1022 and 1023 round up to a = 256.
      const int v = (hi[y * s.P + x] << 8) | lo[y * s.P + x], g = s.GainAt(x, y), a = (v + 2) >> 2;
      int want = s.T[Clamp12(((long long)s.L10[v] * g) >> 10)];
      if (g < 1024 && a > 192) want = ((a - 192) * a + (256 - a) * want + 32) >> 6;
      // With a = 256 the blend is (64 x 256 + 32) >> 6 = 256, which would wrap to 0 in a byte
      // without this limit.
      ASSERT_EQ(s.p0[y * s.P + x], std::min(want, 255));
    }
}

// Steps of the fused-luminance path up to the subject / highlight branch.
std::vector<u8> FusedBase(const LumaScene& s, int D) {
  // Starting from a copy of the plane keeps the padding bytes, so callers can compare whole
  // buffers and also catch writes past the row width.
  std::vector<u8> out = s.p0;
  const int sh = D - 8;
  const auto& L = D == 10 ? s.L10 : s.LD;
  for (int y = 0; y < s.H; ++y)
    for (int x = 0; x < s.W; ++x) {
      // The 8-bit level is cut off here, not rounded as in the 10-bit mode, so it cannot exceed
      // 255.
      const int f = s.F[y * s.P + x], a = f >> sh;
      const int yv = s.T[Clamp12(((long long)L[f] * s.GainAt(x, y)) >> 10)];
      // The weights a - 96 and 256 - a add up to 160, and 80 rounds to nearest. Unlike the
      // roll-off of the byte input, this one does not depend on the gain.
      out[y * s.P + x] = a <= 96 ? yv : std::min(((a - 96) * a + (256 - a) * yv + 80) / 160, 255);
    }
  return out;
}

TEST(ToneMapLuma, FusedLuminanceRollOffAt96AndSubjectLeftAlone) {
  for (int D : {10, 12}) {
    LumaScene s(16, 12, 3);
    s.WithFused(D, 4);
    const int sh = D - 8;
    // These two pixels sit on either side of the limit: at 12 bits they are 1536 and 1552, which
    // shift back to exactly 96 and 97.
    s.F[0] = (i16)(96 << sh);
    s.F[1] = (i16)(97 << sh);
    s.WithMask(5, 30);
    s.c->stTone.iFaceRestore = 0;  // mask present, restore off: the base result only
    const auto want = FusedBase(s, D);
    ASSERT_EQ(HdrFront_ToneMapLuma(0, s.c.get()), VL_OK);
    EXPECT_EQ(s.p0, want) << D;
    const auto& L = D == 10 ? s.L10 : s.LD;
    EXPECT_EQ(s.p0[0], s.T[Clamp12(((long long)L[96 << sh] * s.GainAt(0, 0)) >> 10)]);
    // At a = 97 the weights are 1 for the input level and 159 for the mapped value, the smallest
    // step into the roll-off.
    const int y97 = s.T[Clamp12(((long long)L[97 << sh] * s.GainAt(1, 0)) >> 10)];
    EXPECT_EQ(s.p0[1], (97 + 159 * y97 + 80) / 160);
  }
}

TEST(ToneMapLuma, SubjectRestoreNeedsAMarginAboveTwo) {
  for (int margin : {2, 3}) {
    LumaScene s(12, 10, 6);
    s.WithFused(12, 7);
    // Output luma 0 + 100 everywhere: a table that answers 100, and S's mean
    // under the mask 100 - margin.
    std::fill(s.T.begin(), s.T.end(), (u8)100);
    for (auto& f : s.F) f = (i16)(50 << 4);  // a = 50: no roll-off
    s.WithMask(8, 40);
    std::fill(s.frameS.begin(), s.frameS.end(), (u8)(100 - margin));
    s.c->stTone.iFaceRestore = 1;
    ASSERT_EQ(HdrFront_ToneMapLuma(0, s.c.get()), VL_OK);
    // K = the mask dilated by 2 and box-blurred (radius 2).
    std::vector<u8> K = s.mask;
    // The mask goes through the same library filters in the same order, dilation before blur, so
    // the comparison is about the margin and the mixing rather than the filters.
    HdrMask_Dilate(K.data(), s.P, s.W, s.H, 2);
    HdrBoxBlur_U8(0, K.data(), s.W, s.H, s.P, 2, 1);
    for (int y = 0; y < s.H; ++y)
      for (int x = 0; x < s.W; ++x) {
        const int w = K[y * s.P + x];
        // At margin 2 the whole frame stays at 100. At margin 3 the mix moves towards 50, the
        // level set in F: w = 128 gives (128 x 100 + 128 x 50) >> 8 = 75. There is no rounding
        // term.
        const int want = margin == 2 || w == 0 ? 100 : std::min(((256 - w) * 100 + w * 50) >> 8, 255);
        ASSERT_EQ(s.p0[y * s.P + x], want) << margin << " " << x << "," << y;
      }
  }
}

TEST(ToneMapLuma, HighlightBlendWithTheWeakerTable) {
  for (int V : {0, 1024}) {
    for (int level : {3, 30}) {
      LumaScene s(24, 20, 9);
      s.WithFused(12, 10);
      s.E.resize((size_t)s.P * s.H);
      std::mt19937 rng(11);
      // Scores of 100 to 159 fall on both sides of the 129 threshold, so the area around the block
      // gives a ragged mask for the clean-up to work on.
      for (auto& e : s.E) e = (i16)(100 + rng() % 60);
      s.c->stTone.pi16ExposureScore = s.E.data();
      s.c->stTone.iHighlightSel = V;
      s.c->iToneLevel = level;
      // Bright blocks in the guide frames so the cleaned mask is not empty.
      for (int y = 4; y < 16; ++y)
        for (int x = 4; x < 18; ++x) {
          s.frameS[y * s.P + x] = 200;
          // With V = 0 the reference frame is dark inside the block, below the threshold of 64, so
          // taking the wrong guide frame would empty the mask there.
          s.frameR[y * s.P + x] = V == 1024 ? 200 : 10;
          s.E[y * s.P + x] = 200;
        }
      auto base = FusedBase(s, 12);
      std::vector<u16> G2(65536);
      // The second table is five strength steps weaker and floored at 0: level 30 uses 25 and
      // level 3 uses 0.
      HdrCurve_GainTable(G2.data(), level < 5 ? 0 : level - 5, 1024);
      const auto& guide = V == 1024 ? s.frameR : s.frameS;
      std::vector<u8> B((size_t)s.P * s.H, 0);
      for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x)
          B[y * s.P + x] = guide[y * s.P + x] >= 64 && s.E[y * s.P + x] >= 129 ? 255 : 0;
      const int r = V == 1024 ? 2 : 1;
      // Erode, dilate by twice the radius, erode: an opening that drops specks, then a closing
      // that fills small holes. Dilating first would grow the specks instead of removing them.
      HdrMask_Erode(B.data(), s.P, s.W, s.H, r);
      HdrMask_Dilate(B.data(), s.P, s.W, s.H, 2 * r);
      HdrMask_Erode(B.data(), s.P, s.W, s.H, r);
      HdrBoxBlur_U8(0, B.data(), s.W, s.H, s.P, 8, 1);
      ASSERT_EQ(HdrFront_ToneMapLuma(0, s.c.get()), VL_OK);
      int blended = 0;
      for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) {
          const int w = B[y * s.P + x];
          const int y2 = s.T[Clamp12(((long long)s.LD[s.F[y * s.P + x]] * G2[s.I[y * s.W + x]]) >> 10)];
          const int want = std::min(((256 - w) * base[y * s.P + x] + w * y2 + 128) >> 8, 255);
          ASSERT_EQ(s.p0[y * s.P + x], want) << V << " " << level << " " << x << "," << y;
          blended += w > 0;
        }
      // Without a nonzero weight the loop above would compare nothing but the base result and
      // still pass.
      EXPECT_GT(blended, 0);
      if (level == 3) {
        // Strength 0: every G2 entry is the centre.
        EXPECT_EQ(*std::min_element(G2.begin(), G2.end()), 1024);
        EXPECT_EQ(*std::max_element(G2.begin(), G2.end()), 1024);
      }
    }
  }
}

TEST(ToneMapLuma, MissingGainTableAndFailuresInTurn) {
  LumaScene s(10, 8, 12);
  // A missing gain table is answered with the out-of-memory code, and the plane must come back
  // untouched.
  s.c->stTone.pu16GainTable = nullptr;
  const auto in = s.p0;
  EXPECT_EQ(HdrFront_ToneMapLuma(0, s.c.get()), VL_NO_MEMORY);
  EXPECT_EQ(s.p0, in);
  vltest::MemArena arena;
  int failures = 0;
  // Fails the first allocation, then the second, and so on, with a fresh scene each turn. The
  // first VL_OK means nth has passed the last allocation of the call, which ends the loop.
  for (long nth = 1; nth < 20; ++nth) {
    LumaScene t(10, 8, 13);
    t.WithFused(12, 14);
    std::vector<i16> E((size_t)t.P * t.H, 150);
    t.c->stTone.pi16ExposureScore = E.data();
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrFront_ToneMapLuma(arena.h(), t.c.get());
    }
    // Checked before the result code, so a block left behind shows up on the successful run as
    // well as on the failing ones.
    EXPECT_EQ(arena.Used(), 0u) << nth;
    if (rc == VL_OK) break;
    EXPECT_EQ(rc, VL_NO_MEMORY) << nth;
    ++failures;
  }
  EXPECT_GE(failures, 3);  // K, G2, B (and the blurs' own blocks)
}

// ----- chroma fusion

struct ChromaScene {
  int W, H, P;
  // The first index is the frame slot and the second the plane. Planes, work copies, weight maps
  // and exposure weights have pitch P; the difference planes are packed at W.
  std::vector<u8> planes[3][3], work[3][3], out[3], mask, wmap[3];
  // The differences come in U, V pairs: 0 and 1 against S, 2 and 3 against T, 4 and 5 against R.
  std::vector<i16> diff[6], expw[3];
  ImageFrame fr[3] = {}, wk[3] = {}, O{}, M{};
  std::unique_ptr<HdrFrontContext> c = std::make_unique<HdrFrontContext>();
  ChromaScene(int w, int h, u32 seed) : W(w), H(h), P(w + 3) {
    *c = HdrFrontContext{};
    std::mt19937 rng(seed);
    auto fill = [&](std::vector<u8>& v, int lo, int hi) {
      v.resize((size_t)P * H);
      for (auto& b : v) b = (u8)(lo + rng() % (hi - lo + 1));
    };
    for (int f = 0; f < 3; ++f) {
      for (int p = 0; p < 3; ++p) {
        fill(planes[f][p], p == 0 ? 20 : 60, p == 0 ? 235 : 200);
        fill(work[f][p], 0, 255);
        fr[f].pu8Plane[p] = planes[f][p].data();
        wk[f].pu8Plane[p] = work[f][p].data();
        fr[f].iPitch[p] = wk[f].iPitch[p] = P;
      }
      fr[f].iWidth = wk[f].iWidth = w;
      fr[f].iHeight = wk[f].iHeight = h;
      c->apWorkFrame[f] = &fr[f];
      c->apWorkCopy[f] = &wk[f];
      fill(wmap[f], 0, 255);
      c->stTone.apu8BlendWeight[f] = wmap[f].data();
      expw[f].resize((size_t)P * H);
      for (auto& e : expw[f]) e = (i16)(rng() % 200);
      c->stTone.api16ExpWeight[f] = expw[f].data();
    }
    for (int p = 0; p < 3; ++p) {
      fill(out[p], 0, 255);
      O.pu8Plane[p] = out[p].data();
      O.iPitch[p] = P;
    }
    O.iWidth = w;
    O.iHeight = h;
    c->pWorkYuv = &O;
    for (auto& d : diff) {
      // Two bytes differ by 255 at most, so a leftover 1234 marks an entry that was never written.
      d.assign((size_t)w * h, 1234);
      c->stTone.api16ChromaDiff[&d - diff] = d.data();
    }
    // The mask starts empty and is not attached; a test that wants it sets pFaceMask itself.
    fill(mask, 0, 0);
    M.pu8Plane[0] = mask.data();
    M.iPitch[0] = P;
    // R is slot 1, S slot 2 and T slot 0. No role matches its natural position, so a mixed-up
    // index changes the result.
    c->iRefIdx = 1;
    c->stTone.iSecondIdx = 2;
    c->stTone.iThirdIdx = 0;
  }
};

// Pulls a difference four steps towards zero and flattens small ones: 10 becomes 6, -10 becomes
// -6, 3 becomes 0.
int Shrink4(int d) { return d > 4 ? d - 4 : (d < -4 ? d + 4 : 0); }

TEST(FuseChroma, BlendOfTheThreeChromaPlanesAndTheDifferences) {
  for (int mode : {0, 4}) {
    for (int counter : {0, 1}) {
      ChromaScene s(33, 21, 20 + mode + counter);
      s.c->stTone.iOutputMode = mode;
      s.c->stTone.iToneCounter = counter;
      std::mt19937 rng(3);
      for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) s.mask[y * s.P + x] = (u8)(x < 10 ? 0 : rng() & 255);
      s.c->pFaceMask = &s.M;
      // Expected: T's work chroma rescaled by the row jobs, then the blend.
      std::vector<u8> tu = s.work[0][1], tv = s.work[0][2];
      // Changes tu and tv in place using T's luma and the output luma. It has to run before the
      // blend, which takes the rescaled planes as its first input.
      HdrFront_RunRowJobs8(tu.data(), tv.data(), s.planes[0][0].data(), s.out[0].data(), s.W, s.H, s.P);
      // The cut is nonzero in mode 4 alone, and there the first round (counter 0) uses 10 and
      // later ones 2.
      const int cut = mode == 4 ? (counter < 1 ? 10 : 2) : 0;
      std::vector<u8> eu = s.out[1], ev = s.out[2];
      ASSERT_EQ(HdrPyramid_Blend(0, tu.data(), s.planes[1][1].data(), s.planes[2][1].data(), eu.data(), s.W, s.H, s.P,
                                 s.wmap[0].data(), s.wmap[1].data(), s.wmap[2].data(), s.P, cut),
                0);
      ASSERT_EQ(HdrPyramid_Blend(0, tv.data(), s.planes[1][2].data(), s.planes[2][2].data(), ev.data(), s.W, s.H, s.P,
                                 s.wmap[0].data(), s.wmap[1].data(), s.wmap[2].data(), s.P, cut),
                0);
      // Runs after the expected planes are built, because it overwrites the output and work planes
      // they were computed from.
      ASSERT_EQ(HdrFront_FuseChroma(0, s.c.get()), VL_OK);
      // R's work chroma is R's chroma; T's work chroma the rescaled one.
      EXPECT_EQ(s.work[1][1], s.planes[1][1]);
      EXPECT_EQ(s.work[1][2], s.planes[1][2]);
      EXPECT_EQ(s.work[0][1], tu);
      for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) {
          const int o = y * s.P + x, d = y * s.W + x;
          const int su = s.planes[2][1][o], sv = s.planes[2][2][o];
          int du = eu[o] - su, dv = ev[o] - sv;
          int wu, wv, finalU = eu[o], finalV = ev[o];
          if (mode == 4) {
            const int m = s.mask[o];
            // With m = 0 this is (256 x du + 128) >> 8 = du, so the stored difference is exact
            // outside the mask.
            wu = ((256 - m) * du + m * Shrink4(du) + 128) >> 8;
            wv = ((256 - m) * dv + m * Shrink4(dv) + 128) >> 8;
            if (m) {
              finalU = su + wu;
              finalV = sv + wv;
            }
          } else {
            const int e = s.expw[2][o];
            // Exposure weights up to 128 scale by e / 128 and larger ones leave the difference
            // whole. At 128 both rules agree, so there is no jump.
            wu = e <= 128 ? (du * e) >> 7 : du;
            wv = e <= 128 ? (dv * e) >> 7 : dv;
          }
          ASSERT_EQ(s.out[1][o], finalU) << mode << " " << x << "," << y;
          ASSERT_EQ(s.out[2][o], finalV);
          ASSERT_EQ(s.diff[0][d], wu);
          ASSERT_EQ(s.diff[1][d], wv);
          for (int k = 0; k < 2; ++k) {
            const int f = k == 0 ? 0 : 1;  // T, then R
            const int e = s.expw[f][o];
            // These use the final output, after any masked correction, while du and dv above start
            // from the blended value. The exposure weight applies here in both modes.
            const int dd = s.out[1][o] - s.planes[f][1][o], de = s.out[2][o] - s.planes[f][2][o];
            ASSERT_EQ(s.diff[2 + 2 * k][d], e <= 128 ? (dd * e) >> 7 : dd);
            ASSERT_EQ(s.diff[3 + 2 * k][d], e <= 128 ? (de * e) >> 7 : de);
          }
        }
    }
  }
}

TEST(FuseChroma, ShrinkAndExposureWeightCases) {
  // d = 3 under m = 255: (3 + 0 + 128) >> 8 = 0; d = 10: (10 + 6 x 255 + 128) >> 8 = 6.
  EXPECT_EQ(((256 - 255) * 3 + 255 * Shrink4(3) + 128) >> 8, 0);
  EXPECT_EQ(((256 - 255) * 10 + 255 * Shrink4(10) + 128) >> 8, 6);
  // -192 >> 7 rounds down to -2, whereas a division by 128 would give -1; weighted negative
  // differences depend on this.
  EXPECT_EQ((-3 * 64) >> 7, -2);
  // The same through the fusion: S's chroma 100, blended output forced by
  // identical frames and work planes.
  ChromaScene s(16, 16, 30);
  for (int f = 0; f < 3; ++f)
    for (int p = 1; p < 3; ++p) {
      std::fill(s.planes[f][p].begin(), s.planes[f][p].end(), (u8)(f == 2 ? 100 : 110));
    }
  std::fill(s.mask.begin(), s.mask.end(), (u8)255);
  s.c->pFaceMask = &s.M;
  s.c->stTone.iOutputMode = 4;
  ASSERT_EQ(HdrFront_FuseChroma(0, s.c.get()), VL_OK);
  // Every output chroma byte is S's byte plus the shrunk difference.
  for (int y = 0; y < s.H; ++y)
    for (int x = 0; x < s.W; ++x) {
      const int o = y * s.P + x, d = y * s.W + x;
      // Under a nonzero mask the output is rebuilt as S plus the stored difference, so this holds
      // whatever value the blend itself produced.
      EXPECT_EQ(s.out[1][o], 100 + s.diff[0][d]);
    }
}

}  // namespace

namespace {

TEST(FuseChroma, BlendMemoryFailuresAnswerFour) {
  vltest::MemArena arena(1 << 24);
  int failures = 0;
  for (long nth = 1; nth < 60; ++nth) {
    // No mask and output mode 0, so the failures counted here come from the plain fusion path.
    ChromaScene s(24, 18, 40);
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrFront_FuseChroma(arena.h(), s.c.get());
    }
    EXPECT_EQ(arena.Used(), 0u) << nth;
    if (rc == VL_OK) break;
    EXPECT_EQ(rc, VL_NO_MEMORY) << nth;
    ++failures;
  }
  EXPECT_GE(failures, 2);  // at least one block of each of the two blends
  // A missing difference plane is refused before anything is written.
  ChromaScene s(8, 8, 41);
  // The last of the six planes is the one removed, so all of them must be checked before the first
  // write for the output to stay unchanged.
  s.c->stTone.api16ChromaDiff[5] = nullptr;
  const auto before = s.out[1];
  EXPECT_EQ(HdrFront_FuseChroma(0, s.c.get()), VL_BAD_ARG);
  EXPECT_EQ(s.out[1], before);
}

}  // namespace
