// Plane kernels under the guided filter: box means of 8-bit, 16-bit and float
// planes into float planes, and bilinear resizers of 8-bit and float planes
// driven by precomputed coordinate tables.
//
// Every kernel writes a given range of output rows [startRow, endRow) with
// its own scratch (a slice of column-sum cells, two scratch rows of a resize
// table), so that a caller can run it in row bands on a worker pool.
//
// Box mean of radius R (N = 2R + 1): dst(x, y) = (1 / N^2) * the sum of
// src(clamp(x + j), clamp(y + i)) over i, j in -R..R. Rows and columns outside
// the plane repeat the edge; the divisor is N^2 everywhere. The cost per pixel
// does not depend on R: the cells hold, per column k of the padded row, the
// sum over the window rows of the row's prefix sums, and a row leaves and
// enters the window in one pass. The integer filters keep u32 cells that wrap
// modulo 2^32, so only the window sum itself must fit in 31 bits (R <= 90 for
// the 16-bit product planes); their difference is read as signed and then
// scaled, so their results do not depend on how the rows are banded. The float
// filter keeps float cells and carries the rounding of its running sums: a
// band's first row is summed afresh.
//
// Pitches of 8-bit planes are in bytes; pitches of 16-bit and float planes are
// in elements. A cell array holds width + 2 * radius + 1 cells.
#ifndef VORLUNE_REFOCUS_DISPARITY_GF_BOXMEAN_H
#define VORLUNE_REFOCUS_DISPARITY_GF_BOXMEAN_H

#include "platform/vl_types.h"

// Bands of the guided filter's stages; also the scratch slots of a table.
#define GF_BANDS 8

void BoxMeanFilterU8(const u8* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width, i32 startRow,
                     i32 endRow, i32 radius, u32* cells);
void BoxMeanFilterU16(const u16* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width, i32 startRow,
                      i32 endRow, i32 radius, u32* cells);
void BoxMeanFilterF32(const f32* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width, i32 startRow,
                      i32 endRow, i32 radius, f32* cells);

// Twins (the wrappers above pick one per call).
void BoxMeanFilterU8_C(const u8* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width, i32 startRow,
                       i32 endRow, i32 radius, u32* cells);
void BoxMeanFilterU8_NEON(const u8* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width,
                          i32 startRow, i32 endRow, i32 radius, u32* cells);
void BoxMeanFilterU16_C(const u16* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width,
                        i32 startRow, i32 endRow, i32 radius, u32* cells);
void BoxMeanFilterU16_NEON(const u16* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width,
                           i32 startRow, i32 endRow, i32 radius, u32* cells);
void BoxMeanFilterF32_C(const f32* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width,
                        i32 startRow, i32 endRow, i32 radius, f32* cells);
void BoxMeanFilterF32_NEON(const f32* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width,
                           i32 startRow, i32 endRow, i32 radius, f32* cells);

// Row-level steps of the box means, for callers that produce their rows as
// they go: add a source row (enter), or the difference of an entering and a
// leaving row, into the cells (width + 2R + 1 entries, cell 0 stays 0), and
// write one output row from the cells (N = 2R + 1, scale = 1 / N^2).
void BoxCellsRowU8_C(const u8* enter, const u8* leave, u32* cells, i32 width, i32 R);
void BoxCellsRowU8_NEON(const u8* enter, const u8* leave, u32* cells, i32 width, i32 R);
void BoxCellsRowU16_C(const u16* enter, const u16* leave, u32* cells, i32 width, i32 R);
void BoxCellsRowU16_NEON(const u16* enter, const u16* leave, u32* cells, i32 width, i32 R);
void BoxCellsOutU32_C(const u32* cells, f32* dst, i32 width, i32 N, f32 scale);
void BoxCellsOutU32_NEON(const u32* cells, f32* dst, i32 width, i32 N, f32 scale);
void BoxCellsOutF32_C(const f32* cells, f32* dst, i32 width, i32 N, f32 scale);
void BoxCellsOutF32_NEON(const f32* cells, f32* dst, i32 width, i32 N, f32 scale);
// The float update for several planes in one pass (leave null: add only);
// each plane gets the same sums as a pass of its own.
void BoxCellsRowsF32(const f32* const* enter, const f32* const* leave, f32* const* cells, i32 planes, i32 width,
                     i32 R);

// Resize tables. Sampling position of destination column x:
// f = s * (x + 0.5) - 0.5 with s = srcW / dstW (float), i = trunc(f),
// t = f - i; t < 0 gives index 0 with weight 0, an index at or past the last
// source column gives that column with weight 0. count is the first x whose
// index reaches srcW - 1 (dstW when none does). Rows likewise with srcH.
//
// ResizeTableQ7, u32 words: count; dstW column entries; dstH row entries
// (bits 0..15 the index, bits 16.. the weight 0..128 of the next sample,
// trunc(t * 128 + 0.5)); then GF_BANDS scratch areas of two rows of dstW i16.
// Size in bytes: ResizeTableQ7_Bytes.
//
// ResizeTableF32: count (u32); dstW i32 column indices; dstW float column
// weights; dstH i32 row indices; dstH float row weights; then GF_BANDS scratch
// areas of two rows of dstW floats. Size in bytes: ResizeTableF32_Bytes.
size_t ResizeTableQ7_Bytes(i32 dstW, i32 dstH);
size_t ResizeTableF32_Bytes(i32 dstW, i32 dstH);
void ResizeTable_BuildQ7(i32 srcW, i32 srcH, i32 dstW, i32 dstH, void* table);
void ResizeTable_BuildF32(i32 srcW, i32 srcH, i32 dstW, i32 dstH, void* table);

// Destination rows [startRow, endRow); band (0..GF_BANDS-1) selects the
// scratch rows. The source width is implied by the table. A row that needs
// the same source rows as the previous row of the band reuses its scratch.
void ResizeBilinearU8(const u8* src, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH, i32 dstPitch,
                      i32 startRow, i32 endRow, i32 band, void* table);
void ResizeBilinearF32(const f32* src, i32 srcH, i32 srcPitch, f32* dst, i32 dstW, i32 dstH, i32 dstPitch,
                       i32 startRow, i32 endRow, i32 band, void* table);
void ResizeBilinearU8_C(const u8* src, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH, i32 dstPitch,
                        i32 startRow, i32 endRow, i32 band, void* table);
void ResizeBilinearU8_NEON(const u8* src, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH, i32 dstPitch,
                           i32 startRow, i32 endRow, i32 band, void* table);
void ResizeBilinearF32_C(const f32* src, i32 srcH, i32 srcPitch, f32* dst, i32 dstW, i32 dstH, i32 dstPitch,
                         i32 startRow, i32 endRow, i32 band, void* table);
void ResizeBilinearF32_NEON(const f32* src, i32 srcH, i32 srcPitch, f32* dst, i32 dstW, i32 dstH, i32 dstPitch,
                            i32 startRow, i32 endRow, i32 band, void* table);

#endif
