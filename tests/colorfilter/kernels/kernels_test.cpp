#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../cf_reference.h"
#include "colorfilter/colorfilter.h"
#include "colorfilter/colorfilter_pixel.h"
#include "support/paths.h"

namespace {

// The engine's conversion against the full-range BT.601 equations in double
// precision, over every (Y, Cb, Cr): the Q14 coefficients and the rounding
// stay within one level, and most colours agree exactly.
TEST(ColorFilterPixel, Q14ConversionFollowsTheFullRangeEquations) {
  long exact = 0, total = 0;
  int worst = 0;
  for (int y = 0; y < 256; ++y)
    for (int cb = 0; cb < 256; ++cb)
      for (int cr = 0; cr < 256; ++cr) {
        i32 r, g, b;
        ColorFilter_YuvToRgb(y, cb, cr, &r, &g, &b);
        const double u = cb - 128.0, v = cr - 128.0;
        const int want[3] = {cftest::Clamp8(static_cast<int>(std::lround(y + 1.402 * v))),
                             cftest::Clamp8(static_cast<int>(std::lround(y - 0.344136 * u - 0.714136 * v))),
                             cftest::Clamp8(static_cast<int>(std::lround(y + 1.772 * u)))};
        const int got[3] = {r, g, b};
        bool same = true;
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(got[c] - want[c]);
          worst = std::max(worst, d);
          same &= d == 0;
        }
        exact += same;
        ++total;
      }
  EXPECT_LE(worst, 1);
  EXPECT_GT(static_cast<double>(exact) / total, 0.9);
  // Grey stays grey.
  for (int y : {0, 1, 128, 254, 255}) {
    i32 r, g, b;
    ColorFilter_YuvToRgb(y, 128, 128, &r, &g, &b);
    EXPECT_TRUE(r == y && g == y && b == y) << y;
  }
}

// Expansion plus lookup against a double-precision trilinear interpolation of
// the source table: three truncated interpolation steps lose less than three
// levels and never gain.
TEST(ColorFilterPixel, ExpandedLookupMatchesTrilinearInterpolation) {
  std::vector<u8> expanded(COLORFILTER_EXPANDED_BYTES);
  std::mt19937 rng(7);
  for (int look : {0, 4, 8, 11}) {
    const u8* style = kColorFilterStyles[look];
    ColorFilter_ExpandTable(style, expanded.data());
    for (int i = 0; i < 40000; ++i) {
      const int r = rng() & 255, g = rng() & 255, b = rng() & 255;
      i32 t[3];
      ColorFilter_Lookup(expanded.data(), r, g, b, t);
      for (int c = 0; c < 3; ++c) {
        const double want = cftest::Trilinear(style, r, g, b, c);
        ASSERT_LE(t[c], want + 1e-9) << look << " " << r << "," << g << "," << b << " c" << c;
        ASSERT_GT(t[c], want - 3) << look << " " << r << "," << g << "," << b << " c" << c;
      }
    }
    // Grid points are the table's own entries.
    for (int k = 0; k < 16; ++k) {
      i32 t[3];
      ColorFilter_Lookup(expanded.data(), 16 * k, 16 * k, 16 * k, t);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(t[c], cftest::Entry(style, k, k, k, c));
    }
  }
}

// --- pixel kernels on bands --------------------------------------------------

struct KernelCase {
  int w, h;
  int first, end;  // band rows
  float intensity;
};

class ColorFilterKernels : public vltest::PathTest {
 protected:
  static const std::vector<u8>& Expanded(int look) {
    static std::vector<u8> tables[COLORFILTER_STYLE_COUNT];
    if (tables[look].empty()) {
      tables[look].resize(COLORFILTER_EXPANDED_BYTES);
      ColorFilter_ExpandTable(kColorFilterStyles[look], tables[look].data());
    }
    return tables[look];
  }
  // Runs one band of the kernel over frame with the given block weights.
  static void Run(bool video, cftest::Frame& fr, std::vector<u8>& mask, int look, const KernelCase& c) {
    ImageFrame wm{};
    wm.uPixFmt = PIXFMT_GRAY8;
    wm.iWidth = fr.f().iWidth / 2;
    wm.iHeight = fr.f().iHeight / 2;
    wm.pu8Plane[0] = mask.data();
    wm.iPitch[0] = wm.iWidth;
    ColorFilterTask t{};
    t.taskCount = 1;
    t.frame = &fr.f();
    t.workMask = &wm;
    t.firstRow = c.first;
    t.endRow = c.end;
    t.videoFlag = video;
    t.table = Expanded(look).data();
    t.intensity = c.intensity;
    t.status = -1;
    ColorFilter_BandTask(&t);
    EXPECT_EQ(t.status, 0);
  }
};

