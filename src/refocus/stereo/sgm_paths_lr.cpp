// Semi-global aggregation with winner selection and left-right check.
#include "refocus/stereo/sgm_paths_lr.h"

#include <simde/arm/neon.h>

#include <algorithm>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/stereo/lr_check.h"
#include "refocus/stereo/select_wta.h"
#include "refocus/stereo/sgm_paths.h"
#include "refocus/stereo/sgm_paths_fused.h"
#include "refocus/stereo/stereo_lanes.h"

namespace {

// ---- sum of one pixel's four path vectors, returning the minimum ----

template <typename TP, typename TS>
i32 SumMin_C(const TP* l0, const TP* l1, const TP* l2, const TP* l3, TS* s, i32 D) {
  // This value is returned only when D is 0, since the first index replaces it. The comparison
  // uses v after the cast to TS, so the returned minimum is always a value that really stands in
  // s.
  i32 best = 0;
  for (i32 d = 0; d < D; ++d) {
    const TS v = static_cast<TS>(static_cast<i32>(l0[d]) + l1[d] + l2[d] + l3[d]);
    s[d] = v;
    if (d == 0 || v < best) best = v;
  }
  return best;
}

// Lanes add modulo 256, which matches the cast to TS in the scalar version, so both give the same
// bytes even when a sum passes 255. The indices are taken in blocks of 16, then at most one block
// of 8, then singly: D = 28 runs as 16 + 8 + 4. The minimum is taken over the values as stored,
// because the caller looks for it in s afterwards.
i32 SumMin_NEON(const u8* l0, const u8* l1, const u8* l2, const u8* l3, u8* s, i32 D) {
  i32 d = 0;
  // Largest value a u8 lane can hold, so the blocks below can only lower it, also when D is under
  // 16 and the vector loop is skipped.
  i32 best = 255;
  if (D >= 16) {
    simde_uint8x16_t vmin = simde_vdupq_n_u8(255);
    for (; d + 16 <= D; d += 16) {
      const simde_uint8x16_t a = simde_vaddq_u8(simde_vld1q_u8(l0 + d), simde_vld1q_u8(l1 + d));
      const simde_uint8x16_t b = simde_vaddq_u8(simde_vld1q_u8(l2 + d), simde_vld1q_u8(l3 + d));
      const simde_uint8x16_t v = simde_vaddq_u8(a, b);
      simde_vst1q_u8(s + d, v);
      vmin = simde_vminq_u8(vmin, v);
    }
    best = CensusStereo_MinLanesU8(vmin);
  }
  if (d + 8 <= D) {
    const simde_uint8x8_t a = simde_vadd_u8(simde_vld1_u8(l0 + d), simde_vld1_u8(l1 + d));
    const simde_uint8x8_t b = simde_vadd_u8(simde_vld1_u8(l2 + d), simde_vld1_u8(l3 + d));
    const simde_uint8x8_t v = simde_vadd_u8(a, b);
    simde_vst1_u8(s + d, v);
    best = std::min(best, static_cast<i32>(CensusStereo_MinLanesU8x8(v)));
    d += 8;
  }
  // The guard matters: on an empty remainder SumMin_C returns 0, which would become a minimum that
  // need not occur in s, and the caller's search for it could run past the slot.
  if (d < D) best = std::min(best, SumMin_C(l0 + d, l1 + d, l2 + d, l3 + d, s + d, D - d));
  return best;
}

// 8-bit paths into 16-bit sums: the pairs are widened while being added, so nothing wraps. Four
// paths give at most 4 * 255 = 1020, hence reading the unsigned lanes as signed changes no value
// and the signed minimum orders them correctly.
i32 SumMin_NEON(const u8* l0, const u8* l1, const u8* l2, const u8* l3, i16* s, i32 D) {
  i32 d = 0;
  i32 best = 32767;
  if (D >= 8) {
    simde_int16x8_t vmin = simde_vdupq_n_s16(32767);
    for (; d + 16 <= D; d += 16) {
      const simde_uint8x16_t a0 = simde_vld1q_u8(l0 + d), a1 = simde_vld1q_u8(l1 + d);
      const simde_uint8x16_t a2 = simde_vld1q_u8(l2 + d), a3 = simde_vld1q_u8(l3 + d);
      const simde_int16x8_t lo = simde_vreinterpretq_s16_u16(
          simde_vaddq_u16(simde_vaddl_u8(simde_vget_low_u8(a0), simde_vget_low_u8(a1)),
                          simde_vaddl_u8(simde_vget_low_u8(a2), simde_vget_low_u8(a3))));
      const simde_int16x8_t hi = simde_vreinterpretq_s16_u16(
          simde_vaddq_u16(simde_vaddl_u8(simde_vget_high_u8(a0), simde_vget_high_u8(a1)),
                          simde_vaddl_u8(simde_vget_high_u8(a2), simde_vget_high_u8(a3))));
      simde_vst1q_s16(s + d, lo);
      simde_vst1q_s16(s + d + 8, hi);
      vmin = simde_vminq_s16(vmin, simde_vminq_s16(lo, hi));
    }
    // Runs at most once, for a remainder of 8 to 15 indices. It shares vmin with the loop above,
    // so the lanes are reduced to one number only once, after both loops.
    for (; d + 8 <= D; d += 8) {
      const simde_int16x8_t v = simde_vreinterpretq_s16_u16(
          simde_vaddq_u16(simde_vaddl_u8(simde_vld1_u8(l0 + d), simde_vld1_u8(l1 + d)),
                          simde_vaddl_u8(simde_vld1_u8(l2 + d), simde_vld1_u8(l3 + d))));
      simde_vst1q_s16(s + d, v);
      vmin = simde_vminq_s16(vmin, v);
    }
    best = CensusStereo_MinLanesS16(vmin);
  }
  if (d < D) best = std::min(best, SumMin_C(l0 + d, l1 + d, l2 + d, l3 + d, s + d, D - d));
  return best;
}

// 16-bit paths are added without widening or saturation, so the four values of an index must total
// at most 32767. Beyond that a sum turns negative and would win the minimum.
i32 SumMin_NEON(const i16* l0, const i16* l1, const i16* l2, const i16* l3, i16* s, i32 D) {
  i32 d = 0;
  i32 best = 32767;
  if (D >= 8) {
    simde_int16x8_t vmin = simde_vdupq_n_s16(32767);
    for (; d + 8 <= D; d += 8) {
      const simde_int16x8_t a = simde_vaddq_s16(simde_vld1q_s16(l0 + d), simde_vld1q_s16(l1 + d));
      const simde_int16x8_t b = simde_vaddq_s16(simde_vld1q_s16(l2 + d), simde_vld1q_s16(l3 + d));
      const simde_int16x8_t v = simde_vaddq_s16(a, b);
      simde_vst1q_s16(s + d, v);
      vmin = simde_vminq_s16(vmin, v);
    }
    best = CensusStereo_MinLanesS16(vmin);
  }
  if (d < D) best = std::min(best, SumMin_C(l0 + d, l1 + d, l2 + d, l3 + d, s + d, D - d));
  return best;
}

// ---- minimum over s[lo..hi-1], starting from init ----

template <typename TS>
i32 RangeMin_C(const TS* s, i32 lo, i32 hi, i32 init) {
  // An empty range gives back init, and so does one with hi below lo. The callers rely on this
  // when the winner lies at either end of the disparity range.
  i32 m = init;
  for (i32 d = lo; d < hi; ++d) m = std::min(m, static_cast<i32>(s[d]));
  return m;
}

// The signed difference hi - d keeps the vector part off for empty and reversed ranges, so no load
// touches memory outside lo .. hi - 1. Up to 15 values left over go to the scalar loop, which
// carries on from the minimum found so far.
i32 RangeMin_NEON(const u8* s, i32 lo, i32 hi, i32 init) {
  i32 d = lo;
  i32 m = init;
  if (hi - d >= 16) {
    simde_uint8x16_t v = simde_vdupq_n_u8(255);
    for (; d + 16 <= hi; d += 16) v = simde_vminq_u8(v, simde_vld1q_u8(s + d));
    m = std::min(m, static_cast<i32>(CensusStereo_MinLanesU8(v)));
  }
  return RangeMin_C(s, d, hi, m);
}

// Same scheme with lanes of 16 bits: the vector part starts at 8 values and leaves at most 7 to
// the scalar loop.
i32 RangeMin_NEON(const i16* s, i32 lo, i32 hi, i32 init) {
  i32 d = lo;
  i32 m = init;
  if (hi - d >= 8) {
    simde_int16x8_t v = simde_vdupq_n_s16(32767);
    for (; d + 8 <= hi; d += 8) v = simde_vminq_s16(v, simde_vld1q_s16(s + d));
    m = std::min(m, static_cast<i32>(CensusStereo_MinLanesS16(v)));
  }
  return RangeMin_C(s, d, hi, m);
}

// The two overloads let SelectCheckRows call one name and have the element type of the sum choose
// the matching row search at compile time.
inline void SelectRightRow(const u8* row, DisparityMapS16* out, i32 width, i32 dmin, i32 D, i32 fullWidth,
                           const i16* f2w, const i16* w2f) {
  CensusStereo_SelectRightRowU8(row, out, width, dmin, D, fullWidth, f2w, w2f);
}
inline void SelectRightRow(const i16* row, DisparityMapS16* out, i32 width, i32 dmin, i32 D, i32 fullWidth,
                           const i16* f2w, const i16* w2f) {
  CensusStereo_SelectRightRowS16(row, out, width, dmin, D, fullWidth, f2w, w2f);
}

// Selection and check for rows rowStart .. rowEnd - 1. Each pixel's four path slots are summed
// into its sum slot, and the winner, its disparity and its confidence are read from that slot
// while it is still in cache. Once the row is complete, the other view's disparities are searched
// in the same sums and the two views are compared. No row uses results of another, so bands of
// rows can run side by side on shared buffers. D must be at least 1.
template <VlPath P, typename TP, typename TS>
void SelectCheckRows(const TP* L0, const TP* L1, const TP* L2, const TP* L3, TS* sum, i32 sumPitch,
                     DisparityMapS16* raw, DisparityMapS16* cons, DisparityMapS16* other, i32 dispPitch, u16* conf,
                     i32 confPitch, i32 width, i32 dmin, i32 D, i32 tol, i32 fullWidth, const i16* f2w,
                     const i16* w2f, i32 rowStart, i32 rowEnd, i32 pathPitch) {
  // Start value for the second minimum, the largest the sum type can hold. It remains in place
  // when no index lies outside the winner's neighbourhood.
  const i32 widest = sizeof(TS) == 1 ? 255 : 32767;
  // L0 may be the sum volume itself, in which case its rows lie sumPitch apart instead of
  // pathPitch. With path and sum elements of the same type the sums can overwrite it in place,
  // because every kernel loads the L0 values of a step before storing that step's sums.
  const ptrdiff_t l0Pitch =
      static_cast<const void*>(L0) == static_cast<const void*>(sum) ? sumPitch : pathPitch;
  // Both markers lie below 16 * dmin, the smallest disparity a winner can give, so they cannot be
  // mistaken for a match. With dmin = 0 they are -32 and -48, the latter held as 65488 in the
  // unsigned type.
  const i32 occluded = 16 * (dmin - 2);
  const u16 mismatch = static_cast<u16>(16 * (dmin - 3));
  for (i32 y = rowStart; y < rowEnd; ++y) {
    const TP* l0 = L0 + y * l0Pitch;
    // Widening y before the multiplication keeps the offset from overflowing 32 bits in large
    // volumes. l0Pitch already has the wide type.
    const TP* l1 = L1 + static_cast<ptrdiff_t>(y) * pathPitch;
    const TP* l2 = L2 + static_cast<ptrdiff_t>(y) * pathPitch;
    const TP* l3 = L3 + static_cast<ptrdiff_t>(y) * pathPitch;
    TS* sRow = sum + static_cast<ptrdiff_t>(y) * sumPitch;
    DisparityMapS16* rawRow = raw + static_cast<ptrdiff_t>(y) * dispPitch;
    DisparityMapS16* consRow = cons + static_cast<ptrdiff_t>(y) * dispPitch;
    DisparityMapS16* otherRow = other + static_cast<ptrdiff_t>(y) * dispPitch;
    u16* confRow = conf + static_cast<ptrdiff_t>(y) * confPitch;
    for (i32 x = 0; x < width; ++x) {
      // A pixel's slot is D consecutive elements in the paths and in the sum alike, so one offset
      // serves all five pointers.
      const size_t off = static_cast<size_t>(x) * D;
      TS* s = sRow + off;
      i32 best;
      if constexpr (P == VL_PATH_NEON) {
        best = SumMin_NEON(l0 + off, l1 + off, l2 + off, l3 + off, s, D);
      } else {
        best = SumMin_C(l0 + off, l1 + off, l2 + off, l3 + off, s, D);
      }
      // Finds the smallest index holding the minimum. The loop needs no bound because best was
      // taken from the stored values of this slot. Since the disparity falls as the index rises, a
      // tie goes to the larger disparity.
      i32 d1 = 0;
      while (s[d1] != best) ++d1;
      // The runner-up leaves out d1 - 1 .. d1 + 1, as the direct neighbours of a minimum are
      // usually almost as low and would hide a clear winner. With D = 8 and d1 = 3 the ranges are
      // 0 .. 1 and 5 .. 7. With d1 = 0 the first range ends at -1, and with d1 = D - 1 the second
      // starts at D + 1; both are then empty.
      i32 second = widest;
      if constexpr (P == VL_PATH_NEON) {
        second = RangeMin_NEON(s, 0, d1 - 1, second);
        second = RangeMin_NEON(s, d1 + 2, D, second);
      } else {
        second = RangeMin_C(s, 0, d1 - 1, second);
        second = RangeMin_C(s, d1 + 2, D, second);
      }
      // Confidence is the runner-up's relative distance from the winner, in units of 1/16384 and
      // capped at 16384. For best = 100 and second = 125 it is 25 * 16384 / 100 = 4096; from
      // second = 200 on it stays at the cap. A best of 0 gives 0, which also avoids the division
      // by zero. The product fits 32 bits, since 32767 * 16384 is below 2^31.
      i32 c = 0;
      if (best != 0 && second != 0) c = std::min(((second - best) * 16384) / best, 16384);
      // Index 0 stands for the largest disparity, and results are scaled by 16. With dmin = 0 and
      // D = 64, index 0 gives 16 * 63 = 1008 and index 63 gives 0.
      const DisparityMapS16 disp = static_cast<DisparityMapS16>(16 * (dmin + D - 1 - d1));
      rawRow[x] = disp;
      // The consistent row starts as a copy of the raw one, before the check below is handed both.
      consRow[x] = disp;
      confRow[x] = static_cast<u16>(c);
    }
    // Has to wait for the end of the pixel loop, because it searches the finished sums of the
    // whole row, and has to precede the check, which takes otherRow as input.
    SelectRightRow(sRow, otherRow, width, dmin, D, fullWidth, f2w, w2f);
    CensusStereo_LRCheck(rawRow, otherRow, consRow, width, dmin, D, tol, occluded, mismatch, fullWidth,
                         reinterpret_cast<const u16*>(f2w), reinterpret_cast<const u16*>(w2f));
  }
}

// Pool entry point for one combination of types. The volumes arrive as void pointers, so TP and TS
// must be the types they were really filled with; nothing verifies this at run time.
template <VlPath P, typename TP, typename TS>
void SelectCheckTask(void* args) {
  const SelectCheckTaskArgs& a = *static_cast<const SelectCheckTaskArgs*>(args);
  SelectCheckRows<P>(static_cast<const TP*>(a.L0), static_cast<const TP*>(a.L1), static_cast<const TP*>(a.L2),
                  static_cast<const TP*>(a.L3), static_cast<TS*>(a.sum), a.sumPitch, a.rawDisparity,
                  a.consistentDisparity, a.otherDisparity, a.disparityPitch, a.confidence, a.confidencePitch,
                  a.width, a.dmin, a.disparityCount, a.tolerance, a.fullWidth, a.colFullToWork, a.colWorkToFull,
                  a.rowStart, a.rowEnd, a.pathPitch);
}

// The task body of one volume type, picked once per call.
template <typename TP, typename TS>
PoolTaskFn SelectCheckTaskOf() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_SELECT_CHECK, SelectCheckTask<VL_PATH_C, TP, TS>,
                                 SelectCheckTask<VL_PATH_NEON, TP, TS>);
}

