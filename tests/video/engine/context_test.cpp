// The video engine's context: creation with its defaults and unwinding under
// allocation failure, every setter at and beyond its limits, the version
// record, the working images and teardown while a depth job runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/mmem.h"
#include "support/fixtures.h"
#include "video/video_refocus.h"

namespace {

// Drives the video context through its calls and then reads its fields directly, so both a
// setter's effect and a refusal's lack of effect show. Most tests own a context through this
// wrapper, made by Init and handed to Uninit at scope end; tests of creation and teardown hold a
// raw pointer. Failure tests arm AllocFailure in a narrow scope around the call under test. The
// teardown test wires a fake job and engine in through globals.
struct Ctx {
  VideoRefocusCtx* c = nullptr;
  Ctx() { EXPECT_EQ(VideoRefocus_Init(0, &c), VL_OK); }
  ~Ctx() { VideoRefocus_Uninit(&c); }
  VideoRefocusCtx* operator->() const { return c; }
};

// Computes the expected entry as 256 * (i / 256)^g, rounded by adding 0.5 and truncating, then
// capped to fit a byte. With g = 1.5, i = 64 gives 0.125 * 256 = 32. With g = 0.2, i = 255 rounds
// to 256 and the cap makes it 255.
u8 GammaEntry(int i, double g) { return (u8)std::min(255.0, std::trunc(std::pow(i / 256.0, g) * 256.0 + 0.5)); }

TEST(VideoContext, InitSetsTheDefaults) {
  Ctx x;
  VideoRefocusCtx* c = x.c;
  ASSERT_NE(c, nullptr);
  // Idle flag 1 with job id -1 is the state before a job is posted; the teardown test clears the
  // flag by hand.
  EXPECT_EQ(c->iJobIdle.load(), 1);
  EXPECT_EQ(c->iJobId, -1);
  EXPECT_EQ(c->iFrontValid, 0);
  EXPECT_EQ(c->iNewResult.load(), 0);
  EXPECT_EQ(c->iBlurLevel, 3);
  EXPECT_EQ(c->iOrientation, 3);
  EXPECT_EQ(c->iBgKernelSet, 0);
  EXPECT_FLOAT_EQ(c->fRampA, 1.0f / 6);
  EXPECT_FLOAT_EQ(c->fRampB, 0.125f);
  EXPECT_EQ(c->iFrontRating, -1);
  EXPECT_FLOAT_EQ(c->fStrength, 0.3f);
  EXPECT_EQ(c->iNearCap, 12);
  for (int v : c->aiFocusRect) EXPECT_EQ(v, -1);
  EXPECT_EQ(c->iJobBufferSize, 32768);
  EXPECT_NE(c->pu32JobBuffer, nullptr);
  EXPECT_EQ(WorkerPool_GetThreadCount(c->pstDepthPool), 1u);
  EXPECT_EQ(WorkerPool_GetThreadCount(c->pstKernelPool), 3u);
  EXPECT_EQ(c->stFaces.iCount, 0);
  EXPECT_EQ(c->pstDepthEngine, nullptr);
  EXPECT_EQ(c->pstCalib, nullptr);
  EXPECT_EQ(c->pstCameraInfo, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c->pu8GammaTable[i], GammaEntry(i, 1.5)) << i;
  // Every image record exists, without pixels.
  for (ImageFrame* f :
       {c->pstFrontDepth, c->pstBackDepth, c->pstStored, c->pstInPlace, c->pstBlurCur, c->pstHalfWeight})
    EXPECT_TRUE(f && !f->pu8Plane[0]);
  EXPECT_EQ(VideoRefocus_Init(0, nullptr), VL_BAD_ARG);
}

// Each allocation of Init in turn fails: 4, nothing handed out, nothing left
// (the leak checker sees what would stay).
TEST(VideoContext, InitUnwindsEveryFailure) {
  // n selects the allocation that fails and grows until Init succeeds, so the loop needs no
  // knowledge of how many allocations Init makes.
  for (long n = 1;; ++n) {
    // A non-null marker shows whether a failing Init writes to the caller's pointer; starting from
    // null would hide a write of null.
    VideoRefocusCtx* c = reinterpret_cast<VideoRefocusCtx*>(0x1);
    i32 r;
    {
      // The inner braces end the injected failure before the checks and the Uninit below run.
      vltest::AllocFailure fail(n);
      r = VideoRefocus_Init(0, &c);
    }
    if (r == VL_OK) {
      // Success at n > 6 means at least six failures were exercised; success in the first round
      // would have tested nothing.
      EXPECT_GT(n, 6);
      VideoRefocus_Uninit(&c);
      EXPECT_EQ(c, nullptr);
      break;
    }
    EXPECT_EQ(r, VL_NO_MEMORY) << n;
    EXPECT_EQ(c, reinterpret_cast<VideoRefocusCtx*>(0x1)) << n;
    // Bounds the loop should Init keep failing for some other reason.
    ASSERT_LT(n, 200);
  }
  // Uninit accepts a null context, which the wrapper's destructor relies on when Init has failed.
  VideoRefocusCtx* none = nullptr;
  EXPECT_EQ(VideoRefocus_Uninit(&none), VL_OK);
  EXPECT_EQ(VideoRefocus_Uninit(nullptr), VL_OK);
}

TEST(VideoContext, DefaultParams) {
  VideoFrameParams p{};
  ASSERT_EQ(VideoRefocus_GetDefaultParam(&p), VL_OK);
  EXPECT_EQ(p.iFocusX, -1);
  EXPECT_EQ(p.iFocusY, -1);
  EXPECT_EQ(p.iBlurPercent, 100);
  EXPECT_EQ(p.iDepthUpdate, 1);
  EXPECT_EQ(sizeof(VideoFrameParams), 24u);
  EXPECT_EQ(sizeof(VideoCameraInfo), 40u);
  EXPECT_EQ(VideoRefocus_GetDefaultParam(nullptr), VL_BAD_ARG);
}

TEST(VideoContext, CalibrationCopyTakesExactly120Bytes) {
  Ctx x;
  CalibRecord30 a{}, b{};
  // The two records share no value (0..29 against 100..129), so one entry is enough to tell which
  // of them is stored.
  for (int i = 0; i < 30; ++i) a.afVal[i] = (float)i, b.afVal[i] = (float)(100 + i);
  EXPECT_EQ(VideoRefocus_SetCaliData(x.c, &a, 119), VL_BAD_ARG);
  EXPECT_EQ(x->pstCalib, nullptr);
  ASSERT_EQ(VideoRefocus_SetCaliData(x.c, &a, 120), VL_OK);
  const CalibRecord30* copy = x->pstCalib;
  EXPECT_EQ(VideoRefocus_SetCaliData(x.c, &b, 121), VL_BAD_ARG);
  // Still 29 and not 129: the refused size left the earlier copy untouched.
  EXPECT_EQ(x->pstCalib->afVal[29], 29.0f);
  ASSERT_EQ(VideoRefocus_SetCaliData(x.c, &b, 120), VL_OK);
  EXPECT_EQ(x->pstCalib, copy);  // one block, overwritten
  EXPECT_EQ(x->pstCalib->afVal[0], 100.0f);
  Ctx y;
  // Armed after y's Init, so the allocation that fails is the one for the calibration copy. A
  // fresh context is needed because x already has its block.
  vltest::AllocFailure fail(1);
  EXPECT_EQ(VideoRefocus_SetCaliData(y.c, &a, 120), VL_NO_MEMORY);
  EXPECT_EQ(VideoRefocus_SetCaliData(nullptr, &a, 120), VL_BAD_ARG);
}

TEST(VideoContext, CameraInfoRecord) {
  Ctx x;
  const double extra[3] = {0.1, -2.5, 1e-3};
  ASSERT_EQ(VideoRefocus_SetCameraInfo(x.c, 38, 4000, 3000, 3264, 2448, extra, 0.48f, 0.5f), VL_OK);
  const VideoCameraInfo* ci = x->pstCameraInfo;
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->iWordCount, 38);
  EXPECT_EQ(ci->iMainWidth, 4000);
  EXPECT_EQ(ci->iMainHeight, 3000);
  EXPECT_EQ(ci->iAuxWidth, 3264);
  EXPECT_EQ(ci->iAuxHeight, 2448);
  EXPECT_EQ(ci->fMainScale, 0.48f);
  EXPECT_EQ(ci->fAuxScale, 0.5f);
  // The doubles are narrowed to float on storing, so exact comparison with float literals holds.
  EXPECT_EQ(ci->afExtra[0], 0.1f);
  EXPECT_EQ(ci->afExtra[1], -2.5f);
  EXPECT_EQ(ci->afExtra[2], 1e-3f);
  // Null extras are accepted and clear the old ones: entry 1 goes from -2.5 to 0 in the same
  // block.
  ASSERT_EQ(VideoRefocus_SetCameraInfo(x.c, 38, 1, 2, 3, 4, nullptr, 1, 1), VL_OK);
  EXPECT_EQ(x->pstCameraInfo, ci);
  EXPECT_EQ(ci->afExtra[1], 0.0f);
  Ctx y;
  vltest::AllocFailure fail(1);
  EXPECT_EQ(VideoRefocus_SetCameraInfo(y.c, 38, 1, 2, 3, 4, extra, 1, 1), VL_NO_MEMORY);
}

