// SDRF preparation: carries four result images of the stereo step from the
// rectified geometry back into the main view's geometry in the working
// orientation. Every pixel is written as a 2 x 2 block at the position that
// map pair 3 gives for it (turned with the working frame); later pixels win,
// positions no pixel reaches become 0, and a block reaching outside the padded
// buffer is written only where it lies inside.
#ifndef VORLUNE_REFOCUS_DISPARITY_SDRF_PREPARE_H
#define VORLUNE_REFOCUS_DISPARITY_SDRF_PREPARE_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/disp_state.h"

typedef struct SdrfSplatRecord {
  const cv::Mat* src;
  cv::Mat* out;  // the same image
  u8* padded;    // (rows + 2b) x (cols + 2b) elements
  const f32* X;
  const f32* Y;
  i32 border;
  i32 elemSize;  // 4 for the 32-bit image, 0 for 8-bit images
} SdrfSplatRecord;

// d8 (the engine's 8-bit result), w32 (32-bit signed), s1 and s2 (8-bit), all
// rows x cols. Map pair 3 has rows x cols entries for angles 0 and 180 and
// cols x rows (width rows) for 90 and 270. VL_OK (angles other than 0, 90,
// 180, 270 do nothing); VL_BAD_ARG for images or maps of other sizes;
// VL_NO_MEMORY (images unchanged).
i32 Sdrf_Prepare(RefocusDispState* s, cv::Mat* d8, cv::Mat* w32, cv::Mat* s1, cv::Mat* s2, i32 angle);

// Moves the map entries so that they are indexed like the result images:
// for 90 entry (x, y) goes to row x, column mapH - 1 - y; for 270 to row
// mapW - 1 - x, column y. 8 bands of map rows with a pool.
void Sdrf_RotateMaps(WorkerPool* pool, const f32* X, const f32* Y, f32* dX, f32* dY, i32 mapW, i32 mapH,
                     i32 srcRowLen, i32 dstRowLen, i32 angle);
void Sdrf_RotateMapsTask(void* arg);

void Sdrf_SplatTask0(void* record);
void Sdrf_SplatTask90(void* record);
void Sdrf_SplatTask180(void* record);
void Sdrf_SplatTask270(void* record);

#endif
