/*
 * Does dense matrix and vector arithmetic on row-major heap records, and fixed 3x3 operations on
 * plain arrays. A create call takes a record and its elements from one memory handle, and the
 * matching release reads that handle back out of the record. The public arithmetic and swap
 * functions check shapes or indices first and then mostly hand the work to templates shared by the
 * f64 and f32 types, which check nothing themselves. The 3x3 functions need no record, and the
 * pseudo-inverse is built on the singular value decomposition, which is passed on to the
 * calibration code.
 */
#include "depth/depth_matrix.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calib/calib_rotation.h"
#include "platform/mmem.h"

// Flushes first because abort need not write out buffered streams. It does not return, so code
// after a KESTRUM_CHECK can rely on the checked condition.
void KESTRUM_AssertFail(const char* condition, const char* function) {
  std::fprintf(stderr, "Assertion failed: %s, function %s\n", condition, function);
  std::fflush(stderr);
  std::abort();
}

namespace {

// Takes the record first and the elements second, so a failure of the second step has just the
// record to give back. Zero rows or columns still give a valid record, with null data.
template <typename Rec, typename T>
Rec* CreateRec(MemHandle mem, u32 rows, u32 cols) {
  Rec* r = static_cast<Rec*>(MMemAlloc(mem, sizeof(Rec)));
  if (!r) return nullptr;
  const size_t n = static_cast<size_t>(rows) * cols;
  T* d = nullptr;
  if (n > 0) {
    // The division tests the byte count without computing it: n * sizeof(T) could wrap and yield a
    // block that is too small.
    if (n > SIZE_MAX / sizeof(T) || !(d = static_cast<T*>(MMemAlloc(mem, n * sizeof(T))))) {
      MMemFree(mem, r);
      return nullptr;
    }
    std::memset(d, 0, n * sizeof(T));
  }
  // The handle is kept in the record so that ReleaseRec needs no handle from its caller.
  r->hMem = mem;
  r->rows = rows;
  r->cols = cols;
  r->data = d;
  return r;
}

// Takes the pointer's address so that it can be cleared, which turns a second release through the
// same pointer into a no-op.
template <typename Rec>
void ReleaseRec(Rec** rec) {
  if (!rec || !*rec) return;
  // The handle must be read before the record that holds it is freed.
  const MemHandle mem = (*rec)->hMem;
  MMemFree(mem, (*rec)->data);
  MMemFree(mem, *rec);
  *rec = nullptr;
}

// Text shown when SameShape3 fails. The parameters are not substituted inside the string literal,
// so the message names A, B and C whatever is passed.
#define VL_SAME_SHAPE3(A, B, C)                                                                               \
  "A != MNull && B != MNull && C != MNull && A->rows == B->rows && A->cols == B->cols && A->rows == C->rows " \
  "&& A->cols == C->cols"

// A plain predicate instead of a check, because KESTRUM_CHECK reports __func__: evaluated in the
// public function, the message names that function and not this template. The null tests come
// first so that no shape is read through a null pointer.
template <typename M>
bool SameShape3(const M* A, const M* B, const M* C) {
  return A && B && C && A->rows == B->rows && A->cols == B->cols && A->rows == C->rows && A->cols == C->cols;
}

}  // namespace

MatD* KESTRUM_qtxCreateMat(MemHandle mem, u32 rows, u32 cols) { return CreateRec<MatD, f64>(mem, rows, cols); }
MatF* KESTRUM_qtxCreateMatf(MemHandle mem, u32 rows, u32 cols) { return CreateRec<MatF, f32>(mem, rows, cols); }
MatI* KESTRUM_qtxCreateMatI(MemHandle mem, u32 rows, u32 cols) { return CreateRec<MatI, i32>(mem, rows, cols); }
// Follows the steps of CreateRec, written out separately because VecD has no cols field to fill.
VecD* KESTRUM_qtxCreateVector(MemHandle mem, u32 rows) {
  VecD* v = static_cast<VecD*>(MMemAlloc(mem, sizeof(VecD)));
  if (!v) return nullptr;
  f64* d = nullptr;
  if (rows > 0) {
    d = static_cast<f64*>(MMemAlloc(mem, static_cast<size_t>(rows) * sizeof(f64)));
    if (!d) {
      MMemFree(mem, v);
      return nullptr;
    }
    std::memset(d, 0, static_cast<size_t>(rows) * sizeof(f64));
  }
  v->hMem = mem;
  v->rows = rows;
  v->data = d;
  return v;
}

