// RGB to two-plane YUV and RGB to packed 4:2:2 kernels against per-pixel
// references written from the equation sets, vector against scalar, OpenCV as
// a sanity bound, expected values, argument errors and odd sizes.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "common/imgprim_convert.h"
#include "common/simd_switch.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

using vltest::MakeFrame;
using vltest::OwnedFrame;

int Clamp(int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }

// The sets differ in weight precision and in the luma that chroma is taken from. kFrac15 subtracts
// a luma that still has fraction bits, while the others subtract the finished integer Y, so the
// same pixel can differ by a level between sets.
enum Set { kFrac15, kInt15, k6, k6Half, k6Red5 };

// Y, U, V of one pixel, straight from the equations.
void RefYuv(Set s, int R, int G, int B, int* Y, int* U, int* V) {
  *Y = *U = *V = 0;
  // Chroma differences can be negative, and the right shifts then round down, not towards zero.
  // For red in k6, U is 9 * (0 - 75) = -675, shifted by 4 to -43, which gives 85. A division would
  // give -42 and 86.
  switch (s) {
    case kFrac15: {
      // S is luma scaled by 2^15, so S >> 8 keeps 7 fraction bits and matches 128 * B and 128 * R.
      // Red gives S = 2498490 and S >> 8 = 9759; V is then (32640 - 9759) * 23372, which scales
      // down to 128, and adding 128 makes 256, clamped to 255. The products stay within a 32-bit
      // int.
      const int S = 9798 * R + 19235 * G + 3736 * B;
      *Y = std::min((S + 16384) >> 15, 255);
      *U = Clamp((((((128 * B - (S >> 8)) * 18492) >> 7) + 16384) >> 15) + 128);
      *V = Clamp((((((128 * R - (S >> 8)) * 23372) >> 7) + 16384) >> 15) + 128);
      break;
    }
    // Chroma uses the rounded Y. For blue, Y is 969064 >> 15 = 29, U is 226 * 18492 scaled to 128
    // and clamped from 256 to 255, and V is -29 * 23372 scaled to -21, giving 107.
    case kInt15:
      *Y = std::min((9798 * R + 19235 * G + 3736 * B + 16384) >> 15, 255);
      *U = Clamp(((((B - *Y) * 18492) + 16384) >> 15) + 128);
      *V = Clamp(((((R - *Y) * 23372) + 16384) >> 15) + 128);
      break;
    // The weights 19, 38 and 7 add up to 64, so a grey pixel keeps its value as Y and gets chroma
    // 128. Nothing is added before the shift, so luma is truncated: red gives 4845 >> 6 = 75,
    // where the 15-bit sets give 76.
    case k6:
      *Y = (19 * R + 38 * G + 7 * B) >> 6;
      *U = Clamp(((9 * (B - *Y)) >> 4) + 128);
      *V = Clamp(((91 * (R - *Y)) >> 7) + 128);
      break;
    // U needs no clamp: B - Y runs from -227 for yellow to 228 for blue, so U stays within 14 to
    // 242. V can leave the byte range, since red gives 157 + 128 = 285, and is clamped.
    case k6Half:
      *Y = (19 * R + 38 * G + 7 * B) >> 6;
      *U = ((B - *Y) >> 1) + 128;
      *V = Clamp(((7 * (R - *Y)) >> 3) + 128);
      break;
    // Same as k6 except for the V factor, 23/32 instead of 91/128. For red, with R - Y = 180, that
    // is 129 against 127 before 128 is added.
    case k6Red5:
      *Y = (19 * R + 38 * G + 7 * B) >> 6;
      *U = Clamp(((9 * (B - *Y)) >> 4) + 128);
      *V = Clamp(((23 * (R - *Y)) >> 5) + 128);
      break;
  }
}

// Source byte order: offsets of R, G, B and bytes per pixel.
struct SrcOrder {
  int r, g, b, bpp;
};
// Any code without its own case gets the 0x305 order, so a new source format must be added here or
// the references will read the wrong bytes.
SrcOrder OrderOf(u32 fmt) {
  switch (fmt) {
    case 0x201: return {2, 1, 0, 3};
    case 0x204: return {0, 1, 2, 3};
    case 0x302: return {2, 1, 0, 4};
    default: return {0, 1, 2, 4};  // 0x305
  }
}