// Runs the given rows on the calling thread. TP and TS are deduced from the pointers, which is why
// the three exported row functions below can share the same body.
template <typename TP, typename TS>
void SelectCheckRowsOf(const TP* L0, const TP* L1, const TP* L2, const TP* L3, TS* sum, i32 sumPitch,
                       DisparityMapS16* raw, DisparityMapS16* cons, DisparityMapS16* other, i32 dispPitch, u16* conf,
                       i32 confPitch, i32 width, i32 dmin, i32 D, i32 tol, i32 fullWidth, const i16* f2w,
                       const i16* w2f, i32 rowStart, i32 rowEnd, i32 pathPitch) {
  VlSimd_Pick(VL_K_STEREO_SELECT_CHECK, SelectCheckRows<VL_PATH_C, TP, TS>, SelectCheckRows<VL_PATH_NEON, TP, TS>)(
      L0, L1, L2, L3, sum, sumPitch, raw, cons, other, dispPitch, conf, confPitch, width, dmin, D, tol, fullWidth, f2w,
      w2f, rowStart, rowEnd, pathPitch);
}

// Four row bands of height / 4 rows (the last to height), or one inline run.
void RunSelectBands(WorkerPool* pool, PoolTaskFn fn, const SelectCheckTaskArgs& proto) {
  // Bands differ only in their index and row range. All of them share the buffers named in proto,
  // but each writes only its own rows of the sums, maps and confidences, so no locking is needed.
  VlBand_RunRows(pool, fn, proto, proto.height, pool ? 4 : 1, false, [](SelectCheckTaskArgs& r, VlRowBand b, i32 i) {
    r.index = i;
    r.rowStart = b.first;
    r.rowEnd = b.end;
  });
}

}  // namespace

