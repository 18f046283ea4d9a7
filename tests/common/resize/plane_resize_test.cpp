// Centre-aligned plane resize: brute-force reference from the mapping and
// interpolation equations, OpenCV as a sanity bound, scalar against NEON.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/imgprim_resize.h"
#include "common/simd_switch.h"
#include "common/resize/resize_reference.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

using resizetest::CentreTap;
using resizetest::Tap;

// A plane whose storage ends at its last pixel, so that any read past the
// last row or column is caught by AddressSanitizer.
struct TightPlane {
  // Row stride in bytes; it may exceed w, so pixel (x, y) sits at y * pitch + x.
  int w, h, pitch;
  std::vector<uint8_t> bytes;
  TightPlane(int w_, int h_, int pad, uint32_t seed) : w(w_), h(h_), pitch(w_ + pad) {
    // The last row gets no padding. With w 4, h 3 and pad 3 the pitch is 7 and the storage 7 * 2 +
    // 4 = 18 bytes, so code that reads a full pitch on the last row runs off the vector.
    bytes = vltest::RandomBytes(static_cast<size_t>(pitch) * (h - 1) + w, seed);
  }
  uint8_t at(int x, int y) const { return bytes[static_cast<size_t>(y) * pitch + x]; }
};

// Computes the expected pixels one at a time from two CentreTap calls, one per axis, with no row
// buffers or tables shared with the code under test. The output is tightly packed, dw bytes per
// row, the same layout RunPlane returns, so the two vectors compare directly.
std::vector<uint8_t> RefResize(const TightPlane& s, int dw, int dh, bool nearest) {
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh);
  for (int y = 0; y < dh; ++y) {
    // Before the first source centre both indices clamp to 0, and past the last one both clamp to
    // n - 1. The weight then blends a pixel with itself, so its value does not matter there.
    const Tap ty = CentreTap(y, s.h, dh);
    for (int x = 0; x < dw; ++x) {
      const Tap tx = CentreTap(x, s.w, dw);
      int v;
      if (nearest) {
        // A weight of exactly 128 is the halfway point and goes to the right or lower tap; the
        // kernels must use the same strict comparison.
        v = s.at(tx.w < 128 ? tx.i0 : tx.i1, ty.w < 128 ? ty.i0 : ty.i1);
      } else {
        // The horizontal pass keeps its 8 fraction bits. The two weights add up to 256, so a row
        // value is at most 256 * 255 = 65280 and fits the 16-bit row buffers of the kernels.
        const long top = (256 - tx.w) * s.at(tx.i0, ty.i0) + tx.w * s.at(tx.i1, ty.i0);
        const long bot = (256 - tx.w) * s.at(tx.i0, ty.i1) + tx.w * s.at(tx.i1, ty.i1);
        // Both passes scale by 256, hence one shift by 16 at the end, which truncates. Rounding
        // here, or shifting after each pass, would change results by one and break the exact
        // comparisons.
        v = static_cast<int>(((256 - ty.w) * top + ty.w * bot) >> 16);
        if (v > 255) v = 255;
      }
      out[static_cast<size_t>(y) * dw + x] = static_cast<uint8_t>(v);
    }
  }
  return out;
}

using ResizeFn = i32 (*)(void*, i32, const u8*, i32, i32, i32, u8*, i32, i32, i32);

