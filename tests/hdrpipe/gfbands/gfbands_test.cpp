// Streaming guided filter on eight band threads (8-bit frames and 16-bit
// planes): every band exact against the brute-force rule, the band split,
// the same frame as input and output, failed thread starts giving the same
// bytes, each allocation failing in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/worker_pool.h"
#include "hdr/gfstream/gf_ref.h"
#include "hdrpipe/hdr_gfbands.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"
#include "support/threads_alive.h"

namespace {

using gftest::Channel;
using gftest::Frame;
using gftest::MakeFrame;

// Expected output of the eight bands of a region on channel 0.
cv::Mat RefBands(const Frame& g, const Frame& p, const Frame& before, IntRect rg, int r, double eps) {
  // The expected plane starts as the output's earlier content, so pixels outside the region are
  // expected to come back unchanged and a stray write there shows in the comparison.
  cv::Mat want = Channel(before.f, 0), I = Channel(g.f, 0), P = Channel(p.f, 0);
  int h[8];
  // The heights come from the library's own split function, so this reference judges the pixels
  // for a given split. The split itself is pinned with literal heights in
  // HundredRowsSplitTwelveThenThirteen.
  HdrGfStream_BandRows(rg.bottom - rg.top, h);
  int start = rg.top;
  for (int i = 0; i < 8; ++i) {
    // With fewer than eight rows some heights are 0, and those bands are skipped. Right and bottom
    // are exclusive, so region {2, 6, 27, 11} is 25 columns by 5 rows.
    if (h[i] > 0) gftest::RefBand(I, P, cv::Rect(rg.left, start, rg.right - rg.left, h[i]), r, eps, want);
    start += h[i];
  }
  return want;
}

// One run of the 8-bit pass. A region whose right edge is 0 stands for the whole frame, so a real
// region must have a nonzero right edge.
struct BandCase {
  u32 fmt;
  int w, h, r;
  IntRect region;
  double eps;
};

TEST(HdrGfBands, EveryBandMatchesBruteForce) {
  const BandCase cases[] = {
      {0x701, 40, 100, 0, {0, 0, 0, 0}, 4.0},  // 100 rows: 12 x 4 then 13 x 4
      {0x701, 40, 100, 4, {0, 0, 0, 0}, 4.9},  // eps truncated to 4
      {0x802, 48, 100, 8, {0, 0, 0, 0}, 1.0},  {0x701, 33, 99, 16, {0, 0, 0, 0}, 4.0},
      {0x701, 30, 20, 3, {2, 6, 27, 11}, 2.0},  // five rows: three empty bands
      {0x604, 26, 31, 2, {1, 3, 25, 30}, 1.0}, {0x401, 22, 24, 2, {0, 0, 0, 0}, 4.0},
  };
  for (const BandCase& c : cases) {
    Frame g = MakeFrame(c.fmt, c.w, c.h, 3 + c.r), p = MakeFrame(c.fmt, c.w, c.h, 4 + c.r);
    Frame o = MakeFrame(c.fmt, c.w, c.h, 5);
    // Taken before the call, because the call writes into o and the reference needs the old
    // content.
    const Frame before = gftest::Clone(o);
    const IntRect rg = c.region.right ? c.region : IntRect{0, 0, c.w, c.h};
    ASSERT_EQ(HdrGuidedFilter_ApplyBands(0, &g.f, &p.f, c.r, c.region.right ? &c.region : nullptr, &o.f, c.eps),
              HDRGFS_OK);
    // The reference gets the truncated eps: the 4.9 case must match a filter run with exactly 4.
    const cv::Mat want = RefBands(g, p, before, rg, c.r, std::trunc(c.eps));
    // NORM_INF is the largest absolute difference, so 0 demands equality in every pixel, those
    // outside the region included.
    EXPECT_EQ(cv::norm(Channel(o.f, 0), want, cv::NORM_INF), 0) << std::hex << c.fmt << std::dec << " r " << c.r;
    if (c.fmt == 0x802 || c.fmt == 0x604) {
      EXPECT_EQ(cv::norm(Channel(o.f, 1), Channel(before.f, 1), cv::NORM_INF), 0) << "only channel 0";
    }
  }
}

// The split itself: the rows of 100 in 12, 12, 12, 12, 13, 13, 13, 13 show in
// the output (a band repeats its own edge coefficients); a split of 13 x 4
// then 12 x 4 would give other bytes at the band edges.
TEST(HdrGfBands, HundredRowsSplitTwelveThenThirteen) {
  Frame g = MakeFrame(0x701, 24, 100, 1), p = MakeFrame(0x701, 24, 100, 2), o = MakeFrame(0x701, 24, 100, 3);
  const Frame before = gftest::Clone(o);
  ASSERT_EQ(HdrGuidedFilter_ApplyBands(0, &g.f, &p.f, 4, nullptr, &o.f, 4.0), HDRGFS_OK);
  // Assigning a cv::Mat shares its pixels. The clone keeps the two references apart, otherwise the
  // second split would overwrite the first.
  cv::Mat want = Channel(before.f, 0), other = want.clone(), I = Channel(g.f, 0), P = Channel(p.f, 0);
  const int split[8] = {12, 12, 12, 12, 13, 13, 13, 13}, swapped[8] = {13, 13, 13, 13, 12, 12, 12, 12};
  // s and t are the first rows of band i in the two splits: 0, 12, 24, 36, 48, 61, 74, 87 against
  // 0, 13, 26, 39, 52, 64, 76, 88. They advance before ++i, while i still names the band just
  // done.
  for (int i = 0, s = 0, t = 0; i < 8; s += split[i], t += swapped[i], ++i) {
    gftest::RefBand(I, P, cv::Rect(0, s, 24, split[i]), 4, 4.0, want);
    gftest::RefBand(I, P, cv::Rect(0, t, 24, swapped[i]), 4, 4.0, other);
  }
  EXPECT_EQ(cv::norm(Channel(o.f, 0), want, cv::NORM_INF), 0);
  // Shows that the check above can tell the two splits apart. Without it, content on which both
  // splits agree would let a wrong split pass.
  EXPECT_GT(cv::norm(Channel(o.f, 0), other, cv::NORM_INF), 0);
}

// The front end passes one frame as guide, input and output: the bands read
// a copy, so the result equals the filter into another frame.
TEST(HdrGfBands, SameFrameAsInputAndOutputEqualsSeparateOutput) {
  for (int r : {4, 8, 16}) {
    Frame f = MakeFrame(0x802, 40, 64, 7 + r), g = MakeFrame(0x802, 40, 64, 9);
    // The clones must be made before f is overwritten by the in-place call. sep serves purely as
    // an input, so it can be reused in all later calls of this round.
    Frame sep = gftest::Clone(f), self = gftest::Clone(f);
    // Each separate output starts with the content of the frame that the matching in-place call
    // overwrites. SameBytes compares whole frames, so bytes the filter leaves alone must agree as
    // well.
    Frame outSep = gftest::Clone(f), outSelf = gftest::Clone(f);
    ASSERT_EQ(HdrGuidedFilter_ApplyBands(0, &g.f, &sep.f, r, nullptr, &outSep.f, 1.0), HDRGFS_OK);
    // Input windows reach across band borders; at radius 16 they span 33 rows of the 64. Without a
    // copy, a band could read rows that another band has already filtered, and the result would
    // depend on thread timing.
    ASSERT_EQ(HdrGuidedFilter_ApplyBands(0, &g.f, &f.f, r, nullptr, &f.f, 1.0), HDRGFS_OK);
    EXPECT_TRUE(gftest::SameBytes(f, outSep)) << "input = output, r " << r;
    // This reference has to run before the next call, which overwrites self.
    ASSERT_EQ(HdrGuidedFilter_ApplyBands(0, &self.f, &sep.f, r, nullptr, &outSelf.f, 1.0), HDRGFS_OK);
    ASSERT_EQ(HdrGuidedFilter_ApplyBands(0, &self.f, &self.f, r, nullptr, &self.f, 1.0), HDRGFS_OK);
    EXPECT_TRUE(gftest::SameBytes(self, outSelf)) << "guide = input = output, r " << r;
    // The guide is the output, the input another frame: the guide is copied.
    Frame gOut = gftest::Clone(g), gRef = gftest::Clone(g), outRef = gftest::Clone(g);
    ASSERT_EQ(HdrGuidedFilter_ApplyBands(0, &gRef.f, &sep.f, r, nullptr, &outRef.f, 1.0), HDRGFS_OK);
    ASSERT_EQ(HdrGuidedFilter_ApplyBands(0, &gOut.f, &sep.f, r, nullptr, &gOut.f, 1.0), HDRGFS_OK);
    EXPECT_TRUE(gftest::SameBytes(gOut, outRef)) << "guide = output, r " << r;
  }
}

// A run without failures gives the reference bytes. Then the start of each of the eight threads is
// made to fail in turn, under both sticky settings, and the output must stay the same.
TEST(HdrGfBands, FailedThreadStartRunsTheBandHere) {
  Frame g = MakeFrame(0x701, 36, 60, 1), p = MakeFrame(0x701, 36, 60, 2);
  Frame want = MakeFrame(0x701, 36, 60, 3);
  // Counted before any band thread has run: threads of a finished pass can
  // stay listed for a moment.
  const int before = vltest::ThreadsAlive();
  ASSERT_EQ(HdrGuidedFilter_ApplyBands(0, &g.f, &p.f, 4, nullptr, &want.f, 2.0), HDRGFS_OK);
  for (int sticky : {0, 1}) {
    for (long nth = 1; nth <= 8; ++nth) {
      // The same arguments as for want, so bytes the filter does not write are equal from the
      // start.
      Frame o = MakeFrame(0x701, 36, 60, 3);
      PoolThreadTest_FailCreate(nth, sticky);
      EXPECT_EQ(HdrGuidedFilter_ApplyBands(0, &g.f, &p.f, 4, nullptr, &o.f, 2.0), HDRGFS_OK);
      // The count stays 8 although a start failed, so one failure does not keep the remaining
      // bands from trying their own threads.
      EXPECT_EQ(PoolThreadTest_CreateCount(), 8) << "every band tried its thread";
      // Disarms the hook, so the next round starts from a clean setting.
      PoolThreadTest_FailCreate(0, 0);
      EXPECT_TRUE(gftest::SameBytes(o, want)) << nth << " sticky " << sticky;
      EXPECT_EQ(vltest::ThreadsAliveSettled(before), before);
    }
  }
}

TEST(HdrGfBands, EachAllocationFailureAnswersFourAndLeavesNothing) {
  vltest::MemArena arena;
  for (bool inPlace : {false, true}) {
    Frame g = MakeFrame(0x802, 30, 40, 1), p = MakeFrame(0x802, 30, 40, 2), o = MakeFrame(0x802, 30, 40, 3);
    // In the in-place round the input is also the output. A failed call must leave it unchanged,
    // or the next nth would filter a different picture.
    Frame* out = inPlace ? &p : &o;
    const Frame before = gftest::Clone(*out);
    int failures = 0;
    // 80 is merely a bound above the 57 failures expected at most. The loop is meant to end at the
    // first success; if it never came, the count of failures would be 80 and the last check would
    // fail.
    for (long nth = 1; nth <= 80; ++nth) {
      i32 rc;
      {
        // The inner block limits the injected failure to this one call, so the comparisons below
        // run without it.
        vltest::AllocFailure fail(nth);
        rc = HdrGuidedFilter_ApplyBands(arena.h(), &g.f, &p.f, 4, nullptr, &out->f, 4.0);
      }
      // Checked before the break, so the successful call must also give back everything it took
      // from the arena.
      EXPECT_EQ(arena.Used(), 0u) << nth;
      if (rc == HDRGFS_OK) break;
      EXPECT_EQ(rc, HDRGFS_ERR_NOMEM) << nth;
      // This holds for every failing position, the last block included, so no band may write
      // output until all allocations have succeeded.
      EXPECT_TRUE(gftest::SameBytes(*out, before)) << nth;
      ++failures;
    }
    EXPECT_EQ(failures, 8 * 7 + (inPlace ? 1 : 0)) << "eight jobs of seven blocks (and the input's copy)";
  }
}

TEST(HdrGfBands, RadiusAndArgumentLimits) {
  Frame g = MakeFrame(0x701, 20, 16, 1), o = MakeFrame(0x701, 20, 16, 2);
  const Frame before = gftest::Clone(o);
  EXPECT_EQ(HdrGuidedFilter_ApplyBands(0, &g.f, &g.f, -1, nullptr, &o.f, 1.0), HDRGFS_ERR_ARG);
  EXPECT_TRUE(gftest::SameBytes(o, before));
  // A one-pixel window has zero variance and zero covariance, so a is 0 and b is the pixel itself.
  ASSERT_EQ(HdrGuidedFilter_ApplyBands(0, &g.f, &g.f, 0, nullptr, &o.f, 1.0), HDRGFS_OK);
  EXPECT_EQ(cv::norm(Channel(o.f, 0), Channel(g.f, 0), cv::NORM_INF), 0) << "radius 0 gives the input";
  std::vector<i16> in(20 * 16, 5), out(20 * 16, 0);
  EXPECT_EQ(HdrGuidedFilter_ApplyEx(0, &g.f, in.data(), -1, nullptr, out.data(), 1, 20, 4.0), HDRGFS_ERR_ARG);
  EXPECT_EQ(HdrGuidedFilter_ApplyEx(0, &g.f, in.data(), 129, nullptr, out.data(), 1, 20, 4.0), HDRGFS_ERR_ARG);
  // 128 is the largest radius accepted, even on this 20 x 16 frame, where the window is far larger
  // than the picture.
  EXPECT_EQ(HdrGuidedFilter_ApplyEx(0, &g.f, in.data(), 128, nullptr, out.data(), 1, 20, 4.0), HDRGFS_OK);
  // A pitch of 19 is below the width of 20, so rows would overlap; this is an argument error.
  EXPECT_EQ(HdrGuidedFilter_ApplyEx(0, &g.f, in.data(), 2, nullptr, out.data(), 1, 19, 4.0), HDRGFS_ERR_ARG);
  // The 8-bit band pass takes this format as input, but the 16-bit entry point refuses it as a
  // guide, with its own error code.
  Frame packed = MakeFrame(0x401, 20, 16, 3);
  EXPECT_EQ(HdrGuidedFilter_ApplyEx(0, &packed.f, in.data(), 2, nullptr, out.data(), 1, 20, 4.0), HDRGFS_ERR_FORMAT);
}

// --- 16-bit planes --------------------------------------------------------

// Signed samples: small values, negatives, large positives, flat patches.
std::vector<i16> Plane16(int w, int h, int pitch, uint32_t seed) {
  // The last row has no padding: 30 x 40 at pitch 33 gives 33 * 39 + 30 = 1317 samples. Code that
  // assumes pitch * h samples would run past the end.
  std::vector<i16> v(size_t(pitch) * (h - 1) + w, 0);
  cv::RNG rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Later rules override earlier ones, so a zero patch wins over a large positive one, and
      // that over a negative one. The upper bound of uniform is exclusive: 32768 gives at most
      // 32767, which still fits i16.
      int s = rng.uniform(0, 256);
      if ((x / 5 + y / 4) % 6 == 0) s = rng.uniform(-3000, 0);
      if ((x / 7 + y / 3) % 9 == 0) s = rng.uniform(2000, 32768);
      if ((x / 6 + y / 6) % 7 == 0) s = 0;
      v[size_t(y) * pitch + x] = i16(s);
    }
  return v;
}

