// The holes continued from the planes of the guide's regions: a plane with a
// hole gets the plane back exactly, random maps match a reference written
// from the rule (its own region growth, least squares by OpenCV's QR solve,
// medians by a full sort), and the region tolerance, the size cap, the
// support, the share, the median limit and the saturation are each met on
// both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/dbf_holes.h"
#include "refocus/disparity/dbf_step.h"
#include "support/fixtures.h"
#include "support/held_processors.h"
#include "support/mem_arena.h"
#include "support/pooled.h"

namespace {

struct RefPlane {
  bool ok;
  double a, b, c;
};

// The QR solve leaves a residual an exact plane puts at a limit a few
// units in the last place off it; within this much it counts as at the
// limit (the fixtures' residuals that are not at a limit lie far from it).
constexpr double kTieSlack = 1e-9;

RefPlane RefFit(const std::vector<cv::Point>& px, const std::vector<double>& v, const cv::Point& s,
                const RefPlane* prev, double limit) {
  std::vector<double> rowsA, rhs;
  for (size_t k = 0; k < px.size(); ++k) {
    const double x = px[k].x - s.x, y = px[k].y - s.y;
    if (prev && std::fabs(v[k] - (prev->a * x + prev->b * y + prev->c)) > limit + kTieSlack) continue;
    rowsA.insert(rowsA.end(), {x, y, 1.0});
    rhs.push_back(v[k]);
  }
  const int n = static_cast<int>(rhs.size());
  if (n < kDbfPlaneMinSupport) return {false, 0, 0, 0};
  const cv::Mat A(n, 3, CV_64F, rowsA.data()), B(n, 1, CV_64F, rhs.data());
  if (cv::SVD(A, cv::SVD::NO_UV).w.at<double>(2) < 1e-6) return {false, 0, 0, 0};
  cv::Mat sol;
  cv::solve(A, B, sol, cv::DECOMP_QR);
  return {true, sol.at<double>(0), sol.at<double>(1), sol.at<double>(2)};
}

double RefMedian(const std::vector<cv::Point>& px, const std::vector<double>& v, const cv::Point& s,
                 const RefPlane& p) {
  std::vector<double> r;
  for (size_t k = 0; k < px.size(); ++k)
    r.push_back(std::fabs(v[k] - (p.a * (px[k].x - s.x) + p.b * (px[k].y - s.y) + p.c)));
  std::sort(r.begin(), r.end());
  return r[r.size() / 2];
}

cv::Mat PlanesRef(const cv::Mat& luma, const cv::Mat& matched, const cv::Mat& map) {
  cv::Mat out = map.clone();
  cv::Mat held(map.size(), CV_8UC1, cv::Scalar(0));  // 1: in a region
  for (int sy = 0; sy < map.rows; ++sy)
    for (int sx = 0; sx < map.cols; ++sx) {
      if (held.at<u8>(sy, sx)) continue;
      const cv::Point s(sx, sy);
      const int level = luma.at<u8>(s);
      std::vector<cv::Point> stack{s}, region;
      cv::Mat onStack(map.size(), CV_8UC1, cv::Scalar(0));
      onStack.at<u8>(s) = 1;
      while (!stack.empty() && static_cast<int>(region.size()) < kDbfSegmentMax) {
        const cv::Point p = stack.back();
        stack.pop_back();
        held.at<u8>(p) = 1;
        region.push_back(p);
        // Right, left, down, up.
        for (const cv::Point d : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
          const cv::Point q = p + d;
          if (q.x < 0 || q.y < 0 || q.x >= map.cols || q.y >= map.rows) continue;
          if (held.at<u8>(q) || onStack.at<u8>(q)) continue;
          if (std::abs(luma.at<u8>(q) - level) > kDbfSegmentTolerance) continue;
          onStack.at<u8>(q) = 1;
          stack.push_back(q);
        }
      }
      std::vector<cv::Point> px;
      std::vector<double> v;
      for (const cv::Point& p : region)
        if (matched.at<u8>(p)) {
          px.push_back(p);
          v.push_back(matched.at<u8>(p));
        }
      const int n = static_cast<int>(px.size());
      if (n == static_cast<int>(region.size()) || n < kDbfPlaneMinSupport ||
          10 * n < kDbfPlaneMinShareTenths * static_cast<int>(region.size()))
        continue;
      RefPlane p = RefFit(px, v, s, nullptr, 0);
      for (int round = 1; round < 4 && p.ok; ++round) {
        const RefPlane prev = p;
        p = RefFit(px, v, s, &prev, std::max(2.0, 2.5 * RefMedian(px, v, s, prev)));
      }
      if (!p.ok || RefMedian(px, v, s, p) > kDbfPlaneMaxMedian + kTieSlack) continue;
      for (const cv::Point& q : region) {
        if (matched.at<u8>(q)) continue;
        const long t = std::lround(p.a * (q.x - sx) + p.b * (q.y - sy) + p.c);
        out.at<u8>(q) = static_cast<u8>(std::min(255L, std::max(1L, t)));
      }
    }
  return out;
}

// The first form of the fill, kept as it was (two coordinate stacks as
// large as the picture, the residuals measured again in each fit, every
// median by selection): the faster form must give its bytes.
namespace first {

struct OldPlane {
  f64 a, b, c;
};

// The matched pixels of a region: coordinates relative to its seed, values.
struct OldSamples {
  const f64* x;
  const f64* y;
  const f64* v;
  i32 n;
};

// Least squares over the samples (only those with |residual of `prev`| <=
// limit when prev is given). False when fewer than the support or the normal
// matrix is (numerically) singular.
bool OldFit(const OldSamples& s, const OldPlane* prev, f64 limit, OldPlane* out) {
  f64 sxx = 0, sxy = 0, sx1 = 0, syy = 0, sy1 = 0, n = 0, tx = 0, ty = 0, t1 = 0;
  for (i32 k = 0; k < s.n; ++k) {
    const f64 x = s.x[k], y = s.y[k], v = s.v[k];
    if (prev && std::fabs(v - (prev->a * x + prev->b * y + prev->c)) > limit) continue;
    sxx += x * x;
    sxy += x * y;
    sx1 += x;
    syy += y * y;
    sy1 += y;
    n += 1;
    tx += x * v;
    ty += y * v;
    t1 += v;
  }
  if (n < kDbfPlaneMinSupport) return false;
  // Cramer's rule on [sxx sxy sx1; sxy syy sy1; sx1 sy1 n] (a b c) = (tx ty t1).
  const f64 c00 = syy * n - sy1 * sy1, c01 = sxy * n - sy1 * sx1, c02 = sxy * sy1 - syy * sx1;
  const f64 det = sxx * c00 - sxy * c01 + sx1 * c02;
  // Pixels on one line (or one point) leave the plane undetermined.
  if (!(std::fabs(det) > 1e-9 * sxx * syy * n)) return false;
  out->a = (tx * c00 - sxy * (ty * n - sy1 * t1) + sx1 * (ty * sy1 - syy * t1)) / det;
  out->b = (sxx * (ty * n - sy1 * t1) - tx * c01 + sx1 * (sxy * t1 - ty * sx1)) / det;
  out->c = (sxx * (syy * t1 - sy1 * ty) - sxy * (sxy * t1 - sx1 * ty) + tx * c02) / det;
  return true;
}

// The median (element n / 2 in ascending order) of the samples' |residuals|
// from `pl`.
f64 OldMedian(const OldSamples& s, const OldPlane& pl, f64* work) {
  for (i32 k = 0; k < s.n; ++k) work[k] = std::fabs(s.v[k] - (pl.a * s.x[k] + pl.b * s.y[k] + pl.c));
  std::nth_element(work, work + s.n / 2, work + s.n);
  return work[s.n / 2];
}

void TwoStackFill(const cv::Mat* luma, const cv::Mat* matched, cv::Mat* map) {
  const i32 rows = map->rows, cols = map->cols;
  const size_t px = static_cast<size_t>(rows) * cols;
  // Copies of matched and luma with a one-pixel frame give one index per
  // pixel; `taken` marks the pixels regions hold (1, the frame too) and those
  // on the growing region's stack (2); the stack holds the pixels still to
  // visit (coordinates), the samples the region's matched pixels, the hole
  // list its holes.
  constexpr size_t kM = kDbfSegmentMax;
  const i32 W = cols + 2;
  const size_t framed = static_cast<size_t>(rows + 2) * W;
  const size_t head = kM * (4 * sizeof(f64) + 2 * sizeof(i32));
  std::vector<f64> store((head + 2 * px * sizeof(i32) + 3 * framed) / sizeof(f64) + 1);
  u8* block = reinterpret_cast<u8*>(store.data());
  f64* fx = reinterpret_cast<f64*>(block);
  f64* fy = fx + kM;
  f64* fv = fy + kM;
  f64* work = fv + kM;
  i32* holeX = reinterpret_cast<i32*>(work + kM);
  i32* holeY = holeX + kM;
  i32* stackX = reinterpret_cast<i32*>(block + head);
  i32* stackY = stackX + px;
  u8* m = reinterpret_cast<u8*>(stackY + px);
  u8* g = m + framed;
  u8* taken = g + framed;
  std::fill_n(m, 2 * framed, u8{0});
  std::fill_n(taken, framed, u8{1});
  for (i32 y = 0; y < rows; ++y) {
    const size_t o = static_cast<size_t>(y + 1) * W + 1;
    std::copy_n(matched->ptr<u8>(y), cols, m + o);
    std::copy_n(luma->ptr<u8>(y), cols, g + o);
    std::fill_n(taken + o, cols, u8{0});
  }
  const ptrdiff_t step[4] = {1, -1, W, -W};  // right, left, down, up
  const i32 dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
  for (i32 sy = 0; sy < rows; ++sy)
    for (i32 sx = 0; sx < cols; ++sx) {
      const size_t seed = static_cast<size_t>(sy + 1) * W + sx + 1;
      if (taken[seed]) continue;
      const i32 level = g[seed];
      i32 count = 0, top = 0, n = 0, holes = 0;
      stackX[0] = sx;
      stackY[0] = sy;
      top = 1;
      taken[seed] = 2;
      while (top > 0 && count < kDbfSegmentMax) {
        --top;
        const i32 x = stackX[top], y = stackY[top];
        const size_t p = static_cast<size_t>(y + 1) * W + x + 1;
        taken[p] = 1;
        ++count;
        if (m[p]) {
          fx[n] = x - sx;
          fy[n] = y - sy;
          fv[n] = m[p];
          ++n;
        } else {
          holeX[holes] = x;
          holeY[holes] = y;
          ++holes;
        }
        for (i32 k = 0; k < 4; ++k) {
          const size_t q = p + step[k];
          if (taken[q] || static_cast<u32>(g[q] - level + kDbfSegmentTolerance) > 2u * kDbfSegmentTolerance)
            continue;
          taken[q] = 2;
          stackX[top] = x + dx[k];
          stackY[top] = y + dy[k];
          ++top;
        }
      }
      for (i32 k = 0; k < top; ++k) taken[static_cast<size_t>(stackY[k] + 1) * W + stackX[k] + 1] = 0;
      if (!holes || n < kDbfPlaneMinSupport || 10 * n < kDbfPlaneMinShareTenths * count) continue;
      const OldSamples s{fx, fy, fv, n};
      OldPlane pl{0, 0, 0};
      bool ok = OldFit(s, nullptr, 0, &pl);
      for (i32 round = 1; ok && round < 4; ++round) {
        const OldPlane prev = pl;
        ok = OldFit(s, &prev, std::max(2.0, 2.5 * OldMedian(s, prev, work)), &pl);
      }
      if (!ok || OldMedian(s, pl, work) > kDbfPlaneMaxMedian) continue;
      for (i32 k = 0; k < holes; ++k) {
        const f64 t = std::floor(pl.a * (holeX[k] - sx) + pl.b * (holeY[k] - sy) + pl.c + 0.5);
        map->ptr<u8>(holeY[k])[holeX[k]] = static_cast<u8>(t < 1 ? 1 : t > 255 ? 255 : t);
      }
    }
}

}  // namespace first

int Fill(const cv::Mat& luma, const cv::Mat& matched, cv::Mat* map) {
  return Dbf_FillHolesFromPlanes(&luma, &matched, map, 0);
}

TEST(DbfHoles, APlaneWithAHoleGetsThePlaneBack) {
  // One region of one brightness (600 pixels), a slanted plane with a
  // rectangular hole; the map as the solve left it is off everywhere.
  const cv::Mat luma(20, 30, CV_8UC1, cv::Scalar(90));
  cv::Mat plane(20, 30, CV_8UC1), matched, map(20, 30, CV_8UC1, cv::Scalar(7));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) plane.at<u8>(y, x) = static_cast<u8>(60 + 3 * x + 2 * y);
  matched = plane.clone();
  matched(cv::Rect(8, 5, 12, 9)).setTo(0);
  ASSERT_EQ(Fill(luma, matched, &map), VL_OK);
  cv::Mat want(20, 30, CV_8UC1, cv::Scalar(7));
  plane(cv::Rect(8, 5, 12, 9)).copyTo(want(cv::Rect(8, 5, 12, 9)));
  EXPECT_EQ(cv::norm(map, want, cv::NORM_INF), 0);
}

