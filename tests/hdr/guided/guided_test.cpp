// Box-filter guided filter against a brute-force evaluation of its rule
// (every window summed directly with mirrored coordinates), exact; failures
// of each allocation and each thread start.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "support/threads_alive.h"
#include "common/worker_pool.h"
#include "hdr/hdr_guided.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

// The frame borrows the matrix's pixels without copying, so the matrix must outlive it and must
// not be reallocated meanwhile. Fields not set here are zero.
ImageFrame Wrap(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = 0x701;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.ptr<u8>();
  f.iPitch[0] = int(m.step);
  return f;
}

// Reflects about the edge pixel without repeating it: for the range 0 to 20, -1 gives 1 and 20
// gives 18. It reflects once, so r must be smaller than the region's side; the tightest case
// below, 7 rows with r 5, still fits.
int Mirror(int v, int lo, int hi) {
  if (v < lo) return 2 * lo - v;
  if (v >= hi) return 2 * (hi - 1) - v;
  return v;
}

struct Ref {
  cv::Mat out;                  // 8-bit result inside the region (outside: the given background)
  // Indexed over the full image as y * w + x and left 0 outside the region. meanA is in units of
  // 1/1024, meanB in units of 1/16.
  std::vector<int> meanA, meanB;  // window means (full precision)
};

// Works in two passes, because the second averages the coefficients of whole neighbourhoods and so
// needs the first complete. Both mirror at the region's edges, not the image's, so coefficients
// outside it are not read.
Ref BruteForce(const cv::Mat& I, const cv::Mat& p, int r, IntRect g, double eps, const cv::Mat& background) {
  const int w = p.cols, h = p.rows, N = (2 * r + 1) * (2 * r + 1);
  std::vector<int> A(size_t(w) * h, 0), B(size_t(w) * h, 0);
  for (int y = g.top; y < g.bottom; ++y)
    for (int x = g.left; x < g.right; ++x) {
      long Sp = 0, SI = 0, SIp = 0, SII = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const int yy = Mirror(y + dy, g.top, g.bottom), xx = Mirror(x + dx, g.left, g.right);
          const long pv = p.at<u8>(yy, xx), iv = I.at<u8>(yy, xx);
          Sp += pv; SI += iv; SIp += iv * pv; SII += iv * iv;
        }
      int a16, b16;
      // A window entirely 0 or 255 bypasses the division: a is 0 and b the exact mean, so 255
      // becomes 4080 in sixteenths whatever the guide holds.
      if (Sp <= 0 || Sp >= 255L * N) {
        a16 = 0;
        b16 = int(Sp * 16 / N);
      } else {
        // The means are formed with the reciprocal and the order of operations matters: the
        // results are truncated to integers below, so a different rounding in the last bit could
        // shift a coefficient by one and break the exact match.
        const double inv = 1.0 / N, mI = SI * inv, mp = Sp * inv;
        const double a = (SIp * inv - mI * mp) / (SII * inv - mI * mI + eps), b = mp - a * mI;
        // Fixed point with ten fraction bits, truncated towards zero and limited to 32 in
        // magnitude: 0.5 becomes 512, and 40 becomes 32768.
        a16 = a > 32.0 ? 32768 : (a < -32.0 ? -32768 : int(a * 1024));
        // Four fraction bits here, limited to 4096 in magnitude, so 10 becomes 160.
        b16 = b > 4096.0 ? 65536 : (b < -4096.0 ? -65536 : int(b * 16));
      }
      A[y * w + x] = a16;
      B[y * w + x] = b16;
    }
  Ref ref;
  ref.out = background.clone();
  ref.meanA.assign(size_t(w) * h, 0);
  ref.meanB.assign(size_t(w) * h, 0);
  for (int y = g.top; y < g.bottom; ++y)
    for (int x = g.left; x < g.right; ++x) {
      long SA = 0, SB = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const int yy = Mirror(y + dy, g.top, g.bottom), xx = Mirror(x + dx, g.left, g.right);
          SA += A[yy * w + xx];
          SB += B[yy * w + xx];
        }
      const int ma = int(SA / N), mb = int(SB / N);
      ref.meanA[y * w + x] = ma;
      ref.meanB[y * w + x] = mb;
      // Multiplying by 64 brings b from sixteenths to the 1/1024 units of a. With guide 100, ma
      // 512 (0.5) and mb 160 (10), this is (10240 + 51200) >> 10 = 60.
      const int v = (mb * 64 + I.at<u8>(y, x) * ma) >> 10;
      ref.out.at<u8>(y, x) = u8(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return ref;
}

