/*
 * Provides an affine and a constrained projective counterpart to the projective RANSAC estimator,
 * plus wrappers that allocate the work buffer for all three. Both estimators here share the
 * sampler of the projective one, and each run starts from the same generator state, so equal input
 * gives equal output. They remember the model with the most inliers, shorten the search as the
 * inlier ratio rises, and finish with a least-squares fit over collected pairs. The affine
 * functions report 0, 2 or 3, the constrained ones use HdrMotionStatus, and the wrappers add 4 for
 * a failed allocation.
 */
#include "hdrpipe/reg/hdr_motion_variants.h"

#include <cmath>

#include "hdrpipe/reg/hdr_motion.h"

// Generated from floor(ln 0.01 / ln(1 - w^4)), w = (i + 35) / 200, in double
// precision; the w = 1 entry is 0.
extern const u32 HdrRansacIters4[HDR_RANSAC_ITERS4_SIZE] = {
    4907, 4384, 3929, 3531, 3182, 2875, 2605, 2365, 2152, 1963, 1794, 1643, 1507, 1385, 1275, 1176, 1086, 1005,
    931, 864, 802, 746, 695, 648, 605, 566, 529, 496, 465, 436, 410, 386, 363, 342, 322, 304,
    287, 271, 257, 243, 230, 218, 207, 196, 186, 177, 168, 160, 152, 145, 138, 132, 126, 120,
    115, 109, 105, 100, 96, 92, 88, 84, 80, 77, 74, 71, 68, 65, 63, 60, 58, 56,
    53, 51, 49, 47, 46, 44, 42, 41, 39, 38, 36, 35, 34, 33, 32, 30, 29, 28,
    27, 26, 25, 25, 24, 23, 22, 21, 21, 20, 19, 19, 18, 17, 17, 16, 16, 15,
    15, 14, 14, 13, 13, 12, 12, 12, 11, 11, 10, 10, 10, 9, 9, 9, 9, 8,
    8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 4, 4,
    4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1,
    1, 1, 1, 0,};

namespace {

// Shared limit for near-zero denominators and for determinants treated as singular.
constexpr double kEps = 1e-12;

// Row-major identity without p; a caller that also has projective terms clears them itself.
void Identity(double m[4], double t[2]) {
  m[0] = 1.0;
  m[1] = 0.0;
  m[2] = 0.0;
  m[3] = 1.0;
  t[0] = t[1] = 0.0;
}

// Mean of x2 - x1 and y2 - y1 (0 for no pairs).
void MeanShift(const float* x1, const float* y1, const float* x2, const float* y2, i32 n, double t[2]) {
  t[0] = t[1] = 0.0;
  if (n < 1) return;
  double sx = 0.0, sy = 0.0;
  for (i32 i = 0; i < n; ++i) {
    sx += static_cast<double>(x2[i] - x1[i]);
    sy += static_cast<double>(y2[i] - y1[i]);
  }
  t[0] = sx / n;
  t[1] = sy / n;
}

// Least L1 spacing between sampled points: 4 up to a short side of 79, then a sixteenth of it, so
// 80 gives 5 and 1080 gives 67.
i32 MinDist(i32 width, i32 height) {
  const i32 side = width < height ? width : height;
  return side < 80 ? 4 : side >> 4;
}

// The error is an L1 sum, stricter than the Euclidean test in SimilarityFits: an offset of (0.7,
// 0.7) sums to 1.4 and fails here, though its length of 0.99 would pass there.
inline bool AffineFits(const double m[4], const double t[2], float x1, float y1, float x2, float y2) {
  const double x = x1, y = y1;
  const double X = m[0] * x + m[1] * y + t[0];
  const double Y = m[2] * x + m[3] * y + t[1];
  return std::fabs(X - x2) + std::fabs(Y - y2) <= 1.0;
}

// Maps through the constrained projective model; false when |D| < 1e-12.
inline bool SimilarityMap(const double m[4], const double t[2], double x, double y, double* X, double* Y) {
  // m is not a 2 x 2 matrix in this model: m0, m1 and m2 form the denominator and m3 is the
  // rotation term. With t = 0, m = (0, 0, 0.5, 0) doubles every coordinate, and (0, 0, 1, 0)
  // changes nothing.
  const double d = m[0] * x + m[1] * y + m[2];
  if (std::fabs(d) < kEps) return false;
  *X = (x - m[3] * y + t[0]) / d;
  *Y = (m[3] * x + y + t[1]) / d;
  return true;
}

inline bool SimilarityFits(const double m[4], const double t[2], float x1, float y1, float x2, float y2) {
  double X, Y;
  if (!SimilarityMap(m, t, x1, y1, &X, &Y)) return false;
  const double ex = X - x2, ey = Y - y2;
  return ex * ex + ey * ey <= 1.0;
}

// Views into a caller-owned buffer of 5 * count words; nothing is freed here. The pointers are
// initialised in declaration order and each builds on the one before, so the members must keep
// their order. For count = 10 the float arrays start at words 10, 20, 30 and 40.
struct Work {
  u32* perm;
  float *ox1, *oy1, *ox2, *oy2;
  Work(u32* w, i32 count)
      : perm(w),
        ox1(reinterpret_cast<float*>(w + count)),
        oy1(ox1 + count),
        ox2(oy1 + count),
        oy2(ox2 + count) {
    for (i32 i = 0; i < count; ++i) perm[i] = static_cast<u32>(i);
  }
};

// Work buffer of five words per pair (at least one pair's worth).
u32* AllocWork(MemHandle mem, i32 count) {
  // Widening to size_t before multiplying keeps large counts from overflowing i32, and a count of
  // zero or less still requests 20 bytes.
  const size_t pairs = count > 1 ? static_cast<size_t>(count) : 1u;
  return static_cast<u32*>(MMemAlloc(mem, pairs * 5 * sizeof(u32)));
}

}  // namespace

