/*
 * Checks the HSL conversions and the lookup-table kernels against expected values worked out in
 * plain integer code. The HSL half first pins the one-pixel conversion with fixed colours and with
 * OpenCV, then uses it as the reference for the eight-pixel and whole-image functions, so a change
 * to the one-pixel rule moves the expectations of the image test as well. The table half builds
 * frames, tables and masks from fixed seeds and restates the classification and toning rules
 * inside the tests.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

#include "common/imgprim_hsl.h"
#include "common/imgprim_lut.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

// Takes blue first, like the packed pixels, and returns hue, saturation, lightness. The bytes are
// widened to int so that differences can go negative and failures print as numbers.
std::vector<int> Hsl(int b, int g, int r) {
  u8 o[3];
  ImgPrim_HslPixel(static_cast<u8>(b), static_cast<u8>(g), static_cast<u8>(r), o);
  return {o[0], o[1], o[2]};
}

TEST(Hsl, NamedColours) {
  EXPECT_EQ(Hsl(0, 0, 255), (std::vector<int>{0, 255, 128}));
  EXPECT_EQ(Hsl(0, 255, 0), (std::vector<int>{85, 255, 128}));
  EXPECT_EQ(Hsl(255, 0, 0), (std::vector<int>{170, 255, 128}));
  EXPECT_EQ(Hsl(100, 100, 100), (std::vector<int>{170, 0, 100}));
  EXPECT_EQ(Hsl(255, 255, 255), (std::vector<int>{170, 0, 255}));
  EXPECT_EQ(Hsl(255, 0, 255)[0], 0);    // magenta: red counts as the maximum, clamped
  EXPECT_EQ(Hsl(255, 0, 254)[0], 212);  // blue strictly greater
  // Entry n holds 65535 / n, so entry 3 is 21845; entry 0 repeats entry 1, which gives greys,
  // whose range is 0, a finite factor.
  EXPECT_EQ(ImgPrim_HslReciprocal[0], 65535);
  EXPECT_EQ(ImgPrim_HslReciprocal[1], 65535);
  EXPECT_EQ(ImgPrim_HslReciprocal[3], 21845);
}

// Against cv::cvtColor to HLS_FULL (hue on the same 0..255 circle) for hues
// the rule does not clamp (not between magenta and red): within two levels.
TEST(Hsl, FollowsOpenCVHls) {
  const cv::Mat bgr = vltest::RandomMat(40, 64, CV_8UC3, 11);
  cv::Mat hls;
  cv::cvtColor(bgr, hls, cv::COLOR_BGR2HLS_FULL);
  int compared = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      // OpenCV stores hue, lightness, saturation, so q[2] pairs with o[1] and q[1] with o[2]
      // below.
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x), q = hls.at<cv::Vec3b>(y, x);
      const int B = p[0], G = p[1], R = p[2];
      // Skips colours whose green is strictly the smallest, which also drops the stretch from blue
      // to magenta.
      if (R > G && B > G) continue;  // clamped hues
      if (std::max({B, G, R}) - std::min({B, G, R}) < 8) continue;  // hue undefined near grey
      const std::vector<int> o = Hsl(B, G, R);
      // Hue wraps at 256: 255 against 1 differs by 254 directly but by only 2 around the circle.
      const int dh = std::abs(o[0] - q[0]);
      ASSERT_LE(std::min(dh, 256 - dh), 2) << B << "," << G << "," << R;
      ASSERT_LE(std::abs(o[1] - q[2]), 2) << B << "," << G << "," << R;
      ASSERT_LE(std::abs(o[2] - q[1]), 1) << B << "," << G << "," << R;
      ++compared;
    }
  // Guards against the two skips above emptying the comparison; 2560 pixels go in.
  EXPECT_GT(compared, 1000);
}

class HslImages : public vltest::PathTest {};

// Every member equals the one-pixel rule for every pixel; the eight-pixel
// kernels too; widths 3, 8 (all single), 9 (one group and one pixel), 37.
TEST_P(HslImages, EqualTheOnePixelRule) {
  const std::vector<u8> in = vltest::RandomBytes(24 * 64, 5);
  for (int g = 0; g < 64; ++g) {
    u8 a[24], b[24], c0[8], c1[8], c2[8];
    ImgPrim_HslPack8(in.data() + 24 * g, a);
    for (int i = 0; i < 8; ++i) c0[i] = in[24 * g + 3 * i], c1[i] = in[24 * g + 3 * i + 1], c2[i] = in[24 * g + 3 * i + 2];
    // The output comes first here, whereas the packed variant above takes its input first.
    ImgPrim_HslPlanes8(b, c0, c1, c2);
    for (int i = 0; i < 8; ++i) {
      const std::vector<int> want = Hsl(c0[i], c1[i], c2[i]);
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(a[3 * i + k], want[k]) << g << " " << i;
        ASSERT_EQ(b[3 * i + k], want[k]) << g << " " << i;
      }
    }
  }
  for (int w : {3, 8, 9, 37}) {
    const int h = 4;
    const cv::Mat bgr = vltest::RandomMat(h, w, CV_8UC3, w, 0, 256, 2);
    cv::Mat out(h, w, CV_8UC3);
    // The packed and 565 converters take height before width; the YUV one below takes width before
    // height.
    ASSERT_EQ(ImgPrim_Bgr24ToHsl(bgr.data, out.data, h, w, static_cast<u32>(bgr.step), static_cast<u32>(out.step)), 0);
    const cv::Mat words = vltest::RandomMat(h, w, CV_16U, w + 1, 0, 65536);
    cv::Mat o565(h, w, CV_8UC3), o565b(h, w, CV_8UC3);
    ASSERT_EQ(ImgPrim_Rgb565ToHsl(words.ptr<u16>(), o565.data, h, w, static_cast<u32>(words.step), static_cast<u32>(o565.step)), 0);
    ASSERT_EQ(ImgPrim_Bgr565ToHsl(words.ptr<u16>(), o565b.data, h, w, static_cast<u32>(words.step), static_cast<u32>(o565b.step)), 0);
    // Chroma sizes round up so that an odd last column has a sample: width 3 needs two, and x = 2
    // reads index 1.
    const cv::Mat Y = vltest::RandomMat(h, w, CV_8UC1, 3), U = vltest::RandomMat((h + 1) / 2, (w + 1) / 2, CV_8UC1, 4),
                  V = vltest::RandomMat((h + 1) / 2, (w + 1) / 2, CV_8UC1, 5);
    cv::Mat oy(h, w, CV_8UC3);
    ASSERT_EQ(ImgPrim_Yuv420ToHsl(Y.data, U.data, V.data, w, h, oy.data, static_cast<u32>(Y.step), static_cast<u32>(U.step),
                                  static_cast<u32>(oy.step)),
              0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
        EXPECT_EQ(std::vector<int>({out.at<cv::Vec3b>(y, x)[0], out.at<cv::Vec3b>(y, x)[1], out.at<cv::Vec3b>(y, x)[2]}),
                  Hsl(p[0], p[1], p[2]));
        const int wd = words.at<u16>(y, x);
        // The 565 fields are widened by shifting alone, without repeating their top bits, so full
        // scale is 248 for five bits and 252 for six.
        const int hi = (wd >> 11) << 3, gg = ((wd >> 5) & 63) << 2, lo = (wd & 31) << 3;
        EXPECT_EQ(o565.at<cv::Vec3b>(y, x)[0], Hsl(lo, gg, hi)[0]);
        EXPECT_EQ(o565b.at<cv::Vec3b>(y, x)[0], Hsl(hi, gg, lo)[0]);
        const int yy = Y.at<u8>(y, x), u = U.at<u8>(y / 2, x / 2) - 128, v = V.at<u8>(y / 2, x / 2) - 128;
        auto cl = [](int t) { return std::min(255, std::max(0, t >> 14)); };
        // Q14 arithmetic: 16384 stands for 1.0 and 8192 rounds to nearest before cl shifts and
        // clamps. Blue comes first, matching the argument order of Hsl.
        const std::vector<int> want = Hsl(cl(16384 * yy + 29049 * u + 8192), cl(16384 * yy - 5636 * u - 11698 * v + 8192),
                                          cl(16384 * yy + 22987 * v + 8192));
        EXPECT_EQ(oy.at<cv::Vec3b>(y, x)[2], want[2]);
        EXPECT_EQ(oy.at<cv::Vec3b>(y, x)[0], want[0]);
      }
  }
  // Neutral YUV gives grey 128; sizes below 3 and null pointers are refused.
  const u8 y128[9] = {128, 128, 128, 128, 128, 128, 128, 128, 128}, c128[4] = {128, 128, 128, 128};
  u8 o[27];
  ASSERT_EQ(ImgPrim_Yuv420ToHsl(y128, c128, c128, 3, 3, o, 3, 2, 9), 0);
  EXPECT_TRUE(o[0] == 170 && o[1] == 0 && o[2] == 128);
  EXPECT_EQ(ImgPrim_Bgr24ToHsl(o, o, 3, 2, 9, 9), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_Bgr24ToHsl(nullptr, o, 3, 3, 9, 9), IMGPRIM_ERR_NULL);
}

VL_INSTANTIATE_PATHS(HslImages);

// --- lookup-table kernels -----------------------------------------------------------------

vltest::OwnedFrame Frame603(int w, int h, uint32_t seed) {
  // The fourth plane receives the class map. It starts as random bytes, so pixels a kernel fails
  // to write show up, and its pitch exceeds the width to expose a mix-up of the two. The frame
  // points into storage[3], which must stay alive with it.
  vltest::OwnedFrame f = vltest::MakeFrame(PIXFMT_I422H, w, h, seed, 3);
  f.storage[3] = vltest::RandomBytes(static_cast<size_t>(w + 5) * h, seed + 9);
  f.frame.pu8Plane[3] = f.storage[3].data();
  f.frame.iPitch[3] = w + 5;
  return f;
}

TEST(LutClassify, TableAndRectangles) {
  std::vector<u64> table(IMGPRIM_CLASSIFY_ENTRIES);
  const std::vector<u8> r = vltest::RandomBytes(table.size() * 2, 1);
  // The class is the low byte; the random bits from 40 upwards must not affect the result.
  for (size_t i = 0; i < table.size(); ++i) table[i] = (static_cast<u64>(r[2 * i]) << 40) | r[2 * i + 1];
  vltest::OwnedFrame f = Frame603(21, 7, 2);
  auto cls = [&](int x, int y) {
    const u8 Y = f.frame.pu8Plane[0][y * f.frame.iPitch[0] + x];
    const u8 a = f.frame.pu8Plane[1][y * f.frame.iPitch[1] + x / 2], b = f.frame.pu8Plane[2][y * f.frame.iPitch[2] + x / 2];
    // The index packs 3 bits of luma and 5 of each chroma, at most 8191. Luma 200 with chroma 100
    // and 50 gives 6144 + 384 + 6 = 6534. Chroma is halved across but not down, hence y without a
    // division.
    return static_cast<int>(table[((Y >> 5) << 10) | ((a >> 3) << 5) | (b >> 3)] & 0xff);
  };
  auto out = [&](int x, int y) { return static_cast<int>(f.frame.pu8Plane[3][y * f.frame.iPitch[3] + x]); };
  ASSERT_EQ(ImgPrim_ClassifyLut603(&f.frame, table.data(), nullptr), 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 21; ++x) ASSERT_EQ(out(x, y), cls(x, y));
  // The rectangle's corners are inclusive, so this is the single pixel (5, 2). Pixels outside it
  // are expected to become 0, not to keep the classes of the previous call.
  const IntRect one{5, 2, 5, 2};
  ASSERT_EQ(ImgPrim_ClassifyLut603(&f.frame, table.data(), &one), 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 21; ++x) ASSERT_EQ(out(x, y), (x == 5 && y == 2) ? cls(5, 2) : 0);
  // Half resolution: the block's top-left class in all four pixels.
  vltest::OwnedFrame g = Frame603(6, 4, 3);
  ASSERT_EQ(ImgPrim_ClassifyLut603Half(&g.frame, table.data()), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const int bx = x & ~1, by = y & ~1;
      const u8 Y = g.frame.pu8Plane[0][by * g.frame.iPitch[0] + bx];
      const u8 a = g.frame.pu8Plane[1][by * g.frame.iPitch[1] + bx / 2], b = g.frame.pu8Plane[2][by * g.frame.iPitch[2] + bx / 2];
      ASSERT_EQ(g.frame.pu8Plane[3][y * g.frame.iPitch[3] + x], table[((Y >> 5) << 10) | ((a >> 3) << 5) | (b >> 3)] & 0xff);
    }
  std::fill(table.begin(), table.end(), 0x1234u);
  ASSERT_EQ(ImgPrim_ClassifyLut603(&f.frame, table.data(), nullptr), 0);
  EXPECT_EQ(out(20, 6), 0x34);
  ImageFrame no3 = f.frame;
  no3.pu8Plane[3] = nullptr;
  EXPECT_EQ(ImgPrim_ClassifyLut603(&no3, table.data(), nullptr), IMGPRIM_ERR_NULL);
  // The planes are still set here, so the format alone causes the refusal, reported with the same
  // code as a null plane.
  ImageFrame f602 = f.frame;
  f602.uPixFmt = PIXFMT_I422V;
  EXPECT_EQ(ImgPrim_ClassifyLut603Half(&f602, table.data()), IMGPRIM_ERR_NULL);
}

TEST(LutMaskedTone, FollowsTheRule) {
  const int w = 40, h = 6;
  std::vector<u32> tone(256);
  // A falling curve, from 255 at luma 0 to 128 at luma 255.
  for (int i = 0; i < 256; ++i) tone[i] = static_cast<u32>(255 - i / 2);
  const std::vector<u8> orig = vltest::RandomBytes(w * h + w * h / 2, 4);
  const std::vector<u8> mask = vltest::RandomBytes(w * h, 5);
  for (u16 strength : {u16{0}, u16{300}}) {
    std::vector<u8> buf = orig;
    // One buffer holds both planes: chroma follows at offset w * h as interleaved V, U pairs.
    ImgToneImage img{w, h, w, w, buf.data()};
    ASSERT_EQ(ImgPrim_MaskedTone802(&img, mask.data(), w, tone.data(), strength), 0);
    for (int y = 0; y < h; y += 2)
      for (int x = 0; x < w; x += 2) {
        const int m = mask[y * w + x] + mask[y * w + x + 1] + mask[(y + 1) * w + x] + mask[(y + 1) * w + x + 1];
        // The mask sum m of a 2x2 block reaches 1020, so wt stops at 255 and a full mask still
        // keeps 1/256 of the source luma. With strength 300, k reaches 306000 >> 10 = 298.
        // Strength does not enter wt, so luma is toned even at strength 0.
        const int wt = m >> 2, k = (strength * m) >> 10;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const int Y = orig[(y + dy) * w + x + dx];
            ASSERT_EQ(buf[(y + dy) * w + x + dx], (Y * (256 - wt) + static_cast<int>(tone[Y]) * wt) >> 8);
          }
        const size_t c = w * h + (y / 2) * w + x;
        int V = orig[c], U = orig[c + 1];
        // Columns 0 to 31 follow the first chroma rule; the remaining eight of the 40 follow the
        // second, which leaves V alone.
        if (x + 1 < 32) {
          // V above 128 moves further away from neutral, by at most 9. For V = 200 and k = 298 the
          // raw step is 21, scaled to 24 and capped, giving 209.
          if (V > 128) V = std::min(255, V + std::min(9, std::max(0, (((((V - 128) * 332) >> 8) + 128 - V) * k) >> 8)));
          // U below 128 moves towards neutral under the same cap. The shift of a negative product
          // rounds down: for U = 60, -6936 >> 8 is -28.
          if (U < 128) U += std::min(9, std::max(0, (((((U - 128) * 102) >> 8) + 128 - U) * k) >> 8));
        } else if (U <= 127) {
          U += std::min(9, std::max(0, ((127 - U) * k) >> 8));
        }
        ASSERT_EQ(buf[c], V) << x << "," << y << " strength " << strength;
        ASSERT_EQ(buf[c + 1], U) << x << "," << y;
        if (strength == 0) {
          ASSERT_TRUE(buf[c] == orig[c] && buf[c + 1] == orig[c + 1]);
        }
      }
  }
  // A zero mask leaves the frame as it was.
  std::vector<u8> buf = orig, zero(w * h, 0);
  // With m = 0 luma becomes (Y * 256) >> 8 = Y and k is 0, so equality is exact despite the
  // nonzero strength.
  ImgToneImage img{w, h, w, w, buf.data()};
  ASSERT_EQ(ImgPrim_MaskedTone802(&img, zero.data(), w, tone.data(), 500), 0);
  EXPECT_EQ(buf, orig);
  EXPECT_EQ(ImgPrim_MaskedTone802(nullptr, zero.data(), w, tone.data(), 500), IMGPRIM_ERR_NULL);
}

}  // namespace
