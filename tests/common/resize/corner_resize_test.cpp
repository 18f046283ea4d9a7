// Corner-aligned fixed-point resizers: brute-force reference from the
// position, pinning and weight equations, known values, crop equivalence,
// error codes, scalar against NEON.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/imgprim_resize.h"
#include "common/simd_switch.h"
#include "common/resize/resize_reference.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {


// One output position along one axis. It blends source samples i0 and i0 + 1: i0 gets wL / 256 and
// i0 + 1 the remaining 256 - wL. A position that lands on a sample has wL = 256, so the neighbour
// adds nothing.
struct Tap {
  int i0, wL;
};
// Positions start at 0 and advance by (n << F) / m; a position at or past
// (n - 1) << F is pinned to (n - 2) << F and the next one continues from there.
std::vector<Tap> CornerTaps(int n, int m, int F) {
  // The step is truncated, so F changes the result: 63 samples to 20 give a step of 806 with F = 8
  // and 206438 with F = 16. After ten steps the first stands at 8060 / 256 and the second at about
  // 8063.98 / 256.
  const long long step = (static_cast<long long>(n) << F) / m;
  std::vector<Tap> t;
  long long p = 0;
  for (int i = 0; i < m; ++i) {
    // Pinning keeps i0 + 1 inside the source, which needs n >= 2. It changes p itself, so later
    // positions go on from the pinned one: n = 4, m = 8 visits 0, 0.5, 1, 1.5, 2, 2.5, then 3
    // becomes 2, and 2.5 follows.
    if (p >= (static_cast<long long>(n) - 1) << F) p = (static_cast<long long>(n) - 2) << F;
    const long long i0 = p >> F;
    // The weight is the distance to the right-hand sample, cut to 8 fraction bits. With F = 16 a
    // position of 0.5 gives 32768 >> 8 = 128; with F = 8 the shift is zero. A smaller F would make
    // it negative.
    t.push_back({static_cast<int>(i0), static_cast<int>((((i0 + 1) << F) - p) >> (F - 8))});
    p += step;
  }
  return t;
}

struct Image {
  int w, h, k, pitch;
  std::vector<uint8_t> bytes;
  uint8_t at(int x, int y, int c) const { return bytes[static_cast<size_t>(y) * pitch + x * k + c]; }
};
// Stored up to the last byte of its last row (plus `extra` bytes), so reads
// past it are caught by ASan.
Image MakeImage(int w, int h, int k, int pad, uint32_t seed, size_t extra = 0) {
  Image im{w, h, k, w * k + pad, {}};
  im.bytes = vltest::RandomBytes(static_cast<size_t>(im.pitch) * (h - 1) + w * k + extra, seed);
  return im;
}

// Blends two columns in both rows, then the two rows, and drops all 16 weight bits in one shift,
// so rounding happens once and downwards. Samples 10 and 21 half way apart, on a whole row, give
// (128 * 10 + 128 * 21) * 256 = 1015808, and >> 16 leaves 15.
int RefPixel(const Image& s, const std::vector<Tap>& tx, const std::vector<Tap>& ty, int x, int y, int c) {
  const Tap a = tx[x], b = ty[y];
  const int k = s.k;
  auto h = [&](int row) {
    return a.wL * s.at(a.i0, row, c) + (256 - a.wL) * s.bytes[static_cast<size_t>(row) * s.pitch + (a.i0 + 1) * k + c];
  };
  return static_cast<int>((static_cast<long>(b.wL) * h(b.i0) + static_cast<long>(256 - b.wL) * h(b.i0 + 1)) >> 16);
}

using ResizeFn = i32 (*)(void*, i32, const u8*, i32, i32, i32, u8*, i32, i32, i32);

// Runs one packed resizer into rows without padding. The seven 0xA5 bytes behind the last row
// reveal writes past the end and are cut off before returning, so callers can compare whole
// vectors. The checks are EXPECT because the fatal ASSERT macros do not compile in a function that
// returns a value.
std::vector<uint8_t> RunPacked(ResizeFn fn, int k, const Image& s, int dw, int dh, int workBytes) {
  std::vector<uint8_t> dst(static_cast<size_t>(dw) * k * dh + 7, 0xA5);
  // Counted in 16-bit units; the extra one covers the last byte of an odd workBytes.
  std::vector<uint16_t> work(workBytes / 2 + 1);
  EXPECT_EQ(0, fn(work.data(), workBytes, s.bytes.data(), s.w, s.h, s.pitch, dst.data(), dw, dh, dw * k));
  for (size_t i = dst.size() - 7; i < dst.size(); ++i) EXPECT_EQ(0xA5, dst[i]);
  dst.resize(dst.size() - 7);
  return dst;
}

