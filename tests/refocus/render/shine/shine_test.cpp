#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/render/render_status.h"
#include "refocus/render/render_tables.h"
#include "refocus/render/shine_map.h"
#include "refocus/render/shine_splat.h"
#include "refocus/render/shine_weight.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

class Shine : public vltest::PooledTest {};

TEST_F(Shine, WeightBuildersFollowTheGainTable) {
  const int H = 21, W = 27;
  cv::Mat a = vltest::RandomMat(H, W, CV_8UC1, 1, 0, 25), b = vltest::RandomMat(H, W, CV_8UC1, 2);
  cv::Mat s = vltest::RandomMat(H, W, CV_8UC1, 3, 1, 127), wide = vltest::RandomMat(H, W, CV_8UC1, 4, 0, 2);
  a.at<u8>(0, 0) = 0, b.at<u8>(0, 0) = 255, s.at<u8>(0, 0) = 1;  // gain 90, p = 11340
  const int n = 5000, cap = 2147483647 / (n * 255);
  cv::Mat W1(H, W, CV_16SC1), T1(H, W, CV_8UC1), W2(H, W, CV_16SC1), G2(H, W, CV_8UC1), W3(H, W, CV_16SC1),
      G3(H, W, CV_8UC1), T3(H, W, CV_8UC1);
  ShineWeight_Build(pool_, &a, &b, &s, &W1, &T1, n);
  ShineWeight_BuildGain(pool_, &a, &b, &s, &W2, &G2);
  ShineWeight_BuildGainCapped(pool_, &a, &b, &s, &W3, &G3, &wide, &T3, n);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int g = ShineGainTable[a.at<u8>(y, x)][b.at<u8>(y, x)], d = 127 - s.at<u8>(y, x), p = g * d;
      const int w1 = std::min(p, cap);
      ASSERT_EQ(W1.at<i16>(y, x), w1);
      ASSERT_EQ(T1.at<u8>(y, x), w1 > 255 ? 255 : 0);
      ASSERT_EQ(W2.at<i16>(y, x), p >= 256 ? (d * 128) / p : d);
      ASSERT_EQ(G2.at<u8>(y, x), p >= 256 ? g : 1);
      const bool norm = wide.at<u8>(y, x) == 0 && p >= 256;
      const int w3 = std::min(norm ? (d * 128) / p : p, cap);
      ASSERT_EQ(W3.at<i16>(y, x), w3);
      ASSERT_EQ(G3.at<u8>(y, x), norm ? g : 1);
      ASSERT_EQ(T3.at<u8>(y, x), w3 >= 256 ? 255 : 0);
    }
  EXPECT_EQ(W1.at<i16>(0, 0), std::min(11340, cap));
  EXPECT_EQ(W2.at<i16>(0, 0), 1);
  EXPECT_EQ(G2.at<u8>(0, 0), 90);
}

TEST_F(Shine, SpotCheckCountsRegionsLargerThanNinePixels) {
  cv::Mat m = cv::Mat::zeros(30, 40, CV_8UC1);
  m(cv::Rect(1, 1, 5, 2)).setTo(255);   // 10 pixels
  m(cv::Rect(10, 1, 2, 5)).setTo(255);  // 10
  m(cv::Rect(20, 1, 10, 1)).setTo(255); // 10
  m(cv::Rect(1, 10, 3, 3)).setTo(255);  // 9: too small
  for (int i = 0; i < 12; ++i) m.at<u8>(20 + i % 6, 20 + i) = 255;  // diagonal steps: not 4-connected
  int px = 0, rg = 0;
  const cv::Mat keep = m.clone();
  EXPECT_EQ(ShineSpots_Check(&m, 0, 2, &px, &rg), 1);
  EXPECT_EQ(px, 51);
  EXPECT_EQ(rg, 3);
  EXPECT_EQ(cv::countNonZero(m == 128), 51);  // every region is relabelled
  cv::Mat m2 = keep.clone();
  EXPECT_EQ(ShineSpots_Check(&m2, 51, 2, &px, &rg), 0);  // equal to the limit does not pass
  cv::Mat m3 = keep.clone();
  EXPECT_EQ(ShineSpots_Check(&m3, 0, 3, &px, &rg), 0);
  {
    vltest::AllocFailure fail(1);
    cv::Mat m4 = keep.clone();
    EXPECT_EQ(ShineSpots_Check(&m4, 0, -1, &px, &rg), 1);
    EXPECT_EQ(rg, 0);
    EXPECT_EQ(px, 51);
  }
}

