/*
 * Picks the lowest-cost disparity for each column of a cost volume: for the reference view with a
 * confidence, and for the other view by reading the same costs along diagonals. A working column
 * holds D consecutive costs, index i standing for disparity dmin + D - 1 - i, so index 0 is the
 * largest disparity. Whole-image entry points pack their arguments into a record for row bands;
 * the row entry points work directly on the calling thread. In both views equal costs resolve to
 * the larger disparity, and a column without a usable cost gets a value just outside the disparity
 * range.
 */
#include "refocus/stereo/select_wta.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"

namespace {

// Bands need no overlap or locking among themselves, because the outputs of a row depend on the
// costs of that row alone.
constexpr i32 kSelectBands = 4;

// The primary template has no definition, so a cost type without a sentinel fails to compile. The
// sentinel is the largest value of the type and doubles as the start value of the minimum
// searches.
template <typename T>
struct CostTraits;
template <>
struct CostTraits<u8> {
  // A real 8-bit cost has to stay at 254 or below, since 255 can never win.
  static constexpr i32 kSentinel = 255;
};
template <>
struct CostTraits<i16> {
  static constexpr i32 kSentinel = 32767;
};

// Minimum of c[lo .. hi) starting from m; vector steps of 16 costs.
template <VlPath P>
i32 RangeMin(const u8* c, i32 lo, i32 hi, i32 m) {
  // An empty or reversed range (lo >= hi) skips both loops and returns m, which the caller relies
  // on at the ends of the disparity range.
  i32 j = lo;
  if (P == VL_PATH_NEON && hi - lo >= 16) {
    simde_uint8x16_t acc = simde_vdupq_n_u8(static_cast<u8>(m));
    for (; j + 16 <= hi; j += 16) acc = simde_vminq_u8(acc, simde_vld1q_u8(c + j));
    simde_uint8x8_t h = simde_vmin_u8(simde_vget_low_u8(acc), simde_vget_high_u8(acc));
    // Three pairwise minima fold 8 lanes to 4, 2 and 1, leaving the result in lane 0.
    h = simde_vpmin_u8(h, h);
    h = simde_vpmin_u8(h, h);
    h = simde_vpmin_u8(h, h);
    m = simde_vget_lane_u8(h, 0);
  }
  for (; j < hi; ++j) {
    if (c[j] < m) m = c[j];
  }
  return m;
}

template <VlPath P>
i32 RangeMin(const i16* c, i32 lo, i32 hi, i32 m) {
  i32 j = lo;
  if (P == VL_PATH_NEON && hi - lo >= 16) {
    simde_int16x8_t a0 = simde_vdupq_n_s16(static_cast<i16>(m));
    simde_int16x8_t a1 = a0;
    for (; j + 16 <= hi; j += 16) {
      a0 = simde_vminq_s16(a0, simde_vld1q_s16(c + j));
      a1 = simde_vminq_s16(a1, simde_vld1q_s16(c + j + 8));
    }
    // Both accumulators started from m, so merging them first leaves 8 lanes, which one halving
    // and two pairwise steps reduce to one.
    a0 = simde_vminq_s16(a0, a1);
    simde_int16x4_t h = simde_vmin_s16(simde_vget_low_s16(a0), simde_vget_high_s16(a0));
    h = simde_vpmin_s16(h, h);
    h = simde_vpmin_s16(h, h);
    m = simde_vget_lane_s16(h, 0);
  }
  for (; j < hi; ++j) {
    if (c[j] < m) m = c[j];
  }
  return m;
}

// First index j < D with c[j] == m (m occurs in c).
template <VlPath P>
i32 FirstEqual(const u8* c, i32 D, i32 m) {
  i32 j = 0;
  if constexpr (P == VL_PATH_NEON) {
    const simde_uint8x16_t mv = simde_vdupq_n_u8(static_cast<u8>(m));
    for (; j + 16 <= D; j += 16) {
      const simde_uint8x16_t eq = simde_vceqq_u8(simde_vld1q_u8(c + j), mv);
      const simde_uint8x8_t any = simde_vorr_u8(simde_vget_low_u8(eq), simde_vget_high_u8(eq));
      // The break leaves j at the start of the block that holds a match, and the scalar loop below
      // then finds the first match inside it. Searching block by block in order is what keeps the
      // lowest index, hence the largest disparity.
      if (simde_vget_lane_u64(simde_vreinterpret_u64_u8(any), 0) != 0) break;
    }
  }
  for (; j < D; ++j) {
    if (c[j] == m) return j;
  }
  return -1;
}

template <VlPath P>
i32 FirstEqual(const i16* c, i32 D, i32 m) {
  i32 j = 0;
  if constexpr (P == VL_PATH_NEON) {
    const simde_int16x8_t mv = simde_vdupq_n_s16(static_cast<i16>(m));
    for (; j + 16 <= D; j += 16) {
      const simde_uint16x8_t e0 = simde_vceqq_s16(simde_vld1q_s16(c + j), mv);
      const simde_uint16x8_t e1 = simde_vceqq_s16(simde_vld1q_s16(c + j + 8), mv);
      const simde_uint16x8_t e = simde_vorrq_u16(e0, e1);
      const simde_uint16x4_t any = simde_vorr_u16(simde_vget_low_u16(e), simde_vget_high_u16(e));
      if (simde_vget_lane_u64(simde_vreinterpret_u64_u16(any), 0) != 0) break;
    }
  }
  for (; j < D; ++j) {
    if (c[j] == m) return j;
  }
  return -1;
}

// Winner, second minimum and confidence of one working column.
template <VlPath P, typename T>
inline void WtaPixel(const T* c, i32 D, i32 dmin, DisparityMapS16* disp, u16* conf) {
  const i32 sentinel = CostTraits<T>::kSentinel;
  i32 m1;
  i32 i1;
  if constexpr (P == VL_PATH_NEON) {
    m1 = RangeMin<P>(c, 0, D, sentinel);
    // Without the sentinel test a column full of sentinels would match at index 0 and report the
    // largest disparity as a winner. With it, i1 is -1 as in the scalar branch, so both paths give
    // equal results.
    i1 = m1 < sentinel ? FirstEqual<P>(c, D, m1) : -1;
  } else {
    m1 = sentinel;
    i1 = -1;
    for (i32 j = 0; j < D; ++j) {
      // The strict comparison keeps the first index among equal minima and never accepts a
      // sentinel.
      if (c[j] < m1) {
        m1 = c[j];
        i1 = j;
      }
    }
  }
  // The winner and its two neighbours are left out: [0, i1 - 1) and [i1 + 2, D).
  i32 m2 = RangeMin<P>(c, 0, i1 - 1 > 0 ? i1 - 1 : 0, sentinel);
  // A winner at D - 1 gives the lower bound D + 1, an empty range. With no winner (i1 = -1) the
  // ranges are [0, 0) and [1, D), and m2 stays at the sentinel.
  m2 = RangeMin<P>(c, i1 + 2 > 0 ? i1 + 2 : 0, D, m2);
  i32 cf = 0;
  // A minimum of zero gives confidence 0, which also keeps the division below defined.
  if (m1 != 0 && m2 != 0) {
    // Relative gap between the two minima, with 16384 standing for 1. For m1 = 40 and m2 = 50 it
    // is 10 * 16384 / 40 = 4096; from m2 = 2 * m1 upwards the cap applies. For non-negative costs
    // the product is at most 32767 * 16384, which fits in 32 bits.
    cf = ((m2 - m1) * 16384) / m1;
    if (cf > 16384) cf = 16384;
  }
  *conf = static_cast<u16>(cf);
  *disp = static_cast<DisparityMapS16>((dmin + D - 1 - i1) * 16);
}

template <VlPath P, typename T>
void WtaRows(const T* cost, i32 costPitch, DisparityMapS16* disp, i32 dispPitch, u16* confidence, i32 confPitch,
             i32 width, i32 dmin, i32 D, i32 rowStart, i32 rowEnd) {
  for (i32 r = rowStart; r < rowEnd; ++r) {
    const T* row = cost + static_cast<ptrdiff_t>(r) * costPitch;
    DisparityMapS16* d = disp + static_cast<ptrdiff_t>(r) * dispPitch;
    u16* cf = confidence + static_cast<ptrdiff_t>(r) * confPitch;
    for (i32 k = 0; k < width; ++k) WtaPixel<P>(row + static_cast<ptrdiff_t>(k) * D, D, dmin, d + k, cf + k);
  }
}

// True when working and full-view columns coincide (both maps identities).
bool IdentityColumns(i32 width, i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull) {
  // Equal widths alone are not enough, because the maps could still shift or repeat columns.
  // Testing the width first also keeps the reads of both maps within their common length.
  if (width != fullWidth) return false;
  for (i32 k = 0; k < width; ++k) {
    if (colWorkToFull[k] != k || colFullToWork[k] != k) return false;
  }
  return true;
}

// The other view's winners with identity column maps, streaming through the
// row once: reference column s holds, at index i, the candidate j = D - 1 - i
// of other-view column x = s - dmin - j, so the D costs of s update D
// consecutive columns. Columns are taken in blocks so that the running
// minima fit on the stack. Visiting j upwards with <= keeps the largest
// disparity among equal costs; a sentinel cost never wins.
template <typename T>
void SelectRightRowIdentity(const T* __restrict costRow, DisparityMapS16* __restrict out, i32 width, i32 dmin,
                            i32 D) {
  constexpr i32 kBlock = 256;
  const T sentinel = static_cast<T>(CostTraits<T>::kSentinel);
  T best[kBlock];
  u16 jBest[kBlock];
  for (i32 x0 = 0; x0 < width; x0 += kBlock) {
    const i32 x1 = x0 + kBlock < width ? x0 + kBlock : width;
    const i32 n = x1 - x0;
    for (i32 i = 0; i < n; ++i) {
      best[i] = sentinel;
      // 65535 marks a column without a winner. As (65535 + dmin) * 16 and (dmin - 1) * 16 agree in
      // their low 16 bits, a 16-bit output reads one step below the smallest disparity; for dmin =
      // 0 that is -16.
      jBest[i] = 65535;
    }
    // Columns s whose candidates reach [x0, x1): x = s - dmin - D + 1 + i.
    i32 sLo = x0 + dmin;
    i32 sHi = x1 - 1 + dmin + D - 1;
    // Clipping s to the row drops candidates whose reference column lies outside the image, as the
    // jLo and jHi limits do in the general version.
    if (sLo < 0) sLo = 0;
    if (sHi > width - 1) sHi = width - 1;
    for (i32 s = sLo; s <= sHi; ++s) {
      const i32 base = s - dmin - D + 1;  // x of index 0
      i32 iLo = x0 - base;
      i32 iHi = x1 - base;
      if (iLo < 0) iLo = 0;
      if (iHi > D) iHi = D;
      const T* __restrict c = costRow + static_cast<ptrdiff_t>(s) * D;
      // This may be negative, but o + i stays within the block because i starts at iLo. With dmin
      // = 0, D = 64, x0 = 256 and s = 300, base is 237, o is -19 and i runs from 19 to 63,
      // updating block positions 0 to 44.
      const i32 o = base - x0;  // block position of index 0
      for (i32 i = iLo; i < iHi; ++i) {
        const T v = c[i];
        const T b = best[o + i];
        // The sentinel test is needed because <= would otherwise accept a sentinel while best
        // still holds its start value.
        const bool take = v <= b && v != sentinel;
        best[o + i] = take ? v : b;
        jBest[o + i] = take ? static_cast<u16>(D - 1 - i) : jBest[o + i];
      }
    }
    for (i32 i = 0; i < n; ++i) out[x0 + i] = static_cast<DisparityMapS16>((static_cast<i32>(jBest[i]) + dmin) * 16);
  }
}

template <typename T>
void SelectRightRow(const T* costRow, DisparityMapS16* out, i32 width, i32 dmin, i32 D, i32 fullWidth,
                    const i16* colFullToWork, const i16* colWorkToFull) {
  const i32 sentinel = CostTraits<T>::kSentinel;
  if (IdentityColumns(width, fullWidth, colFullToWork, colWorkToFull)) {
    SelectRightRowIdentity(costRow, out, width, dmin, D);
    return;
  }
  for (i32 k = 0; k < width; ++k) {
    const i32 x = colWorkToFull[k];
    // The limits keep x + dmin + j within [0, fullWidth - 1], so colFullToWork is never read out
    // of bounds. With fullWidth = 640, x = 630 and dmin = 0, j stops at 9. If no j remains, the
    // loop is skipped and the no-winner value is written.
    i32 jHi = fullWidth - 1 - dmin - x;
    if (jHi > D - 1) jHi = D - 1;
    i32 jLo = -x - dmin;
    if (jLo < 0) jLo = 0;
    i32 best = sentinel;
    i32 jBest = 65535;
    // Going down with a strict comparison keeps the largest disparity among equal costs, matching
    // the upward pass with <= in the identity version.
    for (i32 j = jHi; j >= jLo; --j) {
      const i32 s = colFullToWork[x + dmin + j];
      const i32 c = costRow[static_cast<ptrdiff_t>(s) * D + (D - 1 - j)];
      if (c < best) {
        best = c;
        jBest = j;
      }
    }
    out[k] = static_cast<DisparityMapS16>((jBest + dmin) * 16);
  }
}

// Winner-selection rows of one cost type on the path picked by the caller.
template <VlPath P, typename T>
void WtaRowsOf(const T* cost, i32 costPitch, DisparityMapS16* disp, i32 dispPitch, u16* confidence, i32 confPitch,
               i32 /*rows*/, i32 width, i32 dmin, i32 D, i32 rowStart, i32 rowEnd) {
  WtaRows<P>(cost, costPitch, disp, dispPitch, confidence, confPitch, width, dmin, D, rowStart, rowEnd);
}

// The record carries the costs as an untyped pointer, so T must be the type the record was built
// with.
template <VlPath P, typename T>
void WtaTask(void* arg) {
  const auto* r = static_cast<const CensusStereo_SelectBandRecord*>(arg);
  WtaRows<P>(static_cast<const T*>(r->pCost), r->iCostPitch, r->pDisp, r->iDispPitch, r->pConf, r->iConfPitch,
             r->iWidth, r->iDispMin, r->iDispNum, r->rows.first, r->rows.end);
}

template <typename T>
void SelectRightRows(const CensusStereo_SelectRightBandRecord* r) {
  const T* cost = static_cast<const T*>(r->pCost);
  for (i32 y = r->rows.first; y < r->rows.end; ++y) {
    SelectRightRow(cost + static_cast<ptrdiff_t>(y) * r->iCostPitch, r->pOut + static_cast<ptrdiff_t>(y) * r->iOutPitch,
                   r->iWidth, r->iDispMin, r->iDispNum, r->iFullWidth, r->pColFullToWork, r->pColWorkToFull);
  }
}

void RightU8Task(void* arg) { SelectRightRows<u8>(static_cast<const CensusStereo_SelectRightBandRecord*>(arg)); }
void RightS16Task(void* arg) { SelectRightRows<i16>(static_cast<const CensusStereo_SelectRightBandRecord*>(arg)); }

// Four bands of rows / 4 (the last to rows) on a pool, one band of all rows
// on the calling thread without one.
i32 SelectBands(WorkerPool* pool) { return pool ? kSelectBands : 1; }

}  // namespace

