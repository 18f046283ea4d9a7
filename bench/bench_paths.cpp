// Scalar against NEON path of the vector kernels that no peer benchmark
// reaches, one thread, to choose each kernel's x86 default in
// simd_kernels.def. Argument 1 forces the scalar path, 2 the NEON twin.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "calib/eprt_features.h"
#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_elt.h"
#include "cnn/cpu/mcnn_layer_params.h"
#include "cnn/cpu/mcnn_norm.h"
#include "cnn/cpu/mcnn_pad.h"
#include "common/imgprim_convert_kernels.h"
#include "common/imgprim_filter3x3.h"
#include "common/imgprim_rotate.h"
#include "common/simd_switch.h"
#include "refocus/disparity/gf_boxmean.h"
#include "refocus/disparity/layer_regions.h"
#include "refocus/kernels/imgop_blend.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/kernels/imgop_mask.h"
#include "refocus/kernels/imgop_rotate.h"

namespace {

constexpr int kW = 4032, kH = 3024;  // frames
constexpr int kPw = 1000, kPh = 750;  // planes of the disparity steps

// The same seed always gives the same bytes, so the scalar and the NEON run of a kernel work on
// equal input.
std::vector<u8> Bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = static_cast<u8>(rng() >> 24);
  return v;
}

cv::Mat RandomMat(int rows, int cols, int type, unsigned seed) {
  cv::Mat m(rows, cols, type);
  // Sets OpenCV's default generator back to the seed before filling, so the content depends on the
  // arguments alone and not on which benchmarks ran earlier. The upper bound of randu is
  // exclusive, giving 0 to 255.
  cv::theRNG().state = seed;
  cv::randu(m, 0, 256);
  return m;
}

// A frame of `fmt` with tightly packed planes.
struct Frame {
  ImageFrame f{};
  std::vector<u8> buf;
  // Works out the row bytes and row count of each plane from the format code, allocates them in
  // one buffer and points the frame into it. Copying a Frame would leave the copy's planes
  // pointing into the source's buffer.
  Frame(u32 fmt, int w, int h, unsigned seed) {
    f.uPixFmt = fmt;
    f.iWidth = w;
    f.iHeight = h;
    size_t p0 = w, p1 = 0, p2 = 0;
    int rows1 = 0, rows2 = 0;
    // p0 to p2 are bytes per row. The first group has one chroma plane of full row width and half
    // the rows; 0x601 has two of half width; the others are a single plane of 3, 4 or 2 bytes per
    // pixel. At 4032x3024, 0x601 takes 12192768 + 2 * 3048192 = 18289152 bytes. A code not listed
    // gets one plane of w bytes per row, so a new format needs its own case.
    switch (fmt) {
      case 0x801: case 0x802: case 0x805: p1 = w; rows1 = h / 2; break;
      case 0x601: p1 = p2 = w / 2; rows1 = rows2 = h / 2; break;
      case 0x201: case 0x204: p0 = 3 * w; break;
      case 0x302: case 0x305: p0 = 4 * w; break;
      case 0x101: case 0x501: p0 = 2 * w; break;
      default: break;
    }
    buf = Bytes(p0 * h + p1 * rows1 + p2 * rows2, seed);
    // The pointers can be taken only after buf has its final content, because the assignment
    // replaces its storage.
    f.pu8Plane[0] = buf.data();
    f.iPitch[0] = static_cast<i32>(p0);
    // Planes that the format lacks keep the null pointer and zero pitch from the initialiser of f.
    if (p1) {
      f.pu8Plane[1] = buf.data() + p0 * h;
      f.iPitch[1] = static_cast<i32>(p1);
    }
    if (p2) {
      // Placed relative to plane 1, which works because the one format that sets p2 sets p1 as
      // well.
      f.pu8Plane[2] = f.pu8Plane[1] + p1 * rows1;
      f.iPitch[2] = static_cast<i32>(p2);
    }
  }
};

