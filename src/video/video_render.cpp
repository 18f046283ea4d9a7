// Render steps: from the front depth map to a per-pixel blur weight, the
// quarter-size blurred background and the composed output.
#include <algorithm>
#include <cmath>

#include "platform/mmem.h"
#include "video/video_refocus.h"
#include "video/vimg_blend.h"
#include "video/vimg_blur.h"
#include "video/vimg_frame.h"
#include "video/vimg_resize.h"
#include "video/vimg_sample.h"

namespace {

constexpr i32 kBands = 8;

bool HasPixels(const ImageFrame* f) { return f && f->pu8Plane[0]; }
bool SizeIs(const ImageFrame* f, i32 w, i32 h) { return f->iWidth == w && f->iHeight == h; }
bool TwoPlaneOut(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21; }

// Rounds v / s + 0.5 toward zero (the division in single precision, the
// addition in double), kept inside [-1, n] so that the conversion is defined
// and a point beyond the map lands on its edge after the clamp.
i32 MapCoord(i32 v, f32 s, i32 n) {
  const f64 p = std::trunc(static_cast<f64>(static_cast<f32>(v) / s) + 0.5);
  if (!(p >= -1.0)) return -1;
  if (p > n) return n;
  return static_cast<i32>(p);
}

// Every working image of a blurred frame, at the sizes the steps rely on.
i32 CheckRenderImages(const VideoRefocusCtx* c, const ImageFrame* out) {
  const ImageFrame* s = c->pstStored;
  const i32 w = s->iWidth, h = s->iHeight;
  const ImageFrame* d = c->pstFrontDepth;
  const ImageFrame* depthSized[] = {c->pstDefocus, c->pstSmallWeight, c->pstBlurCur, c->pstBlurPrev};
  const ImageFrame* halves[] = {c->pstHalfSharp, c->pstHalfComposed, c->pstHalfBlurred};
  const ImageFrame* quarters[] = {c->pstQuarter, c->pstQuarterBlurred};
  if (!HasPixels(d)) return VL_NO_MEMORY;
  for (const ImageFrame* f : depthSized)
    if (!HasPixels(f)) return VL_NO_MEMORY;
  for (const ImageFrame* f : halves)
    if (!HasPixels(f) || !f->pu8Plane[1]) return VL_NO_MEMORY;
  for (const ImageFrame* f : quarters)
    if (!HasPixels(f) || !f->pu8Plane[1]) return VL_NO_MEMORY;
  if (!HasPixels(c->pstHalfWeight) || !c->pu16KernelScratch || !c->pu8BlurTable || !c->pu8GammaTable)
    return VL_NO_MEMORY;
  for (const ImageFrame* f : depthSized)
    if (!SizeIs(f, d->iWidth, d->iHeight)) return VL_BAD_ARG;
  for (const ImageFrame* f : halves)
    if (!SizeIs(f, w / 2, h / 2)) return VL_BAD_ARG;
  for (const ImageFrame* f : quarters)
    if (!SizeIs(f, w / 4, h / 4)) return VL_BAD_ARG;
  if (!SizeIs(c->pstHalfWeight, w / 2, h / 2)) return VL_BAD_ARG;
  if (out->uPixFmt == PIXFMT_YV12 && (!out->pu8Plane[1] || !out->pu8Plane[2] || out->iPitch[1] != out->iPitch[2]))
    return VL_BAD_ARG;
  if (TwoPlaneOut(out->uPixFmt) && !out->pu8Plane[1]) return VL_BAD_ARG;
  const size_t scratchNeed = static_cast<size_t>(kBands) * 2 * static_cast<size_t>(w) * sizeof(u16);
  if (c->uKernelScratchBytes < scratchNeed) return VL_NO_MEMORY;
  return VL_OK;
}

// No blur this frame: the current blur map starts from zero again and the
// stored frame goes out unchanged.
void PassThrough(VideoRefocusCtx* c, ImageFrame* out) {
  if (c->iFrontValid) {
    ImageFrame* cur = c->pstBlurCur;
    if (HasPixels(cur))
      for (i32 y = 0; y < cur->iHeight; ++y)
        MMemSet(cur->pu8Plane[0] + static_cast<size_t>(cur->iPitch[0]) * y, 0, static_cast<size_t>(cur->iWidth));
    if (HasPixels(c->pstBlurCur) && HasPixels(c->pstBlurPrev)) {
      std::swap(c->pstBlurCur, c->pstBlurPrev);
      c->u64BlurHistory = 1;
    }
  }
  VideoImg_FrameCopy(out, c->pstStored);
}

// The blurred frame, steps 5 to 17 of the sequence; any failure answers at
// once (the caller then puts the stored frame out).
i32 RenderBlurred(VideoRefocusCtx* c, ImageFrame* out, i32 p, i32 cl, i32 A, i32 B, i32 M) {
  WorkerPool* pool = c->pstKernelPool;
  const ImageFrame* depth = c->pstFrontDepth;
  ImageFrame* defocus = c->pstDefocus;
  ImageFrame* small = c->pstSmallWeight;
  const i32 dw = depth->iWidth, dh = depth->iHeight;
  VideoRefocus_DefocusMap(depth, defocus, cl, A, B, c->iNearCap);
  i32 r = VideoImg_BoxMean(c, pool, defocus->pu8Plane[0], dw, dh, defocus->iPitch[0], small->pu8Plane[0],
                           small->iPitch[0], 1);
  if (r != VL_OK) return r;
  VideoRefocus_BuildBlurTable(c->pu8BlurTable, p, M, c->fRampA, c->fRampB);
  for (i32 i = 0; i < 256; ++i) c->pu8BlurTable[i] = c->pu8GammaTable[c->pu8BlurTable[i]];
  if ((r = VideoImg_ApplyLut(c, 0, small, defocus, c->pu8BlurTable)) != VL_OK) return r;
  ImageFrame* cur = c->pstBlurCur;
  r = VideoImg_BoxMean(c, pool, defocus->pu8Plane[0], dw, dh, defocus->iPitch[0], cur->pu8Plane[0], cur->iPitch[0],
                       c->iBlurLevel);
  if (r != VL_OK) return r;
  if (c->u64BlurHistory) VideoImg_TemporalBlend(c, kBands, cur, c->pstBlurPrev, c->fStrength);
  ImageFrame* hw = c->pstHalfWeight;
  if (hw->iWidth == 2 * dw && hw->iHeight == 2 * dh) {
    VideoImg_Upsample2xMid(pool, kBands, cur->pu8Plane[0], dw, dh, cur->iPitch[0], hw->pu8Plane[0], hw->iWidth,
                           hw->iHeight, hw->iPitch[0]);
  } else {
    r = VideoImg_ResizeBilinear(c, kBands, cur->pu8Plane[0], dw, dh, cur->iPitch[0], hw->pu8Plane[0], hw->iWidth,
                                hw->iHeight, hw->iPitch[0], &c->stResizeTable);
    if (r != VL_OK) return r;
  }
  std::swap(c->pstBlurCur, c->pstBlurPrev);
  c->u64BlurHistory = 1;
  if ((r = VideoRefocus_BuildPyramid(c, c->pstStored)) != VL_OK) return r;
  if ((r = VideoImg_BlurAndExpand(c)) != VL_OK) return r;
  r = VideoImg_Compose(c, kBands, c->pstHalfSharp, c->pstHalfBlurred, c->pstHalfComposed, hw);
  if (r != VL_OK) return r;
  VideoRefocus_ExpandToOutput(c, out);
  VideoImg_RestoreSharpLuma(pool, kBands, c->pstStored, hw, VideoRefocus_RestoreThreshold(M), out);
  return VL_OK;
}

}  // namespace

