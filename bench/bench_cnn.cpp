// CNN engine: networks shaped like the depth network (160 x 160) and the
// segmentation network (320 x 320, its layer types on the CPU), and the
// converted segmentation network (net 12 as embedded, on the CPU and on the
// OpenCL back end), against OpenCV
// DNN running the same layers and weights with the same thread count; the
// segmentation network on the OpenCL back end against OpenCV DNN's OpenCL
// target on the same device, and the back end's initialisation (building
// every program); the
// convolution core's matrix product against OpenBLAS sgemm for the same M, N,
// K; the convolution core on the subject networks' layer shapes against
// OpenBLAS sgemm of the same product; and layers run from worker-pool tasks with and without the processor
// share.
//
//   vorlune_bench --benchmark_filter=Cnn
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <opencv2/core/ocl.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cnn/core/mcnn_blob.h"
#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_layer_params.h"
#include "cnn/cpu/mcnn_net.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/mcnn_model_data.h"
#include "cnn/opencl/mcnn_cl.h"
#include "common/worker_pool.h"
#include "mcnn_builtin_nets.h"
#include "mcnn_model_writer.h"
#include "support/mcnn_dnn.h"

namespace {

struct Net {
  std::vector<float> proto;
  std::vector<uint8_t> weights;
  PST_MCNNNET cpu = nullptr;
  cv::dnn::Net dnn;
  int side = 0;
  std::vector<std::string> inputs;
  std::string outName;  // the net's output name
  std::string output;   // the DNN layer that produces it
  double scale = 1.0;   // input scaling of both engines (pixels times scale)
};

const float kMean[3] = {128, 128, 128}, kOnes[3] = {1, 1, 1};
const float kInv255[3] = {1.0f / 255, 1.0f / 255, 1.0f / 255};

// The same layers and weights as an OpenCV DNN net.
void ToDnn(Net* n) {
  vltest::DnnTwin t = vltest::McnnToDnn(n->cpu);
  n->dnn = t.net;
  n->output = t.last;
}

Net& DepthNet() {
  static Net n = [] {
    Net r;
    mcnnw::Model m(1, 3, 1, 1, 31, 0);
    mcnnw::BuildDepthNet(m, false);
    r.proto = m.Proto();
    r.weights = m.Weights();
    r.side = 160;
    r.inputs = {"data", "premask"};
    r.outName = "3out";
    SuperNetInpInf in[2] = {};
    std::strcpy(in[0].acImgName, "data");
    in[0].iMeanFlag = 1;
    in[0].iPixFmt = 2;
    in[0].pfMean = kMean;
    in[0].pfNorm = kOnes;
    std::strcpy(in[1].acImgName, "premask");
    in[1].iPixFmt = 4;
    mcCreateNet(r.proto.data(), r.weights.data(), static_cast<u32>(r.proto.size()), r.weights.size(), 2, in, &r.cpu);
    ToDnn(&r);
    return r;
  }();
  return n;
}

Net& SegNet() {
  static Net n = [] {
    Net r;
    mcnnw::SegShape shape;
    mcnnw::SearchSeg(&shape, 3, mcnnw::kSegProtoWords, mcnnw::kSegWeightBytes);
    mcnnw::Model m(187, 3);
    mcnnw::BuildSegNet(m, false, shape);
    r.proto = m.Proto();
    r.weights = m.Weights();
    r.side = 320;
    r.inputs = {"input_1"};
    r.outName = "conv2d_1/BiasAdd";
    SuperNetInpInf in[1] = {};
    std::strcpy(in[0].acImgName, "input_1");
    in[0].iPixFmt = 2;
    mcCreateNet(r.proto.data(), r.weights.data(), static_cast<u32>(r.proto.size()), r.weights.size(), 1, in, &r.cpu);
    ToDnn(&r);
    return r;
  }();
  return n;
}

// The converted segmentation net (net 12) as embedded, on the CPU.
Net& ConvertedSegNet() {
  static Net n = [] {
    Net r;
    const McnnBlob p = mcSegNetProto(), w = mcSegNetWeights();
    r.proto.assign(static_cast<const float*>(p.data), static_cast<const float*>(p.data) + p.bytes / 4);
    if (r.proto.size() > 5) r.proto[5] = 3;  // the CPU platform word
    r.weights.assign(static_cast<const uint8_t*>(w.data), static_cast<const uint8_t*>(w.data) + w.bytes);
    r.side = 320;
    r.inputs = {"input_1"};
    r.outName = "conv2d_1/BiasAdd";
    r.scale = 1.0 / 255;  // the trained net takes pixels in 0..1
    SuperNetInpInf in[1] = {};
    std::strcpy(in[0].acImgName, "input_1");
    in[0].iPixFmt = 2;
    in[0].iNormFlag = 1;
    in[0].pfNorm = kInv255;
    mcCreateNet(r.proto.data(), r.weights.data(), static_cast<u32>(r.proto.size()), r.weights.size(), 1, in, &r.cpu);
    ToDnn(&r);
    return r;
  }();
  return n;
}

const std::vector<u8>& Pixels(int side) {
  static std::vector<u8> v[2];
  std::vector<u8>& p = v[side > 200];
  if (p.empty()) {
    std::mt19937 rng(9);
    p.resize(static_cast<size_t>(side) * side * 3);
    for (auto& b : p) b = static_cast<u8>(rng() >> 24);
  }
  return p;
}

SuperNetImg Entry(const std::string& name, i32 elem, i32 C, i32 side, void* data) {
  SuperNetImg e{};
  e.iElemType = elem;
  std::memcpy(e.acImgName, name.c_str(), std::min<size_t>(name.size(), MCNN_NAME_LEN));
  e.iImgChnl = C;
  e.iImgHgt = e.iImgWth = side;
  e.iRowPitch = side;
  e.iPlanePitch = side * side;
  e.pvdData = data;
  return e;
}

cv::Mat DnnForward(Net& n, const std::vector<u8>& maskBytes) {
  const std::vector<u8>& px = Pixels(n.side);
  const cv::Mat img(n.side, n.side, CV_8UC3, const_cast<u8*>(px.data()));
  const cv::Mat mask(n.side, n.side, CV_8UC1, const_cast<u8*>(maskBytes.data()));
  n.dnn.setInput(
      cv::dnn::blobFromImage(img, n.scale, cv::Size(), n.side == 160 ? cv::Scalar(128, 128, 128) : cv::Scalar()), "in0");
  if (n.inputs.size() > 1) n.dnn.setInput(cv::dnn::blobFromImage(mask), "in1");
  return n.dnn.forward(n.output).clone();
}

void RunOurs(benchmark::State& state, Net& n) {
  const int threads = static_cast<int>(state.range(0));
  const std::vector<u8>& px = Pixels(n.side);
  std::vector<u8> mask(static_cast<size_t>(n.side) * n.side, 200);
  std::vector<float> out(2 * static_cast<size_t>(n.side) * n.side);
  SuperNetImg in[2] = {Entry(n.inputs[0], 1, 3, n.side, const_cast<u8*>(px.data())),
                       Entry(n.inputs.size() > 1 ? n.inputs[1] : "", 1, 1, n.side, mask.data())};
  SuperNetImg o = Entry(n.outName, 116, 2, n.side, out.data());
  for (auto _ : state) {
    const u32 st = mcNetForward(static_cast<i32>(n.inputs.size()), in, threads, n.cpu, 1, &o);
    if (st) state.SkipWithError("forward failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Both engines computed the same thing: the largest difference from the
  // DNN net's output, relative to its largest value.
  const cv::Mat ref = DnnForward(n, mask);
  double worst = 0, top = 0;
  const float* r = ref.ptr<float>();
  for (size_t i = 0; i < out.size() && i < ref.total(); ++i) {
    worst = std::max(worst, static_cast<double>(std::fabs(out[i] - r[i])));
    top = std::max(top, static_cast<double>(std::fabs(r[i])));
  }
  state.counters["rel_diff_vs_dnn"] = top > 0 ? worst / top : worst;
}

void RunDnn(benchmark::State& state, Net& n) {
  const int threads = static_cast<int>(state.range(0));
  const int saved = cv::getNumThreads();
  cv::setNumThreads(threads);
  const std::vector<u8>& px = Pixels(n.side);
  const cv::Mat img(n.side, n.side, CV_8UC3, const_cast<u8*>(px.data()));
  const cv::Mat mask(n.side, n.side, CV_8UC1, cv::Scalar(200));
  for (auto _ : state) {
    // The same input work as our input layer: bytes to normalised planes.
    n.dnn.setInput(
        cv::dnn::blobFromImage(img, n.scale, cv::Size(), n.side == 160 ? cv::Scalar(128, 128, 128) : cv::Scalar()),
        "in0");
    if (n.inputs.size() > 1) n.dnn.setInput(cv::dnn::blobFromImage(mask), "in1");
    cv::Mat out = n.dnn.forward(n.output);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(saved);
}

// The segmentation networks on the OpenCL back end against OpenCV DNN's
// OpenCL target on the same device, with kClThreads everywhere: PoCL's
// worker threads, and the CPU runs BM_Cnn_*SegNet_*/threads:4 to compare
// with. OpenCV takes its device from OPENCV_OPENCL_DEVICE (it looks for a
// GPU only by default) and its DNN module runs only Intel GPUs unless
// OPENCV_DNN_OPENCL_ALLOW_ALL_DEVICES is set; both, and PoCL's thread
// count, are read once at first use, so they are set before main (a value
// the caller set wins).
constexpr int kClThreads = 4;

const bool kClEnv = [] {
  setenv("POCL_MAX_PTHREAD_COUNT", std::to_string(kClThreads).c_str(), 0);
  setenv("OPENCV_DNN_OPENCL_ALLOW_ALL_DEVICES", "1", 0);
  // The device our back end takes: a GPU when there is one, else any.
  cl_platform_id p = nullptr;
  cl_uint np = 0;
  const char* type = ":GPU:";
  if (clGetPlatformIDs(1, &p, &np) == CL_SUCCESS && np > 0) {
    cl_uint n = 0;
    if (clGetDeviceIDs(p, CL_DEVICE_TYPE_GPU, 0, nullptr, &n) != CL_SUCCESS || n == 0) {
      cl_device_id d = nullptr;
      cl_device_type t = 0;
      if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &d, nullptr) == CL_SUCCESS &&
          clGetDeviceInfo(d, CL_DEVICE_TYPE, sizeof t, &t, nullptr) == CL_SUCCESS)
        type = (t & CL_DEVICE_TYPE_CPU) ? ":CPU:" : ((t & CL_DEVICE_TYPE_ACCELERATOR) ? ":ACCELERATOR:" : ":GPU:");
    }
  }
  setenv("OPENCV_OPENCL_DEVICE", type, 0);
  return true;
}();

// The segmentation network on the OpenCL back end (the same layers and
// weights as SegNet(), written for the device platform).
struct ClSeg {
  std::vector<float> proto;
  std::vector<uint8_t> weights;
  PST_MCNNNETCL* nets = nullptr;
  cv::dnn::Net dnnCl;  // OpenCV DNN on its OpenCL target
  Net* cpu = nullptr;  // the same net on the CPU (its DNN twin's output name, the scaling)
};

ClSeg& SegNetCl() {
  static ClSeg c = [] {
    ClSeg r;
    mcnnw::SegShape shape;
    mcnnw::SearchSeg(&shape, 3, mcnnw::kSegProtoWords, mcnnw::kSegWeightBytes);
    mcnnw::Model m(187, 0);
    mcnnw::BuildSegNet(m, false, shape);
    r.proto = m.Proto();
    r.weights = m.Weights();
    SuperNetInf d{};
    d.iStructSize = sizeof d;
    d.iInpImgNum = 1;
    d.iProtoLen = static_cast<u32>(r.proto.size());
    d.pfModelProto = r.proto.data();
    d.pvdModelParam = r.weights.data();
    d.iParamLen = r.weights.size();
    std::strcpy(d.astInpImgInf[0].acImgName, "input_1");
    d.astInpImgInf[0].iPixFmt = 2;
    r.nets = mcSuperNetCLCreate_cl(1, &d);
    r.cpu = &SegNet();
    Net dn;
    dn.proto = SegNet().proto;
    dn.weights = SegNet().weights;
    dn.side = 320;
    dn.inputs = {"input_1"};
    dn.outName = "conv2d_1/BiasAdd";
    SuperNetInpInf in[1] = {};
    std::strcpy(in[0].acImgName, "input_1");
    in[0].iPixFmt = 2;
    mcCreateNet(dn.proto.data(), dn.weights.data(), static_cast<u32>(dn.proto.size()), dn.weights.size(), 1, in, &dn.cpu);
    ToDnn(&dn);
    dn.dnn.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    dn.dnn.setPreferableTarget(cv::dnn::DNN_TARGET_OPENCL);
    r.dnnCl = dn.dnn;
    mcReleaseNet(&dn.cpu);
    return r;
  }();
  return c;
}

// The converted segmentation net (net 12) as embedded, on the device, and its
// DNN twin on OpenCV's OpenCL target.
ClSeg& ConvertedSegNetCl() {
  static ClSeg c = [] {
    ClSeg r;
    const McnnBlob p = mcSegNetProto(), w = mcSegNetWeights();
    SuperNetInf d{};
    d.iStructSize = sizeof d;
    d.iInpImgNum = 1;
    d.iProtoLen = static_cast<u32>(p.bytes / 4);
    d.pfModelProto = static_cast<const float*>(p.data);
    d.pvdModelParam = static_cast<const u8*>(w.data);
    d.iParamLen = w.bytes;
    std::strcpy(d.astInpImgInf[0].acImgName, "input_1");
    d.astInpImgInf[0].iPixFmt = 2;
    d.astInpImgInf[0].iNormFlag = 1;
    d.astInpImgInf[0].pfNorm = kInv255;
    r.nets = mcSuperNetCLCreate_cl(1, &d);
    r.cpu = &ConvertedSegNet();
    r.dnnCl = vltest::McnnToDnn(r.cpu->cpu).net;
    r.dnnCl.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    r.dnnCl.setPreferableTarget(cv::dnn::DNN_TARGET_OPENCL);
    return r;
  }();
  return c;
}

void RunClOurs(benchmark::State& state, ClSeg& c) {
  (void)kClEnv;
  if (!c.nets) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  const std::vector<u8>& px = Pixels(320);
  std::vector<float> out(2 * 320 * 320);
  SuperNetInOut io{};
  io.iInpImgNum = 1;
  io.iOutImgNum = 1;
  io.astInpImg[0] = Entry("input_1", 1, 3, 320, const_cast<u8*>(px.data()));
  io.astInpImg[0].iRowPitch = 320 * 3;
  io.astOutImg[0] = Entry("conv2d_1/BiasAdd", 116, 2, 320, out.data());
  // The first forward creates and binds every kernel (and the driver
  // compiles each for its work-group size): not timed.
  if (mcSuperNetCLForward_cl(c.nets, 1, &io) != 0) {
    state.SkipWithError("forward failed");
    return;
  }
  for (auto _ : state) {
    if (mcSuperNetCLForward_cl(c.nets, 1, &io) != 0) state.SkipWithError("forward failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Same result as the CPU path (largest difference relative to its top).
  Net& n = *c.cpu;
  std::vector<float> cpu(out.size());
  SuperNetImg in = Entry("input_1", 1, 3, 320, const_cast<u8*>(px.data()));
  SuperNetImg o = Entry("conv2d_1/BiasAdd", 116, 2, 320, cpu.data());
  mcNetForward(1, &in, kClThreads, n.cpu, 1, &o);
  double worst = 0, top = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    worst = std::max(worst, static_cast<double>(std::fabs(out[i] - cpu[i])));
    top = std::max(top, static_cast<double>(std::fabs(cpu[i])));
  }
  state.counters["rel_diff_vs_cpu"] = top > 0 ? worst / top : worst;
}

void RunClDnn(benchmark::State& state, ClSeg& c) {
  // 1 when OpenCV runs OpenCL on the device (its DNN module logs a warning
  // when it still falls back to the CPU).
  state.counters["opencv_ocl"] = cv::ocl::useOpenCL() && cv::ocl::Device::getDefault().available() ? 1 : 0;
  const std::vector<u8>& px = Pixels(320);
  const cv::Mat img(320, 320, CV_8UC3, const_cast<u8*>(px.data()));
  auto once = [&] {
    c.dnnCl.setInput(cv::dnn::blobFromImage(img, c.cpu->scale, cv::Size(), cv::Scalar()), "in0");
    return c.dnnCl.forward(c.cpu->output);
  };
  once();  // OpenCV builds its programs on the first forward: not timed
  for (auto _ : state) {
    cv::Mat out = once();
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_Cnn_SegNet_OpenCL_Ours(benchmark::State& s) { RunClOurs(s, SegNetCl()); }
void BM_Cnn_SegNet_OpenCL_OpenCVDnn(benchmark::State& s) { RunClDnn(s, SegNetCl()); }
void BM_Cnn_ConvertedSegNet_OpenCL_Ours(benchmark::State& s) { RunClOurs(s, ConvertedSegNetCl()); }
void BM_Cnn_ConvertedSegNet_OpenCL_OpenCVDnn(benchmark::State& s) { RunClDnn(s, ConvertedSegNetCl()); }

// Bringing the shared state up: every program built (PoCL keeps compiled
// programs in its cache, so runs after the first measure a warm cache).
void BM_Cnn_OpenCL_Init(benchmark::State& state) {
  ST_CLINFO* s = static_cast<ST_CLINFO*>(std::calloc(1, sizeof(ST_CLINFO)));
  for (auto _ : state) {
    std::memset(s, 0, sizeof *s);
    if (mcOpenCLInit(s) != 0) state.SkipWithError("no OpenCL device");
    mcOpenCLRelease(s);
  }
  std::free(s);
}

BENCHMARK(BM_Cnn_SegNet_OpenCL_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Cnn_SegNet_OpenCL_OpenCVDnn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Cnn_ConvertedSegNet_OpenCL_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Cnn_ConvertedSegNet_OpenCL_OpenCVDnn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Cnn_OpenCL_Init)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Cnn_DepthNet_Ours(benchmark::State& s) { RunOurs(s, DepthNet()); }
void BM_Cnn_DepthNet_OpenCVDnn(benchmark::State& s) { RunDnn(s, DepthNet()); }
void BM_Cnn_SegNet_Ours(benchmark::State& s) { RunOurs(s, SegNet()); }
void BM_Cnn_SegNet_OpenCVDnn(benchmark::State& s) { RunDnn(s, SegNet()); }
void BM_Cnn_ConvertedSegNet_Ours(benchmark::State& s) { RunOurs(s, ConvertedSegNet()); }
void BM_Cnn_ConvertedSegNet_OpenCVDnn(benchmark::State& s) { RunDnn(s, ConvertedSegNet()); }
BENCHMARK(BM_Cnn_ConvertedSegNet_Ours)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cnn_ConvertedSegNet_OpenCVDnn)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cnn_DepthNet_Ours)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cnn_DepthNet_OpenCVDnn)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cnn_SegNet_Ours)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cnn_SegNet_OpenCVDnn)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- matrix product: M x K times K x N, row-major, single thread

