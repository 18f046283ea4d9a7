/*
 * Shrinks 8-bit images by 4 or by 2 with separable binomial filters. The checked entry points
 * verify the sizes and pass on to the run functions, which split the destination rows into eight
 * bands; each band's task allocates its own row buffer and calls the row function for its factor.
 * The row functions first form the vertical sums across the source width, extend them at both
 * ends, then filter and round horizontally.
 */
#include "night/registration/night_reduce.h"

#include "platform/mmem.h"

namespace {

// Reflect-101 index into 0..n-1 (repeated for short lines).
inline i32 Reflect(i32 p, i32 n) {
  // A single line needs its own case, as the loop would swing between -1 and 1 for ever. Short
  // lines may take several turns: with n = 2, index 3 goes to -1 and then to 1.
  if (n <= 1) return 0;
  while (p < 0 || p >= n) p = p < 0 ? -p : 2 * n - 2 - p;
  return p;
}

bool Empty(const DenseMat* m) {
  return !m || m->bEmpty || !DenseMat_Data(m) || DenseMat_Rows(m) < 1 || DenseMat_Cols(m) < 1;
}

struct ReduceBand {
  const DenseMat* src;
  DenseMat* dst;
  i32 first, end;
  bool quarter;
  i32 status;
};

// Bands with bounds trunc(k x rows x 0.125), one row buffer each.
i32 RunBands(WorkerPool* pool, const DenseMat* src, DenseMat* dst, bool quarter, void (*task)(void*)) {
  const i32 rows = DenseMat_Rows(dst);
  ReduceBand bands[8];
  for (i32 k = 0; k < 8; ++k) {
    bands[k].src = src;
    bands[k].dst = dst;
    // A band's end uses the same expression as the next one's start, so no row is missed or
    // written twice. Under eight rows some bands are empty: 5 rows start the bands at 0, 0, 1, 1,
    // 2, 3, 3 and 4.
    bands[k].first = static_cast<i32>(k * rows * 0.125);
    bands[k].end = k == 7 ? rows : static_cast<i32>((k + 1) * rows * 0.125);
    bands[k].quarter = quarter;
    bands[k].status = VL_OK;
  }
  WorkerPool_RunBands(pool, task, bands, sizeof(ReduceBand), 8);
  for (const ReduceBand& b : bands)
    if (b.status != VL_OK) return b.status;
  return VL_OK;
}

void BandBody(ReduceBand* b) {
  const i32 cols = DenseMat_Cols(b->src);
  // (cols + 5) rounded up to 16, plus 16 entries; 16-byte aligned by the
  // memory layer.
  const size_t n = ((static_cast<size_t>(cols) + 5 + 15) & ~static_cast<size_t>(15)) + 16;
  u16* buf = static_cast<u16*>(MMemAlloc(0, n * sizeof(u16)));
  if (!buf) {
    b->status = VL_NO_MEMORY;
    return;
  }
  if (b->quarter)
    NightImg_QuarterRows(b->src, b->dst, b->first, b->end, buf);
  else
    NightImg_PyrDownRows(b->src, b->dst, b->first, b->end, buf);
  MMemFree(0, buf);
}

}  // namespace

void NightImg_QuarterColumnSums(const u8* const r[5], u16* out, i32 cols) {
  for (i32 c = 0; c < cols; ++c)
    out[c] = static_cast<u16>(r[0][c] + 4 * r[1][c] + 6 * r[2][c] + 4 * r[3][c] + r[4][c]);
}

