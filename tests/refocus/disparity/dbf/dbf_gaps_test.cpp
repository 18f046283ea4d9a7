// The holes in gaps of a near object raised to the background seen through
// them: one-row scenes put each threshold (alike sides, the side tolerance
// both ways, the reach, the luma margin, the luma samples) on both sides and
// check the tie, the raise-only and the matched-pixels-kept rules; random
// maps in padded planes of different row steps match a reference written
// from the rule over whole lines, and a transposed scene gives the
// transposed result (the column pass is the row pass turned).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/dbf_gaps.h"
#include "refocus/disparity/dbf_step.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// A one-row scene built left to right from segments: n samples of one
// matched value (0: holes) and one luma.
struct Seg {
  int n, value, luma;
};

struct Scene {
  cv::Mat matched, luma, map;
};

// The map starts as the matched values, holes at `holeValue`.
Scene Row(const std::vector<Seg>& segs, int holeValue = 50) {
  std::vector<u8> m, l;
  for (const Seg& s : segs)
    for (int k = 0; k < s.n; ++k) {
      m.push_back(static_cast<u8>(s.value));
      l.push_back(static_cast<u8>(s.luma));
    }
  const int n = static_cast<int>(m.size());
  Scene sc{cv::Mat(1, n, CV_8UC1), cv::Mat(1, n, CV_8UC1), cv::Mat(1, n, CV_8UC1)};
  for (int x = 0; x < n; ++x) {
    sc.matched.at<u8>(x) = m[x];
    sc.luma.at<u8>(x) = l[x];
    sc.map.at<u8>(x) = static_cast<u8>(m[x] ? m[x] : holeValue);
  }
  return sc;
}

// The value the last run of holes of the scene ends with, or -1 when its
// holes differ or a matched pixel changed.
int HolesAfter(Scene sc) {
  const cv::Mat before = sc.map.clone();
  EXPECT_EQ(Dbf_RaiseSeenThrough(nullptr, &sc.luma, &sc.matched, &sc.map), VL_OK);
  int v = -2;
  for (int x = 0; x < sc.map.cols; ++x) {
    if (sc.matched.at<u8>(x)) {
      if (sc.map.at<u8>(x) != before.at<u8>(x)) return -1;
      continue;
    }
    if (x > 0 && sc.matched.at<u8>(x - 1)) v = -2;  // a new run
    if (v != -2 && v != sc.map.at<u8>(x)) return -1;
    v = sc.map.at<u8>(x);
  }
  return v;
}

// Background 200 (luma 100) left of a near object 50 (luma 30) with a gap of
// four holes of luma `gapLuma`; the object runs to the row's right end, so
// only the left background can be found.
std::vector<Seg> LeftScene(int gapLuma = 100) {
  return {{6, 200, 100}, {8, 50, 30}, {4, 0, gapLuma}, {8, 50, 30}};
}

TEST(DbfGaps, AGapShowingTheBackgroundTakesItsValue) {
  EXPECT_EQ(HolesAfter(Row(LeftScene())), 200);
  // Mirrored: the background on the right.
  EXPECT_EQ(HolesAfter(Row({{8, 50, 30}, {4, 0, 100}, {8, 50, 30}, {6, 200, 100}})), 200);
  // A gap as bright as the object is the object: kept.
  EXPECT_EQ(HolesAfter(Row(LeftScene(30))), 50);
}

