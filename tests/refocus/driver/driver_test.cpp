// The disparity driver: its checks and exit path, the step order as the log
// hook sees it, the working size and views, the turns between the frame's
// orientation and upright, and whole calculations on the aloe pair and on a
// synthetic scene of known depth layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/mmem.h"
#include "calib/refocus_ccd.h"
#include "refocus/refocus_driver.h"
#include "refocus/refocus_steps.h"
#include "support/fixtures.h"
#include "support/heap_count.h"
#include "support/pooled.h"
#include "support/stereo_scenes.h"
#include "support/still_frames.h"

namespace {

using vltest::NvFrame;
using vltest::RefocusTranscript;

struct Engine {
  RefocusEngineCtx* e = nullptr;
  Engine() {
    EXPECT_EQ(RefocusEngine_Create(&e, 1), VL_OK);
    RefocusEngine_SetLogCallback(e, RefocusTranscript::Sink);
  }
  ~Engine() {
    RefocusEngine_SetLogCallback(e, nullptr);
    RefocusEngine_Destroy(&e);
  }
  const cv::Mat& Map() const { return *e->work[REFOCUS_SLOT_MAP]; }
};

DetectionSet Detections(i32 angle = 0, f32 fov = 60.0f) {
  DetectionSet d{};
  d.cameraAngle = angle;
  d.csdValue = fov;
  return d;
}

struct Layers {
  cv::Mat left, right, truth;
};

const Layers& Synthetic() {
  static Layers l = [] {
    Layers s;
    vltest::SyntheticLayers(320, 240, 6, 18, 30, &s.left, &s.right, &s.truth);
    return s;
  }();
  return l;
}

double MedianOf(const cv::Mat& map, const cv::Mat& sel) {
  std::vector<u8> v;
  for (int y = 0; y < map.rows; ++y)
    for (int x = 0; x < map.cols; ++x)
      if (sel.at<u8>(y, x) && map.at<u8>(y, x)) v.push_back(map.at<u8>(y, x));
  if (v.empty()) return -1;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

NvFrame Turned(const NvFrame& f, int code) {
  const ImageFrame& s = f.frame;
  cv::Mat Y(s.iHeight, s.iWidth, CV_8UC1, s.pu8Plane[0], s.iPitch[0]);
  cv::Mat C(s.iHeight / 2, s.iWidth / 2, CV_8UC2, s.pu8Plane[1], s.iPitch[1]);
  cv::Mat ty, tc;
  cv::rotate(Y, ty, code);
  cv::rotate(C, tc, code);
  NvFrame t;
  t.luma.assign(ty.datastart, ty.dataend);
  t.chroma.assign(tc.datastart, tc.dataend);
  t.frame = s;
  t.frame.iWidth = ty.cols;
  t.frame.iHeight = ty.rows;
  t.frame.pu8Plane[0] = t.luma.data();
  t.frame.pu8Plane[1] = t.chroma.data();
  t.frame.iPitch[0] = t.frame.iPitch[1] = ty.cols;
  return t;
}

}  // namespace

TEST(RefocusDriver, WorkingSizes) {
  struct Case {
    i32 w, h, mode, ww, wh;
  };
  const Case cases[] = {{4000, 3000, 0, 1000, 750}, {4000, 3000, 3, 570, 428}, {1001, 751, 0, 1000, 750},
                        {4032, 3024, 0, 1008, 756}, {4032, 3024, 1, 1008, 756}, {3000, 4000, 2, 600, 800},
                        {1080, 1080, 0, 1080, 1080}, {1081, 20, 0, 540, 10}};
  for (const Case& c : cases) {
    i32 w = 0, h = 0;
    RefocusCcd_WorkingSize(c.w, c.h, c.mode, &w, &h);
    EXPECT_EQ(w, c.ww) << c.w << "x" << c.h << " mode " << c.mode;
    EXPECT_EQ(h, c.wh) << c.w << "x" << c.h << " mode " << c.mode;
  }
}

TEST(RefocusDriver, FocalLengthOfTheViews) {
  Engine a;
  ImageFrame f{};
  f.iWidth = 4000;
  f.iHeight = 3000;
  EXPECT_EQ(RefocusCsd_ViewFocal(a.e, &f, 3000, 4000, 0, 90.0f), 2000);
  EXPECT_EQ(RefocusCsd_ViewFocal(a.e, &f, 750, 1000, 0, 90.0f), 500);
  EXPECT_EQ(RefocusCsd_ViewFocal(a.e, &f, 1000, 750, 0, 90.0f), 500);  // upright views of a turned frame
  f32 rec[30] = {0};
  rec[22] = 3000.0f;
  rec[23] = 3010.0f;
  ASSERT_EQ(RefocusEngine_SetCalibration(a.e, rec, 120), VL_OK);
  EXPECT_EQ(RefocusCsd_ViewFocal(a.e, &f, 750, 1000, 1, 90.0f), 751);
}

TEST(RefocusDriver, ChecksBeforeAndAfterTheExitPath) {
  Engine a;
  NvFrame m = vltest::NvFromBgr(Synthetic().left), x = vltest::NvFromBgr(Synthetic().right);
  RefocusTranscript t;
  DetectionSet d = Detections(45);
  EXPECT_EQ(RefocusEngine_CalcDisparity(a.e, &m.frame, &x.frame, &d), VL_BAD_ARG);
  EXPECT_TRUE(t.Lines().empty());
  EXPECT_EQ(a.e->disparityReady, 0u);
  EXPECT_EQ(RefocusEngine_CalcDisparity(nullptr, &m.frame, &x.frame, &d), VL_BAD_ARG);

  // An NV12 main frame with an NV21 auxiliary frame: refused after the exit
  // path, which leaves a flat map and the ready flag.
  NvFrame m12 = vltest::NvFromBgr(Synthetic().left, PIXFMT_NV12);
  d = Detections(0);
  EXPECT_EQ(RefocusEngine_CalcDisparity(a.e, &m12.frame, &x.frame, &d), VL_BAD_ARG);
  EXPECT_EQ(RefocusTranscript::Steps(), std::vector<std::string>({"CD all end \n"}));
  EXPECT_EQ(a.e->disparityReady, 1u);
  EXPECT_EQ(cv::countNonZero(a.Map()), 0);

  struct Bad {
    const char* what;
    bool nullAux;
    u32 format;
    f32 fov;
  };
  const Bad bad[] = {{"no aux", true, PIXFMT_NV21, 60.0f},
                     {"grey main", false, PIXFMT_GRAY8, 60.0f},
                     {"no field of view", false, PIXFMT_NV21, 0.0f},
                     {"field of view not a number", false, PIXFMT_NV21, NAN}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    RefocusTranscript again;
    NvFrame mm = vltest::NvFromBgr(Synthetic().left);
    mm.frame.uPixFmt = b.format;
    DetectionSet dd = Detections(0, b.fov);
    EXPECT_EQ(RefocusEngine_CalcDisparity(a.e, &mm.frame, b.nullAux ? nullptr : &x.frame, &dd), VL_BAD_ARG);
    EXPECT_EQ(RefocusTranscript::Steps(), std::vector<std::string>({"CD all end \n"}));
  }
}

// The step order of a calculation without a stored calibration. Without face
// regions no segmentation runs, so every segmentation mode logs the same
// sequence: the views, the solver task (beside them), the two halves of CSD,
// CSD, the three refinement stages.
TEST(RefocusDriver, StepOrderPerSegmentationMode) {
  NvFrame m = vltest::NvFromBgr(Synthetic().left), x = vltest::NvFromBgr(Synthetic().right);
  for (i32 mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Engine a;
    a.e->segmentationMode = mode;
    RefocusTranscript t;
    DetectionSet d = Detections();
    ASSERT_EQ(RefocusEngine_CalcDisparity(a.e, &m.frame, &x.frame, &d), VL_OK);
    const std::vector<std::string> want = {"RSR end \n", "ICF end \n",  "EPRT end \n", "CDM end \n", "CSD end \n",
                                           "SDRF end \n", "DBF end \n", "DDRF end \n", "CD all end \n"};
    std::vector<std::string> got = RefocusTranscript::Steps();
    // ICF runs on its own pool from the moment RSR has the upright main views
    // until DBF needs its solver: its line may fall anywhere before "DBF end".
    auto icf = std::find(got.begin(), got.end(), std::string("ICF end \n"));
    ASSERT_NE(icf, got.end());
    const size_t icfAt = static_cast<size_t>(icf - got.begin());
    EXPECT_LT(icfAt, 6u);
    got.erase(icf);
    std::vector<std::string> w = want;
    w.erase(w.begin() + 1);
    EXPECT_EQ(got, w);
    EXPECT_EQ(a.e->memHandle, 0u);  // the step manager ended, its block kept
    EXPECT_NE(a.e->memBlock, nullptr);
    EXPECT_EQ(a.e->disparityReady, 1u);
  }
}

// Whether ICF is in flight on the one-thread pool when RSR ends: posted from
// within RSR (the main views are upright by then), unless a time budget is
// enabled, when it waits for the check after RSR. Only the driver's thread
// posts to and waits on that pool, and the "RSR end" line is logged on it, so
// the pool's free slots can be read there.
RefocusEngineCtx* g_rsrEngine = nullptr;
int g_inFlightAtRsr = -1;
void NoteRsrEnd(const char*, const char* format, va_list) {
  if (std::strcmp(format, "RSR end \n") == 0 && g_rsrEngine)
    g_inFlightAtRsr = WORKER_POOL_SLOTS - __builtin_popcount(g_rsrEngine->pool1->freeSlots);
}

TEST(RefocusDriver, IcfIsPostedWithinRsrUnlessABudgetRuns) {
  NvFrame m = vltest::NvFromBgr(Synthetic().left), x = vltest::NvFromBgr(Synthetic().right);
  for (bool budget : {false, true}) {
    SCOPED_TRACE(budget);
    Engine a;
    RefocusEngine_SetLogCallback(a.e, NoteRsrEnd);
    if (budget) {
      a.e->timeBudget->enabled = 1;
      a.e->timeBudget->thresholdMs = 1000000;
    }
    g_rsrEngine = a.e;
    g_inFlightAtRsr = -1;
    DetectionSet d = Detections();
    EXPECT_EQ(RefocusEngine_CalcDisparity(a.e, &m.frame, &x.frame, &d), VL_OK);
    g_rsrEngine = nullptr;
    EXPECT_EQ(g_inFlightAtRsr, budget ? 0 : 1);
    EXPECT_NE(a.e->solver, nullptr);
  }
}

// The step block stays with the engine: a repeated calculation of the same
// size takes the same block, and what an earlier calculation left in it
// (another scene's) changes no byte of the map. A larger calculation takes a
// larger block; reset frees it.
TEST(RefocusDriver, RepeatedCalculationsKeepTheStepBlock) {
  const Layers& s = Synthetic();
  Layers other;
  vltest::SyntheticLayers(320, 240, 4, 12, 24, &other.left, &other.right, &other.truth);
  NvFrame m = vltest::NvFromBgr(s.left), x = vltest::NvFromBgr(s.right);
  NvFrame mo = vltest::NvFromBgr(other.left), xo = vltest::NvFromBgr(other.right);
  Engine fresh, reused;
  DetectionSet d = Detections();
  ASSERT_EQ(RefocusEngine_CalcDisparity(fresh.e, &m.frame, &x.frame, &d), VL_OK);
  ASSERT_EQ(RefocusEngine_CalcDisparity(reused.e, &mo.frame, &xo.frame, &d), VL_OK);
  void* const block = reused.e->memBlock;
  const size_t bytes = reused.e->memBlockBytes;
  ASSERT_NE(block, nullptr);
  // The solver is rebuilt in place, and the keeper's blocks serve again.
  BilateralSolver* const solver = reused.e->solver;
  ASSERT_NE(solver, nullptr);
  long kept = 0, keptIcf = 0;
  MMemKeepGetInfo(reused.e->keepMem, nullptr, &kept);
  MMemKeepGetInfo(reused.e->icfKeep, nullptr, &keptIcf);
  EXPECT_GT(kept, 0);
  EXPECT_GT(keptIcf, 0);
  ASSERT_EQ(RefocusEngine_CalcDisparity(reused.e, &m.frame, &x.frame, &d), VL_OK);
  EXPECT_EQ(reused.e->solver, solver);
  EXPECT_EQ(reused.e->memBlock, block);
  EXPECT_EQ(reused.e->memBlockBytes, bytes);
  EXPECT_EQ(reused.e->memHandle, 0u);
  ASSERT_EQ(reused.Map().size(), fresh.Map().size());
  EXPECT_EQ(cv::norm(reused.Map(), fresh.Map(), cv::NORM_INF), 0.0);

  cv::Mat bigL, bigR;
  cv::resize(s.left, bigL, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
  cv::resize(s.right, bigR, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
  NvFrame mb = vltest::NvFromBgr(bigL), xb = vltest::NvFromBgr(bigR);
  ASSERT_EQ(RefocusEngine_CalcDisparity(reused.e, &mb.frame, &xb.frame, &d), VL_OK);
  EXPECT_GT(reused.e->memBlockBytes, bytes);
  EXPECT_EQ(RefocusEngine_Reset(reused.e), VL_OK);
  EXPECT_EQ(reused.e->memBlock, nullptr);
  EXPECT_EQ(reused.e->memBlockBytes, 0u);
}

TEST(RefocusDriver, SpentBudgetStopsAtTheFirstCheck) {
  Engine a;
  a.e->timeBudget->enabled = 1;
  a.e->timeBudget->thresholdMs = 0;
  NvFrame m = vltest::NvFromBgr(Synthetic().left), x = vltest::NvFromBgr(Synthetic().right);
  RefocusTranscript t;
  DetectionSet d = Detections();
  EXPECT_EQ(RefocusEngine_CalcDisparity(a.e, &m.frame, &x.frame, &d), VL_TIME_BUDGET);
  ASSERT_EQ(t.Lines().size(), 2u);
  EXPECT_NE(t.Lines()[0].find("isOverTime = 1 \n"), std::string::npos);
  EXPECT_EQ(t.Lines()[1], "QTXVLR_C: CD all end \n");
  EXPECT_EQ(a.Map().rows, 240);
  EXPECT_EQ(a.Map().cols, 320);
  EXPECT_EQ(cv::countNonZero(a.Map()), 0);
  EXPECT_EQ(a.e->memHandle, 0u);
}

// Failed allocations anywhere in a calculation: an answer, never a crash, a
// flat map and the exit line after every failure past the checks, and no
// leak (the sanitizer build's leak checker).
TEST(RefocusDriver, FailedAllocationsTakeTheExitPath) {
  NvFrame m = vltest::NvFromBgr(Synthetic().left), x = vltest::NvFromBgr(Synthetic().right);
  long total = 0;
  {
    Engine a;
    vltest::AllocFailure none(0);
    DetectionSet d = Detections();
    ASSERT_EQ(RefocusEngine_CalcDisparity(a.e, &m.frame, &x.frame, &d), VL_OK);
    total = none.Count();
  }
  ASSERT_GT(total, 3);
  std::vector<long> picks = {1, 2, 3, total};
  for (long k = 4; k < total; k = k * 3 / 2 + 1) picks.push_back(k);
  for (long nth : picks) {
    SCOPED_TRACE(nth);
    Engine a;
    RefocusTranscript t;
    DetectionSet d = Detections();
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = RefocusEngine_CalcDisparity(a.e, &m.frame, &x.frame, &d);
    }
    EXPECT_EQ(a.e->memHandle, 0u);
    ASSERT_FALSE(RefocusTranscript::Steps().empty());
    EXPECT_EQ(RefocusTranscript::Steps().back(), "CD all end \n");
    if (rc != VL_OK) {
      EXPECT_EQ(a.e->disparityReady, 1u);
      EXPECT_EQ(cv::countNonZero(a.Map()), 0);
    }
  }
}

// The working views of a main frame: 4 x 4 means at four times the target,
// the centre samples of chroma; the general resize and 2 x 2 chroma means at
// twice; a copy when the target is not smaller; V first whatever the frame.
TEST(RefocusDriver, MainViewPreparation) {
  vltest::ScopedPool pool(4);
  const cv::Mat bgr = vltest::RandomMat(192, 256, CV_8UC3, 21);
  NvFrame f21 = vltest::NvFromBgr(bgr, PIXFMT_NV21, 8), f12 = vltest::NvFromBgr(bgr, PIXFMT_NV12, 4);
  const cv::Mat Y = f21.Y();
  cv::Mat C21(96, 128, CV_8UC2, f21.frame.pu8Plane[1], f21.frame.iPitch[1]);

  cv::Mat luma(48, 64, CV_8UC1), chroma(24, 32, CV_8UC2), rgb;
  ASSERT_EQ(RefocusRsr_PrepareMain(pool, &f21.frame, &rgb, &luma, &chroma, 64, 48), VL_OK);
  int exact = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      int s = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) s += Y.at<u8>(4 * y + j, 4 * x + i);
      ASSERT_LE(std::abs(luma.at<u8>(y, x) - ((s + 8) >> 4)), 1);
      exact += luma.at<u8>(y, x) == ((s + 8) >> 4);
    }
  EXPECT_GT(exact, 48 * 64 * 9 / 10);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 2; ++c) {
        const int s = C21.at<cv::Vec2b>(4 * y + 1, 4 * x + 1)[c] + C21.at<cv::Vec2b>(4 * y + 1, 4 * x + 2)[c] +
                      C21.at<cv::Vec2b>(4 * y + 2, 4 * x + 1)[c] + C21.at<cv::Vec2b>(4 * y + 2, 4 * x + 2)[c];
        ASSERT_EQ(chroma.at<cv::Vec2b>(y, x)[c], (s + 2) >> 2);
      }
  ASSERT_EQ(rgb.size(), luma.size());
  ASSERT_EQ(rgb.type(), CV_8UC3);

  // Twice the target: 2 x 2 chroma means; the NV12 frame gives the same.
  cv::Mat l2(96, 128, CV_8UC1), c2(48, 64, CV_8UC2), c12(48, 64, CV_8UC2), l12(96, 128, CV_8UC1);
  ASSERT_EQ(RefocusRsr_PrepareMain(pool, &f21.frame, nullptr, &l2, &c2, 128, 96), VL_OK);
  ASSERT_EQ(RefocusRsr_PrepareMain(pool, &f12.frame, nullptr, &l12, &c12, 128, 96), VL_OK);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 2; ++c) {
        int s = 0;
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i) s += C21.at<cv::Vec2b>(2 * y + j, 2 * x + i)[c];
        ASSERT_EQ(c2.at<cv::Vec2b>(y, x)[c], (s + 2) >> 2);
      }
  EXPECT_EQ(cv::norm(c2, c12, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(l2, l12, cv::NORM_INF), 0.0);
  cv::Mat area;
  cv::resize(Y, area, cv::Size(128, 96), 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(cv::norm(l2, area, cv::NORM_INF), 2.0);

  // A target not smaller than the frame copies the luma at the frame's size.
  cv::Mat full(10, 10, CV_8UC1), cf(96, 128, CV_8UC2);
  ASSERT_EQ(RefocusRsr_PrepareMain(pool, &f21.frame, nullptr, &full, &cf, 256, 192), VL_OK);
  EXPECT_EQ(full.size(), Y.size());
  EXPECT_EQ(cv::norm(full, Y, cv::NORM_INF), 0.0);

  cv::Mat empty;
  EXPECT_EQ(RefocusRsr_PrepareMain(nullptr, &f21.frame, nullptr, &luma, &chroma, 64, 48), VL_BAD_ARG);
  EXPECT_EQ(RefocusRsr_PrepareMain(pool, &f21.frame, nullptr, &empty, &chroma, 64, 48), VL_BAD_ARG);
  NvFrame grey = vltest::NvFromBgr(bgr);
  grey.frame.uPixFmt = PIXFMT_NV16;
  EXPECT_EQ(RefocusRsr_PrepareMain(pool, &grey.frame, &rgb, &luma, &chroma, 64, 48), VL_UNSUPPORTED);
}

TEST(RefocusDriver, TurnsOfViewsRegionsAndMaps) {
  vltest::ScopedPool pool(2);
  const cv::Mat luma = vltest::RandomMat(30, 44, CV_8UC1, 1), chroma = vltest::RandomMat(15, 22, CV_8UC2, 2);
  const cv::Mat rgb = vltest::RandomMat(30, 44, CV_8UC3, 3);
  const struct {
    i32 angle;
    int code;
  } turns[] = {{90, cv::ROTATE_90_CLOCKWISE}, {180, cv::ROTATE_180}, {270, cv::ROTATE_90_COUNTERCLOCKWISE}};
  for (const auto& t : turns) {
    const bool q = t.angle != 180;
    cv::Mat dl(q ? 44 : 30, q ? 30 : 44, CV_8UC1), dc(q ? 22 : 15, q ? 15 : 22, CV_8UC2),
        dr(q ? 44 : 30, q ? 30 : 44, CV_8UC3);
    ASSERT_EQ(RefocusRsr_RotateMain(pool, &luma, &chroma, &rgb, &dl, &dc, &dr, t.angle), VL_OK);
    cv::Mat wl, wc, wr;
    cv::rotate(luma, wl, t.code);
    cv::rotate(chroma, wc, t.code);
    cv::rotate(rgb, wr, t.code);
    EXPECT_EQ(cv::norm(dl, wl, cv::NORM_INF), 0.0) << t.angle;
    EXPECT_EQ(cv::norm(dc, wc, cv::NORM_INF), 0.0) << t.angle;
    EXPECT_EQ(cv::norm(dr, wr, cv::NORM_INF), 0.0) << t.angle;
    // And back: the map's turn from upright undoes it.
    cv::Mat back = dl.clone();
    ASSERT_EQ(RefocusMat_Rotate(pool, &back, t.angle), VL_OK);
    EXPECT_EQ(cv::norm(back, luma, cv::NORM_INF), 0.0) << t.angle;
  }
  cv::Mat dl(30, 44, CV_8UC1, cv::Scalar(9)), dc(15, 22, CV_8UC2, cv::Scalar(9)), dr;
  EXPECT_EQ(RefocusRsr_RotateMain(pool, &luma, &chroma, &rgb, &dl, &dc, &dr, 45), VL_UNSUPPORTED);
  EXPECT_EQ(RefocusRsr_RotatePlanes(pool, &luma, &chroma, &luma, &dl, &dc, &dr, 45), VL_UNSUPPORTED);
  EXPECT_EQ(cv::countNonZero(dl != 9), 0);
  cv::Mat m = luma.clone();
  EXPECT_EQ(RefocusMat_Rotate(pool, &m, 45), VL_UNSUPPORTED);
  EXPECT_EQ(RefocusMat_Rotate(pool, &m, 0), VL_OK);
  EXPECT_EQ(cv::norm(m, luma, cv::NORM_INF), 0.0);

  // Rectangles turn with the map: the bounding box of a drawn rectangle
  // after the map's turn is the turned rectangle.
  IntRect r{10, 20, 30, 40};
  i32 code = 1;
  RefocusRects_Rotate(&r, &code, 1, 100, 60, 90);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 70);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 90);
  EXPECT_EQ(code, 2);
  const i32 codes[4][5] = {{0, 1, 2, 3, 4}, {0, 2, 4, 1, 3}, {0, 4, 3, 2, 1}, {0, 3, 1, 4, 2}};
  for (i32 k = 0; k < 4; ++k) {
    const i32 angle = 90 * k;
    IntRect rect{7, 5, 19, 31};
    cv::Mat up = cv::Mat::zeros(40, 50, CV_8UC1);
    up(cv::Rect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top)).setTo(255);
    ASSERT_EQ(RefocusMat_Rotate(pool, &up, angle), VL_OK);
    const cv::Rect box = cv::boundingRect(up);
    i32 cs[4] = {1, 2, 3, 4};
    IntRect rs[4] = {rect, rect, rect, rect};
    RefocusRects_Rotate(rs, cs, 4, 50, 40, angle);
    EXPECT_EQ(rs[0].left, box.x) << angle;
    EXPECT_EQ(rs[0].top, box.y) << angle;
    EXPECT_EQ(rs[0].right, box.x + box.width) << angle;
    EXPECT_EQ(rs[0].bottom, box.y + box.height) << angle;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(cs[c], codes[k][c + 1]) << angle;
  }
  i32 odd = 9;
  IntRect keep{1, 2, 3, 4};
  RefocusRects_Rotate(&keep, &odd, 1, 10, 10, 90);
  EXPECT_EQ(odd, 9);
  RefocusRects_Rotate(&keep, &odd, 1, 10, 10, 45);
  EXPECT_EQ(keep.left, 2);
}

