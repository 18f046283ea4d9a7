/*
 * Computes the horizontal gradient of an 8-bit plane and the box mean of a 16-bit plane, split by
 * rows so that a worker pool can share the load. Each whole-plane call fills a prototype record,
 * the band callback sets the row range, and a task unpacks the record into the same row code that
 * the range calls use. A kernel key picks the C or NEON version, and both give equal results.
 * Bands also read source rows beyond their own range, so source and output must not overlap.
 */
#include "refocus/stereo/gradient_mean.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kBands = 8;

inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Source row of index y with reflect-101 rows (a one-row plane has only row 0).
inline const u8* SrcRow(const u8* src, i32 pitch, i32 rows, i32 y) {
  // Reflection needs a second row: with rows = 1 the lines below would give row 1 or row -1. With
  // rows = 5, y = -1 gives row 1 and y = 5 gives row 3.
  if (rows == 1) return src;
  if (y < 0) y = 1;
  if (y >= rows) y = rows - 2;
  return src + static_cast<ptrdiff_t>(y) * pitch;
}

// The sum stays within 4 * 255 = 1020 in either sign, so int16 holds it. cols must be at least 1,
// because g[0] is written before the width is tested.
template <VlPath P>
void GradRow(const u8* __restrict a, const u8* __restrict b, const u8* __restrict c, i16* __restrict g, i32 cols) {
  g[0] = 0;
  if (cols < 2) return;
  g[cols - 1] = 0;
  i32 x = 1;
  if constexpr (P == VL_PATH_NEON) {
    // The furthest byte read is at x + 8, so the bound keeps loads inside the row. With cols = 10
    // one step writes columns 1 to 8 and the scalar loop has nothing left.
    for (; x + 8 <= cols - 1; x += 8) {
      // The unsigned difference wraps and comes out right once taken as signed: 10 - 200 is 65346,
      // which is -190 as int16.
      simde_int16x8_t d0 = simde_vreinterpretq_s16_u16(simde_vsubl_u8(simde_vld1_u8(a + x + 1), simde_vld1_u8(a + x - 1)));
      simde_int16x8_t d1 = simde_vreinterpretq_s16_u16(simde_vsubl_u8(simde_vld1_u8(b + x + 1), simde_vld1_u8(b + x - 1)));
      simde_int16x8_t d2 = simde_vreinterpretq_s16_u16(simde_vsubl_u8(simde_vld1_u8(c + x + 1), simde_vld1_u8(c + x - 1)));
      simde_int16x8_t s = simde_vaddq_s16(simde_vaddq_s16(d0, d2), simde_vshlq_n_s16(d1, 1));
      simde_vst1q_s16(g + x, s);
    }
  }
  for (; x < cols - 1; ++x) {
    const i32 v = (a[x + 1] - a[x - 1]) + 2 * (b[x + 1] - b[x - 1]) + (c[x + 1] - c[x - 1]);
    g[x] = static_cast<i16>(v);
  }
}

template <VlPath P>
void SobelRows(const u8* src, i32 srcPitch, i16* grad, i32 gradPitch, i32 rows, i32 cols, i32 rowStart, i32 rowEnd) {
  // Stopping one short in the last band keeps y + 1 inside the plane: 7 rows give three pairs and
  // row 6 alone, 8 rows give four pairs. A band that ends earlier needs an even length, or its
  // last pair also writes row rowEnd of the next band.
  const i32 limit = rowEnd == rows ? rows - 1 : rowEnd;
  auto one = [&](i32 y) {
    GradRow<P>(SrcRow(src, srcPitch, rows, y - 1), SrcRow(src, srcPitch, rows, y), SrcRow(src, srcPitch, rows, y + 1),
               grad + static_cast<ptrdiff_t>(y) * gradPitch, cols);
  };
  i32 y = rowStart;
  for (; y < limit; y += 2) {
    one(y);
    one(y + 1);
  }
  // An odd row count leaves the last row outside the pairs: it gets the same
  // formula, so no row of the plane stays unwritten.
  if (y < rowEnd) one(y);
}

template <VlPath P>
void SobelTask(void* arg) {
  const auto* r = static_cast<const CensusStereo_SobelBandRecord*>(arg);
  SobelRows<P>(r->pSrc, r->iSrcPitch, r->pGrad, r->iGradPitch, r->iRows, r->iCols, r->iRowStart,
                          r->iRowEnd);
}

