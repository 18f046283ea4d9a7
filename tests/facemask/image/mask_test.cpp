// FmMask morphology and set operations, and its region operations (fills,
// labellings, lines, outline), against OpenCV and loops from the rules.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "facemask/fm_mask.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

struct Mask {
  FmMask m{};
  Mask(int w, int h) { EXPECT_EQ(FmMask_Create(0, &m, w, h), FM_OK); FmMask_Fill(&m, 0); }
  explicit Mask(const cv::Mat& img) : Mask(img.cols, img.rows) {
    for (int y = 0; y < img.rows; ++y) std::memcpy(m.pu8Data + y * m.iPitch, img.ptr(y), img.cols);
    m.rcBound = IntRect{0, 0, img.cols, img.rows};
  }
  ~Mask() { FmMask_Release(0, &m); }
  Mask(const Mask&) = delete;
  cv::Mat Mat() const { return cv::Mat(m.iHeight, m.iWidth, CV_8UC1, m.pu8Data, m.iPitch); }
};

bool Same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

TEST(FmMask, LifeCycleAndCopy) {
  Mask a(5, 4), b(5, 5);
  EXPECT_EQ(a.m.iPitch, 8);
  EXPECT_EQ(a.m.rcBound.right, 0);
  EXPECT_EQ(FmMask_Copy(&a.m, &b.m), FM_ERR_SIZE_MISMATCH);
  FmMask f{};
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(FmMask_Create(0, &f, 10, 10), FM_ERR_NO_MEMORY);
  }
  EXPECT_EQ(f.pu8Data, nullptr);
}

TEST(FmMask, SquareAndCrossMorphology) {
  const cv::Mat in = vltest::RandomPlane(23, 17, 5);
  for (int window : {3, 4, 5}) {
    const int r = window / 2;
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
    cv::Mat d, e;
    cv::dilate(in, d, k);
    cv::erode(in, e, k);
    Mask s(in), dd(in.cols, in.rows), ee(in);
    ASSERT_EQ(FmMask_Dilate(0, &s.m, &dd.m, window), FM_OK);
    ASSERT_EQ(FmMask_Erode(0, &ee.m, &ee.m, window), FM_OK);  // in place
    const cv::Rect inner(r, r, in.cols - 2 * r, in.rows - 2 * r);
    EXPECT_TRUE(Same(dd.Mat()(inner), d(inner))) << window;
    EXPECT_TRUE(Same(ee.Mat()(inner), e(inner))) << window;
    EXPECT_TRUE(Same(dd.Mat().row(0), in.row(0)));
  }
  // One pixel: a 3 x 3 block for window 3, 5 x 5 for window 4.
  cv::Mat dot(9, 9, CV_8UC1, cv::Scalar(0));
  dot.at<uint8_t>(4, 4) = 255;
  for (int window : {3, 4}) {
    Mask s(dot), d(9, 9);
    FmMask_Dilate(0, &s.m, &d.m, window);
    EXPECT_EQ(cv::countNonZero(d.Mat()), window == 3 ? 9 : 25);
  }
  // Cross erosion: the band of width arm becomes 0; an arm of half a side
  // leaves the plane as copied.
  for (int arm : {1, 3, 9}) {
    Mask s(in), d(in.cols, in.rows);
    ASSERT_EQ(FmMask_ErodeCross(0, &s.m, &d.m, arm), FM_OK);
    if (arm >= 17 - arm) {
      EXPECT_TRUE(Same(d.Mat(), in));
      continue;
    }
    cv::Mat e;
    cv::erode(in, e, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(2 * arm + 1, 2 * arm + 1)));
    const cv::Rect inner(arm, arm, in.cols - 2 * arm, in.rows - 2 * arm);
    cv::Mat want(in.size(), CV_8UC1, cv::Scalar(0));
    e(inner).copyTo(want(inner));
    EXPECT_TRUE(Same(d.Mat(), want)) << arm;
  }
  // Cross closing: dilation then erosion of the centres, both with the arm.
  const cv::Mat bin = vltest::RandomSparsePlane(20, 30, 6, 255, 255, 60);
  Mask c(bin);
  ASSERT_EQ(FmMask_CloseCross(0, &c.m, 3), FM_OK);
  cv::Mat d = bin.clone(), e;
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(7, 7));
  const cv::Rect inner(3, 3, 24, 14);
  cv::Mat dd;
  cv::dilate(bin, dd, k);
  dd(inner).copyTo(d(inner));
  cv::erode(d, e, k);
  cv::Mat want = d.clone();
  e(inner).copyTo(want(inner));
  EXPECT_TRUE(Same(c.Mat(), want));
}

