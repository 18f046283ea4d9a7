// The image-based rectification and the census matcher together, as the
// engine chains them, on the aloe pair whose right view is turned 1.5
// degrees about its centre and moved 6 pixels down (a second camera mounted
// slightly wrong): the model, both view warps, and the matcher given the
// estimated range and the rectified pairs, measured on the ground truth.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "calib/eprt_model.h"
#include "calib/eprt_views.h"
#include "refocus/stereo/census_stereo.h"
#include "support/pooled.h"
#include "support/stereo_scenes.h"

namespace {

cv::Point2d Map(const double H[9], cv::Point2d p) {
  const double d = H[6] * p.x + H[7] * p.y + H[8];
  return {(H[0] * p.x + H[1] * p.y + H[2]) / d, (H[3] * p.x + H[4] * p.y + H[5]) / d};
}

// The range the bare third-extreme rule gives on rectified pairs (no
// widening): the third smallest and third largest dx of the pairs whose rows
// agree within 1.5 pixels when at least 70 % do, else the third smallest and
// the largest of those within 3, floored and ceiled.
void BareRange(const std::vector<PointPair>& rect, int n, i32* lo, i32* hi) {
  std::vector<float> good, loose;
  for (int i = 0; i < n; ++i) {
    const float dx = rect[i].x1 - rect[i].x2, dy = std::fabs(rect[i].y1 - rect[i].y2);
    if (dy <= 1.5f) good.push_back(dx);
    if (dy <= 3.0f) loose.push_back(dx);
  }
  std::sort(good.begin(), good.end());
  std::sort(loose.begin(), loose.end());
  const bool useGood = 0.7f * static_cast<float>(n) <= static_cast<float>(good.size());
  const std::vector<float>& v = useGood ? good : loose;
  ASSERT_GE(v.size(), 3u);
  *lo = static_cast<i32>(std::floor(v[2]));
  *hi = static_cast<i32>(std::ceil(useGood ? v[v.size() - 3] : v.back()));
}

struct Rectified {
  i32 status = -1;
  double H1[9], H2[9];
  i32 minD = 0, maxD = 128, pairCount = 0;
  std::vector<PointPair> rect = std::vector<PointPair>(EPRT_MAX_PAIRS);
  cv::Mat luma, chroma, aux;  // rectified views (luma and V,U plane of view 1, luma of view 2)
  cv::Matx33d D;              // the disturbance of view 2
};

Rectified Rectify(const vltest::StereoScene& s, const cv::Mat& chroma1, double degrees, double down, i32 calibrated,
                  WorkerPool* pool) {
  Rectified r;
  const int w = s.view1.cols, h = s.view1.rows;
  r.D = vltest::TurnMatrix(s.view1.size(), degrees, down);
  const cv::Mat view2 = vltest::Disturb(s.view2, r.D);
  const i32 focal = static_cast<i32>(0.9 * std::max(w, h));
  i32 cornerCount = 0;
  r.status = Eprt_EstimateModel(pool, 0, s.view1.data, w, view2.data, w, h, w, 128, focal, calibrated, r.H1, r.H2,
                                &r.minD, &r.maxD, r.rect.data(), &r.pairCount, nullptr, &cornerCount);
  // As the engine does: the outputs start as copies of the views.
  r.luma = s.view1.clone();
  r.aux = view2.clone();
  r.chroma = chroma1.clone();
  if (r.status != EPRT_OK && r.status != EPRT_POOR_FIT) return r;
  const i32 st = Eprt_WarpViewsPadded(pool, 0, s.view1.data, view2.data, r.luma.data, r.aux.data, w, h, w, w, h, w,
                                      chroma1.data, r.chroma.data, w, r.H1, r.H2, 1, 0);
  EXPECT_EQ(st, EPRT_OK);
  return r;
}

// The matcher on the rectified views with a range and, when given, the
// rectified pairs. Returns the share of the known pixels of view 1 whose
// match the matcher misses or puts more than 2 pixels off the true rectified
// disparity (pixels that leave the rectified view count as missed).
double BadShare(const vltest::StereoScene& s, const Rectified& r, i32 lower, i32 upper, bool withPairs,
                WorkerPool* pool, double* outLo = nullptr, double* outHi = nullptr) {
  const int W = s.view1.cols, H = s.view1.rows;
  CensusStereoParams params{};
  EXPECT_EQ(CensusStereo_LevelPreset(&params, 3), 0);
  params.iMode = 7;
  i32 margin = 0;
  CensusStereo_ChooseWindow(lower, upper, &params.iDispMin, &params.iDispNum, &margin);
  const int Hs = H / 2, Ws = W;
  std::vector<i16> disp(Hs * Ws), raw(Hs * Ws);
  std::vector<u16> conf(Hs * Ws);
  std::vector<u8> guard(Hs * Ws);
  const IntRect region{0, 0, W, H};
  i32 count = 0;
  const i32 st = CensusStereo_RunMatcher(pool, 0, r.luma.data, W, H, W, r.chroma.data, W, r.aux.data, W, H, W,
                                         &region, nullptr, lower, upper, &count, &margin,
                                         withPairs ? r.rect.data() : nullptr, withPairs ? r.pairCount : 0, &params,
                                         disp.data(), raw.data(), conf.data(), guard.data(), Hs, Ws, 0);
  EXPECT_EQ(st, 0);
  if (st != 0) return 1.0;
  int bad = 0, total = 0;
  double lo = DBL_MAX, hi = -DBL_MAX;
  for (const vltest::TrueMatch& m : s.matches) {
    const cv::Vec3d q = r.D * cv::Vec3d(m.p2.x, m.p2.y, 1.0);
    const cv::Point2d a = Map(r.H1, m.p1), b = Map(r.H2, {q[0] / q[2], q[1] / q[2]});
    ++total;
    const int x = static_cast<int>(std::lround(a.x)), y = static_cast<int>(std::lround(a.y));
    if (x < 0 || y < 0 || x >= W || y >= H) {
      ++bad;
      continue;
    }
    const int v = disp[std::min(y / 2, Hs - 1) * Ws + x];
    if (v <= params.iDispMin * 16) {
      ++bad;
      continue;
    }
    lo = std::min(lo, v / 16.0);
    hi = std::max(hi, v / 16.0);
    if (std::fabs(v / 16.0 - (a.x - b.x)) > 2.0) ++bad;
  }
  if (outLo) *outLo = lo;
  if (outHi) *outHi = hi;
  return total ? static_cast<double>(bad) / total : 1.0;
}

cv::Mat ChromaOfLeft(const vltest::StereoScene& s) {
  const cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg");
  if (bgr.empty()) return cv::Mat();
  cv::Mat half, i420;
  cv::resize(bgr, half, s.view1.size(), 0, 0, cv::INTER_AREA);
  cv::cvtColor(half, i420, cv::COLOR_BGR2YUV_I420);
  const int W = s.view1.cols, H = s.view1.rows, q = W * H / 4;
  cv::Mat vu(H / 2, W, CV_8UC1);
  const u8* U = i420.data + W * H;
  const u8* V = U + q;
  for (int k = 0; k < q; ++k) {
    vu.data[2 * k] = V[k];
    vu.data[2 * k + 1] = U[k];
  }
  return vu;
}

}  // namespace

