// Cell-grid preparation: the bilinear cell shift against a floor bilinear
// in double and against cv::remap (within 1), the whole-cell and fraction
// rules on each side of a cell step, the unchanged plane for shifts past
// half the grid, the padded planes and the chroma differences.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "hdrfront/stages/hdr_cell_grids.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

struct Cells {
  std::unique_ptr<HdrFrontContext> ctx;
  std::vector<u16> planes;
  int n, m;
  Cells(int cols, int rows) : ctx(new HdrFrontContext()), n(cols), m(rows) {
    ctx->iCellW = ctx->iCellH = 32;
    ctx->iGridCols = n;
    ctx->iGridRows = m;
    ctx->iGridColsPad = n + 2;
    ctx->iGridRowsPad = m + 2;
    ctx->iRefIdx = 0;
    ctx->frameSlotA = 1;
    ctx->frameSlotB = 2;
    planes.assign(static_cast<size_t>(12) * (n + 2) * (m + 2), 0);
    ctx->pu16Grid = planes.data();
  }
  u16* plane(int k) { return planes.data() + static_cast<size_t>(k) * (n + 2) * (m + 2); }
  void Fill(int k, unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < n * m; ++i) plane(k)[i] = static_cast<u16>(rng() % 4000);
  }
};

// Output cell (x, y) samples the source at (x - dx / 32, y - dy / 32); cells
// whose 2 x 2 source block would leave the plane keep their value.
std::vector<u16> RefShift(const u16* src, int n, int m, int dx, int dy) {
  auto whole = [](int d) { return d < 0 ? (-d) / 32 : -((d + 31) / 32); };
  const int ix = whole(dx), iy = whole(dy);
  std::vector<u16> out(src, src + n * m);
  for (int y = std::abs(iy); y < m - 1 - std::abs(iy); ++y)
    for (int x = std::abs(ix); x < n - 1 - std::abs(ix); ++x) {
      const double px = x - dx / 32.0, py = y - dy / 32.0;
      const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
      const double ax = px - x0, ay = py - y0;
      auto at = [&](int xx, int yy) { return static_cast<double>(src[yy * n + xx]); };
      const int x1 = std::min(x0 + 1, n - 1), y1 = std::min(y0 + 1, m - 1);
      const double v = (1 - ax) * (1 - ay) * at(x0, y0) + ax * (1 - ay) * at(x1, y0) + (1 - ax) * ay * at(x0, y1) +
                       ax * ay * at(x1, y1);
      out[y * n + x] = static_cast<u16>(std::floor(v + 1e-9));
    }
  return out;
}

TEST(CellGrids, ShiftMatchesFloorBilinearAndRemap) {
  const int shifts[][2] = {{0, 0}, {32, 0}, {40, 0}, {-40, 0}, {31, 33}, {-1, 1}, {-64, 65}, {7, -100}, {95, 96}};
  for (const auto& s : shifts) {
    Cells c(23, 17);
    c.Fill(1, 9);
    const std::vector<u16> src(c.plane(1), c.plane(1) + 23 * 17);
    const std::vector<u16> want = RefShift(src.data(), 23, 17, s[0], s[1]);
    ASSERT_EQ(HdrGrid_ShiftBilinear16(0, c.ctx.get(), reinterpret_cast<i16*>(c.plane(1)), s[0], s[1]), 0);
    cv::Mat in(17, 23, CV_32F), mx(17, 23, CV_32F), my(17, 23, CV_32F), out;
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        in.at<float>(y, x) = src[y * 23 + x];
        mx.at<float>(y, x) = x - s[0] / 32.0f;
        my.at<float>(y, x) = y - s[1] / 32.0f;
      }
    cv::remap(in, out, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    for (int i = 0; i < 23 * 17; ++i) {
      ASSERT_EQ(c.plane(1)[i], want[i]) << s[0] << "," << s[1] << " at " << i;
      if (want[i] != src[i] || (s[0] == 0 && s[1] == 0))
        EXPECT_NEAR(c.plane(1)[i], out.at<float>(i / 23, i % 23), 1.0) << s[0] << "," << s[1];
    }
  }
}

