// Prior-guided refinement and final adjustment of the prior-guided level.
//
// Map grid: Hs x Ws (refined disparity, confidence, guard; pitches in
// elements). Working grid: H x W (luma, prior plane P2, edge mask P5 and the
// masks built here). A working pixel (y, x) reads map pixel
// (CensusStereo_PriorMapIndex(y, iRowMul, iRowDiv, Hs),
//  CensusStereo_PriorMapIndex(x, iColMul, iColDiv, Ws)).
// With m = 16 iDispMin a map value d is valid when d >= m; its relative
// disparity is rel(d) = (d >> 4) - iDispMin. A prior value v != 0 stands for
// the disparity p(v) = K / v + offset.
//
// The refinement rejects (code m - 128) or halves the confidence of the
// largest disparities of bright pixels in large regions the prior does not
// reach, and snaps saturated pixels of given regions to the upper
// percentile. The adjustment flattens the map to its mean or pulls values
// that stray from the prior onto it, depending on the prior's coverage and
// spread.
//
// Working images that no memory handle is named for come from the process
// heap (handle 0).
#ifndef VORLUNE_REFOCUS_STEREO_PRIOR_REFINE_H
#define VORLUNE_REFOCUS_STEREO_PRIOR_REFINE_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"

// The 24-byte refinement record: rectangles (left, top, right, bottom,
// inclusive), one orientation per rectangle, their count.
typedef struct CensusStereoRefineRecord {
  const i32* piRects;
  const i32* piOrient;
  i32 iCount;
} CensusStereoRefineRecord;

// Type 1. VL_OK, or VL_NO_MEMORY when a working image cannot be had (nothing
// changed).
i32 CensusStereo_PriorRefine(WorkerPool* pool, MemHandle mem, i32 H, i32 W, i32 Hs, i32 Ws, i32 H0, i32 W0,
                             const u8* luma, i32 lumaPitch, DisparityMapS16* disp, i32 dispPitch, u16* conf,
                             i32 confPitch, const u8* guard, i32 guardPitch, const cv::Mat& P2, const cv::Mat& P5,
                             i32 iDispMin, i32 N, i32 iRowDiv, i32 iRowMul, i32 iColDiv, i32 iColMul,
                             const CensusStereoRefineRecord* record);

// Type 2: the two passes are limited to the intersection of the two
// rectangles rects[0..3], rects[4..7] (in the H0 x W0 frame of the first
// input image), scaled to the working grid. A one-row (one-column) first
// image stands for every working row (column).
i32 CensusStereo_PriorRefineRoi(WorkerPool* pool, MemHandle mem, i32 H, i32 W, i32 Hs, i32 Ws, i32 H0, i32 W0,
                                const i32* rects, const u8* luma, i32 lumaPitch, DisparityMapS16* disp,
                                i32 dispPitch, u16* conf, i32 confPitch, const u8* guard, i32 guardPitch,
                                const cv::Mat& P2, const cv::Mat& P5, i32 iDispMin, i32 N, i32 iRowDiv,
                                i32 iRowMul, i32 iColDiv, i32 iColMul, const CensusStereoRefineRecord* record);

// Region mask of the refinement record: each rectangle (l, t, r, b) with
// orientation o, w = r - l, h = b - t, e(v) = trunc(0.25 v + 0.5), grown by
//   o = 1: left and right by e(w), bottom by h;
//   o = 2: right by w, top and bottom by e(h);
//   o = 3: left by w, top and bottom by e(h);
//   o = 4: left and right by e(w), top by h;
// (other orientations unchanged), clipped to the mask and filled with 255.
void CensusStereo_PriorRegionMask(const CensusStereoRefineRecord* record, cv::Mat* region);

// Working-grid range of the type-2 passes: rows [*first, *end), columns
// [*colFirst, *colEnd), clipped to the grid (empty when the rectangles do
// not overlap).
void CensusStereo_PriorRoiRange(const i32* rects, i32 H, i32 W, i32 H0, i32 W0, i32* first, i32* end,
                                i32* colFirst, i32* colEnd);

