// Wavelet low-band denoiser: taps against the analytic Daubechies-2 filter,
// every stage against brute-force loops written from its rules, analytic
// flat and constant cases, and the failure paths.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "denoise_ref.h"
#include "night/denoise/night_denoise.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

using dnref::Frame;
using I64 = long long;

// Reflects an index about the edge sample without repeating it: with n = 8, -1 gives 1 and 8 gives
// 6. The final clamp matters on tiny planes: with n = 2, index 3 reflects to -1 and becomes 0, and
// with n = 1 every index ends at 0.
int Mir(int i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * n - 2 - i;
  return std::max(0, std::min(n - 1, i));
}
int Sat8(I64 v) { return static_cast<int>(std::max<I64>(0, std::min<I64>(255, v))); }
int32_t Sat32(I64 v) { return static_cast<int32_t>(std::max<I64>(INT32_MIN, std::min<I64>(INT32_MAX, v))); }

// kS is kA reversed. kD sums to 1024, so a flat guide passes a >> 10 stage unchanged. The other
// two sum to 1448, about sqrt(2) * 1024, so each pass over a flat plane also scales it.
const int kD[4] = {-93, 162, 605, 350}, kA[4] = {-132, 229, 857, 494}, kS[4] = {494, 857, 229, -132};

// Samples are 64-bit so that products and sums keep their full value until a rule narrows or
// saturates them. The row stride is always cols, without padding.
struct Grid {  // packed plane of I64 for the references
  int rows, cols;
  std::vector<I64> v;
  I64& at(int y, int x) { return v[static_cast<size_t>(y) * cols + x]; }
  I64 at(int y, int x) const { return v[static_cast<size_t>(y) * cols + x]; }
};
Grid MakeGrid(int rows, int cols) { return Grid{rows, cols, std::vector<I64>(static_cast<size_t>(rows) * cols)}; }

// Copies only the iWidth samples of each row, so the pitch of the frame drops out and grids of
// equal size compare directly.
Grid FromLuma(const Frame& f) {
  Grid g = MakeGrid(f.f.iHeight, f.f.iWidth);
  for (int y = 0; y < g.rows; ++y)
    for (int x = 0; x < g.cols; ++x) g.at(y, x) = f.p[0][static_cast<size_t>(y) * f.f.iPitch[0] + x];
  return g;
}

// One reduction: kind 0 guide (clamped, >> 10 twice), 1 level 1 (>> 5, >> 5),
// 2 level 2 (>> 5, >> 15).
Grid RefStep(const Grid& s, int kind) {
  // Columns are filtered before rows, and each pass shifts on its own. Bits dropped after the
  // first pass affect the second, so swapping the passes or merging the shifts would change the
  // low bits. Output sizes round down, giving 33 x 26 for a 67 x 53 plane.
  const int* k = kind == 0 ? kD : kA;
  Grid o = MakeGrid(s.rows >> 1, s.cols >> 1);
  for (int y = 0; y < o.rows; ++y) {
    std::vector<I64> t(s.cols);
    for (int x = 0; x < s.cols; ++x) {
      I64 sum = 0;
      // Output row y reads source rows 2y - 1 to 2y + 2. With 4 rows, y = 0 reads 1, 0, 1, 2 and y
      // = 1 reads 1, 2, 3, 2.
      for (int j = 0; j < 4; ++j) sum += k[j] * s.at(Mir(2 * y - 1 + j, s.rows), x);
      t[x] = kind == 0 ? Sat8(sum >> 10) : static_cast<int32_t>(sum >> 5);
    }
    for (int x = 0; x < o.cols; ++x) {
      I64 sum = 0;
      for (int j = 0; j < 4; ++j) sum += k[j] * t[Mir(2 * x - 1 + j, s.cols)];
      // The larger shift of kind 2 makes up for the gain already in level 1. One grey level is
      // worth about 2048 after level 1 and about 4096 after level 2.
      o.at(y, x) = kind == 0 ? Sat8(sum >> 10) : (kind == 1 ? static_cast<int32_t>(sum >> 5) : Sat32(sum >> 15));
    }
  }
  return o;
}

