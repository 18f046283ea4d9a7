// Detectors: the head network's forward on the detector's worker pool
// against OpenCV DNN reading the same darknet network (configuration and
// weights), with the same thread count.
//
//   vorlune_bench --benchmark_filter=Detect
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "common/worker_pool.h"
#include "detect/qhd_detect.h"
#include "support/head_darknet.h"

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

void BM_Detect_HeadNet_Ours(benchmark::State& state) {
  Head& hd = TheHead();
  // The detector's pool with the benchmark's thread count.
  WorkerPool* own = hd.h->pool;
  // threads 0: no pool, every band on the calling thread.
  hd.h->pool = state.range(0) ? WorkerPool_Create(0, static_cast<u32>(state.range(0))) : nullptr;
  for (auto _ : state) {
    DetNet_Forward(hd.h->net, hd.input.data(), hd.h);
    benchmark::DoNotOptimize(hd.h->net->output[0]);
  }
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

}  // namespace

BENCHMARK(BM_Detect_HeadNet_Ours)->ArgNames({"threads"})->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Detect_HeadNet_OpenCVDnn)->ArgNames({"threads"})->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Detect_HeadDetect)->Unit(benchmark::kMillisecond)->UseRealTime();
