// Luma statistics of the fused frame: the sampling step, the histogram, the
// median and its lowering rule, the narrow-histogram test, the two-sided
// split against a brute-force reading of its rule, and the brightness
// classes on each side of their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

#include "night/night_bright.h"

namespace {

// Brute-force Otsu pass: every threshold's weight and mean summed afresh
// from bin `from` in the pass's order (the same float order as a running
// sum), the first best score kept.
struct Pass {
  i32 t;
  f32 w;
  f32 wStop;
};
Pass BrutePass(const std::vector<f32>& p, f32 mT, bool forward, i32 start) {
  Pass r{start, 0.0f, 0.0f};
  f64 best = -1.0;
  for (i32 k = 0; k < 256; ++k) {
    f32 w = 0.0f, m = 0.0f;
    for (i32 j = 0; j <= k; ++j) {
      const i32 i = forward ? j : 255 - j;
      w += p[i];
      m += static_cast<f32>(i) * p[i];
    }
    r.wStop = w;
    if (w == 1.0f || w > 0.999f) return r;
    if (w < 0.001f) continue;
    const f64 d = static_cast<f64>(mT) * w - m;
    const f64 s = d * d / (static_cast<f64>(w) * (1.0 - w));
    if (s > best) best = s, r.t = forward ? k : 255 - k, r.w = w;
  }
  return r;
}

i64 BruteSplit(const std::vector<u64>& h, i64 n, u64 mode, u64 given, u64* used, u64* q10) {
  std::vector<f32> p(256);
  for (int i = 0; i < 256; ++i) p[i] = static_cast<f32>(h[i]) / static_cast<f32>(n);
  auto mean = [&](int lo, int hi) {
    f32 s = 0.0f;
    for (int i = lo; i <= hi; ++i) s += static_cast<f32>(i) * p[i];
    return s;
  };
  f32 mT = mean(0, 255);
  Pass f = BrutePass(p, mT, true, 0);
  u64 m = mode;
  if (mode == 3 && given == 0) m = f.wStop > 0.85f ? 1 : (f.wStop < 0.15f ? 2 : 3);
  if (m == 1) {
    for (int i = f.t + 1; i < 256; ++i) p[i] = 0.0f;
    for (int i = 0; i <= f.t; ++i) p[i] /= f.w;
    mT = mean(0, f.t);
    f = BrutePass(p, mT, true, 0);
  } else if (m == 2) {
    const f32 rest = 1.0f - f.w;
    for (int i = 0; i <= f.t; ++i) p[i] = 0.0f;
    for (int i = f.t + 1; i < 256; ++i) p[i] /= rest;
    mT = mean(f.t + 1, 255);
    f = BrutePass(p, mT, true, 0);
  }
  const Pass b = BrutePass(p, mT, false, 255);
  const i64 t = (f.t + b.t) / 2;
  u64 below = 0;
  for (int i = 0; i <= t; ++i) below += h[i];
  *q10 = (below << 10) / static_cast<u64>(n);
  *used = m;
  return t;
}

// Two Gaussian humps of samples (no ties between scores in practice).
std::vector<u64> Bimodal(uint32_t seed, double m1, double s1, double m2, double s2, int n1, int n2) {
  cv::RNG rng(seed);
  std::vector<u64> h(256, 0);
  for (int i = 0; i < n1 + n2; ++i) {
    const double v = i < n1 ? m1 + rng.gaussian(s1) : m2 + rng.gaussian(s2);
    ++h[std::min(255, std::max(0, static_cast<int>(std::lround(v))))];
  }
  return h;
}

// 99.5 % of the samples in one bin, 0.5 % far above: the backward pass
// scores its first threshold at a weight of 0.005, above the skip limit.
std::vector<u64> Spike() {
  std::vector<u64> h(256, 0);
  h[100] = 19900;
  h[200] = 100;
  return h;
}

i64 Total(const std::vector<u64>& h) {
  i64 n = 0;
  for (u64 c : h) n += static_cast<i64>(c);
  return n;
}

}  // namespace

TEST(NightBright, SampleShiftHalvesTheLargerSideAcrossEachLimit) {
  const struct { i64 w, h; i32 k; } cases[] = {
      {512, 100, 0}, {100, 512, 0}, {513, 10, 1}, {1025, 1025, 1}, {1026, 4, 2},
      {2051, 2, 2},  {2052, 2, 3},  {4103, 3000, 3}, {4104, 3000, 4}, {400, 300, 0}};
  for (const auto& c : cases) EXPECT_EQ(NightStat_SampleShift(c.w, c.h), c.k) << c.w << "x" << c.h;
}

