// Correction refinement: the final luma fusion against its rule and clamp
// limits, the seam repair on flat and rough planes, the single-frame
// fallback's choice of frame on each side of its 50 % limit, the normal
// path ending in the fusion of its own outputs with normalised weights,
// and each allocation failing in turn.
#include <gtest/gtest.h>

#include <random>

#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"
#include "proc_fixture.h"
#include "support/mem_arena.h"

using proctest::Px;

namespace {

struct Stage : ::testing::Test {
  static constexpr int W = 32, H = 24;
  void Build(unsigned seed, bool textured) {
    ASSERT_EQ(HdrFront_Create(arena.h(), 0, &ctx), 0);
    std::mt19937 rng(seed);
    const int gain[3] = {50, 100, 180};
    for (int i = 0; i < 3; ++i)
      ctx->apWorkFrame[i] = proctest::WorkFromRule(arena.h(), W, H, [&](int p, int x, int y) {
        if (p) return static_cast<u8>(120 + ((x + y) & 7));
        const int base = textured ? 40 + ((x * 13 + y * 7) % 50) + (x > W / 2 ? 60 : 0) : 80;
        return static_cast<u8>(std::min(255, base * gain[i] / 100));
      });
    ctx->iDarkIdx = 0, ctx->iRefIdx = 1, ctx->iBrightIdx = 2, ctx->iFrameCount = 3;
    ctx->pWorkYuv = proctest::WorkFromRule(arena.h(), W, H, [](int p, int, int) { return p ? 128 : 0; });
    P = ctx->apWorkFrame[0]->iPitch[0];
    ASSERT_EQ(HdrFront_AllocCorrectionPlanes(arena.h(), ctx, ctx->apWorkFrame), 0);
    std::uniform_int_distribution<int> corr(200, 320), wt(0, 256);
    for (int i = 0; i < W * H; ++i) {
      ctx->pi16CorrRef[i] = static_cast<i16>(textured ? corr(rng) : 256);
      ctx->pi16CorrDark[i] = static_cast<i16>(textured ? corr(rng) : 300);
      ctx->pi16CorrBright[i] = static_cast<i16>(textured ? corr(rng) : 230);
    }
    wr.assign(P * H, 0), wd.assign(P * H, 0), wb.assign(P * H, 0);
    for (int i = 0; i < P * H; ++i) {
      wr[i] = static_cast<i16>(textured ? wt(rng) : 200);
      wd[i] = static_cast<i16>(textured ? wt(rng) - 20 : 30);
      wb[i] = static_cast<i16>(textured ? wt(rng) + 10 : 26);
    }
    ctx->pi16WeightRef = wr.data(), ctx->pi16WeightDark = wd.data(), ctx->pi16WeightBright = wb.data();
    curves.resize(512);
    for (int v = 0; v < 256; ++v) curves[v] = v, curves[256 + v] = std::min(255, v + 5);
    ctx->pu16RefCurve = curves.data(), ctx->pu16DarkCurve = curves.data() + 256;
    recip.resize(769);
    recip[0] = 0;
    for (int n = 1; n < 769; ++n) recip[n] = (32768 + n / 2) / n;
    ctx->pi32Recip = recip.data();
  }
  void TearDown() override {
    if (!ctx) return;
    ctx->pi16WeightRef = ctx->pi16WeightDark = ctx->pi16WeightBright = nullptr;
    ctx->pu16RefCurve = ctx->pu16DarkCurve = nullptr;
    ctx->pi32Recip = nullptr;
    ctx->pSrcFrames = nullptr;
    ctx->pu8WeightDark = ctx->pu8WeightRef = ctx->pu8WeightBright = nullptr;
    HdrFront_Destroy(arena.h(), ctx);
    ctx = nullptr;
  }
  static int C(int v) { return v < 256 ? 0 : (v > 511 ? 255 : v - 256); }
  // The fusion rule, written out.
  int Fused(int x, int y) const {
    const int o = y * P + x, ow = y * W + x;
    const int s = wr[o] + wd[o] + wb[o];
    const long q = recip[std::min(std::max(s, 0), 768)];
    auto L = [&](int i) { return Px(static_cast<const ImageFrame*>(ctx->apWorkFrame[i]), 0, x, y); };
    const long r = C(curves[L(1)] + ctx->pi16CorrRef[ow]);
    const long d = C(curves[256 + L(0)] + ctx->pi16CorrDark[ow]);
    const long b = C(L(2) + ctx->pi16CorrBright[ow]);
    const long v = (d * (wd[o] * q) + r * (wr[o] * q) + b * (wb[o] * q)) >> 15;
    return static_cast<int>(std::min(255L, std::max(0L, v)));
  }
  vltest::MemArena arena{16u << 20};
  HdrFrontContext* ctx = nullptr;
  int P = 0;
  std::vector<i16> wr, wd, wb;
  std::vector<u16> curves;
  std::vector<i32> recip;
};

TEST_F(Stage, FuseLumaClampsEachCorrectedFrame) {
  Build(1, false);
  // Only the reference counts (q = 32768 / 256): Y = c(R + correction).
  std::fill(wr.begin(), wr.end(), 256);
  std::fill(wd.begin(), wd.end(), 0);
  std::fill(wb.begin(), wb.end(), 0);
  const int R = Px(static_cast<const ImageFrame*>(ctx->apWorkFrame[1]), 0, 0, 0);
  struct Case { int corr, want; };
  const Case cases[] = {{256, R}, {255 - R, 0}, {256 - R, 0}, {257 - R, 1}, {511 - R, 255}, {512 - R, 255}, {600, 255}};
  for (const Case& c : cases) {
    for (int i = 0; i < W * H; ++i) ctx->pi16CorrRef[i] = static_cast<i16>(c.corr);
    ASSERT_EQ(HdrFront_FuseLuma(arena.h(), ctx), 0);
    EXPECT_EQ(Px(static_cast<const ImageFrame*>(ctx->pWorkYuv), 0, 5, 5), c.want) << c.corr;
  }
  // Three frames: the weighted mean of the rule at every pixel.
  Build(2, true);
  ASSERT_EQ(HdrFront_FuseLuma(arena.h(), ctx), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(Px(static_cast<const ImageFrame*>(ctx->pWorkYuv), 0, x, y), Fused(x, y));
}

TEST(HdrFrontSeamRepair, FlatPlanesStayAndRoughOnesMoveTowardTheTarget) {
  vltest::MemArena arena;
  const int W = 20, H = 10;
  std::vector<i16> a(W * H, 300), b(W * H, 280), at(W * H, 256), bt(W * H, 256), wa(W * H, 0), wb(W * H, 0);
  ASSERT_EQ(HdrFront_SeamRepair(arena.h(), a.data(), at.data(), b.data(), bt.data(), wa.data(), wb.data(), W, H, W), 0);
  EXPECT_EQ(a, std::vector<i16>(W * H, 300));
  EXPECT_EQ(b, std::vector<i16>(W * H, 280));
  // A checkerboard is rough everywhere: b moves fully (t = 64) to its target;
  // a moves only inside the ring, which is empty without weights above 127.
  for (int i = 0; i < W * H; ++i) a[i] = b[i] = static_cast<i16>(((i % W + i / W) & 1) ? 320 : 200);
  const std::vector<i16> a0 = a;
  ASSERT_EQ(HdrFront_SeamRepair(arena.h(), a.data(), at.data(), b.data(), bt.data(), wa.data(), wb.data(), W, H, W), 0);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(b, std::vector<i16>(W * H, 256));
  // A weight edge makes a ring around it: a moves there and only there.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) wa[y * W + x] = x < 3 ? 200 : 0;
  ASSERT_EQ(HdrFront_SeamRepair(arena.h(), a.data(), at.data(), b.data(), bt.data(), wa.data(), wb.data(), W, H, W), 0);
  EXPECT_EQ(a[5 * W + 2], 256);
  EXPECT_EQ(a[5 * W + 19], a0[5 * W + 19]);
}

TEST_F(Stage, FallbackChoosesTheBrightestFrameBelowHalfItsPixelsAtTheTop) {
  // Brightest-frame histograms with 40 %, 50 % and 60 % of the pixels at 186
  // or above; scene code 0.
  for (int share : {40, 50, 60}) {
    Build(3, false);
    ctx->lDeferredStatus = 5;
    const size_t N = static_cast<size_t>(ctx->iGridColsPad = 4) * (ctx->iGridRowsPad = 3);
    std::vector<u16> grids(3 * N, 77);
    ctx->pu16GhostGridC = grids.data();
    for (int i = 0; i < 3; ++i) {
      ctx->apu32Hist[i] = static_cast<u32*>(MMemAlloc(arena.h(), 3 * 256 * sizeof(u32)));
      memset(ctx->apu32Hist[i], 0, 3 * 256 * sizeof(u32));
    }
    ctx->apu32Hist[2][185] = 100 - share;
    ctx->apu32Hist[2][186] = share;
    // Source frames (NV21, 8 x the work size) of distinct flat levels.
    std::vector<std::vector<u8>> src(3);
    ImageFrame frames[3] = {};
    for (int i = 0; i < 3; ++i) {
      const int w = W * 8, h = H * 8;
      src[i].assign(w * h * 3 / 2, 128);
      memset(src[i].data(), 40 + 60 * i, w * h);
      frames[i].uPixFmt = 0x802, frames[i].iWidth = w, frames[i].iHeight = h;
      frames[i].pu8Plane[0] = src[i].data(), frames[i].pu8Plane[1] = src[i].data() + w * h;
      frames[i].iPitch[0] = frames[i].iPitch[1] = w;
    }
    ctx->pSrcFrames = frames;
    std::vector<u8> w8d(P * H, 9), w8r(P * H, 9), w8b(P * H, 9);
    ctx->pu8WeightDark = w8d.data(), ctx->pu8WeightRef = w8r.data(), ctx->pu8WeightBright = w8b.data();
    ctx->iToneLevel = 7;
    ASSERT_EQ(HdrFront_RefineCorrections(arena.h(), ctx), 0) << share;
    const bool bright = share < 50;
    EXPECT_EQ(ctx->lDeferredStatus, 0);
    EXPECT_EQ(ctx->iToneLevel, 27);
    EXPECT_EQ(wr[3], bright ? 0 : 255) << share;
    EXPECT_EQ(wb[3], bright ? 255 : 0) << share;
    EXPECT_EQ(wd[3], 0) << share;
    EXPECT_EQ(w8r[3], bright ? 0 : 255) << share;
    EXPECT_EQ(w8b[3], bright ? 255 : 0) << share;
    EXPECT_EQ(grids[0], bright ? 0 : 255);      // C: the reference
    EXPECT_EQ(grids[2 * N], bright ? 255 : 0);  // B: the brightest
    EXPECT_EQ(ctx->pi16CorrRef[7], 256);
    EXPECT_EQ(Px(static_cast<const ImageFrame*>(ctx->pWorkYuv), 0, 4, 4), bright ? 160 : 100) << share;
    ctx->pu16GhostGridC = ctx->pu16GhostGridA = ctx->pu16GhostGridB = nullptr;
    TearDown();
  }
}

TEST_F(Stage, NormalPathNormalisesWeightsAndEndsWithTheirFusion) {
  Build(4, true);
  std::vector<i16> wr0 = wr, wb0 = wb;
  ASSERT_EQ(HdrFront_RefineCorrections(arena.h(), ctx), 0);
  ASSERT_NE(ctx->pi16CoefA, nullptr);
  EXPECT_EQ(reinterpret_cast<i16*>(ctx->pu32CoefB), ctx->pi16CoefA + (W + 2) * (H + 2));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int o = y * P + x;
      ASSERT_GE(wd[o], 0);
      ASSERT_LE(wd[o], 256);
      ASSERT_GE(wb[o], 0);
      ASSERT_LE(wb[o], 256);
      if (wr0[o] + std::min(std::max<int>(wb0[o], 0), 256) > 256) {
        ASSERT_LE(wr[o] + wd[o] + wb[o], 258) << x << "," << y;
        ASSERT_GE(wr[o] + wd[o] + wb[o], 254) << x << "," << y;
      }
      ASSERT_EQ(Px(static_cast<const ImageFrame*>(ctx->pWorkYuv), 0, x, y), Fused(x, y)) << x << "," << y;
    }
}

TEST_F(Stage, EachAllocationFailingAnswersFourWithoutLeaks) {
  const size_t empty = arena.Used();
  int fours = 0;
  for (long nth = 1; nth < 400; ++nth) {
    Build(5, true);
    const std::vector<i16> before(ctx->pi16CorrRef, ctx->pi16CorrRef + W * H);
    const size_t used = arena.Used();
    MMemTest_FailAllocation(nth, 0);
    const i32 rc = HdrFront_RefineCorrections(arena.h(), ctx);
    const long made = MMemTest_AllocationCount();
    MMemTest_FailAllocation(0, 0);
    ASSERT_TRUE(rc == 0 || rc == 4) << nth;
    fours += rc == 4;
    if (nth <= 8) {
      // The seven working blocks and the coefficient block come first: the
      // context is left as it was.
      EXPECT_EQ(rc, 4) << nth;
      EXPECT_EQ(std::vector<i16>(ctx->pi16CorrRef, ctx->pi16CorrRef + W * H), before) << nth;
      EXPECT_EQ(ctx->pi16CoefA, nullptr) << nth;
      EXPECT_EQ(arena.Used(), used) << nth;
    }
    TearDown();
    EXPECT_EQ(arena.Used(), empty) << nth;  // nothing left behind
    if (made < nth) break;
  }
  EXPECT_GT(fours, 8);
}

}  // namespace

