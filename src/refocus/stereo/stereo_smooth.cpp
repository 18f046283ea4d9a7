/*
 * Turns 8-bit planes into rounded 3x3 means and 5-tap half-size reductions, and gathers the
 * histogram behind a percentile query. Both filters are separable: horizontal sums go into u16
 * rows, and a vertical step combines those rows into output bytes. The whole-plane functions
 * allocate one block of working rows, give each row band its own slice, and free the block after
 * the run. Bands share the source for reading only and rebuild the sums at their own first row, so
 * the split does not change the result. The C and NEON instances of each kernel give the same
 * bytes for the matcher's parameters.
 */
#include "refocus/stereo/stereo_smooth.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "refocus/kernels/imgop_percentile.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

// Also multiplies the working memory, since every band needs private row sums; without a pool one
// band and one slice are used.
constexpr i32 kBands = 8;
constexpr i32 kMeanScale = 466033;  // floor(2^22 / 9)

inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// ---- 3x3 mean ----

template <VlPath P>
void RowSum3(const u8* __restrict p, i32 cols, u16* __restrict s) {
  // Reflection makes the missing neighbour equal to the one on the other side, so that neighbour
  // counts twice; this needs cols >= 2. For a row 10 20 30 the sums are 50, 60, 70.
  s[0] = static_cast<u16>(p[0] + 2 * p[1]);
  s[cols - 1] = static_cast<u16>(p[cols - 1] + 2 * p[cols - 2]);
  i32 x = 1;
  if constexpr (P == VL_PATH_NEON) {
    // The right-hand load ends at p[x + 8], so this bound keeps it inside the row; the scalar loop
    // takes what is left.
    for (; x + 8 <= cols - 1; x += 8) {
      simde_uint16x8_t v = simde_vaddl_u8(simde_vld1_u8(p + x - 1), simde_vld1_u8(p + x + 1));
      simde_vst1q_u16(s + x, simde_vaddw_u8(v, simde_vld1_u8(p + x)));
    }
  }
  for (; x < cols - 1; ++x) s[x] = static_cast<u16>(p[x - 1] + p[x] + p[x + 1]);
}

// 2097152 is half of 2^22 and makes the shift round to nearest. The largest window sum, 2295,
// gives 1071642887, which fits in 32 bits and shifts down to 255. A sum of 14 gives 8621614 >> 22
// = 2, for 14 / 9 = 1.56.
inline u8 MeanOut(u32 sum, u32 scale) { return static_cast<u8>((sum * scale + 2097152u) >> 22); }

// Slides the three-row window down by one: a and b carry the sums of the row above and of the
// current row, and only the next row is summed here. Each column is shifted in place right after
// its output, so a row must be passed through exactly once and in order.
template <VlPath P>
void RowOut(u8* __restrict d, const u8* __restrict next, i32 cols, i32 scale, u16* __restrict a, u16* __restrict b) {
  const u32 sc = static_cast<u32>(scale);
  auto finish = [&](i32 x, u16 n) {
    // The output must be taken before the shift, and a must receive b before b is overwritten with
    // the new sum.
    d[x] = MeanOut(static_cast<u32>(a[x]) + b[x] + n, sc);
    a[x] = b[x];
    b[x] = n;
  };
  finish(0, static_cast<u16>(next[0] + 2 * next[1]));
  i32 x = 1;
  if constexpr (P == VL_PATH_NEON) {
    // A window sum t lies in 0..2295; (t * 466033 + 2^21) >> 22 and the
    // rounded high half (2 t * 3641 + 2^15) >> 16 both differ from t / 9 by
    // less than 0.01 before rounding, and t / 9 is never within 1/18 of a
    // half, so both round to the same integer. The 16-bit form needs one
    // multiply per 8 lanes (the scale is the only one the matcher uses).
    const bool meanScale = scale == kMeanScale;
    const simde_uint32x4_t scv = simde_vdupq_n_u32(sc);
    const simde_int16x8_t k9 = simde_vdupq_n_s16(3641);
    for (; x + 8 <= cols - 1; x += 8) {
      simde_uint16x8_t n = simde_vaddw_u8(simde_vaddl_u8(simde_vld1_u8(next + x - 1), simde_vld1_u8(next + x + 1)),
                                          simde_vld1_u8(next + x));
      const simde_uint16x8_t av = simde_vld1q_u16(a + x);
      const simde_uint16x8_t bv = simde_vld1q_u16(b + x);
      const simde_uint16x8_t t = simde_vaddq_u16(simde_vaddq_u16(av, bv), n);
      simde_uint16x8_t r;
      if (meanScale) {
        r = simde_vreinterpretq_u16_s16(simde_vqrdmulhq_s16(simde_vreinterpretq_s16_u16(t), k9));
      } else {
        // An arbitrary scale needs the full 32-bit product, so the eight lanes are widened into
        // two halves and narrowed again after the rounding shift.
        simde_uint32x4_t lo = simde_vmulq_u32(simde_vmovl_u16(simde_vget_low_u16(t)), scv);
        simde_uint32x4_t hi = simde_vmulq_u32(simde_vmovl_u16(simde_vget_high_u16(t)), scv);
        r = simde_vcombine_u16(simde_vmovn_u32(simde_vrshrq_n_u32(lo, 22)),
                               simde_vmovn_u32(simde_vrshrq_n_u32(hi, 22)));
      }
      simde_vst1_u8(d + x, simde_vmovn_u16(r));
      simde_vst1q_u16(a + x, bv);
      simde_vst1q_u16(b + x, n);
    }
  }
  for (; x < cols - 1; ++x) finish(x, static_cast<u16>(next[x - 1] + next[x] + next[x + 1]));
  finish(cols - 1, static_cast<u16>(next[cols - 1] + 2 * next[cols - 2]));
}