// Coarse c to the finer grid f (sizes of f kept; a row or column past the
// doubled size repeats the one before it), or, when img is given,
// subtracted from it.
void RefSynth(const Grid& c, Grid* f, Grid* img) {
  // Exactly one of f and img is used. f is overwritten in full, so its former contents play no
  // part in the result.
  if (f) std::fill(f->v.begin(), f->v.end(), 0);
  struct Edge {
    Grid* f;
    int r, c;
    // Runs when RefSynth returns, after the loops have written the doubled area. For a 33 x 25
    // level 1 built from a 16 x 12 level 2, column 32 copies column 31 and row 24 copies row 23.
    // Sources lie inside the doubled area, so the order of the copies does not matter.
    ~Edge() {
      if (!f) return;
      for (int y = 0; y < f->rows; ++y)
        for (int x = 0; x < f->cols; ++x)
          if (y >= 2 * r || x >= 2 * c) f->at(y, x) = f->at(std::min(y, 2 * r - 1), std::min(x, 2 * c - 1));
    }
  } edge{f, c.rows, c.cols};
  for (int y = 0; y < c.rows; ++y) {
    std::vector<I64> e(c.cols), o(c.cols);
    for (int x = 0; x < c.cols; ++x) {
      // Each coarse row yields two fine rows: the even one uses taps 0 and 2 on rows y - 1 and y,
      // the odd one taps 1 and 3 on rows y and y + 1. On flat input the gains are 723 / 1024 and
      // 725 / 1024, so two passes roughly halve a value.
      e[x] = (kS[0] * c.at(Mir(y - 1, c.rows), x) + kS[2] * c.at(y, x)) >> 10;
      o[x] = (kS[1] * c.at(y, x) + kS[3] * c.at(Mir(y + 1, c.rows), x)) >> 10;
    }
    for (int i = 0; i < 2; ++i) {
      const auto& t = i == 0 ? e : o;
      for (int x = 0; x < c.cols; ++x) {
        const I64 ev = kS[0] * t[Mir(x - 1, c.cols)] + kS[2] * t[x];
        const I64 od = kS[1] * t[x] + kS[3] * t[Mir(x + 1, c.cols)];
        if (f) {
          // Only the finished sample is saturated; the vertical results in e and o keep their
          // 64-bit value.
          f->at(2 * y + i, 2 * x) = Sat32(ev >> 10);
          f->at(2 * y + i, 2 * x + 1) = Sat32(od >> 10);
        } else {
          // The shift by 20 is the filter's own 10 plus 10 more, which together with the halving
          // takes level 1's 2048 per grey level back to one. The shift rounds down, so even a tiny
          // negative correction becomes -1 and raises the sample by one. Image rows and columns
          // beyond twice the size of c stay as they were.
          img->at(2 * y + i, 2 * x) = Sat8(img->at(2 * y + i, 2 * x) - (ev >> 20));
          img->at(2 * y + i, 2 * x + 1) = Sat8(img->at(2 * y + i, 2 * x + 1) - (od >> 20));
        }
      }
    }
  }
}

// Borders repeat the edge sample here, unlike the mirroring in Mir, and the divisor is always the
// full window. At a corner with r = 2 the corner sample counts 9 times out of 25.
Grid RefBox(const Grid& s, int r) {
  Grid o = MakeGrid(s.rows, s.cols);
  // The sum goes to float and is multiplied by a rounded reciprocal. An integer division could
  // differ in the last digit, and the tests compare for equality.
  const float recip = 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1));
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) {
      I64 sum = 0;
      for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i)
          sum += s.at(std::max(0, std::min(s.rows - 1, y + j)), std::max(0, std::min(s.cols - 1, x + i)));
      const float v = static_cast<float>(sum) * recip;
      // The range is checked before the cast because converting an out-of-range float to int is
      // undefined. INT32_MAX has no exact float, hence the bound 2147483648 with >=. Values in
      // range truncate toward zero.
      o.at(y, x) = v >= 2147483648.0f ? INT32_MAX : (v < -2147483648.0f ? INT32_MIN : static_cast<int32_t>(v));
    }
  return o;
}

// Quantises magnitudes to quarter units, rounding to nearest, and picks one by rank after sorting.
// The input must hold at least one value.
int RefNoiseFloor(const std::vector<I64>& v) {
  std::vector<int> q;
  for (I64 x : v) q.push_back(static_cast<int>(std::fabs(static_cast<float>(x)) * 0.25 + 0.5));
  std::sort(q.begin(), q.end());
  // The bin holding sorted position trunc(15 % of n) (0-based).
  const size_t m = static_cast<size_t>(static_cast<double>(v.size() * 15) * 0.01);
  // Multiplying by 4 turns the bin number back into coefficient units, so the result is always a
  // multiple of 4.
  return 4 * q[std::min(m, q.size() - 1)];
}

// Keeps the samples at even positions without averaging. An odd last row or column is dropped.
Grid Half(const Grid& s) {  // point sampling
  Grid o = MakeGrid(s.rows >> 1, s.cols >> 1);
  for (int y = 0; y < o.rows; ++y)
    for (int x = 0; x < o.cols; ++x) o.at(y, x) = s.at(2 * y, 2 * x);
  return o;
}

