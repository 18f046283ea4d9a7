// Random-sample consensus over point correspondences m0 (main view) and m1
// (auxiliary view), each n (x, y) pairs of doubles: a three-point fit of the
// auxiliary row as an affine function of the main point, and a seven-point
// fundamental matrix. Both draw from one deterministic generator that
// restarts on every call, so the same input gives the same result.
//
// Both stop the process when m0, m1 or fmatrix is null, passRatio is outside
// (0, 1) or threshold is not positive.
#ifndef VORLUNE_DEPTH_DEPTH_RANSAC_H
#define VORLUNE_DEPTH_DEPTH_RANSAC_H

#include "platform/vl_types.h"

// Marks (mask 1) the largest set of correspondences whose auxiliary row the
// fitted y' = a x + b y + c predicts within strictly less than one pixel;
// the mask is written only when a better model is found (the caller clears
// it). At most 100 samples, ending once 22 are done and more than two thirds
// agree. 0, or 4 without memory for the work flags. `fmatrix`, `threshold`
// and `passRatio` take part only in the argument checks.
i32 FMatrix_RANSAC_3_Point(MemHandle mem, const f64* m0, const f64* m1, u8* mask, i32 n, void* fmatrix,
                           f64 threshold, f64 passRatio);
// The same, also telling how many samples were drawn.
i32 FMatrix_RANSAC_3_PointCounted(MemHandle mem, const f64* m0, const f64* m1, u8* mask, i32 n, void* fmatrix,
                                  f64 threshold, f64 passRatio, i32* iterations);

// The best seven-point fundamental matrix (m1^T F m0 = 0) by the symmetric
// epipolar distance, inliers at most threshold^2, into fmatrix (9 doubles)
// and its inlier flags into mask when given. 0, or 4 without memory.
i32 FMatrix_RANSAC(MemHandle mem, const f64* m0, const f64* m1, u8* mask, i32 n, f64* fmatrix, f64 threshold,
                   f64 passRatio);

// Inverse by cofactors; the identity when |det| <= 2^-52.
void Ransac_Inverse3f(const f32 in[9], f32 out[9]);

// The generator: one step from `state`, the 15-bit output also the new state.
u32 Ransac_NextRandom(u32* state);
#define RANSAC_SEED 20151314u

#endif
