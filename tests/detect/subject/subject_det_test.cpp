// Subject detector: the embedded networks' shapes and their heads against
// OpenCV DNN running the same layers and weights, turned frames giving the
// upright boxes turned, the search choice and tracking state over a frame
// sequence, the smoothing and history rules, bad inputs, a failed forward and
// allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "cnn/cpu/mcnn_net.h"
#include "detect/detect_data.h"
#include "detect/subject_det.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/mcnn_dnn.h"

namespace {

// An upright scene of big blocks on grey: block edges sit at 10 j + 2 so no
// edge falls on a position the fitted warp samples exactly, and the frame's
// outer ring is grey, so turning it moves no edge sample.
cv::Mat SceneRgb(int w, int h) {
  cv::Mat m(h, w, CV_8UC3, cv::Scalar(128, 128, 128));
  const cv::Scalar colours[] = {{200, 40, 30}, {20, 180, 60}, {40, 70, 220}, {240, 230, 20}, {10, 10, 10}};
  const int rects[][4] = {{42, 32, 152, 182}, {172, 52, 292, 122}, {202, 132, 272, 222}, {12, 192, 112, 232},
                          {112, 62, 142, 102}};
  for (int i = 0; i < 5; ++i)
    m(cv::Rect(rects[i][0], rects[i][1], rects[i][2] - rects[i][0], rects[i][3] - rects[i][1])) = colours[i];
  return m;
}

// One frame with its planes.
struct Frame {
  cv::Mat p0, p1;
  ImageFrame f{};
};

Frame MakeRgb(const cv::Mat& rgb) {
  Frame fr;
  fr.p0 = rgb.clone();
  fr.f.uPixFmt = PIXFMT_RGB24;
  fr.f.iWidth = rgb.cols;
  fr.f.iHeight = rgb.rows;
  fr.f.pu8Plane[0] = fr.p0.data;
  fr.f.iPitch[0] = static_cast<i32>(fr.p0.step);
  return fr;
}

// Luma and interleaved chroma (U first for 0x801, V first for 0x802).
Frame MakeSemiPlanar(const cv::Mat& y, const cv::Mat& uv, u32 fmt) {
  Frame fr;
  fr.p0 = y.clone();
  fr.p1 = uv.clone();
  fr.f.uPixFmt = fmt;
  fr.f.iWidth = y.cols;
  fr.f.iHeight = y.rows;
  fr.f.pu8Plane[0] = fr.p0.data;
  fr.f.pu8Plane[1] = fr.p1.data;
  fr.f.iPitch[0] = static_cast<i32>(fr.p0.step);
  fr.f.iPitch[1] = static_cast<i32>(fr.p1.step);
  return fr;
}

// The scene as semi-planar planes: luma per pixel, chroma per 2 x 2 block
// (blocks are uniform over every 2 x 2 cell since their edges are even).
void SceneYuv(const cv::Mat& rgb, u32 fmt, cv::Mat* y, cv::Mat* uv) {
  *y = cv::Mat(rgb.rows, rgb.cols, CV_8UC1);
  *uv = cv::Mat(rgb.rows / 2, rgb.cols / 2, CV_8UC2);
  for (int r = 0; r < rgb.rows; ++r)
    for (int c = 0; c < rgb.cols; ++c) {
      const cv::Vec3b p = rgb.at<cv::Vec3b>(r, c);
      const double R = p[0], G = p[1], B = p[2];
      y->at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(0.299 * R + 0.587 * G + 0.114 * B);
      if (r % 2 == 0 && c % 2 == 0) {
        const uint8_t U = cv::saturate_cast<uint8_t>(128 - 0.169 * R - 0.331 * G + 0.5 * B);
        const uint8_t V = cv::saturate_cast<uint8_t>(128 + 0.5 * R - 0.419 * G - 0.081 * B);
        uv->at<cv::Vec2b>(r / 2, c / 2) = fmt == PIXFMT_NV12 ? cv::Vec2b(U, V) : cv::Vec2b(V, U);
      }
    }
}

class SubjectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SubjectDet_Create(0, &ctx_), VL_OK); }
  void TearDown() override { SubjectDet_Destroy(0, &ctx_); }
  SubjectDetCtx* ctx_ = nullptr;
};

