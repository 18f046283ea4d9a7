// HDR working-scale filters next to their peers on the same input (500x374,
// the factor-8 frame of a 4000x3000 exposure), one call each:
// - the box-filter guided filter (radius 16, eps 4, eight band threads of its
//   own) against cv::ximgproc::guidedFilter on 8-bit planes (1 and 8 threads);
// - mask dilation by a diamond of radius 16 (distance transform, one thread)
//   against cv::dilate with the same element (one thread).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <cstdlib>
#include <random>

#include "hdr/hdr_guided.h"
#include "hdr/hdr_morph.h"

namespace {

constexpr int kW = 500, kH = 374;

cv::Mat Scene(unsigned seed) {
  cv::Mat m(kH, kW, CV_8UC1);
  std::mt19937 rng(seed);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at<uchar>(y, x) = static_cast<uchar>((x / 9 + y / 7) * 5 + (rng() & 31));
  return m;
}

ImageFrame Wrap(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = 0x701;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<int32_t>(m.step);
  return f;
}

void BM_HdrGuidedFilter(benchmark::State& st) {
  cv::Mat I = Scene(1), p = Scene(2), out(kH, kW, CV_8UC1);
  ImageFrame fi = Wrap(I), fp = Wrap(p), fo = Wrap(out);
  for (auto _ : st) {
    HdrGuidedFilter_Apply(0, &fi, &fp, 16, nullptr, &fo, 4.0);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_HdrGuidedFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvGuidedFilterWorkScale(benchmark::State& st) {
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(st.range(0)));
  cv::Mat I = Scene(1), p = Scene(2), out;
  for (auto _ : st) {
    cv::ximgproc::guidedFilter(I, p, out, 16, 4.0);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_CvGuidedFilterWorkScale)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

cv::Mat Mask() {
  cv::Mat m = Scene(3);
  return m > 200;
}

void BM_HdrMaskDilate16(benchmark::State& st) {
  const cv::Mat src = Mask();
  cv::Mat m;
  for (auto _ : st) {
    src.copyTo(m);
    HdrMask_Dilate(m.data, static_cast<int32_t>(m.step), kW, kH, 16);
    benchmark::DoNotOptimize(m.data);
  }
}
BENCHMARK(BM_HdrMaskDilate16)->Unit(benchmark::kMicrosecond);

void BM_CvDilateDiamond16(benchmark::State& st) {
  const int old = cv::getNumThreads();
  cv::setNumThreads(1);
  const cv::Mat src = Mask();
  cv::Mat k(33, 33, CV_8UC1, cv::Scalar(0)), m, out;
  for (int y = -16; y <= 16; ++y)
    for (int x = -16; x <= 16; ++x)
      if (std::abs(x) + std::abs(y) <= 16) k.at<uchar>(y + 16, x + 16) = 1;
  for (auto _ : st) {
    src.copyTo(m);
    cv::dilate(m, out, k, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_CvDilateDiamond16)->Unit(benchmark::kMicrosecond);

}  // namespace
