// Network-input sampler, colour converters and area down-scaling.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "depth/depth_convert.h"
#include "depth/depth_downscale.h"
#include "support/fixtures.h"
#include "support/still_frames.h"

namespace {

// Clamps before the cast, since converting an out-of-range double to an integer is undefined, and
// drops the fraction instead of rounding: 78.07 gives 78 and 254.9 gives 254.
u8 TruncClamp(double v) { return static_cast<u8>(v <= 0 ? 0 : (v >= 255 ? 255 : static_cast<int>(v))); }

// The sampler's rule for a two-plane frame, written out per output pixel.
std::vector<u8> RefCropNv(const ImageFrame& s, int dw, int dh, float sx, float sy) {
  std::vector<u8> out(static_cast<size_t>(dw) * dh * 3);
  // Half a step, truncated, is the distance to the second sample on each axis. A step of 4 gives 2
  // and a step of 3 gives 1; a step below 2, such as 1.125, gives 0, so both samples fall on the
  // same pixel.
  const int hx = static_cast<int>(sx * 0.5f), hy = static_cast<int>(sy * 0.5f);
  for (int r = 0; r < dh; ++r)
    for (int c = 0; c < dw; ++c) {
      u8* o = &out[(static_cast<size_t>(r) * dw + c) * 3];
      // The window is centred on the frame and the position truncates toward zero. With a height
      // of 200, dh = 160 and sy = 2.5, row 0 lands on 100 - 200 = -100 and row 40 on 0.
      const int y = static_cast<int>(static_cast<float>(s.iHeight / 2) + static_cast<float>(r - dh / 2) * sy);
      const int x = static_cast<int>(static_cast<float>(s.iWidth / 2) + static_cast<float>(c - dw / 2) * sx);
      // With the positive steps used here the offsets are not negative, so the lower bound is
      // tested at the first sample and the upper bound at the second. One sample outside blacks
      // out the whole pixel; the remaining samples are not averaged.
      if (y + hy >= s.iHeight || x + hx >= s.iWidth || x < 0 || y < 0) {
        o[0] = o[1] = o[2] = 0;
        continue;
      }
      auto L = [&](int yy, int xx) { return s.pu8Plane[0][yy * s.iPitch[0] + xx]; };
      // Clearing the low bit of xx moves to the start of its two-byte pair, and k picks the byte.
      // Byte 0 feeds o[0] and byte 1 feeds o[2] whatever s.uPixFmt says, so the NV12 and NV21
      // cases share one formula.
      auto Cb = [&](int cy, int xx, int k) { return s.pu8Plane[1][cy * s.iPitch[0] + (xx & ~1) + k]; };
      const int Y = (L(y, x) + L(y, x + hx) + L(y + hy, x) + L(y + hy, x + hx)) >> 2;
      // y and hy are halved separately, which differs from halving their sum: y = 3 with hy = 1
      // gives chroma rows 1 and 1, not 1 and 2.
      const int cy0 = y / 2, cy1 = y / 2 + hy / 2;
      int C[2];
      for (int k = 0; k < 2; ++k) C[k] = (Cb(cy0, x, k) + Cb(cy0, x + hx, k) + Cb(cy1, x, k) + Cb(cy1, x + hx, k)) >> 2;
      o[0] = TruncClamp(Y + 1.732446 * (C[0] - 128));
      o[1] = TruncClamp(Y - 0.698001 * (C[0] - 128) - 0.703125 * (C[1] - 128));
      o[2] = TruncClamp(Y + 1.370705 * (C[1] - 128));
    }
  return out;
}

// Source size W x H, output size dw x dh, and sx, sy as the source pixels advanced per output
// pixel.
struct CropCase {
  u32 fmt;
  int W, H, dw, dh;
  float sx, sy;
};

class NetInputCrop : public ::testing::TestWithParam<CropCase> {};

TEST_P(NetInputCrop, TwoPlaneFramesFollowTheSampleRule) {
  const CropCase c = GetParam();
  const cv::Mat bgr = vltest::RandomMat(c.H, c.W, CV_8UC3, 11 + c.W);
  vltest::NvFrame f = vltest::NvFromBgr(bgr, c.fmt, 0);
  // The chroma plane is read with the luma pitch: an exact-size copy of each
  // plane shows any read outside it under the sanitizer.
  std::vector<u8> out(static_cast<size_t>(c.dw) * c.dh * 3, 0x5A);
  // The output starts as 0x5A, so a border pixel that was skipped instead of zeroed would fail the
  // comparison.
  ImageFrame dst{PIXFMT_BGR24, c.dw, c.dh, {out.data()}, {3 * c.dw, 0, 0, 0}};
  ASSERT_EQ(NetInput_CropConvert(&f.frame, &dst, c.sx, c.sy), VL_OK);
  EXPECT_EQ(out, RefCropNv(f.frame, c.dw, c.dh, c.sx, c.sy));
}

// The first two cases span the whole frame: 640 / 160 = 4 and 180 / 160 = 1.125. The third steps
// across 400 pixels of a 200-pixel frame, so only output columns 40 to 119 hold picture. The last
// has an odd output size and starts at 81 - 80 = 1.
INSTANTIATE_TEST_SUITE_P(Cases, NetInputCrop,
                         ::testing::Values(CropCase{PIXFMT_NV21, 640, 480, 160, 160, 4.0f, 3.0f},
                                           CropCase{PIXFMT_NV12, 320, 180, 160, 160, 2.0f, 1.125f},
                                           // A window wider than the frame: zero borders.
                                           CropCase{PIXFMT_NV21, 200, 200, 160, 160, 2.5f, 2.5f},
                                           CropCase{PIXFMT_NV12, 162, 162, 161, 161, 1.0f, 1.0f}));

TEST(NetInputCropStatus, ArgumentsSizesAndFormats) {
  std::vector<u8> src(64 * 64 * 3, 100), out(160 * 160 * 3, 7);
  ImageFrame s{PIXFMT_BGR24, 64, 64, {src.data(), src.data()}, {192, 64, 0, 0}};
  ImageFrame d{PIXFMT_BGR24, 160, 160, {out.data()}, {480, 0, 0, 0}};
  EXPECT_EQ(NetInput_CropConvert(nullptr, &d, 1, 1), VL_BAD_ARG);
  EXPECT_EQ(NetInput_CropConvert(&s, nullptr, 1, 1), VL_BAD_ARG);
  EXPECT_EQ(NetInput_CropConvert(&s, &d, 1, 1), VL_BAD_ARG);  // destination larger than the source
  EXPECT_EQ(out[0], 7);
  // Equal sizes get past the size check that refused the call above, so the refusals in the loop
  // come from the format.
  d.iWidth = d.iHeight = 64;
  for (u32 fmt : {0x204u, 0x503u, 0x504u, 0x701u, 0x302u}) {
    s.uPixFmt = fmt;
    EXPECT_EQ(NetInput_CropConvert(&s, &d, 1, 1), VL_UNSUPPORTED) << std::hex << fmt;
  }
  s.uPixFmt = PIXFMT_BGR24;
  // A destination without rows is not an error: the call succeeds and the buffer keeps its 7s.
  d.iHeight = 0;
  EXPECT_EQ(NetInput_CropConvert(&s, &d, 1, 1), VL_OK);
  EXPECT_EQ(out[0], 7);
}

TEST(NetInputCropValues, SaturatedAndGreyPixels) {
  // Y = 235, C0 = C1 = 240 everywhere.
  std::vector<u8> luma(32 * 32, 235), chroma(32 * 16, 240), out(8 * 8 * 3);
  ImageFrame s{PIXFMT_NV12, 32, 32, {luma.data(), chroma.data()}, {32, 32, 0, 0}};
  ImageFrame d{PIXFMT_BGR24, 8, 8, {out.data()}, {24, 0, 0, 0}};
  ASSERT_EQ(NetInput_CropConvert(&s, &d, 2, 2), VL_OK);
  // With both chroma offsets at 240 - 128 = 112, byte 0 is 235 + 194.03 and byte 2 is 235 + 153.5,
  // both cut to 255. Byte 1 is 235 - 78.18 - 78.75 = 78.07, truncated to 78.
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 78);
  EXPECT_EQ(out[2], 255);
  // A grey frame: every byte the luma mean of its four samples.
  cv::Mat Y = vltest::RandomMat(32, 32, CV_8UC1, 3);
  // Chroma of 128 makes every colour term zero, which leaves the luma mean alone in all three
  // bytes.
  std::fill(chroma.begin(), chroma.end(), 128);
  s.pu8Plane[0] = Y.data;
  ASSERT_EQ(NetInput_CropConvert(&s, &d, 2, 2), VL_OK);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      // Centre 16 with a step of 2 visits source rows and columns 8 to 22, and the half step of 1
      // adds the next neighbour, so this window stays inside the frame.
      const int y = 16 + (r - 4) * 2, x = 16 + (c - 4) * 2;
      const int m = (Y.at<u8>(y, x) + Y.at<u8>(y, x + 1) + Y.at<u8>(y + 1, x) + Y.at<u8>(y + 1, x + 1)) >> 2;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(out[(r * 8 + c) * 3 + k], m);
    }
}

