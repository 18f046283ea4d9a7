// The census-and-prefilter cost volume (mode 7) computed row by row: each
// band of output rows builds the 5x5 census words and the prefiltered values
// of one reduced row of both views in small row buffers and turns them into
// that row of the volume while they are in the cache, instead of writing the
// whole descriptor planes first. The bytes are those of the plane-wise
// stages: census of reflect-101 bordered views, prefilter rows centred on the
// listed rows, the auxiliary rows' search margins mirrored, and the type-7
// cost with weight 4 (see census_transform.h and stereo_cost.h).
#ifndef VORLUNE_REFOCUS_STEREO_CENSUS_COST_ROWS_H
#define VORLUNE_REFOCUS_STEREO_CENSUS_COST_ROWS_H

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "platform/vl_types.h"

// main: H x W; auxCopy: H x Wc, the auxiliary columns the search may read
// (its column 0 lies padL columns right of the padded row's start, the
// region's first column needL columns right of it). The padded auxiliary row
// is Wp = padL + Wc + padR wide; its padL and padR margins are mirrored.
// Output row j of V (pitch VPitch) is centred on view row RowUp[j]; working
// column k on view column colMap[k]. H >= 5, W >= 4, Wc > max(padL, padR).
// VL_OK or VL_NO_MEMORY (the row buffers come from mem; nothing written).
i32 CensusStereo_CensusPrefilterCost(WorkerPool* pool, MemHandle mem, const u8* main, i32 mainPitch, i32 H, i32 W,
                                     const u8* auxCopy, i32 auxPitch, i32 Wc, i32 padL, i32 padR, i32 needL, u8* V,
                                     i32 VPitch, i32 Hs, i32 Ws, i32 dMin, i32 N, const u16* RowUp,
                                     const i16* colMap);

#endif
