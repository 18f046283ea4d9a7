// FaceMaskImage layouts, conversions between the engine's formats and the
// nearest resamplers, each against a loop written from its sampling rule.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <vector>

#include "facemask/fm_image.h"
#include "support/fixtures.h"

namespace {

// Owns one FaceMaskImage for the length of a test. A zero seed skips the random fill, so tests
// that expect black or zero bytes rely on what the allocation leaves.
struct Img {
  FaceMaskImage im{};
  explicit Img(i64 fmt, i64 w, i64 h, uint32_t seed = 0) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(FaceMaskImage_Alloc(0, &im, fmt, w, h), FM_OK);
    if (seed) Randomize(seed);
  }
  ~Img() { FaceMaskImage_Free(0, &im); }
  // A copy would hold the same plane pointers, and both destructors would free them.
  Img(const Img&) = delete;
  void Randomize(uint32_t seed) {
    i64 p[3], r[3];
    // Layout gives the pitch and row count of each plane, so the fill covers the padding bytes
    // too. Plane k uses seed + k, which keeps a mix-up between planes visible.
    const int n = FaceMaskImage_Layout(im.lFormat, im.iWidth, im.iHeight, p, r);
    for (int k = 0; k < n; ++k) {
      const std::vector<uint8_t> b = vltest::RandomBytes(static_cast<size_t>(p[k] * r[k]), seed + k);
      std::memcpy(im.pu8Plane[k], b.data(), b.size());
    }
  }
  // x counts bytes, not pixels: callers scale it themselves, by 3 for BGR and YUV444 or by 2 for
  // the Y of YUYV.
  uint8_t& at(int plane, i64 x, i64 y) const { return im.pu8Plane[plane][y * im.iPitch[plane] + x]; }
};

TEST(FmImage, LayoutsAndStatuses) {
  // The odd widths show the rounding: 5 YUYV pixels become three pairs, 12 bytes, and 5 BGR pixels
  // need 15 bytes but get a pitch of 16.
  Img a(FM_FMT_YUYV, 5, 3), b(FM_FMT_BGR, 5, 3), c(FM_FMT_I420, 5, 4), d(FM_FMT_NV21, 7, 5);
  EXPECT_EQ(a.im.iPitch[0], 12);
  EXPECT_EQ(b.im.iPitch[0], 16);
  EXPECT_EQ(c.im.iPitch[0], 8);
  EXPECT_EQ(c.im.iPitch[1], 4);
  EXPECT_EQ(d.im.iPitch[1], 8);
  for (int k = 0; k < 12 * 3; ++k) ASSERT_EQ(a.im.pu8Plane[0][k], 0);
  EXPECT_EQ(c.im.pu8Plane[3], nullptr);
  FaceMaskImage bad{};
  EXPECT_EQ(FaceMaskImage_Alloc(0, &bad, 17, 8, 8), FM_ERR_FORMAT);
  // The size is recorded even though the format is refused, so a filled-in width does not mean
  // that the planes exist.
  EXPECT_EQ(bad.iWidth, 8);
  EXPECT_EQ(FaceMaskImage_Alloc(0, nullptr, 16, 8, 8), FM_ERR_NULL);
  // A failed second plane leaves the first for the caller to free.
  FaceMaskImage half{};
  {
    vltest::AllocFailure fail(2);
    EXPECT_EQ(FaceMaskImage_Alloc(0, &half, FM_FMT_NV21, 8, 8), FM_ERR_NO_MEMORY);
  }
  EXPECT_NE(half.pu8Plane[0], nullptr);
  FaceMaskImage_Free(0, &half);
  EXPECT_EQ(half.pu8Plane[0], nullptr);
}

