// The 0x501 colour guards (merge and 16-bit forms) on hand-worked groups.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hdrfront/merge/hdr_merge_501.h"

namespace {

struct Guard {
  HdrFrontContext c;
  int W;
  std::vector<uint8_t> ref, a;
  std::vector<int16_t> hl, c1, c2, c3;
  explicit Guard(int w) : W(w), ref(2 * w, 128), a(2 * w, 128), hl(w, 256), c1(w, 64), c2(w, 64), c3(w, 64) {
    std::memset(&c, 0, sizeof(c));
    c.iValidWidth = w;
    c.iValidHeight = 32;
    c.iSrcWidth = w;
    c.iSrcHeight = 32;
    for (int x = 0; x < w; ++x) a[2 * x] = 100;  // frame A's luma
  }
  // Chroma of the pair at column x (bytes 2x + 1, 2x + 3).
  static void Pair(std::vector<uint8_t>& row, int x, int u, int v) {
    row[2 * x + 1] = (uint8_t)u;
    row[2 * x + 3] = (uint8_t)v;
  }
  void Run(bool merge, int y) {
    if (merge)
      HdrGain_GuardMerge501(&c, hl.data(), y, a.data(), ref.data(), c1.data(), c2.data(), c3.data());
    else
      HdrGain_GuardApply501(&c, hl.data(), y, a.data(), ref.data(), c1.data(), c2.data(), c3.data());
  }
};

TEST(Merge501Guard, ChromaCaseTableForBothForms) {
  // cR, cA of the group's first pair; the four chroma corrections of 64
  // after the merge and after the 16-bit guard.
  struct Case {
    int cR, cA, merge, apply;
  } cases[] = {
      {7, 31, ((7 + 7) * 64) >> 4, ((7 + 7) * 64) >> 4},  // quiet: (cR + cA / 4) / 16
      {7, 32, 0, 64},                                     // cA 32: not quiet; cR <= 32
      {8, 0, 0, 64},
      {20, 40, 0, 64},   // merge clears, 16-bit keeps
      {32, 40, 0, 64},
      {33, 40, ((64 - 33) * 64) >> 5, ((64 - 33) * 64) >> 5},
      {48, 40, 32, 32},
      {64, 40, 0, 0},
      {65, 40, 0, 0},
  };
  for (const Case& k : cases)
    for (bool merge : {true, false}) {
      Guard g(8);
      Guard::Pair(g.ref, 4, 128 + k.cR, 128);
      Guard::Pair(g.a, 4, 128, 128 - k.cA);
      g.Run(merge, 10);
      const int want = merge ? k.merge : k.apply;
      EXPECT_EQ(g.c2[4], want) << "cR " << k.cR << " cA " << k.cA << (merge ? " merge" : " 16-bit");
      EXPECT_EQ(g.c3[4], want);
      EXPECT_EQ(g.c2[6], want);
      EXPECT_EQ(g.c3[6], want);
    }
}

TEST(Merge501Guard, HighlightWeightAndFrameALuma) {
  Guard g(8);
  g.hl[4] = 128;
  Guard::Pair(g.ref, 4, 128 + 48, 128);
  Guard::Pair(g.a, 4, 128 + 40, 128);
  g.a[2 * 4] = 250;  // pixel 0 of the group: 6/16
  g.a[2 * 5] = 240;  // 240 leaves it
  g.a[2 * 6] = 241;  // 15/16
  g.a[2 * 7] = 239;  // below 241: unchanged
  g.hl[0] = 0;       // group 0 skipped
  g.Run(true, 10);
  EXPECT_EQ(g.c2[4], 16);  // half, then 128/256
  EXPECT_EQ(g.c1[4], (6 * 64) >> 4);
  EXPECT_EQ(g.c1[5], 64);
  EXPECT_EQ(g.c1[6], (15 * 64) >> 4);
  EXPECT_EQ(g.c1[7], 64);
  EXPECT_EQ(g.c1[0], 64);
  EXPECT_EQ(g.c2[0], 64);
}

TEST(Merge501Guard, RowWindowsAndFrameAShift) {
  // Merge: rows alignShiftY + 3 < y < alignShiftY + height - 3; 16-bit:
  // overlap top <= y < top + height.
  const int rows[][3] = {{4, 0, 1}, {5, 1, 1}, {29, 1, 1}, {30, 0, 1}, {31, 0, 1}};
  for (auto r : rows)
    for (bool merge : {true, false}) {
      Guard g(8);
      g.c.aiShift[0][1] = 1;
      g.Run(merge, r[0]);
      const bool worked = merge ? r[1] : r[2];
      EXPECT_EQ(g.c2[4], worked ? 0 : 64) << "row " << r[0] << (merge ? " merge" : " 16-bit");
    }
  // alignShiftX 2: the pair of the reference at x is compared with frame
  // A's pair two pixels (four bytes) earlier, which the caller's displaced
  // row pointer gives; a group reaching left of frame A is skipped.
  Guard g(12);
  g.c.aiShift[0][0] = 2;
  g.Run(true, 10);
  EXPECT_EQ(g.c2[0], 64);  // frame A columns -2 .. 1: skipped
  EXPECT_EQ(g.c2[4], 0);
  // The 16-bit guard reads frame A's row y - alignShiftY: outside frame A
  // the row is left alone.
  Guard h(8);
  h.c.aiShift[0][1] = -4;
  h.Run(false, 29);
  EXPECT_EQ(h.c2[4], 64);
  h.Run(false, 27);
  EXPECT_EQ(h.c2[4], 0);
}

}  // namespace
