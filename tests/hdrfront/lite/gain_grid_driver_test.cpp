// Gain-grid driver on a three-exposure photo bracket: statistics (ratios,
// gains, roles against the known exposures), the progress steps, the stop at
// the first report, 0x503 frames (statistics only, frames untouched), the
// gain pass on NV21 frames, and allocation failures in turn.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hdrfront/ctx/photo_bracket.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/lite/hdr_lite_drivers.h"
#include "hdrfront/output/hdr_output.h"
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

TEST(GainGridDriver, WholeDriverOnNv21AndItsProgress) {
  GainShot s(0x802);
  if (!s.ok) GTEST_SKIP() << "photo missing";
  const std::vector<u8> before[3] = {s.enc[0].p[0], s.enc[1].p[0], s.enc[2].p[0]};
  Front f(s.frames[0]);
  Log log;
  const i32 rc = HdrFront_ProcessGainGrid(f.h(), f.c, s.frames, nullptr, 3, s.outs, 1, nullptr, Record, &log);
  // Statistics, both block halves, grids and gain tables run; the 16-bit
  // pass then finds no per-slot rows (only the process driver's merge makes
  // them) and answers 4 with the frames untouched.
  EXPECT_EQ(rc, 4);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s.enc[k].p[0], before[k]) << k;
  for (size_t i = 1; i < log.seen.size(); ++i) EXPECT_GE(log.seen[i], log.seen[i - 1]) << i;
  // 3 frames (+1 each), + 5, + 5, + 10 after the build (the searches of the
  // fusion entry add their own steps).
  EXPECT_GE(f.c->uProgress, 3u + 5 + 5 + 10);
  EXPECT_NE(f.c->pu16GainLutA, nullptr);
  EXPECT_GT(f.c->stFullRect.width, 0);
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
  // Allocations failing in turn on the path that ends with 0 (0x503 frames).
  GainShot p(0x501, 256, 192);
  for (auto& fr : p.frames) fr.uPixFmt = 0x503;
  vltest::MemArena arena(1 << 26);
  int failures = 0;
  for (long nth = 1; nth < 400; ++nth) {
    i32 rc;
    {
      Front f(p.frames[0], &arena);
      vltest::AllocFailure fail(nth);
      rc = HdrFront_ProcessGainGrid(f.h(), f.c, p.frames, nullptr, 3, p.outs, 1, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(arena.Used(), 0u) << nth;
    if (rc == 0) break;
    EXPECT_EQ(rc, 4) << nth;
    ++failures;
  }
  EXPECT_GE(failures, 5);
}

}  // namespace
