// The matcher's vertical-then-horizontal cross mean alone, at the size the
// matcher runs it for the aloe pair scaled to a long side of 1000: a
// half-height grid of 415 x 1000 pixels, 128 disparities, arms of the left
// view's colours with the matcher's limits, the column sums in the caller's
// memory, in place as the matcher runs it. The cost volume is pseudo-random
// (the mean's work does not depend on the values). The volumes sit on
// transparent huge pages, as the matcher's working memory does. out_hash is
// the low 16 bits of an FNV-1a hash of the output volume, for comparing
// builds. The second argument picks the path: 0 each kernel's host default,
// 1 the plain C path, 2 the NEON twin (through SIMDe off ARM).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "refocus/stereo/cross_aggregate.h"
#include "refocus/stereo/cross_arms.h"
#include "bench_threads.h"

namespace {

// A zeroed block on 2 MiB pages where the host grants them.
template <typename T>
struct HugeBlock {
  T* p = nullptr;
  size_t n = 0;
  explicit HugeBlock(size_t count) : n(count) {
    const size_t bytes = (count * sizeof(T) + (2u << 20) - 1) & ~static_cast<size_t>((2u << 20) - 1);
    if (posix_memalign(reinterpret_cast<void**>(&p), 2u << 20, bytes) != 0) p = nullptr;
    if (!p) return;
    madvise(p, bytes, MADV_HUGEPAGE);
    std::fill(p, p + count, T{});
  }
  ~HugeBlock() { free(p); }
  HugeBlock(const HugeBlock&) = delete;
  HugeBlock& operator=(const HugeBlock&) = delete;
};

struct CrossInput {
  bool ok = false;
  int Hs = 0, Ws = 0, D = 128;
  std::vector<u8> cost, left, right, up, down;  // the cost volume is copied to huge pages per run
};

const CrossInput& Input() {
  static CrossInput in = [] {
    CrossInput s;
    cv::Mat l = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg");
    if (l.empty()) return s;
    const double scale = 1000.0 / std::max(l.cols, l.rows);
    const int W = static_cast<int>(l.cols * scale) & ~1, H = static_cast<int>(l.rows * scale) & ~1;
    cv::Mat ls, rgb;
    cv::resize(l, ls, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    cv::cvtColor(ls, rgb, cv::COLOR_BGR2RGB);
    s.Hs = H / 2;
    s.Ws = W;
    std::vector<u8> half(static_cast<size_t>(s.Hs) * s.Ws * 3);
    for (int j = 0; j < s.Hs; ++j)
      std::copy(rgb.ptr<u8>(2 * j), rgb.ptr<u8>(2 * j) + 3 * s.Ws, half.begin() + static_cast<size_t>(j) * 3 * s.Ws);
    const size_t n = static_cast<size_t>(s.Hs) * s.Ws;
    s.left.resize(n);
    s.right.resize(n);
    s.up.resize(n);
    s.down.resize(n);
    if (CensusStereo_CrossArms(nullptr, 0, half.data(), 3 * s.Ws, s.left.data(), s.right.data(), s.up.data(),
                               s.down.data(), s.Ws, s.Hs, s.Ws, 20, 8, 17, 34) != VL_OK)
      return s;
    s.cost.resize(n * s.D);
    uint32_t r = 12345;
    for (auto& c : s.cost) {
      r = r * 1664525u + 1013904223u;
      c = static_cast<u8>(r >> 26);  // 0 .. 63, like a census cost
    }
    s.ok = true;
    return s;
  }();
  return in;
}

// False, with the row skipped, when the picture the input is made from is
// missing.
bool InputReady(benchmark::State& state) {
  if (Input().ok) return true;
  state.SkipWithError("aloe image missing");
  return false;
}

void BM_Stereo_CrossMeanVH(benchmark::State& state) {
  if (!InputReady(state)) return;
  const CrossInput& in = Input();
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  const int pitch = in.Ws * in.D;
  HugeBlock<u8> cost(in.cost.size()), out(in.cost.size());
  HugeBlock<u16> sums(in.cost.size());
  if (!cost.p || !out.p || !sums.p) {
    state.SkipWithError("no memory");
    return;
  }
  std::copy(in.cost.begin(), in.cost.end(), cost.p);
  const int path = static_cast<int>(state.range(1));
  VlSimd_ForcePath(path == 1 ? VL_PATH_C : path == 2 ? VL_PATH_NEON : VL_PATH_DEFAULT);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(cost.p, cost.p + cost.n, out.p);
    state.ResumeTiming();
    const i32 st = CensusStereo_CrossAggregateWith(pool, 0, sums.p, out.p, out.p, pitch,
                                                   in.left.data(), in.right.data(), in.up.data(), in.down.data(),
                                                   in.Ws, in.Hs, in.Ws, in.D);
    if (st != VL_OK) {
      state.SkipWithError("CensusStereo_CrossAggregateWith failed");
      break;
    }
    benchmark::DoNotOptimize(out.p);
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < out.n; ++i) {
    h ^= out.p[i];
    h *= 1099511628211ull;
  }
  state.counters["out_hash"] = static_cast<double>(h & 0xFFFF);
  if (pool) WorkerPool_Destroy(pool);
}

// The two-round mean with winner selection (the other user of the cross-mean
// kernels' path), on the same input; second argument as above.
void BM_Stereo_CrossAggregateSelect(benchmark::State& state) {
  if (!InputReady(state)) return;
  const CrossInput& in = Input();
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  const int pitch = in.Ws * in.D;
  const size_t n = size_t(in.Hs) * in.Ws;
  HugeBlock<u8> out(in.cost.size());
  std::vector<i16> dispA(n), dispB(n), other(n), cols(in.Ws);
  std::vector<u16> conf(n);
  for (int x = 0; x < in.Ws; ++x) cols[x] = static_cast<i16>(x);
  if (!out.p) {
    state.SkipWithError("no memory");
    return;
  }
  const int path = static_cast<int>(state.range(1));
  VlSimd_ForcePath(path == 1 ? VL_PATH_C : path == 2 ? VL_PATH_NEON : VL_PATH_DEFAULT);
  for (auto _ : state) {
    const i32 st = CensusStereo_CrossAggregateSelect(
        pool, 0, in.cost.data(), out.p, pitch, in.left.data(), in.right.data(), in.up.data(), in.down.data(), in.Ws,
        dispA.data(), dispB.data(), other.data(), in.Ws, conf.data(), in.Ws, in.Hs, in.Ws, 0, in.D, 1, in.Ws,
        cols.data(), cols.data());
    if (st != VL_OK) {
      state.SkipWithError("CensusStereo_CrossAggregateSelect failed");
      break;
    }
    benchmark::DoNotOptimize(dispA.data());
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<u16>(dispA[i]);
    h *= 1099511628211ull;
  }
  state.counters["disp_hash"] = static_cast<double>(h & 0xFFFF);
  if (pool) WorkerPool_Destroy(pool);
}

}  // namespace

BENCHMARK(BM_Stereo_CrossMeanVH)
    ->ArgsProduct({{1, 4, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stereo_CrossAggregateSelect)
    ->ArgsProduct({{1, 4, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
