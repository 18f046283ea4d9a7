#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/imgprim_bicubic.h"
#include "common/imgprim_warp.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

// --- affine warp ---------------------------------------------------------------

TEST(Warp, IdentityCopiesAndSingularTakesTheFirstPixel) {
  const cv::Mat src = vltest::RandomMat(13, 17, CV_8UC1, 1, 0, 256, 3);
  cv::Mat dst(13, 17, CV_8UC1, cv::Scalar(7));
  const f32 id[6] = {1, 0, 0, 0, 1, 0};
  ASSERT_EQ(ImgPrim_WarpAffineU8(src.data, 17, 13, static_cast<u32>(src.step), dst.data, 17, 13, 17, id), 0);
  EXPECT_EQ(cv::norm(src, dst, cv::NORM_INF), 0.0);
  const f32 zero[6] = {0, 0, 5, 0, 0, 9};
  ASSERT_EQ(ImgPrim_WarpAffineU8(src.data, 17, 13, static_cast<u32>(src.step), dst.data, 17, 13, 17, zero), 0);
  EXPECT_EQ(cv::countNonZero(dst != src.at<u8>(0, 0)), 0);
  // Checks: the null check first, then sizes below 5.
  EXPECT_EQ(ImgPrim_WarpAffineU8(src.data, 4, 10, 17, nullptr, 17, 13, 17, id), IMGPRIM_ERR_NULL);
  EXPECT_EQ(ImgPrim_WarpAffineU8(src.data, 4, 10, 17, dst.data, 17, 13, 17, id), IMGPRIM_ERR_UNSUPPORTED);
  // A shift by half a pixel the other way: the last column has no right
  // neighbour and repeats itself.
  const f32 back[6] = {1, 0, -0.5f, 0, 1, 0};
  ASSERT_EQ(ImgPrim_WarpAffineU8(src.data, 17, 13, static_cast<u32>(src.step), dst.data, 17, 13, 17, back), 0);
  for (int y = 0; y < 13; ++y) {
    EXPECT_EQ(dst.at<u8>(y, 16), src.at<u8>(y, 16)) << y;
    EXPECT_EQ(dst.at<u8>(y, 3), (src.at<u8>(y, 3) + src.at<u8>(y, 4)) >> 1) << y;
  }
  // A shift by half a pixel: the mean of two neighbours, rounded down; the
  // first column lies outside.
  const f32 half[6] = {1, 0, 0.5f, 0, 1, 0};
  ASSERT_EQ(ImgPrim_WarpAffineU8(src.data, 17, 13, static_cast<u32>(src.step), dst.data, 17, 13, 17, half), 0);
  for (int y = 0; y < 13; ++y) {
    EXPECT_EQ(dst.at<u8>(y, 0), 0);
    for (int x = 1; x < 17; ++x) ASSERT_EQ(dst.at<u8>(y, x), (src.at<u8>(y, x - 1) + src.at<u8>(y, x)) >> 1);
  }
}

