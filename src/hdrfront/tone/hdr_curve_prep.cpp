// Local tone index preparers, highlight mask and raw gain diagnostics.
#include "hdrfront/tone/hdr_curve_prep.h"

#include <cstdio>
#include <cstring>

#include "hdr/hdr_boxblur.h"
#include "hdrfront/blend/hdr_blend.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "platform/mmem.h"

namespace {

// The index builder carves PB, PE and its smoother store from a scratch block
// of at least 4n + max(n, 2048) bytes (5n + 262144 from n = 262144 on); a
// block too small for that is not offered and the builder allocates instead.
bool ScratchFits(size_t bytes, size_t n) {
  const size_t need = n >= 262144 ? 5 * n + 262144 : 4 * n + (n > 2048 ? n : 2048);
  return bytes >= need;
}

// Runs the index builder on levels (w x h, overwritten) and installs the
// index it writes as the context's local index plane.
i32 InstallIndex(MemHandle mem, HdrFrontContext* ctx, u16* levels, i32 w, i32 h, void* scratch) {
  const size_t n = (size_t)w * (size_t)h;
  // At least one element is requested, so a null result means failure even for an empty image,
  // which installs a plane with zero dimensions.
  u16* index = (u16*)MMemAlloc(mem, (n ? n : 1) * sizeof(u16));
  if (!index) return VL_NO_MEMORY;
  if (n) {
    const i32 rc = HdrTone_BuildLocalIndex(mem, scratch, (i16*)levels, (u32)w, (u32)h, index);
    if (rc != VL_OK) {
      MMemFree(mem, index);
      return VL_NO_MEMORY;
    }
  }
  // The old plane is released only once the new index is complete, so no error path above can
  // leave the context without its previous index.
  if (ctx->stTone.pu16LocalIndex) MMemFree(mem, ctx->stTone.pu16LocalIndex);
  ctx->stTone.pu16LocalIndex = index;
  ctx->stTone.iLocalIndexW = w;
  ctx->stTone.iLocalIndexH = h;
  return VL_OK;
}

u16* AllocPlane(MemHandle mem, size_t n) { return (u16*)MMemAlloc(mem, (n ? n : 1) * sizeof(u16)); }

}  // namespace

i32 HdrCurve_FromHist16(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->pWorkYuv || !ctx->stTone.pu16Code16Lut || !ctx->pWorkYuv->pu8Plane[0] ||
      !ctx->pWorkYuv->pu8Plane[1])
    return VL_BAD_ARG;
  const ImageFrame* img = ctx->pWorkYuv;
  const i32 w = img->iWidth > 0 ? img->iWidth : 0, h = img->iHeight > 0 ? img->iHeight : 0;
  u16* lv = AllocPlane(mem, (size_t)w * h);
  if (!lv) return VL_NO_MEMORY;
  const u16* lut = ctx->stTone.pu16Code16Lut;
  for (i32 y = 0; y < h; ++y) {
    const u8* hi = img->pu8Plane[0] + (size_t)y * img->iPitch[0];
    const u8* lo = img->pu8Plane[1] + (size_t)y * img->iPitch[1];
    // Bytes 0x12 and 0x34 select entry 0x1234, so the table must cover all 65536 codes.
    for (i32 x = 0; x < w; ++x) lv[(size_t)y * w + x] = (u16)(lut[((u32)hi[x] << 8) | lo[x]] + 2);
  }
  const i32 rc = InstallIndex(mem, ctx, lv, w, h, nullptr);
  MMemFree(mem, lv);
  return rc;
}

i32 HdrCurve_FromHist8(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, const u8* plane, i32 width,
                       i32 height, u32 format) {
  (void)frames;
  (void)plane;
  (void)format;
  if (!ctx || !ctx->pWorkYuv || !ctx->pWorkYuv->pu8Plane[0] || !ctx->stTone.pu16Code8Lut) return VL_BAD_ARG;
  // Rounds down to whole 16-pixel blocks before reducing: a width of 100 becomes 96 and yields 12
  // columns.
  const i32 w8 = width > 0 ? (width / 16 * 16) / 8 : 0;
  const i32 h8 = height > 0 ? (height / 16 * 16) / 8 : 0;
  const ImageFrame* img = ctx->pWorkYuv;
  // The working image already has the reduced size; a smaller one would be
  // read past its rows.
  if (w8 > img->iWidth || h8 > img->iHeight) return VL_BAD_ARG;
  u16* lv = AllocPlane(mem, (size_t)w8 * h8);
  if (!lv) return VL_NO_MEMORY;
  const u16* lut = ctx->stTone.pu16Code8Lut;
  for (i32 y = 0; y < h8; ++y) {
    const u8* row = img->pu8Plane[0] + (size_t)y * img->iPitch[0];
    for (i32 x = 0; x < w8; ++x) lv[(size_t)y * w8 + x] = lut[row[x]];
  }
  const i32 rc = InstallIndex(mem, ctx, lv, w8, h8, nullptr);
  MMemFree(mem, lv);
  return rc;
}

