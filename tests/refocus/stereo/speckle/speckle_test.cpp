#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/speckle.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// A map of blobs: a coarse random map blown up with nearest-neighbour
// sampling (plateaus of several sizes), small noise, and holes holding
// exactly `invalid`. Values are m + 16..m + 16 * levels.
cv::Mat BlobMap(int rows, int cols, int m, int invalid, uint32_t seed, int levels = 6) {
  cv::RNG rng(seed);
  cv::Mat coarse(std::max(rows / 3, 1), std::max(cols / 3, 1), CV_16SC1);
  for (int y = 0; y < coarse.rows; ++y)
    for (int x = 0; x < coarse.cols; ++x) coarse.at<i16>(y, x) = static_cast<i16>(m + 16 * rng.uniform(1, levels + 1));
  cv::Mat big;
  cv::resize(coarse, big, cv::Size(cols, rows), 0, 0, cv::INTER_NEAREST);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      i16& v = big.at<i16>(y, x);
      const int r = rng.uniform(0, 20);
      if (r == 0) {
        v = static_cast<i16>(invalid);
      } else if (r < 4) {
        v = static_cast<i16>(std::max(v + rng.uniform(-20, 21), m + 1));
      }
    }
  return big;
}

// The same map with a row pitch wider than its columns.
struct PitchedMap {
  cv::Mat storage, view;
  explicit PitchedMap(const cv::Mat& m) : storage(m.rows, m.cols + 5, CV_16SC1, cv::Scalar(12345)) {
    view = storage(cv::Rect(0, 0, m.cols, m.rows));
    m.copyTo(view);
  }
  i16* Data() { return storage.ptr<i16>(); }
  int Pitch() const { return static_cast<int>(storage.step1()); }
  bool MarginIntact() const {
    return cv::countNonZero(storage(cv::Rect(view.cols, 0, 5, view.rows)) != 12345) == 0;
  }
};

bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

// pool_ has four workers; pool1_ one.
class SpeckleTest : public vltest::PooledTest {
 protected:
  vltest::ScopedPool pool1_{1};
};

// The rules coincide with cv::filterSpeckles when every non-disparity value of
// the map is the speckle code m - 64 (its newVal): both grow 4-connected
// regions over the other values with |difference| <= maxDiff and mark those
// of at most maxSize pixels. With a pool every band is filtered on its own.
TEST_F(SpeckleTest, MatchesCvFilterSpecklesPerBand) {
  uint32_t seed = 1;
  const struct {
    int rows, cols, dMin, maxSize, maxDiff;
  } kCases[] = {{1, 1, 0, 1, 32}, {5, 7, 0, 4, 32}, {30, 41, 0, 48, 32}, {61, 80, -4, 64, 32},
                {23, 17, 3, 10, 16}, {40, 40, 0, 0, 32}, {3, 90, -1, 20, 0}, {77, 33, 0, 200, 40}};
  for (const auto& c : kCases) {
    const int m = c.dMin * 16, code = m - 64;
    const cv::Mat src = BlobMap(c.rows, c.cols, m, code, seed++);
    // Null pool: one band.
    cv::Mat want = src.clone();
    cv::filterSpeckles(want, code, c.maxSize, c.maxDiff);
    PitchedMap got(src);
    ASSERT_EQ(CensusStereo_FilterSpeckles(nullptr, 0, got.Data(), got.Pitch(), c.rows, c.cols, c.dMin, c.maxSize,
                                          c.maxDiff),
              0);
    EXPECT_TRUE(Same(got.view, want)) << c.rows << "x" << c.cols << " diff " << cv::countNonZero(got.view != want) << " cv marked " << cv::countNonZero(want != src) << " ours " << cv::countNonZero(got.view != src);
    EXPECT_TRUE(got.MarginIntact());
    // Pools: four bands of rows / 4, each like its own image.
    cv::Mat bandsWant = src.clone();
    const int h = c.rows / 4;
    for (int k = 0; k < 4; ++k) {
      const int r0 = k * h, r1 = k == 3 ? c.rows : (k + 1) * h;
      if (r1 <= r0) continue;
      cv::Mat band = bandsWant.rowRange(r0, r1).clone();
      cv::filterSpeckles(band, code, c.maxSize, c.maxDiff);
      band.copyTo(bandsWant.rowRange(r0, r1));
    }
    for (WorkerPool* p : {pool1_.get(), pool_}) {
      PitchedMap pooled(src);
      ASSERT_EQ(CensusStereo_FilterSpeckles(p, 0, pooled.Data(), pooled.Pitch(), c.rows, c.cols, c.dMin, c.maxSize,
                                            c.maxDiff),
                0);
      EXPECT_TRUE(Same(pooled.view, bandsWant)) << c.rows << "x" << c.cols;
    }
  }
}

