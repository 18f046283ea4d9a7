// Subject detector: the embedded networks' shapes and their heads against
// OpenCV DNN running the same layers and weights, turned frames giving the
// upright boxes turned, the search choice and tracking state over a frame
// sequence, the smoothing and history rules, bad inputs, a failed forward and
// allocation failures.
#include <gtest/gtest.h>

#include "common/simd_switch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_conv_lanes.h"
#include "cnn/cpu/mcnn_conv_tiles.h"
#include "cnn/cpu/mcnn_net.h"
#include "detect/detect_data.h"
#include "detect/subject_det.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/mcnn_dnn.h"
#include "support/paths.h"
#include "support/detectors/detector_fixtures.h"
#include "support/detectors/subject_inputs.h"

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
  void SetUp() override { ASSERT_EQ(vltest::CreateFixtureSubject(0, &ctx_), VL_OK); }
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
// fed the same pixels scaled by 1/255, for the built-in blobs and the
// fixture's. The fixture's objectness logits stay near the generator's
// biases, so the candidate count is known from the maps; the built-in
// heads' objectness is constant far below the cut-off, so nothing passes.
TEST(SubjectNets, HeadsMatchOpenCvDnnAndDecodeTheirCells) {
  for (bool fixture : {false, true})
    for (int side : {256, 192}) {
      SCOPED_TRACE(testing::Message() << side << (fixture ? " fixture" : " built-in"));
      SubjectNetModel model{};
      if (fixture) {
        model = *vltest::FixtureSubjectModel(side);
      } else {
        model.proto = DetectData_SubjectProto(side, &model.words);
        model.weights = DetectData_SubjectWeights(side, &model.bytes);
      }
      BoxNet* bn = nullptr;
      ASSERT_EQ(side == 256 ? BoxNet_Create256WithModel(0, &bn, 0.5f, 0.3f, fixture ? &model : nullptr)
                            : BoxNet_Create192WithModel(0, &bn, 0.4f, 0.4f, fixture ? &model : nullptr),
                VL_OK);
      cv::Mat img = vltest::RandomMat(side, side, CV_8UC3, 7 + side);
      cv::GaussianBlur(img, img, cv::Size(5, 5), 1.5);
      std::memcpy(bn->input->pu8Plane[0], img.data, static_cast<size_t>(3) * side * side);
      bn->io.astInpImg[0].pvdData = bn->input->pu8Plane[0];
      ASSERT_EQ(BoxNet_Run(bn), VL_OK);

      SuperNetInpInf in{};
      std::strcpy(in.acImgName, "data");
      in.iPixFmt = 1;
      PST_MCNNNET net = nullptr;
      ASSERT_EQ(mcCreateNet(model.proto, model.weights, model.words, model.bytes, 1, &in, &net), 0u);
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
      EXPECT_EQ(bn->candidateCount, std::min(passing, BOXNET_MAX_COUNT));
      if (!fixture) {
        EXPECT_EQ(passing, 0);
      } else {
        // The coarse head's first anchor passes in every cell, and first.
        const int g = bn->maps[0].gridW;
        ASSERT_GE(bn->candidateCount, g * g);
        for (int k = 0; k < g * g; ++k) {
          EXPECT_GT(bn->candidates[k].x * g, static_cast<float>(k % g));
          EXPECT_LT(bn->candidates[k].x * g, static_cast<float>(k % g + 1));
          EXPECT_GT(bn->candidates[k].y * g, static_cast<float>(k / g));
          EXPECT_LT(bn->candidates[k].y * g, static_cast<float>(k / g + 1));
        }
      }
      BoxNet_Release(0, &bn);
      EXPECT_EQ(bn, nullptr);
    }
}