void KESTRUM_qtxReleaseMat(MatD** mat) { ReleaseRec(mat); }
void KESTRUM_qtxReleaseMatf(MatF** mat) { ReleaseRec(mat); }
void KESTRUM_qtxReleaseMatI(MatI** mat) { ReleaseRec(mat); }
void KESTRUM_qtxReleaseVector(VecD** vec) { ReleaseRec(vec); }

// The row is widened to size_t before the multiplication, since 32-bit arithmetic would wrap for
// large matrices: 70000 * 70000 exceeds 2^32. The same form is used wherever elements are
// addressed by row and column.
f64 KESTRUM_qtxmGet(const MatD* mat, u32 row, u32 col) {
  KESTRUM_CHECK(row < mat->rows && col < mat->cols, "(row < mat->rows) && (col < mat->cols)");
  return mat->data[static_cast<size_t>(row) * mat->cols + col];
}
void KESTRUM_qtxmSet(MatD* mat, u32 row, u32 col, f64 value) {
  KESTRUM_CHECK(row < mat->rows && col < mat->cols, "(row < mat->rows) && (col < mat->cols)");
  mat->data[static_cast<size_t>(row) * mat->cols + col] = value;
}
f32 KESTRUM_qtxmGetf(const MatF* mat, u32 row, u32 col) {
  KESTRUM_CHECK(row < mat->rows && col < mat->cols, "(row < mat->rows) && (col < mat->cols)");
  return mat->data[static_cast<size_t>(row) * mat->cols + col];
}
void KESTRUM_qtxmSetf(MatF* mat, u32 row, u32 col, f32 value) {
  KESTRUM_CHECK(row < mat->rows && col < mat->cols, "(row < mat->rows) && (col < mat->cols)");
  mat->data[static_cast<size_t>(row) * mat->cols + col] = value;
}
f64 KESTRUM_qtxvGet(const VecD* vec, u32 row) {
  KESTRUM_CHECK(row < vec->rows, "(row < vec->rows)");
  return vec->data[row];
}
void KESTRUM_qtxvSet(VecD* vec, u32 row, f64 value) {
  KESTRUM_CHECK(row < vec->rows, "row < vec->rows");
  vec->data[row] = value;
}
// Gives the squared length; no square root is taken.
f64 KESTRUM_qtxVecSqSum(const VecD* vec) {
  f64 s = 0.0;
  for (u32 i = 0; i < vec->rows; ++i) s += vec->data[i] * vec->data[i];
  return s;
}

// Each element is stored while later ones still need the inputs, so C must not share its elements
// with A or B. With A->cols == 0 the inner sum is empty and C becomes all zeros.
void KESTRUM_qtxMatMul(const MatD* A, const MatD* B, MatD* C) {
  KESTRUM_CHECK(A && B && C && A->cols == B->rows && A->rows == C->rows && B->cols == C->cols,
                "A != MNull && B != MNull && C != MNull && A->cols == B->rows && A->rows == C->rows && "
                "B->cols == C->cols");
  for (u32 r = 0; r < A->rows; ++r)
    for (u32 c = 0; c < B->cols; ++c) {
      f64 s = 0.0;
      for (u32 k = 0; k < A->cols; ++k)
        s += A->data[static_cast<size_t>(r) * A->cols + k] * B->data[static_cast<size_t>(k) * B->cols + c];
      C->data[static_cast<size_t>(r) * C->cols + c] = s;
    }
}

// The elements of c must not overlap b, which is read again in full for each row. The check reads
// the shapes directly, so all three pointers must be non-null.
void KESTRUM_qtxMatMulVector(const MatD* A, const VecD* b, VecD* c) {
  KESTRUM_CHECK(A->cols == b->rows && A->rows == c->rows, "A->cols == b->rows && A->rows == c->rows");
  for (u32 r = 0; r < A->rows; ++r) {
    f64 s = 0.0;
    for (u32 k = 0; k < A->cols; ++k) s += A->data[static_cast<size_t>(r) * A->cols + k] * b->data[k];
    c->data[r] = s;
  }
}

namespace {
// Walks the elements as one flat run, which works because all three have the same shape. Index i
// is read before it is written and not used again, so C may be A or B.
template <typename M, typename Op>
void ElementWise(const M* A, const M* B, M* C, Op op) {
  const size_t n = static_cast<size_t>(A->rows) * A->cols;
  for (size_t i = 0; i < n; ++i) C->data[i] = op(A->data[i], B->data[i]);
}
}  // namespace

