// Fallback crop-and-resize: rectangle fitting, the chroma resampling against
// a loop written from its index rule, the luma against the pooled resizer on
// the fitted rectangle, bands that run on the caller when their thread does
// not start, and table failures. The bicubic resizer against its rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "support/threads_alive.h"
#include "common/worker_pool.h"
#include "hdr/hdr_cropresize.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_resize.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

struct Img {
  ImageFrame f{};
  std::vector<std::vector<u8>> planes{3};
  i32 ph[3]{};
  Img(u32 fmt, int w, int h, uint32_t seed) {
    HdrImage_InitDesc(&f, w, h, fmt, ph);
    for (int i = 0; i < 3; ++i) {
      if (!f.iPitch[i]) continue;
      planes[i] = vltest::RandomBytes(size_t(f.iPitch[i]) * ph[i], seed + i);
      f.pu8Plane[i] = planes[i].data();
    }
  }
  u8& at(int p, int y, int x) { return planes[p][size_t(y) * f.iPitch[p] + x]; }
};

TEST(HdrCropResize, RectangleFitting) {
  Img src(0x802, 1920, 1080, 1), dst(0x802, 1920, 1080, 2);
  IntRect r{100, 50, 1820, 1030};
  ASSERT_EQ(HdrImage_CropResizeChroma(0, &src.f, &dst.f, &r), 0);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right, 1820);
  EXPECT_EQ(r.bottom, 1016);
  r = IntRect{0, 0, 1920, 900};
  ASSERT_EQ(HdrImage_CropResizeChroma(0, &src.f, &dst.f, &r), 0);
  EXPECT_EQ(r.right, 1600);
  EXPECT_EQ(r.bottom, 900);
  // Clamped into the frame and written back: here the whole frame remains.
  r = IntRect{-5, -3, 1930, 1100};
  ASSERT_EQ(HdrImage_CropResizeChroma(0, &src.f, &dst.f, &r), 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 1920);
  EXPECT_EQ(r.bottom, 1080);
  // On each side of the aspect test: H rw == W rh fits the height (unchanged here).
  Img s2(0x802, 160, 90, 3), d2(0x802, 160, 90, 4);
  r = IntRect{0, 0, 32, 18};
  ASSERT_EQ(HdrImage_CropResizeChroma(0, &s2.f, &d2.f, &r), 0);
  EXPECT_EQ(r.right, 32);
  EXPECT_EQ(r.bottom, 18);
  r = IntRect{0, 0, 16, 9};  // H rw == W rh: the height is fitted (9 -> 8), not the width
  ASSERT_EQ(HdrImage_CropResizeChroma(0, &s2.f, &d2.f, &r), 0);
  EXPECT_EQ(r.right, 16);
  EXPECT_EQ(r.bottom, 8);
  r = IntRect{0, 0, 32, 17};  // relatively wider: width 160 * 17 / 90 = 30, cleared to 24
  ASSERT_EQ(HdrImage_CropResizeChroma(0, &s2.f, &d2.f, &r), 0);
  EXPECT_EQ(r.right, 24);
  EXPECT_EQ(r.bottom, 17);
}

// The chroma from the index rule.
void RefChroma(Img& want, Img& src, const IntRect& r) {
  const int W = want.f.iWidth, H = want.f.iHeight;
  std::vector<int> cx(W), ry(H);
  for (int c = 0; c < W; ++c) cx[c] = int(float((r.right - 1 - r.left) * c) / float(W - 1) + float(r.left));
  for (int y = 0; y < H; ++y) ry[y] = int(float((r.bottom - 1 - r.top) * y) / float(H - 1) + float(r.top));
  const u32 f = want.f.uPixFmt;
  for (int y = 0; y < H; ++y)
    for (int c = 0; c + 1 < W; c += 2) {
      if (f == 0x803) {
        want.at(1, y, c) = src.at(1, ry[y], cx[c] & ~1);
        want.at(1, y, c + 1) = src.at(1, ry[y], (cx[c] & ~1) + 1);
      } else if (!(y & 1)) {
        const int sr = ry[y + 1] / 2;
        if (f == 0x601) {
          want.at(1, y / 2, c / 2) = src.at(1, sr, cx[c] / 2);
          want.at(2, y / 2, c / 2) = src.at(2, sr, cx[c] / 2);
        } else {
          const int b = (cx[c] + 1) & ~1;
          want.at(1, y / 2, c) = src.at(1, sr, b);
          want.at(1, y / 2, c + 1) = src.at(1, sr, b + 1);
        }
      }
    }
}

