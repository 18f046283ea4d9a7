// Lookup, temporal blend, composition, sharp-luma restore and percentile
// bounds of the video engine's weight maps and half-size images.
//
// The weight m of a pixel is 0 for the sharp image and 255 for the blurred
// one; chroma pair (x, y) of a half-size 0x802 image takes m[2y][2x]. The
// composition divides by 256 while its weights add up to 255: the result is
// the weighted mean scaled by 255/256, plus one half, truncated.
#ifndef VORLUNE_VIDEO_VIMG_BLEND_H
#define VORLUNE_VIDEO_VIMG_BLEND_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "video/video_refocus.h"

// dst = table[src] over plane 0, on the calling thread. VL_OK; VL_BAD_ARG for
// null arguments or frames of different sizes (nothing written).
i32 VideoImg_ApplyLut(VideoRefocusCtx* ctx, i32 unused, const ImageFrame* src, ImageFrame* dst, const u8 table[256]);

// cur = (cur * a + prev * (128 - a) + 64) >> 7 in place over plane 0, with
// a = trunc(strength * 128) kept within 0..128, in min(nBands, 8) bands on the
// context's kernel pool. Maps of different sizes are left alone.
void VideoImg_TemporalBlend(VideoRefocusCtx* ctx, i32 nBands, ImageFrame* cur, const ImageFrame* prev, f32 strength);

// Luma out = (blurred * m + sharp * (255 - m) + 128) >> 8 in nBands bands, then
// the chroma of the pairs (VideoImg_ComposeUv). The four images must have one
// size (VL_BAD_ARG, nothing written). VL_OK; VL_NO_MEMORY when the job buffer
// cannot grow for the luma or the chroma (that part is not written).
i32 VideoImg_Compose(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* sharp, const ImageFrame* blurred,
                     ImageFrame* out, const ImageFrame* weight);
// The chroma part: each channel of pair (x, y) with m = weight[2y][2x], over
// height / 2 rows of width / 2 pairs.
i32 VideoImg_ComposeUv(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* sharp, const ImageFrame* blurred,
                       ImageFrame* out, const ImageFrame* weight);

// Copies each whole 2 x 2 luma block of `full` whose weight[y / 2][x / 2] is
// at most max(threshold, 1) into `out` (same size as full; the weight map at
// least half of it), in min(nBands, 16) bands of even height. Chroma, and an
// odd last column or row, are not touched.
void VideoImg_RestoreSharpLuma(WorkerPool* pool, i32 nBands, const ImageFrame* full, const ImageFrame* weight,
                               i32 threshold, ImageFrame* out);

// Low and high levels of plane 0 from the histogram of the samples at even
// rows and columns (below twice the halved sizes), cutting off
// T = (N * min(perMille, 100) + 500) / 1000 samples at each end: low is the
// first level from 0 whose running count exceeds T (255 if none does), high
// the first from 255 down (0 if none does). Calling thread.
void VideoImg_PercentileBounds(const ImageFrame* img, u32* low, u32* high, i32 perMille);

void VideoImg_TemporalBlendTask(void* record);
void VideoImg_ComposeTask(void* record);
void VideoImg_ComposeUvTask(void* record);
void VideoImg_RestoreSharpLumaTask(void* record);

// Row twins: the NEON functions do whole 16-pixel blocks from the left and
// return how many they did; the scalar ones finish the row from x0.
void VideoImg_TemporalBlendRow_C(u8* cur, const u8* prev, i32 a, i32 n, i32 x0);
i32 VideoImg_TemporalBlendRow_NEON(u8* cur, const u8* prev, i32 a, i32 n);
// Row pair y, y + 1 of the restore: `blocks` 2 x 2 blocks from block x0.
void VideoImg_RestoreRow_C(const u8* f0, const u8* f1, const u8* w, u8* o0, u8* o1, i32 t, i32 blocks, i32 x0);
i32 VideoImg_RestoreRow_NEON(const u8* f0, const u8* f1, const u8* w, u8* o0, u8* o1, i32 t, i32 blocks);

#endif
