// Refinements of the task map (view size, rows at iMapPitch) guided by the
// rectified main colour view: level-by-level guided re-labelling, weighted
// medians under local colour affinities, and a sub-pixel parabola fit on a
// packed cost volume. Each takes its memory from the process heap and leaves
// the map unchanged without it.
#ifndef VORLUNE_DEPTH_DEPTH_REFINE_H
#define VORLUNE_DEPTH_DEPTH_REFINE_H

#include "depth/depth_engine.h"

void DepthEngine_GuidedLabelRefine(DepthEngine* eng);
// Radius 5 (window 121, eps 0.001; the border of 5 becomes 0) and radius 9
// (window 361, eps 0.0001; flat centres and the border keep their values).
// A median in histogram bin b (bin = value >> 1) writes 2 b.
void DepthEngine_AffinityMedian(DepthEngine* eng);
void DepthEngine_AffinityMedianWide(DepthEngine* eng);
// out = d, moved to d - delta where the parabola through K(d - 1), K(d),
// K(d + 1) has its vertex within half an index.
void Disparity_SubpixelParabola(const DepthEngine* eng, const i16* K, const u8* d, f32* out);

#endif
