#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "common/worker_pool.h"
#include "refocus/stereo/stereo_color.h"
#include "refocus/stereo/stereo_smooth.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/paths.h"

namespace {

// A random 8-bit image viewed inside a wider one, so its step exceeds its row.
cv::Mat Random(int rows, int cols, int type, uint32_t seed) {
  return vltest::RandomMat(rows, cols, type, seed, 0, 256, 3);
}

// Output with padded rows; the padding must stay untouched.
cv::Mat Padded(int rows, int cols, int type) { return cv::Mat(rows, cols + 2, type, cv::Scalar::all(0xA5)); }

void ExpectPaddingKept(const cv::Mat& full, int cols) {
  const int from = cols * static_cast<int>(full.elemSize());
  for (int y = 0; y < full.rows; ++y) {
    for (int b = from; b < full.cols * static_cast<int>(full.elemSize()); ++b) ASSERT_EQ(full.ptr(y)[b], 0xA5);
  }
}

// One pool for the whole program, ended at exit.
WorkerPool* Pool() {
  static vltest::ScopedPool pool(4);
  return pool;
}

// Runs fn on every path (scalar and vector, null pool and pool) and expects
// the same bytes as want.
template <typename Fn>
void ExpectAllPaths(const cv::Mat& want, Fn fn) {
  for (VlPath path : vltest::kCpuPaths) {
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), Pool()}) {
      vltest::PathGuard pathGuard(path);
      const cv::Mat got = fn(p);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(0, cv::norm(got, want, cv::NORM_INF)) << vltest::PathName(path) << " pool " << (p != nullptr);
    }
  }
}

// ---- 3x3 mean ----

cv::Mat BoxMean(const cv::Mat& s, WorkerPool* p, i32* st = nullptr) {
  cv::Mat full = Padded(s.rows, s.cols, CV_8UC1);
  const i32 r = CensusStereo_BoxMean3x3(p, s.data, static_cast<i32>(s.step[0]), full.data,
                                        static_cast<i32>(full.step[0]), s.rows, s.cols);
  if (st) *st = r;
  ExpectPaddingKept(full, s.cols);
  return full(cv::Rect(0, 0, s.cols, s.rows)).clone();
}

class BoxMean3x3Test : public ::testing::TestWithParam<std::tuple<int, int>> {};

