#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/disparity/domain_transform.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/paths.h"

namespace {

// Radius of iteration i of N as the filter defines it (float, in this order).
int RoundedRadius(float sigmaS, unsigned i, unsigned N) {
  float s = sigmaS * 1.7320508f;
  s = s * std::ldexp(1.0f, static_cast<int>(N - i));
  s = s / std::sqrt(std::pow(4.0f, static_cast<float>(N)) - 1.0f);
  s = s * 1.7320508f;
  return static_cast<int>(s + 0.5f);
}

// Mean of a window of n values summing to S, by the filter's integer rule.
uint32_t IntMean(uint64_t S, int n) {
  if (n == 0) return 0;
  if (n <= 100) return static_cast<uint32_t>(((32768u / n) * S + 16384u) >> 15);
  return static_cast<uint32_t>((S + n / 2) / n);
}

// One line filtered straight from the definition: the window of x is every
// sample j with c(j) in [c(x) - r, c(x) + r).
template <typename T>
std::vector<T> FilterLine(const std::vector<T>& v, const std::vector<long>& c, int r) {
  const int W = static_cast<int>(v.size());
  std::vector<T> out(W);
  for (int x = 0; x < W; ++x) {
    uint64_t S = 0;
    int n = 0;
    for (int j = 0; j < W; ++j) {
      if (c[j] >= c[x] - r && c[j] < c[x] + r) {
        S += v[j];
        ++n;
      }
    }
    out[x] = static_cast<T>(IntMean(S, n));
  }
  return out;
}

// The integer filter evaluated directly (coordinates must not wrap).
template <typename T>
cv::Mat OracleInt(const cv::Mat& guide, const cv::Mat& image, unsigned N, float sigmaS, int k) {
  const int rows = image.rows, cols = image.cols;
  std::vector<std::vector<long>> cx(rows, std::vector<long>(cols)), cy(cols, std::vector<long>(rows));
  for (int y = 0; y < rows; ++y) {
    long acc = 0;
    for (int x = 0; x < cols; ++x) {
      acc += x == 0 ? 1 : 1 + k * std::abs(guide.at<uint8_t>(y, x) - guide.at<uint8_t>(y, x - 1));
      cx[y][x] = acc;
    }
  }
  for (int x = 0; x < cols; ++x) {
    long acc = 0;
    for (int y = 0; y < rows; ++y) {
      acc += y == 0 ? 1 : 1 + k * std::abs(guide.at<uint8_t>(y, x) - guide.at<uint8_t>(y - 1, x));
      cy[x][y] = acc;
    }
  }
  cv::Mat img = image.clone();
  for (unsigned i = 1; i <= N; ++i) {
    const int r = RoundedRadius(sigmaS, i, N);
    for (int y = 0; y < rows; ++y) {
      std::vector<T> line(cols);
      for (int x = 0; x < cols; ++x) line[x] = img.at<T>(y, x);
      line = FilterLine(line, cx[y], r);
      for (int x = 0; x < cols; ++x) img.at<T>(y, x) = line[x];
    }
    for (int x = 0; x < cols; ++x) {
      std::vector<T> line(rows);
      for (int y = 0; y < rows; ++y) line[y] = img.at<T>(y, x);
      line = FilterLine(line, cy[x], r);
      for (int y = 0; y < rows; ++y) img.at<T>(y, x) = line[y];
    }
  }
  return img;
}

cv::Mat RandomU8(int rows, int cols, uint32_t seed, int spread) {
  std::vector<uint8_t> b = vltest::RandomBytes(static_cast<size_t>(rows) * cols, seed);
  cv::Mat m(rows, cols, CV_8UC1);
  // Smooth-ish content with a few edges: base level per 7-column stripe plus noise.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      m.at<uint8_t>(y, x) = static_cast<uint8_t>(((x / 7) * 37 + (y / 5) * 11) % 200 + b[y * cols + x] % spread);
  return m;
}

bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

struct DtCase {
  int rows;
  int cols;
  unsigned N;
  float sigmaS;
  float sigmaR;
};

class DomainTransformOracle : public ::testing::TestWithParam<DtCase> {};

TEST_P(DomainTransformOracle, SelfGuidedMatchesDirectEvaluation) {
  const DtCase c = GetParam();
  const cv::Mat src = RandomU8(c.rows, c.cols, 11 + c.rows * 7 + c.cols, 9);
  const int k = static_cast<int>(c.sigmaS / c.sigmaR);
  const cv::Mat want = OracleInt<uint8_t>(src, src, c.N, c.sigmaS, k);
  EXPECT_FALSE(SameMat(want, src));
  vltest::ScopedPool ph(4);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.get()}) {
      cv::Mat img = src.clone();
      ASSERT_EQ(DomainTransform_Filter(pool, &img, c.N, 0, c.sigmaS, c.sigmaR), 0);
      EXPECT_TRUE(SameMat(img, want)) << vltest::PathName(path) << " pool " << (pool != nullptr);
    }
  }
}