// The inverse in 1/2048 units against cv::invertAffineTransform.
TEST(Warp, InverseMatchesOpenCV) {
  const f32 cases[][6] = {{0.9f, 0.15f, 6.0f, -0.12f, 1.05f, 3.5f}, {2, 0, 0, 0, 2, 0}, {0.5f, -0.8f, 10, 0.7f, 0.3f, -4}};
  for (const auto& m : cases) {
    i32 inv[6];
    ImgPrim_WarpAffineInverse(m, inv);
    const cv::Mat M = (cv::Mat_<double>(2, 3) << m[0], m[1], m[2], m[3], m[4], m[5]);
    cv::Mat I;
    cv::invertAffineTransform(M, I);
    const int order[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(inv[k], I.at<double>(order[k][0], order[k][1]) * 2048, 1.01) << k;
  }
}

// Against an exact bilinear sample at the back-projected position (double
// precision, same inverse): the three truncating 11-bit steps lose less than
// two levels and never gain; against cv::warpAffine (inverse map, 5-bit
// interpolation steps, rounding) within two, where all four taps are inside.
TEST(Warp, FollowsTheExactSampleAndOpenCV) {
  const cv::Mat src = vltest::RandomMat(60, 80, CV_8UC1, 2);
  cv::Mat smooth;
  cv::GaussianBlur(src, smooth, cv::Size(5, 5), 1.5);
  const f32 fwd[6] = {0.9f, 0.15f, 6.0f, -0.12f, 1.05f, 3.5f};
  i32 inv[6];
  ImgPrim_WarpAffineInverse(fwd, inv);
  cv::Mat dst(50, 70, CV_8UC1), want;
  ASSERT_EQ(ImgPrim_WarpAffineU8(smooth.data, 80, 60, 80, dst.data, 70, 50, 70, fwd), 0);
  const cv::Mat M = (cv::Mat_<double>(2, 3) << inv[0] / 2048.0, inv[1] / 2048.0, inv[2] / 2048.0, inv[3] / 2048.0,
                     inv[4] / 2048.0, inv[5] / 2048.0);
  cv::warpAffine(smooth, want, M, dst.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
  int compared = 0, worstCv = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 70; ++x) {
      const double sx = M.at<double>(0, 0) * x + M.at<double>(0, 1) * y + M.at<double>(0, 2);
      const double sy = M.at<double>(1, 0) * x + M.at<double>(1, 1) * y + M.at<double>(1, 2);
      if (sx < 1 || sy < 1 || sx > 78 || sy > 58) continue;
      const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
      const double fx = sx - ix, fy = sy - iy;
      auto p = [&](int a, int b) { return static_cast<double>(smooth.at<u8>(b, a)); };
      const double exact = (1 - fy) * ((1 - fx) * p(ix, iy) + fx * p(ix + 1, iy)) +
                           fy * ((1 - fx) * p(ix, iy + 1) + fx * p(ix + 1, iy + 1));
      const int got = dst.at<u8>(y, x);
      ASSERT_LE(got, exact + 1e-9) << x << "," << y;
      ASSERT_GT(got, exact - 2) << x << "," << y;
      worstCv = std::max(worstCv, std::abs(got - want.at<u8>(y, x)));
      ++compared;
    }
  EXPECT_GT(compared, 2500);
  EXPECT_LE(worstCv, 2);
}

// Why the bound against cv::warpAffine is 2 and not 1. A shift by three
// quarters of a pixel puts every sample on a position both sides hold
// exactly (OpenCV's 1/32 grid, our 1/2048), and OpenCV's 15-bit weights
// 1/16, 3/16, 3/16, 9/16 are exact too, so OpenCV gives floor(e + 1/2) of the
// exact sample e. Our two horizontal truncations lose t < 1 between them
// after the vertical blend and the last one loses < 1 more, so we give
// floor(e - t) with 0 <= t < 1, and floor(e + 1/2) - floor(e - t) reaches 2
// when e lies just above an integer plus 1/2 and t is large: e = 10.5625,
// t = 0.625 gives 11 against 9. The test finds such pixels on a random image,
// checks the bound of 2 and checks both sides against their own rules.
TEST(Warp, TruncatingStepsAgainstOpenCVRoundingOnExactPositions) {
  const cv::Mat src = vltest::RandomMat(40, 52, CV_8UC1, 9);
  const f32 fwd[6] = {1, 0, -0.75f, 0, 1, -0.75f};
  i32 inv[6];
  ImgPrim_WarpAffineInverse(fwd, inv);
  ASSERT_EQ(inv[2], 1536);
  ASSERT_EQ(inv[5], 1536);
  cv::Mat dst(38, 50, CV_8UC1), want;
  ASSERT_EQ(ImgPrim_WarpAffineU8(src.data, 52, 40, 52, dst.data, 50, 38, 50, fwd), 0);
  const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, 0.75, 0, 1, 0.75);
  cv::warpAffine(src, want, M, dst.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
  int hist[4] = {0, 0, 0, 0};
  for (int y = 0; y < 38; ++y)
    for (int x = 0; x < 50; ++x) {
      const int a = src.at<u8>(y, x), b = src.at<u8>(y, x + 1), c = src.at<u8>(y + 1, x), d = src.at<u8>(y + 1, x + 1);
      const int sum16 = a + 3 * b + 3 * c + 9 * d;  // 16 e
      ASSERT_EQ(want.at<u8>(y, x), (sum16 + 8) >> 4) << x << "," << y;
      const int top = (a * 512 + b * 1536) >> 11, bottom = (c * 512 + d * 1536) >> 11;
      ASSERT_EQ(dst.at<u8>(y, x), (top * 512 + bottom * 1536) >> 11) << x << "," << y;
      const int diff = want.at<u8>(y, x) - dst.at<u8>(y, x);
      ASSERT_GE(diff, 0);
      ASSERT_LE(diff, 2);
      ++hist[diff];
    }
  EXPECT_GT(hist[2], 0);  // the bound of 2 is reached
  EXPECT_GT(hist[0] + hist[1], hist[2]);
}

// The four-byte and the 4:2:0 forms follow the plane warp channel by channel.
TEST(Warp, PixelAndFrameForms) {
  const int sw = 40, sh = 30, dw = 36, dh = 26;
  const f32 fwd[6] = {1.1f, -0.05f, -2.0f, 0.07f, 0.95f, 1.0f};
  const cv::Mat quad = vltest::RandomMat(sh, sw, CV_8UC4, 3);
  cv::Mat out(dh, dw, CV_8UC4);
  ASSERT_EQ(ImgPrim_WarpAffineU8x4(quad.data, sw, sh, static_cast<u32>(quad.step), out.data, dw, dh,
                                   static_cast<u32>(out.step), fwd),
            0);
  std::vector<cv::Mat> ch;
  cv::split(quad, ch);
  for (int c = 0; c < 4; ++c) {
    cv::Mat one(dh, dw, CV_8UC1);
    ASSERT_EQ(ImgPrim_WarpAffineU8(ch[c].data, sw, sh, sw, one.data, dw, dh, dw, fwd), 0);
    cv::Mat got;
    cv::extractChannel(out, got, c);
    EXPECT_EQ(cv::norm(one, got, cv::NORM_INF), 0.0) << c;
  }
  // 4:2:0: luma as the plane warp; semi-planar and planar chroma agree when
  // they hold the same samples.
  const cv::Mat Y = vltest::RandomMat(sh, sw, CV_8UC1, 4), U = vltest::RandomMat(sh / 2, sw / 2, CV_8UC1, 5),
                V = vltest::RandomMat(sh / 2, sw / 2, CV_8UC1, 6);
  cv::Mat UV;
  cv::merge(std::vector<cv::Mat>{U, V}, UV);
  cv::Mat y1(dh, dw, CV_8UC1), y2(dh, dw, CV_8UC1), uv(dh / 2, dw / 2, CV_8UC2), u(dh / 2, dw / 2, CV_8UC1),
      v(dh / 2, dw / 2, CV_8UC1), yp(dh, dw, CV_8UC1);
  ASSERT_EQ(ImgPrim_WarpAffineSemiPlanar420(Y.data, sw, UV.data, sw, sw, sh, y1.data, dw, uv.data, dw, dw, dh, fwd), 0);
  ASSERT_EQ(ImgPrim_WarpAffinePlanar420(Y.data, sw, U.data, sw / 2, V.data, sw / 2, sw, sh, y2.data, dw, u.data, dw / 2,
                                        v.data, dw / 2, dw, dh, fwd),
            0);
  ASSERT_EQ(ImgPrim_WarpAffineU8(Y.data, sw, sh, sw, yp.data, dw, dh, dw, fwd), 0);
  EXPECT_EQ(cv::norm(y1, yp, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(y2, yp, cv::NORM_INF), 0.0);
  std::vector<cv::Mat> parts;
  cv::split(uv, parts);
  EXPECT_EQ(cv::norm(parts[0], u, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(parts[1], v, cv::NORM_INF), 0.0);
  // A destination 6 wide in the four-byte form writes pixels 4 and 5 whole.
  cv::Mat six(5, 6, CV_8UC4, cv::Scalar::all(3));
  const f32 id[6] = {1, 0, 0, 0, 1, 0};
  ASSERT_EQ(ImgPrim_WarpAffineU8x4(quad.data, sw, sh, static_cast<u32>(quad.step), six.data, 6, 5, 24, id), 0);
  for (int x = 4; x < 6; ++x)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(six.at<cv::Vec4b>(0, x)[c], quad.at<cv::Vec4b>(0, x)[c]);
}

// --- bicubic ------------------------------------------------------------------------------

double Keys(double t) {
  t = std::abs(t);
  if (t <= 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
  if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
  return 0;
}

// Catmull-Rom in double precision with the same mapping (corner-aligned,
// taps clamped into the image).
double CatmullRom(const cv::Mat& s, double sx, double sy) {
  const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
  double v = 0;
  for (int j = -1; j <= 2; ++j)
    for (int i = -1; i <= 2; ++i) {
      const int xx = std::min(std::max(x0 + i, 0), s.cols - 1), yy = std::min(std::max(y0 + j, 0), s.rows - 1);
      v += Keys(sx - (x0 + i)) * Keys(sy - (y0 + j)) * s.at<u8>(yy, xx);
    }
  return v;
}

class Bicubic : public vltest::PathTest {};

TEST_P(Bicubic, FollowsCatmullRom) {
  EXPECT_EQ(BicubicTapWeights[0][0], 1024);
  EXPECT_EQ(BicubicTapWeights[0][1], 0);
  EXPECT_EQ(BicubicTapWeights[256][0], 888);
  EXPECT_EQ(BicubicTapWeights[256][1], -71);
  EXPECT_EQ(BicubicTapWeights[512][0], 576);
  EXPECT_EQ(BicubicTapWeights[512][1], -63);
  EXPECT_EQ(BicubicTapWeights[1024][0], 0);
  EXPECT_EQ(BicubicTapWeights[1024][1], 0);
  cv::Mat raw = vltest::RandomMat(30, 40, CV_8UC1, 9), src;
  cv::GaussianBlur(raw, src, cv::Size(3, 3), 0.8);
  for (cv::Size d : {cv::Size(17, 13), cv::Size(40, 30), cv::Size(91, 67)}) {
    std::vector<i64> table(2 * d.width);
    i32 ib, ie;
    ImgPrim_BicubicColumnTable(40, d.width, table.data(), &ib, &ie);
    std::vector<i32> r0(d.width), r1(d.width), r2(d.width), r3(d.width);
    i32* rows[4] = {r0.data(), r1.data(), r2.data(), r3.data()};
    cv::Mat dst(d, CV_8UC1, cv::Scalar(0));
    ImgPrim_ResizeBicubicU8(src.data, 40, 30, 40, dst.data, d.width, d.height, d.width, ib, ie, table.data(), rows);
    const float sy = 30.0f / d.height;
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x) {
        const double want = std::min(255.0, std::max(0.0, CatmullRom(src, x * 40.0 / d.width, static_cast<double>(sy * y))));
        ASSERT_LE(std::abs(dst.at<u8>(y, x) - want), 1.6) << d << " " << x << "," << y;
      }
    if (d == cv::Size(40, 30)) {
      EXPECT_EQ(cv::norm(dst, src, cv::NORM_INF), 0.0);  // whole positions: a copy
    }
  }
  // dstH = 0 writes nothing.
  std::vector<i64> table(8);
  i32 ib, ie;
  ImgPrim_BicubicColumnTable(40, 4, table.data(), &ib, &ie);
  std::vector<i32> b(4 * 4);
  i32* rows[4] = {b.data(), b.data() + 4, b.data() + 8, b.data() + 12};
  u8 untouched[4] = {1, 2, 3, 4};
  ImgPrim_ResizeBicubicU8(src.data, 40, 30, 40, untouched, 4, 0, 4, ib, ie, table.data(), rows);
  EXPECT_EQ(untouched[2], 3);
}

VL_INSTANTIATE_PATHS(Bicubic);

}  // namespace
