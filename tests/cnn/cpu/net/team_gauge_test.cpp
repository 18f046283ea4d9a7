// The team gauge: which team each forward takes, given the times of the
// forwards before it, checked against the rule as its description gives it:
// tries of half the team, twice it and the caller alone, each kind after its
// own wait; a try of two forwards (one for the caller alone) kept when its
// last forward beats 0.8 (smaller team) or 0.95 (larger) of the current
// team's average, the caller alone only while the team takes at least 0.6
// of its last time alone; a kind's
// wait doubling up to 64 forwards after each of its lost tries.
#include <gtest/gtest.h>

#include <omp.h>

#include <vector>

#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_team.h"
#include "common/worker_pool.h"

namespace {

struct GaugeSwitch {
  explicit GaugeSwitch(int on) { mcnn_team::SizeByTimes(on); }
  ~GaugeSwitch() { mcnn_team::SizeByTimes(1); }
};

// Runs `forwards` forwards on a gauge whose forward of team t takes
// timeOf(t); returns the team of each.
template <typename TimeOf>
std::vector<i32> Teams(McnnTeamGauge* g, i32 full, int forwards, TimeOf timeOf) {
  std::vector<i32> teams;
  for (int k = 0; k < forwards; ++k) {
    const i32 t = mcnn_team::TeamFor(g, full);
    teams.push_back(t);
    mcnn_team::Record(g, t, full, timeOf(t));
  }
  return teams;
}

TEST(TeamGauge, AFreshGaugeRunsTheFullTeam) {
  McnnTeamGauge g{};
  EXPECT_EQ(mcnn_team::TeamFor(&g, 8), 8);
  McnnTeamGauge one{};
  EXPECT_EQ(mcnn_team::TeamFor(&one, 1), 1);
  EXPECT_EQ(mcnn_team::TeamFor(&one, 0), 1);
}

// The full team eight times as fast as the caller alone: the caller alone
// is tried once (no time of it yet), then no more; tries of half the team
// (two forwards each) keep coming, further and further apart until 64
// forwards lie between two of them, and then at that distance.
TEST(TeamGauge, LostTriesComeFurtherApartUpToSixtyFourForwards) {
  McnnTeamGauge g{};
  const std::vector<i32> teams = Teams(&g, 8, 1200, [](i32 t) { return i64{1000000} * 8 / t; });
  std::vector<int> starts, alone;
  for (int k = 1; k + 1 < static_cast<int>(teams.size()); ++k) {
    ASSERT_TRUE(teams[k] == 8 || teams[k] == 4 || teams[k] == 1) << k;
    if (teams[k] == 4 && teams[k - 1] != 4) {
      starts.push_back(k);
      EXPECT_EQ(teams[k + 1], 4) << k;
    }
    if (teams[k] == 4 && teams[k - 1] == 4) {
      EXPECT_NE(teams[k + 1], 4) << k;
    }
    if (teams[k] == 1) alone.push_back(k);
  }
  EXPECT_EQ(alone, std::vector<int>{3});
  ASSERT_GE(starts.size(), 12u);
  EXPECT_EQ(starts[0], 1);
  std::vector<int> gaps;
  for (size_t k = 1; k < starts.size(); ++k) gaps.push_back(starts[k] - starts[k - 1]);
  for (size_t k = 1; k < gaps.size(); ++k) EXPECT_GE(gaps[k], gaps[k - 1]) << k;
  // Two forwards of the try, then 1, 2, 4, ... forwards of the full team.
  EXPECT_EQ(gaps[0], 2 + 1 + 1);  // the caller alone's try between
  EXPECT_EQ(gaps[1], 2 + 2);
  EXPECT_EQ(gaps[2], 2 + 4);
  for (size_t k = gaps.size() - 4; k < gaps.size(); ++k) EXPECT_EQ(gaps[k], 2 + 64) << k;
}

// A try of a smaller team is kept only when its last forward took less than
// 0.8 of the average, a try of a larger one below 0.95: at the bar the try
// loses, one nanosecond less wins; the first forward of a try does not
// count, fast or slow.
TEST(TeamGauge, ATryIsKeptBelowItsShareOfTheAverage) {
  struct Case {
    i64 tried;
    bool kept;
  };
  for (bool slowFirst : {true, false})
    for (const Case c : {Case{800, false}, Case{799, true}, Case{900, false}, Case{100, true}}) {
      McnnTeamGauge g{};
      ASSERT_EQ(mcnn_team::TeamFor(&g, 8), 8);
      mcnn_team::Record(&g, 8, 8, 1000);
      const i32 t = mcnn_team::TeamFor(&g, 8);
      ASSERT_EQ(t, 4);
      mcnn_team::Record(&g, t, 8, slowFirst ? 5000 : c.tried);
      ASSERT_EQ(mcnn_team::TeamFor(&g, 8), 4);
      mcnn_team::Record(&g, t, 8, slowFirst ? c.tried : 5000);
      const bool kept = c.kept && slowFirst;
      EXPECT_EQ(g.team, kept ? 4 : 0) << c.tried << " " << slowFirst;
      // A kept team runs one forward before the next try.
      if (kept) {
        EXPECT_EQ(mcnn_team::TeamFor(&g, 8), 4);
      }
    }
  // Twice the team, from 4 of 8: 950 loses, 949 wins.
  for (const Case c : {Case{950, false}, Case{949, true}}) {
    McnnTeamGauge g{};
    g.team = 4;
    g.forwardNs = 1000;
    g.next = MCNN_TRY_TWICE;
    const i32 t = mcnn_team::TeamFor(&g, 8);
    ASSERT_EQ(t, 8);
    mcnn_team::Record(&g, t, 8, 5000);
    ASSERT_EQ(mcnn_team::TeamFor(&g, 8), 8);
    mcnn_team::Record(&g, t, 8, c.tried);
    EXPECT_EQ(g.team, c.kept ? 0 : 4) << c.tried;
  }
}

// The average a try must beat follows the current team's forwards (each new
// one a quarter): after forwards of 2000 following one of 1000, a try of
// half the team at 1500 wins (the average is near 2000), one at 1650 loses.
TEST(TeamGauge, TheAverageFollowsTheCurrentTeamsForwards) {
  for (const i64 tried : {i64{1500}, i64{1650}}) {
    McnnTeamGauge g{};
    for (i32& w : g.wait) w = 12;
    ASSERT_EQ(mcnn_team::TeamFor(&g, 8), 8);
    mcnn_team::Record(&g, 8, 8, 1000);
    for (int k = 0; k < 12; ++k) {
      ASSERT_EQ(mcnn_team::TeamFor(&g, 8), 8);
      mcnn_team::Record(&g, 8, 8, 2000);
    }
    const i32 t = mcnn_team::TeamFor(&g, 8);
    ASSERT_EQ(t, 4);
    mcnn_team::Record(&g, t, 8, tried);
    mcnn_team::Record(&g, mcnn_team::TeamFor(&g, 8), 8, tried);
    EXPECT_EQ(g.team, tried == 1500 ? 4 : 0) << tried;
  }
}

// The caller alone is tried while the team's average is at least 0.6 of the
// caller's last forward alone, not below: at 600 of 1000 it is, at 599 only
// half the team is.
TEST(TeamGauge, TheCallerAloneIsTriedOnlyBesideASlowTeam) {
  for (const i64 average : {i64{600}, i64{599}}) {
    McnnTeamGauge g{};
    g.forwardNs = average;
    g.aloneNs = 1000;
    g.next = MCNN_TRY_ALONE;
    EXPECT_EQ(mcnn_team::TeamFor(&g, 8), average == 600 ? 1 : 4) << average;
  }
  // The last try alone sets the bar.
  McnnTeamGauge g{};
  g.forwardNs = 1000;
  g.next = MCNN_TRY_ALONE;
  ASSERT_EQ(mcnn_team::TeamFor(&g, 8), 1);
  mcnn_team::Record(&g, 1, 8, 3000);
  EXPECT_EQ(g.aloneNs, 3000);
  EXPECT_EQ(g.team, 0);
}

// Under a load that makes every team larger than one slow, the gauge comes
// to the calling thread alone and stays there between lost tries; when the
// load goes, it grows back to the full team.
TEST(TeamGauge, ALoadTakesTheTeamDownAndItsEndBringsItBack) {
  McnnTeamGauge g{};
  auto loaded = [](i32 t) { return t == 1 ? i64{6000} : i64{15000}; };
  std::vector<i32> teams = Teams(&g, 8, 200, loaded);
  int alone = 0;
  for (int k = 100; k < 200; ++k) alone += teams[k] == 1;
  EXPECT_GE(alone, 85);
  auto quiet = [](i32 t) { return i64{8000} / t; };
  teams = Teams(&g, 8, 200, quiet);
  int full = 0;
  for (int k = 100; k < 200; ++k) full += teams[k] == 8;
  EXPECT_GE(full, 85);
}

// A middle team that is fastest is found from either end.
TEST(TeamGauge, TheFastestMiddleTeamIsFound) {
  auto time = [](i32 t) { return t == 4 ? i64{1000} : t == 2 || t == 8 ? i64{2000} : i64{4000}; };
  McnnTeamGauge g{};
  const std::vector<i32> teams = Teams(&g, 8, 300, time);
  int four = 0;
  for (int k = 200; k < 300; ++k) four += teams[k] == 4;
  EXPECT_GE(four, 90);
}

TEST(TeamGauge, SwitchedOffEveryForwardTakesTheFullTeam) {
  GaugeSwitch off(0);
  McnnTeamGauge g{};
  // Also a gauge that had come to the calling thread alone.
  McnnTeamGauge alone{};
  alone.team = 1;
  alone.forwardNs = 100;
  EXPECT_EQ(mcnn_team::TeamFor(&alone, 6), 6);
  const std::vector<i32> teams = Teams(&g, 6, 100, [](i32 t) { return t == 1 ? i64{10} : i64{100000}; });
  for (i32 t : teams) EXPECT_EQ(t, 6);
}

// Inside a forward's scope every layer takes at most the gauge's team, and
// the count it asks for again once the scope ends; Done() gives the gauge the
// forward's time, a forward without it gives none.
TEST(TeamGauge, AForwardsLayersTakeAtMostTheGaugesTeam) {
  if (omp_get_num_procs() < 3) GTEST_SKIP() << "needs three processors";
  McnnLayerThreads_SizeByWork(0);
  McnnLayerThreads_ShareProcessors(0);
  const i32 alone = McnnLayerThreads(3).Count();
  ASSERT_EQ(alone, 3);
  for (const bool done : {false, true}) {
    McnnTeamGauge g{};
    g.team = 2;
    g.forwardNs = 1;
    for (i32& w : g.wait) w = 10;
    {
      McnnForwardTeam f(&g, 3);
      EXPECT_EQ(f.Team(), 2);
      EXPECT_EQ(McnnLayerThreads(3).Count(), 2);
      EXPECT_EQ(McnnLayerThreads(1).Count(), 1);
      if (done) f.Done();
    }
    EXPECT_EQ(McnnLayerThreads(3).Count(), 3);
    // Done(): the average takes a quarter of the forward's time.
    EXPECT_EQ(g.forwardNs > 1, done);
  }
  // A gauge at its full team leaves every layer its own count.
  McnnTeamGauge full{};
  {
    McnnForwardTeam f(&full, 3);
    EXPECT_EQ(f.Team(), 3);
    EXPECT_EQ(McnnLayerThreads(3).Count(), 3);
  }
  McnnLayerThreads_ShareProcessors(1);
  McnnLayerThreads_SizeByWork(1);
}

u32 KeptAwake(const WorkerPool* pool) { return __atomic_load_n(&pool->keptAwake, __ATOMIC_SEQ_CST); }

// A forward keeps the members of its team other than the calling thread
// awake on the loops' pool while its scope lasts: none for a team of one or
// inside a band (its layers run on the band's thread), none with the switch
// off, and two forwards at once keep the sum.
TEST(TeamGauge, AForwardKeepsItsTeamsOtherMembersAwake) {
  if (omp_get_num_procs() < 3) GTEST_SKIP() << "needs three processors";
  WorkerPool* pool = McnnLoopPool();
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(KeptAwake(pool), 0u);
  McnnTeamGauge full{}, two{}, alone{};
  two.team = 2;
  alone.team = 1;
  for (McnnTeamGauge* g : {&two, &alone}) {
    g->forwardNs = 1;
    for (i32& w : g->wait) w = 10;
  }
  {
    McnnForwardTeam f(&full, 3);
    EXPECT_EQ(KeptAwake(pool), 2u);
    {
      McnnForwardTeam g(&two, 3);
      EXPECT_EQ(KeptAwake(pool), 3u);
    }
    EXPECT_EQ(KeptAwake(pool), 2u);
  }
  EXPECT_EQ(KeptAwake(pool), 0u);
  {
    McnnForwardTeam f(&alone, 3);
    EXPECT_EQ(f.Team(), 1);
    EXPECT_EQ(KeptAwake(pool), 0u);
  }
  McnnParallelRanges(
      2,
      [&](i64, i64, i32) {
        McnnForwardTeam f(nullptr, 3);
        EXPECT_EQ(KeptAwake(pool), 0u);
      },
      2);
  mcnn_team::KeepAwake(0);
  {
    McnnForwardTeam f(&full, 3);
    EXPECT_EQ(KeptAwake(pool), 0u);
  }
  mcnn_team::KeepAwake(1);
  EXPECT_EQ(KeptAwake(pool), 0u);
}

}  // namespace
