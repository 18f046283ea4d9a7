/*
 * Estimates a projective motion from matched point pairs by RANSAC and evaluates the finished
 * model on a grid or at points. HdrMotion_EstimateRansac drives the search: it draws spread-out
 * five-pair samples, fits each one, counts the pairs that land within a pixel, and keeps a better
 * model only if it passes the plausibility check. Each improvement resets the iteration limit from
 * the inlier ratio, and the winner's inliers are fitted once more. The index array and generator
 * state carry over between draws, so results depend on the order of calls within one estimate.
 */
#include "hdrpipe/reg/hdr_motion.h"

#include <cmath>

// Sample counts that leave about a 1% chance that no five-pair sample was free of outliers. For w
// = 0.5 (entry 50), ln 0.01 / ln(1 - 1/32) = 145.05, stored as 145.
extern const u32 HdrRansacIters5[HDR_RANSAC_ITERS5_SIZE] = {
    4713, 4268, 3873, 3521, 3207, 2925, 2673, 2446, 2242, 2058, 1892, 1742, 1606, 1482, 1370, 1267, 1174, 1089,
    1011, 939,  874,  814,  759,  708,  661,  618,  578,  542,  508,  476,  447,  420,  395,  371,  350,  329,
    310,  293,  276,  261,  247,  233,  221,  209,  198,  188,  178,  169,  160,  152,  145,  137,  131,  124,
    118,  113,  107,  102,  97,   93,   89,   85,   81,   77,   74,   70,   67,   64,   62,   59,   56,   54,
    52,   50,   47,   45,   44,   42,   40,   38,   37,   35,   34,   33,   31,   30,   29,   28,   27,   26,
    25,   24,   23,   22,   21,   20,   19,   19,   18,   17,   16,   16,   15,   15,   14,   14,   13,   13,
    12,   12,   11,   11,   10,   10,   9,    9,    9,    8,    8,    8,    7,    7,    7,    6,    6,    6,
    6,    5,    5,    5,    5,    4,    4,    4,    4,    4,    3,    3,    3,    3,    3,    2,    2,    2,
    2,    2,    1,    1,    1,    1,    0};

namespace {

constexpr double kDenomEps = 1e-12;
// For both limits the angle in radians stands in for its tangent, which is close enough at a few
// degrees.
constexpr double kCollinearTan = 0.017444444444444446;  // 3.14 / 180
constexpr double kTurnTan = 0.06977777777777779;        // 4 * 3.14 / 180

void SetIdentity(double m[4], double t[2], double p[2]) {
  m[0] = 1.0;
  m[1] = 0.0;
  m[2] = 0.0;
  m[3] = 1.0;
  t[0] = t[1] = 0.0;
  p[0] = p[1] = 0.0;
}

void CopyModel(const double sm[4], const double st[2], const double sp[2], double m[4], double t[2], double p[2]) {
  for (int i = 0; i < 4; ++i) m[i] = sm[i];
  for (int i = 0; i < 2; ++i) {
    t[i] = st[i];
    p[i] = sp[i];
  }
}

// True when the pair fits the model within one pixel (squared error <= 1).
inline bool Fits(const double m[4], const double t[2], const double p[2], float x1, float y1, float x2, float y2) {
  const double x = x1, y = y1;
  const double d = 1.0 - p[0] * x - p[1] * y;
  // A point on the model's horizon has no finite image, so it counts as an outlier instead of
  // being divided by almost zero.
  if (std::fabs(d) < kDenomEps) return false;
  const double X = (m[0] * x + m[1] * y + t[0]) / d;
  const double Y = (m[2] * x + m[3] * y + t[1]) / d;
  const double ex = X - x2, ey = Y - y2;
  return ex * ex + ey * ey <= 1.0;
}

// Multiply-with-carry step whose low word is sign-extended before the multiplication. From all
// bits set, low is -1 and the next state is 4294967295 - 4164903690 = 130063605. Treating low as
// unsigned would change every sample drawn.
inline u64 NextState(u64 s) {
  const i64 low = static_cast<i32>(static_cast<u32>(s));
  return static_cast<u64>(low) * 4164903690ULL + (s >> 32);
}

// Adding or subtracting one half before truncation keeps the rounding symmetric: 2.5 gives 3 and
// -2.5 gives -3.
inline double RoundHalfAway(double v) { return v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5); }

