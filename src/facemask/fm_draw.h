// Masked colour statistics, the counting colour histogram and the shape
// primitives the mask builders paint their priors with.
//
// Statistics records are six i64: the means of channels 0, 1, 2, then their
// variances (for YUYV, channel 0 is the pixel's own Y and 1, 2 the pair's U
// and V). Shapes given by three points P0, P1, P2 have their centre M at the
// midpoint of P0 and P2 (integer halves) and semi-axes r0 = ISqrt(|M - P0|^2),
// r1 = ISqrt(|M - P1|^2); a pixel p lies on P1's side of the chord P0-P2 when
// s(p) and s(P1) have the same sign, s(p) = (x2 - x0)(y0 - py) + (px - x0)(y2
// - y0). Drawing clips to the bitmap; boxes come back as left, top, right,
// bottom with right and bottom exclusive.
#ifndef VORLUNE_FACEMASK_FM_DRAW_H
#define VORLUNE_FACEMASK_FM_DRAW_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Over the pixels whose mask byte is 255: 16 and 32 through
// FmStats_MeanVarRgb (nothing written for an empty mask), 33 through
// FmStats_MeanVarYuyv (six zeros for an empty mask); other formats: FM_OK
// without writing.
i64 FmStats_MeanVar(const FaceMaskImage* img, const FmBitmap* mask, i64 stats[6]);
i64 FmStats_MeanVarRgb(const FaceMaskImage* img, const FmBitmap* mask, i64 stats[6]);
i64 FmStats_MeanVarYuyv(const FaceMaskImage* img, const FmBitmap* mask, i64 stats[6]);
// Interior pixels (1 .. w - 2, 1 .. h - 2) whose mask equals value, with a
// Q16 reciprocal of the count; FM_ERR_EMPTY_REGION when there are none.
i64 FmStats_MeanVarInterior(const FmBitmap* img, const FmBitmap* mask, u64 value, i64 stats[6]);
// The pixels of rect whose mask (row 0 = the rectangle's top row) equals
// value; 0 when none.
i64 FmStats_MeanVarRect(const FmBitmap* img, const FmBitmap* mask, u64 value, i64 stats[6], const IntRect* rect);
// Counts the colours of the pixels whose mask equals value into n^3 bins
// (channel 0 fastest), allocating the counters.
i64 FmHist3_Build(MemHandle mem, const FmBitmap* img, const FmBitmap* mask, u64 value, FmHist3* hist);

i64 FmDraw_Disc(FmBitmap* bmp, const i32 centre[2], i64 r, u8 value);
// The disc of radius r around centre, each pixel max(0, trunc(value (1 - d /
// r))) with d its distance to `point` (x low, y high 32 bits).
i64 FmDraw_RadialFade(FmBitmap* bmp, const i32 centre[2], i64 point, i64 r, u8 value);
i64 FmDraw_RadialFade2(FmBitmap* bmp, const i32 centre[2], const i32 pts[4], i64 r, u8 value);
void FmDraw_Ellipse3(FmBitmap* bmp, const i32 pts[6], u8 value);
i64 FmDraw_HalfDisc3(FmBitmap* bmp, const i32 pts[6], u8 value);
void FmDraw_HalfEllipse3(FmBitmap* bmp, const i32 pts[6], u8 value);
i64 FmDraw_HalfDiscFade3(FmBitmap* bmp, const i32 pts[6], u8 value, i32 box[4]);
void FmDraw_Ellipse3Box(FmBitmap* bmp, const i32 pts[6], u8 value, i32 box[4]);
// Scan-line fill of the polygon of n vertices inside clip: row y takes the
// crossings of the edges with one end above it and the other at or below it
// (a horizontal edge lying on row 0, the one row no edge can cross, gives
// both its ends there), filled between pairs.
i64 FmDraw_Polygon(MemHandle mem, u8* data, i64 pitch, const IntRect* clip, const i32* pts, i64 n, u8 value);
// Closing with the 29-pixel disc of radius 3: pixels near `value` become it,
// then pixels near 0 become 0.
i64 FmBitmap_CloseDisc3(MemHandle mem, FmBitmap* bmp, u64 value);

#ifdef __cplusplus
}
#endif

#endif
