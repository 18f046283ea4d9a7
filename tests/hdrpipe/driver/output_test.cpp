// Full-resolution stages: the row upsamplers against an exact bilinear
// formula, the grid warp against whole-pixel shifts and OpenCV remap, the
// output rows against a loop written from the composition rule, the band
// rule on both sides of H mod 4, padding and rectangle extension against
// cv::copyMakeBorder, the gradient blend, allocation and thread failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/threads_alive.h"
#include "common/worker_pool.h"
#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_engine.h"
#include "hdrpipe/hdr_output.h"
#include "platform/mmem.h"

namespace {

// Runs the full-resolution stages on seeded random frames and compares their pixels with slower
// references computed here or by OpenCV. Arena provides the memory, and its used-byte count shows
// whether a call gave back what it took. BilinearRef feeds RowScene::Up and Up16, which Expected
// combines into one output pixel; LaunchScene wraps a RowScene in a context for the threaded
// launcher. The jobs hold raw pointers into these fixtures, so a fixture must outlive the calls
// that use it. Tests that arm a failure hook reset it right after the call under test.
struct Arena {
  std::vector<u8> block;
  MemHandle mem = 0;
  explicit Arena(size_t n = 64u << 20) : block(n) { mem = MMemMgrCreate(block.data(), block.size()); }
  // The manager is destroyed in the destructor body, before the member block that backs it is
  // released.
  ~Arena() { MMemMgrDestroy(mem); }
  size_t Used() const {
    size_t u = 0, l = 0;
    MMemMgrGetInfo(mem, &u, &l);
    return u;
  }
};

// Fills whole pitch rows, including the bytes past the image width, and skips planes the format
// lacks. The same seed gives the same bytes, which lets two scenes start out identical.
void FillRandom(ImageFrame* img, u32 seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  i32 ph[3] = {0, 0, 0}, count = 0;
  HdrImage_PlaneLayout(img, ph, &count);
  for (int p = 0; p < 3; ++p) {
    if (!img->pu8Plane[p]) continue;
    for (i32 y = 0; y < ph[p]; ++y)
      for (i32 x = 0; x < img->iPitch[p]; ++x) img->pu8Plane[p][static_cast<size_t>(y) * img->iPitch[p] + x] = d(rng);
  }
}

// Exact bilinear value of full-resolution position x in a padded small row
// pair (sample j at 8 j - 4), floored: the fixed-point rule is exact.
int BilinearRef(const std::vector<int>& a, const std::vector<int>& b, int x, int fy, int s) {
  const int c = 1 << s, h = c / 2;
  const int cols = static_cast<int>(a.size());
  // With s = 3, x = 10 gives j = 14 >> 3 = 1 and fx = 14 & 7 = 6: sample 1 sits at position 4, six
  // pixels to the left.
  int j = (x + h) >> s, fx = (x + h) & (c - 1);
  const int j1 = j + 1 < cols ? j + 1 : cols - 1;
  // j1 was taken from the unclamped j, so from the last column on both indices name that column
  // and fx no longer matters.
  if (j > cols - 1) j = cols - 1;
  const long top = static_cast<long>(a[j]) * (c - fx) + static_cast<long>(a[j1]) * fx;
  const long bot = static_cast<long>(b[j]) * (c - fx) + static_cast<long>(b[j1]) * fx;
  const long v = top * (c - fy) + bot * fy;
  // Integer division truncates toward zero, so negative sums need their own branch to round down
  // as an arithmetic shift does: v = -1 with c = 8 gives -((1 + 63) / 64) = -1, not 0.
  return static_cast<int>(v >= 0 ? v / (c * c) : -((-v + c * c - 1) / (c * c)));
}

TEST(HdrUpsample, RowsMatchExactBilinear) {
  struct Case { int cols, rows, width, gy, fy, s; };
  // gy = -2 must read rows 0 and 1, and gy = 19 of 20 must read rows 18 and 19, with fy unchanged
  // in both. Width 150 on 20 columns runs past the last sample, which sits at 8 * 19 - 4 = 148, so
  // x = 149 repeats it.
  const Case cases[] = {{20, 20, 144, 3, 5, 3}, {20, 20, 150, 0, 0, 3}, {12, 6, 40, 5, 3, 2},
                        {9, 4, 64, 2, 1, 3}, {20, 20, 144, -2, 3, 3}, {20, 20, 144, 19, 4, 3}};
  for (const Case& k : cases) {
    std::mt19937 rng(k.cols * 31 + k.gy);
    std::vector<u8> p8(static_cast<size_t>(k.cols) * k.rows);
    std::vector<i16> p16(p8.size());
    for (size_t i = 0; i < p8.size(); ++i) {
      p8[i] = rng() & 255;
      // Values from -2000 to 2000 exercise the rounding of negative sums. The cast to int comes
      // before the subtraction because rng() is unsigned and would wrap below zero.
      p16[i] = static_cast<i16>(static_cast<int>(rng() % 4001) - 2000);
    }
    int r = k.gy < 0 ? 0 : k.gy;
    if (r >= k.rows - 1) r = k.rows - 2;
    std::vector<int> a8(k.cols), b8(k.cols), a16(k.cols), b16(k.cols);
    for (int x = 0; x < k.cols; ++x) {
      a8[x] = p8[r * k.cols + x];
      b8[x] = p8[(r + 1) * k.cols + x];
      a16[x] = p16[r * k.cols + x];
      b16[x] = p16[(r + 1) * k.cols + x];
    }
    std::vector<u8> o8(k.width);
    std::vector<i16> o16(k.width);
    HdrUpsample_RowU8Cols(o8.data(), k.width, p8.data(), k.rows, k.cols, k.cols, k.gy, k.fy, k.s);
    HdrUpsample_RowI16Cols(o16.data(), k.width, p16.data(), k.rows, k.cols, k.cols, k.gy, k.fy, k.s);
    for (int x = 0; x < k.width; ++x) {
      ASSERT_EQ(o8[x], BilinearRef(a8, b8, x, k.fy, k.s)) << k.width << " x " << x;
      ASSERT_EQ(o16[x], BilinearRef(a16, b16, x, k.fy, k.s)) << k.width << " x " << x;
    }
  }
}

TEST(HdrUpsample, ShiftZeroCopiesAndNegativeWritesNothing) {
  // Two rows of four: the output tells which row was read, and the 99s reveal any write made with
  // the negative shift.
  std::vector<u8> p = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<u8> o(4, 99);
  HdrUpsample_RowU8(o.data(), 4, p.data(), 2, 4, 1, 0, -1);
  EXPECT_EQ(o, std::vector<u8>(4, 99));
  HdrUpsample_RowU8(o.data(), 4, p.data(), 2, 4, 5, 0, 0);  // row clamped to rows - 2 = 0
  EXPECT_EQ(o, (std::vector<u8>{1, 2, 3, 4}));
}

// --- grid warp ---------------------------------------------------------

struct WarpFixture {
  Arena arena;
  ImageFrame* src = nullptr;
  ImageFrame* dst = nullptr;
  std::vector<i32> dx, dy, sx, sy;
  HdrWarpJob job{};
  WarpFixture(int W, int H, u32 fmt) {
    HdrImage_Create(&src, W, H, fmt, arena.mem);
    HdrImage_Create(&dst, W, H, fmt, arena.mem);
    FillRandom(src, W * 7 + H);
    // Grid point i lies at pixel 256 i - 128, so the grid starts before the frame and must end
    // beyond it. For W = 1000 this gives 4 + 2 = 6 columns; x = 999 falls at 1127 / 256 = 4.4 and
    // needs columns 4 and 5.
    const int cols = (W + 255) / 256 + 2, rows = (H + 255) / 256 + 2;
    dx.assign(cols * rows, 0);
    dy.assign(cols * rows, 0);
    sx.assign(cols * rows, 0);
    sy.assign(cols * rows, 0);
    job.source = src;
    job.destination = dst;
    // The job keeps raw pointers into the vectors, so tests change grid values in place; resizing
    // a vector here would leave its pointer dangling. The step grids stay zero in these tests.
    job.dxGrid = dx.data();
    job.dyGrid = dy.data();
    job.dxStepGrid = sx.data();
    job.dyStepGrid = sy.data();
    job.cellSize = 256;
    job.cellShift = 8;
    job.cols = cols;
    job.rows = rows;
  }
  u8 S(int p, int x, int y) const { return src->pu8Plane[p][static_cast<size_t>(y) * src->iPitch[p] + x]; }
  u8 D(int p, int x, int y) const { return dst->pu8Plane[p][static_cast<size_t>(y) * dst->iPitch[p] + x]; }
};

TEST(HdrWarpGrid, ConstantWholeShiftsTakeTheShiftedPixel) {
  const int shifts[][2] = {{0, 0}, {1, 0}, {-3, 2}, {5, -7}, {40, 33}};
  for (auto& s : shifts) {
    WarpFixture f(600, 300, HDR_FMT_NV21);
    std::fill(f.dx.begin(), f.dx.end(), s[0]);
    std::fill(f.dy.begin(), f.dy.end(), s[1]);
    ASSERT_EQ(SyncThread_Wait(SyncThread_Create(HdrWarp_GridThread, &f.job), -1), 0);
    const int W = 600, H = 300;
    for (int y = 0; y < H; ++y) {
      for (int x0 = 0; x0 < W; x0 += 4) {
        // The group's source position, clamped as the warp clamps it.
        int ix = x0 - s[0], iy = y - s[1];
        if (ix < 0) ix = 0;
        // The position is clamped once for the group, so that four pixels and a right neighbour
        // fit in the row. Even with no shift, the last group at x0 = 596 is read from 595, and its
        // pixels take the value one to their left.
        if (ix >= W - 4) ix = W - 5;
        if (iy < 0) iy = 0;
        if (iy >= H - 1) iy = H - 2;
        for (int k = 0; k < 4 && x0 + k < W; ++k) {
          ASSERT_EQ(f.D(0, x0 + k, y), f.S(0, ix + k, iy)) << s[0] << "," << s[1] << " at " << x0 + k << "," << y;
          // Two luma rows share a chroma row, and the expected source row comes from the odd one:
          // with a vertical shift of -7, y = 0 would give 7 >> 1 = 3, but y = 1 gives 8 >> 1 = 4.
          // Clearing the low bit of ix keeps the two chroma bytes of a pair in their order.
          if (y & 1) {
            ASSERT_EQ(f.D(1, x0 + k, y >> 1), f.S(1, (ix & ~1) + k, iy >> 1));
          }
        }
      }
    }
  }
}

TEST(HdrWarpGrid, SmoothFieldFollowsRemapWithinTwo) {
  // A displacement growing across the frame: grid values rounded to whole
  // pixels, interpolated per group of 4 in 1/16 pixel; OpenCV remaps with the
  // displacement interpolated per pixel from the same grid.
  const int W = 1000, H = 600;
  WarpFixture f(W, H, HDR_FMT_NV12);
  // This Mat wraps the source plane itself, so the blur below works in place and the warp reads
  // the same smoothed pixels as the remap. On raw noise a small difference in sub-pixel position
  // would exceed the tolerance.
  cv::Mat smooth(H, W, CV_8U, f.src->pu8Plane[0], f.src->iPitch[0]);
  cv::GaussianBlur(smooth, smooth, cv::Size(0, 0), 3.0);
  const int cols = f.job.cols, rows = f.job.rows;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      f.dx[j * cols + i] = static_cast<int>(std::lround(3.0 * i + 0.5 * j));
      f.dy[j * cols + i] = static_cast<int>(std::lround(-2.0 * j + 1.0 * i));
    }
  HdrWarp_GridThread(&f.job);
  cv::Mat mapX(H, W, CV_32F), mapY(H, W, CV_32F);
  auto interp = [&](const std::vector<i32>& g, double x, double y) {
    // The 128 offset puts x = 0 halfway between grid columns 0 and 1, matching the grid origin the
    // warp uses.
    const double gx = (x + 128) / 256.0, gy = (y + 128) / 256.0;
    const int i = static_cast<int>(gx), j = static_cast<int>(gy);
    const double a = gx - i, b = gy - j;
    return (1 - a) * (1 - b) * g[j * cols + i] + a * (1 - b) * g[j * cols + i + 1] + (1 - a) * b * g[(j + 1) * cols + i] +
           a * b * g[(j + 1) * cols + i + 1];
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The displacement is subtracted, the same sign as in the whole-shift test: the grid says
      // how far content moves, and the map says where to fetch it.
      mapX.at<float>(y, x) = static_cast<float>(x - interp(f.dx, x, y));
      mapY.at<float>(y, x) = static_cast<float>(y - interp(f.dy, x, y));
    }
  cv::Mat ref;
  cv::remap(smooth, ref, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::Mat got(H, W, CV_8U, f.dst->pu8Plane[0], f.dst->iPitch[0]);
  int bad = 0;
  // Pixels near the frame edge are left out, because the warp clamps a whole group there while
  // remap replicates the border per pixel.
  for (int y = 8; y < H - 8; ++y)
    for (int x = 8; x < W - 16; ++x)
      if (std::abs(got.at<u8>(y, x) - ref.at<u8>(y, x)) > 2) ++bad;
  // The area is 976 x 584 pixels, so the limit is half a percent of it, 2849 pixels.
  EXPECT_LT(bad, (W - 24) * (H - 16) / 200) << "pixels off by more than 2";
}

// --- output rows ---------------------------------------------------------

struct RowScene {
  Arena arena;
  int W, H, ws, hs;
  ImageFrame *dark = nullptr, *bright = nullptr, *out = nullptr, *dK = nullptr, *dR = nullptr, *wK = nullptr,
             *wR = nullptr;
  std::vector<i16> ca, cb;
  std::vector<u16> refC, gainC;
  std::vector<u8> sat;
  std::vector<u8> rowsA, rowsB;
  RowScene(int w, int h, u32 fmt, int weightLo, int weightHi, u32 seed) : W(w), H(h) {
    // The small planes have two samples per 16 pixels plus one border sample on every side: w =
    // 304 gives ws = 38 and 40 columns, w = 300 gives 36 and 38.
    ws = 2 * (w / 16);
    hs = 2 * (h / 16);
    HdrImage_Create(&dark, w, h, fmt, arena.mem);
    HdrImage_Create(&bright, w, h, fmt, arena.mem);
    HdrImage_Create(&out, w, h, fmt, arena.mem);
    HdrImage_Create(&dK, ws + 2, hs + 2, HDR_FMT_YUV444_3P, arena.mem);
    HdrImage_Create(&dR, ws + 2, hs + 2, HDR_FMT_YUV444_3P, arena.mem);
    HdrImage_Create(&wK, ws + 2, hs + 2, HDR_FMT_GRAY8, arena.mem);
    HdrImage_Create(&wR, ws + 2, hs + 2, HDR_FMT_GRAY8, arena.mem);
    FillRandom(dark, seed);
    FillRandom(bright, seed + 1);
    // The output starts as noise so that a pixel the stage fails to write shows up in the
    // comparison.
    FillRandom(out, seed + 9);
    // Differences are stored around 128, so 100..156 means -28..28, enough to push some sums out
    // of the 8-bit range and exercise the clamps.
    FillRandom(dK, seed + 2, 100, 156);
    FillRandom(dR, seed + 3, 100, 156);
    FillRandom(wK, seed + 4, weightLo, weightHi);
    std::mt19937 rng(seed + 5);
    ca.resize((ws + 2) * (hs + 2));
    cb.resize(ca.size());
    for (size_t i = 0; i < ca.size(); ++i) {
      ca[i] = static_cast<i16>(900 + rng() % 250);
      cb[i] = static_cast<i16>(static_cast<int>(rng() % 400) - 200);
    }
    for (int i = 0; i < 256; ++i) {
      refC.push_back(i);
      gainC.push_back((3 * i) >> 1);
    }
    // The curve is scrambled on purpose: neighbouring entries differ by 37 modulo 256, so an index
    // that is off by one gives a visibly wrong chroma value.
    for (int i = 0; i < 4096; ++i) sat.push_back(static_cast<u8>((i * 37 + 11) % 256));
    rowsA.resize(7 * w);
    rowsB.resize(4 * w);
  }
  // Jobs from one scene share rowsA and rowsB as working rows, so they must not run at the same
  // time.
  HdrRowJob Job(int first, int end) {
    HdrRowJob j{};
    j.warpedDark = dark;
    j.brightFrame = bright;
    j.darkDiff = dK;
    j.brightDiff = dR;
    j.coefA = ca.data();
    j.coefB = cb.data();
    j.darkWeight = wK;
    j.brightWeight = wR;
    j.refCurve = refC.data();
    j.gainCurve = gainC.data();
    j.saturationCurve = sat.data();
    j.scaleFactor = 8;
    j.scaleShift = 3;
    j.segmentWidth = 256;
    j.outputImage = out;
    // This indexing relies on the seven row pointers standing one after another in HdrRowJob; a
    // field placed between them would break it.
    for (int k = 0; k < 7; ++k) (&j.rowA0)[k] = rowsA.data() + k * W;
    // The second pointer starts 2 * W bytes after the first, which gives both rows two bytes per
    // pixel.
    j.rowB0 = rowsB.data();
    j.rowB1 = rowsB.data() + 2 * W;
    j.firstRow = first;
    j.endRow = end;
    return j;
  }
  // Upsampled small-scale value at full-resolution (x, y), exact bilinear.
  int Up(const u8* p, int pitch, int x, int y) const {
    int gy = (y + 4) >> 3, fy = (y + 4) & 7;
    const int rows = hs + 2, cols = ws + 2;
    // Only the row index is clamped; fy keeps its value, as in the upsampler. With h = 152 there
    // are 20 rows, and y = 151 gives gy = 19, lowered to 18, with fy still 3.
    if (gy >= rows - 1) gy = rows - 2;
    std::vector<int> a(cols), b(cols);
    for (int i = 0; i < cols; ++i) {
      a[i] = p[gy * pitch + i];
      b[i] = p[(gy + 1) * pitch + i];
    }
    return BilinearRef(a, b, x, fy, 3);
  }
  // Same row rule as Up, but the 16-bit planes are packed, so the stride is the column count and
  // not an image pitch.
  int Up16(const std::vector<i16>& p, int x, int y) const {
    int gy = (y + 4) >> 3, fy = (y + 4) & 7;
    const int rows = hs + 2, cols = ws + 2;
    if (gy >= rows - 1) gy = rows - 2;
    std::vector<int> a(cols), b(cols);
    for (int i = 0; i < cols; ++i) {
      a[i] = p[gy * cols + i];
      b[i] = p[(gy + 1) * cols + i];
    }
    return BilinearRef(a, b, x, fy, 3);
  }
  // Composition written from the rule, one pixel at a time.
  void Expected(int x, int y, bool darkSeg, int* luma, int chroma[2]) const {
    auto sat8 = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    const int w = Up(wK->pu8Plane[0], wK->iPitch[0], x, y);
    const int lk = dark->pu8Plane[0][y * dark->iPitch[0] + x];
    const int lr = bright->pu8Plane[0][y * bright->iPitch[0] + x];
    const int dry = Up(dR->pu8Plane[0], dR->iPitch[0], x, y);
    if (darkSeg) {
      // coefA counts in 1/1024 and coefB in 1/8, and 512 rounds to nearest: a = 1024, b = 80 and
      // lk = 100 give (10240 + 102400 + 512) >> 10 = 110. The gain curve then adds its own offset
      // around 128.
      const int d = ((Up16(cb, x, y) * 128) + Up16(ca, x, y) * lk + 512) >> 10;
      *luma = sat8((w * (d + gainC[lk] - 128) + (256 - w) * (refC[lr] + dry - 128)) >> 8);
    } else {
      *luma = sat8(refC[lr] + dry - 128);
    }
    // Chroma differences are taken from the first row of each group of four, while the weight
    // below uses the actual row y.
    const int cy = y & ~3, xe = x & ~1;
    const bool vFirst = bright->uPixFmt == HDR_FMT_NV21;
    const int we = Up(wK->pu8Plane[0], wK->iPitch[0], xe, y);
    for (int k = 0; k < 2; ++k) {
      const bool isV = vFirst ? k == 0 : k == 1;
      // The V difference is read at the even column and the U difference at the odd one in both
      // formats; only the byte order in the plane changes.
      const int px = isV ? xe : xe + 1;
      const int plane = isV ? 2 : 1;
      const int dk = Up(dK->pu8Plane[plane], dK->iPitch[plane], px, cy);
      const int dr = Up(dR->pu8Plane[plane], dR->iPitch[plane], px, cy);
      const int ck = dark->pu8Plane[1][(y >> 1) * dark->iPitch[1] + xe + k];
      const int cr = bright->pu8Plane[1][(y >> 1) * bright->iPitch[1] + xe + k];
      if (darkSeg) {
        // Shifting by 4 and not 8 keeps four fraction bits, which makes v an index into the
        // 4096-entry curve: weight 128 with 100 and 140 gives 30720 >> 4 = 1920, that is 16 * 120.
        int v = (we * (ck + dk - 128) + (256 - we) * (cr + dr - 128)) >> 4;
        v = v < 0 ? 0 : (v > 4095 ? 4095 : v);
        chroma[k] = sat[v];
      } else {
        // Clamping before the multiplication limits the index to 4080, whereas the blended branch
        // clamps afterwards and can reach 4095. The two branches can therefore differ on bright
        // chroma even at weight 0.
        chroma[k] = sat[16 * sat8(cr + dr - 128)];
      }
    }
  }
};

TEST(HdrOutputRows, FullAndReferenceOnlyPathsFollowTheRule) {
  struct Case { int w, h; u32 fmt; int lo, hi; bool dark; };
  // Weights 1..255 everywhere take the full path; all-zero weights the
  // reference-only path. Widths with W mod 16 >= 5 end in a segment past the
  // small plane's last column.
  const Case cases[] = {{304, 160, HDR_FMT_NV21, 1, 255, true}, {300, 152, HDR_FMT_NV12, 1, 255, true},
                        {304, 160, HDR_FMT_NV21, 0, 0, false}, {156, 148, HDR_FMT_NV12, 0, 0, false},
                        {156, 148, HDR_FMT_NV21, 255, 255, true}};
  for (const Case& k : cases) {
    RowScene s(k.w, k.h, k.fmt, k.lo, k.hi, k.w + k.h);
    HdrRowJob j = s.Job(0, k.h);
    HdrOutput_RowThread(&j);
    ASSERT_EQ(j.status, 0);
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x) {
        int l, c[2];
        s.Expected(x, y, k.dark, &l, c);
        ASSERT_EQ(s.out->pu8Plane[0][y * s.out->iPitch[0] + x], l) << k.w << " " << x << "," << y;
        // Chroma is compared once per 2 x 2 block, on the even row, because its weight is the one
        // of that row; the odd row's weight affects luma only.
        if ((y & 1) == 0 && (x & 1) == 0) {
          ASSERT_EQ(s.out->pu8Plane[1][(y >> 1) * s.out->iPitch[1] + x], c[0]) << x << "," << y;
          ASSERT_EQ(s.out->pu8Plane[1][(y >> 1) * s.out->iPitch[1] + x + 1], c[1]) << x << "," << y;
        }
      }
  }
}