TEST(HdrCropResize, ChromaFollowsItsIndexRuleAndLumaTheResizer) {
  struct {
    u32 f;
    int w, h;
    IntRect r;
  } cases[] = {
      {0x802, 64, 48, {5, 7, 45, 40}},  {0x801, 96, 60, {0, 0, 70, 60}}, {0x803, 64, 40, {3, 2, 61, 37}},
      {0x601, 80, 52, {10, 4, 70, 50}}, {0x802, 64, 48, {33, 0, 64, 48}},  // right at the frame edge
  };
  for (const auto& c : cases) {
    Img src(c.f, c.w, c.h, 10), dst(c.f, c.w, c.h, 20), want(c.f, c.w, c.h, 20);
    IntRect r = c.r;
    ASSERT_EQ(HdrImage_CropResizeThreaded(0, &src.f, &dst.f, &r), 0) << std::hex << c.f;
    RefChroma(want, src, r);
    for (int p = 1; p < 3; ++p) EXPECT_EQ(dst.planes[p], want.planes[p]) << std::hex << c.f << " plane " << p;
    // Luma: the pooled resizer on the fitted rectangle.
    Img luma(c.f, c.w, c.h, 20);
    const u32 rr[4] = {u32(r.left), u32(r.top), u32(r.right), u32(r.bottom)};
    ASSERT_EQ(HdrPlane_CropResizePooled(0, &src.f, &luma.f, rr, 1), 0);
    EXPECT_EQ(dst.planes[0], luma.planes[0]) << std::hex << c.f;
  }
}

TEST(HdrCropResize, NamedChromaIndices) {
  // Index 7 at destination column 2: 0x803 takes bytes 6, 7; 0x802 bytes 8, 9.
  for (u32 f : {0x803u, 0x802u}) {
    Img src(f, 64, 32, 1), dst(f, 64, 32, 2);
    for (int y = 0; y < src.ph[1]; ++y)
      for (int b = 0; b < 64; ++b) src.at(1, y, b) = u8(b);
    // cx(2) = left + (rw - 1) 2 / 63 = 7 with left 5, rw 64 - 5 ... choose a rectangle
    // of width 63 - from left 5: (62 * 2) / 63 + 5 = 6.97 -> 6; so search one.
    IntRect r{};
    bool found = false;
    for (int left = 0; left < 10 && !found; ++left)
      for (int right = left + 8; right <= 64 && !found; right += 8) {
        const int bottom = 32 * (right - left) / 64 & ~1;
        if (bottom < 2) continue;
        if (int(float((right - 1 - left) * 2) / 63.0f + float(left)) == 7 && 32 * (right - left) <= 64 * bottom) {
          r = IntRect{left, 0, right, bottom};
          found = true;
        }
      }
    ASSERT_TRUE(found);
    IntRect rr = r;
    ASSERT_EQ(HdrImage_CropResizeChroma(0, &src.f, &dst.f, &rr), 0);
    ASSERT_EQ(rr.right, r.right);
    EXPECT_EQ(dst.at(1, 0, 2), f == 0x803 ? 6 : 8) << std::hex << f;
    EXPECT_EQ(dst.at(1, 0, 3), f == 0x803 ? 7 : 9) << std::hex << f;
  }
}

TEST(HdrCropResize, WholeFrameIsCopied) {
  Img src(0x802, 48, 32, 1), dst(0x802, 48, 32, 2);
  IntRect r{0, 0, 48, 32};
  ASSERT_EQ(HdrImage_CropResizeThreaded(0, &src.f, &dst.f, &r), 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) ASSERT_EQ(dst.at(0, y, x), src.at(0, y, x));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 48; ++x) ASSERT_EQ(dst.at(1, y, x), src.at(1, y, x));
}

