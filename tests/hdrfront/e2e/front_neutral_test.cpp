// The whole front end on three exposures of a photo that are one and the
// same frame but for one code on a few pixels (no shifts, no motion):
// whatever the weights, every frame brings the same tone value, so the result
// must be the frame itself, at the scene point its crop maps to, up to the
// fusion's own tone curve. A tone table whose values are in another unit than
// the merge reads them gives a brighter or darker picture here.
//
// A three-frame 0x802 shot with detail takes the merge's fine-map mode, whose
// result is the fused luma: the fusion maps its black point, the result's 1%
// tail (level 11 of this frame), to 0 (about -5.6 levels on the frame's mean
// 142), its grey tone table's gamma and contrast add about +1.5 and the
// result table +0.4 (fused mean -3.4 on the work frame); the correction
// smoothing and the merge's interpolation leave a measured mean difference
// of -3.62 and a mean |difference| of 3.68. Read at a wrong sample depth the
// same shot comes out 48 levels bright (10-bit samples clamped through an
// 8-bit table).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "hdrfront/ctx/photo_bracket.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/tone/hdr_curve_prep.h"

namespace {

constexpr int kW = 640, kH = 480;

TEST(FrontNeutral, ThreeIdenticalFramesGiveTheFrameBack) {
  const cv::Mat lin = photobracket::LinearScene(photobracket::Photos()[1].path, kW, kH);
  if (lin.empty()) GTEST_SKIP() << "building.jpg missing";
  const int z[3] = {0, 0, 0};
  const cv::Mat bgr = photobracket::Make(lin, z, z, false, 5, nullptr, 1).bgr[0];
  photobracket::Encoded enc[3];
  ImageFrame frames[3], outs[3];
  for (int k = 0; k < 3; ++k) {
    enc[k] = photobracket::Encode(bgr, 0x802);
    frames[k] = outs[k] = enc[k].f;
  }
  // The front end wants the brightest frame last: frames 1 and 2 take one
  // code off and on every eighth pixel, which orders the exposures and moves
  // no pixel of any frame by more than one level.
  for (size_t i = 0; i < enc[0].p[0].size(); i += 8) {
    if (enc[1].p[0][i] > 0) --enc[1].p[0][i];
    if (enc[2].p[0][i] < 255) ++enc[2].p[0][i];
  }
  const std::vector<u8> in = enc[0].p[0];
  HdrFrontContext* c = nullptr;
  ASSERT_EQ(HdrFront_Create(0, 0, &c), 0);
  ASSERT_EQ(HdrFrontTables_Attach(0, c), 0);
  ASSERT_EQ(HdrTone_AttachTables(0, c), 0);
  ASSERT_EQ(HdrFront_PrepareFrames(0, c, frames, 3, nullptr), 0);
  ASSERT_EQ(HdrFrontTables_AttachGainGrids(0, c), 0);
  const i32 st = HdrFront_Process(0, c, frames, nullptr, 3, outs, 1, 0, nullptr, nullptr);
  const int ref = c->iRefIdx;
  const int greyBits = c->iGreyBits;
  const int left = c->iValidLeftC, top = c->iValidTopC, right = c->iValidRightC, bottom = c->iValidBottomC;
  HdrFront_Destroy(0, c);
  ASSERT_EQ(st, 0);
  ASSERT_GE(ref, 0);
  EXPECT_EQ(greyBits, 10);  // the fused samples' depth, as the grey tone table leaves them
  ASSERT_GT(right - left, kW / 2);
  ASSERT_GT(bottom - top, kH / 2);
  const std::vector<u8>& out = enc[ref].p[0];
  const int pitch = enc[ref].f.iPitch[0];
  const double sx = (right - left) / double(kW), sy = (bottom - top) / double(kH);
  double sum = 0, sumAbs = 0;
  int n = 0;
  for (int y = kH / 10; y < kH - kH / 10; y += 2)
    for (int x = kW / 10; x < kW - kW / 10; x += 2) {
      const int X = (int)std::lround(left + (x + 0.5) * sx - 0.5), Y = (int)std::lround(top + (y + 0.5) * sy - 0.5);
      const int d = out[(size_t)y * pitch + x] - in[(size_t)Y * kW + X];
      sum += d;
      sumAbs += std::abs(d);
      ++n;
    }
  std::printf("[ neutral ] crop %d..%d x %d..%d, mean difference %.2f, mean |difference| %.2f\n", left, right, top,
              bottom, sum / n, sumAbs / n);
  EXPECT_NEAR(sum / n, 0.0, 4.2);
  EXPECT_LT(sumAbs / n, 4.3);
}

}  // namespace
