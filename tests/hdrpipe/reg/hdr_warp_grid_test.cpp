// Valid area of a grid-driven warp: a zero grid loses the last row and
// column (and one more column when the last block's width leaves a 4-pixel
// group at the edge), and a constant grid gives about the valid area the
// model-driven warp reports for the same translation.
#include <gtest/gtest.h>

#include <vector>

#include "hdrpipe/reg/hdr_warp.h"
#include "hdrpipe/reg/hdr_warp_grid.h"

namespace {

std::vector<float> Grid(int W, int H, int s, float v) {
  const int N = 1 << s;
  return std::vector<float>(static_cast<size_t>((W + N - 1) / N + 1) * ((H + N - 1) / N + 1), v);
}

TEST(HdrWarpGrid, ZeroGridValidArea) {
  struct Case {
    int W, H, s;
  } cases[] = {{37, 29, 4}, {38, 29, 4}, {64, 48, 4}, {65, 33, 5}, {100, 75, 5}};
  for (const Case& c : cases) {
    const std::vector<float> gx = Grid(c.W, c.H, c.s, 0.0f), gy = gx;
    IntRect out = {};
    const IntRect v = HdrWarp_GridValidArea(c.W, c.H, gx.data(), gy.data(), c.s, &out);
    const int N = 1 << c.s, x0 = ((c.W + N - 1) / N - 1) * N;
    const int right = (c.W - 1 - x0) % 4 == 0 ? c.W - 2 : c.W - 1;
    EXPECT_EQ(v.left, 0);
    EXPECT_EQ(v.top, 0);
    EXPECT_EQ(v.right, right) << c.W << "x" << c.H;
    EXPECT_EQ(v.bottom, c.H - 1) << c.W << "x" << c.H;
    EXPECT_EQ(out.right, v.right);
  }
}

TEST(HdrWarpGrid, ConstantGridMatchesModelWarp) {
  const int W = 96, H = 64;
  const double m[4] = {1, 0, 0, 1}, p[2] = {0, 0};
  for (double tx : {3.5, -2.25, 0.75})
    for (double ty : {1.5, -4.5}) {
      const int s = HdrWarp_BlockShift(W);
      const std::vector<float> gx = Grid(W, H, s, static_cast<float>(-tx)), gy = Grid(W, H, s, static_cast<float>(-ty));
      const IntRect v = HdrWarp_GridValidArea(W, H, gx.data(), gy.data(), s, nullptr);
      std::vector<u8> a(W * H, 1), b(W * H, 0);
      ImageFrame src{}, dst{};
      src.uPixFmt = dst.uPixFmt = 0x701;
      src.iWidth = dst.iWidth = W;
      src.iHeight = dst.iHeight = H;
      src.pu8Plane[0] = a.data();
      dst.pu8Plane[0] = b.data();
      src.iPitch[0] = dst.iPitch[0] = W;
      const double t[2] = {tx, ty};
      IntRect w = {};
      HdrWarp_Image(&src, &dst, m, t, p, nullptr, &w);
      // The model warp keeps up to one more column or row at a clipped edge
      // than the block clipping alone.
      EXPECT_NEAR(v.left, w.left, 1) << tx << "," << ty;
      EXPECT_NEAR(v.top, w.top, 1) << tx << "," << ty;
      EXPECT_NEAR(v.right, w.right, 1) << tx << "," << ty;
      EXPECT_NEAR(v.bottom, w.bottom, 1) << tx << "," << ty;
      // The lost border follows the shift's side.
      if (tx > 0) EXPECT_LE(v.right, W - 1 - static_cast<int>(tx));
      if (tx < 0) EXPECT_GE(v.left, static_cast<int>(-tx));
      if (ty < 0) EXPECT_GE(v.top, static_cast<int>(-ty));
    }
}

}  // namespace
