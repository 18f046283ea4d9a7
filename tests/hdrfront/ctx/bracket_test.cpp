// Bracket suggestion as a table of previews with chosen dark and bright
// shares and low levels (each limit on both sides), the one-shot fallback
// copy, and the chroma grid stage's role check, shift limit and copies.
#include <gtest/gtest.h>

#include <vector>

#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_tables.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

using vltest::AllocFailure;

// 64 x 64 grey preview (t = 1): `dark` pixels at darkLevel, `bright` at 200,
// the rest at 100.
struct Preview {
  std::vector<u8> y;
  ImageFrame f{};
  Preview(int dark, int darkLevel, int bright, u32 fmt = 0x701) : y(64 * 64 * (fmt == 0x501 ? 2 : 1), 100) {
    const int step = fmt == 0x501 ? 2 : 1;
    for (int i = 0; i < 64 * 64; ++i) {
      u8 v = 100;
      if (i < dark) v = static_cast<u8>(darkLevel);
      else if (i < dark + bright) v = 200;
      y[i * step] = v;
      if (step == 2) y[i * 2 + 1] = 0;  // chroma bytes never count
    }
    f.uPixFmt = fmt;
    f.iWidth = 64;
    f.iHeight = 64;
    f.iPitch[0] = 64 * step;
    f.pu8Plane[0] = y.data();
  }
};

TEST(HdrFrontBracket, SuggestionTable) {
  struct Case {
    int dark, darkLevel, bright;
    i32 out0, out1, out2, count;
  } cases[] = {
      {0, 0, 0, 2, 1, 0, 2},          // D = 0, B = 0: a = -1 raised from -2, L = 100
      {1850, 2, 1650, 3, -6, 6, 3},   // D = 45, B = 40, L = 2
      {1200, 2, 0, 2, 1, 4, 3},       // D = 29 (< 30): n = 2, c = 4
      {1229, 2, 0, 3, 2, 5, 3},       // D = 30: n = 3, minOff -2 (a = -2), c = 5
      {1850, 4, 0, 3, 2, 6, 3},       // L = 4: three frames
      {1850, 5, 0, 3, 2, 0, 2},       // L = 5: two frames
      {1, 0, 0, 2, 1, 0, 2},          // one pixel at 0 does not pass t = 1: L = 100
      {2, 0, 0, 2, 1, 3, 3},          // two pixels do: L = 0; c = 2 <= n raised to 3
      {0, 0, 1229, 2, -5, 0, 2},      // B = 30: a = 30 / 4 - 2 = 5
      {0, 0, 3400, 2, -6, 0, 2},      // B = 83: a capped at 6
  };
  for (const Case& c : cases) {
    for (u32 fmt : {0x701u, 0x501u}) {
      Preview p(c.dark, c.darkLevel, c.bright, fmt);
      i32 out[3] = {9, 9, 9}, n = 0;
      ASSERT_EQ(HdrFront_SuggestBracket(0, &p.f, out, &n), 0);
      EXPECT_EQ(out[0], c.out0) << c.dark << " " << c.bright << " fmt " << fmt;
      EXPECT_EQ(out[1], c.out1) << c.dark << " " << c.bright << " fmt " << fmt;
      EXPECT_EQ(out[2], c.out2) << c.dark << " " << c.bright << " fmt " << fmt;
      EXPECT_EQ(n, c.count) << c.dark << " " << c.bright << " fmt " << fmt;
    }
  }
}

TEST(HdrFrontBracket, ExtendedSuggestionTable) {
  struct Case {
    int dark, darkLevel, bright, minOff, maxOff, steps;
    i32 st, out1, out2, count;
  } cases[] = {
      {0, 0, 0, -3, 3, 3, 0, -1, 1, 3},       // a raised to 1, c = 3 / 3 (L = 100 -> two frames below)
      {2, 0, 0, -3, 3, 3, 0, -1, 1, 3},       // L = 0: three frames, c = 1
      {1850, 2, 1650, -3, 3, 3, 0, -3, 3, 3}, // a = min(3, 120 / 6); c = 135 / 30 + 1 = 5 -> 3
      {1850, 2, 1650, -9, 9, 3, 0, -9, 5, 3},
      {0, 0, 0, 0, 3, 3, HDRF_ERR_ARG, 0, 0, 0},
      {0, 0, 0, -1, 0, 3, HDRF_ERR_ARG, 0, 0, 0},
      {0, 0, 0, -1, 1, 0, HDRF_ERR_ARG, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Preview p(c.dark, c.darkLevel, c.bright);
    i32 out[3] = {9, 9, 9}, n = 7;
    ASSERT_EQ(HdrFront_SuggestBracketEx(0, &p.f, c.minOff, c.maxOff, c.steps, out, &n), c.st);
    if (c.st != 0) {
      EXPECT_EQ(out[0], 9);
      EXPECT_EQ(n, 7);
      continue;
    }
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], c.out1) << c.dark;
    if (c.darkLevel <= 4 && c.dark >= 2) {
      EXPECT_EQ(n, 3);
      EXPECT_EQ(out[2], c.out2) << c.dark;
    } else {
      EXPECT_EQ(n, 2);
      EXPECT_EQ(out[2], 0);
    }
  }
}

