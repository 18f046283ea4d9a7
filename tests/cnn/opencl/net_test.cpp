// Device nets: the shared state's use count, refusals of malformed models,
// the pond, the op count against the launches made, fixed input sizes, the
// op cursor after a failed forward, 8-bit input with mean and norm against
// the CPU engine, a segmentation-shaped net and two nets on two threads.
#include <cstring>
#include <thread>

#include "cnn/opencl/mcnn_cl_conv_full.h"
#include "cnn/opencl/mcnn_cl_layers.h"
#include "cnn/opencl/mcnn_cl_param_bn.h"
#include "cnn/opencl/mcnn_cl_param_conv.h"
#include "mcnn_builtin_nets.h"
#include "support/fixtures.h"
#include "support_cl.h"

namespace {

using cltest::Builder;
using cltest::GpuNet;
using cltest::Input;
using cltest::Output;
using mcnnw::ConvSpec;
using mcnnw::Img;
using mcnnw::Model;

ConvSpec C(int co, int k, uint32_t seed) {
  ConvSpec c;
  c.co = co;
  c.kh = c.kw = k;
  c.top = c.bottom = c.left = c.right = k / 2;
  c.w.seed = seed;
  c.b.seed = seed + 50;
  return c;
}

ConvSpec C3x3(int co, int groups) {
  ConvSpec c = C(co, 3, 1);
  c.groups = groups;
  return c;
}

Builder Chain(int layers, int c = 3, int h = 8, int w = 8) {
  return [=](Model& m) {
    Img x = m.Input("data", c, h, w);
    for (int k = 0; k < layers; ++k) x = m.Conv(x, C(c, 3, 10 + k));
    m.Output(x, "out");
  };
}

Input In(int c = 3, int h = 8, int w = 8) {
  Input in;
  in.c = c;
  in.h = h;
  in.w = w;
  in.f32 = cltest::Random(static_cast<size_t>(c) * h * w, 3);
  return in;
}

TEST(ClRuntime, HalfConversionOnTheHost) {
  struct {
    float f;
    u16 h;
  } cases[] = {{65519.0f, 0x7BFF}, {65520.0f, 0x7C00}, {-0.0f, 0x8000}, {0x1p-25f, 0x0000}, {0x1.000002p-25f, 0x0001},
               {1.0f, 0x3C00},     {-2.5f, 0xC100},   {0x1p-24f, 0x0001}, {0x1.8p-24f, 0x0002}, {1.0009765625f, 0x3C01},
               {1.00048828125f, 0x3C00}, {1.00146484375f, 0x3C02}, {-1e9f, 0xFC00}};
  for (const auto& c : cases) {
    u16 h = 0;
    mcFloat2HalfHost(&h, &c.f, 2);
    EXPECT_EQ(h, c.h) << c.f;
  }
  const float nan = std::nanf("");
  u16 h = 0;
  mcFloat2HalfHost(&h, &nan, 2);
  EXPECT_EQ(h, 0x7FFF);
  // A count below 2 writes nothing.
  u16 keep = 0x1234;
  mcFloat2HalfHost(&keep, &cases[0].f, 1);
  EXPECT_EQ(keep, 0x1234);
  // Every finite half converts to float and back unchanged (round trip).
  for (u32 v = 0; v < 0x10000; ++v) {
    if ((v & 0x7C00) == 0x7C00) continue;
    const float f = mcHalf2FloatHost(static_cast<u16>(v));
    u16 back = 0;
    mcFloat2HalfHost(&back, &f, 2);
    ASSERT_EQ(back, v);
  }
}

TEST(ClRuntime, ProgramTableAndSharedState) {
  CL_REQUIRE_DEVICE();
  const McnnClProgEntry* t = mcClProgramTable();
  EXPECT_STREQ(mcClKernelName(1, 0), "mcConv3x3S1");
  EXPECT_STREQ(mcClKernelName(32, 3), "mcPixelMeanStep0");
  EXPECT_EQ(t[32 * 12 + 3].prefix, nullptr);  // named, no program
  EXPECT_STREQ(t[1 * 12 + 0].presence, "gqvConv3x3S1Kernel");
  const i32 base = mcCLInfoUseCount();  // the program's keeper net
  {
    GpuNet a(Chain(1), In());
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(mcCLInfoUseCount(), base + 1);
    ST_CLINFO* s = gpstCLInfo;
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < MCNN_CL_SLOTS; ++i) {
      const bool has = t[i].prefix != nullptr;
      EXPECT_EQ(s->astFloat[i].program != nullptr, has) << i;
      EXPECT_EQ(s->astFloat[i].kernel != nullptr, has) << i;
      if (!s->iHasFp16) {
        EXPECT_EQ(s->astHalf[i].program, nullptr);
      }
    }
    {
      GpuNet b(Chain(2), In());
      ASSERT_TRUE(b.ok());
      EXPECT_EQ(mcCLInfoUseCount(), base + 2);
      EXPECT_EQ(gpstCLInfo, s);
    }
    EXPECT_EQ(mcCLInfoUseCount(), base + 1);
    // A vector without host data holds zeros.
    McnnClVec v{};
    ASSERT_EQ(mcCreateCLVec(s, nullptr, 10, &v), 0u);
    EXPECT_EQ(v.iVectLenth, 10);
    float back[10];
    std::fill(back, back + 10, 1.0f);
    ASSERT_EQ(clEnqueueReadBuffer(s->queue, v.buf, CL_TRUE, 0, sizeof back, back, 0, nullptr, nullptr), CL_SUCCESS);
    for (float x : back) EXPECT_EQ(x, 0.0f);
    mcClReleaseMem(v.buf);
  }
  EXPECT_EQ(mcCLInfoUseCount(), base);
  EXPECT_EQ(gpstCLInfo == nullptr, base == 0);
  mcAlignedFree(nullptr);
  void* p = mcAlignedMalloc(40);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  mcAlignedFree(p);
}