// Even positions copy a source sample and odd ones take the rounded mean of two neighbours. Rows
// and columns past the doubled size follow different rules. Going from 6 x 8 to 13 x 17, column 16
// repeats column 15, the mean of source columns 7 and 6, while row 12 takes source row 4.
Grid Double(const Grid& s, int rows, int cols) {  // the resampler's linear doubling, last sample mirrored
  Grid o = MakeGrid(rows, cols);
  auto h = [&](int y, int x) {
    if (x >= 2 * s.cols) x = 2 * s.cols - 1;
    const int j = x >> 1;
    if ((x & 1) == 0) return s.at(y, j);
    // The last odd column has no right neighbour and uses the one on its left: with 4 columns, x =
    // 7 averages samples 3 and 2. A single column is averaged with itself.
    const I64 t = j + 1 < s.cols ? s.at(y, j + 1) : s.at(y, s.cols >= 2 ? s.cols - 2 : 0);
    return (s.at(y, j) + t + 1) >> 1;
  };
  for (int y = 0; y < rows; ++y) {
    // A row at twice the source size mirrors to the row before the last.
    const int r = y, j = (r >> 1) < s.rows ? (r >> 1) : std::max(s.rows - 2, 0);
    for (int x = 0; x < cols; ++x) {
      if ((r & 1) == 0)
        o.at(y, x) = h(j, x);
      else {
        // The row below the last is mirrored in the same way, and the rounding happens a second
        // time on values h has already rounded.
        const int jb = j + 1 < s.rows ? j + 1 : std::max(s.rows - 2, 0);
        o.at(y, x) = (h(j, x) + h(jb, x) + 1) >> 1;
      }
    }
  }
  return o;
}

// The guided filter of the band, from the rules.
Grid RefGuided(const Grid& guide, const Grid& band, float reg) {
  const int R = band.rows, K = band.cols;
  Grid I = MakeGrid(R, K);
  // Brings the 8-bit guide to the scale of the band, where a grey level is about 4096, so a slope
  // of 1 means that the band follows the guide exactly.
  for (size_t i = 0; i < I.v.size(); ++i) I.v[i] = guide.v[i] << 12;
  Grid Ih = Half(I), Ph = Half(band);
  const int r = 2;
  Grid mI = RefBox(Ih, r), mp = RefBox(Ph, r);
  Grid I2 = Ih, P2 = Ph, Sq = Ih, Pr = Ih;
  for (size_t i = 0; i < Ih.v.size(); ++i) {
    // Second-order terms use values reduced by 10 bits: a guide sample of 255 becomes 1020 and its
    // square 1040400. Variance, covariance and the regulariser therefore share units of 16 per
    // squared grey level. The means mI and mp keep the full scale for the offset b.
    I2.v[i] = Ih.v[i] >> 10;
    P2.v[i] = Ph.v[i] >> 10;
    Sq.v[i] = I2.v[i] * I2.v[i];
    Pr.v[i] = Sat32(I2.v[i] * P2.v[i]);
  }
  Grid mI2 = RefBox(I2, r), mP2 = RefBox(P2, r), bSq = RefBox(Sq, r), bPr = RefBox(Pr, r);
  Grid var = bSq, cov = bPr;
  for (size_t i = 0; i < var.v.size(); ++i) {
    // Variance is the mean square less the squared mean, both from means already truncated to
    // integers. Computing it in floating point would give other low bits.
    var.v[i] = Sat32(bSq.v[i] - mI2.v[i] * mI2.v[i]);
    cov.v[i] = Sat32(bPr.v[i] - mI2.v[i] * mP2.v[i]);
  }
  // A negative reg asks for an estimate: twice the noise floor of the covariances, one value for
  // the whole plane.
  float e = reg < 0 ? static_cast<float>(2 * RefNoiseFloor(cov.v)) : reg;
  Grid a = var, b = var;
  for (size_t i = 0; i < a.v.size(); ++i) {
    float d = static_cast<float>(var.v[i]) + e;
    // Caps positive slopes at about 10 by enlarging the divisor. With var 60, e 140 and cov 3000,
    // d is 200 and the slope would be 15; d becomes 300 and the slope 10. Negative slopes are not
    // capped.
    if (static_cast<float>(cov.v[i]) > 10.0f * d) d = static_cast<float>(static_cast<double>(cov.v[i]) * 0.1);
    const double q = static_cast<double>(static_cast<float>(cov.v[i]) / d) * 1048576.0;
    // The slope is stored with 20 fraction bits, so 1.0 is 1048576. NaN arises when cov and d are
    // both zero and counts as slope 0; infinities fall to the saturation limits.
    a.v[i] = std::isnan(q)
                 ? 0
                 : (q >= 2147483647.0 ? INT32_MAX : (q <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(q)));
    b.v[i] = Sat32(mp.v[i] - ((mI.v[i] * a.v[i]) >> 20));
  }
  // Slopes and offsets are averaged over the window before they are enlarged, so every output
  // sample blends the fits of the windows around it.
  Grid A = Double(RefBox(a, r), R, K), B = Double(RefBox(b, r), R, K);
  Grid q = band;
  for (size_t i = 0; i < q.v.size(); ++i) q.v[i] = Sat32(B.v[i] + ((A.v[i] * I.v[i]) >> 20));
  return q;
}

