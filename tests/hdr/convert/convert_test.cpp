// Frame converters against the table references, the dispatcher's alignment
// and statuses, and the tables' arithmetic on uniform and patterned frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "hdr/convert/convert_reference.h"
#include "hdr/hdr_convert.h"

namespace {

using cvtref::Out;
using cvtref::Source;

// A 0x604 destination of w x h with padded rows pre-filled with a sentinel,
// so that bytes a converter must not touch can be checked.
struct Dest {
  int w, h, pitch;
  std::vector<uint8_t> p[3];
  // The plane pointers in f refer to the buffers in p, so a copied Dest would still describe the
  // original's memory. Pass it by reference, and do not resize p after construction.
  ImageFrame f{};
  Dest(int w_, int h_, int pad = 3, uint8_t fill = 0xA7) : w(w_), h(h_), pitch(w_ + pad) {
    f.uPixFmt = PIXFMT_I444;
    f.iWidth = w;
    f.iHeight = h;
    for (int k = 0; k < 3; ++k) {
      // A zero height still gets one row. A zero width is covered by the padding: Dest(0, 8) has
      // pitch 3 and 24 bytes per plane, so p[0][0] can be read even though the frame has no
      // pixels.
      p[k].assign(static_cast<size_t>(pitch) * (h > 0 ? h : 1), fill);
      f.pu8Plane[k] = p[k].data();
      f.iPitch[k] = pitch;
    }
  }
  // A view with the padded pitch as its step, not a copy: it shows later writes and must not
  // outlive the Dest. The cast is there because the cv::Mat constructor takes a non-const pointer.
  cv::Mat Plane(int k) const { return cv::Mat(h, w, CV_8UC1, const_cast<uint8_t*>(p[k].data()), pitch); }
  // Looks at columns w to pitch - 1 of each row, which catches a converter that writes whole
  // vectors past the end of a row.
  bool PaddingIs(uint8_t v) const {
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = w; x < pitch; ++x)
          if (p[k][static_cast<size_t>(y) * pitch + x] != v) return false;
    return true;
  }
};

