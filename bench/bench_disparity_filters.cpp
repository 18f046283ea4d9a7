// Edge-aware filters of the disparity steps next to their OpenCV contrib
// peers, on the same input with the same thread count: the guided filter
// against cv::ximgproc::guidedFilter (full resolution, one call = prepare and
// apply), the bilateral-grid solver (grid build and one run) against
// cv::ximgproc::fastBilateralSolverFilter with matching grid steps, and the
// domain-transform filter (8-bit map as its own guide, one iteration)
// against cv::ximgproc::dtFilter in its normalised-convolution mode, at
// 1000x750 and 2000x1500.
//
// The DBF step's clamp of matched pixels to the range of the matched values
// in their 15x15 window goes against the same clamp by cv::erode / cv::dilate
// (holes set to 255 for the erosion) and masked min / max, at 1000x750.
//
// Args: width, height, threads (1 = the calling thread only: no pool and
// cv::setNumThreads(1)), guide channels.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <map>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/dbf_matched.h"
#include "refocus/disparity/domain_transform.h"
#include "refocus/disparity/guided_filter.h"
#include "bench_threads.h"
#include "support/cg_reference.h"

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
  WorkerPool* pool = BenchPool(threads);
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

// A disparity-like target that follows the scene's edges, with noise.
struct SolverInput {
  cv::Mat bgr, luma, chroma, target, conf32s, conf8u;
};

const SolverInput& Solver(int w, int h) {
  static std::map<std::pair<int, int>, SolverInput> cache;
  auto it = cache.find({w, h});
  if (it != cache.end()) return it->second;
  SolverInput s;
  s.bgr = Scene(w, h, 3, 3);
  cv::Mat yuv;
  cv::cvtColor(s.bgr, yuv, cv::COLOR_BGR2YCrCb);
  std::vector<cv::Mat> p;
  cv::split(yuv, p);
  s.luma = p[0];
  cv::Mat cr, cb;
  cv::resize(p[1], cr, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
  cv::resize(p[2], cb, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
  cv::merge(std::vector<cv::Mat>{cr, cb}, s.chroma);  // V, U pairs
  cv::Mat noise(h, w, CV_8U);
  cv::RNG rng(4);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
  s.target = s.luma / 2 + noise;
  s.conf8u = cv::Mat(h, w, CV_8U);
  rng.fill(s.conf8u, cv::RNG::UNIFORM, 1, 256);
  s.conf8u.convertTo(s.conf32s, CV_32S, 16);
  return cache.emplace(std::make_pair(w, h), s).first->second;
}

void BM_BilateralSolver_Ours(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  WorkerPool* pool = BenchPool(threads);
  const SolverInput& in = Solver(w, h);
  cv::Mat t;
  for (auto _ : state) {
    BilateralSolver* s = BilateralSolver_Create(pool, &in.luma, &in.chroma, 24, 6, 4, 16.0f);
    in.target.copyTo(t);
    BilateralSolver_Run(pool, s, &in.conf32s, &t);
    BilateralSolver_Destroy(s);
    benchmark::DoNotOptimize(t.data);
  }
  if (pool) WorkerPool_Destroy(pool);
}

// Ours as the engine uses it: rebuilt in the kept storage of the last
// solver (no heap block, no page fault after the first) and run, with the
// pool of the build (two workers in the engine) and of the run.
void BM_BilateralSolver_Recycled(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(2)));
  const SolverInput& in = Solver(w, h);
  const MemHandle keep = MMemKeepCreate();
  BilateralSolver* s = nullptr;
  cv::Mat t;
  for (auto _ : state) {
    s = BilateralSolver_Recycle(s, keep, pool, &in.luma, &in.chroma, 24, 6, 4, 16.0f);
    in.target.copyTo(t);
    BilateralSolver_Run(pool, s, &in.conf32s, &t);
    benchmark::DoNotOptimize(t.data);
  }
  BilateralSolver_Destroy(s);
  MMemMgrDestroy(keep);
  if (pool) WorkerPool_Destroy(pool);
}

void BM_BilateralSolver_Ximgproc(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  CvThreads t(static_cast<int>(state.range(2)));
  const SolverInput& in = Solver(w, h);
  cv::Mat out;
  for (auto _ : state) {
    cv::ximgproc::fastBilateralSolverFilter(in.bgr, in.target, in.conf8u, out, 24, 6, 4, 16, 150, 1e-4);
    benchmark::DoNotOptimize(out.data);
  }
}

void SolverArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "threads"});
  for (int threads : {1, 4}) {
    b->Args({1000, 750, threads});
    b->Args({2000, 1500, threads});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_BilateralSolver_Ours)->Apply(SolverArgs);
BENCHMARK(BM_BilateralSolver_Recycled)->Apply(SolverArgs);
BENCHMARK(BM_BilateralSolver_Ximgproc)->Apply(SolverArgs);

// The solve's conjugate gradient alone on one system of the scene: the
// solver's passes against the one-loop-per-vector method (one thread), and
// the solver's with a pool.
struct CgInput {
  BilateralSolver* solver = nullptr;
  vltest::CgSystem sys;
};

