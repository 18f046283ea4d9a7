/*
 * Decides pixel by pixel how much of the sharp input returns over the blurred output. Both
 * composition entry points take scratch, fill the weight with their own ramp and pass it to one
 * shared routine that raises, scales, cleans and smooths it before blending; that routine also
 * frees the scratch. The edge mask and the weight plane belong to the caller but are overwritten
 * on the way. A separate function restores source chroma inside the matte at the work size, before
 * any up-scaling.
 */
#include "refocus/render/render_compose.h"

#include <algorithm>

#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_blend.h"
#include "refocus/kernels/imgop_header.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_resize.h"
#include "refocus/kernels/imgop_sample.h"
#include "refocus/kernels/imgop_smooth.h"
#include "refocus/kernels/imgop_window.h"
#include "refocus/render/level_map.h"
#include "refocus/render/render_stage_times.h"
#include "refocus/render/render_status.h"

namespace {

// src into dst: 2x up-scaling when dst is exactly twice src, a copy when the
// sizes agree, else the prepared bilinear resize. 0 or 4.
i32 Resample(MemHandle mem, WorkerPool* pool, const cv::Mat* src, cv::Mat* dst) {
  // Both dimensions must double: 640 x 480 to 1280 x 960 takes this path, while 640 x 480 to 1280
  // x 720 falls to the bilinear resize.
  if (dst->cols == 2 * src->cols && dst->rows == 2 * src->rows) {
    u16* scratch = static_cast<u16*>(MMemAlloc(mem, static_cast<size_t>(dst->cols) * 32));
    if (!scratch) return RENDER_NO_MEMORY;
    ImgOp_UpScale2x(pool, 8, src->data, src->cols, src->rows, static_cast<i32>(src->step), dst->data, dst->cols,
                    dst->rows, static_cast<i32>(dst->step), scratch);
    MMemFree(mem, scratch);
    return RENDER_OK;
  }
  if (dst->size() == src->size()) {
    // dst is usually a header over scratch memory; equal size and type keep copyTo writing there.
    src->copyTo(*dst);
    return RENDER_OK;
  }
  ResizeTable t{};
  if (ImgOp_ResizeSetup(mem, src->cols, src->rows, 1, dst->cols, dst->rows, 8, &t) != 0) return RENDER_NO_MEMORY;
  ImgOp_Resize(pool, 8, src, dst, &t);
  // The coefficients came from mem during the setup and are needed until the resize has returned.
  MMemFree(mem, t.pu32Coef);
  return RENDER_OK;
}

// Scratch of the composition: P1 of the output size, then P2 (the level
// map's size first, the output size later).
u8* TakeScratch(MemHandle mem, const cv::Mat* level, const cv::Mat* out, bool fromTables) {
  // For a 1920 x 1080 output and a 960 x 540 level map both forms give 2 * 2073600 = 4147200
  // bytes. The max matters when the level map is larger than the output.
  const size_t outArea = static_cast<size_t>(out->cols) * out->rows;
  const size_t levelArea = static_cast<size_t>(level->cols) * level->rows;
  return static_cast<u8*>(MMemAlloc(mem, fromTables ? 2 * outArea : outArea + std::max(outArea, levelArea)));
}

// Steps after the ramp; frees the block.
i32 Compose(WorkerPool* pool, MemHandle mem, u8* block, const cv::Mat* level, cv::Mat* edge, const cv::Mat* sharpLuma,
            cv::Mat* blurLuma, const cv::Mat* sharpChroma, cv::Mat* blurChroma, cv::Mat* weight, const cv::Mat* matte,
            const cv::Mat* exclusion, bool fromTables) {
  // Each step runs only while st is 0, so a failure falls through to the single free at the end
  // and leaves the blurred planes unblended.
  const i32 ow = blurLuma->cols, oh = blurLuma->rows;
  const size_t outArea = static_cast<size_t>(ow) * oh;
  cv::Mat P1, P2;
  ImgOp_MatWrap(&P1, block, ow, oh, ow, CV_8UC1);
  ImgOp_MatWrap(&P2, block + outArea, level->cols, level->rows, level->cols, CV_8UC1);

  i32 st = 0;
  // The matte is optional. It is brought to the level map's size in P2 and can only raise the
  // weight: 40 under a matte of 200 becomes 200, and 220 stays.
  if (matte && !matte->empty()) {
    st = Resample(mem, pool, matte, &P2);
    if (st == 0) ImgOp_MaxMat(pool, 8, weight, &P2);
  }
  if (st == 0) {
    // Clearing comes before the dilation, so an excluded pixel can still be covered again by an
    // edge pixel next to it.
    LevelMap_ClearWhere(pool, exclusion, edge);
    RENDER_STAGE("compose: matte");
    // The weight must be saved in P1 now, because its own plane becomes a temporary in the next
    // step.
    st = Resample(mem, pool, weight, &P1);
    RENDER_STAGE("compose: weight up-scaling");
  }
  if (st == 0) {
    // The dilation reads the mask from this copy while it writes the result back into edge.
    edge->copyTo(*weight);
    st = ImgOp_DilateB(pool, 8, weight->data, weight->cols, weight->rows, static_cast<i32>(weight->step), edge->data,
                       edge->cols, edge->rows, static_cast<i32>(edge->step));
  }
  // The smoothed weight: P1 after the tables' erosion, else P2.
  const cv::Mat* w = fromTables ? &P1 : &P2;
  if (st == 0) {
    // The matte in P2 has been used up, so the same memory is wrapped again at the output size.
    ImgOp_MatWrap(&P2, block + outArea, ow, oh, ow, CV_8UC1);
    P1.copyTo(P2);
    RENDER_STAGE("compose: edge copies, dilation");
    ImgOp_MaskedWindowRank(pool, 16, &P2, &P1, edge, 3);
    RENDER_STAGE("compose: weight median");
    // The planes are used in turn, and w above must name the one written last. Erosion goes from
    // P1 to P2 and smoothing back to P1; without erosion the smoothing alone ends in P2. Another
    // step here would change which plane w needs.
    if (fromTables) {
      st = ImgOp_ErodeB(pool, 8, P1.data, ow, oh, ow, P2.data, ow, oh, ow);
      if (st == 0) st = ImgOp_Smooth14641(pool, 8, P2.data, P1.data, ow, ow, oh, ow);
    } else {
      st = ImgOp_Smooth14641(pool, 8, P1.data, P2.data, ow, ow, oh, ow);
    }
    RENDER_STAGE("compose: weight erosion, smoothing");
  }
  if (st == 0) {
    // The blurred plane is both an input and the destination. A weight of 255 gives the sharp
    // pixel, 0 keeps the blurred one.
    ImgOp_WeightedBlend(pool, 8, blurLuma, sharpLuma, blurLuma, w);
    RENDER_STAGE("compose: luma blend");
    ImgOp_WeightedBlendUv2(pool, 8, blurChroma, sharpChroma, blurChroma, w);
    RENDER_STAGE("compose: chroma blend");
  }
  // The block is owned here from the call on, so the callers must not free it.
  MMemFree(mem, block);
  return st;
}

}  // namespace

