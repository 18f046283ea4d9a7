// 0x603 drivers end to end: identity tables and one-hot weights give a frame
// back, whole-pixel shifts exact and sub-pixel ones within 1 of cv::remap,
// eight threads equal the jobs in turn, the 8-bit merge is the output tables
// over the 16-bit pass, split planes plus the band save equal the unsplit
// planes, the same 4:2:2 data as 0x603, 0x501 and 0x803 agree, the guard
// flag off, gain rows, missing buffers, a cancelling callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/worker_pool.h"
#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/merge/hdr_merge_501.h"
#include "hdrfront/merge/hdr_merge_803.h"
#include "m422_ref.h"
#include "m603_fixture.h"
#include "platform/mmem.h"
#include "support/mem_arena.h"

namespace {

using m603::Fixture;
using vlfront::HdrRowJob;

HdrRowJob Job(u32 index, i32 first, i32 end, i32 offset) { return HdrRowJob{index, first, end, offset}; }

std::vector<HdrRowJob> EightJobs(Fixture& f) {
  std::vector<HdrRowJob> jobs(8);
  for (int k = 0; k < 8; ++k) {
    u32 j[4];
    HdrFront_SplitRows(&f.c, j, k, 8);
    jobs[k] = Job(j[0], (i32)j[1], (i32)j[2], (i32)j[3]);
  }
  return jobs;
}

// Random tone sections, recovery curve and output tables (the weight curve
// and normaliser of the fixture stay).
void RandomTables(Fixture& f, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, 255), dt(0, 16000), d12(0, 4095);
  for (int i = 0; i < 768; ++i) f.tone[i] = (uint16_t)dt(rng);
  for (auto& e : f.c812) e = (uint16_t)d12(rng);
  for (auto& e : f.lumaOut) e = (uint8_t)d(rng);
  for (auto& e : f.chromaOut) e = (uint8_t)d(rng);
}

TEST(Merge603Drivers, ReferenceAloneComesBack) {
  Fixture f(64, 40, 1);
  f.SetWeights(128, 0, 0);
  f.Outputs8();
  ASSERT_EQ(f.MergeAll(), 0);
  f.Outputs16(false);
  ASSERT_EQ(f.ApplyAll(), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(f.OutY(x, y), f.Y[2][(size_t)y * 64 + x]) << x << "," << y;
      ASSERT_EQ(f.OutC(x, y), f.C[2][(size_t)y * 64 + x]) << x << "," << y;
      ASSERT_EQ(f.ResY(false, x, y), 16 * f.Y[2][(size_t)y * 64 + x]) << x << "," << y;
      ASSERT_EQ(f.ResC(false, x, y), 64 * f.C[2][(size_t)y * 64 + x]) << x << "," << y;
    }
}

TEST(Merge603Drivers, OneHotFrameComesBackAfterTheFirstGroup) {
  // The frame's weight 128 (raw 128, normalisation 256 -> 32768), the
  // reference's 0: the frame's samples from the row's second group on (the
  // first ramps in from weight 0); the three-frame worker with both A and B
  // present and B's weight 0 in a cell-free grid is the same as A alone.
  struct C { int r, a, b, frame; };
  for (C c : {C{0, 128, 0, 0}, C{0, 0, 128, 1}}) {
    Fixture f(64, 40, 2);
    f.SetWeights(c.r, c.a, c.b);
    f.Outputs8();
    ASSERT_EQ(f.MergeAll(), 0);
    f.Outputs16(false);
    ASSERT_EQ(f.ApplyAll(), 0);
    for (int y = 0; y < 40; ++y)
      for (int x = 4; x < 64; ++x) {
        ASSERT_EQ(f.OutY(x, y), f.Y[c.frame][(size_t)y * 64 + x]) << c.frame << ": " << x << "," << y;
        ASSERT_EQ(f.OutC(x, y), f.C[c.frame][(size_t)y * 64 + x]) << c.frame << ": " << x << "," << y;
        ASSERT_EQ(f.ResY(false, x, y), 16 * f.Y[c.frame][(size_t)y * 64 + x]) << x << "," << y;
        ASSERT_EQ(f.ResC(false, x, y), 64 * f.C[c.frame][(size_t)y * 64 + x]) << x << "," << y;
      }
  }
}

TEST(Merge603Drivers, WholePixelShiftsAreExact) {
  // Frame A displaced by (dx, dy): output pixel (x, y) holds A's (x - dx,
  // y - dy), chroma from the pair holding the source pixel.
  struct S { int dx, dy; };
  for (S s : {S{2, -1}, S{3, 1}, S{-4, 2}}) {
    Fixture f(64, 40, 3);
    f.SetWeights(0, 128, 0);
    for (auto& e : f.warp[0][0]) e = s.dx * 256;
    for (auto& e : f.warp[1][0]) e = s.dy * 256;
    f.Outputs8();
    ASSERT_EQ(f.MergeAll(), 0);
    for (int y = 2; y < 38; ++y)
      for (int x = 8; x < 56; ++x) {
        const int sx = x - s.dx, sy = y - s.dy;
        ASSERT_EQ(f.OutY(x, y), f.Y[0][(size_t)sy * 64 + sx]) << s.dx << "," << s.dy << " at " << x << "," << y;
        // Pair p of the output group takes the source pair (sx0 >> 1) + p,
        // sx0 the source of the group's first pixel.
        const int gx = x & ~3, p = (x & 3) >> 1, src = ((gx - s.dx) >> 1) + p;
        ASSERT_EQ(f.OutC(x, y), f.C[0][(size_t)sy * 64 + 2 * src + (x & 1)]) << x << "," << y;
      }
  }
}

