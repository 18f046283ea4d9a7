// The depth engine's rectification and per-frame path.
//
// Rectify_Estimate on 640 x 360 grey views of the aloe pair (the auxiliary
// view turned by 1.5 degrees and moved 6 rows down) next to an OpenCV chain
// that estimates an uncalibrated rectification of the same views: ORB with
// 500 features on both, a cross-checked brute-force Hamming match,
// findFundamentalMat (RANSAC) and stereoRectifyUncalibrated, at 1 and 4
// threads (the estimate itself runs on the calling thread).
//
// The per-frame path at 1080p without the task (the task marked running, so
// nothing is collected or posted: the main frame's grey view, the motion
// estimate, the shifted map and its warp back to the working size) next to
// cv::remap of both views through the same view maps and cv::warpPerspective
// of a view-size map back to the working size; and the whole engine per
// frame (the owner's time of each call over a clip, the task posting and
// running on its own thread).
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "depth/depth_engine.h"
#include "depth/depth_matrix.h"
#include "depth/depth_process.h"
#include "depth/depth_rectify.h"

namespace {

struct Views {
  bool ok = false;
  cv::Mat main, aux;  // 640 x 360 grey
};

const Views& RectViews() {
  static Views v = [] {
    Views s;
    const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
    cv::Mat l = cv::imread(dir + "aloeL.jpg", cv::IMREAD_GRAYSCALE), r = cv::imread(dir + "aloeR.jpg", cv::IMREAD_GRAYSCALE);
    if (l.empty() || r.empty()) return s;
    cv::resize(l, s.main, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
    cv::Mat ra;
    cv::resize(r, ra, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
    cv::Mat T = cv::getRotationMatrix2D(cv::Point2f(319.5f, 179.5f), 1.5, 1.0);
    T.at<double>(1, 2) += 6.0;
    cv::warpAffine(ra, s.aux, T, ra.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    s.ok = true;
    return s;
  }();
  return v;
}

CalibRecord30 FlatCalib(int W, int H) {
  CalibRecord30 c{};
  c.afVal[3] = -40.0f;
  const float k[4] = {0.9f * W, 0.9f * W, W / 2.0f, H / 2.0f};
  for (int i = 0; i < 4; ++i) c.afVal[22 + i] = c.afVal[26 + i] = k[i];
  return c;
}

void BM_RectifyEstimate(benchmark::State& st) {
  const Views& v = RectViews();
  if (!v.ok) return st.SkipWithError("opencv-doc samples missing");
  const CalibRecord30 c = FlatCalib(640, 360);
  DepthEngine* e = DepthEngine_Create(0, 640, 360, 640, 360, 1, &c);
  int ok = 0;
  for (auto _ : st) {
    e->fRectCostLimit = 100000.0f;
    DepthEngine_StoreFlag(&e->llRectifyPending, 1);
    ok += Rectify_Estimate(e, v.main.data, v.aux.data);
  }
  st.counters["solved"] = static_cast<double>(ok) / st.iterations();
  DepthEngine_Destroy(&e);
}
BENCHMARK(BM_RectifyEstimate)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CvOrbUncalibratedRectify(benchmark::State& st) {
  const Views& v = RectViews();
  if (!v.ok) return st.SkipWithError("opencv-doc samples missing");
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(st.range(0)));
  cv::Ptr<cv::ORB> orb = cv::ORB::create(500);
  cv::BFMatcher bf(cv::NORM_HAMMING, true);
  for (auto _ : st) {
    std::vector<cv::KeyPoint> k1, k2;
    cv::Mat d1, d2;
    orb->detectAndCompute(v.main, cv::noArray(), k1, d1);
    orb->detectAndCompute(v.aux, cv::noArray(), k2, d2);
    std::vector<cv::DMatch> m;
    bf.match(d1, d2, m);
    std::vector<cv::Point2f> p1, p2;
    for (const cv::DMatch& d : m) {
      p1.push_back(k1[d.queryIdx].pt);
      p2.push_back(k2[d.trainIdx].pt);
    }
    cv::Mat F = cv::findFundamentalMat(p1, p2, cv::FM_RANSAC, 1.0, 0.99);
    cv::Mat H1, H2;
    if (!F.empty() && F.rows == 3) cv::stereoRectifyUncalibrated(p1, p2, F, v.main.size(), H1, H2);
    benchmark::DoNotOptimize(H1.data);
  }
  cv::setNumThreads(prev);
}
BENCHMARK(BM_CvOrbUncalibratedRectify)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 1080p two-plane clip of a textured scene moving slowly, and an engine
// that has run its first frame on it.
struct FrameClip {
  std::vector<std::vector<u8>> luma, chroma;
  std::vector<ImageFrame> main, aux;
};

const FrameClip& Clip() {
  static FrameClip c = [] {
    FrameClip s;
    const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
    cv::Mat g = cv::imread(dir + "aloeL.jpg", cv::IMREAD_GRAYSCALE);
    if (g.empty()) return s;
    cv::Mat big;
    cv::resize(g, big, cv::Size(2000, 1160));
    const int n = 8;
    s.luma.resize(2 * n);
    s.chroma.resize(2 * n);
    for (int k = 0; k < 2 * n; ++k) {
      const int view = k % 2, t = k / 2;
      const cv::Mat f = big(cv::Rect(20 + 2 * t + (view ? 24 : 0), 30 + t, 1920, 1080));
      s.luma[k].resize(1920 * 1080);
      for (int y = 0; y < 1080; ++y) std::memcpy(s.luma[k].data() + y * 1920, f.ptr(y), 1920);
      s.chroma[k].assign(1920 * 540, 128);
    }
    for (int k = 0; k < 2 * n; ++k) {
      ImageFrame f{PIXFMT_NV21, 1920, 1080, {s.luma[k].data(), s.chroma[k].data()}, {1920, 1920, 0, 0}};
      (k % 2 ? s.aux : s.main).push_back(f);
    }
    return s;
  }();
  return c;
}

DepthEngine* ReadyEngine() {
  const FrameClip& c = Clip();
  const CalibRecord30 cal = FlatCalib(1920, 1080);
  DepthEngine* e = DepthEngine_Create(0, 1920, 1080, 1920, 1080, 0, &cal);
  DepthEngine_SetOrientation(e, 0);
  const float extra[3] = {0, 0, 0};
  DepthEngine_SetCameraParams(e, 0, 1920, 1080, 1.0f, 1920, 1080, 1.0f, extra);
  DepthEngine_ProcessFrame(e, &c.main[0], &c.aux[0], 0);
  return e;
}

void BM_DepthFrameWithoutTask(benchmark::State& st) {
  const FrameClip& c = Clip();
  if (c.main.empty()) return st.SkipWithError("opencv-doc samples missing");
  DepthEngine* e = ReadyEngine();
  // The task is marked running: the call neither collects nor posts.
  DepthEngine_StoreWord(&e->iTaskDone, 0);
  size_t k = 0;
  for (auto _ : st) {
    DepthEngine_ProcessFrame(e, &c.main[k % c.main.size()], &c.aux[k % c.aux.size()], 0);
    ++k;
  }
  DepthEngine_StoreWord(&e->iTaskDone, 1);
  DepthEngine_Destroy(&e);
}
BENCHMARK(BM_DepthFrameWithoutTask)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CvRemapBothWarpBack(benchmark::State& st) {
  const FrameClip& c = Clip();
  if (c.main.empty()) return st.SkipWithError("opencv-doc samples missing");
  DepthEngine* e = ReadyEngine();
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(st.range(0)));
  const int A = e->iViewWidth, B = e->iViewHeight;
  const cv::Mat mx(B, A, CV_32FC1, e->pfMainRemapX), my(B, A, CV_32FC1, e->pfMainRemapY);
  const cv::Mat ax(B, A, CV_32FC1, e->pfAuxRemapX), ay(B, A, CV_32FC1, e->pfAuxRemapY);
  const cv::Mat map(B, A, CV_8UC1, e->pShiftedMap, e->iMainPitch);
  const cv::Mat H(3, 3, CV_64FC1, e->adHomoMain);
  cv::Mat vm, va, back;
  size_t k = 0;
  for (auto _ : st) {
    const ImageFrame& m = c.main[k % c.main.size()];
    const ImageFrame& a = c.aux[k % c.aux.size()];
    cv::remap(cv::Mat(1080, 1920, CV_8UC1, m.pu8Plane[0]), vm, mx, my, cv::INTER_LINEAR);
    cv::remap(cv::Mat(1080, 1920, CV_8UC1, a.pu8Plane[0]), va, ax, ay, cv::INTER_LINEAR);
    cv::warpPerspective(map, back, H, cv::Size(e->iWorkWidth, e->iWorkHeight), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    benchmark::DoNotOptimize(back.data);
    ++k;
  }
  cv::setNumThreads(prev);
  DepthEngine_Destroy(&e);
}
BENCHMARK(BM_CvRemapBothWarpBack)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DepthEnginePerFrame(benchmark::State& st) {
  const FrameClip& c = Clip();
  if (c.main.empty()) return st.SkipWithError("opencv-doc samples missing");
  DepthEngine* e = ReadyEngine();
  size_t k = 1;
  int posted = 0;
  for (auto _ : st) {
    const i32 before = e->iTaskId;
    DepthEngine_ProcessFrame(e, &c.main[k % c.main.size()], &c.aux[k % c.aux.size()], 0);
    posted += e->iTaskId != before;
    ++k;
  }
  st.counters["posts"] = static_cast<double>(posted) / st.iterations();
  DepthEngine_Destroy(&e);
}
BENCHMARK(BM_DepthEnginePerFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
