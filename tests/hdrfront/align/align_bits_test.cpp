// Shift, XOR and count kernels against bit-by-bit loops written from the
// rules; the window copy against a zero-bordered OpenCV crop.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "hdrfront/align/hdr_align_bits.h"
#include "hdrfront/align/hdr_luma_window.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// Popcount of each byte value, indexed by the value itself: t[0x0F] is 4, t[0xFF] is 8. The count
// kernels take it as an argument, so it must hold all 256 entries.
std::vector<u8> PopTable() {
  std::vector<u8> t(256);
  for (int v = 0; v < 256; ++v) t[v] = static_cast<u8>(__builtin_popcount(v));
  return t;
}

std::vector<u8> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = static_cast<u8>(rng());
  return v;
}

// Positions are stored lowest bit first: x = 9 is bit 1 of byte 1. There is no range check, so
// callers must test x and y first.
int Bit(const std::vector<u8>& bm, int rowBytes, int x, int y) { return (bm[y * rowBytes + (x >> 3)] >> (x & 7)) & 1; }

// A positive dx moves bits towards higher x. The single set position 0 goes to 1 for dx = 1 and
// falls off the row for dx = -1. For dx = 9 the first byte has no source byte and becomes 0xFF,
// while the bit lands at position 9, giving 0x02 in the second. At dx = 16 both bytes are without
// a source.
TEST(AlignBits, ShiftBitsExamples) {
  const std::vector<u8> row = {0x01, 0x00};
  struct Case {
    int dx;
    std::vector<u8> want;
  } cases[] = {{1, {0x02, 0x00}}, {8, {0xFF, 0x01}}, {-1, {0x00, 0x00}}, {9, {0xFF, 0x02}}, {16, {0xFF, 0xFF}}};
  for (const auto& c : cases) {
    // The fill differs from 0xFF, so a 0xFF in the result must have been stored by the call.
    std::vector<u8> dst(2, 0x5A);
    ASSERT_EQ(HdrAlign_ShiftBits(0, row.data(), dst.data(), 16, 1, 2, c.dx, 0), VL_OK);
    EXPECT_EQ(dst, c.want) << c.dx;
  }
}

// Every bit of every written byte comes from the source bit dx to the left
// (0 past the row); unwritten bytes are 0xFF (separate) or kept (in place).
TEST(AlignBits, ShiftBitsBitByBit) {
  // Widths 5 and 37 leave three spare bits in the last byte of a row, 16 leaves none. With
  // one-byte rows, shifts up to 19 also cover the case where no byte of a row has a source.
  for (int width : {5, 16, 37}) {
    const int rowBytes = (width + 7) >> 3, height = 6;
    const auto src = RandomBytes(rowBytes * height, width);
    for (int dy = -height; dy <= height; dy += 2) {
      for (int dx = -19; dx <= 19; ++dx) {
        for (bool inPlace : {false, true}) {
          std::vector<u8> dst = inPlace ? src : RandomBytes(src.size(), 99);
          const std::vector<u8> before = dst;
          ASSERT_EQ(HdrAlign_ShiftBits(0, inPlace ? dst.data() : src.data(), dst.data(), width, height, rowBytes, dx, dy),
                    VL_OK);
          for (int y = 0; y < height; ++y) {
            const int sy = y - dy;
            for (int k = 0; k < rowBytes; ++k) {
              // Whole bytes of the shift decide which bytes are written. With five-byte rows, dx =
              // -19 gives q = 2, so bytes 0..2 are written; dx = 9 gives q = 1, so bytes 1..4 are.
              const int q = (dx >= 0 ? dx : -dx) >> 3;
              const bool written = (dx == 0 && dy == 0) ||
                                   (sy >= 0 && sy < height && (dx >= 0 ? (k >= q) : (k <= rowBytes - q - 1)));
              const u8 got = dst[y * rowBytes + k];
              if (!written) {
                ASSERT_EQ(got, inPlace ? before[y * rowBytes + k] : 0xFF) << width << " " << dx << " " << dy;
                continue;
              }
              for (int bit = 0; bit < 8; ++bit) {
                const int sx = 8 * k + bit - dx;
                // The limit is 8 * rowBytes and not width, so spare bits of the source move into
                // the row as well. At width 5 and dx = -1, position 4 takes source bit 5. The
                // expectation reads src because an in-place call has already overwritten dst.
                const int want = (sx >= 0 && sx < 8 * rowBytes) ? Bit(src, rowBytes, sx, sy) : 0;
                ASSERT_EQ((got >> bit) & 1, want) << width << " " << dx << " " << dy << " k" << k << " b" << bit;
              }
            }
          }
        }
      }
    }
  }
}

