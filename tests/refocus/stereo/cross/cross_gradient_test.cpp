/*
 * Checks CensusStereo_CrossGradientMap, which averages a clipped horizontal Sobel magnitude over
 * the cross-shaped region that the arm maps give each pixel. OracleMap computes the same result by
 * brute force from OracleGradient, and the parameterised test compares the two over CPU paths,
 * pools and row pitches. Hand-made images with zero arms expose the gradient alone, since each
 * region is then a single pixel. The last test covers the work size and failed allocations, where
 * the output must keep its fill value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/mmem.h"
#include "refocus/stereo/cross_gradient.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/paths.h"
#include "cross_oracle.h"

namespace {

using crosstest::Arms;

struct Grey {
  int w, h, pitch;
  std::vector<uint8_t> px;
  // There is no bounds check, so callers keep x and y inside the image. Rows are pitch bytes
  // apart, not w.
  int At(int x, int y) const { return px[y * pitch + x]; }
};

std::vector<int> OracleGradient(const Grey& g) {
  std::vector<int> G(g.w * g.h);
  for (int y = 0; y < g.h; ++y) {
    // The top and bottom rows use their one inner neighbour on both sides: with h = 2, row 0 reads
    // row 1 twice. A single-row image falls back to row 0 itself.
    const int ya = y == 0 ? std::min(1, g.h - 1) : y - 1;
    const int yb = y == g.h - 1 ? std::max(g.h - 2, 0) : y + 1;
    for (int x = 0; x < g.w; ++x) {
      // Border columns lack a left or right neighbour, so they get the clip value instead of a
      // sum.
      if (x == 0 || x == g.w - 1) {
        G[y * g.w + x] = 31;
        continue;
      }
      const int s = (g.At(x + 1, ya) - g.At(x - 1, ya)) + 2 * (g.At(x + 1, y) - g.At(x - 1, y)) +
                    (g.At(x + 1, yb) - g.At(x - 1, yb));
      // The sign is dropped, the size is clipped to 31, and what is below 3 becomes 0: -40 gives
      // 31, 3 stays 3, and 2 gives 0.
      const int v = std::min(std::abs(s), 31);
      G[y * g.w + x] = v < 3 ? 0 : v;
    }
  }
  return G;
}

// Horizontal-then-vertical rounded mean with every arm shortened by 2.
std::vector<uint8_t> OracleMap(const Grey& g, const Arms& a) {
  const std::vector<int> G = OracleGradient(g);
  // An arm of 5 counts as 3, and arms of 2 or less shrink to the pixel itself.
  auto sh = [](int v) { return std::max(v - 2, 0); };
  std::vector<uint8_t> out(g.w * g.h);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      uint32_t s = 0, n = 0;
      // The vertical arms come from (x, y), but each row yy uses the horizontal arms stored at (x,
      // yy). The arms must stay inside the image, as G is read unchecked.
      for (int yy = y - sh(a.U(x, y)); yy <= y + sh(a.D(x, y)); ++yy)
        for (int xx = x - sh(a.L(x, yy)); xx <= x + sh(a.R(x, yy)); ++xx) s += G[yy * g.w + xx], ++n;
      // The pixel itself is always in its region, so n is at least 1. Adding n / 2 rounds to
      // nearest: s = 31 with n = 2 gives 32 / 2 = 16.
      out[y * g.w + x] = static_cast<uint8_t>((s + n / 2) / n);
    }
  return out;
}

std::vector<uint8_t> RunMap(WorkerPool* pool, const Grey& g, const Arms& a, int outPitch, int* st) {
  // The 0xCD fill lets a caller see that a failed run wrote nothing.
  std::vector<uint8_t> out(static_cast<size_t>(outPitch) * g.h, 0xCD);
  *st = CensusStereo_CrossGradientMap(pool, 0, g.px.data(), g.pitch, a.l.data(), a.r.data(), a.u.data(), a.d.data(),
                                      a.pitch, out.data(), outPitch, g.h, g.w);
  return out;
}

// The result has its own pitch, while the expected map is packed at w bytes per row.
void ExpectSameMap(const std::vector<uint8_t>& got, int pitch, const std::vector<uint8_t>& want, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(got[y * pitch + x], want[y * w + x]) << "x " << x << " y " << y;
}

Grey RandomGrey(int w, int h, int pitch, uint32_t seed, int spread) {
  Grey g{w, h, pitch, vltest::RandomBytes(static_cast<size_t>(pitch) * h, seed)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      g.px[y * pitch + x] = static_cast<uint8_t>(((x / 9) * 23) % 150 + g.px[y * pitch + x] % spread);
  // The value rises by 23 every nine columns until it wraps at 150. With spread 12, such a rise
  // gives a sum of at least 4 * 23 - 4 * 11 = 48, which is clipped, while noise inside a band
  // gives smaller sums too.
  return g;
}

// pad widens the input rows once and the output rows twice, so mixed-up pitches show whenever pad
// is not zero.
struct GradCase {
  int w, h, pad, maxArm;
};

class CrossGradientOracle : public ::testing::TestWithParam<GradCase> {};

TEST_P(CrossGradientOracle, MatchesSobelAndCrossMean) {
  const GradCase c = GetParam();
  const Grey g = RandomGrey(c.w, c.h, c.w + c.pad, 7 + c.w, 12);
  const Arms a = crosstest::RandomArms(c.w, c.h, c.w + c.pad, c.maxArm, 9 + c.h);
  const std::vector<uint8_t> want = OracleMap(g, a);
  vltest::ScopedPool ph(4);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.get()}) {
      SCOPED_TRACE(testing::Message() << vltest::PathName(path) << " pool " << (pool != nullptr));
      int st = -1;
      // For the case with w = 64 and pad = 5, the inputs have a pitch of 69 and the output one of
      // 74.
      const std::vector<uint8_t> out = RunMap(pool, g, a, c.w + 2 * c.pad, &st);
      ASSERT_EQ(st, 0);
      ExpectSameMap(out, c.w + 2 * c.pad, want, c.w, c.h);
    }
  }
}

// Packed maps as the matcher passes them, and padded rows of every map.
INSTANTIATE_TEST_SUITE_P(Cases, CrossGradientOracle,
                         ::testing::Values(GradCase{45, 29, 0, 9}, GradCase{17, 2, 0, 4}, GradCase{3, 11, 0, 2},
                                           GradCase{64, 33, 5, 33}, GradCase{26, 7, 3, 6}, GradCase{9, 40, 1, 1}));

Arms ZeroArms(int w, int h) {
  Arms a(w, h, w);
  // New arm maps do not start at zero, so all four are cleared here.
  for (auto* m : {&a.l, &a.r, &a.u, &a.d}) std::fill(m->begin(), m->end(), 0);
  return a;
}

TEST(CrossGradient, SmallSobelSumsAreCut) {
  // Row 1 of a three-row image whose rows 1 and 2 are flat sees the Sobel sum
  // of row 0 alone: 1, 1, 2, 2, 3, 3, 0, 0 at columns 1..8.
  Grey g{10, 3, 10, std::vector<uint8_t>(30, 50)};
  const int row0[10] = {0, 0, 1, 1, 3, 3, 6, 6, 6, 6};
  for (int x = 0; x < 10; ++x) g.px[x] = static_cast<uint8_t>(50 + row0[x]);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    int st = -1;
    const std::vector<uint8_t> out = RunMap(nullptr, g, ZeroArms(10, 3), 10, &st);
    ASSERT_EQ(st, 0);
    const int want[10] = {31, 0, 0, 0, 0, 3, 3, 0, 0, 31};
    // The offset of 10 selects row 1. Sums of 1 and 2 are cut to 0, and 3 is the smallest that
    // survives.
    for (int x = 0; x < 10; ++x) EXPECT_EQ(out[10 + x], want[x]) << x;
  }
}

TEST(CrossGradient, ConstantImageAndStep) {
  const int w = 40, h = 6;
  Grey flat{w, h, w, std::vector<uint8_t>(w * h, 90)};
  int st = -1;
  std::vector<uint8_t> out = RunMap(nullptr, flat, ZeroArms(w, h), w, &st);
  ASSERT_EQ(st, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(out[y * w + x], (x == 0 || x == w - 1) ? 31 : 0);
  // With arms the border columns raise the means of regions that reach them.
  Arms a = crosstest::RandomArms(w, h, w, 6, 3);
  // Clearing all left arms first means only columns 5 and 3 reach to the left.
  std::fill(a.l.begin(), a.l.end(), 0);
  for (int y = 0; y < h; ++y) a.l[y * w + 5] = 5;  // (5 - 2) reaches column 2 only
  for (int y = 0; y < h; ++y) a.l[y * w + 3] = 3;  // (3 - 2) reaches column 2
  out = RunMap(nullptr, flat, a, w, &st);
  EXPECT_EQ(out, OracleMap(flat, a));

  Grey step{w, h, w, std::vector<uint8_t>(w * h, 10)};
  for (int y = 0; y < h; ++y)
    for (int x = 20; x < w; ++x) step.px[y * w + x] = 50;
  vltest::ScopedPool ph(4);
  out = RunMap(ph.get(), step, ZeroArms(w, h), w, &st);
  for (int y = 0; y < h; ++y) {
    // Columns 19 and 20 both straddle the step, with a sum of 40 + 2 * 40 + 40 = 160, clipped to
    // 31. Columns 18 and 21 see equal values on both sides.
    EXPECT_EQ(out[y * w + 19], 31);
    EXPECT_EQ(out[y * w + 20], 31);
    EXPECT_EQ(out[y * w + 18], 0);
    EXPECT_EQ(out[y * w + 21], 0);
  }
}

TEST(CrossGradient, WorkSizeAndOutOfMemory) {
  const int w = 23, h = 17;
  // For this size the formula gives (187 + 22) * 23 + 16 = 4823 bytes.
  EXPECT_EQ(CensusStereo_CrossGradientMapWorkSize(h, w), static_cast<size_t>((11 * h + 22) * w + 16));
  const Grey g = RandomGrey(w, h, w, 4, 20);
  const Arms a = crosstest::RandomArms(w, h, w, 8, 5);
  const std::vector<uint8_t> want = OracleMap(g, a);
  // 4823 rounds up to 4832, and 16 bytes less is 4816, too small for the request.
  const size_t rounded = (CensusStereo_CrossGradientMapWorkSize(h, w) + 15) / 16 * 16;
  vltest::ScopedPool ph(4);
  for (size_t size : {rounded, rounded - 16}) {
    std::vector<uint8_t> block(size);
    MemHandle mh = MMemMgrCreate(block.data(), size);
    ASSERT_NE(mh, 0u);
    std::vector<uint8_t> out(w * h, 0xCD);
    const i32 st = CensusStereo_CrossGradientMap(ph.get(), mh, g.px.data(), w, a.l.data(), a.r.data(), a.u.data(),
                                                 a.d.data(), w, out.data(), w, h, w);
    if (size == rounded) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(out, want);
    } else {
      EXPECT_EQ(st, 4);
      EXPECT_EQ(out, std::vector<uint8_t>(w * h, 0xCD));
    }
    MMemMgrDestroy(mh);
  }
  // This run passes handle 0 instead of a caller's block, and must report the same status and
  // leave the output alone.
  vltest::AllocFailure guard(1);
  int st = -1;
  const std::vector<uint8_t> out = RunMap(nullptr, g, a, w, &st);
  EXPECT_EQ(st, 4);
  EXPECT_EQ(out, std::vector<uint8_t>(w * h, 0xCD));
}

}  // namespace
