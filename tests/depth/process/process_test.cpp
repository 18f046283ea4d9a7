// The depth engine's per-frame main path: rectification and view maps, the
// posted task, the motion-shifted output, its statuses and flags.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "depth/depth_process.h"
#include "depth/depth_rectify_io.h"
#include "depth/depth_warp.h"
#include "depth/process/frame_rig.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

using vltest::FrameRig;

TEST(ProcessFrame, FirstCallWaitsAndPublishesOrderedDepth) {
  const vltest::StereoScene s = vltest::LayeredScene(640, 360, 4);
  if (s.Empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  FrameRig r(640, 360, 0);
  vltest::NvFrame m = vltest::NvGrey(s.view1), a = vltest::NvGrey(s.view2);
  ASSERT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &a.frame, 0), 0);
  EXPECT_EQ(DepthEngine_LoadWord(&r.e->iTaskDone), 1);
  EXPECT_EQ(r.e->llFirstFrame, 0u);
  EXPECT_EQ(r.e->iFrameCount, 1);
  // The output at working size: the three layers in depth order (nearer
  // layers lower, as the task inverts for orientation 0).
  const cv::Mat out = r.Output();
  std::map<int, std::vector<int>> levels;
  for (const vltest::TrueMatch& t : s.matches) {
    const int d = static_cast<int>(std::lround(t.p1.x - t.p2.x));
    levels[d].push_back(out.at<u8>(static_cast<int>(t.p1.y), static_cast<int>(t.p1.x)));
  }
  ASSERT_EQ(levels.size(), 3u);
  std::vector<int> med;
  for (auto& kv : levels) {
    std::nth_element(kv.second.begin(), kv.second.begin() + kv.second.size() / 2, kv.second.end());
    med.push_back(kv.second[kv.second.size() / 2]);
  }
  EXPECT_GT(med[0], med[1] + 10);
  EXPECT_GT(med[1], med[2] + 10);
  // The output is the shifted map warped back through the main homography.
  cv::Mat want(360, 640, CV_8UC1);
  const u8 zero = 0;
  Warp_Homography(r.e->pShiftedMap, r.e->iMainPitch, WarpSize{r.A(), r.B()}, want.data, 640, WarpSize{640, 360},
                  r.e->adHomoMain, 1, 0, 0, &zero);
  EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0);
}

// Frames of a textured pair whose second frame moves by (dx, dy) view
// pixels (the view is 0.6 of the working size).
struct Motion {
  double dx, dy;
  bool shifted;
};

class ProcessShift : public ::testing::TestWithParam<Motion> {};

TEST_P(ProcessShift, LastMapFollowsTheMeasuredMotion) {
  const Motion mo = GetParam();
  cv::Mat tex = vltest::RandomMat(360, 640, CV_8UC1, 21);
  cv::GaussianBlur(tex, tex, cv::Size(0, 0), 3.0);
  cv::normalize(tex, tex, 20, 235, cv::NORM_MINMAX);
  const cv::Mat aux = vltest::ShiftImage(tex, -20, 0);
  FrameRig r(640, 360, 0);
  vltest::NvFrame m1 = vltest::NvGrey(tex), a1 = vltest::NvGrey(aux);
  ASSERT_EQ(DepthEngine_ProcessFrame(r.e, &m1.frame, &a1.frame, 0), 0);
  // A task map with structure (the scene's is nearly flat), collected by
  // the second call as the last map.
  const int Pt = (r.A() + 127) & ~127;
  for (int y = 0; y < r.B(); ++y)
    for (int x = 0; x < r.A(); ++x) r.e->pTaskMap[y * Pt + x] = static_cast<u8>((3 * x + 7 * y) % 251);
  // Second frame: the first task is collected, the shift measured from the
  // true motion as start (so that a large motion is held too), a task posted.
  const cv::Mat moved = vltest::ShiftImage(tex, mo.dx / 0.6, mo.dy / 0.6);
  vltest::NvFrame m2 = vltest::NvGrey(moved), a2 = vltest::NvGrey(vltest::ShiftImage(aux, mo.dx / 0.6, mo.dy / 0.6));
  r.e->afOffset[0] = static_cast<float>(mo.dx);
  r.e->afOffset[1] = static_cast<float>(mo.dy);
  ASSERT_EQ(DepthEngine_ProcessFrame(r.e, &m2.frame, &a2.frame, 0), 0);
  const float dx = r.e->afOffset[0] - r.e->afRefOffset[0], dy = r.e->afOffset[1] - r.e->afRefOffset[1];
  EXPECT_NEAR(dx, mo.dx, 0.3);
  EXPECT_NEAR(dy, mo.dy, 0.3);
  const float big = std::max(std::fabs(dx), std::fabs(dy)), small = std::min(std::fabs(dx), std::fabs(dy));
  EXPECT_FLOAT_EQ(r.e->fBlendWeight, std::min(std::max(big * 0.02f, 0.1f), 0.9f));
  const int A = r.A(), B = r.B(), P = r.e->iMainPitch;
  const u8* last = r.e->pLastMap;
  const u8* sh = r.e->pShiftedMap;
  ASSERT_EQ(mo.shifted, big < 50 && small > 0.5f);
  for (int y = 0; y < B; ++y)
    for (int x = 0; x < A; ++x) {
      int yy = y, xx = x;
      if (mo.shifted) {
        yy = std::min(std::max(static_cast<int>(y - dy + 0.5f), 0), B - 1);
        xx = std::min(std::max(static_cast<int>(x - dx + 0.5f), 0), A - 1);
      }
      ASSERT_EQ(sh[y * P + x], last[yy * P + xx]) << x << "," << y;
    }
  r.WaitTask();
}

