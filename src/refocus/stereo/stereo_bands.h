// Band count of the matcher's stages whose bands are independent of one
// another (each output row or column depends only on its inputs, never on
// where a band starts): as many as the pool's threads, never fewer than
// four, one without a pool.
#ifndef VORLUNE_REFOCUS_STEREO_STEREO_BANDS_H
#define VORLUNE_REFOCUS_STEREO_STEREO_BANDS_H

#include "common/vl_bands.h"
#include "common/worker_pool.h"
#include "platform/vl_types.h"

inline i32 CensusStereo_PoolBands(WorkerPool* pool) {
  if (!pool) return 1;
  const i32 t = static_cast<i32>(WorkerPool_GetThreadCount(pool));
  return t > 4 ? (t < VL_BAND_MAX ? t : VL_BAND_MAX) : 4;
}

#endif
