// Fusion mask pass: the two mask helpers against brute-force loops and
// cv::copyMakeBorder, and the pass on a photo bracket (opencv-doc's home.jpg) with fixture stages
// (ghost cells placed by the test, a recording face-thread join and CNN
// pass): the dark weight where the bright frame clips, the ghost component
// rules on both sides, the CNN rotation per orientation code, allocation
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "support/threads_alive.h"
#include "fuse_support.h"
#include "common/worker_pool.h"
#include "hdrpipe/fuse/hdr_fusion_masks.h"
#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_guided.h"
#include "hdr/hdr_morph.h"
#include "hdrpipe/seg/hdr_ghost.h"
#include "hdrpipe/seg/hdr_seam.h"
#include "pass_scene.h"

namespace {

using fusetest::PassScene;
using fusetest::View8;

class BlockAnyTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(BlockAnyTest, MarksBlocksWithASetByteInTheirFirstOrThirdRow) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  cv::Mat m = vltest::RandomSparsePlane(h, w, 17u + w, 1, 255, 97);
  ImageFrame f = fusetest::GrayFrame(m);
  const int gp = w / 4 + 2, gr = h / 4 + 2;
  std::vector<u8> grid(static_cast<size_t>(gp) * gr, 0x5a);
  HdrMask_BlockAnyToGrid(&f, grid.data(), gp, gr);
  for (int gy = 0; gy < gr; ++gy)
    for (int gx = 0; gx < gp; ++gx) {
      bool any = false;
      const int bx = gx - 1, by = gy - 1;
      if (bx >= 0 && by >= 0 && bx < w / 4 && by < h / 4)
        for (int r : {0, 2})
          for (int c = 0; c < 4; ++c) any |= m.at<u8>(4 * by + r, 4 * bx + c) != 0;
      ASSERT_EQ(any ? 255 : 0, grid[gy * gp + gx]) << gx << "," << gy;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockAnyTest,
                         ::testing::Values(std::make_tuple(32, 24), std::make_tuple(35, 27), std::make_tuple(4, 4),
                                           std::make_tuple(7, 3)));

TEST(BlockAny, SecondAndFourthRowsDoNotCount) {
  cv::Mat m(8, 8, CV_8UC1, cv::Scalar(0));
  m.row(1).setTo(255);
  m.row(3).setTo(255);
  m.at<u8>(6, 5) = 1;  // block (1, 1), its third row
  ImageFrame f = fusetest::GrayFrame(m);
  std::vector<u8> grid(16, 7);
  HdrMask_BlockAnyToGrid(&f, grid.data(), 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(i == 2 * 4 + 2 ? 255 : 0, grid[i]) << i;
}

class Border5Test : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Border5Test, EqualsReplicatedBorderOfTheInnerPart) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  cv::Mat m = vltest::RandomPlane(w, h, 5u + w, 3);
  cv::Mat want;
  cv::copyMakeBorder(m(cv::Rect(5, 5, w - 10, h - 10)).clone(), want, 5, 5, 5, 5, cv::BORDER_REPLICATE);
  const cv::Mat pad = m.clone();
  HdrMask_ReplicateBorder5(m.data, w, h, static_cast<int>(m.step[0]));
  EXPECT_EQ(0, cv::countNonZero(m != want));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Border5Test, ::testing::Values(std::make_tuple(11, 11), std::make_tuple(40, 23)));

TEST(Border5, SmallerThanElevenIsLeftAlone) {
  cv::Mat m = vltest::RandomPlane(10, 30, 1);
  const cv::Mat before = m.clone();
  HdrMask_ReplicateBorder5(m.data, 10, 30, 10);
  EXPECT_EQ(0, cv::countNonZero(m != before));
}

// Fixture stages: ghosts are the cells and pixels the test puts in place.
struct Fixture {
  std::vector<u8> ghostCells;  // W x H
  cv::Mat ghostPixels;
  int joins = 0, cnnCalls = 0, rotation = -999;
  bool joinedBeforeCnn = true;
  int ghostStatus = 0;
  static i32 Ghosts(void* u, MemHandle, HdrContext*, ImageFrame* gp, u8*, u8*, u8* G, i32 W, i32 H) {
    Fixture* f = static_cast<Fixture*>(u);
    if (f->ghostStatus) return f->ghostStatus;
    if (!f->ghostCells.empty()) std::copy(f->ghostCells.begin(), f->ghostCells.end(), G);
    (void)W;
    (void)H;
    if (!f->ghostPixels.empty()) f->ghostPixels.copyTo(View8(gp));
    else View8(gp).setTo(0);
    return 0;
  }
  static void Join(void* u, MemHandle, HdrContext*) { ++static_cast<Fixture*>(u)->joins; }
  static i32 Cnn(void* u, MemHandle, const ImageFrame*, i32 rotation, ImageFrame* mask) {
    Fixture* f = static_cast<Fixture*>(u);
    ++f->cnnCalls;
    f->rotation = rotation;
    f->joinedBeforeCnn = f->joins > 0;
    View8(mask).setTo(200);
    return 0;
  }
  HdrMaskStages Stages() { return HdrMaskStages{&Ghosts, &Join, &Cnn, this}; }
};

