// Last of the three-frame fusion stages: completes the block-shift grids'
// borders, fills the cells a shifted frame cannot cover, removes isolated
// marks, classifies ghost regions, spreads exclusions, smooths and
// normalises the three cell weight grids, applies the one-hot overrides and
// releases the block stage's work buffers.
#ifndef VORLUNE_HDRFRONT_STAGES_HDR_STAGE_FINISH_H
#define VORLUNE_HDRFRONT_STAGES_HDR_STAGE_FINISH_H

#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"
#include "platform/vl_types.h"

// True for the formats the three-frame stages serve: 0x501, 0x503, 0x601,
// 0x603, 0x801, 0x802, 0x803.
bool HdrFront_StageFormat(u32 format);

// alignShifts holds (dxA, dyA, dxB, dyB). Does nothing unless count is 3 and
// the first frame's format is served. Missing block-shift or weight grids
// skip the weight processing; the frame-B override (fuseOverride 16) still
// applies. 0; 4 when the scratch grid, the region classification or a
// smoothing pass finds no memory (the weight grids are then unfinished and
// the override is not applied).
i32 HdrFront_FuseStageFinish(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, i32 count,
                             const i32* alignShifts);

#endif
