// The frame driver of the video refocus engine and its depth job.
//
// Hand-over between the caller's thread and the depth pool's thread: the
// caller writes the job images, the job focus point and the focus regions
// only while no job runs; the job writes only the back set, the scale, the
// first allocation of the depth-size images and the flags (last job status,
// new result, back ever valid), then sets job idle last with release order.
// The caller reads the back set only after waiting for the job's id.
#include <algorithm>
#include <cmath>
#include <utility>

#include "depth/depth_process.h"
#include "platform/mmem.h"
#include "video/video_refocus.h"
#include "video/vimg_blend.h"
#include "video/vimg_frame.h"
#include "video/vimg_resize.h"

namespace {

void DestroyEngine(DepthEngine* engine) { DepthEngine_Destroy(&engine); }

const VideoDepthOps kRealEngine = {DepthEngine_Create,        DestroyEngine,
                                   DepthEngine_SetCameraParams, DepthEngine_SetOrientation,
                                   DepthEngine_SetFocusRegions, DepthEngine_Reset,
                                   DepthEngine_ProcessFrame,  DepthEngine_GetDisparityRecord,
                                   DepthEngine_RateDepthRange, DepthEngine_GetDispMax,
                                   DepthEngine_GetDispMin};

constexpr i32 kMinSide = 9;
constexpr i32 kMaxSide = 16000;
constexpr i32 kPercentileMille = 5;

bool IsMainFormat(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21 || f == PIXFMT_YV12; }
bool IsAuxFormat(u32 f) { return IsMainFormat(f) || f == PIXFMT_GRAY8; }
bool HasPixels(const ImageFrame* f) { return f && f->pu8Plane[0]; }

// Every plane the format reads is present, the size is positive and each
// pitch holds the row the copies and renders touch (a shorter one would run
// each row into the next and the last one past its plane).
bool PlanesPresent(const ImageFrame* f) {
  if (!f->pu8Plane[0] || !VideoImg_RowsFit(f)) return false;
  if (f->uPixFmt == PIXFMT_GRAY8) return true;
  if (!f->pu8Plane[1]) return false;
  return f->uPixFmt != PIXFMT_YV12 || f->pu8Plane[2];
}

bool SameShape(const ImageFrame* a, const ImageFrame* b) {
  return a->iWidth == b->iWidth && a->iHeight == b->iHeight && a->uPixFmt == b->uPixFmt;
}

// The frames of one call against each other and against the first frame's
// working images (which they are copied into or rendered from).
i32 CheckFrames(const VideoRefocusCtx* c, const ImageFrame* main, const ImageFrame* aux, const ImageFrame* out,
                const VideoFrameParams* params) {
  if (!params || !out || !IsMainFormat(main->uPixFmt) || (aux && !IsAuxFormat(aux->uPixFmt))) return VL_BAD_ARG;
  if (!PlanesPresent(main) || !PlanesPresent(out) || (aux && !PlanesPresent(aux))) return VL_BAD_ARG;
  if (!SameShape(main, out)) return VL_BAD_ARG;
  if (c->iSetupDone) {
    if (!SameShape(main, c->pstStored)) return VL_BAD_ARG;
    if (aux && (aux->iWidth != c->iSetupAuxWidth || aux->iHeight != c->iSetupAuxHeight)) return VL_BAD_ARG;
  }
  return VL_OK;
}

// First-frame set-up: the depth engine once, then the working images until
// all of them exist (a call after a failed allocation completes the set).
i32 SetUp(VideoRefocusCtx* c, const ImageFrame* main, const ImageFrame* aux, bool inPlace) {
  const VideoDepthOps* ops = c->pstDepthOps;
  if (!c->pstDepthEngine) {
    if (!aux) return VL_MISSING_INPUT;
    if (main->iWidth < kMinSide || main->iWidth > kMaxSide || main->iHeight < kMinSide || main->iHeight > kMaxSide)
      return VL_UNSUPPORTED;
    DepthEngine* eng = ops->create(c->hMem, main->iWidth, main->iHeight, aux->iWidth, aux->iHeight, 0, c->pstCalib);
    if (!eng) return c->pstCalib ? VL_NO_MEMORY : VL_MISSING_INPUT;
    c->pstDepthEngine = eng;
    c->pfnDepthEngineDestroy = ops->destroy;
    if (const VideoCameraInfo* ci = c->pstCameraInfo)
      ops->setCameraParams(eng, ci->iWordCount, ci->iMainWidth, ci->iMainHeight, ci->fMainScale, ci->iAuxWidth,
                           ci->iAuxHeight, ci->fAuxScale, ci->afExtra);
    ops->setOrientation(eng, static_cast<u32>(c->iOrientation));
    c->iSetupAuxWidth = aux->iWidth;
    c->iSetupAuxHeight = aux->iHeight;
  }
  if (aux && (aux->iWidth != c->iSetupAuxWidth || aux->iHeight != c->iSetupAuxHeight)) return VL_BAD_ARG;
  if (HasPixels(c->pstStored) && !SameShape(main, c->pstStored)) return VL_BAD_ARG;
  const i32 r = VideoRefocus_AllocFrameImages(c, main->iWidth, main->iHeight, main->uPixFmt, c->iSetupAuxWidth,
                                              c->iSetupAuxHeight, inPlace);
  if (r != VL_OK) return r;
  VideoImg_FrameCopy(c->pstStored, main);
  c->iPrevDepthUpdate = c->stParams.iDepthUpdate;
  c->iSetupDone = 1;
  return VL_OK;
}

void TakeResult(VideoRefocusCtx* c) {
  std::swap(c->pstFrontDepth, c->pstBackDepth);
  c->iFrontHigh = c->iBackHigh;
  c->iFrontLow = c->iBackLow;
  c->iFrontSpread = c->iBackSpread;
  c->fFrontStep = c->fBackStep;
  c->iFrontRating = c->iBackRating;
  c->iFrontValid = c->iBackEverValid.load(std::memory_order_acquire);
  c->iNewResult.store(0, std::memory_order_relaxed);
}

void WaitForJob(VideoRefocusCtx* c) {
  WorkerPool_Wait(c->pstDepthPool, c->iJobId);
  c->iJobId = -1;
}

void PostJob(VideoRefocusCtx* c, const ImageFrame* main, const ImageFrame* aux) {
  VideoImg_FrameCopy(c->pstJobMain, main);
  VideoImg_FrameCopy(c->pstJobAux, aux);
  c->pstJobArg = c;
  c->iJobFocusX = c->stParams.iFocusX;
  c->iJobFocusY = c->stParams.iFocusY;
  c->iJobIdle.store(0, std::memory_order_relaxed);
  c->pstDepthOps->setFocusRegions(c->pstDepthEngine, &c->stFaces);
  const i32 id = WorkerPool_Post(c->pstDepthPool, VideoRefocus_DepthJob, &c->pstJobArg);
  if (id < 0) {
    c->iJobIdle.store(1, std::memory_order_relaxed);  // nothing runs: the next call posts again
    return;
  }
  c->iJobId = id;
}

// Reset, depth hand-over and the next job's post. VL_OK or VL_NO_MEMORY (the
// resize table).
i32 DriveDepth(VideoRefocusCtx* c, const ImageFrame* main, const ImageFrame* aux) {
  VideoFrameParams& sp = c->stParams;
  if ((c->iPrevDepthUpdate == 0 && sp.iDepthUpdate == 1) || c->u64Refresh) {
    if (c->iJobId < 0) {
      c->pstDepthOps->reset(c->pstDepthEngine);
      if (!c->u64Refresh) c->iNewResult.store(0, std::memory_order_relaxed);
      c->u64Refresh = 0;
    } else {
      sp.iDepthUpdate = 0;  // the reset waits for a call without a pending job
    }
  }
  const bool idle = c->iJobIdle.load(std::memory_order_acquire) != 0;
  if (sp.iDepthUpdate == 0) {
    if (c->u64PassThrough) c->iJobStatus = DEPTH_FRAME_VIEWS_DIFFER;
    if (idle && c->iJobId >= 0) WaitForJob(c);
    return VL_OK;
  }
  if (!idle && c->iJobId >= 0) return VL_OK;  // still running: render with the front set
  if (c->iJobId >= 0) WaitForJob(c);
  if (!c->stResizeTable.piWords && c->iBackEverValid.load(std::memory_order_relaxed) &&
      c->iNewResult.load(std::memory_order_relaxed)) {
    const ImageFrame* d = c->pstBackDepth;
    const ImageFrame* h = c->pstHalfSharp;
    if (h->iWidth != 2 * d->iWidth || h->iHeight != 2 * d->iHeight) {
      if (VideoImg_ResizeTableBuild(c->hMem, d->iWidth, d->iHeight, 1, h->iWidth, h->iHeight, 8,
                                    &c->stResizeTable) != VL_OK)
        return VL_NO_MEMORY;
    }
  }
  if (c->iNewResult.load(std::memory_order_relaxed)) TakeResult(c);
  c->iJobStatus = c->iLastJobStatus.load(std::memory_order_relaxed);
  if (aux) PostJob(c, main, aux);
  return VL_OK;
}

i32 RenderCall(VideoRefocusCtx* c, ImageFrame* main, const ImageFrame* aux, ImageFrame* out, bool inPlace,
               bool* inPlaceCopied) {
  i32 r = DriveDepth(c, main, aux);
  if (r != VL_OK) return r;
  // The in-place copy is taken before anything writes the output, which is
  // the main frame's memory.
  if (inPlace) {
    VideoImg_FrameCopy(c->pstInPlace, main);
    *inPlaceCopied = true;
  }
  i32 p = c->stParams.iBlurPercent;
  if (c->iJobStatus == DEPTH_FRAME_VIEWS_DIFFER) {
    r = VIDEO_VIEWS_DIFFER;
    p = 0;  // the render below copies the stored frame out
    c->u64PassThrough = 1;
    c->u64BlurHistory = 0;
  } else {
    c->u64PassThrough = 0;
  }
  i32 x = c->stParams.iFocusX, y = c->stParams.iFocusY;
  if (x >= main->iWidth || y >= main->iHeight) x = y = -1;
  const i32 rr = VideoRefocus_RenderFrame(c, out, p, x, y);
  return rr != VL_OK ? rr : r;
}

}  // namespace