TEST(DbfGaps, ThresholdsOnBothSides) {
  struct Case {
    const char* what;
    std::vector<Seg> segs;
    int expected;
  };
  const int A = kDbfGapAlike, T = kDbfGapSideTolerance, R = kDbfGapReach;
  const std::vector<Case> cases = {
      // The two sides' values differ by kDbfGapAlike, then by one more.
      {"alike sides", {{6, 200, 100}, {8, 50, 30}, {4, 0, 100}, {8, 50 + A, 30}}, 200},
      {"sides apart", {{6, 200, 100}, {8, 50, 30}, {4, 0, 100}, {8, 50 + A + 1, 30}}, 50},
      // A matched pixel of the object up to kDbfGapSideTolerance farther is
      // still crossed; one more farther is itself the background (its luma
      // is the object's, so it raises nothing).
      {"farther part crossed", {{6, 200, 100}, {3, 50, 30}, {1, 50 + T, 30}, {4, 50, 30}, {4, 0, 100}, {8, 50, 30}},
       200},
      {"farther part stops", {{6, 200, 100}, {3, 50, 30}, {1, 50 + T + 1, 30}, {4, 50, 30}, {4, 0, 100}, {8, 50, 30}},
       50},
      // A nearer part within the tolerance is crossed; one beyond it ends
      // the search.
      {"nearer part crossed", {{6, 200, 100}, {3, 50, 30}, {1, 50 - T, 30}, {4, 50, 30}, {4, 0, 100}, {8, 50, 30}},
       200},
      {"nearer part stops", {{6, 200, 100}, {3, 50, 30}, {1, 50 - T - 1, 30}, {4, 50, 30}, {4, 0, 100}, {8, 50, 30}},
       50},
      // Holes inside the object are crossed as well (those, as bright as
      // the object, stay).
      {"holes crossed", {{6, 200, 100}, {3, 50, 30}, {3, 0, 30}, {3, 50, 30}, {4, 0, 100}, {8, 50, 30}}, 200},
      // The background as the kDbfGapReach-th sample looked at from the
      // side (the side included), then one further.
      {"within reach", {{6, 200, 100}, {R - 1, 50, 30}, {4, 0, 100}, {8, 50, 30}}, 200},
      {"out of reach", {{6, 200, 100}, {R, 50, 30}, {4, 0, 100}, {8, 50, 30}}, 50},
      // Side luma 30, background 100: the gap's luma h raises when
      // 100 - h < h - 30 - kDbfGapLumaMargin.
      {"luma margin met", {{6, 200, 100}, {8, 50, 30}, {4, 0, 68}, {8, 50, 30}}, 200},
      {"luma margin missed", {{6, 200, 100}, {8, 50, 30}, {4, 0, 67}, {8, 50, 30}}, 50},
      // The side's brightness is the mean of its kDbfGapLumaSamples nearest
      // matched samples: a bright sample one further does not count.
      {"samples counted", {{6, 200, 100}, {1, 50, 250}, {kDbfGapLumaSamples, 50, 30}, {4, 0, 68}, {8, 50, 30}}, 200},
      {"one sample more", {{6, 200, 100}, {1, 50, 250}, {kDbfGapLumaSamples - 1, 50, 30}, {4, 0, 68}, {8, 50, 30}},
       50},
      // A run at either end of the line has one side only.
      {"run at the start", {{4, 0, 100}, {8, 50, 30}, {6, 200, 100}}, 50},
      {"run at the end", {{6, 200, 100}, {8, 50, 30}, {4, 0, 100}}, 50},
  };
  static_assert(50 - kDbfGapSideTolerance - 1 > 0, "the nearer part is a matched value");
  for (const Case& c : cases) EXPECT_EQ(HolesAfter(Row(c.segs)), c.expected) << c.what;
}

TEST(DbfGaps, TheCloserBackgroundWinsAndTheLeftOneOnATie) {
  // Backgrounds 200 (luma 100) left and 180 (luma b) right; the gap's luma 100.
  auto scene = [](int rightLuma) {
    return Row({{6, 200, 100}, {8, 50, 30}, {4, 0, 100}, {8, 50, 30}, {6, 180, rightLuma}});
  };
  EXPECT_EQ(HolesAfter(scene(100)), 200);  // tie: the left one
  EXPECT_EQ(HolesAfter(scene(101)), 200);
  auto closerRight = Row({{6, 200, 98}, {8, 50, 30}, {4, 0, 100}, {8, 50, 30}, {6, 180, 100}});
  EXPECT_EQ(HolesAfter(closerRight), 180);
}

TEST(DbfGaps, HolesAreOnlyRaised) {
  EXPECT_EQ(HolesAfter(Row(LeftScene(), 230)), 230);
  EXPECT_EQ(HolesAfter(Row(LeftScene(), 199)), 200);
}

