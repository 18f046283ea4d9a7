// Network instances: the registry, creation and release, the built-in
// callbacks, runs of the CPU processing kinds over small written models
// (inputs, mask updates, byte map), and the input preparation against OpenCV.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>

#include "cnn/cpu/mcnn_supernet_cpu.h"
#include "cnn/mcnn_netinst.h"
#include "cnn/mcnn_netinst_steps.h"
#include "cnn/mcnn_gpu.h"
#include "cnn/opencl/mcnn_cl.h"
#include "mcnn_model_writer.h"
#include "platform/ocl_ext.h"
#include "support/cnn_layer_check.h"

namespace {

TEST(Registry, RowsSidesChannelsAndKinds) {
  struct Row {
    i32 id;
    u32 side, ch;
    i32 kind;
  };
  const Row rows[] = {{1000, 288, 2, 0}, {2000, 256, 3, 0},  {18, 448, 2, 1},   {1001, 192, 2, 2}, {6, 400, 2, 3},
                      {1005, 288, 2, 4}, {2, 192, 2, 5},     {7, 192, 2, 6},    {1021, 192, 2, 7}, {16, 288, 2, 8},
                      {1012, 160, 2, 11}, {26, 160, 2, 12},  {5, 288, 2, 14},   {950, 256, 3, 14}, {12, 320, 2, 15},
                      {951, 320, 3, 15}, {25, 256, 2, 16},   {29, 128, 2, 18},  {1010, 600, 2, 19}, {2001, 320, 3, 19},
                      {21, 0, 0, 20},    {22, 0, 0, 20},     {500, 0, 0, 20}};
  for (const Row& r : rows) {
    u32 w = 9, h = 9, c = 9;
    ASSERT_EQ(mcNetRegistryLookup(r.id, &w, &h, &c), 0u) << r.id;
    EXPECT_EQ(w, r.side) << r.id;
    EXPECT_EQ(h, r.side) << r.id;
    EXPECT_EQ(c, r.ch) << r.id;
    EXPECT_EQ(mcNetInstGetKind(r.id), r.kind) << r.id;
    ASSERT_EQ(mcNetInstGetProcSize(r.id, &w, &h), 0u);
    EXPECT_EQ(w, r.side);
  }
  u32 w, h;
  EXPECT_EQ(mcNetInstGetProcSize(0, &w, &h), 2u);
  EXPECT_EQ(mcNetInstGetProcSize(2002, &w, &h), 2u);
}

// The model a test instance runs: "img" (3 bytes) and optional 1-channel
// inputs, concatenated, then a 1 x 1 convolution to two planes with weights
// w0 (plane 0) and w1 (plane 1).
struct TestNet {
  std::vector<float> proto;
  std::vector<uint8_t> weights;
  int extra = 0;
  u32 fmt = 2;
  int side = 8;
};
TestNet g_net;
std::vector<float> g_w0, g_w1;

void MakeNet(int extra, u32 fmt, int side, float elemScale = 1.0f, int platform = 3) {
  mcnnw::Model m(170, platform);
  auto x = m.Input("img", 3, side, side);
  std::vector<mcnnw::Img> all = {x};
  for (int k = 0; k < extra; ++k) all.push_back(m.Input(k ? "b" : "a", 1, side, side));
  auto cat = all.size() > 1 ? m.Concat(all, 768) : x;
  const int C = 3 + extra;
  g_w0.assign(C, 0.0f);
  g_w1.assign(C, 0.0f);
  for (int c = 0; c < C; ++c) {
    g_w0[c] = 0.01f * elemScale * (c + 1);
    g_w1[c] = -0.02f * elemScale * (C - c);
  }
  std::vector<float> w = g_w0;
  w.insert(w.end(), g_w1.begin(), g_w1.end());
  mcnnw::ConvSpec s;
  s.co = 2;
  s.kh = s.kw = 1;
  s.bias = 0;
  s.w.values = &w;
  m.Output(m.Conv(cat, s), "out");
  g_net = TestNet{m.Proto(), m.Weights(), extra, fmt, side};
}

// The test net's instance names and descriptor; the masks' pixel format.
SuperNetInf TestDescriptor(McnnNetInst* inst, u32 maskFmt) {
  inst->iNetInpWth = inst->iNetInpHgt = static_cast<u32>(g_net.side);
  std::strcpy(inst->acInpName0, "img");
  std::strcpy(inst->acInpName1, "a");
  std::strcpy(inst->acInpName2, "b");
  std::strcpy(inst->acOutName0, "out");
  SuperNetInf d{};
  d.iStructSize = sizeof d;
  d.iInpImgNum = 1 + g_net.extra;
  d.iProtoLen = static_cast<u32>(g_net.proto.size());
  d.pfModelProto = g_net.proto.data();
  d.pvdModelParam = g_net.weights.data();
  d.iParamLen = g_net.weights.size();
  std::strcpy(d.astInpImgInf[0].acImgName, "img");
  d.astInpImgInf[0].iPixFmt = g_net.fmt;
  for (int k = 0; k < g_net.extra; ++k) {
    std::strcpy(d.astInpImgInf[1 + k].acImgName, k ? "b" : "a");
    d.astInpImgInf[1 + k].iPixFmt = maskFmt;
  }
  return d;
}

u32 TestSetup(McnnNetInst* inst) {
  const SuperNetInf d = TestDescriptor(inst, g_net.fmt == 16 ? 16 : 4);
  inst->pstNetCpu = mcSuperNetCLCreate(1, &d);
  return inst->pstNetCpu ? 0u : 5u;
}

u32 FailingSetup(McnnNetInst*) { return 77; }

// Holds the shared device state alive from the first call to the end of the
// program (defined below).
void KeepDeviceState();

// The net's planes from the image (and masks), as the model computes them.
void Expected(const std::vector<u8>& img, const std::vector<std::vector<float>>& extra, int n, int i, float scaleImg,
              float offImg, double* p0, double* p1) {
  double a = 0, b = 0;
  for (int c = 0; c < 3; ++c) {
    const double v = img[static_cast<size_t>(i) * 3 + c] * scaleImg + offImg;
    a += g_w0[c] * v;
    b += g_w1[c] * v;
  }
  for (int k = 0; k < n; ++k) {
    a += g_w0[3 + k] * extra[k][i];
    b += g_w1[3 + k] * extra[k][i];
  }
  *p0 = a;
  *p1 = b;
}

TEST(Instance, CreateChecksAndReleases) {
  MakeNet(0, 2, 8);
  McnnNetInst* n = nullptr;
  EXPECT_EQ(mcNetInstCreate(0, 1000, TestSetup, nullptr), 2u);
  EXPECT_EQ(mcNetInstCreate(0, 0, TestSetup, &n), 2u);
  EXPECT_EQ(mcNetInstCreate(0, 2002, TestSetup, &n), 2u);
  EXPECT_EQ(mcNetInstCreate(0, 1000, nullptr, &n), 2u);
  EXPECT_EQ(mcNetInstCreate(0, 1000, FailingSetup, &n), 77u);
  // A callback may settle the planes' size, but not beyond 4096 either way.
  EXPECT_EQ(mcNetInstCreate(0, 1000, [](McnnNetInst* i) -> u32 { i->iNetInpHgt = 4097; return 0; }, &n), 2u);
  EXPECT_EQ(mcNetInstCreate(0, 1000, [](McnnNetInst* i) -> u32 { i->iNetInpWth = 4097; return 0; }, &n), 2u);
  EXPECT_EQ(n, nullptr);
  ASSERT_EQ(mcNetInstCreate(0, 1000, TestSetup, &n), 0u);
  EXPECT_EQ(n->iNetId, 1000);
  EXPECT_EQ(n->iThreadNum, 1);
  EXPECT_EQ(n->iNetOutChnl, 2u);
  EXPECT_EQ(n->stMaskImg.uPixFmt, static_cast<u32>(PIXFMT_GRAY8));
  EXPECT_EQ(n->stMaskImg.iPitch[0], 8);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(n->pu8MaskA[i] | n->pu8MaskB[i] | n->stMaskImg.pu8Plane[0][i], 0);
  McnnNetInst* again = n;
  EXPECT_EQ(mcNetInstCreate(0, 1000, TestSetup, &again), 2u);
  mcNetInstRelease(&n);
  EXPECT_EQ(n, nullptr);
  mcNetInstRelease(&n);
  mcNetInstRelease(nullptr);
  // Every failed allocation gives 4 (or the callback's failure) and frees all.
  vltest::CnnAllocFailureSweep([&] {
    McnnNetInst* m = nullptr;
    const u32 st = mcNetInstCreate(0, 1000, TestSetup, &m);
    if (st) {
      EXPECT_TRUE(st == 4u || st == 5u) << st;
      EXPECT_EQ(m, nullptr);
    }
    mcNetInstRelease(&m);
    return st;
  });
}

TEST(Instance, BuiltInCallbacks) {
  McnnNetInst* n = nullptr;
  ASSERT_EQ(mcNetInstCreate(0, 1012, mcGetDepthNetSetup(), &n), 0u);
  EXPECT_EQ(n->iNetInpWth, 160u);
  EXPECT_STREQ(n->acInpName1, "premask");
  EXPECT_STREQ(n->acOutName0, "3out");
  ASSERT_NE(n->pstNetCpu, nullptr);
  const std::vector<u8> img = vltest::RandomBytes(160 * 160 * 3, 1);
  std::vector<u8> map(160 * 160);
  n->iThreadNum = 4;
  ASSERT_EQ(mcNetInstRunU8(n, img.data(), 0, map.data(), 0), 0u);
  std::vector<float> planes(2 * 160 * 160);
  ASSERT_EQ(mcNetInstRunF32(n, img.data(), 0, planes.data(), 0), 0u);
  mcNetInstRelease(&n);
  // The device callbacks build their nets on an OpenCL device and report a
  // net that could not be built without one.
  cl_uint platforms = 0;
  const bool device = clGetPlatformIDs(0, nullptr, &platforms) == CL_SUCCESS && platforms > 0;
  if (device) {
    KeepDeviceState();
    ASSERT_EQ(mcNetInstCreate(0, 12, mcGetSegNetSetup(), &n), 0u);
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n->pstNetCL, nullptr);
    mcNetInstRelease(&n);
    ASSERT_EQ(mcNetInstCreate(0, 5, mcGetHdrNetSetup(), &n), 0u);
    mcNetInstRelease(&n);
  } else {
    EXPECT_EQ(mcNetInstCreate(0, 12, mcGetSegNetSetup(), &n), 5u);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(mcNetInstCreate(0, 5, mcGetHdrNetSetup(), &n), 5u);
  }
  EXPECT_EQ(mcSetupDepthNet(nullptr), 2u);
  EXPECT_EQ(mcSetupSegNet(nullptr), 2u);
  EXPECT_EQ(mcSetupHdrNet(nullptr), 2u);
}

