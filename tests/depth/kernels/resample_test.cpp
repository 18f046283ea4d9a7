// Remapping through float maps, the map warp, the resampling utilities and
// the projective warp.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "depth/depth_remap.h"
#include "depth/depth_resample.h"
#include "depth/depth_warp.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/still_frames.h"

namespace {

// Checks remapping, resizing, speckle removal, grey cropping, order clearing and projective
// warping against slow references written here or against OpenCV. A typical test wraps seeded
// random buffers in ImageFrame descriptors, runs the kernel and compares bytes; preset bytes in
// padding or skipped pixels show what must stay unwritten. RandomMaps feeds the float-map tests,
// FillLinear the map warp, RefInPlaceScale and RefBilinear the resizes, and WarpOurs wraps the
// projective warp. Clampi keeps reference reads inside a frame. The tests share helpers but no
// variables, so each builds its own input.
int Clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Maps of n entries: positions over and beyond a W x H frame, negative
// values, fractions, far values and NaN.
void RandomMaps(int n, int W, int H, unsigned seed, std::vector<float>* mx, std::vector<float>* my) {
  // A fixed seed repeats the same maps on each run. x is drawn before y for each entry, so
  // swapping the two draws would change both maps.
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> ux(-3.0f, W + 3.0f), uy(-3.0f, H + 3.0f);
  mx->resize(n);
  my->resize(n);
  for (int i = 0; i < n; ++i) {
    (*mx)[i] = ux(g);
    (*my)[i] = uy(g);
  }
  // The awkward values: a fraction that truncates to 0, magnitudes beyond int, NaN, the last
  // column and one past it, and a value just under a whole number.
  const float odd[] = {-0.7f, 1e12f, -1e12f, std::numeric_limits<float>::quiet_NaN(), static_cast<float>(W - 1),
                       static_cast<float>(W), 0.0f, 2.99f};
  // x and y get the values at different strides and in opposite order, so an odd x mostly meets an
  // ordinary y. For i = 1, entry 3 of mx becomes 1e12 and entry 6 of my becomes 0. The modulo and
  // the i < n test keep tiny maps in bounds.
  for (int i = 0; i < 8 && i < n; ++i) {
    (*mx)[3 * i % n] = odd[i];
    (*my)[(5 * i + 1) % n] = odd[7 - i];
  }
}

// ---------------------------------------------------------------------------
// Grey remap

// The rule of one grey byte, from the frame's planes.
u8 RefLuma(const ImageFrame& s, float mx, float my) {
  // Float to int with defined results for every input, since a plain cast of NaN or 1e12 is
  // undefined in C++. The comparisons are negated so that NaN, which fails any comparison, takes
  // the first branch and becomes a far negative position.
  auto tr = [](float v) {
    if (!(v > -1e9f)) return -1000000000;
    if (!(v < 1e9f)) return 1000000000;
    // Truncation goes towards zero, so -0.7 becomes 0 and still counts as inside the frame, while
    // -1.0 becomes -1.
    return static_cast<int>(v);
  };
  const int W = s.iWidth, H = s.iHeight;
  auto L = [&](int y, int x) { return static_cast<int>(s.pu8Plane[0][y * s.iPitch[0] + x]); };
  if (s.uPixFmt == PIXFMT_NV21 || s.uPixFmt == PIXFMT_NV12) {
    // The two-plane rule averages a 4 x 4 window from one before to two after the position.
    // Clamping to 1..W - 3 keeps it inside: at W = 9 the largest x is 6 and the window covers
    // columns 5 to 8.
    const int x = Clampi(tr(mx), 1, W - 3), y = Clampi(tr(my), 1, H - 3);
    int sum = 0;
    for (int r = y - 1; r <= y + 2; ++r)
      for (int c = x - 1; c <= x + 2; ++c) sum += L(r, c);
    return static_cast<u8>(sum / 16);
  }
  const int r = tr(my), c = tr(mx);
  // The other formats do not clamp. A position without a right or lower neighbour gives 0, so
  // column W - 1 is already outside.
  if (r < 0 || r >= H - 1 || c < 0 || c >= W - 1) return 0;
  if (s.uPixFmt == PIXFMT_GRAY8) return static_cast<u8>((L(r, c) + L(r, c + 1) + L(r + 1, c) + L(r + 1, c + 1)) / 4);
  int sum = 0;
  // Six consecutive bytes are two whole three-byte pixels, so two rows give 12 bytes. The channels
  // are averaged without weights, which makes BGR and RGB order give the same result.
  for (int k = 0; k < 6; ++k) sum += L(r, 3 * c + k) + L(r + 1, 3 * c + k);
  return static_cast<u8>(sum / 12);
}

// One format with its source size W x H and its output size w x h.
struct LumaCase {
  u32 fmt;
  int W, H, w, h;
};

class RemapLuma : public vltest::PathAndParamTest<LumaCase> {};

// Runs the packed and the pitched entry points on the same maps and holds both to RefLuma. The
// maps stay w entries per row in both calls; the pitch applies to the output bytes alone.
TEST_P(RemapLuma, EveryPixelFollowsTheRuleAtItsPitch) {
  const LumaCase c = Param();
  const int bpp = (c.fmt == PIXFMT_BGR24 || c.fmt == PIXFMT_RGB24) ? 3 : 1;
  // Seven extra bytes per row make the source pitch differ from the row width, so a kernel that
  // steps by width reads the wrong rows.
  const cv::Mat img = vltest::RandomMat(c.H, c.W * bpp + 7, CV_8UC1, 3 + c.W);
  // Only plane 0 is set, also for the two-plane formats, because the luma remap is expected to
  // need no chroma.
  ImageFrame s{c.fmt, c.W, c.H, {const_cast<u8*>(img.data)}, {static_cast<int>(img.step), 0, 0, 0}};
  std::vector<float> mx, my;
  RandomMaps(c.w * c.h, c.W, c.H, 17, &mx, &my);
  const int pitch = c.w + 5;
  std::vector<u8> packed(static_cast<size_t>(c.w) * c.h, 0x33), pitched(static_cast<size_t>(pitch) * c.h, 0x33);
  Remap_Luma(&s, packed.data(), c.w, c.h, mx.data(), my.data(), 1);
  Remap_LumaPitch(&s, pitched.data(), c.w, c.h, pitch, mx.data(), my.data(), 1);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const size_t i = static_cast<size_t>(y) * c.w + x;
      const u8 want = RefLuma(s, mx[i], my[i]);
      ASSERT_EQ(packed[i], want) << x << "," << y;
      ASSERT_EQ(pitched[static_cast<size_t>(y) * pitch + x], want);
    }
  // The five padding bytes of each row must still hold 0x33, so a vector store that runs past the
  // row end is caught.
  for (int y = 0; y < c.h; ++y)
    for (int x = c.w; x < pitch; ++x) ASSERT_EQ(pitched[static_cast<size_t>(y) * pitch + x], 0x33);
}

