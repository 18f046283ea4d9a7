// First of the three-frame fusion stages: global and edge-block alignment of
// frames A and B against the reference, the fallback decision for large
// displacements, and the grids and work buffers the later stages fill.
//
// Buffers this stage obtains and leaves in the context: the two block work
// buffers (pBlockWork, released by the finishing stage), the four
// block-shift grids (api32DispX / api32DispY), the three cell weight grids
// and the clip-tile arrays (tileMin, with tileMax inside the same block).
// Each replaces and releases the context's previous one.
#ifndef VORLUNE_HDRFRONT_STAGES_HDR_STAGE_ALIGN_H
#define VORLUNE_HDRFRONT_STAGES_HDR_STAGE_ALIGN_H

#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"
#include "platform/vl_types.h"

// Per 16-cell tile of the reference's cell brightness (14 x 14 cells
// inside the grid): minimum and maximum into tileMin / tileMax (0, 0 for a
// tile with no cell); *mode bit 1 when a maximum exceeds the bright
// threshold, bit 2 when a minimum is below the dark threshold, also stored
// in clipMode. 0; 4 with *mode untouched when the arrays cannot be had.
i32 HdrFuse_ClipTileStats(MemHandle mem, HdrFrontContext* ctx, u32* mode);

// Thresholds, global search (by clip mode), cell-grid preparation, grids and
// work buffers, edge-block searches and the edge line fit. 0, 4 without
// memory (the tile statistics and the cell-grid preparation included), or the
// status of the threshold set-up or of a search (6 when the progress callback
// stopped it; a search status comes before the preparation's 4).
i32 HdrFuse_AlignDriver(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* frameA, const u8* frameB,
                        u32 format, i32 width, i32 height, i32 pitch, i32* dxA, i32* dyA, i32* dxB, i32* dyB,
                        HdrProgressFn cb, void* user);

// Writes the seven geometry values, then for three frames of a served format
// runs the driver on plane 0 of the reference and frames A and B with the
// first frame's geometry; alignShifts (dxA, dyA, dxB, dyB) receives the
// global shifts. 0 without work otherwise.
i32 HdrFront_FuseStageAlign(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* frames, i32 count,
                            i32* alignShifts, HdrProgressFn cb, void* user);

#endif
