// Colour filter context: table expansion, mask preparation and the banded run.
#include "colorfilter/colorfilter.h"

#include <cmath>
#include <cstring>

#include "common/imgprim_boxblur.h"
#include "common/imgprim_resize.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

const char kVersionText[] = "Qentrix_Lumiverse_0.1.125235020.9228";
const char kBuildDate[] = "09/19/2018";
const char kRights[] = "Copyright (C) 2018 Qentrix. All rights reserved.";

// Styles 2 to 12 select tables 1 to 11, so style 5 reads table 4. Other values, 1 and negative
// ones included, fall back to table 0.
const u8* StyleTable(i32 style) {
  const i32 index = (style >= 2 && style <= 12) ? style - 1 : 0;
  return kColorFilterStyles[index];
}

inline f32 ClampIntensity(f32 v) {
  // The test is negated because a comparison with NaN is false. A result within 0 to 1 keeps the
  // kernels' weights, mask value times intensity, within 0 to 255.
  if (!(v > 0.0f)) return 0.0f;  // also NaN
  return v < 1.0f ? v : 1.0f;
}

// Create also calls this for a partly built context, so the pool may still be null. The mask's
// plane belongs to the caller and is not freed, and Process has already released the work mask.
// The context goes last because its fields are read until then.
void ReleaseContext(ColorFilterCtx* ctx) {
  const MemHandle mem = ctx->mem;
  MMemFree(mem, ctx->scratch);
  MMemFree(mem, ctx->expandedTable);
  if (ctx->pool) ColorFilter_PoolDestroy(ctx->pool);
  MMemFree(mem, ctx);
}

ImageFrame GreyImage(i32 w, i32 h) {
  ImageFrame f;
  // Zeroing leaves the planes null; CfImg_Alloc later works from the format and size set below.
  std::memset(&f, 0, sizeof(f));
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = w;
  f.iHeight = h;
  return f;
}

// A box blur that ran out of scratch memory is an out-of-memory failure of
// the engine; its other codes cannot arise for the planes made here.
inline i32 BlurStatus(i32 st) { return st == IMGPRIM_ERR_NOMEM ? VL_NO_MEMORY : st; }

// Video mask: fit into 240 x 240, blur with radius 8, resize to the work mask.
i32 PrepareVideoMask(ColorFilterCtx* ctx) {
  const ImageFrame& m = ctx->mask;
  ImageFrame& wm = ctx->workMask;
  i32 sw = 0, sh = 0;
  // A 1920 x 1080 mask becomes 240 x 135. Smaller masks are enlarged to the box as well, so the
  // fixed blur radius acts on a similar scale for any mask size.
  ColorFilter_FitSize(m.iWidth, m.iHeight, COLORFILTER_VIDEO_FIT, COLORFILTER_VIDEO_FIT, &sw, &sh);
  ImageFrame small = GreyImage(sw, sh);
  if (CfImg_Alloc(ctx->mem, &small) != VL_OK) return VL_NO_MEMORY;
  i32 st = ImgPrim_ResizeNearestU8(ctx->scratch, static_cast<i32>(ctx->scratchSize), m.pu8Plane[0], m.iWidth,
                                   m.iHeight, m.iPitch[0], small.pu8Plane[0], sw, sh, small.iPitch[0]);
  if (st == IMGPRIM_OK) {
    // The blur reads from one image and writes to another, so the reduced mask is duplicated and
    // the blurred result lands back in small.
    ImageFrame copy = GreyImage(sw, sh);
    if (CfImg_Alloc(ctx->mem, &copy) != VL_OK) {
      st = VL_NO_MEMORY;
    } else {
      CfImg_Copy(&small, &copy);
      st = BlurStatus(ColorFilter_BoxBlur(ctx->pool, &copy, &small, COLORFILTER_VIDEO_BLUR_RADIUS));
      CfImg_Free(ctx->mem, &copy);
    }
  }
  if (st == IMGPRIM_OK)
    st = ImgPrim_ResizeNearestU8(ctx->scratch, static_cast<i32>(ctx->scratchSize), small.pu8Plane[0], sw, sh,
                                 small.iPitch[0], wm.pu8Plane[0], wm.iWidth, wm.iHeight, wm.iPitch[0]);
  // Reached on failure too, so small is released whichever step set st.
  CfImg_Free(ctx->mem, &small);
  return st;
}

