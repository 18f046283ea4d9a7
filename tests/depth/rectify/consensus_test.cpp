// The consensus estimators and the rectifying-rotation fit.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "depth/depth_ransac.h"
#include "depth/depth_rectopt.h"
#include "platform/mmem.h"

namespace {

// Matched pairs in the layout the estimators read: two flat arrays, x0, y0, x1, y1 and so on,
// where entry i of m0 belongs to entry i of m1. Add is what keeps the two arrays the same length.
struct Points {
  std::vector<double> m0, m1;
  int n() const { return static_cast<int>(m0.size() / 2); }
  void Add(double x, double y, double xp, double yp) {
    m0.push_back(x);
    m0.push_back(y);
    m1.push_back(xp);
    m1.push_back(yp);
  }
};

// Sums the mask bytes, which is the number of inliers only because the estimators mark a pair with
// 0 or 1.
int Count(const std::vector<u8>& m) {
  int c = 0;
  for (u8 v : m) c += v;
  return c;
}

// The counted and the plain entry point run on the same pairs and must agree on the whole mask,
// since the sampler starts from a fixed seed and not from a clock.
TEST(Ransac3, DeterministicAndAPureShiftStopsAfter22Samples) {
  std::mt19937 g(1);
  Points p;
  for (int i = 0; i < 60; ++i) {
    const double x = g() % 600, y = g() % 400;
    // Columns move by -17 to -13 while rows move by exactly 2. All 60 pairs are still expected as
    // inliers, so the scatter in x does not count against the fit, which judges rows.
    p.Add(x, y, x - 17 + g() % 5, y + 2);
  }
  std::vector<u8> a(60, 0), b(60, 0);
  float F[9];
  int iters = 0;
  EXPECT_EQ(FMatrix_RANSAC_3_PointCounted(0, p.m0.data(), p.m1.data(), a.data(), 60, F, 1.0, 0.99, &iters), 0);
  EXPECT_EQ(FMatrix_RANSAC_3_Point(0, p.m0.data(), p.m1.data(), b.data(), 60, F, 1.0, 0.99), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Count(a), 60);
  EXPECT_EQ(iters, 22);
}

// The state carried to the next step is the 15-bit output itself and not the full 32-bit product,
// so after the first call it lies in 0..32767. From the seed 20151314 the first value is 7606: the
// product plus increment is 498528909 mod 2^32, and shifted right by 16 that gives 7606.
TEST(Ransac3, GeneratorSequence) {
  // s -> ((s 214013 + 2531011) mod 2^32) >> 16, low 15 bits, from 20151314.
  uint32_t want = RANSAC_SEED, state = RANSAC_SEED;
  for (int k = 0; k < 8; ++k) {
    // The product is formed in 64 bits so that the reduction mod 2^32 is explicit. The shift binds
    // tighter than the mask, so the low 15 bits are taken after it.
    want = static_cast<uint32_t>((static_cast<uint64_t>(want) * 214013u + 2531011u) % 4294967296ull) >> 16 & 0x7FFF;
    EXPECT_EQ(Ransac_NextRandom(&state), want) << k;
    EXPECT_EQ(state, want);
  }
}

TEST(Ransac3, EarlyStopNeedsMoreThanTwoThirds) {
  // n = 9: 7 agreeing pairs are more than 2 n / 3 = 6, so the loop stops
  // after 22 samples; with 6 it runs all 100.
  for (int agree : {6, 7}) {
    Points p;
    for (int i = 0; i < 9; ++i) {
      const double x = 13 * i % 50, y = 7 * i * i % 40;
      // Each outlier gets its own row offset (+23, +26 and +29 for i = 6, 7, 8), so the outliers
      // share no common shift that could compete with the agreeing pairs.
      p.Add(x, y, x, i < agree ? y : y + 5 + 3 * i);
    }
    std::vector<u8> m(9, 0);
    float F[9];
    int iters = 0;
    FMatrix_RANSAC_3_PointCounted(0, p.m0.data(), p.m1.data(), m.data(), 9, F, 1.0, 0.99, &iters);
    // The comparison is strict: 6 > 6 fails and all samples are drawn, while 7 > 6 ends the loop
    // at 22.
    EXPECT_EQ(iters, agree == 7 ? 22 : 100);
    EXPECT_EQ(Count(m), agree);
  }
}

TEST(Ransac3, InlierBoundIsStrict) {
  // Unit triangles give exact float fits: every three of these four pairs
  // predicts the fourth with an error of exactly 1, which is out. With the
  // fourth row 0.001 nearer, it is in.
  for (double yd : {2.0, 1.999}) {
    Points p;
    p.Add(0, 0, 0, 0);
    p.Add(1, 0, 0, 0);
    p.Add(0, 1, 0, 1);
    // The first three pairs fit "new row = old row" and so predict row 1 here; yd = 2.0 misses by
    // 1 and 1.999 by 0.999. The other triples miss their fourth pair by the same amount, so the
    // result does not depend on which sample wins.
    p.Add(1, 1, 0, yd);
    std::vector<u8> m(4, 0);
    float F[9];
    FMatrix_RANSAC_3_Point(0, p.m0.data(), p.m1.data(), m.data(), 4, F, 1.0, 0.99);
    EXPECT_EQ(Count(m), yd == 2.0 ? 3 : 4);
  }
}

// Two pairs are too few for either estimator, yet the answer is 0 and not an error, so a caller
// cannot tell from the status that the mask was not written. The fill value 9, which no estimator
// writes, makes an untouched mask visible.
TEST(Ransac, TwoPairsLeaveTheMaskAndNoMemoryAnswers4) {
  Points p;
  p.Add(1, 2, 3, 4);
  p.Add(5, 6, 7, 8);
  std::vector<u8> m(2, 9);
  float F3[9];
  double F7[9] = {};
  EXPECT_EQ(FMatrix_RANSAC_3_Point(0, p.m0.data(), p.m1.data(), m.data(), 2, F3, 1.0, 0.99), 0);
  EXPECT_EQ(FMatrix_RANSAC(0, p.m0.data(), p.m1.data(), m.data(), 2, F7, 1.0, 0.99), 0);
  EXPECT_EQ(m, std::vector<u8>(2, 9));
  // The failure stays in force over both calls until it is reset with (0, 0). Status 4 comes back
  // even for two pairs, so memory is requested before the pair count ends the call.
  MMemTest_FailAllocation(1, 1);
  EXPECT_EQ(FMatrix_RANSAC_3_Point(0, p.m0.data(), p.m1.data(), m.data(), 2, F3, 1.0, 0.99), 4);
  EXPECT_EQ(FMatrix_RANSAC(0, p.m0.data(), p.m1.data(), m.data(), 2, F7, 1.0, 0.99), 4);
  MMemTest_FailAllocation(0, 0);
}

// Broken preconditions end the process instead of returning a status. EXPECT_DEATH runs each call
// in a child process and matches its stderr against the pattern, so the wording of the assertion
// is part of the test.
TEST(RansacDeathTest, ArgumentContract) {
  Points p;
  p.Add(1, 2, 3, 4);
  std::vector<u8> m(1);
  double F[9];
  // A pass ratio of exactly 1.0 is refused, because the range is open at both ends.
  EXPECT_DEATH(FMatrix_RANSAC(0, p.m0.data(), p.m1.data(), m.data(), 1, F, 1.0, 1.0),
               "m0 && m1 && fmatrix && 0 < passRatio && passRatio < 1 && threshold > 0, function FMatrix_RANSAC");
  EXPECT_DEATH(FMatrix_RANSAC_3_Point(0, p.m0.data(), p.m1.data(), m.data(), 1, nullptr, 1.0, 0.5),
               "function FMatrix_RANSAC_3_Point");
  EXPECT_DEATH(FMatrix_RANSAC_3_Point(0, p.m0.data(), p.m1.data(), m.data(), 1, F, 0.0, 0.5), "threshold > 0");
}

TEST(Ransac, InverseOfSingularIsIdentity) {
  // The determinant equals the last entry, 2^-52 here and 2^-51 below, both exact in float. The
  // first counts as singular and yields the identity, the second is really inverted, so the limit
  // lies between them.
  const float near[9] = {1, 0, 0, 0, 1, 0, 0, 0, 2.220446049250313e-16f};
  const float just[9] = {1, 0, 0, 0, 1, 0, 0, 0, 4.440892098500626e-16f};
  float o[9];
  Ransac_Inverse3f(near, o);
  EXPECT_EQ(o[8], 1.0f);
  Ransac_Inverse3f(just, o);
  EXPECT_FLOAT_EQ(o[8], 1.0f / 4.440892098500626e-16f);
  // Determinant 25 and not symmetric, so a transposed result would fail the product check below.
  const float m[9] = {2, 1, 0, 0, 3, 1, 1, 0, 4};
  Ransac_Inverse3f(m, o);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      float s = 0;
      for (int k = 0; k < 3; ++k) s += m[3 * r + k] * o[3 * k + c];
      EXPECT_NEAR(s, r == c ? 1.0f : 0.0f, 1e-6f);
    }
}

