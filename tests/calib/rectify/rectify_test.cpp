// Calibrated rectification maps: model A against cv::initUndistortRectifyMap,
// model B against model A and against the table rule, vector against scalar
// loops, the private-pool fallback and every allocation failure.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <thread>
#include <vector>

#include "calib/calib_rectify.h"
#include "calib/calib_rotation.h"
#include "common/simd_switch.h"
#include "support/calib_records.h"
#include "support/paths.h"
#include "support/fixtures.h"

namespace {

using Plane = std::vector<f32>;

// Compares the rectification maps with independent references: OpenCV and formulas in double for
// model A, and for model B the profile table rule or model A itself. BuildA, BuildB and BuildBFlag
// share the Builder signature, so the kernel tests can run them on either path or with a failing
// allocation. Those tests compare Maps bit for bit, while the reference tests mostly allow a
// tolerance. The map pool is shared state that survives a build, so tests that count allocations
// release it first. Later tests cover view maps, crop padding and record adaptation.
struct Maps {
  Plane x1, y1, x2, y2;
  Maps(int w1, int h1, int w2, int h2) : x1(w1 * h1), y1(w1 * h1), x2(w2 * h2), y2(w2 * h2) {}
  bool operator==(const Maps& o) const {
    // Bytes are compared, not values: 0.0 and -0.0 differ, and a NaN equals one with the same
    // bits.
    auto same = [](const Plane& a, const Plane& b) {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(f32)) == 0;
    };
    return same(x1, o.x1) && same(y1, o.y1) && same(x2, o.x2) && same(y2, o.y2);
  }
};

// A calibration of a 1000 x 750 main view and an 800 x 600 auxiliary view.
vltest::StereoCalib MakeCalib(float k1a = 0.08f, float k2a = -0.15f, float k3a = 0.05f) {
  vltest::StereoCalib c;
  c.cam1.fx = 820.0;
  c.cam1.fy = 818.5;
  c.cam1.cx = 503.25;
  c.cam1.cy = 371.75;
  c.cam1.k1 = k1a;
  c.cam1.k2 = k2a;
  c.cam1.k3 = k3a;
  c.cam2.fx = 760.0;
  c.cam2.fy = 761.0;
  c.cam2.cx = 398.5;
  c.cam2.cy = 301.25;
  c.cam2.k1 = 0.05f;
  c.cam2.k2 = -0.08f;
  c.cam2.k3 = 0.02f;
  c.rotVec[0] = 0.012f;
  c.rotVec[1] = -0.021f;
  c.rotVec[2] = 0.004f;
  c.translation[0] = -12.0;
  return c;
}

// The default coefficients repeat MakeCalib's, so a change to one set has to be made in both.
CalibRecord MakeRecord(float k1a = 0.08f, float k2a = -0.15f, float k3a = 0.05f) {
  return MakeCalib(k1a, k2a, k3a).Record();
}

cv::Matx33d K(double fx, double fy, double cx, double cy) { return cv::Matx33d(fx, 0, cx, 0, fy, cy, 0, 0, 1); }

// OpenCV reference of one view's maps.
void CvMaps(const cv::Matx33d& k, const cv::Vec<double, 5>& d, const cv::Matx33d& r, const cv::Matx33d& p, int w,
            int h, cv::Mat& mx, cv::Mat& my) {
  // OpenCV's distortion order is k1, k2, p1, p2, k3, which is why callers put two zeros before k3.
  // CV_32FC1 yields separate float planes for x and y.
  cv::initUndistortRectifyMap(k, d, r, p, cv::Size(w, h), CV_32FC1, mx, my);
}

// Both planes are indexed by the reference's width, so ours must be stored row by row without
// padding and have the same size.
double MaxDiff(const Plane& ours, const cv::Mat& ref) {
  double m = 0;
  for (int y = 0; y < ref.rows; ++y)
    for (int x = 0; x < ref.cols; ++x) {
      double d = std::fabs(ours[y * ref.cols + x] - ref.at<float>(y, x));
      if (!(d <= m)) m = d;
    }
  return m;
}

struct PolyCase {
  int mw1, mh1, mw2, mh2;
  // Set when the record also states the sizes the calibration was made at, which are not the view
  // sizes passed in.
  bool storedSizes;
};

