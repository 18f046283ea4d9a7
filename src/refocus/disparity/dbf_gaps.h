// The DBF step's holes in gaps of a near object, given the background seen
// through them.
//
// A gap in a near object (between a wheel's spokes, between an engine and a
// fork) is narrower in the auxiliary view than the disparity step between
// the object and what lies behind it, so the background seen through the
// gap is hidden in that view and the matcher leaves the whole gap unmatched:
// a run of holes with the near object's value on both sides. The solve, the
// bias correction and the planes all continue the near object into it,
// since every matched pixel around the gap is near.
//
// Dbf_RaiseSeenThrough looks past the object: along the line from each side
// of such a run it crosses the object (matched pixels within
// kDbfGapSideTolerance of that side's value, and holes) and takes the first
// matched pixel that lies clearly farther, the background beyond the
// object. Where the run's brightness is closer to that background's than to
// either side of the object's, by more than kDbfGapLumaMargin, the run is
// taken as seen-through background and its holes are raised to (never
// lowered below) the background's value. Rows and columns are both looked
// along; each only raises, so the order does not matter. Matched pixels
// never change. The value a hole is raised to depends on the matched map
// and the guide only, never on the map itself.
//
// "Farther" is the larger value, as everywhere in the step.
#ifndef VORLUNE_REFOCUS_DISPARITY_DBF_GAPS_H
#define VORLUNE_REFOCUS_DISPARITY_DBF_GAPS_H

#include <cstddef>

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Largest difference of a run's two side values for the run to lie inside
// one object (a larger step is an object's edge, left to the other fills).
constexpr i32 kDbfGapAlike = 8;
// Largest difference from a side's value of a matched pixel still taken as
// the object when looking past it; a farther one beyond this is the
// background.
constexpr i32 kDbfGapSideTolerance = 16;
// Most pixels looked at from a side (the side pixel included) before the
// search for the background gives up.
constexpr i32 kDbfGapReach = 96;
// Matched pixels averaged for a side's or the background's brightness.
constexpr i32 kDbfGapLumaSamples = 4;
// How much closer (luma levels) the run's mean brightness must be to the
// background's than to the nearer of the two sides'.
constexpr f64 kDbfGapLumaMargin = 5.0;

// The weight the gaps' values carry into the solve: the matcher's full
// confidence, a matched pixel's.
constexpr i32 kDbfGapConfidence = 16384;

// One line of n samples of the three planes: element k of a plane at offset
// k * its step (in bytes; negative steps allowed).
struct DbfLine {
  const u8* matched;
  ptrdiff_t matchedStep;
  const u8* luma;
  ptrdiff_t lumaStep;
  u8* map;
  ptrdiff_t mapStep;
  i32 n;
};

// One line: for
// every run of zeros [x, e) of `matched` with 0 < x and e < n and
// |matched[x - 1] - matched[e]| <= kDbfGapAlike:
//   h  = mean luma over the run;
//   sl = mean luma of the first kDbfGapLumaSamples matched samples from
//        x - 1 down to 0 (fewer where the line has fewer), sr the same from
//        e up to n - 1;
//   on the left, i runs from x - 1 down over at most kDbfGapReach samples
//   while matched[i] is 0 or within kDbfGapSideTolerance of matched[x - 1];
//   the first other sample, when it lies within those kDbfGapReach and
//   matched[i] > matched[x - 1] + kDbfGapSideTolerance, is the left
//   background: value matched[i], luma bl = mean of the first
//   kDbfGapLumaSamples matched samples from i down; on the right the same
//   from e up against matched[e];
//   of the backgrounds found with |h - b| < min(|h - sl|, |h - sr|) -
//   kDbfGapLumaMargin the one with the smaller |h - b| (the left one on a
//   tie) raises every map sample of the run to at least its value.
void Dbf_RaiseSeenThroughLine(const DbfLine& line);

// Dbf_RaiseSeenThroughLine on every row, then on every column (both read
// only `matched` and `luma`, so the order does not matter), each pass in 8
// bands of lines on the pool (null: the calling thread); the bytes do not
// depend on the pool. All three maps 8-bit of one size; VL_BAD_ARG otherwise.
i32 Dbf_RaiseSeenThrough(WorkerPool* pool, const cv::Mat* luma, const cv::Mat* matched, cv::Mat* map);

// Rows [rowBegin, rowEnd) of three 8-bit planes of cols samples (row steps
// in bytes): out[i] = matched[i] where that is not 0, else seen[i]. The
// clamp after the solve bounds each matched pixel by the matched values
// around it; with the gaps' raises among them a matched pixel beside a gap
// may come out as far as the background seen through the gap. Takes no
// memory.
void Dbf_MatchedWithGaps(const u8* matched, i32 matchedStep, const u8* seen, i32 seenStep, u8* out, i32 outStep,
                         i32 cols, i32 rowBegin, i32 rowEnd);

// The gaps' values as targets of the solve, rows [rowBegin, rowEnd) of
// three planes of cols samples (steps in elements): wherever
// seen[i] > map[i], map[i] = seen[i] and confidence[i] = weight; every
// other element keeps its value. seen: the raises Dbf_RaiseSeenThrough
// gives a plane of zeros. The solve then carries the background seen
// through a gap into the uncertain matched pixels around it, those the
// matcher gave the near object's value with a low confidence, where the
// raise after the solve reaches the holes alone. Takes no memory.
void Dbf_SetGapTargets(const u8* seen, i32 seenStep, u8* map, i32 mapStep, i32* confidence, i32 confStep,
                       i32 cols, i32 weight, i32 rowBegin, i32 rowEnd);

#endif
