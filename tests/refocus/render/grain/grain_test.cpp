/*
 * Checks the grain stage by recomputing expected pixels with slow per-pixel rules and comparing
 * them with the output. The early tests cover the building blocks: sample counts, two medians, the
 * resamplers and the row generator. The later ones run GrainNoise_Apply on whole pictures with
 * half-size level and mask planes. The reference rules repeat the integer arithmetic, so a change
 * in rounding, border handling or draw order shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/render/grain_noise.h"
#include "refocus/render/render_status.h"
#include "refocus/render/render_tables.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

class Grain : public vltest::PooledTest {};

// The buffer covers three strengths either side of zero, rounded: 0.7 gives 2.1 + 0.5, cut to 2
// bins per side, 5 in all. GrainNoise_Counts is given no length, so a caller has to size the
// buffer by this rule.
std::vector<int> Counts(float strength) {
  std::vector<int> c(2 * static_cast<int>(3 * strength + 0.5f) + 1);
  GrainNoise_Counts(strength, c.data());
  return c;
}

TEST_F(Grain, CountsAreADiscreteGaussianOf2250Samples) {
  EXPECT_EQ(Counts(0.7f), (std::vector<int>{36, 498, 1181, 498, 36}));
  EXPECT_EQ(Counts(1.0f), (std::vector<int>{13, 136, 544, 862, 544, 136, 13}));
  EXPECT_EQ(Counts(1.5f), (std::vector<int>{3, 19, 85, 249, 474, 588, 474, 249, 85, 19, 3}));
  int c20[121];
  // Bins are whole numbers, so the total can miss 2250: the five counts for 0.7 add up to 2249.
  // With 121 bins, bin 60 is the middle.
  EXPECT_NEAR(GrainNoise_Counts(20.0f, c20), 2250, 30);
  EXPECT_EQ(c20[60], *std::max_element(c20, c20 + 121));
}

u8 Med3(u8 a, u8 b, u8 c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

TEST_F(Grain, MediansFollowTheirNeighbourhoods) {
  const int W = 37, H = 22;
  const cv::Mat s = vltest::RandomMat(H, W, CV_8UC1, 1);
  cv::Mat d3(H, W, CV_8UC1), d5(H, W, CV_8UC1);
  for (WorkerPool* p : {pool_, static_cast<WorkerPool*>(nullptr)}) {
    GrainNoise_Median3(p, 8, s.data, W, d3.data, W, W, H);
    GrainNoise_Median5(p, 8, s.data, W, d5.data, W, W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // The row below the last one mirrors upwards: with H = 22, row 21 reads row 20. The last
        // column has no right neighbour and must be a plain copy.
        const int y2 = y == H - 1 ? H - 2 : y + 1;
        const u8 m3 = x == W - 1 ? s.at<u8>(y, x) : Med3(s.at<u8>(y, x), s.at<u8>(y, x + 1), s.at<u8>(y2, x));
        ASSERT_EQ(d3.at<u8>(y, x), m3) << y << "," << x;
        const int ya = y == 0 ? 1 : y - 1, yb = y == H - 1 ? H - 2 : y + 1;
        std::vector<u8> v = {s.at<u8>(y, x), s.at<u8>(ya, x), s.at<u8>(yb, x)};
        if (x > 0) v.push_back(s.at<u8>(y, x - 1));
        if (x < W - 1) v.push_back(s.at<u8>(y, x + 1));
        // The first and last columns collect four values, so Median5 is compared where the cross
        // is complete; mirrored rows keep it complete at top and bottom.
        if (v.size() == 5) {
          std::nth_element(v.begin(), v.begin() + 2, v.end());
          ASSERT_EQ(d5.at<u8>(y, x), v[2]) << y << "," << x;
        }
      }
  }
}

// floor(S / 2^18) of the separable sum with wrapped borders, from the taps.
u8 Resampled2x(const cv::Mat& s, int Y, int X, int dstW, int dstH) {
  // Indices wrap over half the destination size, and a wrapped position outside the source reads
  // 128. Adding the half size first avoids a negative remainder: with dstH = 28, row -1 becomes 13
  // and row 14 becomes 0.
  auto at = [&](int r, int c) -> int {
    r = (r + dstH / 2) % (dstH / 2);
    c = (c + dstW / 2) % (dstW / 2);
    return (r < s.rows && c < s.cols) ? s.at<u8>(r, c) : 128;
  };
  const int j = Y / 2, i = X / 2;
  // Two taps per axis, chosen by parity: Y = 5 reads rows 2 and 3 with 162 and 350, Y = 4 reads
  // rows 1 and 2 with -93 and 605. Either pair adds up to 512, so both axes together weigh 2^18
  // and a constant keeps its value.
  const int vr[2] = {Y % 2 ? j : j - 1, Y % 2 ? j + 1 : j}, vt[2] = {Y % 2 ? 162 : -93, Y % 2 ? 350 : 605};
  const int hc[2] = {X % 2 ? i : i - 1, X % 2 ? i + 1 : i}, ht[2] = {X % 2 ? 162 : -93, X % 2 ? 350 : 605};
  long S = 0;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) S += static_cast<long>(vt[a]) * ht[b] * at(vr[a], hc[b]);
  const long v = S >> 18;
  return static_cast<u8>(std::min(255L, std::max(0L, v)));
}

TEST_F(Grain, ResamplersKeepConstantsAndWrapAtTheBorders) {
  const int sw = 20, sh = 14;
  cv::Mat s = vltest::RandomMat(sh, sw, CV_8UC1, 2, 100, 156);
  cv::Mat d(2 * sh, 2 * sw, CV_8UC1);
  ASSERT_EQ(GrainNoise_Resample2x(d.data, s.data, 2 * sw, 2 * sh, 2 * sw, sw, sh, sw, 128, 0, 2 * sh), 0);
  for (int y = 0; y < 2 * sh; ++y)
    for (int x = 0; x < 2 * sw; ++x) ASSERT_EQ(d.at<u8>(y, x), Resampled2x(s, y, x, 2 * sw, 2 * sh)) << y << "," << x;
  // A changed first source row reaches the last destination rows.
  cv::Mat s2 = s.clone(), d2(2 * sh, 2 * sw, CV_8UC1);
  s2.row(0).setTo(200);
  GrainNoise_Resample2x(d2.data, s2.data, 2 * sw, 2 * sh, 2 * sw, sw, sh, sw, 128, 0, 2 * sh);
  // Row 27 is odd, so its second tap asks for source row 14, which wraps to row 0 with weight 350
  // of 512.
  EXPECT_GT(cv::countNonZero(d2.row(2 * sh - 1) != d.row(2 * sh - 1)), 0);

  const cv::Mat c(16, 24, CV_8UC1, cv::Scalar(77));
  cv::Mat o1(16, 24, CV_8UC1), o2(32, 48, CV_8UC1), m3(16, 24, CV_8UC1), m5(16, 24, CV_8UC1);
  GrainNoise_Resample1x(o1.data, c.data, 24, 16, 24, 24, 16, 24, 128, 0, 16);
  GrainNoise_Resample2x(o2.data, c.data, 48, 32, 48, 24, 16, 24, 128, 0, 32);
  GrainNoise_Median3(nullptr, 8, c.data, 24, m3.data, 24, 24, 16);
  GrainNoise_Median5(nullptr, 8, c.data, 24, m5.data, 24, 24, 16);
  for (const cv::Mat* m : {&o1, &o2, &m3, &m5}) EXPECT_EQ(cv::countNonZero(*m != 77), 0);
  {
    vltest::AllocFailure fail(1);
    cv::Mat keep(32, 48, CV_8UC1, cv::Scalar(5));
    EXPECT_EQ(GrainNoise_Resample2x(keep.data, c.data, 48, 32, 48, 24, 16, 24, 128, 0, 32), 4);
    EXPECT_EQ(cv::countNonZero(keep != 5), 0);
  }
}

// Grain rows written from the generator rule: a cv::RNG seeded by the band's
// first source pixel, two draws per row seeding the row offsets.
TEST_F(Grain, RowsFollowTheGeneratorRule) {
  const int W = 50, H = 12, N = 2249;
  const cv::Mat in = vltest::RandomMat(2 * H, 2 * W, CV_8UC1, 3);
  std::vector<u8> samples(N);
  for (int i = 0; i < N; ++i) samples[i] = static_cast<u8>(126 + (i * 5) / N);
  cv::Mat g(H, W, CV_8UC1);
  GrainNoise_RowsHalf(in.data, static_cast<int>(in.step), g.data, W, W, 128, samples.data(), N, 0.1f, 3, 9);
  // The band covers grain rows 3 to 8, and grain row y reads input row 2 * y, so the seed sits in
  // row 6.
  cv::RNG rng(in.at<u8>(6, 0));
  const int G = static_cast<int>(0.1f * 32767 + 0.5f);
  for (int y = 3; y < 9; ++y) {
    const u32 r1 = rng.next();
    // The offset comes from a temporary generator, so rng itself advances exactly twice per row; a
    // further draw would shift the later rows. The modulus keeps o1 + x below 8192: for W = 50 the
    // largest offset is 8141 and the last index 8190.
    const int o1 = static_cast<int>(cv::RNG(static_cast<u32>(r1 + in.at<u8>(2 * y, 0))).next() % (8192 - W));
    const u32 r2 = rng.next();
    const int o2 = static_cast<int>(cv::RNG(static_cast<u32>(r2 + in.at<u8>(2 * y, 1))).next() % (32768 - W));
    for (int x = 0; x < W; ++x) {
      // The gate value must exceed G, here 3277, or the pixel stays at the neutral 128. The scale
      // takes a pool index of 4095 to 2248.45 + 0.5, cut to 2248, the last sample.
      const int want = GrainGateTable[o2 + x] > G
                           ? samples[static_cast<int>(GrainPoolIndexTable[o1 + x] * (N / 4096.0f) + 0.5f)]
                           : 128;
      ASSERT_EQ(g.at<u8>(y, x), want) << y << "," << x;
    }
  }
}

TEST_F(Grain, ApplyIsDeterministicAndRespectsItsLimits) {
  const int w = 64, h = 48;
  const cv::Mat in = vltest::RandomMat(h, w, CV_8UC1, 4);
  const cv::Mat base = vltest::RandomMat(h, w, CV_8UC1, 5);
  cv::Mat level(h / 2, w / 2, CV_8UC1, cv::Scalar(0)), mask(h / 2, w / 2, CV_8UC1, cv::Scalar(0));
  level(cv::Rect(0, 0, 16, 24)).setTo(5);
  level(cv::Rect(16, 0, 4, 24)).setTo(1);  // below the gate level 2 of L0 = 8
  // Each run starts from a fresh copy of base, so a difference from base is what the call changed.
  // The status is 0 even for settings that add no grain.
  auto run = [&](const cv::Mat& src, int mode, float strength, float sparsity, u64 whole, int kind) {
    cv::Mat out = base.clone();
    EXPECT_EQ(GrainNoise_Apply(pool_, 0, mode, 3, 2, strength, sparsity, whole, kind, &src, &out, &level, &mask, 8, 0),
              0);
    return out;
  };
  const cv::Mat a = run(in, 2, 1.0f, 0.0f, 1, 1), b = run(in, 2, 1.0f, 0.0f, 1, 1);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
  EXPECT_GT(cv::countNonZero(a != base), w * h / 4);
  EXPECT_LE(cv::norm(a, base, cv::NORM_INF), 3 + 1);  // strength 1: values 125..131
  cv::Mat in2 = in.clone();
  in2.at<u8>(20, 0) ^= 1;  // only the first column seeds the grain
  EXPECT_GT(cv::norm(run(in2, 2, 1.0f, 0.0f, 1, 1), a, cv::NORM_INF), 0);
  for (int kind : {0, 2, 3}) EXPECT_GT(cv::countNonZero(run(in, 2, 1.5f, 0.1f, 1, kind) != base), 0);
  // Out-of-range settings and other modes leave the output.
  for (auto [mode, st, sp] : {std::tuple<int, float, float>{2, 0.0f, 0.0f}, {2, 1.0f, 1.0f}, {2, 21.0f, 0.0f}, {7, 1, 0}})
    EXPECT_EQ(cv::norm(run(in, mode, st, sp, 1, 0), base, cv::NORM_INF), 0);
  // Masked: only pixels with a mask value or a level of at least 2 change.
  const cv::Mat m = run(in, 2, 1.5f, 0.0f, 0, 0);
  // The planes are half size, so level column 16 governs x = 32 and 33. The mask is zero
  // throughout, which leaves the level to decide, and the strip at level 1 must stay untouched
  // like level 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (level.at<u8>(y / 2, x / 2) < 2) {
        ASSERT_EQ(m.at<u8>(y, x), base.at<u8>(y, x));
      }
  EXPECT_GT(cv::countNonZero(m(cv::Rect(0, 0, 32, 48)) != base(cv::Rect(0, 0, 32, 48))), 0);
  // A grain plane wider than the tables' rows (here 8193 samples at half
  // size) would read past them: no grain.
  {
    // At this width the offset modulus 8192 - W of the row rule would be -1.
    const cv::Mat wideIn = vltest::RandomMat(4, 16386, CV_8UC1, 9);
    cv::Mat wideOut(4, 16386, CV_8UC1, cv::Scalar(50)), wl(2, 8193, CV_8UC1, cv::Scalar(5)), wm(2, 8193, CV_8UC1, cv::Scalar(0));
    EXPECT_EQ(GrainNoise_Apply(pool_, 0, 2, 3, 2, 1.0f, 0.0f, 1, 0, &wideIn, &wideOut, &wl, &wm, 8, 0), 0);
    EXPECT_EQ(cv::countNonZero(wideOut != 50), 0);
  }
  // Any failed allocation (the work block, grain table, sample list, a
  // band's resampling rows) leaves the output too, and says so: a picture
  // that should carry grain is not finished without it.
  long total = 0;
  {
    cv::Mat out = base.clone();
    // Armed with 0, the call succeeds while its allocations are counted. The loop below repeats
    // the same arguments, so nth walks through the same sequence.
    vltest::AllocFailure count(0);
    ASSERT_EQ(GrainNoise_Apply(pool_, 0, 2, 3, 2, 1.0f, 0.0f, 1, 1, &in, &out, &level, &mask, 8, 0), RENDER_OK);
    total = count.Count();
  }
  ASSERT_GE(total, 4);
  for (long nth = 1; nth <= total; ++nth) {
    SCOPED_TRACE(nth);
    cv::Mat out = base.clone();
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(GrainNoise_Apply(pool_, 0, 2, 3, 2, 1.0f, 0.0f, 1, 1, &in, &out, &level, &mask, 8, 0), RENDER_NO_MEMORY);
    EXPECT_EQ(cv::norm(out, base, cv::NORM_INF), 0);
  }
}

// Mode 1 adds back the input's fine detail where it is small and allowed.
TEST_F(Grain, DetailReinjection) {
  const int w = 40, h = 30;
  const cv::Mat in = vltest::RandomMat(h, w, CV_8UC1, 6, 100, 108);
  cv::Mat out(h, w, CV_8UC1, cv::Scalar(250)), level(h / 2, w / 2, CV_8UC1, cv::Scalar(3)), mask(h / 2, w / 2, CV_8UC1,
                                                                                              cv::Scalar(0));
  level(cv::Rect(0, 0, 10, 15)).setTo(0);
  GrainNoise_Apply(pool_, 0, 1, 3, 2, 1.0f, 0.0f, 1, 0, &in, &out, &level, &mask, 8, 0);
  int changed = 0;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) sum += in.at<u8>(y + dy, x + dx);
      const int M = static_cast<int>((static_cast<long>(sum) * ((1 << 22) / 25) + (1 << 21)) >> 22);
      const int d = in.at<u8>(y, x) - M;
      const bool allowed = level.at<u8>(y / 2, x / 2) >= 2;
      // A pixel of 106 over a mean of 104 gives d = 2 and 252; a pixel of 100 gives d = -4, beyond
      // the limit, and the output stays at 250.
      const int want = (std::abs(d) <= 3 && allowed) ? std::min(255, std::max(0, 250 + d)) : 250;
      ASSERT_EQ(out.at<u8>(y, x), want) << y << "," << x;
      changed += want != 250;
    }
  EXPECT_GT(changed, 50);
}

}  // namespace
