/*
 * Turns Euler angles into a matrix, matrices into rotation vectors by way of an SVD, and rotation
 * vectors back into matrices, which the point projection at the end then applies. SvdCore does the
 * decomposition for both precisions; the matrix-to-vector path uses it to replace its input by U *
 * V^T before it reads an angle and an axis. The 3 x 3 products build their result in locals and
 * copy it out last. Apart from the heap matrix, whose record keeps the handle needed to free it,
 * storage belongs to the caller and nothing is remembered between calls.
 */
#include "calib/calib_rotation.h"

#include <cmath>
#include <cstdio>

#include "platform/mmem.h"

namespace {

const double kPiEuler = 3.141592657;
const double kSingularDet = 2.220446e-16;

template <typename T>
inline T Abs(T v) {
  return v < 0 ? -v : v;
}

template <typename T>
inline T SignOf(T a, T b) {
  // A zero b counts as positive, so a nonzero a never yields 0. The reflections and the shift in
  // SvdCore need that: they add or subtract the result to move away from zero.
  return b >= 0 ? Abs(a) : -Abs(a);
}

template <typename T>
inline T Hypot(T x, T y) {
  return std::sqrt(x * x + y * y);
}

// Golub-Reinsch SVD (Householder bidiagonalisation, implicit-shift QR).
// kFullCancel: a negligible element in the cancellation sweep skips only its
// own rotation and the sweep goes on to k, instead of ending the sweep.
template <typename T, bool kFullCancel = false>
i32 SvdCore(T* a, i32 m, i32 n, T* w, T* v, T* rv1) {
  if (n < 1) return CALIB_SVD_DONE;
  if (m < n) return CALIB_SVD_TOO_FEW_ROWS;
#define A_(i, j) a[(i) * n + (j)]
#define V_(i, j) v[(i) * n + (j)]
  i32 l = 0;
  i32 nm = 0;
  T anorm = 0, c, f, g = 0, h, s, scale = 0, x, y, z;
  for (i32 i = 0; i < n; ++i) {
    l = i + 1;
    // Stores the superdiagonal value that the row reflection of the previous pass left in scale
    // and g. Both start at 0, so rv1[0] is 0, and the split scan further down depends on that.
    rv1[i] = scale * g;
    g = s = scale = 0;
    // Dividing the column by the sum of its magnitudes keeps the squares from overflowing or
    // vanishing. A column of zeros skips the reflection and leaves w[i] = 0.
    for (i32 k = i; k < m; ++k) scale += Abs(A_(k, i));
    if (scale != 0) {
      for (i32 k = i; k < m; ++k) {
        A_(k, i) /= scale;
        s += A_(k, i) * A_(k, i);
      }
      f = A_(i, i);
      // g gets the sign opposite to f, so f - g adds magnitudes and loses no digits. For the
      // column (3, 4): scale = 7, s = 25/49, f = 3/7, g = -5/7, and w[i] becomes 7 * -5/7 = -5.
      // The sign is corrected only after convergence.
      g = -SignOf(static_cast<T>(std::sqrt(s)), f);
      h = f * g - s;
      A_(i, i) = f - g;
      for (i32 j = l; j < n; ++j) {
        s = 0;
        for (i32 k = i; k < m; ++k) s += A_(k, i) * A_(k, j);
        f = s / h;
        for (i32 k = i; k < m; ++k) A_(k, j) += f * A_(k, i);
      }
      for (i32 k = i; k < m; ++k) A_(k, i) *= scale;
    }
    w[i] = scale * g;
    g = s = scale = 0;
    if (i != n - 1) {
      for (i32 k = l; k < n; ++k) scale += Abs(A_(i, k));
      if (scale != 0) {
        for (i32 k = l; k < n; ++k) {
          A_(i, k) /= scale;
          s += A_(i, k) * A_(i, k);
        }
        f = A_(i, l);
        g = -SignOf(static_cast<T>(std::sqrt(s)), f);
        h = f * g - s;
        A_(i, l) = f - g;
        // The part of rv1 from l on serves as scratch for the scaled row vector here; the
        // following passes overwrite it with the real superdiagonal values.
        for (i32 k = l; k < n; ++k) rv1[k] = A_(i, k) / h;
        for (i32 j = l; j < m; ++j) {
          s = 0;
          for (i32 k = l; k < n; ++k) s += A_(j, k) * A_(i, k);
          for (i32 k = l; k < n; ++k) A_(j, k) += s * rv1[k];
        }
        for (i32 k = l; k < n; ++k) A_(i, k) *= scale;
      }
    }
    // anorm becomes the largest |w| + |rv1|. Later tests of the form |x| + anorm == anorm call x
    // negligible when adding it no longer changes anorm in type T, so no separate tolerance is
    // needed.
    T t = Abs(w[i]) + Abs(rv1[i]);
    if (t > anorm) anorm = t;
  }
  // Right-hand transformations into v.
  for (i32 i = n - 1; i >= 0; --i) {
    if (i < n - 1) {
      if (g != 0) {
        // Two divisions instead of one by the product A_(i, l) * g, which could underflow when
        // both are small.
        for (i32 j = l; j < n; ++j) V_(j, i) = (A_(i, j) / A_(i, l)) / g;
        for (i32 j = l; j < n; ++j) {
          s = 0;
          for (i32 k = l; k < n; ++k) s += A_(i, k) * V_(k, j);
          for (i32 k = l; k < n; ++k) V_(k, j) += s * V_(k, i);
        }
      }
      for (i32 j = l; j < n; ++j) V_(i, j) = V_(j, i) = 0;
    }
    V_(i, i) = 1;
    g = rv1[i];
    l = i;
  }
  // Left-hand transformations into a.
  for (i32 i = n - 1; i >= 0; --i) {
    l = i + 1;
    g = w[i];
    // Row i right of the diagonal still held the right-hand reflection vector until now. The loop
    // that builds v has to run before this one, because that vector is lost here.
    for (i32 j = l; j < n; ++j) A_(i, j) = 0;
    if (g != 0) {
      g = 1 / g;
      for (i32 j = l; j < n; ++j) {
        s = 0;
        for (i32 k = l; k < m; ++k) s += A_(k, i) * A_(k, j);
        f = (s / A_(i, i)) * g;
        for (i32 k = i; k < m; ++k) A_(k, j) += f * A_(k, i);
      }
      for (i32 j = i; j < m; ++j) A_(j, i) *= g;
    } else {
      // With w[i] = 0 there is nothing to divide by; the column becomes a unit vector once 1 is
      // added to the diagonal below.
      for (i32 j = i; j < m; ++j) A_(j, i) = 0;
    }
    A_(i, i) += 1;
  }
  // Diagonalisation of the bidiagonal form, from the last singular value.
  for (i32 k = n - 1; k >= 0; --k) {
    for (i32 its = 0; its < 30; ++its) {
      bool split = true;
      // Walks up from k to find the start of the block that still couples to w[k]. A negligible
      // rv1[l] means the block is already separate; a negligible w[l - 1] means rv1[l] must first
      // be rotated away. Testing l == 0 first also keeps w[nm] from being read at index -1.
      for (l = k; l >= 0; --l) {
        nm = l - 1;
        // rv1[0] is always zero; l == 0 ends the scan even for NaN input.
        if (l == 0 || Abs(rv1[l]) + anorm == anorm) {
          split = false;
          break;
        }
        if (Abs(w[nm]) + anorm == anorm) break;
      }
      if (split) {
        // Starting with c = 0 and s = 1 moves rv1[l] whole into f and sets it to 0. The rotations
        // then push f down the block, and columns nm and i of a turn along so that the product
        // stays the same.
        c = 0;
        s = 1;
        for (i32 i = l; i <= k; ++i) {
          f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (Abs(f) + anorm == anorm) {
            if (kFullCancel) continue;
            break;
          }
          g = w[i];
          h = Hypot(f, g);
          w[i] = h;
          h = 1 / h;
          c = g * h;
          s = -f * h;
          for (i32 j = 0; j < m; ++j) {
            y = A_(j, nm);
            z = A_(j, i);
            A_(j, nm) = y * c + z * s;
            A_(j, i) = z * c - y * s;
          }
        }
      }
      z = w[k];
      if (l == k) {
        // Singular values are reported as non-negative. Negating the matching column of v together
        // with w[k] leaves U * diag(w) * V^T unchanged.
        if (z < 0) {
          w[k] = -z;
          for (i32 j = 0; j < n; ++j) V_(j, k) = -V_(j, k);
        }
        break;
      }
      x = w[l];
      nm = k - 1;
      y = w[nm];
      g = rv1[nm];
      h = rv1[k];
      // The shift comes from the last 2 x 2 part of the block, which speeds up the convergence of
      // rv1[k] towards 0.
      f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
      g = Hypot(f, static_cast<T>(1));
      // g = Hypot(f, 1) is at least 1 and is added with the sign of f, so this divisor has a
      // magnitude of at least 1.
      f = ((x - z) * (x + z) + h * ((y / (f + SignOf(g, f))) - h)) / x;
      c = s = 1;
      for (i32 j = l; j <= nm; ++j) {
        i32 i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = Hypot(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (i32 jj = 0; jj < n; ++jj) {
          x = V_(jj, j);
          z = V_(jj, i);
          V_(jj, j) = x * c + z * s;
          V_(jj, i) = z * c - x * s;
        }
        z = Hypot(f, h);
        w[j] = z;
        // When z is 0, f and h are both 0 and any rotation will do, so c and s keep their values
        // and the division is skipped.
        if (z != 0) {
          z = 1 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (i32 jj = 0; jj < m; ++jj) {
          y = A_(jj, j);
          z = A_(jj, i);
          A_(jj, j) = y * c + z * s;
          A_(jj, i) = z * c - y * s;
        }
      }
      rv1[l] = 0;
      rv1[k] = f;
      w[k] = x;
    }
  }
  // Descending order by selection; the first of equal values is kept.
  for (i32 i = 0; i < n; ++i) {
    i32 p = i;
    for (i32 j = i + 1; j < n; ++j)
      if (w[j] > w[p]) p = j;
    if (p == i) continue;
    T t = w[i];
    w[i] = w[p];
    w[p] = t;
    // Columns of U and V move together with their singular value; swapping w alone would break the
    // factorisation.
    for (i32 r = 0; r < m; ++r) {
      t = A_(r, i);
      A_(r, i) = A_(r, p);
      A_(r, p) = t;
    }
    for (i32 r = 0; r < n; ++r) {
      t = V_(r, i);
      V_(r, i) = V_(r, p);
      V_(r, p) = t;
    }
  }
#undef A_
#undef V_
  return CALIB_SVD_DONE;
}

// Jacobian (9 x 3, row k the derivatives of the vector by matrix entry k) of
// the matrix-to-vector conversion at the orthonormalised matrix r: the vector
// read as a * theta / (2 sin theta) with a = (R21 - R12, R02 - R20, R10 - R01),
// theta the angle of the trace and sin theta = |a| / 2; the
// orthonormalisation itself is not differentiated. Evaluated in double with
// theta = atan2(sin, cos), so that sin theta and theta agree and the small
// difference sin theta - theta cos theta of small angles keeps its digits.
template <typename T>
void FromMatrixJacobian(const T* r, T* J) {
  const double a[3] = {static_cast<double>(r[7]) - r[5], static_cast<double>(r[2]) - r[6],
                       static_cast<double>(r[3]) - r[1]};
  const double s = std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * 0.25);
  double c = (static_cast<double>(r[0]) + r[4] + r[8] - 1.0) * 0.5;
  c = c > 1 ? 1 : (c < -1 ? -1 : c);
  for (int k = 0; k < 27; ++k) J[k] = 0;
  // d a_j / d R_k: +1 and -1 at the two entries of each difference.
  static const int kPlus[3] = {7, 2, 3}, kMinus[3] = {5, 6, 1};
  if (s < 1e-5) {
    // Near the identity the vector is a / 2 (at c > 0); near a half turn it
    // is not a smooth function of the matrix and the derivative is taken as 0.
    if (c > 0)
      for (int j = 0; j < 3; ++j) {
        J[3 * kPlus[j] + j] = static_cast<T>(0.5);
        J[3 * kMinus[j] + j] = static_cast<T>(-0.5);
      }
    return;
  }
  const double theta = std::atan2(s, c);
  const double vth = 1 / (2 * s);                 // 1 / (2 sin theta)
  const double dthetaDiag = -1 / (2 * s);         // d theta / d R_kk
  const double viaThetaScale = (s - theta * c) / (2 * s * s);  // vth + theta d vth / d theta
  for (int j = 0; j < 3; ++j) {
    // The trace, and through it theta, depends on the diagonal entries only. For a quarter turn
    // about z, a = (0, 0, 2), s = 1 and c = 0: viaThetaScale is 0.5, so each diagonal entry
    // contributes 2 * 0.5 * -0.5 = -0.5 to the z component, while entry 3 contributes theta / 2,
    // about 0.785.
    const double viaTheta = a[j] * viaThetaScale * dthetaDiag;
    for (int k = 0; k < 9; ++k) {
      double d = (k == 0 || k == 4 || k == 8) ? viaTheta : 0.0;
      if (k == kPlus[j]) d += theta * vth;
      if (k == kMinus[j]) d -= theta * vth;
      J[3 * k + j] = static_cast<T>(d);
    }
  }
}

template <typename T>
void RodriguesFromMatrixT(const T* m, T* out, T* J = nullptr) {
  T u[9], w[3], v[9], scratch[3];
  // SvdCore overwrites its input with U, so it works on a copy and m stays intact.
  for (int i = 0; i < 9; ++i) u[i] = m[i];
  SvdCore<T>(u, 3, 3, w, v, scratch);
  T r[9];
  // r = U * V^T leaves out the singular values, which removes scale and shear: twice a rotation
  // matrix gives the rotation matrix itself.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = u[3 * i] * v[3 * j] + u[3 * i + 1] * v[3 * j + 1] + u[3 * i + 2] * v[3 * j + 2];
  T rx = r[7] - r[5];
  T ry = r[2] - r[6];
  T rz = r[3] - r[1];
  T s = static_cast<T>(std::sqrt(static_cast<double>((rx * rx + ry * ry + rz * rz) * static_cast<T>(0.25))));
  T c = (r[0] + r[4] + r[8] - 1) * static_cast<T>(0.5);
  // Rounding can push the cosine just past 1 or -1, where acos would return NaN.
  c = c > 1 ? 1 : (c < -1 ? -1 : c);
  T theta = std::acos(c);
  // Filled before the branches below, since two of them return early and J must be set on those
  // paths too.
  if (J) FromMatrixJacobian<T>(r, J);
  if (s < static_cast<T>(1e-5)) {
    if (c > 0) {
      out[0] = out[1] = out[2] = 0;
      return;
    }
    // Close to a half turn the differences rx, ry, rz vanish and give no axis. The diagonal still
    // does, as (R_ii + 1) / 2 is the squared axis component there: diag(-1, -1, 1) gives (0, 0, 1)
    // and so the vector (0, 0, pi). The signs are taken relative to x from r[1] and r[2].
    T t = (r[0] + 1) * static_cast<T>(0.5);
    rx = std::sqrt(t > 0 ? t : static_cast<T>(0));
    t = (r[4] + 1) * static_cast<T>(0.5);
    ry = std::sqrt(t > 0 ? t : static_cast<T>(0));
    if (r[1] < 0) ry = -ry;
    t = (r[8] + 1) * static_cast<T>(0.5);
    rz = std::sqrt(t > 0 ? t : static_cast<T>(0));
    if (r[2] < 0) rz = -rz;
    // If x is the smallest component, r[1] and r[2] may be too close to 0 to carry a sign, so
    // r[5], which has the sign of y * z, decides. For the axis (0, 1, -1) / sqrt(2), r[5] is -1
    // while ry * rz is positive, and rz is flipped.
    if (Abs(rx) < Abs(ry) && Abs(rx) < Abs(rz) && ((r[5] > 0) != (ry * rz > 0))) rz = -rz;
    T len = std::sqrt(rx * rx + ry * ry + rz * rz);
    T k = theta / len;
    out[0] = rx * k;
    out[1] = ry * k;
    out[2] = rz * k;
    return;
  }
  T k = theta / (2 * s);
  out[0] = rx * k;
  out[1] = ry * k;
  out[2] = rz * k;
}

}  // namespace

i32 Calib_MatCreate(MemHandle hMem, i32 iRows, i32 iCols, CalibMat** ppMat) {
  if (!ppMat) return VL_BAD_ARG;
  *ppMat = nullptr;
  if (iRows < 0 || iCols < 0) return VL_BAD_ARG;
  CalibMat* mat = static_cast<CalibMat*>(MMemAlloc(hMem, sizeof(CalibMat)));
  if (!mat) return VL_NO_MEMORY;
  size_t bytes = sizeof(f32) * static_cast<size_t>(iRows) * static_cast<size_t>(iCols);
  mat->pfData = static_cast<f32*>(MMemAlloc(hMem, bytes));
  if (!mat->pfData) {
    // The record is not yet visible to the caller, so it has to be released here.
    MMemFree(hMem, mat);
    return VL_NO_MEMORY;
  }
  MMemSet(mat->pfData, 0, bytes);
  mat->hMem = hMem;
  mat->iRows = iRows;
  mat->iCols = iCols;
  *ppMat = mat;
  return VL_OK;
}

void Calib_MatRelease(CalibMat** ppMat) {
  if (!ppMat || !*ppMat) return;
  CalibMat* mat = *ppMat;
  // The handle is read before the record that holds it is freed.
  MemHandle h = mat->hMem;
  MMemFree(h, mat->pfData);
  MMemFree(h, mat);
  *ppMat = nullptr;
}

void Calib_MatZero(CalibMat* pMat) {
  if (!pMat || !pMat->pfData) return;
  MMemSet(pMat->pfData, 0, sizeof(f32) * static_cast<size_t>(pMat->iRows) * static_cast<size_t>(pMat->iCols));
}

void CaliData_EulerToRotVec(const f64 euler[3], f64 rotVec[3]) {
  double c[3], s[3];
  for (int i = 0; i < 3; ++i) {
    double a = euler[i] / 180.0 * kPiEuler;
    c[i] = std::cos(a);
    s[i] = std::sin(a);
  }
  // This is the transpose of Rx * Ry * Rz for the three angles, so a positive angle comes out as a
  // negative turn. For (0, 0, 90), m[1] = 1 and m[3] = -1, and the resulting vector is about (0,
  // 0, -1.5708).
  double m[9] = {c[1] * c[2],
                 c[0] * s[2] + s[0] * s[1] * c[2],
                 s[0] * s[2] - c[0] * s[1] * c[2],
                 -c[1] * s[2],
                 c[0] * c[2] - s[0] * s[1] * s[2],
                 c[0] * s[1] * s[2] + s[0] * c[2],
                 s[1],
                 -s[0] * c[1],
                 c[0] * c[1]};
  CaliData_RodriguesFromMatrix(m, rotVec);
}

void CaliData_RodriguesFromMatrix(const f64 m[9], f64 rotVec[3]) { RodriguesFromMatrixT<double>(m, rotVec); }

void Calib_RodriguesFromMatrix(const f32 m[9], f32 rotVec[3], f32* jacobian) {
  RodriguesFromMatrixT<float>(m, rotVec, jacobian);
}

void Calib_RodriguesToMatrix(const f32 rotVec[3], f32 m[9], f32* jacobian) {
  float rx = rotVec[0], ry = rotVec[1], rz = rotVec[2];
  float theta = std::sqrt(rx * rx + ry * ry + rz * rz);
  // [e_i]x, the derivative of [r]x by r_i, row-major.
  static const float kCross[3][9] = {{0, 0, 0, 0, 0, -1, 0, 1, 0}, {0, 0, 1, 0, 0, 0, -1, 0, 0},
                                     {0, -1, 0, 1, 0, 0, 0, 0, 0}};
  // Below this length the axis cannot be formed by division; a zero vector therefore yields the
  // identity.
  if (theta < static_cast<float>(2.220446e-16)) {
    Calib_Mat3Identity(m);
    // R = I + [r]x to first order.
    if (jacobian)
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 9; ++k) jacobian[9 * i + k] = kCross[i][k];
    return;
  }
  float ux = rx / theta, uy = ry / theta, uz = rz / theta;
  float c = std::cos(theta), s = std::sin(theta);
  float c1 = 1.0f - c;
  if (jacobian) {
    // d R / d r_i = -s u_i I + (s - 2 (1 - c) / theta) u_i u u^T
    //   + (1 - c) / theta (e_i u^T + u e_i^T) + (c - s / theta) u_i [u]x + s / theta [e_i]x
    const float u[3] = {ux, uy, uz};
    const float ux3[9] = {0, -uz, uy, uz, 0, -ux, -uy, ux, 0};
    const float it = 1.0f / theta;
    for (int i = 0; i < 3; ++i) {
      const float a0 = -s * u[i], a1 = (s - 2.0f * c1 * it) * u[i], a2 = c1 * it, a3 = (c - s * it) * u[i],
                  a4 = s * it;
      for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q) {
          const int k = 3 * r + q;
          const float eu = (r == i ? u[q] : 0.0f) + (q == i ? u[r] : 0.0f);
          jacobian[9 * i + k] = a0 * (r == q ? 1.0f : 0.0f) + a1 * u[r] * u[q] + a2 * eu + a3 * ux3[k] +
                                a4 * kCross[i][k];
        }
    }
  }
  // R = c I + (1 - c) u u^T + s [u]x. For (0, 0, pi / 2), c = 0, s = 1 and uz = 1, so m[1] = -1,
  // m[3] = 1 and m[8] = 1.
  m[0] = c + c1 * ux * ux;
  m[1] = c1 * ux * uy - s * uz;
  m[2] = c1 * ux * uz + s * uy;
  m[3] = c1 * uy * ux + s * uz;
  m[4] = c + c1 * uy * uy;
  m[5] = c1 * uy * uz - s * ux;
  m[6] = c1 * uz * ux - s * uy;
  m[7] = c1 * uz * uy + s * ux;
  m[8] = c + c1 * uz * uz;
}

