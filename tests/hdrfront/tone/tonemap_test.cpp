// Per-format tone-map families against a reference written from the row
// rules (grid-row choice, gain rows from the grid and gain table, luma and
// chroma tables, plain and split kernels), their progress and cancel rules,
// and the failures of a missing table or gain row.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrfront/tone/hdr_tonemap.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

// Runs the two tone-map passes of five pixel layouts on seeded random pictures and compares the
// output bytes with a slow per-pixel reference. A Scene owns the buffers, points a context at them
// and can recompute a range of rows by the written rules. The first pass fills the rows below the
// band limit and the second the rest, so tests call them in that order on one Scene or pick one
// alone. Later tests add a recording callback for progress and stops, and a Scene variant whose
// gain table, gain rows and local index come from the preparation calls.
enum Fam { F501, F803, F801, F601, F603 };

// The context and outs hold raw pointers into these vectors, so tests may change elements after
// construction but must not resize a vector.
struct Scene {
  Fam fam;
  int W, H, lp, cp;  // width, height, work pitches in samples
  bool odd;
  std::vector<u8> lumaLut = std::vector<u8>(4096), lutA = std::vector<u8>(16384), lutB = std::vector<u8>(16384);
  std::vector<u16> gainTable = std::vector<u16>(65536);
  std::vector<i16> grid;
  int gridCols, gridRows;
  // With odd set, even picture rows sit in the E buffers and odd rows in the O buffers. Otherwise
  // E holds each row and O stays empty. The v buffers are filled only for the three-plane layouts.
  std::vector<u16> yE, yO, cE, cO, vE, vO;
  std::vector<u8> out[3];
  int outPitch[3];
  std::unique_ptr<HdrFrontContext> c = std::make_unique<HdrFrontContext>();
  u8* outs[3];

