// Colour filter on a 4032 x 3024 NV21 photo with 8 threads: ColorFilter_Process
// (its own 8-thread pool; still family, and the video family for its path
// choice) next to an OpenCV pipeline doing the same job with
// cv::setNumThreads(8): cvtColor to RGB, the 3D lookup as two cv::remap
// gathers from the expanded table (blue planes below and above) blended by
// the blue fraction, the mask blend (addWeighted for a uniform weight,
// blendLinear for a mask), chroma means with cv::resize (INTER_AREA) and the
// NV21 planes written back. The masked runs also smooth a full-size mask
// (three box blurs of radius 5 on a replicated border) and halve it.
//
//   --benchmark_filter=ColorFilter
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "colorfilter/colorfilter.h"
#include "common/simd_switch.h"

namespace {

constexpr int kW = 4032;
constexpr int kH = 3024;
constexpr float kIntensity = 0.8f;
constexpr int kMode = 9;

// The fruit photo scaled to 4032 x 3024, as NV21 (full range).
struct Nv21Photo {
  std::vector<u8> y, vu;
  Nv21Photo() : y(static_cast<size_t>(kW) * kH), vu(static_cast<size_t>(kW) * kH / 2) {
    cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/fruits.jpg", cv::IMREAD_COLOR);
    if (bgr.empty()) bgr = cv::Mat(kH, kW, CV_8UC3, cv::Scalar(40, 120, 200));
    cv::resize(bgr, bgr, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);  // full-range BT.601
    cv::Mat half;
    cv::resize(ycrcb, half, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA);
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) y[static_cast<size_t>(r) * kW + c] = ycrcb.at<cv::Vec3b>(r, c)[0];
    for (int r = 0; r < kH / 2; ++r)
      for (int c = 0; c < kW / 2; ++c) {
        vu[static_cast<size_t>(r) * kW + 2 * c] = half.at<cv::Vec3b>(r, c)[1];      // Cr
        vu[static_cast<size_t>(r) * kW + 2 * c + 1] = half.at<cv::Vec3b>(r, c)[2];  // Cb
      }
  }
};

const Nv21Photo& Photo() {
  static Nv21Photo p;
  return p;
}

// A soft subject mask: an ellipse in the middle of the frame.
cv::Mat SubjectMask() {
  cv::Mat m(kH, kW, CV_8UC1, cv::Scalar(40));
  cv::ellipse(m, {kW / 2, kH / 2}, {kW / 3, kH / 3}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  return m;
}

ImageFrame Frame(std::vector<u8>& y, std::vector<u8>& vu) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_NV21;
  f.iWidth = kW;
  f.iHeight = kH;
  f.pu8Plane[0] = y.data();
  f.pu8Plane[1] = vu.data();
  f.iPitch[0] = f.iPitch[1] = kW;
  return f;
}

void BM_ColorFilter_Process(benchmark::State& state) {
  const bool masked = state.range(0) != 0;
  const int path = static_cast<int>(state.range(1));  // 0 default, 1 scalar, 2 NEON
  const i32 video = static_cast<i32>(state.range(2));
  VlSimd_ForcePath(path == 1 ? VL_PATH_C : path == 2 ? VL_PATH_NEON : VL_PATH_DEFAULT);
  std::vector<u8> y = Photo().y, vu = Photo().vu;
  ImageFrame f = Frame(y, vu);
  cv::Mat mask = SubjectMask();
  ImageFrame mf{};
  mf.uPixFmt = PIXFMT_GRAY8;
  mf.iWidth = kW;
  mf.iHeight = kH;
  mf.pu8Plane[0] = mask.data;
  mf.iPitch[0] = kW;
  ColorFilterCtx* ctx = nullptr;
  if (ColorFilter_Create(0, kMode, video, kW, kH, kW, kH, &ctx) != VL_OK) {
    state.SkipWithError("create failed");
    return;
  }
  ColorFilter_SetIntensity(ctx, kIntensity);
  ColorFilter_SetMaskImage(ctx, &mf);
  ColorFilter_SetFocusPoint(ctx, masked ? 1 : 0, 0, 0);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(y.data(), Photo().y.data(), y.size());
    std::memcpy(vu.data(), Photo().vu.data(), vu.size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(ColorFilter_Process(ctx, &f));
    benchmark::ClobberMemory();
  }
  ColorFilter_Destroy(ctx);
  VlSimd_ForcePath(VL_PATH_DEFAULT);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ColorFilter_Process)
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"masked", "path", "video"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The OpenCV pipeline.
struct CvPipeline {
  cv::Mat table;  // 17 * 256 rows of 256 (Y, Cb, Cr) entries
  cv::Mat rowOfBlue;
  CvPipeline() {
    std::vector<u8> expanded(COLORFILTER_EXPANDED_BYTES);
    ColorFilter_ExpandTable(kColorFilterStyles[kMode - 1], expanded.data());
    table = cv::Mat(17 * 256, 256, CV_8UC3);
    std::memcpy(table.data, expanded.data(), expanded.size());
    rowOfBlue = cv::Mat(1, 256, CV_16S);
    for (int b = 0; b < 256; ++b) rowOfBlue.at<short>(b) = static_cast<short>((b >> 4) * 256);
  }