TEST(VideoContext, SettersAtTheirLimits) {
  Ctx x;
  VideoRefocusCtx* c = x.c;
  // Blur level 1..5.
  for (int v : {0, 6, -1}) EXPECT_EQ(VideoRefocus_SetBlurLevel(c, v), VL_BAD_ARG) << v;
  EXPECT_EQ(c->iBlurLevel, 3);
  for (int v : {1, 5}) {
    EXPECT_EQ(VideoRefocus_SetBlurLevel(c, v), VL_OK);
    EXPECT_EQ(c->iBlurLevel, v);
  }
  // Ramp fractions each in 0..0.5; a refusal stores neither.
  EXPECT_EQ(VideoRefocus_SetRampFractions(c, 0.6f, 0.1f), VL_BAD_ARG);
  // The next float above 0.5 is refused while 0.5 itself passes below, so the limit is inclusive.
  // The first fraction is valid here, which tests that it is not stored on its own.
  EXPECT_EQ(VideoRefocus_SetRampFractions(c, 0.1f, std::nextafter(0.5f, 1.0f)), VL_BAD_ARG);
  EXPECT_EQ(VideoRefocus_SetRampFractions(c, std::nextafter(0.0f, -1.0f), 0.1f), VL_BAD_ARG);
  // Comparisons with NaN are false, so a check that looks for values outside the range would let
  // it through.
  EXPECT_EQ(VideoRefocus_SetRampFractions(c, NAN, 0.1f), VL_BAD_ARG);
  EXPECT_FLOAT_EQ(c->fRampA, 1.0f / 6);
  EXPECT_FLOAT_EQ(c->fRampB, 0.125f);
  EXPECT_EQ(VideoRefocus_SetRampFractions(c, 0.5f, 0.0f), VL_OK);
  EXPECT_EQ(c->fRampA, 0.5f);
  EXPECT_EQ(c->fRampB, 0.0f);
  // Strength in (0, 1].
  for (float s : {0.0f, -0.1f, std::nextafter(1.0f, 2.0f), NAN})
    EXPECT_EQ(VideoRefocus_SetStrength(c, s), VL_BAD_ARG) << s;
  EXPECT_FLOAT_EQ(c->fStrength, 0.3f);
  // The smallest positive float must be stored exactly, with no clamping to a practical minimum.
  for (float s : {std::nextafter(0.0f, 1.0f), 1.0f}) {
    EXPECT_EQ(VideoRefocus_SetStrength(c, s), VL_OK);
    EXPECT_EQ(c->fStrength, s);
  }
  // Orientation: any code, stored as given.
  for (int code : {0, 3, 7, -2}) {
    EXPECT_EQ(VideoRefocus_SetOrientation(c, code), VL_OK);
    EXPECT_EQ(c->iOrientation, code);
  }
  EXPECT_EQ(VideoRefocus_RequestRefresh(c), VL_OK);
  EXPECT_EQ(c->u64Refresh, 1u);
  // The output is the image record itself, returned even though a fresh context has no pixels in
  // it yet.
  EXPECT_EQ(VideoRefocus_GetOutput(c), c->pstHalfWeight);
  EXPECT_EQ(VideoRefocus_GetOutput(nullptr), nullptr);
  // The ranged setters get valid values (level 3, gamma 1, strength 1, fractions 0), so the null
  // context is what they refuse.
  for (i32 r :
       {VideoRefocus_SetBlurLevel(nullptr, 3), VideoRefocus_SetGamma(nullptr, 1), VideoRefocus_SetStrength(nullptr, 1),
        VideoRefocus_SetRampFractions(nullptr, 0, 0), VideoRefocus_SetOrientation(nullptr, 0),
        VideoRefocus_RequestRefresh(nullptr), VideoRefocus_SetFaces(nullptr, nullptr),
        VideoRefocus_SetCameraInfo(nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0)})
    EXPECT_EQ(r, VL_BAD_ARG);
}

