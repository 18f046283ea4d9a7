// Across-lane minima and maxima for the matcher's NEON kernels. AArch64 has
// them as single instructions; SIMDe elsewhere forms them lane by lane
// through memory, which costs more than the vector work around them in the
// per-pixel kernels. There the lanes are folded instead with 64-bit shifts
// and lane-wise minima (plain vector instructions on every host): after
// shifts by 32, 16 and 8 bits lane 0 holds the extreme of lanes 0..7 and
// lane 8 that of lanes 8..15. Hosts with SSE4.1 have a horizontal minimum of
// eight unsigned 16-bit lanes: byte pairs are first folded into the low
// byte of their 16-bit lane, and signed lanes are biased into the unsigned
// order. Same value every way.
#ifndef VORLUNE_REFOCUS_STEREO_STEREO_LANES_H
#define VORLUNE_REFOCUS_STEREO_STEREO_LANES_H

#include <simde/arm/neon.h>

#include "platform/vl_types.h"

inline simde_uint8x16_t CensusStereo_ShiftLanesU8(simde_uint8x16_t v, int bits) {
  const simde_uint64x2_t q = simde_vreinterpretq_u64_u8(v);
  switch (bits) {
    case 32: return simde_vreinterpretq_u8_u64(simde_vshrq_n_u64(q, 32));
    case 16: return simde_vreinterpretq_u8_u64(simde_vshrq_n_u64(q, 16));
    default: return simde_vreinterpretq_u8_u64(simde_vshrq_n_u64(q, 8));
  }
}

inline u8 CensusStereo_MinLanesU8(simde_uint8x16_t v) {
#if defined(SIMDE_ARM_NEON_A64V8_NATIVE)
  return simde_vminvq_u8(v);
#elif defined(SIMDE_X86_SSE4_1_NATIVE)
  const __m128i x = simde_uint8x16_to_m128i(v);
  // Each 16-bit lane becomes the minimum of its two bytes: the shifted lane
  // has a zero high byte, so the bytewise minimum's high byte is zero too.
  const __m128i pairs = _mm_min_epu8(x, _mm_srli_epi16(x, 8));
  return static_cast<u8>(_mm_cvtsi128_si32(_mm_minpos_epu16(pairs)));
#else
  v = simde_vminq_u8(v, CensusStereo_ShiftLanesU8(v, 32));
  v = simde_vminq_u8(v, CensusStereo_ShiftLanesU8(v, 16));
  v = simde_vminq_u8(v, CensusStereo_ShiftLanesU8(v, 8));
  const u8 a = simde_vgetq_lane_u8(v, 0), b = simde_vgetq_lane_u8(v, 8);
  return a < b ? a : b;
#endif
}

inline u8 CensusStereo_MaxLanesU8(simde_uint8x16_t v) {
#if defined(SIMDE_ARM_NEON_A64V8_NATIVE)
  return simde_vmaxvq_u8(v);
#else
  v = simde_vmaxq_u8(v, CensusStereo_ShiftLanesU8(v, 32));
  v = simde_vmaxq_u8(v, CensusStereo_ShiftLanesU8(v, 16));
  v = simde_vmaxq_u8(v, CensusStereo_ShiftLanesU8(v, 8));
  const u8 a = simde_vgetq_lane_u8(v, 0), b = simde_vgetq_lane_u8(v, 8);
  return a > b ? a : b;
#endif
}

// The 8 lanes of a 64-bit vector.
inline u8 CensusStereo_MinLanesU8x8(simde_uint8x8_t v) {
#if defined(SIMDE_ARM_NEON_A64V8_NATIVE)
  return simde_vminv_u8(v);
#else
  return CensusStereo_MinLanesU8(simde_vcombine_u8(v, v));
#endif
}

inline i16 CensusStereo_MinLanesS16(simde_int16x8_t v) {
#if defined(SIMDE_ARM_NEON_A64V8_NATIVE)
  return simde_vminvq_s16(v);
#elif defined(SIMDE_X86_SSE4_1_NATIVE)
  const __m128i bias = _mm_set1_epi16(static_cast<i16>(0x8000));
  const __m128i m = _mm_minpos_epu16(_mm_xor_si128(simde_int16x8_to_m128i(v), bias));
  return static_cast<i16>(static_cast<u16>(_mm_cvtsi128_si32(m)) ^ 0x8000u);
#else
  const simde_uint64x2_t q = simde_vreinterpretq_u64_s16(v);
  v = simde_vminq_s16(v, simde_vreinterpretq_s16_u64(simde_vshrq_n_u64(q, 32)));
  const simde_uint64x2_t r = simde_vreinterpretq_u64_s16(v);
  v = simde_vminq_s16(v, simde_vreinterpretq_s16_u64(simde_vshrq_n_u64(r, 16)));
  const i16 a = simde_vgetq_lane_s16(v, 0), b = simde_vgetq_lane_s16(v, 4);
  return a < b ? a : b;
#endif
}

// Stores 16 bytes at a 16-byte aligned address around the caches where the
// host has such a store, for data written once and read back only after
// much other traffic (a volume parked for a later pass); a plain store
// elsewhere. CensusStereo_StreamFence must follow before another thread
// reads the bytes.
inline void CensusStereo_StreamU8(u8* p, simde_uint8x16_t v) {
#if defined(SIMDE_X86_SSE2_NATIVE)
  _mm_stream_si128(reinterpret_cast<__m128i*>(p), simde_uint8x16_to_m128i(v));
#else
  simde_vst1q_u8(p, v);
#endif
}

inline void CensusStereo_StreamFence() {
#if defined(SIMDE_X86_SSE2_NATIVE)
  _mm_sfence();
#endif
}

// Lane-wise mask ? a : b for a mask from a comparison (each lane all ones or
// all zeros): one byte blend on SSE4.1 hosts, where the bitwise select takes
// three instructions.
inline simde_uint16x8_t CensusStereo_SelectU16(simde_uint16x8_t mask, simde_uint16x8_t a, simde_uint16x8_t b) {
#if defined(SIMDE_X86_SSE4_1_NATIVE)
  return simde_uint16x8_from_m128i(
      _mm_blendv_epi8(simde_uint16x8_to_m128i(b), simde_uint16x8_to_m128i(a), simde_uint16x8_to_m128i(mask)));
#else
  return simde_vbslq_u16(mask, a, b);
#endif
}

#endif
