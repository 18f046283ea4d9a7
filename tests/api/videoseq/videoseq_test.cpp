// The video exports end to end on stereo sequences made from the aloe and
// motorcycle pairs (reduced size): the refocused frames keep the focus
// region, blur the far region, and the depth map the handle renders with
// ranks the scene's depth as the ground truth carried through the crops
// does. Also that the sequences' calibration describes their auxiliary
// views (the roll in the container is the one in the pixels).
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <opencv2/calib3d.hpp>

#include "api/video_api.h"
#include "depth/depth_engine.h"
#include "support/still_frames.h"
#include "support/stereo_sequence.h"
#include "vorlune.h"

namespace {

// The record doubles of a calibration container, read back with the
// library's container reader.
std::vector<double> RecordOf(const std::vector<u8>& blob) {
  CaliContainer* c = nullptr;
  std::vector<double> r(32, 0.0);
  if (CaliContainer_Open(blob.data(), &c) != CALI_OK) return {};
  const bool ok = CaliContainer_ReadEntry(c, 0, reinterpret_cast<u8*>(r.data()), 256) == CALI_OK;
  CaliContainer_Close(c);
  return ok ? r : std::vector<double>();
}

// Mean absolute difference between the auxiliary crop and the right view's
// crop moved by the container's rotation (x_aux = K R K^-1 x), over the
// inner part of the frame; with the rotation reversed for `flip`.
double RollResidual(const vltest::StereoSequence& s, bool flip) {
  const std::vector<double> r = RecordOf(vltest::StereoSequenceCalibration(s));
  if (r.empty()) return 1e9;
  cv::Mat main, aux;
  vltest::StereoSequenceFrame(s, 3, &main, &aux, nullptr);
  const cv::Mat right = s.pair.right(cv::Rect(3 * s.step, 0, s.crop.width, s.crop.height));
  cv::Mat R;
  cv::Rodrigues(cv::Vec3d(r[20], r[21], flip ? -r[22] : r[22]), R);
  const cv::Matx33d K(r[10], 0, r[12], 0, r[11], r[13], 0, 0, 1);
  const cv::Matx33d H = K * cv::Matx33d(R) * K.inv();
  cv::Mat moved;  // moved(H p) = right(p)
  cv::warpPerspective(right, moved, cv::Mat(H), s.crop, cv::INTER_LINEAR);
  const cv::Rect inner(s.crop.width / 8, s.crop.height / 8, s.crop.width * 3 / 4, s.crop.height * 3 / 4);
  cv::Mat d;
  cv::absdiff(moved(inner), aux(inner), d);
  return cv::mean(d.reshape(1))[0];
}

TEST(VideoSequence, CalibrationDescribesTheAuxiliaryRoll) {
  const vltest::StereoSequence s = vltest::OpenStereoSequence("aloe", 8, 0.35);
  ASSERT_TRUE(s.ok) << "opencv-doc's aloe pair is needed";
  const std::vector<double> r = RecordOf(vltest::StereoSequenceCalibration(s));
  ASSERT_EQ(r.size(), 32u);
  EXPECT_NEAR(r[22], -0.5 * M_PI / 180.0, 1e-12);
  EXPECT_EQ(r[8], 100.0 * s.crop.width);
  // Measured: 0.009 grey levels with the container's roll, 13.98 with it
  // reversed.
  const double right = RollResidual(s, false), wrong = RollResidual(s, true);
  std::printf("roll residual %.3f, reversed %.3f\n", right, wrong);
  EXPECT_LT(right, 0.1);
  EXPECT_GT(wrong, 5.0);
}

struct Figures {
  double focusDiff = 0;  // mean |output - input| luma over the focus region
  double pointDiff = 0;  // the same over the part of it within 40 pixels of the focus point
  double farRatio = 0;   // Laplacian energy of the output over the input's, far region
  double spearman = 0;   // depth map against the truth
  double coverage = 0;
  std::vector<u8> output;  // the last output's luma and chroma
  std::vector<u8> depth;   // the front depth map's rows
};

// Runs `frames` pairs of the sequence through a video handle and measures the
// last output (the previous frame refocused) against that frame and its
// truth. After each call the test waits for the depth job the call posted
// and for the disparity task that job posted on the engine's own pool, so
// every call takes the newest map and a run is one fixed sequence of states.
// The depth map is higher for farther points (the render caps the blur on
// the low side of the focus level, the near side): nearness is 255 - map.
Figures RunSequence(const vltest::StereoSequence& s, int frames) {
  Figures fig;
  void* h = nullptr;
  EXPECT_EQ(QTX_VLVD_Init_W(&h), VL_OK);
  if (!h) return fig;
  std::vector<u8> calib = vltest::StereoSequenceCalibration(s);
  DataBlob blob{calib.data(), static_cast<u32>(calib.size())};
  const i32 info[4] = {s.crop.width, s.crop.height, s.crop.width, s.crop.height};
  EXPECT_EQ(QTX_VLVD_SetCaliData_W(h, &blob), VL_OK);
  EXPECT_EQ(QTX_VLVD_SetCameraImageInfo_W(h, info), VL_OK);

  // Focus on the nearest object: the centre of the densest near window of
  // the first frame's truth.
  cv::Mat m0, a0, t0;
  vltest::StereoSequenceFrame(s, 0, &m0, &a0, &t0);
  cv::Mat known = t0 == t0, tz = t0.clone(), smooth;
  tz.setTo(0, ~known);
  cv::blur(tz, smooth, cv::Size(31, 31));
  const cv::Rect inner(s.crop.width / 8, s.crop.height / 8, s.crop.width * 3 / 4, s.crop.height * 3 / 4);
  cv::Point focus;
  cv::minMaxLoc(smooth(inner), nullptr, nullptr, nullptr, &focus);
  focus += inner.tl();
  VideoParam p{};
  QTX_VLVD_GetDefaultParam_W(&p);
  p.focusX = focus.x;
  p.focusY = focus.y;
  p.level = 100;

  VideoApiCtx* c = static_cast<VideoApiCtx*>(h);
  vltest::NvFrame prev, out;
  cv::Mat prevTruth;
  for (int i = 0; i < frames; ++i) {
    cv::Mat mb, ab, tb;
    vltest::StereoSequenceFrame(s, i, &mb, &ab, &tb);
    vltest::NvFrame m = vltest::NvFromBgr(mb), a = vltest::NvFromBgr(ab);
    out = vltest::NvFromBgr(mb);
    EXPECT_EQ(QTX_VLVD_Process_W(h, &m.frame, &a.frame, &out.frame, &p), VL_OK) << i;
    while (!c->engine->iJobIdle.load()) std::this_thread::yield();
    if (DepthEngine* e = c->engine->pstDepthEngine) {
      // The job is idle, so nothing else touches the engine now.
      if (e->iTaskId >= 0) WorkerPool_Wait(e->pTaskPool, e->iTaskId);
      e->iTaskId = -1;
    }
    if (i + 1 < frames) {
      prev = m;
      prev.frame.pu8Plane[0] = prev.luma.data();
      prev.frame.pu8Plane[1] = prev.chroma.data();
      prevTruth = tb;
    }
  }
  // The last output shows frame frames - 2 with the newest depth map.
  const cv::Mat in = prev.Y(), res = out.Y();
  const float tf = prevTruth.at<float>(focus);
  double lo = 1e9, hi = -1e9;
  cv::minMaxIdx(prevTruth, &lo, &hi, nullptr, nullptr, prevTruth == prevTruth);
  cv::Mat focusMask = (prevTruth > tf - 0.05 * (hi - lo)) & (prevTruth < tf + 0.05 * (hi - lo));
  cv::Mat farMask = prevTruth < lo + 0.25 * (hi - lo);
  cv::erode(focusMask, focusMask, cv::Mat(), cv::Point(-1, -1), 3);
  cv::erode(farMask, farMask, cv::Mat(), cv::Point(-1, -1), 3);
  cv::Mat diff;
  cv::absdiff(in, res, diff);
  fig.focusDiff = cv::mean(diff, focusMask)[0];
  // The region holds every pixel at the focus depth, also thin structures
  // far from the point; the object the point sits on is measured apart.
  cv::Mat nearPoint = cv::Mat::zeros(focusMask.size(), CV_8U);
  cv::circle(nearPoint, focus, 40, cv::Scalar(255), cv::FILLED);
  nearPoint &= focusMask;
  EXPECT_GT(cv::countNonZero(nearPoint), 20);
  fig.pointDiff = cv::mean(diff, nearPoint)[0];
  cv::Mat li, lr;
  cv::Laplacian(in, li, CV_32F);
  cv::Laplacian(res, lr, CV_32F);
  fig.farRatio = cv::mean(lr.mul(lr), farMask)[0] / cv::mean(li.mul(li), farMask)[0];

  const ImageFrame* d = c->engine->pstFrontDepth;
  if (d && d->pu8Plane[0]) {
    const cv::Mat depth(d->iHeight, d->iWidth, CV_8UC1, d->pu8Plane[0], d->iPitch[0]);
    const cv::Mat t = vltest::TruthAtSize(prevTruth, depth.size());
    cv::Mat nearness;
    cv::subtract(cv::Scalar(255), depth, nearness);
    const vltest::DepthScore sc = vltest::ScoreDepth(nearness, t, depth > 0);
    for (int y = 0; y < depth.rows; ++y) fig.depth.insert(fig.depth.end(), depth.ptr(y), depth.ptr(y) + depth.cols);
    fig.spearman = sc.spearman;
    fig.coverage = sc.coverage;
  }
  std::printf("%s %dx%d focus (%d, %d): focus diff %.2f (near the point %.2f), far Laplacian ratio %.3f, "
              "spearman %.3f, coverage %.3f\n",
              s.pair.name.c_str(), s.crop.width, s.crop.height, focus.x, focus.y, fig.focusDiff, fig.pointDiff,
              fig.farRatio, fig.spearman, fig.coverage);
  fig.output = out.luma;
  fig.output.insert(fig.output.end(), out.chroma.begin(), out.chroma.end());
  QTX_VLVD_Uninit_W(&h);
  return fig;
}

// Six frames at reduced size; the last output (frame 4 refocused) is
// measured. Bounds from measurement (Release, x86-64; every call waits for
// the depth work it started, so a run is deterministic): aloe focus
// difference 12.66 grey levels over the whole focus region, 0.00 within 40
// pixels of the focus point (120 of its 468 pixels); the rest of the region
// is the thin tips of two other leaves, about 12 columns wide, which the
// reduced-grid map smears into the background (difference 17.0 there).
// Far-region Laplacian energy 0.013 of the input's, Spearman 0.865;
// motorcycle 0.11 (0.38 near the point), 0.027 and 0.823.
TEST(VideoSequence, AloeFocusKeptFarBlurredDepthRanked) {
  const vltest::StereoSequence s = vltest::OpenStereoSequence("aloe", 6, 0.35);
  ASSERT_TRUE(s.ok) << "opencv-doc's aloe pair is needed";
  const Figures f = RunSequence(s, 6);
  EXPECT_LT(f.focusDiff, 13.0);
  EXPECT_LT(f.pointDiff, 0.1);
  EXPECT_LT(f.farRatio, 0.05);
  EXPECT_GT(f.spearman, 0.8);
  EXPECT_GT(f.coverage, 0.99);
}

TEST(VideoSequence, MotorcycleFocusKeptFarBlurred) {
  const vltest::StereoSequence s = vltest::OpenStereoSequence("motorcycle", 6, 0.5);
  ASSERT_TRUE(s.ok) << "python3-skimage's motorcycle pair is needed";
  const Figures f = RunSequence(s, 6);
  EXPECT_LT(f.focusDiff, 1.0);
  EXPECT_LT(f.pointDiff, 0.5);
  EXPECT_LT(f.farRatio, 0.06);
  EXPECT_GT(f.spearman, 0.75);
  EXPECT_GT(f.coverage, 0.99);
}

// Two runs of one sequence give the same output and depth bytes.
TEST(VideoSequence, RunsRepeat) {
  const vltest::StereoSequence s = vltest::OpenStereoSequence("aloe", 5, 0.3);
  ASSERT_TRUE(s.ok) << "opencv-doc's aloe pair is needed";
  const Figures a = RunSequence(s, 5), b = RunSequence(s, 5);
  ASSERT_FALSE(a.depth.empty());
  EXPECT_TRUE(a.output == b.output);
  EXPECT_TRUE(a.depth == b.depth);
}

}  // namespace
