// Working images and threads of the night-scene engine.
//
// Every working image is one memory block holding all of its planes: plane 0
// points at the block, the other planes into it, so releasing plane 0
// releases the image. The allocator rounds width and height down to even and
// fixes the pitches every stage relies on: luma rows of (w + 3) & ~3 bytes,
// chroma rows of (requested width / 2 + 3) & ~3 bytes for three-plane
// layouts, packed 4:2:2 rows of exactly 2w bytes.
#ifndef VORLUNE_NIGHT_NIGHT_IMAGE_H
#define VORLUNE_NIGHT_NIGHT_IMAGE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills *out for a width x height image of `format` (0x701, 0x801..0x804,
// 0x601, 0x603, 0x501, 0x503) in one block from mem. `pitch` is the row
// pitch of 0x701 images (0: the luma pitch); `reserved` is not read.
// VL_BAD_ARG for a null out, a size below 1 or a 0x701 pitch that is neither
// 0 nor at least the rounded width (out untouched); VL_UNSUPPORTED for
// another format (out untouched); VL_NO_MEMORY with plane 0 null; VL_OK.
// Fields the layout does not name keep their contents.
i32 NightImg_Alloc(MemHandle mem, i32 width, i32 height, u32 format, ImageFrame* out, i32 pitch, i32 reserved);
// Releases the block of plane 0 and clears plane 0; nothing for null or an
// image whose plane 0 is null, so a second free is harmless.
void NightImg_Free(MemHandle mem, ImageFrame* img);
// Copies src into dst row by row, each at its own pitches. VL_BAD_ARG for a
// null image or plane, or differing width, height or format; VL_UNSUPPORTED
// for formats other than 0x501, 0x503, 0x601, 0x603, 0x801..0x804.
i32 NightImg_Copy(ImageFrame* dst, const ImageFrame* src);
// The formats the engine carries through a whole run (0x501, 0x503, 0x601,
// 0x603, 0x801..0x804): those NightImg_Copy copies.
bool NightImg_CarriedFormat(u32 format);

typedef void* (*NightThreadFn)(void* arg);
// Starts routine(arg) on a thread of its own; 0 when routine is null or the
// thread cannot be started (a 0 handle needs no join).
u64 Night_ThreadStart(NightThreadFn routine, void* arg);
// Waits for the thread to end (nothing for 0); always 0.
i32 Night_ThreadJoin(u64 thread);

#ifdef __cplusplus
}
#endif

#endif