TEST(NetInputCropValues, PackedAndPlanarForms) {
  // Constant frames give each format's channel rule directly.
  const int W = 16, H = 16;
  std::vector<u8> packed(static_cast<size_t>(W) * 2 * H), out(4 * 4 * 3);
  // Each four-byte group, two pixels wide, is identical, so the expected values do not depend on
  // which group is sampled.
  for (size_t i = 0; i < packed.size(); i += 4) {
    packed[i] = 10;
    packed[i + 1] = 20;
    packed[i + 2] = 30;
    packed[i + 3] = 40;
  }
  ImageFrame s{PIXFMT_YUYV, W, H, {packed.data()}, {2 * W, 0, 0, 0}};
  ImageFrame d{PIXFMT_BGR24, 4, 4, {out.data()}, {12, 0, 0, 0}};
  struct Expect {
    u32 fmt;
    u8 b0, b1, b2;
  };
  // YUYV is expected to hand over bytes 2, 1 and 3 of the group unchanged. 0x505 gives byte 0,
  // then bytes 1 and 3 raised by 128 (20 becomes 148, 40 becomes 168), and 0x506 swaps those last
  // two.
  const Expect table[] = {{PIXFMT_YUYV, 30, 20, 40}, {0x505, 10, 148, 168}, {0x506, 10, 168, 148}};
  for (const Expect& e : table) {
    s.uPixFmt = e.fmt;
    ASSERT_EQ(NetInput_CropConvert(&s, &d, 2, 2), VL_OK);
    EXPECT_EQ(out[0], e.b0) << std::hex << e.fmt;
    EXPECT_EQ(out[1], e.b1);
    EXPECT_EQ(out[2], e.b2);
  }
  // 0x502: Y = 30, A = 40 - 128, B = 20 - 128 in 14-bit fixed point.
  s.uPixFmt = PIXFMT_YVYU;
  ASSERT_EQ(NetInput_CropConvert(&s, &d, 2, 2), VL_OK);
  // 8192 is half of 16384 and rounds the shift. Here A = -88 and B = -108, so bytes 0 and 2 go
  // negative and clamp to 0, while byte 1 is 2259064 >> 14 = 137.
  const int yf = 30 * 16384 + 8192, A = 40 - 128, B = 20 - 128;
  auto cl = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
  EXPECT_EQ(out[0], cl((yf + 29049 * A) >> 14));
  EXPECT_EQ(out[1], cl((yf - 11698 * B - 5636 * A) >> 14));
  EXPECT_EQ(out[2], cl((yf + 22987 * B) >> 14));
  // Top-left sampling past the frame's end is zero, not read.
  ASSERT_EQ(NetInput_CropConvert(&s, &d, 5, 5), VL_OK);
  // Four output pixels at a step of 5 span 20 source pixels of a 16-pixel frame, so the last one
  // runs off the end. Byte 1 is compared because it is 137 inside the frame; bytes 0 and 2 are 0
  // there as well and could not tell the two cases apart.
  EXPECT_EQ(out[(3 * 4 + 3) * 3 + 1], 0);
  EXPECT_NE(out[1], 0);
  // 0x601: chroma stored signed.
  std::vector<u8> y(W * H, 50), u(W * H / 4, 60), v(W * H / 4, 200);
  ImageFrame p{PIXFMT_I420, W, H, {y.data(), u.data(), v.data()}, {W, W / 2, W / 2, 0}};
  ASSERT_EQ(NetInput_CropConvert(&p, &d, 2, 2), VL_OK);
  EXPECT_EQ(out[0], 50);
  // Adding 128 modulo 256 flips the top bit: 60 becomes 188, and 200 becomes 328 - 256 = 72. The
  // YV12 call below passes the same planes through unchanged.
  EXPECT_EQ(out[1], static_cast<u8>(60 + 128));
  EXPECT_EQ(out[2], static_cast<u8>(200 + 128));
  p.uPixFmt = PIXFMT_YV12;
  ASSERT_EQ(NetInput_CropConvert(&p, &d, 2, 2), VL_OK);
  EXPECT_EQ(out[1], 60);
  EXPECT_EQ(out[2], 200);
}

