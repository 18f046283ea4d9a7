// Mask clean-up, colour pruning, face-shape templates and frame-to-frame
// operations: run and component rules on each side of their limits, colour
// pruning against the statistics' own decisions (std::exp, brute-force
// histograms), the templates' fixed geometry and the tracking helpers.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_cleanup.h"
#include "facemask/fm_draw.h"
#include "facemask/fm_shape.h"
#include "support/fixtures.h"

namespace {

struct Bmp {
  FmBitmap* b = nullptr;
  Bmp() = default;
  Bmp(int w, int h, int ch = 1) : b(FmBitmap_Create(0, w, h, 8, ch)) {}
  explicit Bmp(const cv::Mat& m) : Bmp(m.cols, m.rows, m.channels()) {
    for (int y = 0; y < m.rows; ++y) std::memcpy(FmBitmap_Row(b, y), m.ptr(y), m.cols * m.elemSize());
  }
  ~Bmp() { FmBitmap_Release(0, &b); }
  Bmp(const Bmp&) = delete;
  cv::Mat Mat() const {
    return cv::Mat(static_cast<int>(b->lHeight), static_cast<int>(b->lWidth), CV_8UC(static_cast<int>(b->lChannels)),
                   b->pu8Data, static_cast<size_t>(b->lPitch))
        .clone();
  }
};

bool Same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

// Runs above 254 shorter than minRun go, wherever they lie in the row.
TEST(FmCleanup, DropShortRuns) {
  cv::Mat m(3, 30, CV_8UC1, cv::Scalar(0));
  m(cv::Rect(0, 0, 6, 1)).setTo(255);    // 6 at the row's start
  m(cv::Rect(10, 0, 7, 1)).setTo(255);   // 7
  m(cv::Rect(24, 0, 6, 1)).setTo(255);   // 6 at the row's end
  m(cv::Rect(0, 1, 7, 1)).setTo(255);    // 7 at the start
  m(cv::Rect(23, 1, 7, 1)).setTo(255);   // 7 at the end
  m(cv::Rect(5, 2, 10, 1)).setTo(255);
  m.at<u8>(2, 9) = 254;                  // 254 breaks the run: 4 and 5
  Bmp b(m);
  const IntRect face{0, 0, 1, 1};
  ASSERT_EQ(FmMask_DropShortRuns(b.b, &face, 7), FM_OK);
  cv::Mat want = m.clone();
  want(cv::Rect(0, 0, 6, 1)).setTo(0);
  want(cv::Rect(24, 0, 6, 1)).setTo(0);
  want(cv::Rect(5, 2, 4, 1)).setTo(0);
  want(cv::Rect(10, 2, 5, 1)).setTo(0);
  EXPECT_TRUE(Same(b.Mat(), want));
  EXPECT_EQ(FmMask_DropShortRuns(b.b, nullptr, 7), FM_ERR_NULL);
}

// A skin-coloured picture with outliers at growing colour distances, and a
// mask over all of it.
struct SkinScene {
  cv::Mat img, mask;
  SkinScene() : img(24, 24, CV_8UC3), mask(24, 24, CV_8UC1, cv::Scalar(255)) {
    cv::RNG rng(9);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const int k = (y * 24 + x) % 11;  // every eleventh pixel drifts further
        img.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<u8>(120 + rng.uniform(-4, 5) + 6 * k),
                                           cv::saturate_cast<u8>(140 + rng.uniform(-4, 5) - 3 * k),
                                           cv::saturate_cast<u8>(180 + rng.uniform(-4, 5) + 2 * k));
      }
  }
  void Stats(i64 s[6]) const {
    Bmp i(img), m(mask);
    ASSERT_EQ(FmStats_MeanVarInterior(i.b, m.b, 255, s), FM_OK);
  }
};

