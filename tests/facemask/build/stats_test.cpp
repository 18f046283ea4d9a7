// Colour histograms, masked statistics and the shape primitives: each against
// its rule written as a loop, OpenCV where it draws the same shape, and the
// known exact cases.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_draw.h"
#include "facemask/fm_hist.h"
#include "facemask/fm_image.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

struct Bmp {
  FmBitmap* b;
  Bmp(i64 w, i64 h, i64 ch = 1) : b(FmBitmap_Create(0, w, h, 8, ch)) {}
  ~Bmp() { FmBitmap_Release(0, &b); }
  Bmp(const Bmp&) = delete;
  u8& at(i64 x, i64 y) { return FmBitmap_Row(b, y)[x]; }
  cv::Mat Mat() const {
    return cv::Mat(static_cast<int>(b->lHeight), static_cast<int>(b->lWidth), CV_8UC(static_cast<int>(b->lChannels)),
                   b->pu8Data, static_cast<size_t>(b->lPitch));
  }
};

TEST(FmColourHist, SplatShares) {
  const i64 n[3] = {4, 16, 16};
  std::vector<i64> bins(4 * 16 * 16, 0);
  // (100, 120, 130): U sits on a bin centre, so half of the eight bins get 0.
  for (u32 u : {120u, 123u}) {
    std::fill(bins.begin(), bins.end(), 0);
    EXPECT_GT(FmColourHist_Splat((100u << 16) | (u << 8) | 130u, bins.data(), 255, n), 0);
    i64 total = 0, touched = 0;
    for (i64 v : bins) {
      total += v;
      touched += v != 0;
    }
    EXPECT_EQ(touched, u == 120 ? 4 : 8);
    EXPECT_LE(total, 255);
    EXPECT_GE(total, 255 - 8);  // each of the eight products truncated once
  }
  // Y = 10 lies below the first centre (32): only the upper Y side.
  std::vector<i64> low(4 * 16 * 16, 0);
  FmColourHist_Splat((10u << 16) | (120u << 8) | 130u, low.data(), 255, n);
  for (size_t k = 0; k < low.size(); ++k) {
    if (low[k]) {
      ASSERT_EQ(k / 256, 0u);  // Y bin 0 (centre 32) only
    }
  }
  // Widths 85 x 16 x 16 are no power of two: refused.
  const i64 odd[3] = {3, 16, 16};
  std::vector<i64> none(3 * 16 * 16, 0);
  EXPECT_EQ(FmColourHist_Splat(0x404040, none.data(), 255, odd), 0);
  for (i64 v : none) ASSERT_EQ(v, 0);
}

TEST(FmColourHist, VotesAndCounts) {
  FaceMaskImage im{};
  ASSERT_EQ(FaceMaskImage_Alloc(0, &im, FM_FMT_YUYV, 7, 3), FM_OK);  // odd width: last column ignored
  const std::vector<uint8_t> b = vltest::RandomBytes(static_cast<size_t>(im.iPitch[0]) * 3, 4);
  std::memcpy(im.pu8Plane[0], b.data(), b.size());
  Bmp lab(7, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) lab.at(x, y) = (x + y) % 2 ? 255 : 0;
  FmColourHist a{{4, 16, 16}, 0, nullptr}, c{{4, 16, 16}, 0, nullptr};
  ASSERT_EQ(FmColourHist_Alloc(0, &a), FM_OK);
  ASSERT_EQ(FmColourHist_Alloc(0, &c), FM_OK);
  ASSERT_EQ(FmColourHist_CountYuyv(&im, lab.b, 255, 0, &a, &c), FM_OK);
  i64 votesA = 0, votesC = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) (lab.at(x, y) == 255 ? votesA : votesC)++;
  EXPECT_EQ(a.lPeak, votesA);
  EXPECT_EQ(c.lPeak, votesC);
  // The bin of each vote: ((Y N0) >> 8, (U N1) >> 8, (V N2) >> 8).
  std::vector<i64> want(1024, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      if (lab.at(x, y) != 255) continue;
      const uint8_t* p = im.pu8Plane[0] + y * im.iPitch[0] + 4 * (x / 2);
      ++want[((p[2 * (x % 2)] * 4) >> 8) * 256 + ((p[1] * 16) >> 8) * 16 + ((p[3] * 16) >> 8)];
    }
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(a.plBin[k], want[k]);
  // A refused call leaves the bins as they were.
  im.lFormat = FM_FMT_BGR;
  a.plBin[0] = 99;
  EXPECT_EQ(FmColourHist_VoteYuyv(&im, lab.b, 255, 0, &a, &c), FM_ERR_ARG);
  EXPECT_EQ(a.plBin[0], 99);
  FmColourHist_Free(0, &a);
  FmColourHist_Free(0, &c);
  FaceMaskImage_Free(0, &im);
}

