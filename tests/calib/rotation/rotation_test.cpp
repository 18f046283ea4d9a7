// Rotation conversions against cv::Rodrigues, the SVD and 3x3 helpers
// against Eigen, and the heap matrix's allocation paths.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <random>

#include "calib/calib_rotation.h"
#include "support/fixtures.h"

namespace {

const double kPi = 3.14159265358979323846;

cv::Matx33d CvRodrigues(const double r[3]) {
  cv::Matx33d m;
  cv::Rodrigues(cv::Vec3d(r[0], r[1], r[2]), m);
  return m;
}

// cv::Rodrigues projects a matrix onto the nearest rotation before it extracts the vector, so this
// helper also serves as the reference for inputs that are not exactly orthonormal.
cv::Vec3d CvRodriguesVec(const cv::Matx33d& m) {
  cv::Vec3d v;
  cv::Rodrigues(m, v);
  return v;
}

// Rotation vectors: small, ordinary, near pi (the symmetric branch), axes.
const double kVectors[][3] = {{0.0, 0.0, 0.0},      {1e-9, -2e-9, 0.0},  {0.01, -0.02, 0.005}, {0.3, 0.1, -0.2},
                              {-1.0, 0.5, 2.0},      {0.0, 0.0, kPi / 2}, {kPi, 0.0, 0.0},      {0.0, kPi, 0.0},
                              {0.0, 0.0, -kPi},      {1.7, -1.7, 0.9},    {3.1, 0.05, -0.02},   {-0.02, 3.13, 0.2},
                              {2.2, 1.1, 1.4}};

TEST(CalibRodrigues, ToMatrixMatchesOpenCv) {
  for (const auto& v : kVectors) {
    const f32 rv[3] = {static_cast<f32>(v[0]), static_cast<f32>(v[1]), static_cast<f32>(v[2])};
    f32 m[9];
    Calib_RodriguesToMatrix(rv, m, nullptr);
    // The reference starts from the vector already rounded to f32, so the tolerance measures the
    // conversion and not the rounding of the input.
    const double vd[3] = {rv[0], rv[1], rv[2]};
    cv::Matx33d ref = CvRodrigues(vd);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], ref.val[i], 2e-6) << "vector " << v[0] << "," << v[1] << "," << v[2];
  }
}

// The angle here is about 1.4e-17, and the comparison is exact: a tiny angle must neither be
// divided by nor leave residue off the diagonal. Indices 0, 4 and 8 satisfy i % 4 == 0 and are the
// diagonal.
TEST(CalibRodrigues, TinyVectorGivesExactIdentity) {
  const f32 rv[3] = {1e-17f, -1e-17f, 0.0f};
  f32 m[9];
  Calib_RodriguesToMatrix(rv, m, nullptr);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], (i % 4 == 0) ? 1.0f : 0.0f);
}

TEST(CalibRodrigues, FromMatrixMatchesOpenCvBothPrecisions) {
  for (const auto& v : kVectors) {
    cv::Matx33d m = CvRodrigues(v);
    cv::Vec3d ref = CvRodriguesVec(m);
    double out[3];
    CaliData_RodriguesFromMatrix(m.val, out);
    f32 mf[9], outf[3];
    for (int i = 0; i < 9; ++i) mf[i] = static_cast<f32>(m.val[i]);
    Calib_RodriguesFromMatrix(mf, outf, nullptr);
    // Near pi the vector and its negation are the same rotation.
    double theta = cv::norm(ref);
    // The three half-turn vectors in kVectors take the sign-free comparison. {-0.02, 3.13, 0.2}
    // has length about 3.1364, below the 3.1406 limit, so its signs must still agree with OpenCV.
    bool nearPi = theta > kPi - 1e-3;
    for (int i = 0; i < 3; ++i) {
      if (nearPi) {
        EXPECT_NEAR(std::fabs(out[i]), std::fabs(ref[i]), 1e-6);
        EXPECT_NEAR(std::fabs(outf[i]), std::fabs(ref[i]), 2e-3);
      } else {
        EXPECT_NEAR(out[i], ref[i], 1e-9) << theta;
        EXPECT_NEAR(outf[i], ref[i], 2e-4) << theta;
      }
    }
    // Whatever the sign, the vector must give back the rotation.
    cv::Matx33d back = CvRodrigues(out);
    // Since the near-pi branch compares magnitudes, it would accept a vector with one component's
    // sign flipped. Converting the double result back to a matrix catches such an inconsistent set
    // of signs.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back.val[i], m.val[i], 1e-6);
  }
}

