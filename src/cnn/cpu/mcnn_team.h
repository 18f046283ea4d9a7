// Team size of a network's forward from the times of earlier forwards.
//
// A forward splits each layer over a team and joins it before the next
// layer. On processors that other work keeps busy, team members lose their
// processor for a scheduler time slice at a time, and a join waits for the
// last of them: with a dozen joins a forward, a full team then takes several
// times the forward of the calling thread alone. The gauge keeps the team
// whose forwards are fastest: now and then kTryForwards forwards try half
// the team, twice it or the calling thread alone (in turn, within
// 1 .. full), and the tried team is kept when the faster of them took less
// than kKeepTenths tenths of the current team's average. A try that loses
// doubles the forwards before the next one (up to kMaxBackoff), so a steady
// machine pays kTryForwards slower forwards in that many, and a team shrunk
// by a passing load grows back. Results never depend on the team: every
// band computes what it computes alone.
//
// The gauge is a plain record whose all-zero state means "full team", so it
// can live in zero-filled records.
#ifndef VORLUNE_CNN_CPU_MCNN_TEAM_H
#define VORLUNE_CNN_CPU_MCNN_TEAM_H

#include <time.h>

#include <atomic>

#include "platform/vl_types.h"

struct McnnTeamGauge {
  i32 team;       // the team forwards take now (0: full)
  i32 wait;       // forwards left before the next try
  i32 backoff;    // forwards between tries (0: none lost yet)
  i32 trying;     // forwards of the try under way (0: none)
  i32 lastTry;    // the kind of try to make next (see TeamFor)
  i32 tried;      // the team being tried
  i64 forwardNs;  // the current team's forward time, each new one weighing a quarter (0: none yet)
  i64 triedNs;    // the try's fastest forward so far
};

namespace mcnn_team {

// Most forwards between two tries.
constexpr i32 kMaxBackoff = 32;
// A tried team is kept when the faster forward of its try took less than
// this many tenths of the current team's average.
constexpr i64 kKeepTenths = 9;

// With 0, every forward takes the full team (the benchmarks compare both);
// 1, the default, sizes it by the gauge.
extern std::atomic<int> g_sizeByTimes;
inline void SizeByTimes(int on) { g_sizeByTimes.store(on ? 1 : 0, std::memory_order_relaxed); }

inline i64 NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<i64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The team the next forward takes (1 .. full).
inline i32 TeamFor(McnnTeamGauge* g, i32 full) {
  if (full < 1) full = 1;
  if (!g_sizeByTimes.load(std::memory_order_relaxed) || full == 1) {
    g->trying = 0;
    return full;
  }
  const i32 team = g->team <= 0 || g->team >= full ? full : g->team;
  if (g->trying > 0) return g->tried;
  if (g->forwardNs <= 0 || g->wait > 0) {
    if (g->wait > 0) --g->wait;
    return team;
  }
  // Half, twice and the caller alone in turn, skipping those the range
  // does not allow (the caller alone: the team most robust under load, which
  // a half team may not beat when every join waits for a preempted member).
  const i32 twice = team < full ? (2 * team < full ? 2 * team : full) : 0;
  const i32 choices[3] = {team / 2 > 1 ? team / 2 : 0, twice, team > 1 ? 1 : 0};
  for (i32 k = 0; k < 3; ++k) {
    const i32 kind = (g->lastTry + k) % 3;
    if (choices[kind] == 0) continue;
    g->lastTry = (kind + 1) % 3;
    g->trying = 1;
    g->tried = choices[kind];
    g->triedNs = 0;
    return g->tried;
  }
  return team;
}

// Forwards a try takes: the faster of them counts, so that the first
// forward's wake-up of workers asleep since the last try does not decide.
constexpr i32 kTryForwards = 2;

// After a forward run with team `ran` (as TeamFor gave it) that took
// `forwardNs`.
inline void Record(McnnTeamGauge* g, i32 ran, i32 full, i64 forwardNs) {
  if (!g_sizeByTimes.load(std::memory_order_relaxed) || forwardNs <= 0) {
    g->trying = 0;
    return;
  }
  if (g->trying > 0) {
    if (g->triedNs <= 0 || forwardNs < g->triedNs) g->triedNs = forwardNs;
    if (g->trying++ < kTryForwards) return;
    g->trying = 0;
    if (10 * g->triedNs < kKeepTenths * g->forwardNs) {
      g->team = ran >= full ? 0 : ran;
      g->forwardNs = g->triedNs;
      g->backoff = 0;
      g->wait = 1;
    } else {
      g->backoff = g->backoff < 1 ? 1 : (2 * g->backoff > kMaxBackoff ? kMaxBackoff : 2 * g->backoff);
      g->wait = g->backoff;
    }
    return;
  }
  g->forwardNs = g->forwardNs <= 0 ? forwardNs : (3 * g->forwardNs + forwardNs) / 4;
}

}  // namespace mcnn_team

#endif
