// Whole-plane operators on FmBitmap and FmMask: a windowed colour deviation
// sum, signed city-block distance maps and the three-level band derived from
// them, an edge cross marker and a plane difference.
#ifndef VORLUNE_FACEMASK_FM_FILTERS_H
#define VORLUNE_FACEMASK_FM_FILTERS_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where mask is 255 (pixels at least radius from the edges): per channel the
// sum over the window of |a - b(centre)|, into a 32-bit three-channel bitmap.
i64 FmBitmap_WindowAbsDiff(const FmBitmap* a, const FmBitmap* b, const FmBitmap* mask, FmBitmap* out32, i64 radius);
// The four city-block sweeps of a distance map (one i32 per pixel; 0 on the
// sources, 0x40000000 elsewhere, the outside counting as 0x40000000): each
// pixel becomes min(d, neighbour + 1) over its visited neighbours, rows down
// and up, columns both ways.
void FmDist_CityBlockSweeps(FmBitmap* dist);
// City-block distance to the outline of the pixels equal to value (0 on the
// outline, negative inside, 0x40000000 unreached), into one i32 per pixel.
i64 FmBitmap_SignedDistance(const FmBitmap* bmp, FmBitmap* dist32, u8 value);
// 255 for d <= -band, 128 for -band < d <= band, 0 beyond (d the signed
// distance to the 255 region).
i64 FmMask_DistanceBand(MemHandle mem, FmBitmap* mask, i64 band);
// Crosses of arm radius of `mark` around the edge pixels (equal to value with
// a 4-neighbour that is not) of src, into dst (cleared first).
i64 FmMask_MarkEdgeCross(const FmMask* src, FmMask* dst, i64 radius, u8 value, u8 mark);
// out = a - b modulo 256.
i64 FmBitmap_Subtract(const FmBitmap* a, const FmBitmap* b, FmBitmap* out);

#ifdef __cplusplus
}
#endif

#endif
