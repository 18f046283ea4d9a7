// What a frame handed to an export must be before anything reads or writes
// it: a pixel format of the interface, sides from 1 to VL_FRAME_MAX_SIDE
// (even where the format subsamples its chroma), every plane of the format
// present, every pitch at least the plane's row bytes, and every plane's
// rows within 32-bit addressing. The caller's buffers themselves cannot be
// seen: a frame whose planes are shorter than its descriptor says is not
// caught here.
#ifndef VORLUNE_API_FRAME_CHECK_H
#define VORLUNE_API_FRAME_CHECK_H

#include "platform/vl_types.h"

#define VL_FRAME_MAX_SIDE 16384

// VL_OK, or VL_BAD_ARG for a null frame or any rule above broken.
i32 ApiFrame_Check(const ImageFrame* frame);

#endif
