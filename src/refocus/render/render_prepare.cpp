/*
 * Prepares a render before blurring: a shared routine builds the radius map with its closeness and
 * sharpness maps, combines them with the shine map into 16-bit weights, checks for shine spots and
 * builds the summed-area tables. Three thin entry points select the variant. The weights go
 * straight into the interior of a padded plane, so the table builder only has to fill the margin.
 * The set-up must have run first, because kernels, diameters and tables are taken from the context
 * as they are.
 */
#include <algorithm>

#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_mask.h"
#include "refocus/render/render_context.h"
#include "refocus/render/render_radius.h"
#include "refocus/render/render_sat.h"
#include "refocus/render/render_stage_times.h"
#include "refocus/render/render_stages.h"
#include "refocus/render/shine_weight.h"

namespace {

enum PrepareKind { kDefault, kMNDS, kMNTP };

i32 Prepare(RenderContext* ctx, const cv::Mat* dispNorm, u8 focus, i32 kind) {
  if (ctx->vecLumaKernels.empty() || ctx->matLuma.empty()) return RENDER_BAD_ARG;
  const cv::Ptr<BokehKernel> largest = ctx->vecLumaKernels.back();
  const i32 area = largest->iArea;
  const i32 pad = ctx->iLumaDiam / 2;
  const i32 H = ctx->matRadius.rows, W = ctx->matRadius.cols;
  const i32 ph = ctx->matLuma.rows + 2 * pad, pw = ctx->matLuma.cols + 2 * pad;
  WorkerPool* pool = ctx->pstPool;
  MMemOwnedList blocks(ctx->hMemMgr);

  cv::Mat padded;
  if (kind == kMNTP) {
    // The two-pass set-up makes matSplitSum16 D - 1 larger than matLuma; as D is odd this equals 2
    // * pad, for example 20 for D = 21. A plane of another size is rejected.
    padded = ctx->matSplitSum16;
    if (padded.rows != ph || padded.cols != pw) return RENDER_BAD_ARG;
  } else {
    void* p = blocks.Alloc(static_cast<size_t>(ph) * pw * 2);
    if (!p) return RENDER_NO_MEMORY;
    ImgOp_MatWrap(&padded, p, pw, ph, pw * 2, CV_16SC1);
  }
  // A view, not a copy: weights written here land inside padded, whose margin is not filled yet.
  cv::Mat interior(padded, cv::Rect(pad, pad, W, H));
  cv::Mat mask, closeness, sharpness;
  u8* pm = nullptr;
  if (kind == kDefault) {
    pm = static_cast<u8*>(blocks.Alloc(static_cast<size_t>(W) * H));
    if (!pm) return RENDER_NO_MEMORY;
    ImgOp_MatWrap(&mask, pm, W, H, W, CV_8UC1);
  }
  u8* pc = static_cast<u8*>(blocks.Alloc(static_cast<size_t>(W) * H));
  u8* ps = static_cast<u8*>(blocks.Alloc(static_cast<size_t>(W) * H));
  if (!pc || !ps) return RENDER_NO_MEMORY;
  ImgOp_MatWrap(&closeness, pc, W, H, W, CV_8UC1);
  ImgOp_MatWrap(&sharpness, ps, W, H, W, CV_8UC1);

  i32 st = Render_BuildRadiusMap(ctx, dispNorm, &ctx->matRadius, focus, &ctx->matEdgeBand, &closeness, &sharpness);
  if (st != 0) return st;
  RENDER_STAGE("prepare: radius map");
  // A context whose shine map was never built has no shine.
  if (ctx->matShine.size() != ctx->matRadius.size()) ctx->matShine = cv::Mat::zeros(H, W, CV_8UC1);

  if (kind == kDefault) {
    ShineWeight_Build(pool, &closeness, &ctx->matShine, &sharpness, &interior, &mask, area);
    blocks.Free(ps);
    blocks.Free(pc);
    ctx->iSpotHit = ShineSpots_Check(&mask, ctx->iSpotAreaThresh, ctx->iSpotCountThresh, &ctx->iSpotArea,
                                     &ctx->iSpotCount);
  } else {
    if (ctx->matSpotOut.size() != ctx->matRadius.size()) ctx->matSpotOut.create(H, W, CV_8UC1);
    ShineWeight_BuildGain(pool, &closeness, &ctx->matShine, &sharpness, &interior, &ctx->matSpotOut);
    // The closeness map has been consumed, so its buffer is reused for the binary spot mask and
    // may only be freed after the check below.
    ImgOp_BinarizeAbove(pool, 8, &ctx->matSpotOut, &closeness, 1);
    RENDER_STAGE("prepare: weights");
    ctx->iSpotHit = ShineSpots_Check(&closeness, ctx->iSpotAreaThresh, ctx->iSpotCountThresh, &ctx->iSpotArea,
                                     &ctx->iSpotCount);
    blocks.Free(ps);
    blocks.Free(pc);
    RENDER_STAGE("prepare: spot check");
  }
  // The weights stay behind in matSplitSum16, which belongs to the context and outlives this call;
  // no table is built.
  if (kind == kMNTP) return RENDER_OK;
  return Render_BuildSumTables(ctx, &ctx->matLuma, &ctx->matChroma, &interior, &padded, pad);
}

}  // namespace

i32 Render_PrepareDefault(RenderContext* ctx, const cv::Mat* dispNorm, u8 focus) {
  return Prepare(ctx, dispNorm, focus, kDefault);
}

i32 Render_PrepareMNDS(RenderContext* ctx, const cv::Mat* dispNorm, u8 focus) {
  return Prepare(ctx, dispNorm, focus, kMNDS);
}

i32 Render_PrepareMNTP(RenderContext* ctx, const cv::Mat* dispNorm, u8 focus) {
  return Prepare(ctx, dispNorm, focus, kMNTP);
}
