// Semi-global aggregation followed, row by row, by winner selection, a
// distinctness confidence, the other view's disparities from the same
// aggregated costs and the left-right check.
//
// Cost index d stands for disparity dmin + D - 1 - d. Per pixel, with S the
// sum of the four path costs (written back into the sum volume):
//   d1 = the smallest index of the minimum, best = S(d1);
//   second = min S(d) over d outside d1 - 1 .. d1 + 1 (255 for a u8 sum,
//            32767 for a 16-bit sum when no such index exists);
//   confidence = 0 when best or second is 0, else
//                min((second - best) * 16384 / best, 16384);
//   raw = consistent = 16 * (dmin + D - 1 - d1).
// After each row the other view's row comes from the row's sums and the check
// replaces inconsistent values of the consistent map with 16 * (dmin - 3)
// (some pixel of the other view points back here) or 16 * (dmin - 2).
#ifndef VORLUNE_REFOCUS_STEREO_SGM_PATHS_LR_H
#define VORLUNE_REFOCUS_STEREO_SGM_PATHS_LR_H

#include <stddef.h>

#include "platform/vl_types.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"

// Record of one row band. L0 is either the sum volume itself (read at
// sumPitch) or a path volume of the working block (read at pathPitch, as are
// L1..L3).
typedef struct SelectCheckTaskArgs {
  i32 index;
  const void* L0;
  const void* L1;
  const void* L2;
  const void* L3;
  void* sum;
  i32 sumPitch;
  DisparityMapS16* rawDisparity;
  DisparityMapS16* consistentDisparity;
  DisparityMapS16* otherDisparity;
  i32 disparityPitch;
  u16* confidence;
  i32 confidencePitch;
  i32 height;
  i32 width;
  i32 fullWidth;
  const i16* colFullToWork;
  const i16* colWorkToFull;
  i32 dmin;
  i32 disparityCount;
  i32 tolerance;
  i32 rowStart;
  i32 rowEnd;
  i32 pathPitch;
} SelectCheckTaskArgs;

// Row workers: u8 paths with a u8 sum, u8 paths with a 16-bit sum, 16-bit
// paths with a 16-bit sum.
void CensusStereo_SelectCheckRowsU8(const u8* L0, const u8* L1, const u8* L2, const u8* L3, u8* sum, i32 sumPitch,
                                    DisparityMapS16* rawDisparity, DisparityMapS16* consistentDisparity,
                                    DisparityMapS16* otherDisparity, i32 disparityPitch, u16* confidence,
                                    i32 confidencePitch, i32 width, i32 dmin, i32 disparityCount, i32 tolerance,
                                    i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull, i32 rowStart,
                                    i32 rowEnd, i32 pathPitch);
void CensusStereo_SelectCheckRowsU8W16(const u8* L0, const u8* L1, const u8* L2, const u8* L3, i16* sum,
                                       i32 sumPitch, DisparityMapS16* rawDisparity,
                                       DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                                       i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 width, i32 dmin,
                                       i32 disparityCount, i32 tolerance, i32 fullWidth, const i16* colFullToWork,
                                       const i16* colWorkToFull, i32 rowStart, i32 rowEnd, i32 pathPitch);
void CensusStereo_SelectCheckRowsS16(const i16* L0, const i16* L1, const i16* L2, const i16* L3, i16* sum,
                                     i32 sumPitch, DisparityMapS16* rawDisparity,
                                     DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                                     i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 width, i32 dmin,
                                     i32 disparityCount, i32 tolerance, i32 fullWidth, const i16* colFullToWork,
                                     const i16* colWorkToFull, i32 rowStart, i32 rowEnd, i32 pathPitch);

void CensusStereo_SelectCheckU8Task(void* args);
void CensusStereo_SelectCheckU8W16Task(void* args);
void CensusStereo_SelectCheckS16Task(void* args);

// 16-bit selection and check over all rows: four row bands on the pool, or
// one inline run without one.
void CensusStereo_SelectCheckS16(WorkerPool* pool, const i16* L0, const i16* L1, const i16* L2, const i16* L3,
                                 i16* sum, i32 sumPitch, DisparityMapS16* rawDisparity,
                                 DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                                 i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 height, i32 width,
                                 i32 dmin, i32 disparityCount, i32 tolerance, i32 fullWidth,
                                 const i16* colFullToWork, const i16* colWorkToFull, i32 pathPitch);

// The working block: that of CensusStereo_AggregatePaths.
size_t CensusStereo_AggregatePathsLRWorkSize(i32 height, i32 width, i32 disparityCount, i32 u8Paths, i32 u8Sum);

// Aggregates, selects and checks. sum receives the aggregated volume (u8 when
// u8Paths and u8Sum, else int16; pitch sumPitch in elements); with keepSum 0
// it may serve as working memory only, its contents afterwards unspecified
// (the maps are the same). The three
// disparity maps share disparityPitch; the column maps cover width working
// columns and fullWidth columns. VL_OK, or VL_NO_MEMORY when the working
// block cannot be had from mem (nothing written then).
i32 CensusStereo_AggregatePathsLR(WorkerPool* pool, MemHandle mem, const u8* cost, i32 costPitch, void* sum,
                                  i32 sumPitch, const u8* guide, i32 guidePitch, DisparityMapS16* rawDisparity,
                                  DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                                  i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 height, i32 width,
                                  i32 dmin, i32 disparityCount, i32 p1, i32 p2, i32 u8Paths, i32 u8Sum,
                                  i32 tolerance, i32 fullWidth, const i16* colFullToWork,
                                  const i16* colWorkToFull, i32 keepSum = 1);

#endif
