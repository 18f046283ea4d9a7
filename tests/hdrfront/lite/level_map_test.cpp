// Level-map stage: cell statistics against a brute-force loop written from the
// fusion rule, the highlight level, cell exposure, quantisation and clean-up
// against their formulas and case tables, the bordered map and level table,
// progress, stop and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "hdr/hdr_smooth.h"
#include "hdrfront/lite/hdr_lite_drivers.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

// A three-frame shot of W x H planar (or packed) frames with its tables.
struct Shot {
  // Frame size in pixels, row pitch in bytes, then the grid: C x R cells of 32 x 32 pixels,
  // rounded up so a partial cell at the right or bottom counts, and padC = C + 2 for the one-cell
  // border of the weight grids. 200 x 170 gives C = 7, R = 6, padC = 9.
  int W, H, pitch, C, R, padC;
  u32 format;
  std::vector<u8> planes[3];
  std::vector<u16> linear = std::vector<u16>(256), curves[3];
  std::vector<i32> recip = std::vector<i32>(769);
  std::vector<u16> ghost[3];
  // The context borrows raw pointers into the vectors above, so they must stay alive and must not
  // be resized while a stage runs on it. Refilling them in place, as some tests do, is fine.
  std::unique_ptr<HdrFrontContext> c = std::make_unique<HdrFrontContext>();
  const u8* luma[3];

  Shot(int w, int h, u32 fmt, u32 seed) : W(w), H(h), format(fmt) {
    std::mt19937 rng(seed);
    const bool packed = fmt == 0x501 || fmt == 0x503;
    // Six spare bytes per row make the pitch differ from the row's byte width, so code that steps
    // rows by the width reads wrong samples.
    pitch = (packed ? 2 * W : W) + 6;
    C = (W + 31) >> 5;
    R = (H + 31) >> 5;
    padC = C + 2;
    // Spreads 8 bits over the full 12-bit range: 255 gives 4080 + 15 = 4095, which keeps every
    // curve index inside the 4096 entries.
    for (int v = 0; v < 256; ++v) linear[v] = (u16)(v * 16 + v / 16);
    recip[0] = 32768;
    // 15-bit reciprocals of the weight sum. Three weights of at most 256 add up to at most 768,
    // hence 769 entries; entry 0 has no quotient and is set by hand.
    for (int n = 1; n <= 768; ++n) recip[n] = (i32)std::lround(32768.0 / n);
    const double gain[3] = {0.5, 1.0, 2.0};
    for (int k = 0; k < 3; ++k) {
      curves[k].resize(4096);
      for (int i = 0; i < 4096; ++i) curves[k][i] = (u16)std::min(65535.0, i * gain[k] * (k + 1));
      planes[k].resize((size_t)pitch * H);
      for (auto& b : planes[k]) b = (u8)(rng() % 256);
      luma[k] = planes[k].data();
      ghost[k].resize((size_t)padC * (R + 2));
      // Weights run from 0 to 256 inclusive, and the border cells get random values too, so a
      // lookup that misses the + 1 border offset changes the result.
      for (auto& g : ghost[k]) g = (u16)(rng() % 257);
    }
    // Some cells without weight, some with the bright class only.
    ghost[0][1 * padC + 1] = ghost[1][1 * padC + 1] = ghost[2][1 * padC + 1] = 0;
    *c = HdrFrontContext{};
    c->pu16Linear = linear.data();
    c->pi32Recip = recip.data();
    for (int k = 0; k < 3; ++k) c->apu16FrameCurve[k] = curves[k].data();
    c->pu16GhostCopyA = ghost[0].data();
    c->pu16GhostCopyB = ghost[1].data();
    c->pu16GhostCopyC = ghost[2].data();
    c->iGridCols = C;
    c->iGridRows = R;
    c->iGridColsPad = padC;
    c->iGridRowsPad = R + 2;
    // Three different indices, so a mix-up of the roles shows. The weight grids follow the order
    // dark, bright, reference: copy B weighs frame 2 and copy C weighs frame 1.
    c->iDarkIdx = 0;
    c->iBrightIdx = 2;
    c->iRefIdx = 1;
    c->iValidWidth = W;
    c->iValidHeight = H;
  }