TEST(RefocusDriver, FaceCompressionRule) {
  Engine a;
  RefocusEngineCtx* e = a.e;
  e->regionCount = 1;
  e->regionValue[0] = 2;
  // 1 % of a 100 x 200 map, right edge at 55 % of the width.
  e->regionRect[0] = IntRect{100, 10, 110, 30};
  EXPECT_TRUE(RefocusRefine_FaceCompression(e, 100, 200));
  // The same face ending at 65 %: not below 3/5, and not below 1/3.
  e->regionRect[0] = IntRect{120, 10, 130, 30};
  EXPECT_FALSE(RefocusRefine_FaceCompression(e, 100, 200));
  // Up to 20 % when the face ends before a third.
  e->regionRect[0] = IntRect{0, 0, 60, 60};
  EXPECT_TRUE(RefocusRefine_FaceCompression(e, 100, 200));
  e->regionValue[0] = 1;
  EXPECT_FALSE(RefocusRefine_FaceCompression(e, 100, 200));
  // The largest region decides; the first one on ties.
  e->regionValue[0] = 2;
  e->regionCount = 2;
  e->regionRect[0] = IntRect{100, 10, 110, 30};
  e->regionRect[1] = IntRect{150, 10, 190, 90};
  EXPECT_FALSE(RefocusRefine_FaceCompression(e, 100, 200));
}

