// HDR fusion kernels next to their peers on the same input, one thread:
// - the two-exposure pyramid blend of two 500x374 working-scale lumas under
//   two weight maps (HdrPyramid_BlendTwo, automatic levels) against the
//   classic Laplacian blend built from cv::pyrDown / cv::pyrUp (5-tap
//   kernel, float, the same number of levels, weights normalised per level);
// - the local tone index of a 500x374 luminance plane (HdrTone_BuildLocalIndex)
//   against cv::log + cv::GaussianBlur base/detail split of the same size, a
//   rough peer for the cost of a multi-scale base.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "hdrpipe/fuse/hdr_blend.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"

namespace {

// Each benchmark prepares synthetic planes before its timed loop, then repeats one kernel call or
// the matching OpenCV steps on them. The two blend benchmarks construct the same BlendInput, and
// the OpenCV one asks HdrPyramid_LevelCount for its depth so that its level count follows the same
// rule. The two tone benchmarks use the same wrapping ramp, once as i16 and once as float with an
// offset.
constexpr int kW = 500, kH = 374;

struct BlendInput {
  cv::Mat a, b, wa, wb;
  BlendInput() {
    a.create(kH, kW, CV_8UC1);
    b.create(kH, kW, CV_8UC1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // Both lumas are diagonal ramps that wrap, giving smooth areas and hard edges. At x = 30,
        // y = 10, a is 10 + 5 = 15 and b is 255 - (15 + 2) = 238.
        a.at<uint8_t>(y, x) = static_cast<uint8_t>((x / 3 + y / 2) % 256);
        b.at<uint8_t>(y, x) = static_cast<uint8_t>(255 - (x / 2 + y / 5) % 256);
      }
    wa = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0));
    // Columns 0 to 249 favour a and the rest favour b. The blur turns this step into a soft ramp,
    // and taking wb as 255 - wa afterwards keeps the two weights summing to 255 at every pixel.
    wa(cv::Rect(0, 0, kW / 2, kH)).setTo(255);
    cv::GaussianBlur(wa, wa, cv::Size(0, 0), 8);
    wb = 255 - wa;
  }
};

void BM_HdrPyramidBlendTwo(benchmark::State& state) {
  BlendInput in;
  cv::Mat out(kH, kW, CV_16SC1);
  ImageFrame A{};
  A.uPixFmt = 0x701;
  A.iWidth = kW;
  A.iHeight = kH;
  A.pu8Plane[0] = in.a.data;
  // The width can serve as the pitch because these 8-bit Mats are allocated whole, with no padding
  // between rows.
  A.iPitch[0] = kW;
  u8* bp[1] = {in.b.data};
  u8* wap[1] = {in.wa.data};
  u8* wbp[1] = {in.wb.data};
  i32 pitch[1] = {kW};
  i16* op[1] = {out.ptr<i16>()};
  // This pitch counts bytes: 500 samples of two bytes make 1000.
  i32 opitch[1] = {2 * kW};
  for (auto _ : state) {
    benchmark::DoNotOptimize(HdrPyramid_BlendTwo(0, &A, bp, pitch, wap, pitch, wbp, pitch, op, opitch, 0));
  }
}
BENCHMARK(BM_HdrPyramidBlendTwo)->Unit(benchmark::kMillisecond);

void BM_OpenCvLaplacianBlend(benchmark::State& state) {
  cv::setNumThreads(1);
  BlendInput in;
  const int L = HdrPyramid_LevelCount(kW, kH, 0);
  cv::Mat out;
  for (auto _ : state) {
    cv::Mat fa, fb, fwa, fwb;
    in.a.convertTo(fa, CV_32F);
    in.b.convertTo(fb, CV_32F);
    in.wa.convertTo(fwa, CV_32F, 1 / 255.0);
    in.wb.convertTo(fwb, CV_32F, 1 / 255.0);
    std::vector<cv::Mat> ga{fa}, gb{fb}, gwa{fwa}, gwb{fwb};
    for (int l = 1; l < L && ga.back().cols > 1 && ga.back().rows > 1; ++l) {
      cv::Mat t;
      cv::pyrDown(ga.back(), t);
      ga.push_back(t);
      cv::pyrDown(gb.back(), t);
      gb.push_back(t);
      cv::pyrDown(gwa.back(), t);
      gwa.push_back(t);
      cv::pyrDown(gwb.back(), t);
      gwb.push_back(t);
    }
    const int n = static_cast<int>(ga.size());
    auto merge = [](const cv::Mat& a, const cv::Mat& b, const cv::Mat& wa, const cv::Mat& wb) {
      // The small term keeps the division defined where both weights are zero. Weights 0.25 and
      // 0.75 on values 100 and 200 give 175.
      cv::Mat s = wa + wb + 1e-6f;
      return cv::Mat((a.mul(wa) + b.mul(wb)) / s);
    };
    cv::Mat r = merge(ga[n - 1], gb[n - 1], gwa[n - 1], gwb[n - 1]);
    for (int l = n - 2; l >= 0; --l) {
      cv::Mat upA, upB, upR;
      // The target size must be given because halving rounds up: 187 rows shrink to 94, and
      // doubling would give 188, which could not be subtracted from the 187-row level.
      cv::pyrUp(ga[l + 1], upA, ga[l].size());
      cv::pyrUp(gb[l + 1], upB, gb[l].size());
      cv::pyrUp(r, upR, ga[l].size());
      r = merge(upR + (ga[l] - upA), upR + (gb[l] - upB), gwa[l], gwb[l]);
    }
    // The scale of 16 takes 255 to 4080, well inside the signed 16-bit range.
    r.convertTo(out, CV_16S, 16);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvLaplacianBlend)->Unit(benchmark::kMillisecond);

void BM_HdrToneLocalIndex(benchmark::State& state) {
  cv::Mat luma(kH, kW, CV_16SC1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) luma.at<i16>(y, x) = static_cast<i16>((x * 8 + y * 3) % 4096);
  cv::Mat work, index(kH, kW, CV_16UC1);
  for (auto _ : state) {
    // The kernel works on a fresh copy, so each iteration starts from the same samples whatever it
    // does to its plane. The copy is part of the measured time.
    luma.copyTo(work);
    benchmark::DoNotOptimize(HdrTone_BuildLocalIndex(0, nullptr, work.ptr<i16>(), kW, kH, index.ptr<u16>()));
  }
}
BENCHMARK(BM_HdrToneLocalIndex)->Unit(benchmark::kMillisecond);

void BM_OpenCvLogBaseDetail(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat luma(kH, kW, CV_32F);
  // The offset of 30 keeps the logarithm's argument between 30 and 4125, away from zero.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) luma.at<float>(y, x) = static_cast<float>((x * 8 + y * 3) % 4096 + 30);
  cv::Mat L, base, detail, energy, sigma;
  for (auto _ : state) {
    cv::log(luma, L);
    cv::GaussianBlur(L, base, cv::Size(0, 0), 32);
    detail = L - base;
    // Blurring the squared detail gives a local mean of squares, so the root below is a local
    // deviation from the base.
    cv::GaussianBlur(detail.mul(detail), energy, cv::Size(0, 0), 32);
    cv::sqrt(energy, sigma);
    benchmark::DoNotOptimize(sigma.data);
  }
}
BENCHMARK(BM_OpenCvLogBaseDetail)->Unit(benchmark::kMillisecond);

}  // namespace
