// Still-image test helpers: two-plane frames made from BGR images, the aloe
// stereo pair of the opencv-doc package, a synthetic pair with known depth
// layers, a rank correlation, and a transcript of the refocus engine's log.
#ifndef VORLUNE_TESTS_SUPPORT_STILL_FRAMES_H
#define VORLUNE_TESTS_SUPPORT_STILL_FRAMES_H

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vl_types.h"
#include "support/rank_stats.h"

namespace vltest {

// A 0x802 (V first) or 0x801 (U first) frame owning its planes; pitches are
// the width plus `pad`.
struct NvFrame {
  ImageFrame frame{};
  std::vector<u8> luma, chroma;
  cv::Mat Y() const { return cv::Mat(frame.iHeight, frame.iWidth, CV_8UC1, frame.pu8Plane[0], frame.iPitch[0]); }
};

inline NvFrame NvFromBgr(const cv::Mat& bgr, u32 fmt = PIXFMT_NV21, int pad = 0) {
  const int W = bgr.cols & ~1, H = bgr.rows & ~1;
  cv::Mat i420;
  cv::cvtColor(bgr(cv::Rect(0, 0, W, H)), i420, cv::COLOR_BGR2YUV_I420);
  NvFrame f;
  const int pitch = W + pad;
  f.luma.assign(static_cast<size_t>(pitch) * H, 0);
  f.chroma.assign(static_cast<size_t>(pitch) * (H / 2), 0);
  for (int y = 0; y < H; ++y) std::copy(i420.ptr(y), i420.ptr(y) + W, f.luma.data() + y * pitch);
  const u8* U = i420.data + W * H;
  const u8* V = U + W * H / 4;
  const bool vFirst = fmt == PIXFMT_NV21;
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      u8* p = f.chroma.data() + y * pitch + 2 * x;
      p[0] = vFirst ? V[y * (W / 2) + x] : U[y * (W / 2) + x];
      p[1] = vFirst ? U[y * (W / 2) + x] : V[y * (W / 2) + x];
    }
  f.frame.uPixFmt = fmt;
  f.frame.iWidth = W;
  f.frame.iHeight = H;
  f.frame.pu8Plane[0] = f.luma.data();
  f.frame.pu8Plane[1] = f.chroma.data();
  f.frame.iPitch[0] = f.frame.iPitch[1] = pitch;
  return f;
}

// BGR image of a two-plane frame.
inline cv::Mat BgrFromNv(const ImageFrame& f) {
  const int W = f.iWidth, H = f.iHeight;
  cv::Mat nv(H * 3 / 2, W, CV_8UC1);
  for (int y = 0; y < H; ++y) std::copy(f.pu8Plane[0] + y * f.iPitch[0], f.pu8Plane[0] + y * f.iPitch[0] + W, nv.ptr(y));
  for (int y = 0; y < H / 2; ++y)
    std::copy(f.pu8Plane[1] + y * f.iPitch[1], f.pu8Plane[1] + y * f.iPitch[1] + W, nv.ptr(H + y));
  cv::Mat bgr;
  cv::cvtColor(nv, bgr, f.uPixFmt == PIXFMT_NV12 ? cv::COLOR_YUV2BGR_NV12 : cv::COLOR_YUV2BGR_NV21);
  return bgr;
}

struct AloePair {
  bool ok = false;
  cv::Mat left, right, gt;  // BGR, BGR, 8-bit disparity (0 unknown)
};

inline AloePair LoadAloePair() {
  const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
  AloePair a;
  a.left = cv::imread(dir + "aloeL.jpg");
  a.right = cv::imread(dir + "aloeR.jpg");
  a.gt = cv::imread(dir + "aloeGT.png", cv::IMREAD_GRAYSCALE);
  a.ok = !a.left.empty() && !a.right.empty() && !a.gt.empty();
  return a;
}

