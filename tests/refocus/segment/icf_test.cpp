// The ICF step: the solver it builds for the DBF step is the bilateral-grid
// solver of the tone-curved luma (gain 1.6, white point 224), the chroma, the
// grid steps 24, 6 and 4 and the smoothness weight 16.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/sre_step.h"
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

// The mask is folded into the guide only when it holds a subject pixel: a
// cleared mask leaves the tone-curved luma as it is (blending it would halve
// every value), while a single non-zero pixel blends the whole view. The
// grid of ICF's solver is compared with grids built from both guides.
TEST_F(Icf, ClearedMaskLeavesTheGuideUnblended) {
  const cv::Mat luma = vltest::RandomMat(48, 64, CV_8UC1, 13, 10, 250);
  const cv::Mat chroma = vltest::RandomMat(24, 32, CV_8UC2, 14, 90, 170);
  u8 lut[256];
  ImgOp_ToneCurveLut(lut, 1.6, 224.0);
  cv::Mat toned;
  cv::LUT(luma, cv::Mat(1, 256, CV_8UC1, lut), toned);
  auto sameGrid = [](const BilateralSolver* a, const BilateralSolver* b) {
    if (a->grid->nVertices != b->grid->nVertices || a->grid->nPixels != b->grid->nPixels) return false;
    for (i32 i = 0; i < a->grid->nPixels; ++i)
      if (a->grid->index[i] != b->grid->index[i]) return false;
    return true;
  };
  struct Case {
    const char* name;
    int subjectPixels;  // non-zero mask pixels
    u8 value;
  } const cases[] = {{"cleared", 0, 0}, {"one pixel of 1", 1, 1}, {"a block of 255", 64, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat mask(48, 64, CV_8UC1, cv::Scalar(0));
    if (c.subjectPixels == 1) mask.at<u8>(30, 41) = c.value;
    if (c.subjectPixels == 64) mask(cv::Rect(8, 8, 8, 8)).setTo(c.value);
    ASSERT_EQ(cv::countNonZero(mask), c.subjectPixels);
    IcfArgs args{};
    args.pool = pool_;
    args.luma = const_cast<cv::Mat*>(&luma);
    args.chroma = const_cast<cv::Mat*>(&chroma);
    args.mask = &mask;
    RefocusStep_ICF(&args);
    ASSERT_EQ(args.status, VL_OK);
    ASSERT_NE(args.solver, nullptr);
    cv::Mat blended = toned.clone();
    IcfMask_Blend(&blended, &mask);
    BilateralSolver* plain = BilateralSolver_Create(pool_, &toned, &chroma, 24, 6, 4, 16.0f);
    BilateralSolver* folded = BilateralSolver_Create(pool_, &blended, &chroma, 24, 6, 4, 16.0f);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(folded, nullptr);
    ASSERT_FALSE(sameGrid(plain, folded));  // the two guides tell apart
    EXPECT_EQ(sameGrid(args.solver, plain), c.subjectPixels == 0);
    EXPECT_EQ(sameGrid(args.solver, folded), c.subjectPixels > 0);
    BilateralSolver_Destroy(plain);
    BilateralSolver_Destroy(folded);
    BilateralSolver_Destroy(args.solver);
  }
}

// At the working sizes of the aloe view, with a subject blob in the mask and
// with a cleared mask, the step's solver (its guide made in row bands on the
// pool's two workers and the calling thread, as in the engine) has the index
// and the matrices' arrays of the solver built without a pool from the guide
// made whole: the tone curve by cv::LUT, then the blend over the full view.
TEST(IcfWorkingSize, BandedGuideGivesTheSolverOfTheWholeGuide) {
  const cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg", cv::IMREAD_COLOR);
  ASSERT_FALSE(bgr.empty()) << "opencv-doc's aloe picture";
  vltest::ScopedPool pool(2);
  u8 lut[256];
  ImgOp_ToneCurveLut(lut, 1.6, 224.0);
  for (const cv::Size size : {cv::Size(640, 554), cv::Size(1000, 750)}) {
    cv::Mat scaled, ycc;
    cv::resize(bgr, scaled, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(scaled, ycc, cv::COLOR_BGR2YCrCb);
    std::vector<cv::Mat> p;
    cv::split(ycc, p);
    const cv::Mat luma = p[0];
    cv::Mat cr, cb, chroma;
    cv::resize(p[1], cr, size / 2, 0, 0, cv::INTER_AREA);
    cv::resize(p[2], cb, size / 2, 0, 0, cv::INTER_AREA);
    cv::merge(std::vector<cv::Mat>{cr, cb}, chroma);
    for (const bool subject : {true, false}) {
      SCOPED_TRACE(testing::Message() << size << (subject ? " subject" : " cleared mask"));
      cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
      if (subject) cv::ellipse(mask, cv::Point(size.width / 2, size.height / 2), size / 4, 0, 0, 360, 255, cv::FILLED);
      cv::Mat guide;
      cv::LUT(luma, cv::Mat(1, 256, CV_8UC1, lut), guide);
      if (subject) IcfMask_Blend(&guide, &mask);
      BilateralSolver* want = BilateralSolver_Create(nullptr, &guide, &chroma, 24, 6, 4, 16.0f);
      ASSERT_NE(want, nullptr);
      IcfArgs args{};
      args.pool = pool;
      args.luma = const_cast<cv::Mat*>(&luma);
      args.chroma = &chroma;
      args.mask = &mask;
      RefocusStep_ICF(&args);
      ASSERT_EQ(args.status, VL_OK);
      ASSERT_NE(args.solver, nullptr);
      const BilateralGrid* g = args.solver->grid;
      ASSERT_EQ(g->nVertices, want->grid->nVertices);
      EXPECT_TRUE(std::equal(g->index, g->index + g->nPixels, want->grid->index));
      const auto same = [](const Eigen::SparseMatrix<float>& a, const Eigen::SparseMatrix<float>& b) {
        return a.nonZeros() == b.nonZeros() && a.outerSize() == b.outerSize() &&
               std::equal(a.outerIndexPtr(), a.outerIndexPtr() + a.outerSize() + 1, b.outerIndexPtr()) &&
               std::equal(a.innerIndexPtr(), a.innerIndexPtr() + a.nonZeros(), b.innerIndexPtr()) &&
               std::memcmp(a.valuePtr(), b.valuePtr(), sizeof(f32) * a.nonZeros()) == 0;
      };
      EXPECT_TRUE(same(g->B, want->grid->B));
      EXPECT_TRUE(same(args.solver->Dm, want->Dm));
      EXPECT_TRUE(same(args.solver->Asmooth, want->Asmooth));
      BilateralSolver_Destroy(args.solver);
      BilateralSolver_Destroy(want);
    }
  }
}