struct Case {
  int w, h, r;
  IntRect region;  // right 0: the whole image
  double eps;
};

TEST(HdrGuided, MatchesBruteForceExactly) {
  const Case cases[] = {
      {33, 21, 0, {0, 0, 0, 0}, 4.0},   {33, 21, 1, {0, 0, 0, 0}, 1.0},   {40, 30, 4, {0, 0, 0, 0}, 2.0},
      {37, 35, 8, {0, 0, 0, 0}, 1.0},   {50, 40, 16, {0, 0, 0, 0}, 4.0},  {41, 29, 3, {5, 4, 30, 25}, 4.0},
      {30, 20, 2, {2, 7, 25, 12}, 1.0},  // five region rows: bands of 0 and 1 rows
      {24, 24, 5, {3, 3, 20, 10}, 0.5},
  };
  for (const Case& c : cases) {
    cv::Mat I = vltest::RandomPlane(c.w, c.h, uint32_t(c.w + c.r), 3);
    // An input with smooth areas, edges and saturated patches.
    cv::Mat p = vltest::RandomPlane(c.w, c.h, uint32_t(c.h + c.r), 5);
    // The 0 and 255 patches steer windows that lie inside them into the branch without a division,
    // while the rest of the image takes the regular one.
    p(cv::Rect(0, 0, c.w / 3, c.h / 2)).setTo(0);
    p(cv::Rect(c.w / 2, c.h / 2, c.w / 2, c.h / 2)).setTo(255);
    const IntRect g = c.region.right ? c.region : IntRect{0, 0, c.w, c.h};
    cv::Mat out = vltest::RandomPlane(c.w, c.h, 77, 2);
    // The old output is both the reference's background and the proof that pixels outside the
    // region are not written.
    const cv::Mat before = out.clone();
    ImageFrame fi = Wrap(I), fp = Wrap(p), fo = Wrap(out);
    ASSERT_EQ(HdrGuidedFilter_Apply(0, &fi, &fp, c.r, c.region.right ? &c.region : nullptr, &fo, c.eps), HDRGF_OK);
    const Ref ref = BruteForce(I, p, c.r, g, c.eps, before);
    EXPECT_EQ(cv::norm(out, ref.out, cv::NORM_INF), 0) << c.w << "x" << c.h << " r " << c.r;
    // The arrays start with a marker value, so a write outside the region shows up in the loop
    // below. They cover the full image, not just the region, with a row length of c.w.
    std::vector<i16> ma(size_t(c.w) * c.h, 0x1234), mb(size_t(c.w) * c.h, 0x1234);
    ASSERT_EQ(HdrGuidedFilter_ApplyCoef16(0, &fi, &fp, c.r, c.region.right ? &c.region : nullptr, ma.data(),
                                          mb.data(), c.eps),
              HDRGF_OK);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const bool in = x >= g.left && x < g.right && y >= g.top && y < g.bottom;
        const size_t k = size_t(y) * c.w + x;
        ASSERT_EQ(ma[k], in ? i16(ref.meanA[k]) : i16(0x1234)) << x << "," << y << " r " << c.r;
        // b is halved for 16-bit storage, giving units of 1/8, since its limit of 65536 is far
        // outside the type. Even 32768 does not fit, in a or in halved b, so the reference goes
        // through the same cast to wrap alike.
        ASSERT_EQ(mb[k], in ? i16(ref.meanB[k] >> 1) : i16(0x1234)) << x << "," << y << " r " << c.r;
      }
    if (c.r == 0) {
      EXPECT_EQ(cv::norm(out, p, cv::NORM_INF), 0) << "radius 0 gives the input";
    }
  }
}

