// Colour kernels: the Q15 equations written out per pixel (exact), cv::cvtColor
// (BGR <-> YCrCb, within 1 and 2), known exact values and the coverage of odd
// sizes.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "facemask/fm_convert.h"
#include "support/fixtures.h"

namespace {

// Takes long long because the chroma sums arrive unnarrowed; 480 becomes 255 and -179 becomes 0.
int Clamp(long long v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }

// Luma is already a finished byte, while u and v stay signed Q15 offsets without the 128 bias.
// Each test can therefore round per sample or sum first, which is where the kernels differ.
struct Yuv {
  int y;
  long long u, v;
};
Yuv Fwd(int B, int G, int R) {
  // The weights add to 32769, one more than 1.0 in Q15. White gives 8356095, which still rounds to
  // 255, so luma needs no clamp.
  const int S = 9798 * R + 19235 * G + 3736 * B;
  // S >> 8 is luma in Q7, the scale of B * 128; multiplying by a Q15 factor and shifting by 7
  // leaves Q15. Pure blue gives 32640 - 3721 = 28919, so u = 4177891, which One() turns into 127 +
  // 128 = 255.
  return {(S + 16384) >> 15, (static_cast<long long>(B * 128 - (S >> 8)) * 18492) >> 7,
          (static_cast<long long>(R * 128 - (S >> 8)) * 23372) >> 7};
}
// The bias goes in after rounding, then the clamp applies. Averages built from One() are thus
// averages of finished bytes and can differ from rounding a raw sum once.
int One(long long c) { return Clamp(((c + 16384) >> 15) + 128); }
cv::Vec3b Inv(int Y, int U, int V) {
  // Luma is lifted to Q15 so that each channel is summed at full precision and rounded a single
  // time, by the 16384 before the shift.
  const long long y = static_cast<long long>(Y) << 15, du = U - 128, dv = V - 128;
  return cv::Vec3b(static_cast<uchar>(Clamp((y + 58065 * du + 16384) >> 15)),
                   static_cast<uchar>(Clamp((y - 11277 * du - 23401 * dv + 16384) >> 15)),
                   static_cast<uchar>(Clamp((y + 45941 * dv + 16384) >> 15)));
}

TEST(FmConvert, KnownValues) {
  // Pixels are in B, G, R order, so the third is pure blue. The expected bytes are literals and do
  // not pass through Fwd(), which makes this test independent of the helpers.
  const uint8_t px[3][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}};
  const int want[3][3] = {{0, 128, 128}, {255, 128, 128}, {29, 255, 107}};
  for (int i = 0; i < 3; ++i) {
    uint8_t out[3];
    FmCvt_BgrToYuv444(px[i], 3, out, 3, 1, 1);
    EXPECT_EQ(out[0], want[i][0]);
    EXPECT_EQ(out[1], want[i][1]);
    EXPECT_EQ(out[2], want[i][2]);
  }
  // Triplets of Y, U, V. The first gives blue 480 before the clamp, from 255 plus 58065 * 127 in
  // Q15; the second gives red -179, from 45941 * -128.
  const uint8_t a[3] = {255, 255, 128}, b[3] = {0, 128, 0};
  uint8_t o[3];
  FmCvt_Yuv444ToBgr(a, 3, o, 3, 1, 1);
  EXPECT_EQ(o[0], 255);  // blue clamps
  FmCvt_Yuv444ToBgr(b, 3, o, 3, 1, 1);
  EXPECT_EQ(o[2], 0);  // red clamps
}

