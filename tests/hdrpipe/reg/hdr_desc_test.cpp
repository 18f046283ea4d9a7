// Keypoint descriptor: bits against 7 x 7 box sums taken by OpenCV on an
// edge-replicated copy, the ramp images' known patterns, the pair table's
// range rules and the Hamming distance.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <vector>

#include "support/fixtures.h"
#include "hdrpipe/reg/hdr_desc.h"

namespace {

using Desc = std::array<u8, 32>;

// The matrix step goes in as the row pitch, so planes with padded rows work too. A null result is
// recorded as a failure without stopping the test, and the descriptor is handed back as it stands.
Desc Compute(const cv::Mat& m, int x, int y) {
  Desc d{};
  EXPECT_NE(HdrDesc_Compute(m.data, static_cast<i32>(m.step), m.cols, m.rows, x, y, d.data()), nullptr);
  return d;
}

// Reference from the rule: box sums by cv::sum over a replicated border.
Desc Reference(const cv::Mat& m, int x, int y) {
  cv::Mat pad;
  // A border of 40 covers every box: table offsets run from -13 to 12 and the box radius adds 3,
  // so a box reaches at most 16 pixels from the point, even when that point is a corner.
  const int b = 40;
  cv::copyMakeBorder(m, pad, b, b, b, b, cv::BORDER_REPLICATE);
  Desc d{};
  for (int j = 0; j < 256; ++j) {
    // Each record holds x1, y1, x2, y2 with 512 added so that they fit unsigned storage: -3 is
    // stored as 509.
    const u32* r = HdrDescPairTable[j];
    auto box = [&](int ox, int oy) {
      return cv::sum(pad(cv::Rect(b + x + ox - 3, b + y + oy - 3, 7, 7)))[0];
    };
    const double s1 = box(int(r[0]) - 512, int(r[1]) - 512), s2 = box(int(r[2]) - 512, int(r[3]) - 512);
    // The comparison is strict, so equal sums leave the bit 0. Bits fill each byte from the lowest
    // up: pair 10 lands in byte 1, bit 2.
    if (s1 > s2) d[j / 8] |= static_cast<u8>(1u << (j % 8));
  }
  return d;
}

TEST(HdrDescTable, RecordsStayInRangeWithTheLeftPointFirst) {
  const int head[8][4] = {{8, -3, 9, 5},     {4, 2, 7, -12},    {2, -13, 2, 12},   {1, -7, 1, 6},
                          {-11, 9, -8, 2},   {7, -12, 12, -13}, {-2, -10, -2, -4}, {10, 4, 11, 9}};
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(int(HdrDescPairTable[i][k]) - 512, head[i][k]) << i;
  const int tail[4] = {-1, -6, 0, -11};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(int(HdrDescPairTable[255][k]) - 512, tail[k]);
  for (int i = 0; i < 256; ++i) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_GE(HdrDescPairTable[i][k], 499u);
      EXPECT_LE(HdrDescPairTable[i][k], 524u);
    }
    // The ramp test relies on this order: with x1 <= x2, a plane that never falls from left to
    // right cannot set a bit.
    EXPECT_LE(HdrDescPairTable[i][0], HdrDescPairTable[i][2]) << i;
  }
}

TEST(HdrDesc, MatchesBoxSumsOfTheReplicatedPlaneEverywhere) {
  // Odd size, exact-size buffer; points inside, at the 18-pixel edge of the
  // direct path, near and on the borders and corners.
  const int w = 61, h = 47;
  cv::Mat m = vltest::RandomPlane(w, h, 42);
  // With w = 61, x = 42 still has 18 columns to its right (42 + 18 = 60), while x = 43 has 17. The
  // pairs of points therefore straddle the limit on both sides of the plane.
  const int pts[][2] = {{30, 23}, {18, 18}, {17, 18}, {18, 17}, {w - 19, h - 19}, {w - 18, h - 19},
                        {0, 0},   {5, 5},   {w - 1, h - 1}, {w - 1, 0}, {0, h - 1}, {3, 30}};
  for (auto& p : pts) EXPECT_EQ(Compute(m, p[0], p[1]), Reference(m, p[0], p[1])) << p[0] << "," << p[1];
}

