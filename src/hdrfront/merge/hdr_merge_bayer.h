// Merge of three 16-bit Bayer frames (0xD01..0xD04: 10-bit samples above a
// black level) directly on the mosaic samples: each frame's sample less the
// black level is scaled by a per-frame gain and the three are blended with
// per-frame weights; the result replaces the reference frame's samples.
//
// Grids (context):
//   bayerWeightGridRef/A/B  i16, 32-pixel cells with a one-sample border,
//                           bayerGridW (border included; also the stride) x
//                           bayerGridH samples; weights in 1/256.
//   fineGrid0/A0/B0         i16 gains in 1/128 (128 = one) of the reference,
//                           frame A and frame B: the 8-pixel grids every
//                           family reads, (fineMapW + 2) x (fineMapH + 2)
//                           samples with stride fineMapW + 2.
// Both are enlarged with the power-of-two row upsampler (hdr_gain_rows.h).
// bayerWeightNorm[s] (s = sum of the three enlarged weights, 0..768) is
// 2^15 / s. bayerValidRect: top, left, bottom, right (ends exclusive).
//
// A frame is present when its slot lies in [0, frameCount) and it has a
// plane; an absent frame weighs nothing and its samples are never read.
// Arithmetic is carried in 64 bits: the result equals the 32-bit rule
// wherever that rule does not overflow.
#ifndef VORLUNE_HDRFRONT_MERGE_HDR_MERGE_BAYER_H
#define VORLUNE_HDRFRONT_MERGE_HDR_MERGE_BAYER_H

#include "hdrfront/merge/hdr_merge.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HDRM_BAYER_MAX 1023     // largest 10-bit sample
#define HDRM_BAYER_BLACK 64     // black level of the whole-frame form
#define HDRM_BAYER_GAIN_ONE 1024  // unit of the slot's gain row in this family

// Whole reference frame in one call. Frames: ctx->pSrcFrames (plane 0, pitch
// in bytes); width, height and pitch from frame 0. Pixels of the reference
// outside bayerValidRect become 64; inside
//   t_k = ((f_k - 64) a_k) >> 7,  r = bayerWeightNorm[w0 + w1 + w2],
//   v = (t0 w0 r + t1 w1 r + t2 w2 r) >> 15,  ref = clamp(v + 64, 0, 1023)
// with the weight grids enlarged from their row 1, column 1 (shift 5) and
// the gain grids from their start (shift 3), both at y >> shift.
// 0; 2 null context; 4 a grid, table or frame missing or work memory short
// (the reference untouched).
i32 HdrGain_ApplyBayer16(MemHandle mem, HdrFrontContext* ctx);

// One row job. planes[k]: frame k's plane 0 in frame order (frameSlotRef's
// plane is written); row y at byte offset (y - rect->top) * pitch. Weights
// are enlarged over [0, width) at (y + 16) >> 5, gains over [0, width) at
// (y + 4) >> 3, both from the grids' start. Job 0 reports progress every 32
// rows: ctx->uProgress + (y - firstRow) * 75 / (endRow - firstRow).
// 0; 2 null arguments; 4 a required buffer missing or a row buffer short
// ("here no memory" on standard output), nothing written; 6 stopped.
i32 HdrGain_MergeBayer(MemHandle mem, const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u16* planes[3],
                       i32 width, i32 height, i32 pitch, const HdrWorkRect* rect, const void* unused0,
                       const void* unused1, HdrProgressFn callback, void* user);

// One row of n columns, b = ctx->blackLevel, rows indexed by column:
//   S = w0 a0 (fR - b) + w1 a1 (fA - b) + w2 a2 (fB - b),  t = S >> 15
//   (the weighted value above black), t = (t G + 512) >> 10 where G > 1024,
//   out = clamp(t + b, 0, 1023).
// w0/a0 go with the reference, w1/a1 with frame A, w2/a2 with frame B;
// frameRows[k] is frame k's row (frameSlotRef/A/B index it; a null row is an
// absent frame). out may be the reference's row. Returns 0.
i32 HdrGain_MergeBayerRow(const HdrFrontContext* ctx, const u16* gainRow, u16* out, i32 n, const i16* w0,
                          const i16* w1, const i16* w2, const i16* a0, const i16* a1, const i16* a2,
                          const u16* const frameRows[3]);

#ifdef __cplusplus
}
#endif

#endif