TEST(CalibMapsA, MatchesInitUndistortRectifyMap) {
  const PolyCase cases[] = {{1000, 750, 1000, 750, false},
                            {800, 600, 800, 600, false},
                            {1000, 750, 1010, 754, false},  // A2: map 2 wider by 10 shifts cx' by 5
                            {1000, 750, 1000, 750, true},
                            {501, 377, 503, 379, true}};
  for (const auto& c : cases) {
    vltest::StereoCalib calib = MakeCalib();
    double shift1x = 0, shift1y = 0, shift2x = 0, shift2y = 0;
    if (c.storedSizes) {
      // Stored 1004 x 751 and 806 x 600: principal points move by half the crop.
      calib.cam1.width = 1004;
      calib.cam1.height = 751;
      calib.cam2.width = 806;
      calib.cam2.height = 600;
      shift1x = 2.0;
      // (751 - 750) / 2 is kept as a fraction here, unlike in Calib_AdaptToImage, which drops it
      // to a whole pixel.
      shift1y = 0.5;
      shift2x = 3.0;
    }
    const CalibRecord rec = calib.Record();
    Maps m(c.mw1, c.mh1, c.mw2, c.mh2);
    RectifyParams prm;
    ASSERT_EQ(Calib_RectifyMapsA2(1000, 750, 800, 600, c.mw1, c.mh1, c.mw2, c.mh2, m.x1.data(), m.y1.data(),
                                  m.x2.data(), m.y2.data(), &rec, &prm),
              0);
    const f32* v = rec.afVal;
    // One scale, taken from the widths and rounded to float, serves both axes: a 501 by 377 map
    // uses 0.501 for y too, although 377 / 750 is about 0.503.
    const double s = c.mw1 == 1000 ? 1.0 : static_cast<double>(static_cast<float>(c.mw1) / 1000.0f);
    const double cx1 = v[2] - shift1x, cy1 = v[3] - shift1y, cx2 = v[12] - shift2x, cy2 = v[13] - shift2y;
    // Half the extra size of map 2 recentres it: (1010 - 1000) / 2 = 5 columns and (754 - 750) / 2
    // = 2 rows.
    const int dx = (c.mw2 - c.mw1) / 2, dy = (c.mh2 - c.mh1) / 2;
    cv::Matx33d p1 = K(s * v[0], s * v[1], s * cx1, s * cy1);
    // Both rectified views get camera 1's focal lengths and principal point; camera 2's own
    // intrinsics enter only as the source matrix below.
    cv::Matx33d p2 = K(s * v[0], s * v[1], s * cx1 + dx, s * cy1 + dy);
    cv::Matx33d r2;
    // Negating a rotation vector inverts the rotation, so r2 is the transpose of the rotation the
    // record states.
    cv::Rodrigues(cv::Vec3d(-v[20], -v[21], -v[22]), r2);
    cv::Mat rx, ry;
    // Camera 1 is not turned, hence the identity; the relative rotation is applied to camera 2
    // alone.
    CvMaps(K(v[0], v[1], cx1, cy1), cv::Vec<double, 5>(v[5], v[6], 0, 0, v[7]), cv::Matx33d::eye(), p1, c.mw1,
           c.mh1, rx, ry);
    EXPECT_LT(MaxDiff(m.x1, rx), 1e-3) << c.mw1 << "x" << c.mh1;
    EXPECT_LT(MaxDiff(m.y1, ry), 1e-3) << c.mw1 << "x" << c.mh1;
    CvMaps(K(v[10], v[11], cx2, cy2), cv::Vec<double, 5>(v[15], v[16], 0, 0, v[17]), r2, p2, c.mw2, c.mh2, rx, ry);
    EXPECT_LT(MaxDiff(m.x2, rx), 1e-3) << c.mw2 << "x" << c.mh2;
    EXPECT_LT(MaxDiff(m.y2, ry), 1e-3) << c.mw2 << "x" << c.mh2;
    // The parameter record.
    EXPECT_FLOAT_EQ(prm.afRectified[0], static_cast<float>(s * v[0]));
    EXPECT_FLOAT_EQ(prm.afRectified[2], static_cast<float>(s * cx1));
    EXPECT_FLOAT_EQ(prm.afIntrinsics[3], static_cast<float>(s * cy1));
    // k3 follows k1 and k2 directly in this record, at index 2 and not at OpenCV's index 4.
    EXPECT_EQ(prm.afDistortion[2], v[7]);
    EXPECT_EQ(prm.iMapWidth, c.mw1);
    EXPECT_EQ(prm.iMapHeight, c.mh1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(prm.afR1[i], i % 4 == 0 ? 1.0f : 0.0f);
  }
}

TEST(CalibMapsA, IdentityAndAffineWithoutDistortion) {
  CalibRecord rec{};
  f32* v = rec.afVal;
  v[0] = v[1] = 700.0f;
  v[2] = 320.0f;
  v[3] = 240.0f;
  v[10] = 650.0f;
  v[11] = 655.0f;
  v[12] = 300.0f;
  v[13] = 250.0f;
  Maps m(640, 480, 640, 480);
  // Views and maps have one size, so the scale is 1; with no distortion and no rotation, map 1
  // must return each pixel's own position.
  ASSERT_EQ(Calib_RectifyMapsA(640, 480, 640, 480, 640, 480, m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(),
                               &rec, nullptr),
            0);
  double e1 = 0, e2 = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      int i = y * 640 + x;
      e1 = std::max(e1, static_cast<double>(std::max(std::fabs(m.x1[i] - x), std::fabs(m.y1[i] - y))));
      // From a pixel to camera 1's ray to camera 2's pixel: x = 320 lands on 300, and x = 0 on 300
      // - 650 * 320 / 700, about 2.86.
      double ax = 300.0 + 650.0 * (x - 320.0) / 700.0, ay = 250.0 + 655.0 * (y - 240.0) / 700.0;
      e2 = std::max(e2, std::max(std::fabs(m.x2[i] - ax), std::fabs(m.y2[i] - ay)));
    }
  EXPECT_LT(e1, 1e-4);
  EXPECT_LT(e2, 1e-4);
}

