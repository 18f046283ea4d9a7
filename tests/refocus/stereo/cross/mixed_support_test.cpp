/*
 * Holds CensusStereo_InvalidateMixedSupport to a brute-force model and to small rows worked out by
 * hand. The model scales the disparities to bytes, takes a midpoint between near and far from
 * their histogram, and invalidates a near pixel when too much of its support region is far. Random
 * scenes are compared over whole buffers, row padding included, with and without a pool. The last
 * test runs the call in a caller's memory block, once just large enough and once too small.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/mmem.h"
#include "refocus/stereo/mixed_support.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "cross_oracle.h"

namespace {

using crosstest::Arms;

struct Map {
  int w, h, pitch;
  std::vector<int16_t> v;
};

// Scales to bytes with rounding, so that 16 * range maps to 255; at or below dmin gives 0. With
// dmin 0 and range 16, disparity 12 (stored 192) gives (255 * 192 + 128) / 256 = 191. OracleMid
// indexes 256 bins with the result, so disparities must not exceed dmin + range.
std::vector<int> OracleD8(const Map& m, int dmin, int range) {
  std::vector<int> d8(m.w * m.h);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      const int i = m.v[y * m.pitch + x] - 16 * dmin;
      d8[y * m.w + x] = i <= 0 ? 0 : (255 * std::min(i, 2047) + 8 * range) / (16 * range);
    }
  return d8;
}

// Midpoint of the span left after trimming about 1% of the nonzero values at each end. Ten values
// trim (100 + 500) / 1000 = 0, so the plain minimum and maximum count. With no nonzero value, lo
// stays 255 and hi 0, and the result is 128, which no pixel exceeds.
int OracleMid(const std::vector<int>& d8) {
  std::vector<long> hist(256, 0);
  long n = 0;
  for (int v : d8)
    if (v) ++hist[v], ++n;
  const long t = (n * 10 + 500) / 1000;
  int lo = 255, hi = 0;
  long run = 0;
  for (int v = 1; v < 256; ++v)
    if ((run += hist[v]) > t) {
      lo = v;
      break;
    }
  run = 0;
  for (int v = 255; v >= 1; --v)
    if ((run += hist[v]) > t) {
      hi = v;
      break;
    }
  return lo + (hi - lo) / 2;
}

// Every decision reads the bytes of the source map, never the output, so an invalidated pixel does
// not count against its neighbours. The region takes the vertical arm of the pixel and, on each of
// those rows, that row's own horizontal arms.
Map OracleInvalidate(const Map& m, const Arms& a, int dmin, int range, float fraction) {
  const std::vector<int> d8 = OracleD8(m, dmin, range);
  const int mid = OracleMid(d8);
  Map out = m;
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      if (d8[y * m.w + x] <= mid) continue;
      int far = 0, all = 0;
      for (int yy = y - a.U(x, y); yy <= y + a.D(x, y); ++yy)
        for (int xx = x - a.L(x, yy); xx <= x + a.R(x, yy); ++xx) far += d8[yy * m.w + xx] <= mid, ++all;
      if (static_cast<float>(far) / static_cast<float>(all) > fraction)
        out.v[y * m.pitch + x] = static_cast<int16_t>(16 * (dmin - 5));
    }
  return out;
}

// A near square on a far background with noise and some invalid pixels.
Map SceneMap(int w, int h, int pitch, int dmin, int range, uint32_t seed) {
  Map m{w, h, pitch, std::vector<int16_t>(static_cast<size_t>(pitch) * h, 0x7777)};
  std::vector<uint8_t> b = vltest::RandomBytes(static_cast<size_t>(w) * h, seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool near = x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4;
      int disp = near ? dmin * 16 + range * 12 : dmin * 16 + range * 3;
      disp += b[y * w + x] % 40 - 20;
      if (b[y * w + x] % 13 == 0) disp = 16 * (dmin - 2);  // invalid
      // Comes after the invalid rule, so a byte of 0, divisible by both 13 and 17, gives an
      // outlier.
      if (b[y * w + x] % 17 == 0) disp = near ? dmin * 16 + range * 3 : dmin * 16 + range * 12;  // outliers
      m.v[y * pitch + x] = static_cast<int16_t>(disp);
    }
  return m;
}

i32 RunInvalidate(WorkerPool* pool, MemHandle mem, Map* m, const Arms& a, int dmin, int range, float fraction) {
  return CensusStereo_InvalidateMixedSupport(fraction, pool, mem, m->v.data(), m->pitch, a.l.data(), a.r.data(),
                                             a.u.data(), a.d.data(), a.pitch, m->h, m->w, dmin, range);
}

struct MixCase {
  int w, h, pad, dmin, range, maxArm;
};

class MixedSupportOracle : public ::testing::TestWithParam<MixCase> {};

TEST_P(MixedSupportOracle, MatchesTheRegionTest) {
  const MixCase c = GetParam();
  const Map src = SceneMap(c.w, c.h, c.w + c.pad, c.dmin, c.range, 3 + c.w);
  // The arms' pitch, w + 1, differs from the map's w + pad in every case, so mixing up the two
  // pitches would show.
  const Arms a = crosstest::RandomArms(c.w, c.h, c.w + 1, c.maxArm, 4 + c.h);
  const Map want = OracleInvalidate(src, a, c.dmin, c.range, 0.3f);
  EXPECT_NE(want.v, src.v);  // the scene invalidates something
  vltest::ScopedPool ph(4);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), ph.get()}) {
    Map m = src;
    ASSERT_EQ(RunInvalidate(pool, 0, &m, a, c.dmin, c.range, 0.3f), 0);
    EXPECT_EQ(m.v, want.v) << "pool " << (pool != nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MixedSupportOracle,
                         ::testing::Values(MixCase{41, 29, 0, 0, 16, 8}, MixCase{64, 48, 0, -4, 32, 20},
                                           MixCase{23, 37, 5, 3, 13, 5}, MixCase{30, 9, 2, -10, 27, 33}));

Arms RowArms(int w, int l, int r) {
  Arms a(w, 1, w);
  for (int x = 0; x < w; ++x) {
    a.l[x] = static_cast<uint8_t>(std::min(l, x));
    a.r[x] = static_cast<uint8_t>(std::min(r, w - 1 - x));
    a.u[x] = a.d[x] = 0;
  }
  return a;
}

TEST(MixedSupport, ThirtyPercentStaysOneMoreInvalidates) {
  // One row of ten: the first pixel's region is the whole row.
  const int dmin = 0, range = 16;
  const int16_t nearV = 16 * 12, farV = 16 * 2;
  // Near scales to 191 and far to 32, so the midpoint is 32 + 159 / 2 = 111. Three far pixels give
  // 3 / 10, equal to 0.3f and not above it; four give 0.4.
  for (int farCount : {3, 4}) {
    Map m{10, 1, 10, std::vector<int16_t>(10, nearV)};
    for (int i = 0; i < farCount; ++i) m.v[9 - i] = farV;
    Arms a = RowArms(10, 0, 0);
    a.r[0] = 9;
    ASSERT_EQ(RunInvalidate(nullptr, 0, &m, a, dmin, range, 0.3f), 0);
    EXPECT_EQ(m.v[0], farCount == 3 ? nearV : 16 * (dmin - 5)) << farCount;
    for (int x = 1; x < 10; ++x) EXPECT_EQ(m.v[x], x >= 10 - farCount ? farV : nearV);
  }
}

TEST(MixedSupport, InvalidPixelsCountAsFar) {
  const int dmin = 1;
  Map m{10, 1, 10, std::vector<int16_t>(10, 16 * 12)};
  // One valid far pixel pulls the midpoint below the near value. It alone would be 1 of 10; with
  // the invalid ones the far share is 5 of 10.
  m.v[1] = 16 * 3;
  for (int x = 6; x < 10; ++x) m.v[x] = 16 * (dmin - 2);  // invalid: four more far pixels
  Arms a = RowArms(10, 0, 0);
  a.r[0] = 9;
  ASSERT_EQ(RunInvalidate(nullptr, 0, &m, a, dmin, 16, 0.3f), 0);
  EXPECT_EQ(m.v[0], 16 * (dmin - 5));
}

TEST(MixedSupport, EqualValuesChangeNothing) {
  // With one nonzero value both ends of the span meet on it, and no pixel lies above the midpoint.
  Map m{25, 13, 25, std::vector<int16_t>(25 * 13, 16 * 7)};
  for (size_t i = 0; i < m.v.size(); i += 5) m.v[i] = -48;  // invalid, far
  const Map src = m;
  const Arms a = crosstest::RandomArms(25, 13, 25, 6, 2);
  vltest::ScopedPool ph(4);
  ASSERT_EQ(RunInvalidate(ph.get(), 0, &m, a, 0, 16, 0.3f), 0);
  EXPECT_EQ(m.v, src.v);
}

TEST(MixedSupport, WorkSizeAndOutOfMemory) {
  const int w = 31, h = 19, dmin = -2, range = 24;
  EXPECT_EQ(CensusStereo_InvalidateMixedSupportWorkSize(h, w), static_cast<size_t>((6 * h + 12) * w + 8));
  const Map src = SceneMap(w, h, w, dmin, range, 5);
  const Arms a = crosstest::RandomArms(w, h, w, 9, 6);
  const Map want = OracleInvalidate(src, a, dmin, range, 0.3f);
  // The size is (6 * 19 + 12) * 31 + 8 = 3914, rounded up to 3920; 16 bytes less is 3904, already
  // too short.
  const size_t rounded = (CensusStereo_InvalidateMixedSupportWorkSize(h, w) + 15) / 16 * 16;
  vltest::ScopedPool ph(4);
  for (size_t size : {rounded, rounded - 16}) {
    std::vector<uint8_t> block(size);
    MemHandle mh = MMemMgrCreate(block.data(), size);
    ASSERT_NE(mh, 0u);
    Map m = src;
    const i32 st = RunInvalidate(ph.get(), mh, &m, a, dmin, range, 0.3f);
    EXPECT_EQ(st, size == rounded ? 0 : 4);
    EXPECT_EQ(m.v, size == rounded ? want.v : src.v);
    MMemMgrDestroy(mh);
  }
  vltest::AllocFailure guard(1);
  Map m = src;
  EXPECT_EQ(RunInvalidate(nullptr, 0, &m, a, dmin, range, 0.3f), 4);
  EXPECT_EQ(m.v, src.v);
}

}  // namespace
