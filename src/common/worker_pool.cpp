#include "common/worker_pool.h"

#include <cstdio>
#include <cstring>

#include "platform/cpu_control.h"
#include "platform/mmem.h"

namespace {

// The pool whose worker the current thread is (null on other threads).
thread_local WorkerPool* t_workerOf = nullptr;

// Short busy-wait before sleeping: a task or completion that arrives within
// it is taken without a sleep and a wake-up.
constexpr int kSpinRounds = 4000;

// Completion slot states.
constexpr u32 kSlotFree = 0;
constexpr u32 kSlotPending = 1;
constexpr u32 kSlotDone = 2;
constexpr u32 kAllSlotsFree = 0xFFFFFFFFu;
static_assert(WORKER_POOL_SLOTS == 32, "one bit of freeSlots per slot");

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

template <typename Pred>
bool SpinUntil(Pred ready) {
  for (int k = 0; k < kSpinRounds; ++k) {
    if (ready()) return true;
    CpuRelax();
  }
  return false;
}

u32 Load(const u32* v) { return __atomic_load_n(v, __ATOMIC_ACQUIRE); }
void Store(u32* v, u32 x) { __atomic_store_n(v, x, __ATOMIC_RELEASE); }
// Sequentially consistent forms: a sleeper announces itself and then checks,
// a waker publishes and then checks for sleepers; in one total order at least
// one of the two sees the other.
u32 LoadSc(const u32* v) { return __atomic_load_n(v, __ATOMIC_SEQ_CST); }
void StoreSc(u32* v, u32 x) { __atomic_store_n(v, x, __ATOMIC_SEQ_CST); }

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

// Marks the task's slot done and wakes sleeping waiters, if any.
void CompleteTask(WorkerPool* pool, const PoolTask& t) {
  // The mark is a read-modify-write, not a plain store: the load of
  // doneWaiters below must not be performed before the mark is visible, or a
  // waiter that has just announced itself and still reads "pending" sleeps
  // with nobody left to wake it. A sequentially consistent store followed by
  // a load keeps that order on the hardware (stlr then ldar on arm64), but an
  // emulated arm64 on an x86 host lets the load pass the buffered store; an
  // atomic exchange is a full barrier on every host and costs the same as the
  // store on x86 (where the store is an xchg already).
  __atomic_exchange_n(&pool->slots[t.slot].state, kSlotDone, __ATOMIC_SEQ_CST);
  if (LoadSc(&pool->doneWaiters) != 0) {
    // Taking the lock orders the wake-up after a waiter's last check.
    pthread_mutex_lock(&pool->doneLock);
    pthread_mutex_unlock(&pool->doneLock);
    // Several threads may wait on one pool: wake them all, each checks its slot.
    pthread_cond_broadcast(&pool->doneCond);
  }
}

// Takes the oldest pending task (taskLock held); false when none is pending
// or the pool stops.
bool TakeTask(WorkerPool* pool, PoolTask* out) {
  if (pool->stop || pool->taskCount == 0) return false;
  *out = pool->tasks[pool->taskHead];
  pool->taskHead = (pool->taskHead + 1) % WORKER_POOL_SLOTS;
  Store(&pool->taskCount, pool->taskCount - 1);
  return true;
}

void RunTask(WorkerPool* pool, const PoolTask& t) {
  t.fn(t.arg);
  CompleteTask(pool, t);
}

constexpr int kNoSlot = -1;

// The taken slot holding task `id` (pending or done), or kNoSlot.
int FindSlot(const WorkerPool* pool, i32 id) {
  for (u32 taken = ~Load(&pool->freeSlots); taken != 0; taken &= taken - 1) {
    const int k = __builtin_ctz(taken);
    if (static_cast<i32>(Load(&pool->slotIds[k])) == id && Load(&pool->slots[k].state) != kSlotFree) return k;
  }
  return kNoSlot;
}

bool SlotDone(const WorkerPool* pool, int k) { return LoadSc(&pool->slots[k].state) == kSlotDone; }

// Ends the wait on slot k: true when this thread took the completion (another
// thread waiting for the same id may have taken it first).
bool ClaimSlot(WorkerPool* pool, int k) {
  u32 expected = kSlotDone;
  if (!__atomic_compare_exchange_n(&pool->slots[k].state, &expected, kSlotFree, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    return false;
  __atomic_fetch_or(&pool->freeSlots, 1u << k, __ATOMIC_ACQ_REL);
  return true;
}

// Queues one task (taskLock held, a free slot and a ring entry available).
i32 QueueTask(WorkerPool* pool, PoolTaskFn fn, void* arg) {
  i32 id;
  if (pool->nextId >= 2147483647u) {
    id = 0;
    pool->nextId = 1;
  } else {
    id = static_cast<i32>(pool->nextId);
    pool->nextId = pool->nextId + 1;
  }
  const u32 k = static_cast<u32>(__builtin_ctz(Load(&pool->freeSlots)));
  __atomic_fetch_and(&pool->freeSlots, ~(1u << k), __ATOMIC_ACQ_REL);
  Store(&pool->slotIds[k], static_cast<u32>(id));
  Store(&pool->slots[k].state, kSlotPending);
  PoolTask& t = pool->tasks[(pool->taskHead + pool->taskCount) % WORKER_POOL_SLOTS];
  t.fn = fn;
  t.arg = arg;
  t.id = id;
  t.slot = k;
  StoreSc(&pool->taskCount, pool->taskCount + 1);
  return id;
}

bool CanQueue(const WorkerPool* pool) { return pool->taskCount < WORKER_POOL_SLOTS && Load(&pool->freeSlots) != 0; }

// Wakes workers for `posted` new tasks (after taskLock is released) and nested
// waiters, who may run them.
void WakeFor(WorkerPool* pool, u32 posted, u32 idle) {
  if (idle != 0) {
    if (posted > 1)
      pthread_cond_broadcast(&pool->workCond);
    else
      pthread_cond_signal(&pool->workCond);
  }
  if (LoadSc(&pool->nestedWaiters) != 0) {
    pthread_mutex_lock(&pool->doneLock);
    pthread_mutex_unlock(&pool->doneLock);
    pthread_cond_broadcast(&pool->doneCond);
  }
}

// Live pools: a destroy looks its pool up here before touching it.
pthread_mutex_t g_liveLock = PTHREAD_MUTEX_INITIALIZER;
WorkerPool* g_live = nullptr;

void LinkLive(WorkerPool* pool) {
  pthread_mutex_lock(&g_liveLock);
  pool->nextLive = g_live;
  g_live = pool;
  pthread_mutex_unlock(&g_liveLock);
}

// Unlinks a pool (g_liveLock held).
void UnlinkLive(WorkerPool* pool) {
  for (WorkerPool** p = &g_live; *p; p = &(*p)->nextLive) {
    if (*p == pool) {
      *p = pool->nextLive;
      return;
    }
  }
}

bool IsLive(const WorkerPool* pool) {
  for (const WorkerPool* p = g_live; p; p = p->nextLive)
    if (p == pool) return true;
  return false;
}

}  // namespace

void* WorkerPool_WorkerMain(void* p) {
  WorkerArg* wa = static_cast<WorkerArg*>(p);
  WorkerPool* pool = wa->pool;
  t_workerOf = pool;
  for (;;) {
    PoolTask t;
    bool got = false;
    // Spin a little first; take the lock only when a task is visible and the
    // lock is free, so idle workers never queue up on it behind the poster.
    for (int k = 0; k < kSpinRounds && !got; ++k) {
      if (Load(&pool->stop)) break;
      if (Load(&pool->taskCount) != 0 && pthread_mutex_trylock(&pool->taskLock) == 0) {
        got = TakeTask(pool, &t);
        pthread_mutex_unlock(&pool->taskLock);
      } else {
        CpuRelax();
      }
    }
    if (!got) {
      pthread_mutex_lock(&pool->taskLock);
      while (pool->taskCount == 0 && !pool->stop) {
        pool->idleWorkers++;
        pthread_cond_wait(&pool->workCond, &pool->taskLock);
        pool->idleWorkers--;
      }
      // Stop ends the worker even with tasks pending.
      got = TakeTask(pool, &t);
      pthread_mutex_unlock(&pool->taskLock);
      if (!got) return nullptr;
    }
    RunTask(pool, t);
  }
}

namespace {

void ReleasePool(WorkerPool* pool) {
  MemHandle mem = pool->memHandle;
  WorkerPool_Free(mem, pool->threads);
  pthread_mutex_destroy(&pool->taskLock);
  pthread_mutex_destroy(&pool->doneLock);
  pthread_cond_destroy(&pool->workCond);
  pthread_cond_destroy(&pool->doneCond);
  for (u32 i = 0; i < WORKER_POOL_MAX_THREADS; ++i) WorkerPool_Free(mem, pool->workerArgs[i]);
  WorkerPool_Free(mem, pool);
}

// Wakes every idle worker after stop was set and joins them in index order.
void WakeAndJoin(WorkerPool* pool) {
  pthread_cond_broadcast(&pool->workCond);
  for (u32 i = 0; i < pool->threadCount; ++i) pthread_join(pool->threads[i], nullptr);
}

void StopAndJoin(WorkerPool* pool) {
  pthread_mutex_lock(&pool->taskLock);
  Store(&pool->stop, 1);
  pthread_mutex_unlock(&pool->taskLock);
  WakeAndJoin(pool);
}

constexpr int kFlagUnreadable = -1;

// Reads processor i's on-line flag: 1, 0, or kFlagUnreadable.
int ReadCpuFlag(int i) {
  char path[512];
  if (CpuControl_FilePath(i, path, sizeof path) != 0) return kFlagUnreadable;
  FILE* f = std::fopen(path, "rt");
  if (!f) return kFlagUnreadable;
  int c = std::fgetc(f);
  std::fclose(f);
  if (c == EOF) return kFlagUnreadable;
  return (c >= '1' && c <= '9') ? 1 : 0;
}

// Writes one character to processor i's control file; false on failure or
// when writing control files is not enabled.
bool WriteCpuFlag(int i, char value) {
  if (!CpuControl_WriteEnabled()) return false;
  char path[512];
  if (CpuControl_FilePath(i, path, sizeof path) != 0) return false;
  FILE* f = std::fopen(path, "wt");
  if (!f) return false;
  bool ok = std::fputc(value, f) != EOF;
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace

extern "C" {

void* WorkerPool_Alloc(MemHandle mem, size_t size) { return MMemAlloc(mem, size); }

void WorkerPool_Free(MemHandle mem, void* p) { MMemFree(mem, p); }

WorkerPool* WorkerPool_Create(MemHandle mem, u32 threadCount) {
  WorkerPool* pool = static_cast<WorkerPool*>(WorkerPool_Alloc(mem, sizeof(WorkerPool)));
  if (!pool) return nullptr;
  std::memset(static_cast<void*>(pool), 0, sizeof(WorkerPool));
  pool->nextId = 0;
  pool->memHandle = mem;
  pool->freeSlots = kAllSlotsFree;

  int conf = CpuControl_ConfiguredCount();
  int online = CpuControl_OnlineCount();
  if (conf < 1) conf = 1;
  if (online < 1) online = 1;
  pool->onlineCpuCount = static_cast<u32>(online);
  pool->cpuCount = Min(static_cast<u32>(conf), WORKER_POOL_MAX_THREADS);
  pool->cpusChanged = 0;
  u32 n = threadCount ? Min(threadCount, pool->cpuCount) : Min(static_cast<u32>(online), WORKER_POOL_MAX_THREADS);

  // Adaptive mutexes spin briefly under contention instead of sleeping at
  // once: the locks are held for a few instructions only.
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
  pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
  pthread_mutex_init(&pool->taskLock, &ma);
  pthread_mutex_init(&pool->doneLock, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_cond_init(&pool->workCond, nullptr);
  pthread_cond_init(&pool->doneCond, nullptr);
  pool->threadCount = 0;

  pool->threads = static_cast<pthread_t*>(WorkerPool_Alloc(mem, sizeof(pthread_t) * n));
  if (!pool->threads) {
    ReleasePool(pool);
    return nullptr;
  }
  for (u32 i = 0; i < n; ++i) {
    WorkerArg* wa = static_cast<WorkerArg*>(WorkerPool_Alloc(mem, sizeof(WorkerArg)));
    if (wa) {
      wa->index = i;
      wa->pool = pool;
      pool->workerArgs[i] = wa;
    }
    if (!wa || pthread_create(&pool->threads[i], nullptr, WorkerPool_WorkerMain, wa) != 0) {
      StopAndJoin(pool);
      ReleasePool(pool);
      return nullptr;
    }
    pool->threadCount = i + 1;
  }
  LinkLive(pool);
  return pool;
}

i32 WorkerPool_Destroy(WorkerPool* pool) {
  if (!pool) return WORKER_POOL_ERR_NULL;
  // The pool is looked up among the live ones before it is touched: of two
  // destroys started at once exactly one goes on, and a destroy arriving after
  // the pool is gone reads nothing of it.
  pthread_mutex_lock(&g_liveLock);
  if (!IsLive(pool) || pool->destroying) {
    pthread_mutex_unlock(&g_liveLock);
    return WORKER_POOL_ERR_DESTROYING;
  }
  pool->destroying = 1;
  pthread_mutex_unlock(&g_liveLock);
  StopAndJoin(pool);
  pthread_mutex_lock(&g_liveLock);
  UnlinkLive(pool);
  pthread_mutex_unlock(&g_liveLock);
  ReleasePool(pool);
  return WORKER_POOL_OK;
}

i32 WorkerPool_Post(WorkerPool* pool, PoolTaskFn fn, void* arg) {
  // A null function would crash the worker that takes it.
  if (!pool || !fn) return WORKER_POOL_ERR_NULL;
  pthread_mutex_lock(&pool->taskLock);
  if (!CanQueue(pool)) {
    pthread_mutex_unlock(&pool->taskLock);
    return WORKER_POOL_ERR_FULL;
  }
  const i32 id = QueueTask(pool, fn, arg);
  const u32 idle = pool->idleWorkers;
  pthread_mutex_unlock(&pool->taskLock);
  // One new task needs one worker; spinning workers find it without a wake-up.
  WakeFor(pool, 1, idle);
  return id;
}

i32 WorkerPool_Wait(WorkerPool* pool, i32 id) {
  if (!pool) return WORKER_POOL_ERR_NULL;
  if (id < 0) return WORKER_POOL_ERR_UNKNOWN_ID;
  const bool nested = (t_workerOf == pool);
  for (;;) {
    const int k = FindSlot(pool, id);
    if (k == kNoSlot) return WORKER_POOL_ERR_UNKNOWN_ID;
    // Another thread waiting for the same id took the completion.
    auto lost = [pool, k, id] {
      return Load(&pool->slots[k].state) == kSlotFree || static_cast<i32>(Load(&pool->slotIds[k])) != id;
    };
    if (SlotDone(pool, k) && ClaimSlot(pool, k)) return WORKER_POOL_OK;
    if (nested) {
      // Run pending tasks of this pool while the awaited one is not done.
      PoolTask t;
      pthread_mutex_lock(&pool->taskLock);
      const bool got = TakeTask(pool, &t);
      pthread_mutex_unlock(&pool->taskLock);
      if (got) {
        RunTask(pool, t);
        continue;
      }
      pthread_mutex_lock(&pool->doneLock);
      __atomic_add_fetch(&pool->doneWaiters, 1u, __ATOMIC_SEQ_CST);
      __atomic_add_fetch(&pool->nestedWaiters, 1u, __ATOMIC_SEQ_CST);
      // Announced before the last look: a completion or a post after it wakes us.
      if (!SlotDone(pool, k) && !lost() && LoadSc(&pool->taskCount) == 0)
        pthread_cond_wait(&pool->doneCond, &pool->doneLock);
      __atomic_sub_fetch(&pool->nestedWaiters, 1u, __ATOMIC_SEQ_CST);
      __atomic_sub_fetch(&pool->doneWaiters, 1u, __ATOMIC_SEQ_CST);
      pthread_mutex_unlock(&pool->doneLock);
    } else {
      if (SpinUntil([pool, k] { return SlotDone(pool, k); })) continue;
      pthread_mutex_lock(&pool->doneLock);
      __atomic_add_fetch(&pool->doneWaiters, 1u, __ATOMIC_SEQ_CST);
      while (!SlotDone(pool, k) && !lost()) pthread_cond_wait(&pool->doneCond, &pool->doneLock);
      __atomic_sub_fetch(&pool->doneWaiters, 1u, __ATOMIC_SEQ_CST);
      pthread_mutex_unlock(&pool->doneLock);
    }
  }
}

u32 WorkerPool_GetThreadCount(const WorkerPool* pool) { return pool ? pool->threadCount : 0; }

void WorkerPool_SetNextId(WorkerPool* pool, u32 nextId) {
  if (!pool) return;
  pthread_mutex_lock(&pool->taskLock);
  pool->nextId = nextId;
  pthread_mutex_unlock(&pool->taskLock);
}

void WorkerPool_RunBands(WorkerPool* pool, PoolTaskFn fn, void* args, size_t stride, i32 count) {
  u8* base = static_cast<u8*>(args);
  if (!pool || !fn) {
    if (fn)
      for (i32 i = 0; i < count; ++i) fn(base + stride * i);
    return;
  }
  // Post as many records as the pool takes under one lock, in order; the
  // rest run here while the workers run the posted ones.
  i32 ids[WORKER_POOL_SLOTS];
  i32 posted = 0;
  if (count > 0) {
    pthread_mutex_lock(&pool->taskLock);
    while (posted < count && CanQueue(pool)) {
      ids[posted] = QueueTask(pool, fn, base + stride * posted);
      ++posted;
    }
    const u32 idle = pool->idleWorkers;
    pthread_mutex_unlock(&pool->taskLock);
    if (posted > 0) WakeFor(pool, static_cast<u32>(posted), idle);
  }
  for (i32 i = posted; i < count; ++i) fn(base + stride * i);
  for (i32 k = 0; k < posted; ++k) WorkerPool_Wait(pool, ids[k]);
}

void WorkerPool_BringCpusOnline(WorkerPool* pool) {
  if (!pool) return;
  int conf = CpuControl_ConfiguredCount();
  int online = CpuControl_OnlineCount();
  int n = conf < WORKER_POOL_MAX_THREADS ? conf : WORKER_POOL_MAX_THREADS;
  u32 flags[WORKER_POOL_MAX_THREADS] = {0};
  for (int i = 0; i < n; ++i) {
    int f = ReadCpuFlag(i);
    if (f == kFlagUnreadable) return;
    flags[i] = static_cast<u32>(f);
  }
  std::memcpy(pool->cpuOnline, flags, sizeof(u32) * static_cast<size_t>(n > 0 ? n : 0));
  if (online >= conf) return;
  pool->cpusChanged = 1;
  int toSwitch = conf - online;
  int switched = 0;
  for (int i = 0; i < n && switched < toSwitch; ++i) {
    if (flags[i] != 0) continue;
    if (!WriteCpuFlag(i, '1')) return;
    ++switched;
  }
}

void WorkerPool_RestoreCpus(WorkerPool* pool) {
  if (!pool || !pool->cpusChanged) return;
  for (u32 i = 0; i < pool->cpuCount; ++i) {
    if (!WriteCpuFlag(static_cast<int>(i), pool->cpuOnline[i] ? '1' : '0')) break;
  }
  pool->cpusChanged = 0;
}

PoolEvent* PoolEvent_Create(void) {
  PoolEvent* ev = static_cast<PoolEvent*>(MMemAlloc(0, sizeof(PoolEvent)));
  if (!ev) return nullptr;
  pthread_mutex_init(&ev->lock, nullptr);
  pthread_cond_init(&ev->cond, nullptr);
  ev->signalled = 0;
  return ev;
}

i32 PoolEvent_Destroy(PoolEvent* ev) {
  if (!ev) return POOL_EVENT_ERR_NULL;
  pthread_mutex_destroy(&ev->lock);
  pthread_cond_destroy(&ev->cond);
  MMemFree(0, ev);
  return POOL_EVENT_OK;
}

i32 PoolEvent_Signal(PoolEvent* ev) {
  if (!ev) return POOL_EVENT_ERR_NULL;
  if (pthread_mutex_lock(&ev->lock) != 0) return POOL_EVENT_ERR_THREAD;
  ev->signalled = 1;
  int rc = pthread_cond_signal(&ev->cond);
  pthread_mutex_unlock(&ev->lock);
  return rc == 0 ? POOL_EVENT_OK : POOL_EVENT_ERR_THREAD;
}

i32 PoolEvent_Wait(PoolEvent* ev, i32 timeout) {
  if (!ev) return POOL_EVENT_ERR_NULL;
  if (pthread_mutex_lock(&ev->lock) != 0) return POOL_EVENT_ERR_THREAD;
  int rc = 0;
  if (timeout == -1) {
    while (ev->signalled == 0) {
      rc = pthread_cond_wait(&ev->cond, &ev->lock);
      if (rc != 0) break;
    }
  }
  ev->signalled = 0;
  int urc = pthread_mutex_unlock(&ev->lock);
  return (rc != 0 || urc != 0) ? POOL_EVENT_ERR_THREAD : POOL_EVENT_OK;
}

u64 PoolThread_Create(PoolThreadFn start, void* arg) {
  if (!start) return 0;
  pthread_t t;
  if (pthread_create(&t, nullptr, start, arg) != 0) return 0;
  return static_cast<u64>(t);
}

i32 PoolThread_Join(u64 thread) {
  if (thread == 0) return WORKER_POOL_OK;
  pthread_join(static_cast<pthread_t>(thread), nullptr);
  return WORKER_POOL_OK;
}

}  // extern "C"
