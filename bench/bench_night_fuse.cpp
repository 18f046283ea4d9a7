// Night align-and-fuse on six registered 12 MP NV21 frames (the generator's
// hand-held burst of building.jpg at ISO 1600, registered once by
// NightReg_Run) against cv::warpPerspective of every frame's luma and
// chroma through the same transforms plus their mean; the whole stage
// (registration included) for reference; and the stage's kernels against
// their OpenCV peers.
//
// Threads: state.range(0). Ours: the run's pool (N - 1 workers and the
// caller; none for 1). OpenCV: cv::setNumThreads(N). The up-scaler starts
// its own seven threads whatever N.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "bench_threads.h"
#include "night/align/night_align.h"
#include "night/align/night_reg_driver.h"
#include "night/align/night_upscale.h"
#include "night/night_burst.h"
#include "night/night_colour.h"
#include "night/night_detail.h"
#include "night/night_image.h"
#include "night/night_texture.h"
#include "night/registration/night_global.h"
#include "night/strip/night_strip.h"
#include "night/strip/night_warp.h"

namespace {

constexpr int kW = 4000, kH = 3000, kN = 6;

// One burst with its registration, shared by the benchmarks below. tp and gp hold raw pointers
// into the inner vectors of t and g, so those vectors must not be resized once the pointers are
// taken.
struct Registered {
  nightburst::Burst b;
  // Per frame, t holds one 3 x 3 matrix (9 floats) and g holds 144 of them (1296 floats).
  std::vector<std::vector<f32>> t, g;
  std::vector<f32*> tp, gp;
  std::vector<cv::Mat> H;  // 3 x 3 double, output -> frame (the global fit)
};

// Generates and registers the burst on the first call and returns the cached result afterwards.
// Callers fetch it before their timed loops, so whichever benchmark runs first pays the cost
// outside its figures. The check is a plain one, so calls must not overlap.
const Registered& Burst12() {
  static Registered r;
  if (!r.b.nv21.empty()) return r;
  nightburst::BurstSpec spec;
  spec.photo = nightburst::OpencvData("building.jpg");
  spec.width = kW, spec.height = kH, spec.frames = kN, spec.seed = 39;
  r.b = nightburst::MakeBurst(spec);
  // All buffers get their full size before the loop below takes their addresses.
  r.t.assign(kN, std::vector<f32>(9));
  r.g.assign(kN, std::vector<f32>(9 * 144));
  std::vector<std::vector<f32>> s(kN, std::vector<f32>(9, 0));
  std::vector<f32*> sp;
  std::vector<const ImageFrame*> fr;
  for (int i = 0; i < kN; ++i) {
    // Every transform starts as the identity, one matrix in t and 144 in g, before the
    // registration is given the pointers.
    NightReg_SetIdentity(r.t[i].data(), 1);
    NightReg_SetIdentity(r.g[i].data(), 144);
    r.tp.push_back(r.t[i].data()), r.gp.push_back(r.g[i].data()), sp.push_back(s[i].data());
    fr.push_back(&r.b.frames[i]);
  }
  NightAlignParams p;
  NightAlign_InitParams(&p);
  NightReg_Run(0, nullptr, fr.data(), nullptr, nullptr, sp.data(), &p, r.tp.data(), 12, r.gp.data(), kN, 0);
  // H comes from the homographies stored with the burst, as deep copies. The registration's own
  // output in t and g feeds only the strip fusion.
  for (int i = 0; i < kN; ++i) r.H.push_back(r.b.homography[i].clone());
  return r;
}

// Times the fusion alone: the transforms and grids come ready from Burst12, and the pool, output
// and parameters are made before the loop.
void BM_NightFuse_Strip(benchmark::State& state) {
  const Registered& r = Burst12();
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  std::vector<const ImageFrame*> fr;
  for (const ImageFrame& f : r.b.frames) fr.push_back(&f);
  // NV21 keeps the half-height chroma rows below the luma: 3000 + 1500 = 4500 rows of 4000 bytes.
  cv::Mat out(kH * 3 / 2, kW, CV_8U);
  ImageFrame o = nightburst::Nv21Frame(out, kW, kH);
  NightAlignParams p;
  NightAlign_InitParams(&p);
  p.rcValid = IntRect{0, 0, kW, kH};
  // The cached burst is const while the fusion takes writable grid pointers, so it gets a copy and
  // r.g stays as registered for other rows. The copy is made once, and all iterations share it.
  std::vector<std::vector<f32>> grids = r.g;
  std::vector<f32*> gp;
  for (auto& g : grids) gp.push_back(g.data());
  for (auto _ : state) {
    NightStrip_Run(0, pool, fr.data(), &o, nullptr, nullptr, &p, r.tp.data(), 12, gp.data(), 0, kN, 0, 1, 4, 45.0f);
    benchmark::DoNotOptimize(out.data);
  }
  if (pool) WorkerPool_Destroy(pool);
}
// The count is fixed at three because one pass over six 12 MP frames is long; the library would
// otherwise pick the number itself.
BENCHMARK(BM_NightFuse_Strip)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NightFuse_OpenCVWarpMean(benchmark::State& state) {
  const Registered& r = Burst12();
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  // The sums need 16 bits: six frames of 255 reach 1530, far above the 8-bit limit but well within
  // 65535.
  cv::Mat accY(kH, kW, CV_16U), accC(kH / 2, kW / 2, CV_16UC2), y, c, outY, outC;
  for (auto _ : state) {
    // The sums carry over between iterations, so they are cleared each time; this is part of the
    // timed work.
    accY.setTo(0), accC.setTo(0);
    for (int k = 0; k < kN; ++k) {
      const cv::Mat& f = r.b.nv21[k];
      // H maps output pixels to frame pixels, which is the direction the warp samples in.
      // WARP_INVERSE_MAP tells OpenCV to use it as it is; without the flag it would invert the
      // matrix first.
      cv::warpPerspective(f.rowRange(0, kH), y, r.H[k], cv::Size(kW, kH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                          cv::BORDER_REPLICATE);
      // Copying a cv::Mat shares its data, so without clone the edits on the next line would
      // change the cached matrix again in every iteration.
      cv::Mat Hc = r.H[k].clone();
      // Rescales the transform to half-size chroma coordinates: translation halves, the
      // perspective terms double and the 2 x 2 part stays. A shift of 8 luma pixels becomes 4
      // chroma pixels, and 2 * g * u equals g * x when x = 2u.
      Hc.at<double>(0, 2) *= 0.5, Hc.at<double>(1, 2) *= 0.5, Hc.at<double>(2, 0) *= 2, Hc.at<double>(2, 1) *= 2;
      // reshape(2) reads each 4000-byte chroma row as 2000 two-channel pixels, so the
      // interpolation never mixes the two chroma components.
      cv::warpPerspective(f.rowRange(kH, kH * 3 / 2).reshape(2), c, Hc, cv::Size(kW / 2, kH / 2),
                          cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
      // The inputs differ in depth (16-bit sum, 8-bit frame), so cv::add needs the output type
      // spelled out.
      cv::add(accY, y, accY, cv::noArray(), CV_16U);
      cv::add(accC, c, accC, cv::noArray(), CV_16UC2);
    }
    // Dividing by kN brings the sum back into range: 1530 / 6 = 255.
    accY.convertTo(outY, CV_8U, 1.0 / kN);
    accC.convertTo(outC, CV_8UC2, 1.0 / kN);
    benchmark::DoNotOptimize(outY.data);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightFuse_OpenCVWarpMean)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole stage on the same burst: reference choice, registration,
// coverage, texture map and fusion.
void BM_NightFuse_AlignRun(benchmark::State& state) {
  const Registered& r = Burst12();
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  cv::Mat out(kH * 3 / 2, kW, CV_8U);
  ImageFrame o = nightburst::Nv21Frame(out, kW, kH);
  // Copies the frame descriptors, because the list needs non-const pointers. The pixels are still
  // those of the cached burst. The list points into img, so img must keep its size and outlive the
  // loop.
  std::vector<ImageFrame> img = r.b.frames;
  NightFrameList list{};
  list.count = kN;
  for (int i = 0; i < kN; ++i) list.frames[i] = &img[i];
  for (auto _ : state) {
    // Each iteration starts from fresh parameters, since the run leaves its texture map in p. The
    // map is freed at the end of the iteration; otherwise memory would grow with every pass. Both
    // steps are inside the timing.
    NightAlignParams p;
    NightAlign_InitParams(&p);
    p.iRefIndex = 0;
    NightAlign_Run(nullptr, pool, &list, &o, &p);
    NightImg_Free(0, &p.stTexture);
  }
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_NightFuse_AlignRun)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- Kernels on the 12 MP luma.

cv::Mat Luma12() { return Burst12().b.nv21[0].rowRange(0, kH); }

void BM_NightKernel_Median3(benchmark::State& state) {
  // A view of the first cached frame's luma rows, not a copy, so nothing here may write through
  // it.
  const cv::Mat src = Luma12();
  cv::Mat dst(kH, kW, CV_8U);
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  for (auto _ : state) NightImg_Median(pool, src.data, kW, dst.data, kW, kW, kH, 3, 1);
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_NightKernel_Median3)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_Median3_OpenCV(benchmark::State& state) {
  const cv::Mat src = Luma12();
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  // Left empty on purpose of size: the first iteration allocates it, and later ones reuse the
  // buffer because size and type stay the same.
  cv::Mat dst;
  for (auto _ : state) cv::medianBlur(src, dst, 3);
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_Median3_OpenCV)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One strip-sized warp (a 12 MP frame's luma through its transform).
void BM_NightKernel_Warp(benchmark::State& state) {
  const Registered& r = Burst12();
  // The frames are filled by hand as single-plane grey images: only plane 0 and its pitch are set,
  // and the pitch equals the width because the rows have no padding.
  ImageFrame src{}, dst{};
  cv::Mat s = Luma12(), d(kH, kW, CV_8U);
  src.uPixFmt = dst.uPixFmt = PIXFMT_GRAY8;
  src.iWidth = dst.iWidth = kW, src.iHeight = dst.iHeight = kH;
  src.pu8Plane[0] = s.data, dst.pu8Plane[0] = d.data, src.iPitch[0] = dst.iPitch[0] = kW;
  f32 T[9];
  // Flattens the matrix row by row and narrows it to float: i = 5 reads row 1, column 2, the
  // vertical translation.
  for (int i = 0; i < 9; ++i) T[i] = static_cast<f32>(r.H[1].at<double>(i / 3, i % 3));
  // Here the benchmark argument is passed on as the last parameter of the warp and is not a thread
  // count; the rows are 0 and 1.
  for (auto _ : state) NightWarp_Transform(&src, &dst, T, 2, state.range(0));
}
BENCHMARK(BM_NightKernel_Warp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_Warp_OpenCV(benchmark::State& state) {
  const Registered& r = Burst12();
  const cv::Mat s = Luma12();
  const int old = cv::getNumThreads();
  // One thread, as our warp gets no pool. It uses the same frame and the same H[1] as the
  // benchmark above.
  cv::setNumThreads(1);
  cv::Mat d;
  for (auto _ : state)
    cv::warpPerspective(s, d, r.H[1], cv::Size(kW, kH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_Warp_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_Hsv(benchmark::State& state) {
  cv::Mat bgr, work;
  // The conversion reads all 4500 NV21 rows and yields 3000 rows of 4000 BGR pixels. It happens
  // before the loop, so only the HSV step is timed.
  cv::cvtColor(Burst12().b.nv21[0], bgr, cv::COLOR_YUV2BGR_NV21);
  // The clone only provides a separate output buffer of the right size, so bgr stays unchanged and
  // every iteration sees the same input.
  work = bgr.clone();
  for (auto _ : state) NightImg_RgbToHsv(0, bgr.data, kW, kH, kW * 3, work.data);
}
BENCHMARK(BM_NightKernel_Hsv)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_Hsv_OpenCV(benchmark::State& state) {
  cv::Mat bgr, hsv;
  cv::cvtColor(Burst12().b.nv21[0], bgr, cv::COLOR_YUV2BGR_NV21);
  const int old = cv::getNumThreads();
  cv::setNumThreads(1);
  for (auto _ : state) cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_Hsv_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

// x2 up-scaling of the half-size luma (2000 x 1500 to 12 MP).
void BM_NightKernel_Upscale2x(benchmark::State& state) {
  cv::Mat half;
  // The half-size input is made by area averaging outside the loop, and the OpenCV row below
  // builds its input the same way.
  cv::resize(Luma12(), half, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA);
  cv::Mat full(kH, kW, CV_8U);
  ImageFrame s{}, d{};
  s.uPixFmt = d.uPixFmt = PIXFMT_GRAY8;
  s.iWidth = kW / 2, s.iHeight = kH / 2, s.pu8Plane[0] = half.data, s.iPitch[0] = kW / 2;
  d.iWidth = kW, d.iHeight = kH, d.pu8Plane[0] = full.data, d.iPitch[0] = kW;
  for (auto _ : state) NightUpscale_Process(0, &s, &d);
}
// Wall time matters even without a thread argument, because the up-scaler works on threads of its
// own.
BENCHMARK(BM_NightKernel_Upscale2x)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_Upscale2x_OpenCVCubic(benchmark::State& state) {
  cv::Mat half, full;
  cv::resize(Luma12(), half, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA);
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) cv::resize(half, full, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
  cv::setNumThreads(old);
}
// Of these rows, the one with 8 threads is nearest to the seven that our up-scaler starts by
// itself.
BENCHMARK(BM_NightKernel_Upscale2x_OpenCVCubic)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_LumaDown2x(benchmark::State& state) {
  const cv::Mat src = Luma12();
  cv::Mat dst(kH / 2, kW / 2, CV_8U);
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  for (auto _ : state) NightImg_LumaDown2x(0, pool, src.data, dst.data, kW, kH, kW, kW / 2, kH / 2, kW / 2);
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_NightKernel_LumaDown2x)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_LumaDown2x_OpenCVPyrDown(benchmark::State& state) {
  const cv::Mat src = Luma12();
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat dst;
  // Without a size argument pyrDown rounds up to (4000 + 1) / 2 = 2000 by 1500, the output size
  // our kernel is given. It applies a 5 x 5 Gaussian before dropping every other row and column.
  for (auto _ : state) cv::pyrDown(src, dst);
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_LumaDown2x_OpenCVPyrDown)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_BoxFilter(benchmark::State& state) {
  // A private copy of the luma, so the filter's input is separate from the cached frame that other
  // rows read.
  cv::Mat src = Luma12().clone(), dst(kH, kW, CV_8U);
  for (auto _ : state) NightImg_BoxFilter(0, src.data, kW, kH, kW, PIXFMT_GRAY8, dst.data, 5, 5, 5, 5);
}
BENCHMARK(BM_NightKernel_BoxFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_BoxFilter_OpenCVBlur(benchmark::State& state) {
  const cv::Mat src = Luma12();
  const int old = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat dst;
  // An 11 x 11 window reaches 5 pixels to each side of its centre (2 * 5 + 1 = 11), the
  // counterpart of the fives passed to our filter.
  for (auto _ : state) cv::blur(src, dst, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_BoxFilter_OpenCVBlur)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
