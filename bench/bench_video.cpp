// The video engine's render kernels next to their OpenCV counterparts on the
// sizes one 1920x1080 frame gives them (depth map 384x216, half 960x540,
// quarter 480x270), at 1 and 4 threads. Ours at 4 threads is the engine's
// kernel pool (3 workers) with the calling thread; 1 thread is no pool. Our
// rows run on the scalar path (neon 0) or the NEON twins (neon 1, through
// SIMDe on x86), which decides each kernel's x86 default; neon 2 is each
// kernel's own choice.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/simd_switch.h"
#include "support/video_frames.h"
#include "video/video_refocus.h"
#include "video/vimg_blend.h"
#include "video/vimg_blur.h"
#include "video/vimg_resize.h"
#include "video/vimg_sample.h"

namespace {

// Times each kernel of the video engine on random or ramp images, and most of them again through
// an OpenCV call that does comparable work. An Engine or CvThreads object opens each benchmark
// body, reads the thread count (and for Engine the path) from the benchmark's arguments, and puts
// the changed settings back when the body ends. Images, tables and weights are made before the
// loop, so the timed part is in essence the kernel call. The macros at the end register the
// bodies, and their argument order has to match what the two setup types read.
constexpr int kW = 1920, kH = 1080;
// The sizes below come from integer divisions of kW and kH by up to 8, which are exact here (1920
// / 8 = 240, 1080 / 8 = 135). A frame size not divisible by 8 would break the exact 2:1 ratios
// between the images.
constexpr int kDepthW = 384, kDepthH = 216;

// The upper bound of randu is exclusive, so 256 yields the whole byte range 0 to 255. Scalar::all
// fills every channel, so the same call serves luma and two-channel chroma.
cv::Mat Noise(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  return m;
}

ImageFrame Grey(cv::Mat& m) { return vltest::GreyFrame(m); }
// uv is a two-channel Mat with half the columns and rows of y, so one element is one chroma pair.
ImageFrame Nv21(cv::Mat& y, cv::Mat& uv) { return vltest::TwoPlaneFrame(y, uv); }

// The engine's context for one benchmark: its kernel pool at 4 threads, none
// at 1.
struct Engine {
  VideoRefocusCtx* ctx = nullptr;
  WorkerPool* pool = nullptr;
  // Reads range(0) as threads and range(1) as the path, so it works only in benchmarks registered
  // with both arguments. The scratch is prepared for the full output width here, before any timing
  // starts.
  explicit Engine(benchmark::State& s) {
    VideoRefocus_Init(0, &ctx);
    VideoRefocus_EnsureKernelScratch(ctx, kW);
    // The pointer is kept before the field may be cleared, since the destructor needs it to give
    // the context its pool back.
    pool = ctx->pstKernelPool;
    if (s.range(0) == 1) ctx->pstKernelPool = nullptr;
    VlSimd_ForcePath(s.range(1) == 2 ? VL_PATH_DEFAULT : s.range(1) ? VL_PATH_NEON : VL_PATH_C);
  }
  // The forced path is set without a context and would carry over into the next benchmark, so it
  // goes back to the default. The pool pointer must return to the context before Uninit, which
  // would otherwise find a null field in the one-thread runs.
  ~Engine() {
    VlSimd_ForcePath(VL_PATH_DEFAULT);
    ctx->pstKernelPool = pool;
    VideoRefocus_Uninit(&ctx);
  }
  // Reads the context's field rather than the saved pointer, so kernels that take a pool get null
  // at one thread, just as kernels that take the context find null in it.
  WorkerPool* Pool() const { return ctx->pstKernelPool; }
};

// OpenCV's thread count is global to the process, so the earlier value is saved and set again at
// the end of the benchmark.
struct CvThreads {
  int prev;
  explicit CvThreads(benchmark::State& s) : prev(cv::getNumThreads()) {
    cv::setNumThreads(static_cast<int>(s.range(0)));
  }
  ~CvThreads() { cv::setNumThreads(prev); }
};

// ---- resize: the blur map from depth size to half size ----
void BM_Video_Resize_Vl(benchmark::State& s) {
  Engine e(s);
  cv::Mat src = Noise(kDepthH, kDepthW, CV_8UC1), dst(kH / 2, kW / 2, CV_8UC1);
  VideoResizeTable t{};
  // The table depends only on the two sizes, here a factor of 2.5 each way (384 to 960, 216 to
  // 540). It is built once outside the loop, so its cost is not in the result.
  VideoImg_ResizeTableBuild(0, kDepthW, kDepthH, 1, dst.cols, dst.rows, 8, &t);
  for (auto _ : s)
    VideoImg_ResizeBilinear(e.ctx, 8, src.data, src.cols, src.rows, (i32)src.step[0], dst.data, dst.cols, dst.rows,
                            (i32)dst.step[0], &t);
  VideoImg_ResizeTableFree(0, &t);
}
void BM_Video_Resize_Cv(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kDepthH, kDepthW, CV_8UC1), dst(kH / 2, kW / 2, CV_8UC1);
  for (auto _ : s) cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
}