struct SizeCase {
  int sw, sh, dw, dh;
};
// Shared by two suites that leave out what their resizers refuse: the 4-byte format skips the two
// cases with a side of 2, the block test the three with an odd destination side.
const SizeCase kSizes[] = {{8, 6, 8, 6},     {4, 2, 8, 2},     {2, 2, 6, 4},      {3, 3, 3, 3},   {64, 48, 32, 24},
                           {63, 47, 20, 14}, {20, 14, 63, 47}, {101, 77, 40, 30}, {17, 5, 66, 30}, {320, 240, 97, 61}};

class PackedResize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PackedResize, ThreeAndFourBytePixelsMatchReference) {
  const SizeCase c = GetParam();
  for (int k : {3, 4}) {
    if (k == 4 && (c.sw <= 2 || c.sh <= 2 || c.dw <= 2 || c.dh <= 2)) continue;  // refused sizes
    const ResizeFn fn = k == 3 ? ImgPrim_ResizeBilinearB : ImgPrim_ResizeBilinear32;
    // Five padding bytes keep the pitch apart from w * k, so code that walks the source by row
    // width goes wrong from the second row on.
    const Image s = MakeImage(c.sw, c.sh, k, 5, 300u + c.sw + k);
    const auto tx = CornerTaps(c.sw, c.dw, 16), ty = CornerTaps(c.sh, c.dh, 16);
    std::vector<uint8_t> out[3];
    int n = 0;
    for (VlPath p : {VL_PATH_C, VL_PATH_NEON, VL_PATH_DEFAULT}) {
      vltest::PathGuard g(p);
      // This is exactly the least work size, 16 or 20 bytes per destination column;
      // NullsWorkSizesAndSizes expects one byte less to be refused.
      out[n++] = RunPacked(fn, k, s, c.dw, c.dh, (k == 3 ? 16 : 20) * c.dw);
    }
    // The paths must agree bit for bit, so checking out[0] against the reference below covers the
    // other two as well.
    EXPECT_EQ(out[0], out[1]) << k;
    EXPECT_EQ(out[0], out[2]) << k;
    int bad = 0;
    for (int y = 0; y < c.dh && bad < 5; ++y)
      for (int x = 0; x < c.dw && bad < 5; ++x)
        for (int ch = 0; ch < k; ++ch)
          if (out[0][(static_cast<size_t>(y) * c.dw + x) * k + ch] != RefPixel(s, tx, ty, x, y, ch)) {
            ADD_FAILURE() << "k=" << k << " at " << x << "," << y << "," << ch;
            ++bad;
          }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackedResize, ::testing::ValuesIn(kSizes));

// Two-plane 4:2:0 block: chroma rows follow the luma rows at the same pitch.
class BlockResize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BlockResize, LumaAndChromaMatchReference) {
  const SizeCase c = GetParam();
  if ((c.dw & 1) || (c.dh & 1)) return;
  const int spitch = c.sw + 3, dpitch = c.dw + 2;
  // Luma rows then sh / 2 chroma rows, the last one ending at its last pair.
  Image s{c.sw, c.sh, 1, spitch, vltest::RandomBytes(static_cast<size_t>(spitch) * (c.sh + c.sh / 2 - 1) + 2 * (c.sw / 2), 9)};
  // The two functions differ in position precision, 16 or 8 fraction bits, so the taps are built
  // anew for each.
  for (int F : {16, 8}) {
    const ResizeFn fn = F == 16 ? ImgPrim_ResizeBilinearA : ImgPrim_ResizeBilinearA8;
    const auto tx = CornerTaps(c.sw, c.dw, F), ty = CornerTaps(c.sh, c.dh, F);
    // 4 * dw + dw / 2 entries of 16 bits, given in bytes: dw = 8 needs 36 entries or 72 bytes.
    const int workBytes = (4 * c.dw + c.dw / 2) * 2;
    std::vector<uint8_t> out[2];
    for (int p = 0; p < 2; ++p) {
      vltest::PathGuard g(p == 0 ? VL_PATH_C : VL_PATH_NEON);
      out[p].assign(static_cast<size_t>(dpitch) * (c.dh + c.dh / 2), 0xA5);
      std::vector<uint16_t> work(workBytes / 2);
      ASSERT_EQ(0, fn(work.data(), workBytes, s.bytes.data(), c.sw, c.sh, spitch, out[p].data(), c.dw, c.dh, dpitch));
    }
    EXPECT_EQ(out[0], out[1]) << F;
    const std::vector<uint8_t>& d = out[0];
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x)
        ASSERT_EQ(RefPixel(s, tx, ty, x, y, 0), d[static_cast<size_t>(y) * dpitch + x]) << F << " " << x << "," << y;
    for (int j = 0; j < c.dh / 2; ++j) {
      // Chroma is picked, not blended: row j takes the position of luma row 2j, halved. Pinning
      // holds i0 at sh - 2 or less, so no clamp is needed: sh = 47 gives an i0 of at most 45 and
      // chroma row 22, the last of 23.
      const int sr = c.sh + (ty[2 * j].i0 >> 1);
      for (int k = 0; k < c.dw / 2; ++k) {
        // Clearing the low bit moves to the first byte of a pair, which keeps the two chroma bytes
        // together and in order: an i0 of 5 reads bytes 4 and 5.
        const int sx = tx[2 * k].i0 & ~1;
        const size_t o = static_cast<size_t>(c.dh + j) * dpitch + 2 * k;
        ASSERT_EQ(s.bytes[static_cast<size_t>(sr) * spitch + sx], d[o]) << F << " chroma " << k << "," << j;
        ASSERT_EQ(s.bytes[static_cast<size_t>(sr) * spitch + sx + 1], d[o + 1]) << F << " chroma " << k << "," << j;
      }
    }
    // The two padding bytes of luma and chroma rows must keep their fill.
    for (int y = 0; y < c.dh + c.dh / 2; ++y)
      for (int x = c.dw; x < dpitch; ++x) ASSERT_EQ(0xA5, d[static_cast<size_t>(y) * dpitch + x]);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockResize, ::testing::ValuesIn(kSizes));

