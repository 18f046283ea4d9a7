// YUV to RGB kernels against per-pixel references written from the equation
// sets, the vector path against the scalar path, OpenCV as a sanity bound,
// expected values, argument errors and odd sizes.
#include <gtest/gtest.h>
#include <math.h>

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

// kSFloatVec appears in no kKernels row. The tests substitute it as the vector path's reference
// for rows marked kSFloatFma, because a fused multiply-add rounds differently from a product that
// is rounded before the addition.
enum Set { kS15, kSFloatFma, kSFloatVec, kS5Round, kS5Shift };
enum Layout { kNV12, kNV21, kNV16, kI420, kYV12 };
// Decides how much of an odd-sized image is converted. For 5x5, kPairs covers 4x4, kRowsFull
// covers 4 columns by 5 rows, and kRowsHalf covers all 25 pixels.
enum Scheme { kPairs, kRowsHalf, kRowsFull };

// The equation sets term by term, one pixel at a time.
void RefPixel(Set s, int Y, int U, int V, int* R, int* G, int* B) {
  const int u = U - 128, v = V - 128;
  *R = *G = *B = 0;
  switch (s) {
    // The terms are added at full precision and rounded once: 16384 is half of 1 << 15. The shift
    // floors negative sums, and Clamp then makes them 0.
    case kS15:
      *R = Clamp((32768 * Y + 45941 * v + 16384) >> 15);
      *G = Clamp((32768 * Y - 11277 * u - 23401 * v + 16384) >> 15);
      *B = Clamp((32768 * Y + 58065 * u + 16384) >> 15);
      break;
    // fmaf rounds once, after adding the unrounded product. G nests two calls with the V term
    // inside, and reversing the nesting could change the last bit of the float. truncf drops the
    // fraction, so 99.9 gives 99.
    case kSFloatFma: {
      const float y = static_cast<float>(Y), fu = static_cast<float>(u), fv = static_cast<float>(v);
      *R = Clamp(static_cast<int>(truncf(fmaf(1.402f, fv, y))));
      *G = Clamp(static_cast<int>(truncf(fmaf(-0.344f, fu, fmaf(-0.714f, fv, y)))));
      *B = Clamp(static_cast<int>(truncf(fmaf(1.772f, fu, y))));
      break;
    }
    case kSFloatVec: {
      // Products rounded to float first (the build does not contract).
      const float y = static_cast<float>(Y), fu = static_cast<float>(u), fv = static_cast<float>(v);
      const float pr = 1.402f * fv, pg = (-0.714f * fv) + (-0.344f * fu), pb = 1.772f * fu;
      *R = Clamp(static_cast<int>(truncf(y + pr)));
      *G = Clamp(static_cast<int>(truncf(y + pg)));
      *B = Clamp(static_cast<int>(truncf(y + pb)));
      break;
    }
    // One shift for the whole sum, with 16 as half of 32. For Y = 100 and u = 1, B is (3200 + 57 +
    // 16) >> 5 = 102, while kS5Shift gives 100 + (57 >> 5) = 101.
    case kS5Round:
      *R = Clamp((32 * Y + 45 * v + 16) >> 5);
      *G = Clamp((32 * Y - 11 * u - 23 * v + 16) >> 5);
      *B = Clamp((32 * Y + 57 * u + 16) >> 5);
      break;
    // Each chroma term is shifted by itself and loses its own fraction; a negative product rounds
    // down. G subtracts the shifted terms, so u = -1 adds 1: -((-11) >> 5) = 1. Merging the two G
    // shifts would change results.
    case kS5Shift:
      *R = Clamp(Y + ((45 * v) >> 5));
      *G = Clamp(Y - ((23 * v) >> 5) - ((11 * u) >> 5));
      *B = Clamp(Y + ((57 * u) >> 5));
      break;
  }
}