// Random guides of a few brightness blocks with noise, maps of slanted
// planes per block with noise, outliers and holes of every size.
TEST(DbfHoles, RandomMapsMatchTheRule) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    cv::RNG rng(seed);
    const int rows = 37 + static_cast<int>(seed) * 5, cols = 53 + static_cast<int>(seed) * 7;
    cv::Mat luma(rows, cols, CV_8UC1), matched(rows, cols, CV_8UC1), map(rows, cols, CV_8UC1);
    const int bw = 9 + static_cast<int>(seed), bh = 7 + static_cast<int>(seed);
    std::vector<double> pa, pb, pc, lv;
    for (int k = 0; k < 64; ++k) {
      pa.push_back(rng.uniform(-3.0, 3.0));
      pb.push_back(rng.uniform(-3.0, 3.0));
      pc.push_back(rng.uniform(40.0, 220.0));
      lv.push_back(rng.uniform(20, 230));
    }
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const int k = ((y / bh) * 7 + x / bw) % 64;
        luma.at<u8>(y, x) = cv::saturate_cast<u8>(lv[k] + rng.uniform(-4, 5));
        double d = pa[k] * (x % bw) + pb[k] * (y % bh) + pc[k] + rng.gaussian(seed == 1 ? 0.5 : 1.5);
        if (rng.uniform(0, 10) == 0) d += rng.uniform(-60, 60);
        matched.at<u8>(y, x) = cv::saturate_cast<u8>(std::max(1.0, d));
        map.at<u8>(y, x) = static_cast<u8>(rng.uniform(0, 256));
      }
    // Holes: runs along rows, rectangles and whole blocks.
    for (int k = 0; k < rows * cols / 40; ++k) {
      const int x = rng.uniform(0, cols), y = rng.uniform(0, rows), w = rng.uniform(1, 12), h = rng.uniform(1, 4);
      matched(cv::Rect(x, y, std::min(w, cols - x), std::min(h, rows - y))).setTo(0);
    }
    matched(cv::Rect(bw, 0, bw, bh)).setTo(0);
    const cv::Mat want = PlanesRef(luma, matched, map);
    cv::Mat got = map.clone();
    ASSERT_EQ(Fill(luma, matched, &got), VL_OK);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    // The fixture exercises both answers: some holes changed, some kept.
    const cv::Mat holes = matched == 0, changed = got != map;
    EXPECT_GT(cv::countNonZero(changed & holes), 20);
    EXPECT_GT(cv::countNonZero(holes & ~changed), 20);
    EXPECT_EQ(cv::countNonZero(changed & ~holes), 0);
  }
}