TEST(HdrOutputRows, SegmentTestCellsDecideThePath) {
  // One non-zero weight cell just inside, then just outside, the test cells
  // of segment [128, 384): cells (132 >> 3) .. (388 >> 3) + 1 = 16 .. 49.
  for (int cell : {15, 16, 49, 50}) {
    RowScene s(512, 160, HDR_FMT_NV21, 0, 0, 3);
    // Row 1 is the row that y = 4 reads with fy = 0. Cells 16 and 49 sit at x = 124 and 388 and
    // still spread weight into the segment; cells 15 and 50, at 116 and 396, reach none of its
    // pixels.
    s.wK->pu8Plane[0][1 * s.wK->iPitch[0] + cell] = 200;
    HdrRowJob j = s.Job(4, 8);  // rows 4..7: padded rows 1 and 2
    HdrOutput_RowThread(&j);
    const int y = 4;
    const bool darkSeg = cell >= 16 && cell <= 49;
    // Every pixel of the segment, including those whose own weight comes
    // from the cell at the segment's far end.
    for (int x = 128; x < 384; ++x) {
      int l, c[2];
      s.Expected(x, y, darkSeg, &l, c);
      ASSERT_EQ(s.out->pu8Plane[0][y * s.out->iPitch[0] + x], l) << cell << " x " << x;
    }
  }
}

