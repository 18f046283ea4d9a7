#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <cmath>
#include <vector>

#include "calib/eprt_scale.h"
#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "support/pooled.h"
#include "support/calib_records.h"
#include "support/fixtures.h"

namespace {

// Translation x -20, camera 1 fx = fy = 1000, work 1000 x 750 of a 4000 x 3000
// frame: s = 20 * 1000 * 1000 / 4000 / 32 = 156.25.
struct Engine {
  CalibRecord30 calib{};
  EprtEngineState st{};
  explicit Engine(WorkerPool* pool) {
    vltest::StereoCalib c;
    c.translation[0] = -20.0;
    c.cam1.fx = c.cam1.fy = 1000.0;
    calib = c.Record30();
    st.pstMainPool = pool;
    st.pstCalib = &calib;
    st.iFrameWidth = 4000;
    st.iFrameHeight = 3000;
    st.iWorkWidth = 1000;
    st.iWorkHeight = 750;
  }
};

constexpr double kScale = 156.25;

// n pairs at (x, y) spread over the left half, disparity +d (A' right of B').
std::vector<PointPair> Pairs(int n, float d) {
  std::vector<PointPair> p;
  for (int i = 0; i < n; ++i) {
    const float x = 20.0f + 7.0f * (i % 20), y = 20.0f + 9.0f * (i / 20);
    p.push_back({x, y, x - d, y});
  }
  return p;
}

struct Result {
  i32 shift = -1, range = -1;
  double scale = -1, offset = -1;
  u64 flag = 1;
  cv::Mat predicted;
};

Result Scale(Engine& e, const cv::Mat& depth, int rows, int cols, const std::vector<PointPair>& pairs, int pairCount,
           int minD, int maxD) {
  Result r;
  r.predicted = cv::Mat(depth.size(), CV_8UC1, cv::Scalar(7));
  Eprt_EstimateDisparityScale(&e.st, depth, rows, cols, cols, pairs.data(), pairCount, minD, maxD, &r.shift, &r.range,
                              &r.predicted, &r.scale, &r.offset, &r.flag);
  return r;
}

}  // namespace

// The offset between the observed disparities of the usable pairs and the
// depth map's prediction s / v, and the predicted map from it.
TEST(EprtDisparityScale, OffsetShiftRangeAndPredictedMap) {
  vltest::ScopedPool pg(4);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), pg.get()}) {
    Engine e(pool);
    cv::Mat depth(150, 200, CV_8UC1, cv::Scalar(50));  // half the view size
    depth(cv::Rect(150, 100, 50, 50)) = 0;
    depth.at<u8>(10, 10) = 0;
    const std::vector<PointPair> pairs = Pairs(40, 12.0f);
    Result r = Scale(e, depth, 300, 400, pairs, 40, 3, 40);
    EXPECT_DOUBLE_EQ(r.scale, kScale);
    EXPECT_EQ(e.st.dDispScale, kScale);
    EXPECT_NEAR(r.offset, 12.0 - kScale / 50, 1e-4);
    EXPECT_EQ(e.st.dDispOffset, r.offset);
    EXPECT_EQ(r.flag, 1u);
    EXPECT_EQ(r.shift, 12);
    EXPECT_EQ(r.range, 64);  // 12 + 40 = 52
    // s / 50 + offset + shift + 0.5 = 12 + 12 + 0.5.
    EXPECT_EQ(r.predicted.at<u8>(0, 0), 24);
    EXPECT_EQ(r.predicted.at<u8>(10, 10), 7);  // depth 0: left alone
    EXPECT_EQ(r.predicted.at<u8>(120, 170), 7);
    EXPECT_EQ(cv::countNonZero(r.predicted == 24), 150 * 200 - 2500 - 1);
  }
}

TEST(EprtDisparityScale, ShiftAndRangeTable) {
  Engine e(nullptr);
  cv::Mat depth(100, 100, CV_8UC1, cv::Scalar(60));
  const std::vector<PointPair> pairs = Pairs(20, 5.0f);
  struct Case {
    int minD, maxD, shift, range;
  };
  const Case cases[] = {{-50, 0, 60, 80}, {20, 0, 0, 32}, {0, 8, 15, 32}, {0, 9, 15, 48}, {0, 40, 15, 64},
                        {0, 89, 15, 128}, {-10, 78, 25, 112}, {0, 24, 15, 48}};
  for (const Case& c : cases) {
    Result r = Scale(e, depth, 100, 100, pairs, 20, c.minD, c.maxD);
    EXPECT_EQ(r.shift, c.shift) << c.minD;
    EXPECT_EQ(r.range, c.range) << c.minD << " " << c.maxD;
  }
}