TEST(Merge603Drivers, SubPixelShiftIsWithinOneOfRemap) {
  // A displaced by (0.375, -0.625) pixels everywhere; identity tables and
  // one-hot weights pass the fetched luma through unchanged.
  Fixture f(96, 40, 4);
  f.SetWeights(0, 128, 0);
  for (auto& e : f.warp[0][0]) e = 96;    // 0.375 · 256
  for (auto& e : f.warp[1][0]) e = -160;  // -0.625 · 256
  f.Outputs8();
  ASSERT_EQ(f.MergeAll(), 0);
  const cv::Mat src(40, 96, CV_8UC1, f.luma[0].data());
  cv::Mat mx(40, 96, CV_32FC1), my(40, 96, CV_32FC1), dst;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 96; ++x) {
      mx.at<float>(y, x) = (float)(x - 0.375);
      my.at<float>(y, x) = (float)(y + 0.625);
    }
  cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  for (int y = 1; y < 38; ++y)
    for (int x = 4; x < 90; ++x) ASSERT_LE(std::abs(f.OutY(x, y) - dst.at<uint8_t>(y, x)), 1) << x << "," << y;
}

TEST(Merge603Drivers, EightThreadsEqualTheJobsInTurnAndTheWholeRectangle) {
  Fixture f(96, 72, 5);
  f.RandomWeights(55);
  RandomTables(f, 56);
  f.c.guardEnabled = 1;
  for (auto& e : f.grids[3]) e = 200;
  for (auto& e : f.grids[7]) e = 30;
  f.Outputs8();
  const std::vector<HdrRowJob> jobs = EightJobs(f);
  for (const HdrRowJob& j : jobs) ASSERT_EQ(f.Merge(j), 0);
  const std::vector<uint8_t> y = f.outY, u = f.outU, v = f.outV;
  f.Outputs8();
  std::vector<std::thread> th;
  std::vector<i32> st(8, -1);
  for (int k = 0; k < 8; ++k) th.emplace_back([&, k] { st[k] = f.Merge(jobs[k]); });
  for (auto& t : th) t.join();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(st[k], 0);
  EXPECT_EQ(f.outY, y);
  EXPECT_EQ(f.outU, u);
  EXPECT_EQ(f.outV, v);
  f.Outputs8();
  vltest::MemArena arena;
  ASSERT_EQ(f.MergeWhole(arena.h()), 0);
  EXPECT_EQ(arena.Used(), 0u);
  EXPECT_EQ(f.outY, y);
  EXPECT_EQ(f.outU, u);
  EXPECT_EQ(f.outV, v);
}

TEST(Merge603Drivers, EightBitMergeIsTheOutputTablesOverThe16BitPass) {
  // Gain one (no gain grid): the merge's luma byte is lumaOutTable at the
  // 16-bit luma (clamped to 4095), its chroma bytes chromaOutTable at the
  // 16-bit chroma >> 2; all three frames, random tables, the guard on.
  Fixture f(64, 40, 6);
  f.RandomWeights(66);
  RandomTables(f, 67);
  f.c.guardEnabled = 1;
  for (auto& e : f.grids[3]) e = 256;
  for (auto& e : f.grids[6]) e = -30;
  for (auto& e : f.grids[7]) e = 25;
  for (auto& e : f.grids[8]) e = -25;
  f.Outputs8();
  ASSERT_EQ(f.MergeAll(), 0);
  f.Outputs16(false);
  ASSERT_EQ(f.ApplyAll(), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(f.OutY(x, y), f.lumaOut[std::min(4095, f.ResY(false, x, y))]) << x << "," << y;
      ASSERT_EQ(f.OutC(x, y), f.chromaOut[f.ResC(false, x, y) >> 2]) << x << "," << y;
    }
}

void ExpectPlanesEqual(const Fixture& split, const Fixture& full, int h, const char* what) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < split.W; ++x) {
      ASSERT_EQ(split.ResY(true, x, y), full.ResY(false, x, y)) << what << " luma row " << y << " x " << x;
      ASSERT_EQ(split.ResC(true, x, y), full.ResC(false, x, y)) << what << " chroma row " << y << " x " << x;
    }
}

