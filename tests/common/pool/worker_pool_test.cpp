#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "common/worker_pool.h"
#include "platform/cpu_control.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/held_processors.h"
#include "support/pooled.h"

namespace {

// A gate that tasks block on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> entered{0};
  void Wait() {
    entered++;
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

struct Counter {
  std::atomic<int> n{0};
};

void Increment(void* p) { static_cast<Counter*>(p)->n++; }

struct GatedCount {
  Gate* gate;
  Counter* counter;
};
void GateThenCount(void* p) {
  auto* g = static_cast<GatedCount*>(p);
  g->gate->Wait();
  g->counter->n++;
}

bool StopSet(WorkerPool* pool) {
  pthread_mutex_lock(&pool->taskLock);
  bool s = pool->stop != 0;
  pthread_mutex_unlock(&pool->taskLock);
  return s;
}

void SpinUntil(const std::function<bool()>& cond) {
  while (!cond()) std::this_thread::yield();
}

// Sanitizers map shadow memory beside the stack as it is used: their page
// faults are not the stack's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kShadowedStack = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kShadowedStack = true;
#else
constexpr bool kShadowedStack = false;
#endif
#else
constexpr bool kShadowedStack = false;
#endif

long ThreadFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

// A 32 KB frame, every page written.
__attribute__((noinline)) void DeepFrame() {
  volatile unsigned char frame[32 * 1024];
  for (size_t i = 0; i < sizeof frame; i += 512) frame[i] = static_cast<unsigned char>(i);
}

struct DeepTask {
  std::thread::id ran;
  long faults = -1;
};

void RunDeepFrame(void* p) {
  DeepTask* t = static_cast<DeepTask*>(p);
  const long f0 = ThreadFaults();
  DeepFrame();
  t->faults = ThreadFaults() - f0;
  t->ran = std::this_thread::get_id();
}

}  // namespace

// The first deep frame of a task on a fresh worker finds its stack pages
// mapped (a worker touches the first 64 KB of its stack at its start).
TEST(WorkerPool, FirstDeepTaskOfAWorkerFaultsNoStackPage) {
  if (kShadowedStack) GTEST_SKIP() << "sanitizer shadow memory faults beside the stack";
  WorkerPool* pool = WorkerPool_Create(0, 2);
  ASSERT_NE(pool, nullptr);
  DeepTask tasks[2];
  i32 ids[2];
  for (int k = 0; k < 2; ++k) ids[k] = WorkerPool_Post(pool, RunDeepFrame, &tasks[k]);
  for (int k = 0; k < 2; ++k) {
    ASSERT_GE(ids[k], 0);
    WorkerPool_Wait(pool, ids[k]);
    EXPECT_NE(tasks[k].ran, std::this_thread::get_id());
    EXPECT_EQ(tasks[k].faults, 0) << k;
  }
  WorkerPool_Destroy(pool);
}

TEST(WorkerPool, NullArguments) {
  EXPECT_EQ(WorkerPool_Post(nullptr, Increment, nullptr), -1);
  EXPECT_EQ(WorkerPool_Wait(nullptr, 0), -1);
  EXPECT_EQ(WorkerPool_Destroy(nullptr), -1);
  EXPECT_EQ(WorkerPool_GetThreadCount(nullptr), 0u);
  WorkerPool* pool = WorkerPool_Create(0, 1);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(WorkerPool_Post(pool, nullptr, nullptr), -1);
  EXPECT_EQ(WorkerPool_Destroy(pool), 0);
}

TEST(WorkerPool, IdsStartAtZeroAndWrapPastTheLargest) {
  WorkerPool* pool = WorkerPool_Create(0, 2);
  ASSERT_NE(pool, nullptr);
  Counter c;
  EXPECT_EQ(WorkerPool_Post(pool, Increment, &c), 0);
  EXPECT_EQ(WorkerPool_Post(pool, Increment, &c), 1);
  EXPECT_EQ(WorkerPool_Wait(pool, 1), 0);
  EXPECT_EQ(WorkerPool_Wait(pool, 0), 0);

  WorkerPool_SetNextId(pool, WORKER_POOL_MAX_ID);
  std::vector<i32> ids;
  for (int k = 0; k < 3; ++k) ids.push_back(WorkerPool_Post(pool, Increment, &c));
  EXPECT_EQ(ids, (std::vector<i32>{2147483646, 0, 1}));
  for (i32 id : ids) EXPECT_EQ(WorkerPool_Wait(pool, id), 0);
  EXPECT_EQ(c.n.load(), 5);
  EXPECT_EQ(WorkerPool_Destroy(pool), 0);
}

TEST(WorkerPool, PostIsRefusedWhileThirtyTwoTasksAreInFlight) {
  WorkerPool* pool = WorkerPool_Create(0, 1);
  ASSERT_NE(pool, nullptr);
  Gate gate;
  Counter c;
  std::vector<GatedCount> args(WORKER_POOL_SLOTS, GatedCount{&gate, &c});
  std::vector<i32> ids;
  for (int k = 0; k < WORKER_POOL_SLOTS; ++k) ids.push_back(WorkerPool_Post(pool, GateThenCount, &args[k]));
  for (i32 id : ids) EXPECT_GE(id, 0);
  EXPECT_EQ(WorkerPool_Post(pool, Increment, &c), -4);
  // One task started: still in flight until waited for.
  SpinUntil([&] { return gate.entered.load() >= 1; });
  EXPECT_EQ(WorkerPool_Post(pool, Increment, &c), -4);
  gate.Open();
  // All 32 completed but none waited for: a 33rd must still be refused, so
  // that no completion can ever be dropped.
  SpinUntil([&] { return c.n.load() == WORKER_POOL_SLOTS; });
  EXPECT_EQ(WorkerPool_Post(pool, Increment, &c), -4);
  EXPECT_EQ(WorkerPool_Wait(pool, ids[5]), 0);
  i32 extra = WorkerPool_Post(pool, Increment, &c);
  EXPECT_GE(extra, 0);
  // Waits in the reverse of posting order.
  EXPECT_EQ(WorkerPool_Wait(pool, extra), 0);
  for (int k = WORKER_POOL_SLOTS - 1; k >= 0; --k)
    if (k != 5) {
      EXPECT_EQ(WorkerPool_Wait(pool, ids[k]), 0);
    }
  EXPECT_EQ(c.n.load(), WORKER_POOL_SLOTS + 1);
  EXPECT_EQ(WorkerPool_Destroy(pool), 0);
}

TEST(WorkerPool, WaitsInReverseOrderWhileTasksRun) {
  WorkerPool* pool = WorkerPool_Create(0, 4);
  ASSERT_NE(pool, nullptr);
  for (int round = 0; round < 50; ++round) {
    Counter c;
    i32 ids[16];
    for (int k = 0; k < 16; ++k) ids[k] = WorkerPool_Post(pool, Increment, &c);
    for (int k = 15; k >= 0; --k) ASSERT_EQ(WorkerPool_Wait(pool, ids[k]), 0);
    ASSERT_EQ(c.n.load(), 16);
  }
  EXPECT_EQ(WorkerPool_Destroy(pool), 0);
}

TEST(WorkerPool, DestroyFinishesRunningTasksAndDropsPendingOnes) {
  WorkerPool* pool = WorkerPool_Create(0, 1);
  ASSERT_NE(pool, nullptr);
  Gate gate;
  Counter c;
  GatedCount first{&gate, &c};
  ASSERT_GE(WorkerPool_Post(pool, GateThenCount, &first), 0);
  for (int k = 0; k < 4; ++k) ASSERT_GE(WorkerPool_Post(pool, Increment, &c), 0);
  SpinUntil([&] { return gate.entered.load() == 1; });

  std::atomic<i32> rc{99};
  std::thread destroyer([&] { rc = WorkerPool_Destroy(pool); });
  SpinUntil([&] { return StopSet(pool); });
  // A second destroy while the first one is joining leaves the pool to it.
  EXPECT_EQ(WorkerPool_Destroy(pool), -3);
  gate.Open();
  destroyer.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(c.n.load(), 1);
}

TEST(WorkerPool, TwoDestroysStartedTogetherLeaveThePoolToOne) {
  // Both destroys start at once while the pool's only task is blocked: one
  // must answer -3 at once (while the other still joins), never both take
  // the pool down.
  for (int round = 0; round < 300; ++round) {
    WorkerPool* pool = WorkerPool_Create(0, 1);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    Counter c;
    GatedCount blocked{&gate, &c};
    ASSERT_GE(WorkerPool_Post(pool, GateThenCount, &blocked), 0);
    SpinUntil([&] { return gate.entered.load() == 1; });

    std::atomic<int> ready{0};
    std::atomic<i32> first{99};
    std::atomic<int> returned{0};
    auto destroyer = [&] {
      ready++;
      while (ready.load() < 2) {
      }
      const i32 rc = WorkerPool_Destroy(pool);
      i32 none = 99;
      first.compare_exchange_strong(none, rc);
      returned++;
    };
    std::thread a(destroyer), b(destroyer);
    // The refused destroy returns at once; give up only after a generous
    // bound, when both destroys are stuck joining the same worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (returned.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (first.load() != -3) {
      // Both destroys went ahead: nothing can be cleaned up safely.
      std::fprintf(stderr, "round %d: no destroy answered -3 (first result %d)\n", round, first.load());
      std::abort();
    }
    gate.Open();
    a.join();
    b.join();
    EXPECT_EQ(c.n.load(), 1);
  }
}

