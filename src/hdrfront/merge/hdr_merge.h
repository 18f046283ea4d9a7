// Per-format merge of the multi-frame front end: the shared row protocol and
// the two-plane 4:2:0 family (0x801 NV12, 0x802 NV21).
//
// A band driver walks the rows of one row job. Per row it expands the coarse
// grids of the front context into per-column rows of its job slot, optionally
// weakens the highlight corrections (colour guard), fills the slot's gain row
// and hands the row to a band worker chosen by the all-zero flags of the two
// non-reference weight rows. A worker cuts the row into pieces in which the
// set of contributing frames and the alignment cell are constant, resamples
// frames A and B into the slot's warp row and runs one pixel kernel per piece.
//
// Per-column rows (i16, element x = image column x, so a row buffer is
// indexed by absolute column): weightRowRef/A/B, highlightRow (0..256),
// corrRows (four rows workRowLen apart: 0 shadow offset of A, 1 highlight
// offset of the reference luma, 2 and 3 offsets of the two chroma bytes),
// the fine offset rows, and gainRow (u16, Q12, 4096 = a gain of one).
//
// Warp row: 16 i16 per group of four columns; the group of column x (x a
// multiple of 4) starts at element 4x; its first 8 elements belong to the
// first warped frame, the next 8 to the second, each Y0 C0 Y1 C1 Y2 C2 Y3 C3
// (four lumas, then interleaved the four chroma bytes of the group's two
// pairs). The three-frame workers put A first and B second; the two-frame
// workers put their one active frame first.
//
// Weights are Q15 (32768 = 1) in the standard kernels and in 1/256 in the
// fine-map kernels. HdrFuseState carries the last pixel's weights from group
// to group and from piece to piece.
//
// Status codes are those of the front end (HdrFrontStatus): 0 done, 4 a
// required buffer missing (nothing written), 6 stopped by the progress
// callback (rows already written stay).
#ifndef VORLUNE_HDRFRONT_MERGE_HDR_MERGE_H
#define VORLUNE_HDRFRONT_MERGE_HDR_MERGE_H

#include "hdrfront/hdr_front.h"
#include "platform/vl_types.h"

// The row job of the merge drivers. The two-frame engine has a different
// record under the same name (hdrpipe/hdr_output.h); this one lives in its
// own scope so both can be used side by side.
namespace vlfront {
typedef struct HdrRowJob {
  u32 index;     // job slot 0..7
  i32 firstRow;  // absolute image row
  i32 endRow;    // exclusive
  i32 offset;    // firstRow - work rectangle top
} HdrRowJob;
}  // namespace vlfront

