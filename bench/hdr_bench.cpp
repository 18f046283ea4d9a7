// The HDR export on two 4000 x 3000 NV21 exposures (the bracket maker's
// building.jpg: brightest tenth raised 8 times, exposures 1:4, ISO 400 and
// 1600, the dark frame moved by a small homography, a moving patch) against
// OpenCV's exposure chain on the same frames: NV21 to BGR, createAlignMTB,
// createMergeMertens, the result back to 8 bits.
//
// Threads: state.range(0) for OpenCV (cv::setNumThreads). The export keeps
// its own threads (eight row threads and its helpers) whatever the count; its
// rows are the same at 1 and 4, shown for the ratio at each. Stage rows: the
// blob's check and unpack, the engine's pass alone, and OpenCV's conversion,
// alignment and merge one by one.
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cstring>
#include <vector>

#include "api/disparity_blob.h"
#include "hdr/hdr_bracket.h"
#include "hdrpipe/hdr_engine.h"
#include "platform/mmem.h"
#include "refocus/disparity_record.h"
#include "vorlune.h"

namespace {

constexpr int kW = 4000, kH = 3000;

const bracket::Bracket& Bracket12() {
  static const bracket::Bracket b =
      bracket::Make("/usr/share/doc/opencv-doc/examples/data/building.jpg", kW, kH, true);
  return b;
}

ImageFrame Nv21(const std::vector<u8>& bytes) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_NV21;
  f.iWidth = kW;
  f.iHeight = kH;
  f.pu8Plane[0] = const_cast<u8*>(bytes.data());
  f.pu8Plane[1] = const_cast<u8*>(bytes.data()) + static_cast<size_t>(kW) * kH;
  f.iPitch[0] = f.iPitch[1] = kW;
  return f;
}

std::vector<u8> FlatBlob() {
  const u32 rows = 60, cols = 80;
  std::vector<u8> r(28 + rows * cols, 128);
  const u32 fields[7] = {DISPARITY_RECORD_HEADER, cols, rows, cols, 0, cols / 2, rows / 2};
  for (int k = 0; k < 7; ++k)
    for (int b = 0; b < 4; ++b) r[4 * k + b] = static_cast<u8>(fields[k] >> (8 * b));
  std::vector<u8> blob(static_cast<size_t>(DisparityBlob_SizeFor(static_cast<i32>(r.size()))));
  DisparityBlob_Pack(r.data(), static_cast<i32>(r.size()), blob.data(), static_cast<u32>(blob.size()));
  return blob;
}

struct Export {
  void* handle = nullptr;
  std::vector<u8> blob = FlatBlob();
  std::vector<u8> listBytes = std::vector<u8>(sizeof(FrameList) + sizeof(ImageFrame*));
  ImageFrame frames[2];
  std::vector<u8> out = std::vector<u8>(static_cast<size_t>(kW) * kH * 3 / 2);
  ImageFrame outFrame;
  HdrParam param{};
  Export() {
    const bracket::Bracket& b = Bracket12();
    QTX_VLIM_Init_W(&handle, 2);
    QTX_VLIM_GetDefaultParam_HDR_W(handle, &param);
    frames[0] = Nv21(b.dark);
    frames[1] = Nv21(b.bright);
    outFrame = Nv21(out);
    FrameList* l = list();
    l->count = 2;
    l->frames[0] = &frames[0];
    l->frames[1] = &frames[1];
  }
  ~Export() { QTX_VLIM_Uninit_W(&handle); }
  FrameList* list() { return reinterpret_cast<FrameList*>(listBytes.data()); }
  i32 Run() {
    return QTX_VLIM_HDRProcess_W(handle, list(), blob.data(), static_cast<i32>(blob.size()), &param, nullptr,
                                 &outFrame, nullptr);
  }
};