// The networks' convolutions on every form their kernels have: the plain
// loops, the scalar twin's vector form (output-channel lanes on the 1 x 1 and
// 3 x 3 layers) and the NEON twin, with one and four threads: the same head
// bytes, on a photo and on noise, for the built-in and the fixture's weights.
TEST(SubjectNets, EveryKernelFormAndThreadCountGivesTheSameHeadBytes) {
  vltest::ForEachNetAndInput(3, [](BoxNet* bn, size_t k) {
    std::vector<float> first[2];
    int runs = 0;
    const bool was = mcnn_tiles::VectorFormAllowed();
    for (VlPath path : {VL_PATH_C, VL_PATH_NEON})
      for (bool vec : {false, true})
        for (i32 threads : {1, 4}) {
          if (path == VL_PATH_NEON && !vec) continue;  // the NEON twin has one form
          SCOPED_TRACE(testing::Message() << "input " << k << " path " << path << " vector " << vec
                                          << " threads " << threads);
          vltest::PathGuard guard(path);
          mcnn_tiles::SetVectorForm(vec);
          bn->io.iThreadNum = threads;
          ASSERT_EQ(BoxNet_Run(bn), VL_OK);
          for (int h = 0; h < 2; ++h) {
            const HeadMap& m = bn->maps[h];
            std::vector<float> got(m.data, m.data + static_cast<size_t>(18) * m.gridH * m.pitch);
            if (runs == 0)
              first[h] = got;
            else
              EXPECT_EQ(std::memcmp(got.data(), first[h].data(), got.size() * sizeof(float)), 0) << "head " << h;
          }
          ++runs;
        }
    mcnn_tiles::SetVectorForm(was);
    bn->io.iThreadNum = 0;
  });
}

// One instance serves forward after forward on its build-time packed
// weights: two different frames in a row, at 1, 4 and 8 threads, each give
// the head bytes a freshly made instance gives on its first forward.
TEST(SubjectNets, RepeatedForwardsGiveAFreshInstancesBytes) {
  for (int side : {256, 192}) {
    auto make = [&](BoxNet** bn) {
      return side == 256 ? BoxNet_Create256WithModel(0, bn, 0.5f, 0.3f, nullptr)
                         : BoxNet_Create192WithModel(0, bn, 0.4f, 0.4f, nullptr);
    };
    auto run = [&](BoxNet* bn, const cv::Mat& frame, i32 threads, std::vector<float>* heads) {
      std::memcpy(bn->input->pu8Plane[0], frame.data, static_cast<size_t>(3) * side * side);
      bn->io.astInpImg[0].pvdData = bn->input->pu8Plane[0];
      bn->io.iThreadNum = threads;
      ASSERT_EQ(BoxNet_Run(bn), VL_OK);
      for (int h = 0; h < 2; ++h) {
        const HeadMap& m = bn->maps[h];
        heads[h].assign(m.data, m.data + static_cast<size_t>(18) * m.gridH * m.pitch);
      }
    };
    const cv::Mat frames[2] = {vltest::RandomMat(side, side, CV_8UC3, 71 + side),
                               vltest::RandomMat(side, side, CV_8UC3, 72 + side)};
    for (i32 threads : {1, 4, 8}) {
      SCOPED_TRACE(testing::Message() << side << " threads " << threads);
      BoxNet* kept = nullptr;
      ASSERT_EQ(make(&kept), VL_OK);
      for (int f = 0; f < 2; ++f) {
        std::vector<float> got[2], want[2];
        const u64 before = mcnn_lanes::PrepackedCalls(), padsBefore = McnnForward_FoldedPads();
        run(kept, frames[f], threads, got);
        // A first forward pads every input itself (its buffers are not
        // fixed yet); later ones take the copies the bands wrote.
        EXPECT_EQ(McnnForward_FoldedPads() - padsBefore, f == 0 ? 0u : 17u);
        // The NEON twin of the direct kernels reads the weight rows as they are: no packs.
        if (mcnn_tiles::VectorFormAllowed() && VlSimd_Path(VL_K_CNN_CONV_DIRECT) != VL_PATH_NEON) {
          EXPECT_GT(mcnn_lanes::PrepackedCalls() - before, 10u);
        }
        BoxNet* fresh = nullptr;
        ASSERT_EQ(make(&fresh), VL_OK);
        run(fresh, frames[f], threads, want);
        BoxNet_Release(0, &fresh);
        for (int h = 0; h < 2; ++h) {
          ASSERT_EQ(got[h].size(), want[h].size());
          EXPECT_EQ(std::memcmp(got[h].data(), want[h].data(), got[h].size() * sizeof(float)), 0)
              << "frame " << f << " head " << h;
        }
      }
      BoxNet_Release(0, &kept);
    }
  }
}

