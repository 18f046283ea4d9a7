/*
 * Tests the two steps that clean a disparity map by layers: quantizing disparities into numbered
 * layers, and erasing connected regions of one layer whose pixel count falls in a window.
 * Quantizing is checked against the thresholds the code itself reports, with and without a pool.
 * Region removal is checked against RemovalRef, built on cv::connectedComponentsWithStats, and
 * then on a small hand-drawn map whose region sizes sit on the limits.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/layer_regions.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

class Quantize : public vltest::PathTest {};

TEST_P(Quantize, ThresholdsAndLayers) {
  i32 t[9];
  ASSERT_EQ(QuantizeDisparityLayers_Thresholds(0, 80, 9, t), 9);
  // A value's layer is 1 plus the number of thresholds not above it: 7 gives 1, 8 gives 2, 71
  // gives 9. The last threshold is one past the maximum, so 80 stays in layer 9.
  const i32 want[9] = {8, 17, 26, 35, 44, 53, 62, 71, 81};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(t[k], want[k]);
  cv::Mat src = (cv::Mat_<u8>(1, 5) << 7, 8, 71, 80, 0);
  cv::Mat dst(1, 5, CV_8U);
  ASSERT_EQ(QuantizeDisparityLayers(nullptr, &dst, &src, 0, 80, 9), VL_OK);
  EXPECT_EQ(cv::countNonZero(dst != (cv::Mat_<u8>(1, 5) << 1, 2, 9, 9, 1)), 0);
  // Every count, the pool and the row tails against the rule.
  vltest::ScopedPool pool(3);
  // Values run from 20 to 200, since the upper bound is exclusive. The width of 53 is 3 * 16 + 5,
  // which leaves a tail in each row.
  const cv::Mat img = vltest::RandomMat(37, 53, CV_8U, 1u, 20, 201);
  for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 12}) {
    for (auto [lo, hi] : {std::pair<int, int>{20, 200}, std::pair<int, int>{100, 100}}) {
      // Counts above 9 are cut to 9, which is also the size of t; 12 therefore behaves like 9.
      ASSERT_EQ(QuantizeDisparityLayers_Thresholds(lo, hi, n, t), std::min(n, 9));
      const int m = std::min(n, 9);
      cv::Mat a(37, 53, CV_8U), b(37, 53, CV_8U);
      ASSERT_EQ(QuantizeDisparityLayers(nullptr, &a, &img, lo, hi, n), VL_OK);
      ASSERT_EQ(QuantizeDisparityLayers(pool, &b, &img, lo, hi, n), VL_OK);
      for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 53; ++x) {
          const int v = img.at<u8>(y, x);
          // The rule is checked inside lo..hi alone. The search below has no bound of its own and
          // stops because the last threshold exceeds hi.
          if (v < lo || v > hi) continue;
          int k = 0;
          while (v >= t[k]) ++k;
          ASSERT_EQ(a.at<u8>(y, x), k + 1) << n;
          if (n == 1) {
            ASSERT_EQ(a.at<u8>(y, x), 1);
          }
          if (lo == hi) {
            // With an empty range the single value lands in the top layer, not in the first.
            ASSERT_EQ(a.at<u8>(y, x), m);
          }
        }
      // This also compares pixels outside lo..hi, which the loop above skips.
      EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
    }
  }
  EXPECT_EQ(QuantizeDisparityLayers(nullptr, &dst, &src, 0, 80, 0), VL_BAD_ARG);
  // The guard lasts until the end of the test, so this check has to come last.
  vltest::AllocFailure fail(1);
  EXPECT_EQ(QuantizeDisparityLayers(pool, &dst, &src, 0, 80, 9), VL_NO_MEMORY);
}

VL_INSTANTIATE_PATHS(Quantize);

// Components of each layer by OpenCV; those of size in [lo, hi] erased.
cv::Mat RemovalRef(const cv::Mat& layers, const cv::Mat& disp, int maxLabel, int lo, int hi, int conn) {
  cv::Mat out = disp.clone();
  for (int v = 1; v <= maxLabel; ++v) {
    cv::Mat labels, stats, cent;
    // Labelling one layer at a time keeps touching regions of different layers apart. Label 0 is
    // the background of the mask and is skipped.
    const int n = cv::connectedComponentsWithStats(layers == v, labels, stats, cent, conn, CV_32S);
    for (int y = 0; y < layers.rows; ++y)
      for (int x = 0; x < layers.cols; ++x) {
        const int l = labels.at<int>(y, x);
        if (l > 0 && l < n) {
          const int a = stats.at<int>(l, cv::CC_STAT_AREA);
          if (a >= lo && a <= hi) out.at<u8>(y, x) = 0;
        }
      }
  }
  // Pixels of layer 0 are erased whatever the size of their region.
  out.setTo(0, layers == 0);
  return out;
}

TEST(RemoveRegions, MatchesConnectedComponentsInBothConnectivities) {
  for (int conn : {4, 8}) {
    // Many small blobs of 9 layers: more than 245 seeds, so the labels cycle.
    cv::Mat layers = vltest::RandomMat(64, 80, CV_8U, 2u, 1, 10);
    cv::Mat big;
    cv::resize(vltest::RandomMat(8, 10, CV_8U, 3u, 1, 10), big, cv::Size(80, 64), 0, 0, cv::INTER_NEAREST);
    // The upper half becomes 8 x 8 blocks: a lone block has 64 pixels and is erased, while four
    // joined ones have 256 and exceed the limit of 200. Lone noise pixels in the lower half stay
    // below 16 and are kept.
    big.rowRange(0, 32).copyTo(layers.rowRange(0, 32));
    layers.at<u8>(40, 5) = 0;
    // Disparities start at 1, so a 0 in the result can come from erasing alone.
    const cv::Mat disp = vltest::RandomMat(64, 80, CV_8U, 4u, 1, 256);
    const cv::Mat want = RemovalRef(layers, disp, 9, 16, 200, conn);
    cv::Mat l = layers.clone(), d = disp.clone();
    ASSERT_EQ(RemoveRegionsBySize(0, l.data, 80, 64, 80, d.data, 80, 9, 16, 200, conn), VL_OK);
    EXPECT_EQ(cv::norm(d, want, cv::NORM_INF), 0) << conn;
    EXPECT_EQ(d.at<u8>(40, 5), 0);
  }
}

TEST(RemoveRegions, SizeWindowAndDiagonals) {
  // The rest of layer 1 has 200 - 15 - 16 - 2 = 167 pixels, above the limit of 150 in the first
  // call, so it is kept.
  cv::Mat layers(10, 20, CV_8U, cv::Scalar(1));
  layers(cv::Rect(0, 0, 5, 3)).setTo(2);   // 15 pixels: kept
  layers(cv::Rect(10, 0, 4, 4)).setTo(3);  // 16 pixels: erased
  layers.at<u8>(8, 2) = 4;
  layers.at<u8>(9, 3) = 4;  // two diagonal pixels
  cv::Mat disp(10, 20, CV_8U, cv::Scalar(50));
  cv::Mat l = layers.clone(), d = disp.clone();
  ASSERT_EQ(RemoveRegionsBySize(0, l.data, 20, 10, 20, d.data, 20, 9, 16, 150, 8), VL_OK);
  EXPECT_EQ(d.at<u8>(1, 1), 50);
  EXPECT_EQ(d.at<u8>(1, 11), 0);
  l = layers.clone();
  d = disp.clone();
  // A window of exactly 2 to 2 makes the outcome depend on whether the diagonal pair counts as one
  // region.
  ASSERT_EQ(RemoveRegionsBySize(0, l.data, 20, 10, 20, d.data, 20, 9, 2, 2, 8), VL_OK);
  EXPECT_EQ(d.at<u8>(8, 2), 0);  // one region of 2 with 8-connectivity
  l = layers.clone();
  d = disp.clone();
  ASSERT_EQ(RemoveRegionsBySize(0, l.data, 20, 10, 20, d.data, 20, 9, 2, 2, 4), VL_OK);
  EXPECT_EQ(d.at<u8>(8, 2), 50);  // two regions of 1 with 4-connectivity
  vltest::AllocFailure fail(1);
  d = disp.clone();
  EXPECT_EQ(RemoveRegionsBySize(0, l.data, 20, 10, 20, d.data, 20, 9, 2, 16, 4), VL_NO_MEMORY);
  // When memory runs out the disparities must be unchanged, not partly erased.
  EXPECT_EQ(cv::norm(d, disp, cv::NORM_INF), 0);
}

}  // namespace
