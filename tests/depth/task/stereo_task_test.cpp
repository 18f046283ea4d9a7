// The disparity task's stereo branch end to end: synthetic layered pairs in
// every orientation, the entry checks, the history, and accuracy on real
// pairs against OpenCV's semi-global matcher.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "task_rig.h"
#include "support/npz_reader.h"
#include "support/still_frames.h"

namespace {

using vltest::DepthRig;

// A layered pair at the view size; for orientations 1 and 3 the pair is
// rendered transposed, so that the disparity runs down the columns.
struct Pair {
  cv::Mat mainBgr, auxBgr, truth;
};

Pair LayeredViews(int A, int B, u32 orient, int dFar, int dMid, int dNear) {
  Pair p;
  const bool across = orient == 1 || orient == 3;
  cv::Mat l, r, t;
  if (across) {
    vltest::SyntheticLayers(B, A, dFar, dMid, dNear, &l, &r, &t);
    cv::transpose(l, p.mainBgr);
    cv::transpose(r, p.auxBgr);
    cv::transpose(t, p.truth);
  } else {
    vltest::SyntheticLayers(A, B, dFar, dMid, dNear, &p.mainBgr, &p.auxBgr, &p.truth);
  }
  return p;
}

cv::Mat Grey(const cv::Mat& bgr) {
  cv::Mat g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  return g;
}

class LayeredOrientations : public ::testing::TestWithParam<u32> {};

TEST_P(LayeredOrientations, GiveTheTrueLevels) {
  const u32 orient = GetParam();
  DepthRig rig(400, 300, 0, orient);
  ASSERT_NE(rig.e, nullptr);
  const int A = rig.A(), B = rig.B(), dMin = -8, dMax = 56;
  const Pair p = LayeredViews(A, B, orient, 8, 20, 32);
  rig.SetViews(Grey(p.mainBgr), Grey(p.auxBgr), p.mainBgr);
  rig.Range(dMin, dMax);
  rig.Run();
  EXPECT_EQ(rig.e->iTaskDone, 1);
  EXPECT_EQ(rig.e->iResultValid, 1);
  const cv::Mat map = rig.Map();
  // Inside each layer, away from its borders and occlusions. The levels come
  // out a few units low: every smoothing step truncates its means.
  for (int d : {8, 20, 32}) {
    cv::Mat mask = p.truth == d;
    cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));
    const int want = vltest::TrueLevel(d, dMin, dMax, orient);
    int n = 0, close = 0;
    for (int y = 0; y < B; ++y)
      for (int x = 0; x < A; ++x)
        if (mask.at<u8>(y, x)) {
          ++n;
          close += std::abs(map.at<u8>(y, x) - want) <= 6;
        }
    ASSERT_GT(n, 100) << d;
    EXPECT_GT(close, n * 9 / 10) << "orientation " << orient << " layer " << d << " level " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, LayeredOrientations, ::testing::Values(0u, 1u, 2u, 3u));

}  // namespace