// Pixels go when the Gaussian likelihood of their colour falls below the
// level's threshold (0.008, 0.015, 0.05, 0.1; none for other levels).
TEST(FmCleanup, PruneGaussianMatchesItsLikelihood) {
  const SkinScene sc;
  i64 s[6];
  sc.Stats(s);
  const float thr[] = {0.0f, 0.008f, 0.015f, 0.05f, 0.1f, 0.0f};
  for (int level = 0; level <= 5; ++level) {
    Bmp i(sc.img), m(sc.mask);
    ASSERT_EQ(FmSkin_PruneGaussian(i.b, m.b, level), FM_OK);
    const cv::Mat out = m.Mat();
    const double k0 = std::trunc(0.2 / (2 * s[3] + 1) * 100000), k1 = std::trunc(2.0 / (2 * s[4] + 1) * 100000),
                 k2 = std::trunc(2.0 / (2 * s[5] + 1) * 100000);
    int bad = 0, removed = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const cv::Vec3b c = sc.img.at<cv::Vec3b>(y, x);
        const double e = (c[0] - s[0]) * (c[0] - s[0]) * k0 + (c[1] - s[1]) * (c[1] - s[1]) * k1 +
                         (c[2] - s[2]) * (c[2] - s[2]) * k2;
        const double p = std::exp(-e * 0.00001);
        if (std::fabs(p - thr[level]) < 1e-3 * thr[level] + 1e-6) continue;  // too close to call
        const bool gone = p < thr[level];
        removed += gone;
        bad += (out.at<u8>(y, x) == 0) != gone;
      }
    EXPECT_EQ(bad, 0) << level;
    if (level == 0 || level == 5) {
      EXPECT_EQ(removed, 0);
    }
    if (level == 4) {
      EXPECT_GT(removed, 0);
    }
  }
}

// Limits per channel: level 0 (8, 4, 4) var ... level 3 (4, 2, 2) var; the
// three-limit form (3, 3, 3); any other level removes every set pixel.
TEST(FmCleanup, PruneByStatsLimits) {
  const SkinScene sc;
  i64 s[6];
  sc.Stats(s);
  const int lim[5][3] = {{8, 4, 4}, {6, 3, 3}, {6, 2, 2}, {4, 2, 2}, {3, 3, 3}};
  for (int level = 0; level <= 5; ++level) {
    Bmp i(sc.img), m(sc.mask);
    ASSERT_EQ(level == 4 ? FmSkin_PruneByStats3(i.b, m.b) : FmSkin_PruneByStats(i.b, m.b, level == 5 ? 7 : level), FM_OK);
    const cv::Mat out = m.Mat();
    int bad = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const cv::Vec3b c = sc.img.at<cv::Vec3b>(y, x);
        bool gone = true;
        if (level < 5) {
          gone = false;
          for (int ch = 0; ch < 3; ++ch) gone |= (c[ch] - s[ch]) * (c[ch] - s[ch]) >= lim[level][ch] * s[3 + ch];
        }
        bad += (out.at<u8>(y, x) == 0) != gone;
      }
    EXPECT_EQ(bad, 0) << level;
  }
  Bmp i(sc.img);
  EXPECT_EQ(FmSkin_PruneByStats(i.b, nullptr, 0), FM_ERR_NULL);
}

