#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdlib>
#include <vector>

#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"
#include "refocus/stereo/lr_check.h"
#include "support/pooled.h"

namespace {

// Brute-force statement of the check for one pixel: the value O should hold
// afterwards (before = what it held).
int RefPixel(const std::vector<i16>& A, const std::vector<i16>& B, int pitch, int r, int i, int before, int dMin,
             int nSearch, int tol, int W, const std::vector<u16>& colOf, const std::vector<u16>& xOf) {
  const int m = dMin * 16;
  const int a = static_cast<int>(std::floor(A[r * pitch + i] / 16.0));
  const int x = xOf[i];
  if (x - a < 0 || x - a >= W) return m - 32;
  const int b = static_cast<int>(std::floor(B[r * pitch + colOf[x - a]] / 16.0));
  if (std::abs(b - a) <= tol) return before;
  for (int k = 0; k < nSearch; ++k) {
    const int p = x - dMin - k;
    if (p >= 0 && p < W && static_cast<int>(std::floor(B[r * pitch + colOf[p]] / 16.0)) == dMin + k) return m - 48;
  }
  return m - 32;
}

struct Case {
  int rows, cols, colDiv, dMin, span, nSearch, tol;
};

class LRCheckTest : public vltest::PooledTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LRCheckTest, MatchesBruteForceWithAndWithoutPool) {
  const Case c = GetParam();
  const int W = c.cols * c.colDiv + (c.colDiv > 1 ? 1 : 0);  // an odd full width when halving
  const int pitch = c.cols + 2;
  std::vector<u16> xOf(c.cols), colOf(W);
  CensusStereo_BuildIndexTables(1, W, 1, c.cols, 1, 1, nullptr, nullptr, c.colDiv, 1, colOf.data(), xOf.data());
  cv::RNG rng(c.rows * 1000 + c.cols + c.dMin);
  std::vector<i16> A(static_cast<size_t>(c.rows) * pitch), B(A.size());
  const int m = c.dMin * 16;
  for (size_t k = 0; k < A.size(); ++k) {
    // Mostly disparities of a small window (fractions included), some codes.
    A[k] = static_cast<i16>(rng.uniform(0, 10) == 0 ? m - 32 * rng.uniform(1, 4) : m + rng.uniform(0, 16 * c.span));
    B[k] = static_cast<i16>(rng.uniform(0, 10) == 0 ? m - 48 : m + rng.uniform(0, 16 * c.span));
  }
  for (int mode = 0; mode < 2; ++mode) {  // output: a copy of A, or a map of its own
    std::vector<i16> init(A.size());
    for (size_t k = 0; k < A.size(); ++k) init[k] = mode == 0 ? A[k] : static_cast<i16>(1000 + k % 7);
    std::vector<i16> outNull = init, outPool = init;
    CensusStereo_LRCheckMap(nullptr, A.data(), B.data(), outNull.data(), pitch, c.rows, c.cols, c.dMin, c.nSearch,
                            c.tol, W, colOf.data(), xOf.data());
    CensusStereo_LRCheckMap(pool_, A.data(), B.data(), outPool.data(), pitch, c.rows, c.cols, c.dMin, c.nSearch,
                            c.tol, W, colOf.data(), xOf.data());
    EXPECT_EQ(outNull, outPool);
    int kept = 0, occl = 0, mism = 0;
    for (int r = 0; r < c.rows; ++r) {
      for (int i = 0; i < c.cols; ++i) {
        const int before = init[r * pitch + i];
        const int want = RefPixel(A, B, pitch, r, i, before, c.dMin, c.nSearch, c.tol, W, colOf, xOf);
        ASSERT_EQ(outNull[r * pitch + i], want) << "row " << r << " col " << i;
        kept += want == before;
        occl += want == m - 32;
        mism += want == m - 48;
      }
      for (int i = c.cols; i < pitch; ++i) ASSERT_EQ(outNull[r * pitch + i], init[r * pitch + i]);
    }
    // The random maps reach every outcome (otherwise the case tests little).
    if (c.rows * c.cols >= 200) {
      EXPECT_GT(kept, 0);
      EXPECT_GT(occl, 0);
      if (c.nSearch > 0) {
        EXPECT_GT(mism, 0);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LRCheckTest,
                         ::testing::Values(Case{1, 1, 1, 0, 1, 4, 0}, Case{3, 17, 1, 0, 6, 6, 0},
                                           Case{7, 40, 1, 0, 8, 8, 1}, Case{13, 33, 2, 0, 10, 10, 1},
                                           Case{9, 50, 1, -5, 12, 12, 0}, Case{5, 64, 2, -3, 9, 9, 2},
                                           Case{11, 29, 1, 2, 7, 0, 1}, Case{4, 45, 1, 1, 6, 3, 0},
                                           Case{2, 3, 2, -1, 3, 3, 0},
                                           // Rows wide enough (full width above 8192) for the
                                           // per-pixel search instead of the claimed columns.
                                           Case{2, 4200, 2, -4, 20, 20, 1}, Case{1, 8300, 1, 0, 30, 30, 0}));

TEST(LRCheck, RowKernelCases) {
  // Identity tables, dMin 0, the pixel under test at x = 3. B holds disparity
  // 7 everywhere (which maps nothing onto x = 3) except where a case says.
  const u16 id[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const i16 occl = -32, mism = -48, before = 999;
  struct Row {
    i16 a;        // A at x = 3
    i16 b1;       // B at x = 1 (where a disparity of 2 points)
    int claimAt;  // B column holding the disparity that maps onto x = 3 (-1: none)
    int nSearch, tol;
    i16 want;
  } kRows[] = {
      {32, 32, -1, 4, 0, before},      // same whole-pixel disparity
      {32 + 15, 32 + 3, -1, 4, 0, before},  // fractions differ only
      {32, 48, 0, 4, 0, mism},         // B[0] = 3 maps onto x = 3 (k = 3)
      {32, 48, -1, 4, 0, occl},        // nothing maps onto x = 3
      {32, 48, -1, 4, 1, before},      // within tolerance 1
      {32, 48, 0, 0, 0, occl},         // nSearch 0: no search
      {32, 48, 0, 3, 0, occl},         // the claimer lies beyond the search
      {64, 64, 0, 4, 0, occl},         // 3 - 4 < 0: the match leaves the view
      {-32, 48, -1, 8, 0, occl},       // a code reads as disparity -2: B[5] = 7 differs
  };
  for (const auto& c : kRows) {
    i16 A[8] = {0, 0, 0, c.a, 0, 0, 0, 0};
    i16 B[8];
    for (i16& b : B) b = 7 * 16;
    B[1] = c.b1;
    if (c.claimAt >= 0) B[c.claimAt] = static_cast<i16>((3 - c.claimAt) * 16);
    i16 O[8] = {before, before, before, before, before, before, before, before};
    CensusStereo_LRCheck(A + 3, B, O + 3, 1, 0, c.nSearch, c.tol, occl, static_cast<u16>(mism), 8, id, id + 3);
    EXPECT_EQ(O[3], c.want) << "a " << c.a << " b " << c.b1 << " nSearch " << c.nSearch << " tol " << c.tol;
    for (int x : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(O[x], before);
  }
}

}  // namespace