// The aloe pair through the image-based path: the map's disparity (255 -
// value: the map holds 255 at the far end) ranks like the ground truth.
TEST(RefocusDriver, AloePairFollowsTheGroundTruth) {
  vltest::AloePair a = vltest::LoadAloePair();
  if (!a.ok) GTEST_SKIP() << "aloe sample images not installed";
  Engine e;
  NvFrame m = vltest::NvFromBgr(a.left), x = vltest::NvFromBgr(a.right);
  DetectionSet d = Detections();
  ASSERT_EQ(RefocusEngine_CalcDisparity(e.e, &m.frame, &x.frame, &d), VL_OK);
  const cv::Mat& map = e.Map();
  ASSERT_EQ(map.cols, 640);
  ASSERT_EQ(map.rows, 554);
  cv::Mat gt;
  cv::resize(a.gt(cv::Rect(0, 0, m.frame.iWidth, m.frame.iHeight)), gt, map.size(), 0, 0, cv::INTER_NEAREST);
  const cv::Mat valid = (gt > 0) & (map > 0);
  EXPECT_GT(cv::countNonZero(valid), static_cast<int>(map.total() * 6 / 10));
  const cv::Mat disparity = 255 - map;
  const double rho = vltest::Spearman(disparity, gt, valid);
  std::printf("aloe: valid %.1f %%, Spearman %.3f\n", 100.0 * cv::countNonZero(valid) / map.total(), rho);
  EXPECT_GE(rho, 0.8);
}