// The rule over one line, written out: runs, sides, the search and the
// choice, each in its own loop over a plain vector.
void RefLine(const std::vector<int>& m, const std::vector<int>& l, std::vector<int>* d) {
  const int n = static_cast<int>(m.size());
  auto meanFrom = [&](int i, int dir) {
    std::vector<int> got;
    for (int k = i; k >= 0 && k < n && static_cast<int>(got.size()) < kDbfGapLumaSamples; k += dir)
      if (m[k]) got.push_back(l[k]);
    double s = 0;
    for (int g : got) s += g;
    return s / got.size();
  };
  for (int x = 0; x < n; ++x) {
    if (m[x] || x == 0 || m[x - 1] == 0) continue;  // runs start after a matched sample
    int e = x;
    while (e < n && m[e] == 0) ++e;
    if (e == n || std::abs(m[x - 1] - m[e]) > kDbfGapAlike) continue;
    double h = 0;
    for (int k = x; k < e; ++k) h += l[k];
    h /= e - x;
    const double side = std::min(std::fabs(h - meanFrom(x - 1, -1)), std::fabs(h - meanFrom(e, 1)));
    int bestV = 0;
    double bestD = side - kDbfGapLumaMargin;
    for (int dir : {-1, 1}) {
      const int s = dir < 0 ? x - 1 : e;
      for (int k = s, looked = 0; k >= 0 && k < n && looked < kDbfGapReach; k += dir, ++looked) {
        if (m[k] == 0 || std::abs(m[k] - m[s]) <= kDbfGapSideTolerance) continue;
        if (m[k] > m[s] + kDbfGapSideTolerance) {
          const double dd = std::fabs(h - meanFrom(k, dir));
          if (dd < bestD) bestD = dd, bestV = m[k];
        }
        break;
      }
    }
    for (int k = x; k < e; ++k) (*d)[k] = std::max((*d)[k], bestV);
  }
}

cv::Mat RefRaise(const cv::Mat& luma, const cv::Mat& matched, const cv::Mat& map) {
  cv::Mat out = map.clone();
  auto line = [&](bool rows, int i) {
    const int n = rows ? map.cols : map.rows;
    std::vector<int> m(n), l(n), d(n);
    for (int k = 0; k < n; ++k) {
      const cv::Point p = rows ? cv::Point(k, i) : cv::Point(i, k);
      m[k] = matched.at<u8>(p), l[k] = luma.at<u8>(p), d[k] = out.at<u8>(p);
    }
    RefLine(m, l, &d);
    for (int k = 0; k < n; ++k) out.at<u8>(rows ? cv::Point(k, i) : cv::Point(i, k)) = static_cast<u8>(d[k]);
  };
  for (int y = 0; y < map.rows; ++y) line(true, y);
  for (int x = 0; x < map.cols; ++x) line(false, x);
  return out;
}

// A blocky scene: rectangles of near and far values and two lumas, holes
// in between, so that gaps, objects and backgrounds all occur.
void RandomScene(int rows, int cols, uint32_t seed, cv::Mat* luma, cv::Mat* matched, cv::Mat* map) {
  cv::RNG rng(seed);
  cv::Mat m(rows, cols, CV_8UC1, cv::Scalar(200)), l(rows, cols, CV_8UC1, cv::Scalar(100));
  for (int k = 0; k < 40; ++k) {
    const cv::Rect r(rng.uniform(0, cols), rng.uniform(0, rows), rng.uniform(1, 12), rng.uniform(1, 12));
    const int kind = rng.uniform(0, 3);
    const int value = kind == 0 ? 0 : kind == 1 ? rng.uniform(40, 70) : rng.uniform(150, 255);
    m(r & cv::Rect(0, 0, cols, rows)).setTo(value);
    l(r & cv::Rect(0, 0, cols, rows)).setTo(kind == 1 ? rng.uniform(20, 40) : rng.uniform(60, 120));
  }
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (rng.uniform(0, 10) == 0) m.at<u8>(y, x) = 0;
      l.at<u8>(y, x) = cv::saturate_cast<u8>(l.at<u8>(y, x) + rng.uniform(-4, 5));
    }
  // Each plane in a wider one of its own width, so the row steps differ.
  auto padded = [](const cv::Mat& src, int pad) {
    cv::Mat wide(src.rows, src.cols + pad, CV_8UC1, cv::Scalar(77));
    src.copyTo(wide(cv::Rect(0, 0, src.cols, src.rows)));
    return wide(cv::Rect(0, 0, src.cols, src.rows));
  };
  *matched = padded(m, 3);
  *luma = padded(l, 5);
  cv::Mat d = m.clone();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      if (!m.at<u8>(y, x)) d.at<u8>(y, x) = static_cast<u8>(rng.uniform(1, 256));
  *map = padded(d, 9);
}