  // Brute force of the cell statistics and histogram, from the rule.
  void Reference(std::vector<u32>& stats, std::vector<u32>& hist) const {
    stats.assign((size_t)3 * C * R, 0);
    hist.assign(4096, 0);
    // Role order used by every k below: dark, bright, reference. The curve shifts follow it, so
    // shift B belongs to the bright frame, shift A to the reference, and the dark frame has none.
    const int idx[3] = {c->iDarkIdx, c->iBrightIdx, c->iRefIdx};
    const int sh[3] = {0, c->iLutShiftB, c->iLutShiftA};
    const bool packed = format == 0x501 || format == 0x503;
    // Positions outside the frame take the nearest edge pixel. In packed formats luma is every
    // second byte, starting at byte 1 for 0x503 and at byte 0 for 0x501.
    auto lum = [&](int k, int x, int y) {
      x = std::clamp(x, 0, W - 1);
      y = std::clamp(y, 0, H - 1);
      const u8* p = planes[idx[k]].data() + (size_t)y * pitch;
      return packed ? p[2 * x + (format == 0x503)] : p[x];
    };
    auto lut = [&](int k, int v) {
      const unsigned cv = curves[idx[k]][linear[v] & 4095];
      // A positive shift goes right and a negative one left. The cast to 16 bits comes after the
      // shift, so a left shift can drop high bits, and the sum must use the value already cut.
      return (long long)(u16)(sh[k] >= 0 ? cv >> sh[k] : cv << -sh[k]);
    };
    for (int cy = 0; cy < R; ++cy)
      for (int cx = 0; cx < C; ++cx) {
        // Interior test: rows start at 4 but columns at 3, and both ends round the valid area down
        // to whole cells. 256 x 192 has interior rows 4 and 5 and columns 3 to 7; 130 x 70 has
        // none, since 70 / 32 = 2.
        const bool in = cy > 3 && cy < (c->iValidTop + c->iValidHeight) / 32 && cx >= 3 &&
                        cx < (c->iValidLeft + c->iValidWidth) / 32;
        const size_t g = (size_t)(cy + 1) * padC + cx + 1;
        const long long w[3] = {ghost[0][g], ghost[1][g], ghost[2][g]};
        const long long ws = w[0] + w[1] + w[2];
        double dark = 0, bright = 0, lb = 0, ld = 0;
        int nd = 0, nb = 0, n = 0;
        // A cell is sampled on every fourth row in pairs of neighbouring pixels 8 apart: 8 rows x
        // 4 pairs x 2 = 64 samples.
        for (int ry = 0; ry < 32; ry += 4)
          for (int rx = 0; rx < 32; rx += 8) {
            int f[2];
            int s[3][2];
            for (int k = 0; k < 3; ++k) {
              // Each frame has its own shift, looked up by frame index and not by role. An
              // interior cell with dx = 8 reads at 88 - 96 = -8; with dx = 120 the first term is
              // held at 0 and it reads at -96.
              const int dx = c->aiShift[idx[k]][0], dy = c->aiShift[idx[k]][1];
              // Border cells 96 - shift further on (at least 0); interior
              // cells 96 back from there (-shift while the shift is <= 96).
              const int x = cx * 32 + rx + std::max(96 - dx, 0) - (in ? 96 : 0);
              const int y = cy * 32 + ry + std::max(96 - dy, 0) - (in ? 96 : 0);
              for (int p = 0; p < 2; ++p) s[k][p] = lum(k, x + p, y);
            }
            for (int p = 0; p < 2; ++p) {
              if (ws < 1) {
                f[p] = 4095;
                continue;
              }
              const long long prod = (lut(0, s[0][p]) * w[0] + lut(1, s[1][p]) * w[1] + lut(2, s[2][p]) * w[2]) *
                                     recip[std::min<long long>(ws, 768)];
              // 2^27 >> 15 is 4096, one past the last histogram bin, so both the test and the
              // minimum keep the value at 4095 or below.
              f[p] = prod >= (1LL << 27) ? 4095 : (int)std::min<long long>(prod >> 15, 4095);
              ++hist[f[p]];
            }
            // The continue above skips the count for cells without weight, so both pixels of the
            // pair are entered here.
            if (ws < 1) hist[4095] += 2;
            // The first pixel alone picks the class, and both values go into it. A pair of 2047
            // and 3000 is therefore dark as a whole.
            if (f[0] > 2047) {
              nb += 2;
              bright += f[0] + f[1];
            } else {
              nd += 2;
              dark += f[0] + f[1];
            }
            // These means use the linear values of the dark and bright frames before curve and
            // weight, so they don't depend on the weight grids.
            ld += linear[s[0][0]] + linear[s[0][1]];
            lb += linear[s[1][0]] + linear[s[1][1]];
            n += 2;
          }
        u32* st = &stats[(size_t)3 * (cy * C + cx)];
        // One dark pair is enough to discard the bright class; the bright mean counts only when
        // the cell has no dark pair. All three means are cut to integers, and cells are stored
        // without a border.
        st[0] = nd ? (u32)(dark / nd) : (nb ? (u32)(bright / nb) : 0);
        st[1] = (u32)(lb / n);
        st[2] = (u32)(ld / n);
      }
  }
};

