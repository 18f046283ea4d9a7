// Shared helpers of the denoise tests: exact-size frames and brute-force
// references written straight from the rules, one sample at a time.
#ifndef VORLUNE_TESTS_NIGHT_DENOISE_DENOISE_REF_H
#define VORLUNE_TESTS_NIGHT_DENOISE_DENOISE_REF_H

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/mmem.h"
#include "platform/vl_types.h"

namespace dnref {

// A frame whose planes are exact-size heap blocks (pitch x rows).
struct Frame {
  ImageFrame f{};
  std::vector<uint8_t> p[3];
  Frame() = default;
  Frame(const Frame& o) : f(o.f) {
    for (int i = 0; i < 3; ++i) {
      p[i] = o.p[i];
      f.pu8Plane[i] = p[i].empty() ? nullptr : p[i].data();
    }
  }
  Frame& operator=(const Frame& o) {
    Frame t(o);
    f = t.f;
    for (int i = 0; i < 3; ++i) {
      p[i].swap(t.p[i]);
      f.pu8Plane[i] = p[i].empty() ? nullptr : p[i].data();
    }
    return *this;
  }
  bool operator==(const Frame& o) const { return p[0] == o.p[0] && p[1] == o.p[1] && p[2] == o.p[2]; }
  // The image bytes of each plane, padding left out.
  bool SameImage(const Frame& o) const {
    const int cw = (f.uPixFmt == 0x601 || f.uPixFmt == 0x605) ? f.iWidth / 2 : (f.iWidth & ~1);
    const int rows[3] = {f.iHeight, f.iHeight / 2, f.iHeight / 2};
    const int cols[3] = {f.iWidth, cw, cw};
    for (int i = 0; i < 3; ++i) {
      if (p[i].empty()) continue;
      for (int y = 0; y < rows[i]; ++y)
        if (std::memcmp(p[i].data() + static_cast<size_t>(y) * f.iPitch[i],
                        o.p[i].data() + static_cast<size_t>(y) * o.f.iPitch[i], cols[i]) != 0)
          return false;
    }
    return true;
  }
  cv::Mat Plane(int i, int cols, int rows) { return cv::Mat(rows, cols, CV_8UC1, p[i].data(), f.iPitch[i]); }
};

// Luma w x h (pitch w + pad); 0x801/0x802: one interleaved plane of h / 2
// rows of w bytes (+ pad); 0x601: two planes w / 2 x h / 2 (+ pad).
inline Frame MakeFrame(u32 fmt, int w, int h, uint32_t seed, int pad = 3) {
  Frame fr;
  fr.f.uPixFmt = fmt;
  fr.f.iWidth = w;
  fr.f.iHeight = h;
  cv::RNG rng(seed);
  auto fill = [&](int i, int rowBytes, int rows) {
    fr.f.iPitch[i] = rowBytes + pad;
    fr.p[i].resize(static_cast<size_t>(fr.f.iPitch[i]) * rows);
    for (auto& b : fr.p[i]) b = static_cast<uint8_t>(rng.uniform(0, 256));
    fr.f.pu8Plane[i] = fr.p[i].data();
  };
  fill(0, w, h);
  if (fmt == 0x801 || fmt == 0x802) fill(1, w & ~1, h / 2);
  if (fmt == 0x601 || fmt == 0x605) {
    fill(1, w / 2, h / 2);
    fill(2, w / 2, h / 2);
  }
  return fr;
}

// A smooth scene (gradients and a disc) plus Gaussian noise of sigma, in an
// 8-bit w x h Mat; the clean scene in *clean when given. grain > 0 blurs the
// noise with a Gaussian of that sigma first (and rescales it to sigma), as
// fused and demosaiced frames carry it: coarse blotches rather than speckle.
inline cv::Mat NoisyScene(int w, int h, double sigma, uint32_t seed, cv::Mat* clean = nullptr, double grain = 0) {
  cv::Mat c(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 60 + 100.0 * x / w + 40.0 * std::sin(y * 0.05);
      const double dx = x - w * 0.6, dy = y - h * 0.4;
      if (dx * dx + dy * dy < (h * 0.2) * (h * 0.2)) v = 210;
      if (x > w / 5 && x < w / 3 && y > h / 2) v = 30;
      c.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v);
    }
  cv::Mat n(h, w, CV_32F);
  cv::RNG rng(seed);
  rng.fill(n, cv::RNG::NORMAL, 0, sigma);
  if (grain > 0) {
    cv::GaussianBlur(n, n, cv::Size(0, 0), grain);
    cv::Scalar mean, sd;
    cv::meanStdDev(n, mean, sd);
    n *= sigma / sd[0];
  }
  cv::Mat cf;
  c.convertTo(cf, CV_32F);
  cv::Mat out;
  cv::Mat(cf + n).convertTo(out, CV_8U);
  if (clean) *clean = c;
  return out;
}

// cv::fastNlMeansDenoising, looked up at run time in OpenCV's photo module
// (the test programs link only core and imgproc). False when the module is
// not installed.
inline bool NlMeans(const cv::Mat& src, cv::Mat& dst, float h, int window, int search) {
  using Fn = void (*)(const cv::_InputArray&, const cv::_OutputArray&, float, int, int);
  static Fn fn = [] {
    void* lib = dlopen("libopencv_photo.so.406", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) lib = dlopen("libopencv_photo.so", RTLD_NOW | RTLD_GLOBAL);
    return lib ? reinterpret_cast<Fn>(
                     dlsym(lib, "_ZN2cv20fastNlMeansDenoisingERKNS_11_InputArrayERKNS_12_OutputArrayEfii"))
               : nullptr;
  }();
  if (!fn) return false;
  fn(src, dst, h, window, search);
  return true;
}

// A memory manager over a heap block: what a call took from it and did not
// give back shows as used bytes (the process heap is left to LeakSanitizer).
struct Arena {
  std::vector<uint8_t> block;
  MemHandle h;
  explicit Arena(size_t n) : block(n), h(MMemMgrCreate(block.data(), n)) {}
  ~Arena() { MMemMgrDestroy(h); }
  size_t Used() const {
    size_t used = 0, largest = 0;
    MMemMgrGetInfo(h, &used, &largest);
    return used;
  }
};

inline double Psnr(const cv::Mat& a, const cv::Mat& b) { return cv::PSNR(a, b); }

}  // namespace dnref

#endif