TEST(CalibRodrigues, FromMatrixOrthonormalisesLikeOpenCv) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> noise(-0.01, 0.01);
  for (int t = 0; t < 20; ++t) {
    // Scaling by 100 puts the components between -1 and 1, so the angle is at most sqrt(3), about
    // 1.73. That is far from pi, and the signs can be compared directly.
    const double v[3] = {noise(rng) * 100, noise(rng) * 100, noise(rng) * 100};
    cv::Matx33d m = CvRodrigues(v);
    // Independent noise of up to 0.01 on the nine entries makes the matrix no longer a rotation.
    // The two results then agree to 1e-9 when both sides orthonormalise to the same rotation.
    for (double& e : m.val) e += noise(rng);
    cv::Vec3d ref = CvRodriguesVec(m);
    double out[3];
    CaliData_RodriguesFromMatrix(m.val, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], ref[i], 1e-9);
  }
}

// Reference Euler rule: the transpose of Rx(a0) * Ry(a1) * Rz(a2).
Eigen::Matrix3d EulerRef(double a0, double a1, double a2, double pi) {
  // Angles arrive in degrees, and pi is a parameter so that the caller can match the constant of
  // the code under test.
  auto rad = [pi](double a) { return a / 180.0 * pi; };
  Eigen::Matrix3d r = (Eigen::AngleAxisd(rad(a0), Eigen::Vector3d::UnitX()) *
                       Eigen::AngleAxisd(rad(a1), Eigen::Vector3d::UnitY()) *
                       Eigen::AngleAxisd(rad(a2), Eigen::Vector3d::UnitZ()))
                          .toRotationMatrix();
  return r.transpose();
}

// The signs follow from the transpose in the rule above: 90 degrees about z gives -pi/2, not
// +pi/2. A half turn about x equals its own transpose, and the positive vector is the expected
// choice.
TEST(CalibEuler, ReferenceValues) {
  struct Case {
    double e[3];
    double rv[3];
  } cases[] = {{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 90}, {0, 0, -kPi / 2}}, {{180, 0, 0}, {kPi, 0, 0}}};
  for (const auto& c : cases) {
    double out[3];
    CaliData_EulerToRotVec(c.e, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.rv[i], 1e-6) << c.e[0] << " " << c.e[1] << " " << c.e[2];
  }
}

TEST(CalibEuler, GeneralAnglesMatchElementaryRotations) {
  const double angles[][3] = {{1.5, -0.7, 0.3}, {-12.0, 30.0, 45.0}, {90.0, 10.0, -20.0}, {0.01, 0.02, -0.03}};
  for (const auto& a : angles) {
    // The value of pi passed here is about 3.4e-9 larger than kPi. For the 90 degree angle that is
    // a difference of about 1.7e-9 radians, more than the 1e-9 tolerance below, so the constant
    // must not be swapped for kPi.
    Eigen::Matrix3d m = EulerRef(a[0], a[1], a[2], 3.141592657);
    cv::Matx33d cm;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) cm(i, j) = m(i, j);
    cv::Vec3d ref = CvRodriguesVec(cm);
    double out[3];
    CaliData_EulerToRotVec(a, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], ref[i], 1e-9);
  }
}

// --- SVD -------------------------------------------------------------------

template <typename T>
void CheckSvd(int m, int n, uint32_t seed, double tol) {
  // Factors a random m x n matrix with the routine for T, then checks the singular values against
  // Eigen and the factors by multiplying them back together. The shape needs m >= n, as fewer rows
  // are rejected.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  Eigen::MatrixXd ref(m, n);
  // The arrays are row-major. The decomposition overwrites a with U, which is why the input is
  // also kept in ref.
  std::vector<T> a(m * n), w(n), v(n * n), scratch(n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      // The draw is rounded to T before it is stored in both places, so in the float run ref holds
      // exactly the matrix that is factored.
      T val = static_cast<T>(u(rng));
      a[i * n + j] = val;
      ref(i, j) = val;
    }
  i32 rc;
  // The element size selects the routine at compile time: 8 bytes takes the double version,
  // otherwise the float one. The branch not taken is discarded, so its pointer types need not
  // match.
  if constexpr (sizeof(T) == 8)
    rc = CaliData_SvdDecompose(a.data(), m, n, w.data(), v.data(), scratch.data());
  else
    rc = Calib_SvdDecompose(a.data(), m, n, w.data(), v.data(), scratch.data());
  // 1 means success here, unlike the matrix allocation calls, where 0 does. A failure leaves this
  // helper but not the calling test, so later shapes still run.
  ASSERT_EQ(rc, 1);
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(ref);
  Eigen::VectorXd sv = svd.singularValues();
  // Eigen returns singular values in decreasing order, so comparing by index also relies on the
  // routine sorting its own. The tolerance grows with the largest value.
  for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], sv(k), tol * (1 + sv(0))) << m << "x" << n << " k=" << k;
  for (int k = 1; k < n; ++k) EXPECT_GE(w[k - 1], w[k]);
  Eigen::MatrixXd U(m, n), V(n, n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) U(i, j) = a[i * n + j];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) V(i, j) = v[i * n + j];
  Eigen::VectorXd wd(n);
  for (int k = 0; k < n; ++k) wd(k) = w[k];
  // Singular vectors are unique only up to sign, so U and V are not compared with Eigen's.
  // Rebuilding the input and testing that the columns are orthonormal checks them whatever the
  // signs.
  Eigen::MatrixXd back = U * wd.asDiagonal() * V.transpose();
  EXPECT_LT((back - ref).cwiseAbs().maxCoeff(), tol * 10);
  EXPECT_LT((U.transpose() * U - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), tol * 10);
  EXPECT_LT((V.transpose() * V - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), tol * 10);
}