i32 VideoRefocus_BlurRanges(i32 c0, i32 low, i32 high, i32 spread, i32* c, i32* a, i32* b, i32* blurRange) {
  const i32 cl = std::min(std::max(c0, low), high);
  const i32 dU = high - cl, dL = cl - low, m = std::max(dU, dL);
  *c = cl;
  *a = *b = *blurRange = 0;
  if (m <= 0) return 0;
  // A spread of more levels than the range stretches the range to it.
  const i32 r = high - low;
  *blurRange = std::max(m, spread * m / r);
  *a = std::max(dU, spread * dU / r);
  *b = std::max(dL, spread * dL / r);
  return m;
}

i32 VideoRefocus_RestoreThreshold(i32 blurRange) { return std::min(blurRange / 8, 50); }

u8 VideoRefocus_FocusLevelAtPoint(const ImageFrame* depth, i32 x, i32 y, f32 scale) {
  if (!HasPixels(depth) || depth->iWidth < 1 || depth->iHeight < 1) return 0;
  const i32 w = depth->iWidth, h = depth->iHeight;
  const f32 s = scale > 0.0f ? scale : 1.0f;
  // A point off the map (only reachable with an inconsistent scale) is taken
  // at the nearest edge, so the window never comes out empty.
  const i32 px = std::min(std::max(MapCoord(x, s, w), 0), w - 1);
  const i32 py = std::min(std::max(MapCoord(y, s, h), 0), h - 1);
  u8 v[25];
  i32 n = 0;
  for (i32 r = std::max(py - 2, 0); r <= std::min(py + 2, h - 1); ++r) {
    const u8* row = depth->pu8Plane[0] + static_cast<size_t>(depth->iPitch[0]) * r;
    for (i32 c = std::max(px - 2, 0); c <= std::min(px + 2, w - 1); ++c) v[n++] = row[c];
  }
  // Selection over the first half brings the middle values into place.
  for (i32 i = 0; i <= n / 2; ++i) {
    i32 m = i;
    for (i32 j = i + 1; j < n; ++j)
      if (v[j] < v[m]) m = j;
    std::swap(v[i], v[m]);
  }
  if (n % 2) return v[n / 2];
  return static_cast<u8>((v[n / 2 - 1] + v[n / 2] + 1) >> 1);
}

