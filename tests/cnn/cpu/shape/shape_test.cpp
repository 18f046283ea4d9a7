// Layers that move values: concat, slice, flatten, reshape, permute and
// channel shuffle against OpenCV DNN; upsample and bilinear resize against
// their rules; the size checks of concat and slice outputs.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include "cnn/cpu/mcnn_shape.h"
#include "support/cnn_layer_check.h"

namespace {

using vltest::CnnMap;

McnnTensor Tensor(std::vector<McnnImage>& v) { return McnnTensor{static_cast<i32>(v.size()), v.data()}; }

TEST(Concat, MatchesDnnConcatAlongChannelsHeightAndWidth) {
  struct Case {
    u32 axis;
    int dnnAxis;
    int c1, h1, w1, c2, h2, w2;
  };
  // The last case's first input is large enough to be copied in pieces by
  // several threads.
  for (Case k : {Case{768, 1, 3, 4, 4, 5, 4, 4}, Case{769, 2, 2, 3, 5, 2, 4, 5}, Case{770, 3, 2, 3, 2, 2, 3, 5},
                 Case{768, 1, 9, 90, 90, 5, 90, 90}}) {
    CnnMap a(k.c1, k.h1, k.w1), b(k.c2, k.h2, k.w2);
    a.Random(1);
    b.Random(2);
    std::vector<McnnImage> recs = {*a.img(), *b.img()};
    McnnTensor t = Tensor(recs);
    const int C = k.axis == 768 ? k.c1 + k.c2 : k.c1, H = k.axis == 769 ? k.h1 + k.h2 : k.h1,
              W = k.axis == 770 ? k.w1 + k.w2 : k.w1;
    CnnMap out(C, H, W);
    ASSERT_EQ(mcConcatInter(&t, 3, k.axis, out.img()), 0u);
    cv::dnn::LayerParams lp;
    lp.type = "Concat";
    lp.name = "cat";
    lp.set("axis", k.dnnAxis);
    EXPECT_EQ(vltest::CnnMaxDiff(out, CnnMap::FromBlob(vltest::DnnLayer(lp, {a.Blob(), b.Blob()}))), 0.0);
    // An output smaller (or larger) than the inputs together is refused.
    CnnMap small(C - (k.axis == 768), H - (k.axis == 769), W - (k.axis == 770));
    small.Fill(-1);
    EXPECT_EQ(mcConcatInter(&t, 3, k.axis, small.img()), 644u);
    for (float v : small.buf()) EXPECT_EQ(v, -1.0f);
  }
  CnnMap a(1, 2, 3), b(1, 2, 3), out(1, 2, 6);
  std::vector<McnnImage> recs = {*a.img(), *b.img()};
  McnnTensor t = Tensor(recs);
  EXPECT_EQ(mcConcatInter(&t, 2, 768, out.img()), 644u);
  EXPECT_EQ(mcConcatInter(&t, 4, 768, out.img()), 644u);
  EXPECT_EQ(mcConcatInter(&t, 2, 513, out.img()), 0u);
  McnnTensor empty{0, nullptr};
  EXPECT_EQ(mcConcatInter(&empty, 3, 768, out.img()), 0u);
}

TEST(Slice, MatchesDnnSliceAndRefusesOutputsBeyondTheInput) {
  CnnMap in(3, 4, 6);
  in.Random(3);
  struct Case {
    i32 axis;
    int dnnAxis;
    int e1, e2;
  };
  for (Case k : {Case{770, 3, 2, 4}, Case{769, 2, 1, 3}, Case{768, 1, 1, 2}}) {
    auto shape = [&](int e) {
      return k.axis == 770 ? CnnMap(3, 4, e) : k.axis == 769 ? CnnMap(3, e, 6) : CnnMap(e, 4, 6);
    };
    CnnMap o1 = shape(k.e1), o2 = shape(k.e2);
    std::vector<McnnImage> recs = {*o1.img(), *o2.img()};
    McnnTensor t = Tensor(recs);
    ASSERT_EQ(mcSliceInter(in.img(), 3, k.axis, &t), 0u);
    cv::dnn::LayerParams lp;
    lp.type = "Slice";
    lp.name = "slice";
    lp.set("axis", k.dnnAxis);
    const int point = k.e1;
    lp.set("slice_point", cv::dnn::DictValue::arrayInt(&point, 1));
    cv::dnn::Net net;
    const int id = net.addLayer("slice", "Slice", lp);
    net.connect(0, 0, id, 0);
    cv::dnn::LayerParams idp;
    const int p0 = net.addLayer("o0", "Identity", idp), p1 = net.addLayer("o1", "Identity", idp);
    net.connect(id, 0, p0, 0);
    net.connect(id, 1, p1, 0);
    net.setInput(in.Blob());
    std::vector<cv::Mat> outs;
    net.forward(outs, std::vector<cv::String>{"o0", "o1"});
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(vltest::CnnMaxDiff(o1, CnnMap::FromBlob(outs[0])), 0.0);
    EXPECT_EQ(vltest::CnnMaxDiff(o2, CnnMap::FromBlob(outs[1])), 0.0);
    CnnMap big = shape(k.e2 + 2);
    std::vector<McnnImage> over = {*o1.img(), *big.img()};
    McnnTensor t2 = Tensor(over);
    EXPECT_EQ(mcSliceInter(in.img(), 3, k.axis, &t2), 660u);
  }
  McnnTensor empty{0, nullptr};
  EXPECT_EQ(mcSliceInter(in.img(), 4, 768, &empty), 0u);
  CnnMap o(1, 4, 6);
  std::vector<McnnImage> one = {*o.img()};
  McnnTensor t1 = Tensor(one);
  EXPECT_EQ(mcSliceInter(in.img(), 4, 768, &t1), 660u);
  EXPECT_EQ(mcSliceInter(nullptr, 3, 768, &t1), 659u);
}

TEST(Flatten, DenseValuesWithoutPlanePadding) {
  CnnMap in(3, 2, 3);
  in.Random(4);
  CnnMap out(1, 1, 18, 20, 1);
  ASSERT_EQ(mcFlattenInter(in.img(), 0, 2, out.img()), 0u);
  cv::dnn::LayerParams lp;
  lp.type = "Flatten";
  lp.name = "flat";
  const cv::Mat dnn = vltest::DnnLayer(lp, {in.Blob()});
  for (int i = 0; i < 18; ++i) EXPECT_EQ(out.data()[i], dnn.ptr<float>()[i]);
  EXPECT_EQ(mcFlattenInter(in.img(), 1, 3, out.img()), 804u);
  CnnMap small(1, 1, 17, 20, 1);
  EXPECT_EQ(mcFlattenInter(in.img(), 0, 2, small.img()), 804u);
}

TEST(Reshape, KeepsTheLogicalOrderAcrossPitches) {
  CnnMap in(2, 3, 5);  // pitch 16
  in.Random(5);
  CnnMap out(6, 5, 1);  // pitch 8
  ASSERT_EQ(mcReshapeInter(in.img(), out.img()), 0u);
  cv::dnn::LayerParams lp;
  lp.type = "Reshape";
  lp.name = "reshape";
  const int dims[4] = {1, 6, 5, 1};
  lp.set("dim", cv::dnn::DictValue::arrayInt(dims, 4));
  EXPECT_EQ(vltest::CnnMaxDiff(out, CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}))), 0.0);
  CnnMap wrongDim(3, 5, 2, -1, 2);
  EXPECT_EQ(mcReshapeInter(in.img(), wrongDim.img()), 852u);
  EXPECT_EQ(mcReshapeInter(in.img(), in.img()), 852u);
  CnnMap count(2, 3, 4);
  EXPECT_EQ(mcReshapeInter(in.img(), count.img()), 852u);
  vltest::AllocFailure af(1);
  EXPECT_NE(mcReshapeInter(in.img(), out.img()), 0u);
}

