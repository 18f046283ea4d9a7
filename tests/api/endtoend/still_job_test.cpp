// The whole still job through the exports, as a camera application runs it:
// open a handle, hand over the calibration of a rectified pair, compute the
// disparity, take the "PMPD" blob and render from it. On a synthetic scene
// of known depth layers and on the aloe pair: the blob's map follows the
// depth, the focus plane stays sharp and the far plane loses its detail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "api/disparity_blob.h"
#include "api/still_api.h"
#include "platform/mmem.h"
#include "support/still_frames.h"
#include "support/still_job.h"
#include "vorlune.h"

namespace {

struct Job {
  std::vector<u8> blob;
  cv::Mat map;      // the blob's disparity map
  cv::Mat outLuma;  // the rendered luma
};

// One still job rendered with the focus at `focus`.
Job RunJob(const cv::Mat& left, const cv::Mat& right, double fov, cv::Point focus, int blurLevel) {
  Job j;
  vltest::NvFrame m = vltest::NvFromBgr(left), x = vltest::NvFromBgr(right);
  const int w = m.frame.iWidth, h = m.frame.iHeight;
  void* handle = nullptr;
  EXPECT_EQ(QTX_VLIM_Init_W(&handle, 1), VL_OK);
  std::vector<u8> calib = vltest::RectifiedPairContainer(w, h, fov);
  DataBlob d{calib.data(), static_cast<u32>(calib.size())};
  EXPECT_EQ(QTX_VLIM_SetCaliData_W(handle, &d), VL_OK);
  const i32 info[4] = {w, h, w, h};
  EXPECT_EQ(QTX_VLIM_SetCameraImageInfo_W(handle, info), VL_OK);
  FaceRequest request{0, static_cast<f32>(fov), nullptr, nullptr, 0};
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(handle, &m.frame, &x.frame, &request), VL_OK);
  i32 size = 0;
  EXPECT_EQ(QTX_VLIM_GetDisparityDataSize_W(handle, &size), VL_OK);
  j.blob.resize(static_cast<size_t>(size));
  EXPECT_EQ(QTX_VLIM_GetDisparityData_W(handle, j.blob.data()), VL_OK);
  const u32 n = DisparityBlob_GetDataSize(j.blob.data(), size);
  std::vector<u8> rec(n);
  EXPECT_EQ(DisparityBlob_Unpack(j.blob.data(), size, rec.data(), static_cast<i32>(n)), VL_OK);
  u32 mw, mh, count;
  std::memcpy(&mw, rec.data() + 4, 4);
  std::memcpy(&mh, rec.data() + 8, 4);
  std::memcpy(&count, rec.data() + 16, 4);
  j.map = cv::Mat(static_cast<int>(mh), static_cast<int>(mw), CV_8UC1, rec.data() + 28 + 20 * count).clone();
  vltest::NvFrame out = vltest::NvFromBgr(cv::Mat::zeros(h, w, CV_8UC3));
  RenderParams p{focus.x, focus.y, blurLevel};
  EXPECT_EQ(QTX_VLIM_Process_W(handle, j.blob.data(), size, &m.frame, &p, &out.frame), VL_OK);
  j.outLuma = out.Y().clone();
  EXPECT_EQ(QTX_VLIM_Uninit_W(&handle), VL_OK);
  return j;
}

double Detail(const cv::Mat& y, const cv::Mat& where) {
  cv::Mat lap;
  cv::Laplacian(y, lap, CV_32F);
  return cv::mean(cv::abs(lap), where)[0];
}

}  // namespace

TEST(StillJob, SyntheticLayers) {
  cv::Mat left, right, truth;
  vltest::SyntheticLayers(320, 240, 6, 18, 30, &left, &right, &truth);
  const cv::Point focus(160, 120);  // the near square
  const Job j = RunJob(left, right, 60.0, focus, 90);
  ASSERT_EQ(j.map.size(), truth.size());
  const cv::Mat k = cv::Mat::ones(9, 41, CV_8UC1);
  cv::Mat nearIn, farIn;
  cv::erode(truth == 30, nearIn, k);
  cv::erode(truth == 6, farIn, k);
  EXPECT_GE(vltest::Spearman(255 - j.map, truth, (j.map > 0) & ((truth == 6) | (truth == 18) | (truth == 30))), 0.8);
  const vltest::NvFrame in = vltest::NvFromBgr(left);
  const cv::Mat inY = in.Y();
  cv::Mat diff;
  cv::absdiff(inY, j.outLuma, diff);
  const double nearDiff = cv::mean(diff, nearIn)[0];
  const double farDrop = Detail(j.outLuma, farIn) / Detail(inY, farIn);
  std::printf("synthetic: near difference %.2f, far detail kept %.3f\n", nearDiff, farDrop);
  EXPECT_LT(nearDiff, 4.0);
  EXPECT_LT(farDrop, 0.5);
}

