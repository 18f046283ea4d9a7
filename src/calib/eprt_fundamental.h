// Fundamental matrix by random sampling of eight-pair minimal samples, and
// mapping of a point through a homography.
#ifndef VORLUNE_CALIB_EPRT_FUNDAMENTAL_H
#define VORLUNE_CALIB_EPRT_FUNDAMENTAL_H

#include <vector>

#include "calib/eprt_linalg.h"
#include "calib/point_pair.h"
#include "common/worker_pool.h"

// Keeps the pairs that agree with the best of `iterations` eight-point models
// (convention (x2, y2, 1) F (x1, y1, 1)^T = 0): a pair is an inlier when the
// squared distance of its second point from the epipolar line of its first is
// below threshold^2. The outputs are written only when a model beats the best
// so far (ties keep the earlier one); outMaxDist is then the largest
// point-to-line distance of the stored model over all pairs.
// Returns EPRT_OK, EPRT_NO_FIT for fewer than 9 pairs (nothing written),
// EPRT_NO_MEMORY when working matrices cannot be allocated. Samples whose decomposition does not converge
// are skipped. Equal inputs give equal results.
i32 Eprt_FundamentalRansac(const std::vector<PointPair>& pairs, i32 iterations, std::vector<i32>* inliers,
                           FMat* outF, float* outMaxDist, float threshold);
// The same over n pairs at `pairs`, the inliers written to `inliers` (room for
// n indices) and counted in *inlierCount, both only when a model is stored.
// Takes its memory only through the memory library.
i32 Eprt_FundamentalRansac(const PointPair* pairs, i32 n, i32 iterations, i32* inliers, i32* inlierCount,
                           FMat* outF, float* outMaxDist, float threshold);
// The same with the models of the iterations fitted in bands on pool (null:
// on the calling thread). The samples are drawn in order before any model is
// fitted and the search then visits the models in order, so the result does
// not depend on the pool.
i32 Eprt_FundamentalRansac(WorkerPool* pool, const PointPair* pairs, i32 n, i32 iterations, i32* inliers,
                           i32* inlierCount, FMat* outF, float* outMaxDist, float threshold);

// One minimal sample: eight distinct ascending indices below n, drawn with the
// multiply-with-carry generator whose state the caller keeps (all bits set at
// the start of a search).
void Eprt_DrawSample(u64* state, u32 n, i32 idx[8]);

// (outX, outY) = H (x, y, 1) after division by the third component.
void Eprt_MapPointHomography(const FMat& H, float* outX, float* outY, float x, float y);

#endif