u8 VideoRefocus_FocusLevelInRect(const ImageFrame* depth, i32 mainWidth, i32 mainHeight, const i32 rect[4]) {
  if (!HasPixels(depth) || !rect || depth->iWidth < 1 || depth->iHeight < 1 || mainWidth < 1 || mainHeight < 1)
    return 255;
  const i32 w = depth->iWidth, h = depth->iHeight;
  const f32 sx = static_cast<f32>(mainWidth) / static_cast<f32>(w);
  const f32 sy = static_cast<f32>(mainHeight) / static_cast<f32>(h);
  const i32 l = MapCoord(rect[0], sx, w), t = MapCoord(rect[1], sy, h);
  const i32 rr = MapCoord(rect[2], sx, w), b = MapCoord(rect[3], sy, h);
  i32 x0 = std::max(l, 0), x1 = rr < w ? rr : w - 1;
  i32 y0 = std::max(t, 0), y1 = b < h ? b : h - 1;
  if (x0 == x1) {
    if (l >= 1) {
      x0 = x0 - 1;
      x1 = l;
    } else {
      x0 = 0;
      x1 = x0 + 1;
    }
  }
  if (y0 == y1) {
    if (t >= 1) {
      y0 = y0 - 1;
      y1 = t;
    } else {
      y0 = 0;
      y1 = y0 + 1;
    }
  }
  if (y0 > y1) return 255;
  u8 m = 255;
  for (i32 y = y0; y < y1; ++y) {
    const u8* row = depth->pu8Plane[0] + static_cast<size_t>(depth->iPitch[0]) * y;
    for (i32 x = x0; x < x1; ++x) m = std::min(m, row[x]);
  }
  return m;
}

