// Robust projective motion: the least-squares fit against OpenCV's
// homography on exact data, RANSAC's acceptance thresholds and outlier
// rejection, the plausibility check on each side of its limits, the
// iteration table from its rule, the sampler's rules, and the two model
// evaluators.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "hdrpipe/reg/hdr_motion.h"

namespace {

struct Model {
  double m[4] = {1, 0, 0, 1}, t[2] = {0, 0}, p[2] = {0, 0};
};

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

void Map(const Model& md, double x, double y, double* X, double* Y) {
  const double d = 1 - md.p[0] * x - md.p[1] * y;
  *X = (md.m[0] * x + md.m[1] * y + md.t[0]) / d;
  *Y = (md.m[2] * x + md.m[3] * y + md.t[1]) / d;
}

// A mild projective model on a 320 x 240 image.
Model Mild() {
  Model md;
  md.m[0] = 1.01;
  md.m[1] = 0.02;
  md.m[2] = -0.015;
  md.m[3] = 0.99;
  md.t[0] = 4.5;
  md.t[1] = -3.25;
  md.p[0] = 2e-5;
  md.p[1] = -3e-5;
  return md;
}

Pairs Spread(const Model& md, int n, unsigned seed, double w = 320, double h = 240) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(10, w - 10), uy(10, h - 10);
  Pairs ps;
  for (int i = 0; i < n; ++i) {
    double x = ux(rng), y = uy(rng), X, Y;
    Map(md, x, y, &X, &Y);
    ps.add(x, y, X, Y);
  }
  return ps;
}

double CornerError(const Model& a, const Model& b, double w, double h) {
  double worst = 0;
  for (double x : {0.0, w})
    for (double y : {0.0, h}) {
      double ax, ay, bx, by;
      Map(a, x, y, &ax, &ay);
      Map(b, x, y, &bx, &by);
      worst = std::max(worst, std::hypot(ax - bx, ay - by));
    }
  return worst;
}

TEST(HdrMotionFit, ExactPairsGiveOpenCvsHomography) {
  const Model truth = Mild();
  for (int n : {4, 5, 12}) {
    Pairs ps = Spread(truth, n, 10 + n);
    Model md;
    ASSERT_EQ(HdrMotion_FitProjective(ps.x1.data(), ps.y1.data(), ps.x2.data(), ps.y2.data(), n, md.m, md.t, md.p), 0);
    std::vector<cv::Point2f> a, b;
    for (int i = 0; i < n; ++i) {
      a.emplace_back(ps.x1[i], ps.y1[i]);
      b.emplace_back(ps.x2[i], ps.y2[i]);
    }
    cv::Mat H = cv::findHomography(a, b, 0);
    ASSERT_FALSE(H.empty());
    H /= H.at<double>(2, 2);
    Model cvm;
    cvm.m[0] = H.at<double>(0, 0);
    cvm.m[1] = H.at<double>(0, 1);
    cvm.t[0] = H.at<double>(0, 2);
    cvm.m[2] = H.at<double>(1, 0);
    cvm.m[3] = H.at<double>(1, 1);
    cvm.t[1] = H.at<double>(1, 2);
    cvm.p[0] = -H.at<double>(2, 0);
    cvm.p[1] = -H.at<double>(2, 1);
    EXPECT_LT(CornerError(md, cvm, 320, 240), 0.01) << n;
    EXPECT_LT(CornerError(md, truth, 320, 240), 0.01) << n;
  }
}