// Steps by the row pitch and by the pixel size of the format, so row padding and a fourth byte are
// skipped over.
void Rgb(const ImageFrame& f, int r, int c, int* R, int* G, int* B) {
  const SrcOrder o = OrderOf(f.uPixFmt);
  const u8* p = f.pu8Plane[0] + r * f.iPitch[0] + c * o.bpp;
  *R = p[o.r];
  *G = p[o.g];
  *B = p[o.b];
}

VlPath PathOf(bool scalar) { return scalar ? VL_PATH_C : VL_PATH_NEON; }

struct Size {
  int w, h;
};
// Odd widths and heights exercise incomplete pixel pairs and a last row without a partner. Widths
// 16, 17 and 18 leave 0, 1 and 2 pixels over after a step of 16. 2x2 is the smallest size the
// two-plane kernels accept, as the argument test shows.
const Size kSizes[] = {{2, 2}, {16, 2}, {17, 2}, {18, 3}, {5, 5}, {33, 7}, {64, 4}, {47, 9}, {130, 5}};

// ---- Two-plane outputs -----------------------------------------------------------

struct SemiKernel {
  const char* name;
  u32 sf, df;
  Set set;
  i32 (*fn)(const ImageFrame*, ImageFrame*);
};
void PrintTo(const SemiKernel& k, std::ostream* os) { *os << k.name; }
// The set belongs to the kernel, not to the destination format: both 0x802 kernels use different
// equations, and so do both 0x803 kernels.
const SemiKernel kSemi[] = {
    {"201To802", 0x201, 0x802, kFrac15, ImgPrim_Cvt201To802},
    {"204To802", 0x204, 0x802, k6, ImgPrim_Cvt204To802},
    {"302To803", 0x302, 0x803, k6Half, ImgPrim_Cvt302To803},
    {"305To803", 0x305, 0x803, k6Red5, ImgPrim_Cvt305To803},
};

struct Planes {
  std::vector<u8> y, c;
  bool operator==(const Planes& o) const { return y == o.y && c == o.c; }
};

// Starts from the current bytes of dst and overwrites only what the kernel should write, so a
// stray write into padding shows up as a mismatch.
Planes ExpectedSemi(const SemiKernel& k, const OwnedFrame& src, const OwnedFrame& dst) {
  Planes e{dst.storage[0], dst.storage[1]};
  const ImageFrame& s = src.frame;
  const ImageFrame& d = dst.frame;
  // 0x802 has one chroma row for two luma rows and stores V first; 0x803 has a chroma row for each
  // luma row and stores U first.
  const bool is420 = k.df == 0x802;
  for (int r = 0; r < s.iHeight; ++r)
    for (int c = 0; c < s.iWidth; ++c) {
      int R, G, B, Y, U, V;
      Rgb(s, r, c, &R, &G, &B);
      RefYuv(k.set, R, G, B, &Y, &U, &V);
      e.y[r * d.iPitch[0] + c] = static_cast<u8>(Y);
      // Chroma comes from the even pixel alone, without averaging. A pair takes two bytes per two
      // columns, so its byte offset equals c. With odd sizes the last column and row still get
      // chroma: at width 17, column 16 fills bytes 16 and 17, and at height 3, row 2 fills chroma
      // row 1.
      if (c % 2 == 0 && (!is420 || r % 2 == 0)) {
        u8* p = &e.c[(is420 ? r / 2 : r) * d.iPitch[1] + c];
        p[0] = static_cast<u8>(is420 ? V : U);
        p[1] = static_cast<u8>(is420 ? U : V);
      }
    }
  return e;
}