// Adds (sign 1) or subtracts (sign -1) the running prefix sums of source row
// `row`, extended by r copies of its end pixels, to W[1 .. cols + 2r].
void AccumulatePrefix(const i16* row, i32 cols, i32 r, u32* W, i32 sign) {
  u32 acc = 0;
  const i32 n = cols + 2 * r;
  for (i32 i = 0; i < n; ++i) {
    // Negative pixels count modulo 2^32, so wrapped sums still cancel exactly when a row is
    // subtracted or two entries are differenced.
    acc += static_cast<u32>(static_cast<i32>(row[Clamp(i - r, 0, cols - 1)]));
    if (sign > 0) {
      W[i + 1] += acc;
    } else {
      W[i + 1] -= acc;
    }
  }
}

// W[k] sums the first k extended columns over the window's rows, so the window of x is W[x + 2r +
// 1] - W[x]. With r = 1 and three equal rows 1 2 3, the extended row is 1 1 2 3 3 and W is 0 3 6
// 12 21 30; column 0 gives 12 / 9 = 1 and column 2 gives (30 - 6) / 9 = 2.
void MeanRows_C(const i16* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 rows, i32 cols, i32 r, i32 rowStart,
                    i32 rowEnd, u32* W) {
  const i32 area = (2 * r + 1) * (2 * r + 1);
  auto row = [&](i32 y) { return src + static_cast<ptrdiff_t>(Clamp(y, 0, rows - 1)) * srcPitch; };
  for (i32 i = -r; i <= r; ++i) AccumulatePrefix(row(rowStart + i), cols, r, W, 1);
  for (i32 y = rowStart; y < rowEnd; ++y) {
    // The first row's window is already primed above. Later rows add the entering row and drop the
    // leaving one, both clamped, so a repeated border row is removed as often as it was added.
    if (y > rowStart) {
      AccumulatePrefix(row(y + r), cols, r, W, 1);
      AccumulatePrefix(row(y - r - 1), cols, r, W, -1);
    }
    i16* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    for (i32 x = 0; x < cols; ++x) {
      // The difference turns signed before the division, so negative sums truncate toward zero.
      // The sum fits 32 bits for any input up to r = 127, as 255 * 255 * 32768 is below 2^31.
      out[x] = static_cast<i16>(static_cast<i32>(W[x + 2 * r + 1] - W[x]) / area);
    }
  }
}

// Adds sign * (extended row) to the column sums V[0 .. cols + 2r).
void AccumulateColumns(const i16* row, i32 cols, i32 r, i32* V, i32 sign) {
  const i32 first = sign * row[0];
  const i32 last = sign * row[cols - 1];
  for (i32 i = 0; i < r; ++i) {
    V[i] += first;
    V[r + cols + i] += last;
  }
  i32* v = V + r;
  i32 x = 0;
  for (; x + 8 <= cols; x += 8) {
    const simde_int16x8_t s = simde_vld1q_s16(row + x);
    simde_int32x4_t lo = simde_vmovl_s16(simde_vget_low_s16(s));
    simde_int32x4_t hi = simde_vmovl_s16(simde_vget_high_s16(s));
    if (sign > 0) {
      simde_vst1q_s32(v + x, simde_vaddq_s32(simde_vld1q_s32(v + x), lo));
      simde_vst1q_s32(v + x + 4, simde_vaddq_s32(simde_vld1q_s32(v + x + 4), hi));
    } else {
      simde_vst1q_s32(v + x, simde_vsubq_s32(simde_vld1q_s32(v + x), lo));
      simde_vst1q_s32(v + x + 4, simde_vsubq_s32(simde_vld1q_s32(v + x + 4), hi));
    }
  }
  for (; x < cols; ++x) v[x] += sign * row[x];
}

// Vector path: vertical column sums of the extended rows, then horizontal
// window sums; the same sums as the prefix form, hence the same means.
void MeanRows_NEON(const i16* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 rows, i32 cols, i32 r, i32 rowStart,
                    i32 rowEnd, u32* work) {
  const i32 area = (2 * r + 1) * (2 * r + 1);
  i32* V = reinterpret_cast<i32*>(work);
  auto row = [&](i32 y) { return src + static_cast<ptrdiff_t>(Clamp(y, 0, rows - 1)) * srcPitch; };
  for (i32 i = -r; i <= r; ++i) AccumulateColumns(row(rowStart + i), cols, r, V, 1);
  alignas(16) i32 sums[4];
  for (i32 y = rowStart; y < rowEnd; ++y) {
    if (y > rowStart) {
      AccumulateColumns(row(y + r), cols, r, V, 1);
      AccumulateColumns(row(y - r - 1), cols, r, V, -1);
    }
    i16* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    i32 x = 0;
    for (; x + 4 <= cols; x += 4) {
      simde_int32x4_t s = simde_vld1q_s32(V + x);
      // Adds 2r + 1 neighbouring column sums for four pixels at once, so the work per pixel grows
      // with r. The last load ends at V[cols + 2r - 1] at most.
      for (i32 t = 1; t <= 2 * r; ++t) s = simde_vaddq_s32(s, simde_vld1q_s32(V + x + t));
      simde_vst1q_s32(sums, s);
      for (i32 l = 0; l < 4; ++l) out[x + l] = static_cast<i16>(sums[l] / area);
    }
    for (; x < cols; ++x) {
      i32 s = 0;
      for (i32 t = 0; t <= 2 * r; ++t) s += V[x + t];
      out[x] = static_cast<i16>(s / area);
    }
  }
}

