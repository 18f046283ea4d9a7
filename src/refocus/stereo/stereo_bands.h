// Band count of the matcher's stages whose bands are independent of one
// another (each output row or column depends only on its inputs, never on
// where a band starts): one per thread that runs the pool's batches (its
// workers and the caller, which joins them) while the caller's processors
// can run them all at once, else one per processor; never fewer than the
// pool's threads or four; one without a pool. And the processors the
// calling thread may run on, for the stages whose bands cost extra work that
// only pays when bands run side by side.
#ifndef VORLUNE_REFOCUS_STEREO_STEREO_BANDS_H
#define VORLUNE_REFOCUS_STEREO_STEREO_BANDS_H

#if defined(__linux__)
#include <sched.h>
#endif

#include "common/vl_bands.h"
#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Processors the calling thread may run on; 0 when the system does not say.
inline i32 CensusStereo_CallerProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return 0;
}

inline i32 CensusStereo_PoolBands(WorkerPool* pool) {
  if (!pool) return 1;
  const i32 threads = static_cast<i32>(WorkerPool_GetThreadCount(pool));
  const i32 base = threads > 4 ? (threads < VL_BAND_MAX ? threads : VL_BAND_MAX) : 4;
  i32 t = threads + 1;
  const i32 p = CensusStereo_CallerProcessors();
  if (p > 0 && p < t) t = p;
  if (t > VL_BAND_MAX) t = VL_BAND_MAX;
  return t > base ? t : base;
}

#endif
