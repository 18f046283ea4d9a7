/*
 * Forwards thread and event calls to the worker pool and translates its event results into
 * SyncStatus values.
 */
#include "hdrpipe/hdr_thread.h"

extern "C" {

SyncEvent* SyncEvent_Create(void) { return PoolEvent_Create(); }

i64 SyncEvent_Destroy(u64 unused, SyncEvent* ev) {
  (void)unused;
  if (!ev) return SYNC_ERR_NULL;
  PoolEvent_Destroy(ev);
  return SYNC_OK;
}

namespace {
// Codes other than POOL_EVENT_OK and POOL_EVENT_ERR_NULL become SYNC_ERR_SYSTEM, so callers cannot
// tell which pool step failed.
i64 FromPool(i32 rc) {
  if (rc == POOL_EVENT_OK) return SYNC_OK;
  return rc == POOL_EVENT_ERR_NULL ? SYNC_ERR_NULL : SYNC_ERR_SYSTEM;
}
}  // namespace

i64 SyncEvent_Signal(SyncEvent* ev) {
  if (!ev) return SYNC_ERR_NULL;
  return FromPool(PoolEvent_Signal(ev));
}

i64 SyncEvent_Wait(SyncEvent* ev, i32 timeout) {
  if (!ev) return SYNC_ERR_NULL;
  return FromPool(PoolEvent_Wait(ev, timeout));
}

u64 SyncThread_Create(SyncThreadFn routine, void* job) {
  if (!routine) return 0;
  return PoolThread_Create(routine, job);
}

i64 SyncThread_Wait(u64 thread, i32 timeout) {
  (void)timeout;
  return SyncThread_Join(thread);
}

i64 SyncThread_Join(u64 thread) {
  // Handle 0 counts as joined, so a caller can join the result of a failed create without a check.
  if (thread == 0) return SYNC_OK;
  PoolThread_Join(thread);
  return SYNC_OK;
}

i64 SyncThread_Close(u64 thread) {
  (void)thread;
  return SYNC_OK;
}

}  // extern "C"