// The whole method on the luma of img with guide g.
void RefLowBand(Grid& img, const Grid& g, int level) {
  // Two guide reductions bring g to the size of level 2, so g must have the size of img.
  const Grid g2 = RefStep(RefStep(g, 0), 0);
  Grid l1 = RefStep(img, 1), l2 = RefStep(l1, 2);
  // Level 3 gives 21, and levels from 20 up stay at 140. A negative level is passed on as it is
  // and selects the estimate in RefGuided.
  const float e = level < 0 ? static_cast<float>(level) : static_cast<float>(std::min(7 * level, 140));
  Grid q = RefGuided(g2, l2, e);
  // From here l2 holds what is to be removed, the band less its filtered form. The next step
  // replaces the analysis values in l1 with this difference enlarged, so level 1 detail never
  // enters the correction.
  for (size_t i = 0; i < l2.v.size(); ++i) l2.v[i] = Sat32(l2.v[i] - q.v[i]);
  RefSynth(l2, &l1, nullptr);
  RefSynth(l1, nullptr, &img);
}

std::vector<int32_t> ToI32(const Grid& g) { return std::vector<int32_t>(g.v.begin(), g.v.end()); }

class WaveletTest : public vltest::PooledTest {};

// ---- taps

TEST(WaveletTaps, FiltersAreTheDaubechies2Pair) {
  const double r3 = std::sqrt(3.0), n = 4.0 * std::sqrt(2.0);
  const double h[4] = {(1 - r3) / n, (3 - r3) / n, (3 + r3) / n, (1 + r3) / n};
  NightWaveletTaps t;
  NightWavelet_Taps(&t);
  // Integer taps from the analytic filter by the same rules.
  double S = h[0] + h[1] + h[2] + h[3];
  EXPECT_NEAR(S, std::sqrt(2.0), 1e-12);
  int d[4], a[4], s[4];
  // The guide taps are divided by S to reach unit gain; the others keep a gain of sqrt(2). The
  // casts truncate toward zero: -93.7 + 0.5 gives -93, and -132.5 gives -132.
  for (int i : {0, 1, 3}) d[i] = static_cast<int>(1024.0 / S * h[i] + 0.5), a[i] = static_cast<int>(1024.0 * h[i]);
  // The largest tap takes up the rounding error, so the sum is exact: 1024 + 93 - 162 - 350 = 605.
  // In the reversed filter the largest tap is at index 1, so s[1] plays this part there.
  d[2] = 1024 - d[0] - d[1] - d[3];
  a[2] = static_cast<int>(1024.0 * S + 0.5 - a[0] - a[1] - a[3]);
  const double g[4] = {h[3], h[2], h[1], h[0]};
  for (int i : {0, 2, 3}) s[i] = static_cast<int>(1024.0 * g[i]);
  s[1] = static_cast<int>(1024.0 * S + 0.5 - s[0] - s[2] - s[3]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t.guide[i], d[i]) << i;
    EXPECT_EQ(t.analysis[i], a[i]) << i;
    EXPECT_EQ(t.synthesis[i], s[i]) << i;
    EXPECT_EQ(t.guide[i], kD[i]);
    EXPECT_EQ(t.analysis[i], kA[i]);
    EXPECT_EQ(t.synthesis[i], kS[i]);
  }
  EXPECT_EQ(t.guide[0] + t.guide[1] + t.guide[2] + t.guide[3], 1024);
  EXPECT_EQ(t.analysis[0] + t.analysis[1] + t.analysis[2] + t.analysis[3], 1448);
  EXPECT_EQ(t.synthesis[0] + t.synthesis[1] + t.synthesis[2] + t.synthesis[3], 1448);
}

// ---- box mean

TEST_F(WaveletTest, BoxMeanI32EqualsBruteForce) {
  cv::RNG rng(3);
  // Entries are width, height and radius. In 5 x 3 with radius 2 the window is taller than the
  // plane, so both borders are clamped at once.
  for (auto c : {std::array<int, 3>{1, 1, 0}, {5, 3, 2}, {17, 40, 2}, {33, 9, 5}, {8, 8, 1}, {64, 130, 3}}) {
    Grid s = MakeGrid(c[1], c[0]);
    for (auto& v : s.v) v = rng.uniform(-5000000, 5000000);
    if (c[0] == 8)
      for (auto& v : s.v) v = rng.uniform(0, 2) ? INT32_MAX : INT32_MIN;  // extremes do not wrap
    std::vector<int32_t> src = ToI32(s), dst(src.size());
    // Without a pool and with one, the result must be identical, so splitting the work may not
    // affect rounding.
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
      ASSERT_EQ(NightBox_MeanI32(0, p, src.data(), c[0], c[1], c[0], dst.data(), c[0], c[2]), VL_OK);
      EXPECT_EQ(dst, ToI32(RefBox(s, c[2]))) << c[0] << "x" << c[1] << " r" << c[2];
    }
  }
}

