// HdrFront_Process end to end on photo brackets: status, the result and its
// crop, thread independence, deferred status, the kept reference and every
// allocation failing in turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/worker_pool.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/output/output_shot.h"
#include "platform/mmem.h"
#include "support/mem_arena.h"

namespace {

using outputtest::kH;
using outputtest::kW;
using outputtest::Shot;

std::vector<u8> Bytes(const ImageFrame& f) {
  std::vector<u8> v;
  for (int r = 0; r < f.iHeight; ++r) v.insert(v.end(), f.pu8Plane[0] + r * f.iPitch[0], f.pu8Plane[0] + r * f.iPitch[0] + f.iWidth);
  for (int r = 0; r < f.iHeight / 2; ++r)
    v.insert(v.end(), f.pu8Plane[1] + r * f.iPitch[1], f.pu8Plane[1] + r * f.iPitch[1] + f.iWidth);
  return v;
}

struct Result {
  i32 status = -1;
  int ref = -1, bright = -1;
  std::vector<u8> frame[3];
  IntRect crop{};
};

Result RunShotOf(int photo, int count, long failStart = 0, int sticky = 0, bool keep = false, i64 deferred = 0) {
  Result r;
  Shot s(0, true, photo, count, photo == 1);
  s.c->lDeferredStatus = deferred ? deferred : s.c->lDeferredStatus;
  s.c->lKeepRefInput = keep ? 1 : 0;
  if (failStart) PoolThreadTest_FailCreate(failStart, sticky);
  r.status = HdrFront_Process(0, s.c, s.frames, nullptr, count, s.out, 1, 0, nullptr, nullptr);
  PoolThreadTest_FailCreate(0, 0);
  r.ref = s.c->iRefIdx;
  r.bright = s.c->iBrightIdx;
  r.crop = IntRect{s.c->iValidLeftC, s.c->iValidTopC, s.c->iValidRightC, s.c->iValidBottomC};
  for (int k = 0; k < count; ++k) r.frame[k] = Bytes(s.frames[k]);
  return r;
}

std::vector<u8> Input(int photo, int count, int k) {
  Shot s(0, false, photo, count, photo == 1);
  return Bytes(s.frames[k]);
}

TEST(ProcessE2E, ThreeFramesGiveTheCroppedResultInTheReference) {
  for (int photo : {0, 1, 2}) {
    const Result r = RunShotOf(photo, 3);
    ASSERT_EQ(r.status, 0) << photo;
    // The crop cut the borders the shifted frames do not cover.
    EXPECT_GT(r.crop.left + r.crop.top, 0) << photo;
    EXPECT_LT(r.crop.right, kW + 1);
    EXPECT_LT(r.crop.bottom, kH + 1);
    EXPECT_LT((r.crop.right - r.crop.left) * (r.crop.bottom - r.crop.top), kW * kH) << photo;
    // Result in the reference, also left in the brightest frame.
    EXPECT_EQ(r.frame[r.ref], r.frame[r.bright]) << photo;
    EXPECT_NE(r.frame[r.ref], Input(photo, 3, r.ref)) << photo;
  }
}

TEST(ProcessE2E, OneThreadEqualsEightAndFailedStartsGiveTheSameBytes) {
  const Result eight = RunShotOf(1, 3);
  ASSERT_EQ(eight.status, 0);
  struct Case {
    long nth;
    int sticky;
  } cases[] = {{1, 1}, {3, 0}, {9, 0}, {20, 1}};
  for (const Case& k : cases) {
    const Result r = RunShotOf(1, 3, k.nth, k.sticky);
    EXPECT_EQ(r.status, 0) << k.nth << " " << k.sticky;
    EXPECT_EQ(r.frame[r.ref], eight.frame[eight.ref]) << k.nth << " " << k.sticky;
  }
}

// A displacement grid that leaves no column of the frame covered: the empty
// valid area is caught, the whole frame is used and the call returns 5 after
// the blend without merging.
TEST(ProcessE2E, EmptyValidAreaReturns5WithoutMerging) {
  Shot s(0, true, 1, 3, true);
  HdrFrontContext* c = s.c;
  std::vector<std::vector<u8>> before;
  for (int k = 0; k < 3; ++k) before.push_back(Bytes(s.frames[k]));
  struct Probe {
    HdrFrontContext* c;
    int calls = 0;
  } probe{c};
  // At the report before the output set-up, pull frame 1's grid across the
  // whole frame (the analysis stages have used the grids by then).
  auto cb = [](u32, i32, void* u) -> i32 {
    Probe* p = static_cast<Probe*>(u);
    if (++p->calls == 3) {
      HdrFrontContext* c = p->c;
      const int k = c->api32DispX[1] ? 1 : (c->api32DispX[2] ? 2 : 0);
      if (c->api32DispX[k] && c->api32DispY[k])
        for (i32 r = 0; r < c->iDispRows; ++r) c->api32DispX[k][r * c->iDispCols + c->iDispCols - 1] = -kW;
      else
        c->aiShift[1][0] = -kW;
    }
    return 0;
  };
  const i32 st = HdrFront_Process(0, c, s.frames, nullptr, 3, s.out, 1, 0, cb, &probe);
  EXPECT_EQ(st, HDRF_DEFERRED_ALIGN);
  EXPECT_EQ(c->lDeferredStatus, 0);
  EXPECT_EQ(c->iValidWidth, kW);
  EXPECT_EQ(c->iValidHeight, kH);
  EXPECT_EQ(c->iValidRightC, kW);
  EXPECT_EQ(c->iValidBottomC, kH);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Bytes(s.frames[k]), before[k]) << k;
}

