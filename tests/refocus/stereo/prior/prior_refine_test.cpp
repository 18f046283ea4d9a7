/*
 * Tests the prior-based refinement of a disparity map by running serial reference code and the
 * CensusStereo_Prior functions on the same random scenes and comparing the resulting maps bit for
 * bit. MakeScene builds the input, PriorScene and AdjustScene reshape it for one purpose, and the
 * Ref functions work on a copy to give the wanted result. Scene copies own their map vectors but
 * share the image planes, since copying a cv::Mat copies only its header, so the planes must stay
 * read-only once a scene has been copied. Many tests repeat the call over several worker pools,
 * because the result must not depend on how the rows are split into bands. Others make allocations
 * fail or block the pool and check what is left in the output.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/prior_refine.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// ---------------------------------------------------------------------------
// Independent references

int RefMapIndex(int i, int mul, int div, int n) {
  // Rounds the scaled index to nearest by adding 0.5 before truncation. With mul 1 and div 2, i =
  // 5 gives 3.0 and i = 6 gives 3.5, so both land on 3. The clamp catches the last index: for n =
  // 7, i = 13 gives 7 and becomes 6.
  const float f = static_cast<float>(mul) * static_cast<float>(i) / static_cast<float>(div) + 0.5f;
  return std::min(static_cast<int>(f), n - 1);
}

// Percentile pair: non-zero samples of every second row and column; the
// (T+1)-th smallest and largest, T = (n * 100 + 500) / 1000.
void RefPercentiles(const cv::Mat& img, int* lo, int* hi) {
  std::vector<int> s;
  // Halving and doubling the size drops a trailing odd row or column: 7 rows are sampled at 0, 2
  // and 4, not at 6.
  for (int y = 0; y < img.rows / 2 * 2; y += 2)
    for (int x = 0; x < img.cols / 2 * 2; x += 2)
      if (img.at<uint8_t>(y, x) != 0) s.push_back(img.at<uint8_t>(y, x));
  std::sort(s.begin(), s.end());
  const long n = static_cast<long>(s.size());
  // One tenth of the sample count, rounded to nearest in integers: n = 4 gives 0, n = 5 gives 1.
  // For n = 10, t = 1, so the pair is s[1] and s[8].
  const long t = (n * 100 + 500) / 1000;
  // Holds only for an empty sample list, since t stays below n from n = 1 on. The pair is then
  // inverted, 255 above 0, and the indexing below is not reached.
  if (n <= t) {
    *lo = 255;
    *hi = 0;
    return;
  }
  *lo = s[t];
  *hi = s[n - 1 - t];
}

// Grey dilation by brute force: the maximum over a disc nine rows high. Slow but easy to check,
// and it writes to a new image, so no output pixel can feed into a later maximum.
cv::Mat RefDilateDisc(const cv::Mat& src) {
  // Reach to each side for dy = -4..4: one pixel wide at the tips, seven at distance 2 and 3, nine
  // in the three middle rows.
  static const int halfWidth[9] = {0, 3, 3, 4, 4, 4, 3, 3, 0};
  cv::Mat dst(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      int m = 0;
      for (int dy = -4; dy <= 4; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= src.rows) continue;
        for (int dx = -halfWidth[dy + 4]; dx <= halfWidth[dy + 4]; ++dx) {
          const int xx = x + dx;
          // Neighbours outside the image are skipped, so the border adds nothing to the maximum.
          if (xx >= 0 && xx < src.cols) m = std::max(m, static_cast<int>(src.at<uint8_t>(yy, xx)));
        }
      }
      dst.at<uint8_t>(y, x) = static_cast<uint8_t>(m);
    }
  return dst;
}

// Hole mask: quarter-grid samples, far regions (4-connected) above 3 % of
// the quarter grid, dilated twice and brought back with nearest neighbour.
cv::Mat RefHoleMask(const cv::Mat& prior) {
  // Integer division ignores leftover rows and columns: a 97 x 123 prior gives 24 x 30 samples. A
  // prior under four pixels in either direction has no quarter grid and returns an all-zero mask.
  const int Rq = prior.rows / 4, Cq = prior.cols / 4;
  cv::Mat hole = cv::Mat::zeros(prior.size(), CV_8UC1);
  if (Rq < 1 || Cq < 1) return hole;
  cv::Mat D(Rq, Cq, CV_8UC1);
  for (int i = 0; i < Rq; ++i)
    for (int j = 0; j < Cq; ++j) D.at<uint8_t>(i, j) = prior.at<uint8_t>(4 * i, 4 * j) ? 255 : 0;
  // Two dilations push the covered area outwards, so that G marks only samples well away from the
  // prior. The two dilations of Hq at the end give that margin back to the regions that were kept.
  const cv::Mat D2 = RefDilateDisc(RefDilateDisc(D));
  const cv::Mat G = (D2 == 0);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(G, labels, stats, centroids, 4, CV_32S);
  cv::Mat Hq = cv::Mat::zeros(Rq, Cq, CV_8UC1);
  for (int i = 0; i < Rq; ++i)
    for (int j = 0; j < Cq; ++j) {
      const int l = labels.at<int>(i, j);
      // Label 0 is the background of G, the samples near the prior, and must not count as a
      // region. The area has to exceed the limit, which is about 60 samples on a 40 x 50 quarter
      // grid.
      if (l > 0 && l < n && stats.at<int>(l, cv::CC_STAT_AREA) > 0.03 * Rq * Cq) Hq.at<uint8_t>(i, j) = 255;
    }
  cv::resize(RefDilateDisc(RefDilateDisc(Hq)), hole, prior.size(), 0, 0, cv::INTER_NEAREST);
  return hole;
}

// The maps at map resolution, stored row by row with padding. Equality looks at the whole buffers,
// padding columns included, so a stray write beyond Ws makes a comparison fail.
struct Maps {
  // pitch counts elements, not bytes, and is the same for the three buffers.
  int Hs = 0, Ws = 0, pitch = 0;
  std::vector<i16> disp;
  std::vector<uint16_t> conf;
  std::vector<uint8_t> guard;
  bool operator==(const Maps& o) const { return disp == o.disp && conf == o.conf && guard == o.guard; }
};

struct Scene {
  // H x W is the image grid; mul / div scales an image index to a map index. dMin is the lowest
  // valid disparity in whole pixels, while Maps::disp holds sixteenths, so dMin * 16 is the limit
  // of validity.
  int H, W, mul, div, dMin, N;
  cv::Mat luma, P2, P5, mask;
  Maps maps;
};

// A scene where every condition of the passes is often true and often false.
Scene MakeScene(int H, int W, int mul, int div, int dMin, int N, uint32_t seed) {
  cv::RNG rng(seed);
  Scene s{H, W, mul, div, dMin, N, {}, {}, {}, {}, {}};
  s.luma.create(H, W, CV_8UC1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // About four pixels in ten are 255, the only value RefSnap accepts. The others fall in
      // 40..254, as the upper bound of uniform is exclusive, and so hit the three ranges of
      // RefReject: below 61, 61..100 and above 100.
      const int r = rng.uniform(0, 10);
      s.luma.at<uint8_t>(y, x) = r < 4 ? 255 : static_cast<uint8_t>(rng.uniform(40, 255));
    }
  s.P2 = vltest::RandomSparsePlane(H, W, rng, 1, 255, 75);
  s.P5 = vltest::RandomSparsePlane(H, W, rng, 255, 255, 75);
  s.mask = vltest::RandomSparsePlane(H, W, rng, 255, 255, 30);
  Maps& m = s.maps;
  // The division comes first, so H = 33 with 1 / 2 gives 16 map rows. A one-row image would give
  // 0, hence the lower limit of 1.
  m.Hs = std::max(H / div * mul, 1);
  m.Ws = std::max(W / div * mul, 1);
  // Three padding columns make the pitch differ from the width, so code that confuses the two
  // gives a wrong map.
  m.pitch = m.Ws + 3;
  const size_t n = static_cast<size_t>(m.Hs) * m.pitch;
  m.disp.resize(n);
  m.conf.resize(n);
  m.guard.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const int r = rng.uniform(0, 10);
    // Roughly one entry in ten is invalid, two pixels below dMin. The valid ones cover the levels
    // 0..N - 1 with a random fraction in the low four bits.
    m.disp[k] = static_cast<i16>(r == 0 ? dMin * 16 - 32 : dMin * 16 + rng.uniform(0, 16 * N));
    m.conf[k] = static_cast<uint16_t>(rng.uniform(0, 65536));
    // Values 0..12 lie on both sides of the limit of 9 that the passes test.
    m.guard[k] = static_cast<uint8_t>(rng.uniform(0, 13));
  }
  return s;
}

// Serial form of the reject pass, in raster order. Several image pixels can share one map entry,
// and each reads what earlier ones left there, so the order is part of the result. A dark pixel
// before a bright one halves the confidence and then rejects; the other way round the entry is
// already invalid and keeps its confidence.
void RefReject(Scene& s, const cv::Mat& hole, int y0, int y1, int x0, int x1, int hi) {
  Maps& m = s.maps;
  const int dm = s.dMin * 16;
  for (int y = std::max(y0, 0); y < std::min(y1, s.H); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, s.W); ++x) {
      const size_t at = static_cast<size_t>(RefMapIndex(y, s.mul, s.div, m.Hs)) * m.pitch +
                        RefMapIndex(x, s.mul, s.div, m.Ws);
      // The right shift rounds down for negative values too: with dMin = -15, d = -235 gives -15
      // and so level 0.
      const int d = m.disp[at];
      const int lum = s.luma.at<uint8_t>(y, x);
      if (d >= dm && m.guard[at] <= 9 && s.P2.at<uint8_t>(y, x) == 0 && s.P5.at<uint8_t>(y, x) == 0 && lum >= 61 &&
          (d >> 4) - s.dMin >= hi && hole.at<uint8_t>(y, x) != 0) {
        if (lum <= 100)
          m.conf[at] = static_cast<uint16_t>(m.conf[at] >> 1);
        else
          m.disp[at] = static_cast<i16>(dm - 128);
      }
    }
}

// Serial form of the snap pass: bright pixels inside the region whose level is at least midway
// between lo and hi are set to exactly hi. For lo = 2 and hi = 30 the limit is 16. With lo <= hi a
// second pixel on the same entry writes the same value again, so unlike in RefReject the order
// does not matter.
void RefSnap(Scene& s, const cv::Mat& region, int y0, int y1, int x0, int x1, int lo, int hi) {
  Maps& m = s.maps;
  const int dm = s.dMin * 16;
  for (int y = std::max(y0, 0); y < std::min(y1, s.H); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, s.W); ++x) {
      const size_t at = static_cast<size_t>(RefMapIndex(y, s.mul, s.div, m.Hs)) * m.pitch +
                        RefMapIndex(x, s.mul, s.div, m.Ws);
      const int d = m.disp[at];
      if (d >= dm && m.guard[at] <= 9 && s.P2.at<uint8_t>(y, x) == 0 && s.P5.at<uint8_t>(y, x) == 0 &&
          s.luma.at<uint8_t>(y, x) == 255 && region.at<uint8_t>(y, x) != 0 &&
          static_cast<float>((d >> 4) - s.dMin) >= static_cast<float>(lo + hi) * 0.5f)
        m.disp[at] = static_cast<i16>((hi + s.dMin) * 16);
    }
}

// Turns disparities into 8-bit levels above dMin and drops the padding. Invalid entries become 0,
// which RefPercentiles skips; a valid entry at level 0 looks the same and is skipped as well.
cv::Mat LevelMap(const Scene& s) {
  const Maps& m = s.maps;
  cv::Mat level = cv::Mat::zeros(m.Hs, m.Ws, CV_8UC1);
  for (int y = 0; y < m.Hs; ++y)
    for (int x = 0; x < m.Ws; ++x) {
      const int d = m.disp[static_cast<size_t>(y) * m.pitch + x];
      // The mask keeps the low eight bits, so a level of 256 would wrap to 0.
      if (d >= s.dMin * 16) level.at<uint8_t>(y, x) = static_cast<uint8_t>(((d >> 4) - s.dMin) & 255);
    }
  return level;
}

// Fills each rectangle after growing it in the direction given by its orientation. Right and
// bottom edges are inclusive, and clipping happens only after the growth.
cv::Mat RefRegion(int H, int W, const std::vector<int>& rects, const std::vector<int>& orient) {
  cv::Mat region = cv::Mat::zeros(H, W, CV_8UC1);
  // A quarter of the length, rounded to nearest for positive values: 9 gives 2 and 10 gives 3.
  auto e = [](int v) { return static_cast<int>(std::trunc(0.25 * v + 0.5)); };
  for (size_t k = 0; k < orient.size(); ++k) {
    int l = rects[4 * k], t = rects[4 * k + 1], r = rects[4 * k + 2], b = rects[4 * k + 3];
    // Both lengths are taken before any edge moves, as the cases below need the original size.
    // Rectangle 10, 10, 19, 17 with orientation 1 has w = 9 and h = 7 and becomes 8, 10, 21, 24.
    const int w = r - l, h = b - t;
    switch (orient[k]) {
      case 1: l -= e(w); r += e(w); b += h; break;
      case 2: r += w; t -= e(h); b += e(h); break;
      case 3: l -= w; t -= e(h); b += e(h); break;
      case 4: l -= e(w); r += e(w); t -= h; break;
      default: break;
    }
    for (int y = std::max(t, 0); y <= std::min(b, H - 1); ++y)
      for (int x = std::max(l, 0); x <= std::min(r, W - 1); ++x) region.at<uint8_t>(y, x) = 255;
  }
  return region;
}

// Size and type are tested first because comparing matrices of different size raises an OpenCV
// error.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

class PriorRefineTest : public vltest::PoolLadderTest {
 protected:
  static void SetUpTestSuite() {
    // OpenCV's own threads (the references' labelling) stay out of the way
    // of the thread sanitizer's view of the pool.
    cv::setNumThreads(0);
    // The function of the same name here hides the one in the base class, so the base setup runs
    // only through this explicit call.
    vltest::PoolLadderTest::SetUpTestSuite();
  }
};

// ---------------------------------------------------------------------------
// Passes

struct PassCase {
  // The ranges y0..y1 and x0..x1 are half-open and count image pixels, not map entries. They may
  // start below 0 or end past H or W; the reference clamps them.
  int H, W, mul, div, dMin, y0, y1, x0, x1;
};

// Heights whose quarter borders fall inside the rows of one map row
// (e.g. 14: border 6 between rows 5 and 6, both map row 3), ranges with
// offsets and ranges reaching past the grid.
const PassCase kPassCases[] = {
    {14, 10, 1, 2, 0, 0, 14, 0, 10},    {22, 9, 1, 2, -15, 0, 22, 0, 9},  {33, 17, 1, 2, -8, 0, 33, 0, 17},
    {30, 12, 1, 3, 4, 0, 30, 0, 12},    {27, 13, 2, 3, -3, 3, 24, 2, 11}, {13, 8, 1, 1, 0, 0, 13, 0, 8},
    {18, 11, 1, 2, -20, -5, 40, -3, 30}, {1, 7, 1, 2, 0, 0, 1, 0, 7},     {9, 1, 1, 2, 0, 0, 9, 0, 1},
};

TEST_F(PriorRefineTest, RejectPassMatchesSerialOracleOnEveryPool) {
  for (const PassCase& c : kPassCases) {
    // The scenes have 48 levels, so hi = 0 lets any valid level through, while 30 leaves only the
    // levels 30..47.
    for (int hi : {0, 9, 30}) {
      Scene base = MakeScene(c.H, c.W, c.mul, c.div, c.dMin, 48, 1000u + c.H * 7 + hi);
      Scene want = base;
      RefReject(want, base.mask, c.y0, c.y1, c.x0, c.x1, hi);
      // Checks that the reference changed something, as otherwise a pass that does nothing would
      // succeed. Tiny images and the highest hi are left out because they may offer no matching
      // pixel.
      if (c.H > 9 && hi < 30) {
        ASSERT_FALSE(want.maps == base.maps);
      }
      for (WorkerPool* pool : Pools()) {
        // A wrong order between bands may show up in some runs only, so the same input is
        // repeated.
        for (int rep = 0; rep < 3; ++rep) {
          // The pass changes the maps in place, hence a fresh copy for each run.
          Scene got = base;
          Maps& m = got.maps;
          CensusStereo_PriorRejectPass(pool, m.Hs, m.Ws, c.y0, c.y1, c.x0, c.x1, got.luma.data,
                                       static_cast<int>(got.luma.step[0]), m.guard.data(), m.pitch, got.P2, got.P5,
                                       got.mask, m.disp.data(), m.pitch, m.conf.data(), m.pitch, c.div, c.mul, c.div,
                                       c.mul, c.dMin, hi);
          ASSERT_TRUE(m == want.maps) << "H " << c.H << " hi " << hi << " threads "
                                      << (pool ? WorkerPool_GetThreadCount(pool) : 0);
        }
      }
    }
  }
}

TEST_F(PriorRefineTest, SnapPassMatchesSerialOracleOnEveryPool) {
  for (const PassCase& c : kPassCases) {
    for (int lo : {2, 10}) {
      // With hi fixed at 30, the two values of lo put the snapping limit at level 16 and at level
      // 20.
      const int hi = 30;
      Scene base = MakeScene(c.H, c.W, c.mul, c.div, c.dMin, 48, 2000u + c.H * 5 + lo);
      Scene want = base;
      RefSnap(want, base.mask, c.y0, c.y1, c.x0, c.x1, lo, hi);
      if (c.H > 9) {
        ASSERT_FALSE(want.maps == base.maps);
      }
      for (WorkerPool* pool : Pools()) {
        for (int rep = 0; rep < 3; ++rep) {
          Scene got = base;
          Maps& m = got.maps;
          CensusStereo_PriorSnapPass(pool, m.Hs, m.Ws, c.y0, c.y1, c.x0, c.x1, got.luma.data,
                                     static_cast<int>(got.luma.step[0]), m.guard.data(), m.pitch, got.P2, got.P5,
                                     got.mask, m.disp.data(), m.pitch, c.div, c.mul, c.div, c.mul, c.dMin, lo, hi);
          ASSERT_TRUE(m == want.maps) << "H " << c.H << " lo " << lo;
        }
      }
    }
  }
}

TEST_F(PriorRefineTest, RowsSharingAMapRowAcrossABandBorderHalveInOrder) {
  // H = 14, iRowDiv = 2: the quarter border at row 6 splits rows 5 and 6,
  // which both read map row 3. Every dark pixel halves the confidence of its
  // map pixel once: map row 0 has one working row, rows 1..5 two, row 6
  // three (11, 12 and the clamped 13).
  const int H = 14, W = 2, Hs = 7, Ws = 1;
  // The matrix is allocated in one piece, so its row step equals W, which is what the call below
  // passes. Only column 0 is processed: column 1 would map to the same single map column and halve
  // the entries a second time.
  cv::Mat luma(H, W, CV_8UC1, cv::Scalar(80));  // 61..100: halve
  cv::Mat zero = cv::Mat::zeros(H, W, CV_8UC1);
  cv::Mat hole(H, W, CV_8UC1, cv::Scalar(255));
  for (WorkerPool* pool : Pools()) {
    for (int rep = 0; rep < 20; ++rep) {
      // Level 40 lies well above hi = 10, so each pixel in the range passes. Starting from 4096,
      // one, two and three halvings give 2048, 1024 and 512 without rounding; a lost or doubled
      // halving shows directly.
      std::vector<i16> disp(Hs, 40 * 16);
      std::vector<uint16_t> conf(Hs, 4096);
      std::vector<uint8_t> guard(Hs, 0);
      CensusStereo_PriorRejectPass(pool, Hs, Ws, 0, H, 0, 1, luma.data, W, guard.data(), 1, zero, zero, hole,
                                   disp.data(), 1, conf.data(), 1, 2, 1, 2, 1, 0, 10);
      // Map row r collects rows 2r - 1 and 2r (row 0 alone).
      EXPECT_EQ(conf[0], 2048);
      for (int r = 1; r < Hs; ++r) ASSERT_EQ(conf[r], r == Hs - 1 ? 1024 >> 1 : 1024) << r;
    }
  }
}

// Holds BlockTask in its loop until set to non-zero, which keeps the pool's slots occupied for as
// long as the test needs.
std::atomic<int> gRelease{0};
void BlockTask(void*) {
  while (gRelease.load() == 0) std::this_thread::yield();
}

TEST_F(PriorRefineTest, RefusedPostsRunOnTheCallingThread) {
  // Fill every slot of a one-thread pool, so each band post is refused.
  vltest::ScopedPool pool(1);
  ASSERT_NE(pool, nullptr);
  // Reset before posting: the test leaves the flag at 1, and in a repeated run the tasks would
  // otherwise finish at once and free their slots.
  gRelease = 0;
  std::vector<int> ids;
  for (int k = 0; k < WORKER_POOL_SLOTS; ++k) ids.push_back(WorkerPool_Post(pool, BlockTask, nullptr));
  // One more post must be refused with -4, which confirms that no slot is left before the pass is
  // called.
  ASSERT_EQ(WorkerPool_Post(pool, BlockTask, nullptr), -4);
  const PassCase c{22, 9, 1, 2, -15, 0, 22, 0, 9};
  Scene base = MakeScene(c.H, c.W, c.mul, c.div, c.dMin, 48, 4711);
  Scene want = base;
  RefReject(want, base.mask, c.y0, c.y1, c.x0, c.x1, 5);
  Scene got = base;
  Maps& m = got.maps;
  // The only worker is still blocked here, so the call can return with the right maps only if the
  // calling thread does the work.
  CensusStereo_PriorRejectPass(pool, m.Hs, m.Ws, c.y0, c.y1, c.x0, c.x1, got.luma.data,
                               static_cast<int>(got.luma.step[0]), m.guard.data(), m.pitch, got.P2, got.P5, got.mask,
                               m.disp.data(), m.pitch, m.conf.data(), m.pitch, c.div, c.mul, c.div, c.mul, c.dMin, 5);
  EXPECT_TRUE(m == want.maps);
  // The release has to come before the waits, which would otherwise block on tasks that cannot
  // end.
  gRelease = 1;
  for (int id : ids) WorkerPool_Wait(pool, id);
}

// ---------------------------------------------------------------------------
// Hole mask

TEST_F(PriorRefineTest, HoleMaskMatchesOracle) {
  cv::RNG rng(7);
  // cv::Size takes the width first, whereas the tested function takes the height first. 123 x 97
  // is not divisible by four, which tests the scaling back from the quarter grid.
  const cv::Size sizes[] = {{200, 160}, {123, 97}, {64, 40}};
  for (const cv::Size& sz : sizes) {
    for (int trial = 0; trial < 3; ++trial) {
      cv::Mat prior = cv::Mat::zeros(sz, CV_8UC1);
      // A few blobs and, in the first trial, a ring around a small pocket.
      for (int k = 0; k < 3; ++k) {
        const int w = rng.uniform(4, sz.width / 3), h = rng.uniform(4, sz.height / 3);
        const int x = rng.uniform(0, sz.width - w), y = rng.uniform(0, sz.height - h);
        prior(cv::Rect(x, y, w, h)).setTo(rng.uniform(1, 256));
      }
      // The ring separates its inside from the outside, so any far area left within it is a
      // component of its own and is measured against the area limit alone.
      if (trial == 0) cv::rectangle(prior, cv::Rect(sz.width / 4, sz.height / 4, sz.width / 2, sz.height / 2), 9, 4);
      const cv::Mat expected = RefHoleMask(prior);
      for (WorkerPool* pool : Pools()) {
        cv::Mat hole = cv::Mat::zeros(sz, CV_8UC1);
        ASSERT_EQ(CensusStereo_PriorHoleMask(pool, 0, sz.height, sz.width, prior, &hole), 0);
        ASSERT_TRUE(Same(hole, expected)) << sz << " trial " << trial;
      }
    }
  }
}

// Without prior samples the whole quarter grid is one far region: 12 x 15 = 180 samples against a
// limit of about 5.4, so the mask ends up set at all pixels.
TEST_F(PriorRefineTest, HoleMaskOfAnEmptyPriorCoversEverything) {
  const cv::Mat prior = cv::Mat::zeros(48, 60, CV_8UC1);
  cv::Mat hole = cv::Mat::zeros(48, 60, CV_8UC1);
  ASSERT_EQ(CensusStereo_PriorHoleMask(PoolOf(4), 0, 48, 60, prior, &hole), 0);
  EXPECT_EQ(cv::countNonZero(hole), 48 * 60);
}

TEST_F(PriorRefineTest, HoleMaskAllocationFailuresKeepTheMask) {
  cv::Mat prior = cv::Mat::zeros(80, 80, CV_8UC1);
  prior(cv::Rect(0, 0, 20, 20)).setTo(5);
  bool succeeded = false;
  // n goes up until the call returns 0, so that the failure moves through the allocations one
  // after the other.
  for (long n = 1; n < 20 && !succeeded; ++n) {
    // 17 is neither 0 nor 255, so a mask that was cleared or partly written before the failure is
    // noticed.
    cv::Mat hole(80, 80, CV_8UC1, cv::Scalar(17));
    i32 st;
    {
      // The inner block ends the guard's life before the checks, since RefHoleMask allocates
      // memory too.
      vltest::AllocFailure guard(n);
      st = CensusStereo_PriorHoleMask(nullptr, 0, 80, 80, prior, &hole);
    }
    if (st == 0) {
      succeeded = true;
      EXPECT_TRUE(Same(hole, RefHoleMask(prior)));
    } else {
      EXPECT_EQ(st, 4);
      EXPECT_EQ(cv::countNonZero(hole != 17), 0) << n;
    }
  }
  // Without this check the test would also pass if no round got as far as a complete result.
  EXPECT_TRUE(succeeded);
}

// ---------------------------------------------------------------------------
// Region mask and type-2 range

TEST_F(PriorRefineTest, RegionMaskGrowsAndClipsRectangles) {
  const int H = 40, W = 50;
  struct {
    std::vector<int> rects, orient;
  } cases[] = {
      {{10, 10, 19, 17}, {1}},                  // grows down by its height
      {{10, 30, 19, 37}, {1}},                  // bottom plus height passes the last row
      {{5, 10, 14, 21}, {2}},  {{30, 10, 39, 21}, {3}}, {{20, 4, 27, 9}, {4}},
      {{-10, -5, 8, 6}, {0}},                   // unchanged orientation reaching outside
      {{45, 35, 70, 60}, {7}},                  // partly outside
      {{60, 50, 70, 60}, {0}},                  // entirely outside
      {{12, 8, 9, 15}, {0}},                    // l > r: nothing
      {{1, 1, 3, 3, 40, 30, 47, 38}, {4, 2}},   // two rectangles
  };
  for (const auto& c : cases) {
    // The record holds pointers into the vectors of the case, so these must outlive it. The last
    // field counts rectangles, not coordinates.
    CensusStereoRefineRecord rec{c.rects.data(), c.orient.data(), static_cast<i32>(c.orient.size())};
    cv::Mat region = cv::Mat::zeros(H, W, CV_8UC1);
    CensusStereo_PriorRegionMask(&rec, &region);
    ASSERT_TRUE(Same(region, RefRegion(H, W, c.rects, c.orient))) << c.rects[0] << "," << c.rects[1];
  }
  // The reference case: orientation 1 from row 30 with height 7 fills to row 39.
  std::vector<int> r = {10, 30, 19, 37}, o = {1};
  CensusStereoRefineRecord rec{r.data(), o.data(), 1};
  cv::Mat region = cv::Mat::zeros(H, W, CV_8UC1);
  CensusStereo_PriorRegionMask(&rec, &region);
  // The bottom edge grows from 37 to 44 and is clipped to the last row, 39. Row 29 lies just above
  // the rectangle and must stay 0, because orientation 1 does not move the top edge.
  EXPECT_EQ(region.at<uint8_t>(H - 1, 12), 255);
  EXPECT_EQ(region.at<uint8_t>(29, 12), 0);
}

TEST_F(PriorRefineTest, RoiRangeScalesClipsAndSurvivesOneRowImages) {
  struct {
    // Two rectangles as left, top, right, bottom; their intersection is scaled from the H0 x W0
    // image to H x W.
    int rects[8], H, W, H0, W0;
    // The ends are exclusive. In the first case rows 10..40 at about half scale become 5..20, so
    // end is 21. An empty range has first equal to end.
    int first, end, colFirst, colEnd;
  } cases[] = {
      // Intersection (20, 10)-(60, 40) of a 101 x 201 image onto 51 x 101.
      {{10, 5, 60, 40, 20, 10, 90, 80}, 51, 101, 101, 201, 5, 21, 10, 31},
      {{0, 0, 200, 100, 0, 0, 200, 100}, 51, 101, 101, 201, 0, 51, 0, 101},
      {{0, 0, 10, 10, 20, 20, 30, 30}, 51, 101, 101, 201, 10, 10, 10, 10},  // no overlap: empty
      {{-50, -50, 400, 300, -20, -10, 500, 500}, 51, 101, 101, 201, 0, 51, 0, 101},  // clipped
      {{0, 0, 10, 0, 0, 0, 10, 0}, 8, 20, 1, 11, 0, 8, 0, 20},    // one-row first image
      {{0, 0, 0, 10, 0, 0, 0, 10}, 8, 20, 11, 1, 0, 8, 0, 20},    // one-column first image
      {{0, 1, 0, 3, 0, 1, 0, 3}, 8, 20, 1, 1, 8, 8, 0, 20},       // rows beyond the single row
  };
  for (const auto& c : cases) {
    // No case expects -1, so an output that is not written fails the comparison.
    int first = -1, end = -1, colFirst = -1, colEnd = -1;
    CensusStereo_PriorRoiRange(c.rects, c.H, c.W, c.H0, c.W0, &first, &end, &colFirst, &colEnd);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(colFirst, c.colFirst);
    EXPECT_EQ(colEnd, c.colEnd);
  }
}

// ---------------------------------------------------------------------------
// Refinement

// The whole refinement on the oracle side.
void RefRefine(Scene& s, const std::vector<int>& rects, const std::vector<int>& orient, int y0, int y1, int x0,
               int x1, bool zeroHole = false) {
  // A zero mask stands for a refinement that had to go on without its hole mask: RefReject then
  // changes nothing.
  const cv::Mat hole = zeroHole ? cv::Mat::zeros(s.H, s.W, CV_8UC1) : RefHoleMask(s.P2);
  int lo, hi;
  // The percentiles come from the map before either pass has touched it. RefReject runs next, so
  // the entries it invalidates are below the valid range when RefSnap reads them and are not
  // snapped back.
  RefPercentiles(LevelMap(s), &lo, &hi);
  RefReject(s, hole, y0, y1, x0, x1, hi);
  RefSnap(s, RefRegion(s.H, s.W, rects, orient), y0, y1, x0, x1, lo, hi);
}

Scene PriorScene(int H, int W, uint32_t seed) {
  // The scale is fixed at 1 / 2 here, so callers have to pass 2, 1, 2, 1 for the divisors and
  // multipliers.
  Scene s = MakeScene(H, W, 1, 2, -15, 64, seed);
  // A prior covering the left part only, so the right part holds holes.
  s.P2.setTo(0);
  cv::RNG rng(seed);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W / 3; ++x) s.P2.at<uint8_t>(y, x) = static_cast<uint8_t>(rng.uniform(1, 256));
  return s;
}

TEST_F(PriorRefineTest, RefineMatchesOracle) {
  const std::vector<int> rects = {60, 10, 80, 20, 5, 50, 30, 70, -10, 60, 200, 75};
  const std::vector<int> orient = {1, 2, 0};
  CensusStereoRefineRecord rec{rects.data(), orient.data(), 3};
  // 77 divides evenly by neither 2 nor 4: the map has 38 rows, row 76 is clamped to map row 37,
  // and the quarter grid has 19 rows.
  for (int H : {80, 77}) {
    const int W = 100;
    const Scene base = PriorScene(H, W, 300u + H);
    Scene want = base;
    RefRefine(want, rects, orient, 0, H, 0, W);
    ASSERT_FALSE(want.maps == base.maps);  // the scene does exercise the passes
    for (WorkerPool* pool : Pools()) {
      Scene got = base;
      Maps& m = got.maps;
      ASSERT_EQ(CensusStereo_PriorRefine(pool, 0, H, W, m.Hs, m.Ws, 0, 0, got.luma.data, W, m.disp.data(), m.pitch,
                                         m.conf.data(), m.pitch, m.guard.data(), m.pitch, got.P2, got.P5, got.dMin,
                                         got.N, 2, 1, 2, 1, &rec),
                0);
      ASSERT_TRUE(m == want.maps) << "H " << H;
    }
  }
}

TEST_F(PriorRefineTest, RefineRoiMatchesOracle) {
  const std::vector<int> rects = {50, 10, 90, 70};
  const std::vector<int> orient = {0};
  CensusStereoRefineRecord rec{rects.data(), orient.data(), 1};
  const int H = 78, W = 100, H0 = 157, W0 = 201;
  struct {
    int r[8];
  } regions[] = {
      {{20, 10, 180, 140, 100, 30, 220, 190}},  // overlapping, partly beyond the first image
      {{0, 0, 50, 50, 60, 60, 100, 100}},       // no overlap: no pass at all
  };
  for (const auto& g : regions) {
    int y0, y1, x0, x1;
    // The reference takes its range from the library function, so this test checks how the range
    // is used. Its values are checked in RoiRangeScalesClipsAndSurvivesOneRowImages.
    CensusStereo_PriorRoiRange(g.r, H, W, H0, W0, &y0, &y1, &x0, &x1);
    const Scene base = PriorScene(H, W, 555);
    Scene want = base;
    RefRefine(want, rects, orient, y0, y1, x0, x1);
    // The braced list needs a single element type, hence the cast of the null pointer.
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), PoolOf(4)}) {
      Scene got = base;
      Maps& m = got.maps;
      ASSERT_EQ(CensusStereo_PriorRefineRoi(pool, 0, H, W, m.Hs, m.Ws, H0, W0, g.r, got.luma.data, W, m.disp.data(),
                                            m.pitch, m.conf.data(), m.pitch, m.guard.data(), m.pitch, got.P2, got.P5,
                                            got.dMin, got.N, 2, 1, 2, 1, &rec),
                0);
      ASSERT_TRUE(m == want.maps);
    }
  }
}

TEST_F(PriorRefineTest, RefineRoiWithOneRowAndOneColumnFirstImage) {
  const int H = 20, W = 24;
  const Scene base = PriorScene(H, W, 77);
  const int rects[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (const auto& hw : {std::pair<int, int>{1, 30}, std::pair<int, int>{30, 1}, std::pair<int, int>{1, 1}}) {
    Scene want = base;
    int y0, y1, x0, x1;
    CensusStereo_PriorRoiRange(rects, H, W, hw.first, hw.second, &y0, &y1, &x0, &x1);
    // Without rectangles the region is empty and RefSnap changes nothing, which is how a null
    // record has to behave.
    RefRefine(want, {}, {}, y0, y1, x0, x1);
    Scene got = base;
    Maps& m = got.maps;
    ASSERT_EQ(CensusStereo_PriorRefineRoi(PoolOf(4), 0, H, W, m.Hs, m.Ws, hw.first, hw.second, rects, got.luma.data,
                                          W, m.disp.data(), m.pitch, m.conf.data(), m.pitch, m.guard.data(), m.pitch,
                                          got.P2, got.P5, got.dMin, got.N, 2, 1, 2, 1, nullptr),
              0);
    ASSERT_TRUE(m == want.maps);
  }
}

TEST_F(PriorRefineTest, RefineAllocationFailures) {
  const int H = 40, W = 160;
  const Scene base = PriorScene(H, W, 99);
  bool succeeded = false;
  for (long n = 1; n < 30 && !succeeded; ++n) {
    Scene got = base;
    Maps& m = got.maps;
    i32 st;
    {
      vltest::AllocFailure guard(n);
      st = CensusStereo_PriorRefine(nullptr, 0, H, W, m.Hs, m.Ws, 0, 0, got.luma.data, W, m.disp.data(), m.pitch,
                                    m.conf.data(), m.pitch, m.guard.data(), m.pitch, got.P2, got.P5, got.dMin, got.N,
                                    2, 1, 2, 1, nullptr);
    }
    // Status 4 means that the refinement gave up, and it must do so before changing any map.
    if (st == 4) {
      EXPECT_TRUE(m == base.maps) << n;
      continue;
    }
    ASSERT_EQ(st, 0);
    Scene full = base, degraded = base;
    RefRefine(full, {}, {}, 0, H, 0, W);
    // With neither holes nor rectangles both passes are idle, so this result equals the input
    // maps. A return of 0 may mean this or the full refinement, depending on which allocation
    // failed.
    RefRefine(degraded, {}, {}, 0, H, 0, W, true);  // hole mask left zero
    EXPECT_TRUE(m == full.maps || m == degraded.maps) << n;
    // Counts as success only if the result is the full one and differs from the degraded one; if
    // the two were equal, a lost hole mask could not be told from a complete run.
    if (m == full.maps && !(m == degraded.maps)) succeeded = true;
  }
  EXPECT_TRUE(succeeded);
}

// ---------------------------------------------------------------------------
// Final adjustment

// The adjustment on the oracle side; expected < 0 uses H x W for the coverage.
void RefAdjust(Scene& s, double K, double offset, double expected) {
  Maps& m = s.maps;
  const int dm = s.dMin * 16;
  const cv::Mat level = LevelMap(s);
  long sum = 0, count = 0;
  for (int y = 0; y < m.Hs; ++y)
    for (int x = 0; x < m.Ws; ++x)
      if (m.disp[static_cast<size_t>(y) * m.pitch + x] >= dm) {
        // Valid entries at level 0 count towards this mean, although the percentiles leave them
        // out.
        sum += level.at<uint8_t>(y, x);
        ++count;
      }
  if (count == 0) return;
  const float muD = static_cast<float>(sum) / static_cast<float>(count);
  int lo, hi, aLo, aHi;
  RefPercentiles(level, &lo, &hi);
  RefPercentiles(s.P2, &aLo, &aHi);
  const long nA = cv::countNonZero(s.P2);
  if (nA == 0) return;
  const float muA = static_cast<float>(cv::sum(s.P2)[0]) / static_cast<float>(nA);
  // Converts a level above dMin to K / disparity. The tiny lower limit keeps the divisor positive
  // when the disparity does not exceed offset; the result is then huge instead of negative or
  // infinite.
  auto z = [&](float x) { return K / std::max(static_cast<double>(static_cast<float>(s.dMin) + x) - offset, 1.1754943508222875e-38); };
  // Spread of the map relative to its mean. A smaller level gives a larger z, so lo comes first.
  // With K = 1000, offset = 2, dMin = -4 and levels 40, 42 and mean 41, this is (29.4 - 27.8) /
  // 28.6, about 0.06.
  const double spreadD = (z(static_cast<float>(lo)) - z(static_cast<float>(hi))) / z(muD);
  const float spreadA = static_cast<float>(aHi - aLo) / muA;
  float coverage;
  if (expected < 0) {
    coverage = static_cast<float>(nA) / static_cast<float>(s.H * s.W);
  } else {
    // An expected area of 0 gives no coverage to judge by, so the map stays as it is and the
    // division is avoided.
    if (expected == 0) return;
    coverage = static_cast<float>(nA) / static_cast<float>(expected);
  }
  if (aHi <= 99 && spreadA < 0.15 && (coverage > 0.85 || (spreadD < 0.15 && coverage > 0.6))) {
    // The mean level is rounded to a whole pixel before scaling: a mean of 41.2 with dMin = -4
    // gives (41 - 4) * 16 = 592.
    const int flat = (static_cast<int>(std::trunc(muD + 0.5)) + s.dMin) * 16;
    for (int y = 0; y < m.Hs; ++y)
      for (int x = 0; x < m.Ws; ++x) {
        i16& d = m.disp[static_cast<size_t>(y) * m.pitch + x];
        if (d >= dm) d = static_cast<i16>(flat);
      }
    return;
  }
  if (coverage > 0.85 && aHi <= 99 && spreadA >= 0.15) {
    for (int y = 0; y < s.H; ++y)
      for (int x = 0; x < s.W; ++x) {
        const int v = s.P2.at<uint8_t>(y, x);
        if (v == 0 || s.P5.at<uint8_t>(y, x) != 0) continue;
        // Pixels that share a map entry are handled in raster order, and a later one compares
        // against the value an earlier one may have written.
        i16& d = m.disp[static_cast<size_t>(RefMapIndex(y, s.mul, s.div, m.Hs)) * m.pitch +
                        RefMapIndex(x, s.mul, s.div, m.Ws)];
        const double p = K / v + offset;
        // Only entries more than three pixels away from the prior are replaced, by the prior's
        // disparity rounded to a whole pixel. For K = 1000, offset = 2 and v = 50, p is 22 and the
        // new value 352.
        if (d >= dm && std::fabs((d >> 4) - p) > 3.0) d = static_cast<i16>(std::trunc(p + 0.5) * 16);
      }
  }
}

enum class Branch { kFlat, kCorrect, kNone };

struct AdjustCase {
  const char* name;
  int coveragePercent;  // of the prior plane
  int aLoV, aHiV;       // prior values drawn from this range
  int relLo, relHi;     // map levels drawn from this range
  Branch branch;
};

Scene AdjustScene(const AdjustCase& c, uint32_t seed) {
  const int H = 40, W = 50;
  Scene s = MakeScene(H, W, 1, 2, -4, 64, seed);
  cv::RNG rng(seed);
  // Exactly coveragePercent of the pixels carry a prior value.
  const int total = H * W, want = total * c.coveragePercent / 100;
  // Shuffling the list of positions and using its first entries gives distinct pixels, so the
  // count is exact: 90 percent of 2000 is 1800. Drawing positions at random could hit one twice
  // and lower the coverage.
  std::vector<int> idx(total);
  for (int k = 0; k < total; ++k) idx[k] = k;
  cv::randShuffle(idx, 1.0, &rng);
  s.P2.setTo(0);
  // A linear index into data is right only while the rows of P2 follow each other without padding.
  for (int k = 0; k < want; ++k) s.P2.data[idx[k]] = static_cast<uint8_t>(rng.uniform(c.aLoV, c.aHiV + 1));
  s.P5 = cv::Mat::zeros(H, W, CV_8UC1);
  // A corner where P5 is set, so that the correction has prior pixels it must skip.
  s.P5(cv::Rect(0, 0, 5, 5)).setTo(255);
  // Valid entries get a new level in the wanted range and stay valid; invalid ones are kept so
  // that the adjustment has some to leave alone.
  for (auto& d : s.maps.disp)
    if (d >= s.dMin * 16) d = static_cast<i16>((rng.uniform(c.relLo, c.relHi + 1) + s.dMin) * 16 + rng.uniform(0, 16));
  return s;
}

TEST_F(PriorRefineTest, AdjustMatchesOracleInEachBranch) {
  const double K = 1000.0, offset = 2.0;
  // The cases sit on both sides of the limits in RefAdjust. Coverage 90 is above 0.85, while 70 is
  // enough only with a narrow map. Prior values 50..52 give a spread of about 0.04, and 20..90 one
  // far above 0.15.
  const AdjustCase cases[] = {
      {"flat by coverage", 90, 50, 52, 10, 90, Branch::kFlat},
      {"flat by narrow map", 70, 50, 52, 40, 42, Branch::kFlat},
      {"wide map, medium coverage", 70, 50, 52, 10, 90, Branch::kNone},
      {"correct toward prior", 90, 20, 90, 10, 60, Branch::kCorrect},
      {"prior above 99", 95, 20, 200, 10, 60, Branch::kNone},
      {"little prior", 30, 50, 52, 40, 42, Branch::kNone},
      {"no prior", 0, 50, 52, 40, 42, Branch::kNone},
  };
  for (const AdjustCase& c : cases) {
    const Scene base = AdjustScene(c, 4242);
    Scene want = base;
    RefAdjust(want, K, offset, -1);
    Scene got = base;
    Maps& m = got.maps;
    ASSERT_EQ(CensusStereo_PriorAdjust(K, offset, m.Hs, m.Ws, got.H, got.W, 0, 0, m.disp.data(), m.pitch, got.P2,
                                       got.P5, got.dMin, 2, 1, 2, 1),
              0);
    EXPECT_TRUE(m == want.maps) << c.name;
    const bool changed = !(m == base.maps);
    // Ties the case to the branch it is named for: if both sides agreed on doing nothing by
    // mistake, the comparison above would not show it.
    EXPECT_EQ(changed, c.branch != Branch::kNone) << c.name;
    if (c.branch == Branch::kFlat) {
      std::vector<i16> valid;
      for (int y = 0; y < m.Hs; ++y)
        for (int x = 0; x < m.Ws; ++x) {
          const i16 d = m.disp[static_cast<size_t>(y) * m.pitch + x];
          if (d >= got.dMin * 16) valid.push_back(d);
        }
      // Agreement with the reference is not enough here: the flat branch must leave one single
      // value in the valid entries.
      EXPECT_EQ(std::count(valid.begin(), valid.end(), valid.front()), static_cast<long>(valid.size())) << c.name;
    }
  }
}

TEST_F(PriorRefineTest, AdjustLeavesMapsWithoutValidValues) {
  AdjustCase c{"", 90, 50, 52, 10, 90, Branch::kFlat};
  Scene s = AdjustScene(c, 1);
  // Puts each entry three pixels below the valid range. The prior alone would lead to the flat
  // branch, so an unchanged map shows that the missing valid values stopped it.
  std::fill(s.maps.disp.begin(), s.maps.disp.end(), static_cast<i16>(s.dMin * 16 - 48));
  const Maps before = s.maps;
  Maps& m = s.maps;
  EXPECT_EQ(CensusStereo_PriorAdjust(1000.0, 0.0, m.Hs, m.Ws, s.H, s.W, 0, 0, m.disp.data(), m.pitch, s.P2, s.P5,
                                     s.dMin, 2, 1, 2, 1),
            0);
  EXPECT_TRUE(m == before);
}

TEST_F(PriorRefineTest, AdjustSkipsPriorDisparitiesBeyondTheMap) {
  // K / v of 10^6 pixels cannot be written as a 16-bit map value.
  AdjustCase c{"", 90, 20, 90, 10, 60, Branch::kCorrect};
  // These ranges lead to the correcting branch, so it is the size of the prior disparity that must
  // hold the changes back.
  Scene s = AdjustScene(c, 3);
  const Maps before = s.maps;
  Maps& m = s.maps;
  // Even v = 90 gives about 1.1 million pixels, while a 16-bit value in sixteenths ends at 2047.
  EXPECT_EQ(CensusStereo_PriorAdjust(1e8, 0.0, m.Hs, m.Ws, s.H, s.W, 0, 0, m.disp.data(), m.pitch, s.P2, s.P5,
                                     s.dMin, 2, 1, 2, 1),
            0);
  EXPECT_TRUE(m == before);
}

TEST_F(PriorRefineTest, AdjustRoiMeasuresCoverageAgainstTheRectangles) {
  const double K = 1000.0, offset = 2.0;
  // 50 % of the view carries the prior: too little for the whole view, but
  // above 0.85 of the rectangles' scaled area.
  AdjustCase c{"", 50, 20, 90, 10, 60, Branch::kCorrect};
  const Scene base = AdjustScene(c, 8);
  const int H0 = 80, W0 = 100;
  // areaMean = (60 * 35 + 50 * 40) / 2 = 2050 in the 80 x 100 frame; the view
  // is 40 x 50, so expected = trunc(0.25 * 2050 + 0.5) = 513; nA = 1000.
  const int rects[8] = {10, 10, 70, 45, 20, 20, 70, 60};
  const double expected = std::trunc(static_cast<float>(40) / H0 * 50 / W0 * 2050.0f + 0.5f);
  Scene want = base;
  // Coverage is now 1000 / 513, about 1.95, which passes the 0.85 limit and leads to the
  // correction.
  RefAdjust(want, K, offset, expected);
  Scene got = base;
  Maps& m = got.maps;
  ASSERT_EQ(CensusStereo_PriorAdjustRoi(K, offset, m.Hs, m.Ws, got.H, got.W, H0, W0, m.disp.data(), m.pitch, got.P2,
                                        got.P5, rects, got.dMin, 2, 1, 2, 1),
            0);
  EXPECT_TRUE(m == want.maps);
  EXPECT_FALSE(m == base.maps);
  // Type 1 on the same input changes nothing (coverage 0.5).
  Scene type1 = base;
  // H0 and W0 are passed here too, yet coverage is measured against the view: 1000 of 2000 pixels.
  ASSERT_EQ(CensusStereo_PriorAdjust(K, offset, m.Hs, m.Ws, got.H, got.W, H0, W0, type1.maps.disp.data(), m.pitch,
                                     type1.P2, type1.P5, got.dMin, 2, 1, 2, 1),
            0);
  EXPECT_TRUE(type1.maps == base.maps);
}

TEST_F(PriorRefineTest, AdjustRoiWithoutExpectedAreaChangesNothing) {
  // With 90 percent coverage and a narrow prior the map would be flattened, so an unchanged map
  // can be put down to the expected area. For the zero-width rectangles that area is trunc(0 +
  // 0.5) = 0.
  AdjustCase c{"", 90, 50, 52, 10, 90, Branch::kFlat};
  const Scene base = AdjustScene(c, 9);
  struct {
    int H0, W0;
    int rects[8];
  } cases[] = {
      {0, 100, {10, 10, 70, 45, 20, 20, 70, 60}},  // no rows in the first image
      {80, 0, {10, 10, 70, 45, 20, 20, 70, 60}},
      {80, 100, {10, 10, 10, 45, 20, 20, 20, 60}},  // zero-width rectangles
  };
  for (const auto& k : cases) {
    Scene got = base;
    Maps& m = got.maps;
    ASSERT_EQ(CensusStereo_PriorAdjustRoi(1000.0, 2.0, m.Hs, m.Ws, got.H, got.W, k.H0, k.W0, m.disp.data(), m.pitch,
                                          got.P2, got.P5, k.rects, got.dMin, 2, 1, 2, 1),
              0);
    EXPECT_TRUE(m == base.maps);
  }
}

TEST_F(PriorRefineTest, AdjustAllocationFailureLeavesTheMap) {
  AdjustCase c{"", 90, 50, 52, 10, 90, Branch::kFlat};
  const Scene base = AdjustScene(c, 10);
  bool succeeded = false;
  for (long n = 1; n < 10 && !succeeded; ++n) {
    Scene got = base;
    Maps& m = got.maps;
    i32 st;
    {
      vltest::AllocFailure guard(n);
      st = CensusStereo_PriorAdjust(1000.0, 2.0, m.Hs, m.Ws, got.H, got.W, 0, 0, m.disp.data(), m.pitch, got.P2,
                                    got.P5, got.dMin, 2, 1, 2, 1);
    }
    if (st == 0) {
      succeeded = true;
      // The input leads to the flat branch, so a complete run must alter the map. This gives
      // meaning to the check for an unchanged map after a failure.
      EXPECT_FALSE(m == base.maps);
    } else {
      EXPECT_EQ(st, 4);
      EXPECT_TRUE(m == base.maps) << n;
    }
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
