// Correction-plane storage, the replicated border and the merge row
// buffers; release of the shared blocks through the heap handle.
#include <gtest/gtest.h>

#include "hdrfront/hdr_front.h"
#include "support/mem_arena.h"
#include "platform/mmem.h"
#include "proc_fixture.h"

namespace {

// Runs the correction-plane calls in the order they depend on: allocation takes the plane size
// from the first work frame, preparation borders the filled planes in place and makes the row
// blocks, and release drops them. The fixture holds a context in an arena with a 7 x 5 work frame
// and a source descriptor that carries only dimensions. Gather snapshots the plane pointers, so it
// has to run again after an allocation that may have moved them. The release tests use handle 0,
// the heap, instead.
struct Planes : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(HdrFront_Create(arena.h(), 0, &ctx), 0);
    ctx->apWorkFrame[0] = proctest::WorkFromRule(arena.h(), W, H, [](int, int, int) { return 0; });
    src.iWidth = 4000;
    src.iHeight = 3000;
    ctx->pSrcFrames = &src;
  }
  void TearDown() override {
    // src is a member of the fixture, not a block of the arena, so the context lets go of it
    // before it is destroyed.
    ctx->pSrcFrames = nullptr;
    HdrFront_Destroy(arena.h(), ctx);
  }
  i16* All[9] = {};
  // The order groups the planes by block: plane i lies in block i / 3, and All[0], All[3] and
  // All[6] are block starts.
  void Gather() {
    i16* a[9] = {ctx->pi16CorrRef, ctx->pi16CorrDark, ctx->pi16CorrBright, ctx->api16CorrExtra[0],
                 ctx->api16CorrExtra[1], ctx->api16CorrExtra[2], ctx->api16CorrExtra[3],
                 ctx->api16CorrExtra[4], ctx->api16CorrExtra[5]};
    for (int i = 0; i < 9; ++i) All[i] = a[i];
  }
  static constexpr int W = 7, H = 5;
  // One plane with its border: 9 x 7 = 63 cells, of which the packed values before bordering fill
  // the first 35.
  static constexpr size_t N = (W + 2) * (H + 2);
  vltest::MemArena arena{8u << 20};
  HdrFrontContext* ctx = nullptr;
  ImageFrame src{};
};

TEST_F(Planes, NineZeroedPlanesInThreeBlocksAndASecondCallReplacesThem) {
  ASSERT_EQ(HdrFront_AllocCorrectionPlanes(arena.h(), ctx, ctx->apWorkFrame), 0);
  EXPECT_EQ(ctx->iPlaneW, W);
  EXPECT_EQ(ctx->iPlaneH, H);
  EXPECT_EQ(ctx->iPlanePitch, ctx->apWorkFrame[0]->iPitch[0]);
  Gather();
  // Just the first plane of a triple is an allocation; the other two are interior pointers 63 and
  // 126 cells on and must not be freed by themselves.
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(All[3 * t + 1], All[3 * t] + N);
    EXPECT_EQ(All[3 * t + 2], All[3 * t] + 2 * N);
    for (size_t i = 0; i < 3 * N; ++i) ASSERT_EQ(All[3 * t][i], 0);
  }
  // Marks the planes so that zeros after the second call prove a fresh clear even if the arena
  // hands the same memory out again.
  for (int i = 0; i < 9; ++i) All[i][0] = 99;
  const size_t used = arena.Used();
  ASSERT_EQ(HdrFront_AllocCorrectionPlanes(arena.h(), ctx, ctx->apWorkFrame), 0);
  EXPECT_EQ(arena.Used(), used);  // the first blocks were released
  Gather();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(All[i][0], 0);
}