TEST(CalibMapsA, OddHigherTermsFollowTheFactor) {
  // k4..k6 multiply r, r^3 and r^5: compare with a double loop in the test.
  CalibRecord rec = MakeRecord(0.01f, 0.0f, 0.0f);
  rec.afVal[32] = 0.02f;
  rec.afVal[33] = -0.03f;
  rec.afVal[34] = 0.01f;
  rec.afVal[20] = rec.afVal[21] = rec.afVal[22] = 0.0f;
  // 97 is prime, so a loop over blocks of columns always leaves a remainder to handle.
  Maps m(97, 61, 97, 61);
  ASSERT_EQ(Calib_RectifyMapsA(1000, 750, 800, 600, 97, 61, m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(), &rec,
                               nullptr),
            0);
  const f32* v = rec.afVal;
  const double s = static_cast<float>(97) / 1000.0f;
  double worst = 0;
  for (int y = 0; y < 61; ++y)
    for (int x = 0; x < 97; ++x) {
      // s scales the principal point and the focal length together, since the map is a 97-column
      // picture of a 1000-column view; y uses the same s.
      double xp = (x - s * v[2]) / (s * v[0]), yp = (y - s * v[3]) / (s * v[1]);
      double r2 = xp * xp + yp * yp, r = std::sqrt(r2);
      double f = 1 + v[5] * r2 + v[32] * r + v[33] * r * r2 + v[34] * r * r2 * r2;
      // Map values are positions in the full-size source view, so the unscaled intrinsics bring
      // the distorted point back.
      worst = std::max(worst, std::fabs(m.x1[y * 97 + x] - (v[2] + v[0] * xp * f)));
      worst = std::max(worst, std::fabs(m.y1[y * 97 + x] - (v[3] + v[1] * yp * f)));
    }
  EXPECT_LT(worst, 1e-3);
}

// --- vector and scalar loops, pool and no pool --------------------------------

using Builder = i32 (*)(int w, int h, Maps& m, const CalibRecord& rec);

// View sizes are fixed and both maps share w and h, so a Maps object passed here needs equal sizes
// for its two cameras.
i32 BuildA(int w, int h, Maps& m, const CalibRecord& rec) {
  return Calib_RectifyMapsA(1000, 750, 800, 600, w, h, m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(), &rec,
                            nullptr);
}

RadialProfile Profile(float scale) {
  RadialProfile p{};
  // The entries change sign: for scale 1 they are -0.2 at k = 1, 0.2 at k = 2 and 25 at k = 10.
  for (int k = 1; k <= 10; ++k) p.afPct[k] = scale * (0.3f * k * k - 0.5f * k);
  return p;
}

// Flag 0: the builder derives the inner profile entries from the record and blends the given outer
// ones in.
i32 BuildB(int w, int h, Maps& m, const CalibRecord& rec) {
  RadialProfile p1 = Profile(0.5f), p2 = Profile(-0.4f);
  return Calib_RectifyMapsB(1000, 750, 800, 600, w, h, m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(), &rec,
                            nullptr, 0, &p1, &p2);
}

// Flag 1: the given profiles are used as they stand, so the record's distortion coefficients do
// not shape the maps.
i32 BuildBFlag(int w, int h, Maps& m, const CalibRecord& rec) {
  RadialProfile p1 = Profile(0.5f), p2 = Profile(-0.4f);
  return Calib_RectifyMapsB(1000, 750, 800, 600, w, h, m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(), &rec,
                            nullptr, 1, &p1, &p2);
}

TEST(CalibMapsKernels, VectorLoopEqualsScalarLoop) {
  // Widths below, at and just past small powers of two make the vector loop run with no full
  // block, with exact blocks and with a tail.
  const int sizes[][2] = {{1, 1}, {3, 5}, {4, 4}, {7, 9}, {8, 3}, {33, 17}, {64, 48}, {1000, 750}};
  const Builder builders[] = {BuildA, BuildB, BuildBFlag};
  // Without odd terms and with them (camera 1 k4, camera 2 k6).
  CalibRecord odd = MakeRecord();
  odd.afVal[32] = 0.01f;
  odd.afVal[37] = -0.02f;
  for (const CalibRecord& rec : {MakeRecord(), odd})
  for (Builder b : builders)
    for (const auto& s : sizes) {
      Maps scalar(s[0], s[1], s[0], s[1]), vec(s[0], s[1], s[0], s[1]);
      {
        vltest::PathGuard path(VL_PATH_C);
        ASSERT_EQ(b(s[0], s[1], scalar, rec), 0);
      }
      {
        vltest::PathGuard path(VL_PATH_NEON);
        ASSERT_EQ(b(s[0], s[1], vec, rec), 0);
      }
      // Equality is bitwise, so the vector loop must keep the scalar loop's order of operations;
      // regrouping a sum could already change the last bit.
      EXPECT_TRUE(scalar == vec) << s[0] << "x" << s[1];
    }
}

TEST(CalibMapsKernels, AllocationFailuresAnswer4OrBuildOnCallingThread) {
  const Builder builders[] = {BuildA, BuildB, BuildBFlag};
  CalibRecord rec = MakeRecord();
  for (Builder b : builders) {
    Maps ref(64, 48, 64, 48);
    long total;
    {
      // Every allocation of a build, the shared pool's included.
      Calib_ReleaseMapPool();
      // The limit is far above what a build needs, so nothing fails and the object only counts.
      vltest::AllocFailure count(1000000);
      ASSERT_EQ(b(64, 48, ref, rec), 0);
      total = count.Count();
    }
    ASSERT_GT(total, 4);
    int poolFallbacks = 0;
    for (long k = 1; k <= total; ++k) {
      // Built before the failure object exists, so that the test's own buffers are neither counted
      // nor made to fail.
      Maps m(64, 48, 64, 48);
      i32 rc;
      {
        // Releasing the pool on each pass makes the build repeat the counted run, so allocation k
        // is the same one both times.
        Calib_ReleaseMapPool();
        vltest::AllocFailure fail(k);
        rc = b(64, 48, m, rec);
      }
      if (rc == 0) {
        // Only a private pool failed: the same maps, built on this thread.
        EXPECT_TRUE(m == ref) << "allocation " << k;
        // Counts the failures the build survives; the check after the loop wants at least two, so
        // the fallback is known to have been taken.
        ++poolFallbacks;
      } else {
        EXPECT_EQ(rc, 4) << "allocation " << k;
      }
    }
    EXPECT_GE(poolFallbacks, 2);
  }
}

