#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/matx.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "calib/eprt_fundamental.h"
#include "calib/eprt_rectify_ls.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

constexpr int kW = 1000, kH = 750;

// A stereo pair seen by two cameras of focal f: camera 2 sits on the x axis
// and is turned by the rotation rot (world to camera 2: X2 = rot (X - t)).
std::vector<PointPair> SyntheticPairs(int n, double f, const cv::Matx33d& rot, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(-2.5, 2.5), uy(-2.0, 2.0), uz(4.0, 12.0);
  const cv::Vec3d t(0.3, 0, 0);
  std::vector<PointPair> pairs;
  while (static_cast<int>(pairs.size()) < n) {
    cv::Vec3d X(ux(rng), uy(rng), uz(rng));
    cv::Vec3d X2 = rot * (X - t);
    PointPair p;
    p.x1 = static_cast<float>(f * X[0] / X[2] + kW / 2.0);
    p.y1 = static_cast<float>(f * X[1] / X[2] + kH / 2.0);
    p.x2 = static_cast<float>(f * X2[0] / X2[2] + kW / 2.0);
    p.y2 = static_cast<float>(f * X2[1] / X2[2] + kH / 2.0);
    if (p.x1 < 0 || p.x1 >= kW || p.y1 < 0 || p.y1 >= kH || p.x2 < 0 || p.x2 >= kW || p.y2 < 0 || p.y2 >= kH) continue;
    pairs.push_back(p);
  }
  return pairs;
}

cv::Matx33d Rot(double ax, double ay, double az) {
  cv::Matx33d rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
  cv::Matx33d ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
  cv::Matx33d rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
  return rz * ry * rx;
}

void Map(const FMat& H, float x, float y, float* ox, float* oy) { Eprt_MapPointHomography(H, ox, oy, x, y); }

// Pairs moved to the image centre and scaled by 1 / sqrt(w h), as the
// estimation step hands them to the sampler.
std::vector<PointPair> Normalised(const std::vector<PointPair>& px) {
  const float s = 1.0f / std::sqrt(static_cast<float>(kW * kH));
  std::vector<PointPair> out;
  for (const PointPair& p : px)
    out.push_back({(p.x1 - kW / 2.0f) * s, (p.y1 - kH / 2.0f) * s, (p.x2 - kW / 2.0f) * s, (p.y2 - kH / 2.0f) * s});
  return out;
}

}  // namespace

TEST(EprtRansac, SampleSequencesAreTheGeneratorsOwn) {
  u64 state = ~0ull;
  i32 idx[8];
  const std::vector<std::vector<i32>> expect100 = {{19, 36, 38, 49, 50, 60, 91, 92},
                                                   {11, 31, 46, 61, 68, 74, 78, 94},
                                                   {4, 14, 36, 39, 48, 64, 68, 80}};
  for (const auto& e : expect100) {
    Eprt_DrawSample(&state, 100, idx);
    EXPECT_EQ(std::vector<i32>(idx, idx + 8), e);
  }
  state = ~0ull;
  Eprt_DrawSample(&state, 9, idx);
  EXPECT_EQ(std::vector<i32>(idx, idx + 8), (std::vector<i32>{0, 2, 3, 4, 5, 6, 7, 8}));
  Eprt_DrawSample(&state, 9, idx);
  EXPECT_EQ(std::vector<i32>(idx, idx + 8), (std::vector<i32>{0, 1, 2, 3, 4, 5, 7, 8}));
}

