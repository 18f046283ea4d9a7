// Census stereo matcher core: set-up, levels 1 to 3, the point-pair tail and
// the sub-drivers.
#include "refocus/stereo/census_pipeline.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/stereo/block_match.h"
#include "refocus/stereo/census_level4.h"
#include "refocus/stereo/census_level5.h"
#include "refocus/stereo/census_cost_rows.h"
#include "refocus/stereo/census_transform.h"
#include "refocus/stereo/cross_aggregate.h"
#include "refocus/stereo/cross_arms.h"
#include "refocus/stereo/cross_gradient.h"
#include "refocus/stereo/gradient_mean.h"
#include "refocus/stereo/mixed_support.h"
#include "refocus/stereo/point_check.h"
#include "refocus/stereo/sgm_paths.h"
#include "refocus/stereo/sgm_paths_lr.h"
#include "refocus/stereo/speckle.h"
#include "refocus/stereo/stereo_color.h"
#include "refocus/stereo/stereo_cost.h"
#include "refocus/stereo/stereo_smooth.h"
#include "refocus/stereo/stereo_bands.h"

namespace {

inline i32 Max(i32 a, i32 b) { return a > b ? a : b; }
inline i32 Min(i32 a, i32 b) { return a < b ? a : b; }
inline size_t MaxZ(size_t a, size_t b) { return a > b ? a : b; }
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
  u16* idx = static_cast<u16*>(buf.Take(ctx->hMem, 2u * static_cast<size_t>(Hs + Ws + H + W)));
  u8* img = idx ? static_cast<u8*>(buf.Take(ctx->hMem, static_cast<size_t>(W) * H + 4 * n +
                                                           static_cast<size_t>(WB) * HB))
                : nullptr;
  u8* weights = img ? static_cast<u8*>(buf.Take(ctx->hMem, 4 * n)) : nullptr;
  // The volumes come from the matcher's memory (CensusStereo_ModeWorkSize
  // counts them for up to 128 disparities).
  u8* V = weights ? static_cast<u8*>(buf.Take(ctx->hMem, n * N)) : nullptr;
  void* S = nullptr;
  if (V && level == 3) S = buf.Take(ctx->hMem, n * N * (pen.tiny ? 1 : 2));
  i16* scratch = (V && (level == 2 || S)) ? static_cast<i16*>(buf.Take(ctx->hMem, 2 * n)) : nullptr;
  if (!scratch) return VL_NO_MEMORY;
  u16* RowDown = idx;
  u16* ColDown = RowDown + H;
  u16* RowUp = ColDown + W;
  u16* ColUp = RowUp + Hs;
  u8* smMain = img;
  u8* smAux = smMain + static_cast<size_t>(W) * H;
  u8* rgb = smAux + static_cast<size_t>(WB) * HB;
  u8* grey = rgb + 3 * n;
  u8* const arms[4] = {weights, weights + n, weights + 2 * n, weights + 3 * n};
  const i32 VPitch = Ws * N;

  CensusStereo_BuildIndexTables(H, W, Hs, Ws, ctx->iRowDiv, ctx->iRowMul, RowDown, RowUp, ctx->iColDiv,
                                ctx->iColMul, ColDown, ColUp);
  i32 st = CensusStereo_BoxMean3x3(pool, main->pu8Plane[0], main->iPitch[0], smMain, W, H, W);
  if (st == VL_OK) st = CensusStereo_BoxMean3x3(pool, aux->pu8Plane[0], aux->iPitch[0], smAux, WB, HB, WB);
  if (st != VL_OK) return st;
  // Level 2 takes its colours from the unsmoothed luma, level 3 from the
  // smoothed one.
  if (level == 2)
    CensusStereo_YuvToRgb(pool, main->pu8Plane[0], main->iPitch[0], main->pu8Plane[1], main->iPitch[1], H, W, rgb,
                          3 * Ws, grey, Ws, Hs, Ws, RowUp, ColUp);
  else
    CensusStereo_YuvToRgb(pool, smMain, W, main->pu8Plane[1], main->iPitch[1], H, W, rgb, 3 * Ws, grey, Ws, Hs, Ws,
                          RowUp, ColUp);
  st = CensusStereo_TransformDriver(pool, ctx->hMem, smMain, W, H, W, smAux, WB, WB, region, V, VPitch, Hs, Ws, dMin,
                                    N, ctx->iMode, RowUp, ColUp);
  if (st == VL_OK) st = CensusStereo_ColorArms(pool, ctx->hMem, rgb, 3 * Ws, arms, Ws, Hs, Ws);
  if (st == VL_OK)
    st = CensusStereo_CrossGradientMap(pool, ctx->hMem, grey, Ws, arms[0], arms[1], arms[2], arms[3], Ws,
                                       ctx->pGuard, ctx->iGuardPitch, Hs, Ws);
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

