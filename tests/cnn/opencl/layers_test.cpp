// Every device layer family against the CPU engine's layer: the same model
// records (written once for each platform), the same weights and inputs.
// Float results agree within 1e-4 relative (the device builds with relaxed
// math and fused multiply-add; the CPU sums in another order).
#include "support_cl.h"

namespace {

using cltest::Builder;
using cltest::Input;
using cltest::Output;
using mcnnw::ConvSpec;
using mcnnw::DeconvSpec;
using mcnnw::Img;
using mcnnw::Model;
using mcnnw::PoolSpec;

// Both tests hold cltest::RelDiff(gpu, cpu) to this bound. The repeated device run does not use it
// and must match the first run exactly.
constexpr double kTol = 1e-4;

// One row of the table. The same build function writes the CPU model and the device model, so a
// difference in results comes from the engines and not from the nets. The sizes c, h and w must
// equal those build passes to m.Input, because the test generates exactly c * h * w input values
// from them. The name is kept as a bare pointer, so rows give string literals.
struct Case {
  const char* name;
  int c, h, w;
  Builder build;
  Output out;
  // Handed to both engines. Rows that leave it out keep 170; the deconvolution rows set it, since
  // it selects the order in which their weights are read.
  int framework = 170;
};

// GoogleTest finds this overload by argument lookup and prints a parameter by its name instead of
// dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Builds a square kernel with equal strides, dilations and pads on all sides. The bias seed is the
// weight seed plus 100, so seed 70 gives weights from 70 and a bias from 170. Nets with several
// convolutions pass different seeds so that their branches do not carry equal weights.
ConvSpec Conv(int co, int k, int s = 1, int pad = 0, int d = 1, int groups = 1, uint32_t seed = 1) {
  ConvSpec c;
  c.co = co;
  c.kh = c.kw = k;
  c.sh = c.sw = s;
  c.dh = c.dw = d;
  c.top = c.bottom = c.left = c.right = pad;
  c.groups = groups;
  c.w.seed = seed;
  c.b.seed = seed + 100;
  return c;
}

// A squeeze-excite gate: a map times its own per-channel sigmoid of the
// global average (a C x 1 x 1 input), the gate first or second.
void GateProduct(Model& m, bool gateFirst) {
  Img x = m.Input("data", 3, 6, 7);
  // The pad of 1 keeps the 3x3 result at 6 x 7, giving a 4 x 6 x 7 map. The gate branch below must
  // also end with 4 channels, or the product is refused.
  Img a = m.Conv(x, Conv(4, 3, 1, 1, 1, 1, 70));
  PoolSpec g;
  g.global = 1;
  g.method = 1;
  Img gate = m.Sigmoid(m.Conv(m.Pool(m.Conv(x, Conv(4, 1, 1, 0, 1, 1, 71)), g), Conv(4, 1, 1, 0, 1, 1, 72)));
  m.Output(gateFirst ? m.Eltwise({gate, a}, 0, nullptr) : m.Eltwise({a, gate}, 0, nullptr), "out");
}

// Builds the parameter table. The helper lambdas append to v by reference, but the builders they
// store capture by value: those run later, inside the tests, when the helpers' arguments and the
// local specs no longer exist.
std::vector<Case> Cases() {
  std::vector<Case> v;
  auto conv = [&](const char* n, int c, int h, int w, ConvSpec s, int relu = -1) {
    // Expected size, with the division rounding down. For conv3x3s2 the height is (13 + 2 - 2 - 1)
    // / 2 + 1 = 7 and the width (10 + 2 - 2 - 1) / 2 + 1 = 5. Dilation widens the kernel: at
    // dilation 2 a 3x3 kernel spans 5, so a pad of 2 keeps 12 at 12.
    const int oh = (h + s.top + s.bottom - s.dh * (s.kh - 1) - 1) / s.sh + 1;
    const int ow = (w + s.left + s.right - s.dw * (s.kw - 1) - 1) / s.sw + 1;
    v.push_back({n, c, h, w,
                 [=](Model& m) {
                   Img x = m.Input("data", c, h, w);
                   Img y = m.Conv(x, s);
                   // A relu of -1 adds no activation. Mode 1 needs a slope and gets 0.25; the
                   // other modes get a single 0. The returned image is dropped and y stays the net
                   // output.
                   if (relu >= 0) m.Relu(y, relu, true, relu == 1 ? std::vector<float>{0.25f} : std::vector<float>{0.0f});
                   m.Output(y, "out");
                 },
                 Output{"out", s.co, oh, ow}});
  };
  conv("conv3x3s1", 3, 9, 11, Conv(5, 3, 1, 1));
  conv("conv1x1s1", 6, 7, 5, Conv(4, 1));
  conv("conv1x1s2", 6, 7, 9, Conv(4, 1, 2));
  conv("conv3x3s2", 4, 13, 10, Conv(6, 3, 2, 1));
  conv("conv5x5s1", 2, 9, 9, Conv(3, 5, 1, 2));
  conv("conv7x7s2", 3, 15, 15, Conv(2, 7, 2, 3));
  conv("conv3x3d2", 3, 12, 12, Conv(4, 3, 1, 2, 2));
  conv("conv3x3 groups", 4, 8, 8, Conv(6, 3, 1, 1, 1, 2));
  conv("conv3x3 depthwise", 5, 8, 9, Conv(5, 3, 1, 1, 1, 5));
  conv("conv3x3 two outputs per channel", 3, 9, 7, Conv(6, 3, 1, 1, 1, 3));
  conv("conv3x3s2 two outputs per channel", 4, 11, 9, Conv(8, 3, 2, 1, 1, 4));
  conv("conv3x3 + relu fused", 3, 9, 7, Conv(4, 3, 1, 1), 0);
  conv("conv3x3s2 + prelu fused", 3, 9, 7, Conv(4, 3, 2, 1), 1);
  conv("conv1x1 + relu6 fused", 3, 6, 6, Conv(4, 1), 3);
  {
    ConvSpec e = Conv(3, 3, 1, 1);
    e.padType = 1;  // edge copy
    conv("conv3x3 edge pad", 2, 6, 7, e);
    ConvSpec k = Conv(3, 3, 1, 1);
    k.padVal = 2;
    conv("conv3x3 constant pad 2", 2, 6, 7, k);
  }
  // Wraps a single layer between the input and the output. The expected shape is written by hand
  // in each row, so a new row must work it out itself; the pooling rows come through here too.
  auto unary = [&](const char* n, int c, int h, int w, std::function<Img(Model&, Img)> f, Output o) {
    v.push_back({n, c, h, w,
                 [=](Model& m) {
                   Img x = m.Input("data", c, h, w);
                   m.Output(f(m, x), "out");
                 },
                 o});
  };
  unary("relu", 3, 5, 6, [](Model& m, Img y) { return m.Relu(y, 0); }, {"out", 3, 5, 6});
  unary("prelu shared", 3, 5, 6, [](Model& m, Img y) { return m.Relu(y, 1, true, {0.3f}); }, {"out", 3, 5, 6});
  unary("prelu per channel", 3, 5, 6, [](Model& m, Img y) { return m.Relu(y, 2, true, {0.1f, -0.2f, 0.5f}); },
        {"out", 3, 5, 6});
  unary("relu6", 3, 5, 6, [](Model& m, Img y) { return m.Relu(y, 3); },
        {"out", 3, 5, 6});
  unary("batch norm", 3, 5, 7, [](Model& m, Img y) { return m.BatchNorm(y, {0.5f, -1.5f, 2.0f}, {0.1f, 0.2f, -0.3f}); },
        {"out", 3, 5, 7});
  unary("scale", 3, 5, 7, [](Model& m, Img y) {
    static const std::vector<float> b{1.0f, -2.0f, 0.5f};
    return m.Scale(y, {0.5f, -1.5f, 2.0f}, &b);
  }, {"out", 3, 5, 7});
  unary("scale without bias", 3, 5, 7, [](Model& m, Img y) { return m.Scale(y, {0.5f, -1.5f, 2.0f}, nullptr); },
        {"out", 3, 5, 7});
  unary("sigmoid", 3, 5, 7, [](Model& m, Img y) { return m.Sigmoid(y); }, {"out", 3, 5, 7});
  unary("dropout scale", 3, 5, 7, [](Model& m, Img y) { return m.DropOut(y, 0.625f); }, {"out", 3, 5, 7});
  unary("softmax over channels", 5, 4, 7, [](Model& m, Img y) { return m.Softmax(y, 768); }, {"out", 5, 4, 7});
  unary("channel shuffle", 6, 4, 5, [](Model& m, Img y) { return m.ShuffleChannel(y, 3); }, {"out", 6, 4, 5});
  unary("lrn across 3", 6, 5, 7, [](Model& m, Img y) { return m.Lrn(y, 3, 0.7f, 0.75f, 0); }, {"out", 6, 5, 7});
  unary("lrn across 5", 7, 4, 9, [](Model& m, Img y) { return m.Lrn(y, 5, 2.0f, 0.6f, 0); }, {"out", 7, 4, 9});
  unary("lrn within 3", 3, 9, 10, [](Model& m, Img y) { return m.Lrn(y, 3, 1.5f, 0.75f, 1); }, {"out", 3, 9, 10});
  // After a convolution the lanes past the width of the last texel hold
  // values (the bias): the window must not read them.
  unary("conv + lrn within 3", 3, 6, 10, [](Model& m, Img y) { return m.Lrn(m.Conv(y, Conv(3, 1, 1, 0, 1, 1, 60)), 3, 1.5f, 0.75f, 1); },
        {"out", 3, 6, 10});
  unary("lrn within 5", 2, 7, 8, [](Model& m, Img y) { return m.Lrn(y, 5, 3.0f, 0.5f, 1); }, {"out", 2, 7, 8});
  unary("lrn within 7", 2, 11, 13, [](Model& m, Img y) { return m.Lrn(y, 7, 4.0f, 0.9f, 1); }, {"out", 2, 11, 13});
  unary("upsample shared scale", 3, 5, 7, [](Model& m, Img y) { return m.UpSample(y, 2, {1.5f}); }, {"out", 3, 10, 14});
  unary("upsample per channel", 3, 4, 5, [](Model& m, Img y) { return m.UpSample(y, 2, {0.5f, -1.0f, 2.0f}); },
        {"out", 3, 8, 10});
  unary("normalize across channels", 5, 6, 7,
        [](Model& m, Img y) { return m.Normalize(y, 0, 1, 0, 1e-3f, {0.5f, 1.0f, -2.0f, 3.0f, 0.25f}); },
        {"out", 5, 6, 7});
  unary("normalize shared scale", 3, 4, 9, [](Model& m, Img y) { return m.Normalize(y, 0, 1, 1, 1e-2f, {1.5f}); },
        {"out", 3, 4, 9});
  // Prior boxes of a feature map (a strided convolution of the image):
  // sizes and steps derived from the image (-123) or given.
  auto prior = [&](const char* n, int h, int w, std::vector<float> mins, std::vector<float> maxs,
                   std::vector<float> ars, int flip, int clip, std::vector<float> sizes) {
    // Size of the map made by the 3x3, stride 2, pad 1 convolution in the builder: (h - 1) / 2 + 1
    // equals (h + 1) / 2. An image of 8 x 10 gives 4 x 5. Changing that convolution means changing
    // this line.
    const int fh = (h + 1) / 2, fw = (w + 1) / 2;
    // Boxes per map position: each min size yields one box, one more when max sizes are given, and
    // one per aspect ratio, doubled by flip. The first row has 2 * (1 + 1 + 2 * 2) = 12, so L = 4
    // * 12 * 4 * 5 = 960; the second has 1 * (1 + 0 + 1) = 2, so L = 4 * 2 * 5 * 3 = 120.
    const int per = static_cast<int>(mins.size()) * (1 + (maxs.empty() ? 0 : 1) + static_cast<int>(ars.size()) * (flip ? 2 : 1));
    const int L = 4 * per * fh * fw;
    v.push_back({n, 3, h, w,
                 [=](Model& m) {
                   Img x = m.Input("data", 3, h, w);
                   Img f = m.Conv(x, Conv(2, 3, 2, 1));
                   Img o = m.NewImage(1, 2, L);
                   std::vector<uint8_t> wt;
                   // Each array goes out as a count followed by its values, in the same order as
                   // the first three words of the record. An empty maxs still writes its count of
                   // 0, which keeps the aspect ratios in their place.
                   for (const auto* vec : {&mins, &maxs, &ars}) {
                     Model::PutI32(&wt, static_cast<int32_t>(vec->size()));
                     Model::PutFloats(&wt, *vec);
                   }
                   std::vector<float> words = {static_cast<float>(mins.size()), static_cast<float>(maxs.size()),
                                               static_cast<float>(ars.size()), static_cast<float>(flip),
                                               static_cast<float>(clip), 0.1f, 0.1f, 0.2f, 0.2f};
                   words.insert(words.end(), sizes.begin(), sizes.end());
                   words.push_back(2.0f);
                   // The inputs are ordered: the feature map first, then the image from which
                   // sizes and steps may be derived.
                   m.Raw(0x5517, words, {f, x}, {o}, {}, wt);
                   m.Output(o, "out");
                 },
                 Output{"out", 1, 2, L}});
  };
  prior("prior box derived sizes, flip, clip", 8, 10, {2.0f, 4.0f}, {5.0f, 7.0f}, {2.0f, 3.0f}, 1, 1,
        {-123.0f, -123.0f, -123.0f, -123.0f, 0.5f});
  prior("prior box given sizes", 9, 5, {30.0f}, {}, {2.0f}, 0, 0, {300.0f, 200.0f, 16.0f, 12.5f, 0.25f});
  auto pool = [&](const char* n, int c, int h, int w, PoolSpec s, Output o) {
    unary(n, c, h, w, [=](Model& m, Img y) { return m.Pool(y, s); }, o);
  };
  pool("max 2x2s2", 3, 8, 10, PoolSpec{}, {"out", 3, 4, 5});
  // The output size rounds up here: 7 rows need a fourth window and 9 columns a fifth, each
  // reaching past the far edge. The even input above gives the same 4 x 5 without partial windows.
  pool("max 2x2s2 odd (extended)", 3, 7, 9, PoolSpec{}, {"out", 3, 4, 5});
  {
    PoolSpec a;
    a.method = 1;
    pool("ave 2x2s2", 3, 8, 10, a, {"out", 3, 4, 5});
    PoolSpec b;
    b.kh = b.kw = 3;
    b.top = b.bottom = b.left = b.right = 1;
    pool("max 3x3s2 pad", 2, 9, 9, b, {"out", 2, 5, 5});
    PoolSpec g;
    g.global = 1;
    g.method = 1;
    pool("global ave", 3, 6, 5, g, {"out", 3, 1, 1});
    // Changing g here does not disturb the average row already added, because pool copied the spec
    // into its builder.
    g.method = 0;
    pool("global max", 3, 6, 5, g, {"out", 3, 1, 1});
  }
  // Op 0 is the product, 1 the sum and 2 the maximum. At most three inputs are possible, since the
  // coefficients are copied from the first k entries of a three-value list.
  auto elt = [&](const char* n, int op, int k, bool coef, bool relu) {
    v.push_back({n, 3, 6, 7,
                 [=](Model& m) {
                   Img x = m.Input("data", 3, 6, 7);
                   std::vector<Img> ins;
                   // Each input is its own 1x1 convolution of the same data with its own seed, so
                   // the operands differ and a skipped or repeated one would change the result.
                   for (int i = 0; i < k; ++i) ins.push_back(m.Conv(x, Conv(3, 1, 1, 0, 1, 1, 20 + i)));
                   static const std::vector<float> c3{0.5f, -1.25f, 2.0f};
                   std::vector<float> cs(c3.begin(), c3.begin() + k);
                   Img y = m.Eltwise(ins, op, coef ? &cs : nullptr);
                   if (relu) m.Relu(y);
                   m.Output(y, "out");
                 },
                 Output{"out", 3, 6, 7}});
  };
  elt("eltwise sum", 1, 2, false, false);
  elt("eltwise sum coefficients", 1, 2, true, false);
  elt("eltwise sum three inputs", 1, 3, true, false);
  elt("eltwise product", 0, 2, false, false);
  elt("eltwise max three inputs", 2, 3, false, false);
  elt("eltwise sum + relu fused", 1, 2, true, true);
  elt("eltwise product + relu", 0, 2, false, true);
  v.push_back({"eltwise product 1x1 gate", 3, 6, 7, [](Model& m) { GateProduct(m, false); }, Output{"out", 4, 6, 7}});
  auto deconv = [&](const char* n, int framework, DeconvSpec s, int relu, int c, int h, int w) {
    // The inverse of the convolution size, less the cropped borders. The 2x2 stride 2 rows grow 5
    // x 6 to (5 - 1) * 2 + 2 = 10 by 12; the cropped 4x4 row grows 5 x 4 to 4 * 2 + 4 - 2 = 10 by
    // 8.
    const int oh = (h - 1) * s.sh + s.kh - s.top - s.bottom, ow = (w - 1) * s.sw + s.kw - s.left - s.right;
    v.push_back({n, c, h, w,
                 [=](Model& m) {
                   Img x = m.Input("data", c, h, w);
                   Img y = m.Deconv(x, s);
                   if (relu >= 0) m.Relu(y, relu, true, relu == 1 ? std::vector<float>{0.25f} : std::vector<float>{0.0f});
                   m.Output(y, "out");
                 },
                 Output{"out", s.co, oh, ow}, framework});
  };
  DeconvSpec d2;
  d2.co = 4;
  d2.w.seed = 3;
  deconv("deconv 2x2s2", 170, d2, -1, 3, 5, 6);
  deconv("deconv 2x2s2 output-first weights", 187, d2, -1, 3, 5, 6);
  deconv("deconv 2x2s2 + relu fused", 170, d2, 0, 3, 5, 6);
  DeconvSpec d4 = d2;
  d4.kh = d4.kw = 4;
  d4.top = d4.bottom = d4.left = d4.right = 1;
  deconv("deconv 4x4s2 cropped", 170, d4, -1, 2, 5, 4);
  DeconvSpec dg = d2;
  dg.co = 4;
  // Both the 4 input and the 4 output channels divide by the group count, leaving 2 of each per
  // group.
  dg.groups = 2;
  deconv("deconv 2x2s2 groups", 170, dg, -1, 4, 4, 5);
  for (int bias : {1})
    v.push_back({"inner product", 3, 5, 7,
                 [bias](Model& m) {
                   Img x = m.Input("data", 3, 5, 7);
                   mcnnw::Fill w, b;
                   w.seed = 51;
                   b.seed = 52;
                   m.Output(m.Fc(m.Conv(x, Conv(4, 3, 1, 1, 1, 1, 50)), 10, bias, w, b), "out");
                 },
                 Output{"out", 1, 1, 10}});
  v.push_back({"slice channels", 6, 5, 7,
               [](Model& m) {
                 Img x = m.Input("data", 6, 5, 7);
                 std::vector<Img> parts = m.Slice(m.Conv(x, Conv(6, 1, 1, 0, 1, 1, 60)), 768, {1, 3, 2});
                 // The parts have 1, 3 and 2 channels and cannot be added directly. Each goes
                 // through its own convolution to 2 channels, with seeds 61, 62 and 63, so a part
                 // taken from the wrong channels shows up in the sum.
                 std::vector<Img> scaled;
                 for (size_t k = 0; k < parts.size(); ++k)
                   scaled.push_back(m.Conv(parts[k], Conv(2, 1, 1, 0, 1, 1, 61 + static_cast<uint32_t>(k))));
                 m.Output(m.Eltwise(scaled, 1, nullptr), "out");
               },
               Output{"out", 2, 5, 7}});
  v.push_back({"concat channels", 3, 6, 7,
               [](Model& m) {
                 Img x = m.Input("data", 3, 6, 7);
                 Img a = m.Conv(x, Conv(3, 1, 1, 0, 1, 1, 31));
                 Img b = m.Conv(x, Conv(5, 3, 1, 1, 1, 1, 32));
                 // The channels add up to 3 + 3 + 5 = 11. The middle operand is the net input
                 // itself, so the concat is also checked on an image that no layer produced.
                 m.Output(m.Concat({a, x, b}, 768), "out");
               },
               Output{"out", 11, 6, 7}});
  for (int align : {0, 1})
    v.push_back({align ? "resize bilinear aligned" : "resize bilinear", 3, 5, 7,
                 [align](Model& m) {
                   Img x = m.Input("data", 3, 5, 7);
                   m.Output(m.ResizeBilinear(m.Conv(x, Conv(2, 1, 1, 0, 1, 1, 40)), 11, 13, align), "out");
                 },
                 Output{"out", 2, 11, 13}});
  return v;
}

// Keeps the shared device state alive over the whole program, so its
// programs are built once.
class KeepState : public ::testing::Environment {
 public:
  // Runs before the first test. Without a device keeper_ stays null, which TearDown may delete
  // without effect. The small net is only held, not run, so an empty Input is enough.
  void SetUp() override {
    if (!cltest::HaveDevice()) return;
    keeper_ = new cltest::GpuNet(
        [](Model& m) {
          Img x = m.Input("data", 1, 4, 4);
          m.Output(m.Conv(x, Conv(1, 1)), "out");
        },
        Input{});
  }
  void TearDown() override { delete keeper_; }