// Checks the inliers twice: the mask must name exactly the uncorrupted pairs, and the matrix must
// map a point of the first view to a line in the second that passes within a pixel of its partner.
TEST(Ransac7, FindsTheTwoViewGeometryOfARig) {
  // Two cameras looking at random points, a tenth of the pairs corrupted.
  const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
  cv::Matx33d R;
  cv::Rodrigues(cv::Vec3d(0.02, -0.05, 0.01), R);
  const cv::Vec3d t(-1.0, 0.05, 0.1);
  std::mt19937 g(4);
  std::uniform_real_distribution<double> u(-2, 2), z(4, 9);
  Points p;
  for (int i = 0; i < 80; ++i) {
    const cv::Vec3d X(u(g), u(g), z(g));
    const cv::Vec3d a = K * X, b = K * (R * X + t);
    // Each pair off by up to 0.15 pixels: errors well inside threshold^2.
    double xp = b[0] / b[2] + 0.15 * std::sin(1.7 * i), yp = b[1] / b[2] + 0.15 * std::cos(2.3 * i);
    // The comma keeps both changes under the condition. Eight of the 80 pairs are hit (i = 3, 13,
    // ... 73), which leaves the 72 expected below.
    if (i % 10 == 3) xp += 40, yp -= 25;
    p.Add(a[0] / a[2], a[1] / a[2], xp, yp);
  }
  std::vector<u8> m(80, 0);
  double F[9];
  ASSERT_EQ(FMatrix_RANSAC(0, p.m0.data(), p.m1.data(), m.data(), 80, F, 1.0, 0.99), 0);
  EXPECT_EQ(Count(m), 72);
  for (int i = 0; i < 80; ++i) {
    EXPECT_EQ(m[i], i % 10 == 3 ? 0 : 1) << i;
    const cv::Vec3d a(p.m0[2 * i], p.m0[2 * i + 1], 1), b(p.m1[2 * i], p.m1[2 * i + 1], 1);
    const cv::Matx33d Fm(F);
    const cv::Vec3d l = Fm * a;
    if (m[i]) {
      // Dividing by the length of the line's normal turns the algebraic residual into a distance
      // in pixels, independent of the scale of F.
      EXPECT_LT(std::fabs(b.dot(l)) / std::hypot(l[0], l[1]), 1.0) << i;
    }
  }
}