TEST(EprtRansac, KeepsExactlyTheConsistentPairs) {
  std::vector<PointPair> px = SyntheticPairs(100, 800, Rot(0.01, -0.02, 0.015), 3);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> shift(25.0f, 60.0f);
  std::vector<i32> bad;
  for (int k = 0; k < 30; ++k) {
    size_t at = rng() % px.size();
    px.insert(px.begin() + static_cast<long>(at), PointPair{px[at].x1, px[at].y1, px[at].x2, px[at].y2 + shift(rng)});
  }
  // Which indices are the displaced copies: each one sits right before its original.
  std::vector<PointPair> n = Normalised(px);
  const float s = 1.0f / std::sqrt(static_cast<float>(kW * kH));
  std::vector<i32> inl;
  FMat F(3, 3);
  float maxDist = -7;
  ASSERT_EQ(Eprt_FundamentalRansac(n, 300, &inl, &F, &maxDist, 1.5f * s), 0);
  ASSERT_TRUE(std::is_sorted(inl.begin(), inl.end()));
  // Every consistent pair is kept, every displaced one refused.
  size_t consistent = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    bool displaced = i + 1 < px.size() && px[i].x1 == px[i + 1].x1 && px[i].y1 == px[i + 1].y1 &&
                     px[i].y2 != px[i + 1].y2;
    bool kept = std::binary_search(inl.begin(), inl.end(), static_cast<i32>(i));
    EXPECT_EQ(kept, !displaced) << i;
    consistent += !displaced;
  }
  EXPECT_EQ(inl.size(), consistent);
  EXPECT_GT(maxDist, 20.0f * s);  // the largest distance counts outliers too

  std::vector<i32> inl2;
  FMat F2(3, 3);
  float maxDist2 = 0;
  ASSERT_EQ(Eprt_FundamentalRansac(n, 300, &inl2, &F2, &maxDist2, 1.5f * s), 0);
  EXPECT_EQ(inl2, inl);
  EXPECT_EQ(maxDist2, maxDist);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(F2.data[k], F.data[k]);
}

TEST(EprtRansac, EdgeCases) {
  std::vector<PointPair> few = Normalised(SyntheticPairs(8, 800, Rot(0, 0, 0), 1));
  std::vector<i32> inl = {42};
  FMat F(3, 3);
  float md = 3.0f;
  EXPECT_EQ(Eprt_FundamentalRansac(few, 300, &inl, &F, &md, 0.01f), 5);
  EXPECT_EQ(inl, std::vector<i32>{42});
  EXPECT_EQ(md, 3.0f);

  // Rows already matching: every pair is an inlier, in ascending order.
  std::vector<PointPair> flat;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (int k = 0; k < 40; ++k) {
    float x = u(rng), y = u(rng);
    flat.push_back({x, y, x - 0.05f - 0.1f * u(rng), y});
  }
  inl.clear();
  EXPECT_EQ(Eprt_FundamentalRansac(flat, 1, &inl, &F, &md, 1e-3f), 0);
  ASSERT_EQ(inl.size(), flat.size());
  for (size_t i = 0; i < inl.size(); ++i) EXPECT_EQ(inl[i], static_cast<i32>(i));

  // A zero threshold admits nothing: outputs stay as the caller set them.
  inl = {7};
  md = 9.0f;
  EXPECT_EQ(Eprt_FundamentalRansac(flat, 20, &inl, &F, &md, 0.0f), 0);
  EXPECT_EQ(inl, std::vector<i32>{7});
  EXPECT_EQ(md, 9.0f);

  FMat I(3, 3);
  I(0, 0) = I(1, 1) = I(2, 2) = 1;
  float ox, oy;
  Eprt_MapPointHomography(I, &ox, &oy, 12.5f, -3.0f);
  EXPECT_EQ(ox, 12.5f);
  EXPECT_EQ(oy, -3.0f);
}

TEST(EprtRectifyLs, AlreadyRectifiedPairsGiveIdentity) {
  std::vector<PointPair> px = SyntheticPairs(60, 800, Rot(0, 0, 0), 5);
  for (bool nine : {false, true}) {
    FMat H1, H2;
    float before = -1, after = -1;
    ASSERT_EQ(Eprt_RectifyLeastSquares(px, kW, kH, nine, &H1, &H2, &before, &after, 800.0f), 0);
    EXPECT_LT(before, 1e-3f);
    EXPECT_EQ(before, after);
    for (i32 i = 0; i < 3; ++i)
      for (i32 j = 0; j < 3; ++j) {
        EXPECT_NEAR(H1(i, j), i == j ? 1.0f : 0.0f, 1e-4f);
        EXPECT_NEAR(H2(i, j), i == j ? 1.0f : 0.0f, 1e-4f);
      }
  }
}

