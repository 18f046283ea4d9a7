// Bilinear resize of the video engine in 7-bit fixed point, from a table of
// source positions built once per size pair.
//
// An entry packs a source index (bits 0..15) and the weight w (0..128) of the
// next sample (bits 16 and up). For output position x of an axis of srcN
// samples and dstN outputs, p = (srcN / dstN) * (x + 0.5) - 0.5 in single
// precision; i = p truncated, w = trunc((p - i) * 128 + 0.5), both 0 when
// p < 0; positions at or past the last sample take index srcN - 1, weight 0.
//
// Table words: [0] the first clamped column (dstW when none is), [1, 1 + dstW)
// the column entries, then dstH row entries, then per band two row buffers
// of 2 * channels * dstW 16-bit values.
//
// Per output row: the horizontal pass H = 128 * s[i] + w * (s[i + 1] - s[i])
// (H = 128 * s[i] from the clamped column on), then with two source rows
// (128 * A + wy * (B - A) + 8192) >> 14, with one (A + 64) >> 7. A band keeps
// the two source rows it last resampled and resamples only what the next
// output row needs in addition.
#ifndef VORLUNE_VIDEO_VIMG_RESIZE_H
#define VORLUNE_VIDEO_VIMG_RESIZE_H

#include "platform/vl_types.h"
#include "video/video_refocus.h"

// Builds the table for srcW x srcH to dstW x dstH (channels 1 or 2, up to
// maxBands bands). The words are reallocated only when their byte size
// changes. VL_OK; VL_NO_MEMORY when they cannot be allocated (the table is
// then empty: null words, size 0); VL_BAD_ARG for a null table, sizes outside
// 1..65535, channels other than 1 and 2 or maxBands outside 1..16 (the table
// is left as it was).
i32 VideoImg_ResizeTableBuild(MemHandle mem, i32 srcW, i32 srcH, i32 channels, i32 dstW, i32 dstH, i32 maxBands,
                              VideoResizeTable* table);
// Frees the table's words and empties it.
void VideoImg_ResizeTableFree(MemHandle mem, VideoResizeTable* table);

// Resizes src into dst in nBands bands (at most the table's band count) of
// destination rows. Widths count samples (pixels, or pairs of a two-channel
// plane). Equal sizes copy the rows. VL_OK (also for nBands < 1, nothing
// done); VL_NO_MEMORY when the job buffer cannot grow or the table has no
// words (failed build); VL_BAD_ARG for null planes or a table built for other
// sizes. Nothing is written on a failure.
i32 VideoImg_ResizeBilinear(VideoRefocusCtx* ctx, i32 nBands, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                            i32 dstW, i32 dstH, i32 dstPitch, const VideoResizeTable* table);

// Row body: destination rows [rowBegin, rowEnd), dstRows pointing at row
// rowBegin; band selects the band's row buffers.
void VideoImg_ResizeBilinearRows(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, i32 channels, u8* dstRows, i32 dstW,
                                 i32 dstH, i32 rowBegin, i32 rowEnd, i32 dstPitch, i32 band,
                                 const VideoResizeTable* table);
void VideoImg_ResizeBilinearTask(void* record);

// Vector twin of the one-channel horizontal pass for the columns whose
// samples lie close together (enlargements and mild reductions): whole
// blocks of 8 interpolated columns from the left, below lim; returns how many
// columns it did (the rest go to the gathering twin and the scalar rule).
i32 VideoImg_ResizeHRowWindow_NEON(const u8* s, i32 srcW, const u32* col, i32 lim, u16* h);

#endif
