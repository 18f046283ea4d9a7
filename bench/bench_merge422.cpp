// The 0x501 (packed 4:2:2) merge of three 4000 x 3000 frames (eight row jobs
// on eight threads, weights switching along the rows, frames A and B warped
// at a sub-pixel displacement) next to a floor built from OpenCV on the same
// packed rows read as two-channel pixels: cv::remap (INTER_LINEAR) of frames
// A and B, a three-way weighted sum and cv::LUT, at 1 and 4 OpenCV threads.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/merge/hdr_merge_501.h"
#include "hdrfront/merge/m422_fixture.h"  // tests/ is on the include path
#include "hdrpipe/hdr_thread.h"

namespace {

constexpr int kW = 4000, kH = 3000;

m422::Fixture& Fx() {
  static m422::Fixture* f = [] {
    auto* fx = new m422::Fixture(kW, kH, 422);
    fx->RandomWeights(4220);
    for (auto& e : fx->warp[0][0]) e = 96;
    for (auto& e : fx->warp[1][0]) e = -160;
    for (auto& e : fx->warp[0][1]) e = -300;
    for (auto& e : fx->warp[1][1]) e = 70;
    fx->Outputs8(true);
    return fx;
  }();
  return *f;
}

struct Job {
  m422::Fixture* f;
  vlfront::HdrRowJob job;
};
void* Body(void* p) {
  Job* j = static_cast<Job*>(p);
  m422::Fixture& f = *j->f;
  const HdrWorkRect rect = f.Rect();
  u8* planes[3] = {f.packed[0].data(), f.packed[1].data(), f.packed[2].data()};
  HdrGain_Merge501(&j->job, &f.c, planes, f.W, f.H, 2 * f.W, &rect, nullptr, nullptr, nullptr, nullptr, 0);
  return nullptr;
}

void BM_FrontMerge501(benchmark::State& state) {
  m422::Fixture& f = Fx();
  cv::setNumThreads((int)state.range(0));
  for (auto _ : state) {
    Job jobs[8];
    u64 t[8];
    for (u32 i = 0; i < 8; ++i) {
      u32 j[4];
      HdrFront_SplitRows(&f.c, j, (i32)i, 8);
      jobs[i] = Job{&f, vlfront::HdrRowJob{j[0], (i32)j[1], (i32)j[2], (i32)j[3]}};
      t[i] = SyncThread_Create(Body, &jobs[i]);
      if (!t[i]) Body(&jobs[i]);
    }
    for (u32 i = 0; i < 8; ++i)
      if (t[i]) {
        SyncThread_Wait(t[i], -1);
        SyncThread_Close(t[i]);
      }
    benchmark::DoNotOptimize(f.out8.data());
  }
}
BENCHMARK(BM_FrontMerge501)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvRemapSumLut422(benchmark::State& state) {
  m422::Fixture& f = Fx();
  cv::setNumThreads((int)state.range(0));
  cv::Mat P[3];
  for (int k = 0; k < 3; ++k) P[k] = cv::Mat(kH, kW, CV_8UC2, f.packed[k].data());
  cv::Mat mx(kH, kW, CV_32FC1), my(kH, kW, CV_32FC1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      mx.at<float>(y, x) = x - 0.375f;
      my.at<float>(y, x) = y + 0.625f;
    }
  cv::Mat lut(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) lut.at<u8>(i) = (u8)(255.0 * std::pow(i / 255.0, 0.8));
  cv::Mat wa, wb, s1, s2, out;
  for (auto _ : state) {
    cv::remap(P[0], wa, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(P[1], wb, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::addWeighted(wa, 0.3, P[2], 0.5, 0, s1);
    cv::addWeighted(s1, 1.0, wb, 0.2, 0, s2);
    cv::LUT(s2, lut, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvRemapSumLut422)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