TEST(EprtRectifyLs, RectifiesRotatedViews) {
  struct Case {
    bool nine;
    double ax, ay, az;
    float focalGuess;
  };
  const Case cases[] = {{false, 0.01, -0.03, 0.02, 800.0f}, {false, -0.02, 0.02, -0.03, 760.0f},
                        {true, 0.01, -0.03, 0.02, 800.0f}, {true, 0.015, 0.01, -0.025, 800.0f}};
  for (const Case& c : cases) {
    std::vector<PointPair> px = SyntheticPairs(150, 800, Rot(c.ax, c.ay, c.az), 11);
    FMat H1, H2;
    float before = 0, after = 0;
    ASSERT_EQ(Eprt_RectifyLeastSquares(px, kW, kH, c.nine, &H1, &H2, &before, &after, c.focalGuess), 0);
    EXPECT_GT(before, 2.0f);
    // The nine-parameter sum also holds the prior residuals that pull the
    // angles back toward zero.
    EXPECT_LT(after, c.nine ? 0.3f : 0.15f) << "nine=" << c.nine;
    double worst = 0;
    for (const PointPair& p : px) {
      float a, b, x, y;
      Map(H1, p.x1, p.y1, &a, &b);
      Map(H2, p.x2, p.y2, &x, &y);
      worst = std::max(worst, std::fabs(static_cast<double>(b - y)));
    }
    EXPECT_LT(worst, 0.5) << "nine=" << c.nine;
    // H1 keeps the centre; H2 brings it onto the middle column.
    float cx, cy;
    Map(H1, kW / 2.0f, kH / 2.0f, &cx, &cy);
    EXPECT_NEAR(cx, kW / 2.0f, 1e-2f);
    EXPECT_NEAR(cy, kH / 2.0f, 1e-2f);
    Map(H2, kW / 2.0f, kH / 2.0f, &cx, &cy);
    EXPECT_NEAR(cx, kW / 2.0f, 1e-2f);
  }
}

TEST(EprtRectifyLs, FocalExponentBoundOfZeroFreezesTheFocalLength) {
  std::vector<PointPair> px = SyntheticPairs(80, 800, Rot(0.01, 0.01, 0.02), 2);
  EprtLmProblem pb;
  pb.pairs = px.data();
  pb.pairCount = static_cast<i32>(px.size());
  pb.width = kW;
  pb.height = kH;
  pb.focal1 = static_cast<float>(kW + kH);
  pb.initial = FVec(6);
  pb.current = pb.initial;
  float before, after;
  ASSERT_EQ(Eprt_LmSolve6(&pb, &before, &after), 0);
  EXPECT_EQ(pb.current(5), 0.0f);
  EXPECT_LT(after, before);
}

namespace {

// The model's residuals in double precision, written from the model: F =
// (R1 K1^-1)^T E (R2 K2^-1), signed Sampson distance per pair, then the nine
// weighted priors of the nine-parameter model.
std::vector<double> ModelResiduals(const std::vector<PointPair>& px, const std::vector<double>& th,
                                   const std::vector<double>& init, bool nine) {
  const double wh = kW + kH, cx = kW / 2.0, cy = kH / 2.0;
  auto kinv = [](double f, double u, double v) { return cv::Matx33d(1 / f, 0, -u / f, 0, 1 / f, -v / f, 0, 0, 1); };
  const double f1 = wh * std::pow(3.0, th[5]), f2 = nine ? wh * std::pow(3.0, th[6]) : f1;
  const cv::Matx33d K1i = kinv(f1, cx, cy), K2i = nine ? kinv(f2, th[7] * cx, th[8] * cy) : kinv(f2, cx, cy);
  const cv::Matx33d R1 = Rot(0, th[0], th[1]), R2 = Rot(th[2], th[3], th[4]);
  const cv::Matx33d E(0, 0, 0, 0, 0, -1, 0, 1, 0);
  const cv::Matx33d F = (R1 * K1i).t() * E * (R2 * K2i);
  std::vector<double> r;
  for (const PointPair& p : px) {
    const cv::Vec3d p1(p.x1, p.y1, 1), p2(p.x2, p.y2, 1);
    const cv::Vec3d fp2 = F * p2, ftp1 = F.t() * p1;
    const double e = p1.dot(fp2);
    const double s = ftp1[0] * ftp1[0] + ftp1[1] * ftp1[1] + fp2[0] * fp2[0] + fp2[1] * fp2[1];
    r.push_back(e / std::sqrt(s));
  }
  if (nine)
    for (int k = 0; k < 9; ++k) r.push_back(100.0 * (th[k] - init[k]));
  return r;
}

}  // namespace

