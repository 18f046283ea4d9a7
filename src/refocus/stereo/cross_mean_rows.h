// The per-pixel arithmetic of the cross means, shared by the whole-volume
// and the strip-wise forms: the rounded mean of a region from two running
// sums, and one step of a running sum of vertical segment sums.
#ifndef VORLUNE_REFOCUS_STEREO_CROSS_MEAN_ROWS_H
#define VORLUNE_REFOCUS_STEREO_CROSS_MEAN_ROWS_H

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "platform/vl_types.h"

// Eight rounded means trunc(float(s + half) * recip). A region has at most
// 511 x 511 pixels, so s + half and the product stay below 2^31 and the
// signed conversions (native on every host) give the unsigned results.
inline simde_uint8x8_t CensusStereo_MeanLanes8(simde_uint32x4_t s0, simde_uint32x4_t s1, simde_uint32x4_t half,
                                               simde_float32x4_t recip) {
  const simde_int32x4_t m0 = simde_vcvtq_s32_f32(
      simde_vmulq_f32(simde_vcvtq_f32_s32(simde_vreinterpretq_s32_u32(simde_vaddq_u32(s0, half))), recip));
  const simde_int32x4_t m1 = simde_vcvtq_s32_f32(
      simde_vmulq_f32(simde_vcvtq_f32_s32(simde_vreinterpretq_s32_u32(simde_vaddq_u32(s1, half))), recip));
  const simde_int16x8_t m = simde_vcombine_s16(simde_vmovn_s32(m0), simde_vmovn_s32(m1));
  return simde_vreinterpret_u8_s8(simde_vmovn_s16(m));
}

// Sixteen such means as bytes. A mean of bytes lies in 0 .. 255, so on x86
// hosts the plain truncating conversion needs none of the fix-ups of the
// general one (for values outside the 32-bit range and NaN) and the
// saturating packs narrow exactly: same bytes as two MeanLanes8.
inline simde_uint8x16_t CensusStereo_MeanLanes16(simde_uint32x4_t s0, simde_uint32x4_t s1, simde_uint32x4_t s2,
                                                 simde_uint32x4_t s3, simde_uint32x4_t half,
                                                 simde_float32x4_t recip) {
#if defined(SIMDE_X86_SSE2_NATIVE) && !defined(SIMDE_ARM_NEON_A32V7_NATIVE)
  const __m128i h = simde_uint32x4_to_m128i(half);
  const __m128 r = simde_float32x4_to_m128(recip);
  const auto mean = [&](simde_uint32x4_t s) {
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(simde_uint32x4_to_m128i(s), h)), r));
  };
  return simde_uint8x16_from_m128i(
      _mm_packus_epi16(_mm_packs_epi32(mean(s0), mean(s1)), _mm_packs_epi32(mean(s2), mean(s3))));
#else
  return simde_vcombine_u8(CensusStereo_MeanLanes8(s0, s1, half, recip), CensusStereo_MeanLanes8(s2, s3, half, recip));
#endif
}

// prev + the low (Lo) or high (Hi) four lanes of v widened: single
// instructions on SSE4.1 hosts, where the halves of 64 bits cost SIMDe
// several shuffles.
inline simde_uint32x4_t CensusStereo_WidenAddLo(simde_uint32x4_t prev, simde_uint16x8_t v) {
#if defined(SIMDE_X86_SSE4_1_NATIVE) && !defined(SIMDE_ARM_NEON_A32V7_NATIVE)
  return simde_uint32x4_from_m128i(
      _mm_add_epi32(simde_uint32x4_to_m128i(prev), _mm_cvtepu16_epi32(simde_uint16x8_to_m128i(v))));
#else
  return simde_vaddw_u16(prev, simde_vget_low_u16(v));
#endif
}

inline simde_uint32x4_t CensusStereo_WidenAddHi(simde_uint32x4_t prev, simde_uint16x8_t v) {
#if defined(SIMDE_X86_SSE4_1_NATIVE) && !defined(SIMDE_ARM_NEON_A32V7_NATIVE)
  return simde_uint32x4_from_m128i(_mm_add_epi32(
      simde_uint32x4_to_m128i(prev), _mm_unpackhi_epi16(simde_uint16x8_to_m128i(v), _mm_setzero_si128())));
#else
  return simde_vaddw_u16(prev, simde_vget_high_u16(v));
#endif
}

