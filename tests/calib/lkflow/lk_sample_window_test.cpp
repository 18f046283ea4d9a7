// The tracker's intensity windows and derivative rows against the bilinear
// rule evaluated
// directly (sums of the four weighted pixels, rounded at the ninth bit, and
// of the four weighted derivatives, rounded at the fourteenth and truncated
// to 16 bits), on both paths: windows below, at and above the eight-column vector
// block and between two blocks, odd and even row counts, with and without
// the reference subtracted, from source pixels that end exactly where the
// window's reads end (so that AddressSanitizer sees any read past them), and
// with the weight rounding that leaves the last weight at -1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "calib/lk_flow.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

struct W4 {
  int w00, w01, w10, w11;
};

// The weights of the rule: 14-bit products of the fractions, the last one
// taking what the rounded others leave of 2^14.
W4 RuleWeights(float a, float b) {
  const float one = static_cast<float>(1 << 14);
  W4 w;
  w.w00 = static_cast<int>(std::lrint((1.f - a) * (1.f - b) * one));
  w.w01 = static_cast<int>(std::lrint(a * (1.f - b) * one));
  w.w10 = static_cast<int>(std::lrint((1.f - a) * b * one));
  w.w11 = (1 << 14) - w.w00 - w.w01 - w.w10;
  return w;
}

// A fraction pair whose rounded weights leave w11 = -1 (the split weights'
// negative high part): both fractions small, so that a * b * 2^14 stays
// below the rounding the three other weights gain.
bool NegativeLastWeight(float* fa, float* fb) {
  for (int i = 1; i < 64; ++i) {
    for (int j = 1; j < 64; ++j) {
      const float a = static_cast<float>(i) / 65536.f, b = static_cast<float>(j) / 65536.f;
      if (RuleWeights(a, b).w11 < 0) {
        *fa = a;
        *fb = b;
        return true;
      }
    }
  }
  return false;
}

struct Case {
  int W, H;
  float fx, fy;
};

class LkSampleWindow : public vltest::PathTest {
 protected:
  // Window of `c` over source rows with `pad` bytes after each row's W + 1
  // (step W + 1 + pad), the buffer ending at the last read; checks out (and
  // last8 with a reference) against the rule.
  void Check(const Case& c, bool withRef, int pad, uint32_t seed) {
    const int W = c.W, H = c.H, step = W + 1 + pad;
    const size_t srcBytes = static_cast<size_t>(H) * step + (W + 1);
    const std::vector<u8> src = vltest::RandomBytes(srcBytes, seed);
    std::vector<i16> ref(static_cast<size_t>(W) * H);
    const std::vector<u8> rb = vltest::RandomBytes(ref.size(), seed + 1);
    for (size_t i = 0; i < ref.size(); ++i) ref[i] = static_cast<i16>(rb[i] * 32 - 4080);
    std::vector<i16> out(static_cast<size_t>(W) * H, 0x5a5a), last8(static_cast<size_t>(8) * H, 0x5a5a);
    LkFlow_SampleWindow(Path(), src.data(), step, W, H, c.fx, c.fy, withRef ? ref.data() : nullptr, out.data(),
                        last8.data());
    const W4 w = RuleWeights(c.fx, c.fy);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const u8* p0 = &src[static_cast<size_t>(y) * step + x];
        const u8* p1 = p0 + step;
        const int s = (p0[0] * w.w00 + p0[1] * w.w01 + p1[0] * w.w10 + p1[1] * w.w11 + 256) >> 9;
        const int want = withRef ? s - ref[y * W + x] : s;
        ASSERT_EQ(out[y * W + x], want) << W << "x" << H << " at " << x << "," << y << " f " << c.fx << "," << c.fy
                                        << (withRef ? " with ref" : "");
      }
      if (withRef && W >= 8 && Path() == VL_PATH_NEON) {
        ASSERT_EQ(0, std::memcmp(&last8[8 * y], &out[y * W + W - 8], 8 * sizeof(i16))) << W << "x" << H << " row " << y;
      }
    }
  }
};

TEST_P(LkSampleWindow, MatchesTheBilinearRule) {
  const int widths[] = {3, 7, 8, 9, 12, 15, 16, 17, 21, 24, 31};
  const int heights[] = {1, 2, 3, 4, 11};
  const float fracs[][2] = {{0.f, 0.f}, {0.5f, 0.5f}, {0.3125f, 0.8f}, {0.999f, 0.0001f}, {0.0001f, 0.999f}};
  uint32_t seed = 1;
  for (int W : widths)
    for (int H : heights)
      for (const auto& f : fracs)
        for (bool withRef : {false, true}) Check({W, H, f[0], f[1]}, withRef, (W * 3 + H) % 5, seed++);
}

