// The rules inside the model estimation, each on constructed input against
// values worked out from the rule: the displacement clustering (peak, ratio,
// minimum shift, spread and window clamps), the grid thinning, the pair and
// distance filters, the start and the decisions of the scale search, and the
// acceptance of a fit.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "calib/eprt_model.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// Tracked points whose displacements prev - next are (dx[i], dy[i]).
struct Tracks {
  std::vector<cv::Point2f> prev, next;
  std::vector<u8> status;
  void Add(float dx, float dy, u8 st = 1) {
    const float x = 100.0f + 3.0f * static_cast<float>(prev.size() % 50), y = 80.0f + static_cast<float>(prev.size() / 50);
    prev.emplace_back(x, y);
    next.emplace_back(x - dx, y - dy);
    status.push_back(st);
  }
  EprtShiftPlan Plan() const {
    EprtShiftPlan p;
    Eprt_PlanShift(prev.data(), next.data(), status.data(), static_cast<i32>(prev.size()), &p);
    return p;
  }
};

// Largest count of the displacements (bins trunc(d + 128)) and its first bin.
void PeakOf(const std::vector<int>& bins, int* arg, int* count) {
  std::map<int, int> h;
  for (int b : bins) ++h[b];
  *count = 0;
  for (const auto& kv : h)
    if (kv.second > *count) {
      *count = kv.second;
      *arg = kv.first;
    }
}