TEST(VideoContext, GammaTableAndItsBounds) {
  Ctx x;
  VideoRefocusCtx* c = x.c;
  ASSERT_EQ(VideoRefocus_SetGamma(c, 1.0f), VL_OK);
  // Gamma 1 gives the identity, since 256 * (i / 256) is i.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c->pu8GammaTable[i], i);
  ASSERT_EQ(VideoRefocus_SetGamma(c, 0.2f), VL_OK);
  EXPECT_EQ(c->pu8GammaTable[255], 255);
  // Entry 254 comes to about 255.6, which rounds to 256, so the cap already applies here.
  EXPECT_EQ(c->pu8GammaTable[254], 255);
  // The reference takes the widened float, the value the setter received, because the double 0.2
  // is a slightly different exponent.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c->pu8GammaTable[i], GammaEntry(i, (double)0.2f)) << i;
  // 0.1 is compared in double: the float 0.1 lies just above it, the next
  // float down below it.
  EXPECT_EQ(VideoRefocus_SetGamma(c, 0.1f), VL_OK);
  EXPECT_EQ(VideoRefocus_SetGamma(c, 2.5f), VL_OK);
  // Entry 100 is 24 at gamma 2.5 but would be 233 near 0.1, so a rebuild by the first refused call
  // would show.
  const u8 keep = c->pu8GammaTable[100];
  EXPECT_EQ(VideoRefocus_SetGamma(c, std::nextafter(0.1f, 0.0f)), VL_BAD_ARG);
  EXPECT_EQ(VideoRefocus_SetGamma(c, std::nextafter(2.5f, 3.0f)), VL_BAD_ARG);
  EXPECT_EQ(VideoRefocus_SetGamma(c, NAN), VL_BAD_ARG);
  EXPECT_EQ(c->pu8GammaTable[100], keep);
}

