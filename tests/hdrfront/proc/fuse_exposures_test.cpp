// Exposure fusion and tone stage: its helpers against their rules, the
// stage's correction planes and curves on a small bracket, the dropped
// frame weights, and each allocation failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"
#include "proc_fixture.h"
#include "support/mem_arena.h"

using proctest::Px;

namespace {

TEST(HdrFrontUpsample4, BilinearInQuartersAndClearedTail) {
  const int gw = 3, gh = 2, W = 11, H = 7, Pt = 16;
  const u8 grid[gw * gh] = {0, 40, 200, 100, 8, 255};
  std::vector<u8> out(Pt * H, 0xAB);
  ASSERT_EQ(HdrFront_Upsample4(grid, out.data(), gw, gh, W, H, Pt), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < Pt; ++x) {
      if (x >= W) {
        EXPECT_EQ(out[y * Pt + x], 0);
        continue;
      }
      // Position in grid units, taps clamped at the last cell.
      const double fy = (y & 3) / 4.0, fx = (x & 3) / 4.0;
      const int r0 = y / 4, c0 = x / 4, r1 = std::min(r0 + 1, gh - 1), c1 = std::min(c0 + 1, gw - 1);
      const double v = (1 - fy) * ((1 - fx) * grid[r0 * gw + c0] + fx * grid[r0 * gw + c1]) +
                       fy * ((1 - fx) * grid[r1 * gw + c0] + fx * grid[r1 * gw + c1]);
      EXPECT_EQ(out[y * Pt + x], static_cast<int>(std::floor(v + 0.25))) << x << "," << y;
    }
  EXPECT_EQ(HdrFront_Upsample4(grid, out.data(), gw, gh, W, 0, Pt), 0);
}

TEST(HdrFrontBinarizeWeights, GateOutside25To170AndSourceSplitAt129) {
  // gate: 24 and 171 binarise, 25 and 170 leave the pixel.
  const int gates[] = {24, 25, 170, 171};
  const i16 srcs[] = {128, 129};
  for (int g : gates)
    for (i16 s : srcs) {
      u8 d = 7, b = 7, r = 7, gate = static_cast<u8>(g);
      const i16 sd = s, sb = static_cast<i16>(257 - s), sr = s;
      HdrFront_BinarizeWeights(&d, &b, &r, 1, 1, 1, &sd, &sb, &sr, &gate);
      const bool on = g < 25 || g > 170;
      EXPECT_EQ(d, on ? (s < 129 ? 0 : 255) : 7) << g << " " << s;
      EXPECT_EQ(b, on ? (sb < 129 ? 0 : 255) : 7) << g << " " << s;
      EXPECT_EQ(r, on ? (s < 129 ? 0 : 255) : 7) << g << " " << s;
    }
}

TEST(HdrFrontBlend10, WeightedTowardFourTimesTheDetail) {
  vltest::MemArena arena;
  ImageFrame* f = proctest::WorkFromRule(arena.h(), 4, 1, [](int p, int x, int) {
    return static_cast<u8>(p == 0 ? x : 200 - x);  // v = (x << 8) | (200 - x)
  });
  ASSERT_NE(f, nullptr);
  std::vector<u8> detail(f->iPitch[0], 0), weight(f->iPitch[0], 0);
  const u8 ws[4] = {0, 1, 128, 255}, ds[4] = {9, 255, 100, 0};
  for (int x = 0; x < 4; ++x) weight[x] = ws[x], detail[x] = ds[x];
  u8* dp = detail.data();
  u8* wp = weight.data();
  ASSERT_EQ(HdrFront_Blend10(f, &dp, &wp), 0);
  for (int x = 0; x < 4; ++x) {
    const long v = (x << 8) | (200 - x);
    const long t = ws[x] == 0 ? (v << 8) : v * (255 - ws[x]) + ws[x] * 4L * ds[x];
    const ImageFrame* cf = f;
    EXPECT_EQ(((long)Px(cf, 0, x, 0) << 8) | Px(cf, 1, x, 0), (t >> 8) & 0xFFFF) << x;
  }
  HdrImage_Free(&f, arena.h());
}

// Three exposures of a textured scene, weights favouring the well-exposed
// frame, the ghost analysis' soft masks empty.
struct Bracket : ::testing::Test {
  static constexpr int W = 40, H = 24;
  void SetUp() override {
    ASSERT_EQ(HdrFront_Create(arena.h(), 0, &ctx), 0);
    auto scene = [](int x, int y) { return 30 + ((x * 7 + y * 5) % 60) + (x > 20 ? 40 : 0); };
    const double gain[3] = {0.5, 1.0, 2.2};  // dark, ref, bright
    for (int i = 0; i < 3; ++i) {
      ctx->apWorkFrame[i] = proctest::WorkFromRule(arena.h(), W, H, [&](int p, int x, int y) {
        if (p) return static_cast<u8>(128 + (x - y) / 4);
        return static_cast<u8>(std::min(255.0, scene(x, y) * gain[i]));
      });
      ctx->apWorkCopy[i] = proctest::WorkFromRule(arena.h(), W, H, [](int, int, int) { return 0; });
      ctx->apu32Hist[i] = static_cast<u32*>(MMemAlloc(arena.h(), 3 * 256 * sizeof(u32)));
      memset(ctx->apu32Hist[i], 0, 3 * 256 * sizeof(u32));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ++ctx->apu32Hist[i][Px(static_cast<const ImageFrame*>(ctx->apWorkFrame[i]), 0, x, y)];
      ctx->adExpRatio[i] = gain[i];
    }
    ctx->iDarkIdx = 0, ctx->iRefIdx = 1, ctx->iBrightIdx = 2;
    ctx->pWorkYuv = proctest::WorkFromRule(arena.h(), W, H, [](int, int, int) { return 0; });
    P = ctx->apWorkCopy[0]->iPitch[0];
    lut.assign(256, 0);
    for (int v = 0; v < 256; ++v) lut[v] = static_cast<u8>(v);
    ctx->apu8ToRefLut[1] = lut.data();
    ctx->iGridColsPad = (W * 8 + 31) / 32 + 2;
    ctx->iGridRowsPad = (H * 8 + 31) / 32 + 2;
    for (auto* v : {&wD, &wB, &wR}) v->assign(P * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) wD[y * P + x] = 60, wB[y * P + x] = 90, wR[y * P + x] = 200;
    Attach();
  }
  void Attach() {
    ctx->pu8WeightDark = wD.data();
    ctx->pu8WeightBright = wB.data();
    ctx->pu8WeightRef = wR.data();
  }
  void TearDown() override {
    ctx->pu8WeightDark = ctx->pu8WeightBright = ctx->pu8WeightRef = nullptr;
    ctx->apu8ToRefLut[1] = nullptr;
    HdrFront_Destroy(arena.h(), ctx);
  }
  vltest::MemArena arena{16u << 20};
  HdrFrontContext* ctx = nullptr;
  std::vector<u8> wD, wB, wR, lut;
  int P = 0;
};

TEST_F(Bracket, CorrectionPlanesTakeEachFrameToTheResult) {
  ASSERT_EQ(HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord), 0);
  EXPECT_EQ(ctx->iDetailFlag, 1);
  ASSERT_NE(ctx->pu16RefCurve, nullptr);
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(ctx->pu16RefCurve[v], v);
    ASSERT_EQ(ctx->pu16DarkCurve[v], v);  // no reference ghost: identity
  }
  const i16* planes[3] = {ctx->pi16CorrDark, ctx->pi16CorrRef, ctx->pi16CorrBright};
  long far = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int Y = Px(static_cast<const ImageFrame*>(ctx->pWorkYuv), 0, x, y);
      for (int i = 0; i < 3; ++i) {
        const int S = Px(static_cast<const ImageFrame*>(ctx->apWorkFrame[i]), 0, x, y);
        ASSERT_EQ(planes[i][y * W + x], Y - S + 256) << i << " " << x << "," << y;
      }
      far += std::abs(Y - Px(static_cast<const ImageFrame*>(ctx->apWorkFrame[1]), 0, x, y)) > 60;
      EXPECT_EQ(Px(static_cast<const ImageFrame*>(ctx->pWorkYuv), 1, x, y), 128);
    }
  EXPECT_LT(far, W * H / 10);  // the result stays near the favoured reference
}

