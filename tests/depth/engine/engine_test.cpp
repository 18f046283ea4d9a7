// Depth engine lifecycle, calibration intake, configuration, accessors and
// the depth-range rating.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calib/calib_rectify.h"
#include "depth/depth_arms.h"
#include "depth/depth_engine.h"
#include "depth/depth_rectify_io.h"
#include "platform/android_log.h"
#include "platform/mmem.h"
#include "support/calib_records.h"
#include "support/fixtures.h"

namespace {

// Builds a record for two identical, unrotated cameras, with the image centre as principal point.
// For 640 x 480 the words 22 to 25 and 26 to 29 are 576, 576, 320, 240. The unset words stay zero.
CalibRecord30 TestCalib(int W, int H) {
  CalibRecord30 c{};
  // Rotation vector 0, baseline (-40, 0, 0), both cameras alike.
  c.afVal[3] = -40.0f;
  const float k[4] = {0.9f * W, 0.9f * W, W / 2.0f, H / 2.0f};
  for (int i = 0; i < 4; ++i) c.afVal[22 + i] = c.afVal[26 + i] = k[i];
  c.afVal[8] = W * 100.0f;
  c.afVal[9] = H * 100.0f;
  c.afVal[16] = W * 100.0f;
  c.afVal[17] = H * 100.0f;
  return c;
}

// DepthEngine_Destroy takes the address of the pointer and clears it. Here it clears only the
// local parameter, which is enough because unique_ptr drops its own copy.
struct EngineDeleter {
  void operator()(DepthEngine* e) const { DepthEngine_Destroy(&e); }
};
using EnginePtr = std::unique_ptr<DepthEngine, EngineDeleter>;

// Passes the same size for both images. A refused creation gives an empty pointer, so callers
// assert on it before use.
EnginePtr Make(int W, int H, int mode = 0) {
  const CalibRecord30 c = TestCalib(W, H);
  return EnginePtr(DepthEngine_Create(0, W, H, W, H, mode, &c));
}

TEST(DepthSizes, WorkingSizeLimitsPerMode) {
  struct Row {
    int W, H, mode, w, h, d;
  };
  // The limit applies to the longer side: 800 in mode 0, 1100 in mode 1, none for the mode 2 row.
  // In mode 0, 1920 / 2 = 960 is still too wide, so the divisor becomes 3 and gives 640. Divisions
  // truncate: 1001 / 2 is 500.
  const Row rows[] = {{1920, 1080, 0, 640, 360, 3}, {1920, 1080, 1, 960, 540, 2}, {800, 600, 0, 800, 600, 1},
                      {800, 1001, 0, 400, 500, 2},  {801, 600, 0, 400, 300, 2},   {800, 800, 0, 800, 800, 1},
                      {1100, 1100, 1, 1100, 1100, 1}, {1101, 1100, 1, 550, 550, 2}, {801, 601, 0, 400, 300, 2},
                      {3000, 9, 2, 3000, 9, 1},
                      // At the limit an odd height stays odd (no division, no rounding to even).
                      {800, 799, 0, 800, 799, 1}, {1100, 1099, 1, 1100, 1099, 1}};
  for (const Row& r : rows) {
    i32 w, h, d;
    DepthEngine_WorkingSize(r.W, r.H, r.mode, &w, &h, &d);
    EXPECT_EQ(w, r.w) << r.W << "x" << r.H << " mode " << r.mode;
    EXPECT_EQ(h, r.h) << r.W << "x" << r.H;
    EXPECT_EQ(d, r.d) << r.W << "x" << r.H;
  }
  i32 rr, cc;
  // Classes 1 and 2 reduce by 2 and 3; the values on either side, 0 and 3, fall back to no
  // reduction.
  for (auto [cls, f] : {std::pair{1, 2}, {2, 3}, {0, 1}, {3, 1}}) {
    DepthEngine_ReductionFactors(cls, &rr, &cc);
    EXPECT_EQ(rr, f);
    EXPECT_EQ(cc, f);
  }
}

TEST(DepthCreate, SizesModesAndInitialState) {
  const CalibRecord30 c = TestCalib(320, 240);
  // Each row breaks one limit on one axis: 8 is too small and 16001 too large. A size of 9 is
  // accepted, as the carving test below uses it.
  for (auto [W, H] : {std::pair{8, 240}, {320, 8}, {16001, 240}, {320, 16001}})
    EXPECT_EQ(DepthEngine_Create(0, W, H, 320, 240, 0, &c), nullptr) << W << "x" << H;
  // Creation refuses mode 2 even though the working-size function above computes a result for it.
  EXPECT_EQ(DepthEngine_Create(0, 320, 240, 320, 240, 2, &c), nullptr);
  EnginePtr e = Make(320, 240);
  ASSERT_TRUE(e);
  // These fields use -1 for "nothing yet", distinct from 0, which iFaceCount for one takes once an
  // empty list has been set.
  EXPECT_EQ(e->iTaskDone, -1);
  EXPECT_EQ(e->iAltReady, -1);
  EXPECT_EQ(e->iResultValid, -1);
  EXPECT_EQ(e->iViewsDiffer, -1);
  EXPECT_EQ(e->iFaceCount, -1);
  EXPECT_EQ(e->iTaskId, -1);
  EXPECT_EQ(e->llRectifyPending, 1u);
  EXPECT_EQ(e->llFirstFrame, 1u);
  EXPECT_FLOAT_EQ(e->fBlendWeight, 0.1f);
  EXPECT_EQ(e->iReduceRows, 2);
  // The pitch is the width rounded up to a multiple of 128, so 320 becomes 384. The depth output
  // below is packed without padding instead, and the colour image takes 3 * 320 = 960 bytes per
  // row.
  EXPECT_EQ(e->iMapPitch, 384);
  EXPECT_EQ(e->iMainPitch, 384);
  EXPECT_EQ(e->aiSavedDisp[0], -20);
  EXPECT_EQ(e->aiSavedDisp[1], 20);
  EXPECT_FLOAT_EQ(e->fRectCostLimit, 100000.0f);
  EXPECT_EQ(e->adSavedHomoMainInv[4], 1.0);
  EXPECT_EQ(e->stDepthOut.uPixFmt, static_cast<u32>(PIXFMT_GRAY8));
  EXPECT_EQ(e->stDepthOut.iPitch[0], 320);
  EXPECT_EQ(e->stMainColour.iPitch[0], 960);
  EXPECT_NE(e->pNet, nullptr);
  EXPECT_NE(e->pTaskPool, nullptr);
  EXPECT_EQ(e->pKernelPool, nullptr);
  EnginePtr m1 = Make(320, 240, 1);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->iReduceCols, 3);
  // The record's words by the placement table.
  CalibRecord30 seq;
  // Distinct values let a misplaced word be traced to its origin: 107 can only have come from word
  // 7.
  for (int i = 0; i < 30; ++i) seq.afVal[i] = 100.0f + i;
  CalibRecord r;
  DepthEngine_RecordFrom30(&seq, &r);
  // Entry k names the source word for target word k, and -1 marks a word that must be zero. Target
  // 7 takes source 10, so it reads 110. The 30 source words each appear once, the other 8 entries
  // are -1.
  const int from[38] = {22, 23, 24, 25, -1, 6,  7,  10, 8,  9,  26, 27, 28, 29, -1, 14, 15, 18, 16,
                        17, 0,  1,  2,  -1, -1, -1, 3,  4,  5,  -1, -1, -1, 11, 12, 13, 19, 20, 21};
  for (int k = 0; k < 38; ++k) EXPECT_EQ(r.afVal[k], from[k] < 0 ? 0.0f : 100.0f + from[k]) << k;
}

