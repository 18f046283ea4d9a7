/*
 * Small dense linear algebra in double precision: matrix product, symmetric eigenvalues, singular
 * values, least squares and QR. NightLinalg_Eigen and NightLinalg_SolveSvd check their matrices,
 * copy them into flat buffers and run the Jacobi routines there, because those routines overwrite
 * their input. Eigenvalues and singular values come out in descending order, with the matching
 * vectors stored as rows. Return values differ: 1 means success for the eigen and least-squares
 * solvers, whereas the QR routine returns 0 for a regular matrix.
 */
#include "night/registration/night_linalg.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <cstring>
#include <utility>

#include "night/registration/night_estimators.h"

namespace {

inline f64* At(const DenseMat* m, i32 r, i32 c) {
  return reinterpret_cast<f64*>(DenseMat_Row(m, r)) + c;
}

// The type is judged by the element size of 8 bytes alone.
bool IsDouble(const DenseMat* m) { return m && !m->bEmpty && m->elemSize == 8 && DenseMat_Data(m); }

// Largest magnitude right of the diagonal in row k (k < n - 1).
i32 RowPivot(const f64* a, i32 pitch, i32 n, i32 k) {
  i32 m = k + 1;
  f64 mv = std::fabs(a[pitch * k + m]);
  for (i32 i = k + 2; i < n; ++i) {
    const f64 v = std::fabs(a[pitch * k + i]);
    if (mv < v) mv = v, m = i;
  }
  return m;
}

// Largest magnitude above the diagonal in column l (l > 0).
i32 ColPivot(const f64* a, i32 pitch, i32 l) {
  i32 m = 0;
  f64 mv = std::fabs(a[l]);
  for (i32 i = 1; i < l; ++i) {
    const f64 v = std::fabs(a[pitch * i + l]);
    if (mv < v) mv = v, m = i;
  }
  return m;
}

inline void Rotate(f64& x, f64& y, f64 c, f64 s) {
  // Both results need the old pair, so it is saved before x is overwritten.
  const f64 a0 = x, b0 = y;
  x = a0 * c - b0 * s;
  y = a0 * s + b0 * c;
}

}  // namespace

// Computes D = alpha * A * B + beta * M, with M optional. An unsupported flag, type or shape
// returns silently with D unchanged, so callers have to keep to the accepted sizes.
void NightLinalg_Gemm(const DenseMat* A, const DenseMat* B, const DenseMat* M, DenseMat* D, i32 flags, f64 alpha,
                      f64 beta) {
  if (flags != 0 || !IsDouble(A) || !IsDouble(B) || !IsDouble(D)) return;
  const i32 rows = DenseMat_Rows(A), inner = DenseMat_Cols(A), cols = DenseMat_Cols(B);
  if (DenseMat_Rows(B) != inner || DenseMat_Rows(D) != rows || DenseMat_Cols(D) != cols) return;
  // The limit of 16 rows and columns matches the fixed buffer below.
  if (inner < 2 || inner > 4 || (inner != rows && inner != cols) || rows > 16 || cols > 16) return;
  if (M && (!IsDouble(M) || DenseMat_Rows(M) != rows || DenseMat_Cols(M) != cols)) return;
  // The whole product is formed first, so D may overlap A or B.
  f64 out[16 * 16];
  for (i32 r = 0; r < rows; ++r)
    for (i32 c = 0; c < cols; ++c) {
      f64 s = 0;
      for (i32 k = 0; k < inner; ++k) s += *At(A, r, k) * *At(B, k, c);
      out[r * cols + c] = alpha * s + (M ? beta * *At(M, r, c) : 0.0);
    }
  for (i32 r = 0; r < rows; ++r)
    for (i32 c = 0; c < cols; ++c) *At(D, r, c) = out[r * cols + c];
}