// With one byte per position, a position without a source keeps its old value in both modes;
// nothing is filled with 0xFF as in the bit form. The XOR form follows the same rule for its
// output, which is why xo starts with noise of its own.
TEST(AlignBits, ShiftBytesAndXorShiftedBytes) {
  const int width = 11, height = 7;
  const auto src = RandomBytes(width * height, 1), other = RandomBytes(width * height, 2);
  for (int dy = -height; dy <= height; ++dy) {
    for (int dx = -width; dx <= width; dx += 3) {
      for (bool inPlace : {false, true}) {
        std::vector<u8> dst = inPlace ? src : RandomBytes(src.size(), 3);
        const auto before = dst;
        ASSERT_EQ(HdrAlign_ShiftBytes(0, inPlace ? dst.data() : src.data(), dst.data(), width, height, width, dx, dy),
                  VL_OK);
        std::vector<u8> xo = RandomBytes(src.size(), 4);
        const auto xoBefore = xo;
        HdrAlign_XorShiftedBytes(other.data(), src.data(), xo.data(), width, height, width, dx, dy);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            const int sx = x - dx, sy = y - dy, i = y * width + x;
            const bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
            ASSERT_EQ(dst[i], inside ? src[sy * width + sx] : before[i]) << dx << " " << dy;
            ASSERT_EQ(xo[i], inside ? u8(other[i] ^ src[sy * width + sx]) : xoBefore[i]) << dx << " " << dy;
          }
      }
    }
  }
  // A shift by the whole height writes no row.
  std::vector<u8> dst(src.size(), 0x33);
  HdrAlign_ShiftBytes(0, src.data(), dst.data(), width, height, width, 0, height);
  HdrAlign_ShiftBytes(0, src.data(), dst.data(), width, height, width, 0, -height);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](u8 v) { return v == 0x33; }));
}

TEST(AlignBits, InPlaceShiftWithoutMemoryAnswersFour) {
  std::vector<u8> buf = RandomBytes(40, 8);
  const auto before = buf;
  // Source and destination are the same buffer, and this shift needs working memory. The final
  // comparison demands that a failed call leaves the buffer as it was, so the memory has to be
  // obtained before the first byte is stored.
  vltest::AllocFailure fail(1);
  EXPECT_EQ(HdrAlign_ShiftBytes(0, buf.data(), buf.data(), 8, 5, 8, 1, 0), VL_NO_MEMORY);
  vltest::AllocFailure fail2(1);
  EXPECT_EQ(HdrAlign_ShiftBits(0, buf.data(), buf.data(), 64, 5, 8, 1, 0), VL_NO_MEMORY);
  EXPECT_EQ(buf, before);
}

TEST(AlignBits, XorAndOr) {
  const auto a = RandomBytes(3 * 19, 5), b = RandomBytes(3 * 19, 6);
  std::vector<u8> x(a.size()), o(a.size());
  // 150 positions take 19 bytes, with six bits used in the last one. The loop below still expects
  // all eight bits of that byte to be combined.
  HdrAlign_XorBytes(a.data(), b.data(), x.data(), 150, 3, 19);
  HdrAlign_OrBytes(a.data(), b.data(), o.data(), 150, 3, 19);
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(x[i], a[i] ^ b[i]);
    ASSERT_EQ(o[i], a[i] | b[i]);
  }
}

