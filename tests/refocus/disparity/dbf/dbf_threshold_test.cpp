// The DBF step's split of the map into far and near: T = lo + (hi - lo) / 3
// from the 5 % points, far where the value is below T. A small island is
// cleared into its surroundings only when it is near, so islands one level
// either side of T show where the split lies.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/dbf_step.h"
#include "refocus/kernels/imgop_percentile.h"
#include "support/pooled.h"

TEST(DbfStep, IslandsEitherSideOfTheThreshold) {
  // Background 30, a near band of 240 over a third of the map: lo 30, hi
  // 240, T = 30 + 210 / 3 = 100. A strip of 10 holds 4 % of the samples:
  // below the 5 % point, so it does not move lo (the 2 % point would).
  cv::Mat map(64, 96, CV_8UC1, cv::Scalar(30));
  map.colRange(64, 96).setTo(240);
  map.colRange(0, 4).setTo(10);
  u32 lo = 0, hi = 0;
  ImgOp_ImagePercentile(&map, &lo, &hi, 50);
  ASSERT_EQ(lo, 30u);
  ASSERT_EQ(hi, 240u);
  const i32 T = 30 + (240 - 30) / 3;
  struct Island {
    cv::Rect at;
    i32 value;
    bool cleared;
  };
  // 4 x 5 islands: T - 1 stays (far, like the background), T goes (near).
  const Island islands[] = {{cv::Rect(10, 10, 5, 4), T - 1, false}, {cv::Rect(10, 40, 5, 4), T, true},
                            {cv::Rect(36, 10, 5, 4), T + 1, true}, {cv::Rect(36, 40, 5, 4), T - 2, false},
                            {cv::Rect(50, 25, 5, 4), 90, false}};
  for (const Island& i : islands) map(i.at).setTo(i.value);
  const cv::Mat conf(64, 96, CV_32S, cv::Scalar(1));
  vltest::ScopedPool pool(4);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), pool.get()}) {
    cv::Mat d = map.clone();
    ASSERT_EQ(RefocusStep_DBF(p, nullptr, &conf, &d, 0), VL_OK);
    for (const Island& i : islands) {
      SCOPED_TRACE(i.value);
      const int centre = d.at<u8>(i.at.y + 2, i.at.x + 2);
      if (i.cleared)
        EXPECT_NEAR(centre, 30, 1);
      else
        EXPECT_NEAR(centre, i.value, 3);
    }
  }
}
