// The DBF solve's treatment of the matcher's map: holes filled from their
// rows before the solve, matched pixels clamped to their neighbourhood's
// matched range after it. Compared with scans written from the rules,
// OpenCV's morphology and, through the whole step, with the weighted mean
// that a one-vertex solve reduces to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/dbf_matched.h"
#include "refocus/disparity/dbf_step.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// Rows of alternating runs of values and of zeros, 1 to 7 long, some rows
// all zero; viewed with padCols extra bytes per row.
cv::Mat RunMap(int rows, int cols, uint32_t seed, int padCols = 0) {
  cv::RNG rng(seed);
  cv::Mat wide(rows, cols + padCols, CV_8UC1, cv::Scalar(0));
  cv::Mat m = wide.colRange(0, cols);
  for (int y = 0; y < rows; ++y) {
    if (y % 9 == 4) continue;
    bool hole = rng.uniform(0, 2) == 0;
    for (int x = 0; x < cols;) {
      const int n = rng.uniform(1, 8);
      for (int i = x; i < x + n && i < cols; ++i) m.at<u8>(y, i) = hole ? 0 : static_cast<u8>(rng.uniform(1, 256));
      x += n;
      hole = !hole;
    }
  }
  return m;
}

// Each zero with a value somewhere left and right on its row takes the
// larger of the nearest two; its weight becomes wLeft when the left one is
// the larger, wRight when the right one is, w when they are equal.
void FillRef(cv::Mat* map, cv::Mat* conf, int w, int wLeft, int wRight) {
  const cv::Mat in = map->clone();
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) {
      if (in.at<u8>(y, x)) continue;
      int l = x - 1, r = x + 1;
      while (l >= 0 && !in.at<u8>(y, l)) --l;
      while (r < in.cols && !in.at<u8>(y, r)) ++r;
      if (l < 0 || r >= in.cols) continue;
      const int a = in.at<u8>(y, l), b = in.at<u8>(y, r);
      map->at<u8>(y, x) = static_cast<u8>(std::max(a, b));
      conf->at<i32>(y, x) = a > b ? wLeft : a < b ? wRight : w;
    }
}

TEST(DbfMatched, RowFillMatchesTheScan) {
  struct Case {
    int rows, cols, pad;
  };
  for (const Case c : {Case{1, 1, 0}, Case{5, 37, 3}, Case{31, 64, 0}, Case{18, 3, 1}}) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
    const cv::Mat map = RunMap(c.rows, c.cols, 11u + c.cols, c.pad);
    const cv::Mat conf = vltest::RandomMat(c.rows, c.cols, CV_32SC1, 3u, 1, 20000, c.pad);
    cv::Mat want = map.clone(), wantConf = conf.clone();
    cv::Mat padded(c.rows, c.cols + c.pad, CV_8UC1, cv::Scalar(0)), paddedConf(c.rows, c.cols + c.pad, CV_32SC1);
    map.copyTo(padded.colRange(0, c.cols));
    conf.copyTo(paddedConf.colRange(0, c.cols));
    // Two calls over the halves of the rows: each touches its own rows only.
    const int half = c.rows / 2;
    Dbf_FillHolesFromRow(padded.ptr<u8>(), static_cast<int>(padded.step[0]), paddedConf.ptr<i32>(),
                         static_cast<int>(paddedConf.step[0] / 4), c.cols, 777, 888, 666, 0, half);
    Dbf_FillHolesFromRow(padded.ptr<u8>(), static_cast<int>(padded.step[0]), paddedConf.ptr<i32>(),
                         static_cast<int>(paddedConf.step[0] / 4), c.cols, 777, 888, 666, half, c.rows);
    FillRef(&want, &wantConf, 777, 888, 666);
    EXPECT_EQ(cv::norm(padded.colRange(0, c.cols), want, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(paddedConf.colRange(0, c.cols), wantConf, cv::NORM_INF), 0);
  }
}

