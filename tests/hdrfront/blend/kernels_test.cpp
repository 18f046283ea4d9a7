// Pyramid kernels, the three-plane means and the band fan-out against
// brute-force loops written from the rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/worker_pool.h"
#include "hdrfront/blend/hdr_blend.h"

namespace {

// Both bounds are inclusive and must fit T, since the cast would narrow them silently. Callers
// count the padding in n, so it holds random values too and a kernel that reads past the width
// shows up as a mismatch.
template <typename T>
std::vector<T> RandomPlane(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> v(n);
  for (auto& e : v) e = (T)d(rng);
  return v;
}

// Reference reduce: the explicit list of (offset, weight) taps per direction,
// the total weight picks the shift, the corner at (0, 0) has no addend.
template <typename T>
std::vector<T> RefReduce(const std::vector<T>& s, int pitch, int w, int h, bool round) {
  // Sizes round up, so an odd last column or row gets an output sample of its own.
  const int ow = (w + 1) / 2, oh = (h + 1) / 2;
  std::vector<T> d((size_t)ow * oh);
  // Taps are 1-2-1 inside and 1-1 at an end. The c == 0 case reads index 1, so n must be at least
  // 2. Centres are even, so the c == n - 1 case is reached just for odd n.
  auto taps = [](int c, int n, std::vector<std::pair<int, int>>* t) {
    t->clear();
    if (c == 0) {
      t->push_back({0, 1});
      t->push_back({1, 1});
    } else if (c == n - 1) {
      t->push_back({c - 1, 1});
      t->push_back({c, 1});
    } else {
      t->push_back({c - 1, 1});
      t->push_back({c, 2});
      t->push_back({c + 1, 1});
    }
  };
  std::vector<std::pair<int, int>> tx, ty;
  for (int Y = 0; Y < oh; ++Y) {
    taps(2 * Y, h, &ty);
    for (int X = 0; X < ow; ++X) {
      taps(2 * X, w, &tx);
      long sum = 0, wsum = 0;
      for (auto [yy, wy] : ty)
        for (auto [xx, wx] : tx) {
          sum += (long)wy * wx * s[(size_t)yy * pitch + xx];
          wsum += wy * wx;
        }
      // The product weights total 16 inside, 8 on an edge and 4 in a corner, so the total tells
      // which case applies.
      int shift = wsum == 16 ? 4 : (wsum == 8 ? 3 : 2);
      // Inside, the addend is 2 and not half of 16, so halves go down: a sum of 24 (1.5) gives 26
      // >> 4 = 1. Edges and the other corners add half of their total and round halves up.
      long add = round ? 2 : 0;  // interior
      if (wsum == 8) add = round ? 4 : 0;
      if (wsum == 4) add = (round && (X || Y)) ? 2 : 0;
      d[(size_t)Y * ow + X] = (T)((sum + add) >> shift);
    }
  }
  return d;
}

// Reference expand: output (x, y) reads source columns xa = x/2 and xb (the
// next one for odd x when it exists) and rows likewise, then averages the
// distinct samples.
template <typename T>
std::vector<T> RefExpand(const std::vector<T>& s, int sp, int dw, int dh, bool round) {
  const int sw = (dw + 1) / 2, sh = (dh + 1) / 2;
  std::vector<T> d((size_t)dw * dh);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const int xa = x / 2, ya = y / 2;
      // For an even width the last odd column has no right neighbour in the source and repeats its
      // left sample. The row rule below works the same way.
      const int xb = (x & 1) && xa + 1 < sw ? xa + 1 : xa;
      const int yb = (y & 1) && ya + 1 < sh ? ya + 1 : ya;
      const int a = s[(size_t)ya * sp + xa], b = s[(size_t)ya * sp + xb];
      const int c = s[(size_t)yb * sp + xa], e = s[(size_t)yb * sp + xb];
      int v;
      // The addend depends on the direction: a horizontal pair is floored even when round is set,
      // while a vertical pair adds 1. Samples 1 and 2 give 1 across but 2 down.
      if (xb != xa && yb != ya) v = (a + b + c + e + (round ? 2 : 0)) >> 2;
      else if (xb != xa) v = (a + b) >> 1;
      else if (yb != ya) v = (a + c + (round ? 1 : 0)) >> 1;
      else v = a;
      d[(size_t)y * dw + x] = (T)v;
    }
  return d;
}

struct Size {
  int w, h;
};
// The list mixes even and odd sizes in both directions. 2 is the smallest side the reduce taps
// allow, and at 2x2 the whole result is the single corner sample.
const Size kSizes[] = {{2, 2}, {3, 2}, {2, 3}, {3, 3}, {4, 4}, {5, 7}, {17, 9}, {64, 33}, {31, 2}};

