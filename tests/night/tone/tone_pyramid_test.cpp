// Tone base layer kernels against brute-force loops written from their rules.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/worker_pool.h"
#include "night/tone/night_tone.h"
#include "platform/mmem.h"

namespace {

using Plane = std::vector<i16>;

// Both limits are inclusive. Kernel and reference get the same plane, so the checks do not depend
// on which numbers the library's distribution draws.
Plane RandomPlane(i64 w, i64 h, unsigned seed, int lo = 0, int hi = 5678) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  Plane p(static_cast<size_t>(w * h));
  for (auto& v : p) v = static_cast<i16>(d(rng));
  return p;
}

// Halves with rounding up, as the rounded mean of 2 x 2 samples. Odd edges differ by direction:
// with W = 5 the last output column steps back and averages columns 3 and 4, while with H = 5 the
// last output row counts row 4 twice. W must be at least 2 for the step back.
Plane RefReduce(const Plane& s, i64 W, i64 H) {
  const i64 w = (W + 1) / 2, h = (H + 1) / 2;
  Plane d(static_cast<size_t>(w * h));
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      i64 x0 = 2 * x, x1 = 2 * x + 1;
      if (x1 >= W) x0 = W - 2, x1 = W - 1;
      const i64 y0 = 2 * y, y1 = std::min(2 * y + 1, H - 1);
      d[y * w + x] = static_cast<i16>((s[y0 * W + x0] + s[y0 * W + x1] + s[y1 * W + x0] + s[y1 * W + x1] + 2) >> 2);
    }
  return d;
}

// A 1-2-1 filter, first down the columns and then along the rows, with the edge sample repeated.
// The intermediate is rounded to i16, so swapping the passes could change results by a rounding
// step. A constant plane stays as it is: (4v + 2) >> 2 = v.
Plane RefBinomial(const Plane& s, i64 w, i64 h) {
  Plane v(s.size()), o(s.size());
  auto at = [&](const Plane& p, i64 x, i64 y) {
    x = std::max<i64>(0, std::min(x, w - 1));
    y = std::max<i64>(0, std::min(y, h - 1));
    return static_cast<int>(p[y * w + x]);
  };
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) v[y * w + x] = static_cast<i16>((at(s, x, y - 1) + 2 * at(s, x, y) + at(s, x, y + 1) + 2) >> 2);
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) o[y * w + x] = static_cast<i16>((at(v, x - 1, y) + 2 * at(v, x, y) + at(v, x + 1, y) + 2) >> 2);
  return o;
}

// Smooths the coarse plane, repeats each sample over a 2 x 2 area through y / 2 and x / 2, and
// blends it with the fine plane. The weights are in 1/1024 and a + b has to be 1024 to keep the
// level.
Plane RefExpandBlend(const Plane& c, i64 cw, i64 ch, const Plane& f, i64 fw, i64 fh, i64 a, i64 b) {
  const Plane S = RefBinomial(c, cw, ch);
  Plane o(f.size());
  for (i64 y = 0; y < fh; ++y)
    for (i64 x = 0; x < fw; ++x) o[y * fw + x] = static_cast<i16>((a * S[(y / 2) * cw + x / 2] + b * f[y * fw + x] + 512) >> 10);
  return o;
}

// The smoothing from its rule: reduce while the finer level is at least 3 x 3, blend back with the weight schedule.
Plane RefSmooth(const Plane& src, i64 w, i64 h, i64 first, i64 start, i64 minP, i64 step) {
  std::vector<Plane> lv{src};
  std::vector<i64> ws{w}, hs{h};
  // A plane with a side of 1 gets no coarser level; the blend loop below then has nothing to do
  // and the source comes back unchanged.
  if (w >= 2 && h >= 2) {
    for (;;) {
      const i64 W = ws.back(), H = hs.back();
      lv.push_back(RefReduce(lv.back(), W, H));
      ws.push_back((W + 1) / 2);
      hs.push_back((H + 1) / 2);
      // The test looks at the size that was just reduced, after its level was stored. 13 x 7
      // therefore gives 7 x 4, 4 x 2 and 2 x 1. Sides of 3 or more shrink to 2 or more, so
      // RefReduce gets a width it can handle.
      if (W < 3 || H < 3) break;
    }
  }
  // wt is the share of the finer plane. With first = 90 it starts at 922 of 1024; with start = 90
  // and step = 2 the next ones are 830 and 730, since p is used first and lowered afterwards, down
  // to minP.
  i64 wt = static_cast<i64>((first * 1024 + 50) * 0.01), p = start;
  // Runs from the coarsest pair to the finest. Each pass replaces level k - 1 by its blend, which
  // the next pass takes as its coarse input, so the order cannot change.
  for (size_t k = lv.size() - 1; k >= 1; --k) {
    lv[k - 1] = RefExpandBlend(lv[k], ws[k], hs[k], lv[k - 1], ws[k - 1], hs[k - 1], 1024 - wt, wt);
    wt = static_cast<i64>((p * wt + 50) * 0.01);
    p = std::max(p - step, minP);
  }
  return lv[0];
}

