// The converted segmentation (net 12) and HDR (net 5) networks against the
// masks of a float run of the original graph at each net's size
// (tools/seg_convert check wrote them), on photos Debian packages ship: two
// portraits and a photo without a person.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cnn/cpu/mcnn_net.h"
#include "cnn/mcnn_gpu.h"
#include "cnn/mcnn_model_data.h"
#include "cnn/mcnn_netinst.h"
#include "support/fixtures.h"
#include "support/mcnn_dnn.h"

#ifndef VL_TEST_DATA_DIR
#error "VL_TEST_DATA_DIR names the tests' data folder"
#endif

namespace {

struct Photo {
  const char* path;
  const char* name;
};

const Photo kPhotos[] = {
    {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png", "astronaut"},
    {"/usr/share/darknet/data/person.jpg", "person"},
    {"/usr/share/doc/opencv-doc/examples/data/aloeL.jpg", "aloeL"},
};

struct NetCase {
  const char* label;
  McnnBlob proto, weights;
  int side;
  const char* in;
  const char* out;
  float mean, norm;  // the input scaling the instance asks of the net
};

// The committed blobs of a converted net, read once.
McnnBlob File(const std::string& name) {
  static std::vector<std::vector<u8>> keep;
  FILE* f = std::fopen((std::string(VL_MCNN_TRAINED_DIR) + "/" + name).c_str(), "rb");
  std::vector<u8> v;
  if (f) {
    u8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
  }
  keep.push_back(std::move(v));
  return McnnBlob{keep.back().data(), keep.back().size()};
}

std::vector<NetCase> Nets() {
  static const McnnBlob sp = File("seg_proto.bin"), sw = File("seg_weights.bin"), hp = File("hdr_proto.bin"),
                        hw = File("hdr_weights.bin");
  return {{"net12_seg", sp, sw, 320, "input_1", "conv2d_1/BiasAdd", 0.0f, 1.0f / 255},
          {"net5_hdr", hp, hw, 288, "data", "topout", 128.0f, 1.0f}};
}

// The blob's records with the platform word set to `platform`.
std::vector<float> Proto(const McnnBlob& b, float platform) {
  const float* p = static_cast<const float*>(b.data);
  std::vector<float> v(p, p + b.bytes / 4);
  v[5] = platform;
  return v;
}

SuperNetImg Entry(const char* name, i32 elem, i32 C, i32 side, void* data) {
  SuperNetImg e{};
  e.iElemType = elem;
  std::strncpy(e.acImgName, name, MCNN_NAME_LEN - 1);
  e.iImgChnl = C;
  e.iImgHgt = e.iImgWth = side;
  e.iRowPitch = side;
  e.iPlanePitch = side * side;
  e.pvdData = data;
  return e;
}

cv::Mat Photo8(const Photo& p, int side) {
  const cv::Mat bgr = cv::imread(p.path, cv::IMREAD_COLOR);
  cv::Mat px;
  if (!bgr.empty()) cv::resize(bgr, px, cv::Size(side, side), 0, 0, cv::INTER_AREA);
  return px;
}

// Foreground where channel 1 exceeds channel 0 (the two-channel softmax
// above one half).
cv::Mat Mask(const std::vector<float>& out, int side) {
  const size_t n = static_cast<size_t>(side) * side;
  cv::Mat m(side, side, CV_8U);
  for (size_t k = 0; k < n; ++k) m.data[k] = out[n + k] > out[k] ? 255 : 0;
  return m;
}

double IoU(const cv::Mat& a, const cv::Mat& b) {
  const int inter = cv::countNonZero(a & b), uni = cv::countNonZero(a | b);
  return uni ? static_cast<double>(inter) / uni : 1.0;
}

cv::Mat Reference(const NetCase& c, const Photo& p) {
  return cv::imread(std::string(VL_TEST_DATA_DIR) + "/seg/" + p.name + "_" + std::to_string(c.side) + ".png",
                    cv::IMREAD_GRAYSCALE);
}

SuperNetInpInf InputInfo(const NetCase& c, const float* mean, const float* norm) {
  SuperNetInpInf in{};
  std::strncpy(in.acImgName, c.in, MCNN_NAME_LEN - 1);
  in.iMeanFlag = c.mean != 0.0f;
  in.iNormFlag = c.norm != 1.0f;
  in.iPixFmt = 2;  // interleaved 8-bit B, G, R into three planes
  in.pfMean = mean;
  in.pfNorm = norm;
  return in;
}

// One net and one photo per case, so that the cases run side by side.
class ConvertedNets : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  const NetCase c_ = Nets()[static_cast<size_t>(std::get<0>(GetParam()))];
  const Photo& p_ = kPhotos[std::get<1>(GetParam())];
};

TEST_P(ConvertedNets, CpuMaskMatchesTheOriginalGraph) {
  const std::vector<float> proto = Proto(c_.proto, 3.0f);
  const float mean[3] = {c_.mean, c_.mean, c_.mean}, norm[3] = {c_.norm, c_.norm, c_.norm};
  const SuperNetInpInf in = InputInfo(c_, mean, norm);
  cv::Mat px = Photo8(p_, c_.side);
  const cv::Mat ref = Reference(c_, p_);
  ASSERT_FALSE(px.empty()) << p_.path << " (scripts/setup.sh installs it)";
  ASSERT_FALSE(ref.empty()) << p_.name;
  PST_MCNNNET net = nullptr;
  ASSERT_EQ(mcCreateNet(proto.data(), static_cast<const u8*>(c_.weights.data), static_cast<u32>(proto.size()),
                        c_.weights.bytes, 1, &in, &net),
            0u);
  std::vector<float> out(2 * static_cast<size_t>(c_.side) * c_.side);
  SuperNetImg ie = Entry(c_.in, 1, 3, c_.side, px.data), oe = Entry(c_.out, 116, 2, c_.side, out.data());
  const u32 st = mcNetForward(1, &ie, 1, net, 1, &oe);
  mcReleaseNet(&net);
  ASSERT_EQ(st, 0u);
  const cv::Mat mask = Mask(out, c_.side);
  EXPECT_GE(IoU(mask, ref), 0.98);
  // The photo without a person stays nearly empty.
  if (std::string(p_.name) == "aloeL") {
    EXPECT_LT(cv::countNonZero(mask), c_.side * c_.side / 8);
  }
}

INSTANTIATE_TEST_SUITE_P(NetsAndPhotos, ConvertedNets,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
                           return std::string(Nets()[static_cast<size_t>(std::get<0>(i.param))].label) + "_" +
                                  kPhotos[std::get<1>(i.param)].name;
                         });

