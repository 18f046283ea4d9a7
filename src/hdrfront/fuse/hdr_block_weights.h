// Block weight kernel of the fusion: per 32 x 32 cell of one block, how much
// the reference (E), frame A (F) and frame B (G) weigh, in 1/256, or a mark
// for the later stages (-1, -2 and the small value 1 are codes, not
// weights). Bright reference cells take frame A and dark ones frame B with
// linear ramps between; the cell statistics veto a frame that disagrees
// with the reference. Inputs per cell from the half's tile buffers: R =
// tile 0, Ac = tile 1, s = |tile 3| + |tile 4|; thresholds T0..T6 =
// fuseThresholds; results into tileOut0 (half 0) or tileOut1 (E, F, G).
// matchLutA / matchLutB = apu8ToRefLut[0] / [1].
//
// Every rule set: an empty crop rectangle of the half (crop0 / crop1,
// xStart, xEnd, yStart, yEnd) gives E = 256, F = G = 0 for every cell.
// VL_OK; VL_NO_MEMORY when a tile, a table or (two-frame rules) the block
// work buffer is missing.
#ifndef VORLUNE_HDRFRONT_FUSE_HDR_BLOCK_WEIGHTS_H
#define VORLUNE_HDRFRONT_FUSE_HDR_BLOCK_WEIGHTS_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// iFrameCount 3: the three-frame rules, else the two-frame rules.
i32 HdrFront_BlockWeights(HdrFrontContext* ctx, i32 nCols, i32 nRows, const u8* ref, const u8* winA, const u8* winB,
                          i32 width, i32 height, i32 pitch, i32 dxA, i32 dyA, i32 dxB, i32 dyB, i32 half);
// Three frames. The bright ramp runs from T0 - 32 to T0 with slope T2 and is
// capped at 256, so a slope of 16 keeps every weight in range.
i32 HdrFront_BlockWeights3(HdrFrontContext* ctx, i32 nCols, i32 nRows, const u8* ref, const u8* winA, const u8* winB,
                           i32 width, i32 height, i32 pitch, i32 dxA, i32 dyA, i32 dxB, i32 dyB, i32 half);
// Two frames: the ramp from T1 to T0; the bright-cell mask of the reference
// goes into the half's block work buffer after its used part. G is not
// written.
i32 HdrFront_BlockWeights2(HdrFrontContext* ctx, i32 nCols, i32 nRows, const u8* ref, const u8* winA, const u8* winB,
                           i32 width, i32 height, i32 pitch, i32 dxA, i32 dyA, i32 dxB, i32 dyB, i32 half);
// A further three-frame rule set; both frames' statistics are taken for
// every cell before its rules run.
i32 HdrFront_BlockWeights3Alt(HdrFrontContext* ctx, i32 nCols, i32 nRows, const u8* ref, const u8* winA,
                              const u8* winB, i32 width, i32 height, i32 pitch, i32 dxA, i32 dyA, i32 dxB, i32 dyB,
                              i32 half);

#ifdef __cplusplus
}
#endif

#endif
