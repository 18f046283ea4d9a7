// Rectifying homographies of a raw stereo pair estimated from the images:
// corners of the main view, tracked into the auxiliary view, filtered, the
// epipolar inliers of a sampled fundamental matrix fitted by least squares;
// then the disparity range of the rectified pairs.
#ifndef VORLUNE_CALIB_EPRT_MODEL_H
#define VORLUNE_CALIB_EPRT_MODEL_H

#include <opencv2/core.hpp>

#include "calib/eprt_features.h"
#include "calib/point_pair.h"
#include "calib/eprt_status.h"
#include "platform/vl_types.h"
#include "common/worker_pool.h"

// Most point pairs an estimation handles and returns.
#define EPRT_MAX_PAIRS 1000

// One quadrant detection on the worker pool.
struct EprtDetectTask {
  i32 iQuadrant;
  MemHandle hArena;
  const u8* pu8Origin;
  i32 iPitch;
  i32 iRows;
  i32 iCols;
  EprtFeaturePoint* pstOut;
  i32 iCount;
  const EprtFeatureParams* pstParams;
  i32 iStatus;
};

// A tracked point pair and the first tracking's status of its point.
struct TrackedPair {
  PointPair p;
  u8 status;
};

// The displacement clustering of the first tracking and the second
// tracking it asks for: histograms of prev - next + 128 (bins 0 .. 256) over
// the tracked points, their peaks and spreads, the shift of view 2 and the
// second window. The shift and window are set only when peaked.
struct EprtShiftPlan {
  i32 histX[257];
  i32 histY[257];
  i32 counted;        // points counted in both histograms
  i32 argX, argY;     // first bin of the largest count
  i32 peakX, peakY;   // those counts
  bool peaked;
  i32 rangeX, rangeY;
  i32 shiftX, shiftY;
  i32 winWidth, winHeight;
};

// Bytes of working memory the estimation and the view warps need for views
// of rows x cols (the largest of the two stages).
i32 Eprt_WorkSize(i32 rows, i32 cols);

// Estimates H1 (view 1) and H2 (view 2), 3 x 3 row-major, view pixel to
// rectified pixel, from two rows x cols grey planes. maxShift bounds the
// displacement of a pair; focal is the views' focal length in pixels;
// calibrated selects the fit with that focal length (else a search over the
// vertical scale between the views). Outputs: the disparity range of the
// rectified pairs, those pairs (rectPairs, capacity EPRT_MAX_PAIRS) and their
// count, and, when corners is given (capacity EPRT_MAX_PAIRS (x, y) pairs),
// the strongest corners of view 1 mapped into the rectified view.
// Fixed buffers come from mem; the tracking's point lists, pyramids and
// shifted view from trackMem (0: the process heap; a keeper lets a repeated
// estimation of one size take the same blocks again). Returns EPRT_OK; EPRT_BAD_ARG; EPRT_NO_MEMORY;
// EPRT_NO_FIT (too few points or no acceptable fit); EPRT_POOR_FIT (the fit
// does not rectify the pair: see Eprt_FitRectifies); a detection failure's
// status. Outputs other than the corners are valid only after EPRT_OK, and
// after EPRT_POOR_FIT, which sets H1 and H2 to the identity and
// *rectPairCount to 0 and leaves the range as the caller set it: a caller
// that goes on matches the views as they are (with calibration, as the
// calibrated rectification left them).
i32 Eprt_EstimateModel(WorkerPool* pool, MemHandle mem, const u8* view1, i32 pitch1, const u8* view2, i32 pitch2,
                       i32 rows, i32 cols, i32 maxShift, i32 focal, i32 calibrated, f64 H1[9], f64 H2[9],
                       i32* minDisparity, i32* maxDisparity, PointPair* rectPairs, i32* rectPairCount, f32* corners,
                       i32* cornerCount, MemHandle trackMem = 0);

// Steps of the estimation, exposed for their tests.
// View 2 moved by (sx, sy) for the second tracking, its edge pixels repeated
// where the move uncovers it: (*V)(x, y) = v2(clamp(x - sx), clamp(y - sy)),
// in row bands on pool (null: on the calling thread). V is continuous, of
// v2's size and type (8-bit).
void Eprt_ShiftedView(WorkerPool* pool, const cv::Mat& v2, i32 sx, i32 sy, cv::Mat* V);
// The clustering of n tracked points (prev, next, status) into plan.
void Eprt_PlanShift(const cv::Point2f* prev, const cv::Point2f* next, const u8* status, i32 n, EprtShiftPlan* plan);
// The pair filter: of the n tracked pairs, those with status set whose view-2
// point lies in the w x h view on a nonzero pixel of view 1, whose vertical
// offset is below twice the mean offset, and whose view-1 point has no zero
// pixel of view 1 in its 5 x 5 window; into out (m pairs). EPRT_NO_FIT when
// no pair has status set.
i32 Eprt_FilterPairs(const TrackedPair* pairs, i32 n, const u8* view1, i32 pitch1, i32 w, i32 h, PointPair* out,
                     i32* m);