// Runs fn into a padded destination; checks the padding stays untouched and
// returns the dw x dh pixels.
std::vector<uint8_t> RunPlane(ResizeFn fn, const TightPlane& s, int dw, int dh) {
  // Five guard bytes follow each output row, including the last, since dst holds dpitch * dh
  // bytes.
  const int dpitch = dw + 5;
  std::vector<uint8_t> dst(static_cast<size_t>(dpitch) * dh, 0xA5);
  // Five 16-bit words per output pixel are 10 * dw bytes, exactly the size passed below and the
  // smallest one accepted. A kernel that needs more overruns this vector under AddressSanitizer.
  std::vector<uint16_t> work(5 * static_cast<size_t>(dw));
  EXPECT_EQ(0, fn(work.data(), 10 * dw, s.bytes.data(), s.w, s.h, s.pitch, dst.data(), dw, dh, dpitch));
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh);
  for (int y = 0; y < dh; ++y) {
    std::memcpy(&out[static_cast<size_t>(y) * dw], &dst[static_cast<size_t>(y) * dpitch], dw);
    // A vector step that stores whole registers past dw shows up here as a changed guard byte.
    for (int x = dw; x < dpitch; ++x) EXPECT_EQ(0xA5, dst[static_cast<size_t>(y) * dpitch + x]);
  }
  return out;
}

struct SizeCase {
  int sw, sh, dw, dh;
};
// Serves as the test suffix as well as a failure label, so it must stay within letters, digits and
// underscores, and rows of kSizes must differ, because gtest refuses duplicate parameter names.
std::string Name(const SizeCase& c) {
  return std::to_string(c.sw) + "x" + std::to_string(c.sh) + "_to_" + std::to_string(c.dw) + "x" +
         std::to_string(c.dh);
}

// Covers single-pixel axes, equal sizes, exact halving next to near-halving (64 to 32, 63 to 31),
// and cases that shrink one axis while enlarging the other, such as 17x31 to 64x15.
const SizeCase kSizes[] = {
    {1, 1, 1, 1},     {1, 1, 7, 5},     {1, 9, 17, 3},    {9, 1, 33, 2},   {2, 2, 4, 4},
    {4, 4, 4, 4},     {37, 29, 37, 29}, {64, 48, 32, 24}, {63, 47, 31, 23}, {100, 75, 33, 17},
    {33, 17, 100, 75}, {17, 31, 64, 15}, {240, 240, 37, 61}, {256, 192, 640, 480}, {101, 3, 16, 48},
    {48, 16, 47, 33}, {403, 302, 100, 75}};

class PlaneResize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PlaneResize, MatchesReferenceOnEveryPath) {
  const SizeCase c = GetParam();
  // The seed is derived from the source size alone, so a failing case can be rerun by itself with
  // the same input. The pad of 3 makes pitch differ from width.
  const TightPlane s(c.sw, c.sh, 3, 1000u + c.sw * 7u + c.sh);
  const auto refBil = RefResize(s, c.dw, c.dh, false);
  const auto refNn = RefResize(s, c.dw, c.dh, true);
  // The references are computed once, outside the loop, and each path must match them byte for
  // byte. That is stricter than comparing paths with each other, where a shared mistake would
  // pass.
  for (VlPath p : {VL_PATH_C, VL_PATH_NEON, VL_PATH_DEFAULT}) {
    vltest::PathGuard g(p);
    EXPECT_EQ(refBil, RunPlane(ImgPrim_ResizeBilinearU8, s, c.dw, c.dh)) << "bilinear path " << static_cast<int>(p);
    EXPECT_EQ(refNn, RunPlane(ImgPrim_ResizeNearestU8, s, c.dw, c.dh)) << "nearest path " << static_cast<int>(p);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlaneResize, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return Name(i.param); });

// With equal sizes the scale is 1 and the weight 0: i = 7 gives c = 7.5 and s = 7.0. Both modes
// therefore have to reproduce the source without any blending.
TEST(PlaneResizeValues, EqualSizesCopy) {
  const TightPlane s(45, 13, 2, 7);
  for (ResizeFn fn : {ImgPrim_ResizeBilinearU8, ImgPrim_ResizeNearestU8}) {
    const auto out = RunPlane(fn, s, 45, 13);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 45; ++x) ASSERT_EQ(s.at(x, y), out[y * 45 + x]) << x << "," << y;
  }
}