TEST_F(Shine, ShineMapRampAndSpotFilter) {
  const int H = 80, W = 100;
  cv::Mat luma(H, W, CV_8UC1, cv::Scalar(150)), shine;
  cv::Mat wide;
  // Level 0: nothing shines.
  Render_BuildShineMap(pool_, &luma, 0, 200, &shine, 200, 20, &wide, 2, 1, 0.00015f, 5.0f, 3.0f, 0.35f);
  EXPECT_EQ(cv::countNonZero(shine), 0);
  // Level 5 on a mean of 150: D = 25, so 230 and below map to 0 and 255 to the
  // intensity (no spot filter).
  luma.at<u8>(0, 1) = 230;
  luma.at<u8>(0, 3) = 255;
  luma.at<u8>(0, 5) = 243;
  Render_BuildShineMap(pool_, &luma, 5, 200, &shine, 200, 20, &wide, 0, 0, 0.00015f, 5.0f, 3.0f, 0.35f);
  EXPECT_EQ(shine.at<u8>(0, 1), 0);
  EXPECT_EQ(shine.at<u8>(0, 3), 200);
  const long v = ((static_cast<long>(243 + 25 - 255) * 16384 / 25) >> 7);
  EXPECT_EQ(shine.at<u8>(0, 5), static_cast<u8>((v * 200) >> 7));

  // Spot filter on a larger picture: a 5 x 5 square keeps its shine; a
  // 19-pixel blob, a 2 x 10 line and a one-pixel ring of 9 x 9 lose it.
  cv::Mat big(240, 320, CV_8UC1, cv::Scalar(150));
  big(cv::Rect(20, 20, 5, 5)).setTo(255);
  big(cv::Rect(60, 20, 4, 4)).setTo(255);
  big(cv::Rect(60, 24, 3, 1)).setTo(255);  // 19 pixels
  big(cv::Rect(100, 20, 10, 2)).setTo(255);
  cv::rectangle(big, cv::Rect(140, 20, 9, 9), cv::Scalar(255), 1);
  Render_BuildShineMap(pool_, &big, 5, 200, &shine, 200, 20, &wide, 2, 1, 0.0015f, 5.0f, 3.0f, 0.35f);
  EXPECT_EQ(cv::countNonZero(shine(cv::Rect(20, 20, 5, 5))), 25);
  EXPECT_EQ(cv::countNonZero(shine(cv::Rect(55, 15, 20, 20))), 0);
  EXPECT_EQ(cv::countNonZero(shine(cv::Rect(95, 15, 20, 20))), 0);
  EXPECT_EQ(cv::countNonZero(shine(cv::Rect(135, 15, 20, 20))), 0);
}

// Each allocation of the spot filter failing in turn leaves either the
// filtered map or the plain table values, never a map filtered with a mask
// that a refused step did not write.
TEST_F(Shine, SpotFilterWithoutMemoryKeepsTheTableValues) {
  cv::Mat big(240, 320, CV_8UC1, cv::Scalar(150));
  big(cv::Rect(20, 20, 5, 5)).setTo(255);
  big(cv::Rect(100, 20, 10, 2)).setTo(255);
  big(cv::Rect(200, 100, 30, 30)).setTo(255);
  cv::Mat ref, plain, wide;
  Render_BuildShineMap(pool_, &big, 5, 200, &ref, 200, 20, &wide, 2, 1, 0.0015f, 5.0f, 3.0f, 0.35f);
  Render_BuildShineMap(pool_, &big, 5, 200, &plain, 200, 20, &wide, 0, 0, 0.0015f, 5.0f, 3.0f, 0.35f);
  ASSERT_GT(cv::norm(ref, plain, cv::NORM_INF), 0.0);
  int kept = 0;
  for (long n = 1; n < 40; ++n) {
    cv::Mat shine;
    {
      vltest::AllocFailure fail(n);
      EXPECT_EQ(Render_BuildShineMap(pool_, &big, 5, 200, &shine, 200, 20, &wide, 2, 1, 0.0015f, 5.0f, 3.0f, 0.35f),
                RENDER_OK);
      if (fail.Count() < n) break;
    }
    const bool asRef = cv::norm(shine, ref, cv::NORM_INF) == 0.0;
    const bool asPlain = cv::norm(shine, plain, cv::NORM_INF) == 0.0;
    EXPECT_TRUE(asRef || asPlain) << "allocation " << n;
    kept += asPlain ? 1 : 0;
  }
  EXPECT_GE(kept, 3);
}