TEST(DepthCreate, EveryAllocationFailureReleasesEverything) {
  const CalibRecord30 c = TestCalib(200, 150);
  MMemTest_FailAllocation(0, 0);
  DepthEngine* ok = DepthEngine_Create(0, 200, 150, 200, 150, 0, &c);
  // The number of allocations in one complete creation sets the upper end of the loop below, so
  // new allocations in the engine are covered without editing the test.
  const long total = MMemTest_AllocationCount();
  ASSERT_NE(ok, nullptr);
  DepthEngine_Destroy(&ok);
  // Each failure gives null, or (inside the network's creation, whose status
  // is not examined) an engine without a network. The sanitizer build sees
  // any block left behind.
  int failed = 0, netless = 0;
  for (long nth = 1; nth <= total; ++nth) {
    DepthEngine* e;
    {
      // The inner scope ends the failure injection before the engine is inspected and destroyed.
      vltest::AllocFailure fail(nth);
      e = DepthEngine_Create(0, 200, 150, 200, 150, 0, &c);
    }
    if (!e) {
      ++failed;
      continue;
    }
    // An engine without a network must still be destroyable, which the next line exercises.
    netless += e->pNet == nullptr;
    DepthEngine_Destroy(&e);
    EXPECT_EQ(e, nullptr);
  }
  // Makes sure the injection really hit both kinds of failure; otherwise the loop could pass
  // without testing any.
  EXPECT_GT(failed, 15);
  EXPECT_GT(netless, 0);
  // A null address is accepted as well as the address of a null pointer.
  DepthEngine_Destroy(nullptr);
}