// Histogram pruning: a pixel goes when its 8 x 8 x 8-level bin holds less
// than the level's share of the samples (0.004, 0.006, 0.008; the sides
// form 0.008, 0.012, 0.02 and only at x <= xLeft or x >= xRight); growth
// adds unset pixels whose bin holds more than 1 %.
TEST(FmCleanup, HistogramPruningAndGrowth) {
  SkinScene sc;
  // Colours of their own bins, by count: 2, 3 and 4 pixels (shares 0.0035,
  // 0.0052, 0.0069 of 576: each between two thresholds) in the middle; 5
  // and 7 (0.0087, 0.0122) on the left side.
  const struct {
    cv::Vec3b c;
    int n, x;
  } own[] = {{{8, 8, 8}, 2, 10}, {{250, 8, 8}, 3, 11}, {{8, 250, 8}, 4, 12}, {{8, 8, 250}, 5, 1}, {{250, 250, 8}, 7, 2}};
  for (const auto& o : own)
    for (int i = 0; i < o.n; ++i) sc.img.at<cv::Vec3b>(2 + i, o.x) = o.c;
  auto bin = [](const cv::Vec3b& c) { return (c[2] >> 3) * 1024 + (c[1] >> 3) * 32 + (c[0] >> 3); };
  std::vector<int> counts(32768, 0);
  int n = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) ++counts[bin(sc.img.at<cv::Vec3b>(y, x))], ++n;
  const double thr[3] = {0.004, 0.006, 0.008}, side[3] = {0.008, 0.012, 0.02};
  for (int level = 0; level < 3; ++level) {
    Bmp i(sc.img), m(sc.mask), ms(sc.mask);
    ASSERT_EQ(FmSkin_PruneByHistogram(0, i.b, m.b, level), FM_OK);
    ASSERT_EQ(FmSkin_PruneByHistogramSides(0, i.b, ms.b, 5, 18, level), FM_OK);
    const cv::Mat out = m.Mat(), outS = ms.Mat();
    int bad = 0, badS = 0, gone = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const double share = static_cast<double>(counts[bin(sc.img.at<cv::Vec3b>(y, x))]) / n;
        bad += (out.at<u8>(y, x) == 0) != (share < thr[level]);
        gone += share < thr[level];
        badS += (outS.at<u8>(y, x) == 0) != ((x <= 5 || x >= 18) && share < side[level]);
      }
    EXPECT_EQ(bad, 0) << level;
    EXPECT_EQ(badS, 0) << level;
    EXPECT_GT(gone, 0) << level;
  }
  // Growth: the mask holds only the left half; unset pixels whose colour's
  // bin holds more than 1 % of the left half's samples join.
  cv::Mat half(24, 24, CV_8UC1, cv::Scalar(0));
  half(cv::Rect(0, 0, 12, 24)).setTo(255);
  std::vector<int> hc(32768, 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 12; ++x) ++hc[bin(sc.img.at<cv::Vec3b>(y, x))];
  Bmp i(sc.img), m(half);
  ASSERT_EQ(FmSkin_GrowByHistogram(0, i.b, m.b), FM_OK);
  const cv::Mat out = m.Mat();
  int bad = 0, grown = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 12; x < 24; ++x) {
      const bool join = hc[bin(sc.img.at<cv::Vec3b>(y, x))] / 288.0 > 0.01;
      bad += (out.at<u8>(y, x) == 255) != join;
      grown += join;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(grown, 0);
}

// Neck growth: only the rows below the face (to 2h / 3 or the last row,
// exclusive) and its middle half of columns, where the colour is likely.
TEST(FmCleanup, GrowNeckGaussian) {
  cv::Mat img(60, 40, CV_8UC3, cv::Scalar(120, 140, 180)), mask(60, 40, CV_8UC1, cv::Scalar(0));
  cv::RNG rng(3);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 40; ++x)
      img.at<cv::Vec3b>(y, x) = cv::Vec3b(120 + rng.uniform(-3, 4), 140 + rng.uniform(-3, 4), 180 + rng.uniform(-3, 4));
  mask(cv::Rect(8, 5, 24, 24)).setTo(255);
  img(cv::Rect(0, 45, 40, 15)).setTo(cv::Scalar(10, 200, 30));  // not skin below row 45
  img(cv::Rect(14, 40, 12, 5)).setTo(cv::Scalar(131, 140, 180));  // 11 off in one channel: likelihood below 0.015
  const IntRect face{8, 5, 32, 29};  // w 24, h 24: rows 29..44, columns 14..25
  Bmp i(img), m(mask);
  ASSERT_EQ(FmSkin_GrowNeckGaussian(i.b, m.b, 4, &face), FM_OK);
  cv::Mat want = mask.clone();
  want(cv::Rect(14, 29, 12, 11)).setTo(255);
  EXPECT_TRUE(Same(m.Mat(), want));
  Bmp empty(40, 60);
  EXPECT_LT(FmSkin_GrowNeckGaussian(i.b, empty.b, 4, &face), 0);
}