// A block of one brightness with a plane and a hole of `holeCols` columns
// at its right end, inside a frame of another brightness without matches.
// Guides and maps of the real working sizes against the first form: blocks
// of one brightness on a slow gradient (so regions meet the size cap and
// the tolerance both), planes with noise of a few widths, outliers and
// holes from single pixels to large patches, so every answer of the fits
// (too few, singular, rejected by the median, used) comes up.
TEST(DbfHoles, RealSizesGiveTheFirstFormsBytes) {
  for (const cv::Size size : {cv::Size(640, 554), cv::Size(1000, 750)})
    for (const double noise : {0.3, 1.2}) {
      SCOPED_TRACE(size.width + noise);
      cv::RNG rng(static_cast<uint64_t>(size.width * 10 + noise * 10));
      const int rows = size.height, cols = size.width, bw = 37, bh = 23;
      cv::Mat luma(size, CV_8UC1), matched(size, CV_8UC1), map(size, CV_8UC1);
      std::vector<double> pa, pb, pc, lv;
      for (int k = 0; k < 256; ++k) {
        pa.push_back(rng.uniform(-1.0, 1.0));
        pb.push_back(rng.uniform(-1.0, 1.0));
        pc.push_back(rng.uniform(40.0, 220.0));
        lv.push_back(rng.uniform(20, 230));
      }
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
          const int k = ((y / bh) * 29 + x / bw) % 256;
          luma.at<u8>(y, x) = cv::saturate_cast<u8>(lv[k] + 0.05 * x + rng.uniform(-3, 4));
          double d = pa[k] * (x % bw) + pb[k] * (y % bh) + pc[k] + rng.gaussian(noise);
          if (rng.uniform(0, 10) == 0) d += rng.uniform(-60, 60);
          matched.at<u8>(y, x) = cv::saturate_cast<u8>(std::max(1.0, d));
          map.at<u8>(y, x) = static_cast<u8>(rng.uniform(0, 256));
        }
      for (int k = 0; k < rows * cols / 60; ++k) {
        const int x = rng.uniform(0, cols), y = rng.uniform(0, rows), w = rng.uniform(1, 20), h = rng.uniform(1, 6);
        matched(cv::Rect(x, y, std::min(w, cols - x), std::min(h, rows - y))).setTo(0);
      }
      matched(cv::Rect(cols / 2, rows / 2, 120, 80)).setTo(0);
      cv::Mat want = map.clone(), got = map.clone();
      first::TwoStackFill(&luma, &matched, &want);
      ASSERT_EQ(Fill(luma, matched, &got), VL_OK);
      EXPECT_EQ(cv::countNonZero(got != want), 0);
      const cv::Mat holes = matched == 0, changed = want != map;
      EXPECT_GT(cv::countNonZero(changed & holes), rows * cols / 100);
      EXPECT_GT(cv::countNonZero(holes & ~changed), rows * cols / 100);
    }
}

