/*
 * Builds, configures and tears down the video refocus context, and allocates the images its
 * rendering and depth steps work on. Init creates the fixed parts (image records, tables, thread
 * pools, face arrays) and sets defaults, which the setters later replace after checking their
 * ranges. Pixel memory comes later: the frame images need the main and auxiliary sizes, the depth
 * images the depth map's size. A record whose plane 0 is null has no pixels yet, and the
 * allocation functions rely on that to decide what is still to be made. Uninit waits for a pending
 * depth job before it releases anything.
 */
#include "video/video_refocus.h"

#include <cmath>
#include <new>

#include "platform/mmem.h"
#include "video/vimg_frame.h"
#include "video/vimg_resize.h"

namespace {

constexpr i32 kJobBufferBytes = 32768;
constexpr u32 kDepthPoolThreads = 1;
constexpr u32 kKernelPoolThreads = 3;

const VersionInfo kVersion = {1,
                              3,
                              125235020,
                              182,
                              "Qentrix_Video_Vorlune_1.3.125235020.182",
                              "06/17/2019",
                              "Copyright (C) 2019 Qentrix. All rights reserved."};


// Entry i = trunc((i / 256)^g * 256 + 0.5), at most 255.
void FillGamma(u8* table, f64 g) {
  // With g = 1.5, entry 64 is 0.25^1.5 * 256 = 32. The cap matters for small exponents: with g =
  // 0.1, entry 255 comes to 256, which would wrap to 0 in a u8.
  for (i32 i = 0; i < 256; ++i) {
    const f64 v = std::trunc(std::pow(i / 256.0, g) * 256.0 + 0.5);
    table[i] = static_cast<u8>(v > 255.0 ? 255.0 : v);
  }
}

// The image records in their one block, in the order of the context's fields.
ImageFrame** RecordSlot(VideoRefocusCtx* c, i32 i) {
  // Init uses this list to hand out the records and Teardown to free their pixels, so a record
  // field left out of it would be neither set up nor released. Its length must stay
  // VIDEO_IMAGE_RECORDS.
  ImageFrame** slots[VIDEO_IMAGE_RECORDS] = {
      &c->pstFrontDepth,   &c->pstBackDepth,   &c->pstSmallWeight,    &c->pstHalfWeight,
      &c->pstJobMain,      &c->pstJobAux,      &c->pstDefocus,        &c->pstHalfSharp,
      &c->pstHalfComposed, &c->pstQuarter,     &c->pstQuarterBlurred, &c->pstStored,
      &c->pstInPlace,      &c->pstHalfBlurred, &c->pstBlurCur,        &c->pstBlurPrev};
  return slots[i];
}

// Releases whatever exists; the depth job must have finished.
void Teardown(VideoRefocusCtx* c) {
  // Also called by Init on a half-built context, where the fields not reached yet are still null.
  if (c->pstDepthEngine && c->pfnDepthEngineDestroy) c->pfnDepthEngineDestroy(c->pstDepthEngine);
  c->pstDepthEngine = nullptr;
  VideoRefocus_ReleaseBufferSet(&c->pstBufferSet);
  for (i32 i = 0; i < VIDEO_IMAGE_RECORDS; ++i) {
    ImageFrame** slot = RecordSlot(c, i);
    // Only the pixels are freed per slot. The records share one block, which is freed through
    // pstRecordBlock because exchanged pointers mean no slot is sure to hold its start.
    if (*slot) VideoImg_FrameFree(c->hMem, *slot);
    *slot = nullptr;
  }
  MMemFree(c->hMem, c->pstRecordBlock);
  MMemFree(c->hMem, c->pu16KernelScratch);
  MMemFree(c->hMem, c->pu32JobBuffer);
  VideoImg_ResizeTableFree(c->hMem, &c->stResizeTable);
  if (c->pstKernelPool) WorkerPool_Destroy(c->pstKernelPool);
  if (c->pstDepthPool) WorkerPool_Destroy(c->pstDepthPool);
  MMemFree(c->hMem, c->pstCalib);
  MMemFree(c->hMem, c->pstCameraInfo);
  MMemFree(c->hMem, c->pu8GammaTable);
  MMemFree(c->hMem, c->pu8BlurTable);
  MMemFree(c->hMem, c->stFaces.pRects);
  MMemFree(c->hMem, c->stFaces.pValues);
  // The handle is copied out first, since the context may not be read once its destructor has run.
  const MemHandle mem = c->hMem;
  c->~VideoRefocusCtx();
  MMemFree(mem, c);
}

}  // namespace

