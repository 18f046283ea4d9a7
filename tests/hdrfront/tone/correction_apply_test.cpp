// Correction appliers against their per-pixel formulas; the full-resolution
// offset grids against an independent bilinear expansion of the padded planes
// (every row, row 0 and the rows at multiples of 32 on both sides); entropy
// choice, flat-area smoothing and face neutralisation on their edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "hdrfront/tone/hdr_correction_apply.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

// Owns a grey plane and an ImageFrame that points into that same buffer. A copied Plane8 would
// still point at the first object's pixels, so the tests keep it as a local, a member or behind
// unique_ptr. The row padding is random as well, so code that ignores the pitch reads wrong values
// rather than zeros.
struct Plane8 {
  std::vector<u8> px;
  ImageFrame f{};
  Plane8(int w, int h, int pitch, u32 seed, int lo = 0, int hi = 255) : px((size_t)pitch * h) {
    std::mt19937 rng(seed);
    for (auto& v : px) v = (u8)(lo + rng() % (hi - lo + 1));
    f.uPixFmt = PIXFMT_GRAY8;
    f.iWidth = w;
    f.iHeight = h;
    f.iPitch[0] = pitch;
    f.pu8Plane[0] = px.data();
  }
};

// Offset corrections carry a bias of 256, so 256 means no change; this removes the bias and
// saturates. Pixel 100 with correction 300 sums to 400 and gives 144, while a sum of 200 gives 0
// and one of 600 gives 255.
int C(int v) { return v < 256 ? 0 : (v > 511 ? 255 : v - 256); }
// The wide argument keeps a negative or large intermediate intact until it is clamped; narrowing
// it first could wrap it into the valid range.
int Clamp8(long long v) { return (int)std::min<long long>(std::max<long long>(v, 0), 255); }

// Fixture for the appliers whose frames and corrections share one size. In src, dst and corr,
// index 0 is dark, 1 reference and 2 bright. The context only borrows these buffers, and pWorkYuv
// points at a member, so a Work has to stay where it was built. Frames use a pitch of w + 5 but
// correction planes are packed at w, so a mixed-up row step shows from the second row on.
struct Work {
  int W, H, P;
  std::vector<std::unique_ptr<Plane8>> src, dst;
  std::vector<i16> corr[3];
  Plane8 yuv;
  std::unique_ptr<HdrFrontContext> c = std::make_unique<HdrFrontContext>();
  Work(int w, int h, u32 seed, int clo, int chi) : W(w), H(h), P(w + 5), yuv(w, h, w + 5, seed + 99) {
    *c = HdrFrontContext{};
    std::mt19937 rng(seed);
    for (int k = 0; k < 3; ++k) {
      src.emplace_back(new Plane8(w, h, P, seed + k));
      dst.emplace_back(new Plane8(w, h, P, seed + 10 + k));
      c->apWorkFrame[k] = &src[k]->f;
      c->apWorkCopy[k] = &dst[k]->f;
      corr[k].resize((size_t)w * h);
      // Both limits are inclusive, so equal limits give a constant plane; the neutral-correction
      // checks rely on that.
      for (auto& v : corr[k]) v = (i16)(clo + (int)(rng() % (chi - clo + 1)));
    }
    c->iRefIdx = 1;
    c->iDarkIdx = 0;
    c->iBrightIdx = 2;
    c->pi16CorrRef = corr[1].data();
    c->pi16CorrDark = corr[0].data();
    c->pi16CorrBright = corr[2].data();
    c->pWorkYuv = &yuv.f;
  }
};

TEST(CorrectionApply, OffsetPlanesFollowTheClampRule) {
  // Corrections of 0 to 700 put the sums between 0 and 955, which spans the range below 256, the
  // linear part and the range above 511.
  Work w(13, 9, 1, 0, 700);
  ASSERT_EQ(HdrFront_ApplyOffsetPlanes(0, w.c.get()), VL_OK);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < w.H; ++y)
      for (int x = 0; x < w.W; ++x)
        ASSERT_EQ(w.dst[k]->px[y * w.P + x], C(w.src[k]->px[y * w.P + x] + w.corr[k][y * w.W + x]));
  // Corrections of 256 copy the sources.
  Work z(7, 5, 2, 256, 256);
  ASSERT_EQ(HdrFront_ApplyOffsetPlanes(0, z.c.get()), VL_OK);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < z.H; ++y)
      for (int x = 0; x < z.W; ++x) ASSERT_EQ(z.dst[k]->px[y * z.P + x], z.src[k]->px[y * z.P + x]);
}