TEST(WorkerPool, ThreadCountFollowsRequestAndProcessorCounts) {
  struct Case {
    int conf, online;
    u32 request, expected;
  };
  const Case cases[] = {{8, 8, 64, 8}, {8, 8, 3, 3}, {8, 6, 0, 6}, {32, 20, 0, 16}, {32, 32, 20, 16}, {2, 1, 0, 1}};
  for (const Case& k : cases) {
    CpuControl_SetCountOverride(k.conf, k.online);
    WorkerPool* pool = WorkerPool_Create(0, k.request);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(WorkerPool_GetThreadCount(pool), k.expected) << k.conf << "/" << k.online << " req " << k.request;
    EXPECT_EQ(pool->onlineCpuCount, static_cast<u32>(k.online));
    EXPECT_EQ(WorkerPool_Destroy(pool), 0);
  }
  CpuControl_SetCountOverride(-1, -1);
}

TEST(WorkerPool, CreateReleasesEverythingWhenAnAllocationFails) {
  // Allocations: pool, thread array, then one record per worker.
  for (long nth = 1; nth <= 5; ++nth) {
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(WorkerPool_Create(0, 3), nullptr) << "failing allocation " << nth;
  }
  vltest::AllocFailure fail(6);
  WorkerPool* pool = WorkerPool_Create(0, 3);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(WorkerPool_Destroy(pool), 0);
}

