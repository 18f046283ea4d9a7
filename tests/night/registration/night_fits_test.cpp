// Robust fits against OpenCV's estimators on pairs with outliers, the
// estimators' limits, and the acceptance limits on each side.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <random>
#include <vector>

#include "night/registration/night_estimators.h"
#include "night/registration/night_fits.h"

namespace {

struct Pairs {
  NightArrayHolder<NightPoint2f> src, dst;
  std::vector<cv::Point2f> cs, cd;
};

cv::Point2d Apply(const double* h, double x, double y) {
  const double w = h[6] * x + h[7] * y + h[8];
  return {(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w};
}

// n pairs through h with Gaussian jitter, a fraction of them replaced by
// outliers far away.
void MakePairs(Pairs* p, const double* h, int n, double outlierFrac, unsigned seed, double jitter = 0.2) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(0, 960), uy(0, 640), far(-60, 60);
  std::normal_distribution<double> nz(0, jitter);
  for (int i = 0; i < n; ++i) {
    const double x = ux(rng), y = uy(rng);
    cv::Point2d d = Apply(h, x, y);
    d.x += nz(rng), d.y += nz(rng);
    if (i < outlierFrac * n) d.x += 20 + std::fabs(far(rng)), d.y += far(rng);
    NightArray_PushBack(p->src.get(), NightPoint2f{float(x), float(y)});
    NightArray_PushBack(p->dst.get(), NightPoint2f{float(d.x), float(d.y)});
    p->cs.emplace_back(float(x), float(y));
    p->cd.emplace_back(float(d.x), float(d.y));
  }
}

double CornerError(const double* a, const double* b) {
  double e = 0;
  for (auto c : {cv::Point2d(0, 0), cv::Point2d(959, 0), cv::Point2d(0, 639), cv::Point2d(959, 639)})
    e = std::max(e, cv::norm(Apply(a, c.x, c.y) - Apply(b, c.x, c.y)));
  return e;
}

}  // namespace

TEST(NightFits, HomographyNoWorseThanOpenCV) {
  const double h[9] = {1.002, 0.004, 5.3, -0.003, 0.999, -3.1, 2e-6, -1e-6, 1};
  for (unsigned seed : {1u, 2u, 3u}) {
    Pairs p;
    MakePairs(&p, h, 300, 0.3, seed);
    double m[9];
    std::vector<u8> mask(300, 7);
    ASSERT_EQ(NightReg_FitHomography(p.src.get(), p.dst.get(), m, mask.data(), 1.0), NIGHT_FIT_OK);
    cv::Mat ref = cv::findHomography(p.cs, p.cd, cv::RANSAC, 1.0, cv::noArray(), 2000, 0.995);
    // One linear refinement on the inliers (OpenCV's is iterative and
    // geometric): within 0.3 px of the truth and of OpenCV's model at the
    // corners of the 960 x 640 field.
    EXPECT_LT(CornerError(m, h), 0.3);
    EXPECT_LT(CornerError(m, ref.ptr<double>()), 0.3);
    EXPECT_LT(CornerError(ref.ptr<double>(), h), 0.3);
    int inl = 0;
    for (int i = 0; i < 300; ++i) inl += mask[i];
    EXPECT_GE(inl, 180);  // nearly all 210 true inliers
    for (int i = 0; i < 90; ++i) EXPECT_EQ(mask[i], 0) << i;  // the outliers
    // Deterministic: a second run gives the same model and mask.
    double m2[9];
    std::vector<u8> mask2(300);
    ASSERT_EQ(NightReg_FitHomography(p.src.get(), p.dst.get(), m2, mask2.data(), 1.0), NIGHT_FIT_OK);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], m2[i]);
    EXPECT_EQ(mask, mask2);
  }
}