// Other codes below m never join a region either.
TEST_F(SpeckleTest, CodesBelowTheWindowAreNotDisparities) {
  const int dMin = 2, m = 32;
  cv::Mat src = BlobMap(20, 25, m, m - 32, 77);
  // Turn some holes into other codes and some pixels into m itself.
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x)
      if ((x * 7 + y) % 11 == 0) src.at<i16>(y, x) = static_cast<i16>((x + y) % 2 ? m : m - 96);
  cv::Mat unified = src.clone();
  unified.setTo(m - 64, src <= m);
  cv::Mat want = unified.clone();
  cv::filterSpeckles(want, m - 64, 12, 32);
  cv::Mat got = src.clone();
  ASSERT_EQ(CensusStereo_FilterSpeckles(nullptr, 0, got.ptr<i16>(), static_cast<int>(got.step1()), got.rows, got.cols,
                                        dMin, 12, 32),
            0);
  // Pixels at or below m keep their own codes; the rest agree with OpenCV.
  cv::Mat gotUnified = got.clone();
  gotUnified.setTo(m - 64, src <= m);
  EXPECT_TRUE(Same(gotUnified, want));
  EXPECT_TRUE(Same(got.setTo(0, src > m), src.clone().setTo(0, src > m)));
}

// Every pixel its own region: as many labels as band pixels, so the region
// types fill their whole area (the last band's included).
TEST_F(SpeckleTest, EveryPixelItsOwnRegion) {
  for (int rows : {1, 9}) {
    cv::Mat map(rows, 11, CV_16SC1);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < 11; ++x) map.at<i16>(y, x) = static_cast<i16>((x + y) % 2 ? 100 : 400);
    for (int maxSize : {0, 1}) {
      for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
        cv::Mat got = map.clone(), want = map.clone();
        ASSERT_EQ(CensusStereo_FilterSpeckles(p, 0, got.ptr<i16>(), 11, rows, 11, 0, maxSize, 32), 0);
        cv::filterSpeckles(want, -64, maxSize, 32);
        EXPECT_TRUE(Same(got, want)) << rows << " " << maxSize;
      }
    }
  }
}

TEST_F(SpeckleTest, SizeAndDifferenceLimitsAreInclusive) {
  // One row: a plateau of `len` pixels at 160 inside invalid pixels.
  for (int len : {1, 5, 6}) {
    for (int step : {32, 33}) {
      std::vector<i16> row(12, -64);
      for (int x = 0; x < len; ++x) row[2 + x] = static_cast<i16>(160 + (x % 2) * step);
      std::vector<i16> before = row;
      ASSERT_EQ(CensusStereo_FilterSpeckles(nullptr, 0, row.data(), 12, 1, 12, 0, 5, 32), 0);
      // Joined when the alternation is within maxDiff: region of len, else len regions of 1.
      const bool small = step <= 32 ? len <= 5 : true;
      for (int x = 0; x < len; ++x) EXPECT_EQ(row[2 + x], small ? -64 : before[2 + x]) << len << " " << step;
    }
  }
}