// The destructor joins the pool's life to the test's scope, so it is destroyed also when an ASSERT
// leaves the test early.
struct PoolHolder {
  WorkerPool* pool = WorkerPool_Create(0, 4);
  ~PoolHolder() { WorkerPool_Destroy(pool); }
};

}  // namespace

TEST(NightTonePyramid, ReduceMatchesBruteForceOnOddSizes) {
  PoolHolder ph;
  for (auto wh : {std::pair<i64, i64>{2, 2}, {3, 5}, {7, 4}, {33, 129}, {130, 131}}) {
    const i64 W = wh.first, H = wh.second;
    const Plane s = RandomPlane(W, H, static_cast<unsigned>(W * 7 + H));
    const i64 w = (W + 1) / 2, h = (H + 1) / 2;
    // The same comparison runs without a pool and with one, so a split into rows that changes a
    // border or a rounding shows up against the reference.
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.pool}) {
      Plane d(static_cast<size_t>(w * h));
      NightTone_ReducePlane(pool, s.data(), H, W, d.data(), h, w);
      EXPECT_EQ(d, RefReduce(s, W, H)) << W << "x" << H;
    }
  }
}

TEST(NightTonePyramid, ExpandBlendMatchesBruteForce) {
  PoolHolder ph;
  for (auto wh : {std::pair<i64, i64>{1, 1}, {5, 3}, {9, 17}, {40, 200}}) {
    const i64 fw = wh.first, fh = wh.second, cw = (fw + 1) / 2, ch = (fh + 1) / 2;
    const Plane c = RandomPlane(cw, ch, 3), f = RandomPlane(fw, fh, 4);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.pool}) {
      Plane o(f.size());
      ASSERT_EQ(NightTone_ExpandBlend(0, pool, c.data(), ch, cw, f.data(), o.data(), fh, fw, 1024 - 700, 700), 0);
      EXPECT_EQ(o, RefExpandBlend(c, cw, ch, f, fw, fh, 1024 - 700, 700)) << fw << "x" << fh;
    }
  }
}

// A scratch failure is answered with 4 and the fine plane is left as it was.
TEST(NightTonePyramid, ScratchFailuresAreReported) {
  const Plane c = RandomPlane(5, 5, 1), f = RandomPlane(10, 10, 2);
  // The fill of 77 marks the output: if it is still there after the failed call, nothing was
  // written.
  Plane o(f.size(), 77);
  // Armed directly before the call under test and switched off with (0, 0) directly after it, so
  // the next check starts without a pending failure.
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(NightTone_ExpandBlend(0, nullptr, c.data(), 5, 5, f.data(), o.data(), 10, 10, 100, 924), 4);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(o, Plane(f.size(), 77));
  Plane L = f, B = f;
  MMemTest_FailAllocation(1, 0);
  // Each plane is input and output at once, so a half-done call would have lost its own source;
  // the failure has to come before the first write.
  EXPECT_EQ(NightTone_BlendEdge(0, nullptr, B.data(), 10, 10, L.data(), L.data(), B.data(), 10, 10, 100, 924), 4);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(L, f);
  EXPECT_EQ(B, f);
  // The failure reaches the smoothing and the builders.
  std::vector<i16> work(1024);
  Plane p = RandomPlane(40, 30, 9);
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(NightTone_SmoothPlane(0, nullptr, p.data(), 30, 40, p.data(), 30, 40, 90, 90, work.data(), 1024, 80, 2), 4);
  MMemTest_FailAllocation(0, 0);
  std::vector<u8> luma(80 * 60, 50);
  Plane Lp(40 * 30), Ep(40 * 30), Qp(40 * 30);
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(NightTone_BuildBasePlanar(0, nullptr, luma.data(), 60, 80, 80, Lp.data(), Ep.data(), Qp.data(), 30, 40,
                                      NightToneLogTable, work.data(), 1024, 80, 1),
            4);
  MMemTest_FailAllocation(0, 0);
}