// Works on a copy, so the caller can run both paths from the same starting bytes. The status is
// handed back only when st is not null.
Planes RunSemi(const SemiKernel& k, const OwnedFrame& src, const OwnedFrame& dst, bool scalar, i32* st = nullptr) {
  OwnedFrame d = dst;
  // The copied descriptor must be pointed at the storage of d, or the kernel's output would not
  // land in the vectors returned below.
  for (int p = 0; p < 2; ++p) d.frame.pu8Plane[p] = d.storage[p].data();
  vltest::PathGuard path(PathOf(scalar));
  const i32 r = k.fn(&src.frame, &d.frame);
  if (st) *st = r;
  return {d.storage[0], d.storage[1]};
}

class RgbToSemiPlanar : public ::testing::TestWithParam<SemiKernel> {};

TEST_P(RgbToSemiPlanar, MatchesEquationsInBothPaths) {
  const SemiKernel& k = GetParam();
  for (const Size& sz : kSizes) {
    SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
    OwnedFrame src = MakeFrame(k.sf, sz.w, sz.h, 3 + sz.w * 7 + sz.h);
    OwnedFrame dst = MakeFrame(k.df, sz.w, sz.h, 50 + sz.h);
    const Planes e = ExpectedSemi(k, src, dst);
    for (bool scalar : {true, false}) {
      // Starts at a value other than 0, so that the check below passes only if the kernel's own
      // status was stored.
      i32 st = 1;
      EXPECT_TRUE(RunSemi(k, src, dst, scalar, &st) == e) << (scalar ? "scalar" : "vector");
      EXPECT_EQ(st, 0);
    }
  }
}

// Compares the two paths with each other on larger images, without the reference. Width 1001 is
// odd and leaves 9 pixels after steps of 16.
TEST_P(RgbToSemiPlanar, VectorEqualsScalarOnRandomImages) {
  const SemiKernel& k = GetParam();
  for (const Size& sz : {Size{640, 6}, Size{1001, 7}, Size{35, 33}}) {
    OwnedFrame src = MakeFrame(k.sf, sz.w, sz.h, 9 + sz.w);
    OwnedFrame dst = MakeFrame(k.df, sz.w, sz.h, 10);
    EXPECT_TRUE(RunSemi(k, src, dst, true) == RunSemi(k, src, dst, false)) << sz.w << "x" << sz.h;
  }
}

// A null frame or plane gives -1; a wrong format or a size below 2 gives -2. The checks must come
// before the first write, because the destination is compared after each case.
TEST_P(RgbToSemiPlanar, ArgumentErrorsLeaveDestinationUntouched) {
  const SemiKernel& k = GetParam();
  OwnedFrame src = MakeFrame(k.sf, 18, 6, 1);
  OwnedFrame dst = MakeFrame(k.df, 18, 6, 2);
  const std::vector<u8> y = dst.storage[0], c = dst.storage[1];
  EXPECT_EQ(k.fn(nullptr, &dst.frame), -1);
  EXPECT_EQ(k.fn(&src.frame, nullptr), -1);
  struct Case {
    const char* what;
    void (*edit)(ImageFrame* s, ImageFrame* d);
    i32 expect;
  };
  const Case cases[] = {
      {"source format", [](ImageFrame* s, ImageFrame*) { s->uPixFmt = 0x701; }, -2},
      {"destination format", [](ImageFrame*, ImageFrame* d) { d->uPixFmt = 0x801; }, -2},
      {"swapped formats", [](ImageFrame* s, ImageFrame* d) { std::swap(s->uPixFmt, d->uPixFmt); }, -2},
      {"source width 1", [](ImageFrame* s, ImageFrame*) { s->iWidth = 1; }, -2},
      {"source height 1", [](ImageFrame* s, ImageFrame*) { s->iHeight = 1; }, -2},
      {"destination width 1", [](ImageFrame*, ImageFrame* d) { d->iWidth = 1; }, -2},
      {"destination height 1", [](ImageFrame*, ImageFrame* d) { d->iHeight = 1; }, -2},
      {"no chroma plane", [](ImageFrame*, ImageFrame* d) { d->pu8Plane[1] = nullptr; }, -1},
  };
  for (const Case& cs : cases) {
    // Only the descriptors are copied. Their plane pointers still lead to the original storage, so
    // a write by a refused call would be seen in dst.
    ImageFrame s = src.frame, d = dst.frame;
    cs.edit(&s, &d);
    EXPECT_EQ(k.fn(&s, &d), cs.expect) << cs.what;
    EXPECT_EQ(dst.storage[0], y) << cs.what;
    EXPECT_EQ(dst.storage[1], c) << cs.what;
  }
}

