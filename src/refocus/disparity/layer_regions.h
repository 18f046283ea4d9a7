// Disparity cleaning by depth layers: quantisation of an 8-bit disparity map
// into at most 9 layers between two bounds, and removal of the connected
// regions of equal layer whose size lies in a window (the disparity map is
// zeroed under them).
#ifndef VORLUNE_REFOCUS_DISPARITY_LAYER_REGIONS_H
#define VORLUNE_REFOCUS_DISPARITY_LAYER_REGIONS_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Thresholds of n' = min(n, 9) layers: t[k] = (lo (n' - 1 - k) + hi (k + 1))
// / n', the last raised to hi + 1. Returns n'.
i32 QuantizeDisparityLayers_Thresholds(i32 lo, i32 hi, i32 n, i32 t[9]);

// dst = k + 1 for the smallest k with src < t[k] (values above hi: n').
// 0 <= lo <= hi <= 255. VL_OK; VL_BAD_ARG for n < 1, bounds out of range or
// images of other sizes; VL_NO_MEMORY when, with a pool, the block of the
// eight band records cannot be allocated (nothing written).
i32 QuantizeDisparityLayers(WorkerPool* pool, cv::Mat* dst, const cv::Mat* src, i32 lo, i32 hi, i32 n);

// Row kernels: n pixels of src into layers with the thresholds t[0..m-2]
// (m layers).
void QuantizeLayersRow_C(const u8* src, u8* dst, i32 n, const i32* t, i32 m);
void QuantizeLayersRow_NEON(const u8* src, u8* dst, i32 n, const i32* t, i32 m);

// Every connected region (8-connected for connectivity 8, else 4) of equal
// layer 1..maxLabel whose pixel count lies in [minSize, maxSize] is set to 0
// in the layer map; then the disparity map is set to 0 wherever the layer map
// is 0. Kept regions end up holding labels maxLabel + 1 .. 255. VL_OK;
// VL_BAD_ARG (maxLabel outside 1..253, sides outside 1..65535); VL_NO_MEMORY
// when the fill queue cannot be taken from mem (maps untouched).
i32 RemoveRegionsBySize(MemHandle mem, u8* layers, i32 width, i32 height, i32 layerStep, u8* disparity,
                        i32 disparityStep, i32 maxLabel, i32 minSize, i32 maxSize, i32 connectivity);

#endif
