// Pixel-format conversion on a 4032 x 3024 frame, single-threaded: our kernels
// (default, forced scalar and forced NEON paths) next to OpenCV's cvtColor and
// libyuv on the same input.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "common/imgprim_convert.h"
#include "common/simd_switch.h"

namespace {

// Both dimensions are even, so the w / 2 and h / 2 chroma sizes below divide exactly.
constexpr int kW = 4032;
constexpr int kH = 3024;

// The fixed seed gives the same bytes on every run, so the rows that build their source with seed
// 1 and the same format convert identical input. Each byte is the top 8 bits of a 32-bit draw.
std::vector<u8> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = static_cast<u8>(rng() >> 24);
  return v;
}

// One image: planes in one buffer, tightly packed rows.
struct Image {
  // f holds raw pointers into buf, so a copied Image would still point at the buffer of the one it
  // came from.
  ImageFrame f{};
  std::vector<u8> buf;
  Image(u32 fmt, int w, int h, unsigned seed) {
    f.uPixFmt = fmt;
    f.iWidth = w;
    f.iHeight = h;
    size_t p0 = 0, p1 = 0, p2 = 0;
    int rows1 = 0, rows2 = 0;
    // p0 to p2 are row sizes in bytes and double as pitches; a size left at zero means the plane
    // is absent. For 0x802 at 4032 x 3024, p0 = p1 = 4032 and rows1 = 1512, giving 12192768 +
    // 6096384 = 18289152 bytes. An unlisted format ends up with an empty buffer.
    switch (fmt) {
      case 0x801: case 0x802: p0 = w; p1 = w; rows1 = h / 2; break;
      case 0x803: p0 = w; p1 = w; rows1 = h; break;
      case 0x601: case 0x605: p0 = w; p1 = p2 = w / 2; rows1 = rows2 = h / 2; break;
      case 0x201: case 0x204: p0 = 3 * w; break;
      case 0x302: case 0x305: p0 = 4 * w; break;
      case 0x501: p0 = 2 * w; break;
      default: break;
    }
    buf = Random(p0 * h + p1 * rows1 + p2 * rows2, seed);
    f.pu8Plane[0] = buf.data();
    f.iPitch[0] = static_cast<i32>(p0);
    if (p1) {
      f.pu8Plane[1] = buf.data() + p0 * h;
      f.iPitch[1] = static_cast<i32>(p1);
    }
    if (p2) {
      f.pu8Plane[2] = f.pu8Plane[1] + p1 * rows1;
      f.iPitch[2] = static_cast<i32>(p2);
    }
  }
};

// The numeric values are the benchmark arguments and appear in the ArgName labels, so the order
// must match those.
enum Path { kDefault, kScalar, kNeon };

void SetPath(Path p) { VlSimd_ForcePath(p == kScalar ? VL_PATH_C : p == kNeon ? VL_PATH_NEON : VL_PATH_DEFAULT); }

template <typename Fn>
void RunKernel(benchmark::State& state, u32 sf, u32 df, Path path, Fn fn) {
  // Both buffers are allocated and filled before the loop, which keeps first-touch page faults out
  // of the timing.
  Image src(sf, kW, kH, 1), dst(df, kW, kH, 2);
  SetPath(path);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(&src.f, &dst.f));
    benchmark::ClobberMemory();
  }
  // The forced path outlives this call, so it is reset here or later rows would inherit it.
  SetPath(kDefault);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_Convert_NV21ToBGR_Vorlune(benchmark::State& state) {
  RunKernel(state, 0x802, 0x201, static_cast<Path>(state.range(0)), ImgPrim_Cvt802To201);
}
BENCHMARK(BM_Convert_NV21ToBGR_Vorlune)
    ->Arg(kDefault)->Arg(kScalar)->Arg(kNeon)->ArgName("path(0=default,1=scalar,2=neon)")
    ->Unit(benchmark::kMillisecond);

void BM_Convert_NV21ToBGR_OpenCV(benchmark::State& state) {
  // cvtColor may split its work over OpenCV's threads; one thread keeps the row comparable with
  // the others.
  cv::setNumThreads(1);
  Image src(0x802, kW, kH, 1);
  // Wraps the buffer without copying: 4536 rows, 3024 of luma followed directly by 1512 of chroma.
  // This relies on Image leaving no gap between planes.
  cv::Mat yuv(kH * 3 / 2, kW, CV_8UC1, src.buf.data());
  cv::Mat bgr(kH, kW, CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV21);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Convert_NV21ToBGR_OpenCV)->Unit(benchmark::kMillisecond);

void BM_Convert_NV21ToBGR_Libyuv(benchmark::State& state) {
  Image src(0x802, kW, kH, 1);
  std::vector<u8> dst(static_cast<size_t>(kW) * kH * 3);
  for (auto _ : state) {
    // libyuv's RGB24 is B, G, R in memory, the same order as the OpenCV row's output.
    libyuv::NV21ToRGB24(src.f.pu8Plane[0], kW, src.f.pu8Plane[1], kW, dst.data(), kW * 3, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Convert_NV21ToBGR_Libyuv)->Unit(benchmark::kMillisecond);

// The other kernel families, scalar against NEON, to choose the x86 path.
#define VL_CVT_BENCH(NAME, SF, DF, CALL)                                                         \
  void BM_Convert_##NAME(benchmark::State& state) {                                              \
    RunKernel(state, SF, DF, static_cast<Path>(state.range(0)),                                  \
              [](const ImageFrame* s, ImageFrame* d) { return CALL; });                          \
  }                                                                                              \
  BENCHMARK(BM_Convert_##NAME)->Arg(kScalar)->Arg(kNeon)->ArgName("path(1=scalar,2=neon)")     \
      ->Unit(benchmark::kMillisecond);

// The lambda made by the macro hides the extra argument some kernels take, so RunKernel can call
// them all with two frames.
VL_CVT_BENCH(Cvt802To204, 0x802, 0x204, ImgPrim_Cvt802To204(s, d))
VL_CVT_BENCH(Cvt802To302, 0x802, 0x302, ImgPrim_Cvt802To302(s, d, 255))
VL_CVT_BENCH(Cvt601To305, 0x601, 0x305, ImgPrim_Cvt601To305(s, d, 255))
VL_CVT_BENCH(Cvt605To201, 0x605, 0x201, ImgPrim_Cvt605To201(s, d))
VL_CVT_BENCH(Cvt803To302, 0x803, 0x302, ImgPrim_Cvt803To302(s, d, 255))
VL_CVT_BENCH(Cvt201To802, 0x201, 0x802, ImgPrim_Cvt201To802(s, d))
VL_CVT_BENCH(Cvt204To802, 0x204, 0x802, ImgPrim_Cvt204To802(s, d))
VL_CVT_BENCH(Cvt302To803, 0x302, 0x803, ImgPrim_Cvt302To803(s, d))
VL_CVT_BENCH(Cvt201To501, 0x201, 0x501, ImgPrim_Cvt201To501(s, d))
VL_CVT_BENCH(Cvt204To501, 0x204, 0x501, ImgPrim_Cvt204To501(s, d))

}  // namespace
