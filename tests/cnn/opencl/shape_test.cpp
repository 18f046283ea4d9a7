// Concat, slice, permute, flatten and reshape on the device against the CPU
// engine's layers and against OpenCV DNN's layers of the same meaning, built
// in code. These layers only move values, so all three agree exactly. Each
// case also checks that the net's op count equals the launches it made.
// Then the forms the device refuses: each answers its error status.
#include <opencv2/dnn.hpp>

#include "cnn/opencl/mcnn_cl_param_concat.h"
#include "cnn/opencl/mcnn_cl_param_eltwise.h"
#include "cnn/opencl/mcnn_cl_param_slice.h"
#include "cnn/opencl/mcnn_cl_shape.h"
#include "support_cl.h"

namespace {

using cltest::Builder;
using cltest::GpuNet;
using cltest::Input;
using cltest::Output;
using mcnnw::Img;
using mcnnw::Model;
using Dnn = std::function<void(cv::dnn::Net&)>;

// OpenCV DNN layers on the net input (layer 0) and on earlier layers.
int Add(cv::dnn::Net& n, const std::string& type, cv::dnn::LayerParams lp, const std::vector<std::pair<int, int>>& ins) {
  static int serial = 0;
  const std::string name = type + std::to_string(++serial);
  lp.name = name;
  lp.type = type;
  const int id = n.addLayer(name, type, lp);
  for (size_t k = 0; k < ins.size(); ++k) n.connect(ins[k].first, ins[k].second, id, static_cast<int>(k));
  return id;
}
template <typename T>
cv::dnn::DictValue Arr(std::initializer_list<T> v) {
  std::vector<T> a(v);
  return cv::dnn::DictValue::arrayInt(a.data(), static_cast<int>(a.size()));
}
int DnnConcat(cv::dnn::Net& n, const std::vector<std::pair<int, int>>& ins, int axis) {
  cv::dnn::LayerParams lp;
  lp.set("axis", axis);
  return Add(n, "Concat", lp, ins);
}
int DnnReshape(cv::dnn::Net& n, int from, std::initializer_list<int> dims) {
  cv::dnn::LayerParams lp;
  lp.set("dim", Arr(dims));
  return Add(n, "Reshape", lp, {{from, 0}});
}
int DnnFlatten(cv::dnn::Net& n, int from) {
  cv::dnn::LayerParams lp;
  lp.set("axis", 1);
  lp.set("end_axis", -1);
  return Add(n, "Flatten", lp, {{from, 0}});
}
int DnnPermuteLast(cv::dnn::Net& n, int from) {
  cv::dnn::LayerParams lp;
  lp.set("order", Arr({0, 2, 3, 1}));
  return Add(n, "Permute", lp, {{from, 0}});
}

// The DNN net's last layer on the input as a 1 x C x H x W blob.
std::vector<float> RunDnn(const Dnn& build, const Input& in) {
  cv::dnn::Net n;
  build(n);
  const int shape[4] = {1, in.c, in.h, in.w};
  cv::Mat blob(4, shape, CV_32F, const_cast<float*>(in.f32.data()));
  n.setInput(blob);
  n.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  n.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::Mat out = n.forward();
  return std::vector<float>(out.ptr<float>(), out.ptr<float>() + out.total());
}

struct Case {
  const char* name;
  int c, h, w;
  Builder build;
  Output out;
  Dnn dnn;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Parts of the input cut along `code` and joined again along it in `order`.
Case Rejoin(const char* name, int c, int h, int w, int code, std::vector<int> parts, std::vector<int> order, int dnnAxis,
            int mapKind) {
  const int oc = c, oh = h, ow = w;
  Builder b = [=](Model& m) {
    Img x = m.Input("data", c, h, w);
    if (mapKind == 2) x = m.Reshape(x, 2, 1, c * h, w);
    if (mapKind == 1) x = m.Flatten(x, 0, 2);
    std::vector<Img> p = m.Slice(x, code, parts);
    std::vector<Img> q;
    for (int k : order) q.push_back(p[k]);
    m.Output(m.Concat(q, code), "out");
  };
  Dnn d = [=](cv::dnn::Net& n) {
    int from = 0;
    if (mapKind == 2) from = DnnReshape(n, 0, {1, 1, c * h, w});
    if (mapKind == 1) from = DnnReshape(n, 0, {1, 1, 1, c * h * w});
    std::vector<int> cuts;
    int at = 0;
    for (size_t k = 0; k + 1 < parts.size(); ++k) cuts.push_back(at += parts[k]);
    cv::dnn::LayerParams lp;
    lp.set("axis", dnnAxis);
    lp.set("slice_point", cv::dnn::DictValue::arrayInt(cuts.data(), static_cast<int>(cuts.size())));
    const int s = Add(n, "Slice", lp, {{from, 0}});
    std::vector<std::pair<int, int>> ins;
    for (int k : order) ins.push_back({s, k});
    DnnConcat(n, ins, dnnAxis);
  };
  Output o{"out", mapKind == 3 ? oc : 1, mapKind == 3 ? oh : (mapKind == 2 ? oc * oh : 1),
           mapKind == 1 ? oc * oh * ow : ow};
  return Case{name, c, h, w, b, o, d};
}

std::vector<Case> Cases() {
  std::vector<Case> v;
  // Three parts go through both intermediates; two parts are one launch.
  v.push_back(Rejoin("channels 3 parts", 7, 5, 6, 768, {3, 1, 3}, {2, 0, 1}, 1, 3));
  v.push_back(Rejoin("channels 2 parts", 5, 3, 5, 768, {3, 2}, {1, 0}, 1, 3));
  v.push_back(Rejoin("height 3 parts", 3, 9, 6, 769, {2, 4, 3}, {1, 2, 0}, 2, 3));
  v.push_back(Rejoin("height 2 parts", 3, 7, 5, 769, {3, 4}, {1, 0}, 2, 3));
  v.push_back(Rejoin("width 3 parts", 3, 5, 11, 770, {3, 5, 3}, {2, 0, 1}, 3, 3));
  v.push_back(Rejoin("width 4 parts", 2, 3, 13, 770, {1, 6, 2, 4}, {3, 1, 0, 2}, 3, 3));
  v.push_back(Rejoin("width 2 parts", 2, 4, 9, 770, {5, 4}, {1, 0}, 3, 3));
  v.push_back(Rejoin("2-D rows 3 parts", 2, 5, 7, 512, {3, 4, 3}, {2, 0, 1}, 2, 2));
  v.push_back(Rejoin("2-D columns 3 parts", 1, 6, 11, 513, {4, 5, 2}, {1, 2, 0}, 3, 2));
  v.push_back(Rejoin("vector 4 parts", 3, 5, 7, 256, {5, 9, 7, 84}, {1, 3, 2, 0}, 3, 1));
  v.push_back(Rejoin("vector 2 parts", 1, 3, 5, 256, {6, 9}, {1, 0}, 3, 1));
  auto unary = [&](const char* n, int c, int h, int w, std::function<Img(Model&, Img)> f, Output o, Dnn d) {
    v.push_back({n, c, h, w,
                 [=](Model& m) {
                   Img x = m.Input("data", c, h, w);
                   m.Output(f(m, x), "out");
                 },
                 o, d});
  };
  for (auto s : {std::array<int, 3>{5, 6, 7}, std::array<int, 3>{4, 9, 2}, std::array<int, 3>{1, 3, 1}}) {
    const int c = s[0], h = s[1], w = s[2];
    unary("channels last", c, h, w, [](Model& m, Img x) { return m.Permute(x, 3); }, {"out", h, w, c},
          [](cv::dnn::Net& n) { DnnPermuteLast(n, 0); });
  }
  unary("vector channels last", 2, 3, 5, [](Model& m, Img x) { return m.Permute(m.Flatten(x, 0, 2), 3); },
        {"out", 1, 30, 1}, [](cv::dnn::Net& n) { DnnPermuteLast(n, DnnReshape(n, 0, {1, 1, 1, 30})); });
  // Flatten: rows ending in 0, 1 (width 7), 2, 3 (width 5) pad values, and
  // width 1 with an even height.
  for (auto s : {std::array<int, 3>{3, 5, 7}, std::array<int, 3>{2, 3, 8}, std::array<int, 3>{3, 4, 6},
                 std::array<int, 3>{3, 3, 5}, std::array<int, 3>{3, 4, 1}}) {
    const int c = s[0], h = s[1], w = s[2];
    unary("flatten", c, h, w, [](Model& m, Img x) { return m.Flatten(x, 0, 2); }, {"out", 1, 1, c * h * w},
          [](cv::dnn::Net& n) { DnnFlatten(n, 0); });
  }
  unary("reshape map to map", 2, 6, 7, [](Model& m, Img x) { return m.Reshape(x, 3, 7, 3, 4); }, {"out", 7, 3, 4},
        [](cv::dnn::Net& n) { DnnReshape(n, 0, {1, 7, 3, 4}); });
  unary("reshape map to map, width 8", 3, 2, 8, [](Model& m, Img x) { return m.Reshape(x, 3, 2, 4, 6); },
        {"out", 2, 4, 6}, [](cv::dnn::Net& n) { DnnReshape(n, 0, {1, 2, 4, 6}); });
  unary("reshape vector to map", 3, 5, 7, [](Model& m, Img x) { return m.Reshape(m.Flatten(x, 0, 2), 3, 5, 3, 7); },
        {"out", 5, 3, 7}, [](cv::dnn::Net& n) { DnnReshape(n, 0, {1, 5, 3, 7}); });
  unary("reshape vector to 2-D", 2, 3, 5, [](Model& m, Img x) { return m.Reshape(m.Flatten(x, 0, 2), 2, 1, 5, 6); },
        {"out", 1, 5, 6}, [](cv::dnn::Net& n) { DnnReshape(n, 0, {1, 1, 5, 6}); });
  return v;
}

class ClShape : public ::testing::TestWithParam<Case> {};

TEST_P(ClShape, MatchesCpuAndOpenCvDnn) {
  CL_REQUIRE_DEVICE();
  const Case& k = GetParam();
  Input in;
  in.c = k.c;
  in.h = k.h;
  in.w = k.w;
  in.f32 = cltest::Random(static_cast<size_t>(k.c) * k.h * k.w, 9, -2.0f, 2.0f);
  std::vector<float> cpu, gpu;
  ASSERT_EQ(cltest::RunCpu(k.build, in, k.out, &cpu), 0u);
  GpuNet g(k.build, in);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.Run(in, k.out, &gpu), 0u);
  EXPECT_EQ(gpu, cpu);
  EXPECT_EQ(gpu, RunDnn(k.dnn, in));
  const McnnClNetInfo* ni = g.net()->pstNetInfo;
  i32 made = 0;
  for (i32 q = 0; q < ni->iOpNum; ++q) made += ni->pCLOpKnl[q] != nullptr;
  EXPECT_EQ(made, ni->iOpNum);
  // Later forwards rebind nothing and give the same values.
  std::vector<float> again;
  ASSERT_EQ(g.Run(in, k.out, &again), 0u);
  EXPECT_EQ(again, gpu);
}

INSTANTIATE_TEST_SUITE_P(Layers, ClShape, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string s = info.param.name + std::string("_") + std::to_string(info.index);
  for (char& c : s)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
});

