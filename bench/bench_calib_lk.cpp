// Corner detection and pyramidal LK tracking on the aloe pair scaled to 1000
// pixels wide: ours against cv::goodFeaturesToTrack and
// cv::calcOpticalFlowPyrLK, same parameters. Our detector takes no pool (one
// thread); goodFeaturesToTrack runs with cv::setNumThreads(1) beside it and
// with 4 threads for reference. Tracking compares equal thread counts.
//
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cstdio>
#include <vector>

#include "calib/eprt_features.h"
#include "calib/lk_flow.h"
#include "common/worker_pool.h"
#include "common/simd_switch.h"
#include "bench_threads.h"

namespace {

// Times corner detection, LK tracking, the two chained, and the building of the tracker's
// pyramids, ours beside the OpenCV peer. The benchmarks share one image pair, loaded on first use,
// and skip with an error when either image is missing. One set of constants feeds both sides, so a
// change to a limit, the window or the stop rule reaches ours and the peer alike. Benchmarks that
// change OpenCV's thread count or the kernel path put it back after their loop, because the
// setting would otherwise carry over into the benchmarks that follow.
cv::Mat LoadGrey1000(const char* path) {
  cv::Mat g = cv::imread(path, cv::IMREAD_GRAYSCALE);
  // Leaves before the division by g.cols below, which is 0 for an image that could not be read.
  if (g.empty()) return g;
  cv::Mat out;
  // Half the width is added before dividing, so the height rounds to nearest: an image of 1282 x
  // 1110 gives (1110000 + 641) / 1282 = 866, where plain truncation would give 865.
  cv::resize(g, out, cv::Size(1000, (g.rows * 1000 + g.cols / 2) / g.cols), 0, 0, cv::INTER_AREA);
  return out;
}

struct Pair {
  cv::Mat l, r;
  bool ok() const { return !l.empty() && !r.empty(); }
};

// The function-local static is loaded by the first call and kept for the whole run. Callers take
// it before their timing loop, so decoding and scaling are not measured.
const Pair& Aloe() {
  static Pair p{LoadGrey1000("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg"),
                LoadGrey1000("/usr/share/doc/opencv-doc/examples/data/aloeR.jpg")};
  return p;
}

constexpr int kMaxCorners = 300;
// kQuality is relative: a corner is kept when its response reaches this fraction of the best
// response in the image. kMinDist is in pixels.
constexpr double kQuality = 0.004, kMinDist = 15.0, kHarrisK = 0.04;
constexpr int kBlock = 3;
// Width first: 21 columns by 11 rows. LaidOutPyramids uses the same size as the border around each
// level.
const cv::Size kWin(21, 11);
// The highest level index, not a count: levels 0 to 3 make four images, hence the kLevels + 1 and
// the <= in LaidOutPyramids.
constexpr int kLevels = 3;
// Type 3 is COUNT + EPS: a point's search ends after 30 iterations or once its step falls below
// 0.01, whichever comes first.
const cv::TermCriteria kCrit(3, 30, 0.01);
constexpr double kMinEig = 1e-4;

// Packs the constants that DetectCv passes as separate arguments; a setting changed in one of the
// two must change in the other. Fields not set here stay zero.
EprtFeatureParams Params() {
  EprtFeatureParams p{};
  p.maxCorners = kMaxCorners;
  p.qualityLevel = kQuality;
  p.minDistance = kMinDist;
  p.blockSize = kBlock;
  p.useHarris = 1;
  p.harrisK = kHarrisK;
  return p;
}

// The output buffer holds kMaxCorners points, the same limit that Params() hands to the detector.
// Allocating it and converting the result to cv::Point2f happen on every call, so they count in
// the measured time.
std::vector<cv::Point2f> DetectOurs(const cv::Mat& img) {
  std::vector<EprtFeaturePoint> pts(kMaxCorners);
  i32 n = 0;
  EprtFeatureParams p = Params();
  Eprt_DetectFeatures(0, img.data, static_cast<i32>(img.step), img.rows, img.cols, pts.data(), &n, &p, nullptr);
  std::vector<cv::Point2f> out(n);
  for (i32 i = 0; i < n; ++i) out[i] = cv::Point2f(pts[i].x, pts[i].y);
  return out;
}

// Also supplies the start points of both tracking benchmarks, so the two trackers follow identical
// corners whatever our detector finds.
std::vector<cv::Point2f> DetectCv(const cv::Mat& img) {
  std::vector<cv::Point2f> out;
  cv::goodFeaturesToTrack(img, out, kMaxCorners, kQuality, kMinDist, cv::noArray(), kBlock, true, kHarrisK);
  return out;
}

// state.range(0): 0 the build's choice of path, 1 the NEON twins (through
// SIMDe on x86, where the build picks the plain loops).
void BM_Calib_Lk_Detect_Ours(benchmark::State& state) {
  const Pair& a = Aloe();
  if (!a.ok()) return state.SkipWithError("aloe images missing");
  VlSimd_ForcePath(state.range(0) ? VL_PATH_NEON : VL_PATH_DEFAULT);
  size_t n = 0;
  // Keeps the last count for the counter below, which lets a reader check that both detectors
  // return a similar number of corners.
  for (auto _ : state) n = DetectOurs(a.l).size();
  VlSimd_ForcePath(VL_PATH_DEFAULT);
  state.counters["corners"] = static_cast<double>(n);
}
BENCHMARK(BM_Calib_Lk_Detect_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Calib_Lk_Detect_OpenCV(benchmark::State& state) {
  const Pair& a = Aloe();
  if (!a.ok()) return state.SkipWithError("aloe images missing");
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  size_t n = 0;
  for (auto _ : state) n = DetectCv(a.l).size();
  cv::setNumThreads(old);
  state.counters["corners"] = static_cast<double>(n);
}
// Argument: OpenCV's threads.
BENCHMARK(BM_Calib_Lk_Detect_OpenCV)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Tracking: state.range(0) threads (1: no pool and OpenCV's loop on one
// thread; 4: a 4-worker pool against cv::setNumThreads(4)); state.range(1) 1
// selects the NEON twins.
void BM_Calib_Lk_Track_Ours(benchmark::State& state) {
  const Pair& a = Aloe();
  if (!a.ok()) return state.SkipWithError("aloe images missing");
  // Detected ahead of the loop and before the thread count changes, so the time covers tracking
  // alone.
  const std::vector<cv::Point2f> pts = DetectCv(a.l);
  const int threads = static_cast<int>(state.range(0));
  WorkerPool* pool = BenchPool(threads);
  const int old = cv::getNumThreads();
  // Set together with the pool because the run without a pool goes through OpenCV's own loop,
  // which must then stay on one thread.
  cv::setNumThreads(threads);
  VlSimd_ForcePath(state.range(1) ? VL_PATH_NEON : VL_PATH_DEFAULT);
  std::vector<cv::Point2f> next;
  std::vector<uchar> status;
  for (auto _ : state) {
    LkFlow_Track(pool, a.l, a.r, pts, next, status, cv::noArray(), kWin, kLevels, kCrit, 0, kMinEig);
    benchmark::DoNotOptimize(next.data());
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
  cv::setNumThreads(old);
  if (pool) WorkerPool_Destroy(pool);
  state.counters["points"] = static_cast<double>(pts.size());
}
// Pairs of threads and path. The first two rows have their peers in BM_Calib_Lk_Track_OpenCV at 1
// and 4 threads; the third shows the NEON twins on one thread.
BENCHMARK(BM_Calib_Lk_Track_Ours)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Calib_Lk_Track_OpenCV(benchmark::State& state) {
  const Pair& a = Aloe();
  if (!a.ok()) return state.SkipWithError("aloe images missing");
  const std::vector<cv::Point2f> pts = DetectCv(a.l);
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  std::vector<cv::Point2f> next;
  std::vector<uchar> status;
  for (auto _ : state) {
    // Flags 0 starts each search at the point's old position, so what next still holds from the
    // previous pass has no influence. Reusing next and status spares their allocation in later
    // passes.
    cv::calcOpticalFlowPyrLK(a.l, a.r, pts, next, status, cv::noArray(), kWin, kLevels, kCrit, 0, kMinEig);
    benchmark::DoNotOptimize(next.data());
  }
  cv::setNumThreads(old);
  state.counters["points"] = static_cast<double>(pts.size());
}
BENCHMARK(BM_Calib_Lk_Track_OpenCV)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Detection plus tracking, end to end.
void BM_Calib_Lk_DetectTrack_Ours(benchmark::State& state) {
  const Pair& a = Aloe();
  if (!a.ok()) return state.SkipWithError("aloe images missing");
  WorkerPool* pool = BenchPool(4);
  std::vector<cv::Point2f> next;
  std::vector<uchar> status;
  for (auto _ : state) {
    // Detection runs on the calling thread and only the tracking below uses the pool, whereas the
    // OpenCV chain may use its 4 threads in both steps.
    std::vector<cv::Point2f> pts = DetectOurs(a.l);
    LkFlow_Track(pool, a.l, a.r, pts, next, status, cv::noArray(), kWin, kLevels, kCrit, 0, kMinEig);
    benchmark::DoNotOptimize(next.data());
  }
  WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Calib_Lk_DetectTrack_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Calib_Lk_DetectTrack_OpenCV(benchmark::State& state) {
  const Pair& a = Aloe();
  if (!a.ok()) return state.SkipWithError("aloe images missing");
  const int old = cv::getNumThreads();
  cv::setNumThreads(4);
  std::vector<cv::Point2f> next;
  std::vector<uchar> status;
  for (auto _ : state) {
    std::vector<cv::Point2f> pts = DetectCv(a.l);
    cv::calcOpticalFlowPyrLK(a.l, a.r, pts, next, status, cv::noArray(), kWin, kLevels, kCrit, 0, kMinEig);
    benchmark::DoNotOptimize(next.data());
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_Calib_Lk_DetectTrack_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The tracker's two pyramids of the aloe pair (view 1 with derivative levels,
// view 2 without) into levels laid out in advance, on a pool of 4 threads:
// argument 0 builds them one after the other, 1 together in shared batches
// (LkFlow_BuildPyramidLevelsPair); cv::buildOpticalFlowPyramid of both with
// OpenCV at 4 threads for reference.
struct LaidOutPyramids {
  // a holds two matrices per level, the image at 2 * l and its derivatives at 2 * l + 1, so 8 in
  // all; b holds the 4 images alone.
  std::vector<cv::Mat> a, b;
  LaidOutPyramids(cv::Size size) : a(2 * (kLevels + 1)), b(kLevels + 1) {
    for (int l = 0; l <= kLevels; ++l) {
      // Room for one window on every side: a level of 1000 x 750 is allocated as 1042 x 772.
      const cv::Size whole(size.width + 2 * kWin.width, size.height + 2 * kWin.height);
      a[2 * l] = cv::Mat(whole, CV_8UC1);
      // Two signed 16-bit channels per pixel, one for the x and one for the y derivative.
      a[2 * l + 1] = cv::Mat(whole, CV_16SC2);
      b[l] = cv::Mat(whole, CV_8UC1);
      // Each level halves the one before, rounding up, as pyrDown does: 1000, 500, 250, 125
      // columns, and an odd 867 rows become 434.
      size = cv::Size((size.width + 1) / 2, (size.height + 1) / 2);
    }
  }
  // The levels whole again, as a build expects them.
  void Reset() {
    // adjustROI moves each edge outwards by the border and clips at the allocated matrix. Levels
    // that a build has narrowed to their inner part regain the border, and levels that are still
    // whole, as on the first pass, stay as they are.
    for (std::vector<cv::Mat>* v : {&a, &b})
      for (cv::Mat& m : *v) m.adjustROI(kWin.height, kWin.height, kWin.width, kWin.width);
  }
};

void BM_Calib_Lk_Pyramids_Ours(benchmark::State& state) {
  const Pair& p = Aloe();
  if (!p.ok()) {
    state.SkipWithError("aloe pair not installed");
    return;
  }
  WorkerPool* pool = BenchPool(4);
  LaidOutPyramids pyr(p.l.size());
  for (auto _ : state) {
    // Needed before every build, since the same matrices are reused. It changes matrix headers and
    // no pixels, so its share of the time is tiny.
    pyr.Reset();
    if (state.range(0)) {
      benchmark::DoNotOptimize(LkFlow_BuildPyramidLevelsPair(pool, p.l, pyr.a.data(), p.r, pyr.b.data(), kWin, kLevels));
    } else {
      // The derivative flag must agree with the layout: true here because a has a derivative
      // matrix per level, false for b below, which has none.
      benchmark::DoNotOptimize(LkFlow_BuildPyramidLevels(pool, p.l, pyr.a.data(), kWin, kLevels, true,
                                                         cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true));
      benchmark::DoNotOptimize(LkFlow_BuildPyramidLevels(pool, p.r, pyr.b.data(), kWin, kLevels, false,
                                                         cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true));
    }
  }
  WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Calib_Lk_Pyramids_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Calib_Lk_Pyramids_OpenCV(benchmark::State& state) {
  const Pair& p = Aloe();
  if (!p.ok()) {
    state.SkipWithError("aloe pair not installed");
    return;
  }
  const int old = cv::getNumThreads();
  cv::setNumThreads(4);
  for (auto _ : state) {
    // New vectors on every pass, so the peer's time includes allocating its levels, while ours
    // writes into matrices laid out beforehand.
    std::vector<cv::Mat> a, b;
    benchmark::DoNotOptimize(cv::buildOpticalFlowPyramid(p.l, a, kWin, kLevels, true));
    benchmark::DoNotOptimize(cv::buildOpticalFlowPyramid(p.r, b, kWin, kLevels, false));
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_Calib_Lk_Pyramids_OpenCV)->Unit(benchmark::kMicrosecond)->UseRealTime();
