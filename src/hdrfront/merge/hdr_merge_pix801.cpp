// Pixel kernels of the 0x801/0x802 merge: groups of four pixels of up to
// three frames blended into 8-bit rows (through the gain row and the output
// tables) or into unquantised 16-bit rows.
//
// Every standard kernel is one instance of Blend(): the tone values of the
// contributing frames (with frame A's shadow recovery and the reference's
// highlight recovery unless plain), the weights of the group's last pixel
// normalised through the normaliser section, a four-pixel ramp from the
// carried weights, then the kernel's last stage. Table indices are limited
// to the tables' ranges (normaliser 0..768, chroma output 0..4095).
#include "hdrfront/merge/hdr_merge.h"

namespace {

inline i32 Sat8(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline i32 Sat12(i64 v) { return v < 0 ? 0 : (v > 4095 ? 4095 : (i32)v); }
inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

enum Frames { kThree, kPairA, kPairB, kPairPlain };

struct Kernel {
  Frames frames;
  bool plain;            // no shadow / highlight recovery, reference chroma unchanged
  i32 x0, x1;
  const u8* refL;        // at x0
  const u8* refC;        // at x0
  const u16* tone;       // whole table (sections from 0)
  i32 e;                 // expShift
  const i16* warp;       // group of x0; B at +8 in three-frame kernels
  const i16 *oS, *oH, *oU, *oV;
  const i16 *wRef, *w1, *w2, *hl;
  i32 section;           // tone section of a pair kernel's frame
  HdrFuseState* carry;
  const u16* curve;      // curve8to12
  // 8-bit last stage
  const u16* gain;
  const u8* lumaOut;
  const u8* chromaOut;
  u8* out8L;
  u8* out8C;
  // 16-bit last stage (used when out16L is set)
  u16* out16L;
  u16* out16C;
};

inline i32 Norm(const u16* tone, i32 s) { return tone[1024 + Clamp(s, 0, HDRM_NORM_LAST)]; }
inline i32 Wt(const u16* tone, i32 v) { return tone[768 + v]; }

// Frame A with shadow recovery.
inline i32 ToneA(const Kernel& k, i32 v, i32 col) {
  const i32 t = k.tone[v];
  if (k.plain || v > 32) return t;
  i32 a = 4 * k.curve[Sat8(v + k.oS[col])];
  if (v >= 16) a = ((v - 16) * t + (32 - v) * a) >> 4;
  return a;
}

// The reference with highlight recovery under weight hw; a pair kernel of
// frame B recovers without the weight.
inline i32 ToneRef(const Kernel& k, i32 v, i32 hw, i32 col, bool ignoreWeight) {
  const i32 t = k.tone[512 + v];
  if (k.plain) return t;
  if (ignoreWeight) {
    if (v <= 191) return t;
    const i32 H = 4 * k.curve[Sat8(v + k.oH[col])];
    return v < 225 ? ((224 - v) * t + (v - 192) * H) >> 5 : H;
  }
  if (hw < 1 || v < 192) return t;
  i32 H = 4 * k.curve[Sat8(v + k.oH[col])];
  if (v < 224) H = ((224 - v) * t + (v - 192) * H) >> 5;
  return ((256 - hw) * t + hw * H) >> 8;
}

inline i32 Ramp(i32 k, i32 p, i32 w) {
  switch (k) {
    case 0: return (3 * p + w + 2) >> 2;
    case 1: return (w + p) >> 1;
    case 2: return (3 * w + p + 2) >> 2;
    default: return w;
  }
}

// Specialised per frame set, correction and output form (no per-pixel
// branches on them).
template <Frames FR, bool PLAIN, bool OUT16>
void BlendT(const Kernel& kin) {
  constexpr bool three = FR == kThree;
  constexpr bool pairB = FR == kPairB;
  // A local copy: the byte stores below may alias any memory, so fields read
  // through the caller's record would be reloaded after every store.
  const Kernel k = kin;
  i32 c0 = k.carry->w[0], c1 = k.carry->w[1], c2 = k.carry->w[2];
  for (i32 x = k.x0; x < k.x1; x += 4) {
    const i32 o = x - k.x0;
    const i16* F = k.warp + 4 * o;  // first frame's half of the group
    const i16* G = F + HDRM_WARP_HALF;
    const u8* rl = k.refL + o;
    const u8* rc = k.refC + o;
    const i32 hw = PLAIN ? 0 : k.hl[x];
    // Raw weights from the group's last pixel.
    const i32 rF = (k.w1[x] * Wt(k.tone, Clamp(F[6], 0, 255)) + 255) >> 8;
    const i32 rR = (k.wRef[x] * Wt(k.tone, rl[3]) + 255) >> 8;
    i32 wF, wG = 0;
    if (three) {
      const i32 rG = (k.w2[x] * Wt(k.tone, Clamp(G[6], 0, 255)) + 255) >> 8;
      const i32 n = Norm(k.tone, rF + rR + rG);
      wF = rF * n;
      wG = rG * n;
    } else {
      wF = rF * Norm(k.tone, rF + rR);
    }
    const i32 pF = c0, pG = three ? c1 : 0;
    i32 aF[4], aG[4], aR[4];
    for (i32 j = 0; j < 4; ++j) {
      aF[j] = Ramp(j, pF, wF);
      aG[j] = three ? Ramp(j, pG, wG) : 0;
      aR[j] = HDRM_Q15_ONE - aF[j] - aG[j];
    }
    if (three) {
      c0 = wF;
      c1 = wG;
      c2 = HDRM_Q15_ONE - wF - wG;
    } else {
      c0 = wF;
      c1 = HDRM_Q15_ONE - wF;
    }
    // Luma.
    for (i32 j = 0; j < 4; ++j) {
      const i32 col = x + j;
      const i32 vF = Clamp(F[2 * j], 0, 255);
      i32 tF;
      if (three || FR == kPairA)
        tF = ToneA(k, vF, col);
      else
        tF = k.tone[k.section + vF];
      const i32 tG = three ? k.tone[256 + Clamp(G[2 * j], 0, 255)] : 0;
      const i32 tR = ToneRef(k, rl[j], hw, col, pairB && !PLAIN);
      const i64 S = (i64)tF * aF[j] + (i64)tG * aG[j] + (i64)tR * aR[j];
      const i64 L = S >> (k.e + 13);
      if (OUT16) {
        k.out16L[o + j] = (u16)L;
      } else {
        const i32 g = k.gain[x + (j & 1)];
        k.out8L[o + j] = k.lumaOut[Sat12(((i64)g * L) >> 12)];
      }
    }
    // Chroma pairs: pair 0 with pixel 1's weights, pair 1 with pixel 3's.
    for (i32 p = 0; p < 2; ++p) {
      const i32 j = 2 * p + 1;
      i32 U = rc[2 * p], V = rc[2 * p + 1];
      if (!PLAIN && !pairB && hw > 0) {
        const i32 v = rl[2 * p];
        if (v > 192) {
          i32 du = k.oU[x + 2 * p], dv = k.oV[x + 2 * p];
          if (v < 225) {
            du = (du * (v - 192)) >> 5;
            dv = (dv * (v - 192)) >> 5;
          }
          U = Sat8(U + du);
          V = Sat8(V + dv);
        }
      }
      const i64 su = (i64)F[4 * p + 1] * aF[j] + (i64)(three ? G[4 * p + 1] : 0) * aG[j] + (i64)U * aR[j];
      const i64 sv = (i64)F[4 * p + 3] * aF[j] + (i64)(three ? G[4 * p + 3] : 0) * aG[j] + (i64)V * aR[j];
      if (OUT16) {
        k.out16C[o + 2 * p] = (u16)(su >> 9);
        k.out16C[o + 2 * p + 1] = (u16)(sv >> 9);
      } else {
        k.out8C[o + 2 * p] = k.chromaOut[Sat12(su >> 11)];
        k.out8C[o + 2 * p + 1] = k.chromaOut[Sat12(sv >> 11)];
      }
    }
  }
  k.carry->w[0] = c0;
  k.carry->w[1] = c1;
  k.carry->w[2] = c2;
}

template <Frames FR, bool PLAIN>
void BlendOut(const Kernel& k) {
  if (k.out16L)
    BlendT<FR, PLAIN, true>(k);
  else
    BlendT<FR, PLAIN, false>(k);
}

void Blend(const Kernel& k) {
  switch (k.frames) {
    case kThree: k.plain ? BlendOut<kThree, true>(k) : BlendOut<kThree, false>(k); break;
    case kPairA: BlendOut<kPairA, false>(k); break;
    case kPairB: BlendOut<kPairB, false>(k); break;
    default: BlendOut<kPairPlain, true>(k); break;
  }
}

// The reference alone.
void BlendRef(const Kernel& k) {
  for (i32 x = k.x0; x < k.x1; x += 4) {
    const i32 o = x - k.x0;
    const u8* rl = k.refL + o;
    const u8* rc = k.refC + o;
    const i32 hw = k.plain ? 0 : k.hl[x];
    for (i32 j = 0; j < 4; ++j) {
      const i32 t = ToneRef(k, rl[j], hw, x + j, false);
      const i32 L = t * (1 << (2 - k.e));
      if (k.out16L) {
        k.out16L[o + j] = (u16)L;
      } else {
        const i32 g = k.gain[x + (j & 1)];
        k.out8L[o + j] = k.lumaOut[Sat12(((i64)g * L) >> 12)];
      }
    }
    for (i32 p = 0; p < 2; ++p) {
      i32 U = rc[2 * p], V = rc[2 * p + 1];
      if (!k.plain && hw > 0) {
        const i32 v = rl[2 * p];
        if (v > 192) {
          i32 du = k.oU[x + 2 * p], dv = k.oV[x + 2 * p];
          if (v < 225) {
            du = (du * (v - 192)) >> 5;
            dv = (dv * (v - 192)) >> 5;
          }
          U = Sat8(U + du);
          V = Sat8(V + dv);
        }
      }
      if (k.out16L) {
        k.out16C[o + 2 * p] = (u16)(64 * U);
        k.out16C[o + 2 * p + 1] = (u16)(64 * V);
      } else {
        k.out8C[o + 2 * p] = k.chromaOut[16 * U];
        k.out8C[o + 2 * p + 1] = k.chromaOut[16 * V];
      }
    }
  }
}

Kernel Base(i32 x0, i32 x1, const u8* refL, const u8* refC, const u16* tone, i32 e, HdrFuseState* carry,
            const u16* curve) {
  Kernel k{};
  k.x0 = x0;
  k.x1 = x1;
  k.refL = refL;
  k.refC = refC;
  k.tone = tone;
  k.e = e;
  k.carry = carry;
  k.curve = curve;
  return k;
}

// ---- fine-map kernels ----

enum FineKind { kFine3, kFineA, kFineA2, kFineB };

void BlendFine(FineKind kind, i32 x0, u8 y, i32 x1, const u16* refMapped, const u8* refC, const i16* warp,
               const i16* wRef, const i16* wF, const i16* wB, HdrFuseState* carry, const u8* lumaOut,
               const u8* chromaOut, u8* outL, u8* outC, const HdrFineRowSet* f) {
  const bool even = (y & 1) == 0;
  for (i32 x = x0; x < x1; x += 4) {
    const i32 o = x - x0;
    const i16* A = warp + 4 * o;  // first warped frame of the group
    const i16* B = A + HDRM_WARP_HALF;
    i32 wa[4], wb[4], wr[4];
    for (i32 j = 0; j < 4; ++j) {
      switch (kind) {
        case kFine3: wa[j] = wF[x]; wb[j] = wB[x]; break;
        case kFineA: wa[j] = wF[x + j]; wb[j] = 0; break;
        case kFineA2: wa[j] = wF[x]; wb[j] = 0; break;
        case kFineB: wa[j] = 256 - wRef[x + j]; wb[j] = 0; break;
      }
      wr[j] = 256 - wa[j] - wb[j];
    }
    // Active frame offsets: A's rows for the A kernels and the three-frame
    // kernel's first frame, B's rows for the B kernel's one frame.
    const i16* fF0 = kind == kFineB ? f->rowB0 : f->rowA0;
    const i16* fF1 = kind == kFineB ? f->rowB1 : f->rowA1;
    const i16* fF2 = kind == kFineB ? f->rowB2 : f->rowA2;
    for (i32 j = 0; j < 4; ++j) {
      const i32 c = x + j;
      const i32 R = refMapped[o + j] + f->row0[c] - 256;
      const i32 Fv = A[2 * j] + fF0[c] - 256;
      const i32 Gv = kind == kFine3 ? B[2 * j] + f->rowB0[c] - 256 : 0;
      const i32 sum = R * wr[j] + Fv * wa[j] + Gv * wb[j];
      if (kind == kFineA2)
        outL[o + j] = lumaOut[Sat12(sum >> 4)];
      else
        outL[o + j] = (u8)(Sat12(sum >> 4) >> 4);
    }
    if (kind == kFine3) {
      carry->w[0] = wa[3];
      carry->w[1] = wb[3];
      carry->w[2] = wr[3];
    } else {
      carry->w[0] = wa[3];
      carry->w[1] = wr[3];
    }
    if (!even) continue;
    for (i32 p = 0; p < 2; ++p) {
      i32 ca = wa[0], cb = wb[0];
      if (kind == kFineA) ca = wF[x + 2 * p + 1];
      if (kind == kFineB) ca = 256 - wRef[x + 2 * p + 1];
      const i32 cr = 256 - ca - cb;
      const i32 rU = Sat8(refC[o + 2 * p] + f->row2[x]), rV = Sat8(refC[o + 2 * p + 1] + f->row1[x]);
      const i32 aU = Sat8(A[4 * p + 1] + fF2[x]), aV = Sat8(A[4 * p + 3] + fF1[x]);
      i32 bU = 0, bV = 0;
      if (kind == kFine3) {
        bU = Sat8(B[4 * p + 1] + f->rowB2[x]);
        bV = Sat8(B[4 * p + 3] + f->rowB1[x]);
      }
      outC[o + 2 * p] = chromaOut[Sat12((rU * cr + aU * ca + bU * cb) >> 4)];
      outC[o + 2 * p + 1] = chromaOut[Sat12((rV * cr + aV * ca + bV * cb) >> 4)];
    }
  }
}

}  // namespace

extern "C" {

void HdrGain_MergePix3_801(i32 x0, i32 y, i32 x1, i32 lumaPitch, const u8* refLuma, const u8* refChroma,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                           const i16* hl, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                           const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outChroma) {
  (void)y;
  (void)lumaPitch;
  (void)word;
  Kernel k = Base(x0, x1, refLuma, refChroma, toneLut, expShift, carry, curve8to12);
  k.frames = kThree;
  k.warp = warp;
  k.oS = oS; k.oH = oH; k.oU = oU; k.oV = oV;
  k.wRef = wRef; k.w1 = wA; k.w2 = wB; k.hl = hl;
  k.gain = gain; k.lumaOut = lumaOutTable; k.chromaOut = chromaOutTable; k.out8L = outLuma; k.out8C = outChroma;
  Blend(k);
}

static void MergePair(Frames fr, i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                      i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                      const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                      const u16* curve, const u16* gain, const u8* lumaOut, const u8* chromaOut, u8* outL, u8* outC,
                      u16* out16L, u16* out16C) {
  Kernel k = Base(x0, x1, refLuma, refChroma, toneLut, expShift, carry, curve);
  k.frames = fr;
  k.warp = warp;
  k.oS = oS; k.oH = oH; k.oU = oU; k.oV = oV;
  k.wRef = wRef; k.w1 = wF; k.hl = hl;
  k.section = section;
  k.gain = gain; k.lumaOut = lumaOut; k.chromaOut = chromaOut; k.out8L = outL; k.out8C = outC;
  k.out16L = out16L; k.out16C = out16C;
  Blend(k);
}

void HdrGain_MergePixA_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                           const u8* chromaOutTable, u8* outLuma, u8* outChroma) {
  (void)y;
  (void)word;
  MergePair(kPairA, x0, x1, refLuma, refChroma, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl, section, carry,
            curve8to12, gain, lumaOutTable, chromaOutTable, outLuma, outChroma, nullptr, nullptr);
}

void HdrGain_MergePixB_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                           const u8* chromaOutTable, u8* outLuma, u8* outChroma) {
  (void)y;
  (void)word;
  MergePair(kPairB, x0, x1, refLuma, refChroma, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl, section, carry,
            curve8to12, gain, lumaOutTable, chromaOutTable, outLuma, outChroma, nullptr, nullptr);
}