TEST_F(Shine, FilterBoundsAreExclusiveAndWideRegionsAreMarked) {
  cv::Mat m = cv::Mat::zeros(40, 40, CV_8UC1);
  m(cv::Rect(2, 2, 6, 5)).setTo(255);    // 30 pixels
  m(cv::Rect(20, 2, 5, 5)).setTo(255);   // 25 pixels
  ASSERT_EQ(ShineMap_FilterSpots(0, m.data, 40, 40, static_cast<int>(m.step), 20, 30), 0);
  EXPECT_EQ(m.at<u8>(3, 3), 0);     // area 30 = the maximum: cleared
  EXPECT_EQ(m.at<u8>(3, 21), 128);  // kept
  cv::Mat blobs = cv::Mat::zeros(40, 40, CV_8UC1);
  blobs(cv::Rect(2, 2, 6, 5)).setTo(255);
  ASSERT_EQ(ShineMap_FilterBlobs(0, blobs.data, 40, 40, 40, 30, 3.0f, 0.3f), 0);
  EXPECT_EQ(blobs.at<u8>(3, 3), 0);  // exactly the maximum area: cleared
  {
    vltest::AllocFailure fail(1);
    cv::Mat n = cv::Mat::zeros(10, 10, CV_8UC1);
    n.at<u8>(5, 5) = 255;
    EXPECT_EQ(ShineMap_FilterBlobs(0, n.data, 10, 10, 10, 100, 3.0f, 0.3f), 4);
    EXPECT_EQ(n.at<u8>(5, 5), 255);
  }
  cv::Mat shine = cv::Mat::zeros(100, 100, CV_8UC1), wide(100, 100, CV_8UC1);
  shine(cv::Rect(10, 10, 4, 4)).setTo(9);   // a spot: cleared
  shine(cv::Rect(50, 10, 30, 2)).setTo(9);  // elongated: kept
  ShineMap_MarkWideRegions(pool_, &shine, &wide, 0.01f);
  EXPECT_EQ(wide.at<u8>(11, 11), 0);
  EXPECT_EQ(wide.at<u8>(10, 60), 128);
}

TEST_F(Shine, LevelRadiusTable) {
  u16 t[33];
  Render_LevelRadiusTable(t, 32, 10, 4, 2.5f);
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(t[i], 0) << i;
  EXPECT_EQ(t[13], 1);
  EXPECT_EQ(t[14], 1);
  for (int i = 20; i < 32; ++i) EXPECT_EQ(t[i], 4) << i;
  EXPECT_EQ(t[32], t[31]);
  Render_LevelRadiusTable(t, 32, 10, 4, 0.0f);  // no range: index 0
  EXPECT_EQ(t[31], 0);
}

// Masks of side 2i + 3, full squares.
std::vector<cv::Mat> Masks(int n, int value = 255) {
  std::vector<cv::Mat> k;
  for (int i = 0; i <= n; ++i) k.emplace_back(2 * i + 3, 2 * i + 3, CV_8UC1, cv::Scalar(value));
  return k;
}

