// FmBitmap objects and operations against OpenCV (morphology, histograms)
// and against their rules written as loops.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "facemask/fm_bitmap.h"
#include "support/fixtures.h"

namespace {

// A bitmap holding a cv::Mat's pixels.
struct Bmp {
  FmBitmap* b = nullptr;
  Bmp(i64 w, i64 h, i64 depth = 8, i64 ch = 1) : b(FmBitmap_Create(0, w, h, depth, ch)) {}
  explicit Bmp(const cv::Mat& m) : b(FmBitmap_Create(0, m.cols, m.rows, 8, m.channels())) {
    for (int y = 0; y < m.rows; ++y) std::memcpy(FmBitmap_Row(b, y), m.ptr(y), m.cols * m.elemSize());
  }
  ~Bmp() { FmBitmap_Release(0, &b); }
  Bmp(const Bmp&) = delete;
  cv::Mat Mat() const {
    return cv::Mat(static_cast<int>(b->lHeight), static_cast<int>(b->lWidth), CV_8UC(static_cast<int>(b->lChannels)),
                   b->pu8Data, static_cast<size_t>(b->lPitch));
  }
};

cv::Mat Binary(int w, int h, uint32_t seed, int percent) {
  cv::Mat m = vltest::RandomSparsePlane(h, w, seed, 255, 255, 100 - percent);
  return m;
}

bool Same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

TEST(FmBitmap, CreateAndRelease) {
  Bmp a(5, 2, 8, 3), c(3, 1, 32, 1);
  EXPECT_EQ(a.b->lPitch, 16);
  EXPECT_EQ(a.b->lSize, 32);
  EXPECT_EQ(c.b->lPitch, 12);
  EXPECT_EQ(a.b->ppu8Rows[1], a.b->pu8Data + 16);
  for (long n = 1; n <= 3; ++n) {
    vltest::AllocFailure fail(n);
    EXPECT_EQ(FmBitmap_Create(0, 10, 10, 8, 1), nullptr) << n;  // nothing half-built is left (the leak check sees it)
  }
  EXPECT_EQ(FmBitmap_Create(0, 4, 4, 16, 1), nullptr);
  FmBitmap* none = nullptr;
  FmBitmap_Release(0, &none);
}

// The square closing inside a zero frame equals OpenCV's dilate then erode of
// the framed plane with windows clipped to it.
TEST(FmBitmap, SquareClosingMatchesOpenCv) {
  for (int r : {1, 2, 3}) {
    const cv::Mat in = Binary(31, 23, 7 + r, 55);
    Bmp b(in);
    ASSERT_EQ(FmBitmap_Close(0, b.b, r), FM_OK);
    cv::Mat framed, d, e;
    cv::copyMakeBorder(in, framed, r, r, r, r, cv::BORDER_CONSTANT, 0);
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
    cv::dilate(framed, d, k, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::erode(d, e, k, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    EXPECT_TRUE(Same(b.Mat(), e(cv::Rect(r, r, 31, 23)))) << r;
  }
  // A one-pixel hole closes; a lone edge pixel survives (the frame takes part
  // in both passes, so the closing never removes a set pixel).
  cv::Mat h(7, 7, CV_8UC1, cv::Scalar(255));
  h.at<uint8_t>(3, 3) = 0;
  Bmp hb(h);
  FmBitmap_Close(0, hb.b, 1);
  EXPECT_EQ(hb.Mat().at<uint8_t>(3, 3), 255);
  cv::Mat lone(7, 7, CV_8UC1, cv::Scalar(0));
  lone.at<uint8_t>(0, 3) = 255;
  Bmp lb(lone);
  FmBitmap_Close(0, lb.b, 1);
  EXPECT_EQ(lb.Mat().at<uint8_t>(0, 3), 255);
  EXPECT_EQ(cv::countNonZero(lb.Mat()), 1);
}

// Cross-shaped morphology on the interior equals OpenCV's with a cross kernel.
TEST(FmBitmap, CrossMorphologyOnTheInterior) {
  const cv::Mat in = vltest::RandomPlane(25, 19, 3);
  for (int r : {1, 2, 4}) {
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(2 * r + 1, 2 * r + 1));
    cv::Mat d, e;
    cv::dilate(in, d, k);
    cv::erode(in, e, k);
    Bmp bd(in), be(in);
    ASSERT_EQ(FmBitmap_DilateCross(0, bd.b, r), FM_OK);
    ASSERT_EQ(FmBitmap_ErodeCross(0, be.b, r), FM_OK);
    const cv::Rect inner(r, r, 25 - 2 * r, 19 - 2 * r);
    EXPECT_TRUE(Same(bd.Mat()(inner), d(inner))) << r;
    EXPECT_TRUE(Same(be.Mat()(inner), e(inner))) << r;
    EXPECT_TRUE(Same(bd.Mat().row(0), in.row(0)));  // the border keeps its values
  }
}

TEST(FmBitmap, MeasuresAndThresholds) {
  const cv::Mat grey = vltest::RandomPlane(40, 30, 9);
  Bmp g(grey);
  u32 hist[256];
  ASSERT_EQ(FmBitmap_Histogram(0, g.b, hist), FM_OK);
  cv::Mat cvh;
  const int bins = 256;
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  cv::calcHist(&grey, 1, nullptr, cv::Mat(), cvh, 1, &bins, ranges);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(hist[k], static_cast<u32>(cvh.at<float>(k))) << k;
  // Grey of a colour bitmap: (7471 B + 38469 G + 19595 R) >> 16.
  const cv::Mat bgr = vltest::RandomMat(10, 12, CV_8UC3, 4);
  Bmp c(bgr), gc(12, 10);
  ASSERT_EQ(FmBitmap_ToGray(c.b, gc.b), FM_OK);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      ASSERT_EQ(gc.Mat().at<uint8_t>(y, x), (7471 * p[0] + 38469 * p[1] + 19595 * p[2]) >> 16);
    }
  // Threshold modes: 0 never lowers, 1 never raises, 2 binarises.
  for (int mode = 0; mode < 3; ++mode) {
    Bmp d(grey);
    ASSERT_EQ(FmBitmap_Threshold(g.b, d.b, 128, mode), FM_OK);
    cv::Mat want = grey.clone();
    if (mode == 0) want.setTo(255, grey > 128);
    if (mode == 1) want.setTo(0, grey <= 128);
    if (mode == 2) cv::threshold(grey, want, 128, 255, cv::THRESH_BINARY);
    EXPECT_TRUE(Same(d.Mat(), want)) << mode;
  }
  // Bounding box and centroid.
  cv::Mat blob(20, 20, CV_8UC1, cv::Scalar(0));
  cv::rectangle(blob, cv::Rect(3, 5, 7, 4), cv::Scalar(255), cv::FILLED);
  Bmp bb(blob);
  IntRect box;
  FmBitmap_BoundingBox(bb.b, &box);
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.top, 5);
  EXPECT_EQ(box.right, 9);
  EXPECT_EQ(box.bottom, 8);
  i64 cx, cy;
  EXPECT_EQ(FmBitmap_Centroid(bb.b, 255, &cx, &cy), FM_OK);
  EXPECT_EQ(cx, 6);
  EXPECT_EQ(cy, 6);
  Bmp empty(8, 8);
  FmBitmap_BoundingBox(empty.b, &box);
  EXPECT_GT(box.left, box.right);
  EXPECT_EQ(FmBitmap_Centroid(empty.b, 255, &cx, &cy), FM_OK);
  EXPECT_EQ(cx, -1);
  EXPECT_EQ(cy, -1);
}

