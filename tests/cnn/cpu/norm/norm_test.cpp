// Normalize, LRN and softmax against OpenCV DNN, both CPU paths byte-equal,
// the second tables, the split between vector and library exponentials.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <cmath>

#include "cnn/cpu/mcnn_norm.h"
#include "support/cnn_layer_check.h"

namespace {

using vltest::CnnMap;
using vltest::CnnRun;

// Builds a 1 x n float blob. The Mat constructor only wraps the vector's memory, so the clone is
// what lets the blob outlive a temporary such as the one in Row({s[0]}).
cv::Mat Row(const std::vector<float>& v) {
  return cv::Mat(1, static_cast<int>(v.size()), CV_32F, const_cast<float*>(v.data())).clone();
}

// The reference is summed directly in double precision because the DNN layer covers only three of
// the five modes; per-channel factors over the whole map and the norm of each channel's own plane
// rest on the direct sum alone.
TEST(Normalize, MatchesDnnNormalizeAcrossChannelsAndTheWholeMap) {
  CnnMap in(3, 4, 5);
  in.Random(1, -2, 2);
  const std::vector<float> s = {2.0f, 0.5f, 1.5f};
  struct Mode {
    int spatial, channel, shared;
  };
  // A tiny eps and one that outweighs some sums of squares.
  for (const float eps : {1e-10f, 0.25f})
  for (Mode m : {Mode{0, 1, 0}, Mode{0, 1, 1}, Mode{1, 1, 0}, Mode{1, 1, 1}, Mode{1, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << m.spatial << m.channel << m.shared << " eps " << eps);
    McnnNormalizeParam p{};
    p.iAcrossSpatial = m.spatial;
    p.iAcrossChannel = m.channel;
    p.iIsChannelShared = m.shared;
    p.fEps = eps;
    // The factor count has to fit the mode: one value when shared, otherwise one per channel of
    // the 3-channel map.
    p.stScaleData = McnnVector{m.shared ? 1 : 3, const_cast<float*>(s.data())};
    CnnMap out(3, 4, 5);
    const CnnRun r = vltest::CnnRunAllPaths([&] {
      // Input is copied and output cleared on every run, so values left by an earlier run cannot
      // make a later one look right.
      CnnMap x = in;
      out.Fill(0);
      return CnnRun{mcNormalizeInter(x.img(), &p, out.img()), out.buf()};
    });
    ASSERT_EQ(r.status, 0u);
    out.buf() = r.out;
    CnnMap ref(3, 4, 5);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 20; ++i) {
        // Starting from eps puts it under the root, added to the squares: a sum of squares of 0.11
        // with eps 0.25 divides by sqrt(0.36) = 0.6.
        double sum = eps;
        for (int c2 = 0; c2 < 3; ++c2)
          for (int i2 = 0; i2 < 20; ++i2) {
            // Picks the elements that share a norm with (c, i): the whole map, the plane of
            // channel c, or position i through all channels.
            const bool same = (m.spatial && m.channel) || (m.spatial && c2 == c) || (!m.spatial && i2 == i);
            if (same) sum += std::pow(in.data()[c2 * 20 + i2], 2.0);
          }
        ref.data()[c * 20 + i] = static_cast<float>(in.data()[c * 20 + i] * s[m.shared ? 0 : c] / std::sqrt(sum));
      }
    EXPECT_LT(vltest::CnnMaxDiff(out, ref), 2e-6);
    // DNN's layer covers the per-position norm and the whole-map norm with
    // one shared factor.
    if (m.channel && (!m.spatial || m.shared)) {
      cv::dnn::LayerParams lp;
      lp.type = "Normalize";
      lp.name = "norm";
      lp.set("across_spatial", m.spatial == 1);
      lp.set("channel_shared", m.shared == 1);
      lp.set("eps", eps);
      // Per-channel factors are reshaped to three rows of one value, a shared one stays 1 x 1.
      lp.blobs = {m.shared ? Row({s[0]}) : Row(s).reshape(1, 3)};
      EXPECT_LT(vltest::CnnMaxDiff(out, CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}))), 2e-6);
    }
    CnnMap x = in, st(3, 4, 5);
    ASSERT_EQ(mcNormalizeInter_st(x.img(), &p, st.img()), 0u);
    EXPECT_LT(vltest::CnnMaxDiff(st, ref), 2e-6);
  }
  // A pixel of values 3 and 4 across channels: 0.6 and 0.8 times the factors.
  CnnMap px(2, 1, 1);
  px.data()[0] = 3;
  // The second channel's plane starts at index 4 although a plane holds one value.
  px.data()[4] = 4;
  // Eps stays 0 here, so the divisor is exactly sqrt(9 + 16) = 5 and the second result is 4 / 5 *
  // 2 = 1.6.
  McnnNormalizeParam p{};
  p.iAcrossChannel = 1;
  const std::vector<float> f = {1.0f, 2.0f};
  p.stScaleData = McnnVector{2, const_cast<float*>(f.data())};
  CnnMap o(2, 1, 1);
  ASSERT_EQ(mcNormalizeInter(px.img(), &p, o.img()), 0u);
  EXPECT_FLOAT_EQ(o.data()[0], 0.6f);
  EXPECT_FLOAT_EQ(o.data()[4], 1.6f);
  // With both across flags 0 there is no region to sum over, and the call is refused.
  p.iAcrossChannel = 0;
  EXPECT_EQ(mcNormalizeInter(px.img(), &p, o.img()), 820u);
  p.iAcrossChannel = 1;
  // Shared mode with a vector of two factors is refused with the same status.
  p.iIsChannelShared = 1;
  EXPECT_EQ(mcNormalizeInter(px.img(), &p, o.img()), 820u);
  // Makes the parameters valid again, so that 819 comes from the failed allocation and not from
  // the checks above.
  p.iIsChannelShared = 0;
  vltest::AllocFailure af(1);
  EXPECT_EQ(mcNormalizeInter(px.img(), &p, o.img()), 819u);
}

