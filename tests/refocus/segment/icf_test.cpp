// The ICF step: the solver it builds for the DBF step is the bilateral-grid
// solver of the tone-curved luma (gain 1.6, white point 224), the chroma, the
// grid steps 24, 6 and 4 and the smoothness weight 16.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/disparity/bilateral_solver.h"
#include "refocus/kernels/imgop_tone.h"
#include "refocus/refocus_steps.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

class Icf : public vltest::PooledTest {};

// One run of a solver on the same target and confidences.
cv::Mat Solve(WorkerPool* pool, BilateralSolver* s, const cv::Mat& target, const cv::Mat& conf) {
  cv::Mat t = target.clone();
  EXPECT_EQ(BilateralSolver_Run(pool, s, &conf, &t), VL_OK);
  return t;
}

}  // namespace

TEST_F(Icf, SolverOfTheToneCurvedViewWithWeight16) {
  const cv::Mat luma = vltest::RandomMat(48, 64, CV_8UC1, 3, 10, 250);
  const cv::Mat chroma = vltest::RandomMat(24, 32, CV_8UC2, 4, 90, 170);
  cv::Mat target = vltest::RandomMat(48, 64, CV_8UC1, 5, 1, 255);
  cv::rectangle(target, cv::Rect(20, 10, 20, 20), cv::Scalar(0), cv::FILLED);  // a hole to fill
  const cv::Mat conf = vltest::RandomMat(48, 64, CV_32SC1, 6, 1, 1000);
  IcfArgs args{};
  args.pool = pool_;
  args.luma = const_cast<cv::Mat*>(&luma);
  args.chroma = const_cast<cv::Mat*>(&chroma);
  cv::Mat noMask;
  args.mask = &noMask;
  RefocusStep_ICF(&args);
  ASSERT_EQ(args.status, VL_OK);
  ASSERT_NE(args.solver, nullptr);
  EXPECT_EQ(args.solver->lambda, 16.0f);

  u8 lut[256];
  ImgOp_ToneCurveLut(lut, 1.6, 224.0);
  cv::Mat toned;
  cv::LUT(luma, cv::Mat(1, 256, CV_8UC1, lut), toned);
  const cv::Mat got = Solve(pool_, args.solver, target, conf);
  for (f32 weight : {16.0f, 8.0f, 32.0f}) {
    BilateralSolver* ref = BilateralSolver_Create(pool_, &toned, &chroma, 24, 6, 4, weight);
    ASSERT_NE(ref, nullptr);
    const double diff = cv::norm(Solve(pool_, ref, target, conf), got, cv::NORM_INF);
    if (weight == 16.0f)
      EXPECT_EQ(diff, 0.0);
    else
      EXPECT_GT(diff, 0.0) << weight;
    BilateralSolver_Destroy(ref);
  }
  BilateralSolver_Destroy(args.solver);

  // Without a pool: status 2 and no solver.
  IcfArgs none{};
  none.luma = args.luma;
  none.chroma = args.chroma;
  none.mask = &noMask;
  RefocusStep_ICF(&none);
  EXPECT_EQ(none.status, VL_BAD_ARG);
  EXPECT_EQ(none.solver, nullptr);
}