// The size test must come first: cv::norm throws on matrices of different size, and the short
// circuit turns that case into a plain false.
bool Equal(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

void ExpectSame(const Dest& d, const Out& o, const std::string& what) {
  EXPECT_TRUE(Equal(d.Plane(0), o.y)) << what << " Y";
  EXPECT_TRUE(Equal(d.Plane(1), o.u)) << what << " U";
  EXPECT_TRUE(Equal(d.Plane(2), o.v)) << what << " V";
}

// Edges are inclusive, hence the + 1 and - 1. Left and top stay, and the sides are cut down to
// multiples of 2k. For {0, 0, 149, 117} at k = 8, 150 x 118 becomes 144 x 112, so right is 143 and
// bottom 111. A side shorter than 2k ends one before its start, which reads back as length 0.
IntRect Align(IntRect r, int k) {
  const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  r.right = r.left + 2 * k * (w / (2 * k)) - 1;
  r.bottom = r.top + 2 * k * (h / (2 * k)) - 1;
  return r;
}

// Expects a rectangle that is already aligned, with outW and outH equal to its sides divided by k.
// Formats not named here are taken as two-plane, so a new layout needs its own branch.
Out Reference(const Source& s, int k, const IntRect& a, int outW, int outH) {
  if (s.fmt == 0x601 || s.fmt == 0x603) return cvtref::ThreePlane(s, k, a, outW, outH);
  if (s.fmt == 0x501) return cvtref::Packed(s, k, a, outW, outH);
  return cvtref::TwoPlane(s, k, a, outW, outH);
}

// Every format and factor through the dispatcher, over a rectangle with an
// odd top (and an odd left where the format allows it), the whole frame, and
// a frame whose sides are not multiples of 2k.
class DispatchTest : public ::testing::TestWithParam<std::tuple<u32, int>> {};

TEST_P(DispatchTest, MatchesTableReference) {
  const u32 fmt = std::get<0>(GetParam());
  const int k = std::get<1>(GetParam());
  const Source s = cvtref::MakeSource(fmt, 150, 118, 11 * k + fmt);
  // 0x501 starts at an even column because the dispatcher answers VL_BAD_ARG to an odd one, as
  // StatusesLeaveTheDestinationUntouched checks.
  const bool oddLeft = fmt != 0x501;
  for (const IntRect rect : {IntRect{oddLeft ? 5 : 4, 3, 141, 115}, IntRect{0, 0, 149, 117}, IntRect{2, 1, 35, 50}}) {
    // The test works out the aligned rectangle itself, to size the destination and drive the
    // reference, while the dispatcher gets the unaligned one. Both must round the same way: {2, 1,
    // 35, 50} at k = 8 is 34 x 50, used as 32 x 48, giving 4 x 6.
    const IntRect a = Align(rect, k);
    const int outW = (a.right - a.left + 1) / k, outH = (a.bottom - a.top + 1) / k;
    Dest d(outW, outH);
    IntRect copy = rect;
    ASSERT_EQ(HdrConvert_ToWorkFormat(&s.frame, &d.f, &copy, k, nullptr), VL_OK);
    // The rectangle goes in through a pointer, so this pins that the alignment is not written back
    // to the caller.
    EXPECT_EQ(std::memcmp(&copy, &rect, sizeof rect), 0);
    const std::string what = "fmt " + std::to_string(fmt) + " k " + std::to_string(k) + " left " +
                             std::to_string(rect.left);
    ExpectSame(d, Reference(s, k, a, outW, outH), what);
    EXPECT_TRUE(d.PaddingIs(0xA7)) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DispatchTest,
                         ::testing::Combine(::testing::Values(0x801u, 0x802u, 0x803u, 0x501u, 0x601u, 0x603u),
                                            ::testing::Range(1, 9)));

// The members no dispatch reaches, over rectangles of whole blocks.
TEST(ConvertMembers, UncalledFactorsMatchTableReference) {
  struct Case {
    u32 fmt;
    int k;
    void (*fn)(const ImageFrame*, ImageFrame*, const IntRect*);
    bool pairs;
  };
  const Case cases[] = {
      {0x802, 9, HdrConvert_802Down9, true},   {0x802, 10, HdrConvert_802Down10, true},
      {0x501, 9, HdrConvert_501Down9, true},   {0x501, 10, HdrConvert_501Down10, false},
      {0x501, 11, HdrConvert_501Down11, true}, {0x501, 12, HdrConvert_501Down12, false},
      {0x501, 13, HdrConvert_501Down13, true}, {0x501, 14, HdrConvert_501Down14, false},
      {0x601, 9, HdrConvert_601Down9, true},   {0x601, 10, HdrConvert_601Down10, true},
      {0x601, 11, HdrConvert_601Down11, true}, {0x601, 12, HdrConvert_601Down12, true},
      {0x601, 13, HdrConvert_601Down13, true}, {0x601, 14, HdrConvert_601Down14, true},
  };
  for (const Case& c : cases) {
    const int wBlocks = 4, hBlocks = 3;
    // The margins of 6 columns and 5 rows leave room for the largest offsets used below, left 3
    // and top 2. At k = 9 the source is 78 x 32 and the rectangle ends at column 74 and row 28 at
    // most.
    const Source s = cvtref::MakeSource(c.fmt, 2 * c.k * wBlocks + 6, c.k * hBlocks + 5, 100 + c.k + c.fmt);
    // Both parities of the first row are covered, since with half-height chroma an odd top starts
    // in the middle of a chroma row.
    for (int top : {0, 1, 2}) {
      const int left = c.fmt == 0x501 ? 2 : 3;
      // The height is a multiple of k only, not of 2k, so three output rows come out. The
      // dispatcher would have rounded that down to two; a direct call does no such rounding here.
      const IntRect r{left, top, left + 2 * c.k * wBlocks - 1, top + c.k * hBlocks - 1};
      const int outW = 2 * wBlocks, outH = hBlocks;
      Dest d(outW, outH);
      // These members return nothing, so the comparison with the reference is the only sign of
      // failure.
      c.fn(&s.frame, &d.f, &r);
      ExpectSame(d, Reference(s, c.k, r, outW, outH), "fmt " + std::to_string(c.fmt) + " k " + std::to_string(c.k) +
                                                         " top " + std::to_string(top));
    }
  }
}

TEST(ConvertMembers, ThreeQuarterPicksRowsAndColumnsZeroTwoThree) {
  const Source s = cvtref::MakeSource(0x601, 22, 18, 5);
  const IntRect r{2, 2, 17, 13};  // 16 x 12 -> 12 x 9
  Dest d(12, 9);
  HdrConvert_601ThreeQuarter(&s.frame, &d.f, &r);
  // Offsets kept from each block of four. cpick is pick halved, for the half-width chroma. Output
  // (4, 5) reads luma row 2 + 4 + 2 = 8 and column 2 + 4 + 3 = 9, and chroma row 4, column 1 + 2 +
  // 1 = 4.
  const int pick[3] = {0, 2, 3}, cpick[3] = {0, 1, 1};
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 12; ++j) {
      const int sr = r.top + 4 * (i / 3) + pick[i % 3], sc = r.left + 4 * (j / 3) + pick[j % 3];
      const int cc = r.left / 2 + 2 * (j / 3) + cpick[j % 3];
      ASSERT_EQ(d.Plane(0).at<uint8_t>(i, j), s.planes[0].at<uint8_t>(sr, sc)) << i << "," << j;
      ASSERT_EQ(d.Plane(1).at<uint8_t>(i, j), s.planes[1].at<uint8_t>(sr / 2, cc));
      ASSERT_EQ(d.Plane(2).at<uint8_t>(i, j), s.planes[2].at<uint8_t>(sr / 2, cc));
    }
  // Source rows and columns 1 and 5 of the blocks are never read.
  Source t = s;
  // d was converted before these edits, so it holds the result for the unedited luma.
  for (int x = 0; x < t.w; ++x) t.planes[0].at<uint8_t>(r.top + 1, x) = t.planes[0].at<uint8_t>(r.top + 5, x) = 7;
  for (int y = 0; y < t.h; ++y) t.planes[0].at<uint8_t>(y, r.left + 1) = t.planes[0].at<uint8_t>(y, r.left + 5) = 7;
  t.Wrap(5);
  Dest e(12, 9);
  HdrConvert_601ThreeQuarter(&t.frame, &e.f, &r);
  EXPECT_TRUE(Equal(d.Plane(0), e.Plane(0)));
}

// A uniform frame keeps its value where the normaliser is exact or rounds
// up, and loses 1 where it falls short (9 x 116508 and 12 x 87381 are four
// short of 2^20).
TEST(ConvertArithmetic, UniformFrameValueByFactor) {
  struct Case {
    u32 fmt;
    int k;
    void (*fn)(const ImageFrame*, ImageFrame*, const IntRect*);
    // True where the result is v - 1. With a sum that is four short of 2^20 per unit, v loses 4v /
    // 2^20, less than one for a byte but enough to floor to the value below: 200 x 1048572 / 2^20
    // gives 199.
    bool loses;
  };
  const Case cases[] = {
      {0x801, 1, HdrConvert_801Down1, false}, {0x801, 4, HdrConvert_801Down4, false},
      {0x801, 5, HdrConvert_801Down5, true},  {0x802, 7, HdrConvert_802Down7, true},
      {0x802, 8, HdrConvert_802Down8, false}, {0x803, 8, HdrConvert_803Down8, true},
      {0x803, 2, HdrConvert_803Down2, false}, {0x501, 3, HdrConvert_501Down3, false},
      {0x501, 4, HdrConvert_501Down4, false}, {0x501, 5, HdrConvert_501Down5, true},
      {0x501, 12, HdrConvert_501Down12, true}, {0x601, 4, HdrConvert_601Down4, false},
      {0x601, 5, HdrConvert_601Down5, true},  {0x601, 10, HdrConvert_601Down10, true},
      {0x601, 11, HdrConvert_601Down11, false}, {0x603, 8, HdrConvert_603Down8, true},
  };
  for (const Case& c : cases) {
    // 0 has nothing to lose, so it stays 0 at each factor, and 255 shows that a normaliser that
    // rounds up does not wrap past the top of a byte.
    for (int v : {0, 1, 200, 255}) {
      Source s = cvtref::MakeSource(c.fmt, 2 * c.k * 2, 2 * c.k, 1);
      for (cv::Mat& m : s.planes) m.setTo(v);
      s.Wrap(2);
      const IntRect r{0, 0, 4 * c.k - 1, 2 * c.k - 1};
      Dest d(4, 2);
      c.fn(&s.frame, &d.f, &r);
      const int want = (c.loses && v > 0) ? v - 1 : v;
      // Luma and chroma are held to the same expected value, so a factor marked as losing must
      // lose in all three planes.
      for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(cv::countNonZero(d.Plane(p) != want), 0)
            << "fmt " << c.fmt << " k " << c.k << " v " << v << " plane " << p;
      }
    }
  }
}

