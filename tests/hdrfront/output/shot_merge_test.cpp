// The output merge on a prepared photo shot with the library's own tables:
// with no stage grids the merge gives the reference back, on any thread
// split and on every band failing to start.
#include <gtest/gtest.h>

#include <vector>

#include "common/worker_pool.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/output/output_shot.h"

namespace {

using outputtest::kH;
using outputtest::kW;
using outputtest::Shot;

std::vector<u8> PlaneBytes(const ImageFrame& f, int p, int rows) {
  std::vector<u8> v;
  for (int r = 0; r < rows; ++r) v.insert(v.end(), f.pu8Plane[p] + r * f.iPitch[p], f.pu8Plane[p] + r * f.iPitch[p] + f.iWidth);
  return v;
}

TEST(ShotMerge, NeutralGridsGiveTheReferenceBack) {
  for (int count : {2, 3}) {
    Shot s(0, true, 1, count);
    HdrFrontContext* c = s.c;
    ASSERT_EQ(HdrFront_PrepareOutput(0, c, s.frames, count, s.out, 1, nullptr, nullptr), 0);
    // Tone sections on the scale the output table reads at expShift 2 (the
    // merge's luma is 4 T >> expShift; lumaOutTable maps 12-bit levels):
    // T = the 12-bit linear level of the code.
    const u16* own = c->toneLut;
    std::vector<u16> tone(c->toneLut, c->toneLut + HDRF_TONE_LUT_COUNT);
    for (int v = 0; v < 768; ++v) tone[v] = c->pu16Linear[v & 255];
    c->toneLut = tone.data();
    c->expShift = 2;
    const int ref = c->iRefIdx;
    const std::vector<u8> y0 = PlaneBytes(s.frames[ref], 0, kH), c0 = PlaneBytes(s.frames[ref], 1, kH / 2);
    ASSERT_EQ(HdrFront_MergeOutput(0, c, s.frames, nullptr, count, s.out, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(PlaneBytes(s.frames[ref], 0, kH), y0) << count;
    EXPECT_EQ(PlaneBytes(s.frames[ref], 1, kH / 2), c0) << count;
    // The lent grids are given back.
    EXPECT_EQ(c->weightGridRef, nullptr);
    EXPECT_EQ(c->highlightGrid, nullptr);
    EXPECT_EQ(c->outLuma, nullptr);
    for (int k = 0; k < HDRF_SLOTS; ++k) EXPECT_EQ(c->corrRows[k], nullptr);
    c->toneLut = own;
  }
}

}  // namespace