TEST(ClNet, RefusesMalformedModels) {
  CL_REQUIRE_DEVICE();
  Input in = In();
  // A CPU model (platform 3) is refused.
  {
    const cltest::Blobs b = cltest::Write(Chain(1), 3);
    const SuperNetInf d = cltest::Descriptor(b, in);
    ST_MCNNNETCL* h = nullptr;
    EXPECT_EQ(mcNetCreate_cl(d.pfModelProto, &d, static_cast<i32>(d.iProtoLen), 1, d.astInpImgInf, &h, 0), 0xFFFFFFFFu);
    EXPECT_EQ(h, nullptr);
  }
  cltest::Blobs b = cltest::Write(Chain(2), 0);
  auto create = [&](cltest::Blobs bl) {
    const SuperNetInf d = cltest::Descriptor(bl, in);
    ST_MCNNNETCL* h = nullptr;
    const u32 st = mcNetCreate_cl(d.pfModelProto, &d, static_cast<i32>(d.iProtoLen), 1, d.astInpImgInf, &h, 0);
    if (h) mcNetRelease_cl(h);
    return st;
  };
  {
    cltest::Blobs nomark = b;
    for (auto& w : nomark.proto)
      if (w == static_cast<float>(MCNN_PROTO_MARKER)) w = 0;
    EXPECT_EQ(create(nomark), static_cast<u32>(MCNN_CL_ERR_MODEL));
    cltest::Blobs lost = b;
    lost.proto[6] += 5;  // more layers than layer codes
    EXPECT_EQ(create(lost), static_cast<u32>(MCNN_CL_ERR_MODEL));
    cltest::Blobs shortW = b;
    shortW.weights.resize(shortW.weights.size() - 4);  // every read is bounded
    EXPECT_NE(create(shortW), 0u);
    cltest::Blobs trunc = b;
    trunc.proto.resize(20);
    EXPECT_NE(create(trunc), 0u);
    // A group count of 0 is refused at creation.
    cltest::Blobs g0 = cltest::Write(
        [](Model& m) {
          Img x = m.Input("data", 3, 8, 8);
          m.Output(m.Conv(x, C(3, 3, 1)), "out");
        },
        0);
    g0.proto[7 + 6 + 8] = 0;  // header, input layer (code + 5 words), then the convolution's group word
    EXPECT_EQ(create(g0), static_cast<u32>(MCNN_CL_ERR_WEIGHTS));
  }
  EXPECT_EQ(create(b), 0u);
  // The second of two descriptors failing leaves no net and no state.
  {
    cltest::Blobs bad = b;
    bad.proto[5] = 3;
    const SuperNetInf d[2] = {cltest::Descriptor(b, in), cltest::Descriptor(bad, in)};
    const i32 base = mcCLInfoUseCount();
    EXPECT_EQ(mcSuperNetCLCreate_cl(2, d), nullptr);
    EXPECT_EQ(mcCLInfoUseCount(), base);
  }
}

// Models the device parser refuses before any size is worked out from them
// or any array read for them (each found by fuzzing device blobs), beside
// the accepted form on the other side of each rule.
TEST(ClNet, RefusesWindowWordsMeanArraysAndEmptyMatricesThatDoNotFit) {
  CL_REQUIRE_DEVICE();
  GpuNet keeper(Chain(1), In());  // keeps the device state between the nets
  auto create = [](const Builder& b, const Input& in) {
    const cltest::Blobs bl = cltest::Write(b, 0);
    const SuperNetInf d = cltest::Descriptor(bl, in);
    ST_MCNNNETCL* h = nullptr;
    const u32 st = mcNetCreate_cl(d.pfModelProto, &d, static_cast<i32>(d.iProtoLen), 1, d.astInpImgInf, &h, 0);
    if (h) mcNetRelease_cl(h);
    return st;
  };
  // Window words within +-4096 (a 1 x 1 kernel's dilation changes no size).
  for (int dil : {4096, 4097}) {
    ConvSpec cs = C(3, 1, 2);
    cs.dh = cs.dw = dil;
    const Builder b = [&](Model& m) { m.Output(m.Conv(m.Input("data", 3, 8, 8), cs), "out"); };
    EXPECT_EQ(create(b, In()), dil <= 4096 ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL)) << dil;
  }
  // Means of a three-plane pixel format for an input of three channels, not
  // of six (the descriptor's arrays hold three values).
  for (int ch : {3, 6}) {
    Input in = In(ch, 8, 8);
    in.pixFmt = 2;
    in.mean = {10, 20, 30};
    const Builder b = [&](Model& m) { m.Output(m.Conv(m.Input("data", ch, 8, 8), C(2, 1, 3)), "out"); };
    EXPECT_EQ(create(b, in), ch == 3 ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL)) << ch;
  }
  // A deconvolution whose groups leave no input channel per group has an
  // empty weight matrix: refused, where one group per channel builds.
  for (int groups : {3, 4}) {
    mcnnw::DeconvSpec ds;
    ds.co = 4;
    ds.groups = groups;
    const Builder b = [&](Model& m) { m.Output(m.Deconv(m.Input("data", 3, 4, 4), ds), "out"); };
    const u32 st = create(b, In(3, 4, 4));
    if (groups == 4) {
      EXPECT_NE(st, 0u);
    }
  }
}

// A convolution's bias holds one value per output channel: a count word of
// one more or one fewer (with the blob holding that many values) is refused.
TEST(ClNet, RefusesABiasOfAnotherCountThanTheOutputs) {
  CL_REQUIRE_DEVICE();
  GpuNet keeper(Chain(1), In());
  const Builder b = [](Model& m) { m.Output(m.Conv(m.Input("data", 3, 8, 8), C(2, 1, 3)), "out"); };
  for (int32_t count : {2, 3, 1}) {
    cltest::Blobs bl = cltest::Write(b, 0);
    // The weights end with the bias: its count word, then its two values.
    const size_t at = bl.weights.size() - 3 * sizeof(float);
    int32_t word = 0;
    std::memcpy(&word, bl.weights.data() + at, sizeof word);
    ASSERT_EQ(word, 2);
    std::memcpy(bl.weights.data() + at, &count, sizeof count);
    bl.weights.resize(at + sizeof(int32_t) + static_cast<size_t>(count) * sizeof(float), 0);
    const SuperNetInf d = cltest::Descriptor(bl, In());
    ST_MCNNNETCL* h = nullptr;
    const u32 st = mcNetCreate_cl(d.pfModelProto, &d, static_cast<i32>(d.iProtoLen), 1, d.astInpImgInf, &h, 0);
    if (h) mcNetRelease_cl(h);
    if (count == 2) {
      EXPECT_EQ(st, 0u);
    } else {
      EXPECT_NE(st, 0u) << count;
    }
  }
}