// Usable pairs: 10 always suffice; with 9 the ratio to all pairs decides
// (9 of 30 is 0.3, enough; 9 of 31 is not). Pairs on depth 0 or next to a
// depth edge are not usable.
TEST(EprtDisparityScale, TooFewUsablePairsClearTheFlag) {
  Engine e(nullptr);
  cv::Mat depth(200, 200, CV_8UC1, cv::Scalar(0));
  depth(cv::Rect(0, 0, 100, 200)) = 40;  // usable on the left, far from the edge at x = 100
  std::vector<PointPair> pairs;
  auto make = [&](int usable, int total) {
    pairs.clear();
    for (int i = 0; i < total; ++i) {
      const float x = i < usable ? 20.0f + 5 * (i % 10) : 150.0f, y = 20.0f + 10 * (i / 10);
      pairs.push_back({x, y, x - 3.0f, y});
    }
  };
  struct Case {
    int usable, total;
    bool kept;
  };
  const Case cases[] = {{10, 10, true}, {10, 200, true}, {9, 30, true}, {9, 31, false}, {0, 5, false}};
  for (const Case& c : cases) {
    make(c.usable, c.total);
    Result r = Scale(e, depth, 200, 200, pairs, c.total, 0, 30);
    EXPECT_EQ(r.flag != 0, c.kept) << c.usable << " of " << c.total;
    EXPECT_DOUBLE_EQ(r.scale, kScale);
    if (!c.kept) {
      EXPECT_EQ(r.shift, -1);
      EXPECT_EQ(r.offset, -1);
      EXPECT_EQ(cv::countNonZero(r.predicted != 7), 0);
    }
  }
  // Pairs right at a depth edge are skipped: all 20 sit on x = 98..101.
  pairs.clear();
  for (int i = 0; i < 20; ++i) pairs.push_back({98.0f + i % 4, 20.0f + 5 * i, 95.0f, 20.0f + 5 * i});
  EXPECT_EQ(Scale(e, depth, 200, 200, pairs, 20, 0, 30).flag, 0u);
  // No pairs at all.
  EXPECT_EQ(Scale(e, depth, 200, 200, pairs, 0, 0, 30).flag, 0u);
}

// Maps in the rectified geometry, at their own resolution: a map of half the
// view size is warped through S H S^-1; content beyond the map comes from the
// reflected padding. Exact positions make the nearest-neighbour result equal
// OpenCV's warp with a reflected border.
TEST(EprtWarpMaps, MapGridAndReflectedPadding) {
  const int vw = 400, vh = 160;
  // View homography whose map-grid form (half size) samples (x + 3, 2y - 6):
  // positions are whole pixels.
  const cv::Matx33d Gm(1, 0, 3, 0, 2, -6, 0, 0, 1);
  const cv::Matx33d S(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1), Si(2, 0, 0, 0, 2, 0, 0, 0, 1);
  const cv::Mat Hview(Si * Gm.inv() * S);
  vltest::ScopedPool pg(4);
  Engine e(pg.get());
  cv::Mat m1(vh / 2, vw / 2, CV_8UC1), m2;
  cv::randu(m1, 0, 256);
  m2 = 255 - m1;
  const cv::Mat o1 = m1.clone(), o2 = m2.clone();
  ASSERT_EQ(Eprt_WarpMapsByModel(&e.st, 0, vw, vh, Hview, &m1, &m2), 0);
  for (int k = 0; k < 2; ++k) {
    cv::Mat ref;
    cv::warpPerspective(k ? o2 : o1, ref, cv::Mat(Gm), o1.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REFLECT_101);
    const cv::Mat& got = k ? m2 : m1;
    EXPECT_EQ(cv::countNonZero(got.colRange(0, got.cols - 1) != ref.colRange(0, ref.cols - 1)), 0) << k;
  }
  // The single-map form agrees; a row step wider than the map is kept.
  cv::Mat wide(vh / 2, vw / 2 + 24, CV_8UC1, cv::Scalar(9));
  cv::Mat roi = wide.colRange(0, vw / 2);
  o1.copyTo(roi);
  ASSERT_EQ(Eprt_WarpMapByModel(&e.st, 0, vw, vh, Hview, &roi), 0);
  EXPECT_EQ(cv::countNonZero(roi != m1), 0);
  EXPECT_EQ(cv::countNonZero(wide.colRange(vw / 2, vw / 2 + 24) != 9), 0);
}

TEST(EprtWarpMaps, Failures) {
  Engine e(nullptr);
  cv::Mat map(60, 80, CV_8UC1);
  cv::randu(map, 0, 256);
  const cv::Mat orig = map.clone();
  // Needs a margin of 95 > 80: 5, the map unchanged.
  const cv::Mat far(cv::Matx33d(1.01, 0, -93, 0, 1, 0, 0, 0, 1));
  EXPECT_EQ(Eprt_WarpMapByModel(&e.st, 0, 80, 60, far, &map), 5);
  EXPECT_EQ(cv::countNonZero(map != orig), 0);
  const cv::Mat H(cv::Matx33d(1.01, 0.01, -2, 0, 0.99, 1, 0, 0, 1));
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(Eprt_WarpMapByModel(&e.st, 0, 80, 60, H, &map), 4);
  }
  {
    vltest::AllocFailure fail(2);
    EXPECT_EQ(Eprt_WarpMapByModel(&e.st, 0, 80, 60, H, &map), 4);
  }
  EXPECT_EQ(cv::countNonZero(map != orig), 0);
  // map2 is not warped when map1 fails.
  cv::Mat second = orig.clone();
  cv::Mat wrongType(60, 80, CV_16UC1);
  EXPECT_EQ(Eprt_WarpMapsByModel(&e.st, 0, 80, 60, H, &wrongType, &second), 2);
  EXPECT_EQ(cv::countNonZero(second != orig), 0);
  EXPECT_EQ(Eprt_WarpPlanePadded(nullptr, 0, map.data, map.data, 60, 80, 0, reinterpret_cast<const f64*>(H.data)),
            2);
}
