// Merge family of the planar 4:2:2 format 0x603: a luma plane of one byte per
// pixel and a U plane and a V plane of half the width and the full height
// (byte c of a chroma row serves pixels 2c and 2c + 1 of the same row).
// Pixel kernels (standard and chroma-boost), warp fetch, colour guard, band
// workers, drivers and band save; the per-pixel rule is the one of the 4:2:2
// families (hdr_merge_422_core.h) with a gain element per pixel and one
// chroma table for both planes.
//
// Kernel rows: the reference planes, the warp group, the gain row and the
// output rows at the piece's first column (x0 for luma, warp and gain, x0 / 2
// for the chroma planes); every per-column row (weights, highlight weight,
// correction rows) as its row base, indexed by absolute column.
//
// warpRow half of one frame: Y0 U0 Y1 V0 Y2 U1 Y3 V1.
#ifndef VORLUNE_HDRFRONT_MERGE_HDR_MERGE_603_H
#define VORLUNE_HDRFRONT_MERGE_HDR_MERGE_603_H

#include "hdrfront/merge/hdr_merge.h"
#include "platform/mmem.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// 8-bit kernels: luma lumaOutTable[sat12((gain[x + k] · (S >> (expShift +
// 13))) >> 12)], chroma chromaOutTable[ΣU >> 11] and chromaOutTable[ΣV >>
// 11]. `word` is not read.

void HdrGain_MergePix3_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                           const i16* hl, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                           const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                           u8* outV);
// section: the active frame's tone section (read by the B kernels only).
void HdrGain_MergePixA_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl, i32 section,
                           HdrFuseState* carry, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);
void HdrGain_MergePixB_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl, i32 section,
                           HdrFuseState* carry, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);
// toneRef: the reference's tone section (toneLut + 512).
void HdrGain_MergePixRef_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                             const u16* toneRef, i32 expShift, const i16* oH, const i16* oU, const i16* oV,
                             const i16* hl, const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                             const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);

// Boost forms: the same luma and weights; the chroma deviation of pair p is
// scaled by a gain that falls with the pair's first output luma byte L
// (U: ((4096 - 8L)·600 >> 10) + 2048, V: ((4096 - 8L)·400 >> 10) + 2048, in
// 1/1024) before the table.
void HdrGain_MergePix3Boost_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                                const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                                const i16* hl, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                                const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                                u8* outV);
void HdrGain_MergePixABoost_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                                const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl,
                                i32 section, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                                const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                                u8* outV);
void HdrGain_MergePixBBoost_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                                const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl,
                                i32 section, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                                const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                                u8* outV);
void HdrGain_MergePixRefBoost_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                  const u16* toneRef, i32 expShift, const i16* oH, const i16* oU, const i16* oV,
                                  const i16* hl, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                                  i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);

// 16-bit kernels: luma S >> (expShift + 13) (reference alone: its tone value
// << (2 - expShift)), chroma ΣU >> 9 and ΣV >> 9 (reference alone 64·U, 64·V).
void HdrGain_ApplyPix3_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wA, const i16* wB, const i16* hl, HdrFuseState* carry, const u16* curve8to12);
void HdrGain_ApplyPixA_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wF, const i16* hl, i32 section, HdrFuseState* carry, const u16* curve8to12);
void HdrGain_ApplyPixB_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wF, const i16* hl, i32 section, HdrFuseState* carry, const u16* curve8to12);
void HdrGain_ApplyPixRef_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                             const u16* toneRef, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* oH,
                             const i16* oU, const i16* oV, const i16* hl, const u16* curve8to12);
// Without recovery and offsets (no caller in the library). `unused` is not read.
void HdrGain_ApplyPix3Plain_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV,
                                const i16* warp, const void* unused, const i16* wRef, const i16* wA, const i16* wB,
                                HdrFuseState* carry);
void HdrGain_ApplyPixPairPlain_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                   const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV,
                                   const i16* warp, const void* unused, const i16* wRef, const i16* wF, i32 section,
                                   HdrFuseState* carry);
void HdrGain_ApplyPixRefPlain_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                  const u16* toneSection, i32 expShift, u16* outLuma, u16* outU, u16* outV);

// ---------------------------------------------------------------------------
// Fetch of one frame into the groups of [x0, x1) of its warp-row half (out at
// x0's group). luma, U, V: the frame's plane bases; limitX, limitY: the work
// rectangle's left + width and top + height. The whole-pixel copy reads the
// reference's luma plane (refLuma) where the source leaves the frame; the
// sub-pixel fetch reads no reference plane.
void HdrGain_WarpGroup603(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                          i32 y, i32 x1, i32 lumaPitch, i32 pitchU, i32 pitchV, const u8* luma, const u8* U,
                          const u8* V, const u8* refLuma, const u8* refU, const u8* refV, i16* out);
void HdrGain_ShiftGroup603(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                           i32 y, i32 x1, i32 lumaPitch, i32 pitchU, i32 pitchV, const u8* luma, const u8* U,
                           const u8* V, const u8* refLuma, const u8* refU, const u8* refV, i16* out);

// Colour guard of row y: weakens the highlight offsets of the reference
// luma (oH) and of its chroma (oU, oV at the pairs' first columns) where the
// reference or frame A is coloured or frame A's luma is near white. lumaA,
// uA, vA: frame A's rows displaced by (alignShiftX, alignShiftY); uRef,
// vRef: the reference's rows; all at column 0. Rows whose frame-A row falls
// outside frame A and groups whose displaced columns do are left alone.
void HdrGain_ColourGuard603(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* lumaA,
                            const u8* refLuma, const u8* uA, const u8* vA, const u8* uRef, const u8* vRef,
                            i32 unused0, i32 unused1, i16* oH, i16* oU, i16* oV, i32 unused2);