TEST(HdrCropResize, BandsWhoseThreadDoesNotStartRunOnTheCaller) {
  const int before = vltest::ThreadsAlive();
  Img src(0x802, 96, 72, 1), want(0x802, 96, 72, 2);
  IntRect r0{8, 6, 80, 60};
  ASSERT_EQ(HdrImage_CropResizeChroma(0, &src.f, &want.f, &r0), 0);
  for (long nth : {1L, 4L, 8L}) {
    for (int sticky : {0, 1}) {
      Img dst(0x802, 96, 72, 2);
      IntRect r{8, 6, 80, 60};
      PoolThreadTest_FailCreate(nth, sticky);
      ASSERT_EQ(HdrImage_CropResizeChroma(0, &src.f, &dst.f, &r), 0);
      PoolThreadTest_FailCreate(0, 0);
      EXPECT_EQ(dst.planes[1], want.planes[1]) << nth << " sticky " << sticky;
      EXPECT_EQ(vltest::ThreadsAliveSettled(before), before);
    }
  }
}

TEST(HdrCropResize, BandStartsAreMultiplesOfFour) {
  const int want[9] = {0, 132, 268, 404, 540, 672, 808, 944, 1080};
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(HdrCropResize_BandStart(k, 1080), want[k]) << k;
  for (int H : {6, 37, 200, 1081})
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(HdrCropResize_BandStart(k, H) % 4, 0);
      EXPECT_LE(HdrCropResize_BandStart(k, H), HdrCropResize_BandStart(k + 1, H));
    }
  EXPECT_EQ(HdrCropResize_BandStart(8, 1081), 1081);
}

TEST(HdrCropResize, TableFailuresAnswerFourAndWriteNothing) {
  std::vector<u8> block(1 << 20);
  const MemHandle h = MMemMgrCreate(block.data(), block.size());
  Img src(0x802, 64, 48, 1);
  for (long nth = 1; nth <= 2; ++nth) {
    Img dst(0x802, 64, 48, 2);
    const auto before = dst.planes;
    IntRect r{4, 4, 60, 40};
    {
      vltest::AllocFailure fail(nth);
      EXPECT_EQ(HdrImage_CropResizeThreaded(h, &src.f, &dst.f, &r), 4) << nth;
    }
    EXPECT_EQ(dst.planes, before) << nth;
    size_t used = 1, largest = 0;
    MMemMgrGetInfo(h, &used, &largest);
    EXPECT_EQ(used, 0u);
  }
  MMemMgrDestroy(h);
}

TEST(HdrCropResize, ChromaJobFormats) {
  EXPECT_EQ(HdrImage_CropResizeChromaJob(nullptr), 2);
  std::vector<i32> idx(64, 0);
  for (u32 f : {0x604u, 0x701u}) {
    Img src(f, 16, 8, 1), dst(f, 16, 8, 2);
    const auto before = dst.planes;
    HdrCropResizeJob job{&src.f, &dst.f, 0, 8, idx.data(), idx.data(), 0};
    EXPECT_EQ(HdrImage_CropResizeChromaJob(&job), 3) << std::hex << f;
    EXPECT_EQ(dst.planes, before);
  }
  {
    // 0x501: every pair of the job's rows takes the U, V of source pair 0 of
    // row 0; the luma bytes stay as they were.
    Img src(0x501, 16, 8, 1), dst(0x501, 16, 8, 2);
    auto want = dst.planes;
    for (int y = 0; y < 8; ++y)
      for (int c = 0; c < 16; c += 2) {
        want[0][size_t(y) * dst.f.iPitch[0] + 2 * c + 1] = src.at(0, 0, 1);
        want[0][size_t(y) * dst.f.iPitch[0] + 2 * c + 3] = src.at(0, 0, 3);
      }
    HdrCropResizeJob job{&src.f, &dst.f, 0, 8, idx.data(), idx.data(), 0};
    EXPECT_EQ(HdrImage_CropResizeChromaJob(&job), 0);
    EXPECT_EQ(dst.planes, want);
  }
  Img a(0x802, 16, 8, 1), b(0x801, 16, 8, 2);
  IntRect r{0, 0, 8, 4};
  EXPECT_EQ(HdrImage_CropResizeChroma(0, &a.f, &b.f, &r), 2);
}

// Packed 4:2:2 against the same frame as two planes (0x803: luma plane, UV
// pairs at full height) through the existing path: the luma bytes of the
// packed result are the 0x803 luma, its U, V bytes the 0x803 pairs.
struct PackedTwin {
  Img packed, planar;
  PackedTwin(int w, int h, uint32_t seed) : packed(0x501, w, h, seed), planar(0x803, w, h, seed + 7) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        planar.at(0, y, x) = packed.at(0, y, 2 * x);
        planar.at(1, y, x) = packed.at(0, y, 2 * (x & ~1) + 1 + 2 * (x & 1));
      }
  }
};