// The table starts at a ratio of 35 / 200, so 0.5 gives entry 100 - 35 = 65 and 71 iterations,
// fewer than the 145 needed with five-pair samples. Entries above 1000 are capped.
u32 HdrMotion_ItersForRatio4(double ratio) {
  i32 idx = static_cast<i32>(std::trunc(ratio * 200.0 + 0.5)) - 35;
  if (idx < 0) idx = 0;
  if (idx > HDR_RANSAC_ITERS4_SIZE - 1) idx = HDR_RANSAC_ITERS4_SIZE - 1;
  const u32 v = HdrRansacIters4[idx];
  return v < HDR_RANSAC_MAX_ITERS ? v : HDR_RANSAC_MAX_ITERS;
}

i64 HdrMotion_EstimateRansacAlloc(MemHandle mem, i32 width, i32 height, const float* x1, const float* y1,
                                  const float* x2, const float* y2, i32 count, double m[4], double t[2], double p[2]) {
  u32* work = AllocWork(mem, count);
  // On a failed allocation m, t and p are left as the caller passed them.
  if (!work) return 4;
  const i64 rc = HdrMotion_EstimateRansac(work, width, height, x1, y1, x2, y2, count, m, t, p);
  MMemFree(mem, work);
  return rc;
}

// Solves x' and y' separately, since they share only the covariance of (x, y). For x' = x + 3, cxu
// equals cxx and cyu equals cxy, which gives m0 = 1, m1 = 0 and t0 = 3.
i32 HdrMotion_FitAffine(const float* x1, const float* y1, const float* x2, const float* y2, i32 n, double m[4],
                        double t[2]) {
  if (n < 1) {
    Identity(m, t);
    return 3;
  }
  // Sums of float products in double, then moments per pair.
  double sx = 0, sy = 0, su = 0, sv = 0, sxx = 0, sxy = 0, syy = 0, sxu = 0, syu = 0, sxv = 0, syv = 0;
  for (i32 i = 0; i < n; ++i) {
    // Keeping these as float means each product is rounded to float before it is summed; double
    // variables here would change the results slightly.
    const float x = x1[i], y = y1[i], u = x2[i], v = y2[i];
    sx += x;
    sy += y;
    su += u;
    sv += v;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
    sxu += x * u;
    syu += y * u;
    sxv += x * v;
    syv += y * v;
  }
  const double k = 1.0 / n;
  const double mx = sx * k, my = sy * k, mu = su * k, mv = sv * k;
  const double cxx = sxx * k - mx * mx, cxy = sxy * k - mx * my, cyy = syy * k - my * my;
  const double cxu = sxu * k - mx * mu, cyu = syu * k - my * mu, cxv = sxv * k - mx * mv, cyv = syv * k - my * mv;
  const double det = cxx * cyy - cxy * cxy;
  // One or two pairs, or points on one line, leave the matrix undetermined, so only the mean shift
  // is reported.
  if (std::fabs(det) < kEps) {
    m[0] = 1.0;
    m[1] = 0.0;
    m[2] = 0.0;
    m[3] = 1.0;
    t[0] = mu - mx;
    t[1] = mv - my;
    return 3;
  }
  m[0] = (cyy * cxu - cxy * cyu) / det;
  m[1] = (cxx * cyu - cxy * cxu) / det;
  m[2] = (cyy * cxv - cxy * cyv) / det;
  m[3] = (cxx * cyv - cxy * cxv) / det;
  // The translation sends the mean of the first points to the mean of the second.
  t[0] = mu - m[0] * mx - m[1] * my;
  t[1] = mv - m[2] * mx - m[3] * my;
  return 0;
}

