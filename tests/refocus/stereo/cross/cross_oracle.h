// Brute-force references for the cross-based support stages, written from
// their definitions (no running sums).
#ifndef VORLUNE_TESTS_REFOCUS_STEREO_CROSS_ORACLE_H
#define VORLUNE_TESTS_REFOCUS_STEREO_CROSS_ORACLE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/worker_pool.h"
#include "refocus/stereo/cross_arms.h"
#include "support/fixtures.h"

namespace crosstest {

// Four arm maps with one pitch.
struct Arms {
  int w = 0, h = 0, pitch = 0;
  std::vector<uint8_t> l, r, u, d;
  Arms() = default;
  Arms(int w_, int h_, int pitch_) : w(w_), h(h_), pitch(pitch_) {
    const size_t n = static_cast<size_t>(pitch) * h;
    l.assign(n, 0xEE);
    r.assign(n, 0xEE);
    u.assign(n, 0xEE);
    d.assign(n, 0xEE);
  }
  int L(int x, int y) const { return l[y * pitch + x]; }
  int R(int x, int y) const { return r[y * pitch + x]; }
  int U(int x, int y) const { return u[y * pitch + x]; }
  int D(int x, int y) const { return d[y * pitch + x]; }
};

// Random arms that stay inside the image, at most maxArm long.
inline Arms RandomArms(int w, int h, int pitch, int maxArm, uint32_t seed) {
  Arms a(w, h, pitch);
  std::vector<uint8_t> b = vltest::RandomBytes(4 * static_cast<size_t>(w) * h, seed);
  size_t k = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      a.l[y * pitch + x] = static_cast<uint8_t>(std::min<int>(b[k++] % (maxArm + 1), x));
      a.r[y * pitch + x] = static_cast<uint8_t>(std::min<int>(b[k++] % (maxArm + 1), w - 1 - x));
      a.u[y * pitch + x] = static_cast<uint8_t>(std::min<int>(b[k++] % (maxArm + 1), y));
      a.d[y * pitch + x] = static_cast<uint8_t>(std::min<int>(b[k++] % (maxArm + 1), h - 1 - y));
    }
  return a;
}

// A 3-channel image, pixels at y * pitch + 3 * x.
struct Rgb {
  int w, h, pitch;
  std::vector<uint8_t> px;
  const uint8_t* At(int x, int y) const { return px.data() + y * pitch + 3 * x; }
};

inline int Dist(const uint8_t* a, const uint8_t* b) {
  int m = 0;
  for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(a[c] - b[c]));
  return m;
}

// The arm rule written out for one direction (dx, dy).
inline int OracleArm(const Rgb& im, int x, int y, int dx, int dy, int tau1, int tau2, int L1, int L2) {
  int arm = 0;
  for (int k = 1;; ++k) {
    const int qx = x + k * dx, qy = y + k * dy;
    if (qx < 0 || qy < 0 || qx >= im.w || qy >= im.h || k >= L2) break;
    const int px = qx - dx, py = qy - dy;  // neighbour one step closer to p
    if (Dist(im.At(qx, qy), im.At(px, py)) >= tau1) break;
    if (Dist(im.At(qx, qy), im.At(x, y)) >= (k <= L1 ? tau1 : tau2)) break;
    arm = k;
  }
  return std::min(arm, 255);
}

inline Arms OracleArms(const Rgb& im, int pitch, int tau1, int tau2, int L1, int L2) {
  Arms a(im.w, im.h, pitch);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      a.l[y * pitch + x] = static_cast<uint8_t>(OracleArm(im, x, y, -1, 0, tau1, tau2, L1, L2));
      a.r[y * pitch + x] = static_cast<uint8_t>(OracleArm(im, x, y, 1, 0, tau1, tau2, L1, L2));
      a.u[y * pitch + x] = static_cast<uint8_t>(OracleArm(im, x, y, 0, -1, tau1, tau2, L1, L2));
      a.d[y * pitch + x] = static_cast<uint8_t>(OracleArm(im, x, y, 0, 1, tau1, tau2, L1, L2));
    }
  return a;
}

// Rounded mean of a u8 cost mean: float reciprocal below the last multiple
// of 8 disparities, exact division after it.
inline uint8_t CostMean(uint64_t sum, uint32_t n, int d, int D) {
  if (n == 0) return 0;
  const uint32_t v = static_cast<uint32_t>(sum) + n / 2;
  if (d < (D & ~7)) {
    volatile float r = 1.0f / static_cast<float>(n);
    volatile float p = static_cast<float>(v) * r;
    return static_cast<uint8_t>(static_cast<uint32_t>(p));
  }
  return static_cast<uint8_t>(v / n);
}

// Region sums per disparity and pixel count, vertical-then-horizontal
// (union over the horizontal arm of p of vertical segments) or
// horizontal-then-vertical (union over the vertical arm of horizontal segments).
inline void RegionSums(const std::vector<uint8_t>& cost, int pitch, const Arms& a, int x, int y, int D, bool vh,
                       std::vector<uint64_t>* sums, uint32_t* n) {
  sums->assign(D, 0);
  *n = 0;
  auto add = [&](int xx, int yy) {
    for (int d = 0; d < D; ++d) (*sums)[d] += cost[static_cast<size_t>(yy) * pitch + xx * D + d];
    ++*n;
  };
  if (vh) {
    for (int xx = x - a.L(x, y); xx <= x + a.R(x, y); ++xx)
      for (int yy = y - a.U(xx, y); yy <= y + a.D(xx, y); ++yy) add(xx, yy);
  } else {
    for (int yy = y - a.U(x, y); yy <= y + a.D(x, y); ++yy)
      for (int xx = x - a.L(x, yy); xx <= x + a.R(x, yy); ++xx) add(xx, yy);
  }
}

inline std::vector<uint8_t> CrossMeanOracle(const std::vector<uint8_t>& cost, int pitch, const Arms& a, int w, int h,
                                            int D, bool vh) {
  std::vector<uint8_t> out(cost.size(), 0);
  std::vector<uint64_t> s;
  uint32_t n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      RegionSums(cost, pitch, a, x, y, D, vh, &s, &n);
      for (int d = 0; d < D; ++d) out[static_cast<size_t>(y) * pitch + x * D + d] = CostMean(s[d], n, d, D);
    }
  return out;
}

}  // namespace crosstest

#endif
