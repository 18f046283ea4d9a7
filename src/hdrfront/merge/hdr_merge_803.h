// Merge family of the full-height semi-planar format 0x803: a luma plane and
// a chroma plane of interleaved byte pairs with one chroma row per luma row
// (the pair at bytes 2k, 2k + 1 serves pixels 2k, 2k + 1). Pixel kernels,
// warp fetch, colour guard and highlight fade, band workers, drivers and
// band save; the per-pixel rule is the packed 4:2:2 family's
// (hdr_merge_501.h) with the 0x803 output details noted below.
//
// Kernel rows: reference luma and chroma rows and the output rows at column
// x0 (chroma byte index = column), the warp pointer at x0's group, every
// per-column row at x0. 16-bit kernels write one u16 per luma pixel and one
// per chroma byte. Normalisation and chroma table indices are clamped as in
// the 0x501 family.
#ifndef VORLUNE_HDRFRONT_MERGE_HDR_MERGE_803_H
#define VORLUNE_HDRFRONT_MERGE_HDR_MERGE_803_H

#include "hdrfront/merge/hdr_merge.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// 8-bit kernels: luma (gain · (F >> (expShift + 13))) >> 12 clamped to
// 0..4095 through lumaOutTable with one gain element per pixel; the first
// chroma byte of a pair through chromaOutTable[4096 + (Ch >> 11)], the second
// through chromaOutTable[Ch >> 11]. The three-frame and B kernels pull frame
// B's chroma toward 128 (distance cut to three quarters) before fusion.

void HdrGain_MergePix3_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u8* outLuma, u8* outChroma,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* wB, const i16* hl,
                           const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           const u8* chromaOutTable);
void HdrGain_MergePixA_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u8* outLuma, u8* outChroma,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* hl, const u16* curve8to12,
                           const u16* gain, const u8* lumaOutTable, const u8* chromaOutTable);
// toneOffset: frame B's tone section (256).
void HdrGain_MergePixB_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u8* outLuma, u8* outChroma,
                           HdrFuseState* st, const i16* warpB, const i16* corr1, const i16* wRef, const i16* wB,
                           i32 toneOffset, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           const u8* chromaOutTable);
// toneRef: the reference's tone section (toneLut + 512).
void HdrGain_MergePixRef_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneRef, i32 expShift, u8* outLuma, u8* outChroma,
                             const i16* corr1, const i16* corr2, const i16* corr3, const i16* hl,
                             const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                             const u8* chromaOutTable);

// Fine-map kernels (fineToneLut; fine offset rows at x0, read once per group;
// luma offsets carry a bias of 256): gain element x for pixels 0 and 2, x + 1
// for 1 and 3, both chroma bytes through chromaOutTable[Ch >> 11], frame B's
// chroma unchanged.
void HdrGain_MergePix3Fine_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* fineToneLut, i32 expShift, u8* outLuma, u8* outChroma,
                               HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA, const i16* wB,
                               const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable);
void HdrGain_MergePixAFine_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* fineToneLut, i32 expShift, u8* outLuma, u8* outChroma,
                               HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA,
                               const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable);
void HdrGain_MergePixBFine_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* fineToneLut, i32 expShift, u8* outLuma, u8* outChroma,
                               HdrFuseState* st, const i16* warpB, const i16* wRef, const i16* wB,
                               const HdrFineRowSet* fine, i32 toneOffset, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable);
void HdrGain_MergePixRefFine_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* fineToneLut, i32 expShift, u8* outLuma, u8* outChroma,
                                 const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                                 const u8* chromaOutTable);

// 16-bit kernels: luma F >> (expShift + 13), chroma Ch >> 9 (reference alone:
// its tone value << (2 - expShift) and chroma · 64).
void HdrGain_ApplyPix3_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u16* outLuma, u16* outChroma,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* wB, const i16* hl,
                           const u16* curve8to12);
void HdrGain_ApplyPixA_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u16* outLuma, u16* outChroma,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* hl, const u16* curve8to12);
void HdrGain_ApplyPixB_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u16* outLuma, u16* outChroma,
                           HdrFuseState* st, const i16* warpB, const i16* corr1, const i16* wRef, const i16* wB,
                           i32 toneOffset, const u16* curve8to12);
void HdrGain_ApplyPixRef_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneRef, i32 expShift, u16* outLuma, u16* outChroma,
                             const i16* corr1, const i16* corr2, const i16* corr3, const i16* hl,
                             const u16* curve8to12);
// Without recovery and offsets (no caller in the library).
void HdrGain_ApplyPix3Plain_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u16* outLuma, u16* outChroma,
                                HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA, const i16* wB);
// toneOffset: the frame's tone section (0 for A, 256 for B).
void HdrGain_ApplyPixPairPlain_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u16* outLuma, u16* outChroma,
                                   HdrFuseState* st, const i16* warpHalf, const i16* wRef, const i16* wF,
                                   i32 toneOffset);