// Diagonalises a symmetric matrix by repeatedly rotating away a large off-diagonal element. Only
// the diagonal and the upper triangle of a are read, and the upper triangle is destroyed. scratch
// needs 2 * n integers. The result is 1 even if the iteration limit ends the loop.
i32 NightLinalg_JacobiEigen(f64* a, i32 pitch, f64* w, f64* v, i32 vPitch, i32 n, i32* scratch) {
  i32* indR = scratch;
  i32* indC = scratch + n;
  if (v) {
    for (i32 i = 0; i < n; ++i) {
      for (i32 j = 0; j < n; ++j) v[i * vPitch + j] = 0.0;
      v[i * vPitch + i] = 1.0;
    }
  }
  // w carries the diagonal from here on; the one in a is not updated. indR and indC remember a
  // pivot per row and column, so finding the next element takes a pass over n entries, not over
  // the whole triangle.
  for (i32 k = 0; k < n; ++k) {
    w[k] = a[(pitch + 1) * k];
    if (k < n - 1) indR[k] = RowPivot(a, pitch, n, k);
    if (k > 0) indC[k] = ColPivot(a, pitch, k);
  }
  if (n > 1) {
    const i32 maxIters = 30 * n * n;
    for (i32 iter = 0; iter < maxIters; ++iter) {
      i32 k = 0;
      f64 mv = std::fabs(a[indR[0]]);
      for (i32 i = 1; i < n - 1; ++i) {
        const f64 val = std::fabs(a[pitch * i + indR[i]]);
        if (mv < val) mv = val, k = i;
      }
      i32 l = indR[k];
      for (i32 i = 1; i < n; ++i) {
        const f64 val = std::fabs(a[pitch * indC[i] + i]);
        if (mv < val) mv = val, k = indC[i], l = i;
      }
      // k < l holds here, because row pivots lie right of the diagonal and column pivots above it.
      // The index ranges of the rotations below depend on it.
      const f64 p = a[pitch * k + l];
      // The limit is absolute: off-diagonal elements this small count as zero whatever the scale
      // of the matrix.
      if (std::fabs(p) <= DBL_EPSILON) break;
      // Example: w[k] = w[l] = 2 and p = 1 give y = 0, t = 1 and c = s = 0.7071, and the pair
      // becomes 1 and 3, the eigenvalues of the 2 x 2 block.
      const f64 y = (w[l] - w[k]) * 0.5;
      f64 t = std::fabs(y) + std::hypot(p, y);
      f64 s = std::hypot(p, t);
      const f64 c = t / s;
      s = p / s;
      t = (p / t) * p;
      if (y < 0) s = -s, t = -t;
      a[pitch * k + l] = 0;
      w[k] -= t;
      w[l] += t;
      // Three loops, because only the upper triangle is stored: an element shared with index i
      // sits in column k or l when i is smaller, and in row k or l when i is larger.
      for (i32 i = 0; i < k; ++i) Rotate(a[pitch * i + k], a[pitch * i + l], c, s);
      for (i32 i = k + 1; i < l; ++i) Rotate(a[pitch * k + i], a[pitch * i + l], c, s);
      for (i32 i = l + 1; i < n; ++i) Rotate(a[pitch * k + i], a[pitch * l + i], c, s);
      if (v)
        for (i32 i = 0; i < n; ++i) Rotate(v[vPitch * k + i], v[vPitch * l + i], c, s);
      // Only the pivots of k and l are searched again. The other cached indices stay, and the
      // scans read the current values behind them.
      for (i32 idx : {k, l}) {
        if (idx < n - 1) indR[idx] = RowPivot(a, pitch, n, idx);
        if (idx > 0) indC[idx] = ColPivot(a, pitch, idx);
      }
    }
  }
  for (i32 k = 0; k < n - 1; ++k) {
    i32 m = k;
    for (i32 i = k + 1; i < n; ++i)
      if (w[m] < w[i]) m = i;
    if (m != k) {
      std::swap(w[m], w[k]);
      if (v)
        for (i32 i = 0; i < n; ++i) std::swap(v[vPitch * m + i], v[vPitch * k + i]);
    }
  }
  return 1;
}

