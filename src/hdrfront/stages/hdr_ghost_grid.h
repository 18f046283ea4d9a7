// Cell-grid operations of the ghost classification: clean-up spreads, mark
// filters, gap closing, region growing and region recoding on the 16-bit
// weight grids (W x H cells, row pitch `pitch` elements).
//
// Values of the frame grids: 0 .. 256 blend weights, 1 a kernel code, -1
// frame excluded, -2 (and below -3) ghost mark, -3 gap-closed cell (frame A)
// or frame-B-alone region (frame B).
#ifndef VORLUNE_HDRFRONT_STAGES_HDR_GHOST_GRID_H
#define VORLUNE_HDRFRONT_STAGES_HDR_GHOST_GRID_H

#include "platform/mmem.h"
#include "platform/vl_types.h"

// dst = minimum over the (2r + 1)^2 window clipped to the grid where that
// minimum is <= threshold, else src. Nothing when a pointer is null or the
// grid is empty. src and dst must not overlap.
void HdrGrid_SpreadMin(const i16* src, i16* dst, i32 W, i32 H, i32 pitch, i32 r, i32 threshold);

// Keeps cells holding -3, -2, -1 or 1 and copies spread into the others.
void HdrGhost_KeepMarksA(i16* grid, const i16* spread, i32 W, i32 H, i32 pitch);

// Mode 0 keeps -3, -1 and 1 and copies spread into the others. Mode 1 keeps 1
// and -1 (adding to *counter, when given, the kept cells whose spread value
// is -3), copies spread into the others and sets weightGridRef to 256 where
// that copied value is -3. Other modes do nothing.
void HdrGhost_KeepMarksB(i16* grid, const i16* spread, i16* weightGridRef, i32 W, i32 H, i32 pitch, i32 mode,
                         i32* counter);

// Row scans that close short gaps between marks (frame A: into -2, or -3 for
// a full-weight cell between marks; frame B: into -3). Gaps shorter than W /
// 16 under a marked row are closed. Nothing when H < 3.
void HdrGhost_CloseGapsA(i16* grid, i32 W, i32 H, i32 pitch);
void HdrGhost_CloseGapsB(i16* grid, i32 W, i32 H, i32 pitch);

// Region growing from the seed (x, y) (labelled without a test): neighbours
// in [0, W) x [0, H) with label 0 whose value v passes the test (0: v >=
// threshold, 1: v <= threshold, 2: v == threshold) take `label`. The box
// outputs receive the region's bounding box. Returns the region's cell
// count; 0 for a null pointer, connectivity other than 4 or 8, a test other
// than 0, 1, 2, a seed outside the grid, or no memory for the queues.
i32 HdrGhost_FloodFill(MemHandle mem, const i16* grid, i32 W, i32 H, i32 pitch, i16* labels, i16 label, i32 x, i32 y,
                       i32 connectivity, i32 threshold, i32* minX, i32* maxX, i32* minY, i32* maxY, i32 test);

// In the box [minX, maxX] x [minY, maxY]: when some cell carrying `label`
// holds a value below -1, code -3 turns every cell carrying `label` or
// holding a negative value into -3 (labelled), any other code every cell
// carrying `label` into `code`. 0; 2 when grid or labels is null.
i32 HdrGhost_RecodeRegionA(MemHandle mem, i16* grid, i32 W, i32 H, i32 pitch, i16* labels, i16 label, i16 code,
                           i32 minX, i32 maxX, i32 minY, i32 maxY);

// Every cell of the box carrying `label` becomes `code`. With extend set,
// columns whose coded count n has 3n > 2 (maxY - minY) or n >= 16 are also
// painted up to 6 rows below their lowest coded cell, and in 6-row strips
// above the box while those strips held marks. 0; 2 when grid or labels is
// null; 4 when the column counters cannot be allocated.
i32 HdrGhost_RecodeRegionB(MemHandle mem, i16* grid, i32 W, i32 H, i32 pitch, i16* labels, i16 label, i16 code,
                           i32 minX, i32 maxX, i32 minY, i32 maxY, i32 extend);

#endif
