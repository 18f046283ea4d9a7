// Per-pixel blur weights at the work size from the focus weight a (0..127),
// the shine map b and the sharpness s (1..126), with the gain
// g = ShineGainTable[a][b] and d = 127 - s: bright pixels away from the focus
// weigh more, so they dominate the blurred means and show the aperture.
//
// The weight cap (2^31 - 1) / (255 n), n the pixel count of the largest luma
// kernel (0 when 255 n is 0), keeps a kernel's weighted 8-bit sum within 31
// bits. With a pool the rows of W run in 8 bands.
#ifndef VORLUNE_REFOCUS_RENDER_SHINE_WEIGHT_H
#define VORLUNE_REFOCUS_RENDER_SHINE_WEIGHT_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// W = min(g d, cap) (i16 plane); threshold = 255 where W > 255, else 0.
void ShineWeight_Build(WorkerPool* pool, const cv::Mat* a, const cv::Mat* b, const cv::Mat* s, cv::Mat* W,
                       cv::Mat* threshold, i32 n);
// p = g d; p >= 256: W = (128 d) / p and gain = g; else W = d and gain = 1.
void ShineWeight_BuildGain(WorkerPool* pool, const cv::Mat* a, const cv::Mat* b, const cv::Mat* s, cv::Mat* W,
                           cv::Mat* gain);
// As the gain builder outside wide regions; inside them W = p, gain 1; then
// W = min(W, cap) and threshold = 255 where W >= 256.
void ShineWeight_BuildGainCapped(WorkerPool* pool, const cv::Mat* a, const cv::Mat* b, const cv::Mat* s, cv::Mat* W,
                                 cv::Mat* gain, const cv::Mat* wide, cv::Mat* threshold, i32 n);

// pixels = non-zero mask pixels; regions = 4-connected regions of 255 pixels
// larger than 9 pixels (relabelled 128). Returns 1 when both exceed their
// minimums, else 0. Without its work stack it counts no regions.
i32 ShineSpots_Check(cv::Mat* mask, i32 minPixels, i32 minRegions, i32* pixels, i32* regions);

#endif
