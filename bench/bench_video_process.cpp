// The video engine's frame against the OpenCV chain that does the same work
// on one 1920x1080 NV21 pair (the aloe pair scaled up): StereoSGBM (HH4) on
// 384x216 grey views, a guided filter of the map, pyrDown / GaussianBlur /
// pyrUp of the frame and a blendLinear of sharp and blurred luma by the
// map. Ours: the frame driver's call (its depth job runs on its own pool and
// is not waited for: "call"), and the call followed by the wait for the job
// it posted ("call+job"). OpenCV at 1 and 4 threads; ours with its pools,
// and the call with every kernel on the calling thread ("one_thread").
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "depth/task/task_rig.h"
#include "support/still_frames.h"
#include "video/video_refocus.h"
#include "video/vimg_frame.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Pair {
  vltest::NvFrame main, aux;
  bool ok = false;
};

const Pair& Frames() {
  static Pair p = [] {
    Pair r;
    const vltest::AloePair a = vltest::LoadAloePair();
    if (!a.ok) return r;
    cv::Mat l, rr;
    cv::resize(a.left, l, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    cv::resize(a.right, rr, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    r.main = vltest::NvFromBgr(l);
    r.aux = vltest::NvFromBgr(rr);
    r.ok = true;
    return r;
  }();
  return p;
}

void BM_VideoProcess(benchmark::State& state) {
  const Pair& f = Frames();
  if (!f.ok) {
    state.SkipWithError("opencv-doc samples not installed");
    return;
  }
  const bool withJob = state.range(0) != 0;
  // Kernels on the calling thread alone (no band goes to the kernel pool):
  // the render's whole work on one thread, which a loaded machine disturbs
  // less than the pool's hand-overs.
  const bool oneThread = state.range(1) != 0;
  VideoRefocusCtx* ctx = nullptr;
  VideoRefocus_Init(0, &ctx);
  const CalibRecord30 calib = vltest::FlatCalib(kW, kH);
  VideoRefocus_SetCaliData(ctx, &calib, sizeof calib);
  VideoRefocus_SetCameraInfo(ctx, 38, kW, kH, kW, kH, nullptr, 1.0f, 1.0f);
  VideoRefocus_SetOrientation(ctx, 0);
  vltest::NvFrame out = f.main;
  ImageFrame main = f.main.frame, aux = f.aux.frame;
  out.frame.pu8Plane[0] = out.luma.data();
  out.frame.pu8Plane[1] = out.chroma.data();
  auto wait = [&] {
    if (ctx->iJobId >= 0) WorkerPool_Wait(ctx->pstDepthPool, ctx->iJobId);
    ctx->iJobId = -1;
  };
  if (oneThread) VideoImg_SetMinPoolSamples(static_cast<size_t>(-1));
  // Warm up: the engine, the first map and the resize table exist.
  for (int i = 0; i < 3; ++i) {
    VideoFrameParams p{kW / 2, kH / 2, 100, 1};
    VideoRefocus_ProcessFrame(ctx, &main, &aux, &out.frame, &p);
    wait();
  }
  i32 status = 0;
  for (auto _ : state) {
    VideoFrameParams p{kW / 2, kH / 2, 100, 1};
    status = VideoRefocus_ProcessFrame(ctx, &main, &aux, &out.frame, &p);
    if (withJob) wait();
  }
  wait();
  VideoImg_SetMinPoolSamples(VIDEO_MIN_POOL_SAMPLES);
  // What the frames did: the last status, whether a depth map was in use and
  // the last job's own status.
  state.counters["status"] = status;
  state.counters["depth"] = ctx->iFrontValid;
  state.counters["job_status"] = static_cast<double>(ctx->iLastJobStatus.load());
  VideoRefocus_Uninit(&ctx);
}
BENCHMARK(BM_VideoProcess)
    ->ArgNames({"job", "one_thread"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpenCvChain(benchmark::State& state) {
  const Pair& f = Frames();
  if (!f.ok) {
    state.SkipWithError("opencv-doc samples not installed");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  const int prev = cv::getNumThreads();
  cv::setNumThreads(threads);
  const cv::Mat y = f.main.Y(), ya = f.aux.Y();
  cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(0, 32, 5);
  sgbm->setMode(cv::StereoSGBM::MODE_HH4);
  cv::Mat sl, sr, disp, disp8, guided, half, blurred, up, weight, inv, blended;
  for (auto _ : state) {
    cv::resize(y, sl, cv::Size(384, 216), 0, 0, cv::INTER_AREA);
    cv::resize(ya, sr, cv::Size(384, 216), 0, 0, cv::INTER_AREA);
    sgbm->compute(sl, sr, disp);
    disp.convertTo(disp8, CV_8U, 255.0 / (32 * 16));
    cv::ximgproc::guidedFilter(sl, disp8, guided, 4, 100.0);
    cv::pyrDown(y, half);
    cv::GaussianBlur(half, blurred, cv::Size(9, 9), 0);
    cv::pyrUp(blurred, up, y.size());
    cv::resize(guided, weight, y.size(), 0, 0, cv::INTER_LINEAR);
    weight.convertTo(weight, CV_32F, 1.0 / 255);
    inv = 1.0 - weight;
    cv::blendLinear(y, up, inv, weight, blended);
    benchmark::DoNotOptimize(blended.data);
  }
  cv::setNumThreads(prev);
}
BENCHMARK(BM_OpenCvChain)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