TEST(HdrOutputRows, OtherReferenceFormatEndsWith22AndWritesNothing) {
  RowScene s(160, 160, HDR_FMT_NV21, 1, 255, 5);
  std::vector<u8> before(s.out->pu8Plane[0], s.out->pu8Plane[0] + s.out->iPitch[0] * 160);
  // Just the reference changes format; the dark frame and the output stay NV21, so the status
  // depends on the reference alone.
  s.bright->uPixFmt = HDR_FMT_NV16;
  HdrRowJob j = s.Job(0, 160);
  // The thread routine returns its status as a pointer value, hence the cast; the same number must
  // also be left in the job.
  EXPECT_EQ(reinterpret_cast<intptr_t>(HdrOutput_RowThread(&j)), 22);
  EXPECT_EQ(j.status, 22);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), s.out->pu8Plane[0]));
}

TEST(HdrOutputBands, EightBandsCoverEveryRow) {
  struct Case { int h; std::vector<int> starts; };
  const Case cases[] = {{1000, {0, 124, 248, 372, 500, 624, 748, 872}}, {1002, {0, 124, 248, 372, 500, 624, 748, 876}},
                        {1003, {0, 124, 248, 376, 500, 624, 752, 876}}, {1004, {0, 124, 248, 376, 500, 624, 752, 876}}};
  for (const Case& k : cases) {
    std::vector<int> owner(k.h, 0);
    for (int i = 0; i < 8; ++i) {
      int a, b;
      HdrOutput_BandRows(i, k.h, &a, &b);
      // The listed starts equal i * h / 8 rounded down to a multiple of 4: band 7 starts at 875 ->
      // 872 for h = 1000 and at 876 for h = 1002.
      EXPECT_EQ(a, k.starts[i]) << k.h << " band " << i;
      // Four rows share one row of chroma differences, so a start inside such a group would give
      // its rows a different reference row.
      EXPECT_EQ(a % 4, 0);
      // Counting owners per row catches both a gap (0) and an overlap (2), and also a last band
      // that stops short of h.
      for (int y = a; y < b; ++y) ++owner[y];
    }
    for (int y = 0; y < k.h; ++y) ASSERT_EQ(owner[y], 1) << k.h << " row " << y;
  }
}