TEST(HdrFrontPyramidKernels, Reduce16MatchesTapReference) {
  for (const Size& s : kSizes) {
    const int pitch = s.w + 3;
    // With values up to 4080 an interior sum can reach 16 * 4080 = 65280, which does not fit in 16
    // bits.
    auto src = RandomPlane<int16_t>((size_t)pitch * s.h, -4080, 4080, s.w * 31 + s.h);
    const int ow = (s.w + 1) / 2, oh = (s.h + 1) / 2;
    // 0x5555 is 21845, far outside the source range, so an output sample that is never written
    // cannot match by chance. The output is packed, which lets the whole vector be compared.
    std::vector<int16_t> dst((size_t)ow * oh, 0x5555);
    HdrPyramid_Reduce16(src.data(), pitch, s.w, s.h, dst.data(), ow);
    EXPECT_EQ(dst, RefReduce(src, pitch, s.w, s.h, true)) << s.w << "x" << s.h;
  }
}

TEST(HdrFrontPyramidKernels, Reduce8MatchesTapReference) {
  for (const Size& s : kSizes) {
    const int pitch = s.w + 1;
    auto src = RandomPlane<uint8_t>((size_t)pitch * s.h, 0, 255, s.w * 7 + s.h);
    const int ow = (s.w + 1) / 2, oh = (s.h + 1) / 2;
    std::vector<uint8_t> dst((size_t)ow * oh, 0x55);
    // The 8-bit kernel has no addend in any position, so its reference runs with rounding off.
    HdrPyramid_Reduce8(src.data(), pitch, s.w, s.h, dst.data(), ow);
    EXPECT_EQ(dst, RefReduce(src, pitch, s.w, s.h, false)) << s.w << "x" << s.h;
  }
}

TEST(HdrFrontPyramidKernels, ReduceCasesAndConstants) {
  const int16_t q[4] = {1, 2, 3, 4};
  int16_t o = 0;
  // The single output is the (0, 0) corner, which truncates: 10 >> 2 is 2, where rounding would
  // give 3.
  HdrPyramid_Reduce16(q, 2, 2, 2, &o, 1);
  EXPECT_EQ(o, 2);
  // (0, 0) corner truncates, other corners round: 1+1+1+2 = 5 -> 1 at (0,0).
  const int16_t r[9] = {1, 1, 5, 1, 2, 5, 5, 5, 6};
  int16_t o4[4];
  HdrPyramid_Reduce16(r, 3, 3, 3, o4, 2);
  EXPECT_EQ(o4[0], 1);             // 5 >> 2
  // This corner takes the addend: 18 + 2 = 20 gives 5, while truncation would give 4.
  EXPECT_EQ(o4[3], (2 + 5 + 5 + 6 + 2) >> 2);
  // A flat plane must come back unchanged, negative values included: for -1 an interior sum is
  // -16, and (-16 + 2) >> 4 is again -1. This holds because each addend is smaller than its total
  // weight.
  for (int v : {-4080, -1, 0, 7, 4080}) {
    std::vector<int16_t> c(9 * 7, (int16_t)v), d(5 * 4);
    HdrPyramid_Reduce16(c.data(), 9, 9, 7, d.data(), 5);
    for (int16_t e : d) EXPECT_EQ(e, v);
  }
}

TEST(HdrFrontPyramidKernels, ExpandMatchesReference) {
  for (const Size& s : kSizes) {
    // The source is sized from the output, rounded up, as in the reduce step. Two padding columns
    // keep its pitch apart from its width.
    const int sw = (s.w + 1) / 2, sh = (s.h + 1) / 2, sp = sw + 2;
    auto src16 = RandomPlane<int16_t>((size_t)sp * sh, -4080, 4080, s.w + 100 * s.h);
    std::vector<int16_t> d16((size_t)s.w * s.h, 0x5555);
    HdrPyramid_Expand16(d16.data(), s.w, s.w, s.h, src16.data(), sp);
    EXPECT_EQ(d16, RefExpand(src16, sp, s.w, s.h, true)) << s.w << "x" << s.h;
    auto src8 = RandomPlane<uint8_t>((size_t)sp * sh, 0, 255, s.w + 7 * s.h);
    std::vector<uint8_t> d8((size_t)s.w * s.h, 0x55);
    HdrPyramid_Expand8(d8.data(), s.w, s.w, s.h, src8.data(), sp);
    EXPECT_EQ(d8, RefExpand(src8, sp, s.w, s.h, false)) << s.w << "x" << s.h;
  }
}