// A guide of two close levels and an input that jumps with it: a beyond 32
// and b below -4096, so both clamps are taken; eps on each side of the jump.
TEST(HdrGuided, CoefficientClampsMatchBruteForce) {
  for (double eps : {0.05, 1.0, 4.0, 40.0}) {
    cv::Mat I(24, 26, CV_8UC1), p(24, 26, CV_8UC1);
    cv::RNG rng(7);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 26; ++x) {
        const int bit = rng.uniform(0, 2);
        // With levels one apart and an input jump of 247, a is about 247 * 0.25 / (0.25 + eps) for
        // an even mix: 206 for eps 0.05, 49 for 1, 14.5 for 4 and 1.5 for 40. The limit of 32
        // therefore falls between eps 1 and 4.
        I.at<u8>(y, x) = u8(100 + bit);
        p.at<u8>(y, x) = u8(bit ? 250 : 3);
      }
    cv::Mat out(24, 26, CV_8UC1, cv::Scalar(0));
    ImageFrame fi = Wrap(I), fp = Wrap(p), fo = Wrap(out);
    ASSERT_EQ(HdrGuidedFilter_Apply(0, &fi, &fp, 2, nullptr, &fo, eps), HDRGF_OK);
    const Ref ref = BruteForce(I, p, 2, IntRect{0, 0, 26, 24}, eps, cv::Mat(24, 26, CV_8UC1, cv::Scalar(0)));
    EXPECT_EQ(cv::norm(out, ref.out, cv::NORM_INF), 0) << eps;
    std::vector<i16> ma(26 * 24), mb(26 * 24);
    ASSERT_EQ(HdrGuidedFilter_ApplyCoef16(0, &fi, &fp, 2, nullptr, ma.data(), mb.data(), eps), HDRGF_OK);
    int clamped = 0;
    for (size_t k = 0; k < ma.size(); ++k) {
      ASSERT_EQ(ma[k], i16(ref.meanA[k])) << k;
      ASSERT_EQ(mb[k], i16(ref.meanB[k] >> 1)) << k;
      // Counts means within 1.0 of the limit (1024 units), which takes a neighbourhood of almost
      // entirely clamped windows. The full-precision mean is used because 32768 turns negative in
      // 16 bits.
      clamped += ref.meanA[k] >= 32768 - 1024;
    }
    if (eps < 1.0) {
      EXPECT_GT(clamped, 0) << "windows whose a is clamped";
    }
  }
}

// A checkerboard guide makes every window alike (var = cov / 247 = 0.2496):
// eps picks a = 31.5 (kept, 31.5 * 1024) or 32.5 (clamped to 32768).
TEST(HdrGuided, CoefficientClampAtThirtyTwo) {
  cv::Mat I(20, 20, CV_8UC1), p(20, 20, CV_8UC1);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      // Mirroring changes a coordinate by an even amount, so it keeps the checkerboard's parity
      // and windows at the edges look like those inside.
      const int bit = (x + y) & 1;
      I.at<u8>(y, x) = u8(100 + bit);
      p.at<u8>(y, x) = u8(3 + 247 * bit);
    }
  ImageFrame fi = Wrap(I), fp = Wrap(p);
  // A 5 x 5 window holds 13 pixels of one level and 12 of the other, so the variance is 12/25 *
  // 13/25 = 0.2496.
  const double v = 12.0 * 13.0 / 625.0;
  for (double a : {31.5, 32.5}) {
    // Solves a = 247 v / (v + eps) for eps: about 1.708 gives 31.5 and about 1.647 gives 32.5, one
    // on each side of the limit.
    const double eps = v * (247.0 / a - 1.0);
    std::vector<i16> ma(400), mb(400);
    ASSERT_EQ(HdrGuidedFilter_ApplyCoef16(0, &fi, &fp, 2, nullptr, ma.data(), mb.data(), eps), HDRGF_OK);
    const Ref ref = BruteForce(I, p, 2, IntRect{0, 0, 20, 20}, eps, cv::Mat(20, 20, CV_8UC1, cv::Scalar(0)));
    for (int k = 0; k < 400; ++k) ASSERT_EQ(ma[k], i16(ref.meanA[k])) << k;
    const int want = a < 32 ? int(a * 1024) : 32768;
    // Element 210 is row 10, column 10. The expected value is 32256 or 32768; the tolerance allows
    // for truncation of a rounded double. The reference stands in for the output, which the line
    // above has already matched to it.
    EXPECT_NEAR(ref.meanA[210], want, 2) << a;
  }
}