// The work block's regions lie inside it and do not overlap; the alternate
// path's frame copies, 3 bytes per main and auxiliary pixel, are not carved
// from it (above 800 px they would not fit).
TEST(DepthCreate, CarvedRegionsFitTheWorkBlock) {
  // Covers a size that is divided by 3, one exactly at the limit, one just above it, and the
  // smallest accepted size.
  for (auto [W, H] : {std::pair{1920, 1080}, {800, 600}, {801, 600}, {9, 9}}) {
    EnginePtr e = Make(W, H);
    ASSERT_TRUE(e) << W;
    const size_t w = e->iWorkWidth, h = e->iWorkHeight, n = w * h, P = e->iMainPitch;
    // Start and byte length of each region. Sizes mix n, the packed pixel count, with P * h, which
    // includes the pitch padding, so a region listed with the wrong one could hide an overlap. A
    // newly carved region has to be added here to be covered.
    const std::pair<const void*, size_t> regions[] = {
        {e->pfMainMapX, 4 * n},  {e->pfMainMapY, 4 * n}, {e->pfAuxMapX, 4 * n},  {e->pfAuxMapY, 4 * n},
        {e->pfMainRemapX, 4 * n}, {e->pfMainRemapY, 4 * n}, {e->pfAuxRemapX, 4 * n}, {e->pfAuxRemapY, 4 * n},
        {e->stMainColour.pu8Plane[0], 3 * n}, {e->stAuxColour.pu8Plane[0], 3 * n},
        {e->stMainColourView.pu8Plane[0], 3 * P * h}, {e->stAuxColourView.pu8Plane[0], 3 * n},
        {e->pMainGreyView, P * h}, {e->pAuxGreyView, P * h}, {e->pLastMap, P * h}, {e->pRefGrey, P * h},
        {e->pShiftedMap, P * h}, {e->pPostedGrey, P * h}, {e->stDepthOut.pu8Plane[0], n}, {e->pTaskMap, P * h},
        {e->pDepthBlock->pu8Bytes, n}, {e->pDepthBlock->pu16Words, 2 * n}, {e->pFaceCodes, 64},
        {e->pFaceRects, 256}, {e->pAltMainGrey, n}, {e->pAltAuxGrey, n}};
    const u8* lo = e->pWorkBlock;
    const u8* hi = lo + e->szWorkBlock;
    size_t sum = 0;
    for (size_t i = 0; i < std::size(regions); ++i) {
      const u8* a = static_cast<const u8*>(regions[i].first);
      // A region outside the block stops the test, since comparing it with the others would tell
      // nothing more.
      ASSERT_GE(a, lo) << i;
      ASSERT_LE(a + regions[i].second, hi) << W << " region " << i;
      for (size_t j = 0; j < i; ++j) {
        const u8* b = static_cast<const u8*>(regions[j].first);
        // Treats regions as half-open ranges: two are disjoint when one ends at or before the
        // start of the other, so touching neighbours pass.
        EXPECT_TRUE(a + regions[i].second <= b || b + regions[j].second <= a) << i << " overlaps " << j;
      }
      sum += regions[i].second;
    }
    EXPECT_LE(sum, e->szWorkBlock);
    const size_t copies = 3 * (static_cast<size_t>(W) * H + static_cast<size_t>(W) * H);
    if (W == 1920) {
      // For 1920 x 1080 the regions sum to 13133120 bytes and the copies need 12441600 more,
      // 25574720 in total, against a block of 21657920.
      EXPECT_GT(sum + copies, e->szWorkBlock) << "the copies would not have fitted";
    }
    EXPECT_EQ(e->pFrameCopies, nullptr);
    // The formula of the work block holds wherever it is large enough.
    if (W >= 800) {
      EXPECT_EQ(e->szWorkBlock, static_cast<size_t>(30 * P * h + 64 * n + 320));
    }
  }
}

