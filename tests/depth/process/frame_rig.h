// A depth engine ready for frames: created from a flat calibration, its
// camera parameters set (calibration maps in place), and the frame helpers
// of the per-frame tests.
#ifndef VORLUNE_TESTS_DEPTH_PROCESS_FRAME_RIG_H
#define VORLUNE_TESTS_DEPTH_PROCESS_FRAME_RIG_H

#include <opencv2/imgproc.hpp>

#include "depth/task/task_rig.h"
#include "support/still_frames.h"
#include "support/stereo_scenes.h"

namespace vltest {

struct FrameRig : DepthRig {
  FrameRig(int W, int H, int mode, u32 orient = 0) : DepthRig(W, H, mode, orient) {
    const float extra[3] = {0, 0, 0};
    if (e) DepthEngine_SetCameraParams(e, 0, W, H, 1.0f, W, H, 1.0f, extra);
  }
  cv::Mat Output() const {
    const ImageFrame& o = e->stDepthOut;
    return cv::Mat(o.iHeight, o.iWidth, CV_8UC1, o.pu8Plane[0], o.iPitch[0]);
  }
  // Waits for the posted task (the tests' way to make its end certain).
  void WaitTask() {
    if (e->iTaskId >= 0) WorkerPool_Wait(e->pTaskPool, e->iTaskId);
    e->iTaskId = -1;
  }
};

// A 0x802 frame whose luma is the grey image and whose chroma is neutral.
inline NvFrame NvGrey(const cv::Mat& grey, int pad = 8) {
  NvFrame f;
  const int W = grey.cols & ~1, H = grey.rows & ~1, pitch = W + pad;
  f.luma.assign(static_cast<size_t>(pitch) * H, 0);
  f.chroma.assign(static_cast<size_t>(pitch) * (H / 2), 128);
  for (int y = 0; y < H; ++y) std::copy(grey.ptr(y), grey.ptr(y) + W, f.luma.data() + static_cast<size_t>(y) * pitch);
  f.frame = ImageFrame{PIXFMT_NV21, W, H, {f.luma.data(), f.chroma.data()}, {pitch, pitch, 0, 0}};
  return f;
}

// The image moved by (dx, dy) pixels: out(x + dx, y + dy) = in(x, y).
inline cv::Mat ShiftImage(const cv::Mat& in, double dx, double dy) {
  cv::Mat out;
  const cv::Mat T = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
  cv::warpAffine(in, out, T, in.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  return out;
}

}  // namespace vltest

#endif