TEST(NightFits, AffineNoWorseThanOpenCV) {
  const double a[9] = {0.9998, -0.0087, 4.25, 0.0087, 0.9998, -2.5, 0, 0, 1};
  for (unsigned seed : {4u, 5u}) {
    Pairs p;
    MakePairs(&p, a, 200, 0.3, seed);
    double m[9];
    std::vector<u8> mask(200);
    ASSERT_EQ(NightReg_FitAffine(p.src.get(), p.dst.get(), m, mask.data(), 2.0), NIGHT_FIT_OK);
    EXPECT_EQ(m[6], 0);
    EXPECT_EQ(m[7], 0);
    EXPECT_EQ(m[8], 1);
    cv::Mat ref = cv::estimateAffine2D(p.cs, p.cd, cv::noArray(), cv::RANSAC, 2.0, 2000, 0.99);
    double r9[9] = {ref.at<double>(0, 0), ref.at<double>(0, 1), ref.at<double>(0, 2), ref.at<double>(1, 0),
                    ref.at<double>(1, 1), ref.at<double>(1, 2), 0, 0, 1};
    const double ours = CornerError(m, a), theirs = CornerError(r9, a);
    EXPECT_LT(ours, 0.3);
    EXPECT_LE(ours, theirs + 0.05) << ours << " vs " << theirs;
  }
}

