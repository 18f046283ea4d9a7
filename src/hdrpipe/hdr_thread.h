// Threads and auto-resetting events of the HDR engine, over the worker pool's
// PoolThread_* and PoolEvent_*. The engine starts and joins its own threads
// within the call that starts them; this layer keeps no state of its own.
//
// Results are i64: SYNC_OK, SYNC_ERR_SYSTEM (a lock, signal, condition wait or
// unlock failed), SYNC_ERR_NULL (null event).
//
// A thread handle is the thread's identifier, 0 for none. SyncThread_Create
// answers 0 for a null routine or a thread that cannot be started (the pool's
// PoolThreadTest_FailCreate hook makes the nth start fail); callers turn 0
// into HDR_ERR_THREAD. Every started thread is waited for exactly once
// (SyncThread_Wait or SyncThread_Join), then closed. The timeout of the waits
// is not used: every wait is unbounded.
#ifndef VORLUNE_HDRPIPE_HDR_THREAD_H
#define VORLUNE_HDRPIPE_HDR_THREAD_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum SyncStatus {
  SYNC_OK = 0,
  SYNC_ERR_SYSTEM = -1,
  SYNC_ERR_NULL = -2
};

// Mutex, condition and the signalled flag (1 after a signal no wait has
// consumed yet); from malloc, not from a memory handle.
typedef PoolEvent SyncEvent;

typedef void* (*SyncThreadFn)(void* job);

// A new event with the flag clear, or null when it cannot be allocated.
SyncEvent* SyncEvent_Create(void);
// The first word is not read (callers pass 0). SYNC_ERR_NULL for a null event.
i64 SyncEvent_Destroy(u64 unused, SyncEvent* ev);
// Sets the flag and wakes at most one waiter.
i64 SyncEvent_Signal(SyncEvent* ev);
// Timeout -1: returns once the flag is set and clears it (at once when it is
// already set). Any other timeout only consumes a pending signal.
i64 SyncEvent_Wait(SyncEvent* ev, i32 timeout);

u64 SyncThread_Create(SyncThreadFn routine, void* job);
// Handle 0: returns at once. Otherwise joins the thread; its result is dropped.
i64 SyncThread_Wait(u64 thread, i32 timeout);
i64 SyncThread_Join(u64 thread);
// Releases a joined handle (nothing to release).
i64 SyncThread_Close(u64 thread);

#ifdef __cplusplus
}
#endif

#endif
