// Exposure weight maps and the local brightness match: whole stages against
// loops written from their rules (box means summed window by window), the
// ramp and edge limits on each side, allocation failures in turn.
#include <gtest/gtest.h>

#include <cstdlib>

#include "face/face_types.h"
#include "ghost_fixture.h"
#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/ghost/hdr_exposure_weights.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

using ghosttest::Ctx;
using ghosttest::Same;
using ghosttest::View;

// Box mean of a W x H int plane by summing every window (edge replication).
std::vector<long> BoxSum(const std::vector<int>& v, int W, int H, int r) {
  std::vector<long> s(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      long t = 0;
      // Clamping the coordinates repeats the edge pixels, so each window holds (2r + 1)^2 samples
      // even in a corner and one divisor serves the whole plane.
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          t += v[static_cast<size_t>(std::clamp(y + dy, 0, H - 1)) * W + std::clamp(x + dx, 0, W - 1)];
      s[static_cast<size_t>(y) * W + x] = t;
    }
  return s;
}

// Mode 1 (rounded mean) and mode 2 (twice the mean) of the 8-bit box filter.
std::vector<int> Blur8(const std::vector<int>& v, int W, int H, int r, int mode) {
  // N2 is the window's sample count and R is 65536 / N2 rounded to nearest. For r = 4 that is 81
  // samples and R = 809; for r = 16 it is 1089 and 60.
  const long N2 = (2L * r + 1) * (2L * r + 1), R = (N2 + 131072) / (2 * N2);
  std::vector<long> s = BoxSum(v, W, H, r);
  std::vector<int> o(v.size());
  for (size_t i = 0; i < o.size(); ++i) {
    // Shifting by one bit less doubles the mean, and half of the divisor is added first in both
    // modes. Doubled means can pass 255, hence the cap below.
    const long m = mode == 1 ? (s[i] * R + 32768) >> 16 : (s[i] * R + 16384) >> 15;
    o[i] = m > 254 ? 255 : static_cast<int>(m);
  }
  return o;
}

// Expected planes without row padding, indexed y * W + x. They hold ints, so products and sums
// need no casts before AsMat narrows them.
struct RefWeights {
  std::vector<int> dark, bright, ref, edge;
};