TEST_F(Shine, LumaDiscsDrawAndBlend) {
  const int H = 90, W = 80, nk = 17;
  std::vector<cv::Mat> K = Masks(nk);
  std::vector<u16> table(256, 0);
  cv::Mat L(H, W, CV_8UC1, cv::Scalar(9));
  for (int i = 0; i < 256; ++i) table[i] = static_cast<u16>(i == 9 ? 3 : (i == 4 ? 0 : 1));
  cv::Mat S = cv::Mat::zeros(H, W, CV_8UC1);
  S.at<u8>(40, 40) = 255;  // isolated spot, mask 3 (9 x 9)
  S.at<u8>(10, 70) = 1;    // too weak
  L.at<u8>(70, 20) = 4;    // index 0: nothing
  S.at<u8>(70, 20) = 255;
  for (WorkerPool* p : {pool_, static_cast<WorkerPool*>(nullptr)}) {
    cv::Mat T(H, W, CV_8UC1, cv::Scalar(100)), O(H, W, CV_8UC1);
    ASSERT_EQ(ShineSplat_Luma(p, 0, &S, &L, &T, K.data(), nk, table.data(), &O, 0, 0), 0);
    // nk = 17 gives the gain 256: an empty cell rises to 126 * 256 + 129.
    EXPECT_EQ(O.at<u8>(40, 40), 126);
    EXPECT_EQ(T.at<u8>(40, 40), 176);
    EXPECT_EQ(cv::countNonZero(O), 81);
    EXPECT_EQ(cv::countNonZero(O(cv::Rect(36, 36, 9, 9))), 81);
    EXPECT_EQ(T.at<u8>(0, 0), (255 * 0 + 255 * 100 + 128) >> 8);
  }
  // A spot at the border: drawn with a pool (its inner part), skipped without.
  cv::Mat S2 = cv::Mat::zeros(H, W, CV_8UC1);
  S2.at<u8>(1, 1) = 255;
  cv::Mat T(H, W, CV_8UC1, cv::Scalar(100)), O(H, W, CV_8UC1);
  ShineSplat_Luma(pool_, 0, &S2, &L, &T, K.data(), nk, table.data(), &O, 0, 0);
  EXPECT_EQ(cv::countNonZero(O), 36);
  ShineSplat_Luma(nullptr, 0, &S2, &L, &T, K.data(), nk, table.data(), &O, 0, 0);
  EXPECT_EQ(cv::countNonZero(O), 0);
}

// Overlapping spots across band seams merge like spots drawn in row order on
// one accumulator, and a picture lower than twice the margin per band falls
// back to one band.
TEST_F(Shine, LumaBandsMergeAndSmallPicturesUseOneBand) {
  const int nk = 10;
  std::vector<cv::Mat> K = Masks(nk);
  std::vector<u16> table(256, 0);
  for (int i = 0; i < 256; ++i) table[i] = static_cast<u16>(std::min(i / 20, nk));
  for (int H : {120, 30}) {
    const int W = 60;
    cv::Mat S = cv::Mat::zeros(H, W, CV_8UC1), L = vltest::RandomMat(H, W, CV_8UC1, 11, 20, 210);
    cv::RNG rng(12);
    for (int i = 0; i < 25; ++i) S.at<u8>(rng.uniform(0, H), rng.uniform(0, W)) = static_cast<u8>(rng.uniform(2, 256));
    cv::Mat T(H, W, CV_8UC1, cv::Scalar(50)), O(H, W, CV_8UC1);
    ASSERT_EQ(ShineSplat_Luma(pool_, 0, &S, &L, &T, K.data(), nk, table.data(), &O, 0, 0), 0);
    // Row-order reference on one padded accumulator, compared where a single
    // spot draws. With four bands a band's spot reaching into the seam rows
    // above it is screen-merged onto an empty cell, which keeps 255 / 256 of
    // its high byte.
    const int r = (K[nk - 1].cols >> 1) + 1, q = H / 4;
    const bool banded = q >= 2 * r;
    cv::Mat acc = cv::Mat::zeros(H + 2 * r, W + 2 * r, CV_32SC1);
    cv::Mat hits = cv::Mat::zeros(H + 2 * r, W + 2 * r, CV_32SC1), spotRow(H + 2 * r, W + 2 * r, CV_32SC1);
    const int N = std::min(56, nk);
    const float x = 17.0f / N;
    const int gain = std::min(static_cast<int>((N <= 16 ? std::sqrt(x) : x * x) * 256), 512);
    for (int y = 0; y < H; ++y)
      for (int xx = 0; xx < W; ++xx) {
        const int v = S.at<u8>(y, xx);
        const int k = table[L.at<u8>(y, xx)];
        if (v < 2 || k < 1) continue;
        const int kw = K[k].cols;
        for (int j = 0; j < kw; ++j)
          for (int i = 0; i < kw; ++i) {
            const int yy = y - kw / 2 + j + r, xc = xx - kw / 2 + i + r;
            int& a = acc.at<int>(yy, xc);
            a = a + (((255 - (a >> 8)) * gain * ((255 * v) >> 7)) >> 10);
            ++hits.at<int>(yy, xc);
            spotRow.at<int>(yy, xc) = y;
          }
      }
    int checked = 0;
    for (int y = 0; y < H; ++y)
      for (int xx = 0; xx < W; ++xx) {
        if (hits.at<int>(y + r, xx + r) != 1) continue;
        int want = acc.at<int>(y + r, xx + r);
        if (banded) {
          const int sb = std::min(spotRow.at<int>(y + r, xx + r) / q, 3);
          if (sb >= 1 && y >= sb * q - r && y < sb * q + r) want = 255 * (want >> 8);
        }
        ASSERT_EQ(O.at<u8>(y, xx), want >> 8) << H << " " << y << "," << xx;
        ++checked;
      }
    EXPECT_GT(checked, 200);
  }
}