TEST(WorkerPool, PoolInsideAMemoryManager) {
  std::vector<u8> block(1 << 16);
  MemHandle mem = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mem, 0u);
  WorkerPool* pool = WorkerPool_Create(mem, 2);
  ASSERT_NE(pool, nullptr);
  Counter c;
  i32 id = WorkerPool_Post(pool, Increment, &c);
  EXPECT_EQ(WorkerPool_Wait(pool, id), 0);
  EXPECT_EQ(WorkerPool_Destroy(pool), 0);
  size_t used = 1;
  MMemMgrGetInfo(mem, &used, nullptr);
  EXPECT_EQ(used, 0u);
  MMemMgrDestroy(mem);
}

namespace {
struct Shared {
  WorkerPool* pool;
  std::atomic<int> done{0};
};
void PostAndWaitLoop(Shared* s, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    Counter c;
    i32 ids[4];
    int posted = 0;
    for (int k = 0; k < 4; ++k) {
      i32 id = WorkerPool_Post(s->pool, Increment, &c);
      if (id >= 0) ids[posted++] = id; else Increment(&c);
    }
    for (int k = 0; k < posted; ++k) WorkerPool_Wait(s->pool, ids[k]);
    ASSERT_EQ(c.n.load(), 4);
  }
  s->done++;
}
}  // namespace

TEST(WorkerPool, SeveralWaitersOnOnePoolAllWake) {
  // Each completion must reach its own waiter even when several threads wait.
  Shared s;
  s.pool = WorkerPool_Create(0, 3);
  ASSERT_NE(s.pool, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) threads.emplace_back(PostAndWaitLoop, &s, 200);
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.done.load(), 6);
  EXPECT_EQ(WorkerPool_Destroy(s.pool), 0);
}