// Spread (root of the mean squared distance to the centroid) and mean
// boundary distance (roots summed over the pixels on the frame or with a
// 4-neighbour of another value, divided by all pixels of the value), each
// against its rule written over cv::Mat; a value no pixel holds leaves the
// results alone and gives the centre (-1, -1).
TEST(FmBitmap, CentroidSpreadAndBoundaryDistance) {
  std::vector<cv::Mat> cases;
  for (uint32_t seed : {3u, 4u, 5u}) {
    cases.push_back(Binary(23, 17, seed, 40 + 10 * static_cast<int>(seed)));
    cases.back()(cv::Rect(4, 3, 9, 8)).setTo(7);
  }
  // Every pixel 255 (only the frame is boundary; 7 is held by none and is
  // skipped below); two pixels four apart on the bottom row: squared
  // distances 4 and 4, spread sqrt(8 / 2) = 2, mean (2 + 2) / 2 = 2.
  cases.push_back(cv::Mat(9, 11, CV_8UC1, cv::Scalar(255)));
  cases.push_back(cv::Mat(9, 11, CV_8UC1, cv::Scalar(0)));
  cases.back().at<u8>(8, 3) = cases.back().at<u8>(8, 7) = 255;
  for (size_t seed = 0; seed < cases.size(); ++seed) {
    const cv::Mat& m = cases[seed];
    Bmp b(m);
    for (int value : {255, 7}) {
      if (cv::countNonZero(m == value) == 0) continue;
      long n = 0, sx = 0, sy = 0;
      for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
          if (m.at<u8>(y, x) == value) {
            ++n;
            sx += x;
            sy += y;
          }
      const long cx = sx / n, cy = sy / n;
      long sq = 0, edgeRoots = 0;
      for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
          if (m.at<u8>(y, x) != value) continue;
          const long d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
          sq += d2;
          bool edge = x == 0 || y == 0 || x == m.cols - 1 || y == m.rows - 1;
          if (!edge)
            edge = m.at<u8>(y, x - 1) != value || m.at<u8>(y, x + 1) != value || m.at<u8>(y - 1, x) != value ||
                   m.at<u8>(y + 1, x) != value;
          if (edge) edgeRoots += static_cast<long>(std::floor(std::sqrt(static_cast<double>(d2))));
        }
      i32 c[2] = {};
      i64 spread = -5, mean = -5;
      ASSERT_EQ(FmBitmap_CentroidSpread(b.b, c, &spread, static_cast<u8>(value)), FM_OK);
      EXPECT_EQ(c[0], cx);
      EXPECT_EQ(c[1], cy);
      EXPECT_EQ(spread, static_cast<long>(std::floor(std::sqrt(static_cast<double>(sq / n))))) << seed << " " << value;
      c[0] = c[1] = 0;
      ASSERT_EQ(FmBitmap_BoundaryDistance(b.b, c, &mean, static_cast<u8>(value)), FM_OK);
      EXPECT_EQ(c[0], cx);
      EXPECT_EQ(c[1], cy);
      EXPECT_EQ(mean, edgeRoots / n) << seed << " " << value;
    }
  }
  {
    Bmp two(cases.back());
    i32 c[2];
    i64 spread = 0, mean = 0;
    ASSERT_EQ(FmBitmap_CentroidSpread(two.b, c, &spread, 255), FM_OK);
    ASSERT_EQ(FmBitmap_BoundaryDistance(two.b, c, &mean, 255), FM_OK);
    EXPECT_TRUE(c[0] == 5 && c[1] == 8 && spread == 2 && mean == 2);
  }
  Bmp empty(8, 8);
  i32 c[2] = {5, 5};
  i64 v = 42;
  ASSERT_EQ(FmBitmap_CentroidSpread(empty.b, c, &v, 255), FM_OK);
  EXPECT_TRUE(c[0] == -1 && c[1] == -1 && v == 42);
  c[0] = c[1] = 5;
  ASSERT_EQ(FmBitmap_BoundaryDistance(empty.b, c, &v, 255), FM_OK);
  EXPECT_TRUE(c[0] == -1 && c[1] == -1 && v == 42);
  EXPECT_EQ(FmBitmap_CentroidSpread(empty.b, nullptr, &v, 255), FM_ERR_NULL);
  EXPECT_EQ(FmBitmap_CentroidSpread(empty.b, c, nullptr, 255), FM_ERR_NULL);
  EXPECT_EQ(FmBitmap_BoundaryDistance(empty.b, nullptr, &v, 255), FM_ERR_NULL);
  EXPECT_EQ(FmBitmap_BoundaryDistance(nullptr, c, &v, 255), FM_ERR_NULL);
}