// Residuals and the analytic Jacobian of both models against the model
// written in double precision and its central differences.
TEST(EprtRectifyLs, ResidualsAndJacobianFollowTheModel) {
  std::vector<PointPair> px = SyntheticPairs(40, 800, Rot(0.01, -0.02, 0.015), 8);
  for (bool nine : {false, true}) {
    const i32 P = nine ? 9 : 6;
    EprtLmProblem pb;
    if (nine) {
      Eprt_LmInit9(&pb, px, kW, kH, 820.0f);
    } else {
      pb.pairs = px.data();
      pb.pairCount = static_cast<i32>(px.size());
      pb.width = kW;
      pb.height = kH;
      pb.focal1 = 820.0f;
      pb.initial = FVec(6);
      pb.initial(5) = std::log(820.0f / (kW + kH)) / 1.0986123f;
    }
    // A point away from the start, every parameter in play.
    const double offs[9] = {0.012, -0.008, 0.02, -0.015, 0.01, 0.03, -0.02, 1.02, 0.97};
    FVec th(P);
    std::vector<double> thd(9, 0.0), init(9, 0.0);
    for (i32 k = 0; k < P; ++k) {
      init[k] = pb.initial(k);
      th(k) = static_cast<float>(k < 7 ? pb.initial(k) + offs[k] : offs[k]);
      thd[k] = th(k);
    }
    FVec r;
    FMat J;
    if (nine) {
      Eprt_LmResiduals9(&pb, th, &r);
      Eprt_LmJacobian9(&pb, th, &J);
    } else {
      Eprt_LmResiduals6(&pb, th, &r);
      Eprt_LmJacobian6(&pb, th, &J);
    }
    const std::vector<double> ref = ModelResiduals(px, thd, init, nine);
    ASSERT_EQ(r.length, static_cast<i32>(ref.size()));
    ASSERT_EQ(J.rows, r.length);
    ASSERT_EQ(J.cols, P);
    for (i32 i = 0; i < r.length; ++i) EXPECT_NEAR(r(i), ref[i], 2e-3 + 1e-4 * std::fabs(ref[i])) << i;
    for (i32 k = 0; k < P; ++k) {
      const double h = 1e-6;
      std::vector<double> a = thd, b = thd;
      a[k] += h;
      b[k] -= h;
      const std::vector<double> ra = ModelResiduals(px, a, init, nine), rb = ModelResiduals(px, b, init, nine);
      double scale = 0;
      for (size_t i = 0; i < ra.size(); ++i) scale = std::max(scale, std::fabs((ra[i] - rb[i]) / (2 * h)));
      for (size_t i = 0; i < ra.size(); ++i) {
        const double d = (ra[i] - rb[i]) / (2 * h);
        EXPECT_NEAR(J(static_cast<i32>(i), k), d, 2e-3 * scale + 1e-3) << "nine " << nine << " param " << k
                                                                         << " row " << i;
      }
    }
  }
}

// A pair whose residual is not a number (its products overflow) makes every
// step's sum a non-number: no step is taken, the parameters stay at their
// start values and the homographies stay finite, while rmsAfter reports the
// failure to the caller.
TEST(EprtRectifyLs, NonNumberStepsAreNeverTaken) {
  std::vector<PointPair> px = SyntheticPairs(30, 800, Rot(0.01, -0.02, 0.015), 6);
  px.push_back({3e22f, 2e22f, 3e22f, -2e22f});
  for (bool nine : {false, true}) {
    FMat H1, H2;
    float before = 0, after = 0;
    ASSERT_EQ(Eprt_RectifyLeastSquares(px, kW, kH, nine, &H1, &H2, &before, &after, 800.0f), 0);
    EXPECT_FALSE(after <= 5.0f) << "nine " << nine;
    for (i32 i = 0; i < 9; ++i) {
      EXPECT_TRUE(std::isfinite(H1.data[i])) << i;
      EXPECT_TRUE(std::isfinite(H2.data[i])) << i;
    }
    // The start values give the unrotated homographies.
    std::vector<PointPair> good(px.begin(), px.end() - 1), flat;
    for (PointPair p : good) {
      p.y2 = p.y1;
      flat.push_back(p);
    }
    FMat S1, S2;
    ASSERT_EQ(Eprt_RectifyLeastSquares(flat, kW, kH, nine, &S1, &S2, &before, &after, 800.0f), 0);
    for (i32 i = 0; i < 9; ++i) {
      EXPECT_NEAR(H1.data[i], S1.data[i], 1e-5f * (1 + std::fabs(S1.data[i])));
      EXPECT_NEAR(H2.data[i], S2.data[i], 1e-5f * (1 + std::fabs(S2.data[i])));
    }
  }
}

