// Gain-grid driver on a three-exposure photo bracket: statistics (ratios,
// gains, roles against the known exposures), the progress steps, the stop at
// the first report, 0x503 frames (statistics only, frames untouched), the
// 16-bit pass and band save on NV21 frames against the pass run directly,
// and allocation failures and stops in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/ctx/photo_bracket.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/lite/hdr_lite_drivers.h"
#include "hdrfront/merge/hdr_merge.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/output/hdr_slot_rows.h"
#include "hdrfront/stages/hdr_stage_blocks.h"
#include "common/worker_pool.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

struct Log {
  std::vector<u32> seen;
  u32 stopAt = 1000;
};
i32 Record(u32 p, i32, void* u) {
  auto* l = static_cast<Log*>(u);
  l->seen.push_back(p);
  return p == l->stopAt ? 6 : 0;
}

// Three frames of building.jpg at 1:4:16 (mid, dark, bright), no motion.
struct GainShot {
  photobracket::Encoded enc[3];
  ImageFrame frames[3], outs[3];
  bool ok = false;
  GainShot(u32 fmt, int w = 512, int h = 384) {
    const cv::Mat lin = photobracket::LinearScene(photobracket::Photos()[1].path, w, h);
    if (lin.empty()) return;
    const int z[3] = {0, 0, 0};
    const photobracket::Bracket b = photobracket::Make(lin, z, z, false, 11);
    for (int k = 0; k < 3; ++k) {
      enc[k] = photobracket::Encode(b.bgr[k], fmt);
      frames[k] = outs[k] = enc[k].f;
    }
    ok = true;
  }
};

struct Front {
  std::unique_ptr<vltest::MemArena> own;
  vltest::MemArena* arena;
  HdrFrontContext* c = nullptr;
  explicit Front(const ImageFrame& f, vltest::MemArena* shared = nullptr) {
    if (!shared) own = std::make_unique<vltest::MemArena>(1 << 26);
    arena = shared ? shared : own.get();
    EXPECT_EQ(HdrFront_Create(arena->h(), 0, &c), 0);
    EXPECT_EQ(HdrFrontTables_Attach(arena->h(), c), 0);
    // The caller supplies the gain grids for the shot's cell geometry.
    c->iGridCols = (f.iWidth + 31) >> 5;
    c->iGridRows = (f.iHeight + 31) >> 5;
    c->iGridColsPad = c->iGridCols + 2;
    c->iGridRowsPad = c->iGridRows + 2;
    EXPECT_EQ(HdrFrontTables_AttachGainGrids(arena->h(), c), 0);
  }
  ~Front() { HdrFront_Destroy(arena->h(), c); }
  MemHandle h() const { return arena->h(); }
};

TEST(GainGridDriver, StatisticsOfTheBracket) {
  GainShot s(0x802);
  if (!s.ok) GTEST_SKIP() << "photo missing";
  Front f(s.frames[0]);
  Log log;
  ASSERT_EQ(HdrFront_GainGridStats(f.h(), f.c, s.frames, nullptr, 3, Record, &log), 0);
  // Roles from the exposures: frame 1 is the darkest, 2 the brightest.
  EXPECT_EQ(f.c->iDarkIdx, 1);
  EXPECT_EQ(f.c->iBrightIdx, 2);
  EXPECT_EQ(f.c->iRefIdx, 0);
  EXPECT_GT(f.c->adExpRatio[1], f.c->adExpRatio[0]);
  EXPECT_GT(f.c->adExpRatio[0], f.c->adExpRatio[2]);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(f.c->aiExpGain[k], (i32)std::trunc(f.c->adExpRatio[k] * 1024 + 0.5)) << k;
  // One report per frame, each followed by + 1; the fusion entry's search
  // reports after them.
  ASSERT_GE(log.seen.size(), 3u);
  EXPECT_EQ(std::vector<u32>(log.seen.begin(), log.seen.begin() + 3), (std::vector<u32>{0, 1, 2}));
  EXPECT_EQ(f.c->iGridCols, 16);
  EXPECT_EQ(f.c->iGridRows, 12);
  EXPECT_EQ(f.c->aiStageConst[0], 256);  // the fusion entry's geometry
}