#ifdef __cplusplus
extern "C" {
#endif

// Weights of the previous group's last pixel: w[0] frame A (or the one active
// frame of a two-frame kernel), w[1] frame B (or the reference of a
// two-frame kernel), w[2] the reference.
typedef struct HdrFuseState {
  i32 w[3];
} HdrFuseState;

#define HDRM_WARP_GROUP 16       // warp-row elements per four-column group
#define HDRM_WARP_HALF 8         // elements of one frame in a group
#define HDRM_ROW_SPARE 64        // spare elements the slot rows keep past workRowLen
#define HDRM_NORM_LAST 768       // last entry of the normalisation section (toneLut + 1024)
#define HDRM_Q15_ONE 32768
#define HDRM_GAIN_ONE 4096
#define HDRM_RING_ROWS 128       // luma rows of a 16-bit ring
#define HDRM_SPLIT_MIN_ROWS 384  // lowest work rectangle that the parity planes accept

// Segment states: bit 0 frame A contributes, bit 1 frame B does.
enum HdrMergeState { HDRM_REF = 0, HDRM_A = 1, HDRM_B = 2, HDRM_AB = 3 };

// Per-row values every family derives from image row y.
typedef struct HdrMergeRowGeom {
  i32 y;
  i32 gy32, fy32;       // 32-pixel grid row and fraction: (y + 16) >> 5, (y + 16) & 31
  i32 stride32;         // grid32Cols + 2
  i32 gyW, fyW;         // alignment-grid row and fraction of y
  i32 lumaOff;          // y * lumaPitch + left
  i32 chromaOff;        // left + (y >> 1) * chromaPitch
} HdrMergeRowGeom;

// Displacement of one frame over one piece, scaled by 2^warpCellShift: at
// the piece's first column (X, Y) and its change per group of four columns.
typedef struct HdrWarpStep {
  i32 X, Y;
  i32 dX, dY;
} HdrWarpStep;

// The nine fine offset rows of the fine-map kernels, in this order.
typedef struct HdrFineRowSet {
  const i16* row0; const i16* rowA0; const i16* rowB0;
  const i16* row1; const i16* rowA1; const i16* rowB1;
  const i16* row2; const i16* rowA2; const i16* rowB2;
} HdrFineRowSet;

// ---------------------------------------------------------------------------
// Shared row protocol (every family).

// Geometry of row y (the context's warp constants and grid32Cols).
void HdrMerge_RowGeom(const HdrFrontContext* ctx, const HdrWorkRect* rect, i32 y, i32 lumaPitch, i32 chromaPitch,
                      HdrMergeRowGeom* out);

// 0 when the merge can run on `slot` (standard or fine-map tone table as
// fineMapMode says); 4 when any required grid, row buffer or table is null.
i32 HdrMerge_CheckSlot(const HdrFrontContext* ctx, i32 slot);

// Expands weightRowRef, weightRowA (runs, *allZeroA) and weightRowB (runs,
// *allZeroB) of the slot from the 32-pixel grids over the rectangle's
// columns. A frame at or past ctx->frameCount (absent) gets a zero row and
// the zero-run list [left, left + width].
void HdrMerge_ExpandWeights32(HdrFrontContext* ctx, i32 slot, const HdrWorkRect* rect, const HdrMergeRowGeom* g,
                              u32* allZeroA, u32* allZeroB);

// Bits of `which`: 1 corrRows row 0 (shadowOffsetGridA), 2 row 1
// (highlightOffsetGrid), 4 row 2 (chromaOffsetGrid0), 8 row 3
// (chromaOffsetGrid1), 16 highlightRow (highlightGrid). A null grid clears
// its row over the rectangle.
enum { HDRM_CORR0 = 1, HDRM_CORR1 = 2, HDRM_CORR2 = 4, HDRM_CORR3 = 8, HDRM_HIGHLIGHT = 16 };
void HdrMerge_ExpandCorr32(HdrFrontContext* ctx, i32 slot, const HdrWorkRect* rect, const HdrMergeRowGeom* g,
                           u32 which);

// Gain-grid row for image row y: row y >> 3 on rows with y & 7 = 0, else row
// (y >> 3) + 1 while y < height - 16, else the last row; limited to the grid.
const i16* HdrMerge_GainGridRow(const HdrFrontContext* ctx, i32 y, i32 height);

// Leaves the gain of image row y in the first of the three rows of `buf`
// (rows `span` elements apart, span >= left + width + 3): 4096 throughout
// without a gain grid or its table, else the grid enlarged four times through
// gainGridLut. `fresh` non-zero on a job's first row (a multiple of 4):
// the buffer is primed as if the rows before it had been made.
void HdrMerge_FillGainRow(const HdrFrontContext* ctx, u16* buf, i32 span, const HdrWorkRect* rect, i32 y,
                          i32 height, i32 fresh);

// Segment list of a row from the two zero-run lists; returns the count of
// segments (bounds holds count + 1 entries).
i32 HdrMerge_BuildSegments(const u32* runsA, i32 countA, const u32* runsB, i32 countB, i32 left, i32 right,
                           u32* bounds, u32* states);

// Carried weights entering a segment of state `next` from one of state
// `prev`; prev < 0 for the row's first segment.
void HdrMerge_CarryWeights(HdrFuseState* st, i32 prev, i32 next);

// End of the piece that starts at column x inside a segment ending at segEnd
// (the next alignment-cell boundary, at most segEnd).
i32 HdrMerge_PieceEnd(const HdrFrontContext* ctx, i32 x, i32 segEnd);

// Displacement of a frame at column x0 of the row (alignment-grid row gyW,
// fraction fyW) from its four grids.
void HdrMerge_PieceWarp(const HdrFrontContext* ctx, const i32* posX, const i32* posY, const i32* slopeX,
                        const i32* slopeY, i32 stride, i32 gyW, i32 fyW, i32 x0, HdrWarpStep* out);
// Non-zero when the step is a whole-pixel shift (copied, not interpolated).
i32 HdrMerge_IsWholeShift(const HdrWarpStep* s);

// ---------------------------------------------------------------------------
// Frame warp, colour guard and fine weight rows.

void HdrGain_WarpGroup801(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                          i32 y, i32 x1, i32 pitch, const u8* luma, const u8* chroma, const u8* refLuma,
                          const u8* refChroma, i16* out);
void HdrGain_ShiftGroup801(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                           i32 y, i32 x1, i32 pitch, const u8* luma, const u8* chroma, const u8* refLuma,
                           const u8* refChroma, i16* out);
// lumaA / chromaA: frame A's rows shifted by (alignShiftX, alignShiftY).
// Groups whose shifted columns fall outside frame A (frameWidth) are left
// as they are.
void HdrGain_ColourGuard801(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* lumaA,
                            const u8* refLuma, const u8* chromaA, const u8* refChroma, i32 unused0, i32 unused1,
                            i16* oH, i16* oU, i16* oV);
void HdrGain_UpsampleRow16Runs(i16* out, i32 x0, i32 x1, i32 gy, i32 fy, const i16* map, i32 mapW, i32 mapH,
                               i32 mapPitch, i32 shift, u32* allZero, u32* runs, u32* runCount);
void HdrGain_ChromaGainPairs801(i32 x0, i32 x1, const u8* luma, u8* chroma, i32 shift, const u32* table);
// The same with the two factors swapped.
void HdrGain_ChromaGainPairsSwap801(i32 x0, i32 x1, const u8* luma, u8* chroma, i32 shift, const u32* table);

// ---------------------------------------------------------------------------
// Pixel kernels. x0 .. x1 in groups of four; refLuma, refChroma, outLuma and
// outChroma point at column x0, the warp group at x0's group; every other
// row pointer at column 0.

void HdrGain_MergePix3_801(i32 x0, i32 y, i32 x1, i32 lumaPitch, const u8* refLuma, const u8* refChroma,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                           const i16* hl, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                           const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outChroma);
void HdrGain_MergePixA_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                           const u8* chromaOutTable, u8* outLuma, u8* outChroma);
void HdrGain_MergePixB_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                           const u8* chromaOutTable, u8* outLuma, u8* outChroma);
// toneRef: the reference's tone section (toneLut + 512).
void HdrGain_MergePixRef_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneRef,
                             i32 expShift, const i16* oH, const i16* oU, const i16* oV, const i16* hl,
                             const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                             const u8* chromaOutTable, u8* outLuma, u8* outChroma);