// Frames given turned by a quarter: the driver works on the same upright
// views, so the map it hands back is the upright map turned the same way.
TEST(RefocusDriver, TurnedFramesGiveTheTurnedMap) {
  const Layers& s = Synthetic();
  NvFrame m0 = vltest::NvFromBgr(s.left), x0 = vltest::NvFromBgr(s.right);
  Engine upright;
  DetectionSet d = Detections();
  ASSERT_EQ(RefocusEngine_CalcDisparity(upright.e, &m0.frame, &x0.frame, &d), VL_OK);
  for (i32 angle : {90, 270}) {
    SCOPED_TRACE(angle);
    // The frames that the angle's turn brings upright (planes turned as they
    // are, so the upright views are exactly those of the upright frames).
    const int undo = angle == 90 ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_90_CLOCKWISE;
    NvFrame m = Turned(m0, undo), x = Turned(x0, undo);
    Engine turned;
    DetectionSet dt = Detections(angle);
    ASSERT_EQ(RefocusEngine_CalcDisparity(turned.e, &m.frame, &x.frame, &dt), VL_OK);
    cv::Mat want;
    cv::rotate(upright.Map(), want, undo);
    ASSERT_EQ(turned.Map().size(), want.size());
    EXPECT_EQ(cv::norm(turned.Map(), want, cv::NORM_INF), 0.0);
  }
}