TEST(DepthCreate, WorkBlockSizeAndMemoryQuery) {
  const DepthEngineSizes s = DepthEngine_PlanSizes(640, 360, 0);
  // 640 is already a multiple of 128, so P equals the width here, and v is the pixel count after
  // halving both sides.
  const size_t P = 640, h = 360, n = 640 * 360, v = 320 * 180;
  EXPECT_EQ(s.workBlock, 30 * P * h + 64 * n + 320);
  EXPECT_EQ(s.taskWork, static_cast<size_t>(10.0f * P * h + 517.0f * n + 2048.0f));
  EXPECT_EQ(s.aggSums, 4 * ((640 * 128 + 128) * 361 + n));
  EXPECT_EQ(s.pathCost, 2 * (v * 128 + 1024));
  EXPECT_EQ(s.integral, 4 * h * P);
  EXPECT_EQ(s.reducedColour, h * ((3 * 640 + 255) & ~127));
  const i32 wb = DepthEngine_WorkBlockSize(640, 360);
  EXPECT_GT(wb, static_cast<i32>(s.workBlock + s.taskWork));
  EXPECT_EQ(Rectify_WorkSize(640, 360), 3360000 + 9 * 640 * 360);
  // The larger of two terms shows in these two cases. At 640 x 360, 9 bytes per pixel make
  // 2073600; at 100 x 1 they would make just 900, and the other term, 420404, is used.
  EXPECT_EQ(Rectify_WorkSize(100, 1), 3360000 + 4 * 100 + 420004);
  const i32 q = DepthEngine_QueryMemSize(1920, 1080, 0);
  EXPECT_GE(q, wb + Rectify_WorkSize(640, 360));
  // The query depends on the working size: 1920 x 1080 in mode 0 is reduced to 640 x 360, so both
  // calls must agree.
  EXPECT_EQ(DepthEngine_QueryMemSize(640, 360, 0), q);  // the same working size
  // WorkMemSize by its formula: s = 640, class 1 (factor 2), q = 320.
  const long long side = 640, qq = 320, nn = qq * qq;
  EXPECT_EQ(DepthEngine_WorkMemSize(640, 0, 1),
            static_cast<i32>(static_cast<long long>(9.0f * side * side + 481.0f * nn + 1024.0f) + 20 * nn +
                             484 * (qq + 1) * (qq + 1)));
  const VersionInfo vi = DepthEngine_GetVersion();
  EXPECT_EQ(vi.iMajor, 1);
  EXPECT_EQ(vi.iMinor, 3);
  EXPECT_EQ(vi.iBuild, 125235020);
  EXPECT_EQ(vi.iRevision, 1320);
  EXPECT_STREQ(vi.pszVersion, "Qentrix_Kestrum_1.3.125235020.1320");
  EXPECT_STREQ(vi.pszBuildDate, "07/24/2019");
}

// ---------------------------------------------------------------------------
// Fallback calibration file

