// Pooling against OpenCV DNN (Caffe's ceiling rule) and a window loop written
// from the rule: every specialised kernel and the generic one, framework
// size rules, extension at the bottom and right, global pooling, ROI pooling.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <cmath>

#include "cnn/cpu/mcnn_pool.h"
#include "support/cnn_layer_check.h"

namespace {

using vltest::CnnMap;
using vltest::CnnRun;

McnnPoolParam Param(int kh, int kw, int sh, int sw, int method, int fw) {
  McnnPoolParam p{};
  p.iKernelHgt = kh;
  p.iKernelWth = kw;
  p.iStrideHgt = sh;
  p.iStrideWth = sw;
  p.iPoolMethod = method;
  p.iFramework = fw;
  return p;
}

// Windows over the input extended by edge copies at the bottom and right.
CnnMap Reference(const CnnMap& in, const McnnPoolParam& p, int OH, int OW) {
  CnnMap out(in.C(), OH, OW);
  for (int c = 0; c < in.C(); ++c)
    for (int y = 0; y < OH; ++y)
      for (int x = 0; x < OW; ++x) {
        double s = 0, m = -1e30;
        for (int i = 0; i < p.iKernelHgt; ++i)
          for (int j = 0; j < p.iKernelWth; ++j) {
            const int yy = std::min(y * p.iStrideHgt + i, in.H() - 1), xx = std::min(x * p.iStrideWth + j, in.W() - 1);
            s += in.at(c, yy, xx);
            m = std::max(m, static_cast<double>(in.at(c, yy, xx)));
          }
        out.at(c, y, x) = static_cast<float>(p.iPoolMethod == 0 ? m : s / (p.iKernelHgt * p.iKernelWth));
      }
  return out;
}

struct PoolCase {
  int kh, kw, sh, sw, method, H, W;
};

class PoolKernels : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolKernels, MatchDnnAndTheWindowLoopOnBothPathsAndTheSecondTable) {
  const PoolCase k = GetParam();
  CnnMap in(3, k.H, k.W);
  in.Random(k.H * 31 + k.kh, -4, 4);
  const McnnPoolParam p = Param(k.kh, k.kw, k.sh, k.sw, k.method, 170);
  const int OH = static_cast<int>(std::ceil(static_cast<float>(k.H - k.kh) / k.sh)) + 1;
  const int OW = static_cast<int>(std::ceil(static_cast<float>(k.W - k.kw) / k.sw)) + 1;
  CnnMap out(3, OH, OW);
  const CnnRun r = vltest::CnnRunAllPaths([&] {
    out.Fill(0);
    return CnnRun{mcPoolInter(in.img(), &p, out.img()), out.buf()};
  });
  ASSERT_EQ(r.status, 0u);
  out.buf() = r.out;
  // The 3 x 3 stride-1 average multiplies by 0.111111 rather than dividing by 9.
  EXPECT_LT(vltest::CnnMaxDiff(out, Reference(in, p, OH, OW)), 1e-5);
  CnnMap st(3, OH, OW);
  ASSERT_EQ(mcPoolInter_st(in.img(), &p, st.img()), 0u);
  EXPECT_LT(vltest::CnnMaxDiff(st, out), 1e-5);
  // DNN pools where the windows fit the input (it clips the extension).
  if ((OH - 1) * k.sh + k.kh <= k.H && (OW - 1) * k.sw + k.kw <= k.W) {
    cv::dnn::LayerParams lp;
    lp.type = "Pooling";
    lp.name = "pool";
    lp.set("pool", k.method == 0 ? "max" : "ave");
    lp.set("kernel_h", k.kh);
    lp.set("kernel_w", k.kw);
    lp.set("stride_h", k.sh);
    lp.set("stride_w", k.sw);
    const CnnMap dnn = CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}));
    ASSERT_EQ(dnn.H(), OH);
    EXPECT_LT(vltest::CnnMaxDiff(out, dnn), 1e-5);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PoolKernels,
                         ::testing::Values(PoolCase{2, 2, 2, 2, 0, 8, 8}, PoolCase{2, 2, 2, 2, 0, 7, 7},
                                           PoolCase{3, 3, 2, 2, 0, 9, 13}, PoolCase{3, 3, 1, 1, 0, 6, 9},
                                           PoolCase{5, 5, 1, 1, 0, 9, 10}, PoolCase{2, 2, 2, 2, 1, 10, 6},
                                           PoolCase{3, 3, 2, 2, 1, 11, 9}, PoolCase{3, 3, 1, 1, 1, 7, 8},
                                           PoolCase{5, 4, 4, 4, 1, 13, 14}, PoolCase{2, 3, 1, 2, 0, 6, 9},
                                           PoolCase{4, 4, 3, 3, 1, 10, 10}));