  st = CensusStereo_FilterAndAggregateLR(pool, grey, Ws, arms, Ws, V, V, S, VPitch, ctx->pRawDisp, ctx->pDisp,
                                         scratch, ctx->iDispPitch, ctx->pConf, ctx->iConfPitch, s, Hs, Ws, dMin, N,
                                         &pen, W, ColDown, ColUp);
  if (st == VL_OK) st = CensusStereo_CleanupLevel3(ctx, pool, arms, Ws);
  if (st != VL_OK) return st;
  // The point-pair tail, occlusion fill included, runs only without bypass.
  st = CensusStereo_PointPairStage(ctx, pool, main->pu8Plane[0], main->iPitch[0], H, W, RowDown, ColDown, 2);
  if (st != VL_OK || ctx->u64PairBypass != 0) return st;
  CensusStereo_FillOcclusions(pool, ctx->pDisp, ctx->iDispPitch, ctx->pConf, ctx->iConfPitch, Hs, Ws, dMin, 0x2000);
  return VL_OK;
}

}  // namespace

void CensusStereo_AdviseHugePages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (!p || bytes < 2 * kHuge) return;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

CensusStereoPenalties CensusStereo_ModePenalties(i32 mode) {
  CensusStereoPenalties p;
  switch (mode) {
    case 2: p.P1 = 10; p.P2 = 40; p.Cmax = 62; break;
    case 3: p.P1 = 8; p.P2 = 36; p.Cmax = 62; break;
    case 7: p.P1 = 20; p.P2 = 80; p.Cmax = 158; break;
    case 8: p.P1 = 8; p.P2 = 24; p.Cmax = 48; break;
    default: p.P1 = 4; p.P2 = 12; p.Cmax = 24; break;
  }
  p.narrow = (p.Cmax + p.P2 < 256) ? 1 : 0;
  p.tiny = (p.Cmax + p.P2 < 64) ? 1 : 0;
  return p;
}

CensusStereoMargins CensusStereo_Margins(i32 W, i32 WB, const IntRect* region, i32 dMin, i32 N) {
  CensusStereoMargins m;
  m.needL = Max(dMin + N - 1, 0);
  m.needR = -Min(dMin, 0);
  m.Wp = W + m.needL + m.needR;
  m.lTake = Min(region->left, m.needL);
  m.rTake = Min(WB - region->right, m.needR);
  m.Wc = W + m.lTake + m.rTake;
  return m;
}

i32 CensusStereo_PointPairStage(CensusStereoCtx* ctx, WorkerPool* pool, const u8* luma, i32 lumaPitch, i32 H,
                                i32 W, const u16* RowDown, const u16* ColDown, i32 test) {
  if (ctx->u64PairBypass != 0) return VL_OK;
  const i32 Hs = ctx->iRows, Ws = ctx->iCols, dMin = ctx->iDispMin, N = ctx->iDispNum;
  const i32 st = CensusStereo_PointPairCheck(pool, ctx->hMem, ctx->pDisp, ctx->iDispPitch, Hs, Ws, luma, lumaPitch,
                                             0.08f, H, W, dMin, N, RowDown, ColDown, ctx->pPairs, ctx->iPairCount,
                                             ctx->iLowerBound, ctx->iUpperBound, 1, test, 2, 2, 2);
  CensusStereo_ValidRangePooled(pool, ctx->pDisp, ctx->iDispPitch, Hs, Ws, dMin, &ctx->iValidMin, &ctx->iValidMax);
  CensusStereo_InvalidateRange(pool, ctx->pRawDisp, ctx->iDispPitch, Hs, Ws, dMin, ctx->iValidMin, ctx->iValidMax);
  return st;
}

i32 CensusStereo_ColorArms(WorkerPool* pool, MemHandle mem, const u8* rgb, i32 rgbPitch, u8* const arms[4],
                           i32 armPitch, i32 Hs, i32 Ws) {
  return CensusStereo_CrossArms(pool, mem, rgb, rgbPitch, arms[0], arms[1], arms[2], arms[3], armPitch, Hs, Ws, 20,
                                8, 17, 34);
}

