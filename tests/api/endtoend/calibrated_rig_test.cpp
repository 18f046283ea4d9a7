// The calibrated path on a real stereo rig: opencv-doc's chessboard pairs
// (left01..14, right01..14; the 13 that stereo_calib.xml lists), calibrated
// here with OpenCV (stereoCalibrate from initial intrinsics, tangential
// terms fixed at 0), handed over as a 2048-byte container of one 32-value record. Every
// pair's disparity calculation succeeds, the calibrated rectification
// leaves the chessboard corners of the two views at most 1.3 px apart in
// rows (median over a pair), and the image-based fit that follows leaves
// them no further apart than the calibrated step alone did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/still_api.h"
#include "calib/eprt_model.h"
#include "calib/eprt_status.h"
#include "common/worker_pool.h"
#include "refocus/refocus_engine.h"
#include "refocus/refocus_steps.h"
#include "support/pooled.h"
#include "support/still_job.h"

namespace {

const char kDir[] = "/usr/share/doc/opencv-doc/examples/data/";
const cv::Size kBoard(9, 6);

struct Rig {
  std::vector<cv::Mat> left, right;                 // grey
  std::vector<std::vector<cv::Point2f>> p1, p2;     // their board corners
  cv::Mat K1, D1, K2, D2, R, T;                     // OpenCV's calibration
  std::vector<u8> container;
  bool ok = false;
};

std::vector<cv::Point2f> Corners(const cv::Mat& grey) {
  std::vector<cv::Point2f> c;
  if (!cv::findChessboardCorners(grey, kBoard, c, cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
    return {};
  cv::cornerSubPix(grey, c, cv::Size(11, 11), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01));
  return c;
}

// The pairs and their calibration, made once.
const Rig& TheRig() {
  static const Rig rig = [] {
    Rig r;
    std::vector<std::vector<cv::Point3f>> object;
    std::vector<std::vector<cv::Point2f>>& p1 = r.p1;
    std::vector<std::vector<cv::Point2f>>& p2 = r.p2;
    std::vector<cv::Point3f> board;
    for (int y = 0; y < kBoard.height; ++y)
      for (int x = 0; x < kBoard.width; ++x) board.emplace_back(static_cast<float>(x), static_cast<float>(y), 0.0f);
    for (int i = 1; i <= 14; ++i) {
      if (i == 10) continue;  // not in stereo_calib.xml
      char l[64], rr[64];
      std::snprintf(l, sizeof(l), "%sleft%02d.jpg", kDir, i);
      std::snprintf(rr, sizeof(rr), "%sright%02d.jpg", kDir, i);
      const cv::Mat a = cv::imread(l, cv::IMREAD_GRAYSCALE), b = cv::imread(rr, cv::IMREAD_GRAYSCALE);
      if (a.empty() || b.empty()) return r;
      const std::vector<cv::Point2f> ca = Corners(a), cb = Corners(b);
      if (ca.empty() || cb.empty()) return r;
      r.left.push_back(a);
      r.right.push_back(b);
      object.push_back(board);
      p1.push_back(ca);
      p2.push_back(cb);
    }
    const cv::Size size = r.left[0].size();
    // Both cameras and the pair in one refinement from the usual initial
    // guess of each camera's intrinsics.
    cv::Mat &K1 = r.K1, &D1 = r.D1, &K2 = r.K2, &D2 = r.D2, &R = r.R, &T = r.T, E, F;
    K1 = cv::initCameraMatrix2D(object, p1, size);
    K2 = cv::initCameraMatrix2D(object, p2, size);
    cv::stereoCalibrate(object, p1, p2, K1, D1, K2, D2, size, R, T, E, F,
                        cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_ZERO_TANGENT_DIST);
    cv::Mat rvec;
    cv::Rodrigues(R, rvec);
    // The 32-value record: per camera fx, fy, cx, cy, skew, k1, k2, k3 and
    // the sizes (x100, no tangential remainder); the rotation vector of
    // camera 2 against camera 1 and the translation. The Euler angles stay
    // 0: the still path reads them only for extra angle corrections.
    std::vector<f64> rec(32, 0.0);
    const cv::Mat* K[2] = {&K1, &K2};
    const cv::Mat* D[2] = {&D1, &D2};
    for (int c = 0; c < 2; ++c) {
      f64* v = rec.data() + 10 * c;
      v[0] = K[c]->at<double>(0, 0);
      v[1] = K[c]->at<double>(1, 1);
      v[2] = K[c]->at<double>(0, 2);
      v[3] = K[c]->at<double>(1, 2);
      v[5] = D[c]->at<double>(0);
      v[6] = D[c]->at<double>(1);
      v[7] = D[c]->at<double>(4);
      v[8] = 100.0 * size.width;
      v[9] = 100.0 * size.height;
    }
    for (int k = 0; k < 3; ++k) {
      rec[20 + k] = rvec.at<double>(k);
      rec[26 + k] = T.at<double>(k);
    }
    r.container.assign(CALI_CONTAINER_SIZE, 0);
    r.ok = CaliContainer_WriteOne(CALI_TYPE_C1, reinterpret_cast<const u8*>(rec.data()), 256, r.container.data()) ==
           VL_OK;
    return r;
  }();
  return rig;
}

// What the log hook keeps of one calculation: the calibrated views as the
// RSR stage leaves them, the window offset and the focal length the CSD
// step hands to the image-based fit.
struct Seen {
  RefocusEngineCtx* engine = nullptr;
  const ImageFrame* frame = nullptr;
  cv::Mat main, aux;
  cv::Mat map1x, map1y, map2x, map2y;  // where each rectified pixel samples its camera's picture
  i32 offset[2] = {0, 0};
  i32 focal = 0;
};
Seen g_seen;

void Watch(const char*, const char* format, va_list) {
  if (std::strncmp(format, "RSR end", 7) != 0 || !g_seen.engine) return;
  RefocusEngineCtx* e = g_seen.engine;
  g_seen.main = e->work[REFOCUS_SLOT_RECT_LUMA]->clone();
  g_seen.aux = e->work[REFOCUS_SLOT_RECT_AUX]->clone();
  const int w1 = g_seen.main.cols, h1 = g_seen.main.rows, w2 = g_seen.aux.cols, h2 = g_seen.aux.rows;
  g_seen.map1x = cv::Mat(h1, w1, CV_32F, e->ccdBuffers[0]).clone();
  g_seen.map1y = cv::Mat(h1, w1, CV_32F, e->ccdBuffers[1]).clone();
  g_seen.map2x = cv::Mat(h2, w2, CV_32F, e->ccdBuffers[2]).clone();
  g_seen.map2y = cv::Mat(h2, w2, CV_32F, e->ccdBuffers[3]).clone();
  g_seen.offset[0] = e->rectifiedOffset[0];
  g_seen.offset[1] = e->rectifiedOffset[1];
  g_seen.focal = RefocusCsd_ViewFocal(e, g_seen.frame, g_seen.main.rows, g_seen.main.cols, 1, 60.0f);
}

// The rectified pixel whose sample point is p: Newton steps on the maps
// (bilinear, with their local derivatives). (-1, -1) when it leaves them.
cv::Point2f Unmap(const cv::Mat& mx, const cv::Mat& my, cv::Point2f p) {
  auto at = [](const cv::Mat& m, double x, double y) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const float* a = m.ptr<float>(y0);
    const float* b = m.ptr<float>(y0 + 1);
    return (1 - fy) * ((1 - fx) * a[x0] + fx * a[x0 + 1]) + fy * ((1 - fx) * b[x0] + fx * b[x0 + 1]);
  };
  double x = p.x, y = p.y;
  for (int it = 0; it < 30; ++it) {
    if (x < 1 || y < 1 || x > mx.cols - 3 || y > mx.rows - 3) return cv::Point2f(-1, -1);
    const double u = at(mx, x, y), v = at(my, x, y);
    const double ux = (at(mx, x + 0.5, y) - at(mx, x - 0.5, y)), uy = (at(mx, x, y + 0.5) - at(mx, x, y - 0.5));
    const double vx = (at(my, x + 0.5, y) - at(my, x - 0.5, y)), vy = (at(my, x, y + 0.5) - at(my, x, y - 0.5));
    const double det = ux * vy - uy * vx, ex = p.x - u, ey = p.y - v;
    if (std::fabs(det) < 1e-9) return cv::Point2f(-1, -1);
    const double dx = (vy * ex - uy * ey) / det, dy = (-vx * ex + ux * ey) / det;
    x += dx;
    y += dy;
    if (std::fabs(dx) + std::fabs(dy) < 1e-4) break;
  }
  return cv::Point2f(static_cast<float>(x), static_cast<float>(y));
}

double MedianRowGap(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
  std::vector<double> d;
  for (size_t i = 0; i < a.size(); ++i) d.push_back(std::fabs(a[i].y - b[i].y));
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  return d[d.size() / 2];
}

cv::Point2f Map(const f64 H[9], cv::Point2f p) {
  const double z = H[6] * p.x + H[7] * p.y + H[8];
  return cv::Point2f(static_cast<float>((H[0] * p.x + H[1] * p.y + H[2]) / z),
                     static_cast<float>((H[3] * p.x + H[4] * p.y + H[5]) / z));
}

const char* const kNoRig = "the rig's pictures are not installed or a board was not found";

// Pair i through the still exports with the rig's calibration; the hook
// fills g_seen.
i32 RunPair(const Rig& rig, size_t i) {
  cv::Mat l, r;
  cv::cvtColor(rig.left[i], l, cv::COLOR_GRAY2BGR);
  cv::cvtColor(rig.right[i], r, cv::COLOR_GRAY2BGR);
  const vltest::NvFrame frame = vltest::NvFromBgr(l);
  g_seen = Seen();
  g_seen.frame = &frame.frame;
  std::vector<u8> blob;
  const i32 rc = vltest::RunStillDisparity(
      l, r, 60.0, &blob,
      [&](void* handle) {
        g_seen.engine = static_cast<StillApiCtx*>(handle)->job->engine;
        RefocusEngine_SetLogCallback(g_seen.engine, Watch);
      },
      &rig.container);
  g_seen.engine = nullptr;
  g_seen.frame = nullptr;
  return rc;
}

// The board corners found in pair i's pictures, taken into the rectified
// views through the calibrated step's own maps (those of g_seen).
void RectifiedCorners(const Rig& rig, size_t i, std::vector<cv::Point2f>* cm, std::vector<cv::Point2f>* ca) {
  cm->clear();
  ca->clear();
  for (size_t k = 0; k < rig.p1[i].size(); ++k) {
    const cv::Point2f a = Unmap(g_seen.map1x, g_seen.map1y, rig.p1[i][k]);
    const cv::Point2f b = Unmap(g_seen.map2x, g_seen.map2y, rig.p2[i][k]);
    if (a.x < 0 || b.x < 0) continue;
    cm->push_back(a);
    ca->push_back(b);
  }
}

int PairNumber(size_t i) { return static_cast<int>(i) + 1 + (i >= 9 ? 1 : 0); }

}  // namespace

