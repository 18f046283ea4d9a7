// Tone-map driver: the strengths a, b, c, s from the level (case table written
// from the rule), the row widths, the whole driver against the table builders,
// preparation and passes called one by one with the table's strengths, the
// restored tone table, progress, stop and allocation failures.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "hdrfront/lite/hdr_lite_drivers.h"
#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrfront/tone/hdr_tone_tables.h"
#include "hdrfront/tone/hdr_tonemap.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

// A 0x801 output frame with the fused work rows and tables the passes read.
struct ToneShot {
  int W, H;
  std::vector<u8> lumaLut = std::vector<u8>(4096), lutA = std::vector<u8>(16384), lutB = std::vector<u8>(16384);
  std::vector<u16> gainTable = std::vector<u16>(65536);
  std::vector<u16> yE, cE, copy;
  std::vector<u16> curve12 = std::vector<u16>(4096);
  // The working table takes the first 4096 bytes and its saved copy starts at
  // HDRF_TONE8_SAVED_OFFSET, so both live in one buffer.
  std::vector<u8> curve8 = std::vector<u8>(HDRF_TONE8_SAVED_OFFSET + 4096), tabA = std::vector<u8>(4096),
                  tabB = std::vector<u8>(4096);
  std::vector<u8> y, uv;
  ImageFrame out{};
  std::unique_ptr<HdrFrontContext> c = std::make_unique<HdrFrontContext>();

  // The context borrows raw pointers into this object's vectors, so each buffer gets its final
  // size before its address is taken, and none may be resized afterwards. Equal arguments, seed
  // included, give equal inputs, which lets a test run two paths on twin shots.
  ToneShot(int w, int h, u32 seed, bool tables = true) : W(w), H(h) {
    std::mt19937 rng(seed);
    *c = HdrFrontContext{};
    for (int i = 0; i < 4096; ++i) lumaLut[i] = (u8)(i >> 4);
    for (int i = 0; i < 16384; ++i) lutA[i] = lutB[i] = (u8)(i >> 6);
    // The work rows are wider than the picture (68 and 66 elements for W = 64), while the output
    // pitch is W itself, so code that mixes up the two pitches reads the wrong samples.
    const int lp = W + 4, cp = W + 2;
    yE.resize((size_t)lp * H);
    cE.resize((size_t)cp * (H / 2));
    // The ranges follow the tables: luma stays below the 4096 entries of lumaLut and chroma below
    // the 16384 entries of lutA and lutB.
    for (auto& v : yE) v = (u16)(rng() % 4096);
    for (auto& v : cE) v = (u16)(rng() % 16384);
    copy.resize((size_t)W * H);
    for (auto& v : copy) v = (u16)(rng() % 4000 + 50);
    // Only the saved half gets the ramp. The working half starts at zero, so finding it equal to
    // the saved half after a run shows that the driver wrote it.
    for (int i = 0; i < 4096; ++i) curve8[HDRF_TONE8_SAVED_OFFSET + i] = (u8)(i >> 4);
    y.assign((size_t)W * H, 0);
    uv.assign((size_t)W * H / 2, 0);
    out.uPixFmt = 0x801;
    out.iWidth = W;
    out.iHeight = H;
    out.pu8Plane[0] = y.data();
    out.pu8Plane[1] = uv.data();
    out.iPitch[0] = out.iPitch[1] = W;
    auto& t = c->stTone;
    c->lumaOutTable = lumaLut.data();
    t.pu8ChromaLutA = lutA.data();
    t.pu8ChromaLutB = lutB.data();
    t.pu16GainTable = gainTable.data();
    c->resultLumaEven = yE.data();
    c->resultChromaEven = cE.data();
    t.iWorkLumaPitch = lp;
    t.iWorkChromaPitch = cp;
    t.apu16FrameCopy[0] = copy.data();
    // The limit is half the height; the stop test relies on it when it expects the rows from H / 2
    // down to stay zero.
    c->iBandRowLimit = H / 2;
    if (tables) {
      c->pu16ToneCurve12 = curve12.data();
      c->pu8ToneCurve8 = curve8.data();
      c->pu8CurveTableA = tabA.data();
      c->pu8CurveTableB = tabB.data();
    }
    c->iContrastBoostA = 7;
  }
};

