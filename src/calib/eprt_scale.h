// Maps of view 1's geometry brought into the rectified geometry, and the
// predicted-disparity guidance derived from a depth map, the calibration and
// the rectified point pairs.
#ifndef VORLUNE_CALIB_EPRT_SCALE_H
#define VORLUNE_CALIB_EPRT_SCALE_H

#include <opencv2/core.hpp>

#include "calib/calib_blob.h"
#include "calib/point_pair.h"
#include "calib/eprt_status.h"
#include "platform/vl_types.h"
#include "common/worker_pool.h"

// The part of the refocus engine context these operations read and write;
// the engine keeps one and passes it.
struct EprtEngineState {
  WorkerPool* pstMainPool;        // main pool (may be null: calling thread)
  const CalibRecord30* pstCalib;  // index 3 translation x, 22 and 23 camera 1 fx, fy
  i32 iFrameWidth;                // input frame
  i32 iFrameHeight;
  i32 iWorkWidth;  // processing size of the views
  i32 iWorkHeight;
  f64 dDispScale;   // copies of the last disparity scale and offset
  f64 dDispOffset;
};

// Edge-mask band task record.
struct EprtEdgeTask {
  i32 iIndex;
  i32 iFirstRow;
  i32 iEndRow;
  const u8* pu8Map;
  i32 iRows;
  i32 iCols;
  i32 iStride;
  cv::Mat mask;  // header sharing the output mask's data
};

// Warps map1 and then map2 (8-bit, same size) in place through H (3 x 3
// CV_64F, view pixel to rectified pixel of a viewCols x viewRows view)
// expressed in the maps' own pixel grid. map2 (may be null) is not warped when
// map1 fails. EPRT_OK, EPRT_BAD_ARG for bad arguments (also a map2 of another
// size than map1, a homography without an inverse), or the first failure of
// Eprt_WarpPlanePadded.
i32 Eprt_WarpMapsByModel(EprtEngineState* engine, MemHandle mem, i32 viewCols, i32 viewRows, const cv::Mat& H,
                         cv::Mat* map1, cv::Mat* map2);
i32 Eprt_WarpMapByModel(EprtEngineState* engine, MemHandle mem, i32 viewCols, i32 viewRows, const cv::Mat& H,
                        cv::Mat* map);

// Nearest-neighbour warp of an 8-bit plane through Hm from a copy padded by
// reflection as far as Hm reaches. src and dst: distinct planes of rows x
// cols with one pitch (0: cols). EPRT_OK; EPRT_BAD_ARG; EPRT_NO_MEMORY;
// EPRT_NO_FIT when the margin exceeds max(rows, cols) (dst untouched); else
// the warp's status.
i32 Eprt_WarpPlanePadded(WorkerPool* pool, MemHandle mem, const u8* src, u8* dst, i32 rows, i32 cols, i32 pitch,
                         const f64 Hm[9]);

// Disparity scale s of the calibration (always written, also to the engine),
// the offset between predicted (s / depth) and observed disparities of the
// rectified pairs, and, with the guidance flag set and enough usable pairs,
// the disparity shift, search range and predicted-disparity map (depth's own
// size, pixels of depth 0 left alone). Too few usable pairs clear the flag and
// leave shift, range, offset and the map unwritten. depth: the warped depth
// map (8-bit); rows x cols: the view size.
void Eprt_EstimateDisparityScale(EprtEngineState* engine, const cv::Mat& depth, i32 rows, i32 cols, i32 viewPitch,
                                 const PointPair* pairs, i32 pairCount, i32 minDisparity, i32 maxDisparity,
                                 i32* shift, i32* range, cv::Mat* predicted, f64* scale, f64* offset, u64* flag);

// WorkerPool task: Eprt_EdgeMaskRows on one record.
void Eprt_EdgeMaskTask(void* record);
// mask(y, x) = 255 where the squared forward differences of map (rows x cols,
// rows `stride` bytes apart) reach 4, for rows [firstRow, endRow).
void Eprt_EdgeMaskRows(i32 firstRow, i32 endRow, const u8* map, i32 rows, i32 cols, i32 stride, cv::Mat* mask);

#endif
