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

#include <chrono>
#include <cstring>
#include <vector>

#include "common/worker_pool.h"
#include "night/align/night_align.h"
#include "night/denoise/night_denoise.h"
#include "night/night_bright.h"
#include "night/night_burst.h"
#include "night/night_detail.h"
#include "night/night_image.h"
#include "night/registration/night_array.h"
#include "night/night_prefilter.h"
#include "night/tone/night_tone.h"
#include "night/night_process.h"
#include "night/night_reference.h"
#include "night/night_tuning.h"
#include "vorlune.h"

namespace {

// Five benchmarks share one burst, built on first use and kept for the whole process; its frame 0
// is the reference and its clean photo the truth for the PSNR. The three night benchmarks run on
// their own Copies, refilled with the timer paused before each iteration. Four of the five time a
// whole chain and score the last output after the loop, outside the measured time. The fifth walks
// through the night stages by hand, passing one output image from stage to stage, and reports
// milliseconds instead of a score.
constexpr int kW = 4000, kH = 3000, kN = 6, kIso = 1600;

struct Dark {
  nightburst::Burst b;
  cv::Mat truth;
};

// Builds the burst on the first call and hands back the same one afterwards, with a non-empty nv21
// as the sign that it is done. Callers must leave its frames unchanged, because later benchmarks
// read them too.
const Dark& Burst12() {
  static Dark d;
  if (!d.b.nv21.empty()) return d;
  nightburst::BurstSpec s;
  s.photo = nightburst::OpencvData("building.jpg");
  s.width = kW, s.height = kH, s.frames = kN, s.seed = 41, s.iso = kIso;
  s.stops = -3.0;
  s.movingObject = true;
  d.b = nightburst::MakeBurst(s);
  // The clone gives truth pixels of its own, since the NV21 image made here is not kept past this
  // statement.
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
    // FrameList already has room for one pointer, so six frames need five more behind it, 40 bytes
    // with 8-byte pointers.
    listBytes.assign(sizeof(FrameList) + (kN - 1) * sizeof(ImageFrame*), 0);
    list()->count = kN;
    // Addresses are taken only once img has its full size; a later push_back could move the
    // elements and leave the list dangling.
    for (int i = 0; i < kN; ++i) list()->frames[i] = &img[i];
  }
  // Size and type match, so copyTo writes into the existing buffers and the plane pointers held in
  // img stay valid.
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
  // NV21 keeps 3000 luma rows and then 1500 rows of interleaved chroma, each 4000 bytes wide,
  // hence 4500 rows of one channel.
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
  // Only luma is compared, on what the last iteration left in out.
  state.counters["psnr_dB"] = nightref::Psnr(nightref::Luma(out, kH), d.truth, 16);
}

// Calls Night_Process directly rather than through the export, because the tone settings can be
// overridden only in NightParam.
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
    // Set after the tuning table so that these values win over whatever it wrote. Reference 0
    // matches the frame that truth was made from.
    p.iMergeStrength = 0, p.iMergeOffset = 0, p.iMergeWindow = 32, p.iRefIndex = 0;
    state.ResumeTiming();
    rc = Night_Process(h, &p, &list, &o);
  }
  Night_Destroy(&h);
  if (rc != VL_OK) state.SkipWithError("night run failed");
  state.counters["psnr_dB"] = nightref::Psnr(nightref::Luma(out, kH), d.truth, 16);
}