// One conversion under test: the formats, the equation set and geometry that Expected needs, and
// the call itself. A row added to kKernels goes through the TEST_P cases below.
struct Kernel {
  const char* name;
  u32 sf, df;
  Set set;
  Layout layout;
  Scheme scheme;
  bool bgr;  // B first, else R first
  int bpp;   // 3 or 4
  i32 (*fn)(const ImageFrame*, ImageFrame*, u8);
};
void PrintTo(const Kernel& k, std::ostream* os) { *os << k.name; }

// Three-byte destinations have no alpha byte, so their kernels take two arguments. With the kernel
// as a template argument, each instance is a plain function that fits Kernel::fn and ignores
// alpha.
template <i32 (*F)(const ImageFrame*, ImageFrame*)>
i32 NoAlpha(const ImageFrame* s, ImageFrame* d, u8) {
  return F(s, d);
}

// Expected builds its reference from the set, layout, scheme, byte order and pixel size given
// here, so a wrong entry shows up as a mismatch in MatchesEquationsInBothPaths.
const Kernel kKernels[] = {
    {"801To201", 0x801, 0x201, kS15, kNV12, kPairs, true, 3, NoAlpha<ImgPrim_Cvt801To201>},
    {"802To201", 0x802, 0x201, kS15, kNV21, kPairs, true, 3, NoAlpha<ImgPrim_Cvt802To201>},
    {"802To302", 0x802, 0x302, kSFloatFma, kNV21, kPairs, true, 4, ImgPrim_Cvt802To302},
    {"802To305", 0x802, 0x305, kS5Round, kNV21, kPairs, false, 4, ImgPrim_Cvt802To305},
    {"801To305", 0x801, 0x305, kS5Shift, kNV12, kPairs, false, 4, ImgPrim_Cvt801To305},
    {"801To302", 0x801, 0x302, kS5Shift, kNV12, kPairs, true, 4, ImgPrim_Cvt801To302},
    {"601To302", 0x601, 0x302, kS5Shift, kI420, kPairs, true, 4, ImgPrim_Cvt601To302},
    {"601To305", 0x601, 0x305, kS5Shift, kI420, kPairs, false, 4, ImgPrim_Cvt601To305},
    {"802To204", 0x802, 0x204, kS5Shift, kNV21, kPairs, false, 3, NoAlpha<ImgPrim_Cvt802To204>},
    {"605To201", 0x605, 0x201, kS5Shift, kYV12, kRowsHalf, true, 3, NoAlpha<ImgPrim_Cvt605To201>},
    {"605To204", 0x605, 0x204, kS5Shift, kYV12, kRowsHalf, false, 3, NoAlpha<ImgPrim_Cvt605To204>},
    {"803To302", 0x803, 0x302, kS5Shift, kNV16, kRowsFull, true, 4, ImgPrim_Cvt803To302},
    {"803To305", 0x803, 0x305, kS5Shift, kNV16, kRowsFull, false, 4, ImgPrim_Cvt803To305},
};

void ChromaAt(const ImageFrame& f, Layout l, int r, int c, int* U, int* V) {
  // kNV16 has a chroma row for each luma row; the other layouts share one between two rows.
  // Columns are shared in pairs in all of them. The last pixel of a 5x5 kYV12 image reads row 2,
  // column 2, so its chroma size must be rounded up.
  const int cr = (l == kNV16) ? r : r / 2, k = c / 2;
  *U = *V = 128;
  switch (l) {
    case kNV12:
    case kNV16:
      *U = f.pu8Plane[1][cr * f.iPitch[1] + 2 * k];
      *V = f.pu8Plane[1][cr * f.iPitch[1] + 2 * k + 1];
      break;
    case kNV21:
      *V = f.pu8Plane[1][cr * f.iPitch[1] + 2 * k];
      *U = f.pu8Plane[1][cr * f.iPitch[1] + 2 * k + 1];
      break;
    case kI420:
      *U = f.pu8Plane[1][cr * f.iPitch[1] + k];
      *V = f.pu8Plane[2][cr * f.iPitch[2] + k];
      break;
    case kYV12:
      *V = f.pu8Plane[1][cr * f.iPitch[1] + k];
      *U = f.pu8Plane[2][cr * f.iPitch[2] + k];
      break;
  }
}