// ---------------------------------------------------------------------------
// solveLU

TEST(SolveLU, AgreesWithPartialPivotingLU) {
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n : {1, 2, 3, 6}) {
    for (int rep = 0; rep < 5; ++rep) {
      MatD* A = KESTRUM_qtxCreateMat(0, n, n);
      VecD* b = KESTRUM_qtxCreateVector(0, n);
      Eigen::MatrixXd EA(n, n);
      Eigen::VectorXd Eb(n);
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
          const double v = u(g) * std::pow(10.0, (r * 3 + c) % 4 - 2);  // rows of different scales
          KESTRUM_qtxmSet(A, r, c, v);
          EA(r, c) = v;
        }
        Eb(r) = u(g);
        KESTRUM_qtxvSet(b, r, Eb(r));
      }
      // With a null x the solver allocates the vector, and the caller releases it.
      VecD* x = nullptr;
      ASSERT_EQ(solveLU(0, A, b, &x), 1);
      const Eigen::VectorXd want = Eigen::PartialPivLU<Eigen::MatrixXd>(EA).solve(Eb);
      for (int r = 0; r < n; ++r) EXPECT_NEAR(KESTRUM_qtxvGet(x, r), want(r), 1e-9 * (1 + std::fabs(want(r))));
      // *x of the right length is reused.
      const double* data = x->data;
      // The solver overwrites its matrix with the factors, so the second solve needs a fresh copy
      // built from EA.
      MatD* A2 = KESTRUM_qtxCreateMat(0, n, n);
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) KESTRUM_qtxmSet(A2, r, c, EA(r, c));
      solveLU(0, A2, b, &x);
      EXPECT_EQ(x->data, data);
      KESTRUM_qtxReleaseMat(&A);
      KESTRUM_qtxReleaseMat(&A2);
      KESTRUM_qtxReleaseVector(&b);
      KESTRUM_qtxReleaseVector(&x);
    }
  }
}