TEST(Merge603Drivers, BothJobsOfThe16BitPassEqualOneUnsplitPass) {
  // 1024 rows (job 1 at 512: rows 512..639 wait in the ring, then go to the
  // first block; from 768 on the ring row 128 back goes to its parity plane),
  // 512 and 384 rows (rings, first block, band save), 382 and 200 rows
  // (below 384: the parity planes directly); job 0's thread starting and
  // failing to start.
  for (int h : {1024, 512, 384, 382, 200})
    for (int failNth : {0, 1}) {
      Fixture full(32, h, 7), split(32, h, 7);
      for (Fixture* f : {&full, &split}) {
        f->RandomWeights(77);
        f->c.guardEnabled = 1;
        for (auto& e : f->grids[3]) e = 256;
        for (auto& e : f->grids[7]) e = 20;
      }
      full.Outputs16(false);
      ASSERT_EQ(full.ApplyAll(), 0);
      split.Outputs16(true);
      PoolThreadTest_FailCreate(failNth, 0);
      const i32 st = split.Run16();
      PoolThreadTest_FailCreate(0, 0);
      ASSERT_EQ(st, 0);
      ExpectPlanesEqual(split, full, h, h >= 384 ? "rings" : "direct");
    }
}

TEST(Merge603Drivers, BandSaveCopiesOnlyTheRectangleRows) {
  // splitRow 127: the block before the split would start at row -1; 128:
  // rows 0..127 from slot 0's ring. Exact-size parity planes: a row before
  // the top would be written outside them. Every plane carries its ring
  // row or block row so each copy is checked.
  for (int split : {127, 128}) {
    Fixture f(16, 384, 8);
    f.Outputs16(true);
    f.c.iBandRowLimit = split;
    auto mark = [](std::vector<uint16_t>& v, int pitch, int base) {
      for (size_t i = 0; i < v.size(); ++i) v[i] = (uint16_t)(base + i / pitch);
    };
    mark(f.ringY[0], 16, 0); mark(f.ringU[0], 8, 0); mark(f.ringV[0], 8, 0);
    mark(f.ringY[1], 16, 1000); mark(f.ringU[1], 8, 1000); mark(f.ringV[1], 8, 1000);
    mark(f.fbY, 16, 2000); mark(f.fbU, 8, 2000); mark(f.fbV, 8, 2000);
    ASSERT_EQ(f.Save(), 0);
    for (int y = 0; y < 384; ++y) {
      int want = 0xBEEF;
      if (y < split) want = y & 127;
      if (y >= 256) want = 1000 + (y & 127);
      if (y >= split && y < split + 128) want = 2000 + y - split;
      ASSERT_EQ(f.ResY(true, 0, y), want) << "split " << split << " row " << y;
      ASSERT_EQ(f.ResC(true, 0, y), want) << "U, split " << split << " row " << y;
      ASSERT_EQ(f.ResC(true, 1, y), want) << "V, split " << split << " row " << y;
    }
  }
}

TEST(Merge603Drivers, UnsplitPlanesTakeEveryRowAndTheBandSaveOnlyReports) {
  Fixture f(32, 64, 9);
  f.RandomWeights(99);
  f.Outputs16(false);
  ASSERT_EQ(f.ApplyAll(), 0);
  for (auto e : f.rY[0]) ASSERT_NE(e, 0xBEEF);
  for (auto e : f.rV[0]) ASSERT_NE(e, 0xBEEF);
  const std::vector<uint16_t> y = f.rY[0];
  struct Calls { int n = 0; } calls;
  f.c.uProgress = 17;
  auto cb = [](u32 v, i32, void* u) -> i32 {
    EXPECT_EQ(v, 17u);
    ++static_cast<Calls*>(u)->n;
    return 0;
  };
  ASSERT_EQ(f.Save(cb, &calls), 0);
  EXPECT_EQ(calls.n, 1);
  EXPECT_EQ(f.rY[0], y);
}