// ---- halving: the stored frame's luma to half size ----
void BM_Video_Down2x_Vl(benchmark::State& s) {
  Engine e(s);
  // A Mat that allocates its own pixels has no row padding, so the pitch of this one-channel
  // source equals kW and can be passed as such.
  cv::Mat src = Noise(kH, kW, CV_8UC1), dst(kH / 2, kW / 2, CV_8UC1);
  for (auto _ : s)
    VideoImg_Downsample2x(e.ctx, 8, src.data, kW, kH, kW, dst.data, dst.cols, dst.rows, (i32)dst.step[0]);
}
// pyrDown smooths with a 5x5 Gaussian before it drops every other row and column, while INTER_AREA
// at exactly 2:1 takes the mean of each 2x2 block. The two peers thus stand for a heavier and a
// lighter filter.
void BM_Video_Down2x_CvPyrDown(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kH, kW, CV_8UC1), dst(kH / 2, kW / 2, CV_8UC1);
  for (auto _ : s) cv::pyrDown(src, dst, dst.size());
}
void BM_Video_Down2x_CvArea(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kH, kW, CV_8UC1), dst(kH / 2, kW / 2, CV_8UC1);
  for (auto _ : s) cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
}
// Chroma pairs of the stored frame to half size.
void BM_Video_Down2xUv_Vl(benchmark::State& s) {
  Engine e(s);
  // Columns count chroma pairs but steps count bytes: the source has 960 columns and a step of
  // 1920, the target 480 columns and a step of 960.
  cv::Mat src = Noise(kH / 2, kW / 2, CV_8UC2), dst(kH / 4, kW / 4, CV_8UC2);
  for (auto _ : s)
    VideoImg_Downsample2xUv(e.Pool(), 8, src.data, src.cols, src.rows, (i32)src.step[0], dst.data, dst.cols, dst.rows,
                            (i32)dst.step[0]);
}
void BM_Video_Down2xUv_CvArea(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kH / 2, kW / 2, CV_8UC2), dst(kH / 4, kW / 4, CV_8UC2);
  for (auto _ : s) cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
}

