// Semi-global aggregation of a matcher cost volume along four scan
// directions (0 left to right, 1 right to left, 2 top to bottom, 3 bottom to
// top) and the sum of the four path-cost volumes.
//
// Volumes are disparity-major: the D costs of pixel (x, y) lie at element
// y * pitch + x * D + d. The cost volume is u8 with a pitch in bytes; path
// volumes and the sum are u8 or int16 with a pitch in elements.
//
// Path recursion of one direction, q the predecessor of p on the path:
//   m = min_k L(q, k), J = min(m + stepPenalty[|I(p) - I(q)|], cap)
//   L(p, d) = cost(p, d) + min(L(q, d), L(q, d-1) +sat P1, L(q, d+1) +sat P1, J) - m
// with L(q, -1) = L(q, D) = cap and L(q, .) = 0, m = 0 at the first pixel of
// every path, so the first pixel's path cost is its cost. cap is 255 for u8
// paths and 32767 for 16-bit paths; +sat saturates at cap.
//
// Width rules (the caller's guarantee): u8 paths only when P2 plus the cost
// ceiling is below 256, a u8 sum only when it is below 64; then no addition
// can wrap.
#ifndef VORLUNE_REFOCUS_STEREO_SGM_PATHS_H
#define VORLUNE_REFOCUS_STEREO_SGM_PATHS_H

#include <stddef.h>

#include "common/vl_bands.h"
#include "platform/vl_types.h"
#include "common/worker_pool.h"

// One direction over the whole image. guide points at pixel (0, 0) of a copy
// with a one-pixel border on every side (pitch guidePitch); the scratch area
// holds (width + 1) * (D + 3) entries for directions 0 and 1 and
// width * (2D + 5) for directions 2 and 3. p2 reaches the kernels only
// through stepPenalty.
typedef void (*CensusStereo_PathKernelU8)(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch,
                                          u8* pathOut, i32 outPitch, i32 height, i32 width, i32 disparityCount,
                                          i32 p1, i32 p2, const u32* stepPenalty, u8* scratch);
typedef void (*CensusStereo_PathKernelS16)(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch,
                                           i16* pathOut, i32 outPitch, i32 height, i32 width, i32 disparityCount,
                                           i32 p1, i32 p2, const u32* stepPenalty, i16* scratch);

void CensusStereo_PathLeftToRightU8(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, u8* pathOut,
                                    i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32 p2,
                                    const u32* stepPenalty, u8* scratch);
void CensusStereo_PathRightToLeftU8(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, u8* pathOut,
                                    i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32 p2,
                                    const u32* stepPenalty, u8* scratch);
void CensusStereo_PathTopToBottomU8(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, u8* pathOut,
                                    i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32 p2,
                                    const u32* stepPenalty, u8* scratch);
void CensusStereo_PathBottomToTopU8(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, u8* pathOut,
                                    i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32 p2,
                                    const u32* stepPenalty, u8* scratch);
void CensusStereo_PathLeftToRightS16(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, i16* pathOut,
                                     i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32 p2,
                                     const u32* stepPenalty, i16* scratch);
void CensusStereo_PathRightToLeftS16(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, i16* pathOut,
                                     i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32 p2,
                                     const u32* stepPenalty, i16* scratch);
void CensusStereo_PathTopToBottomS16(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, i16* pathOut,
                                     i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32 p2,
                                     const u32* stepPenalty, i16* scratch);
void CensusStereo_PathBottomToTopS16(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, i16* pathOut,
                                     i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32 p2,
                                     const u32* stepPenalty, i16* scratch);

// The kernels by direction index 0..3.
extern const CensusStereo_PathKernelU8 CensusStereo_PathKernelsU8[4];
extern const CensusStereo_PathKernelS16 CensusStereo_PathKernelsS16[4];