TEST(DbfGaps, RandomMapsMatchTheRule) {
  long raised = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    cv::Mat luma, matched, map;
    RandomScene(37 + static_cast<int>(seed), 150 - 3 * static_cast<int>(seed), seed, &luma, &matched, &map);
    const cv::Mat expected = RefRaise(luma, matched, map);
    raised += cv::countNonZero(expected != map);
    ASSERT_EQ(Dbf_RaiseSeenThrough(nullptr, &luma, &matched, &map), VL_OK);
    EXPECT_EQ(cv::countNonZero(expected != map), 0) << "seed " << seed;
  }
  EXPECT_GT(raised, 200);  // the scenes do raise holes
}

// The passes' line bands on a pool give the bytes of the lines run in order,
// also with fewer lines than bands.
TEST(DbfGaps, PooledBandsGiveTheSerialBytes) {
  vltest::ScopedPool pool(4);
  const int sizes[][2] = {{37, 150}, {150, 37}, {5, 90}, {90, 3}};
  long raised = 0;
  for (uint32_t seed = 0; seed < 4; ++seed) {
    cv::Mat luma, matched, map;
    RandomScene(sizes[seed][0], sizes[seed][1], 40 + seed, &luma, &matched, &map);
    cv::Mat serial = map.clone(), pooled = map.clone();
    ASSERT_EQ(Dbf_RaiseSeenThrough(nullptr, &luma, &matched, &serial), VL_OK);
    ASSERT_EQ(Dbf_RaiseSeenThrough(pool, &luma, &matched, &pooled), VL_OK);
    raised += cv::countNonZero(serial != map);
    EXPECT_EQ(cv::countNonZero(serial != pooled), 0) << "seed " << seed;
  }
  EXPECT_GT(raised, 0);
}

TEST(DbfGaps, ATransposedSceneGivesTheTransposedResult) {
  cv::Mat luma, matched, map;
  RandomScene(60, 80, 21, &luma, &matched, &map);
  cv::Mat lt = luma.t(), mt = matched.t(), dt = map.t();
  ASSERT_EQ(Dbf_RaiseSeenThrough(nullptr, &luma, &matched, &map), VL_OK);
  ASSERT_EQ(Dbf_RaiseSeenThrough(nullptr, &lt, &mt, &dt), VL_OK);
  EXPECT_EQ(cv::countNonZero(dt.t() != map), 0);
}

TEST(DbfGaps, BadArguments) {
  Scene s = Row(LeftScene());
  const cv::Mat before = s.map.clone();
  cv::Mat shorter = s.luma.colRange(0, s.luma.cols - 1).clone(), wide16;
  s.luma.convertTo(wide16, CV_16U);
  EXPECT_EQ(Dbf_RaiseSeenThrough(nullptr, &shorter, &s.matched, &s.map), VL_BAD_ARG);
  EXPECT_EQ(Dbf_RaiseSeenThrough(nullptr, &s.luma, &shorter, &s.map), VL_BAD_ARG);
  EXPECT_EQ(Dbf_RaiseSeenThrough(nullptr, &wide16, &s.matched, &s.map), VL_BAD_ARG);
  EXPECT_EQ(Dbf_RaiseSeenThrough(nullptr, nullptr, &s.matched, &s.map), VL_BAD_ARG);
  EXPECT_EQ(Dbf_RaiseSeenThrough(nullptr, &s.luma, &s.matched, nullptr), VL_BAD_ARG);
  EXPECT_EQ(cv::countNonZero(before != s.map), 0);
  cv::Mat e1, e2, e3;
  EXPECT_EQ(Dbf_RaiseSeenThrough(nullptr, &e1, &e2, &e3), VL_OK);  // empty maps: no line to look along
}