TEST_F(Bracket, DroppedFramesLoseTheirWeightsBeforeTheBlend) {
  for (u32 drop : {1u, 2u, 3u}) {
    Attach();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) wD[y * P + x] = 60, wB[y * P + x] = 90;
    ctx->uGhostDrop = drop;
    ASSERT_EQ(HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord), 0);
    long d = 0, b = 0;
    for (int i = 0; i < P * H; ++i) d += wD[i], b += wB[i];
    EXPECT_EQ(d == 0, (drop & 1) != 0) << drop;
    EXPECT_EQ(b == 0, (drop & 2) != 0) << drop;
  }
}

TEST_F(Bracket, EachAllocationFailingAnswersFourAndFreesWhatItTook) {
  ASSERT_EQ(HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord), 0);
  int fours = 0;
  for (long nth = 1; nth < 200; ++nth) {
    const size_t before = arena.Used();
    MMemTest_FailAllocation(nth, 0);
    const i32 rc = HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord);
    const long made = MMemTest_AllocationCount();
    MMemTest_FailAllocation(0, 0);
    ASSERT_TRUE(rc == 0 || rc == 4) << nth << " " << rc;
    fours += rc == 4;
    EXPECT_EQ(arena.Used(), before) << nth;
    if (made < nth) break;
  }
  EXPECT_GE(fours, 8);
}

}  // namespace

