// The front end's luma tone map and three-plane chroma fusion.
#ifndef VORLUNE_HDRFRONT_TONE_HDR_TONE_LUMA_H
#define VORLUNE_HDRFRONT_TONE_HDR_TONE_LUMA_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// Plane 0 of O (pWorkYuv, W x H, pitch P) becomes the 8-bit output luma:
// per pixel a gain G[I] from stTone.pu16GainTable at the local index plane
// (rows of W), the level table (pu16LevelLut8 for 8-bit input, pu16LevelLut10
// in the 10-bit input mode or at depth 10, pu16LevelLutFused otherwise) and
// lumaOutTable, with a highlight roll-off. With the fused luminance
// pWorkGrey16 (depth iGreyBits) and a subject mask pFaceMask (laid out with
// P) and iFaceRestore 1, an over-brightened subject is pulled back toward
// the fused luminance; without a mask a weaker tone map is blended in under a
// mask of bright, well-exposed pixels (guide S = apWorkFrame[iSecondIdx], or
// R = apWorkFrame[iRefIdx] when iHighlightSel is 1024; exposure score
// pi16ExposureScore, rows of P). VL_OK; VL_NO_MEMORY without a gain table
// (nothing written) or when a work image or table cannot be had (all this
// call took released); VL_BAD_ARG when O, the index plane or a level table
// the path reads is missing.
i32 HdrFront_ToneMapLuma(MemHandle mem, HdrFrontContext* ctx);

// Chroma of the three frames (apWorkFrame R, S, T = iRefIdx, iSecondIdx,
// iThirdIdx) fused into planes 1 and 2 of O through HdrPyramid_Blend under
// stTone.apu8BlendWeight, T's work chroma (apWorkCopy) first rescaled to the
// output luma by HdrFront_RunRowJobs8, R's chroma copied into R's work
// image; in output mode 4 the subject's chroma difference to S shrinks by 4
// under the mask. Leaves the six weighted differences (O - S, O - T, O - R,
// planes 1 and 2 each) in stTone.api16ChromaDiff. Every plane uses O's
// plane-0 pitch P. VL_OK; VL_NO_MEMORY when a blend cannot get its memory
// (O's chroma as far as written); VL_BAD_ARG for missing planes.
i32 HdrFront_FuseChroma(MemHandle mem, HdrFrontContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