TEST_P(DomainTransformOracle, GuidedU8AndU16MatchDirectEvaluation) {
  const DtCase c = GetParam();
  const cv::Mat guide = RandomU8(c.rows, c.cols, 3 + c.cols, 5);
  const cv::Mat src8 = RandomU8(c.rows, c.cols, 5 + c.rows, 60);
  std::vector<uint8_t> b = vltest::RandomBytes(2 * static_cast<size_t>(c.rows) * c.cols, 77);
  cv::Mat src16(c.rows, c.cols, CV_16UC1);
  for (int i = 0; i < c.rows * c.cols; ++i) src16.at<uint16_t>(i / c.cols, i % c.cols) = b[2 * i] | (b[2 * i + 1] << 8);
  const int k = static_cast<int>(c.sigmaS / c.sigmaR);
  const cv::Mat want8 = OracleInt<uint8_t>(guide, src8, c.N, c.sigmaS, k);
  const cv::Mat want16 = OracleInt<uint16_t>(guide, src16, c.N, c.sigmaS, k);
  vltest::ScopedPool ph(4);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.get()}) {
    cv::Mat img8 = src8.clone(), img16 = src16.clone();
    ASSERT_EQ(DomainTransform_FilterGuided(pool, &guide, &img8, c.N, 0, c.sigmaS, c.sigmaR), 0);
    ASSERT_EQ(DomainTransform_FilterGuided(pool, &guide, &img16, c.N, 0, c.sigmaS, c.sigmaR), 0);
    EXPECT_TRUE(SameMat(img8, want8));
    EXPECT_TRUE(SameMat(img16, want16));
  }
}

// Sizes below and above the band count, odd widths, several iterations, and
// sigmaS = 30 (radius 52) whose windows pass 100 pixels.
INSTANTIATE_TEST_SUITE_P(Cases, DomainTransformOracle,
                         ::testing::Values(DtCase{1, 37, 1, 12.0f, 6.0f}, DtCase{5, 3, 1, 12.0f, 6.0f},
                                           DtCase{23, 41, 1, 12.0f, 6.0f}, DtCase{40, 33, 2, 12.0f, 6.0f},
                                           DtCase{17, 29, 3, 12.0f, 4.0f}, DtCase{9, 130, 1, 30.0f, 15.0f},
                                           DtCase{31, 19, 1, 12.0f, 12.0f}, DtCase{12, 16, 1, 6.0f, 6.0f}));

// Frames whose row or column coordinates pass 65535: a 3000-pixel line at
// k = 2 (the matcher's and the disparity steps' ratio) and short lines at
// k = 255, whose steps come close to 65536. Windows hold the pixels near in
// the true coordinate, as in the direct evaluation with wide integers.
INSTANTIATE_TEST_SUITE_P(Wrapping, DomainTransformOracle,
                         ::testing::Values(DtCase{3, 3000, 1, 12.0f, 6.0f}, DtCase{3000, 3, 1, 12.0f, 6.0f},
                                           DtCase{6, 301, 2, 255.0f, 1.0f}));

void PassLines(const uint8_t* src, int srcPitch, const uint16_t* c, int cPitch, uint8_t* dst, int dstPitch, int w,
               int r, int n) {
  DomainTransform_PassU8(src, srcPitch, c, cPitch, dst, dstPitch, w, r, 0, n);
}
void PassLines(const uint16_t* src, int srcPitch, const uint16_t* c, int cPitch, uint16_t* dst, int dstPitch, int w,
               int r, int n) {
  DomainTransform_PassU16(src, srcPitch, c, cPitch, dst, dstPitch, w, r, 0, n);
}