// Forces the kernel path for the lifetime of the object: argument 2 selects NEON, any other value
// the scalar path. The destructor returns to the default, so the choice does not carry over into
// the next benchmark. Create it before the timed loop and keep it in scope until the loop has
// ended.
struct PathArg {
  explicit PathArg(const benchmark::State& s) { VlSimd_ForcePath(s.range(0) == 2 ? VL_PATH_NEON : VL_PATH_C); }
  ~PathArg() { VlSimd_ForcePath(VL_PATH_DEFAULT); }
};

// Registers BM_Paths_NAME once per path, so the function has to be declared above the use. These
// kernels run on the calling thread, so the default CPU time is enough and no real-time option is
// set.
#define VL_PATHS_BENCH(NAME) \
  BENCHMARK(BM_Paths_##NAME)->ArgName("path")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)

// Common body of the format conversions. Source and destination have the same size and are built
// before the path is forced, so the loop holds nothing but the kernel call.
template <typename Fn>
void Convert(benchmark::State& state, u32 sf, u32 df, Fn fn) {
  Frame src(sf, kW, kH, 1), dst(df, kW, kH, 2);
  PathArg p(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(&src.f, &dst.f));
    benchmark::ClobberMemory();
  }
}

// In each of these wrappers the two codes must agree with the kernel's name, since Frame sizes its
// planes from them. With a wrong code the kernel would meet a plane layout it does not expect.
void BM_Paths_RgbToPlanar(benchmark::State& s) { Convert(s, 0x201, 0x601, ImgPrim_Cvt201To601); }
void BM_Paths_RgbToYuvFloat(benchmark::State& s) { Convert(s, 0x302, 0x802, ImgPrim_Cvt302To802); }
void BM_Paths_PackedToRgb(benchmark::State& s) { Convert(s, 0x501, 0x201, ImgPrim_Cvt501To201); }
void BM_Paths_PlanarToRgb(benchmark::State& s) { Convert(s, 0x601, 0x201, ImgPrim_Cvt601To201); }
void BM_Paths_Repack601To802(benchmark::State& s) { Convert(s, 0x601, 0x802, ImgPrim_Cvt601To802); }
void BM_Paths_Repack801To501(benchmark::State& s) { Convert(s, 0x801, 0x501, ImgPrim_Cvt801To501); }
void BM_Paths_RgbTo565(benchmark::State& s) { Convert(s, 0x201, 0x101, ImgPrim_Cvt201To101); }
void BM_Paths_RgbSwap(benchmark::State& s) { Convert(s, 0x204, 0x201, ImgPrim_Cvt204To201); }
void BM_Paths_Chroma802To805(benchmark::State& s) { Convert(s, 0x802, 0x805, ImgPrim_Cvt802To805); }
void BM_Paths_Chroma805To802(benchmark::State& s) { Convert(s, 0x805, 0x802, ImgPrim_Cvt805To802); }
VL_PATHS_BENCH(RgbToPlanar);
VL_PATHS_BENCH(RgbToYuvFloat);
VL_PATHS_BENCH(PackedToRgb);
VL_PATHS_BENCH(PlanarToRgb);
VL_PATHS_BENCH(Repack601To802);
VL_PATHS_BENCH(Repack801To501);
VL_PATHS_BENCH(RgbTo565);
VL_PATHS_BENCH(RgbSwap);
VL_PATHS_BENCH(Chroma802To805);
VL_PATHS_BENCH(Chroma805To802);

