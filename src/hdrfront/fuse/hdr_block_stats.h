// Block tiles and cell difference statistics of the three-frame fusion.
//
// A block is n x n cells (n = cellsPerBlock, 8); block (c, r) covers cells
// (c n .. c n + n - 1, r n .. r n + n - 1) and its tiles are n x n i16,
// row-major, pitch n. Context fields by role: cellPlanes = pu16Grid (frame
// planes of cell brightness, iGridColsPad x iGridRowsPad elements apart,
// rows iGridCols elements apart), grid32Cols / grid32Rows = iGridCols /
// iGridRows, grid32PadCols = iGridColsPad, frameSlotRef = iRefIdx.
#ifndef VORLUNE_HDRFRONT_FUSE_HDR_BLOCK_STATS_H
#define VORLUNE_HDRFRONT_FUSE_HDR_BLOCK_STATS_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills the five tile buffers of the half (0: tileBufs0, else tileBufs1) for
// block (c, r): the cell brightness of the reference, frame A and frame B,
// then chromaOffsetGrid0 and chromaOffsetGrid1 (bordered, cell (x, y) at
// element (y + 1) iGridColsPad + x + 1); cells outside the grid are 0.
// *flag = 1 when 61 or more reference cells exceed fuseThresholds[1] or the
// block's tileMin entry (c + (blockGridWidth - 2) r) does, else 0. VL_OK;
// VL_NO_MEMORY (nothing written) when a tile buffer or cell plane is
// missing.
i32 HdrFront_PrepareBlockTiles(HdrFrontContext* ctx, i32 nCols, i32 nRows, i32 c, i32 r, u32* flag, i32 half);
// Statistics of one cell (column j, top row rowOff, width cellW) between the
// reference window and the moving window read displaced by (-dx, -dy),
// through lut, at even rows rowOff .. rowOff + lastRow and even columns:
// d = lut[mov] - ref. Frame A: sum of min(|d|, 64), big = |d| > 64, sat =
// reference samples above 251 (sat may be null). Frame B: sum of |d|, big =
// |d| > 32, sat = moving samples above 248, only samples whose moving column
// lies in 0 .. width - 1. lastRow < 0: all zero. VL_OK.
i32 HdrFront_CellDiffStatsA(const u8* ref, i32 width, i32 pitch, i32 lastRow, i32 j, i32 rowOff, i32 cellW,
                            const u8* mov, const u8* lut, i32 dx, i32 dy, u32* count, u32* sum, u32* big, u32* sat);
i32 HdrFront_CellDiffStatsB(const u8* ref, i32 width, i32 pitch, i32 lastRow, i32 j, i32 rowOff, i32 cellW,
                            const u8* mov, const u8* lut, i32 dx, i32 dy, u32* count, u32* sum, u32* sat, u32* big);
// Per cell of value v: v < 129 gives 0; otherwise the cell's pixels at even
// offsets above v decide: mean above 192 gives 1, else 0; with none the
// mask byte is left as it was. VL_OK.
i32 HdrFront_BrightCellMask(const i16* cells, i32 nCols, i32 nRows, const u8* img, i32 width, i32 height, i32 pitch,
                            u8* mask);
// Tile cell (i, j) to grid element (r tileH + 1 + i, c tileW + 1 + j) where
// that lies inside the grid. VL_OK.
i32 HdrFront_PasteTile16(i16* grid, i32 gridWidth, i32 gridHeight, const i16* tile, i32 tileW, i32 tileH, i32 c,
                         i32 r);

#ifdef __cplusplus
}
#endif

#endif
