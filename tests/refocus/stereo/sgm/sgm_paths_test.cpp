/*
 * Tests the four-direction cost aggregation from its parts up to the driver: the step penalty
 * table, each path kernel, the summed volume, the working memory and the in-place int16 sum.
 * Kernels and driver are checked against OracleDirection, run on the same MakeInputs data with the
 * cap of the path type. One result is matched to the oracle element by element, and results from
 * other CPU paths or pool runs are then compared with it byte by byte. Outputs are pre-filled so
 * that writes to row padding, or after a failure, show up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/stereo/sgm_paths.h"
#include "sgm_oracle.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/paths.h"

namespace {

using sgmtest::AggCase;
using sgmtest::Inputs;

// ---- the penalty table against the values of its definition ----

TEST(SgmStepPenalty, TableBoundaries) {
  // One entry for each absolute guide difference, 0 to 255. The probes sit on both sides of the
  // limits 2, 7 and 19.
  u32 t[256];
  CensusStereo_BuildStepPenalty(t, 4, 12);
  EXPECT_EQ(t[0], 12u);
  EXPECT_EQ(t[2], 12u);
  EXPECT_EQ(t[3], 10u);  // 4 + 24 / 4
  EXPECT_EQ(t[7], 10u);
  EXPECT_EQ(t[8], 8u);  // 4 + 8 / 2
  EXPECT_EQ(t[19], 8u);
  EXPECT_EQ(t[20], 6u);  // 4 + 8 / 4
  EXPECT_EQ(t[255], 6u);
  // p2 - p1 is 31, so the entries are 33, 25 and 17. The factor 3 has to be applied before the
  // division: 3 * (31 / 4) would give 31 for the first.
  CensusStereo_BuildStepPenalty(t, 10, 41);  // truncating divisions
  EXPECT_EQ(t[5], 10u + 93 / 4);
  EXPECT_EQ(t[10], 10u + 31 / 2);
  EXPECT_EQ(t[100], 10u + 31 / 4);
}

// ---- single directions against the recursion ----

struct DirCase {
  int H, W, D, p1, p2, ceiling, guideKind, u8Paths;
};

class SgmDirectionTest : public ::testing::TestWithParam<DirCase> {};

// Both branches are compiled for either T, hence the casts; sizeof(T) then picks the kernel table
// that matches the buffers. Directions are numbered as in OracleDirection.
template <typename T>
void RunKernel(int dir, const Inputs& in, const DirCase& c, std::vector<T>& out, int outPitch) {
  std::vector<u32> pen(256);
  CensusStereo_BuildStepPenalty(pen.data(), c.p1, c.p2);
  // Horizontal directions (0 and 1) get (W + 1) * (D + 3) elements, vertical ones W * (2 * D + 5);
  // for W 9 and D 13 that is 160 and 279. The nonzero fill exposes a kernel that counts on cleared
  // scratch.
  const size_t scratchLen = dir < 2 ? size_t(c.W + 1) * (c.D + 3) : size_t(c.W) * (2 * c.D + 5);
  std::vector<T> scratch(scratchLen, T(77));
  out.assign(size_t(outPitch) * c.H, T(0x5A));
  if (sizeof(T) == 1) {
    // W + 3 is row 1, column 1 of a guide whose rows are W + 2 wide, so the kernel starts at the
    // first real pixel. The border is random and unknown to the oracle, so a result that depended
    // on it would differ.
    CensusStereo_PathKernelsU8[dir](in.guideBordered.data() + in.W + 3, in.W + 2, in.cost.data(), in.costPitch,
                                    reinterpret_cast<u8*>(out.data()), outPitch, c.H, c.W, c.D, c.p1, c.p2,
                                    pen.data(), reinterpret_cast<u8*>(scratch.data()));
  } else {
    CensusStereo_PathKernelsS16[dir](in.guideBordered.data() + in.W + 3, in.W + 2, in.cost.data(), in.costPitch,
                                     reinterpret_cast<i16*>(out.data()), outPitch, c.H, c.W, c.D, c.p1, c.p2,
                                     pen.data(), reinterpret_cast<i16*>(scratch.data()));
  }
}

template <typename T>
void CheckDirection(const DirCase& c, uint32_t seed) {
  const Inputs in = sgmtest::MakeInputs(c.H, c.W, c.D, c.ceiling, c.guideKind, seed);
  const int outPitch = c.W * c.D + 5;
  for (int dir = 0; dir < 4; ++dir) {
    SCOPED_TRACE(testing::Message() << "direction " << dir);
    const std::vector<int> ref = sgmtest::OracleDirection(dir, in, c.p1, c.p2, sizeof(T) == 1 ? 255 : 32767);
    std::vector<T> vec, sca;
    {
      vltest::PathGuard g(VL_PATH_NEON);
      RunKernel<T>(dir, in, c, vec, outPitch);
    }
    {
      vltest::PathGuard g(VL_PATH_C);
      RunKernel<T>(dir, in, c, sca, outPitch);
    }
    // The whole buffers match, padding included, so checking vec against the oracle below covers
    // sca too.
    ASSERT_EQ(0, std::memcmp(vec.data(), sca.data(), vec.size() * sizeof(T))) << "vector and scalar differ";
    for (int y = 0; y < c.H; ++y) {
      for (int i = 0; i < c.W * c.D; ++i) {
        ASSERT_EQ(int(vec[size_t(y) * outPitch + i]), ref[(size_t(y) * c.W) * c.D + i])
            << "y " << y << " x " << i / c.D << " d " << i % c.D;
      }
      for (int i = c.W * c.D; i < outPitch; ++i) ASSERT_EQ(vec[size_t(y) * outPitch + i], T(0x5A));
    }
  }
}

TEST_P(SgmDirectionTest, MatchesRecursion) {
  const DirCase& c = GetParam();
  if (c.u8Paths) {
    CheckDirection<u8>(c, 11u + c.D);
  } else {
    CheckDirection<i16>(c, 23u + c.D);
  }
}

// With D of 1, 2 or 3 many disparities lack one or both neighbours, and H or W of 1 leaves two
// directions with first pixels only. The 8-bit cases keep ceiling + p2 within 255, as in 158 + 80
// = 238, while 190 + 80 = 270 runs as int16.
INSTANTIATE_TEST_SUITE_P(
    Cases, SgmDirectionTest,
    ::testing::Values(DirCase{7, 9, 13, 4, 12, 24, 0, 1}, DirCase{7, 9, 13, 4, 12, 24, 0, 0},
                      DirCase{5, 11, 37, 10, 40, 62, 2, 1}, DirCase{5, 11, 37, 10, 40, 62, 2, 0},
                      DirCase{4, 6, 64, 20, 80, 158, 2, 1}, DirCase{3, 5, 100, 8, 36, 62, 0, 1},
                      DirCase{3, 5, 100, 20, 80, 190, 2, 0}, DirCase{6, 4, 1, 4, 12, 24, 0, 1},
                      DirCase{6, 4, 2, 4, 12, 24, 0, 0}, DirCase{6, 4, 3, 4, 12, 24, 2, 1},
                      DirCase{1, 17, 16, 4, 12, 24, 0, 1}, DirCase{13, 1, 24, 4, 12, 24, 2, 0},
                      DirCase{5, 7, 9, 4, 12, 24, 1, 1}, DirCase{5, 7, 9, 4, 12, 24, 1, 0}));

// ---- the driver: sum of the four directions ----

class SgmAggregateTest : public ::testing::TestWithParam<AggCase> {};

// TS must be u8 when both flags are set and i16 otherwise, because the flags decide the element
// width written to out. The guide goes in without a border here, unlike for the kernels.
template <typename TS>
std::vector<TS> RunAggregate(WorkerPool* pool, MemHandle mem, const Inputs& in, const AggCase& c, int outPitch,
                             int* status) {
  std::vector<TS> out(size_t(outPitch) * c.H, TS(0x33));
  *status = CensusStereo_AggregatePaths(pool, mem, in.guide.data(), in.guidePitch, in.cost.data(), in.costPitch,
                                        out.data(), outPitch, c.H, c.W, c.D, c.p1, c.p2, c.u8Paths, c.u8Sum);
  return out;
}

template <typename TS>
void CheckAggregate(const AggCase& c) {
  const Inputs in = sgmtest::MakeInputs(c.H, c.W, c.D, c.ceiling, c.guideKind, 5u + c.H * 31u + c.D);
  const int cap = c.u8Paths ? 255 : 32767;
  std::vector<int> S(size_t(c.H) * c.W * c.D, 0);
  for (int dir = 0; dir < 4; ++dir) {
    const std::vector<int> L = sgmtest::OracleDirection(dir, in, c.p1, c.p2, cap);
    for (size_t i = 0; i < S.size(); ++i) S[i] += L[i];
  }
  const int outPitch = c.W * c.D + 3;  // padded rows: the volumes of the block stay compact
  vltest::ScopedPool pool(4);
  int st = -1;
  // This run without a pool is matched to the oracle and then serves as the reference for the runs
  // below.
  const std::vector<TS> ref = RunAggregate<TS>(nullptr, 0, in, c, outPitch, &st);
  ASSERT_EQ(st, 0);
  for (int y = 0; y < c.H; ++y) {
    for (int i = 0; i < c.W * c.D; ++i) {
      ASSERT_EQ(int(ref[size_t(y) * outPitch + i]), S[size_t(y) * c.W * c.D + i]) << "y " << y << " i " << i;
    }
    for (int i = c.W * c.D; i < outPitch; ++i) ASSERT_EQ(ref[size_t(y) * outPitch + i], TS(0x33));
  }
  for (VlPath path : vltest::kCpuPaths) {
    vltest::PathGuard pathGuard(path);
    for (int rep = 0; rep < 3; ++rep) {
      const std::vector<TS> got = RunAggregate<TS>(pool.get(), 0, in, c, outPitch, &st);
      ASSERT_EQ(st, 0);
      ASSERT_EQ(0, std::memcmp(got.data(), ref.data(), ref.size() * sizeof(TS)))
          << "pool run differs, " << vltest::PathName(path);
    }
    const std::vector<TS> got = RunAggregate<TS>(nullptr, 0, in, c, outPitch, &st);
    ASSERT_EQ(0, std::memcmp(got.data(), ref.data(), ref.size() * sizeof(TS))) << vltest::PathName(path);
  }
}

TEST_P(SgmAggregateTest, SumOfFourPaths) {
  const AggCase& c = GetParam();
  if (c.u8Paths && c.u8Sum) {
    CheckAggregate<u8>(c);
  } else {
    CheckAggregate<i16>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SgmAggregateTest, ::testing::ValuesIn(sgmtest::AggCases()));

// D = 1: every path cost equals the cost, so the sum is four times it.
TEST(SgmAggregate, SingleDisparityIsFourTimesCost) {
  // A ceiling of 15 keeps the sum at 60 or less, inside a byte. With one disparity the previous
  // minimum always wins and is subtracted again, so the penalties have no effect.
  const Inputs in = sgmtest::MakeInputs(9, 10, 1, 15, 0, 99);
  std::vector<u8> out(90, 0);
  ASSERT_EQ(0, CensusStereo_AggregatePaths(nullptr, 0, in.guide.data(), in.guidePitch, in.cost.data(), in.costPitch,
                                           out.data(), 10, 9, 10, 1, 4, 12, 1, 1));
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 10; ++x) EXPECT_EQ(out[y * 10 + x], 4 * in.cost[size_t(y) * in.costPitch + x]);
  }
}

// ---- working block: exact size from a manager, out of memory ----

TEST(SgmAggregateMemory, ManagerOfExactWorkSizeServesTheCall) {
  struct M {
    int u8Paths, u8Sum;
  };
  for (const M m : {M{1, 1}, M{1, 0}, M{0, 0}}) {
    const int H = 7, W = 11, D = 13;
    const Inputs in = sgmtest::MakeInputs(H, W, D, 24, 0, 3);
    const size_t ws = CensusStereo_AggregatePathsWorkSize(H, W, D, m.u8Paths, m.u8Sum);
    // Two vertical and two horizontal scratch areas, in elements, sized as in RunKernel. Here V is
    // 1066 and n is 1001, so the all-8-bit mode needs 1066 + 3003 + 117 = 4186 bytes, the last
    // term being the bordered guide.
    const size_t V = 2 * (size_t(W) * (2 * D + 5) + size_t(W + 1) * (D + 3));
    const size_t n = size_t(W) * H * D;
    // Four volumes are counted only when 8-bit paths feed an int16 sum, otherwise three. The int16
    // mode doubles everything but the guide.
    const size_t formula =
        (m.u8Paths ? V + (m.u8Sum ? 3 : 4) * n : 2 * (V + 3 * n)) + size_t(W + 2) * (H + 2);
    EXPECT_GE(ws, formula);
    EXPECT_LT(ws, formula + 16);
    const size_t esz = (m.u8Paths && m.u8Sum) ? 1 : 2;
    std::vector<u8> ref(size_t(W) * D * H * esz), got(ref.size(), 0xEE);
    ASSERT_EQ(0, CensusStereo_AggregatePaths(nullptr, 0, in.guide.data(), in.guidePitch, in.cost.data(),
                                             in.costPitch, ref.data(), W * D, H, W, D, 4, 12, m.u8Paths, m.u8Sum));
    void* block = std::aligned_alloc(16, ws);
    // One block serves both sizes. got is refilled for each, so bytes left by the good run cannot
    // be mistaken for output of the short one.
    for (const size_t size : {ws, ws - 1}) {
      MemHandle mgr = MMemMgrCreate(block, size);
      ASSERT_NE(mgr, MemHandle(0));
      std::fill(got.begin(), got.end(), 0xEE);
      const int st = CensusStereo_AggregatePaths(nullptr, mgr, in.guide.data(), in.guidePitch, in.cost.data(),
                                                 in.costPitch, got.data(), W * D, H, W, D, 4, 12, m.u8Paths, m.u8Sum);
      // used starts at 1 so that the zero check fails if the query leaves it unset. The check
      // applies to the failed call as well and has to come before the manager is destroyed.
      size_t used = 1, largest = 0;
      MMemMgrGetInfo(mgr, &used, &largest);
      EXPECT_EQ(used, 0u) << "block returned";
      MMemMgrDestroy(mgr);
      if (size == ws) {
        EXPECT_EQ(st, 0);
        EXPECT_EQ(got, ref);
      } else {
        EXPECT_EQ(st, 4) << "a smaller block cannot serve the call";
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](u8 v) { return v == 0xEE; }));
      }
    }
    std::free(block);
  }
}

TEST(SgmAggregateMemory, AllocationFailureWritesNothing) {
  const Inputs in = sgmtest::MakeInputs(5, 6, 13, 24, 0, 4);
  vltest::ScopedPool pool(4);
  std::vector<i16> out(5 * 6 * 13, 0x1234);
  {
    vltest::AllocFailure guard(1);
    EXPECT_EQ(4, CensusStereo_AggregatePaths(pool.get(), 0, in.guide.data(), in.guidePitch, in.cost.data(),
                                             in.costPitch, out.data(), 6 * 13, 5, 6, 13, 4, 12, 0, 0));
  }
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == 0x1234; }));
}

// ---- sums on their own ----

TEST(SgmSumPaths, S16InPlaceWithBands) {
  const int H = 6, W = 5, D = 13, pitch = W * D + 4;
  std::vector<i16> v[4];
  for (int k = 0; k < 4; ++k) {
    const std::vector<u8> b = vltest::RandomBytes(size_t(pitch) * H * 2, 40 + k);
    v[k].resize(size_t(pitch) * H);
    // Thirteen bits keep each value at 8191 or less, so four of them add up to at most 32764 and
    // fit int16.
    for (size_t i = 0; i < v[k].size(); ++i) v[k][i] = i16((b[2 * i] | (b[2 * i + 1] << 8)) & 0x1FFF);
  }
  // Starting from a copy of v[0] keeps its values in the padding, where the in-place call must
  // leave them too.
  std::vector<i16> expect(v[0]);
  for (int y = 0; y < H; ++y) {
    for (int i = 0; i < W * D; ++i) {
      const size_t o = size_t(y) * pitch + i;
      expect[o] = i16(v[0][o] + v[1][o] + v[2][o] + v[3][o]);
    }
  }
  vltest::ScopedPool pool(4);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    for (VlPath path : vltest::kCpuPaths) {
      vltest::PathGuard pathGuard(path);
      // l0 is input and output at once, so each run needs a fresh copy of the first volume.
      std::vector<i16> l0(v[0]);
      CensusStereo_SumPathsS16(p, l0.data(), v[1].data(), v[2].data(), v[3].data(), l0.data(), pitch, H, W, D);
      EXPECT_EQ(l0, expect);
    }
  }
}

}  // namespace
