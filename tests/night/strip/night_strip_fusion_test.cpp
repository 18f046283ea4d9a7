// The block fusions on synthetic levels whose differences set known
// exponents: weights, deficits and the completion threshold read through
// the weight map, the chroma sums beyond the tables, gross mismatches.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "night/night_image.h"
#include "night/strip/night_strip.h"

namespace {

// N NV21 levels of 64 x 64 (flat luma and chroma per frame), their smoothed
// images, a 48 x 48 destination (overlaps of 8) and the work record.
struct FineRig {
  int N;
  std::vector<ImageFrame> levels, smoothed;
  ImageFrame dst{}, guideA{}, guideB{};
  NightStripWork work{};
  NightWeightTables tables{};
  std::vector<i16> rows;
  u32 fmt;
  FineRig(int n, i32 strength, i32 window, u32 format = PIXFMT_NV21)
      : N(n), levels(n), smoothed(n), rows(64 + 200), fmt(format) {
    for (int i = 0; i < N; ++i) {
      NightImg_Alloc(0, 64, 64, fmt, &levels[i], 0, 0);
      NightImg_Alloc(0, 64, 64, fmt, &smoothed[i], 0, 0);
    }
    NightImg_Alloc(0, 48, 48, fmt, &dst, 0, 0);
    NightImg_Alloc(0, 48, 48, PIXFMT_GRAY8, &guideA, 0, 0);
    NightImg_Alloc(0, 48, 48, PIXFMT_GRAY8, &guideB, 0, 0);
    std::memset(guideA.pu8Plane[0], 0, static_cast<size_t>(guideA.iPitch[0]) * 48);
    NightStrip_FuseWorkAlloc(0, N, NightStrip_FuseBlocks(64), &work.fuse);
    work.rowScratch = rows.data();
    work.completionOn = 1;
    work.smoothSel = 4;
    tables.window = window;
    i32 s[8];
    for (i32& v : s) v = strength;
    NightStrip_WeightTablesBuild(0, &tables, s, 8);
  }
  ~FineRig() {
    for (int i = 0; i < N; ++i) NightImg_Free(0, &levels[i]), NightImg_Free(0, &smoothed[i]);
    NightImg_Free(0, &dst);
    NightImg_Free(0, &guideA);
    NightImg_Free(0, &guideB);
    NightStrip_FuseWorkFree(0, N, &work.fuse);
    NightStrip_WeightTablesFree(0, &tables);
  }
  void Fill(int i, u8 y, u8 v, u8 u) {
    ImageFrame& f = levels[i];
    for (int r = 0; r < 64; ++r) std::memset(f.pu8Plane[0] + r * f.iPitch[0], y, 64);
    if (fmt == PIXFMT_I420) {
      for (int r = 0; r < 32; ++r) {
        std::memset(f.pu8Plane[1] + r * f.iPitch[1], u, 32);
        std::memset(f.pu8Plane[2] + r * f.iPitch[2], v, 32);
      }
      return;
    }
    for (int r = 0; r < 32; ++r)
      for (int x = 0; x < 32; ++x) f.pu8Plane[1][r * f.iPitch[1] + 2 * x] = v, f.pu8Plane[1][r * f.iPitch[1] + 2 * x + 1] = u;
  }
  i32 Fine(bool withB = true) {
    const i32 ov[4] = {8, 8, 8, 8};
    return NightStrip_FuseFine(levels.data(), &dst, smoothed.data(), &guideA, &work, N, tables.luma[0],
                               tables.chroma[0], tables.recip, 0, 0, ov, tables.window, withB ? &guideB : nullptr, 1);
  }
  u8 B(int y, int x) const { return guideB.pu8Plane[0][y * guideB.iPitch[0] + x]; }
  u8 Y(int y, int x) const { return dst.pu8Plane[0][y * dst.iPitch[0] + x]; }
  u8 C(int y, int x) const { return dst.pu8Plane[1][y * dst.iPitch[1] + x]; }
};

}  // namespace

