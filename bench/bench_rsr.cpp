// The RSR resampling of a 1000 x 750 main view (luma and chroma pairs) and
// an auxiliary luma through a mild warp, one thread: ours (trunc, then the
// 2 x 2 mean) against cv::remap bilinear on the same 2 x 2 groups (maps at
// the groups' centres, fixed-point maps prepared outside the loop). Then the
// whole step as the engine runs it (both views on its four-thread pool, the
// tone match) against the three cv::remap calls on OpenCV's threads, held
// to 1, 4 or 8 processors, quiet or beside busy loops.
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench_load.h"
#include "refocus/disparity/rsr_step.h"

namespace {

const int kW = 1000, kH = 750, kB = 8;

struct RsrScene {
  cv::Mat padded, paddedC, src, srcC;
  std::vector<f32> X, Y;
  cv::Mat mapL1, mapL2, mapC1, mapC2;
  RsrScene()
      : padded(kH + 2 * kB, kW + 2 * kB, CV_8U),
        paddedC(kH / 2 + 2 * (kB / 2 + 1), kW + 4 * (kB / 2 + 1), CV_8U),
        X(static_cast<size_t>(kW) * kH),
        Y(static_cast<size_t>(kW) * kH) {
    cv::randu(padded, 0, 256);
    cv::randu(paddedC, 0, 256);
    src = padded(cv::Rect(kB, kB, kW, kH));
    srcC = cv::Mat(kH / 2, kW / 2, CV_8UC2, paddedC.ptr<u8>(kB / 2 + 1) + 2 * (kB / 2 + 1), paddedC.step[0]);
    cv::Mat mx(kH, kW, CV_32F), my(kH, kW, CV_32F), cx(kH / 2, kW / 2, CV_32F), cy(kH / 2, kW / 2, CV_32F);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = static_cast<size_t>(y) * kW + x;
        X[i] = 0.995f * x + 2.5f + 1.5f * std::sin(0.01f * y);
        Y[i] = 1.004f * y - 1.25f + 1.5f * std::cos(0.013f * x);
        const int sx = static_cast<int>(X[i]), sy = static_cast<int>(Y[i]);
        mx.at<float>(y, x) = sx + 0.5f;
        my.at<float>(y, x) = sy + 0.5f;
        if ((x & 1) == 0 && (y & 1) == 0) {
          cx.at<float>(y / 2, x / 2) = (sx & ~1) / 2 + 0.5f;
          cy.at<float>(y / 2, x / 2) = (sy >> 1) + 0.5f;
        }
      }
    cv::convertMaps(mx, my, mapL1, mapL2, CV_16SC2);
    cv::convertMaps(cx, cy, mapC1, mapC2, CV_16SC2);
  }
};

RsrScene& Scene() {
  static RsrScene s;
  return s;
}

void BM_RsrRemap(benchmark::State& state) {
  RsrScene& s = Scene();
  cv::Mat luma(kH, kW, CV_8U), chroma(kH / 2, kW / 2, CV_8UC2), aux(kH, kW, CV_8U);
  for (auto _ : state) {
    Rsr_RemapYuv(nullptr, &s.src, &luma, &s.srcC, &chroma, s.X.data(), s.Y.data(), kB);
    Rsr_RemapPlane(nullptr, &s.src, &aux, s.X.data(), s.Y.data(), kB);
    benchmark::DoNotOptimize(luma.data);
    benchmark::DoNotOptimize(aux.data);
  }
}

void BM_RsrRemapOpenCv(benchmark::State& state) {
  RsrScene& s = Scene();
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat luma, chroma, aux;
  for (auto _ : state) {
    cv::remap(s.src, luma, s.mapL1, s.mapL2, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    cv::remap(s.srcC, chroma, s.mapC1, s.mapC2, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    cv::remap(s.src, aux, s.mapL1, s.mapL2, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(luma.data);
    benchmark::DoNotOptimize(aux.data);
  }
  cv::setNumThreads(threads);
}

// NV21 frames whose planes are the scene's source (the step pads them by
// the border the maps need).
struct StepScene {
  cv::Mat luma, chroma;  // kW x kH luma, kW / 2 x kH / 2 pairs
  ImageFrame frame{};
  int calib = 1;
  StepScene() {
    RsrScene& s = Scene();
    s.src.copyTo(luma);
    s.srcC.copyTo(chroma);
    frame.uPixFmt = PIXFMT_NV21;
    frame.iWidth = kW;
    frame.iHeight = kH;
    frame.pu8Plane[0] = luma.ptr<u8>();
    frame.pu8Plane[1] = chroma.ptr<u8>();
    frame.iPitch[0] = static_cast<i32>(luma.step[0]);
    frame.iPitch[1] = static_cast<i32>(chroma.step[0]);
  }
};

void StepArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"cores", "load"});
  for (int cores : {1, 4, 8})
    for (int load : {0, 1}) b->Args({cores, load});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_RsrStep(benchmark::State& state) {
  RsrScene& s = Scene();
  static StepScene in;
  BenchCores cores(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  WorkerPool* pool = WorkerPool_Create(0, 4);
  RefocusDispState st{};
  st.pool = pool;
  st.calibRecord = &in.calib;
  st.mapsReady = 1;
  st.maps[0] = {s.X.data(), s.Y.data(), kW, kH};
  st.maps[1] = {s.X.data(), s.Y.data(), kW, kH};
  cv::Mat luma(kH, kW, CV_8U), chroma(kH / 2, kW / 2, CV_8UC2), aux(kH, kW, CV_8U);
  for (auto _ : state) {
    if (RefocusStep_RSR(&st, &in.frame, &in.frame, &luma, &aux, &chroma) != VL_OK) {
      state.SkipWithError("step refused");
      break;
    }
    benchmark::DoNotOptimize(aux.data);
  }
  WorkerPool_Destroy(pool);
}

void BM_RsrStepOpenCv(benchmark::State& state) {
  RsrScene& s = Scene();
  BenchCores cores(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int threads = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat luma, chroma, aux;
  for (auto _ : state) {
    cv::remap(s.src, luma, s.mapL1, s.mapL2, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    cv::remap(s.srcC, chroma, s.mapC1, s.mapC2, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    cv::remap(s.src, aux, s.mapL1, s.mapL2, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(aux.data);
  }
  cv::setNumThreads(threads);
}

}  // namespace

BENCHMARK(BM_RsrRemap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsrRemapOpenCv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsrStep)->Apply(StepArgs);
BENCHMARK(BM_RsrStepOpenCv)->Apply(StepArgs);