TEST(WorkerPool, ManyThreadsOnSeparatePools) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&ok] {
      Shared s;
      s.pool = WorkerPool_Create(0, 2);
      if (!s.pool) return;
      PostAndWaitLoop(&s, 100);
      if (WorkerPool_Destroy(s.pool) == 0) ok++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

namespace {
struct Nested {
  WorkerPool* pool;
  int inner;
  std::atomic<int>* leaves;
};
void Leaf(void* p) { (*static_cast<std::atomic<int>*>(p))++; }
void InnerFan(void* p) {
  auto* n = static_cast<Nested*>(p);
  // Post directly and wait, running refused posts here.
  std::vector<i32> ids;
  for (int k = 0; k < n->inner; ++k) {
    i32 id = WorkerPool_Post(n->pool, Leaf, n->leaves);
    if (id >= 0) ids.push_back(id); else Leaf(n->leaves);
  }
  for (size_t k = ids.size(); k-- > 0;) WorkerPool_Wait(n->pool, ids[k]);
}
void OuterFan(void* p) {
  auto* n = static_cast<Nested*>(p);
  std::vector<Nested> kids(4, Nested{n->pool, n->inner, n->leaves});
  WorkerPool_RunBands(n->pool, InnerFan, kids.data(), sizeof(Nested), static_cast<i32>(kids.size()));
}
}  // namespace

TEST(WorkerPool, NestedPostingOnTheSamePoolCannotDeadlock) {
  // Two workers, 8 outer tasks, each fanning out into 4 x 10 more tasks on the
  // same pool: far more nested waits than workers and than ring slots.
  WorkerPool* pool = WorkerPool_Create(0, 2);
  ASSERT_NE(pool, nullptr);
  std::atomic<int> leaves{0};
  std::vector<Nested> outer(8, Nested{pool, 10, &leaves});
  WorkerPool_RunBands(pool, OuterFan, outer.data(), sizeof(Nested), 8);
  EXPECT_EQ(leaves.load(), 8 * 4 * 10);
  EXPECT_EQ(WorkerPool_Destroy(pool), 0);
}

TEST(WorkerPool, RunBandsRunsRefusedBandsOnTheCallingThread) {
  WorkerPool* pool = WorkerPool_Create(0, 1);
  ASSERT_NE(pool, nullptr);
  Gate gate;
  Counter c;
  std::vector<GatedCount> hold(WORKER_POOL_SLOTS - 2, GatedCount{&gate, &c});
  std::vector<i32> ids;
  for (auto& h : hold) ids.push_back(WorkerPool_Post(pool, GateThenCount, &h));
  // Only two slots are left: the other six bands run here, before the gate opens.
  struct Rec {
    std::atomic<int>* ran;
    std::thread::id* caller;
    std::atomic<int>* onCaller;
  };
  std::atomic<int> ran{0}, onCaller{0};
  std::thread::id me = std::this_thread::get_id();
  std::vector<Rec> recs(8, Rec{&ran, &me, &onCaller});
  std::thread opener([&] {
    SpinUntil([&] { return onCaller.load() == 6; });
    gate.Open();
  });
  WorkerPool_RunBands(
      pool,
      [](void* p) {
        auto* r = static_cast<Rec*>(p);
        if (std::this_thread::get_id() == *r->caller) (*r->onCaller)++;
        (*r->ran)++;
      },
      recs.data(), sizeof(Rec), 8);
  opener.join();
  EXPECT_EQ(ran.load(), 8);
  EXPECT_EQ(onCaller.load(), 6);
  for (i32 id : ids) EXPECT_EQ(WorkerPool_Wait(pool, id), 0);
  EXPECT_EQ(WorkerPool_Destroy(pool), 0);
}

TEST(WorkerPool, RunBandsWithoutPoolRunsInOrder) {
  std::vector<int> order;
  struct Rec {
    std::vector<int>* order;
    int index;
  };
  std::vector<Rec> recs;
  for (int k = 0; k < 5; ++k) recs.push_back({&order, k});
  WorkerPool_RunBands(nullptr, [](void* p) {
    auto* r = static_cast<Rec*>(p);
    r->order->push_back(r->index);
  }, recs.data(), sizeof(Rec), 5);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(PoolEvent, SignalsDoNotAccumulate) {
  EXPECT_EQ(PoolEvent_Signal(nullptr), 2);
  EXPECT_EQ(PoolEvent_Wait(nullptr, -1), 2);
  EXPECT_EQ(PoolEvent_Destroy(nullptr), 2);

  PoolEvent* ev = PoolEvent_Create();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(PoolEvent_Signal(ev), 0);
  EXPECT_EQ(PoolEvent_Signal(ev), 0);
  EXPECT_EQ(PoolEvent_Wait(ev, -1), 0);  // returns at once
  std::atomic<bool> woke{false}, sent{false};
  std::thread waiter([&] {
    EXPECT_EQ(PoolEvent_Wait(ev, -1), 0);
    EXPECT_TRUE(sent.load());  // returned only after the signal was sent
    woke = true;
  });
  // The second wait blocks until the next signal: the two signals left
  // nothing pending, so a wait can return only after a signal sent later.
  EXPECT_EQ(ev->signalled, 0u);
  EXPECT_FALSE(woke.load());
  sent = true;
  EXPECT_EQ(PoolEvent_Signal(ev), 0);
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(PoolEvent_Destroy(ev), 0);
}

TEST(PoolEvent, NonBlockingWaitClearsTheSignal) {
  PoolEvent* ev = PoolEvent_Create();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(PoolEvent_Wait(ev, 0), 0);
  EXPECT_EQ(ev->signalled, 0u);
  PoolEvent_Signal(ev);
  EXPECT_EQ(PoolEvent_Wait(ev, 0), 0);
  EXPECT_EQ(ev->signalled, 0u);
  EXPECT_EQ(PoolEvent_Destroy(ev), 0);
}

TEST(PoolEvent, SignalledEventServesAsALock) {
  PoolEvent* lock = PoolEvent_Create();
  ASSERT_NE(lock, nullptr);
  PoolEvent_Signal(lock);
  WorkerPool* pool = WorkerPool_Create(0, 4);
  ASSERT_NE(pool, nullptr);
  struct Rec {
    PoolEvent* lock;
    int* value;
  };
  int value = 0;
  std::vector<Rec> recs(16, Rec{lock, &value});
  WorkerPool_RunBands(pool, [](void* p) {
    auto* r = static_cast<Rec*>(p);
    for (int k = 0; k < 1000; ++k) {
      PoolEvent_Wait(r->lock, -1);
      ++*r->value;
      PoolEvent_Signal(r->lock);
    }
  }, recs.data(), sizeof(Rec), 16);
  EXPECT_EQ(value, 16000);
  WorkerPool_Destroy(pool);
  PoolEvent_Destroy(lock);
}

TEST(PoolEvent, CreateFailsCleanlyWithoutMemory) {
  vltest::AllocFailure fail(1);
  EXPECT_EQ(PoolEvent_Create(), nullptr);
}

TEST(PoolThread, CreateAndJoin) {
  EXPECT_EQ(PoolThread_Create(nullptr, nullptr), 0u);
  EXPECT_EQ(PoolThread_Join(0), 0);
  std::atomic<int> v{0};
  u64 t = PoolThread_Create([](void* p) -> void* {
    (*static_cast<std::atomic<int>*>(p)) = 7;
    return nullptr;
  }, &v);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(PoolThread_Join(t), 0);
  EXPECT_EQ(v.load(), 7);
}

// A wait for an id that is not in flight answers at once: negative ids (a
// refused post's code stored by mistake), ids never issued, ids already
// waited for; ids in flight are still waited for normally.
TEST(WorkerPool, WaitForAnIdNotInFlightAnswersAtOnce) {
  vltest::ScopedPool pool(2);
  ASSERT_NE(pool.get(), nullptr);
  Counter c;
  EXPECT_EQ(WorkerPool_Wait(pool, 0), WORKER_POOL_ERR_UNKNOWN_ID);  // nothing issued yet
  const i32 a = WorkerPool_Post(pool, Increment, &c);
  const i32 b = WorkerPool_Post(pool, Increment, &c);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (i32 bad : {i32{-1}, i32{-3}, i32{WORKER_POOL_ERR_FULL}, i32{-2147483647 - 1}, b + 1, i32{2147483647}})
    EXPECT_EQ(WorkerPool_Wait(pool, bad), WORKER_POOL_ERR_UNKNOWN_ID) << bad;
  EXPECT_EQ(WorkerPool_Wait(pool, b), WORKER_POOL_OK);
  EXPECT_EQ(WorkerPool_Wait(pool, b), WORKER_POOL_ERR_UNKNOWN_ID);  // already waited for
  EXPECT_EQ(WorkerPool_Wait(pool, a), WORKER_POOL_OK);
  EXPECT_EQ(WorkerPool_Wait(pool, a), WORKER_POOL_ERR_UNKNOWN_ID);
  EXPECT_EQ(c.n.load(), 2);
  // A pending id is still waited for: the refusals above left it alone.
  Gate gate;
  GatedCount g{&gate, &c};
  const i32 held = WorkerPool_Post(pool, GateThenCount, &g);
  ASSERT_GE(held, 0);
  EXPECT_EQ(WorkerPool_Wait(pool, held + 1), WORKER_POOL_ERR_UNKNOWN_ID);
  gate.Open();
  EXPECT_EQ(WorkerPool_Wait(pool, held), WORKER_POOL_OK);
}

// Two destroys started together on an idle pool: exactly one destroys it, the
// other answers WORKER_POOL_ERR_DESTROYING without reading the freed pool;
// a destroy after the pool is gone answers the same.
TEST(WorkerPool, TwoDestroysOfAnIdlePool) {
  for (int round = 0; round < 200; ++round) {
    WorkerPool* pool = WorkerPool_Create(0, 1 + round % 3);
    ASSERT_NE(pool, nullptr);
    std::atomic<int> ready{0};
    i32 rc[2] = {99, 99};
    auto destroyer = [&](int k) {
      ready++;
      while (ready.load() < 2) {
      }
      rc[k] = WorkerPool_Destroy(pool);
    };
    std::thread a(destroyer, 0), b(destroyer, 1);
    a.join();
    b.join();
    EXPECT_EQ(std::min(rc[0], rc[1]), WORKER_POOL_ERR_DESTROYING) << round;
    EXPECT_EQ(std::max(rc[0], rc[1]), WORKER_POOL_OK) << round;
  }
  WorkerPool* pool = WorkerPool_Create(0, 1);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(WorkerPool_Destroy(pool), WORKER_POOL_OK);
  EXPECT_EQ(WorkerPool_Destroy(pool), WORKER_POOL_ERR_DESTROYING);
}

namespace {

// Aborts the program when a scope is still running after `seconds`: a batch
// that waits for a worker that never comes would otherwise hang the run.
class HangGuard {
 public:
  HangGuard(int seconds, const char* what) : what_(what) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> l(m_);
      if (!cv_.wait_for(l, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "still waiting: %s\n", what_);
        std::abort();
      }
    });
  }
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  const char* what_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// One band: counts its runs and the runs on the thread that started the batch.
struct BandRec {
  std::atomic<int>* runs;  // per band
  std::atomic<int>* onCaller;
  std::thread::id caller;
};
void CountBand(void* p) {
  auto* r = static_cast<BandRec*>(p);
  r->runs->fetch_add(1);
  if (std::this_thread::get_id() == r->caller) r->onCaller->fetch_add(1);
}

}  // namespace

