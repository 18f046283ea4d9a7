// Worker-thread pool, pool event and thin thread wrappers.
//
// A caller posts a task (function and argument), receives its id and later
// waits for that id exactly once. At most WORKER_POOL_SLOTS tasks of one pool
// are in flight at a time: pending, running, or completed and not yet waited
// for. A post beyond that answers -4, so no completion is ever dropped.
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

typedef void (*PoolTaskFn)(void* arg);

typedef struct PoolTask {
  PoolTaskFn fn;
  void* arg;
  i32 id;
} PoolTask;

struct WorkerPool;

typedef struct WorkerArg {
  u32 index;
  struct WorkerPool* pool;
} WorkerArg;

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
  // Tasks posted and not yet waited for (incremented under taskLock).
  u32 inFlight;
  // Workers asleep on workCond: a post wakes one only when some sleep.
  u32 idleWorkers;
  u8 padTaskSide[64];
  // Completion side: workers reporting and threads waiting.
  pthread_mutex_t doneLock;
  pthread_cond_t doneCond;
  PoolTask done[WORKER_POOL_SLOTS];
  u32 doneHead;
  u32 doneCount;
  // Completions so far; waiters spin on it briefly before they sleep.
  u32 doneSeq;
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
} WorkerPool;

typedef struct PoolEvent {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  u64 signalled;
} PoolEvent;

WorkerPool* WorkerPool_Create(MemHandle mem, u32 threadCount);
i32 WorkerPool_Destroy(WorkerPool* pool);
// Task id (0 or more); -1 for a null pool or function; -4 when the pool has
// WORKER_POOL_SLOTS tasks in flight.
i32 WorkerPool_Post(WorkerPool* pool, PoolTaskFn fn, void* arg);
i32 WorkerPool_Wait(WorkerPool* pool, i32 id);
u32 WorkerPool_GetThreadCount(const WorkerPool* pool);
void WorkerPool_BringCpusOnline(WorkerPool* pool);
void WorkerPool_RestoreCpus(WorkerPool* pool);

// Body of each worker thread; the argument is the worker's WorkerArg.
void* WorkerPool_WorkerMain(void* workerArg);

void* WorkerPool_Alloc(MemHandle mem, size_t size);
void WorkerPool_Free(MemHandle mem, void* p);

// Test hook: the id the next post issues.
void WorkerPool_SetNextId(WorkerPool* pool, u32 nextId);

// Runs fn on `count` argument records (args + i * stride) as pool tasks and
// waits for all of them. A refused post runs that record on the calling
// thread; a null pool runs every record on the calling thread, in order.
void WorkerPool_RunBands(WorkerPool* pool, PoolTaskFn fn, void* args, size_t stride, i32 count);

PoolEvent* PoolEvent_Create(void);
i32 PoolEvent_Destroy(PoolEvent* ev);
i32 PoolEvent_Signal(PoolEvent* ev);
i32 PoolEvent_Wait(PoolEvent* ev, i32 timeout);

typedef void* (*PoolThreadFn)(void* arg);
u64 PoolThread_Create(PoolThreadFn start, void* arg);
i32 PoolThread_Join(u64 thread);

#ifdef __cplusplus
}
#endif

#endif