TEST(SolveLU, TiedPivotsTakeTheFirstRow) {
  // Both rows scale to 1 in column 0: the first row stays the pivot, and A
  // holds the factors of the unswapped matrix.
  MatD* A = KESTRUM_qtxCreateMat(0, 2, 2);
  KESTRUM_qtxmSet(A, 0, 0, 2.0);
  KESTRUM_qtxmSet(A, 0, 1, 1.0);
  KESTRUM_qtxmSet(A, 1, 0, 2.0);
  KESTRUM_qtxmSet(A, 1, 1, 1.5);
  VecD* b = KESTRUM_qtxCreateVector(0, 2);
  KESTRUM_qtxvSet(b, 0, 3.0);
  KESTRUM_qtxvSet(b, 1, 4.0);
  VecD* x = nullptr;
  ASSERT_EQ(solveLU(0, A, b, &x), 1);
  EXPECT_EQ(KESTRUM_qtxmGet(A, 0, 0), 2.0);
  EXPECT_EQ(KESTRUM_qtxmGet(A, 0, 1), 1.0);
  // The factor is 2 / 2 = 1, which leaves 1.5 - 1 = 0.5 as second pivot. Then x1 = (4 - 3) / 0.5 =
  // 2 and x0 = (3 - 2) / 2 = 0.5. Had the rows been swapped, the entry at (0, 1) would be 1.5.
  EXPECT_EQ(KESTRUM_qtxmGet(A, 1, 0), 1.0);
  EXPECT_EQ(KESTRUM_qtxmGet(A, 1, 1), 0.5);
  EXPECT_EQ(KESTRUM_qtxvGet(x, 0), 0.5);
  EXPECT_EQ(KESTRUM_qtxvGet(x, 1), 2.0);
  KESTRUM_qtxReleaseMat(&A);
  KESTRUM_qtxReleaseVector(&b);
  KESTRUM_qtxReleaseVector(&x);
}

