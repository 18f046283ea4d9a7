// The level-3 clean-up's combined stages against the rules they stand for:
// two mixed-support invalidations in one call against a brute-force region
// count applied twice, the border-then-guarded speckle pass against the two
// scans written literally from the seed rule, the pooled valid range, and the
// final pass on a grid of halved columns.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/mmem.h"
#include "refocus/stereo/census_stereo.h"
#include "refocus/stereo/mixed_support.h"
#include "refocus/stereo/point_check.h"
#include "refocus/stereo/speckle.h"
#include "refocus/stereo/cross/cross_oracle.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

using crosstest::Arms;

// Pools of every band layout the stages use: none, four bands, and the
// guarded filter's bands cut into two and four sub-bands.
const u32 kThreads[] = {0, 1, 4, 8, 16};

// ---- mixed support ----

// One invalidation from the rule: 8-bit levels, the 10-per-mille split, and
// per near pixel the far share of the row segments along its vertical arm.
std::vector<i16> OracleMixed(const std::vector<i16>& in, int w, int h, const Arms& a, int dmin, int range,
                             float fraction) {
  // Levels are the 16ths above the lower bound, scaled to 0 .. 255 and rounded to nearest. With
  // range 128 an offset of 1536 gives (255 * 1536 + 1024) / 2048 = 191 and an offset of 384 gives
  // 48. Level 0 holds the invalid pixels and also offsets that round down to it, here 1 to 4.
  // Offsets must stay within 16 * range, or the level would pass the 256 bins of the histogram
  // below.
  std::vector<int> d8(w * h);
  for (int k = 0; k < w * h; ++k) {
    const int i = in[k] - 16 * dmin;
    d8[k] = i <= 0 ? 0 : (255 * std::min(i, 2047) + 8 * range) / (16 * range);
  }
  std::vector<long> hist(256, 0);
  long n = 0;
  for (int v : d8)
    if (v) ++hist[v], ++n;
  // The share cut from each end, rounded to nearest and counted over nonzero levels: 1240 such
  // pixels give 12900 / 1000 = 12. The walks below stop at the first level where the running count
  // exceeds t, so up to t pixels are passed over at either end.
  const long t = (n * 10 + 500) / 1000;
  // These starting values stand when no pixel has a level: mid then becomes 255 - 127 = 128, no
  // pixel lies above it, and the map comes back unchanged.
  int lo = 255, hi = 0;
  long run = 0;
  for (int v = 1; v < 256; ++v)
    if ((run += hist[v]) > t) {
      lo = v;
      break;
    }
  run = 0;
  for (int v = 255; v >= 1; --v)
    if ((run += hist[v]) > t) {
      hi = v;
      break;
    }
  // Ends of 48 and 191 give 48 + 143 / 2 = 119: levels above 119 are near, the rest far.
  const int mid = lo + (hi - lo) / 2;
  // Verdicts go to a copy while the levels stay those of the input, so a pixel invalidated early
  // in the pass does not change the count of a later one.
  std::vector<i16> out = in;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (d8[y * w + x] <= mid) continue;
      int far = 0, all = 0;
      // The column is walked along the vertical arm of (x, y), but each row's width comes from the
      // horizontal arms of the pixel in that row, (x, yy). Invalid pixels have level 0 and so
      // count as far, which is how the first pass can cause further invalidations in the second.
      for (int yy = y - a.U(x, y); yy <= y + a.D(x, y); ++yy)
        for (int xx = x - a.L(x, yy); xx <= x + a.R(x, yy); ++xx) far += d8[yy * w + xx] <= mid, ++all;
      // The comparison is strict: at 0.3, 3 far pixels of 10 keep the pixel and 4 of 10 invalidate
      // it. The code lies 80 below the lower bound, for dmin -15 at -320, so a further pass reads
      // it as level 0.
      if (static_cast<float>(far) / static_cast<float>(all) > fraction)
        out[y * w + x] = static_cast<i16>(16 * (dmin - 5));
    }
  return out;
}

