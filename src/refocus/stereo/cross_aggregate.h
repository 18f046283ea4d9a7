// Cross-based aggregation of a u8 matcher cost volume (D costs per pixel,
// pixel (x, y) at byte y * pitch + x * D) over the support regions of the
// cross arms (left, right, up, down; see cross_arms.h).
//
// Two region shapes:
// - vertical-then-horizontal: the union, over the columns x' of p's
//   horizontal arm, of the vertical segment of (x', y);
// - horizontal-then-vertical: the union, over the rows y' of p's vertical
//   arm, of the horizontal segment of (x, y').
// Every cost becomes the rounded mean (sum + n / 2) / n of its disparity over
// the region (0 for an empty region). For the disparities below the last
// multiple of 8 the mean is formed as float(sum + n / 2) * (1.0f / n)
// truncated, as the vector code computes it; the rest use the exact integer
// division. Running sums and counts held in 16 bits are read through
// differences modulo 2^16, region sums are 32-bit.
//
// Buffers with a zero row in front (V, counts, column sums) are passed as the
// pointer to row 0; the zero row sits one pitch before it.
#ifndef VORLUNE_REFOCUS_STEREO_CROSS_AGGREGATE_H
#define VORLUNE_REFOCUS_STEREO_CROSS_AGGREGATE_H

#include <stddef.h>

#include "platform/vl_types.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"

typedef struct ColumnIntegralTaskArgs {
  i32 index;
  const u8* source;
  i32 sourcePitch;
  u16* V;
  i32 VPitch;
  i32 height;
  i32 width;
  i32 D;
  i32 columnStart;
  i32 columnEnd;
} ColumnIntegralTaskArgs;

typedef struct CrossMeanVHTaskArgs {
  i32 index;
  const u16* V;
  i32 VPitch;
  const u8* up;
  const u8* down;
  const u8* left;
  const u8* right;
  i32 armPitch;
  u8* output;
  i32 outputPitch;
  i32 width;
  i32 D;
  u16* countScratch;
  u32* sumScratch;
  i32 rowStart;
  i32 rowEnd;
} CrossMeanVHTaskArgs;

typedef struct RowSegmentTaskArgs {
  i32 index;
  const u8* left;
  const u8* right;
  i32 armPitch;
  const u8* cost;
  i32 costPitch;
  u32* H;
  i32 HPitch;
  u16* prefixScratch;
  i32 height;
  i32 width;
  i32 D;
  i32 rowStart;
  i32 rowEnd;
} RowSegmentTaskArgs;

typedef struct CrossMeanHVTaskArgs {
  i32 index;
  const u8* left;
  const u8* right;
  const u8* up;
  const u8* down;
  i32 armPitch;
  const u32* H;
  i32 HPitch;
  u8* output;
  i32 outputPitch;
  u16* counts;
  i32 countPitch;
  u32* columnSums;
  i32 columnSumPitch;
  i32 height;
  i32 D;
  i32 columnStart;
  i32 columnEnd;
} CrossMeanHVTaskArgs;

typedef struct CrossSelectTaskArgs {
  i32 index;
  const u16* V;
  i32 VPitch;
  const u8* up;
  const u8* down;
  const u8* left;
  const u8* right;
  i32 armPitch;
  u8* output;
  i32 outputPitch;
  u16* countScratch;
  u32* sumScratch;
  u32* sumVector;
  DisparityMapS16* disparityA;
  DisparityMapS16* disparityB;
  DisparityMapS16* otherDisparity;
  i32 disparityPitch;
  u16* confidence;
  i32 confidencePitch;
  i32 height;
  i32 width;
  i32 dmin;
  i32 D;
  i32 tolerance;
  i32 fullWidth;
  const i16* colFullToWork;
  const i16* colWorkToFull;
  i32 rowStart;
  i32 rowEnd;
} CrossSelectTaskArgs;

// (4 * width + 4 + (height + 1) * width * D) * 2 + D * (4 * width + 4) * 4.
size_t CensusStereo_CrossAggregateWorkSize(i32 height, i32 width, i32 D);
// max(2 * (height + 1) * width, 2 * D * (4 * width + 4)) + 4 * D * (height + 1) * width.
size_t CensusStereo_CrossMeanHVWorkSize(i32 height, i32 width, i32 D);
// 4 * (4 * D + 8) + max(second round, CensusStereo_CrossMeanHVWorkSize), the
// second round being 4 * (4 * width + 4) * D + 2 * (4 * width + 4) + 2 * (height + 1) * width * D.
size_t CensusStereo_CrossAggregateSelectWorkSize(i32 height, i32 width, i32 D);

// Vertical-then-horizontal mean of costIn into costOut (same pitch; they may
// be one buffer). VL_OK, or VL_NO_MEMORY when the working block cannot be
// taken from mem (costOut untouched).
i32 CensusStereo_CrossAggregate(WorkerPool* pool, MemHandle mem, const u8* costIn, u8* costOut, i32 costPitch,
                                const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch,
                                i32 height, i32 width, i32 D);

