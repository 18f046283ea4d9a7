// Median filters and semi-global matching.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "depth/depth_median.h"
#include "depth/depth_sgm.h"
#include "support/fixtures.h"
#include "support/paths.h"

namespace {

// Checks the median and semi-global matching kernels, mostly against OpenCV or slow references
// kept here. RefStep, SnakeOrder and RefSelect restate in plain loops the path recurrence, the
// visiting order of the serpentine scans and the choice of the winner. The tests climb in the same
// order as the data flows: a single path step, whole scans that chain RefStep along SnakeOrder,
// the selection over four path volumes, then the Sgm_Match driver. Cost volumes store D entries
// per pixel, either packed or with the pixel stride rounded up to 64, and a lower index means a
// higher disparity, D - 1 - index.
TEST(MedianSelect, RankOfTheMiddleForRandomAndListedArrays) {
  std::mt19937 rng(3);
  for (int n = 1; n <= 60; ++n)
    for (int t = 0; t < 40; ++t) {
      std::vector<u8> a(n);
      const int spread = t % 3 == 0 ? 4 : 256;  // many ties, or few
      for (u8& v : a) v = static_cast<u8>(rng() % spread);
      std::vector<u8> ref = a;
      // For even n, rank n / 2 is the upper of the two middle values, so the kernel must agree on
      // that choice and not average them.
      std::nth_element(ref.begin(), ref.begin() + n / 2, ref.end());
      std::vector<u8> got = a;
      Median_SelectMiddle(got.data(), n);
      ASSERT_EQ(got[n / 2], ref[n / 2]) << n;
      // Sorting destroys the selected order, so it has to come after the rank check. Equal sorted
      // arrays prove that the kernel only moved values and neither lost nor duplicated one.
      std::sort(got.begin(), got.end());
      std::sort(a.begin(), a.end());
      ASSERT_EQ(got, a) << "a permutation";
    }
  u8 five[] = {5, 1, 4, 2, 3};
  Median_SelectMiddle(five, 5);
  EXPECT_EQ(five[2], 3);
  u8 four[] = {4, 1, 3, 2};
  Median_SelectMiddle(four, 4);
  // Sorted this is 1, 2, 3, 4, and index 4 / 2 = 2 holds 3, the upper middle.
  EXPECT_EQ(four[2], 3);
  u8 sorted[] = {1, 2, 3, 4, 5, 6, 7};
  Median_SelectMiddle(sorted, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(sorted[i], i + 1);
}

class Median3 : public vltest::PathTest {};

TEST_P(Median3, RowsMatchOpenCvInsideAndLeaveTheRest) {
  for (int w : {3, 17, 18, 19, 40, 130}) {
    // The record below carries a width but no pitch, so the buffers must use the row rounding the
    // kernel works with: 3 to 40 give 128, 130 gives 256.
    const int h = 9, P = (w + 127) & ~127;
    cv::Mat src(h, P, CV_8UC1);
    cv::randu(src, 0, 256);
    cv::Mat dst(h, P, CV_8UC1, cv::Scalar(77));
    // Rows 2 to h - 2 are requested. Row 1 also has a full 3 x 3 window, so finding it untouched
    // shows that the start row is obeyed and not merely the border skipped.
    const MedianRowsRecord rec{0, dst.data, src.data, 3, w, 2, h - 1};
    Median_FilterRows(&rec);
    cv::Mat ref;
    cv::medianBlur(src(cv::Rect(0, 0, w, h)), ref, 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // For w = 3 only column 1 qualifies. Elsewhere the 77 laid down beforehand must survive,
        // including in the border columns of filtered rows.
        const bool inside = y >= 2 && y < h - 1 && x >= 1 && x <= w - 2;
        ASSERT_EQ(dst.at<u8>(y, x), inside ? ref.at<u8>(y, x) : 77) << w << " " << x << "," << y;
      }
  }
}

VL_INSTANTIATE_PATHS(Median3);

TEST(MedianGeneral, OddWindowsAndTheOutlierCases) {
  const int w = 21, h = 15, P = 128;
  cv::Mat src(h, P, CV_8UC1);
  cv::randu(src, 0, 256);
  for (int k : {5, 7}) {
    cv::Mat dst(h, P, CV_8UC1, cv::Scalar(0));
    const int r = k / 2;
    // The radius trims the rows: k = 5 gives r = 2 and rows 2 to 12, k = 7 gives r = 3 and rows 3
    // to 11. OpenCV's own border handling therefore never enters the comparison.
    const MedianRowsRecord rec{0, dst.data, src.data, k, w, r, h - r};
    Median_FilterRows(&rec);
    cv::Mat ref;
    cv::medianBlur(src(cv::Rect(0, 0, w, h)), ref, k);
    for (int y = r; y < h - r; ++y)
      for (int x = r; x < w - r; ++x) ASSERT_EQ(dst.at<u8>(y, x), ref.at<u8>(y, x)) << k;
    vltest::AllocFailure fail(1);
    cv::Mat d2(h, P, CV_8UC1, cv::Scalar(9));
    const MedianRowsRecord r2{0, d2.data, src.data, k, w, r, h - r};
    Median_FilterRows(&r2);
    // The failed run is recognised by its output: if the filter cannot get its memory, all the 9s
    // stay.
    EXPECT_EQ(cv::countNonZero(d2 != 9), 0);
  }
  // A lone 255 in a field of 10 disappears; a one-pixel line does too.
  cv::Mat img(10, 128, CV_8UC1, cv::Scalar(10));
  img.at<u8>(5, 5) = 255;
  // A 3 x 3 window on this line holds three 200s and six 10s, so the median is 10. The window
  // around the lone 255 holds eight 10s.
  img.col(9).setTo(200);
  // Source and destination are the same image, so filtered rows must not feed back into the
  // windows of later rows.
  Median_Filter(0, img.data, 3, 20, 10);
  EXPECT_EQ(img.at<u8>(5, 5), 10);
  EXPECT_EQ(img.at<u8>(4, 9), 10);
  EXPECT_EQ(img.at<u8>(0, 9), 200);  // row 0 is not filtered
}

// ---------------------------------------------------------------------------

i16 W16(int v) { return static_cast<i16>(static_cast<u16>(static_cast<unsigned>(v))); }

// One path step by the rule in wide arithmetic with 16-bit wrap at each step.
std::vector<i16> RefStep(const i16* Lp, const i16* K, int D, int P1, int P2) {
  int m = Lp[0];
  for (int d = 1; d < D; ++d) m = std::min<int>(m, Lp[d]);
  std::vector<i16> L(D);
  for (int d = 0; d < D; ++d) {
    // The jump from the minimum is open to every index, without an end check. Wrapping matters
    // because a wrapped candidate turns negative and wins: 32759 + 20 = 32779 becomes -32757.
    int best = std::min<int>(Lp[d], W16(m + P2));
    // Index 0 has no lower neighbour and D - 1 no upper one. With D = 1 both drop out, best equals
    // m and the result is just K.
    if (d > 0) best = std::min<int>(best, W16(Lp[d - 1] + P1));
    if (d + 1 < D) best = std::min<int>(best, W16(Lp[d + 1] + P1));
    // Subtracting m stops costs from growing along a path. Since best lies between m and m + P2,
    // the result stays between K and K + P2 as long as nothing wraps.
    L[d] = W16(W16(K[d] - m) + best);
  }
  return L;
}

class SgmStep : public vltest::PathTest {};

TEST_P(SgmStep, MatchesTheRuleIncludingWrapAround) {
  std::mt19937 rng(7);
  for (int D : {1, 2, 9, 10, 11, 17, 64, 121}) {
    for (int t = 0; t < 30; ++t) {
      std::vector<i16> Lp(D), K(D), out(D, 0);
      const bool wide = t % 5 == 0;  // values near the 16-bit limits
      for (int d = 0; d < D; ++d) {
        Lp[d] = static_cast<i16>(wide ? 32700 + static_cast<int>(rng() % 60) : static_cast<int>(rng() % 400));
        K[d] = static_cast<i16>(rng() % 193);
      }
      // Spans 10 to 100, the same range that 100 - min(gradient, 90) yields in the scans.
      const int P2 = 100 - std::min<int>(static_cast<int>(rng() % 120), 90);
      Sgm_PathStep(Lp.data(), K.data(), out.data(), D, SGM_P1, P2);
      ASSERT_EQ(out, RefStep(Lp.data(), K.data(), D, SGM_P1, P2)) << "D=" << D;
    }
  }
}

VL_INSTANTIATE_PATHS(SgmStep);

// The pixels of each serpentine scan in path order, from its table; the
// lines it leaves out are returned in `copied`.
std::vector<std::pair<int, int>> SnakeOrder(int kind, int w, int h, std::vector<std::pair<int, int>>* copied) {
  std::vector<std::pair<int, int>> seq;
  // Scans take lines in pairs, so an odd last row or column falls outside. With h = 1, h2 is 0 and
  // a row scan has an empty path.
  const int h2 = h / 2 * 2, w2 = w / 2 * 2;
  if (kind == 0)
    for (int i = 0; i < h2 / 2; ++i) {
      // The second row of a pair runs backwards, so the path drops straight down at the right edge
      // and again at the left edge. Consecutive entries are thus direct neighbours, which the
      // gradient lookup in SgmScans relies on.
      for (int x = 0; x < w; ++x) seq.push_back({x, 2 * i});
      for (int x = w - 1; x >= 0; --x) seq.push_back({x, 2 * i + 1});
    }
  if (kind == 2)
    for (int i = h2 / 2; i >= 1; --i) {
      // For h = 7, h2 is 6 and the path starts on row 5 going right, returns on row 4 and ends at
      // column 0 of row 0.
      for (int x = 0; x < w; ++x) seq.push_back({x, 2 * i - 1});
      for (int x = w - 1; x >= 0; --x) seq.push_back({x, 2 * i - 2});
    }
  if (kind == 1)
    for (int i = 0; i < w2 / 2; ++i) {
      for (int y = 0; y < h; ++y) seq.push_back({2 * i, y});
      for (int y = h - 1; y >= 0; --y) seq.push_back({2 * i + 1, y});
    }
  if (kind == 3)
    for (int i = w2 / 2; i >= 1; --i) {
      // For w = 9 this starts down column 7, comes back up column 6 and finishes at the top of
      // column 0.
      for (int y = 0; y < h; ++y) seq.push_back({2 * i - 1, y});
      for (int y = h - 1; y >= 0; --y) seq.push_back({2 * i - 2, y});
    }
  if ((kind == 0 || kind == 2) && h % 2)
    for (int x = 0; x < w; ++x) copied->push_back({x, h - 1});
  if ((kind == 1 || kind == 3) && w % 2)
    for (int y = 0; y < h; ++y) copied->push_back({w - 1, y});
  return seq;
}

// One image size and disparity count; the flag picks the padded or the packed volume layout
// together with the matching set of scan functions.
struct ScanCase {
  int w, h, D;
  bool aligned;
};

class SgmScans : public vltest::PathAndParamTest<ScanCase> {};

TEST_P(SgmScans, FourSnakesFollowTheirPaths) {
  const ScanCase c = Param();
  // S is the distance between pixels in the volume: D = 12 gives 64 and D = 66 gives 128 when
  // aligned, and D itself when packed.
  const int S = c.aligned ? (c.D + 63) / 64 * 64 : c.D, n = c.w * c.h;
  std::mt19937 rng(c.w * 100 + c.h);
  std::vector<i16> K(static_cast<size_t>(n) * S);
  for (i16& k : K) k = static_cast<i16>(rng() % 193);
  cv::Mat guide(c.h, c.w, CV_8UC1);
  cv::randu(guide, 0, 256);
  guide(cv::Rect(0, 0, c.w, c.h / 2)).setTo(30);  // flat part: P2 = 100
  std::vector<u8> GH(n), GV(n);
  Sgm_Gradients(guide.data, GH.data(), GV.data(), c.w, c.h, static_cast<i32>(guide.step));
  using Scan = void (*)(const SgmScanRecord*);
  const Scan packed[4] = {Sgm_SnakeRowsTop, Sgm_SnakeColsLeft, Sgm_SnakeRowsBottom, Sgm_SnakeColsRight};
  const Scan alignedScans[4] = {Sgm_SnakeRowsTop_Aligned, Sgm_SnakeColsLeft_Aligned, Sgm_SnakeRowsBottom_Aligned,
                                Sgm_SnakeColsRight_Aligned};
  for (int kind = 0; kind < 4; ++kind) {
    std::vector<i16> L(K.size(), 0);
    SgmScanRecord rec{K.data(), L.data(), GH.data(), GV.data(), c.w, c.h, c.D};
    (c.aligned ? alignedScans : packed)[kind](&rec);
    std::vector<std::pair<int, int>> copied;
    const auto seq = SnakeOrder(kind, c.w, c.h, &copied);
    std::vector<i16> R(K.size(), 0);
    auto at = [&](int x, int y) { return static_cast<size_t>(y * c.w + x) * S; };
    for (size_t i = 0; i < seq.size(); ++i) {
      const auto [x, y] = seq[i];
      if (i == 0) {
        // The first pixel of a path has no predecessor, so its path cost is its matching cost
        // unchanged.
        std::copy(K.begin() + at(x, y), K.begin() + at(x, y) + S, R.begin() + at(x, y));
        continue;
      }
      const auto [px, py] = seq[i - 1];
      // A step's gradient belongs to the left or upper pixel of the two, whichever way the path
      // runs. Taking the smaller coordinate gives the same edge for forward and backward rows.
      const int g = py == y ? std::abs(guide.at<u8>(y, std::min(px, x)) - guide.at<u8>(y, std::min(px, x) + 1))
                            : std::abs(guide.at<u8>(std::min(py, y), x) - guide.at<u8>(std::min(py, y) + 1, x));
      const auto l = RefStep(&R[at(px, py)], &K[at(x, y)], c.D, 20, 100 - std::min(g, 90));
      std::copy(l.begin(), l.end(), R.begin() + at(x, y));
    }
    for (const auto& [x, y] : copied) std::copy(K.begin() + at(x, y), K.begin() + at(x, y) + S, R.begin() + at(x, y));
    // Only the first D entries of a pixel are compared. The padding up to S holds random costs in
    // K and carries no result.
    for (int p = 0; p < n; ++p)
      for (int d = 0; d < c.D; ++d) ASSERT_EQ(L[p * S + d], R[p * S + d]) << "scan " << kind << " pixel " << p;
  }
}

// The sizes cover the leftover lines: 9 x 7 has an odd row and an odd column, 8 x 6 has neither.
// In 1 x 4 the column scans have no pair at all and in 6 x 1 the row scans have none, so there the
// whole volume is copied.
INSTANTIATE_TEST_SUITE_P(Cases, SgmScans,
                         ::testing::Combine(::testing::ValuesIn(vltest::kCpuPaths),
                                            ::testing::Values(ScanCase{9, 7, 12, true}, ScanCase{8, 6, 9, false},
                                                              ScanCase{5, 5, 66, true}, ScanCase{1, 4, 10, false},
                                                              ScanCase{6, 1, 11, true})));

// Lowest total (first on ties), second-lowest and the confidence byte.
void RefSelect(const std::vector<const i16*>& L, int D, u8* disp, u8* conf) {
  int best = 0, bi = 0;
  std::vector<int> T(D);
  for (int d = 0; d < D; ++d) T[d] = W16(W16(L[0][d] + L[1][d]) + W16(L[2][d] + L[3][d]));
  best = T[0];
  for (int d = 1; d < D; ++d)
    if (T[d] < best) best = T[d], bi = d;
  // With D = 1 there is no rival and this start value stays as the second-lowest. A tie for the
  // lowest makes second equal best and the confidence 0.
  int second = 32767;
  for (int d = 0; d < D; ++d)
    if (d != bi) second = std::min(second, T[d]);
  *disp = static_cast<u8>(D - 1 - bi);
  // The small term keeps a lowest total of 0 from dividing by zero. Totals 100 and 140 give a
  // ratio just under 0.4 and a byte of 127; ratios above 0.8 saturate at 255.
  const float cf = static_cast<float>(second - best) / (static_cast<float>(best) + 0.0001f);
  const float v = cf * 255.0f / 0.8f;
  *conf = cf > 0.8f ? 255 : static_cast<u8>(v > 0 ? static_cast<int>(v) : 0);
}

class SgmSelect : public vltest::PathTest {};

TEST_P(SgmSelect, WinnerConfidenceAndTotalsMatchTheRule) {
  std::mt19937 rng(11);
  for (int D : {1, 8, 9, 66, 120})
    for (int w : {5, 12, 23}) {
      const int h = 3, S = (D + 63) / 64 * 64, P = (w + 127) & ~127;
      std::vector<std::vector<i16>> L(4, std::vector<i16>(static_cast<size_t>(w) * h * S));
      for (auto& l : L)
        for (i16& v : l) v = static_cast<i16>(rng() % 50 + (rng() % 7 == 0 ? 2000 : 0));
      std::vector<u8> disp(static_cast<size_t>(P) * h, 0), conf(disp.size(), 0);
      SgmSelectRecord r{{L[0].data(), L[1].data(), L[2].data(), L[3].data()}, w, h, D, disp.data(), conf.data(), 99, 0, h};
      Sgm_SelectWinner_Aligned(&r);
      // The aligned form leaves 0 here instead of a sum of winners; the 99 put in beforehand shows
      // that the field is really written.
      EXPECT_EQ(r.iTotal, 0);
      for (int p = 0; p < w * h; ++p) {
        u8 d, cf;
        RefSelect({&L[0][p * S], &L[1][p * S], &L[2][p * S], &L[3][p * S]}, D, &d, &cf);
        ASSERT_EQ(disp[(p / w) * P + p % w], d) << D << " " << w << " " << p;
        ASSERT_EQ(conf[(p / w) * P + p % w], cf) << D << " " << w << " " << p;
      }
      // Packed: vectors of D, rows of w, and the total of group leaders.
      std::vector<std::vector<i16>> Q(4, std::vector<i16>(static_cast<size_t>(w) * h * D));
      // Drops the padding so both forms see the same costs, D entries per pixel instead of S.
      for (int k = 0; k < 4; ++k)
        for (int p = 0; p < w * h; ++p) std::copy(&L[k][p * S], &L[k][p * S] + D, &Q[k][p * D]);
      std::vector<u8> d2(static_cast<size_t>(w) * h), c2(d2.size());
      SgmSelectRecord q{{Q[0].data(), Q[1].data(), Q[2].data(), Q[3].data()}, w, h, D, d2.data(), c2.data(), 0, 0, h};
      Sgm_SelectWinner(&q);
      int total = 0;
      // Columns covered by whole groups of eight: 0 for w = 5, 8 for w = 12 and 16 for w = 23. The
      // columns after them count singly.
      const int grouped = w < 8 ? 0 : 8 * ((w - 8) / 8) + 8;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          if (x < grouped && x % 8) continue;
          int tmin = 1 << 30;
          const int p = y * w + x;
          for (int dd = 0; dd < D; ++dd)
            tmin = std::min<int>(tmin, W16(W16(Q[0][p * D + dd] + Q[1][p * D + dd]) + W16(Q[2][p * D + dd] + Q[3][p * D + dd])));
          // In a group only the first pixel's minimum counts, taken eight times and capped at the
          // 16-bit limit: 5000 would give 40000 and adds 32767.
          total += x < grouped ? std::min(8 * tmin, 32767) : tmin;
        }
      EXPECT_EQ(q.iTotal, total);
      // The aligned result was already checked against RefSelect, so it serves as the reference
      // here, read with pitch P against packed rows of w.
      for (int p = 0; p < w * h; ++p) ASSERT_EQ(d2[p], disp[(p / w) * P + p % w]);
    }
}

VL_INSTANTIATE_PATHS(SgmSelect);

TEST(SgmSelectValues, ConstantVolumeTiesAndTheLastIndex) {
  const int w = 12, h = 2, D = 20, S = 64, P = 128;
  std::vector<i16> L(static_cast<size_t>(w) * h * S, 5);
  std::vector<u8> disp(P * h), conf(P * h, 9);
  SgmSelectRecord r{{L.data(), L.data(), L.data(), L.data()}, w, h, D, disp.data(), conf.data(), 0, 0, h};
  Sgm_SelectWinner_Aligned(&r);
  EXPECT_EQ(disp[0], D - 1);  // constant: index 0 wins, disparity D - 1
  EXPECT_EQ(conf[0], 0);
  // All four path pointers share this volume, so the total drops to 4 here against 20 at the other
  // indices.
  L[(1 * w + 3) * S + D - 1] = 1;  // lowest at the last index: disparity 0
  Sgm_SelectWinner_Aligned(&r);
  EXPECT_EQ(disp[P + 3], 0);
  EXPECT_GT(conf[P + 3], 0);
  r.iFirstRow = r.iEndRow = 1;  // empty range: total 0, nothing written
  disp[0] = 77;
  Sgm_SelectWinner_Aligned(&r);
  EXPECT_EQ(disp[0], 77);
}

TEST(SgmPenalty, GuideEdgesSetTheLargeJumpPenalty) {
  // One step across a gradient of g: with Lp = (0, 1000, ...) the jump to a
  // far index costs m + P2.
  const int D = 12;
  // At index 6 the neighbours cost 1000 and the matching cost is 0, so the result is the jump
  // penalty alone. Gradients 90, 91 and 255 all give 10 because of the cap.
  std::vector<i16> Lp(D, 1000), K(D, 0), out(D);
  Lp[0] = 0;
  for (int g : {0, 89, 90, 91, 255}) {
    Sgm_PathStep(Lp.data(), K.data(), out.data(), D, SGM_P1, 100 - std::min(g, 90));
    EXPECT_EQ(out[6], 100 - std::min(g, 90)) << g;
  }
  // The gradients themselves.
  const u8 img[6] = {10, 110, 20, 10, 10, 250};  // 3 x 2
  u8 gh[6] = {}, gv[6] = {};
  Sgm_Gradients(img, gh, gv, 3, 2, 3);
  // Differences are absolute and stored at the left or upper pixel: |110 - 10| = 100 and |20 -
  // 110| = 90 along the row, |10 - 110| = 100 and |250 - 20| = 230 down the columns.
  EXPECT_EQ(gh[0], 100);
  EXPECT_EQ(gh[1], 90);
  EXPECT_EQ(gv[1], 100);
  EXPECT_EQ(gv[2], 230);
}

TEST(SgmMatch, DriverReturnsTheScaledTotalAndFailsWithoutMemory) {
  const int w = 10, h = 6, D = 12;
  std::vector<i16> K(static_cast<size_t>(w) * h * D);
  // Index 4 is free at every pixel, so it stays at 0 along all paths and the expected disparity is
  // 12 - 1 - 4 = 7.
  for (size_t i = 0; i < K.size(); ++i) K[i] = static_cast<i16>((i % D) == 4 ? 0 : 40);
  std::vector<u8> guide(w * h, 100), disp(w * h), conf(w * h);
  const i32 r = Sgm_Match(K.data(), w, h, D, guide.data(), disp.data(), conf.data());
  for (u8 d : disp) EXPECT_EQ(d, D - 1 - 4);
  EXPECT_EQ(r, 0);  // every lowest total is 0
  vltest::AllocFailure fail(3);
  // Running out of memory is reported through the same return value as the total, as 10000.
  EXPECT_EQ(Sgm_Match(K.data(), w, h, D, guide.data(), disp.data(), conf.data()), 10000);
}

TEST(SgmBlockWinner, RunningLowestAndTheRightViewEnlargement) {
  DepthEngine e{};
  e.iViewWidth = 8;
  e.iViewHeight = 4;
  e.iReduceCols = e.iReduceRows = 2;
  e.iDispMin = 0;
  e.iDispMax = 3;
  e.iDispCount = 4;
  // Four costs for each of the 4 x 2 blocks, block after block. Ties go to the first index, so 5,
  // 3, 3, 9 yields 1, and here the index itself is returned, not turned round into D - 1 - index.
  const i16 vol[8 * 4] = {5, 3, 3, 9, 1, 2, 3, 4, 7, 7, 7, 7, 9, 8, 1, 1, 4, 4, 4, 0, 2, 9, 9, 9, 6, 5, 4, 3, 0, 0, 0, 0};
  u8 idx[8], conf[8];
  const i32 mean = Sgm_SelectBlockWinner(&e, vol, idx, conf);
  const u8 want[8] = {1, 0, 0, 2, 3, 0, 3, 0};
  for (int b = 0; b < 8; ++b) EXPECT_EQ(idx[b], want[b]) << b;
  // Integer division of the summed minima: 17 / 8 = 2.
  EXPECT_EQ(mean, (3 + 1 + 7 + 1 + 0 + 2 + 3 + 0) / 8);
  // The running second-lowest starts at entry 0 and takes ties.
  EXPECT_EQ(conf[0], 0);
  EXPECT_EQ(conf[4], 255);  // (4 - 0) / 0.0001
  EXPECT_EQ(conf[6], 106);  // (4 - 3) / 3 * 255 / 0.8
  std::vector<u8> map(8 * 4, 0);
  std::vector<i16> work(8 * 4);
  e.pTaskMap = map.data();
  Sgm_RightViewWinnerA(&e, work.data(), vol);
  // Nearest-neighbour enlargement of the 4 x 2 index map.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(map[y * 8 + x], map[(y / 2 * 2) * 8 + (x / 2 * 2)]);
}

}  // namespace
