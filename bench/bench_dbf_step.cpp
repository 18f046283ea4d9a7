// The DBF step on the aloe pair at the working size (1000x750), on 1, 4 and
// 8 pinned cores with the engine's pool of four workers: the step with the
// main view's luma as its guide (the holes continued from the planes of its
// regions) next to the same step without a guide. Their difference is what
// the plane fill adds to the step's wall time at each core count.
//
// Input: the left view's luma and 4:2:0 chroma (the solver's grid, built
// once as the still job's ICF step does), the 8-bit disparity of OpenCV's
// StereoSGBM on the pair (0 where it finds no match) and the matcher's full
// confidence (16384) on its matches.
//
// Args: cores (0 = unpinned), guide (1 = the luma, 0 = none).
//
// The step's island clean-up (regions of the near mask of at most 48
// pixels within each of 8 row bands become far), one thread, against the
// same by cv::connectedComponentsWithStats per band, on the near mask of
// that disparity (below its mean: 0, else 255).
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "bench_load.h"
#include "common/worker_pool.h"
#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/dbf_step.h"

namespace {

constexpr int kW = 1000, kH = 750;
constexpr int kEngineWorkers = 4;

struct DbfInput {
  cv::Mat luma, chroma, disparity, confidence;
};

// Empty maps when the pictures are missing.
const DbfInput& Input() {
  static DbfInput in = [] {
    DbfInput d;
    const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
    const cv::Mat l = cv::imread(dir + "aloeL.jpg"), r = cv::imread(dir + "aloeR.jpg");
    if (l.empty() || r.empty()) return d;
    cv::Mat L, R, ycc, gl, gr;
    cv::resize(l, L, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    cv::resize(r, R, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    cv::cvtColor(L, ycc, cv::COLOR_BGR2YCrCb);
    std::vector<cv::Mat> p;
    cv::split(ycc, p);
    d.luma = p[0];
    cv::Mat cr, cb;
    cv::resize(p[1], cr, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA);
    cv::resize(p[2], cb, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA);
    cv::merge(std::vector<cv::Mat>{cr, cb}, d.chroma);  // V, U pairs
    cv::cvtColor(L, gl, cv::COLOR_BGR2GRAY);
    cv::cvtColor(R, gr, cv::COLOR_BGR2GRAY);
    cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(0, 128, 5, 8 * 25, 32 * 25, 1, 0, 10, 100, 2);
    cv::Mat disp16;
    sgbm->compute(gl, gr, disp16);
    d.disparity = cv::Mat(kH, kW, CV_8UC1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int v = disp16.at<short>(y, x);
        d.disparity.at<uchar>(y, x) = v <= 0 ? 0 : static_cast<uchar>(std::min(255, 1 + v / 8));
      }
    d.confidence = cv::Mat(kH, kW, CV_32SC1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) d.confidence.at<int>(y, x) = d.disparity.at<uchar>(y, x) ? 16384 : 0;
    return d;
  }();
  return in;
}

void BM_DbfStep(benchmark::State& state) {
  const DbfInput& in = Input();
  if (in.luma.empty()) return state.SkipWithError("aloe images missing");
  BenchCores cores(static_cast<int>(state.range(0)), 0);
  WorkerPool* pool = WorkerPool_Create(0, kEngineWorkers);
  BilateralSolver* solver = BilateralSolver_Create(pool, &in.luma, &in.chroma, 24, 6, 4, 16.0f);
  if (!pool || !solver) {
    if (solver) BilateralSolver_Destroy(solver);
    if (pool) WorkerPool_Destroy(pool);
    return state.SkipWithError("no pool or solver");
  }
  const cv::Mat* guide = state.range(1) ? &in.luma : nullptr;
  cv::Mat map = in.disparity.clone();
  for (auto _ : state) {
    in.disparity.copyTo(map);
    if (RefocusStep_DBF(pool, solver, &in.confidence, &map, 0, guide) != VL_OK) {
      state.SkipWithError("step failed");
      break;
    }
    benchmark::DoNotOptimize(map.data);
  }
  BilateralSolver_Destroy(solver);
  WorkerPool_Destroy(pool);
}

cv::Mat NearMask() {
  const DbfInput& in = Input();
  if (in.disparity.empty()) return cv::Mat();
  const double mean = cv::mean(in.disparity, in.disparity > 0)[0];
  cv::Mat mask(in.disparity.size(), CV_8UC1, cv::Scalar(255));
  mask.setTo(0, in.disparity < mean);
  return mask;
}

constexpr int kIslandBands = 8, kIslandMax = 48;

void BM_DbfIslands_Ours(benchmark::State& state) {
  const cv::Mat mask = NearMask();
  if (mask.empty()) return state.SkipWithError("aloe images missing");
  const size_t px = mask.total();
  std::vector<u32> labels(px);
  std::vector<u16> sx(px), sy(px);
  std::vector<u8> flags(px);
  cv::Mat m = mask.clone();
  for (auto _ : state) {
    mask.copyTo(m);
    for (int k = 0; k < kIslandBands; ++k) {
      const int h = m.rows / kIslandBands, first = k * h, end = k == kIslandBands - 1 ? m.rows : first + h;
      const size_t o = static_cast<size_t>(first) * m.cols;
      Dbf_ClearSmallRegions(m.ptr<u8>(), m.cols, m.cols, 255, kIslandMax, 0, labels.data() + o, sx.data() + o,
                            sy.data() + o, flags.data() + o, first, end);
    }
    benchmark::DoNotOptimize(m.data);
  }
}

void BM_DbfIslands_OpenCv(benchmark::State& state) {
  const cv::Mat mask = NearMask();
  if (mask.empty()) return state.SkipWithError("aloe images missing");
  cv::setNumThreads(1);
  cv::Mat m = mask.clone(), labels, stats, centroids;
  for (auto _ : state) {
    mask.copyTo(m);
    for (int k = 0; k < kIslandBands; ++k) {
      const int h = m.rows / kIslandBands, first = k * h, end = k == kIslandBands - 1 ? m.rows : first + h;
      cv::Mat band = m.rowRange(first, end);
      const int n = cv::connectedComponentsWithStats(band == 0, labels, stats, centroids, 4, CV_32S);
      for (int y = 0; y < band.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* r = band.ptr<uchar>(y);
        for (int x = 0; x < band.cols; ++x)
          if (l[x] > 0 && l[x] < n && stats.at<int>(l[x], cv::CC_STAT_AREA) <= kIslandMax) r[x] = 255;
      }
    }
    benchmark::DoNotOptimize(m.data);
  }
  cv::setNumThreads(-1);
}

BENCHMARK(BM_DbfIslands_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DbfIslands_OpenCv)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(BM_DbfStep)
    ->ArgNames({"cores", "guide"})
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
