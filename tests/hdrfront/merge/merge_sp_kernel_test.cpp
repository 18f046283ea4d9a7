// Pixel kernels of the 0x801/0x802 merge against loops written from the
// blend rules, their thresholds on both sides, and the 16-bit kernels
// against the 8-bit ones through the output table.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "hdrfront/merge/hdr_merge.h"

namespace {

// Clamps a corrected sample to the 8-bit range. It keeps curve indices such as v + oS inside the
// 256-entry curve table, and limits chroma after an offset: 250 + 64 becomes 255 and 5 - 64
// becomes 0.
int Sat8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Clamps to the 4096 entries of the output tables. The argument is long long so that a gain
// product is limited before it is narrowed to int.
int Sat12(long long v) { return v < 0 ? 0 : (v > 4095 ? 4095 : (int)v); }

// Inputs of one piece of N pixels from column 0.
struct Piece {
  int n;
  std::vector<u16> tone, curve, gain;
  std::vector<u8> lumaOut, chromaOut, refY, refC;
  std::vector<i16> warp, oS, oH, oU, oV, wRef, wA, wB, hl;
  Piece(int n_, uint32_t seed) : n(n_) {
    cv::RNG rng(seed);
    // The table is one block of sections: 0 and 256 hold tones for the warped frames, 512 the
    // reference tones, 768 a weight factor per luma level, and 1024 onwards the normaliser,
    // indexed by the sum of raw weights.
    tone.resize(1024 + HDRM_NORM_LAST + 1);
    for (int v = 0; v < 1024; ++v) tone[v] = (u16)rng.uniform(0, 4096);
    // Redraws the weight factors as 1 to 255, since the upper bound of uniform is exclusive. No
    // factor is zero, so a pixel weight of at least one gives a raw weight of at least one after
    // rounding up.
    for (int v = 768; v < 1024; ++v) tone[v] = (u16)rng.uniform(1, 256);
    // A zero sum has no reciprocal. With entry 0 at zero the warped frames get no weight, and the
    // reference, which takes the remainder, gets all 32768.
    tone[1024] = 0;
    for (int s = 1; s <= HDRM_NORM_LAST; ++s) tone[1024 + s] = (u16)(32768 / s);
    curve.resize(256);
    for (auto& v : curve) v = (u16)rng.uniform(0, 1024);
    gain.resize(n + 4);
    for (auto& v : gain) v = (u16)rng.uniform(0, 8192);
    lumaOut.resize(4096);
    chromaOut.resize(4096);
    for (auto& v : lumaOut) v = (u8)rng.uniform(0, 256);
    for (auto& v : chromaOut) v = (u8)rng.uniform(0, 256);
    refY.resize(n);
    refC.resize(n);
    for (auto& v : refY) v = (u8)rng.uniform(0, 256);
    for (auto& v : refC) v = (u8)rng.uniform(0, 256);
    // Each group of four pixels takes 16 values, the first eight for one frame and the next eight
    // for the second. Within eight, even positions are luma, 1 and 5 are U, 3 and 7 are V.
    warp.resize(4 * n);
    for (auto& v : warp) v = (i16)rng.uniform(0, 256);
    for (auto* r : {&oS, &oH, &oU, &oV}) {
      r->resize(n + 4);
      for (auto& v : *r) v = (i16)rng.uniform(-90, 91);
    }
    for (auto* r : {&wRef, &wA, &wB, &hl}) {
      r->resize(n + 4);
      for (auto& v : *r) v = (i16)rng.uniform(0, 257);
    }
    for (int i = 0; i < n; i += 12) wA[i] = 0;  // groups with A off
  }
};

// The rules, pixel by pixel (mode 3: A, B, reference; 1: A and reference;
// 2: B and reference).
void Reference(const Piece& p, int mode, HdrFuseState st, std::vector<u8>& outY, std::vector<u8>& outC,
               std::vector<int>& L16, std::vector<int>& C16) {
  const u16* T = p.tone.data();
  outY.assign(p.n, 0);
  outC.assign(p.n, 0);
  L16.assign(p.n, 0);
  C16.assign(p.n, 0);
  // Weights are worked out once per group of four pixels and then faded across it, so p.n has to
  // be a multiple of four.
  for (int x = 0; x < p.n; x += 4) {
    const i16* F = &p.warp[4 * x];
    const i16* G = F + 8;
    const i16* wF = mode == 2 ? p.wB.data() : p.wA.data();
    // The factor is looked up with the luma of the group's last pixel (F[6]), as the reference
    // does with refY[x + 3]. Adding 255 rounds up: weight 1 with factor 1 gives 1, while weight 0
    // stays 0.
    int rawF = (wF[x] * T[768 + F[6]] + 255) >> 8;
    const int rawR = (p.wRef[x] * T[768 + p.refY[x + 3]] + 255) >> 8;
    int rawG = mode == 3 ? (p.wB[x] * T[768 + G[6]] + 255) >> 8 : 0;
    int sum = rawF + rawR + rawG;
    // With the factors of Piece each raw weight is at most 255, so three sum to 765 and stay under
    // the limit. The limit itself is exercised by NormaliserIndexStopsAtItsLastEntry.
    sum = sum > HDRM_NORM_LAST ? HDRM_NORM_LAST : sum;
    const int nrm = T[1024 + sum];
    const int qF = rawF * nrm, qG = rawG * nrm;
    int aF[4], aG[4], aR[4];
    // The carried weights are where the previous group ended. The second one is used only in mode
    // 3, because in the two-frame modes w[1] holds the reference weight.
    const int pF = st.w[0], pG = mode == 3 ? st.w[1] : 0;
    // Moves from the carried weight to the new one in quarter steps, reaching it at pixel 3. From
    // 16384 to 0 the weights are 12288, 8192, 4096 and 0.
    aF[0] = (3 * pF + qF + 2) / 4; aG[0] = (3 * pG + qG + 2) / 4;
    aF[1] = (qF + pF) / 2;         aG[1] = (qG + pG) / 2;
    aF[2] = (3 * qF + pF + 2) / 4; aG[2] = (3 * qG + pG + 2) / 4;
    aF[3] = qF;                    aG[3] = qG;
    // The reference takes the remainder, so the weights of a pixel add up to exactly 32768 even
    // though 32768 / sum is truncated. Raw weights 1 and 2 give 10922 for the frame and 21846 for
    // the reference.
    for (int j = 0; j < 4; ++j) aR[j] = 32768 - aF[j] - aG[j];
    // The next group fades from the settled weights, not from the faded ones. Two-frame modes
    // store the reference weight in w[1] and leave w[2] as it was.
    if (mode == 3) st = HdrFuseState{{qF, qG, 32768 - qF - qG}};
    else st = HdrFuseState{{qF, 32768 - qF, st.w[2]}};
    const int hw = p.hl[x];
    for (int j = 0; j < 4; ++j) {
      const int c = x + j;
      const int v = F[2 * j];
      int tf;
      // Mode 2 reads its tone from section 256 at every level and has no shadow recovery.
      if (mode == 2) {
        tf = T[256 + v];
      } else if (v > 32) {
        tf = T[v];
      } else {
        const int rec = 4 * p.curve[Sat8(v + p.oS[c])];
        // Below 16 the recovered value stands alone, and from 16 to 32 it fades into the tone. At
        // v = 20 the mix is 4 parts tone to 12 parts recovery; at 32 it is exactly the tone, so
        // there is no step at either end.
        tf = v >= 16 ? ((v - 16) * T[v] + (32 - v) * rec) >> 4 : rec;
      }
      const int tg = mode == 3 ? T[256 + G[2 * j]] : 0;
      const int rv = p.refY[c];
      int tr = T[512 + rv];
      // Mode 2 recovers highlights at full strength and never looks at hw. The other modes need hw
      // of at least 1 and mix by it.
      if (mode == 2) {
        if (rv > 191) {
          const int H = 4 * p.curve[Sat8(rv + p.oH[c])];
          tr = rv < 225 ? ((224 - rv) * T[512 + rv] + (rv - 192) * H) >> 5 : H;
        }
      } else if (hw >= 1 && rv >= 192) {
        int H = 4 * p.curve[Sat8(rv + p.oH[c])];
        // Two fades apply in turn, by level and then by weight. At rv = 208 H becomes half tone
        // and half recovery, and hw = 128 halves that again, leaving about a quarter of the
        // recovery in tr.
        if (rv < 224) H = ((224 - rv) * T[512 + rv] + (rv - 192) * H) >> 5;
        tr = ((256 - hw) * T[512 + rv] + hw * H) >> 8;
      }
      // The weights total 32768, so shifting the sum right by 15 gives a value on the scale of the
      // tones themselves.
      const long long S = (long long)tf * aF[j] + (long long)tg * aG[j] + (long long)tr * aR[j];
      const long long L = S >> 15;  // expShift 2
      L16[c] = (int)L;
      // Gain alternates within the group: pixels 0 and 2 use gain[x], pixels 1 and 3 use gain[x +
      // 1]. A gain of 4096 is one, hence the shift by 12.
      const int g = p.gain[x + (j % 2)];
      outY[c] = p.lumaOut[Sat12(g * L >> 12)];
    }
    for (int q = 0; q < 2; ++q) {
      // Chroma is shared by two pixels and blended with the weight of the second of them, pixel 1
      // or 3, while the highlight test below reads the luma of the first.
      const int j = 2 * q + 1;
      int U = p.refC[x + 2 * q], V = p.refC[x + 2 * q + 1];
      const int rv = p.refY[x + 2 * q];
      // The chroma offset depends on hw only as a switch, so hw = 1 applies as much of it as hw =
      // 256. Mode 2 leaves chroma uncorrected.
      if (mode != 2 && hw > 0 && rv > 192) {
        int du = p.oU[x + 2 * q], dv = p.oV[x + 2 * q];
        if (rv < 225) {
          du = du * (rv - 192) >> 5;
          dv = dv * (rv - 192) >> 5;
        }
        U = Sat8(U + du);
        V = Sat8(V + dv);
      }
      const long long su = (long long)F[4 * q + 1] * aF[j] + (mode == 3 ? (long long)G[4 * q + 1] * aG[j] : 0) +
                           (long long)U * aR[j];
      const long long sv = (long long)F[4 * q + 3] * aF[j] + (mode == 3 ? (long long)G[4 * q + 3] * aG[j] : 0) +
                           (long long)V * aR[j];
      // An 8-bit chroma value weighted by 32768 and shifted by 11 comes out times 16, which
      // indexes the 12-bit table. The 16-bit result below shifts by 9 instead and is the value
      // times 64.
      outC[x + 2 * q] = p.chromaOut[Sat12(su >> 11)];
      outC[x + 2 * q + 1] = p.chromaOut[Sat12(sv >> 11)];
      C16[x + 2 * q] = (int)(su >> 9);
      C16[x + 2 * q + 1] = (int)(sv >> 9);
    }
  }
}

TEST(MergePix801, StandardKernelsFollowTheBlendRules) {
  for (uint32_t seed = 1; seed <= 6; ++seed)
    for (int mode : {3, 1, 2}) {
      Piece p(64, seed * 10 + mode);
      // The starting weights add up to 32768 and are not zero, so a kernel that ignored the
      // carried state would already differ in the first group.
      const HdrFuseState start{{9000, 7000, 16768}};
      std::vector<u8> wantY, wantC;
      std::vector<int> L, C;
      Reference(p, mode, start, wantY, wantC, L, C);
      std::vector<u8> y(p.n), c(p.n);
      std::vector<u16> y16(p.n), c16(p.n);
      // Each kernel advances the state it is given, so the 8-bit and 16-bit runs need separate
      // copies with the same start.
      HdrFuseState s8 = start, s16 = start;
      if (mode == 3) {
        HdrGain_MergePix3_801(0, 0, p.n, 0, p.refY.data(), p.refC.data(), p.tone.data(), 2, p.warp.data(), p.oS.data(),
                              p.oH.data(), p.oU.data(), p.oV.data(), p.wRef.data(), p.wA.data(), p.wB.data(),
                              p.hl.data(), &s8, p.curve.data(), p.gain.data(), p.lumaOut.data(), 0,
                              p.chromaOut.data(), y.data(), c.data());
        HdrGain_ApplyPix3_801(0, 0, p.n, 0, p.refY.data(), p.refC.data(), p.tone.data(), 2, p.warp.data(), p.oS.data(),
                              p.oH.data(), p.oU.data(), p.oV.data(), p.wRef.data(), p.wA.data(), p.wB.data(),
                              p.hl.data(), &s16, p.curve.data(), y16.data(), c16.data());
      } else {
        auto k8 = mode == 1 ? HdrGain_MergePixA_801 : HdrGain_MergePixB_801;
        auto k16 = mode == 1 ? HdrGain_ApplyPixA_801 : HdrGain_ApplyPixB_801;
        const i16* wF = mode == 1 ? p.wA.data() : p.wB.data();
        // Offset of the frame's tone section, matching the sections that Reference reads: 0 in
        // mode 1 and 256 in mode 2.
        const int sec = mode == 1 ? 0 : 256;
        k8(0, 0, p.n, p.refY.data(), p.refC.data(), p.tone.data(), 2, p.warp.data(), p.oS.data(), p.oH.data(),
           p.oU.data(), p.oV.data(), p.wRef.data(), wF, p.hl.data(), sec, &s8, p.curve.data(), p.gain.data(),
           p.lumaOut.data(), 0, p.chromaOut.data(), y.data(), c.data());
        k16(0, 0, p.n, p.refY.data(), p.refC.data(), p.tone.data(), 2, p.warp.data(), p.oS.data(), p.oH.data(),
            p.oU.data(), p.oV.data(), p.wRef.data(), wF, p.hl.data(), sec, &s16, p.curve.data(), y16.data(),
            c16.data());
      }
      EXPECT_EQ(y, wantY) << "mode " << mode << " seed " << seed;
      EXPECT_EQ(c, wantC) << "mode " << mode << " seed " << seed;
      for (int i = 0; i < p.n; ++i) {
        ASSERT_EQ((int)y16[i], L[i] & 0xFFFF) << i;
        ASSERT_EQ((int)c16[i], C[i] & 0xFFFF) << i;
      }
      EXPECT_EQ(s8.w[0], s16.w[0]);
      EXPECT_EQ(s8.w[1], s16.w[1]);
    }
}

// One group of the reference-only kernel with luma v, highlight weight hw,
// highlight offset oh, chroma (u, v2) and chroma offsets (du, dv).
struct RefCase {
  int v, hw, oh, u, cv, du, dv;
  int wantL;    // expected 12-bit value before the table (identity tables)
  int wantU;
};

TEST(MergePix801, ReferenceRecoveryThresholds) {
  // T(v) = 16 v, R(v) = 8 v (so 4 R = 32 v), gain one, identity output.
  std::vector<u16> tone(1024 + HDRM_NORM_LAST + 1), curve(256), gain(8, 4096);
  // Four times the curve is twice the tone, so any mix of the two lies between 16 v and 32 v and
  // shows its proportions.
  for (int v = 0; v < 256; ++v) {
    tone[512 + v] = (u16)(16 * v);
    curve[v] = (u16)(8 * v);
  }
  std::vector<u8> lumaOut(4096), chromaOut(8192);
  for (int i = 0; i < 4096; ++i) lumaOut[i] = (u8)(i >> 4);
  for (int i = 0; i < 8192; ++i) chromaOut[i] = (u8)((i >> 4) > 255 ? 255 : i >> 4);
  // Levels sit on both sides of each limit. At 193 the luma is (31 * 3088 + 6176) >> 5 = 3184,
  // against a plain tone of 3088, and the chroma offset is 64 * 1 >> 5 = 2, giving 102.
  const RefCase cases[] = {
      {191, 256, 0, 100, 100, 50, 50, 16 * 191, 100},  // below 192: tone, no chroma offset
      {192, 256, 0, 100, 100, 50, 50, 16 * 192, 100},  // 192: T exactly; chroma needs > 192
      {193, 256, 0, 100, 100, 64, 64, (31 * 16 * 193 + 1 * 32 * 193) >> 5, 102},
      {223, 256, 0, 100, 100, 64, 64, (1 * 16 * 223 + 31 * 32 * 223) >> 5, 162},
      {224, 256, 0, 100, 100, 64, 64, 32 * 224, 164},   // 224: the recovery value
      {224, 128, 0, 100, 100, 64, 64, (128 * 16 * 224 + 128 * 32 * 224) >> 8, 164},  // chroma: no weight
      {225, 256, -10, 100, 100, 64, 64, 32 * 215, 164},  // from 225 the whole offset
      {240, 0, 0, 100, 100, 64, 64, 16 * 240, 100},      // weight 0: no recovery
      {250, 256, 0, 250, 5, 64, -64, 8000, 255},         // chroma saturates at 255 / 0
  };
  for (const auto& k : cases) {
    std::vector<u8> refY(4, (u8)k.v), refC = {(u8)k.u, (u8)k.cv, (u8)k.u, (u8)k.cv};
    std::vector<i16> oH(8, (i16)k.oh), oU(8, (i16)k.du), oV(8, (i16)k.dv), hl(8, (i16)k.hw);
    std::vector<u8> y(4), c(4);
    std::vector<u16> y16(4), c16(4);
    HdrGain_MergePixRef_801(0, 0, 4, refY.data(), refC.data(), tone.data() + 512, 2, oH.data(), oU.data(), oV.data(),
                            hl.data(), curve.data(), gain.data(), lumaOut.data(), 0, chromaOut.data(), y.data(),
                            c.data());
    HdrGain_ApplyPixRef_801(0, 0, 4, refY.data(), refC.data(), tone.data() + 512, 2, oH.data(), oU.data(), oV.data(),
                            hl.data(), curve.data(), y16.data(), c16.data());
    // The 16-bit output is not limited to 12 bits: level 224 at full weight gives 7168. The 8-bit
    // path clamps that to 4095 before its table, which gives 255.
    EXPECT_EQ((int)y16[0], k.wantL) << "v " << k.v << " hw " << k.hw;
    EXPECT_EQ((int)y[0], Sat12(k.wantL) >> 4) << "v " << k.v;
    EXPECT_EQ((int)c[0], k.wantU) << "v " << k.v << " hw " << k.hw;
    EXPECT_EQ((int)c16[0], 64 * k.wantU) << "v " << k.v;
  }
}

TEST(MergePix801, ShadowRecoveryAndOutputClamps) {
  // Frame A alone (weight 256, reference 0) after the first group, T(v) =
  // 16 v, R(v) = 8 v: v <= 16 takes 4 R(v + o), 16 < v < 32 the cross-fade,
  // from 32 on T.
  std::vector<u16> tone(1024 + HDRM_NORM_LAST + 1), curve(256);
  for (int v = 0; v < 256; ++v) {
    tone[v] = tone[512 + v] = (u16)(16 * v);
    // A factor of 256 keeps weights unchanged. Weight 256 gives raw 256, the normaliser entry is
    // 32768 / 256 = 128, and 256 * 128 is the full 32768.
    tone[768 + v] = 256;
    curve[v] = (u16)(8 * v);
  }
  for (int s = 1; s <= HDRM_NORM_LAST; ++s) tone[1024 + s] = (u16)(32768 / s);
  std::vector<u8> lumaOut(4096), chromaOut(4096);
  for (int i = 0; i < 4096; ++i) {
    // Only the two end entries have values of their own, so the result tells whether the index was
    // clamped to 0 or to 4095.
    lumaOut[i] = (u8)(i == 0 ? 7 : (i == 4095 ? 250 : 100));
    chromaOut[i] = 0;
  }
  // Level 17 with offset 4 gives (272 + 15 * 672) >> 4 = 647. At 33 the offset of -40 must have no
  // effect, because the curve is no longer used there.
  struct Case { int v, o, want12; } cases[] = {
      {15, 4, 32 * 19}, {16, 4, 32 * 20}, {17, 4, (1 * 16 * 17 + 15 * 32 * 21) >> 4},
      {31, 4, (15 * 16 * 31 + 1 * 32 * 35) >> 4}, {32, 4, 16 * 32}, {33, -40, 16 * 33}};
  for (const auto& k : cases) {
    std::vector<i16> warp(16, 0), wA(8, 256), wRef(8, 0), z(8, 0), oS(8, (i16)k.o);
    for (int j = 0; j < 4; ++j) warp[2 * j] = (i16)k.v;
    std::vector<u8> ref(4, 100), y(4), c(4);
    std::vector<u16> y16(4), c16(4);
    // Starting with all the weight on frame A removes the fade, so pixel 0 already shows the plain
    // tone value. From a zero state it would get only a quarter.
    HdrFuseState st{{32768, 0, 0}};
    HdrGain_ApplyPixA_801(0, 0, 4, ref.data(), ref.data(), tone.data(), 2, warp.data(), oS.data(), z.data(), z.data(),
                          z.data(), wRef.data(), wA.data(), z.data(), 256, &st, curve.data(), y16.data(), c16.data());
    EXPECT_EQ((int)y16[0], k.want12) << "v " << k.v;
  }
  // Gains 0 and 4096 against a 12-bit value: table ends at 0 and 4095.
  for (int g : {0, 4096, 8191}) {
    std::vector<u16> gain(8, (u16)g);
    std::vector<i16> hl(8, 0), z(8, 0);
    std::vector<u8> ref(4, 255), y(4), c(4);
    HdrGain_MergePixRef_801(0, 0, 4, ref.data(), ref.data(), tone.data() + 512, 0, z.data(), z.data(), z.data(),
                            hl.data(), curve.data(), gain.data(), lumaOut.data(), 0, chromaOut.data(), y.data(),
                            c.data());
    // 16 * 255 << 2 = 16320: gain 0 gives entry 0, any gain of one or more
    // gives the last entry.
    EXPECT_EQ((int)y[0], g == 0 ? 7 : 250) << g;
  }
}

TEST(MergePix801, CarriedWeightsFadeAcrossAZeroGroup) {
  // A zero-weight group after a group of weight wA: pixel 0 keeps three
  // quarters, pixel 1 half, pixel 2 a quarter, pixel 3 none.
  std::vector<u16> tone(1024 + HDRM_NORM_LAST + 1, 0);
  for (int v = 0; v < 256; ++v) tone[768 + v] = 256;
  for (int s = 1; s <= HDRM_NORM_LAST; ++s) tone[1024 + s] = (u16)(32768 / s);
  // Frame A's tone 4000, the reference's 0: S >> 15 = 4000 * alpha / 32768.
  for (int v = 0; v < 256; ++v) tone[v] = 4000;
  std::vector<u16> curve(256, 0);
  // Luma 100 lies above the shadow range and the reference's 100 below the highlight range, so
  // only the weights shape the result.
  std::vector<i16> warp(16, 100), wA(8, 0), wRef(8, 256), z(8, 0);
  std::vector<u8> ref(4, 100);
  std::vector<u16> y16(4), c16(4);
  HdrFuseState st{{16384, 16384, 0}};
  HdrGain_ApplyPixA_801(0, 0, 4, ref.data(), ref.data(), tone.data(), 2, warp.data(), z.data(), z.data(), z.data(),
                        z.data(), wRef.data(), wA.data(), z.data(), 0, &st, curve.data(), y16.data(), c16.data());
  // The four pixels come out as 1500, 1000, 500 and 0.
  EXPECT_EQ((int)y16[0], (int)((4000LL * ((3 * 16384 + 2) >> 2)) >> 15));
  EXPECT_EQ((int)y16[1], (int)((4000LL * (16384 >> 1)) >> 15));
  EXPECT_EQ((int)y16[2], (int)((4000LL * ((16384 + 2) >> 2)) >> 15));
  EXPECT_EQ((int)y16[3], 0);
  EXPECT_EQ(st.w[0], 0);
  // In the two-frame kernel this slot is the reference weight, which takes everything once frame A
  // is off.
  EXPECT_EQ(st.w[1], 32768);
}

TEST(MergePix801, FineKernelsBlendOffsetsAndWriteChromaOnEvenRows) {
  cv::RNG rng(3);
  const int n = 16;
  std::vector<u16> refMapped(n);
  std::vector<u8> refC(n), lumaOut(4096), chromaOut(4096);
  std::vector<i16> warp(4 * n), wRef(n + 4), wA(n + 4), wB(n + 4);
  std::vector<std::vector<i16>> rows(9, std::vector<i16>(n + 4));
  for (auto& v : refMapped) v = (u16)rng.uniform(0, 256);
  for (auto& v : refC) v = (u8)rng.uniform(0, 256);
  for (auto& v : warp) v = (i16)rng.uniform(0, 256);
  for (int i = 0; i < n + 4; ++i) {
    // The limits 128 and 127 keep wA + wB at 255 or less, so the reference weight 256 - a - b
    // stays positive.
    wA[i] = (i16)rng.uniform(0, 129);
    wB[i] = (i16)rng.uniform(0, 128);
    wRef[i] = (i16)rng.uniform(0, 257);
  }
  for (auto& r : rows)
    for (auto& v : r) v = (i16)rng.uniform(200, 312);
  // The table jumps by 7 and wraps, so a lookup is easily told apart from a plain shift by 4. The
  // luma checks below rely on this to separate the two output forms.
  for (int i = 0; i < 4096; ++i) lumaOut[i] = chromaOut[i] = (u8)((i * 7) & 255);
  // The set holds bare pointers into rows, so rows must not be resized while f is in use. Rows 0
  // to 2 are luma offsets, 3 to 5 V offsets and 6 to 8 U offsets, each in the order reference, A,
  // B.
  const HdrFineRowSet f{rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data(),
                        rows[5].data(), rows[6].data(), rows[7].data(), rows[8].data()};
  for (int yrow : {0, 1}) {
    // The fill value marks chroma that was never written, which the odd-row check looks for.
    std::vector<u8> y(n), c(n, 0xEE);
    HdrFuseState st{};
    HdrGain_MergePix3Fine_801(nullptr, 0, (u8)yrow, n, refMapped.data(), refC.data(), warp.data(), wRef.data(),
                              wA.data(), wB.data(), &st, lumaOut.data(), chromaOut.data(), y.data(), c.data(), &f);
    for (int x = 0; x < n; x += 4) {
      const int a = wA[x], b = wB[x], rr = 256 - a - b;
      for (int j = 0; j < 4; ++j) {
        // Luma offsets are stored with a bias of 256, so 256 means no change and the rows here
        // span -56 to +55.
        const int R = refMapped[x + j] + rows[0][x + j] - 256;
        const int A = warp[4 * x + 2 * j] + rows[1][x + j] - 256;
        const int B = warp[4 * x + 8 + 2 * j] + rows[2][x + j] - 256;
        EXPECT_EQ((int)y[x + j], Sat12((R * rr + A * a + B * b) >> 4) >> 4);
      }
      for (int q = 0; q < 2; ++q) {
        // Chroma offsets are added without removing a bias, and one entry, at the group's first
        // pixel, serves both pairs. Each sum is clamped before weighting: 100 + 200 counts as 255.
        const int U = Sat8(refC[x + 2 * q] + rows[6][x]) * rr + Sat8(warp[4 * x + 4 * q + 1] + rows[7][x]) * a +
                      Sat8(warp[4 * x + 8 + 4 * q + 1] + rows[8][x]) * b;
        const int V = Sat8(refC[x + 2 * q + 1] + rows[3][x]) * rr + Sat8(warp[4 * x + 4 * q + 3] + rows[4][x]) * a +
                      Sat8(warp[4 * x + 8 + 4 * q + 3] + rows[5][x]) * b;
        if (yrow == 0) {
          EXPECT_EQ((int)c[x + 2 * q], chromaOut[Sat12(U >> 4)]);
          EXPECT_EQ((int)c[x + 2 * q + 1], chromaOut[Sat12(V >> 4)]);
        } else {
          EXPECT_EQ((int)c[x + 2 * q], 0xEE);  // odd row: chroma untouched
        }
      }
    }
    // The fine kernels leave the last group's weights in the state on a scale of 256, not the
    // 32768 used by the other kernels.
    EXPECT_EQ(st.w[0], wA[n - 4]);
    EXPECT_EQ(st.w[2], 256 - wA[n - 4] - wB[n - 4]);
  }
  // Per-pixel weights of the A kernel and the reference weights of the B
  // kernel; the A2 form maps through lumaOutTable.
  std::vector<u8> ya(n), yb(n), ya2(n), c(n);
  HdrFuseState st{};
  HdrGain_MergePixAFine_801(nullptr, 0, 1, n, refMapped.data(), refC.data(), warp.data(), wRef.data(), wA.data(), &st,
                            lumaOut.data(), chromaOut.data(), ya.data(), c.data(), &f);
  HdrGain_MergePixBFine_801(nullptr, 0, 1, n, refMapped.data(), refC.data(), warp.data(), wRef.data(), wB.data(), &st,
                            lumaOut.data(), chromaOut.data(), yb.data(), c.data(), &f);
  HdrGain_MergePixA2Fine_801(nullptr, 0, 1, n, refMapped.data(), refC.data(), warp.data(), wRef.data(), wA.data(), &st,
                             lumaOut.data(), chromaOut.data(), ya2.data(), c.data(), &f);
  for (int x = 0; x < n; ++x) {
    const int R = refMapped[x] + rows[0][x] - 256;
    // The index finds the group and then the luma within it: x = 6 gives 4 * 4 + 2 * 2 = 20. A
    // single-frame kernel reads the first eight values of a group, whichever frame it serves.
    const int A = warp[4 * (x & ~3) + 2 * (x & 3)] + rows[1][x] - 256;
    const int B = warp[4 * (x & ~3) + 2 * (x & 3)] + rows[2][x] - 256;
    EXPECT_EQ((int)ya[x], Sat12((R * (256 - wA[x]) + A * wA[x]) >> 4) >> 4);
    // Here the weight row belongs to the reference and frame B takes what is left, the reverse of
    // the A kernel.
    EXPECT_EQ((int)yb[x], Sat12((R * wRef[x] + B * (256 - wRef[x])) >> 4) >> 4);
    // The A2 form uses the weight of the group's first pixel for all four, unlike the per-pixel
    // weights of the A form.
    const int a2 = wA[x & ~3];
    EXPECT_EQ((int)ya2[x], lumaOut[Sat12((R * (256 - a2) + A * a2) >> 4)]);
  }
}

TEST(MergePix801, NormaliserIndexStopsAtItsLastEntry) {
  // Raw weights of 300 each sum to 900: the normaliser's last entry (768)
  // is read, never one past it; entry 767 differs so the limit shows.
  std::vector<u16> tone(1024 + HDRM_NORM_LAST + 1, 0);
  for (int v = 0; v < 256; ++v) {
    tone[v] = 1000;
    tone[768 + v] = 256;
  }
  tone[1024 + 767] = 10;
  tone[1024 + 768] = 20;
  std::vector<i16> warp(32, 100), w(8, 300), z(8, 0);
  std::vector<u8> ref(8, 100);
  std::vector<u16> y16(8), c16(8), curve(256, 0);
  HdrFuseState st{{0, 0, 32768}};
  HdrGain_ApplyPix3_801(0, 0, 8, 0, ref.data(), ref.data(), tone.data(), 2, warp.data(), z.data(), z.data(), z.data(),
                        z.data(), w.data(), w.data(), w.data(), z.data(), &st, curve.data(), y16.data(), c16.data());
  // A raw weight of 300 times entry 768 gives 6000. Stopping one entry early would give 3000.
  EXPECT_EQ(st.w[0], 300 * 20);
  EXPECT_EQ(st.w[1], 300 * 20);
}

TEST(MergePix801, PlainKernels) {
  Piece p(32, 77);
  std::vector<u16> y(p.n), c(p.n);
  // Shift argument 1 doubles the tone, where 2 leaves it as it is and 0 multiplies it by four.
  HdrGain_ApplyPixRefPlain_801(0, 0, p.n, p.refY.data(), p.refC.data(), p.tone.data() + 512, 1, y.data(), c.data());
  for (int i = 0; i < p.n; ++i) {
    EXPECT_EQ((int)y[i], (p.tone[512 + p.refY[i]] << 1) & 0xFFFF);
    EXPECT_EQ((int)c[i], 64 * p.refC[i]);
  }
  // Without corrections the three-frame form equals the corrected one with
  // zero offsets, highlight weight 0 and luma kept above 32.
  for (auto& v : p.warp) v = (i16)(33 + (v % 200));
  std::fill(p.hl.begin(), p.hl.end(), 0);
  std::vector<u16> y2(p.n), c2(p.n);
  HdrFuseState s1{{0, 0, 32768}}, s2 = s1;
  HdrGain_ApplyPix3Plain_801(0, 0, p.n, p.refY.data(), p.refC.data(), p.tone.data(), 2, p.warp.data(), p.wRef.data(),
                             p.wA.data(), p.wB.data(), &s1, y.data(), c.data());
  HdrGain_ApplyPix3_801(0, 0, p.n, 0, p.refY.data(), p.refC.data(), p.tone.data(), 2, p.warp.data(), p.oS.data(),
                        p.oH.data(), p.oU.data(), p.oV.data(), p.wRef.data(), p.wA.data(), p.wB.data(), p.hl.data(),
                        &s2, p.curve.data(), y2.data(), c2.data());
  EXPECT_EQ(y, y2);
  EXPECT_EQ(c, c2);
}

}  // namespace