std::string SemiName(const ::testing::TestParamInfo<SemiKernel>& i) { return std::string("Cvt") + i.param.name; }
INSTANTIATE_TEST_SUITE_P(AllKernels, RgbToSemiPlanar, ::testing::ValuesIn(kSemi), SemiName);

// Only the three colour bytes are set; a fourth byte and the padding keep what MakeFrame put
// there.
OwnedFrame FlatRgb(u32 fmt, int w, int h, int R, int G, int B) {
  OwnedFrame f = MakeFrame(fmt, w, h, 1);
  const SrcOrder o = OrderOf(fmt);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      u8* p = f.frame.pu8Plane[0] + r * f.frame.iPitch[0] + c * o.bpp;
      p[o.r] = static_cast<u8>(R);
      p[o.g] = static_cast<u8>(G);
      p[o.b] = static_cast<u8>(B);
    }
  return f;
}

TEST(RgbToSemiPlanarValues, ReferenceColours) {
  struct Case {
    u32 sf;
    i32 (*fn)(const ImageFrame*, ImageFrame*);
    // V is listed before U here, in the byte order of the 0x802 chroma plane.
    int R, G, B, Y, V, U;
  };
  const Case cases[] = {
      {0x201, ImgPrim_Cvt201To802, 255, 255, 255, 255, 128, 128},  // white
      {0x201, ImgPrim_Cvt201To802, 0, 0, 0, 0, 128, 128},          // black
      {0x201, ImgPrim_Cvt201To802, 255, 0, 0, 76, 255, 85},        // red, V 256 before the clamp
      {0x204, ImgPrim_Cvt204To802, 255, 0, 0, 75, 255, 85},
      {0x204, ImgPrim_Cvt204To802, 0, 0, 0, 0, 128, 128},
  };
  for (const Case& c : cases)
    for (bool scalar : {true, false}) {
      OwnedFrame src = FlatRgb(c.sf, 34, 4, c.R, c.G, c.B);
      OwnedFrame dst = MakeFrame(0x802, 34, 4, 2);
      {
        // The guard lives only in this block, so the forced path covers the kernel call and not
        // the checks after it.
        vltest::PathGuard path(PathOf(scalar));
        ASSERT_EQ(c.fn(&src.frame, &dst.frame), 0);
      }
      for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 34; ++x) ASSERT_EQ(dst.frame.pu8Plane[0][r * dst.frame.iPitch[0] + x], c.Y);
      // A 34x4 image has two chroma rows of 17 pairs, with V at the even byte and U at the odd
      // one.
      for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 17; ++x) {
          ASSERT_EQ(dst.frame.pu8Plane[1][r * dst.frame.iPitch[1] + 2 * x], c.V);
          ASSERT_EQ(dst.frame.pu8Plane[1][r * dst.frame.iPitch[1] + 2 * x + 1], c.U);
        }
    }
}

TEST(RgbToSemiPlanarValues, ChromaFromTopLeftPixelOnly) {
  // Changing every odd row and odd column changes luma there and no chroma.
  OwnedFrame a = MakeFrame(0x201, 37, 9, 4), b = a;
  // Without this, b's descriptor would still lead to a's pixels, and the edits below would never
  // reach the kernel.
  b.frame.pu8Plane[0] = b.storage[0].data();
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 37; ++c)
      if (r % 2 || c % 2)
        for (int k = 0; k < 3; ++k) b.storage[0][r * b.frame.iPitch[0] + 3 * c + k] ^= 0x5F;
  // The same seed gives both destinations equal starting bytes, so chroma bytes the kernel does
  // not write cannot cause a difference.
  OwnedFrame da = MakeFrame(0x802, 37, 9, 1), db = MakeFrame(0x802, 37, 9, 1);
  ASSERT_EQ(ImgPrim_Cvt201To802(&a.frame, &da.frame), 0);
  ASSERT_EQ(ImgPrim_Cvt201To802(&b.frame, &db.frame), 0);
  EXPECT_EQ(da.storage[1], db.storage[1]);
  // Shows that the edited pixels really were read; otherwise equal chroma would prove nothing.
  EXPECT_NE(da.storage[0], db.storage[0]);
}