// Expected destination plane: `before` with the converted pixels replaced.
// vecCols: columns below it use vecSet (the vector path's set).
std::vector<u8> Expected(const Kernel& k, const OwnedFrame& src, const OwnedFrame& dstBefore, u8 alpha, Set vecSet,
                         int vecCols) {
  // Starting from the old bytes lets a whole-buffer comparison also check what the kernel must
  // leave alone: the pitch padding and, depending on the scheme, an odd last row or column.
  std::vector<u8> out = dstBefore.storage[0];
  const ImageFrame& s = src.frame;
  const int w = s.iWidth, h = s.iHeight, pitch = dstBefore.frame.iPitch[0];
  const int rows = k.scheme == kPairs ? (h & ~1) : h;
  const int cols = k.scheme == kRowsHalf ? w : (w & ~1);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      int U, V, R, G, B;
      ChromaAt(s, k.layout, r, c, &U, &V);
      RefPixel(c < vecCols ? vecSet : k.set, s.pu8Plane[0][r * s.iPitch[0] + c], U, V, &R, &G, &B);
      u8* p = &out[r * pitch + c * k.bpp];
      p[0] = static_cast<u8>(k.bgr ? B : R);
      p[1] = static_cast<u8>(G);
      p[2] = static_cast<u8>(k.bgr ? R : B);
      if (k.bpp == 4) p[3] = alpha;
    }
  }
  return out;
}

// Runs the kernel on a copy of dst in the given path.
std::vector<u8> RunKernel(const Kernel& k, const OwnedFrame& src, const OwnedFrame& dst, u8 alpha, bool scalar,
                    i32* st = nullptr) {
  OwnedFrame d = dst;
  // Points the copy's frame at the copy's own storage, so the kernel writes into the buffer
  // returned below and dst stays unchanged for the next run.
  d.frame.pu8Plane[0] = d.storage[0].data();
  vltest::PathGuard path(scalar ? VL_PATH_C : VL_PATH_NEON);
  const i32 r = k.fn(&src.frame, &d.frame, alpha);
  if (st) *st = r;
  return d.storage[0];
}

struct Size {
  int w, h;
};
// 2 is the smallest width and height accepted. The widths fall below 16, on multiples of it and
// between them: 18 leaves a remainder of 2 columns, 47 leaves 15.
const Size kSizes[] = {{2, 2}, {16, 2}, {18, 2}, {5, 5}, {17, 3}, {20, 4}, {21, 5}, {33, 7}, {64, 6}, {47, 9}, {130, 4}};

class YuvToRgb : public ::testing::TestWithParam<Kernel> {};

// Scalar and vector paths each give the equation set's exact values; an odd
// last row or column (4:2:0 sources) and the pitch padding stay as they were.
TEST_P(YuvToRgb, MatchesEquationsInBothPaths) {
  const Kernel& k = GetParam();
  for (const Size& sz : kSizes) {
    SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
    OwnedFrame src = MakeFrame(k.sf, sz.w, sz.h, 11 + sz.w * 31 + sz.h);
    OwnedFrame dst = MakeFrame(k.df, sz.w, sz.h, 97 + sz.w);
    const u8 alpha = 0x5A;
    i32 st = 1;
    EXPECT_EQ(RunKernel(k, src, dst, alpha, true, &st), Expected(k, src, dst, alpha, k.set, 0));
    EXPECT_EQ(st, 0);
    // The float set's vector path rounds every product first.
    const Set vecSet = k.set == kSFloatFma ? kSFloatVec : k.set;
    // sz.w & ~15 is the part covered by 16-pixel vector blocks: 47 gives 32, 5 gives 0. The
    // remaining columns are expected in k.set, which matters for the float set, where the two
    // references differ.
    EXPECT_EQ(RunKernel(k, src, dst, alpha, false, &st), Expected(k, src, dst, alpha, vecSet, sz.w & ~15));
    EXPECT_EQ(st, 0);
  }
}

