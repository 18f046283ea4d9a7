// The 8-bit three-frame pyramid blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "hdrfront/blend/hdr_blend.h"
#include "platform/mmem.h"

namespace {

// Checks the 8-bit blend against results that can be worked out without a pyramid: a chosen frame,
// a contrast table applied to one frame, or the direct weighted mean. Planes8 fills frames and
// weights from consecutive seeds, so equal constructor arguments give equal planes. The output
// starts as 0xA5, which lets a test see bytes that were not written. Blend passes all planes on
// with one shared pitch.
std::vector<uint8_t> Random8(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<uint8_t> v(n);
  for (auto& e : v) e = (uint8_t)d(rng);
  return v;
}

struct Planes8 {
  int w, h, pitch;
  std::vector<uint8_t> img[3], wt[3], out;
  Planes8(int w_, int h_, int pitch_, unsigned seed, int lo = 0, int hi = 255) : w(w_), h(h_), pitch(pitch_) {
    for (int k = 0; k < 3; ++k) {
      img[k] = Random8((size_t)pitch * h, lo, hi, seed + k);
      wt[k] = Random8((size_t)pitch * h, 0, 255, seed + 10 + k);
    }
    out.assign((size_t)pitch * h, 0xA5);
  }
  // A non-null o redirects the result, which lets a test write over one of the input planes.
  int Blend(int levelMode, int contrast, uint8_t* o = nullptr) {
    return HdrPyramid_Blend8(0, img[0].data(), img[1].data(), img[2].data(), o ? o : out.data(), w, h,
                             pitch, wt[0].data(), wt[1].data(), wt[2].data(), pitch, levelMode, contrast);
  }
};

const int kSides[][2] = {{2, 2}, {3, 3}, {16, 2}, {16, 3}, {2, 16}, {3, 16}, {41, 23}, {64, 64}};

// Detail stays inside -128..127 for samples in 64..191, so one-hot weights
// and identical frames rebuild the frame exactly.
TEST(HdrFrontBlend8, OneHotAndIdenticalFramesComeBack) {
  for (auto& s : kSides) {
    for (int k = 0; k < 3; ++k) {
      Planes8 p(s[0], s[1], s[0] + 3, s[0] * 5 + s[1], 64, 191);
      for (int j = 0; j < 3; ++j) std::fill(p.wt[j].begin(), p.wt[j].end(), j == k ? 200 : 0);
      ASSERT_EQ(p.Blend(0, 0), 0);
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
          ASSERT_EQ(p.out[y * p.pitch + x], p.img[k][y * p.pitch + x]) << s[0] << "x" << s[1] << " " << k;
    }
    // The pitch equals the width here, so there is no padding and the loop below may compare the
    // whole buffer.
    Planes8 p(s[0], s[1], s[0], s[1] + 3, 64, 191);
    p.img[1] = p.img[2] = p.img[0];
    ASSERT_EQ(p.Blend(0, 1), 0);
    uint8_t lut[256];
    HdrCurve_ContrastLut256(lut);
    for (size_t i = 0; i < p.out.size(); ++i) ASSERT_EQ(p.out[i], lut[p.img[0][i]]) << i;
  }
}

TEST(HdrFrontBlend8, OneLevelIsTheMeanAndOutMayBeAnInput) {
  Planes8 p(27, 13, 32, 4);
  // With no weight at sample 5 there is no mean to take; the check below expects frame 2's sample
  // there.
  p.wt[0][5] = p.wt[1][5] = p.wt[2][5] = 0;
  // Prefilled like p.out, so the whole-vector comparison also covers the five padding bytes of
  // each row.
  std::vector<uint8_t> want(p.out.size(), 0xA5);
  HdrPyramid_Average3U8(p.img[0].data(), p.img[1].data(), p.img[2].data(), want.data(), p.w, p.h, p.pitch,
                        p.wt[0].data(), p.wt[1].data(), p.wt[2].data(), p.pitch);
  ASSERT_EQ(p.Blend(1, 1), 0);  // no contrast with one level
  EXPECT_EQ(p.out, want);
  EXPECT_EQ(p.out[5], p.img[2][5]);
  // Written into the second input's plane.
  std::vector<uint8_t> keep = p.img[1];
  ASSERT_EQ(p.Blend(1, 0, p.img[1].data()), 0);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) EXPECT_EQ(p.img[1][y * p.pitch + x], want[y * p.pitch + x]);
  // Full levels into an input plane equal a separate output.
  p.img[1] = keep;
  // The separate output has to come first, because the next call overwrites img[1], one of its own
  // inputs.
  ASSERT_EQ(p.Blend(0, 0), 0);
  ASSERT_EQ(p.Blend(0, 0, p.img[1].data()), 0);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) EXPECT_EQ(p.img[1][y * p.pitch + x], p.out[y * p.pitch + x]);
}

TEST(HdrFrontBlend8, AllocationFailuresLeaveOutUntouched) {
  Planes8 ref(37, 21, 40, 8);
  ASSERT_EQ(ref.Blend(0, 1), 0);
  for (long n = 1;; ++n) {
    Planes8 p(37, 21, 40, 8);
    MMemTest_FailAllocation(n, 0);
    const int st = p.Blend(0, 1);
    MMemTest_FailAllocation(0, 0);
    if (st == 0) {
      EXPECT_EQ(p.out, ref.out);
      // Fails if the injection never takes effect, since the first pass would then succeed with n
      // at 1.
      EXPECT_GT(n, 20);
      break;
    }
    ASSERT_EQ(st, 4) << n;
    EXPECT_TRUE(std::all_of(p.out.begin(), p.out.end(), [](uint8_t e) { return e == 0xA5; })) << n;
  }
}

}  // namespace
