/*
 * Fits a row alignment or an epipolar model to matched points by solving a model from each small
 * random sample and keeping the one most pairs agree with. Both fits check their arguments, take a
 * flag buffer from the memory handle and run a bounded loop of draw, solve, count and copy-out.
 * The caller's buffers are written just when a model beats the best so far, so a run without one
 * leaves them as they were. The generator state is local to a call and passed from draw to draw.
 */
#include "depth/depth_ransac.h"

#include <cmath>
#include <cstring>

#include "depth/depth_matrix.h"
#include "platform/mmem.h"

namespace {
const char kContract[] = "m0 && m1 && fmatrix && 0 < passRatio && passRatio < 1 && threshold > 0";

// Positive comparisons make a NaN threshold or passRatio fail the check as well.
inline bool ContractHolds(const void* m0, const void* m1, const void* f, f64 threshold, f64 passRatio) {
  return m0 && m1 && f && 0 < passRatio && passRatio < 1 && threshold > 0;
}

// Draws an index different from the `k` before it; false after `limit` draws.
bool DrawDistinct(u32* state, i32 n, const i32* before, i32 k, i32 limit, i32* out) {
  // The limit ends the search when no fresh index is left: with n = 2 and both indices already
  // held, every draw repeats one of them.
  for (i32 d = 0; d < limit; ++d) {
    const i32 c = static_cast<i32>(Ransac_NextRandom(state) % static_cast<u32>(n));
    bool fresh = true;
    for (i32 j = 0; j < k; ++j) fresh = fresh && before[j] != c;
    if (fresh) {
      *out = c;
      return true;
    }
  }
  return false;
}
}  // namespace

u32 Ransac_NextRandom(u32* state) {
  *state = ((*state * 214013u + 2531011u) >> 16) & 0x7FFFu;
  return *state;
}

// The result is built in a local array first, so out may be the same array as m.
void Ransac_Inverse3f(const f32 m[9], f32 out[9]) {
  const f32 c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8], c02 = m[3] * m[7] - m[4] * m[6];
  const f32 det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // The negated test also sends a NaN determinant to the identity.
  if (!(std::fabs(det) > 2.220446049250313e-16f)) {
    const f32 id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(out, id, sizeof(id));
    return;
  }
  const f32 r = 1.0f / det;
  f32 t[9];
  t[0] = c00 * r;
  t[1] = (m[2] * m[7] - m[1] * m[8]) * r;
  t[2] = (m[1] * m[5] - m[2] * m[4]) * r;
  t[3] = c01 * r;
  t[4] = (m[0] * m[8] - m[2] * m[6]) * r;
  t[5] = (m[2] * m[3] - m[0] * m[5]) * r;
  t[6] = c02 * r;
  t[7] = (m[1] * m[6] - m[0] * m[7]) * r;
  t[8] = (m[0] * m[4] - m[1] * m[3]) * r;
  std::memcpy(out, t, sizeof(t));
}

i32 FMatrix_RANSAC_3_PointCounted(MemHandle mem, const f64* m0, const f64* m1, u8* mask, i32 n, void* fmatrix,
                                  f64 threshold, f64 passRatio, i32* iterations) {
  if (!ContractHolds(m0, m1, fmatrix, threshold, passRatio)) KESTRUM_AssertFail(kContract, "FMatrix_RANSAC_3_Point");
  if (iterations) *iterations = 0;
  if (n < 1) return 0;
  u8* flags = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(n)));
  if (!flags) return 4;
  u32 state = RANSAC_SEED;
  i32 best = 0;
  for (i32 t = 0; t < 100; ++t) {
    if (iterations) *iterations = t + 1;
    std::memset(flags, 0, static_cast<size_t>(n));
    i32 idx[3];
    idx[0] = static_cast<i32>(Ransac_NextRandom(&state) % static_cast<u32>(n));
    // With fewer than three pairs every sample ends here: all 100 are counted, the mask stays
    // untouched and the result is still 0.
    if (!DrawDistinct(&state, n, idx, 1, 300, &idx[1]) || !DrawDistinct(&state, n, idx, 2, 300, &idx[2])) continue;
    // Sums of the normal equations for v = a x + b y + c over the sample, where v is the auxiliary
    // row; the auxiliary column takes no part in the fit.
    f32 Sxx = 0, Sxy = 0, Sx = 0, Syy = 0, Sy = 0, Sxv = 0, Syv = 0, Sv = 0;
    for (i32 k = 0; k < 3; ++k) {
      const f64 x = m0[2 * idx[k]], y = m0[2 * idx[k] + 1], v = m1[2 * idx[k] + 1];
      Sxx = static_cast<f32>(Sxx + x * x);
      Sxy = static_cast<f32>(Sxy + x * y);
      Sx = static_cast<f32>(Sx + x);
      Syy = static_cast<f32>(Syy + y * y);
      Sy = static_cast<f32>(Sy + y);
      Sxv = static_cast<f32>(Sxv + x * v);
      Syv = static_cast<f32>(Syv + y * v);
      Sv = static_cast<f32>(Sv + v);
    }
    const f32 N[9] = {Sxx, Sxy, Sx, Sxy, Syy, Sy, Sx, Sy, 3.0f};
    f32 Ni[9];
    Ransac_Inverse3f(N, Ni);
    const f32 a = Ni[0] * Sxv + Ni[1] * Syv + Ni[2] * Sv;
    const f32 b = Ni[3] * Sxv + Ni[4] * Syv + Ni[5] * Sv;
    const f32 c = Ni[6] * Sxv + Ni[7] * Syv + Ni[8] * Sv;
    i32 count = 0;
    for (i32 i = 0; i < n; ++i) {
      const f32 e = static_cast<f32>(static_cast<f64>(a) * m0[2 * i] + static_cast<f64>(b) * m0[2 * i + 1] +
                                     static_cast<f64>(c) - m1[2 * i + 1]);
      if (std::fabs(e) < 1.0f) {
        flags[i] = 1;
        ++count;
      }
    }
    // Strictly more, so the earliest of equally supported models stays. The mask must not be null
    // here, while FMatrix_RANSAC accepts null.
    if (count > best) {
      std::memcpy(mask, flags, static_cast<size_t>(n));
      best = count;
    }
    // The division drops the fraction: for n = 10 the limit is 6, so seven agreeing pairs are
    // enough.
    if (t >= 21 && best > (2 * n) / 3) break;
  }
  MMemFree(mem, flags);
  return 0;
}

