// SDRF region-level stages: the disparity level of a list of regions, the
// compression of the right half of the map towards a level, the repair of
// over-exposed areas and the corner down-weighting of the confidence map.
// Each stage changes the 8-bit disparity map (0 = none, larger = nearer)
// and/or the 32-bit confidence map in place.
#ifndef VORLUNE_REFOCUS_DISPARITY_SDRF_STAGES_H
#define VORLUNE_REFOCUS_DISPARITY_SDRF_STAGES_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/disp_state.h"
#include "refocus/disparity/refocus_regions.h"

// Smallest over the rectangles (clamped to the map) of the most frequent
// non-zero value inside (the lowest on ties; 0 for a rectangle without one);
// 255 for an empty list.
i32 Sdrf_RegionLevel(const cv::Mat* map, const RefocusRegionList* list);

// Pulls the values above t in the right half of the map towards t by a ramp
// that grows by `step` per column from 0 at the centre column, step derived
// from the map's 0.1 % points and the disparity steps (dispLevels,
// dispBase) times gain.
void Sdrf_CompressHigh(cv::Mat* map, i32 dispLevels, i32 dispBase, i32 t, f32 gain);

// Bright regions (4-connected, luma above threshold): where the disparity
// there is mixed or mostly missing, low values take the largest nearby
// disparity (weight 1024) or are cleared (weight 0), high values keep theirs
// at a quarter of the weight. VL_OK or VL_NO_MEMORY (maps may be partly
// changed).
i32 Sdrf_LevelMap(WorkerPool* pool, MemHandle mem, const u8* Y, i32 yStride, u8* D8, i32 d8Stride, i32* W32,
                  i32 w32Stride, i32 rows, i32 cols, i32 threshold);

// Down-weights the confidences in the two bands outside the central square
// beyond the circle whose diameter is the larger side, falling linearly
// with the squared distance to 1 in the corners. With the state's face flag
// set it needs a face and skips faces larger than 0.18 of the larger side.
void Sdrf_FaceBandAdjust(const RefocusDispState* s, cv::Mat* W32, const cv::Mat* D8);

#endif