// Works in a fixed order: raw ramps and gradient, blurred gradient, edge and sharp masks, then a
// mix of raw and blurred weights. The sharp mask depends on the blurred gradient, and the mix
// needs the weights still raw.
RefWeights Reference(const cv::Mat& D, const cv::Mat& R, const cv::Mat& B, bool bayer) {
  const int W = R.cols, H = R.rows;
  const size_t n = static_cast<size_t>(W) * H;
  RefWeights w{std::vector<int>(n), std::vector<int>(n), std::vector<int>(n), std::vector<int>(n)};
  std::vector<int> g(n), sharp(n);
  auto at = [W](const cv::Mat& m, int x, int y) { return static_cast<int>(m.at<uchar>(y, x)); };
  // The outer ring keeps the zeros it was created with, in the gradient as well as in the raw
  // weights. A plane with no inner pixel therefore stays zero through all the blurs.
  if (H > 2 && W > 2)
    for (int y = 1; y < H - 1; ++y)
      for (int x = 1; x < W - 1; ++x) {
        int gm = 0;
        // Half the sum of the horizontal and vertical central differences, taking the strongest of
        // the three frames. A horizontal slope of 5 per pixel gives (10 + 0) >> 1 = 5.
        for (const cv::Mat* F : {&D, &B, &R})
          gm = std::max(gm, (std::abs(at(*F, x - 1, y) - at(*F, x + 1, y)) + std::abs(at(*F, x, y - 1) - at(*F, x, y + 1))) >> 1);
        g[y * W + x] = gm;
        const int r = at(R, x, y);
        int wd, wb, wr;
        if (!bayer) {
          // The three weights add up to 255 or 256 on each branch: r = 64 gives 0 + 127 + 128, r =
          // 100 gives 36 + 92 + 128, and r = 192 gives 127 + 0 + 128.
          if (r <= 64) wd = 0, wb = 255 - 2 * r, wr = 2 * r;
          else if (r <= 191) wd = r - 64, wb = 192 - r, wr = 128;
          else wd = r - 65, wb = 0, wr = 320 - r;
        } else {
          // Here the outer weights stop at 128, so the sum is not constant: it is 128 at r = 0 and
          // 193 at r = 255. The limits also sit one level away from the other variant's, at 63 and
          // 192.
          if (r <= 63) wd = 0, wb = 128, wr = 2 * r;
          else if (r <= 192) wd = r - 64, wb = 192 - r, wr = 128;
          else wd = 128, wb = 0, wr = 320 - r;
          // A dark frame below 64 loses weight in proportion to its value. With r = 200 and a dark
          // value of 32, 128 becomes (128 * 32) >> 6 = 64.
          if (at(D, x, y) < 64) wd = (wd * at(D, x, y)) >> 6;
        }
        w.dark[y * W + x] = wd, w.bright[y * W + x] = wb, w.ref[y * W + x] = wr;
      }
  g = Blur8(g, W, H, 4, 1);
  if (H > 2 && W > 2)
    for (int y = 1; y < H - 1; ++y)
      for (int x = 1; x < W - 1; ++x) {
        const int G = g[y * W + x];
        // sharp marks pixels that keep their own weight instead of the blurred one: flat areas
        // here, and strong edges over a bright reference below. Gradients of 5 to 8 stay unmarked
        // and get edge values 63, 126, 189 and 252.
        if (G <= 4) w.edge[y * W + x] = 0, sharp[y * W + x] = 255;
        else if (G <= 8) w.edge[y * W + x] = (G - 4) * 63;
        else {
          w.edge[y * W + x] = 255;
          if (at(R, x, y) > 192) sharp[y * W + x] = 255;
        }
      }
  // The doubling pass fills a pixel to 255 once 145 of its 289 window samples are marked; 144 give
  // 254. The second pass then softens the border of the grown area.
  sharp = Blur8(Blur8(sharp, W, H, 8, 2), W, H, 8, 1);
  for (std::vector<int>* p : {&w.dark, &w.bright, &w.ref}) {
    std::vector<int> s = Blur8(*p, W, H, 16, 1);
    // A frame of four pixels on each side takes the blurred weight alone. Nine rows are the least
    // that leave an inner one; with fewer than nine columns the x loop is empty.
    if (H >= 9)
      for (int y = 4; y <= H - 5; ++y)
        for (int x = 4; x <= W - 5; ++x) {
          // A mask value of 64 already selects the raw weight completely, so just the range 0 to
          // 63 mixes the two.
          const int k = std::min(4 * sharp[y * W + x], 256);
          s[y * W + x] = ((*p)[y * W + x] * k + s[y * W + x] * (256 - k) + 128) >> 8;
        }
    *p = s;
  }
  return w;
}

cv::Mat AsMat(const std::vector<int>& v, int W, int H) {
  cv::Mat m(H, W, CV_8UC1);
  // A newly allocated Mat has no gaps between rows, so one running index covers it.
  for (int i = 0; i < W * H; ++i) m.data[i] = static_cast<uchar>(v[i]);
  return m;
}

// Frame 0 is the dark exposure, frame 1 the reference and frame 2 the bright one, the roles D, R
// and B have in Reference().
void SetScene(Ctx& s, const cv::Mat& ref) {
  Ctx::Put(s.F(1), 0, ref);
  Ctx::Put(s.F(0), 0, ghosttest::Exposed(ref, 0.25));
  Ctx::Put(s.F(2), 0, ghosttest::Exposed(ref, 4.0));
}