TEST(FmImage, ConversionsToYuyvAndYuv444) {
  // 5 x 5: the 4:2:0 sources cover two pairs and four rows.
  for (i64 from : {FM_FMT_NV21, FM_FMT_NV12, FM_FMT_I420, FM_FMT_NV16, FM_FMT_I422}) {
    Img s(from, 5, 5, 3 + from);
    Img d(FM_FMT_YUYV, 5, 5);
    // 0xEE marks bytes the conversion must leave alone. Width 5 gives 5 / 2 = 2 whole pairs, so
    // the third pair keeps the marker in each row; row 4 keeps it only for the sources with halved
    // chroma rows.
    std::memset(d.im.pu8Plane[0], 0xEE, static_cast<size_t>(d.im.iPitch[0]) * 5);
    ASSERT_EQ(FaceMaskImage_Convert(&s.im, &d.im), FM_OK);
    const bool half = from == FM_FMT_NV21 || from == FM_FMT_NV12 || from == FM_FMT_I420;
    for (i64 y = 0; y < 5; ++y) {
      const bool written = !half || y < 4;
      for (i64 k = 0; k < 3; ++k) {
        const uint8_t* q = &d.at(0, 4 * k, y);
        if (!written || k == 2) {
          ASSERT_EQ(q[0], 0xEE) << from << " " << y;
          continue;
        }
        // Two luma rows share a chroma row in the 4:2:0 formats, so rows 2 and 3 both read chroma
        // row 1; the 4:2:2 formats have one for each row.
        const i64 cy = half ? y / 2 : y;
        int U, V;
        if (from == FM_FMT_NV21) {
          V = s.at(1, 2 * k, cy), U = s.at(1, 2 * k + 1, cy);
        } else if (from == FM_FMT_NV12 || from == FM_FMT_NV16) {
          U = s.at(1, 2 * k, cy), V = s.at(1, 2 * k + 1, cy);
        } else {
          U = s.at(1, k, cy), V = s.at(2, k, cy);
        }
        ASSERT_EQ(q[0], s.at(0, 2 * k, y));
        ASSERT_EQ(q[1], U);
        ASSERT_EQ(q[2], s.at(0, 2 * k + 1, y));
        ASSERT_EQ(q[3], V) << from;
      }
    }
  }
  // 48 -> 32 and 33 -> 32: the shared chroma with every pixel's own Y.
  Img n(FM_FMT_NV21, 6, 4, 7), p(FM_FMT_YUV444, 6, 4);
  ASSERT_EQ(FaceMaskImage_Convert(&n.im, &p.im), FM_OK);
  for (i64 y = 0; y < 4; ++y)
    for (i64 x = 0; x < 6; ++x) {
      ASSERT_EQ(p.at(0, 3 * x, y), n.at(0, x, y));
      // NV21 stores V before U, while the output order is Y, U, V. Pixel x = 5 takes U from chroma
      // byte 5 and V from byte 4.
      ASSERT_EQ(p.at(0, 3 * x + 1, y), n.at(1, 2 * (x / 2) + 1, y / 2));
      ASSERT_EQ(p.at(0, 3 * x + 2, y), n.at(1, 2 * (x / 2), y / 2));
    }
  Img yv(FM_FMT_YUYV, 6, 4, 8), p2(FM_FMT_YUV444, 6, 4);
  ASSERT_EQ(FaceMaskImage_Convert(&yv.im, &p2.im), FM_OK);
  for (i64 y = 0; y < 4; ++y)
    for (i64 x = 0; x < 6; ++x) {
      ASSERT_EQ(p2.at(0, 3 * x, y), yv.at(0, 2 * x, y));
      // Four bytes Y U Y V serve two pixels: x = 5 reads Y at byte 10, U at 9 and V at 11.
      ASSERT_EQ(p2.at(0, 3 * x + 1, y), yv.at(0, 4 * (x / 2) + 1, y));
      ASSERT_EQ(p2.at(0, 3 * x + 2, y), yv.at(0, 4 * (x / 2) + 3, y));
    }
  // Sizes differ: refused before the formats are looked at; other pairs: no-op.
  Img e(FM_FMT_YUYV, 6, 6);
  EXPECT_EQ(FaceMaskImage_Convert(&n.im, &e.im), FM_ERR_ARG);
  Img i420(FM_FMT_I420, 6, 4, 1), nv12(FM_FMT_NV12, 6, 4);
  std::memset(nv12.im.pu8Plane[0], 0x11, static_cast<size_t>(nv12.im.iPitch[0]) * 4);
  EXPECT_EQ(FaceMaskImage_Convert(&i420.im, &nv12.im), FM_OK);
  // The status is FM_OK although nothing was written, so a caller cannot tell an unsupported pair
  // from a finished conversion by the status.
  EXPECT_EQ(nv12.at(0, 0, 0), 0x11);
}