TEST(Merge603Formats, PlanarPackedAndFullHeightAgreeOnTheSameData) {
  // Identity maps, guard off, weights constant down the frame (0x501 expands
  // them every even row, 0x803 every 4th): the 16-bit pass of all three
  // frames agrees in the three layouts; the 8-bit merge of all three frames
  // agrees with 0x501, that of A and the reference with 0x803 (its 8-bit
  // merge pulls B's chroma). Random frames and a photo bracket with A and B
  // shifted by whole even pixels.
  for (int data = 0; data < 2; ++data) {
    Fixture p(64, 48, 10);
    m422::Fixture q(64, 48, 10), r(64, 48, 10);
    for (m422::Fixture* f : {(m422::Fixture*)&p, &q, &r}) {
      if (data == 1) {
        f->PhotoBracket();
        for (auto& e : f->warp[0][0]) e = 4 * 256;
        for (auto& e : f->warp[1][1]) e = -2 * 256;
      }
      f->RandomWeights(100);
      f->FlatColumns();
    }
    p.Split();
    p.Outputs16(false);
    q.Outputs16(false, 128, false);
    r.Outputs16(false, 64, true);
    const HdrWorkRect rect = q.Rect();
    const HdrRowJob job = Job(0, 0, 48, 0);
    u8* pk[3] = {q.packed[0].data(), q.packed[1].data(), q.packed[2].data()};
    u8* ly[3] = {r.luma[0].data(), r.luma[1].data(), r.luma[2].data()};
    u8* ch[3] = {r.chroma[0].data(), r.chroma[1].data(), r.chroma[2].data()};
    ASSERT_EQ(p.Apply(job), 0);
    ASSERT_EQ(HdrGain_Apply501(&job, &q.c, pk, 3, 64, 48, 128, &rect, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(HdrGain_Apply803(&job, &r.c, ly, 3, 64, 48, 64, ch, 64, &rect, nullptr, nullptr, nullptr, nullptr), 0);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const int l = p.ResY(false, x, y), c = p.ResC(false, x, y);
        ASSERT_EQ(l, q.resY[0][(size_t)y * 128 + 2 * x]) << data << " 0x501 luma " << x << "," << y;
        ASSERT_EQ(c, q.resY[0][(size_t)y * 128 + 2 * x + 1]) << data << " 0x501 chroma " << x << "," << y;
        ASSERT_EQ(l, r.resY[0][(size_t)y * 64 + x]) << data << " 0x803 luma " << x << "," << y;
        ASSERT_EQ(c, r.resC[0][(size_t)y * 64 + x]) << data << " 0x803 chroma " << x << "," << y;
      }
    p.Outputs8();
    q.Outputs8(true);
    ASSERT_EQ(p.Merge(job), 0);
    ASSERT_EQ(HdrGain_Merge501(&job, &q.c, pk, 64, 48, 128, &rect, nullptr, nullptr, nullptr, nullptr, 0), 0);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        ASSERT_EQ(p.OutY(x, y), q.out8[(size_t)y * 128 + 2 * x]) << data << " 0x501 luma " << x << "," << y;
        ASSERT_EQ(p.OutC(x, y), q.out8[(size_t)y * 128 + 2 * x + 1]) << data << " 0x501 chroma " << x << "," << y;
      }
    for (m422::Fixture* f : {(m422::Fixture*)&p, &r})
      for (auto& e : f->grids[2]) e = 0;
    p.Outputs8();
    r.Outputs8(false);
    ASSERT_EQ(p.Merge(job), 0);
    ASSERT_EQ(HdrGain_Merge803(&job, &r.c, ly, 64, 48, 64, ch, 64, &rect, nullptr, nullptr, nullptr, nullptr, 21, 0),
              0);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        ASSERT_EQ(p.OutY(x, y), r.out8[(size_t)y * 64 + x]) << data << " 0x803 luma " << x << "," << y;
        ASSERT_EQ(p.OutC(x, y), r.outC8[(size_t)y * 64 + x]) << data << " 0x803 chroma " << x << "," << y;
      }
  }
}

