// A depth engine set up for its disparity task: rectified grey views and a
// colour view filled from test images, a disparity range, and the task run
// on the calling thread.
#ifndef VORLUNE_TESTS_DEPTH_TASK_TASK_RIG_H
#define VORLUNE_TESTS_DEPTH_TASK_TASK_RIG_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>

#include "depth/depth_engine.h"

namespace vltest {

inline CalibRecord30 FlatCalib(int W, int H) {
  CalibRecord30 c{};
  c.afVal[3] = -40.0f;
  const float k[4] = {0.9f * W, 0.9f * W, W / 2.0f, H / 2.0f};
  for (int i = 0; i < 4; ++i) c.afVal[22 + i] = c.afVal[26 + i] = k[i];
  return c;
}

struct DepthRig {
  DepthEngine* e = nullptr;
  DepthRig(int W, int H, int mode, u32 orient) {
    const CalibRecord30 c = FlatCalib(W, H);
    e = DepthEngine_Create(0, W, H, W, H, mode, &c);
    if (e) DepthEngine_SetOrientation(e, orient);
  }
  ~DepthRig() { DepthEngine_Destroy(&e); }
  DepthRig(const DepthRig&) = delete;
  DepthRig& operator=(const DepthRig&) = delete;
  int A() const { return e->iViewWidth; }
  int B() const { return e->iViewHeight; }

  // Grey views from 8-bit images of the view size (or larger: the top-left
  // part), the colour view from a BGR image, labelled fmt.
  void SetViews(const cv::Mat& mainGrey, const cv::Mat& auxGrey, const cv::Mat& colour, u32 fmt = PIXFMT_BGR24) {
    const int A = this->A(), B = this->B();
    // Rows beyond the view (the task's even row count) repeat the last one.
    for (int y = 0; y < B + 1 && y < e->iWorkHeight; ++y) {
      const int sy = y < B ? y : B - 1;
      std::memcpy(e->pMainGreyView + static_cast<size_t>(y) * e->iMainPitch, mainGrey.ptr(sy), A);
      std::memcpy(e->pAuxGreyView + static_cast<size_t>(y) * e->iAuxPitch, auxGrey.ptr(sy), A);
    }
    ImageFrame& v = e->stMainColourView;
    v.uPixFmt = fmt;
    v.iWidth = A;
    v.iHeight = B;
    v.iPitch[0] = 3 * e->iMainPitch;
    for (int y = 0; y < B; ++y) std::memcpy(v.pu8Plane[0] + static_cast<size_t>(y) * v.iPitch[0], colour.ptr(y), 3 * A);
  }
  void Range(int dMin, int dMax) {
    e->iDispMin = dMin;
    e->iDispMax = dMax;
    e->iDispCount = dMax - dMin + 1;
  }
  void Run() { DepthEngine_DisparityTask(e); }
  // The task map (view size) as a matrix over the engine's buffer.
  cv::Mat Map() const { return cv::Mat(B(), A(), CV_8UC1, e->pTaskMap, e->iMapPitch); }
};

// The level a disparity d gets in the task map: (d - dMin) stretched by
// 256 / N, inverted for orientations 0 and 3.
inline int TrueLevel(int d, int dMin, int dMax, u32 orient) {
  const int N = dMax - dMin + 1, v = (d - dMin) * (256 / N);
  return orient == 0 || orient == 3 ? 255 - v : v;
}

}  // namespace vltest

#endif