TEST(PlaneResizeValues, ExpectedEnlargementAndHalving) {
  TightPlane two(2, 1, 0, 1);
  // The replacement must keep the size the constructor chose, pitch * (h - 1) + w, here 2 bytes.
  two.bytes = {0, 255};
  // Output pixel 1 maps to s = 1.5 * 0.5 - 0.5 = 0.25, weight 64, and 64 * 255 / 256 = 63.75
  // truncates to 63. Pixel 2 has weight 192 and gives 191. The outer pixels are clamped to the
  // ends.
  EXPECT_EQ((std::vector<uint8_t>{0, 63, 191, 255}), RunPlane(ImgPrim_ResizeBilinearU8, two, 4, 1));

  TightPlane four(4, 1, 0, 1);
  four.bytes = {10, 21, 200, 255};
  // Halving puts each position exactly between two pixels (s = 0.5 and 2.5, weight 128), so the
  // tie rule picks the right one of each pair: 21 and 255.
  EXPECT_EQ((std::vector<uint8_t>{21, 255}), RunPlane(ImgPrim_ResizeNearestU8, four, 2, 1));
  // The same positions blend to means of 15.5 and 227.5, truncated.
  EXPECT_EQ((std::vector<uint8_t>{15, 227}), RunPlane(ImgPrim_ResizeBilinearU8, four, 2, 1));
}

// Halving weighs each 2 x 2 block by 1/4 exactly: the truncated block mean;
// OpenCV (which rounds) stays within 1.
TEST(PlaneResizeValues, HalvingGivesTruncatedBlockMeans) {
  const TightPlane s(202, 150, 6, 33);
  const auto out = RunPlane(ImgPrim_ResizeBilinearU8, s, 101, 75);
  // The Mat wraps the existing bytes without copying them. Its constructor takes a non-const
  // pointer, hence the const_cast; the image is only read as a source.
  cv::Mat src(150, 202, CV_8UC1, const_cast<uint8_t*>(s.bytes.data()), s.pitch), ref;
  cv::resize(src, ref, cv::Size(101, 75), 0, 0, cv::INTER_LINEAR);
  int maxCv = 0;
  for (int y = 0; y < 75; ++y)
    for (int x = 0; x < 101; ++x) {
      const int sum = s.at(2 * x, 2 * y) + s.at(2 * x + 1, 2 * y) + s.at(2 * x, 2 * y + 1) + s.at(2 * x + 1, 2 * y + 1);
      // Values 10, 21, 200 and 255 sum to 486, which gives 121 here, while rounding 121.5 up would
      // give 122.
      ASSERT_EQ(sum >> 2, out[y * 101 + x]);
      maxCv = std::max(maxCv, std::abs(ref.at<uint8_t>(y, x) - out[y * 101 + x]));
    }
  EXPECT_LE(maxCv, 1);
}

// OpenCV's INTER_LINEAR uses the same centre mapping and border clamps with
// 11-bit rounded weights; ours truncates 8-bit weights and the result, so on
// random images a pixel may differ by up to 3 (below 1 per axis from the
// weights, below 1 from truncation); with weights that are exact in 8 bits
// (factors 4 and 1/2) by 1.
TEST(PlaneResizeOpenCv, BilinearWithinBound) {
  struct Case {
    SizeCase s;
    int bound;
  };
  // Factor 4 places positions at 4i + 1.5 (weight 128) and factor 1/2 at quarters (weights 64 and
  // 192), all exact. For 333 to 120 the first position is 0.8875, and 227.2 is cut to 227.
  const Case cases[] = {{{4032 / 4, 3024 / 4, 1008 / 4, 756 / 4}, 1}, {{160, 120, 320, 240}, 1},
                        {{333, 251, 120, 97}, 3},                     {{97, 61, 250, 199}, 3},
                        {{640, 480, 241, 240}, 3}};
  for (const Case& c : cases) {
    const TightPlane s(c.s.sw, c.s.sh, 0, 99);
    const auto out = RunPlane(ImgPrim_ResizeBilinearU8, s, c.s.dw, c.s.dh);
    cv::Mat src(c.s.sh, c.s.sw, CV_8UC1, const_cast<uint8_t*>(s.bytes.data()), s.pitch), ref;
    cv::resize(src, ref, cv::Size(c.s.dw, c.s.dh), 0, 0, cv::INTER_LINEAR);
    int maxDiff = 0;
    for (int y = 0; y < c.s.dh; ++y)
      for (int x = 0; x < c.s.dw; ++x)
        maxDiff = std::max(maxDiff, std::abs(ref.at<uint8_t>(y, x) - out[y * c.s.dw + x]));
    EXPECT_LE(maxDiff, c.bound) << Name(c.s);
  }
}