// Forms without a device kernel: the net builds, its forward answers the
// layer's status (never success) and launches nothing for that layer.
TEST(ClShapeRefusals, AnswerTheirStatus) {
  CL_REQUIRE_DEVICE();
  struct Refused {
    const char* name;
    int c, h, w;
    std::function<Img(Model&, Img)> f;
    Output out;
    u32 status;
    i32 ops;  // op slots used: the layers before, and a refused flatten or reshape size
  };
  const Refused cases[] = {
      {"permute other than channels last", 3, 4, 5, [](Model& m, Img x) { return m.Permute(x, 1); }, {"out", 3, 5, 4},
       MCNN_CL_ERR_PERMUTE, 0},
      {"flatten width 3", 2, 4, 3, [](Model& m, Img x) { return m.Flatten(x, 0, 2); }, {"out", 1, 1, 24},
       MCNN_CL_ERR_SHAPE_SIZE, 1},
      {"flatten width 1, odd height", 2, 3, 1, [](Model& m, Img x) { return m.Flatten(x, 0, 2); }, {"out", 1, 1, 6},
       MCNN_CL_ERR_SHAPE_SIZE, 1},
      // Axes 1..2 make a channels x plane map, wider than the planned vector:
      // refused before the layer runs.
      {"flatten axes 1..2", 2, 4, 4, [](Model& m, Img x) { return m.Flatten(x, 1, 2); }, {"out", 1, 1, 32},
       MCNN_CL_ERR_SIZE, 0},
      {"reshape map of width 6", 2, 3, 6, [](Model& m, Img x) { return m.Reshape(x, 3, 3, 2, 6); }, {"out", 3, 2, 6},
       MCNN_CL_ERR_RESHAPE_SIZE, 1},
      {"reshape map to vector", 2, 3, 4, [](Model& m, Img x) { return m.Reshape(x, 1, 1, 1, 24); }, {"out", 1, 1, 24},
       MCNN_CL_ERR_RESHAPE, 0},
      {"slice into one output", 3, 4, 5, [](Model& m, Img x) { return m.Slice(x, 768, {3})[0]; }, {"out", 3, 4, 5},
       MCNN_CL_ERR_SLICE_PARAM, 0},
      {"slice code of another kind", 3, 4, 5, [](Model& m, Img x) { return m.Slice(x, 513, {2, 3})[1]; },
       {"out", 3, 4, 3}, MCNN_CL_ERR_SLICE_PARAM, 0},
      {"concat code of another kind", 2, 3, 4,
       [](Model& m, Img x) {
         Img v = m.Flatten(x, 0, 2);
         return m.Concat({v, v}, 770);
       },
       {"out", 1, 1, 48}, MCNN_CL_ERR_CONCAT_PARAM, 1},
  };
  for (const Refused& r : cases) {
    Input in;
    in.c = r.c;
    in.h = r.h;
    in.w = r.w;
    in.f32 = cltest::Random(static_cast<size_t>(r.c) * r.h * r.w, 4);
    const auto f = r.f;
    const Builder b = [f, r](Model& m) { m.Output(f(m, m.Input("data", r.c, r.h, r.w)), "out"); };
    GpuNet g(b, in);
    ASSERT_TRUE(g.ok()) << r.name;
    std::vector<float> out;
    EXPECT_EQ(g.Run(in, r.out, &out), r.status) << r.name;
    // A failed forward leaves the cursor where it stopped.
    EXPECT_EQ(g.net()->pstNetInfo->iOpIdx, r.ops) << r.name;
  }
}