TEST(SolveLU, PivotsAndRefusesSingular) {
  MatD* A = KESTRUM_qtxCreateMat(0, 2, 2);
  // Only the off-diagonal entries are set and the rest rely on new matrices being zero. The first
  // pivot is therefore 0 and the rows must be exchanged; the solution is b with its entries
  // swapped.
  KESTRUM_qtxmSet(A, 0, 1, 1.0);
  KESTRUM_qtxmSet(A, 1, 0, 1.0);
  VecD* b = KESTRUM_qtxCreateVector(0, 2);
  KESTRUM_qtxvSet(b, 0, 3.0);
  KESTRUM_qtxvSet(b, 1, 5.0);
  VecD* x = nullptr;
  ASSERT_EQ(solveLU(0, A, b, &x), 1);
  EXPECT_EQ(KESTRUM_qtxvGet(x, 0), 5.0);
  EXPECT_EQ(KESTRUM_qtxvGet(x, 1), 3.0);
  // A zero row or a singular matrix: 0, x holds b.
  MatD* S = KESTRUM_qtxCreateMat(0, 2, 2);
  KESTRUM_qtxmSet(S, 0, 0, 1.0);
  KESTRUM_qtxmSet(S, 0, 1, 2.0);
  KESTRUM_qtxmSet(S, 1, 0, 2.0);
  KESTRUM_qtxmSet(S, 1, 1, 4.0);
  // Elimination leaves 4 - 2 x 2 = 0 as second pivot. x still held 5 from the solve above, so
  // reading 3 shows that b was copied in despite the refusal.
  EXPECT_EQ(solveLU(0, S, b, &x), 0);
  EXPECT_EQ(KESTRUM_qtxvGet(x, 0), 3.0);
  MatD* Z = KESTRUM_qtxCreateMat(0, 2, 2);
  KESTRUM_qtxmSet(Z, 0, 0, 1.0);
  EXPECT_EQ(solveLU(0, Z, b, &x), 0);
  KESTRUM_qtxReleaseMat(&A);
  KESTRUM_qtxReleaseMat(&S);
  KESTRUM_qtxReleaseMat(&Z);
  KESTRUM_qtxReleaseVector(&b);
  KESTRUM_qtxReleaseVector(&x);
}

// ---------------------------------------------------------------------------
// Rotation fit

// Pairs of a rectified rig seen through K R_main^-1 K^-1 and K R_aux^-1
// K^-1: the fit should find rotations that bring them back to equal rows.
std::vector<MatchPair> TurnedPairs(int W, int H, const double pm[6], int n, unsigned seed) {
  // The last parameter scales the focal length as a power of 3: for 640 x 360 it is 1000 at 0 and
  // about 1116 at 0.1.
  const double f = (W + H) * std::pow(3.0, pm[5]);
  const cv::Matx33d K(f, 0, W * 0.5, 0, f, H * 0.5, 0, 0, 1);
  double Rm[9], Ra[9];
  RectOpt_MainRotation(pm, Rm);
  RectOpt_AuxRotation(pm, Ra);
  // The transpose of a rotation is its inverse, so these maps turn the views away from the
  // rectified pose by exactly what the fit has to undo.
  const cv::Matx33d Tm = K * cv::Matx33d(Rm).t() * K.inv(), Ta = K * cv::Matx33d(Ra).t() * K.inv();
  std::mt19937 g(seed);
  std::vector<MatchPair> out;
  for (int i = 0; i < n; ++i) {
    const double x = 20 + g() % (W - 40), y = 20 + g() % (H - 40), d = 5 + g() % 40;
    const cv::Vec3d a = Tm * cv::Vec3d(x, y, 1), b = Ta * cv::Vec3d(x - d, y, 1);
    out.push_back(MatchPair{static_cast<float>(a[0] / a[2]), static_cast<float>(a[1] / a[2]),
                            static_cast<float>(b[0] / b[2]), static_cast<float>(b[1] / b[2]), 0});
  }
  return out;
}

