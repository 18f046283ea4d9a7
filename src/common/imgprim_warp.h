// Affine warp by a 2 x 3 matrix with bilinear interpolation in 11-bit fixed
// point, for one 8-bit plane, four-byte pixels, two-plane and three-plane
// 4:2:0 images. The matrix (a, b, c, d, e, f) maps a source point to the
// destination: (a xs + b ys + c, d xs + e ys + f); it is inverted, and each
// destination pixel samples the source at its back-projected position
// (the last source column and row repeated); positions outside the source
// give 0. A singular matrix samples the source's first pixel everywhere.
// 4:2:0 chroma comes from the even pixels of even rows.
// 0; -1 for a null plane (checked first); -2 when the smaller source size
// or the smaller destination size is below 5.
#ifndef VORLUNE_COMMON_IMGPRIM_WARP_H
#define VORLUNE_COMMON_IMGPRIM_WARP_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

i32 ImgPrim_WarpAffineU8(const u8* src, u32 srcWidth, u32 srcHeight, u32 srcPitch, u8* dst, u32 dstWidth,
                         u32 dstHeight, u32 dstPitch, const f32* matrix);
i32 ImgPrim_WarpAffineU8x4(const u8* src, u32 srcWidth, u32 srcHeight, u32 srcPitch, u8* dst, u32 dstWidth,
                           u32 dstHeight, u32 dstPitch, const f32* matrix);
// Chroma pairs of width / 2 pairs per row at half height (either order).
i32 ImgPrim_WarpAffineSemiPlanar420(const u8* srcY, u32 srcYPitch, const u8* srcUV, u32 srcUVPitch, u32 srcWidth,
                                    u32 srcHeight, u8* dstY, u32 dstYPitch, u8* dstUV, u32 dstUVPitch, u32 dstWidth,
                                    u32 dstHeight, const f32* matrix);
i32 ImgPrim_WarpAffinePlanar420(const u8* srcY, u32 srcYPitch, const u8* srcU, u32 srcUPitch, const u8* srcV,
                                u32 srcVPitch, u32 srcWidth, u32 srcHeight, u8* dstY, u32 dstYPitch, u8* dstU,
                                u32 dstUPitch, u8* dstV, u32 dstVPitch, u32 dstWidth, u32 dstHeight,
                                const f32* matrix);
// The inverse in units of 1/2048: A, B, X0, D, E, Y0 (source x = A x + B y + X0).
void ImgPrim_WarpAffineInverse(const f32* matrix, i32 out[6]);

#ifdef __cplusplus
}
#endif

#endif