// Copies sample by sample to drop the padding, so the reference indexes by x and y alone.
cv::Mat AsMat16(const std::vector<i16>& v, int w, int h, int pitch) {
  cv::Mat m(h, w, CV_16SC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at<i16>(y, x) = v[size_t(y) * pitch + x];
  return m;
}

// Expected output of ApplyEx from the window means of every band.
std::vector<i16> RefEx(const cv::Mat& I, const cv::Mat& P, IntRect rg, int r, double eps, int scale, int pitch,
                       std::vector<i16> out) {
  // out comes in by value, filled by the caller. Whatever lies outside the region or in the
  // padding keeps that fill in the expected result.
  int h[8];
  HdrGfStream_BandRows(rg.bottom - rg.top, h);
  for (int i = 0, start = rg.top; i < 8; start += h[i], ++i) {
    if (!h[i]) continue;
    const cv::Rect band(rg.left, start, rg.right - rg.left, h[i]);
    std::vector<int> ma, mb;
    gftest::RefMeans<i16>(I, P, band, r, eps, &ma, &mb);
    for (int y = 0; y < band.height; ++y)
      for (int x = 0; x < band.width; ++x) {
        const size_t k = size_t(y) * band.width + x;
        const int iv = I.at<u8>(band.y + y, band.x + x);
        // With scale, a is in 1/1024 and b in 1/16, and the factor 64 brings b to 1/1024 before
        // the shift. For a = 0 and b = 5 that is 80 * 64 = 5120, and 5120 >> 10 = 5.
        const int v = scale ? (ma[k] * iv + mb[k] * 64) >> 10 : (ma[k] * iv + mb[k]) >> 8;
        // Keeps the low 16 bits, so a value past the range wraps rather than saturates: 32768
        // becomes -32768.
        out[size_t(band.y + y) * pitch + band.x + x] = i16(u16(v));
      }
  }
  return out;
}

TEST(HdrGfBands, SixteenBitMatchesBruteForce) {
  struct {
    int w, h, r, pitch;
    IntRect region;
    double eps;
    int scale;
  } cases[] = {
      {30, 40, 0, 30, {0, 0, 0, 0}, 4.0, 1},   {30, 40, 4, 33, {0, 0, 0, 0}, 2.0, 1},
      {36, 52, 16, 36, {0, 0, 0, 0}, 4.0, 1},  {30, 40, 4, 30, {0, 0, 0, 0}, 2.5, 1},
      {28, 30, 3, 31, {3, 2, 25, 29}, 1.0, 0}, {20, 6, 2, 20, {0, 0, 0, 0}, 4.0, 1},
  };
  for (const auto& c : cases) {
    Frame g = MakeFrame(0x802, c.w, c.h, uint32_t(c.r + 1));
    const std::vector<i16> in = Plane16(c.w, c.h, c.pitch, uint32_t(c.r + 2));
    // The fill marks padding and pixels outside the region. The whole vectors are compared, so a
    // write to either place is caught.
    std::vector<i16> out(in.size(), 0x5A5A);
    const IntRect rg = c.region.right ? c.region : IntRect{0, 0, c.w, c.h};
    std::vector<i16> inArg = in;
    ASSERT_EQ(HdrGuidedFilter_ApplyEx(0, &g.f, inArg.data(), c.r, c.region.right ? &c.region : nullptr, out.data(),
                                      c.scale, c.pitch, c.eps),
              HDRGFS_OK);
    const std::vector<i16> want = RefEx(Channel(g.f, 0), AsMat16(in, c.w, c.h, c.pitch), rg, c.r, c.eps, c.scale,
                                        c.pitch, std::vector<i16>(in.size(), 0x5A5A));
    EXPECT_EQ(out, want) << c.w << "x" << c.h << " r " << c.r << " eps " << c.eps;
    // Without scale the b of 16 times the sample is shifted by 8 instead, which does not return
    // the input.
    if (c.r == 0 && c.scale) {
      EXPECT_EQ(out, in) << "radius 0 gives the input";
    }
  }
  // eps 2.5 is used as 2.5 (not truncated as the 8-bit band pass does).
  Frame g = MakeFrame(0x701, 30, 40, 5);
  std::vector<i16> in = Plane16(30, 40, 30, 6), a(in.size()), b(in.size());
  ASSERT_EQ(HdrGuidedFilter_ApplyEx(0, &g.f, in.data(), 4, nullptr, a.data(), 1, 30, 2.5), HDRGFS_OK);
  ASSERT_EQ(HdrGuidedFilter_ApplyEx(0, &g.f, in.data(), 4, nullptr, b.data(), 1, 30, 2.0), HDRGFS_OK);
  EXPECT_NE(a, b);
}

// A window whose input sums to <= 0 gives a = 0 and b its mean truncated
// toward zero: all -7 gives b = -7 (-7168 in 1/1024), all 0 gives 0, and a
// window of four -7 among nine gives B = -28 16 / 9 = -49 (not -50).
TEST(HdrGfBands, SixteenBitNonPositiveWindowGivesItsMean) {
  Frame g = MakeFrame(0x701, 9, 9, 5);
  for (int fill : {-7, 0}) {
    // mA and mB start at 1, so the expected zeros must really have been written.
    std::vector<i16> in(81, i16(fill)), mA(81, 1);
    std::vector<i32> mB(81, 1);
    ASSERT_EQ(HdrGuidedFilter_ApplyExCoef(0, &g.f, in.data(), 1, nullptr, mA.data(), mB.data(), 1, 9, 4.0f), 0);
    EXPECT_EQ(mA, std::vector<i16>(81, 0)) << fill;
    EXPECT_EQ(mB, std::vector<i32>(81, fill * 1024)) << fill;
  }
  // One row of nine: bands 0..6 empty, band 7 the row; radius 1 windows of
  // the middle pixels hold three rows (clamped) of (-7, 0, -7) or (0, -7, 0).
  Frame g1 = MakeFrame(0x701, 9, 1, 5);
  std::vector<i16> in(9), mA(9);
  std::vector<i32> mB(9);
  for (int x = 0; x < 9; ++x) in[size_t(x)] = i16(x % 2 ? 0 : -7);
  // scale is 0 here, so mB stays in 1/16 and is not multiplied by 64 as in the run above.
  ASSERT_EQ(HdrGuidedFilter_ApplyExCoef(0, &g1.f, in.data(), 1, nullptr, mA.data(), mB.data(), 0, 9, 4.0f), 0);
  // B: 6 of -7 at odd x and at the clamped ends -> -42 16 / 9 = -74 (from
  // -74.7); 3 of -7 at even x inside -> -37 (from -37.3). Window means over
  // three rows of three columns of B, truncated toward zero (not floored).
  EXPECT_EQ(mB[1], -61) << "(-74 - 74 - 37) 3 / 9 = -61.7";
  EXPECT_EQ(mB[3], -49) << "(-37 - 74 - 37) 3 / 9 = -49.3";
  EXPECT_EQ(mA, std::vector<i16>(9, 0));
}

// The coefficient form in single precision, from its rule.
void CoefRuleFloat(long long Sp, long long SI, long long SIp, long long SII, int N, float eps, int* A, int* B) {
  // Windows with a mean of 0 or less, or of 255 or more, skip the fit and keep their mean. A mean
  // of 300 gives A = 0 and B = 4800. The integer division truncates toward zero.
  if (Sp <= 0 || Sp >= 255LL * N) {
    *A = 0;
    *B = int(Sp * 16 / N);
    return;
  }
  // The steps must stay in float, with the reciprocal multiplied in. Doubles or a direct division
  // by N would round differently, and the test compares exactly.
  const float inv = 1.0f / float(N), mI = float(SI) * inv, mp = float(Sp) * inv;
  const float var = float(SII) * inv - mI * mI, cov = float(SIp) * inv - mI * mp;
  // eps keeps the divisor above zero on flat windows. The results are then limited to 32 for a,
  // which is 32768 in 1/1024, and to 4096 for b, which is 65536 in 1/16.
  const float a = cov / (var + eps), b = mp - a * mI;
  *A = a > 32.0f ? 32768 : (a < -32.0f ? -32768 : int(a * 1024.0f));
  *B = b > 4096.0f ? 65536 : (b < -4096.0f ? -65536 : int(b * 16.0f));
}

TEST(HdrGfBands, SixteenBitCoefficientsMatchBruteForce) {
  for (int scale : {1, 0}) {
    // The 44 rows give bands of 5.5 rows on average while the window has 11, so clamping at band
    // edges affects the output strongly. The pitch leaves three padding samples per row.
    const int w = 26, h = 44, r = 5, pitch = 29;
    Frame g = MakeFrame(0x604, w, h, 8);
    const std::vector<i16> in = Plane16(w, h, pitch, 9);
    std::vector<i16> mA(in.size(), 0x1111);
    std::vector<i32> mB(in.size(), 0x2222);
    std::vector<i16> inArg = in;
    ASSERT_EQ(HdrGuidedFilter_ApplyExCoef(0, &g.f, inArg.data(), r, nullptr, mA.data(), mB.data(), scale, pitch, 4.0f),
              HDRGFS_OK);
    const cv::Mat I = Channel(g.f, 0), P = AsMat16(in, w, h, pitch);
    const int N = (2 * r + 1) * (2 * r + 1);
    int hb[8];
    HdrGfStream_BandRows(h, hb);
    for (int i = 0, start = 0; i < 8; start += hb[i], ++i) {
      std::vector<int> A(size_t(w) * hb[i]), B(size_t(w) * hb[i]);
      for (int y = 0; y < hb[i]; ++y)
        for (int x = 0; x < w; ++x) {
          long long Sp = 0, SI = 0, SIp = 0, SII = 0;
          for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
              // Input windows are clamped at the frame's edges, not the band's, so a band's
              // coefficients also use rows of its neighbours.
              const int yy = gftest::Clamp(start + y + dy, 0, h - 1), xx = gftest::Clamp(x + dx, 0, w - 1);
              const long long iv = I.at<u8>(yy, xx), pv = P.at<i16>(yy, xx);
              Sp += pv;
              SI += iv;
              SIp += iv * pv;
              SII += iv * iv;
            }
          CoefRuleFloat(Sp, SI, SIp, SII, N, 4.0f, &A[size_t(y) * w + x], &B[size_t(y) * w + x]);
        }
      for (int y = 0; y < hb[i]; ++y)
        for (int x = 0; x < w; ++x) {
          long long SA = 0, SB = 0;
          for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
              // The second averaging is clamped at the band's own edges. For the first row of a
              // band at radius 5, dy from -5 to 0 all land on row 0, which counts six times. This
              // is what makes the split visible in the output.
              const size_t k = size_t(gftest::Clamp(y + dy, 0, hb[i] - 1)) * w + gftest::Clamp(x + dx, 0, w - 1);
              SA += A[k];
              SB += B[k];
            }
          const size_t o = size_t(start + y) * pitch + x;
          // A mean of 32768, where a is at its upper limit throughout the window, does not fit i16
          // and is expected to wrap to -32768.
          ASSERT_EQ(mA[o], i16(u16(int(SA / N)))) << x << "," << start + y;
          // The division comes before the factor 64, so scaled values are multiples of 64. Scaling
          // first would keep fraction bits and give other numbers.
          ASSERT_EQ(mB[o], int(SB / N) * (scale ? 64 : 1)) << x << "," << start + y;
        }
    }
    EXPECT_EQ(mA[size_t(pitch - 1)], 0x1111) << "past the width untouched";
  }
}

