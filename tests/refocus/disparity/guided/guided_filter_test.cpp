/*
 * Checks the guided filter against independent yardsticks: its equations worked out in double
 * precision, cv::ximgproc, and the filter's own results under another mode, pool or CPU path.
 * RunFilter takes a filter object through its whole life, Create, Prepare with the guide, Apply
 * with the input, Destroy, so the comparison tests supply just images and parameters. The later
 * tests call those steps by hand to reach states RunFilter hides: refused arguments, failed
 * allocations and a memory arena owned by the caller. Scenes are seeded, so a failure repeats with
 * the same pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "platform/mmem.h"
#include "refocus/disparity/guided_filter.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/pooled.h"

namespace {

// A scene with smooth areas and sharp edges: blurred noise with blocks.
cv::Mat Scene(int rows, int cols, int channels, uint32_t seed) {
  // The seed fixes both the noise and the blocks, so guide and input get different seeds wherever
  // a test needs unrelated content.
  cv::Mat m = vltest::RandomMat(rows, cols, CV_8UC(channels), seed);
  cv::GaussianBlur(m, m, cv::Size(0, 0), 2.0);
  cv::RNG rng(seed);
  for (int k = 0; k < 6; ++k) {
    const int x = rng.uniform(0, cols), y = rng.uniform(0, rows);
    // Blocks scale with the image, 16 x 10 pixels at 61 x 47, and cv::rectangle clips those that
    // start near the right or bottom edge.
    cv::rectangle(m, cv::Rect(x, y, cols / 4 + 1, rows / 5 + 1),
                  cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
  }
  return m;
}

// The frame borrows the pixels of m, which must outlive it. const_cast is needed because the same
// struct serves as input and as output. Any channel count other than 1 is declared BGR24, so
// callers pass 1 or 3 channels.
ImageFrame FrameOf(const cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = m.channels() == 1 ? PIXFMT_GRAY8 : PIXFMT_BGR24;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = const_cast<u8*>(m.ptr<u8>());
  f.iPitch[0] = static_cast<i32>(m.step);
  return f;
}

// Init runs first so that a field not set here still holds its default.
GuidedFilterParams Params(int radius, float eps, int mode, int factor) {
  GuidedFilterParams p;
  GuidedFilter_Init(&p);
  p.radius = radius;
  p.eps = eps;
  p.mode = mode;
  p.factor = factor;
  return p;
}

// Prepare + Apply into a fresh output; status of the first failing call.
i32 RunFilter(WorkerPool* pool, const cv::Mat& guide, const cv::Mat& input, const GuidedFilterParams& p, cv::Mat* out) {
  GuidedFilter* f = nullptr;
  i32 st = GuidedFilter_Create(&f, 0);
  if (st) return st;
  ImageFrame g = FrameOf(guide);
  st = GuidedFilter_Prepare(f, pool, &g, &p);
  // Apply works from what Prepare stored in f, so it runs after a successful Prepare alone;
  // otherwise out stays as the caller passed it. Destroy is reached on both branches.
  if (st == 0) {
    out->create(input.rows, input.cols, input.type());
    ImageFrame in = FrameOf(input), o = FrameOf(*out);
    st = GuidedFilter_Apply(f, pool, &in, &o);
  }
  GuidedFilter_Destroy(&f);
  return st;
}

// The filter in double precision from its equations: clamped box windows
// (cv::boxFilter with replicated borders), the 3x3 solve by cv::solve.
cv::Mat Box(const cv::Mat& m, int R) {
  // Radius R means a window of 2R + 1 pixels a side, 11 x 11 for R = 5. Replicating the border
  // equals clamping the window's coordinates to the image, which is what makes results comparable
  // up to the edge.
  cv::Mat d;
  cv::boxFilter(m, d, CV_64F, cv::Size(2 * R + 1, 2 * R + 1), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
  return d;
}

// Mode 1, or mode 2 with the working planes given (already reduced) and the
// coefficient means scaled back up with cv::resize.
cv::Mat Reference(const cv::Mat& guideFull, const cv::Mat& guideLow, const cv::Mat& inputLow, int R, double eps) {
  // Fits each input plane p as a linear function of the guide, p = sum(a[c] * I[c]) + b, in a
  // window around every pixel, then averages a and b over the windows that cover a pixel.
  // Statistics come from the low planes, while the final product uses the full-size guide, so its
  // edges return at full sharpness. In mode 1 the caller passes the same guide twice and
  // cv::resize changes nothing.
  std::vector<cv::Mat> I, P, Ifull;
  cv::split(guideLow, I);
  cv::split(inputLow, P);
  cv::split(guideFull, Ifull);
  for (auto& x : I) x.convertTo(x, CV_64F);
  for (auto& x : P) x.convertTo(x, CV_64F);
  const int n = static_cast<int>(I.size());
  std::vector<cv::Mat> meanI(n);
  for (int c = 0; c < n; ++c) meanI[c] = Box(I[c], R);
  std::vector<std::vector<cv::Mat>> S(n, std::vector<cv::Mat>(n));
  // Covariance as the mean of the product minus the product of the means; S[c][c] is the variance
  // of channel c.
  for (int c = 0; c < n; ++c)
    for (int d = 0; d < n; ++d) S[c][d] = Box(I[c].mul(I[d]), R) - meanI[c].mul(meanI[d]);
  std::vector<cv::Mat> q;
  for (const cv::Mat& p : P) {
    const cv::Mat mp = Box(p, R);
    std::vector<cv::Mat> cov(n), a(n);
    for (int c = 0; c < n; ++c) {
      cov[c] = Box(p.mul(I[c]), R) - mp.mul(meanI[c]);
      a[c] = cv::Mat(p.size(), CV_64F);
    }
    cv::Mat b = mp.clone();
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x < p.cols; ++x) {
        cv::Mat A(n, n, CV_64F), v(n, 1, CV_64F), s;
        for (int c = 0; c < n; ++c) {
          v.at<double>(c) = cov[c].at<double>(y, x);
          // eps goes on the diagonal alone. It keeps the system solvable where the guide is flat
          // and S is zero, and pulls a towards 0 there.
          for (int d = 0; d < n; ++d) A.at<double>(c, d) = S[c][d].at<double>(y, x) + (c == d ? eps : 0.0);
        }
        cv::solve(A, v, s, cv::DECOMP_LU);
        for (int c = 0; c < n; ++c) {
          a[c].at<double>(y, x) = s.at<double>(c);
          // b is the mean of p minus what the guide's means already explain, so a = 0 leaves b as
          // the plain window mean.
          b.at<double>(y, x) -= s.at<double>(c) * meanI[c].at<double>(y, x);
        }
      }
    cv::Mat out;
    // The box mean is taken at the low size and the enlargement comes after it; swapping the two
    // would change the result in mode 2.
    cv::resize(Box(b, R), out, guideFull.size(), 0, 0, cv::INTER_LINEAR);
    for (int c = 0; c < n; ++c) {
      cv::Mat ma, g;
      cv::resize(Box(a[c], R), ma, guideFull.size(), 0, 0, cv::INTER_LINEAR);
      Ifull[c].convertTo(g, CV_64F);
      out += ma.mul(g);
    }
    q.push_back(out);
  }
  cv::Mat merged, r;
  cv::merge(q, merged);
  // The conversion to 8 bits rounds and saturates, so overshoot next to edges is cut to 0..255.
  merged.convertTo(r, CV_8U);
  return r;
}

// eps is added to variances of 0..255 values, so its unit is squared grey levels: 650.25 equals
// the variance of a standard deviation of 25.5.
struct GfCase {
  int guideCh, inputCh, radius;
  float eps;
};

// Each case runs once per CPU path; Param() returns the GfCase half of the pair.
class GuidedFilterTest : public vltest::PathAndParamTest<GfCase> {};

TEST_P(GuidedFilterTest, FullResolutionMatchesTheEquationsAndXimgproc) {
  const GfCase c = Param();
  const cv::Mat guide = Scene(47, 61, c.guideCh, 5u), input = Scene(47, 61, c.inputCh, 6u);
  cv::Mat out;
  // Factor 4 must have no effect in mode 1, since the reference does no reduction.
  ASSERT_EQ(RunFilter(nullptr, guide, input, Params(c.radius, c.eps, 1, 4), &out), VL_OK);
  const cv::Mat ref = Reference(guide, guide, input, c.radius, c.eps);
  EXPECT_LE(cv::norm(out, ref, cv::NORM_INF), 1);
  // ximgproc reflects at the border; compare where no window reaches it.
  cv::Mat peer;
  cv::ximgproc::guidedFilter(guide, input, peer, c.radius, c.eps);
  // A pixel's result averages coefficients up to one radius away, and those were computed from
  // pixels a further radius away, hence twice the radius. With radius 5 the margin is 10, which
  // leaves 41 x 27 of the 61 x 47 pixels to compare.
  const int m = 2 * c.radius;
  const cv::Rect inner(m, m, guide.cols - 2 * m, guide.rows - 2 * m);
  EXPECT_LE(cv::norm(out(inner), peer(inner), cv::NORM_INF), 1);
}

TEST_P(GuidedFilterTest, SubsampledModeFollowsTheReducedEquations) {
  const GfCase c = Param();
  const cv::Mat guide = Scene(58, 76, c.guideCh, 7u), input = Scene(58, 76, c.inputCh, 8u);
  cv::Mat out;
  ASSERT_EQ(RunFilter(nullptr, guide, input, Params(c.radius, c.eps, 2, 2), &out), VL_OK);
  cv::Mat gl, il;
  // Factor 2 turns 76 x 58 into 38 x 29. At exactly half size, bilinear sampling at pixel centres
  // is the mean of each 2 x 2 block.
  cv::resize(guide, gl, cv::Size(38, 29), 0, 0, cv::INTER_LINEAR);
  cv::resize(input, il, cv::Size(38, 29), 0, 0, cv::INTER_LINEAR);
  // The radius shrinks with the image by integer division, 5 to 2 and 3 to 1, while eps stays,
  // because averaging pixels does not change the unit of the values.
  const cv::Mat ref = Reference(guide, gl, il, c.radius / 2, c.eps);
  EXPECT_LE(cv::norm(out, ref, cv::NORM_INF), 2);
}

TEST_P(GuidedFilterTest, FactorOneEqualsModeOneAndPoolEqualsNoPool) {
  const GfCase c = Param();
  const cv::Mat guide = Scene(45, 70, c.guideCh, 9u), input = Scene(45, 70, c.inputCh, 10u);
  vltest::ScopedPool pool(3);
  cv::Mat m1, m2, pooled, sub, subPooled;
  ASSERT_EQ(RunFilter(nullptr, guide, input, Params(c.radius, c.eps, 1, 4), &m1), VL_OK);
  ASSERT_EQ(RunFilter(nullptr, guide, input, Params(c.radius, c.eps, 2, 1), &m2), VL_OK);
  ASSERT_EQ(RunFilter(pool, guide, input, Params(c.radius, c.eps, 1, 4), &pooled), VL_OK);
  // Factor 3 does not divide the width of 70, so the pooled run is also compared on a size that
  // leaves a remainder.
  ASSERT_EQ(RunFilter(nullptr, guide, input, Params(c.radius, c.eps, 2, 3), &sub), VL_OK);
  ASSERT_EQ(RunFilter(pool, guide, input, Params(c.radius, c.eps, 2, 3), &subPooled), VL_OK);
  // These comparisons allow no difference at all: neither the reduced route at factor 1 nor the
  // split of work among threads may change a single byte.
  EXPECT_EQ(cv::norm(m1, m2, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(m1, pooled, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(sub, subPooled, cv::NORM_INF), 0);
}

// The four cases pair grey and colour guides with grey and colour inputs in every combination,
// which covers both the scalar division (one guide channel) and the 3 x 3 solve.
INSTANTIATE_TEST_SUITE_P(Channels, GuidedFilterTest,
                         ::testing::Combine(::testing::ValuesIn(vltest::kCpuPaths),
                                            ::testing::Values(GfCase{1, 1, 5, 650.25f}, GfCase{3, 1, 4, 30.0f},
                                                              GfCase{3, 3, 5, 6.5025f}, GfCase{1, 3, 3, 100.0f})));

TEST(GuidedFilter, VectorPathGivesTheScalarBytes) {
  // A width of 83 is 5 * 16 + 3, so rows do not end on a vector boundary and the tail has to agree
  // as well.
  const cv::Mat guide = Scene(53, 83, 3, 11u), input = Scene(53, 83, 3, 12u);
  for (int mode : {1, 2}) {
    cv::Mat a, b;
    {
      // Each guard has its own block, so the first is gone before the second selects its path.
      vltest::PathGuard g(VL_PATH_C);
      ASSERT_EQ(RunFilter(nullptr, guide, input, Params(5, 6.5025f, mode, 2), &a), VL_OK);
    }
    {
      vltest::PathGuard g(VL_PATH_NEON);
      ASSERT_EQ(RunFilter(nullptr, guide, input, Params(5, 6.5025f, mode, 2), &b), VL_OK);
    }
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << "mode " << mode;
  }
}

TEST(GuidedFilter, RadiusZeroReturnsTheInput) {
  // With radius 0 the window is one pixel: variance and covariance are 0, a = 0 / eps = 0 and b =
  // p, so the input comes back exactly.
  const cv::Mat guide = Scene(20, 31, 3, 13u), input = Scene(20, 31, 1, 14u);
  cv::Mat out;
  ASSERT_EQ(RunFilter(nullptr, guide, input, Params(0, 650.25f, 1, 4), &out), VL_OK);
  EXPECT_EQ(cv::norm(out, input, cv::NORM_INF), 0);
}

TEST(GuidedFilter, ConstantGuideGivesTheMeanOfTheMean) {
  // A flat guide has no variance, so a = 0 and b is the window mean of the input. Averaging b once
  // more gives the 7 x 7 box applied twice, which is the reference below.
  const cv::Mat guide(30, 40, CV_8U, cv::Scalar(90)), input = Scene(30, 40, 1, 15u);
  cv::Mat out;
  ASSERT_EQ(RunFilter(nullptr, guide, input, Params(3, 50.0f, 1, 4), &out), VL_OK);
  cv::Mat in64, ref;
  input.convertTo(in64, CV_64F);
  Box(Box(in64, 3), 3).convertTo(ref, CV_8U);
  EXPECT_LE(cv::norm(out, ref, cv::NORM_INF), 1);
}

TEST(GuidedFilter, EpsFarBelowTheVarianceKeepsTheInput) {
  // With the guide as its own input, a = var / (var + eps). A variance of 4 gives 4 / 4.001, about
  // 0.9998, so the detail survives; in a flat window a = 0, but b is then the same flat value.
  const cv::Mat guide = Scene(30, 40, 1, 16u);
  cv::Mat out;
  ASSERT_EQ(RunFilter(nullptr, guide, guide, Params(4, 1e-3f, 1, 4), &out), VL_OK);
  EXPECT_LE(cv::norm(out, guide, cv::NORM_INF), 1);
}

TEST(GuidedFilter, PackRoundsAndSaturates) {
  // 0.5 and 254.5 tell rounding half up (1 and 255) from rounding half to even (0 and 254); 127.5
  // gives 128 under both rules. The values of 1e30 in size lie beyond the range of a 32-bit
  // integer, so they must still saturate by sign.
  const f32 q[] = {254.49f, 254.5f, 300.0f, -0.4f, -3.0f, 0.5f, 127.5f, 1e30f, -1e30f};
  const int n = sizeof(q) / sizeof(q[0]);
  const u8 want[] = {254, 255, 255, 0, 0, 1, 128, 255, 0};
  // The row is padded with zeros to 16, one full NEON register of bytes; just the first nine
  // results are checked.
  std::vector<f32> row(16, 0.0f);
  std::copy(q, q + n, row.begin());
  const f32* planes[3] = {row.data(), nullptr, nullptr};
  u8 c[16], v[16];
  GuidedFilter_PackRow_C(planes, c, 1, 16);
  GuidedFilter_PackRow_NEON(planes, v, 1, 16);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(c[i], want[i]) << q[i];
    EXPECT_EQ(v[i], want[i]) << q[i];
  }
}

TEST(GuidedFilter, InitCreateAndDestroyCheckTheirPointers) {
  EXPECT_EQ(GuidedFilter_Init(nullptr), VL_BAD_ARG);
  GuidedFilterParams p;
  ASSERT_EQ(GuidedFilter_Init(&p), VL_OK);
  EXPECT_EQ(p.radius, 5);
  // Exact comparison is fine here because 650.25 has an exact binary representation.
  EXPECT_EQ(p.eps, 650.25f);
  EXPECT_EQ(p.mode, 1);
  EXPECT_EQ(p.factor, 4);
  EXPECT_EQ(GuidedFilter_Create(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(GuidedFilter_Destroy(nullptr), VL_BAD_ARG);
  GuidedFilter* f = nullptr;
  // A valid address that holds a null filter is refused like a null address.
  EXPECT_EQ(GuidedFilter_Destroy(&f), VL_BAD_ARG);
  {
    vltest::AllocFailure fail(1);
    // A failed Create must leave f null, so the caller has nothing to destroy.
    EXPECT_EQ(GuidedFilter_Create(&f, 0), VL_NO_MEMORY);
    EXPECT_EQ(f, nullptr);
  }
}

TEST(GuidedFilter, PrepareAndApplyRejectBadArguments) {
  const cv::Mat guide = Scene(16, 24, 1, 17u), input = Scene(16, 24, 1, 18u);
  GuidedFilter* f = nullptr;
  ASSERT_EQ(GuidedFilter_Create(&f, 0), VL_OK);
  ImageFrame g = FrameOf(guide);
  cv::Mat outM(16, 24, CV_8U);
  ImageFrame in = FrameOf(input), out = FrameOf(outM);
  // Apply before any Prepare: no size stored.
  EXPECT_EQ(GuidedFilter_Apply(f, nullptr, &in, &out), VL_BAD_ARG);

  struct Bad {
    GuidedFilterParams p;
    i32 want;
  };
  // Each row spoils one field: mode below and above 1..2, eps zero and negative, a negative
  // radius, then factors 0 and 17 in mode 2, where the factor counts.
  const Bad bad[] = {{Params(5, 1.0f, 0, 4), VL_BAD_ARG},  {Params(5, 1.0f, 3, 4), VL_BAD_ARG},
                     {Params(5, 0.0f, 1, 4), VL_BAD_ARG},  {Params(5, -1.0f, 1, 4), VL_BAD_ARG},
                     {Params(-1, 1.0f, 1, 4), VL_BAD_ARG}, {Params(5, 1.0f, 2, 0), VL_BAD_ARG},
                     {Params(5, 1.0f, 2, 17), VL_BAD_ARG}};
  for (const Bad& b : bad) EXPECT_EQ(GuidedFilter_Prepare(f, nullptr, &g, &b.p), b.want);
  const GuidedFilterParams ok = Params(3, 10.0f, 1, 4);
  EXPECT_EQ(GuidedFilter_Prepare(nullptr, nullptr, &g, &ok), VL_BAD_ARG);
  EXPECT_EQ(GuidedFilter_Prepare(f, nullptr, nullptr, &ok), VL_BAD_ARG);
  EXPECT_EQ(GuidedFilter_Prepare(f, nullptr, &g, nullptr), VL_BAD_ARG);
  // Every frame case starts from a good copy and spoils one field, so the status can be traced to
  // that field.
  ImageFrame g2 = g;
  g2.uPixFmt = PIXFMT_NV21;
  EXPECT_EQ(GuidedFilter_Prepare(f, nullptr, &g2, &ok), VL_UNSUPPORTED);
  g2 = g;
  g2.iPitch[0] = 0;
  EXPECT_EQ(GuidedFilter_Prepare(f, nullptr, &g2, &ok), VL_BAD_ARG);
  g2 = g;
  g2.pu8Plane[0] = nullptr;
  EXPECT_EQ(GuidedFilter_Prepare(f, nullptr, &g2, &ok), VL_BAD_ARG);

  ASSERT_EQ(GuidedFilter_Prepare(f, nullptr, &g, &ok), VL_OK);
  ImageFrame o2 = out;
  o2.uPixFmt = PIXFMT_BGR24;
  EXPECT_EQ(GuidedFilter_Apply(f, nullptr, &in, &o2), VL_BAD_ARG);
  ImageFrame i2 = in;
  // This input also differs in format from out, so the expected status requires the unsupported
  // format to be noticed before the mismatch.
  i2.uPixFmt = PIXFMT_NV12;
  EXPECT_EQ(GuidedFilter_Apply(f, nullptr, &i2, &out), VL_UNSUPPORTED);
  i2 = in;
  i2.iWidth = 23;
  EXPECT_EQ(GuidedFilter_Apply(f, nullptr, &i2, &out), VL_BAD_ARG);
  o2 = out;
  o2.iHeight = 15;
  EXPECT_EQ(GuidedFilter_Apply(f, nullptr, &in, &o2), VL_BAD_ARG);
  EXPECT_EQ(GuidedFilter_Apply(nullptr, nullptr, &in, &out), VL_BAD_ARG);
  EXPECT_EQ(GuidedFilter_Apply(f, nullptr, &in, nullptr), VL_BAD_ARG);
  // The refused calls above must not have harmed the prepared state, so Apply still succeeds
  // without another Prepare.
  EXPECT_EQ(GuidedFilter_Apply(f, nullptr, &in, &out), VL_OK);
  GuidedFilter_Destroy(&f);
}

TEST(GuidedFilter, AllocationFailuresReportNoMemoryAndKeepThePreparedState) {
  const cv::Mat guide = Scene(24, 30, 3, 19u), input = Scene(24, 30, 3, 20u);
  for (int mode : {1, 2}) {
    const GuidedFilterParams p = Params(4, 6.5025f, mode, 2);
    GuidedFilter* f = nullptr;
    ASSERT_EQ(GuidedFilter_Create(&f, 0), VL_OK);
    ImageFrame g = FrameOf(guide);
    for (long nth = 1; nth <= 2; ++nth) {  // the working block, then (mode 1) the band scratch
      vltest::AllocFailure fail(nth);
      EXPECT_EQ(GuidedFilter_Prepare(f, nullptr, &g, &p), mode == 1 || nth == 1 ? VL_NO_MEMORY : VL_OK);
      // Mode 2 leaves after the first failure. Both modes thus reach the Apply below with a failed
      // Prepare as their latest one.
      if (mode == 2) break;
    }
    // The fill value 7 shows whether a failing Apply touched the output.
    cv::Mat outM(24, 30, CV_8UC3, cv::Scalar::all(7));
    ImageFrame in = FrameOf(input), out = FrameOf(outM);
    // A Prepare that ran out of memory leaves nothing to apply.
    EXPECT_EQ(GuidedFilter_Apply(f, nullptr, &in, &out), VL_BAD_ARG);
    ASSERT_EQ(GuidedFilter_Prepare(f, nullptr, &g, &p), VL_OK);
    {
      vltest::AllocFailure fail(1);
      EXPECT_EQ(GuidedFilter_Apply(f, nullptr, &in, &out), VL_NO_MEMORY);
    }
    // countNonZero takes one channel, so the colour image is viewed as a single channel three
    // times as wide.
    EXPECT_EQ(cv::countNonZero(outM.reshape(1) != 7), 0);
    // No Prepare comes between the failure and this call: the stored coefficients must have
    // survived it.
    EXPECT_EQ(GuidedFilter_Apply(f, nullptr, &in, &out), VL_OK);
    cv::Mat ref;
    ASSERT_EQ(RunFilter(nullptr, guide, input, p, &ref), VL_OK);
    EXPECT_EQ(cv::norm(outM, ref, cv::NORM_INF), 0);
    GuidedFilter_Destroy(&f);
  }
}

TEST(GuidedFilter, WorksInsideAMemoryManager) {
  const cv::Mat guide = Scene(40, 52, 3, 21u), input = Scene(40, 52, 1, 22u);
  const GuidedFilterParams p = Params(5, 6.5025f, 2, 2);
  // The arena backs every block the manager hands out, so it has to outlive both the filter and
  // the manager.
  std::vector<u8> arena(1 << 20);
  const MemHandle mem = MMemMgrCreate(arena.data(), arena.size());
  ASSERT_NE(mem, 0u);
  GuidedFilter* f = nullptr;
  ASSERT_EQ(GuidedFilter_Create(&f, mem), VL_OK);
  ImageFrame g = FrameOf(guide);
  ASSERT_EQ(GuidedFilter_Prepare(f, nullptr, &g, &p), VL_OK);
  cv::Mat outM(40, 52, CV_8U);
  ImageFrame in = FrameOf(input), out = FrameOf(outM);
  ASSERT_EQ(GuidedFilter_Apply(f, nullptr, &in, &out), VL_OK);
  size_t used = 0, largest = 0;
  MMemMgrGetInfo(mem, &used, &largest);
  EXPECT_GT(used, 0u);  // the working block stays until Destroy
  GuidedFilter_Destroy(&f);
  MMemMgrGetInfo(mem, &used, &largest);
  // Zero bytes in use means that the filter object and its working block both went back to the
  // manager, which must be checked before the manager itself is destroyed.
  EXPECT_EQ(used, 0u);
  MMemMgrDestroy(mem);
  cv::Mat ref;
  // RunFilter passes handle 0, so this reference is computed outside the arena and must match byte
  // for byte.
  ASSERT_EQ(RunFilter(nullptr, guide, input, p, &ref), VL_OK);
  EXPECT_EQ(cv::norm(outM, ref, cv::NORM_INF), 0);
}

}  // namespace