TEST_F(Planes, AFailedTripleKeepsTheEarlierOnes) {
  for (long nth = 1; nth <= 3; ++nth) {
    ASSERT_EQ(HdrFront_AllocCorrectionPlanes(arena.h(), ctx, ctx->apWorkFrame), 0);
    Gather();
    i16* before[9];
    std::copy(All, All + 9, before);
    MMemTest_FailAllocation(nth, 0);
    EXPECT_EQ(HdrFront_AllocCorrectionPlanes(arena.h(), ctx, ctx->apWorkFrame), 4) << nth;
    MMemTest_FailAllocation(0, 0);
    Gather();
    // The triples are replaced one at a time, so a failure at nth = 2 comes after planes 0 to 2
    // were renewed and must leave the pointers of planes 3 to 8 alone.
    for (int i = 3 * (nth - 1); i < 9; ++i) EXPECT_EQ(All[i], before[i]) << nth << " " << i;
  }
}

TEST(HdrFrontPadPlane16, BorderRepeatsTheNearestEdgeValue) {
  const int w = 5, h = 3;
  std::vector<i16> plane((w + 2) * (h + 2)), scratch((w + 2) * (h + 2));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) plane[y * w + x] = static_cast<i16>(100 * y + x - 7);
  // Padding happens in place and overwrites the packed input, so the expected values come from
  // this copy.
  const std::vector<i16> flat(plane.begin(), plane.begin() + w * h);
  HdrFront_PadPlane16(plane.data(), scratch.data(), w, h);
  for (int y = -1; y <= h; ++y)
    for (int x = -1; x <= w; ++x) {
      const int cy = std::min(std::max(y, 0), h - 1), cx = std::min(std::max(x, 0), w - 1);
      // Rows grow from w to w + 2 cells. The far corner x = 5, y = 3 is cell 4 * 7 + 6 = 34 and
      // repeats flat[14] = 197.
      EXPECT_EQ(plane[(y + 1) * (w + 2) + x + 1], flat[cy * w + cx]) << x << "," << y;
    }
}

TEST_F(Planes, PrepareBordersEveryPlaneAndMakesEightRowBlocks) {
  ASSERT_EQ(HdrFront_AllocCorrectionPlanes(arena.h(), ctx, ctx->apWorkFrame), 0);
  Gather();
  for (int i = 0; i < 9; ++i)
    for (int e = 0; e < W * H; ++e) All[i][e] = static_cast<i16>(i * 1000 + e);
  // Coefficient planes (the refinement keeps both in one block).
  std::vector<i16> coef(N);
  for (int e = 0; e < W * H; ++e) coef[e] = static_cast<i16>(-e);
  std::vector<u32> coefB(N);
  u32* b = coefB.data();
  // Values above 65535 show that the border pass keeps the full 32 bits of this plane.
  for (int e = 0; e < W * H; ++e) b[e] = 70000u + e;
  ctx->pi16CoefA = coef.data();
  ctx->pu32CoefB = b;
  ASSERT_EQ(HdrFront_PrepareCorrectionRows(arena.h(), ctx), 0);
  auto at = [](int x, int y) { return std::min(std::max(y, 0), H - 1) * W + std::min(std::max(x, 0), W - 1); };
  for (int y = -1; y <= H; ++y)
    for (int x = -1; x <= W; ++x) {
      const int o = (y + 1) * (W + 2) + x + 1;
      for (int i = 0; i < 9; ++i) ASSERT_EQ(All[i][o], i * 1000 + at(x, y)) << i << " " << x << "," << y;
      ASSERT_EQ(coef[o], -at(x, y));
      ASSERT_EQ(b[o], 70000u + at(x, y));
    }
  // The vectors own this storage, so the context must not still hold it when TearDown destroys the
  // context.
  ctx->pi16CoefA = nullptr;
  ctx->pu32CoefB = nullptr;
  // Input width 4000: blocks of 28 x 4064 bytes, row r at r x 2 x 4064 bytes.
  for (int k = 0; k < 8; ++k) {
    const u8* base = static_cast<const u8*>(ctx->apu16MergeRow[0][k]);
    ASSERT_NE(base, nullptr);
    for (int r = 0; r < 11; ++r)
      EXPECT_EQ(static_cast<const u8*>(ctx->apu16MergeRow[r][k]) - base, r * 2 * 4064) << k << " " << r;
    for (int i = 0; i < 28 * 4064; ++i) ASSERT_EQ(base[i], 0) << k;
    for (int j = 0; j < k; ++j) EXPECT_GE(std::abs(base - static_cast<const u8*>(ctx->apu16MergeRow[0][j])), 28 * 4064);
  }
}