// The integer sets' vector path equals the scalar path byte for byte; the
// float set's two paths differ by at most one.
TEST_P(YuvToRgb, VectorEqualsScalarOnRandomImages) {
  const Kernel& k = GetParam();
  for (const Size& sz : {Size{640, 6}, Size{1001, 7}, Size{35, 33}, Size{48, 16}}) {
    OwnedFrame src = MakeFrame(k.sf, sz.w, sz.h, 5 + sz.w);
    OwnedFrame dst = MakeFrame(k.df, sz.w, sz.h, 6);
    const std::vector<u8> a = RunKernel(k, src, dst, 255, true), b = RunKernel(k, src, dst, 255, false);
    if (k.set != kSFloatFma) {
      EXPECT_EQ(a, b) << sz.w << "x" << sz.h;
    } else {
      int maxDiff = 0;
      for (size_t i = 0; i < a.size(); ++i) maxDiff = std::max(maxDiff, std::abs(a[i] - b[i]));
      // Truncation turns a tiny difference in float rounding into a full step when the value lies
      // next to an integer, hence a bound of 1 instead of equality.
      EXPECT_LE(maxDiff, 1);
    }
  }
}

// Every one of the 65536 chroma pairs through the vector path (the 15-bit
// set's G term is rebuilt from 16-bit pieces there).
TEST_P(YuvToRgb, EveryChromaPair) {
  const Kernel& k = GetParam();
  if (k.layout == kNV16 || k.layout == kYV12 || k.layout == kI420) GTEST_SKIP() << "covered by the two-plane members";
  // 512x512 luma has 256x256 chroma pairs, one for each combination of two bytes. 512 is a
  // multiple of 16, so no columns are left over and Expected uses vecSet throughout.
  OwnedFrame src = MakeFrame(k.sf, 512, 512, 3);
  for (int r = 0; r < 256; ++r)
    for (int p = 0; p < 256; ++p) {
      src.frame.pu8Plane[1][r * src.frame.iPitch[1] + 2 * p] = static_cast<u8>(r);
      src.frame.pu8Plane[1][r * src.frame.iPitch[1] + 2 * p + 1] = static_cast<u8>(p);
    }
  OwnedFrame dst = MakeFrame(k.df, 512, 512, 4);
  const Set vecSet = k.set == kSFloatFma ? kSFloatVec : k.set;
  EXPECT_EQ(RunKernel(k, src, dst, 7, false), Expected(k, src, dst, 7, vecSet, 512));
}

// Y = 255 or 0 with neutral chroma gives white or black in every set.
TEST_P(YuvToRgb, NeutralChromaGivesGrey) {
  const Kernel& k = GetParam();
  for (int y : {0, 255}) {
    // 34x4 is even in both directions, so each scheme converts all of it, and 34 = 2 x 16 + 2
    // reaches both the vector blocks and the remainder.
    OwnedFrame src = MakeFrame(k.sf, 34, 4, 1);
    for (int p = 0; p < 3; ++p) std::fill(src.storage[p].begin(), src.storage[p].end(), 128);
    std::fill(src.storage[0].begin(), src.storage[0].end(), static_cast<u8>(y));
    OwnedFrame dst = MakeFrame(k.df, 34, 4, 2);
    for (bool scalar : {true, false}) {
      const std::vector<u8> out = RunKernel(k, src, dst, 9, scalar);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 34; ++c)
          for (int b = 0; b < 3; ++b) ASSERT_EQ(out[r * dst.frame.iPitch[0] + c * k.bpp + b], y);
    }
  }
}

