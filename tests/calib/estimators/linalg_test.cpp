/*
 * Checks the small single-precision SVD and LU solvers against Eigen's double-precision results
 * and against the algebra they must satisfy. Random matrices are drawn as FMat and converted
 * element by element for the reference. Each record is initialised from its matrix before use and
 * released afterwards, including after an LU that failed. The last test covers how FMat assignment
 * treats its buffer.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>

#include "calib/eprt_linalg.h"
#include "support/fixtures.h"

namespace {

// The shared random matrix maker, as an FMat of values in [-1, 1).
FMat RandomMat(i32 r, i32 c, unsigned seed) {
  const cv::Mat v = vltest::RandomMat(r, c, CV_32FC1, seed, -1.0, 1.0);
  FMat m(r, c);
  // The buffer is row-major: with c = 9, k = 10 is row 1, column 1.
  for (i32 k = 0; k < r * c; ++k) m.data[k] = v.at<float>(k / c, k % c);
  return m;
}

Eigen::MatrixXd ToEigen(const FMat& m) {
  Eigen::MatrixXd e(m.rows, m.cols);
  for (i32 i = 0; i < m.rows; ++i) {
    for (i32 j = 0; j < m.cols; ++j) e(i, j) = m(i, j);
  }
  return e;
}

}  // namespace

TEST(EprtSvd, MatchesEigenAndReconstructs) {
  struct Case {
    i32 m, n;
  };
  // Square, tall and wide shapes; the wide ones (8x9, 1x4) must still yield n singular values and
  // n full rows of v.
  for (Case c : {Case{3, 3}, Case{8, 9}, Case{9, 9}, Case{20, 9}, Case{5, 3}, Case{1, 4}}) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
      FMat a = RandomMat(c.m, c.n, seed * 31 + c.m);
      SvdRecord rec;
      Svd_Init(&rec, a);
      ASSERT_EQ(Svd_Decompose(&rec), 0);
      Eigen::JacobiSVD<Eigen::MatrixXd> ref(ToEigen(a), Eigen::ComputeFullV);
      Eigen::VectorXd sv = ref.singularValues();
      for (i32 k = 0; k < c.n; ++k) {
        // Eigen returns min(m, n) values, so for 8x9 the ninth expected value is 0.
        double expect = k < sv.size() ? sv(k) : 0.0;
        EXPECT_NEAR(rec.w(k), expect, 1e-5) << c.m << "x" << c.n << " k=" << k;
        if (k > 0) {
          EXPECT_GE(rec.w(k - 1), rec.w(k));
        }
      }
      // A = U diag(w) Vt, rows of the stored v orthonormal.
      for (i32 i = 0; i < c.m; ++i)
        for (i32 j = 0; j < c.n; ++j) {
          double s = 0;
          for (i32 k = 0; k < c.n; ++k) s += rec.u(i, k) * rec.w(k) * rec.v(k, j);
          EXPECT_NEAR(s, a(i, j), 1e-5);
        }
      for (i32 p = 0; p < c.n; ++p)
        for (i32 q = 0; q < c.n; ++q) {
          double s = 0;
          for (i32 k = 0; k < c.n; ++k) s += rec.v(p, k) * rec.v(q, k);
          EXPECT_NEAR(s, p == q ? 1.0 : 0.0, 1e-5);
        }
      if (c.m < c.n) {
        // The last stored row spans the null space: A v = 0.
        for (i32 i = 0; i < c.m; ++i) {
          double s = 0;
          for (i32 k = 0; k < c.n; ++k) s += a(i, k) * rec.v(c.n - 1, k);
          EXPECT_NEAR(s, 0.0, 1e-5);
        }
      }
      Svd_Release(&rec);
      EXPECT_EQ(rec.u.data, nullptr);
    }
  }
}

TEST(EprtSvd, RankDeficientAndNegativeDiagonal) {
  FMat r2(3, 3);
  const float v[9] = {1, 2, 3, 2, 4, 6.5f, -1, 0.5f, 2};
  for (int k = 0; k < 9; ++k) r2.data[k] = v[k];
  // This replaces the third row set above with (0, 0, -0.5), leaving the matrix at rank 2.
  for (int j = 0; j < 3; ++j) r2(2, j) = 2 * r2(0, j) - r2(1, j);  // row 2 dependent
  SvdRecord rec;
  Svd_Init(&rec, r2);
  ASSERT_EQ(Svd_Decompose(&rec), 0);
  EXPECT_NEAR(rec.w(2), 0.0f, 1e-5f);

  // Only the diagonal is assigned, so the expected values rely on the constructor zeroing the
  // rest.
  FMat d(3, 3);
  d(0, 0) = 2;
  d(1, 1) = -5;
  d(2, 2) = 3;
  SvdRecord rd;
  Svd_Init(&rd, d);
  ASSERT_EQ(Svd_Decompose(&rd), 0);
  // Singular values are non-negative and descending, so diagonal 2, -5, 3 becomes 5, 3, 2; the
  // sign of -5 has to move into u or v, which the product below confirms.
  EXPECT_FLOAT_EQ(rd.w(0), 5);
  EXPECT_FLOAT_EQ(rd.w(1), 3);
  EXPECT_FLOAT_EQ(rd.w(2), 2);
  for (i32 i = 0; i < 3; ++i)
    for (i32 j = 0; j < 3; ++j) {
      float s = 0;
      for (i32 k = 0; k < 3; ++k) s += rd.u(i, k) * rd.w(k) * rd.v(k, j);
      EXPECT_NEAR(s, d(i, j), 1e-6f);
    }
}

TEST(EprtLu, SolvesLikeEigen) {
  for (i32 n : {1, 2, 3, 6, 9}) {
    FMat a = RandomMat(n, n, 100 + n);
    for (i32 i = 0; i < n; ++i) a(i, i) += 2.0f;  // well conditioned
    FVec b(n);
    for (i32 i = 0; i < n; ++i) b(i) = static_cast<float>(i) - 1.5f;
    LuRecord lu;
    Lu_Init(&lu, a);
    ASSERT_TRUE(lu.ok);
    FVec x;
    EXPECT_TRUE(Lu_Solve(&lu, b, &x));
    Eigen::VectorXd eb(n);
    for (i32 i = 0; i < n; ++i) eb(i) = b(i);
    Eigen::VectorXd ex = ToEigen(a).partialPivLu().solve(eb);
    // The tolerance is absolute for solutions up to 1 in size and relative beyond that.
    for (i32 i = 0; i < n; ++i) EXPECT_NEAR(x(i), ex(i), 1e-5 * std::max(1.0, std::fabs(ex(i))));
    Lu_Release(&lu);
  }
}

TEST(EprtLu, SingularMatricesFail) {
  FMat zr(3, 3);
  // The all-zero middle row has no largest element to scale by, and the checks below require
  // failure before anything is written.
  const float v[9] = {1, 2, 3, 0, 0, 0, 4, 5, 7};
  for (int k = 0; k < 9; ++k) zr.data[k] = v[k];
  LuRecord lu;
  Lu_Init(&lu, zr);
  EXPECT_FALSE(lu.ok);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(lu.lu.data[k], v[k]);  // untouched
  for (int k = 0; k < 3; ++k) EXPECT_EQ(lu.perm[k], 0);
  Lu_Release(&lu);

  FMat s(2, 2);
  s(0, 0) = 1;
  s(0, 1) = 2;
  // Divided by their row maxima, the first-column candidates tie at 1/2 and 2/4. Eliminating with
  // row 0 then leaves 4 - 2 * 2 = 0 as the second pivot, so the factorisation fails.
  s(1, 0) = 2;
  s(1, 1) = 4;
  LuRecord l2;
  Lu_Init(&l2, s);
  EXPECT_FALSE(l2.ok);
  EXPECT_EQ(l2.perm[0], 0);  // equal scaled candidates: the lowest row stays
  Lu_Release(&l2);
}

TEST(EprtFMat, AssignmentKeepsABufferOfTheSameCount) {
  FMat a(3, 3), b(1, 9);
  for (int k = 0; k < 9; ++k) b.data[k] = static_cast<float>(k);
  float* before = a.data;
  // Both hold 9 elements, so the shape changes to 1x9 while the pointer stays; assigning an empty
  // matrix drops the buffer instead.
  a = b;
  EXPECT_EQ(a.data, before);
  EXPECT_EQ(a.rows, 1);
  EXPECT_EQ(a.cols, 9);
  EXPECT_EQ(a(0, 8), 8.0f);
  a = FMat();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.rows, 0);
  FMat c(a);
  EXPECT_TRUE(c.Empty());
}