TEST(ColourConverters, Nv21ToBgrAgainstTheFormula) {
  const int W = 24, H = 8;
  std::vector<u8> src(W * H * 3 / 2), dst(W * H * 3);
  // 37 is odd, so the sequence runs through all 256 byte values before it repeats.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<u8>(i * 37 % 256);
  for (int i = 0; i < 16; ++i) src[i] = static_cast<u8>(i);  // luma 0..15 behaves as 16
  ColorConvert_Nv21ToBgr(src.data(), dst.data(), W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // One chroma row serves two luma rows and one byte pair serves two columns, with V stored
      // ahead of U.
      const u8* c = &src[W * H + (y / 2) * W + (x & ~1)];
      const float V = c[0] - 128.0f, U = c[1] - 128.0f;
      const int Yv = std::max<int>(src[y * W + x], 16);
      const float yy = (Yv - 16) * 1.164f;
      auto tc = [](float v) { return v <= 0 ? 0 : (v >= 255 ? 255 : static_cast<int>(v)); };
      const u8* o = &dst[(y * W + x) * 3];
      // The comparison is exact, so the reference stays in single precision and truncates as well.
      // With neutral chroma, luma 235 gives 219 * 1.164 = 254.9 and therefore 254.
      EXPECT_EQ(o[0], tc(yy + 2.018f * U));
      EXPECT_EQ(o[1], tc(yy - 0.813f * V - 0.391f * U));
      EXPECT_EQ(o[2], tc(yy + 1.596f * V));
    }
}