// One picture as 0x801 and as 0x802 (each pair swapped) gives the same bytes
// at every factor: U lands in plane 1 either way. Likewise 0x601 and 0x603
// with each chroma row stored twice, for an even top.
TEST(ConvertArithmetic, ChromaOrderAndChromaRowsDoNotChangeTheResult) {
  const Source nv12 = cvtref::MakeSource(0x801, 96, 66, 3);
  Source nv21 = nv12;
  nv21.fmt = 0x802;
  // Steps by two bytes, one pair at a time; a step of one would swap bytes back and forth across
  // pairs.
  for (int y = 0; y < nv21.planes[1].rows; ++y)
    for (int x = 0; x < nv21.planes[1].cols; x += 2)
      std::swap(nv21.planes[1].at<uint8_t>(y, x), nv21.planes[1].at<uint8_t>(y, x + 1));
  nv21.Wrap(7);
  const Source i420 = cvtref::MakeSource(0x601, 96, 66, 4);
  Source i422 = i420;
  i422.fmt = 0x603;
  for (int p = 1; p < 3; ++p) {
    cv::Mat full(66, i420.planes[p].cols, CV_8UC1);
    // Rows 0 and 1 both come from chroma row 0, rows 2 and 3 from row 1, and so on. An even top
    // keeps the two copies of a row in the same block.
    for (int y = 0; y < 66; ++y) i420.planes[p].row(y / 2).copyTo(full.row(y));
    i422.planes[p] = full;
  }
  i422.Wrap(1);
  for (int k = 1; k <= 8; ++k) {
    // 95 x 64 with an odd left, so the width is cut at each factor: 94 at k = 1, 84 at k = 7 and
    // 80 at k = 8.
    const IntRect r{1, 2, 95, 65};
    const IntRect a = Align(r, k);
    const int w = (a.right - a.left + 1) / k, h = (a.bottom - a.top + 1) / k;
    Dest d1(w, h), d2(w, h), d3(w, h), d4(w, h);
    ASSERT_EQ(HdrConvert_ToWorkFormat(&nv12.frame, &d1.f, &r, k, nullptr), VL_OK);
    ASSERT_EQ(HdrConvert_ToWorkFormat(&nv21.frame, &d2.f, &r, k, nullptr), VL_OK);
    ASSERT_EQ(HdrConvert_ToWorkFormat(&i420.frame, &d3.f, &r, k, nullptr), VL_OK);
    ASSERT_EQ(HdrConvert_ToWorkFormat(&i422.frame, &d4.f, &r, k, nullptr), VL_OK);
    for (int p = 0; p < 3; ++p) {
      EXPECT_TRUE(Equal(d1.Plane(p), d2.Plane(p))) << "k " << k << " plane " << p;
      EXPECT_TRUE(Equal(d3.Plane(p), d4.Plane(p))) << "k " << k << " plane " << p;
    }
  }
}

