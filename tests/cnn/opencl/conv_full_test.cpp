// Full-depth convolution and the inner product of a vector on the device:
// against the CPU engine's layers (same records, same weights) and against
// OpenCV DNN's depthwise convolution and inner product built in code.
#include <opencv2/dnn.hpp>

#include "cnn/opencl/mcnn_cl_conv_full.h"
#include "support_cl.h"

namespace {

using cltest::Builder;
using cltest::Input;
using cltest::Output;
using mcnnw::ConvSpec;
using mcnnw::Fill;
using mcnnw::Img;
using mcnnw::Model;

constexpr double kTol = 1e-4;

// A filter per channel spanning the whole c x h x w plane: a vector of c.
ConvSpec FullDepth(int c, int h, int w, uint32_t seed, int bias = 1) {
  ConvSpec s;
  s.co = c;
  s.groups = c;
  s.kh = h;
  s.kw = w;
  s.full = 1;
  s.bias = bias;
  s.w.seed = seed;
  s.b.seed = seed + 1;
  return s;
}

Input MapInput(int c, int h, int w, uint32_t seed) {
  Input in;
  in.c = c;
  in.h = h;
  in.w = w;
  in.f32 = cltest::Random(static_cast<size_t>(c) * h * w, seed, -2.0f, 2.0f);
  return in;
}

struct Case {
  const char* name;
  int c, h, w;
  Builder build;
  int outputs;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases() {
  std::vector<Case> v;
  for (const auto& s : {std::array<int, 3>{5, 7, 9}, std::array<int, 3>{8, 4, 4}, std::array<int, 3>{3, 1, 1},
                        std::array<int, 3>{2, 3, 13}})
    v.push_back({"full depth", s[0], s[1], s[2],
                 [s](Model& m) { m.Output(m.Conv(m.Input("data", s[0], s[1], s[2]), FullDepth(s[0], s[1], s[2], 7)), "out"); },
                 s[0]});
  // (The CPU engine runs inner products with a bias only: the one without
  // is checked against OpenCV DNN below.)
  v.push_back({"vector inner product", 3, 5, 6,
               [](Model& m) {
                 Img x = m.Input("data", 3, 5, 6);
                 Img a = m.Fc(x, 13, 1, Fill{21, 0.0f, nullptr}, Fill{22, 0.0f, nullptr});
                 m.Output(m.Fc(a, 6, 1, Fill{23, 0.0f, nullptr}, Fill{24, 0.0f, nullptr}), "out");
               },
               6});
  v.push_back({"full depth then inner product", 6, 5, 7,
               [](Model& m) {
                 Img x = m.Input("data", 6, 5, 7);
                 m.Output(m.Fc(m.Conv(x, FullDepth(6, 5, 7, 9)), 9, 1, Fill{31, 0.0f, nullptr}, Fill{32, 0.0f, nullptr}),
                          "out");
               },
               9});
  return v;
}

class ClFullDepth : public ::testing::TestWithParam<Case> {};

TEST_P(ClFullDepth, MatchesCpuLayer) {
  CL_REQUIRE_DEVICE();
  const Case& k = GetParam();
  Input in = MapInput(k.c, k.h, k.w, 17);
  const Output o{"out", 1, 1, k.outputs};
  std::vector<float> cpu, gpu, again;
  ASSERT_EQ(cltest::RunCpu(k.build, in, o, &cpu), 0u);
  cltest::GpuNet g(k.build, in);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.Run(in, o, &gpu), 0u);
  EXPECT_LE(cltest::RelDiff(gpu, cpu), kTol) << k.name;
  ASSERT_EQ(g.Run(in, o, &again), 0u);
  EXPECT_EQ(again, gpu);
}

INSTANTIATE_TEST_SUITE_P(Layers, ClFullDepth, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string s = info.param.name + std::string("_") + std::to_string(info.index);
  for (char& c : s)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
});