// The pool outlives a build: a second build allocates no pool, and one made
// while another thread holds the pool gives the same maps.
TEST(CalibMapsKernels, BuildsShareOnePool) {
  CalibRecord rec = MakeRecord();
  // Without this, a pool left by an earlier test would be reused and the first count would not
  // exceed the second.
  Calib_ReleaseMapPool();
  Maps ref(64, 48, 64, 48), again(64, 48, 64, 48);
  long first, second;
  {
    vltest::AllocFailure count(1000000);
    ASSERT_EQ(BuildA(64, 48, ref, rec), 0);
    first = count.Count();
  }
  {
    vltest::AllocFailure count(1000000);
    ASSERT_EQ(BuildA(64, 48, again, rec), 0);
    second = count.Count();
  }
  EXPECT_LT(second, first);
  EXPECT_TRUE(again == ref);
  // All elements exist before the first thread starts, so the references captured below stay
  // valid; each thread writes its own maps and only reads the record.
  std::vector<Maps> side(4, Maps(64, 48, 64, 48));
  std::vector<std::thread> threads;
  for (Maps& m : side) threads.emplace_back([&m, &rec] { EXPECT_EQ(BuildA(64, 48, m, rec), 0); });
  for (std::thread& t : threads) t.join();
  for (const Maps& m : side) EXPECT_TRUE(m == ref);
}

TEST(CalibMapsKernels, BadArguments) {
  CalibRecord rec = MakeRecord();
  Maps m(8, 8, 8, 8);
  RadialProfile p{};
  EXPECT_EQ(Calib_RectifyMapsA(1000, 750, 800, 600, 8, 8, m.x1.data(), m.y1.data(), m.x2.data(), nullptr, &rec,
                               nullptr),
            2);
  EXPECT_EQ(Calib_RectifyMapsA(0, 750, 800, 600, 8, 8, m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(), &rec,
                               nullptr),
            2);
  EXPECT_EQ(Calib_RectifyMapsA(1000, 750, 800, 600, 8, 8, m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(),
                               nullptr, nullptr),
            2);
  EXPECT_EQ(Calib_RectifyMapsB(1000, 750, 800, 600, 8, 8, m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(), &rec,
                               nullptr, 1, &p, nullptr),
            2);
  EXPECT_EQ(Calib_ViewMapsB(8, 8, m.x1.data(), m.y1.data(), nullptr, &p, 1), 2);
}

// --- model B ------------------------------------------------------------------

TEST(CalibMapsB, ZeroProfileEqualsUndistortedModelA) {
  CalibRecord rec = MakeRecord(0, 0, 0);
  // Clears camera 2's coefficients; MakeRecord's arguments reach only camera 1.
  rec.afVal[15] = rec.afVal[16] = rec.afVal[17] = 0;
  Maps a(1000, 750, 1000, 750), b(1000, 750, 1000, 750);
  RadialProfile zero{};
  ASSERT_EQ(BuildA(1000, 750, a, rec), 0);
  ASSERT_EQ(Calib_RectifyMapsB(1000, 750, 800, 600, 1000, 750, b.x1.data(), b.y1.data(), b.x2.data(), b.y2.data(),
                               &rec, nullptr, 1, &zero, &zero),
            0);
  // Camera 1 must match to the bit, because a zero profile makes each table factor exactly 1.
  // Camera 2 gets a tolerance, as its rotated coordinates are rounded differently in the two
  // models.
  EXPECT_EQ(0, std::memcmp(a.x1.data(), b.x1.data(), a.x1.size() * 4));
  EXPECT_EQ(0, std::memcmp(a.y1.data(), b.y1.data(), a.y1.size() * 4));
  double worst = 0;
  for (size_t i = 0; i < a.x2.size(); ++i)
    worst = std::max(worst, static_cast<double>(std::max(std::fabs(a.x2[i] - b.x2[i]), std::fabs(a.y2[i] - b.y2[i]))));
  EXPECT_LT(worst, 1e-3);
}

// Profile of a polynomial model, in the table's normalisation.
RadialProfile PolyProfileRef(double halfDiag, double fx, double k1, double k2, double k3) {
  RadialProfile p{};
  for (int k = 1; k <= 10; ++k) {
    // r is the distance at k tenths of the half diagonal in units of the focal length; for camera
    // 1 below, k = 10 gives 625 / 820 = 0.762 and an entry of about 0.864 percent.
    double r = k / 10.0 * halfDiag / fx, r2 = r * r;
    p.afPct[k] = static_cast<float>(100.0 * (k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2));
  }
  return p;
}

