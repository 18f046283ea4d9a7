// Skin seed and colour model: the lower part of a face drawn from its box or
// landmarks, pruned to the colours near its own mean and grown into a
// forehead and a neck band with looser limits; the two-histogram colour
// model of such a seed; and the three-level map (0, 128 undecided, 255) of a
// hard mask.
//
// Channels are the three stored bytes of a pixel (for YUYV: the pixel's Y,
// the pair's U and V). Limit records hold three means and three squared
// distance limits.
#ifndef VORLUNE_FACEMASK_FM_SKIN_H
#define VORLUNE_FACEMASK_FM_SKIN_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The mask is cleared and ends with 255 on the seed.
i64 FmSkin_SeedRegion(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, FmBitmap* mask);
// Pixels of rect (right and bottom exclusive) whose colour lies strictly
// within the limits become 255 (formats 16 and 32).
i64 FmSkin_GrowRgb(const FaceMaskImage* img, const IntRect* rect, const i64 lim[6], FmBitmap* mask);
// The same over pixel pairs of a YUYV image, limits inclusive, luma 16 at least.
i64 FmSkin_GrowYuyv(const FaceMaskImage* img, const IntRect* rect, const i64 lim[6], FmBitmap* mask);
// Counts the colours of the fgValue and bgValue pixels into the model's two
// histograms (model->lBins per channel, set by the caller); the model owns
// the new arrays.
i64 FmColorModel_Build(MemHandle mem, const FaceMaskImage* img, const FmBitmap* mask, u8 fgValue, u8 bgValue,
                       FmColorModel* model);
void FmColorModel_Free(MemHandle mem, FmColorModel* model);
// Seed and model in one: the seed bitmap goes to *seedOut on success.
i64 FmSkin_SeedAndModel(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, FmColorModel* model,
                        FmBitmap** seedOut);
// A band of 128 of arm 4 (or `radius`) around every edge of the 255 region
// and along the frame where the region meets it.
i64 FmMask_MarkUnknownBand(MemHandle mem, FmBitmap* mask);
i64 FmMask_MarkUnknownBandR(MemHandle mem, FmBitmap* mask, i64 radius);

#ifdef __cplusplus
}
#endif

#endif
