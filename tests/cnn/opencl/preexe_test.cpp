// Pre-execution's actual output sizes from the inputs' actual sizes, against
// window positions counted one by one, each rule on both sides of the planned
// size; then a net on the device whose every layer ends a forward with its
// planned size as its actual one.
#include "cnn/opencl/mcnn_cl_layers.h"
#include "cnn/opencl/mcnn_cl_param_concat.h"
#include "cnn/opencl/mcnn_cl_param_conv.h"
#include "cnn/opencl/mcnn_cl_param_deconv.h"
#include "cnn/opencl/mcnn_cl_param_flatten.h"
#include "cnn/opencl/mcnn_cl_param_permute.h"
#include "cnn/opencl/mcnn_cl_param_pool.h"
#include "support_cl.h"

namespace {

// One layer with one input and one output record, past its first forward
// (nothing to bind), and its parameter record (of its kind; the head alone
// for the kinds whose rule reads no record values).
template <typename P>
struct LayerOf {
  McnnClNetInfo ni{};
  P p{};
  McnnClImg in[3]{}, out[2]{};
  McnnClLayer L{};
  LayerOf(u32 type, i32 inH, i32 inW, i32 outH, i32 outW, i32 C = 2) {
    ni.iRunCnt = 1;
    L.iType = type;
    L.pvdParam = &p;
    L.iInpNum = 1;
    L.pstInp = in;
    L.iOutNum = 1;
    L.pstOut = out;
    for (McnnClImg& m : in) m = Img(C, inH, inW);
    in[0].iActHgt = inH;
    in[0].iActWth = inW;
    out[0] = Img(C, outH, outW);
    out[1] = out[0];
  }
  static McnnClImg Img(i32 C, i32 H, i32 W) {
    McnnClImg m{};
    m.iKind = 3;
    m.iImgChnl = C;
    m.iImgHgt = H;
    m.iImgWth = W;
    return m;
  }
  void Actual(i32 h, i32 w) {
    in[0].iActHgt = h;
    in[0].iActWth = w;
  }
  u32 Run() { return mcPreExeLayer_cl(0, nullptr, &ni, &L); }
};
using Layer = LayerOf<McnnClParamHead>;

// Window starts y (stride s) whose window of extent e stays within n.
i32 FloorWindows(i32 n, i32 e, i32 s) {
  i32 c = 0;
  for (i32 y = 0; y * s + e <= n; ++y) ++c;
  return c;
}
// Window starts that begin inside n - e + s (the last may hang over the end).
i32 CeilWindows(i32 n, i32 e, i32 s) {
  i32 c = 0;
  for (i32 y = 0; y * s < n - e + s; ++y) ++c;
  return c;
}
// Extent of the scatter of n inputs at stride s with a window of extent e.
i32 Scatter(i32 n, i32 e, i32 s) {
  i32 last = 0;
  for (i32 y = 0; y < n; ++y) last = y * s + e;
  return last;
}

struct WinCase {
  i32 k, s, d, padA, padB, actual;
};
const WinCase kWindows[] = {{3, 1, 1, 1, 1, 8}, {3, 2, 1, 1, 1, 9}, {3, 2, 1, 0, 1, 8}, {3, 1, 2, 2, 2, 7},
                            {5, 2, 1, 2, 2, 11}, {1, 2, 1, 0, 0, 7}, {2, 2, 1, 0, 0, 5}, {7, 2, 1, 3, 3, 13}};

TEST(ClPreExe, ConvolutionOutputFromTheActualInput) {
  for (u32 type : {static_cast<u32>(MCNN_LAYER_CONV), 0x5525u}) {
    for (const WinCase& c : kWindows) {
      const i32 e = c.d * (c.k - 1) + 1;
      // Height follows the case, width a plain 3 x 3 window on 6 columns.
      const i32 oh = FloorWindows(c.actual + c.padA + c.padB, e, c.s), ow = FloorWindows(6 + 2, 3, 1);
      for (i32 slack : {0, -1}) {
        LayerOf<McnnClConvParam> l(type, c.actual, 6, oh + slack, ow);
        l.p.iKnlH = c.k;
        l.p.iKnlW = 3;
        l.p.iStdH = c.s;
        l.p.iStdW = 1;
        l.p.iDilH = c.d;
        l.p.iDilW = 1;
        l.p.stPad = McnnPad{c.padA, c.padB, 1, 1, 0, 0, 0.0f};
        const u32 st = l.Run();
        if (slack == 0) {
          ASSERT_EQ(st, 0u) << c.k << " " << c.s << " " << c.d;
          EXPECT_EQ(l.out[0].iActHgt, oh);
          EXPECT_EQ(l.out[0].iActWth, ow);
        } else {
          EXPECT_EQ(st, static_cast<u32>(MCNN_CL_ERR_SIZE)) << c.k << " " << c.s << " " << c.d;
        }
      }
    }
  }
  // A full-depth layer produces its planned size whatever its input.
  LayerOf<McnnClConvParam> f(MCNN_LAYER_CONV, 9, 9, 1, 4);
  f.p.iFullFlag = 1;
  f.p.iKnlH = f.p.iKnlW = 3;
  f.p.iStdH = f.p.iStdW = f.p.iDilH = f.p.iDilW = 1;
  ASSERT_EQ(f.Run(), 0u);
  EXPECT_EQ(f.out[0].iActHgt, 1);
  EXPECT_EQ(f.out[0].iActWth, 4);
  // A smaller actual input gives a smaller actual output.
  LayerOf<McnnClConvParam> s(MCNN_LAYER_CONV, 8, 8, 8, 8);
  s.p.iKnlH = s.p.iKnlW = 3;
  s.p.iStdH = s.p.iStdW = s.p.iDilH = s.p.iDilW = 1;
  s.p.stPad = McnnPad{1, 1, 1, 1, 0, 0, 0.0f};
  s.Actual(5, 6);
  ASSERT_EQ(s.Run(), 0u);
  EXPECT_EQ(s.out[0].iActHgt, 5);
  EXPECT_EQ(s.out[0].iActWth, 6);
}

TEST(ClPreExe, PoolingAndDeconvolutionOutputs) {
  for (const WinCase& c : kWindows) {
    if (c.d != 1) continue;
    const i32 oh = CeilWindows(c.actual + c.padA + c.padB, c.k, c.s);
    for (i32 slack : {0, -1}) {
      LayerOf<McnnClPoolParam> l(MCNN_LAYER_POOLING, c.actual, 4, oh + slack, CeilWindows(4, 2, 2));
      l.p.iKnlH = c.k;
      l.p.iKnlW = 2;
      l.p.iStdH = c.s;
      l.p.iStdW = 2;
      l.p.stPad = McnnPad{c.padA, c.padB, 0, 0, 0, 1, 0.0f};
      EXPECT_EQ(l.Run(), slack == 0 ? 0u : static_cast<u32>(MCNN_CL_ERR_SIZE)) << c.k << " " << c.s;
      if (slack == 0) {
        EXPECT_EQ(l.out[0].iActHgt, oh);
      }
    }
  }
  // Global pooling: the planned size.
  LayerOf<McnnClPoolParam> g(MCNN_LAYER_POOLING, 9, 9, 1, 1);
  g.p.iGlobal = 1;
  ASSERT_EQ(g.Run(), 0u);
  EXPECT_EQ(g.out[0].iActHgt, 1);
  // Deconvolution: the scatter's extent less both crops of a side.
  for (const WinCase& c : kWindows) {
    const i32 e = c.d * (c.k - 1) + 1;
    const i32 oh = Scatter(c.actual, e, c.s) - c.padA - c.padB;
    for (i32 slack : {0, -1}) {
      LayerOf<McnnClDeConvParam> l(MCNN_LAYER_DECONV, c.actual, 3, oh + slack, Scatter(3, 2, 2));
      l.p.iKnlH = c.k;
      l.p.iKnlW = 2;
      l.p.iStdH = c.s;
      l.p.iStdW = 2;
      l.p.iDilH = c.d;
      l.p.iDilW = 1;
      l.p.stPad = McnnPad{c.padA, c.padB, 0, 0, 0, 1, 0.0f};
      EXPECT_EQ(l.Run(), slack == 0 ? 0u : static_cast<u32>(MCNN_CL_ERR_SIZE)) << c.k << " " << c.s << " " << c.d;
      if (slack == 0) {
        EXPECT_EQ(l.out[0].iActHgt, oh);
      }
    }
  }
}

TEST(ClPreExe, SizeKeepingPlannedAndShapeLayers) {
  // The layers that keep their input's size: the input's actual size, which
  // may not exceed the planned output.
  for (u32 t : {0x5500u, 0x5502u, 0x5505u, 0x5507u, 0x5508u, 0x550Eu, 0x550Cu, 0x5512u, 0x5518u, 0x5520u, 0x5523u}) {
    Layer l(t, 8, 8, 8, 8);
    l.Actual(5, 7);
    ASSERT_EQ(l.Run(), 0u) << std::hex << t;
    EXPECT_EQ(l.out[0].iActHgt, 5);
    EXPECT_EQ(l.out[0].iActWth, 7);
    Layer over(t, 8, 8, 8, 8);
    over.Actual(8, 9);
    EXPECT_EQ(over.Run(), static_cast<u32>(MCNN_CL_ERR_SIZE)) << std::hex << t;
  }
  // Planned whatever the input: upsample, integral, resize, slice (each
  // output), inner product (a vector output only).
  for (u32 t : {0x5510u, 0x5516u, 0x551Bu, 0x5511u}) {
    Layer l(t, 4, 4, 9, 11);
    l.L.iOutNum = t == 0x5511u ? 2 : 1;
    l.out[1] = Layer::Img(2, 3, 5);
    ASSERT_EQ(l.Run(), 0u) << std::hex << t;
    EXPECT_EQ(l.out[0].iActHgt, 9);
    EXPECT_EQ(l.out[0].iActWth, 11);
    if (t == 0x5511u) {
      EXPECT_EQ(l.out[1].iActWth, 5);
    }
  }
  Layer fc(MCNN_LAYER_FC, 4, 4, 1, 10);
  EXPECT_EQ(fc.Run(), static_cast<u32>(MCNN_CL_ERR_SIZE));  // a map output
  fc.out[0].iKind = 1;
  EXPECT_EQ(fc.Run(), 0u);
  EXPECT_EQ(fc.out[0].iActWth, 10);
  // Flatten by its axes, input 3 x 4 x 5.
  struct Flat {
    i32 a, b, h, w;
  };
  for (const Flat& f : {Flat{0, 1, 12, 5}, Flat{0, 2, 1, 60}, Flat{1, 2, 3, 20}}) {
    for (i32 slack : {0, -1}) {
      LayerOf<McnnClFlattenParam> l(MCNN_LAYER_FLATTEN, 4, 5, f.h, f.w + slack, 3);
      l.p.iStartAxis = f.a;
      l.p.iEndAxis = f.b;
      EXPECT_EQ(l.Run(), slack == 0 ? 0u : static_cast<u32>(MCNN_CL_ERR_SIZE)) << f.a << f.b;
      if (slack == 0) {
        EXPECT_EQ(l.out[0].iActHgt, f.h);
      }
    }
  }
  LayerOf<McnnClFlattenParam> badAxes(MCNN_LAYER_FLATTEN, 4, 5, 60, 60, 3);
  badAxes.p.iStartAxis = 1;
  badAxes.p.iEndAxis = 3;
  EXPECT_EQ(badAxes.Run(), static_cast<u32>(MCNN_CL_ERR_SIZE));
  // Permute: the input's (C, H, W) in the type's order; channels rewritten.
  const i32 C = 2, H = 3, W = 5;
  const i32 d[6][3] = {{C, H, W}, {C, W, H}, {H, C, W}, {H, W, C}, {W, C, H}, {W, H, C}};
  for (i32 t = 0; t < 6; ++t) {
    LayerOf<McnnClPermuteParam> l(MCNN_LAYER_PERMUTE, H, W, d[t][1], d[t][2], C);
    l.out[0].iImgChnl = d[t][0];
    l.p.iPermuteType = t;
    ASSERT_EQ(l.Run(), 0u) << t;
    EXPECT_EQ(l.out[0].iActHgt, d[t][1]);
    EXPECT_EQ(l.out[0].iActWth, d[t][2]);
  }
  LayerOf<McnnClPermuteParam> p6(MCNN_LAYER_PERMUTE, H, W, 9, 9, C);
  p6.p.iPermuteType = 6;
  EXPECT_EQ(p6.Run(), static_cast<u32>(MCNN_CL_ERR_SIZE));
  // Reshape: a smaller input into a map output is refused, into a 2-D one
  // it keeps the planned width.
  Layer r2(MCNN_LAYER_RESHAPE, 4, 6, 8, 6, 2);
  r2.out[0].iKind = 2;
  r2.Actual(3, 6);
  ASSERT_EQ(r2.Run(), 0u);
  EXPECT_EQ(r2.out[0].iActHgt, 2 * 3 * 6 / 6);
  Layer r3(MCNN_LAYER_RESHAPE, 4, 6, 8, 6, 2);
  r3.Actual(3, 6);
  EXPECT_EQ(r3.Run(), static_cast<u32>(MCNN_CL_ERR_SIZE));
}

TEST(ClPreExe, JoinsTakeTheirInputsPlannedSizes) {
  // Concat by its code: widths add (256, 513, 770), heights add (512, 769),
  // or the first input's size (768); the inputs' actual sizes are reset to
  // their planned ones first.
  struct Join {
    i32 code, h, w;
  };
  for (const Join& j : {Join{256, 4, 11}, Join{513, 4, 11}, Join{770, 4, 11}, Join{512, 9, 6}, Join{769, 9, 6},
                        Join{768, 4, 6}}) {
    for (i32 slack : {0, -1}) {
      LayerOf<McnnClConcatParam> l(MCNN_LAYER_CONCAT, 4, 6, j.h, j.w + slack);
      l.L.iInpNum = 2;
      l.in[1] = Layer::Img(2, 5, 5);
      l.Actual(1, 1);
      l.p.iAxisCode = j.code;
      EXPECT_EQ(l.Run(), slack == 0 ? 0u : static_cast<u32>(MCNN_CL_ERR_SIZE)) << j.code;
      if (slack == 0) {
        EXPECT_EQ(l.out[0].iActHgt, j.h) << j.code;
        EXPECT_EQ(l.in[0].iActHgt, 4);
      }
    }
  }
  // Prior box: width scaled by the input's actual plane over its planned one.
  Layer pb(MCNN_LAYER_PRIORBOX, 4, 5, 2, 160);
  pb.Actual(2, 5);
  ASSERT_EQ(pb.Run(), 0u);
  EXPECT_EQ(pb.out[0].iActWth, 80);
  Layer pbOdd(MCNN_LAYER_PRIORBOX, 4, 5, 2, 161);
  EXPECT_EQ(pbOdd.Run(), static_cast<u32>(MCNN_CL_ERR_SIZE));
}

// A device net ends each layer's pre-execution at the planned size: the
// actual sizes of every record equal their plan after a forward.
TEST(ClPreExe, ANetRunsAtItsPlannedSizes) {
  CL_REQUIRE_DEVICE();
  const cltest::Builder b = [](mcnnw::Model& m) {
    auto x = m.Input("data", 3, 12, 10);
    mcnnw::ConvSpec c;
    c.co = 4;
    c.top = c.bottom = c.left = c.right = 1;
    auto y = m.Relu(m.Conv(x, c));
    mcnnw::ConvSpec d = c;
    d.dh = d.dw = 2;
    d.top = d.bottom = d.left = d.right = 2;
    auto z = m.Conv(y, d);
    m.Output(m.Pool(z, mcnnw::PoolSpec{}), "out");
  };
  cltest::Input in;
  in.c = 3;
  in.h = 12;
  in.w = 10;
  in.f32 = cltest::Random(3 * 12 * 10, 5);
  cltest::GpuNet g(b, in);
  ASSERT_TRUE(g.ok());
  std::vector<float> out;
  ASSERT_EQ(g.Run(in, cltest::Output{"out", 4, 6, 5}, &out), 0u);
  const ST_MCNNNETCL* net = g.net();
  for (i32 i = 0; i < net->iLayerNum; ++i) {
    const McnnClLayer& L = net->pstLayers[i];
    for (i32 k = 0; k < L.iOutNum; ++k) {
      EXPECT_EQ(L.pstOut[k].iActHgt, L.pstOut[k].iImgHgt) << i;
      EXPECT_EQ(L.pstOut[k].iActWth, L.pstOut[k].iImgWth) << i;
    }
  }
}

}  // namespace