TEST(HdrFrontPyramidKernels, ExpandCases) {
  const int16_t s[4] = {0, 4, 8, 12};
  int16_t d[16];
  HdrPyramid_Expand16(d, 4, 4, 4, s, 2);
  // The centre of four samples is (0 + 4 + 8 + 12 + 2) >> 2 = 6. The last column and the last row
  // repeat the ones before them because the 2x2 source has nothing further.
  const int16_t want[16] = {0, 2, 4, 4, 4, 6, 8, 8, 8, 10, 12, 12, 8, 10, 12, 12};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d[i], want[i]) << i;
  const int16_t n[4] = {-3, -2, -2, 0};
  HdrPyramid_Expand16(d, 4, 4, 4, n, 2);
  // Both checks start from the same sum of -5. Across it is floored to -3, while the addend in the
  // vertical direction brings it to -2.
  EXPECT_EQ(d[1], -3);  // (-5) >> 1 horizontally
  EXPECT_EQ(d[4], -2);  // (-5 + 1) >> 1 vertically
}

TEST(HdrFrontPyramidKernels, DetailKernelsSaturate) {
  const uint8_t a[6] = {250, 0, 100, 128, 255, 0};
  const uint8_t b[6] = {10, 200, 100, 0, 0, 255};
  int8_t det[6];
  HdrPyramid_Detail8(det, a, b, 3, 2, 3);
  // The signed form clamps a - b to -128..127, so 250 - 10 = 240 is stored as 127 and 0 - 200 as
  // -128.
  const int wantD[6] = {127, -128, 0, 127, 127, -128};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(det[i], wantD[i]) << i;
  uint8_t off[6];
  HdrPyramid_DetailOffset8(off, a, b, 3, 2, 3);
  // The offset form adds 128 first and then clamps to 0..255: 240 + 128 ends at 255 and -200 + 128
  // at 0.
  const int wantO[6] = {255, 0, 128, 255, 255, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(off[i], wantO[i]) << i;
  const int8_t dd[4] = {-128, 127, -5, 5};
  const uint8_t base[4] = {10, 200, 3, 250};
  uint8_t out[4];
  // Restore takes detail, base, output in that order and clamps their sum: 10 - 128 ends at 0 and
  // 200 + 127 at 255.
  HdrPyramid_Restore8(dd, base, out, 4, 1, 4);
  const int wantR[4] = {0, 255, 0, 255};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], wantR[i]) << i;
  // Padding columns between rows are not touched.
  uint8_t pa[8] = {1, 2, 9, 9, 3, 4, 9, 9}, pb[8] = {0, 0, 0, 0, 0, 0, 0, 0}, po[8];
  for (auto& e : po) e = 77;
  HdrPyramid_DetailOffset8(po, pa, pb, 2, 2, 4);
  EXPECT_EQ(po[2], 77);
  // The second row starts at the pitch, index 4, and holds 3 - 0 + 128 = 131.
  EXPECT_EQ(po[4], 131);
}

// Rounded-half-up weighted mean from the quotient and remainder.
int RationalMean(long s, long W) {
  // Integer arithmetic keeps the tie exact: 5 / 2 has quotient 2 and remainder 1, and 2 * 1 >= 2
  // rounds up to 3. W must be positive, so callers handle a zero total themselves.
  const long q = s / W, r = s % W;
  return (int)(q + (2 * r >= W ? 1 : 0));
}

