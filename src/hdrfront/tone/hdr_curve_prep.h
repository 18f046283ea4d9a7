// Curve routines of the front end: the local tone index prepared from the
// front end's own images (four preparers, one per kind of source), the
// highlight mask, the diagnostic raw gain pass, the piecewise histogram curve
// and the subject-mask weight fold.
//
// Every preparer builds a u16 level plane, hands it to HdrTone_BuildLocalIndex
// and keeps the index it writes as stTone.pu16LocalIndex (width and height in
// stTone.iLocalIndexW / H), releasing the previous plane. Results: VL_OK;
// VL_NO_MEMORY when a plane cannot be allocated or the index builder fails
// (the previous index plane is kept then); VL_BAD_ARG when the context lacks
// the table or image the preparer reads.
#ifndef VORLUNE_HDRFRONT_TONE_HDR_CURVE_PREP_H
#define VORLUNE_HDRFRONT_TONE_HDR_CURVE_PREP_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// Working image pWorkYuv, planes 0 and 1 the high and low byte of a 16-bit
// code: v = pu16Code16Lut[(hi << 8) | lo] + 2 over the whole image.
i32 HdrCurve_FromHist16(MemHandle mem, HdrFrontContext* ctx);
// w8 = (width & ~15) / 8, h8 likewise: v = pu16Code8Lut[plane 0 of pWorkYuv]
// over its first h8 rows and w8 columns (VL_BAD_ARG when the image is
// smaller). frames, plane and format are not read.
i32 HdrCurve_FromHist8(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, const u8* plane, i32 width,
                       i32 height, u32 format);
// (width / 4) x (height / 4): m = (a + b + c + d + 2) >> 2 over the bytes at
// columns 4x + 1 and 4x + 2 of rows 4y and 4y + 3 of raw's plane 0 (row pitch
// iSrcPitch); v = pu16RawLut[m + 512] >> 2.
i32 HdrCurve_FromRaw8(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* raw, i32 word, i32 width, i32 height);
// (width / 8) x (height / 8) into work: (s1 + s2 + s3 + s4 + 2) >> 4 over the
// samples at block offsets (2, 2), (6, 2), (2, 6), (6, 6) of the first 16-bit
// copy (stTone.apu16FrameCopy[0]) from row iCopyRowOffset on, row stride the
// frame's plane-0 pitch in samples; 0x501 copies hold two samples per pixel
// (luma at the even ones), so columns step twice as far. work holds at least
// (width / 8) x (height / 8) samples.
i32 HdrCurve_FromFormat(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frame, u16* work, i32 width,
                        i32 height, u32 format);
// M = 255 where values > iHighlightThresh and (guard plane 0 is 0 there or
// guard plane 1 below 16; a missing guard plane counts as 0), else 0; box
// blur radius 1, one pass; then 255 where M > 0. Planes are read with row
// stride padCols (width when padCols < width). The result replaces
// stTone.pi16HighlightMask (width x height; a height of 0 stores an empty
// mask). VL_OK or VL_NO_MEMORY (old mask kept).
i32 HdrCurve_ThresholdMask(MemHandle mem, HdrFrontContext* ctx, const i16* values, const i16* grid1,
                           const i16* grid2, const i16* grid3, const i16* grid4, i32 padCols, i32 padRows, i32 width,
                           i32 height);
// Diagnostic gain pass over a 16-bit raw plane (samples 0..1023): per row the
// gain row g (1024 = 1.0) is filled from the context's gain grid (row y >> 3,
// one sample per 8 columns) through stTone.pu16GainTable, 1024 without grid
// or table; samples with g > 1024 become clamp(((v - black) g + 512) >> 10 +
// black, 0, 1023) and are counted. Prints "TonemappingBayerResult  i=%d\n"
// with the count. ctx may be null. VL_OK; VL_NO_MEMORY for the row buffer;
// VL_BAD_ARG for a null plane.
i32 HdrCurve_RawGainDebug(MemHandle mem, ImageFrame* raw, u32 black, const HdrFrontContext* ctx);

// Piecewise-linear curve of 2^bits entries from two 256-bin histograms (A:
// total and upper clip point, B: lower clip point and dark share). VL_OK.
i32 HdrCurve_PiecewiseFromHist(u16* curve, const u32 histA[256], const u32 histB[256], i32 hi, i32 lo, i32 outHi,
                               i32 bits, i32 percent);
// Folds the 4x mask image into the three fold weights where the mask is set
// (map rows and columns 1 .. size - 3). VL_OK.
i32 HdrGhost_FoldMaskWeights(i32 unused, HdrFrontContext* ctx);

// Releases the planes the curve routines and tone maps own in stTone.
void HdrTone_ReleaseFields(MemHandle mem, HdrFrontContext* ctx);

// Neutral tables for the curve routines and tone maps, in one block owned by
// the context (kept across shots, released by HdrTone_DetachTables, which
// HdrFront_Destroy calls): the gain table (all 1024, i.e. strength 0 until a
// curve builder refills it), chroma tables A and B (sample >> 8, so 16-bit
// chroma comes back as its byte), level tables L8 = pu16Linear, L10 (10-bit
// code -> 12-bit linear level, interpolated from pu16Linear), LD (identity:
// a 12-bit linear fused luminance), and the preparers' code tables giving
// 14-bit luminance (4 x linear level) for 8-bit, 16-bit (10-bit code) and raw
// sources. Only empty slots are set. VL_OK; VL_NO_MEMORY (nothing set);
// VL_BAD_ARG without pu16Linear.
i32 HdrTone_AttachTables(MemHandle mem, HdrFrontContext* ctx);
void HdrTone_DetachTables(MemHandle mem, HdrFrontContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