// The integer filter as its kernels run one after another over the whole
// frame, on the calling thread: Dx and Dy, the sums along the rows, the sums
// down the columns and their transpose, then each iteration's horizontal
// and vertical pass. Coordinates may wrap.
template <typename T>
cv::Mat StagedFilter(const cv::Mat& guide, const cv::Mat& image, unsigned N, float sigmaS, unsigned k) {
  const int rows = image.rows, cols = image.cols;
  // A row more of guide and Dy: the kernel takes the Dy of the row below
  // each row it is given.
  cv::Mat g(rows + 1, cols, CV_8UC1, cv::Scalar(0));
  guide.copyTo(g.rowRange(0, rows));
  cv::Mat dx(rows, cols, CV_16UC1), dy(rows + 1, cols, CV_16UC1);
  dy.row(0).setTo(1);
  DomainTransform_Derivatives(g.ptr<uint8_t>(), static_cast<int>(g.step[0]), dx.ptr<uint16_t>(),
                              dy.ptr<uint16_t>(), cols, cols, k, 0, rows);
  DomainTransform_RowCoords(dx.ptr<uint16_t>(), cols, cols, 0, rows);
  DomainTransform_ColCoords(dy.ptr<uint16_t>(), cols, rows, 0, cols);
  cv::Mat cty;
  cv::transpose(dy.rowRange(0, rows), cty);
  cv::Mat img = image.clone(), work(cols, rows, image.type());
  for (unsigned i = 1; i <= N; ++i) {
    const int r = RoundedRadius(sigmaS, i, N);
    PassLines(img.ptr<T>(), cols, dx.ptr<uint16_t>(), cols, work.ptr<T>(), rows, cols, r, rows);
    PassLines(work.ptr<T>(), rows, cty.ptr<uint16_t>(), rows, img.ptr<T>(), cols, rows, r, cols);
  }
  return img;
}

// At the disparity steps' sizes, an odd one and one of rows longer than the
// pass's stack copy and fewer than the bands, on the null pool and pools
// of one to three workers, the filter gives the bytes of its kernels run in
// turn: self-guided on a photograph (the aloe view; both paths), on noise
// (at the two larger sizes its rows' and columns' coordinates pass 65535),
// and under the photograph as guide on a 16-bit image over two iterations.
TEST(DomainTransform, FilterGivesTheBytesOfItsKernelsInTurnOnEveryPool) {
  const cv::Mat aloe =
      cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(aloe.empty());
  vltest::PoolLadder ladder(3);
  for (const cv::Size size : {cv::Size(1000, 750), cv::Size(640, 554), cv::Size(333, 251), cv::Size(4100, 5)}) {
    cv::Mat photo;
    cv::resize(aloe, photo, size, 0, 0, cv::INTER_AREA);
    const std::vector<uint8_t> bytes = vltest::RandomBytes(3 * size.area(), 21 + size.width);
    const cv::Mat noise(size, CV_8UC1, const_cast<uint8_t*>(bytes.data()));
    cv::Mat wide(size, CV_16UC1);
    for (int i = 0; i < size.area(); ++i)
      wide.at<uint16_t>(i / size.width, i % size.width) =
          static_cast<uint16_t>(bytes[size.area() + 2 * i] | (bytes[size.area() + 2 * i + 1] << 8));
    const cv::Mat wantPhoto = StagedFilter<uint8_t>(photo, photo, 1, 12.0f, 2);
    const cv::Mat wantNoise = StagedFilter<uint8_t>(noise, noise, 1, 12.0f, 2);
    const cv::Mat wantWide = StagedFilter<uint16_t>(photo, wide, 2, 12.0f, 2);
    EXPECT_FALSE(SameMat(wantPhoto, photo));
    for (WorkerPool* pool : ladder.All()) {
      const u32 workers = WorkerPool_GetThreadCount(pool);
      for (VlPath path : vltest::kCpuPaths) {
        vltest::PathGuard pathGuard(path);
        cv::Mat img = photo.clone();
        ASSERT_EQ(DomainTransform_Filter(pool, &img, 1, 0, 12.0f, 6.0f), 0);
        EXPECT_TRUE(SameMat(img, wantPhoto)) << size << " workers " << workers << " " << vltest::PathName(path);
      }
      cv::Mat img = noise.clone();
      ASSERT_EQ(DomainTransform_Filter(pool, &img, 1, 0, 12.0f, 6.0f), 0);
      EXPECT_TRUE(SameMat(img, wantNoise)) << size << " workers " << workers;
      img = wide.clone();
      ASSERT_EQ(DomainTransform_FilterGuided(pool, &photo, &img, 2, 0, 12.0f, 6.0f), 0);
      EXPECT_TRUE(SameMat(img, wantWide)) << size << " workers " << workers;
    }
  }
}

