// The working-scale fusion passes of the two-frame process, run in this
// order on the calling thread after registration and weight refinement:
//
//   HdrFusion_BuildMasks    fusion weights, prefer masks, CNN subject mask
//   HdrFusion_LowResFuse    pyramid fusion of the two lumas and global tone
//   HdrTone_LocalPass       local tone mapping in linear light
//   HdrFace_RestoreRegions  the bright frame's luma back into faces
//
// B = ctx->brightIndex, D = ctx->darkIndex; every plane is at the working
// size W0 x H0 of ctx->workImage[B]. Each pass releases all its work data on
// every path, and a failing pass leaves its output incomplete (the caller
// then abandons the run). Statuses: VL_OK, VL_NO_MEMORY, VL_BAD_ARG (a
// missing context image), or the status of a stage a pass calls.
#ifndef VORLUNE_HDRPIPE_FUSE_HDR_FUSION_PASSES_H
#define VORLUNE_HDRPIPE_FUSE_HDR_FUSION_PASSES_H

#include "hdrpipe/hdr_engine.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Final weights from the soft prefer masks, the face mask and the base
// weights; the dark and bright lumas fused over pyramids into fusedLuma
// (16 x luma); then a percentile stretch (a wider range inside the CNN
// subject mask cnnMask), a histogram-anchored two-segment curve to 10 bits,
// the gamma curve of param slot lBrightness and the contrast curve of slot
// lCurveHighlight. fusedLuma ends as 10-bit codes 0..1023.
i32 HdrFusion_LowResFuse(MemHandle mem, HdrContext* ctx);

// fusedLuma (10-bit) to the 8-bit Y of toneOutput: decoded to 12-bit linear,
// scaled by the gain table of strength lToneLength at the local index,
// weakened near clipped highlights that border deep shadows, rolled off in
// darkened highlights, and blended toward a gentler curve where the bright
// frame dominates the fusion.
i32 HdrTone_LocalPass(MemHandle mem, HdrContext* ctx);

// When faces were found, blends the bright luma (lifted around the faces)
// into toneOutput's Y under a face weight that fades out above luma 200.
// Nothing changes when faceInfo.count < 1.
i32 HdrFace_RestoreRegions(MemHandle mem, HdrContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
