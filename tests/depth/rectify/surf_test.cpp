// Fast-Hessian features: the integral image, the box determinant, the
// detector with its bands and pruning, the descriptor and the mutual match.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "depth/depth_resample.h"
#include "depth/depth_surf.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// Sum of the grey values of a rectangle, straight from the pixels.
int64_t PixSum(const cv::Mat& g, int row, int col, int h, int w) {
  // Rows come before columns in the arguments, and the rectangle must lie inside the image because
  // nothing here clips it. The sum is 64-bit, so the reference itself does not wrap.
  int64_t s = 0;
  for (int y = row; y < row + h; ++y)
    for (int x = col; x < col + w; ++x) s += g.at<u8>(y, x);
  return s;
}

// The determinant is kept to 32 bits because it is compared after wrapping, while the trace stays
// 64-bit since its sign decides the Laplacian flag.
struct RefHess {
  int32_t det;
  int64_t trace;
};

// The determinant from pixel sums, products wrapped to 32 bits.
RefHess RefHessian(const cv::Mat& g, int x, int y, int l, int b) {
  // The whole box minus three times its middle third equals left plus right minus twice the
  // middle. With l = 11 and b = 16 the box covers x - 16 to x + 16 and the middle x - 5 to x + 5,
  // so b has to be 3 * l / 2 for the two to share a centre.
  const int64_t dxx = PixSum(g, y - l + 1, x - b, 2 * l - 1, 3 * l) - 3 * PixSum(g, y - l + 1, x - l / 2, 2 * l - 1, l);
  const int64_t dyy = PixSum(g, y - b, x - l + 1, 3 * l, 2 * l - 1) - 3 * PixSum(g, y - l / 2, x - l + 1, l, 2 * l - 1);
  // Four l by l squares surround the point, and the row and column through it belong to none of
  // them. A pattern symmetric about that row or column therefore gives 0.
  const int64_t dxy = PixSum(g, y - l, x + 1, l, l) + PixSum(g, y + 1, x - l, l, l) - PixSum(g, y - l, x - l, l, l) -
                      PixSum(g, y + 1, x + 1, l, l);
  // 3686 / 4096 is about 0.9, the weight of the mixed term. The shift comes before squaring, so
  // its rounding is part of the expected value.
  const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(dxy) * 3686u) >> 12;
  // With l = 11 each of Dxx and Dyy can reach 2 * 21 * 11 * 255 = 117810, so their product can
  // pass 32 bits. Unsigned arithmetic makes that wrap well defined, where signed overflow would
  // not be.
  const uint32_t det = static_cast<uint32_t>(dxx) * static_cast<uint32_t>(dyy) -
                       static_cast<uint32_t>(w) * static_cast<uint32_t>(w);
  return RefHess{static_cast<int32_t>(det), dxx + dyy};
}

// The caller owns the result and must pass it to IntegralImage_Release. The check is EXPECT
// because ASSERT cannot be used in a function that returns a value. No stride is passed, so the
// matrix has to be continuous.
IntegralImage Integral(const cv::Mat& g) {
  IntegralImage s{};
  EXPECT_EQ(IntegralImage_FromGrey(0, g.data, g.cols, g.rows, &s), 0);
  return s;
}

TEST(SurfIntegral, MatchesOpenCvAndRefusesOtherFrames) {
  const cv::Mat g = vltest::RandomMat(37, 53, CV_8UC1, 1);
  IntegralImage s = Integral(g);
  cv::Mat ref;
  cv::integral(g, ref, CV_32S);
  for (int y = 0; y < g.rows; ++y)
    for (int x = 0; x < g.cols; ++x)
      ASSERT_EQ(s.pData[y * g.cols + x], static_cast<u32>(ref.at<int>(y + 1, x + 1)));
  EXPECT_EQ(IntegralImage_BoxSum(&s, 3, 5, 7, 11), static_cast<u32>(PixSum(g, 3, 5, 7, 11)));
  IntegralImage_Release(0, &s);
  IntegralImage o{};
  // The stride of 12 is 4 pixels of 3 bytes, so the frame is well formed and only its format is a
  // reason to refuse it.
  ImageFrame bgr{PIXFMT_BGR24, 4, 4, {const_cast<u8*>(g.data)}, {12, 0, 0, 0}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(IntegralImage_Build(0, &bgr, &o), 2);
  EXPECT_EQ(IntegralImage_Build(0, nullptr, &o), 2);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("Image's format should be TD_COLOR_FMT_GRAY"), std::string::npos);
  EXPECT_NE(text.find("NULL pointer error"), std::string::npos);
  {
    MMemTest_FailAllocation(1, 1);
    testing::internal::CaptureStdout();
    // A failed allocation has its own code, 4, apart from the 2 given for a wrong format or a null
    // frame.
    EXPECT_EQ(IntegralImage_FromGrey(0, g.data, g.cols, g.rows, &o), 4);
    testing::internal::GetCapturedStdout();
    MMemTest_FailAllocation(0, 0);
  }
}