void BM_Paths_RotateU16(benchmark::State& state) {
  // A plane of 4032 bytes by 1512 rows, which is 2016 two-byte elements per row.
  const auto src = Bytes(static_cast<size_t>(kW) * kH / 2, 3);
  std::vector<u8> dst(src.size());
  PathArg p(state);
  for (auto _ : state) {
    // Widths and pitches are in bytes. After the quarter turn a row holds 1512 elements, or 3024
    // bytes, and there are 2016 rows; the total of 6096384 bytes is unchanged, so dst can have the
    // size of src.
    ImgPrim_RotatePlaneU16(90, src.data(), kW, kW, kH / 2, dst.data(), kH, kH, kW / 2);
    benchmark::ClobberMemory();
  }
}
void BM_Paths_Rotate802(benchmark::State& state) {
  // The destination swaps width and height because the rotation is a quarter turn.
  Frame src(0x802, kW, kH, 4), dst(0x802, kH, kW, 5);
  PathArg p(state);
  for (auto _ : state) {
    ImgPrim_Rotate802(&src.f, &dst.f, 1);
    benchmark::ClobberMemory();
  }
}
void BM_Paths_Mirror802(benchmark::State& state) {
  Frame src(0x802, kW, kH, 4), dst(0x802, kW, kH, 5);
  PathArg p(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ImgPrim_Mirror802(&src.f, &dst.f));
    benchmark::ClobberMemory();
  }
}
VL_PATHS_BENCH(RotateU16);
VL_PATHS_BENCH(Rotate802);
VL_PATHS_BENCH(Mirror802);

// Common body of the 3x3 filters on a 1000x750 plane. Each callable gets source, destination and a
// scratch plane of equal size, and those without need of scratch leave the third argument unused.
template <typename Fn>
void Filter3x3(benchmark::State& state, Fn fn) {
  const auto src = Bytes(static_cast<size_t>(kPw) * kPh, 6);
  std::vector<u8> dst(src.size()), tmp(src.size());
  PathArg p(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(src.data(), dst.data(), tmp.data()));
    benchmark::ClobberMemory();
  }
}
void BM_Paths_Dilate3x3(benchmark::State& s) {
  Filter3x3(s, [](const u8* a, u8* d, u8* t) { return ImgPrim_Dilate3x3U8(a, d, t, kPw, kPh); });
}
void BM_Paths_Mean3x3(benchmark::State& s) {
  Filter3x3(s, [](const u8* a, u8* d, u8* t) { return ImgPrim_Mean3x3U8(a, d, t, kPw, kPh); });
}
void BM_Paths_Mean3x3Pitch(benchmark::State& s) {
  // Both pitches equal the width, so this variant reads the same tight rows as the one without
  // pitches and their times can be compared.
  Filter3x3(s, [](const u8* a, u8* d, u8*) { return ImgPrim_Mean3x3PitchU8(a, d, kPw, kPh, kPw, kPw); });
}
void BM_Paths_Median3x3(benchmark::State& s) {
  Filter3x3(s, [](const u8* a, u8* d, u8*) { return ImgPrim_Median3x3U8(a, d, kPw, kPh); });
}
void BM_Paths_SobelMagnitude(benchmark::State& s) {
  Filter3x3(s, [](const u8* a, u8* d, u8*) { return ImgPrim_SobelMagnitudeU8(a, d, kPw, kPh); });
}
VL_PATHS_BENCH(Dilate3x3);
VL_PATHS_BENCH(Mean3x3);
VL_PATHS_BENCH(Mean3x3Pitch);
VL_PATHS_BENCH(Median3x3);
VL_PATHS_BENCH(SobelMagnitude);

// Still-engine kernels on a 2000 x 1500 working image.
constexpr int kSw = 2000, kSh = 1500;

