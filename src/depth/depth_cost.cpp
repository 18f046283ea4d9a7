/*
 * Fills cost volumes by comparing a census code of the main view with three codes of the auxiliary
 * view for each disparity of a grid point. The volume calls run a shared row loop over the inner
 * grid rows and then clear the outer ones. That loop takes its geometry from the engine and hands
 * each row to a scalar or vector kernel, or to a separate routine when the search runs across the
 * rows. The clamped variant has its own loop and covers the outer rows too. Nothing is kept
 * between calls, and a grid row writes only its own vectors.
 */
#include "depth/depth_cost.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"

namespace {

inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline u32 Ham(u32 a, u32 b) { return static_cast<u32>(__builtin_popcount(a ^ b)); }

// With distances 2, 5 and 9 the result is 16 + 3 * 2 = 22. A distance is at most 32, so the
// largest cost is 96 + 96 = 192 and the narrowing to i16 loses nothing.
inline i16 Cost3(u32 m, u32 a, u32 b, u32 c) {
  const u32 h1 = Ham(m, a), h2 = Ham(m, b), h3 = Ham(m, c);
  u32 mn = h1 < h2 ? h1 : h2;
  mn = mn < h3 ? mn : h3;
  return static_cast<i16>(h1 + h2 + h3 + 3 * mn);
}

struct Layout {
  i32 W, H, sx, sy, Wc, Hc, dMax, n, codeStride, vecStride, count;
};

Layout LayoutOf(const DepthEngine* e, bool aligned) {
  Layout L;
  L.W = e->iViewWidth;
  L.H = e->iViewHeight;
  L.sx = e->iReduceCols;
  L.sy = e->iReduceRows;
  // A reduction step of zero or less yields an empty grid instead of a division by zero; the loops
  // below return on it.
  L.Wc = L.sx > 0 ? L.W / L.sx : 0;
  L.Hc = L.sy > 0 ? L.H / L.sy : 0;
  L.dMax = e->iDispMax;
  L.n = e->iDispMax - e->iDispMin + 1;
  L.codeStride = aligned ? e->iMapPitch : L.W;
  L.vecStride = aligned ? e->iCostStride : L.n;
  // The aligned stride leaves room for whole groups of four.
  L.count = aligned ? ((L.n + 3) & ~3) : L.n;
  // With n = 61 the count is 64. A stride below that caps it, so that a vector never runs into the
  // next one.
  if (aligned && L.count > L.vecStride) L.count = L.vecStride;
  return L;
}

// Across the rows: candidate row clamp(y*sy - d, 3, H - 4), columns x-1..x+1
// held inside the row.
void RowAcross(const Layout& L, const u32* M, const u32* A, i16* cost, i32 y) {
  const i32 py = y * L.sy;
  for (i32 c = 0; c < L.Wc; ++c) {
    const i32 x = c * L.sx;
    const u32 m = M[static_cast<size_t>(py) * L.codeStride + x];
    const i32 xl = x > 0 ? x - 1 : 0, xr = x + 1 < L.W ? x + 1 : L.W - 1;
    i16* v = cost + (static_cast<size_t>(y) * L.Wc + c) * L.vecStride;
    for (i32 k = 0; k < L.count; ++k) {
      // Entry 0 belongs to the largest disparity. With py = 40 and dMax = 63, entry 30 (d = 33)
      // reads row 7, while entry 0 would need row -23 and is held at row 3.
      const i32 r = Clamp(py - (L.dMax - k), 3, L.H - 4);
      const u32* a = A + static_cast<size_t>(r) * L.codeStride;
      v[k] = Cost3(m, a[xl], a[x], a[xr]);
    }
  }
}

void Rows(const CensusCostRecord* rec, bool aligned) {
  if (rec->iSkip) return;
  const DepthEngine* e = rec->pEngine;
  const Layout L = LayoutOf(e, aligned);
  // The clamp ranges 3..W-4 and 3..H-4 must not be empty; at the minimum of 8 they are 3..4.
  if (L.Wc < 1 || L.n < 1 || L.W < 8 || L.H < 8) return;
  const bool along = e->iOrient == 0 || e->iOrient == 2;
  const auto row = VlSimd_Pick(VL_K_DEPTH_CENSUS_COST, CensusCost_RowAlong_C, CensusCost_RowAlong_NEON);
  for (i32 y = rec->iFirstRow; y < rec->iEndRow; ++y) {
    if (!along) {
      RowAcross(L, rec->pMain, rec->pAux, rec->pCost, y);
      continue;
    }
    const i32 py = y * L.sy;
    // The rows above and below are read without a clamp, so the record's row range has to keep
    // them inside the image. The range 1 .. Hc - 2 that Volume passes does so.
    const u32* rows[3] = {rec->pAux + static_cast<size_t>(py - 1) * L.codeStride,
                          rec->pAux + static_cast<size_t>(py) * L.codeStride,
                          rec->pAux + static_cast<size_t>(py + 1) * L.codeStride};
    i16* out = rec->pCost + static_cast<size_t>(y) * L.Wc * L.vecStride;
    row(rec->pMain + static_cast<size_t>(py) * L.codeStride, rows, out, L.Wc, L.sx, L.vecStride, L.dMax, L.count,
        L.W);
  }
}

void Volume(const DepthEngine* e, const u32* M, const u32* A, i16* cost, i32 skip, bool aligned) {
  const Layout L = LayoutOf(e, aligned);
  if (L.Hc < 1) return;
  const CensusCostRecord rec{e, M, A, cost, 1, L.Hc - 1, skip};
  Rows(&rec, aligned);
  const size_t rowEntries = static_cast<size_t>(L.Wc) * L.vecStride;
  // The whole stride is cleared, so the padding entries of these vectors become zero too. With Hc
  // = 1 both calls clear the same row.
  std::memset(cost, 0, rowEntries * sizeof(i16));
  std::memset(cost + static_cast<size_t>(L.Hc - 1) * rowEntries, 0, rowEntries * sizeof(i16));
}

}  // namespace

