// Merge family of the packed 4:2:2 format 0x501 (YUYV: Y0 U Y1 V per pixel
// pair, one plane): pixel kernels, warp fetch, band workers, drivers, colour
// guards and band save. The row protocol, the fuse state and the warp-row
// layout are those of hdr_merge.h.
//
// Layout. Pixel x has its luma at byte 2x of its row; the pair of pixels
// 2k, 2k + 1 has U at byte 4k + 1 and V at 4k + 3. 16-bit rows keep the
// sample order: element 2x is pixel x's luma, element 2x + 1 the U or V of
// its pair, so a 16-bit row holds pitch elements.
//
// Kernels run over [x0, x1) in groups of four pixels (writing up to three
// pixels past x1). Packed rows (reference, output) point at column x0, the
// warp pointer at x0's group (frame B's half for the B kernels); every
// per-column row (weights, highlight, corrections, fine rows, gain) points at
// column x0 as well. Weights are read once per group at its first column;
// corr0 and corr1 per pixel; corr2, corr3 (U and V offsets) per pair.
//
// Index safety: the normalisation index (sum of the three raw weights) is
// clamped to 0..HDRM_NORM_LAST and every chroma table index to 0..4095, so
// out-of-range weight rows or tables cannot make a kernel read past a table.
#ifndef VORLUNE_HDRFRONT_MERGE_HDR_MERGE_501_H
#define VORLUNE_HDRFRONT_MERGE_HDR_MERGE_501_H

#include "hdrfront/merge/hdr_merge.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// 8-bit kernels: luma (gain · (F >> (expShift + 13))) >> 12 clamped to
// 0..4095 through lumaOutTable (gain element x for pixels 0 and 2, x + 1 for
// 1 and 3), chroma chromaOutTable[Ch >> 11].

void HdrGain_MergePix3_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u8* out,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* wB, const i16* hl,
                           const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           const u8* chromaOutTable);
void HdrGain_MergePixA_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u8* out,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* hl, const u16* curve8to12,
                           const u16* gain, const u8* lumaOutTable, const u8* chromaOutTable);
// toneOffset: frame B's tone section (256).
void HdrGain_MergePixB_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u8* out,
                           HdrFuseState* st, const i16* warpB, const i16* corr1, const i16* wRef, const i16* wB,
                           i32 toneOffset, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           const u8* chromaOutTable);
// toneRef: the reference's tone section (toneLut + 512).
void HdrGain_MergePixRef_501(i32 x0, i32 x1, const u8* ref, const u16* toneRef, i32 expShift, u8* out,
                             const i16* corr1, const i16* corr2, const i16* corr3, const i16* hl,
                             const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                             const u8* chromaOutTable);

// Fine-map kernels (fineToneLut; fine offset rows at x0, read once per group;
// luma offsets carry a bias of 256).
void HdrGain_MergePix3Fine_501(i32 x0, i32 x1, const u8* ref, const u16* fineToneLut, i32 expShift, u8* out,
                               HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA, const i16* wB,
                               const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable);
void HdrGain_MergePixAFine_501(i32 x0, i32 x1, const u8* ref, const u16* fineToneLut, i32 expShift, u8* out,
                               HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA,
                               const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable);
void HdrGain_MergePixBFine_501(i32 x0, i32 x1, const u8* ref, const u16* fineToneLut, i32 expShift, u8* out,
                               HdrFuseState* st, const i16* warpB, const i16* wRef, const i16* wB,
                               const HdrFineRowSet* fine, i32 toneOffset, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable);
void HdrGain_MergePixRefFine_501(i32 x0, i32 x1, const u8* ref, const u16* fineToneLut, i32 expShift, u8* out,
                                 const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                                 const u8* chromaOutTable);

// 16-bit kernels: luma F >> (expShift + 13), chroma Ch >> 9 (reference alone:
// its tone value << (2 - expShift) and chroma · 64).
void HdrGain_ApplyPix3_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u16* out,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* wB, const i16* hl,
                           const u16* curve8to12);
void HdrGain_ApplyPixA_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u16* out,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* hl, const u16* curve8to12);
void HdrGain_ApplyPixB_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u16* out,
                           HdrFuseState* st, const i16* warpB, const i16* corr1, const i16* wRef, const i16* wB,
                           i32 toneOffset, const u16* curve8to12);
void HdrGain_ApplyPixRef_501(i32 x0, i32 x1, const u8* ref, const u16* toneRef, i32 expShift, u16* out,
                             const i16* corr1, const i16* corr2, const i16* corr3, const i16* hl,
                             const u16* curve8to12);
// Without recovery and offsets (no caller in the library).
void HdrGain_ApplyPix3Plain_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u16* out,
                                HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA, const i16* wB);
// toneOffset: the frame's tone section (0 for A, 256 for B).
void HdrGain_ApplyPixPairPlain_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u16* out,
                                   HdrFuseState* st, const i16* warpHalf, const i16* wRef, const i16* wF,
                                   i32 toneOffset);