struct Block {
  cv::Mat luma, matched, map;
};
Block MakeBlock(int w, int h, int holeLuma, int holeCols, int frameLuma = 200) {
  Block b{cv::Mat(h + 2, w + 2, CV_8UC1, cv::Scalar(frameLuma)), cv::Mat(h + 2, w + 2, CV_8UC1, cv::Scalar(0)),
          cv::Mat(h + 2, w + 2, CV_8UC1, cv::Scalar(9))};
  for (int y = 1; y <= h; ++y)
    for (int x = 1; x <= w; ++x) {
      const bool hole = x > w - holeCols;
      b.luma.at<u8>(y, x) = static_cast<u8>(hole ? holeLuma : 100);
      b.matched.at<u8>(y, x) = hole ? 0 : static_cast<u8>(50 + 2 * x + y);
    }
  return b;
}

int FilledHoles(const Block& b) {
  return cv::countNonZero((b.matched == 0) & (b.map != 9));
}

TEST(DbfHoles, ThresholdsOnBothSides) {
  {
    // Hole pixels within the tolerance of the seed's luma join its region.
    Block in = MakeBlock(10, 6, 100 + kDbfSegmentTolerance, 2);
    Block out = MakeBlock(10, 6, 101 + kDbfSegmentTolerance, 2);
    Block below = MakeBlock(10, 6, 100 - kDbfSegmentTolerance, 2);
    Block under = MakeBlock(10, 6, 99 - kDbfSegmentTolerance, 2);
    for (Block* b : {&in, &out, &below, &under}) ASSERT_EQ(Fill(b->luma, b->matched, &b->map), VL_OK);
    EXPECT_EQ(FilledHoles(in), 12);
    EXPECT_EQ(FilledHoles(below), 12);
    EXPECT_EQ(FilledHoles(out), 0);
    EXPECT_EQ(FilledHoles(under), 0);
    // The filled values are the plane's.
    EXPECT_EQ(in.map.at<u8>(3, 10), 50 + 20 + 3);
  }
  {
    // Support: 6 x 6 with 6 holes leaves 30 matched pixels, 7 holes 29.
    Block enough = MakeBlock(6, 6, 100, 1), few = MakeBlock(6, 6, 100, 1);
    few.matched.at<u8>(1, 1) = 0;
    for (Block* b : {&enough, &few}) ASSERT_EQ(Fill(b->luma, b->matched, &b->map), VL_OK);
    EXPECT_EQ(FilledHoles(enough), 6);
    EXPECT_EQ(FilledHoles(few), 0);
  }
  {
    // Share: 30 matched pixels of 100 are enough, of 101 they are not (the
    // 101st pixel a hole of the region's brightness just outside the block).
    Block exact = MakeBlock(10, 10, 100, 7), over = MakeBlock(10, 10, 100, 7);
    over.luma.at<u8>(0, 1) = 100;
    for (Block* b : {&exact, &over}) ASSERT_EQ(Fill(b->luma, b->matched, &b->map), VL_OK);
    EXPECT_EQ(cv::countNonZero(exact.matched), 30);
    EXPECT_EQ(FilledHoles(exact), 70);
    EXPECT_EQ(FilledHoles(over), 0);
  }
  {
    // Median: a checkerboard of 2 x 2 cells (+hi, lo) on the plane leaves
    // every residual at +-(hi - lo) / 2 (the cells are orthogonal to x, y
    // and 1): 1.5 is within the limit, 2.5 is not.
    for (const int spread : {3, 5}) {
      Block b = MakeBlock(12, 8, 100, 2);
      for (int y = 1; y <= 8; ++y)
        for (int x = 1; x <= 10; ++x) {
          const bool up = (((x - 1) / 2) + ((y - 1) / 2)) % 2 == 0;
          b.matched.at<u8>(y, x) = static_cast<u8>(b.matched.at<u8>(y, x) + (up ? spread : 0));
        }
      ASSERT_EQ(Fill(b.luma, b.matched, &b.map), VL_OK);
      EXPECT_EQ(FilledHoles(b), spread == 3 ? 16 : 0) << spread;
    }
  }
  {
    // Saturation: the plane below 1 and above 255 in the hole.
    cv::Mat luma(8, 40, CV_8UC1, cv::Scalar(50)), down(8, 40, CV_8UC1), up(8, 40, CV_8UC1);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 40; ++x) {
        down.at<u8>(y, x) = x < 30 ? static_cast<u8>(200 - 6 * x) : 0;  // reaches -34 at x = 39
        up.at<u8>(y, x) = x < 30 ? static_cast<u8>(60 + 6 * x) : 0;     // reaches 294
      }
    cv::Mat mapDown(8, 40, CV_8UC1, cv::Scalar(9)), mapUp = mapDown.clone();
    ASSERT_EQ(Fill(luma, down, &mapDown), VL_OK);
    ASSERT_EQ(Fill(luma, up, &mapUp), VL_OK);
    EXPECT_EQ(mapDown.at<u8>(4, 33), 2);
    EXPECT_EQ(mapDown.at<u8>(4, 34), 1);
    EXPECT_EQ(mapDown.at<u8>(4, 39), 1);
    EXPECT_EQ(mapUp.at<u8>(4, 32), 252);
    EXPECT_EQ(mapUp.at<u8>(4, 33), 255);
    EXPECT_EQ(mapUp.at<u8>(4, 39), 255);
  }
}