void BM_HdrExport(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  Export e;
  for (auto _ : state) {
    const i32 rc = e.Run();
    if (rc != VL_OK) {
      state.SkipWithError("the HDR export failed");
      break;
    }
  }
  cv::setNumThreads(-1);
}
BENCHMARK(BM_HdrExport)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Stage: the engine's pass alone (what the export adds is the blob and the
// copies of the descriptors).
void BM_HdrExportStage_EnginePass(benchmark::State& state) {
  const bracket::Bracket& b = Bracket12();
  std::vector<u8> block(size_t(500) << 20);
  MemHandle mem = MMemMgrCreate(block.data(), block.size());
  HdrContext* ctx = nullptr;
  HdrEngine_Create(mem, &ctx);
  ImageFrame frames[2] = {Nv21(b.dark), Nv21(b.bright)};
  std::vector<u8> out(static_cast<size_t>(kW) * kH * 3 / 2);
  ImageFrame o = Nv21(out);
  const HdrProcParam p{20, -10, 0, 0, 0, 0, 30, 6, 0};
  for (auto _ : state) benchmark::DoNotOptimize(HdrEngine_Process(mem, ctx, frames, 2, &o, &p, 0, 0));
  // 1 when the pass fell back to a copy of the reference.
  state.counters["fellBack"] = static_cast<double>(ctx->regFailed[0]);
  HdrEngine_Destroy(mem, ctx);
  MMemMgrDestroy(mem);
}
BENCHMARK(BM_HdrExportStage_EnginePass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_HdrExportStage_BlobUnpack(benchmark::State& state) {
  const std::vector<u8> blob = FlatBlob();
  for (auto _ : state) {
    const i32 bs = static_cast<i32>(blob.size());
    const u32 n = DisparityBlob_Check(blob.data(), bs) == VL_OK ? DisparityBlob_GetDataSize(blob.data(), bs) : 0;
    std::vector<u8> rec(n);
    benchmark::DoNotOptimize(DisparityBlob_Unpack(blob.data(), bs, rec.data(), static_cast<i32>(n)));
  }
}
BENCHMARK(BM_HdrExportStage_BlobUnpack)->Unit(benchmark::kMicrosecond);

// OpenCV's chain, whole and by stage.
struct CvInputs {
  cv::Mat dark, bright;
  CvInputs() {
    const bracket::Bracket& b = Bracket12();
    cv::Mat d(kH * 3 / 2, kW, CV_8U, const_cast<u8*>(b.dark.data()));
    cv::Mat l(kH * 3 / 2, kW, CV_8U, const_cast<u8*>(b.bright.data()));
    cv::cvtColor(d, dark, cv::COLOR_YUV2BGR_NV21);
    cv::cvtColor(l, bright, cv::COLOR_YUV2BGR_NV21);
  }
};

void BM_OpenCvMtbMertens(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const bracket::Bracket& b = Bracket12();
  cv::Mat d(kH * 3 / 2, kW, CV_8U, const_cast<u8*>(b.dark.data()));
  cv::Mat l(kH * 3 / 2, kW, CV_8U, const_cast<u8*>(b.bright.data()));
  cv::Ptr<cv::AlignMTB> align = cv::createAlignMTB();
  cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
  for (auto _ : state) {
    std::vector<cv::Mat> in(2), aligned;
    cv::cvtColor(d, in[0], cv::COLOR_YUV2BGR_NV21);
    cv::cvtColor(l, in[1], cv::COLOR_YUV2BGR_NV21);
    align->process(in, aligned);
    cv::Mat fused, out8;
    merge->process(aligned, fused);
    fused.convertTo(out8, CV_8U, 255.0);
    benchmark::DoNotOptimize(out8.data);
  }
  cv::setNumThreads(-1);
}
BENCHMARK(BM_OpenCvMtbMertens)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_OpenCvMtbMertensStage_Convert(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const bracket::Bracket& b = Bracket12();
  cv::Mat d(kH * 3 / 2, kW, CV_8U, const_cast<u8*>(b.dark.data())), bgr;
  for (auto _ : state) {
    cv::cvtColor(d, bgr, cv::COLOR_YUV2BGR_NV21);
    benchmark::DoNotOptimize(bgr.data);
  }
  cv::setNumThreads(-1);
}
BENCHMARK(BM_OpenCvMtbMertensStage_Convert)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvMtbMertensStage_Align(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  static const CvInputs in;
  cv::Ptr<cv::AlignMTB> align = cv::createAlignMTB();
  const std::vector<cv::Mat> src{in.dark, in.bright};
  for (auto _ : state) {
    std::vector<cv::Mat> aligned;
    align->process(src, aligned);
    benchmark::DoNotOptimize(aligned.data());
  }
  cv::setNumThreads(-1);
}
BENCHMARK(BM_OpenCvMtbMertensStage_Align)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvMtbMertensStage_Merge(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  static const CvInputs in;
  cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
  const std::vector<cv::Mat> src{in.dark, in.bright};
  for (auto _ : state) {
    cv::Mat fused;
    merge->process(src, fused);
    benchmark::DoNotOptimize(fused.data);
  }
  cv::setNumThreads(-1);
}
BENCHMARK(BM_OpenCvMtbMertensStage_Merge)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