TEST(ClNet, EveryAllocationFailureFailsCleanly) {
  CL_REQUIRE_DEVICE();
  GpuNet keep(Chain(1), In());  // the shared state stays up (its own failures are tested apart)
  ASSERT_TRUE(keep.ok());
  Builder b = [](Model& m) {
    Img x = m.Input("data", 3, 8, 8);
    Img a = m.Conv(x, C(4, 3, 1));
    m.Relu(a, 1, true, {0.2f});
    m.BatchNorm(a, {1, 2, 3, 4}, {0, 1, 0, 1});
    Img c = m.Concat({a, x}, 768);
    m.Output(m.Eltwise({c, c, c}, 1, nullptr), "out");
  };
  Input in = In();
  const cltest::Blobs bl = cltest::Write(b, 0);
  long n = 1;
  for (; n < 200; ++n) {
    const SuperNetInf d = cltest::Descriptor(bl, in);
    PST_MCNNNETCL* nets;
    long count;
    {
      vltest::AllocFailure af(n);
      nets = mcSuperNetCLCreate_cl(1, &d);
      count = af.Count();
    }
    if (count < n) {  // no failure met: the net was built
      ASSERT_NE(nets, nullptr);
      std::vector<float> out;
      SuperNetInOut io = cltest::InOut(in, Output{"out", 7, 8, 8}, &out);
      EXPECT_EQ(mcSuperNetCLForward_cl(nets, 1, &io), 0u);
      mcSuperNetCLRelease_cl(1, nets);
      break;
    }
    EXPECT_EQ(nets, nullptr) << "allocation " << n;
  }
  EXPECT_GT(n, 5);
  EXPECT_LT(n, 200);
}

TEST(ClNet, NamesDecodeFromTwoCharacterWords) {
  CL_REQUIRE_DEVICE();
  Input in = In();
  in.name = "input_1";
  GpuNet g(
      [](Model& m) {
        Img x = m.Input("input_1", 3, 8, 8);
        m.Output(m.Conv(x, C(2, 1, 4)), "out");
      },
      in);
  ASSERT_TRUE(g.ok());
  const McnnClNetInfo* ni = g.net()->pstNetInfo;
  EXPECT_STREQ(ni->pstInpMap[0].acImgName, "input_1");
  EXPECT_EQ(mcGetImgIDByName_cl("input_1", ni->iNetInpImgNum, ni->pstInpMap), McnnClImgNum(ni->pstInpMap[0].iImgID));
  EXPECT_EQ(mcGetImgIDByName_cl("input_2", ni->iNetInpImgNum, ni->pstInpMap), 0xFFFFFFFFu);
  EXPECT_EQ(mcGetImgIDByName_cl("input_1", 0, ni->pstInpMap), 0xFFFFFFFFu);
}

TEST(ClNet, ChainReusesTwoImagesAndCountsItsLaunches) {
  CL_REQUIRE_DEVICE();
  Input in = In();
  GpuNet g(Chain(6), in);
  ASSERT_TRUE(g.ok());
  const McnnClNetInfo* ni = g.net()->pstNetInfo;
  // Input image, then conv outputs alternating between two nodes; the last
  // output is a net output.
  EXPECT_LE(ni->iPondNum, 3);
  EXPECT_EQ(ni->iOpNum, 6);
  std::vector<float> out;
  ASSERT_EQ(g.Run(in, Output{"out", 3, 8, 8}, &out), 0u);
  i32 made = 0;
  for (i32 k = 0; k < ni->iOpNum; ++k) made += ni->pCLOpKnl[k] != nullptr;
  EXPECT_EQ(made, ni->iOpNum);  // every op launched once, no more
  EXPECT_EQ(ni->iOpIdx, 0);
  EXPECT_EQ(ni->iRunCnt, 1);
  std::vector<float> cpu;
  ASSERT_EQ(cltest::RunCpu(Chain(6), in, Output{"out", 3, 8, 8}, &cpu), 0u);
  EXPECT_LE(cltest::RelDiff(out, cpu), 1e-4);
}

TEST(ClNet, InputsKeepTheirSizeAndFailuresResetTheCursor) {
  CL_REQUIRE_DEVICE();
  Input in = In();
  GpuNet g(Chain(2), in);
  ASSERT_TRUE(g.ok());
  std::vector<float> ref, out;
  ASSERT_EQ(g.Run(in, Output{"out", 3, 8, 8}, &ref), 0u);
  // Another input size is refused (kernels were bound to the first).
  Input small = In(3, 6, 8);
  small.f32.resize(3 * 8 * 8);  // room for the planned size: only the check refuses
  EXPECT_EQ(g.Run(small, Output{"out", 3, 8, 8}, &out), static_cast<u32>(MCNN_CL_ERR_SIZE));
  EXPECT_EQ(g.Run(small, Output{"out", 3, 6, 8}, &out), static_cast<u32>(MCNN_CL_ERR_SIZE));
  // A forward that fails at the output read leaves the cursor where it
  // stopped; the next forward starts over and gives the same result.
  EXPECT_EQ(g.Run(in, Output{"nope", 3, 8, 8}, &out), static_cast<u32>(MCNN_CL_ERR_SIZE));
  EXPECT_EQ(g.Run(in, Output{"out", 3, 4, 4}, &out), static_cast<u32>(MCNN_CL_ERR_SIZE));
  ASSERT_EQ(g.Run(in, Output{"out", 3, 8, 8}, &out), 0u);
  EXPECT_EQ(out, ref);
  // Reading into a null pointer is an error, not a silent success.
  SuperNetInOut io = cltest::InOut(in, Output{"out", 3, 8, 8}, &out);
  io.astOutImg[0].pvdData = nullptr;
  PST_MCNNNETCL h = g.net();
  EXPECT_NE(mcSuperNetCLForward_cl(&h, 1, &io), 0u);
  ASSERT_EQ(g.Run(in, Output{"out", 3, 8, 8}, &out), 0u);
  EXPECT_EQ(out, ref);
  // No matching input entry.
  Input other = in;
  other.name = "other";
  EXPECT_EQ(g.Run(other, Output{"out", 3, 8, 8}, &out), static_cast<u32>(MCNN_CL_ERR_NO_INPUT));
  EXPECT_EQ(mcSuperNetCLForward_cl(nullptr, 1, nullptr), 0xFFFFFFFFu);
}

