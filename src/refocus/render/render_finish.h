// Working-size finishing of the render stage: the stage planes brought from
// the disparity size to the work size, and the refinement mask and
// colour-guided weighted median of the working levels.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_FINISH_H
#define VORLUNE_REFOCUS_RENDER_RENDER_FINISH_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// s1 -> d1, s2 -> d2, s3 -> d3 (one source size, one destination size): 2x
// up-scaling when d1 is exactly twice s1, else one prepared bilinear resize.
// RENDER_OK, or RENDER_NO_MEMORY when the scratch or the coefficients cannot be allocated.
i32 Render_ScaleStageMaps(MemHandle mem, WorkerPool* pool, const cv::Mat* s1, const cv::Mat* s2, const cv::Mat* s3,
                          cv::Mat* d1, cv::Mat* d2, cv::Mat* d3);

// With the mask map present: marks the far, strongly defocused zone of X
// (levels above the zone threshold, eroded), brings it to the work size in
// the level map's storage, Q = mask map outside that zone and (resolution
// flag not 1) outside the keep-sharp matte, level map = V, then V = the
// weighted median (window 19) of the levels where Q is set and the level
// exceeds 1.2 L0. X and S are used as scratch. RENDER_OK, or RENDER_NO_MEMORY when an allocation
// fails (planes partly written). `unused` is carried for the caller.
i32 Render_FinishWorkingMaps(MemHandle mem, WorkerPool* pool, cv::Mat* V, cv::Mat* level, const cv::Mat* maskMap,
                             cv::Mat* Q, cv::Mat* X, cv::Mat* S, const cv::Mat* matte, const cv::Mat* luma,
                             const cv::Mat* chroma, i32 resolutionFlag, i32 unused, i32 L0, i32 K, i32 faceCount,
                             f32 s);

#endif