// Each specialised kernel on a work image its windows fit exactly, against
// the window loop in the same order with the kernel's own factor: the same
// bytes on every path.
TEST(PoolKernelEntries, EachKernelGivesItsWindowRuleExactly) {
  struct Entry {
    u32 (*fn)(const McnnImage*, McnnImage*);
    int kh, kw, sh, sw;
    bool isMax;
    float mul, div;
  };
  const Entry entries[] = {
      {mcPooling2x2S2MAX_neon, 2, 2, 2, 2, true, 0, 0},     {mcPooling3x3S2MAX_neon, 3, 3, 2, 2, true, 0, 0},
      {mcPooling3x3S1MAX_neon, 3, 3, 1, 1, true, 0, 0},     {mcPooling5x5S1MAX_neon, 5, 5, 1, 1, true, 0, 0},
      {mcPooling2x2S2AVE_neon, 2, 2, 2, 2, false, 0.25f, 0}, {mcPooling3x3S2AVE_neon, 3, 3, 2, 2, false, 0, 9.0f},
      {mcPooling3x3S1AVE_neon, 3, 3, 1, 1, false, 0.111111f, 0}, {mcPooling5x4S4AVE_neon, 5, 4, 4, 4, false, 0.05f, 0},
  };
  for (const Entry& e : entries) {
    // Seven outputs a row: one vector group of four and three single ones.
    const int OH = 3, OW = 7, H = (OH - 1) * e.sh + e.kh, W = (OW - 1) * e.sw + e.kw;
    CnnMap in(2, H, W);
    in.Random(static_cast<uint32_t>(e.kh * 100 + e.kw * 10 + e.sh), -3, 3);
    CnnMap want(2, OH, OW);
    for (int c = 0; c < 2; ++c)
      for (int y = 0; y < OH; ++y)
        for (int x = 0; x < OW; ++x) {
          float m = in.at(c, y * e.sh, x * e.sw), s = 0.0f;
          for (int i = 0; i < e.kh; ++i)
            for (int j = 0; j < e.kw; ++j) {
              const float v = in.at(c, y * e.sh + i, x * e.sw + j);
              m = v > m ? v : m;
              s = s + v;
            }
          want.at(c, y, x) = e.isMax ? m : (e.div != 0 ? s / e.div : s * e.mul);
        }
    CnnMap out(2, OH, OW);
    const CnnRun r = vltest::CnnRunAllPaths([&] {
      out.Fill(0);
      return CnnRun{e.fn(in.img(), out.img()), out.buf()};
    });
    ASSERT_EQ(r.status, 0u);
    out.buf() = r.out;
    for (int c = 0; c < 2; ++c)
      for (int y = 0; y < OH; ++y)
        for (int x = 0; x < OW; ++x)
          ASSERT_EQ(out.at(c, y, x), want.at(c, y, x)) << e.kh << "x" << e.kw << " s" << e.sh << " at " << c << ","
                                                       << y << "," << x;
  }
}

