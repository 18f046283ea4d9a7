// Small fixtures of the process-stage tests: work frames from pictures or
// from a fill rule, and a front context over a test arena.
#ifndef VORLUNE_TESTS_HDRFRONT_PROC_PROC_FIXTURE_H
#define VORLUNE_TESTS_HDRFRONT_PROC_PROC_FIXTURE_H

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <functional>

#include "hdr/hdr_image.h"
#include "hdrfront/proc/hdr_proc_stages.h"

namespace proctest {

inline u8* Px(ImageFrame* f, int p, int x, int y) { return f->pu8Plane[p] + y * f->iPitch[p] + x; }
inline u8 Px(const ImageFrame* f, int p, int x, int y) { return f->pu8Plane[p][y * f->iPitch[p] + x]; }

// 0x604 work frame (full Y, U, V planes) from a BGR picture.
inline ImageFrame* WorkFromBgr(MemHandle mem, const cv::Mat& bgr) {
  ImageFrame* f = nullptr;
  if (HdrImage_Create(&f, bgr.cols, bgr.rows, 0x604, mem) != 0) return nullptr;
  cv::Mat ycc;
  cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b v = ycc.at<cv::Vec3b>(y, x);
      *Px(f, 0, x, y) = v[0];
      *Px(f, 1, x, y) = v[2];
      *Px(f, 2, x, y) = v[1];
    }
  return f;
}

// 0x604 work frame whose planes follow fill(plane, x, y).
inline ImageFrame* WorkFromRule(MemHandle mem, int w, int h, const std::function<u8(int, int, int)>& fill) {
  ImageFrame* f = nullptr;
  if (HdrImage_Create(&f, w, h, 0x604, mem) != 0) return nullptr;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < f->iPitch[p]; ++x) *Px(f, p, x, y) = x < w ? fill(p, x, y) : 0;
  return f;
}

}  // namespace proctest

#endif