// A context holding just what the launcher reads, over RowScene's images.
struct LaunchScene {
  RowScene s;
  HdrContext ctx{};
  ImageFrame frames[2];
  LaunchScene(int w, int h) : s(w, h, HDR_FMT_NV21, 0, 255, 77) {
    // These are copies of the image headers that still point at the scene's pixels. A later change
    // to a header field, such as the format, does not carry over from one to the other.
    frames[0] = *s.dark;
    frames[1] = *s.bright;
    // The context points into this object, so a LaunchScene must stay where it was built.
    ctx.frames = frames;
    ctx.brightIndex = 1;
    ctx.darkIndex = 0;
    ctx.warpedDark = s.dark;
    ctx.refOutput = s.out;
    ctx.diffImage[0] = s.dK;
    ctx.diffImage[1] = s.dR;
    ctx.fusionWeight[0] = s.wK;
    ctx.fusionWeight[1] = s.wR;
    ctx.coefA = s.ca.data();
    ctx.coefB = s.cb.data();
    ctx.saturationCurve = s.sat.data();
    for (int i = 0; i < 256; ++i) {
      ctx.refCurve[i] = i;
      ctx.gainCurve[i] = (3 * i) >> 1;
    }
    ctx.scaleFactor = 8;
    ctx.scaleShift = 3;
  }
};

