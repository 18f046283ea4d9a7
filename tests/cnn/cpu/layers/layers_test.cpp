// Value-wise layers against OpenCV DNN (BatchNorm, Scale, Eltwise,
// InnerProduct, ReLU, PReLU, ReLU6, Sigmoid, Power) with the same weights,
// both CPU paths byte-equal, both layer tables, refusals and in-place runs.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <cmath>

#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_elt.h"
#include "cnn/cpu/mcnn_exp.h"
#include "support/cnn_layer_check.h"

namespace {

using vltest::CnnMap;
using vltest::CnnRun;

// The Mat built on v only borrows its memory, so clone() makes a copy that owns its floats;
// without it the blob would dangle once the vector is gone. The const_cast only serves the Mat
// constructor.
cv::Mat Row(const std::vector<float>& v) { return cv::Mat(1, static_cast<int>(v.size()), CV_32F, const_cast<float*>(v.data())).clone(); }

TEST(BatchNorm, MatchesDnnBatchNormInAndOutOfPlace) {
  CnnMap in(4, 5, 7);
  in.Random(1, -3, 3);
  // A is the term added and B the factor, so a channel gives A + B * x. B has to be positive here:
  // the mean below divides by it, and DNN's square root yields 1 / B only as a positive number.
  std::vector<float> A = {1.0f, 0.0f, -0.5f, 2.0f}, B = {2.0f, 3.0f, 0.25f, 1.5f};
  McnnVector a{4, A.data()}, b{4, B.data()};
  CnnMap out(4, 5, 7);
  const CnnRun r = vltest::CnnRunAllPaths([&] {
    out.Fill(0);
    return CnnRun{mcBatchNormInter(in.img(), &a, &b, out.img()), out.buf()};
  });
  ASSERT_EQ(r.status, 0u);
  out.buf() = r.out;
  // DNN batch norm: (x - mean) / sqrt(var + eps) with mean = -A / B and
  // var = 1 / B^2 - eps.
  cv::dnn::LayerParams lp;
  lp.type = "BatchNorm";
  lp.name = "bn";
  const float eps = 1e-5f;
  lp.set("eps", eps);
  std::vector<float> mean(4), var(4);
  for (int c = 0; c < 4; ++c) {
    // Worked for channel 0 with A = 1 and B = 2: mean = -0.5 and var + eps = 0.25, so x = 1 gives
    // (1 + 0.5) / 0.5 = 3, the same as 1 + 2 * 1. Taking eps off var cancels the eps that DNN adds
    // under the root.
    mean[c] = -A[c] / B[c];
    var[c] = 1.0f / (B[c] * B[c]) - eps;
  }
  lp.blobs = {Row(mean), Row(var)};
  const CnnMap dnn = CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}));
  EXPECT_LT(vltest::CnnMaxDiff(out, dnn), 1e-4);
  // In place gives the same values; the second table too.
  CnnMap same = in;
  ASSERT_EQ(mcBatchNormInter(same.img(), &a, &b, same.img()), 0u);
  EXPECT_EQ(vltest::CnnMaxDiff(same, out), 0.0);
  CnnMap st(4, 5, 7);
  ASSERT_EQ(mcBatchNormInter_st(in.img(), &a, &b, st.img()), 0u);
  EXPECT_EQ(vltest::CnnMaxDiff(st, out), 0.0);
}

TEST(BatchNorm, OneDimensionalRecordsAndRefusals) {
  CnnMap v(1, 1, 10, 12, 1);
  v.Random(2);
  std::vector<float> A(10, 0.5f), B(10, 2.0f);
  McnnVector a{10, A.data()}, b{10, B.data()};
  CnnMap o(1, 1, 10, 12, 1);
  ASSERT_EQ(mcBatchNormInter(v.img(), &a, &b, o.img()), 0u);
  // Exact equality holds whether or not the product and sum are fused: doubling a float loses no
  // bits here, so only the sum is rounded.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(o.data()[i], 0.5f + 2.0f * v.data()[i]);
  CnnMap in(2, 3, 3);
  McnnVector a3{3, A.data()}, b2{2, B.data()};
  CnnMap out(2, 3, 3);
  EXPECT_EQ(mcBatchNormInter(in.img(), &a3, &b2, out.img()), 100u);
  McnnVector nb{2, nullptr};
  EXPECT_EQ(mcBatchNormInter(in.img(), &b2, &nb, out.img()), 98u);
}

