/*
 * Checks the render's summed-area tables and signed weighted products against references worked
 * out independently with OpenCV. A table case fills the context's luma and chroma, lets
 * Render_SetupDefault set the diameters, and takes the margin r from them. The weights are then
 * passed both as a padded plane and as a view of its interior. The setup must come before the
 * padded plane is sized, because r depends on it. Further cases cover constant weights, refused
 * allocations and the products alone.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/render/render_sat.h"
#include "refocus/render/render_setup.h"
#include "refocus/render/weighted_value.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/render_fixture.h"

namespace {

// Exclusive summed-area table of X (any depth) by cv::integral in doubles,
// taken modulo 2^32 as the 32-bit tables hold it.
cv::Mat Sat32(const cv::Mat& X) {
  // Doubles hold these integer sums exactly, since they stay far below 2^53, so the reference
  // loses nothing before the reduction to 32 bits.
  cv::Mat d;
  X.convertTo(d, CV_64FC(X.channels()));
  cv::Mat s;
  cv::integral(d, s, CV_64F);
  cv::Mat out(s.size(), CV_32SC(X.channels()));
  const int n = s.cols * X.channels();
  // The value goes through i64 and u32 to keep its low 32 bits: 2^32 + 5 becomes 5. Converting an
  // out-of-range double straight to i32 would be undefined.
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < n; ++x)
      out.ptr<i32>(y)[x] = static_cast<i32>(static_cast<u32>(static_cast<u64>(static_cast<i64>(s.ptr<double>(y)[x]))));
  return out;
}

// Size and type are tested first because comparing mismatched matrices throws instead of giving
// false.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a != b, cv::NORM_L1) == 0;
}

struct SatCase {
  int W, H, level;
  int wLo, wHi;
};

// The TEST_F cases below share this fixture but must not call GetParam(), which has no value
// there.
class SumTables : public vltest::PooledTest, public ::testing::WithParamInterface<SatCase> {};

// All four tables against cv::integral of the padded planes written from the
// rule: weights with a zero margin, luma and chroma reflected, half weights
// as rounded 2x2 means with a reflected margin.
TEST_P(SumTables, MatchIntegralsOfThePaddedPlanes) {
  const SatCase c = GetParam();
  vltest::RenderCtx ctx(pool_);
  ctx->matLuma = vltest::RandomMat(c.H, c.W, CV_8UC1, 1);
  ctx->matChroma = vltest::RandomMat(c.H / 2, c.W / 2, CV_8UC2, 2);
  Render_SetupDefault(ctx.get(), c.level);
  // The chroma margin is half the luma margin, rounded down but at least 1: r = 5 gives 2, r = 1
  // gives 1.
  const int r = ctx->iLumaDiam / 2, r2 = std::max(r / 2, 1);
  // The margin starts at -7 so that any cell the build fails to zero shows up in the comparison.
  cv::Mat padded(c.H + 2 * r, c.W + 2 * r, CV_16SC1, cv::Scalar(-7));
  cv::Mat weights = padded(cv::Rect(r, r, c.W, c.H));
  vltest::RandomMat(c.H, c.W, CV_16SC1, 3, c.wLo, c.wHi).copyTo(weights);
  ASSERT_EQ(Render_BuildSumTables(ctx.get(), &ctx->matLuma, &ctx->matChroma, &weights, &padded, r), 0);

  cv::Mat Wp;
  cv::copyMakeBorder(weights, Wp, r, r, r, r, cv::BORDER_CONSTANT, cv::Scalar(0));
  EXPECT_TRUE(Same(padded, Wp));  // the margin is filled in place
  cv::Mat Lp, L64, W64;
  cv::copyMakeBorder(ctx->matLuma, Lp, r, r, r, r, cv::BORDER_REFLECT_101);
  Lp.convertTo(L64, CV_64F);
  Wp.convertTo(W64, CV_64F);
  EXPECT_TRUE(Same(ctx->matLumaWeightSum, Sat32(Wp)));
  EXPECT_TRUE(Same(ctx->matLumaSum, Sat32(L64.mul(W64))));

  // Odd sizes round down: 37 x 29 weights give 18 x 14 halves, and the last row and column are not
  // used.
  cv::Mat Wh(c.H / 2, c.W / 2, CV_64F);
  for (int y = 0; y < Wh.rows; ++y)
    for (int x = 0; x < Wh.cols; ++x) {
      const int s = weights.at<i16>(2 * y, 2 * x) + weights.at<i16>(2 * y, 2 * x + 1) +
                    weights.at<i16>(2 * y + 1, 2 * x) + weights.at<i16>(2 * y + 1, 2 * x + 1);
      // Ties round up: weights 1, 1, 2, 2 sum to 6 and give 2.
      Wh.at<double>(y, x) = (s + 2) >> 2;
    }
  cv::Mat Whp, Cp, C64;
  cv::copyMakeBorder(Wh, Whp, r2, r2, r2, r2, cv::BORDER_REFLECT_101);
  cv::copyMakeBorder(ctx->matChroma, Cp, r2, r2, r2, r2, cv::BORDER_REFLECT_101);
  Cp.convertTo(C64, CV_64FC2);
  cv::Mat Wh2;
  cv::merge(std::vector<cv::Mat>{Whp, Whp}, Wh2);
  EXPECT_TRUE(Same(ctx->matChromaWeightSum, Sat32(Whp)));
  EXPECT_TRUE(Same(ctx->matChromaSum, Sat32(C64.mul(Wh2))));

  // New values with the same padded weights: only the value tables change,
  // to what a full build from those values gives.
  const cv::Mat weightSum = ctx->matLumaWeightSum.clone();
  const cv::Mat luma2 = vltest::RandomMat(c.H, c.W, CV_8UC1, 9), chroma2 = vltest::RandomMat(c.H / 2, c.W / 2, CV_8UC2, 10);
  // This relies on the margin zeroed by the first build.
  ASSERT_EQ(Render_BuildSumTablesFromOut(ctx.get(), &luma2, &chroma2, &weights, &padded, r), 0);
  cv::Mat Lp2, L2;
  cv::copyMakeBorder(luma2, Lp2, r, r, r, r, cv::BORDER_REFLECT_101);
  Lp2.convertTo(L2, CV_64F);
  EXPECT_TRUE(Same(ctx->matLumaSum, Sat32(L2.mul(W64))));
  EXPECT_TRUE(Same(ctx->matLumaWeightSum, weightSum));
}

// In the last case the wrap comes from the value products; 10800 weights of at most 32000 reach
// only 345,600,000.
INSTANTIATE_TEST_SUITE_P(Sizes, SumTables,
                         ::testing::Values(SatCase{37, 29, 2, 0, 200}, SatCase{64, 48, 11, 1, 12000},
                                           SatCase{23, 18, 5, 1, 2},
                                           // Large weights: the whole-image sums wrap past 2^32.
                                           SatCase{120, 90, 9, 20000, 32000}));

TEST_F(SumTables, ConstantOneWeightsCountOnlyTheImageInTheLumaTable) {
  vltest::RenderCtx ctx(nullptr);
  ctx->matLuma = cv::Mat(20, 30, CV_8UC1, cv::Scalar(5));
  ctx->matChroma = cv::Mat(10, 15, CV_8UC2, cv::Scalar(5, 5));
  Render_SetupDefault(ctx.get(), 11);
  const int r = ctx->iLumaDiam / 2;
  cv::Mat padded(20 + 2 * r, 30 + 2 * r, CV_16SC1, cv::Scalar(1));
  cv::Mat w = padded(cv::Rect(r, r, 30, 20));
  ASSERT_EQ(Render_BuildSumTables(ctx.get(), &ctx->matLuma, &ctx->matChroma, &w, &padded, r), 0);
  const cv::Mat& T = ctx->matLumaWeightSum;
  EXPECT_EQ(T.at<i32>(T.rows - 1, T.cols - 1), 600);
  // The entry excludes its own row and column, so it covers 3 x 4 image pixels past the zeroed
  // margin.
  EXPECT_EQ(T.at<i32>(r + 3, r + 4), 12);
  const cv::Mat& C = ctx->matChromaWeightSum;
  // Each half weight is (4 + 2) >> 2 = 1, so the total is the padded cell count.
  EXPECT_EQ(C.at<i32>(C.rows - 1, C.cols - 1), (C.rows - 1) * (C.cols - 1));  // the reflected margin counts
}

TEST_F(SumTables, AllocationFailureLeavesTheTables) {
  vltest::RenderCtx ctx(nullptr);
  ctx->matLuma = vltest::RandomMat(16, 16, CV_8UC1, 1);
  ctx->matChroma = vltest::RandomMat(8, 8, CV_8UC2, 2);
  Render_SetupDefault(ctx.get(), 5);
  const int r = ctx->iLumaDiam / 2;
  cv::Mat padded(16 + 2 * r, 16 + 2 * r, CV_16SC1, cv::Scalar(3));
  cv::Mat w = padded(cv::Rect(r, r, 16, 16));
  // The marker value reveals a partial write by a build that then fails.
  ctx->matLumaSum.setTo(77);
  for (long n = 1; n <= 5; ++n) {
    vltest::AllocFailure fail(n);
    const i32 st = Render_BuildSumTables(ctx.get(), &ctx->matLuma, &ctx->matChroma, &w, &padded, r);
    if (st == 0) break;
    EXPECT_EQ(st, 4);
    EXPECT_EQ(cv::countNonZero(ctx->matLumaSum != 77), 0);
  }
}

TEST_F(SumTables, WeightedValuesAreSignedProducts) {
  const cv::Mat v = vltest::RandomMat(13, 21, CV_8UC1, 4), vc = vltest::RandomMat(13, 21, CV_8UC2, 5);
  cv::Mat w = vltest::RandomMat(13, 21, CV_16SC1, 6, -300, 300);
  w.at<i16>(0, 0) = -2;
  // The temporary header shares v's pixels, so this writes into the const matrix; 255 * -2 gives
  // the -510 expected below.
  cv::Mat(v).at<u8>(0, 0) = 255;
  for (WorkerPool* p : {pool_, static_cast<WorkerPool*>(nullptr)}) {
    cv::Mat out(13, 21, CV_32SC1), outc(13, 21, CV_32SC2);
    WeightedValue_Luma(p, 3, &v, &w, &out);
    WeightedValue_Chroma(p, 3, &vc, &w, &outc);
    EXPECT_EQ(out.at<i32>(0, 0), -510);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 21; ++x) {
        ASSERT_EQ(out.at<i32>(y, x), v.at<u8>(y, x) * w.at<i16>(y, x));
        ASSERT_EQ(outc.at<cv::Vec2i>(y, x)[1], vc.at<cv::Vec2b>(y, x)[1] * w.at<i16>(y, x));
      }
  }
}

}  // namespace
