// The multi-frame front end's process call on three 4000 x 3000 NV21
// exposures (building.jpg in linear light, 1:4:16, clipped, ISO 400 noise,
// shifts (6, -4) and (-8, 6), a moving patch) against OpenCV's chain on the
// same frames: NV21 to BGR, createAlignMTB, createMergeMertens, the result
// back to 8 bits.
//
// Threads: state.range(0) for OpenCV (cv::setNumThreads); the front end keeps
// its own eight merge threads (and the ghost analysis' threads) whatever the
// count, so its rows repeat at 1 and 4 for the ratio at each. The front end's
// rows time HdrFront_Process alone (the preparation of each iteration and the
// fresh copy of the frames are outside the timing; BM_FrontPrepare times the
// preparation); the counters give the time between the process call's
// progress reports (stage times, ms).
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <chrono>
#include <vector>

#include "hdrfront/ctx/photo_bracket.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/tone/hdr_curve_prep.h"

namespace {

constexpr int kW = 4000, kH = 3000;

struct Inputs {
  std::vector<u8> nv21[3];
  bool ok = false;
  Inputs() {
    const cv::Mat lin = photobracket::LinearScene(photobracket::Photos()[1].path, kW, kH);
    if (lin.empty()) return;
    const int sx[3] = {0, 6, -8}, sy[3] = {0, -4, 6};
    const photobracket::Bracket b = photobracket::Make(lin, sx, sy, true, 9);
    for (int k = 0; k < 3; ++k) nv21[k] = bracket::ToNv21(b.bgr[k]);
    ok = true;
  }
};
const Inputs& In() {
  static const Inputs in;
  return in;
}

ImageFrame Nv21(std::vector<u8>& bytes) {
  ImageFrame f{};
  f.uPixFmt = 0x802;
  f.iWidth = kW;
  f.iHeight = kH;
  f.pu8Plane[0] = bytes.data();
  f.pu8Plane[1] = bytes.data() + static_cast<size_t>(kW) * kH;
  f.iPitch[0] = f.iPitch[1] = kW;
  return f;
}

using Clock = std::chrono::steady_clock;
struct Stages {
  Clock::time_point start, at[5];
  bool seen[5];
};
i32 OnReport(u32 v, i32, void* u) {
  Stages* s = static_cast<Stages*>(u);
  if (v % 5 == 0 && v >= 5 && v <= 25 && !s->seen[v / 5 - 1]) {
    s->seen[v / 5 - 1] = true;
    s->at[v / 5 - 1] = Clock::now();
  }
  return 0;
}
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Front {
  HdrFrontContext* c = nullptr;
  std::vector<u8> work[3];
  ImageFrame frames[3], outs[3];
  Front() {
    HdrFront_Create(0, 0, &c);
    HdrFrontTables_Attach(0, c);
    HdrTone_AttachTables(0, c);
  }
  ~Front() { HdrFront_Destroy(0, c); }
  i32 Prepare() {
    for (int k = 0; k < 3; ++k) {
      work[k] = In().nv21[k];
      frames[k] = outs[k] = Nv21(work[k]);
    }
    i32 st = HdrFront_PrepareFrames(0, c, frames, 3, nullptr);
    return st ? st : HdrFrontTables_AttachGainGrids(0, c);
  }
};

void BM_FrontProcess(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  if (!In().ok) {
    state.SkipWithError("building.jpg missing");
    return;
  }
  Front f;
  const char* names[6] = {"ms_chroma_grid", "ms_fusion_stages", "ms_tone_targets_corr", "ms_output_setup",
                          "ms_blend_rows", "ms_merge_crop"};
  double sums[6] = {};
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const i32 pst = f.Prepare();
    Stages s{};
    state.ResumeTiming();
    s.start = Clock::now();
    const i32 st = pst ? pst : HdrFront_Process(0, f.c, f.frames, nullptr, 3, f.outs, 1, 0, OnReport, &s);
    const Clock::time_point end = Clock::now();
    if (st != 0) {
      state.SkipWithError("the front end failed");
      break;
    }
    Clock::time_point prev = s.start;
    for (int i = 0; i < 5; ++i)
      if (s.seen[i]) {
        sums[i] += Ms(prev, s.at[i]);
        prev = s.at[i];
      }
    sums[5] += Ms(prev, end);
    ++n;
  }
  for (int i = 0; i < 6 && n; ++i) state.counters[names[i]] = sums[i] / n;
  cv::setNumThreads(-1);
}
BENCHMARK(BM_FrontProcess)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FrontPrepare(benchmark::State& state) {
  if (!In().ok) {
    state.SkipWithError("building.jpg missing");
    return;
  }
  Front f;
  for (auto _ : state) benchmark::DoNotOptimize(f.Prepare());
}
BENCHMARK(BM_FrontPrepare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FrontOpenCvMtbMertens(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  if (!In().ok) {
    state.SkipWithError("building.jpg missing");
    return;
  }
  cv::Ptr<cv::AlignMTB> align = cv::createAlignMTB();
  cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
  double tc = 0, ta = 0, tm = 0;
  int n = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    std::vector<cv::Mat> in(3), aligned;
    for (int k = 0; k < 3; ++k) {
      cv::Mat y(kH * 3 / 2, kW, CV_8U, const_cast<u8*>(In().nv21[k].data()));
      cv::cvtColor(y, in[k], cv::COLOR_YUV2BGR_NV21);
    }
    const Clock::time_point t1 = Clock::now();
    align->process(in, aligned);
    const Clock::time_point t2 = Clock::now();
    cv::Mat fused, out8;
    merge->process(aligned, fused);
    fused.convertTo(out8, CV_8U, 255.0);
    benchmark::DoNotOptimize(out8.data);
    const Clock::time_point t3 = Clock::now();
    tc += Ms(t0, t1);
    ta += Ms(t1, t2);
    tm += Ms(t2, t3);
    ++n;
  }
  if (n) {
    state.counters["ms_convert"] = tc / n;
    state.counters["ms_align"] = ta / n;
    state.counters["ms_merge"] = tm / n;
  }
  cv::setNumThreads(-1);
}
BENCHMARK(BM_FrontOpenCvMtbMertens)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