INSTANTIATE_TEST_SUITE_P(Depth, ProcessShift,
                         ::testing::Values(Motion{10, 0, false}, Motion{10, 3, true}, Motion{-4.5, 2.5, true},
                                           Motion{60, 30, false}));

// The views are 0.6 of the working size, so a pair whose auxiliary frame is
// the main one moved by d working columns has disparity 0.6 d in the views:
// the range the task searches is the estimate's (18 working columns of slack
// at each end) in view columns, around that. Measured: -5..23, 5..31 and
// 16..44 for view disparities 9, 18 and 30.
TEST(ProcessFrame, RangeIsInViewColumns) {
  cv::Mat tex = vltest::RandomMat(360, 640, CV_8UC1, 4);
  cv::GaussianBlur(tex, tex, cv::Size(0, 0), 2.0);
  for (const double d : {15.0, 30.0, 50.0}) {
    const cv::Mat aux = vltest::ShiftImage(tex, -d, 0);
    vltest::NvFrame m = vltest::NvGrey(tex), a = vltest::NvGrey(aux);
    FrameRig r(640, 360, 0);
    ASSERT_FLOAT_EQ(r.e->afViewFactor[0], 0.6f);
    DepthEngine_ProcessFrame(r.e, &m.frame, &a.frame, 0);
    const double view = 0.6 * d;
    std::printf("shift %.0f: view disparity %.1f, range %d..%d\n", d, view, r.e->iDispMin, r.e->iDispMax);
    EXPECT_LE(r.e->iDispMin, view - 1) << d;
    EXPECT_GE(r.e->iDispMax, view + 1) << d;
    // 2 x 18 working columns of slack are 21.6 view columns.
    EXPECT_LE(r.e->iDispMax - r.e->iDispMin, 30) << d;
    EXPECT_NEAR(0.5 * (r.e->iDispMin + r.e->iDispMax), view, 2.0) << d;
    EXPECT_EQ(r.e->iDispCount, r.e->iDispMax - r.e->iDispMin + 1);
  }
}

TEST(ProcessFrame, FlagsFixTheRangeOrSkipTheOutput) {
  cv::Mat tex = vltest::RandomMat(360, 640, CV_8UC1, 4);
  cv::GaussianBlur(tex, tex, cv::Size(0, 0), 2.0);
  const cv::Mat aux = vltest::ShiftImage(tex, -15, 0);
  vltest::NvFrame m = vltest::NvGrey(tex), a = vltest::NvGrey(aux);
  {
    FrameRig r(640, 360, 0);
    ASSERT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &a.frame, DEPTH_FLAG_FIXED_RANGE), 0);
    EXPECT_EQ(DepthEngine_GetDispMin(r.e), -30);
    EXPECT_EQ(DepthEngine_GetDispMax(r.e), 90);
    EXPECT_EQ(r.e->iDispCount, 120);
    EXPECT_EQ(DepthEngine_LoadFlag(&r.e->llRectifyPending), 0u);  // the estimate still ran
  }
  {
    FrameRig r(640, 360, 0);
    ASSERT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &a.frame, DEPTH_FLAG_SKIP_OUTPUT), 0);
    const cv::Mat out = r.Output();
    EXPECT_EQ(out.at<u8>(0, 0), 0);
    EXPECT_EQ(out.at<u8>(0, 1), 0);
    EXPECT_EQ(cv::countNonZero(out != 200), 2);
    // Any flag besides 0x10 skips the rectification step.
    EXPECT_EQ(DepthEngine_LoadFlag(&r.e->llRectifyPending), 1u);
  }
}

