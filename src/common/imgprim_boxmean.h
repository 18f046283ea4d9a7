// Single-threaded box means: ring means (every source row summed along the
// row once into a ring of k rows, column sums updated by one row in and one
// out) of an 8-bit plane and of the even bytes of a 2-byte-per-pixel plane,
// and a 2^n x 2^n integral-image mean of a packed Y0 U Y1 V image.
#ifndef VORLUNE_COMMON_IMGPRIM_BOXMEAN_H
#define VORLUNE_COMMON_IMGPRIM_BOXMEAN_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// out[x] = sum of row[clamp(x + d)] for d = -r .. r (edge samples repeated).
void ImgPrim_RowBoxSumU8(const u8* row, u16* out, i32 r, i32 w);
// The same over the samples row[2 i], i = 0 .. w - 1.
void ImgPrim_RowBoxSumEvenBytesU8(const u8* row, u16* out, i32 r, i32 w);
// Mean of the k x k window (edge rows and columns repeated): (column sum x
// (0x800000 / (k k))) >> 23, truncated. A k above the width becomes
// (width - 1) | 1. dst may be src (they share the pitch). work: 4 w bytes of
// column sums, then 2 k w bytes of ring. 0; -1 null; -2 width or height below
// 4, k below 3, k even, or (after that reduction) k above 257, where the
// 16-bit row sums would wrap.
i32 ImgPrim_BoxMeanU8(const u8* src, u8* dst, u32* work, i32 k, i32 width, i32 height, i32 pitch);
// The same on the even bytes of a plane of width 2-byte pixels, in place; the
// odd bytes keep their values. A k above the width becomes width - 1. work:
// 2 k w bytes of ring, then 4 w bytes of column sums. 0; -1 null; -2 width or
// height below 4, an odd width, k below 3, k even or (reduced) above 257.
i32 ImgPrim_BoxMeanEvenBytesU8(u8* buf, u16* work, i32 k, i32 width, i32 height, i32 pitch);
// Rounded means of the three channels of a Y0 U Y1 V image over 2^n x 2^n
// windows (chroma over 2^(n-1) pairs) through integral images intY ((w + 4)
// & ~3 entries a row), intU and intV (((w >> 1) + 4) & ~3), each height + 1
// rows; written back at the window centres, pixels within 2^(n-1) of an edge
// keep their values. -2 when n is below 2 (n = 1 would put the chroma means
// on the wrong bytes) or above 12 (the 32-bit box sums would overflow), -1
// for a null pointer, else 0.
i32 ImgPrim_BoxMeanYuyvPow2(u8* img, u32* intY, u32* intU, u32* intV, i32 pitch, i32 width, i32 height, i32 n);

#ifdef __cplusplus
}
#endif

#endif