// A net that cannot be built for want of memory is reported as such (4) by
// the built-in callbacks, on either back end, whichever step met the failed
// allocation (the plan's node steps and the device weight steps answer with
// codes of their own); only other failures answer 5. The CPU net's
// allocations fail one at a time; the device net, slow to build, fails one in
// its weight steps and its last one (a plan node).
TEST(Instance, BuiltInCallbacksReportAFailedAllocationAsNoMemory) {
  cl_uint platforms = 0;
  const bool device = clGetPlatformIDs(0, nullptr, &platforms) == CL_SUCCESS && platforms > 0;
  struct Case {
    i32 id;
    McnnNetSetupFn fn;
    bool onDevice;
  };
  const Case cases[] = {{1012, mcGetDepthNetSetup(), false}, {12, mcGetSegNetSetup(), true}};
  KeepDeviceState();
  for (const Case& c : cases) {
    if (c.onDevice && !device) continue;
    long total = 0;
    {
      vltest::AllocFailure none(0);
      McnnNetInst* n = nullptr;
      ASSERT_EQ(mcNetInstCreate(0, c.id, c.fn, &n), 0u) << c.id;
      mcNetInstRelease(&n);
      total = none.Count();
    }
    ASSERT_GT(total, 10) << c.id;
    std::vector<long> picks;
    if (c.onDevice) {
      picks = {total / 2, total};
    } else {
      for (long k = 1; k <= total; ++k) picks.push_back(k);
    }
    for (long k : picks) {
      McnnNetInst* n = nullptr;
      u32 st;
      {
        vltest::AllocFailure af(k);
        st = mcNetInstCreate(0, c.id, c.fn, &n);
      }
      if (st == 0) {
        EXPECT_NE(n, nullptr);  // a step that does without the block
      } else {
        EXPECT_EQ(st, 4u) << "net " << c.id << ", allocation " << k;
        EXPECT_EQ(n, nullptr);
      }
      mcNetInstRelease(&n);
    }
  }
}

