// The fusion mask pass and its two mask helpers.
//
// HdrFusion_BuildMasks decides per 32-pixel cell and per working pixel which
// exposure the fused image may use. It reads the cell statistics, the
// working images, the face masks and the tracked points of the context, and
// writes fusionWeight[0..1], the dark / bright prefer masks and their soft
// copies, and (through the ghost stage) ghostDiff; cnnMask (made here, zero
// when no face was found; a previous one is freed) and highlightGhostFlag. cellGrid[0..1] are padded in place to the padded
// grid. Three stages that belong to other steps of the process are reached
// through `stages`: ghost detection, the join of the face thread and the CNN
// subject mask. Every work buffer is released on every path.
// VL_OK; VL_NO_MEMORY; VL_BAD_ARG for missing context images or stages; or
// the status of a failing stage (labelling, ghost detection, graph cut,
// guided filter, box filter, CNN pass).
#ifndef VORLUNE_HDRPIPE_FUSE_HDR_FUSION_MASKS_H
#define VORLUNE_HDRPIPE_FUSE_HDR_FUSION_MASKS_H

#include "hdrpipe/hdr_engine.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HdrMaskStages {
  // Ghost detection between workImage[B] and matchedImage[D]: writes the
  // ghost cells G, the lenient ghost pixel mask ghostPixels and ghostDiff,
  // and clears cells of S (W x H cell planes, pitch W; K the clipped cells).
  i32 (*detectGhosts)(void* user, MemHandle mem, HdrContext* ctx, ImageFrame* ghostPixels, u8* S, u8* K, u8* G,
                      i32 W, i32 H);
  // Waits for the face thread without time limit and releases its thread,
  // event, record, memory manager and block.
  void (*joinFaceThread)(void* user, MemHandle mem, HdrContext* ctx);
  // The CNN subject mask of workImage[B] seen at `rotation` degrees into mask.
  i32 (*subjectMask)(void* user, MemHandle mem, const ImageFrame* image, i32 rotation, ImageFrame* mask);
  void* user;
} HdrMaskStages;

i32 HdrFusion_BuildMasks(MemHandle mem, HdrContext* ctx, const HdrMaskStages* stages);

// The stages of the two-frame process: HdrGhost_Detect (with the context's
// points, valid rectangle of the dark frame, ghost threshold offset
// lPerformance and darkHighLevel; ghostDiff as its difference plane),
// HdrFaceMask_Join and HdrCnn_SubjectMask.
const HdrMaskStages* HdrFusion_LiveStages(void);

// HdrMask_BlockAnyToGrid, the 4 x 4 block reduction of a mask to cells that
// this pass uses for the face cells, lives with the ghost detection
// (hdrpipe/seg/hdr_ghost.h), which reduces its masks the same way.

// A five-pixel replicated frame: on rows 5 .. height - 6 columns 0..4 take
// column 5 and the last five columns column width - 6; then rows 0..4 copy
// row 5 and the last five rows row height - 6. Planes below 11 x 11 are left
// alone.
void HdrMask_ReplicateBorder5(u8* plane, i32 width, i32 height, i32 pitch);

#ifdef __cplusplus
}
#endif

#endif