  Scene(Fam f, int w, int h, bool oddBufs, u32 seed) : fam(f), W(w), H(h), odd(oddBufs) {
    *c = HdrFrontContext{};
    std::mt19937 rng(seed);
    for (int i = 0; i < 4096; ++i) lumaLut[i] = (u8)((i * 255) / 4095);
    // The two chroma tables run in opposite directions and differ at each index, since i >> 6 can
    // never equal 255 minus itself. Taking the wrong table therefore always changes the byte.
    for (int i = 0; i < 16384; ++i) {
      lutA[i] = (u8)(i >> 6);
      lutB[i] = (u8)(255 - (i >> 6));
    }
    // Entries run from 256 to 2303. After the factor of 4, with 4096 as unity, gains span about
    // 0.25 to 2.25, which covers both darkening and clipping.
    for (int i = 0; i < 65536; ++i) gainTable[i] = (u16)(256 + (i * 37) % 2048);
    // The extra column and row leave space for reading one cell ahead. At H = 45 there are 7 grid
    // rows, and picture row 44 may read row 44 / 8 + 1 = 6, the last one.
    gridCols = (W + 7) / 8 + 1;
    gridRows = (H + 7) / 8 + 1;
    grid.resize(gridCols * gridRows);
    for (auto& g : grid) g = (i16)(rng() % 3000);
    const int spp = f == F501 ? 2 : 1;
    // Work pitches are wider than the padded rows, so using a width in place of a pitch shifts the
    // data and fails. For W = 22, padded to 24, the luma pitch is 28, or 52 in the packed layout.
    lp = spp * ((W + 3) & ~3) + 4;
    const bool half = f == F601 || f == F603;
    cp = (half ? ((W + 3) & ~3) / 2 : ((W + 3) & ~3)) + 2;
    const bool sub = f == F801 || f == F601;
    const int lumaRows = odd ? (H + 1) / 2 : H;
    const int chromaRowsAll = sub ? (H + 1) / 2 : H;
    const int chromaRows = odd ? (chromaRowsAll + 1) / 2 : chromaRowsAll;
    auto fill = [&](std::vector<u16>& v, size_t n) {
      v.resize(n);
      // Samples reach 8191, beyond the 12-bit top of 4095, so the clamp in front of the luma table
      // is exercised.
      for (auto& s : v) s = (u16)(rng() % 8192);
    };
    fill(yE, (size_t)lp * lumaRows);
    if (odd) fill(yO, (size_t)lp * lumaRows);
    if (f != F501) {
      fill(cE, (size_t)cp * chromaRows);
      if (odd) fill(cO, (size_t)cp * chromaRows);
    }
    if (f == F601 || f == F603) {
      fill(vE, (size_t)cp * chromaRows);
      if (odd) fill(vO, (size_t)cp * chromaRows);
    }
    const int padW = (W + 3) & ~3;
    outPitch[0] = spp * padW;
    outPitch[1] = f == F501 ? 0 : (half ? padW / 2 : padW);
    outPitch[2] = half ? padW / 2 : 0;
    const int outChromaRows = sub ? (H + 1) / 2 : H;
    for (int p = 0; p < 3; ++p) {
      // The fill 0xEE marks bytes no pass has written. Later checks rely on it to show where a
      // pass began or stopped.
      out[p].assign((size_t)outPitch[p] * (p == 0 ? H : outChromaRows), 0xEE);
      outs[p] = outPitch[p] ? out[p].data() : nullptr;
    }
    auto& t = c->stTone;
    c->lumaOutTable = lumaLut.data();
    t.pu8ChromaLutA = lutA.data();
    t.pu8ChromaLutB = lutB.data();
    t.pu16GainTable = gainTable.data();
    c->gainGrid = grid.data();
    c->gainGridStride = gridCols;
    c->gainGridRows = gridRows;
    c->resultLumaEven = yE.data();
    c->resultLumaOdd = odd ? yO.data() : nullptr;
    c->resultChromaEven = cE.empty() ? nullptr : cE.data();
    c->resultChromaOdd = cO.empty() ? nullptr : cO.data();
    c->resultChromaVEven = vE.empty() ? nullptr : vE.data();
    c->resultChromaVOdd = vO.empty() ? nullptr : vO.data();
    t.iWorkLumaPitch = lp;
    t.iWorkChromaPitch = cp;
    const int cap = 6 * lp;
    rowA.assign(cap, 0);
    rowB.assign(cap, 0);
    t.pu16GainRowA = rowA.data();
    t.pu16GainRowB = rowB.data();
    t.iGainRowCap = cap;
  }
  std::vector<u16> rowA, rowB;