// The same mean with the column running sums built in columnSums (height
// rows of width * D u16, pitch width * D: the caller's memory, no zero row
// needed) and only the bands' scratch taken from mem. Bands follow the
// pool's threads. VL_OK, or VL_NO_MEMORY (costOut untouched).
i32 CensusStereo_CrossAggregateWith(WorkerPool* pool, MemHandle mem, u16* columnSums, const u8* costIn, u8* costOut,
                                    i32 costPitch, const u8* left, const u8* right, const u8* up, const u8* down,
                                    i32 armPitch, i32 height, i32 width, i32 D);

// V(x, y, d) = V(x, y - 1, d) + source(x, y, d), u16, from V(x, 0, d) =
// source(x, 0, d). Four column bands on the pool.
void CensusStereo_ColumnIntegral(WorkerPool* pool, const u8* source, i32 sourcePitch, u16* V, i32 VPitch,
                                 i32 height, i32 width, i32 D);
void CensusStereo_ColumnIntegralTask(void* args);  // ColumnIntegralTaskArgs

// Region means of the vertical-then-horizontal kind. countScratch holds four
// rows of width + 1 u16, sumScratch four rows of (width + 1) * D u32 (one per
// band). Four row bands on the pool.
void CensusStereo_CrossMeanVH(WorkerPool* pool, const u16* V, i32 VPitch, const u8* up, const u8* down,
                              const u8* left, const u8* right, i32 armPitch, u8* output, i32 outputPitch, i32 height,
                              i32 width, i32 D, u16* countScratch, u32* sumScratch);
void CensusStereo_CrossMeanVHRows(const u16* V, i32 VPitch, const u8* up, const u8* down, const u8* left,
                                  const u8* right, i32 armPitch, u8* output, i32 outputPitch, i32 width, i32 D,
                                  u16* countScratch, u32* sumScratch, i32 rowStart, i32 rowEnd);
void CensusStereo_CrossMeanVHTask(void* args);  // CrossMeanVHTaskArgs

// Row segment sums H (u32) of the horizontal segments; prefixScratch holds four
// rows of (width + 1) * D u16. Four row bands on the pool.
void CensusStereo_RowSegmentSums(WorkerPool* pool, const u8* left, const u8* right, i32 armPitch, const u8* cost,
                                 i32 costPitch, u32* H, i32 HPitch, i32 height, i32 width, i32 D,
                                 u16* prefixScratch);
void CensusStereo_RowSegmentTask(void* args);  // RowSegmentTaskArgs

// Region means of the horizontal-then-vertical kind from H. counts and
// columnSums need clear zero rows in front; columnSums may be H itself (the
// running sums are then built in place). Four column bands on the pool.
void CensusStereo_CrossMeanHV(WorkerPool* pool, const u8* left, const u8* right, const u8* up, const u8* down,
                              i32 armPitch, const u32* H, i32 HPitch, u8* output, i32 outputPitch, u16* counts,
                              i32 countPitch, u32* columnSums, i32 columnSumPitch, i32 height, i32 width, i32 D);
void CensusStereo_CrossMeanHVColumns(const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch,
                                     const u32* H, i32 HPitch, u8* output, i32 outputPitch, u16* counts,
                                     i32 countPitch, u32* columnSums, i32 columnSumPitch, i32 height, i32 D,
                                     i32 columnStart, i32 columnEnd);
void CensusStereo_CrossMeanHVTask(void* args);  // CrossMeanHVTaskArgs

// Two rounds of aggregation (horizontal-then-vertical, then
// vertical-then-horizontal) with winner selection in the second: both
// disparity maps get the equiangular sub-pixel value of the winner, the
// confidence 16384 or 0, the other view its whole disparities; costOut holds
// the second-round means. costIn and costOut may be one buffer; tolerance is
// not used. VL_OK, or VL_NO_MEMORY when the working block cannot be taken
// from mem.
i32 CensusStereo_CrossAggregateSelect(WorkerPool* pool, MemHandle mem, const u8* costIn, u8* costOut, i32 costPitch,
                                      const u8* left, const u8* right, const u8* up, const u8* down, i32 armPitch,
                                      DisparityMapS16* disparityA, DisparityMapS16* disparityB,
                                      DisparityMapS16* otherDisparity, i32 disparityPitch, u16* confidence,
                                      i32 confidencePitch, i32 height, i32 width, i32 dmin, i32 D, i32 tolerance,
                                      i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull);

// Second round and selection for rows rowStart..rowEnd-1; sumVector holds
// D + 2 u32.
void CensusStereo_CrossSelectRows(const u16* V, i32 VPitch, const u8* up, const u8* down, const u8* left,
                                  const u8* right, i32 armPitch, u8* output, i32 outputPitch, u16* countScratch,
                                  u32* sumScratch, u32* sumVector, DisparityMapS16* disparityA,
                                  DisparityMapS16* disparityB, DisparityMapS16* otherDisparity, i32 disparityPitch,
                                  u16* confidence, i32 confidencePitch, i32 width, i32 dmin, i32 D, i32 fullWidth,
                                  const i16* colFullToWork, const i16* colWorkToFull, i32 rowStart, i32 rowEnd);
void CensusStereo_CrossSelectTask(void* args);  // CrossSelectTaskArgs

#endif