TEST(Permute, EveryOrderMatchesDnnPermute) {
  CnnMap in(2, 3, 4);
  in.Random(6);
  const int orders[6][3] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};
  const int dims[6][3] = {{2, 3, 4}, {2, 4, 3}, {3, 2, 4}, {3, 4, 2}, {4, 2, 3}, {4, 3, 2}};
  for (u32 t = 0; t < 6; ++t) {
    CnnMap out(dims[t][0], dims[t][1], dims[t][2]);
    ASSERT_EQ(mcPermuteInter(in.img(), t, out.img()), 0u);
    cv::dnn::LayerParams lp;
    lp.type = "Permute";
    lp.name = "perm";
    const int order[4] = {0, orders[t][0], orders[t][1], orders[t][2]};
    lp.set("order", cv::dnn::DictValue::arrayInt(order, 4));
    EXPECT_EQ(vltest::CnnMaxDiff(out, CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}))), 0.0) << t;
  }
  CnnMap out(2, 3, 4);
  EXPECT_EQ(mcPermuteInter(in.img(), 6, out.img()), 772u);
  EXPECT_EQ(mcPermuteInter(in.img(), 1, out.img()), 772u);  // an output of the wrong shape
}

TEST(ShuffleChannel, ReordersPlanesLikeDnn) {
  CnnMap in(6, 2, 3);
  in.Random(7);
  CnnMap out(6, 2, 3);
  ASSERT_EQ(mcChnlShuffleInter(in.img(), 2, out.img()), 0u);
  const int order[6] = {0, 3, 1, 4, 2, 5};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(out.at(c, 1, 2), in.at(order[c], 1, 2));
  cv::dnn::LayerParams lp;
  lp.type = "ShuffleChannel";
  lp.name = "shuffle";
  lp.set("group", 2);
  EXPECT_EQ(vltest::CnnMaxDiff(out, CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}))), 0.0);
  EXPECT_EQ(mcChnlShuffleInter(in.img(), 4, out.img()), 100u);
  EXPECT_EQ(mcChnlShuffleInter(in.img(), 0, out.img()), 100u);
}