// cv::blur with reflect-101 rounds sum / 9 to nearest, which the 466033 / 2^22
// product reproduces for every sum up to 9 * 255.
TEST_P(BoxMean3x3Test, MatchesCvBlurReflect101) {
  const int rows = std::get<0>(GetParam()), cols = std::get<1>(GetParam());
  const cv::Mat s = Random(rows, cols, CV_8UC1, rows * 31 + cols);
  cv::Mat want;
  cv::blur(s.clone(), want, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  ExpectAllPaths(want, [&](WorkerPool* p) { return BoxMean(s, p); });
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoxMean3x3Test,
                         ::testing::Combine(::testing::Values(2, 3, 7, 8, 9, 16, 17, 63),
                                            ::testing::Values(2, 3, 8, 9, 10, 31, 64)));

TEST(BoxMean3x3Edges, SpikesAndConstants) {
  for (const auto& [v, out] : std::vector<std::pair<int, int>>{{9, 1}, {4, 0}, {5, 1}}) {
    cv::Mat s(7, 7, CV_8UC1, cv::Scalar(0));
    s.at<u8>(3, 3) = static_cast<u8>(v);
    const cv::Mat m = BoxMean(s, nullptr);
    cv::Mat want(7, 7, CV_8UC1, cv::Scalar(0));
    want(cv::Rect(2, 2, 3, 3)).setTo(out);
    EXPECT_EQ(0, cv::norm(m, want, cv::NORM_INF)) << v;
  }
  const cv::Mat flat(10, 11, CV_8UC1, cv::Scalar(201));
  EXPECT_EQ(0, cv::norm(BoxMean(flat, Pool()), flat, cv::NORM_INF));
}

// ---- half-size reductions ----

// The reduction's rules written out: replicate rows, and in columns the
// centre pixel replaces the right taps from the first column whose taps leave
// the five pixels of the row.
cv::Mat PyrOracle(const cv::Mat& s, int dstRows, int dstCols) {
  const int ch = s.channels();
  const int w[5] = {1, 4, 6, 4, 1};
  const int x5 = std::min((s.cols - 3) / 2, dstCols - 1);
  cv::Mat out(dstRows, dstCols, s.type());
  for (int y = 0; y < dstRows; ++y) {
    for (int x = 0; x < dstCols; ++x) {
      for (int c = 0; c < ch; ++c) {
        int sum = 0;
        for (int i = -2; i <= 2; ++i) {
          const u8* row = s.ptr(std::min(std::max(2 * y + i, 0), s.rows - 1));
          int hsum = 0;
          for (int j = -2; j <= 2; ++j) {
            int col = 2 * x + j;
            if (col < 0) col = 0;
            if (x > x5 && j > 0) col = 2 * x;
            hsum += w[j + 2] * row[col * ch + c];
          }
          sum += w[i + 2] * hsum;
        }
        out.ptr(y)[x * ch + c] = static_cast<u8>((sum + 128) >> 8);
      }
    }
  }
  return out;
}

cv::Mat PyrDown(const cv::Mat& s, int dstRows, int dstCols, WorkerPool* p, i32* st = nullptr) {
  cv::Mat full = Padded(dstRows, dstCols, s.type());
  auto fn = s.channels() == 1 ? CensusStereo_PyrDownGray : CensusStereo_PyrDownRgb;
  const i32 r = fn(p, s.data, static_cast<i32>(s.step[0]), s.rows, s.cols, full.data, static_cast<i32>(full.step[0]),
                   dstRows, dstCols);
  if (st) *st = r;
  ExpectPaddingKept(full, dstCols);
  return full(cv::Rect(0, 0, dstCols, dstRows)).clone();
}

class PyrDownTest : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(PyrDownTest, MatchesTheRulesAndCvPyrDown) {
  const int rows = std::get<0>(GetParam()), cols = std::get<1>(GetParam()), ch = std::get<2>(GetParam());
  const cv::Mat s = Random(rows, cols, CV_8UC(ch), 17 * rows + cols + ch);
  const int dr = (rows + 1) / 2, dc = (cols + 1) / 2;
  const cv::Mat want = PyrOracle(s, dr, dc);
  ExpectAllPaths(want, [&](WorkerPool* p) { return PyrDown(s, dr, dc, p); });
  // cv::pyrDown with a replicate border uses the same taps and rounding; it
  // differs only in the last column of an even source width, where this
  // reduction leaves the last source column out.
  cv::Mat cvd;
  cv::pyrDown(s.clone(), cvd, cv::Size(dc, dr), cv::BORDER_REPLICATE);
  const int same = cols % 2 ? dc : dc - 1;
  if (same > 0) {
    EXPECT_EQ(0, cv::norm(want.colRange(0, same), cvd.colRange(0, same), cv::NORM_INF));
  }
  // A narrower output leaves the remaining columns to the five-tap rule.
  if (dc > 2) {
    const cv::Mat narrow = PyrOracle(s, dr, dc - 1);
    EXPECT_EQ(0, cv::norm(PyrDown(s, dr, dc - 1, Pool()), narrow, cv::NORM_INF));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PyrDownTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 8, 9, 17, 31, 40),
                                            ::testing::Values(3, 4, 8, 9, 33, 40, 64), ::testing::Values(1, 3)));

TEST(PyrDownEdges, SizesAndConstantPlanes) {
  const cv::Mat flat(9, 9, CV_8UC1, cv::Scalar(77));
  const cv::Mat r = PyrDown(flat, 5, 5, Pool());
  EXPECT_EQ(0, cv::norm(r, cv::Mat(5, 5, CV_8UC1, cv::Scalar(77)), cv::NORM_INF));
  // 8 x 8 -> 4 x 4: the last column comes from source columns 4, 5 and 6.
  cv::Mat s(8, 8, CV_8UC1, cv::Scalar(0));
  s.col(7).setTo(255);
  const cv::Mat e = PyrDown(s, 4, 4, nullptr);
  EXPECT_EQ(0, cv::countNonZero(e));
}

