// The banded objects on 4032 x 3024 frames with 4 threads:
// - ImgCvtConverter (16 bands on its 4-thread pool), NV21 to 24-bit RGB and
//   back (B, G, R bytes: the pairs with task bodies both ways), next to
//   cv::cvtColor with cv::setNumThreads(4) (back: BGR to I420, then the chroma
//   planes interleaved into NV21) and libyuv (NV21ToRGB24; back RGB24ToJ420
//   and MergeUVPlane), single-threaded and in 16 bands on a 4-thread pool;
// - ImgResizer on a 4-thread pool, grey and NV21 frames halved and enlarged,
//   next to cv::resize with 4 threads (NV21: luma and the chroma pairs as a
//   two-channel image).
//
//   --benchmark_filter=Objects
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "common/imgprim_dispatch.h"
#include "common/imgprim_resizer.h"
#include "common/worker_pool.h"
#include "bench_threads.h"

namespace {

// Both sides are even, as the half-size chroma of NV21 requires. The height is not a multiple of
// 32, so 16 equal bands would have an odd number of rows; the libyuv benchmark deals with that.
constexpr int kW = 4032;
constexpr int kH = 3024;
constexpr int kThreads = 4;

// A fixed seed gives the same bytes in every run. The top byte of each 32-bit output is used,
// which covers 0 to 255.
std::vector<u8> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = static_cast<u8>(rng() >> 24);
  return v;
}

// An NV21 frame that owns its pixels: the Y plane, then the interleaved VU plane, in one buffer.
// At 4032x3024 that is 12192768 bytes of luma and 18289152 in total. The plane pointers refer to
// buf, so a copy of the struct would still point into the buffer of its source. Width and height
// have to be even.
struct Nv21 {
  std::vector<u8> buf;
  ImageFrame f{};
  Nv21(int w, int h, unsigned seed) : buf(Random(static_cast<size_t>(w) * h * 3 / 2, seed)) {
    f.uPixFmt = PIXFMT_NV21;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = buf.data();
    f.pu8Plane[1] = buf.data() + static_cast<size_t>(w) * h;
    // Both planes share one pitch: a chroma row holds w / 2 pairs of two bytes.
    f.iPitch[0] = f.iPitch[1] = w;
  }
};

// Packed 24-bit counterpart of Nv21. The vector is filled with zeros on construction, so its
// memory has been written once before any timing starts.
struct Rgb {
  std::vector<u8> buf;
  ImageFrame f{};
  Rgb(int w, int h) : buf(static_cast<size_t>(w) * h * 3) {
    f.uPixFmt = PIXFMT_BGR24;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = buf.data();
    f.iPitch[0] = 3 * w;
  }
};

// --- converter ----------------------------------------------------------------

