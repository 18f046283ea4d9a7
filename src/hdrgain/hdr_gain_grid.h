// Coarse correction grids and their expansion into per-pixel rows.
//
// A grid of cell size s = 2^k (32 or 8) holds one sample per cell plus a
// one-sample border: sample (j, i) sits at pixel (s j - s/2, s i - s/2), so a
// grid is (cells across + 2) x (cells down + 2). Pixel column x lies in grid
// column (x + s/2) >> k with fraction (x + s/2) & (s - 1); the caller does
// the same for the row and passes the grid row gy and fraction fy.
//
// Expansion is bilinear with floor: for the four samples a, b (row gy) and
// c, d (the lower row) the value is floor(bilinear sum / s^2), computed
// exactly in integers, no rounding, no clamping. Rows are indexed by absolute
// column (element x holds column x) and are written in groups of four
// columns per cell run, so a row buffer needs three spare elements past x1,
// and when x0 is not a multiple of four up to three columns after each cell
// boundary carry the previous cell's ramp extended. These belong to the
// contract: callers start rows on multiples of four to get exact values.
#ifndef VORLUNE_HDRGAIN_HDR_GAIN_GRID_H
#define VORLUNE_HDRGAIN_HDR_GAIN_GRID_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// 32-pixel cells, lower grid row gy + 1.
void HdrGain_InterpRowC32(i16* outRow, i32 x0, i32 x1, i32 gy, const i16* grid, i32 stride, i32 fy);
// The same, listing zero runs: runs[0] = x0, then the first column of every
// run whose state (exactly zero ramp or not) differs from the one before
// (the walk starts in the zero state), then x1. Intervals [r0, r1), [r2, r3)
// ... are zero. *allZero is 1 when no cell run was non-zero. Returns the run
// count, also stored in *runCount. runs needs room for two entries per cell
// run plus two.
u32 HdrGain_InterpRowC32Runs(i16* outRow, i32 x0, i32 x1, i32 gy, const i16* grid, i32 stride, i32 fy,
                             u32* allZero, u32* runs, u32* runCount);
// 8-pixel cells; the lower grid row is gy + 1 while gy < rows - 1, else gy.
void HdrGain_InterpGridRow(i16* outRow, i32 x0, i32 x1, i32 gy, const i16* grid, i32 stride, i32 rows, i32 fy);
void HdrGain_InterpGridRowI32(i32* outRow, i32 x0, i32 x1, i32 gy, const i32* grid, i32 stride, i32 rows,
                              i32 fy);
// 8-pixel cells, lower row gy + 1 always (rows is not read: call only while
// gy <= rows - 2). Grid column and fraction come from x - origin; runs still
// end where x + 4 is a multiple of 8. i32 samples must stay within 2^25.
void HdrGain_InterpGridRowAt(i16* outRow, i32 x0, i32 x1, i32 gy, const i16* grid, i32 stride, i32 rows, i32 fy,
                             i32 origin);
void HdrGain_InterpGridRowAtI32(i32* outRow, i32 x0, i32 x1, i32 gy, const i32* grid, i32 stride, i32 rows,
                                i32 fy, i32 origin);

// The smallest n with 2^n >= v for v >= 2 (2 -> 1, 3 and 4 -> 2, 1025 -> 11);
// 0 for every v <= 1.
i32 HdrMath_BitLength(i32 v);

#ifdef __cplusplus
}
#endif

#endif