inline void MapGuarded(const double m[4], const double t[2], const double p[2], double x, double y, double* X,
                       double* Y) {
  double d = 1.0 - x * p[0] - y * p[1];
  // A tiny negative denominator also becomes +1e-10, so the result is huge but the division stays
  // defined.
  if (std::fabs(d) < 1e-10) d = 1e-10;
  *X = (m[0] * x + m[1] * y + t[0]) / d;
  *Y = (m[2] * x + m[3] * y + t[1]) / d;
}

}  // namespace

// A ratio of 0.5 gives trunc(100.5) - 50 = 50 and so 145 iterations. Ratios below the table's
// start use entry 0, whose 4713 is then capped at 1000.
u32 HdrMotion_ItersForRatio(double ratio) {
  int idx = static_cast<int>(std::trunc(ratio * 200.0 + 0.5)) - 50;
  if (idx < 0) idx = 0;
  if (idx > HDR_RANSAC_ITERS5_SIZE - 1) idx = HDR_RANSAC_ITERS5_SIZE - 1;
  const u32 v = HdrRansacIters5[idx];
  return v < HDR_RANSAC_MAX_ITERS ? v : HDR_RANSAC_MAX_ITERS;
}

i32 HdrMotion_IsCollinear(const float* xs, const float* ys, i32 n, float cx, float cy) {
  for (i32 i = 0; i < n; ++i) {
    const double ax = static_cast<double>(cx - xs[i]), ay = static_cast<double>(cy - ys[i]);
    for (i32 j = i + 1; j < n; ++j) {
      const double bx = static_cast<double>(xs[j] - xs[i]), by = static_cast<double>(ys[j] - ys[i]);
      // Cross product against dot product compares the tangent of the angle at point i without a
      // division. For (0, 0), (100, 0) and candidate (50, 0.5), 50 < 5000 * 0.01744 = 87.2, so it
      // is collinear; at (50, 1) the cross product is 100 and it is not.
      if (std::fabs(bx * ay - by * ax) < std::fabs(bx * ax + by * ay) * kCollinearTan) return 1;
    }
  }
  return 0;
}

// perm must hold each index 0 to count - 1 once; the swaps preserve that. A rejected candidate
// stays in the front part and is not looked at again in this call, so the loop ends after at most
// count draws, possibly with fewer than k pairs.
i32 HdrMotion_SamplePairs(u32* perm, const float* x1, const float* y1, const float* x2, const float* y2, i32 count,
                          float* ox1, float* oy1, float* ox2, float* oy2, i32 k, u64* state, i32 minDist) {
  const i32 want = count < k ? count : k;
  i32 written = 0;
  for (i32 i = 0, remaining = count; remaining > 0 && written < want; ++i, --remaining) {
    *state = NextState(*state);
    // Picks from the positions not yet visited, i to count - 1.
    const u32 j = static_cast<u32>(i) + static_cast<u32>(*state) % static_cast<u32>(remaining);
    const u32 tmp = perm[i];
    perm[i] = perm[j];
    perm[j] = tmp;
    const u32 c = perm[i];
    bool reject = false;
    for (i32 w = 0; w < written && !reject; ++w) {
      const float d1 = std::fabs(x1[c] - ox1[w]) + std::fabs(y1[c] - oy1[w]);
      const float d2 = std::fabs(x2[c] - ox2[w]) + std::fabs(y2[c] - oy2[w]);
      reject = static_cast<double>(d1) <= minDist || static_cast<double>(d2) <= minDist;
    }
    if (reject) continue;
    if (HdrMotion_IsCollinear(ox1, oy1, written, x1[c], y1[c]) || HdrMotion_IsCollinear(ox2, oy2, written, x2[c], y2[c]))
      continue;
    ox1[written] = x1[c];
    oy1[written] = y1[c];
    ox2[written] = x2[c];
    oy2[written] = y2[c];
    ++written;
  }
  return written;
}

