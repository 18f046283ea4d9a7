// FmBitmap, the face-mask engine's single-plane image, and its whole-bitmap
// operations. Operations work on 8-bit single-channel bitmaps unless stated;
// "interior" means the pixels at least r from every edge. Results are FmStatus
// codes; an operation that needs a temporary returns FM_ERR_NO_MEMORY when it
// cannot have it and leaves its input unchanged.
#ifndef VORLUNE_FACEMASK_FM_BITMAP_H
#define VORLUNE_FACEMASK_FM_BITMAP_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A zero-filled bitmap (note: depth before channels), or null; never a
// partly built one.
FmBitmap* FmBitmap_Create(MemHandle mem, i64 width, i64 height, i64 depth, i64 channels);
void FmBitmap_Release(MemHandle mem, FmBitmap** pp);
FmBitmap* FmBitmap_Clone(MemHandle mem, const FmBitmap* src);
i64 FmBitmap_Assign(MemHandle mem, FmBitmap* dst, const FmBitmap* src);
// Views: no row table, nothing owned.
FmBitmap FmBitmap_FromPlane(const FaceMaskPlane* p);
FaceMaskPlane FmBitmap_ToPlane(const FmBitmap* b);
i64 FmBitmap_FromImage(const FaceMaskImage* img, FmBitmap* b);
i64 FmBitmap_ToImage(const FmBitmap* b, FaceMaskImage* img);

// Row r of a bitmap (through its pitch; views have no row table).
static inline u8* FmBitmap_Row(const FmBitmap* b, i64 r) { return b->pu8Data + r * b->lPitch; }

i64 FmPlane_MaxMerge(const FaceMaskPlane* src, FaceMaskPlane* dst);
FmBitmap* FmBitmap_ClearWhereBoth(MemHandle mem, const FmBitmap* a, const FmBitmap* b);
// 32-bit sample = the first channel of each 8-bit pixel; and back (low byte).
void FmBitmap_ToU32(const FmBitmap* src, FmBitmap* dst);
void FmBitmap_FromU32(const FmBitmap* src, FmBitmap* dst);
// Blue-green-red to grey: (7471 B + 38469 G + 19595 R) >> 16.
i64 FmBitmap_ToGray(const FmBitmap* src, FmBitmap* dst);
// Counts of every grey value (of all pixels, or where the mask is 255).
i64 FmBitmap_Histogram(MemHandle mem, const FmBitmap* b, u32 hist[256]);
i64 FmBitmap_HistogramMasked(MemHandle mem, const FmBitmap* b, const FmBitmap* mask, u32 hist[256]);
i64 FmBitmap_CopyPad(FmBitmap* dst, const FmBitmap* src, u8 fill);
// Smallest and largest column and row of the non-zero pixels; an all-zero
// bitmap gives (width - 1, height - 1, 0, 0).
i64 FmBitmap_BoundingBox(const FmBitmap* b, IntRect* box);
// Mean column and row of the pixels equal to value; none: -1, -1.
i64 FmBitmap_Centroid(const FmBitmap* b, u8 value, i64* cx, i64* cy);
i64 FmBitmap_CentroidSpread(const FmBitmap* b, i32 centre[2], i64* spread, u8 value);
i64 FmBitmap_BoundaryDistance(const FmBitmap* b, i32 centre[2], i64* mean, u8 value);
// mode 0: 255 where src > t; 1: 0 where src <= t; 2: 255 / 0 by src > t.
i64 FmBitmap_Threshold(const FmBitmap* src, FmBitmap* dst, i32 t, i32 mode);
// Cross-shaped maximum and minimum over arms of r on the interior.
i64 FmBitmap_DilateCross(MemHandle mem, FmBitmap* b, i64 r);
i64 FmBitmap_ErodeCross(MemHandle mem, FmBitmap* b, i64 r);
i64 FmBitmap_CloseCross(MemHandle mem, FmBitmap* b, i64 r);
// Square closing inside a zero frame of r pixels.
i64 FmBitmap_Close(MemHandle mem, FmBitmap* b, i64 r);
i64 FmBitmap_FillMax(MemHandle mem, FmBitmap* b, i64 r, i64 rounds, i64 t);
i64 FmBitmap_FillClassMean(MemHandle mem, FmBitmap* b, i64 r, i64 t);
i64 FmBitmap_Feather(MemHandle mem, FmBitmap* b, i64 r, i64 rounds);
i64 FmBitmap_Shift(MemHandle mem, FmBitmap* b, i64 dx, i64 dy);
i64 FmBitmap_Zoom(MemHandle mem, FmBitmap* b, const i32 centre[2], i64 offX, i64 offY, f32 scale);
i64 FmBitmap_EdgeWeights(const FmBitmap* src, FmBitmap* dst);
// Bilinear resizing: 8-bit single-channel and three-channel with 7-bit
// fractions, and three-channel with 8-bit fractions.
i64 FmBitmap_Resize(const FmBitmap* src, FmBitmap* dst);
i64 FmBitmap_Resize3(const FmBitmap* src, FmBitmap* dst);
i64 FmBitmap_Resize3Fine(const FmBitmap* src, FmBitmap* dst);

#ifdef __cplusplus
}
#endif

#endif
