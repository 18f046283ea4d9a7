#include "cnn/cpu/mcnn_omp.h"

#include <omp.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "cnn/cpu/mcnn_team.h"
#include "common/worker_pool.h"

namespace mcnn_team {
std::atomic<int> g_sizeByTimes{1};
std::atomic<int> g_keepAwake{1};
}  // namespace mcnn_team

namespace {
std::atomic<i32> g_running{0};
std::atomic<int> g_share{1};
std::atomic<int> g_byWork{1};

// The processors the calling thread may run on. A host may move its threads
// to another set of processors between calls (and a benchmark pins them anew
// for each row), so a count kept from the first layer of the process would
// hold every later layer to the share of a set it may since have left, or to
// one thread when the first layer ran on one processor. The count is read
// again on each thread once a tick of the coarse clock has passed since its
// last read: a layer sees a change within a tick (1 to 10 ms), and the read
// (a system call of about a microsecond) is not paid by every layer of a
// forward.
i32 ReadProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const int n = omp_get_num_procs();
  return n > 0 ? n : 1;
}

i64 CoarseNowNs() {
  timespec ts{};
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<i64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

i32 Processors() {
  thread_local i32 count = 0;
  thread_local i64 readAt = 0;
  const i64 now = CoarseNowNs();
  if (count < 1 || now != readAt) {
    count = ReadProcessors();
    readAt = now;
  }
  return count;
}

thread_local bool t_inBand = false;
// The most threads a layer on this thread takes (0: no cap), set by a
// forward's McnnForwardTeam.
thread_local i32 t_teamCap = 0;

// The loops' pool: one worker fewer than the processors of the thread that
// first runs a loop on more than one (the calling thread runs bands too),
// made then. A pool that cannot be made leaves the
// loops on the calling thread and is tried again by the next loop; once the
// process ends its static objects no new pool is made.
class LoopPool {
 public:
  WorkerPool* Get() {
    WorkerPool* p = pool_.load(std::memory_order_acquire);
    if (p || Processors() < 2) return p;
    std::lock_guard<std::mutex> lock(lock_);
    p = pool_.load(std::memory_order_relaxed);
    if (p || closed_) return p;
    const i32 workers = (Processors() < WORKER_POOL_MAX_THREADS ? Processors() : WORKER_POOL_MAX_THREADS) - 1;
    p = WorkerPool_Create(0, static_cast<u32>(workers));
    pool_.store(p, std::memory_order_release);
    return p;
  }
  ~LoopPool() {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
    WorkerPool* p = pool_.exchange(nullptr, std::memory_order_acq_rel);
    if (p) WorkerPool_Destroy(p);
  }

 private:
  std::atomic<WorkerPool*> pool_{nullptr};
  std::mutex lock_;
  bool closed_ = false;
};

LoopPool g_loopPool;

// Marks the current thread as running a band for the band's duration (the
// calling thread runs bands of its own loop, and may already be in one).
class BandScope {
 public:
  BandScope() : was_(t_inBand) { t_inBand = true; }
  ~BandScope() { t_inBand = was_; }
  BandScope(const BandScope&) = delete;
  BandScope& operator=(const BandScope&) = delete;

 private:
  bool was_;
};

struct RangeBand {
  void (*fn)(void*, i64, i64, i32);
  void* ctx;
  i64 first, end;
  i32 band;
};

void RunRange(void* arg) {
  const RangeBand* b = static_cast<const RangeBand*>(arg);
  BandScope scope;
  b->fn(b->ctx, b->first, b->end, b->band);
}

struct ItemRunner {
  void (*fn)(void*, i64);
  void* ctx;
  i64 n;
  std::atomic<i64>* next;
};

void RunItemsOf(void* arg) {
  const ItemRunner* r = static_cast<const ItemRunner*>(arg);
  BandScope scope;
  for (;;) {
    const i64 i = r->next->fetch_add(1, std::memory_order_relaxed);
    if (i >= r->n) return;
    r->fn(r->ctx, i);
  }
}

}  // namespace

McnnLayerThreads::McnnLayerThreads(i32 requested, uint64_t work) {
  const i32 want = requested > 0 ? requested : 4;
  const i32 running = g_running.fetch_add(1, std::memory_order_relaxed) + 1;
  const i32 share = g_share.load(std::memory_order_relaxed) ? Processors() / running : want;
  count_ = want < share ? want : (share > 1 ? share : 1);
  if (g_byWork.load(std::memory_order_relaxed)) {
    const uint64_t most = work / kMcnnWorkPerThread < 2 ? 1 : std::max<uint64_t>(2, work / kMcnnWorkPerMember);
    if (most < static_cast<uint64_t>(count_)) count_ = static_cast<i32>(most);
  }
  if (t_teamCap > 0 && count_ > t_teamCap) count_ = t_teamCap;
  omp_set_num_threads(count_);
}