void VideoRefocus_DefocusMap(const ImageFrame* depth, ImageFrame* out, i32 c, i32 a, i32 b, i32 k) {
  if (!HasPixels(depth) || !HasPixels(out) || !SizeIs(out, depth->iWidth, depth->iHeight)) return;
  const i32 t = (std::max(a, b) * k) >> 4;
  const i32 a1 = std::max(a, 1);
  const bool stretch = a1 < b;
  const i32 s = stretch ? std::min(255, (b * 128) / a1) : 0;
  // The result depends on the depth value alone: one table of the 256 values,
  // then a lookup per pixel.
  u8 table[256];
  for (i32 v = 0; v < 256; ++v) {
    i32 r;
    if (v > c)
      r = stretch ? std::min(255, ((v - c) * s + 64) >> 7) : v - c;
    else
      r = std::min(c - v, t);
    table[v] = static_cast<u8>(std::min(std::max(r, 0), 255));
  }
  const i32 w = depth->iWidth;
  for (i32 y = 0; y < depth->iHeight; ++y) {
    const u8* d = depth->pu8Plane[0] + static_cast<size_t>(depth->iPitch[0]) * y;
    u8* o = out->pu8Plane[0] + static_cast<size_t>(out->iPitch[0]) * y;
    i32 x = 0;
    for (; x + 4 <= w; x += 4) {
      const u8 p0 = table[d[x]], p1 = table[d[x + 1]], p2 = table[d[x + 2]], p3 = table[d[x + 3]];
      o[x] = p0;
      o[x + 1] = p1;
      o[x + 2] = p2;
      o[x + 3] = p3;
    }
    for (; x < w; ++x) o[x] = table[d[x]];
  }
}

void VideoRefocus_BuildBlurTable(u8 table[256], i32 percentage, i32 m, f32 a, f32 b) {
  if (!table) return;
  if (m < 0) m = 0;
  const i32 start = static_cast<i32>(static_cast<f32>(m) * b);
  const i32 z = std::min(start, 254);
  const i32 end = std::min(m - static_cast<i32>(static_cast<f32>(m) * a), 256);
  const i32 peak = percentage * 191 / 100 + 64;
  const auto clampByte = [](i32 v) { return static_cast<u8>(std::min(std::max(v, 0), 255)); };
  i32 next = 0;
  if (start >= 1) {
    next = std::max(z, 1);
    for (i32 i = 0; i < next; ++i) table[i] = 0;
  }
  for (i32 i = next; i < end; ++i) table[i] = clampByte((i - z) * peak / (end - z));
  next = std::max(end, 0);
  for (i32 i = next; i <= 255; ++i) table[i] = clampByte(peak);
  if (z >= 0) {
    const i32 e = table[z + 1];
    for (i32 i = 0; i <= z; ++i) table[i] = clampByte(i * e / (z + 1));
  }
}

i32 VideoRefocus_BuildPyramid(VideoRefocusCtx* ctx, const ImageFrame* full) {
  if (!ctx || !HasPixels(full) || !full->pu8Plane[1]) return VL_BAD_ARG;
  ImageFrame* hs = ctx->pstHalfSharp;
  ImageFrame* q = ctx->pstQuarter;
  if (!HasPixels(hs) || !HasPixels(q) || !hs->pu8Plane[1] || !q->pu8Plane[1]) return VL_BAD_ARG;
  const u32 fmt = full->uPixFmt;
  if (!TwoPlaneOut(fmt) && !(fmt == PIXFMT_YV12 && full->pu8Plane[2])) return VL_BAD_ARG;
  if (!SizeIs(hs, full->iWidth / 2, full->iHeight / 2) || !SizeIs(q, hs->iWidth / 2, hs->iHeight / 2))
    return VL_BAD_ARG;
  if (TwoPlaneOut(fmt)) {
    // Both levels in one pass of bands: each band's half-size rows are still
    // in cache when its quarter-size rows read them.
    VideoImg_HalvePyramid(ctx->pstKernelPool, kBands, full, hs, q);
    return VL_OK;
  }
  i32 r = VideoImg_Downsample2x(ctx, kBands, full->pu8Plane[0], full->iWidth, full->iHeight, full->iPitch[0],
                                hs->pu8Plane[0], hs->iWidth, hs->iHeight, hs->iPitch[0]);
  if (r != VL_OK) return r;
  r = VideoImg_Downsample2x(ctx, kBands, hs->pu8Plane[0], hs->iWidth, hs->iHeight, hs->iPitch[0], q->pu8Plane[0],
                            q->iWidth, q->iHeight, q->iPitch[0]);
  if (r != VL_OK) return r;
  // The two planes share one pitch; plane 1 (V) comes first in each pair.
  if (full->iPitch[1] != full->iPitch[2]) return VL_BAD_ARG;
  VideoImg_Downsample2xUvMerge(full->pu8Plane[1], full->pu8Plane[2], full->iWidth / 2, full->iHeight / 2,
                               full->iPitch[1], hs->pu8Plane[1], hs->iWidth / 2, hs->iHeight / 2, hs->iPitch[1]);
  VideoImg_Downsample2xUv(ctx->pstKernelPool, kBands, hs->pu8Plane[1], hs->iWidth / 2, hs->iHeight / 2, hs->iPitch[1],
                          q->pu8Plane[1], q->iWidth / 2, q->iHeight / 2, q->iPitch[1]);
  return VL_OK;
}