TEST(Scale, MatchesDnnScaleWithAndWithoutBias) {
  CnnMap in(3, 4, 5);
  in.Random(3);
  std::vector<float> s = {2.0f, -1.0f, 0.5f}, b = {0.25f, 1.0f, -3.0f};
  McnnVector sv{3, s.data()}, bv{3, b.data()};
  for (u32 bias : {0u, 1u}) {
    CnnMap out(3, 4, 5);
    const CnnRun r = vltest::CnnRunAllPaths([&] {
      out.Fill(0);
      // mcScaleInter takes the bias before the scale, while DNN's blobs below hold the scale first
      // and the bias second. Lengths would not reveal a swap, as both vectors hold three floats.
      return CnnRun{mcScaleInter(in.img(), bias, &bv, &sv, out.img()), out.buf()};
    });
    ASSERT_EQ(r.status, 0u);
    out.buf() = r.out;
    cv::dnn::LayerParams lp;
    lp.type = "Scale";
    lp.name = "scale";
    lp.set("bias_term", bias == 1);
    lp.blobs = {Row(s)};
    if (bias) lp.blobs.push_back(Row(b));
    EXPECT_LT(vltest::CnnMaxDiff(out, CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}))), 1e-6);
    CnnMap st(3, 4, 5);
    ASSERT_EQ(mcScaleInter_st(in.img(), bias, &bv, &sv, st.img()), 0u);
    EXPECT_EQ(vltest::CnnMaxDiff(st, out), 0.0);
    CnnMap inPlace = in;
    ASSERT_EQ(mcScaleInter(inPlace.img(), bias, &bv, &sv, inPlace.img()), 0u);
    EXPECT_EQ(vltest::CnnMaxDiff(inPlace, out), 0.0);
  }
  // An unchecked bias with the flag off; a wrong-length bias with it on.
  McnnVector shortB{2, b.data()};
  CnnMap out(3, 4, 5);
  EXPECT_EQ(mcScaleInter(in.img(), 0, &shortB, &sv, out.img()), 0u);
  EXPECT_EQ(mcScaleInter(in.img(), 1, &shortB, &sv, out.img()), 628u);
  McnnVector nullB{3, nullptr};
  EXPECT_EQ(mcScaleInter(in.img(), 1, &nullB, &sv, out.img()), 626u);
  CnnMap tiny(1, 1, 3, 4);
  tiny.Random(5);
  std::vector<float> one = {2.0f};
  McnnVector ov{1, one.data()};
  EXPECT_EQ(mcScaleInter(tiny.img(), 0, &ov, &ov, tiny.img()), 0u);
}

// Wraps the records without copying them: the tensor points into v, so v has to outlive it and
// must not grow while it is in use. The non-const reference also stops a temporary vector from
// being passed.
McnnTensor Tensor(std::vector<McnnImage>& v) { return McnnTensor{static_cast<i32>(v.size()), v.data()}; }

