// Ghost-aware targets: highlight transfer on each side of its cell limit,
// the reference blend, the correction planes, the weight rules, the exact
// drop values, and each allocation failing in turn.
#include <gtest/gtest.h>

#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"
#include "proc_fixture.h"
#include "support/mem_arena.h"

using proctest::Px;

namespace {

// One scalar per plane of a test case: luma of the three work frames and the fused frame, then
// weights and masks. A mask left at 0 means that plane is not attached at all, not that it is
// filled with zeros.
struct Flat {
  int R = 100, D = 60, B = 200, Y = 120;
  int wr = 0, wd = 0, wb = 0;
  int satLink = 0, ghostDark = 0;
  int softRef = 0, softAny = 0, maskAny = 0, maskBrightLow = 0;
};

// Uniform planes, so every box blur and dilation keeps its value and the
// result at each pixel follows the rule on the scalars.
struct Targets : ::testing::Test {
  static constexpr int W = 16, H = 12;
  void Build(const Flat& f) {
    flat = f;
    ASSERT_EQ(HdrFront_Create(arena.h(), 0, &ctx), 0);
    // The order here must match the indices set below: slot 0 is dark, 1 reference, 2 brightest.
    const int val[3] = {f.D, f.R, f.B};
    for (int i = 0; i < 3; ++i)
      ctx->apWorkFrame[i] = proctest::WorkFromRule(arena.h(), W, H, [&](int p, int, int) {
        return static_cast<u8>(p ? 128 : val[i]);
      });
    ctx->iDarkIdx = 0, ctx->iRefIdx = 1, ctx->iBrightIdx = 2;
    ctx->pWorkYuv = proctest::WorkFromRule(arena.h(), W, H, [&](int p, int, int) {
      return static_cast<u8>(p ? 128 : f.Y);
    });
    // Weights and masks are laid out with this pitch, while the correction planes are read
    // densely, W values to a row.
    P = ctx->apWorkFrame[0]->iPitch[0];
    ASSERT_EQ(HdrFront_AllocCorrectionPlanes(arena.h(), ctx, ctx->apWorkFrame), 0);
    curves.resize(512);
    // One buffer holds both curves: identity in the first 256 entries, then a lift of 10 capped at
    // 255. The context points into it, so it must not be resized while attached.
    for (int v = 0; v < 256; ++v) curves[v] = v, curves[256 + v] = std::min(255, v + 10);
    ctx->pu16RefCurve = curves.data();
    ctx->pu16DarkCurve = curves.data() + 256;
    wr.assign(P * H, f.wr), wd.assign(P * H, f.wd), wb.assign(P * H, f.wb);
    ctx->pi16WeightRef = wr.data(), ctx->pi16WeightDark = wd.data(), ctx->pi16WeightBright = wb.data();
    // Attaches a mask only for a nonzero value; otherwise the context field stays as creation left
    // it.
    auto plane = [&](std::vector<u8>& v, int value, u8** field) {
      if (!value) return;
      v.assign(P * H, static_cast<u8>(value));
      *field = v.data();
    };
    plane(satLink, f.satLink, &ctx->pu8SatLinkMask);
    plane(ghostDark, f.ghostDark, &ctx->pu8GhostMaskDark);
    plane(softRef, f.softRef, &ctx->pu8GhostSoftRef);
    plane(softAny, f.softAny, &ctx->pu8GhostSoftAny);
    plane(maskAny, f.maskAny, &ctx->pu8GhostMaskAny);
    plane(maskBrightLow, f.maskBrightLow, &ctx->pu8GhostMaskBrightLow);
    ctx->uDarkLimit = 40;
    ctx->iDarkHigh = 200;
  }
  // The detached pointers refer to this fixture's vectors, not to arena memory, so they are
  // cleared before the context is destroyed. Tests also call this by hand between rounds; the
  // early return covers a context already gone.
  void TearDown() override {
    if (!ctx) return;
    ctx->pu16RefCurve = ctx->pu16DarkCurve = nullptr;
    ctx->pi16WeightRef = ctx->pi16WeightDark = ctx->pi16WeightBright = nullptr;
    ctx->pu8SatLinkMask = ctx->pu8GhostMaskDark = ctx->pu8GhostSoftRef = ctx->pu8GhostSoftAny = nullptr;
    ctx->pu8GhostMaskAny = ctx->pu8GhostMaskBrightLow = nullptr;
    HdrFront_Destroy(arena.h(), ctx);
  }
  // The cast picks the const overload of Px, which returns the value instead of a pointer.
  int YAt(int x, int y) const { return Px(static_cast<const ImageFrame*>(ctx->pWorkYuv), 0, x, y); }
  vltest::MemArena arena{8u << 20};
  HdrFrontContext* ctx = nullptr;
  Flat flat;
  int P = 0;
  std::vector<u16> curves;
  std::vector<i16> wr, wd, wb;
  std::vector<u8> satLink, ghostDark, softRef, softAny, maskAny, maskBrightLow;
};

TEST_F(Targets, HighlightTransferOnlyUpToTwentyBrightCells) {
  for (int cells : {20, 21}) {
    Flat f;
    f.R = 225, f.D = 30, f.Y = 250;
    Build(f);
    // Set after Build, because each Build creates a new context.
    ctx->iGhostRefBrightCells = cells;
    ASSERT_EQ(HdrFront_GhostTargets(arena.h(), ctx, ctx->apWorkFrame, nullptr), 0);
    // a = 200: Y moves toward D by 200 / 16384 of the difference.
    const long a = 200, t = (30 * a + 250 * (16384 - a) + 16) >> 5;
    // With 20 cells, t = 4052016 >> 5 = 126625 and the result is 247; with 21 cells Y stays 250.
    const int want = cells <= 20 ? static_cast<int>((256 * t + 65536) >> 17) : 250;
    EXPECT_EQ(YAt(3, 4), want) << cells;
    // Checks the fixed-point expectation itself against the plain blend, 247.31.
    EXPECT_NEAR(want, cells <= 20 ? 250 - 220.0 * 200 / 16384 : 250, 1.0);
    TearDown();
    // Without this the fixture's own TearDown would destroy the same context again.
    ctx = nullptr;
  }
}

TEST_F(Targets, SaturationLinkBlendsTowardTheReferenceAndPlanesFollow) {
  Flat f;
  f.R = 90, f.Y = 170, f.D = 50, f.B = 210, f.satLink = 255;
  Build(f);
  ASSERT_EQ(HdrFront_GhostTargets(arena.h(), ctx, ctx->apWorkFrame, nullptr), 0);
  // The link weight 255 leaves 1/256 for the old luma: 23248 >> 8 = 90.
  const int Y = (255 * 90 + 170 + 128) >> 8;
  EXPECT_EQ(YAt(0, 0), Y);
  EXPECT_EQ(ctx->iDetailFlag, 1);
  for (int i = 0; i < W * H; ++i) {
    // 256 stands for no correction, so the planes hold 256, 286 and 136 here.
    ASSERT_EQ(ctx->pi16CorrRef[i], Y + 256 - 90);
    ASSERT_EQ(ctx->pi16CorrDark[i], Y + 256 - 60);  // dark curve lifts by 10
    ASSERT_EQ(ctx->pi16CorrBright[i], Y + 256 - 210);
  }
}

// The input weights sit in f; the trailing three are the values expected after the call.
struct WeightCase {
  const char* name;
  Flat f;
  int wr, wd, wb;  // expected
};

TEST_F(Targets, WeightRules) {
  // Must equal the uDarkLimit set in Build.
  const int L = 40;
  auto mk = [](int wr, int wd, int wb) {
    Flat f;
    f.wr = wr, f.wd = wd, f.wb = wb;
    return f;
  };
  std::vector<WeightCase> cases;
  {  // Wb > 128, nothing applies but the last rule.
    Flat f = mk(0, 100, 200);
    f.Y = 150;
    // The bright weight ends as what brings the sum to 256: 256 - 0 - 100 = 156, and 256 - 90 =
    // 166 in the next case.
    cases.push_back({"bright, last rule", f, 0, 100, 156});
  }
  {  // Wb > 128, mA set with mF clear: the dark frame takes mA.
    Flat f = mk(0, 0, 200);
    f.Y = 150, f.softRef = 90;
    cases.push_back({"bright, soft ref", f, 0, 90, 166});
  }
  {  // Both low, soft reference ghost on an empty dark weight.
    Flat f = mk(0, 0, 50);
    f.softRef = 70;
    // Here the sum stays at 120: a bright weight of 50 is not filled up to 256.
    cases.push_back({"low, soft ref", f, 0, 70, 50});
  }
  {  // Both low, no ghost: the bright weight follows the dark limit rule.
    Flat f = mk(10, 20, 100);
    f.Y = 50, f.B = 200;
    // (40 + 32 - 50) * 2 - 8 = 36, below the cap of 100, so the weight drops to 36.
    const int v = std::min((L + 32 - 50) * 2 + (192 - 200), 100);
    cases.push_back({"low, dark limit", f, 10, 20, v});
  }
  {  // A ghost anywhere stops the rules after the first.
    Flat f = mk(10, 20, 100);
    // Same input as the case before, since B defaults to 200; the mask alone keeps the weight at
    // 100 instead of 36.
    f.Y = 50, f.maskAny = 255;
    cases.push_back({"low, any ghost", f, 10, 20, 100});
  }
  for (const WeightCase& c : cases) {
    Build(c.f);
    ASSERT_EQ(HdrFront_GhostTargets(arena.h(), ctx, ctx->apWorkFrame, nullptr), 0) << c.name;
    EXPECT_EQ(wr[5 * P + 7], c.wr) << c.name;
    EXPECT_EQ(wd[5 * P + 7], c.wd) << c.name;
    EXPECT_EQ(wb[5 * P + 7], c.wb) << c.name;
    TearDown();
    ctx = nullptr;
  }
}

TEST_F(Targets, OnlyDropValuesOneAndTwoClearAWeight) {
  // The value 3 shows that the setting is compared as a number, not read as two bits: neither
  // weight is cleared.
  for (u32 drop : {1u, 2u, 3u}) {
    Flat f = {};
    f.wr = 50, f.wd = 200, f.wb = 100, f.Y = 20, f.D = 100;
    Build(f);
    ctx->uGhostDrop = drop;
    ASSERT_EQ(HdrFront_GhostTargets(arena.h(), ctx, ctx->apWorkFrame, nullptr), 0);
    // The equality works both ways: the weight must be zero for its own drop value and nonzero for
    // the others.
    EXPECT_EQ(wd[P + 1] == 0, drop == 1) << drop;
    EXPECT_EQ(wb[P + 1] == 0, drop == 2) << drop;
    TearDown();
    ctx = nullptr;
  }
}

TEST_F(Targets, EachAllocationFailingLeavesTheContextAsItWas) {
  Flat f;
  f.R = 230, f.Y = 240, f.wd = 200, f.ghostDark = 0, f.satLink = 100;
  Build(f);
  const std::vector<i16> wd0 = wd;
  int fours = 0;
  for (long nth = 1; nth < 60; ++nth) {
    // Taken after Build, so the usage check covers only what the call itself leaves allocated, on
    // success as well as on failure.
    const size_t before = arena.Used();
    const int y0 = YAt(2, 2);
    MMemTest_FailAllocation(nth, 0);
    const i32 rc = HdrFront_GhostTargets(arena.h(), ctx, ctx->apWorkFrame, nullptr);
    // Read before the hook is reset by the next call.
    const long made = MMemTest_AllocationCount();
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(arena.Used(), before) << nth;
    if (rc == 4 && nth <= 4) {
      ++fours;
      EXPECT_EQ(YAt(2, 2), y0) << nth;
      EXPECT_EQ(wd, wd0) << nth;
    }
    ASSERT_TRUE(rc == 0 || rc == 4) << nth;
    // Fewer allocations than nth means the planned failure never fired, so every allocation has
    // had its turn. Leaving before TearDown keeps the context for the fixture to destroy.
    if (made < nth) break;
    TearDown();
    Build(f);
  }
  EXPECT_EQ(fours, 4);  // M1/M2, A1, A3 and the zero plane
}

}  // namespace
