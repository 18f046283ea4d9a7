// Edge-preserving smoothing of one YUV frame over up to three coarser
// scales: each scale is range-filtered (3 x 3, weights by value similarity)
// and its correction handed down until it is added to the full-resolution
// plane, so flat noise goes and edges keep their values. Inside a rectangle
// one range kernel, outside it one with heavier tails and a floor on its
// width; on packed 4:2:2 frames a skin mask found in HSV lowers the luma
// correction on skin.
#ifndef VORLUNE_NIGHT_ALIGN_NIGHT_SKIN_SMOOTH_H
#define VORLUNE_NIGHT_ALIGN_NIGHT_SKIN_SMOOTH_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

struct NightPoint {
  i32 x, y;
};

// Smooths out (a copy of frame) or frame in place. VL_OK; VL_UNSUPPORTED
// for a format other than 0x501, 0x503, 0x601, 0x603, 0x801..0x804;
// VL_NO_MEMORY; a status of the colour kernels.
i32 NightAlign_SkinSmooth(MemHandle mem, WorkerPool* pool, ImageFrame* frame, ImageFrame* out, NightPoint p0,
                          NightPoint p1, i32 mode, f32 strength1, f32 strength2);

// Range tables of one set: Yin, Cin (inside), Yout, Cout (outside), each
// 511 bytes at 255 + d; a strength of 0 gives 255 at d = 0 and 0 elsewhere.
void NightSmooth_BuildTables(u8* yin, u8* cin, u8* yout, u8* cout, f64 f, f32 s1, f32 s2);
// Levels by the larger side: 1 up to 1281, 2 up to 2563, else 3.
i32 NightSmooth_Levels(i32 width, i32 height);
// One plane of a strip: pyramid of `levels`, range filtering from the
// coarsest level down, corrections added to rows [rowFirst, rowEnd).
// tables: levels + 1 sets of (inside, outside), set 0 for the coarsest.
i32 NightSmooth_ProcessPlane(MemHandle mem, u8* plane, i32 width, i32 height, i32 pitch, i32 x0, i32 y0, i32 x1,
                             i32 y1, i32 rowFirst, i32 rowEnd, i32 levels, u8* work, u8* scratch, i32 scratchSize,
                             const u8* const* inside, const u8* const* outside, const u32* reciprocals);

#endif
