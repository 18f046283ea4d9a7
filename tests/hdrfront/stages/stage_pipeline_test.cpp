// The four three-frame stages in a row on a prepared shot of a real photo
// (building.jpg): identical frames align with zero shifts and give interior
// weights summing to 256; a shifted copy is found by the global search; the
// two block-stage halves give the same grids run in either order; wrong
// counts and formats do nothing but the geometry values.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/stages/hdr_stage_align.h"
#include "hdrfront/stages/hdr_stage_blocks.h"
#include "hdrfront/stages/hdr_stage_finish.h"
#include "platform/mmem.h"

namespace {

struct Frame {
  std::vector<u8> y, uv;
  ImageFrame f{};
};

const cv::Mat& Photo() {
  static const cv::Mat g = [] {
    cv::Mat m = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_GRAYSCALE), r;
    cv::resize(m, r, cv::Size(1024, 768), 0, 0, cv::INTER_AREA);
    return r;
  }();
  return g;
}

Frame Nv21(int dx, int dy) {
  const cv::Mat& p = Photo();
  Frame fr;
  const int w = p.cols, h = p.rows;
  fr.y.resize(static_cast<size_t>(w) * h);
  fr.uv.assign(static_cast<size_t>(w) * h / 2, 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = std::min(std::max(x - dx, 0), w - 1), sy = std::min(std::max(y - dy, 0), h - 1);
      fr.y[static_cast<size_t>(y) * w + x] = p.at<u8>(sy, sx);
    }
  fr.f.uPixFmt = 0x802;
  fr.f.iWidth = w;
  fr.f.iHeight = h;
  fr.f.pu8Plane[0] = fr.y.data();
  fr.f.pu8Plane[1] = fr.uv.data();
  fr.f.iPitch[0] = fr.f.iPitch[1] = w;
  return fr;
}

struct Shot {
  HdrFrontContext* c = nullptr;
  std::vector<Frame> fr;
  ImageFrame frames[3];
  i32 shifts[6] = {};
  explicit Shot(int dxB = 0, int dyB = 0) {
    EXPECT_EQ(HdrFront_Create(0, 0, &c), 0);
    EXPECT_EQ(HdrFrontTables_Attach(0, c), 0);
    fr.push_back(Nv21(0, 0));
    fr.push_back(Nv21(0, 0));
    fr.push_back(Nv21(dxB, dyB));
    for (int i = 0; i < 3; ++i) frames[i] = fr[i].f;
    EXPECT_EQ(HdrFront_PrepareFrames(0, c, frames, 3, nullptr), 0);
    c->iRefIdx = 0;
    c->frameSlotA = 1;
    c->frameSlotB = 2;
    c->iFrameCount = 3;
    // Identical exposures: the brightness-matching tables are identities.
    for (int k = 0; k < 256; ++k) identity[k] = static_cast<u8>(k);
    for (int s = 0; s < 2; ++s)
      if (!c->apu8ToRefLut[s]) {
        c->apu8ToRefLut[s] = identity;
        ownLut[s] = true;
      }
  }
  u8 identity[256];
  bool ownLut[2] = {false, false};
  ~Shot() {
    // Destroy frees the stages' weight grids, tile statistics and work buffers.
    for (int k = 0; k < 2; ++k)
      if (ownLut[k]) c->apu8ToRefLut[k] = nullptr;
    HdrFront_Destroy(0, c);
  }
  i32 RunAll() {
    i32 rc = HdrFront_FuseStageAlign(0, c, frames, 3, shifts, nullptr, nullptr);
    if (rc) return rc;
    rc = HdrFront_FuseStageBlocksFirst(0, c, frames, 3, shifts);
    if (rc) return rc;
    rc = HdrFront_FuseStageBlocksSecond(0, c, frames, 3, shifts);
    if (rc) return rc;
    return HdrFront_FuseStageFinish(0, c, frames, 3, shifts);
  }
};

