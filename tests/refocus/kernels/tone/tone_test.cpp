// Tone-curve tables: the logarithmic curve's known values and formula, and
// the histogram-matched remap against an independent reference built from
// the sampled pixels themselves.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "refocus/kernels/imgop_tone.h"
#include "support/fixtures.h"

namespace {

// Uniform random levels lo..hi.
cv::Mat RandomRange(int rows, int cols, int lo, int hi, uint32_t seed) {
  return vltest::RandomMat(rows, cols, CV_8UC1, seed, lo, hi + 1);
}

// A plane holding every level 0..255 in its first 256 pixels (so the table
// can be read back) followed by pixels in [lo, hi].
cv::Mat WithRamp(int rows, int cols, int lo, int hi, uint32_t seed) {
  cv::Mat m = RandomRange(rows, cols, lo, hi, seed);
  for (int i = 0; i < 256; ++i) m.data[i] = (uint8_t)i;
  return m;
}

std::vector<int> TableOf(const cv::Mat& remapped) {
  return std::vector<int>(remapped.data, remapped.data + 256);
}

// ---- independent reference of the histogram-matched remap ----

struct Samples {
  std::vector<int> v;
  int mean;
};

Samples Sampled(const cv::Mat& m) {
  const int big = std::max(m.rows, m.cols), step = big <= 480 ? 1 : big / 480;
  Samples s;
  long sum = 0;
  for (int r = 0; r < m.rows; r += step)
    for (int c = 0; c < m.cols; c += step) {
      s.v.push_back(m.at<uint8_t>(r, c));
      sum += m.at<uint8_t>(r, c);
    }
  s.mean = (int)(sum / ((long)s.v.size() + 1));
  return s;
}

// Percent ratio of a table straight from the sampled pixels.
long Ratio(const std::vector<int>& lut, const Samples& a, const Samples& b) {
  long sa = 0, sb = 0;
  for (int v : a.v) sa += v;
  for (int v : b.v) sb += lut[v];
  long ma = a.v.empty() ? 0 : sa / (long)a.v.size(), mb = b.v.empty() ? 0 : sb / (long)b.v.size();
  return mb * 100 / (ma + 1);
}

// Gamma table of the darkening search from the analytic gamma (in hundredths)
// in double precision.
std::vector<int> GammaTable(int hundredths) {
  std::vector<int> lut(256);
  for (int i = 0; i < 256; ++i) lut[i] = (int)(std::pow(i / 255.0, hundredths / 100.0) * 255.0 + 0.5);
  return lut;
}

// The search's smoothing of a table.
std::vector<int> Smoothed(const std::vector<int>& lut) {
  std::vector<int> out = lut;
  for (int i = 0; i < 256; ++i) {
    int r = std::min(std::min(i, 20), 254 - i);
    if (r < 1) continue;
    int sum = 0;
    for (int k = i - r; k <= i + r; ++k) sum += lut[k];
    out[i] = sum / (2 * r + 1);
  }
  return out;
}

std::vector<int> ReferenceTable(const cv::Mat& ref, const cv::Mat& img, bool* changed) {
  Samples a = Sampled(ref), b = Sampled(img);
  std::vector<int> lut(256);
  for (int i = 0; i < 256; ++i) lut[i] = i;
  *changed = !(std::abs(a.mean - b.mean) * 20 < a.mean);
  if (!*changed) return lut;
  if (a.mean <= b.mean) {
    // Gammas 1.1, 1.2, ... (steps of 0.05 once a table comes within 10 %),
    // the tables from the exact gamma. The running gamma is a sum of
    // single-precision steps; the search ends after the first table whose
    // running gamma exceeds the number 2.2.
    int hundredths = 110, stepHundredths = 10;
    float running = 1.1f;
    for (;;) {
      lut = GammaTable(hundredths);
      long r = Ratio(lut, a, b);
      if (r <= 100) break;
      if (r < 110) stepHundredths = 5;
      if ((long double)running > 2.2L) break;
      running += stepHundredths == 10 ? 0.1f : 0.05f;
      hundredths += stepHundredths;
    }
  } else {
    float x = 1.2f, step = 0.2f;
    for (;;) {
      for (int i = 1; i < 256; ++i)
        lut[i] = std::min(255, (int)(std::log((x - 1.0) * (i / 255.0) * 1.028225806451613 + 1) * (1 / std::log((double)x)) * 255 + 0.5));
      lut[0] = lut[1];
      long r = Ratio(lut, a, b);
      if (r > 99) break;
      if (100 - r < 10) step = 0.1f;
      if (x > 30) break;
      x += step;
    }
  }
  return Smoothed(lut);
}

cv::Mat Remapped(const cv::Mat& img, const std::vector<int>& lut) {
  cv::Mat out = img.clone();
  for (size_t i = 0; i < out.total(); ++i) out.data[i] = (uint8_t)lut[out.data[i]];
  return out;
}

bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

bool NonDecreasing(const std::vector<int>& t) {
  for (size_t i = 1; i < t.size(); ++i)
    if (t[i] < t[i - 1]) return false;
  return true;
}

}  // namespace

