/*
 * Sets up, binds and tears down the state that the render stages share. The expected order is
 * construct, copy the creation settings, bind the frames, run RenderInit, render, write the
 * output, destroy. Packed 24-bit frames are replaced by owned two-plane frames, so the stages see
 * one layout, and the result is converted back at the end. RenderInit sizes the work planes, takes
 * the arena, and derives the work picture, the colour guide and the depth-edge band. A later
 * render may reuse the context if format and size are unchanged.
 */
#include "refocus/render/render_context.h"

#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/kernels/imgop_convert.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_mask.h"
#include "refocus/kernels/imgop_resize.h"
#include "refocus/kernels/imgop_sample.h"
#include "refocus/kernels/imgop_smooth.h"

namespace {

// Both formats have a luma plane and a half-size plane of interleaved chroma pairs; only the order
// within a pair differs.
bool IsTwoPlane(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21; }
bool IsPacked24(u32 f) { return f == PIXFMT_BGR24 || f == PIXFMT_RGB24; }

// A stored pitch of 0 stands for tightly packed rows of rowBytes.
i32 PitchOf(const ImageFrame* f, i32 plane, i32 rowBytes) {
  return f->iPitch[plane] ? f->iPitch[plane] : rowBytes;
}

// An owned 0x802 frame of w x h on the process heap.
i32 AllocOwned(i32 w, i32 h, ImageFrame** out) {
  // On failure *out is not written, and a header without pixels is freed again, so the caller has
  // nothing to undo.
  ImageFrame* f = static_cast<ImageFrame*>(MMemAlloc(0, 64));
  if (!f) return RENDER_NO_MEMORY;
  const i32 st = ImgOp_FrameAlloc(0, w, h, PIXFMT_NV21, f);
  if (st != VL_OK) {
    MMemFree(0, f);
    return st;
  }
  *out = f;
  return RENDER_OK;
}

void FreeOwned(ImageFrame** f) {
  // Accepts an empty slot, and clears the slot after freeing, so a repeated call does nothing.
  if (!*f) return;
  // The pixels go first, since their address is stored in the header freed next.
  MMemFree(0, (*f)->pu8Plane[0]);
  MMemFree(0, *f);
  *f = nullptr;
}

i32 ConvertInto802(WorkerPool* pool, const ImageFrame* src, ImageFrame* dst) {
  // Whatever is not BGR24 is taken as RGB24, so callers must have tested IsPacked24 before.
  return ImgOp_CvtParallelChecked(src->uPixFmt == PIXFMT_BGR24 ? ImgOp_Cvt201To802Parallel : ImgOp_Cvt204To802Parallel,
                                  pool, 8, src, dst);
}

// Brings an 8-bit single-channel E to dst's size: 2x up-scaling when dst is
// exactly twice E, a copy when equal, else the prepared bilinear resize.
i32 BringToSize(MemHandle mem, WorkerPool* pool, const cv::Mat& E, cv::Mat& dst) {
  // Doubling has to hold in both directions; an edge map of 640 x 480 for a 1280 x 960 band takes
  // this path.
  if (dst.cols == 2 * E.cols && dst.rows == 2 * E.rows) {
    u16* scratch = static_cast<u16*>(MMemAlloc(mem, static_cast<size_t>(32) * dst.cols));
    if (!scratch) return RENDER_NO_MEMORY;
    ImgOp_UpScale2x(pool, 8, E.data, E.cols, E.rows, static_cast<i32>(E.step), dst.data, dst.cols, dst.rows,
                    static_cast<i32>(dst.step), scratch);
    MMemFree(mem, scratch);
    return RENDER_OK;
  }
  if (dst.size() == E.size()) {
    E.copyTo(dst);
    return RENDER_OK;
  }
  ResizeTable t{};
  // The bilinear path serves the remaining size ratios, including shrinking.
  if (ImgOp_ResizeSetup(mem, E.cols, E.rows, 1, dst.cols, dst.rows, 8, &t) != VL_OK) return RENDER_NO_MEMORY;
  ImgOp_Resize(pool, 8, &E, &dst, &t);
  MMemFree(mem, t.pu32Coef);
  return RENDER_OK;
}

}  // namespace