i32 CensusStereo_GuardRefineMap(WorkerPool* pool, MemHandle mem, i16* disp, i32 dispPitch, const u8* const arms[4],
                                i32 armPitch, i32 Hs, i32 Ws, i32 dMin, i32 N) {
  return CensusStereo_InvalidateMixedSupport(0.3f, pool, mem, disp, dispPitch, arms[0], arms[1], arms[2], arms[3],
                                             armPitch, Hs, Ws, dMin, N);
}

i32 CensusStereo_CleanupLevel3(CensusStereoCtx* ctx, WorkerPool* pool, const u8* const arms[4], i32 armPitch) {
  const i32 Hs = ctx->iRows, Ws = ctx->iCols, dMin = ctx->iDispMin, N = ctx->iDispNum;
  // Two guarded refinements (as CensusStereo_GuardRefineMap twice) over one
  // working block.
  i32 st = CensusStereo_InvalidateMixedSupportRepeated(2, 0.3f, pool, ctx->hMem, ctx->pDisp, ctx->iDispPitch, arms[0],
                                                       arms[1], arms[2], arms[3], armPitch, Hs, Ws, dMin, N);
  if (st != VL_OK) return st;
  const i32 b = Max(Hs >> 5, 15);
  // The border-seeded filter and then the guarded one, from one pass over
  // the map's regions.
  return CensusStereo_FilterSpecklesBorderGuarded(pool, ctx->hMem, ctx->pDisp, ctx->iDispPitch, ctx->pGuard,
                                                  ctx->iGuardPitch, Hs, Ws, 12, dMin, 64, 32, b, b,
                                                  b + Max(dMin + N - 1, 0), b - Min(dMin, 0));
}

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

// ---------------------------------------------------------------------------
// Sub-drivers

void CensusStereo_YuvToRgbRows(void* arg) {
  const CensusStereoYuvBand* b = static_cast<const CensusStereoYuvBand*>(arg);
  // With every column kept (the column table is the identity) a row is a
  // plain NV21 row conversion and a copy of the luma.
  bool allCols = true;
  for (i32 i = 0; allCols && i < b->Ws; ++i) allCols = b->ColUp[i] == i;
  const auto rowFn = VlSimd_Pick(VL_K_STEREO_NV21_TO_BGR, CensusStereo_Nv21ToBgrRow_C, CensusStereo_Nv21ToBgrRow_NEON);
  for (i32 j = b->first; j < b->end; ++j) {
    const i32 r = b->RowUp[j];
    const u8* lrow = b->luma + static_cast<i64>(r) * b->lumaPitch;
    const u8* crow = b->chroma + static_cast<i64>(r >> 1) * b->chromaPitch;
    u8* rgb = b->rgb + static_cast<i64>(j) * b->rgbPitch;
    u8* grey = b->grey + static_cast<i64>(j) * b->greyPitch;
    if (allCols) {
      rowFn(lrow, crow, rgb, b->Ws);
      std::memcpy(grey, lrow, static_cast<size_t>(b->Ws));
      continue;
    }
    for (i32 i = 0; i < b->Ws; ++i) {
      const i32 c = b->ColUp[i];
      const u8 Y = lrow[c];
      grey[i] = Y;
      CensusStereo_YuvPixelToRgb(Y, crow[c | 1], crow[c & ~1], &rgb[3 * i], &rgb[3 * i + 1], &rgb[3 * i + 2]);
    }
  }
}

void CensusStereo_YuvToRgb(WorkerPool* pool, const u8* luma, i32 lumaPitch, const u8* chroma, i32 chromaPitch,
                           i32 H, i32 W, u8* rgb, i32 rgbPitch, u8* grey, i32 greyPitch, i32 Hs, i32 Ws,
                           const u16* RowUp, const u16* ColUp) {
  (void)H;
  (void)W;
  const CensusStereoYuvBand proto{luma, lumaPitch, chroma, chromaPitch, rgb, rgbPitch, grey, greyPitch, Ws,
                                  RowUp, ColUp, 0, 0};
  VlBand_RunRows(pool, CensusStereo_YuvToRgbRows, proto, Hs, CensusStereo_PoolBands(pool), false,
                 [](CensusStereoYuvBand& r, VlRowBand b, i32) {
                   r.first = b.first;
                   r.end = b.end;
                 });
}

