// Erosion and dilation of 8-bit masks by a diamond (city-block) element of
// radius 1..253, in place, in time independent of the radius: a two-pass
// city-block distance transform into the mask's own bytes (saturating at
// 255), then a threshold. Any non-zero input byte is foreground; outputs are
// 0 or 255. A radius outside 1..253 returns at once, mask untouched. Bytes
// between the width and the pitch are never read or written.
#ifndef VORLUNE_HDR_HDR_MORPH_H
#define VORLUNE_HDR_HDR_MORPH_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// 255 where every pixel within distance radius is foreground and inside the
// image (so the one-pixel border ring always clears), else 0.
void HdrMask_Erode(u8* mask, i32 pitch, i32 width, i32 height, i32 radius);
// 255 where some foreground pixel lies within distance radius, else 0.
void HdrMask_Dilate(u8* mask, i32 pitch, i32 width, i32 height, i32 radius);

#ifdef __cplusplus
}
#endif

#endif