// Output widths such as 37, 13 and 21 are not multiples of a usual vector width, so the tail of a
// row is covered too. Each case runs on every entry of kCpuPaths.
INSTANTIATE_TEST_SUITE_P(Depth, RemapLuma,
                         ::testing::Combine(::testing::ValuesIn(vltest::kCpuPaths),
                                            ::testing::Values(LumaCase{PIXFMT_NV21, 64, 48, 37, 23},
                                                              LumaCase{PIXFMT_NV12, 9, 6, 13, 5},
                                                              LumaCase{PIXFMT_GRAY8, 40, 30, 21, 11},
                                                              LumaCase{PIXFMT_BGR24, 33, 20, 19, 7})));

TEST(RemapLuma, IdentityTwoPlaneAndEdgeCases) {
  cv::Mat img(8, 8, CV_8UC1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) img.at<u8>(y, x) = static_cast<u8>(10 * y + x);
  ImageFrame s{PIXFMT_NV21, 8, 8, {img.data}, {8, 0, 0, 0}};
  const float zero = 0.0f;
  u8 out = 0;
  // Position (0, 0) is clamped to (1, 1), so the window is the top left 4 x 4 block. Its bytes 10y
  // + x add up to 264, and 264 / 16 truncates to 16.
  Remap_Luma(&s, &out, 1, 1, &zero, &zero, 1);
  int sum = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) sum += img.at<u8>(y, x);
  EXPECT_EQ(out, sum / 16);
  // A grey frame through a map at the last column or row writes 0; the
  // frame remap clamps the same point to column W - 3 instead.
  ImageFrame g{PIXFMT_GRAY8, 8, 8, {img.data}, {8, 0, 0, 0}};
  const float last = 7.0f, mid = 3.0f;
  // The preset 9 tells a written 0 from a byte that was left alone.
  u8 a = 9, b = 9;
  Remap_Luma(&g, &a, 1, 1, &last, &mid, 1);
  Remap_Luma(&g, &b, 1, 1, &mid, &last, 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  u8 f = 0;
  ImageFrame d{PIXFMT_GRAY8, 1, 1, {&f}, {1, 0, 0, 0}};
  Remap_Frame(&g, &d, &last, &mid, 1);
  EXPECT_EQ(f, img.at<u8>(3, 5));  // column W - 3 at fraction 0
}

// ---------------------------------------------------------------------------
// Frame remap

TEST(RemapFrame, TwoPlaneFramesReadTheirOwnPlanesAndKeepTheirDescriptors) {
  // The output is smaller than the source and both sides use padded pitches: 32 for luma, 46 for
  // chroma and 49 for the packed result.
  const int W = 26, H = 18, w = 15, h = 9;
  const cv::Mat luma = vltest::RandomMat(H, W + 6, CV_8UC1, 5);
  // The chroma plane elsewhere in memory and at its own pitch.
  const cv::Mat chroma = vltest::RandomMat(H / 2, W + 20, CV_8UC1, 6);
  ImageFrame s{PIXFMT_NV21, W, H, {luma.data, chroma.data}, {static_cast<int>(luma.step), static_cast<int>(chroma.step), 0, 0}};
  // Copies of both descriptors show that the call leaves sizes, pointers and pitches unchanged for
  // the caller.
  const ImageFrame sBefore = s;
  std::vector<float> mx, my;
  RandomMaps(w * h, W, H, 23, &mx, &my);
  std::vector<u8> out(static_cast<size_t>(3 * w + 4) * h, 0);
  ImageFrame d{PIXFMT_YUV444_PACKED, w, h, {out.data()}, {3 * w + 4, 0, 0, 0}};
  const ImageFrame dBefore = d;
  Remap_Frame(&s, &d, mx.data(), my.data(), 1);
  EXPECT_EQ(0, std::memcmp(&s, &sBefore, sizeof(s)));
  EXPECT_EQ(0, std::memcmp(&d, &dBefore, sizeof(d)));
  auto tr = [](float v) { return !(v > -1e9f) ? -1000000000 : (!(v < 1e9f) ? 1000000000 : static_cast<int>(v)); };
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const size_t i = static_cast<size_t>(r) * w + c;
      // The frame remap clamps to 0..W - 3, where the luma remap of two-plane frames starts at 1.
      // With W = 26 the largest x is 23, whose chroma pairs start at byte 22 and end at byte 25,
      // the last one of the row.
      const int x = Clampi(tr(mx[i]), 0, W - 3), y = Clampi(tr(my[i]), 0, H - 3);
      const u8* o = out.data() + static_cast<size_t>(r) * (3 * w + 4) + 3 * c;
      const int Y = (luma.at<u8>(y, x) + luma.at<u8>(y, x + 1) + luma.at<u8>(y + 1, x) + luma.at<u8>(y + 1, x + 1)) / 4;
      int V = 0, U = 0;
      for (int k = 0; k < 2; ++k)
        for (int p = 0; p < 2; ++p) {
          // Chroma has half the rows and interleaves V then U, as in NV21. Clearing the low bit of
          // x lands on a V byte; an odd start would swap the two channels. The mean covers 2 x 2
          // chroma pairs.
          V += chroma.at<u8>(y / 2 + k, (x & ~1) + 2 * p);
          U += chroma.at<u8>(y / 2 + k, (x & ~1) + 2 * p + 1);
        }
      ASSERT_EQ(o[0], Y);
      // The packed output is Y, U, V, so the order of the chroma pair is reversed against the
      // source.
      ASSERT_EQ(o[1], U / 4);
      ASSERT_EQ(o[2], V / 4);
    }
}

