// Robust minimum and maximum of an 8-bit map from a histogram of every second
// pixel of every second row (rows and columns 0, 2, 4, ... below the even
// limit of each size).
//
// With p = min(perMille, 100) and T = (N * p + 500) / 1000 over the N counted
// samples, low is the grey level of the (T+1)-th smallest counted sample and
// high that of the (T+1)-th largest; 255 and 0 when fewer samples count.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_PERCENTILE_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_PERCENTILE_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

// Every sample counts, zeros included.
void ImgOp_ImagePercentile(const cv::Mat* image, u32* outLow, u32* outHigh, i32 perMille);

// Only non-zero samples count. Leaves both outputs as they were when its
// histogram cannot be allocated.
void ImgOp_HistPercentile(const cv::Mat* image, u32* outLow, u32* outHigh, i32 perMille);

// Only non-zero samples whose mask value at the same position exceeds
// maskThreshold count. Leaves both outputs as they were when its histogram
// cannot be allocated.
void ImgOp_MaskedHistPercentile(const cv::Mat* image, const cv::Mat* mask, u32* outLow, u32* outHigh,
                                i32 perMille, i32 maskThreshold);

#endif
