// The left-farther runs weighed by the part of them the occlusion explains:
// one-row scenes put the run's width against its band's (with the slack)
// and each pixel against the band's end on both sides, and check the
// sides' order, the borders and an unknown scale; random maps in padded
// planes match a reference written per pixel from the rule; through the
// whole step the band holds a hidden background against a near object
// sharing its colour, and the step takes no more memory with a scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/dbf_occlusion.h"
#include "refocus/disparity/dbf_step.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

constexpr i32 kBand = 7000, kShort = 300, kOther = 11;

// The weights of one row after the rule, every weight starting at kOther.
std::vector<i32> Weigh(const std::vector<int>& row, f64 pixelsPerLevel) {
  const int n = static_cast<int>(row.size());
  std::vector<u8> m(row.begin(), row.end());
  std::vector<i32> c(n, kOther);
  Dbf_WeighOcclusionBands(m.data(), n, c.data(), n, n, pixelsPerLevel, kBand, kShort, 0, 1);
  return c;
}

// A row of `left` matched pixels of value L, `run` holes and 3 matched
// pixels of value R.
std::vector<int> Run(int L, int run, int R) {
  std::vector<int> r(4, L);
  r.insert(r.end(), run, 0);
  r.insert(r.end(), 3, R);
  return r;
}

// The weights the run's pixels end with, in order.
std::vector<i32> RunWeights(int L, int run, int R, f64 s) {
  const std::vector<i32> c = Weigh(Run(L, run, R), s);
  return std::vector<i32>(c.begin() + 4, c.begin() + 4 + run);
}

std::vector<i32> Pattern(int band, int other, i32 bandWeight, i32 otherWeight = kOther) {
  std::vector<i32> v(band, bandWeight);
  v.insert(v.end(), other, otherWeight);
  return v;
}

TEST(DbfOcclusion, RunWidthAgainstTheBand) {
  struct Case {
    const char* what;
    int L, run, R;
    f64 s;
    std::vector<i32> want;
  };
  const Case cases[] = {
      // band (100 - 60) * 0.25 = 10 px
      {"run as wide as its band", 100, 10, 60, 0.25, Pattern(10, 0, kBand)},
      {"run wider: the band's pixels only", 100, 13, 60, 0.25, Pattern(10, 3, kBand)},
      {"run short by the slack exactly", 100, 8, 60, 0.25, Pattern(8, 0, kBand)},
      {"run short by more than the slack", 100, 7, 60, 0.25, Pattern(0, 7, kBand, kShort)},
      // band (100 - 62) * 0.25 = 9.5 px: pixels 0..9 lie before its end
      {"a band ending inside a pixel holds it", 100, 12, 62, 0.25, Pattern(10, 2, kBand)},
      // band (100 - 64) * 0.25 = 9 px: pixel 9 starts at its end
      {"a pixel at the band's end is past it", 100, 12, 64, 0.25, Pattern(9, 3, kBand)},
      {"a step of one level", 61, 3, 60, 0.25, Pattern(1, 2, kBand)},
      {"sides alike", 60, 5, 60, 0.25, Pattern(0, 5, kBand)},
      {"right side farther", 60, 5, 100, 0.25, Pattern(0, 5, kBand)},
      {"scale not known", 100, 5, 60, 0.0, Pattern(0, 5, kBand)},
      {"negative scale", 100, 5, 60, -1.0, Pattern(0, 5, kBand)},
      {"scale not a number", 100, 5, 60, std::numeric_limits<f64>::quiet_NaN(), Pattern(0, 5, kBand)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunWeights(c.L, c.run, c.R, c.s), c.want);
  }
}

TEST(DbfOcclusion, RunsAtTheBordersAndMatchedPixelsKeepTheirWeights) {
  const std::vector<int> row = {0, 0, 90, 200, 0, 0, 50, 7, 0, 0};
  const std::vector<i32> got = Weigh(row, 1.0);
  // Only the run between 200 and 50 is bounded on both sides with its left
  // side farther: band 150 px, run of 2 + slack short of it.
  const std::vector<i32> want = {kOther, kOther, kOther, kOther, kShort, kShort, kOther, kOther, kOther, kOther};
  EXPECT_EQ(got, want);
}

// The rule per pixel: find the run around a hole by scanning both ways.
void Reference(const cv::Mat& matched, cv::Mat* conf, f64 s, int first, int end) {
  if (!(s > 0)) return;
  for (int y = first; y < end; ++y)
    for (int x = 0; x < matched.cols; ++x) {
      if (matched.at<u8>(y, x)) continue;
      int l = x, r = x;
      while (l > 0 && !matched.at<u8>(y, l - 1)) --l;
      while (r < matched.cols && !matched.at<u8>(y, r)) ++r;
      if (l == 0 || r == matched.cols) continue;
      const int L = matched.at<u8>(y, l - 1), R = matched.at<u8>(y, r);
      if (L <= R) continue;
      const f64 band = (L - R) * s;
      if (r - l + kDbfOcclusionSlack < band)
        conf->at<i32>(y, x) = kShort;
      else if (x - l < band)
        conf->at<i32>(y, x) = kBand;
    }
}