TEST(Lrn, MatchesDnnLrnAcrossAndWithinChannelsInAndOutOfPlace) {
  CnnMap in(7, 3, 10);  // H x W = 30: 28 vector values, 2 with pow per plane
  in.Random(2, -2, 2);
  struct Case {
    int region, n;
  };
  // With size 5 within a channel the window is taller than the 3-row map, so it overhangs an edge
  // at every position.
  for (Case k : {Case{0, 5}, Case{0, 3}, Case{1, 3}, Case{1, 5}, Case{1, 1}}) {
    SCOPED_TRACE(::testing::Message() << k.region << " " << k.n);
    McnnLrnParam p{};
    p.iLocalSize = k.n;
    p.fLrnAlpha = 0.3f;
    p.fLrnBeta = 0.75f;
    p.enNormRegion = k.region;
    CnnMap out(7, 3, 10);
    const CnnRun r = vltest::CnnRunAllPaths([&] {
      out.Fill(0);
      return CnnRun{mcLrnInter(in.img(), &p, out.img()), out.buf()};
    });
    ASSERT_EQ(r.status, 0u);
    out.buf() = r.out;
    cv::dnn::LayerParams lp;
    lp.type = "LRN";
    lp.name = "lrn";
    lp.set("local_size", k.n);
    lp.set("alpha", 0.3f);
    lp.set("beta", 0.75f);
    // Nothing set in p corresponds to this bias; the match shows that the base of the power starts
    // from 1.
    lp.set("bias", 1.0f);
    lp.set("norm_region", k.region == 0 ? "ACROSS_CHANNELS" : "WITHIN_CHANNEL");
    EXPECT_LT(vltest::CnnMaxDiff(out, CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}))), 2e-5);
    // Neighbouring windows overlap, so a value overwritten too early would change later sums; the
    // result must equal the separate-output run exactly.
    CnnMap inPlace = in;
    ASSERT_EQ(mcLrnInter(inPlace.img(), &p, inPlace.img()), 0u);
    EXPECT_EQ(vltest::CnnMaxDiff(inPlace, out), 0.0);
    CnnMap st(7, 3, 10);
    ASSERT_EQ(mcLrnInter_st(in.img(), &p, st.img()), 0u);
    EXPECT_LT(vltest::CnnMaxDiff(st, out), 2e-5);
  }
  McnnLrnParam p{};
  p.iLocalSize = 3;
  // Region 2 is neither code used above: the call still succeeds and the map keeps its bytes.
  p.enNormRegion = 2;
  CnnMap same = in;
  ASSERT_EQ(mcLrnInter(same.img(), &p, same.img()), 0u);
  EXPECT_TRUE(vltest::CnnSameBytes(same.buf(), in.buf()));
  p.enNormRegion = 0;
  EXPECT_EQ(vltest::CnnAllocFailureSweep([&] {
              CnnMap x = in;
              return mcLrnInter(x.img(), &p, x.img());
            }),
            2);
}

