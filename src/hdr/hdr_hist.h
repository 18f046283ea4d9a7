// Histograms and 256-entry lookup tables of 8-bit planes: a plane histogram, a
// sampled histogram of a rectangle, a table applied to plane 0 of an image,
// and a table that maps one image's deciles onto another's.
//
// Decile points of an image of N pixels: p[0] = 0; p[k] (k = 1..10) is the
// first level, searching on from p[k-1] + 1 with the running count carried
// over (level 0 counted from the start), at which the running count reaches
// k N / 10. Levels that run out leave 255 for the remaining points.
#ifndef VORLUNE_HDR_HDR_HIST_H
#define VORLUNE_HDR_HDR_HIST_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Clears hist and counts every pixel of the width x height plane. Returns 0.
i32 HdrHist_Plane8(u32 hist[256], const u8* plane, i32 width, i32 height, i32 pitch);
// Adds (no clearing) every step-th pixel of every step-th row of the
// rectangle (null: the whole plane; right, bottom exclusive), from its
// top-left pixel. A step below 1 counts as 1. Returns 0.
i32 HdrImage_RegionHistogram(const u8* plane, i32 height, i32 width, i32 pitch, u32 hist[256], const IntRect* rect,
                             i32 step);
// Every byte of plane 0 (width x height at its pitch) becomes lut[byte].
void HdrImage_ApplyLut(ImageFrame* img, const u8 lut[256]);
// The identity table through HdrImage_ApplyLut: 0, or 4 (image untouched,
// nothing allocated) when the table cannot be had from mem.
i32 HdrImage_ApplyIdentityLut(MemHandle mem, ImageFrame* img);
// The decile points of a histogram over n pixels (above).
void HdrHist_DecilePoints(const u32 hist[256], i64 n, i32 points[11]);
// Maps the source's decile points onto the target's, piecewise linear, with a
// steeper dark end when the target's first decile is brighter and a bright
// end when its ninth is darker; levels from the source's p[10] up give 255.
// 0; 4 with the identity table when its histogram buffer cannot be had.
// Both images are 8-bit in plane 0; the source's pixel count sets both
// thresholds.
i32 HdrHist_MatchLut(MemHandle mem, const ImageFrame* target, const ImageFrame* source, u8 lut[256]);

#ifdef __cplusplus
}
#endif

#endif