TEST(CornerValues, EnlargingFourByTwoKnownValues) {
  Image s = MakeImage(4, 2, 3, 0, 12);
  const auto out = RunPacked(ImgPrim_ResizeBilinearB, 3, s, 8, 2, 16 * 8);
  for (int y = 0; y < 2; ++y)
    for (int c = 0; c < 3; ++c) {
      // Row 0 serves both output rows: with 2 rows to 2, the second position is 1 and is pinned to
      // 0. Columns advance by half a sample, and the pin at position 3 causes the repeated last
      // pair.
      auto p = [&](int i) { return s.at(i, 0, c); };
      const int expect[8] = {p(0), (p(0) + p(1)) / 2, p(1), (p(1) + p(2)) / 2,
                             p(2), (p(2) + p(3)) / 2, p(2), (p(2) + p(3)) / 2};
      for (int x = 0; x < 8; ++x) EXPECT_EQ(expect[x], out[(y * 8 + x) * 3 + c]) << x << "," << y << "," << c;
    }
}

// The step is exactly one sample, so weights are 256 and pixels are copied. The last position, n -
// 1, is pinned to n - 2, so column 8 repeats column 7 and row 6 repeats row 5.
TEST(CornerValues, EqualSizesRepeatColumnAndRowNMinus2) {
  const Image s = MakeImage(9, 7, 4, 4, 13);
  const auto out = RunPacked(ImgPrim_ResizeBilinear32, 4, s, 9, 7, 20 * 9);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(s.at(x == 8 ? 7 : x, y == 6 ? 5 : y, c), out[(y * 9 + x) * 4 + c]) << x << "," << y;
}

TEST(CornerValues, BlockWithFourRowsWritesTwoChromaRows) {
  // 8 x 8 -> 8 x 4: rows 0 and 2 map to source rows 0 and 4, chroma rows 0 and 2.
  std::vector<uint8_t> src(8 * 12);
  // The 96 values are distinct, so a wrong output byte tells which source offset it came from.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> dst(8 * 6 + 8, 0xEE);
  std::vector<uint16_t> work(36);
  ASSERT_EQ(0, ImgPrim_ResizeBilinearA(work.data(), 72, src.data(), 8, 8, 8, dst.data(), 8, 4, 8));
  for (int x = 0; x < 8; ++x) {
    // Chroma starts at 8 * 8 = 64 in the source and 8 * 4 = 32 in the destination. Luma column 7
    // is pinned to 6, but pairs use columns 0, 2, 4 and 6, so all eight bytes are copied.
    EXPECT_EQ(src[64 + x], dst[32 + x]);
    EXPECT_EQ(src[64 + 16 + x], dst[40 + x]);
  }
  for (int i = 48; i < 56; ++i) EXPECT_EQ(0xEE, dst[i]);
}