// Still mask: smooth the caller's plane in place, resize to the work mask.
i32 PrepareStillMask(ColorFilterCtx* ctx) {
  const ImageFrame& m = ctx->mask;
  ImageFrame& wm = ctx->workMask;
  // Source and destination are the same plane. ColorFilter_BlurMask allows this because it works
  // on a padded copy and writes back at the end; by then the scratch buffer is free again for the
  // resize below.
  const i32 st = ColorFilter_BlurMask(ctx->mem, ctx->pool, m.pu8Plane[0], m.iWidth, m.iHeight, m.iPitch[0],
                                      m.pu8Plane[0], m.iPitch[0], COLORFILTER_STILL_BLUR_SIZE, ctx->scratch,
                                      ctx->scratchSize);
  // A mask without a plane or without pixels is left to the resizer, which
  // names it (-1 or -2); running out of memory ends the call here.
  if (st == VL_NO_MEMORY) return st;
  return ImgPrim_ResizeBilinearU8(ctx->scratch, static_cast<i32>(ctx->scratchSize), m.pu8Plane[0], m.iWidth,
                                  m.iHeight, m.iPitch[0], wm.pu8Plane[0], wm.iWidth, wm.iHeight, wm.iPitch[0]);
}

i32 PrepareMask(ColorFilterCtx* ctx) {
  if (!ctx->maskSwitch) {
    // With the switch off the mask image is not consulted: weight 255 everywhere leaves the
    // intensity alone to set the strength.
    CfImg_Fill(&ctx->workMask, 255);
    return VL_OK;
  }
  if (ctx->videoFlag) {
    // An unset mask (no pixels) weighs every block alike.
    if (ctx->mask.iWidth < 1 || ctx->mask.iHeight < 1) {
      CfImg_Fill(&ctx->workMask, 255);
      return VL_OK;
    }
    return PrepareVideoMask(ctx);
  }
  return PrepareStillMask(ctx);
}

// Rows per band: ((H + n - 1) / n + 2) rounded down to even, at least 8.
i32 BandRows(i32 height) {
  // Rounding down to even takes at most 1 from the added 2, so the bands together still cover the
  // height. Even limits keep a band edge from splitting a two-row block. With four bands, height
  // 1080 would give 270 + 2 = 272 rows, and the last band would run from 816 to 1080.
  i32 rows = ((height + COLORFILTER_BANDS - 1) / COLORFILTER_BANDS + 2) & ~1;
  return rows < 8 ? 8 : rows;
}

inline i32 MinI(i32 a, i32 b) { return a < b ? a : b; }

i32 RunBands(ColorFilterCtx* ctx, ImageFrame* frame) {
  ColorFilterTask* recs =
      static_cast<ColorFilterTask*>(MMemAlloc(ctx->mem, sizeof(ColorFilterTask) * COLORFILTER_BANDS));
  if (!recs) return VL_NO_MEMORY;
  const i32 rows = BandRows(frame->iHeight);
  // The context keeps the intensity as the caller set it; the clamp happens here, once for the
  // whole run, so the bands share one value.
  const f32 intensity = ClampIntensity(ctx->intensity);
  for (i32 i = 0; i < COLORFILTER_BANDS; ++i) {
    ColorFilterTask& t = recs[i];
    t.taskCount = COLORFILTER_BANDS;
    t.taskIndex = i;
    t.frame = frame;
    t.workMask = &ctx->workMask;
    // Both ends are clipped to the height, so late bands of a short frame are empty. With 8 rows
    // per band and height 20 the ranges are 0-8, 8-16, 16-20, then 20-20.
    t.firstRow = MinI(i * rows, frame->iHeight);
    t.endRow = MinI((i + 1) * rows, frame->iHeight);
    t.videoFlag = ctx->videoFlag;
    t.table = ctx->expandedTable;
    t.intensity = intensity;
    t.status = -1;
  }
  // The records are freed right after this call, so the bands must have finished with them when it
  // returns.
  VlBand_Run(ctx->pool, ColorFilter_BandTask, recs, COLORFILTER_BANDS);
  MMemFree(ctx->mem, recs);
  return VL_OK;
}

}  // namespace

