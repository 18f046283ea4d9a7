// Ghost-region classification of the three-frame fusion: cleans the marks
// of the frame A and frame B cell weight grids, groups them into 8-connected
// regions, codes each region by its size and the reference brightness under
// it, and turns the codes into weights (frame excluded, reference, or frame
// B alone). Grids are W x H i16 cells with row pitch `pitch`; the reference
// cell brightness is read from the context's compact plane of frameSlotRef
// (grid cell (x, y) is compact cell (x - 1, y - 1)).
#ifndef VORLUNE_HDRFRONT_STAGES_HDR_GHOST_CLASSIFY_H
#define VORLUNE_HDRFRONT_STAGES_HDR_GHOST_CLASSIFY_H

#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"
#include "platform/vl_types.h"

// Cells of the box (inside the one-cell border) that are marked (< 0) over a
// reference cell brighter than max(bright threshold, 224). *enclosed = 1 when
// every cell of the ring around the box that is not the region holds a
// weight >= 1. 2 when grid is null.
i32 HdrGhost_MeasureRegionA(MemHandle mem, HdrFrontContext* ctx, const i16* grid, i32 W, i32 H, i32 pitch, i32 minX,
                            i32 maxX, i32 minY, i32 maxY, i32* enclosed);

// Mode 0: the number of cells of the box carrying `label` over a reference
// cell darker than min(dark threshold, 8); *darkOutside the other dark
// cells, *ones the cells holding 1, *minusTwos those holding -2. Mode 1: the
// cells holding 1, the outputs 0. Other modes: 0. 2 when grid is null.
i32 HdrGhost_MeasureRegionB(MemHandle mem, HdrFrontContext* ctx, const i16* grid, i32 W, i32 H, i32 pitch,
                            const i16* labels, i16 label, i32 minX, i32 maxX, i32 minY, i32 maxY, i32* ones,
                            i32* minusTwos, i32* darkOutside, i32 mode);

// The whole classification; labels is a scratch grid of the same shape. May
// set ctx->fuseMode to 5 for a region spanning the width and more than a
// quarter of the grid. 0; 2 when weightGridA, weightGridRef or labels is
// null; 4 when a region's memory cannot be had (the grids are then partly
// processed).
i32 HdrGhost_ClassifyRegions(MemHandle mem, HdrFrontContext* ctx, i16* weightGridA, i16* weightGridRef,
                             i16* weightGridB, i16* labels, i32 W, i32 H, i32 pitch);

#endif