TEST(SubjectNets, EmbeddedNetworksHaveTheirLayersAndHeads) {
  struct Want {
    int side, words, layers, relus, grid;
  } wants[] = {{256, 1898, 93, 36, 8}, {192, 1911, 94, 37, 6}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.side);
    u32 words = 0;
    u64 bytes = 0;
    const float* proto = DetectData_SubjectProto(w.side, &words);
    const u8* weights = DetectData_SubjectWeights(w.side, &bytes);
    EXPECT_EQ(static_cast<int>(words), w.words);
    EXPECT_GT(bytes, 2500000u);
    EXPECT_LT(bytes, 3200000u);
    SuperNetInpInf in{};
    std::strcpy(in.acImgName, "data");
    in.iPixFmt = 1;
    PST_MCNNNET net = nullptr;
    ASSERT_EQ(mcCreateNet(proto, weights, words, bytes, 1, &in, &net), 0u);
    int count[0x28] = {};
    for (i32 i = 0; i < net->iLayerNum; ++i) ++count[net->pstLayerUnitHead[i].iLayerType - 0x5500];
    EXPECT_EQ(net->iLayerNum, w.layers);
    EXPECT_EQ(count[MCNN_LAYER_INPIMG - 0x5500], 1);
    EXPECT_EQ(count[MCNN_LAYER_CONV - 0x5500], 42);
    EXPECT_EQ(count[MCNN_LAYER_RELU - 0x5500], w.relus);
    EXPECT_EQ(count[MCNN_LAYER_ELTWISE - 0x5500], 10);
    EXPECT_EQ(count[MCNN_LAYER_CONCAT - 0x5500], 3);
    EXPECT_EQ(count[MCNN_LAYER_UPSAMPLE - 0x5500], 1);
    EXPECT_NE(mcGetImgIDByName("layer50-conv", net->iNetOutImgNum, net->pstNetOutputImgIDMapTable), 0xFFFFFFFFu);
    EXPECT_NE(mcGetImgIDByName("layer62-conv", net->iNetOutImgNum, net->pstNetOutputImgIDMapTable), 0xFFFFFFFFu);
    EXPECT_EQ(DetectData_SubjectProto(100, &words), nullptr);
    mcReleaseNet(&net);
  }
}

// Both networks' head maps against OpenCV DNN on the same layers and weights,
// fed the same pixels scaled by 1/255; the objectness logits stay near the
// generator's biases, so the candidate count is known from the maps.
TEST(SubjectNets, HeadsMatchOpenCvDnnAndDecodeTheirCells) {
  for (int side : {256, 192}) {
    SCOPED_TRACE(side);
    BoxNet* bn = nullptr;
    ASSERT_EQ(side == 256 ? BoxNet_Create256(0, &bn, 0.5f, 0.3f) : BoxNet_Create192(0, &bn, 0.4f, 0.4f), VL_OK);
    cv::Mat img = vltest::RandomMat(side, side, CV_8UC3, 7 + side);
    cv::GaussianBlur(img, img, cv::Size(5, 5), 1.5);
    std::memcpy(bn->input->pu8Plane[0], img.data, static_cast<size_t>(3) * side * side);
    bn->io.astInpImg[0].pvdData = bn->input->pu8Plane[0];
    ASSERT_EQ(BoxNet_Run(bn), VL_OK);

    u32 words = 0;
    u64 bytes = 0;
    const float* proto = DetectData_SubjectProto(side, &words);
    const u8* weights = DetectData_SubjectWeights(side, &bytes);
    SuperNetInpInf in{};
    std::strcpy(in.acImgName, "data");
    in.iPixFmt = 1;
    PST_MCNNNET net = nullptr;
    ASSERT_EQ(mcCreateNet(proto, weights, words, bytes, 1, &in, &net), 0u);
    vltest::DnnTwin twin = vltest::McnnToDnn(net);
    cv::Mat f;
    img.convertTo(f, CV_32F, 1.0 / 255);
    twin.net.setInput(cv::dnn::blobFromImage(f), twin.inputs[0]);
    const std::vector<std::string> names = {twin.Output(net, "layer50-conv"), twin.Output(net, "layer62-conv")};
    std::vector<cv::Mat> outs;
    twin.net.forward(outs, names);
    mcReleaseNet(&net);

    const float L = static_cast<float>(-std::log(1.0 / bn->scoreThreshold - 1.0));
    int passing = 0;
    for (int h = 0; h < 2; ++h) {
      const HeadMap& m = bn->maps[h];
      ASSERT_EQ(outs[h].size[1], 18);
      ASSERT_EQ(outs[h].size[2], m.gridH);
      ASSERT_EQ(outs[h].size[3], m.gridW);
      double worst = 0;
      for (int c = 0; c < 18; ++c)
        for (int j = 0; j < m.gridH; ++j)
          for (int i = 0; i < m.gridW; ++i) {
            const float ref = outs[h].ptr<float>(0, c, j)[i];
            const float got = m.data[(static_cast<size_t>(c) * m.gridH + j) * m.pitch + i];
            worst = std::max(worst, std::fabs(static_cast<double>(got - ref)) / std::max(1.0f, std::fabs(ref)));
            if (c % 6 == 4 && ref > L) ++passing;
          }
      EXPECT_LT(worst, 1e-4) << "head " << h;
    }
    // The coarse head's first anchor passes in every cell, and first.
    const int g = bn->maps[0].gridW;
    EXPECT_EQ(bn->candidateCount, std::min(passing, BOXNET_MAX_COUNT));
    ASSERT_GE(bn->candidateCount, g * g);
    for (int k = 0; k < g * g; ++k) {
      EXPECT_GT(bn->candidates[k].x * g, static_cast<float>(k % g));
      EXPECT_LT(bn->candidates[k].x * g, static_cast<float>(k % g + 1));
      EXPECT_GT(bn->candidates[k].y * g, static_cast<float>(k / g));
      EXPECT_LT(bn->candidates[k].y * g, static_cast<float>(k / g + 1));
    }
    BoxNet_Release(0, &bn);
    EXPECT_EQ(bn, nullptr);
  }
}

