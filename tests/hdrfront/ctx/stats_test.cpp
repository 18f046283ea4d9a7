// Full-resolution statistics against loops written from the sampling rule
// (W, H = 40 for the edge rules), the brightness limit of the chroma
// histograms on each side, the wide-sample histograms, and the smooth
// displacement grid with its line fit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_tables.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

using vltest::AllocFailure;

// Rule: samples at x % 8 == 0, y % 8 == 0; cells of whole 32-pixel groups
// (4 x 4 samples), the cell after the last whole group repeating its left
// neighbour, the last row repeating the one above when H ends inside it.
void Reference(const std::vector<u8>& plane, int W, int H, int pitch, int step, int C, int R, const u16* lin,
               std::vector<u32>* hist, std::vector<int>* grid, double* ratio) {
  // Bins and cells are cleared first because every sample adds to them. The grid holds raw sums
  // until the rounding shift below.
  hist->assign(256, 0);
  grid->assign(static_cast<size_t>(C) * R, 0);
  for (int y = 0; y < H; y += 8)
    for (int x = 0; x < W; x += 8) {
      const u8 v = plane[static_cast<size_t>(y) * pitch + x * step];
      (*hist)[v]++;
      // Samples right of the last whole 32-pixel group count in the histogram but in no cell. For
      // W = 40 that is the column x = 32.
      if (x < 32 * (W / 32)) (*grid)[(y / 32) * C + x / 32] += v;
    }
  for (int r = 0; r < R; ++r)
    if (C > W / 32 && W / 32 > 0) (*grid)[r * C + W / 32] = (*grid)[r * C + W / 32 - 1];
  // A whole cell sums 16 samples, so this is a mean rounded to nearest: sixteen samples of 100
  // give (1600 + 8) >> 4 = 100.
  for (auto& g : *grid) g = (g + 8) >> 4;
  // A cut-off last row sums fewer than 16 samples (4 per cell when H = 40), so its shifted value
  // would come out too low and is overwritten. With a single row there is nothing above to copy.
  if (R > H / 32 && R >= 2)
    for (int c = 0; c < C; ++c) (*grid)[(R - 1) * C + c] = (*grid)[(R - 2) * C + c];
  double s = 0;
  for (int v = 0; v < 256; ++v) s += (*hist)[v] * static_cast<double>(lin[v]);
  // Each sample stands for 64 pixels, and the divisor is the true area, not the sample count. At
  // 40 x 40 both agree (25 * 64 = 1600), but 33 x 71 takes 45 samples, so the mean is scaled by
  // 2880 / 2343, about 1.23. The function under test has to keep that scaling.
  const double mean = 64.0 * s / (static_cast<double>(W) * H);
  *ratio = mean <= 0 ? 1.0 : 880.64 / mean;
}

