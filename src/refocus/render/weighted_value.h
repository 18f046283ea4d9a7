// Products of 8-bit values and int16 weights into int32 planes, the inputs of
// the weighted-value summed-area tables.
//
// With a pool the product plane's rows run in min(taskCount, 8) bands
// (nothing when taskCount < 1); without one on the calling thread.
#ifndef VORLUNE_REFOCUS_RENDER_WEIGHTED_VALUE_H
#define VORLUNE_REFOCUS_RENDER_WEIGHTED_VALUE_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// products(y, x) = values(y, x) * weights(y, x) (u8 times i16). Returns RENDER_OK.
i32 WeightedValue_Luma(WorkerPool* pool, i32 taskCount, const cv::Mat* values, const cv::Mat* weights,
                       cv::Mat* products);
// Two interleaved channels, one weight per position. Returns RENDER_OK.
i32 WeightedValue_Chroma(WorkerPool* pool, i32 taskCount, const cv::Mat* values, const cv::Mat* weights,
                         cv::Mat* products);

#endif
