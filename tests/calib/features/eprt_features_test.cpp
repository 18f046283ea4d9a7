/*
 * Checks corner detection (the response map, the pointer sort and the full detector) against plain
 * reference code built on OpenCV, with several tests run on both the vector and the scalar path.
 * ReferenceResponse builds an integer response map, ReferenceSelect reduces it to the expected
 * points, and the results of Detect must equal them exactly. For that reason the references repeat
 * the float and double rounding expected of the tested code. Further tests cover rejected
 * parameters, borders, allocation failures and arena use, and a last one compares with
 * cv::goodFeaturesToTrack within a tolerance. A PathGuard must be alive around each call meant for
 * a particular path.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "calib/eprt_features.h"
#include "common/simd_switch.h"
#include "platform/mmem.h"
#include "support/paths.h"
#include "support/fixtures.h"

namespace {

// If this file cannot be read, imread returns an empty Mat and the test that uses it stops at its
// first assertion.
const char* kAloeL = "/usr/share/doc/opencv-doc/examples/data/aloeL.jpg";

// Random texture, lightly smoothed so that corners are not all at noise level.
cv::Mat RandomImage(int w, int h, uint32_t seed, bool smooth = true) {
  cv::Mat m = vltest::RandomPlane(w, h, seed);
  if (smooth) cv::GaussianBlur(m, m, cv::Size(3, 3), 0.8, 0.8, cv::BORDER_REFLECT_101);
  return m;
}

// Saturating conversion to int: NaN gives 0 and values beyond the int range clamp to INT_MAX or
// INT_MIN, since a plain cast of such values is undefined in C++. Values in range truncate toward
// zero, so 12.9 gives 12 and -12.9 gives -12.
int SatD(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

// Reference response from OpenCV's Sobel and an unnormalised box filter, and
// the response formulas evaluated here.
cv::Mat ReferenceResponse(const cv::Mat& img, int blockSize, bool harris, double k) {
  cv::Mat dx, dy;
  cv::Sobel(img, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
  cv::Sobel(img, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
  cv::Mat dx64, dy64;
  // Products go to double because the squares and their window sums are integers that double holds
  // exactly; rounding then enters only in the formulas below.
  dx.convertTo(dx64, CV_64F);
  dy.convertTo(dy64, CV_64F);
  cv::Mat pxx = dx64.mul(dx64), pxy = dx64.mul(dy64), pyy = dy64.mul(dy64);
  // Even block sizes widen to the next odd window, so 2 uses 3x3 and 4 uses 5x5.
  const int side = blockSize | 1;
  // The border depends on the requested size, not on the widened one: block sizes 2 and 3 both sum
  // 3x3 windows, but 2 replicates the edge and 3 reflects.
  const int border = blockSize == 3 ? cv::BORDER_REFLECT_101 : cv::BORDER_REPLICATE;
  cv::Mat sxx, sxy, syy;
  cv::boxFilter(pxx, sxx, CV_64F, cv::Size(side, side), cv::Point(-1, -1), false, border);
  cv::boxFilter(pxy, sxy, CV_64F, cv::Size(side, side), cv::Point(-1, -1), false, border);
  cv::boxFilter(pyy, syy, CV_64F, cv::Size(side, side), cv::Point(-1, -1), false, border);
  // The Harris result is scaled by 2^-s to bring it toward the int range. For block size 3,
  // 2*log2(3) is about 3.17, rounded up to 4, so s = 2*4 + 10 = 18; block size 1 gives s = 10. The
  // other response is not scaled.
  const int s = 2 * static_cast<int>(std::ceil(2.0 * std::log(static_cast<double>(blockSize)) / std::log(2.0))) + 10;
  const double scale = std::ldexp(1.0, -s);
  cv::Mat out(img.rows, img.cols, CV_32S);
  // Columns before the last multiple of four use float for Harris, the remaining ones double. At
  // width 17 columns 0 to 15 are float and column 16 is double; at width 3 all are double.
  const int end4 = img.cols & ~3;
  for (int y = 0; y < img.rows; ++y) {
    for (int x = 0; x < img.cols; ++x) {
      const double xx = sxx.at<double>(y, x), xy = sxy.at<double>(y, x), yy = syy.at<double>(y, x);
      int v;
      if (!harris) {
        // Smaller eigenvalue of the matrix [xx xy; xy yy], computed in float at every column. With
        // xx = 8, yy = 2, xy = 0, a is 4 and c is 1, giving 5 - 3 = 2.
        const float a = static_cast<float>(xx) * 0.5f, b = static_cast<float>(xy), c = static_cast<float>(yy) * 0.5f;
        const float l = (a + c) - std::sqrt((a - c) * (a - c) + b * b);
        v = SatD(l);
      } else if (x < end4) {
        const float fxx = static_cast<float>(xx), fxy = static_cast<float>(xy), fyy = static_cast<float>(yy);
        const float kf = static_cast<float>(k), t = fxx + fyy;
        // Keep this grouping: (kf * t) * t and kf * (t * t) can round differently in float, and
        // the maps are compared for exact equality.
        const float r = (fxx * fyy - fxy * fxy) - (kf * t) * t;
        v = SatD(r * static_cast<float>(scale));
      } else {
        const double t = xx + yy;
        v = SatD(((xx * yy - xy * xy) - (k * t) * t) * scale);
      }
      out.at<int>(y, x) = v;
    }
  }
  return out;
}

struct RefPoint {
  int x, y, r;
};

// Threshold, 3x3 maxima, ordering and greedy minimum-distance selection done
// the plain way: all accepted points are checked. Sets `ties` when two
// candidates share a response (their order is the sort's business).
std::vector<RefPoint> ReferenceSelect(cv::Mat resp, const cv::Mat& mask, const EprtFeatureParams& p, bool* ties) {
  // The maximum covers the whole map including the outer rows and columns, although no candidate
  // is taken from there; a strong border response therefore still raises the threshold. With a
  // mask, only pixels inside it count.
  int maxR = INT_MIN;
  for (int y = 0; y < resp.rows; ++y)
    for (int x = 0; x < resp.cols; ++x)
      if (mask.empty() || mask.at<uint8_t>(y, x)) maxR = std::max(maxR, resp.at<int>(y, x));
  // Truncated before comparing: a maximum of 1234 at quality 0.01 gives 12.34, hence 12, so a
  // response of 12 is dropped and 13 stays. The zeroing writes into the caller's matrix, because a
  // cv::Mat passed by value shares its pixels.
  const double thr = std::trunc(p.qualityLevel * maxR);
  for (int y = 0; y < resp.rows; ++y)
    for (int x = 0; x < resp.cols; ++x)
      if (resp.at<int>(y, x) <= thr) resp.at<int>(y, x) = 0;
  std::vector<RefPoint> cand;
  for (int y = 1; y < resp.rows - 1; ++y)
    for (int x = 1; x < resp.cols - 1; ++x) {
      const int v = resp.at<int>(y, x);
      if (v == 0 || (!mask.empty() && !mask.at<uint8_t>(y, x))) continue;
      bool isMax = true;
      // Neighbours are compared whether or not the mask covers them, so a stronger pixel just
      // outside the mask suppresses one inside. Equal neighbours do not suppress each other, so a
      // plateau yields several candidates.
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) isMax = isMax && resp.at<int>(y + j, x + i) <= v;
      if (isMax) cand.push_back({x, y, v});
    }
  std::stable_sort(cand.begin(), cand.end(), [](const RefPoint& a, const RefPoint& b) { return a.r > b.r; });
  *ties = false;
  // After sorting, equal responses are adjacent, so comparing each candidate with its predecessor
  // finds every tie.
  for (size_t i = 1; i < cand.size(); ++i) *ties = *ties || cand[i].r == cand[i - 1].r;
  std::vector<RefPoint> out;
  for (const RefPoint& c : cand) {
    if (static_cast<int>(out.size()) == p.maxCorners) break;
    bool ok = true;
    // A minimum distance below 1 turns the rule off, since two different pixels are at least 1
    // apart.
    if (p.minDistance >= 1) {
      for (const RefPoint& o : out) {
        const float dx = static_cast<float>(c.x - o.x), dy = static_cast<float>(c.y - o.y);
        // Squares are compared and the test is strict, so a point exactly at the minimum distance
        // is kept: for 15, 225 > 225 is false.
        if (p.minDistance * p.minDistance > static_cast<double>(dx * dx + dy * dy)) ok = false;
      }
    }
    if (ok) out.push_back(c);
  }
  return out;
}

std::vector<EprtFeaturePoint> Detect(const cv::Mat& img, const EprtFeatureParams& p, i32* status,
                                     const uint8_t* mask = nullptr, MemHandle mem = 0) {
  // The output buffer holds maxCorners records, so that value must not be negative here.
  std::vector<EprtFeaturePoint> pts(p.maxCorners);
  i32 count = -1;
  *status = Eprt_DetectFeatures(mem, img.data, static_cast<i32>(img.step), img.rows, img.cols, pts.data(), &count, &p,
                                mask);
  // A failed call yields an empty vector. If a successful call left count at -1, the conversion to
  // a huge size would make resize throw.
  pts.resize(*status == 0 ? count : 0);
  return pts;
}

EprtFeatureParams Params(int maxCorners, double q, double md, int bs, bool harris) {
  EprtFeatureParams p{};
  p.maxCorners = maxCorners;
  p.qualityLevel = q;
  p.minDistance = md;
  p.blockSize = bs;
  p.useHarris = harris ? 1 : 0;
  p.harrisK = 0.04;
  return p;
}

}  // namespace

TEST(EprtFeatures, RejectsBadParametersWithoutTouchingOutputs) {
  cv::Mat img = RandomImage(20, 16, 1);
  struct Case {
    EprtFeatureParams p;
    int w, h;
  };
  // NAN has its own cases because comparisons such as q <= 0 are false for it, so a simple range
  // check could let it pass. Block size 46 is one above the 45 that the response test accepts, and
  // sides of 2 are one below its smallest image.
  const Case cases[] = {
      {Params(0, 0.01, 5, 3, false), 20, 16},      {Params(10, 0.0, 5, 3, false), 20, 16},
      {Params(10, NAN, 5, 3, false), 20, 16},      {Params(10, 0.01, -1, 3, false), 20, 16},
      {Params(10, 0.01, NAN, 3, false), 20, 16},   {Params(10, 0.01, 5, 0, false), 20, 16},
      {Params(10, 0.01, 5, 46, true), 20, 16},     {Params(10, 0.01, 5, 3, false), 2, 16},
      {Params(10, 0.01, 5, 3, false), 20, 2},
  };
  for (const Case& c : cases) {
    EprtFeaturePoint pts[10];
    // The fill pattern and the count of 77 reveal writes to the outputs by a rejected call.
    std::memset(pts, 0x5a, sizeof(pts));
    i32 count = 77;
    // The limit is set far beyond what the call could reach, so this object serves only to count:
    // rejection has to come before the first allocation.
    vltest::AllocFailure counter(1000000);
    EXPECT_EQ(Eprt_DetectFeatures(0, img.data, static_cast<i32>(img.step), c.h, c.w, pts, &count, &c.p, nullptr), 2);
    EXPECT_EQ(counter.Count(), 0);
    EXPECT_EQ(count, 77);
    for (const EprtFeaturePoint& q : pts) EXPECT_EQ(std::memcmp(&q, &pts[0], sizeof(q)), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(pts)[0], 0x5a);
  }
  EprtFeatureParams ok = Params(10, 0.01, 5, 3, false);
  i32 count = 0;
  // The parameters are valid here, so the null point array is the sole reason for refusal.
  EXPECT_EQ(Eprt_DetectFeatures(0, img.data, static_cast<i32>(img.step), 16, 20, nullptr, &count, &ok, nullptr), 2);
  EXPECT_EQ(Eprt_DetectFeatures(0, img.data, static_cast<i32>(img.step), 16, 20, nullptr, &count, nullptr, nullptr), 2);
}

// The response map of both paths equals OpenCV's Sobel and box filter followed
// by the response formulas, for every block size kind and odd and even sizes.
TEST(EprtFeatures, ResponseMatchesSobelBoxReference) {
  struct Size {
    int w, h;
  };
  // The widths cover no four-column block at all (3), exact multiples of four (4, 32) and a single
  // leftover column (17, 45). Block size 45 exceeds most of these images, so its sums depend
  // heavily on border handling.
  for (Size sz : {Size{3, 3}, Size{4, 5}, Size{17, 9}, Size{32, 21}, Size{45, 38}}) {
    for (int bs : {1, 2, 3, 4, 5, 7, 45}) {
      for (bool harris : {false, true}) {
        for (bool scalar : {false, true}) {
          vltest::PathGuard g(scalar ? VL_PATH_C : VL_PATH_NEON);
          cv::Mat img = RandomImage(sz.w, sz.h, 100 + sz.w * 7 + bs, bs != 1);
          cv::Mat ref = ReferenceResponse(img, bs, harris, 0.04);
          // Three extra columns per row make the output stride differ from the width. That stride
          // is passed in elements, while the image stride is in bytes.
          cv::Mat got(sz.h, sz.w + 3, CV_32S, cv::Scalar(12345));
          ASSERT_EQ(Eprt_CornerResponse(0, img.data, static_cast<i32>(img.step), got.ptr<i32>(), sz.w + 3, sz.h, sz.w,
                                        bs, harris ? 0.04 : 0.0, harris ? 0 : 1),
                    0);
          cv::Mat diff;
          cv::compare(got(cv::Rect(0, 0, sz.w, sz.h)), ref, diff, cv::CMP_NE);
          EXPECT_EQ(cv::countNonZero(diff), 0)
              << sz.w << "x" << sz.h << " bs=" << bs << " harris=" << harris << " scalar=" << scalar;
          // The stride padding stays untouched.
          EXPECT_EQ(got.at<i32>(sz.h - 1, sz.w + 2), 12345);
        }
      }
    }
  }
  // Neither response asked for: the map stays as it was.
  cv::Mat img = RandomImage(8, 8, 5);
  std::vector<i32> map(64, 9);
  EXPECT_EQ(Eprt_CornerResponse(0, img.data, 8, map.data(), 8, 8, 8, 3, 0.0, 2), 0);
  EXPECT_EQ(std::count(map.begin(), map.end(), 9), 64);
}

TEST(EprtFeatures, SortOrdersByValueAndKeepsTheExpectedTieOrder) {
  std::mt19937 rng(3);
  for (int n : {0, 1, 2, 7, 8, 40, 41, 100, 1000, 5000}) {
    // Range 3 gives only the values -1, 0 and 1 and so many ties, while 1 << 30 gives almost none;
    // subtracting range / 3 brings in negative values.
    for (int range : {3, 50, 1 << 30}) {
      std::vector<i32> v(n);
      for (i32& e : v) e = static_cast<i32>(rng() % range) - range / 3;
      std::vector<const i32*> p(n);
      for (int i = 0; i < n; ++i) p[i] = &v[i];
      Eprt_SortCornerPtrs(p.data(), static_cast<u32>(n));
      std::vector<i32> got(n), want = v;
      for (int i = 0; i < n; ++i) got[i] = *p[i];
      std::sort(want.begin(), want.end(), std::greater<i32>());
      EXPECT_EQ(got, want) << n;
      // Comparing values alone would miss a pointer that was duplicated while another with an
      // equal value was lost. Sorted by address, the pointers must be exactly the originals.
      std::vector<const i32*> q = p;
      std::sort(q.begin(), q.end());
      for (int i = 0; i < n; ++i) EXPECT_EQ(q[i], &v[i]);  // a permutation
    }
  }
  // Equal values: up to seven keep their order; eight come out as the last,
  // the second to seventh, then the first.
  std::vector<i32> eq(8, 42);
  for (int n : {5, 7, 8}) {
    std::vector<const i32*> p(n);
    for (int i = 0; i < n; ++i) p[i] = &eq[i];
    Eprt_SortCornerPtrs(p.data(), static_cast<u32>(n));
    std::vector<int> idx(n);
    // With all values equal, only the distance from the start of the array tells which element
    // ended up where.
    for (int i = 0; i < n; ++i) idx[i] = static_cast<int>(p[i] - eq.data());
    std::vector<int> want(n);
    std::iota(want.begin(), want.end(), 0);
    if (n == 8) want = {7, 1, 2, 3, 4, 5, 6, 0};
    EXPECT_EQ(idx, want) << n;
  }
}

// Selection against the plain-loop reference, with and without the distance
// rule, mask and both responses, both code paths.
TEST(EprtFeatures, DetectionMatchesBruteForceSelection) {
  struct Case {
    int w, h;
    EprtFeatureParams p;
    bool withMask;
  };
  // Distances 0.5 and 0.0 disable the distance rule, 1.0 is the smallest that enables it, and 200
  // exceeds the diagonal of a 37x29 image, so at most one point remains there.
  const Case cases[] = {
      {40, 30, Params(1000, 0.01, 0.5, 3, false), false}, {40, 30, Params(25, 0.01, 0.0, 3, true), false},
      {41, 33, Params(1000, 0.004, 15.0, 3, true), false}, {64, 48, Params(50, 0.02, 5.0, 3, false), true},
      {63, 47, Params(1000, 0.05, 1.0, 5, true), false},  {57, 35, Params(30, 0.001, 7.3, 2, false), false},
      {50, 50, Params(1000, 0.1, 2.5, 1, true), true},    {37, 29, Params(3, 0.01, 200.0, 3, true), false},
  };
  int compared = 0;
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      cv::Mat img = RandomImage(c.w, c.h, seed * 13 + c.w);
      cv::Mat mask;
      if (c.withMask) {
        // Detect receives just the mask pointer, without a stride. A newly allocated cv::Mat is
        // continuous, so its rows are packed.
        mask = cv::Mat(c.h, c.w, CV_8UC1, cv::Scalar(0));
        cv::circle(mask, cv::Point(c.w / 2, c.h / 2), c.w / 3, cv::Scalar(255), -1);
      }
      // Computed anew for each seed, because ReferenceSelect zeroes entries of this map.
      cv::Mat resp = ReferenceResponse(img, c.p.blockSize, c.p.useHarris != 0, c.p.harrisK);
      bool ties = false;
      std::vector<RefPoint> want = ReferenceSelect(resp, mask, c.p, &ties);
      if (ties) continue;  // equal responses: order decided by the sort, covered above
      for (bool scalar : {false, true}) {
        vltest::PathGuard g(scalar ? VL_PATH_C : VL_PATH_NEON);
        i32 st;
        std::vector<EprtFeaturePoint> got = Detect(img, c.p, &st, c.withMask ? mask.data : nullptr);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(got.size(), want.size()) << c.w << "x" << c.h << " seed " << seed;
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].x, static_cast<float>(want[i].x));
          EXPECT_EQ(got[i].y, static_cast<float>(want[i].y));
          // Both sides convert from int to float, so responses above 2^24 lose the same low bits
          // and still compare equal.
          EXPECT_EQ(got[i].response, static_cast<float>(want[i].r));
        }
      }
      ++compared;
    }
  }
  // Keeps the tie skip from emptying the test: of 8 cases times 6 seeds = 48 images, at least 31
  // must really be compared.
  EXPECT_GT(compared, 30);
}

TEST(EprtFeatures, FlatImageAndBorders) {
  cv::Mat flat(30, 40, CV_8UC1, cv::Scalar(77));
  i32 st;
  // A constant image has zero gradients, so the maximum and the threshold are both 0 and no
  // response lies above it. That is a success with no points, not an error.
  EXPECT_TRUE(Detect(flat, Params(100, 0.01, 3, 3, false), &st).empty());
  EXPECT_EQ(st, 0);
  // Strong structure touching the outer rows and columns: never a point there.
  cv::Mat img = RandomImage(33, 27, 9, false);
  for (bool harris : {false, true}) {
    // The tiny quality level and zero distance let nearly every local maximum through, so a point
    // on the border would not be hidden by the other rules.
    std::vector<EprtFeaturePoint> pts = Detect(img, Params(2000, 1e-6, 0.0, 3, harris), &st);
    ASSERT_EQ(st, 0);
    ASSERT_FALSE(pts.empty());
    for (const EprtFeaturePoint& p : pts) {
      EXPECT_GE(p.x, 1);
      EXPECT_LE(p.x, 31);
      EXPECT_GE(p.y, 1);
      EXPECT_LE(p.y, 25);
    }
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_GE(pts[i - 1].response, pts[i].response);
  }
}

// Two isolated equal corners exactly 15 pixels apart both survive minDistance 15.
TEST(EprtFeatures, PointsExactlyAtMinDistanceAreKept) {
  cv::Mat img(40, 60, CV_8UC1, cv::Scalar(0));
  // Each dot affects responses up to 2 pixels away, so the two do not interact. At a dot the
  // response is 12 * 200^2 = 480000, and at its direct neighbours 6 * 200^2 = 240000. Quality 0.5
  // puts the threshold at exactly 240000, which removes those neighbours and leaves the dots
  // themselves.
  img.at<uint8_t>(20, 20) = 200;
  img.at<uint8_t>(20, 35) = 200;
  i32 st;
  std::vector<EprtFeaturePoint> pts = Detect(img, Params(100, 0.5, 15.0, 3, false), &st);
  ASSERT_EQ(st, 0);
  ASSERT_GE(pts.size(), 2u);
  bool found15 = false;
  for (size_t i = 0; i < pts.size(); ++i)
    for (size_t j = i + 1; j < pts.size(); ++j) {
      const double d = std::hypot(pts[i].x - pts[j].x, pts[i].y - pts[j].y);
      EXPECT_GE(d, 15.0);
      found15 = found15 || d == 15.0;
    }
  EXPECT_TRUE(found15);
}

// Images with tied responses are not skipped here, unlike in the reference comparison, so both
// paths must also agree on the order of ties.
TEST(EprtFeatures, VectorAndScalarPathsGiveSameRecords) {
  for (int w : {23, 64, 101}) {
    for (int h : {17, 40}) {
      cv::Mat img = RandomImage(w, h, w * 31 + h);
      for (const EprtFeatureParams& p : {Params(500, 0.004, 15.0, 3, true), Params(500, 0.01, 3.0, 4, false),
                                         Params(500, 0.004, 0.0, 3, false)}) {
        i32 s1, s2;
        std::vector<EprtFeaturePoint> a, b;
        {
          // The braces end this guard before the scalar one is created, so the two path choices
          // never overlap.
          vltest::PathGuard g(VL_PATH_NEON);
          a = Detect(img, p, &s1);
        }
        {
          vltest::PathGuard g(VL_PATH_C);
          b = Detect(img, p, &s2);
        }
        ASSERT_EQ(s1, 0);
        ASSERT_EQ(s2, 0);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
          EXPECT_EQ(a[i].x, b[i].x);
          EXPECT_EQ(a[i].y, b[i].y);
          EXPECT_EQ(a[i].response, b[i].response);
        }
      }
    }
  }
}

// Every allocation failure answers 4 (ASan checks nothing leaks); the next
// count succeeds. Then the arena size the work-size function gives suffices.
TEST(EprtFeatures, AllocationFailuresAndArenaSize) {
  cv::Mat img = RandomImage(48, 36, 4);
  for (const EprtFeatureParams& p : {Params(100, 0.01, 10.0, 3, true), Params(100, 0.01, 0.0, 5, false)}) {
    // Number of allocations one detection makes, with and without the distance rule. Failing
    // number 1 to 9 (or 6) must return 4, and aiming one past the end must succeed, so a change in
    // the detector's allocations has to be followed here.
    const int allocs = p.minDistance >= 1 ? 9 : 6;
    for (int n = 1; n <= allocs + 1; ++n) {
      vltest::AllocFailure guard(n);
      i32 st;
      Detect(img, p, &st);
      EXPECT_EQ(st, n <= allocs ? 4 : 0) << "failing allocation " << n;
    }
  }
  // The arena size the work-size function gives one detection.
  for (int bs : {3, 7}) {
    const size_t w = 640, h = 480;
    cv::Mat big = RandomImage(static_cast<int>(w), static_cast<int>(h), 8);
    EprtFeatureParams p = Params(250, 0.004, 15.0, bs, true);
    // The cell size c repeats the minimum distance of 15 passed above and has to change with it.
    // The grid is rounded up: 43 * 32 = 1376 cells.
    const size_t c = 15, g = ((w + c - 1) / c) * ((h + c - 1) / c);
    const size_t r = bs == 3 ? 0 : 12 * ((bs | 1) + w);
    // The larger of two scratch demands counts. For block size 3 they are 24 * 307200 = 7372800
    // and 3727488 bytes, so the arena is 1228800 + 7372800 + 1048576 = 9650176 bytes.
    const size_t size = 4 * w * h + std::max(24 * w * h + r, 4 * w * h + 4 * w + 8 * (w - 2) * (h - 2) + 41 * g) +
                        1048576;
    std::vector<uint8_t> block(size);
    MemHandle mgr = MMemMgrCreate(block.data(), block.size());
    ASSERT_NE(mgr, static_cast<MemHandle>(0));
    i32 st;
    std::vector<EprtFeaturePoint> a = Detect(big, p, &st, nullptr, mgr);
    EXPECT_EQ(st, 0);
    // Starts at 1 so that the check for 0 passes only if the query really reports that everything
    // was returned to the arena.
    size_t used = 1, largest = 0;
    MMemMgrGetInfo(mgr, &used, &largest);
    EXPECT_EQ(used, 0u);
    MMemMgrDestroy(mgr);
    // The same detection without the arena must find as many points, so the choice of memory
    // source does not change the count.
    std::vector<EprtFeaturePoint> b = Detect(big, p, &st);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_GT(a.size(), 50u);
  }
}

// Where the rules coincide with cv::goodFeaturesToTrack (block size 3,
// reflect-101 borders, relative threshold, 3x3 maxima, grid distance rule) the
// points agree with it. What differs: our responses are unscaled integers
// truncated to i32 and the threshold is truncated too, so responses right at
// the threshold or equal after truncation may go either way; ties are ordered
// by our sort, OpenCV's by address; block sizes other than 3 use replicated
// borders here.
TEST(EprtFeatures, AgreesWithGoodFeaturesToTrackOnAloe) {
  cv::Mat full = cv::imread(kAloeL, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(full.empty());
  cv::Mat img;
  // Scaled to 640 columns, with the height following the aspect ratio in integer arithmetic.
  cv::resize(full, img, cv::Size(640, full.rows * 640 / full.cols), 0, 0, cv::INTER_AREA);
  for (bool harris : {false, true}) {
    EprtFeatureParams p = Params(300, 0.01, 10.0, 3, harris);
    i32 st;
    std::vector<EprtFeaturePoint> ours = Detect(img, p, &st);
    ASSERT_EQ(st, 0);
    std::vector<cv::Point2f> ref;
    cv::goodFeaturesToTrack(img, ref, p.maxCorners, p.qualityLevel, p.minDistance, cv::noArray(), 3, harris, 0.04);
    ASSERT_EQ(ours.size(), ref.size());
    size_t same = 0, samePos = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      // Counts points with the same rank in both lists, whereas the loop below accepts a match at
      // any rank. Swapped near-equal responses therefore lower only this count, which is why its
      // limit is looser: for 300 points, 240 against 285.
      samePos += ours[i].x == ref[i].x && ours[i].y == ref[i].y;
      for (const cv::Point2f& q : ref) {
        if (q.x == ours[i].x && q.y == ours[i].y) {
          ++same;
          break;
        }
      }
    }
    EXPECT_GE(same, ours.size() * 95 / 100) << "harris=" << harris;
    EXPECT_GE(samePos, ours.size() * 80 / 100) << "harris=" << harris;
  }
}
