/*
 * Checks kernels that pick a low and a high level from an 8-bit image by comparing them with a
 * plain sort of the counted samples. Samples are taken at even rows and columns; the variants
 * count all of them, the non-zero ones, or the non-zero ones whose mask pixel exceeds a threshold.
 * Oracle and Ours take the same arguments, so one loop can compare them over sizes, level ranges
 * and per-mille values. The other tests pin known results and show what a caller sees when the
 * histogram cannot be allocated.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "refocus/kernels/imgop_percentile.h"
#include "support/fixtures.h"

namespace {

// Random 8-bit plane with padded rows; zeroPercent % of the pixels forced to 0
// and values drawn from [lo, hi].
cv::Mat Plane(int w, int h, uint32_t seed, int lo = 0, int hi = 255, int zeroPercent = 0) {
  // Two random bytes per pixel: the first picks the level, the second decides whether the pixel is
  // forced to 0.
  std::vector<uint8_t> r = vltest::RandomBytes(static_cast<size_t>(w) * h * 2, seed);
  cv::Mat full(h, w + 3, CV_8UC1, cv::Scalar(0));
  cv::Mat m = full(cv::Rect(0, 0, w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      size_t i = 2 * (static_cast<size_t>(y) * w + x);
      // The range is inclusive: with lo 90 and hi 110 there are 21 levels, and a byte of 200 gives
      // 90 + 200 % 21 = 101.
      int v = lo + r[i] % (hi - lo + 1);
      if (r[i + 1] % 100 < zeroPercent) v = 0;
      m.at<u8>(y, x) = static_cast<u8>(v);
    }
  }
  return m;
}

enum class Kind { kAll, kNonZero, kMasked };

// Sort-based oracle: the (T+1)-th smallest and largest counted sample.
void Oracle(const cv::Mat& img, const cv::Mat* mask, Kind kind, int perMille, int maskThr, u32* lo, u32* hi) {
  std::vector<int> s;
  // A trailing odd row or column is left out: 65 rows give y = 0 to 62, 32 samples. With a single
  // row the bound is -2 and nothing is counted.
  for (int y = 0; y <= 2 * (img.rows / 2 - 1); y += 2) {
    for (int x = 0; x <= 2 * (img.cols / 2 - 1); x += 2) {
      int v = img.at<u8>(y, x);
      if (kind != Kind::kAll && v == 0) continue;
      // A mask pixel equal to the threshold does not count: at 128 it has to be 129 or more.
      if (kind == Kind::kMasked && mask->at<u8>(y, x) <= maskThr) continue;
      s.push_back(v);
    }
  }
  std::sort(s.begin(), s.end());
  // The share is capped at 100 per mille, so the test's 300 must give the same levels as 100.
  const long p = std::min(perMille, 100);
  const long n = static_cast<long>(s.size());
  // Rounded to the nearest count: 1000 samples at 50 per mille give 50. With no samples t = 0 is
  // not below n = 0, and the pair becomes 255 and 0.
  const long t = (n * p + 500) / 1000;
  *lo = t < n ? static_cast<u32>(s[t]) : 255u;
  *hi = t < n ? static_cast<u32>(s[n - 1 - t]) : 0u;
}

void Ours(const cv::Mat& img, const cv::Mat* mask, Kind kind, int perMille, int maskThr, u32* lo, u32* hi) {
  if (kind == Kind::kAll) {
    ImgOp_ImagePercentile(&img, lo, hi, perMille);
  } else if (kind == Kind::kNonZero) {
    ImgOp_HistPercentile(&img, lo, hi, perMille);
  } else {
    ImgOp_MaskedHistPercentile(&img, mask, lo, hi, perMille, maskThr);
  }
}

struct Case {
  int w, h, lo, hi, zeroPercent;
};
const Case kCases[] = {{1, 1, 0, 255, 0},     {1, 50, 0, 255, 0},   {50, 1, 0, 255, 0},   {2, 2, 0, 255, 0},
                       {3, 3, 10, 20, 30},    {64, 48, 0, 255, 0},  {65, 47, 0, 255, 50}, {200, 100, 90, 110, 10},
                       {120, 90, 0, 3, 60},   {333, 77, 0, 255, 95}};

TEST(Percentile, MatchesSortOracle) {
  uint32_t seed = 1;
  for (const Case& c : kCases) {
    cv::Mat img = Plane(c.w, c.h, seed++, c.lo, c.hi, c.zeroPercent);
    cv::Mat mask = Plane(c.w, c.h, seed++);
    for (Kind k : {Kind::kAll, Kind::kNonZero, Kind::kMasked}) {
      for (int p : {0, 1, 10, 20, 50, 100, 300}) {
        for (int thr : {0, 128, 254}) {
          // The threshold matters to the masked form alone, so the other kinds run once, with 0.
          if (k != Kind::kMasked && thr) continue;
          // 7777 is no 8-bit level, so an output left unwritten cannot match the oracle.
          u32 lo0, hi0, lo1 = 7777, hi1 = 7777;
          Oracle(img, &mask, k, p, thr, &lo0, &hi0);
          Ours(img, &mask, k, p, thr, &lo1, &hi1);
          EXPECT_EQ(lo0, lo1) << c.w << "x" << c.h << " kind " << static_cast<int>(k) << " p " << p;
          EXPECT_EQ(hi0, hi1) << c.w << "x" << c.h << " kind " << static_cast<int>(k) << " p " << p;
        }
      }
    }
  }
}

TEST(Percentile, KnownCases) {
  cv::Mat zeros(20, 20, CV_8UC1, cv::Scalar(0));
  u32 lo = 1, hi = 1;
  ImgOp_ImagePercentile(&zeros, &lo, &hi, 50);
  EXPECT_EQ(0u, lo);
  EXPECT_EQ(0u, hi);
  // Zeros are not counted here, which leaves no samples: the low level ends at 255 and the high
  // one at 0.
  ImgOp_HistPercentile(&zeros, &lo, &hi, 50);
  EXPECT_EQ(255u, lo);
  EXPECT_EQ(0u, hi);

  // 1000 samples (a 40 x 50 image) holding levels 0 .. 999 mod 256 in a
  // known order; p = 50 gives T = 50: the 51st smallest and largest.
  cv::Mat img(50, 80, CV_8UC1, cv::Scalar(0));
  std::vector<int> vals;
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 40; ++x) {
      // Steps of 7 modulo the prime 251 visit each level from 0 to 250 once before repeating, so
      // 1000 samples hold each level three or four times.
      int v = (y * 40 + x) * 7 % 251;
      img.at<u8>(2 * y, 2 * x) = static_cast<u8>(v);
      vals.push_back(v);
    }
  }
  std::sort(vals.begin(), vals.end());
  ImgOp_ImagePercentile(&img, &lo, &hi, 50);
  // Levels 0 to 12 occur four times each, so index 50 holds 12; counted from the top, the 51st
  // sample is 238.
  EXPECT_EQ(static_cast<u32>(vals[50]), lo);
  EXPECT_EQ(static_cast<u32>(vals[1000 - 51]), hi);

  // Odd rows and columns never count.
  cv::Mat odd = img.clone();
  // Three quarters of the pixels become 255; if they counted, the high level would rise to 255.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x)
      if ((y | x) & 1) odd.at<u8>(y, x) = 255;
  u32 lo2, hi2;
  ImgOp_ImagePercentile(&odd, &lo2, &hi2, 50);
  EXPECT_EQ(lo, lo2);
  EXPECT_EQ(hi, hi2);
}

TEST(Percentile, AllocationFailureLeavesOutputs) {
  cv::Mat img = Plane(30, 30, 5);
  // Both values lie above 255, so no computed level can be mistaken for an untouched output.
  u32 lo = 4242, hi = 4343;
  {
    vltest::AllocFailure guard(1);
    ImgOp_HistPercentile(&img, &lo, &hi, 20);
  }
  EXPECT_EQ(4242u, lo);
  EXPECT_EQ(4343u, hi);
  {
    vltest::AllocFailure guard(1);
    ImgOp_MaskedHistPercentile(&img, &img, &lo, &hi, 50, 128);
  }
  EXPECT_EQ(4242u, lo);
  EXPECT_EQ(4343u, hi);
  // The stack histogram needs no allocation.
  {
    vltest::AllocFailure guard(1, true);
    ImgOp_ImagePercentile(&img, &lo, &hi, 20);
  }
  EXPECT_NE(4242u, lo);
}

// The telling forms: false without the histogram (outputs as they were),
// true with the plain forms' levels otherwise, an all-zero image included
// (its 255 / 0 pair is a result, not a failure).
TEST(Percentile, TakenFormsTellAFailedHistogram) {
  const cv::Mat img = Plane(30, 30, 5), zeros = cv::Mat::zeros(30, 30, CV_8UC1);
  for (const cv::Mat* m : {&img, &zeros}) {
    u32 lo = 4242, hi = 4343;
    {
      // One guard has to cover both calls, so the failure must last beyond the first allocation.
      vltest::AllocFailure guard(1, true);
      EXPECT_FALSE(ImgOp_HistPercentileTaken(m, &lo, &hi, 20));
      EXPECT_FALSE(ImgOp_MaskedHistPercentileTaken(m, &img, &lo, &hi, 50, 128));
    }
    EXPECT_EQ(4242u, lo);
    EXPECT_EQ(4343u, hi);
    u32 lo2 = 1, hi2 = 1;
    EXPECT_TRUE(ImgOp_HistPercentileTaken(m, &lo, &hi, 20));
    ImgOp_HistPercentile(m, &lo2, &hi2, 20);
    EXPECT_EQ(lo2, lo);
    EXPECT_EQ(hi2, hi);
    EXPECT_TRUE(ImgOp_MaskedHistPercentileTaken(m, &img, &lo, &hi, 50, 128));
    ImgOp_MaskedHistPercentile(m, &img, &lo2, &hi2, 50, 128);
    EXPECT_EQ(lo2, lo);
    EXPECT_EQ(hi2, hi);
  }
  u32 lo = 0, hi = 0;
  EXPECT_TRUE(ImgOp_HistPercentileTaken(&zeros, &lo, &hi, 20));
  EXPECT_EQ(255u, lo);
  EXPECT_EQ(0u, hi);
}

}  // namespace
