// Brightness tables between two exposures: decile map with its end rules,
// slope limits, the quartic quantile fit (against an SVD least-squares fit
// by OpenCV) and the combined tables of the two-frame pass, on analytic
// histograms and on a real photo darkened by a known curve.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <vector>

#include "hdrpipe/reg/hdr_bright.h"

namespace {

using Hist = std::array<u32, 256>;

Hist Uniform(int lo, int hi, u32 perBin) {
  Hist h{};
  for (int b = lo; b <= hi; ++b) h[b] = perBin;
  return h;
}

Hist HistOf(const cv::Mat& grey) {
  Hist h{};
  cv::Mat ref;
  const int channels[] = {0};
  const int size[] = {256};
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  cv::calcHist(&grey, 1, channels, cv::Mat(), ref, 1, size, ranges);
  for (int i = 0; i < 256; ++i) h[i] = static_cast<u32>(ref.at<float>(i));
  return h;
}

cv::Mat AstronautLuma() {
  cv::Mat bgr = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  cv::Mat g;
  if (!bgr.empty()) cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  return g;
}

TEST(HdrBrightDecile, IdenticalSpreadHistogramsGiveTheIdentity) {
  cv::Mat g = AstronautLuma();
  ASSERT_FALSE(g.empty());
  Hist h = HistOf(g);
  std::array<u8, 256> lut{};
  ASSERT_EQ(HdrBright_DecileLut(lut.data(), h.data(), h.data(), g.rows * g.cols, 0, 0), 0);
  // Up to the top decile (the highest level present) every level maps onto
  // itself; above it everything takes that level.
  int top = 255;
  while (h[top] == 0) --top;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], std::min(i, top)) << i;
}

TEST(HdrBrightDecile, OneBinSpreadsItsDecilesOverTenLevels) {
  Hist h{};
  h[100] = 1000;
  std::array<u8, 256> lut{};
  HdrBright_DecileLut(lut.data(), h.data(), h.data(), 1000, 0, 0);
  // Deciles 100..109: identity up to 109, then 109.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], std::min(i, 109)) << i;
}

TEST(HdrBrightDecile, BrighterTargetContinuesTheSecondSegmentBelowTheFirstDecile) {
  // A: uniform 0..99 (deciles 9, 19, .., 99); B: uniform 50..149 (59, ..,
  // 149): a pure shift by 50, also below A's first decile (lut[0] = 50).
  Hist a = Uniform(0, 99, 10), b = Uniform(50, 149, 10);
  std::array<u8, 256> lut{};
  HdrBright_DecileLut(lut.data(), a.data(), b.data(), 1000, 0, 0);
  for (int i = 0; i < 99; ++i) EXPECT_EQ(lut[i], i + 50) << i;
  for (int i = 99; i < 256; ++i) EXPECT_EQ(lut[i], 149) << i;
}

TEST(HdrBrightDecile, DarkEndWithCrowdedLowDecilesUsesTheMeanSlopeAtTheFirstDecileAboveThree) {
  // A: 25 % at 0, then 1 % per level over 10..84 -> deciles 0, 0, 1, 14, 24,
  // .., 84; B: uniform 0..99 -> 0, 9, 19, .., 99. The line through (14, 29)
  // with slope 230 / 260 gives 29 - (14 - i) * 230 / 260.
  Hist a{}, b = Uniform(0, 99, 100);
  a[0] = 2500;
  for (int v = 10; v <= 84; ++v) a[v] = 100;
  std::array<u8, 256> lut{};
  HdrBright_DecileLut(lut.data(), a.data(), b.data(), 10000, 0, 0);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(lut[i], 29 - ((14 - i) * 230) / 260) << i;
  EXPECT_EQ(lut[14], 29);
  EXPECT_EQ(lut[24], 39);
}