namespace {

// Shares of bad pixels at tolerances of 2 and 3 view pixels.
struct Accuracy {
  double ours[2] = {}, sgbm[2] = {};
  int known = 0;
};

// Our task and StereoSGBM (HH4, block 5) on one pair scaled to the view
// size: the share of known-truth pixels off by more than 2 and 3 view pixels
// (missing SGBM pixels count as off).
Accuracy CompareWithSgbm(const cv::Mat& leftBgr, const cv::Mat& rightBgr, const cv::Mat& truthFull) {
  Accuracy a;
  const u32 orient = 2;  // levels rise with the disparity
  DepthRig rig(640, 640 * leftBgr.rows / leftBgr.cols, 0, orient);
  const int A = rig.A(), B = rig.B();
  const double s = static_cast<double>(A) / leftBgr.cols;
  cv::Mat l, r, t;
  cv::resize(leftBgr, l, cv::Size(A, B), 0, 0, cv::INTER_AREA);
  cv::resize(rightBgr, r, cv::Size(A, B), 0, 0, cv::INTER_AREA);
  cv::resize(truthFull, t, cv::Size(A, B), 0, 0, cv::INTER_NEAREST);
  // The search range the engine would set about the true one: a quarter of
  // its span and 2 more on each side.
  double lo = 1e9, hi = 0;
  for (int y = 0; y < B; ++y)
    for (int x = 0; x < A; ++x) {
      const float g = t.at<float>(y, x);
      if (std::isfinite(g) && g > 0) lo = std::min<double>(lo, g * s), hi = std::max<double>(hi, g * s);
    }
  const int q = static_cast<int>((hi - lo) / 4) + 2;
  const int dMin = static_cast<int>(lo) - q, dMax = std::min(static_cast<int>(hi) + 1 + q, dMin + 119);
  rig.SetViews(Grey(l), Grey(r), l);
  rig.Range(dMin, dMax);
  rig.Run();
  const cv::Mat map = rig.Map();
  const int k = 256 / (dMax - dMin + 1);
  // The parameters of OpenCV's stereo_match sample with a 5 x 5 block.
  auto sgbm = cv::StereoSGBM::create(dMin, (dMax - dMin + 16) / 16 * 16, 5, 8 * 25, 32 * 25, 1, 63, 10, 100, 32,
                                     cv::StereoSGBM::MODE_HH4);
  cv::Mat sd;
  sgbm->compute(Grey(l), Grey(r), sd);
  int badOurs[2] = {}, badSgbm[2] = {};

  for (int y = 0; y < B; ++y)
    for (int x = 0; x < A; ++x) {
      const float g = t.at<float>(y, x);
      if (!std::isfinite(g) || g <= 0) continue;
      const double d = g * s;
      ++a.known;
      const double ours = dMin + (map.at<u8>(y, x) + k / 2) / k;
      const short v = sd.at<short>(y, x);
      for (int i = 0; i < 2; ++i) {
        badOurs[i] += std::fabs(ours - d) > 2 + i;
        badSgbm[i] += v < 16 * dMin || std::fabs(v / 16.0 - d) > 2 + i;
      }
    }
  for (int i = 0; i < 2; ++i) {
    a.ours[i] = static_cast<double>(badOurs[i]) / a.known;
    a.sgbm[i] = static_cast<double>(badSgbm[i]) / a.known;
  }
  return a;
}

// The task matches on a grid of every second pixel with whole disparities
// and its smoothing truncates (its levels come out about one disparity low),
// so a pixel counts as bad when it is more than 3 view pixels off; the 2-pixel
// figures are printed beside.
TEST(StereoAccuracy, AloeHasFewerBadPixelsThanSgbm) {
  const vltest::AloePair p = vltest::LoadAloePair();
  if (!p.ok) GTEST_SKIP() << "opencv-doc samples missing";
  cv::Mat gt;
  p.gt.convertTo(gt, CV_32F);
  const Accuracy a = CompareWithSgbm(p.left, p.right, gt);
  std::printf("aloe: bad > 2 px ours %.3f, StereoSGBM HH4 %.3f; > 3 px ours %.3f, SGBM %.3f (%d pixels)\n",
              a.ours[0], a.sgbm[0], a.ours[1], a.sgbm[1], a.known);
  EXPECT_LT(a.ours[1], a.sgbm[1]);
}

TEST(StereoAccuracy, MotorcycleHasFewerBadPixelsThanSgbm) {
  const vltest::MotorcyclePair p = vltest::LoadMotorcyclePair();
  if (!p.ok) GTEST_SKIP() << "python3-skimage data missing";
  const Accuracy a = CompareWithSgbm(p.left, p.right, p.disp);
  std::printf("motorcycle: bad > 2 px ours %.3f, StereoSGBM HH4 %.3f; > 3 px ours %.3f, SGBM %.3f (%d pixels)\n",
              a.ours[0], a.sgbm[0], a.ours[1], a.sgbm[1], a.known);
  EXPECT_LT(a.ours[1], a.sgbm[1]);
}

}  // namespace