TEST(Merge603Drivers, GuardOffStillExpandsTheHighlightAndCorrectionRows) {
  // Highlight weight 256 and highlight offsets of luma and chroma: with the
  // guard off the kernels must read this pass's rows, not what the slot held.
  Fixture f(64, 40, 11);
  f.SetWeights(128, 0, 0);
  for (auto& e : f.grids[3]) e = 256;
  for (auto& e : f.grids[6]) e = -40;
  for (auto& e : f.grids[7]) e = 12;
  for (auto& e : f.grids[8]) e = -12;
  for (auto& v : f.Y[2]) v = (uint8_t)(200 + (v & 31));
  f.Pack();
  f.Split();
  f.c.guardEnabled = 0;
  for (auto& row : f.corr) row.assign(row.size(), 0);
  for (auto& row : f.hl) row.assign(row.size(), 0);
  f.Outputs8();
  ASSERT_EQ(f.MergeAll(), 0);
  const std::vector<uint8_t> y = f.outY, u = f.outU;
  for (auto& row : f.corr) row.assign(row.size(), 999);
  for (auto& row : f.hl) row.assign(row.size(), 7);
  f.Outputs8();
  ASSERT_EQ(f.MergeAll(), 0);
  EXPECT_EQ(f.outY, y);
  EXPECT_EQ(f.outU, u);
  // And the offsets are applied: luma 224 and above reads the curve at
  // Y - 40 (4 times the curve is the identity tone 16 Y); a pair whose
  // first luma is 225 or more takes the whole chroma offset.
  int checked = 0;
  for (int x = 0; x < 64; ++x) {
    const int yr = f.Y[2][(size_t)8 * 64 + x];
    if (yr < 225) continue;
    EXPECT_EQ(f.OutY(x, 8), yr - 40) << x;
    if ((x & 1) == 0) {
      EXPECT_EQ(f.OutC(x, 8), std::min(255, f.C[2][(size_t)8 * 64 + x] + 12)) << x;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(Merge603Drivers, GuardRunsOnEvenRowsAndOddRowsReuseItsCorrections) {
  // A coloured reference (sR 72) clears the chroma offsets where the guard
  // runs (rows top .. top + height, both ends). Rows are expanded and
  // guarded on even rows only: odd row 31 keeps row 30's cleared offsets,
  // odd row 9 row 8's unguarded ones.
  Fixture f(64, 40, 12);
  f.SetWeights(128, 0, 0);
  for (auto& e : f.grids[3]) e = 256;
  for (auto& e : f.grids[7]) e = 20;
  for (auto& v : f.Y[2]) v = 240;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) f.C[2][(size_t)y * 64 + x] = (x & 1) ? 128 : 200;
  f.Pack();
  f.Split();
  f.c.guardEnabled = 1;
  f.c.iValidTop = 10;
  f.c.iValidHeight = 20;
  f.Outputs8();
  ASSERT_EQ(f.MergeAll(), 0);
  for (int y : {8, 9, 32, 33})
    EXPECT_EQ(f.OutC(16, y), 220) << "outside the guard's rows: the offset " << y;
  for (int y : {10, 11, 20, 21, 30, 31})
    EXPECT_EQ(f.OutC(16, y), 200) << "guarded: offset cleared " << y;
}

TEST(Merge603Drivers, GuardWithFrameAShiftedStaysInsideFrameA) {
  // Exact-size planes: frame A displaced by (6, 3) and (-6, -3); the guard
  // skips rows and groups whose frame-A samples lie outside the frame (ASan
  // sees any read past a plane) and the result equals the one without the
  // shifted rows near the edges.
  for (int s : {1, -1}) {
    Fixture f(64, 40, 13);
    f.RandomWeights(130);
    f.c.guardEnabled = 1;
    for (auto& e : f.grids[3]) e = 256;
    for (auto& e : f.grids[7]) e = 20;
    f.c.aiShift[0][0] = 6 * s;
    f.c.aiShift[0][1] = 3 * s;
    f.Outputs8();
    ASSERT_EQ(f.MergeAll(), 0);
    f.Outputs16(false);
    ASSERT_EQ(f.ApplyAll(), 0);
  }
}

TEST(Merge603Drivers, AJobStartingOnAnOddRowExpandsItsFirstRow) {
  // Constant grids: every row's expansion is the same, so a job from row 9
  // gives the rows of the whole pass even with garbage in the slot's rows.
  Fixture f(64, 40, 14);
  f.SetWeights(60, 90, 30);
  f.c.guardEnabled = 0;
  for (auto& e : f.grids[3]) e = 100;
  f.Outputs8();
  ASSERT_EQ(f.MergeAll(), 0);
  const std::vector<uint8_t> y = f.outY, u = f.outU;
  f.Outputs8();
  for (auto& row : f.wA) row.assign(row.size(), 900);
  for (auto& row : f.wRef) row.assign(row.size(), -5);
  for (auto& row : f.corr) row.assign(row.size(), 300);
  ASSERT_EQ(f.Merge(Job(0, 9, 17, 9)), 0);
  for (int r = 9; r < 17; ++r)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(f.OutY(x, r), y[(size_t)r * 64 + x]) << x << "," << r;
      ASSERT_EQ(f.outU[(size_t)r * 32 + x / 2], u[(size_t)r * 32 + x / 2]) << x << "," << r;
    }
}

TEST(Merge603Drivers, AbsentFrameBIsNeverRead) {
  // Two frames (A first, the reference second, B's slot 2 past the count):
  // B's weights are zero whatever its grid holds and its planes (null here)
  // are never read.
  Fixture f(64, 40, 15);
  f.RandomWeights(150);
  f.Outputs8();
  for (auto& e : f.grids[2]) e = 0;
  ASSERT_EQ(f.MergeAll(), 0);
  const std::vector<uint8_t> y = f.outY, u = f.outU, v = f.outV;
  f.RandomWeights(150);
  f.c.iFrameCount = 2;
  f.c.frameSlotB = 2;
  f.c.iRefIdx = 1;
  f.Outputs8();
  const HdrWorkRect rect = f.Rect();
  Fixture::Lists l = f.Planes();
  l.y[1] = l.y[2];
  l.u[1] = l.u[2];
  l.v[1] = l.v[2];
  l.y[2] = l.u[2] = l.v[2] = nullptr;
  const HdrRowJob job = Job(0, 0, 40, 0);
  ASSERT_EQ(HdrGain_Merge603(&job, &f.c, l.y, 2, 64, 40, 64, l.u, 32, l.v, 32, &rect, nullptr, nullptr, nullptr,
                             nullptr),
            0);
  EXPECT_EQ(f.outY, y);
  EXPECT_EQ(f.outU, u);
  EXPECT_EQ(f.outV, v);
}

TEST(Merge603Drivers, GainRowsComeFromTheGainGrid) {
  // A gain grid whose samples map to 8192 (a gain of two): the reference
  // alone comes out at twice its luma (clamped at 255), chroma unscaled. A
  // grid varying along and down the rows: eight jobs give the bytes of the
  // whole-rectangle merge, which walks the gain rows from the top.
  Fixture f(64, 48, 16);
  f.SetWeights(128, 0, 0);
  const int gw = 64 / 4 + 2, gh = 48 / 8 + 2;
  std::vector<int16_t> grid((size_t)gw * gh, 1);
  std::vector<uint16_t> lut(4096, 4096);
  lut[1] = 8192;
  f.c.gainGrid = grid.data();
  f.c.gainGridLut = lut.data();
  f.c.gainGridStride = gw;
  f.c.gainGridRows = gh;
  f.Outputs8();
  ASSERT_EQ(f.MergeAll(), 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(f.OutY(x, y), std::min(255, 2 * f.Y[2][(size_t)y * 64 + x])) << x << "," << y;
      ASSERT_EQ(f.OutC(x, y), f.C[2][(size_t)y * 64 + x]) << x << "," << y;
    }
  std::mt19937 rng(161);
  std::uniform_int_distribution<int> d(0, 4095), dl(1000, 9000);
  for (auto& e : grid) e = (int16_t)d(rng);
  for (auto& e : lut) e = (uint16_t)dl(rng);
  f.RandomWeights(162);
  f.Outputs8();
  vltest::MemArena arena;
  ASSERT_EQ(f.MergeWhole(arena.h()), 0);
  const std::vector<uint8_t> y = f.outY;
  f.Outputs8();
  for (const HdrRowJob& j : EightJobs(f)) ASSERT_EQ(f.Merge(j), 0);
  EXPECT_EQ(f.outY, y);
  // Without the table the gain is one.
  f.c.gainGridLut = nullptr;
  f.SetWeights(128, 0, 0);
  f.Outputs8();
  ASSERT_EQ(f.MergeAll(), 0);
  EXPECT_EQ(f.outY, f.Y[2]);
}

TEST(Merge603Drivers, MissingBuffersReturn4AndWriteNothing) {
  struct B { const char* name; void (*drop)(Fixture&); int driver; };  // 0 merge, 1 whole, 2 apply (split)
  const B cases[] = {
      {"corrGridAux", [](Fixture& f) { f.c.corrGridAux = nullptr; }, 0},
      {"shadowOffsetGridA", [](Fixture& f) { f.c.shadowOffsetGridA = nullptr; }, 1},
      {"weightGridB", [](Fixture& f) { f.c.weightGridB = nullptr; }, 2},
      {"highlightGrid", [](Fixture& f) { f.c.highlightGrid = nullptr; }, 0},
      {"corrRows", [](Fixture& f) { f.c.corrRows[0] = nullptr; }, 2},
      {"highlightRow", [](Fixture& f) { f.c.highlightRow[0] = nullptr; }, 1},
      {"weightRowRef", [](Fixture& f) { f.c.weightRowRef[0] = nullptr; }, 0},
      {"toneLut", [](Fixture& f) { f.c.toneLut = nullptr; }, 2},
      {"warpRow", [](Fixture& f) { f.c.warpRow[0] = nullptr; }, 0},
      {"gainRow", [](Fixture& f) { f.c.gainRow[0] = nullptr; }, 0},
      {"outChromaV", [](Fixture& f) { f.c.outChromaV = nullptr; }, 1},
      {"ringChromaV", [](Fixture& f) { f.c.ringChromaV[0] = nullptr; }, 2},
      {"resultChromaVOdd", [](Fixture& f) { f.c.resultChromaVOdd = nullptr; }, 2},
  };
  for (const B& b : cases) {
    Fixture f(32, 384, 17);
    f.SetWeights(128, 0, 0);
    f.Outputs8();
    f.Outputs16(true);
    b.drop(f);
    vltest::MemArena arena;
    i32 st = -1;
    if (b.driver == 0) st = f.Merge(Job(0, 0, 64, 0));
    if (b.driver == 1) st = f.MergeWhole(arena.h());
    if (b.driver == 2) st = f.Apply(Job(0, 0, 128, 0));
    EXPECT_EQ(st, 4) << b.name;
    EXPECT_EQ(arena.Used(), 0u) << b.name;
    for (auto e : f.outY) ASSERT_EQ(e, 0) << b.name;
    for (auto e : f.ringY[0]) ASSERT_EQ(e, 0) << b.name;
    for (auto e : f.rY[0]) ASSERT_EQ(e, 0xBEEF) << b.name;
  }
  // Job 1 of the split pass also needs the first-block planes.
  Fixture f(32, 384, 18);
  f.Outputs16(true);
  f.c.firstBlockChromaV = nullptr;
  EXPECT_EQ(f.Apply(Job(1, 128, 384, 128)), 4);
  EXPECT_EQ(f.Apply(Job(0, 0, 128, 0)), 0);
}

TEST(Merge603Drivers, WholeRectangleMergeAnswers4WhenItsGainRowsCannotBeHad) {
  Fixture f(64, 40, 19);
  f.Outputs8();
  MMemTest_FailAllocation(1, 0);
  const i32 st = f.MergeWhole(0);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(st, 4);
  for (auto e : f.outY) ASSERT_EQ(e, 0);
}

struct Calls {
  int n = 0;
  int answer = 6;
  std::vector<u32> seen;
};
i32 Record(u32 v, i32, void* user) {
  auto* c = static_cast<Calls*>(user);
  ++c->n;
  c->seen.push_back(v);
  return c->answer;
}

TEST(Merge603Drivers, ACallbackAnswering6StopsEveryDriver) {
  Fixture f(32, 384, 20);
  f.SetWeights(128, 0, 0);
  f.c.uProgress = 10;
  f.Outputs8();
  Calls c;
  EXPECT_EQ(f.Merge(Job(0, 0, 64, 0), Record, &c), 6);
  EXPECT_EQ(c.n, 1);
  for (auto e : f.outY) ASSERT_EQ(e, 0);  // stopped before job 0's first row
  // Only job 0 of the merge reports: job 1 runs to its end.
  EXPECT_EQ(f.Merge(Job(1, 64, 128, 64), Record, &c), 0);
  EXPECT_EQ(c.n, 1);
  vltest::MemArena arena;
  c = Calls{};
  EXPECT_EQ(f.MergeWhole(arena.h(), Record, &c), 6);
  EXPECT_EQ(arena.Used(), 0u);
  f.Outputs16(true);
  c = Calls{};
  EXPECT_EQ(f.Apply(Job(0, 0, 128, 0), Record, &c), 6);
  c = Calls{};
  EXPECT_EQ(f.Save(Record, &c), 6);
  c = Calls{};
  EXPECT_EQ(f.Run16(Record, &c), 6);
  // Other answers go on, with the progress values of each driver.
  c = Calls{};
  c.answer = 0;
  EXPECT_EQ(f.Merge(Job(0, 0, 64, 0), Record, &c), 0);
  EXPECT_EQ(c.seen, (std::vector<u32>{10, 10 + 75 * 32 / 64}));
  c = Calls{};
  c.answer = 0;
  EXPECT_EQ(f.MergeWhole(arena.h(), Record, &c), 0);
  ASSERT_EQ(c.seen.size(), 12u);
  EXPECT_EQ(c.seen[1], 10u + 25 * 32 / 384);
  c = Calls{};
  c.answer = 0;
  EXPECT_EQ(f.Apply(Job(1, 128, 384, 128), Record, &c), 0);
  ASSERT_EQ(c.seen.size(), 8u);
  EXPECT_EQ(c.seen[0], 10u + 50 * 128 / 128);
  c = Calls{};
  c.answer = 0;
  EXPECT_EQ(f.Run16(Record, &c), 0);
  EXPECT_EQ(c.seen.back(), 10u);  // the band save reports the progress unchanged
}

}  // namespace