TEST(ClNet, ByteInputWithMeanAndNormMatchesCpu) {
  CL_REQUIRE_DEVICE();
  for (u32 fmt : {2u, 0x10002u, 0x40002u, 4u, 0x20004u}) {
    const int planes = fmt == 0x40002u || fmt == 4u ? 1 : 3;
    const int bpp = (fmt & 0xFFFF) == 4 ? 1 : 3;
    Input in;
    in.c = bpp;  // the caller's entry counts bytes per pixel
    in.h = 7;
    in.w = 9;
    in.elem = MCNN_ELEM_U8;
    in.pixFmt = fmt;
    in.mean.assign(planes, 100.0f);
    in.norm.assign(planes, 0.02f);
    in.u8.resize(static_cast<size_t>(in.w) * in.h * bpp);
    for (size_t k = 0; k < in.u8.size(); ++k) in.u8[k] = static_cast<uint8_t>(k * 37 + 11);
    Builder b = [planes](Model& m) {
      Img x = m.Input("data", planes, 7, 9);
      m.Output(m.Conv(x, C(2, 3, 5)), "out");
    };
    std::vector<float> cpu, gpu;
    ASSERT_EQ(cltest::RunCpu(b, in, Output{"out", 2, 7, 9}, &cpu), 0u) << fmt;
    GpuNet g(b, in);
    ASSERT_TRUE(g.ok()) << fmt;
    ASSERT_EQ(g.Run(in, Output{"out", 2, 7, 9}, &gpu), 0u) << fmt;
    EXPECT_LE(cltest::RelDiff(gpu, cpu), 1e-4) << fmt;
  }
}

// The segmentation network's layer kinds and wiring at a test size: strided
// encoder with batch norm, per-channel PReLU and residual sums with
// coefficients, 2 x 2 deconvolution decoder with channel concats, aligned
// bilinear resize and a 1 x 1 head (the full 320 x 320 network runs in the
// benchmark).
void SegLike(Model& m) {
  uint32_t seed = 300;
  auto conv = [&](const Img& x, int co, int k, int s) {
    ConvSpec c = C(co, k, seed++);
    c.sh = c.sw = s;
    return m.Conv(x, c);
  };
  auto bn = [&](const Img& y) {
    std::vector<float> B = cltest::Random(y.c, seed++, 0.5f, 1.5f), A = cltest::Random(y.c, seed++, -0.1f, 0.1f);
    m.BatchNorm(y, B, A, true);
  };
  auto prelu = [&](const Img& y) { m.Relu(y, 1, true, cltest::Random(y.c, seed++, 0.0f, 0.1f)); };
  Img in = m.Input("input_1", 3, 64, 64);
  Img full = conv(in, 4, 3, 1);
  Img x = conv(in, 8, 3, 2);
  bn(x);
  prelu(x);
  Img skips[3];
  const int widths[3] = {8, 12, 16};
  for (int l = 0; l < 3; ++l) {
    skips[l] = x;
    x = conv(x, widths[l], 3, 2);
    bn(x);
    m.Relu(x);
    Img t = conv(x, widths[l], 3, 1);
    prelu(t);
    t = conv(t, widths[l], 3, 1);
    bn(t);
    const std::vector<float> coef = {1.0f, 0.5f};
    x = m.Eltwise({x, t}, 1, l == 1 ? &coef : nullptr);
  }
  const Img up[4] = {skips[2], skips[1], skips[0], full};
  for (int j = 0; j < 4; ++j) {
    mcnnw::DeconvSpec d;
    d.co = 6;
    d.w.seed = seed++;
    d.b.seed = seed++;
    x = m.Deconv(x, d);
    x = m.Concat({x, up[j]}, 768);
    x = conv(x, 6, 3, 1);
    bn(x);
    m.Relu(x);
  }
  x = m.ResizeBilinear(x, 96, 96, 1);
  m.Output(conv(x, 2, 1, 1), "conv2d_1/BiasAdd");
}

TEST(ClNet, SegmentationShapedNetMatchesCpu) {
  CL_REQUIRE_DEVICE();
  Input in;
  in.name = "input_1";
  in.c = 3;
  in.h = in.w = 64;
  in.f32 = cltest::Random(3u * 64 * 64, 9, 0.0f, 1.0f);
  std::vector<float> cpu, gpu;
  const Output o{"conv2d_1/BiasAdd", 2, 96, 96};
  ASSERT_EQ(cltest::RunCpu(SegLike, in, o, &cpu, 187), 0u);
  GpuNet g(SegLike, in, 187);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.Run(in, o, &gpu), 0u);
  EXPECT_LE(cltest::RelDiff(gpu, cpu), 1e-4);
}

// The built-in HDR network as generated (every layer, its context branch
// included, has a device kernel) against the CPU engine on the same blobs.
TEST(ClNet, BuiltInHdrNetMatchesCpu) {
  CL_REQUIRE_DEVICE();
  mcnnw::HdrShape shape;
  ASSERT_TRUE(mcnnw::SearchHdr(&shape, mcnnw::kHdrProtoWords, mcnnw::kHdrWeightBytes));
  const Builder hdr = [&](Model& m) { mcnnw::BuildHdrNet(m, false, shape); };
  Input in;
  in.c = 3;
  in.h = in.w = 288;
  in.f32 = cltest::Random(3u * 288 * 288, 17, -1.0f, 1.0f);
  const Output o{"topout", 2, 288, 288};
  std::vector<float> cpu, gpu;
  ASSERT_EQ(cltest::RunCpu(hdr, in, o, &cpu, 1), 0u);
  GpuNet g(hdr, in, 1);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.Run(in, o, &gpu), 0u);
  EXPECT_LE(cltest::RelDiff(gpu, cpu), 1e-4);
}