void CensusCost_RowAlong_C(const u32* mainRow, const u32* auxRows[3], i16* cost, i32 Wc, i32 sx, i32 stride,
                           i32 dMax, i32 count, i32 W) {
  for (i32 c = 0; c < Wc; ++c) {
    const i32 x = c * sx;
    const u32 m = mainRow[x];
    i16* v = cost + static_cast<size_t>(c) * stride;
    for (i32 k = 0; k < count; ++k) {
      // Candidates left of the range fold onto column 3: with x = 10 and dMax = 63, entries 0..56
      // all hold the same cost.
      const i32 ax = Clamp(x - (dMax - k), 3, W - 4);
      v[k] = Cost3(m, auxRows[0][ax], auxRows[1][ax], auxRows[2][ax]);
    }
  }
}

namespace {
// Bit counts of eight 32-bit codes (a and b) in 16-bit lanes: byte counts,
// summed to halves, then adjacent halves added pairwise.
inline simde_uint16x8_t PopCount8(simde_uint32x4_t a, simde_uint32x4_t b) {
  const simde_uint16x8_t ha = simde_vpaddlq_u8(simde_vcntq_u8(simde_vreinterpretq_u8_u32(a)));
  const simde_uint16x8_t hb = simde_vpaddlq_u8(simde_vcntq_u8(simde_vreinterpretq_u8_u32(b)));
  return simde_vpaddq_u16(ha, hb);
}
}  // namespace

// Eight disparities a step: entries k..k+7 (d = dMax - k down to dMax - k -
// 7) read the consecutive auxiliary columns x - dMax + k .. x - dMax + k + 7,
// two loads per sample row. Groups whose columns leave 3..W-4 take the
// scalar rule, as does the end of the vector.
void CensusCost_RowAlong_NEON(const u32* mainRow, const u32* auxRows[3], i16* cost, i32 Wc, i32 sx, i32 stride,
                              i32 dMax, i32 count, i32 W) {
  for (i32 c = 0; c < Wc; ++c) {
    const i32 x = c * sx;
    const u32 m = mainRow[x];
    const simde_uint32x4_t mv = simde_vdupq_n_u32(m);
    i16* v = cost + static_cast<size_t>(c) * stride;
    i32 k = 0;
    for (; k + 8 <= count; k += 8) {
      // Columns rise while disparities fall, so the lanes need no reversal: x = 100, dMax = 63 and
      // k = 0 read columns 37..44 for d = 63..56.
      const i32 c0 = x - dMax + k;
      // The loads cannot clamp lane by lane, so one column outside the range sends all eight
      // entries to the scalar rule. Later groups of the same vector may still use the loads.
      if (c0 < 3 || c0 + 7 > W - 4) {
        for (i32 j = k; j < k + 8; ++j) {
          const i32 ax = Clamp(x - (dMax - j), 3, W - 4);
          v[j] = Cost3(m, auxRows[0][ax], auxRows[1][ax], auxRows[2][ax]);
        }
        continue;
      }
      simde_uint16x8_t h[3];
      for (int r = 0; r < 3; ++r)
        h[r] = PopCount8(simde_veorq_u32(mv, simde_vld1q_u32(auxRows[r] + c0)),
                         simde_veorq_u32(mv, simde_vld1q_u32(auxRows[r] + c0 + 4)));
      const simde_uint16x8_t mn = simde_vminq_u16(simde_vminq_u16(h[0], h[1]), h[2]);
      // Three times the minimum is formed as mn + 2 mn. The lanes stay at 192 or below, so reading
      // them as signed changes nothing and the result equals Cost3.
      const simde_uint16x8_t s =
          simde_vaddq_u16(simde_vaddq_u16(simde_vaddq_u16(h[0], h[1]), h[2]), simde_vaddq_u16(mn, simde_vshlq_n_u16(mn, 1)));
      simde_vst1q_s16(v + k, simde_vreinterpretq_s16_u16(s));
    }
    // A count of 60 leaves entries 56..59 for this loop.
    for (; k < count; ++k) {
      const i32 ax = Clamp(x - (dMax - k), 3, W - 4);
      v[k] = Cost3(m, auxRows[0][ax], auxRows[1][ax], auxRows[2][ax]);
    }
  }
}

