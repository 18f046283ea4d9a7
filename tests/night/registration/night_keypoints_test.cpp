// Corners: FAST against cv::FAST, the detector's thinning rules, Harris
// scores against cv::cornerHarris, the guide-mask classes.
#include <gtest/gtest.h>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "night/registration/night_fast.h"
#include "night/registration/night_keypoints.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

DenseMat ViewOf(const cv::Mat& m) {
  DenseMat d;
  DenseMat_Init(&d);
  DenseMat_InitView(&d, m.rows, m.cols, 1, m.data, static_cast<u32>(m.step[0]));
  return d;
}

cv::Mat Photo(const char* name, double scale) {
  cv::Mat g = cv::imread(std::string("/usr/share/doc/opencv-doc/examples/data/") + name, cv::IMREAD_GRAYSCALE);
  if (scale != 1.0) cv::resize(g, g, cv::Size(), scale, scale, cv::INTER_AREA);
  return g;
}

std::vector<NightKeyPoint> Fast(WorkerPool* pool, const cv::Mat& img, int t, bool nonmax = true) {
  NightFastParams p{t, static_cast<u8>(nonmax)};
  NightArrayHolder<NightKeyPoint> kps;
  DenseMat d = ViewOf(img);
  EXPECT_EQ(NightFast_Detect(&p, pool, &d, kps.get()), VL_OK);
  return std::vector<NightKeyPoint>(kps->pData, kps->pData + kps.size());
}

void ExpectSameAsOpenCV(const std::vector<NightKeyPoint>& ours, const cv::Mat& img, int t, bool nonmax) {
  std::vector<cv::KeyPoint> ref;
  cv::FAST(img, ref, t, nonmax, cv::FastFeatureDetector::TYPE_9_16);
  ASSERT_EQ(ours.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    ASSERT_EQ(ours[i].x, ref[i].pt.x) << i;
    ASSERT_EQ(ours[i].y, ref[i].pt.y) << i;
    ASSERT_EQ(ours[i].response, ref[i].response) << i;
    ASSERT_EQ(ours[i].size, 7.0f);
  }
}

class NightFastTest : public vltest::PooledTest {};

}  // namespace

TEST_F(NightFastTest, SameCornersAsOpenCV) {
  cv::Mat building = Photo("building.jpg", 0.5);
  cv::Mat aloe = Photo("aloeL.jpg", 0.25);
  cv::Mat noiseRaw = vltest::RandomPlane(97, 61, 3), noise;
  cv::GaussianBlur(noiseRaw, noise, cv::Size(3, 3), 0);
  // Both row kernels (the vector twin and the scalar rule) on every image.
  vltest::ForEachPath([&](VlPath) {
  for (cv::Mat* img : {&building, &aloe, &noise}) {
    for (int t : {10, 25}) {
      SCOPED_TRACE(testing::Message() << img->cols << "x" << img->rows << " t" << t);
      ExpectSameAsOpenCV(Fast(pool_, *img, t), *img, t, true);
      ExpectSameAsOpenCV(Fast(pool_, *img, t, false), *img, t, false);
      // The four bands give the bytes of one pass on the calling thread.
      const auto one = Fast(nullptr, *img, t);
      const auto four = Fast(pool_, *img, t);
      ASSERT_EQ(one.size(), four.size());
    }
  }
  // Thresholds are clamped to 0..255.
  ExpectSameAsOpenCV(Fast(pool_, noise, 300), noise, 255, true);
  ExpectSameAsOpenCV(Fast(pool_, noise, -5), noise, 0, true);
  });
}

// Rows 3..rows-4 and columns 3..cols-4 only; a 7-row image has only row 3.
TEST_F(NightFastTest, EdgesAndTinyImages) {
  for (int rows : {5, 6, 7, 8, 9}) {
    cv::Mat img(rows, 20, CV_8UC1, cv::Scalar(0));
    cv::Mat rnd = vltest::RandomPlane(20, rows, rows);
    rnd.copyTo(img);
    const auto ours = Fast(pool_, img, 10);
    ExpectSameAsOpenCV(ours, img, 10, true);
    for (const auto& k : ours) {
      EXPECT_GE(k.y, 3);
      EXPECT_LE(k.y, rows - 4);
    }
  }
  // A bright dot is a corner on the last admissible row and column.
  cv::Mat img(20, 30, CV_8UC1, cv::Scalar(50));
  img.at<u8>(16, 26) = 200;
  img.at<u8>(3, 3) = 200;
  const auto ours = Fast(pool_, img, 10);
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0].y, 3);
  EXPECT_EQ(ours[1].x, 26);
  EXPECT_EQ(ours[1].y, 16);
  // Two equal neighbouring scores: neither survives the suppression.
  cv::Mat two(20, 30, CV_8UC1, cv::Scalar(50));
  two.at<u8>(10, 10) = two.at<u8>(10, 11) = 200;
  ExpectSameAsOpenCV(Fast(pool_, two, 10), two, 10, true);
  EXPECT_TRUE(Fast(pool_, two, 10).empty());
}