// ---- noise floor

TEST(WaveletNoiseFloor, FifteenPercentBinOnEachSide) {
  // n = 100: m = 15. 15 values in bin 0 move the walk on; 16 stop it there.
  std::vector<int32_t> v(100, 4);           // q = 1
  std::fill(v.begin(), v.begin() + 15, 1);  // q = trunc(0.25 + 0.5) = 0
  EXPECT_EQ(NightWavelet_NoiseFloor(0, v.data(), 100), 4);
  std::fill(v.begin(), v.begin() + 16, 1);
  EXPECT_EQ(NightWavelet_NoiseFloor(0, v.data(), 100), 0);
  // Rounding of |v| / 4: 5 -> 1.75 -> 1, 6 -> 2; negative values count by size.
  std::vector<int32_t> w(100, -6);
  EXPECT_EQ(NightWavelet_NoiseFloor(0, w.data(), 100), 8);
  std::fill(w.begin(), w.end(), 5);
  EXPECT_EQ(NightWavelet_NoiseFloor(0, w.data(), 100), 4);
  // The walk stops at the largest bin.
  std::vector<int32_t> top(10, 40);
  EXPECT_EQ(NightWavelet_NoiseFloor(0, top.data(), 10), 40);
  // Against a sort on random values.
  cv::RNG rng(9);
  std::vector<I64> r(997);
  for (auto& x : r) x = rng.uniform(-3000, 3000);
  std::vector<int32_t> r32(r.begin(), r.end());
  EXPECT_EQ(NightWavelet_NoiseFloor(0, r32.data(), 997), RefNoiseFloor(r));
  {
    // The first allocation fails. The answer -1 cannot be mistaken for a floor, which is never
    // negative.
    vltest::AllocFailure fail(1);
    EXPECT_EQ(NightWavelet_NoiseFloor(0, r32.data(), 997), -1);
  }
}

// ---- pyramid steps

TEST_F(WaveletTest, GuidePyramidAndAnalysisEqualBruteForce) {
  // Down to planes too small to mirror (2 samples: the mirror of the sample
  // past the end would fall before the start).
  for (auto wh : {std::pair<int, int>{64, 48},
                  {66, 50},
                  {67, 53},
                  {9, 8},
                  {200, 130},
                  {2, 2},
                  {3, 3},
                  {2, 9},
                  {9, 2},
                  {4, 4},
                  {5, 6}}) {
    Frame fr = dnref::MakeFrame(0x802, wh.first, wh.second, wh.first * 7 + wh.second);
    const Grid img = FromLuma(fr);
    // Guide.
    std::vector<uint8_t> b1(static_cast<size_t>(wh.second >> 1) * (wh.first >> 1)),
        b2(static_cast<size_t>(wh.second >> 2) * (wh.first >> 2));
    // Levels are given as rows, columns, data. For widths or heights of 2 and 3 the second level
    // has no samples, and the calls must still succeed.
    NightGuidePyramid pyr{{{wh.second >> 1, wh.first >> 1, b1.data()}, {wh.second >> 2, wh.first >> 2, b2.data()}}};
    ASSERT_EQ(NightWavelet_GuidePyramid(0, pool_, &fr.f, &pyr, 2), VL_OK);
    const Grid g1 = RefStep(img, 0), g2 = RefStep(g1, 0);
    EXPECT_EQ(std::vector<uint8_t>(g1.v.begin(), g1.v.end()), b1) << wh.first;
    EXPECT_EQ(std::vector<uint8_t>(g2.v.begin(), g2.v.end()), b2) << wh.first;
    // Analysis.
    std::vector<int32_t> c1(b1.size()), c2(b2.size());
    NightWaveletLevel lv[2] = {{wh.second >> 1, wh.first >> 1, c1.data()}, {wh.second >> 2, wh.first >> 2, c2.data()}};
    ASSERT_EQ(NightWavelet_Analyze(0, pool_, &fr.f, lv, 2), VL_OK);
    const Grid l1 = RefStep(img, 1), l2 = RefStep(l1, 2);
    EXPECT_EQ(ToI32(l1), c1);
    EXPECT_EQ(ToI32(l2), c2);
  }
}

TEST_F(WaveletTest, FlatImageLevelsScaleByPowersOfTwo) {
  Frame fr = dnref::MakeFrame(0x701, 32, 32, 1, 0);
  std::fill(fr.p[0].begin(), fr.p[0].end(), 100);
  std::vector<int32_t> c1(256), c2(64);
  NightWaveletLevel lv[2] = {{16, 16, c1.data()}, {8, 8, c2.data()}};
  ASSERT_EQ(NightWavelet_Analyze(0, pool_, &fr.f, lv, 2), VL_OK);
  // Repeats the four truncating passes on a flat 100: 4525, 204756, 9265209 and then 409424. The
  // last product exceeds 32 bits, hence 1448LL.
  const int t1 = (1448 * 100) >> 5, v1 = (1448 * t1) >> 5, t2 = (1448 * v1) >> 5;
  const int v2 = static_cast<int>((1448LL * t2) >> 15);
  for (int v : c1) ASSERT_EQ(v, v1);
  for (int v : c2) ASSERT_EQ(v, v2);
  // Truncated taps put the gain slightly below the power of two, about 2047.6 here and 4094.2 at
  // level 2, so the check allows a small tolerance.
  EXPECT_NEAR(v1 / 100.0, 2048, 2048 * 0.002);
  EXPECT_NEAR(v2 / 100.0, 4096, 4096 * 0.003);
}

