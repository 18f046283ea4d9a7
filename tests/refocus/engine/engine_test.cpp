// The refocus engine's context: creation and its unwind, the defaults the
// steps read, reset, the small parameter API, the disparity record writer,
// the log hook and the time budget.
#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/mmem.h"
#include "refocus/refocus_engine.h"
#include "support/fixtures.h"
#include "support/still_frames.h"

namespace {

// Owns one context for the length of a test, so an early return from a failed ASSERT still
// destroys it. Mode 1 is the default because that mode fills all the work slots, among them the
// map slot that later tests write through.
struct Engine {
  RefocusEngineCtx* e = nullptr;
  explicit Engine(i32 mode = 1) { EXPECT_EQ(RefocusEngine_Create(&e, mode), VL_OK); }
  ~Engine() { RefocusEngine_Destroy(&e); }
};

// Copies the four bytes out instead of casting the pointer, so any byte offset works whatever its
// alignment. The value is read in the machine's own byte order, and the caller must keep at + 4
// within the vector.
u32 Get32(const std::vector<u8>& b, size_t at) {
  u32 v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

TEST(RefocusEngine, CreateModesAndDefaults) {
  RefocusEngineCtx* e = reinterpret_cast<RefocusEngineCtx*>(0x1);
  // A refused mode has to be caught before the first allocation, which comparing the counter on
  // both sides of the call shows.
  const long before = MMemTest_AllocationCount();
  EXPECT_EQ(RefocusEngine_Create(&e, 3), VL_BAD_ARG);
  EXPECT_EQ(MMemTest_AllocationCount(), before);  // nothing allocated
  EXPECT_EQ(RefocusEngine_Create(nullptr, 1), VL_BAD_ARG);
  Engine one(1), two(2);
  for (int i = 0; i < REFOCUS_WORK_SLOTS; ++i) {
    EXPECT_NE(one.e->work[i], nullptr) << i;
    // Mode 2 fills slots 7 and 9 and leaves the other pointers null, so a step that can run in
    // mode 2 must not dereference any other slot.
    EXPECT_EQ(two.e->work[i] != nullptr, i == 7 || i == 9) << i;
  }
  const RefocusEngineCtx& d = *one.e;
  EXPECT_EQ(WorkerPool_GetThreadCount(d.pool4), 4u);
  EXPECT_EQ(WorkerPool_GetThreadCount(d.pool2a), 2u);
  EXPECT_EQ(WorkerPool_GetThreadCount(d.pool2b), 2u);
  EXPECT_EQ(WorkerPool_GetThreadCount(d.pool1), 1u);
  EXPECT_EQ(d.netId, -1);
  EXPECT_EQ(d.matchLevel, 3);
  EXPECT_EQ(d.matchMode, 7);
  EXPECT_EQ(d.shine1, 3);
  EXPECT_EQ(d.shine2, 64);
  EXPECT_EQ(d.renderPath, 2);
  EXPECT_EQ(d.lastEffectMode, -1);
  EXPECT_FLOAT_EQ(d.scale, 1.8f);
  EXPECT_EQ(d.renderLevels, 13);
  EXPECT_EQ(d.maxBlurLevel, 100);
  EXPECT_FLOAT_EQ(d.spreadWeight, 0.15f);
  EXPECT_EQ(d.spreadMax, 18);
  EXPECT_EQ(d.spreadMin, 6);
  EXPECT_EQ(d.distortionStartMain, 9);
  EXPECT_EQ(d.distortionStartAux, 8);
  EXPECT_EQ(d.grainShapeA, 3);
  EXPECT_EQ(d.grainShapeB, 2);
  EXPECT_FLOAT_EQ(d.grainStrength, 3.0f);
  EXPECT_EQ(d.grainEnable, 1u);
  EXPECT_EQ(d.segmentationMode, 1);
  // Fatal on purpose: the two lines below dereference the pointer.
  ASSERT_NE(d.timeBudget, nullptr);
  EXPECT_EQ(d.timeBudget->enabled, 0);
  EXPECT_EQ(d.timeBudget->thresholdMs, 0);
  VersionInfo32 v{};
  RefocusEngine_GetVersion(&v);
  EXPECT_EQ(v.iBuild, 125235020);
  EXPECT_EQ(v.iRevision, 873);
  EXPECT_STREQ(v.pszVersion, "Qentrix_Image_Vorlune_1.8.0.873");
  RefocusEngine_GetVersion(nullptr);
}

TEST(RefocusEngine, EveryFailedAllocationLeavesNothing) {
  int failed = 0;
  // No upper bound is written because the loop finds it by itself. Once nth passes the number of
  // allocations that creation makes, no failure fires, creation succeeds and the loop breaks. An
  // allocation added to creation is therefore covered without touching this test.
  for (long nth = 1;; ++nth) {
    RefocusEngineCtx* e = reinterpret_cast<RefocusEngineCtx*>(0x1);
    i32 rc;
    {
      // The inner scope limits the forced failure to this one call, so the checks and the final
      // destroy run with normal allocation.
      vltest::AllocFailure fail(nth);
      rc = RefocusEngine_Create(&e, 1);
    }
    if (rc == VL_OK) {
      RefocusEngine_Destroy(&e);
      break;
    }
    EXPECT_EQ(rc, VL_NO_MEMORY) << nth;
    // The output pointer keeps its junk value 0x1 on failure. A caller that destroys after a
    // failed creation must therefore have set its pointer to null beforehand.
    EXPECT_EQ(e, reinterpret_cast<RefocusEngineCtx*>(0x1)) << nth;  // not written
    ++failed;
  }
  // A lower bound rather than an exact count: it proves that the loop failed creation many times
  // and did not succeed on the first pass.
  EXPECT_GE(failed, 15);  // context, four pools, ten matrices, the budget
  EXPECT_EQ(RefocusEngine_Destroy(nullptr), VL_BAD_ARG);
  RefocusEngineCtx* none = nullptr;
  EXPECT_EQ(RefocusEngine_Destroy(&none), VL_BAD_ARG);
}

TEST(RefocusEngine, Setters) {
  Engine a;
  RefocusEngineCtx* e = a.e;
  // Shine values above the range are clamped, not refused: 9 becomes 5 and 300 becomes 255. The
  // negative first value further down leaves the stored 5 alone, while the second value of the
  // same call is still taken.
  EXPECT_EQ(RefocusEngine_SetShine(e, 9, 300), VL_OK);
  EXPECT_EQ(e->shine1, 5);
  EXPECT_EQ(e->shine2, 255);
  EXPECT_EQ(RefocusEngine_SetShine(e, -1, 10), VL_OK);
  EXPECT_EQ(e->shine1, 5);
  EXPECT_EQ(e->shine2, 10);
  EXPECT_EQ(RefocusEngine_SetScale(e, 1.0f), VL_OK);
  EXPECT_EQ(RefocusEngine_SetScale(e, 2.5f), VL_OK);
  // Scale is refused outside 1.0 to 2.5, both ends included, and a refused value must not disturb
  // the stored 2.5.
  EXPECT_EQ(RefocusEngine_SetScale(e, 0.99f), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_SetScale(e, 2.51f), VL_BAD_ARG);
  EXPECT_FLOAT_EQ(e->scale, 2.5f);
  EXPECT_EQ(RefocusEngine_SetRenderLevels(e, 0), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_SetRenderLevels(e, 16), VL_OK);
  EXPECT_EQ(RefocusEngine_SetRenderLevels(e, 17), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_SetGrainShape(e, 5, 6), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_SetGrainShape(e, 5, 0), VL_OK);
  // These are the largest accepted values of the last three arguments. The refused calls below
  // exceed one of them at a time (4, 20.5, 1.0), and the strength of 20 has to survive them.
  EXPECT_EQ(RefocusEngine_SetGrainStrength(e, 1, 3, 20.0f, 0.99f), VL_OK);
  EXPECT_EQ(RefocusEngine_SetGrainStrength(e, 1, 4, 1.0f, 0.0f), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_SetGrainStrength(e, 1, 0, 20.5f, 0.0f), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_SetGrainStrength(e, 1, 0, 1.0f, 1.0f), VL_BAD_ARG);
  EXPECT_FLOAT_EQ(e->grainStrength, 20.0f);
  EXPECT_EQ(RefocusEngine_SetBlurMode(e, 3), VL_OK);
  EXPECT_EQ(RefocusEngine_SetBlurMode(e, 4), VL_BAD_ARG);
  EXPECT_EQ(e->blurMode, 3);
  EXPECT_EQ(RefocusEngine_SetArtDegree(e, 4), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_SetShine(nullptr, 1, 1), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_SetIsoFlag(nullptr, 1), VL_BAD_ARG);
  const f64 extra[3] = {1.5, 2.5, 3.5};
  EXPECT_EQ(RefocusEngine_SetGeometry(e, 38, 4000, 3000, 3264, 2448, extra, 0.5f, 0.25f), VL_OK);
  ASSERT_NE(e->geometry, nullptr);
  EXPECT_EQ(e->geometry->auxHeight, 2448);
  EXPECT_FLOAT_EQ(e->geometry->auxScale, 0.25f);
  EXPECT_FLOAT_EQ(e->geometry->extra[2], 3.5f);
}

TEST(RefocusEngine, CalibrationForms) {
  Engine a;
  RefocusEngineCtx* e = a.e;
  f32 rec[30];
  // The values run from 1 to 30, distinct and non-zero, so a value in the wrong slot shows up and
  // a cleared slot cannot pass for a copied one.
  for (int i = 0; i < 30; ++i) rec[i] = 1.0f + i;
  // The length is in bytes: 30 floats are 120 and 24 floats are 96. Any other length, such as 100,
  // is refused before a buffer is made.
  EXPECT_EQ(RefocusEngine_SetCalibration(e, rec, 100), VL_BAD_ARG);
  EXPECT_EQ(e->calib, nullptr);
  {
    vltest::AllocFailure fail(1);
    // The same call succeeds right after this failure, so a failed allocation must leave the
    // context able to take the record later.
    EXPECT_EQ(RefocusEngine_SetCalibration(e, rec, 120), VL_NO_MEMORY);
  }
  EXPECT_EQ(RefocusEngine_SetCalibration(e, rec, 120), VL_OK);
  EXPECT_EQ(0, std::memcmp(e->calib, rec, 120));
  EXPECT_EQ(0, std::memcmp(e->adaptedCalib, rec, 120));
  CalibRecord30* kept = e->calib;
  EXPECT_EQ(RefocusEngine_SetCalibration(e, rec, 96), VL_OK);
  EXPECT_EQ(e->calib, kept);  // buffers made once
  // Where the short form's 24 values land among the 30. Slots 11 to 13 and 19 to 21 have no
  // source, so rec[11] goes to slot 14 and rec[16] to slot 22. The gaps must read 0 although the
  // full record stored before had filled them, so stale values have to be cleared.
  const int slot[24] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 22, 23, 24, 25, 26, 27, 28, 29};
  std::vector<f32> want(30, 0.0f);
  for (int i = 0; i < 24; ++i) want[slot[i]] = rec[i];
  for (int i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(e->calib->afVal[i], want[i]) << i;
}

TEST(RefocusEngine, ArtMaskIsKeptAtHalfSize) {
  Engine a;
  cv::Mat big = vltest::RandomMat(142, 142, CV_8UC1, 11, 0, 256, 6);  // padded rows
  ImageFrame m{};
  m.uPixFmt = PIXFMT_GRAY8;
  m.iWidth = m.iHeight = 142;
  m.iPitch[0] = static_cast<i32>(big.step[0]);
  m.pu8Plane[0] = big.data;
  ASSERT_EQ(RefocusEngine_SetArtMask(a.e, &m), VL_OK);
  ASSERT_NE(a.e->artMask, nullptr);
  EXPECT_EQ(a.e->artMask->iWidth, 71);
  EXPECT_EQ(a.e->artMask->iHeight, 71);
  cv::Mat ref;
  cv::resize(big, ref, cv::Size(71, 71), 0, 0, cv::INTER_AREA);
  // Wrapping the stored plane with a step of 71 also checks that its rows are packed, whatever
  // pitch the input had.
  cv::Mat got(71, 71, CV_8UC1, a.e->artMask->pu8Plane[0], 71);
  double worst = cv::norm(got, ref, cv::NORM_INF);
  EXPECT_LE(worst, 1.0);  // a 2 x 2 mean either way, rounding aside
  u8* plane = a.e->artMask->pu8Plane[0];
  cv::Mat small = vltest::RandomMat(71, 71, CV_8UC1, 12);
  m.iWidth = m.iHeight = 71;
  m.iPitch[0] = static_cast<i32>(small.step[0]);
  m.pu8Plane[0] = small.data;
  ASSERT_EQ(RefocusEngine_SetArtMask(a.e, &m), VL_OK);
  // A second mask of the same stored size reuses the plane instead of allocating again. A 71 x 71
  // input is already at the stored size and is copied unchanged, hence the exact comparison next.
  EXPECT_EQ(a.e->artMask->pu8Plane[0], plane);
  EXPECT_EQ(cv::norm(cv::Mat(71, 71, CV_8UC1, plane, 71), small, cv::NORM_INF), 0.0);
  m.iWidth = 70;
  EXPECT_EQ(RefocusEngine_SetArtMask(a.e, &m), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_SetArtMask(a.e, nullptr), VL_BAD_ARG);
}

TEST(RefocusEngine, DisparityRecordWriter) {
  Engine a;
  RefocusEngineCtx* e = a.e;
  i32 size = -1;
  ASSERT_EQ(RefocusEngine_GetDisparityDataSize(e, &size), VL_OK);
  // The fixed part is seven 32-bit words: five ahead of the regions and two after them.
  EXPECT_EQ(size, 28);  // no map yet
  *e->work[REFOCUS_SLOT_MAP] = vltest::RandomMat(480, 640, CV_8UC1, 5);
  e->regionCount = 3;
  for (int i = 0; i < 3; ++i) {
    e->regionValue[i] = 10 + i;
    e->regionRect[i] = IntRect{i, 2 * i, 3 * i, 4 * i};
  }
  e->focusPair[0] = 7;
  e->focusPair[1] = -9;
  ASSERT_EQ(RefocusEngine_GetDisparityDataSize(e, &size), VL_OK);
  // Each region adds 20 bytes, its value and four rectangle numbers, so three add 60; the map adds
  // 640 * 480 = 307200.
  EXPECT_EQ(size, 28 + 60 + 307200);
  std::vector<u8> rec(static_cast<size_t>(size));
  ASSERT_EQ(RefocusEngine_GetDisparityData(e, rec.data()), VL_OK);
  EXPECT_EQ(Get32(rec, 0), 0xFFFF0001u);
  EXPECT_EQ(Get32(rec, 4), 640u);
  EXPECT_EQ(Get32(rec, 8), 480u);
  EXPECT_EQ(Get32(rec, 12), 640u);
  EXPECT_EQ(Get32(rec, 16), 3u);
  // Region 2 starts at 20 + 2 * 20 = 60 with its value 10 + 2 = 12. Its third rectangle number
  // sits 12 bytes further on and is 3 * 2 = 6.
  EXPECT_EQ(Get32(rec, 20 + 20 * 2), 12u);
  EXPECT_EQ(static_cast<i32>(Get32(rec, 20 + 20 * 2 + 12)), 6);
  // The focus pair follows the last region, so its offset moves with the region count: 20 + 3 * 20
  // = 80 here, which puts the map at 88.
  EXPECT_EQ(Get32(rec, 80), 7u);
  EXPECT_EQ(static_cast<i32>(Get32(rec, 84)), -9);
  const cv::Mat& map = *e->work[REFOCUS_SLOT_MAP];
  EXPECT_EQ(0, std::memcmp(rec.data() + 88, map.data, map.total()));
  EXPECT_EQ(RefocusEngine_GetDisparityData(e, nullptr), VL_BAD_ARG);
  EXPECT_EQ(RefocusEngine_GetDisparityDataSize(e, nullptr), VL_BAD_ARG);
}

TEST(RefocusEngine, ResetKeepsConfiguration) {
  Engine a;
  RefocusEngineCtx* e = a.e;
  f32 rec[30] = {1.0f};
  ASSERT_EQ(RefocusEngine_SetCalibration(e, rec, 120), VL_OK);
  *e->work[REFOCUS_SLOT_MAP] = cv::Mat::ones(10, 10, CV_8UC1);
  e->auxRect = IntRect{1, 2, 3, 4};
  e->lastEffectMode = 4;
  e->timeBudget->consumedMs = 9;
  e->timeBudget->overTime = 1;
  EXPECT_EQ(RefocusEngine_Reset(e), VL_OK);
  // Resetting a context that is already clear must succeed as well.
  EXPECT_EQ(RefocusEngine_Reset(e), VL_OK);
  // The matrix is emptied but its object stays in the slot, so the slot pointer remains usable
  // after a reset.
  EXPECT_TRUE(e->work[REFOCUS_SLOT_MAP]->empty());
  EXPECT_EQ(e->auxRect.right, 0);
  EXPECT_EQ(e->lastEffectMode, -1);
  EXPECT_EQ(e->timeBudget->consumedMs, 0);
  EXPECT_EQ(e->timeBudget->overTime, 0);
  EXPECT_NE(e->calib, nullptr);
  EXPECT_NE(e->pool4, nullptr);
  EXPECT_EQ(RefocusEngine_Reset(nullptr), VL_BAD_ARG);
}

TEST(RefocusEngine, LogHookAndTimeBudget) {
  Engine a;
  RefocusLog(nullptr, REFOCUS_LOG_TAG, "nothing %d", 1);
  EXPECT_EQ(RefocusEngine_SetLogCallback(nullptr, vltest::RefocusTranscript::Sink), VL_BAD_ARG);
  ASSERT_EQ(RefocusEngine_SetLogCallback(a.e, vltest::RefocusTranscript::Sink), VL_OK);
  vltest::RefocusTranscript t;
  TimeBudget* b = a.e->timeBudget;
  EXPECT_EQ(RefocusTime_Check(b), VL_OK);  // disabled: no line
  EXPECT_TRUE(t.Lines().empty());
  b->enabled = 1;
  b->thresholdMs = 1000000;
  RefocusTime_Start(b);
  EXPECT_EQ(RefocusTime_Check(b), VL_OK);
  b->thresholdMs = 0;
  // With a threshold of 0, even a check made within the first millisecond has to report over time.
  EXPECT_EQ(RefocusTime_Check(b), VL_TIME_BUDGET);
  EXPECT_EQ(b->overTime, 1);
  ASSERT_EQ(t.Lines().size(), 2u);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // measured time that follows varies from run to run and is not compared.
  EXPECT_EQ(t.Lines()[0].rfind("QTXVLR_C: QTXVLR Check Time,  Consume Time = ", 0), 0u);
  EXPECT_NE(t.Lines()[0].find("Over Time Thresh = 1000000, isOverTime = 0 \n"), std::string::npos);
  EXPECT_NE(t.Lines()[1].find("Over Time Thresh = 0, isOverTime = 1 \n"), std::string::npos);
  // The consumed time is from the stored start, in whole milliseconds.
  b->startSec -= 2;
  b->thresholdMs = 1000000;
  EXPECT_EQ(RefocusTime_Check(b), VL_OK);
  EXPECT_GE(b->consumedMs, 2000);
  // The upper bound leaves a minute of slack for a slow or busy machine.
  EXPECT_LT(b->consumedMs, 2000 + 60000);
  // Locals are destroyed in reverse order, so the transcript goes before the context. Clearing the
  // hook first keeps anything logged during the context's destruction away from it.
  RefocusEngine_SetLogCallback(a.e, nullptr);
}
