// Pyramid kernels: the reductions against cv::filter2D of the 1-2-1 x 1-2-1
// kernel (BORDER_REPLICATE) sampled at even positions, the expansions
// against loops written per output sample from the doubling and bilinear
// rules (and cv::resize as a loose geometric check), and the decomposition
// against its own reconstruction identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fuse_support.h"
#include "hdrpipe/fuse/hdr_pyramid.h"
#include "pyramid_reference.h"

namespace {

using fusetest::RandomI16;
using fusetest::ReferenceBilinear;
using fusetest::ReferenceReduce;
using fusetest::ReferenceUp2x;



// The comparison yields a mask of 255 where samples differ, so the count is the number of
// differing samples and 0 means bit equality.
int CountDiff(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b); }

// Parameters are the source width and height; the destination has the halves rounded down.
class Down2xTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

// With floor halves the last sampled column is at most w - 2, so its right neighbour is still
// inside the plane. Replication is needed at the left and top alone, and for w = 33 column 32 is
// not read at all.
TEST_P(Down2xTest, MatchesBinomialFilterAtEvenPositions) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  // The range includes negative samples, so a kernel that truncates toward zero instead of
  // flooring shows up as a difference.
  const cv::Mat src = RandomI16(h, w, 11u + w * 7 + h, -4080, 4081);
  // 0x5555 is 21845, far above any weighted mean of the source samples, so a sample the kernel
  // fails to write is counted as a difference.
  cv::Mat dst(h / 2, w / 2, CV_16SC1, cv::Scalar(0x5555));
  HdrPyramid_Down2x(src.ptr<int16_t>(), w, dst.ptr<int16_t>(), w / 2, w / 2, h / 2);
  EXPECT_EQ(0, CountDiff(dst, ReferenceReduce(src, w / 2, h / 2)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Down2xTest,
                         ::testing::Values(std::make_tuple(2, 2), std::make_tuple(33, 20), std::make_tuple(64, 48),
                                           std::make_tuple(17, 31)));

// Parameters are the source width and height; the destination has the halves rounded up.
class DownHalfCeilTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Odd sides need the far-edge replication: w = 15 gives 8 columns, the last sampled at column 14,
// whose right neighbour 15 does not exist. For an even side such as 8 the last sample sits at 6
// and reads 7. On a 1 x 1 plane all nine taps hit the same sample.
TEST_P(DownHalfCeilTest, MatchesBinomialFilterWithReplicatedRightAndBottom) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  const int dw = (w + 1) / 2, dh = (h + 1) / 2;
  const cv::Mat src = RandomI16(h, w, 5u + w * 3 + h, 0, 4081);
  cv::Mat dst(dh, dw, CV_16SC1, cv::Scalar(0x5555));
  HdrPyramid_DownHalfCeil(src.ptr<int16_t>(), w, w, h, dst.ptr<int16_t>(), dw, dw, dh);
  EXPECT_EQ(0, CountDiff(dst, ReferenceReduce(src, dw, dh)));
}

// Odd and even sides, 1-pixel planes.
INSTANTIATE_TEST_SUITE_P(Sizes, DownHalfCeilTest,
                         ::testing::Values(std::make_tuple(1, 1), std::make_tuple(3, 1), std::make_tuple(15, 40),
                                           std::make_tuple(8, 7), std::make_tuple(5, 5), std::make_tuple(2, 9)));

// out[1] is centred on column 2, so that column counts twice as the centre and once more as its
// own right neighbour: (640 + 19200) >> 4 = 1240. The left edge mirrors this for out[0]: (192 +
// 640) >> 4 = 52.
TEST(DownHalfCeil, ThreeWideRowUsesTheLastColumnSumThreeTimes) {
  const int16_t row[3] = {16, 160, 1600};
  int16_t out[2] = {0, 0};
  HdrPyramid_DownHalfCeil(row, 3, 3, 1, out, 2, 2, 1);
  // c(j) = 4 s(j) in a one-row plane.
  EXPECT_EQ((4 * 160 + 3 * 4 * 1600) >> 4, out[1]);
  EXPECT_EQ((4 * 16 * 3 + 4 * 160) >> 4, out[0]);
}



// Parameters are source width and height, then destination width and height.
class Up2xTest : public ::testing::TestWithParam<std::tuple<int, int, int, int>> {};

TEST_P(Up2xTest, MatchesPerSampleRule) {
  const int sw = std::get<0>(GetParam()), sh = std::get<1>(GetParam());
  const int dw = std::get<2>(GetParam()), dh = std::get<3>(GetParam());
  // Negative samples separate the shifts from integer division in the pair means: (-3) >> 1 is -2,
  // while -3 / 2 is -1.
  const cv::Mat src = RandomI16(sh, sw, 3u + sw + 5 * sh, -3000, 4081);
  cv::Mat dst(dh, dw, CV_16SC1, cv::Scalar(0x5555));
  HdrPyramid_Up2x(src.ptr<int16_t>(), static_cast<int16_t>(sw), static_cast<int16_t>(sh), dst.ptr<int16_t>(), dw, dh);
  EXPECT_EQ(0, CountDiff(dst, ReferenceUp2x(src, dw, dh)));
}