TEST(CalibSvd, MatchesEigenOnRandomMatrices) {
  const int shapes[][2] = {{3, 3}, {5, 3}, {8, 4}, {6, 6}, {2, 1}, {9, 9}};
  uint32_t seed = 1;
  for (const auto& s : shapes) {
    // Both precisions use the same seed and therefore the same draws, with the float run seeing
    // them rounded.
    CheckSvd<double>(s[0], s[1], seed, 1e-12);
    CheckSvd<float>(s[0], s[1], seed, 2e-5);
    ++seed;
  }
}

TEST(CalibSvd, RankDeficientMatrix) {
  // Two equal rows: one zero singular value.
  double a[9] = {1, 2, 3, 1, 2, 3, 0, 1, -1};
  double w[3], v[9], s[3];
  ASSERT_EQ(CaliData_SvdDecompose(a, 3, 3, w, v, s), 1);
  EXPECT_NEAR(w[2], 0.0, 1e-12);
  // The rank is 2, not 1: the other two singular values are about 5.30 and 1.39. This bound shows
  // that just one value collapsed to zero.
  EXPECT_GT(w[1], 0.1);
}

TEST(CalibSvd, DiagonalIsSortedWithColumns) {
  double a[9] = {1, 0, 0, 0, 3, 0, 0, 0, 2};
  double w[3], v[9], s[3];
  ASSERT_EQ(CaliData_SvdDecompose(a, 3, 3, w, v, s), 1);
  EXPECT_DOUBLE_EQ(w[0], 3.0);
  EXPECT_DOUBLE_EQ(w[1], 2.0);
  EXPECT_DOUBLE_EQ(w[2], 1.0);
  // Column k of U and V is the unit vector of the k-th largest entry.
  const int axis[3] = {1, 2, 0};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      // The magnitude is compared because a column of U and the matching column of V may both
      // change sign without changing the product.
      EXPECT_NEAR(std::fabs(a[i * 3 + k]), i == axis[k] ? 1.0 : 0.0, 1e-15);
      EXPECT_NEAR(std::fabs(v[i * 3 + k]), i == axis[k] ? 1.0 : 0.0, 1e-15);
    }
}

TEST(CalibSvd, RowCountBelowColumnCount) {
  float a[6] = {1, 2, 3, 4, 5, 6};
  float w[3], v[9], s[3];
  // Capture has to begin before the call, since the message is written to stderr during it. The
  // text is matched exactly, including the space before the newline.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Calib_SvdDecompose(a, 2, 3, w, v, s), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "#rows must be > #cols \n");
  double ad[6] = {1, 2, 3, 4, 5, 6};
  double wd[3], vd[9], sd[3];
  EXPECT_EQ(CaliData_SvdDecompose(ad, 2, 3, wd, vd, sd), 0);
  // Zero columns is not an error: 2 rows are enough for 0 columns, so the call reports success.
  EXPECT_EQ(CaliData_SvdDecompose(ad, 2, 0, wd, vd, sd), 1);
}

TEST(CalibSvd, NanInputEndsWithoutReadingOutside) {
  // The convergence scan must stop at the first value even when every test
  // fails (exactly sized heap arrays let the sanitizer see any overread).
  std::vector<double> a(9, std::nan("")), w(3), v(9), s(3);
  // The return value says that the iteration ended, not that the numbers are usable. The values
  // left in w and v are not checked.
  EXPECT_EQ(CaliData_SvdDecompose(a.data(), 3, 3, w.data(), v.data(), s.data()), 1);
}

// --- 3x3 helpers -----------------------------------------------------------