TEST(NightBright, HistogramCountsTheSampledGridOfEachLayout) {
  const struct { int w, h; u32 fmt; int step, first; i64 samples; } cases[] = {
      {400, 300, PIXFMT_NV21, 1, 0, 400 * 300},   {1000, 750, PIXFMT_NV12, 2, 0, 500 * 375},
      {4000, 3000, PIXFMT_I420, 8, 0, 500 * 375}, {600, 100, PIXFMT_YUYV, 2, 0, 300 * 50},
      {600, 100, PIXFMT_UYVY, 2, 1, 300 * 50},    {401, 301, PIXFMT_NV21, 1, 0, 401 * 301}};
  for (const auto& c : cases) {
    const bool packed = c.fmt == PIXFMT_YUYV || c.fmt == PIXFMT_UYVY;
    const int pitch = (packed ? 2 * c.w : c.w) + 3;
    cv::Mat plane(c.h, pitch, CV_8U);
    cv::randu(plane, 0, 256);
    ImageFrame f{};
    f.uPixFmt = c.fmt, f.iWidth = c.w, f.iHeight = c.h, f.pu8Plane[0] = plane.data, f.iPitch[0] = pitch;
    std::vector<u64> hist(256, 7);
    i64 result = -1;
    ASSERT_EQ(NightStat_LumaHistogram(nullptr, &f, nullptr, &result, c.w, c.h, pitch, hist.data(), 0), VL_OK);
    std::vector<u64> ref(256, 0);
    std::vector<u8> samples;
    const int s = 1 << NightStat_SampleShift(c.w, c.h);
    ASSERT_EQ(s, c.step);
    for (int r = 0; r < c.h / s; ++r)
      for (int q = 0; q < c.w / s; ++q) {
        const u8 v = plane.at<u8>(r * s, packed ? 2 * q * s + c.first : q * s);
        ++ref[v];
        samples.push_back(v);
      }
    EXPECT_EQ(static_cast<i64>(samples.size()), c.samples);
    EXPECT_EQ(hist, ref);
    // Median from the sorted samples: the value at (n / 2) - 1, lowered by
    // one when more than half its bin lies above the middle.
    std::sort(samples.begin(), samples.end());
    const i64 half = c.samples / 2;
    i64 med = samples[half - 1];
    const i64 upTo = std::upper_bound(samples.begin(), samples.end(), samples[half - 1]) - samples.begin();
    if (static_cast<i64>(ref[med] / 2) < upTo - half && med > 0) --med;
    EXPECT_EQ(result, med);
  }
}

TEST(NightBright, MedianIsLoweredOnlyWhenTheOvershootPassesHalfItsBin) {
  // 10 samples, half = 5: a in bin 10, b = 10 - a in bin 20. For a < 5 the
  // walk ends in bin 20 with an overshoot of b - (5 - a) = 5, and the median
  // is lowered when b / 2 < 5.
  const struct { int a, b; i64 median; } cases[] = {
      {4, 6, 19},   // 6 / 2 = 3 < 5: lowered
      {0, 10, 20},  // 10 / 2 = 5, not below 5: kept
      {5, 5, 10},   // the walk ends exactly in bin 10: no overshoot
      {1, 9, 19}};  // 9 / 2 = 4 < 5: lowered
  for (const auto& c : cases) {
    cv::Mat plane(1, 10, CV_8U);
    for (int i = 0; i < 10; ++i) plane.at<u8>(0, i) = static_cast<u8>(i < c.a ? 10 : 20);
    std::vector<u64> hist(256);
    i64 result = -1;
    NightStat_LumaHistogram(nullptr, nullptr, plane.data, &result, 10, 1, 10, hist.data(), 0);
    EXPECT_EQ(result, c.median) << c.a;
  }
  // Fewer than two samples: 0.
  cv::Mat one(1, 1, CV_8U, cv::Scalar(200));
  std::vector<u64> hist(256);
  i64 result = -1;
  NightStat_LumaHistogram(nullptr, nullptr, one.data, &result, 1, 1, 1, hist.data(), 0);
  EXPECT_EQ(result, 0);
}

