// Bitmap rotation: quarter turns as pixel permutations, other angles by
// nearest sampling with a map of where every source pixel went, the way
// back through that map, and the size of a rotated frame.
#ifndef VORLUNE_FACEMASK_FM_ROTATE_H
#define VORLUNE_FACEMASK_FM_ROTATE_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Normalises the angle (360 added while negative, the remainder of 360 above
// it) and turns by a quarter turn within `tolerance` of 90, 180 or 270, else
// by any angle (filling *map). The chosen rotation's status.
i64 FmBitmap_Rotate(MemHandle mem, const FmBitmap* src, i32 angle, FmBitmap** dst, FmBitmap** map, i64 tolerance);
// dst(x, y) = src(y, H - 1 - x): a quarter turn clockwise.
i64 FmBitmap_Rotate90(MemHandle mem, const FmBitmap* src, FmBitmap** dst);
i64 FmBitmap_Rotate180(MemHandle mem, const FmBitmap* src, FmBitmap** dst);
// dst(x, y) = src(W - 1 - y, x): a quarter turn counter-clockwise.
i64 FmBitmap_Rotate270(MemHandle mem, const FmBitmap* src, FmBitmap** dst);
// The extent between opposite corners of a (width - 1) x (height - 1)
// rectangle turned by angle degrees, rounded.
i64 FmGeom_RotatedSize(i64 width, i64 height, i64 angle, i64* outW, i64* outH);
// Destination pixels outside the source are 0xFF in every byte; *map (the
// source's size, two i32 per pixel) holds the destination pixel that
// sampled each source pixel last.
i64 FmBitmap_RotateAny(MemHandle mem, const FmBitmap* src, i32 angle, FmBitmap** dst, FmBitmap** map);
i64 FmBitmap_RotateBack(MemHandle mem, const FmBitmap* map, const FmBitmap* rotated, FmBitmap** dst);

#ifdef __cplusplus
}
#endif

#endif
