// Cell-grid preparation of the three-frame fusion: moves frames A and B's
// cell statistics by the global shifts so that every frame's cell (x, y)
// describes one part of the scene, and gives the planes the block kernel and
// the merges read a replicated one-cell border.
//
// ctx->pu16Grid holds twelve planes of iGridColsPad x iGridRowsPad (X x Y)
// values; plane k starts at element k X Y. Planes 0 .. 2 are the frames'
// cell brightness (compact, pitch iGridCols), 3 and 4 the reference's
// chroma statistics, 8 and 9 frame A's; 5 becomes the padded shifted frame
// A brightness, 6 the padded reference brightness and 7 a copy of it.
#ifndef VORLUNE_HDRFRONT_STAGES_HDR_CELL_GRIDS_H
#define VORLUNE_HDRFRONT_STAGES_HDR_CELL_GRIDS_H

#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"
#include "platform/vl_types.h"

// Shifts one compact plane in place by (dx, dy) pixels with bilinear
// weights in 1/32 of a cell (truncated); cells whose source would leave the
// plane keep their value. 0, or 4 (plane unchanged) without memory for the
// scratch copy.
i32 HdrGrid_ShiftBilinear16(MemHandle mem, HdrFrontContext* ctx, i16* plane, i32 dx, i32 dy);

// The plane of frameSlotA, then planes 8 and 9 (A); the plane of frameSlotB
// (B). 0, or 4 when a shift had no memory.
i32 HdrFuse_ShiftCellsA(MemHandle mem, HdrFrontContext* ctx, i32 dx, i32 dy);
i32 HdrFuse_ShiftCellsB(MemHandle mem, HdrFrontContext* ctx, i32 dx, i32 dy);

// b[i] = b[i] - a[i] modulo 2^16 over width x height values. Always 0.
i32 HdrGrid_Subtract16(const u16* a, u16* b, i32 width, i32 height);

// Shifts, pads and points the context's grid fields at the planes
// (shadowOffsetGridA 5, corrGridAux 6, highlightOffsetGrid 7, refChromaGrid0/1
// 3/4, chromaOffsetGrid0/1 8/9); with guardEnabled planes 8 and 9 become
// differences to 3 and 4. 0; 2 without the planes; 4 without memory (only
// planes 5 .. 7's pointers set when the scratch plane is missing).
i32 HdrFuse_PrepareCellGrids(MemHandle mem, HdrFrontContext* ctx, i32 dxA, i32 dyA, i32 dxB, i32 dyB);

// Entry for a process whose global shifts are already in stGridShift (dxA,
// dxB, dyA, dyB): block grid size from the first frame of pSrcFrames and
// blockSize (aiStageConst[0]), the threshold set-up, the cell-grid
// preparation with those shifts (point sampling and code bitmaps while it
// runs), then three cleared weight grids of iGridColsPad x iGridRowsPad
// replace weightGridRef, weightGridA, weightGridB (the previous ones freed).
// 0; the threshold set-up's status; 2 without frames or cell planes; 4 when
// the preparation or a weight grid had no memory (the grids obtained are
// released and the context keeps its previous ones).
i32 HdrFuse_RegridStage(MemHandle mem, HdrFrontContext* ctx);

#endif