TEST(SurfHessian, DeterminantFromBoxSums) {
  cv::Mat g = vltest::RandomMat(90, 90, CV_8UC1, 2);
  cv::GaussianBlur(g, g, cv::Size(0, 0), 3.0);
  IntegralImage s = Integral(g);
  // The largest pair reaches 16 pixels from the point, so positions from 20 to 69 keep every box
  // inside the 90 by 90 image.
  for (const auto& lb : {std::pair<int, int>{11, 16}, {3, 4}, {5, 7}})
    for (int y = 20; y < 70; y += 7)
      for (int x = 20; x < 70; x += 5) {
        int det = 0, lap = 0;
        FastHessian_PointResponse(&s, x, y, lb.first, lb.second, &det, &lap);
        const RefHess r = RefHessian(g, x, y, lb.first, lb.second);
        ASSERT_EQ(det, r.det) << x << "," << y;
        // A trace of exactly 0 counts as 1 here, whereas the refinement in RefDetect gives 0 for
        // it.
        ASSERT_EQ(lap, r.trace >= 0 ? 1 : 0);
      }
  // A dark blob gives a positive determinant with Dxx + Dyy > 0.
  cv::Mat blob(80, 80, CV_8UC1, cv::Scalar(200));
  cv::circle(blob, cv::Point(40, 40), 8, cv::Scalar(170), -1);
  IntegralImage sb = Integral(blob);
  int det = 0, lap = 0;
  FastHessian_PointResponse(&sb, 40, 40, 11, 16, &det, &lap);
  EXPECT_GT(det, 0);
  EXPECT_EQ(lap, 1);
  IntegralImage_Release(0, &s);
  IntegralImage_Release(0, &sb);
}

TEST(SurfThreshold, AreaRule) {
  // The area is 307200, so the quotient is 2147 and the threshold 2147 * 32 = 68704. The 32 is the
  // factor 128 followed by the division by 4 that the next case shows alone.
  EXPECT_EQ(SurfMatch_Threshold(640, 480), 32 * (659706976 / (640 * 480)));
  const int q = 659706976 / 16;  // 16 million or more: no factor 128
  EXPECT_EQ(SurfMatch_Threshold(4, 4), q / 4);
  // An empty image yields 0 instead of dividing by a zero area.
  EXPECT_EQ(SurfMatch_Threshold(0, 5), 0);
}

// ---------------------------------------------------------------------------
// Detector

struct Cand {
  int x, y, lap, value;
};

