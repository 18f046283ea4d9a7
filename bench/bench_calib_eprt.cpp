// Rectification of a raw 1000 x 750 pair from the images themselves: corners,
// tracking, epipolar inliers, rectifying homographies and the warps of both
// views. Ours (Eprt_EstimateModel + Eprt_WarpViewsPadded on a 4-thread pool)
// against the OpenCV chain a user would write (goodFeaturesToTrack,
// calcOpticalFlowPyrLK, findFundamentalMat with RANSAC,
// stereoRectifyUncalibrated, warpPerspective of both views) with OpenCV set to
// 4 threads. Ours runs with the uncalibrated fit (argument 0, the search over
// the vertical scale) and with the calibrated one (argument 1, the focal
// length known). The chain gets the budgets ours has: at most 720 tracked
// corners (ours keeps up to 20 of its 4 x 250 corners in each cell of a 6 x 6
// grid) and 300 RANSAC iterations (ours runs exactly 300, OpenCV stops once
// its confidence is reached); the counter pairs is the pairs each side keeps.
// The perspective warps alone are compared as well.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <cmath>
#include <random>
#include <vector>

#include "calib/eprt_fundamental.h"
#include "calib/eprt_model.h"
#include "calib/eprt_views.h"
#include "calib/eprt_warp.h"
#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "bench_threads.h"

