// ImageFrame views of OpenCV matrices for the video engine's tests and
// benchmarks (header only, no test framework).
#ifndef VORLUNE_TESTS_SUPPORT_VIDEO_FRAMES_H
#define VORLUNE_TESTS_SUPPORT_VIDEO_FRAMES_H

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

namespace vltest {

// A one-plane 0x701 frame over an 8-bit matrix.
inline ImageFrame GreyFrame(cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<int32_t>(m.step[0]);
  return f;
}

// A two-plane frame (0x802 unless told) over a luma matrix of w x h and a
// chroma matrix of (w / 2) x (h / 2) pairs (CV_8UC2).
inline ImageFrame TwoPlaneFrame(cv::Mat& y, cv::Mat& uv, uint32_t fmt = PIXFMT_NV21) {
  ImageFrame f{};
  f.uPixFmt = fmt;
  f.iWidth = y.cols;
  f.iHeight = y.rows;
  f.pu8Plane[0] = y.data;
  f.pu8Plane[1] = uv.data;
  f.iPitch[0] = static_cast<int32_t>(y.step[0]);
  f.iPitch[1] = static_cast<int32_t>(uv.step[0]);
  return f;
}

}  // namespace vltest

#endif
