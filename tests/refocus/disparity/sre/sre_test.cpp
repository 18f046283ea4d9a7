/*
 * Checks the steps that turn a network's mask into the refined working mask: blending, placing
 * into the crop, edge refinement against the colour image, and the step that runs on a whole
 * state. Blending, placing and refinement are compared with references rebuilt from OpenCV calls
 * and plain loops; the whole step is checked for its general shape and its error codes. Allocation
 * failures are forced one by one, because a failed refinement must leave the mask as it was and a
 * failed step must report it.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/guided_filter.h"
#include "refocus/disparity/sre_step.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// Wraps the matrix without copying: the frame points into m, which must outlive it, and writes
// through the frame land in m.
ImageFrame Gray(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<i32>(m.step);
  return f;
}
ImageFrame Colour(cv::Mat& m) {
  // Only the format differs, because the pitch is the row step in bytes and so already covers
  // three bytes per pixel.
  ImageFrame f = Gray(m);
  f.uPixFmt = PIXFMT_BGR24;
  return f;
}

TEST(IcfMaskBlend, HalvesAndLifts) {
  cv::Mat img = vltest::RandomMat(20, 30, CV_8U, 1u), mask = vltest::RandomMat(20, 30, CV_8U, 2u);
  mask.row(0).setTo(0);
  mask.row(1).setTo(255);
  img.row(1).setTo(0);
  cv::Mat want = img.clone();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      int v = want.at<u8>(y, x);
      const int m = mask.at<u8>(y, x);
      // A set mask lifts the pixel to at least 3/16 of the mask before both are halved. Where the
      // mask is 0, as in row 0, the pixel is only halved.
      if (m) v = std::max(v, (3 * m) >> 4);
      want.at<u8>(y, x) = static_cast<u8>(std::min((v >> 1) + (m >> 1), 255));
    }
  IcfMask_Blend(&img, &mask);
  EXPECT_EQ(cv::norm(img, want, cv::NORM_INF), 0);
  EXPECT_EQ(img.at<u8>(1, 5), 150);  // 47 >> 1 + 127
}

class SreScale : public ::testing::TestWithParam<int> {};

TEST_P(SreScale, TurnsBackAndPlacesIntoTheCrop) {
  const int code = GetParam();
  RefocusDispState s{};
  s.faceCount = 1;
  s.faceCodes[0] = code;
  cv::Mat net = vltest::RandomMat(32, 24, CV_8U, 3u), input(32, 24, CV_8UC3);
  const cv::Mat net0 = net.clone();
  cv::Mat work(60, 80, CV_8U, cv::Scalar(9));
  // Left, top, right and bottom, the last two exclusive: 40 x 40 pixels at (10, 5).
  const IntRect crop{10, 5, 50, 45};
  ASSERT_EQ(Sre_ScaleMask(&s, nullptr, &work, &net, &input, &crop), VL_OK);
  // The call releases both network images, so a caller cannot use them afterwards.
  EXPECT_TRUE(net.empty());
  EXPECT_TRUE(input.empty());
  cv::Mat turned = net0.clone();
  // Codes 2 and 3 swap the 32 x 24 sides before the resize. Code 1 and the out-of-range 9 leave
  // the mask unturned.
  if (code == 2) cv::rotate(net0, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  if (code == 3) cv::rotate(net0, turned, cv::ROTATE_90_CLOCKWISE);
  if (code == 4) cv::rotate(net0, turned, cv::ROTATE_180);
  cv::Mat placed;
  cv::resize(turned, placed, cv::Size(40, 40), 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(cv::norm(work(cv::Rect(10, 5, 40, 40)), placed, cv::NORM_INF), 1);
  // The working mask started at 9 throughout, so zeros outside the crop show that the call clears
  // what it does not fill.
  cv::Mat outside = work.clone();
  outside(cv::Rect(10, 5, 40, 40)).setTo(0);
  EXPECT_EQ(cv::countNonZero(outside), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, SreScale, ::testing::Values(1, 2, 3, 4, 9));

TEST(SreRefine, FollowsTheComposedRules) {
  cv::Mat colour = vltest::RandomMat(48, 64, CV_8UC3, 4u);
  cv::GaussianBlur(colour, colour, cv::Size(0, 0), 2.0);
  cv::Mat mask(48, 64, CV_8U, cv::Scalar(0));
  cv::circle(mask, cv::Point(30, 24), 14, cv::Scalar(200), cv::FILLED);
  cv::circle(mask, cv::Point(30, 24), 8, cv::Scalar(255), cv::FILLED);
  cv::GaussianBlur(mask, mask, cv::Size(0, 0), 1.5);
  const cv::Rect r(4, 2, 56, 42);
  // The reference: 3x3 dilation, the guided filter, the fade, a 5x5 median
  // and the curve, over the region.
  cv::Mat m = mask(r).clone(), col = colour(r).clone(), dil, filt(42, 56, CV_8U);
  cv::dilate(m, dil, cv::Mat::ones(3, 3, CV_8U));
  GuidedFilterParams p;
  GuidedFilter_Init(&p);
  p.eps = 6.5025f;
  p.mode = 2;
  p.factor = 2;
  GuidedFilter* gf = nullptr;
  ASSERT_EQ(GuidedFilter_Create(&gf, 0), VL_OK);
  ImageFrame g = Colour(col), in = Gray(dil), out = Gray(filt);
  ASSERT_EQ(GuidedFilter_Prepare(gf, nullptr, &g, &p), VL_OK);
  ASSERT_EQ(GuidedFilter_Apply(gf, nullptr, &in, &out), VL_OK);
  GuidedFilter_Destroy(&gf);
  for (int y = 0; y < 42; ++y)
    for (int x = 0; x < 56; ++x) {
      const int mv = m.at<u8>(y, x), o = filt.at<u8>(y, x);
      // From a mask value of 128 upwards the larger of mask and filter output is kept in full;
      // below that it fades in proportion. A mask of 64 with a filter output of 100 gives (64 +
      // 6400) >> 7 = 50, and a mask of 0 gives 0 whatever the filter spread there.
      filt.at<u8>(y, x) = static_cast<u8>((64 + std::max(o, mv) * std::min(mv, 128)) >> 7);
      if (mv == 0) {
        EXPECT_EQ(filt.at<u8>(y, x), 0);
      }
      if (mv == 200) {
        EXPECT_GE(filt.at<u8>(y, x), 200);
      }
    }
  cv::Mat med;
  cv::medianBlur(filt, med, 5);
  // Starts from the whole mask, so the comparison also demands that pixels outside the region stay
  // untouched.
  cv::Mat want = mask.clone();
  for (int y = 0; y < 42; ++y)
    for (int x = 0; x < 56; ++x) want.at<u8>(y + 2, x + 4) = SreContrastCurve[med.at<u8>(y, x)];
  // The same area as r, written with exclusive right and bottom edges.
  const IntRect rect{4, 2, 60, 44};
  vltest::ScopedPool pool(3);
  for (WorkerPool* wp : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    cv::Mat got = mask.clone();
    ImageFrame cf = Colour(colour), mf = Gray(got);
    ASSERT_EQ(Sre_RefineMask(wp, &cf, &mf, &rect), VL_OK);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  }
}

TEST(SreRefine, FailuresLeaveTheMask) {
  cv::Mat colour = vltest::RandomMat(24, 32, CV_8UC3, 5u), mask = vltest::RandomMat(24, 32, CV_8U, 6u);
  const cv::Mat before = mask.clone();
  ImageFrame cf = Colour(colour), mf = Gray(mask);
  ImageFrame bad = cf;
  bad.uPixFmt = PIXFMT_GRAY8;
  EXPECT_EQ(Sre_RefineMask(nullptr, &bad, &mf, nullptr), VL_BAD_ARG);
  // Each of the first eight allocations fails in turn. The mask must be unchanged even after a
  // late failure, so no partial result may be written into it.
  for (long nth = 1; nth <= 8; ++nth) {
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(Sre_RefineMask(nullptr, &cf, &mf, nullptr), VL_NO_MEMORY) << nth;
    EXPECT_EQ(cv::norm(mask, before, cv::NORM_INF), 0);
  }
}

TEST(SreStep, PlacesBlendsAndRefines) {
  RefocusDispState s{};
  s.faceCount = 1;
  s.faceCodes[0] = 1;
  s.faceRects[0] = {20, 10, 30, 22};
  s.headCount = 1;
  s.headRects[0] = {40, 5, 60, 30};
  s.qdsCrop = {8, 4, 72, 52};
  cv::Mat work(60, 80, CV_8U), saved, colour = vltest::RandomMat(60, 80, CV_8UC3, 7u);
  const cv::Mat luma = vltest::RandomMat(60, 80, CV_8U, 8u), chroma = vltest::RandomMat(30, 80, CV_8U, 9u);
  cv::Mat net = vltest::RandomMat(40, 40, CV_8U, 10u), input(40, 40, CV_8UC3);
  ASSERT_EQ(RefocusStep_SRE(&s, nullptr, &work, &saved, &colour, &luma, &chroma, &net, &input), VL_OK);
  EXPECT_EQ(saved.size(), work.size());
  // The crop begins at column 8 and neither the face nor the head reaches further left, so these
  // columns must be empty.
  EXPECT_EQ(cv::countNonZero(saved(cv::Rect(0, 0, 8, 60))), 0);
  EXPECT_GT(cv::countNonZero(saved), 0);
  EXPECT_TRUE(net.empty());
}

// Without memory for the mask's resize table the step answers VL_NO_MEMORY
// rather than going on with a cleared mask; every other allocation of the
// step answers it too.
TEST(SreStep, NoMaskWithoutMemoryIsReported) {
  long total = 0;
  // Pass 0 fails nothing and only counts the allocations; its count then bounds the loop. The
  // inputs are rebuilt on every pass because the step consumes the network images and writes into
  // the working mask.
  for (long nth = 0; nth == 0 || nth <= total; ++nth) {
    RefocusDispState s{};
    s.faceCount = 1;
    s.faceCodes[0] = 1;
    s.faceRects[0] = {20, 10, 30, 22};
    s.qdsCrop = {8, 4, 72, 52};
    cv::Mat work(60, 80, CV_8U), saved, colour = vltest::RandomMat(60, 80, CV_8UC3, 7u);
    const cv::Mat luma = vltest::RandomMat(60, 80, CV_8U, 8u), chroma = vltest::RandomMat(30, 80, CV_8U, 9u);
    cv::Mat net = vltest::RandomMat(40, 40, CV_8U, 10u), input(40, 40, CV_8UC3);
    vltest::AllocFailure fail(nth);
    const i32 rc = RefocusStep_SRE(&s, nullptr, &work, &saved, &colour, &luma, &chroma, &net, &input);
    if (nth == 0) {
      ASSERT_EQ(rc, VL_OK);
      total = fail.Count();
      ASSERT_GE(total, 2);
    } else {
      EXPECT_EQ(rc, VL_NO_MEMORY) << nth;
    }
  }
}

}  // namespace