// Positions must count from the crop's corner and be pinned at the crop's own last column and row,
// although the image goes on beyond them. Resizing a packed copy of the crop gives the expected
// bytes.
TEST(CornerCrop, CropEqualsResizeOfTheCroppedImage) {
  const Image s = MakeImage(40, 30, 4, 8, 21);
  const int cx = 7, cy = 5, cw = 23, ch = 17, dw = 31, dh = 13;
  Image sub = MakeImage(cw, ch, 4, 0, 1);
  for (int y = 0; y < ch; ++y)
    std::memcpy(&sub.bytes[static_cast<size_t>(y) * sub.pitch], &s.bytes[static_cast<size_t>(cy + y) * s.pitch + cx * 4], cw * 4);
  const auto expect = RunPacked(ImgPrim_ResizeBilinear32, 4, sub, dw, dh, 20 * dw);
  std::vector<uint8_t> dst(static_cast<size_t>(dw) * 4 * dh);
  std::vector<uint16_t> work(10 * dw);
  ASSERT_EQ(0, ImgPrim_CropResizeBilinear32(work.data(), 20 * dw, s.bytes.data(), 40, 30, s.pitch, dst.data(), dw,
                                            dh, dw * 4, cx, cy, cw, ch));
  EXPECT_EQ(expect, dst);
  // The whole image as the crop is the plain resize; a 3 x 3 crop is accepted.
  const auto whole = RunPacked(ImgPrim_ResizeBilinear32, 4, s, dw, dh, 20 * dw);
  ASSERT_EQ(0, ImgPrim_CropResizeBilinear32(work.data(), 20 * dw, s.bytes.data(), 40, 30, s.pitch, dst.data(), dw,
                                            dh, dw * 4, 0, 0, 40, 30));
  EXPECT_EQ(whole, dst);
  // This crop touches the bottom right corner, 37 + 3 = 40 and 27 + 3 = 30. CropChecks expects a
  // side of 2 to be refused.
  EXPECT_EQ(0, ImgPrim_CropResizeBilinear32(work.data(), 20 * dw, s.bytes.data(), 40, 30, s.pitch, dst.data(), dw,
                                            dh, dw * 4, 37, 27, 3, 3));
}

TEST(CornerErrors, CropChecks) {
  const Image s = MakeImage(20, 16, 4, 0, 2);
  std::vector<uint8_t> dst(10 * 4 * 8, 0x33);
  // 100 entries are 200 bytes, exactly 20 * 10 for the default destination width.
  std::vector<uint16_t> work(100);
  auto call = [&](i32 workSize, int cx, int cy, int cw, int ch, int dw = 10, int dh = 8) {
    return ImgPrim_CropResizeBilinear32(work.data(), workSize, s.bytes.data(), 20, 16, 80, dst.data(), dw, dh, 40,
                                        cx, cy, cw, ch);
  };
  EXPECT_EQ(-2, call(200, 5, 0, 16, 10));  // cropX + cropW = srcW + 1
  EXPECT_EQ(-2, call(200, 0, 7, 10, 10));  // cropY + cropH = srcH + 1
  EXPECT_EQ(-2, call(199, 0, 0, 10, 10));
  EXPECT_EQ(-2, call(200, 0, 0, 2, 10));
  EXPECT_EQ(-2, call(200, 0, 0, 10, 2));
  EXPECT_EQ(-2, call(200, 0, 0, 10, 10, 2, 8));
  EXPECT_EQ(-2, call(200, -1, 0, 10, 10));  // a crop starting left of the image
  EXPECT_EQ(-2, call(200, 0, -4, 10, 10));
  // The sum is 2147483632 + 134217727 = 2281701359, above the largest 32-bit int; a sum wrapped to
  // a negative value would pass a plain comparison with the width.
  EXPECT_EQ(-2, call(200, 0x7FFFFFF0, 0, 0x7FFFFFF, 10));  // no overflow in the bound check
  EXPECT_EQ(-1, ImgPrim_CropResizeBilinear32(nullptr, 200, s.bytes.data(), 20, 16, 80, dst.data(), 10, 8, 40, 0, 0,
                                             10, 10));
  EXPECT_EQ(-1, ImgPrim_CropResizeBilinear32(work.data(), 200, nullptr, 20, 16, 80, dst.data(), 10, 8, 40, 0, 0, 10,
                                             10));
  EXPECT_EQ(-1, ImgPrim_CropResizeBilinear32(work.data(), 200, s.bytes.data(), 20, 16, 80, nullptr, 10, 8, 40, 0, 0,
                                             10, 10));
  // Refused calls must leave dst alone. This has to come before the accepted call below, which
  // writes it.
  for (uint8_t b : dst) ASSERT_EQ(0x33, b);
  EXPECT_EQ(0, call(200, 4, 0, 16, 10));
}

