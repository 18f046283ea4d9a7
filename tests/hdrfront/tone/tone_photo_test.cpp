// The luma tone map on a real photo (opencv-doc's building.jpg) as fused
// linear luminance: with unit gains the sRGB round trip gives the photo back
// below the roll-off, and with a local tone curve the tone order stays close
// to the radiance's (Spearman).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "hdrfront/tone/hdr_tone_luma.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "support/rank_stats.h"

namespace {

struct Photo {
  int W = 320, H = 240, P = 324;
  cv::Mat grey;
  std::vector<u16> lin = std::vector<u16>(256), LD = std::vector<u16>(4096), G = std::vector<u16>(65536), I;
  std::vector<u8> enc = std::vector<u8>(4096), p0, p1;
  std::vector<i16> F;
  ImageFrame O{}, fImg{};
  std::unique_ptr<HdrFrontContext> c = std::make_unique<HdrFrontContext>();
  bool ok = false;
  Photo() {
    const cv::Mat g = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_GRAYSCALE);
    if (g.empty()) return;
    cv::resize(g, grey, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    for (int v = 0; v < 256; ++v) {
      const double x = v / 255.0;
      lin[v] = (u16)std::lround(4095 * (x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4)));
    }
    // 12-bit level -> nearest code of the decode curve (lower on ties).
    for (int x = 0; x < 4096; ++x) {
      int best = 0;
      for (int v = 1; v < 256; ++v)
        if (std::abs(lin[v] - x) < std::abs(lin[best] - x)) best = v;
      enc[x] = (u8)best;
    }
    for (int i = 0; i < 4096; ++i) LD[i] = (u16)i;
    F.assign((size_t)P * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) F[y * P + x] = (i16)lin[grey.at<u8>(y, x)];
    // The local index of the luminance (levels of 14 bits).
    std::vector<i16> levels((size_t)W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) levels[y * W + x] = (i16)(4 * F[y * P + x]);
    I.resize((size_t)W * H);
    if (HdrTone_BuildLocalIndex(0, nullptr, levels.data(), W, H, I.data()) != VL_OK) return;
    p0.assign((size_t)P * H, 0);
    p1.assign((size_t)P * H, 0);
    O.iWidth = W;
    O.iHeight = H;
    O.pu8Plane[0] = p0.data();
    O.pu8Plane[1] = p1.data();
    O.iPitch[0] = O.iPitch[1] = P;
    fImg.pu8Plane[0] = (u8*)F.data();
    fImg.iPitch[0] = 2 * P;
    *c = HdrFrontContext{};
    c->pWorkYuv = &O;
    c->pWorkGrey16 = &fImg;
    c->iGreyBits = 12;
    c->lumaOutTable = enc.data();
    c->stTone.pu16GainTable = G.data();
    c->stTone.pu16LocalIndex = I.data();
    c->stTone.pu16LevelLutFused = LD.data();
    ok = true;
  }
  std::vector<double> Out() const {
    std::vector<double> v;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) v.push_back(p0[y * P + x]);
    return v;
  }
  std::vector<double> Radiance() const {
    std::vector<double> v;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) v.push_back(F[y * P + x]);
    return v;
  }
};

double Spearman(const std::vector<double>& a, const std::vector<double>& b) {
  return vltest::Pearson(vltest::MidRanks(a), vltest::MidRanks(b));
}

TEST(ToneMapLumaPhoto, UnitGainsGiveThePhotoBackBelowTheRollOff) {
  Photo p;
  if (!p.ok) GTEST_SKIP() << "building.jpg not installed";
  HdrCurve_GainTable(p.G.data(), 0, 1024);
  ASSERT_EQ(HdrFront_ToneMapLuma(0, p.c.get()), VL_OK);
  int dark = 0;
  for (int y = 0; y < p.H; ++y)
    for (int x = 0; x < p.W; ++x) {
      const int v = p.grey.at<u8>(y, x);
      if ((p.lin[v] >> 4) <= 96) {
        ASSERT_EQ(p.p0[y * p.P + x], v) << x << "," << y;
        ++dark;
      }
    }
  EXPECT_GT(dark, p.W * p.H / 10);
  EXPECT_GT(Spearman(p.Out(), p.Radiance()), 0.999);
}

TEST(ToneMapLumaPhoto, LocalToneCurveKeepsTheToneOrder) {
  Photo p;
  if (!p.ok) GTEST_SKIP() << "building.jpg not installed";
  HdrCurve_GainTable(p.G.data(), 40, 1024);
  ASSERT_EQ(HdrFront_ToneMapLuma(0, p.c.get()), VL_OK);
  const auto out = p.Out();
  const double rho = Spearman(out, p.Radiance());
  // Local gains reorder some tones across regions; the global order holds.
  EXPECT_GT(rho, 0.95) << rho;  // 0.967 on this photo
  RecordProperty("spearman", std::to_string(rho));
  std::vector<double> plain;
  for (int y = 0; y < p.H; ++y)
    for (int x = 0; x < p.W; ++x) plain.push_back(p.grey.at<u8>(y, x));
  EXPECT_NE(out, plain);
}

}  // namespace
