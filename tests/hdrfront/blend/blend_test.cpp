// The three-frame pyramid blend: one-hot and identical-frame round trips, the
// single-level mean, level limits on thin planes, the stretch's tail rules
// and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "hdrfront/blend/hdr_blend.h"
#include "platform/mmem.h"

namespace {

// Checks the pyramid blend, its level limit and the final stretch to 8 bits on small seeded
// planes. Planes builds three frames, three weight planes and an output preset to 0xA5, so equal
// arguments reproduce the same input and unwritten bytes stay visible. The blend tests set weights
// or frames so that the answer is known, run Blend, then compare with SameAs or with a mean
// computed in the test. The level and stretch tests call their functions directly with hand-made
// values.
std::vector<uint8_t> Random8(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<uint8_t> v(n);
  for (auto& e : v) e = (uint8_t)d(rng);
  return v;
}

struct Planes {
  int w, h, pitch;
  std::vector<uint8_t> img[3], wt[3], out;
  Planes(int w_, int h_, int pitch_, unsigned seed) : w(w_), h(h_), pitch(pitch_) {
    for (int k = 0; k < 3; ++k) {
      img[k] = Random8((size_t)pitch * h, 0, 255, seed + k);
      wt[k] = Random8((size_t)pitch * h, 0, 255, seed + 10 + k);
    }
    out.assign((size_t)pitch * h, 0xA5);
  }
  int Blend(int levelCut, MemHandle mem = 0) {
    return HdrPyramid_Blend(mem, img[0].data(), img[1].data(), img[2].data(), out.data(), w, h, pitch,
                            wt[0].data(), wt[1].data(), wt[2].data(), pitch, levelCut);
  }
  // Compares the visible columns only, since padding holds 0xA5 in the output but random bytes in
  // the input frames.
  bool SameAs(const std::vector<uint8_t>& p) const {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (out[(size_t)y * pitch + x] != p[(size_t)y * pitch + x]) return false;
    return true;
  }
};

// Sides of 2 and 3 leave hardly any room for reduced levels, and the odd sizes do not halve
// evenly.
const int kSides[][2] = {{2, 2}, {3, 3}, {2, 3}, {16, 2}, {16, 3}, {2, 16}, {3, 16}, {40, 25}, {97, 61}};

TEST(HdrFrontBlend16, OneHotWeightsGiveTheChosenFrame) {
  for (auto& s : kSides)
    for (int k = 0; k < 3; ++k) {
      Planes p(s[0], s[1], s[0] + 5, s[0] * 3 + s[1]);
      // Frame k carries all the weight at every sample, so nothing of the other two random frames
      // may show in the result.
      for (int j = 0; j < 3; ++j) std::fill(p.wt[j].begin(), p.wt[j].end(), j == k ? 255 : 0);
      ASSERT_EQ(p.Blend(0), 0);
      EXPECT_TRUE(p.SameAs(p.img[k])) << s[0] << "x" << s[1] << " frame " << k;
    }
}

TEST(HdrFrontBlend16, IdenticalFramesComeBack) {
  for (auto& s : kSides) {
    Planes p(s[0], s[1], s[0] + 1, s[0] + 7 * s[1]);
    p.img[1] = p.img[0];
    p.img[2] = p.img[0];
    ASSERT_EQ(p.Blend(0), 0);
    EXPECT_TRUE(p.SameAs(p.img[0])) << s[0] << "x" << s[1];
  }
}

TEST(HdrFrontBlend16, ZeroWeightsTakeFrameTwo) {
  Planes p(33, 20, 40, 5);
  for (auto& w : p.wt) std::fill(w.begin(), w.end(), 0);
  ASSERT_EQ(p.Blend(0), 0);
  EXPECT_TRUE(p.SameAs(p.img[2]));
}

TEST(HdrFrontBlend16, OneLevelIsTheRoundedMean) {
  Planes p(29, 17, 32, 9);
  ASSERT_EQ(p.Blend(1), 0);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const size_t i = (size_t)y * p.pitch + x;
      long W = 0, s = 0;
      for (int k = 0; k < 3; ++k) {
        // Weights and samples are both scaled by 16, so the mean keeps four fraction bits until
        // the last rounding.
        W += 16 * p.wt[k][i];
        s += 16L * p.wt[k][i] * 16 * p.img[k][i];
      }
      // Rounds to nearest by doubling. Weights 1, 1, 0 on samples 10, 11 and any third give W = 32
      // and s = 5376, so m = 10784 / 64 = 168 and the output is 176 >> 4 = 11. A zero W would
      // divide by zero, so frame 2 is taken instead.
      const long m = W == 0 ? 16 * p.img[2][i] : (2 * s + W) / (2 * W);
      EXPECT_EQ(p.out[i], (m + 8) >> 4) << x << "," << y;
    }
  EXPECT_EQ(p.out[p.w], 0xA5);  // padding untouched
}

