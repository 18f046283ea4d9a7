// Square median filter of odd size for 8-bit single-channel planes, with
// replicated borders: a window row or column beyond the image reads the
// nearest border row or column. Source and destination must not overlap.
//
//   size 1: a copy;
//   size 3: an exchange network on rows, in min(nTasks, 4) row stripes;
//   size 5: an exchange network on sorted columns, in min(nTasks, 8) row
//   stripes;
//   odd size >= 7: a coarse (16-bin) and fine (256-bin) running histogram
//   swept down each column, in min(nTasks, 8) column stripes.
//
// Without a pool one stripe covers the whole plane on the calling thread; with
// a pool and nTasks below 1 nothing is computed. No heap memory is used.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_MEDIAN_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_MEDIAN_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

// VL_OK done; VL_BAD_ARG when a plane is null, width or height is below 1, a
// pitch is below the width, size is below 1 or even, or
// size / 2 exceeds the width or the height (nothing written then). Size 1
// copies height x dstPitch bytes when both pitches are equal, else each row's
// width bytes.
i32 ImgOp_MedianFilter(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch,
                       i32 width, i32 height, i32 size);

// 3x3 median. VL_OK done; VL_BAD_ARG when a plane is null, width or height is
// below 1 or a pitch is below the width.
i32 ImgOp_Median3x3(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch,
                    i32 width, i32 height);

// Test hook: 1 runs size 5 on the histogram path too (as the larger sizes),
// 0 restores the exchange network.
void ImgOp_MedianForceHistogram(int on);

#endif
