// SDRF face pass and reduced solve. With consistent face levels (the face
// path) the subject's depth range comes from the faces and the subject mask;
// the body connected to the first face is labelled, the face area corrected
// by colour, mask holes filled along scan lines, and a bilateral-grid solve on
// a reduced image (smaller side 240) is merged into the map or pulls masked
// pixels onto the solved level. Otherwise (the plain path) the masked subject
// is clamped to its depth range, the reduced guide weighted by depth and the
// solve merged.
#ifndef VORLUNE_REFOCUS_DISPARITY_SDRF_REFINE_H
#define VORLUNE_REFOCUS_DISPARITY_SDRF_REFINE_H

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/refocus_regions.h"

// Y: luma; C2: chroma pairs at half height; M: subject mask; G: not read;
// S1: the stereo step's count map; D8: disparity (changed); S2: alternative
// disparity (same stride as D8); W32: confidences (stride in elements,
// changed). VL_OK, VL_NO_MEMORY; the plain path also passes on a failure of
// its reduced solve. A map of fewer than 2 disparity steps (dispLevels < 1)
// is left as it is.
i32 Sdrf_Refine(WorkerPool* pool, MemHandle mem, const u8* Y, i32 yStride, const u8* C2, i32 c2Stride,
                const u8* M, i32 mStride, const u8* G, i32 gStride, const u8* S1, i32 s1Stride, u8* D8,
                const u8* S2, i32 d8Stride, i32* W32, i32 w32Stride, i32 rows, i32 cols,
                const RefocusRegionList* faces, const RefocusRegionList* subjects, i32 dispBase, i32 dispLevels);

// The reduced inputs of the solve: mask, luma and chroma by bilinear resize,
// disparity and weights by nearest neighbour, all from one pair of tables.
// The outputs must have their sizes (chroma: pairs, half the rows and
// columns). VL_OK or VL_NO_MEMORY.
i32 Sdrf_DownscaleSet(WorkerPool* pool, MemHandle mem, const u8* Y, i32 yStride, const u8* C2, i32 c2Stride,
                      const u8* M, i32 mStride, const u8* D8, i32 d8Stride, const i32* W32, i32 w32Stride, i32 cols,
                      i32 rows, cv::Mat* rMask, cv::Mat* rLuma, cv::Mat* rChroma, cv::Mat* rDisp, cv::Mat* rWeights);

// Bilateral-grid solve of the reduced disparity (block 24, luma step 12,
// chroma step 6, lambda 148) under the reduced weights (zeros raised to 1).
// VL_OK or VL_NO_MEMORY (no solver).
i32 Sdrf_SolverRefine(WorkerPool* pool, const cv::Mat* rLuma, const cv::Mat* rChroma, cv::Mat* rWeights,
                      cv::Mat* rDisp);

// The solved map smoothed (3x3 box) and brought to rows x cols; where its
// value v lies in [lower, upper]: D8 = v for mask >= 197 and D8 = 0,
// otherwise for mask and D8 non-zero a blend by the mask. VL_OK or
// VL_NO_MEMORY.
i32 Sdrf_MergeSolved(WorkerPool* pool, const cv::Mat* solved, const u8* M, i32 mStride, u8* D8, i32 d8Stride,
                     i32* W32, i32 w32Stride, i32 rows, i32 cols, i32 upper, i32 lower);

// Task bodies (one band record each).
void Sdrf_MergeSolvedTask(void* record);
void Sdrf_MaskPullTask(void* record);

#endif
