// Deconvolution: all three paths of the layer (fixed-shape kernels, matrix
// product with column-to-image, scatter) against OpenCV DNN's Deconvolution
// and a scatter loop written from the rule, both kernel layouts, both CPU
// paths byte-equal, cropping, size checks and allocation failures.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include "cnn/cpu/mcnn_conv_tiles.h"
#include "cnn/cpu/mcnn_deconv.h"
#include "support/cnn_layer_check.h"

namespace {

using vltest::CnnMap;
using vltest::CnnRun;

// One run of the layer. Ci and Co are total channel counts, and k, s, d and G are kernel size,
// stride, dilation and group count. The crops top and left are taken from both ends of their axis.
// The value fw names the weight layout, 170 for [g][i][j][t] and 187 for [g][j][i][t].
struct DeconvCase {
  const char* name;
  int Ci, Co, H, W, k, s, d, G, top, left, fw;
};

// Weights in the 170 layout: [g][i][j][t].
CnnMap Naive(const CnnMap& in, const std::vector<float>& w, const std::vector<float>& b, const DeconvCase& c) {
  // Size before cropping. The 2x2s2 case with H = 4 and W = 6 gives (4 - 1) * 2 + 1 + 1 = 8 rows
  // and 12 columns. With dilation 2 a 3-tap kernel spans 5, so H = 4 at stride 1 also gives 8.
  const int Hf = (c.H - 1) * c.s + c.d * (c.k - 1) + 1, Wf = (c.W - 1) * c.s + c.d * (c.k - 1) + 1;
  const int Cig = c.Ci / c.G, Cog = c.Co / c.G, K = c.k * c.k;
  // The sums are kept in double so that the reference adds next to no rounding of its own to the
  // small differences the tests allow.
  std::vector<double> full(static_cast<size_t>(c.Co) * Hf * Wf);
  // The bias is laid down once per output value before any tap is added. Inside the scatter loop
  // it would be counted once for every overlapping tap.
  for (int o = 0; o < c.Co; ++o)
    for (int q = 0; q < Hf * Wf; ++q) full[static_cast<size_t>(o) * Hf * Wf + q] = b[o];
  for (int g = 0; g < c.G; ++g)
    for (int i = 0; i < Cig; ++i)
      for (int j = 0; j < Cog; ++j)
        for (int y = 0; y < c.H; ++y)
          for (int x = 0; x < c.W; ++x)
            for (int ky = 0; ky < c.k; ++ky)
              for (int kx = 0; kx < c.k; ++kx) {
                const float wt = w[((static_cast<size_t>(g) * Cig + i) * Cog + j) * K + ky * c.k + kx];
                // One input value reaches k * k targets. Where the kernel spans more than the
                // stride, neighbouring inputs add into the same target, so this must accumulate.
                full[(static_cast<size_t>(g) * Cog + j) * Hf * Wf + (y * c.s + ky * c.d) * Wf + x * c.s + kx * c.d] +=
                    wt * in.at(g * Cig + i, y, x);
              }
  // The 3x3s2_crop case has a full size of 9 x 11, and a crop of 1 on every side leaves 7 x 9.
  CnnMap out(c.Co, Hf - 2 * c.top, Wf - 2 * c.left);
  for (int o = 0; o < c.Co; ++o)
    for (int y = 0; y < out.H(); ++y)
      for (int x = 0; x < out.W(); ++x)
        out.at(o, y, x) = static_cast<float>(full[static_cast<size_t>(o) * Hf * Wf + (y + c.top) * Wf + x + c.left]);
  return out;
}

// Holds the buffers and parameters of one case. The matrix and bias in p point into w and b, so a
// copied Layer would still refer to the vectors of the one it was copied from.
struct Layer {
  DeconvCase c;
  CnnMap in;
  std::vector<float> w170, w, b;
  McnnDeConvParam p{};
  explicit Layer(const DeconvCase& cc) : c(cc), in(cc.Ci, cc.H, cc.W) {
    in.Random(1 + cc.k * 3 + cc.s);
    const int Cig = c.Ci / c.G, Cog = c.Co / c.G, K = c.k * c.k;
    w170 = vltest::RandomFloats(static_cast<size_t>(c.Ci) * Cog * K, 2);
    b = vltest::RandomFloats(c.Co, 3);
    w = w170;
    // w170 stays as drawn, because the naive reference and the DNN blobs read that order. With two
    // input and three output channels per group and K = 9, the taps of g = 0, i = 1, j = 0 move
    // from offset 27 to offset 9.
    if (c.fw == 187)  // re-laid to [g][j][i][t]
      for (int g = 0; g < c.G; ++g)
        for (int i = 0; i < Cig; ++i)
          for (int j = 0; j < Cog; ++j)
            for (int t = 0; t < K; ++t)
              w[((static_cast<size_t>(g) * Cog + j) * Cig + i) * K + t] = w170[((static_cast<size_t>(g) * Cig + i) * Cog + j) * K + t];
    p.iKnlSize_h = p.iKnlSize_w = c.k;
    p.iStride_h = p.iStride_w = c.s;
    p.iDilation_h = p.iDilation_w = c.d;
    p.iBiasTerm = 1;
    p.iGroupNum = c.G;
    p.iFramework = c.fw;
    p.stPad = McnnPad{c.top, c.top, c.left, c.left, 0, (c.top || c.left) ? 1 : 0, 0.0f};
    // One row per output channel: for 4 inputs, 6 outputs, 2 groups and a 2x2 kernel that is 6
    // rows of 8 taps, the same 48 floats that w170 holds.
    p.stKnlMat_mcnn = McnnMatrix{c.Co, c.k * c.k * c.Ci / c.G, w.data()};
    p.stBias = McnnVector{c.Co, b.data()};
  }
  CnnRun Run(CnnMap* out, bool scatter = false) {
    const int Hf = (c.H - 1) * c.s + c.d * (c.k - 1) + 1, Wf = (c.W - 1) * c.s + c.d * (c.k - 1) + 1;
    *out = CnnMap(c.Co, Hf - 2 * c.top, Wf - 2 * c.left);
    // A fill value that a value left unwritten would keep, so it would show up in the comparison
    // with the reference.
    out->Fill(-5.0f);
    // The image descriptors go into a copy, so p keeps its state between runs. The output
    // descriptor is taken after the map was replaced above, since it has to describe the new
    // buffer.
    McnnDeConvParam q = p;
    q.stInpImg = *in.img();
    q.stOutImg = *out->img();
    const u32 st = scatter ? mcDeConvScatter(&q.stInpImg, &q.stKnlMat_mcnn, &q.stBias, &q.stPad, &q, &q.stOutImg)
                           : mcDeConvInter(&q.stInpImg, &q.stKnlMat_mcnn, &q.stBias, &q.stPad, &q, &q.stOutImg);
    return CnnRun{st, out->buf()};
  }
};

// Fixed-shape kernels (2x2s2, 3x3s1, 3x3s2, 4x4s1, 4x4s2, 4x4s4), the matrix
// product (5x5, groups, 18x18 s18), the scatter (dilation), crops, both
// frameworks.
const DeconvCase kCases[] = {
    {"2x2s2", 3, 5, 4, 6, 2, 2, 1, 1, 0, 0, 170},  {"2x2s2_187", 3, 4, 5, 7, 2, 2, 1, 1, 0, 0, 187},
    {"3x3s1", 2, 3, 5, 7, 3, 1, 1, 1, 0, 0, 170},  {"3x3s2_crop", 3, 2, 4, 5, 3, 2, 1, 1, 1, 1, 170},
    {"4x4s1", 2, 3, 4, 9, 4, 1, 1, 1, 0, 0, 187},  {"4x4s2", 2, 2, 3, 6, 4, 2, 1, 1, 1, 1, 170},
    {"4x4s4", 3, 2, 3, 5, 4, 4, 1, 1, 0, 0, 170},  {"5x5s2_matmul", 2, 3, 3, 4, 5, 2, 1, 1, 2, 2, 170},
    {"groups_matmul", 4, 6, 3, 5, 2, 2, 1, 2, 0, 0, 170}, {"groups187_matmul", 4, 6, 3, 5, 3, 1, 1, 2, 1, 1, 187},
    {"18x18s18", 2, 2, 2, 3, 18, 18, 1, 1, 0, 0, 170}, {"dilated_scatter", 2, 3, 4, 4, 3, 1, 2, 1, 0, 0, 170},
    {"3x3s1_matmul_crop", 2, 2, 5, 5, 3, 1, 1, 1, 1, 1, 187},
    // Register tiles of the non-overlapping strides: runs of 16 and 8
    // columns with tails, an odd channel count, a crop.
    {"2x2s2_wide", 5, 3, 3, 37, 2, 2, 1, 1, 0, 0, 187}, {"4x4s4_wide", 3, 5, 2, 21, 4, 4, 1, 1, 0, 0, 170},
    {"2x2s2_wide_crop", 4, 3, 4, 19, 2, 2, 1, 1, 1, 1, 170}, {"2x2s2_narrow", 3, 3, 4, 3, 2, 2, 1, 1, 0, 0, 170},
};

class DeconvLayer : public ::testing::TestWithParam<DeconvCase> {};

TEST_P(DeconvLayer, MatchesNaiveScatterOnBothPathsAndTheScatterForm) {
  Layer l(GetParam());
  const CnnMap ref = Naive(l.in, l.w170, l.b, l.c);
  CnnMap out;
  const CnnRun r = vltest::CnnRunAllPaths([&] { return l.Run(&out); });
  ASSERT_EQ(r.status, 0u);
  // The lambda has already sized the map. Putting the returned values back lets the map comparison
  // see exactly the result that was reported.
  out.buf() = r.out;
  EXPECT_LT(vltest::CnnMaxDiff(out, ref), 2e-5);
  CnnMap sc;
  ASSERT_EQ(l.Run(&sc, true).status, 0u);
  EXPECT_LT(vltest::CnnMaxDiff(sc, ref), 2e-5);
}

TEST_P(DeconvLayer, ScalarVectorFormGivesThePlainLoopsBytes) {
  Layer l(GetParam());
  vltest::PathGuard path(VL_PATH_C);
  CnnMap a, b;
  const bool was = mcnn_tiles::VectorFormAllowed();
  mcnn_tiles::SetVectorForm(false);
  const CnnRun plain = l.Run(&a);
  mcnn_tiles::SetVectorForm(true);
  const CnnRun vec = l.Run(&b);
  // The switch outlives this test, so it is restored before the first assertion: a failing ASSERT
  // returns at once and would leave it changed for later tests.
  mcnn_tiles::SetVectorForm(was);
  ASSERT_EQ(plain.status, vec.status);
  EXPECT_TRUE(vltest::CnnSameBytes(plain.out, vec.out));
}

TEST_P(DeconvLayer, AllocationFailuresAreReportedOrFallBack) {
  Layer l(GetParam());
  const CnnMap ref = Naive(l.in, l.w170, l.b, l.c);
  CnnMap out;
  // Each round runs the layer with the n-th allocation failing. The inner scope ends the failure
  // before anything is compared, and a count below n means that allocation was never reached, so
  // larger n would prove nothing new.
  for (long n = 1; n <= 8; ++n) {
    u32 st;
    long count;
    {
      vltest::AllocFailure af(n);
      st = l.Run(&out).status;
      count = af.Count();
    }
    if (count < n) break;
    if (st == 0) {
      EXPECT_LT(vltest::CnnMaxDiff(out, ref), 2e-5) << n;  // the column matrix fell back to the scatter
    } else {
      EXPECT_EQ(st, 531u) << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeconvLayer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Deconv, MatchesDnnDeconvolution) {
  for (DeconvCase c : {DeconvCase{"a", 4, 6, 5, 5, 2, 2, 1, 1, 0, 0, 170}, DeconvCase{"b", 3, 4, 6, 5, 3, 2, 1, 1, 1, 1, 170},
                       DeconvCase{"c", 4, 4, 4, 4, 4, 2, 1, 2, 1, 1, 170}}) {
    Layer l(c);
    CnnMap out;
    ASSERT_EQ(l.Run(&out).status, 0u);
    cv::dnn::LayerParams lp;
    lp.type = "Deconvolution";
    lp.name = "deconv";
    lp.set("kernel_size", c.k);
    lp.set("stride", c.s);
    lp.set("pad", c.top);
    lp.set("group", c.G);
    lp.set("num_output", c.Co);
    lp.set("bias_term", true);
    // The blob is Ci x Co / G x k x k, which is the 170 order once g and i are read as one input
    // channel index. Case c gives 4 x 2 x 4 x 4.
    const int sz[4] = {c.Ci, c.Co / c.G, c.k, c.k};
    // A Mat built on a pointer only borrows the memory; the clone gives the DNN layer blobs of its
    // own.
    lp.blobs = {cv::Mat(4, sz, CV_32F, l.w170.data()).clone(), cv::Mat(1, c.Co, CV_32F, l.b.data()).clone()};
    const CnnMap dnn = CnnMap::FromBlob(vltest::DnnLayer(lp, {l.in.Blob()}));
    ASSERT_EQ(dnn.H(), out.H());
    EXPECT_LT(vltest::CnnMaxDiff(out, dnn), 1e-4) << c.name;
  }
}

TEST(Deconv, FixedShapeExamples) {
  // 2x2 s2 on one value 2 with taps (1, 2, 3, 4) and bias 0.5.
  CnnMap in(1, 1, 1);
  in.data()[0] = 2;
  std::vector<float> t = {1, 2, 3, 4}, b = {0.5f};
  McnnMatrix k{1, 4, t.data()};
  McnnVector bv{1, b.data()};
  // The plane has 4 values in a pitch of 8, so the comparison below covers the 4 floats behind the
  // image too. The image itself is 2 x 1 + 0.5 = 2.5 up to 2 x 4 + 0.5 = 8.5.
  CnnMap out(1, 2, 2, 8);
  vltest::ForEachPath([&](VlPath) {
    out.Fill(0);
    ASSERT_EQ(VlSimd_Pick(VL_K_CNN_DECONV_FIXED, mcDeConv2x2S2_C, mcDeConv2x2S2_neon)(in.img(), &k, &bv, 1, out.img()), 0u);
    EXPECT_EQ(out.buf(), (std::vector<float>{2.5f, 4.5f, 6.5f, 8.5f, 0.5f, 0.5f, 0.5f, 0.5f}));  // the tail takes the bias
  });
  // 3x3 s1 gather on one value 1 with taps 1..9: the target is 1..9 in row order.
  std::vector<float> t9 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  McnnMatrix k9{1, 9, t9.data()};
  in.data()[0] = 1;
  CnnMap g(1, 3, 3);
  // The 0 before the output leaves the bias out: the taps come back unchanged although bv still
  // holds 0.5.
  ASSERT_EQ(mcDeConv3x3S1_neon(in.img(), &k9, &bv, 0, g.img()), 0u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(g.data()[i], t9[i]);
  // The bordered copy of a stride-1 kernel that cannot be allocated is reported.
  vltest::AllocFailure af(1);
  EXPECT_EQ(mcDeConv3x3S1_neon(in.img(), &k9, &bv, 0, g.img()), 531u);
}

TEST(Deconv, RefusalsAndTheFullSizeWithoutCropping) {
  Layer l(DeconvCase{"r", 2, 2, 3, 3, 2, 2, 1, 1, 0, 0, 170});
  CnnMap out(2, 6, 6);
  McnnDeConvParam q = l.p;
  q.stInpImg = *l.in.img();
  // Without cropping the output must be full size on every path.
  for (int kh : {2, 5}) {
    q.iKnlSize_h = q.iKnlSize_w = kh;
    std::vector<float> w(static_cast<size_t>(kh) * kh * 4, 0.1f);
    q.stKnlMat_mcnn = McnnMatrix{2, kh * kh * 2, w.data()};
    CnnMap small(2, 5, 5);
    q.stOutImg = *small.img();
    EXPECT_EQ(mcDeConvInter(&q.stInpImg, &q.stKnlMat_mcnn, &q.stBias, &q.stPad, &q, &q.stOutImg), 532u) << kh;
    EXPECT_EQ(mcDeConvScatter(&q.stInpImg, &q.stKnlMat_mcnn, &q.stBias, &q.stPad, &q, &q.stOutImg), 532u) << kh;
  }
  // Starting again from l.p also drops the weight pointer set in the loop, whose vector no longer
  // exists.
  q = l.p;
  q.stInpImg = *l.in.img();
  q.stOutImg = *out.img();
  q.iGroupNum = 0;
  EXPECT_EQ(mcDeConvInter(&q.stInpImg, &q.stKnlMat_mcnn, &q.stBias, &q.stPad, &q, &q.stOutImg), 532u);
  q.iGroupNum = 1;
  q.iFramework = 17;
  EXPECT_EQ(mcDeConvInter(&q.stInpImg, &q.stKnlMat_mcnn, &q.stBias, &q.stPad, &q, &q.stOutImg), 532u);
  // Three input and four output channels in two groups.
  CnnMap in3(3, 3, 3), out4(4, 6, 6);
  std::vector<float> w(64);
  McnnDeConvParam g = l.p;
  g.iGroupNum = 2;
  // The 6 x 6 output is the full size for this input, so the refusal comes from 3 channels not
  // dividing into 2 groups and not from the output size.
  g.stKnlMat_mcnn = McnnMatrix{4, 4, w.data()};
  g.stInpImg = *in3.img();
  g.stOutImg = *out4.img();
  std::vector<float> b4(4);
  g.stBias = McnnVector{4, b4.data()};
  EXPECT_EQ(mcDeConvScatter(&g.stInpImg, &g.stKnlMat_mcnn, &g.stBias, &g.stPad, &g, &g.stOutImg), 532u);
}

TEST(Col2Img, AddsEveryTapAtItsPlace) {
  std::vector<float> col(16, 1.0f), out(9, -1.0f);
  // Four 2x2 patches of ones at stride 1 cover a corner once, an edge twice and the centre four
  // times. The output starts at -1, so the expected sums also show that it is cleared first.
  mcCol2Img(col.data(), 1, 3, 3, 2, 2, 0, 0, 0, 0, 1, 1, out.data());
  EXPECT_EQ(out, (std::vector<float>{1, 2, 1, 2, 4, 2, 1, 2, 1}));
}

}  // namespace