// With 8-bit sums the four paths must total at most 255 at every index; larger totals wrap, and
// the winner is then chosen among wrapped values.
void CensusStereo_SelectCheckRowsU8(const u8* L0, const u8* L1, const u8* L2, const u8* L3, u8* sum, i32 sumPitch,
                                    DisparityMapS16* rawDisparity, DisparityMapS16* consistentDisparity,
                                    DisparityMapS16* otherDisparity, i32 disparityPitch, u16* confidence,
                                    i32 confidencePitch, i32 width, i32 dmin, i32 disparityCount, i32 tolerance,
                                    i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull, i32 rowStart,
                                    i32 rowEnd, i32 pathPitch) {
  SelectCheckRowsOf(L0, L1, L2, L3, sum, sumPitch, rawDisparity, consistentDisparity, otherDisparity, disparityPitch,
                  confidence, confidencePitch, width, dmin, disparityCount, tolerance, fullWidth, colFullToWork,
                  colWorkToFull, rowStart, rowEnd, pathPitch);
}

void CensusStereo_SelectCheckRowsU8W16(const u8* L0, const u8* L1, const u8* L2, const u8* L3, i16* sum,
                                       i32 sumPitch, DisparityMapS16* rawDisparity,
                                       DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                                       i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 width, i32 dmin,
                                       i32 disparityCount, i32 tolerance, i32 fullWidth, const i16* colFullToWork,
                                       const i16* colWorkToFull, i32 rowStart, i32 rowEnd, i32 pathPitch) {
  SelectCheckRowsOf(L0, L1, L2, L3, sum, sumPitch, rawDisparity, consistentDisparity, otherDisparity, disparityPitch,
                  confidence, confidencePitch, width, dmin, disparityCount, tolerance, fullWidth, colFullToWork,
                  colWorkToFull, rowStart, rowEnd, pathPitch);
}

