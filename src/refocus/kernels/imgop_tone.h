// 256-entry 8-bit tone tables: a logarithmic brightening curve, and a
// histogram-matched curve that brings the mean brightness of an 8-bit image
// close to that of a reference. Both run on the calling thread.
#ifndef VORLUNE_REFOCUS_KERNELS_IMGOP_TONE_H
#define VORLUNE_REFOCUS_KERNELS_IMGOP_TONE_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

// Identity when g <= 1; otherwise, for i = 1..255,
// lut[i] = min(255, trunc(ln(1 + (g - 1) * (i / 255) * (255 / p)) / ln g * 255 + 0.5))
// and lut[0] = lut[1]. Inputs from p up map to 255.
void ImgOp_ToneCurveLut(u8 lut[256], f64 g, f64 p);

// Remaps the single-channel 8-bit img in place towards the mean of ref, when
// the sampled means differ by at least 5 % of ref's: a gamma curve darkens a
// brighter img, a logarithmic curve brightens a darker one, chosen on the
// histograms and then smoothed. Always VL_OK.
i32 ImgOp_HistToneCurve(const cv::Mat* ref, cv::Mat* img);

// The same with img's statistics taken inside roi (clipped to img); the table
// is applied to the whole of img. Always VL_OK.
i32 ImgOp_HistToneCurveMat(const cv::Mat* ref, cv::Mat* img, const cv::Rect* roi);

#endif
