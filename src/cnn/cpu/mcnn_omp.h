// Thread count of a layer and the parallel loops its kernels run.
//
// A layer entry asks for its record's count (4 when the record holds 0) for
// the duration of the layer and sets it as the calling thread's OpenMP
// thread count, so the kernels of layers that set none run with the count
// last set on that thread. Layers may run from several threads at once
// (worker-pool tasks, separate engines); they share the processors, so a
// layer takes at most its share of them: max(1, processors the calling
// thread may run on (as read within the last tick of the coarse clock) /
// layers running at once), never more than it asked for. Results never depend on the count.
//
// A layer that tells its work (McnnLayerWork) and has less than twice
// kMcnnWorkPerThread of it runs on the calling thread alone: every split
// costs a wake-up of each helper and a join that waits for the slowest,
// which layers of a few microseconds (the gates of squeeze-and-excite blocks
// on 1 x 1 maps, tiny late-stage maps) never earn back, and which grows to a
// scheduler time slice when the processors are busy with other work. The bar
// stays that low because a layer run alone after a team wrote its input
// reads that input from the other cores' caches, which costs more than the
// join for any larger map. Above the bar a layer takes two threads, and one
// more for each further kMcnnWorkPerMember of work: a helper that gets a
// few microseconds of work adds its wake-up and its share of the join's
// wait (a preempted helper holds the join for a time slice) for less than it
// saves.
//
// The loops run on one process-wide worker pool (created on first use, its
// workers spin briefly and then sleep between loops, so no core stays busy
// waiting for the next layer): a loop of team T is split into T bands, the
// calling thread runs bands too, and a loop opened inside a band runs on
// that band's thread alone. The split never changes a sum: each item of a
// loop computes what it computes alone.
#ifndef VORLUNE_CNN_CPU_MCNN_OMP_H
#define VORLUNE_CNN_CPU_MCNN_OMP_H

#include <cstdint>
#include <type_traits>

#include "cnn/core/mcnn_types.h"
#include "cnn/cpu/mcnn_team.h"

struct WorkerPool;

// Work units per thread of a layer's team: a unit is a multiply-add or a
// quarter of a value read or written (see McnnLayerWork); 1 << 16 units take
// some 3 to 6 microseconds on one core.
constexpr uint64_t kMcnnWorkPerThread = uint64_t{1} << 16;
// Work a layer needs per thread of a team of more than two: some 12 to 24
// microseconds on one core.
constexpr uint64_t kMcnnWorkPerMember = 4 * kMcnnWorkPerThread;

class McnnLayerThreads {
 public:
  // `work`: the layer's work units (the default: as much as any team uses).
  explicit McnnLayerThreads(i32 requested, uint64_t work = UINT64_MAX);
  ~McnnLayerThreads();
  McnnLayerThreads(const McnnLayerThreads&) = delete;
  McnnLayerThreads& operator=(const McnnLayerThreads&) = delete;
  // The count this layer runs with.
  i32 Count() const { return count_; }

 private:
  i32 count_;
};

// A network's forward on the calling thread: every layer in its scope takes
// at most the team the gauge gives for this forward (the full team: the
// count the forward asks for, 4 for 0, at most the processors), the team's
// other members stay awake on the loops' pool while the scope lasts
// (mcnn_team::KeepAwake; none inside a band), and Done() after a forward
// that ran to its end gives the gauge its time.
class McnnForwardTeam {
 public:
  McnnForwardTeam(McnnTeamGauge* gauge, i32 requested);
  ~McnnForwardTeam();
  McnnForwardTeam(const McnnForwardTeam&) = delete;
  McnnForwardTeam& operator=(const McnnForwardTeam&) = delete;
  void Done();
  // The team this forward's layers take at most.
  i32 Team() const { return team_; }

 private:
  McnnTeamGauge* gauge_;
  i32 full_, team_, was_;
  i64 start_;
  // The loops' pool while this forward keeps team - 1 of its workers awake.
  WorkerPool* kept_ = nullptr;
};


// Values an image holds: C x H x W, a vector (dimension 1) its width.
uint64_t McnnValues(const McnnImage& m);
// Work units of a layer reading `in` and writing `out` with `perOut`
// multiply-adds per output value: perOut x values(out) + 4 x (values(in) +
// values(out)).
uint64_t McnnLayerWork(const McnnImage& in, const McnnImage& out, uint64_t perOut);

// Layers running now (test and benchmark view).
i32 McnnLayersRunning();
// With 0, every layer takes the count it asks for whatever else runs (the
// benchmark's comparison); 1 (the default) shares the processors.
void McnnLayerThreads_ShareProcessors(int on);
// With 0, layers take their count whatever their work (tests use it to run
// small layers on full teams); 1 (the default) sizes teams by the work.
void McnnLayerThreads_SizeByWork(int on);

// --- parallel loops

// The loops' pool, made on first use (null while the calling thread has one
// processor and none was made); test view.
WorkerPool* McnnLoopPool();

// Most bands of one loop.
constexpr i32 kMcnnMaxTeam = 64;

// True on a thread while it runs a band of a loop.
bool McnnInBand();
// The team a loop opened here takes: 1 inside a band, else the thread count
// last set on this thread (at most kMcnnMaxTeam).
i32 McnnTeam();

// Runs fn(ctx, first, end, band) for the `team` contiguous bands of [0, n)
// (the first n mod team of them one item longer) and returns when all have
// run. team >= 2, n >= team.
void McnnRunRanges(i64 n, i32 team, void (*fn)(void*, i64, i64, i32), void* ctx);
// Runs fn(ctx, i) for every i in [0, n), items taken one at a time by
// `team` runners. team >= 2.
void McnnRunItems(i64 n, i32 team, void (*fn)(void*, i64), void* ctx);

// body(first, end, band) over the bands of [0, n) for the given team (one
// band, on this thread, when the team or n is below 2).
template <typename Body>
void McnnParallelRanges(i64 n, Body&& body, i32 team = McnnTeam()) {
  if (n <= 0) return;
  if (team > n) team = static_cast<i32>(n);
  if (team < 2) {
    body(i64{0}, n, 0);
    return;
  }
  using B = typename std::remove_reference<Body>::type;
  McnnRunRanges(
      n, team, [](void* c, i64 a, i64 b, i32 k) { (*static_cast<B*>(c))(a, b, k); }, &body);
}

// body(i) for i in [0, n): the static split of the loop over the team.
template <typename I, typename Body>
void McnnParallelFor(I n, Body&& body) {
  McnnParallelRanges(static_cast<i64>(n), [&](i64 a, i64 b, i32) {
    for (i64 i = a; i < b; ++i) body(static_cast<I>(i));
  });
}

// The static split when `parallel`, else the loop in order on this thread.
template <typename I, typename Body>
void McnnParallelForIf(bool parallel, I n, Body&& body) {
  if (parallel) {
    McnnParallelFor(n, body);
    return;
  }
  for (I i = 0; i < n; ++i) body(i);
}

// body(i) for i in [0, n), items handed out one at a time (uneven items even
// out over the team).
template <typename I, typename Body>
void McnnParallelForDynamic(I n, Body&& body) {
  const i64 m = static_cast<i64>(n);
  if (m <= 0) return;
  const i32 team = McnnTeam();
  if (team < 2 || m < 2) {
    for (i64 i = 0; i < m; ++i) body(static_cast<I>(i));
    return;
  }
  using B = typename std::remove_reference<Body>::type;
  McnnRunItems(
      m, team, [](void* c, i64 i) { (*static_cast<B*>(c))(static_cast<I>(i)); }, &body);
}

#endif