// The networks with their activations and residual sums taken into the
// convolutions' bands, and the bordered inputs of the convolutions after
// them written by those bands, at 1, 4 and 8 threads: the same head bytes as
// every activation run as a layer of its own on one thread, on a photo and
// on noise, for the built-in and the fixture's weights.
TEST(SubjectNets, FoldedActivationsGiveThePlainForwardsBytes) {
  vltest::ForEachNetAndInput(5, [](BoxNet* bn, size_t k) {
    std::vector<float> plain[2];
    McnnForward_FoldActivations(0);
    bn->io.iThreadNum = 1;
    ASSERT_EQ(BoxNet_Run(bn), VL_OK);
    McnnForward_FoldActivations(1);
    for (int h = 0; h < 2; ++h) {
      const HeadMap& m = bn->maps[h];
      plain[h].assign(m.data, m.data + static_cast<size_t>(18) * m.gridH * m.pitch);
    }
    for (i32 threads : {1, 4, 8}) {
      SCOPED_TRACE(testing::Message() << "input " << k << " threads " << threads);
      bn->io.iThreadNum = threads;
      const u64 before = McnnForward_Folded(), sumsBefore = McnnForward_FoldedSums();
      const u64 padsBefore = McnnForward_FoldedPads();
      ASSERT_EQ(BoxNet_Run(bn), VL_OK);
      EXPECT_GT(McnnForward_Folded() - before, 10u);
      // Every bordered convolution that reads an activated (or summed)
      // convolution output reads the copy that convolution's bands wrote.
      EXPECT_EQ(McnnForward_FoldedPads() - padsBefore, 17u);
      // Every residual sum of the net joins the convolution before it.
      EXPECT_EQ(McnnForward_FoldedSums() - sumsBefore, 10u);
      for (int h = 0; h < 2; ++h) {
        const HeadMap& m = bn->maps[h];
        ASSERT_EQ(static_cast<size_t>(18) * m.gridH * m.pitch, plain[h].size());
        EXPECT_EQ(std::memcmp(m.data, plain[h].data(), plain[h].size() * sizeof(float)), 0) << "head " << h;
      }
    }
    bn->io.iThreadNum = 0;
  });
}

