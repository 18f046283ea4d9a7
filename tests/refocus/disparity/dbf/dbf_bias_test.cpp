// The solve's local bias taken back out of the matched pixels (and, only
// farther, out of the holes): compared with a loop written from the rule
// (every window summed afresh, the mean in double precision rounded by
// std::lround), with cases on each side of the clip, the window's reach, the
// rounding's halves and the holes' sign rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "refocus/disparity/dbf_bias.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

cv::Mat BiasRef(const cv::Mat& matched, const cv::Mat& map, int r, int clip) {
  cv::Mat out = map.clone();
  for (int y = 0; y < map.rows; ++y)
    for (int x = 0; x < map.cols; ++x) {
      double sum = 0;
      int n = 0;
      for (int j = std::max(0, y - r); j <= std::min(map.rows - 1, y + r); ++j)
        for (int i = std::max(0, x - r); i <= std::min(map.cols - 1, x + r); ++i) {
          const int m = matched.at<u8>(j, i);
          if (!m) continue;
          sum += std::min(clip, std::max(-clip, m - static_cast<int>(map.at<u8>(j, i))));
          ++n;
        }
      if (n == 0) continue;
      long shift = std::lround(sum / n);
      if (!matched.at<u8>(y, x) && shift < 0) shift = 0;
      const long v = map.at<u8>(y, x) + shift;
      out.at<u8>(y, x) = static_cast<u8>(std::min(255L, std::max(0L, v)));
    }
  return out;
}

// The solve's map: the matched values moved by up to +-spread (small
// residuals, large ones past the clip, values pushed past 0 and 255), and
// any value at the holes.
cv::Mat SolvedLike(const cv::Mat& matched, uint32_t seed, int spread) {
  cv::RNG rng(seed);
  cv::Mat map(matched.size(), CV_8UC1);
  for (int y = 0; y < map.rows; ++y)
    for (int x = 0; x < map.cols; ++x) {
      const int m = matched.at<u8>(y, x);
      const int v = m ? m + rng.uniform(-spread, spread + 1) : rng.uniform(0, 256);
      map.at<u8>(y, x) = cv::saturate_cast<u8>(v);
    }
  return map;
}

TEST(DbfBias, MatchesTheWindowMeanWithAndWithoutPool) {
  struct Case {
    int rows, cols, radius, clip, spread, pad;
  };
  vltest::ScopedPool pool(4);
  const Case cases[] = {{48, 64, 6, 16, 40, 0}, {37, 19, 2, 5, 12, 3}, {5, 33, 6, 16, 40, 0},
                        {20, 20, 0, 16, 30, 0}, {1, 9, 3, 255, 255, 1}, {16, 24, 30, 8, 20, 0},
                        {24, 24, 4, 0, 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " r " << c.radius << " clip " << c.clip);
    const cv::Mat matched = vltest::RandomSparsePlane(c.rows, c.cols, 31u + c.rows, 1, 255, 30);
    const cv::Mat solved = SolvedLike(matched, 7u + c.cols, c.spread);
    const cv::Mat want = BiasRef(matched, solved, c.radius, c.clip);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      // A view into wider rows: the maps' steps are not their widths.
      cv::Mat wide(c.rows, c.cols + c.pad, CV_8UC1, cv::Scalar(77));
      cv::Mat got = wide.colRange(0, c.cols);
      solved.copyTo(got);
      ASSERT_EQ(Dbf_CorrectBias(p, &matched, &got, c.radius, c.clip, 0), VL_OK);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
      if (c.pad) {
        EXPECT_EQ(cv::countNonZero(wide.colRange(c.cols, c.cols + c.pad) != 77), 0);
      }
    }
  }
}

// Every matched pixel 100, the solve off by d everywhere: the mean residual
// is d up to the clip and the clip beyond it.
TEST(DbfBias, ResidualsBeyondTheClipCountAsTheClip) {
  for (const int d : {15, 16, 17, 40, -16, -17}) {
    cv::Mat matched(9, 9, CV_8UC1, cv::Scalar(100)), map(9, 9, CV_8UC1, cv::Scalar(100 - d));
    ASSERT_EQ(Dbf_CorrectBias(nullptr, &matched, &map, 2, 16, 0), VL_OK);
    const int want = 100 - d + (d > 16 ? 16 : d < -16 ? -16 : d);
    EXPECT_EQ(cv::countNonZero(map != want), 0) << d;
  }
}