TEST(CorrectionApply, GainPlanesAndTheBrightLow) {
  Work w(11, 6, 3, 0, 400);
  w.c->iBrightLow = 20;
  ASSERT_EQ(HdrFront_ApplyGainPlanes(0, w.c.get()), VL_OK);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < w.H; ++y)
      for (int x = 0; x < w.W; ++x) {
        // Gains are in 128ths. Reference and dark truncate, while bright subtracts the low first
        // and adds 64 to round. With gain 64, bright pixel 21 gives (1 x 64 + 64) / 128 = 1,
        // whereas pixel 1 in the other two gives 64 / 128 = 0.
        const long long s = w.src[k]->px[y * w.P + x], g = w.corr[k][y * w.W + x];
        const int want = k == 2 ? Clamp8((long long)std::floor(((s - 20) * g + 64) / 128.0))
                                : Clamp8((s * g) / 128);
        ASSERT_EQ(w.dst[k]->px[y * w.P + x], want) << k;
      }
  // Gain 128 copies reference and dark and subtracts the bright low.
  Work u(6, 4, 4, 128, 128);
  u.c->iBrightLow = 30;
  ASSERT_EQ(HdrFront_ApplyGainPlanes(0, u.c.get()), VL_OK);
  for (int y = 0; y < u.H; ++y)
    for (int x = 0; x < u.W; ++x) {
      EXPECT_EQ(u.dst[0]->px[y * u.P + x], u.src[0]->px[y * u.P + x]);
      EXPECT_EQ(u.dst[1]->px[y * u.P + x], u.src[1]->px[y * u.P + x]);
      // At gain 128 the rounding term of 64 never carries, so the result is exactly s - 30, and
      // pixels below 30 stop at 0.
      EXPECT_EQ(u.dst[2]->px[y * u.P + x], std::max(u.src[2]->px[y * u.P + x] - 30, 0));
    }
}

TEST(CorrectionApply, FuseWithGridWeights) {
  for (int bayer : {0, 1}) {
    // The mode changes what a correction means: gains in 128ths for mode 1, offsets biased by 256
    // for mode 0. The random range is chosen to suit each.
    Work w(14, 10, 5, bayer ? 64 : 100, bayer ? 300 : 600);
    const int G = 6;  // grid row length
    std::vector<u16> gA(G * 5), gB(G * 5), gC(G * 5);
    std::mt19937 rng(6);
    for (int i = 0; i < G * 5; ++i) {
      gA[i] = (u16)(rng() % 256);
      gB[i] = (u16)(rng() % 256);
      gC[i] = (u16)(rng() % 256);
    }
    // Reciprocals scaled by 32768, indexed by the sum of three weights; that sum is at most 765,
    // so it stays inside the table. The rounding is visible in the result: for a sum of 7 the
    // entry is 4681, and 7 x 4681 = 32767, so three values of 100 fuse to 99.
    std::vector<i32> recip(769);
    recip[0] = 32768;
    for (int n = 1; n <= 768; ++n) recip[n] = (i32)std::lround(32768.0 / n);
    std::vector<u8> u((size_t)w.P * w.H, 0), v((size_t)w.P * w.H, 0);
    Plane8 refChroma(w.W, w.H, w.P, 7);
    w.src[1]->f.pu8Plane[1] = refChroma.px.data();
    w.src[1]->f.iPitch[1] = w.P;
    w.src[1]->f.pu8Plane[2] = refChroma.px.data();
    w.src[1]->f.iPitch[2] = w.P;
    w.yuv.f.pu8Plane[1] = u.data();
    w.yuv.f.iPitch[1] = w.P;
    w.yuv.f.pu8Plane[2] = v.data();
    w.yuv.f.iPitch[2] = w.P;
    w.c->pu16GhostGridA = gA.data();
    w.c->pu16GhostGridB = gB.data();
    w.c->pu16GhostGridC = gC.data();
    w.c->iGridColsPad = G;
    w.c->pi32Recip = recip.data();
    w.c->iBayerMode = bayer;
    ASSERT_EQ(HdrFront_FuseWithGridWeights(0, w.c.get()), VL_OK);
    for (int y = 0; y < w.H; ++y)
      for (int x = 0; x < w.W; ++x) {
        // Nearest-cell lookup with cells centred on multiples of 4: pixels 0 and 1 use cell 0,
        // pixels 2 to 5 use cell 1. The last pixel (13, 9) reaches column 3 and row 2, inside the
        // 6 x 5 grid.
        const int gi = ((y + 2) / 4) * G + (x + 2) / 4;
        // Grid order is not frame order: A weighs dark, B bright and C the reference, while frame
        // 1 is the reference and frame 2 bright.
        const long long wD = gA[gi], wB = gB[gi], wR = gC[gi], q = recip[wD + wB + wR];
        long long val[3];
        for (int k = 0; k < 3; ++k) {
          const int s = w.src[k]->px[y * w.P + x], cc = w.corr[k][y * w.W + x];
          val[k] = bayer ? Clamp8((s * cc) >> 7) : C(s + cc);
        }
        // frame 0 dark, 1 reference, 2 bright
        const int want = Clamp8((val[0] * wD * q + val[1] * wR * q + val[2] * wB * q) >> 15);
        ASSERT_EQ(w.yuv.px[y * w.P + x], want) << bayer << " " << x << "," << y;
        if (bayer) {
          const int ch = refChroma.px[y * w.P + x];
          ASSERT_EQ(u[y * w.P + x], ch == 0 ? 128 : ch);
        }
      }
    if (!bayer) {
      // Copied chroma can never be 0, because 0 turns into 128, so a plane still full of zeros
      // proves that mode 0 did not write it.
      EXPECT_EQ(u, std::vector<u8>(u.size(), 0));
    }
  }
}