i32 CensusStereo_PaddedCensus(WorkerPool* pool, MemHandle mem, const u8* imgA, i32 pitchA, i32 rowsA, i32 colsA,
                              const u8* imgB, i32 pitchB, i32 rowsB, i32 colsB, u32* censusA, i32 censusAPitch,
                              u32* censusB, i32 censusBPitch, i32 Hs, const u16* RowUp) {
  const i32 pa = colsA + 4, pb = colsB + 4;
  const size_t sa = static_cast<size_t>(pa) * (rowsA + 4), sb = static_cast<size_t>(pb) * (rowsB + 4);
  u8* work = static_cast<u8*>(MMemAlloc(mem, sa + sb));
  if (!work) return VL_NO_MEMORY;
  u8* copyA = work;
  u8* copyB = work + sa;
  CensusStereo_PadReflect(imgA, pitchA, copyA, pa, rowsA, colsA, 2, 2, 2, 2);
  CensusStereo_PadReflect(imgB, pitchB, copyB, pb, rowsB, colsB, 2, 2, 2, 2);
  CensusStereo_Census5x5Table(pool, copyA + 2 * pa + 2, pa, censusA, censusAPitch, Hs, colsA, RowUp);
  CensusStereo_Census5x5Table(pool, copyB + 2 * pb + 2, pb, censusB, censusBPitch, Hs, colsB, RowUp);
  MMemFree(mem, work);
  return VL_OK;
}