// ---- doubling: the composed half image's luma to the output ----
void BM_Video_Up2xBilinear_Vl(benchmark::State& s) {
  // The kernel also takes the context's scratch, which the Engine constructor prepared for width
  // kW, the width of this output.
  Engine e(s);
  cv::Mat src = Noise(kH / 2, kW / 2, CV_8UC1), dst(kH, kW, CV_8UC1);
  for (auto _ : s)
    VideoImg_Upsample2xBilinear(e.Pool(), 8, src.data, src.cols, src.rows, (i32)src.step[0], dst.data, kW, kH, kW,
                                e.ctx->pu16KernelScratch);
}
void BM_Video_Up2xBilinear_CvPyrUp(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kH / 2, kW / 2, CV_8UC1), dst(kH, kW, CV_8UC1);
  for (auto _ : s) cv::pyrUp(src, dst, dst.size());
}
void BM_Video_Up2xBilinear_CvLinear(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kH / 2, kW / 2, CV_8UC1), dst(kH, kW, CV_8UC1);
  for (auto _ : s) cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
}
// The composed chroma pairs to the output's chroma.
void BM_Video_Up2xMidUv_Vl(benchmark::State& s) {
  Engine e(s);
  cv::Mat src = Noise(kH / 4, kW / 4, CV_8UC2), dst(kH / 2, kW / 2, CV_8UC2);
  for (auto _ : s)
    VideoImg_Upsample2xMidUv(e.Pool(), 8, src.data, src.cols, src.rows, (i32)src.step[0], dst.data, dst.cols, dst.rows,
                             (i32)dst.step[0]);
}
void BM_Video_Up2xMidUv_CvLinear(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kH / 4, kW / 4, CV_8UC2), dst(kH / 2, kW / 2, CV_8UC2);
  for (auto _ : s) cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
}
// The same into the two chroma planes of a 0x605 output.
void BM_Video_Up2xMidUvSplit_Vl(benchmark::State& s) {
  Engine e(s);
  // One pitch is passed for both planes, which holds because a and b have the same size and type.
  cv::Mat src = Noise(kH / 4, kW / 4, CV_8UC2), a(kH / 2, kW / 2, CV_8UC1), b(kH / 2, kW / 2, CV_8UC1);
  for (auto _ : s)
    VideoImg_Upsample2xMidUvSplit(e.Pool(), 8, src.data, src.cols, src.rows, (i32)src.step[0], a.data, b.data, a.cols,
                                  a.rows, (i32)a.step[0]);
}
// The blur map doubled when the half size is exactly twice the depth size.
void BM_Video_Up2xMid_Vl(benchmark::State& s) {
  Engine e(s);
  // The source is 480x270 and not the depth size used elsewhere: 384x216 doubled would give
  // 768x432, not the half size of 960x540.
  cv::Mat src = Noise(kH / 4, kW / 4, CV_8UC1), dst(kH / 2, kW / 2, CV_8UC1);
  for (auto _ : s)
    VideoImg_Upsample2xMid(e.Pool(), 8, src.data, src.cols, src.rows, (i32)src.step[0], dst.data, dst.cols, dst.rows,
                           (i32)dst.step[0]);
}
void BM_Video_Up2xMid_CvLinear(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kH / 4, kW / 4, CV_8UC1), dst(kH / 2, kW / 2, CV_8UC1);
  for (auto _ : s) cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
}

