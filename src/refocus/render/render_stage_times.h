// Stage timers of the render, for the render benchmark only: compiled in when
// VL_RENDER_STAGE_TIMES is defined (a profiling build), empty otherwise.
//
// RENDER_STAGE(name) charges the wall time since the previous mark (or since
// RenderStageTimes_Reset) to `name`. Marks are made on the render's calling
// thread only, between stages, so a stage's time includes its wait for the
// pool's bands.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_STAGE_TIMES_H
#define VORLUNE_REFOCUS_RENDER_RENDER_STAGE_TIMES_H

#include "platform/vl_types.h"

#ifdef VL_RENDER_STAGE_TIMES
// Restarts the clock (the totals stay).
void RenderStageTimes_Reset();
void RenderStageTimes_Mark(const char* name);
// Clears the totals.
void RenderStageTimes_Clear();
// Number of named stages so far, and stage i's name, total and least
// nanoseconds (over the marks made since the totals were cleared).
i32 RenderStageTimes_Count();
const char* RenderStageTimes_Name(i32 i);
i64 RenderStageTimes_Total(i32 i);
i64 RenderStageTimes_Least(i32 i);
#define RENDER_STAGE(name) RenderStageTimes_Mark(name)
#else
#define RENDER_STAGE(name) ((void)0)
#endif

#endif