TEST(FmStats, MeanAndVarianceOfMaskedPixels) {
  const cv::Mat bgr = vltest::RandomMat(20, 30, CV_8UC3, 6);
  FaceMaskImage im{};
  FaceMaskImage_Alloc(0, &im, FM_FMT_BGR, 30, 20);
  for (int y = 0; y < 20; ++y) std::memcpy(im.pu8Plane[0] + y * im.iPitch[0], bgr.ptr(y), 90);
  Bmp mask(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) mask.at(x, y) = (x * 7 + y * 3) % 5 == 0 ? 255 : 0;
  i64 s[6];
  ASSERT_EQ(FmStats_MeanVar(&im, mask.b, s), FM_OK);
  for (int c = 0; c < 3; ++c) {
    i64 n = 0, sum = 0, sq = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x)
        if (mask.at(x, y) == 255) {
          ++n;
          sum += bgr.at<cv::Vec3b>(y, x)[c];
        }
    const i64 m = sum / n;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x)
        if (mask.at(x, y) == 255) sq += (bgr.at<cv::Vec3b>(y, x)[c] - m) * (bgr.at<cv::Vec3b>(y, x)[c] - m);
    EXPECT_EQ(s[c], m);
    EXPECT_EQ(s[3 + c], sq / n);
    cv::Scalar mean, dev;
    cv::meanStdDev(bgr, mean, dev, mask.Mat());
    EXPECT_NEAR(static_cast<double>(s[3 + c]), dev[c] * dev[c], dev[c] * 2 + 2);
  }
  // An empty mask leaves the three-byte statistics as they were.
  Bmp none(30, 20);
  i64 keep[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(FmStats_MeanVar(&im, none.b, keep), FM_OK);
  EXPECT_EQ(keep[3], 4);
  // Interior only: a mask that marks only the border is empty there.
  Bmp border(30, 20), colour(30, 20, 3);
  for (int x = 0; x < 30; ++x) border.at(x, 0) = border.at(x, 19) = 255;
  EXPECT_EQ(FmStats_MeanVarInterior(colour.b, border.b, 255, s), FM_ERR_EMPTY_REGION);
  FaceMaskImage_Free(0, &im);
}

TEST(FmHist3, Bins) {
  Bmp img(2, 1, 3), mask(2, 1);
  uint8_t* p = img.b->pu8Data;
  p[0] = 255, p[1] = 0, p[2] = 0;  // (255, 0, 0)
  p[3] = 0, p[4] = 0, p[5] = 255;  // (0, 0, 255)
  mask.at(0, 0) = mask.at(1, 0) = 255;
  FmHist3 h{16, 0, nullptr};
  ASSERT_EQ(FmHist3_Build(0, img.b, mask.b, 255, &h), FM_OK);
  EXPECT_EQ(h.lCount, 2);
  EXPECT_EQ(h.plCounts[15], 1u);
  EXPECT_EQ(h.plCounts[3840], 1u);
  MMemFree(0, h.plCounts);
}