// Expects raw memory: placement new runs the constructors without releasing anything already
// there, so a live context must go through RenderContext_Destroy first.
void RenderContext_Construct(RenderContext* ctx, WorkerPool* pool) {
  new (ctx) RenderContext();
  ctx->iLumaDiam = ctx->iChromaDiam = ctx->iLumaKernelNum = ctx->iChromaKernelNum = 0;
  ctx->aiSplitDiam[0] = ctx->aiSplitDiam[1] = 0;
  ctx->aiSplitChromaDiam[0] = ctx->aiSplitChromaDiam[1] = 0;
  ctx->iMaskLevel = 0;
  ctx->iBlurFloor = ctx->iBlurTop = ctx->iNearRange = ctx->iFarRange = 0;
  ctx->u8DispLow = 0;
  ctx->u8DispHigh = 255;
  ctx->u8BlurMax = 255;
  ctx->iShineLevel = 3;
  ctx->iShineThresh = 128;
  ctx->iShineFlag = 1;
  ctx->fDispScale = 1.0f;
  ctx->pstInImg = ctx->pstOutImg = nullptr;
  // 1 means the caller's own frame is bound, 0 an owned converted one.
  ctx->iInIsCaller = ctx->iOutIsCaller = 1;
  ctx->fStrength = 1.0f;
  ctx->uWorkFormat = PIXFMT_NV21;
  ctx->iFaceNum = 0;
  ctx->piFaceOrient = nullptr;
  ctx->pstFaceRect = nullptr;
  // The pool is borrowed; RenderContext_Destroy does not release it.
  ctx->pstPool = pool;
  ctx->iRenderMode = RENDER_MODE_DFTP;
  ctx->iKernelShape = RENDER_SHAPE_DISC;
  ctx->iArtDegree = 0;
  ctx->iBlurOption = ctx->iBlurOption2 = 0;
  ctx->iStageFlag = 1;
  ctx->iNearWeight = 13;
  ctx->iBlurCapTenths = 6;
  ctx->iRefineMode = 0;
  ctx->iSpotHit = 0;
  ctx->iSpotLumaThresh = 200;
  ctx->iSpotAreaThresh = 350;
  ctx->iSpotCountThresh = 4;
  ctx->iSpotArea = ctx->iSpotCount = 0;
  ctx->fShineA = 0.00015f;
  ctx->fShineB = 5.0f;
  ctx->fShineC = 3.0f;
  ctx->fShineD = 0.35f;
  ctx->iShineE = 20;
  ctx->fGammaBlend = 0.0f;
  ctx->iMaxLevel = 100;
  ctx->iQuarterSize = 0;
  ctx->iNoiseMode = 0;
  ctx->iNoiseDetailThresh = 3;
  ctx->iNoiseDetailRadius = 2;
  ctx->fNoiseStrength = 3.0f;
  ctx->fNoiseSparsity = 0.0f;
  ctx->iNoiseWholeImage = 1;
  ctx->iNoiseFilterKind = 0;
  ctx->iPreSmooth = 0;
  ctx->iFullSize = 0;
  ctx->pMaskMats = nullptr;
  ctx->iMaskMatLast = 0;
  ctx->puRecipTable = nullptr;
  // Zero marks the arena as absent. RenderArena_Create and RenderContext_Destroy test these fields
  // before tearing down, so they must be cleared before either runs.
  ctx->hMemMgr = 0;
  ctx->pMemBlock = nullptr;
  ctx->uBuiltInFormat = ctx->uBuiltOutFormat = 0;
  ctx->iBuiltInWidth = ctx->iBuiltInHeight = ctx->iBuiltOutWidth = ctx->iBuiltOutHeight = 0;
  ctx->pstOwnedIn = ctx->pstOwnedOut = nullptr;
  ctx->stInView = ImageFrame{};
}

