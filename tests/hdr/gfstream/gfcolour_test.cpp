// Colour-guided filter against a brute-force evaluation of its rule (every
// window sum from the clamped coordinates, the 3 x 3 solve by cofactors, the
// coefficient limits), channel fetch per format, limits, failures in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gf_ref.h"
#include "hdr/hdr_gfcolour.h"
#include "hdr/hdr_gfstream.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

using gftest::Clamp;
using gftest::Frame;
using gftest::MakeFrame;

// The three guide channels of a frame, from the format's layout.
void GuideChannels(const ImageFrame& f, cv::Mat ch[3]) {
  for (int c = 0; c < 3; ++c) ch[c] = cv::Mat(f.iHeight, f.iWidth, CV_8UC1);
  for (int y = 0; y < f.iHeight; ++y)
    for (int x = 0; x < f.iWidth; ++x) {
      if (f.uPixFmt == 0x801 || f.uPixFmt == 0x802) {
        const u8* uv = f.pu8Plane[1] + size_t(y / 2) * f.iPitch[1];
        // Each chroma pair serves two columns and two rows. The column is held to the last whole
        // pair: at width 27, x = 26 takes the pair at 24, since the row has only 26 bytes. The row
        // index has no such clamp, so these formats need an even height here.
        const int px = std::min(x & ~1, (f.iWidth - 2) & ~1), u = f.uPixFmt == 0x801 ? 0 : 1;
        ch[0].at<u8>(y, x) = f.pu8Plane[0][size_t(y) * f.iPitch[0] + x];
        ch[1].at<u8>(y, x) = uv[px + u];
        ch[2].at<u8>(y, x) = uv[px + 1 - u];
      } else if (f.uPixFmt == 0x604) {
        for (int c = 0; c < 3; ++c) ch[c].at<u8>(y, x) = f.pu8Plane[c][size_t(y) * f.iPitch[c] + x];
      } else {
        for (int c = 0; c < 3; ++c) ch[c].at<u8>(y, x) = f.pu8Plane[0][size_t(y) * f.iPitch[0] + 3 * x + c];
      }
    }
}

// Multiplicity of each index of 0..n-1 in the clamped window of v.
std::vector<long long> Weights(int v, int r, int lo, int n) {
  // Counting how often each index occurs lets RefColour multiply a row weight by a column weight
  // instead of visiting N window positions, which at radius 200 would be 160,801 per pixel. For v
  // = 0, r = 2, lo = 0, n = 5 the result is {3, 1, 1, 0, 0}; the entries add up to 2r + 1.
  std::vector<long long> w(size_t(n), 0);
  for (int d = -r; d <= r; ++d) ++w[size_t(Clamp(v + d, lo, lo + n - 1) - lo)];
  return w;
}

struct Coef {
  long long A[3], B;
  bool clamped;
};

