// Small dense double-precision routines of the night registration: a
// product, a symmetric eigen decomposition (cyclic Jacobi, largest pivot
// first), a least-squares solver over a one-sided Jacobi SVD, a Householder
// QR of at most 3 x 3 and a float-to-double point conversion. Matrices are
// DenseMat views with 8-byte elements created by the caller. No state is
// kept between calls, so the routines run on several threads at once.
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_LINALG_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_LINALG_H

#include "night/align/dense_mat.h"
#include "night/registration/night_array.h"

// D = alpha A B + beta M (M null: zero). Only flags 0 with an inner
// dimension of 2, 3 or 4 equal to D's rows or columns, and D of A's rows by
// B's columns (at most 16 x 16), are carried out; D may share storage with A
// or with B. Anything else does nothing.
void NightLinalg_Gemm(const DenseMat* A, const DenseMat* B, const DenseMat* M, DenseMat* D, i32 flags, f64 alpha,
                      f64 beta);
// Eigenvalues (decreasing, n x 1) and eigenvectors (one per row, n x n) of
// the symmetric matrix A (not changed). 0 when A is not square or not
// double, or the scratch cannot be allocated; else 1.
i32 NightLinalg_Eigen(const DenseMat* A, DenseMat* eigenvalues, DenseMat* eigenvectors);
// In place on a (n x n, row pitch in elements), w the eigenvalues, v (or
// null) the eigenvectors as rows; scratch holds 2n ints. Always 1.
i32 NightLinalg_JacobiEigen(f64* a, i32 aPitch, f64* w, f64* v, i32 vPitch, i32 n, i32* scratch);
// Least-squares solution x (n x 1) of A (m x n) x = b (m x 1), singular
// values at or below 2 eps times their sum dropped. 0 when m < n, a shape
// does not fit or the scratch cannot be allocated (x unchanged); else 1.
i32 NightLinalg_SolveSvd(const DenseMat* A, const DenseMat* b, DenseMat* x);
// One-sided Jacobi SVD of the m x n matrix given as its transpose At (n rows
// of m, pitch in elements): w the singular values (decreasing), rows of At
// become the left singular vectors and rows of Vt (n x n) the right ones.
void NightLinalg_JacobiSvd(f64* At, i32 atPitch, f64* w, f64* Vt, i32 vtPitch, i32 m, i32 n, i32 nVectors, f64 minval);
// Householder QR of the n x n (n <= 3) row-major A: Qt A = R. 1 when A is
// singular, else 0.
i32 NightLinalg_QrDecompose(const f64* A, i32 n, f64* Qt, f64* R);
// Inserts points [first, last) as double pairs before `position`; -1 when
// memory runs out.
i32 NightLinalg_PointsToDouble(NightArray<NightPoint2d>* out, i32 position, const NightPoint2f* first,
                               const NightPoint2f* last);

#endif
