// Pyramid down-sampling of an 8-bit plane by the binomial kernel 1-4-6-4-1.
#ifndef VORLUNE_COMMON_IMGPRIM_PYRAMID_H
#define VORLUNE_COMMON_IMGPRIM_PYRAMID_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes the (w + 1) / 2 x (h + 1) / 2 level below src: each source row is
// filtered along the row and halved ((sum + 8) >> 4; the taps left of the
// row repeat its first sample, those right of the last centre repeat that
// centre), then five filtered rows are combined down the columns ((sum + 8)
// >> 4; mirrored at the top, the last centre repeated at the bottom). tmp:
// five rows spaced by srcPitch, each at least (w + 1) / 2 bytes, used as a
// ring. 0; -1 for a null pointer; -2 when the width or height is below 5.
i32 ImgPrim_PyrDownU8(u8* tmp, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch);

#ifdef __cplusplus
}
#endif

#endif