TEST(DbfMatched, RowFillTakesTheFartherSideAndLeavesBorderRuns) {
  struct Case {
    std::vector<u8> in, out;
    int weight;  // of the filled run
  };
  const Case cases[] = {
      {{40, 0, 0, 90}, {40, 90, 90, 90}, 3},     // right side farther
      {{90, 0, 0, 40}, {90, 90, 90, 40}, 7},     // left side farther
      {{70, 0, 70}, {70, 70, 70}, 9},            // sides alike
      {{71, 0, 70}, {71, 71, 70}, 7},            // and one level either way
      {{70, 0, 71}, {70, 71, 71}, 3},
      {{0, 0, 50, 0, 60}, {0, 0, 50, 60, 60}, 3},  // a run at the left border stays
      {{50, 0, 0}, {50, 0, 0}, 0},               // and one at the right border
      {{0, 0, 0}, {0, 0, 0}, 0},                 // a row without values
      {{255, 0, 1}, {255, 255, 1}, 7},
  };
  for (const Case& c : cases) {
    cv::Mat m(1, static_cast<int>(c.in.size()), CV_8UC1, const_cast<u8*>(c.in.data()));
    m = m.clone();
    cv::Mat conf(m.size(), CV_32SC1, cv::Scalar(5));
    Dbf_FillHolesFromRow(m.ptr<u8>(), m.cols, conf.ptr<i32>(), m.cols, m.cols, 9, 7, 3, 0, 1);
    for (int x = 0; x < m.cols; ++x) {
      EXPECT_EQ(m.at<u8>(0, x), c.out[x]) << x;
      EXPECT_EQ(conf.at<i32>(0, x), c.in[x] == 0 && c.out[x] != 0 ? c.weight : 5) << x;
    }
  }
}

// lo / hi of the non-zero matched values in the window, by OpenCV's
// morphology (its default border leaves the window cut at the image edge).
cv::Mat ClampRef(const cv::Mat& matched, const cv::Mat& map, int r) {
  cv::Mat forMin = matched.clone(), lo, hi;
  forMin.setTo(255, matched == 0);
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
  cv::erode(forMin, lo, k);
  cv::dilate(matched, hi, k);
  cv::Mat out = map.clone();
  for (int y = 0; y < map.rows; ++y)
    for (int x = 0; x < map.cols; ++x)
      if (matched.at<u8>(y, x))
        out.at<u8>(y, x) = std::min(std::max(map.at<u8>(y, x), lo.at<u8>(y, x)), hi.at<u8>(y, x));
  return out;
}

TEST(DbfMatched, ClampMatchesMorphologyWithAndWithoutPool) {
  struct Case {
    int rows, cols, radius;
  };
  vltest::ScopedPool pool(4);
  for (const Case c : {Case{48, 64, 7}, Case{5, 33, 7}, Case{37, 19, 2}, Case{20, 20, 0}, Case{1, 9, 3}}) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " r " << c.radius);
    const cv::Mat matched = vltest::RandomSparsePlane(c.rows, c.cols, 21u + c.rows, 1, 255, 30);
    const cv::Mat map = vltest::RandomPlane(c.cols, c.rows, 5u + c.cols);
    const cv::Mat want = ClampRef(matched, map, c.radius);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      cv::Mat got = map.clone();
      ASSERT_EQ(Dbf_ClampToMatched(p, &matched, &got, c.radius, 0), VL_OK);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    }
  }
}

// The clamp as first written: every window scanned pixel by pixel, rows
// first, then the rows' ranges down the columns. The running form must give
// its bytes.
cv::Mat ClampByScan(const cv::Mat& matched, const cv::Mat& map, int r) {
  const int rows = matched.rows, cols = matched.cols;
  cv::Mat lo(rows, cols, CV_8UC1), hi(rows, cols, CV_8UC1), out = map.clone();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      u8 l = 255, h = 0;
      for (int i = std::max(0, x - r); i <= std::min(cols - 1, x + r); ++i) {
        const u8 v = matched.at<u8>(y, i);
        if (!v) continue;
        l = std::min(l, v);
        h = std::max(h, v);
      }
      lo.at<u8>(y, x) = l;
      hi.at<u8>(y, x) = h;
    }
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (!matched.at<u8>(y, x)) continue;
      u8 l = 255, h = 0;
      for (int j = std::max(0, y - r); j <= std::min(rows - 1, y + r); ++j) {
        l = std::min(l, lo.at<u8>(j, x));
        h = std::max(h, hi.at<u8>(j, x));
      }
      out.at<u8>(y, x) = std::min(std::max(out.at<u8>(y, x), l), h);
    }
  return out;
}