void ExpectPackedEqualsPlanar(Img& packed, Img& planar, const char* what) {
  const int W = packed.f.iWidth, H = packed.f.iHeight;
  int lumaDiff = 0, chromaDiff = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      lumaDiff += packed.at(0, y, 2 * x) != planar.at(0, y, x);
      chromaDiff += packed.at(0, y, 2 * (x & ~1) + 1 + 2 * (x & 1)) != planar.at(1, y, x);
    }
  EXPECT_EQ(lumaDiff, 0) << what;
  EXPECT_EQ(chromaDiff, 0) << what;
}

TEST(HdrCropResize, PackedFollowsTheTwoPlaneFrame) {
  struct {
    int w, h;
    IntRect r;
  } cases[] = {
      {64, 48, {5, 7, 45, 40}},   // height fitted
      {64, 40, {3, 2, 61, 37}},   // width fitted
      {96, 60, {0, 0, 70, 60}},   // from the corner
      {64, 48, {33, 0, 64, 48}},  // right at the frame edge
      {64, 48, {-4, -2, 80, 60}}, // clamped to the whole frame: a copy
      {640, 480, {0, 0, 638, 478}},  // an almost whole frame (the front end's crop of a still bracket)
  };
  for (const auto& c : cases) {
    PackedTwin src(c.w, c.h, 30);
    PackedTwin dst(c.w, c.h, 40);
    IntRect rp = c.r, rq = c.r;
    ASSERT_EQ(HdrImage_CropResizeThreaded(0, &src.packed.f, &dst.packed.f, &rp), 0) << c.w;
    ASSERT_EQ(HdrImage_CropResizeThreaded(0, &src.planar.f, &dst.planar.f, &rq), 0) << c.w;
    EXPECT_EQ(rp.left, rq.left);
    EXPECT_EQ(rp.top, rq.top);
    EXPECT_EQ(rp.right, rq.right);
    EXPECT_EQ(rp.bottom, rq.bottom);
    // The planar result is itself checked against the index rule and the
    // resizer by ChromaFollowsItsIndexRuleAndLumaTheResizer.
    ExpectPackedEqualsPlanar(dst.packed, dst.planar, "packed vs planar");
    // The whole frame comes back as it went in.
    if (rp.right - rp.left == c.w && rp.bottom - rp.top == c.h) {
      EXPECT_EQ(dst.packed.planes, src.packed.planes);
    }
  }
}

TEST(HdrCropResize, PackedWholeFrameIsTheFrameUnchanged) {
  for (int w : {48, 640}) {
    const int h = w * 3 / 4;
    Img src(0x501, w, h, 3), dst(0x501, w, h, 4);
    IntRect r{0, 0, w, h};
    ASSERT_EQ(HdrImage_CropResizeThreaded(0, &src.f, &dst.f, &r), 0);
    EXPECT_EQ(dst.planes[0], src.planes[0]) << w;
  }
}

// Odd width: the last pixel has no pair of its own and no pair reads past it
// (exact-size rows of 2 w bytes, so a read past the row shows under ASan).
// The rectangle reaches the right edge, the largest index there is.
TEST(HdrCropResize, PackedOddWidthStaysInsideTheRow) {
  const int w = 33, h = 24;
  std::vector<u8> s(size_t(2 * w) * h), d(size_t(2 * w) * h, 0);
  for (size_t i = 0; i < s.size(); ++i) s[i] = u8(i * 37 + 11);
  ImageFrame fs{}, fd{};
  fs.uPixFmt = fd.uPixFmt = 0x501;
  fs.iWidth = fd.iWidth = w;
  fs.iHeight = fd.iHeight = h;
  fs.iPitch[0] = fd.iPitch[0] = 2 * w;
  fs.pu8Plane[0] = s.data();
  fd.pu8Plane[0] = d.data();
  IntRect r{8, 0, 33, 20};
  ASSERT_EQ(HdrImage_CropResizeThreaded(0, &fs, &fd, &r), 0);
  ASSERT_EQ(r.right, 33);
  // Rule written out: column c samples x(c); its pair starts at x(c) & ~1.
  int bad = 0;
  for (int y = 0; y < h; ++y) {
    const int ry = int(float((r.bottom - 1 - r.top) * y) / float(h - 1) + float(r.top));
    for (int c = 0; c + 1 < w; c += 2) {
      const int p = int(float((r.right - 1 - r.left) * c) / float(w - 1) + float(r.left)) & ~1;
      ASSERT_LE(p + 1, w - 1);
      bad += d[size_t(y) * 2 * w + 2 * c + 1] != s[size_t(ry) * 2 * w + 2 * p + 1];
      bad += d[size_t(y) * 2 * w + 2 * c + 3] != s[size_t(ry) * 2 * w + 2 * p + 3];
    }
  }
  EXPECT_EQ(bad, 0);
}

