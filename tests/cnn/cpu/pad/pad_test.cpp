// Border padding against cv::copyMakeBorder, patch unfolding against its
// definition, channel bias, crop and kernel re-layout.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "cnn/cpu/mcnn_pad.h"
#include "support/cnn_layer_check.h"

namespace {

using vltest::CnnMap;

struct PadCase {
  int C, H, W, top, bottom, left, right, type;
};

class PadTest : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadTest, MatchesCopyMakeBorder) {
  const PadCase p = GetParam();
  CnnMap src(p.C, p.H, p.W, McnnPitchOf(p.H, p.W) + 4);
  src.Random(3, -5, 5);
  const i32 Ho = p.top + p.H + p.bottom, Wo = p.left + p.W + p.right, P = McnnPitchOf(Ho, Wo);
  std::vector<float> dst(static_cast<size_t>(p.C) * P, 77.0f);
  const McnnPad pad{p.top, p.bottom, p.left, p.right, static_cast<u32>(p.type), 1, -1.5f};
  for (bool quiet : {false, true}) {
    std::fill(dst.begin(), dst.end(), 77.0f);
    const u32 st = quiet ? mcAddPadQuiet(src.data(), p.C, p.H, p.W, src.pitch(), &pad, P, dst.data())
                         : mcAddPad(src.data(), p.C, p.H, p.W, src.pitch(), &pad, P, dst.data());
    ASSERT_EQ(st, 0u);
    for (int c = 0; c < p.C; ++c) {
      cv::Mat s(p.H, p.W, CV_32F, src.data() + static_cast<size_t>(c) * src.pitch()), ref;
      cv::copyMakeBorder(s, ref, p.top, p.bottom, p.left, p.right,
                         p.type == 0 ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE, cv::Scalar(-1.5));
      cv::Mat got(Ho, Wo, CV_32F, dst.data() + static_cast<size_t>(c) * P);
      EXPECT_EQ(cv::norm(got, ref, cv::NORM_INF), 0.0) << "channel " << c;
      // Floats past the rows stay unwritten.
      for (int i = Ho * Wo; i < P; ++i) EXPECT_EQ(dst[static_cast<size_t>(c) * P + i], 77.0f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PadTest,
                         ::testing::Values(PadCase{2, 2, 3, 1, 1, 1, 1, 0}, PadCase{2, 2, 3, 1, 1, 1, 1, 1},
                                           PadCase{1, 1, 5, 2, 3, 1, 0, 1}, PadCase{3, 5, 17, 0, 0, 0, 0, 0},
                                           PadCase{2, 7, 13, 3, 0, 0, 4, 0}, PadCase{1, 4, 1, 2, 2, 3, 3, 1},
                                           // Maps large enough for the team to split the channels (the
                                           // small ones above stay on the calling thread).
                                           PadCase{7, 100, 100, 1, 1, 1, 1, 0}, PadCase{9, 90, 101, 2, 0, 1, 3, 1}));

TEST(Pad, RefusalsComeBeforeAnyWrite) {
  std::vector<float> src(12, 1.0f), dst(64, 9.0f);
  McnnPad bad{1, 1, 1, 1, 2, 1, 0};
  EXPECT_EQ(mcAddPad(src.data(), 1, 3, 4, 12, &bad, 32, dst.data()), 292u);
  McnnPad neg{0, 0, -1, 0, 0, 1, 0};
  EXPECT_EQ(mcAddPad(src.data(), 1, 3, 4, 12, &neg, 32, dst.data()), 292u);
  for (float v : dst) EXPECT_EQ(v, 9.0f);
  // The pointer check comes first, also for a bad record.
  EXPECT_EQ(mcAddPad(src.data(), 1, 3, 4, 12, &bad, 32, nullptr), 290u);
  EXPECT_EQ(mcAddPadQuiet(nullptr, 1, 3, 4, 12, &bad, 32, dst.data()), 290u);
  McnnPad ok{1, 1, 1, 1, 0, 1, 0};
  EXPECT_EQ(mcAddPad(src.data(), 0, 3, 4, 12, &ok, 32, dst.data()), 0u);
  for (float v : dst) EXPECT_EQ(v, 9.0f);
}

// Column matrix straight from its definition (strides (1,1), (2,2) and a
// general pair, dilation, with and without a border).
TEST(Im2Col, MatchesDefinition) {
  struct Case {
    int C, H, W, kh, kw, sh, sw, dh, dw, pad;
  };
  for (Case k : {Case{1, 4, 4, 3, 3, 1, 1, 1, 1, 0}, Case{1, 4, 4, 3, 3, 1, 1, 1, 1, 1}, Case{2, 5, 5, 3, 3, 2, 2, 1, 1, 0},
                 Case{2, 5, 5, 3, 3, 2, 1, 1, 1, 0}, Case{1, 5, 5, 3, 3, 1, 1, 2, 2, 0}, Case{3, 7, 9, 2, 3, 1, 2, 1, 2, 1}}) {
    CnnMap src(k.C, k.H, k.W);
    src.Random(7);
    const McnnPad pad{k.pad, k.pad, k.pad, k.pad, 0, k.pad ? 1 : 0, 0.0f};
    const int Ho = k.H + 2 * k.pad, Wo = k.W + 2 * k.pad;
    const int OH = (Ho - ((k.kh - 1) * k.dh + 1)) / k.sh + 1, OW = (Wo - ((k.kw - 1) * k.dw + 1)) / k.sw + 1;
    std::vector<float> col(static_cast<size_t>(k.C) * k.kh * k.kw * OH * OW, -9.0f);
    ASSERT_EQ(mcIm2Col(src.data(), k.C, k.H, k.W, src.pitch(), k.kh, k.kw, k.sh, k.sw, &pad, k.dh, k.dw, col.data()),
              0u);
    for (int c = 0; c < k.C; ++c)
      for (int ky = 0; ky < k.kh; ++ky)
        for (int kx = 0; kx < k.kw; ++kx)
          for (int oy = 0; oy < OH; ++oy)
            for (int ox = 0; ox < OW; ++ox) {
              const int y = ky * k.dh + oy * k.sh - k.pad, x = kx * k.dw + ox * k.sw - k.pad;
              const float v = (y < 0 || y >= k.H || x < 0 || x >= k.W) ? 0.0f : src.at(c, y, x);
              const size_t r = (static_cast<size_t>(c) * k.kh + ky) * k.kw + kx;
              EXPECT_EQ(col[r * OH * OW + oy * OW + ox], v);
            }
  }
  std::vector<float> one(16);
  const McnnPad pad{1, 1, 1, 1, 0, 1, 0};
  EXPECT_EQ(mcIm2Col(one.data(), 1, 4, 4, 16, 3, 3, 1, 1, &pad, 1, 1, nullptr), 514u);
  std::vector<float> col(9 * 16);
  vltest::AllocFailure af(1);
  EXPECT_EQ(mcIm2Col(one.data(), 1, 4, 4, 16, 3, 3, 1, 1, &pad, 1, 1, col.data()), 515u);
}

TEST(ChannelBias, AddsToTheValuesOnlyOnBothPaths) {
  vltest::ForEachPath([](VlPath) {
    for (int hw : {9, 16, 35}) {
      const int pitch = McnnRound4(hw) + 4;
      std::vector<float> d(static_cast<size_t>(3) * pitch, 1.0f);
      const float b[3] = {0.5f, -2.0f, 3.25f};
      mcAddChlBias(d.data(), 3, hw, 1, pitch, b);
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < pitch; ++i) EXPECT_EQ(d[c * pitch + i], i < hw ? 1.0f + b[c] : 1.0f);
    }
  });
}

TEST(Crop, CopiesTheInnerBlockAndRefusesOtherShapes) {
  CnnMap in(1, 4, 6);
  for (int i = 0; i < 24; ++i) in.data()[i] = static_cast<float>(i);
  const McnnPad crop{1, 1, 2, 2, 0, 0, 0};
  CnnMap out(1, 2, 2);
  ASSERT_EQ(mcCropImg(in.img(), &crop, out.img()), 0u);
  EXPECT_EQ(out.at(0, 0, 0), 8.0f);
  EXPECT_EQ(out.at(0, 0, 1), 9.0f);
  EXPECT_EQ(out.at(0, 1, 0), 14.0f);
  EXPECT_EQ(out.at(0, 1, 1), 15.0f);
  CnnMap tall(1, 3, 2);
  tall.Fill(-1);
  EXPECT_EQ(mcCropImg(in.img(), &crop, tall.img()), 532u);
  for (float v : tall.buf()) EXPECT_EQ(v, -1.0f);
  // Negative margins are refused.
  const McnnPad negTop{-1, 3, 2, 2, 0, 0, 0}, negLeft{1, 1, -1, 5, 0, 0, 0};
  EXPECT_EQ(mcCropImg(in.img(), &negTop, out.img()), 532u);
  EXPECT_EQ(mcCropImg(in.img(), &negLeft, out.img()), 532u);
  const McnnPad zero{0, 0, 0, 0, 0, 0, 0};
  CnnMap same(1, 4, 6);
  ASSERT_EQ(mcCropImg(in.img(), &zero, same.img()), 0u);
  EXPECT_TRUE(vltest::CnnSameBytes(same.buf(), in.buf()));
}

TEST(TransposeKernel, SwapsTheChannelBlocks) {
  const float src[6] = {0, 1, 2, 3, 4, 5};
  float dst[6];
  ASSERT_EQ(mcTransposeKnlChnl(src, dst, 1, 2, 3, 1, 1, 1), 0u);
  const float t[6] = {0, 2, 4, 1, 3, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], t[i]);
  ASSERT_EQ(mcTransposeKnlChnl(src, dst, 1, 2, 3, 1, 1, 0), 0u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], src[i]);
  EXPECT_EQ(mcTransposeKnlChnl(nullptr, dst, 1, 2, 3, 1, 1, 0), 531u);
}

}  // namespace
