// Pool round trips against cv::parallel_for_ on the same thread count: 16
// posts and waits of empty tasks, and a batch of 16 empty or tiny bands
// (through the parallel-for adaptor and through WorkerPool_RunBands), all on
// 4 threads. Then a box blur of a 4032x3024 plane inline next to the same blur
// on a 1-worker pool: the pool must cost nothing over running inline.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <random>
#include <vector>

#include "common/imgprim_boxblur.h"
#include "common/parallel_for_pool.h"
#include "common/worker_pool.h"
#include "bench_threads.h"

namespace {

constexpr int kBands = 16;

void Empty(void* p) { benchmark::DoNotOptimize(p); }

class EmptyBody : public cv::ParallelLoopBody {
 public:
  void operator()(const cv::Range& r) const override { benchmark::DoNotOptimize(r.start); }
};

// A tiny band: sums 256 bytes of its own and stores the sum.
struct TinyRec {
  const u8* data;
  u32 sum;
};

void TinyBand(TinyRec* r) {
  u32 s = 0;
  for (int k = 0; k < 256; ++k) s += r->data[k];
  r->sum = s;
  benchmark::DoNotOptimize(r->sum);
}

void TinyTask(void* p) { TinyBand(static_cast<TinyRec*>(p)); }

class TinyBody : public cv::ParallelLoopBody {
 public:
  explicit TinyBody(TinyRec* recs) : recs_(recs) {}
  void operator()(const cv::Range& r) const override {
    for (int i = r.start; i < r.end; ++i) TinyBand(&recs_[i]);
  }

 private:
  TinyRec* recs_;
};

std::vector<u8>& TinyData() {
  static std::vector<u8> v(256 * kBands, 3);
  return v;
}

void FillTiny(TinyRec* recs) {
  for (int k = 0; k < kBands; ++k) recs[k] = TinyRec{TinyData().data() + 256 * k, 0};
}

void BM_Pool_PostWait16_Ours(benchmark::State& state) {
  WorkerPool* pool = WorkerPool_Create(0, 4);
  int dummy[kBands];
  for (auto _ : state) {
    i32 ids[kBands];
    for (int k = 0; k < kBands; ++k) ids[k] = WorkerPool_Post(pool, Empty, &dummy[k]);
    for (int k = 0; k < kBands; ++k) WorkerPool_Wait(pool, ids[k]);
  }
  WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Pool_PostWait16_Ours)->UseRealTime();

void BM_Pool_ParallelFor16_Ours(benchmark::State& state) {
  WorkerPool* pool = BenchPool(4);
  EmptyBody body;
  for (auto _ : state) ParallelForOnPool(pool, cv::Range(0, kBands), body, kBands);
  WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Pool_ParallelFor16_Ours)->UseRealTime();

void BM_Pool_ParallelFor16_OpenCV(benchmark::State& state) {
  int old = cv::getNumThreads();
  cv::setNumThreads(4);
  EmptyBody body;
  for (auto _ : state) cv::parallel_for_(cv::Range(0, kBands), body, kBands);
  cv::setNumThreads(old);
}
BENCHMARK(BM_Pool_ParallelFor16_OpenCV)->UseRealTime();

void BM_Pool_TinyBands16_Ours(benchmark::State& state) {
  WorkerPool* pool = BenchPool(4);
  TinyRec recs[kBands];
  FillTiny(recs);
  for (auto _ : state) WorkerPool_RunBands(pool, TinyTask, recs, sizeof(TinyRec), kBands);
  WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Pool_TinyBands16_Ours)->UseRealTime();

void BM_Pool_TinyBands16_OpenCV(benchmark::State& state) {
  int old = cv::getNumThreads();
  cv::setNumThreads(4);
  TinyRec recs[kBands];
  FillTiny(recs);
  TinyBody body(recs);
  for (auto _ : state) cv::parallel_for_(cv::Range(0, kBands), body, kBands);
  cv::setNumThreads(old);
}
BENCHMARK(BM_Pool_TinyBands16_OpenCV)->UseRealTime();

constexpr int kW = 4032, kH = 3024, kRadius = 5;

const std::vector<u8>& BlurInput() {
  static const std::vector<u8> v = [] {
    std::vector<u8> p(static_cast<size_t>(kW) * kH);
    std::mt19937 rng(1234);
    for (auto& b : p) b = static_cast<u8>(rng() >> 24);
    return p;
  }();
  return v;
}

// Arg: workers of the pool (0 = no pool, the blur runs inline).
void BM_Pool_BoxBlur(benchmark::State& state) {
  const u32 workers = static_cast<u32>(state.range(0));
  WorkerPool* pool = workers ? WorkerPool_Create(0, workers) : nullptr;
  const std::vector<u8>& src = BlurInput();
  std::vector<u8> dst(src.size());
  for (auto _ : state) {
    ImgPrim_BoxBlurU8(pool, src.data(), dst.data(), kW, kH, kW, kW, kRadius);
    benchmark::DoNotOptimize(dst.data());
  }
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Pool_BoxBlur)->ArgNames({"workers"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