TEST(WeightMaps, PhotoSceneEqualsTheRuleBothVariants) {
  for (bool bayer : {false, true}) {
    Ctx s(70, 54);  // pitch 72 > width: the pitch is honoured
    const cv::Mat ref = ghosttest::Photo(70, 54);
    SetScene(s, ref);
    ASSERT_EQ(0, bayer ? HdrFront_BuildWeightMapsBayer(0, s.c, s.c->apWorkFrame)
                       : HdrFront_BuildWeightMaps(0, s.c, s.c->apWorkFrame));
    const RefWeights w = Reference(Ctx::Get(s.F(0), 0), ref, Ctx::Get(s.F(2), 0), bayer);
    const int P = s.F(0)->iPitch[0];
    EXPECT_TRUE(Same(View(s.c->pu8WeightDark, 70, 54, P), AsMat(w.dark, 70, 54))) << bayer;
    EXPECT_TRUE(Same(View(s.c->pu8WeightBright, 70, 54, P), AsMat(w.bright, 70, 54))) << bayer;
    EXPECT_TRUE(Same(View(s.c->pu8WeightRef, 70, 54, P), AsMat(w.ref, 70, 54))) << bayer;
    EXPECT_TRUE(Same(View(s.c->pu8EdgeWeight, 70, 54, P), AsMat(w.edge, 70, 54))) << bayer;
    // The photo has flat, gentle and textured areas.
    const cv::Mat e = View(s.c->pu8EdgeWeight, 70, 54, P);
    EXPECT_GT(cv::countNonZero(e == 255), 50);
    // 63 and 126 are the edge values of blurred gradients 5 and 6, so the sloped part of the edge
    // rule is known to be exercised.
    EXPECT_GT(cv::countNonZero(e == 63) + cv::countNonZero(e == 126), 0);
    // The saved planes must equal the finished maps, after blurring and mixing, not the raw ramps.
    // The Bayer variant leaves the saved dark plane null.
    if (!bayer) {
      EXPECT_TRUE(Same(View(s.c->pu8WeightDarkSaved, 70, 54, P), AsMat(w.dark, 70, 54)));
      EXPECT_TRUE(Same(View(s.c->pu8WeightRefSaved, 70, 54, P), AsMat(w.ref, 70, 54)));
      EXPECT_TRUE(Same(View(s.c->pu8WeightBrightSaved, 70, 54, P), AsMat(w.bright, 70, 54)));
    } else {
      EXPECT_EQ(nullptr, s.c->pu8WeightDarkSaved);
    }
  }
}

// Uniform frames: away from the zero outer ring the weights are the ramp's.
struct RampCase {
  bool bayer;
  // r fills both the reference and the bright frame, d the dark one. Without Bayer the dark value
  // has no part in the ramp, so those cases simply repeat r.
  int r, d;
  int dark, bright, ref;
};

TEST(WeightMaps, RampLimitsOnEachSide) {
  // The values sit on both sides of each branch limit. The last Bayer cases test the dark scaling:
  // 64 keeps 36, while 63 gives (36 * 63) >> 6 = 35.
  const RampCase cases[] = {
      {false, 100, 100, 36, 92, 128}, {false, 64, 64, 0, 127, 128}, {false, 65, 65, 1, 127, 128},
      {false, 191, 191, 127, 1, 128}, {false, 192, 192, 127, 0, 128}, {false, 0, 0, 0, 255, 0},
      {false, 255, 255, 190, 0, 65},  {true, 63, 100, 0, 128, 126},   {true, 64, 100, 0, 128, 128},
      {true, 192, 100, 128, 0, 128},  {true, 193, 100, 128, 0, 127},  {true, 100, 64, 36, 92, 128},
      {true, 100, 63, 35, 92, 128},   {true, 200, 32, 64, 0, 120},
  };
  for (const RampCase& k : cases) {
    Ctx s(48, 48);
    Ctx::Fill(s.F(1), 0, k.r);
    Ctx::Fill(s.F(0), 0, k.d);
    Ctx::Fill(s.F(2), 0, k.r);
    ASSERT_EQ(0, k.bayer ? HdrFront_BuildWeightMapsBayer(0, s.c, s.c->apWorkFrame)
                         : HdrFront_BuildWeightMaps(0, s.c, s.c->apWorkFrame));
    const int P = s.F(0)->iPitch[0];
    // From 17 to 30 the 33 x 33 window stays within 1 to 46 and never touches the zero ring. Flat
    // frames also saturate the sharp mask here, so the raw ramp value comes through unchanged.
    for (int y = 17; y < 31; ++y)
      for (int x = 17; x < 31; ++x) {
        const size_t o = static_cast<size_t>(y) * P + x;
        ASSERT_EQ(k.dark, s.c->pu8WeightDark[o]) << k.r << " " << k.bayer;
        ASSERT_EQ(k.bright, s.c->pu8WeightBright[o]) << k.r << " " << k.bayer;
        ASSERT_EQ(k.ref, s.c->pu8WeightRef[o]) << k.r << " " << k.bayer;
        ASSERT_EQ(0, s.c->pu8EdgeWeight[o]);
      }
  }
}

