// HDR image services next to their peers on the same input:
// - 4000x3000 NV21 to the factor-8 working frame (500x374, three planes) at
//   1 and 4 threads (ours in row bands of the frame, one per thread) against
//   cv::resize(INTER_AREA) of the luma and the interleaved chroma planes;
// - the in-place box filter (1000x750, 8-bit mean) at radii 1 to 64 against
//   cv::boxFilter with replicated borders, one thread;
// - the pooled crop-and-resize (8 threads, bicubic and exact doubling)
//   against cv::resize(INTER_CUBIC) on 8 threads.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "bench_threads.h"
#include "common/worker_pool.h"
#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_convert.h"
#include "hdr/hdr_resize.h"

namespace {

// Pairs three image operations with OpenCV calls on the same synthetic data: reduction to a small
// working frame, box filtering and crop-and-resize. Source planes are function-level statics,
// built once and reused, while outputs belong to a single benchmark run. The frame structs hold
// raw pointers into vectors beside them, so those owners must stay alive and in place while a call
// uses them. The output height is rounded down to an even number: 3000 / 16 = 187 blocks, hence
// 374 rows rather than 375.
constexpr int kW = 4000, kH = 3000, kFactor = 8, kOutW = kW / kFactor, kOutH = (kH / (2 * kFactor)) * 2;

// Sets OpenCV's thread count for one scope. The old count is read in the initialiser, before the
// body changes it, and the destructor puts it back so that later benchmarks aren't affected.
struct CvThreads {
  int old;
  explicit CvThreads(int n) : old(cv::getNumThreads()) { cv::setNumThreads(n); }
  ~CvThreads() { cv::setNumThreads(old); }
};

// A camera-like NV21 frame: smooth luma with noise, slowly varying chroma.
struct Nv21Frame {
  std::vector<uint8_t> y, vu;
  ImageFrame f{};
  Nv21Frame() : y(static_cast<size_t>(kW) * kH), vu(static_cast<size_t>(kW) * (kH / 2)) {
    std::mt19937 rng(3);
    // The ramp exceeds 8 bits and wraps in the cast: the last pixel reaches (249 + 249) * 3 = 1494
    // before noise. The plane is therefore a series of smooth ramps with sharp drops between them.
    for (int r = 0; r < kH; ++r)
      for (int x = 0; x < kW; ++x) y[static_cast<size_t>(r) * kW + x] = static_cast<uint8_t>((x / 16 + r / 12) * 3 + (rng() & 15));
    // Here x counts bytes, so a V and U pair spans two steps; the values stay between 110 and 149,
    // close to neutral.
    for (int r = 0; r < kH / 2; ++r)
      for (int x = 0; x < kW; ++x) vu[static_cast<size_t>(r) * kW + x] = static_cast<uint8_t>(110 + (x / 64 + r / 40) % 40);
    f.uPixFmt = 0x802;
    f.iWidth = kW;
    f.iHeight = kH;
    // These pointers refer to this object's own vectors. A copied Nv21Frame would still point at
    // the original's pixels, which is why Frame() hands out a reference.
    f.pu8Plane[0] = y.data();
    f.pu8Plane[1] = vu.data();
    f.iPitch[0] = f.iPitch[1] = kW;
  }
};

const Nv21Frame& Frame() {
  static const Nv21Frame frame;
  return frame;
}

struct WorkFrame {
  std::vector<uint8_t> p[3];
  ImageFrame f{};
  WorkFrame() {
    for (int i = 0; i < 3; ++i) {
      p[i].assign(static_cast<size_t>(kOutW) * kOutH, 0);
      f.pu8Plane[i] = p[i].data();
      f.iPitch[i] = kOutW;
    }
    f.uPixFmt = 0x604;
    f.iWidth = kOutW;
    f.iHeight = kOutH;
  }
};

// One band of output rows: the source rectangle of its 16-row blocks.
struct ConvertBand {
  const ImageFrame* src;
  ImageFrame dst;
  IntRect rect;
};

// Runs one band on its own. Bands write disjoint output rows and only read the source, so they
// need no locking among themselves.
void ConvertBandTask(void* arg) {
  ConvertBand* b = static_cast<ConvertBand*>(arg);
  HdrConvert_ToWorkFormat(b->src, &b->dst, &b->rect, kFactor, nullptr);
}

void BM_Hdr_NV21ToWork_Factor8_4000x3000(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const Nv21Frame& src = Frame();
  WorkFrame out;
  WorkerPool* pool = BenchPool(threads);
  // Bands of whole 16-row blocks (2k rows of the source, 2 output rows).
  const int blocks = kOutH / 2;
  std::vector<ConvertBand> bands(threads);
  // Integer division spreads the remainder: with 4 threads the 187 blocks split at 0, 46, 93, 140
  // and 187. Each band's end is the next one's start, so no block is lost or done twice.
  for (int t = 0; t < threads; ++t) {
    const int b0 = blocks * t / threads, b1 = blocks * (t + 1) / threads;
    bands[t].src = &src.f;
    // The copied header keeps the pitch and format; only the height and the plane pointers are
    // then narrowed to the band, making it look like a complete, shorter frame.
    bands[t].dst = out.f;
    bands[t].dst.iHeight = 2 * (b1 - b0);
    for (int p = 0; p < 3; ++p) bands[t].dst.pu8Plane[p] = out.p[p].data() + static_cast<size_t>(2 * b0) * kOutW;
    // Right and bottom are inclusive, hence the - 1. The last band ends at source row 16 * 187 - 1
    // = 2991, so the final 8 rows are not read.
    bands[t].rect = IntRect{0, 16 * b0, kW - 1, 16 * b1 - 1};
  }
  for (auto _ : state) {
    WorkerPool_RunBands(pool, ConvertBandTask, bands.data(), sizeof(ConvertBand), threads);
    benchmark::DoNotOptimize(out.p[0].data());
    // Forces the writes to memory to count as observable, so the compiler can't drop or defer them
    // across iterations.
    benchmark::ClobberMemory();
  }
  if (pool) WorkerPool_Destroy(pool);
}

void BM_Hdr_CvResizeAreaBothPlanes_4000x3000(benchmark::State& state) {
  const CvThreads cvt(static_cast<int>(state.range(0)));
  const Nv21Frame& src = Frame();
  const cv::Mat y(kH, kW, CV_8UC1, const_cast<uint8_t*>(src.y.data()));
  // Viewing the bytes as 2000 x 1500 two-channel pixels keeps V and U apart during averaging.
  // Chroma shrinks by about 4 where luma shrinks by about 8, and both end at 500 x 374.
  const cv::Mat vu(kH / 2, kW / 2, CV_8UC2, const_cast<uint8_t*>(src.vu.data()));
  cv::Mat oy, ovu;
  for (auto _ : state) {
    cv::resize(y, oy, cv::Size(kOutW, kOutH), 0, 0, cv::INTER_AREA);
    cv::resize(vu, ovu, cv::Size(kOutW, kOutH), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(oy.data);
    benchmark::DoNotOptimize(ovu.data);
  }
}

// Box filter of a 1000x750 plane, mean of (2r + 1)^2 with replicated edges.
const std::vector<uint8_t>& BoxPlane() {
  static const std::vector<uint8_t> p = [] {
    std::vector<uint8_t> v(1000 * 750);
    std::mt19937 rng(5);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return p;
}

void BM_Hdr_BoxBlurU8_1000x750(benchmark::State& state) {
  const int r = static_cast<int>(state.range(0));
  std::vector<uint8_t> plane = BoxPlane();
  for (auto _ : state) {
    state.PauseTiming();
    // The filter overwrites its input, so the noise is restored outside the timing; otherwise
    // later iterations would blur an already blurred plane.
    plane = BoxPlane();
    state.ResumeTiming();
    HdrBoxBlur_U8(0, plane.data(), 1000, 750, 1000, r, 1);
    benchmark::DoNotOptimize(plane.data());
    benchmark::ClobberMemory();
  }
}

void BM_Hdr_CvBoxFilter_1000x750(benchmark::State& state) {
  const CvThreads cvt(1);
  const int r = static_cast<int>(state.range(0));
  std::vector<uint8_t> plane = BoxPlane();
  cv::Mat in(750, 1000, CV_8UC1, plane.data()), out;
  for (auto _ : state) {
    state.PauseTiming();
    plane = BoxPlane();
    in = cv::Mat(750, 1000, CV_8UC1, plane.data());
    state.ResumeTiming();
    // The window is 2r + 1 wide, from 3 at radius 1 to 129 at radius 64. Depth -1 keeps 8-bit
    // output, and true divides by the window area to give a mean.
    cv::boxFilter(in, out, -1, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}

// Crop-resize on 8 threads: a 1000x750 crop of a 4000x3000 plane to
// 1600x1200 (bicubic), and the whole 1000x750 plane doubled.
struct Plane {
  std::vector<uint8_t> bytes;
  ImageFrame f{};
  // With fill off, the vector's zero initialisation is left as it is, which is enough for a
  // destination.
  Plane(int w, int h, bool fill) : bytes(static_cast<size_t>(w) * h) {
    if (fill) {
      std::mt19937 rng(11);
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) bytes[static_cast<size_t>(r) * w + x] = static_cast<uint8_t>((x / 8 + r / 6) * 5 + (rng() & 7));
    }
    f.uPixFmt = 0x001;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = bytes.data();
    f.iPitch[0] = w;
  }
};

void BM_Hdr_CropResizeBicubic8T_1000x750_to_1600x1200(benchmark::State& state) {
  static const Plane src(kW, kH, true);
  Plane dst(1600, 1200, false);
  // The corners are left, top, right, bottom with the last two exclusive: 2500 - 1500 = 1000 and
  // 1850 - 1100 = 750, the same area as the cv::Rect below.
  const u32 rect[4] = {1500, 1100, 2500, 1850};
  for (auto _ : state) {
    HdrPlane_CropResizePooled(0, &src.f, &dst.f, rect, 1);
    benchmark::DoNotOptimize(dst.bytes.data());
    benchmark::ClobberMemory();
  }
}

void BM_Hdr_CvResizeCubic8T_1000x750_to_1600x1200(benchmark::State& state) {
  const CvThreads cvt(8);
  static const Plane src(kW, kH, true);
  // The crop is a view into the full plane with its 4000-byte step, so no pixels are copied before
  // the resize.
  const cv::Mat crop = cv::Mat(kH, kW, CV_8UC1, const_cast<uint8_t*>(src.bytes.data()))(cv::Rect(1500, 1100, 1000, 750));
  cv::Mat out;
  for (auto _ : state) {
    cv::resize(crop, out, cv::Size(1600, 1200), 0, 0, cv::INTER_CUBIC);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_Hdr_Upscale2x8T_1000x750(benchmark::State& state) {
  static const Plane src(1000, 750, true);
  Plane dst(2000, 1500, false);
  for (auto _ : state) {
    // No rectangle is passed, so the entire source is scaled by exactly 2 in both directions.
    HdrPlane_CropResizePooled(0, &src.f, &dst.f, nullptr, 1);
    benchmark::DoNotOptimize(dst.bytes.data());
    benchmark::ClobberMemory();
  }
}

void BM_Hdr_CvResizeCubic8T_1000x750_to_2000x1500(benchmark::State& state) {
  const CvThreads cvt(8);
  static const Plane src(1000, 750, true);
  const cv::Mat in(750, 1000, CV_8UC1, const_cast<uint8_t*>(src.bytes.data()));
  cv::Mat out;
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(2000, 1500), 0, 0, cv::INTER_CUBIC);
    benchmark::DoNotOptimize(out.data);
  }
}

}  // namespace

// Wall-clock time is needed where pool or OpenCV threads do the work, since the CPU time of the
// calling thread would leave theirs out. The box filters run on one thread and keep the default.
BENCHMARK(BM_Hdr_NV21ToWork_Factor8_4000x3000)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdr_CvResizeAreaBothPlanes_4000x3000)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdr_BoxBlurU8_1000x750)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdr_CvBoxFilter_1000x750)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdr_CropResizeBicubic8T_1000x750_to_1600x1200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdr_CvResizeCubic8T_1000x750_to_1600x1200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdr_Upscale2x8T_1000x750)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdr_CvResizeCubic8T_1000x750_to_2000x1500)->UseRealTime()->Unit(benchmark::kMillisecond);