// Layers of near and far values with noise, invalid pixels and outliers;
// with `stripes` the odd columns hold the farthest values.
std::vector<i16> LayeredMap(int w, int h, int dmin, int range, uint32_t seed, bool stripes = false) {
  std::vector<i16> m(static_cast<size_t>(w) * h);
  const std::vector<u8> b = vltest::RandomBytes(m.size(), seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = y * w + x;
      const bool near = ((x / 7) + (y / 5)) % 3 == 0;
      // Near blocks sit at 12/16 of the range and far ones at 3/16, with noise of -20 .. 19. For
      // dmin -15 and range 128 that is 1296 and 144 before the noise.
      int v = dmin * 16 + range * (near ? 12 : 3) + b[k] % 40 - 20;
      if (b[k] % 11 == 0) v = 16 * (dmin - 2);
      // Swaps near and far for the outliers. It comes after the invalid case and replaces it where
      // both divisors match, as for bytes 0 and 77.
      if (b[k] % 7 == 0) v = dmin * 16 + range * (near ? 3 : 12);
      // Only valid pixels are moved, to 1 .. 16 above the lower bound; invalid ones in odd columns
      // stay invalid.
      if (stripes && (x & 1) && v > dmin * 16) v = dmin * 16 + 1 + b[k] % 16;
      m[k] = static_cast<i16>(v);
    }
  return m;
}

TEST(CensusCleanup, TwoMixedSupportPassesMatchTheRuleAppliedTwice) {
  const struct {
    int w, h, dmin, range, maxArm;
    bool stripes;
  } kCases[] = {{40, 31, -15, 128, 6, false}, {23, 9, 0, 32, 3, false}, {70, 50, -4, 80, 12, false},
                {5, 40, 2, 48, 2, false},     {36, 30, -15, 128, 5, true}};
  uint32_t seed = 70;
  for (const auto& c : kCases) {
    const Arms a = crosstest::RandomArms(c.w, c.h, c.w, c.maxArm, seed++);
    const std::vector<i16> src = LayeredMap(c.w, c.h, c.dmin, c.range, seed++, c.stripes);
    const std::vector<i16> once = OracleMixed(src, c.w, c.h, a, c.dmin, c.range, 0.3f);
    const std::vector<i16> want = OracleMixed(once, c.w, c.h, a, c.dmin, c.range, 0.3f);
    // Without these two checks the comparison could pass on a map that the rule leaves alone, or
    // with a second pass that does nothing.
    ASSERT_NE(once, src);
    ASSERT_NE(want, once);  // the second pass changes something too
    for (u32 threads : kThreads) {
      vltest::ScopedPool pool(threads);
      std::vector<i16> got = src;
      ASSERT_EQ(CensusStereo_InvalidateMixedSupportRepeated(2, 0.3f, pool.get(), 0, got.data(), c.w, a.l.data(),
                                                            a.r.data(), a.u.data(), a.d.data(), a.pitch, c.h, c.w,
                                                            c.dmin, c.range),
                VL_OK);
      EXPECT_EQ(got, want) << c.w << "x" << c.h << " threads " << threads;
    }
  }
}