// Upsampling by 3 passes the size check and is refused by the launcher.
TEST(ClNet, UpsampleRunsStride2Only) {
  CL_REQUIRE_DEVICE();
  const Builder b = [](Model& m) { m.Output(m.UpSample(m.Input("data", 2, 5, 4), 3, {1.0f}), "out"); };
  Input in = In(2, 5, 4);
  GpuNet g(b, in);
  ASSERT_TRUE(g.ok());
  std::vector<float> out;
  EXPECT_EQ(g.Run(in, Output{"out", 2, 15, 12}, &out), static_cast<u32>(MCNN_CL_ERR_UPSAMPLE_STRIDE));
}

// Integral: per channel the sum and the sum of squares on the stride's grid,
// against a loop over the same values.
TEST(ClNet, IntegralSumsOnTheStrideGrid) {
  CL_REQUIRE_DEVICE();
  for (int stride : {1, 2, 3}) {
    const int C = 5, H = 7, W = 9;
    const Builder b = [&](Model& m) {
      Img x = m.Input("data", C, H, W);
      Img o = m.NewImage(1, 1, 2 * C, 1);
      m.Raw(0x5516, {static_cast<float>(stride)}, {x}, {o}, {}, {});
      m.Output(o, "out");
    };
    Input in = In(C, H, W);
    GpuNet g(b, in);
    ASSERT_TRUE(g.ok()) << stride;
    std::vector<float> out;
    ASSERT_EQ(g.Run(in, Output{"out", 1, 1, 2 * C}, &out), 0u) << stride;
    std::vector<float> want;
    for (int c = 0; c < C; ++c) {
      double s = 0, q = 0;
      for (int y = 0; y < H; y += stride)
        for (int x = 0; x < W; x += stride) {
          const double v = in.f32[(static_cast<size_t>(c) * H + y) * W + x];
          s += v;
          q += v * v;
        }
      want.push_back(static_cast<float>(s));
      want.push_back(static_cast<float>(q));
    }
    EXPECT_LE(cltest::RelDiff(out, want), 1e-5) << stride;
  }
}

// Instance norm and MVN against loops over the same values: per-channel
// mean and variance, (x - mean) / sqrt(var + eps) (x scale + shift).
std::vector<float> Standardised(const std::vector<float>& x, int C, int H, int W, float eps,
                                const std::vector<float>& scale, const std::vector<float>& shift) {
  std::vector<float> y(x.size());
  const size_t N = static_cast<size_t>(H) * W;
  for (int c = 0; c < C; ++c) {
    double m = 0, v = 0;
    for (size_t i = 0; i < N; ++i) m += x[c * N + i];
    m /= static_cast<double>(N);
    for (size_t i = 0; i < N; ++i) v += (x[c * N + i] - m) * (x[c * N + i] - m);
    v /= static_cast<double>(N);
    const double k = (scale.empty() ? 1.0 : scale[c]) / std::sqrt(v + eps), b = shift.empty() ? 0.0 : shift[c];
    for (size_t i = 0; i < N; ++i) y[c * N + i] = static_cast<float>((x[c * N + i] - m) * k + b);
  }
  return y;
}

TEST(ClNet, InstanceNormAndMvnStandardiseEachChannel) {
  CL_REQUIRE_DEVICE();
  struct Shape {
    int C, H, W;
  };
  // 32 x 64 takes the single-kernel statistics, 33 x 33 and up the block sums.
  for (const Shape& sh : {Shape{3, 5, 7}, Shape{2, 32, 64}, Shape{3, 33, 33}, Shape{2, 40, 37}}) {
    const int C = sh.C, H = sh.H, W = sh.W;
    Input in = In(C, H, W);
    for (size_t i = 0; i < in.f32.size(); ++i) in.f32[i] = in.f32[i] * 3.0f + static_cast<float>(i % C);
    const float eps = 1e-3f;
    const std::vector<float> scale = cltest::Random(C, 8, 0.5f, 2.0f), shift = cltest::Random(C, 9);
    for (int withBias : {0, 1}) {
      const Builder b = [&](Model& m) {
        Img x = m.Input("data", C, H, W);
        Img o = m.NewImage(C, H, W);
        std::vector<uint8_t> wt;
        Model::PutI32(&wt, C);
        Model::PutFloats(&wt, scale);
        if (withBias) {
          Model::PutI32(&wt, C);
          Model::PutFloats(&wt, shift);
        }
        for (int k = 0; k < 2; ++k) {
          Model::PutI32(&wt, C);
          Model::PutFloats(&wt, std::vector<float>(C, 7.0f));
        }
        m.Raw(0x5520, {static_cast<float>(withBias), eps}, {x}, {o}, {}, wt);
        m.Output(o, "out");
      };
      GpuNet g(b, in);
      ASSERT_TRUE(g.ok());
      std::vector<float> out;
      ASSERT_EQ(g.Run(in, Output{"out", C, H, W}, &out), 0u);
      EXPECT_LE(cltest::RelDiff(out, Standardised(in.f32, C, H, W, eps, scale, withBias ? shift : std::vector<float>{})),
                1e-4)
          << H << "x" << W << " bias " << withBias;
    }
    const Builder mvn = [&](Model& m) {
      Img x = m.Input("data", C, H, W);
      Img o = m.NewImage(C, H, W);
      m.Raw(0x5523, {1.0f, 0.0f, eps}, {x}, {o}, {}, {});
      m.Output(o, "out");
    };
    GpuNet g(mvn, in);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.net()->pstNetInfo->iOpNum, H >= 33 && W >= 33 ? 5 : 3);
    std::vector<float> out;
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(g.Run(in, Output{"out", C, H, W}, &out), 0u);
      EXPECT_LE(cltest::RelDiff(out, Standardised(in.f32, C, H, W, eps, {}, {})), 1e-4) << H << "x" << W;
    }
  }
}