  const u16* Row(const std::vector<u16>& e, const std::vector<u16>& o, int q, int pitch) const {
    // Row 5, for example, is row 2 of the odd buffer.
    if (odd) return (q & 1 ? o.data() : e.data()) + (q >> 1) * pitch;
    return e.data() + q * pitch;
  }
  // Reference output of rows [first, end) with grid-row rule (L, d).
  void Reference(std::vector<u8> ref[3], int first, int end, int L, int d, bool split) const {
    const bool sub = fam == F801 || fam == F601;
    for (int r = first; r < end; ++r) {
      // With L = 21 and d = 8 the switch comes at row 13: row 12 still looks ahead to grid row 2,
      // while row 13 falls back to grid row 1.
      const int gy0 = (r % 8 == 0 || r >= L - d) ? r / 8 : r / 8 + 1;
      const int gy = std::min(gy0, gridRows - 1);
      auto gainAt = [&](int x) {
        // Gain is constant over each run of 8 samples, with no blending between grid columns.
        return 4 * (int)gainTable[(u16)grid[gy * gridCols + std::min(x / 8, gridCols - 1)]];
      };
      auto mapY = [&](int luma, int x) {
        long long y = ((long long)gainAt(x) * luma) >> 12;
        return lumaLut[std::min<long long>(std::max<long long>(y, 0), 4095)];
      };
      const int padW = (W + 3) & ~3;
      const u16* y = Row(yE, yO, r, lp);
      if (fam == F501) {
        for (int x = 0; x < padW; ++x) {
          ref[0][r * outPitch[0] + 2 * x] = mapY(y[2 * x], x);
          // In the packed layout the chroma kinds alternate with x, so a split level sends even
          // positions through table B and odd ones through table A.
          const u8* lut = split && x % 2 == 0 ? lutB.data() : lutA.data();
          ref[0][r * outPitch[0] + 2 * x + 1] = lut[y[2 * x + 1] >> 2];
        }
        continue;
      }
      for (int x = 0; x < padW; ++x) ref[0][r * outPitch[0] + x] = mapY(y[x], x);
      // Vertically subsampled layouts take chroma only on even picture rows, so row 20 writes
      // chroma row 10 and row 21 writes none.
      if (sub && (r & 1)) continue;
      const int cr = sub ? r / 2 : r;
      const u16* cu = Row(cE, cO, cr, cp);
      if (fam == F803 || fam == F801) {
        for (int x = 0; x < padW; ++x)
          ref[1][cr * outPitch[1] + x] = (split && x % 2 == 0 ? lutB : lutA)[cu[x] >> 2];
      } else {
        const u16* cv = Row(vE, vO, cr, cp);
        for (int x = 0; x < padW / 2; ++x) {
          ref[1][cr * outPitch[1] + x] = lutA[cu[x] >> 2];
          // With separate planes the split is by plane: the second chroma plane switches to table
          // B as a whole, and the first always uses table A.
          ref[2][cr * outPitch[2] + x] = (split ? lutB : lutA)[cv[x] >> 2];
        }
      }
    }
  }
};

using PassFn = i32 (*)(HDR_TONEMAP_PASS_ARGS);
// The fields dA and dB say how many rows before the end L a pass stops looking ahead in the grid.
// When bandL is set, the first pass measures that end from the band limit; otherwise it uses the
// frame height.
struct FamFns {
  Fam fam;
  PassFn a, b;
  int dA, dB;
  bool bandL;
};
// Tests index this array by the enum value, so its rows must stay in enum order.
const FamFns kFams[] = {
    {F501, HdrToneMap_PassA501, HdrToneMap_PassB501, 8, 8, true},
    {F803, HdrToneMap_PassA803, HdrToneMap_PassB803, 8, 8, true},
    {F801, HdrToneMap_PassA801, HdrToneMap_PassB801, 8, 8, false},
    {F601, HdrToneMap_PassA601, HdrToneMap_PassB601, 16, 16, false},
    {F603, HdrToneMap_PassA603, HdrToneMap_PassB603, 8, 8, false},
};

TEST(ToneMapKernels, GainTableCases) {
  std::vector<u8> lut(4096);
  // Neighbouring entries differ by 13 modulo 256, so a result that is off by one picks a different
  // byte.
  for (int i = 0; i < 4096; ++i) lut[i] = (u8)(i * 13 + 7);
  std::vector<u8> lutA(16384, 1);
  HdrFrontContext c{};
  // A gain of 4096 is unity and the product is truncated: 2048 x 4095 >> 12 is 2047. The product
  // 65535 x 65535 reads as -131071 in signed 32 bits, which agrees with the expected clamp to 0.
  struct Case {
    u16 gain, luma;
    int want;
  } cases[] = {{4096, 1000, 1000}, {8192, 3000, 4095}, {2048, 4095, 2047}, {65535, 65535, 0}, {0, 5000, 0},
               {4097, 4094, 4094}, {4097, 4095, 4095}};
  for (const auto& k : cases) {
    u16 luma[4] = {k.luma, k.luma, k.luma, k.luma}, chroma[4] = {0, 0, 0, 0}, gain[4] = {k.gain, k.gain, k.gain,
                                                                                         k.gain};
    u8 y[4], cc[4];
    HdrToneMap_RowSemiPlanar(0, 4, luma, chroma, y, cc, lut.data(), lutA.data(), gain, &c);
    EXPECT_EQ(y[0], lut[k.want]) << k.gain << " " << k.luma;
  }
}