// A frame turned by a quarter or half turn, with the code that turns it
// back, gives the upright frame's boxes turned the same way.
TEST_F(SubjectTest, TurnedFramesGiveTheUprightBoxesTurned) {
  const int W = 320, H = 240;
  const cv::Mat rgb = SceneRgb(W, H);
  for (u32 fmt : {static_cast<u32>(PIXFMT_RGB24), static_cast<u32>(PIXFMT_NV12), static_cast<u32>(PIXFMT_NV21)}) {
    cv::Mat y, uv;
    if (fmt != PIXFMT_RGB24) SceneYuv(rgb, fmt, &y, &uv);
    auto make = [&](int turn) {  // turn: -1 none, else a cv::RotateFlags
      if (fmt == PIXFMT_RGB24) {
        cv::Mat t = rgb;
        if (turn >= 0) cv::rotate(rgb, t, turn);
        return MakeRgb(t);
      }
      cv::Mat ty = y, tuv = uv;
      if (turn >= 0) {
        cv::rotate(y, ty, turn);
        cv::rotate(uv, tuv, turn);
      }
      return MakeSemiPlanar(ty, tuv, fmt);
    };
    Frame up = make(-1);
    SubjectDetResult ref;
    ASSERT_EQ(SubjectDet_SetOrientation(ctx_, SUBJECT_ORIENT_UP), VL_OK);
    ASSERT_EQ(SubjectDet_Process(0, ctx_, &up.f, 0, &ref), VL_OK);
    ASSERT_GT(ref.count, 0);
    std::vector<uint8_t> upInput(ctx_->fullNet->input->pu8Plane[0],
                                 ctx_->fullNet->input->pu8Plane[0] + 3 * 256 * 256);
    struct Turn {
      u8 code;
      int flag;
    } turns[] = {{SUBJECT_ORIENT_QUARTER, cv::ROTATE_90_COUNTERCLOCKWISE},
                 {SUBJECT_ORIENT_QUARTER_BACK, cv::ROTATE_90_CLOCKWISE},
                 {SUBJECT_ORIENT_HALF, cv::ROTATE_180}};
    for (const Turn& t : turns) {
      SCOPED_TRACE(testing::Message() << std::hex << fmt << " code " << int(t.code));
      Frame fr = make(t.flag);
      SubjectDetResult res;
      ASSERT_EQ(SubjectDet_SetOrientation(ctx_, t.code), VL_OK);
      ASSERT_EQ(SubjectDet_Process(0, ctx_, &fr.f, 0, &res), VL_OK);
      // The network sees the upright scene again. A grey outer ring is
      // exactly grey only in R, G, B: for YUV frames the frame's first and
      // last lines (sampled on one side, outside on the other) may differ.
      const uint8_t* got = ctx_->fullNet->input->pu8Plane[0];
      int diffs = 0;
      for (int k = 0; k < 256 * 256; ++k)
        if (std::memcmp(&upInput[3 * k], got + 3 * k, 3) != 0) {
          const int q = k % 256, r = k / 256;
          const bool edge = q <= 1 || q >= 254 || (r >= 31 && r <= 34) || (r >= 222 && r <= 225);
          EXPECT_TRUE(edge) << q << "," << r;
          ++diffs;
        }
      if (fmt == PIXFMT_RGB24) EXPECT_EQ(diffs, 0);
      ASSERT_EQ(res.count, ref.count);
      // Each upright box, turned, is among the results with its score (the
      // order of near-equal scores may change with the edge lines).
      for (int i = 0; i < ref.count; ++i) {
        const IntRect& u = ref.box[i];
        IntRect want;
        if (t.flag == cv::ROTATE_90_COUNTERCLOCKWISE)  // (x, y) -> (y, W - x)
          want = {u.top, W - u.right, u.bottom, W - u.left};
        else if (t.flag == cv::ROTATE_90_CLOCKWISE)  // (x, y) -> (H - y, x)
          want = {H - u.bottom, u.left, H - u.top, u.right};
        else
          want = {W - u.right, H - u.bottom, W - u.left, H - u.top};
        bool found = false;
        for (int j = 0; j < res.count && !found; ++j) {
          const IntRect& b = res.box[j];
          found = std::abs(b.left - want.left) <= 1 && std::abs(b.top - want.top) <= 1 &&
                  std::abs(b.right - want.right) <= 1 && std::abs(b.bottom - want.bottom) <= 1 &&
                  std::fabs(res.score[j] - ref.score[i]) <= (fmt == PIXFMT_RGB24 ? 0.0f : 1e-3f);
        }
        EXPECT_TRUE(found) << "box " << i << ": " << want.left << " " << want.top << " " << want.right << " "
                           << want.bottom;
      }
    }
  }
}

}  // namespace