TEST(CellGrids, ShiftWholeCellsAndFractions) {
  // dx = 32 is an exact one-cell move: output x takes source x - 1.
  Cells c(10, 8);
  c.Fill(1, 4);
  const std::vector<u16> src(c.plane(1), c.plane(1) + 80);
  HdrGrid_ShiftBilinear16(0, c.ctx.get(), reinterpret_cast<i16*>(c.plane(1)), 32, 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 1; x < 8; ++x) EXPECT_EQ(c.plane(1)[y * 10 + x], src[y * 10 + x - 1]) << x << "," << y;
  // dx = 40: sources x - 2 (weight 8) and x - 1 (weight 24), dy = 0.
  Cells d(10, 8);
  d.Fill(1, 4);
  HdrGrid_ShiftBilinear16(0, d.ctx.get(), reinterpret_cast<i16*>(d.plane(1)), 40, 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 2; x < 7; ++x)
      EXPECT_EQ(d.plane(1)[y * 10 + x], (src[y * 10 + x - 2] * 8 + src[y * 10 + x - 1] * 24) * 32 >> 10);
  // 2 |iy| >= m - 1 leaves the plane as it was: m = 8, dy = 97 gives iy = -4
  // (2 * 4 >= 7), dy = 96 gives iy = -3 (6 < 7) and moves.
  for (int dy : {97, 96}) {
    Cells e(10, 8);
    e.Fill(1, 4);
    HdrGrid_ShiftBilinear16(0, e.ctx.get(), reinterpret_cast<i16*>(e.plane(1)), 0, dy);
    const bool same = std::equal(src.begin(), src.end(), e.plane(1));
    EXPECT_EQ(same, dy == 97) << dy;
  }
  {
    vltest::AllocFailure af(1);
    EXPECT_EQ(HdrGrid_ShiftBilinear16(0, c.ctx.get(), reinterpret_cast<i16*>(c.plane(1)), 32, 0), 4);
  }
}

TEST(CellGrids, PrepareShiftsPadsAndSubtracts) {
  for (int guard : {0, 1}) {
    Cells c(9, 7);
    for (int k : {0, 1, 2, 3, 4, 8, 9}) c.Fill(k, 20 + k);
    c.ctx->guardEnabled = guard;
    const int X = 11, Y = 9;
    std::vector<std::vector<u16>> before(12);
    for (int k = 0; k < 12; ++k) before[k].assign(c.plane(k), c.plane(k) + 9 * 7);
    ASSERT_EQ(HdrFuse_PrepareCellGrids(0, c.ctx.get(), 40, -8, -33, 16), 0);
    const std::vector<u16> shiftedA = RefShift(before[1].data(), 9, 7, 40, -8);
    const std::vector<u16> shiftedB = RefShift(before[2].data(), 9, 7, -33, 16);
    EXPECT_TRUE(std::equal(shiftedA.begin(), shiftedA.end(), c.plane(1)));
    EXPECT_TRUE(std::equal(shiftedB.begin(), shiftedB.end(), c.plane(2)));
    auto padded = [&](const std::vector<u16>& p, int x, int y) {
      const int sx = std::min(std::max(x - 1, 0), 8), sy = std::min(std::max(y - 1, 0), 6);
      return p[sy * 9 + sx];
    };
    const std::vector<u16> chromaA = RefShift(before[8].data(), 9, 7, 40, -8);
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) {
        const int i = y * X + x;
        EXPECT_EQ(c.plane(5)[i], padded(shiftedA, x, y));
        EXPECT_EQ(c.plane(6)[i], padded(before[0], x, y));
        EXPECT_EQ(c.plane(7)[i], c.plane(6)[i]);
        EXPECT_EQ(c.plane(3)[i], padded(before[3], x, y));
        const u16 a8 = padded(chromaA, x, y);
        EXPECT_EQ(c.plane(8)[i], guard ? static_cast<u16>(a8 - padded(before[3], x, y)) : a8);
      }
    EXPECT_EQ(c.ctx->shadowOffsetGridA, reinterpret_cast<const i16*>(c.plane(5)));
    EXPECT_EQ(c.ctx->corrGridAux, reinterpret_cast<const i16*>(c.plane(6)));
    EXPECT_EQ(c.ctx->highlightOffsetGrid, reinterpret_cast<const i16*>(c.plane(7)));
    EXPECT_EQ(c.ctx->refChromaGrid1, reinterpret_cast<const i16*>(c.plane(4)));
    EXPECT_EQ(c.ctx->chromaOffsetGrid1, reinterpret_cast<const i16*>(c.plane(9)));
  }
  // No memory for the scratch plane: 4, only the first three pointers set;
  // a shift without memory: 4.
  for (long nth : {1, 2}) {
    Cells c(9, 7);
    vltest::AllocFailure af(nth);
    EXPECT_EQ(HdrFuse_PrepareCellGrids(0, c.ctx.get(), 40, 0, 0, 0), 4) << nth;
    EXPECT_NE(c.ctx->shadowOffsetGridA, nullptr);
    EXPECT_EQ(c.ctx->refChromaGrid0 == nullptr, nth == 1);
  }
}