i32 VideoRefocus_Init(MemHandle mem, VideoRefocusCtx** out) {
  if (!out) return VL_BAD_ARG;
  void* block = MMemAlloc(mem, sizeof(VideoRefocusCtx));
  if (!block) return VL_NO_MEMORY;
  MMemSet(block, 0, sizeof(VideoRefocusCtx));
  // Placement new starts the lifetime of the atomic members in the raw block; Teardown calls the
  // matching destructor by hand.
  VideoRefocusCtx* c = new (block) VideoRefocusCtx();
  c->hMem = mem;
  // Task ids from 0 up count as pending, so the zero fill alone would look like a posted job.
  c->iJobId = -1;
  // Relaxed order is enough here: no other thread knows the context yet.
  c->iJobIdle.store(1, std::memory_order_relaxed);
  c->iFrontValid = 0;
  c->iNewResult.store(0, std::memory_order_relaxed);
  c->iBlurLevel = 3;
  c->iOrientation = 3;
  c->iBgKernelSet = 0;
  c->fRampA = 1.0f / 6.0f;
  c->fRampB = 0.125f;
  c->iFrontRating = -1;
  c->iBackRating = -1;
  c->fStrength = 0.3f;
  c->iNearCap = 12;
  for (i32& v : c->aiFocusRect) v = -1;
  c->pfnDepthEngineDestroy = VideoRefocus_DefaultDepthOps()->destroy;
  c->pstDepthOps = VideoRefocus_DefaultDepthOps();

  // The first failure turns ok false and skips every later allocation, leaving those pointers null
  // for Teardown.
  bool ok = true;
  c->pstRecordBlock = static_cast<ImageFrame*>(MMemAlloc(mem, sizeof(ImageFrame) * VIDEO_IMAGE_RECORDS));
  if (c->pstRecordBlock) {
    MMemSet(c->pstRecordBlock, 0, sizeof(ImageFrame) * VIDEO_IMAGE_RECORDS);
    for (i32 i = 0; i < VIDEO_IMAGE_RECORDS; ++i) *RecordSlot(c, i) = c->pstRecordBlock + i;
  } else {
    ok = false;
  }
  if (ok) ok = (c->pu8BlurTable = static_cast<u8*>(MMemAlloc(mem, 256))) != nullptr;
  if (ok) ok = (c->pstDepthPool = WorkerPool_Create(0, kDepthPoolThreads)) != nullptr;
  if (ok) ok = (c->pstKernelPool = WorkerPool_Create(0, kKernelPoolThreads)) != nullptr;
  if (ok) ok = (c->pu32JobBuffer = static_cast<u32*>(MMemAlloc(mem, kJobBufferBytes))) != nullptr;
  if (ok) c->iJobBufferSize = kJobBufferBytes;
  if (ok) ok = (c->pu8GammaTable = static_cast<u8*>(MMemAlloc(mem, 256))) != nullptr;
  if (ok) FillGamma(c->pu8GammaTable, 1.5);
  if (ok)
    ok = (c->stFaces.pRects = static_cast<IntRect*>(MMemAlloc(mem, sizeof(IntRect) * VIDEO_MAX_FACES))) != nullptr;
  if (ok) ok = (c->stFaces.pValues = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * VIDEO_MAX_FACES))) != nullptr;
  if (!ok) {
    Teardown(c);
    return VL_NO_MEMORY;
  }
  // The arrays are cleared only here, where all of them are known to exist.
  MMemSet(c->pu8BlurTable, 0, 256);
  MMemSet(c->stFaces.pRects, 0, sizeof(IntRect) * VIDEO_MAX_FACES);
  MMemSet(c->stFaces.pValues, 0, sizeof(u32) * VIDEO_MAX_FACES);
  *out = c;
  return VL_OK;
}

