// The 0x801/0x802 merge of three 4000 x 3000 NV21 frames (its eight row
// jobs on eight threads, both frames warped at a sub-pixel displacement,
// weights switching along the rows) next to a floor built from OpenCV:
// cv::remap (INTER_LINEAR) of frames A and B, luma and chroma, a three-way
// weighted sum and cv::LUT, at 1 and 4 OpenCV threads.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hdrfront/merge/merge_rig.h"  // tests/ is on the include path
#include "hdrpipe/hdr_thread.h"

namespace {

// Times a weighted three-frame merge split into eight row jobs, then a comparable chain of OpenCV
// calls on the same frames. Both benchmarks draw on one rig that is built once and shared, which
// holds the frames, weight grids, displacements and output planes. The jobs of an iteration run
// concurrently on that rig and are joined before the next iteration starts.
constexpr int kW = 4000, kH = 3000;

// The rig is allocated once and kept until the process ends, so the Mat headers that wrap its
// frames stay valid across benchmark runs.
mergetest::Rig& Rig() {
  static mergetest::Rig* r = [] {
    auto* rig = new mergetest::Rig(kW, kH);
    std::vector<i16> a(rig->gcols), b(rig->gcols), ref(rig->gcols);
    for (int c = 0; c < rig->gcols; ++c) {
      // Weights a and b drop to zero at regular columns, while ref stays between 100 and 249. At
      // column 0, a and b are both 0 and ref alone carries the pixel with 100, so the weight sum
      // is never zero.
      a[c] = (i16)((c % 6 == 0) ? 0 : 60 + (c * 37) % 150);
      b[c] = (i16)((c % 9 < 2) ? 0 : 40 + (c * 53) % 160);
      ref[c] = (i16)(100 + (c * 29) % 150);
    }
    rig->ColumnGrid(rig->wAG, a);
    rig->ColumnGrid(rig->wBG, b);
    rig->ColumnGrid(rig->wRefG, ref);
    rig->posX[0].assign(rig->posX[0].size(), 96);
    rig->posY[0].assign(rig->posY[0].size(), -160);
    rig->posX[1].assign(rig->posX[1].size(), -300);
    rig->posY[1].assign(rig->posY[1].size(), 70);
    return rig;
  }();
  return *r;
}

struct Job {
  mergetest::Rig* rig;
  u32 i;
  i32 first, end;
};
void* Body(void* p) {
  Job* j = static_cast<Job*>(p);
  j->rig->MergeJob(j->i, j->first, j->end);
  return nullptr;
}

void BM_FrontMerge801(benchmark::State& state) {
  mergetest::Rig& r = Rig();
  cv::setNumThreads((int)state.range(0));
  for (auto _ : state) {
    // The threads receive pointers into this array, so all of them must be joined before the
    // iteration ends and the array goes out of scope.
    Job jobs[8];
    u64 t[8];
    for (u32 i = 0; i < 8; ++i) {
      u32 j[4];
      // Elements 1 and 2 of the result are used as the job's first row and end row; i also goes to
      // MergeJob as the job index.
      HdrFront_SplitRows(r.ctx, j, (i32)i, 8);
      jobs[i] = Job{&r, i, (i32)j[1], (i32)j[2]};
      t[i] = SyncThread_Create(Body, &jobs[i]);
      // A zero handle means no thread was started, so the band runs here on the caller and the
      // frame is still completed.
      if (!t[i]) Body(&jobs[i]);
    }
    for (u32 i = 0; i < 8; ++i)
      if (t[i]) {
        SyncThread_Wait(t[i], -1);
        SyncThread_Close(t[i]);
      }
    benchmark::DoNotOptimize(r.outY.data());
  }
}
BENCHMARK(BM_FrontMerge801)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvRemapSumLut(benchmark::State& state) {
  mergetest::Rig& r = Rig();
  cv::setNumThreads((int)state.range(0));
  cv::Mat Y[3], C[3];
  for (int k = 0; k < 3; ++k) {
    Y[k] = cv::Mat(kH, kW, CV_8UC1, r.frames[k].y.data());
    C[k] = cv::Mat(kH / 2, kW / 2, CV_8UC2, r.frames[k].c.data());
  }
  cv::Mat mxY(kH, kW, CV_32FC1), myY(kH, kW, CV_32FC1), mxC(kH / 2, kW / 2, CV_32FC1), myC(kH / 2, kW / 2, CV_32FC1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The offsets match the rig's first displacement in 1/256 pixel steps with the sign
      // reversed: 96 / 256 = 0.375 and 160 / 256 = 0.625. Both warped frames use this one map.
      mxY.at<float>(y, x) = x - 0.375f;
      myY.at<float>(y, x) = y + 0.625f;
    }
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) {
      // Chroma has half the resolution, so its offsets are about half the luma ones: 0.1875 and
      // 0.3125, rounded.
      mxC.at<float>(y, x) = x - 0.19f;
      myC.at<float>(y, x) = y + 0.31f;
    }
  cv::Mat lut(1, 256, CV_8UC1);
  // A power curve that keeps 0 and 255 in place and lifts the middle: 128 becomes 146 after
  // truncation.
  for (int i = 0; i < 256; ++i) lut.at<u8>(i) = (u8)(255.0 * pow(i / 255.0, 0.8));
  cv::Mat wa, wb, wc, s1, s2, out, wac, wbc, sc1, sc2, outc;
  for (auto _ : state) {
    cv::remap(Y[0], wa, mxY, myY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(Y[2], wb, mxY, myY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(C[0], wac, mxC, myC, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(C[2], wbc, mxC, myC, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // The weights 0.3, 0.5 and 0.2 add up to 1, so the sum keeps the 8-bit range; the middle frame
    // enters unwarped.
    cv::addWeighted(wa, 0.3, Y[1], 0.5, 0, s1);
    cv::addWeighted(s1, 1.0, wb, 0.2, 0, s2);
    cv::LUT(s2, lut, out);
    cv::addWeighted(wac, 0.3, C[1], 0.5, 0, sc1);
    cv::addWeighted(sc1, 1.0, wbc, 0.2, 0, sc2);
    cv::LUT(sc2, lut, outc);
    benchmark::DoNotOptimize(out.data);
    benchmark::DoNotOptimize(outc.data);
  }
}
BENCHMARK(BM_OpenCvRemapSumLut)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