// The detector's rule written out: grid responses per band, strict maxima,
// the 4 x 5 refinement, the slot limit and the pruning.
std::vector<Cand> RefDetect(const cv::Mat& g, int T, int N) {
  const int W = g.cols, H = g.rows;
  std::vector<Cand> all;
  // Outside the 60 pixel borders a width of 126 leaves 6 columns, just enough for one interior
  // cell on a grid of step 3.
  if (W < 126 || H < 120) return all;
  IntegralImage s = Integral(g);
  for (int b = 0; b < 4; ++b) {
    // Multiplying before dividing makes the end of one band the start of the next, with no rows
    // lost. For H = 300 the bands start at 60, 105, 150 and 195.
    const int y0 = b * (H - 120) / 4 + 60, y1 = (b + 1) * (H - 120) / 4 + 60;
    const int nx = (W - 120) / 3, ny = (y1 - y0) / 3;
    auto R = [&](int j, int i) {
      int det, lap;
      FastHessian_PointResponse(&s, 60 + 3 * i, y0 + 3 * j, 11, 16, &det, &lap);
      return det;
    };
    std::vector<Cand> band;
    // The limit is per band, so a crowded band cannot use up the slots of the others. N = 16
    // allows 3 in each.
    const int cap = N / 4 - 1;
    // At least 6 pixels each way give nx and ny of 2 or more, so cell 1 has neighbours on both
    // sides.
    if (W - 120 >= 6 && y1 - y0 >= 6)
      for (int j = 1; j < ny && static_cast<int>(band.size()) < cap; ++j)
        for (int i = 1; i < nx && static_cast<int>(band.size()) < cap; ++i) {
          const int v = R(j, i);
          if (v <= T) continue;
          bool peak = true;
          // An equal neighbour also disqualifies the cell, so two tied cells suppress each other
          // and neither is reported.
          for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di)
              if ((dj || di) && R(j + dj, i + di) >= v) peak = false;
          if (!peak) continue;
          const int xg = 60 + 3 * i, yg = y0 + 3 * j;
          Cand best{0, 0, 0, 0};
          // The search covers columns xg - 2 to xg + 1 but rows yg - 2 to yg + 2. The missing
          // fourth column on the right is deliberate in the expected result: widening it would
          // change the positions.
          for (int x = xg - 2; x <= xg + 1; ++x) {
            Cand col{x, yg - 2, 0, 0};
            for (int y = yg - 2; y <= yg + 2; ++y) {
              const RefHess h = RefHessian(g, x, y, 11, 16);
              // Starting from 0 and using >= ignores negative determinants and lets the lower of
              // two equal rows win.
              if (h.det >= col.value) col = Cand{x, y, h.trace > 0 ? 1 : 0, h.det};
            }
            // The first column is taken unconditionally, and later ones must be strictly greater,
            // so equal columns resolve to the left one.
            if (x == xg - 2 || col.value > best.value) best = col;
          }
          band.push_back(best);
        }
    // The bar is 64-bit so that repeated doubling cannot overflow. It eventually exceeds any
    // 32-bit response, which guarantees that the loop ends.
    int64_t thr = T;
    while (band.size() > 125) {
      thr *= 2;
      std::vector<Cand> kept;
      // Pruning looks at the refined response, not the grid value that passed T. The order of the
      // survivors is unchanged, which ExpectSame relies on.
      for (const Cand& c : band)
        if (c.value > thr) kept.push_back(c);
      band = kept;
    }
    all.insert(all.end(), band.begin(), band.end());
  }
  IntegralImage_Release(0, &s);
  return all;
}

// Order matters as well as content: band by band, then row by row within a band. Positions are
// whole pixels, so exact float comparison is valid. Entries of got beyond n are ignored.
void ExpectSame(const std::vector<SurfFeature>& got, int n, const std::vector<Cand>& want) {
  ASSERT_EQ(n, static_cast<int>(want.size()));
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(got[k].fX, want[k].x) << k;
    ASSERT_EQ(got[k].fY, want[k].y) << k;
    ASSERT_EQ(got[k].iLaplacian, want[k].lap) << k;
    ASSERT_EQ(got[k].iResponse, want[k].value) << k;
    ASSERT_EQ(got[k].fScale, 4.0f);
  }
}

TEST(SurfDetect, FollowsTheBandRuleOnTexture) {
  // Blurred noise: hundreds of blobs, so every band is pruned.
  cv::Mat g = vltest::RandomMat(300, 360, CV_8UC1, 7);
  cv::GaussianBlur(g, g, cv::Size(0, 0), 4.0);
  cv::normalize(g, g, 0, 255, cv::NORM_MINMAX);
  std::vector<SurfFeature> f(SURF_MAX_FEATURES);
  // The second threshold works out as 659706976 / 108000 = 6108, times 32 = 195456, so the rule is
  // tried at two quite different levels.
  for (int T : {1000, SurfMatch_Threshold(360, 300)}) {
    const int n = FastHessian_Detect(0, g.data, g.cols, g.rows, T, f.data(), SURF_MAX_FEATURES);
    ExpectSame(f, n, RefDetect(g, T, SURF_MAX_FEATURES));
  }
  // Few slots: each band stops at N/4 - 1 candidates.
  const int n = FastHessian_Detect(0, g.data, g.cols, g.rows, 1000, f.data(), 16);
  ExpectSame(f, n, RefDetect(g, 1000, 16));
  EXPECT_LE(n, 12);
}