// Three fronto-parallel layers: the map orders them by depth and separates
// them (larger disparity, smaller value).
TEST(RefocusDriver, SyntheticLayersAreOrdered) {
  const Layers& s = Synthetic();
  NvFrame m = vltest::NvFromBgr(s.left), x = vltest::NvFromBgr(s.right);
  Engine e;
  DetectionSet d = Detections();
  ASSERT_EQ(RefocusEngine_CalcDisparity(e.e, &m.frame, &x.frame, &d), VL_OK);
  // Inner parts of each layer, away from its edges and the occluded strips.
  cv::Mat inner;
  cv::Mat far = s.truth == 6, mid = s.truth == 18, near = s.truth == 30;
  cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(41, 9));
  cv::erode(far, far, k);
  cv::erode(mid, mid, k);
  cv::erode(near, near, k);
  const double vf = MedianOf(e.Map(), far), vm = MedianOf(e.Map(), mid), vn = MedianOf(e.Map(), near);
  std::printf("layer medians: far %.0f mid %.0f near %.0f\n", vf, vm, vn);
  EXPECT_GT(vf, vm + 10);
  EXPECT_GT(vm, vn + 10);
  const cv::Mat valid = (e.Map() > 0);
  EXPECT_GE(vltest::Spearman(255 - e.Map(), s.truth, valid & (far | mid | near)), 0.8);
}