// Fine-map kernels: refMapped points at x0's element of the mapped reference
// luma; the fine rows at column 0. Chroma is written on even rows only.
void HdrGain_MergePix3Fine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                               const u8* refChroma, const i16* warp, const i16* wRef, const i16* wA, const i16* wB,
                               HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                               u8* outChroma, const HdrFineRowSet* fine);
void HdrGain_MergePixAFine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                               const u8* refChroma, const i16* warp, const i16* wRef, const i16* wA,
                               HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                               u8* outChroma, const HdrFineRowSet* fine);
void HdrGain_MergePixA2Fine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                                const u8* refChroma, const i16* warp, const i16* wRef, const i16* wA,
                                HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                                u8* outChroma, const HdrFineRowSet* fine);
void HdrGain_MergePixBFine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                               const u8* refChroma, const i16* warp, const i16* wRef, const i16* wB,
                               HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                               u8* outChroma, const HdrFineRowSet* fine);
void HdrGain_MergePixRefFine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                                 const u8* refChroma, const u8* chromaOutTable, u8* outLuma, u8* outChroma,
                                 const i16* fineRow0, const i16* fineRow1, const i16* fineRow2);

// 16-bit kernels: luma S >> (expShift + 13) (reference alone T << (2 -
// expShift)), chroma with six fractional bits.
void HdrGain_ApplyPix3_801(i32 x0, i32 y, i32 x1, i32 lumaPitch, const u8* refLuma, const u8* refChroma,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                           const i16* hl, HdrFuseState* carry, const u16* curve8to12, u16* outLuma, u16* outChroma);
void HdrGain_ApplyPixA_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, u16* outLuma, u16* outChroma);
void HdrGain_ApplyPixB_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, u16* outLuma, u16* outChroma);
void HdrGain_ApplyPixRef_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneRef,
                             i32 expShift, const i16* oH, const i16* oU, const i16* oV, const i16* hl,
                             const u16* curve8to12, u16* outLuma, u16* outChroma);