TEST(NightBright, NarrowFlagNeedsMoreThanHalfTheSamplesNearTheMedian) {
  // 400 x 300 = 120000 samples: m at 100, the rest split between 0 and 255.
  for (const int m : {60000, 60002}) {
    const int x = (120000 - m) / 2;
    cv::Mat plane(300, 400, CV_8U);
    u8* d = plane.data;
    for (int i = 0; i < 120000; ++i) d[i] = static_cast<u8>(i < x ? 0 : (i < x + m ? 100 : 255));
    NightHandle h{};
    h.sizeTag = NIGHT_HANDLE_TAG;
    h.narrowHist = 7;
    h.splitMode = 9;
    std::vector<u64> hist(256);
    i64 result = -1;
    NightStat_LumaHistogram(&h, nullptr, d, &result, 400, 300, 400, hist.data(), 1);
    const bool narrow = m > 60000;
    EXPECT_EQ(h.narrowHist, narrow ? 1u : 0u) << m;
    if (narrow) {
      u64 used = 0, q = 0;
      const std::vector<u64> hv(hist.begin(), hist.end());
      EXPECT_EQ(result, BruteSplit(hv, 120000, 3, 0, &used, &q));
      EXPECT_EQ(h.splitMode, used);
    } else {
      EXPECT_EQ(result, 100);
      EXPECT_EQ(h.splitMode, 0u);
    }
  }
  // A uniform image is narrow.
  cv::Mat flat(300, 400, CV_8U, cv::Scalar(77));
  NightHandle h{};
  std::vector<u64> hist(256);
  NightStat_LumaHistogram(&h, nullptr, flat.data, nullptr, 400, 300, 400, hist.data(), 1);
  EXPECT_EQ(h.narrowHist, 1u);
}

TEST(NightBright, SplitThresholdMatchesBruteForceInEveryMode) {
  const std::vector<std::vector<u64>> hists = {
      Bimodal(1, 40, 8, 160, 20, 30000, 20000), Bimodal(2, 20, 5, 200, 10, 90000, 5000),
      Bimodal(3, 30, 10, 230, 6, 3000, 60000), Bimodal(4, 90, 30, 140, 25, 40000, 40000),
      Bimodal(5, 10, 3, 12, 2, 5000, 5000), Spike()};
  for (size_t k = 0; k < hists.size(); ++k) {
    const std::vector<u64>& h = hists[k];
    const i64 n = Total(h);
    for (u64 mode : {0u, 1u, 2u, 3u})
      for (u64 given : {0u, 3u}) {
        u64 usedRef = 0, qRef = 0;
        const i64 tRef = BruteSplit(h, n, mode, given, &usedRef, &qRef);
        u64 used = given, q = 0;
        EXPECT_EQ(NightStat_SplitThreshold(h.data(), n, &q, mode, &used), tRef) << k << " mode " << mode;
        EXPECT_EQ(used, usedRef) << k << " mode " << mode;
        EXPECT_EQ(q, qRef) << k << " mode " << mode;
      }
  }
  u64 u = 0, q5 = 0;
  EXPECT_EQ(NightStat_SplitThreshold(hists[5].data(), 20000, &q5, 0, &u), 150);
  // The mode-3 choice: mostly dark re-splits the lower part, mostly bright
  // the upper one.
  u64 used = 0, q = 0;
  NightStat_SplitThreshold(hists[1].data(), Total(hists[1]), &q, 3, &used);
  EXPECT_EQ(used, 1u);
}

TEST(NightBright, BrightnessClassLimits) {
  // N = 10 samples; S chosen for each rounded mean.
  auto classOf = [](u64 lowCount, u64 lowBin, u64 highCount, u64 highBin) {
    std::vector<u64> h(256, 0);
    h[lowBin] += lowCount;
    h[highBin] += highCount;
    return NightStat_BrightnessClass(nullptr, h.data());
  };
  // mean 59.6: (596 + 5) / 10 = 60 -> bright; 59.4 -> 59 -> dim.
  EXPECT_EQ(classOf(4, 59, 6, 60), NIGHT_CLASS_BRIGHT);  // S = 596
  EXPECT_EQ(classOf(6, 59, 4, 60), NIGHT_CLASS_DIM);     // S = 594
  EXPECT_EQ(classOf(10, 60, 0, 0), NIGHT_CLASS_BRIGHT);
  EXPECT_EQ(classOf(10, 59, 0, 0), NIGHT_CLASS_DIM);
  EXPECT_EQ(classOf(10, 35, 0, 0), NIGHT_CLASS_DIM);
  EXPECT_EQ(classOf(10, 34, 0, 0), NIGHT_CLASS_DARK);
  EXPECT_EQ(classOf(5, 34, 5, 35), NIGHT_CLASS_DIM);   // 34.5 rounds up
  EXPECT_EQ(classOf(6, 34, 4, 35), NIGHT_CLASS_DARK);  // 34.4
  std::vector<u64> empty(256, 0);
  EXPECT_EQ(NightStat_BrightnessClass(nullptr, empty.data()), NIGHT_CLASS_DARK);
}
