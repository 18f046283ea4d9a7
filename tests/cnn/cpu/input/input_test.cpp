// Input layer: pixel conversions of every code, the fixed-point resize
// against its rule (and near cv::resize), normalisation, planar input, and the
// failures the layer reports.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "cnn/cpu/mcnn_input.h"
#include "support/cnn_layer_check.h"

namespace {

using vltest::CnnMap;

TEST(InputCvt, EveryCodePutsTheRightBytesInEachPlane) {
  struct Case {
    // Bytes per source pixel and number of output planes. Entry p of order is the source byte that
    // plane p takes, so {2, 1, 0} swaps the outer channels and {0, 0, 0} copies a grey byte into
    // three planes.
    u32 code;
    int bytes, planes;
    int order[4];  // -1: grey of (0, 1, 2); -2: grey of (2, 1, 0)
  };
  const Case cases[] = {{1, 3, 3, {0, 1, 2}},        {2, 3, 3, {0, 1, 2}},        {4, 1, 1, {0}},
                        {8, 4, 4, {0, 1, 2, 3}},     {0x10002, 3, 3, {2, 1, 0}},  {0x20001, 3, 3, {2, 1, 0}},
                        {0x10004, 1, 3, {0, 0, 0}},  {0x20004, 1, 3, {0, 0, 0}},  {0x10008, 4, 3, {0, 1, 2}},
                        {0x20008, 4, 3, {2, 1, 0}},  {0x40001, 3, 1, {-1}},       {0x40002, 3, 1, {-2}},
                        {0x40008, 4, 1, {-1}}};
  // 63 pixels: whole NEON blocks and a tail; 203 x 171: enough pixels for a
  // team to split them, the tail in the last run.
  for (const int size : {0, 1}) {
    for (const Case& c : cases) {
      const int W = size ? 203 : 21, H = size ? 171 : 3;
      SCOPED_TRACE(::testing::Message() << std::hex << c.code << " " << std::dec << W << " x " << H);
      const std::vector<u8> px = vltest::RandomBytes(static_cast<size_t>(W) * H * c.bytes, c.code);
      CnnMap out(c.planes, H, W);
      const vltest::CnnRun r = vltest::CnnRunAllPaths([&] {
        // No byte or grey value can be -1, so a pixel that was skipped cannot pass as converted.
        out.Fill(-1);
        return vltest::CnnRun{mcCvtPixelToPlanes(px.data(), W, H, c.code, out.img()), out.buf()};
      });
      ASSERT_EQ(r.status, 0u);
      out.buf() = r.out;
      for (int i = 0; i < W * H; ++i)
        for (int p = 0; p < c.planes; ++p) {
          const u8* q = &px[static_cast<size_t>(i) * c.bytes];
          float want;
          // The weights 77, 150 and 29 add up to 256, so the shift by 8 maps white to exactly 255.
          // Pure red gives 77 * 255 = 19635, and 19635 >> 8 = 76.
          if (c.order[0] == -1)
            want = static_cast<float>((77 * q[0] + 150 * q[1] + 29 * q[2]) >> 8);
          else if (c.order[0] == -2)
            want = static_cast<float>((77 * q[2] + 150 * q[1] + 29 * q[0]) >> 8);
          else
            want = q[c.order[p]];
          // Planes are a pitch apart, which can be more than W * H, while the pixels inside a
          // plane follow each other without gaps between rows.
          ASSERT_EQ(out.data()[p * out.pitch() + i], want) << i << " " << p;
        }
    }
  }
  const u8 white[3] = {255, 255, 255}, red[3] = {255, 0, 0};
  CnnMap g(1, 1, 1);
  ASSERT_EQ(mcCvtPixelToPlanes(white, 1, 1, 0x40001, g.img()), 0u);
  EXPECT_EQ(g.data()[0], 255.0f);
  ASSERT_EQ(mcCvtPixelToPlanes(red, 1, 1, 0x40001, g.img()), 0u);
  EXPECT_EQ(g.data()[0], 76.0f);
  CnnMap wrong(1, 2, 1);
  EXPECT_EQ(mcCvtPixelToPlanes(red, 1, 1, 0x40001, wrong.img()), 0x244u);
  EXPECT_EQ(mcCvtPixelToPlanes(red, 1, 1, 0x33, g.img()), 0x265u);
}

// The resize's rule, written out: column and row tables in 1/2048, 16-bit
// horizontal passes, the vertical pass with its shifts.
std::vector<u8> RuleResize(const std::vector<u8>& src, int cn, int sw, int sh, int dw, int dh) {
  // Turns a weight into 1/2048 units, rounding halves away from zero and saturating to 16 bits:
  // 1.25 becomes 2560 and -0.25 becomes -512.
  auto q = [](float v) {
    float p = v * 2048.0f;
    p = p >= 0 ? p + 0.5f : p - 0.5f;
    return static_cast<int>(std::min(std::max(static_cast<int>(p), -32768), 32767));
  };
  auto table = [&](int s, int d, std::vector<int>* idx, std::vector<int>* w0, std::vector<int>* w1) {
    const double scale = static_cast<double>(s) / d;
    for (int i = 0; i < d; ++i) {
      // Pixel centres are mapped onto each other. For 2 to 4 pixels, i = 0 lands at 0.5 * 0.5 -
      // 0.5 = -0.25. The cast truncates that to 0 and not to -1, so f stays negative and the pixel
      // is extrapolated from the first two.
      float f = static_cast<float>((i + 0.5) * scale - 0.5);
      int k = static_cast<int>(f);
      if (k < s - 1) {
        f -= static_cast<float>(k);
      } else {
        // At the far end the pair is moved back so that k + 1 is still a source pixel, and all the
        // weight goes to it. For 2 to 4 pixels, i = 3 lands at 1.25 and takes pixel 1 alone. This
        // needs at least two source pixels.
        k = s - 2;
        f = 1;
      }
      idx->push_back(k);
      w0->push_back(q(1 - f));
      w1->push_back(q(f));
    }
  };
  std::vector<int> sx, a0, a1, sy, b0, b1;
  table(sw, dw, &sx, &a0, &a1);
  table(sh, dh, &sy, &b0, &b1);
  auto pass = [&](int row, int d, int k) {
    const u8* s = &src[static_cast<size_t>(row) * sw * cn];
    // The shift by 4 brings a full-weight 255 to 255 * 2048 / 16 = 32640, which still fits a
    // signed 16-bit value.
    return (s[sx[d] * cn + k] * a0[d] + s[(sx[d] + 1) * cn + k] * a1[d]) >> 4;
  };
  std::vector<u8> out(static_cast<size_t>(dw) * dh * cn);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int k = 0; k < cn; ++k) {
        const int r0 = pass(sy[y], x, k), r1 = pass(sy[y] + 1, x, k);
        // Each product is shifted on its own before the sum, and adding them first could round
        // differently. For 32640 at full weight this gives 1020, and (1020 + 2) >> 2 = 255.
        const int v = (((b0[y] * r0) >> 16) + ((b1[y] * r1) >> 16) + 2) >> 2;
        out[(static_cast<size_t>(y) * dw + x) * cn + k] = static_cast<u8>(std::min(std::max(v, 0), 255));
      }
  return out;
}

