// The float path against cv::ximgproc::dtFilter in its normalised-convolution
// mode. Both map each line by 1 + (sigmaS / sigmaR) |dI|, use the unrounded
// radius sqrt(3) sigma_i of each iteration and average the samples whose
// coordinate lies in [c - r, c + r), horizontal pass first; only the order of
// the float additions differs, so float images agree to a few ULPs of the
// running sums (observed below 1.1e-3 on values up to 255) and 8-bit images,
// rounded at the end on both sides, to 1 where a mean lands next to .5.
//
// The integer path is not compared: its radius is rounded to a whole number
// (21 for sigmaS = 12 against dtFilter's 20.78), so its windows over whole
// coordinates hold one sample more at the lower end, and its means are
// rounded through a Q15 reciprocal; the direct evaluation in
// domain_transform_test.cpp is its reference.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "refocus/disparity/domain_transform.h"
#include "support/fixtures.h"

namespace {

struct XCase {
  int rows, cols;
  unsigned N;
  float sigmaS, sigmaR;
  int depth;  // of the filtered image; the guide is 8-bit
};

class DomainTransformXimgproc : public ::testing::TestWithParam<XCase> {};

TEST_P(DomainTransformXimgproc, FloatPathMatchesDtFilter) {
  const XCase c = GetParam();
  // A guide with soft areas and hard edges, and a noisy image to filter.
  cv::Mat guide = vltest::RandomMat(c.rows, c.cols, CV_8UC1, 3);
  cv::GaussianBlur(guide, guide, cv::Size(5, 5), 2.0);
  cv::rectangle(guide, cv::Rect(c.cols / 4, c.rows / 3, c.cols / 3, c.rows / 2), cv::Scalar(250), cv::FILLED);
  cv::Mat src = vltest::RandomMat(c.rows, c.cols, CV_8UC1, 4);
  if (c.depth == CV_32F) src.convertTo(src, CV_32F, 0.75, 10.5);
  cv::Mat ours = src.clone(), want;
  ASSERT_EQ(DomainTransform_FilterGuided(nullptr, &guide, &ours, c.N, 0, c.sigmaS, c.sigmaR), VL_OK);
  cv::ximgproc::dtFilter(guide, src, want, c.sigmaS, c.sigmaR, cv::ximgproc::DTF_NC, static_cast<int>(c.N));
  ASSERT_EQ(want.type(), ours.type());
  const double worst = cv::norm(ours, want, cv::NORM_INF);
  if (c.depth == CV_32F) {
    EXPECT_LE(worst, 2e-3);
  } else {
    EXPECT_LE(worst, 1.0);
    EXPECT_LT(cv::countNonZero(ours != want), c.rows * c.cols / 10);
  }
  EXPECT_GT(cv::norm(ours, src, cv::NORM_INF), 10.0);  // the filter did something
}

INSTANTIATE_TEST_SUITE_P(Cases, DomainTransformXimgproc,
                         ::testing::Values(XCase{40, 57, 1, 12.0f, 6.0f, CV_32F}, XCase{40, 57, 2, 12.0f, 6.0f, CV_32F},
                                           XCase{33, 70, 3, 7.3f, 6.0f, CV_32F}, XCase{61, 29, 1, 30.0f, 2.5f, CV_32F},
                                           XCase{40, 57, 1, 5.0f, 6.0f, CV_8U}, XCase{33, 70, 3, 12.5f, 5.0f, CV_8U}));

}  // namespace