i32 NightLinalg_Eigen(const DenseMat* A, DenseMat* eigenvalues, DenseMat* eigenvectors) {
  if (!IsDouble(A) || DenseMat_Rows(A) != DenseMat_Cols(A)) return 0;
  const i32 n = DenseMat_Rows(A);
  if (!IsDouble(eigenvalues) || DenseMat_Rows(eigenvalues) * DenseMat_Cols(eigenvalues) < n) return 0;
  if (eigenvectors && (!IsDouble(eigenvectors) || DenseMat_Rows(eigenvectors) != n || DenseMat_Cols(eigenvectors) != n))
    return 0;
  // One 16-byte aligned block: the copy of A, the eigenvalues, the vectors
  // and the pivot indices; on the stack for the sizes in use, so a fit never
  // loses a model to a failed allocation.
  const i32 words = n * n * 2 + n + n + 2;
  alignas(16) f64 local[16 * 16 * 2 + 16 + 16 + 2];
  NightArrayHolder<f64> buf;
  f64* a = local;
  if (n > 16) {
    if (!NightArray_Resize(buf.get(), words)) return 0;
    a = buf->pData;
  }
  f64* w = a + n * n;
  f64* v = w + n;
  // The 2 * n pivot indices of 4 bytes fit into the n doubles that words counts after the vectors.
  i32* idx = reinterpret_cast<i32*>(v + n * n);
  for (i32 r = 0; r < n; ++r) std::memcpy(a + r * n, At(A, r, 0), sizeof(f64) * n);
  NightLinalg_JacobiEigen(a, n, w, eigenvectors ? v : nullptr, n, n, idx);
  for (i32 i = 0; i < n; ++i) {
    if (DenseMat_Cols(eigenvalues) == 1)
      *At(eigenvalues, i, 0) = w[i];
    else
      *At(eigenvalues, 0, i) = w[i];
  }
  if (eigenvectors)
    for (i32 r = 0; r < n; ++r) std::memcpy(At(eigenvectors, r, 0), v + r * n, sizeof(f64) * n);
  return 1;
}

// One-sided Jacobi method on the transposed matrix: each of the n rows of At, m long, is a column
// of the original. Rows are rotated in pairs until they are mutually orthogonal; their lengths are
// then the singular values, the normalised rows the left vectors, and Vt collects the rotations.
// Only the first nVectors rows are normalised.
void NightLinalg_JacobiSvd(f64* At, i32 atPitch, f64* w, f64* Vt, i32 vtPitch, i32 m, i32 n, i32 nVectors,
                           f64 minval) {
  // Pairs closer to orthogonal than this are left alone.
  const f64 eps = 2.384185791015625e-07;
  for (i32 i = 0; i < n; ++i) {
    f64 s = 0;
    for (i32 k = 0; k < m; ++k) s += At[i * atPitch + k] * At[i * atPitch + k];
    w[i] = s;
    if (Vt) {
      for (i32 k = 0; k < n; ++k) Vt[i * vtPitch + k] = 0;
      Vt[i * vtPitch + i] = 1;
    }
  }
  const i32 maxSweeps = m > 30 ? m : 30;
  for (i32 sweep = 0; sweep < maxSweeps; ++sweep) {
    bool changed = false;
    for (i32 i = 0; i < n - 1; ++i)
      for (i32 j = i + 1; j < n; ++j) {
        f64* Ai = At + i * atPitch;
        f64* Aj = At + j * atPitch;
        f64 a = w[i], b = w[j], p = 0;
        for (i32 k = 0; k < m; ++k) p += Ai[k] * Aj[k];
        // w holds squared lengths during the sweeps, so the root is the product of the two lengths
        // and the test is relative. It also skips pairs with a zero row.
        if (std::fabs(p) <= eps * std::sqrt(a * b)) continue;
        p *= 2;
        const f64 beta = a - b, gamma = std::hypot(p, beta);
        f64 c, s;
        // Each branch takes the root of a sum of two non-negative terms, which avoids cancellation
        // and a tiny divisor. Squared lengths 2 and 1 with a dot product of 1 become 2.618 and
        // 0.382.
        if (beta < 0) {
          s = std::sqrt((gamma - beta) / (gamma * 2));
          c = p / (gamma * s * 2);
        } else {
          c = std::sqrt((gamma + beta) / (gamma * 2));
          s = p / (gamma * c * 2);
        }
        // The squared lengths are summed afresh from the rotated rows, so rounding errors do not
        // build up over the sweeps.
        a = b = 0;
        for (i32 k = 0; k < m; ++k) {
          const f64 t0 = c * Ai[k] + s * Aj[k];
          const f64 t1 = -s * Ai[k] + c * Aj[k];
          Ai[k] = t0;
          Aj[k] = t1;
          a += t0 * t0;
          b += t1 * t1;
        }
        w[i] = a;
        w[j] = b;
        changed = true;
        if (Vt) {
          f64* Vi = Vt + i * vtPitch;
          f64* Vj = Vt + j * vtPitch;
          for (i32 k = 0; k < n; ++k) {
            const f64 t0 = c * Vi[k] + s * Vj[k];
            const f64 t1 = -s * Vi[k] + c * Vj[k];
            Vi[k] = t0;
            Vj[k] = t1;
          }
        }
      }
    if (!changed) break;
  }
  for (i32 i = 0; i < n; ++i) {
    f64 s = 0;
    for (i32 k = 0; k < m; ++k) s += At[i * atPitch + k] * At[i * atPitch + k];
    w[i] = std::sqrt(s);
  }
  for (i32 i = 0; i < n - 1; ++i) {
    i32 j = i;
    for (i32 k = i + 1; k < n; ++k)
      if (w[j] < w[k]) j = k;
    if (i != j) {
      std::swap(w[i], w[j]);
      for (i32 k = 0; k < m; ++k) std::swap(At[i * atPitch + k], At[j * atPitch + k]);
      if (Vt)
        for (i32 k = 0; k < n; ++k) std::swap(Vt[i * vtPitch + k], Vt[j * vtPitch + k]);
    }
  }
  // Rows for vanishing singular values are completed with sign vectors from
  // the sampling table, made orthogonal to the rows before them.
  i32 randIndex = 0;
  for (i32 i = 0; i < nVectors && i < n; ++i) {
    f64* Ai = At + i * atPitch;
    f64 sd = w[i];
    if (sd <= minval) {
      const f64 val0 = 1.0 / m;
      for (i32 k = 0; k < m; ++k) {
        // The table is read from its start on every call, so equal input gives equal vectors.
        const i32 r = kNightRandTable[randIndex];
        randIndex = randIndex + 1 < NIGHT_RAND_TABLE_SIZE ? randIndex + 1 : 0;
        Ai[k] = (r & 256) ? val0 : -val0;
      }
      // The second pass removes what rounding left of the earlier rows after the first.
      for (i32 iter = 0; iter < 2; ++iter) {
        for (i32 j = 0; j < i; ++j) {
          const f64* Aj = At + j * atPitch;
          f64 dot = 0;
          for (i32 k = 0; k < m; ++k) dot += Ai[k] * Aj[k];
          f64 asum = 0;
          for (i32 k = 0; k < m; ++k) {
            const f64 t = Ai[k] - dot * Aj[k];
            Ai[k] = t;
            asum += std::fabs(t);
          }
          asum = asum > eps * (iter + 1) ? 1.0 / asum : 0;
          for (i32 k = 0; k < m; ++k) Ai[k] *= asum;
        }
      }
      sd = 0;
      for (i32 k = 0; k < m; ++k) sd += Ai[k] * Ai[k];
      sd = std::sqrt(sd);
    }
    // A row that vanished altogether stays zero and causes no division by zero.
    const f64 inv = sd > 0 ? 1.0 / sd : 0.0;
    for (i32 k = 0; k < m; ++k) Ai[k] *= inv;
  }
}

