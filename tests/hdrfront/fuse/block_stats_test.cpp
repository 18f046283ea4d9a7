// Block tiles, cell statistics, bright-cell masks and tile pasting against
// loops written from the rules, with a case on each side of every limit.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "hdrfront/fuse/hdr_block_stats.h"
#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"

namespace {

// A context from HdrFront_Create whose buffers that Destroy releases (the
// cell planes, the tile statistics) come from the heap handle.
struct Destroyer {
  void operator()(HdrFrontContext* c) const { HdrFront_Destroy(0, c); }
};

// ASSERT_* needs a void function, so a failed create is reported with EXPECT and the pointer is
// returned either way.
HdrFrontContext* Created() {
  HdrFrontContext* c = nullptr;
  EXPECT_EQ(HdrFront_Create(0, 0, &c), 0);
  return c;
}

// Hand-built context for a cols x rows cell grid. Planes and tileMin come from MMemAlloc because
// Destroy releases them; the vectors stay owned by Grid and the context only borrows their data.
// The context is the first member, so it is destroyed last, after the vectors.
struct Grid {
  std::unique_ptr<HdrFrontContext, Destroyer> c{Created()};
  u16* planes = nullptr;
  i16* tileMin = nullptr;
  std::vector<i16> chroma0, chroma1;
  std::vector<std::vector<i16>> tiles;
  Grid(int cols, int rows) {
    c->iGridCols = cols;
    c->iGridRows = rows;
    c->iGridColsPad = cols + 2;
    c->iGridRowsPad = rows + 2;
    // Blocks are 8 cells wide, rounded up, plus 2: 13 columns give 2 + 2 = 4.
    c->blockGridWidth = (cols + 7) / 8 + 2;
    // Three different slots, with the reference in the middle, so a mix-up of planes shows in the
    // tiles.
    c->frameSlotA = 0;
    c->frameSlotB = 2;
    c->iRefIdx = 1;
    // Every plane has room for a one-cell border, but the tests read the u16 planes packed at cols
    // per row and only the chroma grids at cols + 2.
    const size_t plane = size_t(cols + 2) * (rows + 2);
    std::mt19937 rng(cols * 31 + rows);
    planes = static_cast<u16*>(MMemAlloc(0, 3 * plane * sizeof(u16)));
    for (size_t i = 0; i < 3 * plane; ++i) planes[i] = static_cast<u16>(rng() % 256);
    chroma0.resize(plane);
    chroma1.resize(plane);
    for (auto& v : chroma0) v = static_cast<i16>(int(rng() % 61) - 30);
    for (auto& v : chroma1) v = static_cast<i16>(int(rng() % 61) - 30);
    tileMin = static_cast<i16*>(MMemAlloc(0, 64 * sizeof(i16)));
    // Zero keeps tileMin below the threshold, so only the cells can raise the flag until a test
    // sets it.
    for (int i = 0; i < 64; ++i) tileMin[i] = 0;
    c->pu16Grid = planes;
    c->chromaOffsetGrid0 = chroma0.data();
    c->chromaOffsetGrid1 = chroma1.data();
    c->tileMin = tileMin;
    // 0x5555 lies outside both the 0..255 samples and the -30..30 chroma, so an element that is
    // never written fails the compare.
    tiles.assign(10, std::vector<i16>(64, 0x5555));
    for (int k = 0; k < 5; ++k) {
      c->tileBufs0[k] = tiles[k].data();
      c->tileBufs1[k] = tiles[5 + k].data();
    }
    c->fuseThresholds[1] = 100;
  }
};

// 13 x 10 cells do not divide by 8: the second block column holds 5 real columns and the second
// block row 2 real rows. The rest of those tiles must be zero.
TEST(BlockTiles, CopiesCellsAndFlagsBrightBlocks) {
  Grid g(13, 10);
  for (int half : {0, 1}) {
    for (int r = 0; r < 2; ++r)
      for (int cb = 0; cb < 2; ++cb) {
        u32 flag = 7;
        ASSERT_EQ(HdrFront_PrepareBlockTiles(g.c.get(), 8, 8, cb, r, &flag, half), VL_OK);
        const size_t plane = size_t(15) * 12;
        for (int i = 0; i < 8; ++i)
          for (int j = 0; j < 8; ++j) {
            const int cr = r * 8 + i, cc = cb * 8 + j;
            const bool in = cr < 10 && cc < 13;
            // For cell row 9, column 12, e = 9 * 13 + 12 = 129 in the packed plane and b = 10 * 15
            // + 13 = 163 in the bordered chroma grid. Both are used only when the cell is inside.
            const size_t e = size_t(cr) * 13 + cc, b = size_t(cr + 1) * 15 + cc + 1;
            const int t = i * 8 + j;
            const auto& T = g.tiles;
            // Tile order is reference, slot A, slot B, then the two chroma grids; half selects the
            // second set of five buffers.
            ASSERT_EQ(T[5 * half + 0][t], in ? i16(g.planes[plane * 1 + e]) : 0);
            ASSERT_EQ(T[5 * half + 1][t], in ? i16(g.planes[plane * 0 + e]) : 0);
            ASSERT_EQ(T[5 * half + 2][t], in ? i16(g.planes[plane * 2 + e]) : 0);
            ASSERT_EQ(T[5 * half + 3][t], in ? g.chroma0[b] : 0);
            ASSERT_EQ(T[5 * half + 4][t], in ? g.chroma1[b] : 0);
          }
      }
  }
}

// 61 reference cells above the bright threshold flag the block, 60 do not;
// a tileMin above it flags any block; equal to it does not.
TEST(BlockTiles, BrightFlagLimits) {
  struct Case {
    int bright, tileMin;
    u32 want;
  } cases[] = {{61, 0, 1}, {60, 0, 0}, {64, 0, 1}, {0, 101, 1}, {0, 100, 0}, {60, 101, 1}};
  for (const auto& k : cases) {
    Grid g(8, 8);
    const size_t plane = size_t(10) * 10;
    // Cells sit at 101 or exactly at the threshold of 100, so the count also proves that the
    // compare is strict.
    for (int e = 0; e < 64; ++e) g.planes[plane * 1 + e] = e < k.bright ? 101 : 100;
    g.tileMin[0] = static_cast<i16>(k.tileMin);
    u32 flag = 7;
    HdrFront_PrepareBlockTiles(g.c.get(), 8, 8, 0, 0, &flag, 0);
    EXPECT_EQ(flag, k.want) << k.bright << " " << k.tileMin;
  }
  // A missing tile buffer in the chosen half must give VL_NO_MEMORY and leave the caller's flag as
  // it was.
  Grid g(8, 8);
  g.c->tileBufs1[3] = nullptr;
  u32 flag = 7;
  EXPECT_EQ(HdrFront_PrepareBlockTiles(g.c.get(), 8, 8, 0, 0, &flag, 1), VL_NO_MEMORY);
  EXPECT_EQ(flag, 7u);
}

// One cell of 32 x 32 in a 64-wide window: samples at even rows and columns.
struct Stats {
  u32 n = 0, sum = 0, big = 0, sat = 0;
};

// The table is applied to the moving sample only, which is read at (x - dx, y - dy). The sum clips
// each difference at 64 while big counts those above it, and saturation looks at the reference
// alone. lastRow is inclusive: 30 gives 16 sampled rows.
Stats RefStatsA(const std::vector<u8>& ref, int refBase, const std::vector<u8>& mov, int movBase,
                const std::vector<u8>& lut, int pitch, int j, int rowOff, int cellW, int lastRow, int dx, int dy) {
  Stats s;
  for (int y = rowOff; y <= rowOff + lastRow; y += 2)
    for (int x = j * cellW; x < j * cellW + cellW - 1; x += 2) {
      const int a = ref[refBase + y * pitch + x];
      const int d = std::abs(lut[mov[movBase + (y - dy) * pitch + x - dx]] - a);
      ++s.n;
      s.sum += std::min(d, 64);
      s.big += d > 64;
      s.sat += a > 251;
    }
  return s;
}

TEST(CellStats, FrameAMatchesLoopAndLimits) {
  const int pitch = 64, h = 40;
  std::mt19937 rng(5);
  std::vector<u8> ref(pitch * h), mov(pitch * h), lut(256);
  for (auto& v : ref) v = rng();
  for (auto& v : mov) v = rng();
  // An inverting table makes a skipped or misplaced lookup change the sums.
  for (int v = 0; v < 256; ++v) lut[v] = static_cast<u8>(255 - v);
  for (int dy : {0, 2, -1})
    for (int dx : {0, 3, -2}) {
      Stats got;
      // The moving base starts 4 rows and 4 columns in, so shifted reads stay in the buffer: dy =
      // 2 starts at row 2, dy = -1 ends at row 4 + 30 + 1 = 35 of 40.
      HdrFront_CellDiffStatsA(ref.data() + 2 * pitch, pitch, pitch, 30, 1, 0, 30, mov.data() + 4 * pitch + 4, lut.data(),
                              dx, dy, &got.n, &got.sum, &got.big, &got.sat);
      const Stats want = RefStatsA(ref, 2 * pitch, mov, 4 * pitch + 4, lut, pitch, 1, 0, 30, 30, dx, dy);
      EXPECT_EQ(got.n, want.n);
      EXPECT_EQ(got.sum, want.sum);
      EXPECT_EQ(got.big, want.big);
      EXPECT_EQ(got.sat, want.sat);
    }
  // Differences of 64 and 65; saturation at 251 and 252.
  struct Case {
    int refV, movV;
    u32 sum, big, sat;
  } cases[] = {{100, 164, 64, 0, 0}, {100, 165, 64, 1, 0}, {251, 251, 0, 0, 0}, {252, 252, 0, 0, 1}};
  std::vector<u8> id(256);
  for (int v = 0; v < 256; ++v) id[v] = static_cast<u8>(v);
  for (const auto& c : cases) {
    // Flat images make every sample alike, so each expected total is the per-sample value times 16
    // x 16 = 256.
    std::vector<u8> a(32 * 32, u8(c.refV)), b(32 * 32, u8(c.movV));
    Stats s;
    HdrFront_CellDiffStatsA(a.data(), 32, 32, 30, 0, 0, 32, b.data(), id.data(), 0, 0, &s.n, &s.sum, &s.big, &s.sat);
    EXPECT_EQ(s.n, 256u);
    EXPECT_EQ(s.sum, c.sum * 256) << c.refV << "/" << c.movV;
    EXPECT_EQ(s.big, c.big * 256);
    EXPECT_EQ(s.sat, c.sat * 256);
  }
  // A last row of -1 leaves no rows: the counters must be reset from 9 to 0, and a null saturation
  // output is accepted.
  Stats s{9, 9, 9, 9};
  HdrFront_CellDiffStatsA(ref.data(), 64, 64, -1, 0, 0, 32, mov.data(), lut.data(), 0, 0, &s.n, &s.sum, &s.big, nullptr);
  EXPECT_EQ(s.n + s.sum + s.big, 0u);
}

// Unlike frame A, the sum is not clipped (200 against 100 adds 100), big starts above 32 and
// saturation above 248.
TEST(CellStats, FrameBLimitsAndColumnRange) {
  std::vector<u8> id(256);
  for (int v = 0; v < 256; ++v) id[v] = static_cast<u8>(v);
  struct Case {
    int refV, movV;
    u32 sum, big, sat;
  } cases[] = {{100, 132, 32, 0, 0}, {100, 133, 33, 1, 0}, {200, 100, 100, 1, 0}, {248, 248, 0, 0, 0},
               {249, 249, 0, 0, 1}};
  for (const auto& c : cases) {
    std::vector<u8> a(32 * 32, u8(c.refV)), b(32 * 32, u8(c.movV));
    Stats s;
    // The last two outputs are swapped compared with the A version: saturation comes before big.
    HdrFront_CellDiffStatsB(a.data(), 32, 32, 30, 0, 0, 32, b.data(), id.data(), 0, 0, &s.n, &s.sum, &s.sat, &s.big);
    EXPECT_EQ(s.n, 256u);
    EXPECT_EQ(s.sum, c.sum * 256) << c.refV << "/" << c.movV;
    EXPECT_EQ(s.big, c.big * 256);
    EXPECT_EQ(s.sat, c.sat * 256);
  }
  // Moving columns outside 0 .. width - 1 are skipped: dx = 5 leaves the
  // even columns 6..30 of the 32-wide window (13 per row), dx = -4 columns 0..26 (14).
  std::vector<u8> a(32 * 32, 10), b(32 * 32, 10);
  // dx = 40 moves every column out of the window, so the count must be 0; 5 and -4 give 16 * 13 =
  // 208 and 16 * 14 = 224.
  for (int dx : {5, -4, 40}) {
    Stats s;
    HdrFront_CellDiffStatsB(a.data(), 32, 32, 30, 0, 0, 32, b.data(), id.data(), dx, 0, &s.n, &s.sum, &s.sat, &s.big);
    u32 perRow = 0;
    for (int x = 0; x < 32; x += 2) perRow += (x - dx >= 0 && x - dx < 32);
    EXPECT_EQ(s.n, 16 * perRow) << dx;
  }
}

TEST(BrightMask, MeanAbove192AndTheLimitOf129) {
  struct Case {
    // The mask starts at 9 to tell a written 0 from an untouched entry: cell value 200 must leave
    // it alone, while 128 writes 0 even over a white image.
    i16 v;
    u8 pix, before, want;
  } cases[] = {{130, 193, 9, 1}, {130, 192, 9, 0}, {128, 255, 9, 0}, {129, 255, 9, 1}, {200, 150, 9, 9}};
  for (const auto& c : cases) {
    std::vector<i16> cells(4, c.v);
    std::vector<u8> img(64 * 64, c.pix), mask(4, c.before);
    HdrFront_BrightCellMask(cells.data(), 2, 2, img.data(), 64, 64, 64, mask.data());
    EXPECT_EQ(mask, std::vector<u8>(4, c.want)) << c.v << " " << int(c.pix);
  }
  // Only even offsets are read: odd pixels of 255 do not count.
  std::vector<i16> cells(1, 150);
  // Even samples average 160, which gives 0. Reading all pixels would average (16 * 160 + 48 *
  // 255) / 64 = 231 and wrongly give 1.
  std::vector<u8> img(8 * 8, 160), mask(1, 9);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if ((x & 1) || (y & 1)) img[y * 8 + x] = 255;
  HdrFront_BrightCellMask(cells.data(), 1, 1, img.data(), 8, 8, 8, mask.data());
  EXPECT_EQ(mask[0], 0);
}

TEST(PasteTile, WritesInsideTheBorderAndClips) {
  std::vector<i16> tile(64);
  // Values 1..64 are all different and never equal the -9 background, so a shifted or transposed
  // paste is caught.
  for (int i = 0; i < 64; ++i) tile[i] = static_cast<i16>(i + 1);
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 2; ++r) {
      // The second block starts at column 9 and row 9, leaving 5 columns and 3 rows. Clipping is
      // against the full grid, so the last row and column are written while row 0 and column 0
      // keep -9.
      const int W = 14, H = 12;  // clips the second block
      std::vector<i16> grid(W * H, -9);
      HdrFront_PasteTile16(grid.data(), W, H, tile.data(), 8, 8, c, r);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const int i = y - 1 - 8 * r, j = x - 1 - 8 * c;
          const bool in = i >= 0 && i < 8 && j >= 0 && j < 8;
          ASSERT_EQ(grid[y * W + x], in ? tile[i * 8 + j] : -9) << c << r << " " << x << "," << y;
        }
    }
  // A tile with one dimension of zero must leave the grid untouched.
  std::vector<i16> grid(10, -9);
  HdrFront_PasteTile16(grid.data(), 5, 2, tile.data(), 8, 0, 0, 0);
  EXPECT_EQ(grid, std::vector<i16>(10, -9));
}

}  // namespace