// Every size from 1x1 to 37x29 and every radius 0..9 (windows narrower and
// wider than the map, power-of-two and other widths), holes from none to
// all, maps viewed inside wider rows, with and without a pool.
TEST(DbfMatched, ClampGivesTheScansBytes) {
  vltest::ScopedPool pool(4);
  cv::RNG rng(77);
  const int holePercents[] = {0, 30, 80, 100};
  for (int rows = 1; rows <= 37; ++rows)
    for (int cols = 1; cols <= 29; ++cols)
      for (int r = 0; r <= 9; ++r) {
        const int pad = (rows + cols + r) % 3;
        const int holes = holePercents[(rows * 29 + cols + r) % 4];
        cv::Mat wideM(rows, cols + pad, CV_8UC1, cv::Scalar(0)), wideOut(rows, cols + pad, CV_8UC1, cv::Scalar(0));
        const cv::Mat matched = wideM.colRange(0, cols);
        vltest::RandomSparsePlane(rows, cols, rng, 1, 255, holes).copyTo(matched);
        const cv::Mat map = vltest::RandomPlane(cols, rows, rng.next());
        const cv::Mat want = ClampByScan(matched, map, r);
        for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
          cv::Mat got = wideOut.colRange(0, cols);
          map.copyTo(got);
          ASSERT_EQ(Dbf_ClampToMatched(p, &matched, &got, r, 0), VL_OK);
          ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << rows << "x" << cols << " r " << r << " holes " << holes;
        }
      }
}

// A matched value counts as long as it is at most `radius` away on both
// axes: one step farther and it no longer bounds the pixel.
TEST(DbfMatched, ClampWindowEndsAtTheRadius) {
  for (const cv::Point at : {cv::Point(7, 0), cv::Point(0, 7), cv::Point(7, 7), cv::Point(8, 0), cv::Point(0, 8),
                             cv::Point(8, 8), cv::Point(-7, -7), cv::Point(-8, 3)}) {
    cv::Mat matched(21, 21, CV_8UC1, cv::Scalar(100)), map(21, 21, CV_8UC1, cv::Scalar(40));
    matched.at<u8>(10 + at.y, 10 + at.x) = 60;
    ASSERT_EQ(Dbf_ClampToMatched(nullptr, &matched, &map, 7, 0), VL_OK);
    const bool inside = std::abs(at.x) <= 7 && std::abs(at.y) <= 7;
    EXPECT_EQ(map.at<u8>(10, 10), inside ? 60 : 100) << at;
  }
}

TEST(DbfMatched, ClampFailuresLeaveTheMap) {
  const cv::Mat matched = vltest::RandomSparsePlane(16, 24, 2u, 1, 255, 30);
  const cv::Mat map = vltest::RandomPlane(24, 16, 3u);
  cv::Mat got = map.clone();
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(Dbf_ClampToMatched(nullptr, &matched, &got, 7, 0), VL_NO_MEMORY);
  }
  EXPECT_EQ(cv::norm(got, map, cv::NORM_INF), 0);
  const cv::Mat small(15, 24, CV_8UC1, cv::Scalar(1));
  EXPECT_EQ(Dbf_ClampToMatched(nullptr, &small, &got, 7, 0), VL_BAD_ARG);
  EXPECT_EQ(Dbf_ClampToMatched(nullptr, &matched, &got, -1, 0), VL_BAD_ARG);
  EXPECT_EQ(cv::norm(got, map, cv::NORM_INF), 0);
}

