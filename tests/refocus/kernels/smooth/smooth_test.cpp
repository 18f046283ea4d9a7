/*
 * Checks three smoothing filters, called through one function-pointer type, against a plain
 * two-pass convolution, the scalar CPU path, OpenCV and hand-computed values. Filter runs the code
 * under test and returns a compact copy of its output, while Reference computes the expected plane
 * from the same source. The parameterised tests combine a CPU path with an index into Filters(),
 * whose entries carry the taps, border rule and shift that Reference needs. The remaining tests
 * call particular filters directly for border taps, a single bright pixel and null planes.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "refocus/kernels/imgop_smooth.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

using SmoothFn = i32 (*)(WorkerPool*, i32, const u8*, u8*, i32, i32, i32, i32);

// A random plane whose rows are padded (its own pitch), as a cv::Mat view.
cv::Mat RandomPlane(int w, int h, uint32_t seed, int pad = 5) { return vltest::RandomPlane(w, h, seed, pad); }

cv::Mat Filter(SmoothFn fn, const cv::Mat& src, WorkerPool* pool = nullptr, int nTasks = 8, int dstPad = 3) {
  cv::Mat full(src.rows, src.cols + dstPad, CV_8UC1, cv::Scalar(0xA5));
  // dst is a view into full, so a write past the row's end lands in the 0xA5 columns checked
  // below.
  cv::Mat dst = full(cv::Rect(0, 0, src.cols, src.rows));
  EXPECT_EQ(0, fn(pool, nTasks, src.data, dst.data, static_cast<i32>(src.step[0]), static_cast<i32>(dst.step[0]),
                  src.rows, src.cols));
  // Padding bytes beyond the row stay untouched.
  for (int y = 0; y < src.rows; ++y) {
    for (int x = src.cols; x < full.cols; ++x) EXPECT_EQ(0xA5, full.at<u8>(y, x));
  }
  return dst.clone();
}

// Independent reference: the separable filter with the tap rules written out.
cv::Mat Reference(const cv::Mat& src, const std::vector<int>& taps, bool centreBorder, int shift) {
  // The taps are centred, so k is the radius: 1, 2 or 3 for three, five or seven taps.
  const int k = static_cast<int>(taps.size()) / 2;
  const int w = src.cols, h = src.rows;
  std::vector<int> hor(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int j = -k; j <= k; ++j) {
        int i = x + j;
        // A tap outside the row either reuses the centre pixel x or is clamped to the nearest edge
        // pixel, depending on the filter. The vertical pass below clamps in both cases.
        if (i < 0 || i >= w) i = centreBorder ? x : std::min(std::max(i, 0), w - 1);
        s += taps[j + k] * src.at<u8>(y, i);
      }
      // The row sums stay unrounded, so rounding happens just once, after the vertical pass.
      hor[static_cast<size_t>(y) * w + x] = s;
    }
  }
  cv::Mat out(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      long s = 0;
      for (int j = -k; j <= k; ++j) {
        int r = std::min(std::max(y + j, 0), h - 1);
        s += static_cast<long>(taps[j + k]) * hor[static_cast<size_t>(r) * w + x];
      }
      // Adding half the divisor rounds half up: with shift 4, a sum of 1020 gives (1020 + 8) >> 4
      // = 64.
      out.at<u8>(y, x) = static_cast<u8>((s + (1L << (shift - 1))) >> shift);
    }
  }
  return out;
}

bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

struct Size2 {
  int w, h;
};
// No width is below the widest filter's seven taps, but heights 1, 2 and 5 are, so vertical
// clamping is covered here too.
const Size2 kSizes[] = {{7, 1}, {7, 2}, {8, 8}, {9, 7}, {16, 16}, {17, 33}, {31, 5}, {64, 48}, {101, 77}, {333, 41}};

struct FilterCase {
  const char* name;
  SmoothFn fn;
  std::vector<int> taps;
  bool centreBorder;
  int shift;
};

// Each shift is the base-2 logarithm of the squared tap sum: 4 * 4 = 1 << 4, 16 * 16 = 1 << 8 and
// 256 * 256 = 1 << 16. A new entry must keep this, or constant planes would change brightness.
std::vector<FilterCase> Filters() {
  return {{"121", ImgOp_Smooth121, {1, 2, 1}, false, 4},
          {"14641", ImgOp_Smooth14641, {1, 4, 6, 4, 1}, false, 8},
          {"Wide", ImgOp_SmoothWide, {8, 28, 56, 72, 56, 28, 8}, true, 16}};
}

// Every test runs once per kernel path and filter.
class SmoothTest : public vltest::PathAndParamTest<int> {
 protected:
  FilterCase F() const { return Filters()[Param()]; }
};

TEST_P(SmoothTest, MatchesBruteForce) {
  FilterCase f = F();
  uint32_t seed = 1;
  for (const Size2& s : kSizes) {
    cv::Mat src = RandomPlane(s.w, s.h, seed++);
    EXPECT_TRUE(Same(Reference(src, f.taps, f.centreBorder, f.shift), Filter(f.fn, src))) << s.w << "x" << s.h;
  }
}

TEST_P(SmoothTest, NarrowPlanesStaySafe) {
  // Planes narrower or lower than the filter are outside the intended range;
  // they must still be read and written within bounds.
  FilterCase f = F();
  for (int w = 1; w <= 6; ++w) {
    for (int h = 1; h <= 3; ++h) {
      // h stays below 7, so each size gets its own seed.
      cv::Mat src = RandomPlane(w, h, 100 + w * 7 + h);
      EXPECT_TRUE(Same(Reference(src, f.taps, f.centreBorder, f.shift), Filter(f.fn, src))) << w << "x" << h;
    }
  }
}

TEST_P(SmoothTest, ConstantPlaneUnchanged) {
  FilterCase f = F();
  for (int v : {0, 1, 127, 128, 254, 255}) {
    cv::Mat src(19, 23, CV_8UC1, cv::Scalar(v));
    EXPECT_TRUE(Same(src, Filter(f.fn, src))) << v;
  }
}

TEST_P(SmoothTest, IndependentOfPoolAndTaskCount) {
  FilterCase f = F();
  cv::Mat src = RandomPlane(203, 61, 7);
  cv::Mat ref = Filter(f.fn, src);
  vltest::ScopedPool pool(4);
  ASSERT_NE(nullptr, pool.get());
  // The reference ran without a pool, so neither the pool nor any of these counts, 0 included, may
  // alter a pixel.
  for (int n : {0, 1, 2, 3, 5, 8, 16}) EXPECT_TRUE(Same(ref, Filter(f.fn, src, pool, n))) << "nTasks " << n;
  // More stripes than rows.
  cv::Mat tiny = RandomPlane(40, 3, 8);
  EXPECT_TRUE(Same(Filter(f.fn, tiny), Filter(f.fn, tiny, pool, 8)));
}

// Scalar reference of one filter run.
cv::Mat ScalarFilter(SmoothFn fn, const cv::Mat& src) {
  // The guard must outlive the Filter call, hence the named local rather than a temporary.
  vltest::PathGuard scalar(VL_PATH_C);
  return Filter(fn, src);
}

TEST_P(SmoothTest, EqualsTheScalarPath) {
  FilterCase f = F();
  uint32_t seed = 50;
  for (const Size2& s : kSizes) {
    cv::Mat src = RandomPlane(s.w, s.h, seed++);
    cv::Mat scalar = ScalarFilter(f.fn, src);
    cv::Mat vec = Filter(f.fn, src);
    EXPECT_TRUE(Same(scalar, vec)) << s.w << "x" << s.h;
  }
  // Extreme values exercise the 16-bit sums.
  cv::Mat white(20, 37, CV_8UC1, cv::Scalar(255));
  // White makes the Wide row sum 256 * 255 = 65280, which fits 16 bits unsigned but not signed.
  // The checkerboard alternates 0 and 255, the largest possible step between neighbours.
  cv::Mat checker(20, 37, CV_8UC1);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 37; ++x) checker.at<u8>(y, x) = ((x + y) & 1) ? 255 : 0;
  for (const cv::Mat& src : {white, checker}) EXPECT_TRUE(Same(ScalarFilter(f.fn, src), Filter(f.fn, src)));
}

TEST_P(SmoothTest, AllocationFailureLeavesDestination) {
  FilterCase f = F();
  cv::Mat src = RandomPlane(50, 30, 9);
  vltest::ScopedPool pool(4);
  ASSERT_NE(nullptr, pool.get());
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    cv::Mat dst(30, 50, CV_8UC1, cv::Scalar(77));
    {
      // The inner scope limits the forced failure to this one call; the call must answer 4, and
      // all 1500 pixels must still hold 77.
      vltest::AllocFailure guard(1);
      EXPECT_EQ(4, f.fn(p, 8, src.data, dst.data, static_cast<i32>(src.step[0]), 50, 30, 50));
    }
    EXPECT_EQ(30 * 50, cv::countNonZero(dst == 77));
  }
}

// Range(0, 3) indexes Filters(), so it must grow with that list. The names join path and filter,
// which keeps them distinct as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Filters, SmoothTest,
                         ::testing::Combine(::testing::ValuesIn(vltest::kCpuPaths), ::testing::Range(0, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<VlPath, int>>& i) {
                           return std::string(vltest::PathName(std::get<0>(i.param))) + "_" +
                                  Filters()[std::get<1>(i.param)].name;
                         });

// The binomials are OpenCV's 3x3 and 5x5 Gaussian kernels (sigma 0), and
// both round half up.
TEST(SmoothOpenCV, BinomialsMatchGaussianBlur) {
  uint32_t seed = 300;
  for (const Size2& s : kSizes) {
    if (s.w < 5 || s.h < 5) continue;
    cv::Mat src = RandomPlane(s.w, s.h, seed++);
    cv::Mat g3, g5;
    // BORDER_REPLICATE matches the clamped taps of these two filters, and BORDER_ISOLATED keeps
    // OpenCV from taking pixels outside the view as neighbours.
    cv::GaussianBlur(src, g3, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    cv::GaussianBlur(src, g5, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    EXPECT_TRUE(Same(g3, Filter(ImgOp_Smooth121, src))) << s.w << "x" << s.h;
    EXPECT_TRUE(Same(g5, Filter(ImgOp_Smooth14641, src))) << s.w << "x" << s.h;
  }
}

TEST(SmoothEdge, SingleWhitePixel121) {
  cv::Mat src(7, 7, CV_8UC1, cv::Scalar(0));
  src.at<u8>(3, 3) = 255;
  cv::Mat out = Filter(ImgOp_Smooth121, src);
  // Weights 1, 2 and 4 of 16 applied to 255: (255 + 8) >> 4 = 16, (510 + 8) >> 4 = 32 and (1020 +
  // 8) >> 4 = 64.
  const int expect[3][3] = {{16, 32, 16}, {32, 64, 32}, {16, 32, 16}};
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      int e = (std::abs(y - 3) <= 1 && std::abs(x - 3) <= 1) ? expect[y - 2][x - 2] : 0;
      EXPECT_EQ(e, out.at<u8>(y, x)) << x << "," << y;
    }
  }
}

TEST(SmoothEdge, BorderTapRules) {
  // One row: the vertical pass is the identity times the tap sum.
  cv::Mat src = RandomPlane(12, 1, 11);
  const int a0 = src.at<u8>(0, 0), a1 = src.at<u8>(0, 1), a2 = src.at<u8>(0, 2), a3 = src.at<u8>(0, 3),
            a4 = src.at<u8>(0, 4);
  cv::Mat o5 = Filter(ImgOp_Smooth14641, src);
  // At x = 0 the taps 1, 4 and 6 all fall on a0, giving 11; at x = 1 only 1 and 4 do, giving 5.
  // The factor 16 is the vertical tap sum.
  EXPECT_EQ((16 * (11 * a0 + 4 * a1 + a2) + 128) >> 8, o5.at<u8>(0, 0));
  EXPECT_EQ((16 * (5 * a0 + 6 * a1 + 4 * a2 + a3) + 128) >> 8, o5.at<u8>(0, 1));
  cv::Mat o7 = Filter(ImgOp_SmoothWide, src);
  // At x = 1 the taps 8 and 28 fall left of the row and use the centre a1; clamping would have
  // given them to a0.
  EXPECT_EQ((256 * (72 * a1 + 56 * (a0 + a2) + 28 * (a1 + a3) + 8 * (a4 + a1)) + 32768) >> 16, o7.at<u8>(0, 1));
}

TEST(SmoothEdge, NullPlanes) {
  u8 buf[64] = {0};
  // A null source and a null destination are each tried alone, and both must return 2.
  EXPECT_EQ(2, ImgOp_Smooth121(nullptr, 1, nullptr, buf, 8, 8, 8, 8));
  EXPECT_EQ(2, ImgOp_SmoothWide(nullptr, 1, buf, nullptr, 8, 8, 8, 8));
}

}  // namespace
