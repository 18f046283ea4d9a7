#include "common/worker_pool.h"

#include <sched.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/cpu_control.h"
#include "platform/mmem.h"

namespace {

// The pool whose worker the current thread is (null on other threads).
thread_local WorkerPool* t_workerOf = nullptr;

// Short busy-wait before sleeping: a task or completion that arrives within
// it is taken without a sleep and a wake-up. The bound is wall time, not
// rounds (a pause lasts 1 cycle on some cores and over 100 on others).
constexpr i64 kSpinNs = 30000;
// The spin of a worker its callers keep awake: long enough to bridge the
// gaps between the batches of a run (a layer of a network run on the
// calling thread alone, the set-up of the next one), short enough that a
// worker whose callers went quiet without a release soon sleeps.
constexpr i64 kKeptSpinNs = 200000;
// Pause rounds between two looks at the clock.
constexpr u32 kSpinBurst = 32;
// A burst that took longer than this was interrupted: the thread lost its
// processor to another one that wanted it.
constexpr i64 kPreemptedNs = 20000;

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

i64 NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<i64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Whether the calling thread may run on more than one processor.
bool SeveralProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
}

// The busy-wait of one thread before it sleeps. It ends after kSpinNs, at
// once for a thread held to one processor (what it waits for can only be
// made while it does not hold that processor), and as soon as the thread
// finds it was preempted: another thread wanted its processor, so sleeping
// hands the processor over instead of keeping it from that thread.
class Spin {
 public:
  // `throughLoss`: losing the processor does not end the wait (a test's).
  explicit Spin(i64 windowNs = kSpinNs, bool throughLoss = false) : window_(windowNs), throughLoss_(throughLoss) {}
  // False once the wait should sleep; call it between the checks.
  bool More() {
    if (rounds_ == 0) {
      last_ = NowNs();
      several_ = SeveralProcessors();
      end_ = several_ ? last_ + window_ : last_;
    }
    if (++rounds_ % kSpinBurst == 0) {
      const i64 now = NowNs();
      if (now - last_ > kPreemptedNs && !throughLoss_) {
        preempted_ = true;
        return false;
      }
      if (now >= end_) return false;
      last_ = now;
    }
    CpuRelax();
    return true;
  }
  // Whether a wait that More() ended ran out of time only: the thread kept
  // its processor throughout and may run on others, so waiting on keeps no
  // processor from a thread that wants it.
  bool EndedByTime() const { return rounds_ != 0 && several_ && !preempted_; }

 private:
  i64 window_;
  bool throughLoss_;
  u32 rounds_ = 0;
  i64 last_ = 0;
  i64 end_ = 0;
  bool several_ = false;
  bool preempted_ = false;
};

template <typename Pred>
bool SpinUntil(Pred ready) {
  for (Spin spin;;) {
    if (ready()) return true;
    if (!spin.More()) return false;
  }
}

u32 Load(const u32* v) { return __atomic_load_n(v, __ATOMIC_ACQUIRE); }
void Store(u32* v, u32 x) { __atomic_store_n(v, x, __ATOMIC_RELEASE); }
// Sequentially consistent load: a sleeper announces itself and then checks,
// a waker publishes and then checks for sleepers; in one total order at least
// one of the two sees the other.
u32 LoadSc(const u32* v) { return __atomic_load_n(v, __ATOMIC_SEQ_CST); }

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

// Whether the worker of that index is kept awake: the first keptAwake
// workers are.
bool KeptAwake(const WorkerPool* pool, u32 index) { return Load(&pool->keptAwake) > index; }

// Wakes the threads asleep on doneCond, if any. Callers have just published
// what those threads wait for with a sequentially consistent read-modify-write:
// a sleeper announces itself with one too and then checks, so in their single
// total order at least one of the two sees the other. (A plain store before
// the load would do under the language's rules, but an emulated arm64 on an
// x86 host lets the load pass the buffered store; an atomic read-modify-write
// is a full barrier on every host and costs the same as the store on x86.)
void WakeDoneWaiters(WorkerPool* pool) {
  if (LoadSc(&pool->doneWaiters) != 0) {
    // Taking the lock orders the wake-up after a sleeper's last check.
    pthread_mutex_lock(&pool->doneLock);
    pthread_mutex_unlock(&pool->doneLock);
    // Several threads may wait on one pool: wake them all, each checks its own.
    pthread_cond_broadcast(&pool->doneCond);
  }
}