// The second tracking's view: what a copy padded by edge replication and cut
// at the shift gives (OpenCV), for shifts inside the view, as wide as it and
// beyond, on rows with a pitch longer than the view, without a pool and on
// pools.
TEST(EprtShiftedView, ReplicatedCopyCutAtTheShift) {
  for (cv::Size sz : {cv::Size(1, 1), cv::Size(7, 5), cv::Size(203, 151)}) {
    cv::Mat buf(sz.height, sz.width + 9, CV_8UC1);
    cv::randu(buf, 0, 256);
    // A header over the rows, as the estimation makes (not a view into a
    // larger matrix, whose neighbours the padding would take).
    const cv::Mat v2(sz, CV_8UC1, buf.data, buf.step[0]);
    const i32 shifts[] = {0, 1, -1, 5, -6, sz.width - 1, -sz.width, sz.width + 3, -(sz.height + 2)};
    for (i32 sx : shifts) {
      for (i32 sy : shifts) {
        const i32 pad = std::max(std::abs(sx), std::abs(sy));
        cv::Mat padded, ref(sz, CV_8UC1);
        cv::copyMakeBorder(v2, padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
        padded(cv::Rect(pad - sx, pad - sy, sz.width, sz.height)).copyTo(ref);
        for (u32 threads : {0u, 3u}) {
          vltest::ScopedPool pool(threads);
          std::vector<u8> out(sz.area(), 7);  // exact size: an overrun shows under ASan
          cv::Mat V(sz, CV_8UC1, out.data());
          Eprt_ShiftedView(pool.get(), v2, sx, sy, &V);
          ASSERT_EQ(cv::countNonZero(V != ref), 0) << sz << " shift " << sx << "," << sy << " threads " << threads;
        }
      }
    }
  }
}

TEST(EprtShiftPlan, PeakRatioAgainstTheDoubleLimit) {
  // 25 bins of 5 points each: 5 / 125 in single precision is below 0.04.
  for (int n : {125, 124}) {
    Tracks t;
    std::vector<int> bx, by;
    for (int i = 0; i < n; ++i) {
      t.Add(static_cast<float>(i / 5) - 12.0f, static_cast<float>(i % 25) - 12.0f);
      bx.push_back(128 + i / 5 - 12);
      by.push_back(128 + i % 25 - 12);
    }
    const EprtShiftPlan p = t.Plan();
    int ax, cx, ay, cy;
    PeakOf(bx, &ax, &cx);
    PeakOf(by, &ay, &cy);
    EXPECT_EQ(p.counted, n);
    EXPECT_EQ(p.argX, ax);
    EXPECT_EQ(p.peakX, cx);
    EXPECT_EQ(p.argY, ay);
    EXPECT_EQ(p.peakY, cy);
    EXPECT_EQ(cx, 5);
    EXPECT_EQ(p.peaked, n == 124) << n;  // 5 / 124 = 0.0403
  }
  // Each axis at the limit on its own (the other one clearly peaked).
  for (int axis = 0; axis < 2; ++axis) {
    Tracks t;
    for (int i = 0; i < 125; ++i) {
      const float spread = static_cast<float>(i / 5) - 12.0f;
      t.Add(axis == 0 ? spread : 3.0f, axis == 0 ? 3.0f : spread);
    }
    EXPECT_FALSE(t.Plan().peaked) << axis;
  }
  // A ratio far above 0.04 with fewer than 5 points in the peak is not peaked.
  Tracks few;
  for (int i = 0; i < 16; ++i) few.Add(static_cast<float>(i % 4), 0.0f);
  EXPECT_FALSE(few.Plan().peaked);
  // Lost points and displacements beyond +-128 are not counted.
  Tracks far;
  for (int i = 0; i < 30; ++i) far.Add(1.0f, 1.0f);
  far.Add(200.0f, 0.0f);
  far.Add(0.0f, -129.5f);
  far.Add(1.0f, 1.0f, 0);
  EXPECT_EQ(far.Plan().counted, 30);
}

TEST(EprtShiftPlan, FirstBinOfTheLargestCountIsThePeak) {
  Tracks t;
  for (int i = 0; i < 10; ++i) t.Add(-3.0f, 2.0f);
  for (int i = 0; i < 10; ++i) t.Add(6.0f, 2.0f);  // as many: the first (lower) bin wins
  const EprtShiftPlan p = t.Plan();
  EXPECT_EQ(p.argX, 125);
  EXPECT_EQ(p.peakX, 10);
}

// shiftX keeps at least 5 pixels (the sign of the peak's side); shiftY has no
// minimum.
TEST(EprtShiftPlan, HorizontalShiftOfAtLeastFive) {
  struct Case {
    float dx, dy;
    i32 shiftX, shiftY;
  } cases[] = {{2, 2, 5, 2}, {-2, -2, -5, -2}, {0, 0, 5, 0}, {-0.5f, 0, -5, 0}, {0.5f, 0, 5, 0}, {-1, 0, -5, 0},
               {4.9f, 3, 5, 3}, {5, -7, 5, -7}, {-5, 1, -5, 1}, {7, 0, 7, 0}, {-9.5f, 4, -10, 4}};
  for (const Case& c : cases) {
    Tracks t;
    for (int i = 0; i < 40; ++i) t.Add(c.dx, c.dy);
    const EprtShiftPlan p = t.Plan();
    ASSERT_TRUE(p.peaked);
    EXPECT_EQ(p.shiftX, c.shiftX) << c.dx;
    EXPECT_EQ(p.shiftY, c.shiftY) << c.dy;
  }
}

// The spread (first bins from either end past 5 % of the counts) and the
// second window: width (range / 4) | 1 in 11 .. 21, height in 9 .. 11.
TEST(EprtShiftPlan, SpreadAndWindowClamps) {
  struct Case {
    int tailX, tailY;
    i32 range, width, height;
  } cases[] = {{40, 0, 40, 11, 9},  {100, 0, 100, 21, 9}, {60, 0, 60, 15, 9},  {20, 0, 20, 11, 9},
               {84, 0, 84, 21, 9},  {83, 0, 83, 21, 9},   {0, 44, 44, 11, 11}, {0, 36, 36, 11, 9},
               {0, 40, 40, 11, 11}, {0, 120, 120, 11, 11}};
  for (const Case& c : cases) {
    // 80 points at 0, 10 at -tail and 10 at +tail: T = (50 * 100 + 500) / 1000 = 5.
    Tracks t;
    for (int i = 0; i < 80; ++i) t.Add(0.0f, 0.0f);
    for (int i = 0; i < 10; ++i) t.Add(static_cast<float>(-c.tailX), static_cast<float>(-c.tailY));
    for (int i = 0; i < 10; ++i) t.Add(static_cast<float>(c.tailX), static_cast<float>(c.tailY));
    const EprtShiftPlan p = t.Plan();
    ASSERT_TRUE(p.peaked);
    const i32 range = c.tailX ? p.rangeX : p.rangeY;
    EXPECT_EQ(range, c.range) << c.tailX << "," << c.tailY;
    const int w = std::min(std::max(((c.tailX) / 4) | 1, 11), 21), h = std::min(std::max(((c.tailY) / 4) | 1, 9), 11);
    EXPECT_EQ(p.winWidth, c.width) << c.tailX;
    EXPECT_EQ(p.winHeight, c.height) << c.tailY;
    EXPECT_EQ(p.winWidth, w);
    EXPECT_EQ(p.winHeight, h);
  }
  // 110 points: T = (50 * 110 + 500) / 1000 = 6 (rounded), so tails of 6
  // points are not past it.
  {
    Tracks r;
    for (int i = 0; i < 98; ++i) r.Add(0.0f, 0.0f);
    for (int i = 0; i < 6; ++i) r.Add(-60.0f, 0.0f);
    for (int i = 0; i < 6; ++i) r.Add(60.0f, 0.0f);
    EXPECT_EQ(r.Plan().rangeX, 0);
  }
  // Tails of 5 points each are not past T = 5: the range is the peak's.
  Tracks t;
  for (int i = 0; i < 90; ++i) t.Add(0.0f, 0.0f);
  for (int i = 0; i < 5; ++i) t.Add(-60.0f, 0.0f);
  for (int i = 0; i < 5; ++i) t.Add(60.0f, 0.0f);
  EXPECT_EQ(t.Plan().rangeX, 0);
}

EprtFeaturePoint Pt(float x, float y, float r) {
  EprtFeaturePoint p{};
  p.x = x;
  p.y = y;
  p.response = r;
  return p;
}

// The border filter and the thinning to the 20 strongest points of a cell
// (cells of 100 x 100 in a 600 x 600 view, row by row).
TEST(EprtThin, BorderAndTwentyStrongestPerCell) {
  std::vector<EprtFeaturePoint> pts;
  // Cell (0, 0): 21 points, responses in no order.
  for (int i = 0; i < 21; ++i) pts.push_back(Pt(20.0f + 3 * i, 30.0f, static_cast<float>((i * 8) % 21 + 1)));
  // Cell (1, 0): exactly 20 points, kept in their order.
  for (int i = 0; i < 20; ++i) pts.push_back(Pt(120.0f + 3 * i, 40.0f, static_cast<float>(50 - (i * 3) % 20)));
  // Cell (0, 1) lies below: it comes after the whole first row of cells.
  pts.push_back(Pt(50.0f, 150.0f, 99.0f));
  // Cell (5, 0): the last column reaches x < 600.
  pts.push_back(Pt(590.0f, 20.0f, 5.0f));
  // Border: rounded coordinates must lie in 10 .. 590.
  pts.push_back(Pt(9.4f, 300.0f, 1000.0f));   // X = 9: out
  pts.push_back(Pt(9.5f, 300.0f, 1001.0f));   // X = 10: in
  pts.push_back(Pt(590.4f, 300.0f, 1002.0f)); // X = 590: in
  pts.push_back(Pt(590.5f, 300.0f, 1003.0f)); // X = 591: out
  pts.push_back(Pt(300.0f, 9.0f, 1004.0f));   // out
  std::vector<EprtFeaturePoint> det = pts;
  i32 n = static_cast<i32>(det.size());
  ASSERT_EQ(Eprt_ThinFeatures(0, det.data(), &n, 600, 600), EPRT_OK);
  // The reference: cells in row order; a cell of more than 20 keeps its 20
  // largest responses, strongest first (all distinct here).
  std::vector<EprtFeaturePoint> ref;
  for (int gy = 0; gy < 6; ++gy)
    for (int gx = 0; gx < 6; ++gx) {
      std::vector<EprtFeaturePoint> cell;
      for (const auto& p : pts) {
        const int X = static_cast<int>(p.x + 0.5f), Y = static_cast<int>(p.y + 0.5f);
        if (X < 10 || X > 590 || Y < 10 || Y > 590) continue;
        if (p.x >= gx * 100 && p.x < (gx == 5 ? 600 : (gx + 1) * 100) && p.y >= gy * 100 &&
            p.y < (gy == 5 ? 600 : (gy + 1) * 100))
          cell.push_back(p);
      }
      if (cell.size() > 20) {
        std::sort(cell.begin(), cell.end(), [](const auto& a, const auto& b) { return a.response > b.response; });
        cell.resize(20);
      }
      ref.insert(ref.end(), cell.begin(), cell.end());
    }
  ASSERT_EQ(n, static_cast<i32>(ref.size()));
  for (i32 i = 0; i < n; ++i) {
    EXPECT_EQ(det[i].x, ref[i].x) << i;
    EXPECT_EQ(det[i].y, ref[i].y) << i;
    EXPECT_EQ(det[i].response, ref[i].response) << i;
  }
  EXPECT_EQ(n, 20 + 20 + 1 + 1 + 2);
  // Cells of even width: a 605-pixel view has cells of 100, the last to 605.
  std::vector<EprtFeaturePoint> edge = {Pt(599.0f, 50.0f, 1.0f), Pt(500.0f, 50.0f, 2.0f)};
  i32 m = 2;
  ASSERT_EQ(Eprt_ThinFeatures(0, edge.data(), &m, 610, 600), EPRT_OK);
  ASSERT_EQ(m, 2);
  EXPECT_EQ(edge[0].x, 599.0f);  // same cell (5, 0), kept in order
}

// A view 1 of value 100 with zero pixels where a test asks.
cv::Mat View(int w, int h) { return cv::Mat(h, w, CV_8UC1, cv::Scalar(100)); }

TrackedPair Pair(float x1, float y1, float x2, float y2, u8 st = 1) { return {{x1, y1, x2, y2}, st}; }

// The pair filter: |dy| below twice the mean |dy| of the pairs with status.
TEST(EprtFilterPairs, VerticalOffsetBelowTwiceTheMean) {
  cv::Mat v = View(200, 150);
  // |dy| = 1, 1, 1, 3: the mean is 1.5, so 3 (exactly twice) is dropped; the
  // lost pair's offset of 40 does not count towards the mean.
  std::vector<TrackedPair> pairs = {Pair(50, 50, 40, 51), Pair(60, 60, 50, 59), Pair(70, 70, 60, 71),
                                    Pair(80, 80, 70, 83), Pair(90, 90, 80, 130, 0)};
  std::vector<PointPair> out(pairs.size());
  i32 m = -1;
  ASSERT_EQ(Eprt_FilterPairs(pairs.data(), static_cast<i32>(pairs.size()), v.data, static_cast<i32>(v.step), 200, 150,
                             out.data(), &m),
            EPRT_OK);
  ASSERT_EQ(m, 3);
  EXPECT_EQ(out[2].x1, 70.0f);
  // Just below twice the mean is kept.
  pairs[3] = Pair(80, 80, 70, 82.99f);
  ASSERT_EQ(Eprt_FilterPairs(pairs.data(), 4, v.data, static_cast<i32>(v.step), 200, 150, out.data(), &m), EPRT_OK);
  EXPECT_EQ(m, 4);
  // No pair with status: nothing to fit.
  std::vector<TrackedPair> lost = {Pair(50, 50, 40, 51, 0)};
  EXPECT_EQ(Eprt_FilterPairs(lost.data(), 1, v.data, static_cast<i32>(v.step), 200, 150, out.data(), &m), EPRT_NO_FIT);
  EXPECT_EQ(Eprt_FilterPairs(nullptr, 0, v.data, static_cast<i32>(v.step), 200, 150, out.data(), &m), EPRT_NO_FIT);
}

TEST(EprtFilterPairs, ViewAndZeroPixelRules) {
  cv::Mat v = View(200, 150);
  v.at<u8>(41, 120) = 0;   // under view 2's point of pair 1
  v.at<u8>(102, 62) = 0;   // in pair 2's 5 x 5 window (2 right, 2 down)
  v.at<u8>(100, 143) = 0;  // just outside pair 3's window
  v.at<u8>(118, 98) = 0;   // in pair 8's window (2 left, 2 up)
  v.at<u8>(127, 177) = 0;  // just outside pair 9's window (3 left, 3 up)
  // Every pair 1 row apart vertically (the mean): all pass the offset rule.
  std::vector<TrackedPair> pairs = {
      Pair(30, 30, 30.4f, 31),    // kept
      Pair(100, 40, 119.6f, 41),  // B rounds to (120, 41), a zero pixel: dropped
      Pair(60, 100, 55, 101),     // A's window holds a zero: dropped
      Pair(140, 100, 130, 101),   // window up to column 142: kept
      Pair(50, 20, 199.5f, 21),   // B rounds to column 200, outside: dropped
      Pair(50, 20, -0.6f, 21),    // B rounds to column 0 (truncation of -0.1): kept
      Pair(2, 1, 5, 2),           // window clipped to the image: kept
      Pair(100, 120, 95, 121),    // a zero 2 left and 2 up: dropped
      Pair(180, 130, 175, 131),   // kept
  };
  std::vector<PointPair> out(pairs.size());
  i32 m = -1;
  ASSERT_EQ(Eprt_FilterPairs(pairs.data(), static_cast<i32>(pairs.size()), v.data, static_cast<i32>(v.step), 200, 150,
                             out.data(), &m),
            EPRT_OK);
  ASSERT_EQ(m, 5);
  EXPECT_EQ(out[0].x1, 30.0f);
  EXPECT_EQ(out[1].x1, 140.0f);
  EXPECT_EQ(out[2].x2, -0.6f);
  EXPECT_EQ(out[3].x1, 2.0f);
  EXPECT_EQ(out[4].x1, 180.0f);
}

// The distance filter: squared displacement at most 2 maxShift^2; 8 pairs
// left end the estimation, 9 go on.
TEST(EprtDistanceFilter, EightPairsAreTooFewNineGoOn) {
  std::vector<PointPair> pairs;
  for (int i = 0; i < 8; ++i) pairs.push_back({100.0f + i, 50, 90.0f + i, 50});
  pairs.push_back({0, 0, 10, 10});     // 200 = 2 * 10^2: in
  pairs.push_back({0, 0, 10, 10.5f});  // beyond: out
  std::vector<PointPair> out(pairs.size());
  i32 n = -1;
  EXPECT_EQ(Eprt_DistanceFilter(pairs.data(), 10, 10, out.data(), &n), EPRT_OK);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(out[8].x2, 10.0f);
  EXPECT_EQ(Eprt_DistanceFilter(pairs.data(), 8, 10, out.data(), &n), EPRT_NO_FIT);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(Eprt_DistanceFilter(pairs.data(), 10, 9, out.data(), &n), EPRT_NO_FIT);  // 200 > 162: 8 left
}

// The start of the scale search: mean ratio of vertical distances, capped.
TEST(EprtVerticalScale, MeanRatioCappedAt108) {
  for (double ratio : {0.9, 1.0, 1.05, 1.08, 1.2}) {
    std::vector<PointPair> inl;
    for (int i = 0; i < 12; ++i) {
      const float y1 = 20.0f + 17.0f * i;
      inl.push_back({30.0f + i, y1, 25.0f + i, static_cast<float>(5.0 + y1 / ratio)});
    }
    // The reference from the rule: partners 15 to 31 rows away in view 1.
    double sum = 0;
    int with = 0;
    for (size_t i = 0; i < inl.size(); ++i) {
      double s = 0;
      int c = 0;
      for (size_t j = 0; j < inl.size(); ++j) {
        const double da = std::fabs(static_cast<double>(inl[j].y1) - inl[i].y1);
        const double db = std::fabs(static_cast<double>(inl[i].y2) - inl[j].y2);
        if (i != j && da >= 15 && da <= 31 && db >= 1e-5) {
          s += da / db;
          ++c;
        }
      }
      if (c) {
        sum += s / c;
        ++with;
      }
    }
    const double expect = std::min(sum / with, 1.08);
    EXPECT_NEAR(Eprt_VerticalScale(inl.data(), static_cast<i32>(inl.size())), expect, 1e-5) << ratio;
    if (ratio > 1.08) {
      EXPECT_EQ(Eprt_VerticalScale(inl.data(), static_cast<i32>(inl.size())), static_cast<f32>(1.08));
    }
  }
  // Rows too far apart: no partners, the neutral scale.
  std::vector<PointPair> apart = {{10, 10, 10, 10}, {20, 50, 20, 50}, {30, 90, 30, 91}};
  EXPECT_EQ(Eprt_VerticalScale(apart.data(), 3), 1.0f);
}

// The decisions of the scale search on given residuals.
TEST(EprtSearchScale, NoWorseFitsBecomeTheBest) {
  struct Case {
    float rms[10];
    std::vector<i32> visited;
    i32 best;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 9, 9, 9, 9}, {0, 1, 2, 3, 4, 5}, 5},        // equal residuals move on
      {{1, 1.1f, 9, 9, 9, 9, 0.9f, 0.8f, 0.8f, 0.7f}, {0, 1, 6, 7, 8, 9}, 9},
      {{1, 0.9f, 1, 9, 9, 9, 9, 9, 9, 9}, {0, 1, 2}, 1},             // a worse later fit ends it
      {{1, 2, 9, 9, 9, 9, 1.5f, 9, 9, 9}, {0, 1, 6}, 0},             // worse both ways
      {{1, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 9, 9, 9, 9}, {0, 1, 2, 3, 4, 5}, 5},
      {{1, 2, 9, 9, 9, 9, 1, 1, 1, 1}, {0, 1, 6, 7, 8, 9}, 9},        // equal on the way down
  };
  for (const Case& c : cases) {
    std::vector<i32> visited;
    i32 best = -1;
    const i32 st = Eprt_SearchScale(
        [&](i32 j, f32* rms) {
          visited.push_back(j);
          *rms = c.rms[j];
          return EPRT_OK;
        },
        &best);
    EXPECT_EQ(st, EPRT_OK);
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(best, c.best);
  }
  // A failing fit ends the search with its status.
  i32 best = -1;
  EXPECT_EQ(Eprt_SearchScale(
                [](i32 j, f32* rms) {
                  *rms = 1.0f;
                  return j == 2 ? EPRT_NO_MEMORY : EPRT_OK;
                },
                &best),
            EPRT_NO_MEMORY);
}

TEST(EprtFitAcceptable, FivePixelsExactlyIsAccepted) {
  EXPECT_TRUE(Eprt_FitAcceptable(5.0f));
  EXPECT_TRUE(Eprt_FitAcceptable(0.0f));
  EXPECT_FALSE(Eprt_FitAcceptable(std::nextafter(5.0f, 6.0f)));
  EXPECT_FALSE(Eprt_FitAcceptable(std::nanf("")));
}

}  // namespace