TEST(ProcessFrame, InputsItCannotUse) {
  cv::Mat tex = vltest::RandomMat(360, 640, CV_8UC1, 4);
  vltest::NvFrame m = vltest::NvGrey(tex);
  std::vector<u8> grey(640 * 360, 50);
  ImageFrame g{PIXFMT_GRAY8, 640, 360, {grey.data()}, {640, 0, 0, 0}};
  {
    vltest::DepthRig bare(640, 360, 0, 0);  // no camera parameters yet: no maps
    EXPECT_EQ(DepthEngine_ProcessFrame(bare.e, &m.frame, &m.frame, 0), 1);
  }
  FrameRig r(640, 360, 0);
  EXPECT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &g, 0), 1);  // 0x802 with 0x701
  EXPECT_EQ(DepthEngine_ProcessFrame(nullptr, &m.frame, &m.frame, 0), 1);
  EXPECT_EQ(DepthEngine_ProcessFrame(r.e, nullptr, &m.frame, 0), 1);
  // Formats the remappers do not read (0x605 among them, which callers of the
  // video family may pass).
  for (u32 f : {static_cast<u32>(PIXFMT_YV12), static_cast<u32>(PIXFMT_YUYV), static_cast<u32>(PIXFMT_YUV444_PACKED),
                0x605u}) {
    ImageFrame other = m.frame;
    other.uPixFmt = f;
    EXPECT_EQ(DepthEngine_ProcessFrame(r.e, &other, &other, 0), 3) << std::hex << f;
  }
  EXPECT_EQ(r.e->iFrameCount, 0);
  MMemTest_FailAllocation(1, 1);
  EXPECT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &m.frame, 0), -1);
  MMemTest_FailAllocation(0, 0);
}

TEST(ProcessFrame, CoveredCameraIsJudgedInconsistent) {
  cv::Mat tex = vltest::RandomMat(360, 640, CV_8UC1, 9);
  cv::GaussianBlur(tex, tex, cv::Size(0, 0), 2.0);
  cv::normalize(tex, tex, 10, 245, cv::NORM_MINMAX);
  const cv::Mat covered(360, 640, CV_8UC1, cv::Scalar(12));
  FrameRig r(640, 360, 0);
  vltest::NvFrame m = vltest::NvGrey(tex), a = vltest::NvGrey(covered);
  r.Output().setTo(7);
  EXPECT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &a.frame, 0), 5);
  EXPECT_EQ(r.Output().at<u8>(100, 100), 200);  // filled before the estimate failed
  EXPECT_EQ(r.e->iFrameCount, 0);
  // Two flat views: the estimate simply failed.
  vltest::NvFrame f = vltest::NvGrey(covered);
  EXPECT_EQ(DepthEngine_ProcessFrame(r.e, &f.frame, &f.frame, 0), 2);
}

TEST(ProcessFrame, JudgementOfTheViews) {
  // (mean, spread) of each view: a two-level image with the given mean and
  // mean absolute deviation.
  auto view = [](int mean, int dev) {
    std::vector<u8> v(1000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<u8>(i % 2 ? mean + dev : mean - dev);
    return v;
  };
  struct Case {
    int meanA, devA, meanB, devB, want;
  };
  const Case cases[] = {
      {120, 40, 120, 40, 2},  // alike
      {120, 40, 20, 0, 5},    // covered auxiliary camera: d = 40
      {120, 40, 120, 30, 2},  // madB >= meanB / 7, madB > 26: the estimate failed
      {120, 35, 120, 26, 2},  // madA >= 33 and madB <= 26; d = 9, |26 - 9| > 3
      {130, 20, 100, 10, 5},  // madB < meanB / 7 (10 < 14); d = 10 > 9
      {130, 19, 100, 10, 2},  // d = 9; |10 - 9| <= 3 but |130 - 100| <= 60
      {120, 40, 120, 20, 5},  // d = 20 > 9
      {130, 8, 60, 6, 2},     // madB < meanB/7 (6 < 8): d = 2, |6 - 2| > 3
      {130, 8, 62, 4, 5},     // d = 4, |4 - 4| <= 3, |130 - 62| > 60
      {122, 8, 62, 4, 2},     // |122 - 62| = 60: not above 60
      {120, 15, 40, 36, 5},   // meanB < 50 and d = 21 > 20
      {120, 16, 40, 36, 2},   // d = 20: not above 20
      {120, 30, 84, 13, 2},   // madB >= meanB / 7 (13 >= 12)
      {130, 9, 62, 6, 5},     // d = 3, |madB - d| = 3
      {130, 10, 62, 7, 2},    // d = 3, |madB - d| = 4
  };
  for (const Case& c : cases) {
    const std::vector<u8> a = view(c.meanA, c.devA), b = view(c.meanB, c.devB);
    EXPECT_EQ(DepthEngine_JudgeViews(a.data(), b.data(), a.size()), c.want)
        << c.meanA << " " << c.devA << " " << c.meanB << " " << c.devB;
  }
}

TEST(ProcessFrame, ViewsDifferWordIsTakenWhenTheTaskIsCollected) {
  cv::Mat tex = vltest::RandomMat(360, 640, CV_8UC1, 31);
  cv::GaussianBlur(tex, tex, cv::Size(0, 0), 2.0);
  cv::normalize(tex, tex, 10, 245, cv::NORM_MINMAX);
  const cv::Mat aux = vltest::ShiftImage(tex, -15, 0);
  const cv::Mat covered(360, 640, CV_8UC1, cv::Scalar(12));
  FrameRig r(640, 360, 0);
  vltest::NvFrame m = vltest::NvGrey(tex), a = vltest::NvGrey(aux), c = vltest::NvGrey(covered);
  ASSERT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &a.frame, 0), 0);
  // Call 2 posts a task on a covered auxiliary view; waiting makes its end
  // certain before call 3 collects it.
  ASSERT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &c.frame, 0), 0);
  r.WaitTask();
  std::vector<u8> lastBefore(r.e->pLastMap, r.e->pLastMap + r.e->iMainPitch * r.B());
  EXPECT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &a.frame, 0), 5);
  EXPECT_EQ(DepthEngine_LoadFlag(&r.e->llRectifyPending), 1u);
  EXPECT_EQ(0, std::memcmp(lastBefore.data(), r.e->pLastMap, lastBefore.size()));  // not taken
  EXPECT_EQ(DepthEngine_LoadWord(&r.e->iViewsDiffer), 0);
  r.WaitTask();
  // Call 3's task saw consistent views: call 4 is fine again.
  EXPECT_EQ(DepthEngine_ProcessFrame(r.e, &m.frame, &a.frame, 0), 0);
  r.WaitTask();
}