// Centring removes t, and regressing on (x, y) removes m, which leaves a 2 x 2 system for p shared
// by both equations. With p known, m and t follow by back-substitution.
i32 HdrMotion_FitProjective(const float* x1, const float* y1, const float* x2, const float* y2, i32 n, double m[4],
                            double t[2], double p[2]) {
  if (n < 4) return HDR_MOTION_TOO_FEW;
  // Variables: x, y, x', y', x x', y x', x y', y y'.
  enum { VX, VY, VU, VV, VXU, VYU, VXV, VYV, NV };
  double mu[NV] = {};
  for (i32 i = 0; i < n; ++i) {
    const double x = x1[i], y = y1[i], u = x2[i], v = y2[i];
    const double val[NV] = {x, y, u, v, x * u, y * u, x * v, y * v};
    for (int k = 0; k < NV; ++k) mu[k] += val[k];
  }
  for (double& v : mu) v /= n;
  double cov[NV][NV] = {};
  for (i32 i = 0; i < n; ++i) {
    const double x = x1[i], y = y1[i], u = x2[i], v = y2[i];
    double c[NV] = {x, y, u, v, x * u, y * u, x * v, y * v};
    for (int k = 0; k < NV; ++k) c[k] -= mu[k];
    for (int a = 0; a < NV; ++a)
      for (int b = a; b < NV; ++b) cov[a][b] += c[a] * c[b];
  }
  for (int a = 0; a < NV; ++a)
    for (int b = a; b < NV; ++b) {
      cov[a][b] /= n;
      // The mirror is needed because R reads below the diagonal, as in R(VXU, VU), which is
      // cov[4][2].
      cov[b][a] = cov[a][b];
    }
  const double cxx = cov[VX][VX], cxy = cov[VX][VY], cyy = cov[VY][VY];
  const double det = cxx * cyy - cxy * cxy;
  if (std::fabs(det) <= 1e-12) {
    m[0] = 1.0;
    m[1] = 0.0;
    m[2] = 0.0;
    m[3] = 1.0;
    p[0] = p[1] = 0.0;
    t[0] = mu[VU] - mu[VX];
    t[1] = mu[VV] - mu[VY];
    return HDR_MOTION_DEGENERATE;
  }
  // Regression of a variable on (x, y): beta = C^-1 s with s its covariances
  // with x and y. R(a, b): covariance of the residuals of a and b.
  const double i00 = cyy / det, i01 = -cxy / det, i11 = cxx / det;
  auto beta = [&](int a, double out[2]) {
    out[0] = i00 * cov[VX][a] + i01 * cov[VY][a];
    out[1] = i01 * cov[VX][a] + i11 * cov[VY][a];
  };
  auto R = [&](int a, int b) {
    double ba[2];
    beta(b, ba);
    return cov[a][b] - (cov[VX][a] * ba[0] + cov[VY][a] * ba[1]);
  };
  // Normal equations for p: the x' and y' equations add up because they share the same p.
  const double a00 = R(VXU, VXU) + R(VXV, VXV);
  const double a01 = R(VXU, VYU) + R(VXV, VYV);
  const double a11 = R(VYU, VYU) + R(VYV, VYV);
  const double r0 = R(VXU, VU) + R(VXV, VV);
  const double r1 = R(VYU, VU) + R(VYV, VV);
  const double detP = a00 * a11 - a01 * a01;
  double p0 = 0.0, p1 = 0.0;
  // Otherwise p stays zero and the formulas below reduce to the plain affine regression.
  if (!(std::fabs(detP) < 1e-12)) {
    p0 = (a11 * r0 - a01 * r1) / detP;
    p1 = (a00 * r1 - a01 * r0) / detP;
  }
  double bu[2], bxu[2], byu[2], bv[2], bxv[2], byv[2];
  beta(VU, bu);
  beta(VXU, bxu);
  beta(VYU, byu);
  beta(VV, bv);
  beta(VXV, bxv);
  beta(VYV, byv);
  m[0] = bu[0] - p0 * bxu[0] - p1 * byu[0];
  m[1] = bu[1] - p0 * bxu[1] - p1 * byu[1];
  m[2] = bv[0] - p0 * bxv[0] - p1 * byv[0];
  m[3] = bv[1] - p0 * bxv[1] - p1 * byv[1];
  // Makes the averaged equation hold exactly, which is the least-squares choice of the
  // translation.
  t[0] = (mu[VU] - p0 * mu[VXU] - p1 * mu[VYU]) - m[0] * mu[VX] - m[1] * mu[VY];
  t[1] = (mu[VV] - p0 * mu[VXV] - p1 * mu[VYV]) - m[2] * mu[VX] - m[3] * mu[VY];
  p[0] = p0;
  p[1] = p1;
  return HDR_MOTION_OK;
}