// The measure step weighs the blocks of both halves: block row 0 (cell rows
// 0..7 of a 512 x 384 frame) belongs to the first half, which the second half
// alone leaves at the cleared value.
TEST(GainGridDriver, MeasureWeighsBothHalvesOfTheBlocks) {
  GainShot s(0x802);
  if (!s.ok) GTEST_SKIP() << "photo missing";
  auto firstHalfCells = [](const HdrFrontContext* c) {
    long n = 0;
    for (const i16* g : {c->weightGridRef, c->weightGridA, c->weightGridB})
      for (int y = 1; y <= 8; ++y)
        for (int x = 1; x <= c->iGridCols; ++x) n += g[y * c->iGridColsPad + x] != 0;
    return n;
  };
  Front f(s.frames[0]);
  ASSERT_EQ(HdrFront_GainGridStats(f.h(), f.c, s.frames, nullptr, 3, nullptr, nullptr), 0);
  ASSERT_EQ(HdrFront_GainGridMeasure(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 0);
  EXPECT_GT(firstHalfCells(f.c), 3 * 16 * 8 / 2);
  Front g(s.frames[0]);
  ASSERT_EQ(HdrFront_GainGridStats(g.h(), g.c, s.frames, nullptr, 3, nullptr, nullptr), 0);
  ASSERT_EQ(HdrFront_FuseStageBlocksSecond(g.h(), g.c, s.frames, 3, &g.c->aiShift[0][0]), 0);
  EXPECT_EQ(firstHalfCells(g.c), 0);
  // The thread that runs the first half not starting: the same grids.
  Front h(s.frames[0]);
  ASSERT_EQ(HdrFront_GainGridStats(h.h(), h.c, s.frames, nullptr, 3, nullptr, nullptr), 0);
  PoolThreadTest_FailCreate(1, 0);
  ASSERT_EQ(HdrFront_GainGridMeasure(h.h(), h.c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 0);
  PoolThreadTest_FailCreate(0, 0);
  const size_t n = (size_t)f.c->iGridColsPad * f.c->iGridRowsPad;
  for (int k = 0; k < 3; ++k) {
    const i16* a = k == 0 ? f.c->weightGridRef : k == 1 ? f.c->weightGridA : f.c->weightGridB;
    const i16* b = k == 0 ? h.c->weightGridRef : k == 1 ? h.c->weightGridA : h.c->weightGridB;
    EXPECT_TRUE(std::equal(a, a + n, b)) << k;
  }
}

// The parity planes the driver leaves, put back into image rows: luma row y
// (W samples) and chroma row y >> 1 (W samples) of an NV21 result.
struct Result16 {
  std::vector<u16> luma, chroma;
};
Result16 FromParityPlanes(const HdrFrontContext* c, int W, int H, int P) {
  Result16 r;
  for (int y = 0; y < H; ++y) {
    const u16* l = ((y & 1) ? c->resultLumaOdd : c->resultLumaEven) + (size_t)(y >> 1) * P;
    r.luma.insert(r.luma.end(), l, l + W);
  }
  for (int cy = 0; cy < H / 2; ++cy) {
    const u16* ch = ((cy & 1) ? c->resultChromaOdd : c->resultChromaEven) + (size_t)(cy >> 1) * P;
    r.chroma.insert(r.chroma.end(), ch, ch + W);
  }
  return r;
}

TEST(GainGridDriver, WholeDriverOnNv21AndItsProgress) {
  GainShot s(0x802);
  if (!s.ok) GTEST_SKIP() << "photo missing";
  const std::vector<u8> before[3] = {s.enc[0].p[0], s.enc[1].p[0], s.enc[2].p[0]};
  Front f(s.frames[0]);
  Log log;
  const i32 rc = HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, Record, &log);
  // Statistics, both block halves, grids, gain tables, the 16-bit pass over
  // both jobs and the band save: 0, the inputs untouched, the result in the
  // 16-bit planes.
  ASSERT_EQ(rc, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s.enc[k].p[0], before[k]) << k;
  ASSERT_NE(f.c->resultLumaEven, nullptr);
  ASSERT_NE(f.c->resultLumaOdd, nullptr);
  ASSERT_NE(f.c->resultChromaEven, nullptr);
  ASSERT_NE(f.c->resultChromaOdd, nullptr);
  // 384 rows, split at 128: the rings and first blocks were used, and only
  // the result planes stay lent after the call; so do no slot rows.
  EXPECT_EQ(f.c->iBandRowLimit, 128);
  for (int sl = 0; sl < 2; ++sl) {
    EXPECT_EQ(f.c->ringLuma[sl], nullptr) << sl;
    EXPECT_EQ(f.c->ringChroma[sl], nullptr) << sl;
    EXPECT_EQ(f.c->corrRows[sl], nullptr) << sl;
    EXPECT_EQ(f.c->weightRowRef[sl], nullptr) << sl;
  }
  EXPECT_EQ(f.c->firstBlockLuma, nullptr);
  EXPECT_EQ(f.c->highlightGrid, nullptr);
  // Every luma row holds a result (no row left at the cleared value).
  const int W = s.frames[0].iWidth, H = s.frames[0].iHeight, P = s.frames[0].iPitch[0];
  const Result16 r = FromParityPlanes(f.c, W, H, P);
  for (int y = 0; y < H; ++y) {
    long lit = 0;
    for (int x = 0; x < W; ++x) lit += r.luma[(size_t)y * W + x] != 0;
    ASSERT_GT(lit, W / 2) << y;
  }
  // Progress: non-decreasing through the build's report B, then the 16-bit
  // pass's B + 50 y / splitRow every 32 rows of both jobs, the band save's
  // B + 10 + 5 and + 4, and 49.
  const size_t n = log.seen.size(), pass = (size_t)H / 32;
  ASSERT_GE(n, pass + 4);
  const size_t b = n - pass - 4;
  for (size_t i = 1; i <= b; ++i) EXPECT_GE(log.seen[i], log.seen[i - 1]) << i;
  const u32 B = log.seen[b];
  EXPECT_GE(B, 3u + 5 + 5 + 10);
  for (size_t k = 0; k < pass; ++k) EXPECT_EQ(log.seen[b + 1 + k], B + 50 * (32 * k) / 128) << k;
  EXPECT_EQ(log.seen[n - 3], B + 15);
  EXPECT_EQ(log.seen[n - 2], B + 19);
  EXPECT_EQ(log.seen[n - 1], 49u);
  EXPECT_NE(f.c->pu16GainLutA, nullptr);
  EXPECT_GT(f.c->stFullRect.width, 0);
  // A second run on the same context replaces the first run's planes (the
  // first block freed: nothing is left once the context is gone).
  vltest::MemArena arena(1 << 26);
  {
    Front g(s.frames[0], &arena);
    ASSERT_EQ(HdrFront_ProcessGainGrid(g.h(), g.c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(HdrFront_ProcessGainGrid(g.h(), g.c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 0);
    const Result16 again = FromParityPlanes(g.c, W, H, P);
    EXPECT_EQ(again.luma, r.luma);
    EXPECT_EQ(again.chroma, r.chroma);
  }
  EXPECT_EQ(arena.Used(), 0u);
}

// The driver's rows (ring, first blocks, band save, parity planes) against
// the 16-bit pass run directly on the same shot into whole-height planes,
// which need neither rings nor a band save: same samples. 384 rows use the
// rings; 192 rows are below the split scheme's limit and write the parity
// planes directly.
TEST(GainGridDriver, RowsAgreeWithTheWholeHeightPass) {
  const int sizes[2][2] = {{512, 384}, {256, 192}};
  for (const auto& sz : sizes) {
    GainShot s(0x802, sz[0], sz[1]);
    if (!s.ok) GTEST_SKIP() << "photo missing";
    const int W = sz[0], H = sz[1], P = s.frames[0].iPitch[0], PC = s.frames[0].iPitch[1];
    ASSERT_EQ(P, PC);
    Front f(s.frames[0]);
    ASSERT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 0);
    const Result16 got = FromParityPlanes(f.c, W, H, P);

    Front g(s.frames[0]);
    HdrFrontContext* c = g.c;
    ASSERT_EQ(HdrFront_GainGridStats(g.h(), c, s.frames, nullptr, 3, nullptr, nullptr), 0);
    ASSERT_EQ(HdrFront_GainGridMeasure(g.h(), c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(HdrFront_GainGridBuild(g.h(), c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 0);
    std::vector<u16> luma((size_t)H * P, 0), chroma((size_t)(H / 2) * P, 0);
    c->resultLumaEven = luma.data();
    c->resultChromaEven = chroma.data();
    c->resultLumaOdd = c->resultChromaOdd = nullptr;
    vlfront::HdrNeutralGrids ng;
    ASSERT_TRUE(vlfront::HdrFront_AttachNeutralGrids(g.h(), c, W, H, &ng));
    u8* lp[3] = {s.frames[0].pu8Plane[0], s.frames[1].pu8Plane[0], s.frames[2].pu8Plane[0]};
    u8* cp[3] = {s.frames[0].pu8Plane[1], s.frames[1].pu8Plane[1], s.frames[2].pu8Plane[1]};
    const u32 gains[3] = {(u32)c->aiExpGain[0], (u32)c->aiExpGain[1], (u32)c->aiExpGain[2]};
    for (int i = 0; i < 2; ++i) {
      u32 w[4];
      HdrFront_SplitRows(c, w, i, 2);
      vlfront::HdrRowJob job;
      job.index = w[0];
      job.firstRow = (i32)w[1];
      job.endRow = (i32)w[2];
      job.offset = (i32)w[3];
      vlfront::HdrSlotCarve sc;
      ASSERT_TRUE(vlfront::HdrFront_AttachSlot(g.h(), c, (i32)w[0], W, &sc));
      EXPECT_EQ(HdrGain_Apply801(&job, c, lp, 3, W, H, P, cp, PC, &c->stFullRect, gains, &c->aiShift[0][0], nullptr,
                                 nullptr),
                0);
      vlfront::HdrFront_DetachSlot(g.h(), c, (i32)w[0], &sc);
    }
    vlfront::HdrFront_DetachNeutralGrids(g.h(), c, &ng);
    c->resultLumaEven = c->resultChromaEven = nullptr;
    // The work rectangle is the whole frame here (512 and 256 are multiples
    // of 8, 384 and 192 even).
    ASSERT_EQ(c->stFullRect.width, W);
    ASSERT_EQ(c->stFullRect.height, H);
    for (int y = 0; y < H; ++y)
      ASSERT_TRUE(std::equal(luma.begin() + (size_t)y * P, luma.begin() + (size_t)y * P + W,
                             got.luma.begin() + (size_t)y * W))
          << W << " luma row " << y;
    for (int cy = 0; cy < H / 2; ++cy)
      ASSERT_TRUE(std::equal(chroma.begin() + (size_t)cy * P, chroma.begin() + (size_t)cy * P + W,
                             got.chroma.begin() + (size_t)cy * W))
          << W << " chroma row " << cy;
  }
}

// Allocation failures on the NV21 path, every allocation in turn (the
// statistics, the grid stages, the gain tables and the passes' own): 4, no
// leak, no result planes left; a stop at each report of the 16-bit pass and
// the band save: 6, nothing leaked, no planes left.
TEST(GainGridDriver, Nv21FailuresAndStopsLeaveNothing) {
  const int sizes[2][2] = {{256, 192}, {512, 384}};
  for (const auto& sz : sizes) {
    GainShot s(0x802, sz[0], sz[1]);
    if (!s.ok) GTEST_SKIP() << "photo missing";
    vltest::MemArena arena(1 << 26);
    long total = 0, beforePass = 0;
    {
      Front f(s.frames[0], &arena);
      vltest::AllocFailure count(1L << 40);
      ASSERT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 0);
      total = count.Count();
    }
    std::vector<u32> seen;
    {
      Front f(s.frames[0], &arena);
      Log log;
      ASSERT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, Record, &log), 0);
      seen = log.seen;
    }
    const size_t pass = (size_t)sz[1] / 32, first = seen.size() - pass - 4;
    {
      // Allocations up to the build's report (the stop there answers 6).
      Front f(s.frames[0], &arena);
      Log log;
      log.stopAt = seen[first];
      vltest::AllocFailure count(1L << 40);
      EXPECT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, Record, &log), 6);
      beforePass = count.Count();
    }
    EXPECT_EQ(arena.Used(), 0u);
    // The passes' own allocations: neutral grids, result planes, two slots.
    EXPECT_GE(total - beforePass, 4) << sz[0];
    // The small shot: every allocation; the large one: those of the passes.
    for (long nth = sz[0] == 256 ? 1 : beforePass + 1; nth <= total; ++nth) {
      i32 rc;
      bool planes;
      {
        Front f(s.frames[0], &arena);
        vltest::AllocFailure fail(nth);
        rc = HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr);
        planes = f.c->resultLumaEven || f.c->resultLumaOdd || f.c->resultChromaEven || f.c->resultChromaOdd;
        EXPECT_EQ(f.c->corrRows[0] || f.c->corrRows[1] || f.c->ringLuma[0] || f.c->ringLuma[1], false) << nth;
      }
      EXPECT_EQ(arena.Used(), 0u) << nth;
      EXPECT_EQ(rc, 4) << sz[0] << " allocation " << nth;
      EXPECT_FALSE(planes) << nth;
    }
    // A stop (6) at each report from the build's on: 6, nothing kept.
    for (size_t i = first; i < seen.size(); ++i) {
      i32 rc;
      bool planes;
      {
        Front f(s.frames[0], &arena);
        Log log;
        log.stopAt = seen[i];
        rc = HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, Record, &log);
        planes = f.c->resultLumaEven || f.c->resultLumaOdd;
        EXPECT_EQ(log.seen.back(), seen[i]) << i;
      }
      EXPECT_EQ(arena.Used(), 0u) << i;
      EXPECT_EQ(rc, 6) << sz[0] << " report " << i;
      EXPECT_FALSE(planes) << i;
    }
  }
}

