// Warps of the EPRT step through the estimated homographies: both views into
// the rectified geometry (bilinear, from copies padded by reflection), and
// result planes of the rectified geometry back into view 1's own
// (nearest neighbour, into zero-filled planes).
#ifndef VORLUNE_CALIB_EPRT_VIEWS_H
#define VORLUNE_CALIB_EPRT_VIEWS_H

#include "calib/eprt_status.h"
#include "platform/vl_types.h"
#include "common/worker_pool.h"

// View 1: luma cols1 x rows1 (pitch1) and, with withChroma, its interleaved
// V,U plane of rows1/2 rows of cols1/2 pairs (chromaPitch, shared by the
// output chroma). View 2: luma of its own size and pitch when ownSize is
// nonzero, else of view 1's. Outputs have the inputs' sizes and pitches; a
// pixel the warp cannot sample keeps its value. H1, H2: view pixel to
// rectified pixel, row-major. Buffers come from mem. Returns EPRT_OK;
// EPRT_BAD_ARG for bad arguments; EPRT_NO_MEMORY; EPRT_NO_FIT when a
// homography needs a margin larger than view 1's larger side (nothing
// written); else the warp's status.
i32 Eprt_WarpViewsPadded(WorkerPool* pool, MemHandle mem, const u8* view1, const u8* view2, u8* out1, u8* out2,
                         i32 cols1, i32 rows1, i32 pitch1, i32 cols2, i32 rows2, i32 pitch2, const u8* chroma1,
                         u8* outChroma1, i32 chromaPitch, const f64 H1[9], const f64 H2[9], i32 withChroma,
                         u64 ownSize);

// Result plane (8-bit; pitches in bytes) of the rectified geometry back into
// view 1's: dst is zero-filled over rows x dstPitch, then every dst pixel p
// takes src at H p where that lies inside src. Returns EPRT_OK; EPRT_BAD_ARG;
// EPRT_NO_MEMORY; else the warp's status.
i32 Eprt_WarpResultA(WorkerPool* pool, i32 tasks, MemHandle mem, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch,
                     i32 rows, i32 cols, const f64 H[9], i32 mode);
// The same for planes of 4-byte elements, pitches counted in elements (mode
// 1 only; other modes give EPRT_BAD_ARG).
i32 Eprt_WarpResultB(WorkerPool* pool, i32 tasks, MemHandle mem, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch,
                     i32 rows, i32 cols, const f64 H[9], i32 mode);

#endif