// Fits p as a linear function of the three guide channels over one window, from its 13 sums over N
// samples. The limits keep the sum of N coefficients within 2^31 - 1: for N = 160801, A stops at
// 13354; for N = 25 the fixed caps 32768 and 2^21 apply.
Coef Solve(const double S[13], int N) {
  // S: C11 C12 C13 C22 C23 C33 C1 C2 C3 p pC1 pC2 pC3
  const long long limA = std::min<long long>(32768, 2147483647LL / N),
                  limB = std::min<long long>(1 << 21, 2147483647LL / N);
  Coef k{{0, 0, 0}, 0, false};
  // The value is truncated before it meets the limit, so with a limit of 32768 a value of 32768.7
  // becomes 32768 and does not count as clamped.
  auto fix = [&](double v, long long lim) {
    long long t = (long long)v;  // truncation toward zero
    if (t > lim || t < -lim) k.clamped = true;
    return t > lim ? lim : (t < -lim ? -lim : t);
  };
  const long long Sp = (long long)S[9];
  // An all-0 or all-255 window skips the solve, so no rounding can creep in: 255 gives B = 4080,
  // and RefColour turns that into 64 * 4080 >> 10 = 255.
  if (Sp <= 0 || Sp >= 255LL * N) {
    k.B = fix(double(Sp * 16 / N), limB);
    return k;
  }
  const double inv = 1.0 / N, m[3] = {S[6] * inv, S[7] * inv, S[8] * inv}, mp = Sp * inv;
  double s[3][3];
  const int idx[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  // The 16 on the diagonal keeps the matrix invertible when the guide is flat: the covariances
  // vanish, leaving 16 times the identity with determinant 4096.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s[i][j] = S[idx[i][j]] * inv - m[i] * m[j] + (i == j ? 16.0 : 0.0);
  const double c[3] = {S[10] * inv - mp * m[0], S[11] * inv - mp * m[1], S[12] * inv - mp * m[2]};
  // Inverse by the adjugate (symmetric).
  const double K11 = s[1][1] * s[2][2] - s[1][2] * s[1][2], K12 = s[0][2] * s[1][2] - s[0][1] * s[2][2],
               K13 = s[0][1] * s[1][2] - s[0][2] * s[1][1], K22 = s[0][0] * s[2][2] - s[0][2] * s[0][2],
               K23 = s[0][1] * s[0][2] - s[0][0] * s[1][2], K33 = s[0][0] * s[1][1] - s[0][1] * s[0][1];
  const double t1 = s[0][0] * K11, t2 = s[0][1] * K12, t3 = s[0][2] * K13, det = t1 + t2 + t3;
  // A determinant lost in the rounding of its own three terms counts as zero. The slopes then
  // become 0 and b the window mean of p, with no division by zero.
  const double f = std::fabs(det) <= (std::fabs(t1) + std::fabs(t2) + std::fabs(t3)) * 1e-15 ? 0.0 : 1.0 / det;
  const double a[3] = {(K11 * c[0] + K12 * c[1] + K13 * c[2]) * f, (K12 * c[0] + K22 * c[1] + K23 * c[2]) * f,
                       (K13 * c[0] + K23 * c[1] + K33 * c[2]) * f};
  const double b = mp - (a[0] * m[0] + a[1] * m[1] + a[2] * m[2]);
  // The slopes are scaled by 1024 but b by 16, so RefColour multiplies the mean of B by 64 before
  // it shifts the sum right by 10.
  for (int i = 0; i < 3; ++i) k.A[i] = fix(a[i] * 1024, limA);
  k.B = fix(b * 16, limB);
  return k;
}

// The filtered plane (outside the region: `out` as given); *anyClamped
// tells whether a coefficient met its limit.
cv::Mat RefColour(const cv::Mat ch[3], const cv::Mat& P, IntRect rg, int r, cv::Mat out, bool* anyClamped) {
  const int W = rg.right - rg.left, H = rg.bottom - rg.top, N = (2 * r + 1) * (2 * r + 1);
  const int gw = P.cols, gh = P.rows;
  std::vector<Coef> K(size_t(W) * H);
  *anyClamped = false;
  for (int y = 0; y < H; ++y) {
    const auto wy = Weights(rg.top + y, r, 0, gh);
    for (int x = 0; x < W; ++x) {
      const auto wx = Weights(rg.left + x, r, 0, gw);
      double S[13] = {0};
      for (int yy = 0; yy < gh; ++yy) {
        if (!wy[size_t(yy)]) continue;
        for (int xx = 0; xx < gw; ++xx) {
          const long long m = wy[size_t(yy)] * wx[size_t(xx)];
          if (!m) continue;
          const long long a = ch[0].at<u8>(yy, xx), b = ch[1].at<u8>(yy, xx), c = ch[2].at<u8>(yy, xx),
                          p = P.at<u8>(yy, xx);
          const long long v[13] = {a * a, a * b, a * c, b * b, b * c, c * c, a, b, c, p, p * a, p * b, p * c};
          for (int s = 0; s < 13; ++s) S[s] += double(m * v[s]);
        }
      }
      K[size_t(y) * W + x] = Solve(S, N);
      *anyClamped = *anyClamped || K[size_t(y) * W + x].clamped;
    }
  }
  // Coefficients exist only for the region, so this pass clamps its windows to the region, while
  // the first pass clamped to the whole frame and also used pixels outside the region.
  for (int y = 0; y < H; ++y) {
    const auto wy = Weights(y, r, 0, H);
    for (int x = 0; x < W; ++x) {
      const auto wx = Weights(x, r, 0, W);
      long long SA[4] = {0, 0, 0, 0};
      for (int yy = 0; yy < H; ++yy)
        for (int xx = 0; xx < W; ++xx) {
          const long long m = wy[size_t(yy)] * wx[size_t(xx)];
          if (!m) continue;
          const Coef& k = K[size_t(yy) * W + xx];
          SA[0] += m * k.A[0];
          SA[1] += m * k.A[1];
          SA[2] += m * k.A[2];
          SA[3] += m * k.B;
        }
      const int gx = rg.left + x, gy = rg.top + y;
      // Each mean is truncated toward zero before it is multiplied by its guide value; dividing
      // once at the end would round differently and break the exact match. The shift rounds
      // negative sums down, and the clamp then brings them to 0.
      const long long v = (SA[0] / N * ch[0].at<u8>(gy, gx) + SA[1] / N * ch[1].at<u8>(gy, gx) +
                           SA[2] / N * ch[2].at<u8>(gy, gx) + 64 * (SA[3] / N)) >>
                          10;
      out.at<u8>(gy, gx) = u8(Clamp(int(v), 0, 255));
    }
  }
  // `out` shares its pixels with the caller's mat, although it is passed by value, so callers hand
  // in a copy they can spare.
  return out;
}

struct ColourCase {
  u32 fmt;
  int w, h, r;
  IntRect region;
};

TEST(HdrGfColour, MatchesBruteForce) {
  // A region with right = 0 stands for none: the filter gets a null pointer and the reference the
  // full frame. The 27-wide 0x801 case has a last column with no chroma pair of its own.
  const ColourCase cases[] = {
      {0x802, 30, 24, 0, {0, 0, 0, 0}}, {0x802, 30, 24, 2, {0, 0, 0, 0}}, {0x801, 27, 22, 3, {3, 2, 25, 19}},
      {0x604, 26, 20, 4, {0, 0, 0, 0}}, {0x201, 21, 17, 1, {0, 0, 0, 0}}, {0x401, 21, 17, 5, {2, 1, 20, 15}},
      {0x802, 12, 10, 9, {0, 0, 0, 0}},  // radius beyond the frame
  };
  for (const ColourCase& c : cases) {
    Frame g = MakeFrame(c.fmt, c.w, c.h, 31 + c.r), p = MakeFrame(0x701, c.w, c.h, 37 + c.r);
    Frame o = MakeFrame(0x701, c.w, c.h, 41);
    cv::Mat before = gftest::Channel(o.f, 0);
    const IntRect rg = c.region.right ? c.region : IntRect{0, 0, c.w, c.h};
    ASSERT_EQ(HdrGuidedFilter_ApplyColour(0, &g.f, &p.f, c.r, c.region.right ? &c.region : nullptr, &o.f), HDRGFS_OK);
    cv::Mat ch[3];
    GuideChannels(g.f, ch);
    bool clamped = false;
    const cv::Mat want = RefColour(ch, gftest::Channel(p.f, 0), rg, c.r, before.clone(), &clamped);
    EXPECT_EQ(cv::norm(gftest::Channel(o.f, 0), want, cv::NORM_INF), 0)
        << std::hex << c.fmt << std::dec << " r " << c.r;
    EXPECT_FALSE(clamped) << "ordinary windows stay inside the limits";
    // At radius 0 the covariances are zero, so the slopes are 0 and B = 16p, which comes back as
    // 64 * 16p >> 10 = p.
    if (c.r == 0) {
      EXPECT_EQ(cv::norm(gftest::Channel(o.f, 0), gftest::Channel(p.f, 0), cv::NORM_INF), 0) << "radius 0: the input";
    }
  }
}

// A guide whose second channel alternates 0 / 8 (variance 16) with an input
// alternating 0 / 255 in step: a1 near 16, which at radius 200 (N = 160,801)
// passes the 32-bit limit 13,354 of A. The clamped coefficients keep every
// window sum in 32 bits and match the rule.
TEST(HdrGfColour, CoefficientsClampedSoWindowSumsFit) {
  const int w = 14, h = 12, r = 200;
  Frame g = MakeFrame(0x604, w, h, 1), p = MakeFrame(0x701, w, h, 2), o = MakeFrame(0x701, w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A checkerboard: the covariance is about 8 * 255 / 4 = 510 and the variance plus 16 is 32,
      // so the slope is about 15.9, or some 16,320 after scaling, above 13,354.
      const int bit = (x + y) & 1;
      g.f.pu8Plane[0][y * g.f.iPitch[0] + x] = 100;
      g.f.pu8Plane[1][y * g.f.iPitch[1] + x] = u8(8 * bit);
      g.f.pu8Plane[2][y * g.f.iPitch[2] + x] = 50;
      p.f.pu8Plane[0][y * p.f.iPitch[0] + x] = u8(255 * bit);
    }
  EXPECT_EQ(HdrGfColour_LimitA(160801), 13354);
  EXPECT_EQ(HdrGfColour_LimitA(1089), 32768);
  EXPECT_EQ(HdrGfColour_LimitB(1089), 1971977);  // (2^31 - 1) / 1089
  EXPECT_EQ(HdrGfColour_LimitB(25), 1 << 21);
  ASSERT_EQ(HdrGuidedFilter_ApplyColour(0, &g.f, &p.f, r, nullptr, &o.f), HDRGFS_OK);
  cv::Mat ch[3];
  GuideChannels(g.f, ch);
  bool clamped = false;
  const cv::Mat want =
      RefColour(ch, gftest::Channel(p.f, 0), IntRect{0, 0, w, h}, r, gftest::Channel(o.f, 0), &clamped);
  EXPECT_TRUE(clamped) << "the case reaches the limit";
  EXPECT_EQ(cv::norm(gftest::Channel(o.f, 0), want, cv::NORM_INF), 0);
}

// Flat guide: the output follows the input's window mean; saturated inputs
// stay saturated; three identical planes keep the solve regular.
TEST(HdrGfColour, FlatGuideSaturatedInputAndIdenticalPlanes) {
  Frame g = MakeFrame(0x604, 30, 26, 4), p = MakeFrame(0x701, 30, 26, 5), o = MakeFrame(0x701, 30, 26, 6);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 26; ++y)
      for (int x = 0; x < 30; ++x) g.f.pu8Plane[c][y * g.f.iPitch[c] + x] = u8(60 + 40 * c);
  for (int y = 0; y < 26; ++y)
    for (int x = 0; x < 30; ++x) p.f.pu8Plane[0][y * p.f.iPitch[0] + x] = x < 15 ? 0 : 255;
  ASSERT_EQ(HdrGuidedFilter_ApplyColour(0, &g.f, &p.f, 2, nullptr, &o.f), HDRGFS_OK);
  cv::Mat out = gftest::Channel(o.f, 0);
  // Two passes of radius 2 reach 4 columns. Column 10 depends on inputs up to column 14, all 0,
  // and column 19 on inputs from column 15, all 255.
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 15 - 4, 26))), 0);
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(19, 0, 11, 26)) != 255), 0);
  // Columns 13..16 are the two means' blur: monotone from 0 to 255.
  for (int x = 11; x < 19; ++x) EXPECT_LE(out.at<u8>(10, x), out.at<u8>(10, x + 1)) << x;
  // Three identical planes (Sigma singular but for eps).
  Frame same = MakeFrame(0x604, 24, 20, 7), q = MakeFrame(0x701, 24, 20, 8), o2 = MakeFrame(0x701, 24, 20, 9);
  // With equal planes the covariance has rank one at most, and only the added 16 on its diagonal
  // lets it be inverted: for variance v the determinant is 256 * (16 + 3v).
  for (int y = 0; y < 20; ++y)
    for (int c = 1; c < 3; ++c)
      std::copy(same.f.pu8Plane[0] + y * same.f.iPitch[0], same.f.pu8Plane[0] + y * same.f.iPitch[0] + 24,
                same.f.pu8Plane[c] + y * same.f.iPitch[c]);
  ASSERT_EQ(HdrGuidedFilter_ApplyColour(0, &same.f, &q.f, 3, nullptr, &o2.f), HDRGFS_OK);
  cv::Mat ch[3];
  GuideChannels(same.f, ch);
  bool clamped = false;
  const cv::Mat want =
      RefColour(ch, gftest::Channel(q.f, 0), IntRect{0, 0, 24, 20}, 3, gftest::Channel(o2.f, 0), &clamped);
  EXPECT_EQ(cv::norm(gftest::Channel(o2.f, 0), want, cv::NORM_INF), 0);
}

