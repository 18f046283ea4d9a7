// The DBF solve's local bias, taken back out.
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
// Holes (0 in the matched map) have no residual of their own; they take
// their window's mean when it is positive (farther, the larger value) and
// keep the solve's value otherwise. The solve pulls holes toward the near
// matched pixels that share their vertex; a window whose matched pixels the
// solve also put nearer than the matcher did says so, and the holes, mostly
// background the auxiliary view cannot see, go back with them. A negative
// mean would carry the holes further forward, toward the near side.
#ifndef VORLUNE_REFOCUS_DISPARITY_DBF_BIAS_H
#define VORLUNE_REFOCUS_DISPARITY_DBF_BIAS_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Half side of the window whose matched residuals are averaged.
constexpr i32 kDbfBiasRadius = 6;
// Largest residual, either sign, that enters the mean as it is.
constexpr i32 kDbfBiasClip = 16;

// With shift = round(mean of clip(matched - map, -clip, clip)) over the
// matched pixels (non-zero in `matched`, the map before the solve) of the
// (2 radius + 1)^2 window around a pixel (cut at the borders; the residuals
// are those of the map as it comes in), rounded to nearest with halves away
// from zero:
//   a matched pixel:                            map += shift
//   a hole with a matched pixel in its window:  map += max(shift, 0)
// each result saturated to 0..255. Both maps are 8-bit of one size. Runs
// in eight row bands (the same bytes with or without a pool). VL_NO_MEMORY
// (map unchanged) when the work planes cannot be taken from mem; VL_BAD_ARG
// for maps of another type or size, or a radius or clip outside 0..255.
i32 Dbf_CorrectBias(WorkerPool* pool, const cv::Mat* matched, cv::Mat* map, i32 radius, i32 clip, MemHandle mem);

#endif