typedef void (*MeanRowsFn)(const i16* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 rows, i32 cols, i32 r,
                           i32 rowStart, i32 rowEnd, u32* work);

template <MeanRowsFn Rows>
void MeanBand(const i16* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 rows, i32 cols, i32 radius, i32 rowStart,
              i32 rowEnd, u32* workRow) {
  if (rowStart >= rowEnd || cols <= 0) return;
  // Both versions build their sums by adding, so these must start at zero; the extra entry covers
  // W[0], which the prefix form reads but never writes.
  std::memset(workRow, 0, sizeof(u32) * static_cast<size_t>(cols + 2 * radius + 1));
  Rows(src, srcPitch, dst, dstPitch, rows, cols, radius, rowStart, rowEnd, workRow);
}

template <MeanRowsFn Rows>
void MeanTask(void* arg) {
  const auto* r = static_cast<const CensusStereo_MeanBandRecord*>(arg);
  MeanBand<Rows>(r->pSrc, r->iSrcPitch, r->pMean, r->iMeanPitch, r->iRows, r->iCols, r->iRadius, r->iRowStart,
                 r->iRowEnd, r->pWorkRow);
}

}  // namespace

void CensusStereo_SobelXRows(const u8* src, i32 srcPitch, i16* grad, i32 gradPitch, i32 rows, i32 cols,
                             i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_SOBEL_X, SobelRows<VL_PATH_C>, SobelRows<VL_PATH_NEON>)(src, srcPitch, grad, gradPitch, rows,
                                                                                 cols, rowStart, rowEnd);
}

void CensusStereo_SobelX(WorkerPool* pool, const u8* src, i32 srcPitch, i16* grad, i32 gradPitch, i32 rows,
                         i32 cols) {
  // Bands of an even row count keep the row pairs whole.
  const CensusStereo_SobelBandRecord proto{0, src, srcPitch, grad, gradPitch, rows, cols, 0, 0};
  // With 110 rows, 110 / 8 = 13 goes down to 12, so the last band starts at row 84 and takes 26
  // rows.
  VlBand_RunRows(pool, VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_SOBEL_X, SobelTask<VL_PATH_C>, SobelTask<VL_PATH_NEON>),
                 proto, rows, pool ? kBands : 1, true, [](CensusStereo_SobelBandRecord& r, VlRowBand b, i32 i) {
                   r.iBand = i;
                   r.iRowStart = b.first;
                   r.iRowEnd = b.end;
                 });
}

void CensusStereo_BoxMeanS16Rows(const i16* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 rows, i32 cols,
                                 i32 radius, i32 rowStart, i32 rowEnd, u32* workRow) {
  VlSimd_Pick(VL_K_STEREO_BOX_MEAN_S16, MeanBand<MeanRows_C>, MeanBand<MeanRows_NEON>)(
      src, srcPitch, dst, dstPitch, rows, cols, radius, rowStart, rowEnd, workRow);
}

i32 CensusStereo_BoxMeanS16(WorkerPool* pool, const i16* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 rows,
                            i32 cols, i32 radius) {
  const i32 entries = CensusStereo_BoxMeanS16WorkEntries(cols, radius);
  const i32 bands = pool ? kBands : 1;
  u32* work = static_cast<u32*>(MMemAlloc(0, sizeof(u32) * static_cast<size_t>(entries) * bands));
  if (!work) return VL_NO_MEMORY;
  const CensusStereo_MeanBandRecord proto{0, src, srcPitch, dst, dstPitch, rows, cols, 0, 0, radius, work};
  VlBand_RunRows(pool,
                 VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_BOX_MEAN_S16, MeanTask<MeanRows_C>, MeanTask<MeanRows_NEON>),
                 proto, rows, bands, false, [&](CensusStereo_MeanBandRecord& r, VlRowBand b, i32 i) {
                   r.iBand = i;
                   r.iRowStart = b.first;
                   r.iRowEnd = b.end;
                   // Each band keeps its own running sums, so slices must not overlap: with cols =
                   // 640 and radius 2 a slice is 745 entries and band 3 starts at entry 2235.
                   r.pWorkRow = work + static_cast<ptrdiff_t>(i) * entries;
                 });
  MMemFree(0, work);
  return VL_OK;
}
