/*
 * Tests the smoothing primitives: pyramid halving, 5x5 accumulation, seven-tap filters and box
 * means. The main checks compare a primitive with a slow reference built from its rounding and
 * border rules, with OpenCV, or with both; OpenCV is compared only away from the borders, where
 * the rules differ. Most cases run once per CPU path through the Smooth fixture, and one test
 * collects the outputs of the paths and compares their bytes. Callers supply the scratch buffers,
 * so the sizes used here also show what the tests provide for each call.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/imgprim_boxmean.h"
#include "common/imgprim_conv5x5.h"
#include "common/imgprim_gauss7.h"
#include "common/imgprim_pyramid.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

// Carries the CPU path as its parameter; tests declared with plain TEST don't use it.
class Smooth : public vltest::PathTest {};

// --- pyramid ---------------------------------------------------------------------

// The two passes written from the rule: (sum + 8) >> 4 along the rows (the
// left border repeated, the last centre repeated on the right), then down
// the columns (mirrored at the top, the last centre repeated at the bottom).
cv::Mat PyrReference(const cv::Mat& s) {
  // Output sample i is centred on input column 2 * i, so the last centre is 2 * (W - 1). For width
  // 6 that is column 4: reads of column 5 are clamped to 4 and the real last column never
  // contributes. For width 5 the last centre is the last column. Rows follow the same pattern
  // through T.
  const int w = s.cols, h = s.rows, W = (w + 1) / 2, H = (h + 1) / 2;
  cv::Mat t(h, W, CV_32S), o(H, W, CV_8UC1);
  auto at = [&](int y, int x) { return static_cast<int>(s.at<u8>(y, std::min(std::max(x, 0), 2 * (W - 1)))); };
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < W; ++i)
      t.at<i32>(y, i) = (at(y, 2 * i - 2) + 4 * at(y, 2 * i - 1) + 6 * at(y, 2 * i) + 4 * at(y, 2 * i + 1) +
                         at(y, 2 * i + 2) + 8) >> 4;
  auto T = [&](int r, int i) {
    if (r < 0) r = -r;                 // mirrored above row 0
    if (r > 2 * (H - 1)) r = 2 * (H - 1);  // the last centre repeated
    return t.at<i32>(r, i);
  };
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i)
      o.at<u8>(j, i) = static_cast<u8>(
          (T(2 * j - 2, i) + 4 * T(2 * j - 1, i) + 6 * T(2 * j, i) + 4 * T(2 * j + 1, i) + T(2 * j + 2, i) + 8) >> 4);
  return o;
}

TEST_P(Smooth, PyrDownFollowsTheRuleAndOpenCVInside) {
  for (cv::Size s : {cv::Size(5, 5), cv::Size(6, 6), cv::Size(37, 21), cv::Size(80, 46)}) {
    const cv::Mat src = vltest::RandomMat(s.height, s.width, CV_8UC1, s.width + 7 * s.height, 0, 256, 3);
    const int W = (s.width + 1) / 2, H = (s.height + 1) / 2;
    // The scratch holds five rows of the source step.
    std::vector<u8> tmp(5 * src.step);
    cv::Mat dst(H, W, CV_8UC1, cv::Scalar(0));
    ASSERT_EQ(ImgPrim_PyrDownU8(tmp.data(), src.data, s.width, s.height, static_cast<i32>(src.step), dst.data,
                                static_cast<i32>(dst.step)),
              0);
    EXPECT_EQ(cv::norm(dst, PyrReference(src), cv::NORM_INF), 0.0) << s;
    // OpenCV rounds once after both passes; ours after each: within one
    // level away from the borders.
    cv::Mat cvd;
    cv::pyrDown(src, cvd, cv::Size(W, H));
    // Two output samples are dropped on each side. Sizes 5 and 6 give W = 3, which leaves no
    // interior to compare.
    if (W > 4 && H > 4) {
      EXPECT_LE(cv::norm(dst(cv::Rect(2, 2, W - 4, H - 4)), cvd(cv::Rect(2, 2, W - 4, H - 4)), cv::NORM_INF), 1.0) << s;
    }
  }
  // A constant plane stays constant; 4 wide is refused; the corner example.
  cv::Mat flat(9, 11, CV_8UC1, cv::Scalar(77)), out(5, 6, CV_8UC1);
  std::vector<u8> tmp(5 * 11);
  ASSERT_EQ(ImgPrim_PyrDownU8(tmp.data(), flat.data, 11, 9, 11, out.data, 6), 0);
  EXPECT_EQ(cv::countNonZero(out != 77), 0);
  EXPECT_EQ(ImgPrim_PyrDownU8(tmp.data(), flat.data, 4, 9, 11, out.data, 6), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_PyrDownU8(nullptr, flat.data, 11, 9, 11, out.data, 6), IMGPRIM_ERR_NULL);
  cv::Mat dot(8, 8, CV_8UC1, cv::Scalar(0));
  dot.at<u8>(0, 0) = 160;
  // Along the row, the repeated left border gives column 0 the weight 1 + 4 + 6 = 11: (160 * 11 +
  // 8) >> 4 = 110. Down the column, row 0 is mirrored and not repeated, so it counts only 6 times:
  // (110 * 6 + 8) >> 4 = 41.
  ASSERT_EQ(ImgPrim_PyrDownU8(tmp.data(), dot.data, 8, 8, 8, out.data, 6), 0);
  EXPECT_EQ(out.at<u8>(0, 0), 41);
}

// --- 5x5 ------------------------------------------------------------------------------

TEST_P(Smooth, Conv5x5AddsTheCorrelation) {
  for (int n : {32, 14}) {
    // Only positions where the whole 5 x 5 window fits are produced: 32 gives 28 and 14 gives 10.
    const int m = n - 4;
    std::vector<i32> in(n * n), k(25), out(m * m), want(m * m);
    const std::vector<u8> r = vltest::RandomBytes(in.size() + 25 + out.size(), n);
    // Inputs stay in -4000..5435 and weights in -1100..1195, so 25 products sum to at most about
    // 162 million in size and fit an i32.
    for (int i = 0; i < n * n; ++i) in[i] = r[i] * 37 - 4000;
    for (int i = 0; i < 25; ++i) k[i] = r[n * n + i] * 9 - 1100;
    // The output starts from random values in -128..127, so a call that overwrites it instead of
    // adding would fail.
    for (int i = 0; i < m * m; ++i) out[i] = want[i] = r[n * n + 25 + i] - 128;
    for (int y = 0; y < m; ++y)
      for (int x = 0; x < m; ++x) {
        long long s = 0;
        for (int i = 0; i < 5; ++i)
          for (int j = 0; j < 5; ++j) s += static_cast<long long>(k[5 * i + j]) * in[(y + i) * n + x + j];
        // The kernel isn't flipped. The whole sum is divided by 1024 once and rounded down, before
        // it is added.
        want[y * m + x] += static_cast<i32>(std::floor(s / 1024.0));
      }
    const auto fn = n == 32 ? ImgPrim_Conv5x5Acc32x32 : ImgPrim_Conv5x5Acc14x14;
    ASSERT_EQ(fn(in.data(), out.data(), k.data()), 0);
    EXPECT_EQ(out, want) << n;
    // The identity kernel 1024 at position 0 adds the top-left block; twice adds twice.
    std::vector<i32> id(25, 0), acc(m * m, 0);
    id[0] = 1024;
    ASSERT_EQ(fn(in.data(), acc.data(), id.data()), 0);
    ASSERT_EQ(fn(in.data(), acc.data(), id.data()), 0);
    for (int y = 0; y < m; ++y)
      for (int x = 0; x < m; ++x) ASSERT_EQ(acc[y * m + x], 2 * in[y * n + x]);
    EXPECT_EQ(fn(nullptr, acc.data(), id.data()), IMGPRIM_ERR_NULL);
  }
  // Sums of -1 add -1, of 1023 add 0.
  std::vector<i32> in(14 * 14, 0), k(25, 0), out(100, 0);
  in[0] = 1;
  k[0] = -1;
  // floor(-1 / 1024) is -1, where truncation toward zero would give 0. The later sum of 1023 adds
  // 0, so the output stays at -1.
  ASSERT_EQ(ImgPrim_Conv5x5Acc14x14(in.data(), out.data(), k.data()), 0);
  EXPECT_EQ(out[0], -1);
  k[0] = 1023;
  ASSERT_EQ(ImgPrim_Conv5x5Acc14x14(in.data(), out.data(), k.data()), 0);
  EXPECT_EQ(out[0], -1);
}

// --- seven-tap ------------------------------------------------------------------------------

const double kTaps[7] = {825.7536, 5164.237, 15551.692, 22452.633, 15551.692, 5164.237, 825.7536};

// Separable and direct filters against cv::sepFilter2D / cv::filter2D with
// the same weights over 65536, inside the three-sample border; the border
// rules on it; both paths give the same bits.
TEST_P(Smooth, Gauss7MatchesOpenCVInside) {
  const int w = 29, h = 17;
  cv::Mat k1(7, 1, CV_64F);
  for (int i = 0; i < 7; ++i) k1.at<double>(i) = kTaps[i] / 65536.0;
  // The direct filter's own weights, by (min, max) of |dy| and |dx|.
  const double w2[4][4] = {{7693.6875, 5328.412, 1770.0582, 282.03552},
                           {5328.412, 3690.2947, 1225.8881, 195.32915},
                           {1770.0582, 1225.8881, 407.23074, 64.88687},
                           {282.03552, 195.32915, 64.88687, 10.33887}};
  cv::Mat k2(7, 7, CV_64F);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      const int a = std::abs(y - 3), b = std::abs(x - 3);
      // Only the distances matter, so the eight mirrored positions share a weight: dy = 1, dx = -3
      // takes w2[1][3] = 195.33.
      k2.at<double>(y, x) = w2[std::min(a, b)][std::max(a, b)] / 65536.0;
    }
  // Seven taps reach three samples each way. Nearer the edge OpenCV extends the plane by its own
  // border rule, so the results aren't comparable there.
  const cv::Rect inner(3, 3, w - 6, h - 6);
  // Float planes.
  cv::Mat f = vltest::RandomMat(h, w, CV_32F, 5, 0, 1000);
  cv::Mat sep(h, w, CV_32F), tmp(h, w, CV_32F), dir(h, w, CV_32F), want;
  ASSERT_EQ(ImgPrim_Gauss7F32(f.ptr<f32>(), sep.ptr<f32>(), tmp.ptr<f32>(), w, h), 0);
  cv::sepFilter2D(f, want, CV_32F, k1, k1);
  EXPECT_LE(cv::norm(sep(inner), want(inner), cv::NORM_INF), 0.05);
  ASSERT_EQ(ImgPrim_Gauss7x7F32(f.ptr<f32>(), dir.ptr<f32>(), w, h), 0);
  cv::filter2D(f, want, CV_32F, k2);
  EXPECT_LE(cv::norm(dir(inner), want(inner), cv::NORM_INF), 0.05);
  // The separable filter's border: rows 0..2 smoothed along the row only, the
  // 3 x 3 corners unchanged; the direct filter copies its border.
  EXPECT_EQ(sep.at<f32>(0, 0), f.at<f32>(0, 0));
  // Row 1 and column w - 2 lie in the three-sample border, where the direct filter's output has to
  // equal its input exactly.
  EXPECT_EQ(dir.at<f32>(1, 10), f.at<f32>(1, 10));
  EXPECT_EQ(dir.at<f32>(10, w - 2), f.at<f32>(10, w - 2));
  // 16-bit planes: within one level (rounding after each pass).
  cv::Mat u = vltest::RandomMat(h, w, CV_16U, 6, 0, 65536), us(h, w, CV_16U), ut(h, w, CV_16U), ud(h, w, CV_16U);
  ASSERT_EQ(ImgPrim_Gauss7U16(u.ptr<u16>(), us.ptr<u16>(), ut.ptr<u16>(), w, h), 0);
  cv::Mat uf, wantU;
  // The reference runs in double, so it adds no rounding of its own to the comparison.
  u.convertTo(uf, CV_64F);
  cv::sepFilter2D(uf, wantU, CV_64F, k1, k1);
  cv::Mat usf;
  us.convertTo(usf, CV_64F);
  // The separable filter rounds twice, so it is allowed 1.5 levels; the direct filter below gets
  // 1.0.
  EXPECT_LE(cv::norm(usf(inner), wantU(inner), cv::NORM_INF), 1.5);
  ASSERT_EQ(ImgPrim_Gauss7x7U16(u.ptr<u16>(), ud.ptr<u16>(), w, h), 0);
  cv::filter2D(uf, wantU, CV_64F, k2);
  cv::Mat udf;
  ud.convertTo(udf, CV_64F);
  EXPECT_LE(cv::norm(udf(inner), wantU(inner), cv::NORM_INF), 1.0);
}

TEST(Gauss7, PathsGiveTheSameBits) {
  const int w = 23, h = 13;
  cv::Mat f = vltest::RandomMat(h, w, CV_32F, 7, -50, 1000), u = vltest::RandomMat(h, w, CV_16U, 8, 0, 65536);
  std::vector<cv::Mat> outs;
  vltest::ForEachPath([&](VlPath) {
    cv::Mat a(h, w, CV_32F), t(h, w, CV_32F), b(h, w, CV_32F), c(h, w, CV_16U), tu(h, w, CV_16U), d(h, w, CV_16U);
    ImgPrim_Gauss7F32(f.ptr<f32>(), a.ptr<f32>(), t.ptr<f32>(), w, h);
    ImgPrim_Gauss7x7F32(f.ptr<f32>(), b.ptr<f32>(), w, h);
    ImgPrim_Gauss7U16(u.ptr<u16>(), c.ptr<u16>(), tu.ptr<u16>(), w, h);
    ImgPrim_Gauss7x7U16(u.ptr<u16>(), d.ptr<u16>(), w, h);
    // Each path appends its four results in the same order, so outs[i] and outs[i + 4] are the
    // same filter on the first two paths. Copying a cv::Mat shares its pixels, which keeps them
    // alive after the callback returns.
    for (const cv::Mat& m : {a, b, c, d}) outs.push_back(m);
  });
  // The byte comparison covers the borders too and needs the planes to have no row gaps, which
  // holds for freshly created ones.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, std::memcmp(outs[i].data, outs[i + 4].data, outs[i].total() * outs[i].elemSize())) << i;
}

TEST(Gauss7, Edges) {
  // 5 wide: refused; 6 x 6 comes back unchanged.
  std::vector<u16> a(36), b(36), t(36);
  for (int i = 0; i < 36; ++i) a[i] = static_cast<u16>(i * 1000);
  EXPECT_EQ(ImgPrim_Gauss7U16(a.data(), b.data(), t.data(), 5, 6), IMGPRIM_ERR_UNSUPPORTED);
  // In a 6 x 6 plane the four unchanged 3 x 3 corners cover every sample.
  ASSERT_EQ(ImgPrim_Gauss7U16(a.data(), b.data(), t.data(), 6, 6), 0);
  EXPECT_EQ(a, b);
  // A constant 16-bit plane stays constant through the separable filter.
  for (u32 v : {0u, 1u, 12345u, 65534u, 65535u}) {
    std::vector<u16> c(12 * 10, static_cast<u16>(v)), d(c.size()), tm(c.size());
    ASSERT_EQ(ImgPrim_Gauss7U16(c.data(), d.data(), tm.data(), 12, 10), 0);
    EXPECT_EQ(c, d) << v;
  }
  // One bright sample: a 7 x 7 patch following the direct weights.
  std::vector<u16> z(15 * 15, 0), o(z.size());
  // The sample sits at (7, 7), so its 7 x 7 patch covers rows and columns 4..10 and stays clear of
  // the copied border.
  z[7 * 15 + 7] = 60000;
  ASSERT_EQ(ImgPrim_Gauss7x7U16(z.data(), o.data(), 15, 15), 0);
  const double w2[4][4] = {{7693.6875, 5328.412, 1770.0582, 282.03552},
                           {5328.412, 3690.2947, 1225.8881, 195.32915},
                           {1770.0582, 1225.8881, 407.23074, 64.88687},
                           {282.03552, 195.32915, 64.88687, 10.33887}};
  // The loop goes one step past the patch to look at the ring where 0 is expected. At the centre
  // the value is 60000 * 7693.6875 / 65536, rounded to 7044.
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      const int a2 = std::abs(dy), b2 = std::abs(dx);
      const double want = (a2 <= 3 && b2 <= 3) ? std::floor((60000 * w2[std::min(a2, b2)][std::max(a2, b2)] + 32768) / 65536) : 0;
      EXPECT_NEAR(o[(7 + dy) * 15 + 7 + dx], want, 1.0) << dy << "," << dx;
    }
  // A constant float plane stays within a few units in the last place.
  std::vector<f32> fl(10 * 8, 100.0f), fo(fl.size()), ft(fl.size());
  ASSERT_EQ(ImgPrim_Gauss7F32(fl.data(), fo.data(), ft.data(), 10, 8), 0);
  for (f32 v : fo) EXPECT_NEAR(v, 100.0f, 1e-3f);
}

// --- box means ---------------------------------------------------------------------------------

// The window mean written from the rule: edge samples repeated, the sum times
// 0x800000 / (k k), shifted by 23.
cv::Mat BoxReference(const cv::Mat& s, int k, int step = 1) {
  // With step 2 the width counts pixels of two bytes: only the even bytes are averaged, and the
  // clone keeps the odd ones as they were.
  const int w = s.cols / step, h = s.rows, r = k / 2;
  // The reciprocal is rounded down, so means can come out one low. For k = 3 it is 932067.
  const u32 recip = 0x800000u / static_cast<u32>(k * k);
  cv::Mat o = s.clone();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      u32 sum = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          sum += s.at<u8>(std::min(std::max(y + dy, 0), h - 1), step * std::min(std::max(x + dx, 0), w - 1));
      o.at<u8>(y, step * x) = static_cast<u8>((static_cast<u64>(sum) * recip) >> 23);
    }
  return o;
}

TEST_P(Smooth, RingBoxMeans) {
  for (int k : {3, 5, 11}) {
    for (cv::Size s : {cv::Size(4, 4), cv::Size(9, 7), cv::Size(40, 23)}) {
      SCOPED_TRACE(::testing::Message() << s << " k " << k);
      const cv::Mat src = vltest::RandomMat(s.height, s.width, CV_8UC1, k + s.width, 0, 256);
      // A window wider than the plane is reduced to an odd size that fits: width 4 gives 3, width
      // 9 with k = 11 gives 9. The call still receives the original k and has to reduce it itself.
      const int kk = k > s.width ? (s.width - 1) | 1 : k;
      std::vector<u32> work(s.width + (kk * s.width + 1) / 2 + 4);
      cv::Mat dst = src.clone();
      ASSERT_EQ(ImgPrim_BoxMeanU8(src.data, dst.data, work.data(), k, s.width, s.height, s.width), 0);
      EXPECT_EQ(cv::norm(dst, BoxReference(src, kk), cv::NORM_INF), 0.0);
      // In place.
      cv::Mat inPlace = src.clone();
      // Source and destination are the same buffer here, so rows still needed by the window must
      // be remembered before they are overwritten.
      ASSERT_EQ(ImgPrim_BoxMeanU8(inPlace.data, inPlace.data, work.data(), k, s.width, s.height, s.width), 0);
      EXPECT_EQ(cv::norm(inPlace, dst, cv::NORM_INF), 0.0);
      // Even bytes of 2-byte pixels (even widths), odd bytes kept.
      if (s.width % 2 == 0) {
        const cv::Mat packed = vltest::RandomMat(s.height, 2 * s.width, CV_8UC1, 3 * k, 0, 256);
        // Only even widths get here, so width - 1 is already odd.
        const int ke = k > s.width ? s.width - 1 : k;
        std::vector<u16> w16(ke * s.width + 2 * s.width + 8);
        cv::Mat p = packed.clone();
        ASSERT_EQ(ImgPrim_BoxMeanEvenBytesU8(p.data, w16.data(), k, s.width, s.height, 2 * s.width), 0);
        EXPECT_EQ(cv::norm(p, BoxReference(packed, ke, 2), cv::NORM_INF), 0.0);
      }
    }
  }
  // k = 3 on a constant 255 plane gives 254; bad arguments.
  cv::Mat c(4, 4, CV_8UC1, cv::Scalar(255)), d(4, 4, CV_8UC1);
  std::vector<u32> work(64);
  // The window sum is 9 * 255 = 2295, and 2295 * 932067 >> 23 is 254, because the rounded-down
  // reciprocal puts the result just below 255.
  ASSERT_EQ(ImgPrim_BoxMeanU8(c.data, d.data, work.data(), 3, 4, 4, 4), 0);
  EXPECT_EQ(cv::countNonZero(d != 254), 0);
  // An even window and a width below 4 are both refused, and the packed form further down also
  // refuses the odd width 5.
  EXPECT_EQ(ImgPrim_BoxMeanU8(c.data, d.data, work.data(), 4, 4, 4, 4), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_BoxMeanU8(c.data, d.data, work.data(), 3, 3, 4, 4), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_BoxMeanU8(nullptr, d.data, work.data(), 3, 4, 4, 4), IMGPRIM_ERR_NULL);
  std::vector<u16> w16(64);
  EXPECT_EQ(ImgPrim_BoxMeanEvenBytesU8(c.data, w16.data(), 3, 5, 4, 16), IMGPRIM_ERR_UNSUPPORTED);
}

TEST(BoxMeanYuyv, IntegralMeansAtTheWindowCentres) {
  // The pitch is in bytes: 48 for 24 two-byte pixels, plus 4 of padding.
  const int w = 24, h = 14, pitch = 2 * w + 4;
  for (int n : {2, 3}) {
    // n is the base-2 logarithm of the window side, so the sides tested are 4 and 8.
    const int s = 1 << n;
    const std::vector<u8> img = vltest::RandomBytes(pitch * h, n);
    std::vector<u8> out = img;
    // Integral rows hold width + 1 entries rounded up to a multiple of 4: 28 for 24 luma samples
    // and 16 for 12 chroma pairs. There is one row more than in the image.
    std::vector<u32> iy(((w + 4) & ~3) * (h + 1)), iu((((w >> 1) + 4) & ~3) * (h + 1)), iv(iu.size());
    ASSERT_EQ(ImgPrim_BoxMeanYuyvPow2(out.data(), iy.data(), iu.data(), iv.data(), pitch, w, h, n), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Only pixels whose whole window fits are rewritten. For s = 8 that is rows 4..9 and
        // columns 4..19.
        const bool written = y >= s / 2 && y < h - s / 2 && x >= s / 2 && x < s / 2 + 2 * ((w - s) >> 1);
        // The window starts s / 2 before the pixel and ends s / 2 - 1 after it, since an even side
        // has no middle sample.
        const int j = y - s / 2, xq = x - s / 2;
        u32 want[2];
        if (written) {
          u32 sy = 0, sc[2] = {0, 0};
          for (int r = j; r < j + s; ++r) {
            for (int c = xq; c < xq + s; ++c) sy += img[r * pitch + 2 * c];
            // Four bytes hold two pixels, with one chroma kind at offset 1 and the other at offset
            // 3. Even x takes the first and odd x the second, so both pixels of a pair average
            // over the same columns.
            for (int p = xq / 2; p < xq / 2 + s / 2; ++p) sc[(x & 1)] += img[r * pitch + 4 * p + 1 + 2 * (x & 1)];
          }
          // Half the divisor is added to round to nearest. For n = 3 there are 64 luma samples,
          // (sum + 32) >> 6, but only 32 of each chroma kind, (sum + 16) >> 5.
          want[0] = (sy + (1u << (2 * n - 1))) >> (2 * n);
          want[1] = (sc[x & 1] + (1u << (2 * n - 2))) >> (2 * n - 1);
        }
        for (int b = 0; b < 2; ++b) {
          const u8 got = out[y * pitch + 2 * x + b];
          // Pixels outside the written area must keep their input bytes, because the call works in
          // place.
          ASSERT_EQ(got, written ? want[b] : img[y * pitch + 2 * x + b]) << n << " " << x << "," << y << " b" << b;
        }
      }
  }
  std::vector<u8> flat(pitch * h, 90);
  std::vector<u32> iy(((w + 4) & ~3) * (h + 1)), iu((((w >> 1) + 4) & ~3) * (h + 1)), iv(iu.size());
  ASSERT_EQ(ImgPrim_BoxMeanYuyvPow2(flat.data(), iy.data(), iu.data(), iv.data(), pitch, w, h, 2), 0);
  // The count runs over the whole buffer, so a change to the row padding would be caught as well.
  EXPECT_EQ(std::count(flat.begin(), flat.end(), 90), static_cast<long>(flat.size()));
  EXPECT_EQ(ImgPrim_BoxMeanYuyvPow2(flat.data(), iy.data(), iu.data(), iv.data(), pitch, w, h, 1), IMGPRIM_ERR_UNSUPPORTED);
  // With both a null image and a bad n the answer is the unsupported code, so n is checked before
  // the pointer.
  EXPECT_EQ(ImgPrim_BoxMeanYuyvPow2(nullptr, iy.data(), iu.data(), iv.data(), pitch, w, h, 0), IMGPRIM_ERR_UNSUPPORTED);
  EXPECT_EQ(ImgPrim_BoxMeanYuyvPow2(nullptr, iy.data(), iu.data(), iv.data(), pitch, w, h, 2), IMGPRIM_ERR_NULL);
}

VL_INSTANTIATE_PATHS(Smooth);

}  // namespace
