// Point operations that turn 8-bit maps into 0/255 masks.
//
// Every comparison is strict: a pixel equal to the threshold gives 0. Rows are
// split into min(nTasks, 8) stripes on the pool (all rows on the calling
// thread without a pool; nothing with a pool and nTasks < 1). The operations
// allocate nothing and return 0. Sources and destinations are 8-bit
// single-channel images, each addressed with its own row step; the width
// processed is the source's column count, and a destination may be its
// source (the operations are pixel-wise).
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_MASK_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_MASK_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"
#include "common/worker_pool.h"

// In place: 255 where the pixel is not 0, else 0.
i32 ImgOp_BinarizeNonZero(WorkerPool* pool, i32 nTasks, u8* plane, i32 width, i32 height, i32 pitch);
// dst = 255 where src < t, else 0 (a negative t counts as 0: all 0; above
// 255: all 255).
i32 ImgOp_BinarizeBelow(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst, i32 t);
// dst = 255 where src > t, else 0 (a negative t: all 255).
i32 ImgOp_BinarizeAbove(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst, i32 t);
// dst = 255 where |a - b| > t, else 0 (t above 255 counts as 255: all 0; a
// negative t: all 255).
// Rows of a are split.
i32 ImgOp_AbsDiffThreshold(WorkerPool* pool, i32 nTasks, const cv::Mat* a, const cv::Mat* b, cv::Mat* dst,
                           i32 t);

// Row kernels. The vector twins handle whole 16-pixel blocks from the left and
// return how many pixels they did; the scalar function finishes the row.
// They take any threshold: one that no 8-bit value can pass fills 0, one that
// every value passes fills 255.
void ImgOp_NonZeroRow_C(u8* row, i32 n);
i32 ImgOp_NonZeroRow_NEON(u8* row, i32 n);
void ImgOp_BelowRow_C(const u8* src, u8* dst, i32 n, i32 t);
i32 ImgOp_BelowRow_NEON(const u8* src, u8* dst, i32 n, i32 t);
void ImgOp_AboveRow_C(const u8* src, u8* dst, i32 n, i32 t);
i32 ImgOp_AboveRow_NEON(const u8* src, u8* dst, i32 n, i32 t);
void ImgOp_AbsDiffRow_C(const u8* a, const u8* b, u8* dst, i32 n, i32 t);
i32 ImgOp_AbsDiffRow_NEON(const u8* a, const u8* b, u8* dst, i32 n, i32 t);

#endif
