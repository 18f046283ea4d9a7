// Seven-tap bell-shaped smoothing of packed float and 16-bit planes: two
// separable filters (a vertical 7-tap pass into tmp, then a horizontal pass)
// and two direct 7 x 7 filters. The outer three rows and columns are copied
// by each pass (the separable results are thereby smoothed along the border,
// the direct ones copied there). Weights sum to about 65536; float results
// are scaled by 2^-16, 16-bit results truncated to 32 bits and rounded by
// (v + 0x8000) >> 16 (after each pass for the separable filter).
// 0; -1 for a null plane; -2 when the width or height is below 6.
#ifndef VORLUNE_COMMON_IMGPRIM_GAUSS7_H
#define VORLUNE_COMMON_IMGPRIM_GAUSS7_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

i32 ImgPrim_Gauss7F32(const f32* src, f32* dst, f32* tmp, i32 width, i32 height);
i32 ImgPrim_Gauss7U16(const u16* src, u16* dst, u16* tmp, i32 width, i32 height);
i32 ImgPrim_Gauss7x7F32(const f32* src, f32* dst, i32 width, i32 height);
i32 ImgPrim_Gauss7x7U16(const u16* src, u16* dst, i32 width, i32 height);

#ifdef __cplusplus
}
#endif

#endif
