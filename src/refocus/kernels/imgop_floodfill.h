// Scan-line flood fill of 8-bit maps with region measurement.
//
// Every pixel connected to the seed (8-connected when connectivity is 8,
// 4-connected for any other value) that holds the seed's value is set to
// newValue. Pending runs wait in the caller's ring; when more runs are pending
// than the ring holds, the fill moves them to a larger ring of its own from
// the process heap and carries on, so the whole region is always filled.
//
// Status: VL_OK filled; VL_BAD_ARG (seed outside the map, seed pixel already
// newValue, a null pointer the call needs, a size outside 1..65535) with
// nothing written; VL_NO_MEMORY a larger ring could not be allocated (the map is then
// partly filled and the outputs are not written).
//
// A ring of no entries (null, size 0) is allowed: the fill then uses its own.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_FLOODFILL_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_FLOODFILL_H

#include "platform/vl_types.h"

// A pixel position, x then y.
typedef struct FloodPoint {
  i32 x;
  i32 y;
} FloodPoint;

// One pending run: the inclusive run [left, right] of `row` just filled, the
// run [prevLeft, prevRight] it was found from, and the row step (+1 or -1)
// from this row back to that one.
typedef struct FloodSegment {
  u16 row;
  u16 left;
  u16 right;
  u16 prevLeft;
  u16 prevRight;
  i16 direction;
} FloodSegment;

// Filled pixel count and inclusive bounding box.
typedef struct FloodRegion {
  u32 count;
  i32 left;
  i32 top;
  i32 right;
  i32 bottom;
} FloodRegion;

i32 ImgOp_FloodFillLabel(u8* map, i32 width, i32 height, i32 pitch, FloodPoint seed, u8 newValue,
                         FloodRegion* region, FloodSegment* ring, i32 ringSize, i32 connectivity);

// As ImgOp_FloodFillLabel, also counting the filled pixels whose value in
// mapA (countA) and in mapB (countB) is non-zero. Region and counts required.
i32 ImgOp_FloodFillLabel2(u8* map, const u8* mapA, const u8* mapB, i32 width, i32 height, i32 pitch,
                          i32 pitchA, i32 pitchB, FloodPoint seed, u8 newValue, FloodRegion* region,
                          FloodSegment* ring, i32 ringSize, i32 connectivity, u32* countA, u32* countB);

// As ImgOp_FloodFillLabel, also counting the filled pixels whose value in
// mapA is non-zero. Region and count required.
i32 ImgOp_FloodFillLabel3(u8* map, const u8* mapA, i32 width, i32 height, i32 pitch, i32 pitchA,
                          FloodPoint seed, u8 newValue, FloodRegion* region, FloodSegment* ring, i32 ringSize,
                          i32 connectivity, u32* countA);

#endif
