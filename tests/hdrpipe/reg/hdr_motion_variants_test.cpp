// Motion estimation variants: the 4-sample iteration table from its rule,
// the affine and constrained projective estimators against OpenCV's
// estimateAffine2D / estimateAffinePartial2D with 30 % outliers, the
// acceptance count on each side, the L1 inlier rule, degenerate spreads and
// the allocating wrappers under allocation failure.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "support/fixtures.h"
#include "hdrpipe/reg/hdr_motion.h"
#include "hdrpipe/reg/hdr_motion_variants.h"

namespace {

// Holds matched points as four parallel float columns, the layout whose raw pointers the
// estimators take. add is what keeps the columns at one length, and size reads x1 alone. Narrowing
// to float rounds coordinates near 600 by up to about 3e-5, so even "exact" data carries that
// error and the tests compare with tolerances.
struct Pairs {
  std::vector<float> x1, y1, x2, y2;
  int size() const { return static_cast<int>(x1.size()); }
  void add(double a, double b, double c, double d) {
    x1.push_back(float(a));
    y1.push_back(float(b));
    x2.push_back(float(c));
    y2.push_back(float(d));
  }
};

// Affine truth and 30 % outliers, with noise on the inliers.
Pairs AffineBracket(const double A[6], int count, double outlierShare, double noise, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(10, 630), uy(10, 470), off(-60, 60);
  std::normal_distribution<double> nz(0.0, noise);
  Pairs p;
  // The outliers take the lowest indices and the share is truncated to a whole count: 120 pairs at
  // 0.3 give indices 0 to 35.
  const int outliers = static_cast<int>(count * outlierShare);
  for (int i = 0; i < count; ++i) {
    const double x = ux(rng), y = uy(rng);
    double X = A[0] * x + A[1] * y + A[2], Y = A[3] * x + A[4] * y + A[5];
    if (i < outliers) {
      // The offset runs from -40 to 80 in X and, below, from -80 to 40 in Y. It is not centred on
      // zero, so a plain mean or a fit over all pairs would be pulled off the truth.
      X += off(rng) + 20;
      Y += off(rng) - 20;
    } else if (noise > 0) {
      X += nz(rng);
      Y += nz(rng);
    }
    p.add(x, y, X, Y);
  }
  return p;
}

// OpenCV takes interleaved points, so the two columns are zipped together here.
std::vector<cv::Point2f> Pts(const std::vector<float>& x, const std::vector<float>& y) {
  std::vector<cv::Point2f> v;
  for (size_t i = 0; i < x.size(); ++i) v.emplace_back(x[i], y[i]);
  return v;
}

TEST(HdrMotionVariants, IterationTableFollowsItsRule) {
  for (int i = 0; i < HDR_RANSAC_ITERS4_SIZE - 1; ++i) {
    // Entry i stands for the inlier ratio w = (i + 35) / 200. The rule is the number of draws
    // after which the chance that no 4-pair sample was free of outliers falls to 0.01. For i = 65,
    // w = 0.5 and w^4 = 0.0625, so log(0.01) / log(0.9375) = 71.36, floored to 71.
    const double w = (i + 35) / 200.0;
    const u32 want = static_cast<u32>(std::floor(std::log(0.01) / std::log(1.0 - std::pow(w, 4))));
    EXPECT_EQ(HdrRansacIters4[i], want) << i;
  }
  EXPECT_EQ(HdrRansacIters4[0], 4907u);
  EXPECT_EQ(HdrRansacIters4[65], 71u);
  EXPECT_EQ(HdrRansacIters4[HDR_RANSAC_ITERS4_SIZE - 1], 0u);
  // Ratios below 0.175 take entry 0, capped at 1000; 0.5 takes entry 65.
  EXPECT_EQ(HdrMotion_ItersForRatio4(0.0), 1000u);
  EXPECT_EQ(HdrMotion_ItersForRatio4(0.5), 71u);
  EXPECT_EQ(HdrMotion_ItersForRatio4(1.0), 0u);
  EXPECT_EQ(HdrMotion_ItersForRatio4(0.4975), HdrRansacIters4[65]);  // 99.5 + 0.5 -> 100
  // 0.4974 * 200 + 0.5 = 99.98 truncates to 99, and 99 - 35 = 64. The lookup thus rounds the ratio
  // to the nearest step of 0.005.
  EXPECT_EQ(HdrMotion_ItersForRatio4(0.4974), HdrRansacIters4[64]);
}

TEST(HdrMotionVariants, AffineMatchesOpenCvWithOutliers) {
  // Each truth is a row-major 2 x 3 matrix, while the estimator splits its result: m[0], m[1],
  // t[0] form the first row and m[2], m[3], t[1] the second.
  const double truths[][6] = {{1.02, 0.03, 5.5, -0.02, 0.98, -3.25}, {0.95, -0.1, 12, 0.08, 1.05, 7}};
  for (const auto& A : truths) {
    const Pairs p = AffineBracket(A, 120, 0.3, 0.15, 7);
    // The caller owns the scratch memory; these tests provide five u32 per pair.
    std::vector<u32> work(static_cast<size_t>(p.size()) * 5);
    double m[4], t[2];
    ASSERT_EQ(HdrMotion_EstimateAffineRansac(work.data(), 640, 480, p.x1.data(), p.y1.data(), p.x2.data(),
                                             p.y2.data(), p.size(), m, t),
              0);
    std::vector<uchar> mask;
    // The two estimators draw different samples, and OpenCV's limit of 1.0 is a Euclidean distance
    // rather than an L1 one, so their inlier sets may differ by a few noisy pairs. The results can
    // agree only within a tolerance.
    cv::Mat cvA = cv::estimateAffine2D(Pts(p.x1, p.y1), Pts(p.x2, p.y2), mask, cv::RANSAC, 1.0);
    ASSERT_FALSE(cvA.empty());
    // Comparing mapped points over the whole frame weighs each coefficient by its effect in
    // pixels: an error of 0.0002 in m[0] is nothing at x = 0 but 0.128 at x = 640.
    for (double x : {0.0, 320.0, 640.0})
      for (double y : {0.0, 240.0, 480.0}) {
        const double X = m[0] * x + m[1] * y + t[0], Y = m[2] * x + m[3] * y + t[1];
        const double cX = cvA.at<double>(0, 0) * x + cvA.at<double>(0, 1) * y + cvA.at<double>(0, 2);
        const double cY = cvA.at<double>(1, 0) * x + cvA.at<double>(1, 1) * y + cvA.at<double>(1, 2);
        EXPECT_NEAR(X, cX, 0.15) << x << "," << y;
        EXPECT_NEAR(Y, cY, 0.15) << x << "," << y;
        const double tX = A[0] * x + A[1] * y + A[2], tY = A[3] * x + A[4] * y + A[5];
        EXPECT_NEAR(X, tX, 0.2);
        EXPECT_NEAR(Y, tY, 0.2);
      }
  }
}

// k exact pairs of the shift (4, -3) spread over the frame, then pairs that
// fit no model.
Pairs Spread(int inliers, int outliers) {
  Pairs p;
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> ux(20, 620), uy(20, 460);
  // Redraws until each inlier is at least 80 away in L1 distance from those before it. The loop
  // ends only while there is room: eight excluded diamonds of 2 * 80 * 80 cover at most 102400 of
  // the 600 x 440 = 264000 area, but a much larger count could spin forever.
  while (p.size() < inliers) {
    const double x = ux(rng), y = uy(rng);
    bool close = false;
    for (int i = 0; i < p.size(); ++i) close = close || std::fabs(x - p.x1[i]) + std::fabs(y - p.y1[i]) < 80;
    if (!close) p.add(x, y, x + 4, y - 3);
  }
  // Each outlier moves by (-30, 45), which differs from the shift (4, -3) by 34 + 48 = 82 in L1,
  // far beyond the inlier limit of 1.
  for (int i = 0; i < outliers; ++i) p.add(100 + 97 * i, 400 - 61 * i, 100 + 97 * i - 30, 400 - 61 * i + 45);
  return p;
}

TEST(HdrMotionVariants, AffineAcceptanceFloorOfEightPairs) {
  // Up to 44 pairs the accepted count is 8: 7 of 8 or 7 of 9 agreeing is not
  // enough, 8 of 8 or 8 of 9 is.
  struct Case {
    // want is the return code: 0 for an accepted model, 3 for too few agreeing pairs. The cases
    // {7, 2} and {8, 1} both have nine pairs, so the agreeing count alone decides between them.
    int inliers, outliers, want;
  } cases[] = {{7, 1, 3}, {8, 0, 0}, {7, 2, 3}, {8, 1, 0}};
  for (const Case& c : cases) {
    const Pairs p = Spread(c.inliers, c.outliers);
    std::vector<u32> work(static_cast<size_t>(p.size()) * 5);
    double m[4], t[2];
    const i32 rc = HdrMotion_EstimateAffineRansac(work.data(), 640, 480, p.x1.data(), p.y1.data(), p.x2.data(),
                                                  p.y2.data(), p.size(), m, t);
    EXPECT_EQ(rc, c.want) << c.inliers << "/" << p.size();
    // Accepted or not, the best model is the shift.
    EXPECT_NEAR(t[0], 4.0, 1e-3);
    EXPECT_NEAR(t[1], -3.0, 1e-3);
    EXPECT_NEAR(m[0], 1.0, 1e-5);
    EXPECT_NEAR(m[1], 0.0, 1e-5);
  }
}

TEST(HdrMotionVariants, AffineInlierIsWithinUnitL1Distance) {
  // Eight exact pairs and one off by (0.6, 0.39): at L1 0.99 it agrees and
  // enters the final fit, which moves off the exact shift.
  for (double dy : {0.39}) {
    Pairs p = Spread(8, 0);
    p.add(500, 420, 504 + 0.6, 417 + dy);
    std::vector<u32> work(static_cast<size_t>(p.size()) * 5);
    double m[4], t[2];
    ASSERT_EQ(HdrMotion_EstimateAffineRansac(work.data(), 640, 480, p.x1.data(), p.y1.data(), p.x2.data(),
                                             p.y2.data(), p.size(), m, t),
              0);
    const double X = m[0] * 500 + m[1] * 420 + t[0];
    // In a least squares fit with a free shift, a point pulls the result at its own position by at
    // least 1/n of its offset, here 0.6 / 9 = 0.067. Were the ninth pair left out, X would stay at
    // 504 up to rounding, so 0.05 separates the two outcomes.
    EXPECT_GT(X - 504, 0.05);
  }
}

TEST(HdrMotionVariants, AffineFewPairsAndDegenerateSpread) {
  Pairs p;
  p.add(10, 10, 13, 8);
  p.add(50, 20, 52, 19);
  p.add(30, 90, 34, 85);
  std::vector<u32> work(20);
  double m[4], t[2];
  EXPECT_EQ(HdrMotion_EstimateAffineRansac(work.data(), 640, 480, p.x1.data(), p.y1.data(), p.x2.data(),
                                           p.y2.data(), 3, m, t),
            2);
  // Three pairs would determine an affine map, yet the estimator refuses them with code 2 and
  // writes the identity plus the mean displacement. In y that is (-2 - 1 - 5) / 3 = -2.667.
  EXPECT_NEAR(t[0], (3 + 2 + 4) / 3.0, 1e-6);
  EXPECT_NEAR(t[1], (-2 - 1 - 5) / 3.0, 1e-6);
  EXPECT_EQ(m[0], 1.0);
  EXPECT_EQ(m[1], 0.0);
  // Points on one line: degenerate, identity and the mean shift.
  Pairs l;
  // These points lie on y = x / 2, so x and y each have spread and only the determinant of the
  // centred moments shows the degeneracy: 7000 * 1750 - 3500 * 3500 = 0.
  for (int i = 0; i < 6; ++i) l.add(10 + i * 20, 5 + i * 10, 12 + i * 20, 4 + i * 10);
  EXPECT_EQ(HdrMotion_FitAffine(l.x1.data(), l.y1.data(), l.x2.data(), l.y2.data(), 6, m, t), 3);
  EXPECT_EQ(m[0], 1.0);
  EXPECT_EQ(m[3], 1.0);
  EXPECT_NEAR(t[0], 2.0, 1e-9);
  EXPECT_NEAR(t[1], -1.0, 1e-9);
  // Exact affine data: the fit reproduces it.
  const double A[6] = {1.1, -0.2, 3, 0.15, 0.9, -4};
  const Pairs e = AffineBracket(A, 20, 0.0, 0.0, 3);
  ASSERT_EQ(HdrMotion_FitAffine(e.x1.data(), e.y1.data(), e.x2.data(), e.y2.data(), 20, m, t), 0);
  EXPECT_NEAR(m[0], 1.1, 1e-5);
  EXPECT_NEAR(m[1], -0.2, 1e-5);
  EXPECT_NEAR(m[2], 0.15, 1e-5);
  EXPECT_NEAR(m[3], 0.9, 1e-5);
  // The shift is the value at the origin, outside the data, so it needs a wider tolerance than m:
  // an error of 1e-6 in m[0] at a mean x near 320 moves t[0] by about 3e-4.
  EXPECT_NEAR(t[0], 3, 1e-3);
  EXPECT_NEAR(t[1], -4, 1e-3);
}

TEST(HdrMotionVariants, SimilarityMatchesOpenCvPartialAffine) {
  struct Truth {
    double s, theta, tx, ty;
  } truths[] = {{1.03, 0.02, 6, -4}, {0.97, -0.035, -9, 3.5}};
  for (const Truth& tr : truths) {
    const double a = tr.s * std::cos(tr.theta), b = tr.s * std::sin(tr.theta);
    const double A[6] = {a, -b, tr.tx, b, a, tr.ty};
    const Pairs p = AffineBracket(A, 100, 0.3, 0.1, 11);
    std::vector<u32> work(static_cast<size_t>(p.size()) * 5);
    double m[4], t[2], pp[2];
    ASSERT_EQ(HdrMotion_EstimateSimilarityRansac(work.data(), 640, 480, p.x1.data(), p.y1.data(), p.x2.data(),
                                                 p.y2.data(), p.size(), m, t, pp),
              0);
    // The denominator slopes come back twice, in pp and in the first two entries of m.
    EXPECT_EQ(pp[0], m[0]);
    EXPECT_EQ(pp[1], m[1]);
    std::vector<uchar> mask;
    cv::Mat cvA = cv::estimateAffinePartial2D(Pts(p.x1, p.y1), Pts(p.x2, p.y2), mask, cv::RANSAC, 1.0);
    ASSERT_FALSE(cvA.empty());
    for (double x : {0.0, 320.0, 640.0})
      for (double y : {0.0, 240.0, 480.0}) {
        // Here m is not a 2 x 2 matrix: m[0], m[1], m[2] form the denominator and m[3] is the
        // rotation term. A pure similarity has zero slopes, m[2] = 1 / a, m[3] = b / a and t =
        // (tx, ty) / a. For scale 1.03 and angle 0.02 that is m[2] about 0.971, m[3] about 0.020
        // and t[0] about 5.83.
        const double D = m[0] * x + m[1] * y + m[2];
        const double X = (x - m[3] * y + t[0]) / D, Y = (m[3] * x + y + t[1]) / D;
        const double cX = cvA.at<double>(0, 0) * x + cvA.at<double>(0, 1) * y + cvA.at<double>(0, 2);
        const double cY = cvA.at<double>(1, 0) * x + cvA.at<double>(1, 1) * y + cvA.at<double>(1, 2);
        EXPECT_NEAR(X, cX, 0.2) << x << "," << y;
        EXPECT_NEAR(Y, cY, 0.2) << x << "," << y;
      }
  }
}

TEST(HdrMotionVariants, SimilarityFitExactAndDegenerate) {
  // Exact constrained projective data (small denominator slopes).
  const double M[4] = {2e-5, -1e-5, 0.98, 0.03}, T[2] = {4, -6};
  Pairs p;
  for (int i = 0; i < 12; ++i) {
    // Four columns by three rows, with i added to y so that no two points share a row.
    const double x = 20 + (i % 4) * 150, y = 30 + (i / 4) * 170 + i;
    const double D = M[0] * x + M[1] * y + M[2];
    p.add(x, y, (x - M[3] * y + T[0]) / D, (M[3] * x + y + T[1]) / D);
  }
  double m[4], t[2], pp[2];
  ASSERT_EQ(HdrMotion_FitSimilarityProjective(p.x1.data(), p.y1.data(), p.x2.data(), p.y2.data(), 12, m, t, pp), 0);
  for (int i = 0; i < 12; ++i) {
    const double x = p.x1[i], y = p.y1[i];
    const double D = m[0] * x + m[1] * y + m[2];
    // The fit is judged by where it sends the points, not by its coefficients, because small
    // errors in slopes, scale and shift can offset each other.
    EXPECT_NEAR((x - m[3] * y + t[0]) / D, p.x2[i], 2e-3);
    EXPECT_NEAR((m[3] * x + y + t[1]) / D, p.y2[i], 2e-3);
  }
  // Three pairs give six equations for the six unknowns, but the fit still refuses them.
  EXPECT_EQ(HdrMotion_FitSimilarityProjective(p.x1.data(), p.y1.data(), p.x2.data(), p.y2.data(), 3, m, t, pp),
            HDR_MOTION_TOO_FEW);
  // One point repeated: every centred moment is 0.
  Pairs d;
  for (int i = 0; i < 5; ++i) d.add(100, 50, 103, 49);
  EXPECT_EQ(HdrMotion_FitSimilarityProjective(d.x1.data(), d.y1.data(), d.x2.data(), d.y2.data(), 5, m, t, pp),
            HDR_MOTION_DEGENERATE);
  // The fallback has m[0] = 1 and m[2] = 0, which is not the identity in the denominator form
  // above. The mapping formula therefore applies to m only after a return of 0.
  EXPECT_EQ(m[0], 1.0);
  EXPECT_EQ(m[2], 0.0);
  EXPECT_NEAR(t[0], 3.0, 1e-9);
  EXPECT_NEAR(t[1], -1.0, 1e-9);
}

TEST(HdrMotionVariants, AllocatingWrappersUnderAllocationFailure) {
  const double A[6] = {1, 0, 3, 0, 1, -2};
  const Pairs p = AffineBracket(A, 40, 0.3, 0.0, 5);
  // The value 7 marks the outputs, so any write on the failure path would show.
  double m[4] = {7, 7, 7, 7}, t[2] = {7, 7}, pp[2] = {7, 7};
  {
    // The failure stays in force for all three calls and is lifted when this block closes, so the
    // wrappers called further down get their memory.
    vltest::AllocFailure af(1, true);
    EXPECT_EQ(HdrMotion_EstimateAffineRansacAlloc(0, 640, 480, p.x1.data(), p.y1.data(), p.x2.data(), p.y2.data(),
                                                  p.size(), m, t),
              4);
    EXPECT_EQ(HdrMotion_EstimateSimilarityRansacAlloc(0, 640, 480, p.x1.data(), p.y1.data(), p.x2.data(),
                                                      p.y2.data(), p.size(), m, t, pp),
              4);
    EXPECT_EQ(HdrMotion_EstimateRansacAlloc(0, 640, 480, p.x1.data(), p.y1.data(), p.x2.data(), p.y2.data(),
                                            p.size(), m, t, pp),
              4);
  }
  EXPECT_EQ(m[0], 7.0);
  EXPECT_EQ(t[1], 7.0);
  EXPECT_EQ(pp[0], 7.0);
  // With memory each wrapper gives its estimator's answer.
  std::vector<u32> work(static_cast<size_t>(p.size()) * 5);
  double m2[4], t2[2], p2[2];
  EXPECT_EQ(HdrMotion_EstimateAffineRansacAlloc(0, 640, 480, p.x1.data(), p.y1.data(), p.x2.data(), p.y2.data(),
                                                p.size(), m, t),
            HdrMotion_EstimateAffineRansac(work.data(), 640, 480, p.x1.data(), p.y1.data(), p.x2.data(),
                                           p.y2.data(), p.size(), m2, t2));
  // Exact equality is meant: the same pairs must give the same samples, and so the same bits, in
  // both runs. The two calls write to separate outputs, so the order in which they are evaluated
  // does not matter.
  EXPECT_EQ(t[0], t2[0]);
  EXPECT_EQ(HdrMotion_EstimateRansacAlloc(0, 640, 480, p.x1.data(), p.y1.data(), p.x2.data(), p.y2.data(), p.size(),
                                          m, t, pp),
            HdrMotion_EstimateRansac(work.data(), 640, 480, p.x1.data(), p.y1.data(), p.x2.data(), p.y2.data(),
                                     p.size(), m2, t2, p2));
  EXPECT_EQ(m[0], m2[0]);
}

}  // namespace

