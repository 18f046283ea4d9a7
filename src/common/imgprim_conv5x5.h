// Fixed-size 5x5 fixed-point correlations that add into their output map.
#ifndef VORLUNE_COMMON_IMGPRIM_CONV5X5_H
#define VORLUNE_COMMON_IMGPRIM_CONV5X5_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// out[y][x] += (sum over i, j of kernel[5i + j] in[y + i][x + j]) >> 10 for the
// positions where the kernel lies inside the map (no flipping; arithmetic
// shift; the addition wraps). Packed maps: 32 x 32 in, 28 x 28 out; 14 x 14
// in, 10 x 10 out. 0; -1 when a pointer is null. Products and sums are
// defined while they stay in 32 bits.
i32 ImgPrim_Conv5x5Acc32x32(const i32* in, i32* out, const i32* kernel);
i32 ImgPrim_Conv5x5Acc14x14(const i32* in, i32* out, const i32* kernel);

#ifdef __cplusplus
}
#endif

#endif