// Residuals exactly at the limit 2. Integer samples on an integer plane
// plus offsets e with sum e = sum e x = sum e y = 0 give that plane exactly
// (the normal sums and Cramer's quotients are exact integers), so every
// residual is exactly |e|.
TEST(DbfHoles, ResidualsAtTheLimitOfTwo) {
  // The use of the plane: offsets d (+1, -1, -1, +1) along each row of 8
  // matched columns put every residual at d, so the median is d: 2 is at
  // the limit and used, 3 is not; 1 lies below.
  for (const int d : {1, 2, 3}) {
    Block b = MakeBlock(10, 6, 100, 2);
    for (int y = 1; y <= 6; ++y)
      for (int x = 1; x <= 8; ++x) {
        const int e = ((x - 1) % 4 == 0 || (x - 1) % 4 == 3) ? d : -d;
        b.matched.at<u8>(y, x) = static_cast<u8>(b.matched.at<u8>(y, x) + e);
      }
    const cv::Mat want = PlanesRef(b.luma, b.matched, b.map);
    ASSERT_EQ(Fill(b.luma, b.matched, &b.map), VL_OK);
    EXPECT_EQ(cv::norm(b.map, want, cv::NORM_INF), 0) << d;
    EXPECT_EQ(FilledHoles(b), d <= 2 ? 12 : 0) << d;
    if (d <= 2) {
      EXPECT_EQ(b.map.at<u8>(3, 9), 50 + 18 + 3) << d;
    }
  }
  // The samples the next fit keeps: most samples on the plane (median 0,
  // limit 2), and crosses of a centre +4 d with its four neighbours -d.
  // The centres lie beyond the limit; the neighbours at d = 2 lie on it
  // and are kept, which pulls the next fits about 0.8 below the plane, so
  // some holes come out a level lower than with the neighbours left out; at
  // d = 3 they are left out and the holes get the plane itself, and at
  // d = 1 the pull is too small to change a hole.
  for (const int d : {1, 2, 3}) {
    Block b = MakeBlock(12, 10, 100, 2);
    for (const int cy : {2, 5, 8})
      for (const int cx : {2, 5, 8}) {
        b.matched.at<u8>(cy, cx) = static_cast<u8>(b.matched.at<u8>(cy, cx) + 4 * d);
        for (const cv::Point q : {cv::Point(cx + 1, cy), cv::Point(cx - 1, cy), cv::Point(cx, cy + 1),
                                  cv::Point(cx, cy - 1)})
          b.matched.at<u8>(q) = static_cast<u8>(b.matched.at<u8>(q) - d);
      }
    const cv::Mat want = PlanesRef(b.luma, b.matched, b.map);
    ASSERT_EQ(Fill(b.luma, b.matched, &b.map), VL_OK);
    EXPECT_EQ(cv::norm(b.map, want, cv::NORM_INF), 0) << d;
    ASSERT_EQ(FilledHoles(b), 20) << d;
    int onPlane = 0;
    for (int y = 1; y <= 10; ++y)
      for (int x = 11; x <= 12; ++x) onPlane += b.map.at<u8>(y, x) == 50 + 2 * x + y;
    if (d == 2) {
      EXPECT_LT(onPlane, 20);
    } else {
      EXPECT_EQ(onPlane, 20) << d;
    }
  }
}