TEST(Pool, FrameworkSizeRules) {
  CnnMap in(1, 7, 7);
  in.Random(1);
  // 17: floor rule, 3 x 3 expected; 4 x 4 refused.
  McnnPoolParam p = Param(2, 2, 2, 2, 0, 17);
  CnnMap o3(1, 3, 3), o4(1, 4, 4);
  EXPECT_EQ(mcPoolInter(in.img(), &p, o3.img()), 0u);
  EXPECT_EQ(mcPoolInter(in.img(), &p, o4.img()), 36u);
  // 187 on 8 x 8, 3 x 3 stride 2: 3 x 3 valid, 4 x 4 same (extension), 5 x 5 refused.
  CnnMap in8(1, 8, 8);
  in8.Random(2);
  p = Param(3, 3, 2, 2, 0, 187);
  CnnMap v(1, 3, 3), s(1, 4, 4), bad(1, 5, 5);
  EXPECT_EQ(mcPoolInter(in8.img(), &p, v.img()), 0u);
  EXPECT_EQ(vltest::CnnMaxDiff(v, Reference(in8, p, 3, 3)), 0.0);
  EXPECT_EQ(mcPoolInter(in8.img(), &p, s.img()), 0u);
  EXPECT_EQ(vltest::CnnMaxDiff(s, Reference(in8, p, 4, 4)), 0.0);
  EXPECT_EQ(mcPoolInter(in8.img(), &p, bad.img()), 36u);
  p.iFramework = 42;
  EXPECT_EQ(mcPoolInter(in8.img(), &p, v.img()), 36u);
  // Explicit padding of all zeros is refused; a window narrower than its stride too.
  p = Param(2, 2, 2, 2, 0, 170);
  p.stPoolPad.enPadTerm = 1;
  EXPECT_EQ(mcPoolInter(in8.img(), &p, s.img()), 36u);
  p = Param(1, 1, 2, 2, 0, 170);
  EXPECT_EQ(mcPoolInter(in8.img(), &p, s.img()), 36u);
  // A method other than 0 and 1 reaches the generic kernel and is refused there.
  p = Param(2, 2, 2, 2, 2, 170);
  EXPECT_EQ(mcPoolInter(in8.img(), &p, s.img()), 36u);
}

TEST(Pool, ExplicitPaddingBordersByTheRecord) {
  CnnMap in(2, 6, 6);
  in.Random(3);
  McnnPoolParam p = Param(3, 3, 2, 2, 0, 170);
  p.stPoolPad = McnnPad{1, 1, 1, 1, 0, 1, 0.0f};
  p.stPoolPad.fPadVal = -50.0f;  // the loaders keep 0; a record with a value borders with it
  CnnMap out(2, 4, 4);
  ASSERT_EQ(mcPoolInter(in.img(), &p, out.img()), 0u);
  // MAX over a border of -50 equals DNN's padded pooling (which ignores the pad).
  cv::dnn::LayerParams lp;
  lp.type = "Pooling";
  lp.name = "pool";
  lp.set("pool", "max");
  lp.set("kernel_size", 3);
  lp.set("stride", 2);
  lp.set("pad", 1);
  const CnnMap dnn = CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}));
  EXPECT_EQ(vltest::CnnMaxDiff(out, dnn), 0.0);
  vltest::AllocFailure af(1);
  EXPECT_EQ(mcPoolInter(in.img(), &p, out.img()), 290u);
}