void KESTRUM_qtxMatDotMul(const MatD* A, const MatD* B, MatD* C) {
  KESTRUM_CHECK(SameShape3(A, B, C), VL_SAME_SHAPE3(A, B, C));
  ElementWise(A, B, C, [](f64 a, f64 b) { return a * b; });
}
void KESTRUM_qtxMatDotMulf(const MatF* A, const MatF* B, MatF* C) {
  KESTRUM_CHECK(SameShape3(A, B, C), VL_SAME_SHAPE3(A, B, C));
  ElementWise(A, B, C, [](f32 a, f32 b) { return a * b; });
}
void KESTRUM_qtxMatAdd(const MatD* A, const MatD* B, MatD* C) {
  KESTRUM_CHECK(SameShape3(A, B, C), VL_SAME_SHAPE3(A, B, C));
  ElementWise(A, B, C, [](f64 a, f64 b) { return a + b; });
}
void KESTRUM_qtxMatAddf(const MatF* A, const MatF* B, MatF* C) {
  KESTRUM_CHECK(SameShape3(A, B, C), VL_SAME_SHAPE3(A, B, C));
  ElementWise(A, B, C, [](f32 a, f32 b) { return a + b; });
}
void KESTRUM_qtxMatSub(const MatD* A, const MatD* B, MatD* C) {
  KESTRUM_CHECK(SameShape3(A, B, C), VL_SAME_SHAPE3(A, B, C));
  ElementWise(A, B, C, [](f64 a, f64 b) { return a - b; });
}
void KESTRUM_qtxMatSubf(const MatF* A, const MatF* B, MatF* C) {
  KESTRUM_CHECK(SameShape3(A, B, C), VL_SAME_SHAPE3(A, B, C));
  ElementWise(A, B, C, [](f32 a, f32 b) { return a - b; });
}

namespace {
// Writes straight into dst, so it cannot work in place even for a square matrix: {1, 2, 3, 4} as
// 2x2 would become {1, 2, 2, 4}, because element 2 is overwritten before it is read.
template <typename M>
void Transpose(const M* src, M* dst) {
  for (u32 r = 0; r < src->rows; ++r)
    for (u32 c = 0; c < src->cols; ++c)
      dst->data[static_cast<size_t>(c) * dst->cols + r] = src->data[static_cast<size_t>(r) * src->cols + c];
}
// Equal row numbers leave the matrix as it was; the same holds for columns in SwapCols.
template <typename M>
void SwapRows(M* A, u32 r1, u32 r2) {
  for (u32 c = 0; c < A->cols; ++c) {
    auto t = A->data[static_cast<size_t>(r1) * A->cols + c];
    A->data[static_cast<size_t>(r1) * A->cols + c] = A->data[static_cast<size_t>(r2) * A->cols + c];
    A->data[static_cast<size_t>(r2) * A->cols + c] = t;
  }
}
template <typename M>
void SwapCols(M* A, u32 c1, u32 c2) {
  for (u32 r = 0; r < A->rows; ++r) {
    auto t = A->data[static_cast<size_t>(r) * A->cols + c1];
    A->data[static_cast<size_t>(r) * A->cols + c1] = A->data[static_cast<size_t>(r) * A->cols + c2];
    A->data[static_cast<size_t>(r) * A->cols + c2] = t;
  }
}
}  // namespace

#define VL_TRANSPOSE_TEXT "src != MNull && dst != MNull && src->rows == dst->cols && src->cols == dst->rows"
void KESTRUM_qtxGetTranspose(const MatD* src, MatD* dst) {
  KESTRUM_CHECK(src && dst && src->rows == dst->cols && src->cols == dst->rows, VL_TRANSPOSE_TEXT);
  Transpose(src, dst);
}
void KESTRUM_qtxGetTransposef(const MatF* src, MatF* dst) {
  KESTRUM_CHECK(src && dst && src->rows == dst->cols && src->cols == dst->rows, VL_TRANSPOSE_TEXT);
  Transpose(src, dst);
}

