// Integer up-scaler of the half-resolution fusion (factors 2, 3, 4): every
// source pixel lands on its place of the enlarged grid, the gaps get
// separable Catmull-Rom values, and pixels on strong, dense edges are
// recomputed by trained linear filters chosen by the census pattern of their
// neighbourhood; chroma is resized bilinearly. Each step runs 8 row bands:
// seven on threads of their own, one on the calling thread.
#ifndef VORLUNE_NIGHT_ALIGN_NIGHT_UPSCALE_H
#define VORLUNE_NIGHT_ALIGN_NIGHT_UPSCALE_H

#include "platform/vl_types.h"

struct NightUpscaler {
  MemHandle mem;
  i32 srcWidth, srcHeight;
  i32 dstWidth, dstHeight;
  u32 format;
  i32 factor;
  const i16* filters;
  i32 maskPitch;
  u8* edgeMask;  // one bit per source pixel, column x at bit (x + 6) & 7 of byte (x + 6) >> 3
  u8* flagMap;   // 1 where the Laplacian is strong
};

// Filter tables: 256 classes x 36 weights (Q14, fitted on photo pairs by
// tools/night/fit_upscale_table), 4096 x 104 and 4096 x 195 (Q13, bilinear
// weights in every class, built on first use).
extern const i16 NightUpscale_FilterTable2x[256 * 36];
const i16* NightUpscale_FilterTable3x();
const i16* NightUpscale_FilterTable4x();

// VL_BAD_ARG for a null image; otherwise create, run, destroy.
i32 NightUpscale_Process(MemHandle mem, const ImageFrame* src, ImageFrame* dst);
// VL_BAD_ARG for a null out; VL_UNSUPPORTED for a format other than 0x801,
// 0x802, 0x701, 0x601, an odd or negative source size, or (dstWidth + 8) /
// srcWidth outside 2..4; VL_NO_MEMORY.
i32 NightUpscale_Create(MemHandle mem, NightUpscaler** out, u32 format, i32 srcWidth, i32 srcHeight, i32 dstWidth,
                        i32 dstHeight);
// Writes dst inside its own size: rows and columns the enlarged source does
// not reach repeat its last row and column. VL_OK; VL_BAD_ARG;
// VL_UNSUPPORTED; VL_NO_MEMORY (chroma table).
i32 NightUpscale_Run(NightUpscaler* u, const ImageFrame* src, ImageFrame* dst);
void NightUpscale_Destroy(NightUpscaler** u);

// Bilinear chroma resize table (see the implementation for its layout).
i32 NightImg_ResizeTable(MemHandle mem, i32 srcWidth, i32 srcHeight, i32 channels, i32 dstWidth, i32 dstHeight,
                         i32 bands, i32** table);
i32 NightImg_ResizeRows(const u8* src, i32 srcWidth, i32 srcHeight, i32 srcPitch, i32 channels, u8* dst, i32 dstWidth,
                        i32 dstHeight, i32 firstRow, i32 endRow, i32 dstPitch, i32 band, i32** table);

struct NightNearestBandJob {
  const u8* src;
  u8* dst;
  i32 srcHeight, srcWidth, srcPitch;
  i32 dstWidth, dstPitch;
  f32 scale;
  i32 firstRow, endRow;
  f32 scaleY;  // 0: the same as scale
};
// Nearest-neighbour resize of rows [firstRow, endRow): dst(y, x) =
// src(min(trunc(scaleY y), h - 1), min(trunc(scale x), w - 1)).
void NightImg_NearestBand(NightNearestBandJob* job);

// Band steps (tests reach them).
struct NightUpscaleBand {
  const NightUpscaler* u;
  const u8* src;
  i32 srcPitch;
  u8* dst;
  i32 dstPitch;
  i32 first, end;
  i32 band;
  const ImageFrame* srcImg;
  ImageFrame* dstImg;
  i32* table;
  i32 channels;
};
void NightUpscale_RefinePixel2x(const NightUpscaler* u, u8* L, i32 pitch, i32 y, i32 x);
void NightUpscale_RefinePixel3x(const NightUpscaler* u, u8* L, i32 pitch, i32 y, i32 x);
void NightUpscale_RefinePixel4x(const NightUpscaler* u, u8* L, i32 pitch, i32 y, i32 x);
void* NightUpscale_ScatterBand(void* band);
void* NightUpscale_MaskBand(void* band);
void* NightUpscale_CubicBand2x(void* band);
void* NightUpscale_CubicBand3x(void* band);
void* NightUpscale_CubicBand4x(void* band);
void* NightUpscale_RefineBand2x(void* band);
void* NightUpscale_RefineBand3x(void* band);
void* NightUpscale_RefineBand4x(void* band);
void* NightUpscale_ChromaBand(void* band);

#endif