// A textured scene of three fronto-parallel layers: the background at
// disparity dFar, a band at dMid and a square at dNear (pixels of the left
// view; the right view sees each layer shifted left by its disparity).
// truth receives each pixel's disparity in the left view.
inline void SyntheticLayers(int W, int H, int dFar, int dMid, int dNear, cv::Mat* left, cv::Mat* right,
                            cv::Mat* truth, unsigned seed = 7) {
  cv::RNG rng(seed);
  // Each layer has a colour of its own under its texture, as objects at
  // different depths usually do.
  auto texture = [&](int w, int h, cv::Scalar tint) {
    cv::Mat t(h, w, CV_8UC3);
    rng.fill(t, cv::RNG::UNIFORM, cv::Scalar::all(-60), cv::Scalar::all(60));
    cv::GaussianBlur(t, t, cv::Size(5, 5), 1.2);
    t += tint;
    return t;
  };
  const int pad = dNear + 8;
  cv::Mat far = texture(W + pad, H, cv::Scalar(170, 120, 60)), mid = texture(W + pad, H, cv::Scalar(70, 160, 90)),
          near = texture(W + pad, H, cv::Scalar(60, 80, 190));
  *left = cv::Mat(H, W, CV_8UC3);
  *right = cv::Mat(H, W, CV_8UC3);
  *truth = cv::Mat(H, W, CV_8UC1);
  const cv::Rect band(0, H / 3, W, H / 3);
  const cv::Rect square(W / 2 - H / 6, H / 2 - H / 6, H / 3, H / 3);
  auto layerAt = [&](int x, int y, int* d) -> const cv::Mat& {
    if (square.contains(cv::Point(x, y))) {
      *d = dNear;
      return near;
    }
    if (band.contains(cv::Point(x, y))) {
      *d = dMid;
      return mid;
    }
    *d = dFar;
    return far;
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int d;
      const cv::Mat& t = layerAt(x, y, &d);
      left->at<cv::Vec3b>(y, x) = t.at<cv::Vec3b>(y, x + pad);
      truth->at<u8>(y, x) = static_cast<u8>(d);
    }
  // Right view pixel x shows the scene point at left-view column x + d of
  // the front-most layer that covers it.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int best = -1;
      cv::Vec3b c;
      for (int layer = 0; layer < 3; ++layer) {
        const int d = layer == 0 ? dNear : layer == 1 ? dMid : dFar;
        const int xl = x + d;
        int dd;
        const cv::Mat& t = layerAt(std::min(xl, W - 1), y, &dd);
        if (xl < W && dd == d) {
          c = t.at<cv::Vec3b>(y, xl + pad);
          best = d;
          break;
        }
        if (xl >= W && layer == 2) {
          c = far.at<cv::Vec3b>(y, std::min(xl + pad, W + pad - 1));
          best = d;
        }
      }
      if (best < 0) c = far.at<cv::Vec3b>(y, std::min(x + dFar + pad, W + pad - 1));
      right->at<cv::Vec3b>(y, x) = c;
    }
}

// Spearman rank correlation of a and b (8-bit, same size) over the pixels
// where mask is non-zero (every pixel without a mask).
inline double Spearman(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat()) {
  std::vector<double> xa, xb;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      if (mask.empty() || mask.at<u8>(y, x)) {
        xa.push_back(a.at<u8>(y, x));
        xb.push_back(b.at<u8>(y, x));
      }
  if (xa.size() < 2) return 0.0;
  return Pearson(MidRanks(xa), MidRanks(xb));
}

// Every line the refocus engine logs while alive (the callback is
// process-wide; one transcript at a time).
class RefocusTranscript {
 public:
  RefocusTranscript() { Lines().clear(); }
  ~RefocusTranscript() { Lines().clear(); }
  static void Sink(const char* tag, const char* format, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof(buf), format, args);
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(std::string(tag) + ": " + buf);
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // The lines without the tag, check lines left out.
  static std::vector<std::string> Steps() {
    std::vector<std::string> out;
    for (const std::string& l : Lines()) {
      const std::string text = l.substr(l.find(": ") + 2);
      if (text.find("Check Time") == std::string::npos) out.push_back(text);
    }
    return out;
  }
};

}  // namespace vltest

#endif