// Unlike the projective estimator this applies no plausibility check, so an affine model with
// strong scale or shear can win.
i32 HdrMotion_EstimateAffineRansac(u32* work, i32 width, i32 height, const float* x1, const float* y1,
                                   const float* x2, const float* y2, i32 count, double m[4], double t[2]) {
  Identity(m, t);
  if (count <= 3) {
    MeanShift(x1, y1, x2, y2, count, t);
    return 2;
  }
  const i32 minDist = MinDist(width, height);
  u64 state = ~0ULL;
  Work w(work, count);
  double bm[4] = {1, 0, 0, 1}, bt[2] = {0, 0};
  i32 best = 0;
  u32 limit = HDR_RANSAC_MAX_ITERS;
  for (u32 iter = 0; iter < limit; ++iter) {
    // With exactly four pairs a sample of five cannot be filled, so the call returns 3 with the
    // identity.
    if (HdrMotion_SamplePairs(w.perm, x1, y1, x2, y2, count, w.ox1, w.oy1, w.ox2, w.oy2, 5, &state, minDist) < 5)
      return 3;
    const i32 rc = HdrMotion_FitAffine(w.ox1, w.oy1, w.ox2, w.oy2, 5, m, t);
    if (rc != 0) return rc;
    i32 inliers = 0;
    for (i32 i = 0; i < count; ++i) inliers += AffineFits(m, t, x1[i], y1[i], x2[i], y2[i]) ? 1 : 0;
    // The model is copied because m and t are overwritten by the next sample's fit.
    if (inliers > best) {
      best = inliers;
      for (int i = 0; i < 4; ++i) bm[i] = m[i];
      bt[0] = t[0];
      bt[1] = t[1];
      if (inliers == count) break;
      // Samples hold five pairs even though three would determine an affine model, hence the
      // five-sample table.
      limit = HdrMotion_ItersForRatio(static_cast<double>(inliers) / count);
    }
  }
  // At least 8 inliers, or a fifth of the pairs if that is more: 30 pairs need 8 and 60 need 12.
  const i32 lo = static_cast<i32>(0.2 * count);
  const i32 need = lo > 8 ? lo : 8;
  if (best >= need) {
    // The same test on the same model finds the same pairs again, so n ends equal to best.
    i32 n = 0;
    for (i32 i = 0; i < count; ++i) {
      if (!AffineFits(bm, bt, x1[i], y1[i], x2[i], y2[i])) continue;
      w.ox1[n] = x1[i];
      w.oy1[n] = y1[i];
      w.ox2[n] = x2[i];
      w.oy2[n] = y2[i];
      ++n;
    }
    if (n > 2) return HdrMotion_FitAffine(w.ox1, w.oy1, w.ox2, w.oy2, n, m, t);
    Identity(m, t);
    return 3;
  }
  // Too little support: the best sampled model is still handed back, and status 3 marks it as
  // weak.
  for (int i = 0; i < 4; ++i) m[i] = bm[i];
  t[0] = bt[0];
  t[1] = bt[1];
  return 3;
}

i32 HdrMotion_EstimateAffineRansacAlloc(MemHandle mem, i32 width, i32 height, const float* x1, const float* y1,
                                        const float* x2, const float* y2, i32 count, double m[4], double t[2]) {
  u32* work = AllocWork(mem, count);
  if (!work) return 4;
  const i32 rc = HdrMotion_EstimateAffineRansac(work, width, height, x1, y1, x2, y2, count, m, t);
  MMemFree(mem, work);
  return rc;
}

