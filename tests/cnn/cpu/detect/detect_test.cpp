// Detector heads: prior boxes and detection output against OpenCV DNN,
// proposals against the rule written out in the test, the quick sorts, the
// output size checks and allocation failures.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>

#include "cnn/cpu/mcnn_detect.h"
#include "support/cnn_layer_check.h"

namespace {

using vltest::CnnMap;

// Keeps the size and ratio lists together with the parameters. The McnnVector descriptors built in
// the tests point into these vectors, so a Prior has to outlive the layer call.
struct Prior {
  std::vector<float> mins, maxs, ars;
  McnnPriorBoxParam p{};
};

Prior MakePrior() {
  Prior r;
  r.mins = {60.0f, 30.0f};
  r.maxs = {111.0f, 60.0f};
  r.ars = {2.0f};
  r.p.afVariance[0] = 0.1f;
  r.p.afVariance[1] = 0.1f;
  r.p.afVariance[2] = 0.2f;
  r.p.afVariance[3] = 0.2f;
  r.p.iFlip = 1;
  r.p.iClip = 0;
  // With -123 in the image size and step fields, the results follow the two maps passed in: the
  // one-cell test gets its step of 300 from a 300-pixel image over one cell.
  r.p.iImgW = r.p.iImgH = -123;
  r.p.fStepW = r.p.fStepH = -123.0f;
  r.p.fOffset = 0.5f;
  return r;
}

TEST(PriorBox, MatchesDnnPriorBox) {
  CnnMap feat(4, 3, 5), image(3, 300, 300);
  // Clipping makes a difference here. The outer columns have their centre 30 pixels from the edge,
  // while the box of side sqrt(60 x 111), about 81.6, reaches 40.8 to each side and so leaves the
  // image.
  for (int clip : {0, 1}) {
    Prior pr = MakePrior();
    pr.p.iClip = clip;
    McnnVector mins{2, pr.mins.data()}, maxs{2, pr.maxs.data()}, ars{1, pr.ars.data()};
    const int L = 3 * 5 * 8 * 4;  // P = 2 + 2 + 2 x 1 x 2
    // Channel 0 takes the box corners and channel 1 the four variances repeated for each box,
    // which is why the comparison runs over 2 * L floats.
    CnnMap out(2, 1, L);
    ASSERT_EQ(mcPriorBoxInter(feat.img(), image.img(), &pr.p, &mins, &maxs, &ars, out.img()), 0u);
    cv::dnn::LayerParams lp;
    lp.type = "PriorBox";
    lp.name = "prior";
    lp.set("min_size", cv::dnn::DictValue::arrayReal(pr.mins.data(), 2));
    lp.set("max_size", cv::dnn::DictValue::arrayReal(pr.maxs.data(), 2));
    lp.set("aspect_ratio", cv::dnn::DictValue::arrayReal(pr.ars.data(), 1));
    lp.set("flip", true);
    lp.set("clip", clip == 1);
    lp.set("variance", cv::dnn::DictValue::arrayReal(pr.p.afVariance, 4));
    lp.set("offset", 0.5f);
    const cv::Mat dnn = vltest::DnnLayer(lp, {feat.Blob(), image.Blob()});
    ASSERT_EQ(static_cast<int>(dnn.total()), 2 * L);
    for (int i = 0; i < 2 * L; ++i) ASSERT_NEAR(out.data()[i], dnn.ptr<float>()[i], 1e-6) << i;
  }
}

TEST(PriorBox, OneCellExampleAndOutputSizeCheck) {
  CnnMap feat(1, 1, 1), image(3, 300, 300);
  Prior pr = MakePrior();
  pr.mins = {60.0f};
  pr.maxs = {111.0f};
  McnnVector mins{1, pr.mins.data()}, maxs{1, pr.maxs.data()}, ars{1, pr.ars.data()};
  CnnMap out(2, 1, 16);
  ASSERT_EQ(mcPriorBoxInter(feat.img(), image.img(), &pr.p, &mins, &maxs, &ars, out.img()), 0u);
  // The single centre lies at 0.5 * 300 = 150, so the 60-pixel box runs from 120 / 300 = 0.4 to
  // 180 / 300 = 0.6.
  EXPECT_FLOAT_EQ(out.data()[0], 0.4f);
  EXPECT_FLOAT_EQ(out.data()[3], 0.6f);
  // The second box is a square of side sqrt(60 * 111). The third is 60 * sqrt(2) = 84.85 wide for
  // ratio 2, and the fourth, from the flip, has that length as its height. The variances start at
  // 16, after 4 boxes of 4 floats.
  EXPECT_NEAR((out.data()[6] - out.data()[4]) * 300, std::sqrt(6660.0), 1e-3);
  EXPECT_NEAR((out.data()[10] - out.data()[8]) * 300, 84.85, 0.01);
  EXPECT_NEAR((out.data()[15] - out.data()[13]) * 300, 84.85, 0.01);
  EXPECT_FLOAT_EQ(out.data()[16], 0.1f);
  EXPECT_FLOAT_EQ(out.data()[19], 0.2f);
  // An output whose length does not fit the boxes is refused.
  CnnMap wrong(2, 1, 12), cramped(1, 1, 16);
  // The four boxes need 16 floats in each of two channels: the first output has only 12 per
  // channel, the second lacks the variance channel.
  EXPECT_EQ(mcPriorBoxInter(feat.img(), image.img(), &pr.p, &mins, &maxs, &ars, wrong.img()), 787u);
  EXPECT_EQ(mcPriorBoxInter(feat.img(), image.img(), &pr.p, &mins, &maxs, &ars, cramped.img()), 787u);
  McnnVector noMax{0, nullptr};
  EXPECT_EQ(mcPriorBoxInter(feat.img(), image.img(), &pr.p, &mins, &noMax, &ars, out.img()), 787u);
}

// Wraps a vector as a blob of one row without copying it, so the vector must stay alive and must
// not be resized while the blob is in use.
McnnBlobRef Ref(std::vector<float>& v) { return McnnBlobRef{1, static_cast<i32>(v.size()), v.data()}; }

class DetectionOutput : public ::testing::TestWithParam<float> {};

// Priors spread over the image (parameter 1) or crowded into a small area
// (0.15), where many boxes overlap by every amount.
TEST_P(DetectionOutput, MatchesDnnDetectionOutput) {
  const float spread = GetParam();
  const int NP = 40, NC = 4;
  std::vector<float> prior(8 * NP), loc = vltest::RandomFloats(4 * NP, 1, -1, 1), conf(NP * NC);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(0.0f, 0.9f);
  for (int p = 0; p < NP; ++p) {
    // A draw u from 0 to 0.9 places the corner at 0.3 + (u - 0.3) * spread. Spread 1 covers 0 to
    // 0.9, while 0.15 squeezes it into 0.255 to 0.39, less than the width of the largest boxes.
    const float cx = 0.3f + (u(rng) - 0.3f) * spread, cy = 0.3f + (u(rng) - 0.3f) * spread,
                w = 0.05f + u(rng) * 0.2f, h = 0.05f + u(rng) * 0.2f;
    prior[4 * p] = cx;
    prior[4 * p + 1] = cy;
    prior[4 * p + 2] = cx + w;
    prior[4 * p + 3] = cy + h;
    // The second half of the prior blob holds the variances, 0.1 for the two centre offsets and
    // 0.2 for the two size offsets.
    for (int k = 0; k < 4; ++k) prior[4 * NP + 4 * p + k] = k < 2 ? 0.1f : 0.2f;
    float s = 0;
    for (int c = 0; c < NC; ++c) s += conf[p * NC + c] = 0.01f + u(rng);
    // Distinct scores leave one possible order, so the two implementations cannot differ merely by
    // how they sort ties. The 0.01 added to each draw also keeps the divisor above zero.
    for (int c = 0; c < NC; ++c) conf[p * NC + c] /= s;  // distinct scores
  }
  McnnDetOutParam p{};
  p.iNumClasses = NC;
  p.iBackgroundLabelId = 0;
  p.fNmsThreshold = 0.45f;
  p.fConfidenceThreshold = 0.2f;
  p.iNmsTopK = 30;
  p.iKeepTopK = 25;
  std::vector<float> out(6 * 25, -7.0f);
  McnnBlobRef c = Ref(conf), l = Ref(loc), pr = Ref(prior), o{25, 6, out.data()};
  // The prior blob has two rows, boxes and then variances, so the one-row shape that Ref gave it
  // is replaced.
  pr.iImgWth = 4 * NP;
  pr.iImgHgt = 2;
  ASSERT_EQ(mcDetectionOutputInter(&c, &l, &pr, &p, &o), 0u);
  cv::dnn::LayerParams lp;
  lp.type = "DetectionOutput";
  lp.name = "det";
  lp.set("num_classes", NC);
  lp.set("share_location", true);
  lp.set("background_label_id", 0);
  lp.set("nms_threshold", 0.45f);
  lp.set("top_k", 30);
  lp.set("keep_top_k", 25);
  lp.set("confidence_threshold", 0.2f);
  lp.set("code_type", "CENTER_SIZE");
  const int ls[2] = {1, 4 * NP}, cs[2] = {1, NP * NC}, ps[3] = {1, 2, 4 * NP};
  const cv::Mat dnn = vltest::DnnLayer(
      lp, {cv::Mat(2, ls, CV_32F, loc.data()), cv::Mat(2, cs, CV_32F, conf.data()), cv::Mat(3, ps, CV_32F, prior.data())});
  const int K = dnn.size[2];
  // Without a few detections the loop below would compare next to nothing and the test would pass
  // empty.
  ASSERT_GT(K, 3);
  for (int k = 0; k < K; ++k) {
    // A DNN record has 7 floats: image index, label, score and four corners. The layer's record
    // has 6 and no image index, hence the shift by one.
    const float* d = dnn.ptr<float>() + 7 * k;
    EXPECT_EQ(out[6 * k], d[1]) << k;
    EXPECT_FLOAT_EQ(out[6 * k + 1], d[2]) << k;
    for (int q = 0; q < 4; ++q) EXPECT_NEAR(out[6 * k + 2 + q], d[3 + q], 1e-5) << k;
  }
  for (size_t i = 6 * static_cast<size_t>(K); i < out.size(); ++i) EXPECT_EQ(out[i], -7.0f);
  // Thresholds outside (0, 1); an output without room for the records asked.
  p.fNmsThreshold = 1.0f;
  EXPECT_EQ(mcDetectionOutputInter(&c, &l, &pr, &p, &o), 835u);
  p.fNmsThreshold = 0.45f;
  // 6 * 24 = 144 floats cannot hold the 25 records of 6 that keep-top-k asks for. The suppression
  // threshold was put back first, so that only the size can cause the refusal.
  McnnBlobRef small{1, 6 * 24, out.data()};
  EXPECT_EQ(mcDetectionOutputInter(&c, &l, &pr, &p, &small), 835u);
  // Every working buffer's failure is reported.
  EXPECT_EQ(vltest::CnnAllocFailureSweep([&] { return mcDetectionOutputInter(&c, &l, &pr, &p, &o); }, 835u), 9);
}

INSTANTIATE_TEST_SUITE_P(Priors, DetectionOutput, ::testing::Values(1.0f, 0.15f));

TEST(QuickSort, DescendingScoresMoveBoxesAndLabelsAlong) {
  std::vector<float> scores = vltest::RandomFloats(200, 3, 0, 1), boxes(800);
  std::vector<i32> labels(200);
  for (int i = 0; i < 200; ++i) {
    labels[i] = i;
    // Each box is derived from its own score, so after sorting the pairing can be checked without
    // remembering the permutation. The same float sum is formed again below, which is why exact
    // equality holds.
    for (int k = 0; k < 4; ++k) boxes[4 * i + k] = scores[i] + k;
  }
  std::vector<float> sorted = scores;
  std::sort(sorted.rbegin(), sorted.rend());
  // Both bounds are inclusive: 199 is the index of the last of 200 scores.
  mcQuickSortDetBoxes(boxes.data(), labels.data(), scores.data(), 0, 199);
  EXPECT_EQ(scores, sorted);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(boxes[4 * i + 3], scores[i] + 3);
  // Many equal scores keep a shallow recursion (no stack exhaustion).
  std::vector<float> eq(100000, 0.5f), eb(400000);
  mcQuickSortPropBoxes(eb.data(), eq.data(), 0, 99999);
  EXPECT_EQ(eq.front(), 0.5f);
}

TEST(Proposal, AnchorsTransformClipFilterSortAndSuppress) {
  const int NR = 3, NS = 1, NA = NR * NS, H = 4, W = 5;
  std::vector<float> ratios = {0.5f, 1.0f, 2.0f}, scales = {8.0f};
  // Each anchor has two score planes, and the rule below ranks by the second half of them, NA + a.
  // It also has four offset planes: centre x, centre y, log width and log height. The info map
  // holds image height, image width and scale.
  CnnMap scores(2 * NA, H, W), offsets(4 * NA, H, W), info(1, 1, 3);
  scores.Random(4, 0, 1);
  offsets.Random(5, -0.2f, 0.2f);
  info.data()[0] = 60;
  info.data()[1] = 70;
  info.data()[2] = 1;
  McnnProposalParam p{};
  p.iFeatStride = 16;
  p.iBaseSize = 16;
  p.iPreNmsTopN = 0;
  p.iPostNmsTopN = 20;
  p.iMinSize = 4;
  p.fNmsThresh = 0.7f;
  p.stRatiosVec = McnnVector{NR, ratios.data()};
  p.stScalesVec = McnnVector{NS, scales.data()};
  CnnMap out(1, 20, 4);
  // The layer writes the number of proposals and a new pitch into the descriptor it is given, so
  // it gets a copy and the map's own descriptor keeps the full size.
  McnnImage o = *out.img();
  ASSERT_EQ(mcProposalInter(scores.img(), offsets.img(), info.img(), &p, &o), 0u);
  // The rule, written out.
  struct Box {
    float b[4];
    float s;
  };
  std::vector<Box> cand;
  for (int a = 0; a < NA; ++a) {
    // Ratio 0.5 gives a width of round(22.63) = 23 and a height of round(11.5) = 12. The height
    // comes from the rounded width, so the order of the two roundings matters.
    const double ws = std::round(16.0 / std::sqrt(static_cast<double>(ratios[a]))), hs = std::round(ratios[a] * ws);
    // Anchors are centred on 8, the middle of the 16-pixel base. At scale 8 the 23-wide shape runs
    // from 8 - 92 = -84 to 100, which makes aw 184.
    const float an[4] = {8 - 8 * static_cast<float>(ws) / 2, 8 - 8 * static_cast<float>(hs) / 2,
                         8 + 8 * static_cast<float>(ws) / 2, 8 + 8 * static_cast<float>(hs) / 2};
    const float aw = an[2] - an[0], ah = an[3] - an[1];
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const float cx = an[0] + 16 * x + aw / 2 + offsets.at(4 * a, y, x) * aw;
        const float cy = an[1] + 16 * y + ah / 2 + offsets.at(4 * a + 1, y, x) * ah;
        const float pw = static_cast<float>(std::exp(offsets.at(4 * a + 2, y, x)) * aw);
        const float ph = static_cast<float>(std::exp(offsets.at(4 * a + 3, y, x)) * ah);
        Box bx{{cx - pw / 2, cy - ph / 2, cx + pw / 2, cy + ph / 2}, scores.at(NA + a, y, x)};
        // Coordinates are pixel indices, so a 70-wide, 60-high image clips to 69 and 59. Clipping
        // comes before the size filter: a box wholly beyond the right edge shrinks to 69..69, a
        // width of 1, and is dropped.
        bx.b[0] = std::min(std::max(bx.b[0], 0.0f), 69.0f);
        bx.b[2] = std::min(std::max(bx.b[2], 0.0f), 69.0f);
        bx.b[1] = std::min(std::max(bx.b[1], 0.0f), 59.0f);
        bx.b[3] = std::min(std::max(bx.b[3], 0.0f), 59.0f);
        if (bx.b[2] - bx.b[0] + 1 >= 4 && bx.b[3] - bx.b[1] + 1 >= 4) cand.push_back(bx);
      }
  }
  std::stable_sort(cand.begin(), cand.end(), [](const Box& a, const Box& b) { return a.s > b.s; });
  std::vector<Box> kept;
  // Greedy suppression: candidates come in falling score order and are compared only with boxes
  // already kept, so a suppressed box cannot suppress another one.
  for (const Box& c : cand) {
    bool keep = true;
    for (const Box& k : kept) {
      // The + 1 counts both end pixels, so boxes that share a single column overlap by 1. It has
      // to match the areas below, or the ratio would be off.
      const float iw = std::max(std::min(c.b[2], k.b[2]) - std::max(c.b[0], k.b[0]) + 1, 0.0f);
      const float ih = std::max(std::min(c.b[3], k.b[3]) - std::max(c.b[1], k.b[1]) + 1, 0.0f);
      const float inter = iw * ih;
      const float ac = (c.b[2] - c.b[0] + 1) * (c.b[3] - c.b[1] + 1), ak = (k.b[2] - k.b[0] + 1) * (k.b[3] - k.b[1] + 1);
      if (inter / (ac + ak - inter) > 0.7f) keep = false;
    }
    if (keep) kept.push_back(c);
  }
  const int K = std::min(static_cast<int>(kept.size()), 20);
  // The descriptor now reports what was found and not what was allocated: K rows, and a pitch of 4
  // floats for each.
  ASSERT_EQ(o.iImgHgt, K);
  EXPECT_EQ(o.iImgPitch, 4 * K);
  for (int k = 0; k < K; ++k)
    for (int q = 0; q < 4; ++q) EXPECT_NEAR(out.data()[4 * k + q], kept[k].b[q], 1e-4) << k;
  // Plane counts, an output without room for the proposals, allocations.
  CnnMap fewScores(NA, H, W);
  EXPECT_EQ(mcProposalInter(fewScores.img(), offsets.img(), info.img(), &p, &o), 884u);
  McnnImage tight = *out.img();
  // A pitch of 76 floats has room for 19 proposals, one short of the 20 requested.
  tight.iImgPitch = 76;
  EXPECT_EQ(mcProposalInter(scores.img(), offsets.img(), info.img(), &p, &tight), 884u);
  o = *out.img();
  EXPECT_EQ(vltest::CnnAllocFailureSweep([&] {
              // A fresh descriptor for each run, since a successful run shrinks it and the next
              // one would start from the smaller size.
              McnnImage oo = *out.img();
              return mcProposalInter(scores.img(), offsets.img(), info.img(), &p, &oo);
            }, 883u),
            6);
}

