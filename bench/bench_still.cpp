// The whole still job (QTX_VLIM_CalcDisparityData_W + QTX_VLIM_Process_W) on
// a 4000 x 3000 NV21 pair (the aloe pair stretched to that size), with the
// time of every step read from the engine's log hook, next to the OpenCV
// stand-ins for the same job on the same input: StereoSGBM 3-way at the
// working size, ximgproc::guidedFilter of its map, and a render that blurs
// the half-size picture with a disc filter2D at the largest blur radius and
// blends it with the sharp picture by the map. Then the disparity half alone
// (CalcDisparityData, detection included) against StereoSGBM 3-way +
// guidedFilter, and the three detectors the export runs.
//
// Arguments: the processors the process is pinned to (1, 4 or 8; the
// engine's pools hold 4 + 2 + 2 + 1 threads whatever the count, OpenCV gets
// that many threads) and the busy loops per processor competing with it
// (0 or 1). Counters: the steps' milliseconds, the processor time of all
// threads ("cpu_ms"), and the page faults of one call on a handle that has
// run the job once before ("faults"; "faults_min" and "faults_max" the
// fewest and most of one call; "faults_call1" to "faults_call3" the 1st
// call of the handle and the 2nd and 3rd), and the megabytes the engine
// keeps between calls besides its step block ("kept_mb"; "rss_mb" the
// process's resident memory after the calls). VL_BENCH_CALLS=N
// measures N calls instead of three.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#include <string>
#include <vector>

#include "api/still_api.h"
#include "calib/calib_blob.h"
#include "detect/qhd_detect.h"
#include "detect/subject_det.h"
#include "face/face_det.h"
#include "platform/mmem.h"
#include "refocus/refocus_engine.h"
#include "support/still_job.h"
#include "bench_load.h"

namespace {

const int kW = 4000, kH = 3000;
const double kFov = 60.0;

struct Pair {
  bool ok = false;
  cv::Mat left, right;  // BGR
  std::vector<u8> y[2], vu[2];
  ImageFrame frame[2]{};
};

const Pair& Input() {
  static Pair p = [] {
    Pair s;
    const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
    cv::Mat l = cv::imread(dir + "aloeL.jpg"), r = cv::imread(dir + "aloeR.jpg");
    if (l.empty() || r.empty()) return s;
    cv::resize(l, s.left, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
    cv::resize(r, s.right, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
    const cv::Mat* src[2] = {&s.left, &s.right};
    for (int k = 0; k < 2; ++k) {
      cv::Mat i420;
      cv::cvtColor(*src[k], i420, cv::COLOR_BGR2YUV_I420);
      s.y[k].assign(i420.data, i420.data + kW * kH);
      s.vu[k].resize(kW * kH / 2);
      const u8* U = i420.data + kW * kH;
      const u8* V = U + kW * kH / 4;
      for (int i = 0; i < kW * kH / 4; ++i) {
        s.vu[k][2 * i] = V[i];
        s.vu[k][2 * i + 1] = U[i];
      }
      ImageFrame& f = s.frame[k];
      f.uPixFmt = PIXFMT_NV21;
      f.iWidth = kW;
      f.iHeight = kH;
      f.pu8Plane[0] = s.y[k].data();
      f.pu8Plane[1] = s.vu[k].data();
      f.iPitch[0] = f.iPitch[1] = kW;
    }
    s.ok = true;
    return s;
  }();
  return p;
}

// Times between the engine's step lines, summed per step over a run.
struct StepClock {
  std::mutex m;
  std::chrono::steady_clock::time_point last;
  std::map<std::string, double> ms;
  void Reset() {
    std::lock_guard<std::mutex> g(m);
    ms.clear();
    last = std::chrono::steady_clock::now();
  }
};
StepClock g_clock;

long Faults();

// VL_BENCH_STEP_FAULTS=1 prints the page faults between step lines (all
// threads of the process) to standard error, to find where a call faults.
const bool g_stepFaults = std::getenv("VL_BENCH_STEP_FAULTS") != nullptr;
long g_stepFaultMark = 0;

void Hook(const char*, const char* format, va_list args) {
  char buf[256];
  std::vsnprintf(buf, sizeof(buf), format, args);
  std::string step(buf);
  const size_t end = step.find(" end");
  if (end == std::string::npos) return;
  step = step.substr(0, end);
  std::lock_guard<std::mutex> g(g_clock.m);
  const auto now = std::chrono::steady_clock::now();
  g_clock.ms[step] += std::chrono::duration<double, std::milli>(now - g_clock.last).count();
  g_clock.last = now;
  if (g_stepFaults) {
    const long f = Faults();
    std::fprintf(stderr, "  %-8s %6ld faults\n", step.c_str(), f - g_stepFaultMark);
    g_stepFaultMark = f;
  }
}

std::vector<u8> Calibration() { return vltest::RectifiedPairContainer(kW, kH, kFov); }

long Faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// Processor time of every thread of the process, in milliseconds.
double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return 1e3 * (u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-3 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A still handle set up as a camera application does, with the step hook.
struct StillHandle {
  void* h = nullptr;
  std::vector<u8> calib = Calibration();
  StillHandle() {
    QTX_VLIM_Init_W(&h, 1);
    DataBlob blob{calib.data(), static_cast<u32>(calib.size())};
    QTX_VLIM_SetCaliData_W(h, &blob);
    const i32 info[4] = {kW, kH, kW, kH};
    QTX_VLIM_SetCameraImageInfo_W(h, info);
    RefocusEngine_SetLogCallback(StillApi_Engine(static_cast<StillApiCtx*>(h)), Hook);
  }
  ~StillHandle() {
    RefocusEngine_SetLogCallback(StillApi_Engine(static_cast<StillApiCtx*>(h)), nullptr);
    QTX_VLIM_Uninit_W(&h);
  }
};

// The handle runs its own face detection, as a camera application asks.
const FaceRequest kRequest{0, static_cast<f32>(kFov), nullptr, nullptr, 1};

void MarkStepClock() {
  std::lock_guard<std::mutex> g(g_clock.m);
  g_clock.last = std::chrono::steady_clock::now();
}

void StillArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"cores", "load"});
  for (int cores : {1, 4, 8})
    for (int load : {0, 1}) b->Args({cores, load});
  const char* calls = std::getenv("VL_BENCH_CALLS");
  const int n = calls ? std::atoi(calls) : 0;
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(n > 0 ? n : 3);
}

// The call's number and the monotonic clock (as `perf record -k mono`
// stamps its samples, to take one call's samples apart).
void PrintCallStart(int call) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::fprintf(stderr, "call %d at %ld.%09ld\n", call, static_cast<long>(t.tv_sec), static_cast<long>(t.tv_nsec));
}