  void Run(cv::Mat& Y, cv::Mat& VU, const cv::Mat* mask) const {
    cv::Mat nv21(kH * 3 / 2, kW, CV_8UC1);
    Y.copyTo(nv21.rowRange(0, kH));
    VU.reshape(1, kH / 2).copyTo(nv21.rowRange(kH, kH * 3 / 2));
    cv::Mat rgb;
    cv::cvtColor(nv21, rgb, cv::COLOR_YUV2RGB_NV21);
    cv::Mat ch[3];
    cv::split(rgb, ch);
    // Lookup: rows (B >> 4) * 256 + G and that + 256, column R.
    cv::Mat rowLo, g16, r16;
    cv::LUT(ch[2], rowOfBlue, rowLo);
    ch[1].convertTo(g16, CV_16S);
    ch[0].convertTo(r16, CV_16S);
    rowLo += g16;
    cv::Mat rowHi = rowLo + cv::Scalar(256);
    cv::Mat mapLo, mapHi, lo, hi;
    cv::merge(std::vector<cv::Mat>{r16, rowLo}, mapLo);
    cv::merge(std::vector<cv::Mat>{r16, rowHi}, mapHi);
    cv::remap(table, lo, mapLo, cv::noArray(), cv::INTER_NEAREST);
    cv::remap(table, hi, mapHi, cv::noArray(), cv::INTER_NEAREST);
    cv::Mat fb, fbF, target;
    cv::bitwise_and(ch[2], cv::Scalar(15), fb);
    fb.convertTo(fbF, CV_32F, 1.0 / 16);
    cv::blendLinear(hi, lo, fbF, 1.0 - fbF, target);
    cv::Mat t[3];
    cv::split(target, t);
    // Blend: luma at full size, chroma targets averaged over 2 x 2 blocks.
    cv::Mat tc, tcHalf;
    cv::merge(std::vector<cv::Mat>{t[2], t[1]}, tc);  // V, U
    cv::resize(tc, tcHalf, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA);
    if (!mask) {
      cv::addWeighted(Y, 1.0 - kIntensity, t[0], kIntensity, 0, Y);
      cv::addWeighted(VU, 1.0 - kIntensity, tcHalf, kIntensity, 0, VU);
      return;
    }
    cv::Mat smooth, half, w, wHalf;
    cv::blur(*mask, smooth, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::blur(smooth, smooth, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::blur(smooth, smooth, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::resize(smooth, half, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_LINEAR);
    half.convertTo(wHalf, CV_32F, kIntensity / 255.0);
    cv::resize(wHalf, w, cv::Size(kW, kH), 0, 0, cv::INTER_NEAREST);
    cv::blendLinear(t[0], Y, w, 1.0 - w, Y);
    cv::blendLinear(tcHalf, VU, wHalf, 1.0 - wHalf, VU);
  }
};

void BM_ColorFilter_OpenCV(benchmark::State& state) {
  const bool masked = state.range(0) != 0;
  const int prevThreads = cv::getNumThreads();
  cv::setNumThreads(8);
  static const CvPipeline pipe;
  std::vector<u8> y = Photo().y, vu = Photo().vu;
  cv::Mat Y(kH, kW, CV_8UC1, y.data()), VU(kH / 2, kW / 2, CV_8UC2, vu.data());
  const cv::Mat mask = SubjectMask();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(y.data(), Photo().y.data(), y.size());
    std::memcpy(vu.data(), Photo().vu.data(), vu.size());
    state.ResumeTiming();
    pipe.Run(Y, VU, masked ? &mask : nullptr);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(prevThreads);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ColorFilter_OpenCV)->Arg(0)->Arg(1)->ArgName("masked")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
