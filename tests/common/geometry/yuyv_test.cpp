/*
 * Checks the YUYV resizers, the YUYV decimation and the area downscale against small integer
 * models written out in the test. For the resizers, Corner turns each axis into source positions
 * and weights once per size, and Luma blends four samples from two such maps. Chroma is expected
 * as a plain pick at the same positions, never as a blend, so one pair of maps serves every plane.
 * The decimation is compared with directly indexed source bytes, and the downscale with block sums
 * between the limits from Borders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/imgprim_downscale.h"
#include "common/imgprim_resize_yuyv.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

// The corner-aligned mapping written from its rule: 16.16 step n / m, a
// position reaching n - 1 pinned to n - 2 and continued from there; left
// (or upper) weight ((i0 + 1) - pos) in 1/256.
struct Map {
  // One entry per destination index. i0 + 1 is also a valid source index, since pinning keeps i0
  // at n - 2 or below; w runs from 0 to 256.
  std::vector<int> i0, w;
};
// Needs n >= 2 and m > 0. Corner(4, 8) steps by 32768: index 6 reaches 3 << 16 and is pinned to 2
// << 16, giving i0 = 2 and w = 256, and index 7 goes on from there with i0 = 2 and w = 128. The
// step is truncated, so positions are accumulated and not computed afresh from i.
Map Corner(int n, int m) {
  Map r;
  const int step = static_cast<int>((static_cast<long long>(n) << 16) / m);
  int pos = 0;
  for (int i = 0; i < m; ++i) {
    if (pos >= ((n - 1) << 16)) pos = (n - 2) << 16;
    const int i0 = pos >> 16;
    r.i0.push_back(i0);
    r.w.push_back((((i0 + 1) << 16) - pos) >> 8);
    pos += step;
  }
  return r;
}

// Bilinear luma of a plane given through at(x, y).
template <class At>
int Luma(At at, const Map& mx, const Map& my, int x, int y) {
  // The weights of each axis add up to 256, so the full sum is scaled by 65536 and is cut only
  // once, at the end. Halfway between 10 and 13 in a row, with equal rows, a = b = 2944 and the
  // result is 11, not 12. The largest sum, 255 * 65536, fits 32 bits.
  const int x0 = mx.i0[x], wl = mx.w[x], y0 = my.i0[y], wt = my.w[y];
  const unsigned a = wl * at(x0, y0) + (256 - wl) * at(x0 + 1, y0);
  const unsigned b = wl * at(x0, y0 + 1) + (256 - wl) * at(x0 + 1, y0 + 1);
  return static_cast<int>((wt * a + (256 - wt) * b) >> 16);
}

class Yuyv : public vltest::PathTest {};

TEST_P(Yuyv, LumaAndPlanarForms) {
  // The sizes cover shrinking, enlarging from an odd source width, and a plain copy size. The
  // destination width is forced even (13 becomes 12) because two pixels share one chroma pair.
  for (auto sz : {std::vector<int>{20, 9, 13, 7}, std::vector<int>{33, 20, 66, 41}, std::vector<int>{40, 16, 40, 16}}) {
    const int sw = sz[0], sh = sz[1], dw = sz[2] & ~1, dh = sz[3];
    SCOPED_TRACE(::testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
    // Four bytes hold two pixels, so an odd width still takes a whole group: 33 pixels need 17
    // groups, 68 bytes, and 4 bytes of row padding make 72.
    const int sp = 4 * ((sw + 1) / 2) + 4;
    const std::vector<u8> src = vltest::RandomBytes(sp * sh, sw + dh);
    auto Y = [&](int x, int y) { return static_cast<int>(src[y * sp + 2 * x]); };
    const Map mx = Corner(sw, dw), my = Corner(sh, dh);
    // 12 bytes per destination column is the smallest scratch size accepted; the refusal at the
    // end of this test passes one byte less.
    std::vector<u8> work(12 * dw), luma(dw * dh);
    ASSERT_EQ(ImgPrim_ResizeYuyvLuma(work.data(), static_cast<i32>(work.size()), src.data(), sw, sh, sp, luma.data(), dw,
                                     dh, dw),
              0);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) ASSERT_EQ(luma[y * dw + x], Luma(Y, mx, my, x, y)) << x << "," << y;
    if (sw == dw && sh == dh) {
      // Equal sizes: the last column and row repeat column and row n - 2.
      for (int x = 0; x < dw - 1; ++x) EXPECT_EQ(luma[x], Y(x, 0));
      // With 40 columns, position 39 is pinned to 38 with the full weight of 256, so column 39 of
      // the source is never used.
      EXPECT_EQ(luma[dw - 1], Y(sw - 2, 0));
      EXPECT_EQ(luma[(dh - 1) * dw], Y(0, sh - 2));
    }
    // Planar 4:2:2 and 4:2:0: chroma of the pair at the pinned position of
    // each even column, from source row y0.
    std::vector<u8> w9((4 * dw + dw / 2) * 2), py(dw * dh), pu(dw / 2 * dh, 1), pv(dw / 2 * dh, 1);
    for (bool is420 : {false, true}) {
      const auto fn = is420 ? ImgPrim_ResizeYuyvToPlanar420 : ImgPrim_ResizeYuyvToPlanar422;
      ASSERT_EQ(fn(w9.data(), static_cast<i32>(w9.size()), src.data(), sw, sh, sp, py.data(), pu.data(), pv.data(), dw,
                   dh, dw, dw / 2, dw / 2),
                0);
      EXPECT_EQ(py, luma);
      // Counts written chroma rows apart from y. In the 4:2:0 form a height of 7 takes destination
      // rows 0, 2, 4 and 6 into chroma rows 0 to 3.
      int cr = 0;
      for (int y = 0; y < dh; ++y) {
        if (is420 && (y & 1)) continue;
        for (int k = 0; k < dw / 2; ++k) {
          // Byte offset of the four-byte group that holds the luma position: i0 = 5 lies in pair
          // 2, so g = 8, with U at byte 9 and V at byte 11.
          const int g = 4 * (mx.i0[2 * k] >> 1);
          ASSERT_EQ(pu[cr * (dw / 2) + k], src[my.i0[y] * sp + g + 1]) << is420 << " " << k << "," << y;
          ASSERT_EQ(pv[cr * (dw / 2) + k], src[my.i0[y] * sp + g + 3]) << is420 << " " << k << "," << y;
        }
        ++cr;
      }
    }
  }
  std::vector<u8> work(12 * 8), out(64), src(4 * 16);
  EXPECT_EQ(ImgPrim_ResizeYuyvLuma(work.data(), 12 * 8 - 1, src.data(), 4, 4, 8, out.data(), 8, 8, 8), IMGPRIM_ERR_UNSUPPORTED);
  // The scratch size is sufficient here, so the status can come only from the null source.
  EXPECT_EQ(ImgPrim_ResizeYuyvLuma(work.data(), 12 * 8, nullptr, 4, 4, 8, out.data(), 8, 8, 8), IMGPRIM_ERR_NULL);
}

TEST_P(Yuyv, FromTwoPlaneAndTo803) {
  // 0x802 -> 0x501: pairs (V0, U0), (V1, U1) of a 4 x 2 frame land as U0, V0, U1, V1.
  vltest::OwnedFrame nv = vltest::MakeFrame(0x802, 4, 2, 1), yu = vltest::MakeFrame(0x501, 4, 2, 2);
  std::vector<u8> work((4 * 4 + 2) * 2);
  ASSERT_EQ(ImgPrim_ResizeNv21ToYuyv(&nv.frame, &yu.frame, work.data(), static_cast<i32>(work.size())), 0);
  // A frame two rows high has a single chroma row, so both output rows are checked against the
  // same four bytes.
  const u8* c = nv.frame.pu8Plane[1];
  for (int r = 0; r < 2; ++r) {
    const u8* o = yu.frame.pu8Plane[0] + r * yu.frame.iPitch[0];
    EXPECT_TRUE(o[1] == c[1] && o[3] == c[0] && o[5] == c[3] && o[7] == c[2]) << r;
  }
  // Works on a copy of the frame description, so nv.frame keeps its width of 4 and only the odd
  // width differs from the call that succeeded.
  ImageFrame odd = nv.frame;
  odd.iWidth = 5;
  EXPECT_EQ(ImgPrim_ResizeNv21ToYuyv(&odd, &yu.frame, work.data(), static_cast<i32>(work.size())), IMGPRIM_ERR_UNSUPPORTED);
  // A larger resize against the mapping.
  vltest::OwnedFrame s = vltest::MakeFrame(0x802, 30, 18, 3), d = vltest::MakeFrame(0x501, 44, 25, 4);
  std::vector<u8> w2((4 * 44 + 22) * 2);
  ASSERT_EQ(ImgPrim_ResizeNv21ToYuyv(&s.frame, &d.frame, w2.data(), static_cast<i32>(w2.size())), 0);
  const Map mx = Corner(30, 44), my = Corner(18, 25);
  auto Y = [&](int x, int y) { return static_cast<int>(s.frame.pu8Plane[0][y * s.frame.iPitch[0] + x]); };
  for (int y = 0; y < 25; ++y) {
    const u8* o = d.frame.pu8Plane[0] + y * d.frame.iPitch[0];
    // The chroma plane has half the luma rows, so the upper luma row is halved: luma row 5 reads
    // chroma row 2.
    const u8* cr = s.frame.pu8Plane[1] + (my.i0[y] >> 1) * s.frame.iPitch[1];
    for (int x = 0; x < 44; ++x) ASSERT_EQ(o[2 * x], Luma(Y, mx, my, x, y)) << x << "," << y;
    for (int k = 0; k < 22; ++k) {
      // Rounds down to the start of a pair, where V comes before U. Luma position 5 gives off = 4,
      // and the bytes change places on the way into the U, V order of the output.
      const int off = mx.i0[2 * k] & ~1;
      ASSERT_EQ(o[4 * k + 1], cr[off + 1]);
      ASSERT_EQ(o[4 * k + 3], cr[off]);
    }
  }
  // 0x501 -> 0x803.
  vltest::OwnedFrame p = vltest::MakeFrame(0x501, 26, 12, 5), q = vltest::MakeFrame(0x803, 38, 15, 6);
  std::vector<u8> w3(10 * 38);
  ASSERT_EQ(ImgPrim_Resize501To803(w3.data(), static_cast<i32>(w3.size()), &p.frame, &q.frame), 0);
  const Map px = Corner(26, 38), py = Corner(12, 15);
  auto PY = [&](int x, int y) { return static_cast<int>(p.frame.pu8Plane[0][y * p.frame.iPitch[0] + 2 * x]); };
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 38; ++x) {
      ASSERT_EQ(q.frame.pu8Plane[0][y * q.frame.iPitch[0] + x], Luma(PY, px, py, x, y));
      if (x & 1) continue;
      // Each destination row has its own chroma row here, so y is not halved. The step is 44840,
      // so x = 2 falls on source column 1 and group 0, and x = 4 on column 2 and group 4.
      const int g = 4 * (px.i0[x] >> 1);
      ASSERT_EQ(q.frame.pu8Plane[1][y * q.frame.iPitch[1] + x], p.frame.pu8Plane[0][py.i0[y] * p.frame.iPitch[0] + g + 1]);
      ASSERT_EQ(q.frame.pu8Plane[1][y * q.frame.iPitch[1] + x + 1], p.frame.pu8Plane[0][py.i0[y] * p.frame.iPitch[0] + g + 3]);
    }
  ImageFrame wrong = p.frame;
  wrong.uPixFmt = 0x802;
  EXPECT_EQ(ImgPrim_Resize501To803(w3.data(), static_cast<i32>(w3.size()), &wrong, &q.frame), IMGPRIM_ERR_UNSUPPORTED);
}

// Decimation: rows 0 .. h/2 - 1 from the even source rows, the columns up to
// the right bound inclusive, also when that bound is odd.
TEST_P(Yuyv, DecimationKeepsTheLastColumn) {
  // Every fourth pixel of every second row is kept, which is 8 bytes apart in the source. Luma and
  // both chroma planes therefore come out equally large, 4 x 2 for this 16 x 4 image.
  const int w = 16, h = 4, sp = 2 * w;
  const std::vector<u8> src = vltest::RandomBytes(sp * h, 7);
  std::vector<u8> y(2 * 4, 0), u(2 * 4, 0), v(2 * 4, 0);
  ASSERT_EQ(ImgPrim_DecimateYuyvToPlanes(src.data(), sp, w, h, y.data(), 4, u.data(), 4, v.data(), 4, nullptr), 0);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(y[r * 4 + c], src[2 * r * sp + 8 * c]) << r << "," << c;
      EXPECT_EQ(u[r * 4 + c], src[2 * r * sp + 8 * c + 1]);
      EXPECT_EQ(v[r * 4 + c], src[2 * r * sp + 8 * c + 3]);
    }
  // A wide image (vector groups) and a rectangle with an odd right edge.
  const int W = 160, H = 10, SP = 2 * W + 6;
  const std::vector<u8> big = vltest::RandomBytes(SP * H, 8);
  std::vector<u8> by(5 * 40, 0), bu(5 * 40, 0), bv(5 * 40, 0);
  // The rectangle is in destination samples and both ends are included. The odd left edge 3 is
  // widened down to 2, while the right edge 27 stays.
  const IntRect r{3, 1, 27, 3};
  ASSERT_EQ(ImgPrim_DecimateYuyvToPlanes(big.data(), SP, W, H, by.data(), 40, bu.data(), 40, bv.data(), 40, &r), 0);
  for (int rr = 0; rr < 5; ++rr)
    for (int c = 0; c < 40; ++c) {
      // Samples outside must still hold the initial 0, which shows that nothing is written beyond
      // the rectangle.
      const bool in = rr >= 1 && rr <= 3 && c >= 2 && c <= 27;
      ASSERT_EQ(by[rr * 40 + c], in ? big[2 * rr * SP + 8 * c] : 0) << rr << "," << c;
      ASSERT_EQ(bv[rr * 40 + c], in ? big[2 * rr * SP + 8 * c + 3] : 0) << rr << "," << c;
    }
  EXPECT_EQ(ImgPrim_DecimateYuyvToPlanes(nullptr, sp, w, h, y.data(), 4, u.data(), 4, v.data(), 4, nullptr), IMGPRIM_ERR_NULL);
}

VL_INSTANTIATE_PATHS(Yuyv);

// --- area downscale ----------------------------------------------------------------------

// Block means with the borders trunc(i s) and the source size at the end.
std::vector<int> Borders(int n, int m) {
  // Block i covers b[i] up to but not including b[i + 1]. For 60 to 40 the limits start 0, 1, 3,
  // 4, 6, so blocks are one and two samples wide in turn; with n >= m none is empty. Setting b[m]
  // to n keeps rounding from dropping the last samples.
  std::vector<int> b(m + 1);
  const double s = static_cast<double>(n) / m;
  for (int i = 0; i < m; ++i) b[i] = static_cast<int>(i * s);
  b[m] = n;
  return b;
}

TEST(DownscaleArea, BlocksAnchoredAtTheirStartAndNeverEmpty) {
  // 64 -> 32: pixel (0, 0) is the mean of columns and rows 0..1, (31, 31) of 62..63.
  vltest::OwnedFrame s = vltest::MakeFrame(0x802, 64, 64, 1), d = vltest::MakeFrame(0x802, 32, 32, 2);
  ASSERT_EQ(ImgPrim_DownscaleArea802(&s.frame, &d.frame), 0);
  auto S = [&](int x, int y) { return static_cast<int>(s.frame.pu8Plane[0][y * s.frame.iPitch[0] + x]); };
  EXPECT_EQ(d.frame.pu8Plane[0][0], (S(0, 0) + S(1, 0) + S(0, 1) + S(1, 1)) / 4);
  EXPECT_EQ(d.frame.pu8Plane[0][31 * d.frame.iPitch[0] + 31], (S(62, 62) + S(63, 62) + S(62, 63) + S(63, 63)) / 4);
  // Ratios of 20, 10, 3 and a vertical ratio of 1.5: every sample is the
  // block mean (the reciprocal variants within one level), every chroma pair
  // of the destination is written from a non-empty block.
  const struct {
    int sw, sh, dw, dh;
  } cases[] = {{400, 30, 20, 10}, {200, 40, 20, 20}, {96, 48, 32, 32}, {60, 45, 40, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    vltest::OwnedFrame a = vltest::MakeFrame(0x802, c.sw, c.sh, 3), b = vltest::MakeFrame(0x802, c.dw, c.dh, 4, 0);
    // Cleared so that a chroma pair that is never written reads 0 instead of leftover bytes.
    for (auto& byte : b.storage[1]) byte = 0;
    ASSERT_EQ(ImgPrim_DownscaleArea802(&a.frame, &b.frame), 0);
    const std::vector<int> bx = Borders(c.sw, c.dw), by = Borders(c.sh, c.dh);
    int exact = 0, total = 0;
    for (int j = 0; j < c.dh; ++j)
      for (int i = 0; i < c.dw; ++i) {
        long sum = 0, n = 0;
        for (int y = by[j]; y < by[j + 1]; ++y)
          for (int x = bx[i]; x < bx[i + 1]; ++x, ++n) sum += a.frame.pu8Plane[0][y * a.frame.iPitch[0] + x];
        const int want = static_cast<int>(sum / n), got = b.frame.pu8Plane[0][j * b.frame.iPitch[0] + i];
        ASSERT_LE(std::abs(got - want), 1) << i << "," << j;
        exact += got == want;
        ++total;
        if ((j & 1) || (i & 1)) continue;
        // Chroma: source chroma rows of this destination row, at least one.
        int q0 = by[j] >> 1, q1 = std::max(by[j + 1] >> 1, q0 + 1);
        // Only the luma rows of the even destination row choose the chroma rows. For 45 to 30, row
        // 4 covers luma row 6 alone; 6 and 7 both halve to 3, so the range is widened to chroma
        // row 3. The cap keeps q inside the chroma plane.
        q1 = std::min(q1, c.sh / 2);
        long cs = 0, cn = 0;
        // One chroma pair spans two destination columns, hence bx[i + 2], which exists because i
        // and the width are even. Both limits are rounded down to pair starts: for 60 to 40, i = 2
        // averages the bytes at 2 and 4.
        for (int q = q0; q < q1; ++q)
          for (int x = bx[i] & ~1; x < (bx[i + 2] & ~1); x += 2, ++cn) cs += a.frame.pu8Plane[1][q * a.frame.iPitch[1] + x];
        ASSERT_GT(cn, 0);
        ASSERT_LE(std::abs(b.frame.pu8Plane[1][(j / 2) * b.frame.iPitch[1] + i] - static_cast<int>(cs / cn)), 1) << i << "," << j;
      }
    // One level of tolerance alone would let a constant offset pass, so more than nine samples in
    // ten must match exactly.
    EXPECT_GT(exact, total * 9 / 10);
  }
  // Refusals.
  vltest::OwnedFrame same = vltest::MakeFrame(0x802, 64, 32, 5);
  // The height is halved but the width stays at 64, and that is enough for a refusal.
  EXPECT_EQ(ImgPrim_DownscaleArea802(&s.frame, &same.frame), IMGPRIM_ERR_UNSUPPORTED);
  ImageFrame nv12 = s.frame;
  nv12.uPixFmt = 0x801;
  EXPECT_EQ(ImgPrim_DownscaleArea802(&nv12, &d.frame), IMGPRIM_ERR_UNSUPPORTED);
  {
    // The same two frames succeeded at the start of the test, so the status stems from the failed
    // allocation.
    vltest::AllocFailure fail(1);
    EXPECT_EQ(ImgPrim_DownscaleArea802(&s.frame, &d.frame), IMGPRIM_ERR_NOMEM);
  }
}

}  // namespace