// Rows are counted from the start of the image, so cost, disp and confidence must point at row 0
// even when rowStart is larger.
void CensusStereo_SelectWtaU8Rows(const u8* cost, i32 costPitch, DisparityMapS16* disp, i32 dispPitch,
                                  u16* confidence, i32 confPitch, i32 rows, i32 width, i32 dmin, i32 D,
                                  i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_SELECT_WTA, WtaRowsOf<VL_PATH_C, u8>, WtaRowsOf<VL_PATH_NEON, u8>)(
      cost, costPitch, disp, dispPitch, confidence, confPitch, rows, width, dmin, D, rowStart, rowEnd);
}

void CensusStereo_SelectWtaS16Rows(const i16* cost, i32 costPitch, DisparityMapS16* disp, i32 dispPitch,
                                   u16* confidence, i32 confPitch, i32 rows, i32 width, i32 dmin, i32 D,
                                   i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_SELECT_WTA, WtaRowsOf<VL_PATH_C, i16>, WtaRowsOf<VL_PATH_NEON, i16>)(
      cost, costPitch, disp, dispPitch, confidence, confPitch, rows, width, dmin, D, rowStart, rowEnd);
}

// Uses the same selection key as the row-range version, so both choose between the same two
// kernels.
void CensusStereo_SelectWtaU8(WorkerPool* pool, const u8* cost, i32 costPitch, DisparityMapS16* disp, i32 dispPitch,
                              u16* confidence, i32 confPitch, i32 rows, i32 width, i32 dmin, i32 D) {
  const CensusStereo_SelectBandRecord proto{{},         0,         cost, costPitch, disp, dispPitch,
                                            confidence, confPitch, rows, width,     dmin, D};
  VlBand_RunRows(pool,
                VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_SELECT_WTA, WtaTask<VL_PATH_C, u8>, WtaTask<VL_PATH_NEON, u8>),
                proto, rows, SelectBands(pool));
}