TEST(FmBitmap, ShiftZoomResizeAndCopies) {
  const cv::Mat in = vltest::RandomPlane(16, 12, 2);
  Bmp s(in);
  ASSERT_EQ(FmBitmap_Shift(0, s.b, 3, -2), FM_OK);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const int sx = x - 3, sy = y + 2;
      const int want = (sx >= 0 && sy < 12) ? in.at<uint8_t>(sy, sx) : 0;
      ASSERT_EQ(s.Mat().at<uint8_t>(y, x), want);
    }
  // Bilinear resize with 7-bit fractions, written from the rule.
  Bmp src(in), dst(7, 5);
  ASSERT_EQ(FmBitmap_Resize(src.b, dst.b), FM_OK);
  const int sxs = (16 << 7) / 7, sys = (12 << 7) / 5;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const int c = x * sxs >> 7, fx = x * sxs - (c << 7), r = y * sys >> 7, fy = y * sys - (r << 7);
      auto p = [&](int xx, int yy) { return static_cast<int>(in.at<uint8_t>(yy, xx)); };
      const int v = ((128 - fx) * ((128 - fy) * p(c, r) + fy * p(c, r + 1)) + fx * ((128 - fy) * p(c + 1, r) + fy * p(c + 1, r + 1))) >> 14;
      ASSERT_EQ(dst.Mat().at<uint8_t>(y, x), v);
    }
  // 8 <-> 32-bit copies keep the first channel / the low byte.
  Bmp w32(16, 12, 32, 1), back(16, 12);
  FmBitmap_ToU32(src.b, w32.b);
  FmBitmap_FromU32(w32.b, back.b);
  EXPECT_TRUE(Same(back.Mat(), in));
  EXPECT_EQ(reinterpret_cast<u32*>(FmBitmap_Row(w32.b, 3))[5], in.at<uint8_t>(3, 5));
  // Max merge of planes: non-zero source bytes raise the destination.
  cv::Mat a = vltest::RandomPlane(9, 9, 3), b = vltest::RandomSparsePlane(9, 9, 4, 0, 255, 50);
  FaceMaskPlane pa{a.data, 9, 9, 9}, pb{b.data, 9, 9, 9};
  const cv::Mat want = cv::max(a, b);
  ASSERT_EQ(FmPlane_MaxMerge(&pb, &pa), FM_OK);
  EXPECT_TRUE(Same(a, want));
  FaceMaskPlane small{b.data, 9, 8, 9};
  EXPECT_EQ(FmPlane_MaxMerge(&small, &pa), FM_ERR_ARG);
}

}  // namespace
