// Grain noise: detail re-injection (mode 1) or a deterministic synthetic
// grain (mode 2) added to the rendered luma, and the four plane filters that
// shape the grain.
#ifndef VORLUNE_REFOCUS_RENDER_GRAIN_NOISE_H
#define VORLUNE_REFOCUS_RENDER_GRAIN_NOISE_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// 3-point median of (x, y), (x + 1, y) and (x, y') with y' = y + 1 (the row
// above on the last row); the last column is copied. With a pool the rows run
// in min(stripes, 8) stripes of even height; nothing for stripes < 1.
// Returns RENDER_OK.
i32 GrainNoise_Median3(WorkerPool* pool, i32 stripes, const u8* src, i32 srcStep, u8* dst, i32 dstStep, i32 width,
                       i32 height);
// 5-point cross median with reflected rows (row 1 above row 0, row h - 2
// below row h - 1); the end columns use their one horizontal neighbour.
i32 GrainNoise_Median5(WorkerPool* pool, i32 stripes, const u8* src, i32 srcStep, u8* dst, i32 dstStep, i32 width,
                       i32 height);
void GrainNoise_Median3Rows(const u8* src, i32 srcStep, u8* dst, i32 dstStep, i32 width, i32 height, i32 first,
                            i32 end);
void GrainNoise_Median5Rows(const u8* src, i32 srcStep, u8* dst, i32 dstStep, i32 width, i32 height, i32 first,
                            i32 end);

// Fixed-point resampling with taps (-93, 605) and (162, 350) in 1/512 units,
// wrapping at the borders (rows and columns past the source read the fill
// value): 1x sharpens mildly, 2x doubles both sizes (first row even).
// Destination rows [first, end). RENDER_OK, or RENDER_NO_MEMORY when the row buffers cannot be
// allocated (nothing written).
i32 GrainNoise_Resample1x(u8* dst, const u8* src, i32 dstW, i32 dstH, i32 dstStep, i32 srcW, i32 srcH, i32 srcStep,
                          u8 fill, i32 first, i32 end);
i32 GrainNoise_Resample2x(u8* dst, const u8* src, i32 dstW, i32 dstH, i32 dstStep, i32 srcW, i32 srcH, i32 srcStep,
                          u8 fill, i32 first, i32 end);
// Horizontal half of the 2x resampling for the row pair (2j, 2j + 1) from
// their vertical sums a and b (entries -1 .. dstW / 2, fill offset removed).
void GrainNoise_Resample2xRowPair(const i32* a, const i32* b, u8* row0, u8* row1, u8 fill, i32 dstW,
                                  const i32* taps);

// Grain rows [first, end) of a W-wide plane seeded by the input's first two
// columns: row offsets from two cv::RNG draws per row, then per pixel the gate
// table against round(sparsity * 32767) and a sample of the pool.
// GrainNoise_RowsHalf reads input row 2y for grain row y.
void GrainNoise_Rows(const u8* in, i32 inStep, u8* grain, i32 grainStep, i32 W, u8 neutral, const u8* samples, i32 N,
                     f32 sparsity, i32 first, i32 end);
void GrainNoise_RowsHalf(const u8* in, i32 inStep, u8* grain, i32 grainStep, i32 W, u8 neutral, const u8* samples,
                         i32 N, f32 sparsity, i32 first, i32 end);

// Counts of the grain values -U..U (U = (int)(3 strength + 0.5)) of a
// discrete Gaussian of 2250 samples; counts has 2U + 1 entries. Returns N,
// their sum.
i32 GrainNoise_Counts(f32 strength, i32* counts);

// Adds grain to outLuma (same size as inLuma; levelMap and maskMap at half
// that size). Mode 1 needs detailThresh and detailRadius >= 1; mode 2 needs
// 0 <= sparsity < 1, 0 < strength <= 20 and a grain plane at most 8192 wide.
// Anything else leaves the output unchanged with RENDER_OK; a failed
// allocation leaves it unchanged with RENDER_NO_MEMORY, so a picture that
// should carry grain is not passed off as finished without it.
i32 GrainNoise_Apply(WorkerPool* pool, MemHandle mem, i32 mode, i32 detailThresh, i32 detailRadius, f32 strength,
                     f32 sparsity, u64 wholeImage, i32 filterKind, const cv::Mat* inLuma, cv::Mat* outLuma,
                     const cv::Mat* levelMap, const cv::Mat* maskMap, i32 L0, i32 resolutionFlag);

#endif
