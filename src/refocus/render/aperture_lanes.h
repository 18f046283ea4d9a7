// Lane arithmetic shared by the luma and chroma aperture blurs: kernel sums,
// exact means, and the vector unit's reciprocal-estimate means in scalar and
// vector form (bit-identical).
#ifndef VORLUNE_REFOCUS_RENDER_APERTURE_LANES_H
#define VORLUNE_REFOCUS_RENDER_APERTURE_LANES_H

#include <simde/arm/neon.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "platform/vl_types.h"

namespace aperture {

// Sums of one table over a kernel's rectangles at element e (stride between
// the four corners of one rectangle given by the offsets themselves).
inline u32 KernelSum(const u32* e, u32 count, const i32* off) {
  u32 s = 0;
  for (u32 i = 0; i < count; i += 4) s += e[off[i + 3]] - e[off[i + 2]] - e[off[i + 1]] + e[off[i]];
  return s;
}

// The same for two interleaved channels: corner o addresses pair 2o.
inline void KernelSum2(const u32* e, u32 count, const i32* off, u32* s0, u32* s1) {
  u32 a = 0, b = 0;
  for (u32 i = 0; i < count; i += 4) {
    const u32* tl = e + 2 * off[i];
    const u32* tr = e + 2 * off[i + 1];
    const u32* bl = e + 2 * off[i + 2];
    const u32* br = e + 2 * off[i + 3];
    a += br[0] - bl[0] - tr[0] + tl[0];
    b += br[1] - bl[1] - tr[1] + tl[1];
  }
  *s0 = a;
  *s1 = b;
}

// V / W as signed 32-bit integers, truncating; 0 when W = 0. The one
// quotient that does not fit (INT_MIN / -1) wraps as the hardware does.
inline i32 Quot(u32 v, u32 w) {
  const i32 V = static_cast<i32>(v), W = static_cast<i32>(w);
  if (W == 0) return 0;
  if (W == -1) return static_cast<i32>(0u - v);
  return V / W;
}

inline u32 Bits(f32 f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}
inline f32 Float(u32 b) {
  f32 f;
  std::memcpy(&f, &b, 4);
  return f;
}

// The 8-bit reciprocal estimate: for a in 256..511 (a 9-bit mantissa),
// round(2^19 / (2a + 1)) / 2 rounded to nearest.
inline u32 RecipMantissa(u32 a) {
  a = a * 2 + 1;
  const u32 b = (1u << 19) / a;
  return (b + 1) / 2;
}

inline f32 RecipEstimate(f32 x) {
  const u32 b = Bits(x);
  const u32 sign = b & 0x80000000u;
  i32 exp = static_cast<i32>((b >> 23) & 0xFF);
  u32 frac = b & 0x7FFFFFu;
  if (exp == 0xFF) return frac ? Float(0x7FC00000u) : Float(sign);  // NaN; 1/inf = 0
  if (exp == 0 && frac < (1u << 21)) return Float(sign | 0x7F800000u);  // zero or below 2^-128: inf
  if (exp == 0) {  // normalise a subnormal
    if (!(frac & (1u << 22))) {
      exp = -1;
      frac = (frac << 2) & 0x7FFFFFu;
    } else {
      frac = (frac << 1) & 0x7FFFFFu;
    }
  }
  const u32 scaled = 256u + ((frac >> 15) & 0xFF);
  i32 rexp = 253 - exp;
  u32 rfrac = (RecipMantissa(scaled) & 0xFF) << 15;
  if (rexp == 0) {
    rfrac = (1u << 22) | (rfrac >> 1);
  } else if (rexp == -1) {
    rfrac = (1u << 21) | (rfrac >> 2);
    rexp = 0;
  }
  return Float(sign | (static_cast<u32>(rexp) << 23) | rfrac);
}

// Float to unsigned, truncating and saturating (NaN to 0).
inline u32 CvtU32(f32 f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<u32>(f);
}

inline u8 LowByteSat16(u32 q) { return static_cast<u8>(q > 65535u ? 65535u : q); }

// Mean of the fast step: V * estimate(W), both as signed integers.
inline u32 FastMean(u32 v, u32 w) {
  return CvtU32(static_cast<f32>(static_cast<i32>(v)) * RecipEstimate(static_cast<f32>(static_cast<i32>(w))));
}

// Chroma fast mean: V * estimate(W) + 0.5.
inline u32 FastMeanRound(u32 v, u32 w) {
  return CvtU32(static_cast<f32>(static_cast<i32>(v)) * RecipEstimate(static_cast<f32>(static_cast<i32>(w))) + 0.5f);
}

// (r + 8192) >> 14 of r read as signed, saturated to 0..65535.
inline u32 RoundShift14Sat(u32 r) {
  const i64 v = (static_cast<i64>(static_cast<i32>(r)) + 8192) >> 14;
  return static_cast<u32>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// ---------------------------------------------------------------------------
// Vector forms.

// Kernel sums of four neighbouring pixels (lanes) of one table.
inline simde_uint32x4_t KernelSum4(const u32* e, u32 count, const i32* off) {
  simde_uint32x4_t s = simde_vdupq_n_u32(0);
  for (u32 i = 0; i < count; i += 4) {
    const simde_uint32x4_t tl = simde_vld1q_u32(e + off[i]);
    const simde_uint32x4_t tr = simde_vld1q_u32(e + off[i + 1]);
    const simde_uint32x4_t bl = simde_vld1q_u32(e + off[i + 2]);
    const simde_uint32x4_t br = simde_vld1q_u32(e + off[i + 3]);
    s = simde_vaddq_u32(s, simde_vsubq_u32(simde_vaddq_u32(br, tl), simde_vaddq_u32(bl, tr)));
  }
  return s;
}

// Two tables at once (weights and values of the same pixels).
inline void KernelSum4x2(const u32* ew, const u32* ev, u32 count, const i32* off, simde_uint32x4_t* sw,
                         simde_uint32x4_t* sv) {
  simde_uint32x4_t a = simde_vdupq_n_u32(0), b = simde_vdupq_n_u32(0);
  for (u32 i = 0; i < count; i += 4) {
    const i32 o0 = off[i], o1 = off[i + 1], o2 = off[i + 2], o3 = off[i + 3];
    a = simde_vaddq_u32(a, simde_vsubq_u32(simde_vaddq_u32(simde_vld1q_u32(ew + o3), simde_vld1q_u32(ew + o0)),
                                           simde_vaddq_u32(simde_vld1q_u32(ew + o2), simde_vld1q_u32(ew + o1))));
    b = simde_vaddq_u32(b, simde_vsubq_u32(simde_vaddq_u32(simde_vld1q_u32(ev + o3), simde_vld1q_u32(ev + o0)),
                                           simde_vaddq_u32(simde_vld1q_u32(ev + o2), simde_vld1q_u32(ev + o1))));
  }
  *sw = a;
  *sv = b;
}

// The reciprocal estimate of four lanes: the vector unit's own where it is
// native; elsewhere the same bits from the mantissa rule (valid for the
// zero and normal inputs that integer sums give). The rule's integer
// quotient floor(2^19 / d), d = 2a + 1 odd in 513..1023, comes from a
// single-precision reciprocal refined twice (relative error a few units of
// 2^-24 from any start within 2^-8): the exact quotient lies at least 1/d
// from an integer, well beyond that error near 1000, so truncation gives
// the integer quotient.
inline simde_float32x4_t RecipEstimate4(simde_float32x4_t x) {
#if defined(SIMDE_ARM_NEON_A32V7_NATIVE)
  return vrecpeq_f32(x);
#else
  const simde_uint32x4_t b = simde_vreinterpretq_u32_f32(x);
  const simde_uint32x4_t sign = simde_vandq_u32(b, simde_vdupq_n_u32(0x80000000u));
  const simde_uint32x4_t exp = simde_vandq_u32(simde_vshrq_n_u32(b, 23), simde_vdupq_n_u32(0xFF));
  const simde_uint32x4_t m8 = simde_vandq_u32(simde_vshrq_n_u32(b, 15), simde_vdupq_n_u32(0xFF));
  const simde_float32x4_t d =
      simde_vcvtq_f32_s32(simde_vreinterpretq_s32_u32(simde_vaddq_u32(simde_vshlq_n_u32(m8, 1), simde_vdupq_n_u32(513))));
  simde_float32x4_t rd = simde_vrecpeq_f32(d);
  rd = simde_vmulq_f32(rd, simde_vrecpsq_f32(d, rd));
  rd = simde_vmulq_f32(rd, simde_vrecpsq_f32(d, rd));
  const simde_int32x4_t q = simde_vcvtq_s32_f32(simde_vmulq_f32(rd, simde_vdupq_n_f32(524288.0f)));
  const simde_uint32x4_t est =
      simde_vandq_u32(simde_vshrq_n_u32(simde_vaddq_u32(simde_vreinterpretq_u32_s32(q), simde_vdupq_n_u32(1)), 1),
                      simde_vdupq_n_u32(0xFF));
  const simde_uint32x4_t rfrac = simde_vshlq_n_u32(est, 15);
  const simde_uint32x4_t rexp = simde_vshlq_n_u32(simde_vsubq_u32(simde_vdupq_n_u32(253), exp), 23);
  const simde_uint32x4_t r = simde_vorrq_u32(sign, simde_vorrq_u32(rexp, rfrac));
  const simde_uint32x4_t isZero =
      simde_vceqq_u32(simde_vandq_u32(b, simde_vdupq_n_u32(0x7FFFFFFFu)), simde_vdupq_n_u32(0));
  const simde_uint32x4_t inf = simde_vorrq_u32(sign, simde_vdupq_n_u32(0x7F800000u));
  return simde_vreinterpretq_f32_u32(simde_vbslq_u32(isZero, inf, r));
#endif
}

// Fast means of four lanes (u32 before narrowing).
inline simde_uint32x4_t FastMean4(simde_uint32x4_t v, simde_uint32x4_t w) {
  const simde_float32x4_t fv = simde_vcvtq_f32_s32(simde_vreinterpretq_s32_u32(v));
  const simde_float32x4_t fw = simde_vcvtq_f32_s32(simde_vreinterpretq_s32_u32(w));
  return simde_vcvtq_u32_f32(simde_vmulq_f32(fv, RecipEstimate4(fw)));
}

inline simde_uint32x4_t FastMeanRound4(simde_uint32x4_t v, simde_uint32x4_t w) {
  const simde_float32x4_t fv = simde_vcvtq_f32_s32(simde_vreinterpretq_s32_u32(v));
  const simde_float32x4_t fw = simde_vcvtq_f32_s32(simde_vreinterpretq_s32_u32(w));
  return simde_vcvtq_u32_f32(simde_vaddq_f32(simde_vmulq_f32(fv, RecipEstimate4(fw)), simde_vdupq_n_f32(0.5f)));
}

// Low bytes of four saturated 16-bit lanes, stored at d.
inline void StoreLow4(u8* d, simde_uint16x4_t h) {
  u8 tmp[8];
  simde_vst1_u8(tmp, simde_vmovn_u16(simde_vcombine_u16(h, h)));
  std::memcpy(d, tmp, 4);
}

}  // namespace aperture

#endif