TEST_F(Shine, ChromaSpreadsTheSpotColour) {
  const int h = 40, w = 40, nq = 3;
  std::vector<cv::Mat> K = Masks(nq, 0);  // only the squares' sizes count
  std::vector<u16> table(256, 2);         // index 2: 7 x 7
  std::vector<u32> recip(50);
  recip[0] = 0;
  for (int c = 1; c < 50; ++c) recip[c] = 4194304u / c;
  cv::Mat L(2 * h, 2 * w, CV_8UC1, cv::Scalar(5));
  cv::Mat P(h, w, CV_8UC2, cv::Scalar(50, 60));
  P.at<cv::Vec2b>(20, 20) = cv::Vec2b(100, 100);
  P.at<cv::Vec2b>(20, 22) = cv::Vec2b(200, 200);
  cv::Mat Sq = cv::Mat::zeros(h, w, CV_8UC1);
  Sq.at<u8>(20, 20) = 200;
  Sq.at<u8>(20, 22) = 200;
  cv::Mat Oq(h, w, CV_8UC1, cv::Scalar(255));
  Oq.at<u8>(20, 25) = 0;
  for (WorkerPool* p : {pool_, static_cast<WorkerPool*>(nullptr)}) {
    cv::Mat R(h, w, CV_8UC2, cv::Scalar(10, 20));
    ASSERT_EQ(ShineSplat_Chroma(p, 0, &Sq, &L, &P, &R, K.data(), nq, table.data(), &Oq, recip.data(), 50), 0);
    // Covered by both spots: the mean 150; by the first only: 100.
    EXPECT_EQ(R.at<cv::Vec2b>(20, 21)[0], ((256 - 255) * 10 + 150 * 255 + 128) >> 8);
    EXPECT_EQ(R.at<cv::Vec2b>(20, 18)[1], ((256 - 255) * 20 + 100 * 255 + 128) >> 8);
    EXPECT_EQ(R.at<cv::Vec2b>(20, 25)[0], 10);  // strength 0
    EXPECT_EQ(R.at<cv::Vec2b>(5, 5)[0], 10);    // not covered
  }
  // Counts beyond the reciprocal table fall back to an exact division.
  cv::Mat Sq2(h, w, CV_8UC1, cv::Scalar(200)), R(h, w, CV_8UC2, cv::Scalar(10, 20));
  ASSERT_EQ(ShineSplat_Chroma(pool_, 0, &Sq2, &L, &P, &R, K.data(), nq, table.data(), &Oq, recip.data(), 20), 0);
  EXPECT_EQ(R.at<cv::Vec2b>(10, 10)[1], ((256 - 255) * 20 + 60 * 255 + 128) >> 8);
}

}  // namespace