TEST(DomainTransform, RadiusOfOneIterationIsTwentyOne) {
  EXPECT_EQ(static_cast<int>(DomainTransform_Radius(12.0f, 1, 1) + 0.5f), 21);
  // The radius shrinks from one iteration to the next.
  EXPECT_GT(DomainTransform_Radius(12.0f, 1, 3), DomainTransform_Radius(12.0f, 2, 3));
  EXPECT_GT(DomainTransform_Radius(12.0f, 2, 3), DomainTransform_Radius(12.0f, 3, 3));
}

TEST(DomainTransform, ReciprocalTables) {
  EXPECT_EQ(DtRecipQ15[0], 32768u);
  EXPECT_EQ(DtRecipF32[0], 1.0f);
  for (int n = 1; n <= 100; ++n) {
    EXPECT_EQ(DtRecipQ15[n], 32768u / n);
    EXPECT_EQ(DtRecipF32[n], 1.0f / n);
  }
}

// Constant rows through the pass kernel with windows of every size: up to 74
// pixels a constant comes back unchanged, 75 pixels of 255 give 254, and
// windows above 100 use the exact rounded division.
TEST(DomainTransform, ConstantWindowsThroughTheKernel) {
  const int W = 260;
  std::vector<uint16_t> coords(W);
  for (int x = 0; x < W; ++x) coords[x] = static_cast<uint16_t>(x + 1);
  // 50 is the largest radius whose windows hold at most 100 samples (the
  // reciprocal table's); 51 holds up to 102 here.
  for (int r : {1, 10, 37, 50, 51, 60}) {
    std::vector<uint8_t> v(W, 255), out(W);
    DomainTransform_PassU8(v.data(), W, coords.data(), W, out.data(), 1, W, r, 0, 1);
    for (int x = 0; x < W; ++x) {
      // Coordinates x + 1: the window of x is columns x - r .. x + r - 1.
      const int n = std::min(x + r - 1, W - 1) - std::max(x - r, 0) + 1;
      const int want = n <= 74 || n > 100 ? 255 : static_cast<int>(((32768 / n) * n * 255 + 16384) >> 15);
      ASSERT_EQ(out[x], want) << "r " << r << " x " << x << " n " << n;
    }
  }
  // x = 25 with r = 50 holds exactly 75 pixels.
  std::vector<uint8_t> v(W, 255), out(W);
  DomainTransform_PassU8(v.data(), W, coords.data(), W, out.data(), 1, W, 50, 0, 1);
  EXPECT_EQ(out[25], 254);
  EXPECT_EQ(out[24], 255);
}