class FallbackFile : public ::testing::Test {
 protected:
  // The fallback path is state shared by the whole process, so it is cleared even after a failed
  // test; otherwise a later creation with a null record would read this file.
  void TearDown() override {
    DepthEngine_SetFallbackCalibPath(nullptr);
    std::remove(path_.c_str());
  }
  // Fills the file with floats where word k holds 1 + k, so a reader's result shows which word it
  // took. Size 0 still creates an empty file.
  void Write(size_t bytes) {
    std::vector<u8> b(bytes);
    // Only complete words are written; left-over bytes stay zero, as the last byte of the 221-byte
    // file does.
    for (size_t i = 0; i + 3 < bytes; i += 4) {
      const float v = 1.0f + static_cast<float>(i / 4);
      std::memcpy(&b[i], &v, 4);
    }
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  // ctest runs each case as a process of its own, side by side: every case
  // and process writes a file of its own.
  std::string path_ = ::testing::TempDir() + "depth_fallback_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                      std::to_string(static_cast<long>(getpid())) + ".bin";
};

TEST_F(FallbackFile, UnsetPathReadsNothingAndCreationFailsWithOneLogLine) {
  vltest::LogCapture log;
  // With a valid file present, a successful creation would mean that some path was used without
  // having been set.
  Write(152);  // present, but no path is set
  EXPECT_EQ(DepthEngine_Create(0, 320, 240, 320, 240, 0, nullptr), nullptr);
  std::vector<std::string> lines;
  // Keeps only lines with this prefix, so output from other modules does not disturb the count.
  for (const std::string& l : log.Lines())
    if (l.rfind("Kes_Trum", 0) == 0) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Kes_Trum: Cal data error!\n");
}

TEST_F(FallbackFile, SizesOnBothSidesOfTheLimit) {
  DepthEngine_SetFallbackCalibPath(path_.c_str());
  // 152 bytes are exactly the 38 words of a record, 220 is the largest size accepted and 221 the
  // first refused. Shorter files, even an empty one, are valid.
  for (size_t bytes : {0u, 152u, 200u, 220u, 221u, 400u}) {
    Write(bytes);
    CalibRecord r;
    const i32 st = DepthEngine_ReadFallbackCalib(&r);
    EXPECT_EQ(st, bytes <= 220 ? VL_OK : VL_NO_ENGINE) << bytes;
    DepthEngine* e = DepthEngine_Create(0, 320, 240, 320, 240, 0, nullptr);
    // With a null record, creation depends on the fallback file, so it must succeed for exactly
    // the sizes the reader accepts.
    EXPECT_EQ(e != nullptr, bytes <= 220) << bytes;
    DepthEngine_Destroy(&e);
    if (st != VL_OK) continue;
    for (int k = 0; k < 38; ++k) {
      // The words the reader takes over; the others, such as 4, 14 and 23 to 25, stay zero even
      // when the file holds a value for them.
      const bool taken = k <= 3 || (k >= 5 && k <= 13) || (k >= 15 && k <= 22) || (k >= 26 && k <= 28);
      // Word k ends at byte 4k + 4: word 37 needs 152 bytes. Words beyond the end of the file read
      // as zero.
      const bool present = static_cast<size_t>(4 * k + 4) <= bytes;
      EXPECT_EQ(r.afVal[k], taken && present ? 1.0f + k : 0.0f) << bytes << " word " << k;
    }
  }
  std::remove(path_.c_str());
  CalibRecord r;
  // A missing file is an error, unlike an empty one.
  EXPECT_EQ(DepthEngine_ReadFallbackCalib(&r), VL_NO_ENGINE);  // missing file
}

// ---------------------------------------------------------------------------
// Configuration

TEST(DepthConfig, ViewSizesPerOrientationModeAndHalfWidth) {
  EnginePtr e = Make(1920, 1080);  // working 640 x 360
  ASSERT_TRUE(e);
  struct Row {
    u32 code;
    int A, B;
    float fx, fy;
  };
  // In mode 0 the three orientations give the same view, 0.6 of each side: 640 to 384 and 360 to
  // 216.
  for (const Row& r : {Row{0, 384, 216, 0.6f, 0.6f}, Row{1, 384, 216, 0.6f, 0.6f}, Row{2, 384, 216, 0.6f, 0.6f}}) {
    DepthEngine_SetOrientation(e.get(), r.code);
    EXPECT_EQ(e->iOrient, static_cast<i32>(r.code));
    EXPECT_EQ(e->iViewWidth, r.A);
    EXPECT_EQ(e->iViewHeight, r.B);
    EXPECT_EQ(e->stMainColourView.iWidth, r.A);
    EXPECT_EQ(e->stAuxColourView.iHeight, r.B);
    EXPECT_FLOAT_EQ(e->afViewFactor[0], r.fx);
  }
  // An unknown code leaves the previous orientation in force instead of falling back to 0.
  DepthEngine_SetOrientation(e.get(), 4);  // ignored
  EXPECT_EQ(e->iOrient, 2);
  DepthEngine_SetOrientation(e.get(), 0);
  // The value 2 halves the width only: 384 becomes 192 and the horizontal factor 0.3, while the
  // height stays 216. Setting 0 below restores the full width.
  DepthEngine_SetHalfWidth(e.get(), 2);
  EXPECT_EQ(e->iViewWidth, 192);
  EXPECT_EQ(e->iViewHeight, 216);
  EXPECT_FLOAT_EQ(e->afViewFactor[0], 0.3f);
  DepthEngine_SetHalfWidth(e.get(), 0);
  EXPECT_EQ(e->iViewWidth, 384);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(e->aiWinMain[5 * r + c], (r - 2) * 640 + (c - 2));
  EnginePtr m1 = Make(1920, 1080, 1);  // working 960 x 540
  ASSERT_TRUE(m1);
  DepthEngine_SetOrientation(m1.get(), 0);
  // In mode 1 the factors differ per axis: 0.6 * 960 = 576 wide and 0.5 * 540 = 270 high.
  // Orientation 3 swaps them, giving 480 x 324.
  EXPECT_EQ(m1->iViewWidth, 576);
  EXPECT_EQ(m1->iViewHeight, 270);
  DepthEngine_SetOrientation(m1.get(), 3);
  EXPECT_EQ(m1->iViewWidth, 480);
  EXPECT_EQ(m1->iViewHeight, 324);
  EXPECT_FLOAT_EQ(m1->afViewFactor[0], 0.5f);
  EXPECT_FLOAT_EQ(m1->afViewFactor[1], 0.6f);
}

TEST(DepthConfig, CameraParamsBuildTheCalibrationMaps) {
  EnginePtr e = Make(640, 480);
  ASSERT_TRUE(e);
  const float extra[3] = {0, 0, 0};
  DepthEngine_SetCameraParams(e.get(), 0, 640, 480, 1.0f, 640, 480, 1.0f, extra);
  // Repeats by hand what the engine is expected to do: adapt its stored record to the image sizes,
  // then build the maps from the adapted copy. The stored record is the input and is passed
  // unmodified.
  CalibRecord adapted = e->stCalib;
  Calib_AdaptToImage(&e->stCalib, 38, 640, 480, 640, 480, extra, &adapted, 1.0f, 1.0f);
  const size_t n = 640 * 480;
  std::vector<float> mx(n), my(n), ax(n), ay(n);
  Calib_RectifyMapsA(640, 480, 640, 480, 640, 480, mx.data(), my.data(), ax.data(), ay.data(), &adapted, nullptr);
  // A bitwise comparison is possible because both sides run the same functions on the same input;
  // any difference means other arguments or another order.
  EXPECT_EQ(std::memcmp(mx.data(), e->pfMainMapX, 4 * n), 0);
  EXPECT_EQ(std::memcmp(ay.data(), e->pfAuxMapY, 4 * n), 0);
  // A flat calibration maps near the identity.
  EXPECT_NEAR(e->pfMainMapX[240 * 640 + 320], 320.0f, 2.0f);
  // Face blocks select the profile model.
  u32 a[11] = {}, b[11] = {};
  DepthEngine_SetFaces(e.get(), a, b, 1);
  EXPECT_EQ(e->llFaceBlocks, 1u);
  // Null blocks give a count of 0 even though the call passes 1.
  DepthEngine_SetFaces(e.get(), nullptr, nullptr, 1);
  EXPECT_EQ(e->llFaceBlocks, 0u);
}

TEST(DepthConfig, FocusRegionsAreClampedToSixteen) {
  EnginePtr e = Make(320, 240);
  ASSERT_TRUE(e);
  // Counts on both sides of the limit of 16, plus an empty list.
  for (int count : {0, 3, 16, 17, 40}) {
    // Exact-size arrays: an entry the engine does not take is never read.
    std::vector<IntRect> rects(std::max(count, 1), IntRect{1, 2, 3, 4});
    std::vector<u32> codes(std::max(count, 1), 7);
    const VideoFaceList list{rects.data(), codes.data(), count};
    DepthEngine_SetFocusRegions(e.get(), &list);
    const int n = std::min(count, 16);
    EXPECT_EQ(e->iFaceCount, n);
    for (int i = 0; i < 16; ++i) {
      // Slots past the accepted count must read zero, so code that scans all 16 finds no stray
      // entries.
      EXPECT_EQ(e->pFaceCodes[i], i < n ? 7u : 0u);
      EXPECT_EQ(e->pFaceRects[i].right, i < n ? 3 : 0);
    }
  }
  DepthEngine_SetFocusRegions(e.get(), nullptr);
  // A null list means "no faces" and gives 0, not the -1 of an engine that was never told.
  EXPECT_EQ(e->iFaceCount, 0);
}

TEST(DepthConfig, AccessorsAndTheDepthBlock) {
  EnginePtr e = Make(320, 240);
  ASSERT_TRUE(e);
  e->iDispMin = -7;
  e->iDispMax = 33;
  EXPECT_EQ(DepthEngine_GetDispMin(e.get()), -7);
  EXPECT_EQ(DepthEngine_GetDispMax(e.get()), 33);
  const ImageFrame* out = DepthEngine_GetDisparityRecord(e.get());
  EXPECT_EQ(out, &e->stDepthOut);
  // The cast wraps at 256, so position 1000 holds 232 and position 1001 holds 233.
  for (int i = 0; i < 320 * 240; ++i) out->pu8Plane[0][i] = static_cast<u8>(i);
  // The second argument selects what is refreshed from the depth output: 0 the bytes, 1 the 16-bit
  // words, 2 leaves the words alone.
  DepthBlock* b = DepthEngine_GetDepthBlock(e.get(), 0);
  EXPECT_EQ(b->iWidth, 320);
  EXPECT_EQ(b->pu8Bytes[1000], static_cast<u8>(1000));
  b = DepthEngine_GetDepthBlock(e.get(), 1);
  EXPECT_EQ(b->pu16Words[1001], static_cast<u8>(1001));
  // 999 cannot come from an 8-bit map, so finding it afterwards shows that the words were not
  // refilled.
  b->pu16Words[5] = 999;
  DepthEngine_GetDepthBlock(e.get(), 2);
  EXPECT_EQ(b->pu16Words[5], 999);
}

TEST(DepthConfig, ResetReturnsToTheFirstFrame) {
  EnginePtr e = Make(320, 240);
  ASSERT_TRUE(e);
  // Moves the fields away from their initial values first, so the checks after the reset cannot
  // pass merely because nothing had changed.
  e->iFrameCount = 9;
  e->llRectifyPending = e->llFirstFrame = 0;
  e->afOffset[0] = 3;
  e->fBlendWeight = 0.7f;
  e->iTaskDone = e->iViewsDiffer = 1;
  e->iFaceCount = 4;
  DepthEngine_Reset(e.get());
  EXPECT_EQ(e->iFrameCount, 0);
  EXPECT_EQ(e->llRectifyPending, 1u);
  EXPECT_EQ(e->llFirstFrame, 1u);
  EXPECT_EQ(e->afOffset[0], 0.0f);
  EXPECT_FLOAT_EQ(e->fBlendWeight, 0.1f);
  EXPECT_EQ(e->iTaskDone, -1);
  EXPECT_EQ(e->iViewsDiffer, -1);
  EXPECT_EQ(e->iFaceCount, -1);
  EXPECT_EQ(e->pLastMap[0], 0);
  EXPECT_EQ(e->pLastMap[1], 0);
  // The map is not cleared evenly: its first two entries are 0, while the third and the last are
  // 200.
  EXPECT_EQ(e->pLastMap[2], 200);
  EXPECT_EQ(e->pLastMap[320 * 240 - 1], 200);
}

// ---------------------------------------------------------------------------
// Depth-range rating

struct RateCase {
  int mainWidth;
  int range;           // iDispMax - iDispMin
  std::vector<u8> levels;  // the map holds these in equal shares
  std::vector<IntRect> faces;
  int rating;
};

class RateDepth : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateDepth, Table) {
  const RateCase c = GetParam();
  const CalibRecord30 cal = TestCalib(c.mainWidth, 120);
  DepthEngine* e = DepthEngine_Create(0, c.mainWidth, 120, c.mainWidth, 120, 0, &cal);
  ASSERT_NE(e, nullptr);
  e->iDispMin = -10;
  e->iDispMax = -10 + c.range;
  const size_t n = static_cast<size_t>(e->stDepthOut.iWidth) * e->stDepthOut.iHeight;
  // Scales the position to a level index, giving runs of equal length: with two levels the first
  // half of the map holds the first and the second half the other.
  for (size_t i = 0; i < n; ++i) e->stDepthOut.pu8Plane[0][i] = c.levels[i * c.levels.size() / n];
  // One extra element keeps data() valid when a case has no faces; the count passed in the list
  // leaves it out.
  std::vector<u32> codes(c.faces.size() + 1, 0);
  std::vector<IntRect> rects = c.faces;
  rects.push_back({});
  VideoFaceList list{rects.data(), codes.data(), static_cast<i32>(c.faces.size())};
  DepthEngine_SetFocusRegions(e, &list);
  EXPECT_EQ(DepthEngine_RateDepthRange(e, 0, 0), c.rating);
  DepthEngine_Destroy(&e);
}

