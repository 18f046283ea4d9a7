// Resizers to and from packed 4:2:2 (Y0 U Y1 V per pixel pair) with the
// corner-aligned fixed-point mapping of the corner resizers (16.16 positions
// pinned at n - 2, the two-row cache): luma bilinear, chroma picked, rows
// blended as (wT A + (256 - wT) B) >> 16 with wT the upper row's weight.
// And a fixed decimation of packed 4:2:2 into three quarter-size planes.
//
// All return 0, -1 for a null pointer, -2 for a work buffer too small (sizes
// compared as 64-bit values), a wrong format or a size out of range (source
// sizes 2..32767; destination widths even and at least 2 where columns go in
// pairs; destination heights at least 1). Checks come before any write.
#ifndef VORLUNE_COMMON_IMGPRIM_RESIZE_YUYV_H
#define VORLUNE_COMMON_IMGPRIM_RESIZE_YUYV_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Luma of a packed 4:2:2 image into an 8-bit plane. Work: 12 dstW bytes.
i32 ImgPrim_ResizeYuyvLuma(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                           i32 dstW, i32 dstH, i32 dstPitch);
// Two-plane V-first 4:2:0 (plane 1 at its own pitch) into packed 4:2:2 in
// plane 0. Work: (4 dstW + dstW / 2) * 2 bytes. Source sizes even.
i32 ImgPrim_ResizeNv21ToYuyv(const ImageFrame* src, ImageFrame* dst, void* work, i32 workSize);
// 0x501 into 0x803 (luma plane, U-first pairs at full height). Work: 10 dstW.
i32 ImgPrim_Resize501To803(void* work, i32 workSize, const ImageFrame* src, ImageFrame* dst);
// Packed 4:2:2 into Y, U, V planes (U and V at half width, full height).
// Work: (4 dstW + dstW / 2) * 2 bytes.
i32 ImgPrim_ResizeYuyvToPlanar422(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dstY,
                                  u8* dstU, u8* dstV, i32 dstW, i32 dstH, i32 dstYPitch, i32 dstUPitch,
                                  i32 dstVPitch);
// The same with U and V at half height (chroma from the even rows); sizes of
// at least 3.
i32 ImgPrim_ResizeYuyvToPlanar420(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dstY,
                                  u8* dstU, u8* dstV, i32 dstW, i32 dstH, i32 dstYPitch, i32 dstUPitch,
                                  i32 dstVPitch);
// Row kernel of the two planar forms: count luma bytes (even) blended from the
// two intermediate rows, and dstU[k] = srcRow[t[k]], dstV[k] = srcRow[t[k] + 2]
// for k < count / 2.
void ImgPrim_BlendRowsYuyvToPlanar(const u8* srcRow, const u16* chromaTable, const u16* rowA, const u16* rowB, u8* dstY,
                                   u8* dstU, u8* dstV, i32 count, i32 wT);
// Output (r, c) of the three planes takes Y, U and V (bytes 0, 1, 3) of the
// eight-byte group 8 c of source row 2 r. Without a rectangle rows 0 .. h/2 - 1
// and columns 0 .. w/4 - 1; a rectangle (in output samples, inclusive, the
// left edge rounded down to even) restricts both, clipped to those bounds.
// 0; -1 for a null pointer.
i32 ImgPrim_DecimateYuyvToPlanes(const u8* src, i32 srcPitch, i32 width, i32 height, u8* dstY, i32 dstYPitch,
                                 u8* dstU, i32 dstUPitch, u8* dstV, i32 dstVPitch, const IntRect* rect);

#ifdef __cplusplus
}
#endif

#endif