TEST(HdrGfColour, FetchGuide3ByFormat) {
  for (u32 fmt : {0x801u, 0x802u}) {
    Frame g = MakeFrame(fmt, 6, 4, 3);
    std::vector<u8> a(2 + 3 + 2), b(7), c(7);
    // The pointers are moved 2 in because the fetch also writes a margin of 2 on either side: 2 +
    // 3 + 2 = 7 entries, indices -2 to 4.
    HdrRow_FetchGuide3(&g.f, 2, 2, 3, 3, a.data() + 2, b.data() + 2, c.data() + 2);
    const u8* y = g.f.pu8Plane[0] + 3 * g.f.iPitch[0];
    const u8* uv = g.f.pu8Plane[1] + 1 * g.f.iPitch[1];
    const int u = fmt == 0x801 ? 0 : 1;
    for (int i = -2; i < 5; ++i) {
      const int x = Clamp(2 + i, 0, 5);
      EXPECT_EQ(a[size_t(i + 2)], y[x]);
      EXPECT_EQ(b[size_t(i + 2)], uv[(x & ~1) + u]) << "U";
      EXPECT_EQ(c[size_t(i + 2)], uv[(x & ~1) + 1 - u]) << "V";
    }
  }
  Frame other = MakeFrame(0x701, 6, 4, 3);
  std::vector<u8> a(6, 9), b(6, 9), c(6, 9);
  HdrRow_FetchGuide3(&other.f, 1, 0, 4, 0, a.data() + 1, b.data() + 1, c.data() + 1);
  EXPECT_EQ(a, std::vector<u8>(6, 9)) << "a format outside the table fetches nothing";
}