// Partners already share their rows, so the fit starts at zero cost and must not move.
TEST(RectOpt, RectifiedPairsGiveZeroParametersAndIdentities) {
  std::vector<MatchPair> p;
  for (int i = 0; i < 30; ++i) p.push_back(MatchPair{float(10 + 7 * i), float(5 + 11 * i % 300), float(3 * i), float(5 + 11 * i % 300), 0});
  RectOptCtx* c = RectOpt_Create(0);
  float limit = 100000.0f;
  EXPECT_EQ(RectOpt_SolveChecked(c, p.data(), 30, 640, 360, &limit), 2);
  // A result of 2 also lowers the caller's limit to the cost just reached, here from 100000 to 0.
  EXPECT_EQ(limit, 0.0f);
  for (double v : c->adParam) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(c->dRms, 0.0);
  double hm[9], ha[9];
  EXPECT_EQ(RectOpt_GetHomographies(c, hm, ha), 1u);
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(hm[k], k % 4 == 0 ? 1.0 : 0.0, 1e-12);
    EXPECT_NEAR(ha[k], k % 4 == 0 ? 1.0 : 0.0, 1e-12);
  }
  RectOpt_Release(&c);
  EXPECT_EQ(c, nullptr);
}

TEST(RectOpt, KnownRotationsAreUndoneToHalfAPixel) {
  const int W = 640, H = 360;
  const double cases[][6] = {{0.01, 0.004, 0.02, -0.015, 0.01, 0.0},
                             {-0.02, -0.01, -0.01, 0.02, -0.006, 0.05},
                             {0.0, 0.02, 0.03, 0.0, 0.025, -0.05}};
  for (const auto& pm : cases) {
    const std::vector<MatchPair> p = TurnedPairs(W, H, pm, 120, 9);
    RectOptCtx* c = RectOpt_Create(0);
    float limit = 100000.0f;
    EXPECT_EQ(RectOpt_SolveChecked(c, p.data(), 120, W, H, &limit), 2);
    double hm[9], ha[9];
    ASSERT_EQ(RectOpt_GetHomographies(c, hm, ha), 1u);
    double worst = 0;
    for (const MatchPair& q : p) {
      double xm = q.xMain, ym = q.yMain, xa = q.xAux, ya = q.yAux;
      Homography_MapPoint(hm, &xm, &ym);
      Homography_MapPoint(ha, &xa, &ya);
      // Only rows are compared, since the columns differ by the disparity, which rectification
      // keeps.
      worst = std::max(worst, std::fabs(ym - ya));
    }
    EXPECT_LT(worst, 0.5) << pm[0] << " " << pm[1];
    // A turn of both views about the optical axis leaves the rows as they
    // are; every step pulls the main view's share of it towards 0.
    EXPECT_LT(std::fabs(c->adParam[1]), 0.5 * std::fabs(pm[1])) << pm[1];
    EXPECT_LT(c->dRms, c->dRmsStart);
    // The image centre stays in the middle column in both views.
    double x = W / 2.0, y = H / 2.0;
    Homography_MapPoint(hm, &x, &y);
    EXPECT_NEAR(x, W / 2.0, 1e-6);
    RectOpt_Release(&c);
  }
}

// Checks the analytic Jacobian against central differences, one row per pair and one column per
// parameter.
TEST(RectOpt, JacobianIsTheDerivativeOfTheResiduals) {
  const double pm[6] = {0.01, -0.01, 0.02, 0.01, -0.02, 0.1};
  std::vector<MatchPair> p = TurnedPairs(640, 360, pm, 12, 5);
  // The context is filled by hand and only points at p, which must therefore stay alive and
  // unresized during the test.
  RectOptCtx c{};
  c.pPairs = p.data();
  c.iCount = 12;
  c.iWidth = 640;
  c.iHeight = 360;
  MatD* J = KESTRUM_qtxCreateMat(0, 12, 6);
  VecD* r0 = KESTRUM_qtxCreateVector(0, 12);
  VecD* r1 = KESTRUM_qtxCreateVector(0, 12);
  // Deliberately not the parameters the pairs were turned by, so the derivative is checked where
  // the residuals are not zero.
  const double at[6] = {0.003, 0.002, -0.004, 0.001, 0.005, 0.02};
  RectOpt_Jacobian(&c, at, J);
  for (int k = 0; k < 6; ++k) {
    double a[6], b[6];
    std::copy(at, at + 6, a);
    std::copy(at, at + 6, b);
    const double h = 1e-6;
    a[k] -= h;
    b[k] += h;
    RectOpt_Residuals(&c, a, r0);
    RectOpt_Residuals(&c, b, r1);
    for (int i = 0; i < 12; ++i) {
      const double num = (KESTRUM_qtxvGet(r1, i) - KESTRUM_qtxvGet(r0, i)) / (2 * h);
      // The tolerance grows with the slope, because rounding in the difference quotient grows with
      // the size of the residuals.
      EXPECT_NEAR(KESTRUM_qtxmGet(J, i, k), num, 1e-6 * (1 + std::fabs(num))) << "pair " << i << " param " << k;
    }
  }
  KESTRUM_qtxReleaseMat(&J);
  KESTRUM_qtxReleaseVector(&r0);
  KESTRUM_qtxReleaseVector(&r1);
}