TEST(FmImage, CropResizeSamplesEverySteps) {
  Img s(FM_FMT_NV21, 160, 120, 11);
  const IntRect r{33, 21, 133, 81};  // 100 x 60
  FaceMaskImage d{};
  ASSERT_EQ(FaceMaskImage_CropResize(0, &s.im, &r, &d, 2.0f), FM_OK);
  EXPECT_EQ(d.iWidth, 50);
  EXPECT_EQ(d.iHeight, 30);
  EXPECT_EQ(d.pu8Plane[0][0], s.at(0, 32, 20));  // origin rounded down to even
  // Scale 2.0 as a step with 8 fraction bits. The 128 added below is half a source pixel; with
  // this step it never changes the index, as (128 + 512 x) >> 8 is 2 x.
  const i64 step = 512;
  auto idx = [](i64 v, i64 size) { return v >= size ? size - 1 : (v < 0 ? 0 : v); };
  for (i64 y = 0; y < 30; ++y)
    for (i64 x = 0; x < 50; ++x)
      ASSERT_EQ(d.pu8Plane[0][y * d.iPitch[0] + x],
                s.at(0, idx(32 + ((128 + x * step) >> 8), 160), idx(20 + ((128 + y * step) >> 8), 120)));
  // The chroma plane uses the same step from the halved origin (16, 10), clamped to its own 80 x
  // 60 grid. Both bytes of a pair must come from the same source pair.
  for (i64 y = 0; y < 15; ++y)
    for (i64 x = 0; x < 25; ++x)
      for (int e = 0; e < 2; ++e)
        ASSERT_EQ(d.pu8Plane[1][y * d.iPitch[1] + 2 * x + e],
                  s.at(1, 2 * idx(16 + ((128 + x * step) >> 8), 80) + e, idx(10 + ((128 + y * step) >> 8), 60)));
  // The crop allocated the planes of d, and no Img owns them, so the test frees them itself.
  FaceMaskImage_Free(0, &d);
  // YUYV: the rectangle clamped to the image, 16.16 steps.
  Img y(FM_FMT_YUYV, 40, 30, 4);
  const IntRect yr{5, 3, 60, 29};  // clamped to (5, 3, 40, 29): 35 x 26
  FaceMaskImage o{};
  ASSERT_EQ(FaceMaskImage_CropResize(0, &y.im, &yr, &o, 1.5f), FM_OK);
  EXPECT_EQ(o.iWidth, 23);
  EXPECT_EQ(o.iHeight, 17);
  // The steps come from the truncated output size, not from the scale: 35 / 1.5 gives 23 columns
  // and a step of 99728, slightly above 1.5 in 16.16.
  const i64 sx = 35 * 65536 / 23, sy = 26 * 65536 / 17;
  for (i64 row = 0; row < 17; ++row)
    for (i64 k = 0; k < 11; ++k) {
      // Left edge 5 is rounded down to 4 to start on a pair. The chroma follows the second pixel:
      // for k = 1, p0 is 7 and p1 is 8, so U and V come from pair 4, bytes 17 and 19. Column 22,
      // the odd last one, is not compared.
      const i64 p0 = 4 + ((2 * k * sx) >> 16), p1 = 4 + (((2 * k + 1) * sx) >> 16), sr = 3 + ((row * sy) >> 16);
      const uint8_t* q = o.pu8Plane[0] + row * o.iPitch[0] + 4 * k;
      ASSERT_EQ(q[0], y.at(0, 2 * p0, sr));
      ASSERT_EQ(q[2], y.at(0, 2 * p1, sr));
      ASSERT_EQ(q[1], y.at(0, 4 * (p1 / 2) + 1, sr));
      ASSERT_EQ(q[3], y.at(0, 4 * (p1 / 2) + 3, sr));
    }
  FaceMaskImage_Free(0, &o);
  // The left edge lies beyond the 40 columns, so clamping leaves no width.
  const IntRect outside{45, 0, 60, 10};
  FaceMaskImage z{};
  EXPECT_EQ(FaceMaskImage_CropResize(0, &y.im, &outside, &z, 2.0f), FM_ERR_ARG);
  EXPECT_EQ(FaceMaskImage_Crop(0, &y.im, &outside, &z), FM_ERR_ARG);
  EXPECT_EQ(FaceMaskImage_CropResize(0, &y.im, &yr, &z, 0.0f), FM_ERR_ARG);
}

