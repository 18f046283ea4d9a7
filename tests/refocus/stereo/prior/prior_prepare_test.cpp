/*
 * Checks the steps that turn a coarse prior disparity plane into matching inputs: a cost volume,
 * an edge mask, a confidence image, resampled planes and a correction of the disparity offset.
 * Most steps are compared exactly with a plain serial reference written here, several of them on a
 * null pool and on pools of different sizes. Buffers are prefilled with marker values, so writes
 * into row padding or after a failure become visible. The expected status codes are 0 for success,
 * 2 for bad arguments and 4 for a failed allocation.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "platform/mmem.h"
#include "refocus/disparity/domain_transform.h"
#include "refocus/stereo/prior_prepare.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// ---------------------------------------------------------------------------
// Independent references

int RefMapIndex(int i, int mul, int div, int n) {
  // Rounds i * mul / div to nearest with halves going up, then caps at the last index. For mul 1,
  // div 2 and n = 7, inputs 0, 1, 2, 3 give 0, 1, 1, 2, and input 13 gives 7, capped to 6.
  const float f = static_cast<float>(mul) * static_cast<float>(i) / static_cast<float>(div) + 0.5f;
  return std::min(static_cast<int>(f), n - 1);
}

// Cost by distance from the centre: 0 at the centre, rising to 24. For i = 3, e = exp(-0.5) =
// 0.607 and 24 * 0.393 + 0.5 = 9.94, which truncates to 9.
std::vector<uint8_t> RefProfile(int N) {
  std::vector<uint8_t> p(N);
  for (int i = 0; i < N; ++i) {
    const float e = std::exp(-static_cast<float>(i * i) / 18.0f);
    p[i] = static_cast<uint8_t>(static_cast<int>(24.0f * (1.0f - e) + 0.5f));
  }
  return p;
}

// The prior cost volume, one serial pass over the input rows.
void RefCostVolume(int N, int dMin, int mul, int div, int Hs, const cv::Mat& P3, std::vector<uint8_t>* V,
                   int pitch) {
  const std::vector<uint8_t> P = RefProfile(N);
  for (int y = 0; y < P3.rows; ++y) {
    // When the volume has fewer rows than the input, several input rows land on one volume row and
    // the last one overwrites the others. At scale 1/2, rows 1 and 2 both map to row 1 and row 2
    // stays. A run split over threads has to end with the same winner.
    const int r = RefMapIndex(y, mul, div, Hs);
    for (int x = 0; x < P3.cols; ++x) {
      const int t = P3.at<uint8_t>(y, x);
      // A larger prior value t puts the zero-cost centre at a lower index. The cap N - 1 applies
      // before dMin is subtracted, so it matters for positive minima: with N = 13, dMin = 5 and t
      // = 2, c is 15 capped to 12 and k0 is 7, not N - 1 - t = 10.
      const int c = std::max(std::min(dMin + N - 1 - t, N - 1), dMin);
      const int k0 = std::min(std::max(c - dMin, 0), N - 1);
      for (int i = 0; i < N; ++i) (*V)[static_cast<size_t>(r) * pitch + x * N + i] = P[std::abs(i - k0)];
    }
  }
}

// 9x9 disc dilation, window clipped to the image.
cv::Mat RefDilateDisc(const cv::Mat& src) {
  static const int halfWidth[9] = {0, 3, 3, 4, 4, 4, 3, 3, 0};
  cv::Mat dst(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      int m = 0;
      for (int dy = -4; dy <= 4; ++dy) {
        const int yy = y + dy;
        // Skipping outside pixels equals padding with 0, because m starts at 0.
        if (yy < 0 || yy >= src.rows) continue;
        // The half width is per row of the disc; the 0 at dy = -4 and dy = 4 leaves a single pixel
        // there.
        const int hw = halfWidth[dy + 4];
        for (int dx = -hw; dx <= hw; ++dx) {
          const int xx = x + dx;
          if (xx < 0 || xx >= src.cols) continue;
          m = std::max(m, static_cast<int>(src.at<uint8_t>(yy, xx)));
        }
      }
      dst.at<uint8_t>(y, x) = static_cast<uint8_t>(m);
    }
  return dst;
}

// A plane in a wider buffer (pitch cols + pad).
struct Pitched {
  cv::Mat storage, view;
  Pitched(const cv::Mat& m, int pad, uint8_t fill) : storage(m.rows, m.cols + pad, CV_8UC1, cv::Scalar(fill)) {
    view = storage(cv::Rect(0, 0, m.cols, m.rows));
    // The copy lands in storage because size and type already match. A plane of another type would
    // make copyTo allocate a new buffer, and Pitch() would no longer describe the view.
    m.copyTo(view);
  }
  int Pitch() const { return static_cast<int>(storage.step[0]); }
};

bool Same(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are tested first, since comparing matrices that differ in them throws instead of
  // giving false.
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

// Null pool, then pools of 1 to 4 threads.
class PriorPrepareTest : public vltest::PoolLadderTest {};

// ---------------------------------------------------------------------------
// Cost profile and prior cost volume

TEST_F(PriorPrepareTest, ProfileStartsWithTheReferenceValues) {
  const uint8_t expected[] = {0, 1, 5, 9, 14, 18, 21, 22, 23, 24};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(CensusStereo_PriorProfileValue(i), expected[i]) << i;
  // At i = 10 the formula gives 24 * (1 - exp(-100 / 18)) + 0.5 = 24.4, so the truncated value has
  // reached its ceiling and stays there.
  for (int i = 10; i < 300; ++i) EXPECT_EQ(CensusStereo_PriorProfileValue(i), 24) << i;
}

TEST_F(PriorPrepareTest, CostVolumeCentreAtTheExpectedIndices) {
  const int N = 128, H = 2, W = 2, Hs = 2;
  cv::Mat P3(H, W, CV_8UC1);
  P3.at<uint8_t>(0, 0) = 0;    // centre 127 (disparity 0)
  P3.at<uint8_t>(0, 1) = 127;  // t = N - 1: centre 0
  P3.at<uint8_t>(1, 0) = 200;  // t > N - 1: centre 0
  P3.at<uint8_t>(1, 1) = 27;   // centre 100
  std::vector<uint8_t> V(static_cast<size_t>(Hs) * W * N, 0xAB);
  ASSERT_EQ(CensusStereo_PriorCostVolume(nullptr, N, 0, 1, 1, Hs, W, P3.data, W, V.data(), W * N, H, W), 0);
  const std::vector<uint8_t> P = RefProfile(N);
  // With scale 1 / 1 and pitch W * N, the N costs of pixel (y, x) start at (y * W + x) * N.
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(V[i], P[127 - i]) << i;
    EXPECT_EQ(V[N + i], P[i]) << i;
    EXPECT_EQ(V[2 * N + i], P[i]) << i;
    EXPECT_EQ(V[3 * N + i], P[std::abs(i - 100)]) << i;
  }
}

struct CostCase {
  int H, W, N, dMin, mul, div;
};

TEST_F(PriorPrepareTest, CostVolumeMatchesSerialOracleOnEveryPool) {
  // Heights whose quarter borders fall inside the rows of one volume row,
  // negative and zero iDispMin, counts that are not multiples of 8 or 16.
  const CostCase cases[] = {
      {14, 9, 48, -15, 1, 2}, {33, 7, 32, -60, 1, 2}, {22, 5, 128, 0, 1, 2}, {17, 6, 21, -3, 1, 3},
      {9, 4, 13, 5, 1, 1},    {1, 3, 16, -8, 1, 2},   {2, 1, 7, 0, 1, 2},    {40, 3, 37, -20, 2, 3},
      {6, 5, 64, -15, 3, 4},
  };
  for (const CostCase& c : cases) {
    // The division comes first and truncates: H = 33 at 1/2 gives 16 rows, and H = 1 gives 0,
    // raised to 1 so that the volume has a row.
    const int Hs = std::max(c.H / c.div * c.mul, 1);
    const int pitch = c.W * c.N + 3;  // rows wider than needed: the tail must stay
    const cv::Mat P3 = vltest::RandomSparsePlane(c.H, c.W, 17u + c.H, 0, 140);
    // Expected and actual buffers share the prefill 0xCD, so comparing the whole vectors also
    // covers the 3 tail bytes of each row.
    std::vector<uint8_t> expected(static_cast<size_t>(Hs) * pitch, 0xCD);
    RefCostVolume(c.N, c.dMin, c.mul, c.div, Hs, P3, &expected, pitch);
    for (WorkerPool* pool : Pools()) {
      // Repeated because a wrong write order between threads that share a volume row may show in
      // some runs and not in others.
      for (int rep = 0; rep < 3; ++rep) {
        std::vector<uint8_t> V(static_cast<size_t>(Hs) * pitch, 0xCD);
        ASSERT_EQ(CensusStereo_PriorCostVolume(pool, c.N, c.dMin, c.mul, c.div, Hs, c.W, P3.data,
                                               static_cast<int>(P3.step[0]), V.data(), pitch, c.H, c.W),
                  0);
        ASSERT_EQ(V, expected) << "H " << c.H << " N " << c.N << " dMin " << c.dMin << " threads "
                               << (pool ? WorkerPool_GetThreadCount(pool) : 0);
      }
    }
  }
}

TEST_F(PriorPrepareTest, CostVolumeWithNegativeMinimumStaysInsideTheProfile) {
  // The level-4 window: iDispMin = -margin. Every cost must be a profile
  // value and the centre (cost 0) must sit where the formula puts it.
  const int N = 32, dMin = -15, H = 4, W = 256;
  // The 256 columns hold each possible byte once per row, so the loop below covers the full input
  // range from row 0 alone.
  cv::Mat P3(H, W, CV_8UC1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) P3.at<uint8_t>(y, x) = static_cast<uint8_t>(x);
  std::vector<uint8_t> V(static_cast<size_t>(H) * W * N, 0xEE);
  ASSERT_EQ(CensusStereo_PriorCostVolume(PoolOf(4), N, dMin, 1, 1, H, W, P3.data, W, V.data(), W * N, H, W), 0);
  for (int x = 0; x < W; ++x) {
    // The centre cost is 16 - x, held at -15 or above and then shifted by 15. For x = 10 that is 6
    // and index 21; from x = 31 on the index stays 0.
    const int k0 = x <= N - 1 ? N - 1 - x : 0;
    const uint8_t* c = &V[static_cast<size_t>(x) * N];
    EXPECT_EQ(c[k0], 0) << x;
    // The prefill 0xEE is above 24, so a cost that was not written fails here too.
    for (int i = 0; i < N; ++i) ASSERT_LE(c[i], 24) << x << " " << i;
  }
}

TEST_F(PriorPrepareTest, CostVolumeRejectsBadArguments) {
  std::vector<uint8_t> V(64, 0x11);
  uint8_t p3[4] = {0, 0, 0, 0};
  EXPECT_EQ(CensusStereo_PriorCostVolume(nullptr, 0, 0, 1, 1, 2, 2, p3, 2, V.data(), 0, 2, 2), 2);
  EXPECT_EQ(CensusStereo_PriorCostVolume(nullptr, -3, 0, 1, 1, 2, 2, p3, 2, V.data(), 0, 2, 2), 2);
  // A pitch below W * N cannot hold a row.
  EXPECT_EQ(CensusStereo_PriorCostVolume(nullptr, 8, 0, 1, 1, 2, 2, p3, 2, V.data(), 15, 2, 2), 2);
  // Rejected calls must return before their first write.
  EXPECT_EQ(std::count(V.begin(), V.end(), 0x11), 64);
}

TEST_F(PriorPrepareTest, CostVolumeProfileAllocationFailure) {
  const int N = 16, H = 4, W = 3;
  cv::Mat P3 = vltest::RandomSparsePlane(H, W, 3, 0, 20);
  std::vector<uint8_t> V(static_cast<size_t>(H) * W * N, 0x5A);
  {
    vltest::AllocFailure guard(1);
    EXPECT_EQ(CensusStereo_PriorCostVolume(PoolOf(4), N, 0, 1, 1, H, W, P3.data, W, V.data(), W * N, H, W), 4);
  }
  // The failing allocation has to come before any cost is written, so the caller's volume is
  // unchanged when 4 is returned.
  EXPECT_EQ(std::count(V.begin(), V.end(), 0x5A), static_cast<long>(V.size()));
}

// ---------------------------------------------------------------------------
// Edge mask

cv::Mat RefEdgeMask(const cv::Mat& I, const cv::Mat& before) {
  cv::Mat e = before.clone();
  for (int y = 0; y < I.rows; ++y)
    for (int x = 0; x < I.cols; ++x) {
      // Forward differences, taken as 0 where the next pixel would lie outside. A step of 2 in one
      // direction reaches the threshold 4, while a step of 1 in both gives 2 and does not.
      const int gx = x + 1 < I.cols ? I.at<uint8_t>(y, x + 1) - I.at<uint8_t>(y, x) : 0;
      const int gy = y + 1 < I.rows ? I.at<uint8_t>(y + 1, x) - I.at<uint8_t>(y, x) : 0;
      if (gx * gx + gy * gy >= 4) e.at<uint8_t>(y, x) = 255;
    }
  // Two passes with a disc of radius 4 spread an edge up to 8 pixels along a row or column.
  return RefDilateDisc(RefDilateDisc(e));
}

TEST_F(PriorPrepareTest, EdgeMaskMatchesOracle) {
  const cv::Size sizes[] = {{31, 17}, {40, 40}, {9, 12}, {64, 5}, {13, 33}};
  for (const cv::Size& s : sizes) {
    // Smooth random plane: a coarse grid blown up, so edges are sparse.
    cv::Mat coarse = vltest::RandomSparsePlane(std::max(s.height / 6, 1), std::max(s.width / 6, 1), s.area(), 0, 4);
    cv::Mat plane;
    cv::resize(coarse, plane, s, 0, 0, cv::INTER_NEAREST);
    // The padding value 99 can turn a difference taken past the end of a row into a false edge.
    const Pitched pp(plane, 7, 99);
    cv::Mat before = cv::Mat::zeros(s, CV_8UC1);
    const cv::Mat expected = RefEdgeMask(plane, before);
    for (WorkerPool* pool : Pools()) {
      // Edges are only added to the mask and never cleared, so it must be zeroed for each run.
      cv::Mat mask = cv::Mat::zeros(s, CV_8UC1);
      ASSERT_EQ(CensusStereo_PriorEdgeMask(pool, pp.view.data, s.height, s.width, pp.Pitch(), &mask), 0);
      ASSERT_TRUE(Same(mask, expected)) << s;
    }
  }
}

TEST_F(PriorPrepareTest, EdgeAtLastColumnAndRowSeenThroughTheOtherDirection) {
  // Without the dilation the raw edge rows are checked directly.
  const int rows = 5, cols = 6;
  cv::Mat plane = cv::Mat::zeros(rows, cols, CV_8UC1);
  plane.at<uint8_t>(2, cols - 1) = 9;  // last column: only gy of row 1 sees it
  plane.at<uint8_t>(rows - 1, 3) = 9;  // last row: only gx of column 2 sees it
  cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8UC1);
  CensusStereoPriorEdgeBand band{plane.data, cols, rows, cols, mask.data, cols, 0, rows};
  CensusStereo_PriorEdgeRows(&band);
  // Each bright pixel marks itself, its left neighbour and the one above, because the differences
  // look forward and squaring drops the sign: -9 on leaving it counts like 9 on entering.
  cv::Mat expected = cv::Mat::zeros(rows, cols, CV_8UC1);
  expected.at<uint8_t>(1, cols - 1) = 255;  // gy into the bright pixel
  expected.at<uint8_t>(2, cols - 2) = 255;  // gx into it
  expected.at<uint8_t>(2, cols - 1) = 255;  // gy out of it (gx = 0 in the last column)
  expected.at<uint8_t>(3, 3) = 255;         // gy into the last-row pixel
  expected.at<uint8_t>(rows - 1, 2) = 255;  // gx into it
  expected.at<uint8_t>(rows - 1, 3) = 255;  // gx out of it (gy = 0 in the last row)
  EXPECT_TRUE(Same(mask, expected)) << mask;
}

TEST_F(PriorPrepareTest, EdgeMaskDilationFailureKeepsTheEdges) {
  const cv::Mat plane = vltest::RandomSparsePlane(12, 12, 5, 0, 10);
  cv::Mat raw = cv::Mat::zeros(12, 12, CV_8UC1);
  CensusStereoPriorEdgeBand band{plane.data, 12, 12, 12, raw.data, 12, 0, 12};
  CensusStereo_PriorEdgeRows(&band);
  cv::Mat mask = cv::Mat::zeros(12, 12, CV_8UC1);
  {
    vltest::AllocFailure guard(1);
    // The edges are written into the mask before the dilation allocates. On failure the caller
    // therefore gets status 4 and a mask with undilated edges, not an untouched one.
    EXPECT_EQ(CensusStereo_PriorEdgeMask(nullptr, plane.data, 12, 12, 12, &mask), 4);
  }
  EXPECT_TRUE(Same(mask, raw));
}

// ---------------------------------------------------------------------------
// Confidence

// Filters the plane and its square under the guide, then applies the weight
// formula where the plane is non-zero.
cv::Mat RefConfidence(const cv::Mat& plane, const cv::Mat& guide, const cv::Mat& before) {
  cv::Mat A = plane.clone();
  cv::Mat B(plane.size(), CV_16UC1);
  for (int y = 0; y < plane.rows; ++y)
    for (int x = 0; x < plane.cols; ++x) {
      const int v = plane.at<uint8_t>(y, x);
      // The largest square, 255 * 255 = 65025, still fits 16 bits.
      B.at<uint16_t>(y, x) = static_cast<uint16_t>(v * v);
    }
  const cv::Mat G = guide.clone();
  EXPECT_EQ(DomainTransform_FilterGuided(nullptr, &G, &A, 1, 0, 12.0f, 6.0f), 0);
  EXPECT_EQ(DomainTransform_FilterGuided(nullptr, &G, &B, 1, 0, 12.0f, 6.0f), 0);
  cv::Mat out = before.clone();
  for (int y = 0; y < plane.rows; ++y)
    for (int x = 0; x < plane.cols; ++x) {
      // A plane value of 0 means no prior, and the output keeps what it held before.
      if (plane.at<uint8_t>(y, x) == 0) continue;
      const int a = A.at<uint8_t>(y, x);
      // Variance as the filtered square minus the square of the filtered mean. A variance of 100
      // gives 256 * 0.368 + 0.5 = 94.7, so 94. Rounding of the 8-bit mean can push the variance
      // below 0, which the cap at 255 absorbs.
      const float var = static_cast<float>(B.at<uint16_t>(y, x)) - static_cast<float>(a * a);
      const float c = 256.0f * std::exp(-var / 100.0f) + 0.5f;
      out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::min(static_cast<int>(c), 255));
    }
  return out;
}

TEST_F(PriorPrepareTest, ConfidenceMatchesOracleWithPaddedGuide) {
  const cv::Size sizes[] = {{37, 23}, {16, 16}, {5, 41}};
  for (const cv::Size& s : sizes) {
    const cv::Mat plane = vltest::RandomSparsePlane(s.height, s.width, 11u + s.width, 1, 40, 30);
    const cv::Mat guide = vltest::RandomSparsePlane(s.height, s.width, 12u + s.width, 0, 255);
    // Plane and guide get different padding, so mixing up their pitches would change the result.
    const Pitched pp(plane, 5, 0);
    const Pitched pg(guide, 9, 0);
    const cv::Mat before(s, CV_8UC1, cv::Scalar(77));
    const cv::Mat expected = RefConfidence(plane, guide, before);
    for (WorkerPool* pool : Pools()) {
      cv::Mat conf = before.clone();
      ASSERT_EQ(CensusStereo_PriorConfidence(pool, 0, pp.view.data, s.height, s.width, pp.Pitch(), pg.view.data,
                                             pg.Pitch(), &conf),
                0);
      ASSERT_TRUE(Same(conf, expected)) << s;
    }
  }
}

TEST_F(PriorPrepareTest, ConstantPriorGivesFullConfidence) {
  // No variance anywhere: exp(0) gives 256.5, capped to 255.
  const cv::Mat plane(20, 24, CV_8UC1, cv::Scalar(90));
  // The guide may vary freely: filtering a constant plane gives the same constant under any guide.
  const cv::Mat guide = vltest::RandomSparsePlane(20, 24, 4, 0, 255);
  cv::Mat conf(20, 24, CV_8UC1, cv::Scalar(3));
  ASSERT_EQ(CensusStereo_PriorConfidence(PoolOf(4), 0, plane.data, 20, 24, 24, guide.data, 24, &conf), 0);
  EXPECT_EQ(cv::countNonZero(conf != 255), 0);
}

TEST_F(PriorPrepareTest, ConfidenceAllocationFailuresLeaveTheImage) {
  const cv::Mat plane = vltest::RandomSparsePlane(12, 14, 8, 1, 60, 20);
  const cv::Mat guide = vltest::RandomSparsePlane(12, 14, 9, 0, 255);
  bool succeeded = false;
  // Moves the failure to a later allocation each round until the call gets through. Every failing
  // round must return 4 and leave the image alone; the bound of 20 ends the loop if success never
  // comes.
  for (long n = 1; n < 20 && !succeeded; ++n) {
    cv::Mat conf(12, 14, CV_8UC1, cv::Scalar(42));
    i32 st;
    {
      vltest::AllocFailure guard(n);
      st = CensusStereo_PriorConfidence(nullptr, 0, plane.data, 12, 14, 14, guide.data, 14, &conf);
    }
    if (st == 0) {
      succeeded = true;
    } else {
      EXPECT_EQ(st, 4) << n;
      EXPECT_EQ(cv::countNonZero(conf != 42), 0) << n;
    }
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(PriorPrepareTest, ConfidenceRejectsAMismatchedImage) {
  uint8_t plane[4] = {1, 2, 3, 4};
  cv::Mat conf(3, 2, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(CensusStereo_PriorConfidence(nullptr, 0, plane, 2, 2, 2, plane, 2, &conf), 2);
  // The size is right this time, so the element type alone must cause the rejection.
  cv::Mat conf16(2, 2, CV_16UC1, cv::Scalar(0));
  EXPECT_EQ(CensusStereo_PriorConfidence(nullptr, 0, plane, 2, 2, 2, plane, 2, &conf16), 2);
}

// ---------------------------------------------------------------------------
// Resampling

TEST_F(PriorPrepareTest, ResampleTakesFirstThirdSecondWithNearestNeighbour) {
  cv::Mat in[4];
  for (int k = 0; k < 4; ++k) in[k] = vltest::RandomSparsePlane(3, 5, 30u + k, 0, 255);
  Pitched padded(in[0], 3, 0);  // the first input has a wider row step
  CensusStereo_GuideRecord ext{};
  for (int k = 0; k < 4; ++k) {
    const cv::Mat& src = k == 0 ? padded.view : in[k];
    ext.astPlane[k].data = src.data;
    ext.astPlane[k].pitch = static_cast<i32>(src.step[0]);
    ext.astPlane[k].width = src.cols;
    ext.astPlane[k].height = src.rows;
  }
  // The outputs are 2 times as high and 3 times as wide as the inputs; unequal factors reveal
  // swapped axes.
  cv::Mat P2(6, 15, CV_8UC1, cv::Scalar(1)), P3(6, 15, CV_8UC1, cv::Scalar(1)), P4(6, 15, CV_8UC1, cv::Scalar(1));
  const uint8_t* d2 = P2.data;
  CensusStereo_PriorResample(&ext, &P2, &P3, &P4);
  EXPECT_EQ(P2.data, d2);  // written in place
  // P2, P3 and P4 are expected from inputs 0, 2 and 1. Input 3 is filled as well, but no output is
  // compared with it.
  const cv::Mat* src[3] = {&in[0], &in[2], &in[1]};
  const cv::Mat* dst[3] = {&P2, &P3, &P4};
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 15; ++x)
        ASSERT_EQ(dst[k]->at<uint8_t>(y, x), src[k]->at<uint8_t>(y / 2, x / 3)) << k << " " << y << "," << x;
}

TEST_F(PriorPrepareTest, ResampleLeavesPlanesOfMissingInputs) {
  // Value initialisation leaves the plane pointers null, which is how a missing input is
  // expressed.
  CensusStereo_GuideRecord ext{};
  cv::Mat P2(4, 4, CV_8UC1, cv::Scalar(6)), P3 = P2.clone(), P4 = P2.clone();
  CensusStereo_PriorResample(&ext, &P2, &P3, &P4);
  EXPECT_EQ(cv::countNonZero(P2 != 6) + cv::countNonZero(P3 != 6) + cv::countNonZero(P4 != 6), 0);
}

// ---------------------------------------------------------------------------
// Offset measurement

struct OffsetFixture {
  int H = 8, W = 6, Hs = 4, Ws = 3;
  cv::Mat P2, P5;
  std::vector<i16> map;
  // The map holds Hs * Ws = 12 disparities in sixteenths, so 10 * 16 stands for disparity 10.
  OffsetFixture() : P2(8, 6, CV_8UC1, cv::Scalar(50)), P5(8, 6, CV_8UC1, cv::Scalar(0)), map(12, 10 * 16) {}
};

TEST_F(PriorPrepareTest, MeasureOffsetExpectedMoves) {
  // K / v = 2 and d >> 4 = 10 everywhere: the mean is 8.
  struct {
    double offset, after;
    u64 redo;
  } cases[] = {
      {9.5, 8.5, 0},   // 1.5 above: down by 1
      {10.5, 8.5, 1},  // 2.5 above: down by 2, match again
      {6.5, 7.5, 0},   // 1.5 below: up by 1
      {5.0, 8.0, 1},   // 3 below: up by 3
      {8.0, 8.0, 0},
  };
  for (const auto& c : cases) {
    OffsetFixture f;
    double offset = c.offset;
    // 77 is neither possible result, so the call has to write the flag even when it is 0.
    u64 redo = 77;
    // The scale goes in divisor first (2, 1 is div, mul), the reverse of the order
    // CensusStereo_PriorCostVolume takes.
    CensusStereo_MeasureOffset(100.0, f.H, f.W, f.Hs, f.Ws, f.map.data(), f.Ws, f.P2, f.P5, 2, 1, 2, 1, -4, 32,
                               &offset, &redo);
    EXPECT_DOUBLE_EQ(offset, c.after) << c.offset;
    EXPECT_EQ(redo, c.redo) << c.offset;
  }
}

TEST_F(PriorPrepareTest, MeasureOffsetWithoutUsablePixels) {
  OffsetFixture f;
  f.P5.setTo(255);  // every prior pixel near an edge
  double offset = 3.25;
  u64 redo = 0;
  CensusStereo_MeasureOffset(100.0, f.H, f.W, f.Hs, f.Ws, f.map.data(), f.Ws, f.P2, f.P5, 2, 1, 2, 1, 0, 32,
                             &offset, &redo);
  // With nothing to average, the call asks for another match and leaves the offset as it was.
  EXPECT_EQ(redo, 1u);
  EXPECT_EQ(offset, 3.25);
  OffsetFixture g;
  // This is -96, below the smallest valid value -4 * 16 = -64.
  std::fill(g.map.begin(), g.map.end(), static_cast<i16>(-4 * 16 - 32));  // all invalid for dMin = -4
  CensusStereo_MeasureOffset(100.0, g.H, g.W, g.Hs, g.Ws, g.map.data(), g.Ws, g.P2, g.P5, 2, 1, 2, 1, -4, 32,
                             &offset, &redo);
  EXPECT_EQ(redo, 1u);
  EXPECT_EQ(offset, 3.25);
}

TEST_F(PriorPrepareTest, MeasureOffsetMatchesOracleOnRandomInput) {
  // The odd sizes exercise the index cap: Hs is 13, and row 26 maps to 13, capped to 12.
  const int H = 27, W = 19, mul = 1, div = 2, Hs = H / div * mul, Ws = W / div * mul, dMin = -15;
  cv::RNG rng(91);
  for (int trial = 0; trial < 20; ++trial) {
    const cv::Mat P2 = vltest::RandomSparsePlane(H, W, 100u + trial, 1, 255, 40);
    const cv::Mat P5 = vltest::RandomSparsePlane(H, W, 200u + trial, 0, 1, 60);
    std::vector<i16> map(static_cast<size_t>(Hs) * (Ws + 2));
    // The range starts 40 below the smallest valid disparity, so a few entries are invalid and
    // must be skipped.
    for (auto& d : map) d = static_cast<i16>(rng.uniform(dMin * 16 - 40, 60 * 16));
    const double K = rng.uniform(50.0, 4000.0);
    const double offset0 = rng.uniform(-20.0, 20.0);
    // Oracle.
    float s1 = 0, s2 = 0;
    long count = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int v = P2.at<uint8_t>(y, x);
        const int d = map[static_cast<size_t>(RefMapIndex(y, mul, div, Hs)) * (Ws + 2) + RefMapIndex(x, mul, div, Ws)];
        if (v == 0 || P5.at<uint8_t>(y, x) != 0 || d < dMin * 16) continue;
        s1 += static_cast<float>(d >> 4);
        // The sum is narrowed to float after every addition, and pixels are taken row by row. Both
        // affect the last bits of the mean, and the offset is compared exactly.
        s2 = static_cast<float>(static_cast<double>(s2) + K / v);
        ++count;
      }
    ASSERT_GT(count, 0);
    const float mean = (s1 - s2) / static_cast<float>(count);
    const double diff = offset0 - static_cast<double>(mean);
    double offset = offset0;
    u64 redo = 5;
    CensusStereo_MeasureOffset(K, H, W, Hs, Ws, map.data(), Ws + 2, P2, P5, div, mul, div, mul, dMin, 64, &offset,
                               &redo);
    // The offset moves by whole steps, truncated toward zero, so less than one step of difference
    // remains. The flag needs a difference strictly above 2.
    EXPECT_EQ(offset, offset0 - std::trunc(diff)) << trial;
    EXPECT_EQ(redo, std::fabs(diff) > 2.0 ? 1u : 0u) << trial;
  }
}

}  // namespace