TEST(HdrOutputJobs, EightThreadsEqualOneBandAndReachTheLastRow) {
  for (int h : {160, 162}) {  // H mod 4 = 0 and 2
    LaunchScene a(320, h);
    ASSERT_EQ(HdrOutput_RunJobs(a.s.arena.mem, &a.ctx), 0);
    // Both scenes use the same seed, so their inputs and initial outputs are identical, and any
    // difference comes from the division into bands or from threads sharing working rows.
    LaunchScene b(320, h);
    HdrRowJob j = b.s.Job(0, h);
    HdrOutput_RowThread(&j);
    for (int p = 0; p < 2; ++p) {
      const int rows = p == 0 ? h : h / 2;
      for (int y = 0; y < rows; ++y)
        ASSERT_EQ(0, std::memcmp(a.s.out->pu8Plane[p] + y * a.s.out->iPitch[p],
                                 b.s.out->pu8Plane[p] + y * b.s.out->iPitch[p], 320))
            << "h " << h << " plane " << p << " row " << y;
    }
  }
}

TEST(HdrOutputJobs, FailuresInTurnLeaveNothing) {
  LaunchScene a(320, 160);
  const int threads = vltest::ThreadsAlive();
  // The baseline is taken after the scene is built, so its own images are not counted as a leak.
  const size_t used = a.s.arena.Used();
  // All sixteen positions have to fail the call, so the launcher must make at least sixteen
  // allocations; one that made fewer would return 0 for the higher n.
  for (long n = 1; n <= 16; ++n) {
    MMemTest_FailAllocation(n, 0);
    EXPECT_EQ(HdrOutput_RunJobs(a.s.arena.mem, &a.ctx), 4) << n;
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(a.s.arena.Used(), used);
  }
  for (long n = 1; n <= 8; ++n) {
    // When thread n fails to start, the n - 1 earlier ones are already running on the launcher's
    // buffers. They must have ended by the time it returns, which the thread count and the used
    // bytes check together.
    PoolThreadTest_FailCreate(n, 0);
    EXPECT_EQ(HdrOutput_RunJobs(a.s.arena.mem, &a.ctx), 8193) << n;
    PoolThreadTest_FailCreate(0, 0);
    EXPECT_EQ(a.s.arena.Used(), used);
    EXPECT_EQ(vltest::ThreadsAliveSettled(threads), threads);
  }
  // The format is set in the scene's image and in the copied header, so the launcher sees NV16
  // whichever one it reads. Here the threads do start, and their status 22 has to become the
  // launcher's result.
  a.s.bright->uPixFmt = HDR_FMT_NV16;
  a.frames[1].uPixFmt = HDR_FMT_NV16;
  EXPECT_EQ(HdrOutput_RunJobs(a.s.arena.mem, &a.ctx), 22);
  EXPECT_EQ(a.s.arena.Used(), used);
}