// The render mode, the size switches and the level limit copied here feed the work size and the
// arena size, so this has to run before RenderInit; changing them later would leave planes and
// arena sized for the old values.
void RenderContext_CopyCreationSettings(RenderContext* ctx, const RenderEngineState* st) {
  ctx->iShineFlag = st->iShineFlag;
  ctx->iRenderMode = st->iRenderMode;
  ctx->iBlurOption = st->iBlurOption;
  ctx->iBlurOption2 = st->iBlurOption2;
  ctx->iStageFlag = st->iStageFlag;
  ctx->iNearWeight = st->iNearWeight;
  ctx->iBlurCapTenths = st->iBlurCapTenths;
  ctx->fGammaBlend = st->fGammaBlend;
  ctx->iQuarterSize = st->iQuarterSize;
  // At quarter size the limit is halved and rounded up: 100 becomes 50, 75 becomes 38.
  ctx->iMaxLevel = st->iQuarterSize ? (st->iMaxLevel + 1) / 2 : st->iMaxLevel;
  ctx->iFullSize = st->iFullSize;
  ctx->iPreSmooth = st->iPreSmooth;
}

// None of these values enters the work-size or arena-size computation.
void RenderContext_CopyRenderSettings(RenderContext* ctx, const RenderEngineState* st) {
  ctx->iKernelShape = st->iKernelShape;
  ctx->iArtDegree = st->iArtDegree;
  ctx->iShineLevel = st->iShineLevel;
  ctx->iShineThresh = st->iShineThresh;
  ctx->fStrength = st->fStrength;
  ctx->iFaceNum = st->iFaceNum;
  // Only the pointers are copied. The face arrays stay with their owner and must outlive their use
  // through this context.
  ctx->piFaceOrient = st->piFaceOrient;
  ctx->pstFaceRect = st->pstFaceRect;
  ctx->iNoiseMode = st->iNoiseMode;
  ctx->iNoiseDetailThresh = st->iNoiseDetailThresh;
  ctx->iNoiseDetailRadius = st->iNoiseDetailRadius;
  ctx->fNoiseStrength = st->fNoiseStrength;
  ctx->fNoiseSparsity = st->fNoiseSparsity;
  ctx->iNoiseWholeImage = st->iNoiseWholeImage;
  ctx->iNoiseFilterKind = st->iNoiseFilterKind;
}

// Chooses the frames the stages will work on. The caller's frames are kept by pointer, not copied,
// so they must stay alive while bound.
i32 RenderContext_BindImages(RenderContext* ctx, ImageFrame* in, ImageFrame* out) {
  if (!ctx || !in || !out) return RENDER_BAD_ARG;
  // Formats first, so that a refused pair leaves nothing allocated or bound.
  const u32 fi = in->uPixFmt, fo = out->uPixFmt;
  if (!IsTwoPlane(fi) && !IsPacked24(fi) && fi != PIXFMT_YUYV) return RENDER_UNSUPPORTED;
  // The blur drivers write a two-plane 4:2:0 picture: a packed 4:2:2 output
  // would be overwritten with the wrong layout.
  if (!IsTwoPlane(fo) && !IsPacked24(fo)) return RENDER_UNSUPPORTED;
  if (IsPacked24(fi)) {
    if (!ctx->pstOwnedIn) {
      const i32 st = AllocOwned(in->iWidth, in->iHeight, &ctx->pstOwnedIn);
      if (st != RENDER_OK) return st;
    }
    // The input is converted right away; the output conversion has to wait for
    // RenderContext_WriteOutput, after rendering.
    const i32 st = ConvertInto802(ctx->pstPool, in, ctx->pstOwnedIn);
    if (st != RENDER_OK) return st;
    ctx->pstInImg = ctx->pstOwnedIn;
    ctx->iInIsCaller = 0;
  } else {
    // A YUYV input is bound here as well, but RenderInit refuses it later with RENDER_UNSUPPORTED.
    ctx->pstInImg = in;
    ctx->iInIsCaller = 1;
  }
  if (IsPacked24(fo)) {
    if (!ctx->pstOwnedOut) {
      const i32 st = AllocOwned(out->iWidth, out->iHeight, &ctx->pstOwnedOut);
      if (st != RENDER_OK) return st;
    }
    // The stages write into the owned frame, and the caller's packed frame stays unchanged until
    // RenderContext_WriteOutput.
    ctx->pstOutImg = ctx->pstOwnedOut;
    ctx->iOutIsCaller = 0;
  } else {
    ctx->pstOutImg = out;
    ctx->iOutIsCaller = 1;
  }
  // Recorded only once both bindings have succeeded; RenderContext_CheckFormats compares later
  // frames with these values.
  ctx->uBuiltInFormat = fi;
  ctx->iBuiltInWidth = in->iWidth;
  ctx->iBuiltInHeight = in->iHeight;
  ctx->uBuiltOutFormat = fo;
  ctx->iBuiltOutWidth = out->iWidth;
  ctx->iBuiltOutHeight = out->iHeight;
  return RENDER_OK;
}

