#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/dbf_step.h"
#include "refocus/disparity/domain_transform.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// Near regions (0 in the mask) of at most 48 pixels, counted per band of
// rows / 8, become 255.
cv::Mat ClearRef(const cv::Mat& mask) {
  cv::Mat out = mask.clone();
  const int h = mask.rows / 8;
  for (int k = 0; k < 8; ++k) {
    const int first = k * h, end = k == 7 ? mask.rows : (k + 1) * h;
    if (first >= end) continue;
    const cv::Rect band(0, first, mask.cols, end - first);
    cv::Mat labels, stats, cent;
    const int n = cv::connectedComponentsWithStats(mask(band) == 0, labels, stats, cent, 4, CV_32S);
    for (int y = 0; y < band.height; ++y)
      for (int x = 0; x < mask.cols; ++x) {
        const int l = labels.at<int>(y, x);
        if (l > 0 && l < n && stats.at<int>(l, cv::CC_STAT_AREA) <= 48) out.at<u8>(first + y, x) = 255;
      }
  }
  return out;
}

u8 Median49(const cv::Mat& m, int y, int x) {
  std::vector<u8> v;
  for (int i = -3; i <= 3; ++i)
    for (int j = -3; j <= 3; ++j) v.push_back(m.at<u8>(y + i, x + j));
  std::nth_element(v.begin(), v.begin() + 24, v.end());
  return v[24];
}

// The step composed from its rules (no solver).
cv::Mat DbfRef(const cv::Mat& d0) {
  cv::Mat d = d0.clone();
  int hist[256] = {};
  int total = 0;
  for (int y = 0; y < d.rows; y += 2)
    for (int x = 0; x < d.cols; x += 2) {
      ++hist[d.at<u8>(y, x)];
      ++total;
    }
  const int limit = (total * 50 + 500) / 1000;
  int lo = 255, hi = 0, run = 0;
  for (int v = 0; v < 256; ++v)
    if ((run += hist[v]) > limit) {
      lo = v;
      break;
    }
  run = 0;
  for (int v = 255; v >= 0; --v)
    if ((run += hist[v]) > limit) {
      hi = v;
      break;
    }
  const int T = lo + (hi - lo) / 3;
  const cv::Mat maskA = d < T;
  const cv::Mat maskB = ClearRef(maskA);
  const cv::Mat copy = d.clone();
  for (int y = 3; y < d.rows - 3; ++y)
    for (int x = 3; x < d.cols - 3; ++x)
      if (maskA.at<u8>(y, x) == 0 && maskB.at<u8>(y, x) == 255) d.at<u8>(y, x) = Median49(copy, y, x);
  cv::Mat med;
  cv::medianBlur(d, med, 5);
  EXPECT_EQ(DomainTransform_Filter(nullptr, &med, 1, 0, 12.0f, 6.0f), VL_OK);
  return med;
}

// A far background with near islands of several sizes, some across band
// borders, and a large near subject.
cv::Mat Map(int rows, int cols, uint32_t seed) {
  cv::Mat m = vltest::RandomMat(rows, cols, CV_8U, seed, 20, 40);
  cv::rectangle(m, cv::Rect(cols / 2, rows / 3, cols / 3, rows / 2), cv::Scalar(200), cv::FILLED);
  cv::RNG rng(seed);
  for (int k = 0; k < 25; ++k) {
    const int w = rng.uniform(1, 9), h = rng.uniform(1, 9);
    cv::rectangle(m, cv::Rect(rng.uniform(0, cols - w), rng.uniform(0, rows - h), w, h),
                  cv::Scalar(rng.uniform(150, 256)), cv::FILLED);
  }
  return m;
}

TEST(DbfStep, ClearSmallRegionsRemovesIslandsPerBand) {
  const cv::Mat d = Map(64, 80, 1u);
  cv::Mat mask = d < 100;
  cv::rectangle(mask, cv::Rect(4, 5, 10, 6), cv::Scalar(0), cv::FILLED);  // 30 + 30 across rows 8 | 8
  const cv::Mat want = ClearRef(mask);
  std::vector<u32> labels(64 * 80);
  std::vector<u16> sx(64 * 80), sy(64 * 80);
  std::vector<u8> flags(64 * 80);
  for (int k = 0; k < 8; ++k) {
    const size_t o = static_cast<size_t>(k) * 8 * 80;
    Dbf_ClearSmallRegions(mask.ptr<u8>(), 80, 80, 255, 48, 0, labels.data() + o, sx.data() + o, sy.data() + o,
                          flags.data() + o, k * 8, k * 8 + 8);
  }
  EXPECT_EQ(cv::norm(mask, want, cv::NORM_INF), 0);
  EXPECT_EQ(mask.at<u8>(7, 6), 255);  // both halves of the 60-pixel island went
  EXPECT_EQ(mask.at<u8>(8, 6), 255);
}

