#include "hdrfront/stages/hdr_stage_finish.h"

#include <cstring>
#include <initializer_list>

#include "hdr/hdr_boxblur.h"
#include "hdrfront/stages/hdr_ghost_classify.h"
#include "hdrfront/stages/hdr_ghost_grid.h"
#include "hdrfront/stages/hdr_weight_finish.h"

namespace {

// Border columns and rows of a block-shift grid (pitch gx) copied from the
// last measured ones; bx, by blocks across and down.
void CompleteBlockBorders(i32* g, i32 gx, i32 bx, i32 by, bool fullX, bool fullY) {
  for (i32 r = 1; r <= by; ++r) {
    i32* row = g + static_cast<size_t>(r) * gx;
    row[0] = row[1];
    if (fullX) {
      row[bx + 1] = row[bx];
    } else {
      row[bx] = row[bx - 1];
      row[bx + 1] = row[bx - 1];
    }
  }
  const size_t rowBytes = static_cast<size_t>(gx) * sizeof(i32);
  std::memcpy(g, g + gx, rowBytes);
  if (fullY) {
    std::memcpy(g + static_cast<size_t>(by + 1) * gx, g + static_cast<size_t>(by) * gx, rowBytes);
  } else {
    std::memcpy(g + static_cast<size_t>(by) * gx, g + static_cast<size_t>(by - 1) * gx, rowBytes);
    std::memcpy(g + static_cast<size_t>(by + 1) * gx, g + static_cast<size_t>(by - 1) * gx, rowBytes);
  }
}

// Where a weight cell next to a spread mark of its frame holds a weight, the
// cell goes to the reference; elsewhere it takes the spread.
void SpreadExclusions(i16* w, i16* ref, const i16* spread, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    if (w[i] >= 1 && spread[i] < 0) {
      w[i] = 0;
      ref[i] = 256;
    } else {
      w[i] = spread[i];
    }
  }
}

struct FinishGrids {
  i32* const* shift;  // the four block-shift grids, gX x gY each
  i16 *ref, *wa, *wb, *scratch;
  i32 W, H, gX, gY;
};

// Steps from the border fills to the normalisation; 0, or 4 when the region
// classification or a smoothing pass finds no memory.
i32 FinishWeights(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, const FinishGrids& g, i32 dxA,
                  i32 dyA, i32 dxB, i32 dyB) {
  const i32 B = ctx->aiStageConst[0], cells = ctx->aiStageConst[6];
  const i32 W = g.W, H = g.H;
  i16 *ref = g.ref, *wa = g.wa, *wb = g.wb, *scratch = g.scratch;
  const i32 width = frames[0].iWidth, height = frames[0].iHeight;
  const i32 bY = (height + B - 1) / B, bX = (width + B - 1) / B;
  const i32 gX2 = bX + 2, gY2 = bY + 2;
  HdrGrid_FillBorderByShift(ref, W, H, gX2, gY2, cells, cells, 0, 0);
  HdrGrid_FillBorderByShift(wa, W, H, gX2, gY2, cells, cells, dxA, dyA);
  HdrGrid_FillBorderByShift(wb, W, H, gX2, gY2, cells, cells, dxB, dyB);
  // The grids were made for this frame size; a context whose grids are of
  // another size keeps their borders as they are.
  if (gX2 == g.gX && gY2 == g.gY && bX >= 1 && bY >= 1)
    for (i32 k = 0; k < 4; ++k) CompleteBlockBorders(g.shift[k], g.gX, bX, bY, width % B == 0, height % B == 0);
  ctx->blockGridWidth = gX2;
  ctx->blockGridHeight = gY2;
  ctx->iGridColsPad = W;
  ctx->iGridRowsPad = H;
  const i32 n = W * H;
  HdrGrid_CleanIsolated(wa, scratch, W, H);
  std::memcpy(wa, scratch, static_cast<size_t>(n) * sizeof(i16));
  if (HdrGhost_ClassifyRegions(mem, ctx, wa, ref, wb, scratch, W, H, W) == 4) return 4;
  if (ctx->refillRefBorder) HdrGrid_FillBorderByShift(ref, W, H, gX2, gY2, cells, cells, dxB, dyB);
  HdrGrid_SpreadMin(wa, scratch, W, H, W, 2, -1);
  SpreadExclusions(wa, ref, scratch, n);
  HdrGrid_SpreadMin(wb, scratch, W, H, W, 2, -1);
  SpreadExclusions(wb, ref, scratch, n);
  for (i16* grid : {ref, wa, wb})
    if (HdrBoxBlur_U16(mem, grid, W, H, W, 2, 0) != 0) return 4;
  HdrGrid_FillBorderByShift(wa, W, H, gX2, gY2, cells, cells, dxA, dyA);
  HdrGrid_FillBorderByShift(wb, W, H, gX2, gY2, cells, cells, dxB, dyB);
  HdrFuse_NormalizeWeights(ref, wa, wb, W, H);
  if (ctx->fuseMode == 5) HdrWeight_FillOneHot16(ref, wa, wb, W, H, 0);
  return 0;
}

}  // namespace

bool HdrFront_StageFormat(u32 format) {
  return (format & ~2u) == 0x501u || (format & ~2u) == 0x601u || format - 0x801u < 3u;
}

i32 HdrFront_FuseStageFinish(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, i32 count,
                             const i32* alignShifts) {
  if (!ctx || !frames || count != 3 || !HdrFront_StageFormat(frames[0].uPixFmt)) return 0;
  const i32 gX = ctx->blockGridWidth, gY = ctx->blockGridHeight;
  i32* shiftGrids[4] = {ctx->api32DispX[0], ctx->api32DispX[1], ctx->api32DispY[0], ctx->api32DispY[1]};
  i16* ref = const_cast<i16*>(ctx->weightGridRef);
  i16* wa = const_cast<i16*>(ctx->weightGridA);
  i16* wb = const_cast<i16*>(ctx->weightGridB);
  const i32 W = ctx->iGridColsPad, H = ctx->iGridRowsPad;
  for (u8*& work : ctx->pBlockWork) {
    if (work) MMemFree(mem, work);
    work = nullptr;
  }
  const i32 dxA = alignShifts ? alignShifts[0] : 0, dyA = alignShifts ? alignShifts[1] : 0;
  const i32 dxB = alignShifts ? alignShifts[2] : 0, dyB = alignShifts ? alignShifts[3] : 0;

  const bool haveShifts = shiftGrids[0] && shiftGrids[1] && shiftGrids[2] && shiftGrids[3];
  const i32 B = ctx->aiStageConst[0];
  if (haveShifts && W > 0 && H > 0) {
    i16* scratch = static_cast<i16*>(MMemAlloc(mem, static_cast<size_t>(W) * H * sizeof(i16)));
    // Weight grids left with their marks or unnormalised are no result: a
    // failure here, whole or part-way, answers 4 and the caller must not
    // fuse with them.
    if (!scratch) return 4;
    i32 rc = 0;
    if (ref && wa && wb && B > 0) {
      const FinishGrids g = {shiftGrids, ref, wa, wb, scratch, W, H, gX, gY};
      rc = FinishWeights(mem, ctx, frames, g, dxA, dyA, dxB, dyB);
    }
    MMemFree(mem, scratch);
    if (rc != 0) return rc;
  }

  if (ctx->fuseOverride == 16) {
    for (i32* g : shiftGrids)
      if (g && gX > 0 && gY > 0) std::memset(g, 0, static_cast<size_t>(gX) * gY * sizeof(i32));
    HdrWeight_FillOneHot16(ref, wa, wb, W, H, 2);
  }
  return 0;
}
