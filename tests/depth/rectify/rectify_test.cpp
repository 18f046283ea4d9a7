// The image-based rectification, its disparity range, the rectification
// file and the calibrated transforms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "depth/depth_matrix.h"
#include "depth/depth_rectify.h"
#include "depth/depth_rectify_io.h"
#include "depth/task/task_rig.h"
#include "platform/mmem.h"
#include "support/stereo_scenes.h"

namespace {

using vltest::DepthRig;

const double kSentinel[9] = {1.01, 0.02, 3.0, -0.01, 0.99, -2.0, 1e-5, 2e-5, 1.0};

void SetSentinels(DepthEngine* e) {
  for (double* h : {e->adHomoMain, e->adHomoAux, e->adHomoMainInv, e->adHomoAuxInv})
    std::copy(kSentinel, kSentinel + 9, h);
}

bool IsSentinel(const double* h) { return std::equal(h, h + 9, kSentinel); }
bool IsIdentity(const double* h) {
  for (int k = 0; k < 9; ++k)
    if (h[k] != (k % 4 == 0 ? 1.0 : 0.0)) return false;
  return true;
}
bool AllIdentity(const DepthEngine* e) {
  return IsIdentity(e->adHomoMain) && IsIdentity(e->adHomoAux) && IsIdentity(e->adHomoMainInv) &&
         IsIdentity(e->adHomoAuxInv);
}

// n pairs at disparity 20 + (i mod 7), the auxiliary row y + dy(i).
template <typename Dy>
std::vector<MatchPair> Pairs(int n, Dy dy, unsigned seed = 1, int W = 640, int H = 360) {
  std::mt19937 g(seed);
  std::vector<MatchPair> p;
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(40 + g() % (W - 80)), y = static_cast<float>(20 + g() % (H - 40));
    p.push_back(MatchPair{x, y, x - 20 - i % 7, y + static_cast<float>(dy(i, x, y)), 0});
  }
  return p;
}

auto Flat = [](int, float, float) { return 0.0; };

TEST(RectifyMatches, ThirteenMatchesFallBackOrFail) {
  for (int mode : {0, 1}) {
    for (int n : {13, 14}) {
      DepthRig r(640, 360, mode, 0);
      SetSentinels(r.e);
      r.Range(-5, 5);
      std::vector<MatchPair> p = Pairs(n, Flat);
      const int got = Rectify_EstimateFromMatches(r.e, p.data(), n);
      if (n == 13 && mode == 0) {
        EXPECT_EQ(got, 0);
        EXPECT_TRUE(IsSentinel(r.e->adHomoMain) && IsSentinel(r.e->adHomoAuxInv));
        EXPECT_EQ(r.e->iDispMin, -5);
      } else if (n == 13) {
        EXPECT_EQ(got, 1);
        EXPECT_TRUE(AllIdentity(r.e));
        EXPECT_EQ(r.e->iDispMin, -60);
        EXPECT_EQ(r.e->iDispMax, 20);
        EXPECT_EQ(r.e->iDispCount, 81);
      } else {
        // Fourteen aligned matches: identities and the range of the matches.
        EXPECT_EQ(got, 1);
        EXPECT_TRUE(AllIdentity(r.e));
        EXPECT_LE(r.e->iDispMin, 20);
        EXPECT_GE(r.e->iDispMax, 26);
        EXPECT_EQ(r.e->iDispCount, r.e->iDispMax - r.e->iDispMin + 1);
        EXPECT_EQ(DepthEngine_LoadFlag(&r.e->llRectifyPending), mode == 0 ? 0u : 1u);
      }
    }
  }
}

TEST(RectifyMatches, EightInliersAreNeeded) {
  // k consistent pairs among 16; the others far off any common plane.
  for (int mode : {0, 1}) {
    for (int k : {7, 8}) {
      DepthRig r(640, 360, mode, 0);
      SetSentinels(r.e);
      std::vector<MatchPair> p = Pairs(16, [k](int i, float x, float) { return i < k ? 0.0 : 7.0 + 13 * i + 0.3 * x; });
      const int got = Rectify_EstimateFromMatches(r.e, p.data(), 16);
      if (k == 7) {
        EXPECT_EQ(got, mode);
        if (mode == 1) {
          EXPECT_EQ(r.e->iDispMin, -60);
        } else {
          EXPECT_TRUE(IsSentinel(r.e->adHomoMain));
        }
      } else {
        EXPECT_EQ(got, 1);
        EXPECT_TRUE(AllIdentity(r.e));
        EXPECT_NE(r.e->iDispMin, -60);
      }
    }
  }
}