// Task record of one direction.
typedef struct PathTaskArgs {
  i32 index;
  const u8* guide;
  i32 guidePitch;
  const u8* cost;
  i32 costPitch;
  void* pathOut;
  i32 outPitch;
  i32 height;
  i32 width;
  i32 disparityCount;
  i32 p1;
  i32 p2;
  const u32* stepPenalty;
  void* scratch;
  CensusStereo_PathKernelU8 kernelU8;
  CensusStereo_PathKernelS16 kernelS16;
  i64 u8Paths;
} PathTaskArgs;

// Runs the record's u8 kernel when u8Paths is set, else its 16-bit kernel.
void CensusStereo_PathTask(void* args);

// Task record of one row band of a sum. L0 is either the output itself (read
// at pitch) or a path volume of the working block (read at pathPitch, as are
// L1..L3).
typedef struct PathSumTaskArgs {
  VlRowBand rows;
  i32 band;
  const void* L0;
  const void* L1;
  const void* L2;
  const void* L3;
  void* out;
  i32 pitch;
  i32 height;
  i32 width;
  i32 disparityCount;
  i32 pathPitch;
} PathSumTaskArgs;

// out = L0 + L1 + L2 + L3 over width * D elements of the band's rows.
void CensusStereo_SumPathsS16Task(void* args);     // int16 volumes
void CensusStereo_SumPathsU8Task(void* args);      // u8 volumes into u8
void CensusStereo_SumPathsU8ToS16Task(void* args); // u8 volumes widened into int16

// out = L0 + L1 + L2 + L3 on int16 volumes sharing one pitch (out may be L0);
// four row bands on the pool, or all rows inline without one.
void CensusStereo_SumPathsS16(WorkerPool* pool, const i16* L0, const i16* L1, const i16* L2, const i16* L3,
                              i16* out, i32 pitch, i32 height, i32 width, i32 disparityCount);

// The 256-entry jump-penalty table by intensity step g: P2 for g <= 2,
// P1 + 3(P2 - P1)/4 for g <= 7, P1 + (P2 - P1)/2 for g <= 19, else
// P1 + (P2 - P1)/4 (integer division).
void CensusStereo_BuildStepPenalty(u32* stepPenalty, i32 p1, i32 p2);

// Bytes of the working block of CensusStereo_AggregatePaths (and of the
// aggregation with left-right check): the path volumes that do not go to the
// output, the four scratch areas and the bordered guide copy, rounded up to
// the memory manager's 16-byte granule so that a manager over a block of
// exactly this size serves it.
size_t CensusStereo_AggregatePathsWorkSize(i32 height, i32 width, i32 disparityCount, i32 u8Paths, i32 u8Sum);

// Aggregates the cost volume into out (u8 when u8Paths and u8Sum, else int16;
// pitch outPitch in elements). The working block comes from mem. VL_OK, or
// VL_NO_MEMORY when the block cannot be had (nothing written then).
i32 CensusStereo_AggregatePaths(WorkerPool* pool, MemHandle mem, const u8* guide, i32 guidePitch, const u8* cost,
                                i32 costPitch, void* out, i32 outPitch, i32 height, i32 width, i32 disparityCount,
                                i32 p1, i32 p2, i32 u8Paths, i32 u8Sum);

// The direction stage shared by both aggregations: takes the working block,
// copies the guide, builds the penalty table and runs the four directions.
// L[0] is `out` when the sum is made in place (16-bit paths, or u8 paths with
// a u8 sum), else a volume of the block. The block's volumes are compact
// (pathPitch = width * D elements) whatever outPitch is.
typedef struct CensusStereo_PathStage {
  u8* block;
  void* L[4];
  i32 pathPitch;
} CensusStereo_PathStage;

i32 CensusStereo_PathStageRun(WorkerPool* pool, MemHandle mem, const u8* guide, i32 guidePitch, const u8* cost,
                              i32 costPitch, void* out, i32 outPitch, i32 height, i32 width, i32 disparityCount,
                              i32 p1, i32 p2, i32 u8Paths, i32 u8Sum, CensusStereo_PathStage* stage);

#endif