// The 2nd and 98th percentiles of the true rectified disparities of the
// known pixels of view 1.
void TrueDisparities(const vltest::StereoScene& s, const Rectified& r, double* d2, double* d98) {
  std::vector<double> d;
  for (const vltest::TrueMatch& m : s.matches) {
    const cv::Vec3d q = r.D * cv::Vec3d(m.p2.x, m.p2.y, 1.0);
    d.push_back(Map(r.H1, m.p1).x - Map(r.H2, {q[0] / q[2], q[1] / q[2]}).x);
  }
  std::sort(d.begin(), d.end());
  *d2 = d[d.size() * 2 / 100];
  *d98 = d[d.size() * 98 / 100];
}

// Both fits rectify the pair turned by +1.5 degrees. The estimated range
// holds the true disparities from the 2nd to the 98th percentile, which the
// bare third extremes of the pairs miss at the far end; the matcher, given
// the range and the pairs as the engine gives them, keeps more than 80 % of
// the known pixels within 2 of the truth, and the wider search costs it
// less than a point against the bare range.
TEST(RectifiedAloe, EstimatedRangeHoldsTheTrueDisparities) {
  const vltest::StereoScene s = vltest::AloeHalfScene();
  const cv::Mat chroma = s.Empty() ? cv::Mat() : ChromaOfLeft(s);
  if (s.Empty() || chroma.empty()) GTEST_SKIP() << "aloe sample images not installed";
  vltest::ScopedPool pool(4);
  for (i32 calibrated : {1, 0}) {
    const Rectified r = Rectify(s, chroma, 1.5, 6, calibrated, pool.get());
    ASSERT_EQ(r.status, EPRT_OK) << calibrated;
    double d2 = 0, d98 = 0;
    TrueDisparities(s, r, &d2, &d98);
    i32 bareLo = 0, bareHi = 0;
    BareRange(r.rect, r.pairCount, &bareLo, &bareHi);
    double lo0, hi0, lo1, hi1;
    const double bareOnly = BadShare(s, r, bareLo, bareHi, false, pool.get());
    const double bare = BadShare(s, r, bareLo, bareHi, true, pool.get(), &lo0, &hi0);
    const double oursOnly = BadShare(s, r, r.minD, r.maxD, false, pool.get());
    const double ours = BadShare(s, r, r.minD, r.maxD, true, pool.get(), &lo1, &hi1);
    std::printf("aloe turned 1.5, 6 down, %s fit; true disparities 2..98 %%: %.1f..%.1f; >2 px off or missed:\n"
                "  bare range %d..%d: range only %.1f %%, range and pairs %.1f %% (output %.1f..%.1f)\n"
                "  estimated range %d..%d: range only %.1f %%, range and pairs %.1f %% (output %.1f..%.1f)\n",
                calibrated ? "calibrated" : "uncalibrated", d2, d98, bareLo, bareHi, 100 * bareOnly, 100 * bare, lo0,
                hi0, r.minD, r.maxD, 100 * oursOnly, 100 * ours, lo1, hi1);
    EXPECT_LE(r.minD, d2) << calibrated;
    EXPECT_GE(r.maxD, d98) << calibrated;
    EXPECT_LT(ours, 0.2) << calibrated;
    EXPECT_LT(ours, bare + 0.01) << calibrated;
  }
}

// Uncalibrated: the fit cannot find the scale between the views and says so;
// the views stay as they were and the preset range stands.
TEST(RectifiedAloe, UncalibratedPoorFitLeavesTheViews) {
  const vltest::StereoScene s = vltest::AloeHalfScene();
  const cv::Mat chroma = s.Empty() ? cv::Mat() : ChromaOfLeft(s);
  if (s.Empty() || chroma.empty()) GTEST_SKIP() << "aloe sample images not installed";
  vltest::ScopedPool pool(4);
  const Rectified r = Rectify(s, chroma, -1.5, 6, 0, pool.get());
  ASSERT_EQ(r.status, EPRT_POOR_FIT);
  EXPECT_EQ(r.minD, 0);
  EXPECT_EQ(r.maxD, 128);
  EXPECT_EQ(r.pairCount, 0);
  EXPECT_EQ(cv::norm(r.luma, s.view1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(r.aux, vltest::Disturb(s.view2, r.D), cv::NORM_INF), 0.0);
}

