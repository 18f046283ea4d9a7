/*
 * Runs a band function on pool tasks that draw their band numbers from one counter in a stack
 * record. The counter is read and advanced under the event lock, while the callback runs after its
 * release. Requests above 16 bands are cut to 16, the size of the takers array.
 */
#include "night/denoise/night_denoise_bands.h"

#include "common/vl_bands.h"

namespace {

struct Shared {
  PoolEvent* lock;
  i32 next;
  i32 bands;
  i32 size;
  NightCountedBandFn fn;
  void* ctx;
};

struct Taker {
  Shared* s;
};

void TakeBands(void* arg) {
  Shared& s = *static_cast<Taker*>(arg)->s;
  for (;;) {
    PoolEvent_Wait(s.lock, -1);
    const i32 b = s.next++;
    PoolEvent_Signal(s.lock);
    if (b >= s.bands) return;
    s.fn(s.ctx, b, s.bands, s.size);
  }
}

}  // namespace

i32 NightDenoise_RunCounted(WorkerPool* pool, NightCountedBandFn fn, void* ctx, i32 bands, i32 size) {
  if (bands < 1 || !fn) return VL_OK;
  if (bands > 16) bands = 16;
  Shared s{PoolEvent_Create(), 0, bands, size, fn, ctx};
  if (!s.lock) return VL_NO_MEMORY;
  PoolEvent_Signal(s.lock);  // the lock starts open
  Taker takers[16];
  for (i32 i = 0; i < bands; ++i) takers[i].s = &s;
  VlBand_Run(pool, TakeBands, takers, bands);
  PoolEvent_Destroy(s.lock);
  return VL_OK;
}
