// Reductions of 8-bit luma for the registration: a 5-tap binomial quarter
// (factor 4) and a 3-tap binomial half (factor 2), each separable with
// reflect-101 edges (-1 reads 1, n reads n - 2), in 8 row bands on the pool.
// Intermediate sums stay within 16 bits (255 x 16 x 16 = 65280).
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_REDUCE_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_REDUCE_H

#include "common/worker_pool.h"
#include "night/align/dense_mat.h"

// dst (made by the caller, ((rows + 3) >> 2) x ((cols + 3) >> 2)) receives
// the quarter of src. VL_BAD_ARG when either is empty or dst has another
// size; VL_NO_MEMORY when a row buffer cannot be allocated; else VL_OK.
i32 NightImg_Quarter(WorkerPool* pool, const DenseMat* src, DenseMat* dst);
i32 NightImg_QuarterRun(WorkerPool* pool, const DenseMat* src, DenseMat* dst);
void NightImg_QuarterTask(void* arg);
// Destination rows [first, end); buf holds the source width plus 4 entries.
void NightImg_QuarterRows(const DenseMat* src, DenseMat* dst, i32 first, i32 end, u16* buf);
// out[c] = r0[c] + 4 r1[c] + 6 r2[c] + 4 r3[c] + r4[c].
void NightImg_QuarterColumnSums(const u8* const rows[5], u16* out, i32 cols);

// dst of dstRows x dstCols = ((rows + 1) >> 1) x ((cols + 1) >> 1) receives
// the half of src. VL_BAD_ARG when either is empty or a size differs (nothing
// written); VL_NO_MEMORY as above; else VL_OK.
i32 NightImg_PyrDown(WorkerPool* pool, const DenseMat* src, DenseMat* dst, i32 dstRows, i32 dstCols, i32 borderType);
i32 NightImg_PyrDownRun(WorkerPool* pool, const DenseMat* src, DenseMat* dst);
void NightImg_PyrDownTask(void* arg);
void NightImg_PyrDownRows(const DenseMat* src, DenseMat* dst, i32 first, i32 end, u16* buf);

#endif
