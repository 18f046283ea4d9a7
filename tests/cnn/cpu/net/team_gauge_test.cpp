// The team gauge: which team each forward takes, given the times of the
// forwards before it, checked against the rule as its description gives it:
// tries of half the team, twice it and the caller alone, each kind after its
// own wait; a try of two forwards (one for the caller alone) kept when its
// last forward beats nine tenths of the current team's average; a kind's
// wait doubling up to 64 forwards after each of its lost tries.
#include <gtest/gtest.h>

#include <omp.h>

#include <vector>

#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_team.h"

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

// The full team fastest: tries of half the team (two forwards) and of the
// caller alone (one) keep coming, each kind further and further apart until
// 64 forwards lie between two of its tries, and then at that distance.
TEST(TeamGauge, LostTriesComeFurtherApartUpToSixtyFourForwards) {
  McnnTeamGauge g{};
  const std::vector<i32> teams = Teams(&g, 8, 1200, [](i32 t) { return i64{1000000} * 8 / t; });
  for (const i32 kind : {4, 1}) {
    SCOPED_TRACE(kind);
    std::vector<int> starts;
    for (int k = 1; k < static_cast<int>(teams.size()); ++k) {
      ASSERT_TRUE(teams[k] == 8 || teams[k] == 4 || teams[k] == 1) << k;
      if (teams[k] == kind && teams[k - 1] != kind) starts.push_back(k);
      // A try of half the team takes two forwards, one of the caller alone one.
      if (teams[k] == 4 && teams[k - 1] != 4) EXPECT_EQ(teams[k + 1], 4) << k;
      if (teams[k] == 4 && teams[k - 1] == 4) EXPECT_NE(teams[k + 1], 4) << k;
      if (teams[k] == 1) EXPECT_NE(teams[k + 1], 1) << k;
    }
    ASSERT_GE(starts.size(), 12u);
    EXPECT_LE(starts[0], 3);
    std::vector<int> gaps;
    for (size_t k = 1; k < starts.size(); ++k) gaps.push_back(starts[k] - starts[k - 1]);
    for (size_t k = 1; k < gaps.size(); ++k) EXPECT_GE(gaps[k] + 3, gaps[k - 1]) << k;
    // The first gaps double (give or take the other kind's try between).
    EXPECT_LE(gaps[0], 6);
    EXPECT_GE(gaps[3], 8);
    for (size_t k = gaps.size() - 4; k < gaps.size(); ++k) {
      EXPECT_GE(gaps[k], 64) << k;
      EXPECT_LE(gaps[k], 64 + 4) << k;
    }
  }
}

// A try is kept only when its last forward took less than nine tenths of
// the average: exactly nine tenths loses, one nanosecond less wins; the
// first forward of the try does not count, fast or slow.
TEST(TeamGauge, ATryIsKeptBelowNineTenthsOfTheAverage) {
  struct Case {
    i64 tried;
    bool kept;
  };
  for (bool slowFirst : {true, false})
    for (const Case c : {Case{900, false}, Case{899, true}, Case{950, false}, Case{100, true}}) {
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
      if (kept) EXPECT_EQ(mcnn_team::TeamFor(&g, 8), 4);
    }
}

// The average a try must beat follows the current team's forwards (each new
// one a quarter): after forwards of 2000 following one of 1000, a try of
// 1700 wins (the average is near 2000), one of 1850 loses.
TEST(TeamGauge, TheAverageFollowsTheCurrentTeamsForwards) {
  for (const i64 tried : {i64{1700}, i64{1850}}) {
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
    EXPECT_EQ(g.team, tried == 1700 ? 4 : 0) << tried;
  }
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

}  // namespace
