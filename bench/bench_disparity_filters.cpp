// Edge-aware filters of the disparity steps next to their OpenCV contrib
// peers, on the same input with the same thread count: the guided filter
// against cv::ximgproc::guidedFilter (full resolution, one call = prepare and
// apply), at 1000x750 and 2000x1500.
//
// Args: width, height, threads (1 = the calling thread only: no pool and
// cv::setNumThreads(1)), guide channels.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "common/worker_pool.h"
#include "refocus/disparity/guided_filter.h"

namespace {

cv::Mat Scene(int w, int h, int channels, uint64 seed) {
  cv::Mat m(h, w, CV_8UC(channels));
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::GaussianBlur(m, m, cv::Size(0, 0), 3.0);
  for (int k = 0; k < 40; ++k)
    cv::rectangle(m, cv::Rect(rng.uniform(0, w), rng.uniform(0, h), w / 8, h / 8),
                  cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
  return m;
}

ImageFrame FrameOf(const cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = m.channels() == 1 ? PIXFMT_GRAY8 : PIXFMT_BGR24;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = const_cast<uchar*>(m.ptr<uchar>());
  f.iPitch[0] = static_cast<i32>(m.step);
  return f;
}

struct CvThreads {
  explicit CvThreads(int n) : old(cv::getNumThreads()) { cv::setNumThreads(n); }
  ~CvThreads() { cv::setNumThreads(old); }
  int old;
};

constexpr int kRadius = 5;
constexpr float kEps = 650.25f;

void BM_GuidedFilter_Ours(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2)), ch = static_cast<int>(state.range(3));
  WorkerPool* pool = threads > 1 ? WorkerPool_Create(0, static_cast<u32>(threads)) : nullptr;
  const cv::Mat guide = Scene(w, h, ch, 1), input = Scene(w, h, 1, 2);
  cv::Mat out(h, w, CV_8U);
  ImageFrame g = FrameOf(guide), in = FrameOf(input), o = FrameOf(out);
  GuidedFilterParams p;
  GuidedFilter_Init(&p);
  p.radius = kRadius;
  p.eps = kEps;
  for (auto _ : state) {
    GuidedFilter* f = nullptr;
    GuidedFilter_Create(&f, 0);
    GuidedFilter_Prepare(f, pool, &g, &p);
    GuidedFilter_Apply(f, pool, &in, &o);
    GuidedFilter_Destroy(&f);
    benchmark::DoNotOptimize(out.data);
  }
  if (pool) WorkerPool_Destroy(pool);
}

void BM_GuidedFilter_Ximgproc(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2)), ch = static_cast<int>(state.range(3));
  CvThreads t(threads);
  const cv::Mat guide = Scene(w, h, ch, 1), input = Scene(w, h, 1, 2);
  cv::Mat out;
  for (auto _ : state) {
    cv::ximgproc::guidedFilter(guide, input, out, kRadius, kEps);
    benchmark::DoNotOptimize(out.data);
  }
}

void GuidedArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "threads", "guideCh"});
  for (int ch : {1, 3})
    for (int threads : {1, 4}) {
      b->Args({1000, 750, threads, ch});
      b->Args({2000, 1500, threads, ch});
    }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_GuidedFilter_Ours)->Apply(GuidedArgs);
BENCHMARK(BM_GuidedFilter_Ximgproc)->Apply(GuidedArgs);

}  // namespace
