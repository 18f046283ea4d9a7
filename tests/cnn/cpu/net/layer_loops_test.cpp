// The layers' parallel loops: every item once, the static bands of the
// count last set (longer bands first, as OpenMP's static schedule gives
// them), items handed out one at a time, loops opened inside a band kept on
// its thread, and the work shared with the pool's threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <omp.h>
#include <thread>
#include <time.h>
#include <vector>

#include "cnn/cpu/mcnn_omp.h"
#include "support/held_processors.h"

namespace {

// Restores the calling thread's count at the end of a test.
class CountScope {
 public:
  CountScope() : was_(omp_get_max_threads()) {}
  ~CountScope() { omp_set_num_threads(was_); }

 private:
  int was_;
};

TEST(LayerLoops, StaticBandsFollowTheCountLastSet) {
  CountScope keep;
  for (int team : {1, 2, 3, 4, 7, 16, 64, 80}) {
    omp_set_num_threads(team);
    EXPECT_EQ(McnnTeam(), std::min(team, static_cast<int>(kMcnnMaxTeam)));
    for (i64 n : {0, 1, 2, 5, 63, 64, 65, 1000}) {
      SCOPED_TRACE(::testing::Message() << team << " threads, " << n << " items");
      std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
      std::vector<i32> bandOf(static_cast<size_t>(n), -1);
      McnnParallelRanges(n, [&](i64 first, i64 end, i32 band) {
        for (i64 i = first; i < end; ++i) {
          hits[static_cast<size_t>(i)]++;
          bandOf[static_cast<size_t>(i)] = band;
        }
      });
      // The rule written out: T = min(team, most, n) bands; q = n / T and the
      // first n mod T bands hold q + 1 items, in order.
      const i64 T = std::min<i64>(std::min<i64>(team, kMcnnMaxTeam), n);
      i64 at = 0;
      for (i64 b = 0; b < T; ++b) {
        const i64 len = n / T + (b < n % T ? 1 : 0);
        for (i64 i = at; i < at + len; ++i) {
          EXPECT_EQ(hits[static_cast<size_t>(i)].load(), 1) << i;
          EXPECT_EQ(bandOf[static_cast<size_t>(i)], b) << i;
        }
        at += len;
      }
      EXPECT_EQ(at, n);
    }
  }
}

TEST(LayerLoops, DynamicItemsRunOnceEach) {
  CountScope keep;
  for (int team : {1, 2, 5, 64}) {
    omp_set_num_threads(team);
    for (i32 n : {0, 1, 3, 64, 777}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
      McnnParallelForDynamic(n, [&](i32 i) { hits[static_cast<size_t>(i)]++; });
      for (i32 i = 0; i < n; ++i) EXPECT_EQ(hits[static_cast<size_t>(i)].load(), 1) << team << " " << n << " " << i;
    }
  }
}

// A loop opened inside a band runs whole on that band's thread; the mark of
// being in a band ends with the band, on workers and on the calling thread.
TEST(LayerLoops, LoopsInsideABandStayOnItsThread) {
  CountScope keep;
  omp_set_num_threads(4);
  EXPECT_FALSE(McnnInBand());
  std::atomic<int> strays{0}, inner{0};
  McnnParallelFor(8, [&](i32) {
    EXPECT_TRUE(McnnInBand());
    EXPECT_EQ(McnnTeam(), 1);
    const std::thread::id me = std::this_thread::get_id();
    McnnParallelFor(16, [&](i32) {
      if (std::this_thread::get_id() != me) strays++;
      inner++;
    });
    McnnParallelForDynamic(16, [&](i32) {
      if (std::this_thread::get_id() != me) strays++;
      inner++;
    });
  });
  EXPECT_EQ(strays.load(), 0);
  EXPECT_EQ(inner.load(), 8 * 32);
  EXPECT_FALSE(McnnInBand());
  EXPECT_EQ(McnnTeam(), 4);
}

// With more than one processor the bands reach other threads: a band waits
// until some band has run on a thread other than the caller (a few seconds
// at most, once, should the work never leave the calling thread).
TEST(LayerLoops, BandsRunOnMoreThanTheCallingThread) {
  if (omp_get_num_procs() < 2) GTEST_SKIP() << "one processor";
  CountScope keep;
  omp_set_num_threads(4);
  const std::thread::id caller = std::this_thread::get_id();
  for (int dynamic : {0, 1}) {
    std::atomic<bool> other{false}, gaveUp{false};
    auto body = [&](i32) {
      if (std::this_thread::get_id() != caller) other = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!other && !gaveUp && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      gaveUp = true;
    };
    if (dynamic)
      McnnParallelForDynamic(4, body);
    else
      McnnParallelFor(4, body);
    EXPECT_TRUE(other.load()) << dynamic;
  }
}

// Waits until the coarse clock has ticked since the call (at most a tick,
// 1 to 10 ms): a layer started after that reads its thread's processors
// anew.
void AfterATick() {
  timespec t0{}, t{};
#ifdef CLOCK_MONOTONIC_COARSE
  const clockid_t clock = CLOCK_MONOTONIC_COARSE;
#else
  const clockid_t clock = CLOCK_MONOTONIC;
#endif
  clock_gettime(clock, &t0);
  do {
    std::this_thread::yield();
    clock_gettime(clock, &t);
  } while (t.tv_sec == t0.tv_sec && t.tv_nsec == t0.tv_nsec);
}

// A layer's share follows the processors its thread may run on (read again
// once a tick has passed), not those of the first layer of the process: held
// to one processor a layer runs alone, held to two it takes two, and released
// it takes the count it asks for again (its bands then reaching other
// threads), whichever of these came first.
TEST(LayerLoops, ShareFollowsTheProcessorsOfTheLayersThread) {
  if (omp_get_num_procs() < 2) GTEST_SKIP() << "one processor";
  CountScope keep;
  const int all = omp_get_num_procs();
  for (int round = 0; round < 2; ++round) {
    {
      vltest::ScopedProcessors one(1);
      ASSERT_TRUE(one.Ok());
      AfterATick();
      const McnnLayerThreads team(4);
      EXPECT_EQ(team.Count(), 1) << round;
      EXPECT_EQ(McnnTeam(), 1) << round;
    }
    {
      vltest::ScopedProcessors two(2);
      ASSERT_TRUE(two.Ok());
      AfterATick();
      const McnnLayerThreads team(4);
      EXPECT_EQ(team.Count(), 2) << round;
    }
    AfterATick();
    const McnnLayerThreads team(4);
    EXPECT_EQ(team.Count(), std::min(4, all)) << round;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> other{false}, gaveUp{false};
    McnnParallelFor(team.Count(), [&](i32) {
      if (std::this_thread::get_id() != caller) other = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!other && !gaveUp && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      gaveUp = true;
    });
    EXPECT_TRUE(other.load()) << round;
  }
}

}  // namespace