namespace {

// One point seen in three frames, as six parallel columns. There is no add method here, so whoever
// fills it must push to all six; size reads x1 alone.
struct Triples {
  std::vector<float> x1, y1, x2, y2, x3, y3;
  int size() const { return static_cast<int>(x1.size()); }
};

// Frames 2 and 3 as affine images of frame 1; the first `outliers` triples
// have their frame 2 and 3 points moved by `off` in a direction of their own.
Triples AffineTriples(int count, int outliers, double off, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(10, 630), uy(10, 470), ua(0, 6.283185307179586);
  Triples t;
  for (int i = 0; i < count; ++i) {
    // Whole coordinates are exact in float, which leaves rounding to frames 2 and 3.
    const double x = std::floor(ux(rng)), y = std::floor(uy(rng));
    // Both angles are drawn for inliers too, so a given seed yields the same points whatever the
    // number of outliers.
    const double a = ua(rng), b = ua(rng);
    // Together o2x, o2y and o3y form a vector of length |off| whose direction differs from one
    // outlier to the next.
    const double o2x = i < outliers ? off * std::cos(a) * std::cos(b) : 0.0;
    const double o2y = i < outliers ? off * std::sin(a) * std::cos(b) : 0.0;
    const double o3y = i < outliers ? off * std::sin(b) : 0.0;
    t.x1.push_back(float(x));
    t.y1.push_back(float(y));
    t.x2.push_back(float(1.01 * x + 0.02 * y + 3 + o2x));
    t.y2.push_back(float(-0.01 * x + 0.99 * y - 2 + o2y));
    // Outliers all move by the same off in x3, so none can end up near the common motion whatever
    // its angles. With the other three offsets, off = 5 gives a total displacement of 5 * sqrt(2)
    // = 7.07.
    t.x3.push_back(float(0.98 * x - 0.03 * y + 7 + (i < outliers ? off : 0.0)));
    t.y3.push_back(float(0.02 * x + 1.02 * y + 1 + o3y));
  }
  return t;
}

i32 RunTriple(const Triples& t, std::vector<u8>& flags) {
  return HdrMotion_TripleConsensus(t.x1.data(), t.y1.data(), t.x2.data(), t.y2.data(), t.x3.data(), t.y3.data(),
                                   t.size(), flags.data());
}

TEST(HdrMotionVariants, TripleConsensusFlagsTheCommonMotion) {
  // A common translation: every triple agrees.
  Triples tr;
  for (int i = 0; i < 20; ++i) {
    const float x = 17.0f * i + 3, y = 11.0f * (i % 7) + 0.5f * i;
    tr.x1.push_back(x), tr.y1.push_back(y), tr.x2.push_back(x + 4), tr.y2.push_back(y - 2);
    tr.x3.push_back(x - 3), tr.y3.push_back(y + 6);
  }
  // Filling with 9 exposes any flag left unwritten, since the expected values are 0 and 1.
  std::vector<u8> f(20, 9);
  EXPECT_EQ(RunTriple(tr, f), 0);
  EXPECT_EQ(f, std::vector<u8>(20, 1));
  // A joint affine motion with 30 % outliers: every inlier flagged, and of
  // the outliers only the few a 3-dimensional sample span may hold.
  for (double off : {5.0, -40.0}) {
    const Triples t = AffineTriples(60, 18, off, 21);
    std::vector<u8> flags(60, 9);
    EXPECT_EQ(RunTriple(t, flags), 0) << off;
    int outFlagged = 0;
    for (int i = 0; i < 60; ++i) {
      if (i >= 18) EXPECT_EQ(flags[i], 1) << off << " " << i;
      // Under a joint affine motion the inliers lie on a plane in the six coordinates. Four points
      // span up to three dimensions, so a span can hold that plane plus one outlier's direction,
      // and other outliers close to that span are flagged as well.
      outFlagged += i < 18 && flags[i];
    }
    EXPECT_LT(outFlagged, 6) << off;
  }
}

TEST(HdrMotionVariants, TripleConsensusCountLimitsAndThreshold) {
  for (int count : {3, 129}) {
    const Triples t = AffineTriples(count, 0, 0, 2);
    std::vector<u8> flags(count, 9);
    EXPECT_EQ(RunTriple(t, flags), 2) << count;
    // A count outside 4 to 128 is refused before any flag is written.
    EXPECT_EQ(flags, std::vector<u8>(count, 9));
  }
  for (int count : {4, 128}) {
    const Triples t = AffineTriples(count, 0, 0, 2);
    std::vector<u8> flags(count, 9);
    // Four triples agree but 4 < 8: not enough; 128 all agree.
    EXPECT_EQ(RunTriple(t, flags), count == 4 ? 3 : 0) << count;
    // Unlike a refused count, a consensus that is too small still writes its flags: with four
    // triples the code is 3 and all four are set.
    EXPECT_EQ(flags, std::vector<u8>(count, 1));
  }
  // Seven inliers and one outlier in a sample's span reach the floor of 8;
  // six and one do not.
  for (int outliers : {2, 3}) {
    // With nine triples, two outliers leave 7 + 1 = 8 in the best span, while three leave 6 + 1 =
    // 7.
    const Triples t = AffineTriples(9, outliers, 30.0, 8);
    std::vector<u8> flags(9, 9);
    EXPECT_EQ(RunTriple(t, flags), outliers == 2 ? 0 : 3) << outliers;
  }
}

}  // namespace