#include "common/worker_pool.h"

namespace {

// Bayer path: a 10-bit result in two byte planes, detail restored through
// the guided filter; failed thread starts give the same bytes.
struct BayerBracket : Bracket {
  void SetUp() override {
    Bracket::SetUp();
    from0.resize(256), from1.resize(256);
    for (int v = 0; v < 256; ++v) from0[v] = static_cast<u8>(v / 2), from1[v] = static_cast<u8>(std::min(255, v * 2));
    ctx->apu8FromRefLut[0] = from0.data();
    ctx->apu8FromRefLut[1] = from1.data();
    ctx->iBayerMode = 1;
    ctx->iBrightLow = 9;
    grid.assign(ctx->iGridColsPad * ctx->iGridRowsPad, 0);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<u8>((i * 37) & 255);
  }
  void TearDown() override {
    ctx->apu8FromRefLut[0] = ctx->apu8FromRefLut[1] = nullptr;
    ctx->apu8GhostGrid[0] = ctx->apu8GhostGrid[3] = nullptr;
    Bracket::TearDown();
  }
  std::vector<u8> Result() {
    std::vector<u8> r;
    for (int p = 0; p < 2; ++p)
      r.insert(r.end(), ctx->pWorkYuv->pu8Plane[p], ctx->pWorkYuv->pu8Plane[p] + ctx->pWorkYuv->iPitch[p] * H);
    return r;
  }
  std::vector<u8> from0, from1, grid;
};

TEST_F(BayerBracket, TenBitResultAndTheSameBytesWhenThreadsFail) {
  // Ghost grids as copies: the first call may not free caller memory.
  for (int g : {0, 3}) {
    ctx->apu8GhostGrid[g] = static_cast<u8*>(MMemAlloc(arena.h(), grid.size()));
    memcpy(ctx->apu8GhostGrid[g], grid.data(), grid.size());
  }
  const std::vector<u8> w0 = wD, w1 = wB, w2 = wR;
  ASSERT_EQ(HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord), 0);
  EXPECT_EQ(ctx->iBrightLow, 0);
  const std::vector<u8> want = Result();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const ImageFrame* o = ctx->pWorkYuv;
      ASSERT_LE((Px(o, 0, x, y) << 8) | Px(o, 1, x, y), 1023) << x << "," << y;
    }
  for (long nth : {1L, 3L, 8L, 9L, 16L}) {
    wD = w0, wB = w1, wR = w2;
    PoolThreadTest_FailCreate(nth, 1);
    const i32 rc = HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord);
    PoolThreadTest_FailCreate(0, 0);
    ASSERT_EQ(rc, 0) << nth;
    EXPECT_EQ(Result(), want) << nth;
  }
}

}  // namespace