// OpenCV DNN's Proposal layer (anchors as prior boxes, decoding, clipping and
// suppression of its detection output) on the same maps, over anchor sets
// that keep boxes inside the image and ones that clip most of them. DNN has
// no size filter, so the minimum size here is 0.
TEST(Proposal, MatchesDnnProposal) {
  struct Case {
    std::vector<float> ratios, scales;
    int H, W, preNms, postNms;
    float nms, offsetRange;
  };
  const Case cases[] = {
      {{0.5f, 1.0f, 2.0f}, {1.0f, 2.0f}, 5, 6, 100, 40, 0.6f, 0.3f},
      {{0.5f, 1.0f, 2.0f}, {8.0f}, 4, 7, 50, 6, 0.3f, 0.5f},
      {{1.0f}, {0.5f, 1.0f, 1.5f, 3.0f}, 6, 4, 60, 25, 0.7f, 0.2f},
  };
  for (const Case& c : cases) {
    const int NR = static_cast<int>(c.ratios.size()), NS = static_cast<int>(c.scales.size()), NA = NR * NS;
    CnnMap scores(2 * NA, c.H, c.W), offsets(4 * NA, c.H, c.W), info(1, 1, 3);
    scores.Random(static_cast<uint32_t>(11 + NA), 0, 1);
    offsets.Random(static_cast<uint32_t>(12 + NA), -c.offsetRange, c.offsetRange);
    // The image ends a few pixels before the feature grid does, 75 x 90 against 80 x 96 in the
    // first case, so clipping has to follow the info map and not the grid.
    info.data()[0] = static_cast<float>(16 * c.H - 5);
    info.data()[1] = static_cast<float>(16 * c.W - 6);
    info.data()[2] = 1;
    McnnProposalParam p{};
    p.iFeatStride = 16;
    p.iBaseSize = 16;
    p.iPreNmsTopN = c.preNms;
    p.iPostNmsTopN = c.postNms;
    p.iMinSize = 0;
    p.fNmsThresh = c.nms;
    p.stRatiosVec = McnnVector{NR, const_cast<float*>(c.ratios.data())};
    p.stScalesVec = McnnVector{NS, const_cast<float*>(c.scales.data())};
    CnnMap out(1, c.postNms, 4);
    McnnImage o = *out.img();
    ASSERT_EQ(mcProposalInter(scores.img(), offsets.img(), info.img(), &p, &o), 0u);
    // Enough candidates survive for DNN's fixed-height output to be all boxes.
    ASSERT_EQ(o.iImgHgt, c.postNms);

    cv::dnn::LayerParams lp;
    lp.type = "Proposal";
    lp.name = "proposal";
    lp.set("feat_stride", 16);
    lp.set("base_size", 16);
    lp.set("pre_nms_topn", c.preNms);
    lp.set("post_nms_topn", c.postNms);
    lp.set("nms_thresh", c.nms);
    lp.set("ratio", cv::dnn::DictValue::arrayReal(c.ratios.data(), NR));
    lp.set("scale", cv::dnn::DictValue::arrayReal(c.scales.data(), NS));
    const int infoSize[2] = {1, 3};
    const cv::Mat im(2, infoSize, CV_32F, info.data());
    const cv::Mat dnn = vltest::DnnLayer(lp, {scores.Blob(), offsets.Blob(), im});
    ASSERT_EQ(dnn.size[0], c.postNms);
    ASSERT_EQ(dnn.size[1], 5);  // batch index, x1, y1, x2, y2
    double worst = 0;
    for (int k = 0; k < c.postNms; ++k)
      for (int q = 0; q < 4; ++q)
        worst = std::max(worst, std::abs(static_cast<double>(out.data()[4 * k + q]) - dnn.ptr<float>(k)[1 + q]));
    EXPECT_LT(worst, 1e-3) << NA << " anchors";
  }
}

}  // namespace
