// Colour exposure brackets made from real photographs for the front-end
// tests: the photo in linear light, exposures 1:4:16 (mid, dark, bright),
// clipped at white, shot and read noise at ISO 400 (seeded), each frame
// shifted by a known whole-pixel offset or warped by a known homography, an
// optional patch moving between frames, then encoded into each input format
// the front end accepts. Exposure and noise are the two-frame bracket
// maker's (tools/hdr/hdr_bracket.h); buffers are of exact size.
#ifndef VORLUNE_TESTS_HDRFRONT_CTX_PHOTO_BRACKET_H
#define VORLUNE_TESTS_HDRFRONT_CTX_PHOTO_BRACKET_H

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_bracket.h"
#include "hdr/hdr_image.h"

namespace photobracket {

struct PhotoFile {
  const char* name;
  const char* path;
};

inline const std::array<PhotoFile, 3>& Photos() {
  static const std::array<PhotoFile, 3> p = {{
      {"aloeL", "/usr/share/doc/opencv-doc/examples/data/aloeL.jpg"},
      {"building", "/usr/share/doc/opencv-doc/examples/data/building.jpg"},
      {"coffee", "/usr/lib/python3/dist-packages/skimage/data/coffee.png"},
  }};
  return p;
}

// Linear-light colour scene (CV_64FC3, BGR) of the photo at w x h.
inline cv::Mat LinearScene(const std::string& path, int w, int h) {
  cv::Mat img = cv::imread(path, cv::IMREAD_COLOR), r;
  if (img.empty()) return cv::Mat();
  cv::resize(img, r, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  cv::Mat lin(h, w, CV_64FC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b p = r.at<cv::Vec3b>(y, x);
      lin.at<cv::Vec3d>(y, x) = cv::Vec3d(bracket::SrgbDecode(p[0] / 255.0), bracket::SrgbDecode(p[1] / 255.0),
                                          bracket::SrgbDecode(p[2] / 255.0));
    }
  return lin;
}

constexpr double kGain[3] = {1.0, 0.25, 4.0};  // mid, dark, bright: 1:4:16
constexpr int kIso = 400;

struct Bracket {
  int w = 0, h = 0;
  cv::Mat bgr[3];      // 8-bit sRGB frames after exposure and noise
  cv::Rect patch[3];   // where the moving patch is in each frame (empty: none)
};

// Frame k sees the scene moved by (sx[k], sy[k]) whole pixels (content at x
// appears at x + sx), or, where H[k] is given, at H[k] * x (reference point
// to frame point). The patch, when asked for, moves 3 patch widths across the
// bracket independently of the camera.
inline Bracket Make(const cv::Mat& lin, const int sx[3], const int sy[3], bool patch, uint32_t seed,
                    const cv::Matx33d* H = nullptr, int frames = 3) {
  Bracket b;
  b.w = lin.cols;
  b.h = lin.rows;
  const int ps = std::max(8, b.w / 16);
  for (int k = 0; k < frames; ++k) {
    cv::Mat f;
    if (H && k > 0) {
      cv::warpPerspective(lin, f, cv::Mat(H[k]), lin.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    } else if (sx[k] || sy[k]) {
      const cv::Mat T = (cv::Mat_<double>(2, 3) << 1, 0, sx[k], 0, 1, sy[k]);
      cv::warpAffine(lin, f, T, lin.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    } else {
      f = lin.clone();
    }
    if (patch) {
      b.patch[k] = cv::Rect(b.w / 5 + k * ps, b.h / 2, ps, ps);
      f(b.patch[k]).setTo(cv::Scalar(0.02, 0.3, 0.02));
    }
    b.bgr[k] = bracket::Expose(f, kGain[k], kIso, seed + k);
  }
  return b;
}

// One encoded frame; the planes are exact-size heap buffers.
struct Encoded {
  std::vector<uint8_t> p[3];
  std::vector<uint16_t> bayer;
  ImageFrame f{};
};

inline uint8_t Sat(double v) { return static_cast<uint8_t>(std::lround(std::min(std::max(v, 0.0), 255.0))); }

// Full-range BT.601 chroma (U, V) of an 8-bit BGR pixel pair or block mean.
inline void ChromaMean(const cv::Mat& bgr, int x0, int y0, int bw, int bh, double* u, double* v) {
  *u = *v = 0;
  for (int y = y0; y < y0 + bh; ++y)
    for (int x = x0; x < x0 + bw; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      const double Y = 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
      *u += 0.564 * (p[0] - Y) / (bw * bh);
      *v += 0.713 * (p[2] - Y) / (bw * bh);
    }
  *u += 128;
  *v += 128;
}

// Formats the front end's preparation accepts.
inline const std::vector<uint32_t>& Formats() {
  static const std::vector<uint32_t> f = {0x801, 0x802, 0x803, 0x501, 0x601, 0x603, 0xD01, 0xD02, 0xD03, 0xD04};
  return f;
}

// rawMax: the largest raw sample of the mosaic formats (4095 for a 12-bit
// range, 1023 for the 10-bit samples the raw converter takes).
inline Encoded Encode(const cv::Mat& bgr, uint32_t fmt, double rawMax = 4095.0) {
  Encoded e;
  const int w = bgr.cols, h = bgr.rows;
  e.f.uPixFmt = fmt;
  e.f.iWidth = w;
  e.f.iHeight = h;
  const size_t n = static_cast<size_t>(w) * h;
  if (fmt >= 0xD01 && fmt <= 0xD04) {
    // Linear mosaic up to rawMax; the colour at each of the four sites by pattern.
    static const int kSite[4][4] = {{2, 1, 1, 0}, {1, 2, 0, 1}, {1, 0, 2, 1}, {0, 1, 1, 2}};  // BGR channel
    e.bayer.resize(n);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int c = kSite[fmt - 0xD01][(y & 1) * 2 + (x & 1)];
        e.bayer[static_cast<size_t>(y) * w + x] =
            static_cast<uint16_t>(std::lround(rawMax * bracket::SrgbDecode(bgr.at<cv::Vec3b>(y, x)[c] / 255.0)));
      }
    e.f.pu8Plane[0] = reinterpret_cast<uint8_t*>(e.bayer.data());
    e.f.iPitch[0] = 2 * w;
    return e;
  }
  const std::vector<uint8_t> nv21 = bracket::ToNv21(bgr);
  const uint8_t* Y = nv21.data();
  if (fmt == 0x801 || fmt == 0x802 || fmt == 0x601) {
    const uint8_t* vu = nv21.data() + n;
    e.p[0].assign(Y, Y + n);
    if (fmt == 0x601) {
      e.p[1].resize(n / 4);
      e.p[2].resize(n / 4);
      for (size_t i = 0; i < n / 4; ++i) {
        e.p[1][i] = vu[2 * i + 1];
        e.p[2][i] = vu[2 * i];
      }
      e.f.iPitch[0] = w;
      e.f.iPitch[1] = e.f.iPitch[2] = w / 2;
    } else {
      e.p[1].assign(vu, vu + n / 2);
      if (fmt == 0x801)
        for (size_t i = 0; i < n / 2; i += 2) std::swap(e.p[1][i], e.p[1][i + 1]);
      e.f.iPitch[0] = e.f.iPitch[1] = w;
    }
  } else {
    // 4:2:2: chroma of horizontal pairs.
    std::vector<uint8_t> U(n / 2), V(n / 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w / 2; ++x) {
        double u, v;
        ChromaMean(bgr, 2 * x, y, 2, 1, &u, &v);
        U[static_cast<size_t>(y) * (w / 2) + x] = Sat(u);
        V[static_cast<size_t>(y) * (w / 2) + x] = Sat(v);
      }
    if (fmt == 0x501) {
      e.p[0].resize(2 * n);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) {
          uint8_t* q = &e.p[0][static_cast<size_t>(y) * 2 * w + 4 * x];
          q[0] = Y[static_cast<size_t>(y) * w + 2 * x];
          q[1] = U[static_cast<size_t>(y) * (w / 2) + x];
          q[2] = Y[static_cast<size_t>(y) * w + 2 * x + 1];
          q[3] = V[static_cast<size_t>(y) * (w / 2) + x];
        }
      e.f.iPitch[0] = 2 * w;
    } else if (fmt == 0x803) {
      e.p[0].assign(Y, Y + n);
      e.p[1].resize(n);
      for (size_t i = 0; i < n / 2; ++i) {
        e.p[1][2 * i] = U[i];
        e.p[1][2 * i + 1] = V[i];
      }
      e.f.iPitch[0] = e.f.iPitch[1] = w;
    } else {  // 0x603
      e.p[0].assign(Y, Y + n);
      e.p[1] = U;
      e.p[2] = V;
      e.f.iPitch[0] = w;
      e.f.iPitch[1] = e.f.iPitch[2] = w / 2;
    }
  }
  for (int i = 0; i < 3; ++i)
    if (!e.p[i].empty()) e.f.pu8Plane[i] = e.p[i].data();
  return e;
}

}  // namespace photobracket

#endif