// The other served formats end with 0 and leave their result planes; a plane
// the caller lent is used as it is and left to the caller.
TEST(GainGridDriver, FormatsWriteTheirResultPlanes) {
  const u32 formats[] = {0x801, 0x803, 0x501};
  for (u32 fmt : formats) {
    GainShot s(fmt);
    if (!s.ok) GTEST_SKIP() << "photo missing";
    vltest::MemArena arena(1 << 26);
    {
      Front f(s.frames[0], &arena);
      ASSERT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 0)
          << std::hex << fmt;
      ASSERT_NE(f.c->resultLumaEven, nullptr) << std::hex << fmt;
      ASSERT_NE(f.c->resultLumaOdd, nullptr) << std::hex << fmt;
      const int W = s.frames[0].iWidth, P = s.frames[0].iPitch[0];
      long lit = 0;
      for (int x = 0; x < W; ++x) lit += f.c->resultLumaOdd[(size_t)100 * P + x] != 0;
      EXPECT_GT(lit, W / 2) << std::hex << fmt;
      EXPECT_EQ(f.c->ringLuma[0], nullptr) << std::hex << fmt;
    }
    EXPECT_EQ(arena.Used(), 0u) << std::hex << fmt;
  }
  GainShot s(0x802);
  if (!s.ok) GTEST_SKIP() << "photo missing";
  const int H = s.frames[0].iHeight, P = s.frames[0].iPitch[0];
  std::vector<u16> own((size_t)(H / 2) * P, 0);
  Front f(s.frames[0]);
  f.c->resultLumaEven = own.data();
  ASSERT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(f.c->resultLumaEven, own.data());
  EXPECT_NE(std::count(own.begin(), own.end(), 0), (long)own.size());
  ASSERT_NE(f.c->resultLumaOdd, nullptr);
  // The caller's plane stays with the caller after the next run, too.
  Log stop;
  stop.stopAt = 49;
  EXPECT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, Record, &stop), 6);
  EXPECT_EQ(f.c->resultLumaEven, own.data());
  EXPECT_EQ(f.c->resultLumaOdd, nullptr);
  f.c->resultLumaEven = nullptr;
}