TEST(CellGrids, SubtractWrapsModulo16Bits) {
  std::vector<u16> a = {1, 5, 0, 65535}, b = {0, 9, 7, 0};
  HdrGrid_Subtract16(a.data(), b.data(), 2, 2);
  EXPECT_EQ(b, (std::vector<u16>{65535, 4, 7, 1}));
  std::vector<u16> c = {3, 3};
  HdrGrid_Subtract16(a.data(), c.data(), 2, 0);
  EXPECT_EQ(c, (std::vector<u16>{3, 3}));
}


// The regrid entry on a one-frame context (the threshold set-up then only
// sets the luma shift): block grid from the first frame and the block size,
// the preparation with the stored shifts in their (dxA, dxB, dyA, dyB)
// order, three fresh cleared weight grids replacing (and freeing) the old.
struct Regrid {
  std::vector<unsigned char> block = std::vector<unsigned char>(4u << 20);
  MemHandle mem = MMemMgrCreate(block.data(), block.size());
  Cells c{9, 7};
  ImageFrame frame{};
  std::vector<std::vector<u16>> before = std::vector<std::vector<u16>>(12);
  Regrid(int w, int h) {
    for (int k : {0, 1, 2, 3, 4, 8, 9}) c.Fill(k, 40 + k);
    for (int k = 0; k < 12; ++k) before[k].assign(c.plane(k), c.plane(k) + 9 * 7);
    frame.iWidth = w;
    frame.iHeight = h;
    c.ctx->pSrcFrames = &frame;
    c.ctx->iFrameCount = 1;
    c.ctx->aiStageConst[0] = 256;
    const i32 g[4] = {40, -33, -8, 16};
    for (int k = 0; k < 4; ++k) c.ctx->stGridShift[k] = g[k];
    c.ctx->alignSampleMode = 7;
  }
  ~Regrid() {
    for (const i16* g : {c.ctx->weightGridRef, c.ctx->weightGridA, c.ctx->weightGridB})
      if (g) MMemFree(mem, const_cast<i16*>(g));
    MMemMgrDestroy(mem);
  }
  size_t Used() const {
    size_t used = 0, largest = 0;
    MMemMgrGetInfo(mem, &used, &largest);
    return used;
  }
  void PlantOldGrids() {
    for (const i16** g : {&c.ctx->weightGridRef, &c.ctx->weightGridA, &c.ctx->weightGridB}) {
      i16* p = static_cast<i16*>(MMemAlloc(mem, 11 * 9 * sizeof(i16)));
      for (int i = 0; i < 11 * 9; ++i) p[i] = 99;
      *g = p;
    }
  }
};

