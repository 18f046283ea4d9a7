#include <gtest/gtest.h>

#include <vector>

#include "refocus/stereo/census_pipeline.h"
#include "refocus/stereo/census_stereo.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The reduced colour and grey images against the 14-bit equations at the
// pixels the tables pick: every column kept (even and odd widths, the odd
// one reading the chroma pair of its last column) and every other column,
// on every path, with and without a pool.
TEST(CensusYuvReduced, ReducedGridsMatchTheEquations) {
  struct Case {
    int W, H, colDiv;
  } cases[] = {{38, 26, 1}, {37, 22, 1}, {38, 26, 2}, {41, 18, 2}};
  vltest::ScopedPool pool(4);
  for (const Case& c : cases) {
    const int Hs = CensusStereo_ReducedSize(c.H, 2, 1), Ws = CensusStereo_ReducedSize(c.W, c.colDiv, 1);
    const int cp = c.W + (c.W & 1);
    const std::vector<u8> luma = vltest::RandomBytes(static_cast<size_t>(c.W) * c.H, 7 + c.W);
    const std::vector<u8> chroma = vltest::RandomBytes(static_cast<size_t>(cp) * (c.H / 2), 8 + c.W);
    std::vector<u16> rowDown(c.H), rowUp(Hs), colDown(c.W), colUp(Ws);
    CensusStereo_BuildIndexTables(c.H, c.W, Hs, Ws, 2, 1, rowDown.data(), rowUp.data(), c.colDiv, 1, colDown.data(),
                                  colUp.data());
    vltest::ForEachPath([&](VlPath) {
      for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
        std::vector<u8> rgb(static_cast<size_t>(3) * Hs * Ws), grey(static_cast<size_t>(Hs) * Ws);
        CensusStereo_YuvToRgb(p, luma.data(), c.W, chroma.data(), cp, c.H, c.W, rgb.data(), 3 * Ws, grey.data(), Ws,
                              Hs, Ws, rowUp.data(), colUp.data());
        for (int j = 0; j < Hs; ++j)
          for (int i = 0; i < Ws; ++i) {
            const int r = rowUp[j], x = colUp[i];
            const int Y = luma[r * c.W + x];
            const int v = chroma[(r / 2) * cp + (x & ~1)] - 128, u = chroma[(r / 2) * cp + (x | 1)] - 128;
            const int y = Y * 16384 + 8192;
            const size_t o = 3 * (static_cast<size_t>(j) * Ws + i);
            ASSERT_EQ(grey[j * Ws + i], Y) << c.W << " " << c.colDiv << " j " << j << " i " << i;
            ASSERT_EQ(rgb[o], Clamp((y + 29049 * u) >> 14)) << c.W << " " << c.colDiv << " j " << j << " i " << i;
            ASSERT_EQ(rgb[o + 1], Clamp((y - 5636 * u - 11698 * v) >> 14)) << c.W << " j " << j << " i " << i;
            ASSERT_EQ(rgb[o + 2], Clamp((y + 22987 * v) >> 14)) << c.W << " j " << j << " i " << i;
          }
      }
    });
  }
}

}  // namespace