TEST(DbfHoles, TheSizeCapEndsARegion) {
  // Two rows of one brightness with a hole next to the seed, the first
  // pixel its growth reaches and the last it would take: 1000 pixels make
  // one region; at 1001 the cap leaves the hole to a region of its own.
  for (const int size : {kDbfSegmentMax, kDbfSegmentMax + 1}) {
    const int w = (size + 1) / 2;
    cv::Mat luma(2, w, CV_8UC1, cv::Scalar(70)), matched(2, w, CV_8UC1), map(2, w, CV_8UC1, cv::Scalar(9));
    if (size % 2) luma.at<u8>(1, w - 1) = 170;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x) matched.at<u8>(y, x) = static_cast<u8>(20 + x / 4 + 30 * y);
    matched.at<u8>(0, 1) = 0;
    ASSERT_EQ(Fill(luma, matched, &map), VL_OK);
    const cv::Mat want = PlanesRef(luma, matched, map);
    EXPECT_EQ(cv::norm(map, want, cv::NORM_INF), 0) << size;
    EXPECT_EQ(map.at<u8>(0, 1), size == kDbfSegmentMax ? 20 : 9) << size;
  }
  // A plane of 3600 pixels of one brightness (with a little noise) and
  // scattered holes: the pixels the first region reached but did not take
  // are free again for the regions after it.
  cv::Mat luma(60, 60, CV_8UC1, cv::Scalar(70)), matched(60, 60, CV_8UC1), map(60, 60, CV_8UC1, cv::Scalar(9));
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x)
      matched.at<u8>(y, x) = (x + 2 * y) % 3 == 0 ? 0 : static_cast<u8>(30 + x + y + (x * 7 + y * 13) % 3 - 1);
  ASSERT_EQ(Fill(luma, matched, &map), VL_OK);
  EXPECT_EQ(cv::norm(map, PlanesRef(luma, matched, map.clone().setTo(9)), cv::NORM_INF), 0);
  EXPECT_GT(cv::countNonZero((matched == 0) & (map != 9)), 100);
}

// Seeds near a row's end: in 7 columns the pixel after a held one among
// the last three is still a seed. The left five columns are one region;
// the band in the last two starts at (6, 0) (luma 150), which takes the
// band's rows 1..39 (156) but not rows 40..59 (162). Seeded at (6, 1)
// instead, one region would take the whole band and fit its upper plane.
TEST(DbfHoles, ASeedAfterAHeldPixelAtTheRowsEnd) {
  const int rows = 60, cols = 7;
  cv::Mat luma(rows, cols, CV_8UC1, cv::Scalar(50)), matched(rows, cols, CV_8UC1, cv::Scalar(80));
  cv::Mat map(rows, cols, CV_8UC1, cv::Scalar(9));
  for (int y = 0; y < rows; ++y)
    for (int x = 5; x < cols; ++x) {
      if (y == 0 && x == 5) continue;
      luma.at<u8>(y, x) = static_cast<u8>(y == 0 ? 150 : y < 40 ? 156 : 162);
      matched.at<u8>(y, x) = static_cast<u8>(y < 40 ? 60 : 110 + y);
    }
  matched.at<u8>(50, 5) = 0;
  const cv::Mat want = PlanesRef(luma, matched, map);
  ASSERT_EQ(Fill(luma, matched, &map), VL_OK);
  EXPECT_EQ(map.at<u8>(50, 5), 160);
  EXPECT_EQ(cv::norm(map, want, cv::NORM_INF), 0);
}