void HdrGain_MergePixRef_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneRef,
                             i32 expShift, const i16* oH, const i16* oU, const i16* oV, const i16* hl,
                             const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                             const u8* chromaOutTable, u8* outLuma, u8* outChroma) {
  (void)y;
  (void)word;
  Kernel k = Base(x0, x1, refLuma, refChroma, toneRef - 512, expShift, nullptr, curve8to12);
  k.oH = oH; k.oU = oU; k.oV = oV; k.hl = hl;
  k.gain = gain; k.lumaOut = lumaOutTable; k.chromaOut = chromaOutTable; k.out8L = outLuma; k.out8C = outChroma;
  BlendRef(k);
}

void HdrGain_MergePix3Fine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                               const u8* refChroma, const i16* warp, const i16* wRef, const i16* wA, const i16* wB,
                               HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                               u8* outChroma, const HdrFineRowSet* fine) {
  (void)ctx;
  BlendFine(kFine3, x0, y, x1, refMapped, refChroma, warp, wRef, wA, wB, carry, lumaOutTable, chromaOutTable, outLuma,
            outChroma, fine);
}

void HdrGain_MergePixAFine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                               const u8* refChroma, const i16* warp, const i16* wRef, const i16* wA,
                               HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                               u8* outChroma, const HdrFineRowSet* fine) {
  (void)ctx;
  BlendFine(kFineA, x0, y, x1, refMapped, refChroma, warp, wRef, wA, nullptr, carry, lumaOutTable, chromaOutTable,
            outLuma, outChroma, fine);
}