// ---------------------------------------------------------------------------
// Warp fetch of one frame (luma and chroma planes, shared pitch) into the
// groups of [x0, x1) of its warp-row half (out at x0's group). right, bottom:
// the work rectangle's left + width and top + height. The chroma of an
// output pair is the source pair at (first source column + 1) rounded down
// to even, and the next pair.
void HdrGain_ShiftGroup803(const HdrFrontContext* ctx, i32 right, i32 bottom, i32 posX, i32 posY, i32 zero0,
                           i32 zero1, i32 x0, i32 y, i32 x1, i32 pitch, const u8* luma, const u8* chroma,
                           const u8* refLuma, const u8* refChroma, i16* out);
void HdrGain_WarpGroup803(const HdrFrontContext* ctx, i32 right, i32 bottom, i32 posX, i32 posY, i32 stepX,
                          i32 stepY, i32 x0, i32 y, i32 x1, i32 pitch, const u8* luma, const u8* chroma,
                          const u8* unused0, const u8* unused1, i16* out);

// Colour guard of the chroma highlight offsets (corrRow2 / corrRow3) and
// highlight fade of the luma offset (corrRow1) of row y. Rows at column 0;
// frame A's rows displaced by (alignShiftX, alignShiftY). Both act only on
// rows alignShiftY + 3 < y < alignShiftY + overlap height - 3; groups whose
// displaced columns (or a displaced row) fall outside frame A are left as
// they are.
void HdrGain_ColourGuard803(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* lumaA,
                            const u8* refLuma, const u8* chromaA, const u8* refChroma, i32 unused0, i32 unused1,
                            i32 unused2, i16* corrRow2, i16* corrRow3);
void HdrGain_HighlightFade803(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* lumaA,
                              const u8* unused0, const u8* unused1, const u8* unused2, i32 unused3, i32 unused4,
                              i16* corrRow1);

// ---------------------------------------------------------------------------
// Band workers (one row). Planes in the order A, B, reference; lumaOff =
// y·lumaPitch + left, chromaOff = y·chromaPitch + left; output rows at
// column 0.

void HdrGain_MergeRow3_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 lumaPitch, const u8* const luma[3],
                           const u8* const chroma[3], const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff,
                           i32 gy32, i32 fy32, i32 chromaPitch, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 slot, i16* warpRow, u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable,
                           u8* outLumaRow, u8* outChromaRow);
void HdrGain_MergeRow2_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 lumaPitch, const u8* const luma[3],
                           const u8* const chroma[3], const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff,
                           i32 gy32, i32 fy32, i32 chromaPitch, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 slot, i16* warpRow, i32 activeIsA, u16* gainRow, const u8* lumaOutTable,
                           const u8* chromaOutTable, u8* outLumaRow, u8* outChromaRow);
void HdrGain_MergeRow1_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 lumaPitch,
                           const u8* const luma[3], const u8* const chroma[3], const u16* tone, i32 expShift,
                           i32 lumaOff, i32 chromaOff, i16* corrRows, i16* hl, const u16* curve8to12,
                           u8* outLumaRow, u8* outChromaRow, u16* gainRow, const u8* lumaOutTable,
                           const u8* chromaOutTable);
void HdrGain_ApplyRow3_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 lumaPitch, const u8* const luma[3],
                           const u8* const chroma[3], const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff,
                           i32 gy32, i32 fy32, i32 chromaPitch, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 slot, i16* warpRow, u16* outLumaRow, u16* outChromaRow);
void HdrGain_ApplyRow2_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 lumaPitch, const u8* const luma[3],
                           const u8* const chroma[3], const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff,
                           i32 gy32, i32 fy32, i32 chromaPitch, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 slot, i16* warpRow, i32 activeIsA, u16* outLumaRow, u16* outChromaRow);
void HdrGain_ApplyRow1_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 lumaPitch,
                           const u8* const luma[3], const u8* const chroma[3], const u16* tone, i32 expShift,
                           i32 lumaOff, i32 chromaOff, i16* corrRows, i16* hl, const u16* curve8to12,
                           u16* outLumaRow, u16* outChromaRow);

// ---------------------------------------------------------------------------
// Drivers: the argument lists and statuses of the 0x801 drivers (hdr_merge.h).
i32 HdrGain_Merge803(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 width, i32 height,
                     i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                     const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user, i32 c21,
                     i32 word);
i32 HdrGain_Apply803(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                     i32 width, i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch,
                     const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift, HdrProgressFn callback,
                     void* user);
i32 HdrGain_SaveBandRows803(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                            i32 width, i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch,
                            const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                            HdrProgressFn callback, void* user);
i32 HdrGain_MergeWhole803(MemHandle mem, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                          i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                          const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user, i32 c21,
                          i32 word);

// Both jobs of the 16-bit pass, then the band save (as HdrMerge_Run16Bit501).
i32 HdrMerge_Run16Bit803(HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width, i32 height,
                         i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                         HdrProgressFn callback, void* user);

#ifdef __cplusplus
}
#endif

#endif