// A bracket at 96 x 72 working pixels (input 768 x 576): cells of 4 x 4.
class MaskScene {
 public:
  static const int kW0 = 96, kH0 = 72, kGw = 24, kGh = 18, kW = 26, kH = 20;
  MaskScene() : s(kW0, kH0) {
    s.SetPhoto("home.jpg");
    HdrContext& c = s.ctx;
    c.gridSize.cols = kGw;
    c.gridSize.rows = kGh;
    c.gridSize.paddedCols = kW;
    c.gridSize.paddedRows = kH;
    // Matched dark: the dark luma brought to the bright exposure.
    cv::Mat lut(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i)
      lut.at<u8>(i) = static_cast<u8>(std::lround(255 * fusetest::SrgbEncode(std::min(4 * fusetest::SrgbDecode(i / 255.0), 1.0))));
    cv::LUT(s.Y(c.darkIndex), lut, View8(c.matchedImage[c.darkIndex]));
    for (int i = 0; i < 2; ++i) {
      grids[i].assign(kW * kH, 0);
      c.cellGrid[i] = grids[i].data();
    }
    RefreshGrids();
  }
  // Cell means of the Y planes, gw x gh gap-free at the start of the storage.
  void RefreshGrids() {
    for (int i = 0; i < 2; ++i) {
      std::fill(grids[i].begin(), grids[i].end(), 0);
      const cv::Mat y = s.Y(i);
      for (int cy = 0; cy < kGh; ++cy)
        for (int cx = 0; cx < kGw; ++cx)
          grids[i][cy * kGw + cx] = static_cast<i16>(cv::mean(y(cv::Rect(4 * cx, 4 * cy, 4, 4)))[0]);
    }
  }
  PassScene s;
  std::vector<i16> grids[2];
};

TEST(FusionMasks, DarkWeightFollowsTheClippedBrightFrame) {
  MaskScene m;
  Fixture fx;
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &m.s.ctx, &st));
  HdrContext& c = m.s.ctx;
  const cv::Mat yB = m.s.Y(c.brightIndex), fD = View8(c.fusionWeight[c.darkIndex]), fB = View8(c.fusionWeight[c.brightIndex]);
  cv::Mat clipped = yB >= 250, shadow = yB < 120;
  cv::erode(clipped, clipped, cv::Mat(), cv::Point(-1, -1), 2);
  cv::erode(shadow, shadow, cv::Mat(), cv::Point(-1, -1), 6);
  ASSERT_GT(cv::countNonZero(clipped), 20);
  ASSERT_GT(cv::countNonZero(shadow), 20);
  EXPECT_GT(cv::mean(fD, clipped)[0], 200);
  EXPECT_LT(cv::mean(fD, shadow)[0], 30);
  EXPECT_GT(cv::mean(fB, shadow)[0], 250);
  EXPECT_EQ(1, fx.joins);
  EXPECT_EQ(0, fx.cnnCalls);  // no face
  EXPECT_EQ(0, cv::countNonZero(View8(m.s.ctx.cnnMask)));
  EXPECT_EQ(0, m.s.ctx.highlightGhostFlag);
  // The grids are padded in place: border cells repeat their neighbours.
  EXPECT_EQ(m.grids[0][1 * MaskScene::kW + 1], m.grids[0][0]);
}

// Orientation code of the first face -> the rotation handed to the CNN pass.
// Clipped side: 1 right of the face, 2 left of it, 0 none (a tie).
class CnnRotation : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(CnnRotation, FollowsTheCodeAndTheClippedSide) {
  const int code = std::get<0>(GetParam());
  MaskScene m;
  HdrContext& c = m.s.ctx;
  cv::Mat yB = m.s.Y(c.brightIndex);
  yB.setTo(120);
  // Clipped pixels on the right of the face, or on its left.
  if (std::get<1>(GetParam()) == 1) yB(cv::Rect(70, 20, 20, 30)).setTo(255);
  if (std::get<1>(GetParam()) == 2) yB(cv::Rect(5, 20, 20, 30)).setTo(255);
  m.RefreshGrids();
  c.faceInfo.count = 1;
  c.faceInfo.orientation = code;
  c.faceInfo.box = IntRect{40, 25, 55, 45};
  Fixture fx;
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  EXPECT_EQ(1, fx.cnnCalls);
  EXPECT_TRUE(fx.joinedBeforeCnn);
  EXPECT_EQ(std::get<2>(GetParam()), fx.rotation);
  EXPECT_EQ(std::get<2>(GetParam()), c.faceInfo.orientation);
  EXPECT_EQ(0, cv::countNonZero(View8(m.s.ctx.cnnMask) != 200));
}

