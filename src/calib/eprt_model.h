// Rectifying homographies of a raw stereo pair estimated from the images:
// corners of the main view, tracked into the auxiliary view, filtered, the
// epipolar inliers of a sampled fundamental matrix fitted by least squares;
// then the disparity range of the rectified pairs.
#ifndef VORLUNE_CALIB_EPRT_MODEL_H
#define VORLUNE_CALIB_EPRT_MODEL_H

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
// Fixed buffers come from mem. Returns EPRT_OK; EPRT_BAD_ARG; EPRT_NO_MEMORY;
// EPRT_NO_FIT (too few points or no acceptable fit); a detection failure's
// status. Outputs other than the corners are valid only after EPRT_OK.
i32 Eprt_EstimateModel(WorkerPool* pool, MemHandle mem, const u8* view1, i32 pitch1, const u8* view2, i32 pitch2,
                       i32 rows, i32 cols, i32 maxShift, i32 focal, i32 calibrated, f64 H1[9], f64 H2[9],
                       i32* minDisparity, i32* maxDisparity, PointPair* rectPairs, i32* rectPairCount, f32* corners,
                       i32* cornerCount);

// WorkerPool task: one EprtDetectTask.
void Eprt_DetectQuadrantTask(void* task);

// Sorts whole records in place, largest response first (ties in no defined
// order).
void Eprt_SortFeaturesByResponse(EprtFeaturePoint* points, u32 n);

#endif
