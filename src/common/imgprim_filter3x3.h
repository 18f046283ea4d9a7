// Filters over the 3x3 neighbourhood of every pixel of an 8-bit plane:
// dilation, erosion, two fixed-point means, median and Sobel magnitude.
//
// All planes except those of ImgPrim_Mean3x3PitchU8 are packed (pitch ==
// width). Every function answers 0, -1 when a plane pointer is null, or -2
// when the width or the height is below 2; nothing is written on an error.
// Nothing is allocated.
#ifndef VORLUNE_COMMON_IMGPRIM_FILTER3X3_H
#define VORLUNE_COMMON_IMGPRIM_FILTER3X3_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Maximum (minimum) of the window; positions outside the plane are left out.
// Separable: a horizontal pass into tmp, then a vertical pass into dst. dst
// may be src; tmp must differ from both.
i32 ImgPrim_Dilate3x3U8(const u8* src, u8* dst, u8* tmp, i32 width, i32 height);
i32 ImgPrim_Erode3x3U8(const u8* src, u8* dst, u8* tmp, i32 width, i32 height);

// Two 3-tap passes, vertical into tmp then horizontal into dst, each
// (a + b + c) * 85 >> 8; each pass copies its outer pair of lines.
i32 ImgPrim_Mean3x3U8(const u8* src, u8* dst, u8* tmp, i32 width, i32 height);

// (sum of the 9) * 28 >> 8 inside; the outer rows and columns are copied.
// Rows advance by their own pitches.
i32 ImgPrim_Mean3x3PitchU8(const u8* src, u8* dst, i32 width, i32 height, i32 srcPitch, i32 dstPitch);

// Median of the 9 inside; the outer rows and columns are copied.
i32 ImgPrim_Median3x3U8(const u8* src, u8* dst, i32 width, i32 height);

// (|Gx| + |Gy|) >> 1 inside, 255 when |Gx| + |Gy| >= 512; the outer rows and
// columns are copied.
i32 ImgPrim_SobelMagnitudeU8(const u8* src, u8* dst, i32 width, i32 height);

#ifdef __cplusplus
}
#endif

#endif