TEST(FmImage, ResizersAndCrops) {
  Img s(FM_FMT_NV12, 37, 23, 5), d(FM_FMT_NV12, 16, 10);
  ASSERT_EQ(FaceMaskImage_Resize(0, &s.im, &d.im), FM_OK);
  const i64 hs = (37 << 8) / 16, vs = (23 << 8) / 10;
  // Sampling adds half a source pixel before the shift; i and st are never negative here, so only
  // the upper end is clamped.
  auto idx = [](i64 i, i64 st, i64 size) {
    const i64 v = (128 + i * st) >> 8;
    return v >= size ? size - 1 : v;
  };
  for (i64 y = 0; y < 10; ++y)
    for (i64 x = 0; x < 16; ++x) ASSERT_EQ(d.at(0, x, y), s.at(0, idx(x, hs, 37), idx(y, vs, 23)));
  // Chroma reuses the luma steps on its 18 x 11 grid. Only the second byte of each pair is
  // compared.
  for (i64 y = 0; y < 5; ++y)
    for (i64 x = 0; x < 8; ++x) ASSERT_EQ(d.at(1, 2 * x + 1, y), s.at(1, 2 * idx(x, hs, 18) + 1, idx(y, vs, 11)));
  Img i4(FM_FMT_I420, 8, 8, 1), i4d(FM_FMT_I420, 4, 4);
  EXPECT_EQ(FaceMaskImage_Resize(0, &i4.im, &i4d.im), FM_ERR_FORMAT);
  Img b(FM_FMT_BGR, 30, 20, 6), bd(FM_FMT_BGR, 13, 7);
  ASSERT_EQ(FaceMaskImage_ResizeBgr(&b.im, &bd.im), FM_OK);
  for (i64 y = 0; y < 7; ++y)
    for (i64 x = 0; x < 13; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(bd.at(0, 3 * x + c, y), b.at(0, 3 * ((x * ((30 << 16) / 13)) >> 16) + c, (y * ((20 << 16) / 7)) >> 16));
  // Bilinear shrink: 24.8 positions, the last cell pulled back inside.
  Img sh(FM_FMT_BGR, 11, 9);
  ASSERT_EQ(FaceMaskImage_ShrinkBgr(&b.im, &sh.im), FM_OK);
  for (i64 y = 0; y < 9; ++y)
    for (i64 x = 0; x < 11; ++x) {
      // Splits a position into a cell and the weight of its right or lower neighbour. For i = 10,
      // N = 30, n = 11, f is 6981, giving cell 27 and weight 69. The cap at N - 2 keeps c + 1 a
      // valid index.
      auto cell = [](i64 i, i64 N, i64 n, i64* c, i64* w1) {
        const i64 f = i * N * 256 / n;
        *c = std::min<i64>(f / 256, N - 2);
        *w1 = f - 256 * *c;
      };
      i64 r, wy, c, wx;
      cell(y, 20, 9, &r, &wy);
      cell(x, 30, 11, &c, &wx);
      for (int ch = 0; ch < 3; ++ch) {
        // The four weights add up to 256 * 256, hence the division by 65536 below.
        const i64 v = b.at(0, 3 * c + ch, r) * (256 - wx) * (256 - wy) + b.at(0, 3 * (c + 1) + ch, r) * wx * (256 - wy) +
                      b.at(0, 3 * c + ch, r + 1) * (256 - wx) * wy + b.at(0, 3 * (c + 1) + ch, r + 1) * wx * wy;
        ASSERT_EQ(sh.at(0, 3 * x + ch, y), v / 65536);
      }
    }
  // Crop of YUYV: columns rounded down to even.
  Img yv(FM_FMT_YUYV, 20, 10, 9);
  // Left 3 becomes 2 while right stays 12, which makes the width 10 instead of 9; the comparison
  // therefore starts at byte 4 and spans 20 bytes.
  const IntRect cr{3, 2, 12, 7};
  FaceMaskImage c{};
  ASSERT_EQ(FaceMaskImage_Crop(0, &yv.im, &cr, &c), FM_OK);
  EXPECT_EQ(c.iWidth, 10);
  EXPECT_EQ(c.iHeight, 5);
  for (i64 y = 0; y < 5; ++y) ASSERT_EQ(std::memcmp(c.pu8Plane[0] + y * c.iPitch[0], &yv.at(0, 4, y + 2), 20), 0);
  FaceMaskImage_Free(0, &c);
}

TEST(FmImage, RegionIoRoundTrip) {
  Img s(FM_FMT_NV21, 16, 12, 2);
  FmRegion r{};
  // For plane selectors 1 and 2 the rectangle is in chroma samples, not image pixels. The last
  // argument of RegionIo picks the direction: 1 fills the region, 0 writes it back.
  const IntRect rc{2, 1, 6, 4};
  ASSERT_EQ(FmRegion_Alloc(0, &r, &rc), FM_OK);
  EXPECT_EQ(r.lPitch, 4);
  ASSERT_EQ(FaceMaskImage_RegionIo(&s.im, &r, 2, 1), FM_OK);  // second chroma byte into the region
  for (i64 y = 0; y < 3; ++y)
    for (i64 x = 0; x < 4; ++x) ASSERT_EQ(r.pu8Data[y * 4 + x], s.at(1, 2 * (2 + x) + 1, 1 + y));
  for (i64 k = 0; k < 12; ++k) r.pu8Data[k] = static_cast<uint8_t>(200 + k);
  ASSERT_EQ(FaceMaskImage_RegionIo(&s.im, &r, 2, 0), FM_OK);
  // Chroma column 3, row 2 is region cell (1, 1), index 4 + 1, which holds 205.
  EXPECT_EQ(s.at(1, 2 * 3 + 1, 2), 200 + 4 + 1);
  EXPECT_EQ(FaceMaskImage_RegionIo(&s.im, &r, 3, 0), FM_ERR_ARG);
  FmRegion big{};
  const IntRect out{4, 4, 9, 7};  // beyond the 8 x 6 chroma grid
  ASSERT_EQ(FmRegion_Alloc(0, &big, &out), FM_OK);
  // Part of this rectangle overlaps the grid, yet the call refuses it whole instead of clipping
  // it.
  EXPECT_EQ(FaceMaskImage_RegionIo(&s.im, &big, 1, 1), FM_ERR_EMPTY_REGION);
  FmRegion_Free(0, &r);
  FmRegion_Free(0, &big);
  EXPECT_EQ(r.pu8Data, nullptr);
}

TEST(FmImage, DrawFacePaintsTheBoxAndPoints) {
  Img s(FM_FMT_BGR, 30, 20);
  // Two points as x, y pairs; the second is the last pixel of the 30 x 20 image, so its square
  // must be clipped.
  i32 pts[4] = {10, 10, 29, 19};
  const FmFaceGeom g{IntRect{4, 3, 20, 15}, 0, 2, pts};
  ASSERT_EQ(FaceMaskImage_DrawFace(0, &s.im, &g, 2, 1), FM_OK);
  auto px = [&](i64 x, i64 y) { return cv::Vec3b(s.at(0, 3 * x, y), s.at(0, 3 * x + 1, y), s.at(0, 3 * x + 2, y)); };
  EXPECT_EQ(px(4, 3), cv::Vec3b(0, 255, 0));
  // The right edge is exclusive: with right = 20 the line covers column 19.
  EXPECT_EQ(px(19, 4), cv::Vec3b(0, 255, 0));
  // Inside the box and two columns from the first point, so neither the box nor the point's square
  // may reach it.
  EXPECT_EQ(px(12, 9), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(px(10, 10), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(px(11, 11), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(px(28, 18), cv::Vec3b(0, 0, 255));  // a square clipped at the corner
}

}  // namespace