extern "C" {

WorkerPool* ColorFilter_PoolCreate(MemHandle mem) { return WorkerPool_Create(mem, COLORFILTER_POOL_THREADS); }

void ColorFilter_PoolDestroy(WorkerPool* pool) { WorkerPool_Destroy(pool); }

// Interpolates the coarse table in red and green ahead of time, leaving the blue interpolation
// between two neighbouring planes to the per-pixel lookup. Entries are ordered blue, green, red,
// then three target bytes.
void ColorFilter_ExpandTable(const u8* style, u8* expanded) {
  for (i32 b = 0; b < COLORFILTER_LEVELS; ++b) {
    const u8* plane = style + static_cast<size_t>(b) * COLORFILTER_LEVELS * COLORFILTER_LEVELS * 3;
    u8* out = expanded + static_cast<size_t>(b) * COLORFILTER_PLANE_BYTES;
    for (i32 g = 0; g < 256; ++g) {
      // The high four bits pick the grid level and the low four the position towards the next: 200
      // gives level 12 and fraction 8, halfway to 13. Value 255 gives level 15 and so also reads
      // level 16.
      const i32 g0 = g >> 4, fg = g & 15;
      const u8* row0 = plane + g0 * COLORFILTER_LEVELS * 3;
      const u8* row1 = row0 + COLORFILTER_LEVELS * 3;
      for (i32 r = 0; r < 256; ++r) {
        const i32 r0 = r >> 4, fr = r & 15;
        for (i32 c = 0; c < 3; ++c) {
          // The weights add up to 16, so the shift by 4 restores the scale and the result stays
          // between the two entries. For r = 37 the fraction is 5: entries 100 and 132 give (11 *
          // 100 + 5 * 132) >> 4 = 110.
          const i32 top = ((16 - fr) * row0[3 * r0 + c] + fr * row0[3 * (r0 + 1) + c]) >> 4;
          const i32 bottom = ((16 - fr) * row1[3 * r0 + c] + fr * row1[3 * (r0 + 1) + c]) >> 4;
          out[g * 768 + 3 * r + c] = static_cast<u8>(((16 - fg) * top + fg * bottom) >> 4);
        }
      }
    }
  }
}

// The four size arguments have no effect, because Process sizes the work mask from each frame. On
// failure *out is left as it was.
i32 ColorFilter_Create(MemHandle mem, i32 style, i32 videoFlag, i32 maskWidth, i32 maskHeight, i32 frameWidth,
                       i32 frameHeight, ColorFilterCtx** out) {
  (void)maskWidth;
  (void)maskHeight;
  (void)frameWidth;
  (void)frameHeight;
  if (!out) return VL_BAD_ARG;
  ColorFilterCtx* ctx = static_cast<ColorFilterCtx*>(MMemAlloc(mem, sizeof(ColorFilterCtx)));
  if (!ctx) return VL_NO_MEMORY;
  // ReleaseContext depends on this when a later allocation fails. It also sets the defaults:
  // intensity 0, mask switch off and a mask without pixels.
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->mem = mem;
  ctx->style = style;
  ctx->videoFlag = videoFlag;
  ctx->pool = ColorFilter_PoolCreate(mem);
  // Each step is tried only if the one before it succeeded, so the single test of scratch below
  // covers the pool and the table too.
  ctx->expandedTable = ctx->pool ? static_cast<u8*>(MMemAlloc(mem, COLORFILTER_EXPANDED_BYTES)) : nullptr;
  ctx->scratchSize = videoFlag ? COLORFILTER_SCRATCH_VIDEO : COLORFILTER_SCRATCH_STILL;
  ctx->scratch = ctx->expandedTable ? static_cast<u8*>(MMemAlloc(mem, ctx->scratchSize)) : nullptr;
  if (!ctx->scratch) {
    ReleaseContext(ctx);
    return VL_NO_MEMORY;
  }
  ColorFilter_ExpandTable(StyleTable(style), ctx->expandedTable);
  *out = ctx;
  return VL_OK;
}

void ColorFilter_Destroy(ColorFilterCtx* ctx) {
  if (ctx) ReleaseContext(ctx);
}

void ColorFilter_SetIntensity(ColorFilterCtx* ctx, f32 intensity) {
  if (ctx) ctx->intensity = intensity;
}

void ColorFilter_SetMaskImage(ColorFilterCtx* ctx, const ImageFrame* mask) {
  // Copies the descriptor, not the pixels: the caller's plane must stay valid while Process uses
  // it, and in still mode the blur writes into it. A null mask keeps the previous one.
  if (ctx && mask) ctx->mask = *mask;
}

void ColorFilter_SetFocusPoint(ColorFilterCtx* ctx, u32 useMask, i32 x, i32 y) {
  if (!ctx) return;
  // Non-zero makes Process weigh blocks by the mask image; zero gives the whole frame an even
  // weight.
  ctx->maskSwitch = useMask;
  ctx->focusX = x;
  ctx->focusY = y;
}

// The work mask and the scratch buffer live in the context, so calls on the same context must not
// overlap in time. The frame is changed in place.
i32 ColorFilter_Process(ColorFilterCtx* ctx, ImageFrame* frame) {
  if (!ctx || !frame || !frame->pu8Plane[0] || !frame->pu8Plane[1]) return VL_BAD_ARG;
  ImageFrame& wm = ctx->workMask;
  // One mask byte stands for a 2 x 2 block. The halves round down, so an odd last column or row
  // lies outside the blocks and is not filtered: width 1921 gives 960 blocks.
  wm = GreyImage(frame->iWidth >> 1, frame->iHeight >> 1);
  const i32 alloc = CfImg_Alloc(ctx->mem, &wm);
  if (alloc != VL_OK) {
    std::memset(&wm, 0, sizeof(wm));
    return alloc;
  }
  i32 st = PrepareMask(ctx);
  // The bands read the work mask, so it must be complete before they start; if preparing it fails,
  // the frame is left unchanged.
  if (st == VL_OK) st = RunBands(ctx, frame);
  CfImg_Free(ctx->mem, &wm);
  std::memset(&wm, 0, sizeof(wm));
  return st;
}

void ColorFilter_GetVersion(VersionInfo32* out) {
  if (!out) return;
  // These four numbers also appear in kVersionText and have to be changed together with it.
  out->iMajor = 0;
  out->iMinor = 1;
  out->iBuild = 125235020;
  out->iRevision = 9228;
  out->pszVersion = kVersionText;
  out->pszBuildDate = kBuildDate;
  out->pszCopyright = kRights;
}

i32 ColorFilter_BoxBlur(WorkerPool* pool, const ImageFrame* src, ImageFrame* dst, i32 radius) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  // The size comes from src alone, so dst must have at least as many rows and columns.
  return ImgPrim_BoxBlurU8(pool, src->pu8Plane[0], dst->pu8Plane[0], src->iWidth, src->iHeight, src->iPitch[0],
                           dst->iPitch[0], radius);
}