// Offsets grids: nine correction planes at work size, input frames at 8x.
struct Grids {
  int gw, gh, Wi, Hi, Pi;
  std::vector<i16> planes[9];
  std::vector<u8> frames[3];
  ImageFrame src[3] = {};
  Plane8 yuv;
  std::unique_ptr<HdrFrontContext> c = std::make_unique<HdrFrontContext>();
  Grids(int w, int h, int wi, int hi, u32 seed)
      : gw(w), gh(h), Wi(wi), Hi(hi), Pi(wi + 3), yuv(w, h, w, seed) {
    *c = HdrFrontContext{};
    std::mt19937 rng(seed);
    for (auto& p : planes) {
      p.resize((size_t)w * h);
      for (auto& v : p) v = (i16)(180 + rng() % 160);
    }
    for (int k = 0; k < 3; ++k) {
      frames[k].resize((size_t)Pi * hi);
      for (auto& v : frames[k]) v = (u8)(rng() & 255);
      src[k].iWidth = wi;
      src[k].iHeight = hi;
      src[k].iPitch[0] = Pi;
      src[k].pu8Plane[0] = frames[k].data();
    }
    // The correction planes are bare pointers, so in this fixture the work frame is what carries
    // the grid size gw x gh.
    c->pWorkYuv = &yuv.f;
    c->pSrcFrames = src;
    // Frames 0, 1, 2 are dark, bright, reference, but planes 0, 1, 2 are reference, dark, bright.
    // Expected therefore takes the frame index and the plane index separately.
    c->iRefIdx = 2;
    c->iDarkIdx = 0;
    c->iBrightIdx = 1;
    c->pi16CorrRef = planes[0].data();
    c->pi16CorrDark = planes[1].data();
    c->pi16CorrBright = planes[2].data();
    for (int k = 0; k < 6; ++k) c->api16CorrExtra[k] = planes[3 + k].data();
  }
  // Bilinear value of correction plane k at input pixel (x, y): padded sample
  // (j, i) stands at (8 j - 4, 8 i - 4), floor of the exact weighted sum.
  int Offset(int k, int x, int y) const {
    // Adds a one-cell border that repeats the edge. Padded columns 0 and 1 both map to plane
    // column 0, so pixel 0, halfway between them, gets that column's value unchanged.
    auto pad = [&](int j, int i) {
      const int xx = std::min(std::max(j - 1, 0), gw - 1), yy = std::min(std::max(i - 1, 0), gh - 1);
      return (int)planes[k][yy * gw + xx];
    };
    // Columns from the limit onwards reuse the last column before it. With gw = 5 and width 60 the
    // limit is 44, so columns 44 to 59 take the value at 43; with gw = 4 and width 22 it is 20, so
    // 20 and 21 take the value at 19.
    const int lastX = 8 * gw + 4;
    if (x >= (std::min(lastX, Wi) & ~3)) x = (std::min(lastX, Wi) & ~3) - 1;
    const int gy = std::min((y + 4) >> 3, gh + 1), fy = (y + 4) & 7;
    const int gy1 = std::min(gy + 1, gh + 1);
    const int gx = (x + 4) >> 3, fx = (x + 4) & 7;
    // The four weights sum to 64 and the floor is taken once at the end; rounding after each axis
    // could differ by one.
    const long long s = (long long)(8 - fx) * (8 - fy) * pad(gx, gy) + (long long)fx * (8 - fy) * pad(gx + 1, gy) +
                        (long long)(8 - fx) * fy * pad(gx, gy1) + (long long)fx * fy * pad(gx + 1, gy1);
    return (int)std::floor(s / 64.0);
  }
  // Call this before the function under test, which changes the frames in place. Starting from a
  // full copy keeps the padding bytes in the comparison. Each group of four pixels shares the
  // offset and the fade of its leftmost pixel.
  std::vector<u8> Expected(int slotFrame, int slot) const {
    std::vector<u8> out = frames[slotFrame];
    for (int y = 0; y < Hi; ++y)
      for (int x = 0; x < Wi; x += 4) {
        int o = Offset(slot, x, y) - 256;
        const int first = frames[slotFrame][y * Pi + x];
        // The fade reaches zero at 255, and negative offsets round down: first pixel 240 with
        // offset -10 gives -150 / 32, so -5.
        if (slot == 1 && first >= 224) o = (int)std::floor(o * (255 - first) / 32.0);
        if (slot == 2 && first < 64) o = (int)std::floor(o * first / 64.0);
        for (int k = x; k < std::min(x + 4, Wi); ++k) out[y * Pi + k] = (u8)Clamp8(frames[slotFrame][y * Pi + k] + o);
      }
    return out;
  }
};

