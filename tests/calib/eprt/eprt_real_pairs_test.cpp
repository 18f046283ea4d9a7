// The estimation on pairs whose correspondences are known (the aloe pair's
// ground truth, a pair rendered from layers at known disparities), with the
// second view turned and moved as a slightly misaligned camera would be:
// a fit that answers success leaves the true matches on common rows and its
// range covers their disparities; a fit that cannot rectify says so.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "calib/eprt_model.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/stereo_scenes.h"

namespace {

cv::Point2d Map(const double H[9], cv::Point2d p) {
  const double d = H[6] * p.x + H[7] * p.y + H[8];
  return {(H[0] * p.x + H[1] * p.y + H[2]) / d, (H[3] * p.x + H[4] * p.y + H[5]) / d};
}

// The q-quantile (lower) of v, NaN for none.
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// Range sentinels: EPRT_POOR_FIT leaves them as they are.
constexpr i32 kMinSentinel = -7, kMaxSentinel = 777;

struct Case {
  double degrees, down, zoom;
  i32 calibrated;
};

struct Outcome {
  i32 status = -1;
  double H1[9], H2[9];
  i32 minD = kMinSentinel, maxD = kMaxSentinel, pairs = -1;
  // Rows of the true matches apart before and after rectification (median,
  // 90th percentile), and the 2nd and 98th percentiles of their rectified
  // disparities.
  double before50 = NAN, before90 = NAN, after50 = NAN, after90 = NAN, d2 = NAN, d98 = NAN;
};

Outcome Run(const vltest::StereoScene& s, const Case& c, WorkerPool* pool) {
  Outcome o;
  const int w = s.view1.cols, h = s.view1.rows;
  const cv::Matx33d D = vltest::TurnMatrix(s.view1.size(), c.degrees, c.down, c.zoom);
  const cv::Mat view2 = vltest::Disturb(s.view2, D);
  std::vector<PointPair> rect(EPRT_MAX_PAIRS);
  std::vector<f32> corners(2 * EPRT_MAX_PAIRS);
  i32 cornerCount = 0;
  const i32 focal = static_cast<i32>(0.9 * std::max(w, h));
  o.status = Eprt_EstimateModel(pool, 0, s.view1.data, static_cast<i32>(s.view1.step[0]), view2.data,
                                static_cast<i32>(view2.step[0]), h, w, 128, focal, c.calibrated, o.H1, o.H2, &o.minD,
                                &o.maxD, rect.data(), &o.pairs, corners.data(), &cornerCount);
  std::vector<double> before, after, disp;
  for (const vltest::TrueMatch& m : s.matches) {
    const cv::Vec3d q = D * cv::Vec3d(m.p2.x, m.p2.y, 1.0);
    const cv::Point2d p2(q[0] / q[2], q[1] / q[2]);
    if (p2.x < 0 || p2.y < 0 || p2.x > w - 1 || p2.y > h - 1) continue;
    before.push_back(std::fabs(p2.y - m.p1.y));
    if (o.status != EPRT_OK) continue;
    const cv::Point2d a = Map(o.H1, m.p1), b = Map(o.H2, p2);
    after.push_back(std::fabs(a.y - b.y));
    disp.push_back(a.x - b.x);
  }
  o.before50 = Quantile(before, 0.5);
  o.before90 = Quantile(before, 0.9);
  o.after50 = Quantile(after, 0.5);
  o.after90 = Quantile(after, 0.9);
  o.d2 = Quantile(disp, 0.02);
  o.d98 = Quantile(disp, 0.98);
  return o;
}

// The cases in parallel, four at a time, each estimation on a pool of its own.
std::vector<Outcome> RunAll(const vltest::StereoScene& s, const std::vector<Case>& cases) {
  std::vector<Outcome> out(cases.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&]() {
      vltest::ScopedPool pool(2);
      for (size_t i = next++; i < cases.size(); i = next++) out[i] = Run(s, cases[i], pool.get());
    });
  for (std::thread& t : workers) t.join();
  return out;
}