// --- buffer operations ----------------------------------------------------

TEST(HdrPadding, OnePixelBordersMatchCopyMakeBorder) {
  for (auto sz : {std::pair<int, int>{1, 1}, {7, 5}, {18, 18}}) {
    Arena ar;
    const int w = sz.first, h = sz.second;
    ImageFrame *g = nullptr, *y = nullptr;
    HdrImage_Create(&g, w, h, HDR_FMT_GRAY8, ar.mem);
    HdrImage_Create(&y, w, h, HDR_FMT_YUV444_3P, ar.mem);
    FillRandom(g, w * 3);
    FillRandom(y, w * 5);
    std::vector<cv::Mat> ref;
    cv::Mat m;
    cv::copyMakeBorder(cv::Mat(h, w, CV_8U, g->pu8Plane[0], g->iPitch[0]), m, 1, 1, 1, 1, cv::BORDER_REPLICATE);
    // copyMakeBorder reuses m's buffer when size and type match, and copying a Mat shares its
    // pixels, so without clone the three YUV references would all show the last plane.
    ref.push_back(m.clone());
    for (int p = 0; p < 3; ++p) {
      cv::copyMakeBorder(cv::Mat(h, w, CV_8U, y->pu8Plane[p], y->iPitch[p]), m, 1, 1, 1, 1, cv::BORDER_REPLICATE);
      ref.push_back(m.clone());
    }
    std::vector<i16> plane(w * h);
    for (int i = 0; i < w * h; ++i) plane[i] = static_cast<i16>(i * 37 - 500);
    cv::Mat ref16;
    cv::copyMakeBorder(cv::Mat(h, w, CV_16S, plane.data()), ref16, 1, 1, 1, 1, cv::BORDER_REPLICATE);
    // The plane is allocated from the arena because the padding call replaces the pointer and the
    // result is later returned to the same manager.
    i16* p16 = static_cast<i16*>(MMemAlloc(ar.mem, plane.size() * 2));
    std::memcpy(p16, plane.data(), plane.size() * 2);
    ASSERT_EQ(HdrImage_PadGray1(ar.mem, &g), 0);
    ASSERT_EQ(HdrImage_PadYuv444_1(ar.mem, &y), 0);
    ASSERT_EQ(HdrPlane_Pad16_1(ar.mem, &p16, w, h), 0);
    ASSERT_EQ(g->iWidth, w + 2);
    ASSERT_EQ(y->iHeight, h + 2);
    EXPECT_EQ(cv::norm(cv::Mat(h + 2, w + 2, CV_8U, g->pu8Plane[0], g->iPitch[0]), ref[0], cv::NORM_INF), 0);
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(cv::norm(cv::Mat(h + 2, w + 2, CV_8U, y->pu8Plane[p], y->iPitch[p]), ref[p + 1], cv::NORM_INF), 0);
    // The padded 16-bit plane is packed at w + 2 values per row, so this Mat is given no step.
    EXPECT_EQ(cv::norm(cv::Mat(h + 2, w + 2, CV_16S, p16), ref16, cv::NORM_INF), 0);
    // A failed padding leaves the slot as it was.
    ImageFrame* keep = g;
    MMemTest_FailAllocation(1, 0);
    EXPECT_EQ(HdrImage_PadGray1(ar.mem, &g), 4);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(g, keep);
    HdrImage_Free(&g, ar.mem);
    HdrImage_Free(&y, ar.mem);
    MMemFree(ar.mem, p16);
    // Zero shows that padding released the unpadded buffers as well, and that the failed call kept
    // nothing.
    EXPECT_EQ(ar.Used(), 0u);
  }
}

