/*
 * Lines up the cell statistics of two shifted frames with the reference and hands them on as
 * padded planes. The regrid entry sizes the block grid, prepares thresholds, then shifts, pads and
 * optionally subtracts planes of one shared buffer, into which the context's grid pointers refer.
 * Order matters: shifting works on compact planes, subtraction on padded ones. The weight grids
 * are replaced last, once the earlier steps have succeeded.
 */
#include "hdrfront/stages/hdr_cell_grids.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hdr/hdr_pad.h"
#include "hdrfront/tone/hdr_tone_thresholds.h"

namespace {

// Whole cells and the fraction (1 .. cell) of a shift: the output cell x
// samples the source at x + whole + 1 - frac / cell.
void SplitShift(i32 d, i32 cell, i32* whole, i32* frac) {
  // With 32-pixel cells, d = 40 gives whole = -2 and frac = 8, so output x samples x - 1.25; d =
  // -40 gives 1 and 24, so it samples x + 1.25. A zero shift gives 0 and 32.
  if (d < 0) {
    *whole = (-d) / cell;
  } else {
    *whole = -((d + cell - 1) / cell);
  }
  *frac = d + cell + *whole * cell;
}

size_t PlaneSize(const HdrFrontContext* ctx) {
  return static_cast<size_t>(ctx->iGridColsPad) * static_cast<size_t>(ctx->iGridRowsPad);
}

u16* Plane(HdrFrontContext* ctx, i32 k) { return ctx->pu16Grid + PlaneSize(ctx) * static_cast<size_t>(k); }

bool SlotOk(i32 slot) { return slot >= 0 && slot < 3; }

}  // namespace

i32 HdrGrid_ShiftBilinear16(MemHandle mem, HdrFrontContext* ctx, i16* plane, i32 dx, i32 dy) {
  if (!ctx || !plane) return 2;
  const i32 cw = ctx->iCellW, ch = ctx->iCellH, n = ctx->iGridCols, m = ctx->iGridRows;
  if (cw < 1 || ch < 1 || n < 1 || m < 1) return 0;
  i32 ix, fx, iy, fy;
  SplitShift(dx, cw, &ix, &fx);
  SplitShift(dy, ch, &iy, &fy);
  const size_t count = static_cast<size_t>(n) * m;
  const size_t scratchSize = PlaneSize(ctx) > count ? PlaneSize(ctx) : count;
  i16* s = static_cast<i16*>(MMemAlloc(mem, scratchSize * sizeof(i16)));
  if (!s) return 4;
  // Cells the loop skips keep their value through this copy. Reads stay on plane and writes go to
  // the scratch, so no cell is interpolated from one already moved.
  std::memcpy(s, plane, count * sizeof(i16));
  const i32 ax = std::abs(ix), ay = std::abs(iy);
  // The margins keep sx, sx + 1 and their row counterparts inside the plane: with n = 20 and ix =
  // -2, x runs 2 .. 16 and sx 0 .. 14. A shift too large for the grid leaves the loop empty.
  for (i32 y = ay; y < m - 1 - ay; ++y)
    for (i32 x = ax; x < n - 1 - ax; ++x) {
      const i32 sx = x + ix, sy = y + iy;
      const i32 p00 = plane[static_cast<size_t>(sy) * n + sx], p10 = plane[static_cast<size_t>(sy) * n + sx + 1];
      const i32 p01 = plane[static_cast<size_t>(sy + 1) * n + sx];
      const i32 p11 = plane[static_cast<size_t>(sy + 1) * n + sx + 1];
      // Each direction's weights add up to 32, so the shift by 10 divides by 32 * 32. For fx = fy
      // = 32 the result is p00 itself.
      const i32 v = ((p11 * (32 - fx) + p01 * fx) * (32 - fy) + (p10 * (32 - fx) + p00 * fx) * fy) >> 10;
      s[static_cast<size_t>(y) * n + x] = static_cast<i16>(v);
    }
  std::memcpy(plane, s, count * sizeof(i16));
  MMemFree(mem, s);
  return 0;
}

i32 HdrFuse_ShiftCellsA(MemHandle mem, HdrFrontContext* ctx, i32 dx, i32 dy) {
  if (!ctx || !ctx->pu16Grid || !SlotOk(ctx->frameSlotA)) return 2;
  i32 rc = 0;
  for (i32 k : {ctx->frameSlotA, 8, 9}) {
    // A failed plane does not stop the others, so after a 4 some planes may be moved and others
    // not.
    if (HdrGrid_ShiftBilinear16(mem, ctx, reinterpret_cast<i16*>(Plane(ctx, k)), dx, dy) == 4) rc = 4;
  }
  return rc;
}

i32 HdrFuse_ShiftCellsB(MemHandle mem, HdrFrontContext* ctx, i32 dx, i32 dy) {
  if (!ctx || !ctx->pu16Grid || !SlotOk(ctx->frameSlotB)) return 2;
  return HdrGrid_ShiftBilinear16(mem, ctx, reinterpret_cast<i16*>(Plane(ctx, ctx->frameSlotB)), dx, dy) == 4 ? 4 : 0;
}