// Type 1 final adjustment. VL_OK, or VL_NO_MEMORY when a working image
// cannot be had (map unchanged).
i32 CensusStereo_PriorAdjust(f64 K, f64 offset, i32 Hs, i32 Ws, i32 H, i32 W, i32 H0, i32 W0,
                             DisparityMapS16* disp, i32 dispPitch, const cv::Mat& P2, const cv::Mat& P5,
                             i32 iDispMin, i32 iRowDiv, i32 iRowMul, i32 iColDiv, i32 iColMul);

// Type 2: the coverage is measured against the mean area of the two
// rectangles scaled to the working grid.
i32 CensusStereo_PriorAdjustRoi(f64 K, f64 offset, i32 Hs, i32 Ws, i32 H, i32 W, i32 H0, i32 W0,
                                DisparityMapS16* disp, i32 dispPitch, const cv::Mat& P2, const cv::Mat& P5,
                                const i32* rects, i32 iDispMin, i32 iRowDiv, i32 iRowMul, i32 iColDiv,
                                i32 iColMul);

// Hole mask (rows x columns, 8-bit, written in place): 255 over the large
// regions of a quarter grid that lie far from every prior sample. Flood
// stack and label counters come from mem. When any working memory cannot be
// had the mask keeps what it held and VL_NO_MEMORY is returned; else VL_OK.
i32 CensusStereo_PriorHoleMask(WorkerPool* pool, MemHandle mem, i32 rows, i32 cols, const cv::Mat& prior,
                               cv::Mat* hole);

// Arguments of the two passes (and their band bodies). Rows [first, end),
// columns [colFirst, colEnd) of the working grid.
typedef struct CensusStereoPriorPass {
  i32 Hs;
  i32 Ws;
  i32 first;
  i32 end;
  i32 colFirst;
  i32 colEnd;
  const u8* luma;
  i32 lumaPitch;
  const u8* guard;
  i32 guardPitch;
  const u8* P2;
  i32 P2Pitch;
  const u8* P5;
  i32 P5Pitch;
  const u8* mask;  // hole mask (reject) or region mask (snap)
  i32 maskPitch;
  DisparityMapS16* disp;
  i32 dispPitch;
  u16* conf;  // reject pass only
  i32 confPitch;
  i32 iRowDiv;
  i32 iRowMul;
  i32 iColDiv;
  i32 iColMul;
  i32 iDispMin;
  i32 lo;
  i32 hi;
} CensusStereoPriorPass;

// Reject pass: where d is valid, guard <= 9, P2 = P5 = 0, luma s >= 61,
// rel(d) >= hi and the hole mask is set: s <= 100 halves the confidence,
// s > 100 writes m - 128.
void CensusStereo_PriorRejectRows(void* pass);
// Snap pass: where d is valid, guard <= 9, P2 = P5 = 0, luma = 255, the
// region mask is set and rel(d) >= (lo + hi) / 2, the value becomes
// (hi + iDispMin) * 16.
void CensusStereo_PriorSnapRows(void* pass);

// The passes over a range: four row bands with a pool, their borders moved to
// the first working row of a new map row so no two bands share a map row.
// The range is clipped to the working grid (H x W = P2's size).
void CensusStereo_PriorRejectPass(WorkerPool* pool, i32 Hs, i32 Ws, i32 first, i32 end, i32 colFirst, i32 colEnd,
                                  const u8* luma, i32 lumaPitch, const u8* guard, i32 guardPitch,
                                  const cv::Mat& P2, const cv::Mat& P5, const cv::Mat& hole, DisparityMapS16* disp,
                                  i32 dispPitch, u16* conf, i32 confPitch, i32 iRowDiv, i32 iRowMul, i32 iColDiv,
                                  i32 iColMul, i32 iDispMin, i32 hi);
void CensusStereo_PriorSnapPass(WorkerPool* pool, i32 Hs, i32 Ws, i32 first, i32 end, i32 colFirst, i32 colEnd,
                                const u8* luma, i32 lumaPitch, const u8* guard, i32 guardPitch, const cv::Mat& P2,
                                const cv::Mat& P5, const cv::Mat& region, DisparityMapS16* disp, i32 dispPitch,
                                i32 iRowDiv, i32 iRowMul, i32 iColDiv, i32 iColMul, i32 iDispMin, i32 lo, i32 hi);

#endif