TEST_F(WaveletTest, SynthesisEqualsBruteForceAtOddLevelSizes) {
  // 66 x 50 gives odd level-1 sizes (33 x 25): rows of level 1 at its own stride.
  // Down to a level 2 of one sample (4 x 4, 6 x 5), where the mirror of the
  // row past the end would leave the plane.
  for (auto wh : {std::pair<int, int>{64, 48}, {66, 50}, {67, 53}, {70, 46}, {4, 4}, {6, 5}, {4, 9}}) {
    const int W = wh.first, H = wh.second;
    Frame fr = dnref::MakeFrame(0x701, W, H, W + H, 0);
    // Luma between 40 and 199 leaves room for corrections of around 30 grey levels, so clamping
    // does not hide a wrong value.
    for (auto& b : fr.p[0]) b = static_cast<uint8_t>(40 + b % 160);
    Grid img = FromLuma(fr);
    cv::RNG rng(W);
    Grid l2 = MakeGrid(H >> 2, W >> 2), l1 = MakeGrid(H >> 1, W >> 1);
    for (auto& v : l2.v) v = rng.uniform(-4096 * 30, 4096 * 30);
    for (auto& v : l1.v) v = rng.uniform(-1000, 1000);  // overwritten
    std::vector<int32_t> c1 = ToI32(l1), c2 = ToI32(l2);
    NightWaveletLevel lv[2] = {{l1.rows, l1.cols, c1.data()}, {l2.rows, l2.cols, c2.data()}};
    ASSERT_EQ(NightWavelet_Synthesize(0, pool_, lv, H, W, 2, &fr.f), VL_OK);
    // The reference builds l1 first and then applies it to img, so a mismatch at level 1 is
    // reported apart from one in the last stage.
    RefSynth(l2, &l1, nullptr);
    EXPECT_EQ(ToI32(l1), c1) << W << "x" << H;
    RefSynth(l1, nullptr, &img);
    EXPECT_EQ(FromLuma(fr).v, img.v) << W << "x" << H;
  }
}

TEST_F(WaveletTest, ConstantCorrectionReachesEverySampleWithoutShear) {
  for (auto wh : {std::pair<int, int>{64, 48}, {66, 50}}) {
    const int W = wh.first, H = wh.second;
    Frame fr = dnref::MakeFrame(0x701, W, H, 1, 0);
    std::fill(fr.p[0].begin(), fr.p[0].end(), 100);
    // Level 2 holds a correction of ten grey levels; level 1 starts at zero and is filled by the
    // synthesis.
    std::vector<int32_t> c1((H >> 1) * (W >> 1)), c2((H >> 2) * (W >> 2), 4096 * 10);
    NightWaveletLevel lv[2] = {{H >> 1, W >> 1, c1.data()}, {H >> 2, W >> 2, c2.data()}};
    ASSERT_EQ(NightWavelet_Synthesize(0, pool_, lv, H, W, 2, &fr.f), VL_OK);
    // Every sample drops by about 10, also where the sizes are 2 modulo 4 and
    // level 1 has a row and a column that the doubling does not reach.
    const int fullRows = H, fullCols = W;

    // Truncation makes the drop 9 or 10. Through the even taps alone, 40960 becomes 28920, 20419
    // and 14416, and 723 * 14416 >> 20 is 9, leaving 91.
    for (int y = 0; y < fullRows; ++y)
      for (int x = 0; x < fullCols; ++x) ASSERT_NEAR(fr.p[0][y * W + x], 90, 1) << y << "," << x;
    // Rows of one phase (modulo 4, two doublings) are alike: a stride that
    // did not match the level would shift each row against the one before.
    for (int y = 4; y < 4 * (H >> 2); ++y)
      ASSERT_EQ(0, std::memcmp(&fr.p[0][y * W], &fr.p[0][(y % 4) * W], W)) << "row " << y;
  }
}