template <VlPath P>
void MeanBand(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 cols, i32 rows, i32 rowStart, i32 rowEnd,
              i32 scale, u16* rowA, u16* rowB) {
  if (rowStart >= rowEnd) return;
  // Mirrors one row beyond either edge: -1 becomes 1 and rows becomes rows - 2. The last output
  // row therefore reads source row rows - 2 again, so dst must not overlap src; an in-place run
  // would already have overwritten that row.
  auto row = [&](i32 y) {
    if (y < 0) y = 1;
    if (y >= rows) y = rows - 2;
    return src + static_cast<ptrdiff_t>(y) * srcPitch;
  };
  // The band primes its own two sum rows from the source, even where the row above belongs to
  // another band, so no band waits for its neighbour.
  RowSum3<P>(row(rowStart - 1), cols, rowA);
  RowSum3<P>(row(rowStart), cols, rowB);
  for (i32 y = rowStart; y < rowEnd; ++y) {
    RowOut<P>(dst + static_cast<ptrdiff_t>(y) * dstPitch, row(y + 1), cols, scale, rowA, rowB);
  }
}

template <VlPath P>
void BoxMeanTask(void* arg) {
  const auto* r = static_cast<const CensusStereo_BoxMeanBandRecord*>(arg);
  MeanBand<P>(r->pSrc, r->iSrcPitch, r->pDst, r->iDstPitch, r->iCols, r->iRows, r->iRowStart,
                              r->iRowEnd, r->iScale, r->pRowA, r->pRowB);
}

// ---- half-size reductions ----

// Horizontal 5-tap sums of one grey source row for the dstCols output columns.
template <VlPath P>
void HorizGray(const u8* __restrict p, i32 srcCols, i32 dstCols, u16* __restrict h) {
  // The two missing left taps fall on p[0], which gives it 1 + 4 + 6 = 11. Every edge form keeps
  // the weight total at 16, so a sum is at most 16 * 255 = 4080.
  h[0] = static_cast<u16>(11 * p[0] + 4 * p[1] + p[2]);
  // Last output column whose rightmost tap, 2 * x + 2, is still in the row. With srcCols = 8 it is
  // 2, reading pixels 2..6; column 3 is then centred on pixel 6 and pixel 7 goes unused.
  i32 x5 = (srcCols - 3) / 2;
  if (x5 > dstCols - 1) x5 = dstCols - 1;
  i32 x = 1;
  if constexpr (P == VL_PATH_NEON) {
    // One step stricter than the taps alone require: the third load takes 16 bytes up to p[2 * x +
    // 17]. If x + 7 were allowed to equal x5, that byte could lie one past the end of the row.
    for (; x + 8 <= x5; x += 8) {
      const simde_uint8x8x2_t a = simde_vld2_u8(p + 2 * x - 2);
      const simde_uint8x8x2_t b = simde_vld2_u8(p + 2 * x);
      const simde_uint8x8x2_t c = simde_vld2_u8(p + 2 * x + 2);
      // The loads split even and odd pixels: a.val[0], b.val[0] and c.val[0] hold offsets -2, 0
      // and +2, and a.val[1] and b.val[1] hold offsets -1 and +1.
      simde_uint16x8_t v = simde_vaddl_u8(a.val[0], c.val[0]);
      v = simde_vmlaq_n_u16(v, simde_vaddl_u8(a.val[1], b.val[1]), 4);
      v = simde_vmlaq_n_u16(v, simde_vmovl_u8(b.val[0]), 6);
      simde_vst1q_u16(h + x, v);
    }
  }
  for (; x <= x5; ++x) {
    const u8* q = p + 2 * x;
    h[x] = static_cast<u16>(q[-2] + q[2] + 4 * (q[-1] + q[1]) + 6 * q[0]);
  }
  // One test is enough instead of a loop, because dstCols <= (srcCols + 1) / 2 leaves at most one
  // column after x5.
  if (x5 + 1 < dstCols) {
    const u8* q = p + 2 * (x5 + 1);
    h[x5 + 1] = static_cast<u16>(q[-2] + 4 * q[-1] + 11 * q[0]);
  }
}