struct Dims {
  int M, N, K;
};
const Dims kDims[] = {{28, 400, 252}, {12, 25600, 108}, {64, 1600, 576}, {48, 100, 1152}, {256, 400, 2304}};

void BM_Cnn_Gemm_Ours(benchmark::State& state) {
  const Dims d = kDims[state.range(0)];
  std::vector<float> A(static_cast<size_t>(d.M) * d.K, 0.5f), B(static_cast<size_t>(d.K) * d.N, 0.25f),
      P(static_cast<size_t>(d.M) * d.N);
  omp_set_num_threads(1);
  for (auto _ : state) {
    mcSgemm(A.data(), B.data(), P.data(), d.M, d.N, d.K);
    benchmark::DoNotOptimize(P.data());
  }
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * d.M * d.N * d.K, benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::OneK::kIs1000);
  state.SetLabel(std::to_string(d.M) + "x" + std::to_string(d.N) + "x" + std::to_string(d.K));
}

void BM_Cnn_Gemm_OpenBLAS(benchmark::State& state) {
  const Dims d = kDims[state.range(0)];
  std::vector<float> A(static_cast<size_t>(d.M) * d.K, 0.5f), B(static_cast<size_t>(d.K) * d.N, 0.25f),
      P(static_cast<size_t>(d.M) * d.N);
  openblas_set_num_threads(1);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, d.M, d.N, d.K, 1.0f, A.data(), d.K, B.data(), d.N, 0.0f,
                P.data(), d.N);
    benchmark::DoNotOptimize(P.data());
  }
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * d.M * d.N * d.K, benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::OneK::kIs1000);
  state.SetLabel(std::to_string(d.M) + "x" + std::to_string(d.N) + "x" + std::to_string(d.K));
}
BENCHMARK(BM_Cnn_Gemm_Ours)->ArgNames({"dims"})->DenseRange(0, 4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Cnn_Gemm_OpenBLAS)->ArgNames({"dims"})->DenseRange(0, 4)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --- the convolution core on the subject networks' layer shapes (the still
// job's detector: 3 x 3 at strides 1 and 2, 1 x 1, maps of 256 down to 6
// pixels a side, zero borders) against OpenBLAS sgemm of the same product
// (M output channels, N output pixels, K input channels x taps) on an
// already unfolded input, so the peer does not pay the unfolding; one thread.

