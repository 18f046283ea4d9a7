/*
 * Compares the blend, mask, maximum and channel swap kernels byte for byte with plain per-pixel
 * loops or OpenCV calls. The cases run over a grid of image sizes and pool and task settings, so
 * the result must not depend on how the rows are split. Inputs are random views with differing row
 * steps, and outputs start as noise or a known value so that an unwritten pixel is noticed.
 * Further cases pin down in-place use, extreme weights, a failed allocation and a task count of
 * zero.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "common/worker_pool.h"
#include "refocus/kernels/imgop_blend.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// Random image as a view into a buffer `pad` pixels wider per row, starting
// pad / 2 pixels into its rows, so every image of a test has its own row step.
cv::Mat RandomImage(int w, int h, int channels, uint32_t seed, int pad) {
  // The padding is split around the view: pad 9 leaves 4 pixels before each row and 5 after it.
  // The returned view shares the buffer's reference count, so the pixels outlive the local matrix.
  const cv::Mat big = vltest::RandomMat(h, w + pad / 2, CV_8UC(channels), seed, 0, 256, pad - pad / 2);
  return big(cv::Rect(pad / 2, 0, w, h));
}

// Compares row by row because the images have different steps and gaps between rows; bytes in the
// gaps are ignored. Size and type come first, since the row compare relies on both being equal.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  return true;
}

// Brute-force references of the three blends.
cv::Mat RefBlend(const cv::Mat& A, const cv::Mat& B, const cv::Mat& W) {
  cv::Mat D(A.size(), CV_8UC1);
  for (int y = 0; y < A.rows; ++y)
    for (int x = 0; x < A.cols; ++x) {
      int a = A.at<u8>(y, x), b = B.at<u8>(y, x), w = W.at<u8>(y, x);
      // The weights add up to 255 but the shift divides by 256, so the blend is not exact: a = b =
      // 200 gives (200 * 255 + 128) >> 8 = 199 for any w.
      D.at<u8>(y, x) = static_cast<u8>((a * (255 - w) + b * w + 128) >> 8);
    }
  return D;
}

cv::Mat RefBlendUv(const cv::Mat& A, const cv::Mat& B, const cv::Mat& W, int full) {
  cv::Mat D(A.size(), CV_8UC2);
  for (int y = 0; y < A.rows; ++y)
    for (int x = 0; x < A.cols; ++x) {
      // One weight serves a whole chroma pixel, taken from the top left luma pixel of its 2 x 2
      // block. The index stays inside W with odd sizes too: luma width 15 gives 8 chroma columns,
      // and the last one reads column 14.
      int w = W.at<u8>(2 * y, 2 * x);
      for (int c = 0; c < 2; ++c) {
        int a = A.at<cv::Vec2b>(y, x)[c], b = B.at<cv::Vec2b>(y, x)[c];
        D.at<cv::Vec2b>(y, x)[c] = static_cast<u8>((b * w + (full - w) * a + 128) >> 8);
      }
    }
  return D;
}

struct Config {
  bool usePool;
  int nTasks;
};
// With the pool, the task counts go below, above and unevenly across its four threads, and past
// the row count of the small images.
const Config kConfigs[] = {{false, 8}, {true, 1}, {true, 3}, {true, 5}, {true, 7}, {true, 8}, {true, 16}};
// Luma sizes; the chroma planes have the rounded-up half size.
const cv::Size kSizes[] = {{1, 1}, {2, 2}, {15, 5}, {31, 3}, {32, 32}, {33, 17}, {65, 9}, {130, 20}};

// Every test runs once per kernel path.
class BlendTest : public vltest::PathTest {
 protected:
  WorkerPool* PoolOf(const Config& c) { return c.usePool ? pool_.get() : nullptr; }
  vltest::ScopedPool pool_{4};
};

TEST_P(BlendTest, WeightedBlendMatchesFormula) {
  // The seed moves on with every image, so no two inputs of a case hold the same noise and swapped
  // arguments show up.
  uint32_t seed = 100;
  for (cv::Size s : kSizes) {
    cv::Mat A = RandomImage(s.width, s.height, 1, seed++, 2);
    cv::Mat B = RandomImage(s.width, s.height, 1, seed++, 6);
    cv::Mat W = RandomImage(s.width, s.height, 1, seed++, 10);
    W.row(0).setTo(255);  // full weight included
    const cv::Mat ref = RefBlend(A, B, W);
    for (const Config& c : kConfigs) {
      SCOPED_TRACE(testing::Message() << s << " pool " << c.usePool << " n " << c.nTasks);
      // The destination starts as noise, so a row or tail pixel that the kernel skips differs from
      // the reference.
      cv::Mat D = RandomImage(s.width, s.height, 1, 1, 4);
      EXPECT_EQ(0, ImgOp_WeightedBlend(PoolOf(c), c.nTasks, &A, &B, &D, &W));
      EXPECT_TRUE(Same(ref, D));
      // The output may be either input.
      cv::Mat Ain = A.clone(), Bin = B.clone();
      // The output is first the A input, then the B input. This holds only while a kernel reads a
      // pixel's inputs before it writes that pixel.
      ImgOp_WeightedBlend(PoolOf(c), c.nTasks, &Ain, &B, &Ain, &W);
      ImgOp_WeightedBlend(PoolOf(c), c.nTasks, &A, &Bin, &Bin, &W);
      EXPECT_TRUE(Same(ref, Ain));
      EXPECT_TRUE(Same(ref, Bin));
    }
  }
}

TEST_P(BlendTest, WeightedBlendExtremeWeights) {
  // Every B value at W = 255 and every A value at W = 0. The 255-based
  // weights lose one step above 128 on either side: (255 * v + 128) >> 8.
  cv::Mat A(2, 256, CV_8UC1), B(2, 256, CV_8UC1), W(2, 256, CV_8UC1), D(2, 256, CV_8UC1);
  for (int x = 0; x < 256; ++x) {
    // The image with zero weight holds the mirrored value 255 - x, so exchanged weights would be
    // seen at once: x = 0 would give 254 instead of 0.
    A.at<u8>(0, x) = static_cast<u8>(255 - x);
    B.at<u8>(0, x) = static_cast<u8>(x);
    W.at<u8>(0, x) = 255;
    A.at<u8>(1, x) = static_cast<u8>(x);
    B.at<u8>(1, x) = static_cast<u8>(255 - x);
    W.at<u8>(1, x) = 0;
  }
  ImgOp_WeightedBlend(pool_, 8, &A, &B, &D, &W);
  for (int x = 0; x < 256; ++x) {
    // At 128 the sum is 255 * 128 + 128 = 32768, which shifts to exactly 128. At 129 it is 33023,
    // just short of 129 * 256, and gives 128.
    EXPECT_EQ(x <= 128 ? x : x - 1, D.at<u8>(0, x)) << x;
    EXPECT_EQ(x <= 128 ? x : x - 1, D.at<u8>(1, x)) << x;
  }
}

TEST_P(BlendTest, ChromaBlendsMatchFormulaWithTheirOwnSteps) {
  uint32_t seed = 200;
  for (cv::Size s : kSizes) {
    const int cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
    cv::Mat A = RandomImage(cw, ch, 2, seed++, 2);
    cv::Mat B = RandomImage(cw, ch, 2, seed++, 2);
    cv::Mat W = RandomImage(s.width, s.height, 1, seed++, 0);  // exact luma width: no slack after odd rows
    // Luma columns 0 and 2 hold the weights of the first two chroma pixels, so both extremes take
    // part wherever the image has a second chroma column.
    W.at<u8>(0, 0) = 0;
    if (s.width > 2) W.at<u8>(0, 2) = 255;
    for (int full : {255, 256}) {
      const cv::Mat ref = RefBlendUv(A, B, W, full);
      for (const Config& c : kConfigs) {
        SCOPED_TRACE(testing::Message() << s << " full " << full << " pool " << c.usePool << " n " << c.nTasks);
        // The destination's row step differs from the sources'.
        cv::Mat D = RandomImage(cw, ch, 2, 3, 9);
        // The full weight is fixed inside each kernel, so the loop value picks the function: 255
        // for the first, 256 for the second.
        if (full == 255)
          EXPECT_EQ(0, ImgOp_WeightedBlendUv(PoolOf(c), c.nTasks, &A, &B, &D, &W));
        else
          EXPECT_EQ(0, ImgOp_WeightedBlendUv2(PoolOf(c), c.nTasks, &A, &B, &D, &W));
        EXPECT_TRUE(Same(ref, D));
      }
    }
  }
}

TEST_P(BlendTest, Uv2KeepsConstantInputsExact) {
  cv::Mat A = RandomImage(40, 6, 2, 7, 0).clone();
  cv::Mat W = RandomImage(80, 12, 1, 8, 0).clone();
  cv::Mat Z(12, 80, CV_8UC1, cv::Scalar(0));
  cv::Mat D(6, 40, CV_8UC2);
  ImgOp_WeightedBlendUv2(pool_, 8, &A, &A, &D, &W);
  // With weights adding up to 256, equal inputs give (256 * a + 128) >> 8 = a whatever the weight.
  // The 255-based blend would lose a step on bright values.
  EXPECT_TRUE(Same(A, D));
  cv::Mat B = RandomImage(40, 6, 2, 9, 0).clone();
  ImgOp_WeightedBlendUv2(pool_, 8, &A, &B, &D, &Z);
  EXPECT_TRUE(Same(A, D));
}

TEST_P(BlendTest, MatPairPassAndMaxMatMatchOpenCv) {
  uint32_t seed = 300;
  for (cv::Size s : kSizes) {
    // The comparison turns noise into a mask of 0 and 255, the form of input used for this kernel
    // here.
    cv::Mat A = RandomImage(s.width, s.height, 1, seed++, 3) > 100;
    cv::Mat B = RandomImage(s.width, s.height, 1, seed++, 5) > 140;
    cv::Mat refAnd;
    cv::bitwise_and(A, B, refAnd);
    cv::Mat ga = RandomImage(s.width, s.height, 1, seed++, 3);
    cv::Mat gb = RandomImage(s.width, s.height, 1, seed++, 1);
    cv::Mat refMax = cv::max(ga, gb);
    for (const Config& c : kConfigs) {
      SCOPED_TRACE(testing::Message() << s << " pool " << c.usePool << " n " << c.nTasks);
      cv::Mat D = RandomImage(s.width, s.height, 1, 4, 7);
      EXPECT_EQ(0, ImgOp_MatPairPass(PoolOf(c), c.nTasks, &A, &B, &D));
      EXPECT_TRUE(Same(refAnd, D));
      cv::Mat Bc = B.clone();
      ImgOp_MatPairPass(PoolOf(c), c.nTasks, &A, &Bc, &Bc);  // dst may be b
      EXPECT_TRUE(Same(refAnd, Bc));
      cv::Mat a = ga.clone();
      // This kernel has no separate destination: the maximum replaces the first image, so each run
      // works on a fresh clone.
      EXPECT_EQ(0, ImgOp_MaxMat(PoolOf(c), c.nTasks, &a, &gb));
      EXPECT_TRUE(Same(refMax, a));
    }
  }
}

TEST_P(BlendTest, ChromaPassSwapsEveryPair) {
  uint32_t seed = 400;
  for (cv::Size s : kSizes) {
    cv::Mat M0 = RandomImage(s.width, s.height, 2, seed++, 4);
    cv::Mat ref(M0.size(), CV_8UC2);
    // Pairs of source and target channel: 0 goes to 1 and 1 goes to 0.
    const int fromTo[] = {0, 1, 1, 0};
    cv::mixChannels(&M0, 1, &ref, 1, fromTo, 2);
    for (const Config& c : kConfigs) {
      SCOPED_TRACE(testing::Message() << s << " pool " << c.usePool << " n " << c.nTasks);
      cv::Mat M = M0.clone();
      EXPECT_EQ(0, ImgOp_ChromaPass(PoolOf(c), c.nTasks, &M));
      EXPECT_TRUE(Same(ref, M));
      // Swapping twice must restore the input, which also shows that no pair is skipped or swapped
      // twice at a stripe border.
      EXPECT_EQ(0, ImgOp_ChromaPass(PoolOf(c), c.nTasks, &M));
      EXPECT_TRUE(Same(M0, M));
    }
  }
}

TEST_P(BlendTest, ChromaPassOutOfMemory) {
  cv::Mat M0 = RandomImage(40, 10, 2, 5, 0);
  cv::Mat M = M0.clone();
  {
    vltest::AllocFailure guard(1, true);
    EXPECT_EQ(4, ImgOp_ChromaPass(pool_, 8, &M));
    // The failure must be found before any stripe runs, since a half-swapped image could not be
    // told from a good one.
    EXPECT_TRUE(Same(M0, M));
    // Without a pool nothing is allocated.
    EXPECT_EQ(0, ImgOp_ChromaPass(nullptr, 8, &M));
    EXPECT_FALSE(Same(M0, M));
  }
  // A pool with no task count still swaps (as one stripe).
  EXPECT_EQ(0, ImgOp_ChromaPass(pool_, 0, &M));
  // M was swapped once by the call without a pool, so one more swap brings it back to M0.
  EXPECT_TRUE(Same(M0, M));
}

TEST_P(BlendTest, PoolWithNoTasksLeavesDestination) {
  cv::Mat A = RandomImage(20, 4, 1, 1, 0), B = RandomImage(20, 4, 1, 2, 0);
  cv::Mat D(4, 20, CV_8UC1, cv::Scalar(7));
  // Unlike the channel swap, these kernels do nothing for a pool with zero tasks, yet still return
  // 0. A caller must not take that status as proof that the destination was filled.
  EXPECT_EQ(0, ImgOp_WeightedBlend(pool_, 0, &A, &B, &D, &B));
  EXPECT_EQ(0, ImgOp_MatPairPass(pool_, 0, &A, &B, &D));
  EXPECT_EQ(0, cv::countNonZero(D != 7));
}

VL_INSTANTIATE_PATHS(BlendTest);

}  // namespace
