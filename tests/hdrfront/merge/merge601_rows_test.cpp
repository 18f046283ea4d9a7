// Warp fetch and colour guard of the three-plane 4:2:0 merge against loops
// written from their rules, on exact-size planes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

#include "hdrfront/merge/hdr_merge_601.h"

namespace {

int Sat8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct Frame {
  int w, h;
  std::vector<u8> y, u, v;  // w * h, (w / 2) * (h / 2)
  Frame(cv::RNG& rng, int w_, int h_) : w(w_), h(h_), y((size_t)w_ * h_), u((size_t)w_ / 2 * (h_ / 2)),
                                        v((size_t)w_ / 2 * (h_ / 2)) {
    for (auto& p : y) p = (u8)rng.uniform(0, 256);
    for (auto& p : u) p = (u8)rng.uniform(0, 256);
    for (auto& p : v) p = (u8)rng.uniform(0, 256);
  }
  int Y(int r, int c) const { return y[(size_t)r * w + c]; }
  int U(int r, int c) const { return u[(size_t)r * (w / 2) + c]; }
  int V(int r, int c) const { return v[(size_t)r * (w / 2) + c]; }
};

HdrFrontContext* WarpCtx() {
  auto* c = static_cast<HdrFrontContext*>(calloc(1, sizeof(HdrFrontContext)));
  c->aiStageConst[4] = 12;  // displacement to 1/16 pixel
  c->aiStageConst[5] = 16;  // displacement to whole pixels
  return c;
}

TEST(Merge601Fetch, WarpGroupFollowsTheBilinearRuleUpToTheLimits) {
  cv::RNG rng(41);
  const int W = 64, H = 24;
  Frame f(rng, W, H);
  HdrFrontContext* c = WarpCtx();
  for (int round = 0; round < 300; ++round) {
    // Displacements in 2^-16 pixel reaching past every edge.
    const int X0 = rng.uniform(-12 * 65536, 12 * 65536), Y0 = rng.uniform(-6 * 65536, 6 * 65536);
    const int dX = rng.uniform(-65536, 65536), dY = rng.uniform(-32768, 32768);
    const int y = rng.uniform(0, H), x0 = 4 * rng.uniform(0, 8), x1 = x0 + 4 * rng.uniform(1, 9);
    std::vector<i16> out(4 * (size_t)(x1 - x0) + 16, -7);
    HdrGain_WarpGroup601(c, W, H, X0, Y0, dX, dY, x0, y, x1, W, W / 2, W / 2, f.y.data(), f.u.data(), f.v.data(),
                         nullptr, nullptr, nullptr, out.data());
    int X = X0, Y = Y0, bad = 0;
    for (int x = x0; x < x1; x += 4, X += dX, Y += dY) {
      const i16* g = &out[4 * (size_t)(x - x0)];
      const int xs = 16 * x - (X >> 12), ys = 16 * y - (Y >> 12);
      int ix = xs >> 4, iy = ys >> 4;
      if (ix < 0) ix = 0;
      if (ix >= W - 4) ix = W - 5;
      if (iy < 0) iy = 0;
      if (iy >= H - 1) iy = H - 2;
      const int fx = xs & 15, fy = ys & 15;
      for (int k = 0; k < 4; ++k) {
        const int a = f.Y(iy, ix + k), b = f.Y(iy, ix + k + 1), cc = f.Y(iy + 1, ix + k), d = f.Y(iy + 1, ix + k + 1);
        const int T = 16 * a + (b - a) * fx, B = 16 * cc + (d - cc) * fx;
        bad += g[2 * k] != (16 * T + (B - T) * fy) >> 8;
      }
      bad += g[1] != f.U(iy >> 1, ix >> 1) || g[3] != f.V(iy >> 1, ix >> 1);
      bad += g[5] != f.U(iy >> 1, (ix >> 1) + 1) || g[7] != f.V(iy >> 1, (ix >> 1) + 1);
      bad += g[8] != -7;  // the second frame's half is not touched
    }
    EXPECT_EQ(bad, 0) << "round " << round;
  }
  free(c);
}

TEST(Merge601Fetch, WarpGroupWithoutDisplacementCopiesTheFrame) {
  // An odd column reads the chroma pair that holds it.
  cv::RNG rng(2);
  const int W = 32, H = 8;
  Frame f(rng, W, H);
  HdrFrontContext* c = WarpCtx();
  std::vector<i16> out(16 * 6);
  HdrGain_WarpGroup601(c, W, H, 0, 0, 0, 0, 4, 5, 28, W, W / 2, W / 2, f.y.data(), f.u.data(), f.v.data(), nullptr,
                       nullptr, nullptr, out.data());
  for (int g = 0; g < 6; ++g) {
    const int x = 4 + 4 * g;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[16 * g + 2 * k], f.Y(5, x + k));
    EXPECT_EQ(out[16 * g + 1], f.U(2, x / 2));
    EXPECT_EQ(out[16 * g + 7], f.V(2, x / 2 + 1));
  }
  // Half a pixel left of an odd start: ix = 2 * 3 + 1 rounds to the pair 3.
  std::vector<i16> o1(16);
  HdrGain_WarpGroup601(c, W, H, -(3 << 16), 0, 0, 0, 4, 5, 8, W, W / 2, W / 2, f.y.data(), f.u.data(), f.v.data(),
                       nullptr, nullptr, nullptr, o1.data());
  EXPECT_EQ(o1[1], f.U(2, 3));
  EXPECT_EQ(o1[0], f.Y(5, 7));
  free(c);
}