void CensusStereo_SelectCheckRowsS16(const i16* L0, const i16* L1, const i16* L2, const i16* L3, i16* sum,
                                     i32 sumPitch, DisparityMapS16* rawDisparity,
                                     DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                                     i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 width, i32 dmin,
                                     i32 disparityCount, i32 tolerance, i32 fullWidth, const i16* colFullToWork,
                                     const i16* colWorkToFull, i32 rowStart, i32 rowEnd, i32 pathPitch) {
  SelectCheckRowsOf(L0, L1, L2, L3, sum, sumPitch, rawDisparity, consistentDisparity, otherDisparity, disparityPitch,
                  confidence, confidencePitch, width, dmin, disparityCount, tolerance, fullWidth, colFullToWork,
                  colWorkToFull, rowStart, rowEnd, pathPitch);
}

// For each of these three tasks, args must point at a SelectCheckTaskArgs whose volumes have the
// path and sum types given here.
void CensusStereo_SelectCheckU8Task(void* args) { SelectCheckTaskOf<u8, u8>()(args); }
void CensusStereo_SelectCheckU8W16Task(void* args) { SelectCheckTaskOf<u8, i16>()(args); }
void CensusStereo_SelectCheckS16Task(void* args) { SelectCheckTaskOf<i16, i16>()(args); }

