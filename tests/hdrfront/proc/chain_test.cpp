// The stages in the process order on a moving square over a real
// photograph (weight maps and ghost analysis first): the square appears
// once in the final luma, at the reference's position, and the result keeps
// the scene's tone order.
#include <gtest/gtest.h>

#include "../ghost/ghost_fixture.h"
#include "hdrfront/ghost/hdr_exposure_weights.h"
#include "hdrfront/ghost/hdr_ghost_analysis.h"
#include "hdrfront/proc/hdr_proc_stages.h"
#include "support/rank_stats.h"

namespace {

using ghosttest::Ctx;

TEST(ProcessStages, MovingSquareAppearsOnceAndToneOrderHolds) {
  constexpr int W = 96, H = 72;
  Ctx s(W, H);
  HdrFrontContext* c = s.c;
  const cv::Rect A{16, 16, 16, 16}, B{56, 40, 16, 16};
  const cv::Mat photo = ghosttest::Photo(W, H);
  const cv::Mat patch = ghosttest::Photo(16, 16, 1) / 3;
  cv::Mat ref = photo.clone(), moved = photo.clone();
  patch.copyTo(ref(A));
  patch.copyTo(moved(B));
  const cv::Mat dark = ghosttest::Exposed(moved, 0.25), bright = ghosttest::Exposed(moved, 4.0);
  const cv::Mat* fr[3] = {&dark, &ref, &bright};
  u32 hist[3][256] = {};
  const int gw = W / 4 + 2, gh = H / 4 + 2;
  c->iGridColsPad = gw, c->iGridRowsPad = gh, c->iGridCols = gw - 2, c->iGridRows = gh - 2;
  const size_t N = static_cast<size_t>(gw) * gh;
  c->pu16Grid = static_cast<u16*>(MMemAlloc(0, 12 * N * 2));
  MMemSet(c->pu16Grid, 0, 12 * N * 2);
  for (int f = 0; f < 3; ++f) {
    Ctx::Put(s.F(f), 0, *fr[f]);
    Ctx::Put(s.K(f), 0, f == 1 ? ref : moved);
    HdrGhost_MeanGrid16(s.F(f), reinterpret_cast<i16*>(c->pu16Grid + f * N), static_cast<i16>(gw - 2),
                        static_cast<i16>(gh - 2));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ++hist[f][fr[f]->at<uchar>(y, x)];
    c->apu32Hist[f] = hist[f];
    c->rcWarpValid[f] = {0, 0, W, H};
    c->adExpRatio[f] = f == 0 ? 0.25 : (f == 1 ? 1.0 : 4.0);
  }
  std::vector<u8> toRef(256);
  for (int v = 0; v < 256; ++v) toRef[v] = static_cast<u8>(v);
  c->apu8ToRefLut[1] = toRef.data();
  std::vector<i32> recip(769, 0);
  for (int n = 1; n < 769; ++n) recip[n] = (32768 + n / 2) / n;
  c->pi32Recip = recip.data();
  ASSERT_EQ(HdrImage_Create(&c->pWorkYuv, W, H, 0x604, 0), 0);
  ImageFrame src[3] = {};
  c->pSrcFrames = src;
  for (ImageFrame& f : src) f.iWidth = W * 8;

  ASSERT_EQ(HdrFront_BuildWeightMaps(0, c, c->apWorkFrame), 0);
  ASSERT_EQ(HdrGhost_Run(0, c), 0);
  ASSERT_EQ(HdrFront_FuseExposures(0, c, c->apWorkFrame, c->aiToneRecord), 0);
  ASSERT_EQ(HdrFront_GhostTargets(0, c, c->apWorkFrame, nullptr), 0);
  ASSERT_EQ(HdrFront_RefineCorrections(0, c), 0);
  ASSERT_EQ(HdrFront_PrepareCorrectionRows(0, c), 0);

  const cv::Mat Y = Ctx::Get(c->pWorkYuv, 0);
  // Where the square is in the reference the result looks like the
  // reference there; where the other exposures had it, like the scene.
  auto meanAbs = [&](const cv::Rect& r, const cv::Mat& truth) {
    double d = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) d += std::abs(Y.at<uchar>(y, x) - truth.at<uchar>(y, x));
    return d / r.area();
  };
  const double atA = meanAbs(A, ref), atBasScene = meanAbs(B, ref), atBasSquare = meanAbs(B, moved);
  // Measured 0.7, 2.0 and 68 grey levels.
  EXPECT_LT(atA, 8.0);
  EXPECT_LT(atBasScene, 10.0);
  EXPECT_GT(atBasSquare, 30.0) << "the square must not appear at its other position";
  // Tone order of the scene (the reference's content) kept.
  std::vector<double> a, b;
  for (int y = 0; y < H; y += 2)
    for (int x = 0; x < W; x += 2) a.push_back(ref.at<uchar>(y, x)), b.push_back(Y.at<uchar>(y, x));
  EXPECT_GT(vltest::Pearson(vltest::MidRanks(a), vltest::MidRanks(b)), 0.97);  // measured 0.992
  // Deferred alignment trouble on the same shot: the single-frame fallback
  // works on the grids the ghost analysis made (three blocks).
  c->lDeferredStatus = 5;
  ASSERT_EQ(HdrFront_RefineCorrections(0, c), 0);
  EXPECT_EQ(c->lDeferredStatus, 0);
  const u16* gridC = static_cast<const u16*>(c->pu16GhostGridC);
  ASSERT_NE(gridC, nullptr);
  EXPECT_EQ(gridC[0] + static_cast<const u16*>(c->pu16GhostGridB)[0], 255);
  for (int f = 0; f < 3; ++f) c->apu32Hist[f] = nullptr;
  c->apu8ToRefLut[1] = nullptr;
  c->pi32Recip = nullptr;
  c->pSrcFrames = nullptr;
}

}  // namespace
