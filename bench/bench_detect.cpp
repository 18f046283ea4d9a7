// Detectors: the head network's forward on the detector's worker pool
// against OpenCV DNN reading the same darknet network (configuration and
// weights), and the subject detector's two networks on the CNN engine's CPU
// path against OpenCV DNN running the same layers and weights, each with the
// same thread count. The network rows' CPU column is the whole process's
// processor time an iteration: against the real time it shows how many
// threads a row kept busy (a peer that ran on one thread whatever it asked
// for shows CPU = real).
//
//   vorlune_bench --benchmark_filter=Detect
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_net.h"
#include "common/worker_pool.h"
#include "detect/detect_data.h"
#include "detect/qhd_detect.h"
#include "detect/subject_det.h"
#include "support/head_darknet.h"
#include "support/mcnn_dnn.h"
#include "bench_threads.h"

namespace {

struct Head {
  QhdHandle* h = nullptr;
  std::vector<float> input;
  cv::Mat blob;
  Head() {
    QHD_Create(0, 10, &h);
    cv::Mat img(208, 208, CV_8UC3);
    cv::RNG rng(17);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(img, img, cv::Size(9, 9), 3);
    input.resize(3 * 208 * 208);
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < 208; ++r)
        for (int c = 0; c < 208; ++c) input[(k * 208 + r) * 208 + c] = img.at<cv::Vec3b>(r, c)[k] / 255.0f;
    const int sz[] = {1, 3, 208, 208};
    blob = cv::Mat(4, sz, CV_32F, input.data()).clone();
  }
  ~Head() { QHD_Destroy(&h); }
};

Head& TheHead() {
  static Head head;
  return head;
}

// Range 1: 1 sizes the team by the joins' waits of earlier forwards (the
// default), 0 runs every forward on the full team.
void BM_Detect_HeadNet_Ours(benchmark::State& state) {
  Head& hd = TheHead();
  // The detector's pool with the benchmark's thread count.
  WorkerPool* own = hd.h->pool;
  // One thread: no pool, every band on the calling thread.
  hd.h->pool = BenchPool(static_cast<int>(state.range(0)));
  mcnn_team::SizeByTimes(static_cast<int>(state.range(1)));
  hd.h->net->gauge = McnnTeamGauge{};
  const i32 full = 1 + static_cast<i32>(std::min<u32>(WorkerPool_GetThreadCount(hd.h->pool), 7));
  double members = 0;
  for (auto _ : state) {
    DetNet_Forward(hd.h->net, hd.input.data(), hd.h);
    benchmark::DoNotOptimize(hd.h->net->output[0]);
    members += hd.h->net->gauge.team > 0 ? hd.h->net->gauge.team : full;
  }
  // The team the gauge left after each forward, on average.
  state.counters["team"] = members / static_cast<double>(state.iterations());
  mcnn_team::SizeByTimes(1);
  if (hd.h->pool) WorkerPool_Destroy(hd.h->pool);
  hd.h->pool = own;
}

void BM_Detect_HeadNet_OpenCVDnn(benchmark::State& state) {
  Head& hd = TheHead();
  cv::dnn::Net net = vltest::HeadDarknetNet(*hd.h->net);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  const int before = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    net.setInput(hd.blob);
    cv::Mat out = net.forward("conv_14");
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(before);
}

// The whole detection of a 4000 x 3000 NV21 frame (fit, network, decoding).
void BM_Detect_HeadDetect(benchmark::State& state) {
  Head& hd = TheHead();
  static std::vector<uint8_t> px(4000 * 3000 * 3 / 2);
  cv::Mat all(1, static_cast<int>(px.size()), CV_8U, px.data());
  cv::RNG rng(3);
  rng.fill(all, cv::RNG::UNIFORM, 0, 256);
  ImageFrame f{};
  f.uPixFmt = PIXFMT_NV21;
  f.iWidth = 4000;
  f.iHeight = 3000;
  f.pu8Plane[0] = px.data();
  f.pu8Plane[1] = px.data() + 4000 * 3000;
  f.iPitch[0] = f.iPitch[1] = 4000;
  DetBoxList out{};
  for (auto _ : state) {
    QHD_Detect(hd.h, &f, 0, 0, ~u64(1), nullptr, &out);
    benchmark::DoNotOptimize(out.count);
  }
}

// --- subject networks (range 0: side 256 or 192; range 1: threads)
struct Subject {
  BoxNet* bn = nullptr;
  PST_MCNNNET net = nullptr;
  vltest::DnnTwin twin;
  cv::Mat blob;
  std::vector<std::string> heads;
  explicit Subject(int side) {
    if (side == 256)
      BoxNet_Create256(0, &bn, 0.5f, 0.3f);
    else
      BoxNet_Create192(0, &bn, 0.4f, 0.4f);
    cv::Mat img(side, side, CV_8UC3);
    cv::RNG rng(side);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(img, img, cv::Size(9, 9), 3);
    std::memcpy(bn->input->pu8Plane[0], img.data, static_cast<size_t>(3) * side * side);
    bn->io.astInpImg[0].pvdData = bn->input->pu8Plane[0];
    u32 words = 0;
    u64 bytes = 0;
    const float* proto = DetectData_SubjectProto(side, &words);
    const u8* weights = DetectData_SubjectWeights(side, &bytes);
    SuperNetInpInf in{};
    std::strcpy(in.acImgName, "data");
    in.iPixFmt = 1;
    mcCreateNet(proto, weights, words, bytes, 1, &in, &net);
    twin = vltest::McnnToDnn(net);
    heads = {twin.Output(net, "layer50-conv"), twin.Output(net, "layer62-conv")};
    cv::Mat f;
    img.convertTo(f, CV_32F, 1.0 / 255);
    blob = cv::dnn::blobFromImage(f);
  }
};

