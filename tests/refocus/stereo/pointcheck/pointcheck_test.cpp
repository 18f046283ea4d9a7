#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/census_stereo_types.h"
#include "refocus/stereo/point_check.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

class PointCheckTest : public vltest::PooledTest {};

// ---- brute-force references of the range operations ----

cv::Mat RefInvalidateHist(const cv::Mat& src, int dMin, int lo, int hi, float ratio, bool guarded) {
  const int m = dMin * 16;
  std::vector<long> hist(300, 0);
  long count = 0;
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const int k = static_cast<int>(std::floor(src.at<i16>(y, x) / 16.0)) - dMin;
      if (k >= 1) {
        ++count;
        if (k <= 255) ++hist[k];
      }
    }
  const long T = static_cast<long>(static_cast<float>(count) * ratio + 0.5f);
  cv::Mat out = src.clone();
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const int v = src.at<i16>(y, x);
      if (v < m || (v >= lo && v <= hi)) continue;
      const int k = static_cast<int>(std::floor(v / 16.0)) - dMin;
      const long s = (k >= 1 && k <= 254) ? hist[k - 1] + hist[k] + hist[k + 1] : 0;
      if (!guarded || s < T) out.at<i16>(y, x) = static_cast<i16>(m - 96);
    }
  return out;
}

// The check's invalidation: RefInvalidateHist, then every pixel of a region
// (4-connected, neighbours within 32, values above m) of more than
// rows * cols / 512 pixels gets its value back.
cv::Mat RefCheckWindow(const cv::Mat& src, int dMin, int lo, int hi, float ratio, bool guarded) {
  cv::Mat out = RefInvalidateHist(src, dMin, lo, hi, ratio, guarded);
  const int m = dMin * 16;
  const long limit = static_cast<long>(src.rows) * src.cols / 512;
  cv::Mat seen(src.size(), CV_8UC1, cv::Scalar(0));
  for (int y0 = 0; y0 < src.rows; ++y0)
    for (int x0 = 0; x0 < src.cols; ++x0) {
      if (seen.at<u8>(y0, x0) || src.at<i16>(y0, x0) <= m) continue;
      std::vector<cv::Point> region{{x0, y0}};
      seen.at<u8>(y0, x0) = 1;
      for (size_t i = 0; i < region.size(); ++i) {
        const cv::Point p = region[i];
        const cv::Point next[4] = {{p.x + 1, p.y}, {p.x - 1, p.y}, {p.x, p.y + 1}, {p.x, p.y - 1}};
        for (const cv::Point q : next) {
          if (q.x < 0 || q.y < 0 || q.x >= src.cols || q.y >= src.rows || seen.at<u8>(q)) continue;
          if (src.at<i16>(q) <= m || std::abs(src.at<i16>(q) - src.at<i16>(p)) > 32) continue;
          seen.at<u8>(q) = 1;
          region.push_back(q);
        }
      }
      if (static_cast<long>(region.size()) > limit)
        for (const cv::Point p : region) out.at<i16>(p) = src.at<i16>(p);
    }
  return out;
}

TEST_F(PointCheckTest, RangeInvalidationsMatchBruteForce) {
  uint32_t seed = 1;
  for (int dMin : {0, -7, 4}) {
    for (auto sz : {cv::Size(1, 1), cv::Size(13, 3), cv::Size(64, 37), cv::Size(100, 80)}) {
      const cv::Mat src = vltest::RandomDisparityMap(sz.height, sz.width, dMin, 40, seed++);
      const int m = dMin * 16;
      const int lo = m + 16 * 10, hi = m + 16 * 30 + 5;
      for (bool guarded : {false, true}) {
        const cv::Mat want = RefInvalidateHist(src, dMin, lo, hi, 0.08f, guarded);
        for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
          cv::Mat got = src.clone();
          if (guarded) {
            CensusStereo_InvalidateRangeHist(p, got.ptr<i16>(), got.cols, got.rows, got.cols, dMin, lo, hi, 0.08f);
          } else {
            CensusStereo_InvalidateRange(p, got.ptr<i16>(), got.cols, got.rows, got.cols, dMin, lo, hi);
          }
          EXPECT_TRUE(Same(got, want)) << sz << " dMin " << dMin << " guarded " << guarded;
        }
      }
    }
  }
}

