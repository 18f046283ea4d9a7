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

// The walk of the functions below over a 256-bin histogram (counts of type
// u32 or u64): N is the sum of the bins (bin 0 left out unless countZero),
// T = (N * perMille + 500) / 1000 in 64 bits; low is the first level whose
// running count from level 0 exceeds T, high the first from level 255 down;
// 255 and 0 when none does.
template <typename Count>
inline void ImgOp_HistogramLevels(const Count* hist, i32 perMille, bool countZero, u32* outLow, u32* outHigh) {
  const i32 first = countZero ? 0 : 1;
  i64 n = 0;
  for (i32 k = first; k < 256; ++k) n += static_cast<i64>(hist[k]);
  const i64 t = (n * perMille + 500) / 1000;
  u32 low = 255, high = 0;
  i64 run = 0;
  for (i32 k = first; k < 256; ++k) {
    run += static_cast<i64>(hist[k]);
    if (run > t) {
      low = static_cast<u32>(k);
      break;
    }
  }
  run = 0;
  for (i32 k = 255; k >= first; --k) {
    run += static_cast<i64>(hist[k]);
    if (run > t) {
      high = static_cast<u32>(k);
      break;
    }
  }
  *outLow = low;
  *outHigh = high;
}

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

// The two above, telling whether the outputs were written: false when the
// histogram could not be allocated (the outputs are then as they were), so
// a caller can answer for the missing memory instead of going on with
// levels it never got.
bool ImgOp_HistPercentileTaken(const cv::Mat* image, u32* outLow, u32* outHigh, i32 perMille);
bool ImgOp_MaskedHistPercentileTaken(const cv::Mat* image, const cv::Mat* mask, u32* outLow, u32* outHigh,
                                     i32 perMille, i32 maskThreshold);

#endif
