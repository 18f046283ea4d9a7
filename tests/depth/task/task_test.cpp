// The disparity task around its branches: entry checks, the view check, the
// network branch with a net of known output, the branch choice, what the
// task does when a step cannot run, and the inputs it takes at post time.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cnn/cpu/mcnn_supernet_cpu.h"
#include "mcnn_model_writer.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/still_frames.h"
#include "task_rig.h"

namespace {

using vltest::DepthRig;

// ---------------------------------------------------------------------------
// A net 1012 of known output: "data" and "premask" concatenated, a 1 x 1
// convolution giving plane 0 = channel 0 of the input (as the set-up hands
// it: the byte minus 128) times `gain`, plane 1 = 0.

struct KnownNet {
  std::vector<float> proto;
  std::vector<uint8_t> weights;
};
KnownNet g_net;
const float kMean128[3] = {128, 128, 128}, kOnes[3] = {1, 1, 1};

void BuildKnownNet(float gain) {
  mcnnw::Model m(170, 3);
  auto data = m.Input("data", 3, 160, 160);
  auto premask = m.Input("premask", 1, 160, 160);
  auto cat = m.Concat({data, premask}, 768);
  std::vector<float> w = {gain, 0, 0, 0, 0, 0, 0, 0};
  mcnnw::ConvSpec s;
  s.co = 2;
  s.kh = s.kw = 1;
  s.bias = 0;
  s.w.values = &w;
  m.Output(m.Conv(cat, s), "3out");
  g_net = KnownNet{m.Proto(), m.Weights()};
}

u32 KnownSetup(McnnNetInst* inst) {
  inst->iNetInpWth = inst->iNetInpHgt = 160;
  std::strcpy(inst->acInpName0, "data");
  std::strcpy(inst->acInpName1, "premask");
  std::strcpy(inst->acOutName0, "3out");
  SuperNetInf d{};
  d.iStructSize = sizeof d;
  d.iInpImgNum = 2;
  d.iProtoLen = static_cast<u32>(g_net.proto.size());
  d.pfModelProto = g_net.proto.data();
  d.pvdModelParam = g_net.weights.data();
  d.iParamLen = g_net.weights.size();
  std::strcpy(d.astInpImgInf[0].acImgName, "data");
  d.astInpImgInf[0].iMeanFlag = 1;
  d.astInpImgInf[0].iMeanNormShape = MCNN_MEANNORM_CHANNEL;
  d.astInpImgInf[0].iPixFmt = 2;
  d.astInpImgInf[0].pfMean = kMean128;
  d.astInpImgInf[0].pfNorm = kOnes;
  std::strcpy(d.astInpImgInf[1].acImgName, "premask");
  d.astInpImgInf[1].iPixFmt = 4;
  inst->pstNetCpu = mcSuperNetCLCreate(1, &d);
  return inst->pstNetCpu ? 0u : 5u;
}

// An instance whose forward fails: its set-up builds no net.
u32 BrokenSetup(McnnNetInst* inst) {
  inst->iNetInpWth = inst->iNetInpHgt = 160;
  return 0;
}

void UseNet(DepthEngine* e, McnnNetSetupFn setup) {
  mcNetInstRelease(&e->pNet);
  if (setup) {
    ASSERT_EQ(mcNetInstCreate(0, 1012, setup, &e->pNet), 0u);
  }
}

// Views whose stereo result is far from 100 and 200 everywhere: a layered
// pair at disparities whose levels lie near 30..60, and a main camera frame
// (BGR, the main size) bright in its left half, dark in its right half.
struct Scene {
  cv::Mat mainBgr, auxBgr, frame;
  ImageFrame frameRec{};
};

Scene MakeScene(DepthRig& rig) {
  Scene s;
  cv::Mat t;
  vltest::SyntheticLayers(rig.A(), rig.B(), 4, 6, 8, &s.mainBgr, &s.auxBgr, &t);
  // The colour view has an edge where the network's halves meet, so that the
  // guided smoothing keeps them apart.
  const cv::Rect right(rig.A() / 2, 0, rig.A() - rig.A() / 2, rig.B());
  s.mainBgr(right) += cv::Scalar::all(80);
  s.auxBgr(right) += cv::Scalar::all(80);
  cv::Mat ga, gb;
  cv::cvtColor(s.mainBgr, ga, cv::COLOR_BGR2GRAY);
  cv::cvtColor(s.auxBgr, gb, cv::COLOR_BGR2GRAY);
  rig.SetViews(ga, gb, s.mainBgr);
  rig.Range(-60, 60);  // levels of disparities 4..8 near 135, 50 away from 100 or 200 after inversion
  const int W = rig.e->iMainWidth, H = rig.e->iMainHeight;
  s.frame = cv::Mat(H, W, CV_8UC3, cv::Scalar(20, 90, 90));
  s.frame(cv::Rect(0, 0, W / 2, H)).setTo(cv::Scalar(240, 90, 90));
  s.frameRec = ImageFrame{PIXFMT_BGR24, W, H, {s.frame.data}, {static_cast<i32>(s.frame.step), 0, 0, 0}};
  rig.e->pCurMain = &s.frameRec;
  return s;
}

void SetFaces(DepthEngine* e, std::vector<IntRect> rects, u32 code) {
  std::vector<u32> codes(rects.size() + 1, code);
  rects.push_back({});
  const VideoFaceList list{rects.data(), codes.data(), static_cast<i32>(rects.size()) - 1};
  DepthEngine_SetFocusRegions(e, &list);
}

// The map's two halves (interior columns): the network gives 200 on the left
// and 100 on the right, less what the domain transform's four box passes
// truncate (one unit each for a flat region).
bool NetworkHalves(const cv::Mat& map) {
  const int A = map.cols, B = map.rows;
  for (int y = 8; y < B - 8; ++y)
    for (int x = 8; x < A - 8; ++x) {
      if (x > A / 2 - 12 && x < A / 2 + 12) continue;
      const int want = x < A / 2 ? 200 : 100, v = map.at<u8>(y, x);
      if (v > want || v < want - 4) return false;
    }
  return true;
}

class NetworkCodes : public ::testing::TestWithParam<u32> {};

TEST_P(NetworkCodes, KnownNetGivesTwoLevelsInEveryOrientation) {
  BuildKnownNet(1.0f);
  DepthRig rig(400, 300, 0, 0);
  ASSERT_NE(rig.e, nullptr);
  UseNet(rig.e, KnownSetup);
  Scene s = MakeScene(rig);
  SetFaces(rig.e, {{10, 10, 100, 100}}, GetParam());
  rig.Run();
  EXPECT_EQ(rig.e->iResultValid, 1);
  EXPECT_TRUE(NetworkHalves(rig.Map())) << "code " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Codes, NetworkCodes, ::testing::Values(0u, 1u, 2u, 3u, 4u));

TEST(NetworkBranch, EqualPlanesGiveOneHundred) {
  BuildKnownNet(0.0f);
  DepthRig rig(400, 300, 0, 0);
  UseNet(rig.e, KnownSetup);
  Scene s = MakeScene(rig);
  SetFaces(rig.e, {{0, 0, 50, 50}}, 0);
  rig.Run();
  const cv::Mat map = rig.Map();
  EXPECT_EQ(cv::countNonZero(map > 100), 0);
  EXPECT_EQ(cv::countNonZero(map < 96), 0);
}

// The branch by the faces: network only when every face is below 14400
// pixels of area (the absolute area of a rectangle given the wrong way round).
TEST(NetworkBranch, ChoiceByFaceArea) {
  BuildKnownNet(1.0f);
  struct Case {
    std::vector<IntRect> faces;
    bool network;
  };
  const Case cases[] = {{{}, false},
                        {{{0, 0, 14399, 1}}, true},
                        {{{0, 0, 14400, 1}}, false},
                        {{{0, 0, 10, 10}, {0, 0, 120, 120}}, false},
                        {{{120, 0, 0, 119}}, true},
                        {{{120, 0, 0, 120}}, false}};
  for (const Case& c : cases) {
    DepthRig rig(400, 300, 0, 0);
    UseNet(rig.e, KnownSetup);
    Scene s = MakeScene(rig);
    SetFaces(rig.e, c.faces, 0);
    rig.Run();
    EXPECT_EQ(rig.e->iResultValid, 1);
    EXPECT_EQ(NetworkHalves(rig.Map()), c.network) << c.faces.size();
  }
}

// Without an instance, without a converted input or without a forward the
// stereo branch makes the map: nothing unwritten is ever published.
TEST(NetworkBranch, FallsBackToStereoWhenTheNetCannotRun) {
  BuildKnownNet(1.0f);
  for (int what = 0; what < 3; ++what) {
    DepthRig rig(400, 300, 0, 0);
    UseNet(rig.e, what == 0 ? nullptr : (what == 1 ? KnownSetup : BrokenSetup));
    Scene s = MakeScene(rig);
    if (what == 1) s.frameRec.uPixFmt = PIXFMT_RGB24;  // a format the sampler refuses
    SetFaces(rig.e, {{0, 0, 10, 10}}, 0);
    std::memset(rig.e->pTaskMap, 0, rig.e->szTaskMap);
    rig.Run();
    EXPECT_EQ(rig.e->iResultValid, 1) << what;
    const cv::Mat map = rig.Map();
    EXPECT_FALSE(NetworkHalves(map)) << what;
    // The stereo levels of the layers (119 to 127 after the inversion).
    EXPECT_NEAR(cv::mean(map)[0], 122, 12) << what;
  }
}

TEST(NetworkBranch, MissingMemoryEndsTheTaskWithoutAMap) {
  BuildKnownNet(1.0f);
  DepthRig rig(400, 300, 0, 0);
  UseNet(rig.e, KnownSetup);
  Scene s = MakeScene(rig);
  SetFaces(rig.e, {{0, 0, 10, 10}}, 0);
  // Count the task's allocations, then fail each in turn: a run either ends
  // with no result and the map untouched, or (a step that can do without its
  // memory) with a result.
  DepthEngine_CaptureTaskInputs(rig.e);
  MMemTest_FailAllocation(0, 0);
  rig.Run();
  const long total = MMemTest_AllocationCount();
  int withoutMap = 0;
  for (long nth = 1; nth <= total; ++nth) {
    std::memset(rig.e->pTaskMap, 7, rig.e->szTaskMap);
    {
      vltest::AllocFailure fail(nth);
      rig.Run();
    }
    EXPECT_EQ(rig.e->iTaskDone, 1);
    if (rig.e->iResultValid == 0) {
      ++withoutMap;
      EXPECT_EQ(cv::countNonZero(rig.Map() != 7), 0) << nth;
    }
  }
  EXPECT_GE(withoutMap, 2);  // the packed colour copy and the network buffers
}

// ---------------------------------------------------------------------------
// Entry and view check

TEST(TaskEntry, RangeBelowEightEndsAtOnce) {
  DepthRig rig(200, 150, 0, 0);
  cv::Mat g(rig.B(), rig.A(), CV_8UC1), c(rig.B(), rig.A(), CV_8UC3);
  cv::randu(g, 0, 256);
  cv::randu(c, 0, 256);
  rig.SetViews(g, g, c);
  for (int range : {7, 8}) {
    rig.Range(0, range);
    std::memset(rig.e->pTaskMap, 9, rig.e->szTaskMap);
    rig.e->iTaskDone = 0;
    rig.e->iViewsDiffer = -1;
    rig.Run();
    EXPECT_EQ(rig.e->iTaskDone, 1);
    EXPECT_EQ(rig.e->iResultValid, range == 8 ? 1 : 0) << range;
    EXPECT_EQ(rig.e->iMapPitch, 128);
    EXPECT_EQ(rig.e->iCostStride, 64);
    if (range == 7) {
      EXPECT_EQ(cv::countNonZero(rig.Map() != 9), 0);
      EXPECT_EQ(rig.e->iViewsDiffer, -1);
    }
  }
}

// Views of exact statistics: a checkerboard of m - a and m + a has mean m
// and mean deviation a (the sums start at 1, which the division drops).
cv::Mat Checker(int w, int h, int m, int a) {
  cv::Mat v(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v.at<u8>(y, x) = static_cast<u8>((x + y) % 2 ? m + a : m - a);
  return v;
}

struct ViewCase {
  int mA, aA, mB, aB;
  int differ;  // views-differ afterwards (-1: unchanged)
};

class ViewCheck : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewCheck, Table) {
  const ViewCase c = GetParam();
  DepthRig rig(200, 150, 0, 0);
  cv::Mat colour(rig.B(), rig.A(), CV_8UC3, cv::Scalar(60, 90, 120));
  rig.SetViews(Checker(rig.A(), rig.B() + 1, c.mA, c.aA), Checker(rig.A(), rig.B() + 1, c.mB, c.aB), colour);
  rig.Range(-10, 30);
  rig.e->iViewsDiffer = -1;
  rig.e->llRectifyPending = 0;
  rig.Run();
  EXPECT_EQ(rig.e->iViewsDiffer, c.differ);
  EXPECT_EQ(rig.e->iResultValid, c.differ == 1 ? 0 : 1);
  EXPECT_EQ(rig.e->llRectifyPending, c.differ == 1 ? 1u : 0u);
  EXPECT_EQ(rig.e->iTaskDone, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewCheck,
    ::testing::Values(
        ViewCase{100, 30, 100, 30, 0},   // not suspicious
        ViewCase{100, 40, 100, 0, 1},    // textured main, flat auxiliary: d = 40
        ViewCase{140, 10, 140, 10, -1},  // identical low contrast (10 < 140 / 7): kept, unchanged
        ViewCase{210, 29, 210, 20, -1},  // suspicious, d = 9: kept
        ViewCase{210, 30, 210, 20, 1},   // d = 10: rejected
        ViewCase{150, 3, 210, 5, -1},    // d = 2, |madB - d| = 3, brightness 60 apart: kept
        ViewCase{149, 3, 210, 5, 1},     // 61 apart: rejected
        ViewCase{149, 3, 210, 8, 1},     // d = 5, |madB - d| = 3, 61 apart: rejected
        ViewCase{149, 4, 210, 8, -1},    // |madB - d| = 4: kept
        ViewCase{100, 33, 100, 26, -1},  // madA >= 33 and madB <= 26: suspicious, d = 7
        ViewCase{100, 32, 100, 26, 0},   // madA 32: not suspicious
        ViewCase{100, 33, 100, 27, 0},   // madB 27: not suspicious
        ViewCase{49, 31, 49, 10, 1},     // dark auxiliary, d = 21 > 20: rejected
        ViewCase{49, 30, 49, 10, 0},     // d = 20: not suspicious
        ViewCase{50, 31, 50, 10, 0}));   // mean 50: not suspicious

// ---------------------------------------------------------------------------
// History and post-time inputs

TEST(TaskHistory, FirstFrameSeedsTheHistoryInModeZeroOnly) {
  for (int mode : {0, 1}) {
    DepthRig rig(400, 300, mode, 0);
    cv::Mat l, r, t;
    vltest::SyntheticLayers(rig.A(), rig.B(), 4, 10, 16, &l, &r, &t);
    cv::Mat gl, gr;
    cv::cvtColor(l, gl, cv::COLOR_BGR2GRAY);
    cv::cvtColor(r, gr, cv::COLOR_BGR2GRAY);
    rig.SetViews(gl, gr, l);
    rig.Range(-8, 40);
    std::memset(rig.e->pPrevMap, 3, rig.e->szTaskMap);
    rig.Run();
    EXPECT_EQ(rig.e->iResultValid, 1);
    EXPECT_EQ(rig.e->llFirstFrame, mode == 0 ? 0u : 1u) << mode;
    EXPECT_EQ(rig.e->pPrevMap[5 * rig.e->iMapPitch / 2 + 5] != 3, mode == 0) << mode;
  }
}

TEST(TaskInputs, TheTaskReadsWhatWasCapturedAtPostTime) {
  BuildKnownNet(1.0f);
  DepthRig rig(400, 300, 0, 0);
  UseNet(rig.e, KnownSetup);
  Scene s = MakeScene(rig);
  SetFaces(rig.e, {{0, 0, 10, 10}}, 0);
  const i32 id = DepthEngine_PostTask(rig.e);
  ASSERT_GE(id, 0);
  // The owner moves on: other faces, another frame, another range.
  SetFaces(rig.e, {}, 0);
  s.frame.setTo(cv::Scalar(0, 0, 0));
  rig.Range(0, 3);
  ASSERT_EQ(WorkerPool_Wait(rig.e->pTaskPool, id), 0);
  rig.e->iTaskId = -1;
  EXPECT_EQ(DepthEngine_LoadWord(&rig.e->iTaskDone), 1);
  EXPECT_EQ(rig.e->iResultValid, 1);
  EXPECT_TRUE(NetworkHalves(rig.Map()));
}

}  // namespace

namespace {

// The embedded net 1012 (the person model's two-class variant): plane 0 >
// plane 1 on the person of a portrait, against the converter's reference
// mask of the original graph.
TEST(EmbeddedDepthNet, MarksThePersonOfAPortrait) {
  const cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
  const cv::Mat ref = cv::imread(std::string(VL_TEST_DATA_DIR) + "/seg/astronaut_320.png", cv::IMREAD_GRAYSCALE);
  if (photo.empty() || ref.empty()) GTEST_SKIP() << "portrait or reference mask missing";
  McnnNetInst* net = nullptr;
  ASSERT_EQ(mcNetInstCreate(0, 1012, mcGetDepthNetSetup(), &net), 0u);
  cv::Mat px;
  cv::resize(photo, px, cv::Size(160, 160), 0, 0, cv::INTER_AREA);
  std::vector<float> out(2 * 160 * 160);
  ASSERT_EQ(mcNetInstRunF32(net, px.data, 480, out.data(), 160), 0u);
  mcNetInstRelease(&net);
  cv::Mat mine(160, 160, CV_8UC1), theirs;
  for (int i = 0; i < 160 * 160; ++i) mine.data[i] = out[i] > out[160 * 160 + i] ? 255 : 0;
  cv::resize(ref, theirs, cv::Size(160, 160), 0, 0, cv::INTER_NEAREST);
  const double inter = cv::countNonZero(mine & theirs), uni = cv::countNonZero(mine | theirs);
  EXPECT_GT(inter / uni, 0.9);
}

}  // namespace