INSTANTIATE_TEST_SUITE_P(Codes, CnnRotation,
                         ::testing::Values(std::make_tuple(1, 1, 0), std::make_tuple(2, 1, 270),
                                           std::make_tuple(2, 2, 90), std::make_tuple(2, 0, 90),
                                           std::make_tuple(3, 1, 270), std::make_tuple(4, 1, 180),
                                           std::make_tuple(5, 1, 5), std::make_tuple(9, 2, 9)));

TEST(FusionMasks, GhostInsideStructureGoesDarkAndAFlatOneStaysBright) {
  MaskScene m;
  HdrContext& c = m.s.ctx;
  cv::Mat yB = m.s.Y(c.brightIndex), yD = m.s.Y(c.darkIndex);
  // Left: a clipped bright block (structure cells); right: plain mid-grey.
  yB.setTo(140);
  yD.setTo(60);
  yB(cv::Rect(8, 16, 32, 32)).setTo(255);
  yD(cv::Rect(8, 16, 32, 32)).setTo(150);
  View8(c.matchedImage[c.darkIndex]).setTo(140);
  m.RefreshGrids();
  Fixture fx;
  fx.ghostCells.assign(MaskScene::kW * MaskScene::kH, 0);
  // Cells (3..8, 5..10) lie in the clipped block; (16..19, 5..8) in the flat area.
  for (int y = 5; y <= 10; ++y)
    for (int x = 3; x <= 8; ++x) fx.ghostCells[y * MaskScene::kW + x] = 255;
  for (int y = 5; y <= 8; ++y)
    for (int x = 16; x <= 19; ++x) fx.ghostCells[y * MaskScene::kW + x] = 255;
  fx.ghostPixels = cv::Mat(MaskScene::kH0, MaskScene::kW0, CV_8UC1, cv::Scalar(255));
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  const cv::Mat dpm = View8(c.darkPreferMask), bpm = View8(c.brightPreferMask);
  // Pixels well inside each component: cell (x, y) covers pixels 4 (x - 1) ..
  EXPECT_EQ(255, dpm.at<u8>(4 * (7 - 1), 4 * (5 - 1)));
  EXPECT_EQ(0, bpm.at<u8>(4 * (7 - 1), 4 * (5 - 1)));
  EXPECT_EQ(255, bpm.at<u8>(4 * (6 - 1) + 2, 4 * (17 - 1) + 2));
  EXPECT_EQ(0, dpm.at<u8>(4 * (6 - 1) + 2, 4 * (17 - 1) + 2));
  EXPECT_EQ(0, m.s.ctx.highlightGhostFlag);  // the bright one holds no clipped cells
  EXPECT_GT(cv::mean(View8(c.darkPreferSoft)(cv::Rect(12, 20, 16, 16)))[0], 200);
}

TEST(FusionMasks, GhostStageStatusIsReturned) {
  MaskScene m;
  Fixture fx;
  fx.ghostStatus = 4;
  HdrMaskStages st = fx.Stages();
  fusetest::Arena arena(16 << 20);
  EXPECT_EQ(4, HdrFusion_BuildMasks(arena.handle(), &m.s.ctx, &st));
  EXPECT_EQ(0u, arena.Used());
  EXPECT_EQ(0, fx.joins);
}

TEST(FusionMasks, EachAllocationFailingGivesNoMemoryAndLeavesNothing) {
  MaskScene m;
  m.s.ctx.faceInfo.count = 1;
  m.s.ctx.faceInfo.orientation = 2;
  m.s.ctx.faceInfo.box = IntRect{40, 25, 55, 45};
  Fixture fx;
  HdrMaskStages st = fx.Stages();
  fusetest::Arena arena(16 << 20);
  HdrImage_Free(&m.s.ctx.cnnMask, 0);  // each run makes its mask in the arena
  // Without its test image the orientation check, and with it the CNN pass,
  // is skipped: the only failures that still succeed, with an empty mask.
  bool skipped = false;
  int skips = 0;
  const int n = fusetest::EachAllocationFails(arena, [&] {
    m.RefreshGrids();
    m.s.ctx.faceInfo.orientation = 2;
    fx.cnnCalls = 0;
    const int rc = HdrFusion_BuildMasks(arena.handle(), &m.s.ctx, &st);
    skipped = rc == 0 && fx.cnnCalls == 0 && m.s.ctx.faceInfo.orientation == 2 && m.s.ctx.cnnMask &&
              cv::countNonZero(View8(m.s.ctx.cnnMask)) == 0;
    HdrImage_Free(&m.s.ctx.cnnMask, arena.handle());
    return rc;
  }, 4, [&] { return skipped && ++skips <= 2; });
  EXPECT_GT(n, 20);
  EXPECT_EQ(2, skips);  // the test image's descriptor and block
}

TEST(FusionMasks, MissingStagesOrImagesAreRefused) {
  MaskScene m;
  Fixture fx;
  HdrMaskStages st = fx.Stages();
  st.subjectMask = nullptr;
  EXPECT_EQ(2, HdrFusion_BuildMasks(0, &m.s.ctx, &st));
  st = fx.Stages();
  m.s.ctx.ghostDiff = nullptr;
  EXPECT_EQ(2, HdrFusion_BuildMasks(0, &m.s.ctx, &st));
}

}  // namespace

