// The front end's three-frame pyramid blend of 12 MP planes next to an OpenCV
// Laplacian blend (pyrDown / pyrUp, the same level count, the same weights,
// float levels) at 1 and 4 OpenCV threads. Ours spreads its level blends
// over its eight row bands either way.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "hdrfront/blend/hdr_blend.h"

namespace {

// Feeds one set of synthetic planes to two blends, so both see the same pixels and weights. The
// inputs are built on first use, ahead of the timed loops. The OpenCV side converts them to float
// before timing, then accumulates weighted Laplacian levels and weight sums frame by frame,
// normalises each level and collapses from the coarsest up.
constexpr int kW = 4000, kH = 3000;

struct Inputs {
  std::vector<uint8_t> img[3], wt[3];
  Inputs() {
    std::mt19937 rng(5);
    for (int k = 0; k < 3; ++k) {
      img[k].resize((size_t)kW * kH);
      wt[k].resize((size_t)kW * kH);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const size_t i = (size_t)y * kW + x;
          // The ramp stays below 240 and the noise adds at most 15, so the sum peaks at 254 and
          // the clamp to 255 is never reached.
          img[k][i] = (uint8_t)std::min(255, (x / 20 + y / 15) * (k + 1) % 240 + (int)(rng() & 15));
          // At a given pixel the three frames take the weights 10, 110 and 210 in some order, so
          // the sum is 330 and never zero.
          wt[k][i] = (uint8_t)(((x / 500 + y / 400 + k) % 3) * 100 + 10);
        }
    }
  }
};

const Inputs& In() {
  static Inputs in;
  return in;
}

// Halves the width, rounding up, until it reaches 1: 4000, 2000, 1000, 500, 250, 125, 63 and so on
// give 12 levels. The coarsest level, reached after 11 reductions, is 2 x 2.
int Levels() {
  int n = kW, L = 0;
  while (n > 1) {
    n = (n + 1) >> 1;
    ++L;
  }
  return L;
}

void BM_FrontPyramidBlend(benchmark::State& state) {
  const Inputs& in = In();
  std::vector<uint8_t> out((size_t)kW * kH);
  for (auto _ : state) {
    HdrPyramid_Blend(0, in.img[0].data(), in.img[1].data(), in.img[2].data(), out.data(), kW, kH, kW,
                     in.wt[0].data(), in.wt[1].data(), in.wt[2].data(), kW, 0);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FrontPyramidBlend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrontPyramidBlendOpenCv(benchmark::State& state) {
  const int old = cv::getNumThreads();
  cv::setNumThreads((int)state.range(0));
  const Inputs& in = In();
  const int L = Levels();
  cv::Mat img[3], w[3];
  for (int k = 0; k < 3; ++k) {
    cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(in.img[k].data())).convertTo(img[k], CV_32F);
    cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(in.wt[k].data())).convertTo(w[k], CV_32F);
  }
  cv::Mat out8;
  for (auto _ : state) {
    std::vector<cv::Mat> acc(L), wsum(L);
    for (int k = 0; k < 3; ++k) {
      cv::Mat g = img[k], wg = w[k];
      for (int l = 0; l < L; ++l) {
        cv::Mat lap = g, gn, wn;
        if (l + 1 < L) {
          cv::pyrDown(g, gn);
          cv::Mat up;
          // The explicit size matters for odd levels: 188 rows would double to 376, but the level
          // above has 375.
          cv::pyrUp(gn, up, g.size());
          lap = g - up;
          cv::pyrDown(wg, wn);
        }
        cv::Mat term = lap.mul(wg);
        if (k == 0) {
          acc[l] = term;
          // At level 0 wg shares its pixels with w[0], so without the clone the += below would
          // change the input weights for later iterations. The product in term already has its own
          // buffer.
          wsum[l] = wg.clone();
        } else {
          acc[l] += term;
          wsum[l] += wg;
        }
        g = gn;
        wg = wn;
      }
    }
    cv::Mat r = acc[L - 1] / (wsum[L - 1] + 1e-6f);
    for (int l = L - 2; l >= 0; --l) {
      cv::Mat up;
      cv::pyrUp(r, up, acc[l].size());
      r = up + acc[l] / (wsum[l] + 1e-6f);
    }
    r.convertTo(out8, CV_8U);
    benchmark::DoNotOptimize(out8.data);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_FrontPyramidBlendOpenCv)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
