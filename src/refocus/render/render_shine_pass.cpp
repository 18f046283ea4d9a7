/*
 * Draws shine spots into the luma and chroma outputs using the art-mask images. It first maps blur
 * values to mask indices, separately for luma and chroma, then splats luma at work size and chroma
 * with half-size copies of the spot and shine planes. It needs the mask images from the art-mask
 * set-up and the blur bounds and matSpotOut from the prepare step.
 */
#include <algorithm>

#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_sample.h"
#include "refocus/render/render_context.h"
#include "refocus/render/render_params.h"
#include "refocus/render/render_stages.h"
#include "refocus/render/shine_splat.h"

i32 Render_ShinePass(RenderContext* ctx, u16* lumaTable, u16* chromaTable, const cv::Mat* shineSource, i32 /*optA*/,
                     i32 /*optB*/) {
  if (!ctx->pMaskMats) return RENDER_OK;  // no art-mask images: nothing to draw with
  cv::Mat S = *shineSource;
  const i32 hc = ctx->matChromaOut.rows, wc = ctx->matChromaOut.cols;
  MMemOwnedList blocks(ctx->hMemMgr);
  u8* block = static_cast<u8*>(blocks.Alloc(2 * static_cast<size_t>(hc) * wc));
  if (!block) return RENDER_NO_MEMORY;
  cv::Mat A, B;
  ImgOp_MatWrap(&A, block, wc, hc, wc, CV_8UC1);
  ImgOp_MatWrap(&B, block + static_cast<size_t>(hc) * wc, wc, hc, wc, CV_8UC1);
  const i32 nL = std::min(ctx->iMaskLevel / 2, ctx->iMaskMatLast);
  // Chroma uses half the luma index, and at least 1 if that image exists: level 80 gives nL = 40
  // and nC = 20.
  const i32 nC = std::min(std::max(ctx->iMaskLevel / 4, 1), ctx->iMaskMatLast);
  const f32 range = static_cast<f32>(ctx->iBlurTop - ctx->iBlurFloor);
  // The last argument is the blur range per mask index: a range of 80 over 40 indices gives 2. The
  // lower limit of 1 avoids dividing by 0.
  Render_LevelRadiusTable(lumaTable, ctx->u8BlurMax, ctx->iBlurFloor, nL, range / static_cast<f32>(std::max(nL, 1)));
  Render_LevelRadiusTable(chromaTable, ctx->u8BlurMax, ctx->iBlurFloor, nC, range / static_cast<f32>(std::max(nC, 1)));
  // Blur values above the largest one the tables were built for keep its
  // entry.
  for (i32 i = ctx->u8BlurMax + 1; i < 256; ++i) {
    lumaTable[i] = lumaTable[ctx->u8BlurMax];
    chromaTable[i] = chromaTable[ctx->u8BlurMax];
  }
  WorkerPool* pool = ctx->pstPool;
  i32 st = ShineSplat_Luma(pool, ctx->hMemMgr, &ctx->matSpotOut, &ctx->matRadius, &ctx->matLumaOut, ctx->pMaskMats, nL,
                           lumaTable, &S, ctx->iRefineMode, static_cast<u64>(ctx->iQuarterSize));
  if (st != 0) return st;
  ImgOp_DownScale2x(pool, 8, ctx->matSpotOut.data, ctx->matSpotOut.cols, ctx->matSpotOut.rows,
                    static_cast<i32>(ctx->matSpotOut.step), A.data, wc, hc, wc);
  ImgOp_DownScale2x(pool, 8, S.data, S.cols, S.rows, static_cast<i32>(S.step), B.data, wc, hc, wc);
  return ShineSplat_Chroma(pool, ctx->hMemMgr, &A, &ctx->matRadius, &ctx->matChroma, &ctx->matChromaOut,
                           ctx->pMaskMats, nC, chromaTable, &B, ctx->puRecipTable, Render_RadiusTableCount(ctx));
}