// Components: the kept one gives the left and right edges; without any,
// 0 and the width.
TEST(FmCleanup, KeepCentralComponents) {
  const IntRect face{20, 20, 60, 60};  // w = h = 40
  cv::Mat m(80, 80, CV_8UC1, cv::Scalar(0));
  m(cv::Rect(25, 25, 30, 30)).setTo(255);  // central
  m(cv::Rect(57, 30, 10, 10)).setTo(255);  // left edge 57 > 60 - 4: beside
  m(cv::Rect(10, 22, 10, 3)).setTo(255);   // small and high (centroid row 23 < 25): gone
  Bmp b(m), out(80, 80);
  i64 l = -1, r = -1;
  ASSERT_EQ(FmMask_KeepCentralComponents(0, b.b, &face, out.b, &l, &r), FM_OK);
  EXPECT_EQ(l, 25);
  EXPECT_EQ(r, 54);
  cv::Mat want(80, 80, CV_8UC1, cv::Scalar(0));
  want(cv::Rect(25, 25, 30, 30)).setTo(255);
  EXPECT_TRUE(Same(out.Mat(), want));
  cv::Mat side(80, 80, CV_8UC1, cv::Scalar(0));
  side(cv::Rect(1, 30, 12, 12)).setTo(255);  // right edge 12 < 20 + 4
  Bmp s(side);
  ASSERT_EQ(FmMask_KeepCentralComponents(0, s.b, &face, out.b, &l, &r), FM_OK);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 80);
  Bmp none(80, 80);
  EXPECT_EQ(FmMask_KeepCentralComponents(0, none.b, &face, out.b, &l, &r), FM_ERR_LABEL);
}

// Side components: a component stays only near the face's centre column
// (within 2w / 5), below a third of the plane and starting above top + h / 5
// (the face's own region starts there or higher); one mostly outside the
// columns x0..x1 (95 % or less inside) goes.
TEST(FmCleanup, FilterSideComponents) {
  const IntRect face{20, 20, 60, 60};  // centre 40, 2w/5 = 16, top + h/5 = 28
  cv::Mat m(80, 80, CV_8UC1, cv::Scalar(0)), grey(80, 80, CV_8UC1, cv::Scalar(100));
  m(cv::Rect(30, 24, 13, 26)).setTo(255);  // the face: kept
  m(cv::Rect(2, 22, 10, 10)).setTo(255);   // centroid 6: 34 from the centre
  m(cv::Rect(46, 28, 7, 10)).setTo(255);   // starts at row 28 = top + h / 5: not above it
  m(cv::Rect(60, 10, 10, 10)).setTo(255);  // centroid 64: 24 from the centre
  Bmp b(m), g(grey), out(80, 80);
  ASSERT_EQ(FmMask_FilterSideComponents(0, b.b, g.b, &face, out.b, 28, 52), FM_OK);
  cv::Mat want(80, 80, CV_8UC1, cv::Scalar(0));
  want(cv::Rect(30, 24, 13, 26)).setTo(255);
  EXPECT_TRUE(Same(out.Mat(), want));
  // One row higher it starts above top + h / 5 and stays.
  cv::Mat m1 = m.clone();
  m1(cv::Rect(46, 27, 7, 1)).setTo(255);
  Bmp b1(m1), out1(80, 80);
  ASSERT_EQ(FmMask_FilterSideComponents(0, b1.b, g.b, &face, out1.b, 28, 53), FM_OK);
  EXPECT_EQ(cv::countNonZero(out1.Mat()(cv::Rect(46, 27, 7, 11))), 77);
  // Columns 31..50: 19 of the face's 20 columns inside (0.95): gone.
  cv::Mat m2(80, 80, CV_8UC1, cv::Scalar(0));
  m2(cv::Rect(30, 24, 20, 26)).setTo(255);
  Bmp b2(m2), out2(80, 80);
  ASSERT_EQ(FmMask_FilterSideComponents(0, b2.b, g.b, &face, out2.b, 31, 50), FM_OK);
  EXPECT_EQ(cv::countNonZero(out2.Mat()), 0);
  Bmp none(80, 80);
  EXPECT_EQ(FmMask_FilterSideComponents(0, none.b, g.b, &face, out.b, 28, 52), FM_ERR_LABEL);
}