// The built-in networks are untrained stand-ins: on real photos (people
// among them), on noise and on flat frames they keep no box, whole-frame or
// region search, while the same frames give the fixture its boxes.
TEST(SubjectDetector, BuiltInNetworksFindNothing) {
  std::vector<cv::Mat> frames;
  for (const char* path : {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                           "/usr/share/doc/opencv-doc/examples/data/aloeL.jpg",
                           "/usr/share/doc/opencv-doc/examples/data/messi5.jpg"}) {
    cv::Mat m = cv::imread(path, cv::IMREAD_COLOR);
    if (m.empty()) continue;
    cv::cvtColor(m, m, cv::COLOR_BGR2RGB);
    cv::resize(m, m, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
    frames.push_back(m);
  }
  frames.push_back(vltest::RandomMat(240, 320, CV_8UC3, 5));
  frames.push_back(cv::Mat(240, 320, CV_8UC3, cv::Scalar(255, 255, 255)));
  frames.push_back(SceneRgb(320, 240));
  SubjectDetCtx* builtIn = nullptr;
  SubjectDetCtx* fixture = nullptr;
  ASSERT_EQ(SubjectDet_Create(0, &builtIn), VL_OK);
  ASSERT_EQ(vltest::CreateFixtureSubject(0, &fixture), VL_OK);
  SubjectDetResult* res = new SubjectDetResult();
  int fixtureBoxes = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    Frame fr = MakeRgb(frames[i]);
    for (i32 mode : {0, 2}) {
      builtIn->trackBox = IntRect{40, 30, 280, 210};  // the region of mode 2
      ASSERT_EQ(SubjectDet_Process(0, builtIn, &fr.f, mode, res), VL_OK);
      EXPECT_EQ(builtIn->fullSearch, mode == 0 ? 1 : 0);
      EXPECT_EQ(builtIn->fullNet->candidateCount + builtIn->regionNet->candidateCount, 0);
      EXPECT_EQ(res->count, 0);
    }
    ASSERT_EQ(SubjectDet_Process(0, fixture, &fr.f, 0, res), VL_OK);
    fixtureBoxes += res->count;
  }
  EXPECT_GT(fixtureBoxes, 0);
  delete res;
  SubjectDet_Destroy(0, &fixture);
  SubjectDet_Destroy(0, &builtIn);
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
      // The YUV frames run the network at one turn each (the forward is the
      // slow part); their inputs are compared at every turn.
      const bool run = fmt == PIXFMT_RGB24 || (fmt == PIXFMT_NV12 ? t.code == SUBJECT_ORIENT_QUARTER
                                                                   : t.code == SUBJECT_ORIENT_HALF);
      ASSERT_EQ(SubjectDet_SetOrientation(ctx_, t.code), VL_OK);
      if (run) {
        ASSERT_EQ(SubjectDet_Process(0, ctx_, &fr.f, 0, &res), VL_OK);
      } else {
        ASSERT_EQ(SubjectDet_PrepareFrame(t.code, &fr.f, ctx_->fullNet->input, ctx_->toFrame), VL_OK);
      }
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
      if (fmt == PIXFMT_RGB24) {
        EXPECT_EQ(diffs, 0);
      }
      if (!run) continue;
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

// With trackMode 1 and a hit in every call: calls 1, 3 and 5 leave an odd
// hit count and clear havePrevious again, so calls 2, 4 and 6 search the whole
// frame and 3 and 5 the region; only call 6 (6 hits of 8) shows its boxes.
TEST_F(SubjectTest, TrackingModeOneShowsBoxesAfterSixHitsOfEight) {
  Frame fr = MakeRgb(SceneRgb(320, 240));
  const i64 wantFull[6] = {1, 1, 0, 1, 0, 1};
  const i64 wantPrevious[6] = {0, 1, 0, 1, 0, 1};
  for (int call = 0; call < 6; ++call) {
    SCOPED_TRACE(call + 1);
    SubjectDetResult res;
    ASSERT_EQ(SubjectDet_Process(0, ctx_, &fr.f, 1, &res), VL_OK);
    EXPECT_EQ(ctx_->fullSearch, wantFull[call]);
    EXPECT_EQ(ctx_->havePrevious, wantPrevious[call]);
    EXPECT_EQ(ctx_->frameCounter, call + 1);
    EXPECT_EQ(ctx_->hitHistory[(call + 1) % 8], 1);
    if (call < 5) {
      EXPECT_EQ(res.count, 0);
    } else {
      ASSERT_GT(res.count, 0);
      EXPECT_EQ(std::memcmp(&ctx_->trackBox, &res.box[0], sizeof(IntRect)), 0);
    }
  }
}

// Another mode always searches the region: from nothing it searches the whole
// frame; without hits it keeps widening the region, bounded by the frame.
TEST_F(SubjectTest, RegionSearchWidensWithoutHitsUpToTheFrame) {
  const int W = 320, H = 240;
  Frame fr = MakeRgb(SceneRgb(W, H));
  SubjectDetResult res;
  ASSERT_EQ(SubjectDet_Process(0, ctx_, &fr.f, 2, &res), VL_OK);
  EXPECT_EQ(ctx_->fullSearch, 1);
  EXPECT_EQ(res.count, 0);  // one hit of eight
  ASSERT_GT(ctx_->trackBox.right, ctx_->trackBox.left);
  IntRect box = {100, 80, 220, 160};
  ctx_->trackBox = box;
  ctx_->regionNet->scoreThreshold = 0.99999f;  // no cell passes
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    ASSERT_EQ(SubjectDet_Process(0, ctx_, &fr.f, 2, &res), VL_OK);
    EXPECT_EQ(ctx_->fullSearch, 0);
    EXPECT_EQ(res.count, 0);
    EXPECT_EQ(ctx_->havePrevious, 0);
    const IntRect grown = SubjectDet_GrowRegion(box, W, H);
    EXPECT_EQ(std::memcmp(&ctx_->trackBox, &grown, sizeof(IntRect)), 0);
    // The region's centre is the network input's centre.
    const float* m = ctx_->toFrame;
    EXPECT_NEAR(m[0] * 96 + m[1] * 96 + m[2], (grown.left + grown.right) / 2.0, 1e-3);
    EXPECT_NEAR(m[3] * 96 + m[4] * 96 + m[5], (grown.top + grown.bottom) / 2.0, 1e-3);
    box = grown;
  }
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, W);
  EXPECT_EQ(box.bottom, H);
}