// Equal Gaussian blobs centred on grid points of band 0 (count `a`) and
// band 1 (count `b`), 45 pixels apart.
cv::Mat Blobs(int a, int b, int W, int H, double cxShift = 0, double cyShift = 0) {
  cv::Mat g(H, W, CV_8UC1, cv::Scalar(200));
  auto put = [&](double cx, double cy) {
    // At 14 pixels the dip is 40 * exp(-196 / 32), about 0.09, which rounds away, so cutting the
    // blob off leaves no edge. The extra pixel at the far side keeps the window symmetric for
    // half-pixel shifts. Windows are 30 wide, so blobs 45 apart do not overlap.
    for (int y = static_cast<int>(cy) - 14; y <= static_cast<int>(cy) + 15; ++y)
      for (int x = static_cast<int>(cx) - 14; x <= static_cast<int>(cx) + 15; ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        const double v = 200 - 40 * std::exp(-d2 / (2 * 4.0 * 4.0));
        g.at<u8>(y, x) = static_cast<u8>(std::lround(v));
      }
  };
  const int bandH = (H - 120) / 4;
  for (int band = 0; band < 2; ++band) {
    const int count = band == 0 ? a : b, y0 = band * bandH + 60;
    for (int k = 0; k < count; ++k) {
      const int col = k % 25, row = k / 25;
      // Grid index 8 puts the first blob at 60 + 24 = 84. A spacing of 15 cells is 45 pixels, so
      // unshifted blobs all fall on grid points and respond equally.
      put(60 + 3 * (8 + 15 * col) + cxShift, y0 + 3 * (8 + 15 * row) + cyShift);
    }
  }
  return g;
}

TEST(SurfDetect, PruningBoundOfABand) {
  // 125 equal maxima stay; 126 are pruned with 2 T, which removes them all
  // (their common value is below 2 T).
  const int W = 25 * 45 + 130, H = 4 * (6 * 45 + 20) + 120;
  const cv::Mat g = Blobs(125, 126, W, H);
  std::vector<SurfFeature> f(SURF_MAX_FEATURES);
  int det, lap;
  IntegralImage s = Integral(g);
  FastHessian_PointResponse(&s, 60 + 24, 60 + 24, 11, 16, &det, &lap);
  IntegralImage_Release(0, &s);
  // The common response has to lie between T and 2 T. If it were 900, T would be 600 and the first
  // pruning bar 1200, so one round empties an overfull band.
  const int T = det * 2 / 3;
  const int n = FastHessian_Detect(0, g.data, W, H, T, f.data(), SURF_MAX_FEATURES);
  EXPECT_EQ(n, 125);
  for (int k = 0; k < n; ++k) ASSERT_EQ(f[k].iResponse, det);
  for (int k = 0; k < n; ++k) ASSERT_LT(f[k].fY, 60 + (H - 120) / 4);  // all of band 0
}

TEST(SurfDetect, RefinementTiesTakeTheLaterRowAndTheEarlierColumn) {
  // A blob on column xg centred half a pixel below row yg: Dxy is 0 along
  // that column and rows yg and yg + 1 tie; the later row wins. Half a pixel
  // right of xg on row yg: columns xg and xg + 1 tie; the earlier one wins.
  const int W = 300, H = 300;
  // A negative x marks a case where no feature is expected.
  struct Case {
    double dx, dy;
    float x, y;
  };
  for (const Case c : {Case{0.0, 0.5, 84, 85}, Case{0.5, 0.0, 84, 84}, Case{1.5, 0.0, -1, -1}}) {
    const cv::Mat g = Blobs(1, 0, W, H, c.dx, c.dy);
    std::vector<SurfFeature> f(SURF_MAX_FEATURES);
    // (The blob's faint ring maxima stay below this threshold.)
    const int n = FastHessian_Detect(0, g.data, W, H, 2000000, f.data(), SURF_MAX_FEATURES);
    if (c.x < 0) {
      // Midway between two grid columns the two cells tie: neither is a
      // maximum (the test is strict).
      EXPECT_EQ(n, 0);
      continue;
    }
    ASSERT_EQ(n, 1);
    EXPECT_EQ(f[0].fX, c.x);
    EXPECT_EQ(f[0].fY, c.y);
  }
}

