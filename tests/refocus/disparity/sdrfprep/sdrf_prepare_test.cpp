#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "refocus/disparity/sdrf_prepare.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

struct Maps {
  std::vector<f32> x, y;
  int w, h;
};

// Map pair 3 of a result of R x K: R x K entries (0, 180) or K x R (90, 270),
// holding target positions in the turned working image (K x R for quarter
// turns, as the unturned maps see it).
Maps MakeMaps(int R, int K, int angle, float jitter, uint32_t seed) {
  const bool q = angle == 90 || angle == 270;
  Maps m{{}, {}, q ? R : K, q ? K : R};
  cv::RNG rng(seed);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      m.x.push_back(static_cast<f32>(x) * 0.98f + 0.7f + jitter * static_cast<f32>(rng.uniform(-1.0, 1.0)));
      m.y.push_back(static_cast<f32>(y) * 1.01f - 0.4f + jitter * static_cast<f32>(rng.uniform(-1.0, 1.0)));
    }
  return m;
}

// The splat from its table, with clipping at the padded buffer of border b
// (the test reads b from a wide enough frame: it only matters for clipping).
template <typename T>
cv::Mat SplatRef(const cv::Mat& src, const Maps& m, int angle, int b) {
  const int R = src.rows, K = src.cols;
  cv::Mat pad(R + 2 * b, K + 2 * b, src.type(), cv::Scalar(0));
  for (int y = 0; y < R; ++y)
    for (int x = 0; x < K; ++x) {
      float X, Y;
      long tx, ty;
      if (angle == 0) {
        X = m.x[y * K + x], Y = m.y[y * K + x];
        tx = static_cast<long>(X), ty = static_cast<long>(Y);
      } else if (angle == 180) {
        const int i = (R - 1 - y) * K + (K - 1 - x);
        X = m.x[i], Y = m.y[i];
        tx = static_cast<long>(static_cast<float>(K - 1) - X), ty = static_cast<long>(static_cast<float>(R - 1) - Y);
      } else {
        // The turned map at (x, y): entry (mx, my) of the unturned map.
        const int mx = angle == 90 ? y : m.w - 1 - y;
        const int my = angle == 90 ? m.h - 1 - x : x;
        X = m.x[my * m.w + mx], Y = m.y[my * m.w + mx];
        if (angle == 90)
          tx = static_cast<long>(static_cast<float>(K - 1) - Y), ty = static_cast<long>(X);
        else
          tx = static_cast<long>(Y), ty = static_cast<long>(static_cast<float>(R - 1) - X);
      }
      for (long yy = ty + b; yy <= ty + b + 1; ++yy)
        for (long xx = tx + b; xx <= tx + b + 1; ++xx)
          if (yy >= 0 && yy < pad.rows && xx >= 0 && xx < pad.cols) pad.at<T>(yy, xx) = src.at<T>(y, x);
    }
  return pad(cv::Rect(b, b, K, R)).clone();
}

struct Rig {
  cv::Mat d8, w32, s1, s2;
  Maps m;
  RefocusDispState s{};
  Rig(int R, int K, int angle, float jitter) : m(MakeMaps(R, K, angle, jitter, 9u)) {
    d8 = vltest::RandomMat(R, K, CV_8U, 1u);
    s1 = vltest::RandomMat(R, K, CV_8U, 2u);
    s2 = vltest::RandomMat(R, K, CV_8U, 3u);
    w32 = vltest::RandomMat(R, K, CV_32S, 4u, -100000, 100000);
    s.maps[2] = {m.x.data(), m.y.data(), m.w, m.h};
  }
};

class SdrfPrepareTest : public vltest::PooledTest, public ::testing::WithParamInterface<int> {};