// Marks the task's slot done and wakes sleeping waiters, if any.
void CompleteTask(WorkerPool* pool, const PoolTask& t) {
  __atomic_exchange_n(&pool->slots[t.slot].state, kSlotDone, __ATOMIC_SEQ_CST);
  WakeDoneWaiters(pool);
}

// Returns slot k to the free set (its task is over and nobody waits for it).
void FreeSlot(WorkerPool* pool, u32 k) {
  Store(&pool->slots[k].state, kSlotFree);
  __atomic_fetch_or(&pool->freeSlots, 1u << k, __ATOMIC_ACQ_REL);
}

// Id of a ring entry that runs bands of a WorkerPool_RunBands batch; such an
// entry is never waited for by id, and frees its own slot.
constexpr i32 kBatchEntry = -1;

// A batch of bands shared by the calling thread and the workers that take its
// ring entries. Lives on the caller's stack until every entry taken from the
// ring has retired.
struct BandBatch {
  PoolTaskFn fn;
  u8* base;
  size_t stride;
  i32 count;    // bands open to claiming: 0 .. count-1
  i32 next;     // next band to claim (atomic)
  u32 retired;  // entries taken from the ring that are done with the batch (atomic)
};

// Claims and runs bands of b until none is left.
void RunClaimedBands(BandBatch* b) {
  const PoolTaskFn fn = b->fn;
  u8* const base = b->base;
  const size_t stride = b->stride;
  const i32 count = b->count;
  for (;;) {
    const i32 i = __atomic_fetch_add(&b->next, 1, __ATOMIC_RELAXED);
    if (i >= count) return;
    fn(base + stride * static_cast<size_t>(i));
  }
}

// Body of a batch entry on the thread that took it from the ring.
void RunBatchEntry(WorkerPool* pool, const PoolTask& t) {
  BandBatch* b = static_cast<BandBatch*>(t.arg);
  RunClaimedBands(b);
  // The slot is free before the caller can return, so a post right after
  // the batch finds the pool as it was before.
  FreeSlot(pool, t.slot);
  // Last touch of the batch: the release makes the bands' results visible
  // to the caller, which may return and drop the batch at once.
  __atomic_add_fetch(&b->retired, 1u, __ATOMIC_SEQ_CST);
  WakeDoneWaiters(pool);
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
  if (t.id == kBatchEntry) {
    RunBatchEntry(pool, t);
    return;
  }
  t.fn(t.arg);
  CompleteTask(pool, t);
}