struct KindCase {
  i32 id;
  int extra;  // masks the kind feeds after the image
  bool binarise;
  bool needReady;
};

class InstanceKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(InstanceKinds, FeedsTheKindsInputsAndUpdatesTheMask) {
  const KindCase k = GetParam();
  MakeNet(k.extra, 2, 8);
  McnnNetInst* n = nullptr;
  ASSERT_EQ(mcNetInstCreate(0, k.id, TestSetup, &n), 0u);
  for (int i = 0; i < 64; ++i) {
    n->pu8MaskA[i] = static_cast<u8>(i * 3);
    n->pu8MaskB[i] = static_cast<u8>(200 - i);
    n->stMaskImg.pu8Plane[0][i] = static_cast<u8>(i);
  }
  const std::vector<u8> A(n->pu8MaskA, n->pu8MaskA + 64);
  const std::vector<u8> img = vltest::RandomBytes(64 * 3, 2);
  std::vector<u8> map(64);
  if (k.needReady) {
    EXPECT_EQ(mcNetInstRunU8(n, img.data(), 0, map.data(), 0), 2u);
    EXPECT_EQ(std::vector<u8>(n->pu8MaskA, n->pu8MaskA + 64), A);
    n->iMaskReady = 1;
  }
  std::vector<std::vector<float>> masks;
  const i32 kind = mcNetInstGetKind(k.id);
  auto plane = [&](const u8* p) { return std::vector<float>(p, p + 64); };
  if (kind == 2) masks = {plane(n->pu8MaskA), plane(n->pu8MaskB)};
  if (kind == 4) masks = {plane(n->pu8MaskB), plane(n->stMaskImg.pu8Plane[0])};
  if (kind == 7) masks = {plane(n->pu8MaskB)};
  if (kind == 11) masks = {plane(n->pu8MaskA)};
  std::vector<float> planes(128);
  ASSERT_EQ(mcNetInstRunF32(n, img.data(), 0, planes.data(), 0), 0u);
  for (int i = 0; i < 64; ++i) {
    double p0, p1;
    Expected(img, masks, k.extra, i, 1.0f, 0.0f, &p0, &p1);
    ASSERT_NEAR(planes[i], p0, 1e-3) << i;
    ASSERT_NEAR(planes[64 + i], p1, 1e-3) << i;
    if (k.binarise) {
      EXPECT_EQ(n->pu8MaskA[i], planes[i] - planes[64 + i] <= 0 ? 127 : 0) << i;
    }
  }
  mcNetInstRelease(&n);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InstanceKinds,
                         ::testing::Values(KindCase{1000, 0, false, false}, KindCase{1001, 2, true, true},
                                           KindCase{1005, 2, true, true}, KindCase{1004, 1, false, true},
                                           KindCase{1002, 1, true, false}));

