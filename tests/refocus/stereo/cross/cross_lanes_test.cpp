// The lane walks of the arms and the chunked column means of the gradient
// map against brute-force loops, on the shapes that steer their memory use:
// images taller than wide (vertical edges formed in the walk), widths of one
// block and one block plus a pixel (overlapping last block), blocks too small
// for the row copies (the row-by-row rule takes over), more bands than four,
// and rows wider than one chunk of columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "refocus/stereo/cross_arms.h"
#include "refocus/stereo/cross_gradient.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"
#include "cross_oracle.h"

namespace {

using crosstest::Arms;
using crosstest::Rgb;

// Flat patches with noise of +-spread and a few hard steps.
Rgb Patches(int w, int h, uint32_t seed, int spread) {
  Rgb im{w, h, 3 * w + 7, vltest::RandomBytes(static_cast<size_t>(3 * w + 7) * h, seed)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        uint8_t& v = im.px[y * im.pitch + 3 * x + c];
        v = static_cast<uint8_t>(60 + ((x / 13 + y / 11) % 3) * 40 + c * 9 + v % spread);
      }
  return im;
}

struct LaneCase {
  int w, h, spread, tau1, tau2, L1, L2;
};

class CrossArmLanes : public ::testing::TestWithParam<LaneCase> {};

TEST_P(CrossArmLanes, EveryPathAndBandCountFollowsTheRule) {
  const LaneCase c = GetParam();
  const Rgb im = Patches(c.w, c.h, 300 + c.w + c.h, c.spread);
  const int pitch = c.w + 5;
  const Arms want = crosstest::OracleArms(im, pitch, c.tau1, c.tau2, c.L1, c.L2);
  vltest::ScopedPool four(3), eight(7);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard guard(path);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), four.get(), eight.get()}) {
      Arms got(c.w, c.h, pitch);
      ASSERT_EQ(CensusStereo_CrossArms(pool, 0, im.px.data(), im.pitch, got.l.data(), got.r.data(), got.u.data(),
                                       got.d.data(), pitch, c.h, c.w, c.tau1, c.tau2, c.L1, c.L2),
                0);
      SCOPED_TRACE(testing::Message() << vltest::PathName(path) << " pool " << (pool != nullptr));
      // Maps compared whole: the padding bytes stay as they were.
      ASSERT_EQ(got.l, want.l);
      ASSERT_EQ(got.r, want.r);
      ASSERT_EQ(got.u, want.u);
      ASSERT_EQ(got.d, want.d);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, CrossArmLanes,
                         ::testing::Values(LaneCase{16, 70, 8, 20, 8, 17, 34},   // taller than wide
                                           LaneCase{17, 40, 6, 20, 8, 17, 34},   // overlapping last block
                                           LaneCase{31, 30, 9, 20, 8, 17, 34},   // the same with edge flags
                                           LaneCase{48, 3, 5, 20, 8, 17, 34},    // no room for row copies
                                           LaneCase{100, 60, 10, 20, 8, 17, 34},  // row copies for 8 bands
                                           LaneCase{40, 30, 4, 1, 1, 17, 34},    // smallest thresholds
                                           LaneCase{40, 30, 30, 255, 9, 0, 40},  // every step on tau2
                                           LaneCase{33, 20, 12, 25, 200, 60, 9}));  // L1 beyond the limit

// An edge of exactly tau1 between two rows whose colours both stay within
// tau1 of the pixels around them stops the vertical arms there, on an image
// taller than wide and on one wider than tall.
TEST(CrossArmLanes, VerticalEdgeOfTau1StopsTheWalk) {
  for (const int w : {20, 90}) {
    const int h = 60;
    Rgb im{w, h, 3 * w, std::vector<uint8_t>(static_cast<size_t>(3 * w) * h, 100)};
    for (int x = 0; x < w; ++x) {
      im.px[30 * 3 * w + 3 * x + 2] = 90;
      im.px[31 * 3 * w + 3 * x + 2] = 110;
    }
    for (VlPath path : vltest::kCpuPaths) {
      vltest::PathGuard guard(path);
      Arms a(w, h, w);
      ASSERT_EQ(CensusStereo_CrossArms(nullptr, 0, im.px.data(), im.pitch, a.l.data(), a.r.data(), a.u.data(),
                                       a.d.data(), w, h, w, 20, 8, 17, 34),
                0);
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(a.D(x, 29), 1) << vltest::PathName(path) << " w " << w << " x " << x;
        ASSERT_EQ(a.U(x, 32), 1) << vltest::PathName(path) << " w " << w << " x " << x;
        // Row 30 is step 20 from row 10: beyond step 17 the colour must stay within 8.
        ASSERT_EQ(a.D(x, 10), 19) << vltest::PathName(path) << " w " << w << " x " << x;
      }
    }
  }
}

// The same between two columns near the right end of the rows, where the
// edge flags of the last columns are formed one by one (tall enough for the
// row copies of the lane walk).
TEST(CrossArmLanes, HorizontalEdgeOfTau1NearTheRowEnd) {
  const int w = 40, h = 40;
  Rgb im{w, h, 3 * w, std::vector<uint8_t>(static_cast<size_t>(3 * w) * h, 100)};
  for (int y = 0; y < h; ++y) {
    im.px[y * 3 * w + 3 * 34] = 90;
    im.px[y * 3 * w + 3 * 35] = 110;
  }
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard guard(path);
    Arms a(w, h, w);
    ASSERT_EQ(CensusStereo_CrossArms(nullptr, 0, im.px.data(), im.pitch, a.l.data(), a.r.data(), a.u.data(),
                                     a.d.data(), w, h, w, 20, 8, 17, 34),
              0);
    for (int y = 0; y < h; ++y) {
      ASSERT_EQ(a.R(33, y), 1) << vltest::PathName(path) << " y " << y;
      ASSERT_EQ(a.L(36, y), 1) << vltest::PathName(path) << " y " << y;
    }
  }
}