// Nearest picks the source index floor((x + 0.5) * scale), ties going to the
// right: OpenCV's INTER_NEAREST_EXACT wherever no position falls exactly
// halfway (factors 3, 1/2, 1/3, 1/4 here; OpenCV resolves ties to the left).
// INTER_NEAREST picks floor(x * scale), between 0 and ceil(scale / 2)
// indices to the left of ours.
TEST(PlaneResizeOpenCv, NearestAgainstOpenCv) {
  const SizeCase exact[] = {{120, 90, 40, 30}, {50, 30, 100, 90}, {64, 64, 256, 128}};
  for (const SizeCase& c : exact) {
    const TightPlane s(c.sw, c.sh, 0, 5);
    const auto out = RunPlane(ImgPrim_ResizeNearestU8, s, c.dw, c.dh);
    // No step is passed, so OpenCV assumes rows of c.sw bytes; this relies on the pad of 0 above.
    cv::Mat src(c.sh, c.sw, CV_8UC1, const_cast<uint8_t*>(s.bytes.data())), ref;
    cv::resize(src, ref, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_NEAREST_EXACT);
    EXPECT_EQ(0, std::memcmp(ref.data, out.data(), out.size())) << Name(c);
  }
  // Column ramp: the output value is the chosen source column.
  const SizeCase ramps[] = {{200, 4, 57, 4}, {57, 4, 200, 4}, {240, 4, 60, 4}, {240, 4, 120, 4}};
  // Source widths stay at or below 256 so that each column number fits a byte without wrapping.
  for (const SizeCase& c : ramps) {
    TightPlane s(c.sw, c.sh, 0, 1);
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) s.bytes[y * c.sw + x] = static_cast<uint8_t>(x);
    const auto out = RunPlane(ImgPrim_ResizeNearestU8, s, c.dw, c.dh);
    cv::Mat src(c.sh, c.sw, CV_8UC1, s.bytes.data()), ref;
    cv::resize(src, ref, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_NEAREST);
    // For 240 to 60 the scale is 4: output x takes column 4x + 2 here and 4x in OpenCV, a
    // difference of 2, which equals ceil(0.5 * 4).
    const int bound = static_cast<int>(std::ceil(0.5 * c.sw / c.dw));
    for (int x = 0; x < c.dw; ++x) {
      const int d = out[x] - ref.at<uint8_t>(0, x);
      EXPECT_GE(d, 0) << Name(c) << " x=" << x;
      EXPECT_LE(d, bound) << Name(c) << " x=" << x;
    }
  }
}

