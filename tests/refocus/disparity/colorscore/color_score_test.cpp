/*
 * Checks a skin-colour score table and the steps built on it: the reshaping of a mask, the
 * correction of disparity rows, the pair of smoothed copies these rows draw on, and a pass driven
 * by a face's median colour. Most cases build random planes, work out the wanted bytes with a
 * plain loop and compare them with the result. Some pixels are planted by hand so that a limit is
 * met exactly or missed by one. Where a step can run out of memory, the failing allocation comes
 * last, after the calls that must succeed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/yuv_color_score.h"
#include "refocus/kernels/imgop_percentile.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

TEST(ColorScoreTable, ShapeOfTheBand) {
  long zero = 0, full = 0;
  for (u8 s : YuvColorScoreTable) {
    zero += s == 0;
    full += s == 255;
  }
  // The table has 16 * 128 * 128 = 262144 cells, so about 82 percent must be 0 and about 7 percent
  // saturated. The margins let single cells change without failing the test, while a shifted or
  // resized band still fails.
  EXPECT_NEAR(zero, 216208, 2500);
  EXPECT_NEAR(full, 17492, 1000);
  EXPECT_EQ(YuvColorScoreTable[64 * 128 + 64], 0);  // Y 0, neutral chroma
  EXPECT_EQ(YuvColorScore(0, 128, 128), 0);
  // Cells the face-mask engine's skin lookups depend on (luma, U, V, score);
  // YuvColorScore takes V (c0) before U (c1), as NV21 stores them.
  struct Cell {
    int y, u, v, score;
  };
  const Cell cells[] = {{128, 128, 128, 12}, {128, 110, 150, 255}, {128, 100, 160, 255}, {128, 100, 200, 5},
                        {128, 80, 160, 255}, {128, 140, 120, 1},   {128, 60, 230, 0},    {128, 150, 140, 56},
                        {128, 16, 220, 255}, {16, 110, 150, 255},  {16, 100, 160, 75},   {16, 90, 170, 169}};
  // The index packs 4 bits of luma, 7 of U and 7 of V. For {128, 110, 150} it is (8 * 128 + 55) *
  // 128 + 75 = 138187. Dropping the low bits means neighbouring chroma values share a cell.
  for (const Cell& c : cells)
    EXPECT_EQ(YuvColorScoreTable[((c.y >> 4) * 128 + (c.u >> 1)) * 128 + (c.v >> 1)], c.score)
        << c.y << " " << c.u << " " << c.v;
  // Per luma bin: one connected band, narrowest in the darkest bin; skin
  // (V 160, U 100) saturated, blue and green 0.
  std::vector<int> nz(16);
  for (int bin = 0; bin < 16; ++bin) {
    // One luma bin is 128 * 128 = 16384 cells, hence the shift by 14. The Mat wraps the table
    // without copying it, with U as the row and V as the column; the const_cast is sound only
    // while the plane is just read.
    cv::Mat plane(128, 128, CV_8U, const_cast<u8*>(YuvColorScoreTable + (bin << 14)));
    nz[bin] = cv::countNonZero(plane);
    cv::Mat labels;
    EXPECT_EQ(cv::connectedComponents(plane > 0, labels, 8), 2) << bin;  // background + one band
    if (bin != 1) {  // bin 1 holds 75 there
      // The luma 16 * bin + 8 is the middle of the bin, so the lookup cannot slip into a
      // neighbouring one.
      EXPECT_EQ(YuvColorScore(16 * bin + 8, 160, 100), 255) << bin;
    }
    EXPECT_EQ(YuvColorScore(16 * bin + 8, 100, 200), 0) << bin;  // blue
    EXPECT_EQ(YuvColorScore(16 * bin + 8, 60, 60), 0) << bin;    // green
  }
  EXPECT_EQ(*std::min_element(nz.begin(), nz.end()), nz[0]);
  EXPECT_GT(nz[8], nz[0] * 3 / 2);
}

// A colour scene (NV21 working planes) and a mask.
struct Planes {
  cv::Mat luma, chroma, mask;
};

// The chroma plane holds one V, U byte pair for two columns and two rows. Its height is rounded up
// so that an odd last luma row still has chroma, but cols must be even or the last pair would lack
// its U.
Planes MakePlanes(int rows, int cols, uint32_t seed) {
  Planes p;
  p.luma = vltest::RandomMat(rows, cols, CV_8U, seed);
  p.chroma = vltest::RandomMat((rows + 1) / 2, cols, CV_8U, seed + 1, 60, 220);
  p.mask = vltest::RandomMat(rows, cols, CV_8U, seed + 2);
  return p;
}

u8 ScoreOf(const Planes& p, int x, int y) {
  // Clearing the lowest bit of x finds the start of the pair: x 4 and x 5 both read bytes 4 (V)
  // and 5 (U).
  const u8* c = p.chroma.ptr<u8>(y / 2) + (x & ~1);
  return YuvColorScore(p.luma.at<u8>(y, x), c[0], c[1]);
}

TEST(ColorScoreBlend, ReshapesTheMaskInsideGrownHeads) {
  Planes p = MakePlanes(40, 50, 3u);
  // Two pixels inside the first head pin the ends of the rule: the strongest mask value, and 16,
  // the largest value that is left alone.
  p.mask.at<u8>(20, 20) = 255;
  p.mask.at<u8>(21, 20) = 16;
  IntRect headRects[2] = {{10, 10, 30, 30}, {35, 5, 45, 15}};
  i32 headCodes[2] = {0, 0};
  IntRect faceRects[1] = {{0, 0, 2, 2}};
  i32 faceCodes[1] = {1};
  RefocusRegionList heads{headRects, headCodes, 2}, faces{faceRects, faceCodes, 1};
  cv::Mat want = p.mask.clone();
  // The reference works on want in place, head after head, so a pixel covered by two grown
  // rectangles would be reshaped twice, the second time from its new value.
  for (const IntRect& h : headRects) {
    IntRect g;
    RefocusRegions_ExpandRect(&h, &g, 40, 50, 0.2f);
    for (int y = g.top; y < g.bottom; ++y)
      for (int x = g.left; x < g.right; ++x) {
        const int v = want.at<u8>(y, x);
        // A score at or below the mask value gives 255 * v >> 8, which is v - 1, so 255 becomes
        // 254. A higher score lifts the value: v 100 with score 255 gives (255 + 155) * 100 >> 8 =
        // 160.
        if (v >= 17) want.at<u8>(y, x) = static_cast<u8>(((std::max<int>(v, ScoreOf(p, x, y)) + 255 - v) * v) >> 8);
      }
  }
  cv::Mat got = p.mask.clone();
  ASSERT_EQ(Sre_ColorScoreBlend(nullptr, 0, got.data, 50, p.chroma.data, 50, p.luma.data, 50, 50, 40, &faces, &heads),
            VL_OK);
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  EXPECT_EQ(got.at<u8>(20, 20), 254);
  EXPECT_EQ(got.at<u8>(21, 20), 16);
  // One face that is the head: nothing changes; no block: out of memory.
  RefocusRegionList oneHead{headRects, headCodes, 1};
  // This face lies inside the head with 2 pixels to spare on each side, unlike the earlier one in
  // the corner, which is apart from both heads.
  IntRect same[1] = {{12, 12, 28, 28}};
  RefocusRegionList oneFace{same, faceCodes, 1};
  got = p.mask.clone();
  ASSERT_EQ(Sre_ColorScoreBlend(nullptr, 0, got.data, 50, p.chroma.data, 50, p.luma.data, 50, 50, 40, &oneFace,
                                &oneHead),
            VL_OK);
  EXPECT_EQ(cv::norm(got, p.mask, cv::NORM_INF), 0);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(Sre_ColorScoreBlend(nullptr, 0, got.data, 50, p.chroma.data, 50, p.luma.data, 50, 50, 40, &faces, &heads),
            VL_NO_MEMORY);
}

TEST(ColorScoreRow, FollowsTheRuleTable) {
  // Pixels: d, a, b, m, q, s2 and the expected (d, w) with hi 200, lo 40 (h 80).
  struct Case {
    int d, a, b, m, q, s2, wantD, wantW;
  };
  // With h = (200 - 40) / 2 = 80, both hi - h and lo + h are 120, the value the hole cases compare
  // with. A wanted weight of 7 is the starting value, so it means the weight was not written; -1
  // stands for the weight taken from the score.
  const Case cases[] = {
      {50, 150, 100, 100, 11, 0, 150, -1},   // near pull; weight by the score
      {50, 150, 100, 200, 11, 0, 50, 7},     // mask too strong: no near pull, far test fails
      {50, 150, 100, 100, 12, 0, 50, 7},     // stereo count too high
      {150, 100, 60, 230, 0, 0, 60, 4096},   // far pull
      {150, 100, 100, 230, 0, 0, 150, 7},    // not far enough
      {0, 100, 100, 100, 0, 150, 150, 4096}, // hole outside the mask: s2 above hi - h
      {0, 130, 100, 100, 0, 100, 130, 1024}, // s2 too low: the smoothed maximum
      {0, 100, 100, 100, 0, 0, 0, 7},        // neither
      {0, 100, 90, 230, 0, 70, 70, 4096},    // hole inside the mask: s2 below lo + h
      {0, 100, 100, 230, 0, 0, 100, 1024},   // the smoothed minimum
      {0, 100, 100, 200, 0, 50, 0, 7},       // mask 200: no rule
      {0, 250, 10, 230, 0, 0, 40, 1024},     // smoothed values clamped to [lo, hi]
  };
  const int n = sizeof(cases) / sizeof(cases[0]);
  std::vector<u8> Y(n, 128), C(2 * n), m(n), q(n), d(n), s2(n), a(n), b(n);
  std::vector<i32> w(n, 7);
  for (int i = 0; i < n; ++i) {
    // Pixels i and i + 1 of an even i share one pair, so the same two bytes are written twice.
    C[2 * (i / 2)] = 160;
    C[2 * (i / 2) + 1] = 100;  // skin: score 255, bit 7 set
    d[i] = static_cast<u8>(cases[i].d);
    a[i] = static_cast<u8>(cases[i].a);
    b[i] = static_cast<u8>(cases[i].b);
    m[i] = static_cast<u8>(cases[i].m);
    q[i] = static_cast<u8>(cases[i].q);
    s2[i] = static_cast<u8>(cases[i].s2);
  }
  Sdrf_ColorScoreRow(Y.data(), C.data(), 0, m.data(), q.data(), d.data(), s2.data(), w.data(), a.data(), b.data(), n,
                     200, 40);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(d[i], cases[i].wantD) << i;
    EXPECT_EQ(w[i], cases[i].wantW == -1 ? 2048 : cases[i].wantW) << i;
  }
}

TEST(ColorScoreFix, StopsOnStrongLabelsOrLargeRegionsAndElseCorrects) {
  const int rows = 48, cols = 64;
  Planes p = MakePlanes(rows, cols, 5u);
  // The s1 values are spread around the limit between 11 and 12 that the row rule has, so both
  // outcomes occur. d8 starts without zeros; the block set to 0 below supplies the holes.
  cv::Mat d8 = vltest::RandomMat(rows, cols, CV_8U, 6u, 30, 220), s1 = vltest::RandomMat(rows, cols, CV_8U, 7u, 0, 16);
  cv::Mat s2 = vltest::RandomMat(rows, cols, CV_8U, 8u);
  d8(cv::Rect(10, 10, 8, 8)).setTo(0);
  cv::Mat w32(rows, cols, CV_32S, cv::Scalar(3));
  const IntRect rect{4, 6, 60, 44};
  // Passing labels by value copies only the Mat header. The pixels are shared, which is why the
  // refill made inside the call can be read from the caller's labels afterwards.
  auto run = [&](cv::Mat labels, cv::Mat* d, cv::Mat* w) {
    return Sdrf_ColorScoreFix(nullptr, 0, p.luma.data, cols, p.chroma.data, cols, p.mask.data, cols, s1.data, cols,
                              labels.data, cols, 192, 255, 128, d->data, s2.data, cols, w->ptr<i32>(), cols, rows, cols,
                              &rect);
  };
  // Labels 192/255 on a tenth of the rectangle: nothing happens.
  cv::Mat labels(rows, cols, CV_8U, cv::Scalar(0));
  labels(cv::Rect(4, 6, 56, 4)).setTo(192);  // 224 of 2128 pixels
  cv::Mat d = d8.clone(), w = w32.clone();
  ASSERT_EQ(run(labels, &d, &w), VL_OK);
  EXPECT_EQ(cv::norm(d, d8, cv::NORM_INF), 0);
  // A large label-128 region: nothing happens either, and it was refilled.
  labels.setTo(0);
  // This region covers 1200 of the rectangle's 2128 pixels, more than half; the small one further
  // down covers 100, under 5 percent.
  labels(cv::Rect(5, 7, 40, 30)).setTo(128);
  d = d8.clone();
  ASSERT_EQ(run(labels, &d, &w), VL_OK);
  EXPECT_EQ(cv::norm(d, d8, cv::NORM_INF), 0);
  EXPECT_EQ(labels.at<u8>(8, 8), 127);
  // Small regions only: the rows are corrected from the smoothed copies.
  labels.setTo(0);
  labels(cv::Rect(5, 7, 10, 10)).setTo(128);
  d = d8.clone();
  w = w32.clone();
  ASSERT_EQ(run(labels, &d, &w), VL_OK);
  // The clones are packed 56 bytes to a row, as the smoothing call takes a width and a height but
  // no row step.
  cv::Mat sub = d8(cv::Rect(4, 6, 56, 38)).clone(), a = sub.clone(), b = sub.clone();
  // a feeds a local maximum, where a hole's 0 cannot win, and b a local minimum, where it would
  // win everywhere nearby. Setting holes to 255 in b keeps them out of that too.
  b.setTo(255, sub == 0);
  u32 lo = 255, hi = 0;
  ImgOp_HistPercentile(&sub, &lo, &hi, 20);
  ASSERT_EQ(Sdrf_SmoothPair(nullptr, 0, a.data, b.data, 56, 38), VL_OK);
  cv::Mat wantD = d8.clone(), wantW = w32.clone();
  // Luma, mask and map pointers are moved 4 columns in, but the chroma pointer stays at the row's
  // start and the 4 is passed separately, so that the pairing of columns stays right. a and b
  // begin at the rectangle's own corner, hence y - 6.
  for (int y = 6; y < 44; ++y)
    Sdrf_ColorScoreRow(p.luma.ptr<u8>(y) + 4, p.chroma.ptr<u8>(y / 2), 4, p.mask.ptr<u8>(y) + 4, s1.ptr<u8>(y) + 4,
                       wantD.ptr<u8>(y) + 4, s2.ptr<u8>(y) + 4, wantW.ptr<i32>(y) + 4, a.ptr<u8>(y - 6),
                       b.ptr<u8>(y - 6), 56, static_cast<i32>(hi), static_cast<i32>(lo));
  EXPECT_EQ(cv::norm(d, wantD, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(w, wantW, cv::NORM_INF), 0);
  // Guards against an empty match: the correction must really have changed some disparities.
  EXPECT_GT(cv::norm(d, d8, cv::NORM_L1), 0);
  vltest::AllocFailure fail(1);
  EXPECT_EQ(run(labels, &d, &w), VL_NO_MEMORY);
}

TEST(ColorScoreFix, SmoothPairIsALocalMaximumAndMinimum) {
  cv::Mat a = vltest::RandomMat(40, 52, CV_8U, 9u), b = vltest::RandomMat(40, 52, CV_8U, 10u);
  cv::Mat a0 = a.clone(), b0 = b.clone();
  ASSERT_EQ(Sdrf_SmoothPair(nullptr, 0, a.data, b.data, 52, 40), VL_OK);
  cv::Mat ha, hb;
  cv::resize(a0, ha, cv::Size(26, 20), 0, 0, cv::INTER_AREA);
  cv::resize(b0, hb, cv::Size(26, 20), 0, 0, cv::INTER_AREA);
  const cv::Mat k = cv::Mat::ones(7, 7, CV_8U);
  // Four rounds of a 7 x 7 window reach 4 * 3 = 12 pixels each way at half size, about 24 at full
  // size.
  cv::dilate(ha, ha, k, cv::Point(-1, -1), 4);
  cv::erode(hb, hb, k, cv::Point(-1, -1), 4);
  cv::resize(ha, ha, cv::Size(52, 40), 0, 0, cv::INTER_LINEAR);
  cv::resize(hb, hb, cv::Size(52, 40), 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(cv::norm(a, ha, cv::NORM_INF), 3);
  EXPECT_LE(cv::norm(b, hb, cv::NORM_INF), 3);
}

TEST(DdrfColor, FaceMediansAndThePass) {
  const int rows = 40, cols = 48;
  Planes p = MakePlanes(rows, cols, 11u);
  // A sampled pixel whose packed index is exactly 65 counts, one at 64 does
  // not (Y < 16, U 0 or 1, V 128 or 129 and 130 or 131).
  p.luma.at<u8>(3, 5) = 3;
  // With Y 3 and U 1 both shifted to 0, V 128 packs to index 64, which is left out. The pixel's
  // row 3 and column 5 lie on the sampling grid, which starts at the face's corner and steps by 2.
  p.chroma.at<u8>(1, 4) = 128;
  p.chroma.at<u8>(1, 5) = 1;
  p.luma.at<u8>(3, 7) = 3;
  p.chroma.at<u8>(1, 6) = 130;
  p.chroma.at<u8>(1, 7) = 0;
  // Scores at the pass limit 48 inside the label-254 area.
  int lim48 = -1;
  // Looks for a cell scoring exactly 48 whose other tests must pass: its luma is at least 136
  // against a limit of at most 127, and its chroma is at least 12 from neutral against limits
  // capped at 12. Only the score then decides.
  for (int i = 0; i < 262144 && lim48 < 0; ++i) {
    const int V = (i & 127) << 1, U = ((i >> 7) & 127) << 1;
    if (YuvColorScoreTable[i] == 48 && (i >> 14) >= 8 && std::abs(V - 128) >= 12 && std::abs(U - 128) >= 12) lim48 = i;
  }
  ASSERT_GE(lim48, 0);
  RefocusDispState s{};
  s.faceCount = 1;
  s.faceRects[0] = {5, 3, 37, 31};
  i32 mY, mC1, mC0;
  Ddrf_FaceColorStats(&s, 0, &p.luma, &p.chroma, &mY, &mC1, &mC0);
  std::vector<int> ys, c1s, c0s;
  for (int y = 3; y < 31; y += 2)
    for (int x = 5; x < 37; x += 2) {
      const u8* c = p.chroma.ptr<u8>(y / 2) + (x & ~1);
      if (YuvColorScore_Index(p.luma.at<u8>(y, x), c[0], c[1]) < 65) continue;
      ys.push_back(p.luma.at<u8>(y, x));
      c1s.push_back(c[1]);
      c0s.push_back(c[0]);
    }
  // The rank is half the count rounded up, counted from 0: 10 samples give index 5, and 5 samples
  // give index 3, one past the middle.
  const size_t n = ys.size(), k = (n * 500 + 500) / 1000;
  // The vector is taken by value and sorted per channel, so the three medians may come from
  // different pixels.
  auto kth = [&](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v[k];
  };
  EXPECT_EQ(mY, kth(ys));
  EXPECT_EQ(mC1, kth(c1s));
  EXPECT_EQ(mC0, kth(c0s));

  const cv::Rect region(6, 4, 30, 32);
  cv::Mat d8 = vltest::RandomMat(rows, cols, CV_8U, 12u);
  const cv::Mat closed = vltest::RandomMat(32, 30, CV_8U, 13u);
  cv::Mat cleaned = vltest::RandomMat(32, 30, CV_8U, 14u, 0, 3);
  // Any nonzero value switches off the stricter 196 test here, leaving the planted block to the 48
  // test alone.
  cleaned(cv::Rect(8, 10, 4, 4)).setTo(1);
  cv::Mat labels = vltest::RandomMat(32, 30, CV_8U, 15u, 0, 4);
  labels.setTo(64, labels == 1);
  labels.setTo(254, labels == 2);
  labels.setTo(128, labels == 3);
  // These pixels lie inside the face, so they are planted only after the medians were taken. The
  // region's offsets 6 and 4 are even, so each step of 2 columns fills one whole chroma pair.
  for (int y = 10; y < 14; ++y)
    for (int x = 8; x < 12; x += 2) {
      labels.at<u8>(y, x) = labels.at<u8>(y, x + 1) = 254;
      const int X = x + 6, Y = y + 4;
      p.luma.at<u8>(Y, X) = p.luma.at<u8>(Y, X + 1) = static_cast<u8>(((lim48 >> 14) << 4) + 8);
      p.chroma.at<u8>(Y / 2, X) = static_cast<u8>((lim48 & 127) << 1);
      p.chroma.at<u8>(Y / 2, X + 1) = static_cast<u8>(((lim48 >> 7) & 127) << 1);
    }
  // The chroma limits grow with the face's distance from neutral but stop at 12: a median of 140
  // gives 7, while 100 would give 16 and is cut to 12.
  const int t0 = static_cast<int>(mY * 0.5), t1 = std::min(static_cast<int>(std::abs(128 - mC1) * 0.6), 12),
            t2 = std::min(static_cast<int>(std::abs(128 - mC0) * 0.6), 12);
  cv::Mat want = d8.clone();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 30; ++x) {
      const int X = x + 6, Y = y + 4;
      if (labels.at<u8>(y, x) == 64) continue;
      const u8* c = p.chroma.ptr<u8>(Y / 2) + (X & ~1);
      const int L = p.luma.at<u8>(Y, X), sc = YuvColorScore(L, c[0], c[1]);
      auto pass = [&](int lim) {
        return sc >= lim && std::abs(128 - c[0]) >= t2 && L >= t0 && std::abs(128 - c[1]) >= t1;
      };
      // Both tests write the same closed value, so their order does not matter and a pixel failing
      // both is replaced once in effect.
      if (cleaned.at<u8>(y, x) == 0 && !pass(196)) want.at<u8>(Y, X) = closed.at<u8>(y, x);
      if (labels.at<u8>(y, x) == 254 && !pass(48)) want.at<u8>(Y, X) = closed.at<u8>(y, x);
    }
  vltest::ScopedPool pool(3);
  for (WorkerPool* wp : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    cv::Mat got = d8.clone();
    Ddrf_ColorPass(wp, &closed, &cleaned, &got, region, &labels, &p.luma, &p.chroma, mY, mC1, mC0);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  }
  cv::Mat got = d8.clone();
  vltest::AllocFailure fail(1);
  Ddrf_ColorPass(pool, &closed, &cleaned, &got, region, &labels, &p.luma, &p.chroma, mY, mC1, mC0);
  // The pass's outcome is judged by the map alone: without its memory it must leave every
  // disparity as it was.
  EXPECT_EQ(cv::norm(got, d8, cv::NORM_INF), 0);
}

}  // namespace
