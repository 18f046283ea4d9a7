/*
 * Accumulates wall time per name in one unlocked static table: a mark measures from the previous
 * mark, finds its name by string comparison and updates that entry's total and minimum.
 */
#include "refocus/render/render_stage_times.h"

#ifdef VL_RENDER_STAGE_TIMES
#include <chrono>
#include <cstring>

namespace {

constexpr i32 kMaxStages = 64;

struct Times {
  const char* name[kMaxStages];
  i64 total[kMaxStages];
  i64 least[kMaxStages];
  i32 count = 0;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

Times& T() {
  static Times t;
  return t;
}

}  // namespace

void RenderStageTimes_Reset() { T().last = std::chrono::steady_clock::now(); }

void RenderStageTimes_Mark(const char* name) {
  Times& t = T();
  const auto now = std::chrono::steady_clock::now();
  const i64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - t.last).count();
  t.last = now;
  i32 i = 0;
  while (i < t.count && std::strcmp(t.name[i], name) != 0) ++i;
  if (i == t.count) {
    // The clock has already moved, so a 65th name's time is dropped and not charged to the next
    // stage.
    if (t.count == kMaxStages) return;
    // Keeps the pointer, so the string must outlive the table's use.
    t.name[t.count] = name;
    t.total[t.count] = 0;
    t.least[t.count++] = ns;
  }
  t.total[i] += ns;
  if (ns < t.least[i]) t.least[i] = ns;
}

void RenderStageTimes_Clear() { T().count = 0; }
i32 RenderStageTimes_Count() { return T().count; }
const char* RenderStageTimes_Name(i32 i) { return T().name[i]; }
i64 RenderStageTimes_Total(i32 i) { return T().total[i]; }
i64 RenderStageTimes_Least(i32 i) { return T().least[i]; }
#endif