// The CPU engine's forward of each converted net equals OpenCV DNN running
// the same layers and weights on a portrait (the product with a C x 1 x 1
// gate is DNN's per-channel scale there).
TEST(ConvertedNets, CpuForwardMatchesOpenCvDnn) {
  for (const NetCase& c : Nets()) {
    SCOPED_TRACE(c.label);
    const std::vector<float> proto = Proto(c.proto, 3.0f);
    const float mean[3] = {c.mean, c.mean, c.mean}, norm[3] = {c.norm, c.norm, c.norm};
    const SuperNetInpInf in = InputInfo(c, mean, norm);
    PST_MCNNNET net = nullptr;
    ASSERT_EQ(mcCreateNet(proto.data(), static_cast<const u8*>(c.weights.data), static_cast<u32>(proto.size()),
                          c.weights.bytes, 1, &in, &net),
              0u);
    cv::Mat px = Photo8(kPhotos[0], c.side);
    ASSERT_FALSE(px.empty()) << kPhotos[0].path;
    const size_t n = static_cast<size_t>(c.side) * c.side;
    std::vector<float> out(2 * n);
    SuperNetImg ie = Entry(c.in, 1, 3, c.side, px.data), oe = Entry(c.out, 116, 2, c.side, out.data());
    ASSERT_EQ(mcNetForward(1, &ie, 1, net, 1, &oe), 0u);
    vltest::DnnTwin twin = vltest::McnnToDnn(net);
    const std::string outLayer = twin.Output(net, c.out);
    mcReleaseNet(&net);
    ASSERT_FALSE(outLayer.empty());
    cv::setNumThreads(1);
    twin.net.setInput(cv::dnn::blobFromImage(px, c.norm, cv::Size(), cv::Scalar::all(c.mean)), twin.inputs[0]);
    const cv::Mat ref = twin.net.forward(outLayer);
    ASSERT_EQ(ref.total(), out.size());
    double worst = 0;
    for (size_t k = 0; k < out.size(); ++k)
      worst = std::max(worst, std::fabs(static_cast<double>(out[k]) - ref.ptr<float>()[k]) /
                                  std::max(1.0, std::fabs(static_cast<double>(ref.ptr<float>()[k]))));
    // 160 layers summed in other orders, logits up to 16: a wrong layer
    // mapping is off by far more.
    EXPECT_LE(worst, 2e-3);
  }
}

// Each net's forward gives the same bytes at every thread count: the layers
// share their work (groups, bands, panels) by the team, never the sums.
TEST(ConvertedNets, CpuBytesDoNotDependOnTheThreadCount) {
  for (const NetCase& c : Nets()) {
    SCOPED_TRACE(c.label);
    const std::vector<float> proto = Proto(c.proto, 3.0f);
    const float mean[3] = {c.mean, c.mean, c.mean}, norm[3] = {c.norm, c.norm, c.norm};
    const SuperNetInpInf in = InputInfo(c, mean, norm);
    PST_MCNNNET net = nullptr;
    ASSERT_EQ(mcCreateNet(proto.data(), static_cast<const u8*>(c.weights.data), static_cast<u32>(proto.size()),
                          c.weights.bytes, 1, &in, &net),
              0u);
    cv::Mat px = Photo8(kPhotos[1], c.side);
    ASSERT_FALSE(px.empty()) << kPhotos[1].path;
    const size_t n = 2 * static_cast<size_t>(c.side) * c.side;
    std::vector<float> first(n), out(n);
    SuperNetImg ie = Entry(c.in, 1, 3, c.side, px.data), oe = Entry(c.out, 116, 2, c.side, first.data());
    ASSERT_EQ(mcNetForward(1, &ie, 1, net, 1, &oe), 0u);
    oe.pvdData = out.data();
    for (int t : {2, 4, 1}) {
      std::fill(out.begin(), out.end(), -1.0f);
      ASSERT_EQ(mcNetForward(1, &ie, t, net, 1, &oe), 0u);
      EXPECT_EQ(std::memcmp(out.data(), first.data(), n * sizeof(float)), 0) << t << " threads";
    }
    mcReleaseNet(&net);
  }
}

