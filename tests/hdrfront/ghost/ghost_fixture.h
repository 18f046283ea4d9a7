// A bare front-end context holding three 0x604 work frames and their copies
// (dark 0, reference 1, bright 2) filled from a real photograph, for the
// weight, brightness and ghost stages.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_image.h"
#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"

namespace ghosttest {

// Grey photograph region of w x h (building.jpg, area-resized).
inline cv::Mat Photo(int w, int h, int which = 0) {
  // Both pictures are loaded once, on the first call. If a file cannot be read, imread returns an
  // empty matrix and the resize below throws.
  static const cv::Mat a = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_GRAYSCALE);
  static const cv::Mat b = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg", cv::IMREAD_GRAYSCALE);
  cv::Mat r;
  cv::resize(which ? b : a, r, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  return r;
}

// The sRGB transfer curve and, below, its inverse, both on values from 0 to 1.
inline double Decode(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
inline double Encode(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }

// The photo at `gain` times its linear light, clipped.
inline cv::Mat Exposed(const cv::Mat& p, double gain) {
  // A gain of 0.25 turns 255 into 137, and a gain of 4 saturates everything from 137 upwards.
  cv::Mat out(p.size(), CV_8UC1);
  for (int y = 0; y < p.rows; ++y)
    for (int x = 0; x < p.cols; ++x)
      out.at<uchar>(y, x) = static_cast<uchar>(
          std::lround(255.0 * Encode(std::min(1.0, Decode(p.at<uchar>(y, x) / 255.0) * gain))));
  return out;
}

// Owns the context and six frames. Frames always use handle 0, so an arena passed as m counts only
// what the tested stages allocate.
struct Ctx {
  MemHandle mem = 0;
  HdrFrontContext* c = nullptr;
  int W, H;
  Ctx(int w, int h, MemHandle m = 0) : mem(m), W(w), H(h) {
    // Zeroed memory makes every pointer null and every counter 0 before the stages run.
    c = static_cast<HdrFrontContext*>(calloc(1, sizeof(HdrFrontContext)));
    c->iDarkIdx = 0;
    c->iRefIdx = 1;
    c->iBrightIdx = 2;
    c->iFrameCount = 3;
    for (int i = 0; i < 3; ++i) {
      HdrImage_Create(&c->apWorkFrame[i], w, h, 0x604, 0);
      HdrImage_Create(&c->apWorkCopy[i], w, h, 0x604, 0);
      for (ImageFrame* f : {c->apWorkFrame[i], c->apWorkCopy[i]})
        for (int p = 0; p < 3; ++p) memset(f->pu8Plane[p], p ? 128 : 0, static_cast<size_t>(f->iPitch[p]) * h);
    }
  }
  ~Ctx() {
    for (int i = 0; i < 3; ++i) {
      HdrImage_Free(&c->apWorkFrame[i], 0);
      HdrImage_Free(&c->apWorkCopy[i], 0);
    }
    // Stage buffers go back through mem, unlike the frames above, and the context itself must be
    // freed last.
    HdrFront_ReleaseBuffers(mem, c);
    free(c);
  }
  // A copy would free the same frames and context twice.
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ImageFrame* F(int i) { return c->apWorkFrame[i]; }
  ImageFrame* K(int i) { return c->apWorkCopy[i]; }
  static void Put(ImageFrame* f, int plane, const cv::Mat& m) {
    // Copies row by row because the pitches may differ. The matrix must be 8-bit and fit the
    // plane; bytes beyond its columns keep their old values.
    for (int y = 0; y < m.rows; ++y) memcpy(f->pu8Plane[plane] + static_cast<size_t>(y) * f->iPitch[plane], m.ptr(y), m.cols);
  }
  static void Fill(ImageFrame* f, int plane, int v) {
    memset(f->pu8Plane[plane], v, static_cast<size_t>(f->iPitch[plane]) * f->iHeight);
  }
  static cv::Mat Get(const ImageFrame* f, int plane) {
    cv::Mat m(f->iHeight, f->iWidth, CV_8UC1);
    for (int y = 0; y < m.rows; ++y) memcpy(m.ptr(y), f->pu8Plane[plane] + static_cast<size_t>(y) * f->iPitch[plane], m.cols);
    return m;
  }
};

// A pitch x H plane as a W x H matrix.
inline cv::Mat View(const u8* p, int W, int H, int pitch) {
  // Makes a deep copy, so the result stays valid after the plane is released.
  cv::Mat m(H, W, CV_8UC1);
  for (int y = 0; y < H; ++y) memcpy(m.ptr(y), p + static_cast<size_t>(y) * pitch, W);
  return m;
}

// The size test comes first because OpenCV throws when matrices of different sizes are compared.
inline bool Same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::countNonZero(a != b) == 0; }

}  // namespace ghosttest