struct Log {
  std::vector<u32> seen;
  // No progress value in these tests reaches 1000, so a Log with the default never asks for a
  // stop.
  u32 stopAt = 1000;
};
// A return of 0 lets the work go on; 6 asks for a stop, and the driver is expected to hand that
// same 6 back to its caller.
i32 Record(u32 p, i32, void* u) {
  auto* l = static_cast<Log*>(u);
  l->seen.push_back(p);
  return p == l->stopAt ? 6 : 0;
}

TEST(ToneMapDriver, StrengthsFromTheLevel) {
  HdrFrontContext c{};
  c.iContrastBoostA = 7;
  // In these rows a is 10 up to level 25, then 2 * (L - 25), and from 50 on 2 * (L - 50); s is L +
  // 10 below 50 and L + 30 from there. For b at level 70, statistics 8 and -7 (magnitudes adding
  // up to 15) keep 97, while 8 and -8 (16) drop it to 20. Levels 25/26 and 49/50 sit on either
  // side of the switches.
  struct Case {
    int L, statA, statB;
    int a, b, cc, s;
  } cases[] = {
      {0, 0, 0, 10, 0, 0, 10},     {25, 0, 0, 10, 0, 0, 35},   {26, 0, 0, 2, 0, 0, 36},
      {30, 0, 0, 10, 0, 0, 40},    {49, 0, 0, 48, 0, 0, 59},   {50, 0, 0, 0, 57, 0, 80},
      {51, 0, 0, 2, 59, 2, 81},    {70, 0, 0, 40, 97, 40, 100}, {70, 8, -7, 40, 97, 40, 100},
      {70, 8, -8, 40, 20, 40, 100}, {50, -16, 0, 0, 0, 0, 80},  {30, 20, 0, 10, 0, 0, 40},
  };
  for (const auto& k : cases) {
    // Only element 1 of each statistic array is varied; the context is shared by all cases, so
    // both values must be set anew each time.
    c.aiChromaStatA[1] = k.statA;
    c.aiChromaStatB[1] = k.statB;
    const HdrToneMapStrengths t = HdrFront_ToneMapStrengths(&c, k.L);
    EXPECT_EQ(t.a, k.a) << k.L;
    EXPECT_EQ(t.b, k.b) << k.L << " " << k.statA << " " << k.statB;
    EXPECT_EQ(t.c, k.cc) << k.L;
    EXPECT_EQ(t.s, k.s) << k.L;
  }
}

TEST(ToneMapDriver, RowWidthsByCountAndFormat) {
  // With two frames the widths derive from iRowWidth (200, or 100 when halved), with three from
  // the first frame's width (96 or 48). A -1 means the field must keep the value it had before the
  // call.
  struct Case {
    int count;
    u32 fmt;
    int chroma, half;
  } cases[] = {
      {2, 0x501, -1, -1}, {2, 0x801, 200, -1}, {2, 0x803, 200, -1}, {2, 0x601, 100, 100}, {2, 0x603, 100, 100},
      {3, 0x801, 96, -1}, {3, 0x802, 96, -1},  {3, 0x803, 48, 48},  {3, 0x601, 48, 48},   {3, 0x501, 48, 48},
  };
  vltest::MemArena arena;
  for (const auto& k : cases) {
    ToneShot s(32, 16, 1, false);  // no tone tables: the call stops after the widths with 4
    s.c->iRowWidth = 200;
    s.c->iChromaRowWidth = s.c->iHalfWidth = -1;
    // The two-frame output size is offset plus extent: 8 + 16 = 24 wide and 2 + 10 = 12 high. With
    // three frames the output keeps its own width of 32.
    s.c->stFullRect = HdrWorkRect{8, 2, 16, 10};
    ImageFrame frames[3] = {};
    frames[0].iWidth = 96;
    s.out.uPixFmt = k.fmt;
    EXPECT_EQ(HdrFront_ToneMapPrepare(arena.h(), s.c.get(), frames, k.count, &s.out, 30, 5, nullptr, nullptr), 4);
    EXPECT_EQ(s.c->iChromaRowWidth, k.chroma) << k.count << " " << std::hex << k.fmt;
    EXPECT_EQ(s.c->iHalfWidth, k.half) << k.count << " " << std::hex << k.fmt;
    EXPECT_EQ(s.c->iToneLevel, 30);
    EXPECT_EQ(s.c->iGammaLevel, 5);
    if (k.count == 2) {
      EXPECT_EQ(s.out.iWidth, 24);
      EXPECT_EQ(s.out.iHeight, 12);
    } else {
      EXPECT_EQ(s.c->iRowWidth, 96);
      EXPECT_EQ(s.out.iWidth, 32);
    }
  }
  EXPECT_EQ(arena.Used(), 0u);
}

