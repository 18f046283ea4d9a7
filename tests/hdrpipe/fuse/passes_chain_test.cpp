// The working-scale passes in their order on photo brackets, with the live
// ghost detection: where the bright exposure clips, the tone-mapped guide
// follows the dark exposure's detail; in the shadows it follows the bright
// one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "hdrpipe/fuse/hdr_fusion_masks.h"
#include "hdrpipe/fuse/hdr_fusion_passes.h"
#include "pass_scene.h"

namespace {

using fusetest::PassScene;
using fusetest::View8;

// Pearson correlation over the masked pixels, so gain and offset differences between the images do
// not matter. A flat image has no variance and gives 0 instead of a division by zero.
double Correlation(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat fa, fb;
  a.convertTo(fa, CV_64F);
  b.convertTo(fb, CV_64F);
  const double ma = cv::mean(fa, mask)[0], mb = cv::mean(fb, mask)[0];
  double sab = 0, saa = 0, sbb = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      if (mask.at<uint8_t>(y, x)) {
        const double da = fa.at<double>(y, x) - ma, db = fb.at<double>(y, x) - mb;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
      }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

class PassChain : public ::testing::TestWithParam<const char*> {};

TEST_P(PassChain, GuideTakesEachExposureWhereItHoldsDetail) {
  const int w0 = 96, h0 = 72, gw = 24, gh = 18;
  PassScene s(w0, h0);
  s.SetPhoto(GetParam());
  HdrContext& c = s.ctx;
  const int B = c.brightIndex, D = c.darkIndex;
  cv::Mat lut(1, 256, CV_8UC1);
  // Brightens the dark frame four times in linear light to cancel the 1:4 exposure ratio, clipping
  // at white. Code 128, for example, becomes 239.
  for (int i = 0; i < 256; ++i)
    lut.at<uint8_t>(i) = static_cast<uint8_t>(
        std::lround(255 * fusetest::SrgbEncode(std::min(4 * fusetest::SrgbDecode(i / 255.0), 1.0))));
  cv::LUT(s.Y(D), lut, View8(c.matchedImage[D]));
  std::vector<i16> grids[2];
  for (int i = 0; i < 2; ++i) {
    grids[i].assign((gw + 2) * (gh + 2), 0);
    // Each cell is the mean of a 4 x 4 block, cut to an integer. The 432 cells are packed gw to a
    // row at the front of a buffer sized for the padded 26 x 20 grid, and the rest stays zero.
    for (int cy = 0; cy < gh; ++cy)
      for (int cx = 0; cx < gw; ++cx)
        grids[i][cy * gw + cx] = static_cast<i16>(cv::mean(s.Y(i)(cv::Rect(4 * cx, 4 * cy, 4, 4)))[0]);
    // The context only borrows this pointer, so the vectors must outlive the passes and must not
    // be resized.
    c.cellGrid[i] = grids[i].data();
  }
  c.gridSize.cols = gw;
  c.gridSize.rows = gh;
  c.gridSize.paddedCols = gw + 2;
  c.gridSize.paddedRows = gh + 2;
  c.validRect[D] = IntRect{0, 0, w0, h0};
  // The order matters: the fusion pass writes the fusedLuma that the tone pass reads, and the tone
  // pass writes the toneOutput checked below. Each ASSERT stops the test before a later pass can
  // run on incomplete data.
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, HdrFusion_LiveStages()));
  ASSERT_EQ(0, HdrFusion_LowResFuse(0, &c));
  ASSERT_EQ(0, HdrTone_LocalPass(0, &c));
  ASSERT_EQ(0, HdrFace_RestoreRegions(0, &c));
  const cv::Mat out = View8(c.toneOutput), yB = s.Y(B), yD = s.Y(D);
  cv::Mat clipped = yB >= 255, shadow = yB < 100;
  // The default 3 x 3 kernel strips the rim of the clipped areas, where the bright frame still
  // borders on detail.
  cv::erode(clipped, clipped, cv::Mat(), cv::Point(-1, -1), 1);
  // Both regions need enough pixels for a correlation to mean anything, so a photo without them
  // fails here.
  ASSERT_GT(cv::countNonZero(clipped), 30);
  ASSERT_GT(cv::countNonZero(shadow), 30);
  EXPECT_GT(Correlation(out, yD, clipped), 0.6);  // the bright frame is flat there: 0
  EXPECT_GT(Correlation(out, yB, shadow), 0.9);
  RecordProperty("clipped", std::to_string(Correlation(out, yD, clipped)));
  RecordProperty("shadow", std::to_string(Correlation(out, yB, shadow)));
}