TEST(HdrFrontStats, LumaStatisticsMatchTheSamplingRule) {
  // Between them the sizes cover whole groups (64 x 64), a cut-off column and row (40 x 40, 200 x
  // 136), and a last group only one pixel wide (33).
  struct Size {
    int W, H;
  } sizes[] = {{40, 40}, {64, 64}, {200, 136}, {33, 71}};
  for (const Size& s : sizes) {
    for (int step : {1, 2}) {
      // Three extra bytes per row keep the pitch different from the row length. They hold random
      // data too, so stepping by width instead of pitch reads other values.
      const int pitch = s.W * step + 3;
      const std::vector<u8> plane = vltest::RandomBytes(static_cast<size_t>(pitch) * s.H, 7 + s.W);
      const int C = (s.W + 31) >> 5, R = (s.H + 31) >> 5;
      std::vector<u32> eh;
      std::vector<int> eg;
      double er;
      Reference(plane, s.W, s.H, pitch, step, C, R, srgbDecode8, &eh, &eg, &er);
      u32 hist[256];
      // A mean of bytes cannot exceed 255, so a cell left at 0xFFFF shows up as never written.
      std::vector<u16> grid(static_cast<size_t>(C) * R, 0xFFFF);
      const double r = step == 1 ? HdrFront_LumaStatsPlanar(0, hist, srgbDecode8, plane.data(), s.W, s.H, pitch,
                                                             grid.data(), C, R)
                                 : HdrFront_LumaStatsPacked(0, hist, srgbDecode8, plane.data(), s.W, s.H, pitch,
                                                            grid.data(), C, R);
      EXPECT_DOUBLE_EQ(r, er);
      for (int v = 0; v < 256; ++v) ASSERT_EQ(hist[v], eh[v]) << s.W << " " << step;
      for (int i = 0; i < C * R; ++i) ASSERT_EQ(grid[i], eg[i]) << s.W << "x" << s.H << " step " << step << " " << i;
      if (step == 2) {
        u32 h2[256];
        // The histogram-only variant must agree with the packed one in ratio and in every bin.
        EXPECT_DOUBLE_EQ(HdrFront_LumaHistPacked(0, h2, srgbDecode8, plane.data(), s.W, s.H, pitch), er);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(h2[v], eh[v]);
      }
    }
  }
  // W = 40: cell column 1 repeats column 0; H = 40: row 1 repeats row 0.
  std::vector<u8> p(40 * 40);
  // Of the 5 x 5 samples, 16 fall in the 100 area and 9 on the 250 border. Had the border entered
  // the grid, cells 1 to 3 would differ from 100.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) p[y * 40 + x] = static_cast<u8>(x < 32 && y < 32 ? 100 : 250);
  u32 hist[256];
  u16 g[4];
  HdrFront_LumaStatsPlanar(0, hist, srgbDecode8, p.data(), 40, 40, 40, g, 2, 2);
  EXPECT_EQ(g[0], 100);
  EXPECT_EQ(g[1], 100);
  EXPECT_EQ(g[2], 100);
  EXPECT_EQ(g[3], 100);
  EXPECT_EQ(hist[250], 9u);  // the samples at x = 32 or y = 32 count only here
  // All black with a zero linear value: ratio 1.
  std::vector<u8> black(64 * 64, 0);
  // The null grid with zero columns and rows asks for the histogram and ratio alone.
  EXPECT_EQ(HdrFront_LumaStatsPlanar(0, hist, srgbDecode8, black.data(), 64, 64, 64, nullptr, 0, 0), 1.0);
}

TEST(HdrFrontStats, FrameStatsUsesTheWorkLimits) {
  HdrFrontContext* ctx = nullptr;
  ASSERT_EQ(HdrFront_Create(0, 0, &ctx), 0);
  ASSERT_EQ(HdrFrontTables_Attach(0, ctx), 0);
  ImageFrame f{};
  f.uPixFmt = 0x801;
  f.iWidth = 64;
  f.iHeight = 64;
  f.iPitch[0] = 64;
  ASSERT_EQ(HdrFront_AllocBuffers(0, ctx, &f), 0);
  std::vector<u8> luma(64 * 64, 0);
  f.pu8Plane[0] = luma.data();
  ImageFrame frames[1] = {f};
  // A black frame gives 32 here, above the cap of 16 and unlike the 1.0 of the bare statistics
  // function, so the zero mean is a separate case.
  EXPECT_EQ(HdrFront_FrameStats(ctx, frames, 0, ctx->pu16Linear), 32.0);
  // The full-resolution mean of a flat frame is its linear value; the cap
  // at 16 lies between codes 30 (linear 53) and 31 (linear 56).
  ASSERT_EQ(ctx->pu16Linear[30], 53);
  ASSERT_EQ(ctx->pu16Linear[31], 56);
  // 880.64 / 53 is about 16.6 and is capped to 16, while 880.64 / 56 is about 15.7 and passes
  // unchanged. Code 255 gives about 0.215, so ratios below 1 are not raised.
  struct Case {
    u8 code;
    double ratio;
  } cases[] = {{1, 16.0}, {30, 16.0}, {31, 880.64 / 56.0}, {128, 880.64 / ctx->pu16Linear[128]},
               {255, 880.64 / 4095.0}};
  for (const Case& c : cases) {
    // The frame descriptor points into this vector, so the values are changed in place and the
    // vector must not be resized.
    for (auto& v : luma) v = c.code;
    EXPECT_DOUBLE_EQ(HdrFront_FrameStats(ctx, frames, 0, ctx->pu16Linear), c.ratio) << int(c.code);
  }
  // This reads what the last case left behind, so code 255 has to stay last: 8 x 8 samples, all in
  // bin 255.
  EXPECT_EQ(ctx->apu32Hist[0][255], 64u);
  frames[0].uPixFmt = 0x701;
  // For this format the call returns 32 again and also clears the histogram, which still held the
  // 64 counts checked above.
  EXPECT_EQ(HdrFront_FrameStats(ctx, frames, 0, ctx->pu16Linear), 32.0);
  EXPECT_EQ(ctx->apu32Hist[0][255], 0u);
  HdrFront_Destroy(0, ctx);
}