struct Log {
  std::vector<u32> seen;
  // No report in these tests reaches 1000, so by default the callback lets the stage run to its
  // end.
  u32 stopAt = 1000;
};
// A nonzero answer asks the stage to stop, and the tests expect that same 6 back as its return
// value. The report is logged before the decision, so the stopping one is the last entry.
i32 Record(u32 p, i32, void* u) {
  auto* l = static_cast<Log*>(u);
  l->seen.push_back(p);
  return p == l->stopAt ? 6 : 0;
}

TEST(LevelMapCells, StatisticsEqualTheBruteForceRule) {
  // The cases cover all five formats used here, frame sizes that aren't multiples of 32, right and
  // left curve shifts, and shifts beyond 96 in the last row, where the held offset matters.
  struct Case {
    int W, H;
    u32 fmt;
    int shiftB, shiftA, dx, dy;
  } cases[] = {
      {256, 192, 0x801, 0, 0, 0, 0},   {256, 192, 0x801, 2, 1, 8, -4},  {200, 170, 0x601, 1, -1, -3, 5},
      {256, 192, 0x501, 0, 2, 6, 2},   {130, 70, 0x503, 2, 0, 0, 0},    {256, 192, 0x803, 0, 0, 120, -100},
  };
  for (const auto& k : cases) {
    Shot s(k.W, k.H, k.fmt, 7 + k.W);
    s.c->iLutShiftB = k.shiftB;
    s.c->iLutShiftA = k.shiftA;
    s.c->aiShift[2][0] = k.dx;
    s.c->aiShift[2][1] = k.dy;
    // The reference frame moves sideways by another amount than the bright one, so using one
    // frame's shift for another gives different samples. In the last case it is 100, also past 96.
    s.c->aiShift[1][0] = -k.dy;
    std::vector<u32> refStats, refHist;
    s.Reference(refStats, refHist);
    // No mean can exceed 4095, so a cell the function leaves unwritten still holds 0xDEAD and
    // fails. The histogram starts at zero like the reference's.
    std::vector<u32> stats((size_t)3 * s.C * s.R, 0xDEAD), hist(4096, 0);
    ASSERT_EQ(HdrFront_CellFusionStats(s.c.get(), s.luma, s.W, s.H, s.pitch, s.format, stats.data(), hist.data(),
                                       nullptr, nullptr),
              0);
    for (size_t i = 0; i < stats.size(); ++i)
      ASSERT_EQ(stats[i], refStats[i]) << k.W << " " << std::hex << k.fmt << std::dec << " cell " << i / 3 << " stat " << i % 3;
    EXPECT_EQ(hist, refHist) << k.W << " " << std::hex << k.fmt;
  }
}

