/*
 * Brings the render's planes up to the work size and smooths the blur levels there.
 * Render_ScaleStageMaps enlarges three planes alike, by the 2x path or through one shared resize
 * table. Render_FinishWorkingMaps narrows the mask map to Q by taking out a thresholded zone and
 * the matte, then has the weighted filter rewrite V under Q. X, S and the level plane double as
 * scratch on the way, so the order of its steps matters.
 */
#include "refocus/render/render_finish.h"

#include <algorithm>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_mask.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_resize.h"
#include "refocus/kernels/imgop_sample.h"
#include "refocus/kernels/imgop_window.h"
#include "refocus/render/render_band.h"
#include "refocus/render/render_status.h"

namespace {

void UpScale(WorkerPool* pool, const cv::Mat* s, cv::Mat* d, u16* scratch) {
  ImgOp_UpScale2x(pool, 8, s->data, s->cols, s->rows, static_cast<i32>(s->step), d->data, d->cols, d->rows,
                  static_cast<i32>(d->step), scratch);
}

struct ZoneBand {
  VlRowBand rows;
  const cv::Mat* pSrc;
  const cv::Mat* pZone;
  cv::Mat* pDst;
};

// Only a zone value of exactly 255 clears the mask; in-between values, such as interpolation
// leaves on the zone's border, keep it.
void MaskMap_ClearZoneRows(ZoneBand* t) {
  const i32 cols = t->pDst->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* s = Render_Row(t->pSrc, y);
    const u8* z = Render_Row(t->pZone, y);
    u8* d = Render_Row(t->pDst, y);
    for (i32 x = 0; x < cols; ++x) d[x] = z[x] < 255 ? s[x] : 0;
  }
}

}  // namespace

void MaskMap_ClearZoneTask(void* rec) { MaskMap_ClearZoneRows(static_cast<ZoneBand*>(rec)); }

i32 Render_ScaleStageMaps(MemHandle mem, WorkerPool* pool, const cv::Mat* s1, const cv::Mat* s2, const cv::Mat* s3,
                          cv::Mat* d1, cv::Mat* d2, cv::Mat* d3) {
  // Only the first pair is measured, yet the chosen path, scratch and table serve all three, so
  // the pairs must agree in size.
  if (d1->cols == 2 * s1->cols && d1->rows == 2 * s1->rows) {
    u16* scratch = static_cast<u16*>(MMemAlloc(mem, static_cast<size_t>(d3->cols) * 32));
    if (!scratch) return RENDER_NO_MEMORY;
    UpScale(pool, s1, d1, scratch);
    UpScale(pool, s2, d2, scratch);
    UpScale(pool, s3, d3, scratch);
    MMemFree(mem, scratch);
    return RENDER_OK;
  }
  ResizeTable t{};
  if (ImgOp_ResizeSetup(mem, s1->cols, s1->rows, 1, d1->cols, d1->rows, 8, &t) != 0) return RENDER_NO_MEMORY;
  ImgOp_Resize(pool, 8, s1, d1, &t);
  ImgOp_Resize(pool, 8, s2, d2, &t);
  ImgOp_Resize(pool, 8, s3, d3, &t);
  MMemFree(mem, t.pu32Coef);
  return RENDER_OK;
}

i32 Render_FinishWorkingMaps(MemHandle mem, WorkerPool* pool, cv::Mat* V, cv::Mat* level, const cv::Mat* maskMap,
                             cv::Mat* Q, cv::Mat* X, cv::Mat* S, const cv::Mat* matte, const cv::Mat* luma,
                             const cv::Mat* chroma, i32 resolutionFlag, i32 /*unused*/, i32 L0, i32 K,
                             i32 faceCount, f32 s) {
  if (!maskMap || maskMap->empty()) return RENDER_OK;
  // Far-zone threshold.
  const f32 a = static_cast<f32>(static_cast<f64>(s * static_cast<f32>(K)) * 0.25 + L0);
  // The lower limit wins, b being truncated before the comparison. With s = 1.4 and L0 = 20, K =
  // 100 gives a = 55 and b = 22, so t = 22; K = 4 gives a = 21.4, so t = 21.
  const i32 b = static_cast<i32>(2.0f * s + static_cast<f32>(L0));
  const i32 t = a < static_cast<f32>(b) ? static_cast<i32>(a) : b;
  // X loses its levels here: S takes the binary zone and the erosion writes the shrunken zone back
  // into X.
  ImgOp_BinarizeAbove(pool, 8, X, S, t);
  if (ImgOp_Erode(pool, 8, S, X) != 0) return RENDER_NO_MEMORY;

  if (level->cols == 2 * X->cols && level->rows == 2 * X->rows) {
    u16* scratch = static_cast<u16*>(MMemAlloc(mem, static_cast<size_t>(X->cols) * 64));
    if (!scratch) return RENDER_NO_MEMORY;
    UpScale(pool, X, level, scratch);
    MMemFree(mem, scratch);
  } else {
    ResizeTable rt{};
    if (ImgOp_ResizeSetup(mem, X->cols, X->rows, 1, level->cols, level->rows, 8, &rt) != 0) return RENDER_NO_MEMORY;
    ImgOp_Resize(pool, 8, X, level, &rt);
    MMemFree(mem, rt.pu32Coef);
  }

  // At this point level holds the enlarged zone, not blur levels, so Q has to be built before V is
  // copied over it.
  ZoneBand zb{{}, maskMap, level, Q};
  Render_RunBands<ZoneBand, MaskMap_ClearZoneRows>(pool, 8, maskMap->rows, zb);

  if (resolutionFlag != 1 && matte && !matte->empty()) {
    cv::Mat M;
    if (Q->cols == 2 * matte->cols && Q->rows == 2 * matte->rows) {
      M = *matte;
    } else {
      M.create(Q->rows / 2, Q->cols / 2, matte->type());
      ResizeTable rt{};
      if (ImgOp_ResizeSetup(mem, matte->cols, matte->rows, 1, M.cols, M.rows, 8, &rt) != 0) return RENDER_NO_MEMORY;
      ImgOp_Resize(pool, 8, matte, &M, &rt);
      MMemFree(mem, rt.pu32Coef);
    }
    // Each nonzero matte value, however small, clears a 2 x 2 block of Q. If Q is 7 wide, the
    // resized matte has 3 columns and column 6 keeps its mask value.
    const i32 rows = std::min(Q->rows, 2 * M.rows), cols = std::min(Q->cols, 2 * M.cols);
    for (i32 y = 0; y < rows; ++y) {
      const u8* m = M.ptr<u8>(y / 2);
      u8* q = Q->ptr<u8>(y);
      for (i32 x = 0; x < cols; x += 2)
        if (m[x / 2]) {
          q[x] = 0;
          if (x + 1 < Q->cols) q[x + 1] = 0;
        }
    }
  }

  // The filter writes into V, so it reads the levels from this copy. Until then V is unchanged,
  // even when an earlier step fails.
  V->copyTo(*level);
  (void)faceCount;  // the weighted median takes no face count
  const i32 thr = static_cast<i32>(1.2f * static_cast<f32>(L0));
  return ImgOp_ExpWeightFilter(mem, pool, 8, level->data, static_cast<i32>(level->step), luma->data,
                               static_cast<i32>(luma->step), chroma->data, static_cast<i32>(chroma->step), Q->data,
                               static_cast<i32>(Q->step), V->data, static_cast<i32>(V->step), V->cols, V->rows, 19, thr,
                               24.0f, 16.0f, 8.0f);
}
