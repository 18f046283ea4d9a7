// The output merge of the process driver: eight threads against the jobs in
// turn, failed thread starts, the callback's stop, allocation failures, and
// the per-format dispatchers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "hdrfront/merge/merge_rig.h"
#include "hdrfront/output/hdr_output.h"
#include "platform/mmem.h"
#include "support/mem_arena.h"

namespace {

constexpr int kW = 320, kH = 240;

// The rig's frames as an ImageFrame list (exact-size planes copied so the
// merge's write-back can be compared with the untouched rig frames).
struct Frames {
  std::vector<u8> y[3], c[3];
  ImageFrame f[3]{};
  explicit Frames(const mergetest::Rig& r, u32 fmt = 0x802) {
    for (int k = 0; k < 3; ++k) {
      y[k] = r.frames[k].y;
      c[k] = r.frames[k].c;
      f[k].uPixFmt = fmt;
      f[k].iWidth = r.W;
      f[k].iHeight = r.H;
      f[k].pu8Plane[0] = y[k].data();
      f[k].pu8Plane[1] = c[k].data();
      f[k].iPitch[0] = f[k].iPitch[1] = r.W;
    }
  }
};

// Weights varying along the rows, frames A and B displaced.
void BusyGrids(mergetest::Rig& r) {
  std::vector<i16> a(r.gcols), b(r.gcols), ref(r.gcols);
  for (int c = 0; c < r.gcols; ++c) {
    a[c] = static_cast<i16>((c * 37) % 200);
    b[c] = static_cast<i16>(c % 3 == 0 ? 0 : 90);
    ref[c] = static_cast<i16>(256 - a[c] / 2);
  }
  r.ColumnGrid(r.wAG, a);
  r.ColumnGrid(r.wBG, b);
  r.ColumnGrid(r.wRefG, ref);
  r.Shift(0, 2, -1);
  r.Shift(1, -3, 2);
}

TEST(MergeOutput, EightThreadsEqualTheJobsInTurn) {
  mergetest::Rig r(kW, kH);
  BusyGrids(r);
  ASSERT_EQ(r.MergeAll(), 0);
  Frames fr(r);
  ASSERT_EQ(HdrFront_MergeOutput(0, r.ctx, fr.f, nullptr, 3, nullptr, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(fr.y[1], r.outY);
  EXPECT_EQ(fr.c[1], r.outC);
  // The other frames are only read.
  EXPECT_EQ(fr.y[0], r.frames[0].y);
  EXPECT_EQ(fr.y[2], r.frames[2].y);
  // The merge changed the reference (A and B weigh in).
  EXPECT_NE(fr.y[1], r.frames[1].y);
}

TEST(MergeOutput, BandsWhoseThreadCannotStartRunOnTheCaller) {
  mergetest::Rig r(kW, kH);
  BusyGrids(r);
  ASSERT_EQ(r.MergeAll(), 0);
  // nth start failing (1 = the first band), and every start failing (one
  // thread does all eight bands).
  struct Case {
    long nth;
    int sticky;
  } cases[] = {{1, 0}, {4, 0}, {8, 0}, {1, 1}, {6, 1}};
  for (const Case& k : cases) {
    Frames fr(r);
    PoolThreadTest_FailCreate(k.nth, k.sticky);
    const i32 st = HdrFront_MergeOutput(0, r.ctx, fr.f, nullptr, 3, nullptr, 0, 0, nullptr, nullptr);
    PoolThreadTest_FailCreate(0, 0);
    EXPECT_EQ(st, 0) << k.nth;
    EXPECT_EQ(fr.y[1], r.outY) << k.nth << " " << k.sticky;
    EXPECT_EQ(fr.c[1], r.outC) << k.nth << " " << k.sticky;
  }
}

struct Calls {
  std::atomic<int> inside{0}, most{0}, count{0};
  int answer = 0;
  std::vector<u32> values;
};

i32 Counting(u32 v, i32, void* u) {
  Calls* c = static_cast<Calls*>(u);
  const int now = ++c->inside;
  int m = c->most.load();
  while (now > m && !c->most.compare_exchange_weak(m, now)) {
  }
  c->values.push_back(v);  // one caller at a time: no lock needed here
  ++c->count;
  --c->inside;
  return c->answer;
}

TEST(MergeOutput, CallbackStopEndsTheMergeAndLeavesTheFrames) {
  mergetest::Rig r(kW, kH);
  BusyGrids(r);
  for (int answer : {0, 5, 6}) {
    Frames fr(r);
    Calls calls;
    calls.answer = answer;
    r.ctx->uProgress = 40;
    const i32 st = HdrFront_MergeOutput(0, r.ctx, fr.f, nullptr, 3, nullptr, 0, 0, Counting, &calls);
    EXPECT_EQ(calls.most.load(), 1);
    ASSERT_GE(calls.count.load(), 1);
    EXPECT_EQ(calls.values[0], 40u);  // job 0's first row
    if (answer == 6) {
      EXPECT_EQ(st, HDRF_STOPPED);
      EXPECT_EQ(fr.y[1], r.frames[1].y);  // nothing written back
      EXPECT_EQ(fr.c[1], r.frames[1].c);
    } else {
      EXPECT_EQ(st, 0) << answer;
      EXPECT_NE(fr.y[1], r.frames[1].y);
    }
  }
}

TEST(MergeOutput, EachAllocationFailingAnswers4WithoutLeakOrWrite) {
  mergetest::Rig r(kW, kH);
  BusyGrids(r);
  // The rig's slot rows stay the rig's: the bands take none of their own,
  // so clear slot 3's to make that band carve its rows too.
  for (auto** f : {&r.ctx->corrRows[3], &r.ctx->warpRow[3], &r.ctx->weightRowA[3]}) *f = nullptr;
  const i16* gridA = r.ctx->weightGridA;
  r.ctx->highlightGrid = nullptr;  // made neutral by the merge
  vltest::MemArena arena(32u << 20);
  MMemTest_FailAllocation(0, 0);
  {
    Frames fr(r);
    ASSERT_EQ(HdrFront_MergeOutput(arena.h(), r.ctx, fr.f, nullptr, 3, nullptr, 0, 0, nullptr, nullptr), 0);
  }
  const long total = MMemTest_AllocationCount();
  ASSERT_GE(total, 4);
  EXPECT_EQ(arena.Used(), 0u);
  for (long n = 1; n <= total; ++n) {
    Frames fr(r);
    MMemTest_FailAllocation(n, 0);
    const i32 st = HdrFront_MergeOutput(arena.h(), r.ctx, fr.f, nullptr, 3, nullptr, 0, 0, nullptr, nullptr);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(st, HDRF_ERR_NOMEM) << n;
    EXPECT_EQ(arena.Used(), 0u) << n;
    EXPECT_EQ(fr.y[1], r.frames[1].y) << n;
    // Fields the merge lent are given back.
    EXPECT_EQ(r.ctx->highlightGrid, nullptr);
    EXPECT_EQ(r.ctx->corrRows[3], nullptr);
    EXPECT_EQ(r.ctx->weightGridA, gridA);
  }
}

// Formats and the family serving them; served merge families answer 4 on a
// context without slot rows or grids, unserved formats 3 (merge) and 0 (the
// 16-bit and band-save dispatchers).
struct FamilyRow {
  u32 format;
  i32 family;
  bool mergeServed;
  bool passServed;
};
const FamilyRow kFamilies[] = {
    {0x801, HDRM_FAMILY_801, true, true},     {0x802, HDRM_FAMILY_801, true, true},
    {0x803, HDRM_FAMILY_803, true, true},     {0x501, HDRM_FAMILY_501, true, true},
    {0x601, HDRM_FAMILY_601, true, true},     {0x605, HDRM_FAMILY_601, false, true},
    {0x603, HDRM_FAMILY_603, false, true},    {0xD01, HDRM_FAMILY_BAYER, true, false},
    {0xD02, HDRM_FAMILY_BAYER, true, false},  {0xD03, HDRM_FAMILY_BAYER, true, false},
    {0xD04, HDRM_FAMILY_BAYER, true, false},  {0x604, HDRM_FAMILY_NONE, false, false},
    {0x701, HDRM_FAMILY_NONE, false, false},  {0xD05, HDRM_FAMILY_NONE, false, false},
    {0x800, HDRM_FAMILY_NONE, false, false},  {0, HDRM_FAMILY_NONE, false, false},
};

TEST(MergeDispatch, FormatChoosesTheFamily) {
  std::vector<u8> ctxMem(sizeof(HdrFrontContext), 0);
  HdrFrontContext* c = reinterpret_cast<HdrFrontContext*>(ctxMem.data());
  c->iFrameCount = 2;
  std::vector<u8> plane(64 * 16, 0);
  for (const FamilyRow& row : kFamilies) {
    EXPECT_EQ(HdrFront_MergeFamily(row.format), row.family) << std::hex << row.format;
    ImageFrame f[2]{};
    for (auto& x : f) {
      x.uPixFmt = row.format;
      x.iWidth = 32;
      x.iHeight = 16;
      x.pu8Plane[0] = x.pu8Plane[1] = x.pu8Plane[2] = plane.data();
      x.iPitch[0] = x.iPitch[1] = x.iPitch[2] = 64;
    }
    u32 job[4] = {0, 0, 16, 0};
    EXPECT_EQ(HdrFront_MergeRows(0, job, c, f, nullptr, nullptr), row.mergeServed ? HDRF_ERR_NOMEM : HDRF_ERR_FORMAT)
        << std::hex << row.format;
    EXPECT_EQ(HdrFront_ApplyRows16(0, job, c, f, nullptr, nullptr), row.passServed ? HDRF_ERR_NOMEM : HDRF_OK)
        << std::hex << row.format;
  }
}

i32 Stop6(u32, i32, void*) { return 6; }
i32 Go(u32, i32, void*) { return 0; }

TEST(MergeDispatch, BandSaveReportsFourThenAddsOne) {
  mergetest::Rig r(kW, kH);
  Frames fr(r);
  u32 job[4] = {1, 0, kH, 0};
  r.ctx->uProgress = 50;
  EXPECT_EQ(HdrFront_SaveBandRowsJob(0, job, r.ctx, fr.f, Go, nullptr), 0);
  EXPECT_EQ(r.ctx->uProgress, 50u + 5u + 4u + 1u);  // the family's own 5, then 4 and 1
  r.ctx->uProgress = 50;
  EXPECT_EQ(HdrFront_SaveBandRowsJob(0, job, r.ctx, fr.f, Stop6, nullptr), HDRF_STOPPED);
  // Unserved format: nothing, no report.
  for (auto& x : fr.f) x.uPixFmt = 0x604;
  r.ctx->uProgress = 50;
  EXPECT_EQ(HdrFront_SaveBandRowsJob(0, job, r.ctx, fr.f, Stop6, nullptr), 0);
  EXPECT_EQ(r.ctx->uProgress, 50u);
}

// YV12 has a 16-bit pass but no 8-bit merge.
TEST(MergeOutput, UnservedFormatReturns3AndLeavesTheFrames) {
  mergetest::Rig r(kW, kH);
  Frames fr(r, 0x605);
  fr.f[0].iPitch[1] = fr.f[1].iPitch[1] = fr.f[2].iPitch[1] = kW / 2;
  for (auto& x : fr.f) {
    x.pu8Plane[2] = x.pu8Plane[1] + kW / 2 * (kH / 2);
    x.iPitch[2] = kW / 2;
  }
  EXPECT_EQ(HdrFront_MergeOutput(0, r.ctx, fr.f, nullptr, 3, nullptr, 0, 0, nullptr, nullptr), HDRF_ERR_FORMAT);
  EXPECT_EQ(fr.y[1], r.frames[1].y);
}

}  // namespace
