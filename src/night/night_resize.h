// Corner-aligned bilinear resize of packed 8-bit planes (row pitch equal to
// the width) with 7-bit weights, in 8 row bands on the pool: the crop-and-
// zoom stage of the night run enlarges its crops back to the frame size with
// it. Source position of destination index i along an axis: (S / D) i in
// single precision; weights w0 = trunc((1 - f) 128 + 0.5), w1 = 128 - w0;
// the second index is clamped to S - 1. dst = (sum of the four products) >> 14.
#ifndef VORLUNE_NIGHT_NIGHT_RESIZE_H
#define VORLUNE_NIGHT_NIGHT_RESIZE_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// One table entry: the two source indices and their weights.
typedef struct NightResizeTap {
  i32 i0;
  i32 i1;
  i32 w0;
  i32 w1;
} NightResizeTap;

// VL_OK; VL_BAD_ARG for a null plane or a size below 1; VL_NO_MEMORY when a
// table or a band's row buffer cannot be allocated (dst then not fully
// written).
i32 NightImg_ResizePlane(WorkerPool* pool, const u8* src, i32 srcHeight, i32 srcWidth, u8* dst, i32 dstHeight,
                         i32 dstWidth);
// Fills colTable[dstWidth] and rowTable[dstHeight].
void NightImg_ResizePlaneTables(i32 srcHeight, i32 srcWidth, i32 dstHeight, i32 dstWidth, NightResizeTap* colTable,
                                NightResizeTap* rowTable);
// Destination rows first..end - 1 through a row buffer of srcWidth words
// (null: the band takes its own from the process heap). VL_OK or
// VL_NO_MEMORY.
i32 NightImg_ResizePlaneBand(const u8* src, i32 srcWidth, u8* dst, i32 dstWidth, const NightResizeTap* colTable,
                             const NightResizeTap* rowTable, i32 first, i32 end, u32* rowBuffer);

#endif
