// Mask clean-up around a face box and colour pruning. Masks are 8-bit
// FmBitmaps (255 subject) and colour images three-channel bitmaps of the
// same size; the colour statistics are those of the mask's 255 pixels
// (FmStats_MeanVarInterior), whose failure ends the operation.
#ifndef VORLUNE_FACEMASK_FM_CLEANUP_H
#define VORLUNE_FACEMASK_FM_CLEANUP_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// out = src with what grows above the head cut off and short runs near the
// top of the face removed.
i64 FmMask_TrimAboveHead(const FmBitmap* src, const IntRect* face, FmBitmap* out);
// Runs of values above 254 shorter than minRun become 0 in every row.
i64 FmMask_DropShortRuns(FmBitmap* mask, const IntRect* face, i32 minRun);
i64 FmMask_FilterSideComponents(MemHandle mem, FmBitmap* mask, const FmBitmap* grey, const IntRect* face,
                                FmBitmap* out, i32 x0, i32 x1);
i64 FmMask_KeepCentralComponents(MemHandle mem, FmBitmap* mask, const IntRect* face, FmBitmap* out, i64* left,
                                 i64* right);
// Dark gaps in the face's columns become linear ramps between their ends.
i64 FmMask_BridgeColumnGaps(FmBitmap* mask, const IntRect* face);
i64 FmSkin_PruneGaussian(const FmBitmap* img, FmBitmap* mask, i32 level);
i64 FmSkin_PruneByStats(const FmBitmap* img, FmBitmap* mask, i64 level);
i64 FmSkin_PruneByStats3(const FmBitmap* img, FmBitmap* mask);
i64 FmSkin_GrowNeckGaussian(const FmBitmap* img, FmBitmap* mask, i32 k, const IntRect* face);
i64 FmSkin_PruneByHistogram(MemHandle mem, const FmBitmap* img, FmBitmap* mask, i32 level);
i64 FmSkin_PruneByHistogramSides(MemHandle mem, const FmBitmap* img, FmBitmap* mask, i32 xLeft, i32 xRight, i32 level);
i64 FmSkin_GrowByHistogram(MemHandle mem, const FmBitmap* img, FmBitmap* mask);

#ifdef __cplusplus
}
#endif

#endif