TEST(SubjectSteps, GrowByAQuarterAndClamp) {
  struct Case {
    IntRect in, want;
  } cases[] = {
      {{40, 40, 50, 60}, {38, 35, 52, 65}},   // 10 / 4 = 2, 20 / 4 = 5
      {{40, 40, 43, 47}, {40, 39, 43, 48}},   // quarters round toward zero
      {{2, 3, 42, 83}, {0, 0, 52, 100}},      // clamped at the left and top
      {{80, 50, 100, 100}, {75, 38, 100, 100}},  // and at the right and bottom
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const IntRect r = SubjectDet_GrowRegion(c.in, 100, 100);
    EXPECT_EQ(std::memcmp(&r, &c.want, sizeof(IntRect)), 0)
        << r.left << " " << r.top << " " << r.right << " " << r.bottom;
  }
}

// The weight of the previous box by overlap, against boxes whose overlap
// with P = (100, 100, 200, 200) is known exactly.
TEST(SubjectSteps, SmoothingWeighsThePreviousBoxByOverlap) {
  const IntRect P = {100, 100, 200, 200};
  struct Case {
    IntRect b;
    double overlap, a;
  } cases[] = {
      {{100, 100, 200, 210}, 100.0 / 110, 0.95}, {{100, 100, 200, 300}, 0.5, 0.5},
      {{100, 100, 200, 350}, 0.4, 0.75},         {{100, 100, 200, 400}, 1.0 / 3, 0.75},
      {{100, 100, 200, 1100}, 0.1, 0.9},         {{150, 150, 400, 400}, 2500.0 / 70000, 0.9},
      {{300, 300, 400, 400}, 0.0, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overlap);
    EXPECT_NEAR(SubjectDet_RectOverlap(c.b, P), c.overlap, 1e-6);
    SubjectDetResult r{};
    r.count = 1;
    r.box[0] = c.b;
    r.score[0] = 0.7f;
    SubjectDet_Smooth(P, &r);
    const float a = static_cast<float>(c.a);
    auto mix = [a](int p, int q) { return static_cast<int>(a * p + (1 - a) * q); };
    EXPECT_EQ(r.box[0].left, mix(P.left, c.b.left));
    EXPECT_EQ(r.box[0].top, mix(P.top, c.b.top));
    EXPECT_EQ(r.box[0].right, mix(P.right, c.b.right));
    EXPECT_EQ(r.box[0].bottom, mix(P.bottom, c.b.bottom));
  }
  // The best match (the first of equal overlaps) moves to the front with its
  // score; the others are untouched.
  SubjectDetResult r{};
  r.count = 3;
  r.box[0] = {300, 300, 400, 400};
  r.box[1] = {100, 100, 200, 300};
  r.box[2] = {100, 100, 200, 300};
  r.score[0] = 0.9f;
  r.score[1] = 0.6f;
  r.score[2] = 0.5f;
  SubjectDet_Smooth(P, &r);
  EXPECT_EQ(r.box[0].bottom, 250);
  EXPECT_EQ(r.score[0], 0.6f);
  EXPECT_EQ(r.box[1].left, 300);
  EXPECT_EQ(r.score[1], 0.9f);
  EXPECT_EQ(r.box[2].bottom, 300);
}