namespace {

// One ghost component over cells (x0..x1, y0..y1) and ghost pixels everywhere.
Fixture GhostAt(int x0, int x1, int y0, int y1) {
  Fixture fx;
  fx.ghostCells.assign(MaskScene::kW * MaskScene::kH, 0);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) fx.ghostCells[y * MaskScene::kW + x] = 255;
  fx.ghostPixels = cv::Mat(MaskScene::kH0, MaskScene::kW0, CV_8UC1, cv::Scalar(255));
  return fx;
}

// Working pixel at the centre of cell (cx, cy) of the padded grid.
cv::Point CellCentre(int cx, int cy) { return cv::Point(4 * (cx - 1) + 2, 4 * (cy - 1) + 2); }

TEST(FusionMasks, GhostWhollyInUnclippedStructureGoesDark) {
  // The dark frame shows cell-sized texture the flat bright frame lacks: those
  // cells are structure without any clipped cell, so only the first rule
  // (area equal to its structure count) sends the ghost to the dark frame.
  MaskScene m;
  HdrContext& c = m.s.ctx;
  m.s.Y(c.brightIndex).setTo(140);
  cv::Mat yD = m.s.Y(c.darkIndex);
  yD.setTo(90);
  for (int cy = 3; cy <= 12; ++cy)
    for (int cx = 12; cx <= 22; ++cx)
      yD(cv::Rect(4 * (cx - 1), 4 * (cy - 1), 4, 4)).setTo(((cx + cy) & 1) ? 40 : 160);
  View8(c.matchedImage[c.darkIndex]).setTo(140);
  m.RefreshGrids();
  Fixture fx = GhostAt(16, 18, 6, 8);
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  const cv::Point p = CellCentre(17, 7);
  EXPECT_EQ(255, View8(c.darkPreferMask).at<u8>(p));
  EXPECT_EQ(0, View8(c.brightPreferMask).at<u8>(p));
}

// Identical cell statistics: structure cells are exactly those above 224.
class StructureLevel : public ::testing::TestWithParam<int> {};

TEST_P(StructureLevel, DecidesTheGhostThroughTheStructureCells) {
  const int level = GetParam();
  MaskScene m;
  HdrContext& c = m.s.ctx;
  m.s.Y(c.brightIndex).setTo(120);
  m.s.Y(c.brightIndex)(cv::Rect(40, 16, 40, 40)).setTo(level);
  m.s.Y(c.brightIndex).copyTo(m.s.Y(c.darkIndex));
  m.s.Y(c.brightIndex).copyTo(View8(c.matchedImage[c.darkIndex]));
  m.RefreshGrids();
  Fixture fx = GhostAt(13, 16, 7, 10);
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  const cv::Point p = CellCentre(14, 8);
  EXPECT_EQ(level > 224 ? 255 : 0, View8(c.darkPreferMask).at<u8>(p));
  EXPECT_EQ(level > 224 ? 0 : 255, View8(c.brightPreferMask).at<u8>(p));
}

INSTANTIATE_TEST_SUITE_P(Levels, StructureLevel, ::testing::Values(224, 225));

// Dark pixels below 32 (64 inside the subject mask) are unusable: a clipped
// bright block over them keeps the bright frame.
class BlackLevel : public ::testing::TestWithParam<std::tuple<int, bool, bool>> {};

TEST_P(BlackLevel, ClippedBlockUsesTheDarkFrameOnlyWhereItIsNotBlack) {
  const int dark = std::get<0>(GetParam());
  MaskScene m;
  HdrContext& c = m.s.ctx;
  const cv::Rect block(28, 16, 40, 40);
  m.s.Y(c.brightIndex).setTo(120);
  m.s.Y(c.brightIndex)(block).setTo(255);
  m.s.Y(c.darkIndex).setTo(60);
  m.s.Y(c.darkIndex)(block).setTo(dark);
  m.s.Y(c.brightIndex).copyTo(View8(c.matchedImage[c.darkIndex]));
  if (std::get<1>(GetParam())) View8(c.faceMaskA).setTo(200);
  m.RefreshGrids();
  Fixture fx;
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  const double w = cv::mean(View8(c.fusionWeight[c.darkIndex])(cv::Rect(38, 26, 20, 20)))[0];
  if (std::get<2>(GetParam()))
    EXPECT_GT(w, 200) << dark;
  else
    EXPECT_LT(w, 50) << dark;
}

INSTANTIATE_TEST_SUITE_P(Levels, BlackLevel,
                         ::testing::Values(std::make_tuple(31, false, false), std::make_tuple(32, false, true),
                                           std::make_tuple(63, true, false), std::make_tuple(64, true, true)));