// The targets against the rule element by element: planes of different row
// steps, seen values at, one above and one below the map's (and zeros), a
// band of rows inside the planes, whose other rows stay as they are.
TEST(DbfGaps, TargetsTakeTheLargerSeenValueOnly) {
  const int rows = 7, cols = 41, first = 2, end = 6;
  cv::RNG rng(5);
  cv::Mat seenWide(rows, cols + 3, CV_8UC1), mapWide(rows, cols + 7, CV_8UC1), confWide(rows, cols + 5, CV_32S);
  rng.fill(mapWide, cv::RNG::UNIFORM, 0, 256);
  rng.fill(confWide, cv::RNG::UNIFORM, 0, 20000);
  const cv::Mat map0 = mapWide.colRange(0, cols).clone();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols + 3; ++x) {
      const int d = x < cols ? map0.at<u8>(y, x) : 0;
      const int k = rng.uniform(0, 5);  // 0: none, then below, equal, one above, far above
      const int v = k == 0 ? 0 : k == 1 ? d - 1 : k == 2 ? d : k == 3 ? d + 1 : d + rng.uniform(2, 200);
      seenWide.at<u8>(y, x) = cv::saturate_cast<u8>(v);
    }
  const cv::Mat seen = seenWide.colRange(0, cols);
  cv::Mat map = mapWide.colRange(0, cols), conf = confWide.colRange(0, cols);
  cv::Mat wantMap = map.clone(), wantConf = conf.clone();
  long set = 0;
  for (int y = first; y < end; ++y)
    for (int x = 0; x < cols; ++x)
      if (seen.at<u8>(y, x) > wantMap.at<u8>(y, x)) {
        wantMap.at<u8>(y, x) = seen.at<u8>(y, x);
        wantConf.at<i32>(y, x) = 777;
        ++set;
      }
  const cv::Mat padMap = mapWide.colRange(cols, cols + 7).clone(), padConf = confWide.colRange(cols, cols + 5).clone();
  Dbf_SetGapTargets(seen.ptr<u8>(), static_cast<i32>(seen.step[0]), map.ptr<u8>(), static_cast<i32>(map.step[0]),
                    conf.ptr<i32>(), static_cast<i32>(conf.step[0] / sizeof(i32)), cols, 777, first, end);
  EXPECT_GT(set, 40);
  EXPECT_EQ(cv::countNonZero(map != wantMap), 0);
  EXPECT_EQ(cv::countNonZero(conf != wantConf), 0);
  EXPECT_EQ(cv::countNonZero(mapWide.colRange(cols, cols + 7) != padMap), 0);
  EXPECT_EQ(cv::countNonZero(confWide.colRange(cols, cols + 5) != padConf), 0);
}

// The clamp's bounds against the rule element by element: matched pixels
// (the seen value beside them above, equal and below), holes with and
// without a raise, planes of different row steps, a band of rows.
TEST(DbfGaps, BoundsAreTheMatchedValuesAndTheGapsRaises) {
  const int rows = 6, cols = 37, first = 1, end = 5;
  cv::RNG rng(9);
  cv::Mat matchedWide(rows, cols + 2, CV_8UC1), seenWide(rows, cols + 5, CV_8UC1), outWide(rows, cols + 3, CV_8UC1);
  rng.fill(matchedWide, cv::RNG::UNIFORM, 1, 256);
  rng.fill(seenWide, cv::RNG::UNIFORM, 1, 256);
  rng.fill(outWide, cv::RNG::UNIFORM, 0, 256);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (rng.uniform(0, 2)) matchedWide.at<u8>(y, x) = 0;
      if (rng.uniform(0, 3) == 0) seenWide.at<u8>(y, x) = 0;
    }
  const cv::Mat matched = matchedWide.colRange(0, cols), seen = seenWide.colRange(0, cols);
  cv::Mat out = outWide.colRange(0, cols);
  cv::Mat want = outWide.clone();
  int kinds[3] = {0, 0, 0};  // matched, raised hole, hole without a raise
  for (int y = first; y < end; ++y)
    for (int x = 0; x < cols; ++x) {
      const int m = matched.at<u8>(y, x), v = seen.at<u8>(y, x);
      want.at<u8>(y, x) = static_cast<u8>(m ? m : v);
      ++kinds[m ? 0 : v ? 1 : 2];
    }
  Dbf_MatchedWithGaps(matched.ptr<u8>(), static_cast<i32>(matched.step[0]), seen.ptr<u8>(),
                      static_cast<i32>(seen.step[0]), out.ptr<u8>(), static_cast<i32>(out.step[0]), cols, first, end);
  for (const int k : kinds) EXPECT_GT(k, 10);
  EXPECT_EQ(cv::countNonZero(outWide != want), 0);
}

