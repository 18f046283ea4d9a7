// Tone curves: the gain table against a double-precision loop of its curve,
// the ratio logarithm against log2, the smoother's kernels against
// cv::filter2D passes and per-sample loops, the smoother's mean and store
// limits, and the local index on planes with a known answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fuse_support.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "pass_scene.h"

namespace {

using fusetest::Arena;
using fusetest::RandomI16;

// The curve written from its definition: gains centre e^(+-x tanh(i k)),
// held once the positive side reaches its limit.
std::vector<int> ReferenceGain(int strength, int centre) {
  // The table is indexed by the 16-bit pattern of a signed value: entry i holds the gain for +i
  // and entry 65536 - i the gain for -i. The fill supplies entry 0 and the flat table of a
  // strength of zero or less.
  std::vector<int> t(65536, centre);
  const double x = std::max(strength, 0) * 1.33 * 0.02;
  if (x == 0) return t;
  // The limit is truncated while the entries are rounded, so the curve can reach it although tanh
  // stays below 1. For strength 20 the limit is 1743, reached as soon as 1024 e is at least
  // 1742.5.
  const long limit = std::min(static_cast<long>(std::exp(x) * centre), 65535L);
  const double k = 1.0 / (std::pow(x + 0.0625, 0.25) * 1024.0);
  long hi = 0, lo = 0;
  for (int i = 1; i < 32768; ++i) {
    // Both sides freeze together: lo keeps the value it had when hi reached the limit, even if it
    // could still fall a little further.
    if (hi < limit) {
      const double e = std::exp(x * std::tanh(i * k));
      hi = std::min(static_cast<long>(centre * e + 0.5), 65535L);
      lo = static_cast<long>(centre / e + 0.5) & 0xffff;
    }
    t[i] = static_cast<int>(hi);
    t[65536 - i] = static_cast<int>(lo);
  }
  // -32768 has no positive partner in the loop, so it takes the last negative-side gain.
  t[32768] = static_cast<int>(lo);
  return t;
}

// Parameters are strength and centre gain; 0 and -3 cover the flat table.
class GainTableTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(GainTableTest, MatchesTheCurveForBothCopies) {
  const int s = std::get<0>(GetParam()), c = std::get<1>(GetParam());
  const std::vector<int> want = ReferenceGain(s, c);
  // The two fills differ, so an entry that neither function writes cannot match the expected value
  // in both tables.
  std::vector<u16> t(65536, 0xabcd), t2(65536, 0x1234);
  HdrCurve_GainTable(t.data(), s, c);
  HdrCurve_GainTable2(t2.data(), s, c);
  for (int i = 0; i < 65536; ++i) {
    ASSERT_EQ(want[i], t[i]) << i;
    ASSERT_EQ(want[i], t2[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Strengths, GainTableTest,
                         ::testing::Values(std::make_tuple(20, 1024), std::make_tuple(5, 1024), std::make_tuple(0, 1024),
                                           std::make_tuple(-3, 700), std::make_tuple(100, 1024),
                                           std::make_tuple(1, 1024)));

TEST(GainTable, StrengthTwentyRunsFromSixHundredTwoToItsLimit) {
  std::vector<u16> t(65536);
  HdrCurve_GainTable(t.data(), 20, 1024);
  const int limit = static_cast<int>(std::exp(0.532) * 1024);  // 1743
  EXPECT_EQ(1743, limit);
  EXPECT_EQ(1024, t[0]);
  // At i = 1 the factor is e^(0.532 tanh(1 / 899)), about 1.0006. 1024.6 rounds to 1025, and on
  // the negative side 1023.4 rounds to 1023.
  EXPECT_EQ(1025, t[1]);
  EXPECT_EQ(1023, t[65535]);
  // The positive side climbs until it reaches the limit and stays there.
  int first = 0;
  for (int i = 1; i < 32768 && !first; ++i)
    if (t[i] >= limit) first = i;
  ASSERT_GT(first, 1);
  EXPECT_LT(t[first - 1], limit);
  for (int i = first; i < 32768; ++i) ASSERT_EQ(t[first], t[i]);
  for (int i = first; i < 32768; ++i) ASSERT_EQ(t[65536 - first], t[65536 - i]);
  // Recomputes the negative side at the freezing index; 0.5945 is 0.532 + 0.0625, the sum under
  // the fourth root in ReferenceGain.
  EXPECT_EQ(static_cast<int>(1024 / std::exp(0.532 * std::tanh(first * 1.0 / (std::pow(0.5945, 0.25) * 1024))) + 0.5),
            t[65536 - first]);
  // Neighbouring entries may be equal, because the slope falls well below one step per index as
  // tanh flattens.
  for (int i = 1; i < first; ++i) ASSERT_LE(t[i - 1], t[i]);
}

// There is no result to compare; the test passes if the call returns without writing through the
// null pointer.
TEST(GainTable, NullTableIsIgnored) { HdrCurve_GainTable(nullptr, 20, 1024); }

// Inputs from 16 upwards answer 4 and inputs from 1/16 downwards answer -4. Powers of two must
// come out exact, while other values may differ from log2 by 0.003.
TEST(Log2, FollowsLog2InsideTheClamp) {
  EXPECT_DOUBLE_EQ(0.0, HdrMath_Log2(1.0));
  EXPECT_DOUBLE_EQ(1.0, HdrMath_Log2(2.0));
  EXPECT_DOUBLE_EQ(-1.0, HdrMath_Log2(0.5));
  EXPECT_DOUBLE_EQ(4.0, HdrMath_Log2(100.0));
  EXPECT_DOUBLE_EQ(4.0, HdrMath_Log2(16.0));
  EXPECT_DOUBLE_EQ(4.0, HdrMath_Log2(16.5));
  EXPECT_DOUBLE_EQ(-4.0, HdrMath_Log2(0.0625));
  EXPECT_DOUBLE_EQ(-4.0, HdrMath_Log2(0.06));
  EXPECT_DOUBLE_EQ(3.0, HdrMath_Log2(8.0));
  // The factor 1.013 spaces the samples evenly in the logarithm, about 420 of them, so each octave
  // is tested equally densely.
  for (double x = 0.07; x < 16.0; x *= 1.013) EXPECT_NEAR(std::log2(x), HdrMath_Log2(x), 0.003) << x;
}

// floor((a + b + c + d) / 4) of each 2 x 2 block from cv::filter2D.
cv::Mat FloorBlockMeans(const cv::Mat& src) {
  cv::Mat f, s;
  src.convertTo(f, CV_64F);
  // The anchor (0, 0) puts the 2 x 2 window to the right of and below its position, so sampling at
  // even positions gives disjoint blocks. An odd last row or column belongs to no block.
  cv::filter2D(f, s, CV_64F, cv::Mat::ones(2, 2, CV_64F), cv::Point(0, 0), 0, cv::BORDER_REPLICATE);
  cv::Mat out(src.rows / 2, src.cols / 2, CV_32SC1);
  // The floor keeps negative blocks apart from truncation: a block sum of -1 gives -1, not 0.
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) out.at<int>(y, x) = static_cast<int>(std::floor(s.at<double>(2 * y, 2 * x) / 4));
  return out;
}

// Parameters are width, height and the value range of the source. The ranges put the overall mean
// on both sides of the threshold of 5 and on both sides of zero.
class DownsampleTest : public ::testing::TestWithParam<std::tuple<int, int, int, int>> {};

TEST_P(DownsampleTest, BlockMeansPlusTheOffsetOfTheOddRest) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  const cv::Mat src = RandomI16(h, w, 50u + w + h, std::get<2>(GetParam()), std::get<3>(GetParam()));
  cv::Mat dst(h / 2, w / 2, CV_16SC1, cv::Scalar(0x7777));
  double mean = -1e9;
  HdrSmooth_Downsample2x(src.ptr<i16>(), w, h, dst.ptr<i16>(), w / 2, h / 2, &mean);
  const cv::Mat base = FloorBlockMeans(src);
  cv::Mat d32;
  // The subtraction is done in 32 bits so that it cannot saturate and hide a wrong offset.
  dst.convertTo(d32, CV_32S);
  const cv::Mat off = d32 - base;
  double mn, mx;
  cv::minMaxLoc(off, &mn, &mx);
  EXPECT_EQ(mn, mx);  // one offset for the whole level
  // ne counts the source pixels covered by whole blocks and Se is their sum; N and S include the
  // odd last row and column. A stored offset o therefore adds ne * o to the sum that the reduced
  // level stands for.
  const double N = static_cast<double>(w) * h, ne = 4.0 * (w / 2) * (h / 2);
  const double S = cv::sum(src)[0], Se = cv::sum(src(cv::Rect(0, 0, 2 * (w / 2), 2 * (h / 2))))[0];
  if (w % 2 == 0 && h % 2 == 0) {
    EXPECT_EQ(0, mn);
  } else if (std::abs(static_cast<long>(S) / static_cast<long>(N)) > 5) {
    EXPECT_EQ(std::trunc(S / N - Se / ne), mn);  // the overall mean minus the even part's
  } else {
    // Stepped until the reduced sum reaches the full one from its side.
    if (S < 0) {
      EXPECT_LE(ne * (mn + Se / ne), S);
      EXPECT_GT(ne * (mn + 1 + Se / ne), S);
    } else {
      // The offset is the smallest one whose reduced sum is not below S, so one step less must
      // still fall short. For a negative sum the same holds mirrored, with the largest offset
      // whose sum is not above S.
      EXPECT_GE(ne * (mn + Se / ne), S);
      EXPECT_LT(ne * (mn - 1 + Se / ne), S);
    }
  }
  // The reported mean is that of the stored samples, offset included, not that of the source.
  EXPECT_DOUBLE_EQ(cv::sum(dst)[0] / dst.total(), mean);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownsampleTest,
                         ::testing::Values(std::make_tuple(16, 12, -4000, 4000), std::make_tuple(17, 12, 0, 8000),
                                           std::make_tuple(16, 13, -9000, 100), std::make_tuple(33, 21, -3000, 3000),
                                           std::make_tuple(9, 9, -40, 30), std::make_tuple(7, 11, -20, 40),
                                           std::make_tuple(5, 3, -1, 1)));

// Five columns are more than 8 / 2, so the call must refuse the whole job: the fill of 9 and the
// preset mean of 7 both have to survive.
TEST(Downsample, DestinationLargerThanTheHalvesIsLeftAlone) {
  const cv::Mat src = RandomI16(8, 8, 3, 0, 100);
  cv::Mat dst(5, 5, CV_16SC1, cv::Scalar(9));
  double mean = 7;
  HdrSmooth_Downsample2x(src.ptr<i16>(), 8, 8, dst.ptr<i16>(), 5, 4, &mean);
  EXPECT_EQ(0, cv::countNonZero(dst != 9));
  EXPECT_EQ(7, mean);
}

// Pre-smoothing as two floor-rounded 1-2-1 passes of cv::filter2D, then the
// two-phase 4-tap interpolation per sample.
cv::Mat ReferenceUpsample(const cv::Mat& coarse, const cv::Mat& fine, double cwt, double fwt) {
  cv::Mat f, v, hsm;
  coarse.convertTo(f, CV_64F);
  // The vertical pass comes first and is floored before the horizontal one. Swapping the passes,
  // or flooring once at the end, can change a result by one.
  cv::filter2D(f, v, CV_64F, cv::Mat((cv::Mat_<double>(3, 1) << 1, 2, 1)), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  for (auto it = v.begin<double>(); it != v.end<double>(); ++it) *it = std::floor(*it / 4);
  cv::filter2D(v, hsm, CV_64F, cv::Mat((cv::Mat_<double>(1, 3) << 1, 2, 1)), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  for (auto it = hsm.begin<double>(); it != hsm.end<double>(); ++it) *it = std::floor(*it / 4);
  const int cw = coarse.cols, ch = coarse.rows;
  auto P = [&](int y, int x) { return hsm.at<double>(std::min(std::max(y, 0), ch - 1), std::min(std::max(x, 0), cw - 1)); };
  // Gives the coarse indices for output i with weights 25, 9, -1 and -1, which sum to 32. An even
  // i leans to j - 1 and an odd one to j + 1. The weighted position is (25j + 9(j - 1) - (j + 1) -
  // (j - 2)) / 32 = j - 1/4 for even i and j + 1/4 for odd.
  auto tap = [](int i, int& j25, int& j9, int& ja, int& jb) {
    const int j = i >> 1;
    j25 = j;
    if (i % 2 == 0) { j9 = j - 1; ja = j + 1; jb = j - 2; } else { j9 = j + 1; ja = j - 1; jb = j + 2; }
  };
  // The weights become 1/256 steps: 0.415 and 0.585 give 106 and 150, 0.1 and 0.9 give 26 and 230.
  // Both pairs still sum to 256, so the blend keeps a constant level.
  const int fw = static_cast<int>(256 * fwt + 0.5), cwi = static_cast<int>(256 * cwt + 0.5);
  cv::Mat out(fine.size(), CV_16SC1);
  // Columns beyond twice the coarse width repeat the last blended value and ignore their own fine
  // sample. With cw = 4 and 11 fine columns, columns 8 to 10 copy column 7.
  const int cols = std::min(fine.cols, 2 * cw);
  for (int Y = 0; Y < fine.rows; ++Y) {
    int a, b, c, d;
    tap(Y, a, b, c, d);
    // Interpolates vertically at coarse column x and floors before the horizontal step, so the
    // intermediate rows are integers. Indices outside the level are clamped inside P.
    auto I = [&](int x) {
      return static_cast<int>(std::floor((25 * P(a, x) + 9 * P(b, x) - P(c, x) - P(d, x)) / 32));
    };
    for (int X = 0; X < fine.cols; ++X) {
      if (X >= cols) {
        out.at<i16>(Y, X) = out.at<i16>(Y, cols - 1);
        continue;
      }
      int e, g, k, m;
      tap(X, e, g, k, m);
      const int up = static_cast<int>(std::floor((25.0 * I(e) + 9.0 * I(g) - I(k) - I(m)) / 32));
      out.at<i16>(Y, X) = static_cast<i16>((fine.at<i16>(Y, X) * fw + up * cwi) >> 8);
    }
  }
  return out;
}

// Parameters are coarse width and height, then fine width and height.
class UpsampleTest : public ::testing::TestWithParam<std::tuple<int, int, int, int>> {};

TEST_P(UpsampleTest, MatchesFilteredInterpolationAndBlend) {
  const int cw = std::get<0>(GetParam()), ch = std::get<1>(GetParam());
  const int w = std::get<2>(GetParam()), h = std::get<3>(GetParam());
  const cv::Mat coarse = RandomI16(ch, cw, 60u + cw, -3000, 3000);
  const cv::Mat fine = RandomI16(h, w, 61u + h, -3000, 3000);
  // The row store holds six rows of the coarse width plus 4 elements.
  std::vector<i16> store(6 * (cw + 4));
  cv::Mat out(h, w, CV_16SC1);
  HdrSmooth_UpsampleBlend(coarse.ptr<i16>(), cw, ch, fine.ptr<i16>(), out.ptr<i16>(), w, h, store.data(), 0.415, 0.585);
  EXPECT_EQ(0, cv::countNonZero(out != ReferenceUpsample(coarse, fine, 0.415, 0.585)));
  // In place on the fine level.
  cv::Mat inplace = fine.clone();
  HdrSmooth_UpsampleBlend(coarse.ptr<i16>(), cw, ch, inplace.ptr<i16>(), inplace.ptr<i16>(), w, h, store.data(), 0.1, 0.9);
  EXPECT_EQ(0, cv::countNonZero(inplace != ReferenceUpsample(coarse, fine, 0.1, 0.9)));
}

// Exact doubling, one extra row and column, wider than twice the coarse
// level, single-row and single-column levels.
INSTANTIATE_TEST_SUITE_P(Sizes, UpsampleTest,
                         ::testing::Values(std::make_tuple(8, 6, 16, 12), std::make_tuple(8, 6, 17, 13),
                                           std::make_tuple(4, 3, 11, 6), std::make_tuple(5, 1, 10, 2),
                                           std::make_tuple(1, 4, 2, 9), std::make_tuple(1, 1, 3, 3)));

TEST(Upsample, LinearRampLandsAQuarterSampleBack) {
  // Away from the edges the smoothing keeps a ramp and the taps read it at
  // j - 1/4 and j + 1/4.
  cv::Mat coarse(6, 12, CV_16SC1);
  // Steps of 128 divide evenly by the 4 and 32 of the two filters, so no floor drops anything. The
  // expected shift of a quarter sample is exactly 32.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) coarse.at<i16>(y, x) = static_cast<i16>(128 * x);
  cv::Mat fine(12, 24, CV_16SC1, cv::Scalar(0)), out(12, 24, CV_16SC1);
  std::vector<i16> store(6 * 16);
  HdrSmooth_UpsampleBlend(coarse.ptr<i16>(), 12, 6, fine.ptr<i16>(), out.ptr<i16>(), 24, 12, store.data(), 1.0, 0.0);
  // X from 6 to 17 means j from 3 to 8, whose taps reach columns 1 to 10. Their 1-2-1 smoothing
  // reads columns 0 to 11, so no edge replication enters. For X = 6 the value is 384 - 32 = 352.
  for (int X = 6; X < 18; ++X) EXPECT_EQ(128 * (X / 2) + (X % 2 == 0 ? -32 : 32), out.at<i16>(5, X)) << X;
}

// The odd height makes the reductions handle a leftover row, and the zero plane covers a mean that
// cannot serve as a divisor. The fill of 1 differs from the three tested values.
TEST(Multiscale, ConstantPlaneStaysConstant) {
  for (int v : {-2500, 0, 731}) {
    cv::Mat src(37, 52, CV_16SC1, cv::Scalar(v)), dst(37, 52, CV_16SC1, cv::Scalar(1));
    std::vector<i16> store(37 * 52 / 2);
    ASSERT_EQ(0, HdrSmooth_Multiscale(0, src.ptr<i16>(), 52, 37, dst.ptr<i16>(), 52, 37, store.data(),
                                      static_cast<i32>(store.size())));
    EXPECT_EQ(0, cv::countNonZero(dst != v)) << v;
  }
}

TEST(Multiscale, KeepsTheMeanAndRemovesDetail) {
  const int w = 96, h = 64;
  cv::Mat src(h, w, CV_16SC1);
  cv::RNG rng(5);
  // A ramp of 20 per column carries the mean and the large-scale shape; the noise of up to 600 on
  // top is the detail to be removed.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src.at<i16>(y, x) = static_cast<i16>(-2000 + 20 * x + rng.uniform(-600, 600));
  cv::Mat dst(h, w, CV_16SC1);
  std::vector<i16> store(w * h / 2);
  ASSERT_EQ(0, HdrSmooth_Multiscale(0, src.ptr<i16>(), w, h, dst.ptr<i16>(), w, h, store.data(),
                                    static_cast<i32>(store.size())));
  EXPECT_NEAR(cv::mean(src)[0], cv::mean(dst)[0], 40.0);  // 2 % of the ramp: edges extrapolate
  // Detail: the high-pass energy of the output is a small part of the input's.
  cv::Mat fs, fd, ls, ld;
  src.convertTo(fs, CV_32F);
  dst.convertTo(fd, CV_32F);
  // The Laplacian of a linear ramp is zero away from the borders, so these norms measure almost
  // nothing but the noise.
  cv::Laplacian(fs, ls, CV_32F);
  cv::Laplacian(fd, ld, CV_32F);
  EXPECT_LT(cv::norm(ld), 0.2 * cv::norm(ls));
  // In place gives the same plane.
  cv::Mat again = src.clone();
  ASSERT_EQ(0, HdrSmooth_Multiscale(0, again.ptr<i16>(), w, h, again.ptr<i16>(), w, h, store.data(),
                                    static_cast<i32>(store.size())));
  EXPECT_EQ(0, cv::countNonZero(again != dst));
}

// A side of 1 cannot be halved, so there is no coarser level to blend with and the output equals
// the input.
TEST(Multiscale, OnePixelSideIsItsOwnBase) {
  const cv::Mat src = RandomI16(1, 40, 8, -100, 100);
  cv::Mat dst(1, 40, CV_16SC1);
  std::vector<i16> store(1024);
  ASSERT_EQ(0, HdrSmooth_Multiscale(0, src.ptr<i16>(), 40, 1, dst.ptr<i16>(), 40, 1, store.data(), 1024));
  EXPECT_EQ(0, cv::countNonZero(dst != src));
}

TEST(Multiscale, StoreTooSmallAnswersNoMemoryAndLeavesTheOutput) {
  // 64 x 64 needs 32 x 32 + 16 x 16 + ... = 1365 elements of levels.
  const cv::Mat src = RandomI16(64, 64, 9, -100, 100);
  Arena arena(1 << 16);
  // 1364 is one element short of the levels alone; 6 cannot even hold the first one. In these
  // cases the output keeps its fill and the arena ends empty.
  for (int cap : {1364, 1000, 6}) {
    cv::Mat dst(64, 64, CV_16SC1, cv::Scalar(3));
    std::vector<i16> store(static_cast<size_t>(cap));
    EXPECT_EQ(4, HdrSmooth_Multiscale(arena.handle(), src.ptr<i16>(), 64, 64, dst.ptr<i16>(), 64, 64, store.data(), cap));
    EXPECT_EQ(0, cv::countNonZero(dst != 3));
    EXPECT_EQ(0u, arena.Used());
  }
  // With the levels in place, the first row store (6 x (1 + 4)) must fit too.
  cv::Mat dst(64, 64, CV_16SC1, cv::Scalar(3));
  // The walk back starts at the 1 x 1 level, whose row store takes 30 elements; 29 remain, so the
  // call fails by one. The second store has ample room, as the widest row store, for the 32-column
  // level, takes 6 x 36 = 216.
  std::vector<i16> store(1365 + 29);
  EXPECT_EQ(4, HdrSmooth_Multiscale(0, src.ptr<i16>(), 64, 64, dst.ptr<i16>(), 64, 64, store.data(), 1365 + 29));
  std::vector<i16> store2(1365 + 30 + 1024);
  EXPECT_EQ(0, HdrSmooth_Multiscale(0, src.ptr<i16>(), 64, 64, dst.ptr<i16>(), 64, 64, store2.data(), 1365 + 30 + 1024));
}

TEST(Multiscale, LevelRecordFailureLeavesNothing) {
  Arena arena(1 << 16);
  const cv::Mat src = RandomI16(32, 48, 10, -100, 100);
  cv::Mat dst(32, 48, CV_16SC1);
  // 48 x 32 needs 384 + 96 + 24 + 6 + 1 = 511 elements of levels. The 257 left cover the widest
  // row store of 6 x 28 = 168, so a lack of store should not be what produces the error code here.
  std::vector<i16> store(48 * 16);
  fusetest::EachAllocationFails(arena, [&] {
    return HdrSmooth_Multiscale(arena.handle(), src.ptr<i16>(), 48, 32, dst.ptr<i16>(), 48, 32, store.data(),
                                static_cast<i32>(store.size()));
  }, 4);
}

// A constant plane equals its own smoothed base, so the detail term vanishes and the index is the
// negated centred logarithm. For v = 0, m is 3482 and the index 2151; for v = 16383, m is 9938 and
// the index is -1076.
int ConstantIndex(int v) {
  const int m = static_cast<int>(std::log(v + 30.0) * 1024);
  return static_cast<int>((6761.438964354475 - m) * 0.5 + 512.0);
}

TEST(LocalIndex, ConstantPlaneGivesTheCentringOffsetEverywhere) {
  for (int v : {0, 200, 4095, 16383}) {
    cv::Mat luma(64, 64, CV_16SC1, cv::Scalar(v));
    cv::Mat index(64, 64, CV_16UC1, cv::Scalar(1));
    ASSERT_EQ(0, HdrTone_BuildLocalIndex(0, nullptr, luma.ptr<i16>(), 64, 64, index.ptr<u16>()));
    // The index is a signed number kept in 16 unsigned bits, so the expected value goes through
    // the same cast: -1076 is stored as 64460.
    EXPECT_EQ(0, cv::countNonZero(index != static_cast<u16>(ConstantIndex(v)))) << v;
  }
}

TEST(LocalIndex, DarkerPixelsGetLargerIndices) {
  cv::Mat luma(48, 80, CV_16SC1);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 80; ++x) luma.at<i16>(y, x) = static_cast<i16>(x < 40 ? 100 : 9000);
  cv::Mat index(48, 80, CV_16UC1);
  ASSERT_EQ(0, HdrTone_BuildLocalIndex(0, nullptr, luma.ptr<i16>(), 80, 48, index.ptr<u16>()));
  // The comparison must be signed. A bright pixel may have a negative index, which would look
  // larger than the dark one if read as unsigned.
  EXPECT_GT(static_cast<i16>(index.at<u16>(24, 5)), static_cast<i16>(index.at<u16>(24, 75)));
}

// -7 + 30 is still positive and has a smaller logarithm of its own, so equality with the index of
// 0 shows that the clamp comes before the logarithm. At the upper end 30000 must act as 16383.
TEST(LocalIndex, OutOfRangeLumaIsClampedIntoTheLogTable) {
  cv::Mat luma(40, 40, CV_16SC1, cv::Scalar(-7)), index(40, 40, CV_16UC1);
  ASSERT_EQ(0, HdrTone_BuildLocalIndex(0, nullptr, luma.ptr<i16>(), 40, 40, index.ptr<u16>()));
  EXPECT_EQ(0, cv::countNonZero(index != static_cast<u16>(ConstantIndex(0))));
  cv::Mat hi(40, 40, CV_16SC1, cv::Scalar(30000)), index2(40, 40, CV_16UC1);
  ASSERT_EQ(0, HdrTone_BuildLocalIndex(0, nullptr, hi.ptr<i16>(), 40, 40, index2.ptr<u16>()));
  EXPECT_EQ(0, cv::countNonZero(index2 != static_cast<u16>(ConstantIndex(16383))));
}

// Scratch sizes: 4n + max(n, 2048) bytes, plus the table at 5n from 262144
// elements on. Results equal the self-allocating builder's; the buffer is
// exactly that size so AddressSanitizer sees any stray access.
class LocalIndexScratch : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(LocalIndexScratch, ScratchBlockGivesTheSameIndices) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  const size_t n = static_cast<size_t>(w) * h;
  // At 262144 elements max(n, 2048) is n, so both forms start from 5n bytes; the larger one adds a
  // table of 65536 four-byte entries.
  const size_t bytes = n >= 262144 ? 5 * n + 65536 * 4 : 4 * n + std::max<size_t>(n, 2048);
  cv::Mat luma = RandomI16(h, w, 70u + w, 0, 16384);
  cv::GaussianBlur(luma, luma, cv::Size(5, 5), 0);
  // The builder takes a mutable luma pointer, so the two runs get separate copies and cannot
  // influence each other through the input.
  cv::Mat l1 = luma.clone(), l2 = luma.clone();
  cv::Mat i1(h, w, CV_16UC1), i2(h, w, CV_16UC1);
  vltest::AllocFailure none(0);  // restarts the allocation count
  ASSERT_EQ(0, HdrTone_BuildLocalIndex(0, nullptr, l1.ptr<i16>(), w, h, i1.ptr<u16>()));
  // The count of the self-allocating run is the baseline; the run with a block is judged by how
  // many fewer allocations it makes.
  const long own = MMemTest_AllocationCount();
  std::vector<uint8_t> block(bytes);
  Arena arena(1 << 20);
  vltest::AllocFailure none2(0);
  ASSERT_EQ(0, HdrTone_BuildLocalIndex(arena.handle(), block.data(), l2.ptr<i16>(), w, h, i2.ptr<u16>()));
  // The block replaces the three planes, and the table too from 262144 on.
  EXPECT_EQ(own - (n >= 262144 ? 4 : 3), MMemTest_AllocationCount());
  EXPECT_EQ(0, cv::countNonZero(i1 != i2));
  EXPECT_EQ(0u, arena.Used());
}

// Both sides of the 2050-element store rule and of the 262144-element table rule.
INSTANTIATE_TEST_SUITE_P(Sizes, LocalIndexScratch,
                         ::testing::Values(std::make_tuple(41, 50), std::make_tuple(2049, 1), std::make_tuple(50, 41),
                                           std::make_tuple(511, 512), std::make_tuple(512, 512)));

TEST(LocalIndex, SmootherOutOfStoreAnswersNoMemoryAndWritesNoIndex) {
  // A 2-row plane: one reduction level of W / 2 and a row store of
  // 6 (W / 2 + 4) must fit the 1024-element store: W = 284 does, 286 not.
  for (int w : {284, 286, 4100}) {
    cv::Mat luma = RandomI16(2, w, 80, 0, 16384), index(2, w, CV_16UC1, cv::Scalar(0x4242));
    const int rc = HdrTone_BuildLocalIndex(0, nullptr, luma.ptr<i16>(), w, 2, index.ptr<u16>());
    if (w == 284) {
      EXPECT_EQ(0, rc);
    } else {
      EXPECT_EQ(4, rc) << w;
      EXPECT_EQ(0, cv::countNonZero(index != 0x4242)) << w;
    }
  }
}

TEST(LocalIndex, EachAllocationFailingGivesNoMemoryAndLeavesNothing) {
  Arena arena(4 << 20);
  const cv::Mat luma = RandomI16(40, 60, 90, 0, 16384);
  cv::Mat index(40, 60, CV_16UC1);
  const int n = fusetest::EachAllocationFails(arena, [&] {
    // The lambda runs repeatedly, so it starts from a fresh luma copy and a refilled index plane.
    // Otherwise the result of one run could hide a partial write in another.
    cv::Mat l = luma.clone();
    index.setTo(0x4242);
    const int rc = HdrTone_BuildLocalIndex(arena.handle(), nullptr, l.ptr<i16>(), 60, 40, index.ptr<u16>());
    if (rc != 0) EXPECT_EQ(0, cv::countNonZero(index != 0x4242));
    return rc;
  }, 4);
  // The three planes and the table that LocalIndexScratch counts already make four allocations.
  EXPECT_GE(n, 4);
}

}  // namespace

namespace {

TEST(Downsample, OffsetIsSteppedUpToTheMeanOnlyWhenTheMeanIsAtMostFive) {
  // 3 x 2: the even part is zeros, column 2 carries the rest. Means 32 / 6
  // (5 in integers) and 38 / 6 (6).
  for (int v : {16, 19}) {
    // For v = 16 the first offset is 5, and 5, 6 and 7 give 20, 24 and 28, short of 32, so it
    // stops at 8. For v = 19 the integer mean is 6 and the offset stays at 6 although 24 is below
    // 38.
    const i16 src[6] = {0, 0, static_cast<i16>(v), 0, 0, static_cast<i16>(v)};
    i16 dst[1] = {0};
    double mean = 0;
    HdrSmooth_Downsample2x(src, 3, 2, dst, 1, 1, &mean);
    // o = trunc(S / N - Se / ne) first; at mean 5 it steps until 4 o >= S.
    EXPECT_EQ(v == 16 ? 8 : 6, dst[0]) << v;
  }
}

// The index of a plane from the builder's definition, with the library's
// smoother (tested above) for the two bases.
cv::Mat ReferenceIndex(const cv::Mat& luma) {
  const int w = luma.cols, h = luma.rows, n = w * h;
  cv::Mat L(h, w, CV_16SC1);
  // There is no clamp here, so the luma must already lie in the table's range of 0 to 16383.
  for (int i = 0; i < n; ++i) L.at<i16>(i) = static_cast<i16>(std::log(luma.at<i16>(i) + 30.0) * 1024);
  long total = 0;
  // The mean is truncated per row and then again over the rows, which can differ from a single
  // division. In a 2 x 2 plane with row sums 3 and 1 it gives (1 + 0) / 2 = 0, not 4 / 4 = 1.
  for (int y = 0; y < h; ++y) {
    long r = 0;
    for (int x = 0; x < w; ++x) r += L.at<i16>(y, x);
    total += r / w;
  }
  const int m = static_cast<int>(total / h);
  // After subtracting o, a pixel at the mean holds the negated centring term, which the final
  // negation turns into a positive index for a dark plane.
  const int o = static_cast<int>((6761.438964354475 - m) * 0.5 + 512.0) + m;
  L -= o;
  std::vector<i16> store(std::max(n / 2, 1024));
  cv::Mat PB(h, w, CV_16SC1), PE(h, w, CV_16SC1);
  EXPECT_EQ(0, HdrSmooth_Multiscale(0, L.ptr<i16>(), w, h, PB.ptr<i16>(), w, h, store.data(), static_cast<int>(store.size())));
  // Squares the distance from the smoothed base to get a local energy. The square is scaled by
  // 1/1024 and held at 32767, which it reaches from a distance of 5793 on, so that it fits the
  // 16-bit plane.
  for (int i = 0; i < n; ++i) {
    const long d = L.at<i16>(i) - PB.at<i16>(i);
    PE.at<i16>(i) = static_cast<i16>(std::min(d * d / 1024, 32767L));
  }
  // Smoothing the energy in place turns it into a local variance; PB stays intact because the last
  // loop needs it again.
  EXPECT_EQ(0, HdrSmooth_Multiscale(0, PE.ptr<i16>(), w, h, PE.ptr<i16>(), w, h, store.data(), static_cast<int>(store.size())));
  cv::Mat sigma(h, w, CV_32SC1);
  total = 0;
  for (int y = 0; y < h; ++y) {
    long r = 0;
    for (int x = 0; x < w; ++x) {
      // The smoother's negative taps can push the energy below zero, so such values count as zero.
      // The added 64 keeps sigma at 256 or more, which rules out a division by zero further down.
      const int e = PE.at<i16>(y, x);
      sigma.at<int>(y, x) = static_cast<int>(std::sqrt((e > 0 ? e + 64 : 64) * 1024.0));
      r += sigma.at<int>(y, x);
    }
    total += r / w;
  }
  const double s = static_cast<double>(total / h);
  // g is the overall contrast from the mean sigma, in units of 1/1024: a mean of 256 gives
  // sqrt(0.25) * 1024 = 512.
  const long g = static_cast<long>(std::sqrt(s / 1024) * 1024);
  cv::Mat out(h, w, CV_16UC1);
  for (int i = 0; i < n; ++i) {
    // The shifts cancel the scales, so the detail is multiplied by about g / sigma. With g = 512,
    // sigma = 256 and a detail of 100, d is 51200 >> 4 = 3200, and 3200 * 2048 >> 15 = 200.
    // Subtracting L then makes darker pixels larger.
    const long d = ((static_cast<long>(L.at<i16>(i)) - PB.at<i16>(i)) * g) >> 4;
    out.at<u16>(i) = static_cast<u16>(((d * (524288 / sigma.at<int>(i))) >> 15) - L.at<i16>(i));
  }
  return out;
}

TEST(LocalIndex, MatchesItsDefinitionOnAPhoto) {
  cv::Mat bright, dark;
  fusetest::PhotoBracket(120, 90, bright, dark, "aloeL.jpg");
  cv::Mat luma;
  // 255 becomes 4080, inside the logarithm's range, so the missing clamp in ReferenceIndex makes
  // no difference here.
  bright.convertTo(luma, CV_16S, 16);  // 12-bit-like values
  const cv::Mat want = ReferenceIndex(luma);
  cv::Mat index(90, 120, CV_16UC1);
  cv::Mat l = luma.clone();
  ASSERT_EQ(0, HdrTone_BuildLocalIndex(0, nullptr, l.ptr<i16>(), 120, 90, index.ptr<u16>()));
  EXPECT_EQ(0, cv::countNonZero(index != want));
}

}  // namespace

namespace {

// The smoother's level walk from its definition over the (tested) kernels:
// reduce to a side of 1, scale the top to the plane's mean, expand with the
// finer level keeping 0.9 x 0.65^k, finer stored levels rescaled to the mean.
cv::Mat ReferenceMultiscale(const cv::Mat& src) {
  const int M = HdrPlane_Mean16(src.ptr<i16>(), src.cols, src.rows);
  std::vector<cv::Mat> lv{src.clone()};
  // Level 0 has no measured mean. Its 0 makes r equal to 1 when the plane cannot be reduced at
  // all.
  std::vector<double> mean{0};
  while (lv.back().cols > 1 && lv.back().rows > 1) {
    // f points into lv and has its last use before push_back, which may move the elements.
    const cv::Mat& f = lv.back();
    cv::Mat c(f.rows / 2, f.cols / 2, CV_16SC1);
    double mn = 0;
    HdrSmooth_Downsample2x(f.ptr<i16>(), f.cols, f.rows, c.ptr<i16>(), c.cols, c.rows, &mn);
    lv.push_back(c);
    mean.push_back(mn);
  }
  // A mean of zero cannot be scaled to M, so the top level then keeps its values.
  const double r = mean.back() != 0 ? M / mean.back() : 1;
  for (auto it = lv.back().begin<i16>(); it != lv.back().end<i16>(); ++it)
    *it = static_cast<i16>(static_cast<int>(std::trunc(*it * r + 0.5)));
  // out starts as a copy of the source, so a plane with a side of 1 skips the loop and comes back
  // unchanged; the scaling above touched a clone.
  cv::Mat out = src.clone();
  // k counts upwards from the coarsest pair, so the finer level keeps 0.9 first, then 0.585, then
  // 0.38. The test l >= 1 also keeps the unsigned index from wrapping.
  for (size_t l = lv.size() - 1, k = 0; l >= 1; --l, ++k) {
    const double a = 0.9 * std::pow(0.65, static_cast<double>(k));
    std::vector<i16> rows(6 * (lv[l].cols + 4));
    cv::Mat& fine = lv[l - 1];
    // Rescaling by M / mean is folded into the weight: with M = 100 and a level mean of 90, a =
    // 0.9 becomes 1.0. The source itself already has the mean M and keeps the plain weight.
    const double fw = l - 1 == 0 ? a : (mean[l - 1] != 0 ? a * M / mean[l - 1] : a);
    // Stored levels are overwritten in place and become the coarse input of the next step. Their
    // means were recorded during the reduction, before this overwriting.
    cv::Mat& dst = l - 1 == 0 ? out : fine;
    HdrSmooth_UpsampleBlend(lv[l].ptr<i16>(), lv[l].cols, lv[l].rows, fine.ptr<i16>(), dst.ptr<i16>(), fine.cols,
                            fine.rows, rows.data(), 1 - a, fw);
  }
  return out;
}

// Parameters are width and height: even halving for several levels, odd sides that bring in the
// offset, and a narrow plane that is reduced once, from 2 x 9 to 1 x 4.
class MultiscaleRef : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(MultiscaleRef, MatchesTheLevelWalk) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  cv::Mat src = RandomI16(h, w, 33u + w, -3000, 3000);
  cv::GaussianBlur(src, src, cv::Size(7, 7), 0);
  cv::Mat dst(h, w, CV_16SC1);
  // At least 1024 elements are provided, because half the pixels of a tiny plane cannot hold the
  // row stores: 2 x 9 would give 9, while one row store for a single column takes 30.
  std::vector<i16> store(std::max(w * h / 2, 1024));
  ASSERT_EQ(0, HdrSmooth_Multiscale(0, src.ptr<i16>(), w, h, dst.ptr<i16>(), w, h, store.data(),
                                    static_cast<i32>(store.size())));
  EXPECT_EQ(0, cv::countNonZero(dst != ReferenceMultiscale(src)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MultiscaleRef,
                         ::testing::Values(std::make_tuple(96, 64), std::make_tuple(37, 23), std::make_tuple(2, 9)));

}  // namespace
