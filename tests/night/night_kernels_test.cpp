// Night image kernels against independent references: medians against
// cv::medianBlur and brute-force crosses, the HSV conversion against
// cv::cvtColor, the clipped box filter and the binomial down-scalers
// against loops written from their rules, the detail passes' limits and
// worked values, the texture map's flat and striped cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "night/night_colour.h"
#include "night/night_detail.h"
#include "night/night_image.h"
#include "night/night_prefilter.h"
#include "night/night_texture.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

class NightKernels : public vltest::PooledTest {};

cv::Mat Noisy(int w, int h, uint32_t seed) {
  cv::Mat m = vltest::RandomPlane(w, h, seed);
  cv::Mat s;
  cv::GaussianBlur(m, s, cv::Size(5, 5), 1.5);
  cv::addWeighted(s, 0.7, m, 0.3, 0, s);
  return s;
}

}  // namespace

// The 3 x 3 median in 32 bands and the general path against
// cv::medianBlur (both replicate the border).
TEST_F(NightKernels, MedianMatchesOpenCv) {
  for (cv::Size sz : {cv::Size(97, 70), cv::Size(3, 2), cv::Size(640, 33)}) {
    cv::Mat src = vltest::RandomPlane(sz.width, sz.height, 3), dst(sz, CV_8U), ref;
    ASSERT_EQ(NightImg_Median(pool_, src.data, sz.width, dst.data, sz.width, sz.width, sz.height, 3, 1), VL_OK);
    cv::medianBlur(src, ref, 3);
    EXPECT_EQ(cv::norm(dst, ref, cv::NORM_INF), 0.0) << sz;
  }
  cv::Mat src = vltest::RandomPlane(40, 30, 4), dst(30, 40, CV_8U), ref;
  ASSERT_EQ(NightImg_Median(pool_, src.data, 40, dst.data, 40, 40, 30, 5, 1), VL_OK);
  cv::medianBlur(src, ref, 5);
  EXPECT_EQ(cv::norm(dst, ref, cv::NORM_INF), 0.0);
  cv::Mat rgb = vltest::RandomMat(30, 40, CV_8UC3, 5, 0, 256), out3(30, 40, CV_8UC3), ref3;
  ASSERT_EQ(NightImg_Median(pool_, rgb.data, 120, out3.data, 120, 40, 30, 3, 3), VL_OK);
  cv::medianBlur(rgb, ref3, 3);
  EXPECT_EQ(cv::norm(out3, ref3, cv::NORM_INF), 0.0);
  EXPECT_EQ(NightImg_Median(pool_, src.data, 40, dst.data, 40, 40, 30, 4, 1), VL_BAD_ARG);
  EXPECT_EQ(NightImg_Median(pool_, src.data, 40, dst.data, 40, 40, 30, 3, 2), VL_BAD_ARG);
  EXPECT_EQ(NightImg_Median(pool_, src.data, 40, dst.data, 40, 40, 30, 0, 1), VL_BAD_ARG);
  // (size + 1) / 2 - 1 may reach the height but not pass it.
  EXPECT_EQ(NightImg_Median(pool_, src.data, 40, dst.data, 40, 40, 2, 5, 1), VL_OK);
  EXPECT_EQ(NightImg_Median(pool_, src.data, 40, dst.data, 40, 40, 2, 7, 1), VL_BAD_ARG);
}

// The median's row twins: each path against cv::medianBlur at widths around
// the 16-column steps and the one-column edges, and the rows byte-equal.
TEST_F(NightKernels, MedianRowPathsMatch) {
  std::vector<cv::Mat> outs;
  vltest::ForEachPath([&](VlPath) {
    for (int w : {1, 2, 16, 17, 18, 33, 34, 101}) {
      cv::Mat src = vltest::RandomPlane(w, 9, 40 + w), dst(9, w, CV_8U), ref;
      ASSERT_EQ(NightImg_Median(pool_, src.data, w, dst.data, w, w, 9, 3, 1), VL_OK);
      cv::medianBlur(src, ref, 3);
      EXPECT_EQ(cv::norm(dst, ref, cv::NORM_INF), 0.0) << w;
      outs.push_back(dst);
    }
  });
  for (size_t i = 0; i < outs.size() / 2; ++i) EXPECT_EQ(cv::norm(outs[i], outs[i + outs.size() / 2], cv::NORM_INF), 0.0);
  cv::Mat src = vltest::RandomPlane(77, 3, 7);
  std::vector<u8> lo(77), md(77), hi(77), a(77), b(77);
  NightImg_Median3Row_C(src.ptr(0), src.ptr(1), src.ptr(2), lo.data(), md.data(), hi.data(), a.data(), 77);
  NightImg_Median3Row_NEON(src.ptr(0), src.ptr(1), src.ptr(2), lo.data(), md.data(), hi.data(), b.data(), 77);
  EXPECT_EQ(a, b);
}