i32 CaliData_SvdDecompose(f64* a, i32 m, i32 n, f64* w, f64* v, f64* scratch) {
  return SvdCore<double>(a, m, n, w, v, scratch);
}

i32 CaliData_SvdDecomposeFullCancel(f64* a, i32 m, i32 n, f64* w, f64* v, f64* scratch) {
  return SvdCore<double, true>(a, m, n, w, v, scratch);
}

i32 Calib_SvdDecompose(f32* a, i32 m, i32 n, f32* w, f32* v, f32* scratch) {
  // The n >= 1 condition keeps the result for n < 1 the same as in SvdCore, which tests that case
  // first.
  if (n >= 1 && m < n) {
    std::fputs("#rows must be > #cols \n", stderr);
    return CALIB_SVD_TOO_FEW_ROWS;
  }
  return SvdCore<float>(a, m, n, w, v, scratch);
}

void Calib_Mat3Invert(const f32 in[9], f32 out[9]) {
  float a = in[0], b = in[1], c = in[2];
  float d = in[3], e = in[4], f = in[5];
  float g = in[6], h = in[7], i = in[8];
  float det = a * e * i + b * f * g + c * d * h - c * e * g - b * d * i - a * f * h;
  // Written as a negated comparison so that a NaN determinant also takes the identity branch.
  if (!(std::fabs(det) > static_cast<float>(kSingularDet))) {
    Calib_Mat3Identity(out);
    return;
  }
  float r[9] = {e * i - f * h, c * h - b * i, b * f - c * e,
                f * g - d * i, a * i - c * g, c * d - a * f,
                d * h - e * g, b * g - a * h, a * e - b * d};
  for (int k = 0; k < 9; ++k) out[k] = r[k] / det;
}