// Flips byte 3 of each 0x302 pixel, which is the one OrderOf gives to no colour, and expects both
// output planes to stay the same.
TEST(RgbToSemiPlanarValues, AlphaBytesIgnored) {
  OwnedFrame a = MakeFrame(0x302, 35, 5, 4), b = a;
  b.frame.pu8Plane[0] = b.storage[0].data();
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 35; ++c) b.storage[0][r * b.frame.iPitch[0] + 4 * c + 3] ^= 0xFF;
  OwnedFrame da = MakeFrame(0x803, 35, 5, 1), db = MakeFrame(0x803, 35, 5, 1);
  ASSERT_EQ(ImgPrim_Cvt302To803(&a.frame, &da.frame), 0);
  ASSERT_EQ(ImgPrim_Cvt302To803(&b.frame, &db.frame), 0);
  EXPECT_EQ(da.storage[0], db.storage[0]);
  EXPECT_EQ(da.storage[1], db.storage[1]);
}

// ---- Packed 4:2:2 outputs ------------------------------------------------------------

struct PackedKernel {
  const char* name;
  u32 sf, df;
  Set set;
  i32 (*fn)(const ImageFrame*, ImageFrame*);
};
void PrintTo(const PackedKernel& k, std::ostream* os) { *os << k.name; }
// 201To501 is the only 15-bit kernel here and rounds its luma before taking chroma; the rest use
// k6, so they differ only in source order and group layout.
const PackedKernel kPacked[] = {
    {"201To501", 0x201, 0x501, kInt15, ImgPrim_Cvt201To501}, {"204To501", 0x204, 0x501, k6, ImgPrim_Cvt204To501},
    {"305To501", 0x305, 0x501, k6, ImgPrim_Cvt305To501},     {"201To502", 0x201, 0x502, k6, ImgPrim_Cvt201To502},
    {"204To502", 0x204, 0x502, k6, ImgPrim_Cvt204To502},     {"201To503", 0x201, 0x503, k6, ImgPrim_Cvt201To503},
    {"204To503", 0x204, 0x503, k6, ImgPrim_Cvt204To503},     {"201To504", 0x201, 0x504, k6, ImgPrim_Cvt201To504},
    {"204To504", 0x204, 0x504, k6, ImgPrim_Cvt204To504},
};

// Byte positions of Y0, U, Y1, V in a group.
void GroupOrder(u32 df, int* y0, int* u, int* y1, int* v) {
  // The four layouts are Y U Y V, Y V Y U, U Y V Y and V Y U Y. The last one is the default and
  // serves 0x504.
  switch (df) {
    case 0x501: *y0 = 0, *u = 1, *y1 = 2, *v = 3; break;
    case 0x502: *y0 = 0, *v = 1, *y1 = 2, *u = 3; break;
    case 0x503: *u = 0, *y0 = 1, *v = 2, *y1 = 3; break;
    default: *v = 0, *y0 = 1, *u = 2, *y1 = 3; break;
  }
}