// out[d] = rounded mean of S(d) = hi[d] - lo[d] over n pixels; S is also
// stored into sums when it is not null.
template <VlPath P>
inline void CensusStereo_MeanOfDifference(const u32* __restrict hi, const u32* __restrict lo, u32 n,
                                          u8* __restrict out, i32 D, u32* __restrict sums) {
  const i32 D8 = D & ~7;
  if (n == 0) {
    for (i32 d = 0; d < D; ++d) {
      out[d] = 0;
      if (sums) sums[d] = hi[d] - lo[d];
    }
    return;
  }
  const u32 half = n / 2;
  const f32 recip = 1.0f / static_cast<f32>(n);
  i32 d = 0;
  if constexpr (P == VL_PATH_NEON) {
    const simde_uint32x4_t hv = simde_vdupq_n_u32(half);
    const simde_float32x4_t rv = simde_vdupq_n_f32(recip);
    if (!sums) {
      for (; d + 16 <= D8; d += 16) {
        const simde_uint32x4_t s0 = simde_vsubq_u32(simde_vld1q_u32(hi + d), simde_vld1q_u32(lo + d));
        const simde_uint32x4_t s1 = simde_vsubq_u32(simde_vld1q_u32(hi + d + 4), simde_vld1q_u32(lo + d + 4));
        const simde_uint32x4_t s2 = simde_vsubq_u32(simde_vld1q_u32(hi + d + 8), simde_vld1q_u32(lo + d + 8));
        const simde_uint32x4_t s3 = simde_vsubq_u32(simde_vld1q_u32(hi + d + 12), simde_vld1q_u32(lo + d + 12));
        simde_vst1q_u8(out + d, CensusStereo_MeanLanes16(s0, s1, s2, s3, hv, rv));
      }
    }
    for (; d < D8; d += 8) {
      const simde_uint32x4_t s0 = simde_vsubq_u32(simde_vld1q_u32(hi + d), simde_vld1q_u32(lo + d));
      const simde_uint32x4_t s1 = simde_vsubq_u32(simde_vld1q_u32(hi + d + 4), simde_vld1q_u32(lo + d + 4));
      if (sums) {
        simde_vst1q_u32(sums + d, s0);
        simde_vst1q_u32(sums + d + 4, s1);
      }
      simde_vst1_u8(out + d, CensusStereo_MeanLanes8(s0, s1, hv, rv));
    }
  }
  // Converting through i32 gives the unsigned results (see above); signed
  // conversions vectorise on hosts that lack unsigned ones.
  if (sums) {
    for (i32 e = d; e < D8; ++e) sums[e] = hi[e] - lo[e];
  }
  for (; d < D8; ++d) {
    const i32 s = static_cast<i32>(hi[d] - lo[d] + half);
    out[d] = static_cast<u8>(static_cast<i32>(static_cast<f32>(s) * recip));
  }
  for (; d < D; ++d) {
    const u32 s = hi[d] - lo[d];
    if (sums) sums[d] = s;
    out[d] = static_cast<u8>((s + half) / n);
  }
}

// next[d] = prev[d] + (u16)(a[d] - b[d]): one step of a running sum of
// vertical segment sums read from 16-bit column sums.
// With Aligned every pointer is a multiple of 16 bytes and D of 8, which lets
// the plain loops read their operands straight from memory.
template <VlPath P, bool Aligned = false>
inline void CensusStereo_AccumulateDifference(const u32* __restrict prev, const u16* __restrict a,
                                              const u16* __restrict b, u32* __restrict next, i32 D) {
  if constexpr (Aligned) {
    prev = static_cast<const u32*>(__builtin_assume_aligned(prev, 16));
    a = static_cast<const u16*>(__builtin_assume_aligned(a, 16));
    b = static_cast<const u16*>(__builtin_assume_aligned(b, 16));
    next = static_cast<u32*>(__builtin_assume_aligned(next, 16));
  }
  i32 d = 0;
  if constexpr (P == VL_PATH_NEON) {
    for (; d + 8 <= D; d += 8) {
      const simde_uint16x8_t s = simde_vsubq_u16(simde_vld1q_u16(a + d), simde_vld1q_u16(b + d));
      simde_vst1q_u32(next + d, CensusStereo_WidenAddLo(simde_vld1q_u32(prev + d), s));
      simde_vst1q_u32(next + d + 4, CensusStereo_WidenAddHi(simde_vld1q_u32(prev + d + 4), s));
    }
  }
  for (; d < D; ++d) next[d] = prev[d] + static_cast<u16>(a[d] - b[d]);
}