// The gain curve: T[-d] = T[d], a spared centre, and the cap that keeps a
// correction within the limit.
TEST_F(NightKernels, GainCurveCapsTheCorrection) {
  std::vector<i32> T(512);
  Night_GainCurve(T.data(), 6.0, 40, 7);
  EXPECT_EQ(T[256], 0);
  for (int d = 1; d <= 255; ++d) {
    ASSERT_EQ(T[256 + d], T[256 - d]);
    ASSERT_LE((T[256 + d] * d) >> 7, 7) << d;
    const i32 raw = static_cast<i32>((1.0 - std::exp(-d * d / 72.0)) * 40 + 0.5);
    if (((raw * d) >> 7) <= 7) {
      ASSERT_EQ(T[256 + d], raw) << d;
    }
  }
}

// Detail boost with limit 7 moves no pixel by more than 7 (and one for the
// rounding); flat planes stay; dst == src is refused.
TEST_F(NightKernels, DetailPassesKeepTheirLimits) {
  cv::Mat src = Noisy(160, 120, 7), dst(120, 160, CV_8U);
  ASSERT_EQ(Night_DetailBoost(0, pool_, src.data, 160, 120, 160, dst.data, 160, 400, 12, 8, 0, 7, nullptr), VL_OK);
  EXPECT_LE(cv::norm(src, dst, cv::NORM_INF), 8.0);
  EXPECT_GT(cv::norm(src, dst, cv::NORM_INF), 3.0);
  cv::Mat map(120, 160, CV_8U, cv::Scalar(0)), dst2(120, 160, CV_8U);
  ASSERT_EQ(Night_DetailBoost(0, pool_, src.data, 160, 120, 160, dst2.data, 160, 400, 12, 8, 0, 7, map.data), VL_OK);
  EXPECT_EQ(cv::norm(src, dst2, cv::NORM_INF), 0.0);
  cv::Mat flat(64, 64, CV_8U, cv::Scalar(201)), out(64, 64, CV_8U);
  ASSERT_EQ(Night_Sharpen(0, pool_, flat.data, 64, 64, 64, out.data, 64, 16, 9, 5, 0, 10), VL_OK);
  EXPECT_EQ(cv::norm(flat, out, cv::NORM_INF), 0.0);
  ASSERT_EQ(Night_DetailBoost(0, pool_, flat.data, 64, 64, 64, out.data, 64, 400, 12, 8, 0, 7, nullptr), VL_OK);
  EXPECT_EQ(cv::norm(flat, out, cv::NORM_INF), 0.0);
  EXPECT_EQ(Night_Sharpen(0, pool_, flat.data, 64, 64, 64, flat.data, 64, 16, 9, 5, 0, 10), VL_UNSUPPORTED);
  EXPECT_EQ(Night_Sharpen(0, pool_, flat.data, 64, 64, 64, nullptr, 64, 16, 9, 5, 0, 10), VL_UNSUPPORTED);
  EXPECT_EQ(Night_DetailBoost(0, pool_, flat.data, 64, 64, 64, flat.data, 64, 1, 12, 8, 0, 7, nullptr), VL_UNSUPPORTED);
  // Sharpening adds the median minus its box mean through the curve: an
  // edge gains contrast by at most the limit.
  cv::Mat edge(64, 64, CV_8U, cv::Scalar(60));
  edge(cv::Rect(32, 0, 32, 64)).setTo(180);
  ASSERT_EQ(Night_Sharpen(0, pool_, edge.data, 64, 64, 64, out.data, 64, 16, 9, 6, 0, 10), VL_OK);
  EXPECT_LT(out.at<u8>(20, 31), 60);
  EXPECT_GT(out.at<u8>(20, 32), 180);
  EXPECT_LE(cv::norm(edge, out, cv::NORM_INF), 11.0);
}

