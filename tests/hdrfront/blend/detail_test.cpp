// Detail filters against a brute-force box mean, the two-scale fusion's
// identical-frame rule, job row ranges and the 4x gain rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"

namespace {

// The seed fixes the sequence, so a failing case can be repeated. The standard leaves the
// distribution's algorithm to the library, so expected values must be computed from the plane and
// not written down as constants.
template <typename T>
std::vector<T> RandomPlane(size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> v(n);
  for (auto& e : v) e = (T)d(rng);
  return v;
}

// Window sum over the edge-repeated plane, scaled by the Q16 reciprocal.
template <typename T>
int BoxMean(const std::vector<T>& p, int w, int h, int pitch, int r, int x, int y) {
  long s = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      // Clamping the coordinates repeats the border samples, so the window holds (2r+1)^2 samples
      // even in a corner and one reciprocal serves the whole plane.
      const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
      s += p[(size_t)yy * pitch + xx];
    }
  // R is 65536 / A rounded to nearest: 809 for r = 4 (A = 81), but just 4 for r = 64 (A = 16641,
  // exact 3.94). At that radius a flat plane of 200 therefore gives 203, so a true division here
  // would not reproduce the expected values.
  const long A = (2 * r + 1) * (2 * r + 1), R = (A + 131072) / (2 * A);
  return (int)((int32_t)(s * R + 32768) >> 16);
}

TEST(HdrFrontDetail, BoostU8MatchesBoxMeanRule) {
  for (int r : {1, 4}) {
    const int w = 23, h = 11, pitch = 25;
    auto p = RandomPlane<uint8_t>((size_t)pitch * h, 90, 140, r);
    // The other samples are at most 140, so even the radius-1 mean stays below 154 and the
    // difference exceeds 100. The factor 20 - min(a, 20) is then 0.
    p[3] = 255;  // a large difference: left alone
    // The filter works in place, so p keeps the unfiltered samples that the reference means must
    // read.
    auto q = p;
    ASSERT_EQ(HdrDetail_BoostU8(0, q.data(), w, h, pitch, r, 10, nullptr), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = p[(size_t)y * pitch + x], d = v - BoxMean(p, w, h, pitch, r, x, y), a = std::abs(d);
        // The gain rises up to a = 4, is flat up to 16 and falls to 0 at 20. The pieces meet
        // because 4 / 1024 equals 1 / 256. An amount of 10 appears as 100 here, just as 7 becomes
        // 70 in the 16-bit test. The shifts floor: d = 10 gives 3, d = -10 gives -4.
        const int g = a < 4 ? (d * a * 100) >> 10 : (a <= 16 ? (d * 100) >> 8 : (d * (20 - std::min(a, 20)) * 100) >> 10);
        EXPECT_EQ(q[(size_t)y * pitch + x], std::clamp(v + g, 0, 255)) << x << "," << y << " r " << r;
      }
    EXPECT_EQ(q[w], p[w]);  // padding
  }
}

// Single rows around a constant mean: the coring and the fall-off edges.
TEST(HdrFrontDetail, BoostU8Steps) {
  struct C {
    int d, want;
  } cases[] = {{0, 0}, {3, (3 * 3 * 100) >> 10}, {4, (4 * 100) >> 8}, {10, 3}, {-10, -4}, {16, 6},
               {17, (17 * 3 * 100) >> 10}, {19, (19 * 100) >> 10}, {20, 0}, {40, 0}};
  for (auto& c : cases) {
    // 81 samples of 100 around one probe: the radius-4 mean moves by d / 81.
    const int w = 9, h = 9;
    std::vector<uint8_t> p(w * h, 100);
    // Index 40 is the centre of the 9x9 plane, where the radius-4 window covers each sample once
    // and no border is repeated.
    p[40] = (uint8_t)(100 + c.d);
    // The rounded mean absorbs the probe: for d = 40 the sum is 8140, and (8140 * 809 + 32768) >>
    // 16 is still 100. The filter thus sees exactly c.d as the difference.
    const int m = BoxMean(p, w, h, w, 4, 4, 4), d = p[40] - m;
    const int a = std::abs(d);
    const int g = a < 4 ? (d * a * 100) >> 10 : (a <= 16 ? (d * 100) >> 8 : (d * (20 - std::min(a, 20)) * 100) >> 10);
    ASSERT_EQ(HdrDetail_BoostU8(0, p.data(), w, h, w, 4, 10, nullptr), 0);
    EXPECT_EQ(p[40], 100 + c.d + g) << c.d;
  }
}