TEST(CalibMapsB, DerivedProfileApproximatesModelA) {
  // Principal points at the view centres, so the table normalisation (the
  // principal point's distance) equals the half diagonal of the profiles.
  CalibRecord rec = MakeRecord(0.02f, -0.01f, 0.002f);
  f32* v = rec.afVal;
  v[2] = 500.0f;
  v[3] = 375.0f;
  v[12] = 400.0f;
  v[13] = 300.0f;
  v[15] = 0.015f;
  v[16] = -0.008f;
  v[17] = 0.001f;
  RadialProfile g1 = PolyProfileRef(625.0, v[0], v[5], v[6], v[7]);
  RadialProfile g2 = PolyProfileRef(500.0, v[10], v[15], v[16], v[17]);
  // Map 2 at camera 2's own size keeps its radii inside the profile's range.
  Maps a(1000, 750, 800, 600), b(1000, 750, 800, 600), c(1000, 750, 800, 600);
  ASSERT_EQ(Calib_RectifyMapsA2(1000, 750, 800, 600, 1000, 750, 800, 600, a.x1.data(), a.y1.data(), a.x2.data(),
                                a.y2.data(), &rec, nullptr),
            0);
  ASSERT_EQ(Calib_RectifyMapsB2(1000, 750, 800, 600, 1000, 750, 800, 600, b.x1.data(), b.y1.data(), b.x2.data(),
                                b.y2.data(), &rec, nullptr, 0, &g1, &g2),
            0);
  ASSERT_EQ(Calib_RectifyMapsB2(1000, 750, 800, 600, 1000, 750, 800, 600, c.x1.data(), c.y1.data(), c.x2.data(),
                                c.y2.data(), &rec, nullptr, 1, &g1, &g2),
            0);
  auto worst = [](const Plane& p, const Plane& q) {
    double w = 0;
    for (size_t i = 0; i < p.size(); ++i) w = std::max(w, static_cast<double>(std::fabs(p[i] - q[i])));
    return w;
  };
  // Model B interpolates linearly between profile entries, so it only approaches the polynomial;
  // 0.2 pixel allows for that.
  for (const Maps* m : {&b, &c}) {
    EXPECT_LT(worst(a.x1, m->x1), 0.2);
    EXPECT_LT(worst(a.y1, m->y1), 0.2);
    EXPECT_LT(worst(a.x2, m->x2), 0.2);
    EXPECT_LT(worst(a.y2, m->y2), 0.2);
  }
  // The distortion is large enough for the check to matter.
  double move = 0;
  // Only the top row is scanned, which includes two corners, where the radius is large.
  for (int x = 0; x < 1000; ++x) move = std::max(move, static_cast<double>(std::fabs(a.x1[x] - x)));
  EXPECT_GT(move, 3.0);
}

TEST(CalibMapsB, TableFollowsTheProfile) {
  RadialProfile p{};
  for (int k = 0; k <= 10; ++k) p.afPct[k] = (k == 0) ? 7.0f : 0.5f * k + 0.1f * k * k;  // entry 0 ignored
  // The table is indexed by squared radius in steps of 1024, so rho passes 1.2 between i = 1406
  // and 1407, and 2000 covers both sides.
  const int n = 2000;
  std::vector<f32> table(n + 1);
  ASSERT_EQ(Calib_BuildProfileTable(&p, n, table.data(), 600.0f, 800.0f), 0);  // |c| = 1000
  for (int i = 0; i <= n; ++i) {
    double rho = std::sqrt(1024.0 * i) / 1000.0;
    double expect;
    if (rho >= 1.2) {
      expect = 1.0;
    } else {
      // The cap at 9 extends the last segment past 1.0: at rho = 1.1 the entries 12.6 and 15 give
      // 12.6 + 2.4 * 2 = 17.4, a factor of 1.174.
      int k = std::min(static_cast<int>(rho * 10.0), 9);
      double lower = k == 0 ? 0.0 : p.afPct[k], upper = p.afPct[k + 1];
      expect = 1.0 + 0.01 * (lower + (upper - lower) * (rho - k / 10.0) * 10.0);
    }
    // Near segment borders float rounding may pick the neighbouring segment,
    // which is continuous with this one except at rho = 1.2.
    if (std::fabs(rho - 1.2) < 1e-5) continue;
    ASSERT_NEAR(table[i], expect, 2e-6) << "i=" << i << " rho=" << rho;
  }
  RadialProfile zero{};
  ASSERT_EQ(Calib_BuildProfileTable(&zero, n, table.data(), 600.0f, 800.0f), 0);
  for (int i = 0; i <= n; ++i) ASSERT_EQ(table[i], 1.0f);
}

TEST(CalibMapsB, MaxRadiusOfACentredView) {
  // H maps pixels to (x - cx) / f: the largest radius is at a corner.
  const f32 h[9] = {1.0f / 800, 0, -500.0f / 800, 0, 1.0f / 800, -300.0f / 800, 0, 0, 1};
  i32 r = Calib_MaxMapRadius2(h, 1000, 700, 800.0f, 800.0f);
  double corner = 500.0 * 500.0 + 399.0 * 399.0;  // (999, 699) is 499, 399 away; (0, 0) is 500, 300
  corner = std::max(corner, 500.0 * 500.0 + 300.0 * 300.0);
  // 409201 for the corner plus 10 * 1000 gives 419201; the slack of 2 covers float rounding.
  EXPECT_NEAR(r, static_cast<i32>(corner + 0.5) + 10000, 2);
}