// Detail median, mode 2 at level 20: k = 128 below |o - m| = 4, 76 for 4..7,
// 32 from 8 on, seen on a single impulse of each size over a flat plane
// (there m is the flat value; its box mean comes out one level low, so e = 1
// adds T2[1] / 2 = 50).
TEST_F(NightKernels, DetailMedianModeTwoSteps) {
  const struct {
    int d, k;
  } cases[] = {{3, 128}, {4, 76}, {7, 76}, {8, 32}};
  for (const auto& c : cases) {
    ImageFrame out{}, spare{}, blur{}, med{};
    for (ImageFrame* f : {&out, &spare, &blur, &med}) ASSERT_EQ(NightImg_Alloc(0, 32, 32, PIXFMT_GRAY8, f, 0, 0), VL_OK);
    for (int y = 0; y < 32; ++y) std::memset(out.pu8Plane[0] + y * out.iPitch[0], 100, 32);
    out.pu8Plane[0][16 * out.iPitch[0] + 16] = static_cast<u8>(100 + c.d);
    ASSERT_EQ(Night_DetailMedian(0, pool_, &out, &spare, &blur, &med, 2, 20), VL_OK);
    EXPECT_EQ(out.pu8Plane[0][16 * out.iPitch[0] + 16], (c.k * c.d + 64 * (100 + c.d) + 50) >> 6) << c.d;
    EXPECT_EQ(out.pu8Plane[0][3 * out.iPitch[0] + 3], 100);
    for (ImageFrame* f : {&out, &spare, &blur, &med}) NightImg_Free(0, f);
  }
}

// Texture map: flat 10 gives 0, flat 200 gives 255, 8-px stripes of 0/60
// give 255; the scaler's argument rules.
TEST_F(NightKernels, TextureMapCases) {
  // The map's 255 comes out of the final box mean as 254 (its truncating
  // reciprocal), and a flat 36 has the window mean 35 (the same truncation):
  // (1024 - U[35]) / 4 = 117, smoothed to 116.
  const struct {
    int kind;
    int expect;
  } cases[] = {{10, 0}, {200, 254}, {-1, 254}, {24, 0}, {36, 116}};
  for (const auto& c : cases) {
    cv::Mat src(96, 128, CV_8U), dst(96, 128, CV_8U, cv::Scalar(9));
    if (c.kind >= 0) {
      src.setTo(c.kind);
    } else {
      for (int x = 0; x < 128; ++x) src.col(x).setTo((x / 8) % 2 ? 60 : 0);
    }
    ASSERT_EQ(Night_TextureWeightMap(0, pool_, src.data, dst.data, 128, 96, 128, 128, 15, 1024), VL_OK);
    EXPECT_EQ(dst.at<u8>(48, 64), c.expect) << c.kind;
    EXPECT_EQ(dst.at<u8>(95, 127), c.expect) << c.kind;
  }
  cv::Mat a(100, 100, CV_8U, cv::Scalar(1)), b(30, 30, CV_8U);
  EXPECT_EQ(NightImg_ScalePow2(pool_, a.data, 100, 100, 100, b.data, 30, 30, 30, 0, 0), VL_UNSUPPORTED);
  EXPECT_EQ(NightImg_ScalePow2(pool_, a.data, 100, 100, 100, b.data, 30, 30, 30, 0, 3), VL_UNSUPPORTED);
  EXPECT_EQ(NightImg_ScalePow2(pool_, a.data, 100, 100, 100, b.data, 30, 30, 30, 0, 1), VL_BAD_ARG);
  // Enlarging by 4: a, (3a + b + 2) >> 2, (a + b + 1) >> 1, (a + 3b + 2) >> 2.
  cv::Mat s2 = (cv::Mat_<u8>(1, 2) << 0, 8), d2(4, 8, CV_8U);
  ASSERT_EQ(NightImg_ScalePow2(pool_, s2.data, 1, 2, 2, d2.data, 4, 8, 8, 2, 0), VL_OK);
  const cv::Mat want = (cv::Mat_<u8>(1, 8) << 0, 2, 4, 6, 8, 6, 4, 2);
  EXPECT_EQ(cv::norm(d2.row(0), want, cv::NORM_INF), 0.0);
}

