// The front end's context: create and destroy against a memory manager that
// must end empty, the mode word reaching the engine, allocation failures at
// every step, the per-run buffer geometry and a release that can be repeated;
// the constant tables against the rules they come from.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_tables.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

using vltest::AllocFailure;

struct Manager {
  std::vector<unsigned char> block = std::vector<unsigned char>(64u << 20);
  MemHandle mem = MMemMgrCreate(block.data(), block.size());
  ~Manager() { MMemMgrDestroy(mem); }
  size_t Used() const {
    size_t used = 0, largest = 0;
    MMemMgrGetInfo(mem, &used, &largest);
    return used;
  }
};

ImageFrame Frame(u32 fmt, int w, int h) {
  ImageFrame f{};
  f.uPixFmt = fmt;
  f.iWidth = w;
  f.iHeight = h;
  f.iPitch[0] = w;
  return f;
}

TEST(HdrFrontLifecycle, CreateThenDestroyLeavesNothing) {
  Manager m;
  const size_t before = m.Used();
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(m.mem, 0x600u, &ctx), 0);
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(ctx->pEngine, nullptr);
  EXPECT_EQ(ctx->uMode, 0x600u);
  EXPECT_EQ(ctx->pEngine->param.lGhostLevel, 0x600);
  EXPECT_EQ(ctx->pu16Grid, nullptr);
  EXPECT_EQ(ctx->iToneLevel, 0);
  EXPECT_EQ(HdrFront_Destroy(m.mem, ctx), 0);
  EXPECT_EQ(m.Used(), before);
}

TEST(HdrFrontLifecycle, CreateFailuresKeepNothing) {
  Manager m;
  const size_t before = m.Used();
  for (long n = 1; n <= 8; ++n) {
    HdrFrontContext* ctx = reinterpret_cast<HdrFrontContext*>(1);
    i32 st;
    {
      AllocFailure fail(n);
      st = HdrFront_Create(m.mem, 0, &ctx);
    }
    if (st == 0) {
      ASSERT_NE(ctx, nullptr);
      HdrFront_Destroy(m.mem, ctx);
      break;
    }
    EXPECT_EQ(st, HDRF_ERR_NOMEM) << n;
    EXPECT_EQ(ctx, nullptr) << n;
    EXPECT_EQ(m.Used(), before) << n;
  }
}

TEST(HdrFrontLifecycle, DestroyFreesWhatTheFusionStagesLeave) {
  // The stages leave three weight grids, the tile statistics (tileMax inside
  // tileMin's block) and the two block work buffers for the merge.
  Manager m;
  const size_t before = m.Used();
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(m.mem, 0, &ctx), 0);
  for (const i16** g : {&ctx->weightGridRef, &ctx->weightGridA, &ctx->weightGridB})
    *g = static_cast<i16*>(MMemAlloc(m.mem, 34 * 26 * sizeof(i16)));
  ctx->tileMin = static_cast<i16*>(MMemAlloc(m.mem, 2 * 12 * sizeof(i16)));
  ctx->tileMax = ctx->tileMin + 12;
  for (u8*& w : ctx->pBlockWork) w = static_cast<u8*>(MMemAlloc(m.mem, 5 * 256 * 256));
  EXPECT_GT(m.Used(), before);
  EXPECT_EQ(HdrFront_Destroy(m.mem, ctx), 0);
  EXPECT_EQ(m.Used(), before);
}

TEST(HdrFrontLifecycle, DestroyNullAnswers4) { EXPECT_EQ(HdrFront_Destroy(0, nullptr), HDRF_ERR_NOMEM); }

TEST(HdrFrontLifecycle, DestroyOfABrokenEngineContextReturnsItsStatus) {
  Manager m;
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(m.mem, 0, &ctx), 0);
  const u32 magic = ctx->pEngine->magic;
  ctx->pEngine->magic = magic + 1;
  const i32 st = HdrFront_Destroy(m.mem, ctx);
  EXPECT_EQ(st, 21);
}