TEST(WeightMaps, BlurredGradientLimits) {
  // A horizontal ramp of slope s has gradient s everywhere inside, so the
  // blurred gradient is s away from the borders.
  const int slopes[] = {4, 5, 8, 9};
  const int want[] = {0, 63, 252, 255};
  for (int i = 0; i < 4; ++i) {
    Ctx s(24, 24);
    cv::Mat m(24, 24, CV_8UC1);
    // The steepest ramp ends at 10 + 9 * 23 = 217, so no pixel wraps and the slope stays constant.
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) m.at<uchar>(y, x) = static_cast<uchar>(10 + slopes[i] * x);
    for (int f = 0; f < 3; ++f) Ctx::Put(s.F(f), 0, m);
    ASSERT_EQ(0, HdrFront_BuildWeightMaps(0, s.c, s.c->apWorkFrame));
    const int P = s.F(0)->iPitch[0];
    for (int y = 6; y < 18; ++y)
      for (int x = 6; x < 18; ++x) ASSERT_EQ(want[i], s.c->pu8EdgeWeight[y * P + x]) << slopes[i];
  }
}

TEST(WeightMaps, HeightTwoOrLessLeavesZeros) {
  for (int h : {1, 2}) {
    Ctx s(40, h);
    for (int f = 0; f < 3; ++f) Ctx::Fill(s.F(f), 0, 100);
    ASSERT_EQ(0, HdrFront_BuildWeightMaps(0, s.c, s.c->apWorkFrame));
    const int P = s.F(0)->iPitch[0];
    // The loop runs over the pitch, so the padding bytes must be zero too.
    for (int i = 0; i < P * h; ++i) {
      ASSERT_EQ(0, s.c->pu8WeightDark[i]);
      ASSERT_EQ(0, s.c->pu8WeightRef[i]);
      ASSERT_EQ(0, s.c->pu8EdgeWeight[i]);
    }
  }
  // Height 3 has one inner row.
  Ctx s(40, 3);
  for (int f = 0; f < 3; ++f) Ctx::Fill(s.F(f), 0, 100);
  ASSERT_EQ(0, HdrFront_BuildWeightMaps(0, s.c, s.c->apWorkFrame));
  // By the rule, the window at row 1 holds a single row of 33 samples of 128, a sum of 4224, and
  // (4224 * 60 + 32768) >> 16 leaves 4.
  EXPECT_GT(s.c->pu8WeightRef[s.F(0)->iPitch[0] + 20], 0);
}

