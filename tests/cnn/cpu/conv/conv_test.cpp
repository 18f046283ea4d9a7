// Convolution layer against a naive convolution written from the rule and
// against OpenCV DNN's Convolution layer with the same weights: every engine
// (direct kernels, row/column kernels, column-matrix product, plain engine)
// through the layer entry, both CPU paths byte-equal, allocation failures.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <omp.h>

#include <string>
#include <vector>

#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_conv_tiles.h"
#include "cnn/cpu/mcnn_pad.h"
#include "platform/mmem.h"
#include "support/cnn_layer_check.h"

namespace {

using vltest::CnnMap;

struct ConvCase {
  const char* name;
  int Ci, Co, H, W, kh, kw, sh, sw, dh, dw;
  int top, bottom, left, right;
  int padType, padTerm, groups, bias;
};

// Naive convolution: the working input is the input bordered by the pads
// (when padTerm is 1), every output value bias + the sum of its taps.
CnnMap NaiveConv(const CnnMap& in, const std::vector<float>& w, const std::vector<float>& b, const ConvCase& c) {
  const bool padded = c.padTerm == 1;
  const int top = padded ? c.top : 0, left = padded ? c.left : 0;
  const int Hp = in.H() + (padded ? c.top + c.bottom : 0), Wp = in.W() + (padded ? c.left + c.right : 0);
  const int OH = (Hp - (c.dh * (c.kh - 1) + 1)) / c.sh + 1, OW = (Wp - (c.dw * (c.kw - 1) + 1)) / c.sw + 1;
  auto px = [&](int ch, int y, int x) -> double {
    int sy = y - top, sx = x - left;
    if (sy < 0 || sy >= in.H() || sx < 0 || sx >= in.W()) {
      if (c.padType == 0) return 0.25;  // the tests' fPadVal
      sy = std::min(std::max(sy, 0), in.H() - 1);
      sx = std::min(std::max(sx, 0), in.W() - 1);
    }
    return in.at(ch, sy, sx);
  };
  CnnMap out(c.Co, OH, OW);
  const int Cig = c.Ci / c.groups, Cog = c.Co / c.groups;
  for (int o = 0; o < c.Co; ++o) {
    const int g = o / Cog;
    for (int y = 0; y < OH; ++y)
      for (int x = 0; x < OW; ++x) {
        double s = c.bias ? b[o] : 0.0;
        for (int ci = 0; ci < Cig; ++ci)
          for (int i = 0; i < c.kh; ++i)
            for (int j = 0; j < c.kw; ++j)
              s += w[((static_cast<size_t>(o) * Cig + ci) * c.kh + i) * c.kw + j] *
                   px(g * Cig + ci, y * c.sh + i * c.dh, x * c.sw + j * c.dw);
        out.at(o, y, x) = static_cast<float>(s);
      }
  }
  return out;
}

struct Layer {
  ConvCase c;
  CnnMap in;
  std::vector<float> w, b;
  McnnConvParam p{};

