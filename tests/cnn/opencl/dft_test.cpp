// The output conversion layer (float map to interleaved bytes or to a
// two-plane 4:2:0 image) against loops written from the conversion rules, its
// checks, and the float / half image launchers.
#include <opencv2/core.hpp>

#include "cnn/opencl/mcnn_cl_layers.h"
#include "support/fixtures.h"
#include "support_cl.h"

namespace {

using cltest::Input;
using mcnnw::Img;
using mcnnw::Model;

u8 Byte(double v) { return static_cast<u8>(std::nearbyint(std::min(255.0, std::max(0.0, v)))); }

// Host rule of the interleaved conversion: out[(y W + x) C + c] = in(c, y, x).
std::vector<u8> Interleaved(const std::vector<float>& in, int C, int H, int W) {
  std::vector<u8> o(static_cast<size_t>(C) * H * W);
  for (int c = 0; c < C; ++c)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) o[(static_cast<size_t>(y) * W + x) * C + c] = Byte(in[(static_cast<size_t>(c) * H + y) * W + x]);
  return o;
}

// Host rule of the 4:2:0 conversion from R, G, B planes; `vFirst` orders the
// chroma pairs. Blocks past an odd height repeat the last row.
std::vector<u8> TwoPlane(const std::vector<float>& in, int H, int W, bool vFirst) {
  std::vector<u8> o(static_cast<size_t>(W) * (H + (H + 1) / 2));
  auto at = [&](int c, int y, int x) { return static_cast<double>(in[(static_cast<size_t>(c) * H + y) * W + x]); };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) o[static_cast<size_t>(y) * W + x] = Byte(0.299 * at(0, y, x) + 0.587 * at(1, y, x) + 0.114 * at(2, y, x));
  for (int by = 0; by < (H + 1) / 2; ++by)
    for (int bx = 0; bx < W / 2; ++bx) {
      double r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int y = std::min(2 * by + dy, H - 1), x = 2 * bx + dx;
          r += at(0, y, x);
          g += at(1, y, x);
          b += at(2, y, x);
        }
      const double u = 0.125 * b - 0.082825 * g - 0.042175 * r + 128, v = 0.125 * r - 0.104675 * g - 0.020325 * b + 128;
      u8* p = &o[static_cast<size_t>(H) * W + static_cast<size_t>(by) * W + 2 * bx];
      p[0] = Byte(vFirst ? v : u);
      p[1] = Byte(vFirst ? u : v);
    }
  return o;
}

struct Conversion {
  cltest::Builder build;
  int oc, oh, ow;
};

// Input "data" (C x H x W floats) converted by `type` into output "out" of
// the given record shape.
Conversion Dft(int type, int C, int H, int W, int oc, int oh, int ow) {
  return Conversion{[=](Model& m) {
                      Img x = m.Input("data", C, H, W);
                      Img o = m.NewImage(oc, oh, ow);
                      m.Raw(0x5526, {static_cast<float>(type)}, {x}, {o}, {}, {});
                      m.Output(o, "out");
                    },
                    oc, oh, ow};
}

Input Floats(int C, int H, int W, std::vector<float> v) {
  Input in;
  in.c = C;
  in.h = H;
  in.w = W;
  in.f32 = std::move(v);
  return in;
}

u32 RunBytes(cltest::GpuNet& g, Input& in, const Conversion& cv, std::vector<u8>* out) {
  out->assign(static_cast<size_t>(cv.oc) * cv.oh * cv.ow, 0xA5);
  SuperNetInOut io{};
  io.iInpImgNum = 1;
  io.iOutImgNum = 1;
  io.astInpImg[0] = cltest::Entry("data", MCNN_ELEM_F32, in.c, in.h, in.w, in.f32.data());
  io.astOutImg[0] = cltest::Entry("out", MCNN_ELEM_U8, cv.oc, cv.oh, cv.ow, out->data());
  return g.Run(io);
}

struct DftCase {
  int type, C, H, W;
};

TEST(ClDft, ConvertsLikeTheRules) {
  CL_REQUIRE_DEVICE();
  const DftCase cases[] = {{0, 3, 6, 10}, {0, 1, 5, 7}, {0, 5, 4, 9}, {1, 3, 6, 8}, {2, 3, 6, 8}, {1, 3, 5, 10}, {2, 4, 9, 14}};
  for (const DftCase& k : cases) {
    const int H = k.H, W = k.W, C = k.C;
    const bool nv = k.type != 0;
    const Conversion cv = nv ? Dft(k.type, C, H, W, 1, H + (H + 1) / 2, W) : Dft(0, C, H, W, H, W, C);
    Input in = Floats(C, H, W, cltest::Random(static_cast<size_t>(C) * H * W, 40 + k.type, -30.0f, 290.0f));
    cltest::GpuNet g(cv.build, in);
    ASSERT_TRUE(g.ok()) << k.type;
    EXPECT_EQ(g.net()->pstNetInfo->iOpNum, 1);
    std::vector<u8> got;
    for (int run = 0; run < 2; ++run) {  // the second forward reuses every binding
      ASSERT_EQ(RunBytes(g, in, cv, &got), 0u) << k.type;
      const std::vector<u8> want = nv ? TwoPlane(in.f32, H, W, k.type == 1) : Interleaved(in.f32, C, H, W);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        // The device sums in float: a value at a rounding midpoint may land
        // one step away; the interleaved copy is exact.
        const int d = std::abs(static_cast<int>(got[i]) - want[i]);
        ASSERT_LE(d, nv ? 1 : 0) << "type " << k.type << " byte " << i;
      }
      for (float& v : in.f32) v = 255.0f - v;
    }
  }
}