TEST_F(PointCheckTest, RangeEdgesAndTheUnsparedBinZero) {
  const int dMin = 0;
  // Values exactly at lo and hi stay; m .. m + 15 (bin 0) are never spared.
  cv::Mat map(1, 6, CV_16SC1);
  const i16 vals[6] = {160, 320, 159, 321, 5, -32};
  for (int i = 0; i < 6; ++i) map.at<i16>(0, i) = vals[i];
  // K = 4 counted values, T = trunc(4 * 0.25 + 0.5) = 1: 159 and 321 are
  // spared by their neighbours' bins, the bin-0 value is not.
  CensusStereo_InvalidateRangeHist(nullptr, map.ptr<i16>(), 6, 1, 6, dMin, 160, 320, 0.25f);
  const i16 want[6] = {160, 320, 159, 321, -96, -32};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(map.at<i16>(0, i), want[i]) << i;
  // Disparities past bin 255 are counted but never spared (and read nothing past the histogram).
  cv::Mat big(1, 3, CV_16SC1);
  big.at<i16>(0, 0) = 16 * 300;
  big.at<i16>(0, 1) = 16 * 300 + 1;
  big.at<i16>(0, 2) = 16 * 20;
  CensusStereo_InvalidateRangeHist(pool_, big.ptr<i16>(), 3, 1, 3, dMin, 0, 16 * 100, 0.34f);  // T = 1
  EXPECT_EQ(big.at<i16>(0, 0), -96);
  EXPECT_EQ(big.at<i16>(0, 1), -96);
  EXPECT_EQ(big.at<i16>(0, 2), 16 * 20);
}

TEST_F(PointCheckTest, ValidRange) {
  cv::Mat map(5, 7, CV_16SC1, cv::Scalar(-40));
  i32 lo = 0, hi = 0;
  CensusStereo_ValidRange(map.ptr<i16>(), 7, 5, 7, -2, &lo, &hi);
  EXPECT_EQ(lo, 32767);
  EXPECT_EQ(hi, -32768);
  const cv::Mat r = vltest::RandomDisparityMap(17, 23, -3, 30, 4);
  CensusStereo_ValidRange(r.ptr<i16>(), 23, 17, 23, -3, &lo, &hi);
  double mn = 1e9, mx = -1e9;
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) {
      const int v = r.at<i16>(y, x);
      if (v >= -48) {
        mn = std::min<double>(mn, v);
        mx = std::max<double>(mx, v);
      }
    }
  EXPECT_EQ(lo, mn);
  EXPECT_EQ(hi, mx);
}

TEST_F(PointCheckTest, RemoveSparseBandsEmptiesSmallIsolatedRuns) {
  const int dMin = 0, N = 128;
  // 10,000 valid values: a dense band, a band of 99 and a band of 100, each isolated.
  cv::Mat map(100, 101, CV_16SC1, cv::Scalar(-32));
  int k = 0;
  auto put = [&](int count, int v) {
    for (int i = 0; i < count; ++i, ++k) map.at<i16>(k / 101, k % 101) = static_cast<i16>(v);
  };
  put(9801, 16 * 40);
  put(99, 16 * 80);
  put(100, 16 * 100);
  cv::Mat got = map.clone();
  CensusStereo_RemoveSparseBands(got.ptr<i16>(), 101, 100, 101, dMin, N, 0.01f);
  EXPECT_EQ(cv::countNonZero(got == 16 * 40), 9801);
  EXPECT_EQ(cv::countNonZero(got == 16 * 80), 0);
  EXPECT_EQ(cv::countNonZero(got == -112), 99);
  EXPECT_EQ(cv::countNonZero(got == 16 * 100), 100);
  // Neighbouring levels form one run: 99 values at level 40 * 255 / 128 + 1 join the dense band.
  cv::Mat joined = map.clone();
  for (int i = 9801; i < 9900; ++i) joined.at<i16>(i / 101, i % 101) = static_cast<i16>(16 * 40 + 9);
  CensusStereo_RemoveSparseBands(joined.ptr<i16>(), 101, 100, 101, dMin, N, 0.01f);
  EXPECT_EQ(cv::countNonZero(joined == 16 * 40 + 9), 99);
  // Valid values past the level table read its last step (no overrun).
  cv::Mat far(1, 2, CV_16SC1);
  far.at<i16>(0, 0) = 16 * 300;
  far.at<i16>(0, 1) = 16 * 300;
  CensusStereo_RemoveSparseBands(far.ptr<i16>(), 2, 1, 2, dMin, 64, 0.01f);
  EXPECT_EQ(far.at<i16>(0, 0), 16 * 300);
}