void BM_Paths_BlendUv(benchmark::State& state) {
  // The chroma images are 1000x750 pairs, half the working size in each direction, while the
  // weight map below stays at the full 2000x1500.
  const cv::Mat a = RandomMat(kSh / 2, kSw / 2, CV_8UC2, 7), b = RandomMat(kSh / 2, kSw / 2, CV_8UC2, 8);
  const cv::Mat w = RandomMat(kSh, kSw, CV_8U, 9);
  cv::Mat d(kSh / 2, kSw / 2, CV_8UC2);
  PathArg p(state);
  for (auto _ : state) {
    // The null pool and the count of 1 keep the work on the calling thread, as in the other ImgOp
    // calls here.
    ImgOp_WeightedBlendUv(nullptr, 1, &a, &b, &d, &w);
    benchmark::ClobberMemory();
  }
}
void BM_Paths_ChromaSwap(benchmark::State& state) {
  cv::Mat m = RandomMat(kSh / 2, kSw / 2, CV_8UC2, 10);
  PathArg p(state);
  for (auto _ : state) {
    // Works in place on m, so from the second iteration on the input is the previous output.
    ImgOp_ChromaPass(nullptr, 1, &m);
    benchmark::ClobberMemory();
  }
}
void BM_Paths_Rotate180(benchmark::State& state) {
  const cv::Mat a = RandomMat(kSh, kSw, CV_8U, 11);
  cv::Mat d(kSh, kSw, CV_8U);
  PathArg p(state);
  for (auto _ : state) {
    // A half turn keeps width and height, so source and destination describe the same geometry.
    ImgOp_Rotate(nullptr, 1, 180, a.data, kSw, kSw, kSh, d.data, kSw, kSw, kSh);
    benchmark::ClobberMemory();
  }
}
void BM_Paths_SobelDxDy(benchmark::State& state) {
  const cv::Mat a = RandomMat(kSh, kSw, CV_8U, 12);
  // Gradients can be negative and exceed 8 bits, hence signed 16-bit planes. Their step is in
  // bytes: 2000 columns make 4000.
  cv::Mat dx(kSh, kSw, CV_16S), dy(kSh, kSw, CV_16S);
  PathArg p(state);
  for (auto _ : state) {
    // One iteration covers both directions over all rows, so the time is the sum of the two
    // kernels.
    ImgOp_SobelDx(a.data, kSw, dx.ptr<i16>(), static_cast<i32>(dx.step), kSw, kSh, 0, kSh);
    ImgOp_SobelDy(a.data, kSw, dy.ptr<i16>(), static_cast<i32>(dy.step), kSw, kSh, 0, kSh);
    benchmark::ClobberMemory();
  }
}
void BM_Paths_AbsDiffThreshold(benchmark::State& state) {
  const cv::Mat a = RandomMat(kSh, kSw, CV_8U, 13), b = RandomMat(kSh, kSw, CV_8U, 14);
  cv::Mat d(kSh, kSw, CV_8U);
  PathArg p(state);
  for (auto _ : state) {
    ImgOp_AbsDiffThreshold(nullptr, 1, &a, &b, &d, 20);
    benchmark::ClobberMemory();
  }
}
VL_PATHS_BENCH(BlendUv);
VL_PATHS_BENCH(ChromaSwap);
VL_PATHS_BENCH(Rotate180);
VL_PATHS_BENCH(SobelDxDy);
VL_PATHS_BENCH(AbsDiffThreshold);

void BM_Paths_MinEigenResponse(benchmark::State& state) {
  const cv::Mat a = RandomMat(kPh, kPw, CV_8U, 15);
  // One 32-bit response per pixel, 750000 in all, stored with the same row length as the image.
  std::vector<i32> r(static_cast<size_t>(kPw) * kPh);
  PathArg p(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Eprt_CornerResponse(0, a.data, kPw, r.data(), kPw, kPh, kPw, 3, 0.04, 1));
    benchmark::ClobberMemory();
  }
}
VL_PATHS_BENCH(MinEigenResponse);

