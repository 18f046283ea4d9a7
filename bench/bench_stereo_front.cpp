// The front of the census matcher at level 3 / mode 7 on the aloe pair at a
// long side of 1000 (the input of BM_Stereo_Census): the 3x3 means of both
// views, the reduced colour and grey images, and the census and prefilter
// cost volume, each alone and all together, at 1, 4 and 8 threads. The
// label sum is a checksum of the stage's outputs, so that two builds can be
// compared byte for byte.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_threads.h"
#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/census_pipeline.h"
#include "refocus/stereo/census_stereo.h"
#include "refocus/stereo/census_transform.h"
#include "refocus/stereo/stereo_cost.h"
#include "refocus/stereo/stereo_smooth.h"

namespace {

struct FrontInput {
  bool ok = false;
  int W = 0, H = 0, Hs = 0, Ws = 0, dMin = 0, N = 0;
  std::vector<u8> luma, chroma, aux;
  std::vector<u16> rowDown, rowUp, colDown, colUp;
};

const FrontInput& Input() {
  static FrontInput in = [] {
    FrontInput s;
    const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
    cv::Mat l = cv::imread(dir + "aloeL.jpg"), r = cv::imread(dir + "aloeR.jpg");
    if (l.empty() || r.empty()) return s;
    const double scale = 1000.0 / std::max(l.cols, l.rows);
    s.W = static_cast<int>(l.cols * scale) & ~1;
    s.H = static_cast<int>(l.rows * scale) & ~1;
    cv::Mat ls, rs, rg;
    cv::resize(l, ls, cv::Size(s.W, s.H), 0, 0, cv::INTER_AREA);
    cv::resize(r, rs, cv::Size(s.W, s.H), 0, 0, cv::INTER_AREA);
    cv::cvtColor(rs, rg, cv::COLOR_BGR2GRAY);
    s.aux.assign(rg.data, rg.data + static_cast<size_t>(s.W) * s.H);
    cv::Mat i420;
    cv::cvtColor(ls, i420, cv::COLOR_BGR2YUV_I420);
    const int n = s.W * s.H;
    s.luma.assign(i420.data, i420.data + n);
    s.chroma.resize(n / 2);
    const u8* U = i420.data + n;
    const u8* V = U + n / 4;
    for (int k = 0; k < n / 4; ++k) {
      s.chroma[2 * k] = V[k];
      s.chroma[2 * k + 1] = U[k];
    }
    s.Hs = s.H / 2;
    s.Ws = s.W;
    s.rowDown.resize(s.H);
    s.rowUp.resize(s.Hs);
    s.colDown.resize(s.W);
    s.colUp.resize(s.Ws);
    CensusStereo_BuildIndexTables(s.H, s.W, s.Hs, s.Ws, 2, 1, s.rowDown.data(), s.rowUp.data(), 1, 1,
                                  s.colDown.data(), s.colUp.data());
    i32 margin = 0;
    CensusStereo_ChooseWindow(0, 128, &s.dMin, &s.N, &margin);
    s.ok = true;
    return s;
  }();
  return in;
}

uint64_t Fnv(const void* data, size_t bytes, uint64_t h = 14695981039346656037ull) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Which parts run: 1 the means, 2 the colour images, 4 the cost volume.
void RunFront(benchmark::State& state, int parts) {
  const FrontInput& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe images missing");
    return;
  }
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  const size_t n = static_cast<size_t>(in.Hs) * in.Ws, full = static_cast<size_t>(in.W) * in.H;
  std::vector<u8> smMain(full), smAux(full), rgb(3 * n), grey(n), V(n * in.N);
  CensusStereo_BoxMean3x3(pool, in.luma.data(), in.W, smMain.data(), in.W, in.H, in.W);
  CensusStereo_BoxMean3x3(pool, in.aux.data(), in.W, smAux.data(), in.W, in.H, in.W);
  const IntRect region{0, 0, in.W, in.H};
  // Working memory from a manager over one block, as the matcher's step
  // memory gives it (no fresh pages each call).
  std::vector<u8> block(64u << 20);
  const MemHandle mgr = MMemMgrCreate(block.data(), block.size());
  i32 st = VL_OK;
  for (auto _ : state) {
    if (parts & 1) {
      st |= CensusStereo_BoxMean3x3(pool, in.luma.data(), in.W, smMain.data(), in.W, in.H, in.W);
      st |= CensusStereo_BoxMean3x3(pool, in.aux.data(), in.W, smAux.data(), in.W, in.H, in.W);
    }
    if (parts & 2)
      CensusStereo_YuvToRgb(pool, smMain.data(), in.W, in.chroma.data(), in.W, in.H, in.W, rgb.data(), 3 * in.Ws,
                            grey.data(), in.Ws, in.Hs, in.Ws, in.rowUp.data(), in.colUp.data());
    if (parts & 4)
      st |= CensusStereo_TransformDriver(pool, mgr, smMain.data(), in.W, in.H, in.W, smAux.data(), in.W, in.W, &region,
                                         V.data(), in.Ws * in.N, in.Hs, in.Ws, in.dMin, in.N, 7, in.rowUp.data(),
                                         in.colUp.data());
    benchmark::DoNotOptimize(V.data());
  }
  MMemMgrDestroy(mgr);
  if (st != VL_OK) state.SkipWithError("a stage failed");
  uint64_t h = 0;
  if (parts & 1) h = Fnv(smAux.data(), full, Fnv(smMain.data(), full));
  if (parts & 2) h = Fnv(grey.data(), n, Fnv(rgb.data(), 3 * n, h));
  if (parts & 4) h = Fnv(V.data(), V.size(), h);
  char label[24];
  std::snprintf(label, sizeof label, "sum=%016llx", static_cast<unsigned long long>(h));
  state.SetLabel(label);
  if (pool) WorkerPool_Destroy(pool);
}