#include "common/worker_pool.h"

namespace {

// The guided filters run eight bands on threads; a band whose thread does
// not start runs on the calling thread, so every start failing in turn
// gives the same planes and luma.
TEST_F(Stage, FailedThreadStartsGiveTheSameBytes) {
  Build(6, true);
  ASSERT_EQ(HdrFront_RefineCorrections(arena.h(), ctx), 0);
  const std::vector<i16> want(ctx->pi16CorrRef, ctx->pi16CorrRef + 3 * (W + 2) * (H + 2));
  const std::vector<i16> wantCoef(ctx->pi16CoefA, ctx->pi16CoefA + 6 * (W + 2) * (H + 2));
  std::vector<u8> wantY(ctx->pWorkYuv->pu8Plane[0], ctx->pWorkYuv->pu8Plane[0] + P * H);
  TearDown();
  for (long nth : {1L, 2L, 5L, 8L, 13L, 24L}) {
    for (int sticky : {0, 1}) {
      Build(6, true);
      PoolThreadTest_FailCreate(nth, sticky);
      const i32 rc = HdrFront_RefineCorrections(arena.h(), ctx);
      PoolThreadTest_FailCreate(0, 0);
      ASSERT_EQ(rc, 0) << nth;
      EXPECT_EQ(std::vector<i16>(ctx->pi16CorrRef, ctx->pi16CorrRef + 3 * (W + 2) * (H + 2)), want) << nth;
      EXPECT_EQ(std::vector<i16>(ctx->pi16CoefA, ctx->pi16CoefA + 6 * (W + 2) * (H + 2)), wantCoef) << nth;
      EXPECT_EQ(std::vector<u8>(ctx->pWorkYuv->pu8Plane[0], ctx->pWorkYuv->pu8Plane[0] + P * H), wantY) << nth;
      TearDown();
    }
  }
}

}  // namespace

