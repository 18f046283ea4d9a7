#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/sdrf_refine.h"
#include "refocus/kernels/imgop_percentile.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

// A working view with a subject (mask 255, near) in front of a far
// background.
struct Scene {
  int rows = 72, cols = 96;
  cv::Mat Y, C2, M, G, S1, D8, S2, W32;
  IntRect faceRects[2] = {{36, 10, 52, 28}, {60, 12, 70, 24}};
  i32 faceCodes[2] = {1, 1};
  Scene() {
    Y = vltest::RandomMat(rows, cols, CV_8U, 1u, 60, 200);
    cv::GaussianBlur(Y, Y, cv::Size(0, 0), 2.0);
    C2 = cv::Mat(rows / 2, cols, CV_8U, cv::Scalar(128));
    M = cv::Mat(rows, cols, CV_8U, cv::Scalar(0));
    cv::ellipse(M, cv::Point(44, 40), cv::Size(16, 30), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    G = cv::Mat(rows, cols, CV_8U, cv::Scalar(0));
    S1 = cv::Mat(rows, cols, CV_8U, cv::Scalar(20));
    D8 = vltest::RandomMat(rows, cols, CV_8U, 2u, 30, 50);
    D8.setTo(180, M);
    S2 = cv::Mat(rows, cols, CV_8U, cv::Scalar(0));
    W32 = cv::Mat(rows, cols, CV_32S, cv::Scalar(4096));
  }
  i32 Run(WorkerPool* pool, int nFaces, int levels) {
    const RefocusRegionList faces{faceRects, faceCodes, nFaces};
    return Sdrf_Refine(pool, 0, Y.data, cols, C2.data, cols, M.data, cols, G.data, cols, S1.data, cols, D8.data,
                       S2.data, cols, W32.ptr<i32>(), cols, rows, cols, &faces, nullptr, 0, levels);
  }
};

TEST(SdrfRefine, PlainPathClampsTheMaskedSubjectAndFillsFromTheSecondMap) {
  Scene s;
  s.D8.at<u8>(40, 44) = 250;        // above the subject's upper bound
  s.D8.at<u8>(42, 44) = 0;          // hole filled from S2
  s.S2.at<u8>(42, 44) = 170;
  s.D8.at<u8>(44, 44) = 0;  // S2 above the upper bound is not taken
  s.S2.at<u8>(44, 44) = 240;
  s.W32.at<i32>(44, 44) = 7;
  s.D8(cv::Rect(60, 12, 10, 12)).setTo(40);  // the second face lies far: face levels differ
  cv::Mat d0 = s.D8.clone();
  u32 lo2 = 255, hi2 = 0;
  ImgOp_MaskedHistPercentile(&d0, &s.M, &lo2, &hi2, 50, 128);
  ASSERT_EQ(s.Run(nullptr, 2, 32), VL_OK);
  EXPECT_EQ(s.W32.at<i32>(40, 44), 1);
  EXPECT_EQ(s.W32.at<i32>(42, 44), 4096);
  EXPECT_EQ(s.W32.at<i32>(44, 44), 7);
  EXPECT_EQ(hi2, 180u);
}

TEST(SdrfRefine, FacePathFillsHolesWithoutSupportAndWeighs512) {
  Scene s;
  // A hole in the mask (a ring gap) whose row has no unmasked disparity.
  s.M(cv::Rect(30, 50, 30, 3)).setTo(0);
  s.D8(cv::Rect(0, 50, 96, 3)).setTo(0);
  ASSERT_EQ(s.Run(nullptr, 1, 32), VL_OK);
  EXPECT_EQ(s.W32.at<i32>(51, 44), 512);
  // With a face code outside 1..4 there is no hole filling.
  Scene t;
  t.faceCodes[0] = 7;
  t.M(cv::Rect(30, 50, 30, 3)).setTo(0);
  t.D8(cv::Rect(0, 50, 96, 3)).setTo(0);
  ASSERT_EQ(t.Run(nullptr, 1, 32), VL_OK);
  EXPECT_NE(t.W32.at<i32>(51, 44), 512);
}

TEST(SdrfRefine, MaskPullNeverWrapsBelowZero) {
  // One disparity step: the faces lie within three steps of the top, so the
  // masked pixels are pulled by 1.5 steps below the solved level, which is
  // below 0 for them.
  Scene s;
  vltest::RandomMat(s.rows, s.cols, CV_8U, 11u, 160, 201).copyTo(s.D8, s.M);
  ASSERT_EQ(s.Run(nullptr, 1, 1), VL_OK);
  EXPECT_EQ(s.D8.at<u8>(40, 44), 0);
  // Pulled pixels end at 0; a wrapped value would land near 180 - 382 + 256.
  // The solved values lie inside the subject's bounds except near its rim.
  const cv::Mat inMask = s.D8(cv::Rect(40, 30, 8, 20));
  EXPECT_EQ(cv::countNonZero((inMask > 0) & (inMask < 150)), 0);
  EXPECT_GT(cv::countNonZero(inMask == 0), 0);
}

TEST(SdrfRefine, PoolAndNoPoolAgreeAndLevelsGuard) {
  vltest::ScopedPool pool(4);
  for (int nFaces : {1, 2}) {
    Scene a, b;
    a.D8(cv::Rect(60, 12, 10, 12)).setTo(40);
    b.D8(cv::Rect(60, 12, 10, 12)).setTo(40);
    ASSERT_EQ(a.Run(nullptr, nFaces, 32), VL_OK);
    ASSERT_EQ(b.Run(pool, nFaces, 32), VL_OK);
    EXPECT_EQ(cv::norm(a.D8, b.D8, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(a.W32, b.W32, cv::NORM_INF), 0);
  }
  Scene c;
  const cv::Mat d = c.D8.clone();
  ASSERT_EQ(c.Run(nullptr, 1, 0), VL_OK);  // no disparity steps: nothing to do
  EXPECT_EQ(cv::norm(c.D8, d, cv::NORM_INF), 0);
}

TEST(SdrfRefine, MemoryFailuresOfTheFacePath) {
  for (long nth = 1; nth <= 3; ++nth) {
    Scene s;
    vltest::AllocFailure fail(nth, true);
    EXPECT_EQ(s.Run(nullptr, 1, 32), VL_NO_MEMORY) << nth;
  }
}

TEST(SdrfMergeSolved, BlendsByTheMaskInsideTheBounds) {
  const int rows = 20, cols = 24;
  const cv::Mat solved(rows, cols, CV_8U, cv::Scalar(120));
  cv::Mat M = vltest::RandomMat(rows, cols, CV_8U, 3u), D = vltest::RandomMat(rows, cols, CV_8U, 4u);
  D.setTo(0, vltest::RandomMat(rows, cols, CV_8U, 5u) < 60);
  cv::Mat want = D.clone();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int m = M.at<u8>(y, x), d = D.at<u8>(y, x);
      if (m >= 197 && d == 0)
        want.at<u8>(y, x) = 120;
      else if (m != 0 && d != 0)
        want.at<u8>(y, x) = static_cast<u8>((120 * m + (256 - m) * d + 128) >> 8);
    }
  cv::Mat got = D.clone();
  ASSERT_EQ(Sdrf_MergeSolved(nullptr, &solved, M.data, cols, got.data, cols, nullptr, 0, rows, cols, 130, 100), VL_OK);
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  got = D.clone();
  ASSERT_EQ(Sdrf_MergeSolved(nullptr, &solved, M.data, cols, got.data, cols, nullptr, 0, rows, cols, 119, 0), VL_OK);
  EXPECT_EQ(cv::norm(got, D, cv::NORM_INF), 0);  // 120 lies outside [0, 119]
}

TEST(SdrfDownscaleSet, ReducesEveryInput) {
  const int rows = 60, cols = 80;
  const cv::Mat Y = vltest::RandomMat(rows, cols, CV_8U, 6u), C = vltest::RandomMat(rows / 2, cols, CV_8U, 7u);
  const cv::Mat M = vltest::RandomMat(rows, cols, CV_8U, 8u), D = vltest::RandomMat(rows, cols, CV_8U, 9u);
  const cv::Mat W = vltest::RandomMat(rows, cols, CV_32S, 10u, 0, 100000);
  cv::Mat rm(30, 40, CV_8U), ry(30, 40, CV_8U), rc(15, 20, CV_8UC2), rd(30, 40, CV_8U), rw(30, 40, CV_32S);
  ASSERT_EQ(Sdrf_DownscaleSet(nullptr, 0, Y.data, cols, C.data, cols, M.data, cols, D.data, cols, W.ptr<i32>(), cols,
                              cols, rows, &rm, &ry, &rc, &rd, &rw),
            VL_OK);
  cv::Mat ref;
  cv::resize(Y, ref, cv::Size(40, 30), 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(cv::norm(ry, ref, cv::NORM_INF), 1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // Nearest neighbour of the 2:1 reduction: weight 64 takes sample n + 1.
      EXPECT_EQ(rd.at<u8>(y, x), D.at<u8>(2 * y + 1, 2 * x + 1));
      EXPECT_EQ(rw.at<i32>(y, x), W.at<i32>(2 * y + 1, 2 * x + 1));
    }
  vltest::AllocFailure fail(1);
  EXPECT_EQ(Sdrf_DownscaleSet(nullptr, 0, Y.data, cols, C.data, cols, M.data, cols, D.data, cols, W.ptr<i32>(), cols,
                              cols, rows, &rm, &ry, &rc, &rd, &rw),
            VL_NO_MEMORY);
}

}  // namespace

// Every allocation of the face path failed in turn, the reduced solve's
// included (with and without a pool, whose tasks build the grid's halves):
// the answer is VL_NO_MEMORY, or VL_OK with the unfailed run's maps. A
// solve that cannot be made is never passed off as the refined map.
TEST(SdrfRefine, FacePathNeverHidesAFailedAllocation) {
  vltest::ScopedPool pool(4);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), static_cast<WorkerPool*>(pool)}) {
    SCOPED_TRACE(p ? "pool" : "no pool");
    Scene ref;
    long total = 0;
    {
      vltest::AllocFailure count(0);
      ASSERT_EQ(ref.Run(p, 1, 32), VL_OK);
      total = count.Count();
    }
    ASSERT_GT(total, 20);
    int noMemory = 0;
    for (long nth = 1; nth <= total; ++nth) {
      Scene s;
      i32 rc;
      {
        vltest::AllocFailure fail(nth);
        rc = s.Run(p, 1, 32);
      }
      if (rc == VL_NO_MEMORY) {
        ++noMemory;
        continue;
      }
      ASSERT_EQ(rc, VL_OK) << nth;
      EXPECT_EQ(cv::norm(s.D8, ref.D8, cv::NORM_INF), 0) << nth;
      EXPECT_EQ(cv::norm(s.W32, ref.W32, cv::NORM_INF), 0) << nth;
    }
    EXPECT_GT(noMemory, total / 2);
  }
}
