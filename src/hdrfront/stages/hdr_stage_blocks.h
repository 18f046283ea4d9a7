// Block weight stage of the three-frame fusion, in two halves that share
// only read-only inputs and write disjoint cells of the three cell weight
// grids, so they may run at once: the first takes the first bX x (bY / 2)
// blocks in row-major order, the second the rest. For every block the
// reference window and frames A and B's windows (moved by the global shift
// plus the block's own shift) are cut into the half's work buffer, the block
// kernel turns them into three cellsPerBlock^2 weight tiles and the tiles
// are pasted into weightGridRef, weightGridA and weightGridB.
//
// alignShifts holds the global (dxA, dyA, dxB, dyB). Results: 0 without work
// unless count is 3 and the first frame's format is served; 4 when a
// block-shift grid, a weight grid or the half's work buffer is missing; the
// kernel's status when it fails; else 0.
#ifndef VORLUNE_HDRFRONT_STAGES_HDR_STAGE_BLOCKS_H
#define VORLUNE_HDRFRONT_STAGES_HDR_STAGE_BLOCKS_H

#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"
#include "platform/vl_types.h"

i32 HdrFront_FuseStageBlocksFirst(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, i32 count,
                                  const i32* alignShifts);
// The progress callback and its user pointer are accepted and not used.
i32 HdrFront_FuseStageBlocksSecond(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, i32 count,
                                   const i32* alignShifts, HdrProgressFn cb = nullptr, void* user = nullptr);

#endif
