// Registration of a night burst: every kept frame gets a projective
// transform to the reference (frames below 1080 x 720) or a 12 x 12 grid of
// them, from reference points tracked into it. Frame tasks on the run's pool
// take frames one at a time from a shared counter; each has a pool of its
// own for its inner bands. A frame whose estimation fails keeps the
// identity.
#ifndef VORLUNE_NIGHT_ALIGN_NIGHT_REG_DRIVER_H
#define VORLUNE_NIGHT_ALIGN_NIGHT_REG_DRIVER_H

#include "common/worker_pool.h"
#include "night/align/night_align_params.h"
#include "night/registration/night_reg_context.h"

// Registers frames[0..n) to frames[ref]. transforms[i] (9 floats), grids[i]
// (G x G x 9) and spare[i] (9) are the caller's, set to the identity
// beforehand; with a mask and G = 12 the 144 fine cell classes go to
// cellClasses. VL_OK; VL_BAD_ARG for a mask with G other than 12 (nothing
// done), a null argument or a reference outside 0..n-1; VL_NO_MEMORY; 5 when
// a task pool cannot be created or destroyed; or the status of the reference
// preparation.
i32 NightReg_Run(MemHandle mem, WorkerPool* pool, const ImageFrame* const* frames, const ImageFrame* mask,
                 u8* cellClasses, f32** spare, NightAlignParams* p, f32** transforms, i32 G, f32** grids, i32 n,
                 i32 ref);
// Task pools (n - 1 of 4 threads) and, in mode 4, each frame's quarter-size
// pyramid records. VL_OK, VL_NO_MEMORY or 5 (a pool cannot be created).
i32 NightReg_PreparePyramids(MemHandle mem, WorkerPool** pools, const ImageFrame* const* frames, NightAlignParams* p,
                             i32 levels, i32 mode, i32 n, i32 ref, i32 width, i32 height, i32 border);

struct NightRegTask {
  i32 index;
  i32 status;
  WorkerPool* pool;  // the task's own
  i32 n;
  i32 ref;
  const ImageFrame* const* frames;
  NightRegistrar* registrar;
  f32** transforms;
  i32 G;
  f32** grids;
  f32** spare;
  NightAlignParams* params;
  PoolEvent** lock;
  i32* next;
};
void NightReg_FrameTask(void* task);

struct NightMaskCellTask {
  const u8* plane;
  i32 height, width, pitch;
  u8* classes;
  f32* coverage;
  f32 threshold;
  i32 grid;
  i32 first, end;
};
void NightReg_MaskCellTask(void* task);
// Classes and coverage of the next coarser grid (fine / 2 cells a side) from
// 2 x 2 groups: coverage the mean of the four; class 0 unless that mean is
// above 0.3, then 2 when any of the four is class 2, else 1.
void NightReg_MaskCoarser(const u8* fineClass, const f32* fineCover, i32 fine, u8* cls, f32* cover);

// Tracks the prepared reference points into the frame; matches get one
// record (i, i, -1, error) per tracked point. 0, or NIGHT_REG_NO_MEMORY.
i32 NightReg_TrackFrame(NightKltBase* self, WorkerPool* pool, const DenseMat* frame, NightArray<DenseMat>* pyramid,
                        NightArray<NightPoint2f>* points, NightArray<MatchRec>* matches);
i32 NightReg_TrackFrameEx(NightKltBase* self, WorkerPool* pool, const DenseMat* frame, NightArray<DenseMat>* pyramid,
                          NightArray<NightPoint2f>* points, i64 unused, NightArray<MatchRec>* matches);

#endif