i32 VideoRefocus_Uninit(VideoRefocusCtx** ctx) {
  if (!ctx || !*ctx) return VL_OK;
  VideoRefocusCtx* c = *ctx;
  // The job sets its idle flag as its last action and then returns, so the
  // wait for its id is the wait for its end: no polling.
  if (c->iJobId >= 0) {
    // The job works on the context's images and engine, so freeing them before it ends would pull
    // memory from under a running thread.
    WorkerPool_Wait(c->pstDepthPool, c->iJobId);
    c->iJobId = -1;
  }
  Teardown(c);
  *ctx = nullptr;
  return VL_OK;
}

i32 VideoRefocus_GetDefaultParam(VideoFrameParams* out) {
  if (!out) return VL_BAD_ARG;
  out->iFocusX = -1;
  out->iFocusY = -1;
  out->iBlurPercent = 100;
  out->iDepthUpdate = 1;
  return VL_OK;
}

i32 VideoRefocus_SetCaliData(VideoRefocusCtx* ctx, const CalibRecord30* calib, i32 length) {
  if (!ctx || !calib || length != static_cast<i32>(sizeof(CalibRecord30))) return VL_BAD_ARG;
  // The first call allocates the copy and later calls overwrite the same block, so the pointer
  // stays valid until Uninit.
  if (!ctx->pstCalib) {
    ctx->pstCalib = static_cast<CalibRecord30*>(MMemAlloc(ctx->hMem, sizeof(CalibRecord30)));
    if (!ctx->pstCalib) return VL_NO_MEMORY;
  }
  MMemCpy(ctx->pstCalib, calib, sizeof(CalibRecord30));
  return VL_OK;
}

i32 VideoRefocus_SetCameraInfo(VideoRefocusCtx* ctx, i32 wordCount, i32 mainWidth, i32 mainHeight, i32 auxWidth,
                               i32 auxHeight, const f64 extra[3], f32 mainScale, f32 auxScale) {
  if (!ctx) return VL_BAD_ARG;
  if (!ctx->pstCameraInfo) {
    ctx->pstCameraInfo = static_cast<VideoCameraInfo*>(MMemAlloc(ctx->hMem, sizeof(VideoCameraInfo)));
    if (!ctx->pstCameraInfo) return VL_NO_MEMORY;
  }
  VideoCameraInfo* ci = ctx->pstCameraInfo;
  ci->iWordCount = wordCount;
  ci->iMainWidth = mainWidth;
  ci->iMainHeight = mainHeight;
  ci->fMainScale = mainScale;
  ci->iAuxWidth = auxWidth;
  ci->iAuxHeight = auxHeight;
  ci->fAuxScale = auxScale;
  // The three doubles are narrowed to float; a null extra stores zeros.
  for (i32 i = 0; i < 3; ++i) ci->afExtra[i] = extra ? static_cast<f32>(extra[i]) : 0.0f;
  return VL_OK;
}

i32 VideoRefocus_SetOrientation(VideoRefocusCtx* ctx, i32 code) {
  if (!ctx) return VL_BAD_ARG;
  ctx->iOrientation = code;
  return VL_OK;
}

i32 VideoRefocus_SetBlurLevel(VideoRefocusCtx* ctx, i32 level) {
  if (!ctx || level < 1 || level > 5) return VL_BAD_ARG;
  ctx->iBlurLevel = level;
  return VL_OK;
}

i32 VideoRefocus_SetGamma(VideoRefocusCtx* ctx, f32 g) {
  if (!ctx || !ctx->pu8GammaTable) return VL_BAD_ARG;
  const f64 gd = g;
  // The lower bound is compared as f64: 0.1f widens to slightly more than 0.1 and so passes. The
  // negated form also rejects NaN, which fails every comparison.
  if (!(gd >= 0.1 && g <= 2.5f)) return VL_BAD_ARG;
  FillGamma(ctx->pu8GammaTable, gd);
  return VL_OK;
}