TEST(Eltwise, MatchesDnnEltwiseForProductSumAndMaximum) {
  std::vector<CnnMap> ins;
  // Growing ins may move its maps, so the image records are copied into recs only after the last
  // emplace_back. Seeds 10, 11 and 12 give the three inputs different values.
  for (int k = 0; k < 3; ++k) ins.emplace_back(2, 5, 6), ins.back().Random(10 + k, -2, 2);
  std::vector<McnnImage> recs;
  for (auto& m : ins) recs.push_back(*m.img());
  std::vector<float> coef = {1.0f, -1.0f, 0.5f};
  struct Op {
    u32 code;
    const char* dnn;
    bool coef;
  };
  for (Op op : {Op{0, "prod", false}, Op{1, "sum", false}, Op{1, "sum", true}, Op{2, "max", false}}) {
    SCOPED_TRACE(op.dnn);
    CnnMap out(2, 5, 6);
    // Length 0 with null data asks for no coefficients, which for code 1 is the plain sum;
    // otherwise there is one coefficient per input, giving in0 - in1 + 0.5 * in2.
    McnnVector cv{op.coef ? 3 : 0, op.coef ? coef.data() : nullptr};
    const CnnRun r = vltest::CnnRunAllPaths([&] {
      out.Fill(0);
      McnnTensor t = Tensor(recs);
      McnnImage o = *out.img();
      McnnTensor ot{1, &o};
      return CnnRun{mcEltwiseInter(&t, &cv, op.code, &ot), out.buf()};
    });
    ASSERT_EQ(r.status, 0u);
    out.buf() = r.out;
    cv::dnn::LayerParams lp;
    lp.type = "Eltwise";
    lp.name = "elt";
    lp.set("operation", op.dnn);
    if (op.coef) lp.set("coeff", cv::dnn::DictValue::arrayReal(coef.data(), 3));
    const CnnMap dnn = CnnMap::FromBlob(vltest::DnnLayer(lp, {ins[0].Blob(), ins[1].Blob(), ins[2].Blob()}));
    EXPECT_LT(vltest::CnnMaxDiff(out, dnn), 1e-6);
    CnnMap st(2, 5, 6);
    McnnTensor t = Tensor(recs);
    McnnImage o = *st.img();
    McnnTensor ot{1, &o};
    ASSERT_EQ(mcEltwiseInter_st(&t, &cv, op.code, &ot), 0u);
    EXPECT_EQ(vltest::CnnMaxDiff(st, out), 0.0);
  }
}

TEST(Eltwise, ProductCentresSmallerInputsAndRefusesOthers) {
  CnnMap a(1, 4, 4), b(1, 2, 2), out(1, 4, 4);
  a.Fill(2.0f);
  // b becomes the rows 1 2 and 3 4. In a 4 x 4 output it has (4 - 2) / 2 = 1 cell of border on
  // each side, so position (0, 3) repeats the 2 and gives 2 * 2 = 4, and (3, 3) repeats the 4 and
  // gives 8.
  for (int i = 0; i < 4; ++i) b.data()[i] = static_cast<float>(i + 1);
  std::vector<McnnImage> recs = {*a.img(), *b.img()};
  McnnTensor t = Tensor(recs);
  McnnImage o = *out.img();
  McnnTensor ot{1, &o};
  McnnVector none{0, nullptr};
  ASSERT_EQ(mcEltwiseInter(&t, &none, 0, &ot), 0u);
  // The 2 x 2 input sits in the centre block, its edges repeated outwards.
  const float want[16] = {2, 2, 4, 4, 2, 2, 4, 4, 6, 6, 8, 8, 6, 6, 8, 8};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.data()[i], want[i]) << i;
  // Larger input: the border is refused (292); fewer channels: 260.
  CnnMap big(1, 5, 5), thin(1, 4, 4), out2(2, 4, 4), two(2, 4, 4);
  std::vector<McnnImage> r2 = {*a.img(), *big.img()};
  McnnTensor t2 = Tensor(r2);
  EXPECT_EQ(mcEltwiseInter(&t2, &none, 0, &ot), 292u);
  std::vector<McnnImage> r3 = {*two.img(), *thin.img()};
  McnnTensor t3 = Tensor(r3);
  McnnImage o2 = *out2.img();
  McnnTensor ot2{1, &o2};
  EXPECT_EQ(mcEltwiseInter(&t3, &none, 0, &ot2), 260u);
  // The centring copy that cannot be allocated answers 290.
  vltest::AllocFailure af(1);
  EXPECT_EQ(mcEltwiseInter(&t, &none, 0, &ot), 290u);
}

