// Mask erosion and dilation against cv::erode / cv::dilate with a diamond
// element and a zero border.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_morph.h"
#include "support/fixtures.h"

namespace {

// Runs the in-place mask filters HdrMask_Erode and HdrMask_Dilate and compares the results with
// OpenCV or with values worked out by hand. Diamond marks the offsets whose city-block distance
// from the centre is at most r, and Ref applies that element to the binarised mask. Padded
// supplies a pitch wider than the mask. The filters overwrite their input, so the tests keep the
// source mask or build a new one for each call.
cv::Mat Diamond(int r) {
  cv::Mat k(2 * r + 1, 2 * r + 1, CV_8UC1, cv::Scalar(0));
  for (int y = -r; y <= r; ++y)
    for (int x = -r; x <= r; ++x)
      if (std::abs(x) + std::abs(y) <= r) k.at<u8>(y + r, x + r) = 1;
  return k;
}

// Any nonzero byte counts as foreground, and the comparison turns it into 255, the value the
// filters write. The zero border makes everything outside the mask background, so erosion also
// eats inwards from the edges.
cv::Mat Ref(const cv::Mat& in, int r, bool erode) {
  cv::Mat bin = in != 0, out;
  if (erode) cv::erode(bin, out, Diamond(r), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  else cv::dilate(bin, out, Diamond(r), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  return out;
}

// The mask inside a wider buffer whose bytes past the width must stay.
struct Padded {
  cv::Mat buf, view;
  Padded(const cv::Mat& m, int pad) {
    buf = cv::Mat(m.rows, m.cols + pad, CV_8UC1, cv::Scalar(0x77));
    view = buf(cv::Rect(0, 0, m.cols, m.rows));
    // The view already has the right size and type, so copyTo writes into buf instead of
    // allocating new storage. The filter's result is later read through the same view.
    m.copyTo(view);
  }
};

TEST(HdrMorph, MatchesOpenCvDiamondMorphology) {
  const cv::Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {17, 13}, {40, 33}, {64, 64}};
  for (const cv::Size s : sizes)
    for (int zero : {10, 50, 90})
      for (int r : {1, 2, 3, 7, 20, 100, 253}) {
        const cv::Mat m = vltest::RandomSparsePlane(s.height, s.width, uint32_t(s.area() + zero + r), 1, 255, zero);
        for (bool erode : {true, false}) {
          Padded p(m, 5);
          if (erode) HdrMask_Erode(p.buf.ptr<u8>(), int(p.buf.step), s.width, s.height, r);
          else HdrMask_Dilate(p.buf.ptr<u8>(), int(p.buf.step), s.width, s.height, r);
          EXPECT_EQ(cv::norm(p.view, Ref(m, r, erode), cv::NORM_INF), 0)
              << (erode ? "erode " : "dilate ") << s << " r " << r << " zero " << zero;
          EXPECT_EQ(cv::countNonZero(p.buf(cv::Rect(s.width, 0, 5, s.height)) != 0x77), 0);
        }
      }
}

TEST(HdrMorph, NamedCases) {
  cv::Mat full(5, 5, CV_8UC1, cv::Scalar(255));
  for (int r = 1; r <= 3; ++r) {
    cv::Mat m = full.clone();
    HdrMask_Erode(m.ptr<u8>(), 5, 5, 5, r);
    // In a full 5x5 mask the centre is 3 steps from the nearest outside pixel. Radius 1 leaves the
    // inner 3x3, radius 2 only the centre, radius 3 nothing.
    EXPECT_EQ(cv::countNonZero(m), r == 1 ? 9 : (r == 2 ? 1 : 0)) << r;
    if (r == 2) {
      EXPECT_EQ(m.at<u8>(2, 2), 255);
    }
  }
  cv::Mat one(21, 21, CV_8UC1, cv::Scalar(0));
  // The diamond of radius 5 around column 17, row 3 runs over the top and right edges, so clipping
  // is checked too. The seed value is 1, but the output must be 255.
  one.at<u8>(3, 17) = 1;
  HdrMask_Dilate(one.ptr<u8>(), 21, 21, 21, 5);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x)
      EXPECT_EQ(one.at<u8>(y, x), (std::abs(x - 17) + std::abs(y - 3) <= 5) ? 255 : 0) << x << "," << y;
  cv::Mat zero(6, 7, CV_8UC1, cv::Scalar(0));
  HdrMask_Dilate(zero.ptr<u8>(), 7, 7, 6, 253);
  EXPECT_EQ(cv::countNonZero(zero), 0);
  cv::Mat all(6, 7, CV_8UC1, cv::Scalar(3));
  HdrMask_Dilate(all.ptr<u8>(), 7, 7, 6, 1);
  EXPECT_EQ(cv::countNonZero(all == 255), 42);
  // One-pixel-wide masks: erosion clears, dilation spreads along the line.
  cv::Mat col(9, 1, CV_8UC1, cv::Scalar(255));
  // Every pixel of a one-column mask has background directly to its left and right, so radius 1
  // already clears it.
  HdrMask_Erode(col.ptr<u8>(), 1, 1, 9, 1);
  EXPECT_EQ(cv::countNonZero(col), 0);
}

// Distances beyond 255 saturate: a long row with one foreground pixel.
TEST(HdrMorph, DistancesSaturateOnLongRows) {
  for (int r : {253, 100}) {
    cv::Mat row(1, 600, CV_8UC1, cv::Scalar(0));
    row.at<u8>(0, 0) = 9;
    HdrMask_Dilate(row.ptr<u8>(), 600, 600, 1, r);
    // With radius 253, columns 0 to 253 are set and 254 onwards stay 0. An 8-bit distance that
    // wrapped would make columns from 256 on look close again.
    for (int x = 0; x < 600; ++x) ASSERT_EQ(row.at<u8>(0, x), x <= r ? 255 : 0) << x;
    cv::Mat full(1, 600, CV_8UC1, cv::Scalar(1));
    HdrMask_Erode(full.ptr<u8>(), 600, 600, 1, r);
    EXPECT_EQ(cv::countNonZero(full), 0);
    cv::Mat wide(3, 600, CV_8UC1, cv::Scalar(1));
    HdrMask_Erode(wide.ptr<u8>(), 600, 600, 3, 1);
    EXPECT_EQ(cv::countNonZero(wide), 598);  // the middle row but its ends
    EXPECT_EQ(cv::countNonZero(wide.row(1)), 598);
  }
  cv::Mat big(600, 600, CV_8UC1, cv::Scalar(5));
  HdrMask_Erode(big.ptr<u8>(), 600, 600, 600, 253);
  for (int y = 0; y < 600; y += 7)
    for (int x = 0; x < 600; x += 7) {
      // City-block distance to the nearest pixel outside the plane: 1 on the edge itself. A pixel
      // survives only if this exceeds the radius; of the sampled columns, 252 gives 253 and is
      // cleared, while 259 gives 260 and may stay.
      const int d = std::min(std::min(x, 599 - x), std::min(y, 599 - y)) + 1;
      ASSERT_EQ(big.at<u8>(y, x), d > 253 ? 255 : 0) << x << "," << y;
    }
}

TEST(HdrMorph, RadiusOutsideTheRangeLeavesTheMask) {
  const cv::Mat m = vltest::RandomSparsePlane(8, 9, 4, 1, 200, 50);
  for (int r : {0, -1, 254, 1000})
    for (bool erode : {true, false}) {
      cv::Mat c = m.clone();
      if (erode) HdrMask_Erode(c.ptr<u8>(), 9, 9, 8, r);
      else HdrMask_Dilate(c.ptr<u8>(), 9, 9, 8, r);
      // The comparison is with the original bytes, so a refused radius must not even binarise the
      // mask to 0 and 255.
      EXPECT_EQ(cv::norm(c, m, cv::NORM_INF), 0) << r;
    }
  // Radius 1 and 253 do run: outputs are 0 or 255 only.
  for (int r : {1, 253}) {
    cv::Mat c = m.clone();
    HdrMask_Dilate(c.ptr<u8>(), 9, 9, 8, r);
    EXPECT_EQ(cv::countNonZero((c != 0) & (c != 255)), 0) << r;
    EXPECT_GT(cv::countNonZero(c), 0);
  }
}

}  // namespace
