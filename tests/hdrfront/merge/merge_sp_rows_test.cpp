// Frame warp, whole-pixel shift, colour guard, fine weight rows with zero
// runs, segment lists, carried weights, pieces and chroma gain of pairs.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "hdrgain/hdr_gain_rows.h"
#include "merge_rig.h"

namespace {

// Compares the gain-row and merge helpers with expected values, mostly from slow per-pixel loops
// that restate each rule in integer arithmetic. Most tests build a context with mergetest::Rig,
// run one helper on seeded random or hand-picked input and compare the result entry by entry; the
// others need no context. Warp, shift and guard work on pixels in groups of four. The later tests
// cover the bookkeeping around them: zero runs of weight rows, the segments built from two run
// lists, weights carried across segments, and piece ends.
int Sat8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct Frame {
  int w, h;
  std::vector<u8> y, c, r;  // luma, chroma (w x h/2), reference luma
  // r takes its size from y, so y must stay declared before r: members are initialised in
  // declaration order. One generator fills y, c and r in turn, so changing the fill order changes
  // the data of every test for a given seed.
  Frame(int w_, int h_, uint32_t seed) : w(w_), h(h_), y((size_t)w_ * h_), c((size_t)w_ * (h_ / 2)), r(y.size()) {
    cv::RNG rng(seed);
    for (auto& v : y) v = (u8)rng.uniform(0, 256);
    for (auto& v : c) v = (u8)rng.uniform(0, 256);
    for (auto& v : r) v = (u8)rng.uniform(0, 256);
  }
};

TEST(Warp801, SubPixelGroupsFollowTheBilinearRuleAndRemap) {
  mergetest::Rig rig(40, 16);
  Frame f(40, 24, 1);
  const int x0 = 0, x1 = 40;
  // A group at column x starts at out[4 * x], with its four lumas in the even entries and four
  // chroma bytes in the odd ones. Groups are therefore 16 entries apart, and only the first 8 of
  // each 16 are checked.
  std::vector<i16> out(4 * x1);
  // (X, Y, dX, dY) in 2^-16 pixel; one case reaches past each edge.
  const int cases[][4] = {{0, 0, 0, 0}, {6 << 12, 9 << 12, 0, 0}, {-40 * 65536, 3 << 12, 0, 0},
                          {50 << 16, -30 * 65536, 0, 0}, {5 << 12, -7 * 4096, 1 << 12, 3 << 11}};
  for (const auto& k : cases)
    for (int y : {0, 5, 23}) {
      HdrGain_WarpGroup801(rig.ctx, 40, 24, k[0], k[1], k[2], k[3], x0, y, x1, 40, f.y.data(), f.c.data(), nullptr,
                           nullptr, out.data());
      int X = k[0], Y = k[1];
      for (int x = x0; x < x1; x += 4) {
        // Positions are in sixteenths of a pixel, and the displacement is subtracted. With X = 6
        // << 12 and x = 4, xs = 64 - 6 = 58, which gives column 3 and fraction 10.
        const int xs = 16 * x - (X >> 12), ys = 16 * y - (Y >> 12);
        const int fx = xs & 15, fy = ys & 15;
        int ix = xs >> 4, iy = ys >> 4;
        // Limits leave room for the neighbours: column 35 + 4 is the last of 40, row 22 + 1 the
        // last of 24. The fractions were taken before the clamp and stay as they are, so a group
        // beyond an edge is still interpolated.
        ix = ix < 0 ? 0 : (ix > 35 ? 35 : ix);
        iy = iy < 0 ? 0 : (iy > 22 ? 22 : iy);
        for (int j = 0; j < 4; ++j) {
          const int a = f.y[iy * 40 + ix + j], b = f.y[iy * 40 + ix + j + 1];
          const int c = f.y[(iy + 1) * 40 + ix + j], d = f.y[(iy + 1) * 40 + ix + j + 1];
          const int T = 16 * a + (b - a) * fx, B = 16 * c + (d - c) * fx;
          ASSERT_EQ(out[4 * x + 2 * j], (16 * T + (B - T) * fy) >> 8) << x << " " << y;
          // Chroma is copied, not interpolated. Rounding the column up to even keeps the two bytes
          // of a pair in order; column 35 becomes 36, so the four bytes still end at 39.
          ASSERT_EQ(out[4 * x + 2 * j + 1], f.c[(iy >> 1) * 40 + ((ix + 1) & ~1) + j]);
        }
        // The displacement advances once per group, not per pixel. In the last case Y starts at
        // -28672 and grows by 6144, so Y >> 12 runs -7, -6, -4: the full value is accumulated and
        // floored only on use.
        X += k[2];
        Y += k[3];
      }
    }
  // Zero displacement gives the frame's own samples.
  HdrGain_WarpGroup801(rig.ctx, 40, 24, 0, 0, 0, 0, 0, 7, 36, 40, f.y.data(), f.c.data(), nullptr, nullptr, out.data());
  // The range stops at 36 because a group starting there would be clamped to column 35 and would
  // no longer equal the source.
  for (int x = 0; x < 36; ++x) EXPECT_EQ(out[4 * (x & ~3) + 2 * (x & 3)], f.y[7 * 40 + x]);
  // Within 1 of cv::remap (INTER_LINEAR) at a sixteenth-pixel displacement.
  cv::Mat src(24, 40, CV_8UC1, f.y.data()), mx(24, 40, CV_32FC1), my(24, 40, CV_32FC1), ref;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      mx.at<float>(y, x) = x - 6 / 16.f;
      my.at<float>(y, x) = y - 9 / 16.f;
    }
  cv::remap(src, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  for (int y = 1; y < 22; ++y) {
    HdrGain_WarpGroup801(rig.ctx, 40, 24, 6 << 12, 9 << 12, 0, 0, 0, y, 36, 40, f.y.data(), f.c.data(), nullptr,
                         nullptr, out.data());
    // The first group is limited to column 0 (its fraction kept): from 4 on.
    for (int x = 4; x < 35; ++x) EXPECT_LE(abs(out[4 * (x & ~3) + 2 * (x & 3)] - ref.at<u8>(y, x)), 1) << x << "," << y;
  }
}

TEST(Warp801, WholePixelShiftCopiesAndLiftsTheReferenceAtEdges) {
  mergetest::Rig rig(40, 16);
  Frame f(40, 24, 2);
  std::vector<i16> out(4 * 40);
  for (int dx : {0, 3, -4, 9, -12, 50, -50})
    for (int dy : {0, 2, -3, 30})
      for (int y : {0, 10, 23}) {
        HdrGain_ShiftGroup801(rig.ctx, 40, 24, dx * 65536, dy * 65536, 0, 0, 0, y, 40, 40, f.y.data(), f.c.data(),
                              f.r.data(), nullptr, out.data());
        int sy = y - dy;
        const bool rowIn = sy >= 0 && sy <= 23;
        sy = sy < 0 ? 0 : (sy > 23 ? 23 : sy);
        for (int x = 0; x < 40; x += 4) {
          int sx = x - dx, cc;
          // A group is copied only if its row and all four columns lie inside the frame; 36 is the
          // last column where four pixels fit.
          if (rowIn && sx >= 0 && sx < 37) {
            cc = (sx + 1) & ~1;
            for (int j = 0; j < 4; ++j) ASSERT_EQ(out[4 * x + 2 * j], f.y[sy * 40 + sx + j]);
          } else {
            if (sx < 0) {
              sx = 0;
              cc = 0;
            } else if (sx >= 37) {
              sx = 36;
              cc = 36;
            } else {
              cc = (sx + 1) & ~1;
            }
            // Maps the clamped source position back to the reference, so both sums cover matching
            // content. With dx = 3 and x = 0, sx goes from -3 to 0 and rx is 3: frame columns 0..3
            // are compared with reference columns 3..6.
            int ry = sy + dy, rx = sx + dx;
            ry = ry < 0 ? 0 : (ry > 23 ? 23 : ry);
            rx = rx < 0 ? 0 : (rx > 36 ? 36 : rx);
            int s = 0;
            for (int j = 0; j < 4; ++j) s += f.y[sy * 40 + sx + j] - f.r[ry * 40 + rx + j];
            // Outside the frame the luma is the reference at the output position plus the mean
            // difference of the two groups. The shift floors negative sums, and the result is
            // saturated to a byte.
            for (int j = 0; j < 4; ++j) ASSERT_EQ(out[4 * x + 2 * j], Sat8(f.r[y * 40 + x + j] + (s >> 2)));
          }
          for (int j = 0; j < 4; ++j) ASSERT_EQ(out[4 * x + 2 * j + 1], f.c[(sy >> 1) * 40 + cc + j]);
        }
      }
}

TEST(Guard801, AttenuatesByTheColourRule) {
  mergetest::Rig rig(64, 16);
  HdrFrontContext* c = rig.ctx;
  c->iValidLeft = 8;
  c->iValidWidth = 48;
  c->iValidTop = 0;
  c->iValidHeight = 16;
  // Chroma pairs chosen to sit on each side of the sA 31/32, sR 7/8, 32/33
  // and 64/65 limits; lumas on each side of 256 - Y = 16.
  const int pairs[][4] = {{128, 128, 128, 128}, {131, 128, 144, 143}, {131, 128, 144, 144}, {132, 132, 150, 128},
                          {100, 128, 128, 128}, {95, 128, 128, 128},  {160, 128, 128, 128}, {161, 132, 128, 128},
                          {160, 160, 128, 128}, {40, 60, 128, 128},   {128, 128, 128, 128}, {128, 128, 128, 128}};
  std::vector<u8> refC(64, 128), aC(64, 128), aY(64, 200);
  std::vector<i16> hl(64, 0), oH(64), oU(64), oV(64);
  cv::RNG rng(4);
  for (int g = 0; g < 12; ++g) {
    const int x = 8 + 4 * (g % 12);
    if (x >= 56) break;
    refC[x] = (u8)pairs[g][0];
    refC[x + 1] = (u8)pairs[g][1];
    aC[x] = (u8)pairs[g][2];
    aC[x + 1] = (u8)pairs[g][3];
    // Only the first column of a group carries its highlight weight. Group 10 gets 0, which must
    // leave the whole group untouched, including the luma entries that would otherwise be
    // attenuated.
    hl[x] = (i16)(g == 10 ? 0 : 64 + 16 * g);
    // 240 leaves 256 - Y at 16, just outside the limit, so its entry is kept; 241 scales by 15/16
    // and 255 by 1/16.
    aY[x] = 240;
    aY[x + 1] = 241;
    aY[x + 2] = 255;
    aY[x + 3] = 0;
  }
  for (int i = 0; i < 64; ++i) {
    oH[i] = (i16)rng.uniform(-200, 200);
    oU[i] = (i16)rng.uniform(-200, 200);
    oV[i] = (i16)rng.uniform(-200, 200);
  }
  // Frame A's columns moved one to the right: the last group would read
  // column 64 of a 64-wide frame and is left as it is.
  c->iSrcWidth = 60 + 4;
  c->aiShift[0][0] = 0;
  {
    c->aiShift[0][0] = -1;
    c->iValidWidth = 56;
    std::vector<i16> h2 = oH, u2 = oU, v2 = oV;
    std::vector<i16> hl2(64, 200);
    HdrGain_ColourGuard801(c, hl2.data(), 6, aY.data(), nullptr, aC.data(), refC.data(), 0, 0, h2.data(), u2.data(),
                           v2.data());
    for (int x = 60; x < 64; ++x) EXPECT_EQ(u2[x & ~1], oU[x & ~1]) << x;
    // Chroma is neutral here, so sR and sA are 0 and the factor is 0. The entry becomes zero,
    // which shows that the group before the skipped one was processed.
    EXPECT_NE(u2[56], oU[56]);
    c->aiShift[0][0] = 0;
    c->iValidWidth = 48;
  }
  // Rows 3 and 12 are the nearest ones outside the guarded range, 4 and 11 the first and last
  // inside: four rows at each end of the valid height stay unchanged.
  for (int y : {3, 4, 11, 12}) {
    std::vector<i16> h2 = oH, u2 = oU, v2 = oV;
    HdrGain_ColourGuard801(c, hl.data(), y, aY.data(), nullptr, aC.data(), refC.data(), 0, 0, h2.data(), u2.data(),
                           v2.data());
    const bool rowIn = 3 < y && y < 16 - 4;
    for (int x = 0; x < 64; ++x) {
      int eh = oH[x], eu = oU[x], ev = oV[x];
      const int gx = x & ~3;
      if (rowIn && gx >= 8 && gx < 56 && hl[gx] != 0) {
        auto ab = [](int v) { return v < 128 ? 128 - v : v - 128; };
        const int sR = ab(refC[gx]) + ab(refC[gx + 1]), sA = ab(aC[gx]) + ab(aC[gx + 1]);
        // U and V corrections change only at even columns; odd entries must come back as they went
        // in.
        if ((x & 1) == 0) {
          if (sA <= 31 && sR < 8) {
            eu = ((sR + (sA >> 2)) * eu) >> 4;
            ev = ((sR + (sA >> 2)) * ev) >> 4;
          } else if (sR >= 33 && sR <= 64) {
            eu = ((64 - sR) * eu) >> 5;
            ev = ((64 - sR) * ev) >> 5;
          } else {
            eu = ev = 0;
          }
          // The highlight weight is a second, separate floored shift. Folding it into the colour
          // factor would round differently and break the exact comparison.
          eu = (eu * hl[gx]) >> 8;
          ev = (ev * hl[gx]) >> 8;
        }
        if (256 - aY[x] < 16) eh = ((256 - aY[x]) * eh) >> 4;
      }
      ASSERT_EQ(h2[x], eh) << x << " row " << y;
      ASSERT_EQ(u2[x], eu) << x << " row " << y;
      ASSERT_EQ(v2[x], ev) << x << " row " << y;
    }
  }
}

TEST(FineRows801, UpsampleRunsMatchTheRowAndItsZeroCells) {
  // All-zero map: runs [x0, x1], count 2, allZero 1.
  std::vector<i16> map(10 * 6, 0), out(96 + 3), ref(96 + 3);
  u32 z, runs[64], n;
  HdrGain_UpsampleRow16Runs(out.data(), 0, 72, 2, 3, map.data(), 10, 6, 10, 3, &z, runs, &n);
  // The count is of boundaries, not runs. Even-indexed boundaries open zero runs and odd ones
  // non-zero runs, so a single zero run takes two.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(z, 1u);
  EXPECT_EQ(runs[0], 0u);
  EXPECT_EQ(runs[1], 72u);
  // Random maps with zero patches: values equal the plain row, and the runs
  // switch exactly where a cell's ramp turns zero or non-zero.
  cv::RNG rng(8);
  for (int t = 0; t < 30; ++t) {
    for (auto& v : map) v = rng.uniform(0, 3) == 0 ? (i16)rng.uniform(-50, 50) : 0;
    const int gy = rng.uniform(0, 7), fy = rng.uniform(0, 8);
    const int x0 = 8 * rng.uniform(0, 3), x1 = x0 + 8 * rng.uniform(1, 10);
    HdrGain_UpsampleRow16Runs(out.data(), x0, x1, gy, fy, map.data(), 10, 6, 10, 3, &z, runs, &n);
    HdrGain_UpsampleRow16(ref.data(), x0, x1, gy, fy, map.data(), 10, 6, 10, 3);
    for (int x = x0; x < x1; ++x) ASSERT_EQ(out[x], ref[x]);
    // Expected runs from the cells' four samples.
    const int ur = gy <= 0 ? 0 : (gy < 5 ? gy - 1 : 5), lr = gy <= 0 ? 0 : (gy < 5 ? gy : 5);
    std::vector<u32> want = {(u32)x0};
    // Starting in the zero state makes a non-zero first cell push x0 again. The resulting empty
    // run keeps even indices meaning zero runs.
    bool zero = true, all = true;
    // Ten map columns give nine cells of 8 pixels, ending at 72. Columns past that add no boundary
    // and belong to the last cell's run.
    const int E = 72 < x1 ? 72 : x1;
    for (int x = x0; x < E; x = (x / 8 + 1) * 8) {
      const int g = x / 8;
      const bool cz = map[ur * 10 + g] == 0 && map[ur * 10 + g + 1] == 0 && map[lr * 10 + g] == 0 &&
                      map[lr * 10 + g + 1] == 0;
      // With fy = 0 the lower row has no weight, so the cell is zero as soon as its two upper
      // samples are.
      const bool cellZero = cz || (fy == 0 && map[ur * 10 + g] == 0 && map[ur * 10 + g + 1] == 0) ||
                            (fy == 8 && false);
      if (cellZero != zero) {
        want.push_back((u32)x);
        zero = cellZero;
      }
      all = all && cellZero;
    }
    want.push_back((u32)x1);
    ASSERT_EQ(n, want.size()) << t;
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(runs[i], want[i]) << t;
    ASSERT_EQ(z, all ? 1u : 0u);
    // Zero runs hold zeros only.
    for (u32 i = 0; i + 1 < n; i += 2)
      for (u32 x = runs[i]; x < runs[i + 1]; ++x) ASSERT_EQ(out[x], 0);
  }
}

// State bit 1 means A's weight is non-zero, bit 2 means B's. Both lists open with a zero run, and
// on equal boundaries A switches first, so the third case passes through states 1 and 2 with empty
// segments.
TEST(Segments801, StatesFollowTheTwoRunLists) {
  struct Case {
    std::vector<u32> a, b;
    std::vector<u32> bounds, states;
  } cases[] = {
      // Both non-zero over the whole row: empty segments, then state 3.
      {{0, 0, 256}, {0, 0, 256}, {0, 0, 0, 256}, {0, 1, 3}},
      // A on [64, 128), B on [96, 160).
      {{0, 64, 128, 256}, {0, 96, 160, 256}, {0, 64, 96, 128, 160, 256}, {0, 1, 3, 2, 0}},
      // Equal boundaries give an empty segment.
      {{0, 32, 64, 256}, {0, 32, 64, 256}, {0, 32, 32, 64, 64, 256}, {0, 1, 3, 2, 0}},
  };
  for (const auto& k : cases) {
    u32 bounds[16], states[16];
    const int n = HdrMerge_BuildSegments(k.a.data(), (i32)k.a.size(), k.b.data(), (i32)k.b.size(), 0, 256, bounds,
                                         states);
    ASSERT_EQ((size_t)n, k.states.size());
    // n segments have n + 1 bounds, so this loop runs one step further than the one over the
    // states.
    for (int i = 0; i <= n; ++i) EXPECT_EQ(bounds[i], k.bounds[i]) << i;
    for (int i = 0; i < n; ++i) EXPECT_EQ(states[i], k.states[i]) << i;
  }
}

// In state 3 the slots hold A, B and reference; in states 1 and 2 slot 0 holds the one frame and
// slot 1 the reference. A prev of -1 starts afresh, with 10922 = 32768 / 3 for three equal shares.
// Going from 2 to 1 matches passing through 3: {100, 200, 300} becomes {0, 100, 200}, then {0,
// 200, 200}.
TEST(Segments801, CarriedWeightsMoveBetweenStates) {
  struct Case { int prev, next; HdrFuseState in, out; } cases[] = {
      {-1, 3, {{1, 2, 3}}, {{10922, 10922, 10922}}}, {-1, 1, {{1, 2, 3}}, {{16383, 16383, 10922}}},
      {-1, 0, {{1, 2, 3}}, {{0, 0, 32768}}},         {3, 1, {{100, 200, 300}}, {{100, 300, 300}}},
      {3, 2, {{100, 200, 300}}, {{200, 300, 300}}},  {1, 3, {{100, 200, 300}}, {{100, 0, 200}}},
      {2, 3, {{100, 200, 300}}, {{0, 100, 200}}},    {2, 1, {{100, 200, 300}}, {{0, 200, 200}}},
      {0, 3, {{100, 200, 300}}, {{0, 0, 32768}}},    {1, 0, {{100, 200, 300}}, {{0, 0, 32768}}}};
  for (const auto& k : cases) {
    HdrFuseState s = k.in;
    HdrMerge_CarryWeights(&s, k.prev, k.next);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.w[i], k.out.w[i]) << k.prev << "->" << k.next << " " << i;
  }
}