TEST(Eltwise, CountsCodesAndChannelOperations) {
  CnnMap a(2, 3, 3), b(2, 3, 3), out(2, 3, 3);
  a.Random(1);
  b.Random(2);
  std::vector<McnnImage> recs = {*a.img(), *b.img()};
  McnnTensor t = Tensor(recs);
  McnnImage o = *out.img();
  McnnTensor ot{1, &o};
  McnnVector none{0, nullptr};
  // Several refusals share the answer 260, so the status does not tell which rule was broken. The
  // calls that expect it therefore depart from a valid one in a single way, such as an unknown
  // code or a second output.
  EXPECT_EQ(mcEltwiseInter(&t, &none, 5, &ot), 260u);
  McnnImage two[2] = {o, o};
  McnnTensor ot2{2, two};
  EXPECT_EQ(mcEltwiseInter(&t, &none, 1, &ot2), 260u);
  McnnTensor one{1, recs.data()};
  EXPECT_EQ(mcEltwiseInter(&one, &none, 1, &ot), 260u);
  std::vector<float> c2 = {1, 1};
  McnnVector two3{2, c2.data()};
  std::vector<McnnImage> three = {*a.img(), *b.img(), *a.img()};
  McnnTensor t3 = Tensor(three);
  EXPECT_EQ(mcEltwiseInter(&t3, &two3, 1, &ot), 260u);
  EXPECT_EQ(mcEltwiseInter(nullptr, &none, 1, &ot), 258u);
  // Per-channel scale and add.
  std::vector<float> k = {2, 3};
  McnnVector kv{2, k.data()};
  // Codes 3 and 4 take a single input and one constant per channel, whereas the sum above refused
  // the same one-image tensor. Channel 1 is multiplied by 3 under code 3 and has 3 added under
  // code 4.
  ASSERT_EQ(mcEltwiseInter(&one, &kv, 3, &ot), 0u);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out.at(c, i / 3, i % 3), k[c] * a.at(c, i / 3, i % 3));
  ASSERT_EQ(mcEltwiseInter(&one, &kv, 4, &ot), 0u);
  EXPECT_EQ(out.at(1, 2, 2), a.at(1, 2, 2) + 3.0f);
  std::vector<float> k3 = {1, 2, 3};
  McnnVector kv3{3, k3.data()};
  EXPECT_EQ(mcEltwiseInter(&one, &kv3, 3, &ot), 260u);
}

TEST(InnerProduct, MatchesDnnInnerProductForVectorsAndMaps) {
  struct Case {
    int dim, C, H, W, L;
  };
  for (Case k : {Case{1, 1, 1, 100, 10}, Case{3, 3, 4, 5, 7}, Case{3, 256, 1, 1, 10}, Case{3, 2, 3, 3, 1}}) {
    CnnMap in(k.C, k.H, k.W, -1, k.dim);
    in.Random(4);
    // n counts the C x H x W values without plane padding: the 3 x 4 x 5 map gives 60 columns in
    // the weight matrix, whose L rows produce one output each.
    const int n = k.C * k.H * k.W;
    std::vector<float> w = vltest::RandomFloats(static_cast<size_t>(k.L) * n, 5), b = vltest::RandomFloats(k.L, 6);
    McnnMatrix wm{k.L, n, w.data()};
    McnnVector bv{k.L, b.data()};
    for (u32 bias : {0u, 1u}) {
      CnnMap out(1, 1, k.L, -1, 1);
      const CnnRun r = vltest::CnnRunAllPaths([&] {
        out.Fill(0);
        return CnnRun{mcInnerProductInter(in.img(), &wm, &bv, bias, out.img()), out.buf()};
      });
      ASSERT_EQ(r.status, 0u);
      cv::dnn::LayerParams lp;
      lp.type = "InnerProduct";
      lp.name = "fc";
      lp.set("num_output", k.L);
      lp.set("bias_term", bias == 1);
      lp.blobs = {cv::Mat(k.L, n, CV_32F, w.data()).clone()};
      if (bias) lp.blobs.push_back(Row(b));
      const cv::Mat dnn = vltest::DnnLayer(lp, {in.Blob()});
      // A tolerance is used because a dot product rounds differently with the order in which its
      // terms are summed. The second table is likewise held to 1e-4 below, not to equality as in
      // the layers above.
      for (int o = 0; o < k.L; ++o) EXPECT_NEAR(r.out[o], dnn.ptr<float>()[o], 1e-4);
      CnnMap st(1, 1, k.L, -1, 1);
      ASSERT_EQ(mcInnerProductInter_st(in.img(), &wm, &bv, bias, st.img()), 0u);
      for (int o = 0; o < k.L; ++o) EXPECT_NEAR(st.data()[o], r.out[o], 1e-4);
    }
  }
  CnnMap in(1, 1, 100, -1, 1);
  std::vector<float> w(1000), b(9);
  McnnMatrix wm{10, 100, w.data()};
  McnnVector bv{9, b.data()};
  CnnMap out(1, 1, 10, -1, 1);
  // Nine biases for ten outputs are refused even though the bias flag is 0, unlike mcScaleInter,
  // which accepts a wrong bias length while its flag is off.
  EXPECT_EQ(mcInnerProductInter(in.img(), &wm, &bv, 0, out.img()), 132u);
}

