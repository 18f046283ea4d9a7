// Prior preparation of the prior-guided matching level: the caller's prior
// images brought to view size, a blend weight from the local variance of the
// prior plane, the edge mask of the prior plane, the prior's own cost volume,
// and the measurement of the prior's disparity offset against a matched map.
//
// The prior plane P2 holds 8-bit values v; v != 0 stands for the disparity
// K / v + offset. Plane P3 holds prior disparities in whole pixels.
//
// Working images that no memory handle is named for come from the process
// heap (handle 0).
#ifndef VORLUNE_REFOCUS_STEREO_PRIOR_PREPARE_H
#define VORLUNE_REFOCUS_STEREO_PRIOR_PREPARE_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"
#include "refocus/stereo/stereo_guide.h"

// Nearest-neighbour resize (to the destination's size) of the record's first
// input image into P2, its third into P3 and its second into P4. A missing
// (null or empty) input leaves its plane as it was.
void CensusStereo_PriorResample(const CensusStereo_GuideRecord* ext, cv::Mat* P2, cv::Mat* P3, cv::Mat* P4);

// Blend weight of the prior: with A' and B' the edge-aware local means
// (domain-transform filter under the guide, sigmas 12 and 6, one iteration,
// working images from mem) of the plane and of its square, every pixel whose
// plane value is non-zero gets min(255, trunc(256 exp(-(B' - A'^2) / 100) +
// 0.5)); other pixels of conf are not written. Four row bands with a pool.
// The guide is a rows x cols 8-bit image with row pitch guidePitch.
// VL_OK; VL_BAD_ARG for a bad argument (conf must be rows x cols, 8-bit, one
// channel); VL_NO_MEMORY when a working image cannot be had or the filter
// fails (conf untouched).
i32 CensusStereo_PriorConfidence(WorkerPool* pool, MemHandle mem, const u8* plane, i32 rows, i32 cols,
                                 i32 planePitch, const u8* guide, i32 guidePitch, cv::Mat* conf);

// Edge mask of the plane: 255 where gx^2 + gy^2 >= 4 (forward differences,
// 0 past the last column or row), other pixels not written; then dilated
// twice with the 9x9 disc. VL_OK; VL_BAD_ARG for a bad argument;
// VL_NO_MEMORY when the dilation's memory cannot be had (the mask then holds
// the undilated edges).
i32 CensusStereo_PriorEdgeMask(WorkerPool* pool, const u8* plane, i32 rows, i32 cols, i32 planePitch,
                               cv::Mat* mask);

typedef struct CensusStereoPriorEdgeBand {
  const u8* plane;
  i32 planePitch;
  i32 rows;
  i32 cols;
  u8* mask;
  i32 maskPitch;
  i32 first;
  i32 end;
} CensusStereoPriorEdgeBand;
void CensusStereo_PriorEdgeRows(void* band);

// Cost profile entry i: trunc(24 (1 - exp(-i^2 / 18)) + 0.5), single precision.
u8 CensusStereo_PriorProfileValue(i32 i);

// Prior cost volume V2 (Hs rows of pitch V2Pitch >= W * N bytes, N costs per
// pixel, cost i for disparity iDispMin + N - 1 - i): for every input row y
// (reduced row r = min(trunc(iRowMul y / iRowDiv + 0.5), Hs - 1)) and column
// x, with t = P3[y][x], c = max(min(iDispMin + N - 1 - t, N - 1), iDispMin)
// and centre k0 = c - iDispMin clamped to 0..N-1, cost[i] = P[|i - k0|]. A
// volume row keeps the costs of the last input row mapped to it. Four bands
// with a pool, their borders on whole volume rows. VL_OK; VL_BAD_ARG when
// N < 1 or an argument is unusable (nothing written); VL_NO_MEMORY when the
// profile cannot be had.
i32 CensusStereo_PriorCostVolume(WorkerPool* pool, i32 N, i32 iDispMin, i32 iRowMul, i32 iRowDiv, i32 Hs,
                                 i32 Ws, const u8* P3, i32 P3Pitch, u8* V2, i32 V2Pitch, i32 H, i32 W);

typedef struct CensusStereoPriorCostBand {
  const u8* P3;
  i32 P3Pitch;
  u8* V2;
  i32 V2Pitch;
  const u8* ext;  // profile mirrored around its entry 0: 2N - 1 bytes, centre at N - 1
  i32 N;
  i32 iDispMin;
  i32 iRowMul;
  i32 iRowDiv;
  i32 Hs;
  i32 W;
  i32 first;  // input rows [first, end)
  i32 end;
} CensusStereoPriorCostBand;
void CensusStereo_PriorCostRows(void* band);

// Reduced index of a full-grid index: min(trunc(mul * i / div + 0.5), n - 1),
// single precision (0 for a zero divisor or n < 1).
static inline i32 CensusStereo_PriorMapIndex(i32 i, i32 mul, i32 div, i32 n) {
  if (div == 0 || n < 1) return 0;
  const f32 f = static_cast<f32>(mul) * static_cast<f32>(i) / static_cast<f32>(div) + 0.5f;
  if (!(f > 0.0f)) return 0;
  if (f >= static_cast<f32>(n)) return n - 1;
  return static_cast<i32>(f);
}

// Compares the map with the prior: over every pixel (y, x) of H x W with a
// valid map value d (d >= 16 iDispMin at its map position), P2 = v != 0 and
// P5 = 0, s1 += d >> 4 and s2 += K / v (single-precision sums); mean =
// (s1 - s2) / count and diff = offset - mean. *redo = 1 when |diff| > 2 or
// no pixel counted, else 0; the offset moves by -trunc(diff) (unchanged when
// no pixel counted).
void CensusStereo_MeasureOffset(f64 K, i32 H, i32 W, i32 Hs, i32 Ws, const DisparityMapS16* map, i32 mapPitch,
                                const cv::Mat& P2, const cv::Mat& P5, i32 iRowDiv, i32 iRowMul, i32 iColDiv,
                                i32 iColMul, i32 iDispMin, i32 N, f64* offset, u64* redo);

#endif