// A box one pixel high has an area equal to its width, so a case can name the area directly.
IntRect Box(int area) { return IntRect{0, 0, area, 1}; }

// The range cases use levels 0 and 255, the widest spread, so the range alone decides. The face
// cases come in pairs, at the limit and one above, on a flat map where a small face rates 2 and a
// large one 0. The reversed rectangle has an absolute area of 100 * 200 = 20000, above 15644, so
// it counts as large.
INSTANTIATE_TEST_SUITE_P(
    Cases, RateDepth,
    ::testing::Values(
        // Range: above 254 or negative rates 0 whatever the map.
        RateCase{1920, 255, {0, 255}, {}, 0}, RateCase{1920, 254, {0, 255}, {}, 1}, RateCase{1920, -1, {0, 255}, {}, 0},
        // Flat maps: no spread; with a small face, at most 2 levels: 2.
        RateCase{1920, 60, {0}, {}, 0}, RateCase{1920, 60, {255}, {}, 0}, RateCase{1920, 60, {117}, {}, 0},
        RateCase{1920, 60, {117}, {Box(100)}, 2}, RateCase{1920, 60, {0}, {Box(100)}, 2},
        RateCase{1920, 60, {255}, {Box(100)}, 2},
        // Face class limits per main width (area above the limit: class 2).
        RateCase{1920, 60, {117}, {Box(15644)}, 2}, RateCase{1920, 60, {117}, {Box(15645)}, 0},
        RateCase{2224, 60, {117}, {Box(20990)}, 2}, RateCase{2224, 60, {117}, {Box(20991)}, 0},
        RateCase{1280, 60, {117}, {Box(8800)}, 2}, RateCase{1280, 60, {117}, {Box(8801)}, 0},
        RateCase{1920, 60, {117}, {IntRect{100, 0, 0, 200}}, 0},  // right < left: the absolute area
        // Spread in steps of 256 / (range + 1) = 4: 2 steps with a small
        // face rate 2, 3 steps 1; without faces any step rates 1.
        RateCase{1920, 63, {100, 108}, {Box(50)}, 2}, RateCase{1920, 63, {100, 112}, {Box(50)}, 1},
        RateCase{1920, 63, {100, 104}, {}, 1}, RateCase{1920, 63, {100, 103}, {}, 0},
        // A share of exactly a tenth at either end is not more than a tenth:
        // that level is passed over (both bounds at the other level).
        RateCase{1920, 63, {100, 200, 200, 200, 200, 200, 200, 200, 200, 200}, {}, 0},
        RateCase{1920, 63, {100, 100, 100, 100, 100, 100, 100, 100, 100, 200}, {}, 0},
        RateCase{1920, 63, {100, 100, 200, 200, 200, 200, 200, 200, 200, 200}, {}, 1}));

}  // namespace
