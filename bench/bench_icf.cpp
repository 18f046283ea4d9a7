// The still job's solver rebuild (the grid of the main view's guide, its
// matrix and the normalised smoothness matrix) as the engine runs it: rebuilt
// in the kept storage of the last solver, on the aloe view at the working
// sizes 1000x750 and 640x554, with the tone-mapped luma and 4:2:0 chroma the
// step gives it. Its peer is cv::ximgproc::guidedFilter on the same luma
// guide and size (one call = prepare and apply), the edge-aware filter a
// camera pipeline would run in its place.
//
// Args: width, height, threads (1 = the calling thread only: no pool and
// cv::setNumThreads(1); 3 = the engine's shape, two pool workers and the
// calling thread).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <map>
#include <utility>
#include <vector>

#include "bench_threads.h"
#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/disparity/bilateral_solver.h"
#include "refocus/kernels/imgop_tone.h"

namespace {

struct IcfGuide {
  cv::Mat luma, chroma, target;
};

const IcfGuide* AloeGuide(int w, int h) {
  static std::map<std::pair<int, int>, IcfGuide> cache;
  auto it = cache.find({w, h});
  if (it != cache.end()) return &it->second;
  const cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg", cv::IMREAD_COLOR);
  if (bgr.empty()) return nullptr;
  IcfGuide g;
  cv::Mat scaled, yuv;
  cv::resize(bgr, scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  cv::cvtColor(scaled, yuv, cv::COLOR_BGR2YCrCb);
  std::vector<cv::Mat> p;
  cv::split(yuv, p);
  u8 lut[256];
  ImgOp_ToneCurveLut(lut, 1.6, 224.0);
  cv::LUT(p[0], cv::Mat(1, 256, CV_8U, lut), g.luma);
  cv::Mat cr, cb;
  cv::resize(p[1], cr, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
  cv::resize(p[2], cb, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
  cv::merge(std::vector<cv::Mat>{cr, cb}, g.chroma);  // V, U pairs as in NV21
  g.target = p[0] / 2;
  return &cache.emplace(std::make_pair(w, h), g).first->second;
}

struct IcfCvThreads {
  explicit IcfCvThreads(int n) : old(cv::getNumThreads()) { cv::setNumThreads(n); }
  ~IcfCvThreads() { cv::setNumThreads(old); }
  int old;
};

void BM_IcfSolverRebuild(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const IcfGuide* g = AloeGuide(w, h);
  if (!g) return state.SkipWithError("aloe image missing");
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(2)));
  const MemHandle keep = MMemKeepCreate();
  BilateralSolver* s = nullptr;
  for (auto _ : state) {
    s = BilateralSolver_Recycle(s, keep, pool, &g->luma, &g->chroma, 24, 6, 4, 16.0f);
    benchmark::DoNotOptimize(s);
  }
  if (s) state.counters["vertices"] = static_cast<double>(s->grid->nVertices);
  BilateralSolver_Destroy(s);
  MMemMgrDestroy(keep);
  if (pool) WorkerPool_Destroy(pool);
}

void BM_IcfGuidedFilterPeer(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const IcfGuide* g = AloeGuide(w, h);
  if (!g) return state.SkipWithError("aloe image missing");
  IcfCvThreads t(static_cast<int>(state.range(2)));
  cv::Mat out;
  for (auto _ : state) {
    cv::ximgproc::guidedFilter(g->luma, g->target, out, 5, 650.25);
    benchmark::DoNotOptimize(out.data);
  }
}

void IcfArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "threads"});
  for (int threads : {1, 3}) {
    b->Args({1000, 750, threads});
    b->Args({640, 554, threads});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_IcfSolverRebuild)->Apply(IcfArgs);
BENCHMARK(BM_IcfGuidedFilterPeer)->Apply(IcfArgs);

}  // namespace