// Growth above the head (a row much wider than the rows below it) is cut,
// and near the top of the face short runs go.
TEST(FmCleanup, TrimAboveHead) {
  const IntRect face{30, 40, 70, 90};  // w 40, h 50: scan from row 46 up
  cv::Mat m(100, 100, CV_8UC1, cv::Scalar(0));
  m(cv::Rect(35, 20, 30, 70)).setTo(255);  // the head: 29 wide
  m(cv::Rect(5, 10, 90, 10)).setTo(255);   // a wide band above it
  m(cv::Rect(10, 30, 5, 1)).setTo(255);    // a short run (5 < w / 6 = 6) near the top
  Bmp b(m), out(100, 100);
  ASSERT_EQ(FmMask_TrimAboveHead(b.b, &face, out.b), FM_OK);
  const cv::Mat o = out.Mat();
  EXPECT_EQ(cv::countNonZero(o(cv::Rect(0, 0, 100, 18))), 0);
  EXPECT_EQ(cv::countNonZero(o(cv::Rect(35, 22, 30, 60))), 30 * 60);
  EXPECT_EQ(cv::countNonZero(o(cv::Rect(10, 30, 5, 1))), 0);
  EXPECT_EQ(FmMask_TrimAboveHead(nullptr, &face, out.b), FM_ERR_ARG);
}

// A dark gap in a face column becomes a ramp from the value below it up to
// the value above it; a gap still open at the column's end stays.
TEST(FmCleanup, BridgeColumnGaps) {
  const IntRect face{0, 0, 40, 80};  // columns 4..35, rows 10..39
  cv::Mat m(80, 40, CV_8UC1, cv::Scalar(200));
  m(cv::Rect(10, 22, 1, 6)).setTo(0);   // opens at row 22 (12 rows below the start), closes at 28
  m.at<u8>(28, 10) = 250;
  m(cv::Rect(20, 30, 1, 10)).setTo(0);  // reaches row 39: never closes
  Bmp b(m);
  ASSERT_EQ(FmMask_BridgeColumnGaps(b.b, &face), FM_OK);
  const cv::Mat o = b.Mat();
  // Top value: two rows above the opening (200); closing value: the row just
  // above the closing pixel... the ramp runs from the closing pixel's value.
  for (int y = 22; y < 28; ++y) EXPECT_GT(o.at<u8>(y, 10), 127) << y;
  EXPECT_EQ(o.at<u8>(35, 20), 0);
  EXPECT_EQ(o.at<u8>(20, 30), 200);
}

// The template from the box (0, 0, 100, 100): top 40, bottom 85, left 16,
// right 85; rows 40..48 filled in columns 27..74, the parabola over rows
// 49..84, outRect (27, 40, 74, 85).
TEST(FmShape, FaceTemplateFromBox) {
  Bmp m(120, 120);
  i32 r[4] = {};
  const IntRect box{0, 0, 100, 100};
  ASSERT_EQ(FmShape_FaceTemplateFromBox(&box, m.b, r), FM_OK);
  EXPECT_TRUE(r[0] == 27 && r[1] == 40 && r[2] == 74 && r[3] == 85);
  const cv::Mat o = m.Mat();
  EXPECT_EQ(cv::countNonZero(o(cv::Rect(27, 40, 48, 9))), 48 * 9);
  EXPECT_EQ(cv::countNonZero(o.row(39)), 0);
  EXPECT_EQ(cv::countNonZero(o.col(26)), 0);
  EXPECT_EQ(cv::countNonZero(o.col(75)), 0);
  EXPECT_EQ(cv::countNonZero(o.row(85)), 0);
  // The parabola narrows toward the bottom and reaches it at the centre.
  EXPECT_EQ(o.at<u8>(84, 50), 255);
  EXPECT_EQ(o.at<u8>(84, 30), 0);
  EXPECT_LT(cv::countNonZero(o.row(80)), cv::countNonZero(o.row(55)));
  // From the rule: (y - 85) 65536 <= k (x - 50)^2, k = trunc(65536 (40 - 85) / 34^2).
  const int k = static_cast<int>(65536.0f * (40 - 85) / static_cast<float>((16 - 50) * (16 - 50)));
  int bad = 0;
  for (int y = 49; y < 85; ++y)
    for (int x = 27; x <= 74; ++x) bad += (o.at<u8>(y, x) == 255) != ((y - 85) * 65536 <= k * (x - 50) * (x - 50));
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(FmShape_FaceTemplateFromBox(nullptr, m.b, r), FM_ERR_NULL);
}