namespace {

// The largest point-to-line distance of F over the pairs, by the rule.
float MaxLineDistance(const FMat& F, const std::vector<PointPair>& pairs) {
  float m = -1.0f;
  for (const PointPair& p : pairs) {
    const float l0 = F(0, 0) * p.x1 + F(0, 1) * p.y1 + F(0, 2);
    const float l1 = F(1, 0) * p.x1 + F(1, 1) * p.y1 + F(1, 2);
    const float l2 = F(2, 0) * p.x1 + F(2, 1) * p.y1 + F(2, 2);
    const float e = p.x2 * l0 + p.y2 * l1 + l2;
    m = std::max(m, (e * e) / (l0 * l0 + l1 * l1));
  }
  return std::sqrt(m);
}

// Pairs of a known camera pair with pixel noise (sigma 0.25) on view 2.
std::vector<PointPair> NoisyPairs(int n, unsigned seed) {
  std::vector<PointPair> px = SyntheticPairs(n, 800, Rot(0.02, -0.03, 0.01), seed);
  std::mt19937 rng(seed + 1);
  std::normal_distribution<float> noise(0.0f, 0.25f);
  for (PointPair& p : px) {
    p.x2 += noise(rng);
    p.y2 += noise(rng);
  }
  return px;
}

}  // namespace

// The returned matrix itself: rank 2, and the epipolar geometry of the camera
// pair: fresh noise-free pairs of the same cameras lie on its epipolar lines.
TEST(EprtRansac, ReturnedMatrixIsTheCameraPairsEpipolarGeometry) {
  for (unsigned seed : {5u, 6u, 7u}) {
    const std::vector<PointPair> n = Normalised(NoisyPairs(120, seed));
    const float s = 1.0f / std::sqrt(static_cast<float>(kW * kH));
    std::vector<i32> inl;
    FMat F(3, 3);
    float maxDist = -7;
    ASSERT_EQ(Eprt_FundamentalRansac(n, 300, &inl, &F, &maxDist, 1.5f * s), EPRT_OK);
    EXPECT_GT(inl.size(), 100u);
    // Rank 2: the smallest singular value vanishes (to single precision).
    cv::Matx33d Fd;
    for (int k = 0; k < 9; ++k) Fd.val[k] = F.data[k];
    cv::Vec3d w;
    cv::SVD::compute(Fd, w);
    EXPECT_LT(w[2], 1e-6 * w[0]) << seed;
    EXPECT_GT(w[1], 1e-3 * w[0]) << seed;
    // Residuals on noise-free pairs of the same cameras, in pixels.
    const std::vector<PointPair> fresh = Normalised(SyntheticPairs(200, 800, Rot(0.02, -0.03, 0.01), seed + 100));
    double sum = 0;
    for (const PointPair& q : fresh) sum += std::pow(MaxLineDistance(F, {q}) / s, 2.0f);
    EXPECT_LT(std::sqrt(sum / fresh.size()), 1.0) << seed;  // the minimal samples carry the noise
    EXPECT_LT(MaxLineDistance(F, fresh) / s, 4.0f) << seed;
    // outMaxDist is that distance (not its square) over the given pairs.
    EXPECT_FLOAT_EQ(maxDist, MaxLineDistance(F, n)) << seed;
  }
}