TEST(NightFits, SampleSizesAndThresholds) {
  const double h[9] = {1, 0, 3, 0, 1, -2, 0, 0, 1};
  // Fewer pairs than a sample: no model, an all-zero mask.
  Pairs three;
  MakePairs(&three, h, 3, 0, 7, 0);
  double m[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  std::vector<u8> mask(3, 1);
  EXPECT_EQ(NightReg_FitHomography(three.src.get(), three.dst.get(), m, mask.data(), 1.0), NIGHT_FIT_NO_MODEL);
  EXPECT_EQ(mask, std::vector<u8>(3, 0));
  EXPECT_EQ(m[0], 9);
  // Exactly four pairs in general position: fitted without refinement.
  Pairs four;
  MakePairs(&four, h, 4, 0, 8, 0);
  ASSERT_EQ(NightReg_FitHomography(four.src.get(), four.dst.get(), m, nullptr, 1.0), NIGHT_FIT_OK);
  EXPECT_LT(CornerError(m, h), 1e-3);
  // A threshold of 0 or below is 3 pixels: a pair 2.5 px off is an inlier
  // there and an outlier at 2 px.
  Pairs p;
  MakePairs(&p, h, 40, 0, 9, 0);
  p.dst[0].x += 2.5f;
  for (double t : {0.0, -1.0, 3.0, 2.0}) {
    std::vector<u8> mk(40);
    ASSERT_EQ(NightReg_FitHomography(p.src.get(), p.dst.get(), m, mk.data(), t), NIGHT_FIT_OK);
    EXPECT_EQ(mk[0], t == 2.0 ? 0 : 1) << t;
  }
}

// The estimators refuse more than 500 pairs and take 500.
TEST(NightFits, FiveHundredPairs) {
  const double h[9] = {1, 0, 1.5, 0, 1, 0.5, 0, 0, 1};
  for (int n : {500, 501}) {
    Pairs p;
    MakePairs(&p, h, n, 0.1, 10);
    double m[9];
    std::vector<u8> mask(n);
    EXPECT_EQ(NightReg_FitHomography(p.src.get(), p.dst.get(), m, mask.data(), 1.0),
              n <= 500 ? NIGHT_FIT_OK : NIGHT_FIT_NO_MODEL)
        << n;
  }
}

TEST(NightEstimators, DegenerateSamples) {
  NightHomographyEstimator est;
  NightHomographyEstimator_Init(&est, 4);
  NightArrayHolder<NightPoint2f> a, b;
  for (int i = 0; i < 4; ++i) {
    NightArray_PushBack(a.get(), NightPoint2f{5.0f, float(i * 10)});  // one x: no spread
    NightArray_PushBack(b.get(), NightPoint2f{float(i), float(i * 3)});
  }
  double m[9];
  EXPECT_EQ(est.FitModel(a.get(), b.get(), m), 0);
  // Collinear triples are found; a slightly bent one is not.
  const NightPoint2f line[] = {{0, 0}, {1, 1}, {2, 2}, {5, 9}};
  const NightPoint2f bent[] = {{0, 0}, {1, 1}, {2, 2.01f}, {5, 9}};
  EXPECT_FALSE(est.SampleNotCollinear(line, 4));
  EXPECT_TRUE(est.SampleNotCollinear(bent, 4));
  EXPECT_TRUE(est.SampleNotCollinear(line, 2));
  // All pairs on one line: every sample is collinear, so the robust fit fails.
  NightArrayHolder<NightPoint2f> la, lb;
  for (int i = 0; i < 20; ++i) {
    NightArray_PushBack(la.get(), NightPoint2f{float(i), float(2 * i)});
    NightArray_PushBack(lb.get(), NightPoint2f{float(i + 1), float(2 * i)});
  }
  u8 mask[500];
  EXPECT_FALSE(est.EstimateRobust(la.get(), lb.get(), m, mask, 2000, 1.0, 0.995));
  EXPECT_FALSE(est.EstimateRobust(la.get(), lb.get(), m, mask, 0, 1.0, 0.995));
}

TEST(NightAccept, LimitsOnEachSide) {
  const double c10 = std::cos(10 * M_PI / 180), s10 = std::sin(10 * M_PI / 180);
  const struct {
    const char* what;
    double m[9];
    int accept;
  } cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1},
      {"rotation 10 with shift", {c10, -s10, 150, s10, c10, -150, 0, 0, 1}, 1},
      {"scale 1.02", {1.02, 0, 0, 0, 1.02, 0, 0, 0, 1}, 1},
      {"scale 1.03", {1.03, 0, 0, 0, 1.03, 0, 0, 0, 1}, 0},
      {"scale 0.975", {0.975, 0, 0, 0, 0.975, 0, 0, 0, 1}, 1},
      {"scale 0.97", {0.97, 0, 0, 0, 0.97, 0, 0, 0, 1}, 0},
      {"shift x 200", {1, 0, 200, 0, 1, 0, 0, 0, 1}, 1},
      {"shift x 200.5", {1, 0, 200.5, 0, 1, 0, 0, 0, 1}, 0},
      {"shift x -200.5", {1, 0, -200.5, 0, 1, 0, 0, 0, 1}, 0},
      {"shift y -200", {1, 0, 0, 0, 1, -200, 0, 0, 1}, 1},
      {"shift y 200.5", {1, 0, 0, 0, 1, 200.5, 0, 0, 1}, 0},
      {"shear 0.03", {1, 0.03, 0, 0, 1, 0, 0, 0, 1}, 1},
      {"shear 0.05", {1, 0.05, 0, 0, 1, 0, 0, 0, 1}, 0},
      {"mirror", {-1, 0, 0, 0, 1, 0, 0, 0, 1}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(NightReg_AcceptTransform(0, c.m), c.accept) << c.what;
}

TEST(NightFits, LeastSquares) {
  const double h[9] = {1.01, 0.002, 3, -0.001, 0.995, -4, 1e-5, 2e-5, 1};
  Pairs p;
  MakePairs(&p, h, 30, 0, 11, 0);
  double m[9];
  ASSERT_EQ(NightReg_LsqHomography(nullptr, p.src.get(), p.dst.get(), m), 1);
  EXPECT_LT(CornerError(m, h), 1e-3);
  ASSERT_EQ(NightReg_LsqAffine(nullptr, p.src.get(), p.dst.get(), m), 1);
  EXPECT_EQ(m[6], 0);
  EXPECT_EQ(m[8], 1);
  NightArray_Resize(p.dst.get(), 29);
  EXPECT_EQ(NightReg_LsqHomography(nullptr, p.src.get(), p.dst.get(), m), 0);
  EXPECT_EQ(NightReg_LsqAffine(nullptr, p.src.get(), p.dst.get(), m), 0);
}