TEST(HdrExtendRect, EdgesOfTheRectangleFillTheRest) {
  const int W = 40, H = 30;
  // Right and bottom are exclusive. The first rectangle covers the whole plane and must change
  // nothing; the last is a single row that has to fill all 30.
  const IntRect rects[] = {{0, 0, 40, 30}, {3, 4, 37, 29}, {0, 7, 12, 30}, {5, 0, 40, 1}};
  for (const IntRect& r : rects) {
    std::vector<u8> p(W * H);
    for (int i = 0; i < W * H; ++i) p[i] = static_cast<u8>(i * 13 + 7);
    // The clone detaches the region from the plane: on a view into a larger Mat, copyMakeBorder
    // takes existing pixels outside the view as border instead of replicating the edge.
    cv::Mat roi = cv::Mat(H, W, CV_8U, p.data())(cv::Rect(r.left, r.top, r.right - r.left, r.bottom - r.top)).clone();
    cv::Mat ref;
    cv::copyMakeBorder(roi, ref, r.top, H - r.bottom, r.left, W - r.right, cv::BORDER_REPLICATE);
    HdrPlane_ExtendRect(p.data(), W, H, W, &r);
    EXPECT_EQ(cv::norm(cv::Mat(H, W, CV_8U, p.data()), ref, cv::NORM_INF), 0) << r.left << "," << r.top;
  }
  std::vector<u8> p(W * H, 9);
  HdrPlane_ExtendRect(p.data(), W, H, W, nullptr);
  EXPECT_EQ(p, std::vector<u8>(W * H, 9));
}