void BM_StereoFront_All(benchmark::State& state) { RunFront(state, 7); }
void BM_StereoFront_Mean(benchmark::State& state) { RunFront(state, 1); }
void BM_StereoFront_Colour(benchmark::State& state) { RunFront(state, 2); }
void BM_StereoFront_Cost(benchmark::State& state) { RunFront(state, 4); }

// The peer of the means and the colour conversion: OpenCV's 3x3 box filter of
// both views and its NV21 conversion of the full frame, same thread count.
void BM_StereoFront_OpenCvMeanColour(benchmark::State& state) {
  const FrontInput& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe images missing");
    return;
  }
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  std::vector<u8> nv21(in.luma);
  nv21.insert(nv21.end(), in.chroma.begin(), in.chroma.end());
  cv::Mat yuv(in.H * 3 / 2, in.W, CV_8UC1, nv21.data());
  cv::Mat l(in.H, in.W, CV_8UC1, const_cast<u8*>(in.luma.data()));
  cv::Mat a(in.H, in.W, CV_8UC1, const_cast<u8*>(in.aux.data()));
  cv::Mat sl, sa, bgr;
  for (auto _ : state) {
    cv::blur(l, sl, cv::Size(3, 3));
    cv::blur(a, sa, cv::Size(3, 3));
    cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV21);
    benchmark::DoNotOptimize(bgr.data);
  }
  cv::setNumThreads(prev);
}

// The front's kernels one at a time on the scalar path (second argument 0)
// or the vector path (1), one thread, to choose each kernel's x86 default:
// 0 the 3x3 mean, 1 the prefilter rows, 2 the 5x5 census rows, 3 the type-7
// costs, 4 the type-1 costs, 5 the type-3 costs.
void BM_StereoFront_Kernel(benchmark::State& state) {
  const FrontInput& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe images missing");
    return;
  }
  const int kernel = static_cast<int>(state.range(0));
  const VlPath path = state.range(1) ? VL_PATH_NEON : VL_PATH_C;
  const int W = in.W, H = in.H, Hs = in.Hs, N = in.N;
  const int padL = in.dMin + N - 1, Wp = W + padL - in.dMin;
  const size_t full = static_cast<size_t>(W) * H;
  std::vector<u8> sm(full), padded(static_cast<size_t>(W + 4) * (H + 4)), pv(static_cast<size_t>(Wp) * Hs);
  std::vector<u32> words(static_cast<size_t>(Wp) * Hs);
  std::vector<u8> V(static_cast<size_t>(Hs) * W * N);
  std::vector<i16> cols(W);
  for (int i = 0; i < W; ++i) cols[i] = static_cast<i16>(i);
  CensusStereo_BoxMean3x3(nullptr, in.luma.data(), W, sm.data(), W, H, W);
  CensusStereo_PadReflect(sm.data(), W, padded.data(), W + 4, H, W, 2, 2, 2, 2);
  CensusStereo_Census5x5Table(nullptr, padded.data() + 2 * (W + 4) + 2, W + 4, words.data() + padL, Wp, Hs, W,
                              in.rowUp.data());
  CensusStereo_PrefilterTable(nullptr, sm.data(), W, pv.data() + padL, Wp, Hs, W, in.rowUp.data(), 31);
  const u32* w0 = words.data() + padL;
  const u8* v0 = pv.data() + padL;
  VlSimd_ForcePath(path);
  for (auto _ : state) {
    switch (kernel) {
      case 0: CensusStereo_BoxMean3x3(nullptr, in.luma.data(), W, sm.data(), W, H, W); break;
      case 1:
        CensusStereo_PrefilterTable(nullptr, sm.data(), W, pv.data() + padL, Wp, Hs, W, in.rowUp.data(), 31);
        break;
      case 2:
        CensusStereo_Census5x5Table(nullptr, padded.data() + 2 * (W + 4) + 2, W + 4, words.data() + padL, Wp, Hs, W,
                                    in.rowUp.data());
        break;
      case 3:
        CensusStereo_HammingPrefilterCost(nullptr, w0, Wp, v0, Wp, w0, Wp, v0, Wp, 4, V.data(), W * N, in.dMin, N,
                                          Hs, W, cols.data());
        break;
      case 4:
        CensusStereo_HammingCost32(nullptr, w0, Wp, w0, Wp, V.data(), W * N, in.dMin, N, Hs, W, cols.data());
        break;
      default: CensusStereo_PrefilterCost(nullptr, v0, Wp, v0, Wp, V.data(), W * N, in.dMin, N, Hs, W, cols.data());
    }
    benchmark::DoNotOptimize(V.data());
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}

}  // namespace

BENCHMARK(BM_StereoFront_All)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoFront_Mean)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoFront_Colour)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoFront_Cost)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoFront_OpenCvMeanColour)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoFront_Kernel)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
