// Census stereo matcher core: the common set-up and the pipelines of levels
// 1 to 3; levels 4 and 5 have files of their own, and the stages every level
// shares are in census_stages.h.
//
// Cost volume V: Hs rows of pitch Ws * N bytes, the N costs of a reduced
// pixel contiguous, cost k standing for disparity iDispMin + N - 1 - k.
#ifndef VORLUNE_REFOCUS_STEREO_CENSUS_PIPELINE_H
#define VORLUNE_REFOCUS_STEREO_CENSUS_PIPELINE_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/stereo/census_stages.h"
#include "refocus/stereo/census_stereo_types.h"

// Computes the four maps of the object on the reduced grid of params. VL_OK,
// VL_BAD_ARG (rejected input, pitches below their rows included),
// VL_UNSUPPORTED (a side above 65536, or 7 bytes per reduced pixel past
// 2^31), VL_NO_MEMORY or the first failing stage's status.
i32 CensusStereo_Compute(CensusStereoCtx* ctx, WorkerPool* pool, const ImageFrame* main, const ImageFrame* aux,
                         const IntRect* region, const CensusStereoParams* params);

#endif