TEST(RectifyMatches, AlignmentShareMustExceed98Percent) {
  // Rows y' = y + 0.04 x inside one 50-row band (no scale contributions):
  // x < 50 lands in bins 0 and 1, x = 100 in bin 4. 49 of 50 is not more
  // than 0.98, so the rotation fit runs (and lowers the cost limit); 99 of
  // 100 skips it.
  for (int n : {50, 100}) {
    DepthRig r(640, 360, 1, 0);
    std::mt19937 g(2);
    std::vector<MatchPair> p;
    for (int i = 0; i < n; ++i) {
      const float x = i == 0 ? 100.0f : static_cast<float>(g() % 50), y = static_cast<float>(100 + g() % 50);
      p.push_back(MatchPair{x, y, x - 10, y + 0.04f * x, 0});
    }
    const int got = Rectify_EstimateFromMatches(r.e, p.data(), n);
    EXPECT_EQ(got, 1);
    if (n == 50) {
      EXPECT_NE(r.e->fRectCostLimit, 100000.0f);
    } else {
      EXPECT_EQ(r.e->fRectCostLimit, 100000.0f);
      EXPECT_TRUE(AllIdentity(r.e));
    }
  }
}

TEST(RectifyMatches, AuxiliaryScaleSnapsNearOneAndRescalesThePoints) {
  // Snapped strictly inside (0.999, 1.001) only.
  for (double m : {1.0005, 0.98, 0.9985, 1.0015}) {
    DepthRig r(640, 360, 0, 0);
    std::vector<MatchPair> p =
        Pairs(60, [m](int, float, float y) { return 180.0 + m * (y - 180.0) - y; });
    for (MatchPair& q : p) q.xAux = static_cast<float>(320 + m * (q.xAux - 320));
    ASSERT_EQ(Rectify_EstimateFromMatches(r.e, p.data(), 60), 1);
    if (m > 0.999 && m < 1.001) {
      EXPECT_EQ(r.e->afAuxScale[0], 1.0f);
    } else {
      EXPECT_NEAR(r.e->afAuxScale[0], static_cast<float>(m), 1e-6f) << m;
    }
    EXPECT_EQ(r.e->afAuxScale[0], r.e->afAuxScale[1]);
    EXPECT_EQ(r.e->iAuxShiftRows, 0);
    // Rescaled rows agree again: aligned, identities, no fit.
    EXPECT_TRUE(AllIdentity(r.e));
    EXPECT_EQ(r.e->fRectCostLimit, 100000.0f);
  }
}

TEST(RectifyMatches, ScaleNeedsTwoFarPartners) {
  // 20 points in rows 100..109 scaled by 1.02 about row 180, then one or two
  // more 150 rows further down (more than H / 6 = 60 away from the cluster,
  // less from each other): each cluster point has one far partner, or two.
  // Only two or more make a contribution.
  for (int far : {1, 2}) {
    DepthRig r(640, 360, 1, 0);
    std::vector<MatchPair> p;
    auto add = [&p](float x, float y) {
      const float s = 1.02f;
      p.push_back(MatchPair{x, y, 180.0f + s * (x - 10.0f - 180.0f), 180.0f + s * (y - 180.0f), 0});
    };
    for (int i = 0; i < 20; ++i) add(static_cast<float>(100 + 13 * i), static_cast<float>(100 + i % 10));
    for (int k = 0; k < far; ++k) add(static_cast<float>(300 + 40 * k), static_cast<float>(250 + 5 * k));
    ASSERT_EQ(Rectify_EstimateFromMatches(r.e, p.data(), static_cast<int>(p.size())), 1);
    if (far == 1) {
      EXPECT_EQ(r.e->afAuxScale[0], 1.0f);
    } else {
      EXPECT_NEAR(r.e->afAuxScale[0], 1.02f, 1e-5f);
    }
  }
}

TEST(RectifyMatches, RangeRuleRecentresSpansOf120AndMore) {
  // Mode 0 with a cost limit no fit can undercut: the solved fit is not
  // better, the saved set comes back and the range rule applies to its span.
  struct Case {
    int lo, hi, wantLo, wantHi;
  };
  const Case cases[] = {
      {-70, 80, -55, 64},  // span 150: centre (-70 + 80 + 1) / 2 = 5
      {-50, 70, -50, 69},  // span 120: centre 10
      {-50, 69, -50, 69},  // span 119: kept
      {-72, 50, -70, 49},  // span 122: centre (-72 + 50 + 1) / 2 = -10, toward zero
  };
  for (const Case& c : cases) {
    DepthRig r(640, 360, 0, 0);
    std::mt19937 g(2);
    std::vector<MatchPair> p;
    for (int i = 0; i < 50; ++i) {
      const float x = i == 0 ? 100.0f : static_cast<float>(g() % 50), y = static_cast<float>(100 + g() % 50);
      p.push_back(MatchPair{x, y, x - 10, y + 0.04f * x, 0});
    }
    r.e->fRectCostLimit = 0.0f;
    r.e->aiSavedDisp[0] = c.lo;
    r.e->aiSavedDisp[1] = c.hi;
    ASSERT_EQ(Rectify_EstimateFromMatches(r.e, p.data(), 50), 1);
    EXPECT_EQ(r.e->fRectCostLimit, 0.5f);  // solved, not better
    EXPECT_EQ(r.e->iDispMin, c.wantLo) << c.lo << ".." << c.hi;
    EXPECT_EQ(r.e->iDispMax, c.wantHi) << c.lo << ".." << c.hi;
    EXPECT_EQ(r.e->iDispCount, c.wantHi - c.wantLo + 1);
  }
}

