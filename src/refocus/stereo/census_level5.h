// Multi-scale pipeline of the census stereo matcher (level 5): aggregated
// cost volumes of coarser scales are mapped onto the reduced grid and summed
// with fixed weights into the finest scale's before selection.
#ifndef VORLUNE_REFOCUS_STEREO_CENSUS_LEVEL5_H
#define VORLUNE_REFOCUS_STEREO_CENSUS_LEVEL5_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"

// Scale count and weights (w0 first, up to five) for a disparity count.
i32 CensusStereo_ScaleWeights(i32 N, float* weights);

// Runs on an object whose parameters, reduced size and map block the core
// has set up. VL_OK, VL_BAD_ARG (views too small for the scales), VL_NO_MEMORY
// or a stage's status.
i32 CensusStereo_RunLevel5(CensusStereoCtx* ctx, WorkerPool* pool, const ImageFrame* main, const ImageFrame* aux,
                           const IntRect* region);

#endif