// A box whose centre column is its left column (right - left below 2) has
// no slope: only the band is drawn. Two pixels wide it has one.
TEST(FmShape, NarrowTemplateDrawsOnlyTheBand) {
  {
    Bmp m(20, 40);
    i32 r[4] = {};
    FmShape_FaceTemplate(10, 30, 5, 7, m.b, r);
    EXPECT_GT(cv::countNonZero(m.Mat()(cv::Rect(0, 14, 20, 16))), 0);
  }
  for (int width : {0, 1}) {
    Bmp m(20, 40);
    i32 r[4] = {};
    FmShape_FaceTemplate(10, 30, 5, 5 + width, m.b, r);
    const cv::Mat o = m.Mat();
    const int x0 = 5 + width / 6, x1 = 5 + width - width / 6;
    EXPECT_EQ(cv::countNonZero(o(cv::Rect(x0, 10, x1 - x0 + 1, 4))), (x1 - x0 + 1) * 4) << width;
    EXPECT_EQ(cv::countNonZero(o), (x1 - x0 + 1) * 4) << width;
  }
}

// The fit on a skin mask that is all skin: every edge scan stops at once and
// the clamps decide: left W / 8 .. right 7W / 8 pushed to 3W / 5 apart at
// most, top 0.3 H, bottom 9H / 10.
TEST(FmShape, FitFaceBoxClamps) {
  const int W = 80, H = 100;
  cv::Mat skin(H, W, CV_8UC1, cv::Scalar(255));
  Bmp s(skin), m(W, H);
  i32 r[4] = {};
  const IntRect base{0, 0, W, H};
  FmShape_FitFaceBox(&base, s.b, m.b, r);
  EXPECT_EQ(r[1], 30);   // T = 0.3 H
  EXPECT_EQ(r[3], 90);   // B = 9H / 10... the scan of non-skin shares stops at once: y = H - 2 -> clamp
  EXPECT_GT(cv::countNonZero(m.Mat()), 0);
  // Offset by the base box.
  Bmp m2(W + 20, H + 20);
  const IntRect moved{10, 20, W + 10, H + 20};
  i32 r2[4] = {};
  FmShape_FitFaceBox(&moved, s.b, m2.b, r2);
  EXPECT_EQ(r2[1], r[1] + 20);
  EXPECT_EQ(r2[3], r[3] + 20);
}

// The eye-to-chin shape needs the box strictly inside the image.
TEST(FmShape, EyeToChinBox) {
  cv::Mat img(60, 60, CV_8UC3, cv::Scalar(120, 140, 180));
  Bmp i(img), m(60, 60);
  std::vector<i32> p(32);
  auto set = [&](int k, int x, int y) { p[2 * k] = x, p[2 * k + 1] = y; };
  set(0, 15, 25), set(1, 18, 22), set(2, 22, 22), set(3, 25, 25), set(4, 35, 25), set(5, 38, 22), set(6, 42, 22),
      set(7, 45, 25), set(8, 25, 42), set(9, 30, 40), set(10, 35, 42), set(11, 30, 44), set(12, 12, 32), set(13, 48, 32),
      set(14, 30, 52), set(15, 30, 35);
  i32 r[4] = {};
  const IntRect ok{5, 5, 59, 59}, wide{5, 5, 60, 59};
  ASSERT_EQ(FmShape_EyeToChin(i.b, m.b, &ok, p.data(), r), FM_OK);
  EXPECT_GT(cv::countNonZero(m.Mat()), 100);
  EXPECT_EQ(r[3], 52);
  EXPECT_EQ(FmShape_EyeToChin(i.b, m.b, &wide, p.data(), r), FM_ERR_ARG);
  EXPECT_EQ(FmShape_EyeToChin(i.b, m.b, &ok, nullptr, r), FM_ERR_NULL);
}