TEST(ToneCurveLut, IdentityUpToGainOne) {
  for (double g : {1.0, 0.5, -3.0}) {
    u8 lut[256];
    ImgOp_ToneCurveLut(lut, g, 224.0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(lut[i], i) << g;
  }
}

TEST(ToneCurveLut, KnownValuesAndFormula) {
  u8 lut[256];
  ImgOp_ToneCurveLut(lut, 2.0, 255.0);
  EXPECT_EQ(lut[1], 1);
  EXPECT_EQ(lut[128], 150);
  EXPECT_EQ(lut[255], 255);
  EXPECT_EQ(lut[0], lut[1]);
  // The engine's own setting: gain 1.6, white point 224 saturates from 224 up.
  const struct {
    double g, p;
  } cases[] = {{1.6, 224.0}, {2.0, 255.0}, {3.5, 200.0}, {1.05, 255.0}};
  for (const auto& c : cases) {
    ImgOp_ToneCurveLut(lut, c.g, c.p);
    for (int i = 1; i < 256; ++i) {
      double v = 255.0 * std::log(1 + (c.g - 1) * (i / 255.0) * (255.0 / c.p)) / std::log(c.g) + 0.5;
      int expect = std::min(255, (int)v);
      // The formula's order of operations may move a value sitting on an
      // integer by one; nothing else may differ.
      ASSERT_LE(std::abs(lut[i] - expect), (std::fabs(v - std::round(v)) < 1e-9) ? 1 : 0) << c.g << " " << i;
    }
    if (c.p == 224.0) {
      for (int i = 224; i < 256; ++i) EXPECT_EQ(lut[i], 255);
    }
  }
}

TEST(HistToneCurve, CloseMeansLeaveTheImageUnchanged) {
  cv::Mat ref = RandomRange(200, 300, 90, 110, 1);
  for (int shift : {0, 3, -3}) {  // means within 5 % of the reference's
    cv::Mat img = RandomRange(200, 300, 90 + shift, 110 + shift, 2), before = img.clone();
    EXPECT_EQ(0, ImgOp_HistToneCurve(&ref, &img));
    EXPECT_TRUE(Same(img, before)) << shift;
  }
}

TEST(HistToneCurve, MatchesReferenceSearch) {
  const struct {
    int refLo, refHi, imgLo, imgHi, rows, cols;
  } cases[] = {
      {40, 90, 120, 220, 120, 160},   // img brighter: gamma darkening
      {150, 240, 20, 90, 150, 130},   // img darker: logarithmic brightening
      {0, 0, 50, 60, 64, 64},         // reference mean 0: the search always runs
      {60, 160, 100, 200, 640, 1000}, // sampled on a grid of step 2
      {100, 200, 0, 10, 90, 90},      // a search that runs to its limit
  };
  for (const auto& c : cases) {
    cv::Mat ref = RandomRange(c.rows, c.cols, c.refLo, std::max(c.refLo + 1, c.refHi), 11);
    if (c.refHi == 0) ref.setTo(0);
    cv::Mat img = WithRamp(c.rows, c.cols, c.imgLo, c.imgHi, 12), before = img.clone();
    bool changed = false;
    std::vector<int> lut = ReferenceTable(ref, before, &changed);
    ASSERT_TRUE(changed);
    EXPECT_EQ(0, ImgOp_HistToneCurve(&ref, &img));
    EXPECT_TRUE(Same(img, Remapped(before, lut))) << c.refLo << " " << c.imgLo;
    std::vector<int> table = TableOf(img);
    EXPECT_TRUE(NonDecreasing(table));
    if (c.imgLo > c.refHi) {
      for (int i = 0; i < 256; ++i) EXPECT_LE(table[i], i);  // darkened
    } else if (c.imgHi < c.refLo) {
      for (int i = 0; i < 254; ++i) EXPECT_GE(table[i], i);  // brightened
    }
  }
}

// A reference of mean 0 is never reached: the darkening search runs to its
// limit in steps of 0.1 and ends with the gamma-2.2 table (lut[128] = 56
// before smoothing; the one after it, 2.3, gives 52).
TEST(HistToneCurve, DarkeningSearchEndsAtGammaTwoPointTwo) {
  EXPECT_EQ(GammaTable(220)[128], 56);
  EXPECT_EQ(GammaTable(230)[128], 52);
  cv::Mat ref(64, 64, CV_8UC1, cv::Scalar(0));
  cv::Mat img = WithRamp(64, 64, 50, 60, 12);
  ASSERT_EQ(0, ImgOp_HistToneCurve(&ref, &img));
  EXPECT_EQ(TableOf(img), Smoothed(GammaTable(220)));
  EXPECT_NE(TableOf(img), Smoothed(GammaTable(230)));
}

TEST(HistToneCurve, OnlyTheSampleGridIsMeasured) {
  // 960 columns: step 2. The measured pixels (even rows and columns) match
  // the reference's mean; the others are far darker and must not count.
  cv::Mat ref(100, 960, CV_8UC1, cv::Scalar(128));
  cv::Mat img(100, 960, CV_8UC1, cv::Scalar(10));
  for (int r = 0; r < 100; r += 2)
    for (int c = 0; c < 960; c += 2) img.at<uint8_t>(r, c) = 128;
  cv::Mat before = img.clone();
  ImgOp_HistToneCurve(&ref, &img);
  EXPECT_TRUE(Same(img, before));
}

TEST(HistToneCurveMat, MeasuresTheWindowAndRemapsEverything) {
  cv::Mat ref = RandomRange(120, 160, 150, 230, 3);
  cv::Mat img = WithRamp(120, 160, 200, 255, 4);
  cv::Rect roi(30, 40, 60, 50);
  img(roi).setTo(40);  // dark window in a bright image
  cv::randu(img(roi), 30, 80);
  cv::Mat window = img(roi).clone(), before = img.clone();
  bool changed = false;
  std::vector<int> lut = ReferenceTable(ref, window, &changed);
  ASSERT_TRUE(changed);
  EXPECT_EQ(0, ImgOp_HistToneCurveMat(&ref, &img, &roi));
  EXPECT_TRUE(Same(img, Remapped(before, lut)));
  // Brightened from the window's statistics, although img as a whole is
  // brighter than ref.
  EXPECT_GT(cv::mean(img)[0], cv::mean(before)[0]);
}

TEST(HistToneCurveMat, WindowOutsideTheImage) {
  cv::Mat ref = RandomRange(50, 50, 150, 230, 3);
  cv::Mat img = RandomRange(50, 50, 10, 60, 4), before = img.clone();
  cv::Rect outside(60, 60, 10, 10);
  EXPECT_EQ(0, ImgOp_HistToneCurveMat(&ref, &img, &outside));
  EXPECT_TRUE(Same(img, before));
  // A window reaching past the border measures its inside part.
  cv::Rect partial(40, 40, 30, 30), inside(40, 40, 10, 10);
  cv::Mat a = before.clone(), b = before.clone();
  ImgOp_HistToneCurveMat(&ref, &a, &partial);
  ImgOp_HistToneCurveMat(&ref, &b, &inside);
  EXPECT_TRUE(Same(a, b));
  EXPECT_FALSE(Same(a, before));
}