i32 FMatrix_RANSAC_3_Point(MemHandle mem, const f64* m0, const f64* m1, u8* mask, i32 n, void* fmatrix,
                           f64 threshold, f64 passRatio) {
  return FMatrix_RANSAC_3_PointCounted(mem, m0, m1, mask, n, fmatrix, threshold, passRatio, nullptr);
}

namespace {

// det of the matrix whose column k comes from src[k] (row-major 3x3 each).
f64 MixedDet(const f64* a, const f64* b, const f64* c) {
  // Choosing each column's source by k lets one formula give both the plain determinant (a = b =
  // c) and the mixed terms of the cubic.
  auto e = [&](int r, int k) { return (k == 0 ? a : (k == 1 ? b : c))[3 * r + k]; };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

// Real roots of c3 a^3 + c2 a^2 + c1 a + c0.
i32 CubicRoots(f64 c3, f64 c2, f64 c1, f64 c0, f64 roots[3]) {
  if (c3 == 0.0) {
    if (c2 != 0.0) {
      const f64 D = c1 * c1 - 4.0 * c2 * c0;
      if (D < 0.0) return 0;
      const f64 q = ((c1 < 0.0 ? -1.0 : 1.0) * std::sqrt(D) - c1) * 0.5;
      roots[0] = q / c2;
      if (D == 0.0) return 1;
      roots[1] = c0 / q;
      return 2;
    }
    if (c1 != 0.0) {
      roots[0] = -c0 / c1;
      return 1;
    }
    return 0;
  }
  const f64 a1 = c2 / c3, a2 = c1 / c3, a3 = c0 / c3;
  const f64 Q = (a1 * a1 - 3.0 * a2) / 9.0;
  const f64 R = (2.0 * a1 * a1 * a1 - 9.0 * a1 * a2 + 27.0 * a3) / 54.0;
  const f64 Qcubed = Q * Q * Q;
  const f64 d = Qcubed - R * R;
  // Three real roots by the cosine form. For a^3 - 6a^2 + 11a - 6, Q is 1/3 and R is 0, so theta
  // is pi/2 and the roots come out as 1, 3, 2, in no sorted order.
  if (d >= 0.0) {
    const f64 theta = std::acos(R / std::sqrt(Qcubed));
    const f64 sq = std::sqrt(Q);
    for (int k = 0; k < 3; ++k) roots[k] = -2.0 * sq * std::cos(theta / 3.0 + 2.0 * M_PI * k / 3.0) - a1 / 3.0;
    return 3;
  }
  // One real root. Giving e the sign opposite to R keeps the two square-root terms from
  // cancelling. For a^3 - 8, R is -4 and Q is 0, so e = (4 + 4)^(1/3) = 2, the root.
  f64 e = std::pow(std::sqrt(-d) + std::fabs(R), 0.333333333333);
  if (R > 0.0) e = -e;
  roots[0] = e + Q / e - a1 / 3.0;
  return 1;
}

}  // namespace

i32 FMatrix_RANSAC(MemHandle mem, const f64* m0, const f64* m1, u8* mask, i32 n, f64* fmatrix, f64 threshold,
                   f64 passRatio) {
  if (!ContractHolds(m0, m1, fmatrix, threshold, passRatio)) KESTRUM_AssertFail(kContract, "FMatrix_RANSAC");
  if (n < 1) return 0;
  u8* flags = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(n)));
  if (!flags) return 4;
  u32 state = RANSAC_SEED;
  i32 bound = 100, best = 0;
  const f64 t2 = threshold * threshold;
  for (i32 t = 0; t < bound; ++t) {
    i32 idx[7];
    bool drawn = true;
    // Fewer than seven pairs fail every sample, and the call then returns 0 with mask and fmatrix
    // untouched.
    for (i32 k = 0; k < 7 && drawn; ++k) drawn = DrawDistinct(&state, n, idx, k, 100, &idx[k]);
    if (!drawn) continue;
    // The seven equations leave the last two rows zero, which makes the matrix square and its null
    // space at least two-dimensional.
    f64 A[81] = {}, w[9], V[81], work[9];
    for (i32 k = 0; k < 7; ++k) {
      const f64 x = m0[2 * idx[k]], y = m0[2 * idx[k] + 1], xp = m1[2 * idx[k]], yp = m1[2 * idx[k] + 1];
      const f64 row[9] = {xp * x, xp * y, xp, yp * x, yp * y, yp, x, y, 1.0};
      std::memcpy(A + 9 * k, row, sizeof(row));
    }
    KESTRUM_qtxSVD(A, 9, 9, w, V, work);
    f64 f1[9], f2[9], d[9];
    // Columns 7 and 8 of V are taken as the null-space basis, which relies on singular values
    // ordered from large to small. Every candidate is then f2 + alpha d: alpha 1 gives f1, alpha 0
    // gives f2.
    for (int i = 0; i < 9; ++i) {
      f1[i] = V[9 * i + 7];
      f2[i] = V[9 * i + 8];
      d[i] = f1[i] - f2[i];
    }
    // A fundamental matrix has determinant zero. The determinant is linear in each column, so
    // det(f2 + alpha d) expands into these mixed terms, grouped by the power of alpha.
    const f64 c3 = MixedDet(d, d, d);
    const f64 c2 = MixedDet(d, d, f2) + MixedDet(d, f2, d) + MixedDet(f2, d, d);
    const f64 c1 = MixedDet(d, f2, f2) + MixedDet(f2, d, f2) + MixedDet(f2, f2, d);
    const f64 c0 = MixedDet(f2, f2, f2);
    f64 roots[3];
    const i32 nr = CubicRoots(c3, c2, c1, c0, roots);
    for (i32 r = 0; r < nr; ++r) {
      const f64 alpha = roots[r];
      const f64 s = f2[8] + alpha * d[8];
      f64 lambda = alpha, mu = 1.0, F[9];
      F[8] = 0.0;
      // Scales the matrix so that its last element is 1; when that element is nearly zero, the
      // scale is left alone and the element is set to exactly 0.
      if (std::fabs(s) > 2.220446049250313e-16) {
        lambda = alpha / s;
        mu = 1.0 / s;
        F[8] = 1.0;
      }
      for (int i = 0; i < 8; ++i) F[i] = lambda * d[i] + mu * f2[i];
      std::memset(flags, 0, static_cast<size_t>(n));
      i32 count = 0;
      for (i32 i = 0; i < n; ++i) {
        const f64 x = m0[2 * i], y = m0[2 * i + 1], xp = m1[2 * i], yp = m1[2 * i + 1];
        const f64 a1 = F[0] * x + F[1] * y + F[2], b1 = F[3] * x + F[4] * y + F[5], cc1 = F[6] * x + F[7] * y + F[8];
        const f64 d1 = xp * a1 + yp * b1 + cc1;
        const f64 a2 = F[0] * xp + F[3] * yp + F[6], b2 = F[1] * xp + F[4] * yp + F[7],
                  cc2 = F[2] * xp + F[5] * yp + F[8];
        const f64 d2 = x * a2 + y * b2 + cc2;
        // Squared distance of each point to the epipolar line of its partner, summed over both
        // views; it is this sum that must stay within threshold squared.
        const f64 err = d1 * d1 / (a1 * a1 + b1 * b1) + d2 * d2 / (a2 * a2 + b2 * b2);
        if (err <= t2) {
          flags[i] = 1;
          ++count;
        }
      }
      if (count > best && count > 6) {
        best = count;
        const f64 p = static_cast<f64>(count) / n;
        f64 q = 1.0 - std::pow(p, 7.0);
        // The clamps keep log(q) finite and nonzero when all pairs agree (q = 0) or so few do that
        // q rounds to 1.
        if (q < 1.1920928955078125e-07) q = 1.1920928955078125e-07;
        if (q > 0.9999998807907104) q = 0.9999998807907104;
        // Samples needed to hit an all-inlier seven with probability passRatio. With p = 0.8 and
        // passRatio 0.99, q is about 0.790 and the quotient 19.57, which rounds to 20. The bound
        // can shrink but not grow.
        const f64 b = std::floor(std::log(1.0 - passRatio) / std::log(q) + 0.5);
        if (b < bound) bound = static_cast<i32>(b);
        if (mask) std::memcpy(mask, flags, static_cast<size_t>(n));
        std::memcpy(fmatrix, F, sizeof(F));
      }
    }
    if (nr > 0 && t >= 6 && best > (2 * n) / 3) break;
  }
  MMemFree(mem, flags);
  return 0;
}
