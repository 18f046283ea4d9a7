// Smoothing, box mean and Canny of the refocus kernels against OpenCV on a
// 1000 x 750 luma plane (the engine's working size), with the same thread
// count on both sides: Arg(1) runs ours without a pool and OpenCV with one
// thread; Arg(4) runs ours on a 4-thread pool and OpenCV with 4 threads.
// The *_OursNeon variants take the NEON path (SIMDe on x86) for comparison.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "common/worker_pool.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/kernels/imgop_smooth.h"
#include "common/simd_switch.h"
#include "bench_threads.h"

namespace {

constexpr int kW = 1000, kH = 750;

// A photograph-like luma plane: smooth noise, shapes and a gradient.
const cv::Mat& Luma() {
  // Built on the first call and kept until the program ends, so all rows read the same pixels. The
  // benchmarks call Luma before their loops, which keeps this cost out of the timings.
  static const cv::Mat img = [] {
    cv::Mat n(kH, kW, CV_8UC1);
    // The fixed seed makes the picture the same in every run, so timings that depend on content,
    // such as Canny's, stay comparable.
    cv::RNG rng(12345);
    rng.fill(n, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(n, n, cv::Size(0, 0), 3.0);
    cv::Mat g(kH, kW, CV_8UC1);
    // The largest value is 159 + 59 = 218 at the bottom right corner (integer division drops the
    // fractions), so the cast to uchar cannot wrap.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) g.at<uchar>(y, x) = static_cast<uchar>((x * 160) / kW + (y * 60) / kH);
    cv::Mat out;
    // The offset keeps the mix in the middle of the range: noise of 128 gives about 50 where the
    // gradient is 0 and about 159 where it is 218. addWeighted saturates, so outliers clip instead
    // of wrapping.
    cv::addWeighted(n, 0.7, g, 0.5, -40, out);
    // The shapes are drawn after the mix and so keep flat levels with strong borders, which gives
    // Canny long edges to follow beside the weak texture.
    cv::circle(out, cv::Point(350, 380), 180, cv::Scalar(230), -1, cv::LINE_AA);
    cv::rectangle(out, cv::Rect(600, 120, 250, 300), cv::Scalar(25), -1);
    cv::putText(out, "Vorlune", cv::Point(80, 700), cv::FONT_HERSHEY_SIMPLEX, 4.0, cv::Scalar(250), 8);
    return out;
  }();
  return img;
}

// Sets up both sides of a comparison for n threads: a pool for our kernels (null for 1) and
// OpenCV's global thread count. The destructor undoes both, so an instance must live through the
// whole timed loop.
struct Threads {
  explicit Threads(int n) : pool(BenchPool(n)) {
    // The old count has to be read before it is overwritten, or the destructor would restore n.
    old = cv::getNumThreads();
    cv::setNumThreads(n);
  }
  ~Threads() {
    if (pool) WorkerPool_Destroy(pool);
    cv::setNumThreads(old);
  }
  WorkerPool* pool;
  int old;
};

using SmoothFn = i32 (*)(WorkerPool*, i32, const u8*, u8*, i32, i32, i32, i32);

void RunSmooth(benchmark::State& state, SmoothFn fn, bool neon) {
  const cv::Mat& src = Luma();
  cv::Mat dst(kH, kW, CV_8UC1);
  const int n = static_cast<int>(state.range(0));
  Threads t(n);
  // Without neon this takes the default path, not the forced scalar one that the resize benchmarks
  // use, so the plain rows show what a normal caller gets.
  VlSimd_ForcePath(neon ? VL_PATH_NEON : VL_PATH_DEFAULT);
  for (auto _ : state) {
    // The matrices are continuous with one byte per pixel, so kW serves as both the width and the
    // row stride.
    fn(t.pool, n, src.data, dst.data, kW, kW, kH, kW);
    // Makes the compiler treat memory as read here, so the writes to dst count as used and cannot
    // be dropped.
    benchmark::ClobberMemory();
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}

void RunGaussianCv(benchmark::State& state, int k) {
  const cv::Mat& src = Luma();
  cv::Mat dst(kH, kW, CV_8UC1);
  Threads t(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // With sigma 0 OpenCV derives the kernel from its size: 1-2-1 over 4 for k = 3 and 1-4-6-4-1
    // over 16 for k = 5. These are the weights in the names of the two kernels it is compared
    // with.
    cv::GaussianBlur(src, dst, cv::Size(k, k), 0, 0, cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
}

void BM_Kernels_Smooth_Gauss3_Ours(benchmark::State& s) { RunSmooth(s, ImgOp_Smooth121, false); }
void BM_Kernels_Smooth_Gauss3_OursNeon(benchmark::State& s) { RunSmooth(s, ImgOp_Smooth121, true); }
void BM_Kernels_Smooth_Gauss3_OpenCV(benchmark::State& s) { RunGaussianCv(s, 3); }
void BM_Kernels_Smooth_Gauss5_Ours(benchmark::State& s) { RunSmooth(s, ImgOp_Smooth14641, false); }
void BM_Kernels_Smooth_Gauss5_OursNeon(benchmark::State& s) { RunSmooth(s, ImgOp_Smooth14641, true); }
void BM_Kernels_Smooth_Gauss5_OpenCV(benchmark::State& s) { RunGaussianCv(s, 5); }
void BM_Kernels_Smooth_Wide7_Ours(benchmark::State& s) { RunSmooth(s, ImgOp_SmoothWide, false); }
void BM_Kernels_Smooth_Wide7_OursNeon(benchmark::State& s) { RunSmooth(s, ImgOp_SmoothWide, true); }
BENCHMARK(BM_Kernels_Smooth_Gauss3_Ours)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kernels_Smooth_Gauss3_OursNeon)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kernels_Smooth_Gauss3_OpenCV)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kernels_Smooth_Gauss5_Ours)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kernels_Smooth_Gauss5_OursNeon)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kernels_Smooth_Gauss5_OpenCV)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
// The wide filter has no OpenCV row; it is compared only between its own two paths.
BENCHMARK(BM_Kernels_Smooth_Wide7_Ours)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kernels_Smooth_Wide7_OursNeon)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Box mean: args (threads, radius).
void RunBox(benchmark::State& state, bool neon) {
  const cv::Mat& src = Luma();
  cv::Mat dst(kH, kW, CV_8UC1);
  Threads t(static_cast<int>(state.range(0)));
  const int r = static_cast<int>(state.range(1));
  VlSimd_ForcePath(neon ? VL_PATH_NEON : VL_PATH_DEFAULT);
  for (auto _ : state) {
    ImgOp_BoxMeanU8(t.pool, src.data, kW, kH, kW, dst.data, kW, r);
    benchmark::ClobberMemory();
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}
void BM_Kernels_Smooth_Box_Ours(benchmark::State& s) { RunBox(s, false); }
void BM_Kernels_Smooth_Box_OursNeon(benchmark::State& s) { RunBox(s, true); }
void BM_Kernels_Smooth_Box_OpenCV(benchmark::State& state) {
  const cv::Mat& src = Luma();
  cv::Mat dst(kH, kW, CV_8UC1);
  Threads t(static_cast<int>(state.range(0)));
  // Our kernel takes a radius and OpenCV a window width: radii 1, 3 and 10 become widths 3, 7 and
  // 21.
  const int k = 2 * static_cast<int>(state.range(1)) + 1;
  for (auto _ : state) {
    // Depth -1 keeps the output 8-bit, the anchor (-1, -1) centres the window, and true divides
    // the sum by the window area, giving a mean.
    cv::boxFilter(src, dst, -1, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
}
// Starts with a member call, so it must follow "->". The product gives six rows: each of 1 and 4
// threads with each of the three radii.
#define BOX_ARGS ArgsProduct({{1, 4}, {1, 3, 10}})->UseRealTime()->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Kernels_Smooth_Box_Ours)->BOX_ARGS;
BENCHMARK(BM_Kernels_Smooth_Box_OursNeon)->BOX_ARGS;
BENCHMARK(BM_Kernels_Smooth_Box_OpenCV)->BOX_ARGS;

// Canny, L1 norm, thresholds 40 / 120; ours in one stripe per thread.
void RunCanny(benchmark::State& state, bool neon) {
  const cv::Mat& src = Luma();
  cv::Mat dst(kH, kW, CV_8UC1);
  const int n = static_cast<int>(state.range(0));
  Threads t(n);
  VlSimd_ForcePath(neon ? VL_PATH_NEON : VL_PATH_DEFAULT);
  for (auto _ : state) {
    // n is also the stripe count, so changing the thread argument changes how the plane is cut as
    // well as the pool.
    ImgOp_CannyEdges(0, t.pool, n, src.data, kW, dst.data, kW, kW, kH, 0, 40, 120);
    benchmark::ClobberMemory();
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}
void BM_Kernels_Smooth_Canny_Ours(benchmark::State& s) { RunCanny(s, false); }
void BM_Kernels_Smooth_Canny_OursNeon(benchmark::State& s) { RunCanny(s, true); }
void BM_Kernels_Smooth_Canny_OpenCV(benchmark::State& state) {
  const cv::Mat& src = Luma();
  cv::Mat dst(kH, kW, CV_8UC1);
  Threads t(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Aperture 3 means Sobel 3 x 3, and false selects |dx| + |dy| as the gradient magnitude, so
    // the thresholds are on the L1 scale.
    cv::Canny(src, dst, 40, 120, 3, false);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Kernels_Smooth_Canny_Ours)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kernels_Smooth_Canny_OursNeon)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kernels_Smooth_Canny_OpenCV)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