const VideoDepthOps* VideoRefocus_DefaultDepthOps(void) { return &kRealEngine; }

i32 VideoRefocus_ProcessFrame(VideoRefocusCtx* ctx, ImageFrame* main, const ImageFrame* aux, ImageFrame* out,
                              VideoFrameParams* params) {
  if (!ctx || !main) return VL_BAD_ARG;
  i32 r = CheckFrames(ctx, main, aux, out, params);
  const bool inPlace = r == VL_OK && out->pu8Plane[0] == main->pu8Plane[0];
  bool inPlaceCopied = false;
  if (r == VL_OK) {
    params->iBlurPercent = std::min(std::max(params->iBlurPercent, 0), 100);
    ctx->stParams = *params;
    if (!ctx->pstDepthEngine || !ctx->iSetupDone) {
      r = SetUp(ctx, main, aux, inPlace);
    } else if (inPlace && !HasPixels(ctx->pstInPlace)) {
      r = VideoRefocus_AllocFrameImages(ctx, main->iWidth, main->iHeight, main->uPixFmt, ctx->iSetupAuxWidth,
                                        ctx->iSetupAuxHeight, true);
    }
  }
  if (r == VL_OK) r = RenderCall(ctx, main, aux, out, inPlace, &inPlaceCopied);

  // The current frame becomes the stored one. An early end in place leaves
  // the main frame unwritten, so a plain copy stores it then.
  if (inPlaceCopied)
    std::swap(ctx->pstStored, ctx->pstInPlace);
  else if (HasPixels(ctx->pstStored) && SameShape(main, ctx->pstStored) && PlanesPresent(main))
    VideoImg_FrameCopy(ctx->pstStored, main);
  if (ctx->iFrontRating == 0)
    r = VIDEO_NO_DEPTH_SPREAD;
  else if (ctx->iFrontRating == 2)
    r = VIDEO_FLAT_FACES;
  ctx->iPrevDepthUpdate = ctx->stParams.iDepthUpdate;
  const i64 js = ctx->iJobStatus;
  if (js == DEPTH_FRAME_NO_RECTIFY) return VIDEO_NOT_RECTIFIED;
  if (js == DEPTH_FRAME_VIEWS_DIFFER) return VIDEO_VIEWS_DIFFER;
  return r != VL_OK ? r : static_cast<i32>(js);
}