TEST(ClDft, WhiteIsFullLumaAndNeutralChroma) {
  CL_REQUIRE_DEVICE();
  const Conversion cv = Dft(1, 3, 4, 6, 1, 6, 6);
  Input in = Floats(3, 4, 6, std::vector<float>(72, 255.0f));
  cltest::GpuNet g(cv.build, in);
  ASSERT_TRUE(g.ok());
  std::vector<u8> got;
  ASSERT_EQ(RunBytes(g, in, cv, &got), 0u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(got[i], 255) << i;
  for (int i = 24; i < 36; ++i) EXPECT_EQ(got[i], 128) << i;
}

TEST(ClDft, RefusesWrongRecordsAndTypes) {
  CL_REQUIRE_DEVICE();
  // Creation: a byte count that does not fit, an odd width for 4:2:0, type 3.
  for (const Conversion& cv : {Dft(0, 3, 4, 8, 3, 4, 9), Dft(1, 3, 4, 7, 1, 6, 7), Dft(3, 3, 4, 8, 3, 4, 8)}) {
    Input in = Floats(3, 4, 8, std::vector<float>(96, 1.0f));
    if (cv.ow == 7) in = Floats(3, 4, 7, std::vector<float>(84, 1.0f));
    cltest::GpuNet g(cv.build, in);
    EXPECT_FALSE(g.ok());
  }
  // Forward: type 0 needs the interleaved view, not just as many bytes.
  {
    const Conversion cv = Dft(0, 3, 4, 8, 3, 4, 8);
    Input in = Floats(3, 4, 8, std::vector<float>(96, 1.0f));
    cltest::GpuNet g(cv.build, in);
    ASSERT_TRUE(g.ok());
    vltest::LogCapture log;
    std::vector<u8> got;
    EXPECT_EQ(RunBytes(g, in, cv, &got), static_cast<u32>(MCNN_CL_ERR_DFT_TYPE));
    bool said = false;
    for (const auto& l : log.Lines()) said |= l.find("mcDFTParamCheck error!!!") != std::string::npos;
    EXPECT_TRUE(said);
  }
  // The check alone: missing image records, empty shapes, unknown type.
  McnnClImgBuf buf{};
  McnnClImg a{}, b{};
  a.iImgChnl = 3, a.iImgHgt = 4, a.iImgWth = 8;
  b.iImgChnl = 1, b.iImgHgt = 6, b.iImgWth = 8;
  EXPECT_EQ(mcDFTParamCheck(&a, 1, &b), static_cast<u32>(MCNN_CL_ERR_DFT_MISSING));
  a.pmcImgBuf = b.pmcImgBuf = &buf;
  EXPECT_EQ(mcDFTParamCheck(&a, 1, &b), 0u);
  EXPECT_EQ(mcDFTParamCheck(&a, 2, &b), 0u);
  vltest::LogCapture log;
  EXPECT_EQ(mcDFTParamCheck(&a, 3, &b), static_cast<u32>(MCNN_CL_ERR_DFT_TYPE));
  EXPECT_EQ(mcDFTInter_cl(nullptr, 0, &a, 3, &b), static_cast<u32>(MCNN_CL_ERR_DFT_TYPE));
  b.iImgHgt = 0;
  EXPECT_EQ(mcDFTParamCheck(&a, 1, &b), static_cast<u32>(MCNN_CL_ERR_DFT_SHAPE));
  a.iImgWth = 0;
  EXPECT_EQ(mcDFTParamCheck(&a, 1, &b), static_cast<u32>(MCNN_CL_ERR_DFT_SHAPE));
  bool said = false;
  for (const auto& l : log.Lines()) said |= l.find("DFT type not support yet : 3") != std::string::npos;
  EXPECT_TRUE(said);
}

// A net record of its own for the bridge launchers: the shared state's
// queue and programs, two op slots.
struct BridgeNet {
  McnnClNetInfo ni{};
  cl_kernel ops[2] = {nullptr, nullptr};
  explicit BridgeNet(bool half) {
    ni.stCL = *gpstCLInfo;
    ni.stCL.iUseHalf = half ? 1u : 0u;
    ni.iOpNum = 2;
    ni.pCLOpKnl = ops;
  }
  ~BridgeNet() {
    for (cl_kernel k : ops)
      if (k) clReleaseKernel(k);
  }
};

cl_mem Image(const ST_CLINFO& s, bool half, int tw, int h, int c) {
  cl_image_format f{CL_RGBA, half ? static_cast<cl_channel_type>(CL_HALF_FLOAT) : static_cast<cl_channel_type>(CL_FLOAT)};
  cl_image_desc d{};
  d.image_type = CL_MEM_OBJECT_IMAGE2D_ARRAY;
  d.image_width = static_cast<size_t>(tw);
  d.image_height = static_cast<size_t>(h);
  d.image_array_size = static_cast<size_t>(c);
  cl_int e = CL_SUCCESS;
  cl_mem m = clCreateImage(s.context, CL_MEM_READ_WRITE, &f, &d, nullptr, &e);
  return e == CL_SUCCESS ? m : nullptr;
}

// Float image -> net image -> float image through the two launchers; the
// net image in half on a device with half support, else in float (copies).
void BridgeRoundTrip(bool half) {
  const int tw = 3, H = 5, C = 3, n = tw * 4 * H * C;
  std::vector<float> src = cltest::Random(static_cast<size_t>(n), 77, -70000.0f, 70000.0f);
  for (int i = 0; i < n; i += 7) src[static_cast<size_t>(i)] *= 1e-4f;  // small values and subnormal halves
  cltest::GpuNet keeper(cltest::Builder([](Model& m) { m.Output(m.Relu(m.Input("data", 1, 2, 4), 0, false), "out"); }),
                        Floats(1, 2, 4, std::vector<float>(8, 0.0f)));
  ASSERT_TRUE(keeper.ok());
  BridgeNet b(half);
  const ST_CLINFO& s = b.ni.stCL;
  McnnClImgBuf fb{}, nb{}, rb{};
  fb.img = Image(s, false, tw, H, C);
  nb.img = Image(s, half, tw, H, C);
  rb.img = Image(s, false, tw, H, C);
  ASSERT_TRUE(fb.img && nb.img && rb.img);
  McnnClImg f{}, m{}, r{};
  for (McnnClImg* x : {&f, &m, &r}) {
    x->iKind = 3;
    x->iImgChnl = C;
    x->iImgHgt = H;
    x->iImgWth = tw * 4;
  }
  f.pmcImgBuf = &fb;
  m.pmcImgBuf = &nb;
  r.pmcImgBuf = &rb;
  const size_t origin[3] = {0, 0, 0}, region[3] = {static_cast<size_t>(tw), static_cast<size_t>(H), static_cast<size_t>(C)};
  ASSERT_EQ(clEnqueueWriteImage(s.queue, fb.img, CL_TRUE, origin, region, 0, 0, src.data(), 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(mcFloat2HalfKnlExe(&b.ni, &f, &m), 0u);
  ASSERT_EQ(mcHalf2FloatKnlExe(&b.ni, &m, &r), 0u);
  // A third launch has no op left.
  EXPECT_EQ(mcHalf2FloatKnlExe(&b.ni, &m, &r), static_cast<u32>(MCNN_CL_ERR_SIZE));
  std::vector<float> back(static_cast<size_t>(n));
  ASSERT_EQ(clEnqueueReadImage(s.queue, rb.img, CL_TRUE, origin, region, 0, 0, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
  if (half) {
    cv::Mat h, ref;
    cv::convertFp16(cv::Mat(1, n, CV_32F, src.data()), h);
    cv::convertFp16(h, ref);
    for (int i = 0; i < n; ++i) ASSERT_EQ(back[static_cast<size_t>(i)], ref.at<float>(0, i)) << i;
  } else {
    EXPECT_EQ(back, src);
  }
  for (cl_mem x : {fb.img, nb.img, rb.img}) clReleaseMemObject(x);
}

TEST(ClBridge, FloatNetCopiesThroughBothLaunchers) {
  CL_REQUIRE_DEVICE();
  BridgeRoundTrip(false);
}

TEST(ClBridge, HalfRoundTripMatchesOpenCv) {
  CL_REQUIRE_DEVICE();
  {
    cltest::GpuNet probe(cltest::Builder([](Model& m) { m.Output(m.Relu(m.Input("data", 1, 2, 4), 0, false), "out"); }),
                         Floats(1, 2, 4, std::vector<float>(8, 0.0f)));
    ASSERT_TRUE(probe.ok());
    if (!gpstCLInfo->iHasFp16)
      GTEST_SKIP() << "the device has no cl_khr_fp16: the half programs are not built (host conversion is tested "
                      "in ClRuntime.HalfConversionOnTheHost)";
  }
  BridgeRoundTrip(true);
}

}  // namespace
