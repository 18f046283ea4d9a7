// HDR registration at the working scale (500x374, the factor-8 frame of a
// 4000x3000 exposure), ours next to OpenCV on the same input, one thread:
// - grid keypoints with descriptors and pyramidal tracking into a moved copy
//   against cv::goodFeaturesToTrack + cv::calcOpticalFlowPyrLK (21x21, 3 levels);
// - the robust projective fit of 120 pairs (a third wrong) against
//   cv::findHomography(RANSAC, 1 px);
// - the block warp of the grey plane against cv::warpPerspective
//   (INTER_LINEAR | WARP_INVERSE_MAP).
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <random>
#include <vector>

#include "hdrpipe/reg/hdr_feat.h"
#include "hdrpipe/reg/hdr_motion.h"
#include "hdrpipe/reg/hdr_warp.h"

namespace {

// All registration benchmarks share one known projective motion. Pair applies it to an image to
// get the moved view for tracking and warping, and Pairs120 applies it to random points for the
// robust fit. Homography() puts the same numbers into the matrix form that OpenCV takes. The image
// pair is built once, on first use of Input(), and its Mats reach the project's kernels through
// the non-copying Grey wrapper.
constexpr int kW = 500, kH = 374;

// A point maps to (M * p + T) / (1 - P . p). For (100, 100) the divisor is 1.0003, giving about
// (105.17, 96.17).
const double kM[4] = {1.006, 0.012, -0.009, 0.998}, kT[2] = {3.4, -2.7}, kP[2] = {1.2e-5, -1.5e-5};

cv::Mat Homography() {
  // The last row carries negated kP because the model subtracts that product in its divisor.
  return (cv::Mat_<double>(3, 3) << kM[0], kM[1], kT[0], kM[2], kM[3], kT[1], -kP[0], -kP[1], 1);
}

struct Pair {
  cv::Mat a, b;
  Pair() {
    cv::Mat bgr = cv::imread("/usr/share/doc/opencv-doc/examples/data/aloeL.jpg", cv::IMREAD_COLOR);
    // The fallback is a flat frame, which keeps the run going but has no corners to detect or
    // track.
    if (bgr.empty()) bgr = cv::Mat(kH, kW, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::cvtColor(bgr, a, cv::COLOR_BGR2GRAY);
    cv::resize(a, a, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    // Without WARP_INVERSE_MAP the matrix is taken as source to destination, so the content of a
    // at p lands in b at the mapped position of p.
    cv::warpPerspective(a, b, Homography(), a.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  }
};

const Pair& Input() {
  static const Pair p;
  return p;
}

// Writes through the frame reach the Mat's own pixels, which is how the warp benchmark gets its
// destination. The Mat must outlive the frame.
ImageFrame Grey(const cv::Mat& m) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = m.cols;
  f.iHeight = m.rows;
  f.pu8Plane[0] = m.data;
  f.iPitch[0] = static_cast<i32>(m.step);
  return f;
}

void BM_HdrReg_DetectTrack_500x374(benchmark::State& st) {
  cv::setNumThreads(1);
  const Pair& in = Input();
  ImageFrame fa = Grey(in.a), fb = Grey(in.b);
  for (auto _ : st) {
    // Each iteration detects a new feature set in the first view, tracks it into the second and
    // frees it, so sets do not pile up and all three steps are timed.
    HdrFeatureSet* s = HdrFeat_Detect(0, &fa, 5, 4, 5, 128, nullptr, nullptr);
    benchmark::DoNotOptimize(HdrFeat_Track(s, &fb, nullptr, nullptr, 0));
    HdrFeat_Free(0, s);
  }
}

void BM_HdrReg_CvGoodFeaturesPyrLk_500x374(benchmark::State& st) {
  cv::setNumThreads(1);
  const Pair& in = Input();
  for (auto _ : st) {
    std::vector<cv::Point2f> p0, p1;
    cv::goodFeaturesToTrack(in.a, p0, 100, 0.01, 23);
    std::vector<uchar> status;
    std::vector<float> err;
    // The last argument is the highest level index, counted from zero, so 2 means three levels.
    cv::calcOpticalFlowPyrLK(in.a, in.b, p0, p1, status, err, cv::Size(21, 21), 2);
    benchmark::DoNotOptimize(p1.data());
  }
}

struct Pairs120 {
  std::vector<float> x1, y1, x2, y2;
  std::vector<cv::Point2f> a, b;
  Pairs120() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> ux(10, kW - 10), uy(10, kH - 10), off(-20, 20);
    for (int i = 0; i < 120; ++i) {
      const double x = ux(rng), y = uy(rng), d = 1 - kP[0] * x - kP[1] * y;
      double X = (kM[0] * x + kM[1] * y + kT[0]) / d, Y = (kM[2] * x + kM[3] * y + kT[1]) / d;
      // Indices 0, 3, ... 117 make 40 outlier pairs, shifted by up to 20 pixels per axis. The
      // other 80 follow the motion exactly, apart from rounding to float.
      if (i % 3 == 0) {
        X += off(rng);
        Y += off(rng);
      }
      x1.push_back(float(x));
      y1.push_back(float(y));
      x2.push_back(float(X));
      y2.push_back(float(Y));
      // The same coordinates are kept a second time as points, the layout findHomography takes.
      a.emplace_back(float(x), float(y));
      b.emplace_back(float(X), float(Y));
    }
  }
};

void BM_HdrReg_Ransac_120Pairs(benchmark::State& st) {
  static const Pairs120 ps;
  // The scratch buffer holds five words per pair, so its size must follow the pair count passed
  // below.
  std::vector<u32> work(5 * 120);
  double m[4], t[2], p[2];
  for (auto _ : st)
    benchmark::DoNotOptimize(HdrMotion_EstimateRansac(work.data(), kW, kH, ps.x1.data(), ps.y1.data(), ps.x2.data(),
                                                      ps.y2.data(), 120, m, t, p));
}

void BM_HdrReg_CvFindHomographyRansac_120Pairs(benchmark::State& st) {
  static const Pairs120 ps;
  cv::setNumThreads(1);
  for (auto _ : st) benchmark::DoNotOptimize(cv::findHomography(ps.a, ps.b, cv::RANSAC, 1.0));
}

void BM_HdrReg_Warp_500x374(benchmark::State& st) {
  const Pair& in = Input();
  cv::Mat dst(kH, kW, CV_8U);
  ImageFrame fs = Grey(in.b), fd = Grey(dst);
  IntRect valid;
  for (auto _ : st) benchmark::DoNotOptimize(HdrWarp_Image(&fs, &fd, kM, kT, kP, nullptr, &valid));
}

void BM_HdrReg_CvWarpPerspective_500x374(benchmark::State& st) {
  cv::setNumThreads(1);
  const Pair& in = Input();
  cv::Mat dst;
  const cv::Mat H = Homography();
  // Here the matrix is used directly as destination to source: output pixel (100, 100) samples b
  // near (105.17, 96.17), which brings b back onto a.
  for (auto _ : st) cv::warpPerspective(in.b, dst, H, in.b.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
}

}  // namespace

BENCHMARK(BM_HdrReg_DetectTrack_500x374)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HdrReg_CvGoodFeaturesPyrLk_500x374)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HdrReg_Ransac_120Pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HdrReg_CvFindHomographyRansac_120Pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HdrReg_Warp_500x374)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HdrReg_CvWarpPerspective_500x374)->Unit(benchmark::kMicrosecond);
