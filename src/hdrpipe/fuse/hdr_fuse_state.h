// Results of the fusion mask pass that the later fusion passes read and the
// engine context does not hold: the CNN subject mask and the flag telling
// that a ghost region with clipped bright cells was kept for the bright
// frame. The two-frame process owns one record per run: the mask pass fills
// it, the low-resolution fusion and the face region pass read it, and
// HdrFusionState_Release frees the mask.
#ifndef VORLUNE_HDRPIPE_FUSE_HDR_FUSE_STATE_H
#define VORLUNE_HDRPIPE_FUSE_HDR_FUSE_STATE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HdrFusionState {
  ImageFrame* cnnMask;     // 0x701 at the working size, zero when no face was found
  i32 highlightGhostFlag;  // 1 or 0
} HdrFusionState;

void HdrFusionState_Release(HdrFusionState* state, MemHandle mem);

#ifdef __cplusplus
}
#endif

#endif