// ---- background blurs on the quarter image ----
void BlurVl(benchmark::State& s, i32 (*fn)(VideoRefocusCtx*, i32, const ImageFrame*, ImageFrame*)) {
  Engine e(s);
  cv::Mat y = Noise(kH / 4, kW / 4, CV_8UC1), uv = Noise(kH / 8, kW / 8, CV_8UC2);
  cv::Mat oy(kH / 4, kW / 4, CV_8UC1), ouv(kH / 8, kW / 8, CV_8UC2);
  ImageFrame in = Nv21(y, uv), out = Nv21(oy, ouv);
  for (auto _ : s) fn(e.ctx, 8, &in, &out);
}
// cn picks the plane: 1 is the quarter luma, 2 the chroma pairs at half that size. The taps may
// have any scale, as they are divided by their sum: 1, 4, 6, 4, 1 add up to 16, so the centre
// weighs 0.375.
void SepCv(benchmark::State& s, int cn, std::vector<float> taps) {
  CvThreads th(s);
  const int rows = cn == 1 ? kH / 4 : kH / 8, cols = cn == 1 ? kW / 4 : kW / 8;
  cv::Mat src = Noise(rows, cols, CV_8UC(cn)), dst;
  float sum = 0;
  for (float t : taps) sum += t;
  // k is a header over the memory of taps, which is passed by value and so outlives the loop.
  cv::Mat k(1, static_cast<int>(taps.size()), CV_32F, taps.data());
  k = k / sum;
  for (auto _ : s) cv::sepFilter2D(src, dst, -1, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
}
void BM_Video_BlurY5_Vl(benchmark::State& s) { BlurVl(s, VideoImg_BlurY5); }
void BM_Video_BlurY5_CvGaussian(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kH / 4, kW / 4, CV_8UC1), dst;
  // With sigma 0 and size 5 OpenCV uses the fixed taps 1, 4, 6, 4, 1 over 16, the same as the
  // separable row below, so the two differ in code path and not in filter.
  for (auto _ : s) cv::GaussianBlur(src, dst, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
}
void BM_Video_BlurY5_CvSep(benchmark::State& s) { SepCv(s, 1, {1, 4, 6, 4, 1}); }
void BM_Video_BlurY7_Vl(benchmark::State& s) { BlurVl(s, VideoImg_BlurY7); }
void BM_Video_BlurY7_CvSep(benchmark::State& s) { SepCv(s, 1, {8, 28, 56, 72, 56, 28, 8}); }
void BM_Video_BlurY9_Vl(benchmark::State& s) { BlurVl(s, VideoImg_BlurY9); }
void BM_Video_BlurY9_CvSep(benchmark::State& s) { SepCv(s, 1, {4, 13, 30, 51, 60, 51, 30, 13, 4}); }
void BM_Video_BlurUv3_Vl(benchmark::State& s) { BlurVl(s, VideoImg_BlurUv3); }
void BM_Video_BlurUv3_CvSep(benchmark::State& s) { SepCv(s, 2, {1, 2, 1}); }
void BM_Video_BlurUv5_Vl(benchmark::State& s) { BlurVl(s, VideoImg_BlurUv5); }
void BM_Video_BlurUv5_CvSep(benchmark::State& s) { SepCv(s, 2, {1, 4, 6, 4, 1}); }

// ---- box mean of the weight map (radius 3, the blur level) ----
void BM_Video_BoxMean_Vl(benchmark::State& s) {
  Engine e(s);
  cv::Mat src = Noise(kDepthH, kDepthW, CV_8UC1), dst(kDepthH, kDepthW, CV_8UC1);
  for (auto _ : s) VideoImg_BoxMean(e.ctx, e.Pool(), src.data, kDepthW, kDepthH, kDepthW, dst.data, kDepthW, 3);
}
void BM_Video_BoxMean_Cv(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kDepthH, kDepthW, CV_8UC1), dst;
  // Radius 3 is a window of 2 * 3 + 1 = 7 samples a side, hence the 7x7 box.
  for (auto _ : s) cv::blur(src, dst, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REPLICATE);
}

// ---- lookup and temporal blend of the weight map ----
void BM_Video_Lut_Vl(benchmark::State& s) {
  Engine e(s);
  // The table needs 256 entries, since the random source can hold any byte value as an index.
  cv::Mat src = Noise(kDepthH, kDepthW, CV_8UC1), dst(kDepthH, kDepthW, CV_8UC1), lut = Noise(1, 256, CV_8UC1);
  ImageFrame a = Grey(src), b = Grey(dst);
  for (auto _ : s) VideoImg_ApplyLut(e.ctx, 0, &a, &b, lut.data);
}
void BM_Video_Lut_Cv(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat src = Noise(kDepthH, kDepthW, CV_8UC1), dst, lut = Noise(1, 256, CV_8UC1);
  for (auto _ : s) cv::LUT(src, lut, dst);
}
void BM_Video_TemporalBlend_Vl(benchmark::State& s) {
  Engine e(s);
  cv::Mat cur = Noise(kDepthH, kDepthW, CV_8UC1), prev = Noise(kDepthH, kDepthW, CV_8UC1);
  ImageFrame a = Grey(cur), b = Grey(prev);
  for (auto _ : s) VideoImg_TemporalBlend(e.ctx, 8, &a, &b, 0.6f);
}
void BM_Video_TemporalBlend_CvAddWeighted(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat cur = Noise(kDepthH, kDepthW, CV_8UC1), prev = Noise(kDepthH, kDepthW, CV_8UC1);
  // The result goes back into cur, so each pass starts from the last one and cur drifts towards
  // prev: 200 against 100 gives 160, then 136. The amount of work per pass stays the same.
  for (auto _ : s) cv::addWeighted(cur, 0.6, prev, 0.4, 0, cur);
}