TEST(Softmax, EveryAxisCodeMatchesDnnSoftmax) {
  struct Case {
    int dim, C, H, W;
    i32 code;
    int dnnAxis;
  };
  // On an N x C x H x W blob, codes 768, 769 and 770 run along C, W and H, so the last two are
  // swapped against DNN's axis order. The last case has a single channel, where each value becomes
  // e^x / e^x = 1.
  for (Case k : {Case{3, 5, 3, 4, 768, 1}, Case{3, 2, 3, 5, 769, 3}, Case{3, 2, 3, 4, 770, 2}, Case{3, 1, 2, 2, 768, 1}}) {
    SCOPED_TRACE(k.code);
    CnnMap in(k.C, k.H, k.W);
    in.Random(3, -5, 5);
    for (bool inPlace : {false, true}) {
      CnnMap out(k.C, k.H, k.W);
      const CnnRun r = vltest::CnnRunAllPaths([&] {
        CnnMap x = in;
        out.Fill(0);
        const u32 st = inPlace ? mcSoftmaxInter(x.img(), x.img(), k.dim, k.code) : mcSoftmaxInter(x.img(), out.img(), k.dim, k.code);
        return CnnRun{st, inPlace ? x.buf() : out.buf()};
      });
      ASSERT_EQ(r.status, 0u);
      out.buf() = r.out;
      cv::dnn::LayerParams lp;
      lp.type = "Softmax";
      lp.name = "soft";
      lp.set("axis", k.dnnAxis);
      EXPECT_LT(vltest::CnnMaxDiff(out, CnnMap::FromBlob(vltest::DnnLayer(lp, {in.Blob()}))), 1e-6);
      CnnMap x = in, st(k.C, k.H, k.W);
      ASSERT_EQ(mcSoftmaxInter_st(x.img(), st.img(), k.dim, k.code), 0u);
      EXPECT_LT(vltest::CnnMaxDiff(st, out), 1e-6);
    }
  }
  // 1-D and 2-D codes: a row of (1, 2, 3), columns, equal values.
  std::vector<float> v = {1, 2, 3, 0}, o(4);
  // Only three of the four floats belong to the row. Its last result is 1 / (1 + e^-1 + e^-2) =
  // 0.6652; counting the trailing 0 as well would give about 0.6439.
  McnnImage row{2, 0, 1, 1, 3, 4, v.data()}, orow{2, 0, 1, 1, 3, 4, o.data()};
  ASSERT_EQ(mcSoftmaxInter(&row, &orow, 2, 513), 0u);
  EXPECT_NEAR(o[0], 0.0900306, 1e-7);
  EXPECT_NEAR(o[2], 0.6652410, 1e-7);
  std::vector<float> eq(7, 2.5f), oeq(7);
  McnnImage e1{1, 0, 1, 1, 7, 8, eq.data()}, o1{1, 0, 1, 1, 7, 8, oeq.data()};
  ASSERT_EQ(mcSoftmaxInter(&e1, &o1, 1, 256), 0u);
  for (float x : oeq) EXPECT_FLOAT_EQ(x, 1.0f / 7.0f);
  // Claims two rows over a buffer of seven floats, so the shape mismatch with e1 has to be caught
  // before anything is written.
  McnnImage tall{1, 0, 1, 2, 7, 16, oeq.data()};
  EXPECT_EQ(mcSoftmaxInter(&e1, &tall, 1, 256), 356u);
  EXPECT_EQ(mcSoftmaxInter(&e1, &o1, 3, 513), 0u);  // a pair outside the table does nothing
  EXPECT_EQ(mcSoftmaxInter(nullptr, &o1, 1, 256), 354u);
  CnnMap in(3, 2, 2), out(3, 2, 2);
  vltest::AllocFailure af(1);
  // A failed allocation returns the same status as the null input above, so callers cannot tell
  // the two apart by it.
  EXPECT_EQ(mcSoftmaxInter(in.img(), out.img(), 3, 768), 354u);
}

}  // namespace