// ---------------------------------------------------------------------------
// Warp fetch: fills the groups of [x0, x1) of one frame's half of the warp
// row (out at x0's group). right, bottom bound the source columns and rows.
// A whole-pixel shift copies (the reference's luma plus the mean luma
// difference where the source leaves the frame); otherwise bilinear luma in
// sixteenths and the chroma of the pairs holding the source pixels.

void HdrGain_ShiftGroup501(const HdrFrontContext* ctx, i32 right, i32 bottom, i32 posX, i32 posY, i32 x0, i32 y,
                           i32 x1, i32 pitch, const u8* frame, const u8* ref, i16* out);
void HdrGain_WarpGroup501(const HdrFrontContext* ctx, i32 right, i32 bottom, i32 posX, i32 posY, i32 stepX,
                          i32 stepY, i32 x0, i32 y, i32 x1, i32 pitch, const u8* frame, i16* out);

// ---------------------------------------------------------------------------
// Band workers (one row). planes: A, B, reference; refOff = y·pitch + 2·left;
// output rows at column 0 (byte / element 2x for column x).

void HdrGain_MergeRow3_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 pitch, const u8* const planes[3], const u16* tone,
                           i32 expShift, i32 refOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 slot, u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable,
                           u8* outRow);
void HdrGain_MergeRow2_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 pitch, const u8* const planes[3], const u16* tone,
                           i32 expShift, i32 refOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 slot, i32 activeIsA, u16* gainRow, const u8* lumaOutTable,
                           const u8* chromaOutTable, u8* outRow);
void HdrGain_MergeRow1_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 pitch,
                           const u8* const planes[3], const u16* tone, i32 expShift, i32 refOff, i16* corrRows,
                           i16* hl, i32 slot, u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable,
                           u8* outRow);
void HdrGain_ApplyRow3_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 pitch, const u8* const planes[3], const u16* tone,
                           i32 expShift, i32 refOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 slot, u16* outRow);
void HdrGain_ApplyRow2_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 pitch, const u8* const planes[3], const u16* tone,
                           i32 expShift, i32 refOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 slot, i32 activeIsA, u16* outRow);
void HdrGain_ApplyRow1_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 pitch,
                           const u8* const planes[3], const u16* tone, i32 expShift, i32 refOff, i16* corrRows,
                           i16* hl, i32 slot, u16* outRow);

// ---------------------------------------------------------------------------
// Colour guards: weaken the reference's highlight corrections of one row in
// place (corr1 luma, corr2 / corr3 U / V) where the reference or frame A is
// coloured and where frame A is near white. frameA: frame A's row already
// displaced by (alignShiftX, alignShiftY); groups whose displaced columns,
// or rows whose displaced row, fall outside frame A are left as they are.
void HdrGain_GuardMerge501(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* frameA,
                           const u8* ref, i16* corr1, i16* corr2, i16* corr3);
void HdrGain_GuardApply501(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* frameA,
                           const u8* ref, i16* corr1, i16* corr2, i16* corr3);

// Run-list helpers (no caller in the library).
i32 HdrGain_WidenRuns501(i32 y, i32 width, const i16* r0, const i16* r1, const i16* r2, u16* out0, u16* out1,
                         u16* out2, i32 stride, u16* runTable, const u16* runCounts);
i32 HdrGain_MatchRunChroma501(i32 y, u16* rowsA, const u16* rowsB, u16* runTable, const u16* runCounts, i32 width,
                              i32 stride, i32 rowCount);

// ---------------------------------------------------------------------------
// Drivers. planes: one plane per frame in frame order; pitch in bytes.
// 0 done, 4 a required buffer missing (nothing written), 6 stopped.

i32 HdrGain_Merge501(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const planes[3], i32 width,
                     i32 height, i32 pitch, const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                     HdrProgressFn callback, void* user, i32 modeWord);
i32 HdrGain_Apply501(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const planes[3], i32 frameCount,
                     i32 width, i32 height, i32 pitch, const HdrWorkRect* rect, const u32 gains[3],
                     const i32* alignShift, HdrProgressFn callback, void* user);
i32 HdrGain_ApplyWhole501(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const planes[3],
                          i32 frameCount, i32 width, i32 height, i32 pitch, const HdrWorkRect* rect,
                          const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user);
// Copies the rows the two 16-bit jobs left in their rings and first-block
// buffer into the parity planes (rows before top or past the rectangle are
// never copied). Returns 0.
i32 HdrGain_SaveBandRows501(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const planes[3],
                            i32 frameCount, i32 width, i32 height, i32 pitch, const HdrWorkRect* rect,
                            const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user);

// Both jobs of the 16-bit pass (job 0 on a thread of its own, job 1 on the
// caller's, split at splitRow; the parity planes written directly below
// HDRM_SPLIT_MIN_ROWS rows), then the band save. 0, 2, 4 or 6.
i32 HdrMerge_Run16Bit501(HdrFrontContext* ctx, u8* const planes[3], i32 frameCount, i32 width, i32 height,
                         i32 pitch, const HdrWorkRect* rect, HdrProgressFn callback, void* user);

#ifdef __cplusplus
}
#endif

#endif