// In-place luma-driven gain of the chroma pairs [x0, x1) (no caller in the
// library): table[luma[2i]] >> 4 sets the gain of pair i.
void HdrGain_ChromaGainPlanes603(i32 x0, i32 x1, const u8* luma, u8* U, u8* V, i32 shift, const u32* table);

// ---------------------------------------------------------------------------
// Band workers (one row). Plane lists in the order A, B, reference; lumaOff
// = y·lumaPitch + left, uOff = y·pitchU + (left >> 1), vOff likewise; output
// rows at column 0. gy32, stride32 and the three u16 rows of the merge
// workers are not read.

void HdrGain_MergeRow3_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const U[3], const u8* const V[3],
                           const u16* toneLut, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32,
                           i32 stride32, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2, i16* warpRow,
                           i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot, u16* gainRow,
                           const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);
void HdrGain_MergeRow2_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const U[3], const u8* const V[3],
                           const u16* toneLut, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32,
                           i32 stride32, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2, i16* warpRow,
                           i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 activeIsA, i32 slot,
                           u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU,
                           u8* outV);
void HdrGain_MergeRow1_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, const u8* const luma[3],
                           const u8* const U[3], const u8* const V[3], const u16* toneLut, i32 expShift, i32 lumaOff,
                           i32 uOff, i32 vOff, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2, i16* corrRows,
                           i16* hl, u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                           u8* outU, u8* outV);

void HdrGain_MergeRow3Boost_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                                i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                                const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                                i32 pitchV, const u8* const luma[3], const u8* const U[3], const u8* const V[3],
                                const u16* toneLut, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32,
                                i32 stride32, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2, i16* warpRow,
                                i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot, u16* gainRow,
                                const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);
void HdrGain_MergeRow2Boost_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                                i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                                const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                                i32 pitchV, const u8* const luma[3], const u8* const U[3], const u8* const V[3],
                                const u16* toneLut, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32,
                                i32 stride32, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2, i16* warpRow,
                                i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 activeIsA, i32 slot,
                                u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                                u8* outU, u8* outV);
void HdrGain_MergeRow1Boost_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, const u8* const luma[3],
                                const u8* const U[3], const u8* const V[3], const u16* toneLut, i32 expShift,
                                i32 lumaOff, i32 uOff, i32 vOff, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2,
                                i16* corrRows, i16* hl, u16* gainRow, const u8* lumaOutTable,
                                const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV);

void HdrGain_ApplyRow3_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const U[3], const u8* const V[3],
                           const u16* toneLut, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32,
                           i32 stride32, u16* outLuma, u16* outU, u16* outV, i16* warpRow, i16* corrRows, i16* wRef,
                           i16* wA, i16* wB, i16* hl, i32 slot);
void HdrGain_ApplyRow2_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const U[3], const u8* const V[3],
                           const u16* toneLut, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32,
                           i32 stride32, u16* outLuma, u16* outU, u16* outV, i16* warpRow, i16* corrRows, i16* wRef,
                           i16* wA, i16* wB, i16* hl, i32 activeIsA, i32 slot);
void HdrGain_ApplyRow1_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, const u8* const luma[3],
                           const u8* const U[3], const u8* const V[3], const u16* toneLut, i32 expShift, i32 lumaOff,
                           i32 uOff, i32 vOff, u16* outLuma, u16* outU, u16* outV, i16* corrRows, i16* hl);

// ---------------------------------------------------------------------------
// Drivers. luma, U, V: the frames' planes in frame order (frameSlotA,
// frameSlotB and frameSlotRef index them). 0 done, 2 a null argument, 4 a
// required buffer missing (nothing written), 6 stopped by the progress
// callback (rows already written stay).

// 8-bit merge of one row job (job 0 reports progress every 32 rows).
i32 HdrGain_Merge603(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                     i32 width, i32 height, i32 lumaPitch, u8* const U[3], i32 pitchU, u8* const V[3], i32 pitchV,
                     const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift, HdrProgressFn callback,
                     void* user);
// 8-bit merge of the whole work rectangle on slot 0 with its own gain rows.
i32 HdrGain_MergeWhole603(MemHandle mem, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                          i32 height, i32 lumaPitch, u8* const U[3], i32 pitchU, u8* const V[3], i32 pitchV,
                          const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                          HdrProgressFn callback, void* user);
// 16-bit pass of one row job through the slot's rings (or straight into the
// result planes: unsplit planes, or parity planes below
// HDRM_SPLIT_MIN_ROWS rows).
i32 HdrGain_Apply603(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                     i32 width, i32 height, i32 lumaPitch, u8* const U[3], i32 pitchU, u8* const V[3], i32 pitchV,
                     const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift, HdrProgressFn callback,
                     void* user);
// After both jobs of the 16-bit pass: the rows the rings and the first
// block still hold go to the parity planes. 0 or 6.
i32 HdrGain_SaveBandRows603(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                            i32 width, i32 height, i32 lumaPitch, u8* const U[3], i32 pitchU, u8* const V[3],
                            i32 pitchV, const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                            HdrProgressFn callback, void* user);

// Both jobs of the 16-bit pass through the shared runner (HdrMerge_Run16Bit of
// hdr_merge_walk.h: job 0 on its own thread, on the caller when
// that cannot start; job 1 on the caller), then the band save. 0, 2, 4 or 6.
i32 HdrMerge_Run16Bit603(HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width, i32 height,
                         i32 lumaPitch, u8* const U[3], i32 pitchU, u8* const V[3], i32 pitchV,
                         const HdrWorkRect* rect, HdrProgressFn callback, void* user);

#ifdef __cplusplus
}
#endif

#endif