TEST(ColourConverters, LuvGreyAndPlanes) {
  u8 px[6] = {0, 0, 0, 255, 255, 255};
  ImageFrame s{PIXFMT_BGR24, 2, 1, {px}, {6, 0, 0, 0}};
  float luv[6];
  ColorConvert_BgrToLuv(&s, luv);
  // For black the denominator of the CIE u' and v' ratios is zero. Exact zeros here show that this
  // pixel does not turn into NaN.
  EXPECT_EQ(luv[0], 0.0f);
  EXPECT_EQ(luv[1], 0.0f);
  EXPECT_EQ(luv[2], 0.0f);
  EXPECT_NEAR(luv[3], 100.0f, 0.001f);
  EXPECT_NEAR(luv[4], 0.0f, 0.01f);
  EXPECT_NEAR(luv[5], 0.0f, 0.01f);
  // Grey and Y/Cr/Cb against OpenCV's fixed-point BGR conversions.
  const cv::Mat bgr = vltest::RandomMat(5, 19, CV_8UC3, 21);
  ImageFrame f{PIXFMT_BGR24, 19, 5, {bgr.data}, {static_cast<i32>(bgr.step), 0, 0, 0}};
  std::vector<u8> g(19 * 5), Y(19 * 5), Cr(19 * 5), Cb(19 * 5);
  ColorConvert_ToGray(&f, g.data());
  ColorConvert_ToYCrCbPlanes(&f, Y.data(), Cr.data(), Cb.data());
  cv::Mat ycc;
  cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 19; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x), q = ycc.at<cv::Vec3b>(y, x);
      // The weights add up to 1 << 20, so white stays 255, and 1 << 19 rounds to nearest.
      EXPECT_EQ(g[y * 19 + x], (119538 * p[0] + 615514 * p[1] + 313524 * p[2] + (1 << 19)) >> 20);
      EXPECT_EQ(Y[y * 19 + x], q[0]);
      EXPECT_NEAR(Cr[y * 19 + x], q[1], 1);
      EXPECT_NEAR(Cb[y * 19 + x], q[2], 1);
    }
}