TEST(CensusCleanup, TwoMixedSupportPassesTakeOneBlockAndFailUntouched) {
  const int w = 30, h = 20;
  const Arms a = crosstest::RandomArms(w, h, w, 4, 3);
  const std::vector<i16> src = LayeredMap(w, h, -15, 128, 4);
  // The work size is asked for without a pass count or a thread count, so the same block has to
  // serve both passes under a pool of 16.
  std::vector<u8> block(CensusStereo_InvalidateMixedSupportWorkSize(h, w) + 16);
  const MemHandle mgr = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mgr, 0u);
  vltest::ScopedPool pool(16);
  std::vector<i16> got = src;
  EXPECT_EQ(CensusStereo_InvalidateMixedSupportRepeated(2, 0.3f, pool.get(), mgr, got.data(), w, a.l.data(),
                                                        a.r.data(), a.u.data(), a.d.data(), a.pitch, h, w, -15, 128),
            VL_OK);
  MMemMgrDestroy(mgr);
  std::vector<i16> fresh = src;
  vltest::AllocFailure fail(1);
  EXPECT_EQ(CensusStereo_InvalidateMixedSupportRepeated(2, 0.3f, nullptr, 0, fresh.data(), w, a.l.data(), a.r.data(),
                                                        a.u.data(), a.d.data(), a.pitch, h, w, -15, 128),
            VL_NO_MEMORY);
  // The map is worked on in place, so a failed allocation must be reported before the first pixel
  // is written.
  EXPECT_EQ(fresh, src);
}

// ---- speckle filters ----

// The seed scan literally: rows r0 .. r1 - 1 in order, seeds where seed(y, x)
// holds, a guarded seed (guard at or above thr) always starting a region of
// its own and never receiving the code.
template <typename Seed>
void RefScan(cv::Mat& map, int r0, int r1, int m, int maxSize, int maxDiff, const cv::Mat* guard, int thr,
             Seed seed) {
  const int cols = map.cols;
  // Labels cover only the rows of this band and start afresh in each call, so a region crossing a
  // band edge is measured piecewise. Label 0 means not yet visited, hence the dummy first entry of
  // small.
  std::vector<int> label((r1 - r0) * cols, 0);
  std::vector<int> small(1, 0);
  const i16 code = static_cast<i16>(m - 64);
  for (int y = r0; y < r1; ++y)
    for (int x = 0; x < cols; ++x) {
      // Only seeds can receive the code. A region may spread from a seed into pixels that are not
      // seeds; those count towards its size but keep their values.
      if (!seed(y, x) || map.at<i16>(y, x) <= m) continue;
      const bool guarded = guard && guard->at<u8>(y, x) >= thr;
      int& lab = label[(y - r0) * cols + x];
      // A seed already claimed by an earlier region takes that region's verdict without a new
      // fill. The verdict is ready, because a fill runs to its end before the scan moves on.
      if (lab != 0 && !guarded) {
        if (small[lab]) map.at<i16>(y, x) = code;
        continue;
      }
      const int id = static_cast<int>(small.size());
      // A guarded seed may already carry a label, which is replaced here. Its new region then has
      // size 1, since the earlier fill has claimed every neighbour it could join.
      lab = id;
      std::vector<std::pair<int, int>> stack{{y, x}};
      int size = 0;
      while (!stack.empty()) {
        const auto [cy, cx] = stack.back();
        stack.pop_back();
        ++size;
        const int v = map.at<i16>(cy, cx);
        const int ny[4] = {cy + 1, cy - 1, cy, cy}, nx[4] = {cx, cx, cx + 1, cx - 1};
        for (int k = 0; k < 4; ++k) {
          if (ny[k] < r0 || ny[k] >= r1 || nx[k] < 0 || nx[k] >= cols) continue;
          int& nl = label[(ny[k] - r0) * cols + nx[k]];
          const int nv = map.at<i16>(ny[k], nx[k]);
          // Each step is compared with the neighbouring pixel, not with the seed, and a difference
          // equal to maxDiff still joins. With maxDiff 32 a row of 100, 132, 164 is one region
          // although its ends differ by 64.
          if (nl != 0 || nv <= m || std::abs(nv - v) > maxDiff) continue;
          // Labelled when pushed, not when popped, so a pixel reachable from two sides is stacked
          // and counted once.
          nl = id;
          stack.push_back({ny[k], nx[k]});
        }
      }
      // The limit is inclusive: with maxSize 20 a region of 20 is small and one of 21 stays. The
      // seed is overwritten only now because the fill needed its value; the region's other seeds
      // follow as the scan reaches them.
      small.push_back(size <= maxSize ? 1 : 0);
      if (size <= maxSize && !guarded) map.at<i16>(y, x) = code;
    }
}