// Least squares through the singular values, for the first column of b. It needs at least as many
// equations as unknowns; 0 means a bad shape or type, or no memory for a large system.
i32 NightLinalg_SolveSvd(const DenseMat* A, const DenseMat* b, DenseMat* x) {
  if (!IsDouble(A) || !IsDouble(b) || !IsDouble(x)) return 0;
  const i32 m = DenseMat_Rows(A), n = DenseMat_Cols(A);
  if (m < n || DenseMat_Rows(b) != m || DenseMat_Rows(x) != n) return 0;
  // Systems up to 1000 x 6 (500 point pairs) are solved in stack storage.
  constexpr i32 kLocal = 1000 * 6 + 6 + 36 + 6;
  // The total size decides, not the shape: 1000 x 6 needs 6048 doubles and just fits, as does 700
  // x 8 with 5680. The local array takes 48384 bytes of stack on every call, even when the heap is
  // used.
  const i32 words = n * m + n + n * n + n;
  NightArrayHolder<f64> buf;
  f64 local[kLocal];
  f64* at = local;
  if (words > kLocal) {
    if (!NightArray_Resize(buf.get(), words)) return 0;
    at = buf->pData;
  }
  f64* w = at + n * m;
  f64* vt = w + n;
  f64* res = vt + n * n;
  for (i32 r = 0; r < m; ++r)
    for (i32 c = 0; c < n; ++c) at[c * m + r] = *At(A, r, c);
  NightLinalg_JacobiSvd(at, m, w, vt, n, m, n, n, DBL_MIN);
  f64 sum = 0;
  for (i32 i = 0; i < n; ++i) sum += w[i];
  // Singular values that are negligible against their sum are skipped below, which yields the
  // shortest solution for a rank-deficient system. An all-zero A gives x = 0 and still returns 1.
  const f64 threshold = 2 * DBL_EPSILON * sum;
  for (i32 c = 0; c < n; ++c) res[c] = 0;
  for (i32 i = 0; i < n; ++i) {
    if (!(w[i] > threshold)) continue;
    f64 ub = 0;
    for (i32 k = 0; k < m; ++k) ub += at[i * m + k] * *At(b, k, 0);
    const f64 s = ub / w[i];
    for (i32 c = 0; c < n; ++c) res[c] += s * vt[i * n + c];
  }
  // x is written only after A and b have been read in full, so it may share storage with b.
  for (i32 c = 0; c < n; ++c) *At(x, c, 0) = res[c];
  return 1;
}