// ---------------------------------------------------------------------------

// Destination pixel (y, x), channel k, by the factor's rule.
u8 RefDown(const cv::Mat& src, int ch, int s, int y, int x, int k) {
  // Going through ptr() respects the matrix step, so the same reference also serves padded
  // sources.
  auto P = [&](int r, int c) { return static_cast<u32>(src.ptr<u8>(r)[c * ch + k]); };
  switch (s) {
    case 1: return static_cast<u8>(P(y, x));
    case 2: return static_cast<u8>((P(2 * y, 2 * x) + P(2 * y, 2 * x + 1) + P(2 * y + 1, 2 * x) + P(2 * y + 1, 2 * x + 1)) >> 2);
    case 3: return static_cast<u8>((P(3 * y, 3 * x) + P(3 * y, 3 * x + 2) + P(3 * y + 2, 3 * x) + P(3 * y + 2, 3 * x + 2)) >> 2);
    case 4:
      // Only four of the sixteen pixels count: columns 1 and 3 of row 1, and columns 0 and 2 of
      // row 2.
      return static_cast<u8>((P(4 * y + 1, 4 * x + 1) + P(4 * y + 1, 4 * x + 3) + P(4 * y + 2, 4 * x) + P(4 * y + 2, 4 * x + 2)) >> 2);
    default: {
      // Factors from 5 up sample a grid with spacing s / 3. Factor 5 takes all 25 pixels, 8 takes
      // rows and columns 0, 2, 4, 6 (n = 16), and 9 takes 0, 3, 6 (n = 9).
      const int step = s / 3;
      u32 sum = 0, n = 0;
      for (int r = 0; r < s; r += step)
        for (int c = 0; c < s; c += step, ++n) sum += P(y * s + r, x * s + c);
      // The reciprocal is truncated, so a mean can come out low: for n = 25 it is 163, and a block
      // of 255s gives (6375 * 163) >> 12 = 253.
      return static_cast<u8>((sum * (4096 / n)) >> 12);
    }
  }
}

TEST(DownScale, EveryFactorFollowsItsBlockRule) {
  for (int ch : {1, 3, 4})
    for (int s = 1; s <= 12; ++s) {
      const int W = 7 * s + (s > 1 ? s - 1 : 0), H = 5 * s + 1;  // ragged edges are never read
      const cv::Mat src = vltest::RandomMat(H, W, CV_8UC(ch), 100 + s * 10 + ch);
      // The pitch depends on the pixel width alone, not on the channel count, and is in bytes.
      const int dw = W / s, dh = H / s, P = DownScale_AlignedPitch(dw);
      std::vector<u8> dst(static_cast<size_t>(P) * dh, 0xEE);
      // No source pitch is passed, so the rows must be packed; DownScale_Area_stride takes padded
      // ones.
      DownScale_Area(0, src.data, dst.data(), W, H, s, ch);
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
          for (int k = 0; k < ch; ++k)
            ASSERT_EQ(dst[static_cast<size_t>(y) * P + x * ch + k], RefDown(src, ch, s, y, x, k))
                << "s=" << s << " ch=" << ch << " at " << x << "," << y;
      // Bytes after each row's pixels are not written.
      if (P > dw * ch) {
        EXPECT_EQ(dst[dw * ch], 0xEE);
      }
    }
}