namespace {

// The search as one loop on the calling thread, each model fitted right
// after its sample is drawn: the reference the banded search must match bit
// for bit.
struct RansacResult {
  i32 status = -1;
  std::vector<i32> inliers;
  float F[9] = {};
  float maxDist = -7.0f;
};

RansacResult SerialRansac(const std::vector<PointPair>& pairs, i32 iterations, float threshold) {
  RansacResult r;
  const size_t N = pairs.size();
  u64 state = ~0ull;
  size_t best = 0;
  const float thr2 = threshold * threshold;
  FMat A(8, 9), F(3, 3), D(3, 3), UD(3, 3);
  for (i32 it = 0; it < iterations; ++it) {
    i32 idx[8];
    Eprt_DrawSample(&state, static_cast<u32>(N), idx);
    for (i32 row = 0; row < 8; ++row) {
      const PointPair& p = pairs[static_cast<size_t>(idx[row])];
      const float v[9] = {p.x1 * p.x2, p.y1 * p.x2, p.x2, p.x1 * p.y2, p.y1 * p.y2, p.y2, p.x1, p.y1, 1.0f};
      for (i32 c = 0; c < 9; ++c) A(row, c) = v[c];
    }
    SvdRecord sa;
    Svd_Init(&sa, A);
    if (Svd_Decompose(&sa) != EPRT_SVD_OK) continue;
    for (i32 k = 0; k < 9; ++k) F.data[k] = sa.v(8, k);
    SvdRecord sf;
    Svd_Init(&sf, F);
    if (Svd_Decompose(&sf) != EPRT_SVD_OK) continue;
    D(0, 0) = sf.w(0);
    D(1, 1) = sf.w(1);
    D(2, 2) = 0.0f;
    FMat_MulInto(sf.u, D, &UD);
    FMat_MulInto(UD, sf.v, &F);
    std::vector<i32> current;
    float maxD = -1.0f;
    for (size_t i = 0; i < N; ++i) {
      const PointPair& p = pairs[i];
      const float l0 = F(0, 0) * p.x1 + F(0, 1) * p.y1 + F(0, 2);
      const float l1 = F(1, 0) * p.x1 + F(1, 1) * p.y1 + F(1, 2);
      const float l2 = F(2, 0) * p.x1 + F(2, 1) * p.y1 + F(2, 2);
      const float e = p.x2 * l0 + p.y2 * l1 + l2;
      const float d = (e * e) / (l0 * l0 + l1 * l1);
      if (d > maxD) maxD = d;
      if (d < thr2) current.push_back(static_cast<i32>(i));
    }
    if (current.size() > best) {
      best = current.size();
      r.inliers = current;
      std::copy(F.data, F.data + 9, r.F);
      r.maxDist = std::sqrt(maxD);
    }
  }
  r.status = EPRT_OK;
  return r;
}

}  // namespace

// The banded search on pools of every size against the serial loop: the
// same inliers, matrix and distance bits. Iteration counts below, at and
// above the band count; pairs where every model ties (all inliers: the first
// model must stay) and pairs with outliers.
TEST(EprtRansac, PooledSearchIsTheSerialOne) {
  std::vector<PointPair> flat;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (int k = 0; k < 40; ++k) {
    const float x = u(rng), y = u(rng);
    flat.push_back({x, y, x - 0.05f - 0.1f * u(rng), y});
  }
  std::vector<PointPair> outliers = SyntheticPairs(150, 800, Rot(0.01, -0.02, 0.015), 3);
  for (int k = 0; k < 40; ++k) outliers[static_cast<size_t>(rng() % outliers.size())].y2 += 20.0f + 40.0f * u(rng);
  const std::vector<PointPair> noisy = Normalised(NoisyPairs(90, 21));
  const float s = 1.0f / std::sqrt(static_cast<float>(kW * kH));
  struct Input {
    const std::vector<PointPair>* pairs;
    float threshold;
  };
  const std::vector<PointPair> normOutliers = Normalised(outliers);
  const Input inputs[] = {{&flat, 1e-3f}, {&normOutliers, 1.5f * s}, {&noisy, 1.5f * s}};
  for (const Input& in : inputs) {
    for (i32 iterations : {1, 7, 15, 16, 17, 33, 300}) {
      const RansacResult ref = SerialRansac(*in.pairs, iterations, in.threshold);
      ASSERT_FALSE(ref.inliers.empty());
      for (u32 threads : {0u, 1u, 3u, 4u, 8u}) {
        vltest::ScopedPool pool(threads);
        std::vector<i32> inl(in.pairs->size(), -1);
        i32 count = -1;
        FMat F(3, 3);
        float md = -7.0f;
        const i32 st = Eprt_FundamentalRansac(pool.get(), in.pairs->data(), static_cast<i32>(in.pairs->size()),
                                              iterations, inl.data(), &count, &F, &md, in.threshold);
        ASSERT_EQ(st, ref.status);
        ASSERT_EQ(count, static_cast<i32>(ref.inliers.size())) << iterations << " " << threads;
        EXPECT_TRUE(std::equal(ref.inliers.begin(), ref.inliers.end(), inl.begin()));
        EXPECT_EQ(std::memcmp(F.data, ref.F, sizeof(ref.F)), 0) << iterations << " " << threads;
        EXPECT_EQ(std::memcmp(&md, &ref.maxDist, sizeof(md)), 0) << iterations << " " << threads;
      }
    }
  }
}

