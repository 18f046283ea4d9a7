// Worker-thread pool, pool event and thin thread wrappers.
//
// A caller posts a task (function and argument), receives its id and later
// waits for that id exactly once. At most WORKER_POOL_SLOTS tasks of one pool
// are in flight at a time: pending, running, or completed and not yet waited
// for. A post beyond that answers WORKER_POOL_ERR_FULL, so no completion is
// ever dropped. Each task in flight holds one completion slot; its worker
// marks the slot when the task returns and the wait frees it, so neither a
// completion nor a wait takes a lock unless a thread has to sleep.
//
// A wait made on one of the pool's own worker threads (a task that posts to
// its own pool and waits there) runs the pool's pending tasks while it waits,
// so nested posting cannot deadlock even when every worker is waiting.
#ifndef VORLUNE_COMMON_WORKER_POOL_H
#define VORLUNE_COMMON_WORKER_POOL_H

#include <pthread.h>

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WORKER_POOL_SLOTS 32
#define WORKER_POOL_MAX_THREADS 16
#define WORKER_POOL_MAX_ID 2147483646

// Results of the pool's operations (task ids are 0 or more).
typedef enum WorkerPoolStatus {
  WORKER_POOL_OK = 0,
  WORKER_POOL_ERR_NULL = -1,        // null pool (or null task function)
  WORKER_POOL_ERR_UNKNOWN_ID = -2,  // wait for an id that is not in flight
  WORKER_POOL_ERR_DESTROYING = -3,  // a destroy of this pool is under way or done
  WORKER_POOL_ERR_FULL = -4         // WORKER_POOL_SLOTS tasks in flight
} WorkerPoolStatus;

// Results of the pool event's operations.
typedef enum PoolEventStatus {
  POOL_EVENT_OK = 0,
  POOL_EVENT_ERR_THREAD = 1,  // a lock, unlock, signal or condition wait failed
  POOL_EVENT_ERR_NULL = 2     // null event
} PoolEventStatus;

typedef void (*PoolTaskFn)(void* arg);

typedef struct PoolTask {
  PoolTaskFn fn;
  void* arg;
  i32 id;    // -1: the entry runs bands of a WorkerPool_RunBands batch (arg)
  u32 slot;  // completion slot of the task
} PoolTask;

struct WorkerPool;

typedef struct WorkerArg {
  u32 index;
  struct WorkerPool* pool;
} WorkerArg;

// Completion state of one task in flight (free, pending or done), on a cache
// line of its own: workers finishing different tasks do not write one line.
typedef struct PoolSlot {
  u32 state;
  u8 pad[60];
} PoolSlot;

// The task side and the completion side sit on separate cache lines: posters
// and workers taking tasks must not slow down workers reporting completions.
// (Padding rather than alignment attributes: the pool may come from a memory
// manager that aligns to 16 bytes only.)

typedef struct WorkerPool {
  // Task side: posters and workers taking tasks.
  pthread_mutex_t taskLock;
  pthread_cond_t workCond;
  PoolTask tasks[WORKER_POOL_SLOTS];
  u32 taskHead;
  u32 taskCount;
  u32 stop;
  u32 nextId;
  // Bit k set: slot k is free (taken by posts under taskLock, returned by waits).
  u32 freeSlots;
  // Workers asleep on workCond: a post wakes one only when some sleep.
  u32 idleWorkers;
  // Workers busy-waiting for a task (atomic): a batch its caller joins
  // wakes sleepers only for the entries they cannot take.
  u32 spinningWorkers;
  // Workers kept waiting busily past the spin (atomic): those of index below
  // it (WorkerPool_KeepSpinning).
  u32 keptAwake;
  // How long a kept worker spins at a time (set at creation), and whether
  // losing its processor ends the spin (0, the default); test hook.
  i64 keptSpinNs;
  u32 keptSpinsThroughLoss;
  u8 padTaskSide[64];
  // Id held by each taken slot (written by posts under taskLock, read by waits).
  u32 slotIds[WORKER_POOL_SLOTS];
  // Completion side: threads that sleep until a slot is done.
  pthread_mutex_t doneLock;
  pthread_cond_t doneCond;
  PoolSlot slots[WORKER_POOL_SLOTS];
  // Threads asleep on doneCond: completions wake only when some sleep.
  u32 doneWaiters;
  // Worker threads of this pool blocked in a nested wait.
  u32 nestedWaiters;
  u8 padDoneSide[64];
  pthread_t* threads;
  u32 threadCount;
  WorkerArg* workerArgs[WORKER_POOL_MAX_THREADS];
  MemHandle memHandle;
  u32 onlineCpuCount;
  u32 cpuCount;
  u32 cpusChanged;
  u32 cpuOnline[WORKER_POOL_MAX_THREADS];
  // Live pools form a list, so that a destroy never reads a freed pool.
  struct WorkerPool* nextLive;
  u32 destroying;
} WorkerPool;