// A batch the pool takes whole does not wait for a worker: with the only
// worker held, every band runs on the calling thread, and the entry left in
// the ring is withdrawn with its slot, so the pool is as it was before.
TEST(WorkerPool, BatchTakenWholeRunsOnTheCallerWhenNoWorkerComes) {
  for (u32 workers : {1u, 3u}) {
    WorkerPool* pool = WorkerPool_Create(0, workers);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    Counter c;
    std::vector<GatedCount> held(workers, GatedCount{&gate, &c});
    std::vector<i32> ids;
    for (auto& h : held) ids.push_back(WorkerPool_Post(pool, GateThenCount, &h));
    SpinUntil([&] { return gate.entered.load() == static_cast<int>(workers); });
    constexpr int kBands = 7;
    std::atomic<int> runs[kBands] = {};
    std::atomic<int> onCaller{0};
    std::vector<BandRec> recs;
    for (auto& r : runs) recs.push_back(BandRec{&r, &onCaller, std::this_thread::get_id()});
    {
      HangGuard guard(20, "a batch waited for a held worker");
      WorkerPool_RunBands(pool, CountBand, recs.data(), sizeof(BandRec), kBands);
    }
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(onCaller.load(), kBands);
    // Only the held tasks are in flight: the pool takes exactly the rest.
    u32 taken = workers;
    for (i32 id; (id = WorkerPool_Post(pool, Increment, &c)) >= 0 && taken <= WORKER_POOL_SLOTS; ++taken)
      ids.push_back(id);
    EXPECT_EQ(taken, static_cast<u32>(WORKER_POOL_SLOTS)) << workers;
    gate.Open();
    for (i32 id : ids) EXPECT_EQ(WorkerPool_Wait(pool, id), WORKER_POOL_OK);
    EXPECT_EQ(WorkerPool_Destroy(pool), WORKER_POOL_OK);
  }
}