TEST(DbfHoles, FailuresLeaveTheMap) {
  Block b = MakeBlock(10, 6, 100, 2);
  const cv::Mat before = b.map.clone();
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(Fill(b.luma, b.matched, &b.map), VL_NO_MEMORY);
  }
  EXPECT_EQ(cv::norm(b.map, before, cv::NORM_INF), 0);
  const cv::Mat small(5, 12, CV_8UC1, cv::Scalar(1)), wide16(8, 12, CV_16UC1, cv::Scalar(1));
  EXPECT_EQ(Fill(small, b.matched, &b.map), VL_BAD_ARG);
  EXPECT_EQ(Fill(b.luma, small, &b.map), VL_BAD_ARG);
  EXPECT_EQ(Fill(wide16, b.matched, &b.map), VL_BAD_ARG);
  EXPECT_EQ(Dbf_FillHolesFromPlanes(nullptr, &b.matched, &b.map, 0), VL_BAD_ARG);
  EXPECT_EQ(cv::norm(b.map, before, cv::NORM_INF), 0);
}

// Through the step, with a solver: every allocation failed in turn answers
// VL_NO_MEMORY or VL_OK and leaves nothing taken from the step's memory;
// the guide adds one block whose failure is reported; a guide of another
// size is not used.
TEST(DbfHoles, TheStepWithAGuide) {
  const int rows = 48, cols = 64;
  cv::Mat d(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) d.at<u8>(y, x) = static_cast<u8>(x < 32 ? 40 + x : 200 - y);
  d(cv::Rect(10, 10, 8, 6)).setTo(0);
  d(cv::Rect(40, 20, 6, 9)).setTo(0);
  const cv::Mat conf(rows, cols, CV_32S, cv::Scalar(16384));
  cv::Mat luma(rows, cols, CV_8UC1, cv::Scalar(60));
  luma.colRange(32, cols).setTo(160);
  const cv::Mat chroma(rows / 2, cols / 2, CV_8UC2, cv::Scalar(128, 128));
  BilateralSolver* solver = BilateralSolver_Create(nullptr, &luma, &chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(solver, nullptr);
  cv::Mat without = d.clone(), with = d.clone(), otherSize = d.clone();
  const cv::Mat wrong(rows - 1, cols, CV_8UC1, cv::Scalar(60));
  long nWithout = 0, nWith = 0;
  {
    vltest::AllocFailure count(0);
    ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &without, 0), VL_OK);
    nWithout = count.Count();
  }
  {
    vltest::AllocFailure count(0);
    ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &with, 0, &luma), VL_OK);
    nWith = count.Count();
  }
  EXPECT_EQ(nWith, nWithout + 1);
  ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &otherSize, 0, &wrong), VL_OK);
  EXPECT_EQ(cv::norm(otherSize, without, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(with, without, cv::NORM_INF), 0);
  int failures[2] = {0, 0};
  for (int g = 0; g < 2; ++g)
    for (long nth = 1; nth <= nWith; ++nth) {
      vltest::MemArena arena;
      cv::Mat got = d.clone();
      i32 rc;
      {
        vltest::AllocFailure fail(nth);
        rc = RefocusStep_DBF(nullptr, solver, &conf, &got, arena.h(), g ? &luma : nullptr);
      }
      EXPECT_TRUE(rc == VL_OK || rc == VL_NO_MEMORY) << nth;
      EXPECT_EQ(arena.Used(), 0u) << g << " " << nth;
      failures[g] += rc == VL_NO_MEMORY;
    }
  EXPECT_EQ(failures[1], failures[0] + 1);
  BilateralSolver_Destroy(solver);
}

