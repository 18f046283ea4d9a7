#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "refocus/render/render_compose.h"
#include "refocus/render/render_finish.h"
#include "support/fixtures.h"
#include "support/pooled.h"

namespace {

class Compose : public vltest::PooledTest {};

struct Planes {
  cv::Mat level, edge, weight, matte, excl, sharpL, blurL, sharpC, blurC;
  Planes(int W, int H) {
    level = cv::Mat(H, W, CV_8UC1, cv::Scalar(60));
    edge = cv::Mat::zeros(H, W, CV_8UC1);
    weight = cv::Mat(H, W, CV_8UC1);
    matte = cv::Mat::zeros(H / 2, W / 2, CV_8UC1);
    excl = cv::Mat::zeros(H, W, CV_8UC1);
    sharpL = vltest::RandomMat(2 * H, 2 * W, CV_8UC1, 1, 0, 120);
    blurL = cv::Mat(2 * H, 2 * W, CV_8UC1, cv::Scalar(100));
    sharpC = vltest::RandomMat(H, W, CV_8UC2, 2, 0, 120);
    blurC = cv::Mat(H, W, CV_8UC2, cv::Scalar(100, 100));
  }
};

// (Values at most 128 pass the 8-bit blends unchanged.)
// In focus (level at or below L0 / 2) and inside the keep-sharp matte the
// sharp input wins; far from both the blur stays.
TEST_F(Compose, SharpInputInFocusAndInsideTheMatte) {
  const int W = 64, H = 48;
  Planes p(W, H);
  p.level(cv::Rect(0, 0, 20, 48)).setTo(2);          // in focus: L0 = 10, h = 5
  p.matte(cv::Rect(20, 0, 12, 24)).setTo(255);       // work columns 40..63
  ASSERT_EQ(Render_ComposeFocus(pool_, 0, &p.level, &p.edge, &p.sharpL, &p.blurL, &p.sharpC, &p.blurC, &p.weight, 10,
                                40, 8, &p.matte, &p.excl),
            0);
  const cv::Rect focus(4, 4, 28, 88), matte(88, 4, 36, 88), blur(48, 4, 24, 88);
  EXPECT_EQ(cv::norm(p.blurL(focus), p.sharpL(focus), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(p.blurL(matte), p.sharpL(matte), cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(p.blurL(blur) != 100), 0);
  EXPECT_EQ(cv::norm(p.blurC(cv::Rect(2, 2, 14, 44)), p.sharpC(cv::Rect(2, 2, 14, 44)), cv::NORM_INF), 0);

  // The table form: from the first -1 of table B to the first 0 of table A.
  Planes q(W, H);
  q.level(cv::Rect(0, 0, 20, 48)).setTo(2);
  std::vector<i16> A(256, 5), B(256, 5);
  for (int i = 0; i < 256; ++i) {
    A[i] = static_cast<i16>(i < 30 ? -2 : 0);
    B[i] = static_cast<i16>(i < 8 ? -2 : (i < 30 ? -1 : 3));
  }
  ASSERT_EQ(Render_ComposeFocusFromTables(pool_, 0, &q.level, &q.edge, &q.sharpL, &q.blurL, &q.sharpC, &q.blurC,
                                          &q.weight, A.data(), B.data(), nullptr, &q.matte, &q.excl, 255),
            0);
  EXPECT_EQ(cv::norm(q.blurL(focus), q.sharpL(focus), cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(q.blurL(blur) != 100), 0);
}

// The edge mask brings the 7 x 7 median of the weight near depth edges; an
// edge-exclusion map set everywhere switches it off.
TEST_F(Compose, EdgeExclusionSwitchesTheMedianOff) {
  const int W = 64, H = 48;
  cv::Mat out[2];
  for (int e = 0; e < 2; ++e) {
    Planes p(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) p.level.at<u8>(y, x) = static_cast<u8>((x + y) % 3 == 0 ? 2 : 60);
    p.edge.setTo(255);
    if (e) p.excl.setTo(1);
    ASSERT_EQ(Render_ComposeFocus(pool_, 0, &p.level, &p.edge, &p.sharpL, &p.blurL, &p.sharpC, &p.blurC, &p.weight, 10,
                                  40, 8, &p.matte, &p.excl),
              0);
    EXPECT_EQ(cv::countNonZero(p.edge), e ? 0 : W * H);
    out[e] = p.blurL;
  }
  EXPECT_GT(cv::norm(out[0], out[1], cv::NORM_INF), 0);
  {
    Planes p(W, H);
    vltest::AllocFailure fail(1);
    EXPECT_EQ(Render_ComposeFocus(pool_, 0, &p.level, &p.edge, &p.sharpL, &p.blurL, &p.sharpC, &p.blurC, &p.weight, 10,
                                  40, 8, &p.matte, &p.excl),
              4);
    EXPECT_EQ(cv::countNonZero(p.blurL != 100), 0);
  }
}

// Every allocation of both compositions failed in turn: a step that does not
// get its memory (the dilation, the erosion and the smoothing among them)
// ends the composition with its status; an answer of 0 means the whole
// composition ran.
TEST_F(Compose, AFailedStepIsReportedNotSkipped) {
  const int W = 64, H = 48;
  std::vector<i16> A(256), B(256);
  for (int i = 0; i < 256; ++i) {
    A[i] = static_cast<i16>(i < 30 ? -2 : 0);
    B[i] = static_cast<i16>(i < 8 ? -2 : (i < 30 ? -1 : 3));
  }
  auto run = [&](bool tables, long failAt, cv::Mat* out, long* count) {
    Planes p(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) p.level.at<u8>(y, x) = static_cast<u8>((x / 8 + y / 8) % 2 ? 2 : 60);
    p.edge(cv::Rect(20, 10, 20, 20)).setTo(255);
    p.matte(cv::Rect(4, 4, 8, 8)).setTo(255);
    vltest::AllocFailure fail(failAt);
    const i32 st = tables ? Render_ComposeFocusFromTables(pool_, 0, &p.level, &p.edge, &p.sharpL, &p.blurL, &p.sharpC,
                                                          &p.blurC, &p.weight, A.data(), B.data(), nullptr, &p.matte,
                                                          &p.excl, 255)
                          : Render_ComposeFocus(pool_, 0, &p.level, &p.edge, &p.sharpL, &p.blurL, &p.sharpC, &p.blurC,
                                                &p.weight, 10, 40, 8, &p.matte, &p.excl);
    if (count) *count = fail.Count();
    cv::hconcat(p.blurL.reshape(1, 1), p.blurC.reshape(1, 1), *out);
    return st;
  };
  for (bool tables : {false, true}) {
    SCOPED_TRACE(tables ? "tables" : "ramp");
    cv::Mat ref;
    long total = 0;
    ASSERT_EQ(run(tables, 0, &ref, &total), 0);
    ASSERT_GE(total, 4);
    for (long n = 1; n <= total; ++n) {
      cv::Mat out;
      const i32 st = run(tables, n, &out, nullptr);
      if (st == 0) EXPECT_EQ(cv::norm(out, ref, cv::NORM_INF), 0) << "allocation " << n << " skipped a step";
      else EXPECT_EQ(st, VL_NO_MEMORY) << n;
    }
  }
}

TEST_F(Compose, ChromaReturnsToTheSourceInsideTheMatte) {
  const int W = 64, H = 48;
  Planes p(W, H);
  cv::Mat workLuma(H, W, CV_8UC1), src = vltest::RandomMat(H / 2, W / 2, CV_8UC2, 3, 0, 120);
  cv::Mat blur(H / 2, W / 2, CV_8UC2, cv::Scalar(90, 90));
  cv::Mat matte = cv::Mat::zeros(H / 2, W / 2, CV_8UC1);
  matte(cv::Rect(0, 0, 16, 24)).setTo(255);
  ASSERT_EQ(Render_RestoreChromaInMatte(0, pool_, &workLuma, &workLuma, &src, &blur, &matte), 0);
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < 14; ++x)
      for (int c = 0; c < 2; ++c)
        ASSERT_EQ(blur.at<cv::Vec2b>(y, x)[c], (src.at<cv::Vec2b>(y, x)[c] * 255 + 90 * 0 + 128) >> 8);
  EXPECT_EQ(blur.at<cv::Vec2b>(5, 28), cv::Vec2b(90, 90));
}

// Working-size finishing: the refinement mask leaves out the far zone and
// the matte; levels are filtered only inside it.
TEST_F(Compose, FinishingMasksTheFarZoneAndTheFaces) {
  const int W = 64, H = 48;
  cv::Mat X(H / 2, W / 2, CV_8UC1, cv::Scalar(20)), S(H / 2, W / 2, CV_8UC1);
  X(cv::Rect(0, 0, 14, 24)).setTo(150);                        // far zone (left)
  cv::Mat matte = cv::Mat::zeros(H / 2, W / 2, CV_8UC1);
  matte(cv::Rect(24, 0, 8, 24)).setTo(255);                    // a face (right)
  cv::Mat mask(H, W, CV_8UC1, cv::Scalar(255)), Q(H, W, CV_8UC1), level(H, W, CV_8UC1);
  cv::Mat V = vltest::RandomMat(H, W, CV_8UC1, 4, 0, 60);
  const cv::Mat V0 = V.clone();
  const cv::Mat luma = vltest::RandomMat(H, W, CV_8UC1, 5), chroma = vltest::RandomMat(H, W, CV_8UC2, 6);
  ASSERT_EQ(Render_FinishWorkingMaps(0, pool_, &V, &level, &mask, &Q, &X, &S, &matte, &luma, &chroma, 0, 0, 10, 6, 1,
                                     8.0f),
            0);
  EXPECT_EQ(cv::countNonZero(Q(cv::Rect(0, 0, 10, 48))), 0);   // far zone
  EXPECT_EQ(cv::countNonZero(Q(cv::Rect(48, 0, 16, 48))), 0);  // face
  EXPECT_EQ(cv::countNonZero(Q(cv::Rect(30, 0, 10, 48)) != 255), 0);
  EXPECT_EQ(cv::norm(level, V0, cv::NORM_INF), 0);  // the unfiltered levels
  EXPECT_EQ(cv::countNonZero((V != V0) & (Q == 0)), 0);
  EXPECT_GT(cv::countNonZero(V != V0), 0);
  // No mask map: nothing happens.
  cv::Mat none;
  cv::Mat V2 = V0.clone();
  EXPECT_EQ(Render_FinishWorkingMaps(0, pool_, &V2, &level, &none, &Q, &X, &S, &matte, &luma, &chroma, 0, 0, 10, 6, 1,
                                     8.0f),
            0);
  EXPECT_EQ(cv::norm(V2, V0, cv::NORM_INF), 0);
}

}  // namespace
