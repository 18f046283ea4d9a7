// Small linear algebra against Eigen: eigen decomposition, least squares,
// QR and products.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

#include "night/registration/night_estimators.h"
#include "night/registration/night_linalg.h"

namespace {

// The view aliases the caller's buffer, so the routines' results show up directly in plain arrays
// such as w, v or x, and the buffer must outlive the view. Elements are 8 bytes wide and rows lie
// packed without gaps, which is why the Eigen matrices handed in are row-major.
DenseMat View(double* d, int rows, int cols) {
  DenseMat m;
  DenseMat_Init(&m);
  DenseMat_InitView(&m, rows, cols, 8, reinterpret_cast<u8*>(d), 0);
  return m;
}

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

}  // namespace

TEST(NightLinalg, EigenMatchesEigenLibrary) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int n : {2, 3, 6, 9}) {
    RowMat B(n, n);
    for (int i = 0; i < n * n; ++i) B.data()[i] = u(rng);
    // B times its transpose is symmetric, so the eigenvalues are real and SelfAdjointEigenSolver
    // applies.
    RowMat A = B * B.transpose();
    // A deep copy: the view a points into A, so only a separate matrix can show whether the call
    // wrote to its input.
    RowMat keep = A;
    // Sized for the largest n, 9; smaller cases use the first n * n entries of v, packed.
    double w[9], v[81];
    DenseMat a = View(A.data(), n, n), dw = View(w, n, 1), dv = View(v, n, n);
    ASSERT_EQ(NightLinalg_Eigen(&a, &dw, &dv), 1);
    EXPECT_EQ((A - keep).norm(), 0.0);  // input untouched
    Eigen::SelfAdjointEigenSolver<RowMat> es(keep);
    for (int i = 0; i < n; ++i) {
      // Decreasing order; the library gives increasing.
      EXPECT_NEAR(w[i], es.eigenvalues()(n - 1 - i), 1e-9 * (1 + std::fabs(w[i])));
      // Eigenvectors are the rows of v: for n = 3, vector 2 starts at v[6].
      Eigen::Map<Eigen::VectorXd> vi(v + i * n, n);
      // The residual is checked instead of the library's vectors because an eigenvector's sign is
      // arbitrary.
      EXPECT_NEAR((keep * vi - w[i] * vi).norm(), 0.0, 1e-8 * (1 + std::fabs(w[i])));
      EXPECT_NEAR(vi.norm(), 1.0, 1e-12);
    }
  }
  // A diagonal matrix is only sorted.
  double d[9] = {1, 0, 0, 0, 5, 0, 0, 0, 3}, w[3], v[9];
  DenseMat a = View(d, 3, 3), dw = View(w, 3, 1), dv = View(v, 3, 3);
  ASSERT_EQ(NightLinalg_Eigen(&a, &dw, &dv), 1);
  EXPECT_EQ(w[0], 5);
  EXPECT_EQ(w[1], 3);
  EXPECT_EQ(w[2], 1);
  // The largest value, 5, sat at index 1, so its vector (0, 1, 0) moves to row 0.
  EXPECT_EQ(v[1], 1);  // first row is e1
  double r[6] = {0};
  DenseMat nonsq = View(r, 2, 3);
  EXPECT_EQ(NightLinalg_Eigen(&nonsq, &dw, &dv), 0);
}

TEST(NightLinalg, LeastSquaresMatchesEigenLibrary) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-10, 10);
  RowMat A(40, 6);
  Eigen::VectorXd b(40);
  for (int i = 0; i < 240; ++i) A.data()[i] = u(rng);
  for (int i = 0; i < 40; ++i) b[i] = u(rng);
  double x[6] = {0};
  DenseMat da = View(A.data(), 40, 6), db = View(b.data(), 40, 1), dx = View(x, 6, 1);
  ASSERT_EQ(NightLinalg_SolveSvd(&da, &db, &dx), 1);
  Eigen::VectorXd ref = A.colPivHouseholderQr().solve(b);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], ref[i], 1e-7 * (1 + std::fabs(ref[i])));
  // Rank-deficient (affine rows of one repeated point): the minimum-norm
  // solution, as the complete orthogonal decomposition gives it.
  RowMat R(8, 6);
  Eigen::VectorXd rb(8);
  // Four copies of the same two equations give rank 2 with six unknowns. The right sides agree, so
  // exact solutions exist, and the shortest is 5/14 * (2, 3, 1) followed by -1/14 * (2, 3, 1).
  for (int i = 0; i < 4; ++i) {
    R.row(2 * i) << 2, 3, 1, 0, 0, 0;
    R.row(2 * i + 1) << 0, 0, 0, 2, 3, 1;
    rb[2 * i] = 5;
    rb[2 * i + 1] = -1;
  }
  DenseMat dr = View(R.data(), 8, 6), drb = View(rb.data(), 8, 1);
  ASSERT_EQ(NightLinalg_SolveSvd(&dr, &drb, &dx), 1);
  Eigen::VectorXd mn = R.completeOrthogonalDecomposition().solve(rb);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], mn[i], 1e-7 * (1 + std::fabs(mn[i])));
  // Fewer rows than columns: 0, x unchanged.
  double keep[6];
  std::copy(x, x + 6, keep);
  // Views of the first 5 rows of the same data; x still holds the minimum-norm solution, so any
  // write to it would show.
  DenseMat wide = View(R.data(), 5, 6), wb = View(rb.data(), 5, 1);
  EXPECT_EQ(NightLinalg_SolveSvd(&wide, &wb, &dx), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i], keep[i]);
}