// ---- window costs ----

TEST_F(PointCheckTest, CensusCostVectorEqualsScalarAndDefinition) {
  const int pitch = 90;
  std::vector<u32> ca(pitch * 45), cb(pitch * 45);
  cv::RNG rng(3);
  for (auto& w : ca) w = rng.next();
  for (auto& w : cb) w = rng.next();
  auto ia = vltest::RandomBytes(pitch * 45, 5), ib = vltest::RandomBytes(pitch * 45, 6);
  for (int win : {1, 3, 15, 16, 17, 33, 40}) {
    u32 want = 0;
    for (int j = 0; j < win; ++j)
      for (int i = 0; i < win; ++i)
        want += __builtin_popcount(ca[j * pitch + i] ^ cb[j * pitch + 2 + i]) +
                (std::abs(ia[j * pitch + i] - ib[j * pitch + 2 + i]) >> 2);
    for (VlPath path : vltest::kCpuPaths) {
      vltest::PathGuard pathGuard(path);
      EXPECT_EQ(CensusStereo_CensusCost(ca.data(), cb.data() + 2, pitch, ia.data(), ib.data() + 2, pitch, win), want)
          << "win " << win << " " << vltest::PathName(path);
    }
  }
}

TEST_F(PointCheckTest, RowSelfCostsMatchBruteForce) {
  const int rows = 40, cols = 120;
  auto img = vltest::RandomBytes(rows * cols, 8);
  std::vector<u32> census(rows * cols);
  cv::RNG rng(9);
  for (auto& w : census) w = rng.next() & 0x1FFFFFE;
  const int win = 17, half = 8;
  for (int x : {9, 20, 60, 100, 110}) {
    const int y = 20;
    int bestSad = 255 * win * win, bestCen = 255 * win * win;
    for (int xp = 0; xp < cols; ++xp) {
      const int lo = std::min(std::max(x - 40, half), cols - half);
      const int hi = std::min(std::max(x + 40, half), cols - half);
      if (!((xp >= lo && xp < x - 8) || (xp >= x + 8 && xp < hi))) continue;
      int sad = 0, cen = 0;
      for (int j = -half; j <= half; ++j)
        for (int i = -half; i <= half; ++i) {
          const int a = img[(y + j) * cols + x + i], b = img[(y + j) * cols + xp + i];
          sad += std::abs(a - b);
          cen += __builtin_popcount(census[(y + j) * cols + x + i] ^ census[(y + j) * cols + xp + i]) + (std::abs(a - b) >> 2);
        }
      bestSad = std::min(bestSad, sad);
      bestCen = std::min(bestCen, cen);
    }
    EXPECT_EQ(CensusStereo_RowSelfCostSad(img.data(), cols, cols, x, y, win, -40, 40), bestSad) << x;
    EXPECT_EQ(CensusStereo_RowSelfCostCensus(img.data(), cols, census.data(), cols, cols, x, y, win, -40, 40), bestCen)
        << x;
  }
}

TEST_F(PointCheckTest, WorkSize) {
  EXPECT_EQ(CensusStereo_PointCheckWorkSize(10, 20, 20, 20, 0), 0u);
  EXPECT_EQ(CensusStereo_PointCheckWorkSize(10, 20, 20, 20, 1), static_cast<u32>(2000 + 576 + 400 + 4096));
  EXPECT_EQ(CensusStereo_PointCheckWorkSize(100, 100, 20, 20, 1), static_cast<u32>(90000 + 20000 + 4096));
}

// ---- the check ----