// Pins the benchmark's cores and load, runs job once (rectification maps,
// first-use memory), then measures repeated calls: step times from the log
// hook, CPU time of all threads and the page faults of each call.
template <typename Job>
void MeasureRepeatedCalls(benchmark::State& state, Job job, const char* failure) {
  BenchCores cores(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (g_stepFaults) PrintCallStart(1);
  g_stepFaultMark = Faults();
  const long first0 = g_stepFaultMark;
  if (job() != VL_OK) {
    state.SkipWithError(failure);
    return;
  }
  state.counters["faults_call1"] = static_cast<double>(Faults() - first0);
  std::map<std::string, double> sum;
  long faults = 0, fewest = -1, most = 0;
  double cpu = 0;
  int call = 1;
  for (auto _ : state) {
    g_clock.Reset();
    ++call;
    if (g_stepFaults) PrintCallStart(call);
    const long f0 = Faults();
    g_stepFaultMark = f0;
    const double c0 = CpuMs();
    const i32 rc = job();
    cpu += CpuMs() - c0;
    const long f = Faults() - f0;
    faults += f;
    fewest = fewest < 0 || f < fewest ? f : fewest;
    most = f > most ? f : most;
    // The 2nd and 3rd call of the handle on their own: the 2nd still finds
    // what the 1st left to the heap, from the 3rd the calls repeat.
    if (call <= 3) state.counters["faults_call" + std::to_string(call)] = static_cast<double>(f);
    if (rc != VL_OK) {
      state.SkipWithError(failure);
      break;
    }
    for (const auto& kv : g_clock.ms) sum[kv.first] += kv.second;
  }
  const double n = static_cast<double>(state.iterations());
  for (const auto& kv : sum) state.counters[kv.first + "_ms"] = kv.second / n;
  state.counters["faults"] = static_cast<double>(faults) / n;
  // The heap's trimming makes the count of one call swing with what the
  // calls before it freed: the fewest and most of one call beside the mean.
  state.counters["faults_min"] = static_cast<double>(fewest < 0 ? 0 : fewest);
  state.counters["faults_max"] = static_cast<double>(most);
  state.counters["cpu_ms"] = cpu / n;
}

// Megabytes the handle's engine keeps between calls beyond its step block
// ("kept_mb": the keeper's blocks, handed out or kept).
void KeptMemory(benchmark::State& state, void* h) {
  size_t held = 0;
  MMemKeepGetInfo(StillApi_Engine(static_cast<StillApiCtx*>(h))->keepMem, &held, nullptr);
  state.counters["kept_mb"] = static_cast<double>(held) / 1e6;
  // The resident memory of the whole process after the calls (the inputs
  // and the heap's own free memory included), to weigh what the keeper
  // holds against what the heap would have held anyway.
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  state.counters["rss_mb"] = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

void BM_StillJob(benchmark::State& state) {
  const Pair& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe pair not installed");
    return;
  }
  StillHandle sh;
  void* h = sh.h;
  std::vector<u8> outY(kW * kH), outVU(kW * kH / 2);
  ImageFrame out = in.frame[0];
  out.pu8Plane[0] = outY.data();
  out.pu8Plane[1] = outVU.data();
  RenderParams params{kW / 2 + 400, kH - 500, 80};
  std::vector<u8> pmpd;
  auto job = [&]() {
    i32 rc = QTX_VLIM_CalcDisparityData_W(h, &in.frame[0], &in.frame[1], &kRequest);
    i32 size = 0;
    QTX_VLIM_GetDisparityDataSize_W(h, &size);
    pmpd.resize(static_cast<size_t>(size));
    QTX_VLIM_GetDisparityData_W(h, pmpd.data());
    MarkStepClock();
    if (rc == VL_OK) rc = QTX_VLIM_Process_W(h, pmpd.data(), size, &in.frame[0], &params, &out);
    return rc;
  };
  MeasureRepeatedCalls(state, job, "the still job failed");
  KeptMemory(state, h);
}
BENCHMARK(BM_StillJob)->Apply(StillArgs);

struct CvThreads {
  int old;
  explicit CvThreads(int n) : old(cv::getNumThreads()) { cv::setNumThreads(n); }
  ~CvThreads() { cv::setNumThreads(old); }
};

const int kWorkW = 1000, kWorkH = 750;  // the engine's working size for 4000 x 3000

// StereoSGBM 3-way of the working-size views and guidedFilter of its map
// (*ms: their times).
cv::Mat OpenCvDisparity(const Pair& in, cv::Mat* ls, double ms[2]) {
  auto t0 = std::chrono::steady_clock::now();
  cv::Mat gl, gr, rs, d16;
  cv::resize(in.left, *ls, cv::Size(kWorkW, kWorkH), 0, 0, cv::INTER_AREA);
  cv::resize(in.right, rs, cv::Size(kWorkW, kWorkH), 0, 0, cv::INTER_AREA);
  cv::cvtColor(*ls, gl, cv::COLOR_BGR2GRAY);
  cv::cvtColor(rs, gr, cv::COLOR_BGR2GRAY);
  cv::Ptr<cv::StereoSGBM> sgbm =
      cv::StereoSGBM::create(0, 128, 5, 200, 800, 1, 0, 10, 100, 2, cv::StereoSGBM::MODE_SGBM_3WAY);
  sgbm->compute(gl, gr, d16);
  auto t1 = std::chrono::steady_clock::now();
  cv::Mat d8, refined;
  d16.convertTo(d8, CV_8U, 1.0 / 16.0 * 2.0);
  cv::ximgproc::guidedFilter(*ls, d8, refined, 8, 100.0);
  auto t2 = std::chrono::steady_clock::now();
  ms[0] = std::chrono::duration<double, std::milli>(t1 - t0).count();
  ms[1] = std::chrono::duration<double, std::milli>(t2 - t1).count();
  return refined;
}

void BM_StillJobOpenCvChain(benchmark::State& state) {
  const Pair& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe pair not installed");
    return;
  }
  BenchCores cores(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  CvThreads threads(static_cast<int>(state.range(0)));
  const int R = 35;  // the largest blur radius of the engine's render
  cv::Mat disc = cv::Mat::zeros(2 * R + 1, 2 * R + 1, CV_32F);
  cv::circle(disc, cv::Point(R, R), R, cv::Scalar(1), cv::FILLED);
  disc /= cv::sum(disc)[0];
  double tStereo = 0, tGuided = 0, tRender = 0;
  for (auto _ : state) {
    cv::Mat ls;
    double ms[2];
    cv::Mat refined = OpenCvDisparity(in, &ls, ms);
    auto t2 = std::chrono::steady_clock::now();
    cv::Mat half, blurred, weight, up, wUp, outF;
    cv::resize(in.left, half, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA);
    cv::filter2D(half, blurred, -1, disc);
    cv::absdiff(refined, cv::Scalar(cv::mean(refined)[0]), weight);
    cv::resize(weight, wUp, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    cv::resize(blurred, up, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    cv::Mat w3;
    cv::cvtColor(wUp, w3, cv::COLOR_GRAY2BGR);
    cv::blendLinear(up, in.left, cv::Mat(wUp.size(), CV_32F, cv::Scalar(0.5)),
                    cv::Mat(wUp.size(), CV_32F, cv::Scalar(0.5)), outF);
    auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(outF.data);
    tStereo += ms[0];
    tGuided += ms[1];
    tRender += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sgbm_ms"] = tStereo / n;
  state.counters["guided_ms"] = tGuided / n;
  state.counters["render_ms"] = tRender / n;
}
BENCHMARK(BM_StillJobOpenCvChain)->Apply(StillArgs);

// The disparity half alone: CalcDisparityData (face, head and subject
// detection, then the engine's steps) on a handle that has run it before.
void BM_StillDisparity(benchmark::State& state) {
  const Pair& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe pair not installed");
    return;
  }
  StillHandle sh;
  auto job = [&]() { return QTX_VLIM_CalcDisparityData_W(sh.h, &in.frame[0], &in.frame[1], &kRequest); };
  MeasureRepeatedCalls(state, job, "the disparity calculation failed");
  KeptMemory(state, sh.h);
}
BENCHMARK(BM_StillDisparity)->Apply(StillArgs);

void BM_StillDisparityOpenCv(benchmark::State& state) {
  const Pair& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe pair not installed");
    return;
  }
  BenchCores cores(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  CvThreads threads(static_cast<int>(state.range(0)));
  double sum[2] = {0, 0}, cpu = 0;
  for (auto _ : state) {
    cv::Mat ls;
    double ms[2];
    const double c0 = CpuMs();
    cv::Mat refined = OpenCvDisparity(in, &ls, ms);
    cpu += CpuMs() - c0;
    benchmark::DoNotOptimize(refined.data);
    sum[0] += ms[0];
    sum[1] += ms[1];
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu / n;
  state.counters["sgbm_ms"] = sum[0] / n;
  state.counters["guided_ms"] = sum[1] / n;
}
BENCHMARK(BM_StillDisparityOpenCv)->Apply(StillArgs);

// The three detections CalcDisparityData runs on the main frame, on the
// handle's own detectors, in the export's order.
void BM_StillDetection(benchmark::State& state) {
  const Pair& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe pair not installed");
    return;
  }
  StillHandle sh;
  StillJob* c = static_cast<StillApiCtx*>(sh.h)->job;
  BenchCores cores(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // The faces on the engine's four-thread pool, as the still job runs them.
  FaceDet_SetPool(c->faceDet, c->engine->pool4);
  double ms[3] = {0, 0, 0};
  IntRect rects[8];
  i32 codes[8];
  DetBoxList heads{};
  SubjectDetResult subjects;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    FaceInfo found{rects, 0, codes};
    FaceDet_Detect(0, c->faceDet, &in.frame[0], &found, nullptr, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    QHD_Detect(c->headDet, &in.frame[0], 0, 0, static_cast<u64>(-2), nullptr, &heads);
    auto t2 = std::chrono::steady_clock::now();
    SubjectDet_Process(0, c->subject->ctx, &in.frame[0], 0, &subjects);
    auto t3 = std::chrono::steady_clock::now();
    ms[0] += std::chrono::duration<double, std::milli>(t1 - t0).count();
    ms[1] += std::chrono::duration<double, std::milli>(t2 - t1).count();
    ms[2] += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["face_ms"] = ms[0] / n;
  state.counters["head_ms"] = ms[1] / n;
  state.counters["subject_ms"] = ms[2] / n;
}
BENCHMARK(BM_StillDetection)->Apply(StillArgs);

}  // namespace
