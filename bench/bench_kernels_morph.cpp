// Grey-scale morphology and the median filter at the engine's working size
// (1000 x 750 luma) next to OpenCV on the same input with the same thread
// count. Arguments: threads (1 = no pool / one OpenCV thread, else a pool of
// that many workers and as many stripes), and for our kernels the path
// (0 the build's default, 1 plain loops, 2 NEON twins; the median's size 5
// takes its NEON twin by default on every target).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "refocus/kernels/imgop_median.h"
#include "common/imgop_morph.h"
#include "bench_threads.h"

namespace {

// Every benchmark filters the same seeded luma plane into a preallocated output. The project's
// kernels first select a code path and open a pool through PoolScope, then go back to the default
// path when the loop ends; the OpenCV peers set the library's thread count and restore it in the
// same way. The argument functions near the end decide which combinations of threads, size and
// path are run, and the registrations tie them to the benchmarks.
constexpr int kW = 1000, kH = 750;

cv::Mat Luma() {
  cv::Mat m(kH, kW, CV_8UC1);
  // A local generator with a fixed seed gives the same plane on every call, whatever order the
  // benchmarks run in.
  cv::RNG rng(12345);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(m, m, cv::Size(5, 5), 1.5);  // some spatial structure, like a real luma plane
  return m;
}

// Owns the pool for one benchmark and destroys it on leaving the scope. The pointer may be null,
// in which case there is nothing to destroy and the kernel is handed a null pool.
struct PoolScope {
  WorkerPool* pool = nullptr;
  explicit PoolScope(int threads) {
    pool = BenchPool(threads);
  }
  ~PoolScope() {
    if (pool) WorkerPool_Destroy(pool);
  }
};

// Values other than 1 and 2 select the default path. Each benchmark that calls this ends with
// ResetPath, so a forced path does not carry over into the next one.
void SelectPath(int path) { VlSimd_ForcePath(path == 1 ? VL_PATH_C : path == 2 ? VL_PATH_NEON : VL_PATH_DEFAULT); }

void ResetPath() { SelectPath(0); }

cv::Mat DiscKernel() {
  // Row widths of a 9x9 disc, all odd so that each row is centred on column 4. Width 7 covers
  // columns 1 to 7, and the whole disc has 57 pixels.
  const int widths[9] = {1, 7, 7, 9, 9, 9, 7, 7, 1};
  cv::Mat k = cv::Mat::zeros(9, 9, CV_8UC1);
  for (int y = 0; y < 9; ++y)
    for (int x = 4 - widths[y] / 2; x <= 4 + widths[y] / 2; ++x) k.at<u8>(y, x) = 1;
  return k;
}

// ---------------------------------------------------------------------------
// Morphology.

void BM_Kernels_Morph_Dilate3x3(benchmark::State& st) {
  const int threads = static_cast<int>(st.range(0));
  SelectPath(static_cast<int>(st.range(1)));
  PoolScope ps(threads);
  cv::Mat src = Luma(), dst(kH, kW, CV_8UC1);
  for (auto _ : st) {
    // The thread count also goes to the kernel as its number of stripes, so the work is split to
    // match the pool.
    ImgOp_DilateB(ps.pool, threads, src.data, kW, kH, static_cast<i32>(src.step[0]), dst.data, kW, kH,
                  static_cast<i32>(dst.step[0]));
    // The result is only written to memory, so this makes the compiler treat those writes as
    // observed and keep them.
    benchmark::ClobberMemory();
  }
  ResetPath();
}

void BM_Kernels_Morph_Dilate3x3_OpenCV(benchmark::State& st) {
  // The OpenCV thread count is process-wide, so the old value is saved here and put back after the
  // loop.
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(st.range(0)));
  cv::Mat src = Luma(), dst(kH, kW, CV_8UC1);
  // A full rectangle of ones lets OpenCV split the dilation into a row pass and a column pass.
  const cv::Mat k = cv::Mat::ones(3, 3, CV_8UC1);
  for (auto _ : st) {
    // Anchor (-1, -1) means the kernel's centre, and the dilation is applied once.
    cv::dilate(src, dst, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(prev);
}

void BM_Kernels_Morph_Dilate5x5(benchmark::State& st) {
  const int threads = static_cast<int>(st.range(0));
  SelectPath(static_cast<int>(st.range(1)));
  PoolScope ps(threads);
  cv::Mat src = Luma(), dst(kH, kW, CV_8UC1);
  for (auto _ : st) {
    // This kernel takes the Mats themselves, so size and stride are not passed separately as they
    // are for the 3x3 one.
    ImgOp_DilateC(ps.pool, threads, &src, &dst);
    benchmark::ClobberMemory();
  }
  ResetPath();
}

void BM_Kernels_Morph_Dilate5x5_OpenCV(benchmark::State& st) {
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(st.range(0)));
  cv::Mat src = Luma(), dst(kH, kW, CV_8UC1);
  const cv::Mat k = cv::Mat::ones(5, 5, CV_8UC1);
  for (auto _ : st) {
    cv::dilate(src, dst, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(prev);
}

void BM_Kernels_Morph_DilateDisc9(benchmark::State& st) {
  const int threads = static_cast<int>(st.range(0));
  SelectPath(static_cast<int>(st.range(1)));
  PoolScope ps(threads);
  cv::Mat src = Luma(), dst(kH, kW, CV_8UC1);
  for (auto _ : st) {
    ImgOp_Dilate(ps.pool, threads, &src, &dst);
    benchmark::ClobberMemory();
  }
  ResetPath();
}

void BM_Kernels_Morph_DilateDisc9_OpenCV(benchmark::State& st) {
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(st.range(0)));
  cv::Mat src = Luma(), dst(kH, kW, CV_8UC1);
  // The disc is not a full rectangle, so OpenCV cannot split it into row and column passes as it
  // does for the 3x3 and 5x5 peers.
  const cv::Mat k = DiscKernel();
  for (auto _ : st) {
    cv::dilate(src, dst, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(prev);
}

// ---------------------------------------------------------------------------
// Median filter. Arguments: threads, size, path.

void BM_Kernels_Morph_Median(benchmark::State& st) {
  const int threads = static_cast<int>(st.range(0));
  const int size = static_cast<int>(st.range(1));
  // The path is the third argument here, not the second as in the dilation benchmarks, because the
  // filter size comes between.
  SelectPath(static_cast<int>(st.range(2)));
  PoolScope ps(threads);
  cv::Mat src = Luma(), dst(kH, kW, CV_8UC1);
  for (auto _ : st) {
    ImgOp_MedianFilter(ps.pool, threads, src.data, static_cast<i32>(src.step[0]), dst.data,
                       static_cast<i32>(dst.step[0]), kW, kH, size);
    benchmark::ClobberMemory();
  }
  ResetPath();
}

void BM_Kernels_Morph_Median_OpenCV(benchmark::State& st) {
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(st.range(0)));
  const int size = static_cast<int>(st.range(1));
  cv::Mat src = Luma(), dst(kH, kW, CV_8UC1);
  for (auto _ : st) {
    // medianBlur accepts only odd sizes above 1, which any size added to MedianPeerArgs must
    // respect.
    cv::medianBlur(src, dst, size);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(prev);
}

void MorphArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "path"});
  // Two thread counts by three paths give six runs per kernel.
  for (int t : {1, 4})
    for (int p : {0, 1, 2}) b->Args({t, p});
  b->Unit(benchmark::kMillisecond);
}
void PeerArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads"});
  for (int t : {1, 4}) b->Args({t});
  b->Unit(benchmark::kMillisecond);
}
// Real time: with a pool the work runs on the workers, not the timing thread.
void MedianArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "size", "path"});
  // Each thread count gets seven runs: three paths at size 3, two at size 5, and the default path
  // alone at 7 and 9. Size 5 leaves out path 2 because its default already takes the NEON twin.
  for (int t : {1, 4}) {
    for (int p : {0, 1, 2}) b->Args({t, 3, p});
    for (int p : {0, 1}) b->Args({t, 5, p});
    for (int s : {7, 9}) b->Args({t, s, 0});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
void MedianPeerArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "size"});
  // The sizes match those of MedianArgs, so each project run has a peer with the same thread count
  // and size.
  for (int t : {1, 4})
    for (int s : {3, 5, 7, 9}) b->Args({t, s});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Kernels_Morph_Dilate3x3)->Apply(MorphArgs);
BENCHMARK(BM_Kernels_Morph_Dilate3x3_OpenCV)->Apply(PeerArgs);
BENCHMARK(BM_Kernels_Morph_Dilate5x5)->Apply(MorphArgs);
BENCHMARK(BM_Kernels_Morph_Dilate5x5_OpenCV)->Apply(PeerArgs);
BENCHMARK(BM_Kernels_Morph_DilateDisc9)->Apply(MorphArgs);
BENCHMARK(BM_Kernels_Morph_DilateDisc9_OpenCV)->Apply(PeerArgs);
BENCHMARK(BM_Kernels_Morph_Median)->Apply(MedianArgs);
BENCHMARK(BM_Kernels_Morph_Median_OpenCV)->Apply(MedianPeerArgs);