// Plateaus of several sizes (some crossing the band edges), noise and holes.
cv::Mat PlateauMap(int rows, int cols, int m, uint32_t seed) {
  cv::RNG rng(seed);
  cv::Mat coarse(std::max(rows / 3, 1), std::max(cols / 4, 1), CV_16SC1);
  // Plateaus lie at m + 40 to m + 160 in steps of 40, so different levels stay apart at maxDiff 32
  // and adjacent ones join at 40.
  for (int y = 0; y < coarse.rows; ++y)
    for (int x = 0; x < coarse.cols; ++x) coarse.at<i16>(y, x) = static_cast<i16>(m + 40 * rng.uniform(1, 5));
  cv::Mat map;
  cv::resize(coarse, map, cv::Size(cols, rows), 0, 0, cv::INTER_NEAREST);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // One pixel in 24 becomes a hole and three in 24 get noise of up to 30 either way. The
      // lowest noisy value is m + 10, so noise alone never makes a pixel invalid.
      const int r = rng.uniform(0, 24);
      i16& v = map.at<i16>(y, x);
      if (r == 0) v = static_cast<i16>(m - 32);
      else if (r < 4) v = static_cast<i16>(v + rng.uniform(-30, 31));
    }
  return map;
}

TEST(CensusCleanup, BorderThenGuardedSpecklesMatchTheTwoScans) {
  const struct {
    int rows, cols, dMin, maxSize, maxDiff, top, bottom, left, right, guardShare;
  } kCases[] = {
      {64, 90, -15, 64, 32, 15, 15, 127, 30, 8},  // the matcher's frame, wider than the map
      {61, 77, 0, 20, 32, 4, 6, 10, 3, 5},        {33, 40, 3, 9, 16, 0, 0, 0, 0, 4},
      {3, 50, 0, 12, 32, 1, 0, 2, 2, 3},          // fewer rows than bands
      {40, 41, 0, 0, 32, 5, 5, 5, 5, 6},          {25, 30, -1, 300, 40, 3, 3, 3, 3, 7},  // the two scans
      {48, 64, 0, 64, 0, 40, 40, 40, 40, 0},  // all frame, no guard
  };
  uint32_t seed = 90;
  for (const auto& c : kCases) {
    const int m = c.dMin * 16;
    const cv::Mat src = PlateauMap(c.rows, c.cols, m, seed++);
    cv::Mat guard(c.rows, c.cols, CV_8UC1);
    cv::RNG rng(seed++);
    // Guards are 12 .. 14 or 11, directly on either side of the threshold of 12. A share of 0
    // leaves the whole guard at 11, so nothing is guarded.
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.cols; ++x)
        guard.at<u8>(y, x) = c.guardShare && rng.uniform(0, c.guardShare) == 0 ? 12 + rng.uniform(0, 3) : 11;
    // Margins may exceed the map: with left 127 on 90 columns every pixel is in the frame and is a
    // seed.
    auto frame = [&](int y, int x) {
      return y < c.top || y >= c.rows - c.bottom || x < c.left || x >= c.cols - c.right;
    };
    for (u32 threads : kThreads) {
      vltest::ScopedPool pool(threads);
      cv::Mat want = src.clone();
      RefScan(want, 0, c.rows, m, c.maxSize, c.maxDiff, nullptr, 0, frame);
      // Four bands for any pool, whatever its size, with the last taking the remainder: 61 rows
      // split into 15, 15, 15 and 16. With 3 rows h is 0, so three bands are empty and the last
      // holds all rows.
      const int bands = threads ? 4 : 1, h = c.rows / bands;
      for (int k = 0; k < bands; ++k)
        RefScan(want, k * h, k == bands - 1 ? c.rows : (k + 1) * h, m, c.maxSize, c.maxDiff, &guard, 12,
                [](int, int) { return true; });
      // A pitch wider than the row, its margin untouched.
      cv::Mat storage(c.rows, c.cols + 3, CV_16SC1, cv::Scalar(777));
      // A view into storage, so the filter's writes can be checked both in the map and in the
      // three columns beside it.
      cv::Mat got = storage(cv::Rect(0, 0, c.cols, c.rows));
      src.copyTo(got);
      ASSERT_EQ(CensusStereo_FilterSpecklesBorderGuarded(pool.get(), 0, storage.ptr<i16>(),
                                                         static_cast<i32>(storage.step1()), guard.data, c.cols, c.rows,
                                                         c.cols, 12, c.dMin, c.maxSize, c.maxDiff, c.top, c.bottom,
                                                         c.left, c.right),
                VL_OK);
      EXPECT_EQ(cv::countNonZero(got != want), 0) << c.rows << "x" << c.cols << " threads " << threads;
      EXPECT_EQ(cv::countNonZero(storage(cv::Rect(c.cols, 0, 3, c.rows)) != 777), 0);
      // The library's two scans agree as well.
      cv::Mat two = src.clone();
      ASSERT_EQ(CensusStereo_FilterSpecklesBorder(0, two.ptr<i16>(), c.cols, c.rows, c.cols, c.dMin, c.maxSize,
                                                  c.maxDiff, c.top, c.bottom, c.left, c.right),
                VL_OK);
      ASSERT_EQ(CensusStereo_FilterSpecklesGuarded(pool.get(), 0, two.ptr<i16>(), c.cols, guard.data, c.cols, c.rows,
                                                   c.cols, 12, c.dMin, c.maxSize, c.maxDiff),
                VL_OK);
      EXPECT_EQ(cv::countNonZero(two != want), 0) << c.rows << "x" << c.cols << " threads " << threads;
    }
  }
}

