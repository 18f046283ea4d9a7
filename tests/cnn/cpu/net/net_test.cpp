// The CPU net: models written with the model writer, built by the builder
// and run by the forward loop, against OpenCV DNN running the same layers
// and weights; the figures of the depth network; both layer tables; the
// thread count; outputs; refusals of malformed blobs.
#include <gtest/gtest.h>

#include "common/simd_switch.h"

#include <opencv2/dnn.hpp>

#include <cstring>
#include <memory>
#include <omp.h>
#include <sys/resource.h>

#include "cnn/core/mcnn_blob.h"
#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_conv_lanes.h"
#include "cnn/cpu/mcnn_conv_packs.h"
#include "cnn/cpu/mcnn_conv_tiles.h"
#include "cnn/cpu/mcnn_net.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_pond.h"
#include "platform/mmem.h"
#include "cnn/cpu/mcnn_supernet_cpu.h"
#include "mcnn_builtin_nets.h"
#include "platform/android_log.h"
#include "mcnn_model_writer.h"
#include "support/cnn_layer_check.h"
#include "support/fixtures.h"
#include "support/heap_count.h"
#include "support/paths.h"

namespace {

using vltest::CnnMap;

const float kMean[3] = {128, 128, 128}, kOnes[3] = {1, 1, 1};

struct Blobs {
  std::vector<float> proto;
  std::vector<uint8_t> weights;
};

Blobs Of(const mcnnw::Model& m) { return Blobs{m.Proto(), m.Weights()}; }

SuperNetInf Descriptor(const Blobs& b, u32 pixFmt = 2) {
  SuperNetInf d{};
  d.iStructSize = sizeof d;
  d.iInpImgNum = 1;
  d.iProtoLen = static_cast<u32>(b.proto.size());
  d.pfModelProto = b.proto.data();
  d.pvdModelParam = b.weights.data();
  d.iParamLen = b.weights.size();
  std::strcpy(d.astInpImgInf[0].acImgName, "data");
  d.astInpImgInf[0].iMeanFlag = 1;
  d.astInpImgInf[0].iPixFmt = pixFmt;
  d.astInpImgInf[0].pfMean = kMean;
  d.astInpImgInf[0].pfNorm = kOnes;
  return d;
}

u32 Build(const Blobs& b, PST_MCNNNET* net, u32 pixFmt = 2) {
  const SuperNetInf d = Descriptor(b, pixFmt);
  return mcCreateNet(d.pfModelProto, d.pvdModelParam, d.iProtoLen, d.iParamLen, 1, d.astInpImgInf, net);
}

SuperNetImg Img(const char* name, i32 elem, i32 C, i32 H, i32 W, void* data, i32 rowPitch = 0, i32 planePitch = 0) {
  SuperNetImg e{};
  e.iElemType = elem;
  std::strncpy(e.acImgName, name, MCNN_NAME_LEN);
  e.iImgChnl = C;
  e.iImgHgt = H;
  e.iImgWth = W;
  e.iRowPitch = rowPitch ? rowPitch : W;
  e.iPlanePitch = planePitch ? planePitch : W * H;
  e.pvdData = data;
  return e;
}

// A small U-shaped model: conv, relu, pool, conv, relu, batch norm, deconv,
// concat, conv.
mcnnw::Model Unet(int H, int W) {
  mcnnw::Model m(170, 3);
  auto x = m.Input("data", 3, H, W);
  mcnnw::ConvSpec c1;
  c1.co = 6;
  c1.top = c1.bottom = c1.left = c1.right = 1;
  c1.w.seed = 1;
  c1.b.seed = 2;
  auto a = m.Conv(x, c1);
  m.Relu(a);
  auto p = m.Pool(a, mcnnw::PoolSpec{});
  mcnnw::ConvSpec c2 = c1;
  c2.co = 8;
  c2.w.seed = 3;
  auto b = m.Conv(p, c2);
  m.Relu(b);
  // Batch norm in place: multipliers first, then the added terms.
  m.BatchNorm(b, {0.5f, -1.25f, 2.0f, 0.75f, 1.5f, -0.5f, 1.0f, 3.0f}, {0.1f, 0.2f, -0.3f, 0.4f, -0.5f, 0.6f, 0.7f, -0.8f});
  mcnnw::DeconvSpec d;
  d.co = 6;
  d.w.seed = 4;
  d.b.seed = 5;
  auto u = m.Deconv(b, d);
  auto cat = m.Concat({u, a}, 768);
  mcnnw::ConvSpec c3;
  c3.co = 2;
  c3.kh = c3.kw = 1;
  c3.w.seed = 6;
  c3.b.seed = 7;
  m.Output(m.Conv(cat, c3), "out");
  return m;
}

// Weight records of the model, read back in layer order.
struct Reader {
  const std::vector<uint8_t>& w;
  size_t at = 0;
  int32_t I() {
    int32_t v;
    std::memcpy(&v, &w[at], 4);
    at += 4;
    return v;
  }
  cv::Mat F(int n, const std::vector<int>& shape) {
    cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F);
    std::memcpy(m.ptr<float>(), &w[at], 4 * static_cast<size_t>(n));
    at += 4 * static_cast<size_t>(n);
    return m;
  }
};

cv::Mat DnnUnet(const Blobs& b, const cv::Mat& input, int H, int W) {
  Reader r{b.weights};
  cv::dnn::Net net;
  auto conv = [&](const char* name, int ci, int co, int k, int pad) {
    cv::dnn::LayerParams lp;
    lp.type = "Convolution";
    lp.name = name;
    lp.set("kernel_size", k);
    lp.set("pad", pad);
    lp.set("num_output", co);
    r.I();
    lp.blobs.push_back(r.F(r.I(), {co, ci, k, k}));
    lp.blobs.push_back(r.F(r.I(), {1, co}));
    return lp;
  };
  auto relu = [&](const char* name) {
    cv::dnn::LayerParams lp;
    lp.type = "ReLU";
    lp.name = name;
    r.at += 4;  // the one slope of the record
    return lp;
  };
  cv::dnn::LayerParams l1 = conv("c1", 3, 6, 3, 1);
  const int c1 = net.addLayerToPrev("c1", "Convolution", l1);
  cv::dnn::LayerParams r1 = relu("r1");
  net.addLayerToPrev("r1", "ReLU", r1);
  cv::dnn::LayerParams pl;
  pl.set("pool", "max");
  pl.set("kernel_size", 2);
  pl.set("stride", 2);
  net.addLayerToPrev("p", "Pooling", pl);
  cv::dnn::LayerParams l2 = conv("c2", 6, 8, 3, 1);
  net.addLayerToPrev("c2", "Convolution", l2);
  cv::dnn::LayerParams r2 = relu("r2");
  net.addLayerToPrev("r2", "ReLU", r2);
  cv::dnn::LayerParams bn;
  bn.set("bias_term", true);
  bn.blobs.push_back(r.F(r.I(), {1, 8}));  // multipliers
  bn.blobs.push_back(r.F(r.I(), {1, 8}));  // added terms
  net.addLayerToPrev("bn", "Scale", bn);
  cv::dnn::LayerParams dl;
  dl.set("kernel_size", 2);
  dl.set("stride", 2);
  dl.set("num_output", 6);
  r.I();
  dl.blobs.push_back(r.F(r.I(), {8, 6, 2, 2}));
  dl.blobs.push_back(r.F(r.I(), {1, 6}));
  const int d = net.addLayerToPrev("d", "Deconvolution", dl);
  cv::dnn::LayerParams cl;
  cl.set("axis", 1);
  const int cat = net.addLayer("cat", "Concat", cl);
  net.connect(d, 0, cat, 0);
  net.connect(c1 + 1, 0, cat, 1);  // the ReLU (in place on c1's output)
  cv::dnn::LayerParams l3 = conv("c3", 12, 2, 1, 0);
  net.addLayerToPrev("c3", "Convolution", l3);
  (void)H;
  (void)W;
  net.setInput(input);
  return net.forward().clone();
}

// The node list of the pond planner, driven step by step.
struct Nodes {
  McnnImgNode* head = nullptr;
  i32 count = 0, counter = 0;
  ~Nodes() {
    while (head) {
      McnnImgNode* n = head->pstNext;
      MMemFree(0, head);
      head = n;
    }
  }
  u32 Get(McnnImage* r) { return mcGetImgFromImgNodeList(r, &counter, &count, &head); }
  u32 Throw(i32 k) { return mcThrowImgToImgList(k, count, head); }
};

McnnImage Rec(i32 c, i32 h, i32 w, u32 idWord) {
  McnnImage r{};
  r.iImgDim = 3;
  r.iImgID = idWord;
  r.iImgChnl = c;
  r.iImgHgt = h;
  r.iImgWth = w;
  r.iImgPitch = McnnPitchOf(h, w);
  return r;
}

TEST(PondSteps, NodesGrowUntilTwoThenFirstFitAndAreHandedBackByIndex) {
  Nodes l;
  McnnImage a = Rec(2, 4, 4, 0x700005u);
  ASSERT_EQ(l.Get(&a), MCNN_OK);
  EXPECT_EQ(a.iImgID, 0x701005u);  // node 1 in bits 12-19; id and role stay
  EXPECT_EQ(l.count, 1);
  ASSERT_EQ(l.Throw(1), MCNN_OK);
  // A single node is never reused, even when free and large enough.
  McnnImage b = Rec(2, 4, 4, 0x6u);
  ASSERT_EQ(l.Get(&b), MCNN_OK);
  EXPECT_EQ(McnnImgNodeIndex(b.iImgID), 2u);
  EXPECT_EQ(l.count, 2);
  // From two nodes on: the first free node whose pitch x channels holds the
  // record; a larger record than any free node gets a new one.
  McnnImage big = Rec(3, 4, 4, 0x7u);
  ASSERT_EQ(l.Get(&big), MCNN_OK);
  EXPECT_EQ(McnnImgNodeIndex(big.iImgID), 3u);
  McnnImage fits = Rec(1, 5, 6, 0x8u);  // 32 floats = node 1's 2 x 16
  ASSERT_EQ(l.Get(&fits), MCNN_OK);
  EXPECT_EQ(McnnImgNodeIndex(fits.iImgID), 1u);
  EXPECT_EQ(l.head->iUsed, 1);
  ASSERT_EQ(l.Throw(2), MCNN_OK);
  ASSERT_EQ(l.Throw(3), MCNN_OK);
  McnnImage next = Rec(1, 4, 4, 0x9u);
  ASSERT_EQ(l.Get(&next), MCNN_OK);
  EXPECT_EQ(McnnImgNodeIndex(next.iImgID), 2u);
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.Throw(9), MCNN_ERR_THROW_IMAGE);

  Nodes one;
  McnnImage h = Rec(1, 2, 2, 0x1u);
  ASSERT_EQ(one.Get(&h), MCNN_OK);
  EXPECT_EQ(one.Throw(2), MCNN_ERR_THROW_IMAGE);  // the single node must carry the index
  EXPECT_EQ(Nodes().Throw(1), MCNN_ERR_THROW_IMAGE);
}

TEST(PondSteps, IndexLimitAndFailedNodeAllocations) {
  Nodes l;
  McnnImage r = Rec(1, 2, 2, 0x1u);
  l.counter = MCNN_MAX_POND_NODES;  // the next node would be 256
  EXPECT_EQ(l.Get(&r), MCNN_ERR_MODEL);
  EXPECT_EQ(l.count, 0);
  l.counter = 0;
  for (i32 have = 0; have < 3; ++have) {
    {
      vltest::AllocFailure af(1);
      // A list of one node answers its own code; empty or longer lists the model's.
      EXPECT_EQ(mcAddImgNode(&r, &l.counter, &l.count, &l.head), have == 1 ? MCNN_ERR_NODE_LIST : MCNN_ERR_MODEL)
          << have;
    }
    EXPECT_EQ(l.count, have);
    ASSERT_EQ(mcAddImgNode(&r, &l.counter, &l.count, &l.head), MCNN_OK);
    EXPECT_EQ(McnnImgNodeIndex(r.iImgID), static_cast<u32>(have + 1));
  }
}

TEST(CpuNet, RunsLikeOpenCvDnnOnTheSameLayersAndWeights) {
  const int H = 20, W = 24;
  mcnnw::Model m = Unet(H, W);
  const Blobs b = Of(m);
  PST_MCNNNET net = nullptr;
  ASSERT_EQ(Build(b, &net), 0u);
  const std::vector<u8> px = vltest::RandomBytes(static_cast<size_t>(H) * W * 3, 21);
  std::vector<float> out(2 * H * W, -1);
  SuperNetImg in = Img("data", 1, 3, H, W, const_cast<u8*>(px.data())), o = Img("out", 116, 2, H, W, out.data());
  ASSERT_EQ(mcNetForward(1, &in, 4, net, 1, &o), 0u);
  // DNN gets the planes with the mean taken off.
  const int sz[4] = {1, 3, H, W};
  cv::Mat blob(4, sz, CV_32F);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < H * W; ++i) blob.ptr<float>()[c * H * W + i] = px[static_cast<size_t>(i) * 3 + c] - 128.0f;
  const cv::Mat dnn = DnnUnet(b, blob, H, W);
  double worst = 0;
  for (int i = 0; i < 2 * H * W; ++i) worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - dnn.ptr<float>()[i]));
  EXPECT_LT(worst, 1e-3);
  // The same bytes with every thread count and both CPU paths.
  std::vector<float> again(out.size());
  o.pvdData = again.data();
  // Some of this net's layers are small enough to run alone: with teams
  // sized by the count only, every layer splits its work at every count.
  for (int byWork : {1, 0}) {
    McnnLayerThreads_SizeByWork(byWork);
    vltest::ForEachPath([&](VlPath) {
      for (int t : {1, 2, 3, 4, 7}) {
        std::fill(again.begin(), again.end(), 0.0f);
        ASSERT_EQ(mcNetForward(1, &in, t, net, 1, &o), 0u);
        EXPECT_TRUE(vltest::CnnSameBytes(again, out)) << t << " threads, sized by work " << byWork;
      }
    });
  }
  McnnLayerThreads_SizeByWork(1);
  // The second table's entries give the same values up to the order of sums.
  for (i32 i = 0; i < net->iLayerNum; ++i)
    net->pstLayerUnitHead[i].pfnLayerExe = mcLayerExeTable_st[net->pstLayerUnitHead[i].iLayerType - MCNN_LAYER_FIRST];
  ASSERT_EQ(mcNetForward(1, &in, 4, net, 1, &o), 0u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(again[i], out[i], 1e-4);
  mcReleaseNet(&net);
  EXPECT_EQ(net, nullptr);
}

// A convolution followed by an in-place activation of its output takes the
// activation into its bands: every kind and slope form, on the convolution
// forms whose bands apply it (output-channel lanes with and without a
// remainder, four-channel groups, stride 2, a 1 x 1 stride-2 copy) and on
// those that leave it to its own layer (rows and columns, groups, an
// out-of-place activation), with 1, 4 and 8 threads and small layers on full
// teams or alone: the same bytes as every activation run as its own layer on
// one thread.
TEST(CpuNet, ActivationsTakenIntoConvolutionBandsGiveTheLayersBytes) {
  struct Act {
    const char* what;
    int type;
    std::vector<float> slopes;
  };
  const int C = 24;
  std::vector<float> perChannel(C);
  for (int c = 0; c < C; ++c) perChannel[c] = 0.125f * static_cast<float>(c) - 1.0f;
  const Act acts[] = {{"relu", 0, {0.0f}},         {"prelu one slope", 1, {0.25f}},
                      {"prelu per channel", 1, perChannel}, {"prelu type 2", 2, {-0.5f}},
                      {"relu6", 3, {0.0f}}};
  struct Shape {
    const char* what;
    int co, kh, kw, s, groups, pad;
    bool inPlace, folds;
  };
  const Shape shapes[] = {{"3x3 lanes", 16, 3, 3, 1, 1, 1, true, true},
                          {"3x3 lanes remainder", 24, 3, 3, 1, 1, 1, true, true},
                          {"3x3 stride 2", 24, 3, 3, 2, 1, 1, true, true},
                          {"1x1 groups of four", 5, 1, 1, 1, 1, 0, true, true},
                          {"1x1 stride 2", 12, 1, 1, 2, 1, 0, true, true},
                          {"5x5 four-channel groups", 6, 5, 5, 1, 1, 2, true, true},
                          {"rows and columns", 8, 1, 3, 1, 1, 0, true, false},
                          {"two groups", 8, 3, 3, 1, 2, 1, true, false},
                          {"out of place", 16, 3, 3, 1, 1, 1, false, false}};
  const int H = 21, W = 19, Ci = 4;
  const std::vector<u8> px = vltest::RandomBytes(static_cast<size_t>(H) * W * 3, 77);
  for (const Shape& sh : shapes)
    for (const Act& a : acts) {
      SCOPED_TRACE(testing::Message() << sh.what << ", " << a.what);
      // Framework 187 places an activation either way.
      mcnnw::Model m(sh.inPlace ? 170 : 187, 3);
      auto x = m.Input("data", 3, H, W);
      mcnnw::ConvSpec c0;  // spreads the input over more channels
      c0.co = Ci;
      c0.kh = c0.kw = 1;
      c0.w.seed = 11;
      c0.b.seed = 12;
      auto x4 = m.Conv(x, c0);
      mcnnw::ConvSpec cs;
      cs.co = sh.co;
      cs.kh = sh.kh;
      cs.kw = sh.kw;
      cs.sh = cs.sw = sh.s;
      cs.groups = sh.groups;
      cs.top = cs.bottom = cs.left = cs.right = sh.pad;
      cs.w.seed = 13;
      cs.b.seed = 14;
      auto y = m.Conv(x4, cs);
      std::vector<float> slopes = a.slopes;
      if (slopes.size() > 1) slopes.resize(static_cast<size_t>(sh.co));
      auto z = m.Relu(y, a.type, sh.inPlace, slopes);
      m.Output(z, "out");
      const Blobs b = Of(m);
      PST_MCNNNET net = nullptr;
      ASSERT_EQ(Build(b, &net), 0u);
      const int OH = (H + 2 * sh.pad - sh.kh) / sh.s + 1, OW = (W + 2 * sh.pad - sh.kw) / sh.s + 1;
      std::vector<float> want(static_cast<size_t>(sh.co) * OH * OW, -7.0f), got(want.size());
      SuperNetImg in = Img("data", 1, 3, H, W, const_cast<u8*>(px.data()));
      SuperNetImg o = Img("out", 116, sh.co, OH, OW, want.data());
      McnnForward_FoldActivations(0);
      ASSERT_EQ(mcNetForward(1, &in, 1, net, 1, &o), 0u);
      McnnForward_FoldActivations(1);
      // The input reaches both sides of each kind's bends: zeros below 0,
      // sixes above 6, few zeros where negative sums take a slope.
      size_t zeros = 0, sixes = 0;
      for (float v : want) {
        zeros += v == 0.0f;
        sixes += v == 6.0f;
      }
      if (a.type == 1 || a.type == 2) {
        EXPECT_LT(zeros, want.size() / 20);
      } else {
        EXPECT_GT(zeros, want.size() / 20);
      }
      if (a.type == 3) {
        EXPECT_GT(sixes, 0u);
      }
      o.pvdData = got.data();
      for (int byWork : {1, 0}) {
        McnnLayerThreads_SizeByWork(byWork);
        for (int t : {1, 4, 8}) {
          std::fill(got.begin(), got.end(), -7.0f);
          const u64 before = McnnForward_Folded();
          ASSERT_EQ(mcNetForward(1, &in, t, net, 1, &o), 0u);
          EXPECT_EQ(McnnForward_Folded() - before, sh.folds ? 1u : 0u) << t;
          EXPECT_TRUE(vltest::CnnSameBytes(got, want)) << t << " threads, sized by work " << byWork;
        }
      }
      McnnLayerThreads_SizeByWork(1);
      mcReleaseNet(&net);
    }
}

// A convolution's bands take over the plain sum of two images after it (the
// residual join), with or without an activation between: once a forward has
// fixed the buffers, every thread count, on the lanes (8+ channels, a group
// tail at 13 and 24) and on the column tiles (5 channels), on both CPU
// paths, with either operand order, gives the bytes of each layer run on its
// own on one thread.
// A sum whose buffer is the one the convolution reads (the forward gave it
// the then free input of the convolution) stays a layer of its own unless
// the convolution reads a bordered copy instead; so do a weighted sum, a
// maximum and a sum of three.
TEST(CpuNet, ConvolutionsTakeOverTheResidualSumWithTheSumLayersBytes) {
  struct Case {
    const char* what;
    int co, k;
    bool relu, convFirst;
    int op;            // 1 sum, 2 maximum
    bool weighted, three, aliased;
    bool folds;
  };
  const Case cases[] = {{"3x3 relu lanes", 16, 3, true, false, 1, false, false, false, true},
                        {"3x3 linear lanes tail", 13, 3, false, false, 1, false, false, false, true},
                        {"1x1 relu two groups", 24, 1, true, true, 1, false, false, false, true},
                        {"3x3 column tiles", 5, 3, true, true, 1, false, false, false, true},
                        {"1x1 linear column tiles", 5, 1, false, false, 1, false, false, false, true},
                        {"sum in the input's buffer", 24, 1, true, false, 1, false, false, true, false},
                        {"sum in the padded input's buffer", 24, 3, false, true, 1, false, false, true, true},
                        {"weighted", 16, 3, true, false, 1, true, false, false, false},
                        {"maximum", 16, 3, true, false, 2, false, false, false, false},
                        {"three operands", 16, 3, false, false, 1, false, true, false, false}};
  const int H = 21, W = 19;
  const std::vector<u8> px = vltest::RandomBytes(static_cast<size_t>(H) * W * 3, 91);
  // Run through the layers on their own before each checked forward, so
  // that a value the bands fail to write keeps another frame's sum.
  const std::vector<u8> other = vltest::RandomBytes(px.size(), 92);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mcnnw::Model m(170, 3);
    auto in = m.Input("data", 3, H, W);
    mcnnw::ConvSpec cx;
    cx.co = c.co;
    cx.kh = cx.kw = 1;
    cx.w.seed = 21;
    cx.b.seed = 22;
    auto x = m.Conv(in, cx);
    // The reduce step: as wide as the sum when the sum is to find its
    // buffer free, narrower otherwise.
    mcnnw::ConvSpec cr = cx;
    cr.co = c.aliased ? c.co : (c.co + 1) / 2;
    cr.w.seed = 23;
    cr.b.seed = 24;
    auto r = m.Relu(m.Conv(x, cr));
    mcnnw::ConvSpec ce;
    ce.co = c.co;
    ce.kh = ce.kw = c.k;
    ce.top = ce.bottom = ce.left = ce.right = c.k / 2;
    ce.w.seed = 25;
    ce.b.seed = 26;
    auto e = m.Conv(r, ce);
    if (c.relu) e = m.Relu(e, 1, true, {0.25f});
    const std::vector<float> coef = {0.5f, 2.0f};
    std::vector<mcnnw::Img> ops = c.convFirst ? std::vector<mcnnw::Img>{e, x} : std::vector<mcnnw::Img>{x, e};
    if (c.three) ops.push_back(x);
    m.Output(m.Eltwise(ops, c.op, c.weighted ? &coef : nullptr), "out");
    const Blobs b = Of(m);
    PST_MCNNNET net = nullptr;
    ASSERT_EQ(Build(b, &net), 0u);
    std::vector<float> want(static_cast<size_t>(c.co) * H * W, -7.0f), got(want.size());
    SuperNetImg im = Img("data", 1, 3, H, W, const_cast<u8*>(px.data()));
    SuperNetImg o = Img("out", 116, c.co, H, W, want.data());
    McnnForward_FoldActivations(0);
    ASSERT_EQ(mcNetForward(1, &im, 1, net, 1, &o), 0u);
    McnnForward_FoldActivations(1);
    if (c.aliased) {
      // The case's point: the sum writes where the convolution before it reads.
      const McnnLayerUnit* L = net->pstLayerUnitHead;
      const i32 sum = net->iLayerNum - 1, conv = c.relu ? sum - 2 : sum - 1;
      ASSERT_EQ(L[sum].iLayerType, static_cast<u32>(MCNN_LAYER_ELTWISE));
      ASSERT_EQ(L[conv].iLayerType, static_cast<u32>(MCNN_LAYER_CONV));
      ASSERT_EQ(L[sum].stOutTensor.pstTensData[0].pfImgData, L[conv].stInpTensor.pstTensData[0].pfImgData);
    }
    o.pvdData = got.data();
    for (VlPath path : vltest::kCpuPaths) {
      for (int byWork : {1, 0}) {
        SCOPED_TRACE(vltest::PathName(path));
        vltest::PathGuard guard(path);
        McnnLayerThreads_SizeByWork(byWork);
        for (int t : {1, 4, 8}) {
          SuperNetImg om = Img("data", 1, 3, H, W, const_cast<u8*>(other.data()));
          McnnForward_FoldActivations(0);
          ASSERT_EQ(mcNetForward(1, &om, t, net, 1, &o), 0u);
          McnnForward_FoldActivations(1);
          std::fill(got.begin(), got.end(), -7.0f);
          const u64 before = McnnForward_FoldedSums();
          ASSERT_EQ(mcNetForward(1, &im, t, net, 1, &o), 0u);
          EXPECT_EQ(McnnForward_FoldedSums() - before, c.folds ? 1u : 0u) << t;
          EXPECT_TRUE(vltest::CnnSameBytes(got, want)) << t << " threads, sized by work " << byWork;
        }
      }
    }
    McnnLayerThreads_SizeByWork(1);
    mcReleaseNet(&net);
    // A fresh net's first forward, whose buffers are still being handed
    // out, runs the sum as a layer of its own.
    ASSERT_EQ(Build(b, &net), 0u);
    std::fill(got.begin(), got.end(), -7.0f);
    const u64 before = McnnForward_FoldedSums();
    ASSERT_EQ(mcNetForward(1, &im, 8, net, 1, &o), 0u);
    EXPECT_EQ(McnnForward_FoldedSums() - before, 0u);
    EXPECT_TRUE(vltest::CnnSameBytes(got, want)) << "first forward";
    mcReleaseNet(&net);
  }
}

TEST(CpuNet, SecondRunTakesNewInputsAndOutputsLandInTheCallersLayout) {
  mcnnw::Model m = Unet(8, 8);
  const Blobs b = Of(m);
  PST_MCNNNET net = nullptr;
  ASSERT_EQ(Build(b, &net), 0u);
  const std::vector<u8> a = vltest::RandomBytes(8 * 8 * 3, 1), c = vltest::RandomBytes(8 * 8 * 3, 2);
  std::vector<float> outA(128), outC(128), big(3 * 10 * 12, 42.0f);
  SuperNetImg in = Img("data", 1, 3, 8, 8, const_cast<u8*>(a.data())), o = Img("out", 116, 2, 8, 8, outA.data());
  ASSERT_EQ(mcNetForward(1, &in, 0, net, 1, &o), 0u);
  EXPECT_EQ(net->iForwardCount, 1);
  in.pvdData = const_cast<u8*>(c.data());
  o.pvdData = outC.data();
  ASSERT_EQ(mcNetForward(1, &in, 0, net, 1, &o), 0u);
  EXPECT_FALSE(vltest::CnnSameBytes(outA, outC));
  in.pvdData = const_cast<u8*>(a.data());
  // A larger entry takes the output at the top left of each plane; the rest stays.
  SuperNetImg wide = Img("out", 116, 3, 10, 11, big.data(), 12, 120);
  ASSERT_EQ(mcNetForward(1, &in, 0, net, 1, &wide), 0u);
  for (int ch = 0; ch < 2; ++ch)
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        const float v = big[ch * 120 + y * 12 + x];
        if (y < 8 && x < 8)
          EXPECT_EQ(v, outA[ch * 64 + y * 8 + x]);
        else
          EXPECT_EQ(v, 42.0f);
      }
  for (int i = 240; i < 360; ++i) EXPECT_EQ(big[i], 42.0f);
  // A smaller entry, an unknown output name, a duplicate name: 4105.
  SuperNetImg tiny = Img("out", 116, 1, 8, 8, big.data());
  EXPECT_EQ(mcNetForward(1, &in, 0, net, 1, &tiny), 0x1009u);
  SuperNetImg other = Img("other", 116, 2, 8, 8, big.data());
  EXPECT_EQ(mcNetForward(1, &in, 0, net, 1, &other), 0x1009u);
  SuperNetImg none = Img("nothing", 1, 3, 8, 8, const_cast<u8*>(a.data()));
  EXPECT_EQ(mcNetForward(1, &none, 0, net, 1, &o), 0x1007u);
  mcReleaseNet(&net);
}

// A repeated forward takes the layers' padded copies and work blocks from
// the net's keeper: no heap block of a padded copy's size or more (the
// library's, OpenCV's and the C++ library's counted alike), no new block in
// the keeper, and the bytes of the first forward and of a fresh net's. A
// refused allocation in a repeated forward is still reported, and the next
// forward finds the keeper as it was.
TEST(CpuNet, RepeatedForwardTakesItsWorkBlocksFromTheNetsKeeper) {
  if (!vltest::HeapCount::Available()) GTEST_SKIP() << "no heap counter in this build";
  constexpr int H = 48, W = 40;
  const Blobs b = Of(Unet(H, W));
  const std::vector<u8> px = vltest::RandomBytes(H * W * 3, 9);
  // The smallest padded copy: the second convolution's input, 6 planes of
  // (H / 2 + 2) x (W / 2 + 2) floats.
  const size_t least = 6 * (H / 2 + 2) * (W / 2 + 2) * sizeof(float);
  for (i32 threads : {1, 4}) {
    SCOPED_TRACE(threads);
    auto forward = [&](PST_MCNNNET net, std::vector<float>* out) {
      out->assign(2 * H * W, -1.0f);
      SuperNetImg in = Img("data", 1, 3, H, W, const_cast<u8*>(px.data()));
      SuperNetImg o = Img("out", 116, 2, H, W, out->data());
      return mcNetForward(1, &in, threads, net, 1, &o);
    };
    PST_MCNNNET fresh = nullptr, net = nullptr;
    ASSERT_EQ(Build(b, &fresh), 0u);
    ASSERT_EQ(Build(b, &net), 0u);
    ASSERT_NE(net->hKeepMem, 0u);
    std::vector<float> ref, out;
    ASSERT_EQ(forward(fresh, &ref), 0u);
    mcReleaseNet(&fresh);
    ASSERT_EQ(forward(net, &out), 0u);
    EXPECT_TRUE(vltest::CnnSameBytes(out, ref));
    long kept = 0;
    MMemKeepGetInfo(net->hKeepMem, nullptr, &kept);
    EXPECT_GT(kept, 0);
    for (int call = 2; call <= 3; ++call) {
      SCOPED_TRACE(call);
      long n;
      {
        vltest::HeapCount blocks(least);
        ASSERT_EQ(forward(net, &out), 0u);
        n = blocks.Stop();
      }
      EXPECT_EQ(n, 0);
      long now = 0;
      MMemKeepGetInfo(net->hKeepMem, nullptr, &now);
      EXPECT_EQ(now, kept);
      EXPECT_TRUE(vltest::CnnSameBytes(out, ref));
    }
    {
      vltest::AllocFailure af(1, true);
      EXPECT_NE(forward(net, &out), 0u);
    }
    ASSERT_EQ(forward(net, &out), 0u);
    EXPECT_TRUE(vltest::CnnSameBytes(out, ref));
    long now = 0;
    MMemKeepGetInfo(net->hKeepMem, nullptr, &now);
    EXPECT_EQ(now, kept);
    mcReleaseNet(&net);
  }
}

TEST(CpuNet, VectorOutputsReshapeIntoChannelsAndFullConvolution) {
  // FC output of 10 values into an entry of 10 channels of 1 x 1 and back.
  mcnnw::Model m(170, 3);
  auto x = m.Input("data", 3, 4, 4);
  auto f = m.Fc(x, 10, 1, mcnnw::Fill{3}, mcnnw::Fill{4});
  m.Output(f, "out");
  const Blobs b = Of(m);
  PST_MCNNNET net = nullptr;
  ASSERT_EQ(Build(b, &net), 0u);
  const std::vector<u8> px = vltest::RandomBytes(48, 5);
  std::vector<float> flat(10), chans(10 * 4, -1);
  SuperNetImg in = Img("data", 1, 3, 4, 4, const_cast<u8*>(px.data()));
  SuperNetImg o1 = Img("out", 116, 1, 1, 10, flat.data());
  ASSERT_EQ(mcNetForward(1, &in, 0, net, 1, &o1), 0u);
  SuperNetImg o2 = Img("out", 116, 10, 1, 1, chans.data(), 1, 4);
  ASSERT_EQ(mcNetForward(1, &in, 0, net, 1, &o2), 0u);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(chans[k * 4], flat[k]);
  mcReleaseNet(&net);
}

TEST(DepthNet, FiguresOfItsBlobs) {
  mcnnw::Model m(1, 3, 1, 1, 31, 0);
  mcnnw::BuildDepthNet(m, false);
  const Blobs b = Of(m);
  ASSERT_EQ(b.proto.size(), 2919u);
  const float head[7] = {1, 1, 1, 31, 0, 3, 138};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(b.proto[k], head[k]);
  EXPECT_EQ(b.proto[2883], static_cast<float>(MCNN_PROTO_MARKER));
  EXPECT_EQ(b.weights.size(), 1269920u);
  int32_t flag, count;
  std::memcpy(&flag, b.weights.data(), 4);
  std::memcpy(&count, b.weights.data() + 4, 4);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(count, 7 * 7 * 4 * 19);
  SuperNetInf d = Descriptor(b);
  d.iInpImgNum = 2;
  std::strcpy(d.astInpImgInf[1].acImgName, "premask");
  d.astInpImgInf[1].iPixFmt = 4;
  PST_MCNNNET net = nullptr;
  ASSERT_EQ(mcCreateNet(d.pfModelProto, d.pvdModelParam, d.iProtoLen, d.iParamLen, 2, d.astInpImgInf, &net), 0u);
  EXPECT_EQ(net->iFramework, 170);
  EXPECT_EQ(net->iNetInpImgNum, 2);
  EXPECT_EQ(net->pstNetInputImgIDMapTable[0].iImgID, 0x87700Cu);
  EXPECT_EQ(net->pstNetInputImgIDMapTable[1].iImgID, 0x87700Du);
  EXPECT_EQ(net->pstNetOutputImgIDMapTable[0].iImgID, 0x77706Au);
  EXPECT_TRUE(McnnNameEqual(net->pstNetOutputImgIDMapTable[0].acImgName, "3out"));
  // The 43 ReLU layers work in place on their input's node.
  int relus = 0;
  for (i32 i = 0; i < net->iLayerNum; ++i) {
    const McnnLayerUnit& u = net->pstLayerUnitHead[i];
    if (u.iLayerType != MCNN_LAYER_RELU) continue;
    ++relus;
    EXPECT_EQ(u.iOutPlace, 0u);
    EXPECT_EQ(u.stOutTensor.pstTensData[0].iImgID & 0xFFFFF, u.stInpTensor.pstTensData[0].iImgID & 0xFFFFF);
  }
  EXPECT_EQ(relus, 43);
  // Buffers are shared: far fewer than the net's 95 images.
  EXPECT_GT(net->iImgPondNum, 0);
  EXPECT_LT(net->iImgPondNum, 30);
  const std::vector<u8> px = vltest::RandomBytes(160 * 160 * 3, 8), mask(160 * 160, 255);
  std::vector<float> out(2 * 160 * 160);
  SuperNetImg ins[2] = {Img("data", 1, 3, 160, 160, const_cast<u8*>(px.data())),
                        Img("premask", 1, 1, 160, 160, const_cast<u8*>(mask.data()))};
  SuperNetImg o = Img("3out", 116, 2, 160, 160, out.data());
  ASSERT_EQ(mcNetForward(2, ins, 4, net, 1, &o), 0u);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  mcReleaseNet(&net);
}

TEST(CpuNet, FrameworkWordOneAndPlatformWord) {
  mcnnw::Model m = Unet(8, 8);
  Blobs b = Of(m);
  b.proto[0] = 1;
  PST_MCNNNET net = nullptr;
  ASSERT_EQ(Build(b, &net), 0u);
  EXPECT_EQ(net->iFramework, 170);
  mcReleaseNet(&net);
  b.proto[5] = 0;
  EXPECT_EQ(Build(b, &net), 0xFFFFFFFFu);
  EXPECT_EQ(net, nullptr);
}

// Every prefix of either blob is refused without reading past it (the
// sanitizer build would see a read beyond the copy).
TEST(CpuNet, TruncatedBlobsAreRefusedWithinTheirLength) {
  mcnnw::Model m = Unet(8, 8);
  const Blobs b = Of(m);
  for (size_t n = 0; n < b.proto.size(); n += 3) {
    Blobs t{std::vector<float>(b.proto.begin(), b.proto.begin() + n), b.weights};
    PST_MCNNNET net = nullptr;
    EXPECT_NE(Build(t, &net), 0u) << n;
    EXPECT_EQ(net, nullptr);
  }
  for (size_t n = 0; n < b.weights.size(); n += 37) {
    Blobs t{b.proto, std::vector<uint8_t>(b.weights.begin(), b.weights.begin() + n)};
    PST_MCNNNET net = nullptr;
    EXPECT_NE(Build(t, &net), 0u) << n;
  }
  // Corrupted words anywhere never crash the builder.
  std::mt19937 rng(3);
  for (int k = 0; k < 300; ++k) {
    Blobs t = b;
    const size_t at = rng() % t.proto.size();
    const float vals[] = {-1.0f, 0.0f, 1e9f, 65536.0f, static_cast<float>(rng() % 300), static_cast<float>(0x5503)};
    t.proto[at] = vals[rng() % 6];
    PST_MCNNNET net = nullptr;
    if (Build(t, &net) == 0) {
      std::vector<u8> px(8 * 8 * 3, 1);
      std::vector<float> out(2 * 64);
      SuperNetImg in = Img("data", 1, 3, 8, 8, px.data()), o = Img("out", 116, 2, 8, 8, out.data());
      mcNetForward(1, &in, 1, net, 1, &o);
      mcReleaseNet(&net);
    }
  }
}

TEST(CpuNet, WeightCountsMustFitTheirRoom) {
  auto elt = [](int op, int m) {
    mcnnw::Model md(170, 3);
    auto x = md.Input("data", 3, 4, 4);
    std::vector<uint8_t> w;
    mcnnw::Model::PutI32(&w, m);
    mcnnw::Model::PutFloats(&w, std::vector<float>(m, 1.0f));
    auto o = md.NewImage(3, 4, 4);
    md.Raw(MCNN_LAYER_ELTWISE, {static_cast<float>(op), 1}, {x}, {o}, {}, w);
    md.Output(o, "out");
    return Of(md);
  };
  PST_MCNNNET net = nullptr;
  EXPECT_EQ(Build(elt(3, 3), &net), 0u);  // three coefficients fit 32 bytes
  mcReleaseNet(&net);
  EXPECT_EQ(Build(elt(3, 9), &net), 0x100Au);  // nine do not
  EXPECT_EQ(Build(elt(4, 64), &net), 0x100Au);
  auto norm = [](int shared, int n) {
    mcnnw::Model md(170, 3);
    auto x = md.Input("data", 3, 4, 4);
    md.Output(md.Normalize(x, 0, 1, shared, 1e-6f, std::vector<float>(n, 1.0f)), "out");
    return Of(md);
  };
  EXPECT_EQ(Build(norm(1, 1), &net), 0u);
  mcReleaseNet(&net);
  EXPECT_EQ(Build(norm(1, 3), &net), 0x100Au);
  EXPECT_EQ(Build(norm(0, 3), &net), 0u);
  mcReleaseNet(&net);
  EXPECT_EQ(Build(norm(0, 4), &net), 0x100Au);
  EXPECT_EQ(Build(norm(2, 1), &net), 0x100Au);
  // A sum of three inputs with two coefficients; with none it sums.
  mcnnw::Model s(170, 3);
  auto x = s.Input("data", 3, 4, 4);
  std::vector<float> two = {1, 1};
  s.Output(s.Eltwise({x, x, x}, 1, &two), "out");
  EXPECT_EQ(Build(Of(s), &net), 0x100Au);
  mcnnw::Model s0(170, 3);
  auto y = s0.Input("data", 3, 4, 4);
  s0.Output(s0.Eltwise({y, y, y}, 1, nullptr), "out");
  ASSERT_EQ(Build(Of(s0), &net), 0u);
  const std::vector<u8> px = vltest::RandomBytes(48, 4);
  std::vector<float> out(48);
  SuperNetImg in = Img("data", 1, 3, 4, 4, const_cast<u8*>(px.data())), o = Img("out", 116, 3, 4, 4, out.data());
  ASSERT_EQ(mcNetForward(1, &in, 1, net, 1, &o), 0u);
  EXPECT_EQ(out[5], 3.0f * (px[15] - 128.0f));
  mcReleaseNet(&net);
}

long PeakRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Count words of the proto that claim arrays far larger than the blob holds
// (a ReLU slope count of 2^29 - 32 once sized and zeroed a 2 GiB block):
// refused, by the block's bound or by the loader's check against the blob,
// and no block of that size is ever made.
TEST(CpuNet, CountsTheBlobCannotBackAreRefusedBeforeTheBlockIsMade) {
  struct Case {
    const char* what;
    int code;
    float count;
    int nIn;
    u32 expect;
  };
  const float beyondBound = 536870880.0f, withinBound = 1e8f;  // 2 GiB and 400 MB of floats
  const Case cases[] = {
      {"relu slopes", MCNN_LAYER_RELU, beyondBound, 1, 0x1004u},
      {"relu slopes", MCNN_LAYER_RELU, withinBound, 1, 0x100Au},
      {"prior-box sizes", MCNN_LAYER_PRIORBOX, withinBound, 2, 0x100Au},
      {"proposal ratios", MCNN_LAYER_PROPOSAL, withinBound, 3, 0x100Au},
  };
  for (const Case& c : cases) {
    std::vector<float> before;
    if (c.code == MCNN_LAYER_RELU) before = {0, c.count};
    if (c.code == MCNN_LAYER_PRIORBOX) before = {c.count, 0, 0, 0, 0, 1, 1, 1, 1, 8, 8, 0, 0, 0.5f, 2};
    if (c.code == MCNN_LAYER_PROPOSAL) before = {16, 16, 10, 5, 0.7f, 1, c.count, 0, 3};
    mcnnw::Model md(170, 3);
    auto x = md.Input("data", 3, 8, 8);
    std::vector<uint8_t> w;
    mcnnw::Model::PutI32(&w, static_cast<int32_t>(c.count));
    mcnnw::Model::PutFloats(&w, std::vector<float>(64, 0.5f));
    auto o = md.NewImage(3, 8, 8);
    md.Raw(c.code, before, std::vector<mcnnw::Img>(c.nIn, x), {o}, {}, w);
    md.Output(o, "out");
    const long rssBefore = PeakRssKb();
    PST_MCNNNET net = nullptr;
    EXPECT_EQ(Build(Of(md), &net), c.expect) << c.what << " " << c.count;
    EXPECT_EQ(net, nullptr);
    EXPECT_LT(PeakRssKb() - rssBefore, 128L * 1024) << c.what << " " << c.count;
  }
  // The same layer with a count its input allows and the blob holds builds.
  for (int n : {1, 3}) {
    mcnnw::Model md(170, 3);
    auto x = md.Input("data", 3, 8, 8);
    md.Output(md.Relu(x, 0, true, std::vector<float>(n, 0.25f)), "out");
    PST_MCNNNET net = nullptr;
    EXPECT_EQ(Build(Of(md), &net), 0u) << n;
    mcReleaseNet(&net);
    // One float short of the count.
    Blobs b = Of(md);
    b.weights.resize(b.weights.size() - 4);
    EXPECT_EQ(Build(b, &net), 0x100Au) << n;
  }
}

// The builder plans a framework-17 pooling output by the floor rule,
// floor((pads - kernel + size) / stride + 1) on each side: that size builds,
// one more or one less on either side is refused. An 8 x 7 map, 2 x 2 windows
// of stride 2 (7 columns: 2.5 + 1, floored), then with a right pad of 1.
TEST(CpuNet, FrameworkSeventeenPoolingSizeInTheBuilder) {
  struct Case {
    int right, oh, ow;
    u32 expect;
  };
  const Case cases[] = {{0, 4, 3, 0u},       {0, 4, 4, 0x1004u}, {0, 4, 2, 0x1004u}, {0, 5, 3, 0x1004u},
                        {0, 3, 3, 0x1004u}, {1, 4, 4, 0u},       {1, 4, 3, 0x1004u}, {1, 4, 5, 0x1004u}};
  for (const Case& c : cases) {
    mcnnw::Model m(17, 3);
    auto x = m.Input("data", 3, 8, 7);
    mcnnw::PoolSpec ps;
    ps.right = c.right;
    ps.padTerm = c.right ? 1 : 0;
    ps.oh = c.oh;
    ps.ow = c.ow;
    m.Output(m.Pool(x, ps), "out");
    PST_MCNNNET net = nullptr;
    EXPECT_EQ(Build(Of(m), &net), c.expect) << c.right << " " << c.oh << "x" << c.ow;
    if (net) {
      // The planned size runs: every window's maximum.
      std::vector<u8> px = vltest::RandomBytes(8 * 7 * 3, 13);
      std::vector<float> out(static_cast<size_t>(3) * c.oh * c.ow);
      SuperNetImg in = Img("data", 1, 3, 8, 7, px.data()), o = Img("out", 116, 3, c.oh, c.ow, out.data());
      ASSERT_EQ(mcNetForward(1, &in, 1, net, 1, &o), 0u);
      for (int ch = 0; ch < 3; ++ch)
        for (int y = 0; y < c.oh; ++y)
          for (int xx = 0; xx < c.ow; ++xx) {
            float best = -1e30f;
            for (int dy = 0; dy < 2; ++dy)
              for (int dx = 0; dx < 2; ++dx) {
                const int sy = 2 * y + dy, sx = 2 * xx + dx;
                // Outside the map: the zero pad (or nothing beyond it).
                const float v = sy < 8 && sx < 7 ? px[(sy * 7 + sx) * 3 + ch] - 128.0f : (sx < 7 + c.right ? 0.0f : -1e30f);
                best = std::max(best, v);
              }
            ASSERT_EQ(out[(ch * c.oh + y) * c.ow + xx], best) << ch << " " << y << " " << xx;
          }
    }
    mcReleaseNet(&net);
  }
}

TEST(CpuNet, BuilderRefusals) {
  PST_MCNNNET net = nullptr;
  // A device-only layer code.
  mcnnw::Model g(170, 3);
  auto x = g.Input("data", 3, 4, 4);
  auto o = g.NewImage(3, 4, 4);
  g.Raw(MCNN_LAYER_GPU_16, {}, {x}, {o}, {}, {});
  g.Output(o, "out");
  EXPECT_EQ(Build(Of(g), &net), 0x1004u);
  // An upsample count that differs between blob and proto.
  mcnnw::Model u(170, 3);
  auto y = u.Input("data", 3, 4, 4);
  std::vector<uint8_t> w;
  mcnnw::Model::PutI32(&w, 2);
  mcnnw::Model::PutFloats(&w, {1, 1});
  auto uo = u.NewImage(3, 8, 8);
  u.Raw(MCNN_LAYER_UPSAMPLE, {2, 1}, {y}, {uo}, {}, w);
  u.Output(uo, "out");
  EXPECT_EQ(Build(Of(u), &net), 0x100Au);
  // Half-precision conv weights: the layer builds, its forward fails.
  mcnnw::Model h(170, 3);
  auto z = h.Input("data", 3, 4, 4);
  std::vector<uint8_t> hw;
  mcnnw::Model::PutI32(&hw, static_cast<int32_t>(MCNN_WEIGHT_FLAG_HALF));
  auto ho = h.NewImage(2, 4, 4);
  h.Raw(MCNN_LAYER_CONV, {1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {z}, {ho}, {}, hw);
  h.Output(ho, "out");
  ASSERT_EQ(Build(Of(h), &net), 0u);
  const std::vector<u8> px(48, 3);
  std::vector<float> out(32);
  SuperNetImg in = Img("data", 1, 3, 4, 4, const_cast<u8*>(px.data())), oo = Img("out", 116, 2, 4, 4, out.data());
  EXPECT_EQ(mcNetForward(1, &in, 1, net, 1, &oo), 2u);
  mcReleaseNet(&net);
  // The descriptor's input count must match the proto's.
  mcnnw::Model um = Unet(8, 8);
  const Blobs ub = Of(um);
  const SuperNetInf d = Descriptor(ub);
  EXPECT_EQ(mcCreateNet(d.pfModelProto, d.pvdModelParam, d.iProtoLen, d.iParamLen, 2, d.astInpImgInf, &net), 0x1004u);
  // An output name the map has but no layer marks: the first forward fails
  // its output copy.
  Blobs nb = ub;
  for (size_t k = nb.proto.size() - 11; k < nb.proto.size(); ++k)
    if (k == nb.proto.size() - 11) nb.proto[k] = static_cast<float>(0x777FFFu);
  ASSERT_EQ(Build(nb, &net), 0u);
  EXPECT_LT(net->iInnerNetOutImgNum, net->iNetOutImgNum);
  std::vector<u8> p8(8 * 8 * 3);
  std::vector<float> o8(128);
  SuperNetImg i8 = Img("data", 1, 3, 8, 8, p8.data()), oo8 = Img("out", 116, 2, 8, 8, o8.data());
  EXPECT_EQ(mcNetForward(1, &i8, 1, net, 1, &oo8), 0x1009u);
  mcReleaseNet(&net);
}

// An output the name map knows but no output record carries (the other
// record names one image twice) is logged and passed over; the others are
// still copied.
TEST(CpuNet, AnOutputWithoutItsRecordIsLoggedAndTheOthersCopied) {
  McnnNet net{};
  McnnImgIDMap map[2] = {};
  map[0].iImgID = 5;
  std::strcpy(map[0].acImgName, "a");
  map[1].iImgID = 6;
  std::strcpy(map[1].acImgName, "b");
  std::vector<float> data = {1, 2, 3, 4};
  McnnImage recs[2] = {};
  for (McnnImage& r : recs) {
    r.iImgID = 5;
    r.iImgDim = 1;
    r.iImgChnl = r.iImgHgt = 1;
    r.iImgWth = 4;
    r.pfImgData = data.data();
  }
  net.iNetOutImgNum = net.iInnerNetOutImgNum = 2;
  net.pstNetOutputImgIDMapTable = map;
  net.pstNetOutImgArray = recs;
  std::vector<float> outA(4, -1.0f), outB(4, -1.0f);
  SuperNetImg o[2] = {Img("b", 116, 1, 1, 4, outB.data()), Img("a", 116, 1, 1, 4, outA.data())};
  vltest::LogCapture log;
  EXPECT_EQ(mcGetTheNetOutImgData(2, o, &net), 0u);
  EXPECT_EQ(outA, data);
  EXPECT_EQ(outB, std::vector<float>(4, -1.0f));
  bool logged = false;
  for (const std::string& l : log.Lines()) logged |= l.find("Cant Find Matching Output Image: b") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(net.iForwardCount, 1);
}

// Convolutions the lanes form runs (3 x 3 at strides 1 and 2, 1 x 1 at
// strides 1 and 2, 9 to 24 output channels) around two it does not take
// packed from the build: a grouped layer (8 output channels a group) and
// one of 7 output channels.
mcnnw::Model LanesNet(int H, int W) {
  mcnnw::Model m(170, 3);
  auto x = m.Input("data", 3, H, W);
  auto conv = [&](const mcnnw::Img& in, int co, int k, int s, int groups, uint32_t seed) {
    mcnnw::ConvSpec c;
    c.co = co;
    c.kh = c.kw = k;
    c.sh = c.sw = s;
    c.groups = groups;
    c.top = c.bottom = c.left = c.right = k / 2;
    c.w.seed = seed;
    c.b.seed = seed + 100;
    return m.Conv(in, c);
  };
  auto a = conv(x, 16, 3, 1, 1, 1);
  m.Relu(a);
  auto b = conv(a, 24, 3, 2, 1, 2);
  auto c = conv(b, 18, 1, 1, 1, 3);
  auto d = conv(c, 16, 3, 1, 2, 4);
  auto e = conv(d, 9, 1, 2, 1, 5);
  m.Output(conv(e, 7, 1, 1, 1, 6), "out");
  return m;
}

constexpr int kLanesPacked = 4;  // units of LanesNet with a pack

struct LanesRun {
  const std::vector<u8>* px;
  int H, W;
  std::vector<float> Forward(PST_MCNNNET net, int threads) const {
    const int OH = ((H + 1) / 2 + 1) / 2, OW = ((W + 1) / 2 + 1) / 2;
    std::vector<float> out(static_cast<size_t>(7) * OH * OW, -1.0f);
    SuperNetImg in = Img("data", 1, 3, H, W, const_cast<u8*>(px->data())), o = Img("out", 116, 7, OH, OW, out.data());
    EXPECT_EQ(mcNetForward(1, &in, threads, net, 1, &o), 0u);
    return out;
  }
};

// A built net packs its lanes layers once; every forward reads the packs and
// gives the bytes of a net that packs on every call and of the plain loops,
// at every thread count, and a second forward on other pixels gives what a
// fresh net gives on them.
TEST(CpuNet, LanesWeightsPackedAtBuildGiveThePerCallBytes) {
  if (!mcnn_tiles::VectorFormAllowed()) GTEST_SKIP() << "no vector form on this host";
  // Where the NEON twin runs the direct kernels (it reads the weight rows as
  // they are) no net packs anything.
  if (VlSimd_Path(VL_K_CNN_CONV_DIRECT) == VL_PATH_NEON) GTEST_SKIP() << "the NEON twin packs nothing";
  const int H = 13, W = 30;
  const Blobs b = Of(LanesNet(H, W));
  PST_MCNNNET net = nullptr, perCall = nullptr;
  ASSERT_EQ(Build(b, &net), 0u);
  ASSERT_EQ(Build(b, &perCall), 0u);
  int packs = 0;
  for (i32 i = 0; i < net->iLayerNum; ++i) {
    const McnnLanePack* p = mcLanePackOf(net, i);
    if (!p) continue;
    ++packs;
    EXPECT_EQ(net->pstLayerUnitHead[i].iLayerType, static_cast<u32>(MCNN_LAYER_CONV));
    EXPECT_GE(p->Co, 9);
  }
  EXPECT_EQ(packs, kLanesPacked);
  mcReleaseLanePacks(perCall);
  EXPECT_EQ(perCall->pvdLanePacks, nullptr);
  const std::vector<u8> pxA = vltest::RandomBytes(static_cast<size_t>(H) * W * 3, 31);
  const std::vector<u8> pxB = vltest::RandomBytes(static_cast<size_t>(H) * W * 3, 32);
  const LanesRun A{&pxA, H, W}, B{&pxB, H, W};
  mcnn_tiles::SetVectorForm(false);
  const std::vector<float> plainA = A.Forward(perCall, 1), plainB = B.Forward(perCall, 1);
  mcnn_tiles::SetVectorForm(true);
  for (int t : {1, 4, 8}) {
    SCOPED_TRACE(testing::Message() << t << " threads");
    for (const LanesRun* r : {&A, &B}) {
      const std::vector<float>& plain = r == &A ? plainA : plainB;
      const u64 before = mcnn_lanes::PrepackedCalls();
      const std::vector<float> got = r->Forward(net, t);
      EXPECT_EQ(mcnn_lanes::PrepackedCalls() - before, static_cast<u64>(kLanesPacked));
      // Nothing stays armed once a forward is back.
      for (i32 i = 0; i < net->iLayerNum; ++i) {
        if (const McnnLanePack* p = mcLanePackOf(net, i)) {
          EXPECT_EQ(mcnn_lanes::Prepacked(p->kernel, p->Co, p->C, p->taps), nullptr) << "unit " << i;
        }
      }
      const u64 mid = mcnn_lanes::PrepackedCalls();
      EXPECT_TRUE(vltest::CnnSameBytes(r->Forward(perCall, t), got));
      EXPECT_EQ(mcnn_lanes::PrepackedCalls(), mid);
      EXPECT_TRUE(vltest::CnnSameBytes(got, plain));
      PST_MCNNNET fresh = nullptr;
      ASSERT_EQ(Build(b, &fresh), 0u);
      EXPECT_TRUE(vltest::CnnSameBytes(r->Forward(fresh, t), got));
      mcReleaseNet(&fresh);
    }
  }
  mcReleaseNet(&perCall);
  mcReleaseNet(&net);
}

// An armed pack answers only the kernel and the channel and tap counts it
// was made for; disarmed, nothing.
TEST(CpuNet, ArmedLanesPackAnswersOnlyItsOwnKernel) {
  const float kernel[2] = {}, packed[1] = {};
  struct Case {
    const float* kernel;
    i32 Co, C, taps;
    bool found;
  };
  const Case cases[] = {{kernel, 16, 3, 9, true},      {kernel + 1, 16, 3, 9, false}, {kernel, 17, 3, 9, false},
                        {kernel, 16, 4, 9, false},     {kernel, 16, 3, 1, false},     {nullptr, 16, 3, 9, false}};
  mcnn_lanes::Arm(kernel, 16, 3, 9, packed);
  for (const Case& c : cases)
    EXPECT_EQ(mcnn_lanes::Prepacked(c.kernel, c.Co, c.C, c.taps), c.found ? packed : nullptr)
        << c.Co << " " << c.C << " " << c.taps;
  mcnn_lanes::Arm(nullptr, 0, 0, 0, nullptr);
  EXPECT_EQ(mcnn_lanes::Prepacked(kernel, 16, 3, 9), nullptr);
}

// The packs are the build's last block: when it cannot be had the build
// answers no memory and hands out nothing.
TEST(CpuNet, LanesPackAllocationFailureFailsTheBuild) {
  if (!mcnn_tiles::VectorFormAllowed()) GTEST_SKIP() << "no vector form on this host";
  const Blobs b = Of(LanesNet(9, 9));
  long count;
  {
    vltest::AllocFailure af(1L << 40);
    PST_MCNNNET net = nullptr;
    ASSERT_EQ(Build(b, &net), 0u);
    count = af.Count();
    mcReleaseNet(&net);
  }
  PST_MCNNNET net = nullptr;
  {
    vltest::AllocFailure af(count);
    EXPECT_EQ(Build(b, &net), static_cast<u32>(MCNN_ERR_NO_MEMORY));
    EXPECT_EQ(af.Count(), count);
  }
  EXPECT_EQ(net, nullptr);
}

TEST(CpuNet, AllocationFailuresLeaveNoNetBehind) {
  mcnnw::Model m = Unet(8, 8);
  const Blobs b = Of(m);
  const long n = vltest::CnnAllocFailureSweep([&] {
    PST_MCNNNET net = nullptr;
    const u32 st = Build(b, &net);
    if (st != 0) {
      EXPECT_EQ(net, nullptr);
    }
    mcReleaseNet(&net);
    return st;
  });
  EXPECT_GT(n, 10);
  // And a forward whose layers cannot allocate reports it.
  PST_MCNNNET net = nullptr;
  ASSERT_EQ(Build(b, &net), 0u);
  const std::vector<u8> px = vltest::RandomBytes(8 * 8 * 3, 6);
  std::vector<float> out(128);
  SuperNetImg in = Img("data", 1, 3, 8, 8, const_cast<u8*>(px.data())), o = Img("out", 116, 2, 8, 8, out.data());
  ASSERT_EQ(mcNetForward(1, &in, 1, net, 1, &o), 0u);
  const std::vector<float> ref = out;
  for (long k = 1; k <= 12; ++k) {
    u32 st;
    long count;
    {
      vltest::AllocFailure af(k);
      st = mcNetForward(1, &in, 1, net, 1, &o);
      count = af.Count();
    }
    if (count < k) break;
    if (st == 0) {
      EXPECT_TRUE(vltest::CnnSameBytes(out, ref)) << k;  // a fallback gave the same result
    }
  }
  mcReleaseNet(&net);
}

TEST(SuperNetCpu, CreateForwardReleaseOverSeveralNets) {
  mcnnw::Model m = Unet(8, 8);
  const Blobs good = Of(m);
  Blobs bad = good;
  bad.proto[5] = 0;
  SuperNetInf two[2] = {Descriptor(good), Descriptor(bad)};
  vltest::LogCapture log(ANDROID_LOG_INFO);
  EXPECT_EQ(mcSuperNetCLCreate(2, two), nullptr);
  EXPECT_EQ(mcSuperNetCLCreate(1, nullptr), nullptr);
  two[1] = Descriptor(good);
  PST_MCNNNETCL* nets = mcSuperNetCLCreate(2, two);
  ASSERT_NE(nets, nullptr);
  const std::vector<u8> px = vltest::RandomBytes(8 * 8 * 3, 7);
  std::vector<float> o1(128), o2(128);
  SuperNetInOut io[2] = {};
  for (int k = 0; k < 2; ++k) {
    io[k].iInpImgNum = 1;
    io[k].iOutImgNum = 1;
    io[k].astInpImg[0] = Img("data", 1, 3, 8, 8, const_cast<u8*>(px.data()));
    io[k].astOutImg[0] = Img("out", 116, 2, 8, 8, k ? o2.data() : o1.data());
  }
  // The first net fails (an unknown input name), the second still runs.
  std::strcpy(io[0].astInpImg[0].acImgName, "nothing");
  EXPECT_EQ(mcSuperNetCLForward(nets, 2, io), 0x1007u);
  EXPECT_NE(o2[0], 0.0f);
  int lines = 0;
  for (const auto& l : log.Lines()) lines += l.find("iNetIdx:") != std::string::npos;
  EXPECT_GE(lines, 3);  // the failed create, then both forwards
  EXPECT_EQ(mcSuperNetCLForward(nets, 2, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(mcSuperNetCLForward(nullptr, 2, io), 0xFFFFFFFFu);
  EXPECT_EQ(mcSuperNetCLForward(nets, 0, io), 0u);
  mcSuperNetCLRelease(2, nets);
  mcSuperNetCLRelease(2, nullptr);
}

TEST(LayerThreads, AskedCountAloneAndAShareOfTheProcessorsTogether) {
  {
    McnnLayerThreads a(0);
    EXPECT_EQ(a.Count(), std::min(4, omp_get_num_procs()));
    EXPECT_EQ(McnnLayersRunning(), 1);
    std::vector<std::unique_ptr<McnnLayerThreads>> more;
    for (int k = 0; k < 7; ++k) more.push_back(std::make_unique<McnnLayerThreads>(4));
    EXPECT_EQ(more.back()->Count(), std::max(1, std::min(4, omp_get_num_procs() / 8)));
  }
  EXPECT_EQ(McnnLayersRunning(), 0);
}

// Below twice kMcnnWorkPerThread a layer runs alone; above, on two threads
// and one more per kMcnnWorkPerMember, up to the count it asked for.
TEST(LayerThreads, SmallWorkRunsAloneOtherWorkTakesAThreadPerShare) {
  const i32 full = std::min(4, omp_get_num_procs());
  struct Case {
    uint64_t work;
    i32 count;
  };
  const uint64_t m = kMcnnWorkPerMember;
  for (const Case c : {Case{0, 1}, Case{2 * kMcnnWorkPerThread - 1, 1}, Case{2 * kMcnnWorkPerThread, std::min(full, 2)},
                       Case{3 * kMcnnWorkPerThread, std::min(full, 2)}, Case{3 * m - 1, std::min(full, 2)},
                       Case{3 * m, std::min(full, 3)}, Case{4 * m - 1, std::min(full, 3)}, Case{4 * m, full},
                       Case{UINT64_MAX, full}}) {
    McnnLayerThreads t(4, c.work);
    EXPECT_EQ(t.Count(), c.count) << c.work;
    EXPECT_EQ(omp_get_max_threads(), c.count) << c.work;
  }
  McnnLayerThreads_SizeByWork(0);
  EXPECT_EQ(McnnLayerThreads(4, 0).Count(), full);
  McnnLayerThreads_SizeByWork(1);
  // Values and work units of a layer: 2 x 3 x 5 in, a 7-value vector out.
  const McnnImage in{3, 0, 2, 3, 5, 16, nullptr}, out{1, 0, 9, 9, 7, 0, nullptr};
  EXPECT_EQ(McnnValues(in), 30u);
  EXPECT_EQ(McnnValues(out), 7u);
  EXPECT_EQ(McnnLayerWork(in, out, 10), 10u * 7 + 4 * (30 + 7));
}

}  // namespace
