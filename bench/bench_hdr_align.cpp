// Bitmap alignment of a three-exposure 4000x3000 bracket: our coarse-to-fine
// search (sampling mode, gradient-sign codes, the fusion driver's depth)
// next to cv::AlignMTB on the same frames (two calculateShift calls), one
// thread each.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "hdrfront/align/hdr_align_search.h"

namespace {

// Builds a reference and two displaced, re-exposed copies from one image, then times two ways of
// recovering their shifts. The bracket is created once and only read afterwards. The search under
// test gets a hand-filled context rather than one from a create call, so the fields set here,
// including the bit-count table, must be ready before the loop.
constexpr int kW = 4000, kH = 3000;

cv::Mat Exposure(const cv::Mat& base, double gain) {
  cv::Mat lut(1, 256, CV_8UC1);
  // The gain acts directly on the coded values: at 1.2, 212 maps to 254 and values from 213 up
  // clip to 255.
  for (int v = 0; v < 256; ++v) lut.at<uchar>(v) = cv::saturate_cast<uchar>(255.0 * std::min(1.0, gain * v / 255.0));
  cv::Mat out;
  cv::LUT(base, lut, out);
  return out;
}

struct Bracket {
  cv::Mat ref, a, b;
  Bracket() {
    cv::Mat g = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_GRAYSCALE);
    // Without the photo a flat grey image stands in, so the sizes still hold but there is no
    // detail to align.
    if (g.empty()) g = cv::Mat(480, 640, CV_8UC1, cv::Scalar(100));
    cv::Mat big;
    cv::resize(g, big, cv::Size(kW + 64, kH + 64), 0, 0, cv::INTER_LINEAR);
    // The clone packs the rows to a 4000-byte step, which is the pitch passed to the search; a
    // bare crop would keep the larger image's step.
    ref = big(cv::Rect(32, 32, kW, kH)).clone();
    // The 32-pixel margin keeps the moved crops inside the image. Starting at (25, 37) puts
    // reference content 7 pixels to the right and 5 up in a.
    a = Exposure(big(cv::Rect(32 - 7, 32 + 5, kW, kH)), 0.5);
    b = Exposure(big(cv::Rect(32 + 11, 32 - 3, kW, kH)), 1.2);
  }
};

const Bracket& Frames() {
  static const Bracket b;
  return b;
}

void BM_HdrAlignSearchTriple(benchmark::State& state) {
  const Bracket& f = Frames();
  std::vector<u8> pop(256);
  for (int v = 0; v < 256; ++v) pop[v] = static_cast<u8>(__builtin_popcount(v));
  HdrFrontContext ctx{};
  ctx.bitCountTable = pop.data();
  ctx.alignSampleMode = 1;
  ctx.alignCodeBitmaps = 1;
  const i32 depth = std::max<i32>(static_cast<i32>(HdrAlign_LevelCount(kW, kH, 64)), 5);
  ctx.blockLevels = depth;
  ctx.histDivisor = 16;
  for (auto _ : state) {
    i32 r[4];
    u32 thr = 0;
    HdrAlign_SearchTriple(0, &ctx, f.ref.data, f.a.data, f.b.data, PIXFMT_NV21, 0, kW, kH, kW, kW, kH, kW, &r[0], &r[1],
                          &r[2], &r[3], &thr, depth, nullptr, nullptr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HdrAlignSearchTriple)->Unit(benchmark::kMillisecond);

void BM_OpenCvAlignMTB(benchmark::State& state) {
  const Bracket& f = Frames();
  cv::setNumThreads(1);
  // Six bits allow shifts up to 63 pixels, well above the largest offset of 11 used here.
  cv::Ptr<cv::AlignMTB> mtb = cv::createAlignMTB(6);
  for (auto _ : state) {
    cv::Point sa = mtb->calculateShift(f.ref, f.a);
    cv::Point sb = mtb->calculateShift(f.ref, f.b);
    benchmark::DoNotOptimize(sa);
    benchmark::DoNotOptimize(sb);
  }
}
BENCHMARK(BM_OpenCvAlignMTB)->Unit(benchmark::kMillisecond);

}  // namespace
