// The DBF step's holes, continued from the surfaces around them.
//
// The solve gives a hole (0 in the matcher's map) the value of its grid
// vertex, that is a level shared with the matched pixels of its colour cell
// in a 24 x 24 tile; a floor or a wall that slants through the hole comes
// out as a step, and a hole whose cell is mostly the near object takes the
// near level. Dbf_FillHolesFromPlanes cuts the main view's luma into small
// regions of one brightness, fits a plane d = a x + b y + c to the matched
// pixels of each region, and gives the region's holes the plane's value
// where the plane is well supported: enough matched pixels, and most of them
// close to it. Elsewhere the holes keep the solve's value. Matched pixels
// never change.
//
// A region is grown from a seed depth-first over 4-neighbours whose luma
// lies within the tolerance of the seed's (not of the neighbour's: a slow
// gradient must not carry it across the picture), and stops at a size cap,
// so a region stays local even on a flat background. Depth-first growth
// gives long regions that follow a surface's band of one brightness; on the
// real pairs they hold more of a slanted surface's matched pixels on both
// sides of a hole than the rounder breadth-first regions do.
#ifndef VORLUNE_REFOCUS_DISPARITY_DBF_HOLES_H
#define VORLUNE_REFOCUS_DISPARITY_DBF_HOLES_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Largest luma difference from a region's seed.
constexpr i32 kDbfSegmentTolerance = 6;
// Most pixels of one region.
constexpr i32 kDbfSegmentMax = 1000;
// Fewest matched pixels a plane is fitted to (in every round).
constexpr i32 kDbfPlaneMinSupport = 30;
// Fewest matched pixels per ten of the region's pixels.
constexpr i32 kDbfPlaneMinShareTenths = 3;
// Largest median distance (levels) of the region's matched pixels from the
// last fit for the plane to be used.
constexpr f64 kDbfPlaneMaxMedian = 2.0;

// Regions: seeds in raster order, each at the first pixel no region holds
// yet; a region grows by a last-in first-out stack that starts with the
// seed: the pixel on top is taken, and its 4-neighbours (right, left, down,
// up) held by no region, not on the stack and with |luma - seed's luma| <=
// kDbfSegmentTolerance are pushed in that order, until the stack is empty or
// kDbfSegmentMax pixels are taken (pixels left on the stack stay free).
// For a region with at least one hole, n matched pixels (non-zero in
// `matched`), n >= kDbfPlaneMinSupport and 10 n >= kDbfPlaneMinShareTenths *
// size: four least-squares fits of d = a x + b y + c (x, y relative to the
// seed), the first over all n matched pixels, each next one over those
// within max(2, 2.5 m) of the previous fit (m: the median of the previous
// fit's |residuals| over all n), every fit over at least
// kDbfPlaneMinSupport pixels with a regular normal matrix; the plane is used
// when the last fit's median |residual| over all n is at most
// kDbfPlaneMaxMedian, and each hole of the region then becomes the plane's
// value rounded to nearest and saturated to 1..255. luma, matched and map
// are 8-bit of one size. VL_NO_MEMORY (map unchanged) when the work planes
// cannot be taken from mem; VL_BAD_ARG for maps of another type or size.
i32 Dbf_FillHolesFromPlanes(const cv::Mat* luma, const cv::Mat* matched, cv::Mat* map, MemHandle mem);

// The same fill in parts, for a caller that finds the planes beside other
// work: the growth and the fits read only the guide and the matched map,
// never the map the holes go to, so they may run while that map is still
// being made, and their answer is written into it afterwards.
// Dbf_PlaneFillBegin takes the work block from mem (VL_NO_MEMORY, with
// nothing taken, when mem has no room; VL_BAD_ARG, nothing taken, for
// planes of another type or size; an empty pair takes nothing and finds
// nothing). Dbf_PlaneFillFind (a pool task body, argument the record)
// copies luma and matched into the block, grows the regions and fits their
// planes, keeping each used plane's values for its holes in the block; it
// takes no memory and writes nothing outside the block, and luma and
// matched must stay as they are until it returns. Dbf_PlaneFillApply
// writes those values into map (8-bit of luma's size; its other pixels
// keep theirs), in row bands on the pool, and Dbf_PlaneFillEnd gives the
// block back. Begin, Find, Apply and End in turn give
// Dbf_FillHolesFromPlanes' bytes.
struct DbfPlaneFill {
  u8* block;  // null: nothing taken
  MemHandle mem;
  const cv::Mat* luma;
  const cv::Mat* matched;
  i32 rows, cols;
};
i32 Dbf_PlaneFillBegin(DbfPlaneFill* fill, const cv::Mat* luma, const cv::Mat* matched, MemHandle mem);
void Dbf_PlaneFillFind(void* fill);
void Dbf_PlaneFillApply(WorkerPool* pool, const DbfPlaneFill* fill, cv::Mat* map);
void Dbf_PlaneFillEnd(DbfPlaneFill* fill);

#endif
