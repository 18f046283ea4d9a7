#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "calib/eprt_model.h"
#include "calib/eprt_views.h"
#include "calib/eprt_warp.h"
#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "support/pooled.h"
#include "support/fixtures.h"

namespace {

const char* kData = "/usr/share/doc/opencv-doc/examples/data/";

cv::Mat LoadGray(const char* name) { return cv::imread(std::string(kData) + name, cv::IMREAD_GRAYSCALE); }

// The aloe pair at half size (1282 x 1110 carries disparities beyond what the
// tracker follows).
cv::Mat LoadHalf(const char* name) {
  cv::Mat m = LoadGray(name), out;
  if (!m.empty()) cv::resize(m, out, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  return out;
}

cv::Matx33d Rot(double ax, double ay, double az) {
  cv::Matx33d rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
  cv::Matx33d ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
  cv::Matx33d rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
  return rz * ry * rx;
}

// The image of a camera turned by R (angles in degrees) and moved by a pixel
// offset: K R K^-1 followed by the translation.
cv::Matx33d ViewHomography(int w, int h, double f, double ax, double ay, double az, double tx, double ty) {
  const double d = CV_PI / 180.0;
  cv::Matx33d K(f, 0, w / 2.0, 0, f, h / 2.0, 0, 0, 1);
  cv::Matx33d T(1, 0, tx, 0, 1, ty, 0, 0, 1);
  return T * K * Rot(ax * d, ay * d, az * d) * K.inv();
}

cv::Mat Render(const cv::Mat& img, const cv::Matx33d& H) {
  cv::Mat out;
  cv::warpPerspective(img, out, cv::Mat(H), img.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  return out;
}

cv::Point2d Apply(const double H[9], cv::Point2d p) {
  const double d = H[6] * p.x + H[7] * p.y + H[8];
  return {(H[0] * p.x + H[1] * p.y + H[2]) / d, (H[3] * p.x + H[4] * p.y + H[5]) / d};
}

struct Model {
  i32 status = -1;
  double H1[9], H2[9];
  i32 minD = 0, maxD = 128;
  std::vector<PointPair> pairs = std::vector<PointPair>(EPRT_MAX_PAIRS);
  i32 count = 0;
  std::vector<f32> corners = std::vector<f32>(2 * EPRT_MAX_PAIRS);
  i32 cornerCount = -1;
};

Model Estimate(WorkerPool* pool, MemHandle mem, const cv::Mat& a, const cv::Mat& b, i32 focal, i32 calibrated) {
  Model m;
  m.status = Eprt_EstimateModel(pool, mem, a.data, static_cast<i32>(a.step[0]), b.data, static_cast<i32>(b.step[0]),
                                a.rows, a.cols, 128, focal, calibrated, m.H1, m.H2, &m.minD, &m.maxD, m.pairs.data(),
                                &m.count, m.corners.data(), &m.cornerCount);
  return m;
}

// Vertical residual of the rectified views: corners of rectified view 1
// tracked by OpenCV into rectified view 2 (independent of our tracker).
double TrackedVerticalResidual(const cv::Mat& a, const cv::Mat& b, const Model& m) {
  cv::Mat ra = Render(a, cv::Matx33d(m.H1)), rb = Render(b, cv::Matx33d(m.H2));
  std::vector<cv::Point2f> p, q;
  cv::goodFeaturesToTrack(ra, p, 400, 0.01, 15);
  std::vector<u8> st;
  std::vector<float> err;
  cv::calcOpticalFlowPyrLK(ra, rb, p, q, st, err);
  std::vector<double> dy;
  for (size_t i = 0; i < p.size(); ++i)
    if (st[i] && q[i].x > 20 && q[i].y > 20 && q[i].x < a.cols - 20 && q[i].y < a.rows - 20)
      dy.push_back(std::fabs(p[i].y - q[i].y));
  EXPECT_GT(dy.size(), 50u);
  std::sort(dy.begin(), dy.end());
  return dy.empty() ? 1e9 : dy[dy.size() / 2];
}

// Vertical residuals (sorted) of the aloe pair's true correspondences after
// rectification: view 1 pixel (x, y) with ground-truth disparity d (full-size
// pixels, halved) matches (x - d, y) in the right view, seen in view 2 through
// `turn`.
std::vector<double> AloeResiduals(const Model& m, const cv::Matx33d& turn) {
  const cv::Mat gt = cv::imread(std::string(kData) + "aloeGT.png", cv::IMREAD_UNCHANGED);
  std::vector<double> dy;
  if (gt.empty()) return dy;
  for (int y = 20; y < gt.rows / 2 - 20; y += 9)
    for (int x = 80; x < gt.cols / 2 - 20; x += 9) {
      const int d = gt.at<u8>(2 * y, 2 * x);
      if (d == 0) continue;
      cv::Vec3d q = turn * cv::Vec3d(x - d / 2.0, y, 1);
      const cv::Point2d a = Apply(m.H1, {double(x), double(y)}), b = Apply(m.H2, {q[0] / q[2], q[1] / q[2]});
      dy.push_back(std::fabs(a.y - b.y));
    }
  std::sort(dy.begin(), dy.end());
  return dy;
}

// The range is that of the rectified pairs: ceil of the third largest and
// floor of the third smallest disparity of the pairs whose rows agree
// within 1.5 pixels (all of them here), widened on both sides by a tenth of
// that span rounded up, at least 2.
void ExpectRangeOfThePairs(const Model& m) {
  std::vector<float> dx;
  for (i32 i = 0; i < m.count; ++i)
    if (std::fabs(m.pairs[i].y1 - m.pairs[i].y2) <= 1.5f) dx.push_back(m.pairs[i].x1 - m.pairs[i].x2);
  ASSERT_GE(dx.size(), 3u);
  ASSERT_EQ(dx.size(), static_cast<size_t>(m.count));
  std::sort(dx.begin(), dx.end());
  const i32 hi = static_cast<i32>(std::ceil(dx[dx.size() - 3])), lo = static_cast<i32>(std::floor(dx[2]));
  const i32 margin = std::max(2, static_cast<i32>(std::ceil((hi - lo) / 10.0)));
  EXPECT_EQ(m.maxD, hi + margin);
  EXPECT_EQ(m.minD, lo - margin);
}

}  // namespace

TEST(EprtSort, SortsByResponseLargestFirst) {
  std::mt19937 rng(3);
  for (u32 n : {0u, 1u, 2u, 6u, 7u, 39u, 40u, 41u, 333u, 1000u}) {
    std::vector<EprtFeaturePoint> pts(n);
    for (u32 i = 0; i < n; ++i) {
      pts[i] = EprtFeaturePoint{};
      pts[i].x = static_cast<float>(i);
      pts[i].response = static_cast<float>(rng() % (n / 3 + 2));  // many ties
    }
    std::vector<EprtFeaturePoint> ref = pts;
    Eprt_SortFeaturesByResponse(pts.data(), n);
    std::stable_sort(ref.begin(), ref.end(),
                     [](const EprtFeaturePoint& a, const EprtFeaturePoint& b) { return a.response > b.response; });
    for (u32 i = 0; i < n; ++i) ASSERT_EQ(pts[i].response, ref[i].response) << n << " " << i;
    // Whole records move: every x still appears once.
    std::vector<int> seen(n, 0);
    for (const auto& p : pts) ++seen[static_cast<int>(p.x)];
    for (int s : seen) ASSERT_EQ(s, 1);
  }
}

TEST(EprtWorkSize, LargestOfTheTwoStages) {
  EprtFeatureParams p{250, 0.004, 15.0, 3, 1, 0.04};
  for (cv::Size sz : {cv::Size(1000, 750), cv::Size(640, 480), cv::Size(64, 48)}) {
    const int h = sz.height, w = sz.width, M = std::max(w, h);
    const int D = Eprt_DetectorWorkSize(h / 2 + 1, w / 2 + 1, &p);
    const int E = std::max(28000 + 4 * D, 56000) + 32000;
    const int F = Eprt_WarpWorkSize(w, h) + 2 * ((M + h) * (M + w) + (M / 2 + h / 2) * (M / 2 + w / 2));
    EXPECT_EQ(Eprt_WorkSize(h, w), std::max(E, F)) << sz;
  }
}

// One image seen through a known rotation and vertical offset (rendered by
// OpenCV): after rectification the true correspondences (mapped through the
// rendering homography) and the tracked pairs share their rows.
TEST(EprtEstimateModel, RectifiesKnownRotationAndOffset) {
  cv::Mat img = LoadGray("aloeL.jpg");
  ASSERT_FALSE(img.empty());
  const int w = img.cols, h = img.rows;
  struct Case {
    double ax, ay, az, tx, ty;
    i32 calibrated;
  };
  // The uncalibrated fit estimates the vertical scale from vertical distances,
  // which a roll of a degree or more over a wide view disturbs: it gets the
  // milder cases.
  const Case cases[] = {{0.4, -0.6, 1.0, -18, 6, 1}, {-0.3, 0.5, -0.8, -25, -4, 1}, {0.0, 0.0, 0.3, -18, 4, 0},
                        {0.2, 0.2, 0.2, -10, 3, 0}};
  const double f = 0.9 * std::max(w, h);
  for (const Case& c : cases) {
    const cv::Matx33d Hgt = ViewHomography(w, h, f, c.ax, c.ay, c.az, c.tx, c.ty);
    cv::Mat view2 = Render(img, Hgt);
    vltest::ScopedPool pg(4);
    Model m = Estimate(pg.get(), 0, img, view2, static_cast<i32>(f), c.calibrated);
    ASSERT_EQ(m.status, 0) << c.az;
    ASSERT_GE(m.count, 20);
    std::vector<double> dy;
    for (int y = h / 8; y < h * 7 / 8; y += 20)
      for (int x = w / 8; x < w * 7 / 8; x += 20) {
        cv::Vec3d q = Hgt * cv::Vec3d(x, y, 1);
        const cv::Point2d a = Apply(m.H1, {double(x), double(y)}), b = Apply(m.H2, {q[0] / q[2], q[1] / q[2]});
        dy.push_back(std::fabs(a.y - b.y));
      }
    std::sort(dy.begin(), dy.end());
    // The nine-parameter fit with the true focal length is close to exact
    // everywhere; the six-parameter fit over the scale search is on average.
    if (c.calibrated) {
      EXPECT_LT(dy.back(), 0.5) << "rotation " << c.ax << "," << c.ay << "," << c.az;
    } else {
      EXPECT_LT(dy[dy.size() / 2], 1.0) << "rotation " << c.ax << "," << c.ay << "," << c.az;
    }
    for (i32 i = 0; i < m.count; ++i) ASSERT_LE(std::fabs(m.pairs[i].y1 - m.pairs[i].y2), 1.5f);
    EXPECT_LT(TrackedVerticalResidual(img, view2, m), 1.0);
    // The range covers the rectified pairs' disparities.
    EXPECT_LE(m.minD, m.maxD);
    EXPECT_LT(std::abs(m.maxD), std::max(w, h));
    ExpectRangeOfThePairs(m);
  }
}

// The Middlebury aloe pair with one view turned: rectification restores
// common rows for the true correspondences (from the ground-truth disparity)
// and for the tracked pairs.
TEST(EprtEstimateModel, RectifiesAloePairAfterRotation) {
  cv::Mat left = LoadHalf("aloeL.jpg"), right = LoadHalf("aloeR.jpg");
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  const int w = left.cols, h = left.rows;
  const double f = 0.9 * std::max(w, h);
  const cv::Matx33d turn = ViewHomography(w, h, f, 0.3, -0.3, 0.4, 0, 5);
  cv::Mat turned = Render(right, turn);
  Model identity;
  for (int i = 0; i < 9; ++i) identity.H1[i] = identity.H2[i] = i % 4 == 0 ? 1.0 : 0.0;
  const std::vector<double> before = AloeResiduals(identity, turn);
  ASSERT_GT(before.size(), 1000u);
  EXPECT_GT(before[before.size() / 2], 1.0);
  for (i32 calibrated : {0, 1}) {
    vltest::ScopedPool pg(4);
    Model m = Estimate(pg.get(), 0, left, turned, static_cast<i32>(f), calibrated);
    ASSERT_EQ(m.status, 0);
    ASSERT_GE(m.count, 50);
    double sum = 0;
    for (i32 i = 0; i < m.count; ++i) sum += std::fabs(m.pairs[i].y1 - m.pairs[i].y2);
    EXPECT_LT(sum / m.count, 1.0);
    const std::vector<double> after = AloeResiduals(m, turn);
    EXPECT_LT(after[after.size() / 2], 0.5) << "calibrated " << calibrated;
    EXPECT_LT(after[after.size() * 9 / 10], 1.0) << "calibrated " << calibrated;
    // Aloe's disparities are positive and the range holds the median one.
    EXPECT_GT(m.minD, 0);
    EXPECT_LT(m.minD, 50);
    EXPECT_GT(m.maxD, 50);
    ExpectRangeOfThePairs(m);
  }
}

// Working memory: a manager over exactly Eprt_WorkSize bytes carries the
// estimation and the view warps; every block is returned. A manager too
// small for the detection fails with 4 and is left empty.
TEST(EprtEstimateModel, RunsInWorkSizeBytesOfAManager) {
  cv::Mat left = LoadHalf("aloeL.jpg"), right = LoadHalf("aloeR.jpg");
  const int w = left.cols, h = left.rows;
  const size_t size = static_cast<size_t>(Eprt_WorkSize(h, w));
  for (u32 threads : {0u, 4u}) {
    vltest::ScopedPool pg(threads);
    std::vector<u8> block(size);
    MemHandle mem = MMemMgrCreate(block.data(), size);
    ASSERT_NE(mem, 0u);
    // The calibrated fit first, then the uncalibrated one whose result is
    // warped below.
    EXPECT_EQ(Estimate(pg.get(), mem, left, right, 580, 1).status, 0);
    size_t used = 1, largest = 0;
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u);
    Model m = Estimate(pg.get(), mem, left, right, 580, 0);
    EXPECT_EQ(m.status, 0);
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u);
    // The view warps in the same memory.
    cv::Mat chroma(h / 2, w, CV_8UC1, cv::Scalar(128)), o1 = left.clone(), o2 = right.clone(), oc = chroma.clone();
    EXPECT_EQ(Eprt_WarpViewsPadded(pg.get(), mem, left.data, right.data, o1.data, o2.data, w, h, w, w, h, w,
                                   chroma.data, oc.data, w, m.H1, m.H2, 1, 0),
              0);
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(used, 0u);
    MMemMgrDestroy(mem);

    const size_t small = size / 8;
    MemHandle tiny = MMemMgrCreate(block.data(), small);
    ASSERT_NE(tiny, 0u);
    EXPECT_EQ(Estimate(pg.get(), tiny, left, right, 580, 0).status, 4) << threads;
    MMemMgrGetInfo(tiny, &used, &largest);
    EXPECT_EQ(used, 0u);
    MMemMgrDestroy(tiny);
  }
}