 private:
  cltest::GpuNet* keeper_ = nullptr;
};
::testing::Environment* const kKeep = ::testing::AddGlobalTestEnvironment(new KeepState);

class ClLayers : public ::testing::TestWithParam<Case> {};

// Runs one row on both engines with the same random input. The CPU result is the reference, and a
// failed build or run stops the test before the comparison, so stale or empty vectors are not
// compared.
TEST_P(ClLayers, MatchesCpuLayer) {
  CL_REQUIRE_DEVICE();
  const Case& k = GetParam();
  Input in;
  in.c = k.c;
  in.h = k.h;
  in.w = k.w;
  // The range covers both signs, so activations are exercised on either side of zero. The fixed
  // seed makes a failure repeatable.
  in.f32 = cltest::Random(static_cast<size_t>(k.c) * k.h * k.w, 5, -2.0f, 2.0f);
  std::vector<float> cpu, gpu;
  ASSERT_EQ(cltest::RunCpu(k.build, in, k.out, &cpu, k.framework), 0u);
  cltest::GpuNet g(k.build, in, k.framework);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.Run(in, k.out, &gpu), 0u);
  EXPECT_LE(cltest::RelDiff(gpu, cpu), kTol) << k.name;
  // A second forward enqueues the same bound kernels and gives the same result.
  std::vector<float> again;
  ASSERT_EQ(g.Run(in, k.out, &again), 0u);
  EXPECT_EQ(again, gpu);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so the rest is
// replaced: "conv3x3 + relu fused" becomes conv3x3___relu_fused. The results must stay unique, so
// two rows may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Families, ClLayers, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string s = info.param.name;
  for (char& c : s)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
});