struct ConvShape {
  int Ci, Co, H, W, k, s;
};
const ConvShape kStillShapes[] = {
    {3, 16, 256, 256, 3, 2},  {16, 16, 128, 128, 3, 1}, {16, 32, 128, 128, 3, 2}, {32, 16, 64, 64, 1, 1},
    {16, 32, 64, 64, 3, 1},   {24, 48, 32, 32, 3, 1},   {32, 64, 16, 16, 3, 1},   {128, 64, 16, 16, 3, 1},
    {56, 112, 8, 8, 3, 1},    {112, 56, 8, 8, 1, 1},    {56, 112, 6, 6, 3, 1},    {64, 18, 16, 16, 1, 1},
};

std::string ShapeLabel(const ConvShape& c) {
  return std::to_string(c.Ci) + "->" + std::to_string(c.Co) + " " + std::to_string(c.H) + "x" + std::to_string(c.W) +
         " k" + std::to_string(c.k) + "s" + std::to_string(c.s);
}

int OutSide(const ConvShape& c, int n) { return (n + 2 * (c.k / 2) - c.k) / c.s + 1; }

void BM_Cnn_ConvCore_Ours(benchmark::State& state) {
  const ConvShape c = kStillShapes[state.range(0)];
  const int OH = OutSide(c, c.H), OW = OutSide(c, c.W), pad = c.k / 2;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> in(static_cast<size_t>(c.Ci) * McnnPitchOf(c.H, c.W)), w(static_cast<size_t>(c.Co) * c.Ci * c.k * c.k),
      b(c.Co), out(static_cast<size_t>(c.Co) * McnnPitchOf(OH, OW));
  for (auto& v : in) v = u(rng);
  for (auto& v : w) v = u(rng);
  for (auto& v : b) v = u(rng);
  McnnConvParam p;
  std::memset(&p, 0, sizeof p);
  p.iKnlSize_h = p.iKnlSize_w = c.k;
  p.iStride_h = p.iStride_w = c.s;
  p.iDilation_h = p.iDilation_w = 1;
  p.iBiasTerm = 1;
  p.iGroupNum = 1;
  p.stPad = McnnPad{pad, pad, pad, pad, 0, pad > 0 ? 1 : 0, 0.0f};
  p.stInpImg = McnnImage{3, 0, c.Ci, c.H, c.W, McnnPitchOf(c.H, c.W), in.data()};
  p.stOutImg = McnnImage{3, 0, c.Co, OH, OW, McnnPitchOf(OH, OW), out.data()};
  p.stKnlMat_mcnn = McnnMatrix{c.Co, c.Ci * c.k * c.k, w.data()};
  p.stBias = McnnVector{c.Co, b.data()};
  McnnLayerThreads threads(1);
  for (auto _ : state) {
    if (mcConvInter(&p.stInpImg, &p.stKnlMat_mcnn, &p.stBias, &p, &p.stPad, &p.stOutImg) != 0)
      state.SkipWithError("convolution failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * c.Co * OH * OW * c.Ci * c.k * c.k,
                                                benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::OneK::kIs1000);
  state.SetLabel(ShapeLabel(c));
}

void BM_Cnn_ConvCore_OpenBLAS(benchmark::State& state) {
  const ConvShape c = kStillShapes[state.range(0)];
  const int M = c.Co, N = OutSide(c, c.H) * OutSide(c, c.W), K = c.Ci * c.k * c.k;
  std::vector<float> A(static_cast<size_t>(M) * K, 0.5f), B(static_cast<size_t>(K) * N, 0.25f),
      P(static_cast<size_t>(M) * N);
  openblas_set_num_threads(1);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, M, N, K, 1.0f, A.data(), K, B.data(), N, 0.0f, P.data(),
                N);
    benchmark::DoNotOptimize(P.data());
  }
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * M * N * K, benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::OneK::kIs1000);
  state.SetLabel(ShapeLabel(c));
}
BENCHMARK(BM_Cnn_ConvCore_Ours)->ArgNames({"shape"})->DenseRange(0, 11)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Cnn_ConvCore_OpenBLAS)->ArgNames({"shape"})->DenseRange(0, 11)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --- layers from worker-pool tasks: four tasks each run a 3 x 3 convolution
// layer of 4 threads at once, with the processor share (share 1) or with
// every layer taking its 4 threads whatever else runs (share 0).
struct ConvTask {
  McnnConvParam p;
  std::vector<float> in, out, w, b;
};

