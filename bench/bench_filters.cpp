// Box blur and quarter-turn rotation of a 4032x3024 8-bit plane, ours next to
// OpenCV's on the same input with the same thread count.
//
// Box blur radius 5 (an 11x11 window): the colour filter's still-image path
// blurs its masks with that radius.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "common/imgprim_boxblur.h"
#include "common/imgprim_rotate.h"
#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "bench_threads.h"

namespace {

// Times an 11 x 11 box blur and a quarter-turn rotation on a 12-megapixel plane of noise, each in
// our version and OpenCV's. The benchmarks read one shared input, generated on first use, and
// allocate their outputs before the loop. The forced code path and OpenCV's thread count outlast a
// benchmark, so each one sets what it needs and resets it afterwards; otherwise the next would run
// under the wrong conditions.
constexpr int kW = 4032, kH = 3024, kRadius = 5;

const std::vector<u8>& Input() {
  static const std::vector<u8> v = [] {
    std::vector<u8> p(static_cast<size_t>(kW) * kH);
    std::mt19937 rng(1234);
    // The fixed seed gives the same bytes on each run; the shift keeps the top 8 of the
    // generator's 32 bits.
    for (auto& b : p) b = static_cast<u8>(rng() >> 24);
    return p;
  }();
  return v;
}

// Arg: thread count (1 = calling thread only, no pool).
void BM_Filters_BoxBlur_Ours(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool scalar = state.range(1) != 0;
  WorkerPool* pool = BenchPool(threads);
  VlSimd_ForcePath(scalar ? VL_PATH_C : VL_PATH_DEFAULT);
  const std::vector<u8>& src = Input();
  std::vector<u8> dst(src.size());
  for (auto _ : state) {
    ImgPrim_BoxBlurU8(pool, src.data(), dst.data(), kW, kH, kW, kW, kRadius);
    benchmark::DoNotOptimize(dst.data());
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
  if (pool) WorkerPool_Destroy(pool);
}
// The scalar path is timed on one thread only. Real time is used because CPU time by default
// covers the calling thread and would miss the work of pool threads.
BENCHMARK(BM_Filters_BoxBlur_Ours)
    ->ArgNames({"threads", "scalar"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Filters_BoxBlur_OpenCV(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int saved = cv::getNumThreads();
  cv::setNumThreads(threads);
  cv::Mat src(kH, kW, CV_8UC1, const_cast<u8*>(Input().data()));
  cv::Mat dst(kH, kW, CV_8UC1);
  const cv::Size k(2 * kRadius + 1, 2 * kRadius + 1);
  for (auto _ : state) {
    // Anchor (-1, -1) centres the window, and edge pixels are repeated beyond the border in place
    // of OpenCV's default reflection.
    cv::blur(src, dst, k, cv::Point(-1, -1), cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(saved);
}
BENCHMARK(BM_Filters_BoxBlur_OpenCV)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Single-threaded on both sides: neither rotation uses a pool.
void BM_Filters_Rotate90_Ours(benchmark::State& state) {
  VlSimd_ForcePath(state.range(0) ? VL_PATH_C : VL_PATH_DEFAULT);
  const std::vector<u8>& src = Input();
  // A quarter turn swaps the sides to 3024 wide and 4032 high, but the byte count stays the same,
  // so the source's size fits.
  std::vector<u8> dst(src.size());
  for (auto _ : state) {
    ImgPrim_RotatePlaneU8(90, src.data(), kW, kW, kH, dst.data(), kH, kH, kW);
    benchmark::DoNotOptimize(dst.data());
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}
BENCHMARK(BM_Filters_Rotate90_Ours)->ArgNames({"scalar"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Filters_Rotate90_OpenCV(benchmark::State& state) {
  const int saved = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat src(kH, kW, CV_8UC1, const_cast<u8*>(Input().data()));
  // Mat takes rows first, so this is 4032 rows of 3024. The clockwise turn moves the source's
  // first pixel to row 0, column 3023.
  cv::Mat dst(kW, kH, CV_8UC1);
  for (auto _ : state) {
    cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(saved);
}
BENCHMARK(BM_Filters_Rotate90_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
