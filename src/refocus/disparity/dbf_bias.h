// The DBF solve's local bias on matched pixels, taken back out.
//
// The bilateral-grid solve gives every pixel the value of its grid vertex,
// and a vertex spans a 24 x 24 tile of one colour cell. A surface whose
// depth changes across the tile (a floor, a slanted wall) comes out as one
// level per tile: the solve's answer is off by a bias that changes slowly
// and is the same in sign for all the matched pixels of a small window.
// Dbf_CorrectBias adds back the mean of the matched pixels' residuals
// (matched value minus solved value) over a small window. Each residual is
// clipped first: a large residual is a matcher error the solve rightly
// overruled (or a pixel across a depth edge), and one of those must not pull
// its neighbours back toward it; the clip bounds its share of the mean.
// Holes (0 in the matched map) keep the solve's value: they have no
// residual of their own, and the row fill's streaks would come back through
// a correction taken from one side.
#ifndef VORLUNE_REFOCUS_DISPARITY_DBF_BIAS_H
#define VORLUNE_REFOCUS_DISPARITY_DBF_BIAS_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Half side of the window whose matched residuals are averaged.
constexpr i32 kDbfBiasRadius = 6;
// Largest residual, either sign, that enters the mean as it is.
constexpr i32 kDbfBiasClip = 16;

// For every pixel whose value in `matched` (the map before the solve, 0 =
// hole) is non-zero:
//   map += round(mean of clip(matched - map, -clip, clip))
// over the matched pixels of the (2 radius + 1)^2 window around it (cut at
// the borders; the residuals are those of the map as it comes in), rounded
// to nearest with halves away from zero and the result saturated to 0..255.
// Holes keep their value. Both maps are 8-bit of one size. Runs in eight row
// bands (the same bytes with or without a pool). VL_NO_MEMORY (map
// unchanged) when the work planes cannot be taken from mem; VL_BAD_ARG for
// maps of another type or size, or a radius or clip outside 0..255.
i32 Dbf_CorrectBias(WorkerPool* pool, const cv::Mat* matched, cv::Mat* map, i32 radius, i32 clip, MemHandle mem);

#endif