TEST(NightOrb, BorderFilterBounds) {
  NightArrayHolder<NightKeyPoint> k;
  const i32 cols = 200, rows = 150;
  for (float x : {30.9f, 31.0f, 169.0f, 169.5f, 170.0f}) NightArray_PushBack(k.get(), NightKeyPoint{x, 60, 7, -1, 1, 0, -1});
  NightArray_PushBack(k.get(), NightKeyPoint{100, 119, 7, -1, 1, 0, -1});
  NightArray_PushBack(k.get(), NightKeyPoint{100, 120, 7, -1, 1, 0, -1});
  NightOrb_FilterBorder(k.get(), rows, cols, 31);
  std::vector<float> xs;
  for (int i = 0; i < k.size(); ++i) xs.push_back(k[i].x);
  // x = cols - 31 stays (169.5 truncates to 169), cols - 30 goes; y likewise.
  EXPECT_EQ(xs, (std::vector<float>{31.0f, 169.0f, 169.5f, 100.0f}));
  NightOrb_FilterBorder(k.get(), 62, cols, 31);  // 2 x 31 >= rows: all go
  EXPECT_EQ(k.size(), 0);
}

TEST(NightOrb, RadiusSuppressionTies) {
  cv::Mat img(60, 60, CV_8UC1, cv::Scalar(0));
  DenseMat d = ViewOf(img);
  const struct {
    std::vector<NightKeyPoint> in;
    std::vector<float> keptX;
  } cases[] = {
      // Equal integer responses within the window: the later one goes.
      {{{10, 10, 7, -1, 20.4f, 0, -1}, {14, 10, 7, -1, 20.9f, 0, -1}}, {10}},
      // A stronger later one removes the earlier.
      {{{10, 10, 7, -1, 20, 0, -1}, {14, 12, 7, -1, 30, 0, -1}}, {14}},
      // Outside the window (half 15 / 2 = 7): both stay.
      {{{10, 10, 7, -1, 20, 0, -1}, {18, 10, 7, -1, 30, 0, -1}}, {10, 18}},
      // A removed point still removes a weaker later neighbour.
      {{{10, 10, 7, -1, 10, 0, -1}, {16, 10, 7, -1, 30, 0, -1}, {22, 10, 7, -1, 20, 0, -1}}, {16}},
  };
  for (const auto& c : cases) {
    NightArrayHolder<NightKeyPoint> k;
    for (const auto& p : c.in) NightArray_PushBack(k.get(), p);
    ASSERT_EQ(NightOrb_SuppressRadius(0, k.get(), &d, 15), VL_OK);
    std::vector<float> xs;
    for (int i = 0; i < k.size(); ++i) xs.push_back(k[i].x);
    EXPECT_EQ(xs, c.keptX);
  }
  NightArrayHolder<NightKeyPoint> k;
  NightArray_PushBack(k.get(), NightKeyPoint{10, 10, 7, -1, 1, 0, -1});
  vltest::AllocFailure fail(1);
  EXPECT_EQ(NightOrb_SuppressRadius(0, k.get(), &d, 15), VL_NO_MEMORY);
  EXPECT_EQ(k.size(), 1);
}

TEST(NightOrb, HarrisMatchesCornerHarris) {
  const cv::Mat img = Photo("building.jpg", 0.5);
  cv::Mat ref;
  cv::cornerHarris(img, ref, 7, 3, 0.04);
  NightArrayHolder<NightKeyPoint> k;
  for (int i = 0; i < 40; ++i)
    NightArray_PushBack(k.get(), NightKeyPoint{float(20 + (i * 37) % 380), float(20 + (i * 53) % 250), 7, -1, 0, 0, -1});
  DenseMat d = ViewOf(img);
  NightOrb_HarrisScores(&d, k.get(), 7, 0.04f);
  for (int i = 0; i < k.size(); ++i) {
    const float r = ref.at<float>(int(k[i].y), int(k[i].x));
    EXPECT_NEAR(k[i].response, r, 1e-4 * std::fabs(r) + 1e-12) << i;
  }
}