TEST_F(WaveletTest, CorrectionClampsAtBothEnds) {
  for (int sign : {1, -1}) {
    Frame fr = dnref::MakeFrame(0x701, 32, 32, 1, 0);
    // A correction of 50 is subtracted, so 10 would fall to about -40 and 245 would rise to about
    // 295. Arithmetic that wrapped would show here.
    std::fill(fr.p[0].begin(), fr.p[0].end(), sign > 0 ? 10 : 245);
    std::vector<int32_t> c1(256), c2(64, sign * 4096 * 50);
    NightWaveletLevel lv[2] = {{16, 16, c1.data()}, {8, 8, c2.data()}};
    ASSERT_EQ(NightWavelet_Synthesize(0, pool_, lv, 32, 32, 2, &fr.f), VL_OK);
    for (uint8_t v : fr.p[0]) ASSERT_EQ(v, sign > 0 ? 0 : 255);
  }
}

// ---- guided filter and the whole method

TEST_F(WaveletTest, GuidedLowBandEqualsBruteForce) {
  // gain: the band follows the guide's deviations that many times over, so
  // the slope cov / d lands below the cap of 10 (gain 1, 7) and above it (14).
  for (float reg : {140.0f, 7.0f, -1.0f}) {
    for (auto rc : {std::array<int, 3>{12, 16, 1}, {13, 17, 1}, {30, 41, 1}, {24, 32, 7}, {24, 32, 14}}) {
      const int R = rc[0], K = rc[1], gain = rc[2];
      cv::RNG rng(R * K + gain);
      Grid g = MakeGrid(R, K), b = MakeGrid(R, K);
      for (int y = 0; y < R; ++y)
        for (int x = 0; x < K; ++x) {
          if (gain == 1) {
            // A step from 60 to 180 gives windows with large variance at the edge and small
            // variance beside it, so the regulariser matters in some places and hardly in others.
            g.at(y, x) = (x < K / 2 ? 60 : 180) + rng.uniform(-10, 10);
            b.at(y, x) = 4096 * (g.at(y, x) + rng.uniform(-20, 20));
          } else {
            g.at(y, x) = 128 + ((x / 3 + y / 3) % 2 ? 6 : -6) + rng.uniform(-1, 2);
            b.at(y, x) = 4096 * (128 + gain * (g.at(y, x) - 128));
          }
        }
      std::vector<uint8_t> g8(g.v.begin(), g.v.end());
      std::vector<int32_t> band = ToI32(b);
      ASSERT_EQ(NightWavelet_GuidedLowBand(0, pool_, g8.data(), band.data(), K, R, 5, reg), VL_OK);
      // The call has filtered band in place, so the reference works from the untouched b.
      const auto want = ToI32(RefGuided(g, b, reg));
      for (size_t i = 0; i < band.size(); ++i)
        if (band[i] != want[i]) {
          ADD_FAILURE() << R << "x" << K << " reg " << reg << " first difference at row " << i / K << " col " << i % K;
          break;
        }
    }
  }
}

NightParam Params(int keep, int level) {
  NightParam p;
  NightParam_Init(&p);
  p.iKeepMerged = keep;
  p.iDenoiseLevel = level;
  return p;
}

TEST_F(WaveletTest, FirstPassMethodZeroEqualsReference) {
  // The three levels cover the regulariser at its cap of 140, below it at 21, and estimated from
  // the covariances.
  for (int level : {20, 3, -1}) {
    for (auto wh : {std::pair<int, int>{64, 48}, {66, 50}, {67, 53}, {130, 98}}) {
      const int W = wh.first, H = wh.second;
      cv::Mat clean;
      cv::Mat noisy = dnref::NoisyScene(W, H, 8.0, W * H + level, &clean, 1.0);
      Frame out = dnref::MakeFrame(0x802, W, H, 5), guide = dnref::MakeFrame(0x802, W, H, 6);
      noisy.copyTo(out.Plane(0, W, H));
      // The guide is offset from the image, so the two planes are not interchangeable in the
      // comparison.
      cv::Mat(noisy + 3).copyTo(guide.Plane(0, W, H));
      Frame before = out;
      Grid img = FromLuma(out);
      RefLowBand(img, FromLuma(guide), level);
      const NightParam p = Params(0, level);
      ASSERT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &out.f, &guide.f, &p, 0), VL_OK);
      EXPECT_EQ(FromLuma(out).v, img.v) << W << "x" << H << " level " << level;
      EXPECT_EQ(out.p[1], before.p[1]);
      // Guards against a call that does nothing and a reference that happens to change nothing.
      EXPECT_NE(out.p[0], before.p[0]);
    }
  }
}

TEST_F(WaveletTest, FlatGuideAndImageKeepTheLuma) {
  Frame out = dnref::MakeFrame(0x802, 64, 48, 1), guide = dnref::MakeFrame(0x802, 64, 48, 2);
  for (int i = 0; i < 48; ++i) {
    std::memset(&out.p[0][i * out.f.iPitch[0]], 77, 64);
    std::memset(&guide.p[0][i * guide.f.iPitch[0]], 150, 64);
  }
  Frame before = out;
  const NightParam p = Params(0, 10);
  // Flat planes have zero variance and covariance, so the slope is 0 and the filtered band equals
  // the band. The difference must be exactly zero, because a remainder of -1 would raise luma by
  // one through the downward shifts.
  ASSERT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &out.f, &guide.f, &p, 0), VL_OK);
  EXPECT_TRUE(out == before);
}