// Multiplying the mapping by its denominator makes the residuals linear, so no iteration is
// needed; the error minimised is therefore not the pixel distance that SimilarityFits tests.
i32 HdrMotion_FitSimilarityProjective(const float* x1, const float* y1, const float* x2, const float* y2, i32 n,
                                      double m[4], double t[2], double p[2]) {
  if (n < 4) return HDR_MOTION_TOO_FEW;
  // Residuals, linear in q = (m0, m1, m2, m3) and the translation:
  //   e1 = m0 x x' + m1 y x' + m2 x' + m3 y - t0 - x
  //   e2 = m0 x y' + m1 y y' + m2 y' - m3 x - t1 - y.
  // t0 and t1 each appear in one equation only: at the optimum they are the
  // means of the rest, so every feature is centred first.
  const double k = 1.0 / n;
  double mean1[5] = {}, mean2[5] = {};
  // Used by both passes, so the means subtracted in the second belong to exactly the same
  // features.
  auto feats = [&](i32 i, double f1[5], double f2[5]) {
    const double x = x1[i], y = y1[i], u = x2[i], v = y2[i];
    f1[0] = x * u;
    f1[1] = y * u;
    f1[2] = u;
    f1[3] = y;
    f1[4] = x;  // right-hand side
    f2[0] = x * v;
    f2[1] = y * v;
    f2[2] = v;
    f2[3] = -x;
    f2[4] = y;
  };
  for (i32 i = 0; i < n; ++i) {
    double f1[5], f2[5];
    feats(i, f1, f2);
    for (int j = 0; j < 5; ++j) {
      mean1[j] += f1[j] * k;
      mean2[j] += f2[j] * k;
    }
  }
  double A[4][4] = {}, b[4] = {};
  for (i32 i = 0; i < n; ++i) {
    double f1[5], f2[5];
    feats(i, f1, f2);
    for (int j = 0; j < 5; ++j) {
      f1[j] -= mean1[j];
      f2[j] -= mean2[j];
    }
    for (int r = 0; r < 4; ++r) {
      // Both residuals feed one system because they share q. Scaling by 1 / n keeps the
      // determinant limits independent of the number of pairs.
      for (int c = 0; c < 4; ++c) A[r][c] += (f1[r] * f1[c] + f2[r] * f2[c]) * k;
      b[r] += (f1[r] * f1[4] + f2[r] * f2[4]) * k;
    }
  }
  // Block of (m2, m3) first, then the system of the denominator slopes (m0,
  // m1) left after eliminating it.
  const double P00 = A[2][2], P01 = A[2][3], P11 = A[3][3];
  const double detP = P00 * P11 - P01 * P01;
  // Singular when the points of either frame all coincide, and also for a quarter turn, where (x',
  // y') is proportional to (y, -x): the model's fixed unit diagonal cannot express that. Points on
  // one line do not by themselves cause it. The fallback writes m as a row-major matrix, not in
  // the layout SimilarityMap reads.
  if (std::fabs(detP) <= kEps) {
    m[0] = 1.0;
    m[1] = 0.0;
    m[2] = 0.0;
    m[3] = 1.0;
    p[0] = p[1] = 0.0;
    double mt[2];
    MeanShift(x1, y1, x2, y2, n, mt);
    t[0] = mt[0];
    t[1] = mt[1];
    return HDR_MOTION_DEGENERATE;
  }
  const double i00 = P11 / detP, i01 = -P01 / detP, i11 = P00 / detP;
  // Q: rows (m0, m1) against columns (m2, m3).
  const double Q[2][2] = {{A[0][2], A[0][3]}, {A[1][2], A[1][3]}};
  // Q P^-1
  const double QP[2][2] = {{Q[0][0] * i00 + Q[0][1] * i01, Q[0][0] * i01 + Q[0][1] * i11},
                           {Q[1][0] * i00 + Q[1][1] * i01, Q[1][0] * i01 + Q[1][1] * i11}};
  // Schur complement: what remains of the m0, m1 equations once m2 and m3 are expressed through
  // them.
  const double S00 = A[0][0] - (QP[0][0] * Q[0][0] + QP[0][1] * Q[0][1]);
  const double S01 = A[0][1] - (QP[0][0] * Q[1][0] + QP[0][1] * Q[1][1]);
  const double S11 = A[1][1] - (QP[1][0] * Q[1][0] + QP[1][1] * Q[1][1]);
  const double r0 = b[0] - (QP[0][0] * b[2] + QP[0][1] * b[3]);
  const double r1 = b[1] - (QP[1][0] * b[2] + QP[1][1] * b[3]);
  const double detS = S00 * S11 - S01 * S01;
  // If the slopes cannot be determined they stay zero, the denominator is the constant m2, and the
  // result is a plain similarity.
  double q0 = 0.0, q1 = 0.0;
  if (std::fabs(detS) >= kEps) {
    q0 = (S11 * r0 - S01 * r1) / detS;
    q1 = (S00 * r1 - S01 * r0) / detS;
  }
  // Back-substitution, which must use the final q0 and q1.
  const double c2 = b[2] - Q[0][0] * q0 - Q[1][0] * q1;
  const double c3 = b[3] - Q[0][1] * q0 - Q[1][1] * q1;
  const double q2 = i00 * c2 + i01 * c3, q3 = i01 * c2 + i11 * c3;
  m[0] = q0;
  m[1] = q1;
  m[2] = q2;
  m[3] = q3;
  // The translation makes the mean residual zero; the minus sign of x is already inside mean2[3].
  t[0] = q0 * mean1[0] + q1 * mean1[1] + q2 * mean1[2] + q3 * mean1[3] - mean1[4];
  t[1] = q0 * mean2[0] + q1 * mean2[1] + q2 * mean2[2] + q3 * mean2[3] - mean2[4];
  // p repeats the slopes held in m0 and m1; SimilarityMap takes them from m.
  p[0] = q0;
  p[1] = q1;
  return HDR_MOTION_OK;
}