TEST(HdrFrontPyramidKernels, MeansMatchRationalMean) {
  // Images and output share one pitch and the weight maps have another, so a kernel that mixes up
  // the two reads the wrong weights from the second row on.
  const int w = 13, h = 5, pitch = 16, wp = 14;
  auto i0 = RandomPlane<int16_t>(pitch * h, 0, 4080, 1), i1 = RandomPlane<int16_t>(pitch * h, 0, 4080, 2),
       i2 = RandomPlane<int16_t>(pitch * h, 0, 4080, 3);
  auto a = RandomPlane<int16_t>(wp * h, 0, 4080, 4), b = RandomPlane<int16_t>(wp * h, 0, 4080, 5),
       c = RandomPlane<int16_t>(wp * h, 0, 4080, 6);
  a[0] = b[0] = c[0] = 0;      // all weights zero: img2
  a[1] = 0; b[1] = 0; c[1] = 1;  // a single weight
  std::vector<int16_t> out(pitch * h, -1);
  HdrPyramid_Average3(i0.data(), i1.data(), i2.data(), out.data(), w, h, pitch, a.data(), b.data(),
                      c.data(), wp, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = y * pitch + x, q = y * wp + x;
      const long W = a[q] + b[q] + c[q];
      // The sum can reach 3 * 4080 * 4080, about 50 million. That is beyond 2^24, where a float no
      // longer holds every integer.
      const long s = (long)a[q] * i0[p] + (long)b[q] * i1[p] + (long)c[q] * i2[p];
      EXPECT_EQ(out[p], W == 0 ? i2[p] : RationalMean(s, W)) << x << "," << y;
    }
  EXPECT_EQ(out[pitch - 1], -1);  // past width
  const int16_t v[3] = {1, 2, 2}, one = 1;
  int16_t o = 0;
  // Equal weights give 5 / 3, which must round to 2 and not truncate to 1.
  HdrPyramid_Average3(&v[0], &v[1], &v[2], &o, 1, 1, 1, &one, &one, &one, 1, nullptr);
  EXPECT_EQ(o, 2);

  auto u0 = RandomPlane<uint8_t>(pitch * h, 0, 255, 7), u1 = RandomPlane<uint8_t>(pitch * h, 0, 255, 8),
       u2 = RandomPlane<uint8_t>(pitch * h, 0, 255, 9);
  auto x0 = RandomPlane<uint8_t>(wp * h, 0, 255, 10), x1 = RandomPlane<uint8_t>(wp * h, 0, 255, 11),
       x2 = RandomPlane<uint8_t>(wp * h, 0, 255, 12);
  x0[0] = x1[0] = x2[0] = 0;
  std::vector<uint8_t> o8(pitch * h, 3), hi(pitch * h), lo(pitch * h);
  HdrPyramid_Average3U8(u0.data(), u1.data(), u2.data(), o8.data(), w, h, pitch, x0.data(), x1.data(),
                        x2.data(), wp);
  HdrFront_Average3To10Bit(0, u0.data(), u1.data(), u2.data(), hi.data(), lo.data(), w, h, pitch,
                           x0.data(), x1.data(), x2.data(), wp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = y * pitch + x, q = y * wp + x;
      const long W = x0[q] + x1[q] + x2[q];
      const long s = (long)x0[q] * u0[p] + (long)x1[q] * u1[p] + (long)x2[q] * u2[p];
      EXPECT_EQ(o8[p], W == 0 ? u2[p] : RationalMean(s, W));
      // The factor 4 goes in before the division, so the two extra bits come from the mean itself.
      // Zero weights fall back to the third image, scaled the same way.
      const int v10 = W == 0 ? 4 * u2[p] : RationalMean(4 * s, W);
      EXPECT_EQ(hi[p] * 256 + lo[p], v10) << x << "," << y;
      // The largest value is 4 * 255 = 1020 = 3 * 256 + 252, so the high byte never exceeds 3.
      EXPECT_LE(hi[p], 3);
    }
  const uint8_t t[3] = {255, 255, 254}, w1 = 1;
  uint8_t th = 0, tl = 0;
  // The sum is 764, and 4 * 764 / 3 = 1018.67 rounds to 1019 = 3 * 256 + 251.
  HdrFront_Average3To10Bit(0, &t[0], &t[1], &t[2], &th, &tl, 1, 1, 1, &w1, &w1, &w1, 1);
  EXPECT_EQ(th, 3);
  EXPECT_EQ(tl, 251);
}

TEST(HdrFrontBandJobs, BandsSplitRowsAtEighths) {
  // Band i starts at i * 10 / 8 rounded down, with no alignment to a block size. Each band ends
  // where the next begins, so no row is missed or done twice.
  const int want[9] = {0, 1, 2, 3, 5, 6, 7, 8, 10};
  for (int i = 0; i < 8; ++i) {
    HdrRowRange r;
    HdrFront_BandRange8(i, 7, 10, &r);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 7);
    EXPECT_EQ(r.y0, want[i]);
    EXPECT_EQ(r.y1, want[i + 1]);
  }
  HdrRowRange r;
  HdrFront_BandRange8(0, 4, 5, &r);
  EXPECT_EQ(r.y1 - r.y0, 0);  // fewer rows than bands: empty bands
  HdrFront_BandRange8(7, 4, 5, &r);
  EXPECT_EQ(r.y1, 5);
}