TEST(EstimateShift, RecoversASubPixelTranslation) {
  cv::Mat tex = vltest::RandomMat(200, 240, CV_8UC1, 5);
  cv::GaussianBlur(tex, tex, cv::Size(0, 0), 2.5);
  cv::normalize(tex, tex, 10, 245, cv::NORM_MINMAX);
  // Samples count where the mask is below its mean (a constant mask has
  // none): a checkerboard of 0 and 100 keeps half of them.
  cv::Mat mask(200, 240, CV_8UC1);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 240; ++x) mask.at<u8>(y, x) = ((x / 4 + y / 4) % 2) ? 100 : 0;
  for (const cv::Point2d t : {cv::Point2d(0.37, -0.81), cv::Point2d(-1.6, 0.45), cv::Point2d(2.25, 1.1)}) {
    // cur(x + t) = ref(x), plus a brightness offset the estimate removes.
    cv::Mat cur = vltest::ShiftImage(tex, t.x, t.y);
    cur += cv::Scalar(6);
    float dx = 0, dy = 0;
    DepthEngine_EstimateShift(1.0f, 0, tex.data, cur.data, mask.data, 240, 200, 240, &dx, &dy);
    EXPECT_NEAR(dx, t.x, 0.1);
    EXPECT_NEAR(dy, t.y, 0.1);
    float hx = 0, hy = 0;
    DepthEngine_EstimateShiftHeap(tex.data, cur.data, mask.data, 240, 200, &hx, &hy, 1.0f);
    EXPECT_EQ(hx, dx);
    EXPECT_EQ(hy, dy);
  }
  // Samples whose mask reaches the threshold are left out: a mask above its
  // mean everywhere but one region keeps only that region.
  // A checkerboard of 0 and 100 above and 50 below: the mean is exactly 50,
  // and samples at the mean are left out like those above it.
  cv::Mat m2(200, 240, CV_8UC1, cv::Scalar(50));
  mask(cv::Rect(0, 0, 240, 100)).copyTo(m2(cv::Rect(0, 0, 240, 100)));
  cv::Mat cur = vltest::ShiftImage(tex, 1.0, 0.5);
  cur(cv::Rect(0, 100, 240, 100)).setTo(0);  // the lower half is left out
  float dx = 0, dy = 0;
  DepthEngine_EstimateShift(1.0f, 0, tex.data, cur.data, m2.data, 240, 200, 240, &dx, &dy);
  EXPECT_NEAR(dx, 1.0, 0.15);
  EXPECT_NEAR(dy, 0.5, 0.15);
  // Without memory for the gradient planes nothing changes.
  MMemTest_FailAllocation(1, 1);
  float kx = 3, ky = 4;
  DepthEngine_EstimateShift(1.0f, 0, tex.data, cur.data, mask.data, 240, 200, 240, &kx, &ky);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(kx, 3.0f);
  EXPECT_EQ(ky, 4.0f);
}

}  // namespace
