// Segment refinement of a disparity map: the map is cut into 4-connected
// regions of equal value; regions that look unreliable (small and isolated,
// outside the plausible range, or small, compact and textureless in the
// guide) are rejected and refilled, sweep after sweep, from their accepted
// neighbours weighted by the square root of those neighbours' confidence.
#ifndef VORLUNE_DEPTH_DEPTH_SEGMENT_H
#define VORLUNE_DEPTH_DEPTH_SEGMENT_H

#include "platform/vl_types.h"

#define SEGMENT_MAX_LABELS 20000

// Per region (label 0 stays empty).
typedef struct SegmentStats {
  i32 value;
  i32 count;
  i64 confidenceSum;
  i64 guideSum;
  i64 guideSumSq;
  i32 rejected;
  i32 minX, maxX, minY, maxY;
} SegmentStats;

// Guide G, map M (in and out) and confidence Q, all w x h at pitch p; N the
// disparity index count. Nothing changes without memory or when the map has
// more than 19999 regions.
void SegmentRefine_Apply(MemHandle mem, const u8* guide, u8* map, const u8* confidence, i32 w, i32 h, i32 pitch,
                         i32 N);

#endif
