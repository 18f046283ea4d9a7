// The analysis stages that HdrFront_Process runs between the weight maps and
// the output set-up: the face and subject-mask passes, the correction-plane
// storage and merge row buffers, the exposure fusion and tone stage, the
// ghost-aware targets and weights, and the correction refinement with the
// final luma fusion.
//
// Every stage takes the caller's MemHandle and the prepared HdrFrontContext,
// answers an HdrFrontStatus and, on an allocation failure, frees what the
// call itself took before answering 4 (buffers the context owns stay owned
// by it).
#ifndef VORLUNE_HDRFRONT_PROC_HDR_PROC_STAGES_H
#define VORLUNE_HDRFRONT_PROC_HDR_PROC_STAGES_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Faces and the subject mask -------------------------------------------

// NV21 copy of a 0x604 work frame of even width and height: pitch x height
// luma bytes, then one chroma row per row pair (row stride = luma pitch)
// holding the rounded 2 x 2 means of V then U. *chromaOut is the chroma
// destination.
void HdrFront_WorkToNv21(const ImageFrame* work, u8* lumaOut, u8** chromaOut);

// Subject mask pFaceMask (0x701 of work size) from the caller's face boxes
// (pFaceInfo) or, with iDetectFaces, from the face detector, grown by the
// face-guided mask engine. Sets iFaceCount; with no face pFaceMask is
// released. 0, or 4 when the mask, the NV21 image or the engines' memory
// block cannot be obtained (nothing of the call stays taken).
i32 HdrFront_BuildFaceMask(MemHandle mem, HdrFrontContext* ctx);

// The richer variant: face mask on the reference and darkest frames, a body
// region below the first face and a darkness term, smoothed by the guided
// filter. 0 at once while lDeferredStatus is set; 4 on memory failure.
i32 HdrFront_BuildBodyMaskStage(MemHandle mem, HdrFrontContext* ctx);

// Body mask into `mask` (0x701); *faceCount receives the faces used.
// 0, or 4 when a work block cannot be obtained.
i32 HdrFront_BuildBodyMask(HdrFrontContext* ctx, MemHandle mem, const ImageFrame* refInput,
                           const ImageFrame* nv21Ref, const ImageFrame* nv21Dark, ImageFrame* mask,
                           i32* faceCount);

// ---- Correction planes and merge row buffers -------------------------------

// Three blocks of three zeroed i16 planes of (W + 2) x (H + 2) for the
// correction planes (pi16CorrRef/Dark/Bright, api16CorrExtra[0..5]) sized by
// workFrames[0]; a block replaces (and frees) the one held before.
// 0, or 4 (earlier triples stay in place).
i32 HdrFront_AllocCorrectionPlanes(MemHandle mem, HdrFrontContext* ctx, ImageFrame** workFrames);

// In place: w x h elements become (w + 2) x (h + 2) with a replicated
// one-element border; scratch holds (w + 2) x (h + 2) elements.
void HdrFront_PadPlane16(i16* plane, i16* scratch, i32 w, i32 h);

// Borders on every correction plane (and the coefficient planes when
// present), then eight zeroed row-buffer blocks for the merge threads
// (apu16MergeRow). 0 or 4.
i32 HdrFront_PrepareCorrectionRows(MemHandle mem, HdrFrontContext* ctx);

// ---- Exposure fusion and tone ----------------------------------------------

// Bilinear 4x upsampling of a gw x gh byte grid into outW x outH (pitch
// outPitch; columns outW.. of each row cleared). 0.
i32 HdrFront_Upsample4(const u8* grid, u8* out, i32 gw, i32 gh, i32 outW, i32 outH, i32 outPitch);

// Plane 0 of image through lut over its width x height. 0.
i32 HdrFront_ApplyLut8(ImageFrame* image, const u8 lut[256]);

// Mixes 4 x detail into the 10-bit value (plane0 << 8 | plane1) of out under
// weight (both planes laid out with out's pitch). 0.
i32 HdrFront_Blend10(ImageFrame* out, u8** detail, u8** weight);

// Where gate lies outside 25..170 each output becomes 0 (source < 129) or
// 255; other pixels untouched. Sources have pitch elements per row.
void HdrFront_BinarizeWeights(u8* outDark, u8* outBright, u8* outRef, i32 W, i32 H, i32 pitch,
                              const i16* srcDark, const i16* srcBright, const i16* srcRef,
                              const u8* gate);

// Fuses the darkest, brightest and reference work frames into the result
// luma, tones it and leaves the correction planes, curves and detail flag.
// With pWorkGrey16 it also declares that image's sample depth in iGreyBits
// (10, or 12 when the grey tone table's block cannot be obtained).
// toneRecord is ctx->aiToneRecord. 0, 4, or the status of the plane
// allocation.
i32 HdrFront_FuseExposures(MemHandle mem, HdrFrontContext* ctx, ImageFrame** workFrames, i32* toneRecord);

// ---- Ghost-aware targets ---------------------------------------------------

// Cleans the ghost analysis' work mask (dilations, erosions, a radius-2 box
// blur and an s-curve). 0 or 4.
i32 HdrFront_RefineMask(MemHandle mem, HdrFrontContext* ctx);

// Repairs the result luma where the reference clips or ghosts were found,
// writes the correction planes and rewrites the three ghost weights.
// `user` is not read. 0; 4 when a working block cannot be obtained (all are
// taken before the context changes) or a box blur runs out of memory; 2 for
// missing frames, weights, correction planes or curves.
i32 HdrFront_GhostTargets(MemHandle mem, HdrFrontContext* ctx, ImageFrame** workFrames, void* user);

// ---- Correction refinement and final luma ----------------------------------

// Moves a (and b) toward their targets where they are rough; a only inside
// the seam rings of the weights. a, aTarget, b, bTarget have W elements per
// row, the weights weightPitch. 0; 4 when its five work planes (nothing
// changed) or a blur's memory cannot be had.
i32 HdrFront_SeamRepair(MemHandle mem, i16* a, const i16* aTarget, i16* b, const i16* bTarget,
                        const i16* weightA, const i16* weightB, i32 W, i32 H, i32 weightPitch);

// Final luma: the three corrected frames under the ghost weights into plane
// 0 of pWorkYuv (q = pi32Recip[s], or round(32768 / s) without the table).
// 0; 2 for missing planes or curves.
i32 HdrFront_FuseLuma(MemHandle mem, HdrFrontContext* ctx);

// The plane chosen by selector (0, 1, 2) becomes 255 everywhere, the other
// two 0 (rowLength x rows elements each). Nothing when a plane is null. 0.
i32 HdrFront_SelectWeight16(i16* a, i16* b, i16* c, i32 rowLength, i32 rows, i32 selector);
void HdrFront_SelectWeight8(u8* a, u8* b, u8* c, i32 rowLength, i32 rows, i32 selector);

// Smooths and repairs the correction planes and fuses the final luma, or,
// with lDeferredStatus set, falls back to a single-frame result (which
// clears lDeferredStatus). 0; 4 on memory failure (the working blocks come
// first, so an early 4 leaves the context as it was); 2 for missing planes.
i32 HdrFront_RefineCorrections(MemHandle mem, HdrFrontContext* ctx);

#ifdef __cplusplus
}
#endif

#endif  // VORLUNE_HDRFRONT_PROC_HDR_PROC_STAGES_H