void CensusStereo_SelectCheckS16(WorkerPool* pool, const i16* L0, const i16* L1, const i16* L2, const i16* L3,
                                 i16* sum, i32 sumPitch, DisparityMapS16* rawDisparity,
                                 DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                                 i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 height, i32 width,
                                 i32 dmin, i32 disparityCount, i32 tolerance, i32 fullWidth,
                                 const i16* colFullToWork, const i16* colWorkToFull, i32 pathPitch) {
  // The values are positional, so their order has to follow the fields of SelectCheckTaskArgs.
  // Index 0 and rows 0 .. height describe the whole image and are replaced in each band's copy.
  const SelectCheckTaskArgs proto{0,          L0,         L1,        L2,
                                  L3,         sum,        sumPitch,  rawDisparity,
                                  consistentDisparity,    otherDisparity, disparityPitch,
                                  confidence, confidencePitch,       height,    width,
                                  fullWidth,  colFullToWork,         colWorkToFull, dmin,
                                  disparityCount,         tolerance, 0,         height,
                                  pathPitch};
  RunSelectBands(pool, SelectCheckTaskOf<i16, i16>(), proto);
}

// One size covers both routes of CensusStereo_AggregatePathsLR: the route with 8-bit paths and a
// 16-bit sum allocates this many bytes itself and uses them as scratch.
size_t CensusStereo_AggregatePathsLRWorkSize(i32 height, i32 width, i32 disparityCount, i32 u8Paths, i32 u8Sum) {
  return CensusStereo_AggregatePathsWorkSize(height, width, disparityCount, u8Paths, u8Sum);
}