// Type 0 is compared with DNN's ReLU, 1 and 2 with PReLU, and the remaining code, 9, with ReLU6;
// the vector call further down reaches ReLU6 with 3.
struct ActCase {
  i32 type;
  int slopes;  // 1 or C
};

TEST(Relu, MatchesDnnActivationsOnImagesAndVectors) {
  const int C = 5;
  CnnMap in(C, 3, 7);
  in.Random(7, -8, 8);
  std::vector<float> slopes = {0.1f, 0.2f, -0.3f, 0.4f, 0.5f};
  for (ActCase a : {ActCase{0, 1}, ActCase{1, 1}, ActCase{2, C}, ActCase{9, 1}}) {
    SCOPED_TRACE(a.type);
    McnnReluParam p{};
    // Type 0 gets a slope too, although DNN's ReLU is given none and the results must still be
    // equal, so the layer has to ignore the 0.1. The pointer may not be null even then, as the
    // refusal with 67 below shows.
    p.stSlopeData = McnnVector{a.slopes, slopes.data()};
    CnnMap out(C, 3, 7);
    const CnnRun r = vltest::CnnRunAllPaths([&] {
      out.Fill(0);
      return CnnRun{mcReluImgInter(in.img(), &p, a.type, out.img()), out.buf()};
    });
    ASSERT_EQ(r.status, 0u);
    out.buf() = r.out;
    cv::dnn::LayerParams lp;
    lp.name = "act";
    if (a.type == 0) {
      lp.type = "ReLU";
    } else if (a.type == 1 || a.type == 2) {
      lp.type = "PReLU";
      std::vector<float> s(C);
      for (int c = 0; c < C; ++c) s[c] = slopes[a.slopes == 1 ? 0 : c];
      lp.blobs = {Row(s)};
    } else {
      lp.type = "ReLU6";
    }
    EXPECT_EQ(vltest::CnnMaxDiff(out, CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}))), 0.0);
    CnnMap st(C, 3, 7);
    ASSERT_EQ(mcReluImgInter_st(in.img(), &p, a.type, st.img()), 0u);
    EXPECT_EQ(vltest::CnnMaxDiff(st, out), 0.0);
    CnnMap inPlace = in;
    ASSERT_EQ(mcReluImgInter(inPlace.img(), &p, a.type, inPlace.img()), 0u);
    EXPECT_EQ(vltest::CnnMaxDiff(inPlace, out), 0.0);
  }
  // 1-D ReLU6 of 7 values: 4 in the region, 3 after it.
  std::vector<float> v = {-1, 7, 3, 0, 6.5f, -2, 7}, o(7), ref = {0, 6, 3, 0, 6, 0, 6};
  McnnVector vi{7, v.data()}, vo{7, o.data()};
  McnnReluParam p{};
  p.stSlopeData = McnnVector{1, slopes.data()};
  vltest::ForEachPath([&](VlPath) {
    ASSERT_EQ(mcReluVecInter(&vi, &p, 3, &vo), 0u);
    EXPECT_EQ(o, ref);
  });
  // Per-element PReLU slopes of a vector.
  std::vector<float> s7 = {1, 2, 3, 4, 5, 6, 7};
  p.stSlopeData = McnnVector{7, s7.data()};
  ASSERT_EQ(mcReluVecInter(&vi, &p, 1, &vo), 0u);
  EXPECT_EQ(o[0], -1.0f);
  EXPECT_EQ(o[5], -12.0f);
  // Refusals: slope count, sizes, null slopes.
  McnnReluParam bad{};
  bad.stSlopeData = McnnVector{3, slopes.data()};
  CnnMap out(C, 3, 7);
  EXPECT_EQ(mcReluImgInter(in.img(), &bad, 1, out.img()), 68u);
  bad.stSlopeData = McnnVector{1, nullptr};
  EXPECT_EQ(mcReluImgInter(in.img(), &bad, 0, out.img()), 67u);
  EXPECT_EQ(mcReluImgInter(nullptr, &p, 0, out.img()), 66u);
}