// Without corrections (no caller in the library).
void HdrGain_ApplyPix3Plain_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                                i32 expShift, const i16* warp, const i16* wRef, const i16* wA, const i16* wB,
                                HdrFuseState* carry, u16* outLuma, u16* outChroma);
void HdrGain_ApplyPixPairPlain_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma,
                                   const u16* toneLut, i32 expShift, const i16* warp, const i16* wRef,
                                   const i16* wF, i32 section, HdrFuseState* carry, u16* outLuma, u16* outChroma);
void HdrGain_ApplyPixRefPlain_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma,
                                  const u16* toneSection, i32 expShift, u16* outLuma, u16* outChroma);

// ---------------------------------------------------------------------------
// Band workers (one row). luma/chroma: plane bases of A, B and the
// reference in that order; grids {frame A, frame B}; output rows at column 0.

void HdrGain_MergeRow3_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch,
                           const u16* refMappedRow, const u8* const luma[3], const u8* const chroma[3],
                           const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff, i32 gy32, i32 stride32,
                           i32 fy32, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot,
                           i32 c21, u16* gainRow, const u8* lumaOutTable, i32 word, const u8* chromaOutTable,
                           u8* outLumaRow, u8* outChromaRow);
void HdrGain_MergeRow2_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch,
                           const u16* refMappedRow, const u8* const luma[3], const u8* const chroma[3],
                           const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff, i32 gy32, i32 stride32,
                           i32 fy32, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 activeIsA, i32 slot, i32 c21, u16* gainRow, const u8* lumaOutTable, i32 word,
                           const u8* chromaOutTable, u8* outLumaRow, u8* outChromaRow);
void HdrGain_MergeRow1_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 lumaPitch,
                           const u16* refMappedRow, const u8* const luma[3], const u8* const chroma[3],
                           const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff, i16* corrRows, i16* hl,
                           i32 c21, u16* gainRow, const u8* lumaOutTable, i32 word, const u8* chromaOutTable,
                           u8* outLumaRow, u8* outChromaRow, i16* fineRow0, i16* fineRow1, i16* fineRow2);

void HdrGain_ApplyRow3_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch,
                           const u8* const luma[3], const u8* const chroma[3], const u16* tone, i32 expShift,
                           i32 lumaOff, i32 chromaOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 slot, u16* outLumaRow, u16* outChromaRow);
void HdrGain_ApplyRow2_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch,
                           const u8* const luma[3], const u8* const chroma[3], const u16* tone, i32 expShift,
                           i32 lumaOff, i32 chromaOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 activeIsA, i32 slot, u16* outLumaRow, u16* outChromaRow);
void HdrGain_ApplyRow1_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, const u8* const luma[3],
                           const u8* const chroma[3], const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff,
                           i16* corrRows, i16* hl, u16* outLumaRow, u16* outChromaRow);

// ---------------------------------------------------------------------------
// Band drivers. luma/chroma: the frames' planes in frame order (the context's
// frameSlotA, frameSlotB and frameSlotRef index them).

i32 HdrGain_Merge801(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 width, i32 height,
                     i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                     const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user, i32 c21,
                     i32 word);
i32 HdrGain_Apply801(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                     i32 width, i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch,
                     const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift, HdrProgressFn callback,
                     void* user);
i32 HdrGain_SaveBandRows801(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                            i32 width, i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch,
                            const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                            HdrProgressFn callback, void* user);
i32 HdrGain_ApplyWhole801(const vlfront::HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                          i32 width, i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch,
                          const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                          HdrProgressFn callback, void* user);
i32 HdrGain_MergeWhole801(MemHandle mem, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                          i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                          const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user, i32 c21,
                          i32 word);

// Both jobs of the 16-bit pass (split by the front end's row splitter; the
// unsplit planes below HDRM_SPLIT_MIN_ROWS rows or when resultLumaOdd is
// null), then the band save. 0, 4 or 6.
i32 HdrMerge_Run16Bit801(HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width, i32 height,
                         i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                         HdrProgressFn callback, void* user);

#ifdef __cplusplus
}
#endif

#endif