TEST(HdrFrontLifecycle, BuffersOf100x60AndRepeatedRelease) {
  Manager m;
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(m.mem, 0, &ctx), 0);
  const size_t created = m.Used();
  const ImageFrame f = Frame(0x802, 100, 60);
  ASSERT_EQ(HdrFront_AllocBuffers(m.mem, ctx, &f), 0);
  EXPECT_EQ(ctx->iGridCols, 4);
  EXPECT_EQ(ctx->iGridRows, 2);
  EXPECT_EQ(ctx->iGridColsPad, 6);
  EXPECT_EQ(ctx->iGridRowsPad, 4);
  EXPECT_EQ(ctx->iCellW, 32);
  EXPECT_EQ(ctx->iValidWidth, 100);
  EXPECT_EQ(ctx->iValidHeight, 60);
  const i32 stage[7] = {256, 128, 127, 8, 12, 16, 8};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ctx->aiStageConst[i], stage[i]);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(ctx->apWorkFrame[i], nullptr);
    EXPECT_EQ(ctx->apWorkFrame[i]->iWidth, 12);
    EXPECT_EQ(ctx->apWorkFrame[i]->iHeight, 6);
    EXPECT_EQ(ctx->apWorkFrame[i]->uPixFmt, 0x604u);
    EXPECT_EQ(ctx->apu32Hist2[i], ctx->apu32Hist[i] + 256);
    EXPECT_EQ(ctx->apu32Hist3[i], ctx->apu32Hist[i] + 512);
    EXPECT_EQ(ctx->rcWarpValid[i].right, 12);
    EXPECT_EQ(ctx->rcWarpValid[i].bottom, 6);
  }
  EXPECT_EQ(ctx->pWorkGrey16->uPixFmt, 0xC01u);
  ASSERT_NE(ctx->pu16Grid, nullptr);
  // A second allocation replaces, it does not add.
  const size_t once = m.Used();
  ASSERT_EQ(HdrFront_AllocBuffers(m.mem, ctx, &f), 0);
  EXPECT_EQ(m.Used(), once);
  EXPECT_EQ(HdrFront_ReleaseBuffers(m.mem, ctx), 0);
  EXPECT_EQ(m.Used(), created);
  EXPECT_EQ(HdrFront_ReleaseBuffers(m.mem, ctx), 0);
  EXPECT_EQ(m.Used(), created);
  EXPECT_EQ(ctx->pu16Grid, nullptr);
  EXPECT_EQ(HdrFront_ReleaseBuffers(m.mem, nullptr), HDRF_ERR_NOMEM);
  HdrFront_Destroy(m.mem, ctx);
}

// Every allocation of the per-run buffers may fail, the grid planes among
// them: 4 each time, and the release leaves the manager as created.
TEST(HdrFrontLifecycle, EveryBufferFailureAnswers4AndReleases) {
  Manager m;
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(m.mem, 0, &ctx), 0);
  const size_t created = m.Used();
  const ImageFrame f = Frame(0x802, 640, 480);
  long n = 1;
  for (; n < 200; ++n) {
    i32 st;
    {
      AllocFailure fail(n);
      st = HdrFront_AllocBuffers(m.mem, ctx, &f);
    }
    if (st == 0) break;
    EXPECT_EQ(st, HDRF_ERR_NOMEM) << n;
    if (n == 1) EXPECT_EQ(ctx->pu16Grid, nullptr);
    HdrFront_ReleaseBuffers(m.mem, ctx);
    EXPECT_EQ(m.Used(), created) << n;
  }
  EXPECT_GT(n, 20);
  HdrFront_Destroy(m.mem, ctx);
}

TEST(HdrFrontLifecycle, BayerModeAddsFourInputSizeImages) {
  Manager m;
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(m.mem, 0, &ctx), 0);
  ctx->iBayerMode = 1;
  const ImageFrame f = Frame(0xD01, 64, 48);
  ASSERT_EQ(HdrFront_AllocBuffers(m.mem, ctx, &f), 0);
  const u32 fmts[4] = {0xE01, 0xE01, 0x701, 0x701};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(ctx->apBayerWork[i], nullptr);
    EXPECT_EQ(ctx->apBayerWork[i]->uPixFmt, fmts[i]);
    EXPECT_EQ(ctx->apBayerWork[i]->iWidth, 64);
  }
  HdrFront_Destroy(m.mem, ctx);
}

