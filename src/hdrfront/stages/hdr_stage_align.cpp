/*
 * Measures how far frames A and B lie from the reference and prepares what the block and finishing
 * stages work on. The stage entry hands the planes to the driver, which sizes the grids, lets the
 * tile statistics choose the frames to search and finds one global shift per frame. Windows along
 * the left and right edges are then cut at that shift, so the block grids hold only the
 * displacement left over. Results pass through the context, and its grid sizes and thresholds must
 * be set before the statistics read them.
 */
#include "hdrfront/stages/hdr_stage_align.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hdrfront/align/hdr_align_search.h"
#include "hdrfront/align/hdr_luma_window.h"
#include "hdrfront/fuse/hdr_block_stats.h"
#include "hdrfront/stages/hdr_cell_grids.h"
#include "hdrfront/stages/hdr_edge_fit.h"
#include "hdrfront/stages/hdr_stage_finish.h"
#include "hdrfront/tone/hdr_tone_thresholds.h"

namespace {

// Entry 0 is the block side B in pixels and entry 6 the cells n along a block side, so a cell
// spans 256 / 8 = 32 pixels.
constexpr i32 kStageConst[7] = {256, 128, 127, 8, 12, 16, 8};

void* Zeroed(MemHandle mem, size_t bytes) {
  void* p = MMemAlloc(mem, bytes ? bytes : 1);
  if (p) std::memset(p, 0, bytes);
  return p;
}

}  // namespace

i32 HdrFuse_ClipTileStats(MemHandle mem, HdrFrontContext* ctx, u32* mode) {
  if (!ctx) return 2;
  const i32 bx = std::max(ctx->blockGridWidth - 2, 0), by = std::max(ctx->blockGridHeight - 2, 0);
  const size_t tiles = static_cast<size_t>(bx) * by;
  i16* arrays = static_cast<i16*>(Zeroed(mem, 2 * tiles * sizeof(i16)));
  if (!arrays) return 4;
  i16* mins = arrays;
  i16* maxs = arrays + tiles;
  const i32 n = ctx->iGridCols, m = ctx->iGridRows;
  const u16* plane = nullptr;
  if (ctx->pu16Grid && ctx->iRefIdx >= 0 && ctx->iRefIdx < 3)
    plane = ctx->pu16Grid + static_cast<size_t>(ctx->iGridColsPad) * ctx->iGridRowsPad * ctx->iRefIdx;
  u32 bits = 0;
  for (i32 ty = 0; ty < by; ++ty)
    for (i32 tx = 0; tx < bx; ++tx) {
      // Tile 1 reads cells 17 to 30, leaving out the one-cell rim of its 16. As lo starts at 255,
      // no stored minimum exceeds 255. A tile with no cell stores 0, 0 and still goes through both
      // threshold tests.
      i32 lo = 255, hi = 0;
      bool any = false;
      if (plane)
        for (i32 y = 16 * ty + 1; y <= 16 * ty + 14 && y < m; ++y)
          for (i32 x = 16 * tx + 1; x <= 16 * tx + 14 && x < n; ++x) {
            const i32 v = static_cast<i16>(plane[static_cast<size_t>(y) * n + x]);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            any = true;
          }
      const size_t t = static_cast<size_t>(ty) * bx + tx;
      mins[t] = static_cast<i16>(any ? lo : 0);
      maxs[t] = static_cast<i16>(any ? hi : 0);
      if (maxs[t] > ctx->fuseThresholds[1]) bits |= 1u;
      if (mins[t] < ctx->fuseThresholds[5]) bits |= 2u;
    }
  // tileMax points into the block that tileMin starts, so only tileMin is released, and only once
  // the new arrays are complete.
  if (ctx->tileMin) MMemFree(mem, ctx->tileMin);
  ctx->tileMin = mins;
  ctx->tileMax = maxs;
  ctx->clipMode = bits;
  if (mode) *mode = bits;
  return 0;
}

