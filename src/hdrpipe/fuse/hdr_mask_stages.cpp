// The live stages of the fusion mask pass: ghost detection between the bright
// working image and the matched dark one, the join of the face and subject
// mask thread, and the CNN subject mask.
#include "hdrpipe/fuse/hdr_fusion_masks.h"
#include "hdrpipe/hdr_cnn.h"
#include "hdrpipe/hdr_facemask.h"
#include "hdrpipe/seg/hdr_ghost.h"

namespace {

i32 LiveGhosts(void*, MemHandle mem, HdrContext* ctx, ImageFrame* ghostPixels, u8* S, u8* K, u8* G, i32 W, i32 H) {
  const i32 B = ctx->brightIndex, D = ctx->darkIndex;
  i64* const flags[2] = {reinterpret_cast<i64*>(ctx->pointFlag[0]), reinterpret_cast<i64*>(ctx->pointFlag[1])};
  return HdrGhost_Detect(mem, ctx->workImage[B], ctx->workImage[D], ctx->matchedImage[D], &ctx->ghostDiff->pu8Plane[0],
                         ghostPixels, &ctx->validRect[D], ctx->pointX, ctx->pointY, flags, ctx->pointCount, D, B, S,
                         K, G, W, H, static_cast<i32>(ctx->param.lPerformance), ctx->darkHighLevel);
}

const HdrMaskStages kLive = {&LiveGhosts, &HdrFaceMask_JoinStage, &HdrCnn_SubjectMaskStage, nullptr};

}  // namespace

const HdrMaskStages* HdrFusion_LiveStages(void) { return &kLive; }