TEST(StagePipeline, IdenticalFramesAlignAtZeroAndSumTo256) {
  Shot s;
  ASSERT_EQ(s.RunAll(), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s.shifts[k], 0) << k;
  EXPECT_EQ(s.c->aiStageConst[0], 256);
  EXPECT_EQ(s.c->aiStageConst[6], 8);
  EXPECT_EQ(s.c->blockGridWidth, 4 + 2);
  EXPECT_EQ(s.c->blockGridHeight, 3 + 2);
  const int W = s.c->iGridColsPad, H = s.c->iGridRowsPad;
  ASSERT_EQ(W, 34);
  ASSERT_EQ(H, 26);
  for (int y = 5; y < H - 4; ++y)
    for (int x = 5; x < W - 4; ++x) {
      const int i = y * W + x;
      EXPECT_EQ(s.c->weightGridRef[i] + s.c->weightGridA[i] + s.c->weightGridB[i], 256) << x << "," << y;
    }
  for (int i = 0; i < s.c->blockGridWidth * s.c->blockGridHeight; ++i) {
    EXPECT_EQ(s.c->api32DispX[0][i], 0);
    EXPECT_EQ(s.c->api32DispY[1][i], 0);
  }
  EXPECT_EQ(s.c->pBlockWork[0], nullptr);
}

TEST(StagePipeline, HalvesGiveTheSameGridsInEitherOrder) {
  Shot a, b;
  ASSERT_EQ(HdrFront_FuseStageAlign(0, a.c, a.frames, 3, a.shifts, nullptr, nullptr), 0);
  ASSERT_EQ(HdrFront_FuseStageAlign(0, b.c, b.frames, 3, b.shifts, nullptr, nullptr), 0);
  ASSERT_EQ(HdrFront_FuseStageBlocksFirst(0, a.c, a.frames, 3, a.shifts), 0);
  ASSERT_EQ(HdrFront_FuseStageBlocksSecond(0, a.c, a.frames, 3, a.shifts), 0);
  ASSERT_EQ(HdrFront_FuseStageBlocksSecond(0, b.c, b.frames, 3, b.shifts), 0);
  ASSERT_EQ(HdrFront_FuseStageBlocksFirst(0, b.c, b.frames, 3, b.shifts), 0);
  const int n = a.c->iGridColsPad * a.c->iGridRowsPad;
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(a.c->weightGridRef[i], b.c->weightGridRef[i]) << i;
    ASSERT_EQ(a.c->weightGridA[i], b.c->weightGridA[i]) << i;
    ASSERT_EQ(a.c->weightGridB[i], b.c->weightGridB[i]) << i;
  }
  // The first half alone fills the first bX (bY / 2) = 4 blocks: block row 0
  // (grid rows 1 .. 8) and nothing below.
  {
    Shot f;
    ASSERT_EQ(HdrFront_FuseStageAlign(0, f.c, f.frames, 3, f.shifts, nullptr, nullptr), 0);
    ASSERT_EQ(HdrFront_FuseStageBlocksFirst(0, f.c, f.frames, 3, f.shifts), 0);
    const int GW = f.c->iGridColsPad, GH = f.c->iGridRowsPad;
    int upper = 0, lower = 0;
    for (int y = 0; y < GH; ++y)
      for (int x = 0; x < GW; ++x) {
        const int v = f.c->weightGridRef[y * GW + x] | f.c->weightGridA[y * GW + x] | f.c->weightGridB[y * GW + x];
        (y >= 1 && y <= 8 ? upper : lower) += v != 0;
      }
    EXPECT_GT(upper, 0);
    EXPECT_EQ(lower, 0);
  }
  // Each half puts its work buffer pointer back.
  EXPECT_NE(a.c->pBlockWork[0], nullptr);
  const u8* w0 = a.c->pBlockWork[0];
  HdrFront_FuseStageBlocksFirst(0, a.c, a.frames, 3, a.shifts);
  EXPECT_EQ(a.c->pBlockWork[0], w0);
}

TEST(StagePipeline, WrongCountOrFormatOnlySetsGeometry) {
  Shot s;
  s.c->aiStageConst[3] = 0;
  EXPECT_EQ(HdrFront_FuseStageAlign(0, s.c, s.frames, 2, s.shifts, nullptr, nullptr), 0);
  EXPECT_EQ(s.c->aiStageConst[3], 8);
  EXPECT_EQ(s.c->weightGridA, nullptr);
  ImageFrame grey[3] = {s.frames[0], s.frames[1], s.frames[2]};
  grey[0].uPixFmt = 0x701;
  EXPECT_EQ(HdrFront_FuseStageAlign(0, s.c, grey, 3, s.shifts, nullptr, nullptr), 0);
  EXPECT_EQ(s.c->weightGridA, nullptr);
  EXPECT_EQ(HdrFront_FuseStageBlocksFirst(0, s.c, grey, 3, s.shifts), 0);
}

}  // namespace

