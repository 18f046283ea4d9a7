// Ghost-region classification over small cell grids with a context holding
// the reference cell brightness: a single frame A mark grows to 5 x 5 and is
// excluded, the ring test on each side, frame B regions with and without
// kernel codes, the frame B flag limit of 10 and 100, the whole-frame
// fallback on each side of its gate, and the failure answers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hdrfront/stages/hdr_ghost_classify.h"
#include "support/fixtures.h"

namespace {

using Grid = std::vector<i16>;

struct Scene {
  int W, H;
  std::unique_ptr<HdrFrontContext> ctx;
  std::vector<u16> planes;
  Grid A, R, B, labels, shadow;
  Scene(int w, int h, i16 fill = 100) : W(w), H(h), ctx(new HdrFrontContext()) {
    ctx->iGridCols = W - 2;
    ctx->iGridRows = H - 2;
    ctx->iGridColsPad = W;
    ctx->iGridRowsPad = H;
    ctx->iRefIdx = 1;
    planes.assign(static_cast<size_t>(12) * W * H, 100);
    ctx->pu16Grid = planes.data();
    ctx->fuseThresholds[1] = 200;
    ctx->fuseThresholds[5] = 100;
    A.assign(W * H, fill);
    R.assign(W * H, 0);
    B.assign(W * H, fill);
    labels.assign(W * H, 0);
    shadow.assign(W * H, 100);
    ctx->shadowOffsetGridA = shadow.data();
  }
  i16& a(int x, int y) { return A[y * W + x]; }
  i16& b(int x, int y) { return B[y * W + x]; }
  // Reference cell brightness under grid cell (x, y).
  u16& ref(int x, int y) { return planes[static_cast<size_t>(W) * H + (y - 1) * (W - 2) + (x - 1)]; }
  i32 Run() {
    return HdrGhost_ClassifyRegions(0, ctx.get(), A.data(), R.data(), B.data(), labels.data(), W, H, W);
  }
};

TEST(GhostClassify, SingleFrameAMarkIsExcludedOverFiveByFive) {
  Scene s(16, 16);
  s.a(8, 8) = -2;
  ASSERT_EQ(s.Run(), 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool in = x >= 6 && x <= 10 && y >= 6 && y <= 10;
      EXPECT_EQ(s.a(x, y), in ? -1 : 100) << x << "," << y;
      EXPECT_EQ(s.R[y * 16 + x], in ? 256 : 0) << x << "," << y;
      EXPECT_EQ(s.b(x, y), 100);
    }
  EXPECT_EQ(s.ctx->fuseMode, 0);
}

TEST(GhostClassify, ZeroWeightSpreadsOverItsNeighbourhood) {
  Scene s(12, 12);
  s.a(5, 5) = 0;
  s.a(7, 5) = 1;  // a code keeps its place (and ends excluded)
  ASSERT_EQ(s.Run(), 0);
  for (int y = 4; y <= 6; ++y)
    for (int x = 4; x <= 6; ++x) EXPECT_EQ(s.a(x, y), 0) << x << "," << y;
  EXPECT_EQ(s.a(7, 5), -1);
  EXPECT_EQ(s.a(8, 5), 100);
}

TEST(GhostClassify, RingTestOnEachSide) {
  // The 5 x 5 region at 6 .. 10 with its 24 ring cells positive is enclosed;
  // one ring cell at 0 is not.
  for (i16 ringCell : {1, 0}) {
    Scene s(16, 16);
    for (int y = 6; y <= 10; ++y)
      for (int x = 6; x <= 10; ++x) s.a(x, y) = -2;
    s.a(5, 5) = ringCell;
    i32 enclosed = -1;
    EXPECT_EQ(HdrGhost_MeasureRegionA(0, s.ctx.get(), s.A.data(), 16, 16, 16, 6, 10, 6, 10, &enclosed), 0);
    EXPECT_EQ(enclosed, ringCell == 1 ? 1 : 0);
  }
  // Bright reference cells under the marks are counted above max(200, 224).
  Scene s(16, 16);
  for (int y = 6; y <= 10; ++y)
    for (int x = 6; x <= 10; ++x) s.a(x, y) = -2;
  s.ref(6, 6) = 224;
  s.ref(7, 6) = 225;
  s.ref(5, 5) = 255;  // not marked
  i32 enclosed = 0;
  EXPECT_EQ(HdrGhost_MeasureRegionA(0, s.ctx.get(), s.A.data(), 16, 16, 16, 6, 10, 6, 10, &enclosed), 1);
  s.ctx->fuseThresholds[1] = 230;
  s.ref(8, 6) = 231;
  EXPECT_EQ(HdrGhost_MeasureRegionA(0, s.ctx.get(), s.A.data(), 16, 16, 16, 6, 10, 6, 10, &enclosed), 1);
}

TEST(GhostClassify, FrameBRegionWithoutCodesIsTakenFromFrameB) {
  Scene s(16, 16);
  s.b(8, 8) = -4;
  ASSERT_EQ(s.Run(), 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool in = x >= 6 && x <= 10 && y >= 6 && y <= 10;
      EXPECT_EQ(s.b(x, y), in ? 256 : 100) << x << "," << y;
      EXPECT_EQ(s.a(x, y), in ? -1 : 100);
      EXPECT_EQ(s.R[y * 16 + x], in ? -1 : 0);
    }
}

// A 13 x 13 block of frame B marks holding `ones` kernel codes and 20 dark
// reference cells; after the clean-up the region is 17 x 17 less the codes.
Scene FlaggedB(int ones, i32 ghostModeB) {
  Scene s(24, 24);
  s.ctx->ghostModeB = ghostModeB;
  for (int y = 5; y <= 17; ++y)
    for (int x = 5; x <= 17; ++x) s.b(x, y) = -4;
  for (int k = 0; k < ones; ++k) s.b(7 + (k % 6) * 2, 8 + (k / 6) * 3) = 1;
  for (int y = 12; y <= 15; ++y)
    for (int x = 6; x <= 10; ++x) s.ref(x, y) = 0;
  return s;
}

TEST(GhostClassify, FrameBFlagLimitIsTenInModeThree) {
  struct Case {
    int ones;
    i32 mode;
    bool excluded;  // coded -1: frame B excluded; else frame B alone
  } cases[] = {{11, 3, true}, {10, 3, false}, {11, 0, false}};
  for (const Case& c : cases) {
    Scene s = FlaggedB(c.ones, c.mode);
    ASSERT_EQ(s.Run(), 0);
    EXPECT_EQ(s.b(12, 12), c.excluded ? -1 : 256) << c.ones << " mode " << c.mode;
    EXPECT_EQ(s.b(7, 8), -1);  // a kernel code ends excluded either way
    EXPECT_EQ(s.a(12, 12), c.excluded ? 100 : -1);
  }
}

TEST(GhostClassify, WideRegionFallsBackOnlyWithOpenGate) {
  struct Case {
    u32 gate;
    i32 lockA;
    i64 want;
  } cases[] = {{15, 0, 5}, {14, 0, 0}, {15, 1, 0}};
  for (const Case& c : cases) {
    Scene s(20, 20);
    s.ctx->ghostGate = c.gate;
    s.ctx->ghostLockA = c.lockA;
    for (int y = 6; y <= 13; ++y)
      for (int x = 0; x < 20; ++x) s.a(x, y) = -3;  // 8 rows, 12 after the spread: 240 > 100 cells
    ASSERT_EQ(s.Run(), 0);
    EXPECT_EQ(s.ctx->fuseMode, c.want) << c.gate << " " << c.lockA;
    // A region kept as it was ends as frame A with the reference excluded;
    // a coded one ends excluded.
    EXPECT_EQ(s.a(10, 10), c.want == 5 ? 256 : -1);
    EXPECT_EQ(s.R[10 * 20 + 10], c.want == 5 ? -1 : 256);
  }
  // Dark frame A cells under a kept full-weight region go to the reference.
  for (i16 shade : {31, 32}) {
    Scene s(20, 20);
    s.ctx->ghostGate = 15;
    for (int y = 6; y <= 13; ++y)
      for (int x = 0; x < 20; ++x) s.a(x, y) = -3;
    s.shadow[10 * 20 + 10] = shade;
    ASSERT_EQ(s.Run(), 0);
    EXPECT_EQ(s.a(10, 10), shade <= 31 ? 0 : 256);
    EXPECT_EQ(s.R[10 * 20 + 10], shade <= 31 ? 256 : -1);
  }
}

TEST(GhostClassify, FailureAnswers) {
  Scene s(12, 12);
  EXPECT_EQ(HdrGhost_ClassifyRegions(0, s.ctx.get(), nullptr, s.R.data(), s.B.data(), s.labels.data(), 12, 12, 12),
            2);
  EXPECT_EQ(HdrGhost_ClassifyRegions(0, s.ctx.get(), s.A.data(), nullptr, s.B.data(), s.labels.data(), 12, 12, 12),
            2);
  EXPECT_EQ(HdrGhost_MeasureRegionA(0, s.ctx.get(), nullptr, 12, 12, 12, 1, 2, 1, 2, nullptr), 2);
  s.a(5, 5) = -2;
  {
    vltest::AllocFailure af(1);
    EXPECT_EQ(s.Run(), 4);
  }
  // Frame B's recoding counters.
  Scene t(12, 12);
  t.b(5, 5) = -4;
  {
    vltest::AllocFailure af(3);  // after the region's two queues
    EXPECT_EQ(t.Run(), 4);
  }
}

}  // namespace