TEST(UpSample, FactorTwoBlocksOnBothPathsAndOtherFactorsInTheSecondTable) {
  CnnMap in(2, 3, 5);
  in.Random(8);
  std::vector<float> m = {1.0f, 10.0f};
  McnnVector mv{2, m.data()};
  CnnMap out(2, 6, 10);
  const vltest::CnnRun r = vltest::CnnRunAllPaths([&] {
    out.Fill(0);
    return vltest::CnnRun{mcUpSampleInter(in.img(), 2, 2, &mv, out.img()), out.buf()};
  });
  ASSERT_EQ(r.status, 0u);
  out.buf() = r.out;
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x) EXPECT_EQ(out.at(c, y, x), in.at(c, y / 2, x / 2) * m[c]);
  CnnMap st(2, 6, 10);
  ASSERT_EQ(mcUpSampleInter_st(in.img(), 2, 2, &mv, st.img()), 0u);
  EXPECT_EQ(vltest::CnnMaxDiff(st, out), 0.0);
  // Factor 3: the first form refuses it (it writes 2 x 2 blocks only), the
  // second computes it.
  CnnMap three(2, 9, 15);
  EXPECT_EQ(mcUpSampleInter(in.img(), 3, 3, &mv, three.img()), 100u);
  ASSERT_EQ(mcUpSampleInter_st(in.img(), 3, 3, &mv, three.img()), 0u);
  EXPECT_EQ(three.at(1, 8, 14), in.at(1, 2, 4) * 10.0f);
  CnnMap wrong(2, 5, 10);
  EXPECT_EQ(mcUpSampleInter(in.img(), 2, 2, &mv, wrong.img()), 100u);
  McnnVector m3{3, m.data()};
  EXPECT_EQ(mcUpSampleInter(in.img(), 2, 2, &m3, out.img()), 100u);
}

TEST(ResizeBilinear, CornerAlignedAndUnaligned) {
  CnnMap in(1, 4, 4);
  for (int i = 0; i < 16; ++i) in.data()[i] = static_cast<float>(i);
  CnnMap out(1, 8, 8);
  ASSERT_EQ(mcResizeBilinearInter(in.img(), 0, out.img()), 0u);
  // Ratio 0.5: column 7 maps to 3.5 and takes column 3 twice.
  EXPECT_EQ(out.at(0, 0, 7), 3.0f);
  EXPECT_EQ(out.at(0, 1, 1), in.at(0, 0, 0) * 0.25f + in.at(0, 0, 1) * 0.25f + in.at(0, 1, 0) * 0.25f + in.at(0, 1, 1) * 0.25f);
  CnnMap big(1, 160, 160), up(1, 320, 320);
  big.Random(9);
  ASSERT_EQ(mcResizeBilinearInter(big.img(), 1, up.img()), 0u);
  EXPECT_EQ(up.at(0, 0, 0), big.at(0, 0, 0));
  EXPECT_FLOAT_EQ(up.at(0, 319, 319), big.at(0, 159, 159));
  CnnMap thin(1, 8, 1);
  EXPECT_EQ(mcResizeBilinearInter(in.img(), 1, thin.img()), 900u);
}

}  // namespace