TEST(PrepAllocation, OutOfMemoryWritesNothing) {
  const cv::Mat g = Random(20, 18, CV_8UC1, 1), c = Random(20, 18, CV_8UC3, 2);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), Pool()}) {
    i32 st = 0;
    cv::Mat out;
    {
      vltest::AllocFailure fail(1);
      out = BoxMean(g, p, &st);
    }
    EXPECT_EQ(4, st);
    EXPECT_EQ(out.total(), static_cast<size_t>(cv::countNonZero(out == 0xA5)));
    {
      vltest::AllocFailure fail(1);
      out = PyrDown(g, 10, 9, p, &st);
    }
    EXPECT_EQ(4, st);
    EXPECT_EQ(out.total(), static_cast<size_t>(cv::countNonZero(out == 0xA5)));
    {
      vltest::AllocFailure fail(1);
      out = PyrDown(c, 10, 9, p, &st);
    }
    EXPECT_EQ(4, st);
    const cv::Mat bytes = out.reshape(1);
    EXPECT_EQ(bytes.total(), static_cast<size_t>(cv::countNonZero(bytes == 0xA5)));
  }
}

// ---- non-zero percentiles ----

TEST(NonZeroPercentiles, ReferenceValuesAndBruteForce) {
  u32 lo = 0, hi = 0;
  const cv::Mat zero(10, 10, CV_8UC1, cv::Scalar(0));
  CensusStereo_NonZeroPercentiles(zero.data, 10, 10, 10, &lo, &hi, 100);
  EXPECT_EQ(lo, 255u);
  EXPECT_EQ(hi, 0u);
  cv::Mat sevens(40, 25, CV_8UC1, cv::Scalar(7));
  CensusStereo_NonZeroPercentiles(sevens.data, 25, 40, 25, &lo, &hi, 100);
  EXPECT_EQ(lo, 7u);
  EXPECT_EQ(hi, 7u);

  const cv::Mat m = Random(37, 29, CV_8UC1, 5);
  for (int permille : {0, 10, 100, 500, 999}) {
    std::vector<u8> v;
    for (int y = 0; y < m.rows; ++y) {
      for (int x = 0; x < m.cols; ++x) {
        if (m.at<u8>(y, x)) v.push_back(m.at<u8>(y, x));
      }
    }
    std::sort(v.begin(), v.end());
    const size_t t = (v.size() * permille + 500) / 1000;
    // The (t+1)-th smallest and largest non-zero values.
    CensusStereo_NonZeroPercentiles(m.data, static_cast<i32>(m.step[0]), m.rows, m.cols, &lo, &hi, permille);
    EXPECT_EQ(lo, v[t]) << permille;
    EXPECT_EQ(hi, v[v.size() - 1 - t]) << permille;
  }
}

// ---- colour conversion ----

TEST(YuvPixelToRgb, ReferenceValues) {
  u8 b, g, r;
  CensusStereo_YuvPixelToRgb(128, 128, 128, &b, &g, &r);
  EXPECT_EQ(std::make_tuple(b, g, r), std::make_tuple(128, 128, 128));
  CensusStereo_YuvPixelToRgb(0, 255, 255, &b, &g, &r);
  EXPECT_EQ(std::make_tuple(b, g, r), std::make_tuple(225, 0, 178));
  CensusStereo_YuvPixelToRgb(255, 255, 128, &b, &g, &r);
  EXPECT_EQ(b, 255);
}