// Settings the device does not compute fail instead of leaving a stale map.
TEST(ClNet, UnsupportedNormalisationsFail) {
  CL_REQUIRE_DEVICE();
  Input in = In(3, 6, 6);
  const Builder mvn = [](Model& m) {
    Img x = m.Input("data", 3, 6, 6);
    Img o = m.NewImage(3, 6, 6);
    m.Raw(0x5523, {1.0f, 1.0f, 1e-3f}, {x}, {o}, {}, {});
    m.Output(o, "out");
  };
  const Builder norm = [](Model& m) { m.Output(m.Normalize(m.Input("data", 3, 6, 6), 1, 1, 1, 1e-3f, {1.0f}), "out"); };
  std::vector<float> out;
  GpuNet a(mvn, in), b(norm, in);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.Run(in, Output{"out", 3, 6, 6}, &out), static_cast<u32>(MCNN_CL_ERR_UNSUPPORTED));
  EXPECT_EQ(b.Run(in, Output{"out", 3, 6, 6}, &out), static_cast<u32>(MCNN_CL_ERR_NORMALIZE_TYPE));
}

// A detector tail: prior boxes of the map, locations and class scores from
// inner products, detection output on the host. One record serves both back
// ends, so the same builder writes both models.
Builder DetectorTail(float nms, float conf, int topK, int keepTopK) {
  return [=](Model& m) {
    Img x = m.Input("data", 3, 6, 8);
    // Three priors per position (min, max, one aspect ratio): 144 priors;
    // locations and scores as vectors (inner products of the map).
    Img loc = m.Fc(x, 4 * 144, 1, mcnnw::Fill{70, 0.5f, nullptr}, mcnnw::Fill{71, 0.5f, nullptr});
    Img score = m.Fc(x, 3 * 144, 1, mcnnw::Fill{72, 0.5f, nullptr}, mcnnw::Fill{73, 0.5f, nullptr});
    Img pri = m.NewImage(1, 2, 4 * 3 * 48);
    std::vector<uint8_t> wt;
    for (const std::vector<float>& v : {std::vector<float>{2.5f}, std::vector<float>{4.0f}, std::vector<float>{2.0f}}) {
      Model::PutI32(&wt, static_cast<int32_t>(v.size()));
      Model::PutFloats(&wt, v);
    }
    m.Raw(0x5517, {1, 1, 1, 0, 0, 0.1f, 0.1f, 0.2f, 0.2f, -123, -123, -123, -123, 0.5f, 2}, {x, x}, {pri}, {}, wt);
    // Background label 1: the skipped class is not the first one, so a
    // reader that takes another word for it keeps other boxes.
    m.Output(m.DetectionOutput(loc, score, pri, 3, 1, nms, topK, keepTopK, conf), "out");
  };
}

TEST(ClNet, DetectionOutputMatchesCpu) {
  CL_REQUIRE_DEVICE();
  Input in = In(3, 6, 8);
  struct Case {
    float nms, conf;
    int topK, keep;
  };
  {
    // The two models are one blob but for the platform word of the head.
    const cltest::Blobs c = cltest::Write(DetectorTail(0.45f, 0.3f, 20, 10), 3);
    const cltest::Blobs d = cltest::Write(DetectorTail(0.45f, 0.3f, 20, 10), 0);
    ASSERT_EQ(c.proto.size(), d.proto.size());
    size_t differ = 0;
    for (size_t i = 0; i < c.proto.size(); ++i) differ += c.proto[i] != d.proto[i];
    EXPECT_EQ(differ, 1u);
    EXPECT_EQ(c.weights, d.weights);
  }
  for (const Case& k : {Case{0.45f, 0.3f, 20, 10}, Case{0.2f, 0.5f, 5, 40}, Case{0.6f, 0.1f, 0, 4}}) {
    std::vector<float> cpu, gpu;
    const Output o{"out", 1, k.keep, 6};
    ASSERT_EQ(cltest::RunCpu(DetectorTail(k.nms, k.conf, k.topK, k.keep), in, o, &cpu), 0u);
    GpuNet g(DetectorTail(k.nms, k.conf, k.topK, k.keep), in);
    ASSERT_TRUE(g.ok());
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(g.Run(in, o, &gpu), 0u);
      // The written rows (a score above the threshold) agree; the device's
      // host buffer holds zeros past them (the CPU's rows there are stale).
      size_t rows = 0;
      while (rows < static_cast<size_t>(k.keep) && gpu[6 * rows + 1] > k.conf) ++rows;
      EXPECT_EQ(rows > 0, k.topK > 0);
      EXPECT_LE(cltest::RelDiff(std::vector<float>(gpu.begin(), gpu.begin() + 6 * rows),
                                std::vector<float>(cpu.begin(), cpu.begin() + 6 * rows)),
                1e-4)
          << k.nms << " " << k.conf;
      for (size_t i = 6 * rows; i < gpu.size(); ++i) ASSERT_EQ(gpu[i], 0.0f) << i;
      if (k.keep == 40) {
        EXPECT_LT(rows, 40u);
      }
    }
  }
  // Thresholds must lie strictly inside (0, 1).
  GpuNet bad(DetectorTail(1.0f, 0.3f, 20, 10), in);
  ASSERT_TRUE(bad.ok());
  std::vector<float> out;
  EXPECT_EQ(bad.Run(in, Output{"out", 1, 10, 6}, &out), static_cast<u32>(MCNN_CL_ERR_DET_DATA));
}