TEST(FusionMasks, LiveStagesFindAMovingPatch) {
  // Registered exposures of the photo with a patch that moved between them:
  // the real ghost detection marks it, and only there a prefer mask is set.
  MaskScene m;
  HdrContext& c = m.s.ctx;
  cv::Mat lut(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i)
    lut.at<u8>(i) = static_cast<u8>(std::lround(255 * fusetest::SrgbEncode(std::min(4 * fusetest::SrgbDecode(i / 255.0), 1.0))));
  cv::Mat yB = m.s.Y(c.brightIndex), yD = m.s.Y(c.darkIndex);
  yB(cv::Rect(20, 30, 14, 14)).setTo(30);
  yD(cv::Rect(60, 30, 14, 14)).setTo(5);
  cv::LUT(yD, lut, View8(c.matchedImage[c.darkIndex]));
  m.RefreshGrids();
  c.validRect[c.darkIndex] = IntRect{0, 0, MaskScene::kW0, MaskScene::kH0};
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, HdrFusion_LiveStages()));
  cv::Mat prefer = View8(c.darkPreferMask) | View8(c.brightPreferMask);
  EXPECT_GT(cv::countNonZero(prefer(cv::Rect(20, 30, 14, 14))), 50);
  EXPECT_EQ(0, cv::countNonZero(prefer(cv::Rect(0, 0, 12, 12))));
  EXPECT_GT(cv::countNonZero(View8(c.ghostDiff)), 0);
}

}  // namespace

namespace {

// Highlights of the bright frame (luma plus half the chroma distance above
// 224) take the dark frame.
class HighlightLevel : public ::testing::TestWithParam<int> {};

TEST_P(HighlightLevel, BrightBlockAboveTheLevelUsesTheDarkFrame) {
  const int level = GetParam();
  MaskScene m;
  HdrContext& c = m.s.ctx;
  const cv::Rect block(28, 16, 40, 40);
  m.s.Y(c.brightIndex).setTo(120);
  m.s.Y(c.brightIndex)(block).setTo(level);
  m.s.Y(c.darkIndex).setTo(60);
  m.s.Y(c.brightIndex).copyTo(View8(c.matchedImage[c.darkIndex]));
  m.RefreshGrids();
  Fixture fx;
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  const double w = cv::mean(View8(c.fusionWeight[c.darkIndex])(cv::Rect(38, 26, 20, 20)))[0];
  if (level > 224)
    EXPECT_GT(w, 200);
  else
    EXPECT_LT(w, 50);
}

INSTANTIATE_TEST_SUITE_P(Levels, HighlightLevel, ::testing::Values(224, 225));

TEST(FusionMasks, SmallGhostWithThreeClippedCellsAndOneFaceCellGoesDark) {
  // A 2 x 2 ghost: three clipped cells (structure) and one plain cell that
  // holds a face cell. The clipped-cell rule does not apply (a face cell is
  // there), three clipped cells are too many to keep the bright frame for
  // lack of clipping, the ghost is too small and faceless enough for the
  // keep rule, so it ends on the dark frame.
  MaskScene m;
  HdrContext& c = m.s.ctx;
  cv::Mat yB = m.s.Y(c.brightIndex);
  yB.setTo(140);
  for (auto cell : {cv::Point(10, 6), cv::Point(11, 6), cv::Point(10, 7)})
    yB(cv::Rect(4 * (cell.x - 1), 4 * (cell.y - 1), 4, 4)).setTo(255);
  m.s.Y(c.darkIndex).setTo(100);
  View8(c.matchedImage[c.darkIndex]).setTo(140);
  View8(c.faceMaskB)(cv::Rect(4 * (11 - 1), 4 * (7 - 1), 4, 4)).setTo(255);
  m.RefreshGrids();
  Fixture fx = GhostAt(10, 11, 6, 7);
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  const cv::Point p = CellCentre(10, 6);
  EXPECT_EQ(255, View8(c.darkPreferMask).at<u8>(p));
  EXPECT_EQ(0, View8(c.brightPreferMask).at<u8>(p));
  EXPECT_EQ(0, m.s.ctx.highlightGhostFlag);
}

}  // namespace

