// The output merge of the process driver: eight threads against the jobs in
// turn, failed thread starts, the callback's stop, allocation failures, and
// the per-format dispatchers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "hdrfront/merge/merge_rig.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/output/hdr_warp_grids.h"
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

// The alignment's displacement grids of slot k as the gain-table set-up
// leaves them: (cols x rows) nodes holding the displacement in 1/256 pixel,
// their column steps in whole pixels.
struct DispGrids {
  int cols, rows;
  std::vector<i32> x, y, sx, sy;
  DispGrids(int W, int H, int dx, int dy)
      : cols((W + 255) / 256 + 2), rows((H + 255) / 256 + 2),
        x((size_t)cols * rows, dx * 256), y((size_t)cols * rows, dy * 256),
        sx((size_t)cols * rows, 0), sy((size_t)cols * rows, 0) {}
  void Put(HdrFrontContext* c, int k) {
    c->api32DispX[k] = x.data();
    c->api32DispY[k] = y.data();
    c->api32DispStepX[k] = sx.data();
    c->api32DispStepY[k] = sy.data();
    c->iDispCols = cols;
    c->iDispRows = rows;
  }
};

// Frame A alone (weight 256, reference 0): the result is frame A brought onto
// the reference's geometry.
void FrameAAlone(mergetest::Rig& r) {
  r.FillGrid(r.wRefG, 0);
  r.FillGrid(r.wAG, 256);
  r.FillGrid(r.wBG, 0);
  for (int f = 0; f < 2; ++f)
    r.ctx->warpPosX[f] = r.ctx->warpPosY[f] = r.ctx->warpSlopeX[f] = r.ctx->warpSlopeY[f] = nullptr;
  r.ctx->warpGridStride = 0;
}