#define VL_ROWS_TEXT "(unsigned int)row1 < A->rows && (unsigned int)row2 < A->rows"
#define VL_COLS_TEXT "(unsigned int)col1 < A->cols && (unsigned int)col2 < A->cols"
// The cast folds two tests into one: -1 becomes 4294967295, which is not below any row count.
void KESTRUM_qtxSwapRows(MatD* A, i32 row1, i32 row2) {
  KESTRUM_CHECK(static_cast<u32>(row1) < A->rows && static_cast<u32>(row2) < A->rows, VL_ROWS_TEXT);
  SwapRows(A, static_cast<u32>(row1), static_cast<u32>(row2));
}
void qtxSwapRowsf(MatF* A, i32 row1, i32 row2) {
  KESTRUM_CHECK(static_cast<u32>(row1) < A->rows && static_cast<u32>(row2) < A->rows, VL_ROWS_TEXT);
  SwapRows(A, static_cast<u32>(row1), static_cast<u32>(row2));
}
void KESTRUM_qtxSwapCols(MatD* A, i32 col1, i32 col2) {
  KESTRUM_CHECK(static_cast<u32>(col1) < A->cols && static_cast<u32>(col2) < A->cols, VL_COLS_TEXT);
  SwapCols(A, static_cast<u32>(col1), static_cast<u32>(col2));
}
void qtxSwapColsf(MatF* A, i32 col1, i32 col2) {
  KESTRUM_CHECK(static_cast<u32>(col1) < A->cols && static_cast<u32>(col2) < A->cols, VL_COLS_TEXT);
  SwapCols(A, static_cast<u32>(col1), static_cast<u32>(col2));
}

// A null or empty record is skipped here, whereas the checked functions stop the process on a null
// record.
void KESTRUM_qtxZeroMatf(MatF* mat) {
  if (!mat || !mat->data) return;
  std::memset(mat->data, 0, static_cast<size_t>(mat->rows) * mat->cols * sizeof(f32));
}

// The return value is src whether or not anything was copied, so it cannot be used to detect a
// shape mismatch.
const MatF* KESTRUM_qtxCopyMatf(const MatF* src, MatF* dst) {
  if (src && dst && src->data && dst->data && src->rows == dst->rows && src->cols == dst->cols)
    std::memcpy(dst->data, src->data, static_cast<size_t>(src->rows) * src->cols * sizeof(f32));
  return src;
}

// ---------------------------------------------------------------------------
// Singular value decomposition: Householder bidiagonalisation, accumulation
// of both transformations, implicit-shift QR on the bidiagonal form, then a
// selection sort into decreasing order.

// m < n returns 0 with the arrays untouched (the calibration core's
// CALIB_SVD_TOO_FEW_ROWS), a done decomposition 1.
i32 KESTRUM_qtxSVD(f64* a, i32 m, i32 n, f64* w, f64* v, f64* work) {
  return CaliData_SvdDecomposeFullCancel(a, m, n, w, v, work);
}

// ---------------------------------------------------------------------------

void KESTRUM_Matrix3SetVal(f64 m[9], u32 row, u32 col, f64 v) {
  KESTRUM_CHECK(row < 3 && col < 3, "(unsigned int)row < 3 && (unsigned int)col < 3");
  m[row * 3 + col] = v;
}
void KESTRUM_Vector3SetValf(f32 v[3], u32 row, f32 x) {
  KESTRUM_CHECK(row < 3, "(unsigned int)row < 3");
  v[row] = x;
}
void KESTRUM_Matrix3Zero(f64 m[9]) {
  for (int i = 0; i < 9; ++i) m[i] = 0.0;
}
// In a row-major 3x3 array the diagonal sits at indices 0, 4 and 8, the multiples of 4.
void KESTRUM_Matrix3Identity(f64 m[9]) {
  for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}
