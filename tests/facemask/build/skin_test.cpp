// Skin seed limits on each side, the colour model's counts, the three-level
// band and the region classes by angle.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <vector>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_image.h"
#include "facemask/fm_skin.h"
#include "support/fixtures.h"

namespace {

struct Bmp {
  FmBitmap* b;
  Bmp(i64 w, i64 h) : b(FmBitmap_Create(0, w, h, 8, 1)) {}
  ~Bmp() { FmBitmap_Release(0, &b); }
  Bmp(const Bmp&) = delete;
  u8& at(i64 x, i64 y) { return FmBitmap_Row(b, y)[x]; }
  cv::Mat Mat() const {
    return cv::Mat(static_cast<int>(b->lHeight), static_cast<int>(b->lWidth), CV_8UC1, b->pu8Data,
                   static_cast<size_t>(b->lPitch));
  }
};

struct Image {
  FaceMaskImage im{};
  Image(i64 fmt, i64 w, i64 h) { FaceMaskImage_Alloc(0, &im, fmt, w, h); }
  ~Image() { FaceMaskImage_Free(0, &im); }
  Image(const Image&) = delete;
  // YUYV pixel (x, y): its own Y, the pair's U and V.
  void SetYuyv(i64 x, i64 y, int Y, int U, int V) {
    uint8_t* p = im.pu8Plane[0] + y * im.iPitch[0] + 4 * (x / 2);
    p[2 * (x % 2)] = static_cast<uint8_t>(Y);
    p[1] = static_cast<uint8_t>(U);
    p[3] = static_cast<uint8_t>(V);
  }
  void Fill(int Y, int U, int V) {
    for (i64 y = 0; y < im.iHeight; ++y)
      for (i64 x = 0; x < im.iWidth; ++x) SetYuyv(x, y, Y, U, V);
  }
};

// YUYV growth: inclusive limits and luma 16 at least; three-byte growth:
// strict limits.
TEST(FmSkin, GrowthLimitsOnEachSide) {
  Image y(FM_FMT_YUYV, 8, 1);
  const int lum[8] = {15, 16, 110, 111, 109, 100, 120, 140};
  for (int x = 0; x < 8; ++x) y.SetYuyv(x, 0, lum[x], 128, 128);
  Bmp m(8, 1);
  const i64 lim[6] = {100, 128, 128, 100, 0, 0};  // (Y - 100)^2 <= 100, U and V exact
  const IntRect r{0, 0, 8, 1};
  ASSERT_EQ(FmSkin_GrowYuyv(&y.im, &r, lim, m.b), FM_OK);
  const int want[8] = {0, 0, 255, 0, 255, 255, 0, 0};  // 110: (10)^2 = 100 admitted; 16 beyond the limit
  for (int x = 0; x < 8; ++x) EXPECT_EQ(m.at(x, 0), want[x]) << x;
  // Luma 15 is never added even within the limits.
  Image low(FM_FMT_YUYV, 2, 1);
  low.SetYuyv(0, 0, 15, 128, 128);
  low.SetYuyv(1, 0, 16, 128, 128);
  Bmp lm(2, 1);
  const i64 wide[6] = {15, 128, 128, 100, 0, 0};
  const IntRect r2{0, 0, 2, 1};
  FmSkin_GrowYuyv(&low.im, &r2, wide, lm.b);
  EXPECT_EQ(lm.at(0, 0), 0);
  EXPECT_EQ(lm.at(1, 0), 255);
  // Three bytes: a squared distance equal to the limit is not added.
  Image b(FM_FMT_BGR, 3, 1);
  const uint8_t px[9] = {110, 50, 50, 109, 50, 50, 100, 50, 50};
  std::memcpy(b.im.pu8Plane[0], px, 9);
  Bmp bm(3, 1);
  const i64 blim[6] = {100, 50, 50, 100, 1, 1};
  const IntRect r3{0, 0, 3, 1};
  FmSkin_GrowRgb(&b.im, &r3, blim, bm.b);
  EXPECT_EQ(bm.at(0, 0), 0);
  EXPECT_EQ(bm.at(1, 0), 255);
  EXPECT_EQ(bm.at(2, 0), 255);
  EXPECT_EQ(FmSkin_GrowRgb(&y.im, &r, lim, m.b), FM_ERR_FORMAT);
}

// The seed of a face box on a uniform skin tone: pruning keeps the pixels of
// the colour and removes the luma-14 ones; growth adds forehead and neck.
TEST(FmSkin, SeedRegionOnAFaceBox) {
  Image im(FM_FMT_YUYV, 60, 80);
  im.Fill(150, 110, 150);
  Bmp seed(60, 80);
  const FmFaceGeom face{IntRect{15, 20, 45, 55}, 0, 0, nullptr};
  ASSERT_EQ(FmSkin_SeedRegion(0, &im.im, &face, seed.b), FM_OK);
  const int area = cv::countNonZero(seed.Mat());
  EXPECT_GT(area, 30 * 35 / 3);
  EXPECT_GT(cv::countNonZero(seed.Mat().rowRange(0, 25)), 0);   // forehead band
  EXPECT_GT(cv::countNonZero(seed.Mat().rowRange(56, 80)), 0);  // neck band
  // Luma 14 inside the seed's statistics box is pruned, 15 survives: luma
  // alternating 15 / 255 keeps both far within six variances, chroma
  // alternating by row within three.
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 60; ++x) im.SetYuyv(x, y, x % 2 ? 255 : 15, 110 + (y % 2 ? 1 : -1), 150 + (y % 2 ? 1 : -1));
  im.SetYuyv(30, 40, 14, 109, 149);
  Bmp s2(60, 80);
  FmSkin_SeedRegion(0, &im.im, &face, s2.b);
  EXPECT_EQ(s2.at(30, 40), 0);
  EXPECT_EQ(s2.at(32, 40), 255);
  EXPECT_EQ(s2.at(31, 40), 255);
  // Angle classes: 135 takes the 180 region class (the parabola's vertex at
  // the top) and the 90 growth class; without a usable format nothing is
  // pruned or grown.
  Image bgr(FM_FMT_I420, 60, 80);
  Bmp s3(60, 80);
  const FmFaceGeom f135{IntRect{15, 20, 45, 55}, 135, 0, nullptr};
  ASSERT_EQ(FmSkin_SeedRegion(0, &bgr.im, &f135, s3.b), FM_OK);
  // Rows 21 .. 46 with the vertex at the top: the region widens downward.
  const int top = cv::countNonZero(s3.Mat().rowRange(22, 28)), bottom = cv::countNonZero(s3.Mat().rowRange(40, 46));
  EXPECT_GT(bottom, top);
  EXPECT_EQ(cv::countNonZero(s3.Mat().rowRange(47, 80)), 0);
  EXPECT_EQ(cv::countNonZero(s3.Mat().rowRange(56, 80)), 0);
}

