// Shared pixel rule of the 4:2:2-sampled merge families: packed 0x501
// (Y0 U Y1 V per pixel pair in one row), 0x803 (a luma row and a
// full-height row of interleaved chroma pairs) and planar 0x603 (a luma row,
// a U row and a V row of half width). The families differ only in
// where samples sit and in a few output details, which the Layout traits and
// the kernel flags carry; the arithmetic is written once here.
//
// Internal to src/hdrfront/merge: included by the kernel sources of the
// three families only.
#ifndef VORLUNE_HDRFRONT_MERGE_HDR_MERGE_422_CORE_H
#define VORLUNE_HDRFRONT_MERGE_HDR_MERGE_422_CORE_H

#include "hdrfront/merge/hdr_merge.h"
#include "platform/vl_types.h"

namespace hdr422 {

// Highest index of the normalisation section: three raw weights of at most
// 256 each. Every index into it is clamped (a weight row with values above
// 256 would otherwise read past the table).
constexpr i32 kNormMax = 768;

inline i32 Sat8(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline i32 Clamp4095(i32 v) { return v < 0 ? 0 : (v > 4095 ? 4095 : v); }
inline i32 ClampNorm(i32 v) { return v < 0 ? 0 : (v > kNormMax ? kNormMax : v); }

// Sample positions within one group of four pixels, relative to the group's
// first byte of the luma (Y) and chroma (C) arrays; group steps in bytes.
// kSplit: the second chroma sample of a pair lives in its own plane (the
// KernelIo's V pointers) at the same position as the first in its plane.
struct Packed501 {
  static constexpr int kYStep = 2;        // luma of pixel j at 2j
  static constexpr int kGroupY = 8;
  static constexpr int kGroupC = 8;
  static constexpr bool kSplit = false;
  static int C(int p, int c) { return 4 * p + 1 + 2 * c; }
};
struct Full803 {
  static constexpr int kYStep = 1;
  static constexpr int kGroupY = 4;
  static constexpr int kGroupC = 4;
  static constexpr bool kSplit = false;
  static int C(int p, int c) { return 2 * p + c; }
};
struct Planar603 {
  static constexpr int kYStep = 1;
  static constexpr int kGroupY = 4;
  static constexpr int kGroupC = 2;       // two samples per plane per group
  static constexpr bool kSplit = true;
  static int C(int p, int) { return p; }
};

// warpRow half of one frame: Y0 C00 Y1 C01 Y2 C10 Y3 C11.
inline int WY(int j) { return 2 * j; }
inline int WC(int p, int c) { return 4 * p + 1 + 2 * c; }

enum FrameSet { kThree = 0, kWithA = 1, kWithB = 2, kRefOnly = 3 };

// Output detail flags.
enum {
  kOut8 = 1,        // 8-bit output through the tables (else u16 samples)
  kFine = 2,        // fine-map rule
  kPlain = 4,       // no recovery, no offsets (16-bit plain kernels)
  kGainPerPixel = 8,  // 0x803 standard: gain element per pixel
  kTwoTables = 16,    // 0x803 standard: first chroma byte from table + 4096
  kPullB = 32,        // 0x803 standard Merge3/MergeB: B's chroma cut to 3/4
  kBoost = 64,        // 0x603 boost: chroma deviation scaled by the pair's output luma
};

// Chroma gain of the boost kernels for the output luma byte l of a pair's
// first pixel: 1/1024 units, first (U) and second (V) sample.
inline i32 BoostGainU(i32 l) { return (((4096 - 8 * l) * 600) >> 10) + 2048; }
inline i32 BoostGainV(i32 l) { return (((4096 - 8 * l) * 400) >> 10) + 2048; }
// Boosted chroma table index from the blend sum with six fractional bits.
inline i32 BoostIndex(i32 c9, i32 gain) {
  i32 u = (((c9 - 8192) * gain) >> 10) + 8192;
  u = u < 0 ? 0 : (u > 16383 ? 16383 : u);
  return u >> 2;
}

struct KernelIo {
  i32 x0 = 0, x1 = 0;
  const u8* refY = nullptr;   // reference luma bytes at column x0
  const u8* refC = nullptr;   // reference chroma bytes at column x0 (501: same row)
  const u8* refV = nullptr;   // split layouts: the second chroma plane's samples of x0
  const u16* tone = nullptr;     // full tone table (not read by the standard reference-only kernels)
  const u16* refTone = nullptr;  // the reference's section (tone + 512 unless given apart)
  i32 s = 0;                  // expShift
  const i16* warp = nullptr;  // group of x0 (first half; B kernels: B's half)
  const i16* corr0 = nullptr;
  const i16* corr1 = nullptr;
  const i16* corr2 = nullptr;
  const i16* corr3 = nullptr;
  const i16* wRef = nullptr;
  const i16* wA = nullptr;
  const i16* wB = nullptr;
  const i16* hl = nullptr;
  const u16* c812 = nullptr;
  i32 toneOff = 256;          // tone section of the B / pair frame
  const i16* fR[3] = {nullptr, nullptr, nullptr};
  const i16* fA[3] = {nullptr, nullptr, nullptr};
  const i16* fB[3] = {nullptr, nullptr, nullptr};
  const u16* gain = nullptr;
  const u8* lumaOut = nullptr;
  const u8* chromaOut = nullptr;
  u8* outY8 = nullptr;
  u8* outC8 = nullptr;
  u8* outV8 = nullptr;        // split layouts
  u16* outY16 = nullptr;
  u16* outC16 = nullptr;
  u16* outV16 = nullptr;      // split layouts
  HdrFuseState* st = nullptr;
};

// Frame A's luma with shadow recovery.
inline i32 LumaA(const KernelIo& io, i32 ya, i32 x) {
  const i32 t = io.tone[ya];
  if (ya >= 33) return t;
  const i32 r = 4 * (i32)io.c812[Sat8(ya + io.corr0[x])];
  if (ya <= 15) return r;
  return ((ya - 16) * t + (32 - ya) * r) >> 4;
}

// The reference's luma with highlight recovery; m is the group's
// highlight weight (256 for the B kernels, which always recover).
inline i32 LumaRef(const KernelIo& io, const u16* refTone, i32 yr, i32 m, i32 x) {
  const i32 t = refTone[yr];
  if (m >= 1 && yr >= 192) {
    i32 h = 4 * (i32)io.c812[Sat8(yr + io.corr1[x])];
    if (yr <= 223) h = ((224 - yr) * t + (yr - 192) * h) >> 5;
    return ((256 - m) * t + m * h) >> 8;
  }
  return t;
}

// Highlight colour offset of one chroma sample of the reference.
inline i32 RefChroma(i32 u, i32 yrp, i32 m, i32 corr) {
  if (m >= 1 && yrp >= 193) {
    const i32 d = yrp <= 224 ? (corr * (yrp - 192)) >> 5 : corr;
    return Sat8(u + d);
  }
  return u;
}

inline i32 PullToNeutral(i32 b) { return (((b - 128) * 6) >> 3) + 128; }

// One kernel over [x0, x1) in groups of four pixels.
template <class L, int kSet, int kFlags>
void RunKernel(const KernelIo& io) {
  constexpr bool out8 = (kFlags & kOut8) != 0;
  constexpr bool fine = (kFlags & kFine) != 0;
  constexpr bool plain = (kFlags & kPlain) != 0;
  const i32 s = io.s;
  const u16* tone = io.tone;
  const u16* refTone = io.refTone ? io.refTone : tone + 512;
  const i32 groups = (io.x1 - io.x0 + 3) >> 2;
  for (i32 g = 0; g < groups; ++g) {
    const i32 x = 4 * g;  // index into the per-column rows (at x0)
    const u8* ry = io.refY + g * L::kGroupY;
    const u8* rc = io.refC + g * L::kGroupC;
    const u8* rcv = L::kSplit ? io.refV + g * L::kGroupC : rc;
    const i16* wa = io.warp ? io.warp + 16 * g : nullptr;  // first half
    const i16* wb = nullptr;
    if (kSet == kThree) wb = wa + 8;
    if (kSet == kWithB) wb = wa;

    i32 yr[4];
    for (int j = 0; j < 4; ++j) yr[j] = ry[j * L::kYStep];
    i32 ur[2][2];
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < 2; ++c) ur[p][c] = (c == 0 ? rc : rcv)[L::C(p, c)];

    // Weights per pixel: wA, wB, wR (Q15). Reference-only: wR = 32768.
    i32 pwA[4] = {0, 0, 0, 0}, pwB[4] = {0, 0, 0, 0}, pwR[4] = {32768, 32768, 32768, 32768};
    if (kSet != kRefOnly) {
      const i32 rR = (io.wRef[x] * (i32)tone[768 + yr[3]] + 255) >> 8;
      i32 rA = 0, rB = 0;
      if (kSet == kThree || kSet == kWithA) rA = (io.wA[x] * (i32)tone[768 + (i32)wa[WY(3)]] + 255) >> 8;
      if (kSet == kThree || kSet == kWithB) rB = (io.wB[x] * (i32)tone[768 + (i32)wb[WY(3)]] + 255) >> 8;
      const i32 k = tone[1024 + ClampNorm(rA + rB + rR)];
      const i32 WA = rA * k, WB = rB * k;
      // Previous weights: three-frame (A, B, ref); two-frame (frame, ref).
      const i32 PA = kSet == kWithB ? 0 : io.st->w[0];
      const i32 PB = kSet == kThree ? io.st->w[1] : (kSet == kWithB ? io.st->w[0] : 0);
      auto ramp = [](i32 P, i32 W, int j) {
        switch (j) {
          case 0: return (3 * P + W + 2) >> 2;
          case 1: return (P + W) >> 1;
          case 2: return (P + 3 * W + 2) >> 2;
          default: return W;
        }
      };
      for (int j = 0; j < 4; ++j) {
        pwA[j] = (kSet == kThree || kSet == kWithA) ? ramp(PA, WA, j) : 0;
        pwB[j] = (kSet == kThree || kSet == kWithB) ? ramp(PB, WB, j) : 0;
        pwR[j] = 32768 - pwA[j] - pwB[j];
      }
      if (kSet == kThree) {
        io.st->w[0] = WA;
        io.st->w[1] = WB;
        io.st->w[2] = 32768 - WA - WB;
      } else if (kSet == kWithA) {
        io.st->w[0] = WA;
        io.st->w[1] = 32768 - WA;
      } else {
        io.st->w[0] = WB;
        io.st->w[1] = 32768 - WB;
      }
    }

    const i32 m = (fine || plain || kSet == kWithB) ? 0 : io.hl[x];
    const i32 mLuma = kSet == kWithB ? 256 : m;  // B kernels always recover highlights

    // Luma.
    i32 F[4];
    for (int j = 0; j < 4; ++j) {
      i32 la = 0, lb = 0, lref;
      if (fine) {
        lref = tone[256 + Sat8(yr[j] + io.fR[0][x] - 256)];
        if (kSet == kThree || kSet == kWithA) la = tone[256 + Sat8(wa[WY(j)] + io.fA[0][x] - 256)];
        if (kSet == kThree || kSet == kWithB) lb = tone[io.toneOff + Sat8(wb[WY(j)] + io.fB[0][x] - 256)];
      } else if (plain) {
        lref = refTone[yr[j]];
        if (kSet == kThree || kSet == kWithA) la = tone[wa[WY(j)]];
        if (kSet == kThree || kSet == kWithB) lb = tone[io.toneOff + wb[WY(j)]];
      } else {
        lref = (kSet == kWithB || mLuma >= 1) ? LumaRef(io, refTone, yr[j], mLuma, x + j) : (i32)refTone[yr[j]];
        if (kSet == kThree || kSet == kWithA) la = LumaA(io, wa[WY(j)], x + j);
        if (kSet == kThree || kSet == kWithB) lb = tone[io.toneOff + wb[WY(j)]];
      }
      if (kSet == kRefOnly) {
        F[j] = lref << (2 - s);
      } else {
        // 64-bit: out-of-range weight rows must not overflow; the same
        // values as 32 bits wherever those hold them.
        const i64 f = (i64)la * pwA[j] + (i64)lb * pwB[j] + (i64)lref * pwR[j];
        F[j] = (i32)(f >> (s + 13));
      }
    }

    // Chroma per pair (pair 0 uses pixel 1's weights, pair 1 pixel 3's).
    i32 Ch[2][2];
    i32 Ch9[2][2];  // the blend with six fractional bits (boost output)
    for (int p = 0; p < 2; ++p) {
      const int jw = 2 * p + 1;
      for (int c = 0; c < 2; ++c) {
        i32 ua = 0, ub = 0, uref = ur[p][c];
        if (fine) {
          const i32 oc = 1 + c;
          uref = Sat8(uref + io.fR[oc][x]);
          if (kSet == kThree || kSet == kWithA) ua = Sat8(wa[WC(p, c)] + io.fA[oc][x]);
          if (kSet == kThree || kSet == kWithB) ub = Sat8(wb[WC(p, c)] + io.fB[oc][x]);
        } else {
          if (!plain && kSet != kWithB) {
            const i16* corr = c == 0 ? io.corr2 : io.corr3;
            uref = RefChroma(uref, yr[2 * p], m, corr[x + 2 * p]);
          }
          if (kSet == kThree || kSet == kWithA) ua = wa[WC(p, c)];
          if (kSet == kThree || kSet == kWithB) {
            ub = wb[WC(p, c)];
            if (kFlags & kPullB) ub = PullToNeutral(ub);
          }
        }
        if (kSet == kRefOnly) {
          Ch[p][c] = out8 ? uref * 16 : uref * 64;  // already the index / the sample
          Ch9[p][c] = uref * 64;
        } else {
          const i64 v = (i64)ua * pwA[jw] + (i64)ub * pwB[jw] + (i64)uref * pwR[jw];
          Ch[p][c] = (i32)(out8 ? (v >> 11) : (v >> 9));
          Ch9[p][c] = (i32)(v >> 9);
        }
      }
    }

    if (out8) {
      u8* oy = io.outY8 + g * L::kGroupY;
      u8* oc = io.outC8 + g * L::kGroupC;
      u8* ocv = L::kSplit ? io.outV8 + g * L::kGroupC : oc;
      for (int j = 0; j < 4; ++j) {
        const i32 ge = (kFlags & kGainPerPixel) ? io.gain[x + j] : io.gain[x + (j & 1)];
        i64 v = ((i64)ge * F[j]) >> 12;
        v = v < 0 ? 0 : (v > 4095 ? 4095 : v);
        oy[j * L::kYStep] = io.lumaOut[v];
      }
      for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 2; ++c) {
          u8* dst = c == 0 ? oc : ocv;
          if (kFlags & kBoost) {
            const i32 l = oy[2 * p * L::kYStep];  // the pair's first output luma byte
            dst[L::C(p, c)] = io.chromaOut[BoostIndex(Ch9[p][c], c == 0 ? BoostGainU(l) : BoostGainV(l))];
            continue;
          }
          const i32 base = ((kFlags & kTwoTables) && c == 0) ? 4096 : 0;
          dst[L::C(p, c)] = io.chromaOut[base + Clamp4095(Ch[p][c])];
        }
    } else {
      u16* oy = io.outY16 + g * L::kGroupY;
      u16* oc = io.outC16 + g * L::kGroupC;
      u16* ocv = L::kSplit ? io.outV16 + g * L::kGroupC : oc;
      for (int j = 0; j < 4; ++j) oy[j * L::kYStep] = (u16)F[j];
      for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 2; ++c) (c == 0 ? oc : ocv)[L::C(p, c)] = (u16)Ch[p][c];
    }
  }
}

}  // namespace hdr422

#endif
