// FAST-9 corners on the 16-pixel circle of radius 3 with 3 x 3 non-maximum
// suppression of the corner score, in four row bands on the pool. The bands
// give exactly the keypoints of one pass over the image, in raster order.
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_FAST_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_FAST_H

#include "common/worker_pool.h"
#include "night/align/dense_mat.h"
#include "night/registration/night_array.h"

typedef struct NightFastParams {
  i32 threshold;
  u8 nonmaxSuppression;
} NightFastParams;

typedef NightArray<NightArray<NightKeyPoint>> NightKeyPointRows;

// Empties keypoints and, for a non-empty 8-bit image, fills them in raster
// order. VL_OK, or VL_NO_MEMORY (no keypoints) when the row lists cannot be
// allocated.
i32 NightFast_Detect(const NightFastParams* params, WorkerPool* pool, const DenseMat* image,
                     NightArray<NightKeyPoint>* keypoints);
i32 NightFast_DetectParallel(const NightFastParams* params, WorkerPool* pool, const DenseMat* image,
                             NightArray<NightKeyPoint>* keypoints);

struct NightFastJob {
  i32 band;
  DenseMat image;
  i32 threshold;
  const u8* table;
  const i32* offsets;
  bool nonmax;
  NightKeyPointRows* rows;
  i32 firstRow, endRow;
  i32 status;
};
void NightFast_BandTask(void* job);
// Emits the keypoints of rows firstRow - 1 .. endRow - 2 into their rows'
// lists (testing two rows before firstRow as well). VL_OK or VL_NO_MEMORY.
i32 NightFast_DetectBand(const DenseMat* image, i32 threshold, const u8* table, const i32* offsets, bool nonmax,
                         NightKeyPointRows* rows, i32 firstRow, i32 endRow);
// The largest threshold at which the pixel is still a corner.
i32 NightFast_SegmentScore(const u8* centre, const i32* offsets, i32 threshold);

// Columns [x0, x1) of the row that pass the segment test, into out (in
// increasing order); the count. The twins give the same columns.
i32 NightFast_RowCorners_C(const u8* row, const u8* table, const i32* offsets, i32 threshold, i32 x0, i32 x1,
                           i32* out);
i32 NightFast_RowCorners_NEON(const u8* row, const u8* table, const i32* offsets, i32 threshold, i32 x0, i32 x1,
                              i32* out);

// Circle offsets for a pitch (25 entries: the 16 and the first 9 again).
void NightFast_CircleOffsets(i32 pitch, i32 offsets[25]);

#endif
