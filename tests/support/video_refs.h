// Brute-force references of the video engine's kernels, written from their
// rules, for the kernel tests and the render tests.
#ifndef VORLUNE_TESTS_SUPPORT_VIDEO_REFS_H
#define VORLUNE_TESTS_SUPPORT_VIDEO_REFS_H

#include <algorithm>
#include <opencv2/core.hpp>

namespace vltest {

inline int VAvg2(int a, int b) { return (a + b + 1) >> 1; }
inline int VAvg4(int a, int b, int c, int d) { return (a + b + c + d + 2) >> 2; }

struct AxisPos {
  int index, weight;
};

// The axis rule in single precision: p = (src / dst) * (x + 0.5) - 0.5.
inline AxisPos AxisEntry(int x, int src, int dst) {
  const float scale = (float)src / (float)dst;
  const float p = ((float)x + 0.5f) * scale - 0.5f;
  int i = (int)p;
  const float f = p - (float)i;
  int w = f < 0.0f ? 0 : (int)(f * 128.0f + 0.5f);
  if (f < 0.0f) i = 0;
  if (i >= src - 1) return {src - 1, 0};
  return {i, w};
}

// Brute force of the resize: the horizontal value 128 * s[i] + w * (s[i+1] -
// s[i]) of each of the two source rows, then the vertical rule.
inline cv::Mat BruteResize(const cv::Mat& s, cv::Size d) {
  const int cn = s.channels();
  cv::Mat o(d, s.type());
  for (int y = 0; y < d.height; ++y) {
    const AxisPos ey = AxisEntry(y, s.rows, d.height);
    for (int x = 0; x < d.width; ++x) {
      const AxisPos ex = AxisEntry(x, s.cols, d.width);
      for (int c = 0; c < cn; ++c) {
        auto h = [&](int r) {
          const uint8_t* p = s.ptr<uint8_t>(r);
          const int a = p[ex.index * cn + c];
          if (ex.weight == 0) return 128 * a;
          return 128 * a + ex.weight * (p[(ex.index + 1) * cn + c] - a);
        };
        const int A = h(ey.index);
        int v;
        if (ey.weight > 0 && ey.index < s.rows - 1)
          v = (128 * A + ey.weight * (h(ey.index + 1) - A) + 8192) >> 14;
        else
          v = (A + 64) >> 7;
        o.ptr<uint8_t>(y)[x * cn + c] = (uint8_t)v;
      }
    }
  }
  return o;
}

// Mid-point doubling of each channel into 2W x 2H: with the right and lower
// neighbours clamped to the last column and row, the four rules give the
// doubled edges too.
inline cv::Mat BruteMid(const cv::Mat& s) {
  const int cn = s.channels(), W = s.cols, H = s.rows;
  cv::Mat o(2 * H, 2 * W, s.type());
  for (int r = 0; r < H; ++r)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < cn; ++c) {
        auto v = [&](int rr, int xx) { return (int)s.ptr<uint8_t>(std::min(rr, H - 1))[std::min(xx, W - 1) * cn + c]; };
        const int a = v(r, x), b = v(r, x + 1), cc = v(r + 1, x), d = v(r + 1, x + 1);
        o.ptr<uint8_t>(2 * r)[2 * x * cn + c] = (uint8_t)a;
        o.ptr<uint8_t>(2 * r)[(2 * x + 1) * cn + c] = (uint8_t)VAvg2(a, b);
        o.ptr<uint8_t>(2 * r + 1)[2 * x * cn + c] = (uint8_t)(r < H - 1 ? VAvg2(a, cc) : a);
        o.ptr<uint8_t>(2 * r + 1)[(2 * x + 1) * cn + c] = (uint8_t)(r < H - 1 ? VAvg4(a, b, cc, d) : VAvg2(a, b));
      }
  return o;
}

// The (2r + 1)-square mean with the edges repeated, ((sum * f) + 2^21) >> 22.
inline cv::Mat BruteBoxMean(const cv::Mat& s, int r) {
  const int W = s.cols, H = s.rows, side = 2 * r + 1;
  const unsigned f = (1u << 22) / (unsigned)(side * side);
  cv::Mat o(H, W, CV_8UC1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      unsigned sum = 0;
      for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i)
          sum += s.at<uint8_t>(std::min(std::max(y + j, 0), H - 1), std::min(std::max(x + i, 0), W - 1));
      o.at<uint8_t>(y, x) = (uint8_t)((sum * f + (1u << 21)) >> 22);
    }
  return o;
}

}  // namespace vltest

#endif
