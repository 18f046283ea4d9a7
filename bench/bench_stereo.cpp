// The census stereo matcher at the engine's configuration (level 3, mode 7,
// the driver's starting window) on the aloe pair scaled to a long side of
// 1000, next to cv::StereoSGBM (same disparity range, block 5, HH4 and
// 3-way) with the same thread count. The matcher works on a grid of every
// other row (the full width, half the rows); SGBM runs on the full frame and,
// as Sgbm3WayHalf, on the same half-height grid (the even rows of both
// views); StereoBM on the full frame is the block-matching peer. The counter
// bad2 is the share of known-truth pixels that are missing or more than 2
// pixels off; same_bytes is 1 when the matcher's
// outputs still carry the checksum they had before its stages were
// reorganised for speed.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/census_stereo.h"
#include "bench_threads.h"

namespace {

struct StereoInput {
  bool ok = false;
  int W = 0, H = 0;
  cv::Mat leftGrey, rightGrey, gt;  // gt: disparity in pixels (0 unknown)
  cv::Mat leftHalf, rightHalf;      // the even rows of the grey views
  std::vector<u8> luma, chroma;     // NV21 of the left view
};

const StereoInput& Input() {
  static StereoInput in = [] {
    StereoInput s;
    const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
    cv::Mat l = cv::imread(dir + "aloeL.jpg"), r = cv::imread(dir + "aloeR.jpg");
    cv::Mat g = cv::imread(dir + "aloeGT.png", cv::IMREAD_UNCHANGED);
    if (l.empty() || r.empty() || g.empty()) return s;
    const double scale = 1000.0 / std::max(l.cols, l.rows);
    s.W = static_cast<int>(l.cols * scale) & ~1;
    s.H = static_cast<int>(l.rows * scale) & ~1;
    cv::Mat ls, rs, gf;
    cv::resize(l, ls, cv::Size(s.W, s.H), 0, 0, cv::INTER_AREA);
    cv::resize(r, rs, cv::Size(s.W, s.H), 0, 0, cv::INTER_AREA);
    g.convertTo(gf, CV_32F, scale);
    cv::resize(gf, s.gt, cv::Size(s.W, s.H), 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(ls, s.leftGrey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(rs, s.rightGrey, cv::COLOR_BGR2GRAY);
    s.leftHalf.create(s.H / 2, s.W, CV_8U);
    s.rightHalf.create(s.H / 2, s.W, CV_8U);
    for (int j = 0; j < s.H / 2; ++j) {
      s.leftGrey.row(2 * j).copyTo(s.leftHalf.row(j));
      s.rightGrey.row(2 * j).copyTo(s.rightHalf.row(j));
    }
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
    s.ok = true;
    return s;
  }();
  return in;
}

// FNV-1a over the bytes of a buffer, chained.
uint64_t Fnv(const void* data, size_t bytes, uint64_t h = 14695981039346656037ull) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// The checksums of the four outputs with a pool and without one (the
// guarded speckle filter judges regions across its four bands piecewise only
// with a pool). They change only with the matcher's results, never with a
// change made for speed.
constexpr uint64_t kCensusChecksum = 0xb05f25279e887475ull;
constexpr uint64_t kCensusChecksumNoPool = 0xd1cbd31cc6ec1869ull;

double BadShare(const cv::Mat& d, const cv::Mat& gt) {
  int bad = 0, total = 0;
  for (int y = 0; y < gt.rows; ++y)
    for (int x = 0; x < gt.cols; ++x) {
      const float t = gt.at<float>(y, x);
      if (t <= 0) continue;
      ++total;
      const float v = d.at<float>(y, x);
      if (!(v >= 0) || std::fabs(v - t) > 2.0f) ++bad;
    }
  return total ? static_cast<double>(bad) / total : 1.0;
}

void BM_Stereo_Census(benchmark::State& state) {
  const StereoInput& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe images missing");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  WorkerPool* pool = BenchPool(threads);
  CensusStereoParams params{};
  CensusStereo_LevelPreset(&params, 3);
  params.iMode = 7;
  const u32 bytes = CensusStereo_WorkSize(in.H, in.W, &params);
  std::vector<u8> block(bytes);
  const size_t n = static_cast<size_t>(in.W) * in.H;
  std::vector<u8> disp(n), raw(n), guard(n);
  std::vector<u32> conf(n);
  const IntRect region{0, 0, in.W, in.H};
  i32 count = 0, margin = 0;
  for (auto _ : state) {
    const MemHandle mgr = MMemMgrCreate(block.data(), bytes);
    const i32 st = CensusStereo_Run(pool, mgr, in.luma.data(), in.W, in.H, in.W, in.chroma.data(), in.W,
                                    in.rightGrey.data, static_cast<i32>(in.rightGrey.step), in.H, in.W, &region,
                                    nullptr, 0, 128, &count, &margin, nullptr, 0, disp.data(), raw.data(), in.W,
                                    conf.data(), in.W, guard.data(), in.W, &params);
    MMemMgrDestroy(mgr);
    if (st != VL_OK) {
      state.SkipWithError("CensusStereo_Run failed");
      break;
    }
    benchmark::DoNotOptimize(disp.data());
  }
  uint64_t h = Fnv(disp.data(), n);
  h = Fnv(raw.data(), n, h);
  h = Fnv(conf.data(), n * sizeof(u32), h);
  h = Fnv(guard.data(), n, h);
  const uint64_t want = pool ? kCensusChecksum : kCensusChecksumNoPool;
  state.counters["same_bytes"] = h == want ? 1 : 0;
  if (h != want) std::printf("census checksum 0x%016llx\n", static_cast<unsigned long long>(h));
  // Accuracy from the matcher's 16-bit map (rows read through the halved grid).
  const int Hs = in.H / 2, Ws = in.W;
  std::vector<i16> rd(Hs * Ws), rr(Hs * Ws);
  std::vector<u16> rc(Hs * Ws);
  std::vector<u8> rg(Hs * Ws);
  if (CensusStereo_RunMatcher(pool, 0, in.luma.data(), in.W, in.H, in.W, in.chroma.data(), in.W, in.rightGrey.data,
                              static_cast<i32>(in.rightGrey.step), in.H, in.W, &region, nullptr, 0, 128, &count,
                              &margin, nullptr, 0, &params, rd.data(), rr.data(), rc.data(), rg.data(), Hs, Ws,
                              0) == VL_OK) {
    cv::Mat d(in.H, in.W, CV_32F, cv::Scalar(NAN));
    for (int y = 0; y < in.H; ++y)
      for (int x = 0; x < in.W; ++x) {
        const int v = rd[std::min(y / 2, Hs - 1) * Ws + x];
        if (v > params.iDispMin * 16) d.at<float>(y, x) = v / 16.0f;
      }
    state.counters["bad2"] = BadShare(d, in.gt);
  }
  if (pool) WorkerPool_Destroy(pool);
}

void RunSgbm(benchmark::State& state, int mode, bool halfGrid) {
  const StereoInput& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe images missing");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  const int before = cv::getNumThreads();
  cv::setNumThreads(threads);
  const int bs = 5;
  cv::Ptr<cv::StereoSGBM> sgbm =
      cv::StereoSGBM::create(-15, 128, bs, 8 * bs * bs, 32 * bs * bs, 1, 0, 10, 100, 2, mode);
  const cv::Mat& l = halfGrid ? in.leftHalf : in.leftGrey;
  const cv::Mat& r = halfGrid ? in.rightHalf : in.rightGrey;
  cv::Mat d16;
  for (auto _ : state) {
    sgbm->compute(l, r, d16);
    benchmark::DoNotOptimize(d16.data);
  }
  // On the half grid every map row stands for two view rows.
  cv::Mat d(in.H, in.W, CV_32F, cv::Scalar(NAN));
  for (int y = 0; y < in.H; ++y)
    for (int x = 0; x < in.W; ++x) {
      const int v = d16.at<i16>(halfGrid ? std::min(y / 2, d16.rows - 1) : y, x);
      if (v >= -15 * 16) d.at<float>(y, x) = v / 16.0f;
    }
  state.counters["bad2"] = BadShare(d, in.gt);
  cv::setNumThreads(before);
}

// cv::StereoBM (block 9, its default prefilter and texture threshold) on
// the full frame, the same disparity window.
void BM_Stereo_BlockMatch(benchmark::State& state) {
  const StereoInput& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe images missing");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  const int before = cv::getNumThreads();
  cv::setNumThreads(threads);
  cv::Ptr<cv::StereoBM> bm = cv::StereoBM::create(128, 9);
  bm->setMinDisparity(-15);
  cv::Mat d16;
  for (auto _ : state) {
    bm->compute(in.leftGrey, in.rightGrey, d16);
    benchmark::DoNotOptimize(d16.data);
  }
  cv::Mat d(in.H, in.W, CV_32F, cv::Scalar(NAN));
  for (int y = 0; y < in.H; ++y)
    for (int x = 0; x < in.W; ++x) {
      const int v = d16.at<i16>(y, x);
      if (v >= -15 * 16) d.at<float>(y, x) = v / 16.0f;
    }
  state.counters["bad2"] = BadShare(d, in.gt);
  cv::setNumThreads(before);
}

void BM_Stereo_SgbmHH4(benchmark::State& state) { RunSgbm(state, cv::StereoSGBM::MODE_HH4, false); }
void BM_Stereo_Sgbm3Way(benchmark::State& state) { RunSgbm(state, cv::StereoSGBM::MODE_SGBM_3WAY, false); }
void BM_Stereo_Sgbm3WayHalf(benchmark::State& state) { RunSgbm(state, cv::StereoSGBM::MODE_SGBM_3WAY, true); }

}  // namespace

// Argument: threads (ours: BenchPool, the calling thread alone for one;
// SGBM: cv::setNumThreads).
BENCHMARK(BM_Stereo_Census)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stereo_Sgbm3Way)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stereo_Sgbm3WayHalf)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stereo_SgbmHH4)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stereo_BlockMatch)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