namespace {

TEST(StagePipeline, ShiftedFrameIsFoundByTheGlobalSearch) {
  // The shifted copy is frame A here; the reference has bright tiles, so the
  // clip mode asks for frame A's search.
  Shot s(6, -4);
  s.c->frameSlotA = 2;
  s.c->frameSlotB = 1;
  ASSERT_EQ(HdrFront_FuseStageAlign(0, s.c, s.frames, 3, s.shifts, nullptr, nullptr), 0);
  ASSERT_TRUE(s.c->clipMode & 1u);
  // The copy holds photo(x - 6, y + 4): its pixel (x + 6, y - 4) shows the
  // reference's (x, y), a shift of (-6, 4).
  EXPECT_EQ(s.shifts[0], -6);
  EXPECT_EQ(s.shifts[1], 4);
  if (!(s.c->clipMode & 2u)) {
    EXPECT_EQ(s.shifts[2], 0);
    EXPECT_EQ(s.shifts[3], 0);
  }
  EXPECT_EQ(s.c->stGridShift[0], -6);
  EXPECT_EQ(s.c->stGridShift[2], 4);
  EXPECT_EQ(s.c->stGridShift[1], s.shifts[2]);
  EXPECT_EQ(s.c->stGridShift[3], s.shifts[3]);
  EXPECT_EQ(s.c->fuseMode, 0);
  // The rest of the stages run on the moved frame too: its windows are cut
  // at the shift, so the inner blocks weigh as for an unmoved copy.
  ASSERT_EQ(HdrFront_FuseStageBlocksFirst(0, s.c, s.frames, 3, s.shifts), 0);
  ASSERT_EQ(HdrFront_FuseStageBlocksSecond(0, s.c, s.frames, 3, s.shifts), 0);
  {
    Shot same;
    same.c->frameSlotA = 2;
    same.c->frameSlotB = 1;
    ASSERT_EQ(HdrFront_FuseStageAlign(0, same.c, same.frames, 3, same.shifts, nullptr, nullptr), 0);
    ASSERT_EQ(HdrFront_FuseStageBlocksFirst(0, same.c, same.frames, 3, same.shifts), 0);
    ASSERT_EQ(HdrFront_FuseStageBlocksSecond(0, same.c, same.frames, 3, same.shifts), 0);
    const int GW = s.c->iGridColsPad;
    for (int y = 9; y <= 16; ++y)      // block row 1
      for (int x = 9; x <= 24; ++x) {  // block columns 1 and 2
        const int i = y * GW + x;
        EXPECT_EQ(s.c->weightGridA[i], same.c->weightGridA[i]) << x << "," << y;
        EXPECT_EQ(s.c->weightGridRef[i], same.c->weightGridRef[i]) << x << "," << y;
      }
  }
  ASSERT_EQ(HdrFront_FuseStageFinish(0, s.c, s.frames, 3, s.shifts), 0);
  const int W = s.c->iGridColsPad, H = s.c->iGridRowsPad;
  for (int y = 5; y < H - 4; ++y)
    for (int x = 5; x < W - 4; ++x) {
      const int i = y * W + x;
      EXPECT_GE(s.c->weightGridRef[i] + s.c->weightGridA[i] + s.c->weightGridB[i], 256) << x << "," << y;
    }
}

}  // namespace

namespace {

TEST(StagePipeline, LargeShiftRulesOnEachSide) {
  // 1024 x 768: depth 5, so a component beyond 2^6 - 10 = 54 falls back to
  // the reference; a sum of components above 64 sets the large-shift value
  // (shifts the search finds exactly on this photo).
  struct Case {
    int dx, dy;
    i64 fuse;
    i32 large;
  } cases[] = {{54, 0, 0, 0}, {56, 0, 5, 0}, {40, 24, 0, 0}, {40, 26, 0, 10}};
  for (const Case& c : cases) {
    Shot s(-c.dx, -c.dy);  // the copy's shift is (dx, dy)
    s.c->frameSlotA = 2;
    s.c->frameSlotB = 1;
    ASSERT_EQ(HdrFront_FuseStageAlign(0, s.c, s.frames, 3, s.shifts, nullptr, nullptr), 0);
    ASSERT_EQ(s.shifts[0], c.dx) << c.dx << "," << c.dy;
    ASSERT_EQ(s.shifts[1], c.dy) << c.dx << "," << c.dy;
    EXPECT_EQ(s.c->fuseMode, c.fuse) << c.dx << "," << c.dy;
    EXPECT_EQ(s.c->largeShiftParam, c.large) << c.dx << "," << c.dy;
  }
}

}  // namespace
