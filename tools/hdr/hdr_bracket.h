// Exposure brackets made from a real photo: linear light with the brightest
// tenth raised 8 times, exposures 1:4 (dark 1/8, bright 1/2 of the radiance),
// clipped, shot and read noise (full well 4000 e- / (ISO / 100), read 3 e-),
// sRGB, NV21. The dark frame is warped by a known homography; an optional
// patch sits at different places in the two frames.
//
// One generator for the two-frame HDR tests, the bracket tool
// (vorlune_hdr_bracket), the example run and the benchmark.
#ifndef VORLUNE_TOOLS_HDR_HDR_BRACKET_H
#define VORLUNE_TOOLS_HDR_HDR_BRACKET_H

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace bracket {

inline double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
inline double SrgbEncode(double v) {
  v = std::min(std::max(v, 0.0), 1.0);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// NV21 bytes (luma rows, then V,U pairs) of an 8-bit BGR image of even size,
// full-range BT.601 (chroma from the 2 x 2 mean).
inline std::vector<uint8_t> ToNv21(const cv::Mat& bgr) {
  const int w = bgr.cols, h = bgr.rows;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2);
  auto sat = [](double v) { return static_cast<uint8_t>(std::lround(std::min(std::max(v, 0.0), 255.0))); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      out[static_cast<size_t>(y) * w + x] = sat(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]);
    }
  uint8_t* c = out.data() + static_cast<size_t>(w) * h;
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      double u = 0, v = 0;
      for (int k = 0; k < 4; ++k) {
        const cv::Vec3b p = bgr.at<cv::Vec3b>(2 * y + k / 2, 2 * x + k % 2);
        const double Y = 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
        u += 0.564 * (p[0] - Y) / 4;
        v += 0.713 * (p[2] - Y) / 4;
      }
      c[static_cast<size_t>(y) * w + 2 * x] = sat(128 + v);
      c[static_cast<size_t>(y) * w + 2 * x + 1] = sat(128 + u);
    }
  return out;
}

struct Bracket {
  int w = 0, h = 0;
  cv::Mat radiance;      // CV_64FC3 linear scene of the bright frame's view
  cv::Mat brightBgr, darkBgr;
  std::vector<uint8_t> bright, dark;  // NV21
  cv::Matx33d homography;  // dark-frame point -> bright-frame point
  cv::Rect patchBright, patchDark;
};

inline cv::Mat Expose(const cv::Mat& lin, double gain, int iso, uint32_t seed) {
  const double well = 4000.0 / (iso / 100.0), read = 3.0;
  std::mt19937 rng(seed);
  std::normal_distribution<double> n01(0.0, 1.0);
  cv::Mat out(lin.size(), CV_8UC3);
  for (int y = 0; y < lin.rows; ++y)
    for (int x = 0; x < lin.cols; ++x)
      for (int c = 0; c < 3; ++c) {
        const double e = std::min(lin.at<cv::Vec3d>(y, x)[c] * gain, 1.0) * well;
        double v = (e + n01(rng) * std::sqrt(e + read * read)) / well;
        out.at<cv::Vec3b>(y, x)[c] = static_cast<uint8_t>(std::lround(255 * SrgbEncode(std::min(v, 1.0))));
      }
  return out;
}

inline Bracket Make(const std::string& path, int w, int h, bool patch, uint32_t seed = 7, int isoBright = 400,
                    int isoDark = 1600) {
  Bracket b;
  b.w = w;
  b.h = h;
  cv::Mat img = cv::imread(path, cv::IMREAD_COLOR);
  if (img.empty()) img = cv::Mat(h, w, CV_8UC3, cv::Scalar(90, 120, 160));
  cv::resize(img, img, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  cv::Mat lin(h, w, CV_64FC3);
  std::vector<double> lum;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b p = img.at<cv::Vec3b>(y, x);
      cv::Vec3d l(SrgbDecode(p[0] / 255.0), SrgbDecode(p[1] / 255.0), SrgbDecode(p[2] / 255.0));
      lin.at<cv::Vec3d>(y, x) = l;
      lum.push_back(0.114 * l[0] + 0.587 * l[1] + 0.299 * l[2]);
    }
  std::vector<double> s = lum;
  std::nth_element(s.begin(), s.begin() + s.size() * 9 / 10, s.end());
  const double p90 = s[s.size() * 9 / 10];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (lum[static_cast<size_t>(y) * w + x] > p90) lin.at<cv::Vec3d>(y, x) *= 8.0;
  b.radiance = lin.clone();
  // The dark frame sees the scene through a small homography.
  const double a = 0.4 * CV_PI / 180.0;
  b.homography = cv::Matx33d(std::cos(a), -std::sin(a), 5.0, std::sin(a), std::cos(a), -3.0, 1e-6, -2e-6, 1.0);
  cv::Mat linDark;
  cv::warpPerspective(lin, linDark, cv::Mat(b.homography.inv()), lin.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  if (patch) {
    const int ps = std::max(8, w / 12);
    b.patchBright = cv::Rect(w / 5, h / 2, ps, ps);
    b.patchDark = cv::Rect(w / 5 + 3 * ps, h / 2, ps, ps);
    lin(b.patchBright).setTo(cv::Scalar(0.01, 0.5, 0.01));
    linDark(b.patchDark).setTo(cv::Scalar(0.01, 0.5, 0.01));
  }
  b.brightBgr = Expose(lin, 0.5, isoBright, seed);
  b.darkBgr = Expose(linDark, 0.125, isoDark, seed + 1);
  b.bright = ToNv21(b.brightBgr);
  b.dark = ToNv21(b.darkBgr);
  return b;
}

}  // namespace bracket

#endif