i32 HdrGrid_Subtract16(const u16* a, u16* b, i32 width, i32 height) {
  if (!a || !b || height < 1 || width < 1) return 0;
  const size_t n = static_cast<size_t>(width) * height;
  // The wrapped result read as i16 is the signed difference: 5 - 7 is stored as 65534 and reads as
  // -2.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u16>(b[i] - a[i]);
  return 0;
}

i32 HdrFuse_PrepareCellGrids(MemHandle mem, HdrFrontContext* ctx, i32 dxA, i32 dyA, i32 dxB, i32 dyB) {
  if (!ctx || !ctx->pu16Grid || !SlotOk(ctx->frameSlotA) || !SlotOk(ctx->frameSlotB) || !SlotOk(ctx->iRefIdx))
    return 2;
  const i32 n = ctx->iGridCols, m = ctx->iGridRows;
  const i32 X = ctx->iGridColsPad, Y = ctx->iGridRowsPad;
  if (n < 1 || m < 1 || X != n + 2 || Y != m + 2) return 2;
  ctx->shadowOffsetGridA = reinterpret_cast<const i16*>(Plane(ctx, 5));
  ctx->corrGridAux = reinterpret_cast<const i16*>(Plane(ctx, 6));
  ctx->highlightOffsetGrid = reinterpret_cast<const i16*>(Plane(ctx, 7));
  const size_t plane = PlaneSize(ctx);
  u16* scratch = static_cast<u16*>(MMemAlloc(mem, plane * sizeof(u16)));
  if (!scratch) return 4;
  i32 rc = 0;
  // Shifts come before padding because they index with the compact pitch iGridCols.
  if (HdrFuse_ShiftCellsA(mem, ctx, dxA, dyA) == 4) rc = 4;
  if (HdrFuse_ShiftCellsB(mem, ctx, dxB, dyB) == 4) rc = 4;
  HdrPad_Replicate16(Plane(ctx, ctx->frameSlotA), Plane(ctx, 5), n, m);
  HdrPad_Replicate16(Plane(ctx, ctx->iRefIdx), Plane(ctx, 6), n, m);
  std::memcpy(Plane(ctx, 7), Plane(ctx, 6), plane * sizeof(u16));
  ctx->refChromaGrid0 = reinterpret_cast<const i16*>(Plane(ctx, 3));
  ctx->refChromaGrid1 = reinterpret_cast<const i16*>(Plane(ctx, 4));
  ctx->chromaOffsetGrid0 = reinterpret_cast<const i16*>(Plane(ctx, 8));
  ctx->chromaOffsetGrid1 = reinterpret_cast<const i16*>(Plane(ctx, 9));
  for (i32 k : {3, 4, 8, 9}) {
    // Compact and padded rows use the same storage at different pitches, so padding goes through
    // the scratch plane. These four planes must be compact on entry and are padded from here on.
    HdrPad_Replicate16(Plane(ctx, k), scratch, n, m);
    std::memcpy(Plane(ctx, k), scratch, plane * sizeof(u16));
  }
  if (ctx->guardEnabled) {
    HdrGrid_Subtract16(Plane(ctx, 3), Plane(ctx, 8), X, Y);
    HdrGrid_Subtract16(Plane(ctx, 4), Plane(ctx, 9), X, Y);
  }
  MMemFree(mem, scratch);
  return rc;
}

i32 HdrFuse_RegridStage(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->pSrcFrames) return 2;
  const i32 w = ctx->pSrcFrames[0].iWidth, h = ctx->pSrcFrames[0].iHeight;
  const i32 B = ctx->aiStageConst[0];
  // Rounded up, plus one border block on each side: w = 1000 and B = 64 give 16 + 2 = 18.
  ctx->blockGridWidth = (B > 0 ? (w + B - 1) / B : 0) + 2;
  ctx->blockGridHeight = (B > 0 ? (h + B - 1) / B : 0) + 2;
  const i32 rcT = HdrFuse_PrepareThresholds(mem, ctx);
  if (rcT != 0) return rcT;
  ctx->alignSampleMode = 1;
  ctx->alignCodeBitmaps = 1;
  const i32* g = ctx->stGridShift;
  const i32 rcP = HdrFuse_PrepareCellGrids(mem, ctx, g[0], g[2], g[1], g[3]);
  ctx->alignSampleMode = 0;
  // Grids left half-moved must not be fused as if aligned.
  if (rcP != 0) return rcP;
  const size_t count = PlaneSize(ctx);
  i16* grids[3] = {};
  for (i16*& q : grids) {
    q = static_cast<i16*>(MMemAlloc(mem, (count ? count : 1) * sizeof(i16)));
    if (q) std::memset(q, 0, count * sizeof(i16));
  }
  if (!grids[0] || !grids[1] || !grids[2]) {
    for (i16* q : grids)
      if (q) MMemFree(mem, q);
    return 4;
  }
  // The old grids go only after all three new ones exist, so a failed allocation above leaves the
  // context's pointers untouched.
  for (const i16* old : {ctx->weightGridRef, ctx->weightGridA, ctx->weightGridB})
    if (old) MMemFree(mem, const_cast<i16*>(old));
  ctx->weightGridRef = grids[0];
  ctx->weightGridA = grids[1];
  ctx->weightGridB = grids[2];
  return 0;
}