i32 HdrFuse_AlignDriver(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* frameA, const u8* frameB,
                        u32 format, i32 width, i32 height, i32 pitch, i32* dxA, i32* dyA, i32* dxB, i32* dyB,
                        HdrProgressFn cb, void* user) {
  if (!ctx || !ref || !frameA) return 2;
  const i32 B = ctx->aiStageConst[0];
  ctx->iGridColsPad = (width + 31) / 32 + 2;
  ctx->iGridRowsPad = (height + 31) / 32 + 2;
  // A width of 4000 gives 16 blocks and a block grid 18 wide, the two extra columns being the
  // border on either side; the cell grid gets 125 + 2 = 127 columns.
  const i32 bX = B > 0 ? (width + B - 1) / B : 0, bY = B > 0 ? (height + B - 1) / B : 0;
  ctx->blockGridWidth = bX + 2;
  ctx->blockGridHeight = bY + 2;
  const i32 rcT = HdrFuse_PrepareThresholds(mem, ctx);
  if (rcT != 0) return rcT;
  for (i32 k = 0; k < 4; ++k) ctx->shiftAccum[k] = 0;
  i32 L = static_cast<i32>(HdrAlign_LevelCount(width, height, 64));
  if (L < 5) L = 5;
  ctx->alignSampleMode = 1;
  // Without the tile statistics the driver cannot tell which frames need the
  // global search: going on without it would report an unaligned fusion as
  // a success.
  u32 mode = 0;
  if (HdrFuse_ClipTileStats(mem, ctx, &mode) != 0) {
    ctx->alignSampleMode = 0;
    return 4;
  }
  ctx->alignCodeBitmaps = 1;
  i32 ax = 0, ay = 0, bx = 0, by = 0, s = 0;
  u32 state = 1;
  // Bit 1 (bright clipping) calls for frame A, bit 2 (dark) for frame B, both together for a joint
  // search. With mode 0, or mode 2 without frame B, no search runs and the shifts stay 0.
  if (mode == 1)
    s = HdrAlign_SearchPair(mem, ctx, ref, frameA, format, 0, width, height, pitch, width, height, pitch, &ax, &ay,
                            &state, L, cb, user);
  else if (mode == 2 && frameB)
    s = HdrAlign_SearchPair(mem, ctx, ref, frameB, format, 0, width, height, pitch, width, height, pitch, &bx, &by,
                            &state, L, cb, user);
  else if (mode == 3)
    s = HdrAlign_SearchTriple(mem, ctx, ref, frameA, frameB, format, 0, width, height, pitch, width, height, pitch,
                              &ax, &ay, &bx, &by, &state, L, cb, user);
  const i32 mX = std::max(std::abs(ax), std::abs(bx)), mY = std::max(std::abs(ay), std::abs(by));
  const i32 m = mX + mY;
  // L = 5 gives a limit of 64 - 10 = 54, and from L = 7 on it is capped at 128. A shift beyond it
  // sets fuseMode 5, on which the finishing stage gives all weight to the reference.
  const i32 limit = std::min((1 << (L + 1)) - 10, 128);
  if (std::abs(ax) > limit || std::abs(ay) > limit || std::abs(bx) > limit || std::abs(by) > limit || m > 128)
    ctx->fuseMode = 5;
  if (m > 64) ctx->largeShiftParam = 10;
  // Grouped by axis, x of A and B, then y of A and B, unlike the order of alignShifts.
  ctx->stGridShift[0] = ax;
  ctx->stGridShift[1] = bx;
  ctx->stGridShift[2] = ay;
  ctx->stGridShift[3] = by;
  // Cell planes left unshifted or unpadded would be weighed as if aligned.
  const i32 rcP = HdrFuse_PrepareCellGrids(mem, ctx, ax, ay, bx, by);
  ctx->alignSampleMode = 0;
  if (s != 0) return s;
  if (rcP == 4) return 4;

  const i32 B2 = B * B, n = ctx->aiStageConst[6], S = 2 * n * n;
  for (u8*& w : ctx->pBlockWork) {
    if (w) MMemFree(mem, w);
    w = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(5) * B2));
  }
  if (!ctx->pBlockWork[0] || !ctx->pBlockWork[1]) return 4;
  // For B = 256 and n = 8 the windows take 262144 bytes, the kernel scratch 3072 and five 128-byte
  // tiles 640: 265856 of the 327680 bytes obtained.
  u8* p = ctx->pBlockWork[0];
  ctx->kernelScratchB = reinterpret_cast<u32*>(p + 4 * B2);
  ctx->kernelScratchA = reinterpret_cast<u32*>(p + 4 * B2 + 2048);
  for (i32 k = 0; k < 5; ++k) ctx->tileBufs0[k] = reinterpret_cast<i16*>(p + 4 * B2 + 3072 + k * S);
  ctx->blockWork0Used = 4 * B2 + 3072 + 5 * S;
  // A failure before this point leaves the caller's values alone; one in an edge block leaves the
  // global shifts already written.
  if (dxA) *dxA = ax;
  if (dyA) *dyA = ay;
  if (dxB) *dxB = bx;
  if (dyB) *dyB = by;

  const i32 gw = ctx->blockGridWidth, gh = ctx->blockGridHeight;
  const size_t gcount = static_cast<size_t>(gw) * gh;
  i32* grids[4] = {};
  for (auto& g : grids) g = static_cast<i32*>(Zeroed(mem, gcount * sizeof(i32)));
  const size_t wcount = static_cast<size_t>(ctx->iGridColsPad) * ctx->iGridRowsPad;
  i16* weights[3] = {};
  bool ok = grids[0] && grids[1] && grids[2] && grids[3];
  if (ok)
    for (auto& w : weights) w = static_cast<i16*>(Zeroed(mem, wcount * sizeof(i16)));
  ok = ok && weights[0] && weights[1] && weights[2];
  // The context still holds its earlier grids here, so only the new ones are released; the
  // exchange below waits until all seven exist.
  if (!ok) {
    for (i32* g : grids)
      if (g) MMemFree(mem, g);
    for (i16* w : weights)
      if (w) MMemFree(mem, w);
    return 4;
  }
  ctx->blockGridWidth = gw;
  ctx->blockGridHeight = gh;
  for (i32* old : {ctx->api32DispX[0], ctx->api32DispY[0], ctx->api32DispX[1], ctx->api32DispY[1]})
    if (old) MMemFree(mem, old);
  for (const i16* old : {ctx->weightGridRef, ctx->weightGridA, ctx->weightGridB})
    if (old) MMemFree(mem, const_cast<i16*>(old));
  ctx->api32DispX[0] = grids[0];
  ctx->api32DispY[0] = grids[1];
  ctx->api32DispX[1] = grids[2];
  ctx->api32DispY[1] = grids[3];
  ctx->weightGridRef = weights[0];
  ctx->weightGridA = weights[1];
  ctx->weightGridB = weights[2];

  if (bY > 1) {
    u8* winA = p;
    u8* winB = p + B2 + B2 / 3;
    u8* winR = p + 2 * (B2 + B2 / 3);
    for (i32 side = 0; side < 2; ++side)
      for (i32 r = 0; r <= bY - 2; ++r) {
        const i32 c = side == 0 ? 0 : bX - 1;
        // The inset by mX keeps the moved windows inside the frame's width: on the left A starts
        // at mX - ax, which is at least 0, and on the right it ends at width - mX - ax, at most
        // width.
        const i32 x0 = side == 0 ? mX : width - B - mX;
        const i32 y0 = mY + B * r;
        u32 flag = 0;
        HdrFront_PrepareBlockTiles(ctx, n, n, c, r, &flag, 0);
        HdrFront_CopyLumaWindow(ref, width, height, pitch, winR, B, B, B, x0, y0, format);
        HdrFront_CopyLumaWindow(frameA, width, height, pitch, winA, B, B, B, x0 - ax, y0 - ay, format);
        if (frameB) HdrFront_CopyLumaWindow(frameB, width, height, pitch, winB, B, B, B, x0 - bx, y0 - by, format);
        i32 tax = 0, tay = 0, tbx = 0, tby = 0;
        const i32 rc = HdrAlign_SearchTriple(mem, ctx, winR, winA, frameB ? winB : nullptr, format, 0, B, B, B, B, B,
                                             B, &tax, &tay, &tbx, &tby, &state, ctx->blockLevels, cb, user);
        if (rc != 0) return rc;
        // The one-block border moves row r to r + 1. The right edge goes into column bX - 1, from
        // which the finishing stage fills column bX when the width is no multiple of B.
        const size_t gi = static_cast<size_t>(r + 1) * gw + (side == 0 ? 1 : bX - 1);
        grids[0][gi] = tax;
        grids[1][gi] = tay;
        grids[2][gi] = tbx;
        grids[3][gi] = tby;
      }
  }
  double slopeL = 0, slopeR = 0;
  HdrFuse_FitEdgeShiftLines(grids[0], gw, gh, 0, &slopeL, &slopeR);
  HdrFuse_FitEdgeShiftLines(grids[1], gw, gh, 0, nullptr, nullptr);
  HdrFuse_FitEdgeShiftLines(grids[2], gw, gh, 0, &slopeL, &slopeR);
  HdrFuse_FitEdgeShiftLines(grids[3], gw, gh, 0, nullptr, nullptr);
  return 0;
}

i32 HdrFront_FuseStageAlign(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, i32 count,
                            i32* alignShifts, HdrProgressFn cb, void* user) {
  if (!ctx) return 2;
  // Written before the checks, so the geometry is set even when the stage returns without work.
  for (i32 k = 0; k < 7; ++k) ctx->aiStageConst[k] = kStageConst[k];
  if (!frames || count != 3 || !HdrFront_StageFormat(frames[0].uPixFmt)) return 0;
  // A slot outside 0 to 2 yields null: the driver answers 2 for the reference or frame A but
  // carries on without frame B.
  auto plane = [&](i32 slot) -> const u8* { return slot >= 0 && slot < 3 ? frames[slot].pu8Plane[0] : nullptr; };
  i32 dummy[4] = {};
  i32* out = alignShifts ? alignShifts : dummy;
  return HdrFuse_AlignDriver(mem, ctx, plane(ctx->iRefIdx), plane(ctx->frameSlotA), plane(ctx->frameSlotB),
                             frames[0].uPixFmt, frames[0].iWidth, frames[0].iHeight, frames[0].iPitch[0], &out[0],
                             &out[1], &out[2], &out[3], cb, user);
}
