/*
 * Checks 3x3 dilation, erosion, two kinds of mean, the median and the Sobel magnitude against
 * OpenCV or against the arithmetic written out in the test. kFilters gives the kernels one call
 * shape, and Both runs an entry through the scalar and the vector path, requires equal bytes and
 * returns one result for the test to compare with its reference. Tests pick filters by index, so
 * the order of that table is part of the contract. Calls that need padded pitches, shared source
 * and destination, or bad arguments go to the kernels directly.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "common/imgprim_filter3x3.h"
#include "common/simd_switch.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

constexpr u8 kFill = 0x3C;

// A packed plane.
struct Img {
  int w, h;
  std::vector<u8> px;
  // The type of the third argument selects the constructor: 5u is a random seed, u8{77} a fill
  // value. A plain int literal would be ambiguous between the two.
  Img(int w_, int h_, uint32_t seed) : w(w_), h(h_), px(vltest::RandomBytes(static_cast<size_t>(w_) * h_, seed)) {}
  Img(int w_, int h_, u8 v) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, v) {}
  u8* data() { return px.data(); }
  u8 at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  // The Mat is a header over px without a copy, so it must not outlive this Img, and writes to
  // either show in both.
  cv::Mat mat() { return cv::Mat(h, w, CV_8UC1, px.data()); }
};

bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

cv::Rect Inner(const Img& i) { return cv::Rect(1, 1, i.w - 2, i.h - 2); }

// Outer rows and columns equal the source.
bool BorderCopied(const Img& out, const Img& src) {
  // In a plane two pixels wide or high each pixel is an outer one, so there the whole plane has to
  // match.
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x)
      if ((x == 0 || y == 0 || x == src.w - 1 || y == src.h - 1) && out.at(x, y) != src.at(x, y)) return false;
  return true;
}

using Filter = std::function<i32(Img& src, Img& dst)>;

struct Named {
  const char* name;
  Filter fn;
};

// Scratch plane shared by the filters that need one. Each Tmp call resizes and zeroes it, which
// ends the use of the pointer handed out before and keeps one path's leftovers from the next run.
std::vector<u8> g_tmp;
u8* Tmp(const Img& i) {
  g_tmp.assign(static_cast<size_t>(i.w) * i.h, 0);
  return g_tmp.data();
}

// Tests use these positions: 0 dilate, 1 erode, 2 two-pass mean, 3 one-pass mean, 4 median, 5
// Sobel. TwoByTwo also relies on entries 2 to 5 being the ones that copy a 2x2 plane.
const Named kFilters[] = {
    {"dilate", [](Img& s, Img& d) { return ImgPrim_Dilate3x3U8(s.data(), d.data(), Tmp(s), s.w, s.h); }},
    {"erode", [](Img& s, Img& d) { return ImgPrim_Erode3x3U8(s.data(), d.data(), Tmp(s), s.w, s.h); }},
    {"mean2pass", [](Img& s, Img& d) { return ImgPrim_Mean3x3U8(s.data(), d.data(), Tmp(s), s.w, s.h); }},
    {"mean9", [](Img& s, Img& d) { return ImgPrim_Mean3x3PitchU8(s.data(), d.data(), s.w, s.h, s.w, d.w); }},
    {"median", [](Img& s, Img& d) { return ImgPrim_Median3x3U8(s.data(), d.data(), s.w, s.h); }},
    {"sobel", [](Img& s, Img& d) { return ImgPrim_SobelMagnitudeU8(s.data(), d.data(), s.w, s.h); }},
};

struct Size2 {
  int w, h;
};
const Size2 kSizes[] = {{2, 2}, {3, 3}, {2, 9}, {9, 2}, {16, 16}, {17, 18}, {18, 17}, {33, 31}, {64, 5}, {101, 47}};

class Filter3x3Test : public ::testing::Test {
 protected:
  // Runs f on both paths; checks they agree byte for byte and returns the result.
  Img Both(const Named& f, Img& src) {
    // Slot 1 takes the VL_PATH_NEON result and slot 0 the other path's. Both start as kFill, so a
    // pixel that just one path writes is likely to show as a difference.
    Img out[2] = {Img(src.w, src.h, kFill), Img(src.w, src.h, kFill)};
    vltest::ForEachPath([&](VlPath p) { EXPECT_EQ(f.fn(src, out[p == VL_PATH_NEON]), 0) << f.name; });
    EXPECT_EQ(out[0].px, out[1].px) << f.name << " " << src.w << "x" << src.h;
    return out[0];
  }
};

// Window positions outside the plane are left out, which is OpenCV's default
// border for morphology: the whole plane matches.
TEST_F(Filter3x3Test, DilateErodeMatchOpenCv) {
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  for (const Size2& s : kSizes) {
    Img src(s.w, s.h, static_cast<uint32_t>(s.w * 3 + s.h));
    cv::Mat wantD, wantE;
    cv::dilate(src.mat(), wantD, k);
    cv::erode(src.mat(), wantE, k);
    EXPECT_TRUE(Same(Both(kFilters[0], src).mat(), wantD)) << s.w << "x" << s.h;
    EXPECT_TRUE(Same(Both(kFilters[1], src).mat(), wantE)) << s.w << "x" << s.h;
  }
}

TEST_F(Filter3x3Test, DilateErodeInPlace) {
  Img src(37, 21, 5u);
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::Mat want;
  cv::dilate(src.mat(), want, k);
  std::vector<u8> tmp(src.px.size());
  ASSERT_EQ(ImgPrim_Dilate3x3U8(src.data(), src.data(), tmp.data(), src.w, src.h), 0);
  EXPECT_TRUE(Same(src.mat(), want));
  // The reference is computed before the in-place call, which overwrites src. By now src holds the
  // dilated image, so this round erodes that and not the original.
  cv::erode(src.mat(), want, k);
  ASSERT_EQ(ImgPrim_Erode3x3U8(src.data(), src.data(), tmp.data(), src.w, src.h), 0);
  EXPECT_TRUE(Same(src.mat(), want));
}

// A bright dot grows to a 3x3 square, clipped at the plane's edge.
TEST_F(Filter3x3Test, DotGrowsToSquare) {
  // Erosion is the mirror case: a dark dot on a white plane grows in the same way.
  for (int dilate = 0; dilate < 2; ++dilate) {
    const u8 bg = dilate ? 0 : 255, dot = dilate ? 255 : 0;
    // px serves as both x and y. At 4 the square spans 3 to 5 in each direction; at 0 it is
    // clipped to the 2x2 corner.
    for (int px : {0, 4}) {
      Img src(9, 7, bg);
      src.px[static_cast<size_t>(px) * 9 + px] = dot;
      Img got = Both(kFilters[dilate ? 0 : 1], src);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
          EXPECT_EQ(got.at(x, y), (std::abs(x - px) <= 1 && std::abs(y - px) <= 1) ? dot : bg) << x << "," << y;
    }
  }
}

// Inside the plane the median equals OpenCV's; the outer lines are copied.
TEST_F(Filter3x3Test, MedianMatchesOpenCvInside) {
  for (const Size2& s : kSizes) {
    Img src(s.w, s.h, static_cast<uint32_t>(s.w + 100 * s.h));
    Img got = Both(kFilters[4], src);
    EXPECT_TRUE(BorderCopied(got, src));
    if (s.w < 3 || s.h < 3) continue;
    cv::Mat want;
    // OpenCV filters the outer lines too, while the kernel copies them, so the comparison is
    // limited to Inner, which needs at least 3 pixels each way.
    cv::medianBlur(src.mat(), want, 3);
    EXPECT_TRUE(Same(got.mat()(Inner(src)), want(Inner(src)))) << s.w << "x" << s.h;
  }
  // Impulse noise disappears.
  Img dot(8, 8, u8{0});
  dot.px[3 * 8 + 4] = 255;
  Img got = Both(kFilters[4], dot);
  EXPECT_TRUE(std::all_of(got.px.begin(), got.px.end(), [](u8 v) { return v == 0; }));
}

// Gx and Gy from cv::Sobel, then (|Gx| + |Gy|) >> 1 capped at 255.
TEST_F(Filter3x3Test, SobelMagnitudeFromOpenCvGradients) {
  for (const Size2& s : kSizes) {
    Img src(s.w, s.h, static_cast<uint32_t>(7 * s.w + s.h));
    Img got = Both(kFilters[5], src);
    EXPECT_TRUE(BorderCopied(got, src));
    if (s.w < 3 || s.h < 3) continue;
    cv::Mat gx, gy;
    cv::Sobel(src.mat(), gx, CV_16S, 1, 0, 3);
    cv::Sobel(src.mat(), gy, CV_16S, 0, 1, 3);
    cv::Mat want(s.h, s.w, CV_8UC1);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const int m = std::abs(gx.at<short>(y, x)) + std::abs(gy.at<short>(y, x));
        // 511 >> 1 = 255 is the last value that fits a byte; from 512 on the half would be 256 or
        // more, so the cap applies.
        want.at<u8>(y, x) = static_cast<u8>(m < 512 ? m >> 1 : 255);
      }
    EXPECT_TRUE(Same(got.mat()(Inner(src)), want(Inner(src)))) << s.w << "x" << s.h;
  }
  // Flat: 0 inside. A vertical step 0 -> 255: the two columns beside it give 255.
  Img flat(10, 6, u8{77});
  Img f = Both(kFilters[5], flat);
  EXPECT_EQ(f.at(5, 3), 0);
  Img step(10, 6, u8{0});
  for (int y = 0; y < 6; ++y)
    for (int x = 5; x < 10; ++x) step.px[static_cast<size_t>(y) * 10 + x] = 255;
  Img st = Both(kFilters[5], step);
  for (int y = 1; y < 5; ++y) {
    // At the step |Gx| = (1 + 2 + 1) x 255 = 1020 and Gy = 0, so the half is 510 and is capped.
    // The windows of columns 3 and 6 see one value only and give 0.
    EXPECT_EQ(st.at(4, y), 255);
    EXPECT_EQ(st.at(5, y), 255);
    EXPECT_EQ(st.at(3, y), 0);
    EXPECT_EQ(st.at(6, y), 0);
  }
}

// The two-pass mean against the two passes written out, including the
// truncation on a white plane (253 inside, 254 on the edges, 255 corners).
TEST_F(Filter3x3Test, TwoPassMean) {
  for (const Size2& s : kSizes) {
    Img src(s.w, s.h, static_cast<uint32_t>(s.w * s.h + 1));
    Img tmp(s.w, s.h, u8{0}), want(s.w, s.h, u8{0});
    // Columns first, then rows on the result. The order matters because each pass truncates to a
    // byte. Outer rows skip the first pass and outer columns the second.
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        tmp.px[static_cast<size_t>(y) * s.w + x] =
            (y == 0 || y == s.h - 1) ? src.at(x, y)
                                     : static_cast<u8>(((src.at(x, y - 1) + src.at(x, y) + src.at(x, y + 1)) * 85) >> 8);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        want.px[static_cast<size_t>(y) * s.w + x] =
            (x == 0 || x == s.w - 1) ? tmp.at(x, y)
                                     : static_cast<u8>(((tmp.at(x - 1, y) + tmp.at(x, y) + tmp.at(x + 1, y)) * 85) >> 8);
    EXPECT_EQ(Both(kFilters[2], src).px, want.px) << s.w << "x" << s.h;
  }
  Img white(6, 5, u8{255});
  Img got = Both(kFilters[2], white);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // Counts how many passes left the pixel alone. One pass gives (765 x 85) >> 8 = 254, a
      // second (762 x 85) >> 8 = 253, and a corner goes through neither.
      const int edges = (x == 0 || x == 5) + (y == 0 || y == 4);
      EXPECT_EQ(got.at(x, y), edges == 2 ? 255 : edges == 1 ? 254 : 253) << x << "," << y;
    }
}

// The one-pass mean with distinct padded pitches against the sum written out.
TEST_F(Filter3x3Test, OnePassMeanWithPitches) {
  for (const Size2& s : kSizes) {
    // The two pitches differ from each other and from the width, so mixing them up shifts the rows
    // and fails the comparison.
    const int sp = s.w + 5, dp = s.w + 3;
    std::vector<u8> src = vltest::RandomBytes(static_cast<size_t>(sp) * s.h, static_cast<uint32_t>(s.w + s.h));
    std::vector<u8> out[2];
    vltest::ForEachPath([&](VlPath p) {
      std::vector<u8>& o = out[p == VL_PATH_NEON];
      o.assign(static_cast<size_t>(dp) * s.h, kFill);
      ASSERT_EQ(ImgPrim_Mean3x3PitchU8(src.data(), o.data(), s.w, s.h, sp, dp), 0);
    });
    EXPECT_EQ(out[0], out[1]);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < dp; ++x) {
        const u8 got = out[0][static_cast<size_t>(y) * dp + x];
        if (x >= s.w) {
          EXPECT_EQ(got, kFill);
          continue;
        }
        int want = src[static_cast<size_t>(y) * sp + x];
        if (x > 0 && y > 0 && x < s.w - 1 && y < s.h - 1) {
          int sum = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) sum += src[static_cast<size_t>(y + dy) * sp + x + dx];
          // 28 / 256 is slightly less than 1 / 9, so white darkens: (2295 x 28) >> 8 = 251, the
          // value expected below.
          want = (sum * 28) >> 8;
        }
        EXPECT_EQ(got, want) << s.w << "x" << s.h << " at " << x << "," << y;
      }
  }
  Img white(5, 4, u8{255});
  Img got = Both(kFilters[3], white);
  EXPECT_EQ(got.at(2, 2), 251);
  EXPECT_EQ(got.at(0, 2), 255);
  EXPECT_EQ(got.at(2, 0), 255);
}

// 2x2: morphology takes the extreme of all four; the others copy the plane.
TEST_F(Filter3x3Test, TwoByTwo) {
  Img src(2, 2, 9u);
  const u8 mx = *std::max_element(src.px.begin(), src.px.end());
  const u8 mn = *std::min_element(src.px.begin(), src.px.end());
  EXPECT_EQ(Both(kFilters[0], src).px, std::vector<u8>(4, mx));
  EXPECT_EQ(Both(kFilters[1], src).px, std::vector<u8>(4, mn));
  for (int i = 2; i < 6; ++i) EXPECT_EQ(Both(kFilters[i], src).px, src.px) << kFilters[i].name;
}

TEST_F(Filter3x3Test, ArgumentErrorsWriteNothing) {
  Img src(8, 8, 3u);
  std::vector<u8> tmp(64, kFill);
  // The last case combines a null source with a 1x1 size and expects -1: pointers are checked
  // before sizes.
  struct Case {
    bool nullSrc, nullDst, nullTmp;
    int w, h;
    i32 want;
  } cases[] = {{true, false, false, 8, 8, -1}, {false, true, false, 8, 8, -1}, {false, false, true, 8, 8, -1},
               {false, false, false, 1, 8, -2}, {false, false, false, 8, 1, -2}, {false, false, false, 0, 0, -2},
               {true, false, false, 1, 1, -1}};
  for (const Case& c : cases) {
    Img dst(8, 8, kFill);
    const u8* s = c.nullSrc ? nullptr : src.data();
    u8* d = c.nullDst ? nullptr : dst.data();
    u8* t = c.nullTmp ? nullptr : tmp.data();
    EXPECT_EQ(ImgPrim_Dilate3x3U8(s, d, t, c.w, c.h), c.want);
    EXPECT_EQ(ImgPrim_Erode3x3U8(s, d, t, c.w, c.h), c.want);
    EXPECT_EQ(ImgPrim_Mean3x3U8(s, d, t, c.w, c.h), c.want);
    // These three take no scratch plane, so a case whose one error is a null tmp would be a valid
    // call for them and would write to dst.
    if (!c.nullTmp) {
      EXPECT_EQ(ImgPrim_Mean3x3PitchU8(s, d, c.w, c.h, 8, 8), c.want);
      EXPECT_EQ(ImgPrim_Median3x3U8(s, d, c.w, c.h), c.want);
      EXPECT_EQ(ImgPrim_SobelMagnitudeU8(s, d, c.w, c.h), c.want);
    }
    EXPECT_TRUE(std::all_of(dst.px.begin(), dst.px.end(), [](u8 v) { return v == kFill; }));
    EXPECT_TRUE(std::all_of(tmp.begin(), tmp.end(), [](u8 v) { return v == kFill; }));
  }
}

}  // namespace