// The pass kernels on three lines of 4096 samples (the longest the kernel
// filters from an unwrapped copy on its stack) and of 4097 (past it), under
// steps of 1 .. 65026 whose running sums wrap many times, with radii on both
// sides of 0, of 50 (the largest radius whose windows the reciprocal table
// covers) and of the largest radius the filter takes (10^7) and the ends
// of the int range, against the
// direct evaluation with wide coordinates. Lines land in the columns of an
// exact-size output.
TEST(DomainTransform, PassKernelsAtTheLineCapAndRadiusCap) {
  for (int W : {4096, 4097}) {
    const int H = 3;
    std::vector<uint8_t> b = vltest::RandomBytes(static_cast<size_t>(W) * H * 4, 100 + W);
    std::vector<uint16_t> coords(static_cast<size_t>(W) * H);
    std::vector<std::vector<long>> wide(H, std::vector<long>(W));
    std::vector<uint8_t> v8(static_cast<size_t>(W) * H);
    std::vector<uint16_t> v16(static_cast<size_t>(W) * H);
    for (int j = 0; j < H; ++j) {
      long acc = 0;
      for (int x = 0; x < W; ++x) {
        const size_t i = static_cast<size_t>(j) * W + x;
        // Line 0: small steps (windows of many samples); line 1: the largest
        // step throughout; line 2: a mix.
        const int d = j == 0 ? b[4 * i] % 3 : j == 1 ? 255 : (b[4 * i] % 4 == 0 ? b[4 * i + 1] : 0);
        acc += x == 0 ? 1 : 1 + 255 * d;
        wide[j][x] = acc;
        coords[i] = static_cast<uint16_t>(acc & 0xffff);
        v8[i] = b[4 * i + 2];
        v16[i] = static_cast<uint16_t>(b[4 * i + 2] | (b[4 * i + 3] << 8));
      }
    }
    for (int r : {-2147483647 - 1, -1, 0, 1, 21, 51, 300, 70000, 10000000, 10000001, 2147483647}) {
      std::vector<uint8_t> out8(static_cast<size_t>(W) * H);
      std::vector<uint16_t> out16(static_cast<size_t>(W) * H);
      DomainTransform_PassU8(v8.data(), W, coords.data(), W, out8.data(), H, W, r, 0, H);
      DomainTransform_PassU16(v16.data(), W, coords.data(), W, out16.data(), H, W, r, 0, H);
      for (int j = 0; j < H; ++j) {
        const std::vector<uint8_t> l8(v8.begin() + static_cast<long>(j) * W, v8.begin() + static_cast<long>(j + 1) * W);
        const std::vector<uint16_t> l16(v16.begin() + static_cast<long>(j) * W,
                                        v16.begin() + static_cast<long>(j + 1) * W);
        const std::vector<uint8_t> w8 = FilterLine(l8, wide[j], r);
        const std::vector<uint16_t> w16 = FilterLine(l16, wide[j], r);
        int bad8 = 0, bad16 = 0;
        for (int x = 0; x < W; ++x) {
          bad8 += out8[static_cast<size_t>(x) * H + j] != w8[x];
          bad16 += out16[static_cast<size_t>(x) * H + j] != w16[x];
        }
        EXPECT_EQ(bad8, 0) << "W " << W << " r " << r << " line " << j;
        EXPECT_EQ(bad16, 0) << "W " << W << " r " << r << " line " << j;
      }
    }
  }
}

TEST(DomainTransform, ConstantImageStaysConstant) {
  vltest::ScopedPool ph(4);
  for (int v : {0, 1, 128, 255}) {
    cv::Mat img(37, 53, CV_8UC1, cv::Scalar(v));
    ASSERT_EQ(DomainTransform_Filter(ph.get(), &img, 1, 0, 12.0f, 6.0f), 0);
    EXPECT_EQ(cv::countNonZero(img != v), 0) << v;
  }
}

TEST(DomainTransform, StepEdgeIsPreserved) {
  // Vertical and horizontal steps of 255 with k = 2: a jump of 511 in the
  // coordinate, far beyond 2r = 42, so no window crosses either edge.
  cv::Mat img(40, 50, CV_8UC1, cv::Scalar(0));
  img(cv::Rect(23, 0, 27, 40)).setTo(255);
  cv::Mat want = img.clone();
  ASSERT_EQ(DomainTransform_Filter(nullptr, &img, 1, 0, 12.0f, 6.0f), 0);
  EXPECT_TRUE(SameMat(img, want));
  cv::Mat img2(40, 50, CV_8UC1, cv::Scalar(255));
  img2(cv::Rect(0, 17, 50, 23)).setTo(0);
  want = img2.clone();
  ASSERT_EQ(DomainTransform_Filter(nullptr, &img2, 2, 0, 12.0f, 6.0f), 0);
  EXPECT_TRUE(SameMat(img2, want));
}