TEST(CalibMapsB, RadiusBeyondTheTableTakesTheLastEntry) {
  // Camera 2 turned by 75 degrees: the horizon crosses the map and interior
  // pixels reach radii no border point has. With a profile of zeros every
  // table entry is 1.0, so the maps must equal model A's undistorted maps.
  CalibRecord rec = MakeRecord(0, 0, 0);
  rec.afVal[15] = rec.afVal[16] = rec.afVal[17] = 0;
  rec.afVal[20] = 0.0f;
  rec.afVal[21] = 1.3f;
  rec.afVal[22] = 0.0f;
  Maps a(320, 240, 320, 240), b(320, 240, 320, 240);
  RadialProfile zero{};
  ASSERT_EQ(BuildA(320, 240, a, rec), 0);
  ASSERT_EQ(Calib_RectifyMapsB(1000, 750, 800, 600, 320, 240, b.x1.data(), b.y1.data(), b.x2.data(), b.y2.data(),
                               &rec, nullptr, 1, &zero, &zero),
            0);
  int far = 0;
  for (size_t i = 0; i < a.x2.size(); ++i) {
    // A pixel on the horizon has Z = 0, and the division by it may give no finite position to
    // compare.
    if (!std::isfinite(a.x2[i]) || !std::isfinite(b.x2[i])) continue;
    if (std::fabs(a.x2[i] - rec.afVal[12]) > 5000) ++far;
    // Near the horizon the two homographies' rounding is amplified by 1/Z.
    const double tol = 2e-3 * (1.0 + std::fabs(a.x2[i]) + std::fabs(a.y2[i]));
    ASSERT_NEAR(b.x2[i], a.x2[i], tol) << i;
    ASSERT_NEAR(b.y2[i], a.y2[i], tol) << i;
  }
  // Makes sure some compared pixels really lie more than 5000 pixels from camera 2's principal
  // point.
  EXPECT_GT(far, 0);
}

// --- view maps, crop padding, adaptation ----------------------------------------

TEST(CalibViewMaps, EqualCameraOneMapsAtViewSize) {
  CalibRecord rec = MakeRecord();
  // Maps of the main view's own size give scale 1, so the view builder working from prm must
  // reproduce camera 1's planes exactly.
  Maps m(1000, 750, 1000, 750);
  RectifyParams prm;
  ASSERT_EQ(Calib_RectifyMapsA(1000, 750, 800, 600, 1000, 750, m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(),
                               &rec, &prm),
            0);
  Plane vx(1000 * 750), vy(1000 * 750);
  ASSERT_EQ(Calib_ViewMapsA(1000, 750, vx.data(), vy.data(), &prm), 0);
  EXPECT_EQ(vx, m.x1);
  EXPECT_EQ(vy, m.y1);
  RadialProfile p1 = Profile(0.5f), p2 = Profile(-0.4f);
  for (u8 flag : {0, 1}) {
    ASSERT_EQ(Calib_RectifyMapsB(1000, 750, 800, 600, 1000, 750, m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(),
                                 &rec, &prm, flag, &p1, &p2),
              0);
    ASSERT_EQ(Calib_ViewMapsB(1000, 750, vx.data(), vy.data(), &prm, &p1, flag), 0);
    EXPECT_EQ(vx, m.x1) << int(flag);
    EXPECT_EQ(vy, m.y1) << int(flag);
  }
}

TEST(CalibRotateCrop, ReferenceValues) {
  i32 size[2], pad[2];
  ASSERT_EQ(Calib_RotateCrop(1000, 750, size, pad, 800.0f, 0.0f), 0);
  EXPECT_EQ(pad[0], 0);
  EXPECT_EQ(pad[1], 0);
  EXPECT_EQ(size[0], 1000);
  EXPECT_EQ(size[1], 750);
  ASSERT_EQ(Calib_RotateCrop(1000, 750, size, pad, 800.0f, 2.0f), 0);
  EXPECT_EQ(pad[0], 50);
  EXPECT_EQ(pad[1], 44);
  // Padding is added on both sides: 1000 + 2 * 50 = 1100 and 750 + 2 * 44 = 838.
  EXPECT_EQ(size[0], 1100);
  EXPECT_EQ(size[1], 838);
  EXPECT_EQ(Calib_RotateCrop(1000, 750, size, nullptr, 800.0f, 2.0f), 2);
  EXPECT_EQ(Calib_RotateCrop(1000, 750, size, pad, 0.0f, 2.0f), 2);
}

TEST(CalibAdapt, WithoutStoredSizeOnlyScales) {
  CalibRecord in = MakeRecord(), out{};
  in.afVal[8] = 0.25f;  // p1 only: no stored size
  in.afVal[9] = -0.5f;
  const f32 none[3] = {0, 0, 0};
  // Without a stored size the view sizes passed here cause no shift, and all-zero corrections
  // leave the rotation alone.
  ASSERT_EQ(Calib_AdaptToImage(&in, 38, 3998, 3000, 800, 600, none, &out, 0.5f, 0.25f), 0);
  for (int i = 0; i < 38; ++i) {
    float expect = in.afVal[i];
    // Focal lengths and principal points scale with the image; distortion, rotation and the other
    // fields do not.
    if (i < 4) expect *= 0.5f;
    if (i >= 10 && i < 14) expect *= 0.25f;
    EXPECT_EQ(out.afVal[i], expect) << i;
  }
}