INSTANTIATE_TEST_SUITE_P(Photos, PassChain, ::testing::Values("home.jpg", "building.jpg", "fruits.jpg"));

}  // namespace

namespace {

TEST(PassChainPatch, AMovingPatchAppearsOnce) {
  // A dark patch that moved between the exposures: the guide shows it at one
  // of its two places only.
  const int w0 = 96, h0 = 72, gw = 24, gh = 18;
  PassScene s(w0, h0);
  HdrContext& c = s.ctx;
  const int B = c.brightIndex, D = c.darkIndex;
  cv::Mat lut(1, 256, CV_8UC1), inv(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i)
    lut.at<uint8_t>(i) = static_cast<uint8_t>(
        std::lround(255 * fusetest::SrgbEncode(std::min(4 * fusetest::SrgbDecode(i / 255.0), 1.0))));
  cv::Mat yB = s.Y(B), yD = s.Y(D);
  // A gentle ramp from 120 to 167, far from clipping, so the patches are the only strong contrast
  // in the scene.
  for (int y = 0; y < h0; ++y)
    for (int x = 0; x < w0; ++x) yB.at<uint8_t>(y, x) = static_cast<uint8_t>(120 + x / 2);
  for (int y = 0; y < h0; ++y)
    for (int x = 0; x < w0; ++x)
      yD.at<uint8_t>(y, x) = static_cast<uint8_t>(
          std::lround(255 * fusetest::SrgbEncode(fusetest::SrgbDecode(yB.at<uint8_t>(y, x) / 255.0) / 4)));
  const cv::Rect p1(16, 24, 16, 16), p2(60, 24, 16, 16);
  yB(p1).setTo(20);
  // Level 3 becomes 12 after exposure matching, so this patch looks about as dark as the bright
  // frame's patch at 20.
  yD(p2).setTo(3);
  cv::LUT(yD, lut, View8(c.matchedImage[D]));
  std::vector<i16> grids[2];
  for (int i = 0; i < 2; ++i) {
    grids[i].assign((gw + 2) * (gh + 2), 0);
    for (int cy = 0; cy < gh; ++cy)
      for (int cx = 0; cx < gw; ++cx)
        grids[i][cy * gw + cx] = static_cast<i16>(cv::mean(s.Y(i)(cv::Rect(4 * cx, 4 * cy, 4, 4)))[0]);
    c.cellGrid[i] = grids[i].data();
  }
  c.gridSize.cols = gw;
  c.gridSize.rows = gh;
  c.gridSize.paddedCols = gw + 2;
  c.gridSize.paddedRows = gh + 2;
  c.validRect[D] = IntRect{0, 0, w0, h0};
  ASSERT_EQ(0, HdrFusion_BuildMasks(0, &c, HdrFusion_LiveStages()));
  ASSERT_EQ(0, HdrFusion_LowResFuse(0, &c));
  ASSERT_EQ(0, HdrTone_LocalPass(0, &c));
  const cv::Mat out = View8(c.toneOutput);
  // Contrast of each place against the same columns just above it.
  auto contrast = [&](const cv::Rect& r) {
    // Leaves out a 4-pixel border so that soft patch edges do not affect the mean. The strip above
    // ends 12 rows before the patch and spans the same columns, which cancels the horizontal ramp.
    const cv::Rect inner(r.x + 4, r.y + 4, r.width - 8, r.height - 8);
    const cv::Rect above(r.x + 4, 4, r.width - 8, 8);
    return std::abs(cv::mean(out(inner))[0] - cv::mean(out(above))[0]);
  };
  const double c1 = contrast(p1), c2 = contrast(p2);
  RecordProperty("c1", std::to_string(c1));
  RecordProperty("c2", std::to_string(c2));
  EXPECT_GT(std::max(c1, c2), 40);
  // Either place may keep the patch. If the stronger contrast is 60, the other must stay below 15,
  // so a half-visible ghost fails.
  EXPECT_LT(std::min(c1, c2), 0.25 * std::max(c1, c2));
}

}  // namespace
