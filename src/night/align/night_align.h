// Align-and-fuse stage of the night engine: picks the reference (the
// sharpest frame unless the caller names one), drops much blurrier frames,
// fixes the noise level, registers the kept frames, drops those whose
// transformed border leaves too much of the reference uncovered and fuses
// the rest tile by tile (optionally at half resolution, then up-scaled),
// sharpening after a strong noise level or a short burst; a lone frame is
// smoothed instead. Static parts average all frames, moving parts come from
// the reference.
#ifndef VORLUNE_NIGHT_ALIGN_NIGHT_ALIGN_H
#define VORLUNE_NIGHT_ALIGN_NIGHT_ALIGN_H

#include "common/worker_pool.h"
#include "night/align/night_align_params.h"
#include "night/night_handle.h"
#include "night/night_param.h"

// Zeroes the record and sets its defaults. VL_OK; VL_BAD_ARG for null.
i32 NightAlign_InitParams(NightAlignParams* p);
// Copies the tuning the stage reads from the engine parameters. VL_OK;
// VL_BAD_ARG when either is null.
i32 NightAlign_SetParams(NightAlignParams* p, const NightParam* q);
// Completes the record and runs the stage into out's planes (out must be
// 0x801, 0x802 or 0x601, in the frames' format and size). VL_BAD_ARG for a
// null frame list, output or record, a frame count outside 1..12, null or
// mismatched frames or output planes; VL_UNSUPPORTED for another output
// format, a guide mask that is not 0x701 or a refused sharpen buffer;
// VL_NO_MEMORY; or a step's status. iRefIndex holds the reference used in
// every case the stage got that far.
i32 NightAlign_Run(NightHandle* h, WorkerPool* pool, NightFrameList* frames, const ImageFrame* out,
                   NightAlignParams* p);
i32 NightAlign_Stage(NightHandle* h, WorkerPool* pool, NightFrameList* frames, ImageFrame out, NightAlignParams* p);
// Registration, coverage test and fusion of K kept frames (reference at
// refPos) into out. VL_OK, VL_NO_MEMORY or a step's status.
i32 NightAlign_Fuse(MemHandle mem, WorkerPool* pool, const ImageFrame* const* kept, i32 K, i32 refPos,
                    ImageFrame* out, const ImageFrame* mask, const ImageFrame* spare, NightAlignParams* p);

// Noise level of a fusion level 0..10 (levels 7 and above at half).
f32 NightAlign_LevelNoise(i32 level);

// Coverage test of K registered frames (reference at ref): a frame whose
// transformed border leaves Lx = W / 6 - 32 columns or Ly = H / 6 - 32 rows
// of the reference uncovered on a side is dropped (G = 1: its transform's
// corners; G = 12: the edge cells of its grid, side by side, top, bottom,
// left, right). keptIdx gets the frames that stay, in order, the reference
// always among them; valid the rectangle every kept frame covers (per side
// the running maximum of the uncovered widths when a first frame completes
// that side, rounded up to even, 0 when not above 8). Returns the count.
i32 NightAlign_Coverage(f32* const* transforms, f32* const* grids, i32 G, i32 K, i32 ref, i32 W, i32 H, i32* keptIdx,
                        IntRect* valid);

#endif