void HdrGain_MergePixA2Fine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                                const u8* refChroma, const i16* warp, const i16* wRef, const i16* wA,
                                HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                                u8* outChroma, const HdrFineRowSet* fine) {
  (void)ctx;
  BlendFine(kFineA2, x0, y, x1, refMapped, refChroma, warp, wRef, wA, nullptr, carry, lumaOutTable, chromaOutTable,
            outLuma, outChroma, fine);
}

void HdrGain_MergePixBFine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                               const u8* refChroma, const i16* warp, const i16* wRef, const i16* wB,
                               HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                               u8* outChroma, const HdrFineRowSet* fine) {
  (void)ctx;
  (void)wB;
  BlendFine(kFineB, x0, y, x1, refMapped, refChroma, warp, wRef, nullptr, nullptr, carry, lumaOutTable,
            chromaOutTable, outLuma, outChroma, fine);
}

void HdrGain_MergePixRefFine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                                 const u8* refChroma, const u8* chromaOutTable, u8* outLuma, u8* outChroma,
                                 const i16* fineRow0, const i16* fineRow1, const i16* fineRow2) {
  (void)ctx;
  const bool even = (y & 1) == 0;
  for (i32 x = x0; x < x1; x += 4) {
    const i32 o = x - x0;
    for (i32 j = 0; j < 4; ++j) {
      const i32 R = refMapped[o + j] + fineRow0[x + j] - 256;
      outLuma[o + j] = (u8)(Sat12(16 * (i64)R) >> 4);
    }
    if (!even) continue;
    for (i32 p = 0; p < 2; ++p) {
      const i32 U = Sat8(refChroma[o + 2 * p] + fineRow2[x]);
      const i32 V = Sat8(refChroma[o + 2 * p + 1] + fineRow1[x]);
      outChroma[o + 2 * p] = chromaOutTable[16 * U];
      outChroma[o + 2 * p + 1] = chromaOutTable[16 * V];
    }
  }
}