TEST(HdrFrontBracket, HistogramFailureWritesNothing) {
  Preview p(0, 0, 0);
  i32 out[3] = {9, 9, 9}, n = 7;
  for (long k = 1; k <= 2; ++k) {
    AllocFailure fail(k);
    EXPECT_EQ(HdrFront_SuggestBracket(0, &p.f, out, &n), HDRF_ERR_NOMEM);
  }
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(n, 7);
  // Levels of another format: empty histogram.
  Preview q(0, 0, 0);
  q.f.uPixFmt = 0x301;
  u32 h[256];
  ASSERT_EQ(HdrFront_LumaHistogram(0, &q.f, h), 0);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(h[v], 0u);
}

struct Nv21 {
  std::vector<u8> y, c;
  ImageFrame f{};
  Nv21(int w, int h, u8 v) : y(static_cast<size_t>(w) * h, v), c(static_cast<size_t>(w) * h / 2, static_cast<u8>(v + 1)) {
    f.uPixFmt = 0x802;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = y.data();
    f.pu8Plane[1] = c.data();
    f.iPitch[0] = f.iPitch[1] = w;
  }
};

TEST(HdrFrontOneShot, FailingEngineLeavesInputFrameInTheOutput) {
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(0, 0x123, &ctx), 0);  // a mode word the engine refuses
  Nv21 a(160, 160, 10), b(160, 160, 20), o0(160, 160, 0), o1(160, 160, 0);
  ImageFrame in[2] = {a.f, b.f};
  ImageFrame out[2] = {o0.f, o1.f};
  const i64 param[7] = {20, -10, 0, 0, 0, 0, 30};
  int faceToken = 0;
  const i32 st = HdrFront_ProcessOneShot(0, ctx, in, 2, out, 1, param, 0, 0, 0,
                                         reinterpret_cast<struct FaceInfo*>(&faceToken), 1);
  EXPECT_EQ(st, 2);
  EXPECT_EQ(ctx->pFaceInfo, reinterpret_cast<struct FaceInfo*>(&faceToken));
  EXPECT_EQ(ctx->iDetectFaces, 1);
  EXPECT_EQ(o1.y, a.y);
  EXPECT_EQ(o1.c, a.c);
  EXPECT_EQ(o0.y[0], 0);
  // Other output format: no copy.
  Nv21 o2(160, 160, 0);
  ImageFrame out2[1] = {o2.f};
  out2[0].uPixFmt = 0x801;
  EXPECT_EQ(HdrFront_ProcessOneShot(0, ctx, in, 2, out2, 0, param, 0, 0, 0, nullptr, 0), 2);
  EXPECT_EQ(o2.y[0], 0);
  // Inputs as outputs, index 0: the frame is already in place.
  EXPECT_EQ(HdrFront_ProcessOneShot(0, ctx, in, 2, in, 0, param, 0, 0, 0, nullptr, 0), 2);
  EXPECT_EQ(a.y[0], 10);
  HdrFront_Destroy(0, ctx);
}

int g_stageCalls = 0;
i32 FakeGridStage(MemHandle, HdrFrontContext*) {
  ++g_stageCalls;
  return 77;
}