// The whole-pixel rule, written out.
void ShiftModel(const Frame& f, const Frame& ref, int dx, int dy, int x0, int y, int x1, std::vector<int>& want) {
  const int W = f.w, H = f.h;
  int sy = y - dy;
  bool inRange = true;
  if (sy < 0) { sy = 0; inRange = false; }
  if (sy >= H) { sy = H - 1; inRange = false; }
  const int cy = sy >> 1;
  for (int x = x0; x < x1; x += 4) {
    int* g = &want[4 * (size_t)(x - x0)];
    int sx = x - dx, s, cc;
    if (inRange && sx >= 0 && sx < W - 3) {
      for (int k = 0; k < 4; ++k) g[2 * k] = f.Y(sy, sx + k);
      cc = sx >> 1;
    } else {
      if (sx < 0) { s = 0; cc = 0; }
      else if (sx >= W - 3) { s = W - 4; cc = (W - 4) >> 1; }
      else { s = sx; cc = sx >> 1; }
      // The reference's block at the matching position, kept inside it.
      const int ry = std::min(std::max(sy + dy, 0), H - 1), rx = std::min(std::max(s + dx, 0), W - 4);
      int sum = 0;
      for (int k = 0; k < 4; ++k) sum += f.Y(sy, s + k) - ref.Y(ry, rx + k);
      for (int k = 0; k < 4; ++k) g[2 * k] = Sat8(ref.Y(y, x + k) + (sum >> 2));
    }
    g[1] = f.U(cy, cc);
    g[3] = f.V(cy, cc);
    g[5] = f.U(cy, cc + 1);
    g[7] = f.V(cy, cc + 1);
  }
}

TEST(Merge601Fetch, ShiftGroupCopiesInsideAndLiftsTheReferenceOutside) {
  cv::RNG rng(8);
  const int W = 48, H = 20;
  Frame f(rng, W, H), ref(rng, W, H);
  HdrFrontContext* c = WarpCtx();
  struct Case { int dx, dy, y; } cases[] = {
      {0, 0, 7},    {3, -2, 9},  {-5, 4, 10}, {6, 0, 3},    // inside, columns leaving at either edge
      {2, 5, 3},    {1, -3, 18}, {0, 19, 0},  {0, -1, 19},  // rows out of range (above / below)
      {50, 0, 5},   {-50, 2, 6}, {7, 40, 1},  {-9, -40, 12}};  // shifts far past the frame
  for (const auto& k : cases) {
    const int x0 = 0, x1 = W;
    std::vector<i16> out(4 * (size_t)W + 16, -3);
    HdrGain_ShiftGroup601(c, W, H, k.dx * 65536, k.dy * 65536, 0, 0, x0, k.y, x1, W, W / 2, W / 2, f.y.data(),
                          f.u.data(), f.v.data(), ref.y.data(), ref.u.data(), ref.v.data(), out.data());
    std::vector<int> want(4 * (size_t)W + 16, -3);
    ShiftModel(f, ref, k.dx, k.dy, x0, k.y, x1, want);
    int bad = 0;
    for (int x = x0; x < x1; x += 4)
      for (int e = 0; e < 8; ++e) bad += out[4 * (size_t)x + e] != want[4 * (size_t)x + e];
    EXPECT_EQ(bad, 0) << k.dx << "," << k.dy << " row " << k.y;
  }
  // An empty piece writes nothing.
  std::vector<i16> out(16, -3);
  HdrGain_ShiftGroup601(c, W, H, 0, 0, 0, 0, 8, 3, 8, W, W / 2, W / 2, f.y.data(), f.u.data(), f.v.data(),
                        ref.y.data(), ref.u.data(), ref.v.data(), out.data());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == -3; }));
  free(c);
}

// ---- colour guard ----

struct GuardRig {
  HdrFrontContext* c;
  int W;
  std::vector<i16> hl, oH, oU, oV;
  std::vector<u8> lumaA, uA, vA, uR, vR;
  explicit GuardRig(int w) : W(w) {
    c = static_cast<HdrFrontContext*>(calloc(1, sizeof(HdrFrontContext)));
    c->iValidLeft = 0;
    c->iValidTop = 10;
    c->iValidWidth = w;
    c->iValidHeight = 40;
    c->iSrcWidth = w;
    hl.assign(w, 256);
    oH.assign(w, 80);
    oU.assign(w, 64);
    oV.assign(w, -48);
    lumaA.assign(w, 100);
    uA.assign(w / 2, 128);
    vA.assign(w / 2, 128);
    uR.assign(w / 2, 128);
    vR.assign(w / 2, 128);
  }
  ~GuardRig() { free(c); }
  void Run(int y) {
    HdrGain_ColourGuard601(c, hl.data(), y, lumaA.data(), nullptr, uA.data(), vA.data(), uR.data(), vR.data(), 0, 0,
                           oH.data(), oU.data(), oV.data());
  }
};

