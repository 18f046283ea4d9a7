// Night box mean: exact against the Q22 rule written out, near cv::blur,
// the same bytes in bands on a pool as on one thread.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "night/night_boxmean.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// The rule: edge-replicated window sum times the truncated Q22 reciprocal.
cv::Mat BoxByRule(const cv::Mat& src, int r) {
  cv::Mat out(src.size(), CV_8UC1);
  const int span = 2 * r + 1;
  // Integer division drops the remainder, so the scaled sum can fall short of the true mean but
  // never exceed it: the 25 samples of radius 2 give 167772 instead of 167772.16.
  const uint64_t recip = 4194304u / static_cast<uint32_t>(span * span);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      uint64_t s = 0;
      // Clamping both coordinates repeats the edge pixels, so the sum has span * span terms even
      // when the window outgrows the image; at width 1 and radius 3 all seven columns read column
      // 0.
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          s += src.at<uint8_t>(std::clamp(y + dy, 0, src.rows - 1), std::clamp(x + dx, 0, src.cols - 1));
      const uint64_t m = (s * recip) >> 22;
      out.at<uint8_t>(y, x) = static_cast<uint8_t>(m > 255 ? 255 : m);
    }
  return out;
}

// Runs the kernel into a view of a wider matrix, so a write past a row's end lands in the 77 fill.
// The status check is an EXPECT because gtest's ASSERT macros need a function returning void.
cv::Mat Blur(WorkerPool* pool, const cv::Mat& src, int r, int dstPad = 3) {
  cv::Mat full(src.rows, src.cols + dstPad, CV_8UC1, cv::Scalar(77));
  cv::Mat dst = full(cv::Rect(0, 0, src.cols, src.rows));
  EXPECT_EQ(NightImg_BoxBlurPlane(0, pool, src.data, src.cols, src.rows, static_cast<i32>(src.step[0]), dst.data,
                                  static_cast<i32>(dst.step[0]), r),
            VL_OK);
  // The padding after each row stays untouched.
  for (int y = 0; y < src.rows; ++y)
    for (int x = src.cols; x < full.cols; ++x) EXPECT_EQ(full.at<uint8_t>(y, x), 77);
  return dst.clone();
}

class NightBoxMean : public vltest::PooledTest {};

}  // namespace

