// Copy of everything outside a rectangle from one image into another, for
// filling the border of a warped image from another frame. Rectangles are
// IntRect with right and bottom exclusive.
#ifndef VORLUNE_HDRPIPE_REG_HDR_OUTSIDE_COPY_H
#define VORLUNE_HDRPIPE_REG_HDR_OUTSIDE_COPY_H

#include "platform/vl_types.h"

// One plane of width bytes and height rows, both images at `pitch`: rows
// above t and from b on whole, rows t .. b - 1 in columns 0 .. l - 1 and
// r .. width - 1.
void HdrPlane_CopyOutsideRect(const u8* src, u8* dst, i32 pitch, i32 width, i32 height, i32 l, i32 t, i32 r, i32 b);

// 0x801 / 0x802 (chroma rectangle rounded inward to whole pairs), 0x503 /
// 0x504 (two bytes a pixel) and 0x601 (half-size chroma planes). 0; 2 for a
// null image or rectangle, formats or geometry that differ, or a rectangle
// that is empty or leaves the source; 3 for another format.
i32 HdrImage_CopyOutsideRect(const ImageFrame* src, ImageFrame* dst, const IntRect* rect);

#endif