TEST(GainGridDriver, PackedOddFramesRunStatisticsOnly) {
  GainShot s(0x501);
  if (!s.ok) GTEST_SKIP() << "photo missing";
  for (auto& fr : s.frames) fr.uPixFmt = 0x503;
  const std::vector<u8> before[3] = {s.enc[0].p[0], s.enc[1].p[0], s.enc[2].p[0]};
  Front f(s.frames[0]);
  Log log;
  EXPECT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, Record, &log), 0);
  EXPECT_EQ(log.seen.back(), 49u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s.enc[k].p[0], before[k]) << k;
  // Stopped at the first report: 6 at once.
  Front g(s.frames[0]);
  Log stop;
  stop.stopAt = 0;
  EXPECT_EQ(HdrFront_ProcessGainGrid(g.h(), g.c, s.frames, nullptr, 3, s.outs, 1, nullptr, Record, &stop), 6);
  EXPECT_EQ(stop.seen.size(), 1u);
}

TEST(GainGridDriver, ArgumentsAndAllocationFailures) {
  GainShot s(0x802, 256, 192);
  if (!s.ok) GTEST_SKIP() << "photo missing";
  {
    Front f(s.frames[0]);
    EXPECT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 4, s.outs, 1, nullptr, nullptr, nullptr),
              2);
    EXPECT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, nullptr, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr),
              2);
    ImageFrame odd[3] = {s.frames[0], s.frames[1], s.frames[2]};
    odd[2].iWidth -= 8;
    EXPECT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, odd, nullptr, 3, s.outs, 1, nullptr, nullptr, nullptr), 2);
  }
  // Allocations failing in turn on the path that ends with 0 (0x503 frames):
  // each one answers 4, one past the last ends with 0.
  GainShot p(0x501, 256, 192);
  for (auto& fr : p.frames) fr.uPixFmt = 0x503;
  vltest::MemArena arena(1 << 26);
  long total = 0;
  {
    Front f(p.frames[0], &arena);
    vltest::AllocFailure count(1L << 40);
    ASSERT_EQ(HdrFront_ProcessGainGrid(f.h(), f.c, p.frames, nullptr, 3, p.outs, 1, nullptr, nullptr, nullptr), 0);
    total = count.Count();
  }
  EXPECT_GE(total, 5);
  for (long nth = 1; nth <= total + 1; ++nth) {
    i32 rc;
    {
      Front f(p.frames[0], &arena);
      vltest::AllocFailure fail(nth);
      rc = HdrFront_ProcessGainGrid(f.h(), f.c, p.frames, nullptr, 3, p.outs, 1, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(arena.Used(), 0u) << nth;
    EXPECT_EQ(rc, nth > total ? 0 : 4) << "allocation " << nth << " of " << total;
  }
}

}  // namespace