// Picks the route by element types. 8-bit paths with a 16-bit sum go to the fused passes; the
// other combinations first build the path volumes and then select over them. keepSum affects only
// the fused route, as the other one always writes the sums. A result other than VL_OK means the
// output maps must not be relied on.
i32 CensusStereo_AggregatePathsLR(WorkerPool* pool, MemHandle mem, const u8* cost, i32 costPitch, void* sum,
                                  i32 sumPitch, const u8* guide, i32 guidePitch, DisparityMapS16* rawDisparity,
                                  DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                                  i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 height, i32 width,
                                  i32 dmin, i32 disparityCount, i32 p1, i32 p2, i32 u8Paths, i32 u8Sum,
                                  i32 tolerance, i32 fullWidth, const i16* colFullToWork,
                                  const i16* colWorkToFull, i32 keepSum) {
  if (u8Paths && !u8Sum) {
    // 8-bit paths into a 16-bit sum: two passes over the sum volume, their
    // scratch inside the working block.
    const size_t bytes = CensusStereo_AggregatePathsLRWorkSize(height, width, disparityCount, u8Paths, u8Sum);
    u8* block = static_cast<u8*>(MMemAlloc(mem, bytes));
    if (!block) return VL_NO_MEMORY;
    const i32 st = CensusStereo_FusedPathsLR(pool, block, bytes, cost, costPitch, static_cast<i16*>(sum), sumPitch,
                                             guide, guidePitch, rawDisparity, consistentDisparity, otherDisparity,
                                             disparityPitch, confidence, confidencePitch, height, width, dmin,
                                             disparityCount, p1, p2, tolerance, fullWidth, colFullToWork,
                                             colWorkToFull, keepSum);
    // The status is kept in st so that the block is released on success and failure alike.
    MMemFree(mem, block);
    return st;
  }
  CensusStereo_PathStage st;
  const i32 rc = CensusStereo_PathStageRun(pool, mem, guide, guidePitch, cost, costPitch, sum, sumPitch, height,
                                           width, disparityCount, p1, p2, u8Paths, u8Sum, &st);
  if (rc != VL_OK) return rc;
  // 16-bit paths always go with a 16-bit sum here; u8Sum is not consulted.
  if (!u8Paths) {
    CensusStereo_SelectCheckS16(pool, static_cast<const i16*>(st.L[0]), static_cast<const i16*>(st.L[1]),
                                static_cast<const i16*>(st.L[2]), static_cast<const i16*>(st.L[3]),
                                static_cast<i16*>(sum), sumPitch, rawDisparity, consistentDisparity, otherDisparity,
                                disparityPitch, confidence, confidencePitch, height, width, dmin, disparityCount,
                                tolerance, fullWidth, colFullToWork, colWorkToFull, st.pathPitch);
  } else {
    // The volumes are passed untyped, so their element types are settled only by the task chosen
    // for the bands below.
    const SelectCheckTaskArgs proto{0,          st.L[0],    st.L[1],   st.L[2],
                                    st.L[3],    sum,        sumPitch,  rawDisparity,
                                    consistentDisparity,    otherDisparity, disparityPitch,
                                    confidence, confidencePitch,       height,    width,
                                    fullWidth,  colFullToWork,         colWorkToFull, dmin,
                                    disparityCount,         tolerance, 0,         height,
                                    st.pathPitch};
    RunSelectBands(pool, u8Sum ? SelectCheckTaskOf<u8, u8>() : SelectCheckTaskOf<u8, i16>(), proto);
  }
  // The block from the path stage belongs to this function by now. It may go only after the
  // selection has returned, since the bands read the paths through st.L until then.
  MMemFree(mem, st.block);
  return VL_OK;
}