TEST(VideoContext, FacesKeepAtMostSixteen) {
  Ctx x;
  IntRect rects[20];
  u32 values[20];
  for (int i = 0; i < 20; ++i) rects[i] = {i, i + 1, i + 2, i + 3}, values[i] = 1000 + i;
  VideoFaceList l{rects, values, 20};
  ASSERT_EQ(VideoRefocus_SetFaces(x.c, &l), VL_OK);
  EXPECT_EQ(x->stFaces.iCount, 16);
  EXPECT_EQ(x->stFaces.pRects[15].left, 15);
  EXPECT_EQ(x->stFaces.pValues[15], 1015u);
  // Exactly sixteen is the largest count kept whole; the changed last rectangle proves the list is
  // copied again.
  l.iCount = 16;
  rects[15].left = 99;
  ASSERT_EQ(VideoRefocus_SetFaces(x.c, &l), VL_OK);
  EXPECT_EQ(x->stFaces.pRects[15].left, 99);
  l.iCount = 0;
  // A copy made despite the zero count would show as 55 in the stored list.
  rects[0].left = 55;
  ASSERT_EQ(VideoRefocus_SetFaces(x.c, &l), VL_OK);
  EXPECT_EQ(x->stFaces.iCount, 0);
  EXPECT_EQ(x->stFaces.pRects[0].left, 0);  // nothing copied
  // Null arrays with a positive count are refused, while the negative count below is accepted as
  // an empty list.
  VideoFaceList bad{nullptr, nullptr, 2};
  EXPECT_EQ(VideoRefocus_SetFaces(x.c, &bad), VL_BAD_ARG);
  VideoFaceList neg{rects, values, -3};
  ASSERT_EQ(VideoRefocus_SetFaces(x.c, &neg), VL_OK);
  EXPECT_EQ(x->stFaces.iCount, 0);
}