TEST(Instance, ByteMapRules) {
  MakeNet(0, 2, 8);
  const std::vector<u8> img = vltest::RandomBytes(64 * 3, 3);
  // Kind-0 ids with the usual rule; RunU8 against RunF32's planes.
  McnnNetInst* n = nullptr;
  ASSERT_EQ(mcNetInstCreate(0, 1000, TestSetup, &n), 0u);
  std::vector<float> planes(128);
  std::vector<u8> map(64);
  ASSERT_EQ(mcNetInstRunF32(n, img.data(), 0, planes.data(), 0), 0u);
  ASSERT_EQ(mcNetInstRunU8(n, img.data(), 0, map.data(), 0), 0u);
  std::vector<double> v(64);
  double M = 0, m = 1e9;
  for (int i = 0; i < 64; ++i) {
    v[i] = std::exp(planes[64 + i]) / (std::exp(planes[64 + i]) + std::exp(planes[i]));
    M = std::max(M, v[i]);
    m = std::min(m, v[i]);
  }
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(map[i], std::trunc((v[i] - m) * 255 / (M - m)), 1.0) << i;
  mcNetInstRelease(&n);
  // Equal planes everywhere give a map of zeros (M equals m): a zero image.
  ASSERT_EQ(mcNetInstCreate(0, 1000, TestSetup, &n), 0u);
  const std::vector<u8> zero(64 * 3, 0);
  ASSERT_EQ(mcNetInstRunU8(n, zero.data(), 0, map.data(), 0), 0u);
  for (u8 b : map) EXPECT_EQ(b, 0);
  mcNetInstRelease(&n);
  // A kind without a run path, an id without a row.
  ASSERT_EQ(mcNetInstCreate(0, 21, TestSetup, &n), 0u);
  EXPECT_EQ(mcNetInstRunU8(n, img.data(), 0, map.data(), 0), 2u);
  EXPECT_EQ(mcNetInstRunU8(nullptr, img.data(), 0, map.data(), 0), 2u);
  mcNetInstRelease(&n);
  // A device kind fails in the device forward (no device net here).
  ASSERT_EQ(mcNetInstCreate(0, 4, TestSetup, &n), 0u);
  EXPECT_NE(mcNetInstRunU8(n, img.data(), 0, map.data(), 0), 0u);
  mcNetInstRelease(&n);
}

