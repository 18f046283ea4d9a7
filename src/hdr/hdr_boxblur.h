// In-place box filters of one plane over (2r + 1) x (2r + 1) windows of the
// plane extended by edge replication, with a per-mode rule for the new value.
//
// S is the window sum modulo 2^32 (exact while the true sum fits in 32 bits),
// R = (N^2 + 131072) / (2 N^2) the Q16 reciprocal of N^2 rounded to nearest
// (N = 2r + 1; r = 1: 7282, 4: 809, 8: 227, 16: 60, 64: 4), S R a 32-bit
// two's-complement product and every shift arithmetic:
//
//   HdrBoxBlur_U8       0, 1: m = (S R + 32768) >> 16, above 254 -> 255
//                       2:    (S R + 16384) >> 15 (twice the mean), above 254 -> 255
//                       3:    m above 254 -> 255, else max(m, element)
//   HdrBoxBlur_U8Compact 0:   elements >= 0 become the low byte of (S R + 32768) >> 16
//                       1:    low byte of S / N^2 (signed, truncating)
//                       2:    v = (S R + 32768) >> 15; above 254 -> 255, else its low byte
//   HdrBoxBlur_U16      0:    elements >= 0 become (S R + 32768) >> 16
//                       1:    every element becomes (S R + 32768) >> 16
//                       2:    v = (S R + 16384) >> 15; above 255 -> 256, else v
//   HdrBoxBlur_S32      0:    elements >= 0 become (S R + 32768) >> 16
//                       other: every element becomes (S R + 32768) >> 16
//
// A mode a function does not list leaves the plane unchanged. The window sums
// are formed before any element is written, so the filter reads only old
// values. Pitches count elements of the plane's type.
//
// VL_OK; VL_NO_MEMORY when the working memory (taken from hMem) cannot be had,
// plane unchanged; VL_BAD_ARG for a null plane, a width below 1, a pitch below
// the width or a negative radius. A height of 0 or less writes nothing (VL_OK).
#ifndef VORLUNE_HDR_HDR_BOXBLUR_H
#define VORLUNE_HDR_HDR_BOXBLUR_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

i32 HdrBoxBlur_U8(MemHandle hMem, u8* plane, i32 iWidth, i32 iHeight, i32 iPitch, i32 iRadius, i32 iMode);
i32 HdrBoxBlur_U8Compact(MemHandle hMem, i8* plane, i32 iWidth, i32 iHeight, i32 iPitch, i32 iRadius, i32 iMode);
i32 HdrBoxBlur_U16(MemHandle hMem, i16* plane, i32 iWidth, i32 iHeight, i32 iPitch, i32 iRadius, i32 iMode);
i32 HdrBoxBlur_S32(MemHandle hMem, i32* plane, i32 iWidth, i32 iHeight, i32 iPitch, i32 iRadius, i32 iMode);

// The Q16 reciprocal of (2r + 1)^2.
i32 HdrBoxBlur_Reciprocal(i32 iRadius);

#ifdef __cplusplus
}
#endif

#endif