TEST(VideoContext, VersionRecord) {
  VersionInfo v{};
  VideoRefocus_GetVersion(&v);
  EXPECT_EQ(v.iMajor, 1);
  EXPECT_EQ(v.iMinor, 3);
  EXPECT_EQ(v.iBuild, 125235020);
  EXPECT_EQ(v.iRevision, 182);
  EXPECT_STREQ(v.pszVersion, "Qentrix_Video_Vorlune_1.3.125235020.182");
  EXPECT_STREQ(v.pszBuildDate, "06/17/2019");
  ASSERT_NE(v.pszCopyright, nullptr);
  VideoRefocus_GetVersion(nullptr);
}

TEST(VideoContext, BufferSetAndScratch) {
  Ctx x;
  // The set and its buffers are allocated with handle 0, matching the hMem stored in the set; the
  // release call then takes ownership of them.
  VideoBufferSet* set = static_cast<VideoBufferSet*>(MMemAlloc(0, sizeof(VideoBufferSet)));
  set->hMem = 0;
  for (void*& b : set->apBuffers) b = MMemAlloc(0, 64);
  x->pstBufferSet = set;
  VideoRefocus_ReleaseBufferSet(&x->pstBufferSet);  // the leak checker sees the nine buffers go
  EXPECT_EQ(x->pstBufferSet, nullptr);
  // The first release nulled the pointer, so this repeat must do nothing.
  VideoRefocus_ReleaseBufferSet(&x->pstBufferSet);
  // max((w / 4) * 144, 32 * w): the rings of the blurs, or the doubling's rows.
  ASSERT_EQ(VideoRefocus_EnsureKernelScratch(x.c, 3), VL_OK);
  // Integer division makes 3 / 4 zero, so the second term decides: 32 * 3 = 96.
  EXPECT_EQ(x->uKernelScratchBytes, 96u);
  Ctx y;
  ASSERT_EQ(VideoRefocus_EnsureKernelScratch(y.c, 640), VL_OK);
  // Here the first term wins: 160 * 144 = 23040 against 32 * 640 = 20480.
  EXPECT_EQ(y->uKernelScratchBytes, 23040u);
}

TEST(VideoContext, FrameImagesCompleteAfterAFailure) {
  Ctx x;
  VideoRefocusCtx* c = x.c;
  // The context is not reset between rounds, so each attempt must cope with whatever the failed
  // one left behind.
  for (long n = 1;; ++n) {
    i32 r;
    {
      vltest::AllocFailure fail(n);
      r = VideoRefocus_AllocFrameImages(c, 64, 36, PIXFMT_YV12, 48, 30, true);
    }
    if (r == VL_OK) break;
    ASSERT_EQ(r, VL_NO_MEMORY);
    ASSERT_LT(n, 20);
  }
  const u8* made = c->pstJobMain->pu8Plane[0];
  ASSERT_EQ(VideoRefocus_AllocFrameImages(c, 64, 36, PIXFMT_YV12, 48, 30, true), VL_OK);  // nothing made twice
  EXPECT_EQ(c->pstJobMain->pu8Plane[0], made);
  // Halves of 64 x 36 are 32 x 18 and quarters 16 x 9. The requested YV12 reaches just the stored
  // and in-place images; the other colour images are NV21.
  struct Want {
    const ImageFrame* f;
    int w, h;
    u32 fmt;
  } want[] = {{c->pstJobMain, 64, 36, PIXFMT_NV21},      {c->pstJobAux, 48, 30, PIXFMT_NV21},
              {c->pstHalfWeight, 32, 18, PIXFMT_GRAY8},  {c->pstHalfSharp, 32, 18, PIXFMT_NV21},
              {c->pstQuarter, 16, 9, PIXFMT_NV21},       {c->pstQuarterBlurred, 16, 9, PIXFMT_NV21},
              {c->pstHalfComposed, 32, 18, PIXFMT_NV21}, {c->pstHalfBlurred, 32, 18, PIXFMT_NV21},
              {c->pstStored, 64, 36, PIXFMT_YV12},       {c->pstInPlace, 64, 36, PIXFMT_YV12}};
  for (const Want& w : want) {
    ASSERT_NE(w.f->pu8Plane[0], nullptr);
    EXPECT_EQ(w.f->iWidth, w.w);
    EXPECT_EQ(w.f->iHeight, w.h);
    EXPECT_EQ(w.f->uPixFmt, w.fmt);
  }
  for (int i = 0; i < 32 * 18; ++i) ASSERT_EQ(c->pstHalfWeight->pu8Plane[0][i], 0);
  EXPECT_NE(c->pu16KernelScratch, nullptr);
}