// The same per channel of a 3-channel row (scalar: the stride-6 gathers gain
// nothing from the vector unit here).
void HorizRgb(const u8* __restrict p, i32 srcCols, i32 dstCols, u16* __restrict h) {
  i32 x5 = (srcCols - 3) / 2;
  if (x5 > dstCols - 1) x5 = dstCols - 1;
  // Sums stay interleaved by channel, so VertOut can treat the row as 3 * dstCols independent
  // entries.
  for (i32 c = 0; c < 3; ++c) h[c] = static_cast<u16>(11 * p[c] + 4 * p[3 + c] + p[6 + c]);
  for (i32 x = 1; x <= x5; ++x) {
    const u8* q = p + 6 * x;
    for (i32 c = 0; c < 3; ++c) {
      h[3 * x + c] = static_cast<u16>(q[c - 6] + q[c + 6] + 4 * (q[c - 3] + q[c + 3]) + 6 * q[c]);
    }
  }
  if (x5 + 1 < dstCols) {
    const i32 x = x5 + 1;
    const u8* q = p + 6 * x;
    for (i32 c = 0; c < 3; ++c) h[3 * x + c] = static_cast<u16>(q[c - 6] + 4 * q[c - 3] + 11 * q[c]);
  }
}

// Applies the same taps down the five sum rows. The total is at most 16 * 4080 = 65280, so the
// 16-bit lanes cannot wrap. A total of 1000 gives 3 plus bit 7, which is set, hence 4.
template <VlPath P>
void VertOut(const u16* const* r, u8* __restrict d, i32 n) {
  const u16* __restrict r0 = r[0];
  const u16* __restrict r1 = r[1];
  const u16* __restrict r2 = r[2];
  const u16* __restrict r3 = r[3];
  const u16* __restrict r4 = r[4];
  i32 x = 0;
  if constexpr (P == VL_PATH_NEON) {
    for (; x + 8 <= n; x += 8) {
      simde_uint16x8_t v = simde_vaddq_u16(simde_vld1q_u16(r0 + x), simde_vld1q_u16(r4 + x));
      v = simde_vmlaq_n_u16(v, simde_vaddq_u16(simde_vld1q_u16(r1 + x), simde_vld1q_u16(r3 + x)), 4);
      v = simde_vmlaq_n_u16(v, simde_vld1q_u16(r2 + x), 6);
      // (v >> 8) plus bit 7 of v: (v + 128) >> 8 without leaving 16 bits.
      simde_vst1_u8(d + x, simde_vrshrn_n_u16(v, 8));
    }
  }
  for (; x < n; ++x) {
    const u16 v = static_cast<u16>(r0[x] + r4[x] + 4 * (r1[x] + r3[x]) + 6 * r2[x]);
    d[x] = static_cast<u8>((v >> 8) + ((v >> 7) & 1));
  }
}