TEST(ClNet, TwoNetsOnTwoThreads) {
  CL_REQUIRE_DEVICE();
  Input in = In(3, 16, 16);
  std::vector<float> ref;
  ASSERT_EQ(cltest::RunCpu(Chain(4, 3, 16, 16), in, Output{"out", 3, 16, 16}, &ref), 0u);
  GpuNet keep(Chain(1), In());
  ASSERT_TRUE(keep.ok());
  double worst[2] = {1, 1};
  auto run = [&](int t) {
    Input mine = in;
    GpuNet g(Chain(4, 3, 16, 16), mine);
    if (!g.ok()) return;
    double w = 0;
    for (int r = 0; r < 5; ++r) {
      std::vector<float> out;
      if (g.Run(mine, Output{"out", 3, 16, 16}, &out) != 0) return;
      w = std::max(w, cltest::RelDiff(out, ref));
    }
    worst[t] = w;
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_LE(worst[0], 1e-4);
  EXPECT_LE(worst[1], 1e-4);
}

// The fused-sum convolution (device only) against the CPU engine's
// convolution, sum and activation with the same weights; the depthwise form
// adds its addend and applies the activation too.
TEST(ClNet, FusedSumConvolutionAddsAndActivates) {
  CL_REQUIRE_DEVICE();
  for (int groups : {1, 4}) {
    for (int act : {-1, 0}) {
      const int ch = 4;
      const std::vector<float> w = cltest::Random(static_cast<size_t>(ch / groups) * 9 * ch, 70 + groups);
      const std::vector<float> bias = cltest::Random(ch, 80);
      ConvSpec cs = C3x3(ch, groups);
      cs.w.values = &w;
      cs.b.values = &bias;
      Builder cpu = [&](Model& m) {
        Img x = m.Input("data", ch, 6, 7);
        Img add = m.Conv(x, C(ch, 1, 90));
        Img y = m.Conv(x, cs);
        Img s = m.Eltwise({y, add}, 1, nullptr);
        if (act >= 0) m.Relu(s, act, true, {0.0f});
        m.Output(s, "out");
      };
      Builder gpu = [&](Model& m) {
        Img x = m.Input("data", ch, 6, 7);
        Img add = m.Conv(x, C(ch, 1, 90));
        Img o = m.NewImage(ch, 6, 7);
        std::vector<uint8_t> rec;
        Model::PutI32(&rec, 0);
        Model::PutI32(&rec, static_cast<int32_t>(w.size()));
        Model::PutFloats(&rec, w);
        Model::PutI32(&rec, ch);
        Model::PutFloats(&rec, bias);
        m.Raw(0x5525, {3, 3, 1, 1, 1, 1, 1, static_cast<float>(groups), 1, 1, 1, 1, 0, 1, 0, 0, static_cast<float>(act)},
              {x, add}, {o}, {}, rec);
        m.Output(o, "out");
      };
      Input in = In(ch, 6, 7);
      std::vector<float> ref, got;
      ASSERT_EQ(cltest::RunCpu(cpu, in, Output{"out", ch, 6, 7}, &ref), 0u);
      GpuNet g(gpu, in);
      ASSERT_TRUE(g.ok()) << groups << " " << act;
      ASSERT_EQ(g.Run(in, Output{"out", ch, 6, 7}, &got), 0u);
      EXPECT_LE(cltest::RelDiff(got, ref), 1e-4) << groups << " " << act;
    }
  }
}

// A convolution followed by a ReLU runs fused exactly for the shapes of the
// fusion table (kernel, stride, dilation): a fused pair plans one op fewer
// and (for the dilation-2 form) its result matches the CPU engine's two
// layers. Shapes beside the
// table's (another dilation, stride or kernel) stay two layers.
TEST(ClNet, ConvolutionFusesWithReluOnlyOnTheTablesShapes) {
  CL_REQUIRE_DEVICE();
  GpuNet keeper(Chain(1), In());  // keeps the device state between the nets
  struct Shape {
    int k, s, d;
    bool fused;
  };
  const Shape shapes[] = {{3, 1, 2, true}, {3, 1, 1, true}, {3, 1, 4, true}, {3, 2, 1, true}, {1, 1, 1, true},
                          {3, 1, 3, false}, {3, 2, 2, false}, {2, 1, 1, false}, {5, 1, 1, false}};
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(std::to_string(sh.k) + " " + std::to_string(sh.s) + " " + std::to_string(sh.d));
    ConvSpec cs = C(4, sh.k, 33);
    cs.sh = cs.sw = sh.s;
    cs.dh = cs.dw = sh.d;
    const int pad = sh.d * (sh.k - 1) / 2;
    cs.top = cs.bottom = cs.left = cs.right = pad;
    const int H = 12, W = 10;
    const int oh = (H + 2 * pad - sh.d * (sh.k - 1) - 1) / sh.s + 1, ow = (W + 2 * pad - sh.d * (sh.k - 1) - 1) / sh.s + 1;
    Builder b = [&](Model& m) { m.Output(m.Relu(m.Conv(m.Input("data", 3, H, W), cs)), "out"); };
    Input in = In(3, H, W);
    GpuNet g(b, in);
    ASSERT_TRUE(g.ok());
    const ST_MCNNNETCL* net = g.net();
    i32 conv = -1;
    for (i32 i = 0; i < net->iLayerNum; ++i)
      if (net->pstLayers[i].iType == MCNN_LAYER_CONV) conv = i;
    ASSERT_GE(conv, 0);
    EXPECT_EQ(mcClFusedWithRelu(net, conv), sh.fused);
    EXPECT_EQ(net->pstNetInfo->iOpNum, sh.fused ? 1 : 2);  // the conv (and the ReLU unless fused)
    if (sh.d != 2 || sh.s != 1) continue;  // the dilated form runs against the CPU
    std::vector<float> ref, got;
    ASSERT_EQ(cltest::RunCpu(b, in, Output{"out", 4, oh, ow}, &ref), 0u);
    ASSERT_EQ(g.Run(in, Output{"out", 4, oh, ow}, &got), 0u);
    EXPECT_LE(cltest::RelDiff(got, ref), 1e-4);
  }
}

// A pooling method without a kernel is an error, not a silent success.
TEST(ClNet, UnknownPoolingMethodFails) {
  CL_REQUIRE_DEVICE();
  mcnnw::PoolSpec ps;
  ps.method = 2;
  Builder b = [&](Model& m) {
    Img x = m.Input("data", 3, 8, 8);
    m.Output(m.Pool(x, ps), "out");
  };
  Input in = In();
  GpuNet g(b, in);
  ASSERT_TRUE(g.ok());
  std::vector<float> out;
  EXPECT_NE(g.Run(in, Output{"out", 3, 4, 4}, &out), 0u);
  mcnnw::PoolSpec gs;
  gs.global = 1;
  gs.method = 2;
  GpuNet gg(
      [&](Model& m) {
        Img x = m.Input("data", 3, 8, 8);
        m.Output(m.Pool(x, gs), "out");
      },
      in);
  ASSERT_TRUE(gg.ok());
  EXPECT_NE(gg.Run(in, Output{"out", 3, 1, 1}, &out), 0u);
}

