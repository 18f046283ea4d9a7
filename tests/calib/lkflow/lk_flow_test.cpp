/*
 * Checks the Lucas-Kanade tracker against OpenCV from its pieces upwards: halving an image, Scharr
 * derivatives, bordered pyramids, then tracking itself. The integer stages must equal OpenCV
 * exactly. Tracked points are held to a tolerance against OpenCV, but to identical bytes when just
 * the pool, the code path or the form of the pyramid changes. A typical tracking test picks start
 * points with Corners, runs Ours and Reference with matching arguments and passes both Results to
 * a comparison helper. Path and allocation-failure guards are scoped objects, so where one is
 * declared decides which calls run under it.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "calib/eprt_features.h"
#include "calib/lk_flow.h"
#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "support/pooled.h"
#include "support/paths.h"
#include "support/fixtures.h"

namespace {

// The tests on this photograph pair assert that it loaded, so they fail rather than skip on a
// machine without the OpenCV example data.
const char* kAloeL = "/usr/share/doc/opencv-doc/examples/data/aloeL.jpg";
const char* kAloeR = "/usr/share/doc/opencv-doc/examples/data/aloeR.jpg";
// Type 3 is COUNT + EPS: stop after 30 iterations or once a step is shorter than 0.01.
const cv::TermCriteria kCrit(3, 30, 0.01);

// A smooth texture of Gaussian blobs sampled at (x - tx, y - ty): the second
// image of a pair is the first shifted by exactly (tx, ty).
cv::Mat RenderBlobs(int w, int h, double tx, double ty) {
  // The fixed seed gives two calls with the same w and h the same blobs; the images of a pair then
  // differ by the shift alone.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> ux(0, w), uy(0, h), us(2.5, 6.0), ua(-90, 90);
  struct Blob {
    double x, y, s, a;
  };
  // One blob per 250 pixels: 320 x 240 gives 307 blobs. The count depends on the size, so both
  // images of a pair need the same one.
  std::vector<Blob> blobs(w * h / 250);
  // Braces evaluate their elements left to right, which fixes the order of the four draws.
  for (Blob& b : blobs) b = {ux(rng), uy(rng), us(rng), ua(rng)};
  cv::Mat m(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 128;
      // Sampling at x - tx moves the content by +tx: with tx = 3.37 a blob centred at 100 peaks at
      // 103.37.
      const double px = x - tx, py = y - ty;
      for (const Blob& b : blobs) {
        const double dx = px - b.x, dy = py - b.y;
        // Four sigmas out, the Gaussian is at most exp(-8), about 0.0003, so a skipped blob of
        // amplitude 90 would have added about 0.03 grey levels. The cut-off only saves time.
        if (std::fabs(dx) > 4 * b.s || std::fabs(dy) > 4 * b.s) continue;
        v += b.a * std::exp(-(dx * dx + dy * dy) / (2 * b.s * b.s));
      }
      // Overlapping blobs can push the sum outside 0..255; the cast rounds and clamps it.
      m.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v);
    }
  return m;
}

// Start points for tracking: detected corners at least `margin` pixels inside the image, moved off
// the pixel grid. The list can be shorter than maxCorners, or empty, so callers that need a number
// of points check the size.
std::vector<cv::Point2f> Corners(const cv::Mat& img, int maxCorners, int margin) {
  EprtFeatureParams p{};
  p.maxCorners = maxCorners;
  p.qualityLevel = 0.004;
  p.minDistance = 8;
  p.blockSize = 3;
  p.useHarris = 1;
  p.harrisK = 0.04;
  std::vector<EprtFeaturePoint> pts(maxCorners);
  i32 n = 0;
  EXPECT_EQ(Eprt_DetectFeatures(0, img.data, static_cast<i32>(img.step), img.rows, img.cols, pts.data(), &n, &p,
                                nullptr),
            0);
  std::vector<cv::Point2f> out;
  for (int i = 0; i < n; ++i) {
    // The margin is tested on the detected position, before the shift, so with margin 0 a corner
    // on row 0 comes out at y = -0.375. Both offsets are exact in binary and make the tracker
    // interpolate its first window instead of reading whole pixels.
    if (pts[i].x >= margin && pts[i].y >= margin && pts[i].x < img.cols - margin && pts[i].y < img.rows - margin)
      out.emplace_back(pts[i].x + 0.25f, pts[i].y - 0.375f);
  }
  return out;
}

// The three outputs of one tracking run, index for index with the start points; err stays empty
// when no errors are asked for.
struct Result {
  std::vector<cv::Point2f> pts;
  std::vector<uchar> status;
  std::vector<float> err;
};

// Runs the tracker under test. `init` merely fills the output points beforehand; the caller must
// also pass LKFLOW_USE_INITIAL_FLOW for them to be used as starting positions.
Result Ours(WorkerPool* pool, const cv::Mat& a, const cv::Mat& b, const std::vector<cv::Point2f>& prev,
            cv::Size win = cv::Size(21, 11), int maxLevel = 3, cv::TermCriteria crit = kCrit, int flags = 0,
            bool wantErr = true, const std::vector<cv::Point2f>* init = nullptr) {
  Result r;
  if (init) r.pts = *init;
  if (wantErr)
    LkFlow_Track(pool, a, b, prev, r.pts, r.status, r.err, win, maxLevel, crit, flags, 1e-4);
  else
    LkFlow_Track(pool, a, b, prev, r.pts, r.status, cv::noArray(), win, maxLevel, crit, flags, 1e-4);
  return r;
}

// OpenCV's run with the same defaults and the same eigenvalue threshold of 1e-4 as Ours, so that a
// difference comes from the tracker. It takes OpenCV's own flag constants, not the LKFLOW ones.
Result Reference(const cv::Mat& a, const cv::Mat& b, const std::vector<cv::Point2f>& prev,
                 cv::Size win = cv::Size(21, 11), int maxLevel = 3, cv::TermCriteria crit = kCrit, int flags = 0,
                 const std::vector<cv::Point2f>* init = nullptr) {
  Result r;
  if (init) r.pts = *init;
  cv::calcOpticalFlowPyrLK(a, b, prev, r.pts, r.status, r.err, win, maxLevel, crit, flags, 1e-4);
  return r;
}

// Compares bits rather than values, so 0 and -0 count as different and a NaN equals an identical
// NaN. The sizes are asserted first because memcmp reads x's length from both buffers.
void ExpectIdentical(const Result& x, const Result& y) {
  ASSERT_EQ(x.pts.size(), y.pts.size());
  ASSERT_EQ(x.status, y.status);
  ASSERT_EQ(x.err.size(), y.err.size());
  EXPECT_EQ(std::memcmp(x.pts.data(), y.pts.data(), x.pts.size() * sizeof(cv::Point2f)), 0);
  // An empty vector may return a null data pointer, which memcmp must not be given even for zero
  // bytes.
  if (!x.err.empty()) {
    EXPECT_EQ(std::memcmp(x.err.data(), y.err.data(), x.err.size() * sizeof(float)), 0);
  }
}

// Compares with OpenCV: the same status almost everywhere and, where both
// track, the same position to within `tol` for nearly all points.
void ExpectCloseToReference(const Result& ours, const Result& ref, float tol, const char* what) {
  // The loop below indexes both results by the same i, so a size mismatch has to end the helper
  // here.
  ASSERT_EQ(ours.pts.size(), ref.pts.size());
  size_t n = ours.pts.size(), sameStatus = 0, both = 0, close = 0, errClose = 0;
  for (size_t i = 0; i < n; ++i) {
    sameStatus += ours.status[i] == ref.status[i];
    if (ours.status[i] && ref.status[i]) {
      ++both;
      // Both coordinates must be within tol; a point that is right in x alone does not count.
      close += std::fabs(ours.pts[i].x - ref.pts[i].x) <= tol && std::fabs(ours.pts[i].y - ref.pts[i].y) <= tol;
      // The tolerance is relative above 1 and absolute below it: a reference error of 20 allows
      // 0.02, one of 0.2 allows 0.001.
      errClose += std::fabs(ours.err[i] - ref.err[i]) <= 1e-3f * std::max(1.f, ref.err[i]);
    }
  }
  // The limits are integer divisions that round down: for 60 points, 60 * 98 / 100 is 58, so two
  // may differ.
  EXPECT_GE(sameStatus, n * 98 / 100) << what;
  EXPECT_GE(close, both * 98 / 100) << what;
  EXPECT_GE(errClose, both * 98 / 100) << what;
  // Keeps the two percentages above from passing on next to nothing: if no point is tracked by
  // both, 0 >= 0 would hold. An empty point list fails here too.
  EXPECT_GT(both, n / 2) << what;
}

}  // namespace

// The halved size rounds up, so 101 x 61 gives 51 x 31 and 1 x 1 stays 1 x 1. The small sizes are
// those where the five-tap kernel reaches past the image on both sides at once.
TEST(LkFlowPyrDown, EqualsCvPyrDownForOddAndEvenSizes) {
  vltest::ScopedPool pool(4);
  struct Size {
    int w, h;
  };
  for (Size s : {Size{1, 1}, Size{2, 3}, Size{5, 4}, Size{7, 5}, Size{33, 17}, Size{100, 60}, Size{101, 61},
                 Size{640, 481}}) {
    cv::Mat src = vltest::RandomPlane(s.w, s.h, s.w * 3 + s.h);
    cv::Mat ref;
    cv::pyrDown(src, ref, cv::Size((s.w + 1) / 2, (s.h + 1) / 2), cv::BORDER_REFLECT_101);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      for (bool scalar : {false, true}) {
        vltest::PathGuard g(scalar ? VL_PATH_C : VL_PATH_NEON);
        cv::Mat dst(ref.size(), CV_8UC1, cv::Scalar(0));
        LkFlow_PyrDown(p, 4, &src, &dst, cv::BORDER_REFLECT_101);
        EXPECT_EQ(cv::norm(dst, ref, cv::NORM_INF), 0) << s.w << "x" << s.h << " pool=" << (p != nullptr)
                                                       << " scalar=" << scalar;
      }
    }
  }
  // Other border types and depths leave the destination as it is.
  cv::Mat src = vltest::RandomPlane(20, 10, 1), dst(5, 10, CV_8UC1, cv::Scalar(7));
  // The value 7 marks the destination as untouched. The size is the right one for a 20 x 10
  // source, which leaves the border type as the reason for doing nothing.
  LkFlow_PyrDown(pool.get(), 4, &src, &dst, cv::BORDER_REPLICATE);
  // The comparison yields a mask that is non-zero where a pixel changed, so a count of 0 means
  // that the whole image still holds 7.
  EXPECT_EQ(cv::countNonZero(dst != 7), 0);
}

// Very wide rows take the ring from the heap; without it every row is still
// computed, directly.
TEST(LkFlowPyrDown, WideRowsWithAndWithoutRingMemory) {
  // An odd width and height again: 8203 x 9 halves to 4102 x 5.
  cv::Mat src = vltest::RandomPlane(8203, 9, 2);
  cv::Mat ref;
  cv::pyrDown(src, ref, cv::Size(4102, 5), cv::BORDER_REFLECT_101);
  for (bool fail : {false, true}) {
    cv::Mat dst(ref.size(), CV_8UC1, cv::Scalar(0));
    // Declared inside the loop, after dst and the reference exist, so that each round arms its own
    // guard and drops it at the end.
    vltest::AllocFailure guard(fail ? 1 : 0, true);
    LkFlow_PyrDown(nullptr, 4, &src, &dst, cv::BORDER_REFLECT_101);
    EXPECT_EQ(cv::norm(dst, ref, cv::NORM_INF), 0) << "alloc failure " << fail;
  }
}

// Sizes with a single row or column matter because the reflected neighbour is then the pixel
// itself and the derivative in that direction is 0. The Scharr weights of one side sum to 16, so
// values reach 16 * 255 = 4080, hence the 16-bit type.
TEST(LkFlowScharr, EqualsCvScharr) {
  struct Size {
    int w, h;
  };
  for (Size s : {Size{1, 1}, Size{1, 5}, Size{6, 1}, Size{2, 2}, Size{9, 7}, Size{64, 33}, Size{103, 20}}) {
    cv::Mat src = vltest::RandomPlane(s.w, s.h, 77 + s.w);
    cv::Mat dx, dy;
    cv::Scharr(src, dx, CV_16S, 1, 0, 1, 0, cv::BORDER_REFLECT_101);
    cv::Scharr(src, dy, CV_16S, 0, 1, 1, 0, cv::BORDER_REFLECT_101);
    for (bool scalar : {false, true}) {
      vltest::PathGuard g(scalar ? VL_PATH_C : VL_PATH_NEON);
      cv::Mat d;
      LkFlow_ScharrDeriv(src, d);
      ASSERT_EQ(d.type(), CV_16SC2);
      cv::Mat ch[2];
      cv::split(d, ch);
      // Channel 0 holds the x derivative and channel 1 the y derivative; swapping them would fail
      // here.
      EXPECT_EQ(cv::norm(ch[0], dx, cv::NORM_INF), 0) << s.w << "x" << s.h;
      EXPECT_EQ(cv::norm(ch[1], dy, cv::NORM_INF), 0) << s.w << "x" << s.h;
    }
  }
}

// Bordered levels, derivatives and level count equal OpenCV's pyramid.
TEST(LkFlowPyramid, EqualsBuildOpticalFlowPyramid) {
  vltest::ScopedPool pool(4);
  struct Case {
    int w, h, maxLevel;
    bool deriv;
    int expectLevel;
  };
  // The pyramid ends before a level that is not larger than the window in both directions. 100 x
  // 60 gives 50 x 30 and 25 x 15, and the next, 13 x 8, is too small for (21, 11): top level 2.
  // 333 x 251 would reach 21 x 16 at level 4, and a width equal to the window's already stops it:
  // top level 3. 640 x 480 is stopped by maxLevel.
  for (Case c : {Case{100, 60, 3, false, 2}, Case{100, 60, 3, true, 2}, Case{333, 251, 4, true, 3},
                 Case{640, 480, 3, false, 3}}) {
    cv::Mat img = vltest::RandomPlane(c.w, c.h, c.w);
    cv::Size win(21, 11);
    std::vector<cv::Mat> ref;
    const int refLevel = cv::buildOpticalFlowPyramid(img, ref, win, c.maxLevel, c.deriv);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      std::vector<cv::Mat> ours;
      const int level =
          LkFlow_BuildPyramid(p, img, ours, win, c.maxLevel, c.deriv, cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
      EXPECT_EQ(level, c.expectLevel);
      EXPECT_EQ(level, refLevel);
      ASSERT_EQ(ours.size(), ref.size());
      for (size_t i = 0; i < ours.size(); ++i) {
        cv::Mat a = ours[i], b = ref[i];
        ASSERT_EQ(a.size(), b.size()) << i;
        // A level is a view inside a padded matrix, so widening the view by the window brings the
        // border into the comparison. adjustROI stops at the edge of the real matrix, so a border
        // that is too narrow shows up as a size difference below.
        a.adjustROI(win.height, win.height, win.width, win.width);
        b.adjustROI(win.height, win.height, win.width, win.width);
        ASSERT_EQ(a.size(), b.size()) << i;
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << "entry " << i;
      }
    }
  }
}

// Two pyramids built together into levels laid out in advance (the first
// with derivative levels): OpenCV's pyramids of each image, borders
// included, without a pool and on pools of every size. An image that is a
// view into a larger matrix takes the single builds (whose level-0 border
// comes from the larger matrix without a pool): their levels exactly.
TEST(LkFlowPyramid, PairEqualsBuildOpticalFlowPyramidOfEach) {
  struct Case {
    int w, h, maxLevel;
    cv::Size win;
  };
  // The second and third cases ask for more levels than fit: 97 x 41 with window (9, 3) gets down
  // to 13 x 6 at level 3, and the next would be 7 x 3. The entries laid out beyond the reached
  // level are not compared.
  for (Case c : {Case{333, 251, 3, {21, 11}}, Case{100, 60, 3, {21, 11}}, Case{97, 41, 4, {9, 3}},
                 Case{640, 480, 2, {15, 9}}}) {
    // Five columns wider than the image, so the view at column 2 has 2 real columns on its left
    // and 3 on its right. The clone `b` holds the same pixels with no neighbours.
    cv::Mat big = vltest::RandomPlane(c.w + 5, c.h, c.w + 1);
    const cv::Mat a = vltest::RandomPlane(c.w, c.h, c.w), b = big(cv::Rect(2, 0, c.w, c.h)).clone();
    std::vector<cv::Mat> refA, refB;
    const int refLevel = cv::buildOpticalFlowPyramid(a, refA, c.win, c.maxLevel, true);
    ASSERT_EQ(cv::buildOpticalFlowPyramid(b, refB, c.win, c.maxLevel, false), refLevel);
    for (bool view : {false, true}) {
      const cv::Mat imgB = view ? big(cv::Rect(2, 0, c.w, c.h)) : b;
      for (u32 threads : {0u, 1u, 4u, 8u}) {
        vltest::ScopedPool pool(threads);
        // Whole matrices of each level's type and bordered size.
        std::vector<cv::Mat> la(2 * (c.maxLevel + 1)), lb(c.maxLevel + 1);
        cv::Size sz(c.w, c.h);
        for (int l = 0; l <= c.maxLevel; ++l) {
          const cv::Size whole(sz.width + 2 * c.win.width, sz.height + 2 * c.win.height);
          // Image levels sit at even entries of `la` and derivative levels at odd ones, while `lb`
          // holds images alone. The fill of 5 makes a border or pixel that was never written
          // differ from the reference.
          la[2 * l] = cv::Mat(whole, CV_8UC1, cv::Scalar(5));
          la[2 * l + 1] = cv::Mat(whole, CV_16SC2, cv::Scalar(5, 5));
          lb[l] = cv::Mat(whole, CV_8UC1, cv::Scalar(5));
          // Halves rounding up, as the pyramid does; a different rounding would lay out matrices
          // of the wrong size.
          sz = cv::Size((sz.width + 1) / 2, (sz.height + 1) / 2);
        }
        // Deep copies: assigning the headers would share memory with `la` and `lb`, and the
        // comparison would then be of a matrix with itself.
        std::vector<cv::Mat> singleA(la.size()), singleB(lb.size());
        for (size_t i = 0; i < la.size(); ++i) singleA[i] = la[i].clone();
        for (size_t i = 0; i < lb.size(); ++i) singleB[i] = lb[i].clone();
        const int level = LkFlow_BuildPyramidLevelsPair(pool.get(), a, la.data(), imgB, lb.data(), c.win, c.maxLevel);
        // A view's expected result comes from the single builds, as its level-0 border may hold
        // real neighbouring pixels that OpenCV's pyramid of the clone does not have.
        if (view) {
          ASSERT_EQ(LkFlow_BuildPyramidLevels(pool.get(), a, singleA.data(), c.win, c.maxLevel, true,
                                              cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true),
                    refLevel);
          ASSERT_EQ(LkFlow_BuildPyramidLevels(pool.get(), imgB, singleB.data(), c.win, c.maxLevel, false,
                                              cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true),
                    refLevel);
        }
        ASSERT_EQ(level, refLevel) << c.w << "x" << c.h << " threads " << threads;
        // The matrices are taken by value, so adjustROI widens copies of the headers and leaves
        // the caller's views as they were. A failed ASSERT leaves the lambda, not the test.
        auto same = [&](cv::Mat ours, cv::Mat ref, const char* what, int i) {
          ours.adjustROI(c.win.height, c.win.height, c.win.width, c.win.width);
          ref.adjustROI(c.win.height, c.win.height, c.win.width, c.win.width);
          ASSERT_EQ(ours.size(), ref.size()) << what << i;
          EXPECT_EQ(cv::norm(ours, ref, cv::NORM_INF), 0)
              << what << " entry " << i << " " << c.w << "x" << c.h << " threads " << threads << " view " << view;
        };
        for (int i = 0; i < 2 * (level + 1); ++i) same(la[i], view ? singleA[i] : refA[i], "A", i);
        for (int i = 0; i <= level; ++i) same(lb[i], view ? singleB[i] : refB[i], "B", i);
      }
    }
  }
}

// A rendered sub-pixel translation: the flow is known exactly, and OpenCV's
// tracker gives the same points.
TEST(LkFlowTrack, SyntheticTranslation) {
  const double tx = 3.37, ty = -1.62;
  cv::Mat a = RenderBlobs(320, 240, 0, 0), b = RenderBlobs(320, 240, tx, ty);
  std::vector<cv::Point2f> pts = Corners(a, 300, 12);
  ASSERT_GT(pts.size(), 60u);
  Result ours = Ours(nullptr, a, b, pts);
  size_t ok = 0, good = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (!ours.status[i]) continue;
    ++ok;
    // Measures against the true shift, not OpenCV: a start at (100.25, 59.625) has to end within
    // 0.05 of (103.62, 58.005) in each coordinate.
    good += std::fabs(ours.pts[i].x - pts[i].x - tx) < 0.05 && std::fabs(ours.pts[i].y - pts[i].y - ty) < 0.05;
  }
  // Lost points count against the first limit, and the accuracy limit then applies to the tracked
  // ones.
  EXPECT_GE(ok, pts.size() * 95 / 100);
  EXPECT_GE(good, ok * 95 / 100);
  ExpectCloseToReference(ours, Reference(a, b, pts), 1e-3f, "translation");
}

// Real images with margin 0, so windows that hang over the image edge are included. Each variant
// goes through the same comparison with OpenCV.
TEST(LkFlowTrack, AloePairMatchesCalcOpticalFlowPyrLK) {
  cv::Mat l = cv::imread(kAloeL, cv::IMREAD_GRAYSCALE), r = cv::imread(kAloeR, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(l.empty());
  ASSERT_FALSE(r.empty());
  std::vector<cv::Point2f> pts = Corners(l, 1000, 0);
  ASSERT_GT(pts.size(), 300u);
  vltest::ScopedPool pool(4);
  Result ours = Ours(pool.get(), l, r, pts);
  ExpectCloseToReference(ours, Reference(l, r, pts), 1e-3f, "aloe (21,11)");
  Result ours2 = Ours(pool.get(), l, r, pts, cv::Size(15, 9));
  ExpectCloseToReference(ours2, Reference(l, r, pts, cv::Size(15, 9)), 1e-3f, "aloe (15,9)");
  // Initial flow and minimum eigenvalues.
  std::vector<cv::Point2f> init = pts;
  // Both trackers start 30 pixels to the left of the original points, so a tracker that ignored
  // the supplied positions would take a different route.
  for (cv::Point2f& q : init) q.x -= 30;
  Result oi = Ours(pool.get(), l, r, pts, cv::Size(21, 11), 3, kCrit, LKFLOW_USE_INITIAL_FLOW, true, &init);
  ExpectCloseToReference(oi, Reference(l, r, pts, cv::Size(21, 11), 3, kCrit, cv::OPTFLOW_USE_INITIAL_FLOW, &init),
                         1e-3f, "initial flow");
  // With this flag err holds the minimum eigenvalue in place of the patch difference, so the error
  // check of the helper covers the eigenvalues.
  Result oe = Ours(pool.get(), l, r, pts, cv::Size(21, 11), 3, kCrit, LKFLOW_GET_MIN_EIGENVALS);
  ExpectCloseToReference(oe, Reference(l, r, pts, cv::Size(21, 11), 3, kCrit, cv::OPTFLOW_LK_GET_MIN_EIGENVALS), 1e-3f,
                         "min eigenvalues");
}

// Null pool, a 4-thread pool, the vector and the scalar path, and prebuilt
// pyramids with or without derivative levels all give the same bytes.
TEST(LkFlowTrack, SameResultsAcrossPoolsPathsAndPyramidInputs) {
  cv::Mat l = cv::imread(kAloeL, cv::IMREAD_GRAYSCALE), r = cv::imread(kAloeR, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(l.empty());
  // Odd sizes at full resolution and again below it: 501 x 433, then 251 x 217.
  cv::resize(l, l, cv::Size(501, 433), 0, 0, cv::INTER_AREA);
  cv::resize(r, r, cv::Size(501, 433), 0, 0, cv::INTER_AREA);
  std::vector<cv::Point2f> pts = Corners(l, 400, 0);
  vltest::ScopedPool pool(4);
  for (cv::Size win : {cv::Size(21, 11), cv::Size(13, 9), cv::Size(11, 11), cv::Size(7, 5)}) {
    // The common yardstick for this window: no pool, the default path and plain images. Every
    // other way of running is compared with it byte for byte.
    const Result base = Ours(nullptr, l, r, pts, win);
    ExpectIdentical(base, Ours(pool.get(), l, r, pts, win));
    {
      vltest::PathGuard g(VL_PATH_C);
      ExpectIdentical(base, Ours(pool.get(), l, r, pts, win));
    }
    // The derivative levels are optional for the first image; the second image's pyramid is built
    // without them in both rounds.
    for (bool deriv : {false, true}) {
      std::vector<cv::Mat> pa, pb;
      int la = LkFlow_BuildPyramid(pool.get(), l, pa, win, 3, deriv, cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
      int lb = LkFlow_BuildPyramid(pool.get(), r, pb, win, 3, false, cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
      ASSERT_EQ(la, lb);
      Result rp;
      LkFlow_Track(pool.get(), pa, pb, pts, rp.pts, rp.status, rp.err, win, 3, kCrit, 0, 1e-4);
      ExpectIdentical(base, rp);
      // The same pyramids into the caller's matrices and the tracking over
      // them, with headers of the levels' sizes over caller memory.
      cv::Mat la2[8], lb2[8];
      // Owns the bytes behind the headers in la2 and has to outlive them. Growing the outer vector
      // moves the inner ones, which keeps their buffers in place, so pointers taken earlier stay
      // valid.
      std::vector<std::vector<uint8_t>> memory;
      for (size_t i = 0; i < pa.size(); ++i) {
        cv::Mat whole = pa[i];
        // Sizes the buffer for the bordered matrix, not for the level alone.
        whole.adjustROI(win.height, win.height, win.width, win.width);
        memory.emplace_back(whole.total() * whole.elemSize());
        la2[i] = cv::Mat(whole.size(), whole.type(), memory.back().data());
      }
      // Only la2 was laid over caller memory; lb2 goes into its build below as empty headers.
      ASSERT_EQ(LkFlow_BuildPyramidLevels(pool.get(), l, la2, win, 3, deriv, cv::BORDER_REFLECT_101,
                                          cv::BORDER_CONSTANT, true),
                la);
      ASSERT_EQ(LkFlow_BuildPyramidLevels(nullptr, r, lb2, win, 3, false, cv::BORDER_REFLECT_101,
                                          cv::BORDER_CONSTANT, true),
                lb);
      for (size_t i = 0; i < pa.size(); ++i) {
        // After the build a header views the level inside its border, still in the caller's
        // buffer. For window (21, 11) the 8-bit level 0 has a step of 501 + 42 = 543, so it starts
        // at byte 11 * 543 + 21 = 5994. A reallocated matrix would fail this.
        EXPECT_EQ(la2[i].data, memory[i].data() + (win.height * la2[i].step[0] + win.width * la2[i].elemSize()));
        cv::Mat a = pa[i], b = la2[i];
        a.adjustROI(win.height, win.height, win.width, win.width);
        b.adjustROI(win.height, win.height, win.width, win.width);
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << "level entry " << i;
      }
      Result rl;
      // This entry point writes through plain pointers, so the caller has to size the outputs
      // first.
      rl.pts.resize(pts.size());
      rl.status.resize(pts.size());
      rl.err.resize(pts.size());
      {
        // Without derivative levels the tracker takes one block, which the
        // allocation-failure hook reaches.
        vltest::AllocFailure fail(deriv ? 0 : 1);
        EXPECT_EQ(LkFlow_TrackLevels(pool.get(), la2, la, deriv, lb2, lb, pts.data(), static_cast<i32>(pts.size()),
                                     rl.pts.data(), rl.status.data(), rl.err.data(), win, 3, kCrit, 0, 1e-4),
                  deriv ? VL_OK : VL_NO_MEMORY);
      }
      // The call above was made to fail without derivative levels, so it is repeated once the
      // guard is gone; otherwise the comparison below would read results that were never
      // completed.
      if (!deriv) {
        EXPECT_EQ(LkFlow_TrackLevels(pool.get(), la2, la, deriv, lb2, lb, pts.data(), static_cast<i32>(pts.size()),
                                     rl.pts.data(), rl.status.data(), rl.err.data(), win, 3, kCrit, 0, 1e-4),
                  VL_OK);
      }
      ExpectIdentical(base, rl);
      // Levels of other sizes, or no points: refused.
      EXPECT_EQ(LkFlow_TrackLevels(pool.get(), la2, la, deriv, la2 + (deriv ? 2 : 1), lb - 1, pts.data(),
                                   static_cast<i32>(pts.size()), rl.pts.data(), rl.status.data(), nullptr, win, 3,
                                   kCrit, 0, 1e-4),
                VL_BAD_ARG);
      EXPECT_EQ(LkFlow_TrackLevels(pool.get(), la2, la, deriv, lb2, lb, pts.data(), 0, rl.pts.data(),
                                   rl.status.data(), nullptr, win, 3, kCrit, 0, 1e-4),
                VL_BAD_ARG);
    }
  }
}

TEST(LkFlowTrack, LostPointsAndCriteria) {
  cv::Mat a = RenderBlobs(200, 120, 0, 0), b = RenderBlobs(200, 120, 1.3, 0.4);
  cv::Mat flatA(120, 200, CV_8UC1, cv::Scalar(90)), flatB = flatA.clone();
  // A point far outside, an ordinary one, a NaN and a value too large for an int. The last two
  // have no defined conversion to an integer pixel position, so they have to be turned away before
  // being used as an index.
  std::vector<cv::Point2f> pts = {{-40.f, 50.f}, {100.f, 60.f}, {NAN, 10.f}, {60.f, 1e30f}};
  Result r = Ours(nullptr, a, b, pts);
  ASSERT_EQ(r.status.size(), 4u);
  EXPECT_EQ(r.status[0], 0);
  EXPECT_EQ(r.err[0], 0.f);
  EXPECT_EQ(r.status[2], 0);
  EXPECT_EQ(r.status[3], 0);
  Result f = Ours(nullptr, flatA, flatB, {{100.f, 60.f}});
  EXPECT_EQ(f.status[0], 0);  // uniform window: minimum eigenvalue 0

  // Clamped criteria act as their limits; a type without a flag takes the default.
  std::vector<cv::Point2f> q = Corners(a, 100, 10);
  struct Pair {
    cv::TermCriteria x, y;
  };
  // Type 1 uses the count, 2 the epsilon, 3 both. The pairs show, in order: a count of 500 acts as
  // 100 with epsilon ignored; an epsilon of 20 acts as 10 with the count ignored; type 0 acts as
  // 30 iterations and 0.01; a count of -4 acts as 0.
  for (Pair p : {Pair{{1, 500, 0.5}, {1, 100, 0.7}}, Pair{{2, 7, 20.0}, {2, 9, 10.0}},
                 Pair{{0, 5, 3.0}, {3, 30, 0.01}}, Pair{{3, -4, 1.0}, {3, 0, 1.0}}}) {
    ExpectIdentical(Ours(nullptr, a, b, q, cv::Size(21, 11), 3, p.x), Ours(nullptr, a, b, q, cv::Size(21, 11), 3, p.y));
    ExpectCloseToReference(Ours(nullptr, a, b, q, cv::Size(21, 11), 3, p.x),
                           Reference(a, b, q, cv::Size(21, 11), 3, p.x), 1e-3f, "criteria");
  }
  // An image of 100 x 60 with window (21, 11) uses three levels.
  cv::Mat s = RenderBlobs(100, 60, 0, 0), t = RenderBlobs(100, 60, 0.7, 0.2);
  std::vector<cv::Point2f> sp = Corners(s, 50, 12);
  // Asking for level 3 changes nothing, because 100 x 60 ends at level 2 (25 x 15) with this
  // window.
  ExpectIdentical(Ours(nullptr, s, t, sp, cv::Size(21, 11), 3), Ours(nullptr, s, t, sp, cv::Size(21, 11), 2));
}

// No points, unusable points, images or pyramids: every output is released.
TEST(LkFlowTrack, BadInputReleasesOutputs) {
  cv::Mat a = vltest::RandomPlane(80, 60, 1), b = vltest::RandomPlane(80, 60, 2);
  cv::Mat other = vltest::RandomPlane(81, 60, 3), colour(60, 80, CV_8UC3, cv::Scalar(1, 2, 3));
  std::vector<cv::Point2f> pts = {{40.f, 30.f}};
  std::vector<cv::Point2f> none;
  std::vector<cv::Point3f> wrongPts = {{1.f, 2.f, 3.f}};
  // Two plain images pose as a pyramid: neither has room around it for the window.
  std::vector<cv::Mat> noBorders = {a, a.clone()};
  std::vector<cv::Mat> empty;
  // cv::InputArray is a reference type, so these members bind to temporaries that live as long as
  // `cases` only because the struct is filled directly by braces. Giving Case a constructor would
  // leave them dangling. The matrices and vectors they wrap must outlive the array too.
  struct Case {
    const char* what;
    cv::InputArray prev, next, p;
    int flags;
  };
  const Case cases[] = {
      {"no points", a, b, none, 0},
      {"3-d points", a, b, wrongPts, 0},
      {"sizes differ", a, other, pts, 0},
      {"colour", colour, colour, pts, 0},
      {"pyramid without borders", noBorders, noBorders, pts, 0},
      {"empty pyramid", empty, b, pts, 0},
      {"initial flow missing", a, b, pts, LKFLOW_USE_INITIAL_FLOW},
  };
  for (const Case& c : cases) {
    // The outputs start with contents of odd lengths, so an output that was left alone cannot look
    // released.
    std::vector<cv::Point2f> next = {{1.f, 1.f}, {2.f, 2.f}};
    // With the initial-flow flag the points are also an input; clearing them is what makes this
    // case invalid.
    if (c.flags) next.clear();
    std::vector<uchar> status = {1, 1, 1};
    std::vector<float> err = {1.f};
    LkFlow_Track(nullptr, c.prev, c.next, c.p, next, status, err, cv::Size(21, 11), 3, kCrit, c.flags, 1e-4);
    EXPECT_TRUE(next.empty()) << c.what;
    EXPECT_TRUE(status.empty()) << c.what;
    EXPECT_TRUE(err.empty()) << c.what;
  }
}

// Windows too large for the stack take their copies from MMemAlloc; when that
// fails the points are reported lost.
TEST(LkFlowTrack, WindowBufferAllocationFailure) {
  cv::Mat a = RenderBlobs(200, 160, 0, 0), b = RenderBlobs(200, 160, 1.5, -0.5);
  std::vector<cv::Point2f> pts = Corners(a, 40, 30);
  ASSERT_FALSE(pts.empty());
  const cv::Size win(41, 41);
  // The run with memory comes first and is checked against OpenCV, so the losses below can be put
  // down to the failed allocation and not to the points.
  Result ok = Ours(nullptr, a, b, pts, win, 1);
  ExpectCloseToReference(ok, Reference(a, b, pts, win, 1), 1e-3f, "41x41");
  vltest::AllocFailure guard(1, true);
  Result lost = Ours(nullptr, a, b, pts, win, 1);
  // Even then the status has one entry per point, so callers can index it as usual.
  ASSERT_EQ(lost.status.size(), pts.size());
  for (uchar s : lost.status) EXPECT_EQ(s, 0);
}

namespace {

// A smooth random texture and an affine view of it, where some points take
// more than 50 Newton steps when the step length is not bounded (epsilon 0).
void SlowPair(unsigned seed, cv::Mat* a, cv::Mat* b) {
  *a = vltest::RandomPlane(160, 120, seed);
  // Sigma is 3.0 for seed 2 and 4.5 for seed 5, which leaves broad, weak gradients.
  cv::GaussianBlur(*a, *a, cv::Size(0, 0), 2.0 + seed * 0.5);
  // warpAffine takes this as the map from a to b: (80, 60) goes to (85.9, 56.3), a motion of about
  // 6 pixels right and 4 up.
  const cv::Mat M = (cv::Mat_<double>(2, 3) << 1.02, 0.01, 3.7, -0.01, 0.99, -2.3);
  cv::warpAffine(*a, *b, M, a->size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
}

}  // namespace

// The iteration count is capped at 100: a larger count behaves as 100, and
// the cap is above 50 (some points here iterate longer than that, as
// OpenCV's tracker shows with the same counts).
TEST(LkFlowTrack, IterationCountIsCappedAtOneHundred) {
  std::vector<cv::Point2f> pts;
  // Scatters points without a random generator: i = 1 gives (47.3, 62.8). All stay within x
  // 10.3..149.3 and y 9.8..108.8, inside the 160 x 120 image.
  for (int i = 0; i < 200; ++i) pts.emplace_back(10 + (i * 37) % 140 + 0.3f, 10 + (i * 53) % 100 - 0.2f);
  int longer = 0;
  for (unsigned seed : {2u, 5u}) {
    cv::Mat a, b;
    SlowPair(seed, &a, &b);
    const cv::Size win(9, 9);
    // With epsilon 0 a merely short step does not end the loop, so slow points can use up the
    // count.
    auto crit = [](int n) { return cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, n, 0.0); };
    const Result o50 = Ours(nullptr, a, b, pts, win, 2, crit(50));
    const Result o100 = Ours(nullptr, a, b, pts, win, 2, crit(100));
    const Result o500 = Ours(nullptr, a, b, pts, win, 2, crit(500));
    // Identical bytes mean that the 400 extra iterations were not used.
    ExpectIdentical(o500, o100);
    const Result r50 = Reference(a, b, pts, win, 2, crit(50)), r100 = Reference(a, b, pts, win, 2, crit(100));
    for (size_t i = 0; i < pts.size(); ++i) {
      // An exact comparison on purpose: equal positions mean that steps 51 to 100 changed nothing,
      // so the point says nothing about the cap.
      if (r50.pts[i] == r100.pts[i]) continue;
      // OpenCV needs more than 50 steps here: so do we, and the 100 steps
      // lead where OpenCV's lead.
      ++longer;
      EXPECT_NE(o50.pts[i], o100.pts[i]) << seed << " point " << i;
      // The 100-step result must lie nearer to OpenCV's than the 50-step one; 1e-6 absorbs
      // rounding when the two distances are almost equal.
      EXPECT_LT(cv::norm(o100.pts[i] - r100.pts[i]), cv::norm(o50.pts[i] - r100.pts[i]) + 1e-6) << i;
    }
  }
  // Without at least one slow point the checks inside the loop never run, and a cap of 50 would go
  // unnoticed.
  EXPECT_GT(longer, 0);
}
