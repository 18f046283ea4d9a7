/*
 * Resamples an 8-bit plane by turning each axis into a table of two source indices and two
 * weights, then blending rows before columns. NightImg_ResizePlane builds both tables once and
 * hands them to eight band records, so the workers share read-only data and write separate
 * destination rows. Each band reports through its own status field, which is gathered after the
 * run, and the tables have to outlive that run.
 */
#include "night/night_resize.h"

#include <cmath>

#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

void FillAxis(i32 S, i32 D, NightResizeTap* t) {
  const f32 ratio = static_cast<f32>(S) / static_cast<f32>(D);
  for (i32 i = 0; i < D; ++i) {
    const f32 p = ratio * static_cast<f32>(i);
    i32 i0 = static_cast<i32>(std::floor(p));
    if (i0 > S - 1) i0 = S - 1;
    const f32 f = p - static_cast<f32>(i0);
    // The half added before truncation rounds to the nearest of 128 steps, and w1 is the
    // remainder, so the pair sums to exactly 128. For S = 4 and D = 8, i = 3 gives p = 1.5, i0 = 1
    // and weights 64 and 64; i = 7 gives i0 = i1 = 3, which repeats the last sample.
    const i32 w0 = static_cast<i32>((1.0f - f) * 128.0f + 0.5f);
    t[i].i0 = i0;
    t[i].i1 = i0 + 1 < S ? i0 + 1 : S - 1;
    t[i].w0 = w0;
    t[i].w1 = 128 - w0;
  }
}

struct BandRec {
  const u8* src;
  i32 srcWidth;
  u8* dst;
  i32 dstWidth;
  const NightResizeTap* cols;
  const NightResizeTap* rows;
  i32 first;
  i32 end;
  i32 status;
};

void BandBody(BandRec* r) {
  r->status = NightImg_ResizePlaneBand(r->src, r->srcWidth, r->dst, r->dstWidth, r->cols, r->rows, r->first, r->end,
                                       nullptr);
}

}  // namespace

void NightImg_ResizePlaneTables(i32 srcHeight, i32 srcWidth, i32 dstHeight, i32 dstWidth, NightResizeTap* colTable,
                                NightResizeTap* rowTable) {
  if (colTable) FillAxis(srcWidth, dstWidth, colTable);
  if (rowTable) FillAxis(srcHeight, dstHeight, rowTable);
}

i32 NightImg_ResizePlaneBand(const u8* src, i32 srcWidth, u8* dst, i32 dstWidth, const NightResizeTap* colTable,
                             const NightResizeTap* rowTable, i32 first, i32 end, u32* rowBuffer) {
  // Heights below 16 leave the first seven bands empty; they return here before taking a row
  // buffer.
  if (first >= end) return VL_OK;
  u32* tmp = rowBuffer;
  if (!tmp) {
    tmp = static_cast<u32*>(MMemAlloc(0, static_cast<size_t>(srcWidth) * sizeof(u32)));
    if (!tmp) return VL_NO_MEMORY;
  }
  for (i32 y = first; y < end; ++y) {
    const NightResizeTap& ry = rowTable[y];
    const u8* a = src + static_cast<i64>(ry.i0) * srcWidth;
    const u8* b = src + static_cast<i64>(ry.i1) * srcWidth;
    const u32 wa = static_cast<u32>(ry.w0), wb = static_cast<u32>(ry.w1);
    // The blend covers the full source width because the column table indexes source columns.
    // Entries stay unshifted, up to 128 * 255 = 32640, so precision is lost only in the final
    // shift, where 128 * 128 * 255 >> 14 gives 255 again.
    for (i32 x = 0; x < srcWidth; ++x) tmp[x] = wa * a[x] + wb * b[x];
    u8* out = dst + static_cast<i64>(y) * dstWidth;
    for (i32 x = 0; x < dstWidth; ++x) {
      const NightResizeTap& cx = colTable[x];
      out[x] = static_cast<u8>((tmp[cx.i0] * static_cast<u32>(cx.w0) + tmp[cx.i1] * static_cast<u32>(cx.w1)) >> 14);
    }
  }
  if (!rowBuffer) MMemFree(0, tmp);
  return VL_OK;
}

i32 NightImg_ResizePlane(WorkerPool* pool, const u8* src, i32 srcHeight, i32 srcWidth, u8* dst, i32 dstHeight,
                         i32 dstWidth) {
  if (!src || !dst || srcHeight < 1 || srcWidth < 1 || dstHeight < 1 || dstWidth < 1) return VL_BAD_ARG;
  NightResizeTap* cols = static_cast<NightResizeTap*>(MMemAlloc(0, sizeof(NightResizeTap) * dstWidth));
  NightResizeTap* rows = static_cast<NightResizeTap*>(MMemAlloc(0, sizeof(NightResizeTap) * dstHeight));
  if (!cols || !rows) {
    MMemFree(0, cols);
    MMemFree(0, rows);
    return VL_NO_MEMORY;
  }
  NightImg_ResizePlaneTables(srcHeight, srcWidth, dstHeight, dstWidth, cols, rows);
  // 8 bands of (dstHeight / 8) rounded down to even rows, the last taking
  // the rest.
  BandRec recs[8];
  for (i32 i = 0; i < 8; ++i) {
    const VlRowBand b = VlBand_Rows(dstHeight, 8, i, true);
    recs[i] = BandRec{src, srcWidth, dst, dstWidth, cols, rows, b.first, b.end, VL_OK};
  }
  VlBand_Run(pool, VlBand_Task<BandRec, BandBody>, recs, 8);
  i32 rc = VL_OK;
  for (const BandRec& r : recs)
    if (r.status != VL_OK) rc = r.status;
  MMemFree(0, cols);
  MMemFree(0, rows);
  return rc;
}