// Factor 8 of 0x801 and 0x802: the chroma is the rounded mean of all 16 pairs
// of the 8 x 8 block, the luma that of every second row and column.
TEST(ConvertArithmetic, Factor8IsBlockMeanOfCvRois) {
  const Source s = cvtref::MakeSource(0x802, 64, 48, 9);
  Dest d(8, 6);
  ASSERT_EQ(HdrConvert_ToWorkFormat(&s.frame, &d.f, nullptr, 8, nullptr), VL_OK);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 8; ++j) {
      // Half-height chroma: 8 luma rows are 4 chroma rows, and 8 bytes are 4 pairs, which makes 16
      // pairs per output pixel.
      const cv::Mat roi = s.planes[1](cv::Rect(8 * j, 4 * i, 8, 4));
      // Two channels split the pairs without copying: channel 0 is the first byte of a 0x802 pair,
      // V, and channel 1 is U. That is why sum[0] is compared with plane 2 and sum[1] with plane
      // 1.
      cv::Mat vu = roi.reshape(2);
      const cv::Scalar sum = cv::sum(vu);
      ASSERT_EQ(d.Plane(2).at<uint8_t>(i, j), (static_cast<int>(sum[0]) + 8) >> 4);
      ASSERT_EQ(d.Plane(1).at<uint8_t>(i, j), (static_cast<int>(sum[1]) + 8) >> 4);
      cv::Mat luma;
      // Nearest-neighbour at exactly half size takes rows and columns 0, 2, 4 and 6, so 16 luma
      // samples are summed and the same + 8 and shift by 4 apply.
      cv::resize(s.planes[0](cv::Rect(8 * j, 8 * i, 8, 8)), luma, cv::Size(4, 4), 0, 0, cv::INTER_NEAREST);
      ASSERT_EQ(d.Plane(0).at<uint8_t>(i, j), (static_cast<int>(cv::sum(luma)[0]) + 8) >> 4);
    }
  // Alternating 0 and 255 in the U bytes of the pairs: (8 * 255 + 8) >> 4.
  Source t = s;
  for (int y = 0; y < t.planes[1].rows; ++y)
    for (int x = 0; x < t.planes[1].cols; x += 2) t.planes[1].at<uint8_t>(y, x + 1) = (x / 2) % 2 ? 255 : 0;
  t.Wrap(0);
  Dest e(8, 6);
  ASSERT_EQ(HdrConvert_ToWorkFormat(&t.frame, &e.f, nullptr, 8, nullptr), VL_OK);
  // The sum is 8 x 255 = 2040. With the rounding term it gives 2048 >> 4 = 128; plain truncation
  // would give 127.
  EXPECT_EQ(cv::countNonZero(e.Plane(1) != 128), 0);
}