TEST(FmMask, SetOperationsAndShift) {
  Mask a(10, 8), b(10, 8), d(10, 8);
  FmMask_Fill(&a.m, 100);
  FmMask_Fill(&b.m, 0);
  b.Mat()(cv::Rect(2, 2, 3, 3)).setTo(150);
  a.m.rcBound = IntRect{0, 0, 10, 8};
  b.m.rcBound = IntRect{2, 2, 5, 5};
  // Union into an empty destination copies the other mask whole.
  d.m.rcBound = IntRect{0, 0, 0, 0};
  FmMask_Fill(&d.m, 7);
  ASSERT_EQ(FmMask_Union(&d.m, &b.m, &d.m), FM_OK);
  EXPECT_TRUE(Same(d.Mat(), b.Mat()));
  // Union of a and b into a third plane: max over b's rectangle.
  ASSERT_EQ(FmMask_Union(&a.m, &b.m, &d.m), FM_OK);
  EXPECT_EQ(d.Mat().at<uint8_t>(3, 3), 150);
  EXPECT_EQ(d.Mat().at<uint8_t>(0, 0), 100);
  // Intersection with an empty rectangle clears but keeps the rectangle.
  Mask e(10, 8);
  e.m.rcBound = IntRect{0, 0, 0, 0};
  FmMask_Fill(&a.m, 100);
  ASSERT_EQ(FmMask_Intersect(&a.m, &e.m, &a.m), FM_OK);
  EXPECT_EQ(cv::countNonZero(a.Mat()), 0);
  EXPECT_EQ(a.m.rcBound.right, 10);
  // Subtract: a - b where b is set and below a, else 0.
  FmMask_Fill(&a.m, 100);
  ASSERT_EQ(FmMask_Subtract(&a.m, &b.m, &d.m), FM_OK);
  EXPECT_EQ(d.Mat().at<uint8_t>(3, 3), 0);
  EXPECT_EQ(d.Mat().at<uint8_t>(0, 0), 100);
  // Shift (2, 1): (3, 3) -> (5, 4), vacated rows and columns 0, rectangle cleared.
  Mask s(10, 8);
  FmMask_Fill(&s.m, 9);
  s.Mat().at<uint8_t>(3, 3) = 200;
  s.m.rcBound = IntRect{0, 0, 10, 8};
  ASSERT_EQ(FmMask_Shift(0, &s.m, 2, 1), FM_OK);
  EXPECT_EQ(s.Mat().at<uint8_t>(4, 5), 200);
  EXPECT_EQ(cv::countNonZero(s.Mat().row(0)), 0);
  EXPECT_EQ(cv::countNonZero(s.Mat().col(1)), 0);
  EXPECT_EQ(s.m.rcBound.right, 0);
  // Replace counts the matches of the rectangle.
  s.m.rcBound = IntRect{0, 0, 10, 8};
  EXPECT_EQ(FmMask_Replace(&s.m, nullptr, 9, nullptr, 5), 80 - 10 - 2 * 7 - 1);
}

u64 IsSet(u64 p, u64) { return p != 0; }
u64 Keep(u64 p, u64) { return p; }