TEST(SurfDetect, NoFeaturesWithoutRoomOrMemory) {
  const cv::Mat g = Blobs(1, 0, 300, 300);
  std::vector<SurfFeature> f(64);
  // A width of 125 is one short of the minimum, so this returns before any feature is sought.
  EXPECT_EQ(FastHessian_Detect(0, g.data, 125, 300, 1000, f.data(), 64), 0);
  MMemTest_FailAllocation(1, 1);
  EXPECT_EQ(FastHessian_Detect(0, g.data, 300, 300, 1000, f.data(), 64), 0);
  // The pointer starts as a non-null dummy, never dereferenced, so the null check below proves
  // that the failing call wrote to it.
  MatchPair* pairs = reinterpret_cast<MatchPair*>(1);
  EXPECT_EQ(SurfMatch_Pairs(0, g.data, 300, 300, g.data, 300, 300, &pairs), 0);
  EXPECT_EQ(pairs, nullptr);
  MMemTest_FailAllocation(0, 0);
}

// ---------------------------------------------------------------------------
// Descriptor

TEST(SurfDescriptor, WeightedHaarSumsFromPixels) {
  cv::Mat g = vltest::RandomMat(160, 160, CV_8UC1, 9);
  cv::GaussianBlur(g, g, cv::Size(0, 0), 1.5);
  IntegralImage s = Integral(g);
  // The table is symmetric, so it does not matter which index runs along x.
  static const int kG[5][5] = {{54, 69, 75, 69, 54}, {69, 88, 96, 88, 69}, {75, 96, 104, 96, 75},
                               {69, 88, 96, 88, 69}, {54, 69, 75, 69, 54}};
  std::vector<SurfFeature> f(3);
  // The fractional position rounds to the nearest pixel, (80.4, 66.6) to (80, 67), which tests the
  // rounding as well as the sums.
  const float pos[3][2] = {{70, 75}, {80.4f, 66.6f}, {90, 100}};
  for (int k = 0; k < 3; ++k) {
    f[k] = SurfFeature{};
    f[k].fX = pos[k][0];
    f[k].fY = pos[k][1];
    f[k].fScale = 4.0f;
  }
  SurfDescriptor_ComputeAll(&s, f.data(), 3);
  for (int k = 0; k < 3; ++k) {
    const int x = static_cast<int>(std::floor(pos[k][0] + 0.5f)), y = static_cast<int>(std::floor(pos[k][1] + 0.5f));
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) {
        int64_t a[4] = {};
        for (int i = 0; i < 5; ++i)
          for (int j = 0; j < 5; ++j) {
            // Samples are 4 pixels apart, and each cell takes 5 by 5 of them without overlap:
            // offsets -36 to -20, -16 to 0 and 4 to 20. The window thus reaches further back than
            // forward, and features must keep that distance from the border.
            const int cx = x + (-9 + 5 * p + i) * 4, cy = y + (-9 + 5 * q + j) * 4;
            // Each response is the right half minus the left half of an 8 by 8 square, and the
            // next one the lower half minus the upper.
            const int64_t dx = PixSum(g, cy - 4, cx, 8, 4) - PixSum(g, cy - 4, cx - 4, 8, 4);
            const int64_t dy = PixSum(g, cy, cx - 4, 4, 8) - PixSum(g, cy - 4, cx - 4, 4, 8);
            a[0] += dx * kG[i][j];
            a[1] += dy * kG[i][j];
            a[2] += std::llabs(dx * kG[i][j]);
            a[3] += std::llabs(dy * kG[i][j]);
          }
        for (int t = 0; t < 4; ++t)
          ASSERT_EQ(f[k].aiDesc[12 * p + 4 * q + t], static_cast<int>(a[t] >> 12)) << k << " " << p << q << t;
      }
  }
  IntegralImage_Release(0, &s);
}

// ---------------------------------------------------------------------------
// Matching

SurfFeature Feat(float x, float y, int lap, std::initializer_list<int> desc) {
  // Value initialisation leaves descriptor entries that are not listed at 0, so short lists still
  // compare over all 36.
  SurfFeature f{};
  f.fX = x;
  f.fY = y;
  f.iLaplacian = lap;
  int k = 0;
  for (int v : desc) f.aiDesc[k++] = v;
  return f;
}

int64_t Dist(const SurfFeature& a, const SurfFeature& b) {
  int64_t d = 0;
  for (int k = 0; k < 36; ++k) d += static_cast<int64_t>(a.aiDesc[k] - b.aiDesc[k]) * (a.aiDesc[k] - b.aiDesc[k]);
  return d;
}