TEST(HdrFrontChromaStage, RolesShiftsLimitAndGridStage) {
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(0, 0, &ctx), 0);
  ImageFrame first{};
  first.uPixFmt = 0x801;
  first.iWidth = 64;
  first.iHeight = 64;
  first.iPitch[0] = 64;
  ASSERT_EQ(HdrFront_AllocBuffers(0, ctx, &first), 0);
  std::vector<u8> planes[3][2];
  ImageFrame frames[3];
  for (int k = 0; k < 3; ++k) {
    planes[k][0].assign(64 * 64, 50);
    planes[k][1].assign(64 * 32, static_cast<u8>(40 + 10 * k));
    frames[k] = first;
    frames[k].pu8Plane[0] = planes[k][0].data();
    frames[k].pu8Plane[1] = planes[k][1].data();
    frames[k].iPitch[1] = 64;
  }
  ctx->iFrameCount = 3;
  // Brightest frame not index 2: 24, nothing measured.
  ctx->adExpRatio[0] = 1; ctx->adExpRatio[1] = 0.25; ctx->adExpRatio[2] = 4;
  EXPECT_EQ(HdrFront_ChromaGridStageEx(0, ctx, frames, FakeGridStage), HDRF_BAD_BRIGHT_SLOT);
  ctx->iAlignSlotMode = 1;
  g_stageCalls = 0;
  EXPECT_EQ(HdrFront_ChromaGridStageEx(0, ctx, frames, FakeGridStage), 77);
  EXPECT_EQ(g_stageCalls, 1);
  ctx->iAlignSlotMode = 0;
  // Brightest = 2, darkest = 1, reference 0.
  ctx->adExpRatio[0] = 1; ctx->adExpRatio[1] = 4; ctx->adExpRatio[2] = 0.25;
  struct Case {
    i32 dxD, dyD, dxB, dyB;
    i64 deferred;
  } cases[] = {{64, -64, -64, 64, 0}, {65, 0, 0, 0, 5}, {0, -65, 0, 0, 5}, {0, 0, -65, 0, 5}, {0, 0, 0, 65, 5}};
  for (const Case& c : cases) {
    ctx->lDeferredStatus = 0;
    ctx->aiShift[1][0] = c.dxD; ctx->aiShift[1][1] = c.dyD;
    ctx->aiShift[2][0] = c.dxB; ctx->aiShift[2][1] = c.dyB;
    ASSERT_EQ(HdrFront_ChromaGridStageEx(0, ctx, frames, nullptr), 0);
    EXPECT_EQ(ctx->iDarkIdx, 1);
    EXPECT_EQ(ctx->iBrightIdx, 2);
    EXPECT_EQ(ctx->lDeferredStatus, c.deferred) << c.dxD << c.dyD << c.dxB << c.dyB;
    EXPECT_EQ(ctx->aiShift[0][0], c.dxD);
    EXPECT_EQ(ctx->aiShift[1][1], c.dyB);
    const i32 g[4] = {c.dxD, c.dxB, c.dyD, c.dyB};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx->stGridShift[i], g[i]);
  }
  // Chroma grids: reference (frame 0, U 40) into planes 3, 4; darkest (frame 1,
  // U 50) into 8, 9.
  const size_t plane = static_cast<size_t>(ctx->iGridColsPad) * ctx->iGridRowsPad;
  EXPECT_EQ(ctx->pu16Grid[3 * plane], 40);
  EXPECT_EQ(ctx->pu16Grid[8 * plane], 50);
  // Two frames: the copies come from the values before any write.
  ctx->iFrameCount = 2;
  ctx->adExpRatio[0] = 1; ctx->adExpRatio[1] = 4;  // dark 1, bright = ref 0
  ctx->aiShift[0][0] = 3; ctx->aiShift[0][1] = 4;
  ctx->aiShift[1][0] = 7; ctx->aiShift[1][1] = 8;
  ASSERT_EQ(HdrFront_ChromaGridStageEx(0, ctx, frames, nullptr), 0);
  EXPECT_EQ(ctx->aiShift[0][0], 7);
  EXPECT_EQ(ctx->aiShift[0][1], 8);
  EXPECT_EQ(ctx->aiShift[1][0], 3);
  EXPECT_EQ(ctx->aiShift[1][1], 4);
  HdrFront_Destroy(0, ctx);
}

// What the grid stage run inside the chroma stage sees as frames A and B.
i32 g_seenA = -1, g_seenB = -1;
i32 RecordSlots(MemHandle, HdrFrontContext* c) {
  g_seenA = c->frameSlotA;
  g_seenB = c->frameSlotB;
  return 0;
}