// Built in a local array so that dst may be src.
void KESTRUM_Matrix3Transpose(const f64 src[9], f64 dst[9]) {
  f64 t[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[c * 3 + r] = src[r * 3 + c];
  std::memcpy(dst, t, sizeof(t));
}
// The local array holds the product until all nine sums are done; writing into C directly would
// spoil operands when C is A or B.
void KESTRUM_Matrix3Mul(const f64 A[9], const f64 B[9], f64 C[9]) {
  f64 t[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[r * 3 + c] = A[r * 3] * B[c] + A[r * 3 + 1] * B[3 + c] + A[r * 3 + 2] * B[6 + c];
  std::memcpy(C, t, sizeof(t));
}
void KESTRUM_Matrix3Add(const f64 A[9], const f64 B[9], f64 C[9]) {
  for (int i = 0; i < 9; ++i) C[i] = A[i] + B[i];
}
// All three sums are finished before y is written, so y may be x.
void KESTRUM_Matrix3MulVector(const f64 M[9], const f64 x[3], f64 y[3]) {
  f64 t[3];
  for (int r = 0; r < 3; ++r) t[r] = M[r * 3] * x[0] + M[r * 3 + 1] * x[1] + M[r * 3 + 2] * x[2];
  y[0] = t[0];
  y[1] = t[1];
  y[2] = t[2];
}
void KESTRUM_Matrix3MulVectorf(const f32 M[9], const f32 x[3], f32 y[3]) {
  f32 t[3];
  for (int r = 0; r < 3; ++r) t[r] = M[r * 3] * x[0] + M[r * 3 + 1] * x[1] + M[r * 3 + 2] * x[2];
  y[0] = t[0];
  y[1] = t[1];
  y[2] = t[2];
}
f32 KESTRUM_Vector3Dotf(const f32 a[3], const f32 b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

namespace {
// Adjugate over determinant, computed in T throughout: the f32 version also forms its determinant
// in single precision.
template <typename T>
void Inverse3(const T s[9], T d[9]) {
  const T det = s[0] * s[4] * s[8] + s[1] * s[5] * s[6] + s[2] * s[3] * s[7] - s[0] * s[5] * s[7] -
                s[8] * s[1] * s[3] - s[6] * s[4] * s[2];
  // The threshold is absolute and so depends on the matrix's scale: 1e-5 times the identity has
  // determinant 1e-15 and is inverted, while 1e-6 times the identity has 1e-18 and yields the
  // identity. Callers get no signal that this happened.
  if (std::fabs(static_cast<f64>(det)) <= DBL_EPSILON) {
    for (int i = 0; i < 9; ++i) d[i] = (i % 4 == 0) ? T(1) : T(0);
    return;
  }
  T t[9];
  // The cofactors are stored already transposed: t[1] is the cofactor of row 1, column 0.
  // Collecting them in t keeps s intact until the last one when d is s.
  t[0] = (s[4] * s[8] - s[5] * s[7]) / det;
  t[1] = (s[2] * s[7] - s[1] * s[8]) / det;
  t[2] = (s[1] * s[5] - s[2] * s[4]) / det;
  t[3] = (s[5] * s[6] - s[3] * s[8]) / det;
  t[4] = (s[0] * s[8] - s[2] * s[6]) / det;
  t[5] = (s[2] * s[3] - s[0] * s[5]) / det;
  t[6] = (s[3] * s[7] - s[4] * s[6]) / det;
  t[7] = (s[1] * s[6] - s[0] * s[7]) / det;
  t[8] = (s[0] * s[4] - s[1] * s[3]) / det;
  for (int i = 0; i < 9; ++i) d[i] = t[i];
}
}  // namespace

void KESTRUM_Matrix3Inverse(const f64 src[9], f64 dst[9]) { Inverse3(src, dst); }
void KESTRUM_Matrix3Inversef(const f32 src[9], f32 dst[9]) { Inverse3(src, dst); }

// Handles singular matrices by dropping weak directions, where Inverse3 would fall back to the
// identity.
void KESTRUM_Matrix3PseudoInverse(const f64 src[9], f64 dst[9]) {
  f64 u[9], w[3], v[9], work[3];
  // The decomposition replaces its input with U, so it works on a copy and src stays unchanged.
  std::memcpy(u, src, sizeof(u));
  // The result is ignored because 0 is returned for fewer rows than columns, which 3x3 cannot be.
  KESTRUM_qtxSVD(u, 3, 3, w, v, work);
  // The values come in decreasing order, so a negligible w[0] means that all three are negligible.
  if (w[0] <= DBL_EPSILON) {
    for (int i = 0; i < 9; ++i) dst[i] = 0.0;
    return;
  }
  f64 r[3];
  // The cut-off is relative to the largest value. For w = (4, 2, 1e-5) the limit is 4e-5, giving r
  // = (0.25, 0.5, 0); without it the third direction would be amplified by 100000.
  for (int k = 0; k < 3; ++k) r[k] = (k == 0 || w[k] >= 1e-5 * w[0]) ? 1.0 / w[k] : 0.0;
  f64 t[9];
  // Element (i, j) is the sum over k of v(i, k) r[k] u(j, k). Indexing u by j as its row supplies
  // the transpose of U.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i * 3 + j] = v[i * 3] * r[0] * u[j * 3] + v[i * 3 + 1] * r[1] * u[j * 3 + 1] +
                                                v[i * 3 + 2] * r[2] * u[j * 3 + 2];
  std::memcpy(dst, t, sizeof(t));
}