namespace {

// Fixture stages that also fill ghostDiff.
struct DiffFixture : Fixture {
  int diff = 0;
  static i32 GhostsAndDiff(void* u, MemHandle mem, HdrContext* ctx, ImageFrame* gp, u8* S, u8* K, u8* G, i32 W, i32 H) {
    View8(ctx->ghostDiff).setTo(static_cast<DiffFixture*>(u)->diff);
    return Fixture::Ghosts(u, mem, ctx, gp, S, K, G, W, H);
  }
  HdrMaskStages Stages() { return HdrMaskStages{&GhostsAndDiff, &Join, &Cnn, this}; }
};

TEST(FusionMasks, KeptClippedGhostFlagsAndCutsTheDarkWeightByTheDifference) {
  // A clipped ghost over face cells is kept for the bright frame: the flag is
  // set, and near it the dark weight of the neighbouring highlight is cut by
  // eight times the blurred ghost difference instead of a second guided pass.
  MaskScene m;
  HdrContext& c = m.s.ctx;
  cv::Mat yB = m.s.Y(c.brightIndex);
  yB.setTo(120);
  // Clipped cells 8..13 x 5..10 inside ghost cells 7..14 x 4..11 (so not all
  // of the ghost is structure), and a plain highlight at cells 16..21.
  yB(cv::Rect(4 * (8 - 1), 4 * (5 - 1), 4 * 6, 4 * 6)).setTo(255);
  yB(cv::Rect(4 * (16 - 1), 4 * (5 - 1), 4 * 6, 4 * 6)).setTo(255);
  m.s.Y(c.darkIndex).setTo(60);
  yB.copyTo(View8(c.matchedImage[c.darkIndex]));
  View8(c.faceMaskB)(cv::Rect(4 * (8 - 1), 4 * (5 - 1), 4 * 6, 4 * 6)).setTo(255);
  m.RefreshGrids();
  for (int diff : {0, 200}) {
    MaskScene* scene = &m;
    m.RefreshGrids();
    DiffFixture fx;
    static_cast<Fixture&>(fx) = GhostAt(7, 14, 4, 11);
    fx.diff = diff;
    HdrMaskStages st = fx.Stages();
    ASSERT_EQ(0, HdrFusion_BuildMasks(0, &scene->s.ctx, &st));
    EXPECT_EQ(1, m.s.ctx.highlightGhostFlag);
    EXPECT_EQ(255, View8(c.brightPreferMask).at<u8>(CellCentre(10, 7)));
    // The highlight's strip next to the kept region.
    const double near = cv::mean(View8(c.fusionWeight[c.darkIndex])(cv::Rect(60, 16, 4, 24)))[0];
    if (diff == 0)
      EXPECT_GT(near, 100);
    else
      EXPECT_EQ(0, near);
  }
}

TEST(FusionMasks, LargeGhostWithEnoughStructureAndFewBlackCellsGoesDark) {
  // 12 x 8 ghost cells: 33 clipped (structure) cells, five black cells (too
  // many for the clipped-cell rule, few enough for the structure rule), no
  // face: the structure rule sends it to the dark frame.
  MaskScene m;
  HdrContext& c = m.s.ctx;
  cv::Mat yB = m.s.Y(c.brightIndex);
  yB.setTo(140);
  yB(cv::Rect(4 * (6 - 1), 4 * (6 - 1), 4 * 11, 4 * 3)).setTo(255);
  for (int cx : {5, 7, 9, 11, 13}) yB(cv::Rect(4 * (cx - 1), 4 * (10 - 1), 4, 4)).setTo(20);
  yB.copyTo(m.s.Y(c.darkIndex));
  yB.copyTo(View8(c.matchedImage[c.darkIndex]));
  m.RefreshGrids();
  Fixture fx = GhostAt(5, 16, 5, 12);
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  const cv::Point p = CellCentre(10, 11);
  EXPECT_EQ(255, View8(c.darkPreferMask).at<u8>(p));
  EXPECT_EQ(0, View8(c.brightPreferMask).at<u8>(p));
}

}  // namespace

namespace {

// Rule 3's second clause: a ghost with clipped cells and five black cells
// goes dark only when more than an eighth of all cells are near clipping.
class SaturatedGrid : public ::testing::TestWithParam<int> {};

TEST_P(SaturatedGrid, DecidesAGhostWithFiveBlackCells) {
  const int extra = GetParam();  // clipped cells beyond the 65 (= N / 8) below
  MaskScene m;
  HdrContext& c = m.s.ctx;
  cv::Mat yB = m.s.Y(c.brightIndex);
  yB.setTo(140);
  auto cells = [&](int x0, int y0, int nx, int ny, int v) {
    yB(cv::Rect(4 * (x0 - 1), 4 * (y0 - 1), 4 * nx, 4 * ny)).setTo(v);
  };
  cells(5, 5, 10, 2, 255);   // 20 clipped cells inside the ghost
  cells(17, 3, 5, 9, 251);   // 45 elsewhere, at the lowest level that counts
  if (extra) cells(23, 14, 1, 1, 255);
  for (int cx : {5, 7, 9, 11, 13}) cells(cx, 9, 1, 1, 20);
  yB.copyTo(m.s.Y(c.darkIndex));
  yB.copyTo(View8(c.matchedImage[c.darkIndex]));
  m.RefreshGrids();
  Fixture fx = GhostAt(5, 14, 5, 10);
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  const cv::Point p = CellCentre(10, 8);
  EXPECT_EQ(extra ? 255 : 0, View8(c.darkPreferMask).at<u8>(p));
  EXPECT_EQ(extra ? 0 : 255, View8(c.brightPreferMask).at<u8>(p));
}

INSTANTIATE_TEST_SUITE_P(Counts, SaturatedGrid, ::testing::Values(0, 1));

// A ghost kept for the bright frame (it holds face cells) sets the flag only
// when more than two of its cells are clipped.
class FlagClippedCells : public ::testing::TestWithParam<int> {};

TEST_P(FlagClippedCells, SetsTheFlagAboveTwoClippedCells) {
  const int clipped = GetParam();
  MaskScene m;
  HdrContext& c = m.s.ctx;
  cv::Mat yB = m.s.Y(c.brightIndex);
  yB.setTo(140);
  for (int i = 0; i < clipped; ++i) yB(cv::Rect(4 * (10 + i - 1), 4 * (8 - 1), 4, 4)).setTo(255);
  m.s.Y(c.darkIndex).setTo(90);
  yB.copyTo(View8(c.matchedImage[c.darkIndex]));
  View8(c.faceMaskB)(cv::Rect(4 * (9 - 1), 4 * (6 - 1), 4 * 6, 4 * 5)).setTo(255);
  m.RefreshGrids();
  Fixture fx = GhostAt(9, 14, 6, 10);
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  EXPECT_EQ(255, View8(c.brightPreferMask).at<u8>(CellCentre(12, 9)));
  EXPECT_EQ(clipped > 2 ? 1 : 0, m.s.ctx.highlightGhostFlag);
}

INSTANTIATE_TEST_SUITE_P(Cells, FlagClippedCells, ::testing::Values(2, 3));

}  // namespace