// The luma planes are had before anything is written: each allocation
// failing in turn answers 4 and leaves no block behind; failures before the
// resizer runs leave the destination as it was.
TEST(HdrCropResize, PackedAllocationFailures) {
  std::vector<u8> block(1 << 21);
  const MemHandle h = MMemMgrCreate(block.data(), block.size());
  Img src(0x501, 64, 48, 1), want(0x501, 64, 48, 2);
  IntRect rw{4, 4, 60, 40};
  ASSERT_EQ(HdrImage_CropResizeThreaded(h, &src.f, &want.f, &rw), 0);
  int failures = 0;
  for (long nth = 1; nth < 64; ++nth) {
    Img dst(0x501, 64, 48, 2);
    const auto before = dst.planes;
    IntRect r{4, 4, 60, 40};
    i32 st;
    {
      vltest::AllocFailure fail(nth);
      st = HdrImage_CropResizeThreaded(h, &src.f, &dst.f, &r);
    }
    size_t used = 1, largest = 0;
    MMemMgrGetInfo(h, &used, &largest);
    EXPECT_EQ(used, 0u) << nth;
    if (st == 0) {
      EXPECT_EQ(dst.planes, want.planes) << nth;
      break;
    }
    ++failures;
    EXPECT_EQ(st, 4) << nth;
    // The two luma planes and the two index tables come first.
    if (nth <= 4) {
      EXPECT_EQ(dst.planes, before) << nth;
    }
    // A failure in the resizer leaves the luma bytes as they were.
    int lumaChanged = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) lumaChanged += dst.at(0, y, 2 * x) != before[0][size_t(y) * dst.f.iPitch[0] + 2 * x];
    EXPECT_EQ(lumaChanged, 0) << nth;
  }
  EXPECT_GE(failures, 4);
  MMemMgrDestroy(h);
}

// A rectangle the chroma step refuses (nothing left of it) writes nothing
// and is not reported as success, whatever the format.
TEST(HdrCropResize, RefusedRectangleWritesNothing) {
  for (u32 f : {0x802u, 0x803u, 0x501u}) {
    for (IntRect r0 : {IntRect{0, 0, 0, 0}, IntRect{10, 10, 10, 30}, IntRect{20, 5, 12, 30}}) {
      Img src(f, 48, 32, 1), dst(f, 48, 32, 2);
      const auto before = dst.planes;
      IntRect r = r0;
      EXPECT_EQ(HdrImage_CropResizeThreaded(0, &src.f, &dst.f, &r), 2) << std::hex << f << " " << r0.right;
      EXPECT_EQ(dst.planes, before) << std::hex << f;
    }
  }
  // A one-pixel-wide rectangle still has a source to sample (side of the limit).
  Img src(0x802, 48, 32, 1), dst(0x802, 48, 32, 2);
  IntRect r{10, 4, 11, 30};
  EXPECT_EQ(HdrImage_CropResizeChroma(0, &src.f, &dst.f, &r), 2);  // fitted to nothing
  r = IntRect{10, 4, 18, 30};
  EXPECT_EQ(HdrImage_CropResizeChroma(0, &src.f, &dst.f, &r), 0);
}