// The same two layers in OpenCV DNN: a depthwise convolution whose kernel is
// the whole plane, then an inner product of its c values.
TEST(ClFullDepthDnn, MatchesDnnConvolutionAndInnerProduct) {
  CL_REQUIRE_DEVICE();
  const int C = 6, H = 5, W = 7, N = 11;
  auto wConv = std::make_shared<std::vector<float>>(cltest::Random(static_cast<size_t>(C) * H * W, 41, -0.5f, 0.5f));
  auto bConv = std::make_shared<std::vector<float>>(cltest::Random(C, 42));
  auto wFc = std::make_shared<std::vector<float>>(cltest::Random(static_cast<size_t>(N) * C, 43));
  auto bFc = std::make_shared<std::vector<float>>(cltest::Random(N, 44));
  for (int fcBias : {1, 0}) {
    const Builder b = [=](Model& m) {
      ConvSpec s = FullDepth(C, H, W, 0);
      s.w.values = wConv.get();
      s.b.values = bConv.get();
      Img v = m.Conv(m.Input("data", C, H, W), s);
      m.Output(m.Fc(v, N, fcBias, Fill{0, 0.0f, wFc.get()}, Fill{0, 0.0f, bFc.get()}), "out");
    };
    Input in = MapInput(C, H, W, 45);
    cltest::GpuNet g(b, in);
    ASSERT_TRUE(g.ok());
    std::vector<float> gpu;
    ASSERT_EQ(g.Run(in, Output{"out", 1, 1, N}, &gpu), 0u);

    cv::dnn::Net net;
    cv::dnn::LayerParams conv;
    conv.set("kernel_h", H);
    conv.set("kernel_w", W);
    conv.set("num_output", C);
    conv.set("group", C);
    conv.set("bias_term", true);
    conv.blobs.push_back(cv::Mat(std::vector<int>{C, 1, H, W}, CV_32F, wConv->data()).clone());
    conv.blobs.push_back(cv::Mat(std::vector<int>{1, C}, CV_32F, bConv->data()).clone());
    net.addLayerToPrev("conv", "Convolution", conv);
    cv::dnn::LayerParams fc;
    fc.set("num_output", N);
    fc.set("bias_term", fcBias == 1);
    fc.blobs.push_back(cv::Mat(std::vector<int>{N, C}, CV_32F, wFc->data()).clone());
    if (fcBias == 1) fc.blobs.push_back(cv::Mat(std::vector<int>{1, N}, CV_32F, bFc->data()).clone());
    net.addLayerToPrev("fc", "InnerProduct", fc);
    net.setInput(cv::Mat(std::vector<int>{1, C, H, W}, CV_32F, in.f32.data()).clone());
    const cv::Mat ref = net.forward();
    ASSERT_EQ(ref.total(), static_cast<size_t>(N));
    EXPECT_LE(cltest::RelDiff(gpu, std::vector<float>(ref.ptr<float>(), ref.ptr<float>() + N)), kTol) << fcBias;
  }
}

// Shapes the full-depth kernel does not run are refused at the forward.
TEST(ClFullDepthRefusals, AnswerTheConvolutionError) {
  CL_REQUIRE_DEVICE();
  struct Bad {
    const char* name;
    int c, h, w;
    ConvSpec s;
  };
  ConvSpec one = FullDepth(1, 4, 5, 3);  // a single group (of one channel)
  ConvSpec shorter = FullDepth(4, 3, 5, 5);  // 3 rows of a 5-row plane
  ConvSpec narrower = FullDepth(4, 5, 3, 6);  // 3 columns of a 5-column plane
  for (const Bad& k : {Bad{"one group", 1, 4, 5, one}, Bad{"filter shorter than the plane", 4, 5, 5, shorter},
                       Bad{"filter narrower than the plane", 4, 5, 5, narrower}}) {
    const Builder b = [k](Model& m) { m.Output(m.Conv(m.Input("data", k.c, k.h, k.w), k.s), "out"); };
    Input in = MapInput(k.c, k.h, k.w, 9);
    cltest::GpuNet g(b, in);
    ASSERT_TRUE(g.ok()) << k.name;
    std::vector<float> out;
    EXPECT_EQ(g.Run(in, Output{"out", 1, 1, k.s.co}, &out), static_cast<u32>(MCNN_CL_ERR_CONV_PARAM)) << k.name;
  }
}

// Two outputs per input channel run the 3 x 3 kernels of strides 1 and 2
// only; another filter is refused.
TEST(ClFullDepthRefusals, TwoOutputsPerChannelOutsideThreeByThree) {
  CL_REQUIRE_DEVICE();
  ConvSpec s;
  s.co = 8;
  s.groups = 4;
  s.kh = s.kw = 5;
  s.top = s.bottom = s.left = s.right = 2;
  const Builder b = [s](Model& m) { m.Output(m.Conv(m.Input("data", 4, 7, 7), s), "out"); };
  Input in = MapInput(4, 7, 7, 11);
  cltest::GpuNet g(b, in);
  ASSERT_TRUE(g.ok());
  std::vector<float> out;
  EXPECT_EQ(g.Run(in, Output{"out", 8, 7, 7}, &out), static_cast<u32>(MCNN_CL_ERR_SIZE));
}

}  // namespace