// The binarising kinds write 127 where plane 0 does not exceed plane 1 (a
// tie included) and 0 where it does: zero pixels tie, the others fall on
// the side the weights' sign gives.
TEST(Instance, BinariseTieCountsAsNotAbove) {
  for (float sign : {1.0f, -1.0f}) {
    MakeNet(2, 2, 8, sign);
    McnnNetInst* n = nullptr;
    ASSERT_EQ(mcNetInstCreate(0, 1001, TestSetup, &n), 0u);
    n->iMaskReady = 1;
    std::vector<u8> img = vltest::RandomBytes(64 * 3, 8);
    for (int i = 0; i < 64; i += 2) img[i * 3] = img[i * 3 + 1] = img[i * 3 + 2] = 0;
    for (int i = 0; i < 64; i += 2) img[i * 3 + 3] |= 1;  // the odd pixels are never zero
    std::vector<float> planes(128);
    ASSERT_EQ(mcNetInstRunF32(n, img.data(), 0, planes.data(), 0), 0u);
    for (int i = 0; i < 64; ++i) {
      const bool tie = i % 2 == 0;
      if (tie) {
        ASSERT_EQ(planes[i], planes[64 + i]) << i;
      }
      EXPECT_EQ(n->pu8MaskA[i], tie || sign < 0 ? 127 : 0) << sign << " " << i;
    }
    mcNetInstRelease(&n);
  }
}

u32 TestSetupCl(McnnNetInst* inst) {
  inst->fInpMean = 10.0f;
  inst->fInpScale = 50.0f;
  const SuperNetInf d = TestDescriptor(inst, 4);
  inst->pstNetCL = mcSuperNetCLCreate_cl(1, &d);
  return inst->pstNetCL ? 0u : 5u;
}

bool HaveClDevice() {
  cl_uint platforms = 0;
  return clGetPlatformIDs(0, nullptr, &platforms) == CL_SUCCESS && platforms > 0;
}

// A device net held from the first test that builds device nets to the end
// of the program keeps the shared device state (and its built programs)
// alive between those tests; programs that run no such test build nothing.
McnnNetInst* g_deviceKeeper = nullptr;

void KeepDeviceState() {
  if (g_deviceKeeper || !HaveClDevice()) return;
  const TestNet saved = g_net;
  MakeNet(0, 2, 8, 1.0f, 0);
  mcNetInstCreate(0, 5, TestSetupCl, &g_deviceKeeper);
  g_net = saved;
}

class DeviceStateRelease : public ::testing::Environment {
 public:
  void TearDown() override { mcNetInstRelease(&g_deviceKeeper); }
};
const ::testing::Environment* const kDeviceStateRelease = ::testing::AddGlobalTestEnvironment(new DeviceStateRelease);