void CensusCost_VolumeRowsAligned(const CensusCostRecord* rec) { Rows(rec, true); }
void CensusCost_VolumeRows(const CensusCostRecord* rec) { Rows(rec, false); }

void CensusCost_VolumeAligned(const DepthEngine* eng, const u32* mainCodes, const u32* auxCodes, i16* cost, i32 skip) {
  Volume(eng, mainCodes, auxCodes, cost, skip, true);
}
void CensusCost_Volume(const DepthEngine* eng, const u32* mainCodes, const u32* auxCodes, i16* cost, i32 skip) {
  Volume(eng, mainCodes, auxCodes, cost, skip, false);
}

void CensusCost_VolumeRowsClamped(const CensusCostClampedRecord* rec) {
  if (rec->iSkip) return;
  const DepthEngine* e = rec->pEngine;
  Layout L = LayoutOf(e, false);
  // The record's height decides how many grid rows are written, while the row clamps below still
  // use the engine's height.
  const i32 Hc = L.sy > 0 ? rec->iHeight / L.sy : 0;
  if (L.Wc < 1 || L.n < 1 || L.W < 8 || L.H < 8) return;
  const bool along = e->iOrient == 0 || e->iOrient == 2;
  for (i32 y = 0; y < Hc; ++y) {
    const bool outer = y > 0 && y < Hc - 1;
    for (i32 c = 0; c < L.Wc; ++c) {
      i16* v = rec->pCost + (static_cast<size_t>(y) * L.Wc + c) * L.n;
      for (i32 k = 0; k < L.n; ++k) {
        const i32 d = L.dMax - k;
        if (along) {
          // Both clamps start from the unclamped grid column, so near a border they act
          // independently: at column 0 with d = 5 both positions become 3.
          const i32 py = y * L.sy, mx = Clamp(c * L.sx, 3, L.W - 4), ax = Clamp(c * L.sx - d, 3, L.W - 4);
          const u32 m = rec->pMain[static_cast<size_t>(py) * L.W + mx];
          const u32 b = rec->pAux[static_cast<size_t>(py) * L.W + ax];
          // Three equal samples give 6 h, for example 24 for h = 4, which keeps the scale of the
          // other rows without reading a row outside the image.
          const u32 a = outer ? rec->pAux[static_cast<size_t>(py - 1) * L.W + ax] : b;
          const u32 cc = outer ? rec->pAux[static_cast<size_t>(py + 1) * L.W + ax] : b;
          v[k] = Cost3(m, a, b, cc);
        } else {
          const i32 my = Clamp(y * L.sy, 3, L.H - 4), ar = Clamp(y * L.sy - d, 3, L.H - 4), x = c * L.sx;
          const u32 m = rec->pMain[static_cast<size_t>(my) * L.W + x];
          const u32* a = rec->pAux + static_cast<size_t>(ar) * L.W;
          const u32 b = a[x];
          // Here the missing neighbour can also be a column: at x = 0 only the left sample is
          // replaced, at the last column only the right one.
          const u32 l = outer && x > 0 ? a[x - 1] : b;
          const u32 r = outer && x + 1 < L.W ? a[x + 1] : b;
          v[k] = Cost3(m, l, b, r);
        }
      }
    }
  }
}