TEST(ToneMapPasses, BothPassesMatchTheRowRules) {
  for (const auto& ff : kFams) {
    for (bool odd : {false, true}) {
      // Levels 49 and 50 lie on either side of the split between one and two chroma tables.
      for (int level : {49, 50}) {
        Scene s(ff.fam, 22, 45, odd, 17 + ff.fam);
        s.c->iToneLevel = level;
        s.c->iBandRowLimit = 21;
        ASSERT_EQ(ff.a(s.c.get(), s.W, s.H, s.outs, s.outPitch, nullptr, nullptr), VL_OK);
        // Copying the output only gives the reference its sizes; the next line resets it to the
        // fill byte. Comparing whole planes then also proves that the first pass wrote nothing
        // from row 21 on.
        std::vector<u8> ref[3] = {s.out[0], s.out[1], s.out[2]};
        for (auto& r : ref) std::fill(r.begin(), r.end(), 0xEE);
        s.Reference(ref, 0, 21, ff.bandL ? 21 : s.H, ff.dA, level >= 50);
        for (int p = 0; p < 3; ++p) ASSERT_EQ(s.out[p], ref[p]) << ff.fam << " A odd " << odd << " " << level;
        ASSERT_EQ(ff.b(s.c.get(), s.W, s.H, s.outs, s.outPitch, nullptr, nullptr), VL_OK);
        // The second pass of 0x801 ignores the band limit and starts at a multiple of 128. For H =
        // 45 that is row 0, so it maps the whole frame again.
        const int startB = ff.fam == F801 ? (s.H >> 8) * 128 : 21;
        s.Reference(ref, startB, s.H, s.H, ff.dB, level >= 50);
        for (int p = 0; p < 3; ++p) ASSERT_EQ(s.out[p], ref[p]) << ff.fam << " B odd " << odd << " " << level;
      }
    }
  }
}