// Shapes that do not fit are refused when the net is built.
TEST(ClShapeRefusals, MisfitShapesFailNetCreation) {
  CL_REQUIRE_DEVICE();
  Input in;
  in.c = 3;
  in.h = 4;
  in.w = 5;
  in.f32 = cltest::Random(60, 4);
  const Builder cases[] = {
      // One input only.
      [](Model& m) { m.Output(m.Concat({m.Input("data", 3, 4, 5)}, 768), "out"); },
      // Parts whose other sizes differ from the output's.
      [](Model& m) {
        Img x = m.Input("data", 3, 4, 5);
        Img y = m.NewImage(3, 4, 9);
        m.Raw(MCNN_LAYER_CONCAT, {2}, {x, x}, {y}, {769}, {});
        m.Output(y, "out");
      },
      // Slices whose extents do not add up to the input's.
      [](Model& m) { m.Output(m.Slice(m.Input("data", 3, 4, 5), 770, {2, 2})[1], "out"); },
      // Permute output not the permuted shape.
      [](Model& m) {
        Img x = m.Input("data", 3, 4, 5);
        Img y = m.NewImage(4, 3, 5);
        m.Raw(MCNN_LAYER_PERMUTE, {3}, {x}, {y}, {}, {});
        m.Output(y, "out");
      },
      // Reshape to another element count.
      [](Model& m) {
        Img x = m.Input("data", 3, 4, 5);
        Img y = m.NewImage(2, 4, 5);
        m.Raw(MCNN_LAYER_RESHAPE, {}, {x}, {y}, {}, {});
        m.Output(y, "out");
      },
  };
  int k = 0;
  for (const Builder& b : cases) {
    GpuNet g(b, in);
    EXPECT_FALSE(g.ok()) << "case " << k;
    ++k;
  }
}

}  // namespace