TEST(DownScale, PitchConstantsAndNoFactor) {
  // Width 10, factor 3, three channels: three pixels a row, rows 256 apart.
  EXPECT_EQ(DownScale_AlignedPitch(3), 256);
  std::vector<u8> c255(9 * 9, 255), dst(256 * 3, 0);
  DownScale_Area(0, c255.data(), dst.data(), 9, 9, 9, 1);
  EXPECT_EQ(dst[0], 254);  // n = 9: (2295 * 455) >> 12
  DownScale_Area(0, c255.data(), dst.data(), 8, 8, 8, 1);
  EXPECT_EQ(dst[0], 255);  // n = 16 is exact
  std::fill(dst.begin(), dst.end(), 7);
  // Factor 0 must return before dividing by it, leaving the 7s in place.
  DownScale_Area(0, c255.data(), dst.data(), 9, 9, 0, 1);
  EXPECT_EQ(dst[0], 7);
  {
    vltest::AllocFailure fail(1);  // no work table: nothing written
    DownScale_Area(0, c255.data(), dst.data(), 9, 9, 3, 1);
  }
  EXPECT_EQ(dst[0], 7);
}

TEST(DownScale, StridedAndColourForms) {
  const cv::Mat src = vltest::RandomMat(12, 20, CV_8UC1, 5, 0, 256, 6);  // padded rows
  std::vector<u8> dst(10 * 6 + 4, 0);
  DownScale_Area_stride(0, src.data, dst.data(), 20, 12, static_cast<i32>(src.step), 10, 2, 1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(dst[y * 10 + x], RefDown(src, 1, 2, y, x, 0));
  // NV21 and grey frames; an unhandled format leaves the destination alone.
  const cv::Mat bgr = vltest::RandomMat(16, 24, CV_8UC3, 8);
  vltest::NvFrame nv = vltest::NvFromBgr(bgr, PIXFMT_NV21, 4);
  std::vector<u8> out(static_cast<size_t>(DownScale_AlignedPitch(12)) * 8, 0);
  // Format and pitch start at 0 because the call fills them in. The caller still has to size the
  // buffer for the aligned pitch beforehand.
  ImageFrame d{0, 12, 8, {out.data()}, {0, 0, 0, 0}};
  DownScale_Area_Color(0, &nv.frame, &d, 2);
  EXPECT_EQ(d.uPixFmt, static_cast<u32>(PIXFMT_BGR24));
  EXPECT_EQ(d.iPitch[0], DownScale_AlignedPitch(12));
  // The expected result converts the full frame first and reduces the BGR pixels afterwards.
  // Reducing the planes before converting would round differently.
  std::vector<u8> full(24 * 16 * 3);
  ColorConvert_Nv21ToBgrPlanes(nv.frame.pu8Plane[0], nv.frame.iPitch[0], nv.frame.pu8Plane[1], nv.frame.iPitch[1],
                               full.data(), 72, 24, 16);
  const cv::Mat fullMat(16, 24, CV_8UC3, full.data());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(out[y * d.iPitch[0] + 3 * x + k], RefDown(fullMat, 3, 2, y, x, k));
  ImageFrame g{PIXFMT_GRAY8, 20, 12, {src.data}, {20, 0, 0, 0}};
  const cv::Mat packedGrey = src.clone();  // the grey source is read as packed rows
  g.pu8Plane[0] = packedGrey.data;
  ImageFrame dg{0, 10, 6, {out.data()}, {0, 0, 0, 0}};
  DownScale_Area_Color(0, &g, &dg, 2);
  EXPECT_EQ(dg.uPixFmt, static_cast<u32>(PIXFMT_RGB24));
  // Grey output is packed at 10 * 3 bytes per row, unlike the aligned pitch of the NV21 path, and
  // repeats the grey value across the channels.
  EXPECT_EQ(dg.iPitch[0], 30);
  EXPECT_EQ(out[3 * 4 + 1], RefDown(packedGrey, 1, 2, 0, 4, 0));
  EXPECT_EQ(out[3 * 4 + 1], out[3 * 4 + 2]);
  ImageFrame other{PIXFMT_YV12, 20, 12, {src.data}, {20, 0, 0, 0}};
  // The odd format and pitch values are markers: both must survive a source format that is not
  // handled.
  ImageFrame dk{0x1234, 10, 6, {out.data()}, {99, 0, 0, 0}};
  DownScale_Area_Color(0, &other, &dk, 2);
  EXPECT_EQ(dk.uPixFmt, 0x1234u);
  EXPECT_EQ(dk.iPitch[0], 99);
}

}  // namespace