Eigen::Matrix3f ToEigen(const f32 m[9]) {
  // Copied by index because Eigen stores matrices column by column by default while the f32 arrays
  // are row by row; a raw memory copy would yield the transpose.
  Eigen::Matrix3f e;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) e(i, j) = m[3 * i + j];
  return e;
}

TEST(CalibMat3, HelpersMatchEigen) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (int t = 0; t < 20; ++t) {
    f32 a[9], b[9], v[3], out[9], ov[3];
    for (auto& x : a) x = u(rng);
    for (auto& x : b) x = u(rng);
    for (auto& x : v) x = u(rng);
    Eigen::Matrix3f ea = ToEigen(a), eb = ToEigen(b);
    Calib_Mat3Mul(a, b, out);
    EXPECT_LT((ToEigen(out) - ea * eb).cwiseAbs().maxCoeff(), 1e-5f);
    Calib_Mat3Transpose(a, out);
    // Transposing moves values without arithmetic, so this comparison can be exact, unlike the
    // products.
    EXPECT_EQ(ToEigen(out), ea.transpose());
    Calib_Mat3MulVec(a, v, ov);
    Eigen::Vector3f ev = ea * Eigen::Vector3f(v[0], v[1], v[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(ov[i], ev(i), 1e-5f);
    Calib_Mat3Invert(a, out);
    // The bound is looser than for the products because a random matrix can be close to singular,
    // which magnifies rounding in the inverse.
    EXPECT_LT((ToEigen(out) * ea - Eigen::Matrix3f::Identity()).cwiseAbs().maxCoeff(), 1e-3f);
    // In place.
    f32 c[9];
    std::copy(a, a + 9, c);
    Calib_Mat3Invert(c, c);
    // Input and output may be the same array. Exact equality shows that no entry is overwritten
    // before it has been read.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c[i], out[i]);
    double ad[9], bd[9], od[9];
    for (int i = 0; i < 9; ++i) {
      ad[i] = a[i];
      bd[i] = b[i];
    }
    CaliData_Mat3Mul(ad, bd, od);
    Eigen::Matrix3d pd = ea.cast<double>() * eb.cast<double>();
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(od[i], pd(i / 3, i % 3), 1e-12);
    CaliData_Mat3Transpose(ad, od);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(od[i], ad[(i % 3) * 3 + i / 3]);
  }
}

TEST(CalibMat3, SingularInvertsToIdentity) {
  // Row 2 is twice row 1, and the determinant 4 + 8 - 12 is exactly zero in f32. The function has
  // no status to return, so a caller sees a singular input as the identity.
  const f32 singular[9] = {1, 2, 3, 2, 4, 6, 1, 0, 1};
  f32 out[9];
  Calib_Mat3Invert(singular, out);
  f32 id[9];
  Calib_Mat3Identity(id);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], id[i]);
  Calib_Mat3Zero(out);
  Calib_Mat3Invert(out, out);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], id[i]);
}

// --- heap matrix -----------------------------------------------------------

TEST(CalibMatCreate, ZeroFilledRecordAndRelease) {
  CalibMat* m = nullptr;
  ASSERT_EQ(Calib_MatCreate(0, 3, 4, &m), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->iRows, 3);
  EXPECT_EQ(m->iCols, 4);
  EXPECT_EQ(m->hMem, 0u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m->pfData[i], 0.0f);
  // Non-zero values go in first, since the record starts out zeroed and Calib_MatZero would
  // otherwise have nothing visible to do.
  for (int i = 0; i < 12; ++i) m->pfData[i] = 1.0f + i;
  Calib_MatZero(m);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m->pfData[i], 0.0f);
  // Release takes the address of the pointer and sets it to null, which is what makes the repeated
  // call below harmless.
  Calib_MatRelease(&m);
  EXPECT_EQ(m, nullptr);
  Calib_MatRelease(&m);  // null tolerated
  Calib_MatZero(nullptr);
}

TEST(CalibMatCreate, AllocationFailuresAnswer4) {
  for (long nth = 1; nth <= 2; ++nth) {
    // The pointer starts as a non-null dummy, so the null check below proves that a failed create
    // clears the output. The two rounds fail the first and the second allocation in turn.
    CalibMat* m = reinterpret_cast<CalibMat*>(0x1);
    {
      vltest::AllocFailure fail(nth);
      EXPECT_EQ(Calib_MatCreate(0, 3, 4, &m), 4) << "allocation " << nth;
    }
    EXPECT_EQ(m, nullptr);
  }
  // Bad arguments answer 2, separate from the 4 for lack of memory: first a null output pointer,
  // then a negative row count.
  EXPECT_EQ(Calib_MatCreate(0, 3, 4, nullptr), 2);
  CalibMat* m = nullptr;
  EXPECT_EQ(Calib_MatCreate(0, -1, 4, &m), 2);
}

}  // namespace

