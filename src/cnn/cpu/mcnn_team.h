// Team size of a network's forward from the times of earlier forwards.
//
// A forward splits each layer over a team and joins it before the next
// layer. On processors that other work keeps busy, team members lose their
// processor for a scheduler time slice at a time, and a join waits for the
// last of them: with a dozen joins a forward, a full team then takes several
// times the forward of the calling thread alone. The gauge keeps the team
// whose forwards are fastest: now and then it tries half the team, twice it
// or the calling thread alone (within 1 .. full) for kTryForwards forwards
// (one for the caller alone), and keeps the tried team when the last of
// them took less than 0.8 (a smaller team) or 0.95 (a larger one) of the
// current team's average; the caller alone is tried only while the team is
// not much faster than the caller's last try alone. A lost try doubles the
// forwards before the next try of its kind (up to kMaxBackoff), so a steady
// machine pays a few slower forwards in that many, one kind's losses do not
// hold back the others, and a team shrunk by a passing load grows back.
// Results never depend on the team: every band computes what it computes
// alone.
//
// The gauge is a plain record whose all-zero state means "full team", so it
// can live in zero-filled records.
#ifndef VORLUNE_CNN_CPU_MCNN_TEAM_H
#define VORLUNE_CNN_CPU_MCNN_TEAM_H

#include <time.h>

#include <atomic>

#include "platform/vl_types.h"

// Kinds of try: half the team, twice it, the calling thread alone.
enum McnnTryKind { MCNN_TRY_HALF = 0, MCNN_TRY_TWICE = 1, MCNN_TRY_ALONE = 2, MCNN_TRY_KINDS = 3 };

struct McnnTeamGauge {
  i32 team;                     // the team forwards take now (0: full)
  i32 wait[MCNN_TRY_KINDS];     // forwards of the current team left before the next try of each kind
  i32 backoff[MCNN_TRY_KINDS];  // forwards between tries of each kind (0: none lost yet)
  i32 trying;                   // forwards of the try under way so far (0: none)
  i32 kind;                     // its kind
  i32 tried;                    // the team being tried
  i32 next;                     // the kind looked at first for the next try
  i64 forwardNs;  // the current team's forward time, each new one weighing a quarter (0: none yet)
  i64 triedNs;    // the try's last forward
  i64 aloneNs;    // the last try of the calling thread alone (0: none yet)
};

namespace mcnn_team {

// Most forwards between two tries of one kind.
constexpr i32 kMaxBackoff = 64;
// A tried team is kept when the last forward of its try took less than this
// many thousandths of the current team's average: a smaller team must win
// clearly (a forward of a scattering machine that happens to be fast must
// not shrink a team that is faster on the whole), a larger one a little (it
// was given up for a smaller one that won clearly, so the two cannot take
// turns on a machine whose times do not change).
constexpr i64 kKeepSmallerPerMille = 800;
constexpr i64 kKeepLargerPerMille = 950;

// With 0, every forward takes the full team (the benchmarks compare both);
// 1, the default, sizes it by the gauge.
extern std::atomic<int> g_sizeByTimes;
inline void SizeByTimes(int on) { g_sizeByTimes.store(on ? 1 : 0, std::memory_order_relaxed); }

// With 1, the default, a forward keeps its team's other members awake on
// their pool from its first layer to its last (WorkerPool_KeepSpinning): a
// layer run on the calling thread alone, or the set-up of the next one,
// often outlasts the pool's short spin, and a layer whose workers must be
// woken first starts on the calling thread alone and ends when the last
// woken worker ends its band. With 0 the members sleep between layers like
// any idle worker (the benchmarks compare both).
extern std::atomic<int> g_keepAwake;
inline void KeepAwake(int on) { g_keepAwake.store(on ? 1 : 0, std::memory_order_relaxed); }
inline bool KeepsAwake() { return g_keepAwake.load(std::memory_order_relaxed) != 0; }

inline i64 NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<i64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The caller alone is not tried while the current team's average is below
// this many thousandths of the caller's last try alone: a team that fast
// gains more than the caller alone could win back; a load that slows the
// team lifts its average above the bar again.
constexpr i64 kAloneBarPerMille = 600;

// Forwards a try of a team of several takes: the last of them counts, so
// that the first forward's wake-up of workers asleep since the last try does
// not decide (the fastest of them would be measured against the current
// team's mean, which favours the try on a machine whose times scatter). A
// try of the calling thread alone wakes nobody: one forward.
constexpr i32 kTryForwards = 2;

// The team the next forward takes (1 .. full).
inline i32 TeamFor(McnnTeamGauge* g, i32 full) {
  if (full < 1) full = 1;
  if (!g_sizeByTimes.load(std::memory_order_relaxed) || full == 1) {
    g->trying = 0;
    return full;
  }
  const i32 team = g->team <= 0 || g->team >= full ? full : g->team;
  if (g->trying > 0) return g->tried;
  if (g->forwardNs <= 0) return team;
  // The kinds in turn, each after its own wait, skipping those the range
  // does not allow (the caller alone: the team most robust under load, which
  // a half team may not beat when every join waits for a preempted member).
  const i32 twice = team < full ? (2 * team < full ? 2 * team : full) : 0;
  const bool alone = team > 1 && (g->aloneNs <= 0 || 1000 * g->forwardNs >= kAloneBarPerMille * g->aloneNs);
  const i32 choices[MCNN_TRY_KINDS] = {team / 2 > 1 ? team / 2 : 0, twice, alone ? 1 : 0};
  for (i32 k = 0; k < MCNN_TRY_KINDS; ++k) {
    const i32 kind = (g->next + k) % MCNN_TRY_KINDS;
    if (choices[kind] == 0 || g->wait[kind] > 0) continue;
    g->next = (kind + 1) % MCNN_TRY_KINDS;
    g->trying = 1;
    g->kind = kind;
    g->tried = choices[kind];
    g->triedNs = 0;
    return g->tried;
  }
  for (i32& w : g->wait)
    if (w > 0) --w;
  return team;
}

// After a forward run with team `ran` (as TeamFor gave it) that took
// `forwardNs`.
inline void Record(McnnTeamGauge* g, i32 ran, i32 full, i64 forwardNs) {
  if (!g_sizeByTimes.load(std::memory_order_relaxed) || forwardNs <= 0) {
    g->trying = 0;
    return;
  }
  if (g->trying > 0) {
    g->triedNs = forwardNs;
    if (g->trying++ < (ran > 1 ? kTryForwards : 1)) return;
    g->trying = 0;
    if (g->kind == MCNN_TRY_ALONE) g->aloneNs = forwardNs;
    const i64 keep = g->kind == MCNN_TRY_TWICE ? kKeepLargerPerMille : kKeepSmallerPerMille;
    if (1000 * g->triedNs < keep * g->forwardNs) {
      // A new team: every kind may be tried again soon, one after another.
      g->team = ran >= full ? 0 : ran;
      g->forwardNs = g->triedNs;
      for (i32 k = 0; k < MCNN_TRY_KINDS; ++k) {
        g->backoff[k] = 0;
        g->wait[k] = 1 + k;
      }
    } else {
      i32& b = g->backoff[g->kind];
      b = b < 1 ? 1 : (2 * b > kMaxBackoff ? kMaxBackoff : 2 * b);
      g->wait[g->kind] = b;
    }
    return;
  }
  g->forwardNs = g->forwardNs <= 0 ? forwardNs : (3 * g->forwardNs + forwardNs) / 4;
}

}  // namespace mcnn_team

#endif