// The guided filter's subsampled variant: 1000 x 750 down to a quarter and back.
void BM_Paths_GuidedResizeU8(benchmark::State& state) {
  // The small plane is 250x188: the width divides evenly and the height rounds up from 187.5.
  const int sw = kPw / 4, sh = (kPh + 3) / 4;
  const cv::Mat small = RandomMat(sh, sw, CV_8U, 16), big = RandomMat(kPh, kPw, CV_8U, 17);
  // The tables are held as 32-bit words although their size comes in bytes. Dividing by 4 and
  // adding 1 covers any remainder: 10 bytes would give 3 words. Each size is asked for with the
  // destination dimensions of its direction.
  std::vector<u32> up(ResizeTableQ7_Bytes(kPw, kPh) / 4 + 1), down(ResizeTableQ7_Bytes(sw, sh) / 4 + 1);
  // Source size first, then destination size. Both tables are built once ahead of the loop, so
  // only the resampling is timed.
  ResizeTable_BuildQ7(sw, sh, kPw, kPh, up.data());
  ResizeTable_BuildQ7(kPw, kPh, sw, sh, down.data());
  cv::Mat outBig(kPh, kPw, CV_8U), outSmall(sh, sw, CV_8U);
  PathArg p(state);
  for (auto _ : state) {
    ResizeBilinearU8(big.data, kPh, kPw, outSmall.data, sw, sh, sw, 0, sh, 0, down.data());
    // Enlarges the separate random image small, not the result of the line above, so the two
    // directions do not depend on each other.
    ResizeBilinearU8(small.data, sh, sw, outBig.data, kPw, kPh, kPw, 0, kPh, 0, up.data());
    benchmark::ClobberMemory();
  }
}
void BM_Paths_GuidedResizeF32(benchmark::State& state) {
  const int sw = kPw / 4, sh = (kPh + 3) / 4;
  cv::Mat small, big;
  // The factor 0.37 turns whole numbers into fractions, up to 255 * 0.37 = 94.35, so the float
  // kernels do not see integers only.
  RandomMat(sh, sw, CV_8U, 18).convertTo(small, CV_32F, 0.37);
  RandomMat(kPh, kPw, CV_8U, 19).convertTo(big, CV_32F, 0.37);
  std::vector<u32> up(ResizeTableF32_Bytes(kPw, kPh) / 4 + 1), down(ResizeTableF32_Bytes(sw, sh) / 4 + 1);
  // Float tables have their own size and build functions; they are not interchangeable with the Q7
  // tables of the 8-bit case.
  ResizeTable_BuildF32(sw, sh, kPw, kPh, up.data());
  ResizeTable_BuildF32(kPw, kPh, sw, sh, down.data());
  cv::Mat outBig(kPh, kPw, CV_32F), outSmall(sh, sw, CV_32F);
  PathArg p(state);
  for (auto _ : state) {
    ResizeBilinearF32(big.ptr<f32>(), kPh, kPw, outSmall.ptr<f32>(), sw, sh, sw, 0, sh, 0, down.data());
    ResizeBilinearF32(small.ptr<f32>(), sh, sw, outBig.ptr<f32>(), kPw, kPh, kPw, 0, kPh, 0, up.data());
    benchmark::ClobberMemory();
  }
}
VL_PATHS_BENCH(GuidedResizeU8);
VL_PATHS_BENCH(GuidedResizeF32);

// The guided filter's box means, radius 5.
template <typename T, typename Cell, typename Fn>
void GuidedBox(benchmark::State& state, Fn fn) {
  std::vector<T> src(static_cast<size_t>(kPw) * kPh);
  std::mt19937 rng(48);
  // The values stay within 0 to 255 for all types, so the 16-bit and float runs get the same
  // numbers as the 8-bit one.
  for (auto& v : src) v = static_cast<T>(rng() % 256);
  std::vector<f32> dst(src.size());
  // Row width plus the radius on both sides plus one: 1000 + 2 * 5 + 1 = 1011 cells. The 5 is the
  // radius that the callers pass, so the two have to change together.
  std::vector<Cell> cells(kPw + 2 * 5 + 1);
  PathArg p(state);
  for (auto _ : state) {
    fn(src.data(), dst.data(), cells.data());
    benchmark::ClobberMemory();
  }
}
void BM_Paths_GuidedBoxU8(benchmark::State& s) {
  GuidedBox<u8, u32>(s, [](const u8* a, f32* d, u32* c) { BoxMeanFilterU8(a, kPw, d, kPw, kPh, kPw, 0, kPh, 5, c); });
}
void BM_Paths_GuidedBoxU16(benchmark::State& s) {
  GuidedBox<u16, u32>(s, [](const u16* a, f32* d, u32* c) { BoxMeanFilterU16(a, kPw, d, kPw, kPh, kPw, 0, kPh, 5, c); });
}
void BM_Paths_GuidedBoxF32(benchmark::State& s) {
  GuidedBox<f32, f32>(s, [](const f32* a, f32* d, f32* c) { BoxMeanFilterF32(a, kPw, d, kPw, kPh, kPw, 0, kPh, 5, c); });
}
VL_PATHS_BENCH(GuidedBoxU8);
VL_PATHS_BENCH(GuidedBoxU16);
VL_PATHS_BENCH(GuidedBoxF32);

