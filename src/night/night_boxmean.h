// Square box mean of 8-bit planes, the night engine's most used filter.
//
// The accumulator holds, for the 2r + 1 rows of the current window, the sum
// of each row's prefix sums over the row extended by r copies of its first
// pixel on the left and r copies of its last on the right: word 0 is 0 and
// word j (1 <= j <= width + 2r) sums the first j extended samples. A window
// sum is then one difference, acc[x + 2r + 1] - acc[x], scaled by the
// truncated Q22 reciprocal 4194304 / (2r + 1)^2 and shifted down (so a
// constant 255 comes out as 254 for r = 1). Rows outside the plane stand for
// the nearest edge row.
#ifndef VORLUNE_NIGHT_NIGHT_BOXMEAN_H
#define VORLUNE_NIGHT_NIGHT_BOXMEAN_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Words an accumulator must hold for a plane of `width` and radius r.
#define NIGHT_BOX_ACC_WORDS(width, r) ((width) + 2 * (r) + 101)

// Box means of rows [firstRow, endRow) of dst; the accumulator (cleared
// here) holds NIGHT_BOX_ACC_WORDS words. VL_OK; VL_BAD_ARG for a null
// pointer, a negative radius or a size below 1 (nothing written).
i32 NightImg_BoxMeanRows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, i32 firstRow,
                         i32 endRow, i32 radius, u32* accumulator);
// The whole plane in 8 bands of (height / 8, rounded down to even) rows on
// the pool (a null pool runs them here). src and dst are different planes.
// VL_OK; VL_BAD_ARG as above; VL_NO_MEMORY when the accumulators cannot be
// allocated from mem.
i32 NightImg_BoxBlurPlane(MemHandle mem, WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst,
                          i32 dstPitch, i32 radius);
// The whole plane on the calling thread with the caller's accumulator; the
// second form clears the accumulator beforehand. Both answer as
// NightImg_BoxMeanRows (`reserved` is not read).
i32 NightImg_BoxMeanPlane(i32 reserved, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch,
                          i32 radius, u32* accumulator);
i32 NightImg_BoxMeanPlaneClear(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, i32 radius,
                               u32* accumulator);

// Adds the extended prefix sums of `row` (of `width` samples) to acc[1..];
// the slide form adds newRow's and subtracts oldRow's in one pass. The Sq
// forms do the same with squared samples.
void NightImg_RowPrefixAdd(u32* accumulator, const u8* row, i32 width, i32 radius);
void NightImg_RowPrefixSlide(u32* accumulator, const u8* newRow, const u8* oldRow, i32 width, i32 radius);
void NightImg_RowPrefixAddSq(u32* accumulator, const u8* row, i32 width, i32 radius);
void NightImg_RowPrefixSlideSq(u32* accumulator, const u8* newRow, const u8* oldRow, i32 width, i32 radius);

#ifdef __cplusplus
}
#endif

#endif