TEST(PlaneResizeErrors, NullsAndWorkSize) {
  const TightPlane s(16, 8, 0, 3);
  const int dw = 13, dh = 5;
  std::vector<uint16_t> work(5 * dw);
  std::vector<uint8_t> dst(dw * dh, 0x5A);
  for (ResizeFn fn : {ImgPrim_ResizeBilinearU8, ImgPrim_ResizeNearestU8}) {
    // The loop body ends with a successful resize that overwrites dst, so the marker bytes have to
    // be restored for the next function.
    std::fill(dst.begin(), dst.end(), 0x5A);
    EXPECT_EQ(-1, fn(nullptr, 10 * dw, s.bytes.data(), 16, 8, 16, dst.data(), dw, dh, dw));
    EXPECT_EQ(-1, fn(work.data(), 10 * dw, nullptr, 16, 8, 16, dst.data(), dw, dh, dw));
    EXPECT_EQ(-1, fn(work.data(), 10 * dw, s.bytes.data(), 16, 8, 16, nullptr, dw, dh, dw));
    // The nearest resize uses 8 * dstW bytes but asks for 10 * dstW like the bilinear one.
    EXPECT_EQ(-2, fn(work.data(), 10 * dw - 1, s.bytes.data(), 16, 8, 16, dst.data(), dw, dh, dw));
    EXPECT_EQ(-2, fn(work.data(), -1, s.bytes.data(), 16, 8, 16, dst.data(), dw, dh, dw));
    // Sizes outside what the 16-bit tables can carry.
    EXPECT_EQ(-2, fn(work.data(), 10 * dw, s.bytes.data(), 0, 8, 16, dst.data(), dw, dh, dw));
    EXPECT_EQ(-2, fn(work.data(), 10 * dw, s.bytes.data(), 16, -3, 16, dst.data(), dw, dh, dw));
    EXPECT_EQ(-2, fn(work.data(), 10 * dw, s.bytes.data(), 65535, 8, 16, dst.data(), dw, dh, dw));
    EXPECT_EQ(-2, fn(work.data(), 10 * dw, s.bytes.data(), 16, 8, 16, dst.data(), dw, 0, dw));
    // Arguments must be checked before any output is written: a refused call leaves the
    // destination as it was.
    for (uint8_t b : dst) ASSERT_EQ(0x5A, b);
    // The unaltered arguments succeed, so the refusals above come from the one argument each of
    // them changes.
    EXPECT_EQ(0, fn(work.data(), 10 * dw, s.bytes.data(), 16, 8, 16, dst.data(), dw, dh, dw));
  }
}