namespace {

// The 8-bit result table: with three equal frames spanning 20..230 the
// result keeps their levels (b = 20, a = 230); a reference histogram whose
// top level is 240 gives c = 240: L8[20] = 0, L8[230] = 240, linear between,
// and the top segment from 231 up to 255.
void FillRamp(HdrFrontContext* ctx, int W, int H, int lo, int hi) {
  for (int i = 0; i < 3; ++i)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        *Px(ctx->apWorkFrame[i], 0, x, y) = static_cast<u8>(lo + ((x + y * W) * 7) % (hi - lo + 1));
}

// Result levels 20..250 above the reference's top 240: the top segment maps
// 241..255 onto 241..255 from 240.
TEST_F(Bracket, ResultTableTopSegmentStartsAboveTheReferenceTop) {
  FillRamp(ctx, W, H, 20, 250);
  for (int i = 0; i < 3; ++i) {
    memset(ctx->apu32Hist[i], 0, 256 * sizeof(u32));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ++ctx->apu32Hist[i][*Px(ctx->apWorkFrame[i], 0, x, y)];
  }
  memset(ctx->apu32Hist[1], 0, 256 * sizeof(u32));
  ctx->apu32Hist[1][5] = 100, ctx->apu32Hist[1][240] = 100;
  ASSERT_EQ(HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int S = *Px(ctx->apWorkFrame[1], 0, x, y);
      const int Y = ctx->pi16CorrRef[y * W + x] + S - 256;
      ASSERT_EQ(Y, S <= 240 ? ((S - 20) * 240) / 220 : 240 + ((S - 240) * 15) / 15) << S;
    }
}

TEST_F(Bracket, ResultTableStretchesLowToZeroAndHighToTheReferenceTop) {
  FillRamp(ctx, W, H, 20, 230);
  for (int i = 0; i < 3; ++i) {
    memset(ctx->apu32Hist[i], 0, 256 * sizeof(u32));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ++ctx->apu32Hist[i][*Px(ctx->apWorkFrame[i], 0, x, y)];
  }
  u32* ref = ctx->apu32Hist[1];
  memset(ref, 0, 256 * sizeof(u32));
  ref[5] = 100, ref[240] = 100;
  ASSERT_EQ(HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord), 0);
  int seen = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int S = *Px(ctx->apWorkFrame[1], 0, x, y);
      const int Y = ctx->pi16CorrRef[y * W + x] + S - 256;
      const int want = S <= 230 ? ((S - 20) * 240) / 210 : 240 + ((S - 230) * 15) / 25;
      if (S == 20 || S == 230 || S == 125) ++seen;
      ASSERT_EQ(Y, want) << S;
    }
  EXPECT_GE(seen, 3);
}

}  // namespace

namespace {

// 16-bit path: the fused luminance through the grey tone table (10-bit
// samples) and the result table, with and without a subject mask; the
// correction planes follow the 8-bit result either way.
TEST_F(Bracket, GreyPathKeepsTenBitSamplesAndItsPlanes) {
  ImageFrame* grey = nullptr;
  ASSERT_EQ(HdrImage_Create(&grey, W, H, 0xC01, arena.h()), 0);
  ctx->pWorkGrey16 = grey;
  ctx->iGreyBits = 10;
  ctx->iGammaLevel = 3;
  for (bool face : {false, true}) {
    if (face) {
      ASSERT_EQ(HdrImage_Create(&ctx->pFaceMask, W, H, 0x701, arena.h()), 0);
      memset(ctx->pFaceMask->pu8Plane[0], 0, ctx->pFaceMask->iPitch[0] * H);
    }
    ASSERT_EQ(HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord), 0) << face;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const u16 s = reinterpret_cast<const u16*>(grey->pu8Plane[0] + y * grey->iPitch[0])[x];
        const int Y = *Px(ctx->pWorkYuv, 0, x, y);
        ASSERT_LE(s, 1023) << face;
        ASSERT_EQ(Y, s >> 2) << face;
        ASSERT_EQ(ctx->pi16CorrRef[y * W + x], Y - *Px(ctx->apWorkFrame[1], 0, x, y) + 256) << face;
      }
  }
}

}  // namespace