TEST(SubjectSteps, HistoryHidesBoxesBelowSixHits) {
  for (int hits = 0; hits <= 8; ++hits) {
    SCOPED_TRACE(hits);
    u8 ring[8] = {};
    for (int i = 0; i < hits; ++i) ring[(3 * i) % 8] = 1;
    SubjectDetCtx ctx{};
    ctx.hitHistory = ring;
    ctx.havePrevious = 1;
    SubjectDetResult r{};
    r.count = 4;
    SubjectDet_ApplyHistory(&ctx, &r);
    EXPECT_EQ(r.count, hits >= 6 ? 4 : 0);
    EXPECT_EQ(ctx.havePrevious, hits <= 5 && hits % 2 == 1 ? 0 : 1);
  }
}

// Each bad input gives its code; the checks that come first change nothing.
TEST_F(SubjectTest, BadInputsGiveTheirCodesAndNoStaleBoxes) {
  Frame good = MakeRgb(SceneRgb(320, 240));
  SubjectDetResult res;
  ASSERT_EQ(SubjectDet_Process(0, ctx_, &good.f, 0, &res), VL_OK);
  ASSERT_GT(res.count, 0);
  const u8 counter = ctx_->frameCounter;
  std::memset(&res, 0xAB, sizeof(res));
  EXPECT_EQ(SubjectDet_Process(0, ctx_, &good.f, 0, nullptr), VL_BAD_ARG);
  EXPECT_EQ(SubjectDet_Process(7, ctx_, &good.f, 0, &res), VL_BAD_ARG);
  EXPECT_EQ(SubjectDet_Process(0, ctx_, nullptr, 0, &res), VL_BAD_ARG);
  EXPECT_EQ(SubjectDet_Process(0, nullptr, &good.f, 0, &res), VL_BAD_ARG);
  EXPECT_EQ(ctx_->frameCounter, counter);
  EXPECT_EQ(res.count, static_cast<i32>(0xABABABAB));

  // Refused inputs clear the result and count the call, and leave the
  // history and havePrevious as they were.
  vltest::OwnedFrame yuyv = vltest::MakeFrame(PIXFMT_YUYV, 320, 240, 3);
  Frame empty = MakeRgb(SceneRgb(320, 240));
  empty.f.iWidth = 0;
  struct Bad {
    const ImageFrame* f;
    u8 code;
    i32 want;
  } bads[] = {{&yuyv.frame, SUBJECT_ORIENT_UP, VL_UNSUPPORTED},
              {&good.f, SUBJECT_ORIENT_INVALID, VL_UNSUPPORTED},
              {&good.f, 7, VL_UNSUPPORTED},
              {&empty.f, SUBJECT_ORIENT_UP, VL_BAD_ARG}};
  u8 ring[8];
  std::memcpy(ring, ctx_->hitHistory, 8);
  const i64 previous = ctx_->havePrevious;
  for (const Bad& b : bads) {
    std::memset(&res, 0xAB, sizeof(res));
    ASSERT_EQ(SubjectDet_SetOrientation(ctx_, b.code), VL_OK);
    const u8 before = ctx_->frameCounter;
    EXPECT_EQ(SubjectDet_Process(0, ctx_, b.f, 0, &res), b.want);
    EXPECT_EQ(res.count, 0);
    EXPECT_EQ(ctx_->frameCounter, static_cast<u8>(before + 1));
    EXPECT_EQ(std::memcmp(ring, ctx_->hitHistory, 8), 0);
    EXPECT_EQ(ctx_->havePrevious, previous);
  }
  EXPECT_EQ(SubjectDet_SetOrientation(nullptr, 3), VL_BAD_ARG);

  // Destroy with another handle releases nothing.
  EXPECT_EQ(SubjectDet_Destroy(5, &ctx_), VL_BAD_ARG);
  ASSERT_NE(ctx_, nullptr);
  SubjectDetCtx* none = nullptr;
  EXPECT_EQ(SubjectDet_Destroy(0, &none), VL_BAD_ARG);
  EXPECT_EQ(SubjectDet_Create(0, nullptr), VL_BAD_ARG);
}