TEST(InputResize, FollowsItsRuleAndStaysNearCvResize) {
  struct Case {
    int cn, sw, sh, dw, dh;
  };
  for (Case k : {Case{3, 37, 29, 16, 16}, Case{1, 2, 2, 4, 4}, Case{4, 19, 23, 40, 31}, Case{3, 320, 240, 160, 160}}) {
    const std::vector<u8> src = vltest::RandomBytes(static_cast<size_t>(k.sw) * k.sh * k.cn, k.sw);
    std::vector<u8> dst(static_cast<size_t>(k.dw) * k.dh * k.cn);
    vltest::ForEachPath([&](VlPath) {
      ASSERT_EQ(mcResizeBilinearU8(src.data(), k.cn, k.sw, k.sh, dst.data(), k.dw, k.dh), 0u);
      EXPECT_EQ(dst, RuleResize(src, k.cn, k.sw, k.sh, k.dw, k.dh));
    });
    // When enlarging, the first pixels are extrapolated here, while cv::resize repeats the border,
    // so only shrinking is compared. With a scale of at least 1 the mapped position is never
    // negative.
    if (k.dw <= k.sw) {  // shrinking: the same centre mapping as cv::resize
      cv::Mat s(k.sh, k.sw, CV_8UC(k.cn), const_cast<u8*>(src.data())), ref;
      cv::resize(s, ref, cv::Size(k.dw, k.dh), 0, 0, cv::INTER_LINEAR);
      cv::Mat got(k.dh, k.dw, CV_8UC(k.cn), dst.data());
      EXPECT_LE(cv::norm(got, ref, cv::NORM_INF), 2.0);
    }
  }
  // 2 x 2 to 4 x 4: column 0 extrapolates with weights 2560 and -512.
  const std::vector<u8> src = {0, 100, 0, 100};
  std::vector<u8> dst(16);
  ASSERT_EQ(mcResizeBilinearU8(src.data(), 1, 2, 2, dst.data(), 4, 4), 0u);
  // The horizontal sum becomes -51200 >> 4 = -3200. The vertical pass gives -125 + 25, and (-100 +
  // 2) >> 2 = -25, which is clamped to 0.
  EXPECT_EQ(dst[0], 0);  // 2560 x 0 - 512 x 100 < 0, saturated
  // A bright corner extrapolates past 255 (a horizontal sum of 40800) and
  // saturates there, on every path.
  const std::vector<u8> bright = {255, 0, 0, 0};
  vltest::ForEachPath([&](VlPath) {
    std::vector<u8> big(16 * 16);
    const std::vector<u8> corner = {255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(mcResizeBilinearU8(bright.data(), 1, 2, 2, dst.data(), 4, 4), 0u);
    // 40800 times the vertical weight 2560, shifted by 16, is 1593, and (1593 + 2) >> 2 = 398 has
    // to end at 255 instead of wrapping to a small byte.
    EXPECT_EQ(dst[0], 255);
    ASSERT_EQ(mcResizeBilinearU8(corner.data(), 1, 4, 4, big.data(), 16, 16), 0u);
    EXPECT_EQ(big, RuleResize(corner, 1, 4, 4, 16, 16));
    EXPECT_EQ(big[0], 255);
  });
  // Two channels, a source only one pixel wide and a null source each have a status of their own.
  // The width is refused because interpolation reads two neighbouring columns.
  EXPECT_EQ(mcResizeBilinearU8(src.data(), 2, 2, 2, dst.data(), 4, 4), 0x264u);
  EXPECT_EQ(mcResizeBilinearU8(src.data(), 1, 1, 4, dst.data(), 4, 4), 0x263u);
  EXPECT_EQ(mcResizeBilinearU8(nullptr, 1, 2, 2, dst.data(), 4, 4), 0x262u);
}

// The descriptor only points at the two vectors, which must outlive it. It needs both even when a
// flag is off.
McnnMeanNorm MeanNorm(int meanFlag, int normFlag, std::vector<float>* m, std::vector<float>* n) {
  return McnnMeanNorm{0, meanFlag, normFlag, m->data(), n->data()};
}

TEST(InputLayer, ConvertsResizesAndNormalises) {
  std::vector<float> mean = {128, 100, 50}, norm = {0.5f, 2.0f, 1.0f};
  const std::vector<u8> px = vltest::RandomBytes(16 * 16 * 3, 9);
  // Bit 0 turns the mean on and bit 1 the scale, so the four rounds cover every combination.
  for (int flags = 0; flags < 4; ++flags) {
    McnnMeanNorm mn = MeanNorm(flags & 1, (flags >> 1) & 1, &mean, &norm);
    CnnMap out(3, 16, 16);
    const vltest::CnnRun r = vltest::CnnRunAllPaths([&] {
      out.Fill(-3);
      return vltest::CnnRun{mcInpImgInter(3, 16, 16, const_cast<u8*>(px.data()), 0x10002, 1, &mn, out.img()), out.buf()};
    });
    ASSERT_EQ(r.status, 0u);
    out.buf() = r.out;
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) {
        // Code 0x10002 reverses the channels, so plane c takes byte 2 - c. The mean and scale are
        // indexed by output plane, after that swap.
        float x = px[static_cast<size_t>(i) * 3 + 2 - c];
        if ((flags & 1) && (flags & 2)) {
          // The mean is subtracted before scaling: a byte of 130 in plane 0 becomes 0.5 * (130 -
          // 128) = 1. All these values are exact in float, so the test can ask for equality.
          x = norm[c] * (x - mean[c]);
        } else if (flags & 1) {
          x = x - mean[c];
        } else if (flags & 2) {
          x = x * norm[c];
        }
        ASSERT_EQ(out.data()[c * 256 + i], x);
      }
    CnnMap st(3, 16, 16);
    ASSERT_EQ(mcInpImgInter_st(3, 16, 16, const_cast<u8*>(px.data()), 0x10002, 1, &mn, st.img()), 0u);
    EXPECT_TRUE(vltest::CnnSameBytes(st.buf(), out.buf()));
  }
  // Another size goes through the resize; 5 x 5 fills 25 floats per plane.
  McnnMeanNorm none = MeanNorm(0, 0, &mean, &norm);
  CnnMap small(3, 5, 5);
  small.Fill(-3);
  ASSERT_EQ(mcInpImgInter(3, 16, 16, const_cast<u8*>(px.data()), 2, 1, &none, small.img()), 0u);
  const std::vector<u8> ref = RuleResize(px, 3, 16, 16, 5, 5);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 25; ++i) EXPECT_EQ(small.data()[c * 28 + i], ref[static_cast<size_t>(i) * 3 + c]);
    // Planes start 28 floats apart although the image fills 25. The three floats between must keep
    // their fill value, which shows that no write runs past the image.
    for (int i = 25; i < 28; ++i) EXPECT_EQ(small.data()[c * 28 + i], -3.0f);
  }
}

