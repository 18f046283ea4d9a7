// A real rig: the calibration blob of opencv-doc's chessboard pairs (written
// by tools/depth_rig_blob.cpp) through the depth engine's calibration maps,
// then its image-based estimate on the mapped views.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calib/calib_blob.h"
#include "depth/depth_engine.h"
#include "depth/depth_rectify.h"
#include "depth/depth_remap.h"

namespace {

const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";

std::vector<u8> Blob() {
  std::ifstream f(std::string(VL_TEST_DATA_DIR) + "/depth/rig_blob.bin", std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Corners {
  std::vector<cv::Point2f> l, r;
};

bool Find(const cv::Mat& l, const cv::Mat& r, Corners* c) {
  const cv::Size board(9, 6);
  if (!cv::findChessboardCorners(l, board, c->l) || !cv::findChessboardCorners(r, board, c->r)) return false;
  const cv::TermCriteria t(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01);
  cv::cornerSubPix(l, c->l, cv::Size(11, 11), cv::Size(-1, -1), t);
  cv::cornerSubPix(r, c->r, cv::Size(11, 11), cv::Size(-1, -1), t);
  const double same = cv::norm(c->l.front() - c->r.front()) + cv::norm(c->l.back() - c->r.back());
  const double turned = cv::norm(c->l.front() - c->r.back()) + cv::norm(c->l.back() - c->r.front());
  if (turned < same) std::reverse(c->r.begin(), c->r.end());
  return true;
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

TEST(RealRig, CalibrationMapsThenTheImageEstimate) {
  const std::vector<u8> blob = Blob();
  ASSERT_EQ(blob.size(), 2048u);
  if (cv::imread(kData + "left01.jpg").empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  CalibRecord30 rec{};
  ASSERT_EQ(CaliData_ParseTo30f(blob.data(), &rec), VL_OK);
  DepthEngine* e = DepthEngine_Create(0, 640, 480, 640, 480, 0, &rec);
  ASSERT_NE(e, nullptr);
  DepthEngine_SetOrientation(e, 0);
  const float extra[3] = {0, 0, 0};
  DepthEngine_SetCameraParams(e, 0, 640, 480, 1.0f, 640, 480, 1.0f, extra);
  const int w = e->iWorkWidth, h = e->iWorkHeight;
  const cv::Mat mx(h, w, CV_32FC1, e->pfMainMapX), my(h, w, CV_32FC1, e->pfMainMapY);
  const cv::Mat ax(h, w, CV_32FC1, e->pfAuxMapX), ay(h, w, CV_32FC1, e->pfAuxMapY);
  std::vector<double> raw, mapped, estimated;
  int solved = 0, pairs = 0;
  for (int i = 1; i <= 14; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "%02d.jpg", i);
    const cv::Mat l = cv::imread(kData + "left" + name, cv::IMREAD_GRAYSCALE);
    const cv::Mat r = cv::imread(kData + "right" + name, cv::IMREAD_GRAYSCALE);
    if (l.empty() || r.empty()) continue;
    Corners c0;
    if (!Find(l, r, &c0)) continue;
    for (size_t k = 0; k < c0.l.size(); ++k) raw.push_back(std::fabs(c0.l[k].y - c0.r[k].y));
    // The views through the engine's calibration maps.
    cv::Mat lm, rm;
    cv::remap(l, lm, mx, my, cv::INTER_LINEAR);
    cv::remap(r, rm, ax, ay, cv::INTER_LINEAR);
    Corners c;
    if (!Find(lm, rm, &c)) continue;
    ++pairs;
    for (size_t k = 0; k < c.l.size(); ++k) mapped.push_back(std::fabs(c.l[k].y - c.r[k].y));
    // The engine's grey views of the frames and its estimate on them.
    std::vector<u8> gm(w * h), ga(w * h);
    ImageFrame fl{PIXFMT_GRAY8, 640, 480, {const_cast<u8*>(l.data)}, {640, 0, 0, 0}};
    ImageFrame fr{PIXFMT_GRAY8, 640, 480, {const_cast<u8*>(r.data)}, {640, 0, 0, 0}};
    Remap_Luma(&fl, gm.data(), w, h, e->pfMainMapX, e->pfMainMapY, 1);
    Remap_Luma(&fr, ga.data(), w, h, e->pfAuxMapX, e->pfAuxMapY, 1);
    // Each pair on its own: the state of a fresh engine.
    e->fRectCostLimit = 100000.0f;
    for (double* H : {e->adHomoMain, e->adHomoAux, e->adHomoMainInv, e->adHomoAuxInv, e->adSavedHomoMain,
                      e->adSavedHomoAux, e->adSavedHomoMainInv, e->adSavedHomoAuxInv})
      for (int k = 0; k < 9; ++k) H[k] = k % 4 == 0 ? 1.0 : 0.0;
    e->afSavedAuxScale[0] = e->afSavedAuxScale[1] = e->afAuxScale[0] = e->afAuxScale[1] = 1.0f;
    e->aiSavedDisp[0] = e->iDispMin = -20;
    e->aiSavedDisp[1] = e->iDispMax = 20;
    DepthEngine_StoreFlag(&e->llRectifyPending, 1);
    testing::internal::CaptureStdout();
    const int ok = Rectify_Estimate(e, gm.data(), ga.data());
    testing::internal::GetCapturedStdout();
    if (!ok) continue;
    ++solved;
    const double m = e->afAuxScale[0], cx = w / 2, cy = h / 2;
    for (size_t k = 0; k < c.l.size(); ++k) {
      const cv::Vec3d a = cv::Matx33d(e->adHomoMain) * cv::Vec3d(c.l[k].x, c.l[k].y, 1);
      const cv::Vec3d b = cv::Matx33d(e->adHomoAux) * cv::Vec3d(cx + (c.r[k].x - cx) / m, cy + (c.r[k].y - cy) / m, 1);
      estimated.push_back(std::fabs(a[1] / a[2] - b[1] / b[2]));
    }
  }
  ASSERT_GE(pairs, 10);
  std::printf("real rig, %d pairs: chessboard rows differ by %.3f px (median) as taken, %.3f px through the "
              "calibration maps; the image-based estimate solved %d pairs, rows then %.3f px\n",
              pairs, Median(raw), Median(mapped), solved, estimated.empty() ? -1.0 : Median(estimated));
  // The maps turn the auxiliary camera into the main camera's orientation
  // and undo both lenses; they do not turn the baseline, whose depth
  // component (about a seventh of its length on this rig) leaves rows apart
  // in proportion to their distance from the centre.
  EXPECT_LT(Median(mapped), 2.0);
  EXPECT_LT(Median(mapped), Median(raw) / 5);
  // The estimate on the mapped views is printed, not checked: the boards'
  // repeating squares give it matches one and two squares off, which it
  // cannot tell from true ones.
  DepthEngine_Destroy(&e);
}

}  // namespace
