// The colour-model mask builder: the face's seed and colour model (added to
// the caller's previous model), a three-level map and a model-based cut.
#include "facemask/fm_bitmap.h"
#include "facemask/fm_graph.h"
#include "facemask/fm_label.h"
#include "facemask/fm_skin.h"
#include "facemask/fm_subject.h"
#include "platform/mmem.h"

// Without a previous mask the fresh seed itself becomes the map for the cut; with one, the map is
// a copy of that mask and the two models are merged. The mask is cleared before the work starts,
// so an error ahead of the cut leaves it all zero.
i64 FmSubject_BuildModelMask(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, const FmBitmap* prevMask,
                             const FmColorModel* prevModel, FmBitmap* mask) {
  if (!img || !face || !mask) return FM_ERR_NULL;
  if (face->lPointCount > 0 && !face->pPoints) return FM_ERR_ARG;
  if (prevMask && !prevModel) return FM_ERR_NULL;
  if (!mask->pu8Data || mask->lDepth != 8) return FM_ERR_ARG;
  MMemSet(mask->pu8Data, 0, static_cast<size_t>(mask->lSize));
  const i64 n = img->lFormat == FM_FMT_BGR ? 16 : 32;
  FmColorModel model{};
  model.lBins = n;
  FmBitmap* seed = nullptr;
  FmBitmap* copy = nullptr;
  auto done = [&](i64 st) {
    FmBitmap_Release(mem, &seed);
    FmBitmap_Release(mem, &copy);
    FmColorModel_Free(mem, &model);
    return st;
  };
  i64 st = FmSkin_SeedAndModel(mem, img, face, &model, &seed);
  if (st != FM_OK) return done(st);
  // map only borrows seed or copy; done() releases both.
  FmBitmap* map = seed;
  if (!prevMask) {
    if ((st = FmMask_MarkUnknownBand(mem, seed)) != FM_OK) return done(st);
  } else {
    // Cell k stands for the same colour in both histograms only when their bin counts agree.
    if (prevModel->lBins != n || !prevModel->pFgHist || !prevModel->pBgHist || !model.pFgHist) return done(FM_ERR_ARG);
    const i64 n3 = n * n * n;
    for (i64 k = 0; k < n3; ++k) {
      // Background counts are replaced and foreground counts added: 3 new and 5 previous
      // foreground hits give 8, while the background keeps the previous figure alone. The two
      // totals below must follow the same rule to match their histograms.
      model.pBgHist[k] = prevModel->pBgHist[k];
      model.pFgHist[k] += prevModel->pFgHist[k];
    }
    model.lBgCount = prevModel->lBgCount;
    model.lFgCount += prevModel->lFgCount;
    if (!prevMask->pu8Data || prevMask->lWidth != mask->lWidth || prevMask->lHeight != mask->lHeight) {
      return done(FM_ERR_ARG);
    }
    // The caller's mask is const and marking the band needs a writable bitmap, hence the copy.
    copy = FmBitmap_Create(mem, prevMask->lWidth, prevMask->lHeight, 8, 1);
    if (!copy) return done(FM_ERR_NO_MEMORY);
    for (i64 y = 0; y < copy->lHeight; ++y) MMemCpy(FmBitmap_Row(copy, y), FmBitmap_Row(prevMask, y), copy->lWidth);
    if ((st = FmMask_MarkUnknownBand(mem, copy)) != FM_OK) return done(st);
    map = copy;
  }
  if ((st = FmSeg_GraphCutModel(mem, img, map, &model, mask)) != FM_OK) return done(st);
  const i64 np = face->lPointCount;
  const i64 kind = np == 16 ? 1 : (np == 95 ? 2 : 0);
  return done(FmMask_KeepFaceComponent(mem, mask, 2, kind, face));
}