void CensusStereo_SelectWtaS16(WorkerPool* pool, const i16* cost, i32 costPitch, DisparityMapS16* disp,
                               i32 dispPitch, u16* confidence, i32 confPitch, i32 rows, i32 width, i32 dmin, i32 D) {
  const CensusStereo_SelectBandRecord proto{{},         0,         cost, costPitch, disp, dispPitch,
                                            confidence, confPitch, rows, width,     dmin, D};
  VlBand_RunRows(pool,
                VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_SELECT_WTA, WtaTask<VL_PATH_C, i16>, WtaTask<VL_PATH_NEON, i16>),
                proto, rows, SelectBands(pool));
}

// Here costRow and out point at the row itself. colWorkToFull needs width entries and
// colFullToWork fullWidth entries, the latter holding valid working columns.
void CensusStereo_SelectRightRowU8(const u8* costRow, DisparityMapS16* out, i32 width, i32 dmin, i32 D,
                                   i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull) {
  SelectRightRow(costRow, out, width, dmin, D, fullWidth, colFullToWork, colWorkToFull);
}

void CensusStereo_SelectRightRowS16(const i16* costRow, DisparityMapS16* out, i32 width, i32 dmin, i32 D,
                                    i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull) {
  SelectRightRow(costRow, out, width, dmin, D, fullWidth, colFullToWork, colWorkToFull);
}