TEST(NightLinalg, QrAndProducts) {
  const double cases[][9] = {{2, 1, 0, -1, 3, 2, 0.5, 0, 1}, {1, 0.05, 0, 0, 1, 0, 0, 0, 1},
                             {0.98, -0.17, 150, 0.17, 0.98, -150, 0, 0, 1}, {-1, 2, 3, 4, -5, 6, 7, 8, -9}};
  for (const auto& A : cases) {
    double qt[9], r[9];
    // Success is 0 here, whereas NightLinalg_Eigen and NightLinalg_SolveSvd return 1 for it.
    EXPECT_EQ(NightLinalg_QrDecompose(A, 3, qt, r), 0);
    Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> a(A), q(qt), rr(r);
    // qt is the transposed factor: multiplying A by it from the left gives r.
    EXPECT_NEAR((q * a - rr).norm(), 0.0, 1e-12);
    EXPECT_NEAR((q * q.transpose() - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12);
    // Below the diagonal r must hold exact zeros, not rounding residue.
    EXPECT_EQ(r[3], 0);
    EXPECT_EQ(r[6], 0);
    EXPECT_EQ(r[7], 0);
    // |r| agrees with the library's Householder QR.
    Eigen::Matrix3d ref = Eigen::HouseholderQR<Eigen::Matrix3d>(a).matrixQR().triangularView<Eigen::Upper>();
    // QR leaves the sign of each row of R free, so only magnitudes are compared, and only on and
    // above the diagonal.
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) EXPECT_NEAR(std::fabs(rr(i, j)), std::fabs(ref(i, j)), 1e-12);
  }
  const double zeroCol[9] = {0, 1, 2, 0, 3, 4, 0, 5, 6};
  double qt[9], r[9];
  // The first column offers no nonzero pivot, which is reported as 1.
  EXPECT_EQ(NightLinalg_QrDecompose(zeroCol, 3, qt, r), 1);
  // Products, also into one of the operands.
  double A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10}, B[9] = {0.5, -1, 2, 3, 0, 1, -2, 1, 1}, M[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> ea(A), eb(B), em(M);
  // Assigning to Matrix3d evaluates the product now. Entry (0, 0) is 2 * (0.5 + 6 - 6) + 0.5 =
  // 1.5.
  Eigen::Matrix3d expect = 2.0 * ea * eb + 0.5 * em;
  double D[9];
  DenseMat da = View(A, 3, 3), db = View(B, 3, 3), dm = View(M, 3, 3), dd = View(D, 3, 3);
  NightLinalg_Gemm(&da, &db, &dm, &dd, 0, 2.0, 0.5);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(D[i], expect(i / 3, i % 3), 1e-12);
  // Must be computed before the next call, which overwrites A, the storage ea maps.
  Eigen::Matrix3d ab = ea * eb;
  NightLinalg_Gemm(&da, &db, nullptr, &da, 0, 1.0, 0.0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(A[i], ab(i / 3, i % 3), 1e-12);
  // D must still hold the first product; a call that did compute would replace it with one built
  // from the changed A.
  NightLinalg_Gemm(&da, &db, nullptr, &dd, 1, 1.0, 0.0);  // other flags: nothing
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(D[i], expect(i / 3, i % 3), 1e-12);
}

TEST(NightLinalg, PointsAndTable) {
  NightArray<NightPoint2d> out = NightArray_Empty<NightPoint2d>();
  const NightPoint2f pts[] = {{1.5f, 2}, {-3, 0.25f}};
  ASSERT_EQ(NightLinalg_PointsToDouble(&out, 0, pts, pts + 2), 0);
  EXPECT_EQ(out.size, 2);
  // Exact comparison works because 0.25 is representable in both types and widening float to
  // double loses nothing.
  EXPECT_EQ(out.pData[1].y, 0.25);
  NightArray_Release(&out);
  const i32 head[] = {26847, 18644, 2441, 4759, 3864, 9990, 31129, 10937, 29953, 13475};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(kNightRandTable[i], head[i]);
  EXPECT_EQ(kNightRandTable[NIGHT_RAND_TABLE_SIZE - 1], 15411);
  int lo = 1 << 30, hi = 0;
  for (int i = 0; i < NIGHT_RAND_TABLE_SIZE; ++i) lo = std::min(lo, kNightRandTable[i]), hi = std::max(hi, kNightRandTable[i]);
  EXPECT_GE(lo, 5);
  EXPECT_LE(hi, 32759);
}