TEST(CalibAdapt, CentredCropBeforeScaling) {
  CalibRecord in = MakeRecord();
  in.afVal[8] = 400000.25f;  // 4000 plus p1
  // 299999.5 has to be read as 3000 with a remainder of -0.5, which takes rounding to the nearest
  // hundred; truncation would give 2999.
  in.afVal[9] = 300000.0f - 0.5f;
  in.afVal[18] = 326400.0f;
  in.afVal[19] = 244800.0f;
  CalibRecord out = in;
  ASSERT_EQ(Calib_AdaptToImage(&out, 38, 3998, 3000, 3260, 2440, nullptr, &out, 1.0f, 0.5f), 0);  // in place
  EXPECT_EQ(out.afVal[2], in.afVal[2] - 1.0f);
  EXPECT_EQ(out.afVal[3], in.afVal[3]);
  // The crop shift of (3264 - 3260) / 2 = 2 comes off before the scale is applied; scaling first
  // would leave the result one pixel lower.
  EXPECT_EQ(out.afVal[12], (in.afVal[12] - 2.0f) * 0.5f);
  EXPECT_EQ(out.afVal[13], (in.afVal[13] - 4.0f) * 0.5f);
  EXPECT_EQ(out.afVal[10], in.afVal[10] * 0.5f);
  // Only the small part is left, so adapting the result again finds no stored size and only
  // scales.
  EXPECT_EQ(out.afVal[8], in.afVal[8] - 400000.0f);
  EXPECT_EQ(out.afVal[9], in.afVal[9] - 300000.0f);
  EXPECT_EQ(out.afVal[18], 0.0f);
  for (int i = 20; i < 23; ++i) EXPECT_EQ(out.afVal[i], in.afVal[i]);
}

// Odd differences between the stored and the delivered sizes: the integer
// half rounds toward zero, for crops and for larger delivered views alike.
TEST(CalibAdapt, OddCropDifferencesTakeTheIntegerHalfTowardZero) {
  struct Case {
    int stored1w, stored1h, stored2w, stored2h, w1, h1, w2, h2;
  } cases[] = {{4000, 3000, 3264, 2448, 3997, 2999, 3261, 2445},   // +3, +1: 1, 0
               {4000, 3000, 3264, 2448, 4003, 3001, 3267, 2451},   // -3, -1: -1, 0
               {4000, 3000, 3264, 2448, 3995, 2993, 3257, 2449},   // +5, +7: 2, 3
               {4000, 3000, 3264, 2448, 4005, 3007, 3271, 2447}};  // -5, -7: -2, -3
  for (const Case& c : cases) {
    vltest::StereoCalib calib = MakeCalib();
    calib.cam1.width = c.stored1w;
    calib.cam1.height = c.stored1h;
    calib.cam2.width = c.stored2w;
    calib.cam2.height = c.stored2h;
    calib.cam1.p1 = 0.25;
    const CalibRecord in = calib.Record();
    CalibRecord out{};
    ASSERT_EQ(Calib_AdaptToImage(&in, 38, c.w1, c.h1, c.w2, c.h2, nullptr, &out, 0.5f, 2.0f), VL_OK);
    // 3 / 2 becomes 1 and -3 / 2 becomes -1; rounding down would give -2 for the larger view.
    auto half = [](int stored, int actual) { return static_cast<float>(std::trunc((stored - actual) / 2.0)); };
    EXPECT_EQ(out.afVal[2], (in.afVal[2] - half(c.stored1w, c.w1)) * 0.5f) << c.w1;
    EXPECT_EQ(out.afVal[3], (in.afVal[3] - half(c.stored1h, c.h1)) * 0.5f) << c.h1;
    EXPECT_EQ(out.afVal[12], (in.afVal[12] - half(c.stored2w, c.w2)) * 2.0f) << c.w2;
    EXPECT_EQ(out.afVal[13], (in.afVal[13] - half(c.stored2h, c.h2)) * 2.0f) << c.h2;
    EXPECT_FLOAT_EQ(out.afVal[8], 0.25f);  // only p1 is left of the size field
  }
}

TEST(CalibAdapt, AngleCorrectionsRebuildTheRotationVector) {
  CalibRecord in = MakeRecord(), out{};
  in.afVal[23] = 0.5f;
  in.afVal[24] = -1.0f;
  in.afVal[25] = 0.25f;
  const f32 corr[3] = {0.2f, 0.3f, -0.1f};
  ASSERT_EQ(Calib_AdaptToImage(&in, 38, 1000, 750, 800, 600, corr, &out, 1.0f, 1.0f), 0);
  double e[3];
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.afVal[23 + i], in.afVal[23 + i] + corr[i]);
    // Fields 23 to 25 are angles in degrees; with the corrections they are 0.7, -0.7 and 0.15
    // before the conversion to radians.
    e[i] = out.afVal[23 + i] / 180.0 * M_PI;
  }
  // Both the order X, Y, Z and the transpose matter, since rotations about different axes do not
  // commute.
  Eigen::Matrix3d r = (Eigen::AngleAxisd(e[0], Eigen::Vector3d::UnitX()) *
                       Eigen::AngleAxisd(e[1], Eigen::Vector3d::UnitY()) *
                       Eigen::AngleAxisd(e[2], Eigen::Vector3d::UnitZ()))
                          .toRotationMatrix()
                          .transpose();
  cv::Matx33d m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  cv::Vec3d rv;
  cv::Rodrigues(m, rv);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.afVal[20 + i], rv[i], 2e-6);
  const f32 tiny[3] = {1e-8f, 0, 0};
  // A correction of 1e-8 counts as none. The record's rotation vector does not match its angles of
  // 0.5, -1 and 0.25 degrees, so a rebuild would show.
  ASSERT_EQ(Calib_AdaptToImage(&in, 38, 1000, 750, 800, 600, tiny, &out, 1.0f, 1.0f), 0);
  for (int i = 20; i < 26; ++i) EXPECT_EQ(out.afVal[i], in.afVal[i]);
}

}  // namespace