TEST(OffsetGrids, EveryRowInterpolatedIncludingRowZeroAndMultiplesOf32) {
  struct Size {
    int gw, gh, Wi, Hi;
  } sizes[] = {{6, 10, 52, 86}, {5, 9, 60, 79}, {4, 5, 22, 33}};
  // The first two frames extend past eight times their grid in both directions; the third is
  // smaller, and its width of 22 leaves a last group of only two pixels.
  for (const auto& s : sizes) {
    Grids g(s.gw, s.gh, s.Wi, s.Hi, s.gw * 7 + s.Hi);
    const auto ref = g.Expected(2, 0), dark = g.Expected(0, 1), bright = g.Expected(1, 2);
    ASSERT_EQ(HdrFront_ApplyOffsetGrids(0, g.c.get()), VL_OK);
    for (int y = 0; y < g.Hi; ++y)
      for (int x = 0; x < g.Wi; ++x) {
        const int o = y * g.Pi + x;
        ASSERT_EQ(g.frames[2][o], ref[o]) << s.gw << " ref " << x << "," << y;
        ASSERT_EQ(g.frames[0][o], dark[o]) << s.gw << " dark " << x << "," << y;
        ASSERT_EQ(g.frames[1][o], bright[o]) << s.gw << " bright " << x << "," << y;
      }
  }
}

TEST(OffsetGrids, RowsAroundMultiplesOf32TakeTheirOwnGridRow) {
  // A correction that changes at every grid row: rows 31, 32, 33 and 63, 64,
  // 65 all differ from their neighbours' offsets, and row 0 is offset by the
  // first row's value (not by -256).
  Grids g(4, 10, 32, 80, 21);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 4; ++x) g.planes[0][y * 4 + x] = (i16)(256 + 3 * y);
  for (auto& v : g.frames[2]) v = 100;
  ASSERT_EQ(HdrFront_ApplyOffsetGrids(0, g.c.get()), VL_OK);
  for (int y : {0, 1, 30, 31, 32, 33, 63, 64, 65, 79}) {
    const int want = 100 + g.Offset(0, 0, y) - 256;
    EXPECT_EQ(g.frames[2][y * g.Pi], want) << y;
  }
  EXPECT_EQ(g.frames[2][0], 100);            // grid row 0 (= plane row 0) at fraction 4: offset 0
  // Row 32 falls at fraction 4 between plane rows 3 and 4, whose offsets are 9 and 12. The mean
  // 10.5 floors to 10, giving 110.
  EXPECT_EQ(g.frames[2][32 * g.Pi], 100 + (3 * 4 * 4 + 3 * 3 * 4) / 8);  // between plane rows 3 and 4
}