void HdrGain_ApplyPix3_801(i32 x0, i32 y, i32 x1, i32 lumaPitch, const u8* refLuma, const u8* refChroma,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                           const i16* hl, HdrFuseState* carry, const u16* curve8to12, u16* outLuma, u16* outChroma) {
  (void)y;
  (void)lumaPitch;
  Kernel k = Base(x0, x1, refLuma, refChroma, toneLut, expShift, carry, curve8to12);
  k.frames = kThree;
  k.warp = warp;
  k.oS = oS; k.oH = oH; k.oU = oU; k.oV = oV;
  k.wRef = wRef; k.w1 = wA; k.w2 = wB; k.hl = hl;
  k.out16L = outLuma; k.out16C = outChroma;
  Blend(k);
}

void HdrGain_ApplyPixA_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, u16* outLuma, u16* outChroma) {
  (void)y;
  MergePair(kPairA, x0, x1, refLuma, refChroma, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl, section, carry,
            curve8to12, nullptr, nullptr, nullptr, nullptr, nullptr, outLuma, outChroma);
}

void HdrGain_ApplyPixB_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, u16* outLuma, u16* outChroma) {
  (void)y;
  MergePair(kPairB, x0, x1, refLuma, refChroma, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl, section, carry,
            curve8to12, nullptr, nullptr, nullptr, nullptr, nullptr, outLuma, outChroma);
}

