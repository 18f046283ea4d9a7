// Area-average downscale of two-plane 4:2:0 frames (0x802) into a smaller
// frame of the same format.
#ifndef VORLUNE_COMMON_IMGPRIM_DOWNSCALE_H
#define VORLUNE_COMMON_IMGPRIM_DOWNSCALE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each destination sample is the truncated mean of a block of source samples:
// column borders bx[i] = trunc(i sx), row borders by[j] = trunc(j sy)
// (sx = srcW / dstW, sy = srcH / dstH in double precision), the last border
// the source size, so block i covers [bx[i], bx[i + 1]) and no block is empty.
// Chroma pairs on even destination rows and even columns: source chroma rows
// (by[j] >> 1) up to (by[j + 1] >> 1) (at least one row) and the pairs from
// bx[i] & ~1 up to bx[i + 2] & ~1. Ratios above 8 and above 16 select code
// variants; where the variant takes the mean as sum x float(1 / count) the
// scalar and vector paths do the same. 0; -2 when a format is not 0x802, the
// destination is not smaller than the source in both sizes, or the
// destination width is odd or a size is below 1; -1 for a null frame or
// plane; -5 when the border table cannot be allocated.
i32 ImgPrim_DownscaleArea802(const ImageFrame* src, ImageFrame* dst);

#ifdef __cplusplus
}
#endif

#endif