// Both kernels, on both paths, equal the rules evaluated on the source table,
// for odd and even sizes, widths around the eight-block groups, and bands.
TEST_P(ColorFilterKernels, MatchTheRulesOnTheSourceTable) {
  const KernelCase cases[] = {{2, 2, 0, 2, 1.0f},     {3, 3, 0, 3, 0.5f},      {16, 4, 0, 4, 1.0f},
                              {17, 6, 0, 6, 0.7f},    {18, 4, 0, 4, 0.33f},    {34, 8, 2, 6, 1.0f},
                              {35, 9, 0, 9, 0.0f},    {64, 10, 4, 10, 0.91f},  {97, 13, 0, 13, 0.25f},
                              {130, 6, 0, 6, 1.0f},   {51, 20, 6, 14, 0.6f}};
  std::mt19937 rng(3);
  int look = 0;
  for (const KernelCase& c : cases)
    for (bool video : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " rows " << c.first << ".." << c.end << " video "
                                        << video << " look " << look);
      cftest::Frame fr = cftest::RandomNv21(c.w, c.h, rng(), 5);
      std::vector<u8> mask(static_cast<size_t>(c.w / 2) * (c.h / 2) + 1);
      for (auto& m : mask) m = static_cast<u8>(rng() % 3 == 0 ? 255 : rng());
      cftest::Frame want = cftest::Copy(fr);
      // The reference on the band's rows only: run it on a view of those rows.
      cftest::Frame band = cftest::Copy(fr);
      band.f().iHeight = c.end - c.first;
      band.f().pu8Plane[0] += static_cast<size_t>(c.first) * band.f().iPitch[0];
      band.f().pu8Plane[1] += static_cast<size_t>(c.first / 2) * band.f().iPitch[1];
      std::vector<u8> bandMask(mask.begin() + (c.first / 2) * (c.w / 2), mask.end());
      if (video)
        cftest::RefVideo(band, bandMask, kColorFilterStyles[look], c.intensity);
      else
        cftest::RefStill(band, bandMask, kColorFilterStyles[look], c.intensity);
      want.o.storage[0] = band.o.storage[0];
      want.o.storage[1] = band.o.storage[1];
      Run(video, fr, mask, look, c);
      EXPECT_TRUE(cftest::SameBytes(fr, want));
      look = (look + 5) % COLORFILTER_STYLE_COUNT;
    }
}

// Weight 0 keeps chroma and scales luma by 255 / 256; weight 255 (still, or a
// video row's single blocks) takes (255 T) >> 8, while the video groups of
// eight reach only (255 * 255) >> 8 = 254 for a full mask.
TEST_P(ColorFilterKernels, WeightEdges) {
  // Intensity 0: independent of the look.
  {
    cftest::Frame fr = cftest::RandomNv21(40, 6, 11);
    const cftest::Frame before = cftest::Copy(fr);
    std::vector<u8> mask(20 * 3, 255);
    for (bool video : {false, true}) {
      cftest::Frame f = cftest::Copy(before);
      Run(video, f, mask, 3, {40, 6, 0, 6, 0.0f});
      cftest::Frame b = cftest::Copy(before);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(f.Y(x, y), (255 * b.Y(x, y)) >> 8) << video << " " << x << "," << y;
      EXPECT_EQ(f.o.storage[1], before.o.storage[1]);
    }
  }
  // Full intensity on a grey frame (Cb = Cr = 128 makes R = G = B = Y).
  cftest::Frame fr = cftest::RandomNv21(36, 2, 12);
  for (int x = 0; x < 36; ++x) fr.Y(x, 0) = fr.Y(x, 1) = 200;
  for (int k = 0; k < 18; ++k) fr.C(k, 0, 0) = fr.C(k, 0, 1) = 128;
  int t[3];
  cftest::Target(kColorFilterStyles[0], 200, 200, 200, t);
  std::vector<u8> mask(18, 255);
  cftest::Frame still = cftest::Copy(fr), video = cftest::Copy(fr);
  Run(false, still, mask, 0, {36, 2, 0, 2, 1.0f});
  Run(true, video, mask, 0, {36, 2, 0, 2, 1.0f});
  // 18 blocks: 16 in groups of eight, the last two single.
  for (int x = 0; x < 36; ++x) {
    EXPECT_EQ(still.Y(x, 0), (255 * t[0]) >> 8) << x;
    const int a = x < 32 ? 254 : 255;
    EXPECT_EQ(video.Y(x, 0), ((255 - a) * 200 + a * t[0]) >> 8) << x;
  }
}

VL_INSTANTIATE_PATHS(ColorFilterKernels);

}  // namespace
