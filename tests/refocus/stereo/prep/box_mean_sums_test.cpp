#include <gtest/gtest.h>

#include <vector>

#include "refocus/stereo/stereo_smooth.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// Every 3x3 window sum 0..2295 (nine bytes) once as the window of a centre
// pixel of the middle row: the mean is the sum / 9 rounded to nearest, on
// every path, with and without a pool.
TEST(BoxMeanSums, EveryWindowSumRoundsToNearest) {
  constexpr int kSums = 9 * 255 + 1;
  // Column triples (a, b, c) with a + b + c = s, each column sum split over
  // the three rows; the centre column b of triple s carries window s.
  std::vector<int> colSum;
  for (int s = 0; s < kSums; ++s) {
    const int a = s / 3, b = (s - a) / 2, c = s - a - b;
    colSum.insert(colSum.end(), {a, b, c});
  }
  const int cols = static_cast<int>(colSum.size()), rows = 3;
  std::vector<u8> img(static_cast<size_t>(rows) * cols);
  for (int x = 0; x < cols; ++x) {
    const int v = colSum[x];
    const int r0 = v / 3, r1 = (v - r0) / 2, r2 = v - r0 - r1;
    img[x] = static_cast<u8>(r0);
    img[cols + x] = static_cast<u8>(r1);
    img[2 * cols + x] = static_cast<u8>(r2);
  }
  vltest::ScopedPool pool(4);
  vltest::ForEachPath([&](VlPath path) {
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      std::vector<u8> out(img.size(), 0);
      ASSERT_EQ(CensusStereo_BoxMean3x3(p, img.data(), cols, out.data(), cols, rows, cols), VL_OK);
      for (int s = 0; s < kSums; ++s) {
        const int x = 3 * s + 1;
        ASSERT_EQ(static_cast<int>(out[cols + x]), (2 * s + 9) / 18)
            << "sum " << s << " path " << static_cast<int>(path) << " pool " << (p != nullptr);
      }
    }
  });
}

}  // namespace
