// Detail restoration on the luma plane after fusion and denoising: unsharp
// masking through a gain curve that spares small differences (below about
// sigma) and caps the correction at about `limit` levels, and the median
// filter the sharpening uses.
//
// Gain curve: T[d] = T[-d] = trunc((1 - exp(-d^2 / (2 sigma^2))) G + 0.5),
// replaced by (limit x 128) / d where (T[d] d) >> 7 exceeds the limit.
#ifndef VORLUNE_NIGHT_NIGHT_DETAIL_H
#define VORLUNE_NIGHT_NIGHT_DETAIL_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Exact size x size median with border replication (the 3 x 3 one-channel
// form in 32 row bands on the pool). VL_BAD_ARG for an even size or one
// below 1, channels other than 1, 3, 4, or (size + 1) / 2 - 1 above the
// height or width; VL_NO_MEMORY (row buffers); VL_OK.
i32 NightImg_Median(WorkerPool* pool, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 width, i32 height,
                    i32 size, i32 channels);
// One row of the 3 x 3 median from the rows above (a), at (c) and below (e),
// edges replicated; lo, md, hi: w bytes of scratch each. The twins give the
// same bytes.
void NightImg_Median3Row_C(const u8* a, const u8* c, const u8* e, u8* lo, u8* md, u8* hi, u8* out, i32 w);
void NightImg_Median3Row_NEON(const u8* a, const u8* c, const u8* e, u8* lo, u8* md, u8* hi, u8* out, i32 w);
// dst = src + T[A - B] (A - B) / 128, A the 3 x 3 median of src and B its box
// mean of radius sigma / 3; G = 4 gain / 3. VL_UNSUPPORTED for a null dst or
// dst == src (nothing written); VL_NO_MEMORY; a status of the filters.
i32 Night_Sharpen(MemHandle mem, WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst,
                  i32 dstPitch, i32 gain, i32 reserved, u8 sigma, i32 reserved2, i32 limit);
// dst = src + T[d] d / 128 with d = src - box mean of radius window / 3;
// with a weight map (frame size, rows at srcPitch) the correction is scaled
// by w / 256. VL_UNSUPPORTED for a null dst or dst == src; VL_NO_MEMORY.
i32 Night_DetailBoost(MemHandle mem, WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst,
                      i32 dstPitch, i32 gain, i32 window, u8 sigma, i32 reserved, i32 limit, const u8* weightMap);
// Restores fine detail of out's luma measured against two medians of it
// (mode 1 or 2, level the strength); spare's luma and the grey images are
// work planes of the frame's size. VL_NO_MEMORY; a filter's status; VL_OK.
i32 Night_DetailMedian(MemHandle mem, WorkerPool* pool, const ImageFrame* out, const ImageFrame* spare,
                       const ImageFrame* blurImg, const ImageFrame* medImg, i32 mode, i32 level);

// The gain curve into table[1..511] (d = -255..255 at 256 + d). Exposed for
// tests.
void Night_GainCurve(i32* table, f64 sigma, i32 gain, i32 limit);

#endif