TEST(HdrFrontStats, ChromaHistogramsSkipBrightPixelsOfTheBrightestFrame) {
  // NV12 frames 16 x 16: samples at (0,0), (8,0), (0,8), (8,8).
  for (int bright : {239, 240}) {
    HdrFrontContext ctx{};
    ctx.iFrameCount = 3;
    ctx.iBrightIdx = 2;
    std::vector<u8> luma[3], chroma[3];
    u32 ha[3][256], hb[3][256];
    u32* pa[3] = {ha[0], ha[1], ha[2]};
    u32* pb[3] = {hb[0], hb[1], hb[2]};
    const u8* L[3];
    const u8* A[3];
    // NV12 interleaves both chroma values in one plane, so the second plane pointers stay null.
    const u8* B[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
      luma[k].assign(256, 50);
      chroma[k].assign(128, 0);
      for (int i = 0; i < 128; i += 2) {
        // The values differ per frame and per channel, so a mix-up of frames or of the two
        // histograms lands in the wrong bin.
        chroma[k][i] = static_cast<u8>(10 + k);
        chroma[k][i + 1] = static_cast<u8>(20 + k);
      }
      L[k] = luma[k].data();
      A[k] = chroma[k].data();
    }
    // Only the sample at (8,8) of frame 2, the one iBrightIdx names, is raised. The other samples
    // stay at 50.
    luma[2][8 * 16 + 8] = static_cast<u8>(bright);
    HdrFront_ChromaHistograms(0, &ctx, pa, pb, L, A, B, 16, 16, 16, 16, 16, 0x801);
    // A luma of 240 drops the sample and 239 keeps it. The count falls to 3 in all three frames,
    // so the brightest frame decides for the others too.
    const u32 n = bright >= 240 ? 3u : 4u;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(ha[k][10 + k], n) << bright;
      EXPECT_EQ(hb[k][20 + k], n) << bright;
    }
  }
}

TEST(HdrFrontStats, ChromaGridsMatchTheirSamples) {
  // 0x601 frame 96 x 64: first chroma byte value = column, second = row.
  const int W = 96, H = 64, C = 3, R = 2;
  std::vector<u8> luma(W * H, 0), u(W / 2 * H / 2), v(W / 2 * H / 2);
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      // One plane varies only across and the other only down, so swapped planes or swapped axes
      // change the cell means.
      u[y * (W / 2) + x] = static_cast<u8>(x);
      v[y * (W / 2) + x] = static_cast<u8>(2 * y);
    }
  const u8* L[3] = {luma.data(), nullptr, nullptr};
  const u8* A[3] = {u.data(), nullptr, nullptr};
  const u8* B[3] = {v.data(), nullptr, nullptr};
  u16 ga[6], gb[6];
  HdrFrontContext ctx{};
  HdrFront_ChromaGridsPlanes(&ctx, L, A, B, W, H, W, W / 2, W / 2, 0x601, ga, gb, C, R, 0);
  for (int cy = 0; cy < R; ++cy)
    for (int cx = 0; cx < C; ++cx) {
      int sa = 0, sb = 0;
      for (int yy = 32 * cy; yy < 32 * cy + 32; yy += 8)
        for (int s = 0; s < 4; ++s) {
          // A 32-pixel cell spans 16 chroma columns, and a luma step of 8 is a chroma step of 4.
          // Cell (0,0) reads u at 0, 4, 8 and 12 on four rows: (96 + 8) >> 4 = 6. Its v rows give
          // 0, 8, 16 and 24: (192 + 8) >> 4 = 12.
          sa += u[(yy / 2) * (W / 2) + 16 * cx + 4 * s];
          sb += v[(yy / 2) * (W / 2) + 16 * cx + 4 * s];
        }
      EXPECT_EQ(ga[cy * C + cx], (sa + 8) >> 4);
      EXPECT_EQ(gb[cy * C + cx], (sb + 8) >> 4);
    }
}