// One 24 x 24 tile of one colour is one grid vertex: the solve gives every
// pixel the confidence-weighted mean of the targets, floor(sum c t / sum c).
// The rows here are equal down the columns, so the solve's map after the
// bias correction and the clamp is written out per column below; the rest
// of the step is then the step without a solver run on that map.
TEST(DbfMatched, OneVertexSolveIsTheWeightedMeanWithHolesWeighedAndEdgesKept) {
  const cv::Mat luma(24, 24, CV_8UC1, cv::Scalar(120)), chroma(12, 12, CV_8UC2, cv::Scalar(128, 128));
  BilateralSolver* solver = BilateralSolver_Create(nullptr, &luma, &chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(solver, nullptr);
  ASSERT_EQ(solver->grid->nVertices, 1u);
  struct Case {
    const char* what;
    std::vector<u8> row, want;
  };
  const u8 F = 200, N = 100;  // far and near (far is the larger value)
  // Holes between far and near, the far side left (the occlusion side):
  // 8 matched pixels a row at 16384 against 16 holes at 2048 holding the
  // far side's 200:
  // (96 * 16384 * 300 + 384 * 2048 * 200) / (192 * 16384 + 384 * 2048)
  // = 160.0. Holes weighing 1 would give 150.0, holes at a plain hole's
  // 1024 155.6, holes taking the near side's 100 140.0. The matched pixels
  // have only their own side's value within 7 pixels, so they keep it.
  // Their residuals are +40 and -60,
  // clipped to +16 and -16: holes within 6 columns of the far side (and not
  // of the near one) go 16 farther; the near side's negative mean leaves
  // its holes as the solve put them.
  std::vector<u8> holes(24, 0), holesWant(24, 160);
  for (int x = 0; x < 4; ++x) holes[x] = holesWant[x] = F, holes[20 + x] = holesWant[20 + x] = N;
  for (int x = 4; x <= 9; ++x) holesWant[x] = 160 + 16;
  // A depth edge inside the vertex: the solve gives 150 everywhere. The
  // residuals are +50 and -50, clipped to +16 and -16, so a pixel whose
  // 13-column window holds p far and q near columns moves by
  // round(16 (p - q) / (p + q)); the clamp then gives the far or near value
  // back to the pixels more than 7 columns from the edge.
  std::vector<u8> edge(24), edgeWant(24);
  for (int x = 0; x < 24; ++x) {
    edge[x] = x < 12 ? F : N;
    int p = 0, q = 0;
    for (int i = std::max(0, x - 6); i <= std::min(23, x + 6); ++i) (i < 12 ? p : q) += 1;
    const int shift = static_cast<int>(std::lround(16.0 * (p - q) / (p + q)));
    edgeWant[x] = x < 5 ? F : x > 18 ? N : static_cast<u8>(150 + shift);
  }
  const Case cases[] = {{"holes between far and near", holes, holesWant}, {"edge inside a vertex", edge, edgeWant}};
  vltest::ScopedPool pool(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat map(24, 24, CV_8UC1), conf(24, 24, CV_32SC1);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        map.at<u8>(y, x) = c.row[x];
        conf.at<i32>(y, x) = c.row[x] ? 16384 : 1;
      }
    const cv::Mat confIn = conf.clone();
    cv::Mat want(24, 24, CV_8UC1);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) want.at<u8>(y, x) = c.want[x];
    ASSERT_EQ(RefocusStep_DBF(nullptr, nullptr, &conf, &want, 0), VL_OK);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
      cv::Mat got = map.clone();
      ASSERT_EQ(RefocusStep_DBF(p, solver, &conf, &got, 0), VL_OK);
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) ASSERT_EQ(got.at<u8>(y, x), want.at<u8>(y, x)) << y << "," << x;
    }
    EXPECT_EQ(cv::norm(conf, confIn, cv::NORM_INF), 0);  // the caller's weights are read only
  }
  BilateralSolver_Destroy(solver);
}

// A solver built for another size refuses the maps: the step goes on with
// the map unsmoothed, holes included.
TEST(DbfMatched, RefusedSolveLeavesTheHoles) {
  const cv::Mat luma(24, 24, CV_8UC1, cv::Scalar(120)), chroma(12, 12, CV_8UC2, cv::Scalar(128, 128));
  BilateralSolver* solver = BilateralSolver_Create(nullptr, &luma, &chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(solver, nullptr);
  cv::Mat map(32, 48, CV_8UC1, cv::Scalar(90));
  map(cv::Rect(10, 0, 6, 32)).setTo(0);
  map.colRange(24, 48).setTo(180);
  const cv::Mat conf(32, 48, CV_32SC1, cv::Scalar(1));
  cv::Mat with = map.clone(), without = map.clone();
  ASSERT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &with, 0), VL_OK);
  ASSERT_EQ(RefocusStep_DBF(nullptr, nullptr, &conf, &without, 0), VL_OK);
  EXPECT_EQ(cv::norm(with, without, cv::NORM_INF), 0);
  BilateralSolver_Destroy(solver);
}

// Every allocation the solve makes (its copies, the solver's own, the
// clamp's planes) comes before those of the rest of the step; each one
// failing in turn answers VL_NO_MEMORY.
TEST(DbfMatched, EveryAllocationOfTheSolveIsReported) {
  const cv::Mat map = RunMap(48, 64, 8u), conf(48, 64, CV_32SC1, cv::Scalar(1));
  const cv::Mat luma = vltest::RandomMat(48, 64, CV_8U, 5u), chroma = vltest::RandomMat(24, 32, CV_8UC2, 6u);
  BilateralSolver* solver = BilateralSolver_Create(nullptr, &luma, &chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(solver, nullptr);
  auto count = [&](BilateralSolver* s) {
    cv::Mat got = map.clone();
    vltest::AllocFailure none(0);
    EXPECT_EQ(RefocusStep_DBF(nullptr, s, &conf, &got, 0), VL_OK);
    return none.Count();
  };
  const long solveAllocs = count(solver) - count(nullptr);
  ASSERT_GE(solveAllocs, 3);
  for (long nth = 1; nth <= solveAllocs; ++nth) {
    cv::Mat got = map.clone();
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(RefocusStep_DBF(nullptr, solver, &conf, &got, 0), VL_NO_MEMORY) << nth;
  }
  BilateralSolver_Destroy(solver);
}

}  // namespace