// Node numbers live in 8 bits of an image id: a net that needs more than
// 255 pond images at once is refused when it is built.
TEST(ClNet, MoreThan255PondImagesFailCreation) {
  CL_REQUIRE_DEVICE();
  auto wide = [](int branches) {
    return [branches](Model& m) {
      Img x = m.Input("data", 1, 4, 4);
      std::vector<Img> alive, groups;
      for (int k = 0; k < branches; ++k) alive.push_back(m.Conv(x, C(1, 1, 200 + k)));
      for (size_t k = 0; k < alive.size(); k += 50)
        groups.push_back(m.Concat(std::vector<Img>(alive.begin() + k, alive.begin() + std::min(alive.size(), k + 50)), 768));
      m.Output(m.Concat(groups, 768), "out");
    };
  };
  Input in = In(1, 4, 4);
  GpuNet ok(wide(200), in);
  EXPECT_TRUE(ok.ok());
  GpuNet tooMany(wide(260), in);
  EXPECT_FALSE(tooMany.ok());
}

// The named steps of creation, release and the convolution launchers.
TEST(ClNet, NamedStepsKeepTheirContracts) {
  CL_REQUIRE_DEVICE();
  const std::vector<float> B = {0.5f, 2.0f, -1.0f}, A = {1.0f, 0.0f, 3.0f};
  const Builder b = [&](Model& m) {
    Img x = m.Input("data", 3, 4, 4);
    m.Output(m.Relu(m.Conv(m.BatchNorm(x, B, A, false), C(3, 3, 7))), "out");
  };
  Input in = In(3, 4, 4);
  std::vector<float> ref;
  {
    GpuNet r(b, in);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.Run(in, Output{"out", 3, 4, 4}, &ref), 0u);
  }
  // Weights are replaced before the first forward binds them to kernels.
  GpuNet g(b, in);
  ASSERT_TRUE(g.ok());
  ST_MCNNNETCL* net = g.net();
  McnnClNetInfo* ni = net->pstNetInfo;
  McnnClLayer* bn = nullptr;
  McnnClLayer* conv = nullptr;
  for (i32 i = 0; i < net->iLayerNum; ++i) {
    if (net->pstLayers[i].iType == MCNN_LAYER_BN) bn = &net->pstLayers[i];
    if (net->pstLayers[i].iType == MCNN_LAYER_CONV) conv = &net->pstLayers[i];
  }
  ASSERT_TRUE(bn && conv);
  // Batch-norm weights again from a blob: n, B, n, A; the bytes it took.
  std::vector<uint8_t> blob;
  Model::PutI32(&blob, 3);
  Model::PutFloats(&blob, B);
  Model::PutI32(&blob, 3);
  Model::PutFloats(&blob, A);
  mcClLayerRelease(bn);
  McnnWeightReader w;
  w.data = blob.data();
  w.len = blob.size();
  u64 bytes = 0;
  ASSERT_EQ(mcBNLayerParamCreate_array_cl(&ni->stCL, &w, bn, &bytes), 0u);
  EXPECT_EQ(bytes, blob.size());
  // A count that differs from the channels is refused after reading it.
  std::vector<uint8_t> bad;
  Model::PutI32(&bad, 2);
  Model::PutFloats(&bad, {1, 1});
  McnnWeightReader wb;
  wb.data = bad.data();
  wb.len = bad.size();
  McnnClBNParam* bp = static_cast<McnnClBNParam*>(bn->pvdParam);
  const McnnClVec keep0 = bp->stAData, keep1 = bp->stBData;
  EXPECT_NE(mcBNLayerParamCreate_array_cl(&ni->stCL, &wb, bn, &bytes), 0u);
  EXPECT_EQ(bytes, 4u);
  bp->stAData = keep0;
  bp->stBData = keep1;
  std::vector<float> again;
  ASSERT_EQ(g.Run(in, Output{"out", 3, 4, 4}, &again), 0u);
  EXPECT_EQ(again, ref);
  // The activation-fused launcher: a missing slope vector, a group view.
  McnnClConvParam* cp = static_cast<McnnClConvParam*>(conv->pvdParam);
  EXPECT_EQ(mcConvBSRInter_cl(ni, 0, 0, cp, &conv->pstInp[0], &cp->stKnl, &cp->stBias, nullptr, &conv->pstOut[0], 0),
            static_cast<u32>(MCNN_CL_ERR_SLOPES));
  McnnClVec slopes = bp->stAData;
  EXPECT_EQ(mcConvBSRInter_cl(ni, 1, 0, cp, &conv->pstInp[0], &cp->stKnl, &cp->stBias, &slopes, &conv->pstOut[0], 0),
            static_cast<u32>(MCNN_CL_ERR_UNSUPPORTED));
  // A float image array: texel rows of four values, even rows and slices.
  McnnClImgBuf f{};
  ASSERT_EQ(mcCreateFloatImg2dArray_cl(ni, 5, 3, 3, &f), 0u);
  EXPECT_EQ(f.iWidth, 8u);
  EXPECT_EQ(f.iHeight, 4u);
  EXPECT_EQ(f.iArraySize, 4u);
  EXPECT_EQ(f.iKind, 3u);
  mcClReleaseMem(f.img);
  McnnClImgBuf none{};
  EXPECT_EQ(mcCreateFloatImg2dArray_cl(ni, 0, 3, 3, &none), static_cast<u32>(MCNN_CL_ERR_DEVICE));
  // The name tables go and their pointers with them; a second call and the
  // net's own release find nothing more to free.
  mcReleaseNetInOutTables_cl(net);
  EXPECT_EQ(ni->pstInpMap, nullptr);
  EXPECT_EQ(ni->pstOutMap, nullptr);
  EXPECT_EQ(ni->pstNetOutImgArray, nullptr);
  EXPECT_EQ(ni->pstInpStage, nullptr);
  mcReleaseNetInOutTables_cl(net);
  mcReleaseModelParam_cl(net);
  EXPECT_EQ(cp->stKnl.img, nullptr);
  EXPECT_EQ(bp->stAData.buf, nullptr);
  mcReleaseModelParam_cl(nullptr);
  mcReleaseNetInOutTables_cl(nullptr);
}

}  // namespace