TEST(HdrDetailBlend, TexturedPixelsMoveTowardTheOtherPlane) {
  Arena ar;
  const int W = 50, H = 36;
  ImageFrame* img = nullptr;
  HdrImage_Create(&img, W, H, HDR_FMT_GRAY8, ar.mem);
  const int P = img->iPitch[0];
  std::vector<u8> other(P * H);
  for (int i = 0; i < P * H; ++i) other[i] = static_cast<u8>(255 - (i % 251));
  u8* op = other.data();
  // Flat image: unchanged.
  std::memset(img->pu8Plane[0], 90, P * H);
  // A flat image has gradient 0 and so weight 0: (90 * 64 + 32) >> 6 = 90, whatever the other
  // plane holds.
  ASSERT_EQ(HdrDetail_BlendByGradient(ar.mem, img, &op), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(img->pu8Plane[0][y * P + x], 90);
  // Texture: against the rule with OpenCV's gradient sum; the blur is the
  // library's box filter.
  FillRandom(img, 11);
  cv::Mat c(H, W, CV_8U, img->pu8Plane[0], P);
  // The call overwrites the image, so the expected values are computed from this copy of the
  // input.
  cv::Mat cc = c.clone();
  std::vector<u8> G(P * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Neighbours are clamped to the frame, so a missing one falls back to the edge pixel and its
      // difference to the centre is 0.
      const int l = std::max(x - 1, 0), r = std::min(x + 1, W - 1), u = std::max(y - 1, 0), d = std::min(y + 1, H - 1);
      const int v = std::abs(cc.at<u8>(y, x) - cc.at<u8>(y, l)) + std::abs(cc.at<u8>(y, x) - cc.at<u8>(y, r)) +
                    std::abs(cc.at<u8>(y, x) - cc.at<u8>(u, x)) + std::abs(cc.at<u8>(u, x) - cc.at<u8>(d, x));
      G[y * P + x] = static_cast<u8>(std::min(v, 255));
    }
  HdrBoxBlur_U8(ar.mem, G.data(), W, H, P, 3, 2);
  ASSERT_EQ(HdrDetail_BlendByGradient(ar.mem, img, &op), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // From a blurred gradient of 64 up, the other plane replaces the pixel entirely. Below that
      // it mixes: g = 16 with 100 and 200 gives (4800 + 3200 + 32) >> 6 = 125.
      const int g = std::min<int>(G[y * P + x], 64);
      const int e = std::min((cc.at<u8>(y, x) * (64 - g) + other[y * P + x] * g + 32) >> 6, 255);
      ASSERT_EQ(img->pu8Plane[0][y * P + x], e) << x << "," << y;
    }
  const std::vector<u8> kept(img->pu8Plane[0], img->pu8Plane[0] + P * H);
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(HdrDetail_BlendByGradient(ar.mem, img, &op), 4);
  MMemTest_FailAllocation(0, 0);
  // The pixels must be unchanged after the failure, so the blend may not write any before its
  // first allocation has succeeded.
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), img->pu8Plane[0]));
  HdrImage_Free(&img, ar.mem);
  EXPECT_EQ(ar.Used(), 0u);
}

}  // namespace
