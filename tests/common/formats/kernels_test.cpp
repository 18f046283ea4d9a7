/*
 * Runs the pixel-format conversion kernels on generated frames and compares the result with a
 * separate model, fmtmodel, that reads pixels and applies the colour equations. The table kCases
 * feeds one parameterised fixture, whose tests check values against the model, equal bytes on the
 * CPU paths, and refusal of bad arguments. The tests after it pin fixed numbers, odd sizes, the
 * contiguous-buffer functions and quarter-resolution chroma. Source and destination frames are
 * mostly built with different contents, so a byte that a kernel fails to write shows up as a
 * mismatch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/imgprim_convert.h"
#include "common/imgprim_convert_kernels.h"
#include "format_model.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

using fmtmodel::ToRgb;
using fmtmodel::ToYuv;

// Common signature for the table. The u8 is an alpha value, which the table passes on to
// ImgPrim_Cvt501To305 alone.
typedef i32 (*AnyKernel)(const ImageFrame*, ImageFrame*, u8);
// Adapts a two-argument kernel to AnyKernel and drops the alpha. The kernel is a template
// argument, so each instantiation is a plain function whose address fits in a table entry.
template <i32 (*K)(const ImageFrame*, ImageFrame*)>
i32 A(const ImageFrame* s, ImageFrame* d, u8) {
  return K(s, d);
}

// Selects how Mismatch derives the expected pixel: the same samples moved, the YUV to RGB
// equations, the RGB to YUV equations, or RGB channels reordered and packed.
enum Kind { kRepack, kToRgb, kToYuv, kRgb };

// One kernel with the formats and rule it is tested under. The name is more than a label:
// RefusalsWriteNothing compares it with fixed strings, so renaming an entry can change which
// checks run for it.
struct Case {
  const char* name;
  u32 src, dst;
  AnyKernel fn;
  Kind kind;
  // An int so that one field can hold either enum. Mismatch casts it back according to kind; the
  // kRepack and kRgb entries leave 0, which is not read.
  int set;             // ToRgb / ToYuv value
  // When set, destination row 3 is checked against the chroma site in row 2, even if the
  // destination format stores chroma for row 3 itself.
  bool evenChromaRow;  // the destination's odd rows take the even row's chroma
};

// Expands to the first four fields of a Case: R2(201, 601) gives "201To601", 0x201, 0x601 and
// A<ImgPrim_Cvt201To601>. The codes are pasted as tokens, so they are written without 0x.
#define R2(s, d) #s "To" #d, 0x##s, 0x##d, A<ImgPrim_Cvt##s##To##d>
const Case kCases[] = {
    // RGB to planar / semi-planar YUV
    {R2(201, 601), kToYuv, int(ToYuv::kInt15), false},
    {R2(204, 601), kToYuv, int(ToYuv::k6), false},
    {R2(302, 601), kToYuv, int(ToYuv::k6), false},
    {R2(305, 601), kToYuv, int(ToYuv::k6), false},
    {R2(201, 801), kToYuv, int(ToYuv::kFrac15), false},
    {R2(204, 801), kToYuv, int(ToYuv::k6), false},
    {R2(302, 801), kToYuv, int(ToYuv::k6), false},
    {R2(305, 801), kToYuv, int(ToYuv::k6), false},
    {R2(302, 802), kToYuv, int(ToYuv::kFloat), false},
    {R2(305, 802), kToYuv, int(ToYuv::kFloat), false},
    {R2(201, 603), kToYuv, int(ToYuv::k6), false},
    {R2(204, 603), kToYuv, int(ToYuv::k6), false},
    {R2(204, 608), kToYuv, int(ToYuv::k6), false},
    // YUV to RGB
    {R2(501, 201), kToRgb, int(ToRgb::k15), false},
    {R2(501, 204), kToRgb, int(ToRgb::k5Shift), false},
    {"501To305", 0x501, 0x305, ImgPrim_Cvt501To305, kToRgb, int(ToRgb::k5Shift), false},
    {R2(601, 201), kToRgb, int(ToRgb::k15), false},
    {R2(601, 204), kToRgb, int(ToRgb::k5Shift), false},
    // repacking
    {R2(401, 802), kRepack, 0, false},
    {R2(802, 401), kRepack, 0, false},
    {R2(801, 501), kRepack, 0, false},
    {R2(802, 501), kRepack, 0, false},
    {"Packed422ToSemiPlanar420", 0x501, 0x802, A<ImgPrim_Packed422ToSemiPlanar420>, kRepack, 0, false},
    {R2(501, 601), kRepack, 0, false},
    {R2(601, 501), kRepack, 0, false},
    {R2(601, 802), kRepack, 0, false},
    {R2(802, 601), kRepack, 0, false},
    {R2(801, 601), kRepack, 0, false},
    {R2(801, 802), kRepack, 0, false},
    {R2(605, 802), kRepack, 0, false},
    {R2(603, 601), kRepack, 0, false},
    {R2(603, 802), kRepack, 0, false},
    {R2(603, 801), kRepack, 0, false},
    {R2(603, 501), kRepack, 0, false},
    {R2(603, 803), kRepack, 0, false},
    {R2(602, 802), kRepack, 0, false},
    {R2(602, 801), kRepack, 0, false},
    {R2(602, 601), kRepack, 0, false},
    {R2(602, 501), kRepack, 0, false},
    {R2(602, 803), kRepack, 0, false},
    {R2(604, 601), kRepack, 0, false},
    {R2(604, 802), kRepack, 0, false},
    {R2(604, 801), kRepack, 0, false},
    {R2(604, 501), kRepack, 0, true},
    {R2(604, 803), kRepack, 0, false},
    {R2(501, 801), kRepack, 0, false},
    // RGB layouts
    {R2(201, 101), kRgb, 0, false},
    {R2(204, 101), kRgb, 0, false},
    {R2(201, 105), kRgb, 0, false},
    {R2(204, 105), kRgb, 0, false},
    {R2(201, 304), kRgb, 0, false},
    {R2(204, 304), kRgb, 0, false},
    {R2(204, 201), kRgb, 0, false},
    {R2(305, 201), kRgb, 0, false},
};
#undef R2

// Builds names such as 201To601_ followed by the path's name. GoogleTest needs unique names within
// a suite, and the kernel name alone would repeat once per path.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<VlPath, Case>>& i) {
  return std::string(std::get<1>(i.param).name) + "_" + vltest::PathName(std::get<0>(i.param));
}

// Neither 0 nor 255, so a kernel that wrote a constant opaque or clear alpha instead of its
// argument would fail the check in Mismatch.
constexpr u8 kAlpha = 0x5C;

// The expected value of destination pixel (x, y) against the model, as text
// for failure messages; empty when it matches.
std::string Mismatch(const Case& c, const ImageFrame& s, const ImageFrame& d, int x, int y) {
  using namespace fmtmodel;
  // Large enough for the longest message below, and snprintf is given the size in any case.
  char buf[160];
  if (c.kind == kToRgb) {
    // The model supplies the chroma that belongs to (x, y), so subsampled and packed sources go
    // through the same comparison.
    const Yuv in = ReadYuv(s, x, y);
    const Rgb want = YuvToRgb(static_cast<ToRgb>(c.set), in.y, in.u, in.v);
    const Rgb got = ReadRgb(d, x, y);
    // A negative alpha marks a destination without an alpha channel. Where there is one, it must
    // hold the value passed to the kernel.
    const bool alphaOk = got.a < 0 || got.a == kAlpha;
    if (got.r == want.r && got.g == want.g && got.b == want.b && alphaOk) return "";
    std::snprintf(buf, sizeof buf, "rgb %d,%d,%d a %d want %d,%d,%d", got.r, got.g, got.b, got.a, want.r, want.g, want.b);
    return buf;
  }
  if (c.kind == kRgb) {
    const Rgb in = ReadRgb(s, x, y), got = ReadRgb(d, x, y);
    Rgb want = in;
    // For the 16-bit formats the model returns the whole word in r, so the expected word goes
    // there too, with g and b 0 and alpha -1. Low bits are cut off, not rounded. Pure red (255, 0,
    // 0) gives 0x001F here and 0xF800 for 0x105 below.
    if (c.dst == 0x101) want = {((in.b >> 3) << 11) | ((in.g >> 2) << 5) | (in.r >> 3), 0, 0, -1};
    if (c.dst == 0x105) want = {((in.r >> 3) << 11) | ((in.g >> 2) << 5) | (in.b >> 3), 0, 0, -1};
    // Alpha is expected to be opaque whatever the source holds, while 0x201 has no alpha, so the
    // one read from a 0x305 source is discarded.
    if (c.dst == 0x304) want.a = 255;
    if (c.dst == 0x201) want.a = -1;
    if (got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a) return "";
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d want %d,%d,%d,%d", got.r, got.g, got.b, got.a, want.r, want.g, want.b,
                  want.a);
    return buf;
  }
  // YUV destinations: the chroma of the destination's block comes from the
  // block's top-left pixel (its site).
  int bw, bh;
  // Grid reports the width and height of the pixel block that shares one chroma sample in the
  // destination format.
  Grid(c.dst, bw, bh);
  // Integer division rounds down to the block's left edge: with bw = 2, x = 5 gives 4.
  const int sx = x / bw * bw;
  const int sy = c.evenChromaRow ? (y & ~1) : y / bh * bh;
  const Yuv got = ReadYuv(d, x, y);
  Yuv want;
  int tol = 0;
  // Repacking changes no sample, so luma must come from the same pixel and chroma from the site
  // pixel, with no averaging across the block.
  if (c.kind == kRepack) {
    want.y = ReadYuv(s, x, y).y;
    const Yuv site = ReadYuv(s, sx, sy);
    want.u = site.u;
    want.v = site.v;
  } else {
    // Two source pixels are needed: p at (x, y) for luma and q at the block's site for chroma. The
    // other pixels of the block do not influence U and V.
    const Rgb p = ReadRgb(s, x, y), q = ReadRgb(s, sx, sy);
    const ToYuv set = static_cast<ToYuv>(c.set);
    want.y = RgbToYuv(set, p.r, p.g, p.b).y;
    const Yuv cq = RgbToYuv(set, q.r, q.g, q.b);
    want.u = cq.u;
    want.v = cq.v;
    // The tolerance covers the scalar tail as well as the blocks, and all three components.
    // GreyLevelsAndTheFloatBlocks pins exactly where the off-by-one luma values occur.
    if (set == ToYuv::kFloat) tol = 1;  // single-precision blocks
  }
  if (std::abs(got.y - want.y) <= tol && std::abs(got.u - want.u) <= tol && std::abs(got.v - want.v) <= tol) return "";
  std::snprintf(buf, sizeof buf, "yuv %d,%d,%d want %d,%d,%d", got.y, got.u, got.v, want.y, want.u, want.v);
  return buf;
}

// The parameter is a pair of CPU path and Case; the test bodies fetch the Case through Param().
class ConversionKernel : public vltest::PathAndParamTest<Case> {};

// Every kernel against the layout model and its equations, on both paths,
// with widths that take vector blocks and scalar tails, and padded rows.
TEST_P(ConversionKernel, FollowsTheLayoutsAndEquations) {
  const Case& c = Param();
  // Even widths and an even height keep each 2 x 2 chroma block complete. Some kernels leave an
  // odd last row or column unwritten, and Mismatch would report those pixels.
  for (int w : {2, 18, 50}) {
    const int h = 6;
    // Source and destination take different padding (5 and 3), so a kernel that used one frame's
    // pitch for the other would drift further off with each row.
    vltest::OwnedFrame s = vltest::MakeFrame(c.src, w, h, 7 + w, 5);
    vltest::OwnedFrame d = vltest::MakeFrame(c.dst, w, h, 9 + w, 3);
    // ASSERT stops here on failure, because comparing pixels of a destination that was never
    // converted would only bury the real error.
    ASSERT_EQ(c.fn(&s.frame, &d.frame, kAlpha), 0) << w;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::string m = Mismatch(c, s.frame, d.frame, x, y);
        ASSERT_TRUE(m.empty()) << "w " << w << " at " << x << "," << y << ": " << m;
      }
  }
}

// Both paths give the same bytes, odd sizes included (the odd last row or
// column stays or is written alike).
TEST_P(ConversionKernel, PathsGiveTheSameBytes) {
  const Case& c = Param();
  // Odd widths leave both a tail after the vector blocks and a lone last column; height 5 adds a
  // lone last row.
  for (int w : {33, 67}) {
    for (int h : {5, 6}) {
      // Built once, outside the path loop, so that the paths convert identical input.
      vltest::OwnedFrame s = vltest::MakeFrame(c.src, w, h, 11 * w + h, 4);
      // Holds the four planes produced by VL_PATH_C, the reference for the other paths.
      std::vector<u8> first[4];
      for (VlPath p : vltest::kCpuPaths) {
        // Scoped to one iteration, so the chosen path applies to this conversion.
        vltest::PathGuard g(p);
        // Rebuilt with the same arguments for each path. Bytes that the kernel leaves alone are
        // then equal too, and whole storage vectors can be compared, padding included.
        vltest::OwnedFrame d = vltest::MakeFrame(c.dst, w, h, 3, 2);
        ASSERT_EQ(c.fn(&s.frame, &d.frame, kAlpha), 0);
        for (int k = 0; k < 4; ++k) {
          // This relies on VL_PATH_C coming first in kCpuPaths; otherwise a path would be compared
          // with vectors that are still empty.
          if (p == VL_PATH_C)
            first[k] = d.storage[k];
          else
            EXPECT_EQ(d.storage[k], first[k]) << w << "x" << h << " plane " << k;
        }
      }
    }
  }
}

// Argument checks come first and write nothing.
TEST_P(ConversionKernel, RefusalsWriteNothing) {
  const Case& c = Param();
  vltest::OwnedFrame s = vltest::MakeFrame(c.src, 20, 4, 1), d = vltest::MakeFrame(c.dst, 20, 4, 2);
  // Snapshot of plane 0, compared after the last refused call, so one check covers them together.
  const std::vector<u8> before = d.storage[0];
  EXPECT_EQ(c.fn(nullptr, &d.frame, kAlpha), IMGPRIM_ERR_NULL);
  EXPECT_EQ(c.fn(&s.frame, nullptr, kAlpha), IMGPRIM_ERR_NULL);
  // Swapped format codes, unless the kernel checks none (then a foreign
  // destination code is accepted).
  ImageFrame ws = s.frame, wd = d.frame;
  // ws and wd are copies of the frame headers and still point at the planes of s and d. Changing
  // the code here leaves the real frames valid for the other calls.
  ws.uPixFmt = 0x999;
  wd.uPixFmt = 0x999;
  // The names must match the entries in kCases. They are wrapped in std::string because comparing
  // const char* values would compare addresses instead of text.
  const bool checksSrc = std::string(c.name) != "Packed422ToSemiPlanar420" && std::string(c.name) != "501To601" &&
                         std::string(c.name) != "204To201";
  if (checksSrc) {
    // One side is wrong at a time, so the source check and the destination check are each
    // exercised alone.
    EXPECT_EQ(c.fn(&ws, &d.frame, kAlpha), IMGPRIM_ERR_UNSUPPORTED);
    EXPECT_EQ(c.fn(&s.frame, &wd, kAlpha), IMGPRIM_ERR_UNSUPPORTED);
  }
  // A destination of width 0.
  ImageFrame narrow = d.frame;
  // The planes are still those of d, so a kernel that wrote despite the zero width would be caught
  // by the comparison below.
  narrow.iWidth = 0;
  EXPECT_EQ(c.fn(&s.frame, &narrow, kAlpha), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(d.storage[0], before);
}

// Combine forms the product of paths and cases, so a new entry in kCases gets the three tests on
// each path without further code.
INSTANTIATE_TEST_SUITE_P(All, ConversionKernel,
                         ::testing::Combine(::testing::ValuesIn(vltest::kCpuPaths), ::testing::ValuesIn(kCases)),
                         CaseName);

// --- values and odd sizes named by the kernels' rules -------------------------

// Fills plane 0 (unpadded) with the repeated byte pattern.
void Solid(vltest::OwnedFrame& f, std::initializer_list<int> bytes) {
  // The pattern must not be empty, since its size is the divisor below. It runs through the
  // storage without restarting at each row, so the row length must be a multiple of the pattern:
  // 20 pixels of 3 bytes are 60 bytes, or 20 repeats of a 3-byte pattern.
  const std::vector<int> pat(bytes);
  for (size_t i = 0; i < f.storage[0].size(); ++i) f.storage[0][i] = static_cast<u8>(pat[i % pat.size()]);
}

// Green sits in the middle byte with equal neighbours, so the same pattern serves both 3-byte
// layouts whichever end red is on.
TEST(RgbToYuvValues, PureGreenAndGreyPerSet) {
  // The expected triples differ by only one or two steps between kernels, such as Y 151, 150 and
  // 149. A kernel that used another one's coefficients would therefore fail, which is why no
  // tolerance is allowed.
  struct {
    i32 (*fn)(const ImageFrame*, ImageFrame*);
    u32 src, dst;
    int y, u, v;
  } cases[] = {{ImgPrim_Cvt204To601, 0x204, 0x601, 151, 43, 20},
               {ImgPrim_Cvt201To601, 0x201, 0x601, 150, 43, 21},
               {ImgPrim_Cvt201To801, 0x201, 0x801, 150, 44, 21},
               {ImgPrim_Cvt305To802, 0x305, 0x802, 149, 44, 22}};
  for (const auto& c : cases) {
    vltest::OwnedFrame s = vltest::MakeFrame(c.src, 20, 2, 1, 0), d = vltest::MakeFrame(c.dst, 20, 2, 2);
    // The fourth byte of a 0x305 pixel is set to 9, a value that must not affect the result.
    if (c.src == 0x305)
      Solid(s, {0, 255, 0, 9});
    else
      Solid(s, {0, 255, 0});
    ASSERT_EQ(c.fn(&s.frame, &d.frame), 0);
    // Both columns are even and so are chroma sites. Column 0 lies in the first vector block and
    // column 18 in the last four pixels of the 20, which the tail handles.
    for (int x : {0, 18}) {
      const fmtmodel::Yuv got = fmtmodel::ReadYuv(d.frame, x, 0);
      EXPECT_EQ(got.y, c.y) << std::hex << c.src << " " << c.dst << std::dec << " x " << x;
      EXPECT_EQ(got.u, c.u) << std::hex << c.dst;
      EXPECT_EQ(got.v, c.v) << std::hex << c.dst;
    }
  }
}

// Grey v: every integer member gives Y = v, U = V = 128. The floating-point
// members give v - 1 in their single-precision blocks for 13 levels and v in
// the double-precision tail.
TEST(RgbToYuvValues, GreyLevelsAndTheFloatBlocks) {
  // In ascending order because the loop below collects levels in ascending order, and the two
  // vectors are compared element by element.
  const std::vector<int> low = {37, 61, 74, 93, 111, 122, 148, 186, 215, 222, 233, 244, 253};
  std::vector<int> seen;
  for (int v = 0; v < 256; ++v) {
    // A block needs more than 8 pixels left, so width 9 gives one block for pixels 0 to 7 and
    // leaves pixel 8 to the tail. One image thus shows both precisions.
    vltest::OwnedFrame s = vltest::MakeFrame(0x302, 9, 2, 1, 0), d = vltest::MakeFrame(0x802, 9, 2, 2);
    Solid(s, {v, v, v, 0});
    ASSERT_EQ(ImgPrim_Cvt302To802(&s.frame, &d.frame), 0);
    const int block = fmtmodel::ReadYuv(d.frame, 0, 0).y, tail = fmtmodel::ReadYuv(d.frame, 8, 0).y;
    EXPECT_EQ(tail, v);
    // A level that differs is recorded and must be exactly one too low; a larger error fails at
    // once.
    if (block != v) {
      EXPECT_EQ(block, v - 1);
      seen.push_back(v);
    }
    EXPECT_EQ(fmtmodel::ReadYuv(d.frame, 0, 0).u, 128);
    EXPECT_EQ(fmtmodel::ReadYuv(d.frame, 8, 0).v, 128);
    // Pixel 16 is the lone last column of a 17-wide image. Reading it in row 1 also checks that
    // the chroma of its cut-off block was written.
    vltest::OwnedFrame i = vltest::MakeFrame(0x201, 17, 2, 1, 0), o = vltest::MakeFrame(0x601, 17, 2, 2);
    Solid(i, {v});
    ASSERT_EQ(ImgPrim_Cvt201To601(&i.frame, &o.frame), 0);
    const fmtmodel::Yuv g = fmtmodel::ReadYuv(o.frame, 16, 1);
    EXPECT_TRUE(g.y == v && g.u == 128 && g.v == 128) << v;
  }
  // Comparing the full list catches a level that newly goes wrong as well as one that no longer
  // does.
  EXPECT_EQ(seen, low);
  // Width 8: no block (blocks need more than 8 pixels left), all in the tail.
  vltest::OwnedFrame s8 = vltest::MakeFrame(0x305, 8, 2, 1, 0), d8 = vltest::MakeFrame(0x802, 8, 2, 2);
  // 37 is the first level that comes out one too low in a block, so a 36 anywhere in this row
  // would show that a block had run.
  Solid(s8, {37, 37, 37, 0});
  ASSERT_EQ(ImgPrim_Cvt305To802(&s8.frame, &d8.frame), 0);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(fmtmodel::ReadYuv(d8.frame, x, 0).y, 37) << x;
}

// Odd sizes: every row and column is converted and the last even row / column
// writes its chroma; 0x603 writes no chroma for a lone last pixel.
TEST(RgbToYuvValues, OddSizesWriteTheLastRowAndColumnWithChroma) {
  vltest::OwnedFrame s = vltest::MakeFrame(0x204, 17, 5, 3, 2), d = vltest::MakeFrame(0x601, 17, 5, 4, 2);
  ASSERT_EQ(ImgPrim_Cvt204To601(&s.frame, &d.frame), 0);
  // Pixel (16, 4) is the bottom right corner of the 17 x 5 image and alone in its 2 x 2 block.
  // Both coordinates are even, so its own colour decides luma and chroma.
  const fmtmodel::Rgb p = fmtmodel::ReadRgb(s.frame, 16, 4);
  const fmtmodel::Yuv want = fmtmodel::RgbToYuv(ToYuv::k6, p.r, p.g, p.b), got = fmtmodel::ReadYuv(d.frame, 16, 4);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.u, want.u);
  EXPECT_EQ(got.v, want.v);
  vltest::OwnedFrame e = vltest::MakeFrame(0x603, 17, 1, 5, 0);
  // Taken before the conversion. Pixels 0 to 15 fill chroma bytes 0 to 7, so byte 8 must still
  // hold this value afterwards.
  const std::vector<u8> u = e.storage[1];
  ASSERT_EQ(ImgPrim_Cvt204To603(&s.frame, &e.frame), 0);
  EXPECT_EQ(e.storage[1][8], u[8]);  // pair 8 would belong to the lone pixel 16
}

TEST(YuvToRgbValues, ReferenceSamples) {
  // The 15 columns belong to ImgPrim_Cvt501To201 and the 5 columns to ImgPrim_Cvt501To204, whose
  // green differs by one in two samples (58 and 59, 115 and 116). In the second sample red and
  // blue would be negative and clamp to 0; in the third, neutral chroma of 128 leaves grey.
  struct {
    int y, u, v;
    int r15, g15, b15, r5, g5, b5;
  } cases[] = {{100, 100, 200, 201, 58, 50, 201, 59, 50}, {50, 60, 70, 0, 115, 0, 0, 116, 0}, {128, 128, 128, 128, 128, 128, 128, 128, 128}};
  for (const auto& c : cases) {
    vltest::OwnedFrame s = vltest::MakeFrame(0x501, 18, 1, 1, 0);
    // Four bytes describe two pixels: luma, U, luma, V. Repeating the luma makes the whole row one
    // colour, so the first and last pixel share an expected value.
    Solid(s, {c.y, c.u, c.y, c.v});
    vltest::OwnedFrame a = vltest::MakeFrame(0x201, 18, 1, 2), b = vltest::MakeFrame(0x204, 18, 1, 3);
    ASSERT_EQ(ImgPrim_Cvt501To201(&s.frame, &a.frame), 0);
    ASSERT_EQ(ImgPrim_Cvt501To204(&s.frame, &b.frame), 0);
    for (int x : {0, 17}) {
      const fmtmodel::Rgb p = fmtmodel::ReadRgb(a.frame, x, 0), q = fmtmodel::ReadRgb(b.frame, x, 0);
      EXPECT_TRUE(p.r == c.r15 && p.g == c.g15 && p.b == c.b15) << c.y << " " << x;
      EXPECT_TRUE(q.r == c.r5 && q.g == c.g5 && q.b == c.b5) << c.y << " " << x;
    }
  }
  // A 0x601 image of height 5 and width 17 leaves row 4 and column 16.
  vltest::OwnedFrame s = vltest::MakeFrame(0x601, 17, 5, 6), d = vltest::MakeFrame(0x201, 17, 5, 7);
  // The destination keeps its generated contents wherever the kernel does not write, so this copy
  // is the expected value for the uncovered row and column.
  const std::vector<u8> before = d.storage[0];
  ASSERT_EQ(ImgPrim_Cvt601To201(&s.frame, &d.frame), 0);
  // 51 bytes are 17 pixels of 3 bytes, the visible part of row 4.
  for (int x = 0; x < 51; ++x) EXPECT_EQ(d.storage[0][4 * d.frame.iPitch[0] + x], before[4 * d.frame.iPitch[0] + x]);
  // Bytes 48 to 50 of a row are pixel 16, the column without a partner.
  for (int y = 0; y < 5; ++y)
    for (int k = 48; k < 51; ++k) EXPECT_EQ(d.storage[0][y * d.frame.iPitch[0] + k], before[y * d.frame.iPitch[0] + k]);
}

TEST(RgbLayoutValues, FiveSixFiveWords) {
  // w101 keeps red in the low five bits and w105 in the high five. The last case, (7, 3, 7), has
  // only bits that the shift discards, so both words must be 0; rounding would give something
  // else.
  struct {
    int r, g, b;
    int w101, w105;
  } cases[] = {{255, 255, 255, 0xFFFF, 0xFFFF}, {255, 0, 0, 0x001F, 0xF800}, {0, 0, 255, 0xF800, 0x001F},
               {0, 255, 0, 0x07E0, 0x07E0},     {7, 3, 7, 0, 0}};
  for (const auto& c : cases) {
    vltest::OwnedFrame s = vltest::MakeFrame(0x201, 19, 2, 1, 0);
    // The pattern shows the byte order of 0x201: blue, green, red. Rows are 57 bytes, 19 whole
    // pixels, so the pattern stays aligned.
    Solid(s, {c.b, c.g, c.r});
    vltest::OwnedFrame a = vltest::MakeFrame(0x101, 19, 2, 2), b = vltest::MakeFrame(0x105, 19, 2, 3);
    ASSERT_EQ(ImgPrim_Cvt201To101(&s.frame, &a.frame), 0);
    ASSERT_EQ(ImgPrim_Cvt201To105(&s.frame, &b.frame), 0);
    // The last pixel of an odd-width row: these kernels must convert the tail down to a single
    // pixel. The model returns the word in r.
    EXPECT_EQ(fmtmodel::ReadRgb(a.frame, 18, 1).r, c.w101);
    EXPECT_EQ(fmtmodel::ReadRgb(b.frame, 18, 1).r, c.w105);
  }
  // Sizes of 1: accepted by the 0x304 members and the byte exchange, refused
  // by the 5-6-5 members.
  vltest::OwnedFrame s = vltest::MakeFrame(0x204, 1, 1, 4), d4 = vltest::MakeFrame(0x304, 1, 1, 5);
  vltest::OwnedFrame d3 = vltest::MakeFrame(0x201, 1, 1, 6), d5 = vltest::MakeFrame(0x101, 1, 1, 7);
  EXPECT_EQ(ImgPrim_Cvt204To304(&s.frame, &d4.frame), 0);
  // The first byte of the pixel is the opaque alpha that Mismatch also expects for 0x304.
  EXPECT_EQ(d4.storage[0][0], 255);
  EXPECT_EQ(ImgPrim_Cvt204To201(&s.frame, &d3.frame), 0);
  EXPECT_EQ(ImgPrim_Cvt204To101(&s.frame, &d5.frame), IMGPRIM_ERR_UNSUPPORTED);
  // 305 to 201 refuses a 0x204 destination.
  vltest::OwnedFrame r = vltest::MakeFrame(0x305, 4, 4, 8), t = vltest::MakeFrame(0x204, 4, 4, 9);
  // Both frames are 4 x 4 and have planes, so the destination's format code is the one thing left
  // to refuse.
  EXPECT_EQ(ImgPrim_Cvt305To201(&r.frame, &t.frame), IMGPRIM_ERR_UNSUPPORTED);
  // The contiguous byte exchange.
  std::vector<u8> in = vltest::RandomBytes(3 * 7 * 3, 5), out(in.size());
  EXPECT_EQ(ImgPrim_SwapRB24Buf(in.data(), out.data(), 7, 3), 0);
  // Bytes 0 and 2 of each pixel trade places and byte 1 stays.
  for (size_t i = 0; i < in.size(); i += 3) EXPECT_TRUE(out[i] == in[i + 2] && out[i + 1] == in[i + 1] && out[i + 2] == in[i]);
  EXPECT_EQ(ImgPrim_SwapRB24Buf(in.data(), out.data(), 0, 3), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_SwapRB24Buf(nullptr, out.data(), 7, 3), IMGPRIM_ERR_NULL);
}

// --- repacking round trips and odd sizes --------------------------------------

TEST(RepackValues, RoundTripsAndOddSizes) {
  // 0x802 -> 0x601 -> 0x802 gives back the bytes (even sizes).
  vltest::OwnedFrame a = vltest::MakeFrame(0x802, 34, 8, 1, 0), b = vltest::MakeFrame(0x601, 34, 8, 2, 0);
  // Filled differently from a, so equality below can only come from the two conversions.
  vltest::OwnedFrame c = vltest::MakeFrame(0x802, 34, 8, 3, 0);
  ASSERT_EQ(ImgPrim_Cvt802To601(&a.frame, &b.frame), 0);
  ASSERT_EQ(ImgPrim_Cvt601To802(&b.frame, &c.frame), 0);
  // (MakeFrame keeps one spare byte after each plane.)
  EXPECT_EQ(0, std::memcmp(a.storage[0].data(), c.storage[0].data(), 34 * 8));
  // 17 chroma pairs of 2 bytes make 34 bytes a row, for 4 rows. The lengths leave out the spare
  // byte, which differs between frames.
  EXPECT_EQ(0, std::memcmp(a.storage[1].data(), c.storage[1].data(), 34 * 4));
  // 0x501 -> 0x601 -> 0x501 keeps the luma; odd rows take the even row's chroma.
  vltest::OwnedFrame p = vltest::MakeFrame(0x501, 34, 6, 4, 0), q = vltest::MakeFrame(0x601, 34, 6, 5, 0);
  vltest::OwnedFrame r = vltest::MakeFrame(0x501, 34, 6, 6, 0);
  ASSERT_EQ(ImgPrim_Cvt501To601(&p.frame, &q.frame), 0);
  ASSERT_EQ(ImgPrim_Cvt601To501(&q.frame, &r.frame), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 34; ++x) {
      // 0x601 has one chroma row for two image rows, so what 0x501 stored for an odd row is lost.
      // Row 3, for example, must come back with the chroma of row 2.
      const fmtmodel::Yuv in = fmtmodel::ReadYuv(p.frame, x, y), even = fmtmodel::ReadYuv(p.frame, x, y & ~1);
      const fmtmodel::Yuv out = fmtmodel::ReadYuv(r.frame, x, y);
      ASSERT_TRUE(out.y == in.y && out.u == even.u && out.v == even.v) << x << "," << y;
    }
  // 0x801 and 0x802 holding the same samples give the same 0x501 image.
  vltest::OwnedFrame nv12 = vltest::MakeFrame(0x801, 34, 6, 7, 0), nv21 = vltest::MakeFrame(0x802, 34, 6, 8, 0);
  // Gives nv21 the same samples as nv12 with each chroma pair swapped, replacing its generated
  // contents. The two kernels below then have equal input in different orders.
  ASSERT_EQ(ImgPrim_Cvt801To802(&nv12.frame, &nv21.frame), 0);
  vltest::OwnedFrame o1 = vltest::MakeFrame(0x501, 34, 6, 9, 0), o2 = vltest::MakeFrame(0x501, 34, 6, 9, 0);
  ASSERT_EQ(ImgPrim_Cvt801To501(&nv12.frame, &o1.frame), 0);
  ASSERT_EQ(ImgPrim_Cvt802To501(&nv21.frame, &o2.frame), 0);
  EXPECT_EQ(0, std::memcmp(o1.storage[0].data(), o2.storage[0].data(), 68 * 6));
  // A 2 x 2 block kernel leaves an odd last row and column; a one-row kernel
  // writes the last row, chroma included.
  vltest::OwnedFrame s = vltest::MakeFrame(0x601, 35, 7, 10), d = vltest::MakeFrame(0x802, 35, 7, 11);
  // Only the storage vectors of this copy are read below, so its plane pointers do not matter.
  const vltest::OwnedFrame d0 = d;
  ASSERT_EQ(ImgPrim_Cvt601To802(&s.frame, &d.frame), 0);
  // Row 6 has no partner among 7 rows, and column 34 none among 35, so both must keep their old
  // luma.
  for (int x = 0; x < 35; ++x) EXPECT_EQ(d.storage[0][6 * d.frame.iPitch[0] + x], d0.storage[0][6 * d.frame.iPitch[0] + x]);
  for (int y = 0; y < 7; ++y) EXPECT_EQ(d.storage[0][y * d.frame.iPitch[0] + 34], d0.storage[0][y * d.frame.iPitch[0] + 34]);
  vltest::OwnedFrame y5 = vltest::MakeFrame(0x605, 34, 7, 12), n5 = vltest::MakeFrame(0x802, 34, 7, 13);
  ASSERT_EQ(ImgPrim_Cvt605To802(&y5.frame, &n5.frame), 0);
  for (int x = 0; x < 34; ++x) {
    // Row 6 is even and therefore a chroma site, so its chroma can be compared directly.
    const fmtmodel::Yuv in = fmtmodel::ReadYuv(y5.frame, x, 6), out = fmtmodel::ReadYuv(n5.frame, x, 6);
    EXPECT_TRUE(in.y == out.y && in.u == out.u && in.v == out.v) << x;
  }
  // Contiguous buffers.
  const int w = 6, h = 4;
  // For 6 x 4 the planar buffer has 36 bytes: 24 of luma, 6 of U from offset 24 and 6 of V from
  // offset 30, which is w * h * 5 / 4.
  std::vector<u8> packed = vltest::RandomBytes(2 * w * h, 14), planar(w * h * 3 / 2);
  ASSERT_EQ(ImgPrim_Packed422ToPlanar420Buf(packed.data(), planar.data(), w, h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(planar[y * w + x], packed[y * 2 * w + 2 * x]);
      // Chroma comes from the even row of each pair. For x = 5, y = 3 this gives ey = 2 and k = 2,
      // so U at planar[29] must equal packed[33].
      const int ey = y & ~1, k = x / 2;
      EXPECT_EQ(planar[w * h + (y / 2) * (w / 2) + k], packed[ey * 2 * w + 4 * k + 1]);
      EXPECT_EQ(planar[w * h * 5 / 4 + (y / 2) * (w / 2) + k], packed[ey * 2 * w + 4 * k + 3]);
    }
  std::vector<u8> semi(w * h * 3 / 2);
  ASSERT_EQ(ImgPrim_PlanarBufToSemiPlanarBuf(planar.data(), semi.data(), w, h), 0);
  for (int q2 = 0; q2 < h / 2; ++q2)
    for (int k = 0; k < w / 2; ++k) {
      // The interleaved rows are w bytes long, U before V, while the planar rows hold w / 2 bytes.
      EXPECT_EQ(semi[w * h + q2 * w + 2 * k], planar[w * h + q2 * (w / 2) + k]);
      EXPECT_EQ(semi[w * h + q2 * w + 2 * k + 1], planar[w * h * 5 / 4 + q2 * (w / 2) + k]);
    }
  // A width of 1 has no complete chroma pair and is refused.
  EXPECT_EQ(ImgPrim_PlanarBufToSemiPlanarBuf(planar.data(), semi.data(), 1, h), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_Packed422ToPlanar420Buf(nullptr, planar.data(), w, h), IMGPRIM_ERR_NULL);
}

// --- quarter-resolution chroma ------------------------------------------------

class Chroma805 : public vltest::PathTest {};

// Down: each pair is the rounded mean of the four 0x802 pairs of its 4 x 4
// block; the rest of the area is zero. Up: the neighbour means; uniform
// chroma survives the round trip; in place equals separate planes.
TEST_P(Chroma805, DownUpAndInPlace) {
  // Both sizes are multiples of 4, so the 4 x 4 blocks are complete. The 6 chroma rows of 40 bytes
  // then split into a used area of 3 rows by 20 bytes and a remainder that must be zero.
  const int w = 40, h = 12;
  vltest::OwnedFrame s = vltest::MakeFrame(0x802, w, h, 21, 3), q = vltest::MakeFrame(0x805, w, h, 22, 3);
  q.frame.iPitch[0] = s.frame.iPitch[0];
  ASSERT_EQ(ImgPrim_Cvt802To805(&s.frame, &q.frame), 0);
  for (int k = 0; k < h / 2; ++k)
    for (int b = 0; b < w; ++b) {
      const u8 got = q.frame.pu8Plane[1][k * q.frame.iPitch[1] + b];
      if (k < h / 4 && b < w / 2) {
        // j is the pair and c its component. For b = 5, j = 2 and c = 1, so bytes 9 and 11 of two
        // source rows are averaged. Adding 2 before the shift rounds: 10, 11, 11, 11 sum to 43 and
        // give 11.
        const int j = b / 2, c = b & 1;
        const u8* r0 = s.frame.pu8Plane[1] + (2 * k) * s.frame.iPitch[1];
        const u8* r1 = r0 + s.frame.iPitch[1];
        ASSERT_EQ(got, (r0[4 * j + c] + r0[4 * j + 2 + c] + r1[4 * j + c] + r1[4 * j + 2 + c] + 2) >> 2) << k << " " << b;
      } else {
        ASSERT_EQ(got, 0) << k << " " << b;
      }
    }
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(0, std::memcmp(q.frame.pu8Plane[0] + y * q.frame.iPitch[0], s.frame.pu8Plane[0] + y * s.frame.iPitch[0], w));
  // Up, separate planes and in place.
  vltest::OwnedFrame up = vltest::MakeFrame(0x802, w, h, 23, 3);
  // Must run before the in-place call, which overwrites the chroma of q that both conversions
  // read.
  ASSERT_EQ(ImgPrim_Cvt805To802(&q.frame, &up.frame), 0);
  // Shares the planes of q under a 0x802 label, while src805 below keeps the 0x805 label. The
  // kernel sees two valid formats over one piece of memory.
  ImageFrame inPlace = q.frame;
  inPlace.uPixFmt = 0x802;
  ImageFrame src805 = q.frame;
  ASSERT_EQ(ImgPrim_Cvt805To802(&src805, &inPlace), 0);
  // q now holds the converted result. Only w bytes a row are compared, because the padding of the
  // two frames differs.
  for (int r = 0; r < h / 2; ++r)
    ASSERT_EQ(0, std::memcmp(up.frame.pu8Plane[1] + r * up.frame.iPitch[1], q.frame.pu8Plane[1] + r * q.frame.iPitch[1], w))
        << r;
  // Uniform chroma survives 0x802 -> 0x805 -> 0x802 (also in place).
  vltest::OwnedFrame u = vltest::MakeFrame(0x802, w, h, 24, 0);
  // Pairs of (200, 50), so swapped components would show. The inner test guards the last index
  // when the spare byte makes the size odd.
  for (size_t i = 0; i < u.storage[1].size(); i += 2) {
    u.storage[1][i] = 200;
    if (i + 1 < u.storage[1].size()) u.storage[1][i + 1] = 50;
  }
  // Needed because both conversions below work in the planes of u and overwrite its chroma.
  const std::vector<u8> chroma = u.storage[1];
  // Points at the planes of u. After the down conversion they hold zeros outside the quarter area,
  // so the up conversion has to rebuild the rest. Equal values survive the rounding: (4 * 200 + 2)
  // >> 2 is 200.
  ImageFrame f = u.frame;
  f.uPixFmt = 0x805;
  ASSERT_EQ(ImgPrim_Cvt802To805(&u.frame, &f), 0);
  ImageFrame back = u.frame;
  ASSERT_EQ(ImgPrim_Cvt805To802(&f, &back), 0);
  for (int r = 0; r < h / 2; ++r)
    EXPECT_EQ(0, std::memcmp(u.frame.pu8Plane[1] + r * u.frame.iPitch[1], chroma.data() + r * u.frame.iPitch[1], w)) << r;
}

TEST_P(Chroma805, UpConversionNeighbours) {
  const int w = 40, h = 8;  // two source rows of ten pairs
  vltest::OwnedFrame q = vltest::MakeFrame(0x805, w, h, 31, 1), d = vltest::MakeFrame(0x802, w, h, 32, 1);
  ASSERT_EQ(ImgPrim_Cvt805To802(&q.frame, &d.frame), 0);
  // Reads component c of a chroma pair; out does the same for the converted frame.
  auto src = [&](int row, int pair, int c) { return static_cast<int>(q.frame.pu8Plane[1][row * q.frame.iPitch[1] + 2 * pair + c]); };
  auto out = [&](int row, int pair, int c) { return static_cast<int>(d.frame.pu8Plane[1][row * d.frame.iPitch[1] + 2 * pair + c]); };
  for (int qr = 0; qr < h / 4; ++qr)
    for (int p = 0; p < w / 4; ++p)
      for (int c = 0; c < 2; ++c) {
        // ar is the source row above and r the pair to the right, both clamped at the edge. In row
        // 0 the row above is the row itself, so the mean of v and v gives v back.
        const int ar = qr > 0 ? qr - 1 : qr, r = p + 1 < w / 4 ? p + 1 : p;
        const int v = src(qr, p, c), vr = src(qr, r, c), va = src(ar, p, c), var = src(ar, r, c);
        // A source pair lands unchanged on the odd row and even pair of its 2 x 2 output group.
        // The other three positions average towards the right, upwards, and over both directions.
        ASSERT_EQ(out(2 * qr + 1, 2 * p, c), v);
        ASSERT_EQ(out(2 * qr + 1, 2 * p + 1, c), (v + vr + 1) >> 1);
        ASSERT_EQ(out(2 * qr, 2 * p, c), (v + va + 1) >> 1);
        ASSERT_EQ(out(2 * qr, 2 * p + 1, c), (v + vr + va + var + 2) >> 2);
      }
  // A failing scratch allocation: 4, the luma copied, the chroma untouched.
  vltest::OwnedFrame e = vltest::MakeFrame(0x802, w, h, 33, 1);
  const std::vector<u8> chroma = e.storage[1];
  {
    // Lives only in this block, so the conversions further down can allocate again.
    vltest::AllocFailure fail(1);
    EXPECT_EQ(ImgPrim_Cvt805To802(&q.frame, &e.frame), VL_NO_MEMORY);
  }
  EXPECT_EQ(e.storage[1], chroma);
  // The luma must be there despite the error, so its copy cannot depend on the scratch memory.
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(0, std::memcmp(e.frame.pu8Plane[0] + y * e.frame.iPitch[0], q.frame.pu8Plane[0] + y * q.frame.iPitch[0], w));
  // The forward variant and the plain down conversion.
  vltest::OwnedFrame fw = vltest::MakeFrame(0x802, w, h, 34, 1);
  ASSERT_EQ(ImgPrim_Cvt805To802Forward(&q.frame, &fw.frame), 0);
  auto fout = [&](int row, int pair, int c) { return static_cast<int>(fw.frame.pu8Plane[1][row * fw.frame.iPitch[1] + 2 * pair + c]); };
  for (int p = 0; p < w / 4; ++p) {
    // Mirrored from the kernel above: the unchanged pair sits at the odd position, and the even
    // one averages with the left neighbour, clamped at pair 0.
    const int l = p > 0 ? p - 1 : p;
    EXPECT_EQ(fout(1, 2 * p + 1, 0), src(0, p, 0));
    EXPECT_EQ(fout(1, 2 * p, 0), (src(0, p, 0) + src(0, l, 0) + 1) >> 1);
  }
  vltest::OwnedFrame s = vltest::MakeFrame(0x802, w, h, 35, 1), plain = vltest::MakeFrame(0x805, w, h, 36, 1);
  const std::vector<u8> rest = plain.storage[1];
  ASSERT_EQ(ImgPrim_Cvt802To805Plain(&s.frame, &plain.frame), 0);
  // With h = 8 the reduced chroma fills rows 0 and 1, so row 2 is the first beyond it. The plain
  // variant leaves that byte alone, where ImgPrim_Cvt802To805 would write zero.
  EXPECT_EQ(plain.storage[1][2 * plain.frame.iPitch[1] + 3], rest[2 * plain.frame.iPitch[1] + 3]);
  // Checks: a source height of 1, a wrong pair.
  ImageFrame low = s.frame;
  low.iHeight = 1;
  EXPECT_EQ(ImgPrim_Cvt802To805(&low, &plain.frame), IMGPRIM_ERR_UNSUPPORTED);
  // The source is labelled 0x802 where 0x805 is required; the destination alone would be
  // acceptable.
  EXPECT_EQ(ImgPrim_Cvt805To802(&s.frame, &d.frame), IMGPRIM_ERR_UNSUPPORTED);
}

VL_INSTANTIATE_PATHS(Chroma805);

}  // namespace
