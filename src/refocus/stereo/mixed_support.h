// Mixed-support invalidation: near disparities whose cross-based support
// region is dominated by far ones are invalidated.
//
// The disparity map is mapped to 8 bits (D8, 0 for invalid values); with lo
// and hi the 10-per-mille bounds of its non-zero values, mid = lo + (hi - lo) / 2
// splits near (D8 > mid) from far (D8 <= mid, invalid pixels included). A near
// pixel whose region (the horizontal segments of the rows of its vertical
// arm) holds more than `fraction` far pixels gets 16 * (dmin - 5).
#ifndef VORLUNE_REFOCUS_STEREO_MIXED_SUPPORT_H
#define VORLUNE_REFOCUS_STEREO_MIXED_SUPPORT_H

#include <stddef.h>

#include "platform/vl_types.h"
#include "common/worker_pool.h"

typedef struct FarMaskTaskArgs {
  i32 index;
  const u8* D8;
  i32 D8Pitch;
  u8* M;
  i32 MPitch;
  i32 height;
  i32 width;
  i32 mid;
  i32 rowStart;
  i32 rowEnd;
} FarMaskTaskArgs;

typedef struct MixedSupportTaskArgs {
  i32 index;
  const u8* M;
  i32 MPitch;
  const u8* left;
  const u8* right;
  const u8* up;
  const u8* down;
  i32 armPitch;
  f32 fraction;
  i16* disparity;
  const u8* D8;
  i32 disparityPitch;
  i32 D8Pitch;
  i32 mid;
  i32 dmin;
  i32 range;
  i32 height;
  i32 width;
  u16* prefixScratch;  // width + 1 entries for this band
  u16* A;              // row 0; a zero row in front
  u16* B;              // row 0; a zero row in front
  i32 countPitch;
  i32 rowStart;
  i32 rowEnd;
  i32 columnStart;
  i32 columnEnd;
} MixedSupportTaskArgs;

// (6 * height + 12) * width + 8 bytes.
size_t CensusStereo_InvalidateMixedSupportWorkSize(i32 height, i32 width);

// VL_OK, or VL_NO_MEMORY when the working block cannot be taken from mem (map
// untouched).
i32 CensusStereo_InvalidateMixedSupport(f32 fraction, WorkerPool* pool, MemHandle mem, i16* disparity,
                                        i32 disparityPitch, const u8* left, const u8* right, const u8* up,
                                        const u8* down, i32 armPitch, i32 height, i32 width, i32 dmin, i32 range);

// `times` invalidations one after the other (each on the map the previous
// one left) with one working block: the segment lengths B depend on the arms
// alone and are counted once. The same result as that many calls of
// CensusStereo_InvalidateMixedSupport, whatever the pool; same statuses.
i32 CensusStereo_InvalidateMixedSupportRepeated(i32 times, f32 fraction, WorkerPool* pool, MemHandle mem,
                                                i16* disparity, i32 disparityPitch, const u8* left, const u8* right,
                                                const u8* up, const u8* down, i32 armPitch, i32 height, i32 width,
                                                i32 dmin, i32 range);

void CensusStereo_FarMaskTask(void* args);        // FarMaskTaskArgs
void CensusStereo_RowFarCountTask(void* args);    // MixedSupportTaskArgs
void CensusStereo_MixedSupportTask(void* args);   // MixedSupportTaskArgs
// Column running sums of A and B and the test, for columns columnStart..columnEnd-1.
void CensusStereo_MixedSupportColumns(u16* A, u16* B, i32 pitch, const u8* up, const u8* down, i32 armPitch,
                                      i16* disparity, i32 disparityPitch, const u8* D8, i32 D8Pitch, i32 mid,
                                      i32 dmin, i32 height, i32 columnStart, i32 columnEnd, f32 fraction);

#endif
