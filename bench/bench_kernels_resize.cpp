// Resize kernels next to OpenCV on the same input and thread count: the
// table-driven bilinear resize against cv::resize(INTER_LINEAR), and the
// fixed-ratio samplers with their scalar and NEON (SIMDe on x86) paths.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_resize.h"
#include "refocus/kernels/imgop_sample.h"
#include "bench_threads.h"

namespace {

// cv::randu excludes its upper bound, so 8-bit pixels cover 0..255. The values come from OpenCV's
// shared generator, so two calls give different bytes with the same statistics.
cv::Mat Noise(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  return m;
}

// Resize of a 4000x3000 luma plane to 1000x750 (cn 1) or of its 2000x1500
// chroma pairs to 500x375 (cn 2). Arg 0: threads (1: no pool; 4: a 4-worker
// pool with 8 tasks). Arg 1: 0 the scalar rows, 1 the NEON twins (through
// SIMDe on x86).
void VlResize(benchmark::State& state, int cn) {
  const int threads = static_cast<int>(state.range(0));
  const int neon = static_cast<int>(state.range(1));
  VlSimd_ForcePath(neon ? VL_PATH_NEON : VL_PATH_C);
  // Both sizes divide by 4 exactly (3000 / 4 = 750, 1500 / 4 = 375), so the ratio is 4 in both
  // directions for either channel count.
  const int sw = cn == 1 ? 4000 : 2000, sh = cn == 1 ? 3000 : 1500;
  cv::Mat src = Noise(sh, sw, CV_8UC(cn)), dst(sh / 4, sw / 4, CV_8UC(cn));
  // The table depends only on the sizes and the channel count, so it is built once before the loop
  // and the rows time the resize alone. Its coefficient memory then belongs to this function,
  // which frees it at the end.
  ResizeTable tab{};
  ImgOp_ResizeSetup(0, sw, sh, cn, dst.cols, dst.rows, 8, &tab);
  // BenchPool gives null for one thread. The loop uses that to choose between 8 tasks on the pool
  // and a single task, and the cleanup uses it to skip the destroy call.
  WorkerPool* pool = BenchPool(static_cast<int>(threads));
  for (auto _ : state) {
    ImgOp_Resize(pool, pool ? 8 : 1, &src, &dst, &tab);
    benchmark::DoNotOptimize(dst.data);
  }
  // The workers go first, so none of them is left when the coefficients they read are freed.
  if (pool) WorkerPool_Destroy(pool);
  MMemFree(0, tab.pu32Coef);
  // The forced path outlives this function, so it is put back here; otherwise later benchmarks
  // would run on whatever this row chose.
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}

// Peer of VlResize with the same sizes and noise. OpenCV's thread count is global, so the old
// value is saved first and restored after the loop.
void CvResize(benchmark::State& state, int cn) {
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const int sw = cn == 1 ? 4000 : 2000, sh = cn == 1 ? 3000 : 1500;
  // dst already has its final size and type, so cv::resize writes into this buffer and no
  // allocation is timed.
  cv::Mat src = Noise(sh, sw, CV_8UC(cn)), dst(sh / 4, sw / 4, CV_8UC(cn));
  for (auto _ : state) {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(prev);
}

// BENCHMARK registers a function that takes only the state, so these wrappers fix the channel
// count.
void BM_Kernels_Resize_Vl1ch(benchmark::State& s) { VlResize(s, 1); }
void BM_Kernels_Resize_Cv1ch(benchmark::State& s) { CvResize(s, 1); }
void BM_Kernels_Resize_Vl2ch(benchmark::State& s) { VlResize(s, 2); }
void BM_Kernels_Resize_Cv2ch(benchmark::State& s) { CvResize(s, 2); }
// Wall time is needed here: with a pool the work runs on other threads, and the CPU time of the
// calling thread would miss it.
BENCHMARK(BM_Kernels_Resize_Vl1ch)->ArgNames({"threads", "neon"})->Args({1, 0})->Args({1, 1})->Args({4, 0})
    ->Args({4, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Kernels_Resize_Cv1ch)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Kernels_Resize_Vl2ch)->ArgNames({"threads", "neon"})->Args({1, 0})->Args({1, 1})->Args({4, 0})
    ->Args({4, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Kernels_Resize_Cv2ch)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fixed-ratio samplers on 4032x3024 frames (chroma and int16 maps at half
// size), one thread; arg: 0 the scalar rows, 1 the NEON twins.
struct PathChoice {
  // Holds the chosen path for as long as the object lives. The samplers declare it as their first
  // local, so the path is set before any work and is reset last, when the function returns.
  explicit PathChoice(benchmark::State& s) {
    const int neon = static_cast<int>(s.range(0));
    VlSimd_ForcePath(neon ? VL_PATH_NEON : VL_PATH_C);
  }
  ~PathChoice() {
    VlSimd_ForcePath(VL_PATH_DEFAULT);
  }
};
void BM_Kernels_Resize_DownScale2x(benchmark::State& state) {
  PathChoice path(state);
  // The output is exactly half the input (4032 / 2 = 2016, 3024 / 2 = 1512). A new size must keep
  // this ratio, since the sampler is given both sizes and the ratio is fixed.
  cv::Mat src = Noise(3024, 4032, CV_8UC1), dst(1512, 2016, CV_8UC1);
  for (auto _ : state)
    ImgOp_DownScale2x(nullptr, 1, src.data, src.cols, src.rows, (i32)src.step[0], dst.data, dst.cols, dst.rows,
                      (i32)dst.step[0]);
}
void BM_Kernels_Resize_DownScale4x4(benchmark::State& state) {
  PathChoice path(state);
  cv::Mat src = Noise(3024, 4032, CV_8UC1), dst(756, 1008, CV_8UC1);
  for (auto _ : state) ImgOp_DownScale4x4(nullptr, 1, &src, &dst);
}
void BM_Kernels_Resize_DownScale2xUv(benchmark::State& state) {
  PathChoice path(state);
  // Sizes count pixels, not bytes: 2016 two-channel pixels make a row of 4032 bytes.
  cv::Mat src = Noise(1512, 2016, CV_8UC2), dst(756, 1008, CV_8UC2);
  for (auto _ : state) ImgOp_DownScale2xUv(nullptr, 1, &src, &dst);
}
void BM_Kernels_Resize_DownScale4xCentre(benchmark::State& state) {
  PathChoice path(state);
  cv::Mat src = Noise(1512, 2016, CV_8UC2), dst(378, 504, CV_8UC2);
  for (auto _ : state) ImgOp_DownScale4xCentre(nullptr, 1, &src, &dst);
}
void BM_Kernels_Resize_DownScale2xS16(benchmark::State& state) {
  PathChoice path(state);
  // The int16 map holds 0..255 only, as Noise uses the same range for every type, so negative
  // samples are not exercised.
  cv::Mat src = Noise(1512, 2016, CV_16SC1), dst(756, 1008, CV_16SC1);
  // Strides are passed in elements here, not bytes as in the 8-bit calls: src.cols is 2016, while
  // step[0] would be 4032. This relies on freshly allocated matrices having no row padding.
  for (auto _ : state)
    ImgOp_DownScale2xS16(nullptr, 1, src.ptr<i16>(), src.cols, src.rows, src.cols, dst.ptr<i16>(), dst.cols,
                         dst.rows, dst.cols);
}
void BM_Kernels_Resize_UpScale2x(benchmark::State& state) {
  PathChoice path(state);
  cv::Mat src = Noise(1512, 2016, CV_8UC1), dst(3024, 4032, CV_8UC1);
  // Room for two output rows of 4032 u16 values, allocated once so that the loop does not time it.
  // A wider output needs a larger buffer.
  std::vector<u16> scratch(2 * 4032);
  for (auto _ : state)
    ImgOp_UpScale2x(nullptr, 1, src.data, src.cols, src.rows, (i32)src.step[0], dst.data, dst.cols, dst.rows,
                    (i32)dst.step[0], scratch.data());
}
void BM_Kernels_Resize_UpScale2xMid(benchmark::State& state) {
  PathChoice path(state);
  cv::Mat src = Noise(756, 1008, CV_8UC2), dst(1512, 2016, CV_8UC2);
  for (auto _ : state)
    ImgOp_UpScale2xMid(nullptr, 1, src.data, src.cols, src.rows, (i32)src.step[0], dst.data, dst.cols, dst.rows,
                       (i32)dst.step[0]);
}
// Peers: OpenCV's 2x2 and 4x4 area means, and its 2x bilinear enlargement.
void BM_Kernels_Resize_CvArea2x(benchmark::State& state) {
  // One OpenCV thread, to match the samplers, which get no pool and a single task.
  cv::setNumThreads(1);
  cv::Mat src = Noise(3024, 4032, CV_8UC1), dst(1512, 2016, CV_8UC1);
  for (auto _ : state) cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
}
void BM_Kernels_Resize_CvArea4x(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat src = Noise(3024, 4032, CV_8UC1), dst(756, 1008, CV_8UC1);
  for (auto _ : state) cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
}
void BM_Kernels_Resize_CvUp2x(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat src = Noise(1512, 2016, CV_8UC1), dst(3024, 4032, CV_8UC1);
  for (auto _ : state) cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
}
// Gives each sampler two rows, neon:0 and neon:1. The default CPU time is enough because the
// sampler runs on the calling thread.
#define VL_SAMPLE_BENCH(fn) BENCHMARK(fn)->ArgName("neon")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
VL_SAMPLE_BENCH(BM_Kernels_Resize_DownScale2x);
VL_SAMPLE_BENCH(BM_Kernels_Resize_DownScale4x4);
VL_SAMPLE_BENCH(BM_Kernels_Resize_DownScale2xUv);
VL_SAMPLE_BENCH(BM_Kernels_Resize_DownScale4xCentre);
VL_SAMPLE_BENCH(BM_Kernels_Resize_DownScale2xS16);
VL_SAMPLE_BENCH(BM_Kernels_Resize_UpScale2x);
VL_SAMPLE_BENCH(BM_Kernels_Resize_UpScale2xMid);
BENCHMARK(BM_Kernels_Resize_CvArea2x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernels_Resize_CvArea4x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernels_Resize_CvUp2x)->Unit(benchmark::kMillisecond);

}  // namespace