TEST(HdrMotionFit, TooFewAndDegenerateSpreads) {
  Pairs ps = Spread(Mild(), 3, 1);
  Model md;
  md.t[0] = 77;
  EXPECT_EQ(HdrMotion_FitProjective(ps.x1.data(), ps.y1.data(), ps.x2.data(), ps.y2.data(), 3, md.m, md.t, md.p), -2);
  EXPECT_EQ(md.t[0], 77);
  // All first-frame points on one vertical line: no spread in x.
  Pairs line;
  for (int i = 0; i < 6; ++i) line.add(50, 10 + 20 * i, 53, 8 + 20 * i + (i == 2 ? 6 : 0));
  EXPECT_EQ(HdrMotion_FitProjective(line.x1.data(), line.y1.data(), line.x2.data(), line.y2.data(), 6, md.m, md.t,
                                    md.p),
            -3);
  EXPECT_EQ(md.m[0], 1);
  EXPECT_EQ(md.p[0], 0);
  EXPECT_NEAR(md.t[0], 3, 1e-9);
  EXPECT_NEAR(md.t[1], -1, 1e-9);
  // An affine motion: the system for p is singular only in exact arithmetic
  // here, the fit still reproduces the motion.
  Model aff;
  aff.m[0] = 1.02;
  aff.m[1] = 0.01;
  aff.t[0] = 2;
  Pairs ap = Spread(aff, 8, 3);
  EXPECT_EQ(HdrMotion_FitProjective(ap.x1.data(), ap.y1.data(), ap.x2.data(), ap.y2.data(), 8, md.m, md.t, md.p), 0);
  EXPECT_LT(CornerError(md, aff, 320, 240), 1e-3);
}