// CCD: the 30-word calibration reaches the calibrated rectification as the
// 38-word record of the same camera pair, built here from the words'
// meanings; the maps agree to the byte.
TEST(RefocusDriver, CalibratedRectificationFromTheStoredRecord) {
  Engine a;
  // 30-word layout: rotation, translation, camera 1 k1 k2 width height k3,
  // k4..k6, camera 2 likewise, camera 1 fx fy cx cy, camera 2 fx fy cx cy.
  const f32 rot[3] = {0.01f, -0.02f, 0.005f}, tr[3] = {-12.5f, 0.3f, 0.1f};
  const f32 cam[2][12] = {{0.05f, -0.1f, 64000, 48000, 0.02f, 0.001f, -0.002f, 0.0005f, 600, 602, 320, 240},
                          {0.03f, -0.05f, 64000, 48000, 0.01f, 0.002f, -0.001f, 0.0002f, 590, 591, 318, 243}};
  f32 r30[30];
  for (int i = 0; i < 3; ++i) {
    r30[i] = rot[i];
    r30[3 + i] = tr[i];
  }
  for (int c = 0; c < 2; ++c) {
    f32* lens = r30 + 6 + 8 * c;  // 6..13 and 14..21
    for (int i = 0; i < 8; ++i) lens[i] = cam[c][i];
    for (int i = 0; i < 4; ++i) r30[22 + 4 * c + i] = cam[c][8 + i];
  }
  ASSERT_EQ(RefocusEngine_SetCalibration(a.e, r30, 120), VL_OK);
  a.e->workWidth = 320;
  a.e->workHeight = 240;
  RefocusTranscript t;
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(RefocusStep_CCD(a.e, 640, 480, 640, 480), VL_NO_MEMORY);
  }
  EXPECT_EQ(a.e->rectifyReady, 0u);
  EXPECT_TRUE(t.Lines().empty());
  ASSERT_EQ(RefocusStep_CCD(a.e, 640, 480, 640, 480), VL_OK);
  EXPECT_EQ(a.e->rectifyReady, 1u);
  EXPECT_EQ(RefocusTranscript::Steps(), std::vector<std::string>({"CCD end \n"}));
  EXPECT_EQ(a.e->workWidth, 320);  // a stored working size is kept
  EXPECT_EQ(a.e->ccdOutputSize[1], 240);
  EXPECT_EQ(a.e->rectifiedSize[0], 320);

  // 38-word layout: per camera fx fy cx cy skew k1 k2 k3 width height, then
  // the rotation vector, Euler angles, translation, 0, 0, 1, the k4..k6 of
  // both cameras.
  CalibRecord r38;
  for (f32& v : r38.afVal) v = 0.0f;
  for (int c = 0; c < 2; ++c) {
    f32* o = r38.afVal + 10 * c;
    o[0] = cam[c][8];
    o[1] = cam[c][9];
    o[2] = cam[c][10];
    o[3] = cam[c][11];
    o[5] = cam[c][0];
    o[6] = cam[c][1];
    o[7] = cam[c][4];
    o[8] = cam[c][2];
    o[9] = cam[c][3];
    for (int i = 0; i < 3; ++i) r38.afVal[32 + 3 * c + i] = cam[c][5 + i];
  }
  for (int i = 0; i < 3; ++i) {
    r38.afVal[20 + i] = rot[i];
    r38.afVal[26 + i] = tr[i];
  }
  r38.afVal[31] = 1.0f;
  const size_t n = 320 * 240;
  std::vector<f32> maps[6];
  RefocusCcdState st{};
  for (int i = 0; i < 6; ++i) {
    maps[i].assign(n, -1.0f);
    st.pfMap[i] = maps[i].data();
  }
  ASSERT_EQ(RefocusCcd_RectifyB(&st, 640, 480, 640, 480, 320, 240, &r38), VL_OK);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(0, std::memcmp(maps[i].data(), a.e->ccdBuffers[i], n * sizeof(f32))) << "map " << i;
  EXPECT_EQ(RefocusStep_CCD(nullptr, 640, 480, 640, 480), VL_BAD_ARG);
  Engine none;
  EXPECT_EQ(RefocusStep_CCD(none.e, 640, 480, 640, 480), VL_BAD_ARG);
}

