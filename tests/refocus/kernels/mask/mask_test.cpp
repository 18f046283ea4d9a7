/*
 * Compares the mask kernels byte for byte with masks that OpenCV computes from the same random
 * images. The comparison tests build a reference first, then run the kernel once per pool layout
 * into a fresh destination view with sentinel margins, so wrong pixels and writes beside the view
 * both show. Two further tests cover a source that is also the destination, and a pool given no
 * tasks. The fixture supplies the worker pool, and the instantiation at the end repeats the suite
 * for the kernel paths.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/worker_pool.h"
#include "refocus/kernels/imgop_mask.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// Random 8-bit image as a view into a wider buffer (row step > cols), starting
// one byte into its rows.
cv::Mat RandomImage(int w, int h, uint32_t seed) {
  // One extra column is made and column 0 cut off, so a row starts one byte further on and is
  // followed by bytes that are not its own.
  return vltest::RandomPlane(w + 1, h, seed, 6)(cv::Rect(1, 0, w, h));
}

// Destination view whose surrounding bytes hold a sentinel.
struct Dest {
  // The order of these two members matters: view is cut out of big in the initializer list, so big
  // has to be built first.
  cv::Mat big, view;
  // Five spare columns are split into two on the left and three on the right of the view.
  Dest(int w, int h) : big(h, w + 5, CV_8UC1, cv::Scalar(0x5A)), view(big(cv::Rect(2, 0, w, h))) {}
  bool MarginUntouched() const {
    cv::Mat m = big.clone();
    view.copyTo(m(cv::Rect(2, 0, view.cols, view.rows)));
    // In the clone the image area is painted with the sentinel, so a byte that still differs from
    // 0x5A must lie in the margin. The real view keeps the kernel's output for other checks.
    m(cv::Rect(2, 0, view.cols, view.rows)).setTo(0x5A);
    return cv::countNonZero(m != 0x5A) == 0;
  }
};

bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

struct Config {
  bool usePool;
  int nTasks;
};
// The first entry passes 8 tasks without a pool. Sixteen tasks exceed the height of the 1, 3, 9
// and 11 row images, so there are more tasks than rows to share out.
const Config kConfigs[] = {{false, 8}, {true, 1}, {true, 3}, {true, 5}, {true, 8}, {true, 16}};
// Widths 15, 16 and 17 sit around a 16-pixel block; 63 leaves 15 pixels after three such blocks.
const cv::Size kSizes[] = {{1, 1}, {15, 3}, {16, 16}, {17, 9}, {63, 40}, {200, 11}};
// Values outside 0..255 must give uniform masks: at -300 no pixel is below and all are above, at
// 256 it is the other way round.
const int kThresholds[] = {-300, -1, 0, 1, 37, 128, 200, 254, 255, 256, 1000};

// Every test runs once per kernel path.
class MaskTest : public vltest::PathTest {
 protected:
  WorkerPool* PoolOf(const Config& c) { return c.usePool ? pool_.get() : nullptr; }
  vltest::ScopedPool pool_{4};
};

TEST_P(MaskTest, BinarizeBelowMatchesCvCompare) {
  uint32_t seed = 10;
  for (cv::Size s : kSizes) {
    cv::Mat src = RandomImage(s.width, s.height, seed++);
    for (int t : kThresholds) {
      cv::Mat ref;
      cv::compare(src, cv::Scalar(t), ref, cv::CMP_LT);
      for (const Config& c : kConfigs) {
        SCOPED_TRACE(testing::Message() << s << " t " << t << " pool " << c.usePool << " n " << c.nTasks);
        Dest d(s.width, s.height);
        EXPECT_EQ(0, ImgOp_BinarizeBelow(PoolOf(c), c.nTasks, &src, &d.view, t));
        EXPECT_TRUE(Same(ref, d.view));
        EXPECT_TRUE(d.MarginUntouched());
      }
    }
  }
}

TEST_P(MaskTest, BinarizeAboveMatchesCvThreshold) {
  uint32_t seed = 20;
  for (cv::Size s : kSizes) {
    cv::Mat src = RandomImage(s.width, s.height, seed++);
    for (int t : kThresholds) {
      cv::Mat ref;
      // cv::threshold serves as the reference where t fits a byte; beyond that cv::compare
      // supplies the full or empty mask.
      if (t >= 0 && t <= 255)
        cv::threshold(src, ref, t, 255, cv::THRESH_BINARY);
      else
        cv::compare(src, cv::Scalar(t), ref, cv::CMP_GT);
      for (const Config& c : kConfigs) {
        SCOPED_TRACE(testing::Message() << s << " t " << t << " pool " << c.usePool << " n " << c.nTasks);
        Dest d(s.width, s.height);
        EXPECT_EQ(0, ImgOp_BinarizeAbove(PoolOf(c), c.nTasks, &src, &d.view, t));
        EXPECT_TRUE(Same(ref, d.view));
        EXPECT_TRUE(d.MarginUntouched());
      }
    }
  }
}

TEST_P(MaskTest, AbsDiffThresholdMatchesCvAbsdiffAndThreshold) {
  uint32_t seed = 30;
  for (cv::Size s : kSizes) {
    cv::Mat a = RandomImage(s.width, s.height, seed++);
    cv::Mat b = RandomImage(s.width, s.height, seed++);
    // Make some differences land exactly on the thresholds.
    for (int x = 0; x < s.width; x += 3) b.at<u8>(0, x) = cv::saturate_cast<u8>(a.at<u8>(0, x) + 37);
    // Every third pixel of row 0 now differs by exactly 37, one of kThresholds, unless the sum
    // saturated (230 + 37 gives 255, a difference of 25). Such a pixel tells > from >=.
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    for (int t : kThresholds) {
      cv::Mat ref;
      cv::compare(diff, cv::Scalar(t), ref, cv::CMP_GT);
      // The two OpenCV routes have to agree before either may judge the kernel.
      if (t >= 0 && t <= 255) {
        cv::Mat th;
        cv::threshold(diff, th, t, 255, cv::THRESH_BINARY);
        ASSERT_TRUE(Same(ref, th));
      }
      for (const Config& c : kConfigs) {
        SCOPED_TRACE(testing::Message() << s << " t " << t << " pool " << c.usePool << " n " << c.nTasks);
        Dest d(s.width, s.height);
        EXPECT_EQ(0, ImgOp_AbsDiffThreshold(PoolOf(c), c.nTasks, &a, &b, &d.view, t));
        EXPECT_TRUE(Same(ref, d.view));
        EXPECT_TRUE(d.MarginUntouched());
      }
    }
  }
}

TEST_P(MaskTest, BinarizeNonZeroMatchesCvCompareInPlace) {
  uint32_t seed = 40;
  for (cv::Size s : kSizes) {
    cv::Mat src = RandomImage(s.width, s.height, seed++);
    // Plenty of zeros.
    for (int y = 0; y < src.rows; ++y)
      for (int x = y % 2; x < src.cols; x += 2) src.at<u8>(y, x) = 0;
    cv::Mat ref;
    cv::compare(src, 0, ref, cv::CMP_NE);
    for (const Config& c : kConfigs) {
      SCOPED_TRACE(testing::Message() << s << " pool " << c.usePool << " n " << c.nTasks);
      Dest d(s.width, s.height);
      // The kernel works in place, so each layout needs the source pixels copied in again.
      src.copyTo(d.view);
      EXPECT_EQ(0, ImgOp_BinarizeNonZero(PoolOf(c), c.nTasks, d.view.data, s.width, s.height,
                                         static_cast<i32>(d.view.step[0])));
      EXPECT_TRUE(Same(ref, d.view));
      EXPECT_TRUE(d.MarginUntouched());
      // A 0/255 mask stays as it is.
      EXPECT_EQ(0, ImgOp_BinarizeNonZero(PoolOf(c), c.nTasks, d.view.data, s.width, s.height,
                                         static_cast<i32>(d.view.step[0])));
      EXPECT_TRUE(Same(ref, d.view));
    }
  }
}

TEST_P(MaskTest, SourceMayBeTheDestination) {
  cv::Mat src = RandomImage(45, 13, 50);
  cv::Mat ref, img = src.clone();
  cv::compare(src, cv::Scalar(100), ref, cv::CMP_LT);
  ImgOp_BinarizeBelow(pool_, 8, &img, &img, 100);
  EXPECT_TRUE(Same(ref, img));
  // The first call replaced img with its mask; the second kernel needs the original pixels back.
  img = src.clone();
  cv::compare(src, cv::Scalar(100), ref, cv::CMP_GT);
  ImgOp_BinarizeAbove(pool_, 8, &img, &img, 100);
  EXPECT_TRUE(Same(ref, img));
}

TEST_P(MaskTest, PoolWithNoTasksLeavesDestination) {
  cv::Mat src = RandomImage(20, 20, 60);
  Dest d(20, 20);
  EXPECT_EQ(0, ImgOp_BinarizeAbove(pool_, 0, &src, &d.view, 10));
  // Both sources are the same image, so a computed mask would be 0 throughout and would show
  // against the 0x5A sentinel.
  EXPECT_EQ(0, ImgOp_AbsDiffThreshold(pool_, -1, &src, &src, &d.view, 10));
  EXPECT_EQ(0, cv::countNonZero(d.big != 0x5A));
}

VL_INSTANTIATE_PATHS(MaskTest);

}  // namespace
