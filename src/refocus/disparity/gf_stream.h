// Full-resolution guided filter computed row by row inside each band.
//
// The stages of the filter (box means, covariances, inverse, coefficients,
// their box means, combination) run per band over rolling rows instead of
// whole planes: a band forms the coefficient rows it needs (its own rows and
// R rows on either side, with the clamped border rows) from exact integer
// box sums, keeps them in a ring of 2R + 2 rows and box-filters them from its
// first row on, as a band of the plane-by-plane form does. Every value is
// computed by the same operations in the same order, so the output equals the
// plane-by-plane form byte for byte, with a fraction of its memory traffic.
#ifndef VORLUNE_REFOCUS_DISPARITY_GF_STREAM_H
#define VORLUNE_REFOCUS_DISPARITY_GF_STREAM_H

#include "refocus/disparity/guided_filter.h"

// Mode 1, guideFull filled: writes guideMean and sigmaInv. VL_OK or
// VL_NO_MEMORY (its band scratch, from the object's memory handle).
i32 GfStream_Prepare(GuidedFilter* f, WorkerPool* pool);

// Mode 1, after GfStream_Prepare: filters input into output (both checked by
// the caller). VL_OK or VL_NO_MEMORY.
i32 GfStream_Apply(GuidedFilter* f, WorkerPool* pool, const ImageFrame* input, ImageFrame* output);

#endif
