// Brute-force references of the semi-global aggregation, the winner
// selection, the other view's disparities and the left-right check, written
// from their defining rules with whole-volume arrays.
#ifndef VORLUNE_TESTS_REFOCUS_STEREO_SGM_ORACLE_H
#define VORLUNE_TESTS_REFOCUS_STEREO_SGM_ORACLE_H

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/vl_types.h"
#include "support/fixtures.h"

namespace sgmtest {

struct Inputs {
  int H = 0, W = 0, D = 0;
  int costPitch = 0;   // bytes, padded
  int guidePitch = 0;  // bytes, padded
  std::vector<u8> cost;
  std::vector<u8> guide;
  std::vector<u8> guideBordered;  // (W + 2) x (H + 2), random border
};

// guideKind: 0 random, 1 constant, 2 a few levels with steps of 20 or more.
inline Inputs MakeInputs(int H, int W, int D, int ceiling, int guideKind, uint32_t seed) {
  Inputs in;
  in.H = H;
  in.W = W;
  in.D = D;
  in.costPitch = W * D + 9;
  in.guidePitch = W + 3;
  const std::vector<u8> rc = vltest::RandomBytes(size_t(in.costPitch) * H, seed);
  in.cost.resize(rc.size());
  for (size_t i = 0; i < rc.size(); ++i) {
    // Low costs are frequent so that ties and zero sums occur.
    const int r = rc[i];
    in.cost[i] = u8(r < 64 ? r % 4 : r % (ceiling + 1));
  }
  const std::vector<u8> rg = vltest::RandomBytes(size_t(in.guidePitch) * H, seed ^ 0x9E3779B9u);
  in.guide.resize(rg.size());
  static const u8 levels[4] = {0, 30, 90, 200};
  for (size_t i = 0; i < rg.size(); ++i) {
    in.guide[i] = guideKind == 0 ? rg[i] : guideKind == 1 ? u8(117) : u8(levels[rg[i] % 4] + (rg[i] >> 6));
  }
  in.guideBordered = vltest::RandomBytes(size_t(W + 2) * (H + 2), seed + 1);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) in.guideBordered[size_t(y + 1) * (W + 2) + x + 1] = in.guide[size_t(y) * in.guidePitch + x];
  }
  return in;
}

inline int Penalty(int g, int p1, int p2) {
  if (g <= 2) return p2;
  if (g <= 7) return p1 + (3 * (p2 - p1)) / 4;
  if (g <= 19) return p1 + (p2 - p1) / 2;
  return p1 + (p2 - p1) / 4;
}

// Path costs of one direction (0 left to right, 1 right to left, 2 top to
// bottom, 3 bottom to top), H x W x D, compact.
inline std::vector<int> OracleDirection(int dir, const Inputs& in, int p1, int p2, int cap) {
  const int H = in.H, W = in.W, D = in.D;
  std::vector<int> L(size_t(H) * W * D, 0);
  auto at = [&](int y, int x) { return L.data() + (size_t(y) * W + x) * D; };
  auto cost = [&](int y, int x, int d) { return int(in.cost[size_t(y) * in.costPitch + size_t(x) * D + d]); };
  auto I = [&](int y, int x) { return int(in.guide[size_t(y) * in.guidePitch + x]); };
  auto visit = [&](int y, int x, int qy, int qx, bool first) {
    int* lp = at(y, x);
    if (first) {
      for (int d = 0; d < D; ++d) lp[d] = cost(y, x, d);
      return;
    }
    const int* lq = at(qy, qx);
    int m = lq[0];
    for (int k = 1; k < D; ++k) m = std::min(m, lq[k]);
    const int J = std::min(m + Penalty(std::abs(I(y, x) - I(qy, qx)), p1, p2), cap);
    for (int d = 0; d < D; ++d) {
      const int lo = d > 0 ? std::min(lq[d - 1] + p1, cap) : cap;
      const int hi = d < D - 1 ? std::min(lq[d + 1] + p1, cap) : cap;
      lp[d] = cost(y, x, d) + std::min(std::min(lq[d], lo), std::min(hi, J)) - m;
    }
  };
  for (int yy = 0; yy < H; ++yy) {
    for (int xx = 0; xx < W; ++xx) {
      switch (dir) {
        case 0: visit(yy, xx, yy, xx - 1, xx == 0); break;
        case 1: visit(yy, W - 1 - xx, yy, W - xx, xx == 0); break;
        case 2: visit(yy, xx, yy - 1, xx, yy == 0); break;
        default: visit(H - 1 - yy, xx, H - yy, xx, yy == 0); break;
      }
    }
  }
  return L;
}

