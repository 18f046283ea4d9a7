/*
 * Checks a horizontal 3x3 Sobel gradient and a box mean on 16-bit data, the first against
 * cv::Sobel and the second against a brute-force window sum. The wrappers Sobel() and Mean() run
 * the library functions into padded buffers prefilled with a marker and return compact copies, so
 * an unwritten pixel shows up as a wrong value. The parameterised tests repeat each size on the
 * listed CPU paths, without and with a pool, and demand an exact match.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "common/worker_pool.h"
#include "refocus/stereo/gradient_mean.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/paths.h"

namespace {

cv::Mat RandomU8(int rows, int cols, uint32_t seed) {
  // The five extra columns make the step of the returned view larger than its width, so code that
  // takes cols for the row step reads wrong pixels.
  std::vector<uint8_t> b = vltest::RandomBytes(static_cast<size_t>(rows) * (cols + 5), seed);
  cv::Mat full(rows, cols + 5, CV_8UC1);
  std::memcpy(full.data, b.data(), b.size());
  return full(cv::Rect(0, 0, cols, rows));
}

cv::Mat Sobel(const cv::Mat& src, WorkerPool* pool) {
  // Filled with a marker so that an unwritten row shows.
  cv::Mat full(src.rows, src.cols + 3, CV_16SC1, cv::Scalar(0x7777));
  cv::Mat g = full(cv::Rect(0, 0, src.cols, src.rows));
  // The source step is given in bytes but the output step in i16 elements, hence the division by
  // 2.
  CensusStereo_SobelX(pool, src.data, static_cast<i32>(src.step[0]), g.ptr<i16>(), static_cast<i32>(g.step[0] / 2),
                      src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = src.cols; x < full.cols; ++x) EXPECT_EQ(full.at<i16>(y, x), 0x7777);
  }
  return g.clone();
}

class SobelXTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

// cv::Sobel (dx = 1, 3x3, reflect-101) is the same formula; only the first and
// last columns differ (0 here).
TEST_P(SobelXTest, MatchesCvSobelOnEveryRowIncludingAnOddLastRow) {
  const int rows = std::get<0>(GetParam()), cols = std::get<1>(GetParam());
  const cv::Mat src = RandomU8(rows, cols, 40 + rows * 7 + cols);
  cv::Mat want;
  // On a view into a larger image, cv::Sobel takes border pixels from the surrounding data, so the
  // clone is needed to get the reflected border.
  cv::Sobel(src.clone(), want, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
  want.col(0).setTo(0);
  // With cols = 2 these two columns are the whole image and the expected gradient is 0 throughout.
  want.col(cols - 1).setTo(0);
  vltest::ScopedPool pool(4);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    // The cast gives both list elements the same pointer type; a bare nullptr beside pool.get()
    // would not deduce.
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      const cv::Mat got = Sobel(src, p);
      EXPECT_EQ(0, cv::norm(got, want, cv::NORM_INF)) << vltest::PathName(path) << " pool " << (p != nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SobelXTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 5, 15, 16, 17, 33, 36, 101),
                                            ::testing::Values(2, 3, 9, 17, 40)));

TEST(SobelXEdges, RampAndConstant) {
  cv::Mat ramp(6, 12, CV_8UC1), flat(5, 7, CV_8UC1, cv::Scalar(90));
  for (int y = 0; y < ramp.rows; ++y) {
    for (int x = 0; x < ramp.cols; ++x) ramp.at<u8>(y, x) = static_cast<u8>(x);
  }
  const cv::Mat g = Sobel(ramp, nullptr);
  for (int y = 0; y < g.rows; ++y) {
    // Inside the ramp the right and left neighbours differ by 2, and the row weights 1 + 2 + 1
    // bring that to 8.
    for (int x = 0; x < g.cols; ++x) EXPECT_EQ(g.at<i16>(y, x), (x == 0 || x == g.cols - 1) ? 0 : 8);
  }
  EXPECT_EQ(0, cv::countNonZero(Sobel(flat, nullptr)));
}

// ---- local mean ----

cv::Mat RandomGrad(int rows, int cols, uint32_t seed) {
  std::vector<uint8_t> b = vltest::RandomBytes(static_cast<size_t>(rows) * cols * 2, seed);
  cv::Mat m(rows, cols, CV_16SC1);
  // Maps two random bytes to -1020..1020, the range a 3x3 Sobel can give on 8-bit input (4 * 255).
  for (int i = 0; i < rows * cols; ++i) m.ptr<i16>()[i] = static_cast<i16>((b[2 * i] | (b[2 * i + 1] << 8)) % 2041 - 1020);
  return m;
}

// Replicate border, sum over the window, integer division toward zero.
cv::Mat MeanOracle(const cv::Mat& s, int r) {
  cv::Mat out(s.size(), CV_16SC1);
  const int area = (2 * r + 1) * (2 * r + 1);
  for (int y = 0; y < s.rows; ++y) {
    for (int x = 0; x < s.cols; ++x) {
      int sum = 0;
      for (int i = -r; i <= r; ++i) {
        for (int j = -r; j <= r; ++j) {
          sum += s.at<i16>(std::min(std::max(y + i, 0), s.rows - 1), std::min(std::max(x + j, 0), s.cols - 1));
        }
      }
      out.at<i16>(y, x) = static_cast<i16>(sum / area);
    }
  }
  return out;
}

cv::Mat Mean(const cv::Mat& s, int r, WorkerPool* pool, i32* status = nullptr) {
  cv::Mat full(s.rows, s.cols + 2, CV_16SC1, cv::Scalar(0x4444));
  cv::Mat d = full(cv::Rect(0, 0, s.cols, s.rows));
  // Both steps count i16 elements here, unlike the byte step of the Sobel source.
  const i32 st = CensusStereo_BoxMeanS16(pool, s.ptr<i16>(), static_cast<i32>(s.step[0] / 2), d.ptr<i16>(),
                                         static_cast<i32>(d.step[0] / 2), s.rows, s.cols, r);
  if (status) *status = st;
  return d.clone();
}

class BoxMeanS16Test : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(BoxMeanS16Test, MatchesBruteForce) {
  const int rows = std::get<0>(GetParam()), cols = std::get<1>(GetParam()), r = std::get<2>(GetParam());
  const cv::Mat s = RandomGrad(rows, cols, 9 + rows + 13 * cols + r);
  const cv::Mat want = MeanOracle(s, r);
  vltest::ScopedPool pool(4);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      // Starts at -1 so that the expected 0 has to come from the call.
      i32 st = -1;
      const cv::Mat got = Mean(s, r, p, &st);
      EXPECT_EQ(0, st);
      EXPECT_EQ(0, cv::norm(got, want, cv::NORM_INF)) << vltest::PathName(path) << " pool " << (p != nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoxMeanS16Test,
                         ::testing::Combine(::testing::Values(1, 2, 5, 8, 17, 40), ::testing::Values(1, 3, 10, 33),
                                            ::testing::Values(0, 1, 2, 3)));

TEST(BoxMeanS16Edges, CornerSpikeAndConstant) {
  cv::Mat s(9, 9, CV_16SC1, cv::Scalar(0));
  // With r = 2 the offsets -2, -1 and 0 clamp to index 0 in both directions, which gives 3 * 3
  // window cells on this pixel.
  s.at<i16>(0, 0) = 100;
  // Replicate border: the corner value counts 9 times in its own window.
  EXPECT_EQ(Mean(s, 2, nullptr).at<i16>(0, 0), 9 * 100 / 25);
  s.at<i16>(0, 0) = -100;
  EXPECT_EQ(Mean(s, 2, nullptr).at<i16>(0, 0), -36);  // toward zero
  const cv::Mat flat(12, 7, CV_16SC1, cv::Scalar(-333));
  EXPECT_EQ(0, cv::norm(Mean(flat, 2, nullptr), flat, cv::NORM_INF));
}

TEST(BoxMeanS16Edges, OutOfMemoryWritesNothing) {
  const cv::Mat s = RandomGrad(20, 16, 3);
  vltest::ScopedPool pool(4);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    i32 st = 0;
    cv::Mat got;
    {
      vltest::AllocFailure fail(1);
      got = Mean(s, 2, p, &st);
    }
    EXPECT_EQ(4, st);
    // The marker 0x4444 (17476) lies far outside the input range, so no computed mean can pass for
    // an untouched pixel.
    EXPECT_EQ(got.rows * got.cols, cv::countNonZero(got == 0x4444));
  }
}

}  // namespace