TEST(Pool, GlobalPoolingIntoVectorsAndPlanes) {
  for (int hw : {1, 3, 9, 20}) {
    CnnMap in(4, 1, hw);
    in.Random(4 + hw, -3, 3);
    for (int method : {0, 1}) {
      McnnPoolParam p = Param(1, 1, 1, 1, method, 170);
      p.iGlobalPooling = 1;
      std::vector<float> v(4, -9.0f);
      McnnVector vv{4, v.data()};
      CnnMap img(4, 1, 1);
      vltest::ForEachPath([&](VlPath) {
        ASSERT_EQ(mcGlobalPoolingInter(in.img(), &p, &vv), 0u);
        ASSERT_EQ(mcGlobalPoolingImgInter(in.img(), &p, img.img()), 0u);
      });
      for (int c = 0; c < 4; ++c) {
        double s = 0, m = -1e9;
        for (int i = 0; i < hw; ++i) s += in.at(c, 0, i), m = std::max(m, static_cast<double>(in.at(c, 0, i)));
        const double want = method ? s / hw : m;
        EXPECT_NEAR(v[c], want, 1e-5);
        EXPECT_EQ(img.at(c, 0, 0), v[c]);
      }
      std::vector<float> w(4, -9.0f);
      McnnVector wv{4, w.data()};
      ASSERT_EQ(mcGlobalPoolingInter_st(in.img(), &p, &wv), 0u);
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(w[c], v[c], 1e-5);
    }
  }
  CnnMap in(2, 2, 2);
  McnnPoolParam p = Param(1, 1, 1, 1, 2, 170);
  std::vector<float> v(2, 5.0f);
  McnnVector vv{2, v.data()};
  EXPECT_EQ(mcGlobalPoolingInter(in.img(), &p, &vv), 0u);
  EXPECT_EQ(v[0], 5.0f);
  McnnVector three{3, v.data()};
  EXPECT_EQ(mcGlobalPoolingInter(in.img(), &p, &three), 36u);
}

TEST(RoiPool, CellsMaxAndAverageFromTheRule) {
  CnnMap feat(1, 8, 8);
  for (int i = 0; i < 64; ++i) feat.data()[i] = static_cast<float>(i);
  CnnMap rois(1, 1, 5);
  const float roi[4] = {0, 0, 15, 15};
  std::copy(roi, roi + 4, rois.data());
  CnnMap out(1, 2, 2);
  ASSERT_EQ(mcRoiPoolInter(feat.img(), rois.img(), 0, 0.25f, out.img()), 0u);
  // Cell (0, 0) covers rows and columns 0 .. 2, cell (1, 1) rows and columns 2 .. 4.
  EXPECT_EQ(out.at(0, 0, 0), 18.0f);
  EXPECT_EQ(out.at(0, 1, 1), 36.0f);
  ASSERT_EQ(mcRoiPoolInter(feat.img(), rois.img(), 1, 0.25f, out.img()), 0u);
  EXPECT_FLOAT_EQ(out.at(0, 0, 0), 9.0f);
  // Scaled corners round to the nearest cell: (6, 6) x 0.25 starts at cell
  // 2, so cell (0, 0) averages rows and columns 2 .. 3.
  const float off[4] = {6, 6, 21, 21};
  std::copy(off, off + 4, rois.data());
  ASSERT_EQ(mcRoiPoolInter(feat.img(), rois.img(), 1, 0.25f, out.img()), 0u);
  EXPECT_FLOAT_EQ(out.at(0, 0, 0), 22.5f);
  // A ROI left of the map: empty windows, zeros.
  const float left[4] = {-40, 0, -20, 15};
  std::copy(left, left + 4, rois.data());
  ASSERT_EQ(mcRoiPoolInter(feat.img(), rois.img(), 0, 0.25f, out.img()), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out.data()[i], 0.0f);
  // Two ROIs: the second one's result.
  CnnMap two(1, 2, 5);
  const float r2[10] = {-40, 0, -20, 15, 0, 0, 0, 0, 0, 0};
  std::copy(roi, roi + 4, two.data() + 5);
  std::copy(r2, r2 + 4, two.data());
  ASSERT_EQ(mcRoiPoolInter(feat.img(), two.img(), 0, 0.25f, out.img()), 0u);
  EXPECT_EQ(out.at(0, 1, 1), 36.0f);
  CnnMap none(1, 0, 5), wrong(2, 2, 2);
  EXPECT_EQ(mcRoiPoolInter(feat.img(), none.img(), 0, 0.25f, out.img()), 884u);
  EXPECT_EQ(mcRoiPoolInter(feat.img(), rois.img(), 0, 0.25f, wrong.img()), 20u);
}

}  // namespace