// Every answer is a rectification whose true matches share their rows
// (median below half a pixel) and whose range holds their disparities from
// the 2nd to the 98th percentile, or the failure of a fit that does not
// rectify, which leaves the views as they are. Returns the successes.
int CheckOutcomes(const char* scene, const std::vector<Case>& cases, const std::vector<Outcome>& out) {
  int ok = 0;
  std::printf("%s: turn, down, zoom, fit | rows apart before (median, 90%%) | status, rows apart after, pairs, "
              "range, true disparities 2..98%%\n",
              scene);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Outcome& o = out[i];
    std::printf("  %+.1f %2.0f %.2f %s | %5.2f %5.2f | %d  %5.2f %5.2f  %3d  %3d..%-3d  %5.1f..%.1f\n", c.degrees,
                c.down, c.zoom, c.calibrated ? "cal  " : "uncal", o.before50, o.before90, o.status, o.after50,
                o.after90, o.pairs, o.minD, o.maxD, o.d2, o.d98);
    const testing::Message where = testing::Message() << scene << " turn " << c.degrees << " down " << c.down
                                                      << " zoom " << c.zoom << " calibrated " << c.calibrated;
    if (o.status == EPRT_POOR_FIT) {
      for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(o.H1[k], k % 4 == 0 ? 1.0 : 0.0) << where;
        EXPECT_EQ(o.H2[k], k % 4 == 0 ? 1.0 : 0.0) << where;
      }
      EXPECT_EQ(o.pairs, 0) << where;
      EXPECT_EQ(o.minD, kMinSentinel) << where;
      EXPECT_EQ(o.maxD, kMaxSentinel) << where;
      continue;
    }
    EXPECT_EQ(o.status, EPRT_OK) << where;
    if (o.status != EPRT_OK) continue;
    ++ok;
    EXPECT_LT(o.after50, 0.5) << where;
    EXPECT_LE(o.minD, o.d2) << where;
    EXPECT_GE(o.maxD, o.d98) << where;
  }
  return ok;
}

std::vector<Case> Table(const std::vector<double>& turns, const std::vector<double>& downs, double zoom = 1.0) {
  std::vector<Case> cases;
  for (i32 calibrated : {0, 1})
    for (double t : turns)
      for (double d : downs) cases.push_back({t, d, zoom, calibrated});
  return cases;
}

int Successes(const std::vector<Case>& cases, const std::vector<Outcome>& out, i32 calibrated) {
  int n = 0;
  for (size_t i = 0; i < cases.size(); ++i) n += cases[i].calibrated == calibrated && out[i].status == EPRT_OK;
  return n;
}

}  // namespace

// The aloe pair, its right view turned by up to 2 degrees and moved 0 or 6
// pixels down. The uncalibrated fit's start scale misses the true one under
// such turns; the fits it then answers with rectify the pair or report that
// they do not. The calibrated fit rectifies every case.
TEST(EprtRealPairs, AloeTurnedAndShifted) {
  const vltest::StereoScene s = vltest::AloeHalfScene();
  if (s.Empty()) GTEST_SKIP() << "aloe sample images not installed";
  const std::vector<Case> cases = Table({-2, -1.5, -1, 1, 1.5, 2}, {0, 6});
  const std::vector<Outcome> out = RunAll(s, cases);
  CheckOutcomes("aloe", cases, out);
  EXPECT_EQ(Successes(cases, out, 1), 12);
  EXPECT_GE(Successes(cases, out, 0), 10);
}

TEST(EprtRealPairs, LayeredSceneTurnedAndShifted) {
  const vltest::StereoScene s = vltest::LayeredScene();
  if (s.Empty()) GTEST_SKIP() << "sample images not installed";
  const std::vector<Case> cases = Table({-2, -1.5, 1.5, 2}, {0, 6});
  const std::vector<Outcome> out = RunAll(s, cases);
  CheckOutcomes("layers", cases, out);
  EXPECT_EQ(Successes(cases, out, 1), 8);
  EXPECT_GE(Successes(cases, out, 0), 7);
}

// A second camera with a wider view. 15 % wider: the uncalibrated fit's
// scale search (within 0.05 of its start) cannot reach the scale between
// the views and leaves the rows pixels apart: it reports that, and the views
// stay as they are, while the calibrated fit, free in the second focal
// length, rectifies the pair. A third wider: the calibrated fit's priors
// hold the second focal length too near the first, and it reports the same.
TEST(EprtRealPairs, WiderSecondViewIsAPoorFit) {
  const vltest::StereoScene s = vltest::LayeredScene();
  if (s.Empty()) GTEST_SKIP() << "sample images not installed";
  std::vector<Case> cases = Table({-2, 1.5}, {6}, 0.85);
  for (double t : {-2.0, -1.5}) cases.push_back({t, 0, 0.75, 1});
  const std::vector<Outcome> out = RunAll(s, cases);
  CheckOutcomes("layers, wider view 2", cases, out);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(out[i].status, cases[i].calibrated && cases[i].zoom > 0.8 ? EPRT_OK : EPRT_POOR_FIT)
        << cases[i].degrees << " " << cases[i].zoom << " " << cases[i].calibrated;
}