// Argument errors: -1 for a missing image or plane, -2 for a foreign format,
// swapped formats or a size below 2; the destination is untouched.
TEST_P(YuvToRgb, ArgumentErrorsLeaveDestinationUntouched) {
  const Kernel& k = GetParam();
  OwnedFrame src = MakeFrame(k.sf, 18, 6, 1);
  OwnedFrame dst = MakeFrame(k.df, 18, 6, 2);
  const std::vector<u8> before = dst.storage[0];
  EXPECT_EQ(k.fn(nullptr, &dst.frame, 1), -1);
  EXPECT_EQ(k.fn(&src.frame, nullptr, 1), -1);
  struct Case {
    const char* what;
    void (*edit)(ImageFrame* s, ImageFrame* d);
    i32 expect;
  };
  // The edits suit each kernel in the table: 0x701 is the format of none of them, and all layouts
  // read chroma from plane 1.
  const Case cases[] = {
      {"source format", [](ImageFrame* s, ImageFrame*) { s->uPixFmt = 0x701; }, -2},
      {"destination format", [](ImageFrame*, ImageFrame* d) { d->uPixFmt = 0x701; }, -2},
      {"swapped formats", [](ImageFrame* s, ImageFrame* d) { std::swap(s->uPixFmt, d->uPixFmt); }, -2},
      {"source width 1", [](ImageFrame* s, ImageFrame*) { s->iWidth = 1; }, -2},
      {"source height 1", [](ImageFrame* s, ImageFrame*) { s->iHeight = 1; }, -2},
      {"destination width 1", [](ImageFrame*, ImageFrame* d) { d->iWidth = 1; }, -2},
      {"destination height 1", [](ImageFrame*, ImageFrame* d) { d->iHeight = 1; }, -2},
      {"destination height 0", [](ImageFrame*, ImageFrame* d) { d->iHeight = 0; }, -2},
      {"no chroma plane", [](ImageFrame* s, ImageFrame*) { s->pu8Plane[1] = nullptr; }, -1},
      {"no luma plane", [](ImageFrame* s, ImageFrame*) { s->pu8Plane[0] = nullptr; }, -1},
  };
  for (const Case& c : cases) {
    // Fresh copies of the descriptors keep one edit from reaching the next case. Their plane
    // pointers still lead to the original buffers, so a stray write would show in dst.storage.
    ImageFrame s = src.frame, d = dst.frame;
    c.edit(&s, &d);
    EXPECT_EQ(k.fn(&s, &d, 1), c.expect) << c.what;
    EXPECT_EQ(dst.storage[0], before) << c.what;
  }
}

std::string KernelName(const ::testing::TestParamInfo<Kernel>& i) { return std::string("Cvt") + i.param.name; }
INSTANTIATE_TEST_SUITE_P(AllKernels, YuvToRgb, ::testing::ValuesIn(kKernels), KernelName);

// ---- Expected values -----------------------------------------------------------

OwnedFrame Flat(u32 fmt, int w, int h, int y, int u, int v) {
  OwnedFrame f = MakeFrame(fmt, w, h, 1);
  std::fill(f.storage[0].begin(), f.storage[0].end(), static_cast<u8>(y));
  for (size_t i = 0; i < f.storage[1].size(); ++i) {
    // Parity is taken within the row, so the U and V pattern restarts on each row even if the
    // pitch is odd.
    const bool first = (i % f.frame.iPitch[1]) % 2 == 0;
    const bool uFirst = fmt == 0x801 || fmt == 0x803;
    // first == uFirst picks u on even bytes when U comes first and on odd bytes when V does.
    // Formats other than 0x801 and 0x803 are filled V first.
    f.storage[1][i] = static_cast<u8>(first == uFirst ? u : v);
  }
  return f;
}