// 40 x 25 has six levels: a cut of 5 leaves one (the single-level mean), a
// cut of 4 leaves two.
TEST(HdrFrontBlend16, LevelCutCountsFromTheFullLevels) {
  // All four share one seed, so their inputs are identical and only the level argument can make
  // the outputs differ.
  Planes one(40, 25, 40, 21), cut5(40, 25, 40, 21), cut4(40, 25, 40, 21), cut9(40, 25, 40, 21);
  // The argument 1 asks for a single level outright; it does not remove one level as 4 and 5
  // remove theirs.
  ASSERT_EQ(one.Blend(1), 0);
  ASSERT_EQ(cut5.Blend(5), 0);
  ASSERT_EQ(cut4.Blend(4), 0);
  // A cut larger than the six levels still leaves one.
  ASSERT_EQ(cut9.Blend(9), 0);
  EXPECT_EQ(cut5.out, one.out);
  EXPECT_EQ(cut9.out, one.out);
  EXPECT_NE(cut4.out, one.out);
}

// Levels stop before a reduced level would have a side below 2.
TEST(HdrFrontBlend16, SafeLevelsStopAtSideTwo) {
  // Each row holds width, height, wanted levels and expected levels. The smaller side decides:
  // 4000 x 3000 keeps all 12, while 4000 x 2 is held to 2.
  const int cases[][4] = {
      {16, 1, 5, 1}, {16, 2, 5, 2}, {16, 3, 5, 3}, {1, 16, 5, 1}, {2, 16, 5, 2}, {3, 16, 5, 3},
      {4000, 3000, 12, 12}, {4000, 2, 12, 2}, {5, 5, 2, 2}, {2, 2, 1, 1}, {2, 2, 9, 2},
  };
  for (auto& c : cases) EXPECT_EQ(HdrPyramid_SafeLevels(c[0], c[1], c[2]), c[3]) << c[0] << "x" << c[1];
}

// Turns whole sample values into the stretch's input scale of 16 steps per unit, so 300 becomes
// 4800 and -20 becomes -320.
std::vector<int16_t> X16(const std::vector<int>& v) {
  std::vector<int16_t> r;
  for (int e : v) r.push_back((int16_t)(e * 16));
  return r;
}

// 100 samples: the tail count is 1, so a single sample past 255 is only
// clamped while two set the high point.
TEST(HdrFrontBlend16, StretchTailRules) {
  struct Case {
    std::vector<int> extra;  // values replacing the first samples
    int probe, want;         // a sample value and its stretched result
  };
  // With hi = 300 the probe 200 becomes 51000 / 300 = 170. With lo = -20 and the top still 255,
  // the probe 100 becomes 30600 / 275, cut to 111.
  const Case cases[] = {
      {{300}, 200, 200},                 // one above 255: clamped only
      {{300, 300}, 200, 200 * 255 / 300}, // two: hi = 300
      {{-20}, 100, 100},                 // one below 0: clamped only
      {{-20, -20}, 100, 120 * 255 / 275}, // two: lo = -20
  };
  for (const Case& c : cases) {
    std::vector<int> v(100);
    // The ramp runs from 20 to 218, inside 0..255, so only the extra values can count towards a
    // tail.
    for (int i = 0; i < 100; ++i) v[i] = 20 + i * 2;
    for (size_t i = 0; i < c.extra.size(); ++i) v[i] = c.extra[i];
    v[50] = c.probe;
    auto plane = X16(v);
    std::vector<uint8_t> out(100, 0);
    ASSERT_EQ(HdrFront_StretchTo8(plane.data(), 10, 10, 10, out.data()), 0);
    EXPECT_EQ(out[50], c.want) << c.extra.size() << " " << c.extra[0];
    // The first sample is the outlier itself and lands on the end of the range whether it was
    // clamped or set the limit.
    if (c.extra[0] > 255) {
      EXPECT_EQ(out[0], 255);
    } else {
      EXPECT_EQ(out[0], 0);
    }
  }
}

TEST(HdrFrontBlend16, AllocationFailuresLeaveOutUntouched) {
  Planes ref(37, 23, 40, 3);
  ASSERT_EQ(ref.Blend(0), 0);
  // Fails a later allocation on each pass until a blend gets through. Planes is rebuilt each time,
  // so the 0xA5 check starts from a fresh output.
  for (long n = 1;; ++n) {
    Planes p(37, 23, 40, 3);
    MMemTest_FailAllocation(n, 0);
    const int st = p.Blend(0);
    MMemTest_FailAllocation(0, 0);
    if (st == 0) {
      EXPECT_EQ(p.out, ref.out);
      EXPECT_GT(n, 20);
      break;
    }
    // An assertion that ends the test, as the loop has no bound of its own if another status keeps
    // coming back.
    ASSERT_EQ(st, 4) << n;
    EXPECT_TRUE(std::all_of(p.out.begin(), p.out.end(), [](uint8_t e) { return e == 0xA5; })) << n;
  }
}

TEST(HdrFrontBlend16, MissingPlaneIsRefused) {
  Planes p(8, 8, 8, 1);
  // Only the second frame is null, and the expected status 2 differs from the 4 of a failed
  // allocation.
  EXPECT_EQ(HdrPyramid_Blend(0, p.img[0].data(), nullptr, p.img[2].data(), p.out.data(), 8, 8, 8,
                             p.wt[0].data(), p.wt[1].data(), p.wt[2].data(), 8, 0),
            2);
}

}  // namespace