// Every allocation that fails gives 4 (never a crash or a leak), until the
// run needs no more and succeeds.
TEST(EprtEstimateModel, EachAllocationFailureGivesFour) {
  cv::Mat left = LoadHalf("aloeL.jpg"), right = LoadHalf("aloeR.jpg");
  vltest::ScopedPool pg(2);
  const size_t size = static_cast<size_t>(Eprt_WorkSize(left.rows, left.cols));
  std::vector<u8> block(size);
  for (i32 calibrated : {0, 1}) {
    bool done = false;
    for (long nth = 1; nth < 200 && !done; ++nth) {
      MemHandle mem = MMemMgrCreate(block.data(), size);
      i32 st;
      {
        vltest::AllocFailure fail(nth);
        st = Estimate(pg.get(), mem, left, right, 580, calibrated).status;
      }
      size_t used = 1, largest = 0;
      MMemMgrGetInfo(mem, &used, &largest);
      MMemMgrDestroy(mem);
      ASSERT_EQ(used, 0u) << nth;
      if (st == 0) {
        done = true;
      } else {
        ASSERT_EQ(st, 4) << "allocation " << nth;
      }
    }
    EXPECT_TRUE(done);
  }
}

TEST(EprtEstimateModel, FailureStatuses) {
  cv::Mat flat(240, 320, CV_8UC1, cv::Scalar(90));
  vltest::ScopedPool pg(2);
  // No corners at all: 5, and no corner exported.
  Model m = Estimate(pg.get(), 0, flat, flat, 300, 0);
  EXPECT_EQ(m.status, 5);
  EXPECT_EQ(m.cornerCount, 0);
  // A few isolated corners: too few pairs survive (fewer than 9, or too few
  // agreeing pairs for the range).
  cv::Mat sparse = flat.clone();
  for (int i = 0; i < 5; ++i) cv::rectangle(sparse, cv::Rect(40 + 50 * i, 100, 12, 12), cv::Scalar(250), -1);
  EXPECT_EQ(Estimate(pg.get(), 0, sparse, sparse, 300, 0).status, 5);
  // Unrelated views: no acceptable fit.
  cv::Mat n1(240, 320, CV_8UC1), n2(240, 320, CV_8UC1);
  cv::randu(n1, 1, 256);
  cv::randu(n2, 1, 256);
  const i32 st = Estimate(pg.get(), 0, n1, n2, 300, 0).status;
  // Random matches may still fit by chance, or fit without rectifying;
  // never another status.
  EXPECT_TRUE(st == EPRT_NO_FIT || st == EPRT_POOR_FIT || st == EPRT_OK) << st;
  // Bad arguments.
  double H[9];
  i32 a, b, c;
  std::vector<PointPair> pp(EPRT_MAX_PAIRS);
  EXPECT_EQ(Eprt_EstimateModel(nullptr, 0, nullptr, 320, flat.data, 320, 240, 320, 128, 300, 0, H, H, &a, &b,
                               pp.data(), &c, nullptr, nullptr),
            2);
  EXPECT_EQ(Eprt_EstimateModel(nullptr, 0, flat.data, 100, flat.data, 320, 240, 320, 128, 300, 0, H, H, &a, &b,
                               pp.data(), &c, nullptr, nullptr),
            2);
}

// The same pool with another thread count, and no pool (one detection over
// the whole view), both rectify.
TEST(EprtEstimateModel, ThreadCountDoesNotChangeTheResult) {
  cv::Mat left = LoadHalf("aloeL.jpg"), right = LoadHalf("aloeR.jpg");
  vltest::ScopedPool p2(2), p4(4);
  Model a = Estimate(p2.get(), 0, left, right, 580, 0), b = Estimate(p4.get(), 0, left, right, 580, 0);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a.H1[i], b.H1[i]);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a.H2[i], b.H2[i]);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.minD, b.minD);
  EXPECT_EQ(a.maxD, b.maxD);
  Model c = Estimate(nullptr, 0, left, right, 580, 0);
  ASSERT_EQ(c.status, 0);
  const std::vector<double> dy = AloeResiduals(c, cv::Matx33d::eye());
  EXPECT_LT(dy[dy.size() * 9 / 10], 1.0);
}