// The device takes the gate in either place (the CPU engine wants the full
// map first); both orders give the CPU product. A gate whose channel count
// differs from the map's is refused when the net is built.
TEST(ClGateProduct, EitherOrderMatchesTheCpuProduct) {
  CL_REQUIRE_DEVICE();
  Input in;
  in.c = 3;
  in.h = 6;
  in.w = 7;
  in.f32 = cltest::Random(3 * 6 * 7, 9, -2.0f, 2.0f);
  const Output o{"out", 4, 6, 7};
  std::vector<float> cpu, gpu;
  // The reference is built with the gate second and the device net below with the gate first. Both
  // use the same seeds, and a product does not depend on operand order, so the results are
  // comparable.
  ASSERT_EQ(cltest::RunCpu([](Model& m) { GateProduct(m, false); }, in, o, &cpu), 0u);
  cltest::GpuNet g([](Model& m) { GateProduct(m, true); }, in);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.Run(in, o, &gpu), 0u);
  EXPECT_LE(cltest::RelDiff(gpu, cpu), kTol);
  // The convolution gives 4 channels while the pooled input keeps its 3, so the gate is 3 x 1 x 1
  // against a 4 x 6 x 7 map. The refusal is seen through ok(), with no forward run.
  cltest::GpuNet bad(
      [](Model& m) {
        Img x = m.Input("data", 3, 6, 7);
        PoolSpec p;
        p.global = 1;
        p.method = 1;
        m.Output(m.Eltwise({m.Conv(x, Conv(4, 1)), m.Pool(x, p)}, 0, nullptr), "out");
      },
      in);
  EXPECT_FALSE(bad.ok());
}

}  // namespace