TEST(LevelMapCells, FusedProductLimitAndEmptyWeights) {
  // Curves at 65535 with full weights: the product passes 2^27 and the fused
  // value is 4095; a cell without weight gives 4095 for both pixels.
  Shot s(64, 64, 0x801, 3);
  for (auto& cv : s.curves) std::fill(cv.begin(), cv.end(), 0);
  // Clearing all three grids leaves the two cells of the lower row without weight; only the upper
  // two get one below.
  for (int k = 0; k < 3; ++k) std::fill(s.ghost[k].begin(), s.ghost[k].end(), 0);
  const size_t g00 = s.padC + 1, g01 = s.padC + 2;
  // Cell (0,0): w = (1, 0, 0), curve 4095 -> 4095 exactly below the limit.
  s.ghost[0][g00] = 1;
  std::fill(s.curves[0].begin(), s.curves[0].end(), 4095);
  // Cell (1,0): weights (200, 0, 0): 4095 * 200 * round(32768 / 200) =
  // 134,316,000 >= 2^27 -> 4095; cell (0,0) stays below it (134,184,960).
  s.ghost[0][g01] = 200;
  std::vector<u32> stats((size_t)3 * s.C * s.R), hist(4096, 0), rs, rh;
  s.Reference(rs, rh);
  ASSERT_EQ(HdrFront_CellFusionStats(s.c.get(), s.luma, s.W, s.H, s.pitch, s.format, stats.data(), hist.data(),
                                     nullptr, nullptr),
            0);
  EXPECT_EQ(stats, rs);
  EXPECT_EQ(hist, rh);
  // 4 x 64 = 256 samples land in the top bin: the upper cells through the product, the lower ones
  // through the missing weight.
  EXPECT_EQ(hist[4095], 4u * 64u);  // every sample of the four cells
  EXPECT_EQ(stats[0], 4095u);       // bright class only

  // Fused values of exactly 2047 belong to the dark class: a curve giving
  // 2047 or 3000 by sample, one frame weighted.
  Shot t(256, 192, 0x801, 4);  // cells 3..7 of rows 4, 5 are interior (read in place)
  // Codes map to distinct 12-bit values, so each curve entry set here belongs to one code: 16
  // gives 2047 and 17 gives 3000.
  for (int v = 0; v < 256; ++v) t.curves[0][t.linear[v]] = (u16)(v & 1 ? 3000 : 2047);
  // Stripes 8 pixels wide match the pair spacing: in an unshifted interior cell, pairs at offsets
  // 0 and 16 read code 16, those at 8 and 24 read code 17, and no pair straddles a stripe.
  for (int y = 0; y < t.H; ++y)
    for (int x = 0; x < t.W; ++x) t.planes[0][(size_t)y * t.pitch + x] = (u8)(x % 16 < 8 ? 16 : 17);
  for (int k = 1; k < 3; ++k) std::fill(t.ghost[k].begin(), t.ghost[k].end(), 0);
  // With weight 1 the reciprocal is 32768, so the fused value is the curve value itself, without
  // rounding.
  std::fill(t.ghost[0].begin(), t.ghost[0].end(), 1);
  std::vector<u32> st2((size_t)3 * t.C * t.R), h2(4096, 0), rs2, rh2;
  t.Reference(rs2, rh2);
  ASSERT_EQ(HdrFront_CellFusionStats(t.c.get(), t.luma, t.W, t.H, t.pitch, t.format, st2.data(), h2.data(), nullptr,
                                     nullptr),
            0);
  EXPECT_GT(rh2[2047], 0u);
  EXPECT_GT(rh2[3000], 0u);
  // If 2047 counted as bright, all pairs would share one class and the mean would be (2047 + 3000)
  // / 2 = 2523.
  EXPECT_EQ(st2[3 * (4 * t.C + 4)], 2047u);  // the dark class: the pairs at 2047
  EXPECT_EQ(st2, rs2);
  EXPECT_EQ(h2, rh2);
}

