// Prior-guided pipeline of the census stereo matcher (level 4): the
// four-direction semi-global pipeline with a prior cost volume blended in
// before aggregation, an offset check that may re-match without the prior,
// and the prior refinement and final adjustment around the clean-up.
#ifndef VORLUNE_REFOCUS_STEREO_CENSUS_LEVEL4_H
#define VORLUNE_REFOCUS_STEREO_CENSUS_LEVEL4_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"

// Runs on an object whose parameters, reduced size and map block the core
// has set up, reading the level-4 extension. VL_OK, VL_NO_MEMORY or a
// stage's status.
i32 CensusStereo_RunLevel4(CensusStereoCtx* ctx, WorkerPool* pool, const ImageFrame* main, const ImageFrame* aux,
                           const IntRect* region);

#endif