// The calibrated step's rows on every pair against OpenCV's model of the
// same rectification (lens distortion undone, camera 2 turned into camera
// 1's orientation, both with camera 1's intrinsics), and the median over all
// corners of all pairs within the mode's limit. The maps depend only on the
// calibration and the picture size, which all pairs share: one calculation
// gives them.
TEST(CalibratedRig, CalibratedStepAlignsTheRows) {
  const Rig& rig = TheRig();
  if (!rig.ok) GTEST_SKIP() << kNoRig;
  ASSERT_EQ(rig.left.size(), 13u);
  ASSERT_EQ(RunPair(rig, 0), VL_OK);
  ASSERT_FALSE(g_seen.map1x.empty());
  std::printf("pair  rows (median px): calibrated step  same in OpenCV  OpenCV stereoRectify\n");
  std::vector<double> all;
  for (size_t i = 0; i < rig.left.size(); ++i) {
    SCOPED_TRACE(PairNumber(i));
    std::vector<cv::Point2f> cm, ca, om, oa, sm, sa;
    RectifiedCorners(rig, i, &cm, &ca);
    ASSERT_GT(cm.size(), rig.p1[i].size() / 2);
    cv::undistortPoints(rig.p1[i], om, rig.K1, rig.D1, cv::noArray(), rig.K1);
    cv::undistortPoints(rig.p2[i], oa, rig.K2, rig.D2, rig.R.t(), rig.K1);
    // OpenCV's own rectification, which also turns the baseline onto the
    // rows, for scale.
    cv::Mat R1, R2, P1, P2, Q;
    cv::stereoRectify(rig.K1, rig.D1, rig.K2, rig.D2, rig.left[i].size(), rig.R, rig.T, R1, R2, P1, P2, Q, 0, -1);
    cv::undistortPoints(rig.p1[i], sm, rig.K1, rig.D1, R1, P1);
    cv::undistortPoints(rig.p2[i], sa, rig.K2, rig.D2, R2, P2);
    const double ccd = MedianRowGap(cm, ca), model = MedianRowGap(om, oa), bouguet = MedianRowGap(sm, sa);
    std::printf("%4d  %33.3f  %14.3f  %20.3f\n", PairNumber(i), ccd, model, bouguet);
    EXPECT_NEAR(ccd, model, 0.1);
    for (size_t k = 0; k < cm.size(); ++k) all.push_back(std::fabs(cm[k].y - ca[k].y));
  }
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  std::printf("all pairs: median row gap after the calibrated step %.3f px\n", all[all.size() / 2]);
  EXPECT_LE(all[all.size() / 2], 1.3);
}

