/*
 * Runs CensusStereo_AggregatePathsLR next to the brute-force oracle on the same generated inputs
 * and column maps. RunLr writes into padded, pre-filled buffers, while the main test sums four
 * OracleDirection volumes and passes them to OracleSelect. The single-threaded result is first
 * matched to the oracle element by element and then serves as the reference for the CPU paths,
 * with and without a worker pool. A hand-made row pins ties and markers to known numbers, and a
 * last test covers exact, short and failing working memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/sgm_paths_lr.h"
#include "sgm_oracle.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/paths.h"

namespace {

using sgmtest::Inputs;

// The first nine fields follow AggCase. The D disparities run from dmin, which may be negative, to
// dmin + D - 1, and tol is the largest left-right difference that still counts as a match.
struct LrCase {
  int H, W, D, p1, p2, ceiling, guideKind, u8Paths, u8Sum;
  int dmin, tol;
  int colScale;  // 1: working columns are the full columns; 2: every other full column
};

// Outputs of one run, each with padded rows.
struct LrOut {
  // Pitches count elements, not bytes, so an int16 sum row takes 2 * sumPitch bytes of sum.
  int dispPitch, confPitch, sumPitch;
  std::vector<u8> sum;  // bytes of the sum volume (u8 or int16)
  std::vector<i16> raw, cons, other;
  std::vector<u16> conf;
  int status = -1;
};

// f2w takes a full column to its working column and w2f goes back. The oracle subtracts
// disparities in full columns, so it needs both maps to reach the other view's entry.
struct ColumnMaps {
  int fullWidth;
  std::vector<i16> f2w, w2f;
};

// For scale 2, odd full columns round up to the next working column. With width 4, fullWidth is 7,
// w2f is 0 2 4 6 and f2w is 0 1 1 2 2 3 3, so f2w[w2f[k]] is k again.
ColumnMaps MakeMaps(int width, int scale) {
  ColumnMaps m;
  m.fullWidth = width * scale - (scale > 1 ? 1 : 0);
  m.w2f.resize(width);
  for (int k = 0; k < width; ++k) m.w2f[k] = i16(std::min(k * scale, m.fullWidth - 1));
  m.f2w.resize(m.fullWidth);
  for (int x = 0; x < m.fullWidth; ++x) m.f2w[x] = i16(std::min((x + scale / 2) / scale, width - 1));
  return m;
}

LrOut RunLr(WorkerPool* pool, MemHandle mem, const Inputs& in, const LrCase& c, const ColumnMaps& maps) {
  LrOut o;
  const bool s16 = !(c.u8Paths && c.u8Sum);
  o.dispPitch = c.W + 3;
  o.confPitch = c.W + 5;
  o.sumPitch = c.W * c.D + 2;
  o.sum.assign(size_t(o.sumPitch) * c.H * (s16 ? 2 : 1), 0xA5);
  o.raw.assign(size_t(o.dispPitch) * c.H, 0x7777);
  o.cons = o.raw;
  o.other = o.raw;
  o.conf.assign(size_t(o.confPitch) * c.H, 0x7777);
  o.status = CensusStereo_AggregatePathsLR(pool, mem, in.cost.data(), in.costPitch, o.sum.data(), o.sumPitch,
                                           in.guide.data(), in.guidePitch, o.raw.data(), o.cons.data(),
                                           o.other.data(), o.dispPitch, o.conf.data(), o.confPitch, c.H, c.W, c.dmin,
                                           c.D, c.p1, c.p2, c.u8Paths, c.u8Sum, c.tol, maps.fullWidth,
                                           maps.f2w.data(), maps.w2f.data());
  return o;
}

// Whole buffers are compared, padding included. The status is not, but a run that fails and leaves
// the fill values also differs from a good one.
bool SameOutputs(const LrOut& a, const LrOut& b) {
  return a.sum == b.sum && a.raw == b.raw && a.cons == b.cons && a.other == b.other && a.conf == b.conf;
}

class SgmLrTest : public ::testing::TestWithParam<LrCase> {};

TEST_P(SgmLrTest, MatchesBruteForce) {
  const LrCase& c = GetParam();
  const Inputs in = sgmtest::MakeInputs(c.H, c.W, c.D, c.ceiling, c.guideKind, 77u + c.D * 3u + c.H);
  const ColumnMaps maps = MakeMaps(c.W, c.colScale);
  const int cap = c.u8Paths ? 255 : 32767;
  std::vector<int> S(size_t(c.H) * c.W * c.D, 0);
  for (int dir = 0; dir < 4; ++dir) {
    const std::vector<int> L = sgmtest::OracleDirection(dir, in, c.p1, c.p2, cap);
    for (size_t i = 0; i < S.size(); ++i) S[i] += L[i];
  }
  const bool s16 = !(c.u8Paths && c.u8Sum);
  // The last argument is where the search for the second-best sum starts, so it follows the sum's
  // width, not the path's: 8-bit paths with int16 sums use 32767.
  const sgmtest::SelectResult ref =
      sgmtest::OracleSelect(S, c.H, c.W, c.D, c.dmin, c.tol, maps.fullWidth, maps.f2w, maps.w2f, s16 ? 32767 : 255);

  const LrOut got = RunLr(nullptr, 0, in, c, maps);
  ASSERT_EQ(got.status, 0);
  for (int y = 0; y < c.H; ++y) {
    for (int i = 0; i < c.W * c.D; ++i) {
      const size_t o = size_t(y) * got.sumPitch + i;
      int v;
      if (s16) {
        i16 t;
        std::memcpy(&t, got.sum.data() + 2 * o, 2);
        v = t;
      } else {
        v = got.sum[o];
      }
      ASSERT_EQ(v, S[size_t(y) * c.W * c.D + i]) << "sum y " << y << " i " << i;
    }
    for (int x = 0; x < c.W; ++x) {
      const size_t r = size_t(y) * c.W + x;
      const size_t d = size_t(y) * got.dispPitch + x;
      ASSERT_EQ(got.raw[d], ref.raw[r]) << "raw y " << y << " x " << x;
      ASSERT_EQ(got.other[d], ref.other[r]) << "other y " << y << " x " << x;
      ASSERT_EQ(got.cons[d], ref.cons[r]) << "consistent y " << y << " x " << x;
      ASSERT_EQ(got.conf[size_t(y) * got.confPitch + x], ref.conf[r]) << "confidence y " << y << " x " << x;
    }
    for (int x = c.W; x < got.dispPitch; ++x) ASSERT_EQ(got.cons[size_t(y) * got.dispPitch + x], 0x7777);
  }

  // Pool, forced scalar path and the vector path give the same bytes.
  vltest::ScopedPool pool(4);
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    EXPECT_TRUE(SameOutputs(RunLr(nullptr, 0, in, c, maps), got)) << vltest::PathName(path);
    for (int rep = 0; rep < 3; ++rep) {
      EXPECT_TRUE(SameOutputs(RunLr(pool, 0, in, c, maps), got)) << "pool, " << vltest::PathName(path);
    }
  }
}

// ceiling + p2 bounds a path cost and so decides the widths a case may use: 24 + 12 = 36 gives
// sums up to 144, which fit 8 bits; 62 + 40 = 102 fits 8-bit paths, but its sum of 408 needs
// int16; 190 + 80 = 270 needs int16 paths. D of 1 or 2 leaves no second-best candidate outside the
// winner's neighbours.
INSTANTIATE_TEST_SUITE_P(
    Cases, SgmLrTest,
    ::testing::Values(LrCase{7, 19, 13, 4, 12, 24, 0, 1, 1, 0, 1, 1}, LrCase{7, 19, 13, 4, 12, 24, 0, 1, 0, -3, 0, 1},
                      LrCase{7, 19, 13, 4, 12, 24, 0, 0, 0, 2, 1, 1}, LrCase{9, 23, 37, 10, 40, 62, 2, 1, 0, -5, 1, 2},
                      LrCase{9, 23, 37, 10, 40, 62, 2, 0, 0, 0, 2, 2}, LrCase{5, 30, 64, 20, 80, 158, 2, 1, 0, -20, 1, 1},
                      LrCase{5, 40, 100, 8, 24, 48, 0, 1, 0, 0, 1, 2}, LrCase{3, 33, 100, 20, 80, 190, 2, 0, 0, -40, 1, 1},
                      LrCase{1, 16, 16, 4, 12, 24, 1, 1, 1, 0, 1, 1}, LrCase{6, 9, 1, 4, 12, 24, 0, 1, 1, 3, 0, 1},
                      LrCase{6, 9, 2, 4, 12, 24, 0, 0, 0, 0, 0, 1}, LrCase{6, 9, 3, 4, 12, 24, 0, 1, 0, 1, 1, 2},
                      LrCase{13, 11, 24, 4, 12, 24, 0, 1, 1, 0, 1, 1}));

// Ties, a perfect match, the cap of the confidence and a match outside the
// other view, on one hand-made row (all four paths equal, p1 = p2 = 0 on a
// one-row image: every path cost is its cost, the sum four times it).
TEST(SgmLr, HandMadeRow) {
  const int W = 4, D = 4;
  // x0: tie between indices 1 and 3 -> smaller index wins (disparity 2).
  // x1: best 0 -> confidence 0. x2: best 1, second 30 -> capped. x3: index 0.
  const u8 costs[W][D] = {{9, 2, 7, 2}, {0, 5, 9, 9}, {8, 1, 9, 30}, {1, 9, 9, 9}};
  std::vector<u8> cost(W * D);
  for (int x = 0; x < W; ++x)
    for (int d = 0; d < D; ++d) cost[x * D + d] = costs[x][d];
  std::vector<u8> guide(W, 50);
  std::vector<i16> f2w = {0, 1, 2, 3}, w2f = {0, 1, 2, 3};
  std::vector<u8> sum(W * D);
  std::vector<i16> raw(W), cons(W), other(W);
  std::vector<u16> conf(W);
  ASSERT_EQ(0, CensusStereo_AggregatePathsLR(nullptr, 0, cost.data(), W * D, sum.data(), W * D, guide.data(), W,
                                             raw.data(), cons.data(), other.data(), W, conf.data(), W, 1, W, 0, D, 0,
                                             0, 1, 1, 0, W, f2w.data(), w2f.data()));
  // With zero penalties the jump candidate equals the previous minimum, which is then subtracted
  // again, so only the pixel's own cost is left. The largest sum is 4 * 30 = 120 and fits a byte.
  for (int i = 0; i < W * D; ++i) EXPECT_EQ(sum[i], 4 * cost[i]);
  EXPECT_EQ(raw[0], 16 * 2);  // index 1 of dmax 3
  EXPECT_EQ(conf[0], 0);      // tie with index 3 outside the neighbours
  EXPECT_EQ(raw[1], 16 * 3);
  EXPECT_EQ(conf[1], 0);  // best 0
  EXPECT_EQ(raw[2], 16 * 2);
  EXPECT_EQ(conf[2], 16384);  // (120 - 4) * 16384 / 4 capped
  EXPECT_EQ(raw[3], 16 * 3);
  // Column 0 with disparity 2 and column 1 with 3 match outside the view.
  EXPECT_EQ(cons[0], 16 * (0 - 2));
  // Column 1 less disparity 3 is -2, left of column 0, so the marker is 16 * (dmin - 2) = -32.
  EXPECT_EQ(cons[1], 16 * (0 - 2));
}

TEST(SgmLrMemory, ExactWorkSizeAndAllocationFailure) {
  const LrCase c{6, 10, 13, 4, 12, 24, 0, 1, 0, 0, 1, 1};
  const Inputs in = sgmtest::MakeInputs(c.H, c.W, c.D, c.ceiling, 0, 5);
  const ColumnMaps maps = MakeMaps(c.W, 1);
  const LrOut ref = RunLr(nullptr, 0, in, c, maps);
  ASSERT_EQ(ref.status, 0);
  const size_t ws = CensusStereo_AggregatePathsLRWorkSize(c.H, c.W, c.D, c.u8Paths, c.u8Sum);
  void* block = std::aligned_alloc(16, ws);
  MemHandle mgr = MMemMgrCreate(block, ws);
  ASSERT_NE(mgr, MemHandle(0));
  const LrOut got = RunLr(nullptr, mgr, in, c, maps);
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(SameOutputs(got, ref));
  MMemMgrDestroy(mgr);
  // The same block is offered again, one byte short, to show that the reported size is the least
  // that works.
  mgr = MMemMgrCreate(block, ws - 1);
  const LrOut small = RunLr(nullptr, mgr, in, c, maps);
  EXPECT_EQ(small.status, 4);
  MMemMgrDestroy(mgr);
  std::free(block);

  LrOut fail;
  {
    vltest::AllocFailure guard(1);
    fail = RunLr(nullptr, 0, in, c, maps);
  }
  EXPECT_EQ(fail.status, 4);
  // Both failures must be noticed before the first write to these buffers, so the fill values have
  // to survive.
  for (const LrOut* o : {static_cast<const LrOut*>(&small), static_cast<const LrOut*>(&fail)}) {
    EXPECT_TRUE(std::all_of(o->raw.begin(), o->raw.end(), [](i16 v) { return v == 0x7777; }));
    EXPECT_TRUE(std::all_of(o->cons.begin(), o->cons.end(), [](i16 v) { return v == 0x7777; }));
    EXPECT_TRUE(std::all_of(o->conf.begin(), o->conf.end(), [](u16 v) { return v == 0x7777; }));
    EXPECT_TRUE(std::all_of(o->sum.begin(), o->sum.end(), [](u8 v) { return v == 0xA5; }));
  }
}

}  // namespace