// Pixels of 255 under the largest weights and 0 under the others, and the
// reverse: the 16-bit partial sums of the vector twin at their extremes.
TEST_P(LkSampleWindow, ExtremePixelsAndNegativeLastWeight) {
  float a = 0, b = 0;
  ASSERT_TRUE(NegativeLastWeight(&a, &b));
  ASSERT_EQ(RuleWeights(a, b).w11, -1);
  Check({21, 11, a, b}, true, 0, 77);
  Check({9, 2, a, b}, false, 3, 78);
  for (const Case& c : {Case{21, 11, a, b}, Case{9, 3, a, b}, Case{21, 11, 0.5f, 0.5f}, Case{16, 5, 0.f, 0.f}}) {
    const int W = c.W, H = c.H, step = W + 1;
    for (int pattern = 0; pattern < 3; ++pattern) {
      std::vector<u8> src(static_cast<size_t>(H + 1) * step);
      for (size_t i = 0; i < src.size(); ++i)
        src[i] = pattern == 0 ? 255 : pattern == 1 ? static_cast<u8>((i & 1) ? 255 : 0) : static_cast<u8>((i % 3) ? 0 : 255);
      std::vector<i16> out(static_cast<size_t>(W) * H), refOut(out.size());
      LkFlow_SampleWindow(Path(), src.data(), step, W, H, c.fx, c.fy, nullptr, out.data(), nullptr);
      LkFlow_SampleWindow(VL_PATH_C, src.data(), step, W, H, c.fx, c.fy, nullptr, refOut.data(), nullptr);
      EXPECT_EQ(out, refOut) << W << "x" << H << " pattern " << pattern;
      if (pattern == 0) {
        for (i16 v : out) ASSERT_EQ(v, 255 * 32);
      }
    }
  }
}

// Derivative rows of every width up to four blocks, over the whole 16-bit
// range (the extremes included, where a weight of -1 takes a sum past the
// 16-bit range and the truncation wraps it), read from exact-size rows.
TEST_P(LkSampleWindow, DerivativeRowsMatchTheBilinearRule) {
  float na = 0, nb = 0;
  ASSERT_TRUE(NegativeLastWeight(&na, &nb));
  const float fracs[][2] = {{0.f, 0.f}, {0.5f, 0.5f}, {0.71f, 0.13f}, {0.999f, 0.999f}, {na, nb}};
  uint32_t seed = 5;
  for (int n = 1; n <= 33; ++n) {
    for (const auto& f : fracs) {
      for (int pattern = 0; pattern < 2; ++pattern) {
        const size_t len = 2 * static_cast<size_t>(n) + 2;
        std::vector<i16> d0(len), d1(len);
        const std::vector<u8> r = vltest::RandomBytes(4 * len, seed++);
        for (size_t i = 0; i < len; ++i) {
          if (pattern == 0) {
            d0[i] = static_cast<i16>(r[2 * i] | (r[2 * i + 1] << 8));
            d1[i] = static_cast<i16>(r[2 * len + 2 * i] | (r[2 * len + 2 * i + 1] << 8));
          } else {  // +32767 under the positive weights, -32768 under the last
            d0[i] = d1[i] = 32767;
            if (i >= 2) d1[i] = (i + n) % 3 ? -32768 : 32767;
          }
        }
        std::vector<i16> gx(n, 0x5a5a), gy(n, 0x5a5a);
        LkFlow_GradWindowRow(Path(), d0.data(), d1.data(), f[0], f[1], gx.data(), gy.data(), n);
        const W4 w = RuleWeights(f[0], f[1]);
        for (int x = 0; x < n; ++x) {
          for (int c = 0; c < 2; ++c) {
            const int j = 2 * x + c;
            const long long s = static_cast<long long>(d0[j]) * w.w00 + static_cast<long long>(d0[j + 2]) * w.w01 +
                                static_cast<long long>(d1[j]) * w.w10 + static_cast<long long>(d1[j + 2]) * w.w11;
            const i16 want = static_cast<i16>(static_cast<uint16_t>((s + 8192) >> 14));
            ASSERT_EQ(c == 0 ? gx[x] : gy[x], want) << "n " << n << " x " << x << " c " << c << " f " << f[0] << ","
                                                    << f[1] << " pattern " << pattern;
          }
        }
      }
    }
  }
}

VL_INSTANTIATE_PATHS(LkSampleWindow);

}  // namespace