TEST(Merge601Guard, ChromaFactorsFollowTheChromaDistances) {
  // One group per case: (reference distance sR, frame-A distance sA, highlight
  // weight hw, frame-A luma) -> the offsets o = 64 of U and -48 of V.
  struct Case { int sR, sA, hw, luma; } cases[] = {
      {0, 0, 256, 100},   {7, 31, 256, 100},  {8, 31, 256, 100}, {7, 32, 256, 100}, {32, 0, 256, 100},
      {33, 0, 256, 100},  {48, 40, 256, 100}, {64, 0, 256, 100}, {65, 0, 256, 100}, {5, 12, 128, 100},
      {5, 12, 0, 100},    {3, 3, 256, 240},   {3, 3, 256, 241},  {3, 3, 256, 255},  {40, 0, 1, 250}};
  const int n = (int)(sizeof(cases) / sizeof(cases[0]));
  GuardRig g(4 * n);
  for (int i = 0; i < n; ++i) {
    const auto& k = cases[i];
    // Split each distance over U and V (U above 128, V below).
    g.uR[2 * i] = (u8)(128 + k.sR / 2);
    g.vR[2 * i] = (u8)(128 - (k.sR - k.sR / 2));
    g.uA[2 * i] = (u8)(128 + k.sA / 2);
    g.vA[2 * i] = (u8)(128 - (k.sA - k.sA / 2));
    g.hl[4 * i] = (i16)k.hw;
    for (int j = 0; j < 4; ++j) g.lumaA[4 * i + j] = (u8)k.luma;
  }
  g.Run(20);
  for (int i = 0; i < n; ++i) {
    const auto& k = cases[i];
    const int x = 4 * i;
    auto scale = [&](int o) {
      if (k.hw == 0) return o;
      int r;
      if (k.sA <= 31 && k.sR < 8)
        r = ((k.sR + (k.sA >> 2)) * o) >> 4;
      else if (k.sR >= 33 && k.sR <= 64)
        r = ((64 - k.sR) * o) >> 5;
      else
        r = 0;
      return (r * k.hw) >> 8;
    };
    EXPECT_EQ(g.oU[x], scale(64)) << "case " << i;
    EXPECT_EQ(g.oV[x], scale(-48)) << "case " << i;
    EXPECT_EQ(g.oU[x + 2], scale(64)) << "case " << i;
    EXPECT_EQ(g.oV[x + 2], scale(-48)) << "case " << i;
    EXPECT_EQ(g.oU[x + 1], 64) << "odd columns stay, case " << i;
    const int rem = 256 - k.luma;
    const int wantH = k.hw != 0 && rem < 16 ? (rem * 80) >> 4 : 80;
    for (int j = 0; j < 4; ++j) EXPECT_EQ(g.oH[x + j], wantH) << "case " << i;
  }
}

TEST(Merge601Guard, RowWindowFollowsTheAlignmentShift) {
  // overlapRect rows 10 .. 49 (top 10, height 40): the guard works on rows
  // top + shY .. top + height - |shY|.
  struct Case { int shY, y; bool works; } cases[] = {
      {2, 11, false}, {2, 12, true}, {2, 48, true}, {2, 49, false},
      {-3, 6, false}, {-3, 7, true}, {-3, 47, true}, {-3, 48, false}, {0, 9, false}, {0, 10, true}, {0, 50, true},
      {0, 51, false}};
  for (const auto& k : cases) {
    GuardRig g(16);
    g.c->aiShift[0][1] = k.shY;
    g.Run(k.y);
    EXPECT_EQ(g.oU[0] != 64, k.works) << "shY " << k.shY << " y " << k.y;
  }
}

TEST(Merge601Guard, GroupsWhoseFrameAColumnsLeaveTheFrameStay) {
  // alignShiftX 4: frame A's columns x - 4 .. x - 1 for group x; the first
  // group lies left of frame A. -6: the last groups lie right of it; -1: the
  // last group's last column is the first column past frame A.
  for (int sx : {4, -6, 1, -1}) {
    GuardRig g(32);
    g.c->aiShift[0][0] = sx;
    g.Run(20);
    for (int x = 0; x < 32; x += 4) {
      const bool inside = x - sx >= 0 && x - sx + 3 < 32;
      EXPECT_EQ(g.oU[x] != 64, inside) << "shift " << sx << " group " << x;
    }
  }
}

}  // namespace