TEST(CellGrids, RegridStageUsesStoredShiftsAndGivesFreshGrids) {
  struct Case {
    int w, h, B, gw, gh;
  } cases[] = {{600, 300, 256, 5, 4}, {512, 256, 256, 4, 3}, {513, 257, 256, 5, 4}, {600, 300, 0, 2, 2}};
  for (const Case& k : cases) {
    Regrid r(k.w, k.h);
    r.c.ctx->aiStageConst[0] = k.B;
    r.PlantOldGrids();
    const size_t used = r.Used();
    ASSERT_EQ(HdrFuse_RegridStage(r.mem, r.c.ctx.get()), 0);
    EXPECT_EQ(r.Used(), used) << "old grids freed, as many new ones obtained";
    EXPECT_EQ(r.c.ctx->blockGridWidth, k.gw) << k.w;
    EXPECT_EQ(r.c.ctx->blockGridHeight, k.gh) << k.h;
    EXPECT_EQ(r.c.ctx->expShift, 2);
    EXPECT_EQ(r.c.ctx->alignSampleMode, 0);
    EXPECT_EQ(r.c.ctx->alignCodeBitmaps, 1);
    const std::vector<u16> shiftedA = RefShift(r.before[1].data(), 9, 7, 40, -8);
    const std::vector<u16> shiftedB = RefShift(r.before[2].data(), 9, 7, -33, 16);
    EXPECT_TRUE(std::equal(shiftedA.begin(), shiftedA.end(), r.c.plane(1)));
    EXPECT_TRUE(std::equal(shiftedB.begin(), shiftedB.end(), r.c.plane(2)));
    EXPECT_EQ(r.c.ctx->chromaOffsetGrid0, reinterpret_cast<const i16*>(r.c.plane(8)));
    for (const i16* g : {r.c.ctx->weightGridRef, r.c.ctx->weightGridA, r.c.ctx->weightGridB}) {
      ASSERT_NE(g, nullptr);
      for (int i = 0; i < 11 * 9; ++i) ASSERT_EQ(g[i], 0);
    }
  }
}

TEST(CellGrids, RegridStageFailures) {
  {
    Regrid r(600, 300);
    r.c.ctx->pSrcFrames = nullptr;
    EXPECT_EQ(HdrFuse_RegridStage(r.mem, r.c.ctx.get()), 2);
  }
  {
    // Three frames without histograms: the threshold set-up's 4, no grids.
    Regrid r(600, 300);
    r.c.ctx->iFrameCount = 3;
    EXPECT_EQ(HdrFuse_RegridStage(r.mem, r.c.ctx.get()), 4);
    EXPECT_EQ(r.c.ctx->weightGridRef, nullptr);
    EXPECT_EQ(r.c.ctx->alignSampleMode, 7);
  }
  // Allocation 1..5 belong to the preparation (scratch plane, four shifts),
  // 6..8 to the weight grids: 4 every time, the old grids kept, nothing left
  // allocated beyond them.
  for (long nth = 1; nth <= 8; ++nth) {
    Regrid r(600, 300);
    r.PlantOldGrids();
    const i16* old = r.c.ctx->weightGridA;
    const size_t used = r.Used();
    {
      vltest::AllocFailure af(nth);
      EXPECT_EQ(HdrFuse_RegridStage(r.mem, r.c.ctx.get()), 4) << nth;
    }
    EXPECT_EQ(r.c.ctx->weightGridA, old) << nth;
    EXPECT_EQ(r.c.ctx->weightGridA[0], 99) << nth;
    EXPECT_EQ(r.c.ctx->alignSampleMode, 0) << nth;
    EXPECT_EQ(r.Used(), used) << nth;
  }
}

}  // namespace