TEST(FmDraw, DiscsEllipsesAndPolygons) {
  Bmp d(10, 10);
  const i32 c[2] = {0, 0};
  FmDraw_Disc(d.b, c, 0, 9);
  EXPECT_EQ(cv::countNonZero(d.Mat()), 1);
  FmDraw_Disc(d.b, c, 3, 9);  // clipped to the bitmap's quarter
  EXPECT_EQ(cv::countNonZero(d.Mat()), 11);
  // The known ellipse: M (20, 20), r0 10, r1 5, foci (12, 20) and (28, 20).
  Bmp e(41, 41);
  const i32 tri[6] = {10, 20, 20, 25, 30, 20};
  FmDraw_Ellipse3(e.b, tri, 255);
  EXPECT_EQ(cv::countNonZero(e.Mat()), 227);
  EXPECT_EQ(cv::countNonZero(e.Mat().row(20)), 21);
  EXPECT_EQ(e.at(10, 20), 255);
  EXPECT_EQ(e.at(30, 20), 255);
  EXPECT_EQ(cv::countNonZero(e.Mat().col(20)), 15);
  EXPECT_EQ(e.at(20, 13), 255);
  EXPECT_EQ(e.at(20, 27), 255);
  // The rule written out.
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 41; ++x) {
      const int d2 = (x - 20) * (x - 20) + (y - 20) * (y - 20);
      bool in = d2 <= 25;
      if (!in && d2 <= 100) {
        const int s = static_cast<int>(std::sqrt((x - 12.0) * (x - 12) + (y - 20.0) * (y - 20))) +
                      static_cast<int>(std::sqrt((x - 28.0) * (x - 28) + (y - 20.0) * (y - 20)));
        in = s <= 20;
      }
      ASSERT_EQ(e.at(x, y) == 255, in) << x << "," << y;
    }
  // The half toward P1: P1 above the chord paints above it, and the chord
  // itself as s(P1) is positive.
  Bmp h(41, 41);
  const i32 up[6] = {10, 20, 20, 15, 30, 20};
  FmDraw_HalfEllipse3(h.b, up, 255);
  for (int y = 21; y < 41; ++y) ASSERT_EQ(cv::countNonZero(h.Mat().row(y)), 0) << y;
  EXPECT_GT(cv::countNonZero(h.Mat().row(20)), 0);
  EXPECT_GT(cv::countNonZero(h.Mat()), 50);
  // The polygon of the square (2,2)..(6,6): columns 2..5 on rows 3..6.
  cv::Mat poly(10, 10, CV_8UC1, cv::Scalar(0));
  const i32 sq[8] = {2, 2, 6, 2, 6, 6, 2, 6};
  const IntRect clip{0, 0, 10, 10};
  FmDraw_Polygon(0, poly.data, 10, &clip, sq, 4, 255);
  cv::Mat want(10, 10, CV_8UC1, cv::Scalar(0));
  want(cv::Rect(2, 3, 4, 4)).setTo(255);
  EXPECT_EQ(cv::norm(poly, want, cv::NORM_INF), 0);
  // Fades: value (1 - d / r) from the point, (1 - 0.6 d / r0) from the centre.
  Bmp f(21, 21);
  const i32 fc[2] = {10, 10};
  FmDraw_RadialFade(f.b, fc, (static_cast<i64>(10) << 32) | 10, 8, 200);
  EXPECT_EQ(f.at(10, 10), 200);
  EXPECT_EQ(f.at(14, 10), 100);
  EXPECT_EQ(f.at(19, 10), 0);
  Bmp hd(21, 21);
  const i32 ht[6] = {0, 10, 10, 20, 20, 10};
  i32 box[4];
  FmDraw_HalfDiscFade3(hd.b, ht, 250, box);
  EXPECT_EQ(hd.at(10, 15), static_cast<u8>(250 * (1 - 5 * 0.6 / 10)));
  EXPECT_EQ(hd.at(10, 5), 0);
  EXPECT_EQ(box[1], 10);
  EXPECT_EQ(box[3], 20);  // P1 itself (10, 20) is not on its own side
  // A horizontal edge on row 0 fills the polygon's top row there.
  poly.setTo(0);
  const i32 top[8] = {1, 0, 5, 0, 5, 3, 1, 3};
  FmDraw_Polygon(0, poly.data, 10, &clip, top, 4, 255);
  EXPECT_EQ(cv::countNonZero(poly.row(0)), 4);
  EXPECT_EQ(cv::countNonZero(poly), 16);
}

TEST(FmDraw, DiscClosing) {
  cv::Mat in = vltest::RandomSparsePlane(20, 24, 9, 255, 255, 70);
  Bmp b(24, 20);
  for (int y = 0; y < 20; ++y) std::memcpy(FmBitmap_Row(b.b, y), in.ptr(y), 24);
  ASSERT_EQ(FmBitmap_CloseDisc3(0, b.b, 255), FM_OK);
  // Pass 1 on the centres: any disc pixel set -> set; pass 2: any disc pixel 0 -> 0.
  cv::Mat k = cv::Mat::zeros(7, 7, CV_8UC1);
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      if (dx * dx + dy * dy <= 9) k.at<uint8_t>(dy + 3, dx + 3) = 1;
  EXPECT_EQ(cv::countNonZero(k), 29);
  cv::Mat d, e, p1 = in.clone(), p2;
  cv::dilate(in, d, k);
  const cv::Rect inner(3, 3, 18, 14);
  d(inner).copyTo(p1(inner));
  cv::erode(p1, e, k);
  p2 = p1.clone();
  e(inner).copyTo(p2(inner));
  EXPECT_EQ(cv::norm(b.Mat(), p2, cv::NORM_INF), 0);
}

}  // namespace