#include "hdrpipe/hdr_gfbands.h"

namespace {

// The stages' guided-filter calls are accepted as made (status 0): the
// 16-bit form on a work frame as guide, and the 8-bit form with a one-plane
// guide; a work frame guiding a one-plane input is refused (3).
TEST_F(Stage, GuidedFilterCallsAsTheStagesMakeThem) {
  Build(7, true);
  std::vector<i16> in(ctx->pi16CorrRef, ctx->pi16CorrRef + W * H), out(W * H);
  std::vector<i16> a(W * H);
  std::vector<i32> b(W * H);
  EXPECT_EQ(HdrGuidedFilter_ApplyEx(arena.h(), ctx->apWorkFrame[1], in.data(), 16, nullptr, out.data(), 1, W, 4.0), 0);
  EXPECT_EQ(HdrGuidedFilter_ApplyExCoef(arena.h(), ctx->apWorkFrame[0], in.data(), 16, nullptr, a.data(), b.data(), 1,
                                        W, 4.0f),
            0);
  ImageFrame* plane = nullptr;
  ASSERT_EQ(HdrImage_Create(&plane, W, H, 0x701, arena.h()), 0);
  memset(plane->pu8Plane[0], 90, plane->iPitch[0] * H);
  ImageFrame grey = *ctx->apWorkFrame[1];
  grey.uPixFmt = 0x701;
  EXPECT_EQ(HdrGuidedFilter_ApplyBands(arena.h(), &grey, plane, 16, nullptr, plane, 4.0), 0);
  EXPECT_EQ(HdrGuidedFilter_ApplyBands(arena.h(), ctx->apWorkFrame[1], plane, 16, nullptr, plane, 4.0), 3);
  HdrImage_Free(&plane, arena.h());
}

}  // namespace