TEST(HdrBrightDecile, SecondDecileAtThreeStillTakesTheMeanSlopeRule) {
  // A: 10 % at 0 and 10 % at 3, then 1 % per level over 10..89 -> deciles
  // 0, 0, 3, 19, 29, .., 89 (A[2] = 3 is not above 3); B uniform 0..99.
  // The line through (A[3], B[3]) = (19, 29) with n / d = 260 / 320 covers
  // 0..18 (the second segment's line would cover nothing below A[1] = 0).
  Hist a{}, b = Uniform(0, 99, 10);
  a[0] = 100;
  a[3] = 100;
  for (int v = 10; v <= 89; ++v) a[v] = 10;
  std::array<u8, 256> lut{};
  HdrBright_DecileLut(lut.data(), a.data(), b.data(), 1000, 0, 0);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(lut[i], 29 - ((19 - i) * 260) / 320) << i;
}

TEST(HdrBrightDecile, DarkEndStaysOffWhenTheTargetIsNotBrighter) {
  // Swapped roles of the shift case: B's first decile is darker.
  Hist a = Uniform(50, 149, 10), b = Uniform(0, 99, 10);
  std::array<u8, 256> lut{};
  HdrBright_DecileLut(lut.data(), a.data(), b.data(), 1000, 0, 0);
  // Segment 0 runs from (0, 0) to (59, 9).
  for (int i = 0; i < 59; ++i) EXPECT_EQ(lut[i], (i * 9) / 59) << i;
}

TEST(HdrBrightDecile, BrightEndAimsAtTheNextDecileOrAtIdentity) {
  // A: uniform 0..255 (A9 = 230, A10 = 255); B: uniform 0..127 (B9 = 115,
  // B10 = 127). Without topToIdentity the line is segment 9 itself; with it
  // the line aims at (255, 255).
  Hist a = Uniform(0, 255, 10), b = Uniform(0, 127, 20);
  std::array<u8, 256> plain{}, ident{};
  HdrBright_DecileLut(plain.data(), a.data(), b.data(), 2560, 0, 0);
  HdrBright_DecileLut(ident.data(), a.data(), b.data(), 2560, 0, 1);
  for (int i = 230; i < 255; ++i) {
    EXPECT_EQ(plain[i], 115 + ((i - 230) * 12) / 25) << i;
    EXPECT_EQ(ident[i], std::min(255, 115 + ((i - 230) * 140) / 25)) << i;
  }
  EXPECT_EQ(plain[255], 127);
  EXPECT_EQ(ident[255], 127);
  for (int i = 0; i < 230; ++i) EXPECT_EQ(plain[i], ident[i]) << i;
}

TEST(HdrBrightDecile, BrightEndNeedsTheTopDecileAbove239) {
  // A uniform 0..239: A10 = 239, the rule is off, so topToIdentity changes
  // nothing; uniform 0..240 turns it on.
  for (int top : {239, 240}) {
    Hist a = Uniform(0, top, 100), b = Uniform(0, 127, 100);
    const i32 n = (top + 1) * 100;
    b[127] += n - 12800;
    std::array<u8, 256> plain{}, ident{};
    HdrBright_DecileLut(plain.data(), a.data(), b.data(), n, 0, 0);
    HdrBright_DecileLut(ident.data(), a.data(), b.data(), n, 0, 1);
    EXPECT_EQ(plain == ident, top == 239) << top;
  }
}

TEST(HdrBrightSlopes, ForwardAndBackwardLimits) {
  i32 A[11] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  i32 B[11] = {0, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150};
  HdrBright_LimitSlopes(A, B, 1);
  EXPECT_EQ(B[1], 40);
  // Forward: A steeper than 4:1 moves its upper end down.
  i32 A2[11] = {0, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140};
  i32 B2[11] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  HdrBright_LimitSlopes(A2, B2, 1);
  EXPECT_EQ(A2[1], 40);
  // Backward (mode 2): the lower end moves, the top pair stays.
  i32 A3[11] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 91};
  i32 B3[11] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  HdrBright_LimitSlopes(A3, B3, 2);
  EXPECT_EQ(B3[9], 96);  // dB = 10 > 4 * 1
  EXPECT_EQ(B3[10], 100);
  // dA = 0 in mode 2: the lower B one below the upper.
  i32 A4[11] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 90};
  i32 B4[11] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95};
  HdrBright_LimitSlopes(A4, B4, 2);
  EXPECT_EQ(B4[9], 94);
  // Exactly 4:1 is left alone.
  i32 A5[11] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  i32 B5[11] = {0, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130};
  HdrBright_LimitSlopes(A5, B5, 1);
  EXPECT_EQ(B5[1], 40);
}