TEST_F(SpeckleTest, RegionCutByABandBorderIsJudgedPiecewise) {
  // 8 rows, bands of 2; a 2 x 10 plateau across rows 1..2 spans bands 0 and 1.
  cv::Mat map(8, 12, CV_16SC1, cv::Scalar(-64));
  map(cv::Rect(1, 1, 10, 2)).setTo(100);
  cv::Mat serial = map.clone(), pooled = map.clone();
  ASSERT_EQ(CensusStereo_FilterSpeckles(nullptr, 0, serial.ptr<i16>(), 12, 8, 12, 0, 12, 32), 0);
  ASSERT_EQ(CensusStereo_FilterSpeckles(pool_, 0, pooled.ptr<i16>(), 12, 8, 12, 0, 12, 32), 0);
  EXPECT_EQ(cv::countNonZero(serial == 100), 20);  // 20 > 12: kept whole
  EXPECT_EQ(cv::countNonZero(pooled == 100), 0);   // two pieces of 10
}

TEST_F(SpeckleTest, GuardedFilterSparesGuardedPixelsOnly) {
  uint32_t seed = 300;
  for (auto size : {cv::Size(9, 4), cv::Size(40, 31), cv::Size(64, 57)}) {
    const int dMin = -2, m = -32, code = m - 64;
    const cv::Mat src = BlobMap(size.height, size.width, m, code, seed++);
    cv::Mat guard(size, CV_8UC1);
    cv::RNG(seed).fill(guard, cv::RNG::UNIFORM, 0, 16);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
      cv::Mat plain = src.clone(), guarded = src.clone();
      ASSERT_EQ(CensusStereo_FilterSpeckles(p, 0, plain.ptr<i16>(), plain.cols, plain.rows, plain.cols, dMin, 30, 32), 0);
      ASSERT_EQ(CensusStereo_FilterSpecklesGuarded(p, 0, guarded.ptr<i16>(), guarded.cols, guard.data, guard.cols,
                                                   guarded.rows, guarded.cols, 12, dMin, 30, 32),
                0);
      // The regions are those of the plain filter; guarded pixels keep their values.
      cv::Mat want = plain.clone();
      src.copyTo(want, guard >= 12);
      EXPECT_TRUE(Same(guarded, want)) << size;
    }
  }
  // A small region whose pixels are all guarded keeps every value.
  cv::Mat map(3, 5, CV_16SC1, cv::Scalar(-64));
  map(cv::Rect(1, 1, 3, 1)).setTo(80);
  cv::Mat g(3, 5, CV_8UC1, cv::Scalar(12));
  cv::Mat before = map.clone();
  ASSERT_EQ(CensusStereo_FilterSpecklesGuarded(nullptr, 0, map.ptr<i16>(), 5, g.data, 5, 3, 5, 12, 0, 10, 32), 0);
  EXPECT_TRUE(Same(map, before));
}

TEST_F(SpeckleTest, BorderFilterActsOnlyOnTheFrame) {
  const int dMin = 0, m = 0, code = m - 64;
  uint32_t seed = 600;
  const struct {
    int top, bottom, left, right;
  } kFrames[] = {{2, 2, 2, 2}, {0, 3, 1, 0}, {5, 0, 0, 4}, {40, 40, 40, 40}, {0, 0, 0, 0}};
  for (const auto& f : kFrames) {
    const cv::Mat src = BlobMap(30, 37, m, code, seed++);
    cv::Mat plain = src.clone(), border = src.clone();
    ASSERT_EQ(CensusStereo_FilterSpeckles(nullptr, 0, plain.ptr<i16>(), 37, 30, 37, dMin, 25, 32), 0);
    ASSERT_EQ(CensusStereo_FilterSpecklesBorder(0, border.ptr<i16>(), 37, 30, 37, dMin, 25, 32, f.top, f.bottom,
                                                f.left, f.right),
              0);
    cv::Mat frame(30, 37, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 37; ++x)
        frame.at<u8>(y, x) = (y < f.top || y >= 30 - f.bottom || x < f.left || x >= 37 - f.right) ? 255 : 0;
    cv::Mat want = src.clone();
    plain.copyTo(want, frame);
    EXPECT_TRUE(Same(border, want)) << f.top << " " << f.bottom << " " << f.left << " " << f.right;
  }
}