TEST(FmShape, JawContour) {
  cv::Mat img(60, 60, CV_8UC3, cv::Scalar(120, 140, 180));
  Bmp i(img), m(60, 60);
  std::vector<i32> c(38);
  for (int k = 0; k <= 18; ++k) {
    const double t = M_PI * k / 18;
    c[2 * k] = static_cast<i32>(30 - 20 * std::cos(t));
    c[2 * k + 1] = static_cast<i32>(20 + 25 * std::sin(t));
  }
  const FmFaceGeom face{IntRect{10, 10, 50, 50}, 0, 0, nullptr};
  i32 r[4] = {};
  ASSERT_EQ(FmShape_JawContour(0, i.b, m.b, &face, c.data(), r), FM_OK);
  // Points moved in by a twentieth of their span each: 0 and 18 from 10 and 50
  // to 12 and 48.
  EXPECT_EQ(c[0], 12);
  EXPECT_EQ(c[36], 48);
  EXPECT_TRUE(r[0] == c[2] && r[1] == c[3] && r[2] == c[34] && r[3] == c[19]);
  const cv::Mat o = m.Mat();
  EXPECT_EQ(o.at<u8>(30, 30), 255);
  EXPECT_EQ(o.at<u8>(50, 30), 0);
  EXPECT_EQ(FmShape_JawContour(0, i.b, m.b, nullptr, c.data(), r), FM_ERR_NULL);
}

// Frame to frame: the previous mask moved onto the current subject's
// column; lost parts restored only when small and inside; an empty previous
// mask changes nothing.
TEST(FmTrack, ShiftRestoreAndRefine) {
  cv::Mat prev(40, 60, CV_8UC1, cv::Scalar(0)), cur(40, 60, CV_8UC1, cv::Scalar(0));
  prev(cv::Rect(10, 10, 11, 20)).setTo(200);  // centre column 15
  cur(cv::Rect(30, 10, 11, 20)).setTo(255);   // mean column 35
  Bmp P(prev), C(cur);
  const i32 rect[4] = {0, 0, 60, 40};
  FmBitmap* shifted = FmTrack_ShiftMask(0, rect, C.b, P.b);
  ASSERT_NE(shifted, nullptr);
  Bmp S;
  S.b = shifted;
  const cv::Mat s = S.Mat();
  EXPECT_EQ(s.at<u8>(20, 12), 255);  // cur at column 12 + 20
  EXPECT_EQ(s.at<u8>(5, 12), 0);
  // Restore: a small piece lost inside the subject's box comes back.
  cv::Mat before(40, 60, CV_8UC1, cv::Scalar(0));
  before(cv::Rect(20, 5, 20, 30)).setTo(255);
  cv::Mat after = before.clone();
  after(cv::Rect(26, 15, 6, 6)).setTo(0);  // lost: 36 pixels, box inside
  Bmp B(before), A(after);
  ASSERT_EQ(FmTrack_RestoreLost(0, B.b, A.b), FM_OK);
  EXPECT_TRUE(Same(A.Mat(), before));
  Bmp empty(60, 40), A2(after);
  ASSERT_EQ(FmTrack_RestoreLost(0, empty.b, A2.b), FM_OK);
  EXPECT_TRUE(Same(A2.Mat(), after));
  // Refine: erosion then colour pruning keep a subset of the source.
  cv::Mat bgr(40, 60, CV_8UC3);
  cv::RNG rng(2);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(90 + rng.uniform(-6, 7), 120 + rng.uniform(-6, 7), 170 + rng.uniform(-6, 7));
  Bmp G(bgr), out(60, 40);
  ASSERT_EQ(FmTrack_RefineByColour(0, G.b, B.b, out.b), FM_OK);
  const cv::Mat ro = out.Mat();
  EXPECT_EQ(cv::countNonZero(ro & ~before), 0);
  EXPECT_GT(cv::countNonZero(ro), 0);
  EXPECT_LT(cv::countNonZero(ro), cv::countNonZero(before));
  FmWorkTables t{};
  ASSERT_EQ(FmWorkTables_Alloc(0, &t), FM_OK);
  t.pTable[0][32767] = t.pTable[1][0] = 1;
  FmWorkTables_Free(0, &t);
  EXPECT_EQ(t.pTable[0], nullptr);
  {
    vltest::AllocFailure fail(2);
    EXPECT_EQ(FmWorkTables_Alloc(0, &t), FM_ERR_NO_MEMORY);
  }
  EXPECT_EQ(t.pTable[0], nullptr);
}

}  // namespace
