// The patch resampler with 7-bit weights, the nearest-neighbour downscaler
// and the packed 4:2:2 splitter against brute-force loops written from their
// rules and analytic cases, on exact-size planes.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>

#include "face/face_image.h"
#include "support/fixtures.h"

namespace {

// The resampler's rule for one output pixel, positions computed afresh.
int RefPatch7(const cv::Mat& s, int ox, int oy, int q, int x, int y) {
  // Positions are in 1/1024 of a source pixel, and q / 2 - 512 lines up pixel centres: a step of
  // 2048 starts half a pixel in. The shift rounds down, so a position of -62 gives index -1 and
  // counts as outside, where a division would give 0.
  const int64_t px = ox + static_cast<int64_t>(x) * q + q / 2 - 512, py = oy + static_cast<int64_t>(y) * q + q / 2 - 512;
  const int64_t i = px >> 10, j = py >> 10;
  // Both neighbours must exist even if their weight is 0, so a position exactly on the last column
  // or row also gives 0.
  if (i < 0 || j < 0 || i + 1 >= s.cols || j + 1 >= s.rows) return 0;
  const int wx = static_cast<int>((px & 1023) >> 3), wy = static_cast<int>((py & 1023) >> 3);
  auto at = [&](int64_t c, int64_t r) { return static_cast<int>(s.at<u8>(static_cast<int>(r), static_cast<int>(c))); };
  const int top = at(i, j) * (128 - wx) + at(i + 1, j) * wx;
  const int bot = at(i, j + 1) * (128 - wx) + at(i + 1, j + 1) * wx;
  // The two weight pairs each add up to 128, so the total scale is 128 x 128 = 2^14, and 8192 is
  // half of that, for rounding to nearest.
  return (top * (128 - wy) + bot * wy + 8192) >> 14;
}

TEST(FaceResample, PatchResamplerFollowsItsRule) {
  const cv::Mat src = vltest::RandomPlane(61, 47, 3);
  vltest::GuardedPlane sp(61, 47);
  for (int y = 0; y < 47; ++y) std::memcpy(sp.row(y), src.ptr(y), 61);
  struct Case {
    int w, h, ox, oy, q;
  } cases[] = {{50, 50, -5000, 2000, 1100}, {29, 31, 3000, -700, 1536}, {17, 9, 20000, 20000, 2123}, {50, 50, 0, 0, 900}};
  for (const Case& c : cases) {
    vltest::GuardedPlane dp(c.w, c.h, c.w + 3, 64, 0xAB);
    FaceImg_PatchResample7(dp.data(), dp.pitch(), c.w, c.h, sp.data(), sp.pitch(), 61, 47, c.ox, c.oy, c.q);
    int outside = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const int want = RefPatch7(src, c.ox, c.oy, c.q, x, y);
        ASSERT_EQ(dp.row(y)[x], want) << x << "," << y << " step " << c.q;
        outside += want == 0;
      }
    EXPECT_TRUE(dp.GuardsIntact());
    // With ox = -5000 and a step of 1100 the first position is -5000 + 550 - 512 = -4962. Columns
    // 0 to 4 therefore lie left of the source and must be zero.
    if (c.ox < 0) {
      EXPECT_GT(outside, 0);
    }
  }
  // Analytic: unit step at a whole-pixel origin copies the source; a step of
  // two takes the rounded mean of each 2 x 2 block.
  vltest::GuardedPlane a(20, 15), b(20, 15);
  // At a step of 1024 the centre offset is 512 - 512 = 0 and both weights are 0, so pixels pass
  // through unchanged.
  FaceImg_PatchResample7(a.data(), a.pitch(), 20, 15, sp.data(), sp.pitch(), 61, 47, 7 * 1024, 5 * 1024, 1024);
  // At a step of 2048 the offset is 512 and each weight is 64, so (4096 x sum + 8192) >> 14
  // becomes (sum + 2) >> 2.
  FaceImg_PatchResample7(b.data(), b.pitch(), 20, 15, sp.data(), sp.pitch(), 61, 47, 2 * 1024, 3 * 1024, 2048);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_EQ(a.row(y)[x], src.at<u8>(y + 5, x + 7));
      const int sum = src.at<u8>(3 + 2 * y, 2 + 2 * x) + src.at<u8>(3 + 2 * y, 3 + 2 * x) +
                      src.at<u8>(4 + 2 * y, 2 + 2 * x) + src.at<u8>(4 + 2 * y, 3 + 2 * x);
      ASSERT_EQ(b.row(y)[x], (sum + 2) >> 2);
    }
}

