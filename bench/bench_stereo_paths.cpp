// The matcher's path back end alone (four path directions, the 16-bit sum,
// the winner selection, the other view and the left-right check) on a cost
// volume of the matcher's size: the aloe pair's even rows at a long side of
// 1000, 128 disparities, absolute grey differences capped at the matcher's
// cost ceiling. Ours only: the peer is the whole matcher's benchmark. The
// counter digest is an FNV-1a of the outputs, equal across thread counts.
// Second argument: 1 keeps the sum volume (in the digest), 0 leaves it as
// working memory, as the matcher does (the digest then covers the maps
// only).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/worker_pool.h"
#include "refocus/stereo/sgm_paths_lr.h"
#include "bench_threads.h"

namespace {

struct PathInput {
  bool ok = false;
  int H = 0, W = 0, D = 128, dmin = 0;
  std::vector<u8> cost, guide;
  std::vector<i16> cols;
};

const PathInput& Input() {
  static PathInput in = [] {
    PathInput s;
    const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
    cv::Mat l = cv::imread(dir + "aloeL.jpg", cv::IMREAD_GRAYSCALE), r = cv::imread(dir + "aloeR.jpg", cv::IMREAD_GRAYSCALE);
    if (l.empty() || r.empty()) return s;
    const double scale = 1000.0 / std::max(l.cols, l.rows);
    const int W = static_cast<int>(l.cols * scale) & ~1, H = static_cast<int>(l.rows * scale) & ~1;
    cv::Mat ls, rs;
    cv::resize(l, ls, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    cv::resize(r, rs, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    s.W = W;
    s.H = H / 2;
    const int D = s.D;
    s.cost.resize(size_t(s.H) * W * D);
    s.guide.resize(size_t(s.H) * W);
    for (int y = 0; y < s.H; ++y) {
      const u8* a = ls.ptr<u8>(2 * y);
      const u8* b = rs.ptr<u8>(2 * y);
      for (int x = 0; x < W; ++x) {
        s.guide[size_t(y) * W + x] = a[x];
        for (int d = 0; d < D; ++d) {
          const int disp = s.dmin + D - 1 - d;
          const int xr = std::max(x - disp, 0);
          s.cost[(size_t(y) * W + x) * D + d] = u8(std::min(158, 2 * std::abs(a[x] - b[xr])));
        }
      }
    }
    s.cols.resize(W);
    for (int x = 0; x < W; ++x) s.cols[x] = i16(x);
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

void BM_Stereo_PathBackEnd(benchmark::State& state) {
  const PathInput& in = Input();
  if (!in.ok) {
    state.SkipWithError("aloe images missing");
    return;
  }
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  const i32 keepSum = static_cast<i32>(state.range(1));
  const size_t n = size_t(in.H) * in.W;
  std::vector<i16> sum(n * in.D), raw(n), cons(n), other(n);
  std::vector<u16> conf(n);
  for (auto _ : state) {
    const i32 st = CensusStereo_AggregatePathsLR(pool, 0, in.cost.data(), in.W * in.D, sum.data(), in.W * in.D,
                                                 in.guide.data(), in.W, raw.data(), cons.data(), other.data(), in.W,
                                                 conf.data(), in.W, in.H, in.W, in.dmin, in.D, 20, 80, 1, 0, 1, in.W,
                                                 in.cols.data(), in.cols.data(), keepSum);
    if (st != VL_OK) {
      state.SkipWithError("CensusStereo_AggregatePathsLR failed");
      break;
    }
    benchmark::DoNotOptimize(sum.data());
  }
  uint64_t h = keepSum ? Fnv(sum.data(), sum.size() * 2) : 14695981039346656037ull;
  h = Fnv(raw.data(), n * 2, h);
  h = Fnv(cons.data(), n * 2, h);
  h = Fnv(other.data(), n * 2, h);
  h = Fnv(conf.data(), n * 2, h);
  state.counters["digest_lo"] = static_cast<double>(h & 0xffffff);
  if (pool) WorkerPool_Destroy(pool);
}

}  // namespace

BENCHMARK(BM_Stereo_PathBackEnd)
    ->ArgsProduct({{1, 4, 8}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