TEST(InputLayer, PlanarInputAndTheFailuresItReports) {
  std::vector<float> mean(3, 0), norm(3, 1);
  McnnMeanNorm none = MeanNorm(0, 0, &mean, &norm);
  std::vector<float> planes = vltest::RandomFloats(3 * 8 * 8, 10);
  CnnMap out(3, 8, 8);
  // For the planar code 16, the argument after it tells the element type: with 116 the buffer is
  // read as floats, with 1 as bytes.
  ASSERT_EQ(mcInpImgInter(3, 8, 8, reinterpret_cast<u8*>(planes.data()), 16, 116, &none, out.img()), 0u);
  EXPECT_EQ(out.at(2, 7, 7), planes[2 * 64 + 63]);
  std::vector<u8> bytes = vltest::RandomBytes(3 * 64, 11);
  ASSERT_EQ(mcInpImgInter(3, 8, 8, bytes.data(), 16, 1, &none, out.img()), 0u);
  EXPECT_EQ(out.at(1, 0, 3), bytes[64 + 3]);
  // Planar input of another size, an unknown code, bytes per pixel that do
  // not match the code, null pixels, a failed resize buffer, and a
  // mean/scale shape the first table does not take: each is reported.
  EXPECT_NE(mcInpImgInter(3, 9, 8, bytes.data(), 16, 1, &none, out.img()), 0u);
  EXPECT_EQ(mcInpImgInter(3, 8, 8, bytes.data(), 0x33, 1, &none, out.img()), 0x265u);
  // Code 2 takes three bytes per pixel, so a channel count of 1 contradicts it.
  EXPECT_EQ(mcInpImgInter(1, 8, 8, bytes.data(), 2, 1, &none, out.img()), 0x265u);
  EXPECT_EQ(mcInpImgInter(3, 8, 8, nullptr, 2, 1, &none, out.img()), 0x262u);
  {
    vltest::AllocFailure af(1);
    // 16 x 4 differs from the 8 x 8 output, so the resize needs its buffer, and that first
    // allocation is the one that fails.
    EXPECT_EQ(mcInpImgInter(3, 16, 4, bytes.data(), 2, 1, &none, out.img()), 0x260u);
  }
  EXPECT_EQ(mcInpImgInter(3, 1, 64, bytes.data(), 2, 1, &none, out.img()), 0x263u);
  McnnMeanNorm shaped{1, 1, 0, mean.data(), norm.data()};
  EXPECT_EQ(mcInpImgInter(3, 8, 8, bytes.data(), 2, 1, &shaped, out.img()), 0x364u);
  // The same descriptor that mcInpImgInter refuses with 0x364 is accepted here, so the two entry
  // points are not interchangeable for this shape.
  EXPECT_EQ(mcInpImgInter_st(3, 8, 8, bytes.data(), 2, 1, &shaped, out.img()), 0u);
}

}  // namespace