TEST(Segments801, PiecesEndWhereTheAlignmentCellsDo) {
  mergetest::Rig rig(64, 16);
  // Columns are start, end and expected piece end. Ends fall at 128, 384 and 640, so the first
  // piece is half as wide as the next ones. A start exactly on a boundary belongs to the following
  // piece, and the caller's end caps the result.
  const int cases[][3] = {{0, 1000, 128}, {127, 1000, 128}, {128, 1000, 384}, {200, 1000, 384},
                          {383, 1000, 384}, {384, 1000, 640}, {0, 100, 100}};
  for (const auto& k : cases) EXPECT_EQ(HdrMerge_PieceEnd(rig.ctx, k[0], k[1]), k[2]) << k[0];
}

TEST(ChromaGain801, PairsFollowTheGainRule) {
  cv::RNG rng(12);
  std::vector<u8> luma(32), chroma(32);
  std::vector<u32> table(256);
  for (auto& v : table) v = (u32)rng.uniform(0, 16384);
  for (auto& v : luma) v = (u8)rng.uniform(0, 256);
  for (auto& v : chroma) v = (u8)rng.uniform(0, 256);
  for (int swap : {0, 1})
    for (int shift : {0, 2, 5}) {
      // The call rewrites the pairs in place, so each run gets a fresh copy and the expected
      // values are computed from the untouched chroma.
      std::vector<u8> c = chroma;
      (swap ? HdrGain_ChromaGainPairsSwap801 : HdrGain_ChromaGainPairs801)(0, 32, luma.data(), c.data(), shift,
                                                                          table.data());
      for (int x = 0; x < 32; x += 2) {
        const int v = (int)(table[luma[x]] >> 4);
        // The gain of a pair comes from the luma at its even column. At shift 5, v = 704 gives 64
        // * 128 >> 5 = 256, so s = 0 and both gains are 256: chroma unchanged. A smaller v raises
        // saturation, a larger one lowers it.
        const int s = (((768 - v) * 128) >> shift) - 256;
        // The two bytes of a pair have different strengths, and the swapped variant exchanges them
        // for the opposite byte order.
        const int k1 = swap ? 289 : 365, k2 = swap ? 365 : 289;
        const int g1 = ((s * k1) >> 10) + 256, g2 = ((s * k2) >> 10) + 256;
        EXPECT_EQ(c[x], Sat8((((chroma[x] - 128) * g1) >> 8) + 128));
        EXPECT_EQ(c[x + 1], Sat8((((chroma[x + 1] - 128) * g2) >> 8) + 128));
      }
    }
}

}  // namespace