// Independent least squares: the 21 x 5 Vandermonde system by SVD.
std::array<int, 256> SvdFitLut(const Hist& a, const Hist& b, int count) {
  auto quant = [&](const Hist& h) {
    std::vector<double> q(21, 0.0);
    int bin = 0;
    long cum = 0;
    for (int k = 1; k <= 20; ++k) {
      long thr = (static_cast<long>(k) * count) / 20;
      int f = 255;
      while (bin <= 255) {
        cum += h[bin];
        int cur = bin++;
        if (cum >= thr) {
          f = cur;
          break;
        }
      }
      q[k] = f / 255.0;
    }
    return q;
  };
  std::vector<double> x = quant(a), y = quant(b);
  cv::Mat V(21, 5, CV_64F), Y(21, 1, CV_64F), c;
  for (int k = 0; k < 21; ++k) {
    for (int e = 0; e < 5; ++e) V.at<double>(k, e) = std::pow(x[k], e);
    Y.at<double>(k) = y[k];
  }
  cv::solve(V, Y, c, cv::DECOMP_SVD);
  std::array<int, 256> lut{};
  for (int i = 0; i < 256; ++i) {
    double p = 0;
    for (int e = 0; e < 5; ++e) p += c.at<double>(e) * std::pow(i / 255.0, e);
    lut[i] = std::min(255, std::max(0, static_cast<int>(std::trunc(0.5 + 255 * p))));
  }
  return lut;
}

TEST(HdrBrightFit, MatchesAnSvdLeastSquaresFit) {
  cv::Mat g = AstronautLuma();
  ASSERT_FALSE(g.empty());
  cv::Mat dark;
  g.convertTo(dark, CV_8U, 0.45, 3.0);
  const Hist ha = HistOf(dark), hb = HistOf(g);
  const int n = g.rows * g.cols;
  std::array<u8, 256> lut{};
  ASSERT_EQ(HdrBright_QuantileFitLut(lut.data(), ha.data(), hb.data(), n), HDR_BRIGHT_OK);
  auto ref = SvdFitLut(ha, hb, n);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(lut[i], ref[i], 1) << i;
  // Identical histograms: close to the identity.
  ASSERT_EQ(HdrBright_QuantileFitLut(lut.data(), hb.data(), hb.data(), n), HDR_BRIGHT_OK);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(lut[i], i, 3) << i;
}

TEST(HdrBrightFit, CrowdedSampleLevelsAreSingular) {
  // All pixels in one bin b: sample levels 0 and b..255. From b = 251 the
  // elimination meets a pivot below 1e-14 (the levels crowd at the top) and
  // the table is all zeros; b = 250 still fits.
  for (int bin : {251, 250}) {
    Hist a{};
    a[bin] = 2000;
    Hist b = Uniform(0, 199, 10);
    std::array<u8, 256> lut;
    lut.fill(7);
    const i32 rc = HdrBright_QuantileFitLut(lut.data(), a.data(), b.data(), 2000);
    if (bin == 251) {
      EXPECT_EQ(rc, HDR_BRIGHT_SINGULAR);
      for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], 0) << i;
    } else {
      EXPECT_EQ(rc, HDR_BRIGHT_OK);
    }
  }
}

