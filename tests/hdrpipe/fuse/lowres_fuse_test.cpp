// Low-resolution fusion: the whole pass against a reference built from the
// weight rule, the reference pyramid blend, cv::calcHist histograms, sorted
// percentiles and the curve formulas, over photo brackets and settings that
// reach each clamp; allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fuse_support.h"
#include "hdrpipe/fuse/hdr_blend.h"
#include "hdrpipe/fuse/hdr_fusion_passes.h"
#include "pass_scene.h"
#include "pyramid_reference.h"

namespace {

using fusetest::PassScene;
using fusetest::View16;
using fusetest::View8;

// Bins 8-bit values one level each. The upper bound of calcHist is exclusive, so 256 is needed to
// count level 255.
cv::Mat Hist(const cv::Mat& m) {
  cv::Mat h;
  const int ch[1] = {0}, size[1] = {256};
  const float range[2] = {0, 256};
  const float* ranges[1] = {range};
  cv::calcHist(&m, 1, ch, cv::Mat(), h, 1, size, ranges);
  return h;  // float counts
}

// Works on clones and never reads fusedLuma, so it leaves the scene as it was and can run on
// either side of the pass, provided the input images still hold the same values.
cv::Mat ReferenceLowRes(PassScene& s) {
  HdrContext& c = s.ctx;
  const int B = c.brightIndex, D = c.darkIndex;
  cv::Mat yB = View8(c.workImage[B]).clone(), yD = View8(c.workImage[D]).clone();
  cv::Mat WB = View8(c.baseWeight[B]).clone(), WD = View8(c.baseWeight[D]).clone();
  const cv::Mat A = View8(c.darkPreferSoft), Bs = View8(c.brightPreferSoft), F = View8(c.faceMaskA);
  const cv::Mat cnn = View8(s.ctx.cnnMask);
  for (int y = 0; y < yB.rows; ++y)
    for (int x = 0; x < yB.cols; ++x) {
      const int a = A.at<uint8_t>(y, x), b = Bs.at<uint8_t>(y, x), f = F.at<uint8_t>(y, x);
      uint8_t& wb = WB.at<uint8_t>(y, x);
      uint8_t& wd = WD.at<uint8_t>(y, x);
      // The dark mask wins ties: a = b = 100 gives wd 200 and wb 50. The a > 0 test lets pixels
      // with both masks at zero fall through to the face rule.
      if (a >= b && a > 0) {
        wd = a >= 128 ? 255 : 2 * a;
        wb = b / 2;
      } else if (a < b) {
        wd = a / 2;
        wb = b >= 128 ? 255 : 2 * b;
      } else if (f > 32) {
        wb = 128;
        wd = 0;
      } else if (f > 0) {
        // With f from 1 to 32, 4 * f is at most 128, and base weights stay within 128, so wd
        // cannot go negative. For f = 20 and a base weight of 64, wb is 80 and wd 48. At f = 32
        // this meets the branch above: 128 and 0.
        wb = std::max(4 * f, static_cast<int>(wb));
        wd = 128 - wb;
      }
    }
  // Images and weights both go in dark first, so swapping one pair alone would give each exposure
  // the other's weight.
  cv::Mat fused = fusetest::ReferenceBlend(yD, yB, WD, WB, HdrPyramid_LevelCount(yB.cols, yB.rows, 0));
  const long N0 = static_cast<long>(yB.total());
  const cv::Mat hD = Hist(yD), hB = Hist(yB);
  long darkHigh = 0, brightLow = 0, brightHalf = 0;
  for (int i = 252; i < 256; ++i) darkHigh += static_cast<long>(hD.at<float>(i));
  for (int i = 0; i < 8; ++i) brightLow += static_cast<long>(hB.at<float>(i));
  for (int i = 0; i < 128; ++i) brightHalf += static_cast<long>(hB.at<float>(i));
  // The more dark pixels at 252 or above, the smaller the divisor and the more pixels get cut off
  // at the top. The clamp keeps the cut between about 1/2000 and 1/200 of the image, and a count
  // of zero takes 2000 instead of dividing by zero.
  const long qH = std::min(std::max(darkHigh ? N0 / darkHigh : 2000L, 200L), 2000L);
  // For 6912 pixels with 60 of them black, the divisor is 115 and tL is 60, so low becomes the
  // 61st smallest fused value.
  const long qL = std::min(std::max(brightLow ? N0 / brightLow : 2000L, 100L), 2000L);
  std::vector<int> v(fused.begin<int16_t>(), fused.end<int16_t>());
  std::sort(v.begin(), v.end());
  const long tH = N0 / qH, tL = N0 / qL;
  const int high = tH < N0 ? v[N0 - 1 - tH] : 0;
  const int low = tL < N0 ? v[tL] : 0;
  const int fMax = v.back();
  const int maxOut = std::min(fMax, 4095);
  // These start values make an empty subject mask harmless: sMax = 0 leaves hi2 at high, and sMin
  // = 4096 leaves lo2 at low.
  int sMax = 0, sMin = 4096;
  for (int i = 0; i < N0; ++i)
    if (cnn.at<uint8_t>(i)) {
      sMax = std::max<int>(sMax, fused.at<int16_t>(i));
      sMin = std::min<int>(sMin, fused.at<int16_t>(i));
    }
  // The subject's maximum gets one seventh of headroom, so 2800 becomes 3200, but the result never
  // exceeds the image maximum. The subject range can only widen the global one.
  const int hi2 = std::min(std::max(8 * sMax / 7, high), fMax), lo2 = std::min(sMin, low);
  // Maps lo to 0 and hi to maxOut and clamps values outside. With hi 3000, lo 200 and maxOut 3500,
  // 1600 becomes 1750. An empty range gives 0, which avoids the division by zero.
  auto stretch = [&](int val, int hi, int lo) {
    if (hi == lo) return 0;
    return static_cast<int>(static_cast<long>(std::min(hi, std::max(val, lo)) - lo) * maxOut / (hi - lo));
  };
  for (int i = 0; i < N0; ++i) {
    const int f = fused.at<int16_t>(i), m = cnn.at<uint8_t>(i);
    fused.at<int16_t>(i) = static_cast<int16_t>((stretch(f, high, low) * (255 - m) + stretch(f, hi2, lo2) * m) / 255);
  }
  // The values are sorted again because the stretch changed them. L is the fused value at the rank
  // where the bright frame passes 128. If the whole bright frame is darker, that rank is past the
  // end and 2048 is used, which makes anchor the identity.
  std::vector<int> u(fused.begin<int16_t>(), fused.end<int16_t>());
  std::sort(u.begin(), u.end());
  const int L = brightHalf < N0 ? u[brightHalf] : 2048;
  // Two straight segments send L to 2048 and keep 4095 in place. With L = 1000, 500 becomes 1024.
  // L = 4095 would divide by zero in the upper segment.
  auto anchor = [&](int i) {
    if (L == 0 || L == 4095) return i;
    return i < L ? (i << 11) / L : (i - L) * 2047 / (4095 - L) + 2048;
  };
  const long p = std::min(std::max(c.param.lBrightness, -100L), 100L);
  const double g = p >= 0 ? 1 + 0.014 * p : 1 / (1 + 0.014 * -p);
  std::vector<int> G(1024), S(1024);
  for (int i = 0; i < 1024; ++i) {
    const double x = i / 1024.0;
    // The straight segment below 0.018 meets the power curve at 0.018^g. The table is filled from
    // the far end with inverted values, so this segment shapes the highlights. At g = 1, G[0] is 1
    // rather than 0, because x stops at 1023/1024.
    const double yv = x <= 0.018 ? x * std::pow(0.018, g) / 0.018 : std::pow(x, g);
    G[1023 - i] = 1023 - std::min(static_cast<int>(1023 * yv + 0.5), 1023);
  }
  const long sc = std::min(std::max(c.param.lCurveHighlight, 0L), 100L);
  const double k = 1 + 0.005 * sc;
  // The offset is a triangle that peaks at 256 and 768 and vanishes near 0, 512 and 1023. At full
  // contrast k is 1.5, so 256 drops to 128 and 768 rises to 896.
  for (int i = 0; i < 1024; ++i)
    S[i] = i <= 511 ? i - static_cast<int>((256 - std::abs(i - 256)) * (k - 1))
                    : i + static_cast<int>((256 - std::abs(i - 768)) * (k - 1));
  for (int i = 0; i < N0; ++i) {
    const int a10 = anchor(std::min(std::max<int>(fused.at<int16_t>(i), 0), 4095)) >> 2;
    fused.at<int16_t>(i) = static_cast<int16_t>(S[G[std::min(std::max(a10, 0), 1023)]]);
  }
  return fused;
}

struct Case {
  double darkScale;  // scales the dark luma (below 1: no dark pixel reaches 252)
  // Values outside -100..100 for gamma and 0..100 for contrast are there to reach the clamps, some
  // by a single step, such as 101 and -1.
  long gamma, contrast;
  bool subject, softMasks;
  bool blackBlock = false;  // bright frame above 9 but for 60 pixels at 7
};

void Populate(PassScene& s, const Case& k, int w, int h) {
  s.SetPhoto();
  cv::Mat d = s.Y(s.ctx.darkIndex);
  // Size and type do not change, so convertTo writes through the view into the context's image.
  // Scales above 1 saturate at 255.
  d.convertTo(d, CV_8U, k.darkScale);
  s.ctx.param.lBrightness = k.gamma;
  s.ctx.param.lCurveHighlight = k.contrast;
  cv::Mat base = View8(s.ctx.baseWeight[0]);
  // The upper bound of randu is exclusive, so weights run from 0 to 128 and the face rule's 128 -
  // wb stays in range.
  cv::randu(base, 0, 129);
  cv::randu(View8(s.ctx.baseWeight[1]), 0, 129);
  if (k.softMasks) {
    cv::Mat a = View8(s.ctx.darkPreferSoft), b = View8(s.ctx.brightPreferSoft);
    cv::circle(a, cv::Point(w / 4, h / 3), h / 5, cv::Scalar(255), -1);
    cv::GaussianBlur(a, a, cv::Size(0, 0), 3);
    cv::circle(b, cv::Point(3 * w / 4, h / 3), h / 6, cv::Scalar(200), -1);
    cv::GaussianBlur(b, b, cv::Size(0, 0), 3);
    // Equal non-zero soft masks: the dark one wins the tie.
    a(cv::Rect(w / 2 - 4, 2, 8, 6)).setTo(100);
    b(cv::Rect(w / 2 - 4, 2, 8, 6)).setTo(100);
    // Each mask at 128, where it saturates the weight (2 x 128 would wrap).
    a(cv::Rect(2, h / 2, 6, 6)).setTo(128);
    b(cv::Rect(2, h / 2, 6, 6)).setTo(0);
    a(cv::Rect(w - 8, h / 2, 6, 6)).setTo(10);
    b(cv::Rect(w - 8, h / 2, 6, 6)).setTo(128);
    cv::Mat f = View8(s.ctx.faceMaskA);
    // The ramp runs from 0 to 63 across the width, so one row reaches the zero, partial and
    // above-32 face cases. It sits below the soft masks, since the face rule applies only where
    // both are zero.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f.at<uint8_t>(y, x) = y > 2 * h / 3 ? static_cast<uint8_t>(x * 64 / w) : 0;
  }
  if (k.blackBlock) {
    cv::Mat b = s.Y(s.ctx.brightIndex);
    cv::max(b, 10, b);
    b(cv::Rect(0, h - 6, 10, 6)).setTo(7);  // the last level counted as black
  }
  if (k.subject) cv::rectangle(View8(s.ctx.cnnMask), cv::Rect(w / 3, h / 2, w / 4, h / 3), cv::Scalar(255), -1);
}

class LowResFuseTest : public ::testing::TestWithParam<Case> {};

TEST_P(LowResFuseTest, MatchesReference) {
  const int w = 96, h = 72;
  PassScene s(w, h);
  Populate(s, GetParam(), w, h);
  const cv::Mat want = ReferenceLowRes(s);
  ASSERT_EQ(0, HdrFusion_LowResFuse(0, &s.ctx));
  const cv::Mat got = View16(s.ctx.fusedLuma);
  EXPECT_EQ(0, cv::countNonZero(got != want));
  double mn, mx;
  cv::minMaxLoc(got, &mn, &mx);
  EXPECT_GE(mn, 0);
  EXPECT_LE(mx, 1023);
}

INSTANTIATE_TEST_SUITE_P(Cases, LowResFuseTest,
                         ::testing::Values(Case{1.0, -10, 30, true, true}, Case{1.0, -10, 30, false, true},
                                           Case{0.9, 0, 0, true, true}, Case{1.0, 100, 100, true, false},
                                           Case{0.5, -150, 250, false, false}, Case{1.0, 101, -1, true, true},
                                           Case{3.0, -10, 30, true, true}, Case{1.0, -10, 30, true, true, true}));  // the dark frame clips widely

TEST(LowResFuse, WholeDarkPreferenceFusesTheDarkLumaAlone) {
  // darkPreferSoft 255 everywhere: WD = 255, WB = 0, so the blend is the dark
  // luma times 16; with a flat dark luma everything ends on one code.
  const int w = 64, h = 48;
  // The flat dark luma blends to 77 * 16 = 1232 everywhere, so high equals low and the stretch
  // returns 0 for every pixel.
  PassScene s(w, h);
  s.SetPhoto();
  s.Y(s.ctx.darkIndex).setTo(77);
  View8(s.ctx.darkPreferSoft).setTo(255);
  ASSERT_EQ(0, HdrFusion_LowResFuse(0, &s.ctx));
  const cv::Mat got = View16(s.ctx.fusedLuma);
  EXPECT_EQ(0, cv::countNonZero(got != got.at<int16_t>(0, 0)));
  EXPECT_EQ(0, cv::countNonZero(got != ReferenceLowRes(s)));
}

TEST(LowResFuse, EachAllocationFailingGivesNoMemoryAndLeavesNothing) {
  const int w = 64, h = 48;
  PassScene s(w, h);
  Populate(s, Case{1.0, -10, 30, true, true}, w, h);
  fusetest::Arena arena(8 << 20);
  const int n = fusetest::EachAllocationFails(arena, [&] { return HdrFusion_LowResFuse(arena.handle(), &s.ctx); }, 4);
  EXPECT_GT(n, 5);
}

TEST(LowResFuse, MissingImagesAreRefused) {
  PassScene s(32, 32);
  // The scene keeps its own list of images to free, so clearing this pointer does not leak the
  // image.
  s.ctx.fusedLuma = nullptr;
  EXPECT_EQ(2, HdrFusion_LowResFuse(0, &s.ctx));
  EXPECT_EQ(2, HdrFusion_LowResFuse(0, nullptr));
}

}  // namespace