TEST(HdrFrontStats, WideSampleHistograms) {
  // Hist16: bins by bits - 8, saturating at 255; negative samples in bin 0.
  std::vector<i16> s = {-5, -32768, 0, 15, 16, 4095, 4096, 32767};
  ImageFrame f{};
  f.uPixFmt = 0xC01;
  f.iWidth = static_cast<i32>(s.size());
  f.iHeight = 1;
  // The pitch is in bytes, two for each 16-bit sample.
  f.iPitch[0] = f.iWidth * 2;
  f.pu8Plane[0] = reinterpret_cast<u8*>(s.data());
  u32 h[256];
  // With 12 bits the shift is 4: 15 goes to bin 0, 16 to bin 1 and 4095 to bin 255, while 4096
  // would give 256 and is held at 255.
  ASSERT_EQ(HdrFront_Hist16(0, &f, h, 12), 0);
  EXPECT_EQ(h[0], 4u);  // -5, -32768, 0, 15
  EXPECT_EQ(h[1], 1u);  // 16
  EXPECT_EQ(h[255], 3u);
  {
    AllocFailure fail(1);
    EXPECT_EQ(HdrFront_Hist16(0, &f, h, 12), HDRF_ERR_NOMEM);
  }
  // Hist10Split: (p0 << 6) | (p1 >> 2), both planes at plane 0's pitch.
  std::vector<u8> p0 = {0, 1, 2, 3, 3}, p1 = {0, 4, 255, 252, 3};
  ImageFrame g{};
  g.uPixFmt = 0x604;
  g.iWidth = 5;
  g.iHeight = 1;
  g.iPitch[0] = g.iPitch[1] = 5;
  g.pu8Plane[0] = p0.data();
  g.pu8Plane[1] = p1.data();
  // The pairs map to (0,0) = 0, (1,4) = 64 + 1 = 65, (2,255) = 128 + 63 = 191, (3,252) = 192 + 63
  // = 255 and (3,3) = 192, since the low two bits of the second byte are dropped.
  ASSERT_EQ(HdrFront_Hist10Split(0, &g, h), 0);
  EXPECT_EQ(h[0], 1u);
  EXPECT_EQ(h[65], 1u);
  EXPECT_EQ(h[191], 1u);
  EXPECT_EQ(h[255], 1u);
  EXPECT_EQ(h[192], 1u);
  g.uPixFmt = 0x501;
  // This format is no error: the call succeeds and leaves an all-zero histogram, replacing the
  // counts from above.
  ASSERT_EQ(HdrFront_Hist10Split(0, &g, h), 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(h[i], 0u);
}

TEST(HdrFrontMotionGrid, LineFitUsesSamplesFromIndexOne) {
  float a[4] = {0, 1, 2, 3};
  HdrFront_FitLineInPlace(a, 4);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], i, 1e-5);
  float b[4] = {5, 0, 0, 0};
  HdrFront_FitLineInPlace(b, 4);
  // The expected line is about 2.273, 1.591, 0.909, 0.227. A textbook least-squares fit of these
  // four values would give slope -1.5 and intercept 3.5, so replacing the function's sums with the
  // usual formula fails here.
  const double slope = -30.0 / 44.0, icpt = 25.0 / 11.0;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], icpt + slope * i, 1e-5) << i;
  EXPECT_NEAR(b[0], 2.273, 1e-3);
  // One sample does not define a slope, and a length of zero gives nothing to fit. Both calls must
  // leave the value alone.
  float c[1] = {7};
  HdrFront_FitLineInPlace(c, 1);
  EXPECT_FLOAT_EQ(c[0], 7);
  HdrFront_FitLineInPlace(c, 0);
  EXPECT_FLOAT_EQ(c[0], 7);
}

// Owns a memory manager, a context and three equal source descriptors for the motion grid test.
// The context keeps a pointer to the src member, so an instance must stay where it was built and
// not be copied.
struct FieldCtx {
  std::vector<unsigned char> block = std::vector<unsigned char>(32u << 20);
  // Members are initialised in declaration order, so block has to stay above mem, which is built
  // on its storage.
  MemHandle mem = MMemMgrCreate(block.data(), block.size());
  HdrFrontContext* c = nullptr;
  ImageFrame src[3]{};
  size_t Used() const {
    size_t used = 0, largest = 0;
    MMemMgrGetInfo(mem, &used, &largest);
    return used;
  }
  FieldCtx(int W, int H) {
    // The checks here are EXPECT because googletest's ASSERT macros return from the function,
    // which a constructor does not allow.
    EXPECT_EQ(HdrFront_Create(mem, 0, &c), 0);
    src[0].uPixFmt = 0x802;
    src[0].iWidth = W;
    src[0].iHeight = H;
    src[0].iPitch[0] = W;
    src[1] = src[2] = src[0];
    EXPECT_EQ(HdrFront_AllocBuffers(mem, c, &src[0]), 0);
    // This takes the work frame from the context, so it has to follow HdrFront_AllocBuffers.
    EXPECT_EQ(HdrFront_AllocFeatureBuffers(mem, c, c->apWorkFrame[0]), 0);
    c->pSrcFrames = src;
  }
  ~FieldCtx() {
    // The context goes back to the manager before the manager is destroyed; the block itself is
    // freed last, as a member.
    HdrFront_Destroy(mem, c);
    MMemMgrDestroy(mem);
  }
};