i32 CensusStereo_TransformDriver(WorkerPool* pool, MemHandle mem, const u8* main, i32 mainPitch, i32 H, i32 W,
                                 const u8* aux, i32 auxPitch, i32 WB, const IntRect* region, u8* V, i32 VPitch,
                                 i32 Hs, i32 Ws, i32 dMin, i32 N, i32 mode, const u16* RowUp, const u16* ColUp) {
  if (mode != 1 && mode != 2 && mode != 3 && mode != 7 && mode != 8) return VL_BAD_ARG;
  const CensusStereoMargins mg = CensusStereo_Margins(W, WB, region, dMin, N);
  const i32 padL = mg.needL - mg.lTake, padR = mg.needR - mg.rTake;
  // Mirrored margins reflect the copied columns, so these must be wider
  // than either margin; the bordered copies need more rows and columns than
  // their borders.
  if (mg.Wc <= Max(padL, padR) || H < 5 || W < 4) return VL_BAD_ARG;
  const u8* auxSrc = aux + static_cast<i64>(region->top) * auxPitch + region->left - mg.lTake;
  const i32 Wp = mg.Wp, Wc = mg.Wc;
  const size_t hs = static_cast<size_t>(Hs);
  const i16* colMap = AsI16(ColUp);

  // Mode 7 row by row: the descriptor rows of both views go straight into
  // the volume while they are in the cache.
  if (mode == 7)
    return CensusStereo_CensusPrefilterCost(pool, mem, main, mainPitch, H, W, auxSrc, auxPitch, Wc, padL, padR,
                                            mg.needL, V, VPitch, Hs, Ws, dMin, N, RowUp, colMap);

  if (mode == 1 || mode == 7) {
    const size_t words = hs * (W + Wp);
    const size_t bytes = words * 4 + (mode == 7 ? words : 0);
    u8* work = static_cast<u8*>(MMemAlloc(mem, bytes));
    if (!work) return VL_NO_MEMORY;
    u32* cMain = reinterpret_cast<u32*>(work);
    u32* cAux = cMain + hs * W;
    i32 st = CensusStereo_PaddedCensus(pool, mem, main, mainPitch, H, W, auxSrc, auxPitch, H, Wc, cMain, W,
                                       cAux + padL, Wp, Hs, RowUp);
    if (st == VL_OK) {
      CensusStereo_MirrorColumnsU32(cAux + padL, Wp, Wc, Hs, padL, padR);
      if (mode == 1) {
        CensusStereo_HammingCost32(pool, cMain, W, cAux + mg.needL, Wp, V, VPitch, dMin, N, Hs, Ws, colMap);
      } else {
        u8* pMain = work + words * 4;
        u8* pAux = pMain + hs * W;
        CensusStereo_PrefilterTable(pool, main, mainPitch, pMain, W, Hs, W, RowUp, 31);
        CensusStereo_PrefilterTable(pool, auxSrc, auxPitch, pAux + padL, Wp, Hs, Wc, RowUp, 31);
        CensusStereo_MirrorColumnsU8(pAux + padL, Wp, Wc, Hs, padL, padR);
        CensusStereo_HammingPrefilterCost(pool, cMain, W, pMain, W, cAux + mg.needL, Wp, pAux + mg.needL, Wp, 4, V,
                                          VPitch, dMin, N, Hs, Ws, colMap);
      }
    }
    MMemFree(mem, work);
    return st;
  }

  if (mode == 3) {
    u8* work = static_cast<u8*>(MMemAlloc(mem, hs * W + static_cast<size_t>(Wp) * hs));
    if (!work) return VL_NO_MEMORY;
    u8* pMain = work;
    u8* pAux = work + hs * W;
    CensusStereo_PrefilterTable(pool, main, mainPitch, pMain, W, Hs, W, RowUp, 31);
    CensusStereo_PrefilterTable(pool, auxSrc, auxPitch, pAux + padL, Wp, Hs, Wc, RowUp, 31);
    CensusStereo_MirrorColumnsU8(pAux + padL, Wp, Wc, Hs, padL, padR);
    CensusStereo_PrefilterCost(pool, pMain, W, pAux + mg.needL, Wp, V, VPitch, dMin, N, Hs, Ws, colMap);
    MMemFree(mem, work);
    return VL_OK;
  }

  // Modes 2 and 8: two census words per pixel.
  u32* words = static_cast<u32*>(MMemAlloc(mem, hs * (Wp + W) * 8));
  if (!words) return VL_NO_MEMORY;
  u32* mainA = words;
  u32* mainB = mainA + hs * W;
  u32* auxA = mainB + hs * W;
  u32* auxB = auxA + hs * Wp;
  i32 st = VL_OK;
  if (mode == 2) {
    const i32 pm = W + 6, pa = Wc + 6;
    const size_t sm = static_cast<size_t>(pm) * (H + 8);
    u8* copies = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(H + 8) * (pm + pa)));
    if (!copies) {
      MMemFree(mem, words);
      return VL_NO_MEMORY;
    }
    u8* cm = copies;
    u8* ca = copies + sm;
    CensusStereo_PadReflect(main, mainPitch, cm, pm, H, W, 4, 4, 3, 3);
    CensusStereo_PadReflect(auxSrc, auxPitch, ca, pa, H, Wc, 4, 4, 3, 3);
    CensusStereo_Census9x7(pool, cm + 4 * pm + 3, pm, mainA, mainB, W, Hs, W, RowUp);
    CensusStereo_Census9x7(pool, ca + 4 * pa + 3, pa, auxA + padL, auxB + padL, Wp, Hs, Wc, RowUp);
    MMemFree(mem, copies);
  } else {
    const i32 pm = W + 4, pa = Wc + 4;
    const size_t em = static_cast<size_t>(pm) * (H + 4), ea = static_cast<size_t>(pa) * (H + 4);
    u8* work = static_cast<u8*>(MMemAlloc(mem, (em + ea) * 5));
    if (!work) {
      MMemFree(mem, words);
      return VL_NO_MEMORY;
    }
    i16* gradM = reinterpret_cast<i16*>(work);
    i16* meanM = gradM + em;
    i16* gradA = meanM + em;
    i16* meanA = gradA + ea;
    u8* cm = reinterpret_cast<u8*>(meanA + ea);
    u8* ca = cm + em;
    CensusStereo_PadReflect(main, mainPitch, cm, pm, H, W, 2, 2, 2, 2);
    CensusStereo_PadReflect(auxSrc, auxPitch, ca, pa, H, Wc, 2, 2, 2, 2);
    CensusStereo_SobelX(pool, cm, pm, gradM, pm, H + 4, pm);
    CensusStereo_SobelX(pool, ca, pa, gradA, pa, H + 4, pa);
    st = CensusStereo_BoxMeanS16(pool, gradM, pm, meanM, pm, H + 4, pm, 2);
    if (st == VL_OK) st = CensusStereo_BoxMeanS16(pool, gradA, pa, meanA, pa, H + 4, pa, 2);
    if (st == VL_OK) {
      const i32 om = 2 * pm + 2, oa = 2 * pa + 2;
      CensusStereo_Census5x5TwoBit(pool, cm + om, pm, gradM + om, pm, meanM + om, pm, mainA, mainB, W, Hs, W, RowUp);
      CensusStereo_Census5x5TwoBit(pool, ca + oa, pa, gradA + oa, pa, meanA + oa, pa, auxA + padL, auxB + padL, Wp,
                                   Hs, Wc, RowUp);
    }
    MMemFree(mem, work);
  }
  if (st == VL_OK) {
    CensusStereo_MirrorColumnsU32(auxA + padL, Wp, Wc, Hs, padL, padR);
    CensusStereo_MirrorColumnsU32(auxB + padL, Wp, Wc, Hs, padL, padR);
    CensusStereo_HammingCost64(pool, mainA, mainB, W, auxA + mg.needL, auxB + mg.needL, Wp, V, VPitch, dMin, N, Hs,
                               Ws, colMap);
  }
  MMemFree(mem, words);
  return st;
}