TEST(CornerErrors, NullsWorkSizesAndSizes) {
  struct Op {
    const char* name;
    ResizeFn fn;
    int k;
    // Least accepted work size in bytes for a destination width.
    i32 (*need)(int dw);
    bool evenDst;
    int minSrc;  // smallest accepted source size
  };
  const Op ops[] = {
      {"A", ImgPrim_ResizeBilinearA, 1, [](int dw) { return (4 * dw + dw / 2) * 2; }, true, 2},
      {"A8", ImgPrim_ResizeBilinearA8, 1, [](int dw) { return (4 * dw + dw / 2) * 2; }, true, 2},
      {"B", ImgPrim_ResizeBilinearB, 3, [](int dw) { return 16 * dw; }, false, 2},
      {"32", ImgPrim_ResizeBilinear32, 4, [](int dw) { return 20 * dw; }, false, 3},
  };
  for (const Op& op : ops) {
    // The extra bytes are six chroma rows, which the block resizers read behind the 12 luma rows.
    const Image s = MakeImage(12, 12, op.k, 0, 4, 12 * 6 * op.k);
    const int dw = 6, dh = 4, need = op.need(dw);
    std::vector<uint8_t> dst(dw * op.k * dh * 2, 0x44);
    std::vector<uint16_t> work(need / 2 + 1);
    const u8* sp = s.bytes.data();
    EXPECT_EQ(-1, op.fn(nullptr, need, sp, 12, 12, s.pitch, dst.data(), dw, dh, dw * op.k)) << op.name;
    EXPECT_EQ(-1, op.fn(work.data(), need, nullptr, 12, 12, s.pitch, dst.data(), dw, dh, dw * op.k)) << op.name;
    EXPECT_EQ(-1, op.fn(work.data(), need, sp, 12, 12, s.pitch, nullptr, dw, dh, dw * op.k)) << op.name;
    EXPECT_EQ(-2, op.fn(work.data(), need - 1, sp, 12, 12, s.pitch, dst.data(), dw, dh, dw * op.k)) << op.name;
    EXPECT_EQ(-2, op.fn(work.data(), -1, sp, 12, 12, s.pitch, dst.data(), dw, dh, dw * op.k)) << op.name;
    EXPECT_EQ(-2, op.fn(work.data(), need, sp, op.minSrc - 1, 12, s.pitch, dst.data(), dw, dh, dw * op.k)) << op.name;
    EXPECT_EQ(-2, op.fn(work.data(), need, sp, 12, op.minSrc - 1, s.pitch, dst.data(), dw, dh, dw * op.k)) << op.name;
    EXPECT_EQ(-2, op.fn(work.data(), need, sp, 12, 12, s.pitch, dst.data(), dw, 0, dw * op.k)) << op.name;
    if (op.evenDst) {
      // The work size is recomputed for width 5, which leaves the odd width as the reason for
      // refusing.
      EXPECT_EQ(-2, op.fn(work.data(), op.need(5), sp, 12, 12, s.pitch, dst.data(), 5, dh, 5)) << op.name;
      EXPECT_EQ(-2, op.fn(work.data(), need, sp, 12, 12, s.pitch, dst.data(), dw, 3, dw)) << op.name;
    }
    if (op.k == 4) {
      EXPECT_EQ(-2, op.fn(work.data(), need, sp, 12, 12, s.pitch, dst.data(), 2, dh, 8)) << op.name;
      EXPECT_EQ(-2, op.fn(work.data(), need, sp, 12, 12, s.pitch, dst.data(), dw, 2, dw * 4)) << op.name;
    }
    for (uint8_t b : dst) ASSERT_EQ(0x44, b) << op.name;
    EXPECT_EQ(0, op.fn(work.data(), need, sp, 12, 12, s.pitch, dst.data(), dw, dh, dw * op.k)) << op.name;
    EXPECT_EQ(0, op.fn(work.data(), need, sp, op.minSrc, op.minSrc, s.pitch, dst.data(), dw, dh, dw * op.k))
        << op.name;
  }
}

}  // namespace
