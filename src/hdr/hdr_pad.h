// Border padding of planes, so that neighbourhood filters can run over every
// inner pixel without bounds tests. Sizes and pitches count elements.
//
// In-place kernels use the border geometry of width n: the inner pixels
// occupy columns n .. pitch - 2 - n and rows n .. rows - 2 - n, so the border
// is n elements on the left and top and n + 1 on the right and bottom (a W x H
// area in a buffer of W + 2n + 1 columns and H + 2n + 1 rows). The fixed-width
// kernels use n = 1.
//
// Every kernel returns VL_OK; VL_BAD_ARG (nothing written) for a null buffer or
// a geometry that does not fit it.
#ifndef VORLUNE_HDR_HDR_PAD_H
#define VORLUNE_HDR_HDR_PAD_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies the gap-free W x H plane src into dst of (W + 2) x (H + 2), inner
// pixel (x, y) at dst(x + 1, y + 1), with a one-element replicated border
// (the corners repeat the corner pixels). W, H >= 1.
i32 HdrPad_Replicate16(const u16* src, u16* dst, i32 W, i32 H);
i32 HdrPad_Replicate32(const u32* src, u32* dst, i32 W, i32 H);
// The n = 1 border of a buffer filled by replication (pitch and rows >= 3).
i32 HdrPad_Replicate16InPlace(u16* buf, i32 pitch, i32 rows);
i32 HdrPad_Replicate8InPlace(u8* buf, i32 pitch, i32 rows);
// The width-n border filled by replication (pitch and rows >= 2n + 2). n = 0
// sets the last byte of each row and the last row; a negative n changes
// nothing.
i32 HdrPad_ReplicateCols8(u8* buf, i32 pitch, i32 rows, i32 n);
// The n = 1 border bytes set to 255.
i32 HdrPad_Fill255InPlace(u8* buf, i32 pitch, i32 rows);
// Replicates the edges of the valid rectangle [left, right) x [top, bottom)
// outward over the whole width x height: first the columns of the rows of
// the rectangle, then the rows above and below it (so the corners take the
// rectangle's corner pixels). Requires 0 <= left < width, 0 < right <= width,
// 0 <= top < height, 0 < bottom <= height and pitch >= width; with top >=
// bottom only the row copies run.
i32 HdrPad_ReplicateColsRange8(u8* plane, i32 width, i32 height, i32 pitch, i32 left, i32 right, i32 top,
                               i32 bottom);

#ifdef __cplusplus
}
#endif

#endif