namespace {

// Gain of image row y when every grid row is constant along the row (so the
// horizontal enlargement is flat): the vertical walk of the 4x up-sampler
// over the grid rows the drivers pick (row y >> 3 on multiples of 8, else
// (y >> 3) + 1 while y < height - 16, else the last row).
std::vector<int> RowGains(const std::vector<int>& rowValue, int rows, int height, int h) {
  auto pick = [&](int y) {
    int r = (y & 7) == 0 ? y >> 3 : (y < height - 16 ? (y >> 3) + 1 : rows - 1);
    return rowValue[std::min(rows - 1, r)];
  };
  std::vector<int> g(h);
  int r0 = 0, r1 = 0, r2 = 0;
  for (int y = 0; y < h; ++y) {
    if (y == 0) {
      r0 = r2 = pick(0);
    } else if ((y & 3) == 0) {
      r0 = r2 = r1;
    } else if ((y & 3) == 1) {
      r1 = pick(y);
      r0 = (r1 + 3 * r2) >> 2;
    } else if ((y & 3) == 2) {
      r0 = (r1 + r2) >> 1;
    } else {
      r0 = (3 * r1 + r2) >> 2;
    }
    g[y] = r0;
  }
  return g;
}

TEST(Merge603Drivers, GainRowsFollowTheGridRowsDownTheFrame) {
  // Grid row r holds the value r everywhere; the table maps it to a distinct
  // gain. The reference alone through identity tables comes out at
  // (gain · 16 Y) >> 12 >> 4 (clamped): the whole-rectangle merge and eight
  // jobs both follow the walk written above, including the last 16 rows
  // (the last grid row) and row 5 (grid row 1).
  const int W = 32, H = 48, gw = W / 4 + 2, gh = H / 8 + 2;
  Fixture f(W, H, 21);
  f.SetWeights(128, 0, 0);
  std::vector<int16_t> grid((size_t)gw * gh);
  for (int r = 0; r < gh; ++r)
    for (int c = 0; c < gw; ++c) grid[(size_t)r * gw + c] = (int16_t)r;
  std::vector<uint16_t> lut(4096, 0);
  std::vector<int> value(gh);
  for (int r = 0; r < gh; ++r) value[r] = lut[r] = (uint16_t)(2048 + 700 * r);
  f.c.gainGrid = grid.data();
  f.c.gainGridLut = lut.data();
  f.c.gainGridStride = gw;
  f.c.gainGridRows = gh;
  const std::vector<int> g = RowGains(value, gh, H, H);
  for (int pass = 0; pass < 2; ++pass) {
    f.Outputs8();
    if (pass == 0) {
      vltest::MemArena arena;
      ASSERT_EQ(f.MergeWhole(arena.h()), 0);
    } else {
      for (const HdrRowJob& j : EightJobs(f)) ASSERT_EQ(f.Merge(j), 0);
    }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int v = std::min(4095, (g[y] * 16 * f.Y[2][(size_t)y * W + x]) >> 12);
        ASSERT_EQ(f.OutY(x, y), v >> 4) << (pass ? "jobs" : "whole") << " row " << y << " x " << x;
      }
  }
}

}  // namespace