// A textured scene: main image random (smoothed, still distinctive), map at
// half rows with two disparity planes, and pairs on them.
struct Scene {
  int imgRows = 128, imgCols = 160, rows = 64, cols = 160, dMin = 0, N = 64;
  cv::Mat image, map;
  std::vector<u16> rowDown, colDown;
  std::vector<PointPair> pairs;
  explicit Scene(uint32_t seed, int periodRight = 0) {
    image.create(imgRows, imgCols, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    if (periodRight > 0)
      for (int y = 0; y < imgRows; ++y)
        for (int x = imgCols / 2; x < imgCols; ++x) image.at<u8>(y, x) = static_cast<u8>((x % periodRight) * 255 / periodRight);
    map.create(rows, cols, CV_16SC1);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) map.at<i16>(y, x) = static_cast<i16>(16 * (x < cols / 2 ? 20 : 30) + (x + y) % 16);
    // A few values far outside the scene's range.
    for (int k = 0; k < 40; ++k) map.at<i16>(rng.uniform(0, rows), rng.uniform(0, cols)) = static_cast<i16>(16 * 60);
    rowDown.resize(imgRows);
    colDown.resize(imgCols);
    std::vector<u16> ru(rows), cu(cols);
    CensusStereo_BuildIndexTables(imgRows, imgCols, rows, cols, 2, 1, rowDown.data(), ru.data(), 1, 1, colDown.data(),
                                  cu.data());
  }
  // Pairs inside the point window that agree with the map.
  void AddPairs(int count, uint32_t seed, float xLo, float xHi) {
    cv::RNG rng(seed);
    for (int i = 0; i < count; ++i) {
      const float x = rng.uniform(xLo, xHi), y = rng.uniform(20.f, 107.f);
      const int d = x < cols / 2 ? 20 : 30;
      pairs.push_back({x, y, std::floor(x) - d + rng.uniform(-1.f, 1.f), y + rng.uniform(-1.f, 1.f)});
    }
  }
  i32 Run(WorkerPool* pool, MemHandle mem, cv::Mat& out, std::vector<PointPair>& pp, int test, int rangeMode,
          u64 usePairs = 1, int lower = 10, int upper = 40) {
    out = map.clone();
    pp = pairs;
    return CensusStereo_PointPairCheck(pool, mem, out.ptr<i16>(), cols, rows, cols, image.data,
                                       static_cast<int>(image.step), 0.08f, imgRows, imgCols, dMin, N, rowDown.data(),
                                       colDown.data(), pp.data(), static_cast<int>(pp.size()), lower, upper, usePairs,
                                       test, 2, 2, rangeMode);
  }
};

TEST_F(PointCheckTest, AgreeingPairsSetTheWindow) {
  for (int test : {1, 2}) {
    Scene s(11);
    s.AddPairs(60, 12, 30.f, 125.f);
    // Expected window: extremes of the pair disparities with margins of 2.
    float mn = 65536, mx = -65536;
    for (const auto& p : s.pairs) {
      mn = std::min(mn, p.x1 - p.x2);
      mx = std::max(mx, p.x1 - p.x2);
    }
    const int lo = static_cast<int>(std::lround((mn - 2) * 16)), hi = static_cast<int>(std::lround((mx + 2) * 16));
    const cv::Mat want = RefCheckWindow(s.map, s.dMin, lo, hi, 0.08f, true);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
      cv::Mat out;
      std::vector<PointPair> pp;
      ASSERT_EQ(s.Run(p, 0, out, pp, test, 2), 0);
      EXPECT_TRUE(Same(out, want)) << "test " << test;
      EXPECT_GT(cv::countNonZero(out == -96), 0);  // the far values go
      // Random texture: every pair is distinctive and stays, in order.
      for (size_t i = 0; i < s.pairs.size(); ++i) EXPECT_EQ(pp[i].x1, s.pairs[i].x1);
    }
    // Plain range mode.
    cv::Mat out;
    std::vector<PointPair> pp;
    ASSERT_EQ(s.Run(pool_, 0, out, pp, test, 1), 0);
    EXPECT_TRUE(Same(out, RefCheckWindow(s.map, s.dMin, lo, hi, 0.08f, false)));
  }
}