TEST(WeightMaps, BlendByMaskBorderAndHeightLimit) {
  const int W = 16, P = 20;
  // Height 8 must leave the plane untouched, and height 9 changes row 4 alone. Since P exceeds W,
  // the check also covers the padding columns.
  for (int H : {8, 9, 12}) {
    std::vector<u8> plane(P * H, 10), sharp(P * H, 200), mask(P * H);
    // These mask values give weights 0, 128, 256 and a capped 256. For 32 the result is (200 * 128
    // + 10 * 128 + 128) >> 8 = 105.
    for (int i = 0; i < P * H; ++i) mask[i] = static_cast<u8>((i % 4) * 32);  // 0, 32, 64, 96
    HdrFront_BlendByMask(plane.data(), sharp.data(), mask.data(), W, H, P);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < P; ++x) {
        const int i = y * P + x;
        const bool in = H >= 9 && y >= 4 && y <= H - 5 && x >= 4 && x <= W - 5;
        const int w = std::min(4 * mask[i], 256);
        ASSERT_EQ(in ? (200 * w + 10 * (256 - w) + 128) >> 8 : 10, plane[i]) << H << " " << x << " " << y;
      }
  }
}

TEST(WeightMaps, AllocationFailuresInTurn) {
  vltest::MemArena arena(1 << 22);
  Ctx s(70, 54, arena.h());
  SetScene(s, ghosttest::Photo(70, 54));
  const size_t base = arena.Used();
  long total = 0;
  {
    Ctx t(70, 54, arena.h());
    SetScene(t, ghosttest::Photo(70, 54));
    // A failure position far beyond any real count lets the run succeed while its allocations are
    // counted.
    vltest::AllocFailure count(1L << 40);
    ASSERT_EQ(0, HdrFront_BuildWeightMaps(arena.h(), t.c, t.c->apWorkFrame));
    total = count.Count();
  }
  // Seven planes, the working block and the blurs' memory: every one of them
  // is needed.
  ASSERT_GE(total, 8);
  // Each allocation fails once. The same context is reused, so a failed run has to return 4, give
  // back all it took and leave the plane pointers null for the next round.
  for (long n = 1; n <= total; ++n) {
    i32 st;
    {
      vltest::AllocFailure f(n);
      st = HdrFront_BuildWeightMaps(arena.h(), s.c, s.c->apWorkFrame);
    }
    ASSERT_EQ(4, st) << n;
    ASSERT_EQ(base, arena.Used()) << n;
    ASSERT_EQ(nullptr, s.c->pu8WeightDark);
    ASSERT_EQ(nullptr, s.c->pu8WeightRefSaved);
  }
  // A second run replaces the planes without leaking the first ones.
  ASSERT_EQ(0, HdrFront_BuildWeightMaps(arena.h(), s.c, s.c->apWorkFrame));
  const size_t once = arena.Used();
  ASSERT_EQ(0, HdrFront_BuildWeightMaps(arena.h(), s.c, s.c->apWorkFrame));
  EXPECT_EQ(once, arena.Used());
}

// ---------------------------------------------------------------------------
// Local brightness match.

TEST(BrightnessMatch, PlainPathRaisesUniformDifferenceExactly) {
  Ctx s(40, 30);
  // Bayer mode keeps the chroma job out, and with no face info set the plain path runs: K(0) is
  // moved towards K(1).
  s.c->iBayerMode = 1;
  Ctx::Fill(s.K(1), 0, 120);
  Ctx::Fill(s.K(0), 0, 100);
  EXPECT_EQ(0, HdrFront_LocalBrightnessMatch(0, s.c, s.c->apWorkFrame));
  EXPECT_TRUE(Same(Ctx::Get(s.K(0), 0), cv::Mat(30, 40, CV_8UC1, cv::Scalar(120))));
}

