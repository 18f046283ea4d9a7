// Cross-based support arms of the matcher's colour reference view.
//
// Every pixel p gets four arm lengths (left, right, up, down): the number of
// neighbours accepted on that side, the pixel itself not counted. The colour
// distance of two pixels is the largest of the three per-channel absolute
// differences. Walking away from p, step k to pixel q stops (arm = k - 1) when
// q leaves the image, when k reaches L2, when the edge between q and its
// neighbour one step closer to p is at least tau1, or when dist(q, p) is at
// least tau1 (k <= L1) or tau2 (k > L1). Arms are u8, so at most 255 steps.
//
// The edge maps are built once per call in one working block: horizontal
// edges (width - 1 per row, height rows) followed by vertical edges (width per
// row, height - 1 rows).
#ifndef VORLUNE_REFOCUS_STEREO_CROSS_ARMS_H
#define VORLUNE_REFOCUS_STEREO_CROSS_ARMS_H

#include <stddef.h>

#include "platform/vl_types.h"
#include "common/worker_pool.h"

typedef struct EdgeTaskArgs {
  i32 index;
  const u8* image;
  i32 imagePitch;
  u8* hEdges;
  i32 hPitch;
  u8* vEdges;
  i32 vPitch;
  i32 height;
  i32 width;
  i32 rowStart;
  i32 rowEnd;
} EdgeTaskArgs;

typedef struct ArmFloorTaskArgs {
  i32 index;
  const u8* inLeft;
  const u8* inRight;
  const u8* inUp;
  const u8* inDown;
  u8* outLeft;
  u8* outRight;
  u8* outUp;
  u8* outDown;
  i32 pitch;
  i32 height;
  i32 width;
  i32 minArm;
  i32 rowStart;
  i32 rowEnd;
} ArmFloorTaskArgs;

typedef struct ArmTaskArgs {
  i32 index;
  const u8* image;
  i32 imagePitch;
  u8* up;
  u8* down;
  u8* left;
  u8* right;
  i32 armPitch;
  i32 height;
  i32 width;
  i32 tau1;
  i32 tau2;
  i32 L1;
  i32 L2;
  const u8* hEdges;
  i32 hPitch;
  const u8* vEdges;
  i32 vPitch;
  i32 rowStart;
  i32 rowEnd;
} ArmTaskArgs;


// Bytes of the edge block: (height - 1) * width + (width - 1) * height.
size_t CensusStereo_CrossArmsWorkSize(i32 height, i32 width);

// Arms of every pixel of a 3-channel image (width and height at least 2).
// VL_OK, or VL_NO_MEMORY when the edge block cannot be taken from mem (no arm
// written).
// Four row bands on the pool (edges first, then arms), inline without one.
i32 CensusStereo_CrossArms(WorkerPool* pool, MemHandle mem, const u8* image, i32 imagePitch, u8* left, u8* right,
                           u8* up, u8* down, i32 armPitch, i32 height, i32 width, i32 tau1, i32 tau2, i32 L1,
                           i32 L2);

void CensusStereo_CrossEdgeRows(const u8* image, i32 imagePitch, u8* hEdges, i32 hPitch, u8* vEdges, i32 vPitch,
                                i32 height, i32 width, i32 rowStart, i32 rowEnd);
void CensusStereo_CrossEdgeTask(void* args);  // EdgeTaskArgs

void CensusStereo_CrossArmRows(const u8* image, i32 imagePitch, u8* up, u8* down, u8* left, u8* right,
                               i32 armPitch, i32 height, i32 width, i32 rowStart, i32 rowEnd, i32 tau1, i32 tau2,
                               i32 L1, i32 L2, const u8* hEdges, i32 hPitch, const u8* vEdges, i32 vPitch);
void CensusStereo_CrossArmTask(void* args);  // ArmTaskArgs

// Per-pixel horizontal arms of pixel x of one row: row is the image row,
// hEdgeRow its horizontal edges, x3 = 3 * x, colour the pixel's three bytes.
void CensusStereo_LeftArm(const u8* row, const u8* hEdgeRow, u8* leftRow, i32 x, i32 x3, const u8* colour,
                          i32 tau1, i32 tau2, i32 L1, i32 L2);
void CensusStereo_RightArm(const u8* row, const u8* hEdgeRow, u8* rightRow, i32 width, i32 x, i32 x3,
                           const u8* colour, i32 tau1, i32 tau2, i32 L1, i32 L2);

// Copies the four arm maps (one pitch for all eight) and raises every arm of
// the pixels in rows minArm .. height - minArm - 1 and columns minArm ..
// width - minArm - 1 to at least minArm. The output may be the input. Four
// row bands on the pool, inline without one.
void CensusStereo_ArmFloor(WorkerPool* pool, const u8* inLeft, const u8* inRight, const u8* inUp,
                           const u8* inDown, u8* outLeft, u8* outRight, u8* outUp, u8* outDown, i32 pitch,
                           i32 height, i32 width, i32 minArm);
void CensusStereo_ArmFloorRows(const u8* inLeft, const u8* inRight, const u8* inUp, const u8* inDown, u8* outLeft,
                               u8* outRight, u8* outUp, u8* outDown, i32 pitch, i32 height, i32 width, i32 minArm,
                               i32 rowStart, i32 rowEnd);
void CensusStereo_ArmFloorTask(void* args);  // ArmFloorTaskArgs

#endif