TEST(CensusCleanup, BorderThenGuardedSpecklesFailUntouchedAndFitTheWorkSize) {
  const int rows = 29, cols = 31;
  const cv::Mat src = PlateauMap(rows, cols, 0, 5);
  const cv::Mat guard(rows, cols, CV_8UC1, cv::Scalar(0));
  vltest::ScopedPool pool(8);
  cv::Mat map = src.clone();
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(CensusStereo_FilterSpecklesBorderGuarded(pool.get(), 0, map.ptr<i16>(), cols, guard.data, cols, rows,
                                                       cols, 12, 0, 20, 32, 2, 2, 2, 2),
              VL_NO_MEMORY);
  }
  // Besides checking the failure, this ensures that the successful call below starts from the
  // source map.
  EXPECT_EQ(cv::countNonZero(map != src), 0);
  std::vector<u8> block(CensusStereo_SpeckleWorkSize(rows, cols) + 16);  // room to align the start
  const MemHandle mgr = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(mgr, 0u);
  EXPECT_EQ(CensusStereo_FilterSpecklesBorderGuarded(pool.get(), mgr, map.ptr<i16>(), cols, guard.data, cols, rows,
                                                     cols, 12, 0, 20, 32, 2, 2, 2, 2),
            VL_OK);
  MMemMgrDestroy(mgr);
  // Shows that the call within the work size really filtered something, rather than returning
  // early.
  EXPECT_NE(cv::countNonZero(map != src), 0);
}

// ---- valid range and final pass ----

