// Bands handed out through a shared counter: `tasks` pool tasks each take
// the next band number under an event lock, run it and come back until all
// `bands` are taken. The result does not depend on which task runs which
// band. VL_OK, or VL_NO_MEMORY when the event cannot be created (nothing run).
#ifndef VORLUNE_NIGHT_DENOISE_NIGHT_DENOISE_BANDS_H
#define VORLUNE_NIGHT_DENOISE_NIGHT_DENOISE_BANDS_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

typedef void (*NightCountedBandFn)(void* ctx, i32 band, i32 bands, i32 size);

i32 NightDenoise_RunCounted(WorkerPool* pool, NightCountedBandFn fn, void* ctx, i32 bands, i32 size);

#endif