// Factor 1: an odd output's U is the mean with the previous pair, not the
// next; at the start of a row the previous pair is the pair itself.
TEST(ConvertArithmetic, Factor1ChromaTakesThePreviousPairOrItself) {
  Source s = cvtref::MakeSource(0x801, 8, 2, 1);
  const uint8_t U[4] = {10, 50, 90, 130}, V[4] = {200, 100, 20, 60};
  for (int p = 0; p < 4; ++p) {
    s.planes[1].at<uint8_t>(0, 2 * p) = U[p];
    s.planes[1].at<uint8_t>(0, 2 * p + 1) = V[p];
  }
  s.Wrap(0);
  // Left 0 has no previous pair. Left 2 has one outside the rectangle, and it is still read:
  // output 1 takes U (50 + 10) >> 1 = 30.
  for (int left : {0, 2}) {
    const IntRect r{left, 0, 7, 1};
    const IntRect a = Align(r, 1);
    Dest d(a.right - a.left + 1, 2);
    ASSERT_EQ(HdrConvert_ToWorkFormat(&s.frame, &d.f, &r, 1, nullptr), VL_OK);
    const int P = left / 2, Pm = P > 0 ? P - 1 : P;
    EXPECT_EQ(d.Plane(1).at<uint8_t>(0, 0), U[P]);
    // V mirrors U: the even output takes the mean and the odd one its own value. For left 2 this
    // is (100 + 200) >> 1 = 150.
    EXPECT_EQ(d.Plane(2).at<uint8_t>(0, 0), (V[P] + V[Pm]) >> 1);
    EXPECT_EQ(d.Plane(1).at<uint8_t>(0, 1), (U[P] + U[Pm]) >> 1);
    EXPECT_EQ(d.Plane(2).at<uint8_t>(0, 1), V[P]);
    EXPECT_EQ(d.Plane(1).at<uint8_t>(0, 3), (U[P + 1] + U[P]) >> 1);
  }
  // Packed: the last group's odd output takes its own U (no group after it).
  Source y = cvtref::MakeSource(0x501, 6, 2, 2);
  y.Wrap(0);
  Dest e(6, 2);
  ASSERT_EQ(HdrConvert_ToWorkFormat(&y.frame, &e.f, nullptr, 1, nullptr), VL_OK);
  // Group g keeps U at byte 4g + 1 and V at 4g + 3, so byte 9 is the U of group 2, which covers
  // columns 4 and 5.
  EXPECT_EQ(e.Plane(1).at<uint8_t>(0, 5), y.planes[0].at<uint8_t>(0, 9));
  EXPECT_EQ(e.Plane(2).at<uint8_t>(0, 0), y.planes[0].at<uint8_t>(0, 3));
}

