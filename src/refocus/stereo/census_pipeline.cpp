// Census stereo matcher core: the set-up and levels 1 to 3.
#include "refocus/stereo/census_pipeline.h"

#include "platform/mmem.h"
#include "refocus/stereo/block_match.h"
#include "refocus/stereo/census_level4.h"
#include "refocus/stereo/census_level5.h"
#include "refocus/stereo/census_transform.h"
#include "refocus/stereo/cross_aggregate.h"
#include "refocus/stereo/cross_arms.h"
#include "refocus/stereo/speckle.h"
#include "refocus/stereo/stereo_cost.h"

namespace {

inline i32 Max(i32 a, i32 b) { return a > b ? a : b; }
inline const i16* AsI16(const u16* p) { return reinterpret_cast<const i16*>(p); }

// Level 1: window matching on the full grid (mode 3).
i32 RunLevel1(CensusStereoCtx* ctx, WorkerPool* pool, const ImageFrame* main, const ImageFrame* aux,
              const IntRect* region) {
  const i32 H = main->iHeight, W = main->iWidth;
  const i32 Hs = ctx->iRows, Ws = ctx->iCols, dMin = ctx->iDispMin, N = ctx->iDispNum;
  if (ctx->iMode != 3 || Hs != H || Ws != W) return VL_BAD_ARG;
  const CensusStereoMargins mg = CensusStereo_Margins(W, aux->iWidth, region, dMin, N);
  // The window matcher needs a window's width and four bands of half-window
  // rows; the mirrored margins must come from the copied part of each row.
  if (W < 15 || H < 32 || mg.Wc <= Max(mg.needL - mg.lTake, mg.needR - mg.rTake)) return VL_BAD_ARG;
  const size_t n = static_cast<size_t>(Hs) * Ws;
  CensusStereoBuffers buf(ctx->hMem);
  u16* ident = static_cast<u16*>(buf.Take(ctx->hMem, 2u * static_cast<size_t>(Hs + Ws)));
  u8* P = ident ? static_cast<u8*>(buf.Take(ctx->hMem, n + static_cast<size_t>(mg.Wp) * Hs)) : nullptr;
  if (!ident || !P) return VL_NO_MEMORY;
  u16* identRows = ident;
  u16* identCols = ident + Hs;
  for (i32 j = 0; j < Hs; ++j) identRows[j] = static_cast<u16>(j);
  for (i32 i = 0; i < Ws; ++i) identCols[i] = static_cast<u16>(i);
  u8* padded = P + n;
  const u8* auxSrc = aux->pu8Plane[0] + static_cast<i64>(region->top) * aux->iPitch[0] + region->left - mg.lTake;
  CensusStereo_Prefilter(pool, main->pu8Plane[0], main->iPitch[0], P, Ws, Hs, Ws, 31);
  u8* copied = padded + (mg.needL - mg.lTake);
  CensusStereo_Prefilter(pool, auxSrc, aux->iPitch[0], copied, mg.Wp, Hs, mg.Wc, 31);
  CensusStereo_MirrorColumnsU8(copied, mg.Wp, mg.Wc, Hs, mg.needL - mg.lTake, mg.needR - mg.rTake);
  i32 st = CensusStereo_BlockMatch(pool, ctx->hMem, P, Ws, padded + mg.needL, mg.Wp, ctx->pRawDisp, ctx->pDisp,
                                   ctx->iDispPitch, ctx->pConf, ctx->iConfPitch, ctx->pGuard, ctx->iGuardPitch, Hs,
                                   Ws, 15, 31, 10, 25, 1, dMin, N);
  if (st != VL_OK) return st;
  st = CensusStereo_FilterSpeckles(pool, ctx->hMem, ctx->pDisp, ctx->iDispPitch, Hs, Ws, dMin, 64, 32);
  if (st != VL_OK) return st;
  return CensusStereo_PointPairStage(ctx, pool, main->pu8Plane[0], main->iPitch[0], H, W, identRows, identCols, 1);
}

// Levels 2 and 3: colour-weighted aggregation on the reduced grid.
i32 RunLevel23(CensusStereoCtx* ctx, WorkerPool* pool, const ImageFrame* main, const ImageFrame* aux,
               const IntRect* region) {
  const i32 level = ctx->iLevel;
  const i32 H = main->iHeight, W = main->iWidth, WB = aux->iWidth, HB = aux->iHeight;
  const i32 Hs = ctx->iRows, Ws = ctx->iCols, dMin = ctx->iDispMin, N = ctx->iDispNum;
  const size_t n = static_cast<size_t>(Hs) * Ws;
  const CensusStereoPenalties pen = CensusStereo_ModePenalties(ctx->iMode);
  const i32 s = (ctx->iColDiv + ctx->iColMul / 2) / ctx->iColMul;
  CensusStereoBuffers buf(ctx->hMem);
  CensusStereoLevelViews lv;
  const bool views = CensusStereo_TakeLevelViews(&buf, ctx, H, W, WB, HB, &lv);
  // The volumes come from the matcher's memory (CensusStereo_ModeWorkSize
  // counts them for up to 128 disparities).
  u8* V = views ? static_cast<u8*>(buf.Take(ctx->hMem, n * N)) : nullptr;
  void* S = nullptr;
  if (V && level == 3) S = buf.Take(ctx->hMem, n * N * (pen.tiny ? 1 : 2));
  i16* scratch = (V && (level == 2 || S)) ? static_cast<i16*>(buf.Take(ctx->hMem, 2 * n)) : nullptr;
  if (!scratch) return VL_NO_MEMORY;
  const u16* RowDown = lv.RowDown;
  const u16* ColDown = lv.ColDown;
  const u16* ColUp = lv.ColUp;
  const u8* grey = lv.grey;
  u8* const* arms = lv.arms;
  const i32 VPitch = Ws * N;

  // Level 2 takes its colours from the unsmoothed luma, level 3 from the
  // smoothed one.
  i32 st = CensusStereo_LevelViews(ctx, pool, main, aux, level == 2, &lv);
  if (st == VL_OK) st = CensusStereo_LevelCosts(ctx, pool, &lv, H, W, WB, region, V, VPitch);
  if (st != VL_OK) return st;

  if (level == 2) {
    u8* floored = static_cast<u8*>(buf.Take(ctx->hMem, 4 * n));
    if (!floored) return VL_NO_MEMORY;
    CensusStereo_ArmFloor(pool, arms[0], arms[1], arms[2], arms[3], floored, floored + n, floored + 2 * n,
                          floored + 3 * n, Ws, Hs, Ws, 1);
    st = CensusStereo_CrossAggregateSelect(pool, 0, V, V, VPitch, floored, floored + n, floored + 2 * n,
                                           floored + 3 * n, Ws, ctx->pRawDisp, ctx->pDisp, scratch,
                                           ctx->iDispPitch, ctx->pConf, ctx->iConfPitch, Hs, Ws, dMin, N, s, W,
                                           AsI16(ColDown), AsI16(ColUp));
    buf.Release(floored);
    if (st == VL_OK) st = CensusStereo_GuardRefineMap(pool, ctx->hMem, ctx->pDisp, ctx->iDispPitch, arms, Ws, Hs,
                                                      Ws, dMin, N);
    if (st == VL_OK) st = CensusStereo_FilterSpeckles(pool, ctx->hMem, ctx->pDisp, ctx->iDispPitch, Hs, Ws, dMin,
                                                      48, 32);
    if (st != VL_OK) return st;
    return CensusStereo_PointPairStage(ctx, pool, main->pu8Plane[0], main->iPitch[0], H, W, RowDown, ColDown, 1);
  }

  // Nothing reads the aggregated volume after the selection: S is working
  // memory only.
  st = CensusStereo_FilterAndAggregateLR(pool, grey, Ws, arms, Ws, V, V, S, VPitch, ctx->pRawDisp, ctx->pDisp,
                                         scratch, ctx->iDispPitch, ctx->pConf, ctx->iConfPitch, s, Hs, Ws, dMin, N,
                                         &pen, W, ColDown, ColUp, ctx->hArenaMem, 0);
  if (st == VL_OK) st = CensusStereo_CleanupLevel3(ctx, pool, arms, Ws);
  if (st != VL_OK) return st;
  // The point-pair tail, occlusion fill included, runs only without bypass.
  st = CensusStereo_PointPairStage(ctx, pool, main->pu8Plane[0], main->iPitch[0], H, W, RowDown, ColDown, 2);
  if (st != VL_OK || ctx->u64PairBypass != 0) return st;
  CensusStereo_FillOcclusions(pool, ctx->pDisp, ctx->iDispPitch, ctx->pConf, ctx->iConfPitch, Hs, Ws, dMin, 0x2000);
  return VL_OK;
}

}  // namespace