// A failed forward answers the engine's code (and prints it) with no boxes,
// not the candidates of the last good pass.
TEST_F(SubjectTest, FailedForwardAnswersItsCodeWithNoBoxes) {
  Frame fr = MakeRgb(SceneRgb(320, 240));
  SubjectDetResult res;
  ASSERT_EQ(SubjectDet_Process(0, ctx_, &fr.f, 0, &res), VL_OK);
  ASSERT_GT(res.count, 0);
  void* data = ctx_->fullNet->io.astInpImg[0].pvdData;
  ctx_->fullNet->io.astInpImg[0].pvdData = nullptr;
  testing::internal::CaptureStdout();
  const i32 st = SubjectDet_Process(0, ctx_, &fr.f, 0, &res);
  const std::string out = testing::internal::GetCapturedStdout();
  ctx_->fullNet->io.astInpImg[0].pvdData = data;
  EXPECT_NE(st, VL_OK);
  EXPECT_NE(out.find("Error: mcSuperNetCLForward: "), std::string::npos) << out;
  EXPECT_EQ(res.count, 0);
  EXPECT_EQ(ctx_->fullNet->candidateCount, 0);
  EXPECT_EQ(ctx_->havePrevious, 0);
  ASSERT_EQ(SubjectDet_Process(0, ctx_, &fr.f, 0, &res), VL_OK);
  EXPECT_GT(res.count, 0);
}

// Every allocation of the detector's creation may fail: the answer is
// VL_NO_MEMORY (or SUBJECT_NET_REFUSED when the engine's own allocation
// fails), the pointer stays null and nothing leaks.
TEST(SubjectDetector, AllocationFailuresReleaseEverything) {
  long total;
  {
    vltest::AllocFailure count(0);
    SubjectDetCtx* c = nullptr;
    ASSERT_EQ(SubjectDet_Create(0, &c), VL_OK);
    total = count.Count();
    SubjectDet_Destroy(0, &c);
  }
  ASSERT_GT(total, 10);
  // The detector's own allocations come first and last; the engine's in
  // between are sampled.
  std::vector<long> nths;
  for (long n = 1; n <= total; n += (n < 4 || n > total - 24) ? 1 : 37) nths.push_back(n);
  for (long n : nths) {
    SCOPED_TRACE(n);
    SubjectDetCtx* c = reinterpret_cast<SubjectDetCtx*>(&n);
    i32 st;
    {
      vltest::AllocFailure fail(n);
      testing::internal::CaptureStdout();
      st = SubjectDet_Create(0, &c);
      testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(st == VL_NO_MEMORY || st == SUBJECT_NET_REFUSED) << st;
    EXPECT_EQ(c, nullptr);
  }
}

}  // namespace