TEST(StillJob, AloePair) {
  vltest::AloePair a = vltest::LoadAloePair();
  if (!a.ok) GTEST_SKIP() << "aloe sample images not installed";
  const int w = a.left.cols & ~1, h = a.left.rows & ~1;
  // The focus: the heart of the plant, nearer than the wall behind it
  // (ground-truth disparities about 110 against 50).
  const cv::Point focus(770, 550);
  ASSERT_GT(a.gt.at<u8>(focus), 100);
  const Job j = RunJob(a.left, a.right, 60.0, focus, 80);
  cv::Mat gt;
  cv::resize(a.gt(cv::Rect(0, 0, w, h)), gt, j.map.size(), 0, 0, cv::INTER_NEAREST);
  const cv::Mat valid = (gt > 0) & (j.map > 0);
  const double rho = vltest::Spearman(255 - j.map, gt, valid);
  // The focus region (near, around the focus point) and the far wall.
  cv::Mat gtFull;
  cv::resize(a.gt(cv::Rect(0, 0, w, h)), gtFull, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
  const u8 fd = gtFull.at<u8>(focus);
  cv::Mat nearIn = (gtFull >= fd - 6) & (gtFull <= fd + 6), farIn = (gtFull > 0) & (gtFull < 60);
  cv::Mat box = cv::Mat::zeros(h, w, CV_8UC1);
  cv::rectangle(box, cv::Rect(focus.x - w / 10, focus.y - h / 10, w / 5, h / 5), cv::Scalar(255), cv::FILLED);
  nearIn &= box;
  cv::erode(nearIn, nearIn, cv::Mat::ones(15, 15, CV_8UC1));
  cv::erode(farIn, farIn, cv::Mat::ones(31, 31, CV_8UC1));
  const vltest::NvFrame in = vltest::NvFromBgr(a.left);
  const cv::Mat inY = in.Y();
  cv::Mat diff;
  cv::absdiff(inY, j.outLuma, diff);
  const double nearDiff = cv::mean(diff, nearIn)[0];
  const double farDrop = Detail(j.outLuma, farIn) / Detail(inY, farIn);
  std::printf("aloe: Spearman %.3f over %.1f %%, focus difference %.2f, far detail kept %.3f\n", rho,
              100.0 * cv::countNonZero(valid) / j.map.total(), nearDiff, farDrop);
  EXPECT_GE(rho, 0.8);
  EXPECT_GT(cv::countNonZero(nearIn), 1000);
  EXPECT_LT(nearDiff, 4.0);
  EXPECT_LT(farDrop, 0.5);
}

// The library's built-in detectors are untrained stand-ins: on a plant and on
// a portrait, with the face detector asked to run, no face, head or subject
// box reaches the disparity driver, so they cannot change the picture.
TEST(StillJob, BuiltInDetectorsLeaveRealPhotosAlone) {
  struct Pair {
    const char* name;
    cv::Mat left, right;
  };
  std::vector<Pair> pairs;
  vltest::AloePair a = vltest::LoadAloePair();
  if (a.ok) {
    // At half size: the detectors see the same plant.
    cv::Mat l, r;
    cv::resize(a.left, l, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::resize(a.right, r, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    pairs.push_back({"aloe", l, r});
  }
  const cv::Mat astronaut = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  if (!astronaut.empty()) {
    // The portrait seen again 12 pixels to the left, as a second camera
    // would see a flat scene.
    cv::Mat shifted;
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, -12, 0, 1, 0);
    cv::warpAffine(astronaut, shifted, m, astronaut.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    pairs.push_back({"astronaut", astronaut, shifted});
  }
  if (pairs.empty()) GTEST_SKIP() << "sample images not installed";
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    vltest::NvFrame m = vltest::NvFromBgr(p.left), x = vltest::NvFromBgr(p.right);
    const int w = m.frame.iWidth, h = m.frame.iHeight;
    void* handle = nullptr;
    ASSERT_EQ(QTX_VLIM_Init_W(&handle, 1), VL_OK);
    std::vector<u8> calib = vltest::RectifiedPairContainer(w, h, 60.0);
    DataBlob d{calib.data(), static_cast<u32>(calib.size())};
    EXPECT_EQ(QTX_VLIM_SetCaliData_W(handle, &d), VL_OK);
    const i32 info[4] = {w, h, w, h};
    EXPECT_EQ(QTX_VLIM_SetCameraImageInfo_W(handle, info), VL_OK);
    for (u32 roll : {0u, 1u}) {
      EXPECT_EQ(QTX_VLIM_SetCameraRoll_W(handle, roll), VL_OK);
      FaceRequest request{0, 60.0f, nullptr, nullptr, 1};
      EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(handle, &m.frame, &x.frame, &request), VL_OK);
      const StillJob* c = static_cast<StillApiCtx*>(handle)->job;
      EXPECT_EQ(c->faces.count, 0);
      EXPECT_EQ(c->headBoxes.count, 0);
      EXPECT_EQ(c->subject->result.count, 0);
      const RefocusDispState& s = c->engine->disp;
      EXPECT_EQ(s.faceCount, 0);
      EXPECT_EQ(s.headCount, 0);
      EXPECT_EQ(s.subjectCount, 0);
      EXPECT_EQ(c->engine->regionCount, 0);
    }
    EXPECT_EQ(QTX_VLIM_Uninit_W(&handle), VL_OK);
  }
}

namespace {

// A handle that stays open over several jobs, as a camera application keeps
// it between shots.
struct OpenHandle {
  void* h = nullptr;
  int w, h_;
  double fov;
  OpenHandle(int width, int height, double fovDeg) : w(width), h_(height), fov(fovDeg) {
    EXPECT_EQ(QTX_VLIM_Init_W(&h, 1), VL_OK);
    std::vector<u8> calib = vltest::RectifiedPairContainer(w, h_, fov);
    DataBlob d{calib.data(), static_cast<u32>(calib.size())};
    EXPECT_EQ(QTX_VLIM_SetCaliData_W(h, &d), VL_OK);
    const i32 info[4] = {w, h_, w, h_};
    EXPECT_EQ(QTX_VLIM_SetCameraImageInfo_W(h, info), VL_OK);
  }
  ~OpenHandle() { QTX_VLIM_Uninit_W(&h); }
  // Blocks the engine's keepers took from the heap so far.
  long KeptBlocks() const {
    const RefocusEngineCtx* e = StillApi_Engine(static_cast<StillApiCtx*>(h));
    long n = 0, icf = 0;
    MMemKeepGetInfo(e->keepMem, nullptr, &n);
    MMemKeepGetInfo(e->icfKeep, nullptr, &icf);
    return n + icf;
  }
  // One job: the blob and the whole rendered NV21 output.
  std::vector<u8> Run(const vltest::NvFrame& m, const vltest::NvFrame& x, std::vector<u8>* out) {
    FaceRequest request{0, static_cast<f32>(fov), nullptr, nullptr, 0};
    std::vector<u8> blob;
    EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(h, &m.frame, &x.frame, &request), VL_OK);
    i32 size = 0;
    EXPECT_EQ(QTX_VLIM_GetDisparityDataSize_W(h, &size), VL_OK);
    blob.resize(static_cast<size_t>(size));
    EXPECT_EQ(QTX_VLIM_GetDisparityData_W(h, blob.data()), VL_OK);
    vltest::NvFrame o = vltest::NvFromBgr(cv::Mat::zeros(h_, w, CV_8UC3));
    RenderParams p{w / 2, h_ / 2, 90};
    EXPECT_EQ(QTX_VLIM_Process_W(h, blob.data(), size, &m.frame, &p, &o.frame), VL_OK);
    out->assign(o.luma.begin(), o.luma.end());
    out->insert(out->end(), o.chroma.begin(), o.chroma.end());
    return blob;
  }
};

}  // namespace