// A cross mean written from the rule: horizontal then vertical, every arm
// shortened by 2, over the clipped horizontal Sobel magnitude.
std::vector<uint8_t> OracleMap(const std::vector<uint8_t>& g, int w, int h, const Arms& a) {
  std::vector<int> G(w * h);
  for (int y = 0; y < h; ++y) {
    const int ya = y == 0 ? std::min(1, h - 1) : y - 1, yb = y == h - 1 ? std::max(h - 2, 0) : y + 1;
    for (int x = 0; x < w; ++x) {
      if (x == 0 || x == w - 1) {
        G[y * w + x] = 31;
        continue;
      }
      auto at = [&](int xx, int yy) { return g[yy * w + xx]; };
      const int s = at(x + 1, ya) - at(x - 1, ya) + 2 * (at(x + 1, y) - at(x - 1, y)) + at(x + 1, yb) - at(x - 1, yb);
      const int v = std::min(std::abs(s), 31);
      G[y * w + x] = v < 3 ? 0 : v;
    }
  }
  auto sh = [](int v) { return std::max(v - 2, 0); };
  std::vector<uint8_t> out(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t s = 0, n = 0;
      for (int yy = y - sh(a.U(x, y)); yy <= y + sh(a.D(x, y)); ++yy)
        for (int xx = x - sh(a.L(x, yy)); xx <= x + sh(a.R(x, yy)); ++xx) s += G[yy * w + xx], ++n;
      out[y * w + x] = static_cast<uint8_t>((s + n / 2) / n);
    }
  return out;
}

TEST(CrossGradientChunks, WideRowsAndManyBandsMatchTheRule) {
  vltest::ScopedPool four(3), eight(7);
  for (const int w : {300, 530}) {
    const int h = 41;
    std::vector<uint8_t> g = vltest::RandomBytes(static_cast<size_t>(w) * h, 70 + w);
    for (int i = 0; i < w * h; ++i) g[i] = static_cast<uint8_t>(((i % w) / 7) * 17 % 120 + g[i] % 9);
    // Long arms on most pixels so that regions cross column chunks and bands;
    // at most 33 on the narrower image (the engine's limit), 40 on the wider.
    const Arms a = crosstest::RandomArms(w, h, w, w < 500 ? 33 : 40, 80 + w);
    const std::vector<uint8_t> want = OracleMap(g, w, h, a);
    for (VlPath path : vltest::kCpuPaths) {
      vltest::PathGuard guard(path);
      for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), four.get(), eight.get()}) {
        std::vector<uint8_t> out(static_cast<size_t>(w + 3) * h, 0xCD);
        ASSERT_EQ(CensusStereo_CrossGradientMap(pool, 0, g.data(), w, a.l.data(), a.r.data(), a.u.data(), a.d.data(),
                                                w, out.data(), w + 3, h, w),
                  0);
        SCOPED_TRACE(testing::Message() << vltest::PathName(path) << " pool " << (pool != nullptr) << " w " << w);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) ASSERT_EQ(out[y * (w + 3) + x], want[y * w + x]) << x << "," << y;
          for (int x = w; x < w + 3; ++x) ASSERT_EQ(out[y * (w + 3) + x], 0xCD);
        }
      }
    }
  }
}

// Arms as long as the image allows up to 33 (regions of up to 63 x 63 =
// 3969 pixels, the most one word holds with its sum) and up to 45 (87 x 87,
// beyond it).
TEST(CrossGradientChunks, RegionsOfThousandsOfPixelsStayExact) {
  const int w = 96, h = 92;
  std::vector<uint8_t> g = vltest::RandomBytes(static_cast<size_t>(w) * h, 5);
  for (auto& v : g) v = static_cast<uint8_t>(v % 64);
  vltest::ScopedPool four(3);
  for (const int limit : {33, 45}) {
    Arms a(w, h, w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        a.l[y * w + x] = static_cast<uint8_t>(std::min(limit, x));
        a.r[y * w + x] = static_cast<uint8_t>(std::min(limit, w - 1 - x));
        a.u[y * w + x] = static_cast<uint8_t>(std::min(limit, y));
        a.d[y * w + x] = static_cast<uint8_t>(std::min(limit, h - 1 - y));
      }
    const std::vector<uint8_t> want = OracleMap(g, w, h, a);
    for (VlPath path : vltest::kCpuPaths) {
      vltest::PathGuard guard(path);
      for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), four.get()}) {
        std::vector<uint8_t> out(static_cast<size_t>(w) * h);
        ASSERT_EQ(CensusStereo_CrossGradientMap(pool, 0, g.data(), w, a.l.data(), a.r.data(), a.u.data(), a.d.data(), w,
                                                out.data(), w, h, w),
                  0);
        ASSERT_EQ(out, want) << vltest::PathName(path) << " pool " << (pool != nullptr) << " limit " << limit;
      }
    }
  }
}

}  // namespace
