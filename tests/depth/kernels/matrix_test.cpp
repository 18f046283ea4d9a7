/*
 * Checks the matrix and vector routines of depth_matrix.h against Eigen, against values worked by
 * hand and, for broken preconditions, against the message printed when the process stops. Plain
 * arrays and record data are row-major, so they are viewed through Eigen maps declared RowMajor;
 * Eigen's column-major default would read them transposed. Records come from the create functions,
 * belong to the test and go back through release functions that take the pointer's address. Random
 * inputs use fixed seeds so that a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

#include "depth/depth_matrix.h"
#include "support/fixtures.h"

namespace {

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The decomposition against Eigen's: the same singular values, decreasing,
// and U diag(w) V^T giving back the input with orthonormal U and V columns.
TEST(DepthMatrix, SvdMatchesEigenAndReconstructs) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-3, 3);
  // Every shape has at least as many rows as columns, because the routine refuses fewer.
  const int shapes[][2] = {{3, 3}, {5, 3}, {9, 9}, {12, 4}, {30, 9}, {2, 2}, {1, 1}};
  for (const auto& sh : shapes) {
    const int m = sh[0], n = sh[1];
    RowMat A(m, n);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) A(i, j) = u(rng);
    // Column 4 becomes a multiple of column 2, so the rank is at most 8 and one singular value is
    // zero up to rounding.
    if (m == 9 && n == 9) A.col(4) = A.col(2) * 2.0;  // a rank-deficient case
    // The routine overwrites its input with U, so it works on a copy and A stays available for the
    // reconstruction.
    std::vector<double> a(A.data(), A.data() + m * n), w(n), v(n * n), work(n);
    ASSERT_EQ(KESTRUM_qtxSVD(a.data(), m, n, w.data(), v.data(), work.data()), 1);
    Eigen::JacobiSVD<RowMat> ref(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(w[k], ref.singularValues()(k), 1e-9) << m << "x" << n << " k=" << k;
      if (k > 0) {
        EXPECT_GE(w[k - 1], w[k]);
      }
    }
    // v holds V itself, not its transpose: the right singular vectors are its columns, hence the
    // transpose in the product below.
    Eigen::Map<RowMat> U(a.data(), m, n), V(v.data(), n, n);
    RowMat back = U * Eigen::Map<Eigen::VectorXd>(w.data(), n).asDiagonal() * V.transpose();
    EXPECT_LT((back - A).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT((V.transpose() * V - RowMat::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-9);
    // Columns of U belonging to non-zero singular values are orthonormal.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (w[i] > 1e-9 && w[j] > 1e-9) {
          // A zero singular value does not determine its U column, so pairs involving one are left
          // out.
          EXPECT_NEAR(U.col(i).dot(U.col(j)), i == j ? 1.0 : 0.0, 1e-9);
        }
  }
}

TEST(DepthMatrix, SvdOfAPermutedDiagonalAndTooFewRows) {
  // The diagonal 1, 3, 2 is already decomposed except for the order, so this isolates the sorting
  // into 3, 2, 1.
  double a[9] = {1, 0, 0, 0, 3, 0, 0, 0, 2}, w[3], v[9], work[3];
  ASSERT_EQ(KESTRUM_qtxSVD(a, 3, 3, w, v, work), 1);
  EXPECT_DOUBLE_EQ(w[0], 3);
  EXPECT_DOUBLE_EQ(w[1], 2);
  EXPECT_DOUBLE_EQ(w[2], 1);
  double b[6] = {1, 2, 3, 4, 5, 6}, keep[6];
  std::copy(b, b + 6, keep);
  double w3[3] = {7, 7, 7};
  // Two rows for three columns returns 0 before anything is written: both the input and the 7s in
  // w3 survive.
  EXPECT_EQ(KESTRUM_qtxSVD(b, 2, 3, w3, v, work), 0);
  EXPECT_TRUE(std::equal(b, b + 6, keep));
  EXPECT_EQ(w3[0], 7);
}

TEST(DepthMatrix, InverseAgainstEigenAndTheSingularRule) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int t = 0; t < 50; ++t) {
    double m[9], inv[9];
    for (double& x : m) x = u(rng);
    Eigen::Matrix3d M = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(m);
    // Nearly singular draws are skipped because their rounding error would swamp the tolerances
    // below.
    if (std::fabs(M.determinant()) < 1e-3) continue;
    KESTRUM_Matrix3Inverse(m, inv);
    const Eigen::Matrix3d ref = M.inverse();
    // The bound grows with the size of the entry, since a small determinant makes large inverse
    // entries and large absolute errors. The float version gets a much wider bound for its lower
    // precision.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(inv[i], ref(i / 3, i % 3), 1e-9 * (1 + std::fabs(ref(i / 3, i % 3))));
    float mf[9], invf[9];
    for (int i = 0; i < 9; ++i) mf[i] = static_cast<float>(m[i]);
    KESTRUM_Matrix3Inversef(mf, invf);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(invf[i], ref(i / 3, i % 3), 2e-3 * (1 + std::fabs(ref(i / 3, i % 3))));
  }
  const double d[9] = {2, 0, 0, 0, 4, 0, 0, 0, 8};
  double di[9];
  KESTRUM_Matrix3Inverse(d, di);
  EXPECT_DOUBLE_EQ(di[0], 0.5);
  EXPECT_DOUBLE_EQ(di[4], 0.25);
  EXPECT_DOUBLE_EQ(di[8], 0.125);
  // |det| = 1e-17 and exactly DBL_EPSILON: the identity; just above: inverted.
  const double tiny[9] = {1e-17, 0, 0, 0, 1, 0, 0, 0, 1};
  // Each matrix is diag(t, 1, 1), so its determinant is exactly t and the threshold is hit without
  // rounding.
  const double eps[9] = {2.220446049250313e-16, 0, 0, 0, 1, 0, 0, 0, 1};
  const double above[9] = {4.440892098500626e-16, 0, 0, 0, 1, 0, 0, 0, 1};
  double r[9];
  for (const double* s : {tiny, eps}) {
    KESTRUM_Matrix3Inverse(s, r);
    // Indices 0, 4 and 8 are the diagonal of a row-major 3 x 3 matrix.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], i % 4 == 0 ? 1.0 : 0.0);
  }
  KESTRUM_Matrix3Inverse(above, r);
  EXPECT_DOUBLE_EQ(r[0], 1.0 / 4.440892098500626e-16);
}

TEST(DepthMatrix, PseudoInverseAgainstEigen) {
  // A rank-2 matrix: the pseudo-inverse drops the third direction.
  const double m[9] = {1, 2, 3, 2, 4, 6, 1, 0, 1};
  double p[9];
  KESTRUM_Matrix3PseudoInverse(m, p);
  Eigen::Matrix3d M = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(m);
  const Eigen::Matrix3d ref = M.completeOrthogonalDecomposition().pseudoInverse();
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[i], ref(i / 3, i % 3), 1e-9);
  // With no non-zero singular value left to invert, the result is all zeros, not a division by
  // zero.
  const double z[9] = {};
  KESTRUM_Matrix3PseudoInverse(z, p);
  for (double x : p) EXPECT_EQ(x, 0.0);
}

TEST(DepthMatrix, RecordsAndElementWiseOperations) {
  MatD* A = KESTRUM_qtxCreateMat(0, 2, 3);
  MatD* B = KESTRUM_qtxCreateMat(0, 3, 2);
  MatD* C = KESTRUM_qtxCreateMat(0, 2, 2);
  ASSERT_TRUE(A && B && C);
  for (u32 r = 0; r < 2; ++r)
    for (u32 c = 0; c < 3; ++c) {
      EXPECT_EQ(KESTRUM_qtxmGet(A, r, c), 0.0);  // zero-filled
      // A becomes 1 to 6 row by row and B has the rows (10, 9), (20, 19), (30, 29), so C(0, 0) is
      // 10 + 40 + 90 = 140.
      KESTRUM_qtxmSet(A, r, c, r * 3 + c + 1);
      KESTRUM_qtxmSet(B, c, r, 10.0 * (c + 1) - r);
    }
  KESTRUM_qtxMatMul(A, B, C);
  Eigen::Matrix<double, 2, 3, Eigen::RowMajor> a = Eigen::Map<Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>(A->data);
  Eigen::Matrix<double, 3, 2, Eigen::RowMajor> b = Eigen::Map<Eigen::Matrix<double, 3, 2, Eigen::RowMajor>>(B->data);
  const Eigen::Matrix2d ab = a * b;
  for (u32 i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(C->data[i], ab(i / 2, i % 2));
  MatD* T = KESTRUM_qtxCreateMat(0, 3, 2);
  KESTRUM_qtxGetTranspose(A, T);
  EXPECT_EQ(KESTRUM_qtxmGet(T, 2, 1), KESTRUM_qtxmGet(A, 1, 2));
  // The swaps change A in place and the later product relies on it: row 0 goes from 1, 2, 3 to 4,
  // 5, 6 and then to 6, 5, 4.
  KESTRUM_qtxSwapRows(A, 0, 1);
  EXPECT_EQ(KESTRUM_qtxmGet(A, 0, 0), 4.0);
  KESTRUM_qtxSwapCols(A, 0, 2);
  EXPECT_EQ(KESTRUM_qtxmGet(A, 0, 0), 6.0);
  MatF* F = KESTRUM_qtxCreateMatf(0, 2, 2);
  MatF* G = KESTRUM_qtxCreateMatf(0, 3, 2);
  for (u32 i = 0; i < 4; ++i) F->data[i] = 1.0f + i;
  for (u32 i = 0; i < 6; ++i) G->data[i] = 9.0f;
  KESTRUM_qtxCopyMatf(F, G);  // different shapes: nothing happens
  EXPECT_EQ(G->data[0], 9.0f);
  MatF* H = KESTRUM_qtxCreateMatf(0, 2, 2);
  KESTRUM_qtxMatDotMulf(F, F, H);
  EXPECT_EQ(H->data[3], 16.0f);
  // The output is also the first operand; element 3 becomes 16 - 4 = 12.
  KESTRUM_qtxMatSubf(H, F, H);
  EXPECT_EQ(H->data[3], 12.0f);
  KESTRUM_qtxZeroMatf(H);
  EXPECT_EQ(H->data[3], 0.0f);
  VecD* e = KESTRUM_qtxCreateVector(0, 0);
  EXPECT_EQ(KESTRUM_qtxVecSqSum(e), 0.0);
  VecD* v = KESTRUM_qtxCreateVector(0, 3);
  VecD* out = KESTRUM_qtxCreateVector(0, 2);
  for (u32 i = 0; i < 3; ++i) KESTRUM_qtxvSet(v, i, i + 1.0);
  EXPECT_EQ(KESTRUM_qtxVecSqSum(v), 14.0);
  KESTRUM_qtxMatMulVector(A, v, out);
  // Uses the row left by both swaps, 6, 5, 4, which gives 6 + 10 + 12 = 28.
  EXPECT_EQ(KESTRUM_qtxvGet(out, 0), 6 * 1 + 5 * 2 + 4 * 3.0);
  // Release clears the caller's pointer through its address, which is what makes the second call
  // harmless.
  KESTRUM_qtxReleaseMat(&A);
  EXPECT_EQ(A, nullptr);
  KESTRUM_qtxReleaseMat(&A);  // a null record is skipped
  KESTRUM_qtxReleaseMat(&B);
  KESTRUM_qtxReleaseMat(&C);
  KESTRUM_qtxReleaseMat(&T);
  KESTRUM_qtxReleaseMatf(&F);
  KESTRUM_qtxReleaseMatf(&G);
  KESTRUM_qtxReleaseMatf(&H);
  KESTRUM_qtxReleaseVector(&e);
  KESTRUM_qtxReleaseVector(&v);
  KESTRUM_qtxReleaseVector(&out);
}

TEST(DepthMatrix, CreationReleasesWhatItTookWhenMemoryRunsOut) {
  // Creation needs two allocations, and each is made to fail in turn. When the second fails, the
  // first block has to be given back before null is returned.
  for (long nth = 1; nth <= 2; ++nth) {
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(KESTRUM_qtxCreateMat(0, 4, 4), nullptr);
  }
  vltest::AllocFailure fail(2);
  EXPECT_EQ(KESTRUM_qtxCreateVector(0, 4), nullptr);
}

using DepthMatrixDeath = ::testing::Test;

TEST(DepthMatrixDeath, ChecksStopWithTheirCondition) {
  // The fast style forks and runs the statement directly in the child, so the records created
  // below already exist there.
  GTEST_FLAG_SET(death_test_style, "fast");
  MatD* A = KESTRUM_qtxCreateMat(0, 2, 2);
  MatD* B = KESTRUM_qtxCreateMat(0, 3, 3);
  VecD* v = KESTRUM_qtxCreateVector(0, 2);
  EXPECT_DEATH(KESTRUM_qtxmGet(A, 2, 0), "\\(row < mat->rows\\) && \\(col < mat->cols\\)");
  EXPECT_DEATH(KESTRUM_qtxmSet(A, 0, 2, 1.0), "KESTRUM_qtxmSet");
  EXPECT_DEATH(KESTRUM_qtxvSet(v, 2, 1.0), "row < vec->rows");
  // Cast to unsigned, -1 becomes the largest value, so a single comparison rejects negative and
  // too large rows alike.
  EXPECT_DEATH(KESTRUM_qtxSwapRows(A, -1, 0), "\\(unsigned int\\)row1 < A->rows");
  EXPECT_DEATH(KESTRUM_qtxMatAdd(A, B, A), "A->rows == B->rows");
  EXPECT_DEATH(KESTRUM_qtxMatMul(A, B, A), "A->cols == B->rows");
  // m can stay uninitialised because the row check stops the call before an element is touched.
  double m[9];
  EXPECT_DEATH(KESTRUM_Matrix3SetVal(m, 3, 0, 1.0), "\\(unsigned int\\)row < 3");
  // Only the child processes died; the records still belong to this one.
  KESTRUM_qtxReleaseMat(&A);
  KESTRUM_qtxReleaseMat(&B);
  KESTRUM_qtxReleaseVector(&v);
}

TEST(DepthMatrix, FixedThreeByThreeOperations) {
  const double A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10}, B[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
  double C[9], T[9];
  KESTRUM_Matrix3Mul(A, B, C);
  Eigen::Matrix3d a = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(A);
  Eigen::Matrix3d b = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(B);
  const Eigen::Matrix3d ab = a * b;
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(C[i], ab(i / 3, i % 3));
  std::copy(A, A + 9, T);
  // Writing straight into T would spoil row 0 while it is still being read: element 2 would come
  // out as 4 * 1 + 9 * 0 + 3 * 4 = 16 instead of 13.
  KESTRUM_Matrix3Mul(T, B, T);  // in place
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(T[i], C[i]);
  KESTRUM_Matrix3Transpose(A, T);
  EXPECT_EQ(T[1], 4.0);
  const double x[3] = {1, -1, 2};
  double y[3];
  KESTRUM_Matrix3MulVector(A, x, y);
  // Row 2 of A is 7, 8, 10, so the last component is 19.
  EXPECT_EQ(y[2], 7 - 8 + 20.0);
  const float a3[3] = {1, 2, 3}, b3[3] = {4, 5, 6};
  EXPECT_EQ(KESTRUM_Vector3Dotf(a3, b3), 32.0f);
}

}  // namespace