TEST(RemapFrame, PackedMeansAndGreyBilinearClampedToBytes) {
  const cv::Mat bgr = vltest::RandomMat(12, 14, CV_8UC3, 8);
  ImageFrame s{PIXFMT_BGR24, 14, 12, {bgr.data}, {static_cast<int>(bgr.step), 0, 0, 0}};
  // The first point truncates to column 4 and is clamped up to row 0; the second is clamped from
  // column 20 to W - 3 = 11 and truncates to row 5.
  const float mx[2] = {4.6f, 20.0f}, my[2] = {-2.0f, 5.5f};
  u8 out[6];
  ImageFrame d{PIXFMT_BGR24, 2, 1, {out}, {6, 0, 0, 0}};
  Remap_Frame(&s, &d, mx, my, 1);
  for (int k = 0; k < 3; ++k) {
    const auto px = [&](int y, int x) { return bgr.at<cv::Vec3b>(y, x)[k]; };
    // Colour pixels take the plain mean of a 2 x 2 block per channel. The fraction 0.6 of the
    // first point has no effect.
    EXPECT_EQ(out[k], (px(0, 4) + px(0, 5) + px(1, 4) + px(1, 5)) / 4);
    EXPECT_EQ(out[3 + k], (px(5, 11) + px(5, 12) + px(6, 11) + px(6, 12)) / 4);
  }
  // A map value of -0.7 extrapolates from the first two columns: a steep
  // ramp takes the value below 0 (and above 255 the other way round).
  cv::Mat g(4, 4, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < 4; ++y) {
    g.at<u8>(y, 0) = 100;
    g.at<u8>(y, 1) = 250;
    g.at<u8>(y, 2) = 10;
  }
  ImageFrame gs{PIXFMT_GRAY8, 4, 4, {g.data}, {4, 0, 0, 0}};
  // The column is truncated and clamped first and the fraction is taken from it, so -0.7 gives
  // column 0 with fraction -0.7. Rows are equal, so only the horizontal step matters.
  const float gx[2] = {-0.7f, 1.9f}, gy[2] = {0.0f, 0.0f};
  u8 go[2];
  ImageFrame gd{PIXFMT_GRAY8, 2, 1, {go}, {2, 0, 0, 0}};
  Remap_Frame(&gs, &gd, gx, gy, 1);
  EXPECT_EQ(go[0], 0);  // 100 - 0.7 x 150 = -5
  // Column 1 with fraction 0.9: 250 - 216 + 0.5 = 34.5, which truncates to 34.
  EXPECT_EQ(go[1], static_cast<u8>(std::trunc(250 + 0.9f * (10 - 250) + 0.5f)));
  ImageFrame one{PIXFMT_GRAY8, 1, 1, {go}, {1, 0, 0, 0}};
  const float hx = 1.7f;  // column 1 then towards column 2 = 10: plain interpolation
  Remap_Frame(&gs, &one, &hx, gy, 1);
  EXPECT_EQ(go[0], static_cast<u8>(std::trunc(250 + 0.7f * (10 - 250) + 0.5f)));
  const float ex = -0.7f;
  // With columns 200 and 0 the same fraction -0.7 now overshoots the top of the byte range instead
  // of the bottom.
  g.col(1).setTo(0);
  g.col(0).setTo(200);
  Remap_Frame(&gs, &one, &ex, gy, 1);
  EXPECT_EQ(go[0], 255);  // 200 + 0.7 x 200 = 340
}

// ---------------------------------------------------------------------------
// Map warp

// Linear maps: the bilinear value of a linear map is exact, so every output
// map value is the linear function at the mapped position.
struct LinearMap {
  double a, b, c;
  double At(double x, double y) const { return a * x + b * y + c; }
};

// Fills row-major maps of w x h entries, computed in double and rounded to float on storing. That
// rounding is one reason the projective test compares with a tolerance.
void FillLinear(int w, int h, LinearMap fx, LinearMap fy, std::vector<float>* mx, std::vector<float>* my) {
  mx->resize(static_cast<size_t>(w) * h);
  my->resize(mx->size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      (*mx)[static_cast<size_t>(y) * w + x] = static_cast<float>(fx.At(x, y));
      (*my)[static_cast<size_t>(y) * w + x] = static_cast<float>(fy.At(x, y));
    }
}