// Mutual match by brute force.
std::vector<int> RefMatch(const std::vector<SurfFeature>& m, const std::vector<SurfFeature>& a) {
  std::vector<int> out(m.size(), -1);
  for (size_t i = 0; i < m.size(); ++i) {
    int best = -1;
    int64_t bd = 0;
    for (size_t j = 0; j < a.size(); ++j) {
      if (a[j].iLaplacian != m[i].iLaplacian) continue;
      if (!(std::fabs(m[i].fX - a[j].fX) + std::fabs(m[i].fY - a[j].fY) < 192.0f)) continue;
      const int64_t d = Dist(m[i], a[j]);
      // Strictly smaller keeps the earliest of equally near candidates.
      if (best < 0 || d < bd) best = static_cast<int>(j), bd = d;
    }
    if (best < 0) continue;
    bool unique = true;
    // The reverse check has no position window: a main feature far outside the 192 limit can still
    // block the match. Because of <=, an equal distance is enough to block it.
    for (size_t k = 0; k < m.size(); ++k)
      if (k != i && m[k].iLaplacian == a[best].iLaplacian && Dist(m[k], a[best]) <= bd) unique = false;
    if (unique) out[i] = best;
  }
  return out;
}

TEST(SurfMatch, MutualNearestAgainstBruteForce) {
  // The generator's sequence is fixed by the C++ standard, and plain remainders avoid the
  // library's distributions, which may differ between implementations.
  std::mt19937 g(5);
  std::vector<SurfFeature> m, a;
  for (int i = 0; i < 120; ++i) {
    SurfFeature f{};
    f.fX = static_cast<float>(g() % 600);
    f.fY = static_cast<float>(g() % 400);
    f.iLaplacian = static_cast<int>(g() % 2);
    for (int k = 0; k < 36; ++k) f.aiDesc[k] = static_cast<int>(g() % 40) - 20;
    m.push_back(f);
    SurfFeature t = f;  // its twin, moved and disturbed
    t.fX += static_cast<float>(g() % 60);
    for (int k = 0; k < 36; ++k) t.aiDesc[k] += static_cast<int>(g() % 7) - 3;
    // Every fifth twin is left out, so 96 auxiliary features face 120 main ones. Indices no longer
    // agree between the lists, and some main features have no true partner.
    if (i % 5) a.push_back(t);
  }
  std::vector<int> match(m.size(), -1);
  SurfMatchRecord rec{static_cast<int>(m.size()), m.data(), static_cast<int>(a.size()), a.data(), 0,
                      static_cast<int>(m.size()), 0, match.data()};
  SurfMatch_Match(&rec);
  const std::vector<int> want = RefMatch(m, a);
  EXPECT_EQ(match, want);
  EXPECT_EQ(rec.count, static_cast<int>(std::count_if(want.begin(), want.end(), [](int v) { return v >= 0; })));
  EXPECT_GT(rec.count, 40);
}

TEST(SurfMatch, TiesLaplacianAndPositionWindow) {
  // Two auxiliary features equally close: the earlier one.
  {
    std::vector<SurfFeature> m{Feat(10, 10, 1, {5, 5})};
    std::vector<SurfFeature> a{Feat(11, 10, 1, {5, 6}), Feat(12, 10, 1, {5, 4})};
    std::vector<int> mt(1, -1);
    SurfMatchRecord r{1, m.data(), 2, a.data(), 0, 1, 0, mt.data()};
    SurfMatch_Match(&r);
    EXPECT_EQ(mt[0], 0);
  }
  // A second main feature as close to the best auxiliary one: unmatched;
  // one of the other Laplacian does not count.
  for (int lap2 : {1, 0}) {
    // Both main descriptors are at squared distance 1 from the auxiliary one. The second feature
    // is 289 + 290 = 579 away in position, so it blocks the match although it could not take it.
    std::vector<SurfFeature> m{Feat(10, 10, 1, {5, 5}), Feat(300, 300, lap2, {5, 7})};
    std::vector<SurfFeature> a{Feat(11, 10, 1, {5, 6})};
    std::vector<int> mt(2, -1);
    SurfMatchRecord r{2, m.data(), 1, a.data(), 0, 1, 0, mt.data()};
    SurfMatch_Match(&r);
    EXPECT_EQ(mt[0], lap2 == 1 ? -1 : 0);
  }
  // Opposite Laplacians never match, however alike; 192 in L1 is too far.
  {
    std::vector<SurfFeature> m{Feat(10, 10, 1, {5, 5}), Feat(10, 10, 0, {9})};
    // The second main feature also has a[0] in its window with the same Laplacian, at squared
    // distance 16 + 25 = 41, but a[1] is at 0 and wins from near the edge of the window.
    std::vector<SurfFeature> a{Feat(10, 10, 0, {5, 5}), Feat(10 + 191.5f, 10, 0, {9}), Feat(10 + 100, 10 + 92, 1, {5, 5})};
    std::vector<int> mt(2, -1);
    SurfMatchRecord r{2, m.data(), 3, a.data(), 0, 2, 0, mt.data()};
    SurfMatch_Match(&r);
    EXPECT_EQ(mt[0], -1);  // a[2] is exactly 192 away
    EXPECT_EQ(mt[1], 1);   // 191.5 is inside
  }
}

