// What the DBF solve keeps of the matcher's map.
//
// The bilateral-grid solve gives every pixel the value of its grid vertex,
// and a vertex gathers all pixels of one colour cell of a 24 x 24 tile. Two
// faults follow on real pairs:
// - a matched pixel next to a depth edge shares its vertex with pixels of
//   the other side and comes out between the two depths, so the map loses
//   order the matcher had;
// - a hole (0, no match) weighs 1 against the thousands of a matched pixel,
//   so it takes whatever its vertex's matched pixels say, even when those lie
//   in front of it.
// Dbf_FillHolesFromRow gives the holes, before the solve, the value and a
// real (if low) weight of the farther of their row neighbours, where the
// auxiliary view's occlusions put them; Dbf_ClampToMatched, after the solve,
// keeps every matched pixel within the range of the matched values around
// it, so the solve can smooth it but not carry it across an edge.
//
// "Farther" is the larger value: the matcher's table puts the bottom of its
// search window (the farthest disparity) at 255.
#ifndef VORLUNE_REFOCUS_DISPARITY_DBF_MATCHED_H
#define VORLUNE_REFOCUS_DISPARITY_DBF_MATCHED_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// The weight the holes take into the solve: a sixteenth of the matcher's
// full confidence (16384) for a run whose two sides are alike.
constexpr i32 kDbfHoleConfidence = 1024;
// The main view is the left one of the rectified pair, so the background
// beside a near object's left edge is what the right view cannot see: a run
// whose left side is farther is such an occlusion, and the farther value is
// the right one; it weighs twice a plain hole's. A run whose right side is
// farther has no occlusion to explain it (the matcher failed there), and the
// farther value is only a guess: a quarter of a plain hole's weight.
constexpr i32 kDbfOcclusionConfidence = 2048;
constexpr i32 kDbfGuessConfidence = 256;
// Half side of the window whose matched values bound a matched pixel.
constexpr i32 kDbfClampRadius = 7;

// Rows [rowBegin, rowEnd) of an 8-bit map (row step mapStep) and its 32-bit
// confidence (row step confStep, in elements), in place: every run of zeros
// of a row with a value on either side takes the larger of the two, and its
// confidence becomes leftFarther when the left value is the larger,
// rightFarther when the right one is, holeConfidence when they are equal.
// Runs that touch the left or right border (and rows without any value) stay
// as they are.
void Dbf_FillHolesFromRow(u8* map, i32 mapStep, i32* confidence, i32 confStep, i32 cols, i32 holeConfidence,
                          i32 leftFarther, i32 rightFarther, i32 rowBegin, i32 rowEnd);

// Every pixel of `map` whose value in `matched` (the map before the solve,
// 0 = hole) is non-zero is clamped to [lo, hi], the smallest and largest
// non-zero value of `matched` in the (2 radius + 1)^2 window around it (cut
// at the borders); holes keep their value. Both maps are 8-bit of one size.
// Runs in eight row bands (the same bytes with or without a pool).
// VL_NO_MEMORY (map unchanged) when the work planes cannot be taken from
// mem; VL_BAD_ARG for maps of another type or size or a negative radius.
i32 Dbf_ClampToMatched(WorkerPool* pool, const cv::Mat* matched, cv::Mat* map, i32 radius, MemHandle mem);

#endif