i32 CensusStereo_FilterAndAggregateLR(WorkerPool* pool, const u8* grey, i32 greyPitch, const u8* const arms[4],
                                      i32 armPitch, u8* V, u8* Vout, void* S, i32 VPitch, i16* rawDisp,
                                      i16* refDisp, i16* scratch, i32 dispPitch, u16* conf, i32 confPitch, i32 s,
                                      i32 Hs, i32 Ws, i32 dMin, i32 N, const CensusStereoPenalties* pen, i32 W,
                                      const u16* ColDown, const u16* ColUp) {
  const size_t bytes =
      MaxZ(MaxZ(static_cast<size_t>(CensusStereo_CrossAggregateWorkSize(Hs, Ws, N)),
                static_cast<size_t>(CensusStereo_CrossMeanHVWorkSize(Hs, Ws, N))),
           CensusStereo_AggregatePathsLRWorkSize(Hs, Ws, N, pen->narrow, pen->tiny)) +
      1024;
  MMemStepArena arena(0, bytes);
  if (!arena.Ok()) return VL_NO_MEMORY;
  CensusStereo_AdviseHugePages(arena.Block(), arena.Bytes());
  const MemHandle mgr = arena.Handle();
  // A 16-bit S is not needed before the aggregation writes it, and has room
  // for the column sums of the cross aggregation.
  i32 st = pen->tiny ? CensusStereo_CrossAggregate(pool, mgr, V, Vout, VPitch, arms[0], arms[1], arms[2], arms[3],
                                                   armPitch, Hs, Ws, N)
                     : CensusStereo_CrossAggregateWith(pool, mgr, static_cast<u16*>(S), V, Vout, VPitch, arms[0],
                                                       arms[1], arms[2], arms[3], armPitch, Hs, Ws, N);
  if (st == VL_OK)
    st = CensusStereo_AggregatePathsLR(pool, mgr, Vout, VPitch, S, VPitch, grey, greyPitch, rawDisp, refDisp, scratch,
                                       dispPitch, conf, confPitch, Hs, Ws, dMin, N, pen->P1, pen->P2, pen->narrow,
                                       pen->tiny, s, W, AsI16(ColDown), AsI16(ColUp));
  return st;
}

i32 CensusStereo_ColorFilterAggregate(WorkerPool* pool, MemHandle mem, const u8* rgb, i32 rgbPitch, const u8* grey,
                                      i32 greyPitch, u8* const arms[4], i32 armPitch, u8* V, u8* Vout, void* A,
                                      i32 VPitch, i32 Hs, i32 Ws, i32 N, const CensusStereoPenalties* pen) {
  const size_t bytes =
      MaxZ(MaxZ(static_cast<size_t>(CensusStereo_CrossAggregateWorkSize(Hs, Ws, N)),
                static_cast<size_t>(CensusStereo_CrossMeanHVWorkSize(Hs, Ws, N))),
           CensusStereo_AggregatePathsWorkSize(Hs, Ws, N, pen->narrow, pen->tiny)) +
      1024;
  MMemStepArena arena(0, bytes);
  if (!arena.Ok()) return VL_NO_MEMORY;
  CensusStereo_AdviseHugePages(arena.Block(), arena.Bytes());
  const MemHandle mgr = arena.Handle();
  i32 st = CensusStereo_ColorArms(pool, mem, rgb, rgbPitch, arms, armPitch, Hs, Ws);
  if (st == VL_OK)
    st = CensusStereo_CrossAggregate(pool, mgr, V, Vout, VPitch, arms[0], arms[1], arms[2], arms[3], armPitch, Hs,
                                     Ws, N);
  if (st == VL_OK)
    st = CensusStereo_AggregatePaths(pool, mgr, grey, greyPitch, Vout, VPitch, A, VPitch, Hs, Ws, N, pen->P1,
                                     pen->P2, pen->narrow, pen->tiny);
  return st;
}