namespace {

const int kW = 1000, kH = 750, kThreads = 4;

// A textured scene: blurred noise under random rectangles and discs.
cv::Mat Scene() {
  cv::Mat img(kH, kW, CV_8UC1);
  cv::RNG rng(7);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(img, img, cv::Size(0, 0), 2.0);
  for (int i = 0; i < 300; ++i) {
    const cv::Point c(rng.uniform(0, kW), rng.uniform(0, kH));
    const int r = rng.uniform(4, 30), v = rng.uniform(1, 256);
    if (i % 2)
      cv::circle(img, c, r, cv::Scalar(v), -1);
    else
      cv::rectangle(img, cv::Rect(c.x, c.y, r, r), cv::Scalar(v), -1);
  }
  return img;
}

// The auxiliary view: turned by half a degree, shifted by (-20, 4) pixels.
struct Pair {
  cv::Mat a, b;
  Pair() : a(Scene()) {
    const double f = 900, t = 0.5 * CV_PI / 180;
    cv::Matx33d K(f, 0, kW / 2.0, 0, f, kH / 2.0, 0, 0, 1);
    cv::Matx33d R(std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1);
    cv::Matx33d T(1, 0, -20, 0, 1, 4, 0, 0, 1);
    cv::warpPerspective(a, b, cv::Mat(T * K * R * K.inv()), a.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  }
};

struct CvThreads {
  int old;
  CvThreads() : old(cv::getNumThreads()) { cv::setNumThreads(kThreads); }
  ~CvThreads() { cv::setNumThreads(old); }
};

void BM_Calib_Eprt_Ours(benchmark::State& state) {
  CvThreads threads;
  Pair p;
  WorkerPool* pool = BenchPool(kThreads);
  cv::Mat o1(kH, kW, CV_8UC1), o2(kH, kW, CV_8UC1);
  std::vector<PointPair> pairs(EPRT_MAX_PAIRS);
  std::vector<f32> corners(2 * EPRT_MAX_PAIRS);
  for (auto _ : state) {
    double H1[9], H2[9];
    i32 minD = 0, maxD = 128, count = 0, cornerCount = 0;
    const i32 st = Eprt_EstimateModel(pool, 0, p.a.data, kW, p.b.data, kW, kH, kW, 128, 900,
                                      static_cast<i32>(state.range(0)), H1, H2, &minD, &maxD,
                                      pairs.data(), &count, corners.data(), &cornerCount);
    if (st != 0) {
      state.SkipWithError("estimation failed");
      break;
    }
    p.a.copyTo(o1);
    p.b.copyTo(o2);
    Eprt_WarpViewsPadded(pool, 0, p.a.data, p.b.data, o1.data, o2.data, kW, kH, kW, kW, kH, kW, nullptr, nullptr, 0, H1,
                         H2, 0, 0);
    benchmark::DoNotOptimize(o2.data);
    state.counters["pairs"] = count;
  }
  WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Calib_Eprt_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Calib_Eprt_OpenCV(benchmark::State& state) {
  CvThreads threads;
  Pair p;
  cv::Mat o1, o2;
  for (auto _ : state) {
    std::vector<cv::Point2f> prev, next;
    cv::goodFeaturesToTrack(p.a, prev, 720, 0.004, 15, cv::noArray(), 3, true, 0.04);
    std::vector<u8> status;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(p.a, p.b, prev, next, status, err, cv::Size(21, 11), 3);
    std::vector<cv::Point2f> x1, x2;
    for (size_t i = 0; i < prev.size(); ++i)
      if (status[i]) {
        x1.push_back(prev[i]);
        x2.push_back(next[i]);
      }
    std::vector<u8> inl;
    cv::Mat F = cv::findFundamentalMat(x1, x2, cv::FM_RANSAC, 1.5, 0.99, 300, inl);
    state.counters["pairs"] = cv::countNonZero(inl);
    cv::Mat H1, H2;
    cv::stereoRectifyUncalibrated(x1, x2, F, p.a.size(), H1, H2, 5);
    cv::warpPerspective(p.a, o1, H1, p.a.size());
    cv::warpPerspective(p.b, o2, H2, p.b.size());
    benchmark::DoNotOptimize(o2.data);
  }
}
BENCHMARK(BM_Calib_Eprt_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

// One bilinear perspective warp of a 1000 x 750 plane, ours (bands on a pool
// of `threads` threads) against cv::warpPerspective set to the same count.
// Our rows run through the twin the kernel table names for the host
// (BM_Calib_Eprt_Warp_OursPath: 0 the plain rows, 1 the NEON twin, one thread).
const cv::Matx33d kWarpH(0.998, 0.006, 3.5, -0.005, 1.002, -2.25, 2e-6, -1e-6, 1);

void BM_Calib_Eprt_Warp_Ours(benchmark::State& state) {
  Pair p;
  const int threads = static_cast<int>(state.range(0));
  WorkerPool* pool = BenchPool(threads);
  cv::Mat out(kH, kW, CV_8UC1, cv::Scalar(0));
  ImageFrame s{0x701, kW, kH, {p.a.data}, {kW}}, d{0x701, kW, kH, {out.data}, {kW}};
  const cv::Mat H(kWarpH);
  // One thread: the bands in order on this thread (Eprt_WarpImage would make
  // a pool of its own).
  const cv::Matx33d G = kWarpH.inv();
  const f64 g2x2[4] = {G(0, 0), G(0, 1), G(1, 0), G(1, 1)}, g02g12[2] = {G(0, 2), G(1, 2)};
  const f64 denom[3] = {-G(2, 0), -G(2, 1), G(2, 2)};
  for (auto _ : state) {
    if (pool)
      Eprt_WarpImage(0, pool, threads, &s, &d, &H, 2, nullptr, nullptr);
    else
      Eprt_WarpBands(0, nullptr, 1, &s, &d, g2x2, g02g12, denom, nullptr, nullptr, 2, nullptr, nullptr);
    benchmark::DoNotOptimize(out.data);
  }
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Calib_Eprt_Warp_Ours)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Calib_Eprt_Warp_OursPath(benchmark::State& state) {
  Pair p;
  cv::Mat out(kH, kW, CV_8UC1, cv::Scalar(0));
  ImageFrame s{0x701, kW, kH, {p.a.data}, {kW}}, d{0x701, kW, kH, {out.data}, {kW}};
  const cv::Matx33d G = kWarpH.inv();
  const f64 g2x2[4] = {G(0, 0), G(0, 1), G(1, 0), G(1, 1)}, g02g12[2] = {G(0, 2), G(1, 2)};
  const f64 denom[3] = {-G(2, 0), -G(2, 1), G(2, 2)};
  VlSimd_ForcePath(state.range(0) ? VL_PATH_NEON : VL_PATH_C);
  for (auto _ : state) {
    Eprt_WarpBands(0, nullptr, 1, &s, &d, g2x2, g02g12, denom, nullptr, nullptr, 2, nullptr, nullptr);
    benchmark::DoNotOptimize(out.data);
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}
BENCHMARK(BM_Calib_Eprt_Warp_OursPath)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Calib_Eprt_Warp_OpenCV(benchmark::State& state) {
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  Pair p;
  cv::Mat out;
  for (auto _ : state) {
    cv::warpPerspective(p.a, out, cv::Mat(kWarpH), p.a.size(), cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_Calib_Eprt_Warp_OpenCV)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// The epipolar sampling alone: 600 pairs of a turned camera pair, a fifth of
// them moved off their epipolar lines, in the normalised coordinates the
// estimation hands to the sampler. Ours runs its 300 iterations with the
// models fitted in bands on a pool of `threads` threads; the peer is
// findFundamentalMat with RANSAC at the same threshold and at most 300
// iterations, OpenCV set to the same thread count.
struct SamplerPairs {
  std::vector<PointPair> norm;
  std::vector<cv::Point2f> x1, x2;
  float threshold;
  SamplerPairs() {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> ux(-2.5, 2.5), uy(-2.0, 2.0), uz(4.0, 12.0), off(8.0, 40.0);
    const double f = 900, t = 0.01;
    const cv::Matx33d R(std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t));
    const float s = 1.0f / std::sqrt(static_cast<float>(kW) * kH);
    threshold = 1.5f * s;
    while (x1.size() < 600) {
      const cv::Vec3d X(ux(rng), uy(rng), uz(rng)), Y = R * (X - cv::Vec3d(0.3, 0, 0));
      cv::Point2f a(static_cast<float>(f * X[0] / X[2] + kW / 2.0), static_cast<float>(f * X[1] / X[2] + kH / 2.0));
      cv::Point2f b(static_cast<float>(f * Y[0] / Y[2] + kW / 2.0), static_cast<float>(f * Y[1] / Y[2] + kH / 2.0));
      if (x1.size() % 5 == 0) b.y += static_cast<float>(off(rng));
      x1.push_back(a);
      x2.push_back(b);
      norm.push_back({(a.x - kW / 2.0f) * s, (a.y - kH / 2.0f) * s, (b.x - kW / 2.0f) * s, (b.y - kH / 2.0f) * s});
    }
  }
};

void BM_Calib_Eprt_Sampler_Ours(benchmark::State& state) {
  const SamplerPairs p;
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  std::vector<i32> inliers(p.norm.size());
  for (auto _ : state) {
    i32 count = 0;
    FMat F;
    float maxDist = 0.0f;
    Eprt_FundamentalRansac(pool, p.norm.data(), static_cast<i32>(p.norm.size()), 300, inliers.data(), &count, &F,
                           &maxDist, p.threshold);
    benchmark::DoNotOptimize(count);
    state.counters["inliers"] = count;
  }
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Calib_Eprt_Sampler_Ours)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Calib_Eprt_Sampler_OpenCV(benchmark::State& state) {
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const SamplerPairs p;
  for (auto _ : state) {
    std::vector<u8> mask;
    cv::Mat F = cv::findFundamentalMat(p.x1, p.x2, cv::FM_RANSAC, 1.5, 0.99, 300, mask);
    benchmark::DoNotOptimize(F.data);
    state.counters["inliers"] = cv::countNonZero(mask);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_Calib_Eprt_Sampler_OpenCV)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