ConvTask MakeConv() {
  ConvTask t;
  const int C = 32, H = 80, W = 80;
  t.in.assign(static_cast<size_t>(C) * H * W, 0.5f);
  t.out.assign(static_cast<size_t>(C) * H * W, 0.0f);
  t.w.assign(static_cast<size_t>(C) * C * 9, 0.01f);
  t.b.assign(C, 0.1f);
  std::memset(&t.p, 0, sizeof t.p);
  t.p.iKnlSize_h = t.p.iKnlSize_w = 3;
  t.p.iStride_h = t.p.iStride_w = t.p.iDilation_h = t.p.iDilation_w = 1;
  t.p.iBiasTerm = 1;
  t.p.iGroupNum = 1;
  t.p.stPad = McnnPad{1, 1, 1, 1, 0, 1, 0.0f};
  t.p.stInpImg = McnnImage{3, 0, C, H, W, H * W, t.in.data()};
  t.p.stOutImg = McnnImage{3, 0, C, H, W, H * W, t.out.data()};
  t.p.stKnlMat_mcnn = McnnMatrix{C, C * 9, t.w.data()};
  t.p.stBias = McnnVector{C, t.b.data()};
  t.p.iThreadNum = 4;
  return t;
}

void RunConvTask(void* arg) {
  ConvTask* t = static_cast<ConvTask*>(arg);
  // What the layer entry of the forward table does.
  McnnLayerThreads threads(t->p.iThreadNum);
  mcConvInter(&t->p.stInpImg, &t->p.stKnlMat_mcnn, &t->p.stBias, &t->p, &t->p.stPad, &t->p.stOutImg);
}

void BM_Cnn_LayersFromPoolTasks(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  McnnLayerThreads_ShareProcessors(static_cast<int>(state.range(1)));
  WorkerPool* pool = WorkerPool_Create(0, static_cast<u32>(tasks));
  std::vector<ConvTask> work;
  for (int k = 0; k < tasks; ++k) work.push_back(MakeConv());
  for (auto _ : state) {
    std::vector<i32> ids;
    for (int k = 0; k < tasks; ++k) ids.push_back(WorkerPool_Post(pool, RunConvTask, &work[k]));
    for (i32 id : ids) WorkerPool_Wait(pool, id);
  }
  WorkerPool_Destroy(pool);
  McnnLayerThreads_ShareProcessors(1);
  state.counters["threads_per_layer"] =
      static_cast<double>(state.range(1) ? std::max(1, std::min(4, omp_get_num_procs() / tasks)) : 4);
}
BENCHMARK(BM_Cnn_LayersFromPoolTasks)
    ->ArgNames({"tasks", "share"})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