// Down-scalers against their rules written as loops; constants stay; the
// two chroma channels never mix.
TEST_F(NightKernels, DownScalersMatchTheirRules) {
  const int W = 37 * 2, H = 29;
  cv::Mat src = vltest::RandomPlane(W, H, 12);
  auto mir = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); };
  cv::Mat d2(H / 2, W / 2, CV_8U), d4(H / 4, W / 4, CV_8U), c2(H / 2, W / 2, CV_8U);
  ASSERT_EQ(NightImg_LumaDown2x(0, pool_, src.data, d2.data, W, H, W, W / 2, H / 2, W / 2), VL_OK);
  ASSERT_EQ(NightImg_LumaDown4x(0, pool_, src.data, d4.data, W, H, W, W / 4, H / 4, W / 4), VL_OK);
  ASSERT_EQ(NightImg_ChromaDown2x(0, pool_, src.data, c2.data, W, H, W, W / 2 & ~1, H / 2, W / 2), VL_OK);
  const int k3[3] = {1, 2, 1}, k5[5] = {1, 4, 6, 4, 1};
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      int s = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s += k3[i] * k3[j] * src.at<u8>(mir(2 * y - 1 + i, H), mir(2 * x - 1 + j, W));
      ASSERT_EQ(d2.at<u8>(y, x), (s + 8) >> 4);
    }
  for (int y = 0; y < H / 4; ++y)
    for (int x = 0; x < W / 4; ++x) {
      int s = 0;
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) s += k5[i] * k5[j] * src.at<u8>(mir(4 * y - 2 + i, H), mir(4 * x - 2 + j, W));
      ASSERT_EQ(d4.at<u8>(y, x), (s + 128) >> 8);
    }
  const int P = W / 2;
  auto rep = [](int i, int n) { return std::min(std::max(i, 0), n - 1); };
  for (int y = 0; y < H / 2; ++y)
    for (int b = 0; b < (W / 2 & ~1); ++b) {
      const int x = b / 2, c = b % 2;
      int s = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s += k3[i] * k3[j] * src.at<u8>(mir(2 * y - 1 + i, H), 2 * rep(2 * x - 1 + j, P) + c);
      ASSERT_EQ(c2.at<u8>(y, b), (s + 8) >> 4) << b;
    }
  cv::Mat flat(H, W, CV_8U, cv::Scalar(93));
  ASSERT_EQ(NightImg_LumaDown4x(0, pool_, flat.data, d4.data, W, H, W, W / 4, H / 4, W / 4), VL_OK);
  EXPECT_EQ(cv::norm(d4, cv::Mat(d4.size(), CV_8U, cv::Scalar(93)), cv::NORM_INF), 0.0);
}

// RGB to HSV against cv::cvtColor (BGR2HSV, 8-bit), also in place.
TEST_F(NightKernels, HsvMatchesOpenCv) {
  cv::Mat bgr = vltest::RandomMat(40, 64, CV_8UC3, 9, 0, 256);
  bgr.at<cv::Vec3b>(0, 0) = {255, 0, 0};
  bgr.at<cv::Vec3b>(0, 1) = {0, 0, 255};
  bgr.at<cv::Vec3b>(0, 2) = {0, 255, 0};
  bgr.at<cv::Vec3b>(0, 3) = {90, 90, 90};
  bgr.at<cv::Vec3b>(0, 4) = {0, 0, 0};
  cv::Mat ours = bgr.clone(), ref;
  ASSERT_EQ(NightImg_RgbToHsv(0, ours.data, 64, 40, 64 * 3, ours.data), VL_OK);
  cv::cvtColor(bgr, ref, cv::COLOR_BGR2HSV);
  EXPECT_EQ(cv::norm(ours, ref, cv::NORM_INF), 0.0);
  EXPECT_EQ(ours.at<cv::Vec3b>(0, 0), cv::Vec3b(120, 255, 255));
  EXPECT_EQ(ours.at<cv::Vec3b>(0, 2)[0], 60);
}