TEST(ConvertDispatch, AlignsTheRectangleToTwiceTheFactor) {
  const Source big = cvtref::MakeSource(0x802, 4000, 3000, 1, 0);
  // 4000 is a multiple of 16 but 3000 is not: 187 x 16 = 2992 rows are used, giving 374 rows of
  // output rather than 375.
  Dest d(500, 374);
  ASSERT_EQ(HdrConvert_ToWorkFormat(&big.frame, &d.f, nullptr, 8, nullptr), VL_OK);
  const IntRect used{0, 0, 3999, 2991};
  ExpectSame(d, cvtref::TwoPlane(big, 8, used, 500, 374), "4000x3000");
  // One more row of output is refused; one fewer column too.
  Dest tall(500, 373), narrow(499, 374);
  EXPECT_EQ(HdrConvert_ToWorkFormat(&big.frame, &tall.f, nullptr, 8, nullptr), VL_BAD_ARG);
  EXPECT_EQ(HdrConvert_ToWorkFormat(&big.frame, &narrow.f, nullptr, 8, nullptr), VL_BAD_ARG);

  const Source s = cvtref::MakeSource(0x801, 120, 80, 2);
  const IntRect r{10, 20, 109, 59};
  struct Case {
    int k, w, h;
  } cases[] = {{2, 50, 20}, {8, 12, 4}};
  for (const Case& c : cases) {
    Dest e(c.w, c.h);
    ASSERT_EQ(HdrConvert_ToWorkFormat(&s.frame, &e.f, &r, c.k, nullptr), VL_OK) << c.k;
    // The aligned rectangle is rebuilt from the expected output size. At k = 8 the 100 x 40 input
    // keeps 96 x 32, so it ends at column 105 and row 51.
    const IntRect a{10, 20, 10 + c.w * c.k - 1, 20 + c.h * c.k - 1};
    ExpectSame(e, cvtref::TwoPlane(s, c.k, a, c.w, c.h), "rect k " + std::to_string(c.k));
  }
  // A frame 12 wide at factor 8 aligns to nothing: VL_OK, nothing written.
  const Source thin = cvtref::MakeSource(0x801, 12, 64, 3);
  Dest none(0, 8);
  EXPECT_EQ(HdrConvert_ToWorkFormat(&thin.frame, &none.f, nullptr, 8, nullptr), VL_OK);
  EXPECT_EQ(none.p[0][0], 0xA7);
}