double Decode(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

TEST(HdrFrontTables, AttachedTablesFollowTheirRules) {
  Manager m;
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(m.mem, 0, &ctx), 0);
  ASSERT_EQ(HdrFrontTables_Attach(m.mem, ctx), 0);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(ctx->pu16Linear[i], std::lround(4095.0 * Decode(i / 255.0))) << i;
    ASSERT_EQ(ctx->bitCountTable[i], __builtin_popcount(i)) << i;
    ASSERT_EQ(ctx->pu16CurveLut[i], i);
    ASSERT_EQ(ctx->refMapLut[i], i);
    ASSERT_EQ(ctx->lumaMapA[i], i);
  }
  // The 12-to-8 curve: brute-force nearest code, the lower on a tie.
  for (int L = 0; L < 4096; ++L) {
    int best = 0;
    for (int i = 1; i < 256; ++i)
      if (std::abs(ctx->pu16Linear[i] - L) < std::abs(ctx->pu16Linear[best] - L)) best = i;
    ASSERT_EQ(ctx->curve12to8[L], best) << L;
    ASSERT_EQ(ctx->lumaOutTable[L], best);
    ASSERT_EQ(ctx->pu8GridCurve[L], L < 255 ? L : 255);
  }
  ASSERT_EQ(ctx->pi32Recip[0], 32768);
  for (int n = 1; n < HDRF_RECIP_COUNT; ++n) ASSERT_EQ(ctx->pi32Recip[n], std::lround(32768.0 / n)) << n;
  // Two chroma sections of 4096 entries, each mapping a 12-bit value to its byte.
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(ctx->chromaOutTable[i], (i % 4096) >> 4) << i;
  // Tone sections and the normalisation: WA + WB never passes 32768 for any
  // raw weights the weight curve can give.
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(ctx->toneLut[i], ctx->pu16Linear[i]);
    ASSERT_EQ(ctx->toneLut[256 + i], ctx->pu16Linear[i]);
    ASSERT_EQ(ctx->toneLut[512 + i], ctx->pu16Linear[i]);
    ASSERT_GE(ctx->toneLut[768 + i], 1);
    ASSERT_LE(ctx->toneLut[768 + i], 255);
  }
  for (int rA = 0; rA <= 256; rA += 1)
    for (int rB = 0; rB <= 256; rB += 3)
      for (int rR = 0; rR <= 256; rR += 5) {
        const int k = ctx->toneLut[1024 + rA + rB + rR];
        ASSERT_LE(rA * k + rB * k, 32768) << rA << " " << rB << " " << rR;
      }
  // The tone buffers are sized and zeroed, the tone settings keep their zeros.
  EXPECT_EQ(ctx->pu8CurveTableB - ctx->pu8CurveTableA, HDRF_CURVE_TABLE_BYTES);
  EXPECT_EQ(ctx->pu8ToneCurve8[4352 + 4095], 0);
  EXPECT_EQ(ctx->iToneLevel, 0);
  EXPECT_EQ(ctx->iGammaLevel, 0);
  HdrFront_Destroy(m.mem, ctx);
}

// The linear curve places mid-grey where the exposure measure expects it: a
// flat frame at the code nearest 880.64 has a ratio within 1.5 % of 1.
TEST(HdrFrontTables, LinearCurveFitsMidGrey) {
  int best = 0;
  for (int i = 0; i < 256; ++i)
    if (std::fabs(srgbDecode8[i] - 880.64) < std::fabs(srgbDecode8[best] - 880.64)) best = i;
  EXPECT_NEAR(880.64 / srgbDecode8[best], 1.0, 0.015);
}

TEST(HdrFrontTables, AttachFailureChangesNoPointer) {
  Manager m;
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(m.mem, 0, &ctx), 0);
  {
    AllocFailure fail(1);
    EXPECT_EQ(HdrFrontTables_Attach(m.mem, ctx), HDRF_ERR_NOMEM);
  }
  EXPECT_EQ(ctx->pu16Linear, nullptr);
  EXPECT_EQ(ctx->pu8ToneCurve8, nullptr);
  EXPECT_EQ(HdrFrontTables_Attach(m.mem, nullptr), HDRF_ERR_ARG);
  HdrFront_Destroy(m.mem, ctx);
}

}  // namespace
