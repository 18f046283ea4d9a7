// Separable integer low-pass filters of 8-bit single-channel planes.
//
//   ImgOp_Smooth121    taps 1 2 1 each way, border pixels and rows replicated,
//                      (sum + 8) >> 4
//   ImgOp_Smooth14641  taps 1 4 6 4 1, border pixels and rows replicated,
//                      (sum + 128) >> 8
//   ImgOp_SmoothWide   taps 8 28 56 72 56 28 8; a horizontal tap outside the
//                      row takes the centre pixel, border rows replicated,
//                      (sum + 32768) >> 16
//
// With a pool the rows run in min(nTasks, 8) stripes (at least one); without
// one on the calling thread. The result does not depend on the stripes.
// Returns VL_OK, VL_BAD_ARG for null planes, VL_NO_MEMORY when the scratch
// cannot be allocated (dst untouched).
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_SMOOTH_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_SMOOTH_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

i32 ImgOp_Smooth121(WorkerPool* pool, i32 nTasks, const u8* src, u8* dst, i32 srcPitch, i32 dstPitch,
                    i32 height, i32 width);
i32 ImgOp_Smooth14641(WorkerPool* pool, i32 nTasks, const u8* src, u8* dst, i32 srcPitch, i32 dstPitch,
                      i32 height, i32 width);
i32 ImgOp_SmoothWide(WorkerPool* pool, i32 nTasks, const u8* src, u8* dst, i32 srcPitch, i32 dstPitch,
                     i32 height, i32 width);

#endif