TEST(DbfOcclusion, RandomMapsMatchTheRulePerPixel) {
  for (const f64 s : {0.0, -0.5, 0.1, 96.0 / 255.0, 0.9, 3.0})
    for (const int pad : {0, 5}) {
      SCOPED_TRACE(std::to_string(s) + " pad " + std::to_string(pad));
      cv::RNG rng(static_cast<uint64_t>(static_cast<int64_t>(s * 1000) + 1000) + pad);
      const int rows = 23, cols = 61;
      cv::Mat wideM(rows, cols + pad, CV_8UC1, cv::Scalar(0)), wideC(rows, cols + pad, CV_32SC1, cv::Scalar(-3));
      cv::Mat matched = wideM.colRange(0, cols), conf = wideC.colRange(0, cols);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols;) {
          const int n = rng.uniform(1, 14);
          const bool hole = rng.uniform(0, 2) == 0;
          const int v = rng.uniform(1, 256);
          for (int i = x; i < std::min(cols, x + n); ++i) matched.at<u8>(y, i) = hole ? 0 : static_cast<u8>(v);
          x += n;
        }
      rng.fill(conf, cv::RNG::UNIFORM, 0, 16385);
      cv::Mat want = conf.clone();
      Reference(matched, &want, s, 4, 19);
      Dbf_WeighOcclusionBands(matched.ptr<u8>(), static_cast<i32>(matched.step[0]), conf.ptr<i32>(),
                              static_cast<i32>(conf.step[0] / sizeof(i32)), cols, s, kBand, kShort, 4, 19);
      EXPECT_EQ(cv::norm(conf, want, cv::NORM_INF), 0);
      for (int y = 0; y < rows; ++y) EXPECT_EQ(wideC.at<i32>(y, cols + pad - 1), pad ? -3 : conf.at<i32>(y, cols - 1));
    }
}

// A far background (200) and a near object (100) of one colour, with the
// band left of the object's edge unmatched: the solve's vertex holds both,
// and the near object's full weight pulls the holes toward it. With the
// scale the band holds more of the background's value.
TEST(DbfOcclusion, TheStepKeepsTheHiddenBandNearerTheBackground) {
  const int rows = 24, cols = 48;
  const cv::Mat luma(rows, cols, CV_8UC1, cv::Scalar(120)), chroma(rows / 2, cols / 2, CV_8UC2, cv::Scalar(128, 128));
  BilateralSolver* solver = BilateralSolver_Create(nullptr, &luma, &chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(solver, nullptr);
  cv::Mat map(rows, cols, CV_8UC1, cv::Scalar(200)), conf(rows, cols, CV_32SC1, cv::Scalar(16384));
  map.colRange(30, cols).setTo(100);
  map.colRange(22, 30).setTo(0);  // 8 holes
  conf.colRange(22, 30).setTo(1);
  const f64 s = 8.0 / 100.0;  // band 8 px
  vltest::ScopedPool pool(3);
  cv::Mat unknown = map.clone(), known = map.clone(), zero = map.clone();
  ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &unknown, 0), VL_OK);
  ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &zero, 0, nullptr, 0.0), VL_OK);
  EXPECT_EQ(cv::norm(unknown, zero, cv::NORM_INF), 0);
  ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &known, 0, nullptr, s), VL_OK);
  cv::Mat pooled = map.clone();
  ASSERT_EQ(RefocusStep_DBF(pool.get(), solver, &conf, &pooled, 0, nullptr, s), VL_OK);
  EXPECT_EQ(cv::norm(known, pooled, cv::NORM_INF), 0);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (x >= 22 && x < 30)
        EXPECT_GT(known.at<u8>(y, x), unknown.at<u8>(y, x)) << y << "," << x;
      else
        EXPECT_EQ(known.at<u8>(y, x), unknown.at<u8>(y, x)) << y << "," << x;
    }
  // The scale weighs, it takes no memory.
  auto count = [&](f64 scale) {
    cv::Mat got = map.clone();
    vltest::AllocFailure none(0);
    EXPECT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &got, 0, nullptr, scale), VL_OK);
    return none.Count();
  };
  EXPECT_EQ(count(s), count(0.0));
  BilateralSolver_Destroy(solver);
}

}  // namespace
