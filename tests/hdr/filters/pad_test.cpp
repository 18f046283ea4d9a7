// Border padding against cv::copyMakeBorder on the same inner pixels.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "hdr/hdr_pad.h"
#include "support/fixtures.h"

namespace {

// The size test comes first because cv::norm raises an error on mats of different sizes. The
// infinity norm is the largest absolute difference, so 0 means that each element matches.
bool Same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

TEST(Pad, ReplicateCopiesMatchCopyMakeBorder) {
  for (const cv::Size s : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(33, 20)}) {
    const cv::Mat src16 = vltest::RandomMat(s.height, s.width, CV_16UC1, 1, 0, 65536);
    const cv::Mat src32 = vltest::RandomMat(s.height, s.width, CV_32SC1, 2, -1e9, 1e9);
    cv::Mat want16, want32;
    cv::copyMakeBorder(src16, want16, 1, 1, 1, 1, cv::BORDER_REPLICATE);
    cv::copyMakeBorder(src32, want32, 1, 1, 1, 1, cv::BORDER_REPLICATE);
    cv::Mat got16(s.height + 2, s.width + 2, CV_16UC1, cv::Scalar(0)), got32(s.height + 2, s.width + 2, CV_32SC1);
    ASSERT_EQ(HdrPad_Replicate16(src16.ptr<u16>(), got16.ptr<u16>(), s.width, s.height), VL_OK);
    ASSERT_EQ(HdrPad_Replicate32(reinterpret_cast<const u32*>(src32.ptr()), reinterpret_cast<u32*>(got32.ptr()),
                                 s.width, s.height),
              VL_OK);
    EXPECT_TRUE(Same(got16, want16)) << s;
    EXPECT_TRUE(Same(got32, want32)) << s;
  }
}

// Width-n borders: n on the left and top, n + 1 on the right and bottom.
TEST(Pad, InPlaceBordersMatchCopyMakeBorder) {
  for (int n : {0, 1, 2, 5}) {
    const cv::Mat inner = vltest::RandomPlane(13, 6, 3 + n);
    cv::Mat want;
    cv::copyMakeBorder(inner, want, n, n + 1, n, n + 1, cv::BORDER_REPLICATE);
    // The buffer starts as noise, so a border element that the call fails to write shows up in the
    // comparison. For n = 2 it is 13 + 5 by 6 + 5, with the inner pixels at (2, 2).
    cv::Mat buf = vltest::RandomPlane(want.cols, want.rows, 9);
    inner.copyTo(buf(cv::Rect(n, n, inner.cols, inner.rows)));
    ASSERT_EQ(HdrPad_ReplicateCols8(buf.ptr<u8>(), buf.cols, buf.rows, n), VL_OK);
    EXPECT_TRUE(Same(buf, want)) << n;
    // The three functions below take no border width: they pad 1 on the left and top and 2 on the
    // right and bottom, which is the shape of `want` only for n = 1.
    if (n == 1) {
      cv::Mat b8 = vltest::RandomPlane(want.cols, want.rows, 10);
      inner.copyTo(b8(cv::Rect(1, 1, inner.cols, inner.rows)));
      ASSERT_EQ(HdrPad_Replicate8InPlace(b8.ptr<u8>(), b8.cols, b8.rows), VL_OK);
      EXPECT_TRUE(Same(b8, want));
      cv::Mat inner16 = vltest::RandomMat(6, 13, CV_16UC1, 4, 0, 65536), want16;
      cv::copyMakeBorder(inner16, want16, 1, 2, 1, 2, cv::BORDER_REPLICATE);
      cv::Mat b16 = vltest::RandomMat(want16.rows, want16.cols, CV_16UC1, 5, 0, 65536);
      inner16.copyTo(b16(cv::Rect(1, 1, 13, 6)));
      ASSERT_EQ(HdrPad_Replicate16InPlace(b16.ptr<u16>(), b16.cols, b16.rows), VL_OK);
      EXPECT_TRUE(Same(b16, want16));
      cv::Mat wantFill, bf = vltest::RandomPlane(want.cols, want.rows, 11);
      cv::copyMakeBorder(inner, wantFill, 1, 2, 1, 2, cv::BORDER_CONSTANT, cv::Scalar(255));
      inner.copyTo(bf(cv::Rect(1, 1, inner.cols, inner.rows)));
      ASSERT_EQ(HdrPad_Fill255InPlace(bf.ptr<u8>(), bf.cols, bf.rows), VL_OK);
      EXPECT_TRUE(Same(bf, wantFill));
    }
  }
  // A negative width changes nothing; a border that does not fit is refused.
  cv::Mat b = vltest::RandomPlane(8, 8, 12), before = b.clone();
  EXPECT_EQ(HdrPad_ReplicateCols8(b.ptr<u8>(), 8, 8, -1), VL_OK);
  EXPECT_EQ(HdrPad_ReplicateCols8(b.ptr<u8>(), 8, 8, 4), VL_BAD_ARG);
  EXPECT_EQ(HdrPad_ReplicateCols8(b.ptr<u8>(), 8, 8, 3), VL_OK);
  EXPECT_EQ(HdrPad_ReplicateCols8(b.ptr<u8>(), 7, 8, 3), VL_BAD_ARG);  // 2n + 2 = 8 columns needed
  EXPECT_EQ(HdrPad_ReplicateCols8(b.ptr<u8>(), 8, 7, 3), VL_BAD_ARG);
  // The accepted call with n = 3 rewrote the border, so the plane is restored before the refusals
  // that must leave it as it was.
  b = before.clone();
  EXPECT_EQ(HdrPad_Replicate8InPlace(b.ptr<u8>(), 2, 8), VL_BAD_ARG);
  EXPECT_EQ(HdrPad_Fill255InPlace(b.ptr<u8>(), 8, 2), VL_BAD_ARG);
  EXPECT_TRUE(Same(b, before));
}