i32 HdrMotion_EstimateSimilarityRansac(u32* work, i32 width, i32 height, const float* x1, const float* y1,
                                       const float* x2, const float* y2, i32 count, double m[4], double t[2],
                                       double p[2]) {
  Identity(m, t);
  p[0] = p[1] = 0.0;
  // Fewer than four pairs give the identity, not the mean shift the affine estimator would return.
  if (count < 4) return HDR_MOTION_TOO_FEW;
  const i32 minDist = MinDist(width, height);
  u64 state = ~0ULL;
  Work w(work, count);
  double bm[4] = {1, 0, 0, 1}, bt[2] = {0, 0};
  i32 best = 0;
  u32 limit = HDR_RANSAC_MAX_ITERS;
  for (u32 iter = 0; iter < limit; ++iter) {
    // Four pairs give eight equations for six unknowns, so even a sample's own pairs may miss the
    // fit.
    if (HdrMotion_SamplePairs(w.perm, x1, y1, x2, y2, count, w.ox1, w.oy1, w.ox2, w.oy2, 4, &state, minDist) < 4)
      return HDR_MOTION_TOO_FEW;
    const i32 rc = HdrMotion_FitSimilarityProjective(w.ox1, w.oy1, w.ox2, w.oy2, 4, m, t, p);
    if (rc != 0) return rc;
    i32 inliers = 0;
    for (i32 i = 0; i < count; ++i) inliers += SimilarityFits(m, t, x1[i], y1[i], x2[i], y2[i]) ? 1 : 0;
    if (inliers > best) {
      best = inliers;
      for (int i = 0; i < 4; ++i) bm[i] = m[i];
      bt[0] = t[0];
      bt[1] = t[1];
      // No later sample can beat full agreement.
      if (inliers == count) break;
      limit = HdrMotion_ItersForRatio4(static_cast<double>(inliers) / count);
    }
  }
  if (best == 0) {
    // No model was remembered: the identity.
    Identity(m, t);
    p[0] = p[1] = 0.0;
    return HDR_MOTION_NO_MODEL;
  }
  i32 n = 4;  // the last sample stays in the work arrays
  // Collecting the remembered model's inliers replaces the sample in the work arrays.
  if (best > 4) {
    n = 0;
    for (i32 i = 0; i < count; ++i) {
      if (!SimilarityFits(bm, bt, x1[i], y1[i], x2[i], y2[i])) continue;
      w.ox1[n] = x1[i];
      w.oy1[n] = y1[i];
      w.ox2[n] = x2[i];
      w.oy2[n] = y2[i];
      ++n;
    }
  }
  // The status is that of this fit: OK says the system could be solved, not how many pairs agree.
  return HdrMotion_FitSimilarityProjective(w.ox1, w.oy1, w.ox2, w.oy2, n, m, t, p);
}

i32 HdrMotion_EstimateSimilarityRansacAlloc(MemHandle mem, i32 width, i32 height, const float* x1, const float* y1,
                                            const float* x2, const float* y2, i32 count, double m[4], double t[2],
                                            double p[2]) {
  u32* work = AllocWork(mem, count);
  if (!work) return 4;
  // The status passes through unchanged, so 4 can only mean that no buffer was available.
  const i32 rc = HdrMotion_EstimateSimilarityRansac(work, width, height, x1, y1, x2, y2, count, m, t, p);
  MMemFree(mem, work);
  return rc;
}