TEST(BrightnessMatch, PlainPathClampsDifferenceAndResult) {
  // The difference r - d is held to -128..127 before it is added: 250 - 50 = 200 becomes 127 and
  // gives 177, while 0 - 200 becomes -128 and gives 72. A difference of 127 just fits.
  struct C {
    int r, d, want;
  } cases[] = {{250, 50, 177}, {250, 123, 250}, {0, 200, 72}, {0, 127, 0}};
  for (const C& k : cases) {
    Ctx s(20, 20);
    s.c->iBayerMode = 1;
    Ctx::Fill(s.K(1), 0, k.r);
    Ctx::Fill(s.K(0), 0, k.d);
    HdrFront_LocalBrightnessMatch(0, s.c, s.c->apWorkFrame);
    EXPECT_EQ(k.want, s.K(0)->pu8Plane[0][5 * s.K(0)->iPitch[0] + 7]) << k.r << " " << k.d;
  }
}

TEST(BrightnessMatch, PlainPathPhotoEqualsTheRule) {
  const int W = 46, H = 34;
  Ctx s(W, H);
  s.c->iBayerMode = 1;
  const cv::Mat ref = ghosttest::Photo(W, H), dark = ghosttest::Photo(W, H, 1);
  Ctx::Put(s.K(1), 0, ref);
  Ctx::Put(s.K(0), 0, dark);
  std::vector<int> d(W * H);
  for (int i = 0; i < W * H; ++i) d[i] = std::clamp(int(ref.data[i]) - int(dark.data[i]), -128, 127);
  const std::vector<long> sum = BoxSum(d, W, H, 64);
  cv::Mat want(H, W, CV_8UC1);
  for (int i = 0; i < W * H; ++i) {
    // The division drops the fraction towards zero, so a sum of -30000 over 16641 samples gives
    // -1, not -2. The trip through u8 and i8 returns the same value, as the mean lies within
    // -128..127.
    const int m = static_cast<int>(static_cast<i8>(static_cast<u8>(sum[i] / (129L * 129L))));
    want.data[i] = static_cast<uchar>(std::clamp(int(dark.data[i]) + m, 0, 255));
  }
  HdrFront_LocalBrightnessMatch(0, s.c, s.c->apWorkFrame);
  EXPECT_TRUE(Same(Ctx::Get(s.K(0), 0), want));
}

// The edge-aware pass written with a window search per position.
void PassBrute(std::vector<int>& s, const std::vector<int>& g, int a, int b) {
  const int n = static_cast<int>(s.size());
  // Means go to a separate vector because later positions still need the values from before the
  // pass.
  std::vector<int> out(n);
  auto dist = [&](int i, int j) {  // guide variation between positions i <= j
    int t = 0;
    for (int k = i; k < j; ++k) t += std::abs(g[k + 1] - g[k]);
    return t;
  };
  for (int x = 0; x < n; ++x) {
    // The window runs from the first position within a of x up to, but not including, the first
    // one beyond b on the right. Variation only grows with distance, so the window has no holes,
    // and it holds at least x itself.
    int lo = 0;
    while (dist(lo, x) > a) ++lo;
    int hi = x;
    while (hi < n && dist(x, hi) <= b) ++hi;
    long t = 0;
    for (int k = lo; k < hi; ++k) t += s[k];
    const int m = hi - lo;
    // Half the count is added before a division that truncates, so negative means lean towards
    // zero: with m = 4, a sum of 7 gives 2 but -7 gives -1.
    out[x] = std::clamp(static_cast<int>((t + (m >> 1)) / m), -128, 127);
  }
  s = out;
}

