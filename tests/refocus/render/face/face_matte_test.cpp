#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/render/face_matte.h"
#include "refocus/render/render_setup.h"
#include "support/fixtures.h"
#include "support/pooled.h"
#include "support/render_fixture.h"

namespace {

// A person in focus (levels 2: a head and a body below it) in front of a
// blurred background (levels 60), its colour apart from the background's.
struct FaceScene {
  vltest::RenderCtx ctx;
  cv::Mat X, matte;
  std::vector<IntRect> faces;
  std::vector<i32> orient;

  explicit FaceScene(WorkerPool* pool, int renderMode = 2) : ctx(pool) {
    const int W = 96, H = 72;
    X = cv::Mat(H, W, CV_8UC1, cv::Scalar(60));
    cv::circle(X, cv::Point(48, 20), 9, cv::Scalar(2), cv::FILLED);
    cv::rectangle(X, cv::Rect(36, 30, 24, 42), cv::Scalar(2), cv::FILLED);
    ctx->matGuide = cv::Mat(H, W, CV_8UC3, cv::Scalar(40, 160, 40));
    ctx->matGuide.setTo(cv::Scalar(200, 90, 120), X == 2);
    ctx->matBlend.create(2 * H, 2 * W, CV_8UC1);
    ctx->matBlend.setTo(99);
    matte = cv::Mat(H, W, CV_8UC1, cv::Scalar(7));
    ctx->iRenderMode = renderMode;
    ctx->iBlurFloor = 10;
    ctx->iBlurTop = 60;
    ctx->u8BlurMax = 60;
    ctx->iLumaDiam = 13;
    ctx->iLumaKernelNum = 6;
    Render_SplitDiameters(10, &ctx->aiSplitDiam[0], &ctx->aiSplitDiam[1]);
  }
  void SetFaces(std::vector<IntRect> f, i32 code = 1) {
    faces = std::move(f);
    orient.assign(faces.size(), code);
    ctx->iFaceNum = static_cast<i32>(faces.size());
    ctx->pstFaceRect = faces.data();
    ctx->piFaceOrient = orient.data();
  }
};

class FaceMatte : public vltest::PooledTest {};

TEST_F(FaceMatte, WithoutFacesOnlyTheFinalBlendTouchesTheLevels) {
  FaceScene s(pool_);
  cv::Mat X = s.X.clone();
  X.at<u8>(0, 0) = 200;
  s.SetFaces({});
  ASSERT_EQ(FaceMatte_Refine(s.ctx.get(), &X, &s.matte), 0);
  cv::Mat want = s.X.clone();
  want.at<u8>(0, 0) = 199;  // the blend divides by 256
  EXPECT_EQ(cv::norm(X, want, cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(s.matte), 0);
  EXPECT_EQ(cv::countNonZero(s.ctx->matBlend), 0);
}

// A face in focus on a clean subject: a keep-sharp matte over the subject,
// the body's levels raised to their local maximum and smoothed, the body
// marked in the edge-exclusion map at the work size.
TEST_F(FaceMatte, AFaceInFocusGivesAMatteAndMarksItsBody) {
  for (int variant = 0; variant < 2; ++variant) {
    FaceScene s(pool_);
    cv::Mat X = s.X.clone();
    s.SetFaces({IntRect{42, 13, 54, 27}});
    const i32 st = variant ? FaceMatte_RefineStep(s.ctx.get(), &X, &s.matte) : FaceMatte_Refine(s.ctx.get(), &X, &s.matte);
    ASSERT_EQ(st, 0) << variant;
    EXPECT_GT(s.matte.at<u8>(40, 48), 200) << variant;  // on the subject
    EXPECT_EQ(s.matte.at<u8>(5, 2), 0);                 // outside the search region
    EXPECT_LT(s.matte.at<u8>(40, 75), s.matte.at<u8>(40, 48));
    EXPECT_GT(s.ctx->matBlend.at<u8>(2 * 30, 2 * 48), 0);
    EXPECT_EQ(s.ctx->matBlend.at<u8>(2 * 70, 2 * 5), 0);
    EXPECT_NE(cv::norm(X, s.X, cv::NORM_INF), 0);
  }
}

// The levels after the refinement: the body raised to the 5 x 5 maximum of
// the levels before, then inside every body the 7 x 7 mean, elsewhere the
// levels unchanged (one lower above 128).
TEST_F(FaceMatte, BodyLevelsAreRaisedAndSmoothed) {
  FaceScene s(pool_);
  cv::Mat X = s.X.clone();
  const IntRect f{42, 13, 54, 27};
  s.SetFaces({f});
  ASSERT_EQ(FaceMatte_Refine(s.ctx.get(), &X, &s.matte), 0);
  const i32 face[4] = {f.left, f.top, f.right, f.bottom};
  i32 b[4], sr[4];
  FaceMatte_BodyRects(face, 1, s.X.rows, s.X.cols, b, sr);
  const cv::Rect body(b[0], b[1], b[2], b[3]);
  cv::Mat Xd = s.X.clone();
  cv::dilate(s.X(body).clone(), Xd(body), cv::Mat::ones(5, 5, CV_8UC1), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  for (int y = 0; y < Xd.rows; ++y)
    for (int x = 0; x < Xd.cols; ++x) {
      long sum = 0;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
          sum += Xd.at<u8>(std::min(std::max(y + dy, 0), Xd.rows - 1), std::min(std::max(x + dx, 0), Xd.cols - 1));
      const int box = static_cast<int>((sum * ((1 << 22) / 49) + (1 << 21)) >> 22);
      const int want = body.contains(cv::Point(x, y)) ? (box * 255 + 128) >> 8 : (Xd.at<u8>(y, x) * 255 + 128) >> 8;
      ASSERT_EQ(X.at<u8>(y, x), want) << y << "," << x;
    }
}

TEST_F(FaceMatte, FacesOutOfFocusSplitOrOutsideTheMapAreSkipped) {
  {
    FaceScene s(pool_);
    cv::Mat X = s.X.clone();
    s.SetFaces({IntRect{4, 4, 16, 18}});  // on the background
    ASSERT_EQ(FaceMatte_Refine(s.ctx.get(), &X, &s.matte), 0);
    EXPECT_EQ(cv::countNonZero(s.matte), 0);
    EXPECT_EQ(cv::countNonZero(s.ctx->matBlend), 0);
  }
  {
    FaceScene s(pool_);
    s.X(cv::Rect(30, 33, 36, 4)).setTo(60);  // the subject in two blobs inside the search region
    cv::Mat X = s.X.clone();
    s.SetFaces({IntRect{42, 13, 54, 27}});
    ASSERT_EQ(FaceMatte_Refine(s.ctx.get(), &X, &s.matte), 0);
    EXPECT_EQ(cv::countNonZero(s.matte), 0);
  }
  {
    // Boxes partly and wholly outside the map, and an inverted one.
    FaceScene s(pool_);
    cv::Mat X = s.X.clone();
    s.SetFaces({IntRect{-30, -20, 10, 12}, IntRect{90, 60, 140, 130}, IntRect{500, 500, 540, 560},
                IntRect{-90, 10, -50, 40}, IntRect{60, 40, 50, 30}},
               4);
    EXPECT_EQ(FaceMatte_Refine(s.ctx.get(), &X, &s.matte), 0);
    EXPECT_EQ(FaceMatte_RefineStep(s.ctx.get(), &X, &s.matte), 0);
  }
}

// Outside the two-pass path the ramp tables take the pass sizes the two-pass
// set-up would give for the current diameter, whatever was stored before.
TEST_F(FaceMatte, PassSizesOutsideTheTwoPassPathFollowTheDiameter) {
  FaceScene a(pool_, 1), b(pool_, 2);
  a.ctx->aiSplitDiam[0] = a.ctx->aiSplitDiam[1] = 0;  // never set
  Render_SplitDiameters(13, &b.ctx->aiSplitDiam[0], &b.ctx->aiSplitDiam[1]);
  cv::Mat Xa = a.X.clone(), Xb = b.X.clone();
  a.SetFaces({IntRect{42, 13, 54, 27}});
  b.SetFaces({IntRect{42, 13, 54, 27}});
  ASSERT_EQ(FaceMatte_Refine(a.ctx.get(), &Xa, &a.matte), 0);
  ASSERT_EQ(FaceMatte_Refine(b.ctx.get(), &Xb, &b.matte), 0);
  EXPECT_EQ(cv::norm(a.matte, b.matte, cv::NORM_INF), 0);
  EXPECT_GT(cv::countNonZero(a.matte), 0);
}

// Each allocation failing in turn answers 4, or, where the refinement does
// without that block, gives the unfailed run's levels and matte: a failure
// never changes the picture behind a success. The split subject is rejected
// by the region check, so a check that gave way without its memory would
// refine it.
TEST_F(FaceMatte, AllocationFailuresAreReported) {
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split subject" : "one subject");
    auto scene = [&](FaceScene& s) {
      if (split) s.X(cv::Rect(30, 33, 36, 4)).setTo(60);
      s.SetFaces({IntRect{42, 13, 54, 27}});
    };
    FaceScene ref(pool_);
    scene(ref);
    cv::Mat refX = ref.X.clone();
    ASSERT_EQ(FaceMatte_Refine(ref.ctx.get(), &refX, &ref.matte), 0);
    int reported = 0;
    for (long n = 1; n < 200; ++n) {
      FaceScene s(pool_);
      scene(s);
      cv::Mat X = s.X.clone();
      i32 st;
      {
        vltest::AllocFailure fail(n);
        st = FaceMatte_Refine(s.ctx.get(), &X, &s.matte);
        if (fail.Count() < n) break;
      }
      ASSERT_TRUE(st == 0 || st == 4) << n << " " << st;
      if (st == 4) {
        ++reported;
        continue;
      }
      EXPECT_EQ(cv::norm(X, refX, cv::NORM_INF), 0.0) << "allocation " << n;
      EXPECT_EQ(cv::norm(s.matte, ref.matte, cv::NORM_INF), 0.0) << "allocation " << n;
    }
    EXPECT_GE(reported, 1);
  }
}

TEST_F(FaceMatte, AttenuationAndBodyDilation) {
  cv::Mat Fr(30, 30, CV_8UC1, cv::Scalar(0)), D(30, 30, CV_8UC1, cv::Scalar(200)), H(30, 30, CV_8UC1);
  Fr(cv::Rect(0, 0, 30, 10)).setTo(160);  // p98 = 160: u = 10, ramp from 20 to 80
  Fr(cv::Rect(0, 10, 30, 10)).setTo(50);
  FaceMatte_AttenuateByLevel(pool_, &Fr, &D, &H);
  EXPECT_EQ(D.at<u8>(25, 15), (255 * 200) >> 8);
  EXPECT_EQ(D.at<u8>(15, 15), ((255 - ((50 - 20) * 255) / 60) * 200) >> 8);
  EXPECT_EQ(D.at<u8>(4, 15), 0);
  cv::Mat X(40, 40, CV_8UC1, cv::Scalar(1)), A = vltest::RandomMat(40, 40, CV_8UC1, 3);
  const cv::Rect body(5, 6, 20, 15);
  FaceMatte_DilateBodyLevels(pool_, &X, &A, &body);
  cv::Mat want;
  cv::dilate(A(body).clone(), want, cv::Mat::ones(5, 5, CV_8UC1), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  EXPECT_EQ(cv::norm(X(body), want, cv::NORM_INF), 0);
  EXPECT_EQ(X.at<u8>(0, 0), 1);
}

}  // namespace