// There is no kernel choice for the other view; both cost types run one scalar source path.
void CensusStereo_SelectRightU8(WorkerPool* pool, const u8* cost, i32 costPitch, DisparityMapS16* out,
                                i32 outPitch, i32 rows, i32 width, i32 dmin, i32 D, i32 fullWidth,
                                const i16* colFullToWork, const i16* colWorkToFull) {
  const CensusStereo_SelectRightBandRecord proto{{},        0,         cost,          costPitch, out,
                                                 outPitch,  rows,      width,         dmin,      D,
                                                 fullWidth, colFullToWork, colWorkToFull};
  VlBand_RunRows(pool, RightU8Task, proto, rows, SelectBands(pool));
}

void CensusStereo_SelectRightS16(WorkerPool* pool, const i16* cost, i32 costPitch, DisparityMapS16* out,
                                 i32 outPitch, i32 rows, i32 width, i32 dmin, i32 D, i32 fullWidth,
                                 const i16* colFullToWork, const i16* colWorkToFull) {
  const CensusStereo_SelectRightBandRecord proto{{},        0,         cost,          costPitch, out,
                                                 outPitch,  rows,      width,         dmin,      D,
                                                 fullWidth, colFullToWork, colWorkToFull};
  VlBand_RunRows(pool, RightS16Task, proto, rows, SelectBands(pool));
}
