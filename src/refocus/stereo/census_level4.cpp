// Prior-guided pipeline (level 4) of the census stereo matcher.
#include "refocus/stereo/census_level4.h"

#include <opencv2/core/core.hpp>

#include "platform/mmem.h"
#include "refocus/stereo/census_stages.h"
#include "refocus/stereo/cross_gradient.h"
#include "refocus/stereo/prior_prepare.h"
#include "refocus/stereo/prior_refine.h"
#include "refocus/stereo/stereo_guide.h"
#include "refocus/stereo/stereo_smooth.h"

// Computes the disparity and confidence maps held in ctx, passing results from stage to stage
// through shared buffers. The level views feed the cost volume V; when the extension carries a
// prior, a second volume V2 is built from its resampled planes and blended into V. Aggregation
// then selects disparities from V, and the later stages rework ctx->pDisp in place, so their order
// matters. The first status other than VL_OK ends the run, and the maps may then hold the output
// of an intermediate stage.
i32 CensusStereo_RunLevel4(CensusStereoCtx* ctx, WorkerPool* pool, const ImageFrame* main, const ImageFrame* aux,
                           const IntRect* region) {
  CensusStereo_GuideRecord* ext = ctx->pExt;
  if (!ext || !ext->planeBuffer) return VL_BAD_ARG;
  const i32 H = main->iHeight, W = main->iWidth, WB = aux->iWidth, HB = aux->iHeight;
  const i32 Hs = ctx->iRows, Ws = ctx->iCols, dMin = ctx->iDispMin, N = ctx->iDispNum;
  // The extension's planes are laid out for the view size.
  for (i32 k = 5; k <= 8; ++k)
    if (ext->astPlane[k].width != W || ext->astPlane[k].height != H || ext->astPlane[k].pitch != W)
      return VL_BAD_ARG;
  // Widened before multiplying, so the volume sizes n * N below are computed in size_t and not in
  // 32 bits.
  const size_t n = static_cast<size_t>(Hs) * Ws;
  const CensusStereoPenalties pen = CensusStereo_ModePenalties(ctx->iMode);
  // Column reduction factor rounded to nearest: iColDiv 7 with iColMul 2 gives (7 + 1) / 2 = 4.
  // Both aggregation passes receive it.
  const i32 s = (ctx->iColDiv + ctx->iColMul / 2) / ctx->iColMul;
  const bool prior = ext->u64Value1 != 0;
  const i64 type = ext->i64Value3;
  const i32 H0 = ext->astPlane[0].height, W0 = ext->astPlane[0].width;
  CensusStereoRefineRecord record;
  // The record sits in the extension as raw bytes; copying it into a typed local avoids reading it
  // through a cast pointer.
  MMemCpy(&record, ext->au8Block, sizeof(record));

  // These headers wrap the extension's planes without copying or owning them, so whatever a stage
  // writes through P2 to P5 lands in the extension. The pitch check above is what makes W the
  // right row step.
  cv::Mat P2(H, W, CV_8UC1, ext->astPlane[5].data, W);
  cv::Mat P3(H, W, CV_8UC1, ext->astPlane[6].data, W);
  cv::Mat P4(H, W, CV_8UC1, ext->astPlane[7].data, W);
  cv::Mat P5(H, W, CV_8UC1, ext->astPlane[8].data, W);

  CensusStereoBuffers buf(ctx->hMem);
  u8* confImg = static_cast<u8*>(buf.Take(ctx->hMem, static_cast<size_t>(H) * W));
  if (!confImg) return VL_NO_MEMORY;
  MMemSet(confImg, 0, static_cast<size_t>(H) * W);
  cv::Mat priorConf(H, W, CV_8UC1, confImg, W);
  CensusStereoLevelViews lv;
  const bool views = CensusStereo_TakeLevelViews(&buf, ctx, H, W, WB, HB, &lv);
  // Each request is made only if the one before it succeeded, so the single test of scratch covers
  // the whole chain. V and V2 use one byte per cost, S one or two depending on pen.tiny, and
  // scratch one i16 per reduced pixel.
  u8* V = views ? static_cast<u8*>(buf.Take(0, n * N)) : nullptr;
  u8* V2 = V ? static_cast<u8*>(buf.Take(0, n * N)) : nullptr;
  void* S = V2 ? buf.Take(0, n * N * (pen.tiny ? 1 : 2)) : nullptr;
  i16* scratch = S ? static_cast<i16*>(buf.Take(ctx->hMem, 2 * n)) : nullptr;
  if (!scratch) return VL_NO_MEMORY;
  const u16* RowDown = lv.RowDown;
  const u16* ColDown = lv.ColDown;
  const u16* RowUp = lv.RowUp;
  const u16* ColUp = lv.ColUp;
  const u8* smMain = lv.smMain;
  const u8* smAux = lv.smAux;
  const u8* grey = lv.grey;
  u8* const* arms = lv.arms;
  const i32 VPitch = Ws * N;

  // Passing false takes the colours from the smoothed luma, as at level 3. This has to run before
  // the costs, which read the views through lv.
  i32 st = CensusStereo_LevelViews(ctx, pool, main, aux, false, &lv);
  if (st != VL_OK) return st;
  if (prior) {
    CensusStereo_PriorResample(ext, &P2, &P3, &P4);
    // The guide is the unsmoothed luma, read with its own row pitch.
    st = CensusStereo_PriorConfidence(pool, ctx->hMem, P2.data, H, W, W, main->pu8Plane[0], main->iPitch[0],
                                      &priorConf);
    if (st != VL_OK) return st;
  }
  // V holds the image-based costs after this call; without a prior they go to aggregation
  // unblended.
  st = CensusStereo_LevelCosts(ctx, pool, &lv, H, W, WB, region, V, VPitch);
  if (st != VL_OK) return st;
  if (prior) {
    st = CensusStereo_PriorEdgeMask(pool, P2.data, H, W, W, &P5);
    if (st == VL_OK)
      st = CensusStereo_PriorCostVolume(pool, N, dMin, ctx->iRowMul, ctx->iRowDiv, Hs, Ws, P3.data, W, V2, VPitch, H,
                                        W);
    if (st != VL_OK) return st;
    // The blend has to finish before aggregation, which reads V alone and never sees V2. It needs
    // the confidence map, P3 and the edge mask P5 from the calls above.
    CensusStereo_BlendCostVolumes(pool, H, W, Hs, Ws, V, V2, VPitch, ctx->pGuard, ctx->iGuardPitch, P3, priorConf,
                                  P5, N, ctx->iRowMul, ctx->iRowDiv, ctx->iColMul, ctx->iColDiv);
  }
  // Nothing reads the aggregated volume after the selection: S is working
  // memory only (here and in the second match below).
  st = CensusStereo_FilterAndAggregateLR(pool, grey, Ws, arms, Ws, V, V, S, VPitch, ctx->pRawDisp, ctx->pDisp,
                                         scratch, ctx->iDispPitch, ctx->pConf, ctx->iConfPitch, s, Hs, Ws, dMin, N,
                                         &pen, W, ColDown, ColUp, ctx->hArenaMem, 0);
  if (st != VL_OK) return st;
  u64 redo = 0;
  // Compares the fresh disparities with P2 and P5, stores the measured offset in dSetting2 for the
  // final adjustment, and may set redo. It is not repeated after a second match, so the adjustment
  // still uses the offset of the first.
  CensusStereo_MeasureOffset(ext->dSetting1, H, W, Hs, Ws, ctx->pDisp, ctx->iDispPitch, P2, P5, ctx->iRowDiv,
                             ctx->iRowMul, ctx->iColDiv, ctx->iColMul, dMin, N, &ext->dSetting2, &redo);
  // The smoothed views and index tables are unchanged and can be reused, but V has to be rebuilt
  // because the first pass worked in place. No blend follows here, which is what keeps the prior
  // out of the second result.
  if (redo) {
    // Match once more from the census costs alone.
    st = CensusStereo_TransformDriver(pool, ctx->hMem, smMain, W, H, W, smAux, WB, WB, region, V, VPitch, Hs, Ws,
                                      dMin, N, ctx->iMode, RowUp, ColUp);
    if (st == VL_OK)
      st = CensusStereo_FilterAndAggregateLR(pool, grey, Ws, arms, Ws, V, V, S, VPitch, ctx->pRawDisp, ctx->pDisp,
                                             scratch, ctx->iDispPitch, ctx->pConf, ctx->iConfPitch, s, Hs, Ws, dMin,
                                             N, &pen, W, ColDown, ColUp, ctx->hArenaMem, 0);
    if (st != VL_OK) return st;
  }
  // Type 1 works without a region and type 2 passes aiRegion. With another type, or without a
  // prior, st is still VL_OK and the clean-up runs directly on the aggregated result.
  if (prior && type == 1)
    st = CensusStereo_PriorRefine(pool, ctx->hMem, H, W, Hs, Ws, H0, W0, smMain, W, ctx->pDisp, ctx->iDispPitch,
                                  ctx->pConf, ctx->iConfPitch, ctx->pGuard, ctx->iGuardPitch, P2, P5, dMin, N,
                                  ctx->iRowDiv, ctx->iRowMul, ctx->iColDiv, ctx->iColMul, &record);
  else if (prior && type == 2)
    st = CensusStereo_PriorRefineRoi(pool, ctx->hMem, H, W, Hs, Ws, H0, W0, ext->aiRegion, smMain, W, ctx->pDisp,
                                     ctx->iDispPitch, ctx->pConf, ctx->iConfPitch, ctx->pGuard, ctx->iGuardPitch, P2,
                                     P5, dMin, N, ctx->iRowDiv, ctx->iRowMul, ctx->iColDiv, ctx->iColMul, &record);
  if (st == VL_OK) st = CensusStereo_CleanupLevel3(ctx, pool, arms, Ws);
  if (st != VL_OK) return st;
  // Selected by the same type as the refinement, but placed after the clean-up so that it acts on
  // the cleaned disparities.
  if (prior && type == 1)
    st = CensusStereo_PriorAdjust(ext->dSetting1, ext->dSetting2, Hs, Ws, H, W, H0, W0, ctx->pDisp, ctx->iDispPitch,
                                  P2, P5, dMin, ctx->iRowDiv, ctx->iRowMul, ctx->iColDiv, ctx->iColMul);
  else if (prior && type == 2)
    st = CensusStereo_PriorAdjustRoi(ext->dSetting1, ext->dSetting2, Hs, Ws, H, W, H0, W0, ctx->pDisp,
                                     ctx->iDispPitch, P2, P5, ext->aiRegion, dMin, ctx->iRowDiv, ctx->iRowMul,
                                     ctx->iColDiv, ctx->iColMul);
  if (st != VL_OK) return st;
  // This stage gets the original luma with its own pitch, not the smoothed copy, and the tables
  // that lead from view positions to the reduced grid.
  return CensusStereo_PointPairStage(ctx, pool, main->pu8Plane[0], main->iPitch[0], H, W, RowDown, ColDown, 2);
}