// The build embeds the converted nets (what the set-up callbacks of ids 12
// and 5 build), byte for byte as committed.
TEST(ConvertedNets, EmbeddedBlobsAreTheCommittedOnes) {
  const std::vector<NetCase> nets = Nets();
  const McnnBlob emb[2][2] = {{mcSegNetProto(), mcSegNetWeights()}, {mcHdrNetProto(), mcHdrNetWeights()}};
  for (size_t k = 0; k < 2; ++k) {
    const McnnBlob file[2] = {nets[k].proto, nets[k].weights};
    for (int b = 0; b < 2; ++b) {
      ASSERT_GT(file[b].bytes, 0u) << nets[k].label;
      ASSERT_EQ(emb[k][b].bytes, file[b].bytes) << nets[k].label << " " << b;
      EXPECT_EQ(std::memcmp(emb[k][b].data, file[b].data, file[b].bytes), 0) << nets[k].label << " " << b;
    }
  }
}

// The nets as the still path runs them: an instance made by the built-in
// set-up callback (the embedded blobs on the device back end), fed 8-bit
// B,G,R pixels. Its two output planes give the CPU engine's mask and its
// logits within the device's relaxed arithmetic, and the mask of the
// original graph at the net's size. One photo per net: a device forward
// takes seconds.
TEST(ConvertedNetsDevice, InstanceMatchesTheCpuAndTheGraph) {
  struct Run {
    int net;
    int photo;
    i32 id;
    McnnNetSetupFn setup;
  } runs[] = {{0, 1, 12, mcGetSegNetSetup()}, {1, 2, 5, mcGetHdrNetSetup()}};
  for (const Run& r : runs) {
    const NetCase c = Nets()[static_cast<size_t>(r.net)];
    const Photo& p = kPhotos[r.photo];
    SCOPED_TRACE(std::string(c.label) + " " + p.name);
    McnnNetInst* inst = nullptr;
    std::string why;
    {
      vltest::LogCapture log;
      if (mcNetInstCreate(0, r.id, r.setup, &inst) != 0u) inst = nullptr;
      for (const std::string& l : log.Lines()) why += l + " | ";
    }
    if (!inst) GTEST_SKIP() << "the device net was not built (no OpenCL device?): " << why;
    cv::Mat px = Photo8(p, c.side);
    ASSERT_FALSE(px.empty()) << p.path;
    const size_t n = static_cast<size_t>(c.side) * c.side;
    std::vector<float> dev(2 * n), cpu(2 * n);
    const u32 st = mcNetInstRunF32(inst, px.data, 0, dev.data(), 0);
    mcNetInstRelease(&inst);
    ASSERT_EQ(st, 0u);

    const std::vector<float> proto = Proto(c.proto, 3.0f);
    const float mean[3] = {c.mean, c.mean, c.mean}, norm[3] = {c.norm, c.norm, c.norm};
    const SuperNetInpInf in = InputInfo(c, mean, norm);
    PST_MCNNNET net = nullptr;
    ASSERT_EQ(mcCreateNet(proto.data(), static_cast<const u8*>(c.weights.data), static_cast<u32>(proto.size()),
                          c.weights.bytes, 1, &in, &net),
              0u);
    SuperNetImg ie = Entry(c.in, 1, 3, c.side, px.data), oe = Entry(c.out, 116, 2, c.side, cpu.data());
    const u32 cst = mcNetForward(1, &ie, 1, net, 1, &oe);
    mcReleaseNet(&net);
    ASSERT_EQ(cst, 0u);

    // The logit is the difference of the two planes.
    double worst = 0;
    for (size_t k = 0; k < n; ++k) {
      const double a = cpu[n + k] - cpu[k], b = dev[n + k] - dev[k];
      worst = std::max(worst, std::fabs(a - b) / std::max(1.0, std::fabs(a)));
    }
    EXPECT_LE(worst, 5e-4);
    const cv::Mat dm = Mask(dev, c.side), cm = Mask(cpu, c.side);
    EXPECT_GE(IoU(dm, cm), 0.999);
    EXPECT_GE(IoU(dm, Reference(c, p)), 0.98);
  }
}

}  // namespace
