/*
 * Checks the refinement of a disparity map around faces, first in pieces and then as a whole
 * stage. The pieces are the rectangle built around a face with its clipped padding, the count of
 * connected areas above a size, and the verdict on a region from its far pixels. The stage then
 * runs on synthetic maps, with the same rectangle call telling which pixels may change.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/ddrf_step.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

RefocusDispState OneFace(IntRect r, i32 code) {
  RefocusDispState s{};
  s.faceCount = 1;
  s.faceRects[0] = r;
  s.faceCodes[0] = code;
  return s;
}

TEST(DdrfFaceRegion, BodySideByCodeAndClippedPads) {
  struct Case {
    i32 code;
    cv::Rect want;
  };
  const IntRect f{100, 80, 140, 120};  // 40 x 40
  // Half the face size, 20, is added on all four sides, which gives code 9's rectangle. Codes 1 to
  // 4 add another 20 at the top, left, right or bottom: code 1 starts at row 80 - 40 = 40 and is
  // 100 high.
  const Case cases[] = {{1, {80, 40, 80, 100}},
                        {2, {60, 60, 100, 80}},
                        {3, {80, 60, 100, 80}},
                        {4, {80, 60, 80, 100}},
                        {9, {80, 60, 80, 80}}};
  for (const Case& c : cases) {
    RefocusDispState s = OneFace(f, c.code);
    cv::Rect region, padded;
    i32 lp, tp, hp, vp;
    Ddrf_FaceRegion(&s, 0, 400, 400, &region, &padded, &lp, &tp, &hp, &vp);
    EXPECT_EQ(region, c.want) << c.code;
    EXPECT_EQ(padded, cv::Rect(c.want.x - 20, c.want.y - 20, c.want.width + 40, c.want.height + 40));
    EXPECT_EQ(lp, 20);
    EXPECT_EQ(hp, 40);
  }
  RefocusDispState s = OneFace({5, 10, 45, 50}, 1);  // left and top beyond the map, bottom cut
  cv::Rect region, padded;
  i32 lp, tp, hp, vp;
  Ddrf_FaceRegion(&s, 0, 100, 200, &region, &padded, &lp, &tp, &hp, &vp);
  EXPECT_EQ(region, cv::Rect(0, 0, 65, 70));  // 80 - 15 wide, 100 - 30 high
  EXPECT_EQ(lp, 0);
  EXPECT_EQ(tp, 0);
  EXPECT_EQ(padded.x + lp, region.x);
  EXPECT_EQ(padded.width - hp, region.width);
  EXPECT_EQ(padded.height - vp, region.height);
  s = OneFace({170, 60, 190, 80}, 4);  // region reaches past the right edge: the right pad shrinks
  Ddrf_FaceRegion(&s, 0, 100, 200, &region, &padded, &lp, &tp, &hp, &vp);
  // The 20 x 20 face grows to columns 160..199 and rows 50..99, ending on the map's right and
  // bottom edges. No pad fits there, so the totals below are the left and top 20 alone.
  EXPECT_EQ(region, cv::Rect(160, 50, 40, 50));
  EXPECT_EQ(padded, cv::Rect(140, 30, 60, 70));
  EXPECT_EQ(hp, 20);
  EXPECT_EQ(vp, 20);
}

TEST(DdrfCountLargeRegions, MatchesConnectedComponents) {
  cv::Mat m = (vltest::RandomMat(60, 80, CV_8U, 1u) > 150) & cv::Mat(60, 80, CV_8U, cv::Scalar(255));
  cv::Mat labels, stats, cent;
  const int n = cv::connectedComponentsWithStats(m, labels, stats, cent, 8, CV_32S);
  for (int minSize : {0, 5, 40, 1000}) {
    int want = 0;
    // Label 0 is the background, and an area equal to the limit does not count.
    for (int l = 1; l < n; ++l) want += stats.at<int>(l, cv::CC_STAT_AREA) > minSize;
    cv::Mat t = m.clone();
    i32 got = -1;
    Ddrf_CountLargeRegions(t.data, 80, 60, 80, minSize, &got);
    EXPECT_EQ(got, want) << minSize;
  }
  i32 zero = -1;
  Ddrf_CountLargeRegions(m.data, 80, 0, 80, 0, &zero);
  EXPECT_EQ(zero, 0);
  i32 untouched = 7;
  vltest::AllocFailure fail(1);
  // With its first allocation failed the call leaves the output as it was, so a caller has to set
  // the count beforehand.
  Ddrf_CountLargeRegions(m.data, 80, 60, 80, 0, &untouched);
  EXPECT_EQ(untouched, 7);
}

TEST(DdrfCheckRegion, FarPartsDecide) {
  cv::Mat one(60, 60, CV_8U, cv::Scalar(200));
  one(cv::Rect(0, 45, 60, 15)).setTo(20);
  EXPECT_EQ(Ddrf_CheckRegion(nullptr, &one), 1);
  cv::Mat two = one.clone();
  two(cv::Rect(0, 0, 15, 15)).setTo(20);
  EXPECT_EQ(Ddrf_CheckRegion(nullptr, &two), 0);
  cv::Mat dominant(60, 60, CV_8U, cv::Scalar(20));
  // The far part is single here too, but covers 3600 - 324 = 3276 of 3600 pixels, about 91 %,
  // against 25 % in the first map.
  dominant(cv::Rect(21, 21, 18, 18)).setTo(200);  // the far part fills the rest
  EXPECT_EQ(Ddrf_CheckRegion(nullptr, &dominant), 0);
}

// A map with a near subject, a far band and some fragments.
// A near area with noise and small fragments, and a far band across rows
// 80..95 (inside the padded regions of faces in rows 40..64).
cv::Mat Map(int rows, int cols, uint32_t seed) {
  cv::Mat d = vltest::RandomMat(rows, cols, CV_8U, seed, 200, 216);
  d.rowRange(80, 96).setTo(20);
  cv::RNG rng(seed);
  for (int k = 0; k < 40; ++k)
    cv::rectangle(d, cv::Rect(rng.uniform(0, cols - 4), rng.uniform(0, 78), 3, 3), cv::Scalar(rng.uniform(150, 190)),
                  cv::FILLED);
  return d;
}

struct Views {
  cv::Mat Y, C2;
  Views(int rows, int cols) : Y(vltest::RandomMat(rows, cols, CV_8U, 9u)), C2(rows / 2, cols, CV_8U, cv::Scalar(128)) {}
};

TEST(DdrfRefine, ChangesOnlyThePaddedRegionsAndIgnoresThePool) {
  const int rows = 160, cols = 200;
  const cv::Mat d0 = Map(rows, cols, 2u);
  Views v(rows, cols);
  // The 30 x 24 face gives a region of rows 16..75, padded and clipped to rows 0..95, which just
  // takes in the far band.
  RefocusDispState s = OneFace({60, 40, 90, 64}, 1);
  s.dispMin = 20;
  s.dispMax = 230;
  vltest::ScopedPool pool(3);
  cv::Mat a = d0.clone(), b = d0.clone();
  Ddrf_Refine(&s, &a, &v.Y, &v.C2, nullptr, &d0);
  s.pool = pool;
  Ddrf_Refine(&s, &b, &v.Y, &v.C2, nullptr, &d0);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
  cv::Rect region, padded;
  i32 lp, tp, hp, vp;
  Ddrf_FaceRegion(&s, 0, rows, cols, &region, &padded, &lp, &tp, &hp, &vp);
  cv::Mat outside = a.clone(), o0 = d0.clone();
  // Blanking the padded rectangle in both copies leaves only the pixels the stage must not touch.
  outside(padded).setTo(0);
  o0(padded).setTo(0);
  EXPECT_EQ(cv::norm(outside, o0, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(a(padded), d0(padded), cv::NORM_L1), 0);
  cv::Mat c = d0.clone();
  Ddrf_Refine2(&s, &c, &v.Y, &v.C2, nullptr, &d0, &d0);
  EXPECT_EQ(cv::norm(c, d0, cv::NORM_INF) > 0, true);
}

TEST(DdrfRefine, NoFacesEmptyMapsAndManyChangesLeaveTheMap) {
  const int rows = 160, cols = 400;
  Views v(rows, cols);
  cv::Mat d0 = Map(rows, cols, 3u);
  RefocusDispState s{};
  s.dispMin = 20;
  s.dispMax = 230;
  cv::Mat d = d0.clone();
  Ddrf_Refine(&s, &d, &v.Y, &v.C2, nullptr, &d0);  // no faces
  EXPECT_EQ(cv::norm(d, d0, cv::NORM_INF), 0);
  s = OneFace({60, 40, 90, 64}, 1);
  s.dispMin = 255;
  s.dispMax = 0;  // empty map
  Ddrf_Refine(&s, &d, &v.Y, &v.C2, nullptr, &d0);
  EXPECT_EQ(cv::norm(d, d0, cv::NORM_INF), 0);

  // Face 1's region holds four holes that the closing fills: four large
  // changes end the stage before face 2 is visited.
  cv::Mat h(rows, cols, CV_8U, cv::Scalar(250));
  h(cv::Rect(65, 100, 100, 16)).setTo(20);  // one far part (face 1's padded region: rows 16..116)
  // The holes lie inside face 1's region, columns 85..144 and rows 36..95, and stand 10 pixels
  // apart, so they are four separate areas of 400 pixels.
  for (auto p : {cv::Point(88, 40), cv::Point(118, 40), cv::Point(88, 70), cv::Point(118, 70)})
    h(cv::Rect(p.x, p.y, 20, 20)).setTo(150);
  Map(rows, cols, 4u).colRange(250, 400).copyTo(h.colRange(250, 400));
  RefocusDispState two{};
  two.faceCount = 2;
  two.faceRects[0] = {100, 60, 130, 84};
  two.faceRects[1] = {300, 40, 330, 64};
  two.faceCodes[0] = two.faceCodes[1] = 1;
  two.dispMin = 20;
  two.dispMax = 250;
  cv::Mat both = h.clone();
  Ddrf_Refine(&two, &both, &v.Y, &v.C2, nullptr, &h);
  // Face 1's own fills must be dropped as well, since the whole map has to equal the input.
  EXPECT_EQ(cv::norm(both, h, cv::NORM_INF), 0);
  // Face 2 alone does change this map, so the equality above comes from the stop at face 1, not
  // from a face with nothing to refine.
  RefocusDispState second = two;
  second.faceCount = 1;
  second.faceRects[0] = two.faceRects[1];
  cv::Mat alone = h.clone();
  Ddrf_Refine(&second, &alone, &v.Y, &v.C2, nullptr, &h);
  EXPECT_GT(cv::norm(alone, h, cv::NORM_L1), 0);
}

}  // namespace