// Reference for the face path. The difference is dark minus reference, the reverse of the plain
// path, and is therefore subtracted at the end. The dark image guides every pass and is itself
// never smoothed.
cv::Mat FaceRule(const cv::Mat& D, const cv::Mat& R) {
  const int W = D.cols, H = D.rows;
  std::vector<std::vector<int>> d(H, std::vector<int>(W));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int sd = 0, sr = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int yy = std::clamp(y + dy, 0, H - 1), xx = std::clamp(x + dx, 0, W - 1);
          sd += D.at<uchar>(yy, xx);
          sr += R.at<uchar>(yy, xx);
        }
      // 7282 / 65536 is slightly more than 1 / 9, and the shift rounds down. Nine differences of
      // 30 give 30, but nine of -30 give -31.
      d[y][x] = std::clamp(((sd - sr) * 7282) >> 16, -128, 127);
    }
  auto rows = [&](int a, int b) {
    for (int y = 0; y < H; ++y) {
      std::vector<int> g(W);
      for (int x = 0; x < W; ++x) g[x] = D.at<uchar>(y, x);
      PassBrute(d[y], g, a, b);
    }
  };
  // The order matters, as each pass rounds and the next one reads its result: rows, then columns,
  // both with the wide limits, and last rows again with narrow ones.
  rows(64, 63);
  for (int x = 0; x < W; ++x) {
    std::vector<int> s(H), g(H);
    for (int y = 0; y < H; ++y) s[y] = d[y][x], g[y] = D.at<uchar>(y, x);
    PassBrute(s, g, 64, 63);
    for (int y = 0; y < H; ++y) d[y][x] = s[y];
  }
  rows(4, 3);
  cv::Mat out(H, W, CV_8UC1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out.at<uchar>(y, x) = static_cast<uchar>(std::clamp(D.at<uchar>(y, x) - d[y][x], 0, 255));
  return out;
}

// info points at this object's own rect and orient, so a copy would still refer to the original,
// and the object must live through the call that reads it.
struct Faces {
  IntRect rect{2, 2, 10, 10};
  i32 orient = 0;
  FaceInfo info{&rect, 1, &orient};
};

TEST(BrightnessMatch, FacePathPhotoEqualsTheRule) {
  const int W = 50, H = 37;
  Ctx s(W, H);
  Faces faces;
  s.c->pFaceInfo = &faces.info;
  s.c->iBayerMode = 1;
  const cv::Mat ref = ghosttest::Photo(W, H), dark = ghosttest::Exposed(ghosttest::Photo(W, H), 0.6);
  Ctx::Put(s.K(1), 0, ref);
  Ctx::Put(s.K(0), 0, dark);
  HdrFront_LocalBrightnessMatch(0, s.c, s.c->apWorkFrame);
  const cv::Mat want = FaceRule(dark, ref);
  EXPECT_TRUE(Same(Ctx::Get(s.K(0), 0), want));
  // Makes sure the scene really calls for a correction; otherwise an idle stage would pass.
  EXPECT_FALSE(Same(want, dark));
}

TEST(BrightnessMatch, FacePathFlatDarkCopyGivesOneValue) {
  const int W = 30, H = 20;
  Ctx s(W, H);
  Faces faces;
  s.c->pFaceInfo = &faces.info;
  s.c->iBayerMode = 1;
  // A flat guide has no variation, so each window spans its whole line. The first pass leaves one
  // value per row, the column pass evens those out, and the last pass keeps the plane uniform.
  Ctx::Fill(s.K(0), 0, 100);
  Ctx::Put(s.K(1), 0, ghosttest::Photo(W, H));
  HdrFront_LocalBrightnessMatch(0, s.c, s.c->apWorkFrame);
  const cv::Mat out = Ctx::Get(s.K(0), 0);
  EXPECT_EQ(0, cv::countNonZero(out != out.at<uchar>(0, 0)));
  EXPECT_NE(100, out.at<uchar>(0, 0));
}