// Regions of one value (tolerance 0) against OpenCV's components of each
// value alone: random masks of every density, maps of a few values, bands
// of one row and of many, odd widths; and islands of 48 and 49 pixels
// (the limit) in shapes whose runs join only through later rows.
cv::Mat ClearByValueRef(const cv::Mat& m, int first, int end, int minSize) {
  cv::Mat out = m.clone();
  const cv::Rect band(0, first, m.cols, end - first);
  for (int v = 0; v < 255; ++v) {
    const cv::Mat same = m(band) == v;
    if (cv::countNonZero(same) == 0) continue;
    cv::Mat labels, stats, cent;
    const int n = cv::connectedComponentsWithStats(same, labels, stats, cent, 4, CV_32S);
    for (int y = 0; y < band.height; ++y)
      for (int x = 0; x < m.cols; ++x) {
        const int l = labels.at<int>(y, x);
        if (l > 0 && l < n && stats.at<int>(l, cv::CC_STAT_AREA) <= minSize) out.at<u8>(first + y, x) = 255;
      }
  }
  return out;
}

TEST(DbfStep, RegionsOfOneValueMatchOpenCvsComponents) {
  struct Case {
    int rows, cols, values, bandRows;
    double density;
  };
  const Case cases[] = {{40, 61, 1, 40, 0.5}, {40, 61, 1, 7, 0.7},  {33, 97, 3, 11, 0.8},
                        {24, 50, 1, 1, 0.6},  {64, 80, 2, 64, 0.95}, {30, 45, 1, 30, 0.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cols * 100 + c.bandRows);
    cv::RNG rng(static_cast<uint64_t>(c.rows * 131 + c.cols));
    cv::Mat m(c.rows, c.cols, CV_8U);
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.cols; ++x)
        m.at<u8>(y, x) = rng.uniform(0.0, 1.0) < c.density ? static_cast<u8>(rng.uniform(0, c.values)) : 255;
    cv::Mat want = m.clone(), got = m.clone();
    const size_t px = m.total();
    std::vector<u32> labels(px);
    std::vector<u16> sx(px), sy(px);
    std::vector<u8> flags(px);
    for (int first = 0; first < c.rows; first += c.bandRows) {
      const int end = std::min(c.rows, first + c.bandRows);
      ClearByValueRef(m, first, end, 48)(cv::Rect(0, first, c.cols, end - first))
          .copyTo(want(cv::Rect(0, first, c.cols, end - first)));
      const size_t n = static_cast<size_t>(end - first) * c.cols;
      std::vector<u32> l(labels.begin(), labels.begin() + n);
      std::vector<u16> a(sx.begin(), sx.begin() + n), b(sy.begin(), sy.begin() + n);
      std::vector<u8> f(flags.begin(), flags.begin() + n);
      Dbf_ClearSmallRegions(got.ptr<u8>(), c.cols, c.cols, 255, 48, 0, l.data(), a.data(), b.data(), f.data(), first,
                            end);
    }
    EXPECT_EQ(cv::countNonZero(got != want), 0);
  }
  // A comb: a spine along row 6 and teeth up from it, so the upper
  // rows' runs are separate until the spine joins them; 48 pixels go, 49
  // stay.
  for (const int size : {48, 49}) {
    cv::Mat m(8, 40, CV_8U, cv::Scalar(255));
    for (int x = 1; x <= 19; ++x) m.at<u8>(6, x) = 0;                  // 19
    for (int x = 1; x <= 11; x += 2) m(cv::Rect(x, 1, 1, 5)).setTo(0);  // 6 x 5
    if (size == 48) m.at<u8>(1, 11) = 255;
    ASSERT_EQ(cv::countNonZero(m == 0), size);
    cv::Mat mb = m.clone();
    std::vector<u32> labels(m.total());
    std::vector<u16> sx(m.total()), sy(m.total());
    std::vector<u8> flags(m.total());
    Dbf_ClearSmallRegions(mb.ptr<u8>(), 40, 40, 255, 48, 0, labels.data(), sx.data(), sy.data(), flags.data(), 0, 8);
    EXPECT_EQ(cv::countNonZero(mb == 0), size == 48 ? 0 : 49) << size;
    EXPECT_EQ(cv::countNonZero(mb != ClearByValueRef(m, 0, 8, 48)), 0) << size;
  }
}

TEST(DbfStep, ToleranceJoinsCloseValues) {
  // 7 x 7 = 49 pixels of values 10 and 11: one region with tolerance 1, so
  // it stays; with tolerance 0 each value alone is small and goes.
  cv::Mat m(9, 9, CV_8U, cv::Scalar(255));
  for (int y = 1; y < 8; ++y)
    for (int x = 1; x < 8; ++x) m.at<u8>(y, x) = static_cast<u8>(10 + (x + y) % 2);
  std::vector<u32> labels(81);
  std::vector<u16> sx(81), sy(81);
  std::vector<u8> flags(81);
  cv::Mat a = m.clone(), b = m.clone();
  Dbf_ClearSmallRegions(a.ptr<u8>(), 9, 9, 255, 48, 1, labels.data(), sx.data(), sy.data(), flags.data(), 0, 9);
  Dbf_ClearSmallRegions(b.ptr<u8>(), 9, 9, 255, 48, 0, labels.data(), sx.data(), sy.data(), flags.data(), 0, 9);
  EXPECT_EQ(cv::norm(a, m, cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(b != 255), 0);
}

TEST(DbfStep, MatchesTheComposedRulesWithAndWithoutPool) {
  const cv::Mat d = Map(72, 96, 2u);
  const cv::Mat want = DbfRef(d);
  const cv::Mat conf(72, 96, CV_32S, cv::Scalar(1));
  vltest::ScopedPool pool(4);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    cv::Mat got = d.clone();
    ASSERT_EQ(RefocusStep_DBF(p, nullptr, &conf, &got, 0), VL_OK);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  }
}