namespace {

// The intermediate images of a pairwise layer (concat, slice, eltwise of
// three or more maps) never share a node with the layer's inputs or outputs:
// a launch would read and write one image.
TEST(ClShapePond, IntermediatesAvoidTheLayersMaps) {
  CL_REQUIRE_DEVICE();
  Input in;
  in.c = 6;
  in.h = 4;
  in.w = 5;
  in.f32 = cltest::Random(120, 2);
  const Builder b = [](Model& m) {
    Img x = m.Input("data", 6, 4, 5);
    std::vector<Img> p = m.Slice(x, 768, {2, 2, 2});
    Img s = m.Eltwise({p[0], p[1], p[2]}, 1, nullptr);
    m.Output(m.Concat({s, p[1], p[0]}, 768), "out");
  };
  GpuNet g(b, in);
  ASSERT_TRUE(g.ok());
  const ST_MCNNNETCL* net = g.net();
  int checked = 0;
  for (i32 i = 0; i < net->iLayerNum; ++i) {
    const McnnClLayer& L = net->pstLayers[i];
    if (L.iType != MCNN_LAYER_SLICE && L.iType != MCNN_LAYER_CONCAT && L.iType != MCNN_LAYER_ELTWISE) continue;
    const u32* scratch = L.iType == MCNN_LAYER_SLICE    ? static_cast<const McnnClSliceParam*>(L.pvdParam)->aiScratch
                         : L.iType == MCNN_LAYER_CONCAT ? static_cast<const McnnClConcatParam*>(L.pvdParam)->aiScratch
                                                        : static_cast<const McnnClEltwiseParam*>(L.pvdParam)->aiScratch;
    const u32 a = McnnClImgNode(scratch[0]), s = McnnClImgNode(scratch[1]);
    EXPECT_NE(a, s);
    for (i32 k = 0; k < L.iInpNum; ++k) {
      EXPECT_NE(McnnClImgNode(L.pstInp[k].iImgID), a) << L.iType;
      EXPECT_NE(McnnClImgNode(L.pstInp[k].iImgID), s) << L.iType;
    }
    for (i32 k = 0; k < L.iOutNum; ++k) {
      EXPECT_NE(McnnClImgNode(L.pstOut[k].iImgID), a) << L.iType;
      EXPECT_NE(McnnClImgNode(L.pstOut[k].iImgID), s) << L.iType;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 3);
  // And the values: the CPU engine's.
  const Output o{"out", 6, 4, 5};
  std::vector<float> cpu, gpu;
  ASSERT_EQ(cltest::RunCpu(b, in, o, &cpu), 0u);
  ASSERT_EQ(g.Run(in, o, &gpu), 0u);
  EXPECT_LE(cltest::RelDiff(gpu, cpu), 1e-6);
}

}  // namespace
