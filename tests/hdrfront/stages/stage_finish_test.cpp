// Finishing stage on a context built by hand: identical frames (no marks)
// give interior weights summing to 256, a ghost mark ends excluded, the
// reference-alone and frame-B-alone overrides, the block-shift borders for
// widths on and off a block multiple, the work buffers released, and 4 for
// each allocation that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "hdrfront/hdr_front.h"
#include "hdrfront/stages/hdr_stage_finish.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// The context comes from HdrFront_Create and its grids from the heap handle,
// so HdrFront_Destroy releases them as it releases a real shot's.
struct Destroyer {
  void operator()(HdrFrontContext* c) const { HdrFront_Destroy(0, c); }
};

template <typename T>
T* Filled(size_t n, T v) {
  T* p = static_cast<T*>(MMemAlloc(0, n * sizeof(T)));
  for (size_t i = 0; i < n; ++i) p[i] = v;
  return p;
}

HdrFrontContext* Created() {
  HdrFrontContext* c = nullptr;
  EXPECT_EQ(HdrFront_Create(0, 0, &c), 0);
  return c;
}

struct Stage {
  std::unique_ptr<HdrFrontContext, Destroyer> ctx;
  ImageFrame frames[3] = {};
  i32* shifts[4];
  i16 *ref, *a, *b;
  int W, H, gX, gY;
  Stage(int width, int height, u32 fmt = 0x802) : ctx(Created()) {
    for (auto& f : frames) {
      f.uPixFmt = fmt;
      f.iWidth = width;
      f.iHeight = height;
    }
    ctx->aiStageConst[0] = 256;
    ctx->aiStageConst[6] = 8;
    const int bX = (width + 255) / 256, bY = (height + 255) / 256;
    gX = bX + 2;
    gY = bY + 2;
    ctx->blockGridWidth = gX;
    ctx->blockGridHeight = gY;
    W = (width + 31) / 32 + 2;
    H = (height + 31) / 32 + 2;
    ctx->iGridColsPad = W;
    ctx->iGridRowsPad = H;
    ctx->iGridCols = W - 2;
    ctx->iGridRows = H - 2;
    for (auto& s : shifts) s = Filled<i32>(static_cast<size_t>(gX) * gY, 0);
    ctx->api32DispX[0] = shifts[0];
    ctx->api32DispX[1] = shifts[1];
    ctx->api32DispY[0] = shifts[2];
    ctx->api32DispY[1] = shifts[3];
    ref = Filled<i16>(static_cast<size_t>(W) * H, 86);
    a = Filled<i16>(static_cast<size_t>(W) * H, 85);
    b = Filled<i16>(static_cast<size_t>(W) * H, 85);
    ctx->weightGridRef = ref;
    ctx->weightGridA = a;
    ctx->weightGridB = b;
  }
  i32 Run(const i32* al = nullptr) {
    static const i32 zero[4] = {0, 0, 0, 0};
    return HdrFront_FuseStageFinish(0, ctx.get(), frames, 3, al ? al : zero);
  }
};

bool Interior(int x, int y, int W, int H) { return x > 4 && x < W - 4 && y > 4 && y < H - 4; }

TEST(StageFinish, IdenticalFramesSumTo256Inside) {
  Stage s(640, 480);
  ASSERT_EQ(s.Run(), 0);
  for (int y = 0; y < s.H; ++y)
    for (int x = 0; x < s.W; ++x) {
      const int i = y * s.W + x;
      if (Interior(x, y, s.W, s.H) && y < s.H - 4) EXPECT_EQ(s.ref[i] + s.a[i] + s.b[i], 256) << x << "," << y;
      EXPECT_GE(s.a[i], 0);
    }
  EXPECT_EQ(s.ctx->fuseMode, 0);
}

TEST(StageFinish, GhostMarkEndsWithReference) {
  // A lone mark is cleaned away as isolated; a 2 x 2 block of marks stays.
  Stage lone(800, 640);
  lone.a[10 * lone.W + 12] = -2;
  ASSERT_EQ(lone.Run(), 0);
  EXPECT_EQ(lone.a[10 * lone.W + 12], 85);
  Stage s(800, 640);
  for (int y = 10; y <= 11; ++y)
    for (int x = 12; x <= 13; ++x) s.a[y * s.W + x] = -2;
  ASSERT_EQ(s.Run(), 0);
  // Frame A is excluded around the mark and the reference takes the cell.
  EXPECT_EQ(s.a[10 * s.W + 12], 0);
  EXPECT_EQ(s.ref[10 * s.W + 12] + s.b[10 * s.W + 12], 256);
  EXPECT_GT(s.ref[10 * s.W + 12], 86);
  // Far from it the weights stay as they were.
  EXPECT_EQ(s.a[10 * s.W + 22], 85);
}