TEST(HdrFrontDetail, BoostS16AndScaleByGain) {
  const int w = 17, h = 9, pitch = 19, r = 2;
  auto p = RandomPlane<int16_t>((size_t)pitch * h, -3000, 3000, 5);
  auto q = p;
  ASSERT_EQ(HdrDetail_BoostS16(0, q.data(), w, h, pitch, r, 7), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = p[(size_t)y * pitch + x], m = BoxMean(p, w, h, pitch, r, x, y);
      // There is no coring or fall-off here, one gain covers the full range. The shift floors, so
      // a difference of -1 adds -70 >> 8 = -1 while +1 adds 0.
      EXPECT_EQ(q[(size_t)y * pitch + x], (int16_t)(v + (((v - m) * 70) >> 8))) << x << "," << y;
    }
  auto b = RandomPlane<uint8_t>((size_t)pitch * h, 0, 255, 6);
  // The gain plane is packed with w values per row, while the image rows are pitch apart, so the
  // two need separate indices.
  auto gain = RandomPlane<int16_t>((size_t)w * h, -600, 1500, 7);
  // 512 is unity: m + 512 * (v - m) / 512 returns v itself. A gain of 0 leaves the bare mean. The
  // last two checks of this block rely on these two entries.
  gain[0] = 512;
  gain[1] = 0;
  auto c = b;
  ASSERT_EQ(HdrDetail_ScaleByGain(0, c.data(), gain.data(), w, h, pitch, r, 0), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = b[(size_t)y * pitch + x], m = BoxMean(b, w, h, pitch, r, x, y);
      // The division truncates toward zero, unlike the shifts in the boost filters. Negative gains
      // invert the detail and 1500 nearly triples it, hence the clamp.
      EXPECT_EQ(c[(size_t)y * pitch + x], std::clamp(m + gain[(size_t)y * w + x] * (v - m) / 512, 0, 255));
    }
  EXPECT_EQ(c[0], b[0]);
  EXPECT_EQ(c[1], BoxMean(b, w, h, pitch, r, 1, 0));
  // Memory failure: 4 and the plane untouched.
  for (long n : {1, 2}) {
    auto d = b;
    // The failure is armed again before each filter, so each one is tested at its own first and
    // second allocation.
    MMemTest_FailAllocation(n, 0);
    EXPECT_EQ(HdrDetail_BoostU8(0, d.data(), w, h, pitch, r, 10, nullptr), 4);
    MMemTest_FailAllocation(n, 0);
    EXPECT_EQ(HdrDetail_ScaleByGain(0, d.data(), gain.data(), w, h, pitch, r, 0), 4);
    MMemTest_FailAllocation(n, 0);
    EXPECT_EQ(HdrDetail_BoostS16(0, q.data(), w, h, pitch, r, 7), 4);
    MMemTest_FailAllocation(0, 0);
    // d went through both 8-bit filters while they failed, so equality shows that neither had
    // written to it before giving up.
    EXPECT_EQ(d, b);
  }
}