TEST(HdrGuided, RegionReadsNothingOutside) {
  cv::Mat I = vltest::RandomPlane(40, 30, 1), p = vltest::RandomPlane(40, 30, 2);
  const IntRect g{6, 5, 31, 22};
  cv::Mat I2 = vltest::RandomPlane(40, 30, 3), p2 = vltest::RandomPlane(40, 30, 4);
  const cv::Rect roi(6, 5, 25, 17);
  // The second pair of images agrees with the first inside the region and nowhere by design
  // outside it, so equal outputs show that the outer pixels have no influence.
  I(roi).copyTo(I2(roi));
  p(roi).copyTo(p2(roi));
  cv::Mat o1(30, 40, CV_8UC1, cv::Scalar(9)), o2(30, 40, CV_8UC1, cv::Scalar(9));
  ImageFrame a = Wrap(I), b = Wrap(p), c = Wrap(o1), a2 = Wrap(I2), b2 = Wrap(p2), c2 = Wrap(o2);
  ASSERT_EQ(HdrGuidedFilter_Apply(0, &a, &b, 4, &g, &c, 2.0), HDRGF_OK);
  ASSERT_EQ(HdrGuidedFilter_Apply(0, &a2, &b2, 4, &g, &c2, 2.0), HDRGF_OK);
  EXPECT_EQ(cv::norm(o1, o2, cv::NORM_INF), 0);
  cv::Mat outside = o1.clone();
  // Blanks the region in a copy, so that what still differs from 9 is a write outside it. Checking
  // o1 is enough, as o2 was just found equal.
  outside(roi).setTo(9);
  EXPECT_EQ(cv::countNonZero(outside != 9), 0);
}

TEST(HdrGuided, SaturatedNeighbourhoodsStaySaturated) {
  cv::Mat I = vltest::RandomPlane(60, 60, 5);
  cv::Mat p(60, 60, CV_8UC1, cv::Scalar(255));
  p(cv::Rect(0, 0, 60, 30)).setTo(0);
  cv::Mat out(60, 60, CV_8UC1, cv::Scalar(1));
  ImageFrame fi = Wrap(I), fp = Wrap(p), fo = Wrap(out);
  ASSERT_EQ(HdrGuidedFilter_Apply(0, &fi, &fp, 4, nullptr, &fo, 4.0), HDRGF_OK);
  // (4r + 1)^2 neighbourhoods entirely 0 or entirely 255.
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 60, 30 - 8))), 0);
  // Row 38 reads up to 2r = 8 rows above it, down to row 30, the first of the 255 half. Likewise
  // row 21 above reaches row 29, the last of the zeros. The random guide has no effect there
  // because a is 0.
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 38, 60, 22)) != 255), 0);
}

