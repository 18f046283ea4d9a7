// The semi-global recursion of one pixel, shared by the direction kernels and
// the fused aggregation passes: the scalar reference and its NEON twins.
#ifndef VORLUNE_REFOCUS_STEREO_SGM_PATH_PIXEL_H
#define VORLUNE_REFOCUS_STEREO_SGM_PATH_PIXEL_H

#include <simde/arm/neon.h>

#include <algorithm>

#include "platform/vl_types.h"
#include "refocus/stereo/stereo_lanes.h"

template <typename T>
struct CensusStereo_PathCap;
template <>
struct CensusStereo_PathCap<u8> {
  static constexpr i32 kValue = 255;
};
template <>
struct CensusStereo_PathCap<i16> {
  static constexpr i32 kValue = 32767;
};

// One pixel of a path. prev and cur point at entry 0 (the low sentinel) of
// vectors of D + 2 entries; the path costs go to cur[1..D] and to out[0..D-1].
// Returns the minimum of the new path costs. The costs are formed as
// (min - m) + cost so that a u8 intermediate never exceeds the final value.
template <typename T>
inline i32 CensusStereo_PathPixel_C(const T* prev, T* cur, T* out, const u8* cost, i32 D, i32 m, i32 J, i32 p1) {
  const i32 cap = CensusStereo_PathCap<T>::kValue;
  i32 mn = cap;
  for (i32 d = 0; d < D; ++d) {
    const i32 a = prev[d + 1];
    const i32 b = std::min(prev[d] + p1, cap);
    const i32 c = std::min(prev[d + 2] + p1, cap);
    const i32 v = std::min(std::min(a, b), std::min(c, J));
    const T r = static_cast<T>(v - m + cost[d]);
    cur[d + 1] = r;
    out[d] = r;
    mn = std::min(mn, static_cast<i32>(r));
  }
  return mn;
}

// Sixteen path costs from their two candidates (the same disparity, and the
// smaller neighbour plus P1), less the previous minimum, plus the cost:
// stored as kOut says and folded into the running minimum.
template <int kOut>
inline void CensusStereo_PathStepU8(simde_uint8x16_t a, simde_uint8x16_t bc, simde_uint8x16_t vm, const u8* cost,
                                    u8* cur, u8* out, i32 d, simde_uint8x16_t* vmin) {
  const simde_uint8x16_t r = simde_vaddq_u8(simde_vsubq_u8(simde_vminq_u8(a, bc), vm), simde_vld1q_u8(cost + d));
  simde_vst1q_u8(cur + d + 1, r);
  if (kOut == 1) simde_vst1q_u8(out + d, r);
  if (kOut == 2) CensusStereo_StreamU8(out + d, r);
  *vmin = simde_vminq_u8(*vmin, r);
}

// The NEON twins add P1 once to the smaller neighbour: saturating addition
// is monotone, so min(a + P1, b + P1) = min(a, b) + P1 in saturated lanes as
// in the reference. kOut: 0 when out is cur + 1 (the path costs are stored
// once), 1 for plain stores to out, 2 for streaming stores to out (16-byte
// aligned, D a multiple of 16).
//
// kChain: prev is the vector the previous call stored to its cur, moments
// ago (a walk along a row). Its neighbours prev[d] and prev[d + 2] are then
// not loaded, as a load one byte off a 16-byte store must wait for that
// store to reach the cache (and stores leave in order, so every walk in
// flight would wait with it): with D a multiple of 16 every vector is
// loaded where it was stored and the neighbours are shifted in from the
// adjacent vectors, the sentinels prev[0] and prev[D + 1] at the ends. The
// lanes hold the same bytes as the offset loads.
template <int kOut, bool kChain = false>
inline i32 CensusStereo_PathPixelU8Body(const u8* prev, u8* cur, u8* out, const u8* cost, i32 D, i32 m, i32 J,
                                        i32 p1) {
  const u8 p1c = static_cast<u8>(std::min(p1, 255));
  i32 d = 0;
  i32 mn = 255;
  if (kChain && D >= 16 && D % 16 == 0) {
    const simde_uint8x16_t vp1 = simde_vdupq_n_u8(p1c);
    const simde_uint8x16_t vJ = simde_vdupq_n_u8(static_cast<u8>(J));
    const simde_uint8x16_t vm = simde_vdupq_n_u8(static_cast<u8>(m));
    const simde_uint8x16_t high = simde_vdupq_n_u8(prev[D + 1]);
    simde_uint8x16_t vmin = simde_vdupq_n_u8(255);
    simde_uint8x16_t left = simde_vdupq_n_u8(prev[0]);  // lane 15: prev[d]
    simde_uint8x16_t mid = simde_vld1q_u8(prev + 1);    // prev[d + 1 .. d + 16]
    for (; d < D; d += 16) {
      const simde_uint8x16_t right = d + 16 < D ? simde_vld1q_u8(prev + d + 17) : high;  // lane 0: prev[d + 17]
      const simde_uint8x16_t a = simde_vminq_u8(mid, vJ);
      const simde_uint8x16_t bc =
          simde_vqaddq_u8(simde_vminq_u8(simde_vextq_u8(left, mid, 15), simde_vextq_u8(mid, right, 1)), vp1);
      CensusStereo_PathStepU8<kOut>(a, bc, vm, cost, cur, out, d, &vmin);
      left = mid;
      mid = right;
    }
    return CensusStereo_MinLanesU8(vmin);
  }
  if (D >= 16) {
    const simde_uint8x16_t vp1 = simde_vdupq_n_u8(p1c);
    const simde_uint8x16_t vJ = simde_vdupq_n_u8(static_cast<u8>(J));
    const simde_uint8x16_t vm = simde_vdupq_n_u8(static_cast<u8>(m));
    simde_uint8x16_t vmin = simde_vdupq_n_u8(255);
    for (; d + 16 <= D; d += 16) {
      const simde_uint8x16_t a = simde_vminq_u8(simde_vld1q_u8(prev + d + 1), vJ);
      const simde_uint8x16_t bc =
          simde_vqaddq_u8(simde_vminq_u8(simde_vld1q_u8(prev + d), simde_vld1q_u8(prev + d + 2)), vp1);
      CensusStereo_PathStepU8<kOut>(a, bc, vm, cost, cur, out, d, &vmin);
    }
    mn = CensusStereo_MinLanesU8(vmin);
  }
  if (d + 8 <= D) {
    const simde_uint8x8_t a = simde_vmin_u8(simde_vld1_u8(prev + d + 1), simde_vdup_n_u8(static_cast<u8>(J)));
    const simde_uint8x8_t bc =
        simde_vqadd_u8(simde_vmin_u8(simde_vld1_u8(prev + d), simde_vld1_u8(prev + d + 2)), simde_vdup_n_u8(p1c));
    const simde_uint8x8_t r = simde_vadd_u8(simde_vsub_u8(simde_vmin_u8(a, bc), simde_vdup_n_u8(static_cast<u8>(m))),
                                            simde_vld1_u8(cost + d));
    simde_vst1_u8(cur + d + 1, r);
    if (kOut != 0) simde_vst1_u8(out + d, r);
    mn = std::min(mn, static_cast<i32>(CensusStereo_MinLanesU8x8(r)));
    d += 8;
  }
  if (d < D) mn = std::min(mn, CensusStereo_PathPixel_C<u8>(prev + d, cur + d, out + d, cost + d, D - d, m, J, p1));
  return mn;
}

