/*
 * Checks how a CPU path is chosen for a kernel id, and how a plane's rows are cut into bands and
 * run. The path tests force a shared choice through scoped guards and read it back, so a guard has
 * to end before the default is looked at. The band tests pin the split rule by brute force, then
 * run a counting task with and without a pool to show that a row is visited exactly once.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

TEST(KernelTable, EveryIdHasANameAndACpuDefault) {
  std::set<std::string> names;
  for (int i = 0; i < VL_KERNEL_COUNT; ++i) {
    const VlKernelId id = static_cast<VlKernelId>(i);
    const std::string n = VlSimd_KernelName(id);
    EXPECT_FALSE(n.empty());
    EXPECT_TRUE(names.insert(n).second) << n;
    const VlPath d = VlSimd_HostDefault(id);
    EXPECT_TRUE(d == VL_PATH_C || d == VL_PATH_NEON) << n;
  }
  // The count itself is one past the last id: it yields an empty name and the C path.
  EXPECT_STREQ(VlSimd_KernelName(VL_KERNEL_COUNT), "");
  EXPECT_EQ(VlSimd_Path(VL_KERNEL_COUNT), VL_PATH_C);
}

TEST(KernelTable, ForcingAPathReachesEveryKernelAndDefaultRestoresTheTable) {
  for (int i = 0; i < VL_KERNEL_COUNT; ++i) {
    const VlKernelId id = static_cast<VlKernelId>(i);
    {
      vltest::PathGuard g(VL_PATH_C);
      EXPECT_EQ(VlSimd_Path(id), VL_PATH_C);
      EXPECT_EQ(VlSimd_Pick(id, 1, 2), 1);
    }
    {
      vltest::PathGuard g(VL_PATH_NEON);
      EXPECT_EQ(VlSimd_Path(id), VL_PATH_NEON);
      EXPECT_EQ(VlSimd_Pick(id, 1, 2), 2);
    }
#if defined(__aarch64__) || defined(__ARM_NEON)
    // Both guards have ended here, so this reads the unforced choice. ARM builds expect NEON for
    // every id, whatever its host default says.
    EXPECT_EQ(VlSimd_Path(id), VL_PATH_NEON);
#else
    EXPECT_EQ(VlSimd_Path(id), VlSimd_HostDefault(id));
#endif
  }
  // The device path and stray values are not CPU paths: ignored.
  VlSimd_ForcePath(VL_PATH_OPENCL);
  EXPECT_EQ(VlSimd_ForcedPath(), VL_PATH_DEFAULT);
}

TEST(KernelTable, GuardsNestAndRestoreTheOuterChoice) {
  vltest::PathGuard outer(VL_PATH_C);
  {
    vltest::PathGuard inner(VL_PATH_NEON);
    EXPECT_EQ(VlSimd_ForcedPath(), VL_PATH_NEON);
  }
  EXPECT_EQ(VlSimd_ForcedPath(), VL_PATH_C);
}

// Brute force of the split rule: every row in exactly one band, bands in
// order, every band but the last h rows (h even when asked).
TEST(RowBands, TileTheRowsInOrder) {
  for (int R = 1; R <= 70; ++R)
    for (int m = 1; m <= 17; ++m)
      for (bool even : {false, true}) {
        // For R = 20, m = 3, even, h is 6 and the bands are 0..6, 6..12 and 12..20. With fewer
        // rows than bands h is 0, so all bands but the last are empty and the last takes every
        // row.
        const int h = even ? (R / m) & ~1 : R / m;
        int prevEnd = 0;
        for (int i = 0; i < m; ++i) {
          const VlRowBand b = VlBand_Rows(R, m, i, even);
          ASSERT_EQ(b.first, prevEnd);
          ASSERT_EQ(b.first, i * h);
          if (i < m - 1) {
            ASSERT_EQ(b.end - b.first, h);
          } else {
            ASSERT_EQ(b.end, R);
          }
          prevEnd = b.end;
        }
      }
  EXPECT_EQ(VlBand_Count(0), 0);
  EXPECT_EQ(VlBand_Count(5), 5);
  EXPECT_EQ(VlBand_Count(20), 8);
  EXPECT_EQ(VlBand_Count(20, 16), 16);
}

// The records share one hits vector through the pointer. Bands are disjoint, so parallel tasks
// touch different elements and need no lock.
struct CountRec {
  std::vector<int>* hits;
  int first, end;
};
void CountRows(CountRec* r) {
  for (int y = r->first; y < r->end; ++y) (*r->hits)[y] += 1;
}

class RunRows : public vltest::PooledTest {};

TEST_F(RunRows, EveryRowRunsOnceWithAndWithoutAPool) {
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), pool_}) {
    for (int m : {1, 3, 8, 64, 200}) {
      std::vector<int> hits(101, 0);
      CountRec proto{&hits, 0, 0};
      // The prototype has an empty range, so a row is counted only if the lambda fills in the
      // band. With m = 8 the rule gives seven bands of 12 rows and a last one of 17.
      const int ran = VlBand_RunRows(pool, VlBand_Task<CountRec, CountRows>, proto, 101, m, true,
                                     [](CountRec& r, VlRowBand b, int) {
                                       r.first = b.first;
                                       r.end = b.end;
                                     });
      EXPECT_EQ(ran, m > VL_BAND_MAX ? VL_BAND_MAX : m);
      for (int y = 0; y < 101; ++y) ASSERT_EQ(hits[y], 1) << "m=" << m << " y=" << y;
    }
  }
  std::vector<int> none(1, 0);
  // Zero rows report 0 bands even though four were asked for.
  EXPECT_EQ(VlBand_RunRows(pool_, VlBand_Task<CountRec, CountRows>, CountRec{&none, 0, 0}, 0, 4, false,
                           [](CountRec&, VlRowBand, int) {}),
            0);
}

}  // namespace