namespace {
struct BatchInTask {
  Gate* gate;
  WorkerPool* pool;
  std::atomic<int>* runs;  // 4 bands
};
void GateThenRunBands(void* p) {
  auto* t = static_cast<BatchInTask*>(p);
  t->gate->Wait();
  std::atomic<int> onCaller{0};
  std::vector<BandRec> recs;
  for (int k = 0; k < 4; ++k) recs.push_back(BandRec{&t->runs[k], &onCaller, std::this_thread::get_id()});
  WorkerPool_RunBands(t->pool, CountBand, recs.data(), sizeof(BandRec), 4);
}
}  // namespace

// A task still running when a destroy begins finishes, batches on its own
// pool included: no worker takes entries any more, so the task runs every
// band itself, whether the pool took the batch whole or refused part of it.
TEST(WorkerPool, RunningTaskFinishesItsBatchWhileThePoolIsDestroyed) {
  for (int pending : {0, WORKER_POOL_SLOTS - 2}) {
    WorkerPool* pool = WorkerPool_Create(0, 1);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    Counter c;
    std::atomic<int> runs[4] = {};
    BatchInTask task{&gate, pool, runs};
    ASSERT_GE(WorkerPool_Post(pool, GateThenRunBands, &task), 0);
    SpinUntil([&] { return gate.entered.load() == 1; });
    for (int k = 0; k < pending; ++k) ASSERT_GE(WorkerPool_Post(pool, Increment, &c), 0);
    HangGuard guard(20, "a destroy waited for a batch of a running task");
    std::atomic<i32> rc{99};
    std::thread destroyer([&] { rc = WorkerPool_Destroy(pool); });
    SpinUntil([&] { return StopSet(pool); });
    gate.Open();
    destroyer.join();
    EXPECT_EQ(rc.load(), WORKER_POOL_OK) << pending;
    for (auto& r : runs) EXPECT_EQ(r.load(), 1) << pending;
    EXPECT_EQ(c.n.load(), 0) << pending;
  }
}