TEST(FaceResample, NearestDownscaleAndPackedSplit) {
  const struct {
    int sw, sh, dw, dh;
  } sizes[] = {{64, 48, 32, 24}, {101, 77, 40, 31}, {30, 20, 30, 20}, {9, 7, 13, 11}};
  for (const auto& z : sizes) {
    const cv::Mat src = vltest::RandomPlane(z.sw, z.sh, 9);
    vltest::GuardedPlane sp(z.sw, z.sh);
    for (int y = 0; y < z.sh; ++y) std::memcpy(sp.row(y), src.ptr(y), z.sw);
    vltest::GuardedPlane dp(z.dw, z.dh);
    FaceImg_DownscaleNearest(sp.data(), sp.pitch(), z.sw, z.sh, dp.data(), dp.pitch(), z.dw, z.dh);
    for (int y = 0; y < z.dh; ++y)
      for (int x = 0; x < z.dw; ++x) ASSERT_EQ(dp.row(y)[x], src.at<u8>(y * z.sh / z.dh, x * z.sw / z.dw));

    // Packed pixels: even source widths, four byte orders.
    const int pw = z.sw & ~1;
    const cv::Mat packed = vltest::RandomPlane(2 * pw, z.sh, 10);
    vltest::GuardedPlane pp(2 * pw, z.sh);
    for (int y = 0; y < z.sh; ++y) std::memcpy(pp.row(y), packed.ptr(y), 2 * pw);
    const struct {
      u32 fmt;
      int y0, u, y1, v;
    } orders[] = {{0x501, 0, 1, 2, 3}, {0x502, 0, 3, 2, 1}, {0x503, 1, 0, 3, 2}, {0x504, 1, 2, 3, 0}};
    for (const auto& o : orders) {
      vltest::GuardedPlane ly(z.dw, z.dh), cb(z.dw / 2, z.dh / 2, z.dw / 2 + 1), cr(z.dw / 2, z.dh / 2, z.dw / 2 + 1);
      FaceImg_SplitPackedNearest(pp.data(), pp.pitch(), pw, z.sh, o.fmt, ly.data(), ly.pitch(), cb.data(), cr.data(),
                                 cb.pitch(), z.dw, z.dh);
      for (int y = 0; y < z.dh; ++y)
        for (int x = 0; x < z.dw; ++x) {
          // sx / 2 picks the four-byte group and the parity of sx the luma byte in it. With pw =
          // 100 and dw = 40, x = 3 gives sx = 7: group 3, second luma, which is byte 14 in order
          // 0x501.
          const int sx = x * pw / z.dw, sy = y * z.sh / z.dh;
          ASSERT_EQ(ly.row(y)[x], packed.at<u8>(sy, 4 * (sx / 2) + (sx % 2 ? o.y1 : o.y0))) << std::hex << o.fmt;
        }
      for (int j = 0; j < z.dh / 2; ++j)
        for (int i = 0; i < z.dw / 2; ++i) {
          // Chroma column i uses the group that luma column 2i falls in, and likewise for rows.
          // With pw = 100 and dw = 40, i = 3 gives sx = 15, so group 7.
          const int sx = 2 * i * pw / z.dw, sy = 2 * j * z.sh / z.dh;
          ASSERT_EQ(cb.row(j)[i], packed.at<u8>(sy, 4 * (sx / 2) + o.u));
          ASSERT_EQ(cr.row(j)[i], packed.at<u8>(sy, 4 * (sx / 2) + o.v));
        }
      EXPECT_TRUE(ly.GuardsIntact() && cb.GuardsIntact() && cr.GuardsIntact());
    }
    // Another format writes nothing.
    vltest::GuardedPlane ly(z.dw, z.dh, 0, 64, 0x5A), cb(z.dw / 2 + 1, z.dh / 2 + 1), cr(z.dw / 2 + 1, z.dh / 2 + 1);
    FaceImg_SplitPackedNearest(pp.data(), pp.pitch(), pw, z.sh, 0x801, ly.data(), ly.pitch(), cb.data(), cr.data(),
                               cb.pitch(), z.dw, z.dh);
    EXPECT_EQ(ly.row(0)[0], 0x5A);
  }
}

TEST(FaceResample, BilinearReductionFollowsItsRule) {
  const cv::Mat src = vltest::RandomPlane(83, 61, 21);
  vltest::GuardedPlane sp(83, 61);
  for (int y = 0; y < 61; ++y) std::memcpy(sp.row(y), src.ptr(y), 83);
  for (double f : {1.2, 1.44, 2.0, 2.7}) {
    const u32 S = static_cast<u32>(f * 1024);
    // Rounding the size down keeps the right and lower neighbours inside the source, which the
    // loop below does not check. At 1.2 the width is 69, and its last column reads source columns
    // 81 and 82, the last one there is.
    const int dw = static_cast<int>(83 / f), dh = static_cast<int>(61 / f);
    vltest::GuardedPlane dp(dw, dh);
    // The source pitch comes second and the destination pitch fourth, ahead of the source pointer.
    FaceIn_ResizeBilinear(dp.data(), sp.pitch(), S, dp.pitch(), sp.data(), dw, dh);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        const int q = static_cast<int>(S >> 1) - 512 + x * static_cast<int>(S), p = static_cast<int>(S >> 1) - 512 + y * static_cast<int>(S);
        const int i = q >> 10, j = p >> 10, fx = q & 1023, fy = p & 1023;
        const int a = src.at<u8>(j, i), b = src.at<u8>(j, i + 1), d = src.at<u8>(j + 1, i), e = src.at<u8>(j + 1, i + 1);
        const int T = a * 1024 + (b - a) * fx, U = d * 1024 + (e - d) * fx;
        ASSERT_EQ(dp.row(y)[x], (T * 1024 + (U - T) * fy) >> 20) << f << " at " << x << "," << y;
        if (S == 2048) {
          // Both fractions are 512 here, so the formula reduces to the plain sum shifted by 2. It
          // truncates where the patch resampler rounds: a block sum of 7 gives 1 here and 2 there.
          ASSERT_EQ(dp.row(y)[x], (a + b + d + e) >> 2);  // the 2 x 2 block at (2x, 2y)
          ASSERT_EQ(i, 2 * x);
        }
      }
  }
}

}  // namespace