void VideoRefocus_DepthJob(void* argument) {
  VideoRefocusCtx* c = *static_cast<VideoRefocusCtx**>(argument);
  const VideoDepthOps* ops = c->pstDepthOps;
  DepthEngine* eng = c->pstDepthEngine;
  i64 st = ops->processFrame(eng, c->pstJobMain, c->pstJobAux, 0);
  if (st == DEPTH_FRAME_NO_MEMORY) st = VL_NO_MEMORY;
  const ImageFrame* rec = nullptr;
  if (st == 0) {
    rec = ops->getDisparityRecord(eng);
    if (!rec || !rec->pu8Plane[0] || rec->iWidth < 1 || rec->iHeight < 1) st = VL_UNSUPPORTED;
  }
  if (st == 0 && !HasPixels(c->pstFrontDepth)) {
    st = VideoRefocus_AllocDepthImages(c, rec->iWidth, rec->iHeight);
    if (st == 0) c->fScale = static_cast<f32>(c->pstJobMain->iWidth) / static_cast<f32>(rec->iWidth);
  }
  // The depth-size images were made for the first map; a map of another
  // size would not fit them.
  ImageFrame* back = c->pstBackDepth;
  if (st == 0 && (rec->iWidth != back->iWidth || rec->iHeight != back->iHeight)) st = VL_UNSUPPORTED;
  if (st == 0) {
    const i32 w = back->iWidth, h = back->iHeight;
    for (i32 y = 0; y < h; ++y)
      MMemCpy(back->pu8Plane[0] + static_cast<size_t>(back->iPitch[0]) * y,
              rec->pu8Plane[0] + static_cast<size_t>(rec->iPitch[0]) * y, static_cast<size_t>(w));
    c->iBackRating = ops->rateDepthRange(eng, 0, 0);
    u32 lo = 0, hi = 0;
    VideoImg_PercentileBounds(back, &lo, &hi, kPercentileMille);
    f32 k = 1.0f;
    if (hi > lo) {
      // Contrast stretch of [L, U] onto [64, 192].
      k = 128.0f / static_cast<f32>(hi - lo);
      u8 table[256];
      for (u32 i = 0; i < 256; ++i) {
        if (i <= lo)
          table[i] = 64;
        else if (i >= hi)
          table[i] = 192;
        else
          table[i] = static_cast<u8>(std::trunc(64.0f + static_cast<f32>(i - lo) * k));
      }
      for (i32 y = 0; y < h; ++y) {
        u8* row = back->pu8Plane[0] + static_cast<size_t>(back->iPitch[0]) * y;
        for (i32 x = 0; x < w; ++x) row[x] = table[row[x]];
      }
    }
    VideoImg_PercentileBounds(back, &lo, &hi, kPercentileMille);
    c->iBackHigh = static_cast<i32>(hi);
    c->iBackLow = static_cast<i32>(lo);
    const i64 levels = std::max<i64>(1, ops->getDispMax(eng) - ops->getDispMin(eng) + 1);
    const f32 step = k * static_cast<f32>(256 / levels);
    c->fBackStep = step;
    c->iBackSpread = static_cast<i32>(std::trunc(2.0f * step));
  }
  c->iLastJobStatus.store(st, std::memory_order_relaxed);
  c->iNewResult.store(st == 0 ? 1 : 0, std::memory_order_relaxed);
  if (st == 0) c->iBackEverValid.store(1, std::memory_order_relaxed);
  c->iJobIdle.store(1, std::memory_order_release);  // last: everything above is visible with it
}