// M is both input and output: it enters as the identity and must come back as the composed
// transform, so it is set anew for each orientation.
TEST(RemapMapWarp, ComposedTransformOfEachOrientation) {
  // Identity homography: M takes the input grid centre to the output grid
  // centre and scales x by sx ax (y by sy ay); orientations 1 and 3 pair ax
  // with y and ay with x instead.
  const int inW = 40, inH = 24, outW = 22, outH = 30;
  const float sx = 0.75f, sy = 0.5f, ax = 1.25f, ay = 0.8f;
  for (int o = 0; o < 4; ++o) {
    std::vector<float> mx, my, ox(outW * outH), oy(outW * outH);
    FillLinear(inW, inH, {1, 0, 0}, {0, 1, 0}, &mx, &my);
    double M[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    RemapMap_WarpHomography(mx.data(), my.data(), ox.data(), oy.data(), inW, inH, outW, outH, M, o, sx, sy, ax, ay);
    const bool swap = o == 1 || o == 3;
    // The products are formed in double. A float product could round by more than the 1e-9 allowed
    // below.
    const double kx = static_cast<double>(sx) * (swap ? ay : ax), ky = static_cast<double>(sy) * (swap ? ax : ay);
    // A centred scale has the offset outcentre - k x incentre. For orientation 0, kx = 0.9375 and
    // the x offset is 11 - 0.9375 x 20 = -7.75; for orientation 1, kx is about 0.6 and the offset
    // about -1.
    const double want[9] = {kx, 0, outW / 2 - kx * (inW / 2), 0, ky, outH / 2 - ky * (inH / 2), 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(M[k], want[k], 1e-9) << "orientation " << o << " entry " << k;
  }
}

TEST(RemapMapWarp, IdentityKeepsTheMatrixAndTheFastPathHoldsTheEdges) {
  const int W = 16, H = 10;
  std::vector<float> mx, my, ox(W * H), oy(W * H);
  FillLinear(W, H, {1.5, 0.25, 3}, {0.5, 2, -1}, &mx, &my);
  double M[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  RemapMap_WarpHomography(mx.data(), my.data(), ox.data(), oy.data(), W, H, W, H, M, 0, 1, 1, 1, 1);
  // With equal sizes and unit scales the composed offsets are 8 - 8 and 5 - 5, so the matrix must
  // stay the identity exactly, without a tolerance.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(M[k], k % 4 == 0 ? 1.0 : 0.0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Rows after H - 4 = 6 repeat row 6. The last four columns read one to the left, so columns
      // 11 and 12 both take source column 11 and source column 15 is not read.
      const int sy = y > H - 4 ? H - 4 : y, sx = x >= W - 4 ? x - 1 : x;
      ASSERT_EQ(ox[y * W + x], mx[sy * W + sx]) << x << "," << y;
      ASSERT_EQ(oy[y * W + x], my[sy * W + sx]);
    }
}

TEST(RemapMapWarp, ProjectiveRowsTakeTheMapAtTheMappedPosition) {
  const int inW = 50, inH = 40, outW = 37, outH = 29;
  const LinearMap fx{1.5, 0.25, 3}, fy{-0.5, 2, 7};
  std::vector<float> mx, my, ox(outW * outH), oy(outW * outH);
  FillLinear(inW, inH, fx, fy, &mx, &my);
  const double H[9] = {1.05, 0.03, 2.0, -0.02, 0.97, 3.0, 4e-4, -3e-4, 1.0};
  // H takes an output position to a source position, so the expected value is the linear function
  // at the divided coordinates, with no inverse needed.
  RemapMap_Warp(mx.data(), my.data(), ox.data(), oy.data(), inW, inH, outW, outH, H);
  int checked = 0;
  for (int y = 0; y < outH; ++y)
    for (int x = 0; x < outW; ++x) {
      const double z = H[6] * x + H[7] * y + H[8];
      const double u = (H[0] * x + H[1] * y + H[2]) / z, v = (H[3] * x + H[4] * y + H[5]) / z;
      if (u < 1.0 || v < 1.0 || u > inW - 2 || v > inH - 2) continue;  // clamped there
      // Interpolating a linear map adds no error of its own, so the tolerance covers float and
      // position rounding.
      EXPECT_NEAR(ox[y * outW + x], fx.At(u, v), 2e-3);
      EXPECT_NEAR(oy[y * outW + x], fy.At(u, v), 2e-3);
      ++checked;
    }
  // Requires more than half of the 1073 positions to be compared, so the skip above cannot empty
  // the test.
  EXPECT_GT(checked, outW * outH / 2);
}

// ---------------------------------------------------------------------------
// Resampling utilities

TEST(IntSqrt, EverySquareAndItsNeighbours) {
  // The root changes exactly at squares, so testing k * k and both neighbours pins each step.
  // 65535 squared is 4294836225, the largest square that fits in 32 bits.
  for (uint64_t k = 0; k <= 65535; ++k) {
    const uint64_t s = k * k;
    ASSERT_EQ(IntSqrt_U32(static_cast<u32>(s)), k);
    // Zero has no predecessor in unsigned arithmetic; s - 1 would wrap.
    if (s > 0) {
      ASSERT_EQ(IntSqrt_U32(static_cast<u32>(s - 1)), k - 1);
    }
    if (s + 1 <= 0xFFFFFFFFull) {
      // One more than a square keeps the root k, except after 0, because 1 is itself a square.
      ASSERT_EQ(IntSqrt_U32(static_cast<u32>(s + 1)), k == 0 ? 1u : k);
    }
  }
  EXPECT_EQ(IntSqrt_U32(0xFFFFFFFFu), 65535u);
  EXPECT_EQ(IntSqrt_U32(15), 3u);
}

// The two passes on a copy: each from the unchanged pass input (an
// enlarging pass leaves its last pixel or row 0).
cv::Mat RefInPlaceScale(const cv::Mat& img, int C, float sx, float sy) {
  // C is the number of bytes per pixel. The column position is stepped in pixels, so the channels
  // of one pixel share a fraction.
  const int W = img.cols / C, H = img.rows;
  // Both results start at 0, so a pixel or row that a pass skips ends as 0 and not as its old
  // value.
  cv::Mat a(img.size(), CV_8UC1, cv::Scalar(0)), b(img.size(), CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < (sx < 1.0f ? W - 1 : W); ++x) {
      const float u = static_cast<float>(x) * sx;
      // A position at or past the last sample has no right neighbour. With W = 17 and sx = 2, x =
      // 7 reads from column 14, while x = 8 lands on 16 and stays 0.
      if (!(u < static_cast<float>(W - 1))) continue;
      const int i = static_cast<int>(u);
      const float f = u - static_cast<float>(i);
      for (int k = 0; k < C; ++k) {
        const int p = img.at<u8>(y, i * C + k), q = img.at<u8>(y, (i + 1) * C + k);
        // Each pass rounds to a byte by itself, so the second pass works on rounded values. One
        // two-dimensional interpolation could differ by one.
        a.at<u8>(y, x * C + k) = static_cast<u8>(static_cast<int>(p + f * (q - p) + 0.5f));
      }
    }
  // The vertical pass reads the result of the horizontal one. With H = 21 and sy = 0.7 the loop
  // stops at row 19, so row 20 stays 0 although its position 14 has neighbours.
  for (int y = 0; y < (sy < 1.0f ? H - 1 : H); ++y) {
    const float v = static_cast<float>(y) * sy;
    if (!(v < static_cast<float>(H - 1))) continue;
    const int i = static_cast<int>(v);
    const float f = v - static_cast<float>(i);
    for (int x = 0; x < W * C; ++x) {
      const int p = a.at<u8>(i, x), q = a.at<u8>(i + 1, x);
      b.at<u8>(y, x) = static_cast<u8>(static_cast<int>(p + f * (q - p) + 0.5f));
    }
  }
  return b;
}

TEST(ResizeInPlace, BothDirectionsMatchAnOutOfPlaceReference) {
  const cv::Mat img = vltest::RandomMat(21, 3 * 17, CV_8UC1, 4);
  // The scales mix shrinking and enlarging per axis. In place, a shrinking pass reads ahead of
  // where it writes and an enlarging one reads behind, so both directions risk reading samples
  // that were already overwritten.
  for (const auto& s : {std::pair<float, float>{1.0f, 1.0f}, {2.0f, 1.0f}, {0.5f, 0.7f}, {1.3f, 0.9f}, {0.98f, 1.6f}}) {
    cv::Mat buf(21, 3 * 17 + 9, CV_8UC1, cv::Scalar(77));
    img.copyTo(buf(cv::Rect(0, 0, 3 * 17, 21)));
    Resize_InPlaceScale(buf.data, 17, 21, 3, static_cast<int>(buf.step), s.first, s.second);
    const cv::Mat want = RefInPlaceScale(img, 3, s.first, s.second);
    EXPECT_EQ(cv::norm(buf(cv::Rect(0, 0, 3 * 17, 21)), want, cv::NORM_INF), 0) << s.first << " " << s.second;
    EXPECT_EQ(cv::countNonZero(buf(cv::Rect(3 * 17, 0, 9, 21)) != 77), 0);  // the pitch padding stays
  }
  // sx = sy = 1 keeps all but the last column and row, which become 0.
  cv::Mat one = img.clone();
  // At scale 1 the last position equals W - 1, which fails the strict bound. Pixel 16 occupies
  // byte columns 48 to 50, so those and row 20 are cleared.
  Resize_InPlaceScale(one.data, 17, 21, 3, static_cast<int>(one.step), 1.0f, 1.0f);
  EXPECT_EQ(cv::norm(one(cv::Rect(0, 0, 48, 20)), img(cv::Rect(0, 0, 48, 20)), cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(one.col(48) | one.col(49) | one.col(50)), 0);
  EXPECT_EQ(cv::countNonZero(one.row(20)), 0);
}

// Independent reference: bilinear in double at (c, r) times the ratio, each
// axis held at its last sample. The fixed-point form truncates twice (the
// row values, then the result), so it stays within 2 below.
double RefBilinear(const cv::Mat& src, int C, int k, double x, double y) {
  // Reads channel k of C-byte pixels at the position (x, y), given in pixels of the source.
  const int W = src.cols / C, H = src.rows;
  auto axis = [](double p, int n, int* i0, int* i1, double* f) {
    *i0 = static_cast<int>(std::floor(p));
    // At or past the last sample both indices become the same and the fraction 0, so the edge
    // value is held and no read leaves the image.
    if (*i0 >= n - 1) {
      *i0 = *i1 = n - 1;
      *f = 0;
      return;
    }
    *i1 = *i0 + 1;
    *f = p - *i0;
  };
  int x0, x1, y0, y1;
  double fx, fy;
  axis(x, W, &x0, &x1, &fx);
  axis(y, H, &y0, &y1, &fy);
  auto p = [&](int yy, int xx) { return static_cast<double>(src.at<u8>(yy, xx * C + k)); };
  const double top = p(y0, x0) + fx * (p(y0, x1) - p(y0, x0)), bot = p(y1, x0) + fx * (p(y1, x1) - p(y1, x0));
  return top + fy * (bot - top);
}

TEST(ResizeBilinearFixed, InterpolatesWithinOneAndHoldsEachEdge) {
  struct Case {
    u32 fmt;
    int C, W, H, w, h;
  };
  for (const Case c : {Case{PIXFMT_GRAY8, 1, 40, 30, 25, 40}, Case{PIXFMT_BGR24, 3, 31, 23, 45, 33},
                       Case{PIXFMT_YUV444_PACKED, 3, 64, 20, 40, 12}}) {
    const cv::Mat src = vltest::RandomMat(c.H, c.C * c.W, CV_8UC1, c.W);
    std::vector<u8> out(static_cast<size_t>(c.C) * c.w * c.h);
    ImageFrame s{c.fmt, c.W, c.H, {const_cast<u8*>(src.data)}, {static_cast<int>(src.step), 0, 0, 0}};
    // The output format starts as 0 and must be set from the source by the call.
    ImageFrame d{0, c.w, c.h, {out.data()}, {c.C * c.w, 0, 0, 0}};
    Resize_BilinearFixed(&s, &d);
    EXPECT_EQ(d.uPixFmt, c.fmt);
    // The reference uses the same 16.16 step cut to an integer; the exact ratio would drift across
    // a row. For 40 to 25 the step is 104857 / 65536, just under 1.6. It comes from the widths and
    // serves rows too, so in the first case rows from 19 on pass row 29 and hold it.
    const double ratio = static_cast<double>((static_cast<int64_t>(c.W) << 16) / c.w) / 65536.0;
    for (int r = 0; r < c.h; ++r)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < c.C; ++k) {
          const double want = RefBilinear(src, c.C, k, x * ratio, r * ratio);
          {
            const double got = out[(static_cast<size_t>(r) * c.w + x) * c.C + k];
            // Truncation can only lower the result, so the range is one-sided: up to the
            // reference, and less than 2 below it.
            ASSERT_TRUE(got <= want + 1e-9 && got > want - 2.0) << x << "," << r << " " << got << " " << want;
          }
        }
  }
}

TEST(ResizeBilinearFixed, EqualWidthsCopyTheRows) {
  const cv::Mat src = vltest::RandomMat(6, 20, CV_8UC1, 2);
  std::vector<u8> out(20 * 6, 0);
  ImageFrame s{PIXFMT_GRAY8, 20, 6, {const_cast<u8*>(src.data)}, {20, 0, 0, 0}};
  ImageFrame d{0, 20, 9, {out.data()}, {20, 0, 0, 0}};
  // Growing the vector may move its buffer, so the descriptor must be pointed at it again before
  // the call. The 60 new bytes mark the three rows that the six-row source cannot fill.
  out.resize(20 * 9, 0xEE);
  d.pu8Plane[0] = out.data();
  Resize_BilinearFixed(&s, &d);
  EXPECT_EQ(0, std::memcmp(out.data(), src.data, 120));
  for (size_t i = 120; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);  // no more rows than the source has
}

TEST(ResizeBilinearFixed, PackedYuyvPairsShareTheirChroma) {
  const int W = 16, H = 4, w = 10, h = 3;
  const cv::Mat src = vltest::RandomMat(H, 2 * W, CV_8UC1, 9);
  std::vector<u8> out(3 * w * h);
  ImageFrame s{PIXFMT_YUYV, W, H, {const_cast<u8*>(src.data)}, {2 * W, 0, 0, 0}};
  ImageFrame d{0, w, h, {out.data()}, {3 * w, 0, 0, 0}};
  Resize_BilinearFixed(&s, &d);
  // Luma plane and chroma planes as one-byte images.
  cv::Mat Y(H, W, CV_8UC1), U(H, W, CV_8UC1), V(H, W, CV_8UC1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Two YUYV pixels share four bytes: Y, U, Y, V. Pixel 5 has its luma at byte 10 and shares U
      // at 9 and V at 11 with pixel 4. Repeating the chroma per pixel lets RefBilinear treat each
      // channel as a plain image.
      Y.at<u8>(y, x) = src.at<u8>(y, 2 * x);
      U.at<u8>(y, x) = src.at<u8>(y, 4 * (x / 2) + 1);
      V.at<u8>(y, x) = src.at<u8>(y, 4 * (x / 2) + 3);
    }
  const double ratio = static_cast<double>((W << 16) / w) / 65536.0;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const u8* o = out.data() + (r * w + x) * 3;
      // A centre one below the reference with tolerance 1 expresses the same range as above: from
      // 2 below up to equal.
      EXPECT_NEAR(o[0], RefBilinear(Y, 1, 0, x * ratio, r * ratio) - 1.0, 1.0);
      // An odd output pixel takes the chroma sampled for the even pixel before it, so pixel 3 uses
      // the position 2 x ratio.
      const int xe = x & ~1;
      EXPECT_NEAR(o[1], RefBilinear(U, 1, 0, xe * ratio, r * ratio) - 1.0, 1.0);
      EXPECT_NEAR(o[2], RefBilinear(V, 1, 0, xe * ratio, r * ratio) - 1.0, 1.0);
    }
}

TEST(Speckle, MatchesOpenCvFilterSpeckles) {
  // Blobs of a few levels with small islands.
  cv::Mat m(60, 70, CV_8UC1);
  std::mt19937 g(3);
  // Blocks of 9 x 7 pixels share a base level, with noise of 0 to 2 on top. At a difference limit
  // of 0 the blocks break into small regions, while at 2 each block holds together.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 70; ++x) m.at<u8>(y, x) = static_cast<u8>(((x / 9) * 17 + (y / 7) * 31) % 200 + g() % 3);
  for (int k = 0; k < 80; ++k) m.at<u8>(g() % 60, g() % 70) = static_cast<u8>(g() % 256);
  m(cv::Rect(5, 5, 3, 1)).setTo(0);  // an invalid run
  for (int maxSize : {0, 3, 20}) {
    for (int maxDiff : {0, 2, 5}) {
      // The working copy has ten padding columns, so the pitch of 80 differs from the width that
      // OpenCV sees.
      cv::Mat pitched(60, 80, CV_8UC1, cv::Scalar(1));
      m.copyTo(pitched(cv::Rect(0, 0, 70, 60)));
      cv::Mat want = m.clone();
      cv::filterSpeckles(want, 0, maxSize, maxDiff);
      Speckle_Remove(pitched.data, 70, 60, 80, 0, maxSize, maxDiff, 0);
      // Equality with OpenCV over all nine pairs fixes both bounds, including limits of 0, where a
      // region needs equal values.
      EXPECT_EQ(cv::norm(pitched(cv::Rect(0, 0, 70, 60)), want, cv::NORM_INF), 0) << maxSize << " " << maxDiff;
    }
  }
}

TEST(Speckle, RegionSizeBoundAndDiagonalContact) {
  // A 3-pixel region goes at maxSize 3, a 4-pixel one stays; two regions
  // that touch only at a corner are separate (each of 2 pixels).
  cv::Mat m(6, 10, CV_8UC1, cv::Scalar(100));
  m(cv::Rect(1, 1, 3, 1)).setTo(10);
  m(cv::Rect(5, 1, 4, 1)).setTo(20);
  m.at<u8>(3, 1) = m.at<u8>(4, 1) = 30;
  // (4, 1) and (4, 2) are side by side, so in m these four pixels form a single region. The copy d
  // below cuts the link.
  m.at<u8>(4, 2) = m.at<u8>(5, 2) = 30;
  cv::Mat r = m.clone();
  Speckle_Remove(r.data, 10, 6, 10, 0, 3, 0, 0);
  EXPECT_EQ(cv::countNonZero(r(cv::Rect(1, 1, 3, 1))), 0);
  EXPECT_EQ(cv::countNonZero(r(cv::Rect(5, 1, 4, 1)) == 20), 4);
  cv::Mat d = m.clone();
  // With corner contact counted, the three pixels would be one region above the bound of 1 and (3,
  // 1) would stay. Separate, it is removed while the pair keeps its 30.
  d.at<u8>(4, 1) = 100;  // (3,1) and (4,2),(5,2): separate, of 1 and 2 pixels
  Speckle_Remove(d.data, 10, 6, 10, 0, 1, 0, 0);
  EXPECT_EQ(d.at<u8>(3, 1), 0);
  EXPECT_EQ(d.at<u8>(4, 2), 30);
}

TEST(NetInputGray, CentredSamplesOfEachFormat) {
  const int W = 40, H = 30;
  const cv::Mat bgr = vltest::RandomMat(H, W, CV_8UC3, 12);
  for (float step : {1.0f, 3.0f}) {
    // The distance between the two samples of an axis is half the step, but at least one pixel.
    // Both steps used here give 1.
    const int h = std::max(static_cast<int>(step * 0.5f), 1);
    for (u32 fmt : {PIXFMT_GRAY8, PIXFMT_BGR24, PIXFMT_YUV444_PACKED}) {
      // At step 1 the window covers the whole source: its last row and
      // column have their second samples just outside.
      const int dw = step == 1.0f ? W : 16, dh = step == 1.0f ? H : 12;
      std::vector<u8> out(dw * dh, 0x11);
      const int bpp = fmt == PIXFMT_GRAY8 ? 1 : 3;
      // All formats view the same buffer. As GRAY8, the first 40 bytes of each 120-byte row serve
      // as pixels.
      ImageFrame s{fmt, W, H, {bgr.data}, {static_cast<int>(bgr.step), 0, 0, 0}};
      if (fmt == PIXFMT_GRAY8) s.iPitch[0] = static_cast<int>(bgr.step);
      ImageFrame d{PIXFMT_GRAY8, dw, dh, {out.data()}, {dw, 0, 0, 0}};
      NetInput_CropGray(&s, &d, step);
      for (int r = 0; r < dh; ++r)
        for (int c = 0; c < dw; ++c) {
          // The output centre falls on the source centre. At step 3, output row 6 reads source row
          // 15 and row 0 would read row -3, which is outside.
          const int y = static_cast<int>(static_cast<float>(H / 2) + static_cast<float>(r - dh / 2) * step);
          const int x = static_cast<int>(static_cast<float>(W / 2) + static_cast<float>(c - dw / 2) * step);
          const bool inside = y >= 0 && x >= 0 && y + h < H && x + h < W;
          const bool twelve = fmt == PIXFMT_BGR24;
          const u8 got = out[r * dw + c];
          // Pixels whose samples leave the source are not written and keep 0x11. The BGR form also
          // leaves its last output row and column alone, even where the samples exist.
          if (!inside || (twelve && (r == dh - 1 || c == dw - 1))) {
            ASSERT_EQ(got, 0x11) << r << "," << c;
            continue;
          }
          auto b = [&](int yy, int xx, int k) { return static_cast<int>(bgr.ptr(yy)[bpp * xx + k]); };
          int want;
          if (twelve) {
            // Starting at 6, half the divisor, rounds the mean of the 12 bytes to nearest. The
            // other formats truncate: a byte sum of 11 gives 2.
            int s12 = 6;
            for (int k = 0; k < 3; ++k) s12 += b(y, x, k) + b(y, x + h, k) + b(y + h, x, k) + b(y + h, x + h, k);
            want = s12 / 12;
          } else {
            // Only byte 0 of each pixel counts: the grey value itself, or Y in the packed YUV
            // form.
            want = (b(y, x, 0) + b(y, x + h, 0) + b(y + h, x, 0) + b(y + h, x + h, 0)) >> 2;
          }
          ASSERT_EQ(got, want) << fmt << " " << r << "," << c;
        }
    }
  }
}

TEST(OrderViolations, NineRowsBelowAtWholeSteps) {
  const int W = 3, H = 12;
  cv::Mat map(H, W, CV_8UC1, cv::Scalar(50));
  map.at<u8>(1, 0) = 51;   // one row below, one higher: clears (0, 0) at step 1
  map.at<u8>(9, 1) = 59;   // nine rows below (0, 1), nine higher: clears
  map.at<u8>(10, 2) = 90;  // ten rows below (0, 2): out of reach
  for (int orient : {0, 1, 2, 3}) {
    // The call only clears entries, so each orientation needs a new mask of 255.
    cv::Mat mask(H, W, CV_8UC1, cv::Scalar(255));
    Disparity_ClearOrderViolations(map.data, mask.data, nullptr, W, H, 1, orient);
    // Orientations 0 and 2 must leave the mask alone, although the map holds the same rises.
    const bool active = orient == 1 || orient == 3;
    EXPECT_EQ(mask.at<u8>(0, 0), active ? 0 : 255);
    EXPECT_EQ(mask.at<u8>(0, 1), active ? 0 : 255);
    EXPECT_EQ(mask.at<u8>(0, 2), 255);
    // The rise of 40 over nine rows exceeds the nine steps needed, so the pixel is cleared. Row 0
    // of this column is one row too far away.
    EXPECT_EQ(mask.at<u8>(1, 2), active ? 0 : 255);  // nine rows above the 90
  }
  // Step 2: a rise of 3 over 2 rows is 1 step, short of k = 2.
  cv::Mat m2(4, 1, CV_8UC1, cv::Scalar(10)), k2(4, 1, CV_8UC1, cv::Scalar(255));
  m2.at<u8>(2, 0) = 13;
  // A pixel is cleared when a row k below is at least k whole steps higher. From row 0 the 13
  // gives 3 / 2 = 1 step at k = 2 and is kept; from row 1 the same step meets k = 1.
  Disparity_ClearOrderViolations(m2.data, k2.data, nullptr, 1, 4, 2, 1);
  EXPECT_EQ(k2.at<u8>(0, 0), 255);
  EXPECT_EQ(k2.at<u8>(1, 0), 0);  // one row, one step
  cv::Mat k0(4, 1, CV_8UC1, cv::Scalar(255));
  Disparity_ClearOrderViolations(m2.data, k0.data, nullptr, 1, 4, 0, 1);
  EXPECT_EQ(cv::countNonZero(k0 != 255), 0);  // step 0 counts as 0
}

// ---------------------------------------------------------------------------
// Projective warp

cv::Mat WarpOurs(const cv::Mat& src, cv::Size dsize, const cv::Matx33d& H, int c, const u8* fill) {
  // The output starts as 7 in every channel, so pixels that the warp does not write can be
  // recognised.
  cv::Mat dst(dsize, CV_8UC(c), cv::Scalar::all(7));
  double h[9];
  // Matx stores its values row by row, so h[6] to h[8] form the divisor row. H takes output
  // positions to source positions.
  for (int k = 0; k < 9; ++k) h[k] = H.val[k];
  Warp_Homography(src.data, static_cast<int>(src.step), WarpSize{src.cols, src.rows}, dst.data,
                  static_cast<int>(dst.step), WarpSize{dst.cols, dst.rows}, h, c, 0, 0, fill);
  return dst;
}

TEST(WarpHomography, InteriorAgreesWithOpenCvWithinOne) {
  cv::Mat base = vltest::RandomMat(60, 80, CV_8UC3, 31);
  // Blurring keeps neighbouring bytes close, so small differences in the rounded fractions stay
  // within one grey level.
  cv::GaussianBlur(base, base, cv::Size(5, 5), 1.5);
  const cv::Matx33d H(0.97, 0.04, 3.2, -0.03, 1.02, 2.7, 2e-4, -1e-4, 1.0);
  for (int c : {1, 2, 3}) {
    cv::Mat src;
    if (c == 1) {
      cv::cvtColor(base, src, cv::COLOR_BGR2GRAY);
    } else if (c == 2) {
      cv::Mat one;
      cv::extractChannel(base, one, 0);
      // The second channel is the inverse of the first, so swapped or mixed channels show up as
      // large differences.
      cv::merge(std::vector<cv::Mat>{one, 255 - one}, src);
    } else {
      src = base;
    }
    const u8 fill[3] = {0, 0, 0};
    const cv::Mat ours = WarpOurs(src, cv::Size(72, 52), H, c, fill);
    cv::Mat ref;
    // The inverse flag makes OpenCV use H as given, from output to source, as Warp_Homography
    // does. Without it OpenCV would invert H first.
    cv::warpPerspective(src, ref, cv::Mat(H), cv::Size(72, 52), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    int checked = 0;
    for (int y = 0; y < 52; ++y)
      for (int x = 0; x < 72; ++x) {
        const double z = H(2, 0) * x + H(2, 1) * y + H(2, 2);
        const double u = (H(0, 0) * x + H(0, 1) * y + H(0, 2)) / z, v = (H(1, 0) * x + H(1, 1) * y + H(1, 2)) / z;
        // Positions near the border are left out because the two sides treat edges differently
        // there.
        if (u < 1.5 || v < 1.5 || u > src.cols - 2.5 || v > src.rows - 2.5) continue;
        for (int k = 0; k < c; ++k)
          ASSERT_NEAR(ours.ptr(y)[c * x + k], ref.ptr(y)[c * x + k], 1) << "c " << c << " at " << x << "," << y;
        ++checked;
      }
    // The image has 3744 output pixels; the count makes sure that most were compared.
    EXPECT_GT(checked, 2000);
  }
}

TEST(WarpHomography, VectorGreyFormGivesTheScalarBytes) {
  // Projective, affine, degenerate (z crossing 0 inside the image) and far
  // transforms, over a source of odd size.
  const cv::Mat g = vltest::RandomMat(47, 61, CV_8UC1, 12);
  // In the third transform z = 0.02x - 0.5 changes sign at x = 25, within the 67 output columns.
  // The last two push coordinates far outside the source, where conversion to fixed point is
  // hardest.
  const cv::Matx33d Hs[] = {cv::Matx33d(0.97, 0.04, 3.2, -0.03, 1.02, 2.7, 2e-4, -1e-4, 1.0),
                            cv::Matx33d(1.3, 0.1, -5, 0.05, 0.8, 7, 0, 0, 1),
                            cv::Matx33d(1, 0, 0, 0, 1, 0, 0.02, 0, -0.5),
                            cv::Matx33d(1e6, 0, 0, 0, 1e6, 0, 0, 0, 1),
                            cv::Matx33d(1, 0, -1e9, 0, 1, 0, 1e-3, 0, 1)};
  const u8 fill = 9;
  for (const cv::Matx33d& H : Hs) {
    cv::Mat ref;
    vltest::ForEachPath([&](VlPath p) {
      const cv::Mat out = WarpOurs(g, cv::Size(67, 29), H, 1, &fill);
      // The plain C path must come first in ForEachPath, since its image is the reference for the
      // others. The reference sits outside the lambda so that it lasts from one path to the next.
      if (p == VL_PATH_C) {
        ref = out;
      } else {
        EXPECT_EQ(cv::norm(out, ref, cv::NORM_INF), 0) << H(0, 0) << " " << H(2, 0);
      }
    });
  }
}

TEST(WarpHomography, IdentityBordersOfTheFixedForms) {
  const cv::Mat g = vltest::RandomMat(10, 12, CV_8UC1, 2);
  const u8 fill[3] = {201, 202, 203};
  const cv::Mat one = WarpOurs(g, g.size(), cv::Matx33d::eye(), 1, fill);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      // The one-channel form holds its edges: coordinates are limited to 1..W - 2 and 1..H - 2, so
      // output (0, 0) takes source (1, 1) and the fill is not used.
      const int sx = Clampi(x, 1, 10), sy = Clampi(y, 1, 8);
      ASSERT_EQ(one.at<u8>(y, x), g.at<u8>(sy, sx)) << x << "," << y;
    }
  const cv::Mat c3 = vltest::RandomMat(10, 12, CV_8UC3, 3);
  const cv::Mat three = WarpOurs(c3, c3.size(), cv::Matx33d::eye(), 3, fill);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      const cv::Vec3b got = three.at<cv::Vec3b>(y, x);
      // The three-channel form behaves differently: the last column and row lack a neighbour and
      // take the fill, even at fraction 0. The top and left edges are copied.
      const cv::Vec3b want = (x == 11 || y == 9) ? cv::Vec3b(201, 202, 203) : c3.at<cv::Vec3b>(y, x);
      ASSERT_EQ(got, want) << x << "," << y;
    }
}