TEST(LevelMapHighlight, WalkFromTheTop) {
  auto ref = [](int bin) {
    const double v = bin > 0 ? 28665.0 / ((bin + 1) * 8.0) : 3583.125;
    // Adding 0.5 and cutting toward zero rounds negative values up. Bin 4095: log2(28665 / 32768)
    // x 20 is about -3.86, plus 0.5 is -3.36, cut to -3, which gives -0.15 and not -0.2.
    return std::trunc(20 * std::log2(v) + 0.5) * 0.05;
  };
  std::vector<u32> h(4096, 0);
  // An empty histogram never reaches the limit, so the walk ends at bin 0.
  EXPECT_DOUBLE_EQ(HdrFront_HighlightLevel(h.data(), 20, 10), 11.8);  // w x h = 200
  EXPECT_DOUBLE_EQ(ref(0), 11.8);
  // w x h = 10000: the limit is 50 counts.
  h[4000] = 49;
  // Counts add up from the top and reaching the limit is enough: 49 + 1 = 50 stops at bin 1000,
  // while 50 in bin 4000 alone stops there.
  h[1000] = 1;
  EXPECT_DOUBLE_EQ(HdrFront_HighlightLevel(h.data(), 100, 100), ref(1000));
  h[4000] = 50;
  EXPECT_DOUBLE_EQ(HdrFront_HighlightLevel(h.data(), 100, 100), ref(4000));
  // Below 200 pixels the limit is 0: the walk stops at bin 4095.
  std::vector<u32> z(4096, 0);
  EXPECT_DOUBLE_EQ(HdrFront_HighlightLevel(z.data(), 19, 10), ref(4095));
}

TEST(LevelMapExposure, ModesAndSwitches) {
  HdrFrontContext c{};
  struct Case {
    // The three means in the order the cell statistics store them: fused, bright frame, dark
    // frame. The exposure is log2 of a numerator over m0 + 1, in steps of 0.05.
    u32 m0, m1, m2;
    int mode, levelMode;
    double e;
  } cases[] = {
      {109, 0, 0, 1, 0, 3.0},      // 880 / 110 = 8
      {439, 7, 7, 5, 0, 1.0},      // mode > 0 ignores means 1 and 2
      {109, 440, 9, 0, 0, 2.0},    // min(440, 880) / 110 = 4
      {109, 881, 9, 0, 0, 3.0},    // capped at 880
      {109, 440, 9, 0, 1, 3.0},    // level mode: 880
      {879, 440, 9, 0, 0, -0.95},  // 440 / 880: trunc(-20 + 0.5) x 0.05
      {880, 440, 1762, -3, 0, 1.0},  // mean 0 above 879: numerator mean 2 (1762 / 881 = 2)
      {0, 0, 0, 0, 0, -3.95},      // log limited at -4, rounded toward 0
      {0, 0, 0, 1, 0, 4.0},        // 880 limited at 4
  };
  for (const auto& k : cases) {
    c.iLevelMode = k.levelMode;
    const u32 st[3] = {k.m0, k.m1, k.m2};
    // Exposures are limited to -4..4, so 99 can't pass for a result if nothing is written.
    double e = 99;
    HdrFront_CellExposure(&c, st, 1, k.mode, &e);
    EXPECT_NEAR(e, k.e, 1e-9) << k.m0 << " " << k.m1 << " " << k.mode;
  }
}