Subject& TheSubject(int side) {
  static Subject s256(256), s192(192);
  return side == 256 ? s256 : s192;
}

// The network's forward through the detector's record (input conversion,
// mean and scale included) and the decoding of its heads. Range 2: 1 lets
// the convolutions take the activations and residual sums after them into
// their bands (the default), 0 runs each as a layer of its own. Range 3: 1
// sizes the forward's team by the times of earlier forwards (the default),
// 0 runs every forward on the full team.
void BM_Detect_SubjectNet_Ours(benchmark::State& state) {
  Subject& s = TheSubject(static_cast<int>(state.range(0)));
  s.bn->io.iThreadNum = static_cast<i32>(state.range(1));
  McnnForward_FoldActivations(static_cast<int>(state.range(2)));
  mcnn_team::SizeByTimes(static_cast<int>(state.range(3)));
  for (auto _ : state) {
    BoxNet_Run(s.bn);
    benchmark::DoNotOptimize(s.bn->candidateCount);
  }
  mcnn_team::SizeByTimes(1);
  McnnForward_FoldActivations(1);
  s.bn->io.iThreadNum = 0;
}

void BM_Detect_SubjectNet_OpenCVDnn(benchmark::State& state) {
  Subject& s = TheSubject(static_cast<int>(state.range(0)));
  const int before = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(1)));
  std::vector<cv::Mat> outs;
  for (auto _ : state) {
    s.twin.net.setInput(s.blob, s.twin.inputs[0]);
    s.twin.net.forward(outs, s.heads);
    benchmark::DoNotOptimize(outs[0].data);
  }
  cv::setNumThreads(before);
}

// The default rows' forwards with the team's other members left to sleep
// between layers like any idle worker of their pool, against which the
// rows above show what keeping them awake for the forward gains.
void BM_Detect_SubjectNet_OursAsleep(benchmark::State& state) {
  mcnn_team::KeepAwake(0);
  BM_Detect_SubjectNet_Ours(state);
  mcnn_team::KeepAwake(1);
}

void BM_Detect_HeadNet_OursAsleep(benchmark::State& state) {
  mcnn_team::KeepAwake(0);
  BM_Detect_HeadNet_Ours(state);
  mcnn_team::KeepAwake(1);
}

// A whole-frame detection of a 4000 x 3000 NV21 frame (warp, network,
// boxes).
void BM_Detect_SubjectDetect(benchmark::State& state) {
  static std::vector<uint8_t> px(4000 * 3000 * 3 / 2);
  cv::Mat all(1, static_cast<int>(px.size()), CV_8U, px.data());
  cv::RNG rng(5);
  rng.fill(all, cv::RNG::UNIFORM, 0, 256);
  ImageFrame f{};
  f.uPixFmt = PIXFMT_NV21;
  f.iWidth = 4000;
  f.iHeight = 3000;
  f.pu8Plane[0] = px.data();
  f.pu8Plane[1] = px.data() + 4000 * 3000;
  f.iPitch[0] = f.iPitch[1] = 4000;
  SubjectDetCtx* ctx = nullptr;
  SubjectDet_Create(0, &ctx);
  SubjectDetResult res;
  for (auto _ : state) {
    SubjectDet_Process(0, ctx, &f, 0, &res);
    benchmark::DoNotOptimize(res.count);
  }
  SubjectDet_Destroy(0, &ctx);
}

}  // namespace

BENCHMARK(BM_Detect_SubjectNet_Ours)->ArgNames({"side", "threads", "fold", "gauge"})->ArgsProduct({{256, 192}, {1, 4, 8}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Detect_SubjectNet_OursAsleep)->ArgNames({"side", "threads", "fold", "gauge"})->ArgsProduct({{256, 192}, {4, 8}, {0}, {1}})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Detect_SubjectNet_OpenCVDnn)->ArgNames({"side", "threads"})->ArgsProduct({{256, 192}, {1, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Detect_SubjectDetect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Detect_HeadNet_Ours)->ArgNames({"threads", "gauge"})->ArgsProduct({{1, 4, 8}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Detect_HeadNet_OursAsleep)->ArgNames({"threads", "gauge"})->ArgsProduct({{4, 8}, {1}})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Detect_HeadNet_OpenCVDnn)->ArgNames({"threads"})->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Detect_HeadDetect)->Unit(benchmark::kMillisecond)->UseRealTime();