void BM_Objects_Convert_Vorlune(benchmark::State& state) {
  ImgCvtConverter* c = ImgCvtConverter_Create(0);
  Nv21 src(kW, kH, 1), back(kW, kH, 2);
  Rgb rgb(kW, kH);
  const bool both = state.range(0) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ImgCvtConverter_Run(c, &src.f, &rgb.f, nullptr));
    // Reads the RGB frame that the call above has just written, so the two conversions have to
    // stay in this order.
    if (both) benchmark::DoNotOptimize(ImgCvtConverter_Run(c, &rgb.f, &back.f, nullptr));
    benchmark::ClobberMemory();
  }
  ImgCvtConverter_Destroy(0, c);
  // Counts the pixels of one frame per iteration, even when both directions run, so the rates with
  // and without the way back are not per conversion. The 64-bit iteration count comes first, which
  // keeps the product out of int range trouble.
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Objects_Convert_Vorlune)->Arg(0)->Arg(1)->ArgName("andBack")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Objects_Convert_OpenCV(benchmark::State& state) {
  const int prev = cv::getNumThreads();
  cv::setNumThreads(kThreads);
  Nv21 src(kW, kH, 1), back(kW, kH, 2);
  cv::Mat nv21(kH * 3 / 2, kW, CV_8UC1, src.buf.data()), rgb, i420;
  // Headers over the buffer of back. OpenCV writes into an existing matrix when size and type
  // already match, so the luma copy and the merge below land in that buffer without a new
  // allocation.
  cv::Mat outY(kH, kW, CV_8UC1, back.buf.data()), outVU(kH / 2, kW / 2, CV_8UC2, back.buf.data() + kW * kH);
  const bool both = state.range(0) != 0;
  for (auto _ : state) {
    cv::cvtColor(nv21, rgb, cv::COLOR_YUV2BGR_NV21);
    if (both) {
      cv::cvtColor(rgb, i420, cv::COLOR_BGR2YUV_I420);
      i420.rowRange(0, kH).copyTo(outY);
      // In I420 the U plane follows the luma rows and V starts kW * kH / 4 = 3048192 bytes after
      // it. Both are headers only.
      const cv::Mat u(kH / 2, kW / 2, CV_8UC1, i420.ptr(kH)), v(kH / 2, kW / 2, CV_8UC1, i420.ptr(kH) + kW * kH / 4);
      // V goes first because NV21 stores its chroma pairs as V, U.
      cv::merge(std::vector<cv::Mat>{v, u}, outVU);
    }
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(prev);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Objects_Convert_OpenCV)->Arg(0)->Arg(1)->ArgName("andBack")->Unit(benchmark::kMillisecond)->UseRealTime();

// The work of one band: pointers already moved to its first row, and its row count. The benchmark
// owns the buffers, and the bands write to separate row ranges, so they need no locking.
struct YuvBand {
  const u8* y;
  const u8* vu;
  u8* rgb;
  u8* outY;
  u8* outVU;
  u8* u;  // scratch chroma planes of the way back
  u8* v;
  int rows;
  bool back;
};

// Runs both directions one after the other inside the band. The way back reads only RGB rows that
// this same task has written, so it need not wait for other bands.
void YuvBandTask(void* arg) {
  const YuvBand* b = static_cast<const YuvBand*>(arg);
  libyuv::NV21ToRGB24(b->y, kW, b->vu, kW, b->rgb, 3 * kW, kW, b->rows);
  if (!b->back) return;
  libyuv::RGB24ToJ420(b->rgb, 3 * kW, b->outY, kW, b->u, kW / 2, b->v, kW / 2, kW, b->rows);
  // Passing V in the place of U makes the merged pairs come out in NV21 order.
  libyuv::MergeUVPlane(b->v, kW / 2, b->u, kW / 2, b->outVU, kW, kW / 2, b->rows / 2);
}

// threads 1: one call on the calling thread; 4: 16 bands on a 4-thread pool.
void BM_Objects_Convert_Libyuv(benchmark::State& state) {
  const bool both = state.range(0) != 0;
  const int threads = static_cast<int>(state.range(1));
  WorkerPool* pool = BenchPool(static_cast<int>(threads));
  Nv21 src(kW, kH, 1), back(kW, kH, 2);
  Rgb rgb(kW, kH);
  std::vector<u8> u(static_cast<size_t>(kW) * kH / 4), v(u.size());
  // The row count is cut to an even number because two luma rows share one chroma row: 3024 / 16 =
  // 189 becomes 188.
  const int bands = threads > 1 ? 16 : 1, rows = (kH / bands) & ~1;
  std::vector<YuvBand> recs(bands);
  for (int i = 0; i < bands; ++i) {
    const size_t r = static_cast<size_t>(i) * rows;
    // The start row r is even, so r / 2 is the exact chroma row. Band 1 starts at luma row 188 and
    // chroma row 94. The last band takes what is left: 3024 - 15 * 188 = 204 rows.
    recs[i] = {src.buf.data() + r * kW, src.buf.data() + static_cast<size_t>(kW) * kH + r / 2 * kW,
               rgb.buf.data() + r * 3 * kW, back.buf.data() + r * kW,
               back.buf.data() + static_cast<size_t>(kW) * kH + r / 2 * kW, u.data() + r / 2 * (kW / 2),
               v.data() + r / 2 * (kW / 2), i == bands - 1 ? kH - i * rows : rows, both};
  }
  for (auto _ : state) {
    WorkerPool_RunBands(pool, YuvBandTask, recs.data(), sizeof(YuvBand), bands);
    benchmark::ClobberMemory();
  }
  if (pool) WorkerPool_Destroy(pool);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Objects_Convert_Libyuv)
    ->ArgsProduct({{0, 1}, {1, kThreads}})
    ->ArgNames({"andBack", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- resizer --------------------------------------------------------------------

// range(0): 0 grey, 1 NV21; range(1): destination scale in percent.
void BM_Objects_Resize_Vorlune(benchmark::State& state) {
  const bool nv = state.range(0) != 0;
  // Multiplies before dividing and clears the lowest bit so the chroma planes get whole sizes: 50
  // percent gives 2016x1512, 150 percent gives 6048x4536.
  const int dw = (kW * static_cast<int>(state.range(1)) / 100) & ~1, dh = (kH * static_cast<int>(state.range(1)) / 100) & ~1;
  WorkerPool* pool = BenchPool(kThreads);
  ImgResizer* r = ImgPrim_ResizerCreate(pool);
  Nv21 src(kW, kH, 3), dst(dw, dh, 4);
  // The grey case keeps the same buffers and changes only the format code, so the luma input is
  // identical in both cases.
  if (!nv) src.f.uPixFmt = dst.f.uPixFmt = PIXFMT_GRAY8;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ImgPrim_ResizerRun(r, &src.f, &dst.f, 1));
    benchmark::ClobberMemory();
  }
  // The resizer was created with the pool and needs it again here, so it goes first and the pool
  // after it.
  ImgPrim_ResizerDestroy(pool, r);
  WorkerPool_Destroy(pool);
  // The rate counts destination pixels, so the halved and enlarged cases are each measured against
  // their own output size.
  state.SetItemsProcessed(state.iterations() * dw * dh);
}
BENCHMARK(BM_Objects_Resize_Vorlune)
    ->ArgsProduct({{0, 1}, {50, 150}})
    ->ArgNames({"nv21", "percent"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Objects_Resize_OpenCV(benchmark::State& state) {
  const bool nv = state.range(0) != 0;
  const int dw = (kW * static_cast<int>(state.range(1)) / 100) & ~1, dh = (kH * static_cast<int>(state.range(1)) / 100) & ~1;
  const int prev = cv::getNumThreads();
  cv::setNumThreads(kThreads);
  Nv21 src(kW, kH, 3), dst(dw, dh, 4);
  // Chroma is seen as a two-channel image of half size, so a V and its U are always resampled
  // together.
  cv::Mat sy(kH, kW, CV_8UC1, src.buf.data()), svu(kH / 2, kW / 2, CV_8UC2, src.buf.data() + kW * kH);
  cv::Mat dy(dh, dw, CV_8UC1, dst.buf.data()), dvu(dh / 2, dw / 2, CV_8UC2, dst.buf.data() + dw * dh);
  for (auto _ : state) {
    cv::resize(sy, dy, dy.size(), 0, 0, cv::INTER_LINEAR);
    // Luma is bilinear while chroma takes the nearest pair. The destination already has the
    // requested size, so the result is written into the buffer of dst.
    if (nv) cv::resize(svu, dvu, dvu.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(prev);
  state.SetItemsProcessed(state.iterations() * dw * dh);
}
BENCHMARK(BM_Objects_Resize_OpenCV)
    ->ArgsProduct({{0, 1}, {50, 150}})
    ->ArgNames({"nv21", "percent"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