TEST(SurfPairs, ShiftedViewMatchesAtTheShift) {
  cv::Mat big = vltest::RandomMat(360, 700, CV_8UC1, 13);
  cv::GaussianBlur(big, big, cv::Size(0, 0), 3.0);
  cv::normalize(big, big, 0, 255, cv::NORM_MINMAX);
  // The main crop starts 20 columns later, so the same content sits 20 pixels further right in the
  // auxiliary view. The clones are needed because a crop keeps the stride of the big image and the
  // call takes none.
  const cv::Mat mainV = big(cv::Rect(20, 0, 640, 360)).clone(), auxV = big(cv::Rect(0, 0, 640, 360)).clone();
  MatchPair* pairs = nullptr;
  const int n = SurfMatch_Pairs(0, mainV.data, 640, 360, auxV.data, 640, 360, &pairs);
  ASSERT_GT(n, 100);
  int exact = 0;
  for (int i = 0; i < n; ++i) {
    exact += pairs[i].xAux - pairs[i].xMain == 20.0f && pairs[i].yAux == pairs[i].yMain;
    EXPECT_EQ(pairs[i].reserved, 0.0f);
  }
  EXPECT_GT(exact, n * 9 / 10);
  // The caller owns the pair array and frees it with MMemFree.
  MMemFree(0, pairs);
}

// ---------------------------------------------------------------------------
// Response layers

TEST(SurfLayers, LayerSearchAndSingleLayerFindABlob) {
  const cv::Mat g = Blobs(1, 0, 300, 300);
  IntegralImage s = Integral(g);
  FastHessianState st{&s, 300, 300, 2, 1, 1000, {}, 0};
  std::vector<SurfFeature> f(100);
  const int n = FastHessian_DetectLayers(0, &st, f.data(), 100);
  EXPECT_EQ(st.iLayerCount, 5);
  EXPECT_EQ(st.apLayers[3]->iStep, 2);
  EXPECT_EQ(st.apLayers[4]->iFilter, 51);
  ASSERT_GE(n, 1);
  bool near = false;
  // Any feature within 2 pixels of the blob at (84, 84) will do, since other maxima may be
  // reported too.
  for (int k = 0; k < n; ++k) near = near || (std::fabs(f[k].fX - 84) <= 2 && std::fabs(f[k].fY - 84) <= 2);
  EXPECT_TRUE(near);
  // Reading layer 1 through layer 2 gives the stored cell itself, so coordinates are not rescaled
  // between these two.
  EXPECT_EQ(ResponseLayer_Response(st.apLayers[1], 84, 84, st.apLayers[2]),
            st.apLayers[1]->piResponse[84 * st.apLayers[1]->iWidth + 84]);
  // The same state is used again with another step, and the layer count drops from 5 to 1.
  st.iStep = 2;
  const int m = FastHessian_DetectSingleLayer(0, &st, f.data(), 100);
  EXPECT_EQ(st.iLayerCount, 1);
  // Filter from the area: max(3 (2 (r / 6) + 1), 15) with r = isqrt(w h 255 / 196608).
  const int r = static_cast<int>(IntSqrt_U32(300 * 300 * 255 / 196608));
  EXPECT_EQ(st.apLayers[0]->iFilter, std::max(3 * (2 * (r / 6) + 1), 15));
  ASSERT_GE(m, 1);
  near = false;
  for (int k = 0; k < m; ++k) near = near || (std::fabs(f[k].fX - 84) <= 2 && std::fabs(f[k].fY - 84) <= 2);
  EXPECT_TRUE(near);
  // The state points to the integral image, so its layers go first and the image last.
  FastHessian_ReleaseLayers(0, &st);
  IntegralImage_Release(0, &s);
}

}  // namespace