// Batches from several threads at once on one pool, some nested in bands of
// others, beside plain posts: every band runs exactly once and no batch waits
// for an entry another batch withdrew.
TEST(WorkerPool, ConcurrentAndNestedBatchesRunEveryBandOnce) {
  WorkerPool* pool = WorkerPool_Create(0, 3);
  ASSERT_NE(pool, nullptr);
  struct Outer {
    WorkerPool* pool;
    std::atomic<int>* runs;  // 5 inner bands
  };
  auto outerBand = [](void* p) {
    auto* o = static_cast<Outer*>(p);
    std::atomic<int> onCaller{0};
    std::vector<BandRec> recs;
    for (int k = 0; k < 5; ++k) recs.push_back(BandRec{&o->runs[k], &onCaller, std::this_thread::get_id()});
    WorkerPool_RunBands(o->pool, CountBand, recs.data(), sizeof(BandRec), 5);
  };
  HangGuard guard(60, "concurrent batches");
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 5; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        const int outerCount = 1 + (round + t) % 12;
        std::vector<std::atomic<int>> runs(static_cast<size_t>(outerCount) * 5);
        std::vector<Outer> outer;
        for (int k = 0; k < outerCount; ++k) outer.push_back(Outer{pool, &runs[static_cast<size_t>(k) * 5]});
        Counter c;
        const i32 id = (t % 2) ? WorkerPool_Post(pool, Increment, &c) : WORKER_POOL_ERR_FULL;
        WorkerPool_RunBands(pool, outerBand, outer.data(), sizeof(Outer), outerCount);
        if (id >= 0) WorkerPool_Wait(pool, id); else Increment(&c);
        for (auto& r : runs)
          if (r.load() != 1) bad++;
        if (c.n.load() != 1) bad++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  // Every batch gave its slots back: the pool takes a full load again.
  Counter c;
  std::vector<i32> ids;
  for (int k = 0; k < WORKER_POOL_SLOTS; ++k) ids.push_back(WorkerPool_Post(pool, Increment, &c));
  for (i32 id : ids) EXPECT_EQ(WorkerPool_Wait(pool, id), WORKER_POOL_OK);
  EXPECT_EQ(WorkerPool_Destroy(pool), WORKER_POOL_OK);
}

namespace {
// A band that, as the first band the batch's calling thread runs, waits
// until a worker has run a band of the batch (or, should none ever come, a
// long while); every band counts itself and the bands run on workers.
struct WokenBand {
  std::atomic<int>* onWorkers;
  std::atomic<int>* runs;
  std::atomic<bool>* callerWaited;
  std::thread::id caller;
};
void WaitForAWorker(void* p) {
  auto* b = static_cast<WokenBand*>(p);
  b->runs->fetch_add(1);
  if (std::this_thread::get_id() != b->caller) {
    b->onWorkers->fetch_add(1);
    return;
  }
  if (b->callerWaited->exchange(true)) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (b->onWorkers->load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
}

u32 SpinningWorkers(const WorkerPool* pool) { return __atomic_load_n(&pool->spinningWorkers, __ATOMIC_SEQ_CST); }
}  // namespace

// A batch its caller joins leaves its entries to workers that still spin,
// and wakes sleepers only for the rest: with every worker asleep (none
// spinning), the batch wakes them, and workers run bands of it.
TEST(WorkerPool, BatchOfASleepingPoolWakesItsWorkers) {
  WorkerPool* pool = WorkerPool_Create(0, 3);
  ASSERT_NE(pool, nullptr);
  for (int round = 0; round < 3; ++round) {
    // Idle workers spin a little and then sleep, leaving the spinning count.
    HangGuard guard(30, "workers that never fall asleep or never leave the spinning count");
    SpinUntil([&] {
      pthread_mutex_lock(&pool->taskLock);
      const bool asleep = pool->idleWorkers == 3;
      pthread_mutex_unlock(&pool->taskLock);
      return asleep && SpinningWorkers(pool) == 0;
    });
    constexpr int kBands = 4;
    std::atomic<int> onWorkers{0};
    std::atomic<int> runs[kBands] = {};
    std::atomic<bool> callerWaited{false};
    std::vector<WokenBand> bands;
    for (auto& r : runs) bands.push_back(WokenBand{&onWorkers, &r, &callerWaited, std::this_thread::get_id()});
    WorkerPool_RunBands(pool, WaitForAWorker, bands.data(), sizeof(WokenBand), kBands);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1) << round;
    EXPECT_GE(onWorkers.load(), 1) << round;
  }
  EXPECT_EQ(WorkerPool_Destroy(pool), WORKER_POOL_OK);
}

