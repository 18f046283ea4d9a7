// Cell weight-grid finishing operations: border fill for shifted frames,
// isolated-mark clean-up, normalisation of the three weights and one-hot
// fills. Grids are W x H i16 cells with pitch W unless stated.
#ifndef VORLUNE_HDRFRONT_STAGES_HDR_WEIGHT_FINISH_H
#define VORLUNE_HDRFRONT_STAGES_HDR_WEIGHT_FINISH_H

#include "platform/vl_types.h"

// Cells that a frame shifted by (dx, dy) pixels does not cover take the
// nearest covered cell: the covered columns are xa .. xb with xa =
// ((dx + 31) >> 5) + 2 for dx >= 0 (else 2) and xb = W - 3 (minus
// ((-dx + 31) >> 5) for dx < 0), at most (blockGridWidth - 2) * cellsX; the
// rows likewise. Limits that fall outside a small grid are clamped into it.
// Always 0.
i32 HdrGrid_FillBorderByShift(i16* grid, i32 W, i32 H, i32 blockGridWidth, i32 blockGridHeight, i32 cellsX,
                              i32 cellsY, i32 dx, i32 dy);

// dst = src, except inner cells that disagree in sign with their four edge
// neighbours: a negative cell with at least three non-negative neighbours,
// or a positive cell with four negative ones, takes the largest neighbour
// (at least -10). Always 0.
i32 HdrGrid_CleanIsolated(const i16* src, i16* dst, i32 W, i32 H);

// Turns marks into weights: negatives become 0, a cell with no weight at all
// takes frame A or B (the neighbours' maximum, at least 1) and the reference
// 256, interior cells (4 < x < W - 4, 4 < y < H - 4) get the reference
// weight 256 - (A + B) when A + B < 256, and the last four rows copy the
// fifth-last one. With weightGridB null only the reference and frame A take
// part and there is no interior rule. Always 0.
i32 HdrFuse_NormalizeWeights(i16* weightGridRef, i16* weightGridA, i16* weightGridB, i32 W, i32 H);

// Every element of the width x height arrays gets (255, 0, 0) for which 0,
// (0, 255, 0) for which 1 and (0, 0, 255) otherwise, in the order (a, b, c).
// Nothing when a is null. Always 0.
i32 HdrWeight_FillOneHot16(i16* a, i16* b, i16* c, i32 width, i32 height, i32 which);
i32 HdrWeight_FillOneHot8(u8* a, u8* b, u8* c, i32 width, i32 height, i32 which);

#endif