TEST(BrightnessMatch, FacePathStepEdgeKeepsSidesApart) {
  const int W = 40, H = 24;
  Ctx s(W, H);
  Faces faces;
  s.c->pFaceInfo = &faces.info;
  s.c->iBayerMode = 1;
  cv::Mat d(H, W, CV_8UC1, cv::Scalar(50)), r(H, W, CV_8UC1, cv::Scalar(50));
  d(cv::Rect(20, 0, 20, H)).setTo(120);                // step of 70 in the dark copy
  r(cv::Rect(20, 0, 20, H)).setTo(120);
  r(cv::Rect(0, 0, 20, H)).setTo(80);                  // the left side differs by 30
  Ctx::Put(s.K(0), 0, d);
  Ctx::Put(s.K(1), 0, r);
  HdrFront_LocalBrightnessMatch(0, s.c, s.c->apWorkFrame);
  const cv::Mat out = Ctx::Get(s.K(0), 0);
  // The step of 70 exceeds both 64 and 63, so no window crosses it. Column 20 picks up -11 from
  // the 3 x 3 mean, but its 20 samples average to (-11 + 10) / 20 = 0.
  EXPECT_TRUE(Same(out, FaceRule(d, r)));
  // Right of the edge (beyond the 3 x 3 mean's reach) nothing leaks.
  for (int y = 0; y < H; ++y)
    for (int x = 22; x < W; ++x) ASSERT_EQ(120, out.at<uchar>(y, x));
  // By the rule the left side ends at 78, not 80, since the column pass and the last row pass each
  // round the negative mean up by one.
  EXPECT_GT(out.at<uchar>(10, 5), 50);
}

TEST(BrightnessMatch, ChromaJobOnlyOutsideBayerMode) {
  for (int bayer : {0, 1}) {
    const int W = 32, H = 24;
    Ctx s(W, H);
    s.c->iBayerMode = bayer;
    Ctx::Fill(s.K(2), 0, 160);
    Ctx::Fill(s.F(2), 0, 100);
    Ctx::Put(s.K(2), 1, ghosttest::Photo(W, H));
    Ctx::Put(s.K(2), 2, ghosttest::Photo(W, H, 1));
    // In Bayer mode these copies are the expected result, chroma left as it was.
    cv::Mat u = Ctx::Get(s.K(2), 1).clone(), v = Ctx::Get(s.K(2), 2).clone();
    if (!bayer) {
      // The job takes one pitch for all its planes, so the copies keep the row padding.
      std::vector<u8> uu(s.K(2)->iPitch[1] * H), vv(uu.size());
      memcpy(uu.data(), s.K(2)->pu8Plane[1], uu.size());
      memcpy(vv.data(), s.K(2)->pu8Plane[2], vv.size());
      HdrFront_RunRowJobs8(uu.data(), vv.data(), s.F(2)->pu8Plane[0], s.K(2)->pu8Plane[0], W, H, s.K(0)->iPitch[0]);
      u = View(uu.data(), W, H, s.K(2)->iPitch[1]);
      v = View(vv.data(), W, H, s.K(2)->iPitch[2]);
      EXPECT_FALSE(Same(u, Ctx::Get(s.K(2), 1)));
    }
    HdrFront_LocalBrightnessMatch(0, s.c, s.c->apWorkFrame);
    EXPECT_TRUE(Same(u, Ctx::Get(s.K(2), 1))) << bayer;
    EXPECT_TRUE(Same(v, Ctx::Get(s.K(2), 2))) << bayer;
  }
}

TEST(BrightnessMatch, NoMemorySkipsTheTransfer) {
  for (int face : {0, 1}) {
    for (long n = 1; n <= 3; ++n) {
      Ctx s(30, 20);
      Faces faces;
      if (face) s.c->pFaceInfo = &faces.info;
      s.c->iBayerMode = 1;
      Ctx::Fill(s.K(1), 0, 120);
      Ctx::Fill(s.K(0), 0, 100);
      vltest::MemArena arena;
      {
        vltest::AllocFailure f(n);
        // Unlike the weight maps, a failed allocation is not reported here: the call still returns
        // 0 and must hand back whatever it took.
        EXPECT_EQ(0, HdrFront_LocalBrightnessMatch(arena.h(), s.c, s.c->apWorkFrame));
      }
      EXPECT_EQ(0u, arena.Used());
      // The first block (difference plane) or the column sums missing: no
      // change; later blocks: the box mean's or the passes' memory.
      if (n == 1 || (face && n == 2)) {
        EXPECT_EQ(100, s.K(0)->pu8Plane[0][0]) << face << n;
      }
    }
  }
}

}  // namespace