TEST_F(PointCheckTest, RepeatingTextureDropsThePairs) {
  Scene s(21, 20);  // right half repeats every 20 columns
  s.AddPairs(20, 22, 30.f, 75.f);   // random half
  const std::vector<PointPair> left = s.pairs;
  s.AddPairs(20, 23, 100.f, 125.f);  // periodic half, windows clear of the random half
  // Interleave so that the kept ones must be compacted in order.
  std::vector<PointPair> mixed;
  for (int i = 0; i < 20; ++i) {
    mixed.push_back(s.pairs[20 + i]);
    mixed.push_back(s.pairs[i]);
  }
  s.pairs = mixed;
  cv::Mat out;
  std::vector<PointPair> pp;
  ASSERT_EQ(s.Run(pool_, 0, out, pp, 1, 2), 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(pp[i].x1, left[i].x1) << i;
  // 20 kept pairs < 32: the window of the bounds, [(10 - 1) * 16, (40 + 10) * 16].
  EXPECT_TRUE(Same(out, RefCheckWindow(s.map, 0, 9 * 16, 50 * 16, 0.08f, true)));
}

TEST_F(PointCheckTest, FallsBackToTheBoundsWithoutEvidence) {
  {  // fewer than 32 pairs
    Scene s(31);
    s.AddPairs(31, 32, 30.f, 125.f);
    cv::Mat out;
    std::vector<PointPair> pp;
    ASSERT_EQ(s.Run(nullptr, 0, out, pp, 2, 2, 1, 25, 26), 0);
    EXPECT_TRUE(Same(out, RefCheckWindow(s.map, 0, 24 * 16, 36 * 16, 0.08f, true)));
  }
  {  // enough pairs, none agreeing with the map: the extremes keep their
     // starting values and the window holds no valid value
    Scene s(41);
    s.AddPairs(40, 42, 30.f, 125.f);
    for (auto& p : s.pairs) p.x2 -= 15.f;
    cv::Mat out;
    std::vector<PointPair> pp;
    ASSERT_EQ(s.Run(pool_, 0, out, pp, 2, 2, 1, 0, 200), 0);
    EXPECT_TRUE(Same(out, RefCheckWindow(s.map, 0, (65536 - 2) * 16, (-65536 + 2) * 16, 0.08f, true)));
  }
  {  // usePairs 0: histogram-guarded invalidation with the bounds, then sparse bands
    Scene s(51);
    s.AddPairs(40, 52, 30.f, 125.f);
    cv::Mat out;
    std::vector<PointPair> pp;
    ASSERT_EQ(s.Run(pool_, 0, out, pp, 7, 9, 0), 0);  // test and mode are not looked at
    cv::Mat want = RefCheckWindow(s.map, 0, 9 * 16, 50 * 16, 0.08f, true);
    CensusStereo_RemoveSparseBands(want.ptr<i16>(), s.cols, s.rows, s.cols, 0, s.N, 0.01f);
    EXPECT_TRUE(Same(out, want));
  }
}

// Values outside the window that form a surface (a region of more than
// rows * cols / 512 pixels, its pixels inside the window counted too) stay;
// smaller regions go.
TEST_F(PointCheckTest, SurfacesOutsideTheWindowStay) {
  const int rows = 128, cols = 64, limit = rows * cols / 512;  // 16
  ASSERT_EQ(CensusStereo_SurfaceSize(rows, cols), limit);
  const cv::Mat image(rows, cols, CV_8UC1, cv::Scalar(128));
  std::vector<u16> rowDown(rows), colDown(cols);
  for (int i = 0; i < rows; ++i) rowDown[i] = static_cast<u16>(i);
  for (int i = 0; i < cols; ++i) colDown[i] = static_cast<u16>(i);
  // Background at disparity 20, inside the bounds' window [9, 50] * 16;
  // patches of n pixels filling rows of 8 from (y, 2).
  auto scene = [&](int step) {
    cv::Mat map(rows, cols, CV_16SC1, cv::Scalar(16 * 20));
    auto patch = [&](int y, int n, int v) {
      for (int i = 0; i < n; ++i) map.at<i16>(y + i / 8, 2 + i % 8) = static_cast<i16>(v + i % 3);
    };
    patch(2, limit, 16 * 60);      // exactly the limit: goes
    patch(12, limit + 1, 16 * 60); // one more: stays
    patch(22, 8, 16 * 50 + 8);     // 8 pixels above hi (50.5 px) ...
    patch(23, 9, 16 * 49);         // ... joined by 9 inside (49 px): 17, stays
    patch(40, 9, 16 * 60);         // 9 pixels, and 8 more one row down
    // The ninth lies at (41, 2) with 16 * 60 + 2; the 8 more at row 42.
    for (int x = 2; x < 10; ++x) map.at<i16>(42, x) = static_cast<i16>(16 * 60 + 2 + step);
    return map;
  };
  for (int step : {32, 33}) {  // within 32 the last two patches join (17 pixels), at 33 they do not
    const cv::Mat map = scene(step);
    const cv::Mat want = RefCheckWindow(map, 0, 9 * 16, 50 * 16, 0.08f, true);
    EXPECT_EQ(want.at<i16>(2, 2), -96);
    EXPECT_EQ(want.at<i16>(12, 2), 16 * 60);
    EXPECT_EQ(want.at<i16>(22, 2), 16 * 50 + 8);
    EXPECT_EQ(want.at<i16>(42, 2), step == 32 ? 16 * 60 + 2 + step : -96);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
      for (int mode : {1, 2}) {
        cv::Mat out = map.clone();
        ASSERT_EQ(CensusStereo_PointPairCheck(p, 0, out.ptr<i16>(), cols, rows, cols, image.data, cols, 0.08f, rows,
                                              cols, 0, 64, rowDown.data(), colDown.data(), nullptr, 0, 10, 40, 1, 2, 2,
                                              2, mode),
                  0);
        // Both modes agree here: no bin is common enough to be spared.
        EXPECT_TRUE(Same(out, want)) << "step " << step << " mode " << mode;
      }
    }
  }
}