// Failed allocations end the search with a status; whatever was stored keeps
// outMaxDist in the unit of a successful run.
TEST(EprtRansac, AllocationFailuresKeepOneUnit) {
  const std::vector<PointPair> n = Normalised(NoisyPairs(60, 11));
  const float s = 1.0f / std::sqrt(static_cast<float>(kW * kH));
  long total;
  {
    vltest::AllocFailure count(1000000);
    std::vector<i32> inl;
    FMat F(3, 3);
    float md = 0;
    ASSERT_EQ(Eprt_FundamentalRansac(n, 50, &inl, &F, &md, 1.5f * s), EPRT_OK);
    total = count.Count();
  }
  for (long k = 1; k <= total + 1; ++k) {
    std::vector<i32> inl;
    FMat F(3, 3);
    float md = -7.0f;
    i32 st;
    {
      vltest::AllocFailure fail(k);
      st = Eprt_FundamentalRansac(n, 50, &inl, &F, &md, 1.5f * s);
    }
    ASSERT_TRUE(st == EPRT_OK || st == EPRT_NO_MEMORY) << k;
    if (!inl.empty()) {
      EXPECT_FLOAT_EQ(md, MaxLineDistance(F, n)) << k;
    } else {
      EXPECT_EQ(md, -7.0f) << k;
    }
    if (k > total) {
      EXPECT_EQ(st, EPRT_OK);
    }
  }
}

// Flat parameters leave A and g, in ascending order; a system too wide for
// the stack index table takes it through the memory library, and when that
// fails A and g keep their values.
TEST(EprtRectifyLs, DropFlatParamsListsThemAndSurvivesFailure) {
  for (const i32 P : {9, 90}) {
    FMat A(P, P);
    FVec g(P);
    ASSERT_FALSE(A.Empty() || g.Empty());
    for (i32 i = 0; i < P; ++i) {
      g(i) = static_cast<float>(i);
      for (i32 j = 0; j < P; ++j) A(i, j) = (i % 3 == 1 || j % 3 == 1) ? 0.0f : 1.0f + i + 0.5f * j;
    }
    std::vector<i32> dropped(static_cast<size_t>(P));
    i32 nd = -1;
    if (P > FMat::kInline) {
      vltest::AllocFailure fail(1);
      EXPECT_EQ(Eprt_LmDropFlatParams(&A, &g, dropped.data(), &nd), EPRT_NO_MEMORY);
      EXPECT_EQ(A.rows, P);
      EXPECT_EQ(g.length, P);
    }
    const FMat A0 = A;
    ASSERT_EQ(Eprt_LmDropFlatParams(&A, &g, dropped.data(), &nd), EPRT_OK);
    std::vector<i32> keep, want;
    for (i32 i = 0; i < P; ++i) (i % 3 == 1 ? want : keep).push_back(i);
    ASSERT_EQ(nd, static_cast<i32>(want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), dropped.begin()));
    const i32 n = static_cast<i32>(keep.size());
    ASSERT_EQ(A.rows, n);
    ASSERT_EQ(g.length, n);
    for (i32 i = 0; i < n; ++i) {
      EXPECT_EQ(g(i), static_cast<float>(keep[i]));
      for (i32 j = 0; j < n; ++j) ASSERT_EQ(A(i, j), A0(keep[i], keep[j]));
    }
  }
}