i32 CensusStereo_Compute(CensusStereoCtx* ctx, WorkerPool* pool, const ImageFrame* main, const ImageFrame* aux,
                         const IntRect* region, const CensusStereoParams* params) {
  if (!ctx || !main || !aux || !region || !params) return VL_BAD_ARG;
  const i32 level = params->iLevel, mode = params->iMode;
  if (level < 1 || level > 5) return VL_BAD_ARG;
  if (mode != 1 && mode != 2 && mode != 3 && mode != 7 && mode != 8) return VL_BAD_ARG;
  if (main->uPixFmt != PIXFMT_NV21 || aux->uPixFmt != PIXFMT_GRAY8) return VL_BAD_ARG;
  const i32 H = main->iHeight, W = main->iWidth;
  // 64-bit: the region's corners may lie anywhere in the 32-bit range.
  if (static_cast<i64>(region->bottom) - region->top != H || static_cast<i64>(region->right) - region->left != W)
    return VL_BAD_ARG;
  // The region must lie inside the auxiliary view: every row and column of
  // it is read.
  if (region->left < 0 || region->top < 0 || region->right > aux->iWidth || region->bottom > aux->iHeight)
    return VL_BAD_ARG;
  if (!main->pu8Plane[0] || !main->pu8Plane[1] || !aux->pu8Plane[0] || params->iDispNum < 1) return VL_BAD_ARG;
  // Every row is read over its full width; an NV21 chroma row holds the pairs
  // of W rounded up to even pixels.
  if (main->iPitch[0] < W || main->iPitch[1] < W + (W & 1) || aux->iPitch[0] < aux->iWidth) return VL_BAD_ARG;
  const i32 Hs = CensusStereo_ReducedSize(H, params->iRowDiv, params->iRowMul);
  const i32 Ws = CensusStereo_ReducedSize(W, params->iColDiv, params->iColMul);
  // The stages need at least a few rows and columns on both grids, and the
  // reduced grid must not be larger than the view (index tables).
  if (H < 8 || W < 8 || Hs < 4 || Ws < 4 || Hs > H || Ws > W || params->iRowMul < 1 || params->iColMul < 1)
    return VL_BAD_ARG;
  // The index tables hold u16 entries, and the maps' sizes are counted in
  // 32 bits.
  if (H > 65536 || W > 65536 || 7 * static_cast<i64>(Hs) * Ws > INT32_MAX) return VL_UNSUPPORTED;
  ctx->iLevel = level;
  ctx->iMode = mode;
  ctx->iDispMin = params->iDispMin;
  ctx->iDispNum = params->iDispNum;
  ctx->iRowDiv = params->iRowDiv;
  ctx->iRowMul = params->iRowMul;
  ctx->iColDiv = params->iColDiv;
  ctx->iColMul = params->iColMul;
  ctx->iRows = Hs;
  ctx->iCols = Ws;
  const size_t n = static_cast<size_t>(Hs) * Ws;
  MMemFree(ctx->hMem, ctx->pBlock);
  ctx->pBlock = static_cast<u8*>(MMemAlloc(ctx->hMem, 7 * n));
  if (!ctx->pBlock) {
    ctx->pDisp = ctx->pRawDisp = nullptr;
    ctx->pConf = nullptr;
    ctx->pGuard = nullptr;
    return VL_NO_MEMORY;
  }
  ctx->pConf = reinterpret_cast<u16*>(ctx->pBlock);
  ctx->pDisp = reinterpret_cast<i16*>(ctx->pBlock + 2 * n);
  ctx->pRawDisp = reinterpret_cast<i16*>(ctx->pBlock + 4 * n);
  ctx->pGuard = ctx->pBlock + 6 * n;
  ctx->iDispPitch = ctx->iConfPitch = ctx->iGuardPitch = Ws;
  switch (level) {
    case 1: return RunLevel1(ctx, pool, main, aux, region);
    case 4: return CensusStereo_RunLevel4(ctx, pool, main, aux, region);
    case 5: return CensusStereo_RunLevel5(ctx, pool, main, aux, region);
    default: return RunLevel23(ctx, pool, main, aux, region);
  }
}
