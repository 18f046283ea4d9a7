// Guided (joint bilateral) upsampling of a low-resolution 16-bit map under
// an 8-bit guide.
#ifndef VORLUNE_HDRFRONT_TONE_HDR_GUIDED_UPSAMPLE_H
#define VORLUNE_HDRFRONT_TONE_HDR_GUIDED_UPSAMPLE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// out(x, y) = the weighted mean of the 3 x 3 low samples around (x >> s,
// y >> s) (indices clamped to 0..Xmax, 0..Ymax), weight T[dr^2 + dc^2] x
// T[|g - g0|] + 1 with T[i] = trunc(exp(-0.02 i) 256), g the guide at the
// sample's centre (clamped into the plane), g0 the guide at (x, y); 32-bit
// sums, division truncating. guide and out share the pitch P (elements); low
// has row pitch Pl. rect (x0, y0, x1, y1; ends exclusive) limits what is
// written (null: the whole plane); s >= 1. VL_OK; VL_NO_MEMORY when the
// weight table cannot be had (nothing written); VL_BAD_ARG for null planes
// or s < 1.
i32 HdrFront_GuidedUpsample16(MemHandle mem, const u8* guide, u16* out, i32 W, i32 H, i32 P, const i16* low,
                              i32 Xmax, i32 Ymax, i32 Pl, const u32 rect[4], i32 s);

#ifdef __cplusplus
}
#endif

#endif
