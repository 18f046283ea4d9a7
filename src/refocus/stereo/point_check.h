// Point-pair check and range invalidation of the stereo matcher's disparity
// maps (DisparityMapS16 on the reduced grid, pitch in elements).
//
// With m = dMin * 16 a value v >= m is valid here (m .. m + 15 included).
// Codes: m - 96 outside the allowed window, m - 112 in a sparse band of the
// level histogram.
#ifndef VORLUNE_REFOCUS_STEREO_POINT_CHECK_H
#define VORLUNE_REFOCUS_STEREO_POINT_CHECK_H

#include "calib/point_pair.h"
#include "platform/vl_types.h"
#include "common/worker_pool.h"

// Keeps the pairs whose main-view point is distinctive along its row (test 1:
// absolute differences, test 2: census), compares them with a
// speckle-filtered copy of the map, derives a disparity window from those
// that agree (or [(lower - 1) * 16, (upper + e) * 16] without enough
// evidence), and invalidates the map outside it (rangeMode 1 plain, 2
// histogram-guarded), sparing every region of the speckle filters' kind
// (neighbours within 2 pixels) larger than CensusStereo_SurfaceSize: a
// surface the pairs missed. The kept pairs are written, in order, over the
// front of pairs. With usePairs 0 only the histogram-guarded invalidation
// with the fallback window (surfaces spared) and the sparse-band removal
// run.
// Returns VL_OK, VL_UNSUPPORTED (test or rangeMode other than 1 or 2),
// VL_NO_MEMORY or the status of the speckle filter or the 3x3 mean; on
// failure the map is untouched.
i32 CensusStereo_PointPairCheck(WorkerPool* pool, MemHandle mem, i16* map, i32 pitch, i32 rows, i32 cols,
                                const u8* image, i32 imagePitch, float ratio, i32 imgRows, i32 imgCols, i32 dMin,
                                i32 N, const u16* RowDown, const u16* ColDown, PointPair* pairs, i32 n, i32 lower,
                                i32 upper, u64 usePairs, i32 test, i32 marginLow, i32 marginHigh, i32 rangeMode);

// Size above which a region of similar values reaching outside the window
// is a surface and stays: rows * cols / 512 pixels.
i32 CensusStereo_SurfaceSize(i32 rows, i32 cols);

// Bytes the check takes from its memory handle (0 when enabled is 0).
u32 CensusStereo_PointCheckWorkSize(i32 rows, i32 cols, i32 imgRows, i32 imgCols, i32 enabled);

// Smallest and largest valid value; 32767 and -32768 when there is none.
void CensusStereo_ValidRange(const i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32* outMin, i32* outMax);

// CensusStereo_ValidRange over the row bands of a pool (or inline); the same
// result.
void CensusStereo_ValidRangePooled(WorkerPool* pool, const i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin,
                                   i32* outMin, i32* outMax);

// Valid values below lo or above hi (1/16 pixel) become m - 96. Four row
// bands on a pool.
void CensusStereo_InvalidateRange(WorkerPool* pool, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 lo,
                                  i32 hi);

// As CensusStereo_InvalidateRange, sparing values whose whole-pixel
// disparity is common: bin k = (v >> 4) - dMin (k >= 1) of the disparity
// histogram, smoothed over three bins, holds at least trunc(K * ratio + 0.5)
// of the K counted values. Disparities past bin 255 count towards K only and
// are never spared.
void CensusStereo_InvalidateRangeHist(WorkerPool* pool, i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 lo,
                                      i32 hi, float ratio);

// Empties every run of consecutive non-empty bins of the 256-bin level
// histogram (levels as in CensusStereo_DisparityToU8) holding fewer than
// trunc(K * ratio + 0.5) of the K valid values; their values become m - 112.
void CensusStereo_RemoveSparseBands(i16* map, i32 pitch, i32 rows, i32 cols, i32 dMin, i32 N, float ratio);

// Census-plus-intensity cost of two win x win windows given by their top-left
// pixels: popcount(A ^ B) + (|a - b| >> 2) summed over the window.
u32 CensusStereo_CensusCost(const u32* censusA, const u32* censusB, i32 censusPitch, const u8* imageA,
                            const u8* imageB, i32 imagePitch, i32 win);
// Its scalar reference and vector twin (16-column steps from column 0, then
// the scalar rule for the rest); the same sums. CensusStereo_CensusCost and
// the row self-cost pick one per call, the point-pair check once per call.
u32 CensusStereo_CensusCost_C(const u32* censusA, const u32* censusB, i32 censusPitch, const u8* imageA,
                              const u8* imageB, i32 imagePitch, i32 win);
u32 CensusStereo_CensusCost_NEON(const u32* censusA, const u32* censusB, i32 censusPitch, const u8* imageA,
                                 const u8* imageB, i32 imagePitch, i32 win);

// Lowest cost of the window centred on (x, y) against the windows centred on
// (x', y) of the same image for x' in [x + offMin, x - 8) and [x + 8,
// x + offMax), both limits kept inside [win / 2, width - win / 2]; 255 * win^2
// when there is none.
i32 CensusStereo_RowSelfCostCensus(const u8* image, i32 imagePitch, const u32* census, i32 censusPitch, i32 width,
                                   i32 x, i32 y, i32 win, i32 offMin, i32 offMax);
i32 CensusStereo_RowSelfCostSad(const u8* image, i32 width, i32 imagePitch, i32 x, i32 y, i32 win, i32 offMin,
                                i32 offMax);

// Task record of the distinctiveness tests over pairs [first, end).
typedef struct CensusStereoDistinctTask {
  const u8* image;  // smoothed main image
  i32 imagePitch;
  const u32* census;  // its census plane (test 2)
  i32 censusPitch;
  i32 width;
  const PointPair* pairs;
  i32 first;
  i32 end;
  i32 xMin, xMax, yMin, yMax;  // open point window
  u32* kept;                   // indices of the kept pairs
  i32 count;                   // out
} CensusStereoDistinctTask;

void CensusStereo_DistinctPairsCensus(void* task);
void CensusStereo_DistinctPairsSad(void* task);

#endif
