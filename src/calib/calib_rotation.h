// Rotation conversions (Euler angles, rotation vectors, 3x3 matrices) and the
// small fixed-size linear algebra of the calibration code: a Golub-Reinsch
// SVD, 3x3 helpers and a heap-backed float matrix.
//
// The parser side works in double precision (CaliData_ prefix), the
// rectification side in single precision (Calib_ prefix). 3x3 matrices are
// nine values in row-major order, element (i, j) at index 3i + j.
#ifndef VORLUNE_CALIB_CALIB_ROTATION_H
#define VORLUNE_CALIB_CALIB_ROTATION_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Single-precision matrix; the rectification uses it for the 3x4 projection
// matrices and as the descriptor of a map plane.
typedef struct CalibMat {
  MemHandle hMem;  // handle the storage came from
  i32 iRows;
  i32 iCols;
  f32* pfData;  // iRows * iCols values, row-major
} CalibMat;

// Record and zero-filled data from MMemAlloc(hMem). Returns VL_OK, VL_BAD_ARG
// (null out, negative size) or VL_NO_MEMORY (*ppMat is null then).
i32 Calib_MatCreate(MemHandle hMem, i32 iRows, i32 iCols, CalibMat** ppMat);
// Frees data and record and clears *ppMat; null tolerated.
void Calib_MatRelease(CalibMat** ppMat);
// Zero-fills the data; null ignored.
void Calib_MatZero(CalibMat* pMat);

// Euler angles in degrees -> rotation vector (radians).
void CaliData_EulerToRotVec(const f64 euler[3], f64 rotVec[3]);

// Rodrigues conversions. The matrix is orthonormalised through the SVD first.
// A Jacobian argument (may be null) receives the derivatives of the output by
// the input, 27 floats row-major: 3 x 9 for vector to matrix (row i: the nine
// matrix entries by r_i), 9 x 3 for matrix to vector (row k: the vector by
// matrix entry k, taken at the orthonormalised matrix); the layouts of
// cv::Rodrigues.
void CaliData_RodriguesFromMatrix(const f64 m[9], f64 rotVec[3]);
void Calib_RodriguesFromMatrix(const f32 m[9], f32 rotVec[3], f32* jacobian);
void Calib_RodriguesToMatrix(const f32 rotVec[3], f32 m[9], f32* jacobian);

// Results of the SVDs below.
enum CalibSvdResult {
  CALIB_SVD_TOO_FEW_ROWS = 0,  // m < n: nothing done
  CALIB_SVD_DONE = 1
};

// SVD of a (m x n, row-major, m >= n): a is overwritten by U (m x n), w gets
// the singular values in descending order, v (n x n) gets V, so that the input
// equals U * diag(w) * V^T. scratch holds n values. Returns CALIB_SVD_DONE
// (nothing is done for n < 1), CALIB_SVD_TOO_FEW_ROWS when m < n.
i32 CaliData_SvdDecompose(f64* a, i32 m, i32 n, f64* w, f64* v, f64* scratch);
i32 Calib_SvdDecompose(f32* a, i32 m, i32 n, f32* w, f32* v, f32* scratch);
// The same decomposition, except that a negligible element met while
// cancelling a superdiagonal entry skips only its own rotation: the sweep
// goes on to the end of the block instead of stopping there.
i32 CaliData_SvdDecomposeFullCancel(f64* a, i32 m, i32 n, f64* w, f64* v, f64* scratch);

// Inverse by the adjugate, or the identity when |det| <= 2.220446e-16.
// in and out may be the same array.
void Calib_Mat3Invert(const f32 in[9], f32 out[9]);
// out = a * b; out may alias a or b.
void Calib_Mat3Mul(const f32 a[9], const f32 b[9], f32 out[9]);
void CaliData_Mat3Mul(const f64 a[9], const f64 b[9], f64 out[9]);
// out = in^T; out may alias in.
void Calib_Mat3Transpose(const f32 in[9], f32 out[9]);
void CaliData_Mat3Transpose(const f64 in[9], f64 out[9]);
// out = m * v; out may alias v.
void Calib_Mat3MulVec(const f32 m[9], const f32 v[3], f32 out[3]);
void Calib_Mat3Identity(f32 out[9]);
void Calib_Mat3Zero(f32 out[9]);

// 3-vector helpers of the rectifying transforms (single precision; out may
// alias an input). out = a x b.
void Calib_Cross3(const f32 a[3], const f32 b[3], f32 out[3]);
// out = in / |in|; a zero vector stays zero.
void Calib_Normalize3(const f32 in[3], f32 out[3]);
// out = in * scale + offset, per component.
void Calib_ScaleOffset3(const f32 in[3], f32 scale, f32 offset, f32 out[3]);
// out[k] = R * points[k] + t for n points of three values (t may be null).
void Calib_TransformPoints(const f32* points, i32 n, const f32 R[9], const f32 t[3], f32* out);
// The n points (three values each) turned by the rotation vector and projected
// with fx, fy and the principal point (cx, cy), no translation and no
// distortion: two values per point into out.
void Calib_ProjectPoints(const f32* points, i32 n, const f32 rotVec[3], f32 fx, f32 fy, f32 cx, f32 cy, f32* out);

#ifdef __cplusplus
}
#endif

#endif