TEST(RectifyMatches, TurnedOrientationsSwapTheAxes) {
  // Pairs that differ along y only: aligned once the axes are swapped. The
  // difference grows smoothly from 25 to 29 across the columns, one plane of
  // the consensus (five separate offsets would be five rival alignments).
  for (u32 o : {0u, 1u, 2u, 3u}) {
    DepthRig r(640, 360, 1, o);
    std::vector<MatchPair> p;
    std::mt19937 g(6);
    for (int i = 0; i < 40; ++i) {
      const float x = static_cast<float>(40 + g() % 560), y = static_cast<float>(40 + g() % 280);
      p.push_back(MatchPair{x, y, x, y - 25 - 4.0f * (x - 40) / 560, 0});
    }
    ASSERT_EQ(Rectify_EstimateFromMatches(r.e, p.data(), 40), 1);
    const bool turned = o == 1 || o == 3;
    EXPECT_EQ(r.e->fRectCostLimit == 100000.0f, turned) << o;
    if (turned) {
      EXPECT_LE(r.e->iDispMin, 25);
      EXPECT_GE(r.e->iDispMax, 29);
    }
  }
}

TEST(RectifyMatches, ModeZeroFailureKeepsAllFourHomographies) {
  // Memory failing from any point on: whenever the estimate fails, the four
  // homographies (and in particular the inverses with them) are untouched.
  const std::vector<MatchPair> base =
      Pairs(60, [](int i, float x, float y) { return 0.03 * x - 0.02 * y + (i % 3) * 0.2; });
  int failures = 0;
  DepthRig r(640, 360, 0, 0);
  for (int nth = 1; nth <= 40; ++nth) {
    SetSentinels(r.e);
    r.e->fRectCostLimit = 5.0f;  // no saved set to fall back on
    r.e->llRectifyPending = 1;
    std::vector<MatchPair> p = base;
    MMemTest_FailAllocation(nth, 1);
    testing::internal::CaptureStdout();
    const int got = Rectify_EstimateFromMatches(r.e, p.data(), 60);
    testing::internal::GetCapturedStdout();
    MMemTest_FailAllocation(0, 0);
    if (got == 0) {
      ++failures;
      EXPECT_TRUE(IsSentinel(r.e->adHomoMain) && IsSentinel(r.e->adHomoAux) && IsSentinel(r.e->adHomoMainInv) &&
                  IsSentinel(r.e->adHomoAuxInv))
          << "failure from allocation " << nth;
    }
  }
  EXPECT_GE(failures, 3);
}

// A board seen by both views: `unique` pairs on the true rows (y' = y) and
// `period` pairs matched one square (20 rows) off, the rows of the second
// set also scaled by 1.04 about the centre, as pairs of repeating squares
// come out of the matcher. Both sets spread over the whole view.
std::vector<MatchPair> Board(int unique, int period, unsigned seed = 3) {
  std::mt19937 g(seed);
  std::vector<MatchPair> p;
  for (int i = 0; i < unique + period; ++i) {
    const float x = static_cast<float>(40 + g() % 560), y = static_cast<float>(30 + g() % 300);
    const float yAux = i < unique ? y : 180.0f + 1.04f * (y - 180.0f) + 20.0f;
    p.push_back(MatchPair{x, y, x - 30 - static_cast<float>(i % 5), yAux, 0});
  }
  std::shuffle(p.begin(), p.end(), g);
  return p;
}

std::vector<double> Coords(const std::vector<MatchPair>& p, bool aux) {
  std::vector<double> c;
  for (const MatchPair& q : p) {
    c.push_back(aux ? q.xAux : q.xMain);
    c.push_back(aux ? q.yAux : q.yMain);
  }
  return c;
}