TEST(Sigmoid, MatchesDnnSigmoidAndClampsTheExponential) {
  CnnMap in(2, 3, 5);
  in.Random(8, -6, 6);
  // e^100 is about 2.7e43, beyond the float maximum of about 3.4e38, so an exponential without a
  // clamp would overflow for inputs of this size. The result for -100 need not reach the true
  // 3.7e-44, only lie from 0 to below 1e-30.
  in.at(0, 0, 0) = -100.0f;
  in.at(1, 2, 4) = 100.0f;
  CnnMap out(2, 3, 5);
  const CnnRun r = vltest::CnnRunAllPaths([&] {
    out.Fill(0);
    return CnnRun{mcSigmoidImgInter(in.img(), out.img()), out.buf()};
  });
  ASSERT_EQ(r.status, 0u);
  out.buf() = r.out;
  cv::dnn::LayerParams lp;
  lp.type = "Sigmoid";
  lp.name = "sig";
  const CnnMap dnn = CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}));
  EXPECT_LT(vltest::CnnMaxDiff(out, dnn), 1e-4);  // one refinement of an 8-bit estimate
  EXPECT_GE(out.at(0, 0, 0), 0.0f);
  EXPECT_LT(out.at(0, 0, 0), 1e-30f);
  CnnMap st(2, 3, 5);
  ASSERT_EQ(mcSigmoidImgInter_st(in.img(), st.img()), 0u);
  EXPECT_LT(vltest::CnnMaxDiff(st, dnn), 1e-6);
  CnnMap other(2, 3, 5, 20);
  EXPECT_EQ(mcSigmoidImgInter(in.img(), other.img()), 52u);
}

TEST(Sigmoid, ReciprocalEstimateHasEightBitsAndRefinesToTheQuotient) {
  for (float d : {1.0f, 1.5f, 2.0f, 3.0f, 1.0001f, 1e10f, 7.25f, 1.0e-30f}) {
    const float e = mcRecipEstimate(d);
    EXPECT_NEAR(e * d, 1.0f, 1.0f / 256.0f) << d;
    // One Newton step, e * (2 - d * e), squares the relative error: 1/256 shrinks to about 1.5e-5,
    // inside the 1e-4 allowed. For d = 1 the estimate 511/512 becomes 1 - (1/512)^2, about
    // 0.999996.
    EXPECT_NEAR(e * (2.0f - d * e) * d, 1.0f, 1e-4) << d;
  }
  EXPECT_EQ(mcRecipEstimate(1.0f), 0.998046875f);  // the processor's estimate of 1/1
}

TEST(DropOut, ScalesOnceAndSkipsAFactorOfOneInPlace) {
  CnnMap in(2, 5, 5);
  in.Random(9);
  CnnMap out(2, 5, 5);
  out.Fill(7.0f);
  // Matches DNN's power layer with that scale.
  const CnnRun r = vltest::CnnRunAllPaths([&] {
    // The 7 marks cells the layer must leave alone. It is written again before a run so that the
    // padding check below applies to that run's output.
    out.Fill(7.0f);
    return CnnRun{mcDropOutImg(in.img(), out.img(), 0.5f), out.buf()};
  });
  ASSERT_EQ(r.status, 0u);
  out.buf() = r.out;
  cv::dnn::LayerParams lp;
  lp.type = "Power";
  lp.name = "pow";
  lp.set("scale", 0.5f);
  EXPECT_EQ(vltest::CnnMaxDiff(out, CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}))), 0.0);
  for (int c = 0; c < 2; ++c)
    for (int i = 25; i < 28; ++i) EXPECT_EQ(out.data()[c * 28 + i], 7.0f);  // padding untouched
  CnnMap same = in;
  ASSERT_EQ(mcDropOutImg(same.img(), same.img(), 1.0f), 0u);
  EXPECT_TRUE(vltest::CnnSameBytes(same.buf(), in.buf()));
  // Five values make one group of four and a remainder of one; the 99 lies past the stated length
  // and must survive. Source and target are the same record, so 1 becoming 2 and not 4 shows a
  // single scaling.
  std::vector<float> v = {1, 2, 3, 4, 5, 99};
  McnnVector vv{5, v.data()};
  ASSERT_EQ(mcDropOutVec(&vv, &vv, 2.0f), 0u);
  EXPECT_EQ(v, (std::vector<float>{2, 4, 6, 8, 10, 99}));
  CnnMap odd(2, 5, 5, 30);
  EXPECT_EQ(mcDropOutImg_st(in.img(), odd.img(), 2.0f), 388u);
  EXPECT_EQ(mcDropOutImg(nullptr, out.img(), 2.0f), 386u);
}