namespace {
u32 IdleWorkers(WorkerPool* pool) {
  pthread_mutex_lock(&pool->taskLock);
  const u32 n = pool->idleWorkers;
  pthread_mutex_unlock(&pool->taskLock);
  return n;
}

// Whether every worker but the `kept` first ones sleeps and the kept ones
// wait busily.
bool OnlyKeptAwake(WorkerPool* pool, u32 kept) {
  return IdleWorkers(pool) == pool->threadCount - kept && SpinningWorkers(pool) == kept;
}
}  // namespace

// Workers kept awake wait busily for as long as their kept spin lasts (made
// a minute here, not ended by a lost processor) while the others sleep, a
// keep wakes kept workers that sleep, undoing it lets them sleep at once,
// and batches run every band once meanwhile; a kept spin that ends without
// a task sleeps.
TEST(WorkerPool, KeptWorkersWaitBusilyAndTheOthersSleep) {
  if (!WorkerPool_CallerHasSeveralProcessors()) GTEST_SKIP() << "one processor: kept workers sleep";
  WorkerPool* pool = WorkerPool_Create(0, 3);
  ASSERT_NE(pool, nullptr);
  HangGuard guard(30, "kept workers that never wake, never sleep or never go back to sleep");
  WorkerPool_SetKeptSpin(pool, i64{60} * 1000000000, 1);
  SpinUntil([&] { return OnlyKeptAwake(pool, 0); });
  for (u32 kept : {1u, 2u, 1u}) {
    WorkerPool_KeepSpinning(pool, static_cast<i32>(kept));
    for (;;) {
      // Never more spinning than kept: the others, woken with them, sleep
      // again at once.
      u32 most = 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
      while (std::chrono::steady_clock::now() < end) {
        most = std::max(most, SpinningWorkers(pool));
        std::this_thread::yield();
      }
      ASSERT_LE(most, kept);
      if (OnlyKeptAwake(pool, kept)) break;
      WorkerPool_KeepSpinning(pool, -static_cast<i32>(kept));
      WorkerPool_KeepSpinning(pool, static_cast<i32>(kept));
    }
    constexpr int kBands = 6;
    std::atomic<int> runs[kBands] = {};
    std::atomic<int> onCaller{0};
    std::vector<BandRec> recs;
    for (auto& r : runs) recs.push_back(BandRec{&r, &onCaller, std::this_thread::get_id()});
    WorkerPool_RunBands(pool, CountBand, recs.data(), sizeof(BandRec), kBands);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1) << kept;
    WorkerPool_KeepSpinning(pool, -static_cast<i32>(kept));
    SpinUntil([&] { return OnlyKeptAwake(pool, 0); });
  }
  // Kept spins of a millisecond end in sleep while the workers stay kept.
  WorkerPool_SetKeptSpin(pool, 1000000, 1);
  WorkerPool_KeepSpinning(pool, 2);
  SpinUntil([&] { return OnlyKeptAwake(pool, 0); });
  WorkerPool_KeepSpinning(pool, -2);
  EXPECT_EQ(WorkerPool_Destroy(pool), WORKER_POOL_OK);
}

// Workers that may run on one processor only (that of the thread that made
// the pool) sleep when kept: waiting busily there would only keep the
// processor from the thread they wait for.
TEST(WorkerPool, KeptWorkersOnOneProcessorSleep) {
  WorkerPool* pool = nullptr;
  {
    vltest::ScopedProcessors one(1);
    if (!one.Ok()) GTEST_SKIP() << "the thread may not be held to one processor";
    pool = WorkerPool_Create(0, 2);
  }
  ASSERT_NE(pool, nullptr);
  HangGuard guard(30, "workers held to one processor that never sleep");
  // One kept worker: two busy on one processor would take it from each
  // other and sleep for that reason alone. A kept spin of a minute would
  // show.
  WorkerPool_SetKeptSpin(pool, i64{60} * 1000000000, 1);
  WorkerPool_KeepSpinning(pool, 1);
  // Long enough for a busy wait to show: the kept workers were woken and
  // have had their turn on the processor this thread leaves them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SpinUntil([&] { return IdleWorkers(pool) == 2; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(IdleWorkers(pool), 2u);
  EXPECT_EQ(SpinningWorkers(pool), 0u);
  WorkerPool_KeepSpinning(pool, -1);
  EXPECT_EQ(WorkerPool_Destroy(pool), WORKER_POOL_OK);
}
