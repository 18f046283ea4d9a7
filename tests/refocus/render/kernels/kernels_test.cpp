#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/render/blur_level.h"
#include "refocus/render/bokeh_kernel.h"
#include "support/fixtures.h"
#include "support/render_fixture.h"

namespace {

// The kernel's rectangles drawn into a (2r+1)^2 image, each pixel counted.
cv::Mat Rasterise(const BokehKernel& k) {
  const int r = k.iRadius, side = 2 * r + 1;
  cv::Mat img = cv::Mat::zeros(side, side, CV_32SC1);
  for (size_t i = 0; i < k.vecBounds.size(); i += 4)
    for (int y = k.vecBounds[i]; y < k.vecBounds[i + 1]; ++y)
      for (int x = k.vecBounds[i + 2]; x < k.vecBounds[i + 3]; ++x) img.at<int>(y + r, x + r) += 1;
  return img;
}

// The aperture written from the drawing rule: cv::circle, the extra pixels of
// radii 3..6, rows reduced to their span, single-pixel rows dropped from
// radius 4 on and the centre row taking the span of the row above.
cv::Mat ExpectedDisc(int r) {
  const int side = 2 * r + 1;
  cv::Mat K = cv::Mat::zeros(side, side, CV_8UC1);
  cv::circle(K, cv::Point(r, r), r, cv::Scalar(255), cv::FILLED, cv::LINE_8);
  std::vector<int> extra;
  if (r == 3 || r == 4) extra = {r - 1, r + 1};
  if (r == 5 || r == 6) extra = {r - 2, r - 1, r + 1, r + 2};
  for (int c : extra) K.at<u8>(0, c) = K.at<u8>(2 * r, c) = K.at<u8>(c, 0) = K.at<u8>(c, 2 * r) = 255;
  cv::Mat out = cv::Mat::zeros(side, side, CV_32SC1);
  int px0 = -1, px1 = -1;
  for (int y = 0; y < side; ++y) {
    int x0 = -1, x1 = -1;
    for (int x = 0; x < side; ++x)
      if (K.at<u8>(y, x)) {
        if (x0 < 0) x0 = x;
        x1 = x;
      }
    int u0 = x0, u1 = x1;
    if (r >= 4 && y == r) u0 = px0, u1 = px1;
    px0 = x0;
    px1 = x1;
    if (r >= 4 && u1 <= u0) continue;
    for (int x = u0; x <= u1; ++x) out.at<int>(y, x) = 1;
  }
  return out;
}

TEST(BokehKernel, DiscMatchesTheCircleRasterAtEveryRadius) {
  for (int r = 1; r <= 45; ++r) {
    BokehKernel k{};
    BokehKernel_Circle(&k, 1000, 1, r);
    const cv::Mat got = Rasterise(k), want = ExpectedDisc(r);
    ASSERT_EQ(cv::countNonZero(got != want), 0) << "r=" << r;
    EXPECT_EQ(k.iArea, cv::countNonZero(got)) << "r=" << r;  // rectangles never overlap
    EXPECT_EQ(k.vecCornerPix.size(), k.vecBounds.size());
    // Rows of equal span merge: no two consecutive rectangles share a span.
    for (size_t i = 4; i < k.vecBounds.size(); i += 4)
      EXPECT_FALSE(k.vecBounds[i + 2] == k.vecBounds[i - 2] && k.vecBounds[i + 3] == k.vecBounds[i - 1]) << r;
    if (r >= 4) {
      // The centre row continues the rectangle of the row above.
      for (size_t i = 0; i < k.vecBounds.size(); i += 4) EXPECT_NE(k.vecBounds[i], 0) << r;
    }
  }
  BokehKernel k1{};
  BokehKernel_Circle(&k1, 64, 1, 1);
  EXPECT_EQ(k1.vecBounds.size(), 12u);
  EXPECT_EQ(k1.iArea, 5);
}

// Four reads per rectangle at the corner offsets give the sum of the table's
// source under the rasterised shape, for one and two channels.
TEST(BokehKernel, CornerOffsetsSumTheShapeInASummedAreaTable) {
  const cv::Mat src = vltest::RandomMat(60, 70, CV_8UC2, 3);
  cv::Mat sat;
  cv::integral(src, sat, CV_32S);
  const int r = 9, cy = 30, cx = 33;
  BokehKernel k{};
  BokehKernel_Circle(&k, static_cast<int>(sat.step / 4), 2, r);
  const cv::Mat shape = Rasterise(k);
  for (int ch = 0; ch < 2; ++ch) {
    long want = 0;
    for (int y = 0; y < shape.rows; ++y)
      for (int x = 0; x < shape.cols; ++x)
        if (shape.at<int>(y, x)) want += src.at<cv::Vec2b>(cy - r + y, cx - r + x)[ch];
    const int* e = sat.ptr<int>(cy, cx) + ch;
    long got = 0;
    for (size_t i = 0; i < k.vecCornerElem.size(); i += 4)
      got += e[k.vecCornerElem[i + 3]] - e[k.vecCornerElem[i + 2]] - e[k.vecCornerElem[i + 1]] + e[k.vecCornerElem[i]];
    EXPECT_EQ(got, want) << ch;
  }
  for (size_t i = 0; i < k.vecCornerPix.size(); ++i) EXPECT_EQ(k.vecCornerElem[i], 2 * k.vecCornerPix[i]);
}

TEST(BokehKernel, MaskShapesBecomeRunsOfTwoOrMore) {
  // Two separate blobs in the same rows: two rectangles per row band.
  cv::Mat mask = cv::Mat::zeros(71, 71, CV_8UC1);
  cv::rectangle(mask, cv::Rect(5, 20, 20, 30), cv::Scalar(255), cv::FILLED);
  cv::rectangle(mask, cv::Rect(45, 20, 20, 30), cv::Scalar(255), cv::FILLED);
  BokehKernel k{};
  BokehKernel_FromMask(&k, 100, 1, 17, mask);
  cv::Mat K;
  cv::resize(mask, K, cv::Size(35, 35), 0, 0, cv::INTER_AREA);
  cv::Mat want = cv::Mat::zeros(35, 35, CV_32SC1);
  for (int y = 0; y < 35; ++y)
    for (int x = 0; x < 35;) {
      if (K.at<u8>(y, x) <= 128) { ++x; continue; }
      int e = x;
      while (e + 1 < 35 && K.at<u8>(y, e + 1) > 128) ++e;
      if (e > x)
        for (int i = x; i <= e; ++i) want.at<int>(y, i) = 1;
      x = e + 1;
    }
  EXPECT_EQ(cv::countNonZero(Rasterise(k) != want), 0);
  EXPECT_EQ(k.iArea, cv::countNonZero(want));
  // Rows of two runs alternate between the blobs, so no run merges with the
  // one before it: one rectangle per run.
  size_t runs = 0;
  for (int y = 0; y < 35; ++y)
    for (int x = 0; x < 35; ++x) runs += want.at<int>(y, x) && (x == 0 || !want.at<int>(y, x - 1));
  EXPECT_EQ(k.vecBounds.size() / 4, runs);

  // Nothing above 128: the centre pixel alone.
  BokehKernel c{};
  BokehKernel_FromMask(&c, 100, 1, 5, cv::Mat(71, 71, CV_8UC1, cv::Scalar(128)));
  ASSERT_EQ(c.vecBounds.size(), 4u);
  EXPECT_EQ(c.iArea, 1);
  EXPECT_EQ(c.vecBounds, (std::vector<i32>{0, 1, 0, 1}));
}

TEST(BokehKernel, SetsHoldRadiusOneUpToHalfTheDiameter) {
  vltest::RenderCtx ctx(nullptr);
  BokehKernelSet_BuildDiscLuma(ctx.get(), 1, 50, 1);
  EXPECT_EQ(ctx->iLumaKernelNum, 0);
  EXPECT_TRUE(ctx->vecLumaKernels.empty());
  for (int d : {2, 3}) {
    BokehKernelSet_BuildDiscLuma(ctx.get(), d, 50, 1);
    ASSERT_EQ(ctx->iLumaKernelNum, 1);
    EXPECT_EQ(ctx->vecLumaKernels[0]->iRadius, 1);
  }
  BokehKernelSet_BuildDiscChroma(ctx.get(), 9, 50, 2);
  ASSERT_EQ(ctx->iChromaKernelNum, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx->vecChromaKernels[i]->iRadius, i + 1);
  const cv::Ptr<BokehKernel> held = ctx->vecChromaKernels[3];
  BokehKernelSet_BuildMaskChroma(ctx.get(), 5, 50, 2, cv::Mat(71, 71, CV_8UC1, cv::Scalar(255)));
  EXPECT_EQ(ctx->iChromaKernelNum, 2);
  EXPECT_EQ(held->iRadius, 4);  // a shared handle keeps its kernel alive

  u32 count[2] = {0, 0};
  const i32* offs[2] = {nullptr, nullptr};
  BokehKernel_GatherOffsets(ctx->vecChromaKernels, count, offs, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(count[i], ctx->vecChromaKernels[i]->vecCornerPix.size());
    EXPECT_EQ(offs[i], ctx->vecChromaKernels[i]->vecCornerPix.data());
  }
  BokehKernel_GatherOffsets(ctx->vecChromaKernels, count, offs, 0);  // nothing to gather
}

// The level rule in double precision: t = (L - L0) / s.
TEST(BlurLevel, TablesFollowTheLevelRule) {
  const int L0 = 12, nK = 8, maxL = 80;
  const float s = 5.5f;
  i16 idx[81];
  u16 frac[81];
  BlurLevel_BuildTables(idx, frac, maxL, L0, nK, 1, s);
  EXPECT_EQ(idx[L0], -1);
  EXPECT_EQ(frac[L0], 0);
  for (int L = 0; L <= maxL; ++L) {
    const double t = (L - L0) / static_cast<double>(s);
    const int f = static_cast<int>(std::floor(t + 1e-6));
    EXPECT_EQ(idx[L], std::min(f, nK) - 1) << L;
    if (L < L0) {
      EXPECT_LE(idx[L], -2);
    }
    if (L >= L0 + nK * s) {
      EXPECT_EQ(idx[L], nK - 1);
    }
    EXPECT_NEAR(frac[L], (t - std::floor(t + 1e-6)) * 16384, 2.0) << L;
  }
  // No fraction table, or the flag off: fractions untouched.
  u16 keep[81];
  std::fill(keep, keep + 81, 7);
  BlurLevel_BuildTables(idx, keep, maxL, L0, nK, 0, s);
  EXPECT_EQ(keep[40], 7);
}

TEST(BlurLevel, PairTablesCarryTheFirstPassFraction) {
  const int L0 = 10, nK = 6, maxL = 60;
  i16 a[61], b[61];
  u16 fb[61];
  BlurLevel_BuildPairTables(a, b, fb, maxL, L0, nK, 1, 4.0f, 3.0f);
  for (int L = 0; L <= maxL; ++L) {
    const double d = L - L0, ta = d / 4.0;
    const int fa = static_cast<int>(std::floor(ta));
    EXPECT_EQ(a[L], std::min(fa, nK) - 1) << L;
    const double tb = d / 3.0 + (fa >= 0 ? ta - fa : 0.0);
    const int fbi = static_cast<int>(std::floor(tb + 1e-6));
    EXPECT_EQ(b[L], std::min(fbi, nK) - 1) << L;
    if (fbi < 0) {
      EXPECT_EQ(fb[L], 0);
    }
  }
  EXPECT_LE(a[3], -2);
  EXPECT_EQ(b[3], static_cast<i16>(std::floor((3 - L0) / 3.0)) - 1);  // no carry below the focus level
}

// A zero blur range (top = floor) keeps every level sharp instead of dividing
// by zero; tiny steps never wrap an index into a kernel number.
TEST(BlurLevel, ZeroRangeIsAllSharpAndIndexesNeverWrap) {
  i16 idx[256], a[256], b[256];
  u16 frac[256], fb[256];
  BlurLevel_BuildTables(idx, frac, 255, 40, 10, 1, 0.0f);
  BlurLevel_BuildPairTables(a, b, fb, 255, 40, 10, 1, 0.0f, 2.0f);
  for (int L = 0; L < 256; ++L) {
    EXPECT_EQ(idx[L], -2);
    EXPECT_EQ(a[L], -2);
    EXPECT_EQ(b[L], -2);
    EXPECT_EQ(frac[L], 0);
    EXPECT_EQ(fb[L], 0);
  }
  BlurLevel_BuildTables(idx, frac, 255, 250, 10, 1, 1e-3f);
  for (int L = 0; L < 250; ++L) EXPECT_LE(idx[L], -2) << L;
  EXPECT_EQ(idx[255], 9);
}

}  // namespace