  explicit Layer(const ConvCase& cc) : c(cc), in(cc.Ci, cc.H, cc.W) {
    in.Random(11u + cc.Ci * 7u + cc.kh);
    const int Cig = c.Ci / c.groups;
    w = vltest::RandomFloats(static_cast<size_t>(c.Co) * Cig * c.kh * c.kw, 3u + c.Co);
    b = vltest::RandomFloats(c.Co, 5u);
    p.iKnlSize_h = c.kh;
    p.iKnlSize_w = c.kw;
    p.iStride_h = c.sh;
    p.iStride_w = c.sw;
    p.iDilation_h = c.dh;
    p.iDilation_w = c.dw;
    p.iBiasTerm = c.bias;
    p.iGroupNum = c.groups;
    p.stPad = McnnPad{c.top, c.bottom, c.left, c.right, static_cast<u32>(c.padType), c.padTerm, 0.25f};
    p.stKnlMat_mcnn = McnnMatrix{c.Co / c.groups, c.kh * c.kw * c.Ci, w.data()};  // the loader's shape
    p.stBias = McnnVector{c.Co, b.data()};
  }
  int OH() const { return (c.H + c.top + c.bottom - (c.dh * (c.kh - 1) + 1)) / c.sh + 1; }
  int OW() const { return (c.W + c.left + c.right - (c.dw * (c.kw - 1) + 1)) / c.sw + 1; }
  // Runs the layer entry (or the second table's) into a fresh output.
  vltest::CnnRun Run(CnnMap* out, bool st = false) {
    *out = CnnMap(c.Co, OH(), OW());
    out->Fill(-7.0f);
    McnnConvParam q = p;
    q.stInpImg = *in.img();
    q.stOutImg = *out->img();
    vltest::CnnRun r;
    r.status = st ? mcConvInter_st(&q.stInpImg, &q.stKnlMat_mcnn, &q.stBias, &q, &q.stPad, &q.stOutImg)
                  : mcConvInter(&q.stInpImg, &q.stKnlMat_mcnn, &q.stBias, &q, &q.stPad, &q.stOutImg);
    r.out = out->buf();
    return r;
  }
};

// Engines: direct (square, equal strides), row/column (1xK, Kx1), general
// (other shapes, unequal dilations, dilation above 8), groups, depthwise.
const ConvCase kCases[] = {
    {"1x1s1", 5, 9, 6, 7, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"1x1s1_6vals", 3, 6, 2, 3, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"1x1s2_7x7", 4, 5, 7, 7, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"2x2s1", 3, 4, 6, 9, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0},
    {"3x3s1_pad_5co", 3, 5, 9, 11, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {"3x3s1_oddh_edge", 2, 4, 7, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {"3x3s1d2", 2, 3, 11, 12, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 0, 1, 1, 1},
    {"3x3s1d4", 2, 2, 13, 14, 3, 3, 1, 1, 4, 4, 0, 0, 0, 0, 0, 0, 1, 1},
    {"3x3s1d8", 1, 2, 20, 21, 3, 3, 1, 1, 8, 8, 0, 0, 0, 0, 0, 0, 1, 1},
    {"3x3s2_oddw", 3, 5, 9, 11, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {"4x4s4", 2, 3, 12, 16, 4, 4, 4, 4, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"5x5s1", 2, 3, 9, 10, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 0, 1, 1, 1},
    {"5x5s2", 2, 3, 11, 13, 5, 5, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1},
    {"7x7s1", 2, 2, 10, 12, 7, 7, 1, 1, 1, 1, 3, 3, 3, 3, 0, 1, 1, 1},
    {"7x7s2", 4, 3, 17, 19, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3, 0, 1, 1, 1},
    {"1x7", 3, 3, 5, 16, 1, 7, 1, 1, 1, 1, 0, 0, 3, 3, 0, 1, 1, 1},
    {"1x5_edge", 2, 2, 4, 9, 1, 5, 1, 1, 1, 1, 0, 0, 2, 2, 1, 1, 1, 1},
    {"1x3", 2, 3, 5, 6, 1, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"7x1_20rows", 2, 3, 20, 5, 7, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"5x1", 2, 2, 9, 6, 5, 1, 1, 1, 1, 1, 2, 2, 0, 0, 0, 1, 1, 1},
    {"3x1", 3, 3, 8, 7, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1},
    {"1x3s2_general", 2, 3, 5, 9, 1, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"2x4_general", 2, 3, 6, 9, 2, 4, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"3x3_s1s2_general", 2, 3, 7, 9, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {"3x3_d2d3_general", 2, 3, 11, 12, 3, 3, 1, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1},
    {"3x3_d9_general", 1, 2, 20, 20, 3, 3, 1, 1, 9, 9, 0, 0, 0, 0, 0, 0, 1, 1},
    {"2x2s2_general", 3, 4, 8, 8, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"6x6_general", 2, 2, 9, 9, 6, 6, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"1x1s3_wide", 2, 40, 9, 9, 1, 1, 3, 3, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"groups3", 6, 9, 7, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 3, 1},
    {"depthwise", 4, 4, 6, 7, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 1, 4, 1},
    // Channel chunks, narrow rows (shifted last block), stride-2 shuffled
    // loads, bands cut to what stays cached.
    {"3x3s1_20ch_w10", 20, 5, 6, 10, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {"3x3s1_33ch_w5", 33, 6, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {"3x3s2_18ch_w27", 18, 6, 9, 27, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {"3x3s1_64ch_wide_rows", 64, 9, 7, 300, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    // Output-channel lanes (8 or more output channels on 1x1 s1, 3x3 s1 and
    // s2): 7 and 8 channels (the column form below 8), one and two vectors
    // (8, 9), a partly filled last group (18, 24), rows of fewer pixels than
    // a tile, one tile and a pixel more (5, 6, 7), one segment and a pixel
    // more (48, 49), one channel chunk and a channel more (16, 17; 1x1: 64,
    // 65), edge and constant borders, bias off.
    {"lanes_3x3s1_co7", 5, 7, 6, 7, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {"lanes_3x3s1_co8_w5", 5, 8, 6, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {"lanes_3x3s1_co9_w6", 16, 9, 5, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {"lanes_3x3s1_co18_w7", 17, 18, 6, 7, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0},
    {"lanes_3x3s1_co24_w48", 3, 24, 5, 48, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {"lanes_3x3s1_co16_w49", 20, 16, 4, 49, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {"lanes_3x3s2_co16_oddw", 3, 16, 13, 27, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {"lanes_3x3s2_co40_w6", 33, 40, 12, 12, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {"lanes_1x1s1_co8_ci64", 64, 8, 5, 11, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"lanes_1x1s1_co18_ci65", 65, 18, 7, 9, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
    {"lanes_1x1s1_co32_w50", 6, 32, 3, 50, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0},
    {"lanes_groups2_co16", 8, 32, 6, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 2, 1},
    // A team packs each group in the loop: one group of long rows of weights
    // over many bands, whose units start while the group is still being
    // packed.
    {"lanes_3x3s1_ci512_one_group_bands", 512, 16, 24, 24, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
};

class ConvLayerTest : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConvLayerTest, MatchesNaiveConvolutionOnBothPathsAndTheSecondTable) {
  Layer l(GetParam());
  const CnnMap ref = NaiveConv(l.in, l.w, l.b, l.c);
  CnnMap out;
  const vltest::CnnRun r = vltest::CnnRunAllPaths([&] { return l.Run(&out); });
  ASSERT_EQ(r.status, 0u);
  out.buf() = r.out;
  // Float sums of many terms drift from the double reference with their count.
  const double terms = static_cast<double>(l.c.Ci / l.c.groups) * l.c.kh * l.c.kw;
  const double tol = 2e-5 * std::max(1.0, terms / 200.0);
  EXPECT_LT(vltest::CnnMaxDiff(out, ref), tol);
  CnnMap st;
  ASSERT_EQ(l.Run(&st, true).status, 0u);
  EXPECT_LT(vltest::CnnMaxDiff(st, ref), tol);
}

// The scalar twin's vector form adds the same terms in the same order as its
// plain loops: the same bytes.
TEST_P(ConvLayerTest, ScalarVectorFormGivesThePlainLoopsBytes) {
  Layer l(GetParam());
  vltest::PathGuard path(VL_PATH_C);
  CnnMap a, b;
  const bool was = mcnn_tiles::VectorFormAllowed();
  mcnn_tiles::SetVectorForm(false);
  const vltest::CnnRun plain = l.Run(&a);
  mcnn_tiles::SetVectorForm(true);
  const vltest::CnnRun vec = l.Run(&b);
  mcnn_tiles::SetVectorForm(was);
  ASSERT_EQ(plain.status, 0u);
  ASSERT_EQ(vec.status, 0u);
  EXPECT_TRUE(vltest::CnnSameBytes(plain.out, vec.out));
}

TEST_P(ConvLayerTest, AllocationFailuresReportOrFallBack) {
  Layer l(GetParam());
  const CnnMap ref = NaiveConv(l.in, l.w, l.b, l.c);
  CnnMap out;
  // A failed workspace falls back to the plain engine (still a result);
  // any other failure must be reported. A failure may also land outside the
  // layer's own buffers (the loops' pool, made on first use, then runs the
  // loops on this thread): the layer's usual engine gives the result, within
  // the drift of its sums.
  const double terms = static_cast<double>(l.c.Ci / l.c.groups) * l.c.kh * l.c.kw;
  const double tol = 2e-5 * std::max(1.0, terms / 200.0);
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
      EXPECT_LT(vltest::CnnMaxDiff(out, ref), tol) << "allocation " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvLayerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// OpenCV DNN's convolution on the same weights (zero padding).
TEST(ConvLayer, MatchesOpenCvDnnConvolution) {
  const ConvCase cases[] = {
      {"a", 8, 16, 20, 18, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
      {"b", 4, 6, 21, 19, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3, 0, 1, 1, 1},
      {"c", 6, 6, 9, 10, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 0, 1, 3, 1},
      {"d", 5, 7, 8, 8, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0},
  };
  for (ConvCase c : cases) {
    SCOPED_TRACE(c.name);
    Layer l(c);
    l.p.stPad.fPadVal = 0.0f;
    CnnMap out;
    ASSERT_EQ(l.Run(&out).status, 0u);
    cv::dnn::LayerParams lp;
    lp.type = "Convolution";
    lp.name = "conv";
    lp.set("kernel_h", c.kh);
    lp.set("kernel_w", c.kw);
    lp.set("stride_h", c.sh);
    lp.set("stride_w", c.sw);
    lp.set("dilation_h", c.dh);
    lp.set("dilation_w", c.dw);
    lp.set("pad_t", c.top);
    lp.set("pad_b", c.bottom);
    lp.set("pad_l", c.left);
    lp.set("pad_r", c.right);
    lp.set("group", c.groups);
    lp.set("num_output", c.Co);
    lp.set("bias_term", c.bias != 0);
    const int wsz[4] = {c.Co, c.Ci / c.groups, c.kh, c.kw};
    lp.blobs.push_back(cv::Mat(4, wsz, CV_32F, l.w.data()).clone());
    if (c.bias) lp.blobs.push_back(cv::Mat(1, c.Co, CV_32F, l.b.data()).clone());
    const CnnMap dnn = CnnMap::FromBlob(vltest::DnnLayer(lp, {l.in.Blob()}));
    ASSERT_EQ(dnn.H(), out.H());
    ASSERT_EQ(dnn.W(), out.W());
    EXPECT_LT(vltest::CnnMaxDiff(out, dnn), 1e-4);
  }
}

TEST(ConvLayer, ParameterCheckRefusals) {
  struct Bad {
    int groups, kh, dh, outH;
    u32 expect;
  };
  // group 0, more groups than channels, non-dividing groups, even kernel with
  // dilation, wrong output height.
  const Bad bad[] = {{0, 3, 1, 6, 4}, {7, 3, 1, 6, 4}, {4, 3, 1, 6, 4}, {1, 2, 2, 6, 4}, {1, 3, 1, 5, 4}};
  for (const Bad& b : bad) {
    // Built with one group, then asked for b.groups.
    ConvCase c{"x", 6, 9, 6, 6, b.kh, b.kh, 1, 1, b.dh, b.dh, 1, 1, 1, 1, 0, 1, 1, 1};
    Layer l(c);
    l.p.iGroupNum = b.groups;
    CnnMap out(c.Co, b.outH == 6 ? l.OH() : b.outH, l.OW());
    McnnConvParam q = l.p;
    q.stInpImg = *l.in.img();
    q.stOutImg = *out.img();
    EXPECT_EQ(mcConvInter(&q.stInpImg, &q.stKnlMat_mcnn, &q.stBias, &q, &q.stPad, &q.stOutImg), b.expect);
  }
  // A 3x3 kernel with dilation 2 passes the even-kernel test; null kernel
  // data (a refused weight format) is status 2.
  Layer l(ConvCase{"y", 2, 2, 6, 6, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1});
  l.p.stKnlMat_mcnn.pfMatData = nullptr;
  CnnMap out;
  EXPECT_EQ(l.Run(&out).status, 2u);
}

// Row/column kernels with margins but no padding asked: the layer check
// counts the margins, the kernels would read past the input; refused.
TEST(ConvLayer, RowKernelWithUnusedMarginsIsRefused) {
  Layer l(ConvCase{"z", 2, 2, 4, 9, 1, 5, 1, 1, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1});
  CnnMap out;
  EXPECT_EQ(l.Run(&out).status, static_cast<u32>(MCNN_CONV_BAD_SIZE));
}

// Direct kernels with margins but no padding asked check the unpadded size.
TEST(ConvLayer, DirectKernelIgnoresMarginsWithoutPadding) {
  Layer l(ConvCase{"w", 2, 2, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1});
  CnnMap out;
  EXPECT_EQ(l.Run(&out).status, static_cast<u32>(MCNN_CONV_BAD_SIZE));
}

// A refused border (fill kind 2) is the layer's status; no routine runs.
TEST(ConvLayer, RefusedBorderIsReported) {
  for (int k : {3, 5}) {
    Layer l(ConvCase{"v", 2, 2, 6, 6, k, k, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1});
    l.p.stPad.enPadType = 2;
    CnnMap out;
    l.c.top = l.c.bottom = l.c.left = l.c.right = 1;
    EXPECT_EQ(l.Run(&out).status, static_cast<u32>(MCNN_PAD_BAD_RECORD));
  }
}

// 1x1 stride 2 whose subsampled copy cannot be allocated reports it.
TEST(ConvLayer, OneByOneStrideTwoAllocationFailureIsReported) {
  Layer l(ConvCase{"u", 3, 4, 7, 7, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1});
  CnnMap out;
  vltest::AllocFailure af(1);
  EXPECT_EQ(l.Run(&out).status, static_cast<u32>(MCNN_CONV_NO_MEMORY));
}

// The panels of B are packed in groups whose size follows the team (one to
// four panels a piece of work): every grouping, on both vector paths, gives
// the plain loops' bytes, widths that end inside a group included.
TEST(ConvGemm, PanelGroupsOfEveryTeamSizeGiveThePlainBytes) {
  struct Dims {
    int M, N, K;
  };
  const int most = omp_get_max_threads();
  for (Dims d : {Dims{7, 1003, 300}, Dims{13, 77, 257}, Dims{6, 4000, 20}}) {
    SCOPED_TRACE(::testing::Message() << d.M << "x" << d.N << "x" << d.K);
    const std::vector<float> A = vltest::RandomFloats(static_cast<size_t>(d.M) * d.K, 3);
    const std::vector<float> B = vltest::RandomFloats(static_cast<size_t>(d.K) * d.N, 4);
    std::vector<float> ref(static_cast<size_t>(d.M) * d.N, 1.0f);
    const bool was = mcnn_tiles::VectorFormAllowed();
    mcnn_tiles::SetVectorForm(false);
    mcSgemm_C(A.data(), B.data(), ref.data(), d.M, d.N, d.K);
    mcnn_tiles::SetVectorForm(was);
    for (int team : {1, 2, 16}) {
      omp_set_num_threads(team);
      std::vector<float> P(ref.size(), -1.0f), Q(ref.size(), 2.0f);
      mcSgemm_C(A.data(), B.data(), P.data(), d.M, d.N, d.K);
      mcSgemm_NEON(A.data(), B.data(), Q.data(), d.M, d.N, d.K);
      EXPECT_TRUE(vltest::CnnSameBytes(P, ref)) << team;
      EXPECT_TRUE(vltest::CnnSameBytes(Q, ref)) << team;
    }
  }
  omp_set_num_threads(most);
}

// The three product orders give the same sums: register tiles (K, N < 1000),
// streaming (N >= 1000), parallel per k (K >= 1000).
TEST(ConvGemm, ProductOrdersAgreeWithEachOtherAndThePlainLoop) {
  struct Dims {
    int M, N, K;
  };
  for (Dims d : {Dims{3, 6, 5}, Dims{1, 17, 2}, Dims{13, 33, 257}, Dims{9, 999, 999}, Dims{7, 1000, 999}, Dims{6, 37, 1000}, Dims{8, 40, 1003}}) {
    SCOPED_TRACE(::testing::Message() << d.M << "x" << d.N << "x" << d.K);
    const std::vector<float> A = vltest::RandomFloats(static_cast<size_t>(d.M) * d.K, 1);
    const std::vector<float> B = vltest::RandomFloats(static_cast<size_t>(d.K) * d.N, 2);
    std::vector<float> P(static_cast<size_t>(d.M) * d.N, 5.0f), Q(P.size(), -5.0f);
    mcSgemm_NEON(A.data(), B.data(), P.data(), d.M, d.N, d.K);
    mcSgemm_C(A.data(), B.data(), Q.data(), d.M, d.N, d.K);
    EXPECT_TRUE(vltest::CnnSameBytes(P, Q));
    const bool was = mcnn_tiles::VectorFormAllowed();
    mcnn_tiles::SetVectorForm(false);
    std::vector<float> R(P.size(), 3.0f);
    mcSgemm_C(A.data(), B.data(), R.data(), d.M, d.N, d.K);
    mcnn_tiles::SetVectorForm(was);
    EXPECT_TRUE(vltest::CnnSameBytes(P, R)) << "plain loops";
    double worst = 0;
    for (int m = 0; m < d.M; m += 3)
      for (int n = 0; n < d.N; n += 7) {
        double s = 0;
        for (int k = 0; k < d.K; ++k) s += static_cast<double>(A[m * d.K + k]) * B[static_cast<size_t>(k) * d.N + n];
        worst = std::max(worst, std::fabs(s - P[static_cast<size_t>(m) * d.N + n]));
      }
    EXPECT_LT(worst, 1e-3);
  }
}

TEST(ConvFull, DotProductsPerChannelAndSizeRefusal) {
  for (int k : {7, 1}) {
    CnnMap in(3, k == 7 ? 7 : 1, k == 7 ? 7 : 3);
    in.Random(4);
    const int K = in.H() * in.W();
    std::vector<float> w = vltest::RandomFloats(static_cast<size_t>(3) * K, 9), b = {0.5f, -1.0f, 2.0f};
    McnnConvParam p{};
    p.iKnlSize_h = in.H();
    p.iKnlSize_w = in.W();
    p.iBiasTerm = 1;
    p.iFullConv = 1;
    p.iGroupNum = 1;
    McnnMatrix km{3, K, w.data()};
    McnnVector bv{3, b.data()};
    CnnMap out(1, 1, 3, 4, 1);
    const vltest::CnnRun r = vltest::CnnRunAllPaths([&] {
      out.Fill(0);
      return vltest::CnnRun{mcFullConvInter(in.img(), &km, &bv, &p, nullptr, out.img()), out.buf()};
    });
    ASSERT_EQ(r.status, 0u);
    CnnMap st(1, 1, 3, 4, 1);
    ASSERT_EQ(mcFullConvInter_st(in.img(), &km, &bv, &p, nullptr, st.img()), 0u);
    for (int c = 0; c < 3; ++c) {
      double s = b[c];
      for (int i = 0; i < K; ++i) s += static_cast<double>(in.data()[c * in.pitch() + i]) * w[c * K + i];
      EXPECT_NEAR(r.out[c], s, 1e-5);
      EXPECT_NEAR(st.data()[c], s, 1e-5);
    }
  }
  CnnMap in(2, 7, 7);
  std::vector<float> w(2 * 36);
  McnnConvParam p{};
  p.iKnlSize_h = p.iKnlSize_w = 6;
  McnnMatrix km{2, 36, w.data()};
  McnnVector bv{0, nullptr};
  CnnMap out(1, 1, 2, 4, 1);
  EXPECT_EQ(mcFullConvInter(in.img(), &km, &bv, &p, nullptr, out.img()), 100u);
  // An output with room for one value of two channels is refused too.
  p.iKnlSize_h = p.iKnlSize_w = 7;
  std::vector<float> w2(2 * 49);
  McnnMatrix km2{2, 49, w2.data()};
  CnnMap small(1, 1, 1, 1, 1);
  EXPECT_EQ(mcFullConvInter(in.img(), &km2, &bv, &p, nullptr, small.img()), 100u);
}

}  // namespace