// ---- composition of the half images ----
void BM_Video_Compose_Vl(benchmark::State& s) {
  Engine e(s);
  cv::Mat sy = Noise(kH / 2, kW / 2, CV_8UC1), suv = Noise(kH / 4, kW / 4, CV_8UC2);
  cv::Mat by = Noise(kH / 2, kW / 2, CV_8UC1), buv = Noise(kH / 4, kW / 4, CV_8UC2);
  // The one weight map has the size of the half luma and is passed for both planes, whereas the
  // peer below needs a second map at chroma size.
  cv::Mat oy(kH / 2, kW / 2, CV_8UC1), ouv(kH / 4, kW / 4, CV_8UC2), w = Noise(kH / 2, kW / 2, CV_8UC1);
  ImageFrame sf = Nv21(sy, suv), bf = Nv21(by, buv), of = Nv21(oy, ouv), wf = Grey(w);
  for (auto _ : s) VideoImg_Compose(e.ctx, 8, &sf, &bf, &of, &wf);
}
// blendLinear on the luma and on the chroma with the weights at chroma size.
void BM_Video_Compose_CvBlendLinear(benchmark::State& s) {
  CvThreads th(s);
  cv::Mat sy = Noise(kH / 2, kW / 2, CV_8UC1), suv = Noise(kH / 4, kW / 4, CV_8UC2);
  cv::Mat by = Noise(kH / 2, kW / 2, CV_8UC1), buv = Noise(kH / 4, kW / 4, CV_8UC2), oy, ouv;
  // blendLinear wants float weights of the same size as its images. They are all made before the
  // loop, so neither the conversion nor the resize to chroma size counts against the peer.
  cv::Mat w1(kH / 2, kW / 2, CV_32F), w0, c1, c0;
  cv::randu(w1, 0, 1);
  // Each pair of weights adds up to one, and w1 belongs to the blurred image, w0 to the sharp one.
  w0 = 1.0f - w1;
  cv::resize(w1, c1, suv.size(), 0, 0, cv::INTER_NEAREST);
  c0 = 1.0f - c1;
  for (auto _ : s) {
    cv::blendLinear(by, sy, w1, w0, oy);
    cv::blendLinear(buv, suv, c1, c0, ouv);
  }
}

// ---- the full-resolution luma restore ----
// A weight map as the render makes it: smooth, here a ramp across the frame
// from in focus to fully blurred, with the threshold in the middle.
cv::Mat RampWeights(int rows, int cols) {
  cv::Mat w(rows, cols, CV_8UC1);
  // The integer division gives 0 in the first column and 255 in the last, and cols must be at
  // least 2. With 960 columns, column 485 gives 128 and column 486 gives 129, so about half of
  // each row lies at or below the threshold of 128.
  for (int x = 0; x < cols; ++x) w.col(x).setTo(x * 255 / (cols - 1));
  return w;
}
void BM_Video_Restore_Vl(benchmark::State& s) {
  Engine e(s);
  // The weights have half the frame's width and height, so one weight stands for a 2x2 block of
  // luma.
  cv::Mat full = Noise(kH, kW, CV_8UC1), out = Noise(kH, kW, CV_8UC1), w = RampWeights(kH / 2, kW / 2);
  ImageFrame ff = Grey(full), of = Grey(out), wf = Grey(w);
  for (auto _ : s) VideoImg_RestoreSharpLuma(e.Pool(), 8, &ff, &wf, 128, &of);
}
// copyTo under the same weights at full size (the peer does not expand the mask).
void BM_Video_Restore_CvMaskedCopy(benchmark::State& s) {
  CvThreads th(s);
  // The comparison yields a byte mask of 255 where the weight is at most 128 and 0 elsewhere. It
  // is made once, so only the copy is timed.
  cv::Mat full = Noise(kH, kW, CV_8UC1), out = Noise(kH, kW, CV_8UC1), mask = RampWeights(kH, kW) <= 128;
  for (auto _ : s) full.copyTo(out, mask);
}