TEST(LevelMapQuantise, MinMaxStartsAndCodes) {
  double lo, hi;
  const double a[] = {1.0, 2.0};
  HdrFront_MinMax(a, 2, &lo, &hi);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 2.0);
  // The search starts with lo at 4 and hi at -4, the ends of the exposure range, so a single value
  // beyond one end moves only one of the two.
  const double b[] = {5.0};
  HdrFront_MinMax(b, 1, &lo, &hi);
  EXPECT_EQ(lo, 4.0);
  EXPECT_EQ(hi, 5.0);
  const double d[] = {-5.0};
  HdrFront_MinMax(d, 1, &lo, &hi);
  EXPECT_EQ(lo, -5.0);
  EXPECT_EQ(hi, -4.0);

  // lo -2.54, hi 3.81: steps 0.02 and 0.03; values a quarter and three
  // quarters of a step past level k give k and k + 1.
  const double L = -2.54, Hh = 3.81, sLo = 0.02, sHi = 0.03;
  std::vector<double> v;
  std::vector<int> want;
  // Steps of 9 end at k = 126, where the rounded-up codes are 128 + 126 = 254 and 126 - 126 = 0,
  // the two ends of the code range.
  for (int k = 0; k < 127; k += 9) {
    v.push_back((k + 0.25) * sHi);
    want.push_back(127 + k);
    v.push_back((k + 0.75) * sHi);
    want.push_back(128 + k);
    v.push_back(-(k + 0.25) * sLo);
    want.push_back(127 - k);
    v.push_back(-(k + 0.75) * sLo);
    want.push_back(126 - k);
  }
  v.push_back(9.0);  // beyond hi: 254
  want.push_back(254);
  v.push_back(-9.0);  // beyond lo: 0
  want.push_back(0);
  v.push_back(0.0);
  want.push_back(127);
  std::vector<u8> codes(v.size());
  std::vector<double> table(255);
  HdrFront_QuantiseLevels(v.data(), (int)v.size(), codes.data(), 255, L, 0.0, Hh, table.data());
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(codes[i], want[i]) << v[i];
  for (int k = 0; k <= 127; ++k) {
    // A 16.16 step is off by less than 1 / 65536, and over 127 steps that stays below 0.00194,
    // just inside the tolerance.
    EXPECT_NEAR(table[127 + k], k * sHi, 2e-3) << k;  // 16.16 steps
    EXPECT_NEAR(table[127 - k], -k * sLo, 2e-3) << k;
  }
  // A zero step gives 127 on that side.
  const double z[] = {0.5, -0.5};
  u8 zc[2];
  // The level table is optional: null here, and the codes are still written.
  HdrFront_QuantiseLevels(z, 2, zc, 255, 0.0, 0.0, 0.0, nullptr);
  EXPECT_EQ(zc[0], 127);
  EXPECT_EQ(zc[1], 127);
}

TEST(LevelMapClean, CaseTable) {
  // 3 x 3 map, centre v, neighbours given in raster order (8 values).
  struct Case {
    // The centre is replaced when it is at least 224, at most 6 neighbours lie within 31 of it,
    // and the neighbour nearest to 128 is 161 or more. It then takes that neighbour's value.
    int v;
    int nb[8];
    int want;
  } cases[] = {
      {230, {170, 170, 170, 170, 170, 170, 170, 170}, 170},  // replaced
      {223, {170, 170, 170, 170, 170, 170, 170, 170}, 223},  // below the threshold 224
      {224, {170, 170, 170, 170, 170, 170, 170, 170}, 170},
      {230, {160, 160, 160, 160, 160, 160, 160, 160}, 230},  // distance 32
      {230, {161, 161, 161, 161, 161, 161, 161, 161}, 161},  // distance 33
      {230, {90, 90, 90, 90, 90, 90, 90, 90}, 230},          // nearest below 129
      {240, {170, 170, 250, 250, 250, 250, 250, 250}, 170},  // 6 near neighbours
      {240, {170, 250, 250, 250, 250, 250, 250, 250}, 240},  // 7 near neighbours
      {240, {209, 209, 209, 209, 209, 209, 209, 208}, 240},  // 209 = v - 31: 7 near neighbours
      {240, {208, 208, 208, 208, 208, 208, 209, 209}, 208},  // 2 near: first nearest kept
      {230, {250, 140, 250, 250, 250, 250, 250, 250}, 230},  // nearest 140 (distance 12)
  };
  for (const auto& k : cases) {
    u8 src[9], dst[9];
    int j = 0;
    // j moves on only for the 8 outer cells, so the list skips the centre without a gap.
    for (int i = 0; i < 9; ++i) src[i] = (u8)(i == 4 ? k.v : k.nb[j++]);
    HdrFront_CleanLevelMap(src, dst, 3, 3, 1, 224);
    EXPECT_EQ(dst[4], k.want) << k.v << " " << k.nb[0] << " " << k.nb[7];
  }
}

