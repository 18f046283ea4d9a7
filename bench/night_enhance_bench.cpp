// The enhancement export on six 12 MP NV21 frames (the generator's dark
// hand-held burst of building.jpg: three stops under, ISO 1600, a moving
// object) against the classic OpenCV chain on the same frames
// (goodFeaturesToTrack + calcOpticalFlowPyrLK + findHomography +
// warpPerspective of luma and chroma + mean) and against
// fastNlMeansDenoisingMulti (temporal window 5) on the luma. Each reports
// its luma PSNR against the clean dark photo; "NightRunToneOff" is the same
// run with the tone stage off, the fair PSNR peer of the two.
//
// Threads: state.range(0) for OpenCV (cv::setNumThreads). The export runs
// its own pool of four workers whatever the count: its rows are the same at
// 1 and 4, shown for the ratio at each.
#include <benchmark/benchmark.h>
#include <opencv2/photo.hpp>

#include <cstring>
#include <vector>

#include "night/night_burst.h"
#include "night/night_process.h"
#include "night/night_reference.h"
#include "night/night_tuning.h"
#include "vorlune.h"

namespace {

constexpr int kW = 4000, kH = 3000, kN = 6, kIso = 1600;

struct Dark {
  nightburst::Burst b;
  cv::Mat truth;
};

const Dark& Burst12() {
  static Dark d;
  if (!d.b.nv21.empty()) return d;
  nightburst::BurstSpec s;
  s.photo = nightburst::OpencvData("building.jpg");
  s.width = kW, s.height = kH, s.frames = kN, s.seed = 41, s.iso = kIso;
  s.stops = -3.0;
  s.movingObject = true;
  d.b = nightburst::MakeBurst(s);
  d.truth = nightref::Luma(nightburst::ToNv21(d.b.clean[0]), kH).clone();
  return d;
}

// Fresh copies of the burst (a run alters its frames) and their list.
struct Copies {
  std::vector<cv::Mat> nv21;
  std::vector<ImageFrame> img;
  std::vector<unsigned char> listBytes;
  explicit Copies(const nightburst::Burst& b) {
    for (const cv::Mat& m : b.nv21) nv21.push_back(m.clone());
    for (cv::Mat& m : nv21) img.push_back(nightburst::Nv21Frame(m, kW, kH));
    listBytes.assign(sizeof(FrameList) + (kN - 1) * sizeof(ImageFrame*), 0);
    list()->count = kN;
    for (int i = 0; i < kN; ++i) list()->frames[i] = &img[i];
  }
  void Restore(const nightburst::Burst& b) {
    for (int i = 0; i < kN; ++i) b.nv21[i].copyTo(nv21[i]);
  }
  FrameList* list() { return reinterpret_cast<FrameList*>(listBytes.data()); }
};

void BM_NightEnhanceExport(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const Dark& d = Burst12();
  void* h = nullptr;
  if (QTX_VLIM_Init_W(&h, 2) != VL_OK) {
    state.SkipWithError("no still handle");
    return;
  }
  Copies c(d.b);
  cv::Mat out(kH * 3 / 2, kW, CV_8U);
  ImageFrame o = nightburst::Nv21Frame(out, kW, kH);
  EnhanceInfo info{};
  info.focusX = kW / 2, info.focusY = kH / 2, info.iso = kIso;
  int32_t rc = 0;
  for (auto _ : state) {
    state.PauseTiming();
    c.Restore(d.b);
    state.ResumeTiming();
    rc = QTX_VLIM_Enhancement_W(h, c.list(), &o, nullptr, 0, &info);
  }
  QTX_VLIM_Uninit_W(&h);
  if (rc != VL_OK) state.SkipWithError("enhancement failed");
  state.counters["psnr_dB"] = nightref::Psnr(nightref::Luma(out, kH), d.truth, 16);
}

void BM_NightRunToneOff(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const Dark& d = Burst12();
  NightHandle* h = nullptr;
  Night_Create(0, &h);
  Copies c(d.b);
  NightFrameList list{};
  list.count = kN;
  for (int i = 0; i < kN; ++i) list.frames[i] = &c.img[i];
  cv::Mat out(kH * 3 / 2, kW, CV_8U);
  ImageFrame o = nightburst::Nv21Frame(out, kW, kH);
  i32 rc = 0;
  for (auto _ : state) {
    state.PauseTiming();
    c.Restore(d.b);
    NightParam p;
    NightParam_Init(&p);
    NightTuning_Apply(&p, NightTuning_Table(0)[NightTuning_Band(kIso)]);
    p.iMergeStrength = 0, p.iMergeOffset = 0, p.iMergeWindow = 32, p.iRefIndex = 0;
    state.ResumeTiming();
    rc = Night_Process(h, &p, &list, &o);
  }
  Night_Destroy(&h);
  if (rc != VL_OK) state.SkipWithError("night run failed");
  state.counters["psnr_dB"] = nightref::Psnr(nightref::Luma(out, kH), d.truth, 16);
}

void BM_OpenCvAlignAverage(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const Dark& d = Burst12();
  std::vector<cv::Mat> lumas, uv;
  for (const cv::Mat& m : d.b.nv21) {
    lumas.push_back(nightref::Luma(m, kH).clone());
    uv.push_back(m.rowRange(kH, kH * 3 / 2).clone().reshape(2, kH / 2));
  }
  cv::Mat meanY, meanUV;
  for (auto _ : state) {
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(lumas[0], corners, 1000, 0.01, 8);
    cv::Mat accY = cv::Mat::zeros(kH, kW, CV_32F), accUV = cv::Mat::zeros(kH / 2, kW / 2, CV_32FC2);
    for (int k = 0; k < kN; ++k) {
      cv::Mat wy = lumas[k], wuv = uv[k];
      if (k > 0) {
        const cv::Mat H = nightref::HomographyToRef(lumas[0], corners, lumas[k]);
        cv::warpPerspective(lumas[k], wy, H, lumas[k].size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::Mat Hc = H.clone();
        Hc.at<double>(0, 2) *= 0.5, Hc.at<double>(1, 2) *= 0.5, Hc.at<double>(2, 0) *= 2, Hc.at<double>(2, 1) *= 2;
        cv::warpPerspective(uv[k], wuv, Hc, uv[k].size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      }
      cv::accumulate(wy, accY);
      cv::accumulate(wuv, accUV);
    }
    accY.convertTo(meanY, CV_8U, 1.0 / kN);
    accUV.convertTo(meanUV, CV_8UC2, 1.0 / kN);
  }
  state.counters["psnr_dB"] = nightref::Psnr(meanY, d.truth, 16);
}

void BM_OpenCvNlMeansMulti(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const Dark& d = Burst12();
  std::vector<cv::Mat> lumas;
  for (const cv::Mat& m : d.b.nv21) lumas.push_back(nightref::Luma(m, kH).clone());
  // The reference frame in the middle of a temporal window of 5.
  std::vector<cv::Mat> window = {lumas[2], lumas[1], lumas[0], lumas[3], lumas[4]};
  cv::Mat out;
  for (auto _ : state) cv::fastNlMeansDenoisingMulti(window, out, 2, 5, 10.0f, 7, 21);
  state.counters["psnr_dB"] = nightref::Psnr(out, d.truth, 16);
}

}  // namespace

BENCHMARK(BM_NightEnhanceExport)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_NightRunToneOff)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenCvAlignAverage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenCvNlMeansMulti)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
