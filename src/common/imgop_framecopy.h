// Whole-frame and rectangle copies between frames of one pixel format, row by
// row with each frame's own pitches. Shared by the refocus engine and the
// rectification warps.
#ifndef VORLUNE_COMMON_IMGOP_FRAMECOPY_H
#define VORLUNE_COMMON_IMGOP_FRAMECOPY_H

#include "platform/vl_types.h"

// Copies every plane of src into dst, row by row with each frame's own
// pitches. VL_BAD_ARG when a frame is null or the two differ in width, height
// or format; VL_UNSUPPORTED for a format it does not know; VL_OK otherwise
// (nothing is copied for a width or height below 1). Halved chroma sizes round
// down.
i32 ImgOp_FrameCopy(ImageFrame* dst, const ImageFrame* src);

// Copies srcRect of src to dstRect of dst (right and bottom exclusive). The
// frames must agree in width, height and format and the rectangles in width
// and height, and each rectangle must lie inside its frame: else VL_BAD_ARG.
// VL_UNSUPPORTED for a format other than 0x801..0x804, 0x701, 0x710, 0x601,
// 0x603, 0x501, 0x503. Subsampled chroma is copied from the halved
// (two-plane: even-aligned) positions. Nothing is copied for an empty
// rectangle (VL_OK).
i32 ImgOp_FrameCropCopy(ImageFrame* dst, const IntRect* dstRect, const ImageFrame* src, const IntRect* srcRect);

#endif
