// Two-times down- and up-sampling between the levels of the video engine's
// pyramid: 8-bit planes, interleaved chroma pairs (widths in pairs, pitches in
// bytes) and the two chroma planes of 0x605 frames.
//
// Halving: d[y][x] = (s[2y][2x] + s[2y][2x+1] + s[2y+1][2x] + s[2y+1][2x+1] +
// 2) >> 2 over the destination size (per channel for chroma); the merge takes
// point samples. Doubling with mid-points: source samples at even positions,
// (a + b + 1) >> 1 between two, (a + b + c + d + 2) >> 2 between four; the last
// column and row are doubled. Doubling with quarter phases: weights 3/4 and
// 1/4 each way from horizontal sums at scale 4, edges copied.
//
// The halvings split destination rows, the doublings source rows (8 bands of
// 2 * (srcH / 16) rows, 4 of 2 * (srcH / 8) for the split variant).
#ifndef VORLUNE_VIDEO_VIMG_SAMPLE_H
#define VORLUNE_VIDEO_VIMG_SAMPLE_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "video/video_refocus.h"

// Luma halving in nBands bands. VL_OK (also for nBands < 1: nothing done),
// VL_NO_MEMORY when the job buffer cannot grow (nothing written), VL_BAD_ARG
// for null planes.
i32 VideoImg_Downsample2x(VideoRefocusCtx* ctx, i32 nBands, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                          i32 dstW, i32 dstH, i32 dstPitch);
// Chroma halving in min(nBands, 8) bands.
void VideoImg_Downsample2xUv(WorkerPool* pool, i32 nBands, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                             i32 dstW, i32 dstH, i32 dstPitch);
// Both halvings of a two-plane frame (0x801 or 0x802) at once: the full
// frame's luma and chroma into `half`, then `half` into `quarter` (each
// halving exactly as VideoImg_Downsample2x and VideoImg_Downsample2xUv give
// it). One pass of min(nBands, 8) bands: band b owns the half-size luma rows
// [f, e) (f a multiple of 8) and the rows below them in the other three
// images, which read only half-size rows of the same band. Sizes as the
// pyramid has them: half = full / 2, quarter = half / 2 (truncated).
void VideoImg_HalvePyramid(WorkerPool* pool, i32 nBands, const ImageFrame* full, ImageFrame* half,
                           ImageFrame* quarter);
// Halves two chroma planes (sharing srcPitch) into interleaved pairs, first
// plane first: destination pair (y, x) = the 2 x 2 means (rounded, as
// VideoImg_Downsample2xUv) of first and of second at (2y, 2x). Reads rows 2y
// and 2y + 1 of both planes. Calling thread.
void VideoImg_Downsample2xUvMerge(const u8* first, const u8* second, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                                  i32 dstW, i32 dstH, i32 dstPitch);

// Mid-point doubling of a plane into 2 * srcW x 2 * srcH.
void VideoImg_Upsample2xMid(WorkerPool* pool, i32 nBands, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                            i32 dstW, i32 dstH, i32 dstPitch);
// Quarter-phase doubling of a plane; dstW and dstH are 2 * src or 2 * src + 1
// (the extra column and row copy their neighbours). Band b works in scratch
// rows [b * 2 * dstW, (b + 2) * 2 * dstW) (8 bands with a pool).
void VideoImg_Upsample2xBilinear(WorkerPool* pool, i32 nBands, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                                 i32 dstW, i32 dstH, i32 dstPitch, u16* scratch);
// Mid-point doubling of interleaved chroma; widths in pairs, an odd extra
// pair or row copies its neighbour.
void VideoImg_Upsample2xMidUv(WorkerPool* pool, i32 nBands, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                              i32 dstW, i32 dstH, i32 dstPitch);
// The same with channel 0 of each pair into the first plane and channel 1
// into the second (both at dstPitch, dstW x dstH samples each: an odd extra
// column or row copies its neighbour).
void VideoImg_Upsample2xMidUvSplit(WorkerPool* pool, i32 nBands, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                                   u8* first, u8* second, i32 dstW, i32 dstH, i32 dstPitch);

// Row bodies over source rows [rowBegin, rowEnd) and their task thunks.
void VideoImg_Upsample2xMidRows(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstPitch, i32 rowBegin,
                                i32 rowEnd);
void VideoImg_Upsample2xBilinearRows(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstPitch,
                                     i32 rowBegin, i32 rowEnd, u16* scratch);
void VideoImg_Upsample2xMidUvRows(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstPitch, i32 rowBegin,
                                  i32 rowEnd);
void VideoImg_Upsample2xMidUvSplitRows(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* first, u8* second,
                                       i32 dstPitch, i32 rowBegin, i32 rowEnd);
void VideoImg_Downsample2xTask(void* record);
void VideoImg_Downsample2xUvTask(void* record);
void VideoImg_Upsample2xMidTask(void* record);
void VideoImg_Upsample2xBilinearTask(void* record);
void VideoImg_Upsample2xMidUvTask(void* record);
void VideoImg_Upsample2xMidUvSplitTask(void* record);

// Mid-point rows of one channel (C = 1) or of both channels of pairs into two
// planes (C = 2): the even row from source row s, the odd row between s and t.
// The vector twins do whole blocks from the left and return how many source
// samples they did; the scalar rules finish from x0.
void VideoImg_MidEvenRow_C(const u8* s, i32 W, i32 C, u8* o0, u8* o1, i32 x0);
void VideoImg_MidOddRow_C(const u8* s, const u8* t, i32 W, i32 C, u8* o0, u8* o1, i32 x0);
i32 VideoImg_MidEvenRow_NEON(const u8* s, i32 W, i32 C, u8* o0, u8* o1);
i32 VideoImg_MidOddRow_NEON(const u8* s, const u8* t, i32 W, i32 C, u8* o0, u8* o1);

#endif