// Reference count area membership, written per position.
bool InArea(int x, int y, int width, int height, int sx, int sy, int s, int b) {
  int w = width, h = height, ox = 0, oy = 0;
  // From s = 1 on, the area repeats in each cell of a 4 x 4 grid, and positions beyond four whole
  // cells belong to none: at width 23 a cell is 5 wide and columns 20..22 drop out. That test also
  // returns before the divisions when a cell size is 0.
  if (s >= 1) {
    w = width / 4;
    h = height / 4;
    if (x >= 4 * w || y >= 4 * h) return false;
    ox = (x / w) * w;
    oy = (y / h) * h;
  }
  // A positive shift trims the low side, a negative one the high side, and b trims both. In a cell
  // 5 wide with sx = -2 and b = 1, only column 1 remains.
  const int lx = x - ox, ly = y - oy;
  return lx >= std::max(sx, 0) + b && lx <= w + std::min(sx, 0) - b - 1 && ly >= std::max(sy, 0) + b &&
         ly <= h + std::min(sy, 0) - b - 1;
}

TEST(AlignBits, CountsMatchPerPositionLoops) {
  const auto pop = PopTable();
  for (int width : {16, 23, 41, 64}) {
    const int height = 13, rowBytes = (width + 7) >> 3;
    const auto packed = RandomBytes(rowBytes * height, width);
    const auto bytes = RandomBytes(width * height, width + 1);
    for (int s : {0, 1, 2}) {
      for (int sy = -3; sy <= 3; ++sy) {
        // The ranges reach areas with nothing left: at width 16 a cell is 4 wide and sx = 4 uses
        // it up. Such areas must count 0 and not go negative.
        for (int sx = -4; sx <= 4; ++sx) {
          int wantBits = 0, wantBytes = 0, wantBytes0 = 0;
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
              if (InArea(x, y, width, height, sx, sy, s, 1)) {
                wantBits += Bit(packed, rowBytes, x, y);
                wantBytes += __builtin_popcount(bytes[y * width + x]);
              }
              if (InArea(x, y, width, height, sx, sy, s, 0)) wantBytes0 += __builtin_popcount(bytes[y * width + x]);
            }
          // CountBits takes no border argument and is expected to leave out one position on each
          // side. CountBytes gets the border as its last argument, hence the two byte totals.
          ASSERT_EQ(HdrAlign_CountBits(packed.data(), width, height, rowBytes, pop.data(), sx, sy, s), wantBits)
              << width << " s" << s << " " << sx << "," << sy;
          ASSERT_EQ(HdrAlign_CountBytes(bytes.data(), width, height, width, pop.data(), sx, sy, s, 1), wantBytes);
          ASSERT_EQ(HdrAlign_CountBytes(bytes.data(), width, height, width, pop.data(), sx, sy, s, 0), wantBytes0);
        }
      }
    }
  }
}

TEST(AlignBits, CountExamples) {
  const auto pop = PopTable();
  std::vector<u8> ones(2 * 4, 0xFF);
  // Border 1 leaves 14 of 16 columns and 2 of 4 rows: 28.
  EXPECT_EQ(HdrAlign_CountBits(ones.data(), 16, 4, 2, pop.data(), 0, 0, 0), 28);
  // Columns 4..8 and rows 1..6 of a 10 x 10 byte bitmap of ones.
  std::vector<u8> b(100, 1);
  EXPECT_EQ(HdrAlign_CountBytes(b.data(), 10, 10, 10, pop.data(), 3, -2, 0, 1), 5 * 6);
  // An area without rows counts nothing: height - |sy| - 2b = 0 and 1.
  EXPECT_EQ(HdrAlign_CountBytes(b.data(), 10, 10, 10, pop.data(), 0, 8, 0, 1), 0);
  // One row is left, 10 - 7 - 2, with the eight columns inside the border.
  EXPECT_EQ(HdrAlign_CountBytes(b.data(), 10, 10, 10, pop.data(), 0, 7, 0, 1), 10 - 2);
  EXPECT_EQ(HdrAlign_CountBits(ones.data(), 16, 4, 2, pop.data(), 0, 2, 0), 0);
  EXPECT_EQ(HdrAlign_CountBits(ones.data(), 16, 4, 2, pop.data(), 0, 1, 0), 14);
}

// ---- window copy ----

struct WinCase {
  u32 format;
  int x0, y0, width, height;
};