TEST(YuvToRgbValues, SaturatedChromaPair) {
  // Y = 128, U = 0, V = 255: B, G, R = 0, 81, 255 in the 15-bit and the
  // separately shifted 5-bit set, every pixel, both paths.
  vltest::ForEachPath([](VlPath) {
    OwnedFrame src = Flat(0x801, 20, 2, 128, 0, 255);
    OwnedFrame bgr = MakeFrame(0x201, 20, 2, 2), rgba = MakeFrame(0x305, 20, 2, 3);
    ASSERT_EQ(ImgPrim_Cvt801To201(&src.frame, &bgr.frame), 0);
    ASSERT_EQ(ImgPrim_Cvt801To305(&src.frame, &rgba.frame, 0xC3), 0);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 20; ++c) {
        const u8* p = bgr.frame.pu8Plane[0] + r * bgr.frame.iPitch[0] + 3 * c;
        // B comes out as -99 in the 15-bit set and -100 in the 5-bit one, and is clamped to 0. R
        // is 306 in both and is capped at 255.
        EXPECT_EQ(p[0], 0);
        // 15-bit: (4194304 + 1443456 - 2971927 + 16384) >> 15 = 81. Shifted 5-bit: 128 - (2921 >>
        // 5) - (-1408 >> 5) = 128 - 91 + 44 = 81.
        EXPECT_EQ(p[1], 81);
        EXPECT_EQ(p[2], 255);
        const u8* q = rgba.frame.pu8Plane[0] + r * rgba.frame.iPitch[0] + 4 * c;
        EXPECT_EQ(q[0], 255);
        EXPECT_EQ(q[1], 81);
        EXPECT_EQ(q[2], 0);
        EXPECT_EQ(q[3], 0xC3);
      }
  });
}

TEST(YuvToRgbValues, MinusOneUTermRoundsDown) {
  // Separately shifted 5-bit set: U' = -1 makes the B term (57 x -1) >> 5 = -2.
  OwnedFrame src = Flat(0x802, 32, 2, 100, 127, 128);
  OwnedFrame rgb = MakeFrame(0x204, 32, 2, 2);
  {
    vltest::PathGuard neon(VL_PATH_NEON);
    ASSERT_EQ(ImgPrim_Cvt802To204(&src.frame, &rgb.frame), 0);
  }
  for (int c = 0; c < 32; ++c) {
    EXPECT_EQ(rgb.frame.pu8Plane[0][3 * c + 0], 100);  // R, V' = 0
    // -57 / 32 is about -1.78. Rounding down gives -2 and so 98; truncation toward zero would give
    // 99.
    EXPECT_EQ(rgb.frame.pu8Plane[0][3 * c + 2], 98);   // B
  }
}

TEST(YuvToRgbValues, SwappedChromaPairsGiveTheSameImage) {
  OwnedFrame nv21 = MakeFrame(0x802, 37, 9, 8);
  OwnedFrame nv12 = nv21;
  nv12.frame.uPixFmt = 0x801;
  for (int p = 0; p < 2; ++p) nv12.frame.pu8Plane[p] = nv12.storage[p].data();
  // Pairs are counted from the start of the buffer, so this relies on an even chroma pitch; with
  // an odd one, pairs would straddle two rows.
  for (size_t i = 0; i + 1 < nv12.storage[1].size(); i += 2) std::swap(nv12.storage[1][i], nv12.storage[1][i + 1]);
  // Both destinations must start with equal contents, because the comparison covers the whole
  // buffer and a 37x9 image leaves its odd last row and column unconverted.
  OwnedFrame a = MakeFrame(0x201, 37, 9, 1), b = MakeFrame(0x201, 37, 9, 1);
  ASSERT_EQ(ImgPrim_Cvt802To201(&nv21.frame, &a.frame), 0);
  ASSERT_EQ(ImgPrim_Cvt801To201(&nv12.frame, &b.frame), 0);
  EXPECT_EQ(a.storage[0], b.storage[0]);
}