// Frame A is the reference's picture displaced by a known whole-pixel
// shift: A(p) = R(p + d). With the alignment's grids (displacement d) lent
// to the merge the result is the same picture as an undisplaced frame A
// merged with no warp; with the identity warp it would be the displaced one.
TEST(MergeOutput, AlignmentGridsUndoFrameAShift) {
  const int shifts[][2] = {{6, -4}, {-8, 6}, {0, 2}};
  for (const auto& d : shifts) {
    mergetest::Rig plain(kW, kH), moved(kW, kH);
    FrameAAlone(plain);
    FrameAAlone(moved);
    const mergetest::Nv21& R = plain.frames[1];
    plain.frames[0] = R;
    mergetest::Nv21& A = moved.frames[0];
    A = R;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int sx = std::min(std::max(x + d[0], 0), kW - 1), sy = std::min(std::max(y + d[1], 0), kH - 1);
        A.y[(size_t)y * kW + x] = R.y[(size_t)sy * kW + sx];
        if (y < kH / 2) A.c[(size_t)y * kW + x] = R.c[(size_t)std::min(std::max(y + d[1] / 2, 0), kH / 2 - 1) * kW +
                                                      (sx & ~1) + (x & 1)];
      }
    DispGrids g(kW, kH, d[0], d[1]), gB(kW, kH, 20, 20);
    gB.Put(moved.ctx, 1);
    g.Put(moved.ctx, 0);
    // Frame B's caller-set field stays the caller's (its grids are not lent).
    std::vector<i32> bGrid((size_t)g.cols * g.rows, 0);
    moved.ctx->warpPosX[1] = moved.ctx->warpPosY[1] = moved.ctx->warpSlopeX[1] = moved.ctx->warpSlopeY[1] =
        bGrid.data();
    moved.ctx->warpGridStride = g.cols;
    Frames fp(plain), fm(moved);
    ASSERT_EQ(HdrFront_MergeOutput(0, plain.ctx, fp.f, nullptr, 3, nullptr, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(HdrFront_MergeOutput(0, moved.ctx, fm.f, nullptr, 3, nullptr, 0, 0, nullptr, nullptr), 0);
    // Away from the border the fetch never clamps.
    const int m = 12;
    int diff = 0, diffC = 0, diffRef = 0;
    for (int y = m; y < kH - m; ++y)
      for (int x = m; x < kW - m; ++x) {
        const size_t i = (size_t)y * kW + x;
        diff += fm.y[1][i] != fp.y[1][i];
        diffRef += std::abs(fp.y[1][i] - R.y[i]) > 1;
        if ((y & 1) == 0) diffC += fm.c[1][(size_t)(y / 2) * kW + x] != fp.c[1][(size_t)(y / 2) * kW + x];
      }
    EXPECT_EQ(diff, 0) << d[0] << "," << d[1];
    EXPECT_EQ(diffC, 0) << d[0] << "," << d[1];
    EXPECT_EQ(diffRef, 0) << d[0] << "," << d[1];  // frame A alone comes back as the reference's picture
    // The loan is returned: the merge's fields are the caller's again, the
    // grids untouched.
    EXPECT_EQ(moved.ctx->warpPosX[0], nullptr);
    EXPECT_EQ(moved.ctx->warpSlopeY[0], nullptr);
    EXPECT_EQ(moved.ctx->warpPosX[1], bGrid.data());
    EXPECT_EQ(moved.ctx->warpSlopeY[1], bGrid.data());
    EXPECT_EQ(moved.ctx->warpGridStride, g.cols);
    EXPECT_EQ(moved.ctx->api32DispX[0], g.x.data());
    EXPECT_EQ(g.x, std::vector<i32>(g.x.size(), d[0] * 256));
  }
}

// The loan: every slot with all four grids, none of its fields set, grids
// covering every node the merge reads (((n - 1 + 128) >> 8) + 2 per axis)
// and a stride that is unset or the grids' own.
TEST(MergeOutput, WarpLoanTakesOnlyCompleteCoveringGrids) {
  // W, H; grid columns and rows; preset stride; slot 2 lacks a step grid.
  struct Case {
    int W, H, cols, rows, stride;
    bool stepMissing;
    i32 lent;
  } cases[] = {
      {320, 240, 3, 3, 0, false, 3},   // 319 + 128 >> 8 = 1: three nodes suffice
      {320, 240, 2, 3, 0, false, 0},   // one column short
      {320, 240, 3, 2, 0, false, 0},   // one row short
      {384, 384, 3, 3, 0, false, 3},   // 383 + 128 >> 8 = 1: three nodes
      {385, 384, 3, 3, 0, false, 0},   // 384 + 128 >> 8 = 2: four
      {384, 385, 3, 3, 0, false, 0},
      {385, 385, 4, 4, 0, false, 3},
      {320, 240, 3, 3, 3, true, 2},    // the stride already the grids'
      {320, 240, 3, 3, 4, false, 0},   // another stride
  };
  for (const Case& c : cases) {
    std::vector<u8> mem(sizeof(HdrFrontContext), 0);
    HdrFrontContext* ctx = reinterpret_cast<HdrFrontContext*>(mem.data());
    std::vector<i32> grid[3][4];
    for (int k = 0; k < 3; ++k)
      for (int q = 0; q < 4; ++q) grid[k][q].assign((size_t)c.cols * c.rows, 0);
    for (int k = 0; k < 3; ++k) {
      ctx->api32DispX[k] = grid[k][0].data();
      ctx->api32DispY[k] = grid[k][1].data();
      ctx->api32DispStepX[k] = grid[k][2].data();
      ctx->api32DispStepY[k] = grid[k][3].data();
    }
    if (c.stepMissing) ctx->api32DispStepY[2] = nullptr;
    ctx->iDispCols = c.cols;
    ctx->iDispRows = c.rows;
    ctx->warpGridStride = c.stride;
    vlfront::HdrWarpLoan loan;
    EXPECT_EQ(vlfront::HdrFront_LendWarpGrids(ctx, c.W, c.H, &loan), c.lent) << c.W << "x" << c.H << " " << c.cols;
    for (int k = 0; k < 3; ++k) {
      const bool on = k < c.lent;
      EXPECT_EQ(ctx->warpPosX[k], on ? grid[k][0].data() : nullptr) << k;
      EXPECT_EQ(ctx->warpPosY[k], on ? grid[k][1].data() : nullptr) << k;
      EXPECT_EQ(ctx->warpSlopeX[k], on ? grid[k][2].data() : nullptr) << k;
      EXPECT_EQ(ctx->warpSlopeY[k], on ? grid[k][3].data() : nullptr) << k;
    }
    EXPECT_EQ(ctx->warpGridStride, c.lent ? c.cols : c.stride);
    vlfront::HdrFront_ReturnWarpGrids(ctx, &loan);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ctx->warpPosX[k], nullptr);
    EXPECT_EQ(ctx->warpGridStride, c.stride);
  }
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
