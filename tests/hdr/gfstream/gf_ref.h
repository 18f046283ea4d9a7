// Test frames of exact size and a brute-force evaluation of the streaming
// guided filter's rule: every coefficient from its clamped window summed
// directly, every output from the coefficient window clamped to the band.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/vl_types.h"

namespace gftest {

// A frame whose planes are heap blocks ending right after their last row's
// bytes (AddressSanitizer sees any read past them).
struct Frame {
  ImageFrame f{};
  std::vector<std::unique_ptr<u8[]>> planes;
  size_t bytes[4] = {0, 0, 0, 0};
};

inline int Bpp(u32 fmt) { return (fmt == 0x201 || fmt == 0x401) ? 3 : 1; }

// Planes of fmt (0x701, 0x604, 0x801, 0x802, 0x201, 0x401) with pitch rowBytes + pad.
inline Frame MakeFrame(u32 fmt, int w, int h, uint32_t seed, int pad = 3) {
  Frame fr;
  fr.f.uPixFmt = fmt;
  fr.f.iWidth = w;
  fr.f.iHeight = h;
  int n = 1, rows[3] = {h, 0, 0}, rb[3] = {Bpp(fmt) * w, 0, 0};
  if (fmt == 0x604) { n = 3; rows[1] = rows[2] = h; rb[1] = rb[2] = w; }
  if (fmt == 0x801 || fmt == 0x802) { n = 2; rows[1] = h / 2; rb[1] = w & ~1; }
  cv::RNG rng(seed);
  for (int p = 0; p < n; ++p) {
    const int pitch = rb[p] + pad;
    const size_t bytes = size_t(pitch) * (rows[p] - 1) + rb[p];
    fr.planes.emplace_back(new u8[bytes]);
    u8* d = fr.planes.back().get();
    // Smooth ramps, noise and saturated blocks, so that windows of every
    // kind (flat, edged, all 0, all 255) occur.
    for (int y = 0; y < rows[p]; ++y)
      for (int x = 0; x < pitch && size_t(y) * pitch + x < bytes; ++x) {
        int v = (x * 7 + y * 5 + p * 40) % 256 + rng.uniform(-20, 21);
        if (((x / 9) + (y / 7) + p) % 5 == 0) v = 0;
        if (((x / 11) + (y / 6) + p) % 7 == 0) v = 255;
        d[size_t(y) * pitch + x] = u8(std::min(255, std::max(0, v)));
      }
    fr.f.pu8Plane[p] = d;
    fr.f.iPitch[p] = pitch;
    fr.bytes[p] = bytes;
  }
  return fr;
}

inline Frame Clone(const Frame& s) {
  Frame fr;
  fr.f = s.f;
  for (size_t p = 0; p < s.planes.size(); ++p) {
    fr.planes.emplace_back(new u8[s.bytes[p]]);
    std::copy(s.planes[p].get(), s.planes[p].get() + s.bytes[p], fr.planes.back().get());
    fr.f.pu8Plane[p] = fr.planes.back().get();
    fr.bytes[p] = s.bytes[p];
  }
  return fr;
}

inline bool SameBytes(const Frame& a, const Frame& b) {
  for (size_t p = 0; p < a.planes.size(); ++p)
    if (!std::equal(a.planes[p].get(), a.planes[p].get() + a.bytes[p], b.planes[p].get())) return false;
  return true;
}

// Channel c of a frame as a plane (the streaming filter's binding).
inline cv::Mat Channel(const ImageFrame& f, int c) {
  const u32 fmt = f.uPixFmt;
  int plane = 0, step = 1, off = 0, d = 1;
  if ((fmt == 0x801 || fmt == 0x802) && c > 0) { plane = 1; step = 2; off = c - 1; d = 2; }
  if (fmt == 0x604) plane = c;
  if (fmt == 0x201 || fmt == 0x401) { step = 3; off = c; }
  cv::Mat m(f.iHeight / d, f.iWidth / d, CV_8UC1);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<u8>(y, x) = f.pu8Plane[plane][size_t(y) * f.iPitch[plane] + x * step + off];
  return m;
}

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline void CoefRule(long long Sp, long long SI, long long SIp, long long SII, int N, double eps, int* A, int* B) {
  if (Sp <= 0 || Sp >= 255LL * N) {
    *A = 0;
    *B = int(Sp * 16 / N);
    return;
  }
  const double inv = 1.0 / N, mI = SI * inv, mp = Sp * inv;
  const double a = (SIp * inv - mI * mp) / (SII * inv - mI * mI + eps), b = mp - a * mI;
  *A = a > 32.0 ? 32768 : (a < -32.0 ? -32768 : int(a * 1024));
  *B = b > 4096.0 ? 65536 : (b < -4096.0 ? -65536 : int(b * 16));
}

// Window means (ma, mb) of every pixel of `band` (plane coordinates) of the
// streaming rule; I and P are whole planes.
template <typename PT>
void RefMeans(const cv::Mat& I, const cv::Mat& P, cv::Rect band, int r, double eps, std::vector<int>* ma,
              std::vector<int>* mb) {
  const int N = (2 * r + 1) * (2 * r + 1);
  std::vector<int> A(size_t(band.area())), B(size_t(band.area()));
  for (int y = 0; y < band.height; ++y)
    for (int x = 0; x < band.width; ++x) {
      long long Sp = 0, SI = 0, SIp = 0, SII = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const int yy = Clamp(band.y + y + dy, 0, I.rows - 1), xx = Clamp(band.x + x + dx, 0, I.cols - 1);
          const long long iv = I.at<u8>(yy, xx), pv = P.at<PT>(yy, xx);
          Sp += pv; SI += iv; SIp += iv * pv; SII += iv * iv;
        }
      CoefRule(Sp, SI, SIp, SII, N, eps, &A[size_t(y) * band.width + x], &B[size_t(y) * band.width + x]);
    }
  ma->assign(size_t(band.area()), 0);
  mb->assign(size_t(band.area()), 0);
  for (int y = 0; y < band.height; ++y)
    for (int x = 0; x < band.width; ++x) {
      long long SA = 0, SB = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const size_t k = size_t(Clamp(y + dy, 0, band.height - 1)) * band.width + Clamp(x + dx, 0, band.width - 1);
          SA += A[k];
          SB += B[k];
        }
      (*ma)[size_t(y) * band.width + x] = int(SA / N);
      (*mb)[size_t(y) * band.width + x] = int(SB / N);
    }
}

// The 8-bit output of one band written into `out` (a plane of I's size).
inline void RefBand(const cv::Mat& I, const cv::Mat& P, cv::Rect band, int r, double eps, cv::Mat& out) {
  std::vector<int> ma, mb;
  RefMeans<u8>(I, P, band, r, eps, &ma, &mb);
  for (int y = 0; y < band.height; ++y)
    for (int x = 0; x < band.width; ++x) {
      const size_t k = size_t(y) * band.width + x;
      const int v = (ma[k] * I.at<u8>(band.y + y, band.x + x) + 64 * mb[k]) >> 10;
      out.at<u8>(band.y + y, band.x + x) = u8(Clamp(v, 0, 255));
    }
}

}  // namespace gftest
