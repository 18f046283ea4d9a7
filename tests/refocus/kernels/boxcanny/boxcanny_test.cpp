/*
 * Checks a box mean and a Canny edge kernel, together with the derivative functions beside it,
 * against brute-force references and OpenCV. The helpers Box and Canny run a kernel into a view
 * with guard columns and return a packed copy, so the cases mostly compare whole images. Path
 * tests repeat the comparison for each kernel path and demand the bytes of the scalar one. For the
 * box mean the result must not depend on the pool, while Canny's edges do depend on the stripe
 * count, so its reference takes that count as an argument. The remaining cases cover failed
 * allocations, bad arguments and memory taken from a handle.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// Random planes whose rows are 5 bytes apart from their width.
cv::Mat RandomPlane(int w, int h, uint32_t seed, int pad = 5) { return vltest::RandomPlane(w, h, seed, pad); }

class BoxMean : public vltest::PooledTest {};
class BoxMeanPaths : public vltest::PathTest {};
class CannyEdges : public vltest::PooledTest {};
// Tests that run once per kernel path get their pool here. Its four threads matter to the stripe
// test, which caps the expected stripe count at 4.
class CannyEdgesPaths : public vltest::PathTest {
 protected:
  vltest::ScopedPool pool_{4};
};

// A smooth random plane (blurred noise plus a few shapes): edges with weak
// continuations, like a photograph.
cv::Mat SmoothPlane(int w, int h, uint32_t seed) {
  // The clone gives the blurs and shapes below a packed image of their own to work on in place.
  cv::Mat p = RandomPlane(w, h, seed, 0).clone();
  cv::GaussianBlur(p, p, cv::Size(0, 0), 2.0);
  cv::circle(p, cv::Point(w / 3, h / 2), std::min(w, h) / 4, cv::Scalar(220), -1);
  cv::rectangle(p, cv::Rect(w / 2, h / 5, w / 3, h / 3), cv::Scalar(30), -1);
  cv::GaussianBlur(p, p, cv::Size(0, 0), 1.0);
  return p;
}

// Expects single-channel images of equal size: OpenCV raises an error for a size mismatch instead
// of reporting a difference.
bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

// ---------------------------------------------------------------------------
// Box mean

cv::Mat Box(const cv::Mat& src, int r, WorkerPool* pool = nullptr) {
  // The destination is a view into rows three bytes wider, filled with 0x5A. That makes the step
  // differ from the width, and a write past a row's end changes the column checked below.
  cv::Mat full(src.rows, src.cols + 3, CV_8UC1, cv::Scalar(0x5A));
  cv::Mat dst = full(cv::Rect(0, 0, src.cols, src.rows));
  EXPECT_EQ(0, ImgOp_BoxMeanU8(pool, src.data, src.cols, src.rows, static_cast<i32>(src.step[0]), dst.data,
                               static_cast<i32>(dst.step[0]), r));
  for (int y = 0; y < src.rows; ++y) EXPECT_EQ(0x5A, full.at<u8>(y, src.cols));
  return dst.clone();
}

// Window sums by brute force, rounded with the same fixed-point multiplier.
cv::Mat BoxReference(const cv::Mat& src, int r) {
  const int n = (2 * r + 1) * (2 * r + 1);
  // The division truncates: for r = 1, n = 9 and the multiplier is 466033 instead of 466033.78.
  // The reference must truncate in the same way to match byte for byte.
  const uint64_t mul = (1u << 22) / n;
  cv::Mat out(src.rows, src.cols, CV_8UC1);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      uint64_t s = 0;
      // Coordinates are clamped to the image, so border pixels repeat outward and each window has
      // n samples, even when the radius exceeds the image.
      for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i)
          s += src.at<u8>(std::clamp(y + j, 0, src.rows - 1), std::clamp(x + i, 0, src.cols - 1));
      out.at<u8>(y, x) = static_cast<u8>((s * mul + (1u << 21)) >> 22);
    }
  }
  return out;
}

struct BoxCase {
  int w, h, r;
};
// Includes radius 0, single rows and columns, and windows larger than the image, such as radius 9
// on 5 x 4.
const BoxCase kBoxCases[] = {{1, 1, 1}, {1, 9, 2}, {9, 1, 3}, {8, 8, 0}, {8, 8, 1}, {17, 13, 1}, {33, 31, 2},
                             {40, 24, 3}, {64, 64, 5}, {5, 4, 9}, {101, 67, 7}, {30, 20, 44}};

TEST_P(BoxMeanPaths, MatchesBruteForce) {
  uint32_t seed = 1;
  for (const BoxCase& c : kBoxCases) {
    cv::Mat src = RandomPlane(c.w, c.h, seed++);
    EXPECT_TRUE(Same(BoxReference(src, c.r), Box(src, c.r))) << c.w << "x" << c.h << " r " << c.r;
  }
}

// cv::boxFilter rounds sum / n exactly; the truncated multiplier can only
// lower a result, by at most 255 * n / 2^22 (below 0.5 for r <= 44), so ours
// is cv's value or one less.
TEST_P(BoxMeanPaths, WithinOneBelowOpenCvBoxFilter) {
  uint32_t seed = 10;
  for (int r : {1, 2, 3, 4, 6, 10, 25, 44}) {
    cv::Mat src = RandomPlane(97, 61, seed++);
    cv::Mat ref;
    cv::boxFilter(src, ref, -1, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true,
                  cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    cv::Mat ours = Box(src, r);
    cv::Mat diff;
    // A signed 16-bit difference is needed: an 8-bit one would saturate -1 to 0 and hide a result
    // that is one too low.
    cv::subtract(ours, ref, diff, cv::noArray(), CV_16S);
    double lo, hi;
    cv::minMaxLoc(diff, &lo, &hi);
    EXPECT_GE(lo, -1) << "r " << r;
    EXPECT_LE(hi, 0) << "r " << r;
    // For r = 3 the truncation lowers the mean by at most 255 * 49 / 2^22, about 0.003. As 49 is
    // odd, a mean that rounds up lies at least 1 / 98, about 0.01, above the halfway point, so the
    // loss cannot change the rounding.
    if (r <= 3) {
      EXPECT_TRUE(Same(ref, ours)) << "r " << r;  // small windows round exactly
    }
  }
}

TEST_F(BoxMean, KnownValues) {
  for (int r = 0; r <= 44; r += 11) {
    for (int v : {1, 100, 255}) {
      cv::Mat c(23, 29, CV_8UC1, cv::Scalar(v));
      // A flat image must come back unchanged even where truncation costs most: for r = 44 and v =
      // 255 the scaled sum is about 254.75, which still rounds to 255.
      EXPECT_TRUE(Same(c, Box(c, r))) << "r " << r << " v " << v;
    }
  }
  cv::Mat dot(7, 7, CV_8UC1, cv::Scalar(0));
  dot.at<u8>(3, 3) = 255;
  // Nine windows contain the dot, and each gives 255 / 9 = 28.33, rounded to 28.
  cv::Mat o = Box(dot, 1);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ((std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1) ? 28 : 0, o.at<u8>(y, x)) << x << "," << y;
  cv::Mat col(6, 6, CV_8UC1, cv::Scalar(0));
  col.col(0).setTo(255);
  o = Box(col, 1);
  for (int y = 0; y < 6; ++y) {
    // At the left border the bright column counts twice, once as itself and once as the repeated
    // border: 6 * 255 / 9 = 170. One column further in it counts once, giving 85.
    EXPECT_EQ(170, o.at<u8>(y, 0));
    EXPECT_EQ(85, o.at<u8>(y, 1));
    EXPECT_EQ(0, o.at<u8>(y, 2));
  }
}

TEST_F(BoxMean, IndependentOfPool) {
  WorkerPool* pool = pool_;
  // Heights give 8 stripes, height / r stripes, and (fewer rows than the
  // radius) a single stripe.
  const BoxCase cases[] = {{50, 64, 2}, {50, 64, 8}, {50, 64, 9}, {50, 20, 7}, {37, 5, 6}, {37, 3, 40}, {9, 1, 2}};
  uint32_t seed = 20;
  for (const BoxCase& c : cases) {
    cv::Mat src = RandomPlane(c.w, c.h, seed++);
    EXPECT_TRUE(Same(Box(src, c.r), Box(src, c.r, pool))) << c.w << "x" << c.h << " r " << c.r;
  }
}

TEST_F(BoxMean, FewerRowsThanRadiusWritesEveryRowWithPool) {
  cv::Mat src = RandomPlane(40, 3, 5);
  // Three rows divided by radius 5 give zero stripes in integer arithmetic, so this is the case in
  // which a pool run could end without touching the 0x77 fill.
  cv::Mat dst(3, 40, CV_8UC1, cv::Scalar(0x77));
  ASSERT_EQ(0, ImgOp_BoxMeanU8(pool_, src.data, 40, 3, static_cast<i32>(src.step[0]), dst.data, 40, 5));
  EXPECT_TRUE(Same(BoxReference(src, 5), dst));
}

// Each path gives the plain loops' bytes.
TEST_P(BoxMeanPaths, EqualsTheScalarPath) {
  uint32_t seed = 40;
  for (const BoxCase& c : kBoxCases) {
    // The extra widths change the remainder left after whole blocks of 8 or 16 pixels, so row
    // tails of different lengths are compared.
    for (int w : {c.w, c.w + 8, c.w + 15}) {
      cv::Mat src = RandomPlane(w, c.h, seed++);
      cv::Mat s;
      {
        // The guard forces the scalar path only inside this block; the comparison after it runs on
        // the path under test again.
        vltest::PathGuard scalar(VL_PATH_C);
        s = Box(src, c.r);
      }
      EXPECT_TRUE(Same(s, Box(src, c.r))) << w << "x" << c.h << " r " << c.r;
    }
  }
  // An all-white image gives the largest window sums, 49 * 255 = 12495 here, so a path with too
  // narrow an accumulator would differ.
  cv::Mat white(16, 40, CV_8UC1, cv::Scalar(255));
  EXPECT_TRUE(Same(white, Box(white, 3)));
}

TEST_F(BoxMean, Failures) {
  cv::Mat src = RandomPlane(30, 20, 3);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
    cv::Mat dst(20, 30, CV_8UC1, cv::Scalar(9));
    {
      vltest::AllocFailure guard(1);
      EXPECT_EQ(4, ImgOp_BoxMeanU8(p, src.data, 30, 20, static_cast<i32>(src.step[0]), dst.data, 30, 2));
    }
    // All 600 bytes, 30 x 20, keep the value 9: both the failed allocation and the negative radius
    // must be noticed before the first write.
    EXPECT_EQ(600, cv::countNonZero(dst == 9));
    EXPECT_EQ(2, ImgOp_BoxMeanU8(p, src.data, 30, 20, static_cast<i32>(src.step[0]), dst.data, 30, -1));
    EXPECT_EQ(600, cv::countNonZero(dst == 9));
  }
}

// Bad arguments on planes of exactly the named sizes: the status, and nothing
// written inside or around the destination. Radii whose window arithmetic
// would pass 32 bits are refused before any memory is taken.
TEST_F(BoxMean, BadInputTable) {
  struct Case {
    const char* what;
    bool nullSrc, nullDst;
    int w, h, sp, dp, r;
    i32 status;
  };
  // At this radius, 1073741758, the sum 2 * r + 30 + 101 is exactly INT32_MAX; the table's next
  // radius passes it by 2. The 30 is the width of the planes, so the two must change together.
  const int kMaxR = (INT32_MAX - 101 - 30) / 2;
  const Case cases[] = {
      {"null source", true, false, 30, 12, 30, 30, 2, VL_BAD_ARG},
      {"null destination", false, true, 30, 12, 30, 30, 2, VL_BAD_ARG},
      {"negative radius", false, false, 30, 12, 30, 30, -1, VL_BAD_ARG},
      // The largest radius first: where the limit were missing, its block
      // (tens of gigabytes) is refused and the test stops before the next
      // case, whose block could be taken.
      {"largest radius", false, false, 30, 12, 30, 30, INT32_MAX, VL_BAD_ARG},
      {"radius past the 32-bit limit", false, false, 30, 12, 30, 30, kMaxR + 1, VL_BAD_ARG},
      {"source pitch below width", false, false, 30, 12, 20, 30, 2, VL_BAD_ARG},
      {"destination pitch below width", false, false, 30, 12, 30, 20, 2, VL_BAD_ARG},
      {"negative pitch", false, false, 30, 12, -30, 30, 2, VL_BAD_ARG},
      {"zero width", false, false, 0, 12, 30, 30, 2, VL_OK},
      {"negative height", false, false, 30, -3, 30, 30, 2, VL_OK},
  };
  for (const Case& c : cases) {
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
      SCOPED_TRACE(testing::Message() << c.what << (p ? " pool" : ""));
      // The planes get a real pitch of at least 30 even when the case names a shorter or negative
      // one. The bad value reaches only the kernel's argument, and the memory behind it stays
      // valid.
      vltest::GuardedPlane src(30, 12, std::max(30, c.sp)), dst(30, 12, std::max(30, c.dp), 64, 0x29);
      src.Randomize(1);
      const std::vector<u8> before(dst.data(), dst.data() + dst.size());
      // Fatal, so a wrong status stops the test before the next case runs. An empty size counts as
      // success, not as an error, and like the refusals it must write nothing.
      ASSERT_EQ(c.status, ImgOp_BoxMeanU8(p, c.nullSrc ? nullptr : src.data(), c.w, c.h, c.sp,
                                          c.nullDst ? nullptr : dst.data(), c.dp, c.r));
      EXPECT_EQ(before, std::vector<u8>(dst.data(), dst.data() + dst.size()));
      EXPECT_TRUE(dst.GuardsIntact());
    }
  }
}

// ---------------------------------------------------------------------------
// Canny

cv::Mat Canny(const cv::Mat& src, bool l2, double low, double high, WorkerPool* pool = nullptr, int nTasks = 1,
              MemHandle mem = 0, i32* status = nullptr) {
  // Two spare columns filled with 0x3C catch writes past the row end and keep the step different
  // from the width.
  cv::Mat full(src.rows, src.cols + 2, CV_8UC1, cv::Scalar(0x3C));
  cv::Mat dst = full(cv::Rect(0, 0, src.cols, src.rows));
  i32 st = ImgOp_CannyEdges(mem, pool, nTasks, src.data, static_cast<i32>(src.step[0]), dst.data,
                            static_cast<i32>(dst.step[0]), src.cols, src.rows, l2 ? 1 : 0, low, high);
  // A caller that passes a status pointer expects a failure and checks the code itself; otherwise
  // any status but 0 fails the test here.
  if (status) {
    *status = st;
  } else {
    EXPECT_EQ(0, st);
  }
  for (int y = 0; y < src.rows; ++y) EXPECT_EQ(0x3C, full.at<u8>(y, src.cols));
  return dst.clone();
}

// Independent reference: cv::Sobel derivatives with reflected borders; per
// stripe, non-maximum candidates (neighbours outside the stripe count as 0),
// strong candidates above the high threshold, and every candidate 8-connected
// to a strong one within the stripe.
cv::Mat CannyReference(const cv::Mat& src, bool l2, int low, int high, int stripes) {
  cv::Mat dx, dy;
  cv::Sobel(src, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
  cv::Sobel(src, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
  const int w = src.cols, h = src.rows;
  cv::Mat out(h, w, CV_8UC1, cv::Scalar(0));
  for (int s = 0; s < stripes; ++s) {
    // The last stripe takes the leftover rows: 77 rows in 4 stripes give three of 19 and one of
    // 20. With fewer rows than stripes the early ones are empty and the last covers the image.
    const int a = s * (h / stripes), b = s == stripes - 1 ? h : (s + 1) * (h / stripes);
    auto mag = [&](int x, int y) -> int {
      if (x < 0 || x >= w || y < a || y >= b) return 0;
      int gx = dx.at<short>(y, x), gy = dy.at<short>(y, x);
      // The L2 magnitude stays squared, which avoids a root but means that the thresholds passed
      // in must be squared as well.
      return l2 ? gx * gx + gy * gy : std::abs(gx) + std::abs(gy);
    };
    std::vector<uint8_t> cand(static_cast<size_t>(w) * h, 0);  // 1 weak, 2 strong
    std::vector<int> stack;
    for (int y = a; y < b; ++y) {
      for (int x = 0; x < w; ++x) {
        int m = mag(x, y);
        // Thresholds are exclusive: a magnitude equal to low is no candidate, and one equal to
        // high is only weak.
        if (m <= low) continue;
        int gx = dx.at<short>(y, x), gy = dy.at<short>(y, x);
        // |gy| is scaled by 32768, so the factors 13573 and 79109 stand for slopes of about 0.414
        // and 2.414, the tangents of 22.5 and 67.5 degrees. A gradient of (100, 30) has slope 0.3
        // and is compared with its left and right neighbours.
        double ax = std::abs(gx), ay = std::abs(gy) * 32768.0;
        bool c;
        if (ay < ax * 13573) {
          // Strict on one side and not on the other, so that two equal neighbours yield one edge
          // pixel, the left one. With both sides strict, such an edge would vanish.
          c = m > mag(x - 1, y) && m >= mag(x + 1, y);
        } else if (ay > ax * 79109) {
          c = m > mag(x, y - 1) && m >= mag(x, y + 1);
        } else {
          // The diagonal follows the gradient: with equal signs the neighbours are upper left and
          // lower right, otherwise upper right and lower left. Here both comparisons are strict.
          int sg = ((gx < 0) != (gy < 0)) ? -1 : 1;
          c = m > mag(x - sg, y - 1) && m > mag(x + sg, y + 1);
        }
        if (!c) continue;
        cand[static_cast<size_t>(y) * w + x] = m > high ? 2 : 1;
        // Strong pixels seed the search below; a weak one is output only if that search reaches
        // it.
        if (m > high) stack.push_back(y * w + x);
      }
    }
    while (!stack.empty()) {
      int p = stack.back();
      stack.pop_back();
      int x = p % w, y = p / w;
      out.at<u8>(y, x) = 255;
      for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
          int xx = x + i, yy = y + j;
          // The search stops at the stripe's rows as well as at the image border, which is what
          // makes the result depend on the stripe count.
          if (xx < 0 || xx >= w || yy < a || yy >= b) continue;
          uint8_t& c = cand[static_cast<size_t>(yy) * w + xx];
          if (c == 1) {
            // Marking the pixel when it is pushed keeps it from being pushed again by another
            // neighbour, so the search ends.
            c = 2;
            stack.push_back(yy * w + xx);
          }
        }
      }
    }
  }
  return out;
}

// A constant frame 3 pixels wide makes every derivative near the border 0
// under any border rule, so cv::Canny (replicated borders) sees the same
// gradients as the reflected ones.
cv::Mat Framed(cv::Mat p) {
  // Passing a Mat by value still shares its pixels, so without the clone the frame would be drawn
  // into the caller's image.
  cv::Mat f = p.clone();
  cv::rectangle(f, cv::Rect(0, 0, f.cols, f.rows), cv::Scalar(90), 3);
  return f;
}

struct CannyCase {
  bool l2;
  double low, high;
};
const CannyCase kCannyCases[] = {{false, 50, 150}, {false, 20, 60}, {false, 100, 100}, {true, 10, 40},
                                 {true, 25, 70},   {false, 0, 300}, {true, 5, 5}};

TEST_P(CannyEdgesPaths, MatchesOpenCvCannyOneStripe) {
  WorkerPool* pool = pool_;
  uint32_t seed = 100;
  for (const CannyCase& c : kCannyCases) {
    for (cv::Size s : {cv::Size(64, 48), cv::Size(97, 55), cv::Size(200, 150)}) {
      cv::Mat src = Framed(SmoothPlane(s.width, s.height, seed++));
      cv::Mat ref;
      cv::Canny(src, ref, c.low, c.high, 3, c.l2);
      // Makes sure that the comparison is not between two nearly empty images.
      EXPECT_GT(cv::countNonZero(ref), s.width / 2);
      EXPECT_TRUE(Same(ref, Canny(src, c.l2, c.low, c.high))) << s << " " << c.low << "/" << c.high;
      EXPECT_TRUE(Same(ref, Canny(src, c.l2, c.low, c.high, pool, 1))) << s;
    }
  }
}

TEST_P(CannyEdgesPaths, MatchesReferenceForEveryStripeCount) {
  WorkerPool* pool = pool_;
  uint32_t seed = 200;
  for (const CannyCase& c : kCannyCases) {
    for (cv::Size s : {cv::Size(1, 1), cv::Size(2, 9), cv::Size(9, 2), cv::Size(31, 17), cv::Size(120, 77)}) {
      // Smooth images and raw noise alternate with the seed: the first give long edges with weak
      // parts, the second dense and short ones.
      cv::Mat src = (seed & 1) ? SmoothPlane(s.width, s.height, seed) : RandomPlane(s.width, s.height, seed);
      ++seed;
      // Mirrors the kernel's order for L2, squaring first and rounding afterwards. The reference
      // then compares integers with its squared magnitudes.
      int lo = static_cast<int>((c.l2 ? c.low * c.low : c.low) + 0.5);
      int hi = static_cast<int>((c.l2 ? c.high * c.high : c.high) + 0.5);
      EXPECT_TRUE(Same(CannyReference(src, c.l2, lo, hi, 1), Canny(src, c.l2, c.low, c.high))) << s;
      for (int n : {1, 2, 3, 4, 7}) {
        // The stripe count is capped by the pool's four threads, so 7 tasks must give the same
        // edges as 4.
        int m = std::min(n, 4);
        EXPECT_TRUE(Same(CannyReference(src, c.l2, lo, hi, m), Canny(src, c.l2, c.low, c.high, pool, n)))
            << s << " nTasks " << n;
      }
    }
  }
}

TEST_F(CannyEdges, StripeSeamsStopEdges) {
  // A weak horizontal-gradient ridge crossing the seam of two stripes, strong
  // only in the upper stripe: one stripe follows it into the lower half, two
  // stripes do not.
  cv::Mat src(40, 20, CV_8UC1, cv::Scalar(0));
  // The jump at column 10 gives |dx| = 4 * 100 = 400 in the top rows, above the high threshold of
  // 150. Lower down it is 4 * 30 = 120, between the two thresholds and so merely weak.
  for (int y = 0; y < 40; ++y) src(cv::Rect(10, y, 10, 1)).setTo(y < 10 ? 100 : 30);
  vltest::ScopedPool pool(2);
  cv::Mat one = Canny(src, false, 50, 150, pool, 1);
  cv::Mat two = Canny(src, false, 50, 150, pool, 2);
  // Row 30 is weak and lies in the lower of two stripes, which start at rows 0 and 20. A single
  // stripe reaches it from the strong rows; with two, its own stripe holds no strong pixel.
  EXPECT_EQ(255, one.at<u8>(30, 9));
  EXPECT_EQ(0, two.at<u8>(30, 9));
  EXPECT_EQ(255, two.at<u8>(5, 9));
}

TEST_F(CannyEdges, KnownCases) {
  cv::Mat flat(30, 40, CV_8UC1, cv::Scalar(77));
  EXPECT_EQ(0, cv::countNonZero(Canny(flat, false, 10, 20)));
  // A flat image has magnitude 0, which is not above a threshold of 0, so even the lowest
  // thresholds give no edge.
  EXPECT_EQ(0, cv::countNonZero(Canny(flat, true, 0, 0)));

  cv::Mat step(30, 40, CV_8UC1, cv::Scalar(0));
  step.colRange(20, 40).setTo(100);
  cv::Mat e = Canny(step, false, 50, 150);
  cv::Mat expect(30, 40, CV_8UC1, cv::Scalar(0));
  // Columns 19 and 20 both have |dx| = 400. The tie goes to the left one, so the edge is one pixel
  // wide.
  expect.col(19).setTo(255);
  EXPECT_TRUE(Same(expect, e));

  // Step of 1: |dx| = 4, dx^2 = 16. L2 thresholds 3 and 4 act as 9 and 16
  // (16 is not above 16), 3 and 3.9 as 9 and 15.21 -> 15.
  cv::Mat small(10, 10, CV_8UC1, cv::Scalar(0));
  small.colRange(5, 10).setTo(1);
  // The count is either 0 or 10, one edge pixel for each of the ten rows.
  EXPECT_EQ(0, cv::countNonZero(Canny(small, true, 3, 4)));
  EXPECT_EQ(10, cv::countNonZero(Canny(small, true, 3, 3.9)));
  // L1 thresholds round to the nearest integer: 3.4 -> 3 passes |dx| = 4,
  // 3.6 -> 4 does not.
  EXPECT_EQ(10, cv::countNonZero(Canny(small, false, 3, 3.4)));
  EXPECT_EQ(0, cv::countNonZero(Canny(small, false, 3, 3.6)));
}

TEST_F(CannyEdges, OutputIsBinary) {
  cv::Mat src = RandomPlane(90, 70, 5);
  cv::Mat e = Canny(src, false, 30, 90);
  EXPECT_EQ(90 * 70, cv::countNonZero(e == 0) + cv::countNonZero(e == 255));
  EXPECT_GT(cv::countNonZero(e), 0);
}

// Each path gives the plain loops' bytes.
TEST_P(CannyEdgesPaths, EqualsTheScalarPath) {
  uint32_t seed = 300;
  for (cv::Size s : {cv::Size(3, 3), cv::Size(9, 8), cv::Size(16, 16), cv::Size(17, 33), cv::Size(130, 61)}) {
    for (bool l2 : {false, true}) {
      cv::Mat src = RandomPlane(s.width, s.height, seed++);
      cv::Mat a;
      {
        vltest::PathGuard scalar(VL_PATH_C);
        // Both runs use three tasks, since a different stripe count could change the edges for
        // reasons unrelated to the path.
        a = Canny(src, l2, 20, 80, pool_, 3);
      }
      EXPECT_TRUE(Same(a, Canny(src, l2, 20, 80, pool_, 3))) << s << " l2 " << l2;
      // Derivatives themselves, odd widths included.
      std::vector<i16> d0(static_cast<size_t>(s.width) * s.height), d1(d0.size());
      for (int k = 0; k < 2; ++k) {
        auto fn = k ? ImgOp_SobelDy : ImgOp_SobelDx;
        {
          vltest::PathGuard scalar(VL_PATH_C);
          // The output step is in bytes, hence width * 2 for packed 16-bit values.
          fn(src.data, static_cast<i32>(src.step[0]), d0.data(), s.width * 2, s.width, s.height, 0, s.height);
        }
        fn(src.data, static_cast<i32>(src.step[0]), d1.data(), s.width * 2, s.width, s.height, 0, s.height);
        EXPECT_EQ(d0, d1) << s << " k " << k;
      }
    }
  }
}

TEST_P(CannyEdgesPaths, SobelMatchesOpenCv) {
  cv::Mat src = RandomPlane(45, 23, 8);
  cv::Mat rx, ry;
  cv::Sobel(src, rx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
  cv::Sobel(src, ry, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
  cv::Mat ox(23, 45, CV_16S), oy(23, 45, CV_16S);
  ImgOp_SobelDx(src.data, static_cast<i32>(src.step[0]), ox.ptr<i16>(), static_cast<i32>(ox.step[0]), 45, 23, 0, 23);
  ImgOp_SobelDy(src.data, static_cast<i32>(src.step[0]), oy.ptr<i16>(), static_cast<i32>(oy.step[0]), 45, 23, 0, 23);
  EXPECT_EQ(0, cv::countNonZero(rx != ox));
  EXPECT_EQ(0, cv::countNonZero(ry != oy));
}

TEST_F(CannyEdges, MemoryFromHandleAndFailures) {
  // Noise with zero thresholds: a large share of the pixels are strong edges,
  // more than the initial stacks hold.
  const int w = 100, h = 300;
  cv::Mat src = RandomPlane(w, h, 11);
  cv::Mat ref = Canny(src, false, 0, 0);
  std::vector<uint8_t> arena(1 << 20);
  MemHandle mem = MMemMgrCreate(arena.data(), arena.size());
  ASSERT_NE(0u, mem);
  WorkerPool* pool = pool_;
  EXPECT_TRUE(Same(ref, Canny(src, false, 0, 0, nullptr, 1, mem)));
  // Starts at 1 so that the zero checked below must come from the call. It shows that the block
  // and the stacks, grown ones included, went back to the handle.
  size_t used = 1, largest = 0;
  MMemMgrGetInfo(mem, &used, &largest);
  EXPECT_EQ(0u, used);

  // The block, then each edge stack: every failure before the stripes run
  // leaves the destination untouched.
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool}) {
    // One block plus one stack per stripe: two allocations without a pool, where there is one
    // stripe, and four with three tasks.
    const int allocs = p ? 1 + 3 : 1 + 1;
    for (int n = 1; n <= allocs; ++n) {
      cv::Mat dst(h, w, CV_8UC1, cv::Scalar(1));
      {
        vltest::AllocFailure guard(n);
        EXPECT_EQ(4, ImgOp_CannyEdges(mem, p, 3, src.data, static_cast<i32>(src.step[0]), dst.data, w, w, h, 0, 0,
                                      0))
            << "alloc " << n;
      }
      EXPECT_EQ(w * h, cv::countNonZero(dst == 1)) << "alloc " << n;
      MMemMgrGetInfo(mem, &used, &largest);
      EXPECT_EQ(0u, used);
    }
    // A stack that cannot grow mid-run is reported too.
    i32 st = 0;
    {
      // One past the allocations counted above, so the first to fail is a stack growing while
      // edges are being followed. The destination may be partly written by then, and only the
      // status and the returned memory are checked.
      vltest::AllocFailure guard(p ? 5 : 3, true);
      Canny(src, false, 0, 0, p, 3, mem, &st);
    }
    EXPECT_EQ(4, st);
    MMemMgrGetInfo(mem, &used, &largest);
    EXPECT_EQ(0u, used);
  }
  // The handle works inside the arena vector, so it is destroyed while that memory still exists.
  MMemMgrDestroy(mem);
}

VL_INSTANTIATE_PATHS(BoxMeanPaths);
VL_INSTANTIATE_PATHS(CannyEdgesPaths);

}  // namespace