const CgInput& Cg(int w, int h) {
  static std::map<std::pair<int, int>, CgInput> cache;
  auto it = cache.find({w, h});
  if (it != cache.end()) return it->second;
  const SolverInput& in = Solver(w, h);
  CgInput c;
  c.solver = BilateralSolver_Create(nullptr, &in.luma, &in.chroma, 24, 6, 4, 16.0f);
  c.sys = vltest::CgSystemOf(c.solver, in.target, in.conf32s);
  return cache.emplace(std::make_pair(w, h), std::move(c)).first->second;
}

void BM_SolverCg_Fused(benchmark::State& state) {
  const CgInput& c = Cg(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(2)));
  const SparseOpRecord A{c.sys.A, pool, pool ? 3 : 0, 0};
  std::vector<f32> x;
  i32 it = 0;
  for (auto _ : state) {
    x = c.sys.x0;
    it = 150;
    f32 tol = 1e-4f;
    BilateralSolver_ConjugateGradient(&A, c.sys.b.data(), x.data(), c.sys.invDiag.data(), &it, &tol);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["iterations"] = it;
  if (pool) WorkerPool_Destroy(pool);
}

void BM_SolverCg_OneLoop(benchmark::State& state) {
  const CgInput& c = Cg(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<f32> x;
  i32 it = 0;
  for (auto _ : state) {
    x = c.sys.x0;
    it = 150;
    f32 tol = 1e-4f;
    vltest::CgReference(c.sys.A, c.sys.b.data(), x.data(), c.sys.invDiag.data(), &it, &tol);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["iterations"] = it;
}

void CgArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "threads"});
  b->Args({1000, 750, 1});
  b->Args({2000, 1500, 1});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Ours also with the pool the solve uses (the calling thread and three
// workers share the products' bands).
void CgPoolArgs(benchmark::internal::Benchmark* b) {
  CgArgs(b);
  b->Args({1000, 750, 4});
  b->Args({2000, 1500, 4});
  b->Args({1000, 750, 8});
}

BENCHMARK(BM_SolverCg_Fused)->Apply(CgPoolArgs);
BENCHMARK(BM_SolverCg_OneLoop)->Apply(CgArgs);

void BM_DomainTransform_Ours(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  WorkerPool* pool = BenchPool(threads);
  const SolverInput& in = Solver(w, h);
  cv::Mat t;
  for (auto _ : state) {
    in.target.copyTo(t);
    DomainTransform_Filter(pool, &t, 1, 0, 12.0f, 6.0f);
    benchmark::DoNotOptimize(t.data);
  }
  if (pool) WorkerPool_Destroy(pool);
}

void BM_DomainTransform_Ximgproc(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  CvThreads t(static_cast<int>(state.range(2)));
  const SolverInput& in = Solver(w, h);
  cv::Mat out;
  for (auto _ : state) {
    cv::ximgproc::dtFilter(in.target, in.target, out, 12.0, 6.0, cv::ximgproc::DTF_NC, 1);
    benchmark::DoNotOptimize(out.data);
  }
}

// The disparity steps run the filter on pools of 4 and 8.
void DtArgs(benchmark::internal::Benchmark* b) {
  SolverArgs(b);
  b->Args({1000, 750, 8});
  b->Args({2000, 1500, 8});
}

BENCHMARK(BM_DomainTransform_Ours)->Apply(DtArgs);
BENCHMARK(BM_DomainTransform_Ximgproc)->Apply(DtArgs);

// A matched map with a quarter of holes and a smoothed map to clamp.
struct ClampInput {
  cv::Mat matched, map;
};

const ClampInput& ClampData(int w, int h) {
  static std::map<std::pair<int, int>, ClampInput> cache;
  ClampInput& in = cache[{w, h}];
  if (in.matched.empty()) {
    in.matched = Scene(w, h, 1, 7);
    cv::RNG rng(8);
    cv::Mat holes(h, w, CV_8U);
    rng.fill(holes, cv::RNG::UNIFORM, 0, 4);
    in.matched.setTo(0, holes == 0);
    cv::GaussianBlur(Scene(w, h, 1, 9), in.map, cv::Size(0, 0), 4.0);
  }
  return in;
}

void BM_DbfClamp_Ours(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(2)));
  const ClampInput& in = ClampData(w, h);
  cv::Mat out = in.map.clone();
  for (auto _ : state) {
    in.map.copyTo(out);
    Dbf_ClampToMatched(pool, &in.matched, &out, kDbfClampRadius, 0);
    benchmark::DoNotOptimize(out.data);
  }
  if (pool) WorkerPool_Destroy(pool);
}

void BM_DbfClamp_OpenCv(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  CvThreads t(static_cast<int>(state.range(2)));
  const ClampInput& in = ClampData(w, h);
  const int side = 2 * kDbfClampRadius + 1;
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side));
  const cv::Mat holes = in.matched == 0;
  cv::Mat forMin, lo, hi, clamped, out = in.map.clone();
  for (auto _ : state) {
    in.map.copyTo(out);
    in.matched.copyTo(forMin);
    forMin.setTo(255, holes);
    cv::erode(forMin, lo, k);
    cv::dilate(in.matched, hi, k);
    cv::max(out, lo, clamped);
    cv::min(clamped, hi, clamped);
    clamped.copyTo(out, in.matched);
    benchmark::DoNotOptimize(out.data);
  }
}

void ClampArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "threads"});
  for (int threads : {1, 4, 8}) b->Args({1000, 750, threads});
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_DbfClamp_Ours)->Apply(ClampArgs);
BENCHMARK(BM_DbfClamp_OpenCv)->Apply(ClampArgs);

}  // namespace