i32 VideoRefocus_SetRampFractions(VideoRefocusCtx* ctx, f32 a, f32 b) {
  if (!ctx) return VL_BAD_ARG;
  // Both fractions are checked before either is stored, so a refused call leaves the old pair
  // intact. NaN is refused too.
  if (!(a >= 0.0f && a <= 0.5f) || !(b >= 0.0f && b <= 0.5f)) return VL_BAD_ARG;
  ctx->fRampA = a;
  ctx->fRampB = b;
  return VL_OK;
}

i32 VideoRefocus_SetStrength(VideoRefocusCtx* ctx, f32 s) {
  if (!ctx || !(s > 0.0f && s <= 1.0f)) return VL_BAD_ARG;
  ctx->fStrength = s;
  return VL_OK;
}

i32 VideoRefocus_SetFaces(VideoRefocusCtx* ctx, const VideoFaceList* faces) {
  if (!ctx || !faces || !ctx->stFaces.pRects || !ctx->stFaces.pValues) return VL_BAD_ARG;
  // The count is clamped to the arrays' capacity: -3 becomes 0, and 20 becomes 16 with the last
  // four faces dropped.
  i32 n = faces->iCount < 0 ? 0 : faces->iCount;
  if (n > VIDEO_MAX_FACES) n = VIDEO_MAX_FACES;
  if (n > 0 && !faces->pRects) return VL_BAD_ARG;
  for (i32 i = 0; i < n; ++i) {
    ctx->stFaces.pRects[i] = faces->pRects[i];
    // Values are optional: without them each face gets 0.
    ctx->stFaces.pValues[i] = faces->pValues ? faces->pValues[i] : 0;
  }
  ctx->stFaces.iCount = n;
  return VL_OK;
}

i32 VideoRefocus_RequestRefresh(VideoRefocusCtx* ctx) {
  if (!ctx) return VL_BAD_ARG;
  ctx->u64Refresh = 1;
  return VL_OK;
}

// The record exists from Init on, but its plane 0 stays null until AllocFrameImages has run.
ImageFrame* VideoRefocus_GetOutput(VideoRefocusCtx* ctx) { return ctx ? ctx->pstHalfWeight : nullptr; }

void VideoRefocus_GetVersion(VersionInfo* out) {
  if (out) *out = kVersion;
}

void VideoRefocus_ReleaseBufferSet(VideoBufferSet** set) {
  if (!set || !*set) return;
  VideoBufferSet* s = *set;
  // The handle is read before the set that holds it is freed.
  const MemHandle mem = s->hMem;
  for (void* b : s->apBuffers) MMemFree(mem, b);
  MMemFree(mem, s);
  *set = nullptr;
}

i32 VideoRefocus_EnsureKernelScratch(VideoRefocusCtx* ctx, i32 mainWidth) {
  if (!ctx || mainWidth < 0) return VL_BAD_ARG;
  // Existing scratch is kept whatever the width, so the first successful call fixes its size.
  if (ctx->pu16KernelScratch) return VL_OK;
  const size_t w = static_cast<size_t>(mainWidth);
  // The larger need wins: width 1920 gives 480 * 144 = 69120 against 61440, so 69120 bytes. At
  // width 7 the truncated quarter makes it 144 against 224, and the enlargement decides.
  const size_t blur = (w / 4) * 144, up = 32 * w;
  const size_t bytes = blur > up ? blur : up;
  ctx->pu16KernelScratch = static_cast<u16*>(MMemAlloc(ctx->hMem, bytes));
  if (!ctx->pu16KernelScratch) return VL_NO_MEMORY;
  ctx->uKernelScratchBytes = bytes;
  return VL_OK;
}