TEST_F(WaveletTest, SmallImagesAndMissingGuideAreLeftAlone) {
  // One side of 7 is enough to skip the filter, and skipping counts as success.
  for (auto wh : {std::pair<int, int>{7, 20}, {20, 7}}) {
    Frame out = dnref::MakeFrame(0x802, wh.first, wh.second, 1), guide = out;
    Frame before = out;
    const NightParam p = Params(0, 10);
    EXPECT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &out.f, &guide.f, &p, 0), VL_OK);
    EXPECT_TRUE(out == before);
  }
  Frame out = dnref::MakeFrame(0x802, 64, 48, 1), before = out;
  const NightParam p = Params(0, 10);
  EXPECT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &out.f, nullptr, &p, 0), VL_OK);
  EXPECT_TRUE(out == before);
}

TEST_F(WaveletTest, EveryAllocationFailureAnswersFourAndLeavesTheLuma) {
  // Level -1 also takes the path through the noise floor estimate, which allocates memory of its
  // own.
  for (int level : {10, -1}) {
    Frame out = dnref::MakeFrame(0x802, 66, 50, 3), guide = dnref::MakeFrame(0x802, 66, 50, 4);
    const Frame before = out;
    const NightParam p = Params(0, level);
    long n;
    {
      Frame probe = before;
      // The failure index is set too high to be reached, so this run succeeds and only counts the
      // allocations.
      vltest::AllocFailure none(100000000);
      ASSERT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &probe.f, &guide.f, &p, 0), VL_OK);
      n = none.Count();
    }
    ASSERT_GT(n, 10);
    dnref::Arena arena(1 << 21);
    // Fails each allocation in turn. An untouched frame every time means that no luma may be
    // written before the last allocation has succeeded, and an empty arena means that each error
    // path gives back what it took.
    for (long k = 1; k <= n; ++k) {
      Frame f = before;
      vltest::AllocFailure fail(k);
      EXPECT_EQ(NightWavelet_DenoiseTwoLevel(arena.h, pool_, &f.f, &guide.f, &p, 0), VL_NO_MEMORY) << k;
      EXPECT_TRUE(f == before) << k;
      EXPECT_EQ(arena.Used(), 0u) << k;
    }
    // A success in the same arena shows that the errors above came from the forced failures and
    // not from too little space.
    Frame ok = before;
    EXPECT_EQ(NightWavelet_DenoiseTwoLevel(arena.h, pool_, &ok.f, &guide.f, &p, 0), VL_OK);  // the arena suffices
    EXPECT_FALSE(ok == before);
    EXPECT_EQ(arena.Used(), 0u);
  }
}

TEST_F(WaveletTest, LowersCoarseNoiseBesideOpenCvNlMeans) {
  const int W = 320, H = 240;
  for (double grain : {0.0, 1.5}) {
    cv::Mat clean;
    const cv::Mat noisy = dnref::NoisyScene(W, H, 10.0, 77, &clean, grain);
    // The noisy picture serves as its own guide, so the filter gets no cleaner reference to lean
    // on.
    Frame out = dnref::MakeFrame(0x802, W, H, 1), guide = out;
    noisy.copyTo(out.Plane(0, W, H));
    noisy.copyTo(guide.Plane(0, W, H));
    std::string line;
    // The best of the three levels is judged: with grain it must gain more than 1 dB over the
    // noisy input, without grain it may lose less than 0.5 dB.
    double best = 0;
    for (int level : {10, 20, -1}) {
      Frame f = out;
      const NightParam p = Params(0, level);
      ASSERT_EQ(NightWavelet_DenoiseTwoLevel(0, pool_, &f.f, &guide.f, &p, 0), VL_OK);
      const double ps = dnref::Psnr(f.Plane(0, W, H), clean);
      best = std::max(best, ps);
      line += " level " + std::to_string(level) + ": " + std::to_string(ps);
    }
    cv::Mat nlm;
    // This result is only printed for comparison. No check depends on it, and the line shows n/a
    // when it is not available.
    const bool have = dnref::NlMeans(noisy, nlm, 10.0f, 7, 21);
    const double pn = dnref::Psnr(noisy, clean);
    std::printf("grain %.1f: PSNR noisy %.2f dB, wavelet%s dB, fastNlMeansDenoising (h 10) %s dB\n", grain, pn,
                line.c_str(), have ? std::to_string(dnref::Psnr(nlm, clean)).c_str() : "n/a");
    // Only the quarter-scale band is touched: speckle stays, blotches go.
    if (grain > 0)
      EXPECT_GT(best, pn + 1.0);
    else
      EXPECT_GT(best, pn - 0.5);
  }
}

}  // namespace