struct AggCase {
  int H, W, D, p1, p2, ceiling, guideKind, u8Paths, u8Sum;
};

// Penalty rows of the matcher's modes and disparity counts that are not
// multiples of 8 or 16; odd and small heights.
inline std::vector<AggCase> AggCases() {
  return {
      {7, 9, 13, 4, 12, 24, 0, 1, 1},    {7, 9, 13, 4, 12, 24, 0, 1, 0},   {7, 9, 13, 4, 12, 24, 0, 0, 0},
      {9, 8, 37, 10, 40, 62, 2, 1, 0},   {9, 8, 37, 10, 40, 62, 2, 0, 0},  {6, 7, 64, 20, 80, 158, 2, 1, 0},
      {5, 6, 100, 8, 24, 48, 0, 1, 0},   {5, 6, 100, 20, 80, 190, 2, 0, 0}, {3, 12, 16, 4, 12, 24, 1, 1, 1},
      {1, 15, 13, 4, 12, 24, 0, 1, 1},   {2, 7, 37, 8, 36, 62, 0, 0, 0},   {11, 3, 5, 4, 12, 24, 2, 1, 1},
      {13, 10, 24, 4, 12, 24, 0, 1, 1},  {4, 1, 9, 4, 12, 24, 0, 0, 0},
  };
}

// ---- selection, other view, left-right check ----

struct SelectResult {
  std::vector<int> raw, cons, other, conf;  // H x width
};

// S: H x width x D sums (compact). widest: 255 or 32767 (the sum width).
inline SelectResult OracleSelect(const std::vector<int>& S, int H, int width, int D, int dmin, int tol, int fullWidth,
                                 const std::vector<i16>& f2w, const std::vector<i16>& w2f, int widest) {
  SelectResult r;
  const size_t n = size_t(H) * width;
  r.raw.assign(n, 0);
  r.cons.assign(n, 0);
  r.other.assign(n, 0);
  r.conf.assign(n, 0);
  auto s = [&](int y, int x, int d) { return S[(size_t(y) * width + x) * D + d]; };
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < width; ++x) {
      int d1 = 0;
      for (int d = 1; d < D; ++d) {
        if (s(y, x, d) < s(y, x, d1)) d1 = d;
      }
      const int best = s(y, x, d1);
      int second = widest;
      for (int d = 0; d < D; ++d) {
        if (d < d1 - 1 || d > d1 + 1) second = std::min(second, s(y, x, d));
      }
      int c = 0;
      if (best != 0 && second != 0) c = std::min((second - best) * 16384 / best, 16384);
      const size_t o = size_t(y) * width + x;
      r.raw[o] = r.cons[o] = 16 * (dmin + D - 1 - d1);
      r.conf[o] = c;
    }
    // Other view: candidates dmin + j whose reference column x + dmin + j
    // lies in the view; the largest disparity wins ties.
    for (int k = 0; k < width; ++k) {
      const int x = w2f[k];
      int bestCost = widest, jBest = -1;
      for (int j = D - 1; j >= 0; --j) {
        const int xr = x + dmin + j;
        if (xr < 0 || xr >= fullWidth) continue;
        const int c = s(y, f2w[xr], D - 1 - j);
        if (c < bestCost) {
          bestCost = c;
          jBest = j;
        }
      }
      r.other[size_t(y) * width + k] = jBest < 0 ? 16 * (dmin - 1) : 16 * (jBest + dmin);
    }
    for (int k = 0; k < width; ++k) {
      const size_t o = size_t(y) * width + k;
      const int X = w2f[k];
      const int dl = r.raw[o] >> 4;
      const int xr = X - dl;
      if (xr < 0 || xr >= fullWidth) {
        r.cons[o] = 16 * (dmin - 2);
        continue;
      }
      const int dr = r.other[size_t(y) * width + f2w[xr]] >> 4;
      if (std::abs(dr - dl) <= tol) continue;
      bool claimed = false;
      for (int j = 0; j < D && !claimed; ++j) {
        const int p = X - dmin - j;
        if (p >= 0 && p < fullWidth && (r.other[size_t(y) * width + f2w[p]] >> 4) == dmin + j) claimed = true;
      }
      r.cons[o] = claimed ? 16 * (dmin - 3) : 16 * (dmin - 2);
    }
  }
  return r;
}

}  // namespace sgmtest

#endif
