/*
 * Tests integral images, absolute differences, even-byte picking and the tracking sums, once per
 * CPU path. Expected values come from OpenCV where it has the same operation, and otherwise from
 * loops written out in the test. Random inputs cover the general case, and small arrays worked out
 * by hand pin the rectangle convention, the weight direction and the error codes. Output buffers
 * are often filled with a marker value first, so that a cell the code fails to write shows up.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/imgprim_integral.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

// The path under test is the fixture's parameter, so the cases below call the primitives without
// naming a path.
class Integral : public vltest::PathTest {};

// Against cv::integral, with odd sizes and padded rows, and the integral's
// own pitch larger than its row.
TEST_P(Integral, MatchesOpenCV) {
  for (cv::Size s : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(33, 17), cv::Size(64, 9)}) {
    const cv::Mat src = vltest::RandomMat(s.height, s.width, CV_8UC1, s.width * 3 + s.height, 0, 256, 5);
    cv::Mat want;
    cv::integral(src, want, CV_32S);
    // The pitch is in bytes and the integral has one more column and row than the image. Width 7
    // gives 4 * 8 + 12 = 44 bytes, and a multiple of 4 keeps each row aligned for u32 access.
    const u32 ipitch = 4 * (s.width + 1) + 12;
    // The 0xCD fill proves that the zero row and zero column are written by the call and not
    // assumed to be cleared.
    std::vector<u8> buf(ipitch * (s.height + 1), 0xCD);
    u32* integral = reinterpret_cast<u32*>(buf.data());
    ASSERT_EQ(ImgPrim_IntegralU8(src.data, s.width, s.height, static_cast<u32>(src.step), integral, ipitch), 0);
    for (int y = 0; y <= s.height; ++y)
      for (int x = 0; x <= s.width; ++x)
        ASSERT_EQ(reinterpret_cast<u32*>(buf.data() + y * ipitch)[x], static_cast<u32>(want.at<i32>(y, x)))
            << s << " " << x << "," << y;
  }
}

TEST_P(Integral, RectangleOfInterest) {
  const u8 small[4] = {1, 2, 3, 4};
  u32 I[9];
  ASSERT_EQ(ImgPrim_IntegralU8(small, 2, 2, 2, I, 12), 0);
  EXPECT_EQ(std::vector<u32>(I, I + 9), (std::vector<u32>{0, 0, 0, 0, 1, 3, 0, 4, 10}));
  // Corners are left, top, right, bottom and inclusive, so this is the single pixel of value 4.
  // Its sum lands in cell (2, 2), and the totals 1, 3, 4 and 10 left by the previous call must be
  // cleared to 0.
  const IntRect one{1, 1, 1, 1};
  ASSERT_EQ(ImgPrim_IntegralU8Roi(small, 2, I, 12, 2, 2, &one), 0);
  EXPECT_EQ(std::vector<u32>(I, I + 9), (std::vector<u32>{0, 0, 0, 0, 0, 0, 0, 0, 4}));
  // A general rectangle: the integral of the sub-image at its place; a
  // rectangle reaching outside the plane is clipped to it.
  const cv::Mat src = vltest::RandomMat(20, 30, CV_8UC1, 4);
  // The first rectangle is 19 x 8. The second is clipped to columns 0..29 and rows 14..19 of the
  // 30 x 20 plane.
  for (IntRect r : {IntRect{3, 5, 21, 12}, IntRect{-4, 14, 40, 30}}) {
    std::vector<u32> roi(31 * 21, 7u);
    ASSERT_EQ(ImgPrim_IntegralU8Roi(src.data, 30, roi.data(), 31 * 4, 30, 20, &r), 0);
    const int l = std::max(r.left, 0), t = std::max(r.top, 0), rr = std::min(r.right, 29), b = std::min(r.bottom, 19);
    cv::Mat sub;
    cv::integral(src(cv::Rect(l, t, rr - l + 1, b - t + 1)), sub, CV_32S);
    for (int y = 0; y <= 20; ++y)
      for (int x = 0; x <= 30; ++x) {
        // An integral cell sums the pixels above and to the left of it, so pixel (l, t) first
        // counts in cell (l + 1, t + 1). Cells right of or below the rectangle are 0 and don't
        // carry its total on.
        const bool in = y >= t + 1 && y <= b + 1 && x >= l + 1 && x <= rr + 1;
        const u32 want = in ? static_cast<u32>(sub.at<i32>(y - t, x - l)) : 0u;
        ASSERT_EQ(roi[y * 31 + x], want) << x << "," << y;
      }
  }
  EXPECT_EQ(ImgPrim_IntegralU8Roi(nullptr, 2, I, 12, 2, 2, nullptr), IMGPRIM_ERR_NULL);
}

// |a - b| and min(|c - b|, |c - a|) against cv::absdiff and cv::min, 17
// columns wide and wider; the rectangle form clears the rest.
TEST_P(Integral, DifferencesMatchOpenCV) {
  // 17 = 16 + 1 and 50 = 48 + 2, so both widths leave a remainder after blocks of 8 or 16.
  for (int w : {17, 50}) {
    const cv::Mat a = vltest::RandomMat(6, w, CV_8UC1, 1, 0, 256), b = vltest::RandomMat(6, w, CV_8UC1, 2, 0, 256);
    const cv::Mat c = vltest::RandomMat(6, w, CV_8UC1, 3, 0, 256);
    cv::Mat d(6, w, CV_8UC1), want, m;
    ASSERT_EQ(ImgPrim_AbsDiffU8(a.data, b.data, w, 6, static_cast<u32>(a.step), d.data), 0);
    cv::absdiff(a, b, want);
    EXPECT_EQ(cv::norm(d, want, cv::NORM_INF), 0.0);
    ASSERT_EQ(ImgPrim_MinAbsDiff3(a.data, w, b.data, w, c.data, w, w, 6, d.data, w), 0);
    cv::Mat cb, ca;
    cv::absdiff(c, b, cb);
    cv::absdiff(c, a, ca);
    cv::min(cb, ca, m);
    EXPECT_EQ(cv::norm(d, m, cv::NORM_INF), 0.0);
    const IntRect r{2, 1, 12, 3};
    // The fill of 99 shows that samples outside columns 2..12 and rows 1..3 are set to 0 and not
    // just left alone.
    d.setTo(99);
    ASSERT_EQ(ImgPrim_MinAbsDiff3Roi(a.data, w, b.data, w, c.data, w, w, 6, d.data, w, &r), 0);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = x >= 2 && x <= 12 && y >= 1 && y <= 3;
        ASSERT_EQ(d.at<u8>(y, x), in ? m.at<u8>(y, x) : 0) << x << "," << y;
      }
  }
  const u8 i0 = 10, i1 = 50, i2 = 40;
  u8 out = 0;
  // min(|40 - 50|, |40 - 10|) = 10; the difference of 40 between the first two planes plays no
  // part.
  EXPECT_EQ(ImgPrim_MinAbsDiff3(&i0, 1, &i1, 1, &i2, 1, 1, 1, &out, 1), 0);
  EXPECT_EQ(out, 10);
  EXPECT_EQ(ImgPrim_MinAbsDiff3(&i0, 1, &i1, 1, &i2, 1, 0, 1, &out, 1), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_AbsDiffU8(&i0, nullptr, 1, 1, 1, &out), IMGPRIM_ERR_NULL);
}

TEST_P(Integral, EvenBytes) {
  const cv::Mat src = vltest::RandomMat(3, 80, CV_8UC1, 9);
  cv::Mat d(3, 37, CV_8UC1, cv::Scalar(0));
  // The width counts output samples: 37 of them read source bytes 0, 2, .. 72 of an 80-byte row. A
  // width of 7 is refused below.
  ASSERT_EQ(ImgPrim_PickEvenBytes(src.data, d.data, 37, 3, 80, 37), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(d.at<u8>(y, x), src.at<u8>(y, 2 * x));
  EXPECT_EQ(ImgPrim_PickEvenBytes(src.data, d.data, 7, 3, 80, 37), IMGPRIM_ERR_UNSUPPORTED);
}

// The tracking sums against a loop written from the formula (sums modulo
// 2^32), both paths, patch widths around the eight-pixel step.
TEST_P(Integral, TrackingSumsFollowTheFormula) {
  for (int w : {3, 8, 13, 21}) {
    // The blend reads one column to the right and one row down, hence the extra row and a pitch
    // wider than the patch.
    const int h = 5, pitch = w + 7;
    const std::vector<u8> patch = vltest::RandomBytes(pitch * (h + 1), 1 + w), img = vltest::RandomBytes(pitch * (h + 1), 2 + w);
    std::vector<i32> grad(2 * w * h + 6);
    const std::vector<u8> g = vltest::RandomBytes(grad.size() * 2, 3);
    // Two random bytes make a value in -32768..32767. Gradients are stored as x, y pairs, so a row
    // takes 2 * w entries.
    for (size_t i = 0; i < grad.size(); ++i) grad[i] = (g[2 * i] << 8 | g[2 * i + 1]) - 32768;
    for (int wx : {0, 77, 128, 256})
      for (int wy : {0, 200, 256}) {
        u32 bx = 0, by = 0, gxx = 0, gxy = 0, gyy = 0;
        for (int r = 0; r < h; ++r)
          for (int c = 0; c < w; ++c) {
            const long v0 = img[r * pitch + c] * wy + img[(r + 1) * pitch + c] * (256 - wy);
            const long v1 = img[r * pitch + c + 1] * wy + img[(r + 1) * pitch + c + 1] * (256 - wy);
            const long I = static_cast<long>(std::floor((v0 * wx + v1 * (256 - wx)) / 256.0));
            // Unsigned arithmetic makes negative differences and large sums wrap with defined
            // results. A gradient of -32768 squares to 2^30, so four of them already reach 2^32.
            const u32 d = static_cast<u32>(patch[r * pitch + c] * 256 - I);
            const u32 gx = static_cast<u32>(grad[r * 2 * w + 2 * c]), gy = static_cast<u32>(grad[r * 2 * w + 2 * c + 1]);
            bx += d * gx, by += d * gy, gxx += gx * gx, gxy += gx * gy, gyy += gy * gy;
          }
        i32 o[5];
        ASSERT_EQ(ImgPrim_TrackSums(patch.data(), img.data(), pitch, w, h, grad.data(), 2 * w, wx, wy, &o[0], &o[1],
                                    &o[2], &o[3], &o[4]),
                  0);
        EXPECT_EQ(static_cast<u32>(o[0]), bx) << w << " " << wx << " " << wy;
        EXPECT_EQ(static_cast<u32>(o[1]), by);
        EXPECT_EQ(static_cast<u32>(o[2]), gxx);
        EXPECT_EQ(static_cast<u32>(o[3]), gxy);
        EXPECT_EQ(static_cast<u32>(o[4]), gyy);
        i32 m[2];
        // The mismatch call must give the same first two sums as the full call, since it takes the
        // same inputs and leaves out only the gradient products.
        ASSERT_EQ(ImgPrim_TrackMismatch(patch.data(), img.data(), pitch, w, h, grad.data(), 2 * w, wx, wy, &m[0], &m[1]),
                  0);
        EXPECT_EQ(m[0], o[0]);
        EXPECT_EQ(m[1], o[1]);
      }
  }
  // wx = wy = 256 compares with the image at the same position; zero
  // gradients give zero sums; height 0 writes 0.
  // (The second image needs one row and one column more than the patch.)
  const u8 p[6] = {10, 20, 0, 0, 0, 0}, q[6] = {4, 30, 0, 0, 0, 0};
  // Pixel 0 has gradient (1, 0) and pixel 1 has (0, 1), so bx receives only the first difference,
  // 256 * 6 = 1536, and by only the second, 256 * -10 = -2560.
  const i32 gr[4] = {1, 0, 0, 1};
  i32 bx, by;
  ASSERT_EQ(ImgPrim_TrackMismatch(p, q, 3, 2, 1, gr, 4, 256, 256, &bx, &by), 0);
  EXPECT_EQ(bx, 256 * (10 - 4));
  EXPECT_EQ(by, 256 * (20 - 30));
  const i32 zero[4] = {0, 0, 0, 0};
  i32 s[5] = {1, 1, 1, 1, 1};
  ASSERT_EQ(ImgPrim_TrackSums(p, q, 3, 2, 1, zero, 4, 128, 128, &s[0], &s[1], &s[2], &s[3], &s[4]), 0);
  EXPECT_EQ(s[0] | s[1] | s[2] | s[3] | s[4], 0);
  // bx and by still hold 1536 and -2560 here, so a result of 0 proves that they are written when
  // there are no rows.
  ASSERT_EQ(ImgPrim_TrackMismatch(p, q, 3, 2, 0, gr, 4, 128, 128, &bx, &by), 0);
  EXPECT_EQ(bx | by, 0);
  EXPECT_EQ(ImgPrim_TrackMismatch(p, nullptr, 3, 2, 1, gr, 4, 128, 128, &bx, &by), IMGPRIM_ERR_NULL);
}

// A TEST_P body runs only for instantiated parameters, so the Integral cases depend on this line.
VL_INSTANTIATE_PATHS(Integral);

}  // namespace