// Householder QR for sizes 1 to 3, giving Qt * A = R. Another size returns 1 with nothing written;
// a singular matrix also returns 1, but Qt and R are filled.
i32 NightLinalg_QrDecompose(const f64* A, i32 n, f64* Qt, f64* R) {
  if (n < 1 || n > 3) return 1;
  f64 a[3][3], c[3] = {0, 0, 0}, d[3] = {0, 0, 0};
  for (i32 i = 0; i < n; ++i)
    for (i32 j = 0; j < n; ++j) a[i][j] = A[i * n + j];
  bool singular = false;
  for (i32 k = 0; k < n - 1; ++k) {
    f64 scale = 0;
    for (i32 i = k; i < n; ++i) scale = std::fmax(scale, std::fabs(a[i][k]));
    // The column is already zero from the diagonal down. c[k] = 0 records that there is no
    // reflection, and the loop building Qt skips it.
    if (scale == 0.0) {
      singular = true;
      c[k] = d[k] = 0;
      continue;
    }
    for (i32 i = k; i < n; ++i) a[i][k] /= scale;
    f64 sum = 0;
    for (i32 i = k; i < n; ++i) sum += a[i][k] * a[i][k];
    // sigma takes the sign of the pivot so that the addition below cannot cancel. The diagonal of
    // R therefore gets the opposite sign: a first column (3, 4) has scale 4 and sigma 1.25, and
    // d[0] is -5.
    const f64 sigma = a[k][k] >= 0 ? std::sqrt(sum) : -std::sqrt(sum);
    a[k][k] += sigma;
    c[k] = sigma * a[k][k];
    d[k] = -scale * sigma;
    for (i32 j = k + 1; j < n; ++j) {
      f64 s = 0;
      for (i32 i = k; i < n; ++i) s += a[i][k] * a[i][j];
      const f64 tau = s / c[k];
      for (i32 i = k; i < n; ++i) a[i][j] -= tau * a[i][k];
    }
  }
  d[n - 1] = a[n - 1][n - 1];
  // Only an exact zero counts as singular; a nearly singular matrix returns 0.
  if (d[n - 1] == 0.0) singular = true;
  for (i32 i = 0; i < n; ++i)
    for (i32 j = 0; j < n; ++j) Qt[i * n + j] = i == j ? 1.0 : 0.0;
  // The reflections are applied to the identity in the order in which they were applied to A.
  // Their vectors still lie on and below the diagonal of a, which is why the diagonal of R is kept
  // apart in d.
  for (i32 k = 0; k < n - 1; ++k) {
    if (c[k] == 0.0) continue;
    for (i32 j = 0; j < n; ++j) {
      f64 s = 0;
      for (i32 i = k; i < n; ++i) s += a[i][k] * Qt[i * n + j];
      const f64 tau = s / c[k];
      for (i32 i = k; i < n; ++i) Qt[i * n + j] -= tau * a[i][k];
    }
  }
  for (i32 i = 0; i < n; ++i)
    for (i32 j = 0; j < n; ++j) R[i * n + j] = i == j ? d[i] : (j > i ? a[i][j] : 0.0);
  return singular ? 1 : 0;
}

// Widens the points in a temporary array and inserts them at position. An empty range returns
// position unchanged, and a failed temporary returns -1 before out is touched.
i32 NightLinalg_PointsToDouble(NightArray<NightPoint2d>* out, i32 position, const NightPoint2f* first,
                               const NightPoint2f* last) {
  const i32 k = static_cast<i32>(last - first);
  if (k <= 0) return position;
  NightArrayHolder<NightPoint2d> tmp;
  if (!NightArray_Resize(tmp.get(), k)) return -1;
  for (i32 i = 0; i < k; ++i) tmp[i] = NightPoint2d{first[i].x, first[i].y};
  return NightArray_InsertRange(out, position, tmp->pData, tmp->pData + k);
}