typedef struct PoolEvent {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  u64 signalled;
} PoolEvent;

WorkerPool* WorkerPool_Create(MemHandle mem, u32 threadCount);
// WORKER_POOL_OK; WORKER_POOL_ERR_NULL for a null pool; WORKER_POOL_ERR_DESTROYING
// when a destroy of this pool is under way or done (the pool is not touched).
// Running tasks finish; pending ones never run.
i32 WorkerPool_Destroy(WorkerPool* pool);
// Task id (0 or more); WORKER_POOL_ERR_NULL for a null pool or function;
// WORKER_POOL_ERR_FULL when the pool has WORKER_POOL_SLOTS tasks in flight.
i32 WorkerPool_Post(WorkerPool* pool, PoolTaskFn fn, void* arg);
// WORKER_POOL_OK once task `id` has completed; WORKER_POOL_ERR_NULL for a null
// pool; WORKER_POOL_ERR_UNKNOWN_ID at once for an id not in flight (negative,
// never issued, or already waited for).
i32 WorkerPool_Wait(WorkerPool* pool, i32 id);
// The pool's worker count; 0 for a null pool.
u32 WorkerPool_GetThreadCount(const WorkerPool* pool);
// Adds delta to the number of workers kept awake: the workers of index
// below it wait busily for a task some 200 microseconds at a time instead of
// the 30 of an idle worker, and a positive delta wakes the kept ones asleep
// now. A kept worker still sleeps once such a wait ends without a task,
// when its wait lost its processor to another thread, when it may run on
// one processor only, and as soon as it is no longer kept, until a task or
// the next positive delta wakes it. For callers about to post a run of
// batches with short gaps in between (the layers of a network), so that
// each batch finds its workers awake; every call is undone by one with the
// opposite delta. A null pool is ignored.
void WorkerPool_KeepSpinning(WorkerPool* pool, i32 delta);
// Test hook: how long the pool's kept workers wait busily at a time, and
// with throughLoss set, that losing the processor does not end such a wait
// (so that which workers spin does not depend on the machine's other work).
void WorkerPool_SetKeptSpin(WorkerPool* pool, i64 ns, int throughLoss);
// Whether the calling thread may run on more than one processor (true when
// the system does not say). Workers held to the caller's one processor can
// only take turns with it there.
bool WorkerPool_CallerHasSeveralProcessors(void);
void WorkerPool_BringCpusOnline(WorkerPool* pool);
void WorkerPool_RestoreCpus(WorkerPool* pool);

// Body of each worker thread; the argument is the worker's WorkerArg.
void* WorkerPool_WorkerMain(void* workerArg);

void* WorkerPool_Alloc(MemHandle mem, size_t size);
void WorkerPool_Free(MemHandle mem, void* p);

// Test hook: the id the next post issues.
void WorkerPool_SetNextId(WorkerPool* pool, u32 nextId);

// Runs fn on `count` argument records (args + i * stride) and returns once
// every record has run. The pool takes as many records as it has room for
// (as many posts as it would accept), in order; the records it refuses run on
// the calling thread, in order. A batch the pool takes whole is shared: the
// calling thread and at most one ring entry per worker claim its records one
// at a time until none is left, so the batch never waits for a worker to wake,
// and entries still pending when the records are gone are withdrawn. Of a
// batch cut short the calling thread runs only the refused records (and, once
// a destroy has begun, whatever no worker has claimed). A null pool runs every
// record on the calling thread, in order. A record must not wait for another
// record of its batch: any number of them may run one after another on one
// thread. Batch entries take no task id.
void WorkerPool_RunBands(WorkerPool* pool, PoolTaskFn fn, void* args, size_t stride, i32 count);

// The event results are PoolEventStatus codes.
PoolEvent* PoolEvent_Create(void);
i32 PoolEvent_Destroy(PoolEvent* ev);
i32 PoolEvent_Signal(PoolEvent* ev);
// With timeout -1 waits until signalled; any other time-out only clears the
// signal. POOL_EVENT_ERR_THREAD when the lock, unlock or last wait failed.
i32 PoolEvent_Wait(PoolEvent* ev, i32 timeout);

typedef void* (*PoolThreadFn)(void* arg);
u64 PoolThread_Create(PoolThreadFn start, void* arg);
i32 PoolThread_Join(u64 thread);
// Test hook: the nth PoolThread_Create from now on (1 = the next one) fails,
// and with `sticky` set every later one too; n = 0 switches failures off.
void PoolThreadTest_FailCreate(long nth, int sticky);
// PoolThread_Create calls since the last PoolThreadTest_FailCreate call.
long PoolThreadTest_CreateCount(void);

#ifdef __cplusplus
}
#endif

#endif
