// The depth engine's disparity task (stereo branch, one thread, as it runs
// in the video path) on the aloe pair scaled to 384 x 216 views, ranges of 64
// and 120, next to cv::StereoSGBM MODE_HH4 on the same grey views and range
// (numDisparities 64 and 128, the multiples of 16 that hold the ranges) at
// 1 and 4 threads; and the task's three map filters next to their OpenCV
// peers on the task's map: the 3 x 3 median (cv::medianBlur), the colour-
// guided smoothing (ximgproc::guidedFilter, radius 2, the same colour view)
// and the domain-transform filter (ximgproc::dtFilter, normalised
// convolution, sigma 60 and 5, 2 iterations), each peer at 1 and 4 threads.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <cstring>
#include <vector>

#include "depth/depth_dtf.h"
#include "depth/depth_engine.h"
#include "depth/depth_guided.h"
#include "depth/depth_median.h"
#include "bench_threads.h"

namespace {

constexpr int kViewW = 384, kViewH = 216;

struct DepthInput {
  bool ok = false;
  cv::Mat leftBgr, left, right;  // view size
};

const DepthInput& Input() {
  static DepthInput in = [] {
    DepthInput s;
    const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
    cv::Mat l = cv::imread(dir + "aloeL.jpg"), r = cv::imread(dir + "aloeR.jpg");
    if (l.empty() || r.empty()) return s;
    cv::Mat lr;
    cv::resize(l, s.leftBgr, cv::Size(kViewW, kViewH), 0, 0, cv::INTER_AREA);
    cv::resize(r, lr, cv::Size(kViewW, kViewH), 0, 0, cv::INTER_AREA);
    cv::cvtColor(s.leftBgr, s.left, cv::COLOR_BGR2GRAY);
    cv::cvtColor(lr, s.right, cv::COLOR_BGR2GRAY);
    s.ok = true;
    return s;
  }();
  return in;
}

// An engine whose views are the aloe pair: main 1920 x 1080, working 640 x
// 360, view 384 x 216.
struct Engine {
  DepthEngine* e = nullptr;
  explicit Engine(int range) {
    CalibRecord30 c{};
    e = DepthEngine_Create(0, 1920, 1080, 1920, 1080, 0, &c);
    if (!e) return;
    DepthEngine_SetOrientation(e, 0);
    const DepthInput& in = Input();
    for (int y = 0; y < kViewH; ++y) {
      std::memcpy(e->pMainGreyView + y * e->iMainPitch, in.left.ptr(y), kViewW);
      std::memcpy(e->pAuxGreyView + y * e->iAuxPitch, in.right.ptr(y), kViewW);
    }
    ImageFrame& v = e->stMainColourView;
    v.uPixFmt = PIXFMT_BGR24;
    v.iPitch[0] = 3 * e->iMainPitch;
    for (int y = 0; y < kViewH; ++y) std::memcpy(v.pu8Plane[0] + y * v.iPitch[0], in.leftBgr.ptr(y), 3 * kViewW);
    e->iDispMin = 0;
    e->iDispMax = range;
    e->iDispCount = range + 1;
  }
  ~Engine() { DepthEngine_Destroy(&e); }
};

void BM_DepthTaskStereo(benchmark::State& st) {
  if (!Input().ok) return st.SkipWithError("opencv-doc samples missing");
  Engine eng(static_cast<int>(st.range(0)) - 1);
  if (!eng.e) return st.SkipWithError("no engine");
  for (auto _ : st) {
    eng.e->llFirstFrame = 1;  // the same first-frame run every time
    DepthEngine_DisparityTask(eng.e);
    benchmark::DoNotOptimize(eng.e->pTaskMap[0]);
  }
  st.counters["valid"] = eng.e->iResultValid;
}
BENCHMARK(BM_DepthTaskStereo)->Arg(64)->Arg(121)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StereoSgbmHH4(benchmark::State& st) {
  if (!Input().ok) return st.SkipWithError("opencv-doc samples missing");
  cv::setNumThreads(static_cast<int>(st.range(1)));
  const int nd = (static_cast<int>(st.range(0)) + 15) / 16 * 16;
  auto sgbm = cv::StereoSGBM::create(0, nd, 5, 8 * 25, 32 * 25, 1, 63, 10, 100, 32, cv::StereoSGBM::MODE_HH4);
  cv::Mat d;
  for (auto _ : st) sgbm->compute(Input().left, Input().right, d);
  cv::setNumThreads(-1);
}
BENCHMARK(BM_StereoSgbmHH4)->Args({64, 1})->Args({121, 1})->Args({64, 4})->Args({121, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

// The task's map of the aloe pair, for the filters.
struct MapInput {
  cv::Mat map;  // 8-bit, pitch 384 (w rounded up to 128)
  ImageFrame guide{};
};
const MapInput& Map() {
  static MapInput m = [] {
    MapInput r;
    Engine eng(63);
    if (!eng.e) return r;
    DepthEngine_DisparityTask(eng.e);
    r.map = cv::Mat(kViewH, kViewW, CV_8UC1, eng.e->pTaskMap, eng.e->iMapPitch).clone();
    r.guide = ImageFrame{PIXFMT_BGR24, kViewW, kViewH, {Input().leftBgr.data}, {3 * kViewW, 0, 0, 0}};
    return r;
  }();
  return m;
}

void BM_TaskMedian3(benchmark::State& st) {
  const cv::Mat& src = Map().map;
  cv::Mat dst = src.clone();
  for (auto _ : st) {
    const MedianRowsRecord rec{0, dst.data, src.data, 3, kViewW, 1, kViewH - 1};
    Median_FilterRows(&rec);
    benchmark::DoNotOptimize(dst.data[0]);
  }
}
BENCHMARK(BM_TaskMedian3)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CvMedianBlur3(benchmark::State& st) {
  cv::setNumThreads(static_cast<int>(st.range(0)));
  const cv::Mat& src = Map().map;
  cv::Mat dst;
  for (auto _ : st) cv::medianBlur(src, dst, 3);
  cv::setNumThreads(-1);
}
BENCHMARK(BM_CvMedianBlur3)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_TaskGuidedSmooth(benchmark::State& st) {
  cv::Mat m = Map().map.clone();
  for (auto _ : st) {
    Map().map.copyTo(m);
    GuidedSmooth_ColourAligned(0, &Map().guide, m.data);
    benchmark::DoNotOptimize(m.data[0]);
  }
}
BENCHMARK(BM_TaskGuidedSmooth)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CvGuidedFilter(benchmark::State& st) {
  cv::setNumThreads(static_cast<int>(st.range(0)));
  cv::Mat dst;
  for (auto _ : st) cv::ximgproc::guidedFilter(Input().leftBgr, Map().map, dst, 2, 100.0);
  cv::setNumThreads(-1);
}
BENCHMARK(BM_CvGuidedFilter)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// At 4 threads the passes' rows go in bands to a pool of 3 workers and the
// calling thread.
void BM_TaskDomainTransform(benchmark::State& st) {
  cv::Mat m = Map().map.clone();
  WorkerPool* pool = BenchPool(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    Map().map.copyTo(m);
    DomainTransform_Smooth(0, m.data, kViewW, kViewH, 2, pool, 60.0f, 5.0f);
    benchmark::DoNotOptimize(m.data[0]);
  }
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_TaskDomainTransform)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CvDtFilter(benchmark::State& st) {
  cv::setNumThreads(static_cast<int>(st.range(0)));
  cv::Mat dst;
  for (auto _ : st) cv::ximgproc::dtFilter(Map().map, Map().map, dst, 60.0, 5.0, cv::ximgproc::DTF_NC, 2);
  cv::setNumThreads(-1);
}
BENCHMARK(BM_CvDtFilter)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
