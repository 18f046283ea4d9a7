// Separable integer blurs of the video engine's background and the box mean
// of its weight maps.
//
//   kernel           taps                        final             outside the row
//   VideoImg_BlurY5  1 4 6 4 1                   (sum + 128) >> 8  edge sample
//   VideoImg_BlurY7  8 28 56 72 56 28 8          (sum + 32768) >> 16  centre sample
//   VideoImg_BlurY9  4 13 30 51 60 51 30 13 4    (sum + 32768) >> 16  centre sample
//   VideoImg_BlurUv3 1 2 1 per channel           (sum + 8) >> 4    edge sample
//   VideoImg_BlurUv5 1 4 6 4 1 per channel       (sum + 128) >> 8  edge sample
//
// Each is the outer product of its taps with themselves: a horizontal pass
// into 16-bit row values, then the same taps down the stored rows. Taking
// the centre sample means that a tap left of column 0 or right of the last
// column weighs the pixel being filtered; rows outside the image always
// repeat the first or last row. The luma blurs filter plane 0 over the
// source's width and height; the chroma blurs filter the interleaved chroma
// plane, width / 2 pairs by height / 2 rows, each channel on its own.
//
// A band keeps a ring of 2k + 1 horizontally filtered rows in its slice of
// the context's kernel scratch (band b at b * ring rows * row length).
#ifndef VORLUNE_VIDEO_VIMG_BLUR_H
#define VORLUNE_VIDEO_VIMG_BLUR_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "video/video_refocus.h"

// src into dst in nBands bands (as many as the kernel scratch has slices for).
// VL_OK (also for nBands < 1: nothing done); VL_NO_MEMORY when the job buffer
// cannot grow or the kernel scratch holds no slice; VL_BAD_ARG for null
// frames or planes, or frames of different sizes. Nothing is written on a
// failure.
i32 VideoImg_BlurY5(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst);
i32 VideoImg_BlurY7(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst);
i32 VideoImg_BlurY9(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst);
i32 VideoImg_BlurUv3(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst);
i32 VideoImg_BlurUv5(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst);

// Mean of the (2r + 1) x (2r + 1) window, the row and column edges repeated:
// ((window sum) * f + 2^21) >> 22 with f = floor(2^22 / (2r + 1)^2), in 8
// bands of height / 8 rows on `pool` (the calling thread without one). Radius
// 0 copies. VL_OK; VL_NO_MEMORY when the job buffer (with a pool) or the row
// buffer (without one) cannot be obtained, nothing written; VL_BAD_ARG for
// null planes or a negative radius.
i32 VideoImg_BoxMean(VideoRefocusCtx* ctx, WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch,
                     u8* dst, i32 dstPitch, i32 radius);

// Blurs the quarter image into the quarter blurred image with the kernels of
// the context's background kernel set (0: Y5 and Uv3, 2: Y9 and Uv5, any
// other: Y7 and Uv3) and doubles it into the half blurred image. VL_OK, or
// the first failure of the blurs (nothing doubled then).
i32 VideoImg_BlurAndExpand(VideoRefocusCtx* ctx);

// Task thunks and row bodies (rows [rowBegin, rowEnd), ring in `scratch`).
void VideoImg_BlurY5Task(void* record);
void VideoImg_BlurY7Task(void* record);
void VideoImg_BlurY9Task(void* record);
void VideoImg_BlurUv3Task(void* record);
void VideoImg_BlurUv5Task(void* record);
void VideoImg_BoxMeanTask(void* record);
void VideoImg_BlurY5Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch,
                         i32 rowBegin, i32 rowEnd);
void VideoImg_BlurY7Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch,
                         i32 rowBegin, i32 rowEnd);
void VideoImg_BlurY9Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch,
                         i32 rowBegin, i32 rowEnd);
// width counts pairs.
void VideoImg_BlurUv3Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch,
                          i32 rowBegin, i32 rowEnd);
void VideoImg_BlurUv5Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch,
                          i32 rowBegin, i32 rowEnd);
// rowBuffer holds VideoImg_BoxMeanRowBufferBytes(width, radius) bytes.
void VideoImg_BoxMeanRows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, i32 radius,
                          u32* rowBuffer, i32 rowBegin, i32 rowEnd);

// The row buffer of one box-mean band: column sums and their prefix sums.
size_t VideoImg_BoxMeanRowBufferBytes(i32 width, i32 radius);

// Horizontal passes of one row (width pixels, or pairs for chroma) into
// 16-bit sums, and the vertical combination of ring rows (in row order) into
// n output bytes; neon selects the vector twins of the inner loops.
void VideoImg_RowFilterY5(const u8* s, i32 width, u16* out, bool neon);
void VideoImg_RowFilterY7(const u8* s, i32 width, u16* out, bool neon);
void VideoImg_RowFilterY9(const u8* s, i32 width, u16* out, bool neon);
void VideoImg_RowFilterUv3(const u8* s, i32 pairs, u16* out, bool neon);
void VideoImg_RowFilterUv5(const u8* s, i32 pairs, u16* out, bool neon);
void VideoImg_ColFilterY7(const u16* const* ring, i32 n, u8* dst, bool neon);
void VideoImg_ColFilterY9(const u16* const* ring, i32 n, u8* dst, bool neon);
void VideoImg_ColFilterUv5(const u16* const* ring, i32 n, u8* dst, bool neon);

#endif