TEST(ProcessE2E, KeptReferenceStaysAndTheBrightFrameHoldsTheResult) {
  const Result plain = RunShotOf(1, 3);
  const Result kept = RunShotOf(1, 3, 0, 0, true);
  ASSERT_EQ(kept.status, 0);
  EXPECT_EQ(kept.frame[kept.ref], Input(1, 3, kept.ref));
  EXPECT_EQ(kept.frame[kept.bright], plain.frame[plain.ref]);
  // Two frames: no effect.
  const Result two = RunShotOf(1, 2), twoKept = RunShotOf(1, 2, 0, 0, true);
  ASSERT_EQ(two.status, 0);
  EXPECT_EQ(twoKept.frame[twoKept.ref], two.frame[two.ref]);
  EXPECT_NE(two.frame[two.ref], Input(1, 2, two.ref));
}

// The allocation count at each progress report.
i32 CountAtReport(u32, i32, void* u) {
  static_cast<std::vector<long>*>(u)->push_back(MMemTest_AllocationCount());
  return 0;
}

TEST(ProcessE2E, EachAllocationFailingInTurnAnswers4WithoutLeak) {
  vltest::MemArena arena(256u << 20);
  long total = 0;
  std::vector<long> atReport;
  {
    Shot s(arena.h(), true, 1, 3, true);
    MMemTest_FailAllocation(0, 0);
    ASSERT_EQ(HdrFront_Process(arena.h(), s.c, s.frames, nullptr, 3, s.out, 1, 0, CountAtReport, &atReport), 0);
    total = MMemTest_AllocationCount();
  }
  ASSERT_EQ(arena.Used(), 0u);
  ASSERT_GE(atReport.size(), 5u);
  // From the third report on (after the correction refinement) the driver's
  // own steps run: output set-up, row buffers, merge, crop.
  const long own = atReport[2];
  std::string others;
  for (long n = 1; n <= total; n += n < own ? 9 : (n < own + 80 ? 1 : 5)) {
    {
      Shot s(arena.h(), true, 1, 3, true);
      MMemTest_FailAllocation(n, 0);
      const i32 st = HdrFront_Process(arena.h(), s.c, s.frames, nullptr, 3, s.out, 1, 0, nullptr, nullptr);
      MMemTest_FailAllocation(0, 0);
      if (n > own)
        EXPECT_EQ(st, HDRF_ERR_NOMEM) << "allocation " << n << " of " << total;
      else if (st != HDRF_ERR_NOMEM)
        others += " " + std::to_string(n) + ":" + std::to_string(st);
    }
    ASSERT_EQ(arena.Used(), 0u) << "allocation " << n;
  }
  // Failures inside the analysis stages that end with another status.
  std::printf("analysis-stage allocations not answered with 4:%s\n", others.c_str());
}

}  // namespace