// The four corners have denominators 1, d1, d2 and d3. Vectors a and b are the edges leaving the
// origin along x and y, c is the edge at x = W and d the one at y = H, each without its length and
// denominator factors. A finite pure shift passes whatever its size.
i32 HdrMotion_CheckModel(i32 width, i32 height, const double m[4], const double t[2], const double p[2]) {
  const double W = width, H = height;
  const double d1 = 1.0 - p[0] * W, d2 = 1.0 - p[1] * H, d3 = d1 + d2 - 1.0;
  if (d1 <= 0.05 || d2 <= 0.05 || d1 * d3 <= 0.05 || d2 * d3 <= 0.05) return 0;
  const double ax = m[0] + p[0] * t[0], ay = m[2] + p[0] * t[1];
  const double by = m[3] + p[1] * t[1], bx = m[1] + p[1] * t[0];
  const double cy = m[3] * d1 + p[1] * (m[2] * W + t[1]), cx = m[1] * d1 + p[1] * (m[0] * W + t[0]);
  const double dx = m[0] * d2 + p[0] * (m[1] * H + t[0]), dy = m[2] * d2 + p[0] * (m[3] * H + t[1]);
  // Positive main components rule out mirrored or folded edges and let the turn tests below
  // multiply instead of divide.
  if (ax <= 0.0 || by <= 0.0 || cy <= 0.0 || dx <= 0.0) return 0;
  if (std::fabs(bx) > kTurnTan * by || std::fabs(ay) > kTurnTan * ax || std::fabs(dy) > kTurnTan * dx ||
      std::fabs(cx) > kTurnTan * cy)
    return 0;
  const double lo = 0.95, hi = 1.0 / 0.95;
  const double s[4] = {ax / d1, by / d2, cy / (d1 * d3), dx / (d2 * d3)};
  // The negated test also rejects NaN, which slips through the comparisons above.
  for (double v : s)
    if (!(v > lo && v < hi)) return 0;
  return 1;
}