// Strength 5 at window 5: a luma offset of 1 gives exponent 7, 3 gives 5,
// 6 gives 0. With two frames and no completion the weight map holds
// 2^e - 1; the output is the weighted mean with the reference at 256.
TEST(NightStripFine, WeightMapFollowsTheExponents) {
  const struct {
    u8 offset;
    int e;
  } cases[] = {{0, 8}, {1, 7}, {3, 5}, {6, 0}};
  for (const auto& c : cases) {
    FineRig rig(2, 5, 5);
    rig.work.completionOn = 0;
    rig.Fill(0, 100, 128, 128);
    rig.Fill(1, static_cast<u8>(100 + c.offset), 128, 128);
    ASSERT_EQ(rig.Fine(), VL_OK);
    const int w = 1 << c.e;
    EXPECT_EQ(rig.B(20, 20), w - 1) << int(c.offset);
    const int expect = (256 * 100 + w * (100 + c.offset)) * 2 / (256 + w);
    EXPECT_NEAR(rig.Y(20, 20), (expect + 1) / 2, 1) << int(c.offset);
  }
}

// Completion: a deficit of 63 (one frame at weight 1, one at full weight)
// leaves the block alone; 64 (two frames at weight 32) completes it with
// trunc(64 x 0.6) = 38 of weight from the flat reference, or 160 where the
// guide map marks the block (factor 2.5).
TEST(NightStripFine, CompletionStartsAtDeficit64) {
  const struct {
    u8 a, b;
    bool guided;
    int mapValue;
  } cases[] = {{6, 0, false, (1 + 256) / 2 - 1}, {3, 3, false, (64 + 38) / 2 - 1}, {3, 3, true, (64 + 160) / 2 - 1}};
  for (const auto& c : cases) {
    FineRig rig(3, 5, 5);
    rig.Fill(0, 100, 128, 128);
    rig.Fill(1, static_cast<u8>(100 + c.a), 128, 128);
    rig.Fill(2, static_cast<u8>(100 + c.b), 128, 128);
    if (c.guided) std::memset(rig.guideA.pu8Plane[0], 128, static_cast<size_t>(rig.guideA.iPitch[0]) * 48);
    ASSERT_EQ(rig.Fine(), VL_OK);
    EXPECT_EQ(rig.B(24, 24), c.mapValue) << int(c.a) << " " << c.guided;
  }
  EXPECT_EQ(NightStrip_CompletionFactor(4, false), 0.6);
  EXPECT_EQ(NightStrip_CompletionFactor(5, false), 0.8);
  EXPECT_EQ(NightStrip_CompletionFactor(6, false), 0.8);
  EXPECT_EQ(NightStrip_CompletionFactor(7, false), 1.0);
  EXPECT_EQ(NightStrip_CompletionFactor(8, false), 1.2);
}

// Chroma window sums reach w x w x 510 while the tables hold w x w x 256
// entries: a gross chroma mismatch (sums of 6350 and 6400 at window 5) gets
// the table's last exponent, 0, not the first entry of the next table.
TEST(NightStripFine, GrossChromaMismatchWeighsLeast) {
  for (int delta : {127, 128}) {
    FineRig rig(2, 5, 5);
    rig.work.completionOn = 0;
    rig.Fill(0, 100, 64, 64);
    rig.Fill(1, 100, static_cast<u8>(64 + delta), 64);
    ASSERT_EQ(rig.Fine(), VL_OK);
    EXPECT_EQ(rig.B(20, 20), 0) << delta;
    EXPECT_LE(rig.C(10, 20), 65) << delta;
  }
}