// Lets a built context take new frames. A change of format or size returns RENDER_CONTEXT_STALE
// before any binding is touched, because the planes and the arena were sized for the old pair.
i32 RenderContext_CheckFormats(RenderContext* ctx, ImageFrame* in, ImageFrame* out) {
  if (!ctx || !in || !out) return RENDER_BAD_ARG;
  if (in->uPixFmt != ctx->uBuiltInFormat || in->iWidth != ctx->iBuiltInWidth ||
      in->iHeight != ctx->iBuiltInHeight || out->uPixFmt != ctx->uBuiltOutFormat ||
      out->iWidth != ctx->iBuiltOutWidth || out->iHeight != ctx->iBuiltOutHeight)
    return RENDER_CONTEXT_STALE;
  if (IsTwoPlane(in->uPixFmt)) {
    // The caller may pass a different frame object on each render, so the pointer is replaced even
    // when the geometry matches.
    ctx->pstInImg = in;
    ctx->iInIsCaller = 1;
  } else if (ctx->pstOwnedIn) {
    ctx->pstInImg = ctx->pstOwnedIn;  // the copy, not its smoothed view
  }
  if (IsTwoPlane(out->uPixFmt)) {
    ctx->pstOutImg = out;
    ctx->iOutIsCaller = 1;
  }
  // The binding now points at unsmoothed luma again, so the view has to be rebuilt. If it still
  // pointed at stInView, the smoothing would take its early exit and keep the old luma.
  return RenderContext_PreSmooth(ctx);
}

// Replaces the bound input by a view with smoothed luma. The view lives inside the context and
// pstInImg then points at it, so the context must not be moved in memory afterwards.
i32 RenderContext_PreSmooth(RenderContext* ctx) {
  if (!ctx || !ctx->pstInImg) return RENDER_BAD_ARG;
  const i32 kind = ctx->iPreSmooth;
  // Once per binding: the view already holds the smoothed luma.
  if (ctx->pstInImg == &ctx->stInView) return RENDER_OK;
  // A kind outside 1 to 3 means no smoothing, and a frame that is not two-plane is left alone;
  // both count as success.
  if (kind < 1 || kind > 3 || !IsTwoPlane(ctx->pstInImg->uPixFmt)) return RENDER_OK;
  const ImageFrame* in = ctx->pstInImg;
  const i32 w = in->iWidth, h = in->iHeight;
  // create keeps the existing buffer when size and type are unchanged, so repeated renders do not
  // allocate again.
  ctx->matInLuma.create(h, w, CV_8UC1);
  const u8* Y = in->pu8Plane[0];
  const i32 pitch = PitchOf(in, 0, w), outPitch = static_cast<i32>(ctx->matInLuma.step);
  u8* dst = ctx->matInLuma.data;
  WorkerPool* pool = ctx->pstPool;
  i32 s;
  if (kind == 1)
    s = ImgOp_Smooth121(pool, 8, Y, dst, pitch, outPitch, h, w);
  else if (kind == 2)
    s = ImgOp_Smooth14641(pool, 8, Y, dst, pitch, outPitch, h, w);
  else
    s = ImgOp_SmoothWide(pool, 8, Y, dst, pitch, outPitch, h, w);
  if (s != VL_OK) return RENDER_NO_MEMORY;
  // Copies the whole header and redirects only the luma. Chroma still points into the original
  // frame, which must therefore outlive the view. The switch comes after the status check, so a
  // failed smoothing leaves the raw input bound.
  ctx->stInView = *in;
  ctx->stInView.pu8Plane[0] = dst;
  ctx->stInView.iPitch[0] = outPitch;
  ctx->pstInImg = &ctx->stInView;
  return RENDER_OK;
}