// Each group takes both lumas but only the even pixel's chroma; u1 and v1 are computed and
// dropped. Two pixels fill four bytes, so the group for column c starts at byte 2 * c. At width 5
// the groups start at bytes 0 and 4, and the bytes of pixel 4 keep their old values.
std::vector<u8> ExpectedPacked(const PackedKernel& k, const OwnedFrame& src, const OwnedFrame& dst) {
  std::vector<u8> e = dst.storage[0];
  int oy0, ou, oy1, ov;
  GroupOrder(k.df, &oy0, &ou, &oy1, &ov);
  for (int r = 0; r < src.frame.iHeight; ++r)
    for (int c = 0; c + 1 < src.frame.iWidth; c += 2) {
      int R, G, B, Y0, Y1, U, V, u1, v1;
      Rgb(src.frame, r, c, &R, &G, &B);
      RefYuv(k.set, R, G, B, &Y0, &U, &V);
      Rgb(src.frame, r, c + 1, &R, &G, &B);
      RefYuv(k.set, R, G, B, &Y1, &u1, &v1);
      u8* g = &e[r * dst.frame.iPitch[0] + 2 * c];
      g[oy0] = static_cast<u8>(Y0);
      g[oy1] = static_cast<u8>(Y1);
      g[ou] = static_cast<u8>(U);
      g[ov] = static_cast<u8>(V);
    }
  return e;
}

// Like RunSemi, but a packed format has a single plane to point at the copy.
std::vector<u8> RunPacked(const PackedKernel& k, const OwnedFrame& src, const OwnedFrame& dst, bool scalar,
                          i32* st = nullptr) {
  OwnedFrame d = dst;
  d.frame.pu8Plane[0] = d.storage[0].data();
  vltest::PathGuard path(PathOf(scalar));
  const i32 r = k.fn(&src.frame, &d.frame);
  if (st) *st = r;
  return d.storage[0];
}

class RgbToPacked : public ::testing::TestWithParam<PackedKernel> {};

// With an odd width the last pixel of each row is left as it was.
TEST_P(RgbToPacked, MatchesEquationsInBothPaths) {
  const PackedKernel& k = GetParam();
  std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
  sizes.push_back({18, 1});  // one row is accepted
  for (const Size& sz : sizes) {
    SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
    OwnedFrame src = MakeFrame(k.sf, sz.w, sz.h, 17 + sz.w * 3 + sz.h);
    OwnedFrame dst = MakeFrame(k.df, sz.w, sz.h, 60 + sz.w);
    // One expected image serves both paths, since RunPacked leaves dst as it is.
    const std::vector<u8> e = ExpectedPacked(k, src, dst);
    for (bool scalar : {true, false}) {
      i32 st = 1;
      EXPECT_EQ(RunPacked(k, src, dst, scalar, &st), e) << (scalar ? "scalar" : "vector");
      EXPECT_EQ(st, 0);
    }
  }
}

TEST_P(RgbToPacked, VectorEqualsScalarOnRandomImages) {
  const PackedKernel& k = GetParam();
  for (const Size& sz : {Size{640, 4}, Size{1001, 5}, Size{35, 9}}) {
    OwnedFrame src = MakeFrame(k.sf, sz.w, sz.h, 2 + sz.w);
    OwnedFrame dst = MakeFrame(k.df, sz.w, sz.h, 3);
    EXPECT_EQ(RunPacked(k, src, dst, true), RunPacked(k, src, dst, false)) << sz.w << "x" << sz.h;
  }
}

// Here height 0 is the refused size, not height 1, because packed 4:2:2 pairs pixels only along a
// row. Widths below 2 are still refused, as they hold no complete pair.
TEST_P(RgbToPacked, ArgumentErrorsLeaveDestinationUntouched) {
  const PackedKernel& k = GetParam();
  OwnedFrame src = MakeFrame(k.sf, 18, 3, 1);
  OwnedFrame dst = MakeFrame(k.df, 18, 3, 2);
  const std::vector<u8> before = dst.storage[0];
  EXPECT_EQ(k.fn(nullptr, &dst.frame), -1);
  EXPECT_EQ(k.fn(&src.frame, nullptr), -1);
  struct Case {
    const char* what;
    void (*edit)(ImageFrame* s, ImageFrame* d);
    i32 expect;
  };
  const Case cases[] = {
      {"source format", [](ImageFrame* s, ImageFrame*) { s->uPixFmt = 0x302; }, -2},
      {"destination format", [](ImageFrame*, ImageFrame* d) { d->uPixFmt = 0x802; }, -2},
      {"swapped formats", [](ImageFrame* s, ImageFrame* d) { std::swap(s->uPixFmt, d->uPixFmt); }, -2},
      {"source width 1", [](ImageFrame* s, ImageFrame*) { s->iWidth = 1; }, -2},
      {"destination width 1", [](ImageFrame*, ImageFrame* d) { d->iWidth = 1; }, -2},
      {"source height 0", [](ImageFrame* s, ImageFrame*) { s->iHeight = 0; }, -2},
      {"destination height 0", [](ImageFrame*, ImageFrame* d) { d->iHeight = 0; }, -2},
      {"no plane", [](ImageFrame*, ImageFrame* d) { d->pu8Plane[0] = nullptr; }, -1},
  };
  for (const Case& cs : cases) {
    ImageFrame s = src.frame, d = dst.frame;
    cs.edit(&s, &d);
    EXPECT_EQ(k.fn(&s, &d), cs.expect) << cs.what;
    EXPECT_EQ(dst.storage[0], before) << cs.what;
  }
}