TEST(FmRegion, LinesAndUnionFind) {
  cv::Mat img(5, 6, CV_8UC1, cv::Scalar(0));
  FmDraw_Line(img.data, img.step, 0, 0, 4, 2, nullptr, 255);
  const int rows[5] = {0, 0, 1, 1, 2};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(img.at<uint8_t>(rows[x], x), 255) << x;
  EXPECT_EQ(cv::countNonZero(img), 5);
  img.setTo(0);
  FmDraw_Line(img.data, img.step, 0, 0, 2, 2, nullptr, 255);
  EXPECT_EQ(cv::countNonZero(img), 3);
  img.setTo(0);
  FmDraw_Line(img.data, img.step, 3, 3, 3, 3, nullptr, 255);
  EXPECT_EQ(cv::countNonZero(img), 0);
  i64 parent[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(FmUf_Union(parent, 5, 3), 3);
  EXPECT_EQ(FmUf_Union(parent, 6, 5), 3);
  EXPECT_EQ(parent[6], 3);
}

// Labellings against connectedComponentsWithStats.
TEST(FmRegion, LabellingsMatchOpenCv) {
  const cv::Mat bin = vltest::RandomSparsePlane(30, 40, 8, 255, 255, 65);
  // Four-connected flagged labels: component sizes and border flags.
  std::vector<i16> lab(40 * 30);
  std::vector<FmLabelEntry> table(40 * 30);
  FmLabel_Flagged(bin.data, 40, 30, bin.step, IsSet, 0, lab.data(), table.data(), 4000);
  cv::Mat cvl, stats, cents;
  cv::connectedComponentsWithStats(bin, cvl, stats, cents, 4);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const int l = cvl.at<int>(y, x);
      if (!l) continue;
      const FmLabelEntry& e = table[lab[y * 40 + x] - 1];
      ASSERT_EQ(e.uCount, stats.at<int>(l, cv::CC_STAT_AREA)) << x << "," << y;
      const bool border = stats.at<int>(l, cv::CC_STAT_LEFT) == 0 || stats.at<int>(l, cv::CC_STAT_TOP) == 0 ||
                          stats.at<int>(l, cv::CC_STAT_LEFT) + stats.at<int>(l, cv::CC_STAT_WIDTH) == 40 ||
                          stats.at<int>(l, cv::CC_STAT_TOP) + stats.at<int>(l, cv::CC_STAT_HEIGHT) == 30;
      ASSERT_EQ((e.sLink & 0x4000) != 0, border) << x << "," << y;
    }
  // Eight-connected boxed labels skip the rectangle's first row and column.
  Mask m(bin);
  std::vector<u32> labels(40 * 30, 0);
  FmRegionBox* boxes = nullptr;
  const i64 n = FmMask_Label(0, &m.m, 0, labels.data(), &boxes);
  cv::Mat cut = bin.clone();
  cut.row(0).setTo(0);
  cut.col(0).setTo(0);
  const int cvn = cv::connectedComponentsWithStats(cut, cvl, stats, cents, 8) - 1;
  ASSERT_EQ(n, cvn);
  std::vector<int> seen(cvn + 1, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const int l = cvl.at<int>(y, x);
      ASSERT_EQ(labels[y * 40 + x] != 0, l != 0);
      if (!l || seen[l]++) continue;
      const FmRegionBox& b = boxes[labels[y * 40 + x] - 1];
      EXPECT_EQ(b.iLeft, stats.at<int>(l, cv::CC_STAT_LEFT));
      EXPECT_EQ(b.iTop, stats.at<int>(l, cv::CC_STAT_TOP));
      EXPECT_EQ(b.iRight - b.iLeft + 1, stats.at<int>(l, cv::CC_STAT_WIDTH));
      EXPECT_EQ(b.lCount, stats.at<int>(l, cv::CC_STAT_AREA));
    }
  MMemFree(0, boxes);
  // More fragments than the table holds: -1.
  cv::Mat dots(100, 100, CV_8UC1, cv::Scalar(0));
  for (int y = 1; y < 100; y += 2)
    for (int x = 1; x < 100; x += 2) dots.at<uint8_t>(y, x) = 255;
  Mask dm(dots);
  std::vector<u32> dl(100 * 100, 0);
  EXPECT_EQ(FmMask_Label(0, &dm.m, 0, dl.data(), &boxes), FM_ERR_LABEL);
}

