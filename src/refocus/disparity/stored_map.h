// The engine's stored 16-bit disparity maps: the validity check and their
// 8-bit views in the geometry and orientation of the working image.
//
// Tagged map words: a 3-bit tag in bits 15..13 and a 13-bit level in bits
// 12..0 (0: no value). Each 8-bit view is sampled (nearest neighbour) through
// map pair 1 and then turned by the working angle.
#ifndef VORLUNE_REFOCUS_DISPARITY_STORED_MAP_H
#define VORLUNE_REFOCUS_DISPARITY_STORED_MAP_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/disp_state.h"

// valid = (non-zero share of the tagged map >= 0.1) and the enable flag; a
// valid check with a plain map present sets the plain-map flag.
void DisparityValidRatio_Check(RefocusDispState* s);

// Level and tag views of the tagged map (outputs 8-bit, of the turned size).
// VL_OK; VL_BAD_ARG (no calibration, no map, outputs or map pair 1 of other
// sizes); VL_MISSING_INPUT (the map pair reaches too far outside);
// VL_UNSUPPORTED (angle other than 0, 90, 180, 270). Outputs are left as they
// were on a failure.
i32 DispMap_ToTagAndLevel(RefocusDispState* s, cv::Mat* level, cv::Mat* tag, const i32* angle);
// The plain map saturated to 8 bits, sampled and turned. Statuses as above.
i32 DispMap_ToU8(RefocusDispState* s, cv::Mat* out, const i32* angle);

// Steps.
void DispMap_SplitTagLevel(const RefocusDispState* s, cv::Mat* level, cv::Mat* tag, i32 limit);
void DispMap_SaturateU8(const RefocusDispState* s, cv::Mat* out);
// dst(r, c) = src at the map pair 1 coordinates of working pixel (mr, mc),
// scaled from the frame to the source. A coordinate beyond the border the
// maps' outer entries need is held at that border.
i32 DispMap_SampleToView(const RefocusDispState* s, const cv::Mat* src, cv::Mat* dst);
i32 DispMap_Rotate(WorkerPool* pool, const cv::Mat* src, cv::Mat* dst, i32 angle);

#endif