namespace {

// Every pair's calculation succeeds, whatever the image-based fit makes of
// the calibrated views, and that fit (run here on the same views as the CSD
// step runs it) leaves the rows no further apart than the calibrated step.
// The pairs go in five groups of three, each a test of its own, so that the
// set-up's calibration is not repeated for every pair.
void CheckPair(const Rig& rig, size_t i, WorkerPool* pool) {
  SCOPED_TRACE(PairNumber(i));
  EXPECT_EQ(RunPair(rig, i), VL_OK);
  ASSERT_FALSE(g_seen.main.empty());
  std::vector<cv::Point2f> cm, ca;
  RectifiedCorners(rig, i, &cm, &ca);
  ASSERT_GT(cm.size(), rig.p1[i].size() / 2);
  const double ccd = MedianRowGap(cm, ca);
  // The auxiliary view's window at the offset; the second transform brought
  // back to the auxiliary view's own coordinates.
  const int rows = g_seen.main.rows, cols = g_seen.main.cols, ox = g_seen.offset[0], oy = g_seen.offset[1];
  const cv::Mat window = g_seen.aux(cv::Rect(ox, oy, cols, rows)).clone();
  f64 H1[9], H2[9];
  i32 lo = 0, hi = 128, pairs = 0;
  std::vector<PointPair> rect(1000);
  const i32 fit = Eprt_EstimateModel(pool, 0, g_seen.main.data, cols, window.data, cols, rows, cols, 128,
                                     g_seen.focal, 1, H1, H2, &lo, &hi, rect.data(), &pairs, nullptr, nullptr);
  std::vector<cv::Point2f> fm = cm, fa = ca;
  if (fit == EPRT_OK)
    for (size_t k = 0; k < cm.size(); ++k) {
      fm[k] = Map(H1, cm[k]);
      fa[k] = Map(H2, ca[k] - cv::Point2f(static_cast<float>(ox), static_cast<float>(oy)));
    }
  const double chain = MedianRowGap(fm, fa);
  std::printf("pair %d: fit %d, rows %.3f px after the calibrated step, %.3f px after the fit\n", PairNumber(i), fit,
              ccd, chain);
  EXPECT_LE(chain, ccd + 1e-3);
}

}  // namespace

class CalibratedRigPairs : public ::testing::TestWithParam<int> {};

TEST_P(CalibratedRigPairs, SucceedAndTheFitKeepsTheRows) {
  const Rig& rig = TheRig();
  if (!rig.ok) GTEST_SKIP() << kNoRig;
  ASSERT_EQ(rig.left.size(), 13u);
  vltest::ScopedPool pool(4);
  const size_t group = static_cast<size_t>(GetParam());
  for (size_t i = group * 3; i < std::min<size_t>(group * 3 + 3, rig.left.size()); ++i) CheckPair(rig, i, pool);
}

INSTANTIATE_TEST_SUITE_P(Groups, CalibratedRigPairs, ::testing::Range(0, 5));
