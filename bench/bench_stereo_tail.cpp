// The census matcher's clean-up after selection on the aloe pair at long side
// 1000 (level 3, mode 7, the driver's starting window): a mixed-support
// invalidation, the border and guarded speckle filters, the point-pair tail
// with the occlusion fill, all of them in order (Cleanup), and the final
// widening of the maps. The inputs of
// the clean-up come from one run of the matcher's front on that pair; every
// iteration starts from a copy of them. RunFaults counts the minor page
// faults of a whole CensusStereo_Run with the caller's block kept between
// calls (faults_per_call: fresh pages mapped on every call).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/census_pipeline.h"
#include "refocus/stereo/census_stereo.h"
#include "refocus/stereo/cross_gradient.h"
#include "refocus/stereo/mixed_support.h"
#include "refocus/stereo/speckle.h"
#include "refocus/stereo/stereo_smooth.h"
#include "bench_threads.h"

namespace {

struct TailInput {
  // Turns true only when the last front stage returned VL_OK; an unreadable picture or a failed
  // stage leaves it false, and the benchmarks then skip.
  bool ok = false;
  // H and W are the full picture size, Hs and Ws the reduced size the maps live at. dMin is the
  // first disparity of the search window and N its length, so the last one is dMin + N - 1.
  i32 H = 0, W = 0, WB = 0, HB = 0, Hs = 0, Ws = 0, dMin = 0, N = 0;
  std::vector<u8> luma, chroma, aux;
  CensusStereoParams params{};
  std::vector<u16> RowDown, ColDown, RowUp, ColUp;
  // The maps after selection and the arms, as the clean-up finds them.
  std::vector<i16> disp, raw;
  std::vector<u16> conf;
  std::vector<u8> guard, arms;
};

// Builds the inputs once, on the first call, and hands every benchmark the same object. A failure
// is kept as well: later calls do not try again. The benchmarks call it before their timing loop,
// so the cost of the front stays out of their times.
const TailInput& Input() {
  static TailInput in = [] {
    TailInput t;
    const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
    cv::Mat l = cv::imread(dir + "aloeL.jpg"), r = cv::imread(dir + "aloeR.jpg");
    if (l.empty() || r.empty()) return t;
    const double scale = 1000.0 / std::max(l.cols, l.rows);
    // Both sides are cut to even numbers because the I420 conversion and the n / 4 chroma planes
    // need them. A 1280 x 1000 picture has scale 0.78125: the width becomes 1000, the height
    // 781.25, cut to 781 and then 780.
    t.W = static_cast<int>(l.cols * scale) & ~1;
    t.H = static_cast<int>(l.rows * scale) & ~1;
    cv::Mat ls, rs, rg, i420;
    cv::resize(l, ls, cv::Size(t.W, t.H), 0, 0, cv::INTER_AREA);
    cv::resize(r, rs, cv::Size(t.W, t.H), 0, 0, cv::INTER_AREA);
    cv::cvtColor(rs, rg, cv::COLOR_BGR2GRAY);
    t.aux.assign(rg.data, rg.data + static_cast<size_t>(t.W) * t.H);
    t.WB = t.W;
    t.HB = t.H;
    cv::cvtColor(ls, i420, cv::COLOR_BGR2YUV_I420);
    const size_t n = static_cast<size_t>(t.W) * t.H;
    t.luma.assign(i420.data, i420.data + n);
    t.chroma.resize(n / 2);
    // I420 stores the whole U plane and then the whole V plane, n / 4 bytes each, after the luma.
    // The loop interleaves them with V first, giving chroma rows of W bytes that line up with
    // every second luma row.
    const u8* U = i420.data + n;
    const u8* Vp = U + n / 4;
    for (size_t k = 0; k < n / 4; ++k) {
      t.chroma[2 * k] = Vp[k];
      t.chroma[2 * k + 1] = U[k];
    }
    CensusStereo_LevelPreset(&t.params, 3);
    // Set after the preset so that 7 stands whatever the preset stored. It must match the mode
    // given to CensusStereo_ModePenalties, to the transform driver and to TailState's ctx.
    t.params.iMode = 7;
    i32 margin = 0;
    // The bounds 0 and 128 come back as iLowerBound and iUpperBound in TailState and in the
    // CensusStereo_Run call; change them together.
    CensusStereo_ChooseWindow(0, 128, &t.dMin, &t.N, &margin);
    t.params.iDispMin = t.dMin;
    t.params.iDispNum = t.N;
    t.Hs = CensusStereo_ReducedSize(t.H, t.params.iRowDiv, t.params.iRowMul);
    t.Ws = CensusStereo_ReducedSize(t.W, t.params.iColDiv, t.params.iColMul);
    const i32 Hs = t.Hs, Ws = t.Ws, H = t.H, W = t.W;
    const size_t rn = static_cast<size_t>(Hs) * Ws;
    // The Down tables hold one entry per full-size row or column, the Up tables one per reduced
    // row or column. They are sized here because the builder gets bare pointers and cannot grow
    // them.
    t.RowDown.resize(H);
    t.ColDown.resize(W);
    t.RowUp.resize(Hs);
    t.ColUp.resize(Ws);
    CensusStereo_BuildIndexTables(H, W, Hs, Ws, t.params.iRowDiv, t.params.iRowMul, t.RowDown.data(),
                                  t.RowUp.data(), t.params.iColDiv, t.params.iColMul, t.ColDown.data(),
                                  t.ColUp.data());
    // The front of the level-3 pipeline, on the heap.
    std::vector<u8> smMain(n), smAux(n), rgb(3 * rn), grey(rn);
    // Four arm planes of rn bytes back to back: plane k starts at k * rn. TailState finds them by
    // the same rule.
    t.arms.resize(4 * rn);
    t.guard.resize(rn);
    t.disp.resize(rn);
    t.raw.resize(rn);
    t.conf.resize(rn);
    std::vector<i16> scratch(rn);
    const CensusStereoPenalties pen = CensusStereo_ModePenalties(7);
    // The volumes hold N entries per reduced pixel, hence the row pitch of Ws * N below. They are
    // local and freed when the lambda returns; only the maps, the guard and the arms stay in t.
    std::vector<u8> V(rn * t.N);
    std::vector<u16> S(rn * t.N);
    u8* const arms[4] = {&t.arms[0], &t.arms[rn], &t.arms[2 * rn], &t.arms[3 * rn]};
    i32 st = CensusStereo_BoxMean3x3(nullptr, t.luma.data(), W, smMain.data(), W, H, W);
    if (st == VL_OK) st = CensusStereo_BoxMean3x3(nullptr, t.aux.data(), W, smAux.data(), W, H, W);
    // Leaves early with ok still false, because the colour conversion below is not guarded by st
    // and would read unfinished smoothed planes.
    if (st != VL_OK) return t;
    CensusStereo_YuvToRgb(nullptr, smMain.data(), W, t.chroma.data(), W, H, W, rgb.data(), 3 * Ws, grey.data(), Ws,
                          Hs, Ws, t.RowUp.data(), t.ColUp.data());
    const IntRect region{0, 0, W, H};
    st = CensusStereo_TransformDriver(nullptr, 0, smMain.data(), W, H, W, smAux.data(), W, W, &region, V.data(),
                                      Ws * t.N, Hs, Ws, t.dMin, t.N, 7, t.RowUp.data(), t.ColUp.data());
    if (st == VL_OK) st = CensusStereo_ColorArms(nullptr, 0, rgb.data(), 3 * Ws, arms, Ws, Hs, Ws);
    // Needs the arms from the step before, so the order of these two calls matters.
    if (st == VL_OK)
      st = CensusStereo_CrossGradientMap(nullptr, 0, grey.data(), Ws, arms[0], arms[1], arms[2], arms[3], Ws,
                                         t.guard.data(), Ws, Hs, Ws);
    // Division of iColDiv by iColMul rounded to nearest instead of down: 5 over 2 gives (5 + 1) /
    // 2 = 3, and 4 over 3 gives (4 + 1) / 3 = 1.
    const i32 s = (t.params.iColDiv + t.params.iColMul / 2) / t.params.iColMul;
    // V is passed as both volume arguments, so no second 8-bit volume is allocated. The raw map
    // goes in before the selected one; both are i16 pointers, so the compiler would not notice a
    // swap.
    if (st == VL_OK)
      st = CensusStereo_FilterAndAggregateLR(nullptr, grey.data(), Ws, arms, Ws, V.data(), V.data(), S.data(),
                                             Ws * t.N, t.raw.data(), t.disp.data(), scratch.data(), Ws,
                                             t.conf.data(), Ws, s, Hs, Ws, t.dMin, t.N, &pen, W, t.ColDown.data(),
                                             t.ColUp.data());
    t.ok = st == VL_OK;
    return t;
  }();
  return in;
}

// A matcher object over heap copies of the clean-up's inputs.
struct TailState {
  // A reference, not a copy: the TailInput must outlive this object, which holds for the static
  // one from Input().
  const TailInput& in;
  std::vector<u8> block;
  CensusStereoCtx ctx{};
  // Points into the shared input's arms. They are not copied and Reset does not restore them, so
  // stages may only read them.
  const u8* arms[4];
  // Seven bytes per reduced pixel: two each for confidence, disparity and raw disparity, one for
  // the guard. With n = 7500 the planes start at 0, 15000, 30000 and 45000 of 52500 bytes. The
  // one-byte plane comes last, so the 16-bit planes stay at even offsets. ctx points into this
  // block, so a copied TailState would still work on the first one's memory.
  explicit TailState(const TailInput& i) : in(i), block(7 * static_cast<size_t>(i.Hs) * i.Ws) {
    const size_t n = static_cast<size_t>(in.Hs) * in.Ws;
    ctx.iLevel = 3;
    ctx.iMode = 7;
    ctx.iDispMin = in.dMin;
    ctx.iDispNum = in.N;
    ctx.iRowDiv = in.params.iRowDiv;
    ctx.iRowMul = in.params.iRowMul;
    ctx.iColDiv = in.params.iColDiv;
    ctx.iColMul = in.params.iColMul;
    ctx.hMem = 0;
    ctx.pBlock = block.data();
    ctx.pConf = reinterpret_cast<u16*>(block.data());
    ctx.pDisp = reinterpret_cast<i16*>(block.data() + 2 * n);
    ctx.pRawDisp = reinterpret_cast<i16*>(block.data() + 4 * n);
    ctx.pGuard = block.data() + 6 * n;
    // Pitches count elements, not bytes, which is why the 16-bit maps and the 8-bit guard share
    // one value.
    ctx.iDispPitch = ctx.iConfPitch = ctx.iGuardPitch = in.Ws;
    ctx.iRows = in.Hs;
    ctx.iCols = in.Ws;
    ctx.iLowerBound = 0;
    ctx.iUpperBound = 128;
    for (i32 k = 0; k < 4; ++k) arms[k] = in.arms.data() + k * n;
    // Comes last because it copies through the ctx pointers set above.
    Reset();
  }
  // Restores the contents of the four maps only; the other ctx fields keep whatever a stage left
  // in them.
  void Reset() {
    const size_t n = static_cast<size_t>(in.Hs) * in.Ws;
    std::memcpy(ctx.pDisp, in.disp.data(), 2 * n);
    std::memcpy(ctx.pRawDisp, in.raw.data(), 2 * n);
    std::memcpy(ctx.pConf, in.conf.data(), 2 * n);
    std::memcpy(ctx.pGuard, in.guard.data(), n);
  }
};

// The pool may be null, which the stages take as running without one. The caller owns it and
// destroys it after its loop.
WorkerPool* PoolFor(benchmark::State& state) { return BenchPool(static_cast<int>(state.range(0))); }

// The whole clean-up: mixed support twice, both speckle filters, the
// point-pair tail without pairs and the occlusion fill.
void BM_StereoTail_Cleanup(benchmark::State& state) {
  const TailInput& in = Input();
  if (!in.ok) return state.SkipWithError("aloe front failed");
  WorkerPool* pool = PoolFor(state);
  TailState t(in);
  for (auto _ : state) {
    // The stages overwrite the maps, so without this the second iteration would clean an already
    // cleaned map. The copy is inside the timed region; BM_StereoTail_Reset measures it alone, so
    // 10 ms here with 0.5 ms there means 9.5 ms of clean-up.
    t.Reset();
    i32 st = CensusStereo_CleanupLevel3(&t.ctx, pool, t.arms, in.Ws);
    if (st == VL_OK)
      st = CensusStereo_PointPairStage(&t.ctx, pool, in.luma.data(), in.W, in.H, in.W, in.RowDown.data(),
                                       in.ColDown.data(), 2);
    CensusStereo_FillOcclusions(pool, t.ctx.pDisp, t.ctx.iDispPitch, t.ctx.pConf, t.ctx.iConfPitch, in.Hs, in.Ws,
                                in.dMin, 0x2000);
    if (st != VL_OK) {
      state.SkipWithError("clean-up failed");
      break;
    }
    benchmark::DoNotOptimize(t.ctx.pDisp);
  }
  if (pool) WorkerPool_Destroy(pool);
}

// The copy of the inputs every iteration starts with.
void BM_StereoTail_Reset(benchmark::State& state) {
  const TailInput& in = Input();
  if (!in.ok) return state.SkipWithError("aloe front failed");
  TailState t(in);
  for (auto _ : state) {
    t.Reset();
    benchmark::DoNotOptimize(t.ctx.pDisp);
  }
}

void BM_StereoTail_Mixed(benchmark::State& state) {
  const TailInput& in = Input();
  if (!in.ok) return state.SkipWithError("aloe front failed");
  WorkerPool* pool = PoolFor(state);
  TailState t(in);
  for (auto _ : state) {
    t.Reset();
    CensusStereo_GuardRefineMap(pool, 0, t.ctx.pDisp, in.Ws, t.arms, in.Ws, in.Hs, in.Ws, in.dMin, in.N);
    benchmark::DoNotOptimize(t.ctx.pDisp);
  }
  if (pool) WorkerPool_Destroy(pool);
}

// The border-seeded speckle filter and then the guarded one, as the clean-up
// runs them (one pass over the map's regions).
void BM_StereoTail_Speckles(benchmark::State& state) {
  const TailInput& in = Input();
  if (!in.ok) return state.SkipWithError("aloe front failed");
  WorkerPool* pool = PoolFor(state);
  TailState t(in);
  // One thirty-second of the rows, but at least 15: 600 rows give 18, and anything below 512 gives
  // 15.
  const i32 b = std::max(in.Hs >> 5, 15);
  for (auto _ : state) {
    t.Reset();
    // The last two margins grow by the window's reach to each side of zero. With b = 15, dMin =
    // -16 and N = 128 they are 15 + 111 = 126 and 15 + 16 = 31; a window starting at 0 leaves the
    // last one at 15.
    CensusStereo_FilterSpecklesBorderGuarded(pool, 0, t.ctx.pDisp, in.Ws, t.ctx.pGuard, in.Ws, in.Hs, in.Ws, 12,
                                             in.dMin, 64, 32, b, b, b + std::max(in.dMin + in.N - 1, 0),
                                             b - std::min(in.dMin, 0));
    benchmark::DoNotOptimize(t.ctx.pDisp);
  }
  if (pool) WorkerPool_Destroy(pool);
}

// The same two calls that end the Cleanup loop, but on maps straight from selection, not cleaned
// ones. Its time is therefore not an exact share of Cleanup's.
void BM_StereoTail_PointPairs(benchmark::State& state) {
  const TailInput& in = Input();
  if (!in.ok) return state.SkipWithError("aloe front failed");
  WorkerPool* pool = PoolFor(state);
  TailState t(in);
  for (auto _ : state) {
    t.Reset();
    CensusStereo_PointPairStage(&t.ctx, pool, in.luma.data(), in.W, in.H, in.W, in.RowDown.data(),
                                in.ColDown.data(), 2);
    CensusStereo_FillOcclusions(pool, t.ctx.pDisp, t.ctx.iDispPitch, t.ctx.pConf, t.ctx.iConfPitch, in.Hs, in.Ws,
                                in.dMin, 0x2000);
    benchmark::DoNotOptimize(t.ctx.pDisp);
  }
  if (pool) WorkerPool_Destroy(pool);
}

// Needs no TailState: the inputs are only read, and the results go to separate full-size buffers,
// so each iteration repeats the same work. The confidence widens from 16 to 32 bits, while both
// disparity maps go from 16 bits to 8.
void BM_StereoTail_Expand(benchmark::State& state) {
  const TailInput& in = Input();
  if (!in.ok) return state.SkipWithError("aloe front failed");
  WorkerPool* pool = PoolFor(state);
  const size_t n = static_cast<size_t>(in.W) * in.H;
  std::vector<u8> disp(n), raw(n), guard(n);
  std::vector<u32> conf(n);
  for (auto _ : state) {
    CensusStereo_ExpandMaps(pool, in.disp.data(), in.raw.data(), in.Ws, in.conf.data(), in.Ws, in.guard.data(), in.Ws,
                            in.Hs, in.Ws, disp.data(), in.W, raw.data(), in.W, conf.data(), in.W, guard.data(), in.W,
                            in.H, in.W, in.dMin, in.N, in.RowDown.data(), in.ColDown.data());
    benchmark::DoNotOptimize(disp.data());
  }
  if (pool) WorkerPool_Destroy(pool);
}

// A running total for all threads of the process since its start; only the difference of two
// readings means anything.
long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void BM_StereoTail_RunFaults(benchmark::State& state) {
  const TailInput& in = Input();
  if (!in.ok) return state.SkipWithError("aloe front failed");
  WorkerPool* pool = PoolFor(state);
  // A private copy, because the shared input is const and the calls below take a pointer to
  // changeable parameters.
  CensusStereoParams params = in.params;
  const u32 bytes = CensusStereo_WorkSize(in.H, in.W, &params);
  std::vector<u8> block(bytes);
  const size_t n = static_cast<size_t>(in.W) * in.H;
  std::vector<u8> disp(n), raw(n), guard(n);
  std::vector<u32> conf(n);
  const IntRect region{0, 0, in.W, in.H};
  i32 count = 0, margin = 0;
  // Every call builds a new memory manager over the same block and destroys it before returning,
  // on failure too. The block's pages therefore stay mapped from call to call, and the faults
  // counted come from elsewhere.
  auto run = [&] {
    const MemHandle mgr = MMemMgrCreate(block.data(), bytes);
    const i32 st = CensusStereo_Run(pool, mgr, in.luma.data(), in.W, in.H, in.W, in.chroma.data(), in.W,
                                    in.aux.data(), in.W, in.H, in.W, &region, nullptr, 0, 128, &count, &margin,
                                    nullptr, 0, disp.data(), raw.data(), in.W, conf.data(), in.W, guard.data(), in.W,
                                    &params);
    MMemMgrDestroy(mgr);
    return st;
  };
  // Two warm-up calls: the caller's block and the allocator's own pools are
  // touched once before counting.
  run();
  run();
  long faults = 0;
  for (auto _ : state) {
    const long before = MinorFaults();
    if (run() != VL_OK) {
      state.SkipWithError("CensusStereo_Run failed");
      break;
    }
    faults += MinorFaults() - before;
  }
  // kAvgIterations divides the total by the iteration count: 300 faults over 100 iterations are
  // reported as 3.
  state.counters["faults_per_call"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  if (pool) WorkerPool_Destroy(pool);
}

}  // namespace

// Argument: threads (BenchPool: the calling thread alone for one).
BENCHMARK(BM_StereoTail_Cleanup)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
// Takes no thread argument, since the function never reads state.range(0).
BENCHMARK(BM_StereoTail_Reset)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time is used because the pool's threads do part of the work, which the calling
// thread's processor time would miss.
BENCHMARK(BM_StereoTail_Mixed)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoTail_Speckles)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoTail_PointPairs)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoTail_Expand)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoTail_RunFaults)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