void RenderContext_WorkSize(const RenderContext* ctx, i32 w, i32 h, i32 dispW, i32 dispH, i32* W, i32* H) {
  // Full size wins over quarter size, and a source smaller than the disparity map in either
  // direction is never reduced. With a 640 x 480 map, a 4000 x 3000 source gives 2000 x 1500, or
  // 1000 x 750 at quarter size.
  if (ctx->iFullSize || w < dispW || h < dispH) {
    *W = w;
    *H = h;
  } else if (ctx->iQuarterSize) {
    *W = w / 4;
    *H = h / 4;
  } else {
    *W = w / 2;
    *H = h / 2;
  }
}

// An upper estimate by render mode, taking the larger of alternative demands instead of their sum.
// It reads the bound input and the sizes of matRadius, matLuma and matChromaOut, so these must be
// in place first. The 64-bit terms keep the products from overflowing 32 bits.
size_t RenderArena_Bytes(const RenderContext* ctx, i32 dispRows, i32 dispCols) {
  const ImageFrame* in = ctx->pstInImg;
  const i64 L = ctx->iMaxLevel;
  // Border widths for the padded tables: a level limit of 100 gives A = 35 and B = 17.
  const i64 A = (35 * L) / 100, B = (35 * L) / 200;
  const i64 M = static_cast<i64>(dispRows) * dispCols;
  const i64 W = ctx->matRadius.cols, H = ctx->matRadius.rows;
  const i64 S = W * H;
  const i64 Y = static_cast<i64>(ctx->matLuma.rows) * ctx->matLuma.cols;
  const i64 F = static_cast<i64>(in->iWidth) * in->iHeight;
  const i64 Q = static_cast<i64>(ctx->matChromaOut.rows) * ctx->matChromaOut.cols;
  // Table areas including the border on both sides. For a 960 x 540 work size with A = 35 and B =
  // 17, Yp is 610 * 1030 = 628300 and Cp is 304 * 514 = 156256.
  const i64 Yp = (H + 2 * A) * (W + 2 * A);
  const i64 Cp = (H / 2 + 2 * B) * (W / 2 + 2 * B);
  using std::max;
  i64 size;
  if (ctx->iRenderMode == RENDER_MODE_DFTP) {
    size = max(2 * S + 4 * M + max(2 * M, 2 * S),
               max(F, 3 * S) + 2 * S + max(2 * F, max(max(12 * S, 25 * Q), max(3 * F / 2, 4 * Yp + 10 * Cp + max(Yp, 2 * Cp)))));
  } else {
    const i64 a = max(Y + 4 * Yp + 10 * Cp + max(Yp, 2 * Cp), Y + 4 * M + max(2 * M, 5 * S)) + 2 * Yp;
    const i64 b = ctx->iRenderMode == RENDER_MODE_DFDS
                      ? max(F, 4 * S) + S + max(max(2 * F, 12 * S), max(25 * Q, 3 * F / 2))
                      : max(F, 4 * S) + S + max(2 * F, 3 * F / 2);
    size = max(a, b);
  }
  // A fixed 4 MiB is added on top of the estimate in each mode.
  return static_cast<size_t>(size) + 4194304u;
}

i32 RenderArena_Create(RenderContext* ctx, cv::Mat* disp) {
  // Rebuilding drops the old arena, so pointers into it are invalid from here on. The manager
  // works within the block and has to be destroyed before the block is freed.
  if (ctx->hMemMgr) {
    MMemMgrDestroy(ctx->hMemMgr);
    ctx->hMemMgr = 0;
  }
  if (ctx->pMemBlock) {
    MMemFree(0, ctx->pMemBlock);
    ctx->pMemBlock = nullptr;
  }
  const size_t bytes = RenderArena_Bytes(ctx, disp->rows, disp->cols);
  ctx->pMemBlock = MMemAlloc(0, bytes);
  if (!ctx->pMemBlock) return RENDER_NO_MEMORY;
  ctx->hMemMgr = MMemMgrCreate(ctx->pMemBlock, bytes);
  // Without a manager the block is useless; freeing and clearing it keeps handle and block either
  // both set or both empty.
  if (!ctx->hMemMgr) {
    MMemFree(0, ctx->pMemBlock);
    ctx->pMemBlock = nullptr;
    return RENDER_NO_MEMORY;
  }
  return RENDER_OK;
}