TEST(StageFinish, OverridesAndWrongCalls) {
  {
    Stage s(640, 480);
    s.ctx->fuseMode = 5;
    s.Run();
    for (int i = 0; i < s.W * s.H; ++i) {
      ASSERT_EQ(s.ref[i], 255);
      ASSERT_EQ(s.a[i], 0);
      ASSERT_EQ(s.b[i], 0);
    }
  }
  {
    Stage s(640, 480);
    s.ctx->fuseOverride = 16;
    s.shifts[1][7] = 9;
    s.Run();
    for (int i = 0; i < s.W * s.H; ++i) ASSERT_EQ(s.b[i], 255);
    EXPECT_EQ(s.shifts[1][7], 0);
  }
  for (u32 fmt : {0x701u, 0x604u, 0x804u}) {
    Stage s(640, 480, fmt);
    s.a[40] = -2;
    s.Run();
    EXPECT_EQ(s.a[40], -2) << std::hex << fmt;
  }
  for (u32 fmt : {0x501u, 0x503u, 0x601u, 0x603u, 0x801u, 0x803u}) EXPECT_TRUE(HdrFront_StageFormat(fmt));
  for (u32 fmt : {0x502u, 0x504u, 0x600u, 0x800u, 0x804u}) EXPECT_FALSE(HdrFront_StageFormat(fmt));
  Stage s(640, 480);
  s.a[40] = -2;
  EXPECT_EQ(HdrFront_FuseStageFinish(0, s.ctx.get(), s.frames, 2, nullptr), 0);
  EXPECT_EQ(s.a[40], -2);
}

TEST(StageFinish, BlockShiftBordersOnAndOffABlockMultiple) {
  // 512 wide: bX = 2, a multiple, column 3 takes column 2. 600 wide: bX = 3,
  // columns 3 and 4 take column 2. Rows likewise with 300 (bY = 2, off).
  for (int width : {512, 600}) {
    Stage s(width, 300);
    i32* g = s.shifts[0];
    for (int y = 0; y < s.gY; ++y)
      for (int x = 0; x < s.gX; ++x) g[y * s.gX + x] = 10 * y + x;
    s.Run();
    const int bX = (width + 255) / 256;
    for (int r = 0; r < s.gY; ++r) {
      const int sr = r == 0 ? 1 : (r >= 2 ? 1 : r);  // bY = 2, off a multiple: rows 2, 3 take row 1
      EXPECT_EQ(g[r * s.gX + 0], 10 * sr + 1) << width << " row " << r;
      if (width % 256 == 0) {
        EXPECT_EQ(g[r * s.gX + bX + 1], 10 * sr + bX);
      } else {
        EXPECT_EQ(g[r * s.gX + bX], 10 * sr + bX - 1);
        EXPECT_EQ(g[r * s.gX + bX + 1], 10 * sr + bX - 1);
      }
    }
  }
}

TEST(StageFinish, WorkBuffersReleasedAndNoMemoryAnswers4) {
  Stage s(640, 480);
  s.ctx->pBlockWork[0] = static_cast<u8*>(MMemAlloc(0, 100));
  s.ctx->pBlockWork[1] = static_cast<u8*>(MMemAlloc(0, 100));
  s.a[10 * s.W + 10] = -2;
  s.ctx->fuseOverride = 16;
  {
    vltest::AllocFailure af(1, true);
    EXPECT_EQ(s.Run(), 4);
  }
  EXPECT_EQ(s.ctx->pBlockWork[0], nullptr);
  EXPECT_EQ(s.ctx->pBlockWork[1], nullptr);
  EXPECT_EQ(s.a[10 * s.W + 10], -2);  // weight processing not done
  EXPECT_EQ(s.b[0], 85);               // nor the override
  // Without block-shift grids there is nothing to finish: 0, the override
  // applies.
  Stage t(640, 480);
  MMemFree(0, t.shifts[3]);
  t.ctx->api32DispY[1] = nullptr;
  t.ctx->fuseOverride = 16;
  EXPECT_EQ(t.Run(), 0);
  EXPECT_EQ(t.b[0], 255);
}

// Every allocation of the stage in turn (the scratch grid, the region
// classification's queues for a ghost mark, the three smoothing passes):
// 4; one past the last: the unfailed result.
TEST(StageFinish, EachAllocationFailureAnswers4) {
  auto marked = [](Stage& s) {
    for (int y = 10; y <= 11; ++y)
      for (int x = 12; x <= 13; ++x) s.a[y * s.W + x] = -2;
  };
  Stage clean(800, 640);
  marked(clean);
  long total = 0;
  {
    vltest::AllocFailure count(1L << 40);
    ASSERT_EQ(clean.Run(), 0);
    total = count.Count();
  }
  ASSERT_GE(total, 6);  // scratch, two queues, three smoothing passes
  for (long nth = 1; nth <= total + 1; ++nth) {
    Stage s(800, 640);
    marked(s);
    i32 rc;
    {
      vltest::AllocFailure af(nth);
      rc = s.Run();
    }
    if (nth > total) {
      EXPECT_EQ(rc, 0);
      const size_t n = static_cast<size_t>(s.W) * s.H;
      EXPECT_TRUE(std::equal(s.ref, s.ref + n, clean.ref));
      EXPECT_TRUE(std::equal(s.a, s.a + n, clean.a));
      EXPECT_TRUE(std::equal(s.b, s.b + n, clean.b));
    } else {
      EXPECT_EQ(rc, 4) << "allocation " << nth << " of " << total;
    }
  }
}

}  // namespace