TEST(Pad, ValidRectangleReplicatesOutward) {
  // right and bottom are exclusive: {3, 17, 2, 9} is a rectangle of 14 x 7. The last two cases
  // have no rows, one empty (7, 7) and one reversed (9, 4).
  struct Case {
    int left, right, top, bottom;
  } cases[] = {{3, 17, 2, 9}, {0, 20, 0, 12}, {0, 5, 4, 12}, {6, 20, 0, 1}, {2, 9, 7, 7}, {2, 9, 9, 4}};
  for (const Case& c : cases) {
    const cv::Mat p0 = vltest::RandomPlane(20, 12, 13 + c.left, 4);
    cv::Mat p = p0.clone();
    ASSERT_EQ(HdrPad_ReplicateColsRange8(p.ptr<u8>(), 20, 12, static_cast<int>(p.step), c.left, c.right, c.top,
                                         c.bottom),
              VL_OK);
    if (c.top < c.bottom) {
      cv::Mat want;
      // The clone cuts the rectangle loose from p0; given a view, copyMakeBorder would take the
      // border from the parent's pixels around it instead of replicating the edge.
      cv::copyMakeBorder(p0(cv::Rect(c.left, c.top, c.right - c.left, c.bottom - c.top)).clone(), want, c.top, 12 - c.bottom,
                         c.left, 20 - c.right, cv::BORDER_REPLICATE);
      EXPECT_TRUE(Same(p, want)) << c.left << " " << c.top;
    } else {
      // Only the row copies run, unfilled: rows above top from row top, then
      // rows from bottom on from row bottom - 1 (as it stands by then).
      cv::Mat want = p0.clone();
      // The upper rows must go first. With top = bottom = 7, rows 0 to 6 become row 7, and rows 7
      // to 11 then copy row 6, which by now holds row 7 as well.
      for (int y = 0; y < c.top; ++y) want.row(c.top).copyTo(want.row(y));
      for (int y = c.bottom; y < 12; ++y) want.row(c.bottom - 1).copyTo(want.row(y));
      EXPECT_TRUE(Same(p, want)) << c.top << " " << c.bottom;
    }
  }
  cv::Mat p = vltest::RandomPlane(20, 12, 1);
  // Each call breaks one bound: right 21 of 20 columns, bottom 13 of 12 rows, and a pitch of 19
  // below the width.
  EXPECT_EQ(HdrPad_ReplicateColsRange8(p.ptr<u8>(), 20, 12, 20, 0, 21, 0, 12), VL_BAD_ARG);
  EXPECT_EQ(HdrPad_ReplicateColsRange8(p.ptr<u8>(), 20, 12, 20, 0, 20, 0, 13), VL_BAD_ARG);
  EXPECT_EQ(HdrPad_ReplicateColsRange8(p.ptr<u8>(), 20, 12, 19, 0, 20, 0, 12), VL_BAD_ARG);
}

}  // namespace