TEST(ToneMapDriver, EqualsItsStepsWithTheTableStrengths) {
  struct Case {
    int L, P, a, b, cc, s;
  } cases[] = {{30, 0, 10, 0, 0, 40}, {50, 3, 0, 57, 0, 80}, {70, 10, 40, 97, 40, 100}};
  for (const auto& k : cases) {
    vltest::MemArena arena;
    // Both shots use seed 9, so any difference in the results comes from the driver and not from
    // the data.
    ToneShot e(64, 48, 9), r(64, 48, 9);
    // Two frames: the output size is the full rectangle's.
    e.c->stFullRect = r.c->stFullRect = HdrWorkRect{0, 0, 64, 48};
    Log log;
    ASSERT_EQ(HdrFront_ProcessToneMap(arena.h(), e.c.get(), nullptr, 2, &e.out, k.L, k.P, Record, &log), 0);
    ASSERT_EQ(HdrFront_BuildContrastCurve(r.c.get(), arena.h(), k.a), 0);
    // Below level 50 the single-table builder is the counterpart of the driver's step, from 50 on
    // the one for both tables; 30 takes the first way, 50 and 70 the second.
    ASSERT_EQ(k.L < 50 ? HdrFront_BuildCurveTable(r.c.get(), arena.h(), k.b)
                       : HdrFront_BuildCurveTables(r.c.get(), arena.h(), k.b),
              0);
    ASSERT_EQ(HdrFront_ApplyLevels(arena.h(), r.c.get(), 0, k.P, k.cc), 0);
    // One element per 8 x 8 block, 8 * 6 = 48 here. It is an ordinary vector, so the arena count
    // at the end does not include it.
    std::vector<u16> work((64 / 8) * (48 / 8));
    ASSERT_EQ(HdrToneMap_Prepare801(arena.h(), r.c.get(), &r.out, 64, 48, work.data(), k.s), 0);
    u8* planes[3] = {r.y.data(), r.uv.data(), nullptr};
    const i32 pitches[3] = {64, 64, 0};
    ASSERT_EQ(HdrToneMap_PassA801(r.c.get(), 64, 48, planes, pitches, nullptr, nullptr), 0);
    ASSERT_EQ(HdrToneMap_PassB801(r.c.get(), 64, 48, planes, pitches, nullptr, nullptr), 0);
    EXPECT_EQ(e.y, r.y) << k.L;
    EXPECT_EQ(e.uv, r.uv) << k.L;
    EXPECT_EQ(e.curve12, r.curve12) << k.L;
    EXPECT_EQ(e.tabA, r.tabA) << k.L;
    EXPECT_EQ(e.tabB, r.tabB) << k.L;
    EXPECT_EQ(e.gainTable, r.gainTable) << k.L;
    EXPECT_EQ(e.c->iContrastKey, r.c->iContrastKey);
    EXPECT_EQ(e.c->iTableKey, r.c->iTableKey);
    // The 8-bit tone table is back at its saved copy.
    EXPECT_TRUE(std::equal(e.curve8.begin(), e.curve8.begin() + 4096, e.curve8.begin() + HDRF_TONE8_SAVED_OFFSET));
    EXPECT_EQ(e.c->aiToneRecord[0], k.P);
    EXPECT_EQ(e.c->aiToneRecord[1], k.L);
    EXPECT_EQ(e.c->uProgress, 100u);
    // This has to be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(log.seen.empty());
    EXPECT_EQ(log.seen.back(), 100u);
    HdrTone_ReleaseFields(arena.h(), e.c.get());
    HdrTone_ReleaseFields(arena.h(), r.c.get());
    EXPECT_EQ(arena.Used(), 0u);
  }
}

