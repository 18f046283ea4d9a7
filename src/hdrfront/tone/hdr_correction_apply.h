// Alternative appliers of the front end's correction planes (offsets Y - S +
// 256, or gains in 1/128), the frame choice by histogram entropy, the
// flat-area smoothing of the work result and the face neutralisation of the
// reference correction. All work on a prepared and processed context.
//
// c(v) = 0 below 256, v - 256 up to 511, 255 above. Work planes: W x H of
// pWorkYuv at its plane-0 pitch; correction planes advance W per row. The
// frames are plane 0 of apWorkFrame[i] (sources) and apWorkCopy[i]
// (destinations) for iRefIdx, iDarkIdx, iBrightIdx with pi16CorrRef,
// pi16CorrDark, pi16CorrBright.
#ifndef VORLUNE_HDRFRONT_TONE_HDR_CORRECTION_APPLY_H
#define VORLUNE_HDRFRONT_TONE_HDR_CORRECTION_APPLY_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// destination = c(S + correction). VL_OK (VL_BAD_ARG for missing planes).
i32 HdrFront_ApplyOffsetPlanes(MemHandle mem, HdrFrontContext* ctx);
// Reference and dark: clamp8((S g) >> 7); bright: clamp8(((S - iBrightLow) g
// + 64) >> 7).
i32 HdrFront_ApplyGainPlanes(MemHandle mem, HdrFrontContext* ctx);
// Plane 0 of pWorkYuv = the three corrected frames under the ghost-grid
// weights (grid row (y + 2) >> 2, column (x + 2) >> 2, row length
// iGridColsPad) normalised by pi32Recip; in Bayer mode 1 the corrections are
// gains and planes 1 and 2 take the reference's chroma (factor 32768; 0 -> 128).
i32 HdrFront_FuseWithGridWeights(MemHandle mem, HdrFrontContext* ctx);
// Full-resolution offsets: the nine correction planes padded, every input row
// r interpolated from grid row (r + 4) >> 3 at fraction (r + 4) & 7 (row 0
// and multiples of 32 included), offsets applied per group of four pixels to
// plane 0 of pSrcFrames[iRefIdx / iDarkIdx / iBrightIdx] with the dark
// highlight and bright shadow fades. VL_OK; VL_NO_MEMORY when the padded
// block or the row buffers cannot be had (frames untouched); VL_BAD_ARG when
// a plane of the first three corrections or a frame is missing.
i32 HdrFront_ApplyOffsetGrids(MemHandle mem, HdrFrontContext* ctx);
// Index of the frame of largest histogram entropy (every 8th pixel of every
// 8th row, n = width^2 >> 6), the earlier on ties; 0 when count < 1 or no
// entropy exceeds 0.
i32 HdrFront_MaxEntropyFrame(MemHandle mem, ImageFrame** frames, i32 count);
// plane 0 = ((255 - m) blur + m plane) >> 8 with m = pu8EdgeWeight and blur
// the radius-2 box mean of a copy. VL_OK; VL_NO_MEMORY (image untouched).
i32 HdrFront_SmoothFlatAreas(MemHandle mem, HdrFrontContext* ctx, ImageFrame* image);
// Moves pi16CorrRef toward 256 and api16CorrExtra[0], [3] toward 0 inside
// the face mask (softened by a box blur whose radius follows the mean face
// correction). Nothing without pFaceMask.
void HdrFront_NeutraliseFaces(HdrFrontContext* ctx, MemHandle mem);

#ifdef __cplusplus
}
#endif

#endif