TEST(FmRegion, FloodAndSpanFillMatchFloodFill) {
  // A U: both arms and the base fill from one arm.
  cv::Mat u(12, 12, CV_8UC1, cv::Scalar(0));
  u(cv::Rect(2, 2, 2, 8)).setTo(50);
  u(cv::Rect(8, 2, 2, 8)).setTo(50);
  u(cv::Rect(2, 8, 8, 2)).setTo(50);
  const int area = cv::countNonZero(u);
  Mask a(u), b(u);
  std::vector<i64> stack(3 * 200);
  EXPECT_EQ(FmMask_SpanFill(&a.m, 3, 3, 50, 9, stack.data(), static_cast<i64>(stack.size())), area);
  EXPECT_EQ(FmMask_FloodFill(0, &b.m, 9, 2, nullptr, 50, nullptr, 9), area);
  cv::Mat ref = u.clone();
  cv::floodFill(ref, cv::Point(3, 3), 9, nullptr, 0, 0, 4);
  EXPECT_TRUE(Same(a.Mat(), ref));
  EXPECT_TRUE(Same(b.Mat(), ref));
  EXPECT_EQ(b.m.rcBound.left, 2);
  EXPECT_EQ(b.m.rcBound.right, 10);
  // A replace that returns the pixel changes nothing.
  Mask c(u);
  EXPECT_EQ(FmMask_FloodFill(0, &c.m, 3, 3, nullptr, 50, Keep, 9), 0);
  // Random regions: the span fill's end leaks take diagonal neighbours, so it
  // fills the eight-connected region.
  const cv::Mat bin = vltest::RandomSparsePlane(25, 30, 3, 255, 255, 40);
  for (const cv::Point seed : {cv::Point(5, 5), cv::Point(20, 11), cv::Point(1, 23)}) {
    if (bin.at<uint8_t>(seed) != 255) continue;
    Mask s(bin);
    std::vector<i64> st(3 * 30 * 25);
    const i64 n = FmMask_SpanFill(&s.m, seed.x, seed.y, 255, 77, st.data(), static_cast<i64>(st.size()));
    cv::Mat r = bin.clone();
    const int want = cv::floodFill(r, seed, 77, nullptr, 0, 0, 8);
    EXPECT_EQ(n, want);
    EXPECT_TRUE(Same(s.Mat(), r));
  }
}

TEST(FmRegion, OutlineOfABlob) {
  cv::Mat img(20, 20, CV_8UC1, cv::Scalar(0));
  cv::circle(img, cv::Point(10, 10), 6, cv::Scalar(255), cv::FILLED);
  Mask m(img);
  FmMask_DrawOutline(&m.m, IsSet, 0, nullptr, 128);
  // The outline runs over the blob's extreme rows and columns and stays inside it.
  EXPECT_EQ(m.Mat().at<uint8_t>(4, 10), 128);
  EXPECT_EQ(m.Mat().at<uint8_t>(16, 10), 128);
  EXPECT_EQ(m.Mat().at<uint8_t>(10, 4), 128);
  EXPECT_EQ(m.Mat().at<uint8_t>(10, 16), 128);
  EXPECT_EQ(m.Mat().at<uint8_t>(10, 10), 255);
  const cv::Rect box = cv::boundingRect(img);
  cv::Mat outside = m.Mat() == 128;
  outside(box).setTo(0);
  EXPECT_EQ(cv::countNonZero(outside), 0);
  EXPECT_GE(cv::countNonZero(m.Mat() == 128), 4 * 6);
}

}  // namespace
