// Local tone-mapping pass: the sRGB round trip at strength 0, the whole pass
// against a reference written from its steps (index builder, gain tables and
// the library's morphology and box filter as the stages below it), the
// highlight / shadow thresholds on each side, allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fuse_support.h"
#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_morph.h"
#include "hdrpipe/fuse/hdr_fusion_passes.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "pass_scene.h"

namespace {

using fusetest::PassScene;
using fusetest::View16;
using fusetest::View8;

cv::Mat ReferenceLocal(PassScene& s) {
  HdrContext& c = s.ctx;
  const cv::Mat f = View16(c.fusedLuma).clone();
  const int w = f.cols, h = f.rows;
  cv::Mat y12(h, w, CV_16SC1);
  for (int i = 0; i < w * h; ++i) y12.at<int16_t>(i) = static_cast<int16_t>(srgbDecode10[f.at<int16_t>(i)]);
  cv::Mat X(h, w, CV_16UC1);
  EXPECT_EQ(0, HdrTone_BuildLocalIndex(0, nullptr, y12.ptr<int16_t>(), w, h, X.ptr<uint16_t>()));
  cv::Mat m1 = View8(c.workImage[c.brightIndex]) >= 250, m2 = View8(c.workImage[c.darkIndex]) <= 16;
  HdrMask_Erode(m1.data, static_cast<int>(m1.step[0]), w, h, 1);
  HdrMask_Erode(m2.data, static_cast<int>(m2.step[0]), w, h, 1);
  HdrMask_Dilate(m1.data, static_cast<int>(m1.step[0]), w, h, 8);
  HdrMask_Dilate(m2.data, static_cast<int>(m2.step[0]), w, h, 8);
  cv::Mat m3 = m1 & m2;
  HdrMask_Dilate(m3.data, static_cast<int>(m3.step[0]), w, h, 16);
  HdrBoxBlur_U8(0, m3.data, w, h, static_cast<int>(m3.step[0]), 8, 2);
  for (int i = 0; i < w * h; ++i) {
    const int v = static_cast<int16_t>(X.at<uint16_t>(i)), m = m3.at<uint8_t>(i);
    const float r = v / 1024.0f;
    const int vw = v > 1023 ? v : (v > 0 ? static_cast<int>(r * r * 1024.0f) : 0);
    X.at<uint16_t>(i) = static_cast<uint16_t>((v * (256 - m) + vw * m + 128) >> 8);
  }
  const int strength = static_cast<int>(c.param.lToneLength);
  std::vector<u16> T(65536), T2(65536);
  HdrCurve_GainTable(T.data(), strength, 1024);
  HdrCurve_GainTable(T2.data(), std::max(strength - 15, 0), 1024);
  cv::Mat wb = View8(c.fusionWeight[c.brightIndex]).clone();
  HdrBoxBlur_U8(0, wb.data, w, h, static_cast<int>(wb.step[0]), 16, 1);
  cv::Mat out(h, w, CV_8UC1);
  for (int i = 0; i < w * h; ++i) {
    const int fv = f.at<int16_t>(i), q = fv / 4, g = T[X.at<uint16_t>(i)];
    int o = srgbEncode12[std::min((srgbDecode10[fv] * g) >> 10, 4095)];
    if (g < 1024 && q > 192) o = std::min(((q - 192) * q + (256 - q) * o + 32) / 64, 255);
    const int o2 = srgbEncode12[std::min((srgbDecode10[fv] * T2[X.at<uint16_t>(i)]) >> 10, 4095)];
    const int wt = wb.at<uint8_t>(i);
    out.at<uint8_t>(i) = static_cast<uint8_t>(std::min(((256 - wt) * o + o2 * wt + 128) >> 8, 255));
  }
  return out;
}

// The fused luma of the photo's bright frame as 10-bit codes, and a bright
// weight from the bright luma.
void Populate(PassScene& s, int strength) {
  s.SetPhoto();
  s.ctx.param.lToneLength = strength;
  const cv::Mat b = s.Y(s.ctx.brightIndex), d = s.Y(s.ctx.darkIndex);
  cv::Mat f;
  cv::addWeighted(b, 2.0, d, 2.0, 0, f, CV_16S);
  f.copyTo(View16(s.ctx.fusedLuma));
  cv::Mat wb = View8(s.ctx.fusionWeight[s.ctx.brightIndex]);
  cv::threshold(b, wb, 180, 255, cv::THRESH_BINARY_INV);
}

TEST(LocalTone, StrengthZeroIsTheSrgbRoundTrip) {
  PassScene s(80, 60);
  Populate(s, 0);
  ASSERT_EQ(0, HdrTone_LocalPass(0, &s.ctx));
  const cv::Mat f = View16(s.ctx.fusedLuma), y = View8(s.ctx.toneOutput);
  for (int i = 0; i < static_cast<int>(f.total()); ++i) {
    // 255 encode(decode(c / 1023)) from the sRGB formulas.
    const double lin = std::round(4095 * fusetest::SrgbDecode(f.at<int16_t>(i) / 1023.0)) / 4095;
    ASSERT_EQ(std::lround(255 * fusetest::SrgbEncode(lin)), y.at<uint8_t>(i)) << i;
  }
}

class LocalToneStrength : public ::testing::TestWithParam<int> {};

TEST_P(LocalToneStrength, MatchesReference) {
  PassScene s(96, 72);
  Populate(s, GetParam());
  const cv::Mat want = ReferenceLocal(s);
  ASSERT_EQ(0, HdrTone_LocalPass(0, &s.ctx));
  EXPECT_EQ(0, cv::countNonZero(View8(s.ctx.toneOutput) != want));
}

// Default, gentle curve flat (15) and not (16), strong.
INSTANTIATE_TEST_SUITE_P(Strengths, LocalToneStrength, ::testing::Values(20, 15, 16, 60));

// A bright clipped block beside a dark one: the index is weakened around
// their border only when bright >= 250 and dark <= 16 meet.
class ShadowClip : public ::testing::TestWithParam<std::tuple<int, int, bool>> {};

TEST_P(ShadowClip, WeakensTheIndexOnlyWhereBothThresholdsHold) {
  const int brightV = std::get<0>(GetParam()), darkV = std::get<1>(GetParam());
  PassScene s(96, 64);
  Populate(s, 20);
  cv::Mat b = s.Y(s.ctx.brightIndex), d = s.Y(s.ctx.darkIndex);
  b.setTo(120);
  d.setTo(90);
  b(cv::Rect(20, 16, 30, 30)).setTo(brightV);
  d(cv::Rect(44, 16, 30, 30)).setTo(darkV);
  const cv::Mat want = ReferenceLocal(s);
  // The same pass with the masks out of reach.
  PassScene t(96, 64);
  Populate(t, 20);
  t.Y(0).setTo(120);
  t.Y(1).setTo(90);
  ASSERT_EQ(0, HdrTone_LocalPass(0, &s.ctx));
  ASSERT_EQ(0, HdrTone_LocalPass(0, &t.ctx));
  EXPECT_EQ(0, cv::countNonZero(View8(s.ctx.toneOutput) != want));
  const int changed = cv::countNonZero(View8(s.ctx.toneOutput) != View8(t.ctx.toneOutput));
  if (std::get<2>(GetParam()))
    EXPECT_GT(changed, 0);
  else
    EXPECT_EQ(0, changed);
}

INSTANTIATE_TEST_SUITE_P(Levels, ShadowClip,
                         ::testing::Values(std::make_tuple(250, 16, true), std::make_tuple(249, 16, false),
                                           std::make_tuple(250, 17, false), std::make_tuple(255, 0, true)));

TEST(LocalTone, EachAllocationFailingGivesNoMemoryAndLeavesNothing) {
  PassScene s(64, 48);
  Populate(s, 20);
  fusetest::Arena arena(8 << 20);
  const int n = fusetest::EachAllocationFails(arena, [&] { return HdrTone_LocalPass(arena.handle(), &s.ctx); }, 4);
  EXPECT_GT(n, 6);
}

}  // namespace