// Every kernel against the equations on a random picture of odd size; the
// bytes outside each kernel's coverage stay as they were.
TEST(FmConvert, KernelsFollowTheEquations) {
  // Both sides are odd, so the 2 x 2 kernels cover 12 columns and 6 rows and leave one of each to
  // check for stray writes.
  const int w = 13, h = 7;
  const cv::Mat bgr = vltest::RandomMat(h, w, CV_8UC3, 5);
  const int sp = w * 3;
  // Copies all pixels in one run, which needs a continuous Mat; the pitch sp is then exactly 39
  // bytes, without padding.
  std::vector<uint8_t> src(bgr.data, bgr.data + bgr.total() * 3);
  // Takes x first, whereas at() takes the row first.
  auto P = [&](int x, int y) { return bgr.at<cv::Vec3b>(y, x); };
  // Packed 4:4:4 and back.
  std::vector<uint8_t> p444(sp * h), back(sp * h);
  FmCvt_BgrToYuv444(src.data(), sp, p444.data(), sp, w, h);
  FmCvt_Yuv444ToBgr(p444.data(), sp, back.data(), sp, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b p = P(x, y);
      const Yuv f = Fwd(p[0], p[1], p[2]);
      const uint8_t* q = &p444[y * sp + 3 * x];
      ASSERT_EQ(q[0], f.y);
      ASSERT_EQ(q[1], One(f.u));
      ASSERT_EQ(q[2], One(f.v));
      // The inverse is computed from the stored bytes, not from the source pixel, so the loss of
      // the forward rounding does not count as an error.
      const cv::Vec3b r = Inv(q[0], q[1], q[2]);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(back[y * sp + 3 * x + c], r[c]);
    }
  // YUYV pairs: clamped samples averaged; back with the shared chroma.
  const int yp = 4 * (w / 2) + 4;
  // 0xEE marks bytes no kernel has written. A YUYV row uses 24 of its 28 bytes, and the last BGR
  // column must keep the marker.
  std::vector<uint8_t> yuyv(yp * h, 0xEE), bgr2(sp * h, 0xEE);
  FmCvt_BgrToYuyv(src.data(), sp, yuyv.data(), yp, w, h);
  FmCvt_YuyvToBgr(yuyv.data(), yp, bgr2.data(), sp, w, h);
  for (int y = 0; y < h; ++y) {
    for (int k = 0; k < w / 2; ++k) {
      const Yuv a = Fwd(P(2 * k, y)[0], P(2 * k, y)[1], P(2 * k, y)[2]);
      const Yuv b = Fwd(P(2 * k + 1, y)[0], P(2 * k + 1, y)[1], P(2 * k + 1, y)[2]);
      const uint8_t* q = &yuyv[y * yp + 4 * k];
      ASSERT_EQ(q[0], a.y);
      ASSERT_EQ(q[2], b.y);
      // Both samples are rounded and clamped before the average, and halves go up: 100 and 101
      // give 101.
      ASSERT_EQ(q[1], (One(a.u) + One(b.u) + 1) >> 1);
      ASSERT_EQ(q[3], (One(a.v) + One(b.v) + 1) >> 1);
      for (int e = 0; e < 2; ++e) {
        // q[2 * e] is the luma of the left or right pixel; both take the chroma at q[1] and q[3].
        const cv::Vec3b r = Inv(q[2 * e], q[1], q[3]);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(bgr2[y * sp + 3 * (2 * k + e) + c], r[c]);
      }
    }
    EXPECT_EQ(bgr2[y * sp + 3 * (w - 1)], 0xEE);  // the odd last column
  }
  // Two-plane 4:2:0: 2 x 2 unclamped sums; NV12 and NV21 swap the pair.
  std::vector<uint8_t> y12(w * h, 0xEE), c12(w * (h / 2) + 2, 0xEE), y21(w * h, 0xEE), c21(w * (h / 2) + 2, 0xEE);
  uint8_t* p12[2] = {y12.data(), c12.data()};
  uint8_t* p21[2] = {y21.data(), c21.data()};
  const uint32_t pit[2] = {static_cast<uint32_t>(w), static_cast<uint32_t>(w)};
  FmCvt_BgrToNv12(src.data(), sp, p12, pit, w, h);
  FmCvt_BgrToNv21(src.data(), sp, p21, pit, w, h);
  for (int r = 0; r < h / 2; ++r)
    for (int q = 0; q < w / 2; ++q) {
      long long su = 0, sv = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const cv::Vec3b p = P(2 * q + dx, 2 * r + dy);
          const Yuv f = Fwd(p[0], p[1], p[2]);
          su += f.u;
          sv += f.v;
          ASSERT_EQ(y12[(2 * r + dy) * w + 2 * q + dx], f.y);
        }
      // Four Q15 offsets are summed, so one shift by 17 divides by 4 and drops the fraction
      // together; 65536 is half of that divisor. Rounding each sample first, as in the YUYV check,
      // could give another byte.
      ASSERT_EQ(c12[r * w + 2 * q], Clamp(((su + 65536) >> 17) + 128));
      ASSERT_EQ(c12[r * w + 2 * q + 1], Clamp(((sv + 65536) >> 17) + 128));
      // The NV12 bytes were just checked against the equations, so comparing the swapped pair with
      // them is enough for NV21.
      ASSERT_EQ(c21[r * w + 2 * q], c12[r * w + 2 * q + 1]);
      ASSERT_EQ(c21[r * w + 2 * q + 1], c12[r * w + 2 * q]);
    }
  EXPECT_EQ(y12[(h - 1) * w], 0xEE);  // last odd row untouched
  EXPECT_EQ(y12[w - 1], 0xEE);        // last odd column untouched
  // Eight-pixel blocks: one group of 8 in 13 columns.
  std::vector<uint8_t> blk(16 * h + 16, 0xEE);
  FmCvt_BgrToYuvBlock8(src.data(), sp, blk.data(), 16, w, h);
  // Runs over all 7 rows, the odd one included, because this layout halves chroma only
  // horizontally.
  for (int y = 0; y < h; ++y)
    for (int k = 0; k < 4; ++k) {
      const Yuv a = Fwd(P(2 * k, y)[0], P(2 * k, y)[1], P(2 * k, y)[2]);
      const Yuv b = Fwd(P(2 * k + 1, y)[0], P(2 * k + 1, y)[1], P(2 * k + 1, y)[2]);
      // Each 16-byte group holds 8 luma bytes, then 4 U, then 4 V. The two-pixel chroma sums are
      // rounded once, with a shift by 16.
      ASSERT_EQ(blk[16 * y + 2 * k], a.y);
      ASSERT_EQ(blk[16 * y + 8 + k], Clamp(((a.u + b.u + 32768) >> 16) + 128));
      ASSERT_EQ(blk[16 * y + 12 + k], Clamp(((a.v + b.v + 32768) >> 16) + 128));
    }
  // Three-plane 4:2:0 with clamped samples averaged, and back.
  std::vector<uint8_t> iy(w * h, 0xEE), iu(8 * 3, 0xEE), iv(8 * 3, 0xEE), ib(sp * h, 0xEE);
  uint8_t* ip[3] = {iy.data(), iu.data(), iv.data()};
  // The chroma pitch is 8 although only 6 columns are used, so a kernel that took the width for
  // the pitch would fail from the second row on.
  const uint32_t ipt[3] = {static_cast<uint32_t>(w), 8, 8};
  FmCvt_BgrToI420(src.data(), sp, ip, ipt, w, h);
  // C++ does not convert an array of uint8_t* to const uint8_t**, hence a second array over the
  // same planes.
  const uint8_t* cip[3] = {iy.data(), iu.data(), iv.data()};
  FmCvt_I420ToBgr(cip, ipt, ib.data(), sp, w, h);
  for (int r = 0; r < h / 2; ++r)
    for (int q = 0; q < w / 2; ++q) {
      // Starting at 2 rounds the later >> 2 to nearest: 100, 100, 101 and 101 sum to 404 and give
      // 101, not 100.
      int su = 2, sv = 2;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const cv::Vec3b p = P(2 * q + dx, 2 * r + dy);
          const Yuv f = Fwd(p[0], p[1], p[2]);
          su += One(f.u);
          sv += One(f.v);
        }
      ASSERT_EQ(iu[r * 8 + q], su >> 2);
      ASSERT_EQ(iv[r * 8 + q], sv >> 2);
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const cv::Vec3b rr = Inv(iy[(2 * r + dy) * w + 2 * q + dx], iu[r * 8 + q], iv[r * 8 + q]);
          for (int c = 0; c < 3; ++c) ASSERT_EQ(ib[(2 * r + dy) * sp + 3 * (2 * q + dx) + c], rr[c]);
        }
    }
  EXPECT_EQ(ib[(h - 1) * sp], 0xEE);
  // Grey with red first.
  std::vector<uint8_t> grey(w * h);
  FmCvt_RgbToGray(src.data(), sp, grey.data(), w, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b p = P(x, y);  // read as R, G, B
      ASSERT_EQ(grey[y * w + x], (9798 * p[0] + 19235 * p[1] + 3736 * p[2] + 16384) >> 15);
    }
}