i32 HdrCurve_FromRaw8(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* raw, i32 word, i32 width,
                      i32 height) {
  (void)word;
  if (!ctx || !raw || !raw->pu8Plane[0] || !ctx->stTone.pu16RawLut) return VL_BAD_ARG;
  const i32 w = width > 0 ? width / 4 : 0, h = height > 0 ? height / 4 : 0;
  const size_t n = (size_t)w * h;
  // Level plane followed by the builder's scratch (16 bytes per sample).
  const size_t scratchBytes = 16 * n;
  // One allocation holds both areas; it can be freed only after InstallIndex returns, because the
  // builder may still be using the scratch part.
  u8* block = (u8*)MMemAlloc(mem, n * sizeof(u16) + (scratchBytes ? scratchBytes : 1));
  if (!block) return VL_NO_MEMORY;
  u16* lv = (u16*)block;
  const u8* src = raw->pu8Plane[0];
  // Rows are stepped by the context's source pitch, not by the pitch stored in raw.
  const size_t pitch = (size_t)ctx->iSrcPitch;
  const u16* lut = ctx->stTone.pu16RawLut;
  for (i32 y = 0; y < h; ++y) {
    const u8* r0 = src + (size_t)(4 * y) * pitch;
    const u8* r3 = src + (size_t)(4 * y + 3) * pitch;
    for (i32 x = 0; x < w; ++x) {
      const u32 m = ((u32)r0[4 * x + 1] + r0[4 * x + 2] + r3[4 * x + 1] + r3[4 * x + 2] + 2) >> 2;
      // The mean lies in 0..255, so entries 512 to 767 are read. Bytes 10, 11, 12 and 14 give m =
      // 12 and thus entry 524.
      lv[(size_t)y * w + x] = (u16)(lut[m + 512] >> 2);
    }
  }
  // Sixteen bytes per sample suffice from n = 171 on (2736 against 2732 needed); smaller images
  // pass null and let the builder allocate.
  void* scratch = ScratchFits(scratchBytes, n) ? (void*)(block + n * sizeof(u16)) : nullptr;
  const i32 rc = InstallIndex(mem, ctx, lv, w, h, scratch);
  MMemFree(mem, block);
  return rc;
}

i32 HdrCurve_FromFormat(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frame, u16* work, i32 width,
                        i32 height, u32 format) {
  if (!ctx || !frame || !work || !ctx->stTone.apu16FrameCopy[0]) return VL_BAD_ARG;
  const i32 w = width > 0 ? width / 8 : 0, h = height > 0 ? height / 8 : 0;
  const u16* copy = ctx->stTone.apu16FrameCopy[0];
  const size_t stride = (size_t)frame->iPitch[0];
  // Only the column step depends on the format; the row stride already counts 16-bit samples.
  const i32 step = format == PIXFMT_YUYV ? 2 : 1;
  for (i32 y = 0; y < h; ++y) {
    const u16* r2 = copy + (size_t)(ctx->stTone.iCopyRowOffset + 8 * y + 2) * stride;
    const u16* r6 = r2 + 4 * stride;
    for (i32 x = 0; x < w; ++x) {
      const size_t c2 = (size_t)(8 * x + 2) * step, c6 = (size_t)(8 * x + 6) * step;
      const u32 s = (u32)r2[c2] + r2[c6] + r6[c2] + r6[c6];
      // Four samples are summed and divided by 16, which is a quarter of their mean: four times
      // 1000 gives 250.
      work[(size_t)y * w + x] = (u16)((s + 2) >> 4);
    }
  }
  // The builder overwrites its input, so the caller's work buffer no longer holds the levels
  // afterwards.
  return InstallIndex(mem, ctx, work, w, h, nullptr);
}

i32 HdrCurve_ThresholdMask(MemHandle mem, HdrFrontContext* ctx, const i16* values, const i16* grid1,
                           const i16* grid2, const i16* grid3, const i16* grid4, i32 padCols, i32 padRows, i32 width,
                           i32 height) {
  (void)grid1;
  (void)grid2;
  (void)grid3;
  (void)grid4;
  (void)padRows;
  if (!ctx || width < 0 || height < 0 || (width > 0 && height > 0 && !values)) return VL_BAD_ARG;
  const size_t n = (size_t)width * height;
  i16* m = (i16*)MMemAlloc(mem, (n ? n : 1) * sizeof(i16));
  if (!m) return VL_NO_MEMORY;
  // Applies to the values and to both guard planes alike, while the mask itself is packed at
  // width.
  const size_t stride = padCols >= width ? (size_t)padCols : (size_t)width;
  const i16* g0 = ctx->stTone.api16GuardPlane[0];
  const i16* g1 = ctx->stTone.api16GuardPlane[1];
  const i32 thr = ctx->stTone.iHighlightThresh;
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x) {
      const size_t s = (size_t)y * stride + x;
      // A nonzero plane 0 is overruled by a low plane 1: 3 with 10 passes, 3 with 16 does not.
      // Without plane 1 only plane 0 decides.
      const bool guardOk = (!g0 || g0[s] == 0) || (g1 && g1[s] < 16);
      m[(size_t)y * width + x] = (i16)(values[s] > thr && guardOk ? 255 : 0);
    }
  if (n) {
    // The blur serves to widen the mask: one marked cell spreads 255 / 9 = 28 over its 3 x 3
    // neighbourhood, and the test for values above 0 turns all of these back into 255.
    if (HdrBoxBlur_U16(mem, m, width, height, width, 1, 1) != VL_OK) {
      MMemFree(mem, m);
      return VL_NO_MEMORY;
    }
    for (size_t i = 0; i < n; ++i) m[i] = (i16)(m[i] > 0 ? 255 : 0);
  }
  // Swapped in last, after the allocation and the blur have succeeded.
  if (ctx->stTone.pi16HighlightMask) MMemFree(mem, ctx->stTone.pi16HighlightMask);
  ctx->stTone.pi16HighlightMask = m;
  ctx->stTone.iHighlightMaskW = width;
  ctx->stTone.iHighlightMaskH = height;
  return VL_OK;
}