TEST(DbfStep, SmallBlobTakesTheAreaValueAndBordersStay) {
  cv::Mat d(40, 40, CV_8U, cv::Scalar(30));
  d(cv::Rect(30, 30, 10, 10)).setTo(220);  // large near area keeps T above 30
  d(cv::Rect(10, 10, 4, 6)).setTo(200);    // 24 pixels
  d(cv::Rect(0, 20, 2, 2)).setTo(200);     // at the border: never median-filtered
  cv::Mat maskA = d < 93, copy = d.clone(), out = d.clone();
  cv::Mat maskB = ClearRef(maskA);
  Dbf_MaskedMedian(copy.ptr<u8>(), out.ptr<u8>(), maskA.ptr<u8>(), maskB.ptr<u8>(), 40, 40, 3, 3, 37);
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(10, 10, 4, 6)) != 30), 0);
  EXPECT_EQ(out.at<u8>(20, 0), 200);
  EXPECT_EQ(out.at<u8>(35, 35), 220);
}

TEST(DbfStep, ZeroToOneRaisesOnlyZeros) {
  cv::Mat m = (cv::Mat_<i32>(2, 3) << 0, -5, 7, 0, 0, 1);
  DispMap_ZeroToOne(&m);
  EXPECT_EQ(cv::countNonZero(m != (cv::Mat_<i32>(2, 3) << 1, -5, 7, 1, 1, 1)), 0);
}

TEST(DbfStep, MemoryFailures) {
  const cv::Mat d = Map(48, 64, 3u);
  const cv::Mat conf(48, 64, CV_32S, cv::Scalar(1));
  {
    cv::Mat got = d.clone();
    vltest::AllocFailure fail(1);  // 3 x rows x cols (no solver, the percentile takes no block)
    EXPECT_EQ(RefocusStep_DBF(nullptr, nullptr, &conf, &got, 0), VL_NO_MEMORY);
    EXPECT_EQ(cv::norm(got, d, cv::NORM_INF), 0);
  }
  {
    // Island block missing: nothing is cleared, so the masked median changes
    // nothing; the 5x5 median and the domain transform still run.
    cv::Mat got = d.clone();
    {
      vltest::AllocFailure fail(2);
      EXPECT_EQ(RefocusStep_DBF(nullptr, nullptr, &conf, &got, 0), VL_OK);
    }
    cv::Mat want;
    cv::medianBlur(d, want, 5);
    DomainTransform_Filter(nullptr, &want, 1, 0, 12.0f, 6.0f);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  }
  {
    cv::Mat got = d.clone();
    vltest::AllocFailure fail(3);  // the median block
    EXPECT_EQ(RefocusStep_DBF(nullptr, nullptr, &conf, &got, 0), VL_NO_MEMORY);
  }
  cv::Mat bad(48, 64, CV_16U);
  EXPECT_EQ(RefocusStep_DBF(nullptr, nullptr, &conf, &bad, 0), VL_BAD_ARG);
}

// With a solver, every allocation of its run failed in turn (with and
// without a pool, whose tasks take some) answers VL_NO_MEMORY: a map the
// solve left half done is not passed on.
TEST(DbfStep, SolverRunWithoutMemoryIsReported) {
  const cv::Mat d = Map(48, 64, 4u);
  const cv::Mat conf(48, 64, CV_32S, cv::Scalar(1));
  const cv::Mat luma = vltest::RandomMat(48, 64, CV_8U, 5u), chroma = vltest::RandomMat(24, 32, CV_8UC2, 6u);
  BilateralSolver* solver = BilateralSolver_Create(nullptr, &luma, &chroma, 24, 6, 4, 16.0f);
  ASSERT_NE(solver, nullptr);
  vltest::ScopedPool pool(4);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    SCOPED_TRACE(p ? "pool" : "no pool");
    long runAllocs = 0;
    {
      cv::Mat got = d.clone();
      vltest::AllocFailure count(0);
      ASSERT_EQ(BilateralSolver_Run(p, solver, &conf, &got), VL_OK);
      runAllocs = count.Count();
    }
    ASSERT_GE(runAllocs, 1);
    for (long nth = 1; nth <= runAllocs; ++nth) {
      cv::Mat got = d.clone();
      vltest::AllocFailure fail(nth);
      EXPECT_EQ(RefocusStep_DBF(p, solver, &conf, &got, 0), VL_NO_MEMORY) << nth;
    }
    cv::Mat got = d.clone();
    EXPECT_EQ(RefocusStep_DBF(p, solver, &conf, &got, 0), VL_OK);
  }
  BilateralSolver_Destroy(solver);
}

}  // namespace