// cv::cvtColor(COLOR_YCrCb2BGR) on 8-bit data computes Y + descale(k * (C - 128), 14)
// with the same four 14-bit coefficients; since Y * 16384 is a multiple of 2^14
// that is exactly the full-range formula here.
TEST(YuvPixelToRgb, EveryInputMatchesCvYCrCb) {
  cv::Mat ycrcb(4096, 4096, CV_8UC3);
  for (int i = 0; i < 4096 * 4096; ++i) {
    u8* p = ycrcb.data + 3 * static_cast<size_t>(i);
    p[0] = static_cast<u8>(i >> 16);
    p[1] = static_cast<u8>(i >> 8);
    p[2] = static_cast<u8>(i);
  }
  cv::Mat want;
  cv::cvtColor(ycrcb, want, cv::COLOR_YCrCb2BGR);
  size_t bad = 0;
  for (int i = 0; i < 4096 * 4096; ++i) {
    const u8* p = ycrcb.data + 3 * static_cast<size_t>(i);
    const u8* w = want.data + 3 * static_cast<size_t>(i);
    u8 b, g, r;
    CensusStereo_YuvPixelToRgb(p[0], p[2], p[1], &b, &g, &r);
    bad += b != w[0] || g != w[1] || r != w[2];
  }
  EXPECT_EQ(bad, 0u);
}

class Nv21Test : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Nv21Test, MatchesCvYCrCbOnUpsampledChroma) {
  const int rows = std::get<0>(GetParam()), cols = std::get<1>(GetParam());
  const int cw = (cols + 1) / 2 * 2, chRows = (rows + 1) / 2;
  const cv::Mat y = Random(rows, cols, CV_8UC1, rows + cols);
  const cv::Mat vu = Random(chRows, cw, CV_8UC1, rows * cols);
  cv::Mat ycrcb(rows, cols, CV_8UC3);
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < cols; ++x) {
      u8* p = ycrcb.ptr(r) + 3 * x;
      p[0] = y.at<u8>(r, x);
      p[1] = vu.at<u8>(r / 2, x & ~1);      // Cr (V) first
      p[2] = vu.at<u8>(r / 2, (x & ~1) + 1);  // then Cb (U)
    }
  }
  cv::Mat want;
  cv::cvtColor(ycrcb, want, cv::COLOR_YCrCb2BGR);
  ExpectAllPaths(want, [&](WorkerPool* p) {
    cv::Mat full = Padded(rows, cols, CV_8UC3);
    CensusStereo_Nv21ToBgr(p, y.data, static_cast<i32>(y.step[0]), vu.data, static_cast<i32>(vu.step[0]), full.data,
                           static_cast<i32>(full.step[0]), rows, cols);
    ExpectPaddingKept(full, cols);
    return cv::Mat(full(cv::Rect(0, 0, cols, rows)).clone());
  });
}

// The image library's 8-bit grey conversion uses a finer fixed point of its
// own, so it serves only as a sanity bound (within 1); the weights written out
// are the reference.
TEST_P(Nv21Test, BgrToGrayMatchesTheWeights) {
  const int rows = std::get<0>(GetParam()), cols = std::get<1>(GetParam());
  const cv::Mat bgr = Random(rows, cols, CV_8UC3, 3 * rows + cols);
  cv::Mat want(rows, cols, CV_8UC1), cvGray;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      want.at<u8>(y, x) = static_cast<u8>((1868 * p[0] + 9617 * p[1] + 4899 * p[2] + 8192) >> 14);
    }
  }
  cv::cvtColor(bgr.clone(), cvGray, cv::COLOR_BGR2GRAY);
  EXPECT_LE(cv::norm(want, cvGray, cv::NORM_INF), 1);
  ExpectAllPaths(want, [&](WorkerPool* p) {
    cv::Mat full = Padded(rows, cols, CV_8UC1);
    CensusStereo_BgrToGray(p, bgr.data, static_cast<i32>(bgr.step[0]), full.data, static_cast<i32>(full.step[0]), rows,
                           cols);
    ExpectPaddingKept(full, cols);
    return cv::Mat(full(cv::Rect(0, 0, cols, rows)).clone());
  });
  // Pure grey stays itself.
  cv::Mat grey(1, 256, CV_8UC3), g1(1, 256, CV_8UC1);
  for (int v = 0; v < 256; ++v) grey.at<cv::Vec3b>(0, v) = cv::Vec3b(v, v, v);
  CensusStereo_BgrToGray(nullptr, grey.data, 768, g1.data, 256, 1, 256);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(g1.at<u8>(0, v), v);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Nv21Test,
                         ::testing::Combine(::testing::Values(1, 2, 7, 8, 9, 33), ::testing::Values(1, 2, 15, 16, 17, 50)));

}  // namespace
