// The matcher's colour cross arms and its cross-smoothed gradient map alone,
// on the grid the matcher uses for the aloe pair at a long side of 1000 (every
// other row of the left view, 3x3 smoothed). Arguments: thread count, then
// the path (-1 each kernel's default, 0 scalar, 1 vector). The peer line runs
// cv::blur on the same colour grid with the same thread count as a yardstick
// for the machine's state.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "refocus/stereo/cross_arms.h"
#include "refocus/stereo/cross_gradient.h"
#include "bench_threads.h"

namespace {

// FNV-1a over buffers, chained; its low 32 bits go out as a counter so that
// two builds can be compared.
uint64_t Fnv(const std::vector<u8>& v, uint64_t h = 14695981039346656037ull) {
  for (u8 b : v) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

struct CrossInput {
  bool ok = false;
  int w = 0, h = 0;
  cv::Mat rgb, grey;
  std::vector<u8> l, r, u, d;
};

const CrossInput& Input() {
  static CrossInput in = [] {
    CrossInput s;
    cv::Mat l = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg");
    if (l.empty()) return s;
    const double scale = 1000.0 / std::max(l.cols, l.rows);
    const int W = static_cast<int>(l.cols * scale) & ~1, H = static_cast<int>(l.rows * scale) & ~1;
    cv::Mat ls, sm;
    cv::resize(l, ls, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    cv::blur(ls, sm, cv::Size(3, 3));
    s.w = W;
    s.h = H / 2;
    s.rgb.create(s.h, s.w, CV_8UC3);
    for (int j = 0; j < s.h; ++j) sm.row(2 * j).copyTo(s.rgb.row(j));
    cv::cvtColor(s.rgb, s.rgb, cv::COLOR_BGR2RGB);
    cv::cvtColor(s.rgb, s.grey, cv::COLOR_RGB2GRAY);
    const size_t n = static_cast<size_t>(s.w) * s.h;
    s.l.resize(n);
    s.r.resize(n);
    s.u.resize(n);
    s.d.resize(n);
    CensusStereo_CrossArms(nullptr, 0, s.rgb.data, static_cast<i32>(s.rgb.step), s.l.data(), s.r.data(), s.u.data(),
                           s.d.data(), s.w, s.h, s.w, 20, 8, 17, 34);
    s.ok = true;
    return s;
  }();
  return in;
}

void BM_Stereo_CrossArms(benchmark::State& state) {
  const CrossInput& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe image missing");
    return;
  }
  VlSimd_ForcePath(static_cast<VlPath>(state.range(1)));
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  const size_t n = static_cast<size_t>(in.w) * in.h;
  std::vector<u8> l(n), r(n), u(n), d(n);
  for (auto _ : state) {
    CensusStereo_CrossArms(pool, 0, in.rgb.data, static_cast<i32>(in.rgb.step), l.data(), r.data(), u.data(),
                           d.data(), in.w, in.h, in.w, 20, 8, 17, 34);
    benchmark::ClobberMemory();
  }
  state.counters["same_bytes"] = (l == in.l && r == in.r && u == in.u && d == in.d) ? 1 : 0;
  state.counters["sum32"] = static_cast<double>(Fnv(d, Fnv(u, Fnv(r, Fnv(l)))) & 0xFFFFFFFFu);
  if (pool) WorkerPool_Destroy(pool);
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}

void BM_Stereo_CrossGradientMap(benchmark::State& state) {
  const CrossInput& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe image missing");
    return;
  }
  VlSimd_ForcePath(static_cast<VlPath>(state.range(1)));
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  std::vector<u8> out(static_cast<size_t>(in.w) * in.h), first;
  for (auto _ : state) {
    CensusStereo_CrossGradientMap(pool, 0, in.grey.data, static_cast<i32>(in.grey.step), in.l.data(), in.r.data(),
                                  in.u.data(), in.d.data(), in.w, out.data(), in.w, in.h, in.w);
    benchmark::ClobberMemory();
    if (first.empty()) first = out;
  }
  state.counters["same_bytes"] = out == first ? 1 : 0;
  state.counters["sum32"] = static_cast<double>(Fnv(out) & 0xFFFFFFFFu);
  if (pool) WorkerPool_Destroy(pool);
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}

void BM_Stereo_CrossBlurPeer(benchmark::State& state) {
  const CrossInput& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe image missing");
    return;
  }
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat out;
  for (auto _ : state) {
    cv::blur(in.rgb, out, cv::Size(5, 5));
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(prev);
}

}  // namespace

BENCHMARK(BM_Stereo_CrossArms)
    ->ArgsProduct({{1, 4}, {-1, 0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Stereo_CrossGradientMap)
    ->ArgsProduct({{1, 4}, {-1, 0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Stereo_CrossBlurPeer)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