TEST_F(Planes, PrepareFailuresAnswerFour) {
  // 1: the scratch block; 2..9: the row blocks (those made stay owned).
  for (long nth = 1; nth <= 9; ++nth) {
    ASSERT_EQ(HdrFront_AllocCorrectionPlanes(arena.h(), ctx, ctx->apWorkFrame), 0);
    const size_t before = arena.Used();
    MMemTest_FailAllocation(nth, 0);
    EXPECT_EQ(HdrFront_PrepareCorrectionRows(arena.h(), ctx), 4) << nth;
    MMemTest_FailAllocation(0, 0);
    // With the scratch block refused nothing has been made yet, so usage must not move.
    if (nth == 1) {
      EXPECT_EQ(arena.Used(), before);
    }
    HdrFront_ReleaseBuffers(arena.h(), ctx);
    ctx->apWorkFrame[0] = proctest::WorkFromRule(arena.h(), W, H, [](int, int, int) { return 0; });
  }
}

// The role-named cell grids point into the cell planes' block: released
// with it, never left pointing at freed memory.
TEST(HdrFrontReleaseBuffers, CellGridViewsGoWithTheirPlanes) {
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(0, 0, &ctx), 0);
  ctx->pu16Grid = static_cast<u16*>(MMemAlloc(0, 12 * 16 * sizeof(u16)));
  const i16* g = reinterpret_cast<const i16*>(ctx->pu16Grid);
  ctx->shadowOffsetGridA = ctx->corrGridAux = ctx->highlightOffsetGrid = g;
  ctx->refChromaGrid0 = ctx->refChromaGrid1 = ctx->chromaOffsetGrid0 = ctx->chromaOffsetGrid1 = g;
  HdrFront_ReleaseBuffers(0, ctx);
  EXPECT_EQ(ctx->pu16Grid, nullptr);
  for (const i16* v : {ctx->shadowOffsetGridA, ctx->corrGridAux, ctx->highlightOffsetGrid, ctx->refChromaGrid0,
                       ctx->refChromaGrid1, ctx->chromaOffsetGrid0, ctx->chromaOffsetGrid1})
    EXPECT_EQ(v, nullptr);
  HdrFront_Destroy(0, ctx);
}

TEST(HdrFrontReleaseBuffers, FreesSharedBlocksOnceOnTheHeap) {
  // Through the heap handle an interior pointer handed to free would abort.
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(0, 0, &ctx), 0);
  ctx->apWorkFrame[0] = proctest::WorkFromRule(0, 9, 6, [](int, int, int) { return 1; });
  ImageFrame src{};
  src.iWidth = 64;
  ctx->pSrcFrames = &src;
  ASSERT_EQ(HdrFront_AllocCorrectionPlanes(0, ctx, ctx->apWorkFrame), 0);
  ASSERT_EQ(HdrFront_PrepareCorrectionRows(0, ctx), 0);
  ctx->pi16CoefA = static_cast<i16*>(MMemAlloc(0, 6 * 11 * 8 * sizeof(i16)));
  // A 9 x 6 frame has 11 x 8 = 88 cells with its border, so the second plane starts 88 cells into
  // the first one's block and is no allocation of its own. Both are set after the prepare call,
  // which would otherwise border them.
  ctx->pu32CoefB = reinterpret_cast<u32*>(ctx->pi16CoefA + 11 * 8);
  HdrFront_ReleaseBuffers(0, ctx);
  EXPECT_EQ(ctx->pi16CorrBright, nullptr);
  EXPECT_EQ(ctx->api16CorrExtra[5], nullptr);
  EXPECT_EQ(ctx->apu16MergeRow[10][7], nullptr);
  EXPECT_EQ(ctx->pu32CoefB, nullptr);
  ctx->pSrcFrames = nullptr;
  HdrFront_Destroy(0, ctx);
}

}  // namespace