TEST(NightTonePyramid, BlendEdgeWritesLevelAndDetail) {
  PoolHolder ph;
  const i64 w = 37, h = 21;
  const Plane B = RandomPlane(w, h, 11), L0 = RandomPlane(w, h, 12);
  Plane L = L0, Bo = B;
  ASSERT_EQ(NightTone_BlendEdge(0, ph.pool, Bo.data(), h, w, L.data(), L.data(), Bo.data(), h, w, 1024 - 600, 600), 0);
  const Plane S = RefBinomial(B, w, h);
  for (i64 i = 0; i < w * h; ++i) {
    // The new level takes 600 parts of the old level and 424 of the smoothed second plane. The
    // detail below is the squared distance between the old and the new level, on the scale where
    // no difference gives 256.
    const i64 Lp = (600 * L0[i] + 424 * S[i] + 512) >> 10;
    ASSERT_EQ(L[i], Lp);
    const i64 d2 = (L0[i] - Lp) * (L0[i] - Lp);
    const i64 want = d2 < (3 << 21) ? static_cast<i64>(32.0 * std::sqrt(2.0 * (d2 >> 11) + 64.0))
                                    : static_cast<i64>(32.0 * std::sqrt(std::min<double>((d2 >> 10) + 64, 32831)));
    ASSERT_EQ(Bo[i], want) << i;
    ASSERT_GE(Bo[i], 256);
  }
}

TEST(NightTonePyramid, SmoothPlaneMatchesItsRule) {
  PoolHolder ph;
  for (auto wh : {std::pair<i64, i64>{2, 2}, {3, 3}, {13, 7}, {150, 90}}) {
    const i64 w = wh.first, h = wh.second;
    const Plane src = RandomPlane(w, h, 5);
    // The work area has to hold the reduced levels. For 150 x 90 they add up to 4560 samples, from
    // 75 x 45 down to 2 x 1, and w * h / 2 offers 6750.
    const u32 cap = static_cast<u32>(w * h >= 2048 ? w * h / 2 : 1024);
    std::vector<i16> work(cap);
    // The four numbers are first weight, start percentage, lowest percentage and step, in the
    // order RefSmooth takes them.
    for (auto pc : {std::array<i64, 4>{90, 90, 80, 2}, {90, 90, 70, 5}, {90, 80, 80, 2}}) {
      Plane dst = src;
      ASSERT_EQ(NightTone_SmoothPlane(0, ph.pool, dst.data(), h, w, dst.data(), h, w, pc[0], pc[1], work.data(), cap,
                                      pc[2], pc[3]),
                0);
      EXPECT_EQ(dst, RefSmooth(src, w, h, pc[0], pc[1], pc[2], pc[3])) << w << "x" << h << " " << pc[2];
    }
  }
  // Smaller than 2 in a direction: unchanged.
  Plane one = RandomPlane(9, 1, 6), cp = one;
  std::vector<i16> work(1024);
  EXPECT_EQ(NightTone_SmoothPlane(0, nullptr, one.data(), 1, 9, one.data(), 1, 9, 90, 90, work.data(), 1024, 80, 2), 0);
  EXPECT_EQ(one, cp);
  // A work area that cannot hold the levels: 4.
  Plane big = RandomPlane(100, 100, 7);
  // The first reduced level alone is 50 x 50 = 2500 samples, far over the stated capacity of 100,
  // although the vector itself is longer.
  EXPECT_EQ(NightTone_SmoothPlane(0, nullptr, big.data(), 100, 100, big.data(), 100, 100, 90, 90, work.data(), 100, 80, 2), 4);
}