namespace {

// Random rotation vectors with angles from 1e-3 to almost pi.
std::vector<cv::Vec3d> RotationVectors() {
  std::mt19937 rng(17);
  // The largest angle stays about 0.04 below pi, where a vector and its negation would become the
  // same rotation and a signed comparison would be ambiguous.
  std::uniform_real_distribution<double> u(-1.0, 1.0), a(1e-3, 3.1);
  std::vector<cv::Vec3d> out;
  for (int t = 0; t < 40; ++t) {
    cv::Vec3d d(u(rng), u(rng), u(rng));
    out.push_back(cv::normalize(d) * a(rng));
  }
  return out;
}

}  // namespace

// The derivatives of the matrix by the vector, 3 x 9 as cv::Rodrigues gives
// them.
TEST(CalibRodriguesJacobian, VectorToMatrixMatchesOpenCv) {
  for (const cv::Vec3d& v : RotationVectors()) {
    cv::Mat R, J;
    cv::Rodrigues(v, R, J);
    ASSERT_EQ(J.rows, 3);
    ASSERT_EQ(J.cols, 9);
    const f32 rv[3] = {static_cast<f32>(v[0]), static_cast<f32>(v[1]), static_cast<f32>(v[2])};
    f32 m[9], jac[27];
    Calib_RodriguesToMatrix(rv, m, jac);
    // Row i belongs to vector component i and column k to matrix entry k in row-major order, so
    // the derivative sits at jac[9 * i + k].
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(jac[9 * i + k], J.at<double>(i, k), 2e-5) << v << " " << i << "," << k;
    f32 plain[9];
    Calib_RodriguesToMatrix(rv, plain, nullptr);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(plain[k], m[k]);  // the matrix does not depend on the Jacobian
  }
  // At the identity: d R / d r_i = [e_i]x.
  cv::Mat R, J;
  cv::Rodrigues(cv::Vec3d(0, 0, 0), R, J);
  const f32 zero[3] = {0, 0, 0};
  f32 m[9], jac[27];
  Calib_RodriguesToMatrix(zero, m, jac);
  // For example, k = 5 is the derivative of entry (1, 2) by the x component, which is -1.
  for (int k = 0; k < 27; ++k) EXPECT_EQ(jac[k], static_cast<f32>(J.at<double>(k / 9, k % 9))) << k;
}

// The derivatives of the vector by the matrix, 9 x 3 as cv::Rodrigues gives
// them, at rotation matrices and (after the orthonormalisation) at a
// perturbed one.
TEST(CalibRodriguesJacobian, MatrixToVectorMatchesOpenCv) {
  std::vector<cv::Matx33d> mats;
  for (const cv::Vec3d& v : RotationVectors()) {
    cv::Matx33d R;
    cv::Rodrigues(v, R);
    mats.push_back(R);
  }
  mats.push_back(cv::Matx33d::eye());
  // This angle is about 3.7e-6. In f32 the diagonal rounds to exactly 1, so the rotation survives
  // only in the off-diagonal entries.
  cv::Matx33d tiny;
  cv::Rodrigues(cv::Vec3d(2e-6, -1e-6, 3e-6), tiny);
  mats.push_back(tiny);
  cv::Matx33d bent;
  cv::Rodrigues(cv::Vec3d(0.3, -0.2, 0.1), bent);
  bent(0, 1) += 0.01;
  mats.push_back(bent);
  for (const cv::Matx33d& R : mats) {
    cv::Mat v, J;
    cv::Rodrigues(R, v, J);
    ASSERT_EQ(J.rows, 9);
    ASSERT_EQ(J.cols, 3);
    f32 m[9], rv[3], jac[27];
    for (int k = 0; k < 9; ++k) m[k] = static_cast<f32>(R.val[k]);
    Calib_RodriguesFromMatrix(m, rv, jac);
    // The layout is the reverse of the other direction: 9 rows for the matrix entries, 3 columns
    // for the vector. Derivatives grow large near pi, so above magnitude 1 the tolerance becomes
    // relative; an entry of 40 is allowed 0.02.
    for (int k = 0; k < 9; ++k)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(jac[3 * k + j], J.at<double>(k, j), 5e-4 * std::max(1.0, std::fabs(J.at<double>(k, j))))
            << cv::Mat(R) << " " << k << "," << j;
    f32 plain[3];
    Calib_RodriguesFromMatrix(m, plain, nullptr);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(plain[j], rv[j]);
  }
}