TEST(ToneMapPasses, GridRowsAroundMultiplesOfEightAndTheBandEnd) {
  // Grid rows that each hold one gain value make the row choice visible:
  // row r reads grid row r / 8 at multiples of 8 and from L - d on, else
  // r / 8 + 1.
  Scene s(F803, 8, 40, false, 3);
  for (int gy = 0; gy < s.gridRows; ++gy)
    for (int gx = 0; gx < s.gridCols; ++gx) s.grid[gy * s.gridCols + gx] = (i16)(gy + 1);
  for (auto& v : s.yE) v = 2000;
  // Each grid row now has its own brightness. Grid row 0 has gain 4 x 1152 = 4608, which turns
  // 2000 into 2250, and grid row 1 turns it into 2500.
  for (int i = 1; i <= s.gridRows; ++i) s.gainTable[i] = (u16)(1024 + 128 * i);
  s.c->iBandRowLimit = 24;  // L = 24, d = 8: rows 16.. use r / 8
  ASSERT_EQ(HdrToneMap_PassA803(s.c.get(), s.W, s.H, s.outs, s.outPitch, nullptr, nullptr), VL_OK);
  auto lumaFor = [&](int gy) { return s.lumaLut[std::min(((4 * (1024 + 128 * (gy + 1))) * 2000) >> 12, 4095)]; };
  const struct {
    int r, gy;
  } rows[] = {{0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {15, 2}, {16, 2}, {17, 2}, {23, 2}};
  // Row 17 tells the two rules apart: it reads grid row 2 because it lies past 24 - 8 = 16, where
  // looking ahead would give 3.
  for (const auto& k : rows) EXPECT_EQ(s.out[0][k.r * s.outPitch[0]], lumaFor(k.gy)) << k.r;
  // Second pass (L = H = 40): rows up to 31 step to the next grid row.
  ASSERT_EQ(HdrToneMap_PassB803(s.c.get(), s.W, s.H, s.outs, s.outPitch, nullptr, nullptr), VL_OK);
  const struct {
    int r, gy;
  } rowsB[] = {{24, 3}, {25, 4}, {31, 4}, {32, 4}, {33, 4}, {39, 4}};
  for (const auto& k : rowsB) EXPECT_EQ(s.out[0][k.r * s.outPitch[0]], lumaFor(k.gy)) << k.r;
}

TEST(ToneMapPasses, GridRowsNearTheFrameEndOf601UseSixteenRows) {
  // 0x601 passes use d = 16: with the first band covering the whole frame
  // (L = H = 40) rows 24..31 read grid row r / 8; 0x803 (d = 8) still steps
  // to r / 8 + 1 there.
  for (Fam f : {F601, F803}) {
    Scene s(f, 8, 40, false, 3);
    for (int gy = 0; gy < s.gridRows; ++gy)
      for (int gx = 0; gx < s.gridCols; ++gx) s.grid[gy * s.gridCols + gx] = (i16)(gy + 1);
    for (auto& v : s.yE) v = 2000;
    for (int i = 1; i <= s.gridRows; ++i) s.gainTable[i] = (u16)(1024 + 128 * i);
    s.c->iBandRowLimit = 40;
    auto lumaFor = [&](int gy) { return s.lumaLut[std::min(((4 * (1024 + 128 * (gy + 1))) * 2000) >> 12, 4095)]; };
    ASSERT_EQ(kFams[f].a(s.c.get(), s.W, s.H, s.outs, s.outPitch, nullptr, nullptr), VL_OK);
    for (int r : {23, 25, 31, 33}) {
      const int d = f == F601 ? 16 : 8;
      const int gy = (r % 8 == 0 || r >= 40 - d) ? r / 8 : r / 8 + 1;
      EXPECT_EQ(s.out[0][r * s.outPitch[0]], lumaFor(gy)) << f << " " << r;
    }
    // The expected grid rows are written out here, so this check does not lean on the formula
    // repeated in the loop above.
    EXPECT_EQ(s.out[0][25 * s.outPitch[0]], lumaFor(f == F601 ? 3 : 4)) << f;
  }
}

TEST(ToneMapPasses, WithoutGridTheGainIsUnity) {
  Scene s(F801, 12, 8, false, 4);
  s.c->gainGrid = nullptr;
  s.c->iBandRowLimit = 8;
  ASSERT_EQ(HdrToneMap_PassA801(s.c.get(), s.W, s.H, s.outs, s.outPitch, nullptr, nullptr), VL_OK);
  for (int r = 0; r < s.H; ++r)
    for (int x = 0; x < s.W; ++x)
      ASSERT_EQ(s.out[0][r * s.outPitch[0] + x], s.lumaLut[std::min<int>(s.yE[r * s.lp + x], 4095)]);
}

struct Log {
  std::vector<u32> seen;
  // Index of the report to stop at. The default -1 never matches, because indexes start at 0.
  int stopAt = -1;
};
i32 Record(u32 p, i32 zero, void* user) {
  auto* l = static_cast<Log*>(user);
  EXPECT_EQ(zero, 0);
  l->seen.push_back(p);
  // The 6 is simply a nonzero status that tests can recognise when the pass hands it back as its
  // own result.
  return (int)l->seen.size() - 1 == l->stopAt ? 6 : 0;
}

TEST(ToneMapProgress, SecondPassOf801StartsAtRow512) {
  Scene s(F801, 8, 1080, false, 5);
  // The limit of 500 is set on purpose: the pass still starts at (1080 >> 8) * 128 = 512.
  s.c->iBandRowLimit = 500;
  s.c->uProgress = 30;
  Log log;
  ASSERT_EQ(HdrToneMap_PassB801(s.c.get(), s.W, s.H, s.outs, s.outPitch, Record, &log), VL_OK);
  ASSERT_FALSE(log.seen.empty());
  EXPECT_EQ(log.seen[0], 51u);
  // Rows 512, 640, ..., 1024: 51 + 49 i / 568.
  std::vector<u32> want;
  // This gives 51, then 62 for row 640, up to 95 for row 1024.
  for (int r = 512; r < 1080; r += 128) want.push_back(51 + 49 * (r - 512) / 568);
  EXPECT_EQ(log.seen, want);
  EXPECT_EQ(s.c->uProgress, want.back());
  // Row 511 is the first pass's: untouched.
  EXPECT_EQ(s.out[0][511 * s.outPitch[0]], 0xEE);
  EXPECT_NE(s.out[0][512 * s.outPitch[0]], 0xEE);
}

TEST(ToneMapProgress, ReportsOfEachFamily) {
  const int H = 100;
  // Layouts differ in when they report and from where they count. In the second pass 0x501 and
  // 0x603 count rows from the band limit, so row 64 counts as 24. 0x803 counts from the top of the
  // frame, so row 64 gives 10 + 32 = 42. The 0x601 second pass reports only at multiples of 128.
  struct Case {
    Fam fam;
    bool second;
    std::vector<u32> want;
  } cases[] = {
      {F501, false, {}},
      {F501, true, {10 + 2 * 89 * 24 / 100, 10 + 2 * 89 * 56 / 100, 100}},  // rows 64, 96, then 100
      {F603, true, {10 + 2 * 89 * 24 / 100, 10 + 2 * 89 * 56 / 100, 100}},
      {F803, false, {10, 10 + 50 * 32 / 100}},                                     // rows 0, 32
      {F803, true, {10 + 50 * 64 / 100, 10 + 50 * 96 / 100}},
      {F601, false, {10, 10 + 50 * 32 / 100}},
      {F601, true, {}},  // no multiple of 128 in 40..99
  };
  for (const auto& k : cases) {
    Scene s(k.fam, 8, H, false, 6);
    s.c->iBandRowLimit = 40;
    s.c->uProgress = 10;
    Log log;
    const auto& ff = kFams[k.fam];
    ASSERT_EQ((k.second ? ff.b : ff.a)(s.c.get(), s.W, s.H, s.outs, s.outPitch, Record, &log), VL_OK);
    EXPECT_EQ(log.seen, k.want) << k.fam << " " << k.second;
  }
  // 0x601 second pass over rows 100..299 of 300: row 128 and 256 report
  // base + 1 + 50 i / (H - band).
  Scene s(F601, 8, 300, false, 7);
  s.c->iBandRowLimit = 100;
  s.c->uProgress = 10;
  Log log;
  ASSERT_EQ(HdrToneMap_PassB601(s.c.get(), s.W, s.H, s.outs, s.outPitch, Record, &log), VL_OK);
  // The values are 11 + 7 = 18 for row 128 and 11 + 39 = 50 for row 256.
  EXPECT_EQ(log.seen, (std::vector<u32>{11 + 50 * 28 / 200, 11 + 50 * 156 / 200}));
}

TEST(ToneMapProgress, StopAtTheFirstReportWritesNothing) {
  // Only layouts whose first pass reports at row 0 and again at row 32 fit here; 0x501 makes no
  // report in that pass.
  for (Fam f : {F803, F801, F601}) {
    Scene s(f, 8, 64, false, 8);
    s.c->iBandRowLimit = 64;
    Log log;
    log.stopAt = 0;
    EXPECT_EQ(kFams[f].a(s.c.get(), s.W, s.H, s.outs, s.outPitch, Record, &log), 6) << f;
    for (int p = 0; p < 3; ++p)
      for (auto b : s.out[p]) ASSERT_EQ(b, 0xEE);
    // Stopping at the second report (row 32) keeps rows 0..31.
    Scene s2(f, 8, 64, false, 8);
    s2.c->iBandRowLimit = 64;
    Log log2;
    log2.stopAt = 1;
    EXPECT_EQ(kFams[f].a(s2.c.get(), s2.W, s2.H, s2.outs, s2.outPitch, Record, &log2), 6);
    // This holds only while the seeded sample does not itself map to 0xEE, so a new seed or table
    // may need a different pixel.
    EXPECT_NE(s2.out[0][31 * s2.outPitch[0]], 0xEE);
    EXPECT_EQ(s2.out[0][32 * s2.outPitch[0]], 0xEE);
  }
}

TEST(ToneMapPasses, MissingTablesAndGainRows) {
  // Each round removes one input. Table B is required even though the level here is 0 and no split
  // would use it. The last round runs the second pass because that is the one needing gain row B.
  for (int k = 0; k < 4; ++k) {
    Scene s(F601, 8, 16, false, 9);
    s.c->iBandRowLimit = 8;
    if (k == 0) s.c->lumaOutTable = nullptr;
    if (k == 1) s.c->stTone.pu8ChromaLutB = nullptr;
    if (k == 2) s.c->resultChromaVEven = nullptr;
    if (k == 3) s.c->stTone.pu16GainRowB = nullptr;
    const PassFn fn = k == 3 ? HdrToneMap_PassB601 : HdrToneMap_PassA601;
    EXPECT_EQ(fn(s.c.get(), s.W, s.H, s.outs, s.outPitch, nullptr, nullptr), VL_NO_MEMORY) << k;
    for (auto b : s.out[0]) ASSERT_EQ(b, 0xEE);
  }
}

// Preparation and one-call forms on a context whose gain rows and local index
// come from the preparation.
struct Prepared : Scene {
  std::vector<u16> copy, work;
  ImageFrame frame{};
  Prepared(Fam f, int w, int h, u32 seed) : Scene(f, w, h, false, seed) {
    // Clearing the rows and their capacity makes the preparation supply its own instead of using
    // the Scene's vectors.
    c->stTone.pu16GainRowA = c->stTone.pu16GainRowB = nullptr;
    c->stTone.iGainRowCap = 0;
    c->gainGrid = nullptr;  // the preparation's local index is the grid
    const int spp = f == F501 ? 2 : 1;
    frame.iPitch[0] = spp * w;
    copy.resize((size_t)spp * w * h);
    std::mt19937 rng(seed);
    for (auto& v : copy) v = (u16)(rng() % 4000 + 100);
    c->stTone.apu16FrameCopy[0] = copy.data();
    work.resize((size_t)(w / 8) * (h / 8));
  }
};

TEST(ToneMapPrepare, OneCallEqualsBothPassesOf601) {
  Prepared p(F601, 48, 40, 10);
  vltest::MemArena arena;
  Log log;
  ASSERT_EQ(HdrToneMap_Apply601(arena.h(), p.c.get(), &p.frame, p.W, p.H, p.work.data(), 30, p.outs, p.outPitch,
                                Record, &log),
            VL_OK);
  EXPECT_EQ(p.c->uProgress, 100u);
  // The reports are 0 and 40. The final 100 is stored in the context but not sent to the callback.
  EXPECT_EQ(log.seen, (std::vector<u32>{0, 50 * 32 / 40}));
  // The gain table is the S-curve of the strength and the local index is the
  // grid: (48 / 8) x (40 / 8).
  std::vector<u16> g(65536);
  HdrCurve_GainTable(g.data(), 30, 1024);
  EXPECT_EQ(std::vector<u16>(p.c->stTone.pu16GainTable, p.c->stTone.pu16GainTable + 65536), g);
  EXPECT_EQ(p.c->stTone.iLocalIndexW, 6);
  EXPECT_EQ(p.c->stTone.iLocalIndexH, 5);
  EXPECT_EQ(p.c->stTone.pu16GainRowB, nullptr);
  const std::vector<u8> oneCall[3] = {p.out[0], p.out[1], p.out[2]};

  Prepared q(F601, 48, 40, 10);
  ASSERT_EQ(HdrToneMap_Prepare601(arena.h(), q.c.get(), &q.frame, q.W, q.H, q.work.data(), 30), VL_OK);
  // The cut at 24 cannot alter the picture, because both 0x601 passes measure their last rows from
  // the frame height. In 0x803 the same cut would make rows 17 to 23 read grid row 2 instead of 3.
  q.c->iBandRowLimit = 24;
  ASSERT_EQ(HdrToneMap_PassA601(q.c.get(), q.W, q.H, q.outs, q.outPitch, nullptr, nullptr), VL_OK);
  ASSERT_EQ(HdrToneMap_PassB601(q.c.get(), q.W, q.H, q.outs, q.outPitch, nullptr, nullptr), VL_OK);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(q.out[k], oneCall[k]) << k;
  // The gain rows read the index plane through the gain table.
  std::vector<u16> row(48);
  HdrToneMap_FillGainRow(q.c.get(), 2, 48, row.data());
  for (int x = 0; x < 48; ++x)
    EXPECT_EQ(row[x], 4 * g[q.c->stTone.pu16LocalIndex[2 * 6 + x / 8]]) << x;
  HdrTone_ReleaseFields(arena.h(), p.c.get());
  HdrTone_ReleaseFields(arena.h(), q.c.get());
  EXPECT_EQ(arena.Used(), 0u);
}

TEST(ToneMapPrepare, FailuresInTurn) {
  vltest::MemArena arena;
  int failures = 0;
  // Each round fails a later allocation, until a run gets through with none left to fail. The
  // context must release cleanly after each partial preparation.
  for (long nth = 1; nth < 40; ++nth) {
    Prepared p(F801, 32, 32, 11);
    i32 rc;
    {
      // The inner scope ends the forced failure before the release and the checks below run.
      vltest::AllocFailure fail(nth);
      rc = HdrToneMap_Prepare801(arena.h(), p.c.get(), &p.frame, p.W, p.H, p.work.data(), 10);
    }
    HdrTone_ReleaseFields(arena.h(), p.c.get());
    EXPECT_EQ(arena.Used(), 0u) << nth;
    if (rc == VL_OK) break;
    EXPECT_EQ(rc, VL_NO_MEMORY) << nth;
    ++failures;
  }
  // Guards against a loop that succeeds at once and so tests no failure path.
  EXPECT_GE(failures, 3);
  // The local index's failure status (no 16-bit copy) is the preparation's.
  Prepared p(F803, 32, 32, 12);
  // The missing copy must give VL_BAD_ARG, which keeps a bad input distinct from the VL_NO_MEMORY
  // of the loop above.
  p.c->stTone.apu16FrameCopy[0] = nullptr;
  EXPECT_EQ(HdrToneMap_Prepare803(arena.h(), p.c.get(), &p.frame, p.W, p.H, p.work.data(), 10), VL_BAD_ARG);
  HdrTone_ReleaseFields(arena.h(), p.c.get());
}

TEST(ToneMapPrepare, OneCall501And801) {
  for (Fam f : {F501, F801}) {
    Prepared p(f, 32, 48, 13);
    p.c->uProgress = 20;
    Log log;
    const auto fn = f == F501 ? HdrToneMap_Apply501 : HdrToneMap_Apply801;
    ASSERT_EQ(fn(0, p.c.get(), &p.frame, p.W, p.H, p.work.data(), 5, p.outs, p.outPitch, Record, &log), VL_OK);
    // The second report is for row 32 of 48. 0x501 scales over the 80 points left after 20 and
    // gives 73, while 0x801 scales over a fixed 50 and gives 53.
    const std::vector<u32> want = f == F501 ? std::vector<u32>{20, 20 + 32 * 80 / 48}
                                            : std::vector<u32>{20, 20 + 50 * 32 / 48};
    EXPECT_EQ(log.seen, want) << f;
    EXPECT_EQ(p.c->uProgress, 100u);
    // Every row was written: the fill byte survives only where a table gives it.
    size_t fill = 0;
    for (auto b : p.out[0]) fill += b == 0xEE;
    // Fewer than one byte in twenty may equal the fill value, which leaves space for chance
    // matches but not for a block of skipped rows.
    EXPECT_LT(fill * 20, p.out[0].size()) << f;
    HdrTone_ReleaseFields(0, p.c.get());
  }
}

}  // namespace