namespace {

// Steps after the cell decisions, written from their rules on cv::Mat with
// the library's morphology, box filter, seam cut and guided filter as the
// stages below them; it starts from the prefer masks the pass produced (the
// ghost rule tests above check those).
struct PixelRef {
  cv::Mat fD, fB, darkSoft, brightSoft;
};

PixelRef ReferencePixels(PassScene& s, const cv::Mat& gp0) {
  HdrContext& c = s.ctx;
  const int B = c.brightIndex, D = c.darkIndex;
  ImageFrame* wB = c.workImage[B];
  const int w = wB->iWidth, h = wB->iHeight;
  auto erode = [&](cv::Mat& m, int r) { HdrMask_Erode(m.data, static_cast<int>(m.step[0]), w, h, r); };
  auto dilate = [&](cv::Mat& m, int r) { HdrMask_Dilate(m.data, static_cast<int>(m.step[0]), w, h, r); };
  auto blur = [&](cv::Mat& m, int r, int mode) { HdrBoxBlur_U8(0, m.data, w, h, static_cast<int>(m.step[0]), r, mode); };
  const cv::Mat Y = View8(wB, 0), U = View8(wB, 1), V = View8(wB, 2);
  cv::Mat HL(h, w, CV_8UC1), HC(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sv = Y.at<u8>(y, x) + ((std::abs(U.at<u8>(y, x) - 128) + std::abs(V.at<u8>(y, x) - 128)) >> 1);
      HL.at<u8>(y, x) = sv > 224 ? 255 : 0;
      HC.at<u8>(y, x) = sv > 248 ? 255 : 0;
    }
  cv::Mat T = HL.clone();
  dilate(T, 1);
  dilate(HC, 4);
  HC = HC & T;
  erode(HL, 1);
  dilate(HL, 1);
  cv::Mat BK(h, w, CV_8UC1);
  const cv::Mat yD = View8(c.workImage[D]), fa = View8(c.faceMaskA);
  for (int i = 0; i < w * h; ++i) BK.at<u8>(i) = yD.at<u8>(i) < (fa.at<u8>(i) > 128 ? 64 : 32) ? 255 : 0;
  erode(BK, 1);
  dilate(BK, 1);
  (void)gp0;
  const cv::Mat dpm = View8(c.darkPreferMask).clone(), bpm = View8(c.brightPreferMask).clone();
  cv::Mat Tb = bpm.clone();
  dilate(Tb, 1);
  HC.setTo(0, Tb);
  HC.setTo(255, dpm);
  HL.setTo(0, BK | bpm);
  HL.setTo(255, dpm);
  PixelRef r;
  r.darkSoft = dpm.clone();
  r.brightSoft = bpm.clone();
  blur(r.darkSoft, 8, 2);
  blur(r.brightSoft, 8, 2);
  cv::Mat Um = HL.clone(), Vm = HL.clone();
  erode(Um, 2);
  Um.setTo(255, dpm);
  dilate(Vm, 8);
  Vm.setTo(0, bpm | BK);
  Vm.setTo(255, dpm);
  EXPECT_EQ(0, HdrSeam_LabelPadded(0, wB, c.matchedImage[D], Um.data, Vm.data, w, h, static_cast<int>(Um.step[0])));
  HL = Um.clone();
  cv::Mat U2 = HL.clone();
  dilate(U2, 8);
  U2 = U2 & HC;
  HL.setTo(255, U2);
  r.fD = HL.clone();
  r.fB = 255 - HL;
  ImageFrame guide = *c.workImage[D];
  auto guided = [&]() {
    cv::Mat in = r.fD.clone();
    ImageFrame fi = fusetest::GrayFrame(in), fo = fusetest::GrayFrame(r.fD);
    EXPECT_EQ(0, HdrGuidedFilter_Apply(0, &guide, &fi, 4, nullptr, &fo, 2.0));
  };
  guided();
  r.fD.setTo(0, (HL == 0) & bpm);
  if (s.ctx.highlightGhostFlag == 0) {
    guided();
  } else {
    cv::Mat X = r.fD.clone(), Yb = bpm.clone(), Z = View8(c.ghostDiff).clone();
    blur(X, 8, 1);
    blur(Yb, 8, 1);
    blur(Z, 2, 2);
    blur(Z, 4, 1);
    for (int i = 0; i < w * h; ++i)
      if (Yb.at<u8>(i) && X.at<u8>(i)) r.fD.at<u8>(i) = static_cast<u8>(std::max(X.at<u8>(i) - 8 * Z.at<u8>(i), 0));
  }
  return r;
}

class PixelSteps : public ::testing::TestWithParam<int> {};

TEST_P(PixelSteps, WeightsAndSoftMasksMatchTheRules) {
  MaskScene m;
  HdrContext& c = m.s.ctx;
  cv::Mat yB = m.s.Y(c.brightIndex);
  // A moving-object ghost kept for the bright frame beside highlights (flag
  // 1), or a ghost over structure resolved dark (flag 0).
  const bool kept = GetParam() == 1;
  yB(cv::Rect(4 * (8 - 1), 4 * (5 - 1), 4 * 6, 4 * 6)).setTo(255);
  // Pixels just above and at the clipping level for HC, near the highlight.
  yB(cv::Rect(4 * 14, 4 * 5, 5, 5)).setTo(249);
  yB(cv::Rect(4 * 14, 4 * 8, 5, 5)).setTo(248);
  if (kept) View8(c.faceMaskB)(cv::Rect(4 * (8 - 1), 4 * (5 - 1), 4 * 6, 4 * 6)).setTo(255);
  cv::randu(View8(c.faceMaskA), 0, 256);
  cv::GaussianBlur(View8(c.faceMaskA), View8(c.faceMaskA), cv::Size(0, 0), 4);
  cv::Mat lut(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i)
    lut.at<u8>(i) = static_cast<u8>(std::lround(255 * fusetest::SrgbEncode(std::min(4 * fusetest::SrgbDecode(i / 255.0), 1.0))));
  cv::LUT(m.s.Y(c.darkIndex), lut, View8(c.matchedImage[c.darkIndex]));
  m.RefreshGrids();
  DiffFixture fx;
  // Kept: the ghost reaches past the clipped cells; else it lies inside them.
  static_cast<Fixture&>(fx) = kept ? GhostAt(7, 14, 4, 11) : GhostAt(8, 13, 5, 10);
  fx.ghostPixels = cv::Mat(MaskScene::kH0, MaskScene::kW0, CV_8UC1, cv::Scalar(0));
  fx.ghostPixels(cv::Rect(20, 10, 40, 40)).setTo(255);
  fx.diff = 30;
  HdrMaskStages st = fx.Stages();
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, &st));
  EXPECT_EQ(kept ? 1 : 0, m.s.ctx.highlightGhostFlag);
  const PixelRef want = ReferencePixels(m.s, fx.ghostPixels);
  EXPECT_EQ(0, cv::countNonZero(View8(c.darkPreferSoft) != want.darkSoft));
  EXPECT_EQ(0, cv::countNonZero(View8(c.brightPreferSoft) != want.brightSoft));
  EXPECT_EQ(0, cv::countNonZero(View8(c.fusionWeight[c.brightIndex]) != want.fB));
  EXPECT_EQ(0, cv::countNonZero(View8(c.fusionWeight[c.darkIndex]) != want.fD));
  EXPECT_GT(cv::countNonZero(View8(c.darkPreferMask) | View8(c.brightPreferMask)), 100);
}