TEST(RectOpt, AngleAndCostChecks) {
  struct Case {
    double p1, p5, rms;
    float limit;
    int want;
  };
  // The cases sit on the edges. |p1| above 0.1 or |p5| above 0.4 gives 0; |p1| at 0.1, |p5| from
  // 0.1 to 0.4, or a cost not below the limit gives 1; the rest give 2.
  const Case cases[] = {{0.1, 0.0, 0.1, 5.0f, 1},  {0.1000001, 0.0, 0.1, 5.0f, 0}, {-0.0999, 0.0, 0.1, 5.0f, 2},
                        {0.0, 0.4, 0.1, 5.0f, 1},  {0.0, -0.4000001, 0.1, 5.0f, 0}, {0.0, 0.1, 0.1, 5.0f, 1},
                        {0.0, 0.0999, 0.1, 5.0f, 2}, {0.0, 0.0, 5.0, 5.0f, 1},      {0.0, 0.0, 4.999, 5.0f, 2}};
  for (const Case& k : cases) {
    RectOptCtx c{};
    c.adParam[1] = k.p1;
    c.adParam[5] = k.p5;
    c.dRms = k.rms;
    float limit = k.limit;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RectOpt_Classify(&c, &limit), k.want) << k.p1 << " " << k.p5 << " " << k.rms;
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, k.want == 0 ? "Rotatin angle is too big, maybe error!\n" : "");
    // Only result 2 writes the limit, so a caller that keeps passing the same variable holds the
    // lowest cost accepted so far.
    EXPECT_EQ(limit, k.want == 2 ? static_cast<float>(k.rms) : k.limit);
  }
}

// Seven pairs are the least the fit accepts; six, a zero width or a null context answer 0.
TEST(RectOpt, PairCountAndSizesRejectedBeforeWork) {
  const std::vector<MatchPair> p(7, MatchPair{1, 2, 3, 2, 0});
  RectOptCtx* c = RectOpt_Create(0);
  float limit = 10;
  EXPECT_EQ(RectOpt_SolveChecked(c, p.data(), 6, 640, 360, &limit), 0);
  EXPECT_EQ(c->iCount, 0);  // nothing stored
  EXPECT_EQ(RectOpt_SolveChecked(c, p.data(), 7, 0, 360, &limit), 0);
  EXPECT_EQ(RectOpt_SolveChecked(nullptr, p.data(), 7, 640, 360, &limit), 0);
  EXPECT_NE(RectOpt_SolveChecked(c, p.data(), 7, 640, 360, &limit), 0);
  RectOpt_Release(&c);
  // Missing memory for the fit: not solved, identities.
  RectOptCtx* d = RectOpt_Create(0);
  MMemTest_FailAllocation(1, 1);
  RectOpt_SolveChecked(d, p.data(), 7, 640, 360, &limit);
  MMemTest_FailAllocation(0, 0);
  double hm[9], ha[9];
  // The answer 0 means not solved, but both matrices are still written as identities, so a caller
  // that ignores it leaves the views as they are.
  EXPECT_EQ(RectOpt_GetHomographies(d, hm, ha), 0u);
  EXPECT_EQ(hm[0], 1.0);
  EXPECT_EQ(ha[1], 0.0);
  RectOpt_Release(&d);
}