inline i32 CensusStereo_PathPixelU8_NEON(const u8* prev, u8* cur, u8* out, const u8* cost, i32 D, i32 m, i32 J,
                                         i32 p1) {
  if (out == cur + 1) return CensusStereo_PathPixelU8Body<0>(prev, cur, out, cost, D, m, J, p1);
  return CensusStereo_PathPixelU8Body<1>(prev, cur, out, cost, D, m, J, p1);
}

// The same pixel for a walk whose prev was stored by the previous call.
inline i32 CensusStereo_PathPixelU8Chain_NEON(const u8* prev, u8* cur, u8* out, const u8* cost, i32 D, i32 m, i32 J,
                                              i32 p1) {
  if (out == cur + 1) return CensusStereo_PathPixelU8Body<0, true>(prev, cur, out, cost, D, m, J, p1);
  return CensusStereo_PathPixelU8Body<1, true>(prev, cur, out, cost, D, m, J, p1);
}

inline i32 CensusStereo_PathPixelS16_NEON(const i16* prev, i16* cur, i16* out, const u8* cost, i32 D, i32 m, i32 J,
                                          i32 p1) {
  const i16 p1c = static_cast<i16>(std::min(p1, 32767));
  i32 d = 0;
  i32 mn = 32767;
  if (D >= 8) {
    const simde_int16x8_t vp1 = simde_vdupq_n_s16(p1c);
    const simde_int16x8_t vJ = simde_vdupq_n_s16(static_cast<i16>(J));
    const simde_int16x8_t vm = simde_vdupq_n_s16(static_cast<i16>(m));
    simde_int16x8_t vmin = simde_vdupq_n_s16(32767);
    for (; d + 8 <= D; d += 8) {
      const simde_int16x8_t a = simde_vminq_s16(simde_vld1q_s16(prev + d + 1), vJ);
      const simde_int16x8_t bc =
          simde_vqaddq_s16(simde_vminq_s16(simde_vld1q_s16(prev + d), simde_vld1q_s16(prev + d + 2)), vp1);
      const simde_int16x8_t v = simde_vminq_s16(a, bc);
      const simde_int16x8_t k = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(cost + d)));
      const simde_int16x8_t r = simde_vaddq_s16(simde_vsubq_s16(v, vm), k);
      simde_vst1q_s16(cur + d + 1, r);
      simde_vst1q_s16(out + d, r);
      vmin = simde_vminq_s16(vmin, r);
    }
    mn = CensusStereo_MinLanesS16(vmin);
  }
  if (d < D) mn = std::min(mn, CensusStereo_PathPixel_C<i16>(prev + d, cur + d, out + d, cost + d, D - d, m, J, p1));
  return mn;
}

// The jump candidate of a step from q to p: min(m + stepPenalty[|a - b|], cap)
// for the guide values a of p and b of q.
inline i32 CensusStereo_PathJump(i32 m, const u32* stepPenalty, i32 a, i32 b, i32 cap) {
  const i32 g = a > b ? a - b : b - a;
  const i64 j = static_cast<i64>(m) + stepPenalty[g];
  return static_cast<i32>(std::min<i64>(j, cap));
}

#endif