// Block samples of the planar builder, the last row of an odd plane height
// repeated, and the base level built from them.
TEST(NightTonePyramid, PlanarBuilderBlocks) {
  PoolHolder ph;
  const i64 W = 20, H = 101, hw = 10, hh = 51;
  std::mt19937 rng(3);
  std::vector<u8> luma(static_cast<size_t>(W * H));
  for (auto& v : luma) v = static_cast<u8>(rng() & 255);
  Plane L(hw * hh), E(hw * hh), Q(hw * hh);
  std::vector<i16> work(1024);
  ASSERT_EQ(NightTone_BuildBasePlanar(0, ph.pool, luma.data(), H, W, W, L.data(), E.data(), Q.data(), hh, hw,
                                      NightToneLogTable, work.data(), 1024, 80, 1),
            0);
  Plane Lr(hw * hh), Br(hw * hh);
  for (i64 j = 0; j < hh; ++j)
    for (i64 i = 0; i < hw; ++i) {
      // With 101 rows, block row 50 would have image row 100 alone. It takes rows 98 and 99 again,
      // the same as block row 49.
      const i64 jj = j < H / 2 ? j : j - 1;
      const int a = luma[2 * jj * W + 2 * i], b = luma[2 * jj * W + 2 * i + 1], c = luma[(2 * jj + 1) * W + 2 * i],
                d = luma[(2 * jj + 1) * W + 2 * i + 1];
      // mp averages again with the first sample replaced by the mean m, which weakens an outlier
      // in that corner. Q stores mp, the level starts from the log of m and the base plane from
      // the log of mp.
      const int m = (a + b + c + d + 2) >> 2, mp = (m + b + c + d + 2) >> 2;
      ASSERT_EQ(Q[j * hw + i], mp) << i << "," << j;
      Lr[j * hw + i] = NightToneLogTable[m];
      Br[j * hw + i] = NightToneLogTable[mp];
    }
  // The base level from the brute-force pyramid (w 922, then * 80 %).
  std::vector<Plane> lv{Br};
  std::vector<i64> ws{hw}, hs{hh};
  for (;;) {
    const i64 w0 = ws.back(), h0 = hs.back();
    lv.push_back(RefReduce(lv.back(), w0, h0));
    ws.push_back((w0 + 1) / 2);
    hs.push_back((h0 + 1) / 2);
    if (w0 < 3 || h0 < 3) break;
  }
  i64 wt = 922;
  for (size_t k = lv.size() - 1; k >= 1; --k) {
    lv[k - 1] = RefExpandBlend(lv[k], ws[k], hs[k], lv[k - 1], ws[k - 1], hs[k - 1], 1024 - wt, wt);
    // The share drops by a fixed 80 %: 922, 738, 590, 472. The 10 x 51 plane has four reduced
    // levels, so four blends run and wt leaves the loop at 378, the share used for L below.
    wt = (wt * 80 + 50) / 100;
  }
  const Plane S = RefBinomial(lv[0], hw, hh);
  for (i64 i = 0; i < hw * hh; ++i) ASSERT_EQ(L[i], (wt * Lr[i] + (1024 - wt) * S[i] + 512) >> 10) << i;
  // 2 x 2: no level, L blended with B itself at 922.
  const u8 tiny[4] = {10, 20, 30, 40};
  i16 l1, e1, q1;
  ASSERT_EQ(NightTone_BuildBasePlanar(0, nullptr, tiny, 2, 2, 2, &l1, &e1, &q1, 1, 1, NightToneLogTable, work.data(),
                                      1024, 80, 1),
            0);
  // m is (100 + 2) >> 2 = 25 and mp is 117 >> 2 = 29. A 1 x 1 plane smoothed is itself, so the
  // level is a plain blend of the two logs with 922 and 102.
  const int m = 25, mp = (25 + 20 + 30 + 40 + 2) >> 2;
  EXPECT_EQ(q1, mp);
  EXPECT_EQ(l1, (922 * NightToneLogTable[m] + 102 * NightToneLogTable[mp] + 512) >> 10);
}