// Takes one pending task and runs it; false when none is pending.
bool RunOnePending(WorkerPool* pool) {
  PoolTask t;
  pthread_mutex_lock(&pool->taskLock);
  const bool got = TakeTask(pool, &t);
  pthread_mutex_unlock(&pool->taskLock);
  if (got) RunTask(pool, t);
  return got;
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

// Appends a ring entry holding a fresh completion slot (taskLock held, a
// free slot and a ring entry available); returns the slot.
u32 AppendEntry(WorkerPool* pool, PoolTaskFn fn, void* arg, i32 id) {
  const u32 k = static_cast<u32>(__builtin_ctz(Load(&pool->freeSlots)));
  __atomic_fetch_and(&pool->freeSlots, ~(1u << k), __ATOMIC_ACQ_REL);
  Store(&pool->slotIds[k], static_cast<u32>(id));
  Store(&pool->slots[k].state, kSlotPending);
  PoolTask& t = pool->tasks[(pool->taskHead + pool->taskCount) % WORKER_POOL_SLOTS];
  t.fn = fn;
  t.arg = arg;
  t.id = id;
  t.slot = k;
  // A read-modify-write, so that the check for nested waiters after it
  // cannot be performed first on any host (see WakeDoneWaiters).
  __atomic_exchange_n(&pool->taskCount, pool->taskCount + 1, __ATOMIC_SEQ_CST);
  return k;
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
  AppendEntry(pool, fn, arg, id);
  return id;
}

// Tasks the pool can take now (taskLock held): free slots and ring entries.
u32 Room(const WorkerPool* pool) {
  return Min(static_cast<u32>(__builtin_popcount(Load(&pool->freeSlots))), WORKER_POOL_SLOTS - pool->taskCount);
}

// Removes the batch's entries still pending in the ring and frees their slots
// (taskLock held); the others keep their order. Returns how many it removed.
u32 WithdrawBatch(WorkerPool* pool, const BandBatch* b) {
  u32 kept = 0;
  u32 removed = 0;
  for (u32 j = 0; j < pool->taskCount; ++j) {
    const PoolTask e = pool->tasks[(pool->taskHead + j) % WORKER_POOL_SLOTS];
    if (e.id == kBatchEntry && e.arg == b) {
      FreeSlot(pool, e.slot);
      ++removed;
      continue;
    }
    pool->tasks[(pool->taskHead + kept) % WORKER_POOL_SLOTS] = e;
    ++kept;
  }
  if (removed != 0) Store(&pool->taskCount, kept);
  return removed;
}

bool CanQueue(const WorkerPool* pool) { return pool->taskCount < WORKER_POOL_SLOTS && Load(&pool->freeSlots) != 0; }

// Wakes workers for `posted` new tasks (after taskLock is released) and nested
// waiters, who may run them.
void WakeFor(WorkerPool* pool, u32 posted, u32 idle) {
  if (idle != 0) {
    if (posted >= idle && posted > 1) {
      pthread_cond_broadcast(&pool->workCond);
    } else {
      for (u32 k = 0; k < posted; ++k) pthread_cond_signal(&pool->workCond);
    }
  }
  if (LoadSc(&pool->nestedWaiters) != 0) {
    pthread_mutex_lock(&pool->doneLock);
    pthread_mutex_unlock(&pool->doneLock);
    pthread_cond_broadcast(&pool->doneCond);
  }
}

// Wakes workers for the `entries` ring entries of a batch its caller joins
// (after taskLock is released). Workers still spinning take entries without
// a wake-up, so only the entries beyond them wake sleepers: a wake-up costs
// the caller a system call each, and the sleeper it wakes often finds the
// batch already done. A spinner counted here either takes an entry or,
// having left the count first, finds the entries in its last look under
// the lock (the entries were published with a sequentially consistent
// read-modify-write before this load). An entry no worker takes costs
// nothing: the caller claims the batch's bands itself and withdraws it.
void WakeForBatch(WorkerPool* pool, u32 entries, u32 idle) {
  const u32 spinning = LoadSc(&pool->spinningWorkers);
  WakeFor(pool, entries > spinning ? entries - spinning : 0, idle);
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

// The stack depth a worker touches once at its start. A task's deep frame
// (a 16 KB histogram, a kernel's 4 KB of sums) faults in fresh stack pages
// the first time a worker reaches that depth, and which worker runs which
// band changes from call to call: repeated calls kept faulting a page here
// and there until every worker had run every deep task once.
constexpr size_t kWorkerStackPrefault = 64 * 1024;

__attribute__((noinline)) void PrefaultStack() {
  [[maybe_unused]] volatile u8 depth[kWorkerStackPrefault];
  for (size_t i = 0; i < kWorkerStackPrefault; i += 4096) depth[i] = 0;
}

}  // namespace

void* WorkerPool_WorkerMain(void* p) {
  WorkerArg* wa = static_cast<WorkerArg*>(p);
  WorkerPool* pool = wa->pool;
  t_workerOf = pool;
  PrefaultStack();
  for (;;) {
    PoolTask t;
    bool got = false;
    // Spin a little first; take the lock only when a task is visible and the
    // lock is free, so idle workers never queue up on it behind the poster.
    // The worker counts itself among the spinning ones meanwhile, and leaves
    // the count before its last look under the lock (see WakeForBatch).
    // A worker its callers keep awake (WorkerPool_KeepSpinning) spins longer,
    // and only while it stays kept.
    const bool kept = KeptAwake(pool, wa->index);
    __atomic_add_fetch(&pool->spinningWorkers, 1u, __ATOMIC_SEQ_CST);
    Spin spin(kept ? __atomic_load_n(&pool->keptSpinNs, __ATOMIC_RELAXED) : kSpinNs,
              kept && __atomic_load_n(&pool->keptSpinsThroughLoss, __ATOMIC_RELAXED) != 0);
    while (!got) {
      if (Load(&pool->stop) || (kept && !KeptAwake(pool, wa->index))) break;
      if (Load(&pool->taskCount) != 0) {
        if (pthread_mutex_trylock(&pool->taskLock) == 0) {
          got = TakeTask(pool, &t);
          pthread_mutex_unlock(&pool->taskLock);
          if (got) break;
        } else {
          // Someone holds the lock (often a poster with more to come): stay
          // off its cache line for a while instead of pulling it away again.
          for (u32 b = 0; b < 8 * (wa->index + 1); ++b) CpuRelax();
        }
      }
      if (!spin.More()) break;
    }
    __atomic_sub_fetch(&pool->spinningWorkers, 1u, __ATOMIC_SEQ_CST);
    if (!got) {
      // A plain spin that ran out of time while the worker became kept, and
      // a wake-up of a kept worker, start a kept spin; a kept spin that
      // ended, or a spin that lost the processor or has only one, sleeps.
      bool again = !kept && spin.EndedByTime();
      pthread_mutex_lock(&pool->taskLock);
      while (pool->taskCount == 0 && !pool->stop && !(again && KeptAwake(pool, wa->index))) {
        pool->idleWorkers++;
        pthread_cond_wait(&pool->workCond, &pool->taskLock);
        pool->idleWorkers--;
        again = true;
      }
      // Stop ends the worker even with tasks pending.
      got = TakeTask(pool, &t);
      const bool stopped = pool->stop != 0;
      pthread_mutex_unlock(&pool->taskLock);
      if (!got) {
        if (stopped) return nullptr;
        continue;
      }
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
  __atomic_exchange_n(&pool->stop, 1u, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&pool->taskLock);
  // A task still running may wait in a batch of its own pool for entries no
  // worker will take now: it runs them itself once it sees the stop.
  WakeDoneWaiters(pool);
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

namespace {

// Failure hook of PoolThread_Create (tests only): the countdown reaching 0
// fails that start, and every later one while sticky.
std::mutex g_threadFailLock;
long g_threadFailCountdown = 0;
bool g_threadFailSticky = false;
long g_threadStarts = 0;

bool ThreadStartFails() {
  std::lock_guard<std::mutex> lock(g_threadFailLock);
  ++g_threadStarts;
  if (g_threadFailCountdown > 0 && --g_threadFailCountdown == 0) {
    if (g_threadFailSticky) g_threadFailCountdown = 1;
    return true;
  }
  return false;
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
  pool->keptSpinNs = kKeptSpinNs;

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
      if (RunOnePending(pool)) continue;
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

void WorkerPool_KeepSpinning(WorkerPool* pool, i32 delta) {
  if (!pool || delta == 0) return;
  __atomic_add_fetch(&pool->keptAwake, static_cast<u32>(delta), __ATOMIC_SEQ_CST);
  if (delta < 0) return;
  // Kept workers asleep now go back to waiting busily. A worker decides to
  // sleep under taskLock after reading the count: one that read the old
  // count is asleep (and woken here) by the time this thread holds the lock.
  pthread_mutex_lock(&pool->taskLock);
  const bool sleepers = pool->idleWorkers != 0;
  pthread_mutex_unlock(&pool->taskLock);
  if (sleepers) pthread_cond_broadcast(&pool->workCond);
}

void WorkerPool_SetKeptSpin(WorkerPool* pool, i64 ns, int throughLoss) {
  if (!pool) return;
  __atomic_store_n(&pool->keptSpinNs, ns, __ATOMIC_RELAXED);
  __atomic_store_n(&pool->keptSpinsThroughLoss, throughLoss ? 1u : 0u, __ATOMIC_RELAXED);
}

void WorkerPool_SetNextId(WorkerPool* pool, u32 nextId) {
  if (!pool) return;
  pthread_mutex_lock(&pool->taskLock);
  pool->nextId = nextId;
  pthread_mutex_unlock(&pool->taskLock);
}

void WorkerPool_RunBands(WorkerPool* pool, PoolTaskFn fn, void* args, size_t stride, i32 count) {
  u8* base = static_cast<u8*>(args);
  if (!fn || count <= 0) return;
  if (!pool) {
    for (i32 i = 0; i < count; ++i) fn(base + stride * static_cast<size_t>(i));
    return;
  }
  BandBatch batch;
  batch.fn = fn;
  batch.base = base;
  batch.stride = stride;
  batch.next = 0;
  batch.retired = 0;
  // The pool takes as many bands as it has room for, in order. A batch taken
  // whole is shared by this thread and at most one ring entry per worker; of
  // a batch cut short, this thread runs the refused bands and the entries run
  // the rest. Either way the entries go in under one lock with one wake-up.
  u32 entries = 0;
  bool joins = false;
  pthread_mutex_lock(&pool->taskLock);
  const i32 taken = static_cast<i32>(Min(Room(pool), static_cast<u32>(count)));
  batch.count = taken;
  if (taken > 0) {
    joins = taken == count;
    entries = Min(static_cast<u32>(joins ? taken - 1 : taken), pool->threadCount);
    for (u32 e = 0; e < entries; ++e) AppendEntry(pool, fn, &batch, kBatchEntry);
  }
  const u32 idle = pool->idleWorkers;
  pthread_mutex_unlock(&pool->taskLock);
  if (entries > 0) {
    if (joins)
      WakeForBatch(pool, entries, idle);
    else
      WakeFor(pool, entries, idle);
  }
  for (i32 i = taken; i < count; ++i) fn(base + stride * static_cast<size_t>(i));
  if (entries == 0) {
    RunClaimedBands(&batch);
    return;
  }

  // Wait until every entry taken from the ring has retired. This thread
  // claims bands itself when the batch was taken whole, or once the pool
  // stops (its workers then take no more entries); after claiming, the
  // entries still in the ring are withdrawn, never run, and not waited for.
  const bool nested = (t_workerOf == pool);
  bool mayClaim = joins;
  bool claimed = false;
  u32 live = entries;
  auto retired = [&batch] { return LoadSc(&batch.retired); };
  for (;;) {
    if (!mayClaim && LoadSc(&pool->stop)) mayClaim = true;
    if (mayClaim && !claimed) {
      RunClaimedBands(&batch);
      if (retired() != live) {
        pthread_mutex_lock(&pool->taskLock);
        live -= WithdrawBatch(pool, &batch);
        pthread_mutex_unlock(&pool->taskLock);
      }
      claimed = true;
    }
    if (retired() == live) return;
    // A worker waiting on its own pool runs pending tasks meanwhile, so that
    // nested batches cannot deadlock.
    if (nested && RunOnePending(pool)) continue;
    // Pending tasks a nested wait could run (none once the pool stops).
    auto runnable = [&] { return nested && Load(&pool->taskCount) != 0 && !Load(&pool->stop); };
    auto stopWaiting = [&] { return retired() == live || runnable() || (!claimed && Load(&pool->stop)); };
    if (SpinUntil(stopWaiting)) continue;
    pthread_mutex_lock(&pool->doneLock);
    __atomic_add_fetch(&pool->doneWaiters, 1u, __ATOMIC_SEQ_CST);
    if (nested) __atomic_add_fetch(&pool->nestedWaiters, 1u, __ATOMIC_SEQ_CST);
    // Announced before the last look: a retiring entry, a post (for a nested
    // wait) or a stop wakes us.
    if (retired() != live && !(nested && LoadSc(&pool->taskCount) != 0 && !LoadSc(&pool->stop)) &&
        !(!claimed && LoadSc(&pool->stop)))
      pthread_cond_wait(&pool->doneCond, &pool->doneLock);
    if (nested) __atomic_sub_fetch(&pool->nestedWaiters, 1u, __ATOMIC_SEQ_CST);
    __atomic_sub_fetch(&pool->doneWaiters, 1u, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&pool->doneLock);
  }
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
  if (ThreadStartFails()) return 0;
  pthread_t t;
  if (pthread_create(&t, nullptr, start, arg) != 0) return 0;
  return static_cast<u64>(t);
}

void PoolThreadTest_FailCreate(long nth, int sticky) {
  std::lock_guard<std::mutex> lock(g_threadFailLock);
  g_threadFailCountdown = nth > 0 ? nth : 0;
  g_threadFailSticky = nth > 0 && sticky;
  g_threadStarts = 0;
}

long PoolThreadTest_CreateCount(void) {
  std::lock_guard<std::mutex> lock(g_threadFailLock);
  return g_threadStarts;
}

i32 PoolThread_Join(u64 thread) {
  if (thread == 0) return WORKER_POOL_OK;
  pthread_join(static_cast<pthread_t>(thread), nullptr);
  return WORKER_POOL_OK;
}

bool WorkerPool_CallerHasSeveralProcessors(void) { return SeveralProcessors(); }

}  // extern "C"