void NightImg_QuarterRows(const DenseMat* src, DenseMat* dst, i32 first, i32 end, u16* buf) {
  const i32 rows = DenseMat_Rows(src), cols = DenseMat_Cols(src), dcols = DenseMat_Cols(dst);
  u16* s = buf + 2;  // two entries of extension on each side
  for (i32 y = first; y < end; ++y) {
    const u8* r[5];
    for (i32 k = 0; k < 5; ++k) r[k] = DenseMat_Row(src, Reflect(4 * y - 2 + k, rows));
    NightImg_QuarterColumnSums(r, s, cols);
    // Reflected indexes lie in 0..cols-1, so these four copies never read an extension entry and
    // their order does not matter.
    s[-1] = s[Reflect(-1, cols)];
    s[-2] = s[Reflect(-2, cols)];
    s[cols] = s[Reflect(cols, cols)];
    s[cols + 1] = s[Reflect(cols + 1, cols)];
    u8* out = DenseMat_Row(dst, y);
    for (i32 x = 0; x < dcols; ++x) {
      const u16* p = s + 4 * x;
      // The weights total 16 x 16 = 256, so adding 128 rounds halves up; an all-255 area gives
      // (65280 + 128) >> 8 = 255, which still fits the byte.
      out[x] = static_cast<u8>((p[-2] + 4 * p[-1] + 6 * p[0] + 4 * p[1] + p[2] + 128) >> 8);
    }
  }
}

void NightImg_PyrDownRows(const DenseMat* src, DenseMat* dst, i32 first, i32 end, u16* buf) {
  const i32 rows = DenseMat_Rows(src), cols = DenseMat_Cols(src), dcols = DenseMat_Cols(dst);
  u16* v = buf + 1;
  for (i32 y = first; y < end; ++y) {
    const u8* a = DenseMat_Row(src, Reflect(2 * y - 1, rows));
    const u8* b = DenseMat_Row(src, Reflect(2 * y, rows));
    const u8* c = DenseMat_Row(src, Reflect(2 * y + 1, rows));
    for (i32 x = 0; x < cols; ++x) v[x] = static_cast<u16>(a[x] + 2 * b[x] + c[x]);
    v[-1] = v[Reflect(-1, cols)];
    v[cols] = v[Reflect(cols, cols)];
    u8* out = DenseMat_Row(dst, y);
    for (i32 x = 0; x < dcols; ++x) out[x] = static_cast<u8>((v[2 * x - 1] + 2 * v[2 * x] + v[2 * x + 1] + 8) >> 4);
  }
}

void NightImg_QuarterTask(void* arg) { BandBody(static_cast<ReduceBand*>(arg)); }
void NightImg_PyrDownTask(void* arg) { BandBody(static_cast<ReduceBand*>(arg)); }

i32 NightImg_QuarterRun(WorkerPool* pool, const DenseMat* src, DenseMat* dst) {
  return RunBands(pool, src, dst, true, NightImg_QuarterTask);
}

i32 NightImg_PyrDownRun(WorkerPool* pool, const DenseMat* src, DenseMat* dst) {
  return RunBands(pool, src, dst, false, NightImg_PyrDownTask);
}

i32 NightImg_Quarter(WorkerPool* pool, const DenseMat* src, DenseMat* dst) {
  if (Empty(src) || Empty(dst)) return VL_BAD_ARG;
  // The shift binds tighter than the comparison. This size keeps 4 x (dcols - 1) inside the
  // source, so the filter reaches at most the second extension entry: 1081 columns give 271, whose
  // last centre is 1080.
  if (DenseMat_Rows(dst) != (DenseMat_Rows(src) + 3) >> 2 || DenseMat_Cols(dst) != (DenseMat_Cols(src) + 3) >> 2)
    return VL_BAD_ARG;
  return NightImg_QuarterRun(pool, src, dst);
}

i32 NightImg_PyrDown(WorkerPool* pool, const DenseMat* src, DenseMat* dst, i32 dstRows, i32 dstCols, i32 borderType) {
  (void)borderType;
  if (Empty(src) || Empty(dst)) return VL_BAD_ARG;
  if (dstRows != (DenseMat_Rows(src) + 1) >> 1 || dstCols != (DenseMat_Cols(src) + 1) >> 1) return VL_BAD_ARG;
  if (DenseMat_Rows(dst) != dstRows || DenseMat_Cols(dst) != dstCols) return VL_BAD_ARG;
  return NightImg_PyrDownRun(pool, src, dst);
}