TEST(HdrFrontDetail, TwoScaleIdenticalFramesAndFailures) {
  const int w = 40, h = 24, pitch = 40, qW = 10, qH = 6;
  auto img = RandomPlane<uint8_t>((size_t)pitch * h, 20, 230, 9);
  std::vector<uint8_t> q[3];
  for (int k = 0; k < 3; ++k) q[k] = RandomPlane<uint8_t>(qW * qH, 0, 255, 20 + k);
  // The context borrows the quarter maps by pointer, so the q vectors must stay alive and keep
  // their size until the last fusion call.
  HdrFrontContext ctx{};
  ctx.quarterW = qW;
  ctx.quarterH = qH;
  for (int k = 0; k < 3; ++k) ctx.quarterMap[k] = q[k].data();
  // Expected: contrast[sat(B + boosted E - 128)] with B the radius-64 mean.
  std::vector<uint8_t> e(img.size());
  // Detail is stored around 128 so that negative differences fit in a byte: a sample 10 below its
  // mean becomes 118. Differences outside -128..127 are cut off here, before the boost.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      e[y * pitch + x] = (uint8_t)std::clamp(img[y * pitch + x] - BoxMean(img, w, h, pitch, 64, x, y) + 128, 0, 255);
  // The boost runs on the offset detail, not on the image, and has to come before the base is
  // added back.
  ASSERT_EQ(HdrDetail_BoostU8(0, e.data(), w, h, pitch, 4, 10, nullptr), 0);
  uint8_t lut[256];
  HdrCurve_ContrastLut256(lut);
  std::vector<uint8_t> want(img.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      want[y * pitch + x] = lut[std::clamp(BoxMean(img, w, h, pitch, 64, x, y) + e[y * pitch + x] - 128, 0, 255)];
  // The weights can be random because a weighted mean of three equal samples is that sample,
  // whatever the weights are.
  std::vector<uint8_t> w0 = RandomPlane<uint8_t>(img.size(), 0, 255, 1), w1 = RandomPlane<uint8_t>(img.size(), 0, 255, 2),
                       w2 = RandomPlane<uint8_t>(img.size(), 0, 255, 3);
  std::vector<uint8_t> out(img.size(), 0xA5);
  ASSERT_EQ(HdrFront_TwoScaleFusion(0, &ctx, img.data(), img.data(), img.data(), out.data(), w, h, pitch,
                                    w0.data(), w1.data(), w2.data()),
            0);
  EXPECT_EQ(out, want);
  // Each pass fails a later allocation until n lies beyond the last one and the call succeeds.
  // Success is accepted only for n above 3, so at least three failure points have been tried by
  // then.
  for (long n = 1; n <= 40; ++n) {
    std::vector<uint8_t> o(img.size(), 0xA5);
    MMemTest_FailAllocation(n, 0);
    const int st = HdrFront_TwoScaleFusion(0, &ctx, img.data(), img.data(), img.data(), o.data(), w, h, pitch,
                                           w0.data(), w1.data(), w2.data());
    MMemTest_FailAllocation(0, 0);
    if (st == 0) {
      EXPECT_EQ(o, want);
      EXPECT_GT(n, 3);
      break;
    }
    EXPECT_EQ(st, 4) << n;
    // A failed call must leave the output as it was, so the fusion may not write to it until
    // nothing more can fail.
    EXPECT_EQ(o, std::vector<uint8_t>(img.size(), 0xA5)) << n;
  }
}

TEST(HdrFrontRows, SplitRowsTables) {
  HdrFrontContext ctx{};
  ctx.stFullRect.top = 10;
  ctx.stFullRect.height = 1000;
  // With eight jobs each start is i * height / 8 rounded down to a multiple of 8: 3 * 1000 / 8 =
  // 375 becomes 368.
  const int starts8[9] = {0, 120, 248, 368, 496, 624, 744, 872, 1000};
  for (int i = 0; i < 8; ++i) {
    uint32_t job[4];
    // Words 1 and 2 are absolute rows and include the rectangle's top of 10. Word 3 is the same
    // start counted from the rectangle, so word 1 minus word 3 is 10.
    HdrFront_SplitRows(&ctx, job, i, 8);
    EXPECT_EQ(job[0], (uint32_t)i);
    EXPECT_EQ(job[1], (uint32_t)(10 + starts8[i]));
    EXPECT_EQ(job[2], (uint32_t)(10 + starts8[i + 1]));
    EXPECT_EQ(job[3], (uint32_t)starts8[i]);
  }
  // With two jobs the split is rounded down to a multiple of 128: 1000 / 2 = 500 becomes 384. For
  // 254 rows the half, 127, becomes 0, so job 0 is empty. The last job ends at the full height,
  // rounded or not.
  const int cases[][4] = {  // rows, index, start, end
      {1000, 0, 0, 384}, {1000, 1, 384, 1000}, {512, 0, 0, 256}, {510, 0, 0, 128},
      {510, 1, 255 & ~127, 510}, {254, 0, 0, 0}, {256, 0, 0, 128}, {256, 1, 128, 256}};
  for (auto& c : cases) {
    ctx.stFullRect.height = c[0];
    uint32_t job[4];
    HdrFront_SplitRows(&ctx, job, c[1], 2);
    EXPECT_EQ(job[3], (uint32_t)c[2]) << c[0] << " " << c[1];
    EXPECT_EQ(job[2], (uint32_t)(10 + c[3])) << c[0] << " " << c[1];
  }
  uint32_t job[4];
  // A job count of 0 must yield an empty range at the top.
  HdrFront_SplitRows(&ctx, job, 0, 0);
  EXPECT_EQ(job[1], 10u);
  EXPECT_EQ(job[2], 10u);
}

TEST(HdrFrontRows, UpsampleRow4x) {
  std::vector<uint16_t> table(4096);
  // The table is not the identity, so a sample that skips the lookup or passes through it twice
  // gives a wrong value. Grid values stay below 1000, within its 4096 entries.
  for (int i = 0; i < 4096; ++i) table[i] = (uint16_t)(i * 3 + 1);
  const int W = 12;
  const int gh = 4, gw = 3;
  std::vector<uint16_t> grid(gw * gh);
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = (uint16_t)(i * 97 % 1000);
  std::vector<uint16_t> buf(3 * W);
  // Reference: bilinear with floor in each direction from the mapped samples.
  auto H = [&](int gy, int x) {
    const int j = x / 4, f = x % 4, jn = std::min(j + 1, gw - 1);
    const int a = table[grid[gy * gw + j]], b = table[grid[gy * gw + jn]];
    return f == 0 ? a : (f == 1 ? (3 * a + b) >> 2 : (f == 2 ? (a + b) >> 1 : (a + 3 * b) >> 2));
  };
  // The rows must run in order with one buffer: a grid row is handed over just at r = 0 and at
  // phase 1, and the other phases get null and depend on earlier calls. The loop ends on the last
  // grid row, so phase 1 never asks for a row past the grid.
  for (int r = 0; r < 4 * (gh - 1) + 1; ++r) {
    const int q = r / 4, f = r % 4;
    const uint16_t* g = &grid[(f == 1 ? q + 1 : q) * gw];
    HdrGain_UpsampleRow4x(0, r, W, buf.data(), r == 0 || f == 1 ? g : nullptr, table.data());
    for (int x = 0; x < W; ++x) {
      // Flooring across and then down is not the same as flooring once. At row 1, column 1 the two
      // horizontal results are 73 and 946, and (946 + 3 * 73) >> 2 is 291, while the exact
      // bilinear value is 292.
      const int a = H(q, x), b = H(std::min(q + 1, gh - 1), x);
      const int want = f == 0 ? a : (f == 1 ? (b + 3 * a) >> 2 : (f == 2 ? (a + b) >> 1 : (3 * b + a) >> 2));
      ASSERT_EQ(buf[x], want) << "row " << r << " col " << x;
    }
  }
  // Samples 100 and 200; W = 4 repeats its sample.
  std::vector<uint16_t> id(256);
  for (int i = 0; i < 256; ++i) id[i] = (uint16_t)i;
  const uint16_t row2[2] = {100, 200};
  std::vector<uint16_t> b8(3 * 8);
  HdrGain_UpsampleRow4x(0, 0, 8, b8.data(), row2, id.data());
  const int want8[8] = {100, 125, 150, 175, 200, 200, 200, 200};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b8[i], want8[i]);
  std::vector<uint16_t> b4(3 * 4);
  // A width of 4 spans a single grid sample, so the 200 next to it must not be blended in.
  HdrGain_UpsampleRow4x(0, 0, 4, b4.data(), row2, id.data());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b4[i], 100);
}

}  // namespace