void VideoRefocus_ExpandToOutput(VideoRefocusCtx* ctx, ImageFrame* output) {
  if (!ctx || !HasPixels(output) || !HasPixels(ctx->pstHalfComposed) || !ctx->pu16KernelScratch) return;
  const ImageFrame* hc = ctx->pstHalfComposed;
  const u32 fmt = output->uPixFmt;
  if (!TwoPlaneOut(fmt) && fmt != PIXFMT_YV12) return;
  if (!SizeIs(hc, output->iWidth / 2, output->iHeight / 2)) return;
  WorkerPool* pool = ctx->pstKernelPool;
  VideoImg_Upsample2xBilinear(pool, kBands, hc->pu8Plane[0], hc->iWidth, hc->iHeight, hc->iPitch[0],
                              output->pu8Plane[0], output->iWidth, output->iHeight, output->iPitch[0],
                              ctx->pu16KernelScratch);
  const i32 sw = hc->iWidth / 2, sh = hc->iHeight / 2, dw = output->iWidth / 2, dh = output->iHeight / 2;
  if (TwoPlaneOut(fmt)) {
    if (output->pu8Plane[1])
      VideoImg_Upsample2xMidUv(pool, kBands, hc->pu8Plane[1], sw, sh, hc->iPitch[1], output->pu8Plane[1], dw, dh,
                               output->iPitch[1]);
  } else if (output->pu8Plane[1] && output->pu8Plane[2] && output->iPitch[1] == output->iPitch[2]) {
    VideoImg_Upsample2xMidUvSplit(pool, kBands, hc->pu8Plane[1], sw, sh, hc->iPitch[1], output->pu8Plane[1],
                                  output->pu8Plane[2], dw, dh, output->iPitch[1]);
  }
}

i32 VideoRefocus_RenderFrame(VideoRefocusCtx* ctx, ImageFrame* output, i32 p, i32 x, i32 y) {
  if (!ctx || !output || !HasPixels(ctx->pstStored)) return VL_BAD_ARG;
  ImageFrame* stored = ctx->pstStored;
  if (!SizeIs(output, stored->iWidth, stored->iHeight) || output->uPixFmt != stored->uPixFmt || !HasPixels(output))
    return VL_BAD_ARG;
  if (p < 1 || !ctx->iFrontValid) {
    PassThrough(ctx, output);
    return VL_OK;
  }
  i32 r = CheckRenderImages(ctx, output);
  if (r != VL_OK) {
    VideoImg_FrameCopy(output, stored);
    return r;
  }
  const ImageFrame* depth = ctx->pstFrontDepth;
  i32 c0;
  if (x >= 0 && y >= 0) {
    c0 = VideoRefocus_FocusLevelAtPoint(depth, x, y, ctx->fScale);
  } else if (ctx->aiFocusRect[0] >= 0 && ctx->aiFocusRect[1] >= 0 && ctx->aiFocusRect[2] >= 0 &&
             ctx->aiFocusRect[3] >= 0) {
    c0 = VideoRefocus_FocusLevelInRect(depth, stored->iWidth, stored->iHeight, ctx->aiFocusRect);
  } else {
    PassThrough(ctx, output);
    return VL_OK;
  }
  i32 c, A, B, M;
  if (VideoRefocus_BlurRanges(c0, ctx->iFrontLow, ctx->iFrontHigh, ctx->iFrontSpread, &c, &A, &B, &M) <= 0) {
    VideoImg_FrameCopy(output, stored);
    return VL_OK;
  }
  r = RenderBlurred(ctx, output, p, c, A, B, M);
  if (r != VL_OK) VideoImg_FrameCopy(output, stored);
  return r;
}