// The row kernels on random tables and counts 0..40 (vector steps plus every
// tail length): NEON twins equal the scalar code, which equals the formulas.
TEST(PlaneResizeKernels, RowKernelsScalarEqualsNeon) {
  // The largest index generated below is 255 + 43 + 1 = 299, the last byte of this row.
  const auto srcRow = vltest::RandomBytes(300, 11);
  for (int count = -1; count <= 40; ++count) {
    // Counts of -1 and 0 still get one-element arrays, so there is an element in which an unwanted
    // write can be seen.
    const int n = count > 0 ? count : 1;
    const auto r = vltest::RandomBytes(6 * n + 2, 100 + count);
    std::vector<uint16_t> x0(n), x1(n), w(n), a(n), b(n);
    std::vector<uint8_t> na(n), nb(n);
    for (int i = 0; i < n; ++i) {
      x0[i] = static_cast<uint16_t>(r[i] + r[n + i] % 44);
      x1[i] = static_cast<uint16_t>(x0[i] + r[2 * n + i] % 2);
      w[i] = r[3 * n + i];
      a[i] = static_cast<uint16_t>(r[4 * n + i] * 256 + r[5 * n + i]);
      // Every third entry is 65535, above the 65280 a horizontal pass can yield, so the blend is
      // also driven at the top of its 16-bit input range.
      b[i] = static_cast<uint16_t>(i % 3 == 0 ? 65535 : r[5 * n + i] * 255);
      na[i] = r[4 * n + i];
      nb[i] = r[5 * n + i];
    }
    std::vector<uint16_t> h[2];
    std::vector<uint8_t> hn[2], vb[2][3], vn[2][2];
    // Weight 0, one random weight and 255, the largest that fits 8 bits. All three are compared
    // between paths; only the middle one is also checked against the formula.
    const int weights[3] = {0, static_cast<int>(r[6 * n] % 256), 255};
    for (int k = 0; k < 2; ++k) {
      vltest::PathGuard g(k == 0 ? VL_PATH_C : VL_PATH_NEON);
      h[k].assign(n, 0xBEEF);
      hn[k].assign(n, 0xEE);
      ImgPrim_ResizeRowBilinearU8(srcRow.data(), h[k].data(), count, x0.data(), x1.data(), w.data());
      ImgPrim_ResizeRowNearestU8(srcRow.data(), hn[k].data(), count, x0.data(), x1.data(), w.data());
      for (int j = 0; j < 3; ++j) {
        vb[k][j].assign(n, 0xEE);
        ImgPrim_BlendRowsBilinear(a.data(), b.data(), vb[k][j].data(), count, weights[j]);
      }
      vn[k][0].assign(n, 0xEE);
      vn[k][1].assign(n, 0xEE);
      // Weights 127 and 128 lie on either side of the tie rule: the first must copy the upper row,
      // the second the lower.
      ImgPrim_BlendRowsNearest(na.data(), nb.data(), vn[k][0].data(), count, 127);
      ImgPrim_BlendRowsNearest(na.data(), nb.data(), vn[k][1].data(), count, 128);
    }
    EXPECT_EQ(h[0], h[1]) << count;
    EXPECT_EQ(hn[0], hn[1]) << count;
    for (int j = 0; j < 3; ++j) EXPECT_EQ(vb[0][j], vb[1][j]) << count;
    EXPECT_EQ(vn[0][0], vn[1][0]) << count;
    EXPECT_EQ(vn[0][1], vn[1][1]) << count;
    for (int i = 0; i < n; ++i) {
      // Non-positive counts must leave the fill values alone on the scalar path; the path
      // comparisons above extend this to NEON.
      if (count <= 0) {
        EXPECT_EQ(0xBEEF, h[0][i]);
        EXPECT_EQ(0xEE, hn[0][i]);
        EXPECT_EQ(0xEE, vb[0][1][i]);
        EXPECT_EQ(0xEE, vn[0][0][i]);
        continue;
      }
      EXPECT_EQ((256 - w[i]) * srcRow[x0[i]] + w[i] * srcRow[x1[i]], h[0][i]);
      EXPECT_EQ(w[i] < 128 ? srcRow[x0[i]] : srcRow[x1[i]], hn[0][i]);
      const long v = (static_cast<long>(a[i]) * (256 - weights[1]) + static_cast<long>(b[i]) * weights[1]) >> 16;
      EXPECT_EQ(std::min(v, 255L), vb[0][1][i]);
      EXPECT_EQ(na[i], vn[0][0][i]);
      EXPECT_EQ(nb[i], vn[0][1][i]);
    }
  }
}

// Vector and scalar whole-plane results agree on random odd and even sizes.
TEST(PlaneResizeKernels, WholePlaneScalarEqualsNeonRandomSizes) {
  // Four bytes per round for 16 rounds. The leading 1 + keeps each size at 1 or more.
  const auto dims = vltest::RandomBytes(64, 4242);
  for (int t = 0; t < 16; ++t) {
    const int sw = 1 + dims[4 * t] % 150, sh = 1 + dims[4 * t + 1] % 90;
    const int dw = 1 + dims[4 * t + 2] % 170, dh = 1 + dims[4 * t + 3] % 70;
    const TightPlane s(sw, sh, t % 4, 500 + t);
    for (ResizeFn fn : {ImgPrim_ResizeBilinearU8, ImgPrim_ResizeNearestU8}) {
      std::vector<uint8_t> out[2];
      for (int k = 0; k < 2; ++k) {
        vltest::PathGuard g(k == 0 ? VL_PATH_C : VL_PATH_NEON);
        out[k] = RunPlane(fn, s, dw, dh);
      }
      EXPECT_EQ(out[0], out[1]) << sw << "x" << sh << " -> " << dw << "x" << dh;
    }
  }
}

}  // namespace