// Maps painted with random rectangles of random disparities (regions of
// every size, touching each other, reaching in and out of the window): the
// check spares exactly the brute-force surfaces.
TEST_F(PointCheckTest, SparedSurfacesMatchBruteForceOnPaintedMaps) {
  const int rows = 96, cols = 80;
  const cv::Mat image(rows, cols, CV_8UC1, cv::Scalar(128));
  std::vector<u16> rowDown(rows), colDown(cols);
  for (int i = 0; i < rows; ++i) rowDown[i] = static_cast<u16>(i);
  for (int i = 0; i < cols; ++i) colDown[i] = static_cast<u16>(i);
  cv::RNG rng(97);
  for (int trial = 0; trial < 12; ++trial) {
    cv::Mat map(rows, cols, CV_16SC1, cv::Scalar(16 * 30));
    for (int k = 0; k < 60; ++k) {
      const int w = rng.uniform(1, 12), h = rng.uniform(1, 12);
      const int x = rng.uniform(0, cols - w + 1), y = rng.uniform(0, rows - h + 1);
      const int v = rng.uniform(0, 8) == 0 ? -40 : rng.uniform(16 * 5, 16 * 60);
      map(cv::Rect(x, y, w, h)).setTo(cv::Scalar(v));
    }
    const cv::Mat want = RefCheckWindow(map, 0, 9 * 16, 50 * 16, 0.08f, true);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
      cv::Mat out = map.clone();
      ASSERT_EQ(CensusStereo_PointPairCheck(p, 0, out.ptr<i16>(), cols, rows, cols, image.data, cols, 0.08f, rows,
                                            cols, 0, 64, rowDown.data(), colDown.data(), nullptr, 0, 10, 40, 1, 2, 2, 2,
                                            2),
                0);
      EXPECT_TRUE(Same(out, want)) << "trial " << trial;
    }
  }
}

TEST_F(PointCheckTest, FailuresLeaveTheMapUntouched) {
  Scene s(61);
  s.AddPairs(50, 62, 30.f, 125.f);
  cv::Mat out;
  std::vector<PointPair> pp;
  EXPECT_EQ(s.Run(pool_, 0, out, pp, 3, 2), 3);
  EXPECT_TRUE(Same(out, s.map));
  EXPECT_EQ(s.Run(pool_, 0, out, pp, 2, 0), 3);
  EXPECT_TRUE(Same(out, s.map));
  // Every allocation of the check fails in turn.
  cv::Mat ok;
  std::vector<PointPair> okPairs;
  ASSERT_EQ(s.Run(pool_, 0, ok, okPairs, 2, 2), 0);
  int failures = 0;
  for (long nth = 1; nth < 40; ++nth) {
    i32 st;
    {
      vltest::AllocFailure fail(nth);
      st = s.Run(pool_, 0, out, pp, 2, 2);
    }
    if (st == 0) {
      EXPECT_TRUE(Same(out, ok));
      break;
    }
    ++failures;
    EXPECT_EQ(st, 4) << nth;
    EXPECT_TRUE(Same(out, s.map)) << nth;
  }
  EXPECT_GE(failures, 5);  // copy, speckle buffer, image, mean rows, pairs, indices, flags
}

TEST_F(PointCheckTest, RunsInsideAManagerOfTheWorkSize) {
  Scene s(71);
  s.AddPairs(100, 72, 30.f, 125.f);
  // The check's own size plus room for the pair lists.
  const size_t size = CensusStereo_PointCheckWorkSize(s.rows, s.cols, s.imgRows, s.imgCols, 1) + 100 * 40 + 1024;
  std::vector<u8> block(size);
  MemHandle mgr = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mgr, 0u);
  cv::Mat a, b;
  std::vector<PointPair> pa, pb;
  EXPECT_EQ(s.Run(pool_, mgr, a, pa, 2, 2), 0);
  EXPECT_EQ(s.Run(pool_, 0, b, pb, 2, 2), 0);
  EXPECT_TRUE(Same(a, b));
  MMemMgrDestroy(mgr);
}

}  // namespace