// Keeps the horizontal sums of five consecutive source rows in a ring. The window moves two source
// rows per output row, so after the first row of a band three sum rows are reused and two are
// computed.
template <VlPath P, int C>
void PyrDownRows(const u8* src, i32 srcPitch, i32 srcRows, i32 srcCols, u8* dst, i32 dstPitch, i32 dstCols,
                 i32 rowStart, i32 rowEnd, u16* ring) {
  if (rowStart >= rowEnd) return;
  const i32 n = dstCols * C;
  // Source row held by each ring slot; slot of source row s is (s + 2) mod 5.
  i32 held[5] = {-100, -100, -100, -100, -100};
  const u16* rows[5];
  for (i32 y = rowStart; y < rowEnd; ++y) {
    for (i32 i = 0; i < 5; ++i) {
      // Starts at -2 for y = 0, so s + 2 is never negative and the modulo is a valid slot. Five
      // consecutive rows always fall into five different slots. At y = 1, rows 0..2 are found in
      // slots 2..4, while rows 3 and 4 replace -2 and -1 in slots 0 and 1.
      const i32 s = 2 * y - 2 + i;
      const i32 slot = (s + 2) % 5;
      u16* h = ring + static_cast<ptrdiff_t>(slot) * n;
      if (held[slot] != s) {
        // Only the read is clamped; held records the unclamped s, so a replicated edge row
        // occupies its own slot like any other row.
        const u8* p = src + static_cast<ptrdiff_t>(Clamp(s, 0, srcRows - 1)) * srcPitch;
        if (C == 1) {
          HorizGray<P>(p, srcCols, dstCols, h);
        } else {
          HorizRgb(p, srcCols, dstCols, h);
        }
        held[slot] = s;
      }
      // Lists the slots from top to bottom, because the order inside the ring rotates while the
      // vertical taps depend on position.
      rows[i] = h;
    }
    VertOut<P>(rows, dst + static_cast<ptrdiff_t>(y) * dstPitch, n);
  }
}

template <VlPath P>
void PyrGrayTask(void* arg) {
  const auto* r = static_cast<const CensusStereo_PyrDownBandRecord*>(arg);
  PyrDownRows<P, 1>(r->pSrc, r->iSrcPitch, r->iSrcRows, r->iSrcCols, r->pDst, r->iDstPitch, r->iDstCols,
                               r->iRowStart, r->iRowEnd, r->pRing);
}

// The path changes only the vertical pass here, as HorizRgb has a single form.
template <VlPath P>
void PyrRgbTask(void* arg) {
  const auto* r = static_cast<const CensusStereo_PyrDownBandRecord*>(arg);
  PyrDownRows<P, 3>(r->pSrc, r->iSrcPitch, r->iSrcRows, r->iSrcCols, r->pDst, r->iDstPitch, r->iDstCols,
                              r->iRowStart, r->iRowEnd, r->pRing);
}

i32 PyrDown(WorkerPool* pool, const u8* src, i32 srcPitch, i32 srcRows, i32 srcCols, u8* dst, i32 dstPitch,
            i32 dstRows, i32 dstCols, i32 channels) {
  const size_t ringEntries = static_cast<size_t>(5) * dstCols * channels;
  const i32 bands = pool ? kBands : 1;
  u16* ring = static_cast<u16*>(MMemAlloc(0, sizeof(u16) * ringEntries * bands));
  if (!ring) return VL_NO_MEMORY;
  const CensusStereo_PyrDownBandRecord proto{0,       src,     srcPitch, srcRows, srcCols, dst,
                                             dstPitch, dstRows, dstCols,  0,       0,       ring};
  const PoolTaskFn task =
      channels == 1 ? VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_PYR_DOWN, PyrGrayTask<VL_PATH_C>, PyrGrayTask<VL_PATH_NEON>)
                    : VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_PYR_DOWN, PyrRgbTask<VL_PATH_C>, PyrRgbTask<VL_PATH_NEON>);
  // Each band gets a separate ring of five sum rows; with a shared one, bands would overwrite sums
  // that others still need.
  VlBand_RunRows(pool, task, proto, dstRows, bands, false, [&](CensusStereo_PyrDownBandRecord& r, VlRowBand b, i32 i) {
    r.iBand = i;
    r.iRowStart = b.first;
    r.iRowEnd = b.end;
    r.pRing = ring + ringEntries * i;
  });
  MMemFree(0, ring);
  return VL_OK;
}

}  // namespace

void CensusStereo_RowSum3(const u8* row, i32 cols, u16* out) {
  VlSimd_Pick(VL_K_STEREO_BOX_MEAN3, RowSum3<VL_PATH_C>, RowSum3<VL_PATH_NEON>)(row, cols, out);
}

void CensusStereo_BoxMean3x3RowOut(u8* dstRow, const u8* nextSrcRow, i32 cols, i32 scale, u16* rowA, u16* rowB) {
  VlSimd_Pick(VL_K_STEREO_BOX_MEAN3, RowOut<VL_PATH_C>, RowOut<VL_PATH_NEON>)(dstRow, nextSrcRow, cols, scale, rowA,
                                                                             rowB);
}