// The border filter (rounded coordinates 10 .. size - 10) and the 6 x 6 grid
// thinning (at most 20 strongest points a cell, cell by cell) of the n points
// of det, in place; its buffer comes from mem.
i32 Eprt_ThinFeatures(MemHandle mem, EprtFeaturePoint* det, i32* n, i32 w, i32 h);
// The distance filter: the pairs whose squared displacement is at most
// 2 * maxShift^2, into out; EPRT_NO_FIT when fewer than 9 remain.
i32 Eprt_DistanceFilter(const PointPair* pairs, i32 m, i32 maxShift, PointPair* out, i32* count);
// The start of the uncalibrated fit's scale search: the mean over the inliers
// of their ratios |A_i.y - A_j.y| / |B_i.y - B_j.y| to the inliers 15 to 31
// rows away in view 1, at most 1.08; 1.0 when no inlier has such a partner.
f32 Eprt_VerticalScale(const PointPair* inl, i32 L);
// A fit whose final root-mean-square residual is at most 5 pixels is
// accepted.
inline bool Eprt_FitAcceptable(f32 rmsAfter) { return rmsAfter <= 5.0f; }
// The row residual of n pairs under the homographies H1 (view 1) and H2
// (view 2): the median of |H1(A).y - H2(B).y| (the upper one for even n),
// in rectified pixels; a pair that maps to no finite point counts as
// infinitely far. work holds n floats. Infinite for n < 1.
f32 Eprt_RowResidual(const PointPair* pairs, i32 n, const f64 H1[9], const f64 H2[9], f32* work);
// An accepted fit rectifies the pair when the row residual of the inlier
// pairs it was fitted to is at most EPRT_ROW_RESIDUAL pixels. The fits
// that rectify leave 0.05 to 0.3 pixels, the fits that do not 0.5 and more
// (an uncalibrated fit from a wrong vertical scale 1.5 to 5); the census
// matcher compares windows along one row, so rows half a pixel apart
// already cost it matches.
#define EPRT_ROW_RESIDUAL 0.4f
inline bool Eprt_FitRectifies(f32 rowResidual) { return rowResidual <= EPRT_ROW_RESIDUAL; }
// The disparity range of n rectified pairs (A', B'), dx = A'.x - B'.x,
// dy = A'.y - B'.y: with at least 0.7 n pairs of |dy| <= 1.5, from the third
// smallest to the third largest dx of those; otherwise from the third
// smallest to the largest dx of the pairs of |dy| <= 3. The features of a
// scene thin out towards its nearest and farthest parts, so the third
// extremes fall short of the disparities there: the range is widened on
// both sides by a tenth of its span, at least 2 pixels, and rounded
// outwards. EPRT_NO_FIT when fewer than three pairs count.
i32 Eprt_DisparityRange(const PointPair* rect, i32 n, i32* minDisparity, i32* maxDisparity);
// The decisions of the scale search over candidates 0 (the start), 1 .. 5
// (0.01 up each) and 6 .. 9 (0.01 down each): fit(j, &rms) fits candidate j
// and answers its status. After the start, up to five more fits from the
// best so far: a fit no worse than the best becomes the best and the search
// goes on in its direction; a worse first fit turns the search down, a worse
// later one ends it. Returns the first status other than EPRT_OK, else
// EPRT_OK with *best the best candidate.
template <typename Fit>
i32 Eprt_SearchScale(Fit fit, i32* best) {
  *best = 0;
  f32 bestRms = 0.0f;
  i32 st = fit(0, &bestRms);
  if (st != EPRT_OK) return st;
  i32 next = 1;  // up first
  for (i32 k = 0; k < 5; ++k) {
    f32 rms = 0.0f;
    st = fit(next, &rms);
    if (st != EPRT_OK) return st;
    if (rms <= bestRms) {
      *best = next;
      bestRms = rms;
      ++next;
    } else if (k == 0) {
      next = 6;  // down from the start
    } else {
      break;
    }
  }
  return EPRT_OK;
}

// WorkerPool task: one EprtDetectTask.
void Eprt_DetectQuadrantTask(void* task);

// Sorts whole records in place, largest response first (ties in no defined
// order).
void Eprt_SortFeaturesByResponse(EprtFeaturePoint* points, u32 n);

#endif