TEST(VideoContext, DepthImagesAllOrNothing) {
  Ctx x;
  VideoRefocusCtx* c = x.c;
  ImageFrame* maps[] = {c->pstFrontDepth, c->pstBackDepth, c->pstSmallWeight,
                        c->pstDefocus,    c->pstBlurCur,   c->pstBlurPrev};
  // At n = 6 five allocations have already succeeded, and their planes must be gone again when the
  // call returns.
  for (long n = 1; n <= 6; ++n) {
    vltest::AllocFailure fail(n);
    ASSERT_EQ(VideoRefocus_AllocDepthImages(c, 40, 24), VL_NO_MEMORY);
    for (ImageFrame* f : maps) ASSERT_EQ(f->pu8Plane[0], nullptr) << n;
  }
  ASSERT_EQ(VideoRefocus_AllocDepthImages(c, 40, 24), VL_OK);
  for (ImageFrame* f : maps) {
    ASSERT_NE(f->pu8Plane[0], nullptr);
    EXPECT_EQ(f->iWidth, 40);
    EXPECT_EQ(f->uPixFmt, (u32)PIXFMT_GRAY8);
  }
  for (int i = 0; i < 40 * 24; ++i) ASSERT_EQ(c->pstBlurPrev->pu8Plane[0][i], 0);
  const u8* keep = c->pstFrontDepth->pu8Plane[0];
  // A repeat at the same size must keep the planes, so pointers and contents stay valid.
  ASSERT_EQ(VideoRefocus_AllocDepthImages(c, 40, 24), VL_OK);
  EXPECT_EQ(c->pstFrontDepth->pu8Plane[0], keep);
}

// A fake depth job: teardown waits for it, then releases the engine.
struct FakeJob {
  VideoRefocusCtx* ctx;
  std::atomic<int> finished{0};
};
// -1 means the engine was not destroyed during a job, 0 that it went before the job finished, 1
// that it went after.
std::atomic<int> g_destroyedAfterJob{-1};
FakeJob* g_job = nullptr;
void FakeJobTask(void* arg) {
  // The argument points at the posted pointer, not at the job itself, hence the double
  // indirection.
  FakeJob* j = *static_cast<FakeJob**>(arg);
  // Long enough for a teardown that does not wait to overtake the job and be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  j->finished = 1;
  // Must come last: the release order publishes `finished` to a thread that sees the flag with
  // acquire, and the context may be freed once the job counts as idle.
  j->ctx->iJobIdle.store(1, std::memory_order_release);
}
void FakeDestroy(DepthEngine*) { g_destroyedAfterJob = g_job ? g_job->finished.load() : -1; }

TEST(VideoContext, UninitWaitsForTheRunningJobThenReleasesTheEngine) {
  VideoRefocusCtx* c = nullptr;
  ASSERT_EQ(VideoRefocus_Init(0, &c), VL_OK);
  FakeJob job;
  job.ctx = c;
  g_job = &job;
  // Just its address is used, as a non-null engine pointer that FakeDestroy ignores.
  static int engine;
  c->pstDepthEngine = reinterpret_cast<DepthEngine*>(&engine);
  c->pfnDepthEngineDestroy = FakeDestroy;
  // Cleared before posting; clearing it afterwards could overwrite the job's 1 and leave the
  // context looking busy for good.
  c->iJobIdle.store(0);
  FakeJob* arg = &job;
  c->iJobId = WorkerPool_Post(c->pstDepthPool, FakeJobTask, &arg);
  ASSERT_GE(c->iJobId, 0);
  EXPECT_EQ(VideoRefocus_Uninit(&c), VL_OK);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(job.finished.load(), 1);
  EXPECT_EQ(g_destroyedAfterJob.load(), 1);
  // The job lives on this stack frame, so the global must not outlast it.
  g_job = nullptr;
}

}  // namespace
