// Per-format merge of the three-plane 4:2:0 family: 0x601 (I420) and, in
// the 16-bit pass and the band save, 0x605 (YV12, the same layout with the
// two chroma planes in the other order: plane 1 takes the U role, plane 2
// the V role, nothing else changes).
//
// Planes: luma one byte per pixel; U and V of half width and half height,
// chroma sample (c, r) serving pixels 2c, 2c + 1 of luma rows 2r, 2r + 1.
// The shared row protocol, slot rows and warp-row layout are those of
// hdr_merge.h; in a warp-row group the eight elements of one frame are
// Y0 U0 Y1 V0 Y2 U1 Y3 V1 (pair 0 serves pixels 0 and 1, pair 1 pixels 2
// and 3).
//
// Pointer conventions of the kernels: refLuma, outLuma and the warp group at
// column x0; refU/refV/outU/outV at chroma column x0 / 2; the gain row and
// every other per-column row at column 0 (indexed by absolute column).
#ifndef VORLUNE_HDRFRONT_MERGE_HDR_MERGE_601_H
#define VORLUNE_HDRFRONT_MERGE_HDR_MERGE_601_H

#include "hdrfront/merge/hdr_merge.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Pixel kernels.

void HdrGain_MergePix3_601(i32 x0, i32 y, i32 x1, i32 lumaPitch, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                           const i16* hl, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                           const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                           u8* outV);
// Frame A (shadow recovery whatever the section) and the reference.
void HdrGain_MergePixA_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl, i32 section,
                           HdrFuseState* carry, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);
// Frame B (tone section `section`) and the reference: highlight recovery
// without the highlight weight, no chroma offsets.
void HdrGain_MergePixB_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl, i32 section,
                           HdrFuseState* carry, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);
// toneRef: the reference's tone section (toneLut + 512).
void HdrGain_MergePixRef_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                             const u16* toneRef, i32 expShift, const i16* oH, const i16* oU, const i16* oV,
                             const i16* hl, const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                             const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);

// Fine-map kernels: weights in 1/256 per group (the group's first column),
// additive offsets from the fine rows (luma rows biased by 256); luma on
// every row, chroma on even rows only. The fine rows are read at column x
// of each group; `fine` holds them at column 0.
void HdrGain_MergePix3Fine_601(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u8* refLuma, const u8* refU,
                               const u8* refV, const i16* warp, const i16* wA, const i16* wB, HdrFuseState* carry,
                               const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV,
                               const HdrFineRowSet* fine);
void HdrGain_MergePixAFine_601(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u8* refLuma, const u8* refU,
                               const u8* refV, const i16* warp, const i16* wA, HdrFuseState* carry,
                               const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV,
                               const HdrFineRowSet* fine);
void HdrGain_MergePixBFine_601(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u8* refLuma, const u8* refU,
                               const u8* refV, const i16* warp, const i16* wB, HdrFuseState* carry,
                               const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV,
                               const HdrFineRowSet* fine);
void HdrGain_MergePixRefFine_601(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u8* refLuma,
                                 const u8* refU, const u8* refV, const u8* lumaOutTable, const u8* chromaOutTable,
                                 u8* outLuma, u8* outU, u8* outV, const i16* fineRow0, const i16* fineRow1,
                                 const i16* fineRow2);

// 16-bit kernels: luma S >> (expShift + 13) (reference alone T << (2 -
// expShift)), chroma with six fractional bits.
void HdrGain_ApplyPix3_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wA, const i16* wB, const i16* hl, HdrFuseState* carry,
                           const u16* curve8to12);
void HdrGain_ApplyPixA_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wF, const i16* hl, i32 section, HdrFuseState* carry, const u16* curve8to12);
void HdrGain_ApplyPixB_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wF, const i16* hl, i32 section, HdrFuseState* carry, const u16* curve8to12);
void HdrGain_ApplyPixRef_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                             const u16* toneRef, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* oH,
                             const i16* oU, const i16* oV, const i16* hl, const u16* curve8to12);
// Without corrections (no caller in the library); `unused` is not read.
void HdrGain_ApplyPix3Plain_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV,
                                const i16* warp, const void* unused, const i16* wRef, const i16* wA, const i16* wB,
                                HdrFuseState* carry);
void HdrGain_ApplyPixPairPlain_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                   const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV,
                                   const i16* warp, const void* unused, const i16* wRef, const i16* wF, i32 section,
                                   HdrFuseState* carry);

// ---------------------------------------------------------------------------
// Warp fetch: one frame's groups of [x0, x1) of row y into `out` (the group
// of x0 in the frame's half of the warp row). luma/u/v: the frame's plane
// bases. The sub-pixel form does not read the reference; the whole-pixel
// form reads the reference's luma plane (rows and columns out of the frame).
void HdrGain_WarpGroup601(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                          i32 y, i32 x1, i32 lumaPitch, i32 pitchU, i32 pitchV, const u8* luma, const u8* u,
                          const u8* v, const u8* refLuma, const u8* refU, const u8* refV, i16* out);