// The night run's stages one by one, in the run's order and with its
// settings (ISO 1600 tuning, tone on), each timed on its own: counters in ms
// per run.
void BM_NightStages(benchmark::State& state) {
  const Dark& d = Burst12();
  NightHandle* h = nullptr;
  Night_Create(0, &h);
  Copies c(d.b);
  NightFrameList list{};
  list.count = kN;
  for (int i = 0; i < kN; ++i) list.frames[i] = &c.img[i];
  cv::Mat out(kH * 3 / 2, kW, CV_8U);
  ImageFrame o = nightburst::Nv21Frame(out, kW, kH);
  double t[6] = {0, 0, 0, 0, 0, 0};
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  for (auto _ : state) {
    state.PauseTiming();
    c.Restore(d.b);
    NightParam q;
    NightParam_Init(&q);
    NightTuning_Apply(&q, NightTuning_Table(0)[NightTuning_Band(kIso)]);
    q.iRefIndex = 0;
    NightParam w;
    // From here on the stages read w, derived from the tuned q and the frame count, and no longer
    // q itself.
    NightProcess_WorkingParams(&q, kN, &w);
    WorkerPool* pool = WorkerPool_Create(0, 4);
    state.ResumeTiming();
    auto t0 = Clock::now();
    NightPre_FilterFrames(0, pool, &list, kN, w.iPreFiltType, w.iPreFiltSize, w.iPreFiltType2, w.iPreFiltSize2,
                          w.iPreFiltFlag, o.pu8Plane[0]);
    auto t1 = Clock::now();
    NightAlignParams ap;
    // Clears the fields first, so that any which NightAlign_InitParams leaves alone start from
    // zero.
    std::memset(static_cast<void*>(&ap), 0, sizeof(ap));
    NightAlign_InitParams(&ap);
    NightAlign_SetParams(&ap, &w);
    NightAlign_Run(h, pool, &list, &o, &ap);
    auto t2 = Clock::now();
    // Measures the fused luma, so it has to follow the alignment; the brightness class drawn from
    // these statistics decides the tone strength and mode.
    NightStat_LumaHistogram(h, &o, o.pu8Plane[0], nullptr, kW, kH, o.iPitch[0], h->stats, 1);
    i32 strength = 0, mode = 0;
    NightProcess_ToneSettings(NightStat_BrightnessClass(h, h->stats), w.iMergeStrength, w.iMergeMode, &strength, &mode);
    NightToneParams tp;
    NightTone_ResetParams(&tp);
    tp.iStrength = strength, tp.iSaturation = w.iMergeWindow, tp.iContrastOffset = w.iMergeOffset;
    tp.iCornerRatio = w.iMergeRatio, tp.iMode = mode;
    NightToneView v{};
    v.iWidth = kW, v.iHeight = kH, v.iLayout = NIGHT_TONE_NV21;
    // The view borrows the planes of o, so the tone stage works on the fused image without a copy.
    v.aPitch[0] = o.iPitch[0], v.aPitch[1] = o.iPitch[1], v.apPlane[0] = o.pu8Plane[0], v.apPlane[1] = o.pu8Plane[1];
    NightTone_Run(0, pool, &v, &tp, nullptr, nullptr, 0);
    auto t3 = Clock::now();
    // Half the noise measured by the alignment, cut to a whole number: 7.0 gives 3.5 and is passed
    // as 3.
    NightWavelet_DenoiseTwoLevel(0, pool, &o, nullptr, &w, static_cast<i32>(ap.fNoise * 0.5f));
    NightWavelet_DenoiseByLevel(0, pool, &o, &w);
    auto t4 = Clock::now();
    // The boost reads one luma plane and writes another, so the denoised luma is first copied into
    // input frame 1. That frame is no longer needed after fusion, and Restore refills it before
    // the next iteration.
    ImageFrame* spare = list.frames[1];
    // Copied row by row because the two pitches may differ; only the 4000 visible bytes of each
    // row matter.
    for (int y = 0; y < kH; ++y) std::memcpy(spare->pu8Plane[0] + y * spare->iPitch[0], o.pu8Plane[0] + y * o.iPitch[0], kW);
    // The texture plane has no pitch argument of its own, so it is passed only if its pitch equals
    // that of the spare plane, and null otherwise.
    Night_DetailBoost(0, pool, spare->pu8Plane[0], kW, kH, spare->iPitch[0], o.pu8Plane[0], o.iPitch[0],
                      NightProcess_DetailGain(w.iDetailLevel, ap.iKeptCount), 12, 5, 0, 10,
                      ap.stTexture.iPitch[0] == spare->iPitch[0] ? ap.stTexture.pu8Plane[0] : nullptr);
    auto t5 = Clock::now();
    state.PauseTiming();
    // The texture and pyramid from the alignment must live until the detail step has ended, and
    // are released here once per iteration.
    NightImg_Free(0, &ap.stTexture);
    for (auto& a : ap.avPyramid) NightArray_Release(&a);
    WorkerPool_Destroy(pool);
    state.ResumeTiming();
    t[0] += ms(t0, t1), t[1] += ms(t1, t2), t[2] += ms(t2, t3), t[3] += ms(t3, t4), t[4] += ms(t4, t5);
  }
  Night_Destroy(&h);
  // The sums cover all iterations; with three of them, 90 ms in t[0] is reported as 30.
  const double n = static_cast<double>(state.iterations());
  state.counters["prefilter_ms"] = t[0] / n;
  state.counters["align_fuse_ms"] = t[1] / n;
  state.counters["stats_tone_ms"] = t[2] / n;
  state.counters["denoise_ms"] = t[3] / n;
  state.counters["detail_ms"] = t[4] / n;
}

void BM_OpenCvAlignAverage(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const Dark& d = Burst12();
  std::vector<cv::Mat> lumas, uv;
  for (const cv::Mat& m : d.b.nv21) {
    lumas.push_back(nightref::Luma(m, kH).clone());
    // Reshaping 1500 rows of 4000 bytes to two channels gives 1500 x 2000 pairs, so both chroma
    // samples are warped together.
    uv.push_back(m.rowRange(kH, kH * 3 / 2).clone().reshape(2, kH / 2));
  }
  cv::Mat meanY, meanUV;
  for (auto _ : state) {
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(lumas[0], corners, 1000, 0.01, 8);
    // Float sums are needed because six 8-bit frames can add up to 1530.
    cv::Mat accY = cv::Mat::zeros(kH, kW, CV_32F), accUV = cv::Mat::zeros(kH / 2, kW / 2, CV_32FC2);
    for (int k = 0; k < kN; ++k) {
      cv::Mat wy = lumas[k], wuv = uv[k];
      if (k > 0) {
        const cv::Mat H = nightref::HomographyToRef(lumas[0], corners, lumas[k]);
        cv::warpPerspective(lumas[k], wy, H, lumas[k].size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::Mat Hc = H.clone();
        // Chroma has half the luma resolution, so the shift is halved and the perspective terms
        // doubled. A shift of 8 luma pixels becomes 4, and a term of 0.00001 at luma x 2000 gives
        // the same 0.02 as 0.00002 at chroma x 1000.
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
  // Index 2 with a temporal window of 5 takes in entries 0 to 4, exactly the whole vector; the
  // sixth frame of the burst is not used.
  for (auto _ : state) cv::fastNlMeansDenoisingMulti(window, out, 2, 5, 10.0f, 7, 21);
  state.counters["psnr_dB"] = nightref::Psnr(out, d.truth, 16);
}

}  // namespace

// Arg becomes state.range(0). Wall time is reported because much of the work runs on pool threads,
// which the CPU time of the calling thread would miss.
BENCHMARK(BM_NightEnhanceExport)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_NightRunToneOff)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_NightStages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenCvAlignAverage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenCvNlMeansMulti)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