void HdrGain_ApplyPixRef_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneRef,
                             i32 expShift, const i16* oH, const i16* oU, const i16* oV, const i16* hl,
                             const u16* curve8to12, u16* outLuma, u16* outChroma) {
  (void)y;
  Kernel k = Base(x0, x1, refLuma, refChroma, toneRef - 512, expShift, nullptr, curve8to12);
  k.oH = oH; k.oU = oU; k.oV = oV; k.hl = hl;
  k.out16L = outLuma; k.out16C = outChroma;
  BlendRef(k);
}

void HdrGain_ApplyPix3Plain_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                                i32 expShift, const i16* warp, const i16* wRef, const i16* wA, const i16* wB,
                                HdrFuseState* carry, u16* outLuma, u16* outChroma) {
  (void)y;
  Kernel k = Base(x0, x1, refLuma, refChroma, toneLut, expShift, carry, nullptr);
  k.frames = kThree;
  k.plain = true;
  k.warp = warp;
  k.wRef = wRef; k.w1 = wA; k.w2 = wB;
  k.out16L = outLuma; k.out16C = outChroma;
  Blend(k);
}

void HdrGain_ApplyPixPairPlain_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma,
                                   const u16* toneLut, i32 expShift, const i16* warp, const i16* wRef,
                                   const i16* wF, i32 section, HdrFuseState* carry, u16* outLuma, u16* outChroma) {
  (void)y;
  Kernel k = Base(x0, x1, refLuma, refChroma, toneLut, expShift, carry, nullptr);
  k.frames = kPairPlain;
  k.plain = true;
  k.warp = warp;
  k.wRef = wRef; k.w1 = wF;
  k.section = section;
  k.out16L = outLuma; k.out16C = outChroma;
  Blend(k);
}

void HdrGain_ApplyPixRefPlain_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma,
                                  const u16* toneSection, i32 expShift, u16* outLuma, u16* outChroma) {
  (void)y;
  for (i32 x = x0; x < x1; x += 4) {
    const i32 o = x - x0;
    for (i32 j = 0; j < 4; ++j) {
      outLuma[o + j] = (u16)(toneSection[refLuma[o + j]] << (2 - expShift));
      outChroma[o + j] = (u16)(64 * refChroma[o + j]);
    }
  }
}

}  // extern "C"