std::string PackedName(const ::testing::TestParamInfo<PackedKernel>& i) { return std::string("Cvt") + i.param.name; }
INSTANTIATE_TEST_SUITE_P(AllKernels, RgbToPacked, ::testing::ValuesIn(kPacked), PackedName);

TEST(RgbToPackedValues, ReferencePairs) {
  struct Case {
    i32 (*fn)(const ImageFrame*, ImageFrame*);
    u32 sf;
    // U comes before V here, unlike in the two-plane value test, matching the 0x501 group.
    int R, G, B, Y, U, V;
  };
  const Case cases[] = {
      {ImgPrim_Cvt201To501, 0x201, 255, 0, 0, 76, 85, 255},   // red, 15-bit
      {ImgPrim_Cvt204To501, 0x204, 255, 0, 0, 75, 85, 255},   // red, 6-bit
      {ImgPrim_Cvt201To501, 0x201, 0, 0, 255, 29, 255, 107},  // blue
      {ImgPrim_Cvt305To501, 0x305, 0, 0, 255, 27, 255, 108},
      {ImgPrim_Cvt201To501, 0x201, 77, 77, 77, 77, 128, 128},  // grey
      {ImgPrim_Cvt204To501, 0x204, 200, 200, 200, 200, 128, 128},
  };
  for (const Case& c : cases)
    for (bool scalar : {true, false}) {
      OwnedFrame src = FlatRgb(c.sf, 36, 2, c.R, c.G, c.B);
      OwnedFrame dst = MakeFrame(0x501, 36, 2, 1);
      {
        vltest::PathGuard path(PathOf(scalar));
        ASSERT_EQ(c.fn(&src.frame, &dst.frame), 0);
      }
      // 36 pixels make 18 groups of four bytes, and in a flat image both lumas of a group are
      // equal.
      for (int g = 0; g < 18; ++g) {
        const u8* p = dst.frame.pu8Plane[0] + 4 * g;
        ASSERT_EQ(p[0], c.Y);
        ASSERT_EQ(p[1], c.U);
        ASSERT_EQ(p[2], c.Y);
        ASSERT_EQ(p[3], c.V);
      }
    }
}

// Flips bits in every odd column, so only byte 2 of each 0x501 group may change. A kernel that
// averaged the chroma of a pair would fail here.
TEST(RgbToPackedValues, OddPixelOnlyChangesItsLuma) {
  OwnedFrame a = MakeFrame(0x201, 40, 3, 4), b = a;
  b.frame.pu8Plane[0] = b.storage[0].data();
  for (int r = 0; r < 3; ++r)
    for (int c = 1; c < 40; c += 2)
      for (int k = 0; k < 3; ++k) b.storage[0][r * b.frame.iPitch[0] + 3 * c + k] ^= 0x3C;
  OwnedFrame da = MakeFrame(0x501, 40, 3, 1), db = MakeFrame(0x501, 40, 3, 1);
  ASSERT_EQ(ImgPrim_Cvt201To501(&a.frame, &da.frame), 0);
  ASSERT_EQ(ImgPrim_Cvt201To501(&b.frame, &db.frame), 0);
  const int pitch = da.frame.iPitch[0];
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 80; ++x) {
      if (x % 4 == 2) continue;  // Y1, the odd pixel's own luma
      ASSERT_EQ(da.storage[0][r * pitch + x], db.storage[0][r * pitch + x]) << r << "," << x;
    }
}