TEST(HdrGfBands, SixteenBitSameArrayThreadFailuresAndAllocations) {
  const int w = 24, h = 40, pitch = 24;
  Frame g = MakeFrame(0x701, w, h, 2);
  const std::vector<i16> in = Plane16(w, h, pitch, 3);
  std::vector<i16> want(in.size());
  std::vector<i16> inArg = in;
  ASSERT_EQ(HdrGuidedFilter_ApplyEx(0, &g.f, inArg.data(), 4, nullptr, want.data(), 1, pitch, 2.0), HDRGFS_OK);
  // One array serves as input and output, so it must be a fresh copy of in, which later calls
  // still need unchanged.
  std::vector<i16> same = in;
  ASSERT_EQ(HdrGuidedFilter_ApplyEx(0, &g.f, same.data(), 4, nullptr, same.data(), 1, pitch, 2.0), HDRGFS_OK);
  EXPECT_EQ(same, want) << "output = input reads a copy";
  const int before = vltest::ThreadsAlive();
  for (long nth = 1; nth <= 8; ++nth) {
    std::vector<i16> out(in.size());
    PoolThreadTest_FailCreate(nth, 0);
    EXPECT_EQ(HdrGuidedFilter_ApplyEx(0, &g.f, inArg.data(), 4, nullptr, out.data(), 1, pitch, 2.0), HDRGFS_OK);
    PoolThreadTest_FailCreate(0, 0);
    EXPECT_EQ(out, want) << nth;
    std::vector<i16> mA(in.size()), mA2(in.size());
    std::vector<i32> mB(in.size()), mB2(in.size());
    // The reference coefficients are made while the hook is disarmed; the same call is then
    // repeated with a failing thread start.
    ASSERT_EQ(HdrGuidedFilter_ApplyExCoef(0, &g.f, inArg.data(), 4, nullptr, mA.data(), mB.data(), 1, pitch, 4.0f), 0);
    PoolThreadTest_FailCreate(nth, 1);
    EXPECT_EQ(HdrGuidedFilter_ApplyExCoef(0, &g.f, inArg.data(), 4, nullptr, mA2.data(), mB2.data(), 1, pitch, 4.0f),
              0);
    PoolThreadTest_FailCreate(0, 0);
    EXPECT_EQ(mA, mA2) << nth;
    EXPECT_EQ(mB, mB2) << nth;
  }
  EXPECT_EQ(vltest::ThreadsAliveSettled(before), before);
  vltest::MemArena arena;
  int failures = 0;
  for (long nth = 1; nth <= 80; ++nth) {
    // A new filled array in each round lets the check below show that a failed call wrote nothing.
    std::vector<i16> out(in.size(), 0x77);
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrGuidedFilter_ApplyEx(arena.h(), &g.f, inArg.data(), 4, nullptr, out.data(), 1, pitch, 2.0);
    }
    EXPECT_EQ(arena.Used(), 0u) << nth;
    if (rc == HDRGFS_OK) break;
    EXPECT_EQ(rc, HDRGFS_ERR_NOMEM) << nth;
    EXPECT_EQ(out, std::vector<i16>(in.size(), 0x77)) << nth;
    ++failures;
  }
  // Input and output are separate arrays here, so no block for a copy is added to the 56.
  EXPECT_EQ(failures, 8 * 7);
}

}  // namespace