McnnForwardTeam::McnnForwardTeam(McnnTeamGauge* gauge, i32 requested)
    : gauge_(gauge), full_(1), team_(1), was_(t_teamCap), start_(0) {
  const i32 want = requested > 0 ? requested : 4;
  full_ = std::min(want, Processors());
  if (full_ < 1) full_ = 1;
  team_ = full_ > 1 && gauge_ ? mcnn_team::TeamFor(gauge_, full_) : full_;
  if (team_ < full_) t_teamCap = team_;
  // The team's other members wait busily between the forward's layers (see
  // mcnn_team::KeepAwake); inside a band the layers run on its thread alone.
  if (team_ > 1 && !t_inBand && mcnn_team::KeepsAwake()) {
    kept_ = g_loopPool.Get();
    WorkerPool_KeepSpinning(kept_, team_ - 1);
  }
  start_ = mcnn_team::NowNs();
}

McnnForwardTeam::~McnnForwardTeam() {
  t_teamCap = was_;
  if (kept_) WorkerPool_KeepSpinning(kept_, -(team_ - 1));
}

void McnnForwardTeam::Done() {
  if (gauge_ && full_ > 1) mcnn_team::Record(gauge_, team_, full_, mcnn_team::NowNs() - start_);
}

McnnLayerThreads::~McnnLayerThreads() { g_running.fetch_sub(1, std::memory_order_relaxed); }

uint64_t McnnValues(const McnnImage& m) {
  const uint64_t w = m.iImgWth > 0 ? static_cast<uint64_t>(m.iImgWth) : 0;
  if (m.iImgDim == 1) return w;
  const uint64_t c = m.iImgChnl > 0 ? static_cast<uint64_t>(m.iImgChnl) : 0;
  const uint64_t h = m.iImgHgt > 0 ? static_cast<uint64_t>(m.iImgHgt) : 0;
  return c * h * w;
}

uint64_t McnnLayerWork(const McnnImage& in, const McnnImage& out, uint64_t perOut) {
  const uint64_t a = McnnValues(in), b = McnnValues(out);
  return perOut * b + 4 * (a + b);
}

i32 McnnLayersRunning() { return g_running.load(std::memory_order_relaxed); }

void McnnLayerThreads_ShareProcessors(int on) { g_share.store(on ? 1 : 0, std::memory_order_relaxed); }

void McnnLayerThreads_SizeByWork(int on) { g_byWork.store(on ? 1 : 0, std::memory_order_relaxed); }

WorkerPool* McnnLoopPool() { return g_loopPool.Get(); }

bool McnnInBand() { return t_inBand; }

i32 McnnTeam() {
  if (t_inBand) return 1;
  const i32 t = omp_get_max_threads();
  return t < 1 ? 1 : (t > kMcnnMaxTeam ? kMcnnMaxTeam : t);
}

void McnnRunRanges(i64 n, i32 team, void (*fn)(void*, i64, i64, i32), void* ctx) {
  if (team > kMcnnMaxTeam) team = kMcnnMaxTeam;
  RangeBand bands[kMcnnMaxTeam];
  const i64 q = n / team, r = n % team;
  i64 at = 0;
  for (i32 k = 0; k < team; ++k) {
    const i64 len = q + (k < r ? 1 : 0);
    bands[k] = RangeBand{fn, ctx, at, at + len, k};
    at += len;
  }
  WorkerPool_RunBands(g_loopPool.Get(), RunRange, bands, sizeof(RangeBand), team);
}

void McnnRunItems(i64 n, i32 team, void (*fn)(void*, i64), void* ctx) {
  if (team > kMcnnMaxTeam) team = kMcnnMaxTeam;
  if (team > n) team = static_cast<i32>(n);
  std::atomic<i64> next{0};
  ItemRunner runners[kMcnnMaxTeam];
  for (i32 k = 0; k < team; ++k) runners[k] = ItemRunner{fn, ctx, n, &next};
  WorkerPool_RunBands(g_loopPool.Get(), RunItemsOf, runners, sizeof(ItemRunner), team);
}