// A poor fit, uncalibrated (where the scale search runs a second time) and
// calibrated: every allocation that fails gives EPRT_NO_MEMORY and returns
// what was taken, until the run needs no more and reports the poor fit.
TEST(EprtRealPairs, PoorFitUnderAllocationFailure) {
  const vltest::StereoScene s = vltest::LayeredScene(320, 240);
  if (s.Empty()) GTEST_SKIP() << "sample images not installed";
  const int w = s.view1.cols, h = s.view1.rows;
  vltest::ScopedPool pool(2);
  const size_t size = static_cast<size_t>(Eprt_WorkSize(h, w));
  std::vector<u8> block(size);
  for (const Case& c : {Case{1.5, 6, 0.85, 0}, Case{-2, 0, 0.75, 1}}) {
    const cv::Mat view2 = vltest::Disturb(s.view2, vltest::TurnMatrix(s.view1.size(), c.degrees, c.down, c.zoom));
    std::vector<PointPair> rect(EPRT_MAX_PAIRS);
    double H1[9], H2[9];
    i32 st = EPRT_NO_MEMORY;
    long nth = 1;
    for (; nth < 300 && st == EPRT_NO_MEMORY; ++nth) {
      MemHandle mem = MMemMgrCreate(block.data(), size);
      ASSERT_NE(mem, 0u);
      i32 mn = 0, mx = 128, count = 0, corners = 0;
      {
        vltest::AllocFailure fail(nth);
        st = Eprt_EstimateModel(pool.get(), mem, s.view1.data, w, view2.data, w, h, w, 128, 288, c.calibrated, H1,
                                H2, &mn, &mx, rect.data(), &count, nullptr, &corners);
      }
      size_t used = 1, largest = 0;
      MMemMgrGetInfo(mem, &used, &largest);
      MMemMgrDestroy(mem);
      ASSERT_EQ(used, 0u) << nth;
      ASSERT_TRUE(st == EPRT_NO_MEMORY || st == EPRT_POOR_FIT) << st << " at allocation " << nth;
    }
    EXPECT_EQ(st, EPRT_POOR_FIT) << c.calibrated;
    EXPECT_GT(nth, 5) << c.calibrated;
    std::printf("poor fit (calibrated %d) after %ld allocations\n", c.calibrated, nth - 1);
  }
}

// The row residual is the (upper) median of |H1(A).y - H2(B).y| over the
// pairs, a pair without a finite image counting as infinitely far.
TEST(EprtRowResidual, MedianOfTheRowDistances) {
  std::mt19937 rng(10);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double H1[9] = {1.01, 0.02, -3.0, -0.01, 0.99, 2.0, 1e-5, -2e-5, 1.0};
  const double H2[9] = {0.98, -0.03, 5.0, 0.02, 1.02, -4.0, -3e-5, 1e-5, 1.0};
  for (int n : {1, 2, 3, 10, 101}) {
    std::vector<PointPair> p(static_cast<size_t>(n));
    std::vector<double> ref;
    for (PointPair& q : p) {
      q = {static_cast<f32>(320 + 300 * u(rng)), static_cast<f32>(240 + 220 * u(rng)),
           static_cast<f32>(300 + 300 * u(rng)), static_cast<f32>(240 + 220 * u(rng))};
      ref.push_back(std::fabs(Map(H1, {q.x1, q.y1}).y - Map(H2, {q.x2, q.y2}).y));
    }
    std::sort(ref.begin(), ref.end());
    std::vector<f32> work(static_cast<size_t>(n));
    EXPECT_FLOAT_EQ(Eprt_RowResidual(p.data(), n, H1, H2, work.data()), static_cast<f32>(ref[n / 2])) << n;
  }
  // A point on the line at infinity of H1 (d = 0).
  const double Hp[9] = {1, 0, 0, 0, 1, 0, 0.01, 0, 1};
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<PointPair> p = {{-100, 5, -100, 5}, {10, 20, 10, 21}, {30, 40, 30, 40.5f}};
  std::vector<f32> work(3);
  EXPECT_GT(Eprt_RowResidual(p.data(), 3, Hp, I, work.data()), 0.0f);
  EXPECT_TRUE(std::isfinite(Eprt_RowResidual(p.data(), 3, Hp, I, work.data())));
  p[1] = p[0];
  EXPECT_TRUE(std::isinf(Eprt_RowResidual(p.data(), 3, Hp, I, work.data())));
  // On that line with a zero row numerator (0 / 0) it counts the same.
  p[0] = p[1] = {-100, 0, -100, 0};
  EXPECT_TRUE(std::isinf(Eprt_RowResidual(p.data(), 3, Hp, I, work.data())));
  EXPECT_TRUE(std::isinf(Eprt_RowResidual(p.data(), 0, I, I, work.data())));
}