i32 Render_ComposeFocus(WorkerPool* pool, MemHandle mem, const cv::Mat* level, cv::Mat* edge, const cv::Mat* sharpLuma,
                        cv::Mat* blurLuma, const cv::Mat* sharpChroma, cv::Mat* blurChroma, cv::Mat* weight, i32 L0,
                        i32 L1, i32 nK, const cv::Mat* matte, const cv::Mat* exclusion) {
  // Scratch is taken before the ramp, so running out of memory leaves the weight and edge planes
  // unchanged.
  u8* block = TakeScratch(mem, level, blurLuma, false);
  if (!block) return RENDER_NO_MEMORY;
  LevelMap_FocusRamp(pool, 8, level, weight, L0, L1, nK);
  return Compose(pool, mem, block, level, edge, sharpLuma, blurLuma, sharpChroma, blurChroma, weight, matte, exclusion, false);
}

i32 Render_ComposeFocusFromTables(WorkerPool* pool, MemHandle mem, const cv::Mat* level, cv::Mat* edge,
                                  const cv::Mat* sharpLuma, cv::Mat* blurLuma, const cv::Mat* sharpChroma,
                                  cv::Mat* blurChroma, cv::Mat* weight, const i16* tableA, const i16* tableB,
                                  const u16* /*fractionB*/, const cv::Mat* matte, const cv::Mat* exclusion,
                                  i32 maxLevel) {
  u8* block = TakeScratch(mem, level, blurLuma, true);
  if (!block) return RENDER_NO_MEMORY;
  // Tables instead of limits: the ramp follows the same kernel indices the two aperture passes
  // used.
  LevelMap_FocusRampFromTables(pool, 8, level, weight, tableA, tableB, maxLevel);
  RENDER_STAGE("compose: ramp");
  return Compose(pool, mem, block, level, edge, sharpLuma, blurLuma, sharpChroma, blurChroma, weight, matte, exclusion, true);
}

i32 Render_RestoreChromaInMatte(MemHandle mem, WorkerPool* pool, const cv::Mat* lumaWork, const cv::Mat* /*lumaBlur*/,
                                const cv::Mat* srcChroma, cv::Mat* blurChroma, const cv::Mat* matte) {
  // One byte for each pixel of the work luma, whose pixels are not read; it only supplies the
  // size.
  u8* block = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(lumaWork->cols) * lumaWork->rows));
  if (!block) return RENDER_NO_MEMORY;
  cv::Mat M;
  ImgOp_MatWrap(&M, block, lumaWork->cols, lumaWork->rows, lumaWork->cols, CV_8UC1);
  const i32 st = Resample(mem, pool, matte, &M);
  if (st == 0) ImgOp_WeightedBlendUv(pool, 8, blurChroma, srcChroma, blurChroma, &M);
  MMemFree(mem, block);
  return st;
}