// One residual of 13 among 25 in a 5 x 5 window moves the centre by
// round(0.52) = 1 while it lies within 2 pixels on both axes, and not at
// all one step farther.
TEST(DbfBias, WindowEndsAtTheRadius) {
  for (const cv::Point at : {cv::Point(2, 0), cv::Point(0, 2), cv::Point(2, 2), cv::Point(-2, -2), cv::Point(3, 0),
                             cv::Point(0, 3), cv::Point(3, 3), cv::Point(-3, 1)}) {
    cv::Mat matched(11, 11, CV_8UC1, cv::Scalar(100)), map(11, 11, CV_8UC1, cv::Scalar(100));
    map.at<u8>(5 + at.y, 5 + at.x) = 87;
    ASSERT_EQ(Dbf_CorrectBias(nullptr, &matched, &map, 2, 16, 0), VL_OK);
    const bool inside = std::abs(at.x) <= 2 && std::abs(at.y) <= 2;
    EXPECT_EQ(map.at<u8>(5, 5), inside ? 101 : 100) << at;
  }
}

// Means of a few residuals: halves go away from zero, everything else to
// the nearest integer. Holes give no residual and take the mean only when
// it is positive, and only with a matched pixel within the radius (5).
TEST(DbfBias, MeansRoundToNearestWithHalvesAwayFromZero) {
  constexpr int H = 999;  // a hole
  struct Case {
    std::vector<int> residual;  // matched - solved
    std::vector<int> shift;     // of each pixel
  };
  const Case cases[] = {
      {{1, 0}, {1, 1}},
      {{-1, 0}, {-1, -1}},
      {{1, 0, 0}, {0, 0, 0}},
      {{-1, 0, 0}, {0, 0, 0}},
      {{1, 1, 0}, {1, 1, 1}},
      {{-1, -1, 0}, {-1, -1, -1}},
      {{3, 0}, {2, 2}},
      {{-3, 0}, {-2, -2}},
      {{1, H, 0}, {1, 1, 1}},
      {{H, 5, H}, {5, 5, 5}},
      {{H, -5, H}, {0, -5, 0}},
      {{2, H, -1, 0}, {0, 0, 0, 0}},
      {{-3, H, 0}, {-2, 0, -2}},
      {{H, H, H, H, H, H, H, 4}, {0, 0, 4, 4, 4, 4, 4, 4}},
      {{H, H}, {0, 0}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.residual.size());
    cv::Mat matched(1, n, CV_8UC1), map(1, n, CV_8UC1, cv::Scalar(120));
    for (int x = 0; x < n; ++x) matched.at<u8>(0, x) = c.residual[x] == H ? 0 : static_cast<u8>(120 + c.residual[x]);
    ASSERT_EQ(Dbf_CorrectBias(nullptr, &matched, &map, 5, 16, 0), VL_OK);
    for (int x = 0; x < n; ++x) EXPECT_EQ(map.at<u8>(0, x), 120 + c.shift[x]) << "case " << (&c - cases) << " x " << x;
  }
}

TEST(DbfBias, FailuresLeaveTheMap) {
  const cv::Mat matched = vltest::RandomSparsePlane(16, 24, 2u, 1, 255, 30);
  const cv::Mat map = SolvedLike(matched, 3u, 30);
  cv::Mat got = map.clone();
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(Dbf_CorrectBias(nullptr, &matched, &got, 6, 16, 0), VL_NO_MEMORY);
  }
  EXPECT_EQ(cv::norm(got, map, cv::NORM_INF), 0);
  const cv::Mat small(15, 24, CV_8UC1, cv::Scalar(1)), wide32(16, 24, CV_32SC1, cv::Scalar(1));
  EXPECT_EQ(Dbf_CorrectBias(nullptr, &small, &got, 6, 16, 0), VL_BAD_ARG);
  EXPECT_EQ(Dbf_CorrectBias(nullptr, &wide32, &got, 6, 16, 0), VL_BAD_ARG);
  EXPECT_EQ(Dbf_CorrectBias(nullptr, nullptr, &got, 6, 16, 0), VL_BAD_ARG);
  for (const int r : {-1, 256}) EXPECT_EQ(Dbf_CorrectBias(nullptr, &matched, &got, r, 16, 0), VL_BAD_ARG) << r;
  for (const int clip : {-1, 256}) EXPECT_EQ(Dbf_CorrectBias(nullptr, &matched, &got, 6, clip, 0), VL_BAD_ARG) << clip;
  EXPECT_EQ(cv::norm(got, map, cv::NORM_INF), 0);
  // The limits themselves are taken.
  EXPECT_EQ(Dbf_CorrectBias(nullptr, &matched, &got, 255, 255, 0), VL_OK);
  EXPECT_EQ(cv::norm(got, BiasRef(matched, map, 255, 255), cv::NORM_INF), 0);
}

}  // namespace