TEST(HdrDesc, RampsGiveTheirKnownPatterns) {
  cv::Mat right(64, 64, CV_8U), down(64, 64, CV_8U);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // The largest value is 3 * 63 = 189, so the ramp never wraps in a byte.
      right.at<u8>(y, x) = static_cast<u8>(3 * x);
      down.at<u8>(y, x) = static_cast<u8>(3 * y);
    }
  for (auto p : {std::array<int, 2>{32, 32}, {2, 60}, {63, 0}}) EXPECT_EQ(Compute(right, p[0], p[1]), Desc{});
  Desc d = Compute(down, 32, 32);
  // Among the first eight records y1 > y2 holds for 1, 4 and 5, which gives 2 + 16 + 32 = 0x32.
  EXPECT_EQ(d[0], 0x32);
  for (int j = 0; j < 256; ++j)
    EXPECT_EQ((d[j / 8] >> (j % 8)) & 1, HdrDescPairTable[j][1] > HdrDescPairTable[j][3] ? 1 : 0) << j;
}

TEST(HdrDesc, NearACornerEqualsThePaddedImage) {
  cv::Mat m = vltest::RandomPlane(40, 40, 7), pad;
  cv::copyMakeBorder(m, pad, 20, 20, 20, 20, cv::BORDER_REPLICATE);
  // Point (5, 5) needs replicated pixels, but (25, 25) in the 80 x 80 copy has real ones all
  // round, so the two ways of reading must agree.
  EXPECT_EQ(Compute(m, 5, 5), Compute(pad, 25, 25));
}

TEST(HdrDesc, DistanceAndNullArguments) {
  cv::Mat m = vltest::RandomPlane(50, 50, 3);
  Desc a = Compute(m, 25, 25), c;
  // Complementing every byte flips all 32 * 8 = 256 bits. That is the largest possible distance,
  // and also the answer for a null descriptor.
  for (int i = 0; i < 32; ++i) c[i] = static_cast<u8>(~a[i]);
  EXPECT_EQ(HdrDesc_Distance(a.data(), a.data()), 0);
  EXPECT_EQ(HdrDesc_Distance(a.data(), c.data()), 256);
  EXPECT_EQ(HdrDesc_Distance(a.data(), nullptr), 256);
  EXPECT_EQ(HdrDesc_Distance(nullptr, a.data()), 256);
  Desc untouched;
  untouched.fill(0xAB);
  EXPECT_EQ(HdrDesc_Compute(nullptr, 50, 50, 50, 1, 1, untouched.data()), nullptr);
  EXPECT_EQ(untouched[0], 0xAB);
  EXPECT_EQ(HdrDesc_Compute(m.data, 50, 50, 50, 1, 1, nullptr), nullptr);
  // Pair distance: the same point in one plane is 0; against a shifted copy
  // at the shifted point as well.
  cv::Mat shifted(50, 50, CV_8U, cv::Scalar(0));
  // The copied part is wide enough for the whole pattern: around (24, 25) the boxes stay within
  // columns 8 to 39 and rows 9 to 40, inside the 47 x 48 area.
  m(cv::Rect(0, 0, 47, 48)).copyTo(shifted(cv::Rect(3, 2, 47, 48)));
  EXPECT_EQ(HdrDesc_PairDistance(m.data, 50, 50, 50, shifted.data, 50, 50, 50, 24, 25, 27, 27), 0);
  EXPECT_GT(HdrDesc_PairDistance(m.data, 50, 50, 50, shifted.data, 50, 50, 50, 24, 25, 24, 25), 44);
  ImageFrame fa{PIXFMT_GRAY8, 50, 50, {m.data}, {50}}, fb{PIXFMT_GRAY8, 50, 50, {shifted.data}, {50}};
  EXPECT_EQ(HdrDesc_FrameDistance(&fa, &fb, 24, 25, 27, 27), 0);
  EXPECT_EQ(HdrDesc_FrameDistance(nullptr, &fb, 24, 25, 27, 27), 256);
}

}  // namespace