TEST_F(NightBoxMean, MatchesTheRuleAndBlur) {
  // 1 x 9 at radius 3 and 17 x 3 at radius 6 have windows larger than the plane, so both edges
  // fall inside one window.
  const struct {
    int w, h, r;
  } cases[] = {{1, 9, 3}, {13, 7, 1}, {40, 23, 2}, {64, 48, 5}, {17, 3, 6}, {5, 5, 0}, {200, 33, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r" << c.r);
    const cv::Mat src = vltest::RandomPlane(c.w, c.h, 11 + c.w, 5);
    const cv::Mat ours = Blur(pool_, src, c.r);
    const cv::Mat rule = BoxByRule(src, c.r);
    EXPECT_EQ(cv::norm(ours, rule, cv::NORM_INF), 0.0);
    cv::Mat ref;
    // OpenCV filters read a submatrix's surrounding pixels unless told to isolate it; the clone
    // stands alone, so the border is replicated whatever src is a view of.
    cv::blur(src.clone(), ref, cv::Size(2 * c.r + 1, 2 * c.r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    // cv::blur rounds to nearest while the rule truncates, so one level of difference is expected.
    EXPECT_LE(cv::norm(ours, ref, cv::NORM_INF), 1.0);
    // One thread, any pool: the same bytes.
    EXPECT_EQ(cv::norm(ours, Blur(nullptr, src, c.r), cv::NORM_INF), 0.0);
    if (c.r == 0) {
      EXPECT_EQ(cv::norm(ours, src, cv::NORM_INF), 0.0);
    }
  }
}

// The truncated reciprocal: 255 stays 255 at radius 0 and becomes 254 from
// radius 1 on (4194304 / 9 = 466033, 255 * 9 * 466033 >> 22 = 254).
TEST_F(NightBoxMean, ConstantPlanes) {
  for (int v : {0, 1, 128, 255}) {
    const cv::Mat src(9, 12, CV_8UC1, cv::Scalar(v));
    EXPECT_EQ(cv::norm(Blur(pool_, src, 0), src, cv::NORM_INF), 0.0);
    const cv::Mat r1 = Blur(pool_, src, 1);
    // Other levels lose one too: 9 * 466033 = 4194297 is just below 2^22, so 1 becomes 0 and 128
    // becomes 127.
    const int expect = static_cast<int>((uint64_t(v) * 9 * (4194304u / 9)) >> 22);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 12; ++x) ASSERT_EQ(r1.at<uint8_t>(y, x), expect) << v;
  }
  EXPECT_EQ((uint64_t(255) * 9 * (4194304u / 9)) >> 22, 254u);
}

// The whole-plane entry points and a row range with a dirty accumulator.
TEST_F(NightBoxMean, PlaneEntriesAndRanges) {
  const cv::Mat src = vltest::RandomPlane(31, 19, 3);
  const int r = 4;
  std::vector<u32> acc(NIGHT_BOX_ACC_WORDS(31, r), 0xDEADBEEF);
  cv::Mat a(19, 31, CV_8UC1), b(19, 31, CV_8UC1), c(19, 31, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(NightImg_BoxMeanPlane(0, src.data, 31, 19, static_cast<i32>(src.step[0]), a.data, 31, r, acc.data()), 0);
  // Dirtied again so that the second entry point also starts from garbage, not from what the first
  // call left behind.
  std::fill(acc.begin(), acc.end(), 0xDEADBEEF);
  EXPECT_EQ(NightImg_BoxMeanPlaneClear(src.data, 31, 19, static_cast<i32>(src.step[0]), b.data, 31, r, acc.data()), 0);
  const cv::Mat rule = BoxByRule(src, r);
  EXPECT_EQ(cv::norm(a, rule, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(b, rule, cv::NORM_INF), 0.0);
  // The range is half open and dst is the base of the whole plane, so rows 5 to 8 land at their
  // own places. Their windows still read source rows outside the range: row 5 needs rows 1 to 9.
  EXPECT_EQ(NightImg_BoxMeanRows(src.data, 31, 19, static_cast<i32>(src.step[0]), c.data, 31, 5, 9, r, acc.data()),
            VL_OK);
  EXPECT_EQ(cv::norm(c.rowRange(5, 9), rule.rowRange(5, 9), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::countNonZero(c.rowRange(0, 5)), 0);
  EXPECT_EQ(cv::countNonZero(c.rowRange(9, 19)), 0);
  EXPECT_EQ(NightImg_BoxMeanRows(src.data, 31, 19, 31, c.data, 31, 0, 19, -1, acc.data()), VL_BAD_ARG);
  EXPECT_EQ(NightImg_BoxBlurPlane(0, pool_, nullptr, 31, 19, 31, c.data, 31, 1), VL_BAD_ARG);
  // Stays in force until the test body ends, so this case comes last.
  vltest::AllocFailure fail(1);
  EXPECT_EQ(NightImg_BoxBlurPlane(0, pool_, src.data, 31, 19, 31, c.data, 31, 1), VL_NO_MEMORY);
}

// Squared prefix sums: the accumulator's window difference is the sum of
// squares of the edge-extended window, with sums past 2^32 wrapping exactly.
TEST(NightRowPrefix, SquaresAndSlides) {
  const cv::Mat src = vltest::RandomPlane(23, 3, 9);
  const int r = 3, n = 23 + 2 * r;
  std::vector<u32> acc(NIGHT_BOX_ACC_WORDS(23, r), 0);
  NightImg_RowPrefixAddSq(acc.data(), src.ptr(0), 23, r);
  // The slide adds row 2 and takes row 0 out again, so only the squares of row 2 may remain.
  NightImg_RowPrefixSlideSq(acc.data(), src.ptr(2), src.ptr(0), 23, r);
  // The second table starts n + 2 words in, clear of the first one's entries 0 to n.
  NightImg_RowPrefixAdd(acc.data() + n + 2, src.ptr(1), 23, r);
  for (int j = 1; j <= n; ++j) {
    uint32_t sq = 0, lin = 0;
    for (int k = 0; k < j; ++k) {
      const uint32_t v2 = src.at<uint8_t>(2, std::clamp(k - r, 0, 22));
      const uint32_t v1 = src.at<uint8_t>(1, std::clamp(k - r, 0, 22));
      sq += v2 * v2;
      lin += v1;
    }
    ASSERT_EQ(acc[j], sq) << j;
    ASSERT_EQ(acc[n + 2 + j], lin) << j;
  }
}
