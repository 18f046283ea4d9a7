// The standard and 16-bit pixel rule shared by the semi-planar (0x801/0x802)
// and planar 4:2:0 (0x601/0x605) merge families: groups of four pixels of up
// to three frames blended into 8-bit rows (through the gain row and the
// output tables) or into unquantised 16-bit rows.
//
// Every standard kernel is one instance of Blend(): the tone values of the
// contributing frames (with frame A's shadow recovery and the reference's
// highlight recovery unless plain), the weights of the group's last pixel
// normalised through the normaliser section, a four-pixel ramp from the
// carried weights, then the kernel's last stage. Table indices are limited
// to the tables' ranges (normaliser 0..768, chroma output 0..4095).
//
// Chroma layout: CS is the element step between the two chroma pairs of a
// group and between groups' pairs (2 for interleaved UV rows, where refV is
// refU + 1; 1 for separate U and V planes). The chroma of a group at offset
// o from the piece start is element (o / 2) * CS of the U and V rows.
// Internal to the merge families; not an interface.
#ifndef VORLUNE_HDRFRONT_MERGE_HDR_MERGE_PIX_CORE_H
#define VORLUNE_HDRFRONT_MERGE_HDR_MERGE_PIX_CORE_H

#include "hdrfront/merge/hdr_merge.h"

namespace hdrm_core {

inline i32 Sat8(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline i32 Sat12(i64 v) { return v < 0 ? 0 : (v > 4095 ? 4095 : (i32)v); }
inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

enum Frames { kThree, kPairA, kPairB, kPairPlain };

struct Kernel {
  Frames frames;
  bool plain;            // no shadow / highlight recovery, reference chroma unchanged
  i32 x0, x1;
  const u8* refL;        // at x0
  const u8* refU;        // at x0 / 2 * CS (chroma of the group's first pair)
  const u8* refV;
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
  u8* out8U;
  u8* out8V;
  // 16-bit last stage (used when out16L is set)
  u16* out16L;
  u16* out16U;
  u16* out16V;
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
template <Frames FR, bool PLAIN, bool OUT16, int CS>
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
    const i32 ci = (o >> 1) * CS;  // chroma element of the group's first pair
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
      i32 U = k.refU[ci + p * CS], V = k.refV[ci + p * CS];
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
        k.out16U[ci + p * CS] = (u16)(su >> 9);
        k.out16V[ci + p * CS] = (u16)(sv >> 9);
      } else {
        k.out8U[ci + p * CS] = k.chromaOut[Sat12(su >> 11)];
        k.out8V[ci + p * CS] = k.chromaOut[Sat12(sv >> 11)];
      }
    }
  }
  k.carry->w[0] = c0;
  k.carry->w[1] = c1;
  k.carry->w[2] = c2;
}

template <Frames FR, bool PLAIN, int CS>
void BlendOut(const Kernel& k) {
  if (k.out16L)
    BlendT<FR, PLAIN, true, CS>(k);
  else
    BlendT<FR, PLAIN, false, CS>(k);
}

template <int CS>
void Blend(const Kernel& k) {
  switch (k.frames) {
    case kThree: k.plain ? BlendOut<kThree, true, CS>(k) : BlendOut<kThree, false, CS>(k); break;
    case kPairA: BlendOut<kPairA, false, CS>(k); break;
    case kPairB: BlendOut<kPairB, false, CS>(k); break;
    default: BlendOut<kPairPlain, true, CS>(k); break;
  }
}

// The reference alone.
template <int CS>
void BlendRef(const Kernel& k) {
  for (i32 x = k.x0; x < k.x1; x += 4) {
    const i32 o = x - k.x0;
    const u8* rl = k.refL + o;
    const i32 ci = (o >> 1) * CS;  // chroma element of the group's first pair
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
      i32 U = k.refU[ci + p * CS], V = k.refV[ci + p * CS];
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
        k.out16U[ci + p * CS] = (u16)(64 * U);
        k.out16V[ci + p * CS] = (u16)(64 * V);
      } else {
        k.out8U[ci + p * CS] = k.chromaOut[16 * U];
        k.out8V[ci + p * CS] = k.chromaOut[16 * V];
      }
    }
  }
}

inline Kernel Base(i32 x0, i32 x1, const u8* refL, const u8* refU, const u16* tone, i32 e, HdrFuseState* carry,
            const u16* curve) {
  Kernel k{};
  k.x0 = x0;
  k.x1 = x1;
  k.refL = refL;
  k.refU = refU;
  k.tone = tone;
  k.e = e;
  k.carry = carry;
  k.curve = curve;
  return k;
}


}  // namespace hdrm_core

#endif
