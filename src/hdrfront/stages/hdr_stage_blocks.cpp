/*
 * Turns each block of the picture into three weight tiles and pastes them into the cell grids,
 * half of the blocks per call. Both entry points run the same routine with a half number that
 * selects the block rows, the work buffer, the tile pointers and the crop values. The grids and
 * buffers come from the alignment stage, which must have run before, and the finishing stage
 * releases the work buffers afterwards.
 */
#include "hdrfront/stages/hdr_stage_blocks.h"

#include <algorithm>

#include "hdrfront/align/hdr_luma_window.h"
#include "hdrfront/fuse/hdr_block_stats.h"
#include "hdrfront/fuse/hdr_block_weights.h"
#include "hdrfront/stages/hdr_stage_finish.h"

namespace {

// A null g counts as no global shift. The reference and frame A are required; without frame B its
// window is not filled and the kernel gets null in its place.
i32 RunHalf(HdrFrontContext* ctx, const ImageFrame* frames, i32 count, const i32* g, i32 h) {
  if (!ctx || !frames || count != 3 || !HdrFront_StageFormat(frames[0].uPixFmt)) return 0;
  if (!ctx->api32DispX[0] || !ctx->api32DispX[1] || !ctx->api32DispY[0] || !ctx->api32DispY[1]) return 4;
  if (!ctx->weightGridRef || !ctx->weightGridA || !ctx->weightGridB) return 4;
  u8* const base = ctx->pBlockWork[h];
  if (!base) return 4;
  const i32 B = ctx->aiStageConst[0], n = ctx->aiStageConst[6];
  if (B < 1 || n < 1) return 0;
  const i32 B2 = B * B, S = 2 * n * n;
  const i32 gdxA = g ? g[0] : 0, gdyA = g ? g[1] : 0, gdxB = g ? g[2] : 0, gdyB = g ? g[3] : 0;
  const ImageFrame& first = frames[0];
  const i32 width = first.iWidth, height = first.iHeight, pitch = first.iPitch[0];
  const u32 format = first.uPixFmt;
  auto slotPlane = [&](i32 slot) -> const u8* { return slot >= 0 && slot < 3 ? frames[slot].pu8Plane[0] : nullptr; };
  const u8* refPlane = slotPlane(ctx->iRefIdx);
  const u8* planeA = slotPlane(ctx->frameSlotA);
  const u8* planeB = slotPlane(ctx->frameSlotB);
  if (!refPlane || !planeA) return 4;

  u8* winA = base;
  u8* winB = base + B2 + B2 / 3;
  u8* winR = base + 2 * (B2 + B2 / 3);
  i16** out = h == 0 ? ctx->tileOut0 : ctx->tileOut1;
  i16** bufs = h == 0 ? ctx->tileBufs0 : ctx->tileBufs1;
  // With B = 256 and n = 8 the three windows use 262143 bytes, and eight 128-byte tiles follow at
  // 262144: three outputs, then five work tiles.
  for (i32 k = 0; k < 3; ++k) out[k] = reinterpret_cast<i16*>(base + 4 * B2 + k * S);
  for (i32 k = 0; k < 5; ++k) bufs[k] = reinterpret_cast<i16*>(base + 4 * B2 + (3 + k) * S);
  i32* crop = h == 0 ? ctx->crop0 : ctx->crop1;
  // The half's buffer pointer points past the tiles while the half runs.
  ctx->pBlockWork[h] = base + 4 * B2 + 8 * S;

  const i32 gw = ctx->blockGridWidth;
  const i32 bX = ctx->blockGridWidth - 2, bY = ctx->blockGridHeight - 2;
  // The split falls on a row boundary: 16 x 5 blocks give 16 * 2 = 32, so rows 0 and 1 belong to
  // the first half and rows 2 to 4 to the second. A single row goes entirely to the second.
  const i32 split = bX * (bY / 2);
  i32 rc = 0;
  for (i32 r = 0; r < bY && rc == 0; ++r)
    for (i32 c = 0; c < bX; ++c) {
      const i32 k = r * bX + c;
      if ((h == 0) != (k < split)) continue;
      u32 flag = 0;
      HdrFront_PrepareBlockTiles(ctx, n, n, c, r, &flag, h);
      const size_t gi = static_cast<size_t>(r + 1) * gw + c + 1;
      const i32 dxA = ctx->api32DispX[0][gi], dyA = ctx->api32DispY[0][gi];
      const i32 dxB = ctx->api32DispX[1][gi], dyB = ctx->api32DispY[1][gi];
      HdrFront_CopyLumaWindow(refPlane, width, height, pitch, winR, B, B, B, c * B, r * B, format);
      // Window row y shows frame row r * B + y - shift. A total shift of 8 thus leaves the first 8
      // rows of the top block without picture, and crop[2] is 8; in the last row, with 232 rows
      // left and a shift of -12, crop[3] is 220.
      if (r == 0) {
        crop[2] = std::max({0, gdyA + dyA, gdyB + dyB});
        crop[3] = B;
      } else {
        crop[2] = 0;
        const i32 rem = height - r * B;
        crop[3] = r == bY - 1 ? std::min({B, rem + gdyA + dyA, rem + gdyB + dyB}) : B;
      }
      if (c == 0) {
        crop[0] = std::max({0, gdxA + dxA, gdxB + dxB});
        crop[1] = B;
      } else {
        crop[0] = 0;
        const i32 rem = width - c * B;
        crop[1] = c == bX - 1 ? std::min({B, rem + gdxB + dxB, rem + gdxA + dxA}) : B;
      }
      HdrFront_CopyLumaWindow(planeA, width, height, pitch, winA, B, B, B, c * B - gdxA - dxA, r * B - gdyA - dyA,
                              format);
      if (planeB)
        HdrFront_CopyLumaWindow(planeB, width, height, pitch, winB, B, B, B, c * B - gdxB - dxB, r * B - gdyB - dyB,
                                format);
      rc = HdrFront_BlockWeights(ctx, n, n, winR, winA, planeB ? winB : nullptr, B, B, B, 0, 0, 0, 0, h);
      if (rc != 0) break;
      const i32 GW = ctx->iGridColsPad, GH = ctx->iGridRowsPad;
      HdrFront_PasteTile16(const_cast<i16*>(ctx->weightGridRef), GW, GH, out[0], n, n, c, r);
      HdrFront_PasteTile16(const_cast<i16*>(ctx->weightGridA), GW, GH, out[1], n, n, c, r);
      HdrFront_PasteTile16(const_cast<i16*>(ctx->weightGridB), GW, GH, out[2], n, n, c, r);
    }
  // Reached after a failed block too, since the loops stop on rc instead of returning. The
  // finishing stage releases the buffer through this pointer and needs its original address.
  ctx->pBlockWork[h] = base;
  return rc;
}

}  // namespace

i32 HdrFront_FuseStageBlocksFirst(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, i32 count,
                                  const i32* alignShifts) {
  (void)mem;
  return RunHalf(ctx, frames, count, alignShifts, 0);
}

i32 HdrFront_FuseStageBlocksSecond(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, i32 count,
                                   const i32* alignShifts, HdrProgressFn cb, void* user) {
  (void)mem;
  (void)cb;
  (void)user;
  return RunHalf(ctx, frames, count, alignShifts, 1);
}
