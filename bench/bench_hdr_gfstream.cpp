// Streaming guided filters and the 5-tap smoothing next to their peers on the
// same input, one call each:
// - HdrGuidedFilter_ApplyBands (radius 16, eps 4, eight band threads of its
//   own) and HdrGuidedFilter_ApplyWhole (calling thread) against
//   cv::ximgproc::guidedFilter on 8-bit planes at 1 and 4 threads, at the
//   working scale (500x374) and at 2000x1500;
// - HdrGuidedFilter_ApplyColour (radius 8, one thread) against
//   cv::ximgproc::guidedFilter with a three-channel guide (1 thread);
// - HdrFilter_SmoothU8 against cv::GaussianBlur 5x5 sigma 1 (1 thread).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#include <random>
#include <vector>

#include "hdr/hdr_gfcolour.h"
#include "hdr/hdr_gfstream.h"
#include "hdr/hdr_smooth.h"
#include "hdrpipe/hdr_gfbands.h"

namespace {

// Runs guided filters and a small smoothing kernel against OpenCV on generated planes. Scene draws
// its noise from a fixed seed, so both sides of a comparison see identical pixels; in the filter
// benchmarks seed 1 makes the guide and seed 2 the plane to be filtered. Wrap then exposes a Mat's
// memory as an ImageFrame without copying it. The OpenCV benchmarks change the library's thread
// count for their own run and put the old value back after the loop.
cv::Mat Scene(int w, int h, unsigned seed, int type = CV_8UC1) {
  cv::Mat m(h, w, type);
  std::mt19937 rng(seed);
  const int cn = m.channels();
  // x counts interleaved samples, so x / cn is the pixel column. Blocks of 9 by 7 pixels step by
  // 5, each channel adds 40 and the noise adds 0 to 31, wrapping at 256. Pixel (90, 70) in channel
  // 2 is (10 + 10) * 5 + 80 = 180 plus noise.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * cn; ++x)
      m.ptr<uchar>(y)[x] = static_cast<uchar>(((x / cn) / 9 + y / 7) * 5 + (x % cn) * 40 + (rng() & 31));
  return m;
}

// The frame borrows the Mat's data pointer and step, so the Mat must already be allocated and must
// outlive the frame. The format has to agree with the Mat's type: callers here pass 0x701 for one
// channel and 0x201 for three.
ImageFrame Wrap(cv::Mat& m, u32 fmt) {
  ImageFrame f{};
  f.uPixFmt = fmt;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<int32_t>(m.step);
  return f;
}

int Side(benchmark::State& st) { return static_cast<int>(st.range(0)); }

void BM_HdrGfApplyBands(benchmark::State& st) {
  // Height follows from width by integer arithmetic: 500 gives 375 rows and 2000 gives 1500.
  const int w = Side(st), h = w * 3 / 4;
  cv::Mat I = Scene(w, h, 1), p = Scene(w, h, 2), out(h, w, CV_8UC1);
  ImageFrame fi = Wrap(I, 0x701), fp = Wrap(p, 0x701), fo = Wrap(out, 0x701);
  for (auto _ : st) {
    HdrGuidedFilter_ApplyBands(0, &fi, &fp, 16, nullptr, &fo, 4.0);
    benchmark::DoNotOptimize(out.data);
  }
}
// Wall-clock time is needed because the filter's band threads do work that the calling thread's
// CPU time would not show.
BENCHMARK(BM_HdrGfApplyBands)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HdrGfApplyWhole(benchmark::State& st) {
  const int w = Side(st), h = w * 3 / 4;
  cv::Mat I = Scene(w, h, 1), p = Scene(w, h, 2), out(h, w, CV_8UC1);
  ImageFrame fi = Wrap(I, 0x701), fp = Wrap(p, 0x701), fo = Wrap(out, 0x701);
  for (auto _ : st) {
    HdrGuidedFilter_ApplyWhole(0, &fi, &fp, 16, nullptr, &fo, 4.0);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_HdrGfApplyWhole)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: width, OpenCV threads.
void BM_CvGuidedFilterGrey(benchmark::State& st) {
  const int w = Side(st), h = w * 3 / 4;
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(st.range(1)));
  // out starts empty; the first call allocates it and later calls reuse the buffer, since size and
  // type stay the same.
  cv::Mat I = Scene(w, h, 1), p = Scene(w, h, 2), out;
  for (auto _ : st) {
    cv::ximgproc::guidedFilter(I, p, out, 16, 4.0);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_CvGuidedFilterGrey)
    ->Args({500, 1})
    ->Args({500, 4})
    ->Args({2000, 1})
    ->Args({2000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_HdrGfApplyColour(benchmark::State& st) {
  const int w = 500, h = 374;
  cv::Mat I = Scene(w, h, 1, CV_8UC3), p = Scene(w, h, 2), out(h, w, CV_8UC1);
  ImageFrame fi = Wrap(I, 0x201), fp = Wrap(p, 0x701), fo = Wrap(out, 0x701);
  for (auto _ : st) {
    HdrGuidedFilter_ApplyColour(0, &fi, &fp, 8, nullptr, &fo);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_HdrGfApplyColour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvGuidedFilterColour(benchmark::State& st) {
  const int old = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat I = Scene(500, 374, 1, CV_8UC3), p = Scene(500, 374, 2), out;
  for (auto _ : st) {
    cv::ximgproc::guidedFilter(I, p, out, 8, 16.0);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_CvGuidedFilterColour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HdrSmoothU8(benchmark::State& st) {
  // Scene takes width first, while the Mat constructor takes rows first, so both planes are 1000
  // wide and 750 high.
  cv::Mat src = Scene(1000, 750, 3), dst(750, 1000, CV_8UC1);
  for (auto _ : st) {
    // No stride is passed, which suits these planes because their rows are packed at 1000 bytes.
    HdrFilter_SmoothU8(0, src.data, dst.data, 1000, 750);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_HdrSmoothU8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvGaussianBlur5(benchmark::State& st) {
  const int old = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat src = Scene(1000, 750, 3), dst;
  for (auto _ : st) {
    cv::GaussianBlur(src, dst, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_CvGaussianBlur5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