TEST(RectifyRival, FiveEighthsOfTheSupportMakeTheAlignmentAmbiguous) {
  struct Case {
    int support, rival;
    bool ambiguous;
  };
  const Case cases[] = {{40, 25, true}, {40, 24, false}, {8, 5, true}, {8, 4, false}, {56, 35, true},
                        {56, 34, false}, {16, 29, true}, {90, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(Rectify_AlignmentAmbiguous(c.support, c.rival), c.ambiguous) << c.support << " " << c.rival;
}

TEST(RectifyRival, SecondConsensusOverThePairsLeftOut) {
  // The rival of the true rows is exactly the set one square off, whatever
  // its size; stray pairs off both alignments add nothing to a rival of 12
  // or 25. Fewer than three left out form no alignment of their own.
  struct Case {
    int period, strays, want;
  };
  const Case cases[] = {{0, 0, 0}, {2, 0, 0}, {3, 0, 3}, {12, 0, 12}, {12, 6, 12}, {25, 6, 25}};
  for (const Case& c : cases) {
    std::vector<MatchPair> p = Board(40, c.period);
    std::mt19937 g(9);
    for (int i = 0; i < c.strays; ++i) {
      const float x = static_cast<float>(40 + g() % 560), y = static_cast<float>(30 + g() % 300);
      p.push_back(MatchPair{x, y, x - 30, y + 47.0f + 11.0f * i, 0});
    }
    const std::vector<double> m0 = Coords(p, false), m1 = Coords(p, true);
    const int n = static_cast<int>(p.size());
    std::vector<u8> unique(n);
    for (int i = 0; i < n; ++i) unique[i] = p[i].yAux == p[i].yMain;
    EXPECT_EQ(Rectify_RivalSupport(0, m0.data(), m1.data(), unique.data(), n), c.want) << c.period << " " << c.strays;
  }
  // Without memory for the left-out pairs or for the consensus's flags.
  const std::vector<MatchPair> p = Board(40, 12);
  const std::vector<double> a0 = Coords(p, false), a1 = Coords(p, true);
  std::vector<u8> unique(p.size());
  for (size_t i = 0; i < p.size(); ++i) unique[i] = p[i].yAux == p[i].yMain;
  for (long nth : {1, 2, 3}) {
    MMemTest_FailAllocation(nth, 1);
    const int got = Rectify_RivalSupport(0, a0.data(), a1.data(), unique.data(), 52);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(got, -1) << nth;
  }
}

TEST(RectifyRival, EstimateRefusesARepeatingPatternAndKeepsAUniqueOne) {
  // 40 pairs on the true rows; 25 one square off is ambiguous (8 * 25 =
  // 5 * 40), 24 is not.
  for (int mode : {0, 1}) {
    for (int period : {24, 25}) {
      DepthRig r(640, 360, mode, 0);
      SetSentinels(r.e);
      r.Range(-5, 5);
      r.e->afAuxScale[0] = r.e->afAuxScale[1] = 0.75f;
      DepthEngine_StoreFlag(&r.e->llRectifyPending, 1);
      std::vector<MatchPair> p = Board(40, period);
      const int got = Rectify_EstimateFromMatches(r.e, p.data(), static_cast<int>(p.size()));
      const bool refused = period == 25;
      if (refused && mode == 0) {
        EXPECT_EQ(got, 0);
        EXPECT_TRUE(IsSentinel(r.e->adHomoMain) && IsSentinel(r.e->adHomoAux) && IsSentinel(r.e->adHomoMainInv) &&
                    IsSentinel(r.e->adHomoAuxInv));
        EXPECT_EQ(r.e->iDispMin, -5);
        EXPECT_EQ(r.e->iDispMax, 5);
        EXPECT_EQ(r.e->afAuxScale[0], 0.75f);
        EXPECT_EQ(DepthEngine_LoadFlag(&r.e->llRectifyPending), 1u);
      } else if (refused) {
        EXPECT_EQ(got, 1);
        EXPECT_TRUE(AllIdentity(r.e));
        EXPECT_EQ(r.e->iDispMin, -60);
        EXPECT_EQ(r.e->iDispMax, 20);
        EXPECT_EQ(r.e->iDispCount, 81);
      } else {
        // The true rows win: aligned, scale 1, the range of their
        // disparities 30..34.
        EXPECT_EQ(got, 1) << mode;
        EXPECT_TRUE(AllIdentity(r.e));
        EXPECT_EQ(r.e->afAuxScale[0], 1.0f);
        EXPECT_LE(r.e->iDispMin, 30);
        EXPECT_GE(r.e->iDispMax, 34);
        EXPECT_LT(r.e->iDispMax - r.e->iDispMin, 60);
        EXPECT_EQ(DepthEngine_LoadFlag(&r.e->llRectifyPending), mode == 0 ? 0u : 1u);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Range from the matches

std::vector<MatchPair> AtDisparities(const std::vector<int>& d) {
  std::vector<MatchPair> p;
  for (int v : d) p.push_back(MatchPair{200.0f, 50.0f, 200.0f - static_cast<float>(v), 50.0f, 0});
  return p;
}

TEST(RectifyRange, WindowsOfFiveFromEachSide) {
  struct Case {
    std::vector<int> d;
    int lo0, hi0, lo, hi;
  };
  // W = 100, h = 50. A cluster of 3 at 10: the first window from the left
  // holding it ends on it (centre 8), from the right starts on it (centre
  // 12); the span is capped one below: 30 - (-28) = 58 -> -28 + 57.
  const Case cases[] = {
      {{10, 10, 10}, 0, 0, 8 - 18, 8 - 18 + (12 + 18 - (8 - 18)) - 1},
      {{10, 10}, -10, 300, -10, -10 + 120 - 1},                // no window of 3: ends kept, span capped
      {{10, 10}, -10, 40, -10, -10 + 50 - 1},                  // cap below 120: one less
      {{-80, -80, -80, 90, 90, 90}, 0, 0, 0, -1},  // clamped to the end bins: never in a window
      // d + 0.5 truncates toward zero: -20 and -19 count at -19 and -18.
      {{-20, -20, -19, 30, 31, 31}, 0, 0, -20 - 18, -20 - 18 + (32 + 18 - (-20 - 18)) - 1},
  };
  for (const Case& c : cases) {
    const std::vector<MatchPair> p = AtDisparities(c.d);
    int lo = c.lo0, hi = c.hi0;
    Rectify_RangeFromMatches(0, p.data(), static_cast<int>(p.size()), 100, &lo, &hi);
    EXPECT_EQ(lo, c.lo) << c.d[0];
    EXPECT_EQ(hi, c.hi) << c.d[0];
  }
}

TEST(RectifyRange, WarpedLowerEndNeedsSixHits) {
  double I[9];
  KESTRUM_Matrix3Identity(I);
  for (int hits : {5, 6}) {
    const std::vector<MatchPair> p = AtDisparities(std::vector<int>(hits, -5));
    int lo = -99, hi = 0, lo2 = -99, hi2 = 0;
    Rectify_RangeFromWarped(0, p.data(), hits, I, I, 100, &lo, &hi);
    Rectify_RangeFromMatches(0, p.data(), hits, 100, &lo2, &hi2);
    // -5 counts at -4 (truncation toward zero): the window ending there has
    // its centre at -6.
    EXPECT_EQ(lo, hits == 6 ? -6 - 18 : -99);
    EXPECT_EQ(lo2, -6 - 18);
  }
  // The homographies move the columns: a shift of the main view by 4.
  const double T[9] = {1, 0, 4, 0, 1, 0, 0, 0, 1};
  const std::vector<MatchPair> p = AtDisparities(std::vector<int>(6, 0));
  int lo = 0, hi = 0;
  Rectify_RangeFromWarped(0, p.data(), 6, T, I, 100, &lo, &hi);
  EXPECT_EQ(lo, 4 - 2 - 18);
  MMemTest_FailAllocation(1, 1);
  Rectify_RangeFromMatches(0, p.data(), 6, 100, &lo, &hi);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
}

TEST(RectifyRival, FailedMemoryLeavesTheEngineAsItWas) {
  // Memory failing from any allocation on, the rival's included: a failed
  // estimate changes nothing.
  const std::vector<MatchPair> base = Board(40, 12);
  int failures = 0, keptScale = 0;
  for (long nth = 1; nth <= 8; ++nth) {
    DepthRig r(640, 360, 0, 0);
    SetSentinels(r.e);
    r.Range(-5, 5);
    r.e->afAuxScale[0] = r.e->afAuxScale[1] = 0.75f;
    std::vector<MatchPair> p = base;
    MMemTest_FailAllocation(nth, 1);
    const int got = Rectify_EstimateFromMatches(r.e, p.data(), static_cast<int>(p.size()));
    MMemTest_FailAllocation(0, 0);
    if (got != 0) continue;
    ++failures;
    EXPECT_TRUE(IsSentinel(r.e->adHomoMain) && IsSentinel(r.e->adHomoAuxInv)) << nth;
    EXPECT_EQ(r.e->iDispMin, -5) << nth;
    // Without the consensus's own flags nothing is an inlier and the scale
    // step writes 1.0; a failure at the rival comes before any write.
    if (r.e->afAuxScale[0] == 0.75f) ++keptScale;
    EXPECT_TRUE(r.e->afAuxScale[0] == 0.75f || r.e->afAuxScale[0] == 1.0f) << nth;
  }
  // The three work arrays, the consensus's flags, the rival's two arrays and
  // its consensus's flags.
  EXPECT_GE(failures, 7);
  EXPECT_GE(keptScale, 6);
}

// ---------------------------------------------------------------------------
// The estimate on real views

struct Residuals {
  double median = 1e9, p90 = 1e9;
  double inRange = 0;
};

// Rows of the true matches after the estimate: main point through the main
// homography, the disturbed auxiliary point rescaled by the estimated scale
// and through the auxiliary homography.
Residuals Measure(const DepthEngine* e, const vltest::StereoScene& s, const cv::Matx33d& D) {
  std::vector<double> dy;
  int inside = 0;
  const double m = e->afAuxScale[0], cx = e->iWorkWidth / 2, cy = e->iWorkHeight / 2;
  for (const vltest::TrueMatch& t : s.matches) {
    const cv::Vec3d q = D * cv::Vec3d(t.p2.x, t.p2.y, 1);
    const cv::Vec3d qa(cx + (q[0] / q[2] - cx) / m, cy + (q[1] / q[2] - cy) / m, 1);
    const cv::Vec3d a = cv::Matx33d(e->adHomoMain) * cv::Vec3d(t.p1.x, t.p1.y, 1), b = cv::Matx33d(e->adHomoAux) * qa;
    dy.push_back(std::fabs(a[1] / a[2] - b[1] / b[2]));
    const double d = a[0] / a[2] - b[0] / b[2];
    inside += d >= e->iDispMin && d <= e->iDispMax;
  }
  std::sort(dy.begin(), dy.end());
  Residuals r;
  r.median = dy[dy.size() / 2];
  r.p90 = dy[dy.size() * 9 / 10];
  r.inRange = static_cast<double>(inside) / s.matches.size();
  return r;
}

TEST(RectifyEstimate, TurnedAloePairIsRealigned) {
  const vltest::StereoScene s = vltest::AloeHalfScene(4);
  if (s.Empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  const cv::Matx33d D = vltest::TurnMatrix(s.view2.size(), 1.5, 6.0);
  const cv::Mat aux = vltest::Disturb(s.view2, D);
  for (int mode : {0, 1}) {
    DepthRig r(s.view1.cols, s.view1.rows, mode, 0);
    ASSERT_EQ(r.e->iWorkWidth, s.view1.cols);
    ASSERT_EQ(r.e->iWorkHeight, s.view1.rows);
    testing::internal::CaptureStdout();
    const int got = Rectify_Estimate(r.e, s.view1.data, aux.data);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(got, 1);
    EXPECT_FALSE(IsIdentity(r.e->adHomoAux));
    const Residuals res = Measure(r.e, s, D);
    std::printf("aloe turned 1.5 deg, down 6 (mode %d): rows median %.3f px, 90%% %.3f px, range %d..%d covers %.1f%%\n",
                mode, res.median, res.p90, r.e->iDispMin, r.e->iDispMax, 100 * res.inRange);
    EXPECT_LT(res.median, 1.0);
    EXPECT_LT(res.p90, 1.5);
    EXPECT_GT(res.inRange, 0.95);
    // The inverses are those of the homographies.
    const cv::Matx33d I = cv::Matx33d(r.e->adHomoMain) * cv::Matx33d(r.e->adHomoMainInv);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(I.val[k], k % 4 == 0 ? 1 : 0, 1e-9);
  }
}

TEST(RectifyEstimate, SyntheticRigTurnedAboutEachAxis) {
  const vltest::StereoScene s = vltest::LayeredScene(640, 480, 4);
  if (s.Empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  // The second camera turned by a known rotation: its image moves by
  // K R K^-1.
  const double f = 600;
  const cv::Matx33d K(f, 0, 320, 0, f, 240, 0, 0, 1);
  const cv::Vec3d turns[] = {{0.012, 0, 0}, {0, 0.015, 0.01}, {-0.008, 0.01, -0.02}};
  for (const cv::Vec3d& rv : turns) {
    cv::Matx33d R;
    cv::Rodrigues(rv, R);
    const cv::Matx33d D = K * R * K.inv();
    cv::Mat aux;
    cv::warpPerspective(s.view2, aux, cv::Mat(D), s.view2.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    DepthRig r(640, 480, 0, 0);
    testing::internal::CaptureStdout();
    const int got = Rectify_Estimate(r.e, s.view1.data, aux.data);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(got, 1);
    const Residuals res = Measure(r.e, s, D);
    std::printf("synthetic rig turned (%.3f, %.3f, %.3f): rows median %.3f px, 90%% %.3f px, covers %.1f%%\n", rv[0],
                rv[1], rv[2], res.median, res.p90, 100 * res.inRange);
    EXPECT_LT(res.median, 1.0);
    EXPECT_GT(res.inRange, 0.95);
  }
}

// ---------------------------------------------------------------------------
// Rectification file

// One file per process: ctest runs the cases side by side.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + std::to_string(static_cast<long>(getpid())) + "_" + name;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
}

std::string Record(int w, int h, const std::string& hm, const std::string& ha, const std::string& range) {
  return std::to_string(w) + " " + std::to_string(h) + "\n" + hm + "\n" + ha + "\n" + range + "\n";
}

const char kI[] = "1 0 0 0 1 0 0 0 1";

TEST(RectifyFile, RoundTripAtTheWorkingSize) {
  DepthRig a(640, 360, 0, 0), b(640, 360, 0, 0);
  const double hm[9] = {1.000123456789, 0.0123, -3.5, 0.002, 0.99987, 1.25, 1.2e-5, -3.4e-6, 1.0};
  const double ha[9] = {0.9991, -0.004, 2.125, 0.003, 1.0007, -0.875, -2e-6, 5e-6, 1.0};
  std::copy(hm, hm + 9, a.e->adHomoMain);
  std::copy(ha, ha + 9, a.e->adHomoAux);
  a.Range(-23, 71);
  const std::string path = TempPath("rect_roundtrip.txt");
  ASSERT_EQ(RectifyConfig_Write(path.c_str(), a.e), 1);
  ASSERT_EQ(RectifyConfig_Read(path.c_str(), b.e), 1);
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(b.e->adHomoMain[k], hm[k], 5e-13);
    EXPECT_NEAR(b.e->adHomoAux[k], ha[k], 5e-13);
  }
  EXPECT_EQ(b.e->iDispMin, -23);
  EXPECT_EQ(b.e->iDispMax, 71);
  EXPECT_EQ(b.e->iDispCount, 95);
  double inv[9];
  KESTRUM_Matrix3Inverse(b.e->adHomoAux, inv);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(b.e->adHomoAuxInv[k], inv[k]);
  EXPECT_EQ(RectifyConfig_Write("/nonexistent-dir/x.txt", a.e), 0);
}

TEST(RectifyFile, RangeOrderBoundAndWholeMultiples) {
  struct Case {
    int w, h;
    std::string hm, range;
    int ok, lo, hi;
  };
  // The working size is 640 x 360.
  const Case cases[] = {
      {640, 360, kI, "40 -20", 1, -20, 40},           // exchanged
      {640, 360, kI, "-30 89", 1, -30, 89},           // 120 values
      {640, 360, kI, "-30 90", 0, 0, 0},              // 121 values
      {1280, 720, "1.02 0.01 8 -0.01 0.99 -6 2e-4 -1e-4 1", "-60 178", 1, -30, 89},  // twice: 239 values become 120
      {1280, 720, kI, "-60 180", 0, 0, 0},             // 121 after halving
      {320, 180, kI, "-10 10", 0, 0, 0},               // half the size: ratio below 1
      {641, 360, kI, "-10 10", 1, -10, 10},            // same aspect in integers, ratio exactly 1
      {960, 540, kI, "-15 15", 1, -10, 10},            // 1.5 times (same aspect)
      {640, 360, "1 0 nan 0 1 0 0 0 1", "-5 5", 0, 0, 0},
      {640, 360, "1 0 0 0 1 0 0 0 inf", "-5 5", 0, 0, 0},
      {640, 360, kI, "-5 2147483648", 0, 0, 0},
  };
  DepthRig r(640, 360, 0, 0);
  for (const Case& c : cases) {
    SetSentinels(r.e);
    r.Range(-1, 1);
    const std::string path = TempPath("rect_case.txt");
    WriteText(path, Record(c.w, c.h, c.hm, kI, c.range));
    testing::internal::CaptureStdout();
    EXPECT_EQ(RectifyConfig_Read(path.c_str(), r.e), c.ok) << c.w << " " << c.hm << " " << c.range;
    testing::internal::GetCapturedStdout();
    if (!c.ok) {
      EXPECT_TRUE(IsSentinel(r.e->adHomoMain) && IsSentinel(r.e->adHomoAux) && IsSentinel(r.e->adHomoAuxInv));
      EXPECT_EQ(r.e->iDispMin, -1);
      EXPECT_EQ(r.e->iDispCount, 3);
      continue;
    }
    EXPECT_EQ(r.e->iDispMin, c.lo);
    EXPECT_EQ(r.e->iDispMax, c.hi);
    EXPECT_EQ(r.e->iDispCount, c.hi - c.lo + 1);
    if (c.w == 1280) {
      // In working pixels: S^-1 H S with S = diag(2, 2, 1).
      const cv::Matx33d S(2, 0, 0, 0, 2, 0, 0, 0, 1), H(1.02, 0.01, 8, -0.01, 0.99, -6, 2e-4, -1e-4, 1);
      const cv::Matx33d want = S.inv() * H * S;
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(r.e->adHomoMain[k], want.val[k], 1e-15) << k;
    }
  }
}

TEST(RectifyFile, MessagesOfEachFailure) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"640\n", "reading the size of the used rectified image failed!\n"},
      {"640 360\n1 0 0 0 1\n", "reading the homography transformation of the left image failed!\n"},
      {"640 360\n" + std::string(kI) + "\n1 0 0\n", "reading the homography transformation of the right image failed!\n"},
      {"640 360\n" + std::string(kI) + "\n" + kI + "\n7\n", ""},
      {Record(700, 360, kI, kI, "0 10"), "reading the homograph transformation of the right image failed!\n"},
  };
  DepthRig r(640, 360, 0, 0);
  for (const Case& c : cases) {
    SetSentinels(r.e);
    const std::string path = TempPath("rect_msg.txt");
    WriteText(path, c.text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RectifyConfig_Read(path.c_str(), r.e), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_TRUE(IsSentinel(r.e->adHomoMain));
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(RectifyConfig_Read("/nonexistent-dir/none.txt", r.e), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to open the config file!\n");
  // Any white space between the numbers.
  const std::string path = TempPath("rect_ws.txt");
  WriteText(path, "640\t360 1 0 0\n0 1 0 0 0 1   1 0 0 0 1 0 0 0 1\r\n 3\n\n 9");
  EXPECT_EQ(RectifyConfig_Read(path.c_str(), r.e), 1);
  EXPECT_EQ(r.e->iDispMax, 9);
}

// ---------------------------------------------------------------------------
// Calibrated transforms

TEST(Rodrigues, TransposeOfTheUsualMatrix) {
  std::mt19937 g(8);
  std::uniform_real_distribution<float> u(-1.2f, 1.2f);
  for (int i = 0; i < 20; ++i) {
    const float r[3] = {u(g), u(g), u(g)};
    double R[9];
    Rodrigues_ToMatrix(r, R);
    cv::Matx33d cvR;
    cv::Rodrigues(cv::Vec3d(r[0], r[1], r[2]), cvR);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) EXPECT_NEAR(R[3 * a + b], cvR(b, a), 2e-6);
  }
  const float zero[3] = {0, 0, 0}, quarter[3] = {0, 0, static_cast<float>(M_PI / 2)};
  double R[9];
  Rodrigues_ToMatrix(zero, R);
  EXPECT_TRUE(IsIdentity(R));
  Rodrigues_ToMatrix(quarter, R);
  const double want[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], want[k], 1e-7);
}

CalibRecord30 Rig(float tx, float ty, float tz) {
  CalibRecord30 c{};
  c.afVal[3] = tx;
  c.afVal[4] = ty;
  c.afVal[5] = tz;
  const float k0[4] = {520, 515, 322, 238}, k1[4] = {505, 508, 315, 244};
  for (int i = 0; i < 4; ++i) {
    c.afVal[22 + i] = k0[i];
    c.afVal[26 + i] = k1[i];
  }
  return c;
}

TEST(RectifyCalibration, BaselineAlongTheRowsAndDegenerateRecords) {
  // Cameras without relative rotation, the second one along t: the
  // homographies bring every scene point to one row in both views.
  for (const cv::Vec3f& t : {cv::Vec3f(-60, 0, 0), cv::Vec3f(50, 0, 8)}) {
    const CalibRecord30 c = Rig(t[0], t[1], t[2]);
    double hm[9], ha[9];
    EXPECT_EQ(Rectify_FromCalibration(hm, ha, &c, 640, 480, 500, 500), 0);
    const cv::Matx33d K0(520, 0, 322, 0, 515, 238, 0, 0, 1), K1(505, 0, 315, 0, 508, 244, 0, 0, 1);
    std::mt19937 g(2);
    std::uniform_real_distribution<double> u(-300, 300), z(800, 3000);
    for (int i = 0; i < 30; ++i) {
      const cv::Vec3d X(u(g), u(g), z(g));
      const cv::Vec3d a = cv::Matx33d(hm) * (K0 * X), b = cv::Matx33d(ha) * (K1 * (X + cv::Vec3d(t)));
      EXPECT_NEAR(a[1] / a[2], b[1] / b[2], 1e-3) << t[0];
    }
  }
  double hm[9], ha[9];
  EXPECT_EQ(Rectify_FromCalibration(hm, ha, nullptr, 640, 480, 500, 500), 0);
  EXPECT_TRUE(IsIdentity(hm) && IsIdentity(ha));
  const CalibRecord30 zero = Rig(0, 0, 0), up = Rig(0, 0, 40);
  EXPECT_EQ(Rectify_FromCalibration(hm, ha, &zero, 640, 480, 500, 500), 0);
  EXPECT_TRUE(IsIdentity(hm) && IsIdentity(ha));
  EXPECT_EQ(Rectify_FromCalibration(hm, ha, &up, 640, 480, 500, 500), 0);  // no horizontal baseline
  EXPECT_TRUE(IsIdentity(hm) && IsIdentity(ha));
}

TEST(RectifyWorkSize, BothTerms) {
  EXPECT_EQ(Rectify_WorkSize(640, 360), 3360000 + 9 * 640 * 360);
  EXPECT_EQ(Rectify_WorkSize(100, 1), 3360000 + 4 * 100 + 420004);
}

}  // namespace