TEST(LevelMapExtract, ModesAgainstTheRule) {
  std::vector<u8> src(2 * 40 * 3);
  // 7 is odd and there are 240 bytes, so all values differ, and 0xEE isn't among them. A wrong
  // offset or a stray write can't match by chance.
  for (size_t i = 0; i < src.size(); ++i) src[i] = (u8)(i * 7 + 3);
  for (int mode = 0; mode <= 5; ++mode) {
    // Rows are 36 bytes apart and one guard byte follows. The whole buffer is compared, so row
    // gaps must keep 0xEE, as must everything for modes 0 and 5, which write nothing.
    std::vector<u8> dst(3 * 12 * 3 + 1, 0xEE), want(dst);
    const int w = 6;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < w; ++x) {
        const u8* s = &src[y * 80];
        u8* d = &want[y * 36];
        if (mode == 1) d[x] = s[2 * x];
        if (mode == 2) d[x] = s[6 * x + 1];
        if (mode == 3)
          for (int i = 0; i < 3; ++i) d[3 * x + i] = s[6 * x + i];
        if (mode == 4) d[x] = s[4 * x];
      }
    // The source pitch is passed as 40 while the rows lie 80 bytes apart: it counts 16-bit units.
    // The destination pitch is in bytes.
    EXPECT_EQ(HdrFront_ExtractChannel(src.data(), 40, dst.data(), w, 3, 36, mode), 0);
    EXPECT_EQ(dst, want) << mode;
  }
}

TEST(LevelMapStage, MapAndTableFromTheirParts) {
  // 80 and 81 sit on both sides of the switch: S - 80 is the exposure mode, so 80 uses the frame
  // means and 81 the fixed numerator, and the scale for negative levels changes too.
  for (int S : {80, 81, 120}) {
    for (int levelMode : {0, 1}) {
      Shot s(256, 192, 0x801, 21);
      s.c->iLevelMode = levelMode;
      vltest::MemArena arena;
      Log log;
      ASSERT_EQ(HdrFront_LevelMapStage(arena.h(), s.c.get(), s.luma, 3, s.W, s.H, s.pitch, 50, 0, S, 0, s.format,
                                       Record, &log),
                0);
      EXPECT_EQ(s.c->uProgress, 50u);
      // Reports: every fourth cell row (0 + 9 x row / R), then 49.
      EXPECT_EQ(log.seen, (std::vector<u32>{0, 9 * 4 / 6, 49}));
      // The parts, run one after another here.
      std::vector<u32> st, hist;
      s.Reference(st, hist);
      const int N = s.C * s.R;
      std::vector<double> e(N);
      HdrFront_CellExposure(s.c.get(), st.data(), N, S - 80, e.data());
      double lo, hi;
      HdrFront_MinMax(e.data(), N, &lo, &hi);
      std::vector<u8> q(N), cl(N), sm(N);
      HdrFront_QuantiseLevels(e.data(), N, q.data(), 255, lo, 0.0, hi, nullptr);
      HdrFront_CleanLevelMap(q.data(), cl.data(), s.C, s.R, 1, 224);
      ASSERT_EQ(HdrFilter_SmoothU8(arena.h(), cl.data(), sm.data(), s.C, s.R), 0);
      const u8* map = s.c->pu8LevelMap;
      ASSERT_NE(map, nullptr);
      for (int y = 0; y < s.R + 2; ++y)
        for (int x = 0; x < s.C + 2; ++x)
          ASSERT_EQ(map[y * (s.C + 2) + x], sm[std::clamp(y - 1, 0, s.R - 1) * s.C + std::clamp(x - 1, 0, s.C - 1)])
              << x << "," << y;
      const double d1 = -lo * (S < 81 ? 0.001 : 0.02), d2 = hi * (levelMode ? 0.015 : 0.01);
      // The lower half scales with S - 80 from 81 on, the upper half with S throughout. At S = 120
      // and level mode 0 the table ends at 0.8 lo and 1.2 hi; at S = 80 it ends at 0.08 lo and 0.8
      // hi.
      const double sl = S < 81 ? S : S - 80;
      const double* t = s.c->pdLevelTable;
      EXPECT_EQ(t[127], 0.0);
      for (int j = 1; j <= 127; ++j) {
        EXPECT_DOUBLE_EQ(t[127 - j], -j * d1 * sl / 127.0) << j;
        EXPECT_DOUBLE_EQ(t[127 + j], j * d2 * S / 127.0) << j;
      }
      // A quarter of each side is the number of samples: 64 x 48 = 3072, the same as 48 cells x
      // 64.
      const double highlight = HdrFront_HighlightLevel(hist.data(), s.W / 4, s.H / 4);
      EXPECT_EQ(s.c->dHighlightLevel, highlight);
      // The map and table outlive the stage and belong to the caller until the release, which must
      // bring the arena back to zero.
      const size_t kept = arena.Used();
      HdrFront_ReleaseLevelMap(arena.h(), s.c.get());
      EXPECT_GT(kept, arena.Used());
      EXPECT_EQ(arena.Used(), 0u);
    }
  }
}