i32 HdrCurve_RawGainDebug(MemHandle mem, ImageFrame* raw, u32 black, const HdrFrontContext* ctx) {
  if (!raw || (raw->iHeight > 0 && raw->iWidth > 0 && !raw->pu8Plane[0])) return VL_BAD_ARG;
  const i32 w = raw->iWidth > 0 ? raw->iWidth : 0, h = raw->iHeight > 0 ? raw->iHeight : 0;
  u16* rowBuf = (u16*)MMemAlloc(mem, (size_t)(w + 8) * 3 * sizeof(u16));
  if (!rowBuf) return VL_NO_MEMORY;
  const i16* grid = ctx ? ctx->gainGrid : nullptr;
  const u16* table = ctx ? ctx->stTone.pu16GainTable : nullptr;
  const i32 gridCols = (w + 7) >> 3;
  // A null ctx makes grid null, so the test stops before ctx is dereferenced. The stride must
  // cover a partly filled last cell, as gridCols is rounded up.
  const bool haveGrid = grid && table && ctx->gainGridStride >= gridCols && ctx->gainGridRows > 0;
  i32 count = 0;
  for (i32 y = 0; y < h; ++y) {
    const i16* gridRow = nullptr;
    if (haveGrid) {
      // Image rows below the grid reuse its last row.
      const i32 gy = (y >> 3) < ctx->gainGridRows ? (y >> 3) : ctx->gainGridRows - 1;
      gridRow = grid + (size_t)gy * ctx->gainGridStride;
    }
    HdrCurve_Nop(0, y, w, raw->iPitch[0], rowBuf, nullptr, gridRow, table, 0, 8);
    // The gain row: one gain-table entry per 8-column cell of the grid row.
    for (i32 x = 0; x < w; ++x) rowBuf[x] = gridRow ? table[(u16)gridRow[x >> 3]] : (u16)1024;
    u16* px = (u16*)(raw->pu8Plane[0] + (size_t)y * raw->iPitch[0]);
    for (i32 x = 0; x < w; ++x) {
      const i32 g = rowBuf[x];
      // Samples at unity gain or less are left exactly as they are, without the clamp to 1023, and
      // are not counted.
      if (g <= 1024) continue;
      // The gain acts on the distance from black: with black 64 and g = 1536, sample 164 becomes
      // 214, while 44 lies below black and moves further down to 34.
      i32 v = (((i32)px[x] - (i32)black) * g + 512) >> 10;
      v += (i32)black;
      px[x] = (u16)(v < 0 ? 0 : (v > 1023 ? 1023 : v));
      // Counts samples that went through the gain step, including those whose value came out the
      // same.
      ++count;
    }
  }
  MMemFree(mem, rowBuf);
  std::printf("TonemappingBayerResult  i=%d\n", count);
  std::fflush(stdout);
  return VL_OK;
}

void HdrTone_ReleaseFields(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx) return;
  HdrToneFields* t = &ctx->stTone;
  if (t->pu16LocalIndex) MMemFree(mem, t->pu16LocalIndex);
  if (t->pi16HighlightMask) MMemFree(mem, t->pi16HighlightMask);
  if (t->pu16GainRowA) MMemFree(mem, t->pu16GainRowA);
  if (t->pu16GainRowB) MMemFree(mem, t->pu16GainRowB);
  // Clearing the pointers makes a repeated call harmless and lets a later InstallIndex skip its
  // release of the old plane. The lookup tables are not touched here; HdrTone_DetachTables handles
  // those.
  t->pu16LocalIndex = nullptr;
  t->pi16HighlightMask = nullptr;
  t->pu16GainRowA = nullptr;
  t->pu16GainRowB = nullptr;
  t->iLocalIndexW = t->iLocalIndexH = 0;
  t->iHighlightMaskW = t->iHighlightMaskH = 0;
}