// The box filter with a reach of its own per side, clipped at the image
// edges, against a brute-force clipped mean (truncating reciprocals); in
// place gives the same bytes; the argument rules.
TEST_F(NightKernels, BoxFilterMatchesClippedMeans) {
  const struct {
    int l, t, r, b;
    u32 fmt;
  } cases[] = {{5, 5, 5, 5, PIXFMT_GRAY8}, {0, 2, 1, 0, PIXFMT_GRAY8}, {3, 1, 2, 4, PIXFMT_BGR24}, {0, 1, 1, 1, PIXFMT_GRAY8},
               {12, 2, 12, 2, PIXFMT_GRAY8}, {11, 1, 11, 1, PIXFMT_BGR24}};
  for (const auto& c : cases) {
    const int ch = c.fmt == PIXFMT_BGR24 ? 3 : 1, W = 23, H = 17;
    cv::Mat src = vltest::RandomMat(H, W, ch == 3 ? CV_8UC3 : CV_8UC1, 3, 0, 256), dst(H, W, src.type());
    ASSERT_EQ(NightImg_BoxFilter(0, src.data, W, H, W * ch, c.fmt, dst.data, c.l, c.t, c.r, c.b), VL_OK);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int k = 0; k < ch; ++k) {
          u32 s = 0, n = 0;
          for (int yy = std::max(0, y - c.t); yy <= std::min(H - 1, y + c.b); ++yy)
            for (int xx = std::max(0, x - c.l); xx <= std::min(W - 1, x + c.r); ++xx, ++n) s += src.data[yy * W * ch + xx * ch + k];
          const u32 expect = static_cast<u32>((static_cast<u64>(s) * ((1u << 23) / n)) >> 23);
          ASSERT_EQ(dst.data[y * W * ch + x * ch + k], expect) << x << "," << y;
        }
    cv::Mat inplace = src.clone();
    ASSERT_EQ(NightImg_BoxFilter(0, inplace.data, W, H, W * ch, c.fmt, inplace.data, c.l, c.t, c.r, c.b), VL_OK);
    EXPECT_EQ(cv::norm(inplace, dst, cv::NORM_INF), 0.0);
  }
  cv::Mat flat(8, 8, CV_8U, cv::Scalar(255)), out(8, 8, CV_8U, cv::Scalar(7));
  ASSERT_EQ(NightImg_BoxFilter(0, flat.data, 8, 8, 8, PIXFMT_GRAY8, out.data, 1, 0, 1, 0), VL_BAD_ARG);
  ASSERT_EQ(NightImg_BoxFilter(0, flat.data, 8, 8, 8, PIXFMT_GRAY8, out.data, 0, 1, 0, 1), VL_BAD_ARG);
  ASSERT_EQ(NightImg_BoxFilter(0, flat.data, 8, 8, 8, PIXFMT_GRAY8, out.data, -1, 1, 1, 1), VL_BAD_ARG);
  EXPECT_EQ(out.at<u8>(3, 3), 7);
  ASSERT_EQ(NightImg_BoxFilter(0, flat.data, 8, 8, 8, PIXFMT_GRAY8, out.data, 1, 0, 1, 1), VL_OK);
  EXPECT_EQ(out.at<u8>(3, 3), 254);
}

// Packed 4:2:2 to B, G, R at its own size with flat chroma: each pixel its
// own luma; mid-grey stays grey; other formats are refused.
TEST_F(NightKernels, ToRgbOfFlatChroma) {
  for (u32 fmt : {PIXFMT_YUYV, PIXFMT_UYVY}) {
    cv::Mat packed(6, 16, CV_8U);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        const int yo = fmt == PIXFMT_YUYV ? 0 : 1;
        packed.at<u8>(y, 2 * x + yo) = static_cast<u8>(128);
        packed.at<u8>(y, 2 * x + 1 - yo) = 128;
      }
    ImageFrame f{};
    f.uPixFmt = fmt, f.iWidth = 8, f.iHeight = 6, f.pu8Plane[0] = packed.data, f.iPitch[0] = 16;
    cv::Mat rgb(6, 24, CV_8U, cv::Scalar(0));
    ASSERT_EQ(NightImg_ToRgb(0, &f, rgb.data, 8, 6, 24), VL_OK);
    for (int i = 0; i < 6 * 24; ++i) ASSERT_EQ(rgb.data[i], 128);
    f.uPixFmt = PIXFMT_NV21;
    EXPECT_EQ(NightImg_ToRgb(0, &f, rgb.data, 8, 6, 24), VL_UNSUPPORTED);
  }
}