namespace {

// The grey path declares the depth of the samples it leaves, whatever the
// caller had there: 10 bits after the grey tone table, 12 when the table's
// block cannot be obtained and the blend's samples stay as they are. Read at
// that depth the 8-bit result is the same picture either way (the table only
// adds its gamma and contrast); read at 10 bits, 12-bit samples clamp bright.
TEST_F(Bracket, GreyPathDeclaresTheDepthOfTheSamplesItLeaves) {
  ImageFrame* grey = nullptr;
  ASSERT_EQ(HdrImage_Create(&grey, W, H, 0xC01, arena.h()), 0);
  ctx->pWorkGrey16 = grey;
  auto run = [&](long nth, int* bits, std::vector<int>* Y) {
    ctx->iGreyBits = 0;
    Attach();
    for (int i = 0; i < P * H; ++i) wD[i] = 60, wB[i] = 90, wR[i] = 200;
    MMemTest_FailAllocation(nth, 0);
    const i32 rc = HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord);
    const long made = MMemTest_AllocationCount();
    MMemTest_FailAllocation(0, 0);
    *bits = ctx->iGreyBits;
    Y->clear();
    int top = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int s = reinterpret_cast<const u16*>(grey->pu8Plane[0] + y * grey->iPitch[0])[x];
        Y->push_back(*Px(ctx->pWorkYuv, 0, x, y));
        if (rc == 0) {
          EXPECT_LT(s, 1 << *bits) << nth;
          EXPECT_EQ(Y->back(), std::min(s >> (*bits - 8), 255)) << nth;
        }
        top = std::max(top, s);
      }
    if (rc == 0 && *bits == 12) {
      EXPECT_GT(top, 1023) << nth;  // the samples' own top bits are in use
    }
    return std::make_pair(rc, made);
  };
  int bits = 0;
  std::vector<int> ref, Y;
  ASSERT_EQ(run(0, &bits, &ref).first, 0);
  EXPECT_EQ(bits, 10);
  bool twelve = false;
  for (long nth = 1; nth < 200; ++nth) {
    const auto r = run(nth, &bits, &Y);
    if (r.first == 0 && bits != 10) {
      EXPECT_EQ(bits, 12) << nth;
      twelve = true;
      double d = 0;
      for (size_t i = 0; i < Y.size(); ++i) d += std::abs(Y[i] - ref[i]);
      d /= Y.size();
      std::printf("[ grey ] without the tone table: mean |Y - Y10| %.2f\n", d);
      EXPECT_LT(d, 3.0) << nth;  // measured 0.41
    }
    if (r.second < nth) break;
  }
  EXPECT_TRUE(twelve);
}

// The blend's tone settings are neutral whatever the context holds beside
// its two-entry tone record: a crop left by an earlier shot and the fields
// after it do not change the fused result.
TEST_F(Bracket, GreyPathBlendIgnoresTheFieldsAfterTheToneRecord) {
  ImageFrame* grey = nullptr;
  ASSERT_EQ(HdrImage_Create(&grey, W, H, 0xC01, arena.h()), 0);
  ctx->pWorkGrey16 = grey;
  std::vector<u16> lut(256, 7);
  auto run = [&](bool crop) {
    ctx->iValidTopC = crop ? 16 : 0, ctx->iValidLeftC = crop ? 8 : 0;
    ctx->iValidBottomC = crop ? 368 : 0, ctx->iValidRightC = crop ? 504 : 0;
    ctx->pu16GainLutB = crop ? lut.data() : nullptr;
    for (int i = 0; i < P * H; ++i) wD[i] = 60, wB[i] = 90, wR[i] = 200;
    EXPECT_EQ(HdrFront_FuseExposures(arena.h(), ctx, ctx->apWorkFrame, ctx->aiToneRecord), 0);
    std::vector<int> out;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        out.push_back(reinterpret_cast<const u16*>(grey->pu8Plane[0] + y * grey->iPitch[0])[x]);
        out.push_back(*Px(ctx->pWorkYuv, 0, x, y));
      }
    ctx->pu16GainLutB = nullptr;
    return out;
  };
  const std::vector<int> plain = run(false);
  EXPECT_EQ(run(true), plain);
}

}  // namespace