TEST(OffsetGrids, FadesAndFailures) {
  // Dark pixel 224 fades its offset by (255 - 224) / 32; 223 keeps it. Bright
  // pixel 63 fades by 63 / 64; 64 keeps it.
  Grids g(2, 2, 16, 16, 3);
  for (auto* p : {&g.planes[1], &g.planes[2]}) std::fill(p->begin(), p->end(), (i16)(256 + 40));
  std::fill(g.planes[0].begin(), g.planes[0].end(), (i16)256);
  u8* dark = g.frames[0].data();
  u8* bright = g.frames[1].data();
  dark[0] = 224;
  // Pixel 1 shares pixel 0's group. Pixel 0 saturates with or without the fade, so this pixel is
  // the one that shows the reduced offset, and that the group's first pixel decides it.
  dark[1] = 10;
  dark[4] = 223;
  bright[0] = 63;
  bright[1] = 100;
  bright[4] = 64;
  ASSERT_EQ(HdrFront_ApplyOffsetGrids(0, g.c.get()), VL_OK);
  EXPECT_EQ(dark[0], 255);                 // 224 + (40 x 31 >> 5 = 38), saturated
  EXPECT_EQ(dark[1], 10 + 38);
  EXPECT_EQ(dark[4], 255);                 // 223 + 40
  // 40 x 63 >> 6 is 39, so this pixel becomes 102 and its neighbour 139, while pixel 4 starts a
  // new group at the threshold and gets the full 40.
  EXPECT_EQ(bright[0], 63 + (40 * 63 >> 6));
  EXPECT_EQ(bright[1], 100 + (40 * 63 >> 6));
  EXPECT_EQ(bright[4], 64 + 40);
  vltest::MemArena arena;
  // Whichever of the two allocations fails, the dark frame must be untouched and the arena empty,
  // so the memory has to be obtained before that frame is written and given back on the error
  // path.
  for (long nth = 1; nth <= 2; ++nth) {
    Grids h(3, 3, 24, 24, 4);
    const auto before = h.frames[0];
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(HdrFront_ApplyOffsetGrids(arena.h(), h.c.get()), VL_NO_MEMORY);
    EXPECT_EQ(h.frames[0], before);
    EXPECT_EQ(arena.Used(), 0u);
  }
}

TEST(MaxEntropyFrame, NoisyBeatsUniformAndTiesKeepTheFirst) {
  // Equal seeds make noisy2 identical to noisy, which gives a true tie; equal limits make flat
  // uniform.
  Plane8 flat(64, 64, 64, 1, 80, 80), noisy(64, 64, 64, 2), noisy2(64, 64, 64, 2);
  ImageFrame* a[2] = {&flat.f, &noisy.f};
  EXPECT_EQ(HdrFront_MaxEntropyFrame(0, a, 2), 1);
  ImageFrame* b[2] = {&noisy.f, &noisy2.f};
  EXPECT_EQ(HdrFront_MaxEntropyFrame(0, b, 2), 0);
  ImageFrame* one[1] = {&flat.f};
  // One uniform frame: p = 1 in one bin, e = -ln(1.00001) < 0: index 0.
  EXPECT_EQ(HdrFront_MaxEntropyFrame(0, one, 1), 0);
  EXPECT_EQ(HdrFront_MaxEntropyFrame(0, a, 0), 0);
  // Entropy with n = width^2 >> 6 from the rule, on a 64 x 32 frame
  // (64 samples, n = 64): two halves of 32 -> e = 2 x 0.5 x ln 2 roughly.
  Plane8 half(64, 32, 64, 3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) half.px[y * 64 + x] = (u8)(x < 32 ? 10 : 200);
  // Entropy rises along this array: about 0 for one value, about ln 2 = 0.69 for two equal halves,
  // and more for random pixels.
  ImageFrame* c[3] = {&flat.f, &half.f, &noisy.f};
  EXPECT_EQ(HdrFront_MaxEntropyFrame(0, c, 3), 2);
  ImageFrame* d[2] = {&flat.f, &half.f};
  EXPECT_EQ(HdrFront_MaxEntropyFrame(0, d, 2), 1);
}