TEST_F(SpeckleTest, AllocationFailureLeavesTheMapUntouched) {
  const cv::Mat src = BlobMap(16, 16, 0, -64, 5);
  cv::Mat guard(16, 16, CV_8UC1, cv::Scalar(0));
  for (int which = 0; which < 3; ++which) {
    cv::Mat map = src.clone();
    vltest::AllocFailure fail(1);
    i32 st = which == 0   ? CensusStereo_FilterSpeckles(pool_, 0, map.ptr<i16>(), 16, 16, 16, 0, 10, 32)
             : which == 1 ? CensusStereo_FilterSpecklesGuarded(pool_, 0, map.ptr<i16>(), 16, guard.data, 16, 16, 16,
                                                               12, 0, 10, 32)
                          : CensusStereo_FilterSpecklesBorder(0, map.ptr<i16>(), 16, 16, 16, 0, 10, 32, 2, 2, 2, 2);
    EXPECT_EQ(st, 4) << which;
    EXPECT_TRUE(Same(map, src)) << which;
  }
  EXPECT_EQ(CensusStereo_SpeckleWorkSize(10, 7), 630u);
}

// Buffer used inside a memory manager of exactly the work size.
TEST_F(SpeckleTest, RunsInsideAManagerOfTheWorkSize) {
  const int rows = 29, cols = 31;
  std::vector<u8> block(CensusStereo_SpeckleWorkSize(rows, cols) + 16);
  MemHandle mgr = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mgr, 0u);
  cv::Mat a = BlobMap(rows, cols, 0, -64, 9), b = a.clone();
  EXPECT_EQ(CensusStereo_FilterSpeckles(pool_, mgr, a.ptr<i16>(), cols, rows, cols, 0, 20, 32), 0);
  EXPECT_EQ(CensusStereo_FilterSpeckles(pool_, 0, b.ptr<i16>(), cols, rows, cols, 0, 20, 32), 0);
  EXPECT_TRUE(Same(a, b));
  MMemMgrDestroy(mgr);
}

// ---- occlusion fill ----

struct FillCase {
  const char* name;
  std::vector<int> row;   // disparities (whole pixels) or codes: -2 occluded, -3 mismatch
  std::vector<int> want;  // -2/-3 stay codes; 100 + d: filled with d
  std::vector<u16> conf;  // expected confidence (0 = untouched)
};

TEST_F(SpeckleTest, FillOcclusionCases) {
  const int dMin = 0;
  const int F = 8192, L = 2048;
  // Codes: m - 32 = -32 (occluded, -2 * 16), m - 48 = -48 (mismatch).
  const FillCase kCases[] = {
      {"run of 5 between 10 and 16 is filled with the left value",
       {10, -2, -2, -2, -2, -2, 16}, {10, 110, 110, 110, 110, 110, 16}, {0, F, F, F, F, F, 0}},
      {"run of 9 between 10 and 16 stays",
       {10, -2, -2, -2, -2, -2, -2, -2, -2, -2, 16}, {10, -2, -2, -2, -2, -2, -2, -2, -2, -2, 16}, {}},
      {"a step of 2 fills nothing", {10, -2, -2, 12}, {10, -2, -2, 12}, {}},
      {"a falling step fills nothing", {16, -2, -2, -2, -2, -2, 10}, {16, -2, -2, -2, -2, -2, 10}, {}},
      {"other codes split the runs", {10, -2, -2, -2, -2, -3, -2, 16}, {10, 110, 110, 110, 110, -3, -2, 16},
       {0, F, F, F, F, 0, 0, 0}},
      {"a gap running to the row's end stays", {10, -2, -2, -2}, {10, -2, -2, -2}, {}},
      {"leading run within one pixel of its column", {-2, -3, -2, 2, 9, 9}, {102, -3, 102, 2, 9, 9},
       {L, 0, L, 0, 0, 0}},
      {"leading run at one column less than its disparity", {-2, -2, -2, 4, 9}, {104, 104, 104, 4, 9},
       {L, L, L, 0, 0}},
      {"leading run whose first value points out of the view", {-2, -2, -2, 5, 9}, {-2, -2, -2, 5, 9}, {}},
      {"leading run wider than its disparity", {-2, -2, -3, -2, -2, 2, 9}, {102, 102, -3, 102, 102, 2, 9},
       {L, L, 0, L, L, 0, 0}},
      {"row without a valid value", {-2, -2, -3}, {-2, -2, -3}, {}},
      {"leading fill, then a gap", {-2, 1, -2, -2, -2, 4}, {101, 1, 101, 101, 101, 4}, {L, 0, F, F, F, 0}},
  };
  for (const auto& c : kCases) {
    const int n = static_cast<int>(c.row.size());
    std::vector<i16> map(n);
    std::vector<u16> conf(n, 0);
    for (int x = 0; x < n; ++x) map[x] = static_cast<i16>(c.row[x] < 0 ? 16 * c.row[x] : 16 * c.row[x] + 3);
    CensusStereo_FillOcclusions(nullptr, map.data(), n, conf.data(), n, 1, n, dMin, static_cast<u16>(F));
    for (int x = 0; x < n; ++x) {
      const int w = c.want[x];
      const int wantV = w < 0 ? 16 * w : (w >= 100 ? 16 * (w - 100) + 3 : 16 * w + 3);
      EXPECT_EQ(map[x], wantV) << c.name << " at " << x;
      EXPECT_EQ(conf[x], c.conf.empty() ? 0 : c.conf[x]) << c.name << " at " << x;
    }
  }
}