void ColorFilter_FitSize(i32 w, i32 h, i32 boxW, i32 boxH, i32* outW, i32* outH) {
  i32 ow = 0, oh = 0;
  if (w >= 1 && h >= 1) {
    // Compares the aspect ratios by cross-multiplying in 64 bits, which avoids overflow and
    // rounding. The side that meets the box first gets its full length: 1080 x 1920 in a 240 box
    // gives 135 x 240. An empty input skips this and reports 0 x 0.
    if (static_cast<i64>(boxH) * w <= static_cast<i64>(boxW) * h) {
      oh = boxH;
      ow = static_cast<i32>(static_cast<f32>(boxH) / static_cast<f32>(h) * static_cast<f32>(w));
    } else {
      ow = boxW;
      oh = static_cast<i32>(static_cast<f32>(boxW) / static_cast<f32>(w) * static_cast<f32>(h));
    }
    // A very narrow mask still keeps one column (or row).
    if (ow < 1) ow = 1;
    if (oh < 1) oh = 1;
  }
  if (outW) *outW = ow;
  if (outH) *outH = oh;
}

// Pads the plane by the blur radius, runs three box blurs over it, which together come close to a
// Gaussian, and copies the middle back. dst is written only after success, so a failed in-place
// call keeps its pixels.
i32 ColorFilter_BlurMask(MemHandle mem, WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch,
                         u8* dst, i32 dstPitch, i32 size, u8* work, u32 workSize) {
  if (!src || !dst || width < 1 || height < 1) return VL_BAD_ARG;
  if (size <= 1) {
    if (src == dst && srcPitch == dstPitch) return VL_OK;
    if (srcPitch == dstPitch && srcPitch == width) {
      std::memmove(dst, src, static_cast<size_t>(width) * height);
    } else {
      for (i32 y = 0; y < height; ++y)
        std::memmove(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch, width);
    }
    return VL_OK;
  }
  // An even size moves up to the next odd one so the window has a centre: 8 becomes 9, with radius
  // 4.
  size |= 1;
  const i32 r = size / 2;
  const i32 alignedW = (width + 3) & ~3;
  // For width 10 and radius 4 the aligned width is 12, so the pitch is 20 while the blurs cover 18
  // columns.
  const i32 pitch = alignedW + 2 * r, pw = width + 2 * r, ph = height + 2 * r;
  const size_t bytes = static_cast<size_t>(pitch) * ph;
  u8* first = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!first) return VL_NO_MEMORY;
  // The caller's buffer saves an allocation when it is large enough. The comparison with work at
  // the end tells whether second has to be freed.
  u8* second = (work && workSize >= bytes) ? work : static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!second) {
    MMemFree(mem, first);
    return VL_NO_MEMORY;
  }
  // The plane at (r, r) with its edge pixels repeated outwards. The blurs
  // read and write only the (width + 2r) x (height + 2r) area.
  for (i32 y = 0; y < ph; ++y) {
    // Clamps to the nearest real row. With height 5 and radius 4, rows 0-3 repeat row 0, rows 4-8
    // map to 0-4, and rows 9-12 repeat row 4.
    const i32 sy = y < r ? 0 : (y - r >= height ? height - 1 : y - r);
    const u8* s = src + static_cast<ptrdiff_t>(sy) * srcPitch;
    u8* d = first + static_cast<ptrdiff_t>(y) * pitch;
    std::memset(d, s[0], r);
    std::memcpy(d + r, s, width);
    // Fills the right border and the alignment bytes together: for width 10, radius 4 and pitch 20
    // that is 6 bytes.
    std::memset(d + r + width, s[width - 1], pitch - r - width);
  }
  // The passes swap the two buffers, and an odd number of them leaves the result in second, where
  // the copy below reads it. Changing the number of passes means checking that buffer again.
  i32 st = ImgPrim_BoxBlurU8(pool, first, second, pw, ph, pitch, pitch, r);
  if (st == IMGPRIM_OK) st = ImgPrim_BoxBlurU8(pool, second, first, pw, ph, pitch, pitch, r);
  if (st == IMGPRIM_OK) st = ImgPrim_BoxBlurU8(pool, first, second, pw, ph, pitch, pitch, r);
  if (st == IMGPRIM_OK) {
    for (i32 y = 0; y < height; ++y)
      std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, second + static_cast<ptrdiff_t>(y + r) * pitch + r,
                  width);
  }
  if (second != work) MMemFree(mem, second);
  MMemFree(mem, first);
  // An out-of-memory code from the blur is translated here, which PrepareStillMask relies on when
  // it tests for VL_NO_MEMORY.
  return st == IMGPRIM_OK ? VL_OK : BlurStatus(st);
}

}  // extern "C"

// The looks' tables (tools/colorfilter_tablegen.cpp writes the file).
#include "colorfilter/tables/colorfilter_styles.inc"
