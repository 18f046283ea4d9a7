// Neighbourhood filters of 8-bit planes: rounded box mean and Canny edges.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_BOXCANNY_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_BOXCANNY_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

// dst = rounded mean of the (2r+1) x (2r+1) window around each pixel, the
// border pixels replicated: (sum * floor(2^22 / (2r+1)^2) + 2^21) >> 22.
// With a pool the rows run in up to 8 stripes (fewer when the plane has fewer
// than 8 * r rows, at least one). Returns VL_OK (nothing to do for a width or
// height below 1), VL_BAD_ARG for a null plane, a pitch below the width, a
// negative radius or one whose extended row (width + 2r + 101) passes
// 2^31 - 1, VL_NO_MEMORY when the working block cannot be allocated (dst
// untouched).
i32 ImgOp_BoxMeanU8(WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst,
                    i32 dstPitch, i32 r);

// Canny edge map of src into dst (255 on edges, 0 elsewhere): 3x3 Sobel
// derivatives with reflected borders, |dx| + |dy| (dx^2 + dy^2 against
// squared thresholds when l2Gradient is non-zero), non-maximum suppression and
// hysteresis between the rounded thresholds. With a pool the rows run in
// min(nTasks, 4) stripes, each a complete pass over its own rows: edges do not
// continue across stripe seams, so the result depends on the stripe count.
// Working memory comes from mem. Returns VL_OK, VL_BAD_ARG for null planes,
// VL_NO_MEMORY when memory runs out (dst untouched unless an edge stack fails to grow mid-run, in which
// case that stripe's rows stay unwritten).
i32 ImgOp_CannyEdges(MemHandle mem, WorkerPool* pool, i32 nTasks, const u8* src, i32 srcPitch, u8* dst,
                     i32 dstPitch, i32 width, i32 height, i32 l2Gradient, double lowThreshold,
                     double highThreshold);

// Rows [first, end) of the horizontal and vertical 3x3 Sobel derivatives of
// src (width x height, borders reflected) into int16 planes whose pitch
// counts bytes.
void ImgOp_SobelDx(const u8* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 width, i32 height, i32 first,
                   i32 end);
void ImgOp_SobelDy(const u8* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 width, i32 height, i32 first,
                   i32 end);

#endif