// ---- OpenCV sanity bound ---------------------------------------------------------------
//
// No set here is OpenCV's full-range BGR to YCrCb (14-bit weights 4899, 9617,
// 1868; chroma 0.713 (R - Y) and 0.564 (B - Y) with one rounding). The 15-bit
// sets stay within 1 of it and the 6-bit sets within a few levels, with the
// chroma taken from the pixel the kernel uses. The halved-chroma set scales
// chroma by 1/2 and 7/8 and is not compared.

TEST(RgbToYuvOpenCV, WithinBoundOfBgrToYCrCb) {
  struct Case {
    const char* name;
    u32 sf, df;
    i32 (*fn)(const ImageFrame*, ImageFrame*);
    // Largest absolute difference allowed over the whole image, for luma and for both chroma
    // channels together.
    int lumaBound, chromaBound;
  };
  const Case cases[] = {
      {"201To802 15-bit fractional luma", 0x201, 0x802, ImgPrim_Cvt201To802, 1, 1},
      {"201To501 15-bit integer luma", 0x201, 0x501, ImgPrim_Cvt201To501, 1, 1},
      {"204To802 6-bit", 0x204, 0x802, ImgPrim_Cvt204To802, 4, 4},
      {"305To803 6-bit, 5-bit red", 0x305, 0x803, ImgPrim_Cvt305To803, 4, 4},
  };
  // Both sizes are even, so every pixel belongs to a complete pair and, for 0x802, to a complete
  // 2x2 block.
  const int w = 64, h = 32;
  for (const Case& k : cases) {
    OwnedFrame src = MakeFrame(k.sf, w, h, 31);
    cv::Mat bgr(h, w, CV_8UC3);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        int R, G, B;
        // Reading through Rgb turns any source order into the B, G, R order that OpenCV expects,
        // so one conversion serves all cases.
        Rgb(src.frame, r, c, &R, &G, &B);
        bgr.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<u8>(B), static_cast<u8>(G), static_cast<u8>(R));
      }
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    OwnedFrame dst = MakeFrame(k.df, w, h, 2);
    ASSERT_EQ(k.fn(&src.frame, &dst.frame), 0);
    int dy = 0, dc = 0;
    const ImageFrame& d = dst.frame;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const cv::Vec3b ref = ycrcb.at<cv::Vec3b>(r, c);
        // OpenCV gives chroma for every pixel, so the reference is read at the pixel whose chroma
        // the kernel keeps. For row 3, column 5 that is (2, 4) with 0x802 and (3, 4) with the
        // other formats.
        const cv::Vec3b refEven = ycrcb.at<cv::Vec3b>(k.df == 0x802 ? r & ~1 : r, c & ~1);
        int Y, U, V;
        if (k.df == 0x501) {
          // Rounding c down to even finds the group: column 5 gives byte 8, and its luma is byte 2
          // of that group.
          const u8* g = d.pu8Plane[0] + r * d.iPitch[0] + 2 * (c & ~1);
          Y = g[(c & 1) ? 2 : 0];
          U = g[1];
          V = g[3];
        } else {
          Y = d.pu8Plane[0][r * d.iPitch[0] + c];
          const u8* p = d.pu8Plane[1] + (k.df == 0x802 ? r / 2 : r) * d.iPitch[1] + (c & ~1);
          V = k.df == 0x802 ? p[0] : p[1];
          U = k.df == 0x802 ? p[1] : p[0];
        }
        dy = std::max(dy, std::abs(Y - ref[0]));
        // Channel 1 of OpenCV's YCrCb is Cr, compared with V, and channel 2 is Cb, compared with
        // U.
        dc = std::max({dc, std::abs(V - refEven[1]), std::abs(U - refEven[2])});
      }
    EXPECT_LE(dy, k.lumaBound) << k.name;
    EXPECT_LE(dc, k.chromaBound) << k.name;
  }
}

}  // namespace