void HdrGain_ShiftGroup601(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                           i32 y, i32 x1, i32 lumaPitch, i32 pitchU, i32 pitchV, const u8* luma, const u8* u,
                           const u8* v, const u8* refLuma, const u8* refU, const u8* refV, i16* out);

// Colour guard of row y: lumaA, uA, vA are frame A's rows displaced by the
// alignment shift, uRef/vRef the reference's chroma rows, all at column 0
// (chroma indexed by x >> 1). Groups whose displaced columns leave frame A
// (frameWidth) are left as they are. oH, oU, oV: corrRows rows 1..3.
void HdrGain_ColourGuard601(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* lumaA,
                            const u8* refLuma, const u8* uA, const u8* vA, const u8* uRef, const u8* vRef,
                            i32 unused0, i32 unused1, i16* oH, i16* oU, i16* oV);

// ---------------------------------------------------------------------------
// Band workers (one row). luma/u/v: plane bases of A, B and the reference in
// that order; grids {frame A, frame B}; output rows at column 0 (chroma rows
// at chroma column 0).

void HdrGain_MergeRow3_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const u[3], const u8* const v[3],
                           const u16* tone, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32, i32 stride32,
                           i32 fy32, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot,
                           u16* gainRow, const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma,
                           u8* outU, u8* outV);
void HdrGain_MergeRow2_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const u[3], const u8* const v[3],
                           const u16* tone, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32, i32 stride32,
                           i32 fy32, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 activeIsA, i32 slot, u16* gainRow, const u8* lumaOutTable, i32 word,
                           const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);
void HdrGain_MergeRow1_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 lumaPitch,
                           const u8* const luma[3], const u8* const u[3], const u8* const v[3], const u16* tone,
                           i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i16* corrRows, i16* hl, u16* gainRow,
                           const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                           u8* outV, i16* fineRow0, i16* fineRow1, i16* fineRow2);

void HdrGain_ApplyRow3_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const u[3], const u8* const v[3],
                           const u16* toneLut, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32, i32 stride32,
                           u16* outLuma, u16* outU, u16* outV, i16* warpRow, i16* corrRows, i16* wRef, i16* wA,
                           i16* wB, i16* hl, i32 slot);
void HdrGain_ApplyRow2_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const u[3], const u8* const v[3],
                           const u16* toneLut, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32, i32 stride32,
                           u16* outLuma, u16* outU, u16* outV, i16* warpRow, i16* corrRows, i16* wRef, i16* wA,
                           i16* wB, i16* hl, i32 activeIsA, i32 slot);
void HdrGain_ApplyRow1_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, const u8* const luma[3],
                           const u8* const u[3], const u8* const v[3], const u16* toneLut, i32 expShift, i32 lumaOff,
                           i32 uOff, i32 vOff, u16* outLuma, u16* outU, u16* outV, i16* corrRows, i16* hl);

// ---------------------------------------------------------------------------
// Band drivers. luma/u/v: the frames' planes 0, 1, 2 in frame order (the
// context's frameSlotA, frameSlotB and frameSlotRef index them). 0, 4 or 6.

i32 HdrGain_Merge601(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 width, i32 height,
                     i32 lumaPitch, u8* const u[3], i32 pitchU, u8* const v[3], i32 pitchV, const HdrWorkRect* rect,
                     const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user, i32 word);
i32 HdrGain_Apply601(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                     i32 width, i32 height, i32 lumaPitch, u8* const u[3], i32 pitchU, u8* const v[3], i32 pitchV,
                     const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift, HdrProgressFn callback,
                     void* user);
i32 HdrGain_ApplyWhole601(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                          i32 width, i32 height, i32 lumaPitch, u8* const u[3], i32 pitchU, u8* const v[3],
                          i32 pitchV, const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                          HdrProgressFn callback, void* user);
i32 HdrGain_SaveBandRows601(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3],
                            i32 frameCount, i32 width, i32 height, i32 lumaPitch, u8* const u[3], i32 pitchU,
                            u8* const v[3], i32 pitchV, const HdrWorkRect* rect, const u32 gains[3],
                            const i32* alignShift, HdrProgressFn callback, void* user);

// Both jobs of the 16-bit pass (split at splitRow; the parity planes are
// written directly below HDRM_SPLIT_MIN_ROWS rows or for splits the rings
// cannot serve), then the band save, through HdrMerge_Run16Bit. For 0x605
// pass planes 1 and 2 as they come (plane 1 in the U role). 0, 4 or 6; 2 for
// missing plane lists.
i32 HdrMerge_Run16Bit601(HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width, i32 height,
                         i32 lumaPitch, u8* const u[3], i32 pitchU, u8* const v[3], i32 pitchV,
                         const HdrWorkRect* rect, HdrProgressFn callback, void* user);

#ifdef __cplusplus
}
#endif

#endif