TEST(YuvToRgbValues, SizesDifferConvertsTheCommonArea) {
  // A destination smaller than the source is never written past its size.
  OwnedFrame src = MakeFrame(0x803, 40, 8, 1);
  OwnedFrame small = MakeFrame(0x305, 40, 8, 2);
  // The buffer is made for 40x8 and then declared as 20x4, so a write beyond the declared size
  // lands in memory that the loop below can compare.
  small.frame.iWidth = 20;
  small.frame.iHeight = 4;
  const std::vector<u8> before = small.storage[0];
  ASSERT_EQ(ImgPrim_Cvt803To305(&src.frame, &small.frame, 1), 0);
  const int pitch = small.frame.iPitch[0];
  for (int r = 0; r < 8; ++r)
    for (int b = 0; b < pitch; ++b) {
      const bool inside = r < 4 && b < 80;
      if (!inside) {
        ASSERT_EQ(small.storage[0][r * pitch + b], before[r * pitch + b]) << r << "," << b;
      }
    }
}

// ---- OpenCV sanity bound -------------------------------------------------------
//
// No set here is OpenCV's: its full-range YCrCb to BGR uses 14-bit
// coefficients 1.403, -0.714, -0.344, 1.773 with one rounding. With chroma
// replicated to 4:4:4 the results stay within a small bound per set.

struct CvCase {
  const char* name;
  u32 sf, df;
  bool bgr;
  int bpp;
  i32 (*fn)(const ImageFrame*, ImageFrame*, u8);
  int bound;
};

TEST(YuvToRgbOpenCV, WithinBoundOfYCrCbToBgr) {
  const CvCase cases[] = {
      {"802To201 15-bit", 0x802, 0x201, true, 3, NoAlpha<ImgPrim_Cvt802To201>, 1},
      {"802To302 float", 0x802, 0x302, true, 4, ImgPrim_Cvt802To302, 2},
      {"802To305 5-bit rounded", 0x802, 0x305, false, 4, ImgPrim_Cvt802To305, 2},
      {"802To204 5-bit shifted", 0x802, 0x204, false, 3, NoAlpha<ImgPrim_Cvt802To204>, 3},
  };
  // Both sizes are even, so the pairwise kernels convert the whole image and no untouched pixel
  // enters maxDiff.
  const int w = 96, h = 64;
  OwnedFrame src = MakeFrame(0x802, w, h, 21);
  cv::Mat ycrcb(h, w, CV_8UC3);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // 0x802 stores V before U, which is the Cr, Cb order OpenCV expects after Y, so the two
      // bytes go straight across. Halving r and c repeats each pair over a 2x2 block.
      const u8* ch = src.frame.pu8Plane[1] + (r / 2) * src.frame.iPitch[1] + 2 * (c / 2);
      ycrcb.at<cv::Vec3b>(r, c) = cv::Vec3b(src.frame.pu8Plane[0][r * src.frame.iPitch[0] + c], ch[0], ch[1]);
    }
  cv::Mat bgr;
  cv::cvtColor(ycrcb, bgr, cv::COLOR_YCrCb2BGR);
  for (const CvCase& k : cases) {
    OwnedFrame dst = MakeFrame(k.df, w, h, 2);
    ASSERT_EQ(k.fn(&src.frame, &dst.frame, 255), 0);
    int maxDiff = 0;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const u8* p = dst.frame.pu8Plane[0] + r * dst.frame.iPitch[0] + c * k.bpp;
        const cv::Vec3b ref = bgr.at<cv::Vec3b>(r, c);
        const int B = k.bgr ? p[0] : p[2], R = k.bgr ? p[2] : p[0];
        maxDiff = std::max({maxDiff, std::abs(B - ref[0]), std::abs(p[1] - ref[1]), std::abs(R - ref[2])});
      }
    EXPECT_LE(maxDiff, k.bound) << k.name;
  }
}

}  // namespace