TEST(HdrGfColour, RefusalsInPlaceAndFailuresInTurn) {
  Frame g = MakeFrame(0x802, 28, 22, 1), p = MakeFrame(0x701, 28, 22, 2), o = MakeFrame(0x701, 28, 22, 3);
  const Frame before = gftest::Clone(o);
  EXPECT_EQ(HdrGuidedFilter_ApplyColour(0, &g.f, &p.f, -1, nullptr, &o.f), HDRGFS_ERR_ARG);
  EXPECT_EQ(HdrGuidedFilter_ApplyColour(0, &p.f, &p.f, 2, nullptr, &o.f), HDRGFS_ERR_FORMAT);
  Frame rgb16 = MakeFrame(0x701, 28, 22, 4);
  rgb16.f.uPixFmt = 0x101;
  EXPECT_EQ(HdrGuidedFilter_ApplyColour(0, &rgb16.f, &p.f, 2, nullptr, &o.f), HDRGFS_ERR_FORMAT);
  const IntRect past{0, 0, 29, 22};
  EXPECT_EQ(HdrGuidedFilter_ApplyColour(0, &g.f, &p.f, 2, &past, &o.f), HDRGFS_ERR_ARG);
  EXPECT_TRUE(gftest::SameBytes(o, before));
  ASSERT_EQ(HdrGuidedFilter_ApplyColour(0, &g.f, &p.f, 3, nullptr, &o.f), HDRGFS_OK);
  Frame q = gftest::Clone(p);
  // q is both input and output; it is a clone, so that p stays intact for the failure loop below.
  ASSERT_EQ(HdrGuidedFilter_ApplyColour(0, &g.f, &q.f, 3, nullptr, &q.f), HDRGFS_OK);
  EXPECT_EQ(cv::norm(gftest::Channel(q.f, 0), gftest::Channel(o.f, 0), cv::NORM_INF), 0) << "in place = separate";
  vltest::MemArena arena;
  Frame o2 = MakeFrame(0x701, 28, 22, 5);
  const Frame before2 = gftest::Clone(o2);
  int failures = 0;
  // Fails the first allocation, then the second, and so on until a call gets through, with 20 as a
  // stop. Each failed call must have given back what it took from the arena and left the output
  // alone.
  for (long nth = 1; nth <= 20; ++nth) {
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrGuidedFilter_ApplyColour(arena.h(), &g.f, &p.f, 3, nullptr, &o2.f);
    }
    EXPECT_EQ(arena.Used(), 0u) << nth;
    if (rc == HDRGFS_OK) break;
    EXPECT_EQ(rc, HDRGFS_ERR_NOMEM) << nth;
    EXPECT_TRUE(gftest::SameBytes(o2, before2)) << nth;
    ++failures;
  }
  // The count is 1 + 4 + 1 + 4 + 1, so a change in the number of allocations in the filter must be
  // followed here.
  EXPECT_EQ(failures, 11) << "job, four byte rings, the sums, four coefficient rings, their sums";
}

}  // namespace