TEST(ConvertDispatch, StatusesLeaveTheDestinationUntouched) {
  const Source s = cvtref::MakeSource(0x802, 64, 32, 4);
  Source grey = s;
  grey.fmt = 0x701;
  grey.Wrap(0);
  Source bayer = cvtref::MakeSource(0xD01, 64, 32, 5);
  Source yuyv = cvtref::MakeSource(0x501, 64, 32, 6);
  // 77 and 88 are markers, read back after the loop to show that the refused 0xD01 calls did not
  // store gains.
  HdrBayerGains g{0, 77, 88};
  struct Case {
    const ImageFrame* src;
    int k;
    IntRect rect;
    // False passes a null rectangle, which stands for the whole frame.
    bool useRect;
    // May be null for the other formats, but 0xD01 needs it: without it, factor 8 answers
    // VL_BAD_ARG.
    HdrBayerGains* gains;
    int w, h;
    i32 want;
  } cases[] = {
      {&s.frame, 0, {}, false, nullptr, 32, 16, VL_BAD_ARG},
      {&s.frame, -1, {}, false, nullptr, 32, 16, VL_BAD_ARG},
      {&s.frame, 9, {}, false, nullptr, 7, 3, VL_UNSUPPORTED},
      {&s.frame, 8, {}, false, nullptr, 8, 4, VL_OK},
      {&grey.frame, 2, {}, false, nullptr, 32, 16, VL_UNSUPPORTED},
      {&bayer.frame, 7, {}, false, &g, 8, 4, VL_UNSUPPORTED},
      {&bayer.frame, 1, {}, false, &g, 64, 32, VL_UNSUPPORTED},
      {&bayer.frame, 8, {}, false, nullptr, 8, 4, VL_BAD_ARG},
      {&s.frame, 2, {-2, 0, 29, 15}, true, nullptr, 8, 4, VL_BAD_ARG},
      {&s.frame, 2, {0, 0, 67, 15}, true, nullptr, 34, 4, VL_BAD_ARG},
      {&s.frame, 2, {0, 24, 63, 35}, true, nullptr, 16, 3, VL_BAD_ARG},
      {&yuyv.frame, 2, {1, 0, 40, 7}, true, nullptr, 20, 4, VL_BAD_ARG},  // odd first column
      {&yuyv.frame, 2, {2, 0, 41, 7}, true, nullptr, 20, 4, VL_OK},
  };
  for (const Case& c : cases) {
    Dest d(c.w, c.h);
    const i32 st = HdrConvert_ToWorkFormat(c.src, &d.f, c.useRect ? &c.rect : nullptr, c.k, c.gains);
    EXPECT_EQ(st, c.want) << "fmt " << c.src->uPixFmt << " k " << c.k;
    if (st != VL_OK) {
      EXPECT_EQ(cv::countNonZero(d.Plane(0) != 0xA7), 0) << "k " << c.k;
    }
  }
  EXPECT_EQ(g.iGainR, 77);
  EXPECT_EQ(g.iGainB, 88);
  Dest d(8, 4);
  EXPECT_EQ(HdrConvert_ToWorkFormat(nullptr, &d.f, nullptr, 8, nullptr), VL_BAD_ARG);
  EXPECT_EQ(HdrConvert_ToWorkFormat(&s.frame, nullptr, nullptr, 8, nullptr), VL_BAD_ARG);
}

// At factor 8 of 0x501 the luma of columns 1, 3, 4, 5, 7, the chroma of group
// 2 and rows 1, 2, 4, 5, 7 of every block never reach the output.
TEST(ConvertArithmetic, PackedFactor8IgnoresUnsampledBytes) {
  const Source s = cvtref::MakeSource(0x501, 32, 16, 8);
  Source t = s;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      // What remains sampled is rows 0, 3 and 6, luma columns 0, 2 and 6, and chroma groups 0, 1
      // and 3.
      const int r = y % 8, c = x % 8, g = c / 2;
      const bool rowUnused = r == 1 || r == 2 || r == 4 || r == 5 || r == 7;
      const bool lumaUnused = c == 1 || c == 3 || c == 4 || c == 5 || c == 7;
      if (rowUnused || lumaUnused) t.planes[0].at<uint8_t>(y, 2 * x) ^= 0x5A;
      // Both columns of a group reach the same U and V bytes, so only the even one flips them; a
      // second XOR would restore the old values and the test would prove nothing.
      if ((rowUnused || g == 2) && x % 2 == 0) {
        t.planes[0].at<uint8_t>(y, 4 * (x / 2) + 1) ^= 0x33;
        t.planes[0].at<uint8_t>(y, 4 * (x / 2) + 3) ^= 0x33;
      }
    }
  t.Wrap(0);
  Dest a(4, 2), b(4, 2);
  ASSERT_EQ(HdrConvert_ToWorkFormat(&s.frame, &a.f, nullptr, 8, nullptr), VL_OK);
  ASSERT_EQ(HdrConvert_ToWorkFormat(&t.frame, &b.f, nullptr, 8, nullptr), VL_OK);
  for (int p = 0; p < 3; ++p) EXPECT_TRUE(Equal(a.Plane(p), b.Plane(p))) << p;
}

}  // namespace
