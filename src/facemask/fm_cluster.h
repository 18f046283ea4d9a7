// Colour clustering and Otsu splits on FmBitmap images: two- and three-class
// clustering seeded from the centre of the plane, k classes seeded from luma
// quantiles, and Otsu thresholds of a grey plane inside a mask. Colour images
// have three interleaved channels; luma is (7471 c0 + 38469 c1 + 19595 c2) >> 16.
#ifndef VORLUNE_FACEMASK_FM_CLUSTER_H
#define VORLUNE_FACEMASK_FM_CLUSTER_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Foreground (255 in out) seeded by the mask pixels of the central third.
// FM_ERR_EMPTY_SET when that third holds none or all of the mask.
i64 FmCluster_TwoMeans(const FmBitmap* img, const FmBitmap* mask, FmBitmap* out);
// Labels 255 (centre block), 128 (top third), 0 (rest), refined by colour.
void FmCluster_ThreeMeans(const FmBitmap* img, FmBitmap* labels);
// The mean colour of each of k luma-quantile classes (k triples).
i64 FmCluster_QuantileMeans(MemHandle mem, const FmBitmap* img, i32 k, i32* centres);
i64 FmCluster_QuantileMeansMasked(MemHandle mem, const FmBitmap* img, const FmBitmap* mask, i32 k, i32* centres);
i64 FmCluster_KMeans(MemHandle mem, const FmBitmap* img, i32 k, FmBitmap* labels);
i64 FmCluster_KMeansMasked(MemHandle mem, const FmBitmap* img, const FmBitmap* mask, i32 k, FmBitmap* labels);
// The Otsu threshold of the masked grey values (a maximum moves it only
// when the class means differ by 6 or more); out = 255 above it inside the
// mask. The threshold, -1 when none was chosen, FM_ERR_EMPTY_SET for an
// empty mask.
i64 FmMask_OtsuSplit(MemHandle mem, const FmBitmap* grey, const FmBitmap* mask, FmBitmap* out, i64* bestVar);
// The same inside an inclusive rectangle, written (with a threshold 8 lower)
// only for a strong split whose bright class lies level with the rest.
i64 FmMask_OtsuSplitRect(MemHandle mem, const FmBitmap* grey, const FmBitmap* mask, const IntRect* rect,
                         i64 noShapeTest, FmBitmap* out, i64* bestVar);

#ifdef __cplusplus
}
#endif

#endif
