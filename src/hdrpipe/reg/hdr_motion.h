// Robust projective motion between the HDR pass's two working images, and
// the evaluators that run after it.
//
// A motion model is three caller-owned double arrays passed in this order:
// m[4] (2 x 2 matrix, row-major), t[2] (translation), p[2] (projective
// terms). A point (x, y) maps to ((m0 x + m1 y + t0) / D, (m2 x + m3 y + t1)
// / D) with D = 1 - p0 x - p1 y. The identity is m = (1, 0, 0, 1), t = p = 0.
//
// Point pairs are four parallel float arrays x1, y1 (detection frame) and
// x2, y2 (the other frame) of count entries, in working-image pixels.
#ifndef VORLUNE_HDRPIPE_REG_HDR_MOTION_H
#define VORLUNE_HDRPIPE_REG_HDR_MOTION_H

#include "platform/vl_types.h"

// Results of the robust estimators.
enum HdrMotionStatus {
  HDR_MOTION_OK = 0,
  HDR_MOTION_NO_MODEL = -1,     // no sample gave a plausible model with an inlier
  HDR_MOTION_TOO_FEW = -2,      // too few pairs, sampling failed or too few inliers
  HDR_MOTION_DEGENERATE = -3    // a fit met a degenerate spread (translation only)
};

enum { HDR_RANSAC_ITERS5_SIZE = 151, HDR_RANSAC_MAX_ITERS = 1000 };

// Entry i: floor(ln 0.01 / ln(1 - w^5)) for the inlier ratio w = (i + 50) /
// 200; the last entry (w = 1) is 0. Followed in memory by four zero words
// and the 4-sample table of the estimator variants.
extern const u32 HdrRansacIters5[HDR_RANSAC_ITERS5_SIZE];

// RANSAC over 5-pair samples with the plausibility check, then a refit on
// the inliers. work holds 5 * count words (index array, then four float
// arrays). width and height are those of the image the model will warp.
// HDR_MOTION_OK when the model in m, t, p is accepted (more inliers than 6
// for count <= 20, else than count / 3); see HdrMotionStatus otherwise.
// count <= 4: the mean shift (or the identity for 0) and TOO_FEW.
// Deterministic: the generator starts with all bits set on every call.
i64 HdrMotion_EstimateRansac(u32* work, i32 width, i32 height, const float* x1, const float* y1, const float* x2,
                             const float* y2, i32 count, double m[4], double t[2], double p[2]);

// Draws up to k pairs by a partial shuffle of perm (kept between calls),
// skipping candidates within L1 distance minDist of a written pair in either
// frame or nearly collinear with two written points in either frame. Each
// examined candidate advances *state once. Returns the number written.
i32 HdrMotion_SamplePairs(u32* perm, const float* x1, const float* y1, const float* x2, const float* y2, i32 count,
                          float* ox1, float* oy1, float* ox2, float* oy2, i32 k, u64* state, i32 minDist);

// 1 when (cx, cy) lies within about a degree of the line through two of the
// n points (either direction), else 0. A point equal to one of them is not.
i32 HdrMotion_IsCollinear(const float* xs, const float* ys, i32 n, float cx, float cy);

// Linear least squares of m0 x + m1 y + t0 + p0 x x' + p1 y x' = x' and m2 x
// + m3 y + t1 + p0 x y' + p1 y y' = y' over n pairs. TOO_FEW (outputs
// untouched) for n < 4; DEGENERATE with the mean translation when the
// covariance of (x, y) is singular (|det| <= 1e-12); the affine solution (p =
// 0) when the system for p is singular.
i32 HdrMotion_FitProjective(const float* x1, const float* y1, const float* x2, const float* y2, i32 n, double m[4],
                            double t[2], double p[2]);

// 1 when the model maps the width x height rectangle to a near-rectangle:
// corner denominators above 0.05, every edge turned by at most about 4
// degrees and scaled within the open interval (0.95, 1 / 0.95); else 0.
i32 HdrMotion_CheckModel(i32 width, i32 height, const double m[4], const double t[2], const double p[2]);

// Iteration count for an inlier ratio: min(HdrRansacIters5[max(0,
// trunc(200 ratio + 0.5) - 50)], 1000).
u32 HdrMotion_ItersForRatio(double ratio);

// Displacement of the model at cell centres: grid point (i, j) at x = i 2^s
// - 2^(s-1), y = j 2^s - 2^(s-1) gets dx = round(x - X), dy = round(y - Y)
// (half away from zero), row-major with cols entries a row. |D| < 1e-10
// counts as D = 1e-10. Nothing written for cols or rows below 1. Always 0.
i32 HdrMotion_GridDisplacement(const double m[4], const double t[2], const double p[2], i32* dx, i32* dy, i32 shift,
                               i32 cols, i32 rows);

// x2[i] -= X(x1[i], y1[i]), y2[i] -= Y(...): residuals of the tracked points
// against the model (same denominator guard). Always 1.
i32 HdrMotion_PointResiduals(const float* x1, const float* y1, float* x2, float* y2, i32 count, const double m[4],
                             const double t[2], const double p[2]);

#endif
