// Valid area, gain grid remap and despeckle, and the output set-up on a
// prepared photo bracket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "hdrfront/output/output_shot.h"
#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/output/hdr_output.h"
#include "platform/mmem.h"
#include "support/mem_arena.h"

namespace {

struct Area {
  i32 full[4];
  i32 vl, vt, vw, vh, band;
  i32 cl, ct, cr, cb;
  i64 deferred;
};

Area AreaOf(HdrFrontContext* c, const i32 sh[3][2], i32 count, i32 W, i32 H) {
  Area a{};
  EXPECT_EQ(HdrFront_ComputeValidArea(c, sh, count, W, H, a.full), 0);
  a.vl = c->iValidLeft;
  a.vt = c->iValidTop;
  a.vw = c->iValidWidth;
  a.vh = c->iValidHeight;
  a.band = c->iBandRowLimit;
  a.cl = c->iValidLeftC;
  a.ct = c->iValidTopC;
  a.cr = c->iValidRightC;
  a.cb = c->iValidBottomC;
  a.deferred = c->lDeferredStatus;
  return a;
}

struct Zeroed {
  std::vector<unsigned char> mem = std::vector<unsigned char>(sizeof(HdrFrontContext), 0);
  HdrFrontContext* c = reinterpret_cast<HdrFrontContext*>(mem.data());
};

TEST(ValidArea, ShiftsCutTheirSideAndRoundToTheGeometry) {
  // (dx, dy) of frames 1 and 2, expected left, top, right, bottom of the area.
  struct Case {
    i32 dx1, dy1, dx2, dy2;
    i32 l, t, r, b;
  } cases[] = {
      {-12, 0, 0, 0, 0, 0, 630, 480},   // the right edge loses 12 columns (W = 642)
      {3, 5, 0, 0, 4, 6, 642, 480},     // left/top rounded up to even
      {-3, -5, 0, 0, 0, 0, 638, 476},   // right/bottom rounded down to even
      {7, -1, -9, 4, 8, 4, 632, 480},   // intersection over the frames
  };
  for (const Case& k : cases) {
    Zeroed z;
    const i32 sh[3][2] = {{0, 0}, {k.dx1, k.dy1}, {k.dx2, k.dy2}};
    const Area a = AreaOf(z.c, sh, 3, 642, 481);
    EXPECT_EQ(a.full[0], 0);
    EXPECT_EQ(a.full[2], 640);
    EXPECT_EQ(a.full[3], 480);
    EXPECT_EQ(a.vl, k.l);
    EXPECT_EQ(a.vt, k.t);
    EXPECT_EQ(a.vw, (k.r - k.l) & ~7);
    EXPECT_EQ(a.vh, (k.b - k.t) & ~1);
    EXPECT_EQ(a.band, (480 >> 8) * 128);
    EXPECT_EQ(a.cl, k.l);
    EXPECT_EQ(a.ct, k.t);
    EXPECT_EQ(a.cr, k.r);
    EXPECT_EQ(a.cb, k.b);
    EXPECT_EQ(a.deferred, 0);
  }
}

TEST(ValidArea, DisplacementGridsNarrowTheArea) {
  Zeroed z;
  const i32 rows = 3, cols = 4;
  std::vector<i32> X(rows * cols, 0), Y(rows * cols, 0);
  X[1 * cols + 0] = 6;         // a left column pushed in by 6
  X[2 * cols + cols - 1] = -10;  // a right column pulled in by 10
  Y[0 * cols + 2] = 4;         // top row pushed down by 4
  Y[(rows - 1) * cols + 1] = 3;  // positive at the bottom: no cut
  z.c->iDispRows = rows;
  z.c->iDispCols = cols;
  z.c->api32DispX[1] = X.data();
  z.c->api32DispY[1] = Y.data();
  const i32 sh[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  const Area a = AreaOf(z.c, sh, 2, 640, 480);
  EXPECT_EQ(a.vl, 6);
  EXPECT_EQ(a.vt, 4);
  EXPECT_EQ(a.cr, 630);
  EXPECT_EQ(a.cb, 480);
  // One grid of the pair missing: the grids are not read.
  z.c->api32DispY[1] = nullptr;
  const Area b = AreaOf(z.c, sh, 2, 640, 480);
  EXPECT_EQ(b.vl, 0);
  EXPECT_EQ(b.cr, 640);
}

TEST(ValidArea, DeferredStatusAndEmptyAreasUseTheWholeFrame) {
  // Shifts of frame 1 that leave (columns, rows) after rounding; an area
  // without 8 columns or 2 rows is empty.
  struct Case {
    i32 dx, dy;
    bool empty;
  } cases[] = {
      {-632, 0, false},  // 8 columns left
      {-633, 0, true},   // 7 columns, rounded down to 6
      {-634, 0, true},
      {0, -478, false},  // 2 rows left
      {0, -479, true},   // one pixel row
      {-639, -479, true},  // one pixel
      {-700, 0, true},   // negative width: no huge size
      {0, 900, true},    // negative height
  };
  for (const Case& k : cases) {
    Zeroed z;
    const i32 sh[3][2] = {{0, 0}, {k.dx, k.dy}, {0, 0}};
    const Area a = AreaOf(z.c, sh, 2, 640, 480);
    if (k.empty) {
      EXPECT_EQ(a.deferred, HDRF_DEFERRED_ALIGN) << k.dx << " " << k.dy;
      EXPECT_EQ(a.vl, 0);
      EXPECT_EQ(a.vt, 0);
      EXPECT_EQ(a.vw, 640);
      EXPECT_EQ(a.vh, 480);
      EXPECT_EQ(a.cr, 640);
      EXPECT_EQ(a.cb, 480);
    } else {
      EXPECT_EQ(a.deferred, 0) << k.dx << " " << k.dy;
      EXPECT_GT(a.vw + a.vh, 0);
      EXPECT_LE(a.vw, 640);
      EXPECT_LE(a.vh, 480);
      EXPECT_GE(a.cr - a.cl, 8);
      EXPECT_GE(a.cb - a.ct, 2);
    }
  }
  // A deferred status already set: whole frame, crop (0, 0, W, H), status kept.
  Zeroed z;
  z.c->lDeferredStatus = HDRF_ALIGN_FAILED;
  const i32 sh[3][2] = {{0, 0}, {-40, 30}, {0, 0}};
  const Area a = AreaOf(z.c, sh, 2, 645, 483);
  EXPECT_EQ(a.deferred, HDRF_ALIGN_FAILED);
  EXPECT_EQ(a.full[2], 640);
  EXPECT_EQ(a.full[3], 482);
  EXPECT_EQ(a.vw, 640);
  EXPECT_EQ(a.vh, 482);
  EXPECT_EQ(a.cr, 645);
  EXPECT_EQ(a.cb, 483);
  EXPECT_EQ(a.band, (482 >> 8) * 128);
}

TEST(ValidArea, BayerCropAlignsTo16WithinItsCurrentValue) {
  Zeroed z;
  z.c->iBayerMode = 1;
  z.c->iValidTopC = 0;
  z.c->iValidLeftC = 32;
  z.c->iValidRightC = 600;
  z.c->iValidBottomC = 1000;
  const i32 sh[3][2] = {{0, 0}, {0, 3}, {-20, -7}};
  const Area a = AreaOf(z.c, sh, 3, 640, 480);
  EXPECT_EQ(a.vt, 4);
  EXPECT_EQ(a.ct, 16);   // 3 -> 4 -> 16
  EXPECT_EQ(a.cl, 32);   // kept: above the aligned left
  EXPECT_EQ(a.cr, 600);  // kept: below 620 & ~15 = 608
  EXPECT_EQ(a.cb, 464);  // 472 & ~15
}

TEST(DespeckleGrid, IsolatedHighElementsFallToTheirLowestNeighbour) {
  // Centre value, neighbours (left, up, right, down), expected centre.
  struct Case {
    i16 v, l, u, r, d, out;
  } cases[] = {
      {50, 0, 0, 40, 40, -10},   // two low neighbours: min(0, -10)
      {50, 0, 40, 40, 40, 50},   // one low neighbour: stays
      {21, 9, 9, 40, 40, -10},   // 21 above 20, 9 counts as low
      {20, 9, 9, 40, 40, 20},    // 20 is not above 20
      {50, 10, 10, 40, 40, 50},  // 10 is not low
      {50, -30, 5, 40, 40, -30}, // the lowest neighbour below -10
  };
  for (const Case& k : cases) {
    std::vector<i16> src(5 * 4, 30), dst(5 * 4, 0);
    auto at = [&](int x, int y) -> i16& { return src[y * 5 + x]; };
    at(2, 1) = k.v;
    at(1, 1) = k.l;
    at(2, 0) = k.u;
    at(3, 1) = k.r;
    at(2, 2) = k.d;
    EXPECT_EQ(HdrFront_DespeckleGrid(src.data(), dst.data(), 5, 4, 99), 0);
    EXPECT_EQ(dst[1 * 5 + 2], k.out) << k.v << " " << k.l << " " << k.u;
    for (int e = 0; e < 20; ++e)
      if (e != 7) EXPECT_EQ(dst[e], src[e]) << e;  // border and other elements copied
  }
  // Border elements are never changed.
  std::vector<i16> s(3 * 3, 0), d(9, 1);
  s[0] = 100;
  HdrFront_DespeckleGrid(s.data(), d.data(), 3, 3, 0);
  EXPECT_EQ(d[0], 100);
}

TEST(RemapGrid, ModesFollowTheirFormulas) {
  std::mt19937 rng(7);
  u16 lut[3][256];
  std::vector<u8> T(4096);
  for (int i = 0; i < 4096; ++i) T[i] = static_cast<u8>(std::min(255, i / 3 + (i % 7)));
  for (int r = 0; r < 3; ++r)
    for (int v = 0; v < 256; ++v) lut[r][v] = static_cast<u16>((v * (r + 5) + rng() % 40) % 4096);
  const int w = 9, h = 5;
  std::vector<i16> src(w * h), g0(w * h);
  for (int e = 0; e < w * h; ++e) {
    src[e] = static_cast<i16>(rng() % 256);
    g0[e] = static_cast<i16>(rng() % 256);
  }
  g0[0] = 31;
  g0[1] = 32;
  const int t0 = T[lut[0][32]] - 32;
  int lo = t0, hi = 0;
  for (int k = 1; k <= 31; ++k) {
    lo = std::min(lo, T[lut[0][k]] - k);
    hi = std::max(hi, T[lut[0][k]] - k);
  }
  for (int mode = 0; mode < 4; ++mode) {
    std::vector<i16> g = g0;
    EXPECT_EQ(HdrFront_RemapGrid(g.data(), src.data(), w, h, lut, T.data(), mode), 0);
    for (int e = 0; e < w * h; ++e) {
      int want = g0[e];
      if (mode == 0) want = std::max(lo, T[lut[2][src[e]]] - g0[e]);
      if (mode == 1) want = std::min(hi, std::max(lo, T[lut[0][g0[e]]] - g0[e]));
      if (mode == 2) want = g0[e] <= 31 ? t0 : std::max(t0, T[lut[0][g0[e]]] - g0[e]);
      ASSERT_EQ(g[e], want) << "mode " << mode << " e " << e;
    }
  }
  // Out-of-range values index the rows clamped, never past them.
  std::vector<i16> bad = {-5, 300};
  std::vector<i16> badSrc = {-1, 1000};
  HdrFront_RemapGrid(bad.data(), badSrc.data(), 2, 1, lut, T.data(), 0);
  EXPECT_EQ(bad[0], std::max(lo, T[lut[2][0]] + 5));
  EXPECT_EQ(bad[1], std::max(lo, T[lut[2][255]] - 300));
}

using outputtest::Shot;
using outputtest::kW;
using outputtest::kH;

TEST(PrepareOutput, TablesPlanesAndBuffersOfAPreparedShot) {
  Shot s;
  HdrFrontContext* c = s.c;
  ASSERT_NE(c->pi16GainGrid, nullptr);
  EXPECT_EQ(c->iMaskOn, 0);
  c->iDetailFlag = 1;
  c->iLutShiftB = 2;
  c->iLutShiftA = 1;
  ASSERT_EQ(HdrFront_PrepareOutput(0, c, s.frames, 3, s.out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(c->stFullRect.width, kW);
  EXPECT_EQ(c->stFullRect.height, kH);
  EXPECT_EQ(c->iBandRowLimit, 128);
  EXPECT_EQ(c->iRowWidth, kW);
  const u16* A = c->pu16GainLutA;
  const u16* B = c->pu16GainLutB;
  ASSERT_TRUE(A && B);
  for (int v = 0; v < 256; ++v) {
    const int lin = c->pu16Linear[v];
    ASSERT_EQ(A[v], static_cast<u16>(c->apu16FrameCurve[c->iDarkIdx][lin] << 2)) << v;
    ASSERT_EQ(A[256 + v], c->apu16FrameCurve[c->iBrightIdx][lin]) << v;
    ASSERT_EQ(A[512 + v], static_cast<u16>(c->apu16FrameCurve[c->iRefIdx][lin] << 1)) << v;
    ASSERT_EQ(A[768 + v], c->pu16CurveLut[v]);
    ASSERT_EQ(B[v], 0);
    ASSERT_EQ(B[256 + v], static_cast<u16>(lin << 2));
    ASSERT_EQ(B[512 + v], static_cast<u16>(c->pu16Linear[255] << 2));
    ASSERT_EQ(B[768 + v], c->pu16CurveLut[v]);
  }
  for (int i = 0; i < 3 * 256; ++i) {
    ASSERT_EQ(A[1024 + i], static_cast<u16>(c->pi32Recip[i]));
    ASSERT_EQ(B[1024 + i], static_cast<u16>(c->pi32Recip[i]));
  }
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(c->apu8OutPlane[p], s.out[0].pu8Plane[p]);
    EXPECT_EQ(c->apu8OutPlane[3 + p], s.out[1].pu8Plane[p]);
    EXPECT_EQ(c->apu8RefOutPlane[p], s.out[c->iRefIdx].pu8Plane[p]);
  }
  for (int l = 0; l < HDRF_LEVELS; ++l) {
    ASSERT_NE(c->api32LevelGrid0[l], nullptr);
    EXPECT_EQ(c->api32LevelGrid1[l], c->api32LevelGrid0[l] + c->iGridColsPad);
    EXPECT_EQ(c->api32LevelGrid3[l], c->api32LevelGrid0[l] + 4 * c->iGridColsPad);
  }
  for (int j = 0; j < HDRF_SLOTS; ++j) EXPECT_TRUE(c->apu16MergeRows3[j] && c->apu16MergeRows1[j]);
  // Step grids: column differences of the shifted grids.
  for (int k = 0; k < 3; ++k)
    if (c->api32DispX[k]) EXPECT_NE(c->api32DispStepX[k], nullptr);
  // Neutral grids with an empty ghost analysis: the despeckled grid has no
  // isolated high element.
  // Without detail the table B stays zero; with outCount 1 frame-1 planes are null.
  c->iDetailFlag = 0;
  ASSERT_EQ(HdrFront_PrepareOutput(0, c, s.frames, 3, s.out, 1, nullptr, nullptr), 0);
  for (int i = 0; i < 6016; ++i) ASSERT_EQ(c->pu16GainLutB[i], 0) << i;
  for (int p = 0; p < 3; ++p) EXPECT_EQ(c->apu8OutPlane[3 + p], nullptr);
}

TEST(PrepareOutput, MissingGainGridsAnswer4) {
  Shot s(0, false);
  EXPECT_EQ(HdrFront_PrepareOutput(0, s.c, s.frames, 3, s.out, 1, nullptr, nullptr), HDRF_ERR_NOMEM);
  EXPECT_EQ(s.c->pu16GainLutA, nullptr);
}

TEST(PrepareOutput, EachAllocationFailingAnswers4WithoutLeak) {
  vltest::MemArena arena(64u << 20);
  // Count the set-up's allocations on a clean run.
  long total = 0;
  {
    Shot s(arena.h());
    MMemTest_FailAllocation(0, 0);
    const long before = MMemTest_AllocationCount();
    ASSERT_EQ(HdrFront_PrepareOutput(arena.h(), s.c, s.frames, 3, s.out, 2, nullptr, nullptr), 0);
    total = MMemTest_AllocationCount() - before;
  }
  ASSERT_GT(total, 20);
  const size_t base = arena.Used();
  for (long n = 1; n <= total; ++n) {
    {
      Shot s(arena.h());
      MMemTest_FailAllocation(n, 0);
      EXPECT_EQ(HdrFront_PrepareOutput(arena.h(), s.c, s.frames, 3, s.out, 2, nullptr, nullptr), HDRF_ERR_NOMEM)
          << n;
      MMemTest_FailAllocation(0, 0);
      HdrFront_ReleaseBuffers(arena.h(), s.c);
    }
    ASSERT_EQ(arena.Used(), base) << "allocation " << n;
  }
}


i32 Answer(u32, i32, void* u) { return *static_cast<int*>(u); }

TEST(PrepareGainLevel1, CarryBlocksRingAndProgress) {
  Shot s;
  HdrFrontContext* c = s.c;
  const u8* luma[3] = {s.frames[0].pu8Plane[0], s.frames[1].pu8Plane[0], s.frames[2].pu8Plane[0]};
  const i32 rect[4] = {0, 0, kW, kH};
  // outFrames[2] with a wider chroma pitch than luma pitch: part 2 stays in
  // its block.
  ImageFrame out[3] = {s.out[0], s.out[1], s.out[2]};
  out[2].iPitch[0] = kW;
  out[2].iPitch[1] = kW + 64;
  int answer = 0;
  c->uProgress = 10;
  ASSERT_EQ(HdrFront_PrepareGainLevel1(0, c, luma, 3, out, 1, kW, kH, kW, rect, 0, c->aiShift, Answer, &answer), 0);
  EXPECT_EQ(c->uProgress, 12u);
  for (int j = 0; j < 2; ++j) {
    const u16* b = static_cast<const u16*>(c->apCarry[0][j]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(c->apCarry[1][j], b + 129 * kW);
    EXPECT_EQ(c->apCarry[2][j], b + 129 * kW + 129 * (kW + 64));
  }
  ASSERT_NE(c->pu16GainRing, nullptr);
  EXPECT_EQ(c->pu16GainRingA, c->pu16GainRing + 129 * kW);
  EXPECT_EQ(c->pu16GainRingB, c->pu16GainRing + 129 * kW + 129 * (kW + 64));
  EXPECT_NE(c->apRowBuf[0][1], nullptr);
  EXPECT_NE(c->apRowBuf[5][1], nullptr);
  EXPECT_EQ(c->api32LevelGrid2[1], c->api32LevelGrid0[1] + 2 * c->iGridColsPad);
  // A second call replaces the blocks (no leak: the release frees them once).
  ASSERT_EQ(HdrFront_PrepareGainLevel1(0, c, luma, 3, out, 1, kW, kH, kW, rect, 0, c->aiShift, nullptr, nullptr), 0);
  answer = 6;
  EXPECT_EQ(HdrFront_PrepareGainLevel1(0, c, luma, 3, out, 1, kW, kH, kW, rect, 0, c->aiShift, Answer, &answer),
            HDRF_STOPPED);
  EXPECT_EQ(HdrFront_PrepareGainLevel1(0, c, luma, 3, nullptr, 1, kW, kH, kW, rect, 0, c->aiShift, nullptr, nullptr),
            HDRF_ERR_ARG);
  HdrFront_ReleaseBuffers(0, c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_EQ(c->apCarry[i][j], nullptr);
  EXPECT_EQ(c->pu16GainRingA, nullptr);
}

TEST(PrepareGainLevel1, ReleaseFreesEveryBlockOnce) {
  vltest::MemArena arena(64u << 20);
  {
    Shot s(arena.h());
    const u8* luma[3] = {s.frames[0].pu8Plane[0], s.frames[1].pu8Plane[0], s.frames[2].pu8Plane[0]};
    const i32 rect[4] = {0, 0, kW, kH};
    ASSERT_EQ(HdrFront_PrepareOutput(arena.h(), s.c, s.frames, 3, s.out, 1, nullptr, nullptr), 0);
    ASSERT_EQ(HdrFront_PrepareGainLevel1(arena.h(), s.c, luma, 3, s.out, 1, kW, kH, kW, rect, 0, s.c->aiShift,
                                         nullptr, nullptr),
              0);
  }
  EXPECT_EQ(arena.Used(), 0u);
}

}  // namespace