// A second camera with a wider view, no calibration: the image-based fit
// reports that it cannot rectify the pair and leaves identity transforms and
// the preset range, and the calculation goes on with the views as they are
// instead of failing the picture.
TEST(RefocusDriver, PoorRectificationFitMatchesTheViewsAsTheyAre) {
  const vltest::StereoScene s = vltest::LayeredScene();
  if (s.Empty()) GTEST_SKIP() << "sample images not installed";
  cv::Mat v1 = s.view1, v2 = vltest::Disturb(s.view2, vltest::TurnMatrix(s.view2.size(), 1.5, 6, 0.85));
  if (v1.channels() == 1) cv::cvtColor(v1, v1, cv::COLOR_GRAY2BGR);
  if (v2.channels() == 1) cv::cvtColor(v2, v2, cv::COLOR_GRAY2BGR);
  NvFrame m = vltest::NvFromBgr(v1), x = vltest::NvFromBgr(v2);
  Engine e;
  RefocusTranscript t;
  DetectionSet d = Detections();
  ASSERT_EQ(RefocusEngine_CalcDisparity(e.e, &m.frame, &x.frame, &d), VL_OK);
  const std::vector<std::string> l = RefocusTranscript::Steps();
  EXPECT_NE(std::find(l.begin(), l.end(), std::string("CSD end \n")), l.end());
  EXPECT_EQ(l.back(), "CD all end \n");
  EXPECT_FALSE(e.Map().empty());
  EXPECT_EQ(e.e->disparityReady, 1u);
}