TEST(HdrCubic, KernelValues) {
  EXPECT_FLOAT_EQ(HdrCubicWeight(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(HdrCubicWeight(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(HdrCubicWeight(-0.5f), 0.5625f);
  EXPECT_FLOAT_EQ(HdrCubicWeight(1.5f), -0.0625f);
  EXPECT_FLOAT_EQ(HdrCubicWeight(2.0f), 0.0f);
  EXPECT_FLOAT_EQ(HdrCubicWeight(-3.0f), 0.0f);
}

// The bicubic resize written from its rule.
void RefBicubic(Img& want, Img& src, IntRect r, float sx, float sy) {
  const int W = want.f.iWidth, H = want.f.iHeight;
  auto weight = [](float f, int i) { return HdrCubicWeight(f - float(int(f + float(i - 1)))); };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float fx = float(x) / sx + float(r.left), fy = float(y) / sy + float(r.top);
      int tx[4], ty[4];
      for (int i = 0; i < 4; ++i) {
        tx[i] = int(fx + float(i - 1));
        ty[i] = int(fy + float(i - 1));
      }
      if (tx[0] < 0 || tx[3] >= src.f.iWidth || ty[0] < 0 || ty[3] >= src.f.iHeight) continue;
      float sum = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) sum += float(src.at(0, ty[j], tx[i])) * weight(fx, i) * weight(fy, j);
      int v = int(sum);
      if (v < 1 || v > 254) {
        const int fy8 = int((fy - float(ty[1])) * 256 + 0.5f), fx8 = int((fx - float(tx[1])) * 256 + 0.5f);
        const int a = src.at(0, ty[1], tx[1]) * 256 + (src.at(0, ty[2], tx[1]) - src.at(0, ty[1], tx[1])) * fy8;
        const int b = src.at(0, ty[1], tx[2]) * 256 + (src.at(0, ty[2], tx[2]) - src.at(0, ty[1], tx[2])) * fy8;
        v = (a * 256 + (b - a) * fx8) >> 16;
      }
      want.at(0, y, x) = u8(v);
      if (!(y & 1) && !(x & 1)) {
        const int xe = tx[1] & ~1, cr = ty[1] / 2;
        for (int k = 0; k < 2; ++k)
          want.at(1, y / 2, x + k) = u8((src.at(1, cr, xe + k) + src.at(1, cr, xe + 2 + k) +
                                         src.at(1, cr + 1, xe + k) + src.at(1, cr + 1, xe + 2 + k)) >> 2);
      }
    }
}

TEST(HdrCubic, ResizeFollowsItsRule) {
  struct {
    int sw, sh, dw, dh;
    IntRect r;
    float sx, sy;
  } cases[] = {{40, 30, 56, 42, {0, 0, 40, 30}, 1.4f, 1.4f},
               {64, 48, 40, 30, {4, 2, 54, 40}, 0.8f, 0.8f},
               {32, 32, 64, 64, {0, 0, 32, 32}, 2.0f, 2.0f}};
  for (const auto& c : cases) {
    Img src(0x802, c.sw, c.sh, 5), dst(0x802, c.dw, c.dh, 6), want(0x802, c.dw, c.dh, 6);
    // A saturated patch: sums of 255 and above take the bilinear value.
    for (int y = 4; y < 14; ++y)
      for (int x = 4; x < 16; ++x) src.at(0, y, x) = 255;
    for (int y = 16; y < 24; ++y)
      for (int x = 4; x < 16; ++x) src.at(0, y, x) = 0;
    ASSERT_EQ(HdrImage_ResizeBicubicThreaded(0, &src.f, &dst.f, &c.r, c.sx, c.sy), 0);
    RefBicubic(want, src, c.r, c.sx, c.sy);
    EXPECT_EQ(dst.planes[0], want.planes[0]) << c.sw << "->" << c.dw;
    EXPECT_EQ(dst.planes[1], want.planes[1]) << c.sw << "->" << c.dw;
    // Inside the saturated patch the result is 255, not a truncated 254.
    EXPECT_EQ(dst.at(0, int(8 * c.sy), int(9 * c.sx)), 255);
  }
  // A rectangle of the destination's size is a parity-keeping copy.
  Img src(0x802, 40, 30, 7), dst(0x802, 20, 10, 8), want(0x802, 20, 10, 8);
  const IntRect r{3, 4, 23, 14};
  ASSERT_EQ(HdrImage_ResizeBicubicThreaded(0, &src.f, &dst.f, &r, 1.0f, 1.0f), 0);
  ASSERT_EQ(HdrImage_CopyRectAligned(&want.f, nullptr, &src.f, &r), 0);
  EXPECT_EQ(dst.planes, want.planes);
  // Other formats are not resampled.
  Img s1(0x801, 40, 30, 7), d1(0x801, 60, 45, 8);
  const auto before = d1.planes;
  ASSERT_EQ(HdrImage_ResizeBicubicThreaded(0, &s1.f, &d1.f, nullptr, 1.5f, 1.5f), 0);
  EXPECT_EQ(d1.planes, before);
}

}  // namespace