TEST(DomainTransform, NonIntegralRatio) {
  const cv::Mat src = RandomU8(20, 31, 5, 30);
  cv::Mat img = src.clone();
  EXPECT_EQ(DomainTransform_Filter(nullptr, &img, 1, 0, 12.5f, 5.0f), 2);
  EXPECT_TRUE(SameMat(img, src));
  // A ratio the 8-bit lanes cannot hold is rejected the same way.
  EXPECT_EQ(DomainTransform_Filter(nullptr, &img, 1, 0, 300.0f, 1.0f), 2);
  EXPECT_EQ(DomainTransform_Filter(nullptr, &img, 1, 0, 12.0f, 0.0f), 2);
  EXPECT_TRUE(SameMat(img, src));
}

// The float path against a direct float evaluation (rounding of the running
// sums may move a result by one).
cv::Mat OracleFloat(const cv::Mat& guide, const cv::Mat& image, unsigned N, float sigmaS, float sigmaR) {
  const int rows = image.rows, cols = image.cols;
  const double k = static_cast<double>(sigmaS / sigmaR);
  cv::Mat g, img;
  guide.convertTo(g, CV_64F);
  image.convertTo(img, CV_64F);
  std::vector<std::vector<double>> cx(rows, std::vector<double>(cols)), cy(cols, std::vector<double>(rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      cx[y][x] = (x ? cx[y][x - 1] + 1 + k * std::fabs(g.at<double>(y, x) - g.at<double>(y, x - 1)) : 1.0);
  for (int x = 0; x < cols; ++x)
    for (int y = 0; y < rows; ++y)
      cy[x][y] = (y ? cy[x][y - 1] + 1 + k * std::fabs(g.at<double>(y, x) - g.at<double>(y - 1, x)) : 1.0);
  auto line = [](std::vector<double> v, const std::vector<double>& c, double r) {
    std::vector<double> o(v.size());
    for (size_t x = 0; x < v.size(); ++x) {
      double S = 0;
      int n = 0;
      for (size_t j = 0; j < v.size(); ++j)
        if (c[j] >= c[x] - r && c[j] < c[x] + r) S += v[j], ++n;
      o[x] = n ? S / n : 0.0;
    }
    return o;
  };
  for (unsigned i = 1; i <= N; ++i) {
    const double r = DomainTransform_Radius(sigmaS, i, N);
    for (int y = 0; y < rows; ++y) {
      std::vector<double> v(cols);
      for (int x = 0; x < cols; ++x) v[x] = img.at<double>(y, x);
      v = line(v, cx[y], r);
      for (int x = 0; x < cols; ++x) img.at<double>(y, x) = v[x];
    }
    for (int x = 0; x < cols; ++x) {
      std::vector<double> v(rows);
      for (int y = 0; y < rows; ++y) v[y] = img.at<double>(y, x);
      v = line(v, cy[x], r);
      for (int y = 0; y < rows; ++y) img.at<double>(y, x) = v[y];
    }
  }
  cv::Mat out;
  img.convertTo(out, image.type());
  return out;
}

TEST(DomainTransform, FloatPathForNonIntegralRatioAndSignedImages) {
  const cv::Mat guide = RandomU8(21, 34, 8, 4);
  const cv::Mat src = RandomU8(21, 34, 9, 50);
  cv::Mat img = src.clone();
  ASSERT_EQ(DomainTransform_FilterGuided(nullptr, &guide, &img, 1, 0, 12.5f, 5.0f), 0);
  cv::Mat want = OracleFloat(guide, src, 1, 12.5f, 5.0f);
  cv::Mat diff;
  cv::absdiff(img, want, diff);
  double mx = 0;
  cv::minMaxLoc(diff, nullptr, &mx);
  EXPECT_LE(mx, 1.0);
  EXPECT_FALSE(SameMat(img, src));

  cv::Mat s16;
  src.convertTo(s16, CV_16S, 10.0, -1000.0);
  cv::Mat i16 = s16.clone();
  ASSERT_EQ(DomainTransform_FilterGuided(nullptr, &guide, &i16, 2, 0, 12.0f, 6.0f), 0);
  want = OracleFloat(guide, s16, 2, 12.0f, 6.0f);
  cv::absdiff(i16, want, diff);
  cv::minMaxLoc(diff, nullptr, &mx);
  EXPECT_LE(mx, 1.0);
}

TEST(DomainTransform, ZeroIterationsStillTakeThePlanes) {
  const cv::Mat src = RandomU8(10, 12, 1, 40);
  cv::Mat img = src.clone();
  EXPECT_EQ(DomainTransform_Filter(nullptr, &img, 0, 0, 12.0f, 6.0f), 0);
  EXPECT_TRUE(SameMat(img, src));
  vltest::AllocFailure guard(1);
  EXPECT_EQ(DomainTransform_Filter(nullptr, &img, 0, 0, 12.0f, 6.0f), 4);
}

TEST(DomainTransform, OutOfMemoryAtEveryPlane) {
  const cv::Mat src = RandomU8(18, 27, 2, 40);
  const cv::Mat guide = RandomU8(18, 27, 3, 40);
  vltest::ScopedPool ph(4);
  for (long n = 1; n <= 4; ++n) {
    cv::Mat img = src.clone();
    {
      vltest::AllocFailure guard(n);
      EXPECT_EQ(DomainTransform_Filter(ph.get(), &img, 1, 0, 12.0f, 6.0f), 4) << n;
      EXPECT_EQ(guard.Count(), n);
    }
    EXPECT_TRUE(SameMat(img, src));
    {
      vltest::AllocFailure guard(n);
      EXPECT_EQ(DomainTransform_FilterGuided(nullptr, &guide, &img, 1, 0, 12.0f, 6.0f), 4) << n;
    }
    EXPECT_TRUE(SameMat(img, src));
  }
  // Four planes in all: a failure of the fifth allocation is never reached.
  cv::Mat img = src.clone();
  vltest::AllocFailure guard(5);
  EXPECT_EQ(DomainTransform_Filter(nullptr, &img, 1, 0, 12.0f, 6.0f), 0);
}

TEST(DomainTransform, MemoryManagerBlockOfFourPlanes) {
  // 3 x 2 bytes + 1 byte per pixel of an 8-bit image, in a manager block.
  const int rows = 24, cols = 32;
  std::vector<uint8_t> block(7 * rows * cols + 64);
  MemHandle h = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(h, 0u);
  cv::Mat img = RandomU8(rows, cols, 4, 30);
  EXPECT_EQ(DomainTransform_Filter(nullptr, &img, 1, h, 12.0f, 6.0f), 0);
  size_t used = 1, largest = 0;
  MMemMgrGetInfo(h, &used, &largest);
  EXPECT_EQ(used, 0u);  // every plane returned
  MMemMgrDestroy(h);
}

TEST(DomainTransform, BadArguments) {
  cv::Mat img(10, 10, CV_8UC1, cv::Scalar(3)), guide(10, 11, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(DomainTransform_FilterGuided(nullptr, &guide, &img, 1, 0, 12.0f, 6.0f), 2);
  EXPECT_EQ(DomainTransform_FilterGuided(nullptr, nullptr, &img, 1, 0, 12.0f, 6.0f), 2);
  cv::Mat rgb(10, 10, CV_8UC3);
  EXPECT_EQ(DomainTransform_Filter(nullptr, &rgb, 1, 0, 12.0f, 6.0f), 2);
}

// Coordinates that wrap past 65535 (k = 255 on noise) stay memory-safe and
// independent of the thread count.
TEST(DomainTransform, WrappingCoordinatesStaySafe) {
  std::vector<uint8_t> b = vltest::RandomBytes(30 * 301, 9);
  cv::Mat src(30, 301, CV_8UC1, b.data());
  vltest::ScopedPool ph(4);
  cv::Mat a = src.clone(), c = src.clone();
  ASSERT_EQ(DomainTransform_Filter(nullptr, &a, 1, 0, 255.0f, 1.0f), 0);
  ASSERT_EQ(DomainTransform_Filter(ph.get(), &c, 1, 0, 255.0f, 1.0f), 0);
  EXPECT_TRUE(SameMat(a, c));
}

}  // namespace
