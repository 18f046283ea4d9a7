// Every allocation of a disparity calculation (with a face, so the posted
// segmentation task runs) and of a render (blob input, colour filter on)
// failed in turn on a fresh handle: each answer is VL_NO_MEMORY or the
// unfailed run's answer (a failure a step tolerates: a detector that finds
// nothing, a post filter that leaves the output unstyled), every network
// instance made is released, and in sanitizer builds no failure leaves a
// block unreachable.
//
// The segmentation network is a stand-in behind the engine's network table:
// its instance and its run take memory through the failure hook and answer
// VL_NO_MEMORY without it, so the walk covers the engine's handling of a
// failing network and leaves the CNN engine's own answers to its tests.
//
// A full walk takes minutes; by default a spread of failure indices runs,
// VLTEST_FULL_WALK=1 walks them all; either prints the table of answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/still_api.h"
#include "face/face_pattern.h"
#include "platform/mmem.h"
#include "support/detectors/detector_fixtures.h"
#include "support/fixtures.h"
#include "support/still_calib.h"
#include "support/still_frames.h"

#if defined(__SANITIZE_ADDRESS__)
#define VLTEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VLTEST_LSAN 1
#endif
#endif
#ifdef VLTEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Unreachable blocks since the last call (always false without LeakSanitizer).
bool LeakedSinceLastCheck() {
#ifdef VLTEST_LSAN
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

bool FullWalk() {
  const char* v = std::getenv("VLTEST_FULL_WALK");
  return v && v[0] == '1';
}

struct Scene {
  vltest::NvFrame main, aux;
};

// Three depth layers with a drawn face the built-in face tables find.
Scene FaceScene() {
  cv::Mat left, right, truth;
  vltest::SyntheticLayers(320, 240, 6, 18, 30, &left, &right, &truth);
  facetab::DrawFacePattern(left, cv::Point2f(160, 120), 110, 0);
  facetab::DrawFacePattern(right, cv::Point2f(142, 120), 110, 0);
  return Scene{vltest::NvFromBgr(left), vltest::NvFromBgr(right)};
}

u64 Hash(const u8* p, size_t n, u64 h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The stand-in network: an instance is a block of memory, a run takes a
// scratch block and writes a mask from the input's first channel.
std::atomic<int> g_liveNets{0};
// Set: the next create or run finds no memory (as its allocation would).
std::atomic<bool> g_failCreate{false}, g_failRun{false};
const size_t kNetBytes = 1 << 20;
const i32 kNetSide = 64;

i32 NetCreate(MemHandle, i32, void*, McnnNetInst** inst) {
  if (g_failCreate.exchange(false)) return VL_NO_MEMORY;
  void* block = MMemAlloc(0, kNetBytes);
  if (!block) return VL_NO_MEMORY;
  ++g_liveNets;
  *inst = static_cast<McnnNetInst*>(block);
  return VL_OK;
}

i32 NetSize(i32, i32* w, i32* h) {
  *w = *h = kNetSide;
  return VL_OK;
}

i32 NetRun(McnnNetInst*, const u8* bgr, i32 bgrStride, u8* mask, i32 maskStride) {
  if (g_failRun.exchange(false)) return VL_NO_MEMORY;
  u8* scratch = static_cast<u8*>(MMemAlloc(0, kNetSide * kNetSide));
  if (!scratch) return VL_NO_MEMORY;
  for (i32 y = 0; y < kNetSide; ++y)
    for (i32 x = 0; x < kNetSide; ++x) scratch[y * kNetSide + x] = bgr[y * bgrStride + 3 * x] > 100 ? 255 : 0;
  for (i32 y = 0; y < kNetSide; ++y) std::memcpy(mask + y * maskStride, scratch + y * kNetSide, kNetSide);
  MMemFree(0, scratch);
  return VL_OK;
}

void NetRelease(McnnNetInst** inst) {
  if (!*inst) return;
  MMemFree(0, *inst);
  --g_liveNets;
  *inst = nullptr;
}

const QdsNetOps kStandIn = {NetCreate, NetSize, NetRun, NetRelease};

// The allocation counts when the views are ready ("RSR end") and when the
// refinement's solve is done ("SDRF end"). Before the first lie the
// detectors, whose failures give fewer boxes and so another map; after the
// second the steps that skip a part without its memory (DBF's island
// clean-up, DDRF's region checks) and answer for themselves in their tests.
const vltest::AllocFailure* g_counting = nullptr;
long g_viewsReadyAt = -1, g_refinedAt = -1;
void NoteViewsReady(const char*, const char* format, va_list) {
  if (!g_counting) return;
  if (g_viewsReadyAt < 0 && std::strstr(format, "RSR end")) g_viewsReadyAt = g_counting->Count();
  if (g_refinedAt < 0 && std::strstr(format, "SDRF end")) g_refinedAt = g_counting->Count();
}
// The count when the render is done ("DF all end"): the post filter, whose
// failure leaves the output unstyled, comes after it.
long g_renderedAt = -1;
void NoteRendered(const char*, const char* format, va_list) {
  if (g_counting && g_renderedAt < 0 && std::strstr(format, "DF all end")) g_renderedAt = g_counting->Count();
}

// A calibrated mode-1 handle with the stand-in network.
void* OpenCalibrated() {
  void* h = nullptr;
  EXPECT_EQ(QTX_VLIM_Init_W(&h, 1), VL_OK);
  std::vector<u8> blob = vltest::RectifiedPairContainer();
  DataBlob d{blob.data(), static_cast<u32>(blob.size())};
  EXPECT_EQ(QTX_VLIM_SetCaliData_W(h, &d), VL_OK);
  const i32 info[4] = {320, 240, 320, 240};
  EXPECT_EQ(QTX_VLIM_SetCameraImageInfo_W(h, info), VL_OK);
  StillJob* job = static_cast<StillApiCtx*>(h)->job;
  job->engine->disp.net = &kStandIn;
  EXPECT_EQ(RefocusEngine_SetLogCallback(job->engine, NoteViewsReady), VL_OK);
  // The built-in face tables find nothing; the fixture ones find the drawn
  // pattern, so the segmentation task runs.
  EXPECT_EQ(FaceDet_Destroy(0, job->faceDet), FACE_OK);
  job->faceDet = nullptr;
  EXPECT_EQ(vltest::CreateFixtureFace(0, &job->faceDet, 8, 16, STILL_MAX_FACES), FACE_OK);
  return h;
}

struct Result {
  i32 rc = -1;
  u64 hash = 0;  // of the disparity blob, or of the rendered frame
  // This run's allocation counts at the window's two markers (-1 when not
  // reached): a failure at index n lies inside the window when
  // windowFrom < n <= windowTo. Taken per run, since the posted task's
  // allocations interleave with the driver's and move the markers.
  long windowFrom = -1, windowTo = -1;
};

Result Calc(const Scene& s, long failAt, long* count = nullptr) {
  void* h = OpenCalibrated();
  FaceRequest ask{0, 60.0f, nullptr, nullptr, 1};
  Result r;
  {
    vltest::AllocFailure fail(failAt);
    g_viewsReadyAt = g_refinedAt = -1;
    g_counting = &fail;
    r.rc = QTX_VLIM_CalcDisparityData_W(h, &s.main.frame, &s.aux.frame, &ask);
    g_counting = nullptr;
    if (count) *count = fail.Count();
    r.windowFrom = g_viewsReadyAt;
    r.windowTo = g_refinedAt;
  }
  i32 size = 0;
  if (QTX_VLIM_GetDisparityDataSize_W(h, &size) == VL_OK && size > 0) {
    std::vector<u8> blob(static_cast<size_t>(size));
    if (QTX_VLIM_GetDisparityData_W(h, blob.data()) == VL_OK) r.hash = Hash(blob.data(), blob.size());
  }
  EXPECT_EQ(QTX_VLIM_Uninit_W(&h), VL_OK);
  return r;
}

Result Render(const Scene& s, const std::vector<u8>& blob, long failAt, long* count = nullptr) {
  void* h = nullptr;
  EXPECT_EQ(QTX_VLIM_Init_W(&h, 2), VL_OK);
  EXPECT_EQ(QTX_VLIM_SetFilterMode_W(h, 3), VL_OK);
  EXPECT_EQ(QTX_VLIM_SetNoiseOnOff_W(h, 1), VL_OK);
  EXPECT_EQ(RefocusEngine_SetLogCallback(static_cast<StillApiCtx*>(h)->job->engine, NoteRendered), VL_OK);
  vltest::NvFrame out = vltest::NvFromBgr(cv::Mat::zeros(240, 320, CV_8UC3));
  RenderParams p{160, 120, 70};
  Result r;
  {
    vltest::AllocFailure fail(failAt);
    g_renderedAt = -1;
    g_counting = &fail;
    r.rc = QTX_VLIM_Process_W(h, blob.data(), static_cast<i32>(blob.size()), &s.main.frame, &p, &out.frame);
    g_counting = nullptr;
    if (count) *count = fail.Count();
    r.windowFrom = 0;
    r.windowTo = g_renderedAt;
  }
  r.hash = Hash(out.luma.data(), out.luma.size(), Hash(out.chroma.data(), out.chroma.size()));
  EXPECT_EQ(QTX_VLIM_Uninit_W(&h), VL_OK);
  return r;
}

struct Table {
  int noMemory = 0, same = 0, degraded = 0, other = 0, leaks = 0;
  void Print(const char* what, long total) const {
    std::printf("%s: %ld allocations; answers 4: %d, same result: %d, same answer with another result: %d, "
                "other: %d, leaking: %d\n",
                what, total, noMemory, same, degraded, other, leaks);
  }
};

// The failure indices to walk: all of them, or a spread over the run (or
// the one VLTEST_WALK_AT names, to look at it alone).
std::vector<long> Indices(long total, int samples) {
  std::vector<long> v;
  if (const char* at = std::getenv("VLTEST_WALK_AT")) return {std::atol(at)};
  if (FullWalk()) {
    for (long n = 1; n <= total; ++n) v.push_back(n);
    return v;
  }
  for (int k = 0; k < samples; ++k) v.push_back(1 + (total - 1) * k / (samples - 1));
  return v;
}

// A failure that lands inside the run's window (see Result) and still gets
// the unfailed run's answer must give its result too: no failure there is
// tolerated.
template <typename Run>
Table Walk(const Result& ref, const std::vector<long>& at, Run run) {
  Table t;
  g_liveNets = 0;
  LeakedSinceLastCheck();
  for (long n : at) {
    const Result r = run(n);
    if (r.rc == VL_NO_MEMORY)
      ++t.noMemory;
    else if (r.rc == ref.rc && r.hash == ref.hash)
      ++t.same;
    else if (r.rc == ref.rc) {
      ++t.degraded;
      if (FullWalk()) std::printf("allocation %ld: the same answer with another result\n", n);
    } else {
      ++t.other;
    }
    EXPECT_TRUE(r.rc == VL_NO_MEMORY || r.rc == ref.rc) << "allocation " << n << ": " << r.rc;
    if (r.rc == ref.rc && n > r.windowFrom && n <= r.windowTo) {
      EXPECT_EQ(r.hash, ref.hash) << "allocation " << n << ": another result";
    }
    EXPECT_EQ(g_liveNets.load(), 0) << "allocation " << n << " kept a network instance";
    g_liveNets = 0;
    if (LeakedSinceLastCheck()) {
      ++t.leaks;
      ADD_FAILURE() << "allocation " << n << " leaked";
    }
  }
  return t;
}

}  // namespace

TEST(AllocationWalk, DisparityWithSegmentation) {
  const Scene s = FaceScene();
  long total = 0;
  const Result ref = Calc(s, 0, &total);
  ASSERT_EQ(ref.rc, VL_OK);
  ASSERT_GT(total, 100);
  const long exactFrom = ref.windowFrom + 1;
  ASSERT_GT(exactFrom, 1);
  ASSERT_GT(ref.windowTo, exactFrom);
  // The spread, and the steps that once swallowed a failure: the bilateral
  // grid and solver of the refinement lie in the last third.
  std::vector<long> at = Indices(total, 4);
  if (!FullWalk() && !std::getenv("VLTEST_WALK_AT"))
    for (int k = 0; k < 3; ++k) at.push_back(exactFrom + (ref.windowTo - exactFrom) * (3 + 3 * k) / 10);
  const Table t = Walk(ref, at, [&](long n) { return Calc(s, n); });
  t.Print("disparity", total);
  EXPECT_GE(t.noMemory, 1);
}

// The network's own allocations inside the posted segmentation task: its
// instance, then its run. Either answers VL_NO_MEMORY and the instance made
// for the run goes back.
TEST(AllocationWalk, SegmentationTaskWithoutMemory) {
  const Scene s = FaceScene();
  for (std::atomic<bool>* flag : {&g_failCreate, &g_failRun}) {
    SCOPED_TRACE(flag == &g_failCreate ? "instance" : "run");
    g_liveNets = 0;
    *flag = true;
    EXPECT_EQ(Calc(s, 0).rc, VL_NO_MEMORY);
    EXPECT_FALSE(*flag);  // the task got as far as the network
    EXPECT_EQ(g_liveNets.load(), 0);
    EXPECT_FALSE(LeakedSinceLastCheck());
  }
}

TEST(AllocationWalk, RenderWithColourFilter) {
  const Scene s = FaceScene();
  std::vector<u8> blob;
  {
    void* h = OpenCalibrated();
    FaceRequest ask{0, 60.0f, nullptr, nullptr, 1};
    ASSERT_EQ(QTX_VLIM_CalcDisparityData_W(h, &s.main.frame, &s.aux.frame, &ask), VL_OK);
    i32 size = 0;
    ASSERT_EQ(QTX_VLIM_GetDisparityDataSize_W(h, &size), VL_OK);
    blob.resize(static_cast<size_t>(size));
    ASSERT_EQ(QTX_VLIM_GetDisparityData_W(h, blob.data()), VL_OK);
    QTX_VLIM_Uninit_W(&h);
  }
  long total = 0;
  const Result ref = Render(s, blob, 0, &total);
  ASSERT_EQ(ref.rc, VL_OK);
  ASSERT_GT(total, 10);
  ASSERT_GT(ref.windowTo, 10);
  // A render takes about a hundred blocks and a few milliseconds: every one
  // of them fails in turn.
  const Table t = Walk(ref, Indices(total, static_cast<int>(total)), [&](long n) { return Render(s, blob, n); });
  t.Print("render", total);
  EXPECT_GE(t.noMemory, 1);
}
