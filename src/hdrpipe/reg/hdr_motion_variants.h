// Further robust estimators beside HdrMotion_EstimateRansac: allocating
// wrappers, an affine model, a constrained projective model and a
// three-frame consensus test. They share its sampler, collinearity test,
// generator and seed.
//
// Point pairs are four parallel float arrays x1, y1 (first frame) and x2, y2
// (second frame) of count entries. A work buffer holds 5 words per pair
// (index array, then four float arrays); the allocating wrappers take it
// from mem.
#ifndef VORLUNE_HDRPIPE_REG_HDR_MOTION_VARIANTS_H
#define VORLUNE_HDRPIPE_REG_HDR_MOTION_VARIANTS_H

#include "platform/mmem.h"
#include "platform/vl_types.h"

enum { HDR_RANSAC_ITERS4_SIZE = 166 };

// Entry i: floor(ln 0.01 / ln(1 - w^4)) for the inlier ratio w = (i + 35) /
// 200; the last entry (w = 1) is 0.
extern const u32 HdrRansacIters4[HDR_RANSAC_ITERS4_SIZE];

// Iteration count of the 4-sample estimators for an inlier ratio:
// min(HdrRansacIters4[max(0, trunc(200 ratio + 0.5) - 35)], 1000).
u32 HdrMotion_ItersForRatio4(double ratio);

// HdrMotion_EstimateRansac with its work buffer taken from mem; 4 (outputs
// untouched) when it cannot be allocated.
i64 HdrMotion_EstimateRansacAlloc(MemHandle mem, i32 width, i32 height, const float* x1, const float* y1,
                                  const float* x2, const float* y2, i32 count, double m[4], double t[2], double p[2]);

// Affine model x' = m0 x + m1 y + t0, y' = m2 x + m3 y + t1.
// Least squares over n pairs; 3 with the identity and the mean translation
// when the spread of (x, y) is degenerate (|det| of its covariance < 1e-12).
i32 HdrMotion_FitAffine(const float* x1, const float* y1, const float* x2, const float* y2, i32 n, double m[4],
                        double t[2]);

// RANSAC over 5-pair samples, an inlier within L1 distance 1. 0 when at least
// max(trunc(0.2 count), 8) pairs agree with the best model (then refitted on
// them); 2 for fewer than 4 pairs (the mean shift in t); 3 when sampling
// fails, too few pairs agree or a fit is degenerate.
i32 HdrMotion_EstimateAffineRansac(u32* work, i32 width, i32 height, const float* x1, const float* y1,
                                   const float* x2, const float* y2, i32 count, double m[4], double t[2]);
i32 HdrMotion_EstimateAffineRansacAlloc(MemHandle mem, i32 width, i32 height, const float* x1, const float* y1,
                                        const float* x2, const float* y2, i32 count, double m[4], double t[2]);

// Constrained projective model: with D = m0 x + m1 y + m2,
// x' = (x - m3 y + t0) / D and y' = (m3 x + y + t1) / D (D constant is a
// similarity of scale 1 / m2). Linear least squares of x' D - x + m3 y - t0
// = 0 and y' D - y - m3 x - t1 = 0; p receives copies of m0 and m1.
// HDR_MOTION_TOO_FEW for n < 4; HDR_MOTION_DEGENERATE with the mean
// translation when the block of (m2, m3) is singular (|det| <= 1e-12);
// m0 = m1 = 0 when the system left for them is singular (|det| < 1e-12).
i32 HdrMotion_FitSimilarityProjective(const float* x1, const float* y1, const float* x2, const float* y2, i32 n,
                                      double m[4], double t[2], double p[2]);

// RANSAC of the constrained projective model over 4-pair samples, an inlier
// within squared error 1. The final fit's result (on the best model's
// inliers when there are more than 4, else on the last sample);
// HDR_MOTION_NO_MODEL when no sample fitted any pair; HDR_MOTION_TOO_FEW
// when sampling fails.
i32 HdrMotion_EstimateSimilarityRansac(u32* work, i32 width, i32 height, const float* x1, const float* y1,
                                       const float* x2, const float* y2, i32 count, double m[4], double t[2],
                                       double p[2]);
i32 HdrMotion_EstimateSimilarityRansacAlloc(MemHandle mem, i32 width, i32 height, const float* x1, const float* y1,
                                            const float* x2, const float* y2, i32 count, double m[4], double t[2],
                                            double p[2]);

// Three frames: flags[i] = 1 for the triples (x1, y1, x2, y2, x3, y3)[i]
// that lie within 1.5 pixels per coordinate of the affine subspace of the
// best 4-triple sample (RANSAC, at most 200 iterations at first). 0 when at
// least max(trunc(0.2 count), 8) agree; 2 for a count outside 4 .. 128
// (flags untouched) or a singular sample; 3 when sampling fails or too few
// agree. flags holds the best consensus in either case.
i32 HdrMotion_TripleConsensus(const float* x1, const float* y1, const float* x2, const float* y2, const float* x3,
                              const float* y3, i32 count, u8* flags);

#endif