// A 30-word calibration of a rectified pair of 320 x 240 views: no
// rotation, a horizontal baseline, equal lenses without distortion.
std::vector<f32> PlainCalibration() {
  std::vector<f32> r(30, 0.0f);
  r[3] = -12.5f;  // translation
  for (int c = 0; c < 2; ++c) {
    r[6 + 8 * c + 2] = 32000;  // width and height, in hundredths
    r[6 + 8 * c + 3] = 24000;
    f32* k = r.data() + 22 + 4 * c;  // fx fy cx cy
    k[0] = k[1] = 300;
    k[2] = 160;
    k[3] = 120;
  }
  return r;
}

// What a calculation of one size needs, the 1st on an engine leaves to the
// 2nd, image-based and calibrated: the 2nd and 3rd take no block of a third
// of a working plane or more from the heap (neither the library's own nor
// OpenCV's or the C++ library's, the keeper's new blocks included), so on a
// real picture they find the pages of their plane-sized working memory
// mapped.
TEST(RefocusDriver, RepeatedCalculationTakesNoLargeHeapBlock) {
  if (!vltest::HeapCount::Available()) GTEST_SKIP() << "no heap counter in this build";
  const Layers& s = Synthetic();
  NvFrame m = vltest::NvFromBgr(s.left), x = vltest::NvFromBgr(s.right);
  for (bool calibrated : {false, true}) {
    SCOPED_TRACE(calibrated ? "calibrated" : "image-based");
    Engine a;
    // The transcript's growing list of lines is the test's memory, not the
    // calculation's.
    RefocusEngine_SetLogCallback(a.e, nullptr);
    if (calibrated) {
      const std::vector<f32> r30 = PlainCalibration();
      ASSERT_EQ(RefocusEngine_SetCalibration(a.e, r30.data(), 120), VL_OK);
    }
    DetectionSet d = Detections();
    ASSERT_EQ(RefocusEngine_CalcDisparity(a.e, &m.frame, &x.frame, &d), VL_OK);
    ASSERT_EQ(a.e->rectifyReady, calibrated ? 1u : 0u);
    const cv::Mat first = a.Map().clone();
    const size_t least = first.total() / 3;
    long kept = 0, keptIcf = 0;
    MMemKeepGetInfo(a.e->keepMem, nullptr, &kept);
    MMemKeepGetInfo(a.e->icfKeep, nullptr, &keptIcf);
    ASSERT_GT(kept, 0);
    ASSERT_GT(keptIcf, 0);
    for (int call = 2; call <= 3; ++call) {
      SCOPED_TRACE(call);
      long n;
      {
        vltest::HeapCount blocks(least);
        ASSERT_EQ(RefocusEngine_CalcDisparity(a.e, &m.frame, &x.frame, &d), VL_OK);
        n = blocks.Stop();
      }
      EXPECT_EQ(n, 0);
      long now = 0, nowIcf = 0;
      MMemKeepGetInfo(a.e->keepMem, nullptr, &now);
      MMemKeepGetInfo(a.e->icfKeep, nullptr, &nowIcf);
      EXPECT_EQ(now, kept);
      EXPECT_EQ(nowIcf, keptIcf);
      EXPECT_EQ(cv::norm(a.Map(), first, cv::NORM_INF), 0.0);
    }
  }
}