void BM_Paths_QuantizeLayers(benchmark::State& state) {
  const cv::Mat src = RandomMat(kPh, kPw, CV_8U, 20);
  cv::Mat dst(kPh, kPw, CV_8U);
  PathArg p(state);
  for (auto _ : state) {
    // The random input covers 0 to 255 and therefore includes values on both sides of the limits
    // 10 and 240.
    benchmark::DoNotOptimize(QuantizeDisparityLayers(nullptr, &dst, &src, 10, 240, 8));
    benchmark::ClobberMemory();
  }
}
VL_PATHS_BENCH(QuantizeLayers);

// CNN layers on a mid-network map: 64 channels of 80 x 80.
struct Map {
  // An image descriptor together with the buffer it points into. A copy of the struct would still
  // refer to the original's floats.
  McnnImage img{};
  std::vector<float> buf;
  Map(int c, int h, int w, unsigned seed) {
    img.iImgDim = 3;
    img.iImgChnl = c;
    img.iImgHgt = h;
    img.iImgWth = w;
    // The buffer takes c times this pitch, so the pitch counts the floats of a whole channel and
    // not of a row. Any padding it includes is filled with random values too.
    img.iImgPitch = McnnPitchOf(h, w);
    buf.resize(static_cast<size_t>(c) * img.iImgPitch);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (auto& v : buf) v = u(rng);
    // Set last, once resize has given the buffer its final address.
    img.pfImgData = buf.data();
  }
};
// Weights, scales and biases, in the range -1 to 1. The descriptors built from these vectors hold
// raw pointers, so each vector has to outlive the timed loop.
std::vector<float> Floats(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = u(rng);
  return v;
}
constexpr int kC = 64, kM = 80;

// Common body of the layers. The path is forced in here, after the caller has prepared its maps
// and weights. The callable must return a value, which is handed to DoNotOptimize.
template <typename Fn>
void Layer(benchmark::State& state, Fn fn) {
  PathArg p(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn());
    benchmark::ClobberMemory();
  }
}