TEST(EprtFitRectifies, RowsAtMostFourTenthsOfAPixelApart) {
  EXPECT_TRUE(Eprt_FitRectifies(0.0f));
  EXPECT_TRUE(Eprt_FitRectifies(0.4f));
  EXPECT_FALSE(Eprt_FitRectifies(std::nextafter(0.4f, 1.0f)));
  EXPECT_FALSE(Eprt_FitRectifies(INFINITY));
  EXPECT_FALSE(Eprt_FitRectifies(std::nanf("")));
}

// The range from the rule written out: the third smallest and third largest
// dx of the pairs whose rows agree within 1.5 pixels when at least 70 % do
// (else the third smallest and the largest of those within 3), floored and
// ceiled, then widened on both sides by a tenth of the span, rounded up,
// and at least 2.
TEST(EprtDisparityRange, ThirdExtremesWidenedByATenth) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 3 + static_cast<int>(rng() % 60);
    const double looseShare = trial % 2 ? 0.45 : 0.1;  // pairs of 1.5 < |dy| <= 3
    const double lo0 = -20.0 + static_cast<double>(rng() % 400) / 10.0, span = static_cast<double>(rng() % 900) / 10.0;
    std::uniform_real_distribution<double> ud(lo0, lo0 + span), u01(0.0, 1.0);
    std::vector<PointPair> p;
    std::vector<double> good, loose;
    for (int i = 0; i < n; ++i) {
      const double dx = ud(rng), y = 100.0 * u01(rng);
      const double dy = u01(rng) < looseShare ? (u01(rng) < 0.5 ? -1 : 1) * (1.6 + 1.3 * u01(rng)) : 3 * u01(rng) - 1.5;
      const f32 x1 = static_cast<f32>(200.0 + 100.0 * u01(rng)), y1 = static_cast<f32>(y);
      const PointPair q{x1, y1, static_cast<f32>(x1 - dx), static_cast<f32>(y1 - dy)};
      p.push_back(q);
      const double qdx = q.x1 - q.x2, qdy = std::fabs(q.y1 - q.y2);  // as the pair holds them
      if (qdy <= 1.5) good.push_back(qdx);
      if (qdy <= 3.0) loose.push_back(qdx);
    }
    std::sort(good.begin(), good.end());
    std::sort(loose.begin(), loose.end());
    i32 mn = 0, mx = 0;
    const i32 st = Eprt_DisparityRange(p.data(), n, &mn, &mx);
    const bool useGood = 0.7 * n <= static_cast<double>(good.size()) + 1e-9;
    const std::vector<double>& v = useGood ? good : loose;
    if (v.size() < 3) {
      EXPECT_EQ(st, EPRT_NO_FIT) << trial;
      continue;
    }
    ASSERT_EQ(st, EPRT_OK) << trial;
    const int lo = static_cast<int>(std::floor(static_cast<f32>(v[2])));
    const int hi = static_cast<int>(std::ceil(static_cast<f32>(useGood ? v[v.size() - 3] : v.back())));
    const int margin = std::max(2, static_cast<int>(std::ceil((hi - lo) / 10.0)));
    EXPECT_EQ(mn, lo - margin) << trial;
    EXPECT_EQ(mx, hi + margin) << trial;
  }
  // Fewer than three pairs give no range.
  const PointPair two[2] = {{10, 10, 0, 10}, {20, 10, 5, 10}};
  i32 mn = 1, mx = 2;
  EXPECT_EQ(Eprt_DisparityRange(two, 2, &mn, &mx), EPRT_NO_FIT);
}