// The planes are found on a pool worker while the solve runs, and written
// in after the clamp: on pools of every size (one of no workers too, which
// runs nothing it is given) the step gives the bytes of the step without a
// pool, guides and maps of the real working sizes and a small one.
TEST(DbfHoles, TheStepGivesTheSameBytesOnEveryPool) {
  vltest::PoolLadder ladder(4);
  WorkerPool* idle = WorkerPool_Create(0, 0);
  ASSERT_NE(idle, nullptr);
  std::vector<WorkerPool*> pools = ladder.All();
  pools.push_back(idle);
  for (const cv::Size size : {cv::Size(66, 42), cv::Size(640, 554), cv::Size(1000, 750)}) {
    SCOPED_TRACE(size.width);
    cv::RNG rng(static_cast<uint64_t>(size.width));
    const int rows = size.height, cols = size.width, bw = 37, bh = 23;
    cv::Mat luma(size, CV_8UC1), d(size, CV_8UC1);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const int k = ((y / bh) * 29 + x / bw) % 97;
        luma.at<u8>(y, x) = cv::saturate_cast<u8>(40 + (k * 37) % 180 + 0.05 * x + rng.uniform(-3, 4));
        d.at<u8>(y, x) = cv::saturate_cast<u8>(30 + (k * 53) % 160 + 0.3 * (x % bw) - 0.2 * (y % bh) +
                                               rng.gaussian(0.8));
      }
    for (int k = 0; k < rows * cols / 60; ++k) {
      const int x = rng.uniform(0, cols), y = rng.uniform(0, rows), w = rng.uniform(1, 20), h = rng.uniform(1, 6);
      d(cv::Rect(x, y, std::min(w, cols - x), std::min(h, rows - y))).setTo(0);
    }
    cv::Mat conf(size, CV_32S, cv::Scalar(16384));
    conf.setTo(0, d == 0);
    cv::Mat chroma(rows / 2, cols / 2, CV_8UC2);
    rng.fill(chroma, cv::RNG::UNIFORM, 100, 156);
    BilateralSolver* solver = BilateralSolver_Create(nullptr, &luma, &chroma, 24, 6, 4, 16.0f);
    ASSERT_NE(solver, nullptr);
    cv::Mat want = d.clone(), without = d.clone();
    ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &want, 0, &luma), VL_OK);
    ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &without, 0), VL_OK);
    EXPECT_GT(cv::countNonZero(want != without), 0);
    for (WorkerPool* p : pools) {
      SCOPED_TRACE(p ? WorkerPool_GetThreadCount(p) : -1);
      cv::Mat got = d.clone();
      ASSERT_EQ(RefocusStep_DBF(p, solver, &conf, &got, 0, &luma), VL_OK);
      EXPECT_EQ(cv::countNonZero(got != want), 0);
    }
    {
      // A caller held to one processor finds the planes itself.
      vltest::ScopedProcessors one(1);
      cv::Mat got = d.clone();
      ASSERT_EQ(RefocusStep_DBF(ladder.WithThreads(4), solver, &conf, &got, 0, &luma), VL_OK);
      EXPECT_EQ(cv::countNonZero(got != want), 0);
    }
    BilateralSolver_Destroy(solver);
  }
  WorkerPool_Destroy(idle);
}

// A solver of another geometry refuses the maps and the step goes on
// unsmoothed: the planes, found on the pool meanwhile, are not written in.
TEST(DbfHoles, ARefusedSolveTakesNoPlanes) {
  Block b = MakeBlock(62, 46, 100, 6);
  const cv::Mat conf(b.map.size(), CV_32S, cv::Scalar(16384));
  const cv::Mat otherLuma(24, 32, CV_8UC1, cv::Scalar(90)), otherChroma(12, 16, CV_8UC2, cv::Scalar(128, 128));
  BilateralSolver* solver = BilateralSolver_Create(nullptr, &otherLuma, &otherChroma, 24, 6, 4, 16.0f);
  ASSERT_NE(solver, nullptr);
  vltest::ScopedPool pool(4);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    SCOPED_TRACE(p ? "pool" : "no pool");
    cv::Mat with = b.matched.clone(), without = b.matched.clone(), filled = b.matched.clone();
    ASSERT_EQ(RefocusStep_DBF(p, solver, &conf, &with, 0, &b.luma), VL_OK);
    ASSERT_EQ(RefocusStep_DBF(p, solver, &conf, &without, 0), VL_OK);
    EXPECT_EQ(cv::countNonZero(with != without), 0);
    // The block's planes would fill its holes.
    ASSERT_EQ(Fill(b.luma, b.matched, &filled), VL_OK);
    EXPECT_GT(cv::countNonZero(filled != b.matched), 200);
  }
  BilateralSolver_Destroy(solver);
}

// Through the step: a gap in a near object (50) shows the background (200)
// left of it, so its holes end up far, found beside the solve on a pool
// (or by a caller held to one processor) as without one; without the guide
// the gap takes the object's level.
TEST(DbfHoles, TheStepRaisesAGapToTheBackground) {
  // The background lies more than two grid tiles from the gap, so the solve
  // does not carry it there, but within the gaps' reach.
  const int rows = 40, cols = 128;
  cv::Mat luma(rows, cols, CV_8UC1, cv::Scalar(30)), d(rows, cols, CV_8UC1, cv::Scalar(50));
  luma.colRange(0, 16).setTo(100);
  luma.colRange(80, 84).setTo(100);
  d.colRange(0, 16).setTo(200);
  d.colRange(80, 84).setTo(0);
  cv::Mat conf(rows, cols, CV_32S, cv::Scalar(16384));
  conf.setTo(0, d == 0);
  const cv::Mat chroma(rows / 2, cols / 2, CV_8UC2, cv::Scalar(128, 128));
  BilateralSolver* solver = BilateralSolver_Create(nullptr, &luma, &chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(solver, nullptr);
  cv::Mat without = d.clone(), want = d.clone();
  ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &without, 0), VL_OK);
  ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &want, 0, &luma), VL_OK);
  EXPECT_LT(without.at<u8>(20, 81), 100);
  EXPECT_GT(want.at<u8>(20, 81), 150);
  vltest::ScopedPool pool(4);
  for (const int held : {0, 1}) {
    vltest::ScopedProcessors one(held);
    cv::Mat got = d.clone();
    ASSERT_EQ(RefocusStep_DBF(pool, solver, &conf, &got, 0, &luma), VL_OK);
    EXPECT_EQ(cv::countNonZero(got != want), 0) << held;
  }
  BilateralSolver_Destroy(solver);
}

}  // namespace