// Through the step: a gap (4 holes) in a near object (50) shows the
// background (200) found left of the object, and past the gap's left side
// (4 pixels of the object) lie 8 pixels that look like the gap but that the
// matcher gave the object's value, beside 2 it matched to the background.
// With a low confidence the solve carries the gap's background into them,
// farther than the 2 matched pixels alone carry them without the guide
// (which raises nothing); with the matcher's full confidence they stay
// much nearer. The background left of the object lies more than two grid tiles
// from the gap, so the solve does not carry it there by itself.
TEST(DbfGaps, TheSolveCarriesAGapsBackgroundIntoUncertainMatches) {
  const int rows = 40, cols = 128;
  cv::Mat luma(rows, cols, CV_8UC1, cv::Scalar(30)), d(rows, cols, CV_8UC1, cv::Scalar(50));
  luma.colRange(0, 16).setTo(100);
  luma.colRange(68, 76).setTo(100);
  luma.colRange(80, 84).setTo(100);
  d.colRange(0, 16).setTo(200);
  d.colRange(80, 84).setTo(0);
  d.colRange(64, 66).setTo(200);
  luma.colRange(64, 66).setTo(100);
  const cv::Mat chroma(rows / 2, cols / 2, CV_8UC2, cv::Scalar(128, 128));
  BilateralSolver* solver = BilateralSolver_Create(nullptr, &luma, &chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(solver, nullptr);
  int got[2][2];  // [uncertain][guide]
  for (int uncertain = 0; uncertain < 2; ++uncertain) {
    cv::Mat conf(rows, cols, CV_32S, cv::Scalar(16384));
    if (uncertain) conf.colRange(68, 76).setTo(512);
    conf.setTo(0, d == 0);
    for (int guide = 0; guide < 2; ++guide) {
      cv::Mat m = d.clone();
      ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &m, 0, guide ? &luma : nullptr), VL_OK);
      got[uncertain][guide] = m.at<u8>(20, 71);
      EXPECT_GT(m.at<u8>(20, 81), guide ? 150 : 0) << uncertain;
      EXPECT_LT(m.at<u8>(20, 40), 60);  // the object itself stays near
    }
  }
  EXPECT_GT(got[1][1], got[1][0] + 15);
  EXPECT_LT(got[0][1], got[1][1] - 50);
  BilateralSolver_Destroy(solver);
}

// Through the step, the clamp: 6 pixels that look like the gap lie within
// the clamp's window of it, past its left side (2 pixels of the object),
// with only the object's value matched around them. The gap's raise bounds them
// as a matched value would, so with a low confidence they come out far;
// without the guide the clamp holds them at the object's value.
TEST(DbfGaps, TheClampLetsAMatchBesideAGapTakeItsBackground) {
  const int rows = 40, cols = 128;
  cv::Mat luma(rows, cols, CV_8UC1, cv::Scalar(30)), d(rows, cols, CV_8UC1, cv::Scalar(50));
  luma.colRange(0, 16).setTo(100);
  luma.colRange(72, 78).setTo(100);
  luma.colRange(80, 84).setTo(100);
  d.colRange(0, 16).setTo(200);
  d.colRange(80, 84).setTo(0);
  cv::Mat conf(rows, cols, CV_32S, cv::Scalar(16384));
  conf.colRange(72, 78).setTo(512);
  conf.setTo(0, d == 0);
  const cv::Mat chroma(rows / 2, cols / 2, CV_8UC2, cv::Scalar(128, 128));
  BilateralSolver* solver = BilateralSolver_Create(nullptr, &luma, &chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(solver, nullptr);
  cv::Mat with = d.clone(), without = d.clone();
  ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &with, 0, &luma), VL_OK);
  ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &without, 0), VL_OK);
  EXPECT_GT(with.at<u8>(20, 81), 150);
  EXPECT_LT(without.at<u8>(20, 75), 60);
  EXPECT_GT(with.at<u8>(20, 75), 150);
  EXPECT_LT(with.at<u8>(20, 60), 60);  // the object away from the gap stays near
  BilateralSolver_Destroy(solver);
}

}  // namespace