TEST_F(SpeckleTest, FillOcclusionsIsRowwiseAndPoolIndependent) {
  const int rows = 37, cols = 45, dMin = -3, m = -48;
  cv::RNG rng(4);
  cv::Mat map(rows, cols, CV_16SC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int r = rng.uniform(0, 10);
      map.at<i16>(y, x) = static_cast<i16>(r < 4 ? m - 32 : (r == 4 ? m - 48 : m + rng.uniform(1, 16 * 12)));
    }
  cv::Mat a = map.clone(), b = map.clone();
  cv::Mat ca(rows, cols, CV_16UC1, cv::Scalar(7)), cb = ca.clone();
  CensusStereo_FillOcclusions(nullptr, a.ptr<i16>(), cols, ca.ptr<u16>(), cols, rows, cols, dMin, 8192);
  CensusStereo_FillOcclusions(pool_, b.ptr<i16>(), cols, cb.ptr<u16>(), cols, rows, cols, dMin, 8192);
  EXPECT_TRUE(Same(a, b));
  EXPECT_TRUE(Same(ca, cb));
  EXPECT_GT(cv::countNonZero(a != map), 0);  // the random rows do get filled somewhere
  // Every change writes a valid value over the occlusion code.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      if (a.at<i16>(y, x) != map.at<i16>(y, x)) {
        EXPECT_EQ(map.at<i16>(y, x), m - 32);
        EXPECT_GT(a.at<i16>(y, x), m);
      }
}

// ---- 8-bit levels ----

TEST_F(SpeckleTest, DisparityToU8FollowsTheLevelFormula) {
  for (int N : {128, 64, 7, 0}) {
    for (int dMin : {0, -5, 3}) {
      const int m = 16 * dMin;
      const int rows = 11, cols = 300;
      cv::Mat map(rows, cols, CV_16SC1);
      int v = m - 130;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) map.at<i16>(y, x) = static_cast<i16>(v++ % (m + 2100));
      cv::Mat a(rows, cols, CV_8UC1, cv::Scalar(9)), b = a.clone();
      CensusStereo_DisparityToU8(nullptr, map.ptr<i16>(), a.data, cols, rows, cols, dMin, N);
      CensusStereo_DisparityToU8(pool_, map.ptr<i16>(), b.data, cols, rows, cols, dMin, N);
      EXPECT_TRUE(Same(a, b));
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
          const int i = map.at<i16>(y, x) - m;
          const int ic = std::min(i, 2047);
          const int want = (i <= 0 || N == 0) ? 0 : (255 * ic + 8 * N) / (16 * N);
          ASSERT_EQ(a.at<u8>(y, x), static_cast<u8>(want)) << "N " << N << " v " << map.at<i16>(y, x);
        }
    }
  }
  // The ends of the window for N = 128.
  const i16 ends[3] = {1, 16 * 128 - 1, 0};
  u8 out[3];
  CensusStereo_DisparityToU8(nullptr, ends, out, 3, 1, 3, 0, 128);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[2], 0);
}

}  // namespace
