/*
 * Checks the four arm maps that CensusStereo_CrossArms grows from each pixel of a colour image,
 * and the minimum length that CensusStereo_ArmFloor imposes on such maps. The parameterised test
 * compares the maps with OracleArms on each listed CPU path, with and without a worker pool, while
 * the smaller tests use images whose arm lengths can be worked out by hand. RunArms builds fresh
 * maps and hands back the status, which has to be checked before the lengths mean anything. Tests
 * that need their own memory handle or must inspect the maps after a failure call the function
 * directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/mmem.h"
#include "refocus/stereo/cross_arms.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/paths.h"
#include "cross_oracle.h"

namespace {

using crosstest::Arms;

using crosstest::OracleArms;
using crosstest::Rgb;

// Piecewise-flat colour patches with small noise and a few strong edges, so
// that arms run long and stop for every reason.
Rgb PatchImage(int w, int h, uint32_t seed, int noise) {
  // The pitch leaves five bytes after each row, so code that steps by 3 * w reads wrong pixels
  // from row 1 on. The first random fill survives only in that padding, because the loop
  // overwrites every pixel.
  Rgb im{w, h, 3 * w + 5, {}};
  im.px = vltest::RandomBytes(static_cast<size_t>(im.pitch) * h, seed);
  std::vector<uint8_t> n = vltest::RandomBytes(static_cast<size_t>(im.pitch) * h, seed + 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The base is at most 179, so noise up to 77 keeps the sum within a byte; noise must be
        // above zero because it is a divisor. Pixel (23, 17) in channel 1 gets (61 + 29 + 50) %
        // 180 = 140 plus 0 to noise - 1.
        const int base = ((x / 23) * 61 + (y / 17) * 29 + c * 50) % 180;
        im.px[y * im.pitch + 3 * x + c] = static_cast<uint8_t>(base + n[y * im.pitch + 3 * x + c] % noise);
      }
  return im;
}

// The image and the arm maps have separate pitches: im.pitch spans three-channel rows, pitch spans
// rows of one-byte arms. The tested function takes height before width, and swapping the two would
// still compile.
Arms RunArms(WorkerPool* pool, const Rgb& im, int pitch, int tau1, int tau2, int L1, int L2, int* status) {
  Arms a(im.w, im.h, pitch);
  *status = CensusStereo_CrossArms(pool, 0, im.px.data(), im.pitch, a.l.data(), a.r.data(), a.u.data(), a.d.data(),
                                   pitch, im.h, im.w, tau1, tau2, L1, L2);
  return a;
}

// A failed ASSERT leaves only this helper, so the caller goes on with its next path or pool.
// Padding columns are not compared.
void ExpectSameArms(const Arms& got, const Arms& want) {
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x) {
      ASSERT_EQ(got.L(x, y), want.L(x, y)) << "left x " << x << " y " << y;
      ASSERT_EQ(got.R(x, y), want.R(x, y)) << "right x " << x << " y " << y;
      ASSERT_EQ(got.U(x, y), want.U(x, y)) << "up x " << x << " y " << y;
      ASSERT_EQ(got.D(x, y), want.D(x, y)) << "down x " << x << " y " << y;
    }
}

// Differences must stay below tau1; from step L1 + 1 on, the difference to the starting pixel is
// held to tau2. An arm has at most L2 - 1 steps.
struct ArmCase {
  int w, h, noise, tau1, tau2, L1, L2;
};

class CrossArmsOracle : public ::testing::TestWithParam<ArmCase> {};

TEST_P(CrossArmsOracle, MatchesTheArmRuleOnEveryPathAndPool) {
  const ArmCase c = GetParam();
  const Rgb im = PatchImage(c.w, c.h, 40 + c.w * 3 + c.h, c.noise);
  const int pitch = c.w + 3;
  // The expected maps depend on neither path nor pool, so one oracle run serves every combination
  // below.
  const Arms want = OracleArms(im, pitch, c.tau1, c.tau2, c.L1, c.L2);
  vltest::ScopedPool ph(4);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    // The cast gives both list elements the same type; a bare nullptr would stop the braced list
    // from being deduced.
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.get()}) {
      int st = -1;
      const Arms got = RunArms(pool, im, pitch, c.tau1, c.tau2, c.L1, c.L2, &st);
      ASSERT_EQ(st, 0);
      SCOPED_TRACE(testing::Message() << vltest::PathName(path) << " pool " << (pool != nullptr));
      ExpectSameArms(got, want);
    }
  }
}

// The engine's thresholds on wide and narrow images (vector blocks, border
// columns and tails), other thresholds, and step limits beyond one byte.
INSTANTIATE_TEST_SUITE_P(Cases, CrossArmsOracle,
                         ::testing::Values(ArmCase{117, 45, 12, 20, 8, 17, 34}, ArmCase{37, 9, 9, 20, 8, 17, 34},
                                           ArmCase{2, 2, 30, 20, 8, 17, 34}, ArmCase{90, 70, 6, 20, 8, 17, 34},
                                           ArmCase{71, 23, 20, 30, 12, 5, 12}, ArmCase{53, 40, 4, 255, 255, 1, 2},
                                           ArmCase{300, 6, 2, 200, 100, 250, 400}, ArmCase{64, 33, 25, 0, 0, 3, 9}));

TEST(CrossArms, UniformImageReachesLimitOrBorder) {
  // No colour test can fire on equal pixels, so only the border and L2 = 34 end an arm. At x = 60
  // the left arm is 33 and the right arm is 79 - 60 = 19.
  Rgb im{80, 50, 240, std::vector<uint8_t>(240 * 50, 77)};
  int st = -1;
  const Arms a = RunArms(nullptr, im, 80, 20, 8, 17, 34, &st);
  ASSERT_EQ(st, 0);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(a.L(x, y), std::min(33, x));
      ASSERT_EQ(a.R(x, y), std::min(33, 79 - x));
      ASSERT_EQ(a.U(x, y), std::min(33, y));
      ASSERT_EQ(a.D(x, y), std::min(33, 49 - y));
    }
}

TEST(CrossArms, ColourStepStopsArms) {
  // A step of 20 in one channel between columns 29 and 30.
  Rgb im{70, 8, 210, std::vector<uint8_t>(210 * 8, 100)};
  // Only channel 1 changes, so one channel is enough to stop an arm, and a difference equal to
  // tau1 already counts as too large.
  for (int y = 0; y < 8; ++y)
    for (int x = 30; x < 70; ++x) im.px[y * 210 + 3 * x + 1] = 120;
  vltest::ScopedPool ph(4);
  int st = -1;
  const Arms a = RunArms(ph.get(), im, 70, 20, 8, 17, 34, &st);
  ASSERT_EQ(st, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 30; ++x) ASSERT_EQ(x + a.R(x, y), 29) << x;
    // The step limit takes over from column 64: x = 50 gives max(30, 17) = 30, an arm of 20, while
    // x = 65 gives max(30, 32) = 32, an arm of 33.
    for (int x = 30; x < 70; ++x) ASSERT_EQ(x - a.L(x, y), std::max(30, x - 33)) << x;
  }
}

// An edge of exactly tau1 stops an arm although every pixel on it stays
// within tau1 of p: one channel steps 100 -> 90 -> 110 across two columns
// (and, in a second image, two rows), away from the image borders so that
// the block rules see it.
TEST(CrossArms, EdgeOfTau1StopsWhereTheColourStaysClose) {
  const int w = 100, h = 80;
  Rgb cols{w, h, 3 * w, std::vector<uint8_t>(3 * w * h, 100)};
  // Copied before any column is painted, so each image holds one kind of edge only.
  Rgb rows = cols;
  for (int y = 0; y < h; ++y) {
    cols.px[y * 3 * w + 3 * 50 + 1] = 90;
    cols.px[y * 3 * w + 3 * 51 + 1] = 110;
  }
  for (int x = 0; x < w; ++x) {
    rows.px[40 * 3 * w + 3 * x + 2] = 90;
    rows.px[41 * 3 * w + 3 * x + 2] = 110;
  }
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    int st = -1;
    const Arms a = RunArms(nullptr, cols, w, 20, 8, 17, 34, &st);
    ASSERT_EQ(st, 0);
    const Arms b = RunArms(nullptr, rows, w, 20, 8, 17, 34, &st);
    ASSERT_EQ(st, 0);
    for (int y = 0; y < h; ++y) {
      // Column 50 differs from column 49 by 10 and is taken. Column 51 also differs from column 49
      // by 10, but from column 50 by 20, so the arm ends at 1.
      EXPECT_EQ(a.R(49, y), 1) << vltest::PathName(path) << " y " << y;
      EXPECT_EQ(a.L(52, y), 1) << vltest::PathName(path) << " y " << y;
    }
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(b.D(x, 39), 1) << vltest::PathName(path) << " x " << x;
      EXPECT_EQ(b.U(x, 42), 1) << vltest::PathName(path) << " x " << x;
    }
  }
}

TEST(CrossArms, RampStopsAfterSeventeenSteps) {
  // Rising by 1 per pixel: steps 1..17 differ by less than tau1, step 18 by
  // 18 >= tau2.
  Rgb im{64, 3, 192, std::vector<uint8_t>(192 * 3)};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c) im.px[y * 192 + 3 * x + c] = static_cast<uint8_t>(x + 10);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    int st = -1;
    const Arms a = RunArms(nullptr, im, 64, 20, 8, 17, 34, &st);
    ASSERT_EQ(st, 0);
    for (int x = 0; x < 64; ++x) {
      // The limit of 33 steps is not reached: at x = 20 the arm ends at 17 through tau2, and at x
      // = 50 the border ends it at 13.
      EXPECT_EQ(a.R(x, 1), std::min(17, 63 - x));
      EXPECT_EQ(a.L(x, 1), std::min(17, x));
    }
  }
}

TEST(CrossArms, OutOfMemoryLeavesArmsUntouched) {
  const Rgb im = PatchImage(20, 10, 3, 10);
  Arms a(20, 10, 20);
  // Declared after the image and the maps, so that both are built before the failure is armed.
  vltest::AllocFailure guard(1);
  EXPECT_EQ(CensusStereo_CrossArms(nullptr, 0, im.px.data(), im.pitch, a.l.data(), a.r.data(), a.u.data(),
                                   a.d.data(), 20, 10, 20, 20, 8, 17, 34),
            4);
  // 0xEE is what a new Arms holds, so any other value means the failed call wrote to a map.
  for (auto* m : {&a.l, &a.r, &a.u, &a.d})
    for (uint8_t v : *m) ASSERT_EQ(v, 0xEE);
}

TEST(CrossArms, WorkSizeIsExactAndSufficient) {
  const int w = 45, h = 31;
  const size_t need = CensusStereo_CrossArmsWorkSize(h, w);
  // One byte for each vertical and each horizontal pair of neighbours: 30 * 45 + 44 * 31 = 1350 +
  // 1364 = 2714.
  EXPECT_EQ(need, static_cast<size_t>((h - 1) * w + (w - 1) * h));
  const Rgb im = PatchImage(w, h, 8, 10);
  int st = -1;
  const Arms want = RunArms(nullptr, im, w, 20, 8, 17, 34, &st);
  // 2714 rounds up to 2720. Taking 16 off gives 2704, which is below the need, so the second pass
  // has to fail.
  const size_t rounded = (need + 15) / 16 * 16;
  for (size_t size : {rounded, rounded - 16}) {
    std::vector<uint8_t> block(size);
    MemHandle h0 = MMemMgrCreate(block.data(), size);
    ASSERT_NE(h0, 0u);
    Arms a(w, h, w);
    vltest::ScopedPool ph(4);
    st = CensusStereo_CrossArms(ph.get(), h0, im.px.data(), im.pitch, a.l.data(), a.r.data(), a.u.data(), a.d.data(),
                                w, h, w, 20, 8, 17, 34);
    if (size == rounded) {
      EXPECT_EQ(st, 0);
      ExpectSameArms(a, want);
    } else {
      EXPECT_EQ(st, 4);
    }
    // The handle manages memory inside block, so it is destroyed before block goes out of scope.
    MMemMgrDestroy(h0);
  }
}

TEST(ArmFloor, RaisesInteriorArmsOnly) {
  vltest::ScopedPool ph(4);
  for (int pitch : {37, 41}) {  // packed and padded maps
    for (int minArm : {1, 2, 5}) {
      const int w = 37, h = 23;
      // The input arms are at most 3 long, so minArm 1 and 2 raise some of them and 5 raises every
      // interior one.
      Arms in = crosstest::RandomArms(w, h, pitch, 3, 5 + minArm);
      for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.get()}) {
        Arms out(w, h, pitch);
        CensusStereo_ArmFloor(pool, in.l.data(), in.r.data(), in.u.data(), in.d.data(), out.l.data(), out.r.data(),
                              out.u.data(), out.d.data(), pitch, h, w, minArm);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // The margin keeps raised arms inside the image: with minArm 5 the last inner column
            // is 31, and 31 + 5 = 36 is the last column of 37.
            const bool inside = y >= minArm && y <= h - minArm - 1 && x >= minArm && x <= w - minArm - 1;
            auto want = [&](int v) { return inside ? std::max(v, minArm) : v; };
            ASSERT_EQ(out.L(x, y), want(in.L(x, y)));
            ASSERT_EQ(out.R(x, y), want(in.R(x, y)));
            ASSERT_EQ(out.U(x, y), want(in.U(x, y)));
            ASSERT_EQ(out.D(x, y), want(in.D(x, y)));
          }
        // Padding bytes of the output are not written.
        if (pitch > w) {
          // This is the first byte after row 0 of the left map.
          EXPECT_EQ(out.l[w], 0xEE);
        }
      }
    }
  }
}

TEST(ArmFloor, InPlace) {
  const int w = 19, h = 11;
  Arms a = crosstest::RandomArms(w, h, w, 2, 9);
  // The call overwrites its own input, so the expected values must come from a copy.
  const Arms orig = a;
  CensusStereo_ArmFloor(nullptr, a.l.data(), a.r.data(), a.u.data(), a.d.data(), a.l.data(), a.r.data(), a.u.data(),
                        a.d.data(), w, h, w, 1);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) ASSERT_EQ(a.L(x, y), std::max(1, orig.L(x, y)));
  for (int x = 0; x < w; ++x) ASSERT_EQ(a.U(x, 0), orig.U(x, 0));
}

}  // namespace