// Frames A and B of the grid stage are the darkest frame (largest exposure
// ratio) and the brightest (smallest), in whatever order the bracket comes;
// stale values from an earlier shot are replaced.
TEST(HdrFrontChromaStage, GridStageSeesDarkestAsAAndBrightestAsB) {
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(0, 0, &ctx), 0);
  ImageFrame first{};
  first.uPixFmt = 0x801;
  first.iWidth = 64;
  first.iHeight = 64;
  first.iPitch[0] = first.iPitch[1] = 64;
  ASSERT_EQ(HdrFront_AllocBuffers(0, ctx, &first), 0);
  std::vector<u8> y(64 * 64, 50), uv(64 * 32, 128);
  ImageFrame frames[3] = {first, first, first};
  for (ImageFrame& f : frames) {
    f.pu8Plane[0] = y.data();
    f.pu8Plane[1] = uv.data();
  }
  // Exposure ratios of the frames (the gain each needs: 1/16 is the longest
  // exposure). Slot mode 1 lets the brightest frame sit at any index.
  struct Case {
    i32 count, slotMode;
    double r[3];
  } cases[] = {
      {3, 1, {1.0 / 16, 1, 0.25}},  // exposures 16:1:4
      {3, 1, {0.25, 1.0 / 16, 1}},  {3, 1, {1, 0.25, 1.0 / 16}}, {3, 1, {1.0 / 16, 0.25, 1}},
      {3, 0, {0.25, 1, 1.0 / 16}},  {3, 0, {1, 0.25, 1.0 / 16}},  // brightest at index 2
      {2, 0, {1, 4, 0}},            {2, 0, {4, 1, 0}},
  };
  for (const Case& c : cases) {
    ctx->iFrameCount = c.count;
    ctx->iAlignSlotMode = c.slotMode;
    for (int k = 0; k < 3; ++k) ctx->adExpRatio[k] = c.r[k];
    ctx->frameSlotA = ctx->frameSlotB = 7;
    g_seenA = g_seenB = -1;
    ASSERT_EQ(HdrFront_ChromaGridStageEx(0, ctx, frames, RecordSlots), 0) << c.r[0] << " " << c.r[1];
    int dark = 0, bright = 0;
    for (int k = 1; k < c.count; ++k) {
      if (c.r[k] > c.r[dark]) dark = k;
      if (c.r[k] < c.r[bright]) bright = k;
    }
    EXPECT_EQ(g_seenA, dark) << c.r[0] << " " << c.r[1] << " " << c.r[2];
    EXPECT_EQ(g_seenB, bright) << c.r[0] << " " << c.r[1] << " " << c.r[2];
    EXPECT_EQ(ctx->frameSlotA, dark);
    EXPECT_EQ(ctx->frameSlotB, bright);
  }
  HdrFront_Destroy(0, ctx);
}

TEST(HdrFrontChromaStage, PlainFormEndsWithTheRegridStage) {
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(0, 0, &ctx), 0);
  ImageFrame first{};
  first.uPixFmt = 0x801;
  first.iWidth = 300;
  first.iHeight = 64;
  first.iPitch[0] = first.iPitch[1] = 300;
  ASSERT_EQ(HdrFront_AllocBuffers(0, ctx, &first), 0);
  std::vector<u8> y(300 * 64, 50), uv(300 * 32, 128);
  ImageFrame frames[1] = {first};
  frames[0].pu8Plane[0] = y.data();
  frames[0].pu8Plane[1] = uv.data();
  ctx->iFrameCount = 1;
  ctx->adExpRatio[0] = 1;
  // Without the process's frame list the regrid stage refuses, and its
  // status is the stage's.
  EXPECT_EQ(HdrFront_ChromaGridStage(0, ctx, frames), HDRF_ERR_ARG);
  EXPECT_EQ(ctx->weightGridRef, nullptr);
  ctx->pSrcFrames = frames;
  ctx->aiShift[0][0] = 5;
  ASSERT_EQ(HdrFront_ChromaGridStage(0, ctx, frames), HDRF_OK);
  EXPECT_EQ(ctx->blockGridWidth, 2 + 2);
  EXPECT_EQ(ctx->blockGridHeight, 1 + 2);
  EXPECT_EQ(ctx->stGridShift[0], 5);
  const int n = ctx->iGridColsPad * ctx->iGridRowsPad;
  for (const i16* g : {ctx->weightGridRef, ctx->weightGridA, ctx->weightGridB}) {
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < n; ++i) ASSERT_EQ(g[i], 0);
  }
  ctx->pSrcFrames = nullptr;
  HdrFront_Destroy(0, ctx);  // frees the weight grids with the context
}

}  // namespace