TEST(FmSkin, ColourModelCounts) {
  Image im(FM_FMT_YUYV, 8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) im.SetYuyv(x, y, 16 * x + y, 64 + x, 200 - 8 * y);
  Bmp mask(8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) mask.at(x, y) = x < 3 ? 255 : (x < 6 ? 0 : 77);
  FmColorModel model{32, 0, 0, nullptr, nullptr};
  ASSERT_EQ(FmColorModel_Build(0, &im.im, mask.b, 255, 0, &model), FM_OK);
  EXPECT_EQ(model.lFgCount, 12);
  EXPECT_EQ(model.lBgCount, 12);
  std::vector<u64> fg(32768, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = im.im.pu8Plane[0] + y * im.im.iPitch[0] + 4 * (x / 2);
      ++fg[((p[2 * (x % 2)] * 32) >> 8) * 1024 + ((p[1] * 32) >> 8) * 32 + ((p[3] * 32) >> 8)];
    }
  for (int k = 0; k < 32768; ++k) ASSERT_EQ(model.pFgHist[k], fg[k]) << k;
  FmColorModel_Free(0, &model);
  FmColorModel bad{32, 0, 0, nullptr, nullptr};
  Image i420(FM_FMT_I420, 8, 4);
  EXPECT_EQ(FmColorModel_Build(0, &i420.im, mask.b, 255, 0, &bad), FM_ERR_FORMAT);
}

TEST(FmSkin, UnknownBand) {
  Bmp all(20, 16);
  std::memset(all.b->pu8Data, 255, static_cast<size_t>(all.b->lSize));
  ASSERT_EQ(FmMask_MarkUnknownBand(0, all.b), FM_OK);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool frame = x < 5 || y < 5 || x >= 15 || y >= 11;
      ASSERT_EQ(all.at(x, y), frame ? 128 : 255) << x << "," << y;
    }
  // A disc: crosses of arm 4 around every edge pixel, read from the original.
  Bmp disc(30, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) disc.at(x, y) = (x - 15) * (x - 15) + (y - 15) * (y - 15) <= 64 ? 255 : 0;
  const cv::Mat before = disc.Mat().clone();
  ASSERT_EQ(FmMask_MarkUnknownBand(0, disc.b), FM_OK);
  cv::Mat want = before.clone();
  for (int y = 1; y < 29; ++y)
    for (int x = 1; x < 29; ++x) {
      auto v = [&](int xx, int yy) { return before.at<uint8_t>(yy, xx); };
      if (v(x, y) != 255 || (v(x - 1, y) == 255 && v(x + 1, y) == 255 && v(x, y - 1) == 255 && v(x, y + 1) == 255)) continue;
      for (int k = -4; k <= 4; ++k) {
        want.at<uint8_t>(y, x + k) = 128;
        want.at<uint8_t>(y + k, x) = 128;
      }
    }
  EXPECT_EQ(cv::norm(disc.Mat(), want, cv::NORM_INF), 0);
  Bmp thin(4, 100);
  EXPECT_EQ(FmMask_MarkUnknownBand(0, thin.b), FM_ERR_ARG);
  Bmp five(5, 5);
  EXPECT_EQ(FmMask_MarkUnknownBand(0, five.b), FM_OK);
  EXPECT_EQ(FmMask_MarkUnknownBandR(0, five.b, 5), FM_ERR_ARG);
}

}  // namespace
