// Keypoints of the reference frame: FAST corners thinned by the border, a
// radius suppression and a 6 x 6 grid quota with Harris re-scoring of the
// surplus, optionally split by a guide mask into classes with budgets of
// their own. Only positions leave the detector.
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_KEYPOINTS_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_KEYPOINTS_H

#include "common/worker_pool.h"
#include "night/align/dense_mat.h"
#include "night/registration/night_array.h"
#include "night/registration/night_reg_context.h"

typedef struct NightOrbParams {
  MemHandle mem;
  WorkerPool* pool;
  i32 featureLimit;
  i32 levelCount;
  i32 edgeMargin;
  i32 firstLevel;
  i32 unused1;
  i32 cornerThreshold;
  f32 scaleFactor;
  i32 unused2;
  i32 patchSize;
} NightOrbParams;

// Points of the image into out (cleared first), guided by the mask when one
// is given. VL_OK, or VL_NO_MEMORY (out empty) when a work buffer cannot be
// allocated.
i32 NightOrb_DetectPoints(NightRegContext* ctx, WorkerPool* pool, const DenseMat* image, NightArray<NightPoint2f>* out,
                          const ImageFrame* mask);
void NightOrb_InitParams(NightOrbParams* out, MemHandle mem, WorkerPool* pool, i32 featureLimit, i32 levelCount,
                         i32 edgeMargin, i32 firstLevel, i32 unused1, i32 unused2, i32 patchSize, f32 scaleFactor);
// The detection driver; VL_OK or VL_NO_MEMORY (keypoints then empty).
i32 NightOrb_Detect(const NightOrbParams* p, const DenseMat* image, NightArray<NightKeyPoint>* keypoints,
                    const ImageFrame* mask, bool skip);
void NightOrb_FilterBorder(NightArray<NightKeyPoint>* kps, i32 rows, i32 cols, i32 border);
void NightOrb_KeepStrongest(NightArray<NightKeyPoint>* kps, i32 n, bool sortAlways);
// Decreasing response; equal responses keep their order.
void NightOrb_SortByResponse(NightKeyPoint* kps, i32 count);
// Radius non-maximum suppression of a list in row order. VL_OK, or
// VL_NO_MEMORY (list unchanged) when the row tables cannot be allocated.
i32 NightOrb_SuppressRadius(MemHandle mem, NightArray<NightKeyPoint>* kps, const DenseMat* image, i32 radius);
i32 NightOrb_GridDistribute(NightArray<NightKeyPoint>* kps, const DenseMat* image, i32 cells, i32 n);
void NightOrb_HarrisScores(const DenseMat* image, NightArray<NightKeyPoint>* kps, i32 blockSize, f32 k);

#endif
