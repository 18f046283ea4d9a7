// Projective warp of 8-bit images: every destination pixel is mapped by a
// 3x3 transform (destination -> source, single precision, accumulated along
// the row) into the source and filled by bilinear interpolation of the four
// samples around the mapped position.
#ifndef VORLUNE_DEPTH_DEPTH_WARP_H
#define VORLUNE_DEPTH_DEPTH_WARP_H

#include "platform/vl_types.h"

typedef struct WarpSize {
  i32 iWidth;
  i32 iHeight;
} WarpSize;

// c bytes per pixel, rows at the given pitches; (ox, oy) is subtracted from
// the destination coordinates before the mapping.
//   c = 1: 12-bit fixed-point weights, positions clamped to 1..size-2 (so the
//          border takes the nearest inner samples); fill only for a source of
//          width or height 1;
//   c = 3: 12-bit weights, no clamping: positions at or beyond the last
//          column or row, or left of or above the source, take the fill;
//   other: float weights over any channel count; outside positions take the
//          fill, or are left as they are when `fill` is null.
// A pixel whose transform has no usable reciprocal there (z = 0, or a
// reciprocal beyond the fixed-point range) takes the fill in every form.
void Warp_Homography(const u8* src, i32 srcPitch, WarpSize srcSize, u8* dst, i32 dstPitch, WarpSize dstSize,
                     const f64 H[9], i32 c, i32 ox, i32 oy, const u8* fill);

#endif
