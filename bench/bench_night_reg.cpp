// Night registration per frame at 1920x1080 and 4000x3000 (two-frame
// bursts of the generator: building.jpg enlarged, hand-held motion, ISO 1600
// noise) against the OpenCV chain on the same quarter-size luma: cv::FAST
// (threshold 10, the 300 strongest), cv::calcOpticalFlowPyrLK (21x21, level
// 1, 30 / 0.01, 1e-4) and cv::findHomography (RANSAC 1.0, 2000, 0.995); and
// each kernel against its OpenCV peer.
//
// Threads: state.range(0). Ours: the run's pool (N - 1 workers and the
// caller; none for 1); every frame task also gets a pool of 4 threads of its
// own, as the registration prescribes. OpenCV: cv::setNumThreads(N).
#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cstring>
#include <map>
#include <vector>

#include "bench_threads.h"
#include "night/align/night_reg_driver.h"
#include "night/night_boxmean.h"
#include "night/night_burst.h"
#include "night/registration/night_fast.h"
#include "night/registration/night_fits.h"
#include "night/registration/night_global.h"
#include "night/registration/night_lk.h"
#include "night/registration/night_reduce.h"

namespace {

// Builds the burst of a width on first request and hands out the cached one afterwards. The width
// alone is the key, so the height has to follow from it. References into a std::map survive later
// insertions, which lets a caller hold one burst while another width is added. The map has no
// lock.
const nightburst::Burst& BurstOf(int w) {
  static std::map<int, nightburst::Burst> cache;
  auto it = cache.find(w);
  if (it != cache.end()) return it->second;
  nightburst::BurstSpec spec;
  spec.photo = nightburst::OpencvData("building.jpg");
  spec.width = w;
  // Any width other than 1920 gets 3000 rows, so a new width in the Args lists needs its own
  // height here.
  spec.height = w == 1920 ? 1080 : 3000;
  spec.frames = 2;
  spec.seed = 38;
  return cache.emplace(w, nightburst::MakeBurst(spec)).first->second;
}

// A header over the first height rows of the NV21 image, where the Y plane lies; no pixels are
// copied, so writing through it would change the cached burst for later benchmarks.
cv::Mat Luma(const nightburst::Burst& b, int k) { return b.nv21[k].rowRange(0, b.height); }

void BM_NightReg_Run(benchmark::State& state) {
  // The pointers in fr are taken from this local object, which therefore has to live until the
  // loop ends.
  nightburst::Burst b = BurstOf(static_cast<int>(state.range(1)));
  // Null when one thread is asked for, hence the test before the destroy call at the end.
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  std::vector<f32> t[2], g[2], s[2];
  f32 *tp[2], *gp[2], *sp[2];
  for (int k = 0; k < 2; ++k) {
    // Nine floats make one 3x3 matrix: t and s hold one per frame, g holds 144 per frame, which is
    // 1296 floats.
    t[k].assign(9, 0), g[k].assign(9 * 144, 0), s[k].assign(9, 0);
    tp[k] = t[k].data(), gp[k] = g[k].data(), sp[k] = s[k].data();
  }
  const ImageFrame* fr[2] = {&b.frames[0], &b.frames[1]};
  for (auto _ : state) {
    // Puts the matrices back to identity so that no iteration starts from the result of the one
    // before. This small cost is part of the measured time.
    for (int k = 0; k < 2; ++k) NightReg_SetIdentity(tp[k], 1), NightReg_SetIdentity(gp[k], 144);
    NightAlignParams p;
    // The parameter block is cleared as raw bytes in each iteration, so nothing a run may leave in
    // it reaches the next one.
    std::memset(static_cast<void*>(&p), 0, sizeof(p));
    NightReg_Run(0, pool, fr, nullptr, nullptr, sp, &p, tp, 12, gp, 2, 0);
    benchmark::DoNotOptimize(gp[1]);
  }
  if (pool) WorkerPool_Destroy(pool);
}
// The first argument is the thread count, the second the frame width. Real time is needed because
// the default clock counts the CPU time of the main thread only and would miss the work done by
// the pool.
BENCHMARK(BM_NightReg_Run)->Args({1, 1920})->Args({4, 1920})->Args({1, 4000})->Args({4, 4000})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The reduction of both frames is inside the timed loop, so the chain is measured from full-size
// luma to homography. The burst is fetched before the loop and its generation is not timed.
void BM_NightReg_OpenCVChain(benchmark::State& state) {
  const nightburst::Burst& b = BurstOf(static_cast<int>(state.range(1)));
  // The OpenCV thread count is global to the process, so it is saved here and put back at the end;
  // otherwise later benchmarks would inherit it.
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  // Rounds up: 1920x1080 gives 480x270 and 4000x3000 gives 1000x750.
  const cv::Size q((b.width + 3) / 4, (b.height + 3) / 4);
  for (auto _ : state) {
    cv::Mat r, f;
    cv::resize(Luma(b, 0), r, q, 0, 0, cv::INTER_AREA);
    cv::resize(Luma(b, 1), f, q, 0, 0, cv::INTER_AREA);
    std::vector<cv::KeyPoint> kp;
    cv::FAST(r, kp, 10, true);
    // Keeps the strongest responses; ties with the last one kept also stay, so slightly more than
    // 300 points can remain.
    cv::KeyPointsFilter::retainBest(kp, 300);
    std::vector<cv::Point2f> p0, p1;
    cv::KeyPoint::convert(kp, p0);
    std::vector<uchar> st;
    std::vector<float> err;
    // Criteria type 3 is COUNT + EPS: a point stops after 30 iterations or once its step falls
    // below 0.01. A maximum level of 1 means two pyramid levels.
    cv::calcOpticalFlowPyrLK(r, f, p0, p1, st, err, cv::Size(21, 21), 1, cv::TermCriteria(3, 30, 0.01), 0, 1e-4);
    std::vector<cv::Point2f> a, c;
    // Drops the points whose tracking failed and scales the rest back to full size, so (100.25,
    // 50) becomes (401, 200). The RANSAC threshold of 1.0 is thus one full-size pixel, a quarter
    // of a pixel in the reduced images.
    for (size_t i = 0; i < st.size(); ++i)
      if (st[i]) a.push_back(p0[i] * 4.0f), c.push_back(p1[i] * 4.0f);
    // A homography needs at least four pairs and findHomography throws on fewer, so an empty
    // matrix stands in for that case.
    cv::Mat H = a.size() >= 4 ? cv::findHomography(a, c, cv::RANSAC, 1.0, cv::noArray(), 2000, 0.995) : cv::Mat();
    benchmark::DoNotOptimize(H.data);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightReg_OpenCVChain)->Args({1, 1920})->Args({4, 1920})->Args({1, 4000})->Args({4, 4000})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Kernels on the 4000x3000 luma (quarter 1000x750 where the
// registration works on it).

DenseMat View(const cv::Mat& m) {
  DenseMat d;
  DenseMat_Init(&d);
  // The element size covers all channels: 1 byte for CV_8UC1, 4 for CV_16SC2. The step is in
  // bytes. Only the pointer of m is passed on, so m should outlive the view.
  DenseMat_InitView(&d, m.rows, m.cols, static_cast<u32>(m.elemSize()), m.data, static_cast<u32>(m.step[0]));
  return d;
}

// Reduced once with OpenCV and then shared, so a kernel and its peer read identical pixels.
// Callers fetch it ahead of their loops, which keeps the reduction out of the timing.
const cv::Mat& QuarterLuma() {
  static cv::Mat q;
  if (q.empty()) cv::resize(Luma(BurstOf(4000), 0), q, cv::Size(1000, 750), 0, 0, cv::INTER_AREA);
  return q;
}

void BM_NightKernel_Quarter(benchmark::State& state) {
  const cv::Mat src = Luma(BurstOf(4000), 0);
  // The Mat constructor takes rows before columns, while cv::Size takes width first; both
  // benchmarks of this pair produce 1000x750.
  cv::Mat dst(750, 1000, CV_8UC1);
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  DenseMat s = View(src), d = View(dst);
  for (auto _ : state) NightImg_Quarter(pool, &s, &d);
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_NightKernel_Quarter)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_Quarter_OpenCVResizeArea(benchmark::State& state) {
  const cv::Mat src = Luma(BurstOf(4000), 0);
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  // Allocated by the first resize and reused afterwards, since the size and type stay the same.
  cv::Mat dst;
  for (auto _ : state) cv::resize(src, dst, cv::Size(1000, 750), 0, 0, cv::INTER_AREA);
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_Quarter_OpenCVResizeArea)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_PyrDown(benchmark::State& state) {
  const cv::Mat& src = QuarterLuma();
  cv::Mat dst(375, 500, CV_8UC1);
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  DenseMat s = View(src), d = View(dst);
  for (auto _ : state) NightImg_PyrDown(pool, &s, &d, 375, 500, 4);
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_NightKernel_PyrDown)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NightKernel_PyrDown_OpenCV(benchmark::State& state) {
  const cv::Mat& src = QuarterLuma();
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat dst;
  // Without a size argument pyrDown halves with rounding up, so 1000x750 becomes 500x375, the same
  // as the destination of our kernel.
  for (auto _ : state) cv::pyrDown(src, dst);
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_PyrDown_OpenCV)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NightKernel_Fast(benchmark::State& state) {
  const cv::Mat& src = QuarterLuma();
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  DenseMat s = View(src);
  NightArrayHolder<NightKeyPoint> kps;
  NightFastParams p{10, 1};
  for (auto _ : state) NightFast_Detect(&p, pool, &s, kps.get());
  // Detection time depends on how many corners are found, so the count is reported beside it for
  // comparison with the OpenCV peer.
  state.counters["corners"] = kps.size();
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_NightKernel_Fast)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NightKernel_Fast_OpenCV(benchmark::State& state) {
  const cv::Mat& src = QuarterLuma();
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  std::vector<cv::KeyPoint> kp;
  for (auto _ : state) cv::FAST(src, kp, 10, true);
  state.counters["corners"] = static_cast<double>(kp.size());
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_Fast_OpenCV)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NightKernel_BoxMean(benchmark::State& state) {
  const cv::Mat src = Luma(BurstOf(4000), 0);
  cv::Mat dst(src.size(), CV_8UC1);
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  // The last argument, 3, pairs with the 7x7 window of the OpenCV peer: 2 * 3 + 1 = 7.
  for (auto _ : state)
    NightImg_BoxBlurPlane(0, pool, src.data, src.cols, src.rows, static_cast<i32>(src.step[0]), dst.data, dst.cols, 3);
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_NightKernel_BoxMean)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_BoxMean_OpenCVBlur(benchmark::State& state) {
  const cv::Mat src = Luma(BurstOf(4000), 0);
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat dst;
  for (auto _ : state) cv::blur(src, dst, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_BoxMean_OpenCVBlur)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NightKernel_Scharr(benchmark::State& state) {
  const cv::Mat& src = QuarterLuma();
  // Two 16-bit values per pixel in one image, where the OpenCV peer needs two calls and writes two
  // separate planes.
  cv::Mat out(src.rows, src.cols, CV_16SC2);
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  DenseMat s = View(src), d = View(out);
  for (auto _ : state) NightLk_Derivatives(0, pool, &s, &d);
  if (pool) WorkerPool_Destroy(pool);
}
BENCHMARK(BM_NightKernel_Scharr)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NightKernel_Scharr_OpenCV(benchmark::State& state) {
  const cv::Mat& src = QuarterLuma();
  const int old = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat dx, dy;
  for (auto _ : state) {
    cv::Scharr(src, dx, CV_16S, 1, 0);
    cv::Scharr(src, dy, CV_16S, 0, 1);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_Scharr_OpenCV)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Homography fit of 300 pairs with 30 % outliers.
struct FitPairs {
  NightArrayHolder<NightPoint2f> s, d;
  // The same pairs once more in OpenCV's type, so that both fits solve the same problem without
  // converting inside the loop.
  std::vector<cv::Point2f> cs, cd;
};
// Generated on the first call from a fixed seed and kept until the process ends.
const FitPairs& Pairs() {
  static FitPairs* p = nullptr;
  if (p) return *p;
  p = new FitPairs;
  cv::RNG rng(3);
  for (int i = 0; i < 300; ++i) {
    const float x = rng.uniform(0.f, 4000.f), y = rng.uniform(0.f, 3000.f);
    // A nearly identical map with noise of sigma 0.2 on u only. Without noise (1000, 500) goes to
    // u = 1001 + 1 + 5 = 1007 and v = 499.5 - 3 = 496.5.
    float u = 1.001f * x + 0.002f * y + 5.f + static_cast<float>(rng.gaussian(0.2)), v = y * 0.999f - 3.f;
    // Three of every ten pairs, 90 of the 300, move 40 pixels to the right, far beyond the
    // threshold of 1.0. They all share this shift, so they agree with each other, but 210 pairs
    // support the true map.
    if (i % 10 < 3) u += 40;
    NightArray_PushBack(p->s.get(), NightPoint2f{x, y});
    NightArray_PushBack(p->d.get(), NightPoint2f{u, v});
    p->cs.emplace_back(x, y);
    p->cd.emplace_back(u, v);
  }
  return *p;
}

void BM_NightKernel_FitHomography(benchmark::State& state) {
  const FitPairs& p = Pairs();
  f64 m[9];
  // Has room for more than the 300 pairs; enlarge it if Pairs() grows past 500.
  u8 mask[500];
  for (auto _ : state) NightReg_FitHomography(p.s.get(), p.d.get(), m, mask, 1.0);
}
BENCHMARK(BM_NightKernel_FitHomography)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NightKernel_FitHomography_OpenCV(benchmark::State& state) {
  const FitPairs& p = Pairs();
  const int old = cv::getNumThreads();
  // Our fit is given no pool, so OpenCV is held to one thread as well.
  cv::setNumThreads(1);
  for (auto _ : state) {
    cv::Mat H = cv::findHomography(p.cs, p.cd, cv::RANSAC, 1.0, cv::noArray(), 2000, 0.995);
    benchmark::DoNotOptimize(H.data);
  }
  cv::setNumThreads(old);
}
BENCHMARK(BM_NightKernel_FitHomography_OpenCV)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
