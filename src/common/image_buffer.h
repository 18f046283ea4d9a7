// Image buffers of the post filters' mask frames: the colour filter engine's
// format ids of the pixel formats, their plane layouts, default pitches and
// buffer sizes, and one buffer holding every plane of a frame.
#ifndef VORLUNE_COMMON_IMAGE_BUFFER_H
#define VORLUNE_COMMON_IMAGE_BUFFER_H

#include "platform/vl_types.h"

// Format id of the colour filter for a pixel format (0: none).
i32 ApiImage_FormatId(u32 pixelFormat);
// Bytes of one buffer holding every plane of a frame of that id and size with
// the given pitches (0 for an unsupported id).
i64 ApiImage_BufferSize(i32 id, i32 width, i32 height, const i32 pitch[4]);
// Default pitches of the id's planes for a frame `width` wide, rounded up to
// a multiple of alignment (when above 1). VL_OK or VL_UNSUPPORTED.
i32 ApiImage_DefaultPitches(i32 id, i32 width, i32 alignment, i32 pitch[4]);
// Points the frame's planes into buffer by the id's layout. VL_BAD_ARG for a
// null buffer or frame; VL_UNSUPPORTED for an unsupported id.
i32 ApiImage_SetPlanes(ImageFrame* frame, i32 id, u8* buffer);
// One buffer for every plane of the frame's format and size (default pitches
// when plane 0's pitch is below 1); its byte size, or 0 for an unsupported
// format or no memory (plane 0 then freed and cleared).
i64 PostFilter_MakeMaskFrame(ImageFrame* frame, i32 alignment);

#endif
