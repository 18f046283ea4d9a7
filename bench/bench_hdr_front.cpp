// The front end's whole preparation of a three-frame 4000 x 3000 NV21 bracket
// (work frames, measures, reference keypoints, alignment of two frames)
// against OpenCV's median-threshold aligner plus an area resize by 8 of the
// three frames, at 1 and 4 OpenCV threads (the preparation runs on the
// caller's thread).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_tables.h"

namespace {

// Simulates three exposures of one photo and times a context-based preparation of them next to
// OpenCV shift estimates plus area resizes. The bracket is built once and owns the pixel buffers
// that its frame headers point into, so it must outlive their use. Each exposure is decoded to
// linear light, scaled, clipped and encoded again before it is shifted.
struct Bracket {
  std::vector<cv::Mat> grey;
  std::vector<std::vector<u8>> chroma;
  ImageFrame frames[3]{};
  Bracket() {
    cv::Mat p = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_GRAYSCALE), big;
    cv::resize(p, big, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
    const double gains[3] = {1.0, 0.25, 4.0};
    const int shifts[3] = {0, 12, -20};
    for (int k = 0; k < 3; ++k) {
      cv::Mat lut(1, 256, CV_8UC1);
      for (int v = 0; v < 256; ++v) {
        const double x = v / 255.0;
        // Scaling in linear light imitates a change of exposure: at gain 0.25, value 128 decodes
        // to about 0.216, drops to 0.054 and encodes to 66. At gain 4, values from 137 up clip to
        // white.
        const double l = std::min(1.0, (x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4)) * gains[k]);
        lut.at<u8>(v) = cv::saturate_cast<u8>(255.0 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055));
      }
      cv::Mat e, s;
      cv::LUT(big, lut, e);
      // The vertical shift is minus half the horizontal one, so the frames move by (12, -6) and
      // (-20, 10). Whole-pixel shifts with nearest sampling move pixels without blurring them.
      const cv::Mat T = (cv::Mat_<double>(2, 3) << 1, 0, shifts[k], 0, 1, -shifts[k] / 2);
      cv::warpAffine(e, s, T, e.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
      grey.push_back(s);
      // Chroma is 1500 rows of 4000 bytes, all at the neutral 128, so the frames are grey.
      chroma.emplace_back(static_cast<size_t>(4000) * 1500, 128);
    }
    for (int k = 0; k < 3; ++k) {
      frames[k].uPixFmt = 0x802;
      frames[k].iWidth = 4000;
      frames[k].iHeight = 3000;
      frames[k].pu8Plane[0] = grey[k].data;
      frames[k].pu8Plane[1] = chroma[k].data();
      frames[k].iPitch[0] = frames[k].iPitch[1] = 4000;
    }
  }
};

const Bracket& Shot() {
  static const Bracket b;
  return b;
}

void BM_HdrFrontPrepare(benchmark::State& st) {
  const Bracket& b = Shot();
  HdrFrontContext* ctx = nullptr;
  // The context and its tables are set up once, outside the timed loop, so iterations reuse them
  // and their cost isn't measured.
  HdrFront_Create(0, 0, &ctx);
  HdrFrontTables_Attach(0, ctx);
  // The shared bracket is const, so the call gets its own headers; the pixels behind them are
  // still the shared ones.
  ImageFrame frames[3] = {b.frames[0], b.frames[1], b.frames[2]};
  for (auto _ : st) {
    const i32 rc = HdrFront_PrepareFrames(0, ctx, frames, 3, nullptr);
    if (rc != 0) {
      st.SkipWithError("preparation failed");
      break;
    }
  }
  // Index iDispCols + 1 skips one row of the grid and one column, giving an inner node rather than
  // a corner. It must be read before the context is destroyed, and a null grid reports 0.
  st.counters["shiftDxDark"] = ctx->api32DispX[0] ? ctx->api32DispX[0][ctx->iDispCols + 1] : 0;
  HdrFront_Destroy(0, ctx);
}
BENCHMARK(BM_HdrFrontPrepare)->Unit(benchmark::kMillisecond);

void BM_OpenCvAlignMtbAndResize(benchmark::State& st) {
  const Bracket& b = Shot();
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(st.range(0)));
  cv::Ptr<cv::AlignMTB> mtb = cv::createAlignMTB();
  for (auto _ : st) {
    std::vector<cv::Mat> out;
    // Frame 0 is the reference for both estimates, which are made on luma alone.
    cv::Point s1 = mtb->calculateShift(b.grey[0], b.grey[1]);
    cv::Point s2 = mtb->calculateShift(b.grey[0], b.grey[2]);
    benchmark::DoNotOptimize(s1);
    benchmark::DoNotOptimize(s2);
    for (int k = 0; k < 3; ++k) {
      cv::Mat r;
      // 4000 / 500 and 3000 / 375 are both exactly 8, so an output pixel averages a whole 8 x 8
      // block.
      cv::resize(b.grey[k], r, cv::Size(500, 375), 0, 0, cv::INTER_AREA);
      benchmark::DoNotOptimize(r.data);
    }
  }
  cv::setNumThreads(prev);
}
BENCHMARK(BM_OpenCvAlignMtbAndResize)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