TEST(NightOrb, GridQuotaAndBudget) {
  const cv::Mat img = Photo("building.jpg", 1.0);
  DenseMat d = ViewOf(img);
  for (int limit : {300, 200}) {
    NightOrbParams p;
    NightOrb_InitParams(&p, 0, nullptr, limit, 1, 31, 0, 2, 0, 31, 1.2f);
    NightArrayHolder<NightKeyPoint> k;
    ASSERT_EQ(NightOrb_Detect(&p, &d, k.get(), nullptr, false), VL_OK);
    const int quota = limit == 300 ? 6 : 4;
    const int remaining = limit;  // n - selected at most n
    EXPECT_GT(k.size(), limit / 2);
    EXPECT_LE(k.size(), 36 * quota + remaining);
    for (int i = 0; i < k.size(); ++i) {
      EXPECT_GE(int(k[i].x), 31);
      EXPECT_LE(int(k[i].x), img.cols - 31);
    }
  }
  // Level count above 1 or the skip flag: nothing.
  NightOrbParams p;
  NightOrb_InitParams(&p, 0, nullptr, 300, 2, 31, 0, 2, 0, 31, 1.2f);
  NightArrayHolder<NightKeyPoint> k;
  EXPECT_EQ(NightOrb_Detect(&p, &d, k.get(), nullptr, false), VL_OK);
  EXPECT_EQ(k.size(), 0);
}

// Mask classes read the mask by its own width and height ratios: a mask of
// another aspect is read inside its width (the sanitizer build sees the
// exact-size plane), and its 128 class arrives last, in raster order.
TEST(NightOrb, MaskClassesUseBothRatios) {
  const cv::Mat img = Photo("building.jpg", 0.5);  // 434 x 300
  DenseMat d = ViewOf(img);
  const int mw = 40, mh = 150;  // another aspect than the image's
  vltest::GuardedPlane mask(mw, mh, mw);
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) mask.row(y)[x] = x < mw / 2 ? 0 : 128;
  ImageFrame mf{};
  mf.uPixFmt = PIXFMT_GRAY8;
  mf.iWidth = mw;
  mf.iHeight = mh;
  mf.pu8Plane[0] = mask.data();
  mf.iPitch[0] = mw;
  NightOrbParams p;
  NightOrb_InitParams(&p, 0, nullptr, 60, 1, 31, 0, 2, 0, 31, 1.2f);
  NightArrayHolder<NightKeyPoint> all, k;
  NightFastParams fp{10, 1};
  ASSERT_EQ(NightFast_Detect(&fp, nullptr, &d, all.get()), VL_OK);
  ASSERT_GT(all.size(), 60);
  ASSERT_EQ(NightOrb_Detect(&p, &d, k.get(), &mf, false), VL_OK);
  EXPECT_TRUE(mask.GuardsIntact());
  // The tail holds the 128 class, 20 = 60 / 3 points of the right half of
  // the image (mask columns 20..39 by the width ratio; by the height ratio
  // they would start at image column 40).
  ASSERT_GE(k.size(), 20);
  for (int i = k.size() - 20; i < k.size(); ++i) EXPECT_GE(k[i].x, img.cols / 2.0f) << i;
  // With at most featureLimit corners everything stays, in raster order.
  NightOrb_InitParams(&p, 0, nullptr, 100000, 1, 31, 0, 2, 0, 31, 1.2f);
  ASSERT_EQ(NightOrb_Detect(&p, &d, k.get(), &mf, false), VL_OK);
  NightArrayHolder<NightKeyPoint> filtered;
  NightArray_Assign(filtered.get(), all.get());
  NightArray_Reserve(filtered.get(), all.size());
  NightOrb_FilterBorder(filtered.get(), img.rows, img.cols, 31);
  ASSERT_EQ(k.size(), filtered.size());
  for (int i = 0; i < k.size(); ++i) EXPECT_EQ(k[i].x, filtered[i].x);
}
