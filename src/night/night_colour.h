// Colour kernels of the skin detection on packed 4:2:2 frames: resampling
// to packed B, G, R, conversion to 8-bit hue (0..179), saturation and value,
// and a box mean whose window reaches its own distance in each direction,
// clipped at the image edges. Single-threaded; work memory from mem.
#ifndef VORLUNE_NIGHT_NIGHT_COLOUR_H
#define VORLUNE_NIGHT_NIGHT_COLOUR_H

#include "platform/vl_types.h"

// Resamples a 0x501 / 0x503 frame to width x height (even width) B, G, R.
// VL_OK; VL_UNSUPPORTED for another format; VL_NO_MEMORY.
i32 NightImg_ToRgb(MemHandle mem, const ImageFrame* src, u8* dst, i32 width, i32 height, i32 pitch);
// B, G, R to H, S, V (in place allowed). VL_OK or VL_NO_MEMORY.
i32 NightImg_RgbToHsv(MemHandle mem, const u8* src, i32 width, i32 height, i32 pitch, u8* dst);
// Window columns x - left .. x + right, rows y - top .. y + bottom, clipped;
// format 0x201: three interleaved channels, else one; src may be dst.
// VL_OK; VL_BAD_ARG (null plane, a negative reach, left = right = 0 or top
// = bottom = 0); VL_NO_MEMORY (nothing written).
i32 NightImg_BoxFilter(MemHandle mem, u8* src, i32 width, i32 height, i32 pitch, u32 format, u8* dst, i32 left,
                       i32 top, i32 right, i32 bottom);

#endif