// Prepares everything that depends on the input picture and the disparity map's size. Frames must
// be bound and the creation settings copied. After a failure some planes may already be allocated;
// they stay in the context until the next run or RenderContext_Destroy.
i32 RenderInit(RenderContext* ctx, cv::Mat* disp, u8 dispLow, u8 dispHigh, i32 refineMode) {
  if (!ctx || !ctx->pstInImg || !disp || disp->empty() || disp->type() != CV_8UC1) return RENDER_BAD_ARG;
  ImageFrame* in = ctx->pstInImg;
  ctx->iRefineMode = refineMode;
  ctx->u8DispLow = dispLow;
  ctx->u8DispHigh = dispHigh;
  // The renderer reads two-plane 4:2:0 frames only.
  if (!IsTwoPlane(in->uPixFmt)) return RENDER_UNSUPPORTED;
  const i32 w = in->iWidth, h = in->iHeight;
  i32 W, H;
  RenderContext_WorkSize(ctx, w, h, disp->cols, disp->rows, &W, &H);
  // Chroma is half the work size, so a side below 2 would leave it empty: 7 pixels at quarter size
  // give 1 and are refused.
  if (W < 2 || H < 2) return RENDER_UNSUPPORTED;

  // The planes come before the arena because RenderArena_Bytes reads their sizes.
  ctx->matLuma.create(H, W, CV_8UC1);
  ctx->matChroma.create(H / 2, W / 2, CV_8UC2);
  ctx->matChromaOut.create(H / 2, W / 2, CV_8UC2);
  ctx->matLumaOut.create(H, W, CV_8UC1);
  ctx->matRadius.create(H, W, CV_8UC1);
  ctx->matShine.create(H, W, CV_8UC1);
  ctx->matEdgeBand.create(H, W, CV_8UC1);
  // Allocated just for the two modes whose blur driver runs the shine pass.
  if (ctx->iRenderMode == RENDER_MODE_DFDS || ctx->iRenderMode == RENDER_MODE_DFTP)
    ctx->matSpotOut.create(H, W, CV_8UC1);
  ctx->matSpot.create(H, W, CV_8UC1);
  ctx->matGuide.create(disp->rows, disp->cols, CV_8UC3);
  ctx->matDispRefined.create(disp->rows, disp->cols, CV_8UC1);
  ctx->matBlend.create(H, W, CV_8UC1);

  i32 st = RenderArena_Create(ctx, disp);
  if (st != RENDER_OK) return st;
  const MemHandle mem = ctx->hMemMgr;
  WorkerPool* pool = ctx->pstPool;

  // Smoothing may switch the bound input to the view, so the input pointer is read again before
  // pitches and planes are taken from it. Otherwise the work luma would come from the raw frame.
  st = RenderContext_PreSmooth(ctx);
  if (st != RENDER_OK) return st;
  in = ctx->pstInImg;
  const i32 lumaPitch = PitchOf(in, 0, w);
  const i32 chromaPitch = PitchOf(in, 1, w);
  // Headers only; no pixels are copied.
  const cv::Mat srcLuma(h, w, CV_8UC1, in->pu8Plane[0], lumaPitch);
  const cv::Mat srcChroma(h / 2, w / 2, CV_8UC2, in->pu8Plane[1], chromaPitch);
  // The fast halving needs an exact factor of two. A width of 1921 gives W = 960, and as 2 * 960
  // is not 1921 it goes to the area resize, as quarter size does.
  if (w % 2 == 0 && h % 2 == 0 && w == 2 * W && h == 2 * H) {
    ImgOp_DownScale2x(pool, 8, srcLuma.data, w, h, lumaPitch, ctx->matLuma.data, W, H,
                      static_cast<i32>(ctx->matLuma.step));
    ImgOp_DownScale2xUv(pool, 8, &srcChroma, &ctx->matChroma);
  } else if (w % 2 == 0 && h % 2 == 0 && w == W && h == H) {
    srcLuma.copyTo(ctx->matLuma);
    srcChroma.copyTo(ctx->matChroma);
  } else {
    cv::resize(srcLuma, ctx->matLuma, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    cv::resize(srcChroma, ctx->matChroma, cv::Size(W / 2, H / 2), 0, 0, cv::INTER_AREA);
  }
  ctx->uWorkFormat = in->uPixFmt;

  // Colour guide at the disparity size (V-first conversion for both orders).
  const i32 dr = disp->rows, dc = disp->cols;
  const size_t M = static_cast<size_t>(dr) * dc;
  // M bytes for luma and 2 * M for the chroma pairs.
  u8* guideBlock = static_cast<u8*>(MMemAlloc(mem, 3 * M));
  if (!guideBlock) return RENDER_NO_MEMORY;
  // Here the work chroma, being half the work size, already matches the disparity map: 1280 x 960
  // work planes have 640 x 480 chroma. Only luma has to be reduced.
  if (H == 2 * dr && W == 2 * dc) {
    cv::Mat lumaD(dr, dc, CV_8UC1, guideBlock);
    ImgOp_DownScale2x(pool, 8, ctx->matLuma.data, W, H, static_cast<i32>(ctx->matLuma.step), lumaD.data, dc, dr,
                      static_cast<i32>(lumaD.step));
    ImgOp_Yuv444VuToBgr24(pool, 8, lumaD.data, static_cast<i32>(lumaD.step), ctx->matChroma.data,
                          static_cast<i32>(ctx->matChroma.step), dc, dr, ctx->matGuide.data,
                          static_cast<i32>(ctx->matGuide.step));
  } else {
    cv::Mat lumaD(dr, dc, CV_8UC1, guideBlock);
    // Starts right behind the M luma bytes of the same block.
    cv::Mat chromaD(dr, dc, CV_8UC2, guideBlock + M);
    ResizeTable t{};
    if (ImgOp_ResizeSetup(mem, w, h, 1, dc, dr, 8, &t) != VL_OK) {
      MMemFree(mem, guideBlock);
      return RENDER_NO_MEMORY;
    }
    // Resampled from the source frame, not from the work planes, which would add a second loss of
    // detail.
    ImgOp_Resize(pool, 8, &srcLuma, &lumaD, &t);
    if (ImgOp_ResizeSetup(mem, w / 2, h / 2, 2, dc, dr, 8, &t) != VL_OK) {
      MMemFree(mem, guideBlock);
      return RENDER_NO_MEMORY;
    }
    ImgOp_Resize(pool, 8, &srcChroma, &chromaD, &t);
    MMemFree(mem, t.pu32Coef);
    ImgOp_Yuv444VuToBgr24(pool, 8, lumaD.data, static_cast<i32>(lumaD.step), chromaD.data,
                          static_cast<i32>(chromaD.step), dc, dr, ctx->matGuide.data,
                          static_cast<i32>(ctx->matGuide.step));
  }
  MMemFree(mem, guideBlock);

  // Depth-edge band: Canny edges of the disparity map, brought to the work
  // size, widened by a 3x3 mean and set to 255, then softened by another.
  u8* edgeBlock = static_cast<u8*>(MMemAlloc(mem, M + static_cast<size_t>(W) * H));
  if (!edgeBlock) return RENDER_NO_MEMORY;
  cv::Mat E(dr, dc, CV_8UC1, edgeBlock);
  cv::Mat T(H, W, CV_8UC1, edgeBlock + M);
  st = ImgOp_CannyEdges(mem, pool, 4, disp->data, static_cast<i32>(disp->step), E.data, static_cast<i32>(E.step),
                        dc, dr, 0, 10.0, 30.0);
  // Each further step depends on the one before, so the chain stops at the first failure and still
  // reaches the single free below.
  if (st == VL_OK) st = BringToSize(mem, pool, E, ctx->matEdgeBand);
  if (st == VL_OK)
    st = ImgOp_BoxMeanU8(pool, ctx->matEdgeBand.data, W, H, static_cast<i32>(ctx->matEdgeBand.step), T.data,
                         static_cast<i32>(T.step), 1);
  if (st == VL_OK) {
    // Without this the widened edge would be faint. A lone 255 pixel averages to about 28 over its
    // 3 x 3 neighbourhood; set to 255, that block gives 255 at the centre after the second mean,
    // 170 one pixel to the side and 85 two pixels away.
    ImgOp_BinarizeNonZero(pool, 8, T.data, W, H, static_cast<i32>(T.step));
    st = ImgOp_BoxMeanU8(pool, T.data, W, H, static_cast<i32>(T.step), ctx->matEdgeBand.data,
                         static_cast<i32>(ctx->matEdgeBand.step), 1);
  }
  MMemFree(mem, edgeBlock);
  return st == VL_OK ? RENDER_OK : RENDER_NO_MEMORY;
}

i32 RenderContext_WriteOutput(RenderContext* ctx, ImageFrame* out) {
  if (!ctx || !out) return RENDER_BAD_ARG;
  const u32 f = out->uPixFmt;
  // Two-plane output was rendered straight into the caller's frame, so nothing is left to do.
  if (IsTwoPlane(f)) return RENDER_OK;
  // A packed output needs the owned frame made by RenderContext_BindImages; without it there is no
  // picture to convert.
  if (!IsPacked24(f) || !ctx->pstOwnedOut) return RENDER_UNSUPPORTED;
  return ImgOp_CvtParallelChecked(f == PIXFMT_BGR24 ? ImgOp_Cvt802To201Parallel : ImgOp_Cvt802To204Parallel,
                                  ctx->pstPool, 8, ctx->pstOwnedOut, out);
}

void RenderContext_ReleaseMaskMats(RenderContext* ctx) {
  if (!ctx->pMaskMats) return;
  // iMaskMatLast is the index of the last element, not a count: 3 destroys elements 3, 2, 1 and 0.
  // The array sits in raw memory, so each destructor is called by hand before the block is freed.
  for (i32 i = ctx->iMaskMatLast; i >= 0; --i) ctx->pMaskMats[i].~Mat();
  MMemFree(0, ctx->pMaskMats);
  ctx->pMaskMats = nullptr;
  ctx->iMaskMatLast = 0;
}

// Frees what the context owns, but not the context's own memory, the pool or the caller's frames.
// Pointers are cleared as they go, so a second call finds nothing left to free.
void RenderContext_Destroy(RenderContext* ctx) {
  if (!ctx) return;
  FreeOwned(&ctx->pstOwnedIn);
  FreeOwned(&ctx->pstOwnedOut);
  // Cleared because they may point at the owned frames just freed or at the view whose luma is
  // released below.
  ctx->pstInImg = ctx->pstOutImg = nullptr;
  RenderContext_ReleaseMaskMats(ctx);
  MMemFree(0, ctx->puRecipTable);
  ctx->puRecipTable = nullptr;
  // The manager goes before the block it manages, as in RenderArena_Create.
  if (ctx->hMemMgr) MMemMgrDestroy(ctx->hMemMgr);
  ctx->hMemMgr = 0;
  MMemFree(0, ctx->pMemBlock);
  ctx->pMemBlock = nullptr;
  cv::Mat* mats[] = {&ctx->matInLuma, &ctx->matShineAux, &ctx->matSpotOut, &ctx->matLargeDisc, &ctx->matArtMask,
                     &ctx->matDispNorm, &ctx->matBlend, &ctx->matDispRefined, &ctx->matSplitSum16,
                     &ctx->matEdgeBand, &ctx->matSpot, &ctx->matShine, &ctx->matRadius, &ctx->matChromaOut,
                     &ctx->matLumaOut, &ctx->matChromaWeightSum, &ctx->matLumaWeightSum, &ctx->matChromaSum,
                     &ctx->matLumaSum, &ctx->matGuide, &ctx->matChroma, &ctx->matLuma};
  for (cv::Mat* m : mats) m->release();
  for (auto* set : {&ctx->vecChromaKernels, &ctx->vecLumaKernels}) {
    // Kernels are released one by one while the vector still holds them.
    for (size_t i = set->size(); i-- > 0;) BokehKernel_Release(&(*set)[i]);
    // Swapping with an empty vector also gives back the capacity, which clear() would keep.
    std::vector<cv::Ptr<BokehKernel>>().swap(*set);
  }
}