TEST(CensusCleanup, PooledValidRangeMatchesTheScan) {
  const int rows = 37, cols = 23, dMin = -3;
  auto randomMap = [&](uint32_t seed) {
    cv::RNG rng(seed);
    std::vector<i16> v(rows * cols);
    for (i16& e : v) e = static_cast<i16>(rng.uniform(-200, 900));
    return v;
  };
  std::vector<i16> map = randomMap(8);
  for (u32 threads : kThreads) {
    vltest::ScopedPool pool(threads);
    for (int variant = 0; variant < 2; ++variant) {
      if (variant == 1) std::fill(map.begin(), map.end(), static_cast<i16>(16 * dMin - 1));  // nothing valid
      // The expected bounds start crossed, and stay so when nothing is valid; the function must
      // return the same 32767 and -32768 for an empty range.
      int lo = 0, hi = 0, wantLo = 32767, wantHi = -32768;
      for (i16 v : map)
        if (v >= 16 * dMin) wantLo = std::min<int>(wantLo, v), wantHi = std::max<int>(wantHi, v);
      CensusStereo_ValidRangePooled(pool.get(), map.data(), cols, rows, cols, dMin, &lo, &hi);
      EXPECT_EQ(lo, wantLo);
      EXPECT_EQ(hi, wantHi);
    }
    map = randomMap(9 + threads);
  }
}

// Halved columns and rows: every view pixel reads its reduced pixel through
// both index tables.
TEST(CensusCleanup, FinalPassOnHalvedColumnsMatchesTheLookup) {
  // Both sides are odd: 23 rows reduce to 11 and 41 columns to 20, so plain halving of the last
  // row, 22 / 2 = 11, would already pass the last reduced index, 10.
  const int H = 23, W = 41, Hs = H / 2, Ws = W / 2, dMin = -6, N = 64, m = dMin * 16;
  cv::RNG rng(5);
  std::vector<i16> disp(Hs * Ws), raw(Hs * Ws);
  std::vector<u16> conf(Hs * Ws);
  std::vector<u8> guard(Hs * Ws);
  for (int k = 0; k < Hs * Ws; ++k) {
    // With m = -96 the values run from -196 to 1127, covering invalid pixels as well as some
    // beyond the 64 disparities.
    disp[k] = static_cast<i16>(rng.uniform(m - 100, m + 16 * N + 200));
    raw[k] = static_cast<i16>(rng.uniform(m - 100, m + 16 * N + 200));
    conf[k] = static_cast<u16>(rng.uniform(0, 65536));
    guard[k] = static_cast<u8>(rng.uniform(0, 256));
  }
  std::vector<u16> rowDown(H), rowUp(Hs), colDown(W), colUp(Ws);
  CensusStereo_BuildIndexTables(H, W, Hs, Ws, 2, 1, rowDown.data(), rowUp.data(), 2, 1, colDown.data(), colUp.data());
  u8 table[2048];
  CensusStereo_ExpandTable(table, N);
  // The lower bound itself maps to 0; only values above it go through the table.
  auto level = [&](int v) { return v > m ? table[std::min(v - m, 2047)] : 0; };
  for (u32 threads : kThreads) {
    vltest::ScopedPool pool(threads);
    // Outputs start at 1, so a pixel that should be 0 but is never written shows up.
    std::vector<u8> oD(H * W, 1), oR(H * W, 1), oG(H * W, 1);
    std::vector<u32> oC(H * W, 1);
    CensusStereo_ExpandMaps(pool.get(), disp.data(), raw.data(), Ws, conf.data(), Ws, guard.data(), Ws, Hs, Ws,
                            oD.data(), W, oR.data(), W, oC.data(), W, oG.data(), W, H, W, dMin, N, rowDown.data(),
                            colDown.data());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int k = rowDown[y] * Ws + colDown[x], o = y * W + x;
        ASSERT_EQ(oG[o], guard[k]);
        ASSERT_EQ(oD[o], level(disp[k])) << y << " " << x;
        ASSERT_EQ(oR[o], level(raw[k]));
        // Confidence is cleared where the filtered disparity is invalid, whatever the raw one
        // holds; the guard above is copied without any such condition.
        ASSERT_EQ(oC[o], disp[k] > m ? conf[k] : 0u);
      }
  }
}

}  // namespace