// A handle keeps its working memory between jobs: a job repeated on it takes
// no new block from the heap for the memory it keeps, and gives the bytes a
// fresh handle gives, although its blocks hold what a disparity calculation
// of another scene left in them. (The render context stays from the first
// render of the handle, so every job renders the same scene here.)
TEST(StillJob, RepeatedJobsOnOneHandleReuseTheirMemoryAndMatchAFreshHandle) {
  cv::Mat left, right, truth, otherL, otherR, otherT;
  vltest::SyntheticLayers(320, 240, 6, 18, 30, &left, &right, &truth);
  vltest::SyntheticLayers(320, 240, 4, 12, 24, &otherL, &otherR, &otherT);
  const vltest::NvFrame m = vltest::NvFromBgr(left), x = vltest::NvFromBgr(right);
  const vltest::NvFrame mo = vltest::NvFromBgr(otherL), xo = vltest::NvFromBgr(otherR);
  std::vector<u8> freshOut, freshBlob;
  {
    OpenHandle fresh(320, 240, 60.0);
    freshBlob = fresh.Run(m, x, &freshOut);
  }
  ASSERT_FALSE(freshBlob.empty());
  OpenHandle kept(320, 240, 60.0);
  std::vector<u8> out[3], blob[3];
  blob[0] = kept.Run(m, x, &out[0]);
  FaceRequest request{0, 60.0f, nullptr, nullptr, 0};
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(kept.h, &mo.frame, &xo.frame, &request), VL_OK);
  blob[1] = kept.Run(m, x, &out[1]);
  const long blocks = kept.KeptBlocks();
  EXPECT_GT(blocks, 0);
  blob[2] = kept.Run(m, x, &out[2]);
  EXPECT_EQ(kept.KeptBlocks(), blocks);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(blob[k], freshBlob);
    EXPECT_EQ(out[k], freshOut);
  }
}