// The device kinds feed the image and the masks as their rules say (bytes;
// (x - mean) / scale; 2x / 255 - 1; masks as bytes, as floats 0..255 or as
// B / 255) and update mask A after the run (binarised: 127 where plane 0
// does not exceed plane 1; split: 1 where it does). Each kind's planes
// against the model computed from those rules.
TEST(Instance, DeviceKindsFeedTheirInputs) {
  if (!HaveClDevice()) GTEST_SKIP() << "no OpenCL device";
  KeepDeviceState();
  enum Img { kBytes, kMeanScale, kSigned };
  struct Case {
    i32 id;
    const char* masks;  // A, B, M as bytes; a = A as floats; b = B / 255
    Img img;
    char after;  // 'n' none, 'b' binarise, 's' split
  };
  const Case cases[] = {{6, "BM", kBytes, 'n'},  {2, "AB", kBytes, 'b'},      {7, "AM", kBytes, 'b'},
                        {16, "B", kBytes, 'n'},  {26, "A", kBytes, 'b'},      {5, "", kBytes, 'n'},
                        {12, "", kMeanScale, 'n'}, {25, "a", kMeanScale, 's'}, {29, "ab", kSigned, 's'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const int extra = static_cast<int>(std::strlen(c.masks));
    MakeNet(extra, 2, 8, 1.0f, 0);
    McnnNetInst* n = nullptr;
    ASSERT_EQ(mcNetInstCreate(0, c.id, TestSetupCl, &n), 0u);
    n->iMaskReady = 1;
    for (int i = 0; i < 64; ++i) {
      n->pu8MaskA[i] = static_cast<u8>(i * 3);
      n->pu8MaskB[i] = static_cast<u8>(200 - i);
      n->stMaskImg.pu8Plane[0][i] = static_cast<u8>(5 + i);
    }
    std::vector<std::vector<float>> masks;
    for (const char* m = c.masks; *m; ++m) {
      std::vector<float> v(64);
      for (int i = 0; i < 64; ++i) {
        const u8 A = n->pu8MaskA[i], B = n->pu8MaskB[i], M = n->stMaskImg.pu8Plane[0][i];
        v[i] = *m == 'A' || *m == 'a' ? A : *m == 'B' ? B : *m == 'b' ? B / 255.0f : M;
      }
      masks.push_back(v);
    }
    const std::vector<u8> img = vltest::RandomBytes(64 * 3, 11);
    const float scale = c.img == kBytes ? 1.0f : c.img == kMeanScale ? 1.0f / 50.0f : 2.0f / 255.0f;
    const float off = c.img == kBytes ? 0.0f : c.img == kMeanScale ? -10.0f / 50.0f : -1.0f;
    std::vector<double> p0(64), p1(64);
    for (int i = 0; i < 64; ++i) Expected(img, masks, extra, i, scale, off, &p0[i], &p1[i]);
    std::vector<float> planes(128);
    std::vector<u8> map(64);
    if (mcNetInstGetKind(c.id) == 18) {
      // No float run for this kind: its byte map, plane 0's softmax (a
      // swapped id), stretched over its range.
      ASSERT_EQ(mcNetInstRunU8(n, img.data(), 0, map.data(), 0), 0u);
      std::vector<double> v(64);
      double M = 0, m = 1e9;
      for (int i = 0; i < 64; ++i) {
        v[i] = 1.0 / (1.0 + std::exp(p1[i] - p0[i]));
        M = std::max(M, v[i]);
        m = std::min(m, v[i]);
      }
      for (int i = 0; i < 64; ++i) EXPECT_NEAR(map[i], std::trunc((v[i] - m) * 255 / (M - m)), 1.0) << i;
    } else {
      ASSERT_EQ(mcNetInstRunF32(n, img.data(), 0, planes.data(), 0), 0u);
      // The float run gives a swapped id's planes exchanged.
      const bool swapped = c.id == 25;
      const float* q0 = swapped ? &planes[64] : &planes[0];
      const float* q1 = swapped ? &planes[0] : &planes[64];
      for (int i = 0; i < 64; ++i) {
        ASSERT_NEAR(q0[i], p0[i], 2e-3 * (1 + std::fabs(p0[i]))) << i;
        ASSERT_NEAR(q1[i], p1[i], 2e-3 * (1 + std::fabs(p1[i]))) << i;
      }
    }
    for (int i = 0; i < 64; ++i) {
      const u8 want = c.after == 'b' ? (p0[i] - p1[i] <= 0 ? 127 : 0) : c.after == 's' ? (p0[i] > p1[i] ? 1 : 0) : i * 3;
      EXPECT_EQ(n->pu8MaskA[i], want) << i;
    }
    mcNetInstRelease(&n);
  }
}

// The byte map's rules on the device ids that have them: plane 1 itself
// (17), stretched from its minimum to its maximum but never to a maximum
// below 0, so an all-negative plane maps against 0; plane 0's softmax for a
// swapped id (25, as 29 above).
TEST(Instance, ByteMapOfPlaneOneFloorsItsMaximumAtZero) {
  if (!HaveClDevice()) GTEST_SKIP() << "no OpenCL device";
  KeepDeviceState();
  struct Case {
    i32 id;
    float sign;
  };
  for (const Case& c : {Case{17, 1.0f}, Case{17, -1.0f}, Case{25, 1.0f}}) {
    SCOPED_TRACE(c.id);
    MakeNet(1, 2, 8, c.sign, 0);
    McnnNetInst* n = nullptr;
    ASSERT_EQ(mcNetInstCreate(0, c.id, TestSetupCl, &n), 0u);
    for (int i = 0; i < 64; ++i) n->pu8MaskA[i] = static_cast<u8>(1 + i);
    std::vector<u8> img = vltest::RandomBytes(64 * 3, 12);
    for (u8& b : img) b |= 1;
    std::vector<float> planes(128);
    std::vector<u8> map(64);
    const std::vector<u8> A(n->pu8MaskA, n->pu8MaskA + 64);
    ASSERT_EQ(mcNetInstRunF32(n, img.data(), 0, planes.data(), 0), 0u);
    std::memcpy(n->pu8MaskA, A.data(), 64);  // the run above updated A
    ASSERT_EQ(mcNetInstRunU8(n, img.data(), 0, map.data(), 0), 0u);
    std::vector<double> v(64);
    double M = -1e9, m = 1e9;
    for (int i = 0; i < 64; ++i) {
      // The float run gives a swapped id's planes exchanged.
      const double x0 = c.id == 25 ? planes[64 + i] : planes[i], x1 = c.id == 25 ? planes[i] : planes[64 + i];
      v[i] = c.id == 17 ? x1 : 1.0 / (1.0 + std::exp(x1 - x0));
      M = std::max(M, v[i]);
      m = std::min(m, v[i]);
    }
    if (c.id == 17) {
      ASSERT_EQ(M < 0, c.sign > 0);  // both sides of the floor
    }
    M = std::max(M, 0.0);
    for (int i = 0; i < 64; ++i)
      EXPECT_NEAR(map[i], std::min(255.0, std::trunc((v[i] - m) * 255.0 / (M - m))), 1.0) << c.sign << " " << i;
    mcNetInstRelease(&n);
  }
}

TEST(Instance, FloatKindScalesTheImage) {
  MakeNet(0, 16, 8, 100.0f);
  McnnNetInst* n = nullptr;
  ASSERT_EQ(mcNetInstCreate(0, 1007, TestSetup, &n), 0u);  // kind 19: x / 255 planes
  const std::vector<u8> img = vltest::RandomBytes(64 * 3, 4);
  std::vector<float> planes(128);
  ASSERT_EQ(mcNetInstRunF32(n, img.data(), 0, planes.data(), 0), 0u);
  for (int i = 0; i < 64; ++i) {
    double p0, p1;
    Expected(img, {}, 0, i, 1.0f / 255.0f, 0.0f, &p0, &p1);
    EXPECT_NEAR(planes[i], p0, 1e-4);
  }
  mcNetInstRelease(&n);
}

// --- input preparation

McnnNetInst* Sized(int side) {
  MakeNet(0, 2, side);
  McnnNetInst* n = nullptr;
  EXPECT_EQ(mcNetInstCreate(0, 1000, TestSetup, &n), 0u);
  return n;
}

TEST(PrepareInput, RgbCopyCropRotateAndRefusals) {
  McnnNetInst* n = Sized(16);
  vltest::OwnedFrame f = vltest::MakeFrame(PIXFMT_BGR24, 16, 16, 5, 0);
  std::vector<u8> out(16 * 16 * 3);
  ASSERT_EQ(mcNetInstPrepareInput(&f.frame, nullptr, 0, n, out.data()), 0u);
  for (int y = 0; y < 16; ++y)
    EXPECT_EQ(0, std::memcmp(&out[y * 48], f.frame.pu8Plane[0] + y * f.frame.iPitch[0], 48));
  const cv::Mat src(16, 16, CV_8UC3, f.frame.pu8Plane[0], f.frame.iPitch[0]);
  const int angles[3] = {90, 180, 270};
  const int codes[3] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(mcNetInstPrepareInput(&f.frame, nullptr, angles[k], n, out.data()), 0u);
    cv::Mat ref;
    cv::rotate(src, ref, codes[k]);
    EXPECT_EQ(cv::norm(cv::Mat(16, 16, CV_8UC3, out.data()), ref, cv::NORM_INF), 0.0) << angles[k];
  }
  // A crop beyond the frame is clipped to it: the same as the clipped crop.
  vltest::OwnedFrame big = vltest::MakeFrame(PIXFMT_BGR24, 40, 30, 6, 4);
  const IntRect over{-5, 10, 60, 40}, clipped{0, 10, 40, 30};
  std::vector<u8> a(16 * 16 * 3), b(16 * 16 * 3);
  ASSERT_EQ(mcNetInstPrepareInput(&big.frame, &over, 0, n, a.data()), 0u);
  ASSERT_EQ(mcNetInstPrepareInput(&big.frame, &clipped, 0, n, b.data()), 0u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(mcNetInstPrepareInput(&big.frame, nullptr, 45, n, a.data()), 2u);
  vltest::OwnedFrame grey = vltest::MakeFrame(PIXFMT_GRAY8, 16, 16, 7);
  EXPECT_EQ(mcNetInstPrepareInput(&grey.frame, nullptr, 0, n, a.data()), 2u);
  EXPECT_EQ(mcNetInstPrepareInput(&big.frame, nullptr, 0, nullptr, a.data()), 2u);
  mcNetInstRelease(&n);
}

// A two-plane frame whose chroma sits in its own buffer at its own pitch:
// converted with the frame's plane 1, close to OpenCV's conversion of the
// same crop resized.
TEST(PrepareInput, NvFramesReadTheirChromaPlane) {
  McnnNetInst* n = Sized(16);
  for (u32 fmt : {static_cast<u32>(PIXFMT_NV21), static_cast<u32>(PIXFMT_NV12)}) {
    SCOPED_TRACE(fmt);
    const int W = 64, H = 48, lp = 72, cp = 80;
    std::vector<u8> luma(static_cast<size_t>(lp) * H), chroma(static_cast<size_t>(cp) * H / 2);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) luma[y * lp + x] = static_cast<u8>(60 + x + y);
    for (int y = 0; y < H / 2; ++y)
      for (int x = 0; x < W; ++x) chroma[y * cp + x] = static_cast<u8>((x & 1) ? 100 + y : 160 - x / 2);
    ImageFrame f{fmt, W, H, {luma.data(), chroma.data(), nullptr, nullptr}, {lp, cp, 0, 0}};
    const IntRect crop{8, 8, 40, 40};
    std::vector<u8> out(16 * 16 * 3);
    ASSERT_EQ(mcNetInstPrepareInput(&f, &crop, 0, n, out.data()), 0u);
    // Reference: the crop as a contiguous NV block, converted and resized by OpenCV.
    cv::Mat yuv(48, 32, CV_8UC1);
    for (int y = 0; y < 32; ++y) std::memcpy(yuv.ptr(y), &luma[(8 + y) * lp + 8], 32);
    for (int y = 0; y < 16; ++y) std::memcpy(yuv.ptr(32 + y), &chroma[(4 + y) * cp + 8], 32);
    cv::Mat bgr, small;
    cv::cvtColor(yuv, bgr, fmt == PIXFMT_NV21 ? cv::COLOR_YUV2BGR_NV21 : cv::COLOR_YUV2BGR_NV12);
    cv::resize(bgr, small, cv::Size(16, 16), 0, 0, cv::INTER_AREA);
    cv::Mat got(16, 16, CV_8UC3, out.data());
    EXPECT_LE(cv::norm(got, small, cv::NORM_L1) / (16 * 16 * 3), 6.0);
    // A quarter turn of the same frame turns the converted image.
    std::vector<u8> turned(out.size());
    ASSERT_EQ(mcNetInstPrepareInput(&f, &crop, 90, n, turned.data()), 0u);
    cv::Mat ref;
    cv::rotate(got, ref, cv::ROTATE_90_CLOCKWISE);
    EXPECT_LE(cv::norm(cv::Mat(16, 16, CV_8UC3, turned.data()), ref, cv::NORM_L1) / (16 * 16 * 3), 3.0);
  }
  mcNetInstRelease(&n);
}