// Exact doubling and one extra column / row / both.
INSTANTIATE_TEST_SUITE_P(Sizes, Up2xTest,
                         ::testing::Values(std::make_tuple(8, 5, 16, 10), std::make_tuple(8, 5, 17, 10),
                                           std::make_tuple(8, 5, 16, 11), std::make_tuple(16, 10, 33, 21),
                                           std::make_tuple(1, 1, 3, 3)));

// The nine outputs cover the doubled 2 x 2 part and the extra row and column. The rounding term
// must not lift a constant: (4 * 1234 + 2) >> 2 is still 1234.
TEST(Up2x, OnePixelIntoThreeByThreeIsConstant) {
  const int16_t v = 1234;
  std::vector<int16_t> dst(9, 0);
  HdrPyramid_Up2x(&v, 1, 1, dst.data(), 3, 3);
  for (int16_t d : dst) EXPECT_EQ(v, d);
}



// Parameters are source width and height, then destination width and height. The 5 x 5 to 5 x 5
// case has f = i and zero weights, so it must copy the plane.
class UpBilinearTest : public ::testing::TestWithParam<std::tuple<int, int, int, int>> {};

TEST_P(UpBilinearTest, MatchesRuleAndFollowsOpenCvLinearResize) {
  const int sw = std::get<0>(GetParam()), sh = std::get<1>(GetParam());
  const int dw = std::get<2>(GetParam()), dh = std::get<3>(GetParam());
  const cv::Mat src = RandomI16(sh, sw, 9u + sw * 13 + sh, 0, 4081);
  cv::Mat dst(dh, dw, CV_16SC1, cv::Scalar(0x5555));
  HdrPyramid_UpBilinear(src.ptr<int16_t>(), sw, sh, sw, dst.ptr<int16_t>(), dw, dh, dw);
  EXPECT_EQ(0, CountDiff(dst, ReferenceBilinear(src, dw, dh)));
  // The same half-pixel geometry as OpenCV's linear resize, up to the 8-bit
  // fractions and the truncation.
  cv::Mat fs, ref;
  src.convertTo(fs, CV_32F);
  cv::resize(fs, ref, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
  cv::Mat ours;
  dst.convertTo(ours, CV_32F);
  // A weight cut to 1/256 loses less than 4081 / 256, about 16, along one axis. Two axes can add
  // up to about 32 and the final shift drops less than 1, so 40 leaves a small margin.
  EXPECT_LE(cv::norm(ours, ref, cv::NORM_INF), 40.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UpBilinearTest,
                         ::testing::Values(std::make_tuple(8, 20, 15, 40), std::make_tuple(1, 1, 1, 2),
                                           std::make_tuple(4, 3, 7, 5), std::make_tuple(2, 2, 3, 4),
                                           std::make_tuple(5, 5, 5, 5)));

// The first position lies before the centre of the first sample: for 6 to 11 columns f = 0.5 * 6 /
// 11 - 0.5 = -0.23. Both taps then fall on sample 0, and the same happens for the rows, so the
// corner is an exact copy.
TEST(UpBilinear, FirstRowAndColumnOfAnEnlargementAreTheEdgeSample) {
  const cv::Mat src = RandomI16(4, 6, 77, 0, 4081);
  cv::Mat dst(8, 11, CV_16SC1);
  HdrPyramid_UpBilinear(src.ptr<int16_t>(), 6, 4, 6, dst.ptr<int16_t>(), 11, 8, 11);
  EXPECT_EQ(src.at<int16_t>(0, 0), dst.at<int16_t>(0, 0));
}

// The smaller side chooses the rounding for both axes, so 17 becomes 8 beside 16 but 9 beside 15.
TEST(PyramidSize, RuleSwitchesAtSixteen) {
  int w, h;
  HdrPyramid_NextSize(33, 20, &w, &h);
  EXPECT_EQ(16, w);
  EXPECT_EQ(10, h);
  HdrPyramid_NextSize(15, 40, &w, &h);
  EXPECT_EQ(8, w);
  EXPECT_EQ(20, h);
  HdrPyramid_NextSize(17, 16, &w, &h);  // m = 16: floor halves
  EXPECT_EQ(8, w);
  EXPECT_EQ(8, h);
  HdrPyramid_NextSize(17, 15, &w, &h);  // m = 15: ceil halves
  EXPECT_EQ(9, w);
  EXPECT_EQ(8, h);
}

// Owns the planes of one pyramid: g and wg hold L levels, res holds L - 1 residuals because the
// coarsest level has none, and scratch has the size of level 0.
struct Pyr {
  std::vector<cv::Mat> g, wg, res;
  cv::Mat scratch;
};

// Allocates the levels by the library's own size rule, then hands raw row pointers to the builder.
// Level 0 is a clone, so the caller's planes stay untouched and the same plane may serve as image
// and weight.
Pyr BuildPyr(const cv::Mat& img, const cv::Mat& wt, int L) {
  Pyr p;
  p.g.push_back(img.clone());
  p.wg.push_back(wt.clone());
  int w = img.cols, h = img.rows;
  for (int l = 1; l < L; ++l) {
    HdrPyramid_NextSize(w, h, &w, &h);
    // The 0x3333 fill (13107) lies above the samples used by the callers, so an unwritten level
    // cannot pass for a result.
    p.g.emplace_back(h, w, CV_16SC1, cv::Scalar(0x3333));
    p.wg.emplace_back(h, w, CV_16SC1, cv::Scalar(0x3333));
  }
  for (int l = 0; l + 1 < L; ++l) p.res.emplace_back(p.g[l].rows, p.g[l].cols, CV_16SC1, cv::Scalar(0x3333));
  p.scratch = cv::Mat(img.rows, img.cols, CV_16SC1);
  std::vector<int16_t*> g, wg, res;
  for (auto& m : p.g) g.push_back(m.ptr<int16_t>());
  for (auto& m : p.wg) wg.push_back(m.ptr<int16_t>());
  for (auto& m : p.res) res.push_back(m.ptr<int16_t>());
  // With L = 1 there are no residuals and a null pointer array is passed.
  HdrPyramid_Build(g.data(), wg.data(), res.empty() ? nullptr : res.data(), img.cols, img.rows, L,
                   p.scratch.ptr<int16_t>());
  return p;
}

TEST(PyramidBuild, LevelsAreReductionsAndResidualsReconstruct) {
  // 40 x 36 -> 20 x 18 -> 10 x 9 (large pair twice) -> 5 x 5 -> 3 x 3 (small pair).
  const cv::Mat img = RandomI16(36, 40, 21, 0, 4081), wt = RandomI16(36, 40, 22, 0, 4081);
  const int L = 5;
  Pyr p = BuildPyr(img, wt, L);
  for (int l = 0; l + 1 < L; ++l) {
    const cv::Mat& cur = p.g[l];
    const cv::Mat& next = p.g[l + 1];
    EXPECT_EQ(0, CountDiff(next, ReferenceReduce(cur, next.cols, next.rows))) << l;
    EXPECT_EQ(0, CountDiff(p.wg[l + 1], ReferenceReduce(p.wg[l], next.cols, next.rows))) << l;
    // The size of the finer level selects the expansion, as it selected the reduction. Mixing the
    // pairs would break the identity below, since Up2x expects a side of twice the source or one
    // more.
    const bool small = std::min(cur.cols, cur.rows) < 16;
    const cv::Mat up = small ? ReferenceBilinear(next, cur.cols, cur.rows) : ReferenceUp2x(next, cur.cols, cur.rows);
    cv::Mat sum;
    // Image samples and their expansions share one nonnegative 12-bit range, so the residual and
    // this sum fit 16 bits without saturating and the reconstruction must be exact.
    cv::add(up, p.res[l], sum, cv::noArray(), CV_16S);
    EXPECT_EQ(0, CountDiff(sum, cur)) << l;
  }
  EXPECT_EQ(3, p.g[4].cols);
  EXPECT_EQ(3, p.g[4].rows);
}

// Seven levels take 50 x 37 through 25 x 18, 12 x 9, 6 x 5, 3 x 3 and 2 x 2 to 1 x 1, which
// exercises both kernel pairs and odd sides. The kernel weights sum to 16, so no level may drift
// by even one.
TEST(PyramidBuild, ConstantPlaneGivesConstantLevelsAndZeroResiduals) {
  const cv::Mat img(37, 50, CV_16SC1, cv::Scalar(1776));
  Pyr p = BuildPyr(img, img, 7);
  for (const auto& g : p.g) EXPECT_EQ(0, cv::countNonZero(g != 1776));
  for (const auto& r : p.res) EXPECT_EQ(0, cv::countNonZero(r));
}

// A single level needs neither residuals nor scratch, so the null residual array must not be read
// and the scratch fill of 7 must survive.
TEST(PyramidBuild, OneLevelWritesNothing) {
  cv::Mat img = RandomI16(8, 8, 4, 0, 4081), wt = img.clone();
  const cv::Mat before = img.clone();
  int16_t* g[1] = {img.ptr<int16_t>()};
  int16_t* wg[1] = {wt.ptr<int16_t>()};
  cv::Mat scratch(8, 8, CV_16SC1, cv::Scalar(7));
  HdrPyramid_Build(g, wg, nullptr, 8, 8, 1, scratch.ptr<int16_t>());
  EXPECT_EQ(0, CountDiff(img, before));
  EXPECT_EQ(0, cv::countNonZero(scratch != 7));
}

}  // namespace