TEST(HdrGuided, SharedPlaneAndUnsoundArgumentsAreRefused) {
  cv::Mat p = vltest::RandomPlane(20, 20, 1);
  const cv::Mat before = p.clone();
  ImageFrame f = Wrap(p);
  // Input and output may not share a plane here, unlike in the streaming form, which filters in
  // place. Guide and input may be the same, as the last call of this test shows.
  EXPECT_EQ(HdrGuidedFilter_Apply(0, &f, &f, 2, nullptr, &f, 1.0), HDRGF_ERR_ALIAS);
  EXPECT_EQ(cv::norm(p, before, cv::NORM_INF), 0);
  cv::Mat o(20, 20, CV_8UC1, cv::Scalar(5));
  ImageFrame fo = Wrap(o);
  std::vector<i16> a(400, 7), b(400, 7);
  const IntRect past{0, 0, 21, 20}, empty{4, 4, 4, 9}, inside{0, 0, 20, 20};
  for (const IntRect* r : {&past, &empty}) {
    EXPECT_EQ(HdrGuidedFilter_Apply(0, &f, &f, 2, r, &fo, 1.0), HDRGF_ERR_ALIAS);
    EXPECT_EQ(HdrGuidedFilter_ApplyCoef16(0, &f, &f, 2, r, a.data(), b.data(), 1.0), HDRGF_ERR_ALIAS);
  }
  EXPECT_EQ(HdrGuidedFilter_Apply(0, &f, &f, -1, nullptr, &fo, 1.0), HDRGF_ERR_ALIAS);
  EXPECT_EQ(cv::countNonZero(o != 5), 0);
  EXPECT_EQ(a, std::vector<i16>(400, 7));
  // Same frames and radius with a valid rectangle succeed, so the refusals above came from the
  // rectangles and the radius, not from the shared guide and input.
  EXPECT_EQ(HdrGuidedFilter_Apply(0, &f, &f, 2, &inside, &fo, 1.0), HDRGF_OK);
}

using Arena = vltest::MemArena;

TEST(HdrGuided, EachFailureGivesItsCodeAndLeavesNothing) {
  Arena arena;
  cv::Mat I = vltest::RandomPlane(48, 40, 1), p = vltest::RandomPlane(48, 40, 2);
  cv::Mat out(40, 48, CV_8UC1);
  std::vector<i16> ma(48 * 40), mb(48 * 40);
  ImageFrame fi = Wrap(I), fp = Wrap(p), fo = Wrap(out);
  // Taken before the first run, as the baseline that the thread count must return to after a
  // failed start.
  const int threadsBefore = vltest::ThreadsAlive();
  for (bool coef16 : {false, true}) {
    auto run = [&] {
      return coef16 ? HdrGuidedFilter_ApplyCoef16(arena.h(), &fi, &fp, 8, nullptr, ma.data(), mb.data(), 1.0)
                    : HdrGuidedFilter_Apply(arena.h(), &fi, &fp, 8, nullptr, &fo, 1.0);
    };
    // Both entry points make two allocations, and the run must return everything to the arena when
    // either fails.
    for (long nth = 1; nth <= 2; ++nth) {
      {
        vltest::AllocFailure fail(nth);
        EXPECT_EQ(run(), HDRGF_ERR_NOMEM) << nth;
      }
      EXPECT_EQ(arena.Used(), 0u);
    }
    for (long nth = 1; nth <= 16; ++nth) {
      // Makes the start number nth fail. The threads started before it must still be ended and the
      // memory released, which the arena and thread checks below confirm.
      PoolThreadTest_FailCreate(nth, 0);
      EXPECT_EQ(run(), HDRGF_ERR_THREAD) << nth;
      EXPECT_EQ(PoolThreadTest_CreateCount(), nth) << "the pass stops at the failed start";
      // Disarms the hook, so the failure does not carry over into a later run.
      PoolThreadTest_FailCreate(0, 0);
      EXPECT_EQ(arena.Used(), 0u) << nth;
      EXPECT_EQ(vltest::ThreadsAliveSettled(threadsBefore), threadsBefore) << nth;
    }
    // Arms a 17th start that is not reached: the run succeeds with 16 starts, which confirms that
    // the loop above covered every one of them.
    PoolThreadTest_FailCreate(17, 0);
    EXPECT_EQ(run(), HDRGF_OK);
    EXPECT_EQ(PoolThreadTest_CreateCount(), 16);
    PoolThreadTest_FailCreate(0, 0);
  }
}

}  // namespace