i32 Stop(u32, i32, void*) { return 6; }

TEST(HdrFrontMotionGrid, ConstantAndLinearFields) {
  FieldCtx f(2048, 1536);  // work 256 x 192: Cf = 2, Rf = 2; grid 8 x 6 cells
  float* fx = reinterpret_cast<float*>(f.c->apu8AlignBuf512[2]);
  float* fy = reinterpret_cast<float*>(f.c->apu8AlignBuf512[3]);
  ASSERT_NE(fx, nullptr);
  const int Cf = 2, Rf = 2;
  for (int r = 0; r <= Rf; ++r)
    for (int c = 0; c <= Cf; ++c) {
      // The work frame is 2048 / 256 = 8 times smaller than the input, so 0.5 becomes 4 and -0.25
      // becomes -2 input pixels.
      fx[r * (Cf + 1) + c] = 0.5f;   // work pixels: 4 input pixels
      fy[r * (Cf + 1) + c] = -0.25f;  // -2 input pixels
    }
  // Slot numbers start at one: slot 2 fills index 1 of the displacement arrays, and slot 1 below
  // fills index 0.
  ASSERT_EQ(HdrFront_MotionGridFromField(f.mem, f.c, 2, nullptr, nullptr), 0);
  // The grid has one more column and row on each side than its 8 x 6 cells need, or two extra in
  // each direction: 10 x 8.
  const int cols = 10, rows = 8;
  ASSERT_EQ(f.c->iDispCols, cols);
  ASSERT_EQ(f.c->iDispRows, rows);
  for (int i = 0; i < cols * rows; ++i) {
    ASSERT_EQ(f.c->api32DispX[1][i], 4) << i;
    ASSERT_EQ(f.c->api32DispY[1][i], -2) << i;
  }
  EXPECT_EQ(f.c->uProgress, 20u);
  EXPECT_EQ(f.c->auSearchOpt[1], 1u);
  // Linear in x (one work pixel per sample column): grids linear in the
  // column and equal on every row.
  for (int r = 0; r <= Rf; ++r)
    for (int c = 0; c <= Cf; ++c) fx[r * (Cf + 1) + c] = static_cast<float>(c);
  ASSERT_EQ(HdrFront_MotionGridFromField(f.mem, f.c, 1, nullptr, nullptr), 0);
  const i32* g = f.c->api32DispX[0];
  for (int r = 1; r < rows; ++r)
    for (int c = 0; c < cols; ++c) ASSERT_EQ(g[r * cols + c], g[c]) << r << "," << c;
  const int d = g[3] - g[2];
  EXPECT_GT(d, 0);
  // Integer rounding lets neighbouring steps differ by one. The check starts at column 2, leaving
  // out the first columns.
  for (int c = 2; c + 1 < cols; ++c) EXPECT_NEAR(g[c + 1] - g[c], d, 1) << c;
  // Replacing a slot's grids releases the earlier ones; a stop answer 6
  // comes after the grids are stored.
  const size_t used = f.Used();
  // Equal use before and after shows that the old grids were released, even though the call
  // returns the callback's 6.
  EXPECT_EQ(HdrFront_MotionGridFromField(f.mem, f.c, 1, Stop, nullptr), 6);
  EXPECT_EQ(f.Used(), used);
  EXPECT_NE(f.c->api32DispX[0], nullptr);
  // Memory: 4, nothing stored.
  i32* before = f.c->api32DispX[0];
  {
    AllocFailure fail(1);
    EXPECT_EQ(HdrFront_MotionGridFromField(f.mem, f.c, 1, nullptr, nullptr), HDRF_ERR_NOMEM);
  }
  // The old pointer is still in place, so a failed allocation must be noticed before the slot's
  // earlier grids are given up.
  EXPECT_EQ(f.c->api32DispX[0], before);
}

}  // namespace