TEST(SmoothFlatAreas, EdgeWeightsBlendTheBoxMean) {
  const int W = 17, H = 11, P = 20;
  Plane8 img(W, H, P, 5);
  std::vector<u8> edge((size_t)P * H);
  std::mt19937 rng(6);
  // Exact 0 and 255 are made frequent because they are the ends of the blend: the box mean alone
  // and the pixel alone.
  for (auto& e : edge) e = (u8)(rng() % 3 == 0 ? 0 : (rng() % 2 ? 255 : rng() & 255));
  auto c = std::make_unique<HdrFrontContext>();
  *c = HdrFrontContext{};
  c->pu8EdgeWeight = edge.data();
  // Smoothing works in place, so the expected box sums need the pixels as they were before the
  // call.
  const auto before = img.px;
  ASSERT_EQ(HdrFront_SmoothFlatAreas(0, c.get(), &img.f), VL_OK);
  // Evaluates to 2621, which is 65536 / 25 rounded. For 25 pixels of 100, (2500 x 2621 + 32768) >>
  // 16 gives 100.
  const long long R = (25 + 131072) / 50;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      long long s = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          s += before[std::min(std::max(y + dy, 0), H - 1) * P + std::min(std::max(x + dx, 0), W - 1)];
      long long m = (s * R + 32768) >> 16;
      if (m > 254) m = 255;
      const int e = edge[y * P + x];
      // The two weights sum to 255 but the shift divides by 256, so pixel 100 at weight 255 gives
      // 25500 >> 8 = 99.
      ASSERT_EQ(img.px[y * P + x], ((255 - e) * m + e * before[y * P + x]) >> 8) << x << "," << y;
    }
  vltest::AllocFailure fail(1);
  const auto now = img.px;
  EXPECT_EQ(HdrFront_SmoothFlatAreas(0, c.get(), &img.f), VL_NO_MEMORY);
  EXPECT_EQ(img.px, now);
}

TEST(NeutraliseFaces, MeanOf256MeansNoBlurAndTheMaskAsWeight) {
  const int W = 9, H = 7, P = 12;
  Plane8 mask(W, H, P, 7);
  std::vector<i16> ref(W * H, 256), e0(W * H), e3(W * H), e1(W * H, 77);
  std::mt19937 rng(8);
  for (int i = 0; i < W * H; ++i) {
    e0[i] = (i16)(rng() % 400 - 200);
    e3[i] = (i16)(rng() % 400 - 200);
  }
  // Outside the face (mask <= 128) other corrections; mean over the face 256.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (mask.px[y * P + x] <= 128) ref[y * W + x] = (i16)(100 + x);
  auto c = std::make_unique<HdrFrontContext>();
  *c = HdrFrontContext{};
  c->pFaceMask = &mask.f;
  c->pi16CorrRef = ref.data();
  c->api16CorrExtra[0] = e0.data();
  c->api16CorrExtra[1] = e1.data();
  c->api16CorrExtra[3] = e3.data();
  const auto r0 = ref, a0 = e0, a3 = e3;
  const auto m0 = mask.px;
  HdrFront_NeutraliseFaces(c.get(), 0);
  EXPECT_EQ(mask.px, m0);  // k = 0: no blur
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int t = (m0[y * P + x] * 256 + 128) >> 8, i = y * W + x;
      EXPECT_EQ(t, m0[y * P + x]);
      EXPECT_EQ(ref[i], (int)std::floor(((256 - t) * r0[i] + 256 * t + 128) / 256.0));
      // These planes fade towards 0, while the reference correction fades towards its neutral 256.
      // The floor matters for negatives: with t = 255, -200 gives -72 / 256, so -1 and not 0.
      EXPECT_EQ(e0[i], (int)std::floor(((256 - t) * a0[i] + 128) / 256.0));
      EXPECT_EQ(e3[i], (int)std::floor(((256 - t) * a3[i] + 128) / 256.0));
      EXPECT_EQ(e1[i], 77);
    }
  // Mean correction 300 inside the face: k = -11, no blur, scale 256.
  Plane8 m2(W, H, P, 9);
  // A constant plane fixes the mean at 300 whichever pixels the mask selects.
  std::vector<i16> ref2(W * H, 300);
  c->pFaceMask = &m2.f;
  c->pi16CorrRef = ref2.data();
  const auto mm = m2.px;
  HdrFront_NeutraliseFaces(c.get(), 0);
  EXPECT_EQ(m2.px, mm);
  // Mean 200: k = 14, the mask is blurred and the scale is 256 / 15.
  std::vector<i16> ref3(W * H, 200);
  c->pi16CorrRef = ref3.data();
  HdrFront_NeutraliseFaces(c.get(), 0);
  // The blur is written into the caller's mask itself. The same mask came through the previous
  // call unchanged, so the difference comes from this one.
  EXPECT_NE(m2.px, mm);
  // No mask: nothing.
  c->pFaceMask = nullptr;
  const auto keep = ref3;
  HdrFront_NeutraliseFaces(c.get(), 0);
  EXPECT_EQ(ref3, keep);
}

}  // namespace