i64 HdrMotion_EstimateRansac(u32* work, i32 width, i32 height, const float* x1, const float* y1, const float* x2,
                             const float* y2, i32 count, double m[4], double t[2], double p[2]) {
  double bm[4], bt[2], bp[2];
  SetIdentity(m, t, p);
  SetIdentity(bm, bt, bp);
  i32 bestCount = 0;
  u64 state = ~0ULL;
  const i32 side = width < height ? width : height;
  // A short side of 480 asks for more than 30 pixels between sampled points, since close points
  // make a fit unstable.
  const i32 minDist = side < 80 ? 4 : side >> 4;
  if (count <= 4) {
    if (count >= 1) {
      double sx = 0.0, sy = 0.0;
      for (i32 i = 0; i < count; ++i) {
        sx += static_cast<double>(x2[i] - x1[i]);
        sy += static_cast<double>(y2[i] - y1[i]);
      }
      t[0] = sx / count;
      t[1] = sy / count;
      if (!HdrMotion_CheckModel(width, height, m, t, p)) SetIdentity(m, t, p);
    }
    return HDR_MOTION_TOO_FEW;
  }
  u32* perm = work;
  // Four arrays of count floats follow the indices. Samples need only five entries, but the final
  // refit may store every pair.
  float* ox1 = reinterpret_cast<float*>(work + count);
  float* oy1 = ox1 + count;
  float* ox2 = oy1 + count;
  float* oy2 = ox2 + count;
  for (i32 i = 0; i < count; ++i) perm[i] = static_cast<u32>(i);
  u32 limit = HDR_RANSAC_MAX_ITERS;
  u32 iter = 0;
  for (;;) {
    // perm and state are not reset between iterations; resetting both would draw the same five
    // pairs each time.
    if (HdrMotion_SamplePairs(perm, x1, y1, x2, y2, count, ox1, oy1, ox2, oy2, 5, &state, minDist) < 5)
      return HDR_MOTION_TOO_FEW;
    const i32 rc = HdrMotion_FitProjective(ox1, oy1, ox2, oy2, 5, m, t, p);
    if (rc != 0) return rc;
    i32 inliers = 0;
    for (i32 i = 0; i < count; ++i) inliers += Fits(m, t, p, x1[i], y1[i], x2[i], y2[i]) ? 1 : 0;
    // Strictly more inliers are required, so the earlier model wins a tie, and the check runs only
    // for candidates that would win.
    if (inliers > bestCount && HdrMotion_CheckModel(width, height, m, t, p)) {
      CopyModel(m, t, p, bm, bt, bp);
      if (inliers == count) {
        bestCount = count;
        break;
      }
      bestCount = inliers;
      limit = HdrMotion_ItersForRatio(static_cast<double>(inliers) / count);
    }
    // The limit may drop to or below the iterations already done, even to 0 (999 of 1000 inliers),
    // and the search then stops here.
    if (++iter >= limit) {
      if (bestCount == 0) {
        CopyModel(bm, bt, bp, m, t, p);
        return HDR_MOTION_NO_MODEL;
      }
      break;
    }
  }
  if (!HdrMotion_CheckModel(width, height, bm, bt, bp)) {
    CopyModel(bm, bt, bp, m, t, p);
    return HDR_MOTION_NO_MODEL;
  }
  // 21 pairs need 8 inliers and 60 need 21. With 5 or 6 pairs even full agreement does not exceed
  // 6, so the result is the identity and TOO_FEW.
  const i32 threshold = count <= 20 ? 6 : count / 3;
  if (bestCount <= threshold) {
    SetIdentity(m, t, p);
    return HDR_MOTION_TOO_FEW;
  }
  // Overwrites the sample arrays with the winner's inliers; sampling must be finished by now.
  i32 n = 0;
  for (i32 i = 0; i < count; ++i) {
    if (!Fits(bm, bt, bp, x1[i], y1[i], x2[i], y2[i])) continue;
    ox1[n] = x1[i];
    oy1[n] = y1[i];
    ox2[n] = x2[i];
    oy2[n] = y2[i];
    ++n;
  }
  const i32 rc = HdrMotion_FitProjective(ox1, oy1, ox2, oy2, n, m, t, p);
  // If the refit is implausible, the sampled model that passed the check is returned, while rc
  // still reports the refit.
  if (!HdrMotion_CheckModel(width, height, m, t, p)) CopyModel(bm, bt, bp, m, t, p);
  return rc;
}

// The sign is position minus mapped position, so a model that shifts by +3 yields dx = -3. With
// shift 4, column 0 lies at x = -8, outside the image, and column 1 at x = 8, the centre of the
// first cell.
i32 HdrMotion_GridDisplacement(const double m[4], const double t[2], const double p[2], i32* dx, i32* dy, i32 shift,
                               i32 cols, i32 rows) {
  if (cols < 1 || rows < 1) return 0;
  const double cell = std::ldexp(1.0, shift), half = std::ldexp(1.0, shift - 1);
  for (i32 j = 0; j < rows; ++j)
    for (i32 i = 0; i < cols; ++i) {
      const double x = i * cell - half, y = j * cell - half;
      double X, Y;
      MapGuarded(m, t, p, x, y, &X, &Y);
      dx[j * cols + i] = static_cast<i32>(RoundHalfAway(x - X));
      dy[j * cols + i] = static_cast<i32>(RoundHalfAway(y - Y));
    }
  return 0;
}

// Overwrites x2 and y2, so a second call on the same arrays would subtract the model twice.
i32 HdrMotion_PointResiduals(const float* x1, const float* y1, float* x2, float* y2, i32 count, const double m[4],
                             const double t[2], const double p[2]) {
  for (i32 i = 0; i < count; ++i) {
    double X, Y;
    MapGuarded(m, t, p, x1[i], y1[i], &X, &Y);
    x2[i] = static_cast<float>(x2[i] - X);
    y2[i] = static_cast<float>(y2[i] - Y);
  }
  return 1;
}