namespace {

// Allocates a record's pixels unless it has them; zero-fills when asked.
i32 EnsureFrame(VideoRefocusCtx* c, ImageFrame* f, i32 w, i32 h, u32 fmt, bool zero) {
  if (!f) return VL_NO_MEMORY;
  // Size and format are not compared: a record that has pixels keeps them as they are.
  if (f->pu8Plane[0]) return VL_OK;
  const i32 r = VideoImg_FrameAlloc(c->hMem, w, h, fmt, f);
  if (r != VL_OK) return r;
  // Clears w * h bytes, one per pixel, which fits the PIXFMT_GRAY8 images that are the ones asking
  // for zeros. The cast makes the product a size_t, so it cannot overflow i32.
  if (zero && f->pu8Plane[0]) MMemSet(f->pu8Plane[0], 0, static_cast<size_t>(w) * h);
  return VL_OK;
}

}  // namespace

i32 VideoRefocus_AllocFrameImages(VideoRefocusCtx* ctx, i32 mainWidth, i32 mainHeight, u32 mainFormat, i32 auxWidth,
                                  i32 auxHeight, bool inPlace) {
  if (!ctx || mainWidth < 1 || mainHeight < 1 || auxWidth < 1 || auxHeight < 1) return VL_BAD_ARG;
  // Each halving truncates: 1921 x 1081 gives 960 x 540 and then 480 x 270.
  const i32 hw = mainWidth / 2, hh = mainHeight / 2, qw = hw / 2, qh = hh / 2;
  struct Want {
    ImageFrame* f;
    i32 w, h;
    u32 fmt;
    bool zero;
  } const want[] = {{ctx->pstJobMain, mainWidth, mainHeight, PIXFMT_NV21, false},
                    {ctx->pstJobAux, auxWidth, auxHeight, PIXFMT_NV21, false},
                    {ctx->pstHalfWeight, hw, hh, PIXFMT_GRAY8, true},
                    {ctx->pstHalfSharp, hw, hh, PIXFMT_NV21, false},
                    {ctx->pstQuarter, qw, qh, PIXFMT_NV21, false},
                    {ctx->pstQuarterBlurred, qw, qh, PIXFMT_NV21, false},
                    {ctx->pstHalfComposed, hw, hh, PIXFMT_NV21, false},
                    {ctx->pstHalfBlurred, hw, hh, PIXFMT_NV21, false},
                    {ctx->pstStored, mainWidth, mainHeight, mainFormat, false}};
  // Stops at the first failure and keeps what was made; a repeated call passes over those images
  // and goes on with the missing ones.
  for (const Want& w : want) {
    const i32 r = EnsureFrame(ctx, w.f, w.w, w.h, w.fmt, w.zero);
    if (r != VL_OK) return r;
  }
  // The second full-size copy is made only when asked for, so a later call with inPlace set can
  // still add it.
  if (inPlace) {
    const i32 r = EnsureFrame(ctx, ctx->pstInPlace, mainWidth, mainHeight, mainFormat, false);
    if (r != VL_OK) return r;
  }
  return VideoRefocus_EnsureKernelScratch(ctx, mainWidth);
}

i32 VideoRefocus_AllocDepthImages(VideoRefocusCtx* ctx, i32 width, i32 height) {
  if (!ctx || width < 1 || height < 1) return VL_BAD_ARG;
  ImageFrame* maps[] = {ctx->pstFrontDepth, ctx->pstBackDepth, ctx->pstSmallWeight,
                        ctx->pstDefocus,    ctx->pstBlurCur,   ctx->pstBlurPrev};
  bool all = true;
  for (ImageFrame* f : maps) all = all && f && f->pu8Plane[0];
  if (all) return VL_OK;
  for (ImageFrame* f : maps) {
    if (!f) return VL_NO_MEMORY;
    // A partly allocated set is dropped first, so that all six maps end up with the size of this
    // call.
    if (f->pu8Plane[0]) VideoImg_FrameFree(ctx->hMem, f);
  }
  for (ImageFrame* f : maps) {
    if (EnsureFrame(ctx, f, width, height, PIXFMT_GRAY8, true) != VL_OK) {
      // One failure frees all six, so the check at the top finds either a complete set or nothing
      // to reuse.
      for (ImageFrame* g : maps) VideoImg_FrameFree(ctx->hMem, g);
      return VL_NO_MEMORY;
    }
  }
  return VL_OK;
}
