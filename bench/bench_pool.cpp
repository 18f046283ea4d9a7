// Pool round trips against cv::parallel_for_ on the same thread count: 16
// posts and waits of empty tasks, and a batch of 16 empty or tiny bands
// (through the parallel-for adaptor and through WorkerPool_RunBands), all on
// 4 threads. Then a box blur of a 4032x3024 plane inline next to the same blur
// on a 1-worker pool: the pool must cost nothing over running inline.
// Last a pipeline like the still job's: two pools (4 and 2 workers) each
// running a chain of short band batches with a little serial work between
// them, on 1, 4 or 8 pinned processors, quiet and with a busy loop per
// processor, against the same chains through cv::parallel_for_.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <random>
#include <thread>
#include <vector>

#include "common/imgprim_boxblur.h"
#include "common/parallel_for_pool.h"
#include "common/worker_pool.h"
#include "bench_load.h"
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

// --- pipeline of short batches on two pools at once
constexpr int kStages = 120;
constexpr int kStageBands = 8;

struct StageRec {
  const u8* src;
  u8* dst;
  i32 rows, cols;  // this band's rows of a 1000-column plane
};

// A 3-tap row mean over the band (a few microseconds of work).
void StageBand(StageRec* r) {
  for (i32 y = 0; y < r->rows; ++y) {
    const u8* s = r->src + static_cast<size_t>(y) * r->cols;
    u8* d = r->dst + static_cast<size_t>(y) * r->cols;
    d[0] = s[0];
    for (i32 x = 1; x + 1 < r->cols; ++x) d[x] = static_cast<u8>((s[x - 1] + 2 * s[x] + s[x + 1] + 2) >> 2);
    d[r->cols - 1] = s[r->cols - 1];
  }
}
void StageTask(void* p) { StageBand(static_cast<StageRec*>(p)); }

struct Chain {
  std::vector<u8> a, b;
  int rows;
  explicit Chain(int rows_) : a(static_cast<size_t>(rows_) * 1000, 7), b(a.size()), rows(rows_) {}
  template <typename Run>
  void Go(Run run) {
    for (int s = 0; s < kStages; ++s) {
      StageRec recs[kStageBands];
      for (int k = 0; k < kStageBands; ++k) {
        const int r0 = rows * k / kStageBands, r1 = rows * (k + 1) / kStageBands;
        const bool even = (s & 1) == 0;
        recs[k] = StageRec{(even ? a : b).data() + static_cast<size_t>(r0) * 1000,
                           (even ? b : a).data() + static_cast<size_t>(r0) * 1000, r1 - r0, 1000};
      }
      run(recs);
      // Serial work of the caller between two stages.
      u32 sum = 0;
      for (int k = 0; k < 4000; ++k) sum += a[static_cast<size_t>(k) * 7 % a.size()];
      benchmark::DoNotOptimize(sum);
    }
  }
};

void BM_Pool_Pipeline_Ours(benchmark::State& state) {
  BenchCores cores(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  WorkerPool* p4 = WorkerPool_Create(0, 4);
  WorkerPool* p2 = WorkerPool_Create(0, 2);
  Chain c1(240), c2(120);
  for (auto _ : state) {
    std::thread side([&] {
      c2.Go([&](StageRec* r) { WorkerPool_RunBands(p2, StageTask, r, sizeof(StageRec), kStageBands); });
    });
    c1.Go([&](StageRec* r) { WorkerPool_RunBands(p4, StageTask, r, sizeof(StageRec), kStageBands); });
    side.join();
  }
  WorkerPool_Destroy(p2);
  WorkerPool_Destroy(p4);
}

class StageBody : public cv::ParallelLoopBody {
 public:
  explicit StageBody(StageRec* recs) : recs_(recs) {}
  void operator()(const cv::Range& r) const override {
    for (int i = r.start; i < r.end; ++i) StageBand(&recs_[i]);
  }

 private:
  StageRec* recs_;
};

void BM_Pool_Pipeline_OpenCV(benchmark::State& state) {
  BenchCores cores(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int old = cv::getNumThreads();
  cv::setNumThreads(6);
  Chain c1(240), c2(120);
  for (auto _ : state) {
    std::thread side([&] {
      c2.Go([&](StageRec* r) { cv::parallel_for_(cv::Range(0, kStageBands), StageBody(r), kStageBands); });
    });
    c1.Go([&](StageRec* r) { cv::parallel_for_(cv::Range(0, kStageBands), StageBody(r), kStageBands); });
    side.join();
  }
  cv::setNumThreads(old);
}

void PipelineArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"cores", "load"});
  for (int cores : {1, 4, 8})
    for (int load : {0, 1}) b->Args({cores, load});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
}
BENCHMARK(BM_Pool_Pipeline_Ours)->Apply(PipelineArgs);
BENCHMARK(BM_Pool_Pipeline_OpenCV)->Apply(PipelineArgs);

}  // namespace