TEST(HdrBrightMatch, SingularFitIsDiscarded) {
  Hist s{};
  s[251] = 2000;
  Hist r = Uniform(0, 199, 10);
  std::array<u8, 256> sr{}, rs{}, dec{}, decRs{};
  HdrBright_MatchTables(sr.data(), rs.data(), s.data(), r.data(), 2000);
  HdrBright_DecileLut(dec.data(), s.data(), r.data(), 2000, 0, 0);
  HdrBright_DecileLut(decRs.data(), r.data(), s.data(), 2000, 0, 1);
  EXPECT_EQ(sr, dec);
  EXPECT_EQ(rs, decRs);
}

TEST(HdrBrightMatch, DecreasingFitIsDiscardedAndAnIncreasingOneBlended) {
  // Half the target at 0 and half at 255: the quartic overshoots and falls
  // somewhere, so the decile map stays as built.
  Hist s = Uniform(0, 255, 10), r{};
  r[0] = 1280;
  r[255] = 1280;
  std::array<u8, 256> fit{}, sr{}, rs{}, dec{};
  HdrBright_QuantileFitLut(fit.data(), s.data(), r.data(), 2560);
  bool decreasing = false;
  for (int i = 1; i < 256; ++i) decreasing |= fit[i] < fit[i - 1];
  ASSERT_TRUE(decreasing);
  HdrBright_MatchTables(sr.data(), rs.data(), s.data(), r.data(), 2560);
  HdrBright_DecileLut(dec.data(), s.data(), r.data(), 2560, 0, 0);
  EXPECT_EQ(sr, dec);

  // A plain darkening: the fit rises, so 192..255 come from it and 64..191
  // blend both.
  cv::Mat g = AstronautLuma();
  ASSERT_FALSE(g.empty());
  cv::Mat dark;
  g.convertTo(dark, CV_8U, 0.45, 3.0);
  const Hist hs = HistOf(dark), hr = HistOf(g);
  const int n = g.rows * g.cols;
  HdrBright_QuantileFitLut(fit.data(), hs.data(), hr.data(), n);
  HdrBright_DecileLut(dec.data(), hs.data(), hr.data(), n, 0, 0);
  HdrBright_MatchTables(sr.data(), rs.data(), hs.data(), hr.data(), n);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(sr[i], dec[i]) << i;
  for (int i = 0; i < 128; ++i) EXPECT_EQ(sr[64 + i], (fit[64 + i] * i + dec[64 + i] * (128 - i) + 64) >> 7) << i;
  for (int i = 192; i < 256; ++i) EXPECT_EQ(sr[i], fit[i]) << i;
}

TEST(HdrBrightMatch, DarkenedPhotoIsBroughtBackToItsBrightLevels) {
  // The dark exposure is the photo through a known curve (gamma 1.6 and a
  // quarter of the level); applying lutSR with cv::LUT must bring its
  // histogram's deciles back onto the bright one's within a few levels.
  cv::Mat g = AstronautLuma();
  ASSERT_FALSE(g.empty());
  cv::Mat curve(1, 256, CV_8U);
  for (int i = 0; i < 256; ++i) curve.at<u8>(i) = cv::saturate_cast<u8>(255.0 * 0.5 * std::pow(i / 255.0, 1.6));
  cv::Mat dark;
  cv::LUT(g, curve, dark);
  const Hist hs = HistOf(dark), hr = HistOf(g);
  const int n = g.rows * g.cols;
  std::array<u8, 256> sr{}, rs{};
  HdrBright_MatchTables(sr.data(), rs.data(), hs.data(), hr.data(), n);
  cv::Mat lutMat(1, 256, CV_8U, sr.data()), back;
  cv::LUT(dark, lutMat, back);
  std::vector<u8> a(g.datastart, g.dataend), b(back.datastart, back.dataend);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  for (int k = 1; k < 20; ++k) EXPECT_NEAR(a[k * n / 20], b[k * n / 20], 6) << k;
}

}  // namespace