void CensusStereo_BoxMean3x3Band(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 cols, i32 rows,
                                 i32 rowStart, i32 rowEnd, i32 scale, u16* rowA, u16* rowB) {
  VlSimd_Pick(VL_K_STEREO_BOX_MEAN3, MeanBand<VL_PATH_C>, MeanBand<VL_PATH_NEON>)(src, srcPitch, dst, dstPitch, cols,
                                                                                 rows, rowStart, rowEnd, scale, rowA,
                                                                                 rowB);
}

i32 CensusStereo_BoxMean3x3(WorkerPool* pool, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 rows,
                            i32 cols) {
  const i32 bands = pool ? kBands : 1;
  // Two sum rows per band: with 640 columns and 8 bands, 10240 entries. Band i starts at entry 2 *
  // i * cols, its second row cols entries later.
  u16* work = static_cast<u16*>(MMemAlloc(0, sizeof(u16) * 2 * static_cast<size_t>(cols) * bands));
  if (!work) return VL_NO_MEMORY;
  const CensusStereo_BoxMeanBandRecord proto{0, src, srcPitch, dst, dstPitch, cols, rows, 0, 0, kMeanScale, work,
                                             work + cols};
  VlBand_RunRows(pool,
                 VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_BOX_MEAN3, BoxMeanTask<VL_PATH_C>, BoxMeanTask<VL_PATH_NEON>),
                 proto, rows, bands, false, [&](CensusStereo_BoxMeanBandRecord& r, VlRowBand b, i32 i) {
                   u16* a = work + static_cast<ptrdiff_t>(2 * i) * cols;
                   r.iBand = i;
                   r.iRowStart = b.first;
                   r.iRowEnd = b.end;
                   r.pRowA = a;
                   r.pRowB = a + cols;
                 });
  MMemFree(0, work);
  return VL_OK;
}

// The ring needs no initial contents and carries nothing between calls, since each call starts
// with all slots marked as unheld. Calls running at the same time need separate rings.
void CensusStereo_PyrDownGrayRows(const u8* src, i32 srcPitch, i32 srcRows, i32 srcCols, u8* dst, i32 dstPitch,
                                  i32 dstCols, i32 rowStart, i32 rowEnd, u16* ring) {
  VlSimd_Pick(VL_K_STEREO_PYR_DOWN, PyrDownRows<VL_PATH_C, 1>, PyrDownRows<VL_PATH_NEON, 1>)(
      src, srcPitch, srcRows, srcCols, dst, dstPitch, dstCols, rowStart, rowEnd, ring);
}

void CensusStereo_PyrDownRgbRows(const u8* src, i32 srcPitch, i32 srcRows, i32 srcCols, u8* dst, i32 dstPitch,
                                 i32 dstCols, i32 rowStart, i32 rowEnd, u16* ring) {
  VlSimd_Pick(VL_K_STEREO_PYR_DOWN, PyrDownRows<VL_PATH_C, 3>, PyrDownRows<VL_PATH_NEON, 3>)(
      src, srcPitch, srcRows, srcCols, dst, dstPitch, dstCols, rowStart, rowEnd, ring);
}

i32 CensusStereo_PyrDownGray(WorkerPool* pool, const u8* src, i32 srcPitch, i32 srcRows, i32 srcCols, u8* dst,
                             i32 dstPitch, i32 dstRows, i32 dstCols) {
  return PyrDown(pool, src, srcPitch, srcRows, srcCols, dst, dstPitch, dstRows, dstCols, 1);
}

i32 CensusStereo_PyrDownRgb(WorkerPool* pool, const u8* src, i32 srcPitch, i32 srcRows, i32 srcCols, u8* dst,
                            i32 dstPitch, i32 dstRows, i32 dstCols) {
  return PyrDown(pool, src, srcPitch, srcRows, srcCols, dst, dstPitch, dstRows, dstCols, 3);
}

void CensusStereo_NonZeroPercentiles(const u8* src, i32 pitch, i32 rows, i32 cols, u32* outLow, u32* outHigh,
                                     i32 permille) {
  u64 hist[256] = {0};
  for (i32 y = 0; y < rows; ++y) {
    const u8* p = src + static_cast<ptrdiff_t>(y) * pitch;
    // Zero pixels are counted in bin 0 like the rest; leaving them out is up to
    // ImgOp_HistogramLevels. An empty map passes on an all-zero histogram.
    for (i32 x = 0; x < cols; ++x) ++hist[p[x]];
  }
  ImgOp_HistogramLevels(hist, permille, false, outLow, outHigh);
}
