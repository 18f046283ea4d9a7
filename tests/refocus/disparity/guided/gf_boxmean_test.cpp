/*
 * Checks the box mean filters and the bilinear resizers of gf_boxmean.h against references that
 * share none of their code. The integer means and the 8-bit resize must equal a direct evaluation
 * written here, while float results are held to OpenCV within a small tolerance. A resize first
 * builds a table from the two sizes, which the resizer and the reference rule then both read. Most
 * tests split the output rows into bands, since a result must not depend on where a band starts.
 * Separate tests call the _C and _NEON variants directly and require identical output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/gf_boxmean.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

struct BoxCase {
  int rows, cols, radius;
};

class BoxMeanTest : public vltest::PathAndParamTest<BoxCase> {};

// Exact window sum by the clamped-window rule.
template <typename T>
std::vector<int64_t> WindowSums(const cv::Mat& src, int R) {
  // Sums stay integers, so the reference has no rounding of its own. The largest window here has
  // 25 * 25 = 625 samples, and with 16-bit samples near 65000 that gives about 40.6 million.
  std::vector<int64_t> out(static_cast<size_t>(src.rows) * src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      int64_t s = 0;
      // Clamping repeats the edge samples, so the window always holds (2R + 1)^2 terms and the
      // divisor is the same at borders, even where the window is larger than the image.
      for (int i = -R; i <= R; ++i)
        for (int j = -R; j <= R; ++j)
          s += src.at<T>(std::clamp(y + i, 0, src.rows - 1), std::clamp(x + j, 0, src.cols - 1));
      out[static_cast<size_t>(y) * src.cols + x] = s;
    }
  return out;
}

// Runs a filter over the rows in uneven bands (each band its own cells).
template <typename Fn>
cv::Mat Banded(const cv::Mat& src, int R, const std::vector<int>& cuts, Fn fn) {
  // The mean of unsigned samples cannot be -1, so a row that no band writes shows up in the
  // comparison.
  cv::Mat dst(src.rows, src.cols, CV_32F, cv::Scalar(-1));
  // The bands use this buffer in turn and it is not cleared between them, so a filter that
  // expected zeroed cells would fail from the second band on.
  std::vector<u32> cells(src.cols + 2 * R + 1);
  int first = 0;
  for (int c : cuts) {
    // Cuts need not increase. Five rows give cuts 1, 1, 3 and so an empty band [1, 1); a single
    // row gives 1, 0, 1 and the calls (0, 1), (1, 0), (0, 1), (1, 1), so a filter must also accept
    // end <= first.
    const int end = std::min(c, src.rows);
    fn(src, dst, first, end, cells.data());
    first = end;
  }
  fn(src, dst, first, src.rows, cells.data());
  return dst;
}

TEST_P(BoxMeanTest, IntegerMeansAreExactWindowSumsAndIgnoreBands) {
  const BoxCase c = Param();
  const int N = 2 * c.radius + 1;
  // The expected value is the sum times this rounded reciprocal, not the sum divided by N * N; the
  // two can differ in the last bit, and the comparison below is exact.
  const float scale = 1.0f / static_cast<float>(N * N);
  const cv::Mat p8 = vltest::RandomMat(c.rows, c.cols, CV_8U, 11u + c.rows);
  const cv::Mat p16 = vltest::RandomMat(c.rows, c.cols, CV_16U, 12u + c.cols, 0, 65026);
  const std::vector<int> cuts = {1, c.rows / 3, c.rows / 2 + 1};
  auto run8 = [&](const cv::Mat& s, cv::Mat& d, int a, int b, u32* cells) {
    BoxMeanFilterU8(s.ptr<u8>(), static_cast<int>(s.step), d.ptr<f32>(), d.cols, s.rows, s.cols, a, b, c.radius,
                    cells);
  };
  // The 16-bit source stride is passed in samples, not bytes; the 8-bit call can use step because
  // there the two are equal.
  auto run16 = [&](const cv::Mat& s, cv::Mat& d, int a, int b, u32* cells) {
    BoxMeanFilterU16(s.ptr<u16>(), s.cols, d.ptr<f32>(), d.cols, s.rows, s.cols, a, b, c.radius, cells);
  };
  const cv::Mat m8 = Banded(p8, c.radius, cuts, run8), m16 = Banded(p16, c.radius, cuts, run16);
  const auto s8 = WindowSums<u8>(p8, c.radius), s16 = WindowSums<u16>(p16, c.radius);
  for (int y = 0; y < c.rows; ++y)
    for (int x = 0; x < c.cols; ++x) {
      const size_t i = static_cast<size_t>(y) * c.cols + x;
      ASSERT_EQ(m8.at<f32>(y, x), scale * static_cast<f32>(s8[i])) << y << "," << x;
      // Sums above 2^24 = 16777216 are rounded when converted to float. Equality therefore needs
      // the filter to keep the sum in integers and round just twice, at the conversion and at the
      // product.
      ASSERT_EQ(m16.at<f32>(y, x), scale * static_cast<f32>(s16[i])) << y << "," << x;
    }
}

TEST_P(BoxMeanTest, FloatMeanFollowsReplicatedBoxFilter) {
  const BoxCase c = Param();
  const cv::Mat src = vltest::RandomMat(c.rows, c.cols, CV_32F, 13u, -300, 300);
  cv::Mat ref;
  // BORDER_REPLICATE is the same rule as the clamped window. Float sums depend on the order of the
  // additions, hence a tolerance instead of equality.
  cv::boxFilter(src, ref, CV_32F, cv::Size(2 * c.radius + 1, 2 * c.radius + 1), cv::Point(-1, -1), true,
                cv::BORDER_REPLICATE);
  cv::Mat dst(c.rows, c.cols, CV_32F);
  std::vector<f32> cells(c.cols + 2 * c.radius + 1);
  BoxMeanFilterF32(src.ptr<f32>(), c.cols, dst.ptr<f32>(), c.cols, c.rows, c.cols, 0, c.rows, c.radius,
                   cells.data());
  EXPECT_LE(cv::norm(dst, ref, cv::NORM_INF), 2e-3);
}

TEST_P(BoxMeanTest, VectorPathMatchesScalarBytes) {
  const BoxCase c = Param();
  const cv::Mat p8 = vltest::RandomMat(c.rows, c.cols, CV_8U, 21u);
  const cv::Mat p16 = vltest::RandomMat(c.rows, c.cols, CV_16U, 22u, 0, 65026);
  const cv::Mat f = vltest::RandomMat(c.rows, c.cols, CV_32F, 23u, -100, 100);
  std::vector<u32> cells(c.cols + 2 * c.radius + 1);
  cv::Mat a(c.rows, c.cols, CV_32F), b(c.rows, c.cols, CV_32F);
  // Both variants get the same two bands, so a rounding difference caused by the start row cannot
  // be mistaken for a path difference. The bands cover all rows, which matters because a and b
  // start uninitialised; with one row the first band is empty.
  const int mid = c.rows / 2;
  for (int k = 0; k < 3; ++k) {
    for (int band = 0; band < 2; ++band) {
      const int s = band ? mid : 0, e = band ? c.rows : mid;
      if (k == 0) {
        BoxMeanFilterU8_C(p8.ptr<u8>(), c.cols, a.ptr<f32>(), c.cols, c.rows, c.cols, s, e, c.radius, cells.data());
        BoxMeanFilterU8_NEON(p8.ptr<u8>(), c.cols, b.ptr<f32>(), c.cols, c.rows, c.cols, s, e, c.radius,
                             cells.data());
      } else if (k == 1) {
        BoxMeanFilterU16_C(p16.ptr<u16>(), c.cols, a.ptr<f32>(), c.cols, c.rows, c.cols, s, e, c.radius,
                           cells.data());
        BoxMeanFilterU16_NEON(p16.ptr<u16>(), c.cols, b.ptr<f32>(), c.cols, c.rows, c.cols, s, e, c.radius,
                              cells.data());
      } else {
        f32* fc = reinterpret_cast<f32*>(cells.data());
        BoxMeanFilterF32_C(f.ptr<f32>(), c.cols, a.ptr<f32>(), c.cols, c.rows, c.cols, s, e, c.radius, fc);
        BoxMeanFilterF32_NEON(f.ptr<f32>(), c.cols, b.ptr<f32>(), c.cols, c.rows, c.cols, s, e, c.radius, fc);
      }
    }
    ASSERT_EQ(std::memcmp(a.data, b.data, a.total() * 4), 0) << "kind " << k;
  }
}

// The shapes include a single pixel, a single row and column, a window taller than the image (9
// over 5 rows) and radius 0, where the mean is the sample itself.
INSTANTIATE_TEST_SUITE_P(Shapes, BoxMeanTest,
                         ::testing::Combine(::testing::ValuesIn(vltest::kCpuPaths),
                                            ::testing::Values(BoxCase{1, 1, 2}, BoxCase{1, 29, 3}, BoxCase{23, 1, 2},
                                                              BoxCase{5, 40, 4}, BoxCase{37, 53, 0},
                                                              BoxCase{41, 67, 5}, BoxCase{30, 90, 12})));

// For R = 3 the offsets -3 to 0 all clamp to index 0, so the corner fills 4 * 4 = 16 of the 49
// window positions and the mean is 255 * 16 / 49, about 83.27.
TEST(BoxMean, CornerPixelCountsAsOftenAsItsClampedWindowHoldsIt) {
  const int R = 3, N = 2 * R + 1;
  cv::Mat src(12, 12, CV_8U, cv::Scalar(0));
  src.at<u8>(0, 0) = 255;
  cv::Mat dst(12, 12, CV_32F);
  std::vector<u32> cells(12 + 2 * R + 1);
  BoxMeanFilterU8(src.ptr<u8>(), 12, dst.ptr<f32>(), 12, 12, 12, 0, 12, R, cells.data());
  EXPECT_EQ(dst.at<f32>(0, 0), (1.0f / (N * N)) * static_cast<f32>(255 * (R + 1) * (R + 1)));
}

// ---------------------------------------------------------------------------
// Resize tables and resizers.

std::vector<u32> Q7Table(int srcW, int srcH, int dstW, int dstH) {
  // Word 0 is the number of leading columns that blend with their right neighbour; dstW column
  // entries follow, then dstH row entries. An entry holds the source index in its low 16 bits and
  // the neighbour's weight, in 128ths, in the high 16. Sizes go in width first, whereas the
  // resizers take height first.
  std::vector<u32> t(ResizeTableQ7_Bytes(dstW, dstH) / 4 + 1);
  ResizeTable_BuildQ7(srcW, srcH, dstW, dstH, t.data());
  return t;
}

// Pixel centres are aligned: x maps to (x + 0.5) * 4 - 0.5 = 4x + 1.5, which is index 4x + 1 with
// weight 0.5 * 128 = 64.
TEST(ResizeTable, QuarterReductionSamplesBetweenTheMiddlePixels) {
  const auto t = Q7Table(16, 16, 4, 4);
  EXPECT_EQ(t[0], 4u);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(t[1 + x] & 0xFFFF, static_cast<u32>(4 * x + 1));
    EXPECT_EQ(t[1 + x] >> 16, 64u);
    EXPECT_EQ(t[1 + 4 + x] & 0xFFFF, static_cast<u32>(4 * x + 1));
  }
}

// Here x maps to (x + 0.5) / 4 - 0.5. Columns 0 and 1 fall below 0 and clamp to sample 0; column 2
// lands on 0.125, weight 16; columns 14 and 15 land past sample 3 and clamp to it.
TEST(ResizeTable, EnlargementClampsBothEnds) {
  const auto t = Q7Table(4, 4, 16, 16);
  EXPECT_EQ(t[1 + 0], 0u);
  EXPECT_EQ(t[1 + 1], 0u);
  EXPECT_EQ(t[1 + 2], 16u << 16);
  EXPECT_EQ(t[1 + 14], 3u);
  EXPECT_EQ(t[1 + 15], 3u);
  // Columns 0 to 13 may read a right neighbour, including the two clamped at the left with weight
  // 0. From column 14 on the index is 3 and there is no sample 4 to read.
  EXPECT_EQ(t[0], 14u);
  std::vector<u32> f(ResizeTableF32_Bytes(16, 16) / 4 + 1);
  ResizeTable_BuildF32(4, 4, 16, 16, f.data());
  // The float table keeps indices and weights in separate arrays: the count, 16 column indices,
  // then 16 column weights as plain fractions.
  const i32* idx = reinterpret_cast<const i32*>(f.data() + 1);
  const f32* w = reinterpret_cast<const f32*>(f.data() + 1 + 16);
  EXPECT_EQ(f[0], 14u);
  EXPECT_EQ(idx[1], 0);
  EXPECT_EQ(w[1], 0.0f);
  EXPECT_EQ(idx[2], 0);
  EXPECT_EQ(w[2], 0.125f);
  EXPECT_EQ(idx[15], 3);
  EXPECT_EQ(w[15], 0.0f);
}

// The 8-bit resize straight from its rule, per destination pixel.
cv::Mat ResizeU8Rule(const cv::Mat& src, int dstW, int dstH, const std::vector<u32>& t) {
  cv::Mat d(dstH, dstW, CV_8U);
  const u32 count = t[0];
  // Returns the horizontal blend scaled by 128. Columns from count on take the sample alone, since
  // row[i + 1] would lie past the row's end.
  auto h = [&](int r, int x) {
    const int i = t[1 + x] & 0xFFFF, w = t[1 + x] >> 16;
    const u8* row = src.ptr<u8>(r);
    return x < static_cast<int>(count) ? (row[i + 1] - row[i]) * w + row[i] * 128 : row[i] * 128;
  };
  for (int y = 0; y < dstH; ++y) {
    const int iy = t[1 + dstW + y] & 0xFFFF, wy = t[1 + dstW + y] >> 16;
    for (int x = 0; x < dstW; ++x) {
      // The last source row has no row below it to blend with. With wy = 0 both branches give the
      // same value. Example: a = 1920 (15), b = 3200 (25) and wy = 16 give (20480 + 245760 + 8192)
      // >> 14 = 16, for an exact 16.25.
      if (wy != 0 && iy < src.rows - 1) {
        const int a = h(iy, x), b = h(iy + 1, x);
        d.at<u8>(y, x) = static_cast<u8>(((b - a) * wy + a * 128 + 8192) >> 14);
      } else {
        d.at<u8>(y, x) = static_cast<u8>((h(iy, x) + 64) >> 7);
      }
    }
  }
  return d;
}

// Width comes before height here, the reverse of BoxCase.
struct ResizeCase {
  int srcW, srcH, dstW, dstH;
};

class ResizeTest : public vltest::PathAndParamTest<ResizeCase> {};

TEST_P(ResizeTest, U8FollowsItsRuleAndOpenCvAndF32FollowsOpenCv) {
  const ResizeCase c = Param();
  const cv::Mat src = vltest::RandomMat(c.srcH, c.srcW, CV_8U, 31u);
  auto t = Q7Table(c.srcW, c.srcH, c.dstW, c.dstH);
  cv::Mat dst(c.dstH, c.dstW, CV_8U);
  // Uneven bands, each with its own scratch slot.
  const int cut = c.dstH / 3;
  // Both bands read the same table. A destination of one row makes cut 0 and the first band empty.
  ResizeBilinearU8(src.ptr<u8>(), c.srcH, c.srcW, dst.ptr<u8>(), c.dstW, c.dstH, c.dstW, 0, cut, 0, t.data());
  ResizeBilinearU8(src.ptr<u8>(), c.srcH, c.srcW, dst.ptr<u8>(), c.dstW, c.dstH, c.dstW, cut, c.dstH, 7, t.data());
  EXPECT_EQ(cv::norm(dst, ResizeU8Rule(src, c.dstW, c.dstH, t), cv::NORM_INF), 0);
  cv::Mat ref;
  cv::resize(src, ref, cv::Size(c.dstW, c.dstH), 0, 0, cv::INTER_LINEAR);
  // Weights come in steps of 1/128, and one step shifts a blend of 0 and 255 by about 2 levels, so
  // exact agreement with OpenCV cannot be expected.
  EXPECT_LE(cv::norm(dst, ref, cv::NORM_INF), 2);

  cv::Mat fsrc;
  // The factor gives the float source fractional values.
  src.convertTo(fsrc, CV_32F, 0.37);
  std::vector<u32> ft(ResizeTableF32_Bytes(c.dstW, c.dstH) / 4 + 1);
  ResizeTable_BuildF32(c.srcW, c.srcH, c.dstW, c.dstH, ft.data());
  cv::Mat fdst(c.dstH, c.dstW, CV_32F);
  ResizeBilinearF32(fsrc.ptr<f32>(), c.srcH, c.srcW, fdst.ptr<f32>(), c.dstW, c.dstH, c.dstW, 0, cut, 3, ft.data());
  ResizeBilinearF32(fsrc.ptr<f32>(), c.srcH, c.srcW, fdst.ptr<f32>(), c.dstW, c.dstH, c.dstW, cut, c.dstH, 4,
                    ft.data());
  cv::Mat fref;
  cv::resize(fsrc, fref, cv::Size(c.dstW, c.dstH), 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(cv::norm(fdst, fref, cv::NORM_INF), 1e-3);
}

// Equal neighbours make the weighted difference zero whatever the weights are, leaving 173 * 128,
// which the final rounding shift must bring back to exactly 173.
TEST_P(ResizeTest, ConstantPlaneStaysConstant) {
  const ResizeCase c = Param();
  const cv::Mat src(c.srcH, c.srcW, CV_8U, cv::Scalar(173));
  auto t = Q7Table(c.srcW, c.srcH, c.dstW, c.dstH);
  cv::Mat dst(c.dstH, c.dstW, CV_8U);
  ResizeBilinearU8(src.ptr<u8>(), c.srcH, c.srcW, dst.ptr<u8>(), c.dstW, c.dstH, c.dstW, 0, c.dstH, 0, t.data());
  EXPECT_EQ(cv::countNonZero(dst != 173), 0);
}

// Reducing 9 rows to 3 maps y to 3y + 1 exactly, so its row weights are 0, while the one-row
// source never has a second row to blend.
INSTANTIATE_TEST_SUITE_P(Sizes, ResizeTest,
                         ::testing::Combine(::testing::ValuesIn(vltest::kCpuPaths),
                                            ::testing::Values(ResizeCase{64, 48, 32, 24}, ResizeCase{63, 47, 31, 23},
                                                              ResizeCase{31, 23, 63, 47}, ResizeCase{16, 9, 4, 3},
                                                              ResizeCase{5, 7, 37, 29}, ResizeCase{40, 1, 13, 1})));

TEST(Resize, VectorPathMatchesScalarBytes) {
  for (const ResizeCase c : {ResizeCase{101, 77, 50, 38}, ResizeCase{50, 38, 101, 77}}) {
    const cv::Mat src = vltest::RandomMat(c.srcH, c.srcW, CV_8U, 41u);
    auto t = Q7Table(c.srcW, c.srcH, c.dstW, c.dstH);
    cv::Mat a(c.dstH, c.dstW, CV_8U), b(c.dstH, c.dstW, CV_8U);
    ResizeBilinearU8_C(src.ptr<u8>(), c.srcH, c.srcW, a.ptr<u8>(), c.dstW, c.dstH, c.dstW, 0, c.dstH, 0, t.data());
    ResizeBilinearU8_NEON(src.ptr<u8>(), c.srcH, c.srcW, b.ptr<u8>(), c.dstW, c.dstH, c.dstW, 0, c.dstH, 0,
                          t.data());
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
    cv::Mat fs;
    src.convertTo(fs, CV_32F, 1.7);
    std::vector<u32> ft(ResizeTableF32_Bytes(c.dstW, c.dstH) / 4 + 1);
    ResizeTable_BuildF32(c.srcW, c.srcH, c.dstW, c.dstH, ft.data());
    cv::Mat fa(c.dstH, c.dstW, CV_32F), fb(c.dstH, c.dstW, CV_32F);
    ResizeBilinearF32_C(fs.ptr<f32>(), c.srcH, c.srcW, fa.ptr<f32>(), c.dstW, c.dstH, c.dstW, 0, c.dstH, 1, ft.data());
    ResizeBilinearF32_NEON(fs.ptr<f32>(), c.srcH, c.srcW, fb.ptr<f32>(), c.dstW, c.dstH, c.dstW, 0, c.dstH, 1,
                           ft.data());
    // Comparing bytes demands the same rounding at each step, so a fused multiply-add in just one
    // variant could break it.
    EXPECT_EQ(std::memcmp(fa.data, fb.data, fa.total() * 4), 0);
  }
}

}  // namespace