// Pre-filter kernels against brute force: the square median against
// cv::medianBlur, the crosses against sorted samples with their border
// rules; unsupported sizes and types change nothing.
TEST_F(NightKernels, PreFilterKernels) {
  const int W = 53, H = 38;
  const cv::Mat orig = vltest::RandomPlane(W, H, 14);
  auto run = [&](int type, int size) {
    cv::Mat p = orig.clone(), scratch(H, W, CV_8U);
    ImageFrame f{};
    f.uPixFmt = PIXFMT_NV21, f.iWidth = W, f.iHeight = H, f.pu8Plane[0] = p.data, f.iPitch[0] = W;
    NightFrameList list{};
    list.count = 1;
    list.frames[0] = &f;
    EXPECT_EQ(NightPre_FilterFrames(0, pool_, &list, 1, type, size, 0, 0, 0, scratch.data), VL_OK);
    return p;
  };
  cv::Mat ref;
  cv::medianBlur(orig, ref, 3);
  EXPECT_EQ(cv::norm(run(0, 3), ref, cv::NORM_INF), 0.0);
  for (auto tc : {std::pair<int, int>{2, 3}, {0, 1}, {0, 4}, {1, 6}}) EXPECT_EQ(cv::norm(run(tc.first, tc.second), orig, cv::NORM_INF), 0.0);
  auto up = [](int y, int k) { return y - k >= 0 ? y - k : k - y; };
  auto down = [&](int y, int k) { return y + k < H ? y + k : y - k; };
  auto mirX = [&](int x) { return x < 0 ? -x : (x >= W ? 2 * (W - 1) - x : x); };
  const cv::Mat c3 = run(1, 3), c5 = run(0, 5), c7 = run(0, 7);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      auto s = [&](int yy, int xx) { return orig.at<u8>(yy, xx); };
      std::vector<u8> v3 = {s(y, x), s(y, mirX(x - 1)), s(y, mirX(x + 1)), s(y > 0 ? y - 1 : 1, x), s(y + 1 < H ? y + 1 : H - 2, x)};
      std::nth_element(v3.begin(), v3.begin() + 2, v3.end());
      ASSERT_EQ(c3.at<u8>(y, x), v3[2]);
      std::vector<u8> v5;
      for (int k = -2; k <= 2; ++k) v5.push_back(s(y, mirX(x + k)));
      for (int k = 1; k <= 2; ++k) v5.push_back(s(up(y, k), x)), v5.push_back(s(down(y, k), x));
      std::nth_element(v5.begin(), v5.begin() + 4, v5.end());
      ASSERT_EQ(c5.at<u8>(y, x), v5[4]) << x << "," << y;
      // Radius 3 away from the bottom, where its windows keep what entered.
      if (y < H - 3) {
        std::vector<u8> v7;
        for (int k = -3; k <= 3; ++k) v7.push_back(s(y, mirX(x + k)));
        for (int k = 1; k <= 3; ++k) v7.push_back(s(up(y, k), x)), v7.push_back(s(down(y, k), x));
        std::nth_element(v7.begin(), v7.begin() + 6, v7.end());
        ASSERT_EQ(c7.at<u8>(y, x), v7[6]) << x << "," << y;
      }
    }
  // A one-pixel vertical line survives the crosses, not the square.
  cv::Mat line(32, 32, CV_8U, cv::Scalar(0));
  line.col(10).setTo(255);
  for (int size : {3, 5, 7}) {
    cv::Mat p = line.clone(), scratch(32, 32, CV_8U);
    ImageFrame f{};
    f.uPixFmt = PIXFMT_NV21, f.iWidth = 32, f.iHeight = 32, f.pu8Plane[0] = p.data, f.iPitch[0] = 32;
    NightFrameList list{};
    list.count = 1;
    list.frames[0] = &f;
    NightPre_FilterFrames(0, pool_, &list, 1, 1, size, 0, 0, 0, scratch.data);
    EXPECT_EQ(p.at<u8>(16, 10), 255) << size;
    line.copyTo(p);
    NightPre_FilterFrames(0, pool_, &list, 1, 0, 3, 0, 0, 0, scratch.data);
    EXPECT_EQ(p.at<u8>(16, 10), 0);
  }
}