// The 2 x 2 level fusion: a frame that differs by 255 everywhere adds weight
// 1 against the reference's 256; identical frames give the reference.
TEST(NightStripLevel, GrossMismatchAndIdenticalFrames) {
  for (int window : {1, 3, 5}) {
    FineRig rig(2, 5, window);
    // 2 x 2 blocks of a 64-wide level: more blocks per row than the fine
    // fusion's 4 x 4 ones.
    NightStrip_FuseWorkFree(0, 2, &rig.work.fuse);
    ASSERT_EQ(NightStrip_FuseWorkAlloc(0, 2, 40, &rig.work.fuse), VL_OK);
    ImageFrame* sm[2] = {&rig.smoothed[0], &rig.smoothed[1]};
    std::vector<u32> acc(64 + 256);
    const i32 ov[4] = {4, 4, 4, 4};
    ImageFrame out{};
    NightImg_Alloc(0, 56, 56, PIXFMT_NV21, &out, 0, 0);
    rig.Fill(0, 0, 0, 0);
    rig.Fill(1, 255, 255, 255);
    ASSERT_EQ(NightStrip_FuseLevelEntry(rig.levels.data(), &out, sm, &rig.work.fuse, &rig.tables, 0, 0, 2, 4,
                                        acc.data(), ov),
              VL_OK);
    EXPECT_EQ(out.pu8Plane[0][20 * out.iPitch[0] + 20], 1) << window;
    EXPECT_EQ(out.pu8Plane[1][10 * out.iPitch[1] + 20], 1) << window;
    rig.Fill(1, 0, 0, 0);
    rig.Fill(0, 77, 90, 140);
    rig.Fill(1, 77, 90, 140);
    ASSERT_EQ(NightStrip_FuseLevelEntry(rig.levels.data(), &out, sm, &rig.work.fuse, &rig.tables, 0, 0, 2, 4,
                                        acc.data(), ov),
              VL_OK);
    for (int y = 0; y < 56; ++y)
      for (int x = 0; x < 56; ++x) ASSERT_EQ(out.pu8Plane[0][y * out.iPitch[0] + x], 77);
    EXPECT_EQ(out.pu8Plane[1][5 * out.iPitch[1] + 7], 140);
    NightImg_Free(0, &out);
  }
}

// The same clamp in the 2 x 2 level fusion: equal luma, chroma 127 and 128
// apart (sums of 6350 and 6400 at window 5); the frame adds weight 1 at most.
TEST(NightStripLevel, GrossChromaMismatchWeighsLeast) {
  for (int delta : {127, 128}) {
    FineRig rig(2, 5, 5);
    NightStrip_FuseWorkFree(0, 2, &rig.work.fuse);
    ASSERT_EQ(NightStrip_FuseWorkAlloc(0, 2, 40, &rig.work.fuse), VL_OK);
    ImageFrame* sm[2] = {&rig.smoothed[0], &rig.smoothed[1]};
    std::vector<u32> acc(64 + 256);
    const i32 ov[4] = {4, 4, 4, 4};
    ImageFrame out{};
    NightImg_Alloc(0, 56, 56, PIXFMT_NV21, &out, 0, 0);
    rig.Fill(0, 100, 64, 64);
    rig.Fill(1, 100, static_cast<u8>(64 + delta), 64);
    ASSERT_EQ(NightStrip_FuseLevelEntry(rig.levels.data(), &out, sm, &rig.work.fuse, &rig.tables, 0, 0, 2, 4,
                                        acc.data(), ov),
              VL_OK);
    EXPECT_EQ(out.pu8Plane[0][20 * out.iPitch[0] + 20], 100) << delta;
    EXPECT_LE(out.pu8Plane[1][10 * out.iPitch[1] + 20], 65) << delta;
    NightImg_Free(0, &out);
  }
}

// Three-plane completion adds up to 512 weight with no deficit test: 12
// flat frames weigh 256 x 12 + 4 x 128 = 3584, past 256 x 12 + 1 entries;
// the output keeps the level (a table of 3085 entries would brighten it).
TEST(NightStripFine, TwelvePlanarFramesWithCompletionKeepTheLevel) {
  for (int n : {10, 11, 12}) {
    FineRig rig(n, 5, 5, PIXFMT_I420);
    for (int i = 0; i < n; ++i) rig.Fill(i, 100, 140, 90);
    ASSERT_EQ(rig.Fine(false), VL_OK);
    EXPECT_EQ(rig.Y(20, 20), 100) << n;
    EXPECT_EQ(rig.dst.pu8Plane[1][10 * rig.dst.iPitch[1] + 10], 90) << n;
    EXPECT_EQ(rig.dst.pu8Plane[2][10 * rig.dst.iPitch[2] + 10], 140) << n;
  }
}