TEST(HdrMotionFit, ThreeDistinctPointsLeaveNoRoomForTheProjectiveTerms) {
  // Four pairs on three distinct points: every function of the points is
  // affine there, so the system for p vanishes and p stays 0 while m and t
  // are the exact affine motion.
  Model aff;
  aff.m[0] = 1.03;
  aff.m[1] = -0.02;
  aff.m[2] = 0.015;
  aff.m[3] = 0.97;
  aff.t[0] = 6;
  aff.t[1] = -4;
  Pairs ps;
  for (auto xy : {std::array<double, 2>{10, 10}, {50, 10}, {10, 50}, {50, 10}}) {
    double X, Y;
    Map(aff, xy[0], xy[1], &X, &Y);
    ps.add(xy[0], xy[1], X, Y);
  }
  Model md;
  ASSERT_EQ(HdrMotion_FitProjective(ps.x1.data(), ps.y1.data(), ps.x2.data(), ps.y2.data(), 4, md.m, md.t, md.p), 0);
  EXPECT_EQ(md.p[0], 0);
  EXPECT_EQ(md.p[1], 0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(md.m[i], aff.m[i], 1e-6) << i;
  EXPECT_NEAR(md.t[0], 6, 1e-4);
  EXPECT_NEAR(md.t[1], -4, 1e-4);
}

TEST(HdrMotionIters, TableFollowsItsRule) {
  for (int i = 0; i < HDR_RANSAC_ITERS5_SIZE; ++i) {
    const double w = (i + 50) / 200.0;
    const u32 want = i == 150 ? 0u : static_cast<u32>(std::floor(std::log(0.01) / std::log(1 - std::pow(w, 5))));
    EXPECT_EQ(HdrRansacIters5[i], want) << i;
  }
  EXPECT_EQ(HdrRansacIters5[0], 4713u);
  EXPECT_EQ(HdrRansacIters5[50], 145u);
  EXPECT_EQ(HdrRansacIters5[100], 16u);
  EXPECT_EQ(HdrMotion_ItersForRatio(0.1), 1000u);  // below the table: its first entry, capped
  EXPECT_EQ(HdrMotion_ItersForRatio(0.5), 145u);
  EXPECT_EQ(HdrMotion_ItersForRatio(0.75), 16u);
  EXPECT_EQ(HdrMotion_ItersForRatio(0.3475), 874u);  // 69.5 + 0.5 -> index 20
  EXPECT_EQ(HdrMotion_ItersForRatio(0.345), 939u);   // 69 + 0.5 -> index 19
  EXPECT_EQ(HdrMotion_ItersForRatio(1.0), 0u);
}

struct CheckCase {
  const char* name;
  Model md;
  int want;
};

Model Rot(double deg) {
  Model md;
  const double a = deg * M_PI / 180;
  md.m[0] = std::cos(a);
  md.m[1] = -std::sin(a);
  md.m[2] = std::sin(a);
  md.m[3] = std::cos(a);
  return md;
}

Model Scale(double sx, double sy) {
  Model md;
  md.m[0] = sx;
  md.m[3] = sy;
  return md;
}

Model Persp(double p0, double p1) {
  Model md;
  md.p[0] = p0;
  md.p[1] = p1;
  return md;
}

TEST(HdrMotionCheck, LimitsOnEachSide) {
  const int W = 400, H = 300;
  Model shift;
  shift.t[0] = 250;
  shift.t[1] = -120;
  const CheckCase cases[] = {
      {"identity", Model(), 1},
      {"large shift", shift, 1},
      {"turn 3.9 deg", Rot(3.9), 1},
      {"turn 4.1 deg", Rot(4.1), 0},
      {"turn -4.1 deg", Rot(-4.1), 0},
      {"shrink 4.9%", Scale(0.951, 1), 1},
      {"shrink 5%", Scale(0.95, 1), 0},
      {"grow to 1/0.95", Scale(1, 1 / 0.95), 0},
      {"grow below 1/0.95", Scale(1, 1 / 0.95 - 1e-6), 1},
      {"mirror", Scale(-1, 1), 0},
      // p0 W = 0.96: D1 = 0.04 (also far out of scale); a small p passes.
      {"corner denominator", Persp(0.96 / W, 0), 0},
      {"mild keystone", Persp(2e-5, 0), 1},
      {"keystone over 5%", Persp(1.3e-4, 0), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HdrMotion_CheckModel(W, H, c.md.m, c.md.t, c.md.p), c.want) << c.name;
}

i64 Ransac(const Pairs& ps, Model* md, int w = 320, int h = 240) {
  std::vector<u32> work(5 * std::max(1, ps.size()));
  return HdrMotion_EstimateRansac(work.data(), w, h, ps.x1.data(), ps.y1.data(), ps.x2.data(), ps.y2.data(),
                                  ps.size(), md->m, md->t, md->p);
}

TEST(HdrMotionRansac, FewPairsGiveTheMeanShift) {
  Model md;
  md.t[0] = 9;
  Pairs none;
  EXPECT_EQ(Ransac(none, &md), -2);
  EXPECT_EQ(md.t[0], 0);
  Pairs three;
  three.add(10, 10, 12, 9);
  three.add(100, 50, 103, 49);
  three.add(200, 150, 201, 150);
  EXPECT_EQ(Ransac(three, &md), -2);
  EXPECT_NEAR(md.t[0], 2, 1e-9);
  EXPECT_NEAR(md.t[1], -2.0 / 3, 1e-9);
  EXPECT_EQ(md.m[0], 1);
}

TEST(HdrMotionRansac, CommonShiftIsFoundExactly) {
  Model shift;
  shift.t[0] = 5;
  shift.t[1] = -3;
  Pairs ps = Spread(shift, 10, 5);
  Model md;
  EXPECT_EQ(Ransac(ps, &md), 0);
  EXPECT_NEAR(md.t[0], 5, 1e-6);
  EXPECT_NEAR(md.t[1], -3, 1e-6);
  EXPECT_NEAR(md.m[0], 1, 1e-8);
  EXPECT_NEAR(md.m[1], 0, 1e-8);
  EXPECT_NEAR(md.p[0], 0, 1e-10);
}

TEST(HdrMotionRansac, OutliersAreRejectedAndRunsRepeat) {
  const Model truth = Mild();
  Pairs ps = Spread(truth, 60, 21);
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> off(-30, 30);
  for (int i = 0; i < 60; i += 3) {  // a third wrong by up to 30 px
    ps.x2[i] += float(off(rng));
    ps.y2[i] += float(off(rng));
  }
  Model a, b;
  EXPECT_EQ(Ransac(ps, &a), 0);
  EXPECT_LT(CornerError(a, truth, 320, 240), 0.01);
  EXPECT_EQ(Ransac(ps, &b), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.m[i], b.m[i]);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(a.t[i], b.t[i]);
}

// count pairs, the first `good` of them following a shift, the others
// scattered far apart from it and from each other.
Pairs WithInliers(int count, int good) {
  Model shift;
  shift.t[0] = 3;
  shift.t[1] = 2;
  Pairs ps = Spread(shift, count, 77);
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> off(8, 40);
  for (int i = good; i < count; ++i) {
    ps.x2[i] += float((i % 2 ? 1 : -1) * off(rng));
    ps.y2[i] += float((i % 3 ? 1 : -1) * off(rng));
  }
  return ps;
}

TEST(HdrMotionRansac, AcceptanceNeedsMoreInliersThanTheThreshold) {
  struct {
    int count, good;
    i64 want;
  } cases[] = {// more than count / 3 above 20 pairs (7 would pass the small-count rule)
               {21, 7, -2}, {21, 8, 0},
               // more than 6 up to 20 pairs (5 would pass count / 3)
               {12, 6, -2}, {12, 7, 0}};
  for (auto& c : cases) {
    Model md;
    const i64 rc = Ransac(WithInliers(c.count, c.good), &md);
    EXPECT_EQ(rc, c.want) << c.count << " pairs, " << c.good << " inliers";
    if (c.want == 0) {
      EXPECT_NEAR(md.t[0], 3, 1e-4);
    } else {
      EXPECT_EQ(md.t[0], 0);  // identity on refusal
      EXPECT_EQ(md.m[0], 1);
    }
  }
}

TEST(HdrMotionRansac, ImplausibleMotionIsNeverAccepted) {
  // Every pair follows a 10 degree turn: all inliers, but the check refuses
  // each sample's model, so no model is remembered.
  Model turn = Rot(10);
  Pairs ps = Spread(turn, 30, 8);
  Model md;
  EXPECT_EQ(Ransac(ps, &md), -1);
  EXPECT_EQ(md.m[1], 0);
  EXPECT_EQ(md.t[0], 0);
}

TEST(HdrMotionSample, WrittenPairsKeepDistanceAndAvoidCollinearity) {
  Pairs ps = Spread(Mild(), 40, 12);
  // Add points on the line through pairs 0 and 1 in the first frame.
  for (int k = 2; k < 6; ++k) {
    const double x = ps.x1[0] + k * 0.1 * (ps.x1[1] - ps.x1[0]), y = ps.y1[0] + k * 0.1 * (ps.y1[1] - ps.y1[0]);
    ps.add(x, y, x + 300, y);  // far away in the second frame
  }
  const int n = ps.size();
  std::vector<u32> perm(n);
  for (int i = 0; i < n; ++i) perm[i] = i;
  u64 state = ~0ULL;
  for (int round = 0; round < 50; ++round) {
    std::vector<float> a(5), b(5), c(5), d(5);
    const int got = HdrMotion_SamplePairs(perm.data(), ps.x1.data(), ps.y1.data(), ps.x2.data(), ps.y2.data(), n,
                                          a.data(), b.data(), c.data(), d.data(), 5, &state, 20);
    ASSERT_EQ(got, 5);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < i; ++j) {
        EXPECT_GT(std::fabs(a[i] - a[j]) + std::fabs(b[i] - b[j]), 20.0f);
        EXPECT_GT(std::fabs(c[i] - c[j]) + std::fabs(d[i] - d[j]), 20.0f);
      }
    for (int i = 2; i < 5; ++i) {
      EXPECT_EQ(HdrMotion_IsCollinear(a.data(), b.data(), i, a[i], b[i]), 0);
      EXPECT_EQ(HdrMotion_IsCollinear(c.data(), d.data(), i, c[i], d[i]), 0);
    }
  }
  // Fewer acceptable candidates than asked: all points within minDist.
  Pairs close;
  for (int i = 0; i < 6; ++i) close.add(100 + i, 100, 100 + i, 100);
  std::vector<u32> p6 = {0, 1, 2, 3, 4, 5};
  std::vector<float> a(5), b(5), c(5), d(5);
  const int got = HdrMotion_SamplePairs(p6.data(), close.x1.data(), close.y1.data(), close.x2.data(),
                                        close.y2.data(), 6, a.data(), b.data(), c.data(), d.data(), 5, &state, 4);
  // Only 100 and 105 lie more than 4 apart: one pair, or both ends.
  EXPECT_GE(got, 1);
  EXPECT_LE(got, 2);
  if (got == 2) EXPECT_EQ(std::fabs(a[0] - a[1]), 5.0f);
}

TEST(HdrMotionSample, CollinearityToleranceIsAboutOneDegree) {
  const float xs[2] = {0, 100}, ys[2] = {0, 0};
  auto at = [&](double deg) {
    return HdrMotion_IsCollinear(xs, ys, 2, float(50 * std::cos(deg * M_PI / 180)), float(50 * std::sin(deg * M_PI / 180)));
  };
  EXPECT_EQ(at(0.9), 1);
  EXPECT_EQ(at(1.1), 0);
  EXPECT_EQ(at(179.1), 1);  // the opposite direction counts too
  EXPECT_EQ(at(178.9), 0);
  EXPECT_EQ(HdrMotion_IsCollinear(xs, ys, 2, 0, 0), 0);  // equal to a point
  EXPECT_EQ(HdrMotion_IsCollinear(xs, ys, 1, 50, 0), 0);
}

TEST(HdrMotionEval, GridDisplacementAndResiduals) {
  Model shift;
  shift.t[0] = 3.5;
  shift.t[1] = -2.5;
  std::vector<i32> dx(12, 99), dy(12, 99);
  EXPECT_EQ(HdrMotion_GridDisplacement(shift.m, shift.t, shift.p, dx.data(), dy.data(), 8, 4, 3), 0);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(dx[i], -4);
    EXPECT_EQ(dy[i], 3);
  }
  // A mild model: against the rule evaluated here at the cell centres.
  const Model md = Mild();
  HdrMotion_GridDisplacement(md.m, md.t, md.p, dx.data(), dy.data(), 6, 4, 3);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) {
      const double x = i * 64 - 32, y = j * 64 - 32;
      double X, Y;
      Map(md, x, y, &X, &Y);
      EXPECT_EQ(dx[j * 4 + i], std::lround(x - X));
      EXPECT_EQ(dy[j * 4 + i], std::lround(y - Y));
    }
  std::vector<i32> keep(2, 5);
  HdrMotion_GridDisplacement(md.m, md.t, md.p, keep.data(), keep.data(), 8, 0, 3);
  EXPECT_EQ(keep[0], 5);
  // A zero denominator is replaced by 1e-10, never a division by 0.
  Model flat;
  flat.p[0] = 1.0 / 64;
  i32 gx = 0, gy = 0;
  HdrMotion_GridDisplacement(flat.m, flat.t, flat.p, &gx, &gy, 1, 1, 1);  // x = -1: D = 1 + 1/64, fine
  EXPECT_EQ(gx, static_cast<i32>(std::trunc(-1 - (-1 / (1 + 1.0 / 64)) - 0.5)));

  float x1[3] = {10, 20, 30}, y1[3] = {5, 6, 7}, x2[3] = {14, 25, 33}, y2[3] = {4, 6, 9};
  Model id;
  EXPECT_EQ(HdrMotion_PointResiduals(x1, y1, x2, y2, 3, id.m, id.t, id.p), 1);
  EXPECT_EQ(x2[1], 5);
  EXPECT_EQ(y2[2], 2);
  EXPECT_EQ(HdrMotion_PointResiduals(x1, y1, x2, y2, 0, id.m, id.t, id.p), 1);
  EXPECT_EQ(x2[0], 4);
}

}  // namespace
