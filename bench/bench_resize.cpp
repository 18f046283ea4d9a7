// Plane resize 4032x3024 -> 1008x756, single-threaded: ours (default path,
// forced scalar, forced NEON twins through SIMDe; bilinear and nearest) next
// to OpenCV's and libyuv's bilinear resize on the same plane.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "common/imgprim_resize.h"
#include "common/simd_switch.h"

namespace {

// The reduction is exactly 4 to 1 on both axes: 4032 / 1008 = 3024 / 756 = 4.
constexpr int kSrcW = 4032, kSrcH = 3024, kDstW = 1008, kDstH = 756;

// Built on the first call and then shared by all the resize benchmarks, which must not write to
// it. Each caller fetches it before its timed loop, so the fill is never measured.
const std::vector<uint8_t>& SourcePlane() {
  static const std::vector<uint8_t> plane = [] {
    std::vector<uint8_t> p(static_cast<size_t>(kSrcW) * kSrcH);
    // The fixed seed makes the plane the same on each run. Sums past 255 wrap in the cast: at x =
    // 1600, y = 0 the base is 100 * 3 = 300, stored as 44 before noise of 0 to 15 is added.
    std::mt19937 rng(7);
    // Smooth content with noise, like a camera frame's luma.
    for (int y = 0; y < kSrcH; ++y)
      for (int x = 0; x < kSrcW; ++x)
        p[static_cast<size_t>(y) * kSrcW + x] = static_cast<uint8_t>((x / 16 + y / 12) * 3 + (rng() & 15));
    return p;
  }();
  return plane;
}

using ResizeFn = i32 (*)(void*, i32, const u8*, i32, i32, i32, u8*, i32, i32, i32);

// mode 0: default path, 1: scalar forced, 2: NEON twins forced.
void RunOurs(benchmark::State& state, int mode, ResizeFn fn = ImgPrim_ResizeBilinearU8) {
  const auto& src = SourcePlane();
  std::vector<uint8_t> dst(static_cast<size_t>(kDstW) * kDstH);
  // Five 16-bit entries per destination column make 10 * kDstW = 10080 bytes, the size passed to
  // fn below; the two must change together.
  std::vector<uint16_t> work(5 * kDstW);
  // Any mode other than 1 or 2 takes the default path.
  VlSimd_ForcePath(mode == 1 ? VL_PATH_C : mode == 2 ? VL_PATH_NEON : VL_PATH_DEFAULT);
  for (auto _ : state) {
    fn(work.data(), 10 * kDstW, src.data(), kSrcW, kSrcH, kSrcW, dst.data(), kDstW, kDstH,
                             kDstW);
    // Exposes the output buffer, so that the clobber on the next line forces its writes to be
    // kept.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // The forced path would otherwise carry over to the benchmarks that follow.
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}

void BM_Resize_BilinearU8_4032x3024_to_1008x756(benchmark::State& state) { RunOurs(state, 0); }
void BM_Resize_BilinearU8_Scalar_4032x3024_to_1008x756(benchmark::State& state) { RunOurs(state, 1); }
void BM_Resize_BilinearU8_NeonTwins_4032x3024_to_1008x756(benchmark::State& state) { RunOurs(state, 2); }

// Nearest goes through the same harness, with the same scratch buffer and sizes as bilinear; only
// the function pointer differs.
void BM_Resize_NearestU8_4032x3024_to_1008x756(benchmark::State& state) {
  RunOurs(state, 0, ImgPrim_ResizeNearestU8);
}
void BM_Resize_NearestU8_Scalar_4032x3024_to_1008x756(benchmark::State& state) {
  RunOurs(state, 1, ImgPrim_ResizeNearestU8);
}
void BM_Resize_NearestU8_NeonTwins_4032x3024_to_1008x756(benchmark::State& state) {
  RunOurs(state, 2, ImgPrim_ResizeNearestU8);
}

void BM_Resize_OpenCvLinear_4032x3024_to_1008x756(benchmark::State& state) {
  // Keeps OpenCV on one thread, to match the single-threaded runs of ours.
  cv::setNumThreads(1);
  // Wraps the shared plane without copying it. The constructor takes a non-const pointer, hence
  // the cast; resize only reads its source.
  cv::Mat src(kSrcH, kSrcW, CV_8UC1, const_cast<uint8_t*>(SourcePlane().data()));
  cv::Mat dst(kDstH, kDstW, CV_8UC1);
  for (auto _ : state) {
    // dst already has the requested size and type, so its buffer is reused and no allocation is
    // timed. The zero scale factors are derived from the two sizes.
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
}

void BM_Resize_LibyuvBilinear_4032x3024_to_1008x756(benchmark::State& state) {
  const auto& src = SourcePlane();
  std::vector<uint8_t> dst(static_cast<size_t>(kDstW) * kDstH);
  for (auto _ : state) {
    // Each plane is given as pointer, stride, width, height; the repeated kSrcW and kDstW are
    // stride and then width, as rows are tightly packed.
    libyuv::ScalePlane(src.data(), kSrcW, kSrcW, kSrcH, dst.data(), kDstW, kDstW, kDstH, libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_Resize_BilinearU8_4032x3024_to_1008x756)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_BilinearU8_Scalar_4032x3024_to_1008x756)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_BilinearU8_NeonTwins_4032x3024_to_1008x756)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_NearestU8_4032x3024_to_1008x756)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_NearestU8_Scalar_4032x3024_to_1008x756)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_NearestU8_NeonTwins_4032x3024_to_1008x756)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_OpenCvLinear_4032x3024_to_1008x756)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize_LibyuvBilinear_4032x3024_to_1008x756)->Unit(benchmark::kMillisecond);
