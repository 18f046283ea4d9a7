// The two-pass bokeh render (DFTP path) of a 4000x3000 NV21 frame with its
// disparity map at the work size, next to what a direct method costs
// (cv::filter2D with a disc of the largest aperture) and the lower bound of a
// plain box mean (cv::blur with that window), on the frame's luma plane with
// the same thread count.
//
// The render is timed from the per-mode set-up to the finished output frame
// (render initialisation runs once per context and is measured apart).
// Arg: thread count (1 = no pool for ours).
#include <benchmark/benchmark.h>

#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "refocus/render/aperture_blur.h"
#include "refocus/render/blur_level.h"
#include "refocus/render/level_map.h"
#include "refocus/render/render_setup.h"
#include "refocus/render/render_stage_times.h"
#include "support/render_fixture.h"
#include "bench_threads.h"

namespace {

#ifdef VL_RENDER_STAGE_TIMES
// A profiling build (VL_RENDER_STAGE_TIMES): the stage table of a render
// benchmark on standard error: milliseconds per render, the mean and the
// least over the renders (the least is the steadier figure on a busy host).
void PrintStages(const char* label, i64 renders) {
  std::fprintf(stderr, "stages of %s, %lld renders (ms: mean, least)\n", label, static_cast<long long>(renders));
  double sum = 0, least = 0;
  for (i32 i = 0; i < RenderStageTimes_Count(); ++i) {
    const double ms = static_cast<double>(RenderStageTimes_Total(i)) / 1e6 / static_cast<double>(renders);
    const double lo = static_cast<double>(RenderStageTimes_Least(i)) / 1e6;
    sum += ms;
    least += lo;
    std::fprintf(stderr, "  %-40s %8.2f %8.2f\n", RenderStageTimes_Name(i), ms, lo);
  }
  std::fprintf(stderr, "  %-40s %8.2f %8.2f\n", "total", sum, least);
}
#endif

constexpr int kW = 4000, kH = 3000;
constexpr int kBlurLevel = 100;  // the largest level: aperture diameter 45 at the work size

vltest::Nv21& Frame() {
  static vltest::Nv21 f = [] {
    vltest::Nv21 g(kW, kH);
    vltest::FillScene(g, 7);
    return g;
  }();
  return f;
}

cv::Mat& Disparity() {
  static cv::Mat d = vltest::LayeredDisparity(kH / 2, kW / 2);
  return d;
}

// The full-scale diameter of the largest work-size aperture.
int FullDiameter() {
  i32 a, b;
  Render_SplitDiameters(std::max((35 * kBlurLevel + 25) / 50, 3), &a, &b);
  return 2 * std::max(a, b) + 1;
}

void BM_Render_DFTP_Ours(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  WorkerPool* pool = BenchPool(threads);
  vltest::Nv21 out(kW, kH);
  vltest::RenderRequest rq;
  rq.blurLevel = kBlurLevel;
  rq.st.iNoiseMode = state.range(1) ? 2 : 0;
  rq.st.fNoiseStrength = 1.0f;
  rq.st.iNoiseFilterKind = 1;
  {
    vltest::RenderCtx ctx(pool);
    if (vltest::RenderFirst(ctx.get(), &Frame().frame, &out.frame, &Disparity(), rq) != 0) {
      state.SkipWithError("render initialisation failed");
    } else {
#ifdef VL_RENDER_STAGE_TIMES
      RenderStageTimes_Clear();
#endif
      for (auto _ : state) {
#ifdef VL_RENDER_STAGE_TIMES
        RenderStageTimes_Reset();
#endif
        if (vltest::RenderOnce(ctx.get(), &out.frame, rq) != 0) state.SkipWithError("render failed");
        RENDER_STAGE("output: frame write");
        benchmark::DoNotOptimize(out.luma.data());
      }
#ifdef VL_RENDER_STAGE_TIMES
      char label[64];
      std::snprintf(label, sizeof(label), "DFTP, %d threads, grain %d", threads, static_cast<int>(state.range(1)));
      PrintStages(label, static_cast<i64>(state.iterations()));
#endif
    }
  }
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Render_DFTP_Ours)
    ->ArgNames({"threads", "grain"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Render_Init_Ours(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  WorkerPool* pool = BenchPool(threads);
  vltest::Nv21 out(kW, kH);
  vltest::RenderRequest rq;
  for (auto _ : state) {
    vltest::RenderCtx ctx(pool);
    if (vltest::RenderFirst(ctx.get(), &Frame().frame, &out.frame, &Disparity(), rq) != 0)
      state.SkipWithError("render initialisation failed");
  }
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Render_Init_Ours)->ArgNames({"threads"})->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Render_Filter2DDisc_OpenCV(benchmark::State& state) {
  const int saved = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const int d = FullDiameter();
  cv::Mat disc = cv::Mat::zeros(d, d, CV_32F);
  cv::circle(disc, cv::Point(d / 2, d / 2), d / 2, cv::Scalar(1), cv::FILLED);
  disc /= cv::sum(disc)[0];
  cv::Mat out;
  for (auto _ : state) {
    cv::filter2D(Frame().Y(), out, -1, disc);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(saved);
}
BENCHMARK(BM_Render_Filter2DDisc_OpenCV)->ArgNames({"threads"})->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Render_BoxBlur_OpenCV(benchmark::State& state) {
  const int saved = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const int d = FullDiameter();
  cv::Mat out;
  for (auto _ : state) {
    cv::blur(Frame().Y(), out, cv::Size(d, d));
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(saved);
}
BENCHMARK(BM_Render_BoxBlur_OpenCV)->ArgNames({"threads"})->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// One luma blur pass (two kernels mixed per pixel) over a 2000x1500 work
// plane at the largest aperture, by path: the table default on this host
// follows from it.
void BM_Render_LumaBlurPass(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const VlPath path = state.range(1) ? VL_PATH_NEON : VL_PATH_C;
  WorkerPool* pool = BenchPool(threads);
  vltest::Nv21 out(kW, kH);
  vltest::RenderRequest rq;
  rq.blurLevel = kBlurLevel;
  {
    vltest::RenderCtx ctx(pool);
    if (vltest::RenderFirst(ctx.get(), &Frame().frame, &out.frame, &Disparity(), rq) != 0 ||
        vltest::RenderOnce(ctx.get(), &out.frame, rq) != 0) {
      state.SkipWithError("render failed");
    } else {
      RenderContext* c = ctx.get();
      const int nK = c->iLumaKernelNum;
      std::vector<u32> count(nK);
      std::vector<const i32*> offs(nK);
      BokehKernel_GatherOffsets(c->vecLumaKernels, count.data(), offs.data(), nK);
      std::vector<i16> idx(256);
      std::vector<u16> frac(256);
      BlurLevel_BuildTables(idx.data(), frac.data(), 255, c->iBlurFloor, nK, 1,
                            static_cast<f32>(c->iBlurTop - c->iBlurFloor) / nK);
      cv::Mat flags(c->matRadius.rows, c->matRadius.cols / 4, CV_8UC1);
      LevelMap_BlockFlags(pool, 8, &c->matRadius, &flags);
      cv::Mat dst(c->matLuma.size(), CV_8UC1);
      VlSimd_ForcePath(path);
      for (auto _ : state) {
        ApertureBlur_Luma(c, &c->matRadius, &flags, &c->matLumaWeightSum, &c->matLuma, &c->matLumaSum, &dst,
                          count.data(), offs.data(), idx.data(), frac.data());
        benchmark::DoNotOptimize(dst.data);
      }
      VlSimd_ForcePath(VL_PATH_DEFAULT);
    }
  }
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_Render_LumaBlurPass)
    ->ArgNames({"threads", "neon"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