// The vector exponential and logarithm against the scalar reference of each
// lane and against the math library.
TEST(ExpLog, LanesMatchTheScalarReferenceAndTheMathLibrary) {
  std::vector<float> xs;
  for (float x = -90.0f; x <= 90.0f; x += 0.37f) xs.push_back(x);
  for (float x : {0.0f, -87.5f, -87.0f, 88.0f, 88.376f, 1000.0f, -1000.0f, 1e-8f}) xs.push_back(x);
  while (xs.size() % 4) xs.push_back(1.0f);
  for (size_t i = 0; i < xs.size(); i += 4) {
    float e[4], l[4], la[4];
    simde_vst1q_f32(e, mcExp_neon(simde_vld1q_f32(&xs[i])));
    float ax[4];
    // The logarithm is compared with std::log on |x| + 0.001, which is above zero even for x = 0.
    // The raw values, negatives included, go through mcLog_neon as well, but are checked only
    // against mcLog_C.
    for (int k = 0; k < 4; ++k) ax[k] = std::fabs(xs[i + k]) + 1e-3f;
    simde_vst1q_f32(l, mcLog_neon(simde_vld1q_f32(xs.data() + i)));
    simde_vst1q_f32(la, mcLog_neon(simde_vld1q_f32(ax)));
    for (int k = 0; k < 4; ++k) {
      const float x = xs[i + k];
      uint32_t a, b;
      float ce = mcExp_C(x), cl = mcLog_C(x);
      // Bits are compared instead of floats because the logarithm of a negative lane is NaN, and
      // NaN never equals itself.
      std::memcpy(&a, &e[k], 4);
      std::memcpy(&b, &ce, 4);
      EXPECT_EQ(a, b) << x;
      std::memcpy(&a, &l[k], 4);
      std::memcpy(&b, &cl, 4);
      EXPECT_EQ(a, b) << x;
      const double clamp = static_cast<double>(88.3762626647949f);
      const double ref = std::exp(std::min(std::max(static_cast<double>(x), -clamp), clamp));
      // ln(1e-37) is about -85.2, so lanes below that skip the ratio. Results there approach the
      // smallest normal float, about 1.2e-38, and may be zero: mcExp_C(-88) is 0 although e^-88 is
      // about 6e-39.
      if (ref > 1e-37) {
        EXPECT_NEAR(e[k] / ref, 1.0, 4e-7) << x;
      }
      const double lr = std::log(static_cast<double>(ax[k]));
      // The bound is absolute near log = 0 and relative for larger results: at x = 1000 the
      // logarithm is about 6.9 and the bound about 1.4e-6.
      EXPECT_NEAR(la[k], lr, 2e-7 * std::max(1.0, std::fabs(lr)));
    }
  }
  EXPECT_EQ(mcExp_C(0.0f), 1.0f);
  EXPECT_EQ(mcExp_C(-88.0f), 0.0f);
  EXPECT_EQ(mcExp_C(1000.0f), mcExp_C(88.37626f));
  EXPECT_TRUE(std::isfinite(mcExp_C(1000.0f)));
  EXPECT_EQ(mcLog_C(1.0f), 0.0f);
  // Zero gives NaN here, not the minus infinity of std::log.
  EXPECT_TRUE(std::isnan(mcLog_C(0.0f)));
  EXPECT_TRUE(std::isnan(mcLog_C(-2.0f)));
}

}  // namespace
