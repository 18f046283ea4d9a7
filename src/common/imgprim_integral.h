// Whole-plane kernels on 8-bit planes: integral images, absolute differences,
// the smaller of two differences among three planes, even-byte extraction and
// the two accumulation kernels of a gradient-based sub-pixel patch tracker.
//
// Pitches are in bytes unless noted; sums are 32-bit and wrap around.
#ifndef VORLUNE_COMMON_IMGPRIM_INTEGRAL_H
#define VORLUNE_COMMON_IMGPRIM_INTEGRAL_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Integral image of (height + 1) x (width + 1) u32 entries: entry (y + 1, x + 1)
// is the sum of rows 0..y and columns 0..x; row 0 and column 0 are zero.
// 0; -1 when src or integral is null.
i32 ImgPrim_IntegralU8(const u8* src, u32 width, u32 height, u32 srcPitch, u32* integral, u32 integralPitch);
// The integral of the rectangle (inclusive corners) alone, at its position;
// every other entry 0. Null rect: the whole plane. The rectangle is clipped
// to the plane. 0; -1 when src or integral is null.
i32 ImgPrim_IntegralU8Roi(const u8* src, u32 srcPitch, u32* integral, u32 integralPitch, u32 width, u32 height,
                          const IntRect* rect);
// dst = |a - b| (the three planes share the pitch). 0; -1 for a null plane.
i32 ImgPrim_AbsDiffU8(const u8* a, const u8* b, u32 width, u32 height, u32 pitch, u8* dst);
// dst = min(|img2 - img1|, |img2 - img0|). 0; -1 null plane; -2 width or height below 1.
i32 ImgPrim_MinAbsDiff3(const u8* img0, u32 pitch0, const u8* img1, u32 pitch1, const u8* img2, u32 pitch2, u32 width,
                        u32 height, u8* dst, u32 dstPitch);
// The same on the rectangle only (null: the whole plane, clipped to it),
// after clearing height rows of width bytes of dst. 0; -1 null plane.
i32 ImgPrim_MinAbsDiff3Roi(const u8* img0, u32 pitch0, const u8* img1, u32 pitch1, const u8* img2, u32 pitch2,
                           u32 width, u32 height, u8* dst, u32 dstPitch, const IntRect* rect);
// dst[y][x] = src[y][2x] for x < width (the destination width). 0; -1 null; -2 width below 8.
i32 ImgPrim_PickEvenBytes(const u8* src, u8* dst, u32 width, u32 height, u32 srcPitch, u32 dstPitch);
// Mismatch vector of a patch against the second image sampled with weights
// wx, wy (0..256, of the left column and the upper row): for each patch pixel
// d = 256 patch - I with I the blend of img rows r, r + 1 and columns c, c + 1;
// bx += d gx, by += d gy. grad holds (gx, gy) per pixel, gradPitch in i32
// elements; img needs height + 1 rows and width + 1 columns. 0; -1 null.
i32 ImgPrim_TrackMismatch(const u8* patch, const u8* img, u32 pitch, u32 width, u32 height, const i32* grad,
                          u32 gradPitch, i32 wx, i32 wy, i32* outBx, i32* outBy);
// The same plus Gxx, Gxy and Gyy.
i32 ImgPrim_TrackSums(const u8* patch, const u8* img, u32 pitch, u32 width, u32 height, const i32* grad,
                      u32 gradPitch, i32 wx, i32 wy, i32* outBx, i32* outBy, i32* outGxx, i32* outGxy, i32* outGyy);

#ifdef __cplusplus
}
#endif

#endif