// Real time is reported because the default CPU time covers the calling thread alone and would
// leave out the work of the other threads at 4.
#define VIDEO_BENCH_CV(fn) \
  BENCHMARK(fn)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime()
// Args fill range(0) and range(1) in the order of the names, which is the order the Engine
// constructor reads. The six pairs cover both thread counts with each of the three path choices.
#define VIDEO_BENCH(fn)               \
  BENCHMARK(fn)                       \
      ->ArgNames({"threads", "neon"}) \
      ->Args({1, 0})                  \
      ->Args({1, 1})                  \
      ->Args({1, 2})                  \
      ->Args({4, 0})                  \
      ->Args({4, 1})                  \
      ->Args({4, 2})                  \
      ->Unit(benchmark::kMicrosecond) \
      ->UseRealTime()
// Benchmarks run in the order of registration, so each kernel's rows are printed directly above
// those of its OpenCV peers.
VIDEO_BENCH(BM_Video_Resize_Vl);
VIDEO_BENCH_CV(BM_Video_Resize_Cv);
VIDEO_BENCH(BM_Video_Down2x_Vl);
VIDEO_BENCH_CV(BM_Video_Down2x_CvPyrDown);
VIDEO_BENCH_CV(BM_Video_Down2x_CvArea);
VIDEO_BENCH(BM_Video_Down2xUv_Vl);
VIDEO_BENCH_CV(BM_Video_Down2xUv_CvArea);
VIDEO_BENCH(BM_Video_Up2xBilinear_Vl);
VIDEO_BENCH_CV(BM_Video_Up2xBilinear_CvPyrUp);
VIDEO_BENCH_CV(BM_Video_Up2xBilinear_CvLinear);
VIDEO_BENCH(BM_Video_Up2xMidUv_Vl);
VIDEO_BENCH_CV(BM_Video_Up2xMidUv_CvLinear);
VIDEO_BENCH(BM_Video_Up2xMidUvSplit_Vl);
VIDEO_BENCH(BM_Video_Up2xMid_Vl);
VIDEO_BENCH_CV(BM_Video_Up2xMid_CvLinear);
VIDEO_BENCH(BM_Video_BlurY5_Vl);
VIDEO_BENCH_CV(BM_Video_BlurY5_CvGaussian);
VIDEO_BENCH_CV(BM_Video_BlurY5_CvSep);
VIDEO_BENCH(BM_Video_BlurY7_Vl);
VIDEO_BENCH_CV(BM_Video_BlurY7_CvSep);
VIDEO_BENCH(BM_Video_BlurY9_Vl);
VIDEO_BENCH_CV(BM_Video_BlurY9_CvSep);
VIDEO_BENCH(BM_Video_BlurUv3_Vl);
VIDEO_BENCH_CV(BM_Video_BlurUv3_CvSep);
VIDEO_BENCH(BM_Video_BlurUv5_Vl);
VIDEO_BENCH_CV(BM_Video_BlurUv5_CvSep);
VIDEO_BENCH(BM_Video_BoxMean_Vl);
VIDEO_BENCH_CV(BM_Video_BoxMean_Cv);
VIDEO_BENCH(BM_Video_Lut_Vl);
VIDEO_BENCH_CV(BM_Video_Lut_Cv);
VIDEO_BENCH(BM_Video_TemporalBlend_Vl);
VIDEO_BENCH_CV(BM_Video_TemporalBlend_CvAddWeighted);
VIDEO_BENCH(BM_Video_Compose_Vl);
VIDEO_BENCH_CV(BM_Video_Compose_CvBlendLinear);
VIDEO_BENCH(BM_Video_Restore_Vl);
VIDEO_BENCH_CV(BM_Video_Restore_CvMaskedCopy);

}  // namespace