INSTANTIATE_TEST_SUITE_P(Flag, PixelSteps, ::testing::Values(0, 1));

}  // namespace

namespace {

TEST(FusionMasks, EachThreadStartFailingGivesTheThreadCodeAndLeavesNothing) {
  MaskScene m;
  Fixture fx;
  HdrMaskStages st = fx.Stages();
  fusetest::Arena arena(16 << 20);
  HdrImage_Free(&m.s.ctx.cnnMask, 0);
  const int threads = vltest::ThreadsAlive();
  int k = 1;
  for (; k < 200; ++k) {
    m.RefreshGrids();
    const size_t before = arena.Used();
    PoolThreadTest_FailCreate(k, 0);
    const int rc = HdrFusion_BuildMasks(arena.handle(), &m.s.ctx, &st);
    const long starts = PoolThreadTest_CreateCount();
    PoolThreadTest_FailCreate(0, 0);
    HdrImage_Free(&m.s.ctx.cnnMask, arena.handle());
    EXPECT_EQ(before, arena.Used()) << k;
    EXPECT_EQ(threads, vltest::ThreadsAliveSettled(threads)) << k;
    if (starts < k) {
      EXPECT_EQ(0, rc);
      break;
    }
    EXPECT_EQ(8193, rc) << k;
  }
  EXPECT_GT(k, 16);  // two guided passes of eight band threads each, at least
}

}  // namespace