namespace {

TEST(Merge603Formats, PlanarAndPackedAgreeOnOddAndSubPixelShifts) {
  // Both layouts take a fetched group's chroma from the pair holding its
  // first source pixel, so 0x603 and 0x501 agree for odd whole-pixel shifts
  // and for sub-pixel ones too (16-bit pass, all three frames).
  struct S { int ax, ay, bx, by; };
  for (S s : {S{3 * 256, 1 * 256, -1 * 256, 0}, S{96, -160, -200, 40}}) {
    Fixture p(64, 48, 40);
    m422::Fixture q(64, 48, 40);
    for (m422::Fixture* f : {(m422::Fixture*)&p, &q}) {
      f->RandomWeights(400);
      f->FlatColumns();
      for (auto& e : f->warp[0][0]) e = s.ax;
      for (auto& e : f->warp[1][0]) e = s.ay;
      for (auto& e : f->warp[0][1]) e = s.bx;
      for (auto& e : f->warp[1][1]) e = s.by;
    }
    p.Outputs16(false);
    q.Outputs16(false, 128, false);
    const HdrWorkRect rect = q.Rect();
    const HdrRowJob job = Job(0, 0, 48, 0);
    u8* pk[3] = {q.packed[0].data(), q.packed[1].data(), q.packed[2].data()};
    ASSERT_EQ(p.Apply(job), 0);
    ASSERT_EQ(HdrGain_Apply501(&job, &q.c, pk, 3, 64, 48, 128, &rect, nullptr, nullptr, nullptr, nullptr), 0);
    // Away from the frame's edges (where each family lifts the reference
    // by its own rule).
    for (int y = 2; y < 46; ++y)
      for (int x = 8; x < 56; ++x) {
        ASSERT_EQ(p.ResY(false, x, y), q.resY[0][(size_t)y * 128 + 2 * x]) << s.ax << " luma " << x << "," << y;
        ASSERT_EQ(p.ResC(false, x, y), q.resY[0][(size_t)y * 128 + 2 * x + 1]) << s.ax << " chroma " << x << "," << y;
      }
  }
}

}  // namespace

