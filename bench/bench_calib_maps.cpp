// Calibrated rectification of a 1000 x 750 view: map building (x and y maps)
// plus a bilinear remap of the view, ours on private 4-thread pools against
// cv::initUndistortRectifyMap with OpenCV set to 4 threads. The remap is
// cv::remap on both sides, so the difference is the map building.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "calib/calib_rectify.h"
#include "calib/calib_rotation.h"
#include "common/simd_switch.h"

namespace {

// Times the building of rectification maps from one fixed calibration record: a single view, both
// views, a view with a radial profile table, and the building without a remap. The single-view
// runs of ours first call a full Calib_RectifyMaps function outside the loop to fill a
// RectifyParams, which the timed Calib_ViewMaps call then reads; without that call the parameters
// would be unset. The OpenCV runs unpack the same record into camera matrices and distortion
// vectors before their loop.
const int kW = 1000, kH = 750;

// The slots as the OpenCV runs below read them: 0 to 3 hold fx, fy, cx and cy of the first camera
// and 5 to 7 its radial terms; 10 to 13 and 15 to 17 hold the same for the second camera, and 20
// to 22 the rotation vector between them. Slots not set here are zero.
CalibRecord BenchRecord() {
  CalibRecord r{};
  f32* v = r.afVal;
  v[0] = 820.0f;
  v[1] = 818.5f;
  v[2] = 503.25f;
  v[3] = 371.75f;
  v[5] = 0.08f;
  v[6] = -0.15f;
  v[7] = 0.05f;
  v[10] = 760.0f;
  v[11] = 761.0f;
  v[12] = 398.5f;
  v[13] = 301.25f;
  v[15] = 0.05f;
  v[16] = -0.08f;
  v[17] = 0.02f;
  v[20] = 0.012f;
  v[21] = -0.021f;
  v[22] = 0.004f;
  v[31] = 1.0f;
  return r;
}

// Takes width first, while the cv::Mat constructor takes rows first. The upper bound of randu is
// exclusive, so bytes cover 0 to 255.
cv::Mat BenchView(int w, int h) {
  cv::Mat img(h, w, CV_8UC1);
  cv::randu(img, 0, 256);
  return img;
}

// Sets OpenCV to 4 threads for the enclosing scope and restores the old count in its destructor.
// Our runs need it too, because their remap is OpenCV's.
struct CvThreads {
  int old;
  CvThreads() : old(cv::getNumThreads()) { cv::setNumThreads(4); }
  ~CvThreads() { cv::setNumThreads(old); }
};

// Camera 2 of the record (rotated, distorted) against OpenCV's map builder.
void BM_Calib_Maps_View_Ours(benchmark::State& state) {
  CvThreads threads;
  const CalibRecord rec = BenchRecord();
  // The map functions receive bare pointers and no row stride, so the rows must lie back to back;
  // a matrix freshly created at this size is continuous. mx1 and my1 are here for the full build
  // and take no part in the timing.
  cv::Mat mx1(kH, kW, CV_32FC1), my1(kH, kW, CV_32FC1), mx(kH, kW, CV_32FC1), my(kH, kW, CV_32FC1);
  RectifyParams prm;
  Calib_RectifyMapsA(kW, kH, kW, kH, kW, kH, mx1.ptr<f32>(), my1.ptr<f32>(), mx.ptr<f32>(), my.ptr<f32>(), &rec,
                     &prm);
  cv::Mat src = BenchView(kW, kH), dst;
  for (auto _ : state) {
    Calib_ViewMapsA(kW, kH, mx.ptr<f32>(), my.ptr<f32>(), &prm);
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_Calib_Maps_View_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Calib_Maps_View_OpenCV(benchmark::State& state) {
  CvThreads threads;
  const CalibRecord rec = BenchRecord();
  const f32* v = rec.afVal;
  cv::Matx33d k(v[0], 0, v[2], 0, v[1], v[3], 0, 0, 1);
  // OpenCV orders the coefficients k1, k2, p1, p2, k3, so the third radial term goes into the
  // fifth place and the two tangential terms are zero.
  cv::Vec<double, 5> d(v[5], v[6], 0, 0, v[7]);
  cv::Mat mx, my, dst;
  cv::Mat src = BenchView(kW, kH);
  for (auto _ : state) {
    // mx and my are allocated on the first pass and reused afterwards, since their size and type
    // do not change.
    cv::initUndistortRectifyMap(k, d, cv::Matx33d::eye(), k, cv::Size(kW, kH), CV_32FC1, mx, my);
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_Calib_Maps_View_OpenCV)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both cameras of the pair: four maps and two remaps.
void BM_Calib_Maps_Pair_Ours(benchmark::State& state) {
  CvThreads threads;
  const CalibRecord rec = BenchRecord();
  cv::Mat mx1(kH, kW, CV_32FC1), my1(kH, kW, CV_32FC1), mx2(kH, kW, CV_32FC1), my2(kH, kW, CV_32FC1);
  cv::Mat src1 = BenchView(kW, kH), src2 = BenchView(kW, kH), dst1, dst2;
  for (auto _ : state) {
    // The whole build is timed here, including deriving the parameters from the record. No later
    // call needs them, so null is passed in their place.
    Calib_RectifyMapsA(kW, kH, kW, kH, kW, kH, mx1.ptr<f32>(), my1.ptr<f32>(), mx2.ptr<f32>(), my2.ptr<f32>(), &rec,
                       nullptr);
    cv::remap(src1, dst1, mx1, my1, cv::INTER_LINEAR);
    cv::remap(src2, dst2, mx2, my2, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst2.data);
  }
}
BENCHMARK(BM_Calib_Maps_Pair_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Calib_Maps_Pair_OpenCV(benchmark::State& state) {
  CvThreads threads;
  const CalibRecord rec = BenchRecord();
  const f32* v = rec.afVal;
  cv::Matx33d k1(v[0], 0, v[2], 0, v[1], v[3], 0, 0, 1), k2(v[10], 0, v[12], 0, v[11], v[13], 0, 0, 1);
  cv::Vec<double, 5> d1(v[5], v[6], 0, 0, v[7]), d2(v[15], v[16], 0, 0, v[17]);
  // Negating a rotation vector keeps the axis and reverses the angle, so the matrix made from it
  // is the inverse, that is the transpose, of the record's rotation.
  const f32 nrv[3] = {-v[20], -v[21], -v[22]};
  f32 r2f[9];
  Calib_RodriguesToMatrix(nrv, r2f, nullptr);
  cv::Matx33d r2;
  // Both sides store the matrix row by row, so the copy goes element by element and merely widens
  // float to double.
  for (int i = 0; i < 9; ++i) r2.val[i] = r2f[i];
  cv::Mat mx1, my1, mx2, my2, dst1, dst2;
  cv::Mat src1 = BenchView(kW, kH), src2 = BenchView(kW, kH);
  for (auto _ : state) {
    cv::initUndistortRectifyMap(k1, d1, cv::Matx33d::eye(), k1, cv::Size(kW, kH), CV_32FC1, mx1, my1);
    // k1 is the new camera matrix for this view as well, so both rectified views share one focal
    // length and principal point, as row alignment requires.
    cv::initUndistortRectifyMap(k2, d2, r2, k1, cv::Size(kW, kH), CV_32FC1, mx2, my2);
    cv::remap(src1, dst1, mx1, my1, cv::INTER_LINEAR);
    cv::remap(src2, dst2, mx2, my2, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst2.data);
  }
}
BENCHMARK(BM_Calib_Maps_Pair_OpenCV)->UseRealTime()->Unit(benchmark::kMillisecond);

// Model B (profile table) for the same view.
void BM_Calib_Maps_ViewB_Ours(benchmark::State& state) {
  CvThreads threads;
  const CalibRecord rec = BenchRecord();
  cv::Mat mx1(kH, kW, CV_32FC1), my1(kH, kW, CV_32FC1), mx(kH, kW, CV_32FC1), my(kH, kW, CV_32FC1);
  RadialProfile p{};
  // A smooth profile that grows with the square of the index: entry 1 is 0.05, entry 5 is 1.25 and
  // entry 10 is 5. Entry 0 stays 0 from the initialisation.
  for (int k = 1; k <= 10; ++k) p.afPct[k] = 0.05f * k * k;
  RectifyParams prm;
  // Fills prm for the timed calls below; the same profile serves both cameras.
  Calib_RectifyMapsB(kW, kH, kW, kH, kW, kH, mx1.ptr<f32>(), my1.ptr<f32>(), mx.ptr<f32>(), my.ptr<f32>(), &rec,
                     &prm, 1, &p, &p);
  cv::Mat src = BenchView(kW, kH), dst;
  for (auto _ : state) {
    Calib_ViewMapsB(kW, kH, mx.ptr<f32>(), my.ptr<f32>(), &prm, &p, 1);
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_Calib_Maps_ViewB_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);

// Map building alone: NEON loop (x86: SIMDe) or, with argument 0, the plain loop.
void BM_Calib_Maps_BuildOnly_Ours(benchmark::State& state) {
  // Selected before the first build, so the untimed call and the loop run the same path.
  VlSimd_ForcePath(state.range(0) ? VL_PATH_DEFAULT : VL_PATH_C);
  const CalibRecord rec = BenchRecord();
  std::vector<f32> x1(kW * kH), y1(kW * kH), mx(kW * kH), my(kW * kH);
  RectifyParams prm;
  Calib_RectifyMapsA(kW, kH, kW, kH, kW, kH, x1.data(), y1.data(), mx.data(), my.data(), &rec, &prm);
  for (auto _ : state) {
    Calib_ViewMapsA(kW, kH, mx.data(), my.data(), &prm);
    benchmark::DoNotOptimize(mx.data());
  }
  VlSimd_ForcePath(VL_PATH_DEFAULT);
}
BENCHMARK(BM_Calib_Maps_BuildOnly_Ours)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Has no counterpart to our plain-loop argument: OpenCV chooses its own kernels, on 4 threads.
void BM_Calib_Maps_BuildOnly_OpenCV(benchmark::State& state) {
  CvThreads threads;
  const CalibRecord rec = BenchRecord();
  const f32* v = rec.afVal;
  cv::Matx33d k(v[0], 0, v[2], 0, v[1], v[3], 0, 0, 1);
  cv::Vec<double, 5> d(v[5], v[6], 0, 0, v[7]);
  cv::Mat mx, my;
  for (auto _ : state) {
    cv::initUndistortRectifyMap(k, d, cv::Matx33d::eye(), k, cv::Size(kW, kH), CV_32FC1, mx, my);
    benchmark::DoNotOptimize(mx.data);
  }
}
BENCHMARK(BM_Calib_Maps_BuildOnly_OpenCV)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
