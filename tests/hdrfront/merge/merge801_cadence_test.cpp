// Refresh cadence of the 0x801 merge's fine rows in fine-map mode: fine row 0
// is made on every row, fine rows 1 and 2 (the reference's chroma offsets)
// only on rows with y & 3 = 0, so the chroma written on row 4k + 2 uses the
// rows of 4k. Grids that change down the rows make the cadence visible.
#include <gtest/gtest.h>

#include <vector>

#include "hdrgain/hdr_gain_grid.h"
#include "merge_rig.h"

namespace {

using mergetest::Rig;

int Sat8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

TEST(Merge801Cadence, ChromaOffsetRowsAreMadeOnEveryFourthRow) {
  Rig r(136, 64);
  HdrFrontContext* c = r.ctx;
  const int mw = r.W / 8 + 1, mh = r.H / 8 + 1, gw = mw + 2, gh = mh + 2;
  // The reference alone (one-hot weight map), neutral luma offsets; chroma
  // offsets that differ from grid row to grid row.
  std::vector<i16> mapRef((size_t)mw * mh, 256), mapZero((size_t)mw * mh, 0);
  std::vector<i16> g256((size_t)gw * gh, 256), g0((size_t)gw * gh, 0), g1((size_t)gw * gh), g2((size_t)gw * gh);
  for (int i = 0; i < gh; ++i)
    for (int j = 0; j < gw; ++j) {
      g1[(size_t)i * gw + j] = (i16)((i * 29 + j * 3) % 61 - 30);
      g2[(size_t)i * gw + j] = (i16)(25 - (i * 17 + j * 7) % 51);
    }
  std::vector<i32> g0i((size_t)gw * gh, 0);
  c->fineMapMode = 1;
  c->fineToneLut = r.tone.data();
  c->fineMapW = mw;
  c->fineMapH = mh;
  c->fineMapPitch = mw;
  c->fineWeightMapRef = mapRef.data();
  c->fineWeightMapA = mapZero.data();
  c->fineWeightMapB = mapZero.data();
  c->fineGrid0 = c->fineGridA0 = c->fineGridB0 = g256.data();
  c->fineGrid1 = g1.data();
  c->fineGrid2 = g2.data();
  c->fineGridA1 = c->fineGridA2 = c->fineGridB1 = c->fineGridB2 = g0.data();
  c->fineSlopeGridA = g0.data();
  c->fineBaseGridA = g0i.data();
  ASSERT_EQ(r.MergeAll(), 0);

  const auto& ref = r.frames[1];
  std::vector<i16> row1((size_t)r.W + 3), row2((size_t)r.W + 3);
  int bad = 0, moved = 0;
  for (int y = 0; y < r.rect.height; y += 2) {
    // Chroma is written on even rows, with the offset rows of row y & ~3.
    const int ys = y & ~3;
    const int gy = (ys + 4) >> 3, fy = (ys + 4) & 7;
    HdrGain_InterpGridRow(row1.data(), 0, r.rect.width, gy, g1.data(), gw, gh, fy);
    HdrGain_InterpGridRow(row2.data(), 0, r.rect.width, gy, g2.data(), gw, gh, fy);
    for (int x = 0; x < r.rect.width; x += 4)
      for (int p = 0; p < 2; ++p) {
        const size_t i = (size_t)(y >> 1) * r.W + x + 2 * p;
        bad += r.outC[i] != Sat8(ref.c[i] + row2[x]);
        bad += r.outC[i + 1] != Sat8(ref.c[i + 1] + row1[x]);
        moved += r.outC[i] != ref.c[i];
      }
    // Luma: neutral offsets give the reference back on every row.
    for (int x = 0; x < r.rect.width; ++x) {
      bad += r.outY[(size_t)y * r.W + x] != ref.y[(size_t)y * r.W + x];
      bad += r.outY[(size_t)(y + 1) * r.W + x] != ref.y[(size_t)(y + 1) * r.W + x];
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(moved, 0);
}

}  // namespace