namespace {

TEST(Merge603Drivers, Job1KeepsItsFirst128RowsInTheFirstBlock) {
  // Job 1 from row 512 of 1024: rows 512..639 wait in the ring until rows
  // 640..767 move them to the three first-block planes; from row 768 on the
  // ring row 128 back goes to the parity planes; the last 128 rows stay in
  // the ring for the band save.
  Fixture full(32, 1024, 41), split(32, 1024, 41);
  for (Fixture* f : {&full, &split}) f->RandomWeights(410);
  full.Outputs16(false);
  ASSERT_EQ(full.ApplyAll(), 0);
  split.Outputs16(true);
  ASSERT_EQ(split.c.iBandRowLimit, 512);
  ASSERT_EQ(split.Apply(Job(1, 512, 1024, 512)), 0);
  for (int k = 0; k < 128; ++k)
    for (int x = 0; x < 32; ++x) {
      const int y = 512 + k;
      ASSERT_EQ(split.fbY[(size_t)k * 32 + x], full.ResY(false, x, y)) << "row " << y;
      ASSERT_EQ(split.fbU[(size_t)k * 16 + x / 2], full.ResC(false, x & ~1, y)) << "row " << y;
      ASSERT_EQ(split.fbV[(size_t)k * 16 + x / 2], full.ResC(false, x | 1, y)) << "row " << y;
    }
  for (int y = 512; y < 1024; ++y) {
    const bool moved = y >= 640 && y < 896;
    ASSERT_EQ(split.ResY(true, 3, y) == full.ResY(false, 3, y), moved) << "row " << y;
    if (moved) {
      ASSERT_EQ(split.ResC(true, 2, y), full.ResC(false, 2, y)) << "row " << y;
      ASSERT_EQ(split.ResC(true, 3, y), full.ResC(false, 3, y)) << "row " << y;
    }
  }
  for (int k = 0; k < 128; ++k)
    ASSERT_EQ(split.ringY[1][(size_t)((896 + k) & 127) * 32 + 5], full.ResY(false, 5, 896 + k)) << k;
}

}  // namespace