// next[d] = prev[d] + (u16)(a[d] - b[d]) as above, then out[d] = the rounded
// mean of next[d] - lo[d] over n pixels as CensusStereo_MeanOfDifference
// forms it: one pass for the common step where the running sum just formed is
// the region's upper end. Blocks of 16 disparities keep the plain loops
// straight vector code. Aligned as above (out needs no alignment).
template <VlPath P, bool Aligned = false>
inline void CensusStereo_AccumulateMean(const u32* __restrict prev, const u16* __restrict a, const u16* __restrict b,
                                        u32* __restrict next, const u32* __restrict lo, u32 n, u8* __restrict out,
                                        i32 D) {
  if constexpr (Aligned) {
    prev = static_cast<const u32*>(__builtin_assume_aligned(prev, 16));
    a = static_cast<const u16*>(__builtin_assume_aligned(a, 16));
    b = static_cast<const u16*>(__builtin_assume_aligned(b, 16));
    next = static_cast<u32*>(__builtin_assume_aligned(next, 16));
    lo = static_cast<const u32*>(__builtin_assume_aligned(lo, 16));
  }
  if (n == 0) {
    CensusStereo_AccumulateDifference<P, Aligned>(prev, a, b, next, D);
    for (i32 d = 0; d < D; ++d) out[d] = 0;
    return;
  }
  const i32 D8 = D & ~7;
  const i32 D16 = D & ~15;
  const u32 half = n / 2;
  const f32 recip = 1.0f / static_cast<f32>(n);
  i32 d = 0;
  if constexpr (P == VL_PATH_NEON) {
    const simde_uint32x4_t hv = simde_vdupq_n_u32(half);
    const simde_float32x4_t rv = simde_vdupq_n_f32(recip);
    for (; d < D16; d += 16) {
      const simde_uint16x8_t v = simde_vsubq_u16(simde_vld1q_u16(a + d), simde_vld1q_u16(b + d));
      const simde_uint16x8_t w = simde_vsubq_u16(simde_vld1q_u16(a + d + 8), simde_vld1q_u16(b + d + 8));
      const simde_uint32x4_t n0 = CensusStereo_WidenAddLo(simde_vld1q_u32(prev + d), v);
      const simde_uint32x4_t n1 = CensusStereo_WidenAddHi(simde_vld1q_u32(prev + d + 4), v);
      const simde_uint32x4_t n2 = CensusStereo_WidenAddLo(simde_vld1q_u32(prev + d + 8), w);
      const simde_uint32x4_t n3 = CensusStereo_WidenAddHi(simde_vld1q_u32(prev + d + 12), w);
      simde_vst1q_u32(next + d, n0);
      simde_vst1q_u32(next + d + 4, n1);
      simde_vst1q_u32(next + d + 8, n2);
      simde_vst1q_u32(next + d + 12, n3);
      const simde_uint32x4_t s0 = simde_vsubq_u32(n0, simde_vld1q_u32(lo + d));
      const simde_uint32x4_t s1 = simde_vsubq_u32(n1, simde_vld1q_u32(lo + d + 4));
      const simde_uint32x4_t s2 = simde_vsubq_u32(n2, simde_vld1q_u32(lo + d + 8));
      const simde_uint32x4_t s3 = simde_vsubq_u32(n3, simde_vld1q_u32(lo + d + 12));
      simde_vst1q_u8(out + d, CensusStereo_MeanLanes16(s0, s1, s2, s3, hv, rv));
    }
    for (; d < D8; d += 8) {
      const simde_uint16x8_t v = simde_vsubq_u16(simde_vld1q_u16(a + d), simde_vld1q_u16(b + d));
      const simde_uint32x4_t n0 = CensusStereo_WidenAddLo(simde_vld1q_u32(prev + d), v);
      const simde_uint32x4_t n1 = CensusStereo_WidenAddHi(simde_vld1q_u32(prev + d + 4), v);
      simde_vst1q_u32(next + d, n0);
      simde_vst1q_u32(next + d + 4, n1);
      const simde_uint32x4_t s0 = simde_vsubq_u32(n0, simde_vld1q_u32(lo + d));
      const simde_uint32x4_t s1 = simde_vsubq_u32(n1, simde_vld1q_u32(lo + d + 4));
      simde_vst1_u8(out + d, CensusStereo_MeanLanes8(s0, s1, hv, rv));
    }
  } else {
    for (; d < D16; d += 16) {
      u32 s[16];
      for (i32 k = 0; k < 16; ++k) {
        const u32 v = prev[d + k] + static_cast<u16>(a[d + k] - b[d + k]);
        next[d + k] = v;
        s[k] = v - lo[d + k] + half;
      }
      for (i32 k = 0; k < 16; ++k)
        out[d + k] = static_cast<u8>(static_cast<i32>(static_cast<f32>(static_cast<i32>(s[k])) * recip));
    }
  }
  for (; d < D; ++d) {
    const u32 v = prev[d] + static_cast<u16>(a[d] - b[d]);
    next[d] = v;
    const u32 s = v - lo[d];
    out[d] = d < D8 ? static_cast<u8>(static_cast<i32>(static_cast<f32>(static_cast<i32>(s + half)) * recip))
                    : static_cast<u8>((s + half) / n);
  }
}

#endif