// Every band's rows equal one whole-plane call; a band whose thread cannot be
// started is still done (on the caller).
TEST(HdrFrontBandJobs, FanOutEqualsOneCall) {
  // 0 lets each thread start, the other values make one start fail. Heights 1 and 5 have fewer
  // rows than bands, so empty bands pass through the same path.
  for (int failNth : {0, 1, 4, 8}) {
    for (int h : {1, 5, 10, 37}) {
      const int w = 11, pitch = 12;
      auto i0 = RandomPlane<int16_t>(pitch * h, 0, 4080, h), i1 = RandomPlane<int16_t>(pitch * h, 0, 4080, h + 1),
           i2 = RandomPlane<int16_t>(pitch * h, 0, 4080, h + 2);
      auto a = RandomPlane<int16_t>(pitch * h, 0, 4080, h + 3), b = RandomPlane<int16_t>(pitch * h, 0, 4080, h + 4),
           c = RandomPlane<int16_t>(pitch * h, 0, 4080, h + 5);
      // Both outputs start with the same fill, so comparing whole vectors also shows that the
      // padding column was left alone.
      std::vector<int16_t> one(pitch * h, 7), fan(pitch * h, 7);
      HdrPyramid_Average3(i0.data(), i1.data(), i2.data(), one.data(), w, h, pitch, a.data(), b.data(),
                          c.data(), pitch, nullptr);
      PoolThreadTest_FailCreate(failNth, 0);
      HdrFront_RunBlendJobs8(i0.data(), i1.data(), i2.data(), fan.data(), w, h, pitch, a.data(),
                             b.data(), c.data(), pitch);
      PoolThreadTest_FailCreate(0, 0);
      EXPECT_EQ(one, fan) << "h " << h << " fail " << failNth;

      auto u = RandomPlane<uint8_t>(pitch * h, 0, 255, h + 6), v = RandomPlane<uint8_t>(pitch * h, 0, 255, h + 7);
      auto lo = RandomPlane<uint8_t>(pitch * h, 0, 255, h + 8), ln = RandomPlane<uint8_t>(pitch * h, 0, 255, h + 9);
      // The rescale overwrites its chroma planes, so the copies must be taken before either run.
      auto u1 = u, v1 = v;
      HdrFront_ChromaJob job{u1.data(), v1.data(), lo.data(), ln.data(), w, h, pitch, nullptr};
      // The job holds a pointer to the range, so the range has to outlive the call. It covers the
      // whole plane, and its end bounds are exclusive.
      HdrRowRange all{0, 0, w, h};
      job.range = &all;
      HdrFront_ChromaRescaleJob(&job);
      PoolThreadTest_FailCreate(failNth, 0);
      HdrFront_RunRowJobs8(u.data(), v.data(), lo.data(), ln.data(), w, h, pitch);
      PoolThreadTest_FailCreate(0, 0);
      EXPECT_EQ(u, u1) << "h " << h << " fail " << failNth;
      EXPECT_EQ(v, v1);
    }
  }
}

// yo is the old luma and yn the new one. Chroma is scaled as an offset from 128 by k / yo and
// rounded, so a neutral 128 stays 128.
struct ChromaCase {
  int yo, yn, u, v, wantU, wantV;
};

TEST(HdrFrontBandJobs, ChromaRescaleCases) {
  // In the capped case the offset 72 grows by 250 / 100 to 180, and 308 saturates at 255. In the
  // raised near-neutral case 4 * 150 / 100 = 6 would give 134, and the blend pulls it back to 133.
  const ChromaCase cases[] = {
      {0, 200, 40, 200, 40, 200},     // old luma 0: untouched
      {100, 50, 168, 88, 164, 92},    // k = 89: 40 -> 36, -40 -> -36
      {100, 200, 168, 120, 208, 112}, // k = 200: doubled
      {100, 255, 200, 128, 255, 128}, // capped at 250 -> k = 250, saturated
      {100, 20, 168, 128, 150, 128},  // t below a quarter: q = 25, k = (25*139+32)>>6 = 54, 40 -> 22
      {100, 90, 168, 128, 168, 128},  // t in [64, yo): k = yo
      {20, 25, 168, 128, 168, 128},   // t >= yo but below 32: k = yo
      {100, 150, 132, 124, 133, 123}, // raised, near neutral: blended back
      {100, 20, 132, 128, 130, 128},  // lowered, near neutral: not blended (4 -> 2)
  };
  for (const ChromaCase& c : cases) {
    uint8_t U = (uint8_t)c.u, V = (uint8_t)c.v, lo = (uint8_t)c.yo, ln = (uint8_t)c.yn;
    HdrRowRange r{0, 0, 1, 1};
    HdrFront_ChromaJob job{&U, &V, &lo, &ln, 1, 1, 1, &r};
    HdrFront_ChromaRescaleJob(&job);
    EXPECT_EQ(U, c.wantU) << c.yo << " " << c.yn << " " << c.u;
    EXPECT_EQ(V, c.wantV) << c.yo << " " << c.yn << " " << c.v;
  }
}

}  // namespace