TEST(ToneMapDriver, StopsFailuresAndOtherFormats) {
  vltest::MemArena arena;
  {
    ToneShot s(64, 48, 3);
    s.c->stFullRect = HdrWorkRect{0, 0, 64, 48};
    Log log;
    // A stop asked for at the very last report still counts: the result is 6 although progress
    // already stands at 100.
    log.stopAt = 100;
    EXPECT_EQ(HdrFront_ProcessToneMap(arena.h(), s.c.get(), nullptr, 2, &s.out, 40, 0, Record, &log), 6);
    EXPECT_EQ(s.c->uProgress, 100u);
    HdrTone_ReleaseFields(arena.h(), s.c.get());
  }
  {
    // A stop inside pass A: the call answers 6 and pass B writes nothing.
    ToneShot s(64, 48, 3);
    s.c->stFullRect = HdrWorkRect{0, 0, 64, 48};
    Log log;
    log.stopAt = 0;
    s.c->uProgress = 0;
    EXPECT_EQ(HdrFront_ProcessToneMap(arena.h(), s.c.get(), nullptr, 2, &s.out, 40, 0, Record, &log), 6);
    EXPECT_EQ(log.seen.size(), 1u);
    for (int r = s.H / 2; r < s.H; ++r) EXPECT_EQ(s.y[r * s.W], 0) << r;
    HdrTone_ReleaseFields(arena.h(), s.c.get());
  }
  EXPECT_EQ(arena.Used(), 0u);
  int failures = 0;
  // Each round fails a later allocation on a fresh shot, until nth exceeds the number of
  // allocations the call makes and it returns 0. Every earlier round must answer 4 and leave
  // nothing in the arena once the fields are released.
  for (long nth = 1; nth < 40; ++nth) {
    ToneShot s(64, 48, 4);
    s.c->stFullRect = HdrWorkRect{0, 0, 64, 48};
    i32 rc;
    {
      // The scope limits the forced failure to the driver call, so building the shot and releasing
      // its fields run with normal allocation.
      vltest::AllocFailure fail(nth);
      rc = HdrFront_ProcessToneMap(arena.h(), s.c.get(), nullptr, 2, &s.out, 60, 0, nullptr, nullptr);
    }
    HdrTone_ReleaseFields(arena.h(), s.c.get());
    EXPECT_EQ(arena.Used(), 0u) << nth;
    if (rc == 0) break;
    EXPECT_EQ(rc, 4) << nth;
    ++failures;
  }
  EXPECT_GE(failures, 3);
  // A format without a tone-map family: tables and settings only.
  ToneShot s(64, 48, 5);
  s.out.uPixFmt = 0x701;
  s.c->stFullRect = HdrWorkRect{0, 0, 64, 48};
  EXPECT_EQ(HdrFront_ProcessToneMap(arena.h(), s.c.get(), nullptr, 2, &s.out, 60, 0, nullptr, nullptr), 0);
  // The output began as zeros, so a full count of zeros means no luma sample was changed to
  // another value.
  EXPECT_EQ(std::count(s.y.begin(), s.y.end(), 0), (long)s.y.size());
  EXPECT_EQ(s.c->aiToneRecord[1], 60);
  EXPECT_EQ(HdrFront_ProcessToneMap(arena.h(), nullptr, nullptr, 2, &s.out, 60, 0, nullptr, nullptr), 2);
  // No release call comes before this check, so neither the 0x701 run nor the null-context call
  // may leave an arena block behind.
  EXPECT_EQ(arena.Used(), 0u);
}

}  // namespace