void Calib_Mat3Mul(const f32 a[9], const f32 b[9], f32 out[9]) {
  // The local array is what allows out to be a or b: each input value is still needed after the
  // first results are known.
  float r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  for (int k = 0; k < 9; ++k) out[k] = r[k];
}

void CaliData_Mat3Mul(const f64 a[9], const f64 b[9], f64 out[9]) {
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  for (int k = 0; k < 9; ++k) out[k] = r[k];
}

void Calib_Mat3Transpose(const f32 in[9], f32 out[9]) {
  float r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * j + i] = in[3 * i + j];
  for (int k = 0; k < 9; ++k) out[k] = r[k];
}

void CaliData_Mat3Transpose(const f64 in[9], f64 out[9]) {
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * j + i] = in[3 * i + j];
  for (int k = 0; k < 9; ++k) out[k] = r[k];
}

void Calib_Mat3MulVec(const f32 m[9], const f32 v[3], f32 out[3]) {
  float r[3];
  for (int i = 0; i < 3; ++i) r[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

void Calib_Mat3Identity(f32 out[9]) {
  for (int k = 0; k < 9; ++k) out[k] = (k % 4 == 0) ? 1.0f : 0.0f;
}

void Calib_Mat3Zero(f32 out[9]) {
  for (int k = 0; k < 9; ++k) out[k] = 0.0f;
}

void Calib_Cross3(const f32 a[3], const f32 b[3], f32 out[3]) {
  const f32 r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

void Calib_Normalize3(const f32 in[3], f32 out[3]) {
  const f32 n = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
  const f32 k = n > 0.0f ? 1.0f / n : 0.0f;
  for (int i = 0; i < 3; ++i) out[i] = in[i] * k;
}

void Calib_ScaleOffset3(const f32 in[3], f32 scale, f32 offset, f32 out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = in[i] * scale + offset;
}

void Calib_TransformPoints(const f32* points, i32 n, const f32 R[9], const f32 t[3], f32* out) {
  for (i32 k = 0; k < n; ++k) {
    // q receives the rotated point before out is written, so out may be the same array as points.
    f32 q[3];
    Calib_Mat3MulVec(R, points + 3 * k, q);
    for (int i = 0; i < 3; ++i) out[3 * k + i] = t ? q[i] + t[i] : q[i];
  }
}

void Calib_ProjectPoints(const f32* points, i32 n, const f32 rotVec[3], f32 fx, f32 fy, f32 cx, f32 cy, f32* out) {
  f32 R[9];
  Calib_RodriguesToMatrix(rotVec, R, nullptr);
  for (i32 k = 0; k < n; ++k) {
    f32 q[3];
    // Goes through q because out has room for two values per point, not three.
    Calib_TransformPoints(points + 3 * k, 1, R, nullptr, q);
    // The rotated z must not be 0, as it is divided by untested. With fx = 500, cx = 320 and q =
    // (1, 0, 2), u is 500 * 0.5 + 320 = 570.
    out[2 * k] = fx * (q[0] / q[2]) + cx;
    out[2 * k + 1] = fy * (q[1] / q[2]) + cy;
  }
}
