#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/render/face_matte.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

class FaceRegions : public vltest::PooledTest {};

TEST_F(FaceRegions, BodyRectanglesFollowTheOrientation) {
  const int face[4] = {100, 80, 140, 130};  // w 40, h 50
  struct Want {
    int code, x, y, w, h;
  } cases[] = {{1, 80, 30, 80, 125}, {2, 60, 55, 100, 100}, {3, 80, 55, 100, 100}, {4, 80, 55, 80, 125},
               {9, 80, 55, 80, 100}};
  for (const Want& c : cases) {
    int b[4], s[4];
    FaceMatte_BodyRects(face, c.code, 400, 300, b, s);
    EXPECT_EQ((std::vector<int>(b, b + 4)), (std::vector<int>{c.x, c.y, c.w, c.h})) << c.code;
    EXPECT_EQ((std::vector<int>(s, s + 4)), (std::vector<int>{c.x - 12, c.y - 12, c.w + 24, c.h + 24})) << c.code;
  }
  // A face in the corner: the rectangle starts at the image and is shortened.
  const int corner[4] = {4, 10, 44, 60};
  int b[4], s[4];
  FaceMatte_BodyRects(corner, 1, 400, 300, b, s);
  EXPECT_EQ((std::vector<int>(b, b + 4)), (std::vector<int>{0, 0, 80 - 16, 125 - 40}));
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[2], b[2] + 0 + 12);
  const int near5[4] = {25, 100, 65, 150};  // body x = 5
  FaceMatte_BodyRects(near5, 9, 400, 300, b, s);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[2], b[2] + 17);
  // Cut at the far edges.
  const int far[4] = {280, 380, 320, 430};
  FaceMatte_BodyRects(far, 9, 400, 300, b, s);
  EXPECT_EQ(b[0] + b[2], 300);
  EXPECT_EQ(b[1] + b[3], 400);
  EXPECT_EQ(s[0] + s[2], 300);
}

TEST_F(FaceRegions, SingleRegionCheck) {
  // Nothing below t: no region, accepted.
  const cv::Mat high(40, 40, CV_8UC1, cv::Scalar(90));
  EXPECT_EQ(FaceMatte_SingleRegionCheck(pool_, &high, 20), 1);
  // One in-focus blob: accepted; two: rejected.
  cv::Mat one = high.clone();
  one(cv::Rect(10, 10, 15, 15)).setTo(5);
  EXPECT_EQ(FaceMatte_SingleRegionCheck(pool_, &one, 20), 1);
  cv::Mat two = one.clone();
  two(cv::Rect(30, 28, 8, 8)).setTo(5);
  EXPECT_EQ(FaceMatte_SingleRegionCheck(pool_, &two, 20), 0);
  // Everything in focus: one region over the whole area, rejected.
  const cv::Mat all(30, 30, CV_8UC1, cv::Scalar(5));
  EXPECT_EQ(FaceMatte_SingleRegionCheck(pool_, &all, 20), 0);
  {
    vltest::AllocFailure fail(1);  // no smoothing block: no decision
    EXPECT_EQ(FaceMatte_SingleRegionCheck(pool_, &two, 20), FACE_MATTE_NO_MEMORY);
  }
  {
    vltest::AllocFailure fail(2);  // no work stack: no decision
    EXPECT_EQ(FaceMatte_SingleRegionCheck(pool_, &two, 20), FACE_MATTE_NO_MEMORY);
  }
  {
    vltest::AllocFailure fail(3);  // nothing more to take: the decision stands
    EXPECT_EQ(FaceMatte_SingleRegionCheck(pool_, &two, 20), 0);
  }
}

TEST_F(FaceRegions, ClutterCheckCountsWhatTheOpeningRemoves) {
  cv::Mat r(200, 200, CV_8UC1, cv::Scalar(90));
  r(cv::Rect(40, 40, 120, 120)).setTo(5);  // a solid subject survives the opening
  EXPECT_EQ(FaceMatte_ClutterCheck(pool_, &r, 20), 1);
  // Thin in-focus clutter (lines the opening removes) in many regions.
  cv::Mat c(200, 200, CV_8UC1, cv::Scalar(90));
  for (int i = 0; i < 6; ++i) c(cv::Rect(5 + i * 32, 2, 4, 180)).setTo(5);
  EXPECT_EQ(FaceMatte_ClutterCheck(pool_, &c, 20), 0);
  // A large region works on a reduced copy.
  cv::Mat big(200, 400, CV_8UC1, cv::Scalar(90));
  EXPECT_EQ(FaceMatte_ClutterCheck(pool_, &big, 20), 1);
  // The region counter without its stack: no decision (the count is left
  // unwritten, never read as a count).
  {
    vltest::AllocFailure fail(1, true);
    EXPECT_EQ(FaceMatte_ClutterCheck(pool_, &c, 20), FACE_MATTE_NO_MEMORY);
  }
  // Each of its allocations failing alone (the openings' scratch, then the
  // counter's stack, the last one) leaves the check without a decision.
  long total = 0;
  {
    vltest::AllocFailure count(0);
    EXPECT_EQ(FaceMatte_ClutterCheck(pool_, &c, 20), 0);
    total = count.Count();
  }
  ASSERT_GE(total, 2);
  for (long n = 1; n <= total; ++n) {
    vltest::AllocFailure fail(n);
    EXPECT_EQ(FaceMatte_ClutterCheck(pool_, &c, 20), FACE_MATTE_NO_MEMORY) << "allocation " << n;
  }
  cv::Mat m = cv::Mat::zeros(50, 50, CV_8UC1);
  m(cv::Rect(0, 0, 20, 20)).setTo(255);   // 400 pixels
  m(cv::Rect(30, 30, 10, 10)).setTo(255); // 100
  int n = -5;
  Mask_CountRegionsAbove(m.data, 50, 50, 50, 300, &n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m.at<u8>(35, 35), 128);
}

}  // namespace