TEST(WarpHomography, HalfPixelShiftAveragesNeighbours) {
  cv::Mat g(4, 8, CV_8UC1);
  for (int x = 0; x < 8; ++x) g.col(x).setTo(x % 2 ? 20 : 10);
  const u8 fill = 0;
  const cv::Mat out = WarpOurs(g, g.size(), cv::Matx33d(1, 0, 0.5, 0, 1, 0, 0, 0, 1), 1, &fill);
  // Each position lies halfway between a 10 and a 20, so the mean is 15. The loop and row 2 stay
  // off the edges, which are clamped.
  for (int x = 1; x < 6; ++x) EXPECT_EQ(out.at<u8>(2, x), 15);
}

TEST(WarpHomography, AffineBoundOfTheReciprocal) {
  // |h6| below 1e-7: one reciprocal per row, so the bytes equal those of
  // h6 = 0; just above it the per-pixel reciprocal changes them on a wide
  // textured image.
  const cv::Mat g = vltest::RandomMat(4, 1400, CV_8UC1, 5);
  const u8 fill = 0;
  const cv::Mat flat = WarpOurs(g, g.size(), cv::Matx33d(1, 0, 0.3, 0, 1, 0.2, 0, 0, 1), 1, &fill);
  // At x = 1399 this h6 would change z by about 0.00014 and move the source position by about 0.2
  // pixel. Equal bytes therefore show that the term was dropped, not that it was too small to
  // matter.
  const cv::Mat below = WarpOurs(g, g.size(), cv::Matx33d(1, 0, 0.3, 0, 1, 0.2, 0.99e-7, 0, 1), 1, &fill);
  const cv::Mat above = WarpOurs(g, g.size(), cv::Matx33d(1, 0, 0.3, 0, 1, 0.2, 1.01e-7, 0, 1), 1, &fill);
  EXPECT_EQ(cv::norm(flat, below, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(flat, above, cv::NORM_INF), 0);
}

TEST(WarpHomography, NoReciprocalTakesTheFill) {
  const cv::Mat g = vltest::RandomMat(6, 6, CV_8UC3, 5);
  const u8 fill[3] = {9, 8, 7};
  // A zero bottom row leaves nothing to divide by, so every pixel must take the fill, channel by
  // channel.
  const cv::Matx33d zero(1, 0, 0, 0, 1, 0, 0, 0, 0);  // z = 0 everywhere
  for (int c : {1, 3}) {
    // Reshaping gives 18 one-byte columns, of which the first six are kept. The clone makes them a
    // compact image with its own pitch.
    const cv::Mat src = c == 1 ? g.reshape(1, 6).colRange(0, 6).clone() : g;
    const cv::Mat out = WarpOurs(src, cv::Size(5, 5), zero, c, fill);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x)
        for (int k = 0; k < c; ++k) ASSERT_EQ(out.ptr(y)[c * x + k], fill[k]);
  }
  // The general form without a fill leaves such pixels as they were.
  const cv::Mat two(6, 6, CV_8UC2, cv::Scalar(3, 4));
  // The shift of 40 puts every position beyond the six source columns. With a null fill there is
  // nothing to write, so the preset 7 must remain in both channels.
  const cv::Mat out2 = WarpOurs(two, cv::Size(5, 5), cv::Matx33d(1, 0, 40, 0, 1, 0, 0, 0, 1), 2, nullptr);
  EXPECT_EQ(cv::countNonZero(out2.reshape(1) != 7), 0);
}

}  // namespace
