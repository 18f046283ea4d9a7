// Grid-driven block warp of a 1920 x 1080 three-plane 4:4:4 frame (grid of
// 128-pixel blocks, corner offsets up to 3 px) against cv::remap
// (INTER_LINEAR) of the same frame as one three-channel image with maps
// precomputed outside the timed loop; one thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "hdrpipe/reg/hdr_warp_grid.h"

namespace {

// Builds one random corner-offset field and applies it in two forms: as the grid itself to three
// separate planes, and as per-pixel maps to the interleaved image those planes were split from.
// In() creates all of this on first use and hands the same constant object to both benchmarks, so
// the costly set-up stays outside their timed loops. A fixed seed makes the field repeatable.
constexpr int kW = 1920, kH = 1080, kS = 7;

struct Input {
  cv::Mat bgr;
  std::vector<cv::Mat> planes;
  std::vector<float> gx, gy;
  cv::Mat mx, my;
  int cols, rows;
  Input() {
    cv::Mat m = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_COLOR);
    // If the sample image cannot be read, a flat colour frame takes its place, so the benchmarks
    // still run.
    if (m.empty()) m = cv::Mat(kH, kW, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::resize(m, bgr, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    cv::split(bgr, planes);
    const int N = 1 << kS;
    // Corners number one more than the blocks, with a partial last block counted whole. 1920 / 128
    // is 15 blocks and 16 columns; 1080 rows need 9 blocks and 10 rows of corners. This keeps bx +
    // 1 and by + 1 below valid for the last pixel.
    cols = (kW + N - 1) / N + 1;
    rows = (kH + N - 1) / N + 1;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    gx.resize(static_cast<size_t>(cols) * rows);
    gy.resize(gx.size());
    for (auto& v : gx) v = d(rng);
    for (auto& v : gy) v = d(rng);
    // The same field for remap: bilinear corner offsets per pixel.
    mx.create(kH, kW, CV_32F);
    my.create(kH, kW, CV_32F);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int bx = x >> kS, by = y >> kS;
        // The fraction is the position inside the block: x = 200 lies in block 1 with fx = 72 /
        // 128 = 0.5625.
        const float fx = float(x - bx * N) / N, fy = float(y - by * N) / N;
        auto at = [&](const std::vector<float>& g, int i, int j) { return g[static_cast<size_t>(j) * cols + i]; };
        auto bil = [&](const std::vector<float>& g) {
          return (1 - fy) * ((1 - fx) * at(g, bx, by) + fx * at(g, bx + 1, by)) +
                 fy * ((1 - fx) * at(g, bx, by + 1) + fx * at(g, bx + 1, by + 1));
        };
        // remap reads the source at the mapped position, so the offset is subtracted: an offset of
        // +2 at x = 100 reads column 98 and moves the content right.
        mx.at<float>(y, x) = x - bil(gx);
        my.at<float>(y, x) = y - bil(gy);
      }
  }
};

const Input& In() {
  static const Input in;
  return in;
}

void BM_HdrWarp_ByGrid604_1920x1080(benchmark::State& st) {
  const Input& in = In();
  std::vector<cv::Mat> out(3);
  ImageFrame src{}, dst{};
  src.uPixFmt = dst.uPixFmt = PIXFMT_I444;
  src.iWidth = dst.iWidth = kW;
  src.iHeight = dst.iHeight = kH;
  // Both frames only point at Mat storage, so each output plane is allocated before its pointer is
  // taken.
  for (int k = 0; k < 3; ++k) {
    out[k] = cv::Mat(kH, kW, CV_8U, cv::Scalar(0));
    src.pu8Plane[k] = in.planes[k].data;
    src.iPitch[k] = static_cast<i32>(in.planes[k].step);
    dst.pu8Plane[k] = out[k].data;
    dst.iPitch[k] = static_cast<i32>(out[k].step);
  }
  for (auto _ : st) {
    IntRect v;
    HdrWarp_ByGrid(&src, &dst, in.gx.data(), in.gy.data(), kS, nullptr, &v);
    benchmark::DoNotOptimize(out[0].data);
  }
}
BENCHMARK(BM_HdrWarp_ByGrid604_1920x1080)->Unit(benchmark::kMillisecond);

void BM_OpenCV_Remap3_1920x1080(benchmark::State& st) {
  const Input& in = In();
  cv::setNumThreads(1);
  cv::Mat out;
  for (auto _ : st) {
    cv::remap(in.bgr, out, in.mx, in.my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCV_Remap3_1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace
