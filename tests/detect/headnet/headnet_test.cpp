// Head network: the parsed layer list, the forward pass against OpenCV DNN
// reading the same darknet network, the convolution twins and bands, the
// parser's rules and messages, the generator and the layer library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "cnn/cpu/mcnn_conv_lanes.h"
#include "detect/detect_data.h"
#include "detect/qhd_config.h"
#include "detect/qhd_detect.h"
#include "detect/qhd_net.h"
#include "detect/qhd_region.h"
#include "platform/mmem.h"
#include "support/detectors/detector_fixtures.h"
#include "support/fixtures.h"
#include "support/head_darknet.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

struct NetGuard {
  DetNet* net;
  explicit NetGuard(DetNet* n) : net(n) {}
  ~NetGuard() { NetCfg_FreeNet(net, 0); }
};

// Parses text with stderr captured; returns the network and the messages.
DetNet* ParseCaptured(const std::string& text, std::string* err) {
  testing::internal::CaptureStderr();
  DetNet* net = NetCfg_Parse(text.c_str(), 0);
  *err = testing::internal::GetCapturedStderr();
  return net;
}

// A smooth random 208 x 208 x 3 input in [0, 1].
std::vector<float> SmoothInput(uint32_t seed) {
  cv::Mat img = vltest::RandomMat(208, 208, CV_8UC3, seed);
  cv::GaussianBlur(img, img, cv::Size(9, 9), 3);
  std::vector<float> in(3 * 208 * 208);
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 208; ++r)
      for (int c = 0; c < 208; ++c) in[(k * 208 + r) * 208 + c] = img.at<cv::Vec3b>(r, c)[k] / 255.0f;
  return in;
}

}  // namespace

TEST(HeadNetParse, EmbeddedTextGivesTheTabledLayers) {
  std::string err;
  NetGuard g(ParseCaptured(g_qhdConfigText, &err));
  ASSERT_NE(g.net, nullptr);
  EXPECT_EQ(err.find("Using default"), std::string::npos) << err;
  const DetNet& n = *g.net;
  EXPECT_EQ(n.h, 208);
  EXPECT_EQ(n.w, 208);
  EXPECT_EQ(n.c, 3);
  EXPECT_EQ(n.inputs, 208 * 208 * 3);
  struct Row {
    int kind, size, outW, outC, act;
  };
  const Row rows[] = {{0, 3, 208, 8, 7},  {2, 2, 104, 8, 0},  {0, 3, 104, 16, 7}, {2, 2, 52, 16, 0},
                      {0, 3, 52, 24, 7},  {2, 2, 26, 24, 0},  {0, 3, 26, 32, 7},  {0, 3, 26, 64, 7},
                      {0, 1, 26, 32, 7},  {0, 3, 26, 64, 7},  {2, 2, 13, 64, 0},  {0, 3, 13, 96, 7},
                      {0, 1, 13, 48, 7},  {0, 3, 13, 96, 7},  {0, 1, 13, 54, 3},  {14, 0, 13, 54, 0}};
  ASSERT_EQ(n.n, 16);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const DetLayer& l = n.layers[i];
    EXPECT_EQ(l.kind, rows[i].kind);
    EXPECT_EQ(l.outW, rows[i].outW);
    EXPECT_EQ(l.outH, rows[i].outW);
    EXPECT_EQ(l.outC, rows[i].outC);
    EXPECT_EQ(l.batch, 1);
    if (l.kind == DET_LAYER_CONV) {
      EXPECT_EQ(l.size, rows[i].size);
      EXPECT_EQ(l.pad, rows[i].size / 2);
      EXPECT_EQ(l.activation, rows[i].act);
      EXPECT_EQ(l.batchNormalize, i == 14 ? 0 : 1);
      EXPECT_EQ(l.forward, &ConvLayer_Forward);
    }
    if (l.kind == DET_LAYER_MAXPOOL) {
      EXPECT_EQ(l.forward, &MaxpoolLayer_Forward);
    }
  }
  const DetLayer& r = n.layers[15];
  EXPECT_EQ(r.n, 9);
  EXPECT_EQ(r.classes, 1);
  EXPECT_EQ(r.coords, 4);
  EXPECT_EQ(r.softmax, 1);
  EXPECT_EQ(r.forward, &RegionLayer_Forward);
  EXPECT_FLOAT_EQ(r.biases[0], 0.118f * 13);
  EXPECT_FLOAT_EQ(r.biases[1], 0.144f * 13);
  EXPECT_NEAR(r.biases[0], 1.534, 1e-6);
  EXPECT_NEAR(r.biases[1], 1.872, 1e-6);
  EXPECT_FLOAT_EQ(r.biases[17], 0.340f * 13);
  EXPECT_EQ(n.output, r.output);
  EXPECT_EQ(n.outputs, 13 * 13 * 54);
  // The table is consumed exactly by the eleven convolutions.
  i64 count = 0;
  const float* table = DetectData_HeadWeights(&count);
  EXPECT_EQ(count, 157742);
  EXPECT_EQ(DetNet_LoadWeights(g.net, table, count), count);
  EXPECT_EQ(DetNet_LoadWeights(g.net, table, count - 1), -1);
}

namespace {

// Every layer of the network with the built-in table (whose objectness is
// constant and far below the threshold: nothing passes) or the fixture's
// (some predictions pass) against OpenCV's darknet reader.
void CheckLayersAgainstDarknet(bool fixture) {
  std::string err;
  NetGuard g(ParseCaptured(g_qhdConfigText, &err));
  ASSERT_NE(g.net, nullptr);
  i64 count = 0;
  const float* table = DetectData_HeadWeights(&count);
  if (fixture) {
    table = vltest::FixtureHeadWeights().data();
    ASSERT_EQ(static_cast<i64>(vltest::FixtureHeadWeights().size()), count);
  }
  ASSERT_EQ(DetNet_LoadWeights(g.net, table, count), count);
  cv::dnn::Net ref = vltest::HeadDarknetNet(*g.net, table);
  std::vector<float> in = SmoothInput(7);
  const int sz[] = {1, 3, 208, 208};
  ref.setInput(cv::Mat(4, sz, CV_32F, in.data()).clone());
  // Darknet names: conv_i, then leaky_(i+1) after a leaky convolution;
  // pool_i; the region layer's output is detection_out.
  std::vector<std::string> names;
  std::vector<int> index;
  for (int i = 0; i < g.net->n; ++i) {
    const DetLayer& l = g.net->layers[i];
    if (l.kind == DET_LAYER_CONV)
      names.push_back(l.activation == DET_ACT_LEAKY ? "leaky_" + std::to_string(i + 1) : "conv_" + std::to_string(i));
    else if (l.kind == DET_LAYER_MAXPOOL)
      names.push_back("pool_" + std::to_string(i));
    else
      names.push_back("detection_out");
    index.push_back(i);
  }
  std::vector<cv::Mat> outs;
  ref.forward(outs, names);
  vltest::ScopedPool pool(4);
  QhdHandle fake{};
  fake.pool = pool.get();
  const i32 st = DetNet_Forward(g.net, in.data(), &fake);
  MMemFree(0, fake.packScratch.block);  // the handle's kept block is its owner's to free
  ASSERT_EQ(st, DET_NET_OK);
  for (size_t j = 0; j + 1 < names.size(); ++j) {
    SCOPED_TRACE(names[j]);
    const DetLayer& l = g.net->layers[index[j]];
    ASSERT_EQ(static_cast<int>(outs[j].total()), l.outputs);
    double worst = 0;
    for (int e = 0; e < l.outputs; ++e) worst = std::max(worst, std::fabs(double(outs[j].ptr<float>()[e]) - l.output[e]));
    EXPECT_LT(worst, 1e-4);
  }
  // Region: the same box-major order. Objectness and class probability
  // (OpenCV multiplies by the objectness and cuts at the text's 0.6); the
  // centres decode alike, and OpenCV divides the anchors by the grid where
  // this network's anchors are already in grid units.
  const DetLayer& r = g.net->layers[15];
  const cv::Mat& det = outs.back();
  ASSERT_EQ(det.rows, 1521);
  ASSERT_EQ(det.cols, 6);
  std::vector<DetBox> boxes(1521);
  std::vector<float> probData(1521);
  std::vector<float*> probs(1521);
  for (int i = 0; i < 1521; ++i) probs[i] = &probData[i];
  Region_GetBoxes(r, 1, 1, probs.data(), boxes.data(), 0.7f);
  int passed = 0;
  for (int b = 0; b < 1521; ++b) {
    SCOPED_TRACE(b);
    const float* o = det.ptr<float>(b);
    EXPECT_NEAR(r.output[b * 6 + 4], o[4], 1e-5);
    EXPECT_NEAR(boxes[b].x, o[0], 1e-5);
    EXPECT_NEAR(boxes[b].y, o[1], 1e-5);
    EXPECT_NEAR(boxes[b].w, o[2] * 13, 1e-4);
    EXPECT_NEAR(boxes[b].h, o[3] * 13, 1e-4);
    const float expect = o[5] > 0.7f ? o[5] : 0.0f;
    EXPECT_NEAR(probData[b], expect, 1e-5);
    passed += probData[b] > 0;
  }
  if (fixture)
    EXPECT_GT(passed, 0);  // detections to compare
  else
    EXPECT_EQ(passed, 0);
}

}  // namespace

TEST(HeadNetForward, EveryLayerMatchesOpenCvDarknet) {
  for (bool fixture : {false, true}) {
    SCOPED_TRACE(fixture ? "fixture" : "built-in");
    CheckLayersAgainstDarknet(fixture);
  }
}

// Both paths, the plain loops and the vector form, any pool (none, 1 or 4
// workers) give the same bytes.
TEST(HeadNetForward, PathsAndThreadCountsAgreeByteForByte) {
  std::string err;
  NetGuard g(ParseCaptured(g_qhdConfigText, &err));
  ASSERT_NE(g.net, nullptr);
  i64 count = 0;
  const float* table = DetectData_HeadWeights(&count);
  DetNet_LoadWeights(g.net, table, count);
  std::vector<float> in = SmoothInput(11);
  std::vector<std::vector<float>> results;
  vltest::ScopedPool p1(1), p4(4);
  const bool was = HeadConv_VectorForm();
  for (int run = 0; run < 6; ++run) {
    const bool vectorForm = run >= 3;
    WorkerPool* pool = run % 3 == 0 ? nullptr : run % 3 == 1 ? p1.get() : p4.get();
    vltest::ForEachPath([&](VlPath) {
      HeadConv_SetVectorForm(vectorForm);
      QhdHandle fake{};
      fake.pool = pool;
      const i32 st = DetNet_Forward(g.net, in.data(), pool ? &fake : nullptr);
      MMemFree(0, fake.packScratch.block);
      ASSERT_EQ(st, DET_NET_OK);
      std::vector<float> all;
      for (int i = 0; i < g.net->n; ++i) all.insert(all.end(), g.net->layers[i].output, g.net->layers[i].output + g.net->layers[i].outputs);
      results.push_back(all);
    });
  }
  HeadConv_SetVectorForm(was);
  for (size_t i = 1; i < results.size(); ++i)
    EXPECT_EQ(0, std::memcmp(results[0].data(), results[i].data(), results[0].size() * sizeof(float))) << i;
}

namespace {
// The first layer's forward, and the workers its pool kept awake when the
// last forward reached it.
DetForwardFn g_firstForward = nullptr;
u32 g_keptAtFirst = 0;
i32 NoteKeptThenForward(DetLayer l, DetNet* net, QhdHandle* h) {
  g_keptAtFirst = h && h->pool ? __atomic_load_n(&h->pool->keptAwake, __ATOMIC_SEQ_CST) : 0;
  return g_firstForward(l, net, h);
}
}  // namespace

// Every team the forward's gauge may take on a pool of 7 workers (the
// calling thread alone, 2 .. 7 bands a loop, the full team of 8 bands) and
// both vector forms give every layer the bytes of the forward without a
// pool; a forward the gauge does not try at leaves its team as it was. The
// forward keeps the team's other members awake from its first layer on, and
// none once it is over.
TEST(HeadNetForward, EveryTeamOfTheGaugeGivesTheSameBytes) {
  std::string err;
  NetGuard g(ParseCaptured(g_qhdConfigText, &err));
  ASSERT_NE(g.net, nullptr);
  i64 count = 0;
  const float* table = DetectData_HeadWeights(&count);
  DetNet_LoadWeights(g.net, table, count);
  std::vector<float> in = SmoothInput(5);
  auto outputs = [&] {
    std::vector<float> all;
    for (int i = 0; i < g.net->n; ++i)
      all.insert(all.end(), g.net->layers[i].output, g.net->layers[i].output + g.net->layers[i].outputs);
    return all;
  };
  vltest::ScopedPool p7(7);
  const bool was = HeadConv_VectorForm();
  g_firstForward = g.net->layers[0].forward;
  g.net->layers[0].forward = NoteKeptThenForward;
  for (bool vectorForm : {false, true}) vltest::ForEachPath([&](VlPath) {
    HeadConv_SetVectorForm(vectorForm);
    ASSERT_EQ(DetNet_Forward(g.net, in.data(), nullptr), DET_NET_OK);
    const std::vector<float> ref = outputs();
    for (i32 team : {1, 2, 3, 4, 5, 7, 0}) {
      SCOPED_TRACE(testing::Message() << "vector " << vectorForm << " team " << team);
      for (float* o : {g.net->layers[0].output, g.net->layers[g.net->n - 1].output}) o[0] = -12345.0f;
      QhdHandle fake{};
      fake.pool = p7.get();
      g.net->gauge = McnnTeamGauge{};
      g.net->gauge.team = team;
      g.net->gauge.forwardNs = 1;
      for (i32& w : g.net->gauge.wait) w = 1000;
      ASSERT_EQ(DetNet_Forward(g.net, in.data(), &fake), DET_NET_OK);
      MMemFree(0, fake.packScratch.block);
      EXPECT_EQ(g.net->gauge.team, team);
      EXPECT_EQ(g.net->gauge.wait[MCNN_TRY_HALF], 999);
      EXPECT_EQ(g_keptAtFirst, team == 0 ? std::min(WorkerPool_GetThreadCount(p7.get()), 7u) : team - 1u);
      EXPECT_EQ(__atomic_load_n(&p7.get()->keptAwake, __ATOMIC_SEQ_CST), 0u);
      const std::vector<float> got = outputs();
      ASSERT_EQ(got.size(), ref.size());
      EXPECT_EQ(0, std::memcmp(got.data(), ref.data(), ref.size() * sizeof(float)));
    }
  });
  HeadConv_SetVectorForm(was);
  g.net->layers[0].forward = g_firstForward;
  g.net->gauge = McnnTeamGauge{};
}

namespace {

// Every layer's output bytes of a network, in layer order.
std::vector<float> LayerOutputs(const DetNet& net) {
  std::vector<float> all;
  for (int i = 0; i < net.n; ++i)
    all.insert(all.end(), net.layers[i].output, net.layers[i].output + net.layers[i].outputs);
  return all;
}

// The layers run one at a time, each as the last layer of a network of its
// own, so that no convolution writes a later layer's output.
i32 ForwardLayerByLayer(DetNet* net, float* input, QhdHandle* handle) {
  float* in = input;
  for (int i = 0; i < net->n; ++i) {
    DetNet one = *net;
    one.n = i + 1;
    one.index = i;
    one.input = in;
    one.pooledBy = 0;
    one.paddedBy = 0;
    const DetLayer& l = net->layers[i];
    const i32 st = l.forward(l, &one, handle);
    if (st != DET_NET_OK) return st;
    in = l.output;
  }
  return DET_NET_OK;
}

// Padded inputs of the largest convolution of a network.
i64 LargestPaddedInput(const DetNet& net) {
  i64 most = 0;
  for (int i = 0; i < net.n; ++i) {
    const DetLayer& l = net.layers[i];
    if (l.kind == DET_LAYER_CONV) most = std::max<i64>(most, i64{l.w + 2 * l.pad} * (l.h + 2 * l.pad) * l.c);
  }
  return most;
}

// The forward of `net` on every pool (none, 1 or 3 workers), with no padded
// buffer in the handle, one or both, both forms of the scalar twin and every
// path against the layers run one by one: the same bytes in every layer's
// output, max-pools written by their convolutions included, and no mark left
// behind.
void ExpectForwardMatchesLayerByLayer(DetNet* net, std::vector<float> in) {
  vltest::ScopedPool p1(1), p3(3);
  const i64 padCount = LargestPaddedInput(*net);
  std::vector<float> padA(static_cast<size_t>(padCount)), padB(static_cast<size_t>(padCount));
  const bool was = HeadConv_VectorForm();
  for (int buffers : {0, 1, 2})
    for (bool vectorForm : {false, true})
      for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), p1.get(), p3.get()}) {
        SCOPED_TRACE(testing::Message() << "vector form " << vectorForm << " pool " << (pool ? pool->threadCount : 0)
                                        << " padded buffers " << buffers);
        vltest::ForEachPath([&](VlPath) {
          HeadConv_SetVectorForm(vectorForm);
          QhdHandle fake{};
          fake.pool = pool;
          fake.padScratch = buffers >= 1 ? padA.data() : nullptr;
          fake.padScratch2 = buffers >= 2 ? padB.data() : nullptr;
          fake.padScratchCount = buffers >= 1 ? padCount : 0;
          fake.padScratch2Count = buffers >= 2 ? padCount : 0;
          std::fill(padA.begin(), padA.end(), 3.25f);  // no zero border is left from an earlier run
          std::fill(padB.begin(), padB.end(), 3.25f);
          ASSERT_EQ(ForwardLayerByLayer(net, in.data(), pool || buffers ? &fake : nullptr), DET_NET_OK);
          const std::vector<float> ref = LayerOutputs(*net);
          for (int i = 0; i < net->n; ++i)
            std::fill(net->layers[i].output, net->layers[i].output + net->layers[i].outputs, -7.5f);
          net->pooledBy = 2;  // stale: a forward starts without a mark
          net->paddedBy = 3;
          net->padded = padB.data();
          std::fill(padA.begin(), padA.end(), 3.25f);
          std::fill(padB.begin(), padB.end(), 3.25f);
          const i32 st = DetNet_Forward(net, in.data(), pool || buffers ? &fake : nullptr);
          MMemFree(0, fake.packScratch.block);
          ASSERT_EQ(st, DET_NET_OK);
          EXPECT_EQ(net->pooledBy, 0);
          EXPECT_EQ(net->paddedBy, 0);
          const std::vector<float> got = LayerOutputs(*net);
          ASSERT_EQ(got.size(), ref.size());
          EXPECT_EQ(0, std::memcmp(got.data(), ref.data(), ref.size() * sizeof(float)));
        });
      }
  HeadConv_SetVectorForm(was);
}

}  // namespace

// A 3 x 3 convolution writes the max-pool after it within its bands: the
// bytes of the two layers run in turn, for even and odd sides (the pool
// rounds down and never reads the last row or column of an odd map), maps
// of fewer rows than bands, filter counts that pack (16, 32) and odd ones.
// The pool after a 1 x 1 convolution, and a padded pool (another size,
// where the sides allow one), run on their own.
TEST(HeadNetForward, PoolsWrittenByTheConvolutionsGiveTheLayersBytes) {
  struct Case {
    int h, w, c, f1, f2;
  };
  const Case cases[] = {{16, 16, 3, 16, 32}, {9, 13, 3, 8, 5}, {11, 26, 2, 16, 3}, {17, 26, 4, 3, 16}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.h << "x" << cs.w << " " << cs.f1 << "/" << cs.f2);
    const int h2 = cs.h / 2, w2 = cs.w / 2, h3 = h2 / 2, w3 = w2 / 2;
    // A padded pool may not reach past half its input (the configuration
    // refuses it, and the forward would read past the map): padding 1 only
    // where both sides are odd.
    const int lastPad = (h3 / 2) % 2 == 1 && (w3 / 2) % 2 == 1 ? 1 : 0;
    std::vector<DetLayer> layers = {
        ConvLayer_Make(1, cs.h, cs.w, cs.c, cs.f1, 1, 3, 1, 1, DET_ACT_LEAKY, 1, 0),
        MaxpoolLayer_Make(1, cs.h, cs.w, cs.f1, 2, 2, 0, 0),
        ConvLayer_Make(1, h2, w2, cs.f1, cs.f2, 1, 3, 1, 1, DET_ACT_LINEAR, 1, 0),
        MaxpoolLayer_Make(1, h2, w2, cs.f2, 2, 2, 0, 0),
        ConvLayer_Make(1, h3, w3, cs.f2, 4, 1, 1, 1, 0, DET_ACT_LEAKY, 1, 0),
        MaxpoolLayer_Make(1, h3, w3, 4, 2, 2, 0, 0),
        ConvLayer_Make(1, h3 / 2, w3 / 2, 4, 3, 1, 3, 1, 1, DET_ACT_LEAKY, 1, 0),
        MaxpoolLayer_Make(1, h3 / 2, w3 / 2, 3, 2, 2, lastPad, 0)};
    for (size_t i = 0; i < layers.size(); ++i) {
      DetLayer& l = layers[i];
      ASSERT_NE(l.output, nullptr) << i;
      if (l.kind != DET_LAYER_CONV) continue;
      const i64 nw = static_cast<i64>(l.c) * l.n * l.size * l.size;
      cv::Mat wts = vltest::RandomMat(1, static_cast<int>(nw), CV_32F, 31 + static_cast<uint32_t>(i), -1, 1);
      cv::Mat bias = vltest::RandomMat(1, l.n, CV_32F, 41 + static_cast<uint32_t>(i), -0.5, 0.5);
      std::memcpy(l.weights, wts.ptr<float>(), static_cast<size_t>(nw) * sizeof(float));
      std::memcpy(l.biases, bias.ptr<float>(), static_cast<size_t>(l.n) * sizeof(float));
    }
    DetNet net{};
    net.n = static_cast<i32>(layers.size());
    net.batch = 1;
    net.layers = layers.data();
    cv::Mat in = vltest::RandomMat(1, cs.c * cs.h * cs.w, CV_32F, 7, 0, 1);
    ExpectForwardMatchesLayerByLayer(&net, std::vector<float>(in.ptr<float>(), in.ptr<float>() + in.total()));
    // From the 1 x 1 convolution on, its pool (layer 1 there) first.
    DetNet tail = net;
    tail.layers = layers.data() + 4;
    tail.n = 4;
    ExpectForwardMatchesLayerByLayer(&tail, std::vector<float>(layers[3].output, layers[3].output + layers[3].outputs));

    // Only the 3 x 3 convolutions before an unpadded pool of half their size
    // mark it, and the padded convolution after it (the first only) with
    // both buffers.
    const i64 padCount = LargestPaddedInput(net);
    std::vector<float> padA(static_cast<size_t>(padCount)), padB(static_cast<size_t>(padCount));
    QhdHandle fake{};
    fake.padScratch = padA.data();
    fake.padScratch2 = padB.data();
    fake.padScratchCount = fake.padScratch2Count = padCount;
    for (int i = 0; i < net.n; i += 2) {
      net.index = i;
      net.pooledBy = 0;
      net.paddedBy = 0;
      net.input = i == 0 ? in.ptr<float>() : layers[i - 1].output;
      ASSERT_EQ(layers[i].forward(layers[i], &net, &fake), DET_NET_OK);
      EXPECT_EQ(net.pooledBy, i < 4 || (i == 6 && !lastPad) ? i + 2 : 0) << i;
      EXPECT_EQ(net.paddedBy, i == 0 ? 3 : 0) << i;
    }
    MMemFree(0, fake.packScratch.block);
    for (DetLayer& l : layers) {
      MMemFree(0, l.weights);
      MMemFree(0, l.biases);
      MMemFree(0, l.output);
    }
  }
}

// The embedded network (fixture weights, so that the maps are not flat)
// against its layers run one by one.
TEST(HeadNetForward, EmbeddedNetworkGivesItsLayersBytes) {
  std::string err;
  NetGuard g(ParseCaptured(g_qhdConfigText, &err));
  ASSERT_NE(g.net, nullptr);
  const std::vector<float>& table = vltest::FixtureHeadWeights();
  ASSERT_EQ(DetNet_LoadWeights(g.net, table.data(), static_cast<i64>(table.size())), static_cast<i64>(table.size()));
  ExpectForwardMatchesLayerByLayer(g.net, SmoothInput(5));
}

class HeadConvTest : public vltest::PathTest {};
VL_INSTANTIATE_PATHS(HeadConvTest);

// The 3 x 3 and 1 x 1 convolutions against the sum written out in its order,
// for band splits with empty bands (fewer rows than bands), odd filter counts
// and widths that leave vector tails (8-float tiles of 16 and 8 columns and a
// tail moved left; 1 x 1 bands of positions shorter than a vector), on the
// plain loops and on the scalar twin's vector form.
TEST_P(HeadConvTest, MatchesTheOrderedSumForEveryBandSplit) {
  vltest::ScopedPool pool(3);
  struct Case {
    int c, F, w, h;
  };
  struct VectorFormRestore {
    bool was = HeadConv_VectorForm();
    ~VectorFormRestore() { HeadConv_SetVectorForm(was); }
  } restore;
  // Groups of a multiple of 16 filters take output-channel lanes on the
  // vector form (15 and 24 keep the column tiles): two groups (32), rows
  // narrower than a tile, one tile and a column more (5, 6, 7), one channel
  // chunk and a channel more (16, 17), one row segment and a column more
  // (48, 49).
  const Case cases[] = {Case{1, 1, 5, 3},   Case{3, 5, 13, 7},  Case{2, 8, 26, 4},  Case{4, 13, 19, 6},
                        Case{3, 9, 1, 2},   Case{2, 7, 8, 9},   Case{3, 6, 31, 11}, Case{2, 4, 16, 3},
                        Case{3, 16, 5, 4},  Case{16, 16, 6, 3}, Case{17, 32, 7, 5}, Case{5, 16, 48, 2},
                        Case{2, 16, 49, 3}, Case{4, 15, 9, 3},  Case{3, 24, 10, 3}};
  constexpr int kCount = sizeof cases / sizeof cases[0];
  for (int run = 0; run < 2 * kCount; ++run) {
    const Case cs = cases[run % kCount];
    HeadConv_SetVectorForm(run >= kCount);
    SCOPED_TRACE(testing::Message() << cs.c << "x" << cs.F << " " << cs.w << "x" << cs.h << " vector form "
                                    << HeadConv_VectorForm());
    const int pw = cs.w + 2, ph = cs.h + 2;
    cv::Mat in = vltest::RandomMat(cs.c * ph, pw, CV_32F, 3, -1, 1);
    cv::Mat w3 = vltest::RandomMat(1, cs.F * cs.c * 9, CV_32F, 4, -1, 1);
    cv::Mat w1 = vltest::RandomMat(1, cs.F * cs.c, CV_32F, 5, -1, 1);
    cv::Mat b = vltest::RandomMat(1, cs.F, CV_32F, 6, -1, 1);
    for (int leaky = 0; leaky < 2; ++leaky) {
      std::vector<float> out(cs.F * cs.w * cs.h, 99.0f), out1(cs.F * pw * ph, 99.0f);
      Conv3x3_Post(pool, in.ptr<float>(), cs.c, pw, ph, w3.ptr<float>(), b.ptr<float>(), out.data(), cs.w, cs.h, cs.F, leaky);
      Conv1x1_Post(pool, in.ptr<float>(), cs.c, static_cast<i64>(pw) * ph, w1.ptr<float>(), b.ptr<float>(), out1.data(), pw, ph,
                   cs.F, leaky);
      for (int f = 0; f < cs.F; ++f)
        for (int y = 0; y < cs.h; ++y)
          for (int x = 0; x < cs.w; ++x) {
            float acc = b.at<float>(f);
            for (int ch = 0; ch < cs.c; ++ch)
              for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                  acc += w3.at<float>((f * cs.c + ch) * 9 + i * 3 + j) * in.at<float>(ch * ph + y + i, x + j);
            if (leaky && acc < 0) acc *= 0.1f;
            ASSERT_EQ(acc, out[(f * cs.h + y) * cs.w + x]) << f << " " << y << " " << x;
          }
      for (int f = 0; f < cs.F; ++f)
        for (int p = 0; p < pw * ph; ++p) {
          float acc = b.at<float>(f);
          for (int ch = 0; ch < cs.c; ++ch) acc += w1.at<float>(f * cs.c + ch) * in.ptr<float>()[ch * pw * ph + p];
          if (leaky && acc < 0) acc *= 0.1f;
          ASSERT_EQ(acc, out1[f * pw * ph + p]) << f << " " << p;
        }
    }
  }
}

// The kept block of the packed filters: taken by the first call that packs,
// replaced by a larger one for a larger layer (the smaller layer then uses
// the larger block), otherwise used as it is with no allocation; the sums are
// those of a call with a block of its own. Where the block cannot be had
// (first use, growth) the column tiles give the same sums, the old block is
// gone and the next call takes one. Only the scalar twin's vector form packs.
TEST_P(HeadConvTest, KeptPackBlockGrowsForALargerLayerAndServesTheRepeatedOnes) {
  vltest::ScopedPool pool(3);
  struct VectorFormRestore {
    bool was = HeadConv_VectorForm();
    ~VectorFormRestore() { HeadConv_SetVectorForm(was); }
  } restore;
  HeadConv_SetVectorForm(true);
  const bool packs = Path() == VL_PATH_C && HeadConv_VectorForm();
  struct Layer {
    int c, F, w, h;
    cv::Mat in, w3, b;
  };
  Layer layers[2] = {{3, 16, 6, 4, {}, {}, {}}, {17, 32, 7, 5, {}, {}, {}}};
  for (int k = 0; k < 2; ++k) {
    Layer& l = layers[k];
    l.in = vltest::RandomMat(l.c * (l.h + 2), l.w + 2, CV_32F, 11 + k, -1, 1);
    l.w3 = vltest::RandomMat(1, l.F * l.c * 9, CV_32F, 13 + k, -1, 1);
    l.b = vltest::RandomMat(1, l.F, CV_32F, 15 + k, -1, 1);
  }
  // Packed filters and the state word of each 16-filter group (on a pool).
  auto need = [](const Layer& l) {
    return static_cast<size_t>(mcnn_lanes::PackedFloats(l.F, l.c, 9)) * 4 + static_cast<size_t>(l.F / 16) * 4;
  };
  auto run = [&](const Layer& l, DetPackScratch* keep, long* allocations) {
    std::vector<float> out(static_cast<size_t>(l.F) * l.w * l.h, 99.0f);
    const long before = MMemTest_AllocationCount();
    Conv3x3_Post(pool, l.in.ptr<float>(), l.c, l.w + 2, l.h + 2, l.w3.ptr<float>(), l.b.ptr<float>(), out.data(), l.w,
                 l.h, l.F, 1, keep);
    if (allocations) *allocations = MMemTest_AllocationCount() - before;
    return out;
  };
  auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  const std::vector<float> ref[2] = {run(layers[0], nullptr, nullptr), run(layers[1], nullptr, nullptr)};
  DetPackScratch keep{0, nullptr, 0};
  struct Step {
    int layer;
    long allocations;  // where the path packs
    int holds;         // the layer whose need the block holds (-1: none)
  };
  const Step steps[] = {{0, 1, 0}, {0, 0, 0}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}};
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << "layer " << st.layer);
    long n = -1;
    EXPECT_TRUE(same(run(layers[st.layer], &keep, &n), ref[st.layer]));
    EXPECT_EQ(n, packs ? st.allocations : 0);
    EXPECT_EQ(keep.block != nullptr, packs);
    EXPECT_EQ(keep.bytes, packs ? need(layers[st.holds]) : 0u);
  }
  // A refused growth: the old block is gone, the sums are the same.
  DetPackScratch small{0, nullptr, 0};
  run(layers[0], &small, nullptr);
  for (DetPackScratch* k : {&small, &keep}) {
    const int l = k == &small ? 1 : 0;  // `keep` needs no growth for layer 0
    {
      vltest::AllocFailure af(1);
      EXPECT_TRUE(same(run(layers[l], k, nullptr), ref[l]));
    }
    EXPECT_EQ(k->block != nullptr, packs && k == &keep);
  }
  EXPECT_EQ(small.bytes, 0u);
  long n = -1;
  EXPECT_TRUE(same(run(layers[1], &small, &n), ref[1]));
  EXPECT_EQ(n, packs ? 1 : 0);
  EXPECT_EQ(small.bytes, packs ? need(layers[1]) : 0u);
  MMemFree(0, small.block);
  MMemFree(0, keep.block);
}

TEST_P(HeadConvTest, MaxpoolTakesTheLargestOfEachWindow) {
  DetLayer l = MaxpoolLayer_Make(1, 208, 208, 2, 2, 2, 0, 0);
  ASSERT_NE(l.output, nullptr);
  EXPECT_EQ(l.outW, 104);
  cv::Mat in = vltest::RandomMat(2 * 208, 208, CV_32F, 9, -5, 5);
  DetNet net{};
  net.input = in.ptr<float>();
  MaxpoolLayer_Forward(l, &net, nullptr);
  cv::Mat ref;
  for (int k = 0; k < 2; ++k) {
    cv::Mat plane = in.rowRange(k * 208, (k + 1) * 208);
    cv::Mat d;
    cv::dilate(plane, d, cv::Mat::ones(2, 2, CV_8U), cv::Point(0, 0));
    for (int y = 0; y < 104; ++y)
      for (int x = 0; x < 104; ++x) ASSERT_EQ(l.output[(k * 104 + y) * 104 + x], d.at<float>(2 * y, 2 * x));
  }
  MMemFree(0, l.output);
}

TEST(HeadNetParse, OptionRulesAndMessages) {
  const std::string head = "[net]@height=8@width=8@channels=1@@";
  std::string err;
  {
    // Spaces around '=' are removed before the split; "size=" is refused
    // with the key in the message; "size" alone is a key without value.
    NetGuard g(ParseCaptured(head + "[convolutional]@filters = 2@size=@size@pad=1@activation=leaky", &err));
    ASSERT_NE(g.net, nullptr);
    EXPECT_NE(err.find("Config file error line 8, could parse: size\n"), std::string::npos) << err;
    EXPECT_NE(err.find("size: Using default '1'\n"), std::string::npos) << err;
    EXPECT_NE(err.find("stride: Using default '1'\n"), std::string::npos) << err;
    EXPECT_EQ(g.net->layers[0].n, 2);
    EXPECT_EQ(g.net->layers[0].size, 1);
    EXPECT_EQ(g.net->layers[0].pad, 0);
  }
  {
    NetGuard g(ParseCaptured(head + "[maxpool]@stride=2", &err));
    ASSERT_NE(g.net, nullptr);
    EXPECT_NE(err.find("size: Using default '2'\n"), std::string::npos) << err;
    EXPECT_EQ(g.net->layers[0].size, 2);
    EXPECT_EQ(g.net->layers[0].outW, 4);
  }
  {
    NetGuard g(ParseCaptured(head + "[convolutional]@filters=6@size=1@activation=bogus@[region]@anchors=0.5,0.25@"
                                    "classes=1@num=1@softmax=1@coords=4",
                             &err));
    ASSERT_NE(g.net, nullptr);
    EXPECT_NE(err.find("Couldn't find activation function bogus, going with ReLU\n"), std::string::npos) << err;
    EXPECT_EQ(g.net->layers[0].activation, DET_ACT_RELU);
    EXPECT_FLOAT_EQ(g.net->layers[1].biases[0], 4.0f);  // 0.5 x grid width 8
    EXPECT_FLOAT_EQ(g.net->layers[1].biases[1], 2.0f);
  }
  {
    // Extra anchor values beyond 2 x num are not read.
    NetGuard g(ParseCaptured("[net]@height=13@width=13@channels=12@[region]@anchors=0.5,0.25,9,9,9@classes=1@num=2@coords=4",
                             &err));
    ASSERT_NE(g.net, nullptr);
    EXPECT_FLOAT_EQ(g.net->layers[0].biases[0], 6.5f);
    EXPECT_FLOAT_EQ(g.net->layers[0].biases[1], 3.25f);
    EXPECT_FLOAT_EQ(g.net->layers[0].biases[3], 9.0f * 13);
  }
  {
    // A shortcut adds an earlier layer's output.
    NetGuard g(ParseCaptured(head + "[convolutional]@filters=1@size=1@activation=linear@[convolutional]@filters=1@"
                                    "size=1@activation=linear@[shortcut]@from=-2",
                             &err));
    ASSERT_NE(g.net, nullptr);
    EXPECT_NE(err.find("Shortcut Layer: 0\n"), std::string::npos);
    g.net->layers[0].weights[0] = 2;
    g.net->layers[1].weights[0] = 3;
    std::vector<float> in(64, 1.0f);
    ASSERT_EQ(DetNet_Forward(g.net, in.data(), nullptr), DET_NET_OK);
    EXPECT_FLOAT_EQ(g.net->output[5], 2 + 6);
  }
  // Failures: printed with the system's error text, nothing returned.
  struct Bad {
    std::string text, msg;
  };
  const Bad bad[] = {{"", "Config file has no sections"},
                     {"#only a comment", "Config file has no sections"},
                     {"[convolutional]@filters=1", "First section must be [net] or [network]"},
                     {"[net]@height=8@width=0@channels=1@[maxpool]", "No input parameters supplied"},
                     {"[net]@inputs=64@[convolutional]@filters=1", "Layer before convolutional layer must output image."},
                     {"[net]@inputs=64@[maxpool]", "Layer before max-pool layer must output image."},
                     {head + "[crop]", "Type not recognized: [crop]"},
                     {head + "[region]@classes=1@num=1", ""},
                     {head + "[shortcut]@from=0", ""}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    NetGuard g(ParseCaptured(b.text, &err));
    EXPECT_EQ(g.net, nullptr);
    if (!b.msg.empty()) {
      EXPECT_NE(err.find(b.msg), std::string::npos) << err;
    }
  }
}

TEST(HeadNetParse, EveryAllocationFailureReleasesAll) {
  for (long nth = 1;; ++nth) {
    vltest::AllocFailure fail(nth);
    testing::internal::CaptureStderr();
    DetNet* net = NetCfg_Parse(g_qhdConfigText, 0);
    testing::internal::GetCapturedStderr();
    if (net) {
      NetCfg_FreeNet(net, 0);
      EXPECT_GT(nth, 100);
      break;
    }
  }
}

TEST(HeadNetLibrary, ActivationsAndNames) {
  EXPECT_FLOAT_EQ(Act_Apply(-2.0f, DET_ACT_LEAKY), -0.2f);
  EXPECT_EQ(Act_Apply(3.0f, DET_ACT_LEAKY), 3.0f);
  EXPECT_EQ(Act_Apply(-2.5f, DET_ACT_LINEAR), -2.5f);
  EXPECT_FLOAT_EQ(Act_Apply(0.0f, DET_ACT_LOGISTIC), 0.5f);
  EXPECT_FLOAT_EQ(Act_Apply(1.0f, DET_ACT_TANH), std::tanh(1.0f));
  EXPECT_FLOAT_EQ(Act_Apply(-5.0f, DET_ACT_PLSE), -0.01f);
  EXPECT_FLOAT_EQ(Act_Apply(-1.0f, DET_ACT_ELU), std::exp(-1.0f) - 1);
  EXPECT_FLOAT_EQ(Act_Apply(2.5f, DET_ACT_STAIR), 1.0f);   // floor 2 even: floor(1.25)
  EXPECT_FLOAT_EQ(Act_Apply(3.5f, DET_ACT_STAIR), 1.5f);   // odd: 0.5 + floor(1.75)
  EXPECT_EQ(Act_Apply(-3.0f, DET_ACT_HARDTAN), -1.0f);
  EXPECT_FLOAT_EQ(Act_Apply(2.0f, DET_ACT_LHTAN), 1.001f);
  EXPECT_FLOAT_EQ(Act_Apply(-1.0f, DET_ACT_RAMP), -0.1f);
  EXPECT_FLOAT_EQ(Act_Gradient(0.25f, DET_ACT_LOGISTIC), 0.1875f);
  for (int a = 0; a <= 12; ++a) EXPECT_EQ(Act_FromName(Act_Name(a)), a);
  EXPECT_STREQ(Act_Name(99), "relu");
}

TEST(HeadNetLibrary, ArrayOperationsAgainstReferences) {
  // General product against cv::gemm, all four transposes.
  cv::Mat A = vltest::RandomMat(5, 7, CV_32F, 1, -1, 1), B = vltest::RandomMat(7, 6, CV_32F, 2, -1, 1);
  cv::Mat C0 = vltest::RandomMat(5, 6, CV_32F, 3, -1, 1);
  for (int ta = 0; ta < 2; ++ta)
    for (int tb = 0; tb < 2; ++tb) {
      cv::Mat a = ta ? A.t() : A, b = tb ? B.t() : B;
      a = a.clone();
      b = b.clone();
      cv::Mat C = C0.clone(), ref;
      cv::gemm(A, B, 0.5, C0, 2.0, ref);
      Gemm(ta, tb, 5, 6, 7, 0.5f, a.ptr<float>(), a.cols, b.ptr<float>(), b.cols, 2.0f, C.ptr<float>(), 6);
      EXPECT_LT(cv::norm(C, ref, cv::NORM_INF), 1e-5) << ta << tb;
    }
  // Unfolding: each column entry is the padded input it names.
  cv::Mat im = vltest::RandomMat(2 * 5, 6, CV_32F, 4, -1, 1);
  std::vector<float> col(2 * 9 * 5 * 6);
  Im2Col(im.ptr<float>(), 2, 5, 6, 3, 1, 1, col.data());
  cv::Mat padded;
  for (int ch = 0; ch < 2; ++ch) {
    cv::copyMakeBorder(im.rowRange(ch * 5, ch * 5 + 5), padded, 1, 1, 1, 1, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, 0);
    for (int k = 0; k < 9; ++k)
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
          ASSERT_EQ(col[((ch * 9 + k) * 5 + y) * 6 + x], padded.at<float>(y + k / 3, x + k % 3)) << ch << k << y << x;
  }
  // Space-to-depth and back, and the region reorder and back.
  std::vector<float> x(4 * 4 * 4), y(x.size()), z(x.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(i);
  Vec_Reorg(x.data(), 4, 4, 4, 1, 2, 1, y.data());
  Vec_Reorg(y.data(), 4, 4, 4, 1, 2, 0, z.data());
  EXPECT_EQ(x, z);
  std::vector<float> r = x;
  Vec_Reorder(r.data(), 16, 4, 1, 1, 0);
  EXPECT_EQ(r[1 * 4 + 2], x[2 * 16 + 1]);
  Vec_Reorder(r.data(), 16, 4, 1, 0, 0);
  EXPECT_EQ(r, x);
  // Statistics against meanStdDev (sample variance).
  cv::Mat m = vltest::RandomMat(3, 50, CV_32F, 5, -2, 2);
  float mean[3], var[3];
  Vec_Mean(m.ptr<float>(), 1, 3, 50, mean);
  Vec_Variance(m.ptr<float>(), mean, 1, 3, 50, var);
  for (int f = 0; f < 3; ++f) {
    cv::Scalar mu, sd;
    cv::meanStdDev(m.row(f), mu, sd);
    EXPECT_NEAR(mean[f], mu[0], 1e-5);
    EXPECT_NEAR(var[f], sd[0] * sd[0] * 50 / 49, 1e-4);
  }
  float soft[3];
  const float logits[3] = {1, 2, 3};
  Vec_Softmax(logits, 3, 1, soft);
  EXPECT_NEAR(soft[2], std::exp(3.0) / (std::exp(1.0) + std::exp(2.0) + std::exp(3.0)), 1e-6);
  i16 q[2];
  const float v[2] = {1.5f, -0.25f};
  float back[2];
  Vec_ToQ10(v, 2, q);
  Vec_FromQ10(q, 2, back);
  EXPECT_EQ(q[0], 1536);
  EXPECT_FLOAT_EQ(back[0], 1.5f);
  const float mx[4] = {1, 5, 5, 2};
  EXPECT_EQ(Vec_MaxIndex(mx, 4), 1);
  EXPECT_EQ(Vec_MaxIndex(mx, 0), -1);
  EXPECT_EQ(Vec_MaxIndex(mx, 1), 0);
}

// The detector's generator gives the C library's rand() sequence after
// srand(0), and making the detector leaves the host's rand() alone.
TEST(HeadNetLibrary, OwnGeneratorRepeatsTheHostSequenceWithoutTouchingIt) {
  DetRand g;
  DetRand_Seed(&g, 0);
  std::srand(0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(DetRand_Next(&g), std::rand()) << i;
  DetRand_Seed(&g, 12345);
  std::srand(12345);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(DetRand_Next(&g), std::rand()) << i;
  std::srand(777);
  const int first = std::rand();
  std::srand(777);
  QhdHandle* h = nullptr;
  ASSERT_EQ(QHD_Create(0, 10, &h), QHD_OK);
  EXPECT_EQ(std::rand(), first);
  DetRand fresh;
  DetRand_Seed(&fresh, 0);
  EXPECT_EQ(DetRand_Next(&h->net->rng), DetRand_Next(&fresh));
  QHD_Destroy(&h);
  const float u = Rand_Uniform(&g, 3.0f, 1.0f);
  EXPECT_GE(u, 1.0f);
  EXPECT_LE(u, 3.0f);
}