TEST(LevelMapStage, StopsAndFailures) {
  vltest::MemArena arena;
  {
    // A stop at 49: the finished map is kept, the work buffers are freed.
    Shot s(96, 64, 0x801, 5);
    Log log;
    log.stopAt = 49;
    EXPECT_EQ(HdrFront_LevelMapStage(arena.h(), s.c.get(), s.luma, 3, s.W, s.H, s.pitch, 50, 0, 60, 0, s.format,
                                     Record, &log),
              6);
    // A stopped stage leaves the last report as its progress; a finished one sets the end value,
    // 50.
    EXPECT_EQ(s.c->uProgress, 49u);
    EXPECT_NE(s.c->pu8LevelMap, nullptr);
    HdrFront_ReleaseLevelMap(arena.h(), s.c.get());
    EXPECT_EQ(arena.Used(), 0u);
  }
  {
    // A stop at the first cell-row report: nothing is kept.
    Shot s(96, 64, 0x801, 5);
    Log log;
    log.stopAt = 0;
    EXPECT_EQ(HdrFront_LevelMapStage(arena.h(), s.c.get(), s.luma, 3, s.W, s.H, s.pitch, 50, 0, 60, 0, s.format,
                                     Record, &log),
              6);
    EXPECT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(s.c->pu8LevelMap, nullptr);
    EXPECT_EQ(arena.Used(), 0u);
  }
  int failures = 0;
  // The loop ends at the first run in which no allocation fails. 30 is only a bound: without such
  // a run the count below would be 29.
  for (long nth = 1; nth < 30; ++nth) {
    Shot s(96, 64, 0x601, 6);
    i32 rc;
    {
      // The injected failure covers the stage call alone and is gone before the release.
      vltest::AllocFailure fail(nth);
      rc = HdrFront_LevelMapStage(arena.h(), s.c.get(), s.luma, 3, s.W, s.H, s.pitch, 50, 0, 60, 0, s.format,
                                  nullptr, nullptr);
    }
    if (rc == 0) {
      HdrFront_ReleaseLevelMap(arena.h(), s.c.get());
      EXPECT_EQ(arena.Used(), 0u);
      break;
    }
    EXPECT_EQ(rc, 4) << nth;
    EXPECT_EQ(s.c->pu8LevelMap, nullptr) << nth;
    EXPECT_EQ(arena.Used(), 0u) << nth;
    ++failures;
  }
  EXPECT_EQ(failures, 7);  // six buffers and the smoothing filter's work planes
  // Arguments: a missing table, a frame index outside the count, a format.
  Shot s(96, 64, 0x801, 5);
  // A missing table answers 4, like a failed allocation, while the bad count and format below
  // answer 2.
  s.c->pu16GhostCopyB = nullptr;
  EXPECT_EQ(HdrFront_LevelMapStage(arena.h(), s.c.get(), s.luma, 3, s.W, s.H, s.pitch, 50, 0, 60, 0, s.format,
                                   nullptr, nullptr),
            4);
  Shot t(96, 64, 0x801, 5);
  // With two frames the valid indices are 0 and 1, but the bright frame is index 2.
  EXPECT_EQ(HdrFront_LevelMapStage(arena.h(), t.c.get(), t.luma, 2, t.W, t.H, t.pitch, 50, 0, 60, 0, t.format,
                                   nullptr, nullptr),
            2);
  EXPECT_EQ(HdrFront_LevelMapStage(arena.h(), t.c.get(), t.luma, 3, t.W, t.H, t.pitch, 50, 0, 60, 0, 0x701,
                                   nullptr, nullptr),
            2);
  EXPECT_EQ(arena.Used(), 0u);
}

}  // namespace
