// 0x501 and 0x803 drivers end to end: one-hot weights and identity tables
// give a frame back, whole-pixel shifts, eight threads equal the jobs in
// turn, the two formats agree on the same 4:2:2 data, split planes plus the
// band save equal the unsplit planes, the split below 128 rows, the guard
// flag off, missing buffers and a cancelling callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "common/worker_pool.h"
#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/merge/hdr_merge_501.h"
#include "hdrfront/merge/hdr_merge_803.h"
#include "m422_fixture.h"

namespace {

using m422::Fixture;
using vlfront::HdrRowJob;

HdrRowJob Job(u32 index, i32 first, i32 end, i32 offset) { return HdrRowJob{index, first, end, offset}; }

i32 Merge(Fixture& f, bool packedFmt, const HdrRowJob& job, HdrProgressFn cb = nullptr, void* user = nullptr) {
  const HdrWorkRect rect = f.Rect();
  if (packedFmt) {
    u8* planes[3] = {f.packed[0].data(), f.packed[1].data(), f.packed[2].data()};
    return HdrGain_Merge501(&job, &f.c, planes, f.W, f.H, 2 * f.W, &rect, nullptr, nullptr, cb, user, 0);
  }
  u8* luma[3] = {f.luma[0].data(), f.luma[1].data(), f.luma[2].data()};
  u8* chroma[3] = {f.chroma[0].data(), f.chroma[1].data(), f.chroma[2].data()};
  return HdrGain_Merge803(&job, &f.c, luma, f.W, f.H, f.W, chroma, f.W, &rect, nullptr, nullptr, cb, user, 21, 0);
}

i32 MergeAll(Fixture& f, bool packedFmt) {
  const HdrRowJob job = Job(0, 0, f.H & ~1, 0);
  return Merge(f, packedFmt, job);
}

i32 Apply(Fixture& f, bool packedFmt, const HdrRowJob& job) {
  const HdrWorkRect rect = f.Rect();
  if (packedFmt) {
    u8* planes[3] = {f.packed[0].data(), f.packed[1].data(), f.packed[2].data()};
    return HdrGain_Apply501(&job, &f.c, planes, 3, f.W, f.H, 2 * f.W, &rect, nullptr, nullptr, nullptr, nullptr);
  }
  u8* luma[3] = {f.luma[0].data(), f.luma[1].data(), f.luma[2].data()};
  u8* chroma[3] = {f.chroma[0].data(), f.chroma[1].data(), f.chroma[2].data()};
  return HdrGain_Apply803(&job, &f.c, luma, 3, f.W, f.H, f.W, chroma, f.W, &rect, nullptr, nullptr, nullptr,
                          nullptr);
}

i32 Save(Fixture& f, bool packedFmt) {
  const HdrWorkRect rect = f.Rect();
  const HdrRowJob job = Job(1, 0, 0, 0);
  if (packedFmt) {
    u8* planes[3] = {f.packed[0].data(), f.packed[1].data(), f.packed[2].data()};
    return HdrGain_SaveBandRows501(&job, &f.c, planes, 3, f.W, f.H, 2 * f.W, &rect, nullptr, nullptr, nullptr,
                                   nullptr);
  }
  u8* luma[3] = {f.luma[0].data(), f.luma[1].data(), f.luma[2].data()};
  u8* chroma[3] = {f.chroma[0].data(), f.chroma[1].data(), f.chroma[2].data()};
  return HdrGain_SaveBandRows803(&job, &f.c, luma, 3, f.W, f.H, f.W, chroma, f.W, &rect, nullptr, nullptr, nullptr,
                                 nullptr);
}

// Output luma / chroma sample of the 8-bit result at (x, y).
int OutY(const Fixture& f, bool packedFmt, int x, int y) {
  return packedFmt ? f.out8[(size_t)y * 2 * f.W + 2 * x] : f.out8[(size_t)y * f.W + x];
}
int OutC(const Fixture& f, bool packedFmt, int x, int y) {
  return packedFmt ? f.out8[(size_t)y * 2 * f.W + 2 * x + 1] : f.outC8[(size_t)y * f.W + x];
}

class Formats : public ::testing::TestWithParam<bool> {};

TEST_P(Formats, ReferenceAloneComesBack) {
  const bool pk = GetParam();
  Fixture f(64, 40, 1);
  f.SetWeights(128, 0, 0);
  f.Outputs8(pk);
  ASSERT_EQ(MergeAll(f, pk), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(OutY(f, pk, x, y), f.Y[2][(size_t)y * 64 + x]) << x << "," << y;
      ASSERT_EQ(OutC(f, pk, x, y), f.C[2][(size_t)y * 64 + x]) << x << "," << y;
    }
}

TEST_P(Formats, OneHotFrameAComesBackAfterTheFirstGroup) {
  // A's weight 128 (raw 128, normalisation 256 -> 32768), the reference's 0:
  // frame A's samples from the row's second group on (the first ramps in
  // from weight 0).
  const bool pk = GetParam();
  Fixture f(64, 40, 2);
  f.SetWeights(0, 128, 0);
  f.Outputs8(pk);
  ASSERT_EQ(MergeAll(f, pk), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 4; x < 64; ++x) {
      ASSERT_EQ(OutY(f, pk, x, y), f.Y[0][(size_t)y * 64 + x]) << x << "," << y;
      ASSERT_EQ(OutC(f, pk, x, y), f.C[0][(size_t)y * 64 + x]) << x << "," << y;
    }
}

TEST_P(Formats, WholePixelShiftOfFrameA) {
  // Frame A displaced by (2, -1): output pixel (x, y) holds A's (x - 2, y + 1).
  const bool pk = GetParam();
  Fixture f(64, 40, 3);
  f.SetWeights(0, 128, 0);
  for (auto& e : f.warp[0][0]) e = 2 * 256;
  for (auto& e : f.warp[1][0]) e = -1 * 256;
  f.Outputs8(pk);
  ASSERT_EQ(MergeAll(f, pk), 0);
  for (int y = 0; y < 39; ++y)
    for (int x = 4; x < 64; ++x) ASSERT_EQ(OutY(f, pk, x, y), f.Y[0][(size_t)(y + 1) * 64 + x - 2]) << x << "," << y;
}

TEST_P(Formats, EightThreadsEqualTheJobsInTurn) {
  const bool pk = GetParam();
  Fixture f(96, 72, 4);
  f.RandomWeights(44);
  f.Outputs8(pk);
  std::vector<HdrRowJob> jobs(8);
  for (int k = 0; k < 8; ++k) {
    u32 j[4];
    HdrFront_SplitRows(&f.c, j, k, 8);
    jobs[k] = Job(j[0], (i32)j[1], (i32)j[2], (i32)j[3]);
  }
  for (int k = 0; k < 8; ++k) ASSERT_EQ(Merge(f, pk, jobs[k]), 0);
  const std::vector<uint8_t> turnY = f.out8, turnC = f.outC8;
  f.Outputs8(pk);
  std::vector<std::thread> th;
  std::vector<i32> st(8, -1);
  for (int k = 0; k < 8; ++k) th.emplace_back([&, k] { st[k] = Merge(f, pk, jobs[k]); });
  for (auto& t : th) t.join();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(st[k], 0);
  EXPECT_EQ(f.out8, turnY);
  EXPECT_EQ(f.outC8, turnC);
}

TEST_P(Formats, SplitPlanesPlusBandSaveEqualUnsplit) {
  // 512 rows: split at 256; job 0 rows 0..255, job 1 rows 256..511.
  const bool pk = GetParam();
  Fixture f(64, 512, 5);
  f.RandomWeights(55);
  f.c.guardEnabled = 1;
  const int elems = pk ? 128 : 64;
  f.Outputs16(false, elems, !pk);
  ASSERT_EQ(Apply(f, pk, Job(0, 0, 256, 0)), 0);
  ASSERT_EQ(Apply(f, pk, Job(1, 256, 512, 256)), 0);
  const std::vector<uint16_t> fullY = f.resY[0], fullC = f.resC[0];
  f.Outputs16(true, elems, !pk);
  ASSERT_EQ(f.c.iBandRowLimit, 256);
  ASSERT_EQ(Apply(f, pk, Job(0, 0, 256, 0)), 0);
  ASSERT_EQ(Apply(f, pk, Job(1, 256, 512, 256)), 0);
  ASSERT_EQ(Save(f, pk), 0);
  for (int y = 0; y < 512; ++y) {
    const uint16_t* got = f.resY[y & 1].data() + (size_t)(y >> 1) * elems;
    const uint16_t* want = fullY.data() + (size_t)y * elems;
    for (int e = 0; e < elems; ++e) ASSERT_EQ(got[e], want[e]) << "row " << y << " element " << e;
    if (!pk) {
      const uint16_t* gc = f.resC[y & 1].data() + (size_t)(y >> 1) * 64;
      const uint16_t* wc = fullC.data() + (size_t)y * 64;
      for (int e = 0; e < 64; ++e) ASSERT_EQ(gc[e], wc[e]) << "chroma row " << y << " element " << e;
    }
  }
}

TEST_P(Formats, GuardOffExpandsTheHighlightRows) {
  // Highlight weight 256 and a highlight luma offset: with the guard off the
  // reference's recovery must use this pass's rows, not what the slot held.
  const bool pk = GetParam();
  Fixture f(64, 40, 6);
  f.SetWeights(128, 0, 0);
  for (auto& e : f.grids[3]) e = 256;
  for (auto& e : f.grids[6]) e = -40;
  for (auto& v : f.Y[2]) v = (uint8_t)(200 + (v & 31));
  f.Pack();
  f.c.guardEnabled = 0;
  f.Outputs8(pk);
  ASSERT_EQ(MergeAll(f, pk), 0);
  const std::vector<uint8_t> clean = f.out8;
  for (auto& row : f.corr)
    for (auto& e : row) e = 999;
  f.Outputs8(pk);
  ASSERT_EQ(MergeAll(f, pk), 0);
  EXPECT_EQ(f.out8, clean);
  // And the offset is applied: luma 224 and above reads the curve at Y - 40
  // (4 times the curve is the identity tone 16 Y).
  int checked = 0;
  for (int x = 0; x < 64; ++x) {
    const int yr = f.Y[2][(size_t)8 * 64 + x];
    if (yr < 224) continue;
    EXPECT_EQ(OutY(f, pk, x, 8), yr - 40) << x;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_P(Formats, MissingBufferReturns4AndWritesNothing) {
  const bool pk = GetParam();
  Fixture f(64, 40, 7);
  f.Outputs8(pk);
  f.c.corrGridAux = nullptr;
  EXPECT_EQ(MergeAll(f, pk), 4);
  for (auto e : f.out8) ASSERT_EQ(e, 0);
  f.c.corrGridAux = f.grids[5].data();
  f.c.warpRow[0] = nullptr;
  EXPECT_EQ(MergeAll(f, pk), 4);
}

struct Calls {
  int n = 0;
  int answer = 6;
};
i32 Cancel(u32, i32, void* user) {
  auto* c = static_cast<Calls*>(user);
  ++c->n;
  return c->answer;
}

TEST_P(Formats, CallbackAnswering6Stops) {
  const bool pk = GetParam();
  Fixture f(64, 64, 8);
  f.SetWeights(128, 0, 0);
  f.Outputs8(pk);
  Calls calls;
  EXPECT_EQ(Merge(f, pk, Job(0, 0, 64, 0), Cancel, &calls), 6);
  EXPECT_EQ(calls.n, 1);
  for (auto e : f.out8) ASSERT_EQ(e, 0);  // stopped before job 0's first row
  // Only job 0 reports: job 1 runs to its end.
  EXPECT_EQ(Merge(f, pk, Job(1, 32, 64, 32), Cancel, &calls), 0);
  EXPECT_EQ(calls.n, 1);
  // An answer other than 6 lets it go on.
  Calls go;
  go.answer = 0;
  EXPECT_EQ(Merge(f, pk, Job(0, 0, 64, 0), Cancel, &go), 0);
  EXPECT_EQ(go.n, 2);  // rows 0 and 32
}

INSTANTIATE_TEST_SUITE_P(PackedAndFullHeight, Formats, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "x501" : "x803"; });

TEST(Merge422Formats, PackedAndFullHeightAgreeOnTheSameData) {
  // Identity maps, guard off: the 16-bit pass of all three frames and the
  // 8-bit merge of A with the reference give the same samples in both
  // layouts (the 0x803 8-bit merge pulls B's chroma, so B stays out there).
  Fixture p(64, 40, 9), q(64, 40, 9);
  p.RandomWeights(99);
  q.RandomWeights(99);
  p.FlatColumns();
  q.FlatColumns();
  p.Outputs16(false, 128, false);
  q.Outputs16(false, 64, true);
  ASSERT_EQ(Apply(p, true, Job(0, 0, 40, 0)), 0);
  ASSERT_EQ(Apply(q, false, Job(0, 0, 40, 0)), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(p.resY[0][(size_t)y * 128 + 2 * x], q.resY[0][(size_t)y * 64 + x]) << x << "," << y;
      // The unsplit 0x803 planes keep a chroma row per luma row.
      ASSERT_EQ(p.resY[0][(size_t)y * 128 + 2 * x + 1], q.resC[0][(size_t)y * 64 + x]) << x << "," << y;
    }
  for (auto* f : {&p, &q})
    for (auto& e : f->grids[2]) e = 0;
  p.Outputs8(true);
  q.Outputs8(false);
  ASSERT_EQ(MergeAll(p, true), 0);
  ASSERT_EQ(MergeAll(q, false), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(OutY(p, true, x, y), OutY(q, false, x, y)) << x << "," << y;
      ASSERT_EQ(OutC(p, true, x, y), OutC(q, false, x, y)) << x << "," << y;
    }
}

TEST(Merge422Formats, BandSaveWithASplitBelow128CopiesFromTopOn) {
  // splitRow 127: the first block would start at row -1; 128: rows 0..127
  // from slot 0's ring. Exact-size parity planes: a row before the top
  // would be written outside them.
  for (int split : {127, 128}) {
    Fixture f(16, 384, 10);
    f.Outputs16(true, 32, false);
    f.c.iBandRowLimit = split;
    for (size_t i = 0; i < f.ring[0].size(); ++i) f.ring[0][i] = (uint16_t)(i / 32);  // ring row index
    for (size_t i = 0; i < f.ring[1].size(); ++i) f.ring[1][i] = (uint16_t)(1000 + i / 32);
    for (size_t i = 0; i < f.firstY.size(); ++i) f.firstY[i] = (uint16_t)(2000 + i / 32);
    ASSERT_EQ(Save(f, true), 0);
    for (int y = 0; y < 384; ++y) {
      const uint16_t v = f.resY[y & 1][(size_t)(y >> 1) * 32];
      uint16_t want = 0xBEEF;
      if (y < split) want = (uint16_t)(y & 127);
      if (y >= 256) want = (uint16_t)(1000 + (y & 127));
      if (y >= split && y < split + 128) want = (uint16_t)(2000 + y - split);
      ASSERT_EQ(v, want) << "split " << split << " row " << y;
    }
  }
}

TEST(Merge422Formats, WholeRectangle16BitPassEqualsTheJob) {
  Fixture f(64, 100, 11);
  f.RandomWeights(111);
  f.Outputs16(false, 128, false);
  ASSERT_EQ(Apply(f, true, Job(0, 0, 100, 0)), 0);
  const std::vector<uint16_t> want = f.resY[0];
  // Split planes, 100 rows: every row comes out of the ring at the end.
  f.Outputs16(true, 128, false);
  const HdrWorkRect rect = f.Rect();
  u8* planes[3] = {f.packed[0].data(), f.packed[1].data(), f.packed[2].data()};
  f.c.uProgress = 10;
  ASSERT_EQ(HdrGain_ApplyWhole501(nullptr, &f.c, planes, 3, 64, 100, 128, &rect, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(f.c.uProgress, 35u);
  for (int y = 0; y < 100; ++y)
    for (int e = 0; e < 128; ++e)
      ASSERT_EQ(f.resY[y & 1][(size_t)(y >> 1) * 128 + e], want[(size_t)y * 128 + e]) << y;
}

}  // namespace

namespace {

TEST_P(Formats, EightBitMergeIsTheOutputTablesOverThe16BitPass) {
  // Gain one (no gain grid), weights constant down the frame: the merge's
  // luma byte is lumaOutTable at the 16-bit luma (clamped to 4095), its
  // chroma byte chromaOutTable at the 16-bit chroma >> 2. Random tone
  // curves and output tables, so no identity hides a wrong index. Frame B
  // stays out (the 0x803 merge pulls its chroma, the 16-bit pass does not).
  const bool pk = GetParam();
  Fixture f(64, 40, 12);
  f.RandomWeights(120);
  for (auto& e : f.grids[2]) e = 0;
  f.FlatColumns();
  std::mt19937 rng(121);
  std::uniform_int_distribution<int> d(0, 255), dt(0, 16000);
  for (int i = 0; i < 768; ++i) f.tone[i] = (uint16_t)dt(rng);
  for (auto& e : f.lumaOut) e = (uint8_t)d(rng);
  for (int i = 0; i < 4096; ++i) f.chromaOut[i] = f.chromaOut[4096 + i] = (uint8_t)d(rng);
  f.Outputs8(pk);
  ASSERT_EQ(MergeAll(f, pk), 0);
  const int elems = pk ? 128 : 64;
  f.Outputs16(false, elems, !pk);
  ASSERT_EQ(Apply(f, pk, HdrRowJob{0, 0, 40, 0}), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      const int l16 = pk ? f.resY[0][(size_t)y * 128 + 2 * x] : f.resY[0][(size_t)y * 64 + x];
      const int c16 = pk ? f.resY[0][(size_t)y * 128 + 2 * x + 1] : f.resC[0][(size_t)y * 64 + x];
      ASSERT_EQ(OutY(f, pk, x, y), f.lumaOut[std::min(4095, l16)]) << x << "," << y;
      ASSERT_EQ(OutC(f, pk, x, y), f.chromaOut[c16 >> 2]) << x << "," << y;
    }
}

TEST_P(Formats, FineMapModeWithNeutralOffsetsGivesTheReferenceBack) {
  // Fine-map mode, neutral offsets (luma 256 = no change, chroma 0): the
  // reference alone through the fine tone table's section 256 (16 Y).
  const bool pk = GetParam();
  Fixture f(64, 40, 13);
  f.SetWeights(128, 0, 0);
  f.c.fineMapMode = 1;
  f.c.fineMapW = 64 / 8;
  f.c.fineMapH = 40 / 8;
  const size_t n = (size_t)(f.c.fineMapW + 2) * (f.c.fineMapH + 2);
  std::vector<int16_t> g0(n, 256), g1(n, 0), g2(n, 0);
  f.c.fineGrid0 = g0.data();
  f.c.fineGrid1 = g1.data();
  f.c.fineGrid2 = g2.data();
  f.Outputs8(pk);
  ASSERT_EQ(MergeAll(f, pk), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(OutY(f, pk, x, y), f.Y[2][(size_t)y * 64 + x]) << x << "," << y;
      ASSERT_EQ(OutC(f, pk, x, y), f.C[2][(size_t)y * 64 + x]) << x << "," << y;
    }
  // A chroma offset of +5 on the first byte moves it by 5.
  std::fill(g1.begin(), g1.end(), 5);
  f.Outputs8(pk);
  ASSERT_EQ(MergeAll(f, pk), 0);
  EXPECT_EQ(OutC(f, pk, 8, 8), std::min(255, f.C[2][(size_t)8 * 64 + 8] + 5));
  EXPECT_EQ(OutC(f, pk, 9, 8), f.C[2][(size_t)8 * 64 + 9]);
}

}  // namespace

namespace {

i32 Run16(Fixture& f, bool pk) {
  const HdrWorkRect rect = f.Rect();
  if (pk) {
    u8* planes[3] = {f.packed[0].data(), f.packed[1].data(), f.packed[2].data()};
    return HdrMerge_Run16Bit501(&f.c, planes, 3, f.W, f.H, 2 * f.W, &rect, nullptr, nullptr);
  }
  u8* luma[3] = {f.luma[0].data(), f.luma[1].data(), f.luma[2].data()};
  u8* chroma[3] = {f.chroma[0].data(), f.chroma[1].data(), f.chroma[2].data()};
  return HdrMerge_Run16Bit803(&f.c, luma, 3, f.W, f.H, f.W, chroma, f.W, &rect, nullptr, nullptr);
}

TEST_P(Formats, BothJobsOfThe16BitPassEqualOneUnsplitPass) {
  // 512 rows (rings, first block, band save) and 200 rows (below 384: the
  // parity planes directly), with job 0's thread starting and failing to.
  const bool pk = GetParam();
  const int elems = pk ? 128 : 64;
  for (int h : {512, 200})
    for (int failNth : {0, 1}) {
      Fixture f(64, h, 14);
      f.RandomWeights(140);
      f.Outputs16(false, elems, !pk);
      ASSERT_EQ(Apply(f, pk, HdrRowJob{0, 0, h, 0}), 0);
      const std::vector<uint16_t> fullY = f.resY[0], fullC = f.resC[0];
      f.Outputs16(true, elems, !pk);
      PoolThreadTest_FailCreate(failNth, 0);
      ASSERT_EQ(Run16(f, pk), 0);
      PoolThreadTest_FailCreate(0, 0);
      for (int y = 0; y < h; ++y) {
        for (int e = 0; e < elems; ++e)
          ASSERT_EQ(f.resY[y & 1][(size_t)(y >> 1) * elems + e], fullY[(size_t)y * elems + e])
              << "height " << h << " row " << y;
        if (!pk)
          for (int e = 0; e < 64; ++e)
            ASSERT_EQ(f.resC[y & 1][(size_t)(y >> 1) * 64 + e], fullC[(size_t)y * 64 + e]) << "chroma row " << y;
      }
    }
}

}  // namespace

#include "hdrgain/hdr_gain_grid.h"
#include "m422_ref.h"

namespace {

TEST_P(Formats, TwoFrameWorkerRestartsTheWeightAtEveryRun) {
  // Frame A non-zero on two stretches of row 0 (a zero grid column pair in
  // the middle): the merge equals the pixel model run by run, each non-zero
  // run starting from weights (0, 32768), zero runs the reference alone.
  const bool pk = GetParam();
  const int W = 128, H = 8;
  Fixture f(W, H, 15);
  const int st = f.c.iGridCols + 2;
  for (size_t i = 0; i < f.grids[1].size(); ++i) {
    const int col = (int)(i % st);
    f.grids[1][i] = (int16_t)((col == 2 || col == 3) ? 0 : 100 + 20 * col);
    f.grids[0][i] = 40;
    f.grids[2][i] = 0;
  }
  f.Outputs8(pk);
  ASSERT_EQ(Merge(f, pk, HdrRowJob{0, 0, 4, 0}), 0);
  // Model.
  m422::Inputs in;
  in.x0 = 0;
  in.x1 = W;
  in.s = f.c.expShift;
  in.tone = f.tone;
  in.c812 = f.c812;
  in.lumaOut = f.lumaOut;
  in.chromaOut = f.chromaOut;
  in.R.Y.assign(f.Y[2].begin(), f.Y[2].begin() + W);
  in.R.C.assign(f.C[2].begin(), f.C[2].begin() + W);
  in.A.Y.assign(f.Y[0].begin(), f.Y[0].begin() + W);
  in.A.C.assign(f.C[0].begin(), f.C[0].begin() + W);
  std::vector<int16_t> wr(W + 4), wa(W + 4);
  HdrGain_InterpRowC32(wr.data(), 0, W, 0, f.grids[0].data(), st, 16);
  u32 allZero = 0, runs[16], n = 0;
  HdrGain_InterpRowC32Runs(wa.data(), 0, W, 0, f.grids[1].data(), st, 16, &allZero, runs, &n);
  ASSERT_EQ(n, 5u);  // 0, then the starts of: non-zero (at 0), zero, non-zero; the end
  in.wRef.assign(wr.begin(), wr.end());
  in.wA.assign(wa.begin(), wa.end());
  in.wB.assign(W + 4, 0);
  in.hl.assign(W + 4, 0);
  for (auto& c : in.corr) c.assign(W + 4, 0);
  in.gain.assign(W + 4, 4096);
  std::vector<int> wantY(W), wantC(W);
  for (u32 k = 0; k + 1 < n; ++k) {
    if (runs[k] == runs[k + 1]) continue;
    in.x0 = (int)runs[k];
    in.x1 = (int)runs[k + 1];
    const int st0[3] = {0, 32768, 0};
    const m422::Outputs o = m422::Run(in, (k & 1) ? m422::kA : m422::kRef, m422::Opt(), st0);
    for (int x = in.x0; x < in.x1; ++x) {
      wantY[x] = o.Y[x];
      wantC[x] = o.C[x];
    }
  }
  for (int x = 0; x < W; ++x) {
    ASSERT_EQ(OutY(f, pk, x, 0), wantY[x]) << x;
    ASSERT_EQ(OutC(f, pk, x, 0), wantC[x]) << x;
  }
}

TEST(Merge803Whole, WholeRectangleMergeEqualsTheJobAndFailsCleanly) {
  Fixture f(64, 40, 16);
  f.RandomWeights(160);
  f.FlatColumns();
  f.Outputs8(false);
  ASSERT_EQ(MergeAll(f, false), 0);
  const std::vector<uint8_t> y = f.out8, c = f.outC8;
  f.Outputs8(false);
  const HdrWorkRect rect = f.Rect();
  u8* luma[3] = {f.luma[0].data(), f.luma[1].data(), f.luma[2].data()};
  u8* chroma[3] = {f.chroma[0].data(), f.chroma[1].data(), f.chroma[2].data()};
  ASSERT_EQ(HdrGain_MergeWhole803(0, &f.c, luma, 3, 64, 40, 64, chroma, 64, &rect, nullptr, nullptr, nullptr,
                                  nullptr, 21, 0),
            0);
  EXPECT_EQ(f.out8, y);
  EXPECT_EQ(f.outC8, c);
}

}  // namespace

namespace {

TEST(Merge501Guarded, EveryRowOfABlockIsAttenuatedOnce) {
  // Guard on, a near-neutral reference (cR 2) and neutral frame A (cA 0):
  // the offset 64 becomes (64 * 2) >> 4 = 8 on every row; guarding the
  // same row buffer again on the three rows after an expansion row would
  // give 1, 0, 0.
  Fixture f(64, 40, 17);
  f.SetWeights(128, 0, 0);
  for (auto& e : f.grids[3]) e = 256;  // highlight weight
  for (auto& e : f.grids[7]) e = 64;   // U offset
  for (size_t i = 0; i < f.Y[2].size(); ++i) {
    f.Y[2][i] = 230;
    f.C[2][i] = (i & 1) ? 128 : 130;
    f.C[0][i] = 128;
  }
  f.Pack();
  f.c.guardEnabled = 1;
  f.Outputs8(true);
  ASSERT_EQ(MergeAll(f, true), 0);
  for (int y = 4; y < 36; ++y) EXPECT_EQ(OutC(f, true, 8, y), 138) << "row " << y;
  EXPECT_EQ(OutC(f, true, 8, 2), 130 + 64);  // outside the guard's rows: the full offset
}

}  // namespace

namespace {

TEST(Merge422Cancel, EveryDriverStopsWhenTheCallbackAnswers6) {
  for (bool pk : {true, false}) {
    Fixture f(64, 64, 18);
    f.RandomWeights(180);
    const HdrWorkRect rect = f.Rect();
    u8* planes[3] = {f.packed[0].data(), f.packed[1].data(), f.packed[2].data()};
    u8* luma[3] = {f.luma[0].data(), f.luma[1].data(), f.luma[2].data()};
    u8* chroma[3] = {f.chroma[0].data(), f.chroma[1].data(), f.chroma[2].data()};
    const HdrRowJob job{1, 0, 64, 0};
    Calls c1, c2, c3;
    f.Outputs16(false, pk ? 128 : 64, !pk);
    if (pk) {
      EXPECT_EQ(HdrGain_Apply501(&job, &f.c, planes, 3, 64, 64, 128, &rect, nullptr, nullptr, Cancel, &c1), 6);
      EXPECT_EQ(HdrGain_ApplyWhole501(nullptr, &f.c, planes, 3, 64, 64, 128, &rect, nullptr, nullptr, Cancel, &c2),
                6);
      EXPECT_EQ(HdrMerge_Run16Bit501(&f.c, planes, 3, 64, 64, 128, &rect, Cancel, &c3), 6);
    } else {
      EXPECT_EQ(HdrGain_Apply803(&job, &f.c, luma, 3, 64, 64, 64, chroma, 64, &rect, nullptr, nullptr, Cancel, &c1),
                6);
      f.Outputs8(false);
      EXPECT_EQ(HdrGain_MergeWhole803(0, &f.c, luma, 3, 64, 64, 64, chroma, 64, &rect, nullptr, nullptr, Cancel, &c2,
                                      21, 0),
                6);
      EXPECT_EQ(HdrGain_SaveBandRows803(&job, &f.c, luma, 3, 64, 64, 64, chroma, 64, &rect, nullptr, nullptr, Cancel,
                                        &c3),
                6);
    }
    EXPECT_EQ(c1.n, 1);
    EXPECT_EQ(c2.n, 1);
    EXPECT_EQ(c3.n, 1);
  }
}

}  // namespace

namespace {

TEST_P(Formats, GainGridScalesTheMergedLuma) {
  // A gain grid whose every sample maps to 8192 (a gain of two): the reference
  // alone comes out at twice its luma (clamped at 255); chroma is not scaled.
  const bool pk = GetParam();
  Fixture f(64, 40, 19);
  f.SetWeights(128, 0, 0);
  const int gw = 64 / 4 + 2, gh = 40 / 8 + 2;
  std::vector<int16_t> grid((size_t)gw * gh, 1);
  std::vector<uint16_t> lut(4096, 4096);
  lut[1] = 8192;
  f.c.gainGrid = grid.data();
  f.c.gainGridLut = lut.data();
  f.c.gainGridStride = gw;
  f.c.gainGridRows = gh;
  f.Outputs8(pk);
  ASSERT_EQ(MergeAll(f, pk), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(OutY(f, pk, x, y), std::min(255, 2 * f.Y[2][(size_t)y * 64 + x])) << x << "," << y;
      ASSERT_EQ(OutC(f, pk, x, y), f.C[2][(size_t)y * 64 + x]) << x << "," << y;
    }
}

}  // namespace

namespace {

TEST(Merge422Photo, FormatsAgreeAndThreadsEqualJobsOnAPhotoBracket) {
  // The photo bracket at 256 x 192, weights switching along the rows, A and
  // B shifted by even whole pixels (an odd shift pairs chroma differently in
  // the two layouts by design): 0x501 and 0x803 give the same 16-bit samples
  // (all three frames) and the same 8-bit merge of A with the reference;
  // eight threads give the jobs' bytes.
  Fixture p(256, 192, 20), q(256, 192, 20);
  for (Fixture* f : {&p, &q}) {
    f->PhotoBracket();
    f->RandomWeights(200);
    f->FlatColumns();
    for (auto& e : f->warp[0][0]) e = 4 * 256;
    for (auto& e : f->warp[1][1]) e = -2 * 256;
    f->c.guardEnabled = 0;
  }
  p.Outputs16(false, 512, false);
  q.Outputs16(false, 256, true);
  ASSERT_EQ(Apply(p, true, HdrRowJob{0, 0, 192, 0}), 0);
  ASSERT_EQ(Apply(q, false, HdrRowJob{0, 0, 192, 0}), 0);
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      ASSERT_EQ(p.resY[0][(size_t)y * 512 + 2 * x], q.resY[0][(size_t)y * 256 + x]) << x << "," << y;
      ASSERT_EQ(p.resY[0][(size_t)y * 512 + 2 * x + 1], q.resC[0][(size_t)y * 256 + x]) << x << "," << y;
    }
  for (Fixture* f : {&p, &q})
    for (auto& e : f->grids[2]) e = 0;
  p.Outputs8(true);
  q.Outputs8(false);
  ASSERT_EQ(MergeAll(p, true), 0);
  ASSERT_EQ(MergeAll(q, false), 0);
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      ASSERT_EQ(OutY(p, true, x, y), OutY(q, false, x, y)) << x << "," << y;
      ASSERT_EQ(OutC(p, true, x, y), OutC(q, false, x, y)) << x << "," << y;
    }
  const std::vector<uint8_t> turn = p.out8;
  p.Outputs8(true);
  std::vector<std::thread> th;
  for (int k = 0; k < 8; ++k)
    th.emplace_back([&, k] {
      u32 j[4];
      HdrFront_SplitRows(&p.c, j, k, 8);
      Merge(p, true, HdrRowJob{j[0], (i32)j[1], (i32)j[2], (i32)j[3]});
    });
  for (auto& t : th) t.join();
  EXPECT_EQ(p.out8, turn);
}

}  // namespace
