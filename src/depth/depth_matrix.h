// The stereo depth engine's small dense linear algebra: heap matrix and
// vector records whose accessors check their indices, whole-matrix
// arithmetic, row and column swaps, fixed 3x3 operations on plain row-major
// arrays, and a Golub-Reinsch singular value decomposition.
//
// Index and shape checks stop the process with a message naming the function
// and the failed condition: they guard the callers' contracts and are never
// results. Create operations give zero-filled records or null when the
// memory handle cannot supply them (nothing is then held).
#ifndef VORLUNE_DEPTH_DEPTH_MATRIX_H
#define VORLUNE_DEPTH_DEPTH_MATRIX_H

#include "platform/vl_types.h"

#define MNull nullptr

// Elements of (r, c) at data[r * cols + c].
typedef struct MatD {
  MemHandle hMem;
  u32 rows;
  u32 cols;
  f64* data;
} MatD;

typedef struct MatF {
  MemHandle hMem;
  u32 rows;
  u32 cols;
  f32* data;
} MatF;

typedef struct MatI {
  MemHandle hMem;
  u32 rows;
  u32 cols;
  i32* data;
} MatI;

typedef struct VecD {
  MemHandle hMem;
  u32 rows;
  f64* data;
} VecD;

// Stops the process: "Assertion failed: <condition>, function <name>".
[[noreturn]] void KESTRUM_AssertFail(const char* condition, const char* function);
#define KESTRUM_CHECK(cond, text) ((cond) ? (void)0 : KESTRUM_AssertFail(text, __func__))

MatD* KESTRUM_qtxCreateMat(MemHandle mem, u32 rows, u32 cols);
MatF* KESTRUM_qtxCreateMatf(MemHandle mem, u32 rows, u32 cols);
MatI* KESTRUM_qtxCreateMatI(MemHandle mem, u32 rows, u32 cols);
VecD* KESTRUM_qtxCreateVector(MemHandle mem, u32 rows);
// Free the elements and the record through the record's own handle and clear
// the caller's pointer; a null record is skipped.
void KESTRUM_qtxReleaseMat(MatD** mat);
void KESTRUM_qtxReleaseMatf(MatF** mat);
void KESTRUM_qtxReleaseMatI(MatI** mat);
void KESTRUM_qtxReleaseVector(VecD** vec);

f64 KESTRUM_qtxmGet(const MatD* mat, u32 row, u32 col);
void KESTRUM_qtxmSet(MatD* mat, u32 row, u32 col, f64 value);
f32 KESTRUM_qtxmGetf(const MatF* mat, u32 row, u32 col);
void KESTRUM_qtxmSetf(MatF* mat, u32 row, u32 col, f32 value);
f64 KESTRUM_qtxvGet(const VecD* vec, u32 row);
void KESTRUM_qtxvSet(VecD* vec, u32 row, f64 value);
// Sum of squares (0 for an empty vector).
f64 KESTRUM_qtxVecSqSum(const VecD* vec);

// C = A B (each element a sum over k from 0 up), c = A b.
void KESTRUM_qtxMatMul(const MatD* A, const MatD* B, MatD* C);
void KESTRUM_qtxMatMulVector(const MatD* A, const VecD* b, VecD* c);
// Element-wise product, sum and difference (C may be A or B).
void KESTRUM_qtxMatDotMul(const MatD* A, const MatD* B, MatD* C);
void KESTRUM_qtxMatDotMulf(const MatF* A, const MatF* B, MatF* C);
void KESTRUM_qtxMatAdd(const MatD* A, const MatD* B, MatD* C);
void KESTRUM_qtxMatAddf(const MatF* A, const MatF* B, MatF* C);
void KESTRUM_qtxMatSub(const MatD* A, const MatD* B, MatD* C);
void KESTRUM_qtxMatSubf(const MatF* A, const MatF* B, MatF* C);
void KESTRUM_qtxGetTranspose(const MatD* src, MatD* dst);
void KESTRUM_qtxGetTransposef(const MatF* src, MatF* dst);
// Row and column numbers are checked as unsigned values (a negative one fails).
void KESTRUM_qtxSwapRows(MatD* A, i32 row1, i32 row2);
void qtxSwapRowsf(MatF* A, i32 row1, i32 row2);
void KESTRUM_qtxSwapCols(MatD* A, i32 col1, i32 col2);
void qtxSwapColsf(MatF* A, i32 col1, i32 col2);
void KESTRUM_qtxZeroMatf(MatF* mat);
// Copies when both records have elements and the same shape; returns src.
const MatF* KESTRUM_qtxCopyMatf(const MatF* src, MatF* dst);

// a = U diag(w) V^T for a row-major m x n array with m >= n: U replaces a,
// the singular values (decreasing) go to w, V (n x n, row-major, singular
// vectors as columns) to v; work holds n doubles. 1, or 0 (nothing touched)
// when m < n.
i32 KESTRUM_qtxSVD(f64* a, i32 m, i32 n, f64* w, f64* v, f64* work);

// Fixed 3x3 operations on row-major arrays of nine elements.
void KESTRUM_Matrix3SetVal(f64 m[9], u32 row, u32 col, f64 v);
void KESTRUM_Vector3SetValf(f32 v[3], u32 row, f32 x);
void KESTRUM_Matrix3Zero(f64 m[9]);
void KESTRUM_Matrix3Identity(f64 m[9]);
void KESTRUM_Matrix3Transpose(const f64 src[9], f64 dst[9]);
// C = A B and C = A + B (C may be A or B).
void KESTRUM_Matrix3Mul(const f64 A[9], const f64 B[9], f64 C[9]);
void KESTRUM_Matrix3Add(const f64 A[9], const f64 B[9], f64 C[9]);
void KESTRUM_Matrix3MulVector(const f64 M[9], const f64 x[3], f64 y[3]);
void KESTRUM_Matrix3MulVectorf(const f32 M[9], const f32 x[3], f32 y[3]);
f32 KESTRUM_Vector3Dotf(const f32 a[3], const f32 b[3]);
// Cofactors over the determinant; the identity when |det| <= DBL_EPSILON
// (a neutral transform for the callers). dst may be src.
void KESTRUM_Matrix3Inverse(const f64 src[9], f64 dst[9]);
void KESTRUM_Matrix3Inversef(const f32 src[9], f32 dst[9]);
// Through the decomposition: V diag(1/w0, r1, r2) U^T with r_k = 1/w_k for
// w_k >= 1e-5 w0 and 0 otherwise; all zeros when w0 <= DBL_EPSILON.
void KESTRUM_Matrix3PseudoInverse(const f64 src[9], f64 dst[9]);

#endif