TEST_P(SdrfPrepareTest, SplatsEveryImageByTheTurnedMaps) {
  const int angle = GetParam();
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool_}) {
    Rig r(30, 44, angle, 2.5f);
    r.s.pool = p;
    // The border: what the maps' outer rows and columns need.
    const cv::Mat d8 = r.d8.clone(), w32 = r.w32.clone(), s1 = r.s1.clone(), s2 = r.s2.clone();
    ASSERT_EQ(Sdrf_Prepare(&r.s, &r.d8, &r.w32, &r.s1, &r.s2, angle), VL_OK);
    // Any border at least as large as the targets need gives the same view.
    EXPECT_EQ(cv::norm(r.d8, SplatRef<u8>(d8, r.m, angle, 64), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(r.s1, SplatRef<u8>(s1, r.m, angle, 64), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(r.s2, SplatRef<u8>(s2, r.m, angle, 64), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(r.w32, SplatRef<i32>(w32, r.m, angle, 64), cv::NORM_INF), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Angles, SdrfPrepareTest, ::testing::Values(0, 90, 180, 270));

TEST(SdrfPrepare, IdentityKeepsTheImagesAndLaterPixelsWin) {
  Rig r(20, 24, 0, 0.0f);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 24; ++x) {
      r.m.x[y * 24 + x] = static_cast<f32>(x);
      r.m.y[y * 24 + x] = static_cast<f32>(y);
    }
  r.m.x[5 * 24 + 9] = 3.0f;  // pixel (9, 5) lands on (3, 5): pixel (3, 5) wrote first, (4, 5)...
  const cv::Mat d8 = r.d8.clone();
  ASSERT_EQ(Sdrf_Prepare(&r.s, &r.d8, &r.w32, &r.s1, &r.s2, 0), VL_OK);
  cv::Mat want = d8.clone();
  want.at<u8>(5, 3) = d8.at<u8>(5, 9);
  want.at<u8>(5, 4) = d8.at<u8>(5, 9);  // (4, 5) wrote earlier; (9, 5) is later
  want.at<u8>(6, 3) = d8.at<u8>(5, 9);
  want.at<u8>(6, 4) = d8.at<u8>(5, 9);
  want.at<u8>(5, 9) = d8.at<u8>(5, 8);  // nothing lands on (9, 5) but (8, 5)'s block
  want.at<u8>(6, 9) = d8.at<u8>(5, 8);
  // Row 6 entries 3 and 4 are rewritten by pixels (3, 6) and (4, 6) later.
  want.at<u8>(6, 3) = d8.at<u8>(6, 3);
  want.at<u8>(6, 4) = d8.at<u8>(6, 4);
  want.at<u8>(6, 9) = d8.at<u8>(6, 9);
  EXPECT_EQ(cv::norm(r.d8, want, cv::NORM_INF), 0);
}

// Maps whose outer rows and columns need no border: the padded plane is the
// image, and interior targets one cell before and on its first and last
// columns and rows show the clipping of a 2x2 block at each edge.
TEST(SdrfPrepare, BlocksAtTheEdgesOfAnUnpaddedPlaneAreClipped) {
  const int R = 16, K = 20;
  struct Target {
    int px, py;  // the pixel
    float X, Y;  // where it lands
  };
  const Target targets[] = {
      {1, R - 1, -1.5f, 6.0f},                       // column -1: only column 0 is written
      {3, R - 1, -0.5f, 8.0f},                       // truncates to column 0: the whole block
      {5, R - 1, static_cast<float>(K - 2), 3.0f},   // last block that fits
      {7, R - 1, static_cast<float>(K - 1), 9.0f},  // last column: its right half is clipped
      {6, 9, 4.0f, -1.5f},                       // row -1
      {8, 10, 12.0f, static_cast<float>(R - 2)},
      {10, 11, 15.0f, static_cast<float>(R - 1)},  // last row
      {12, 12, static_cast<float>(K - 1), static_cast<float>(R - 1)},
  };
  Rig r(R, K, 0, 0.0f);
  for (int y = 0; y < R; ++y)
    for (int x = 0; x < K; ++x) {
      r.m.x[y * K + x] = static_cast<f32>(x) * static_cast<f32>(K - 2) / static_cast<f32>(K - 1);
      r.m.y[y * K + x] = static_cast<f32>(y) * static_cast<f32>(R - 2) / static_cast<f32>(R - 1);
    }
  for (const Target& t : targets) {
    r.m.x[t.py * K + t.px] = t.X;
    r.m.y[t.py * K + t.px] = t.Y;
  }
  const cv::Mat d8 = r.d8.clone(), w32 = r.w32.clone();
  ASSERT_EQ(Sdrf_Prepare(&r.s, &r.d8, &r.w32, &r.s1, &r.s2, 0), VL_OK);
  EXPECT_EQ(cv::norm(r.d8, SplatRef<u8>(d8, r.m, 0, 0), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(r.w32, SplatRef<i32>(w32, r.m, 0, 0), cv::NORM_INF), 0);
}

TEST(SdrfPrepare, OtherAnglesAndFailures) {
  Rig r(16, 20, 0, 1.0f);
  const cv::Mat d8 = r.d8.clone();
  EXPECT_EQ(Sdrf_Prepare(&r.s, &r.d8, &r.w32, &r.s1, &r.s2, 45), VL_OK);
  EXPECT_EQ(cv::norm(r.d8, d8, cv::NORM_INF), 0);
  for (long nth = 1; nth <= 4; ++nth) {
    vltest::AllocFailure fail(nth);
    EXPECT_EQ(Sdrf_Prepare(&r.s, &r.d8, &r.w32, &r.s1, &r.s2, 0), VL_NO_MEMORY);
    EXPECT_EQ(cv::norm(r.d8, d8, cv::NORM_INF), 0);
  }
  Rig q(16, 20, 90, 1.0f);
  {
    vltest::AllocFailure fail(2);  // the second turned map
    EXPECT_EQ(Sdrf_Prepare(&q.s, &q.d8, &q.w32, &q.s1, &q.s2, 90), VL_NO_MEMORY);
  }
  EXPECT_EQ(Sdrf_Prepare(&q.s, &q.d8, &q.w32, &q.s1, &q.s2, 0), VL_BAD_ARG);  // maps of the turned size
}

}  // namespace