// The limit is relative to the largest diagonal entry: 3e-9 is dropped only because 5 is present.
// The context remembers the dropped indices, so the restore has to follow the drop on the same
// context.
TEST(RectOpt, WeakParametersLeaveTheSystemAndComeBackAsZeros) {
  RectOptCtx c{};
  MatD* A = KESTRUM_qtxCreateMat(0, 6, 6);
  VecD* g = KESTRUM_qtxCreateVector(0, 6);
  const double diag[6] = {4, 1e-10, 2, 3e-9, 5, 1};  // 1e-9 x 5 = 5e-9 marks two
  for (int i = 0; i < 6; ++i) {
    KESTRUM_qtxmSet(A, i, i, diag[i]);
    KESTRUM_qtxmSet(A, i, (i + 1) % 6, 0.5 + i);
    KESTRUM_qtxvSet(g, i, 10 + i);
  }
  // Matrix and vector go in by address because smaller ones come back; old indices 0, 2, 4, 5
  // become 0 to 3.
  ASSERT_TRUE(RectOpt_DropWeakParams(&c, &A, &g));
  ASSERT_EQ(c.iDropped, 2);
  EXPECT_EQ(c.aiDropped[0], 1);
  EXPECT_EQ(c.aiDropped[1], 3);
  ASSERT_EQ(A->rows, 4u);
  EXPECT_EQ(KESTRUM_qtxmGet(A, 1, 1), 2.0);
  EXPECT_EQ(KESTRUM_qtxmGet(A, 1, 2), 0.0);  // (2, 3) left with column 3
  EXPECT_EQ(KESTRUM_qtxmGet(A, 3, 0), 5.5);  // (5, 0)
  // Entry 2 is the old entry 4, set to 10 + 4.
  EXPECT_EQ(KESTRUM_qtxvGet(g, 2), 14.0);
  VecD* s = KESTRUM_qtxCreateVector(0, 4);
  for (int i = 0; i < 4; ++i) KESTRUM_qtxvSet(s, i, i + 1);
  ASSERT_TRUE(RectOpt_RestoreStep(&c, &s));
  const double want[6] = {1, 0, 2, 0, 3, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(KESTRUM_qtxvGet(s, i), want[i]);
  KESTRUM_qtxReleaseMat(&A);
  KESTRUM_qtxReleaseVector(&g);
  KESTRUM_qtxReleaseVector(&s);
}

// The second argument selects the matrix (0) or its derivative by the angle (1), which is checked
// by central differences.
TEST(RectOpt, AxisRotationsAndTheirDerivatives) {
  for (char axis : {'x', 'y', 'z'}) {
    double R[9], dR[9], a[9], b[9];
    ASSERT_EQ(RectOpt_AxisRotation(axis, 0, R, 0.3), 0);
    ASSERT_EQ(RectOpt_AxisRotation(axis, 1, dR, 0.3), 0);
    RectOpt_AxisRotation(axis, 0, a, 0.3 - 1e-6);
    RectOpt_AxisRotation(axis, 0, b, 0.3 + 1e-6);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(dR[k], (b[k] - a[k]) / 2e-6, 1e-6) << axis << k;
    // A rotation: R R^T = I.
    const cv::Matx33d M(R);
    const cv::Matx33d I = M * M.t();
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(I.val[k], k % 4 == 0 ? 1 : 0, 1e-12);
  }
  double Ry[9];
  RectOpt_AxisRotation('y', 0, Ry, 0.5);
  EXPECT_NEAR(Ry[2], -std::sin(0.5), 1e-15);  // the sign of Ry
  double o[9];
  // An unknown axis letter is reported as 2, where a valid one gives 0.
  EXPECT_EQ(RectOpt_AxisRotation('w', 0, o, 0.1), 2);
}

}  // namespace