namespace {

// The profile model B derives from a camera's six coefficients over the half
// diagonal of its view, with the given outer entries blended in (camera 1:
// entry 10 given, entry 9 the mean; camera 2: entries 10 and 9 given, entry 8
// the mean).
RadialProfile DerivedProfile(int w, int h, double fx, const double k[6], const RadialProfile& given, int camera) {
  RadialProfile p{};
  const double d = std::sqrt(w * w / 4.0 + h * h / 4.0);
  // Stops at 9 because entry 10 is the given one for both cameras.
  for (int e = 1; e <= 9; ++e) {
    const double r = static_cast<float>(e / 10.0 * d / fx);
    p.afPct[e] = static_cast<float>(100.0 * (k[0] * r * r + k[1] * std::pow(r, 4) + k[2] * std::pow(r, 6) + k[3] * r +
                                             k[4] * std::pow(r, 3) + k[5] * std::pow(r, 5)));
  }
  p.afPct[10] = given.afPct[10];
  if (camera == 1) {
    // For camera 1 with Profile(2.0f), entry 9 is the mean of the derived value and 39.6, and
    // entry 10 is 50.
    p.afPct[9] = (p.afPct[9] + given.afPct[9]) / 2;
  } else {
    p.afPct[9] = given.afPct[9];
    p.afPct[8] = (p.afPct[8] + given.afPct[8]) / 2;
  }
  return p;
}

}  // namespace

// Without the profile flag the maps are those of the derived and blended
// profiles handed over with the flag; the view maps follow the same rule
// over the map size.
TEST(CalibMapsB, DerivedProfilesBlendTheGivenOuterEntries) {
  CalibRecord rec = MakeRecord(0.06f, -0.04f, 0.01f);
  f32* v = rec.afVal;
  v[32] = 0.01f;
  v[33] = -0.02f;
  v[34] = 0.005f;
  v[35] = -0.01f;
  v[36] = 0.015f;
  v[37] = -0.004f;
  const RadialProfile g1 = Profile(2.0f), g2 = Profile(-1.5f);
  // Coefficients are ordered with the even powers r^2, r^4, r^6 first and then the odd r, r^3,
  // r^5, as DerivedProfile reads them.
  const double k1[6] = {v[5], v[6], v[7], v[32], v[33], v[34]}, k2[6] = {v[15], v[16], v[17], v[35], v[36], v[37]};
  const RadialProfile e1 = DerivedProfile(1000, 750, v[0], k1, g1, 1), e2 = DerivedProfile(800, 600, v[10], k2, g2, 2);
  Maps got(640, 480, 640, 480), want(640, 480, 640, 480);
  RectifyParams prm;
  ASSERT_EQ(Calib_RectifyMapsB(1000, 750, 800, 600, 640, 480, got.x1.data(), got.y1.data(), got.x2.data(),
                               got.y2.data(), &rec, &prm, 0, &g1, &g2),
            0);
  ASSERT_EQ(Calib_RectifyMapsB(1000, 750, 800, 600, 640, 480, want.x1.data(), want.y1.data(), want.x2.data(),
                               want.y2.data(), &rec, nullptr, 1, &e1, &e2),
            0);
  auto worst = [](const Plane& p, const Plane& q) {
    double w = 0;
    for (size_t i = 0; i < p.size(); ++i) w = std::max(w, static_cast<double>(std::fabs(p[i] - q[i])));
    return w;
  };
  EXPECT_LT(worst(got.x1, want.x1), 1e-3);
  EXPECT_LT(worst(got.y1, want.y1), 1e-3);
  EXPECT_LT(worst(got.x2, want.x2), 1e-3);
  EXPECT_LT(worst(got.y2, want.y2), 1e-3);
  // The blend matters: the given profiles alone give other maps.
  Maps raw(640, 480, 640, 480);
  ASSERT_EQ(Calib_RectifyMapsB(1000, 750, 800, 600, 640, 480, raw.x1.data(), raw.y1.data(), raw.x2.data(),
                               raw.y2.data(), &rec, nullptr, 1, &g1, &g2),
            0);
  EXPECT_GT(worst(raw.x1, want.x1), 0.5);
  EXPECT_GT(worst(raw.x2, want.x2), 0.5);
  // View maps: the profile derived over the map size from the parameter
  // record's coefficients, blended as camera 1's.
  Plane vx(640 * 480), vy(640 * 480), wx(640 * 480), wy(640 * 480);
  ASSERT_EQ(Calib_ViewMapsB(640, 480, vx.data(), vy.data(), &prm, &g1, 0), 0);
  // Indices 3 and 4 are skipped: the even terms sit at 0 to 2 and the odd ones at 5 to 7.
  const double kv[6] = {prm.afDistortion[0], prm.afDistortion[1], prm.afDistortion[2],
                        prm.afDistortion[5], prm.afDistortion[6], prm.afDistortion[7]};
  // The half diagonal here is 400 rather than 625, so the focal length must be the parameter
  // record's, which belongs to the map's scale.
  const RadialProfile ev = DerivedProfile(640, 480, prm.afIntrinsics[0], kv, g1, 1);
  ASSERT_EQ(Calib_ViewMapsB(640, 480, wx.data(), wy.data(), &prm, &ev, 1), 0);
  EXPECT_LT(worst(vx, wx), 1e-3);
  EXPECT_LT(worst(vy, wy), 1e-3);
}