TEST(PrepareInput, RotateRgbEveryAngle) {
  const std::vector<u8> src = vltest::RandomBytes(5 * 3 * 2, 8);
  std::vector<u8> dst(src.size());
  const cv::Mat s(3, 5, CV_8UC2, const_cast<u8*>(src.data()));
  ASSERT_EQ(mcNetInstRotateRgb(90, src.data(), dst.data(), 2, 5, 3), 0u);
  cv::Mat r;
  cv::rotate(s, r, cv::ROTATE_90_CLOCKWISE);
  EXPECT_EQ(cv::norm(cv::Mat(5, 3, CV_8UC2, dst.data()), r, cv::NORM_INF), 0.0);
  ASSERT_EQ(mcNetInstRotateRgb(270, src.data(), dst.data(), 2, 5, 3), 0u);
  cv::rotate(s, r, cv::ROTATE_90_COUNTERCLOCKWISE);
  EXPECT_EQ(cv::norm(cv::Mat(5, 3, CV_8UC2, dst.data()), r, cv::NORM_INF), 0.0);
  ASSERT_EQ(mcNetInstRotateRgb(360, src.data(), dst.data(), 2, 5, 3), 0u);
  EXPECT_EQ(dst, src);
  EXPECT_EQ(mcNetInstRotateRgb(30, src.data(), dst.data(), 2, 5, 3), 2u);
}

}  // namespace