TEST(LumaWindow, MatchesZeroBorderedCrop) {
  const int W = 24, H = 9;
  // Some windows lie wholly outside the 24 x 9 image: x0 = -12 with width 12 ends just before
  // column 0, x0 = 24 starts just after the last column, and y0 = 9 starts just below the last
  // row.
  const WinCase cases[] = {
      {PIXFMT_NV21, 2, 1, 10, 5},    {PIXFMT_NV12, -3, 0, 10, 4},  {PIXFMT_I420, -5, -2, 40, 14},
      {PIXFMT_I422H, 20, 3, 8, 8},   {PIXFMT_NV16, 24, 0, 6, 3},   {PIXFMT_NV21, 30, -1, 6, 3},
      {PIXFMT_YUYV, 3, 2, 13, 6},    {PIXFMT_UYVY, -4, 5, 33, 7},  {PIXFMT_YUYV, 23, -3, 1, 20},
      {PIXFMT_NV21, -12, 0, 12, 2},  {PIXFMT_NV21, -13, 0, 12, 2}, {PIXFMT_UYVY, 0, 9, 5, 2},     {PIXFMT_NV21, 15, 0, 10, 3},   {PIXFMT_YUYV, 15, 1, 10, 3},
  };
  for (const auto& c : cases) {
    const bool packed = c.format == PIXFMT_YUYV || c.format == PIXFMT_UYVY;
    const int pitch = (packed ? 2 * W : W) + 4;
    const cv::Mat plane = vltest::RandomPlane(pitch, H, c.x0 * 31 + c.y0 + c.format);
    // Luma sits at byte 2x in YUYV and at 2x + 1 in UYVY; in the other formats listed the luma
    // plane comes first, with one byte per sample.
    cv::Mat luma(H, W, CV_8UC1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        luma.at<u8>(y, x) = packed ? plane.at<u8>(y, 2 * x + (c.format == PIXFMT_UYVY)) : plane.at<u8>(y, x);
    // The border must be wider than any window's overhang, because cv::Mat rejects a rectangle
    // outside the matrix. The farthest reach here is 13 columns to the left.
    const int pad = 64;
    cv::Mat big;
    cv::copyMakeBorder(luma, big, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0));
    const cv::Mat want = big(cv::Rect(c.x0 + pad, c.y0 + pad, c.width, c.height));
    const int dstPitch = c.width + 3;
    std::vector<u8> dst(static_cast<size_t>(dstPitch) * c.height, 0xAB);
    std::vector<u8> src(plane.data, plane.data + plane.total());
    ASSERT_EQ(HdrFront_CopyLumaWindow(src.data(), W, H, pitch, dst.data(), c.width, c.height, dstPitch, c.x0, c.y0,
                                      c.format),
              VL_OK);
    for (int r = 0; r < c.height; ++r) {
      // Rows outside the image are zeroed over the whole pitch, while rows inside keep the bytes
      // past the width, even when all their columns are outside. For y0 = -3 and 20 rows, rows
      // 3..11 are inside. Every destination row, the last included, therefore needs its full pitch
      // allocated.
      const bool rowInside = c.y0 + r >= 0 && c.y0 + r < H;
      for (int x = 0; x < dstPitch; ++x) {
        const u8 got = dst[r * dstPitch + x];
        if (x < c.width) {
          ASSERT_EQ(got, want.at<u8>(r, x)) << std::hex << c.format << std::dec << " " << c.x0 << "," << c.y0 << " r"
                                            << r << " x" << x;
        } else {
          ASSERT_EQ(got, rowInside ? 0xAB : 0) << "past width, row " << r;
        }
      }
    }
  }
}

// The result is VL_OK although nothing was copied, so the return value does not tell a caller that
// the format was skipped.
TEST(LumaWindow, OtherFormatsWriteNothing) {
  std::vector<u8> src(64, 9), dst(16, 0x42);
  for (u32 f : {u32(PIXFMT_GRAY8), u32(PIXFMT_YVYU), u32(PIXFMT_YV12), u32(PIXFMT_BGR24)}) {
    EXPECT_EQ(HdrFront_CopyLumaWindow(src.data(), 8, 8, 8, dst.data(), 4, 4, 4, 0, 0, f), VL_OK);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](u8 v) { return v == 0x42; }));
  }
}

}  // namespace