void BM_Paths_CnnLrn(benchmark::State& state) {
  Map in(kC, kM, kM, 21), out(kC, kM, kM, 22);
  McnnLrnParam prm{};
  prm.iLocalSize = 5;
  prm.fLrnAlpha = 1e-4f;
  prm.fLrnBeta = 0.75f;
  Layer(state, [&] { return mcLrnInter(&in.img, &prm, &out.img); });
}
void BM_Paths_CnnNormalize(benchmark::State& state) {
  Map in(kC, kM, kM, 23), out(kC, kM, kM, 24);
  std::vector<float> sc = Floats(kC, 25);
  McnnNormalizeParam prm{};
  prm.iAcrossChannel = 1;
  prm.fEps = 1e-10f;
  // One scale factor per channel, 64 in all.
  prm.stScaleData = McnnVector{kC, sc.data()};
  Layer(state, [&] { return mcNormalizeInter(&in.img, &prm, &out.img); });
}
void BM_Paths_CnnSoftmax(benchmark::State& state) {
  Map in(kC, kM, kM, 26), out(kC, kM, kM, 27);
  Layer(state, [&] { return mcSoftmaxInter(&in.img, &out.img, 3, 768); });
}
void BM_Paths_CnnDropout(benchmark::State& state) {
  Map in(kC, kM, kM, 28), out(kC, kM, kM, 29);
  Layer(state, [&] { return mcDropOutImg(&in.img, &out.img, 0.5f); });
}
void BM_Paths_CnnScale(benchmark::State& state) {
  Map in(kC, kM, kM, 30), out(kC, kM, kM, 31);
  std::vector<float> sc = Floats(kC, 32), bi = Floats(kC, 33);
  // Note the order in the call below: the bias vector comes before the scale vector.
  McnnVector s{kC, sc.data()}, b{kC, bi.data()};
  Layer(state, [&] { return mcScaleInter(&in.img, 1, &b, &s, &out.img); });
}
void BM_Paths_CnnInnerProduct(benchmark::State& state) {
  // The input is flattened to 64 * 16 * 16 = 16384 values, which matches the kC * 256 columns of
  // the weight matrix. With 256 rows that makes 4194304 weights and 256 outputs.
  Map in(kC, 16, 16, 34), out(1, 1, 256, 35);
  std::vector<float> w = Floats(static_cast<size_t>(256) * kC * 256, 36), bi = Floats(256, 37);
  McnnMatrix m{256, kC * 256, w.data()};
  McnnVector b{256, bi.data()};
  // Map always describes three dimensions, but the result here is a plain vector, so the dimension
  // count is corrected.
  out.img.iImgDim = 1;
  Layer(state, [&] { return mcInnerProductInter(&in.img, &m, &b, 1, &out.img); });
}
void BM_Paths_CnnBias(benchmark::State& state) {
  Map in(kC, kM, kM, 38);
  std::vector<float> bi = Floats(kC, 39);
  Layer(state, [&] {
    // Adds the biases in place, so the values in the map keep moving from one iteration to the
    // next. The call gives nothing to return, so the callable supplies a zero.
    mcAddChlBias(in.buf.data(), kC, kM, kM, in.img.iImgPitch, bi.data());
    return 0;
  });
}
void BM_Paths_CnnFullConv(benchmark::State& state) {
  // 512 channels of 20x20. The kernel is as large as the map, so each channel reduces to a single
  // value and the output is 512x1x1.
  Map in(kC * 8, 20, 20, 40), out(kC * 8, 1, 1, 41);
  std::vector<float> w = Floats(static_cast<size_t>(kC) * 8 * 400, 42), bi = Floats(kC * 8, 43);
  // One 20x20 kernel of 400 weights per channel, 512 rows in all.
  McnnMatrix m{kC * 8, 400, w.data()};
  McnnVector b{kC * 8, bi.data()};
  McnnConvParam prm{};
  prm.iKnlSize_h = prm.iKnlSize_w = 20;
  prm.iStride_h = prm.iStride_w = prm.iDilation_h = prm.iDilation_w = 1;
  prm.iBiasTerm = 1;
  prm.iFullConv = 1;
  prm.iGroupNum = 1;
  // All fields are zero, so nothing is added around the input.
  McnnPad pad{};
  Layer(state, [&] { return mcFullConvInter(&in.img, &m, &b, &prm, &pad, &out.img); });
}
void BM_Paths_CnnConv1x7(benchmark::State& state) {
  // Without padding a kernel 7 wide leaves 40 - 7 + 1 = 34 columns, and a kernel 1 high keeps all
  // 40 rows.
  Map in(32, 40, 40, 44), out(32, 40, 34, 45);
  std::vector<float> w = Floats(static_cast<size_t>(32) * 32 * 7, 46), bi = Floats(32, 47);
  // One row per output channel, each with 7 weights for all 32 input channels: 224 columns and
  // 7168 weights.
  McnnMatrix m{32, 32 * 7, w.data()};
  McnnVector b{32, bi.data()};
  McnnConvParam prm{};
  prm.iKnlSize_h = 1;
  prm.iKnlSize_w = 7;
  prm.iStride_h = prm.iStride_w = prm.iDilation_h = prm.iDilation_w = 1;
  prm.iBiasTerm = 1;
  prm.iGroupNum = 1;
  McnnPad pad{};
  Layer(state, [&] { return mcConvRowColInter(&in.img, &m, &b, &prm, &pad, &out.img); });
}
VL_PATHS_BENCH(CnnLrn);
VL_PATHS_BENCH(CnnNormalize);
VL_PATHS_BENCH(CnnSoftmax);
VL_PATHS_BENCH(CnnDropout);
VL_PATHS_BENCH(CnnScale);
VL_PATHS_BENCH(CnnInnerProduct);
VL_PATHS_BENCH(CnnBias);
VL_PATHS_BENCH(CnnFullConv);
VL_PATHS_BENCH(CnnConv1x7);

}  // namespace