// The equations are full-range BT.601, OpenCV's BGR <-> YCrCb up to rounding.
TEST(FmConvert, AgreesWithCvtColor) {
  const cv::Mat bgr = vltest::RandomMat(40, 60, CV_8UC3, 9);
  cv::Mat ycc;
  cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
  cv::Mat ours(40, 60, CV_8UC3);
  // The kernel takes width before height, the reverse of the Mat constructor, and steps come from
  // the Mats.
  FmCvt_BgrToYuv444(bgr.data, static_cast<u32>(bgr.step), ours.data, static_cast<i32>(ours.step), 60, 40);
  std::vector<cv::Mat> o, c;
  cv::split(ours, o);
  cv::split(ycc, c);
  EXPECT_LE(cv::norm(o[0], c[0], cv::NORM_INF), 1);  // Y
  EXPECT_LE(cv::norm(o[1], c[2], cv::NORM_INF), 1);  // U = Cb
  EXPECT_LE(cv::norm(o[2], c[1], cv::NORM_INF), 1);  // V = Cr
  cv::Mat back(40, 60, CV_8UC3), cvBack;
  FmCvt_Yuv444ToBgr(ours.data, static_cast<u32>(ours.step), back.data, static_cast<i32>(back.step), 60, 40);
  cv::Mat swapped;
  // OpenCV orders the planes Y, Cr, Cb, so U and V trade places first. Both inverses start from
  // the same bytes, which keeps forward differences out of this bound.
  cv::merge(std::vector<cv::Mat>{o[0], o[2], o[1]}, swapped);
  cv::cvtColor(swapped, cvBack, cv::COLOR_YCrCb2BGR);
  EXPECT_LE(cv::norm(back, cvBack, cv::NORM_INF), 1);
}

}  // namespace
