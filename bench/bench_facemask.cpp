// The face-guided mask engine on the astronaut (512x512 NV21, the cascade's
// face box) next to one cv::grabCut iteration on the same working image: the
// head region the engine cuts, scaled to the engine's working size, seeded
// with the face box. One thread on both sides.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "facemask/facemask.h"

namespace {

// Times one mask computation on a 512 x 512 photograph against one grabCut iteration on a cropped,
// rescaled part of it. The photograph and its NV21 planes are built once and shared read-only by
// both benchmarks. If the file can't be read, bgr stays empty, and each benchmark has to test for
// that before using the scene. Inputs are prepared ahead of the timed loops, which count the
// segmentation calls alone.
struct Scene {
  cv::Mat bgr;
  std::vector<uint8_t> y, vu;
  FaceMaskImage img{};
  IntRect face{176, 65, 273, 162};
  Scene() {
    bgr = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
    if (bgr.empty()) return;
    cv::Mat yuv;
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
    y.resize(512 * 512);
    vu.resize(512 * 256);
    for (int r = 0; r < 512; ++r)
      for (int x = 0; x < 512; ++x) y[r * 512 + x] = yuv.at<cv::Vec3b>(r, x)[0];
    for (int r = 0; r < 256; ++r)
      for (int x = 0; x < 512; x += 2) {
        // NV21 stores V before U, and channel 2 of OpenCV's YUV is V. Chroma comes from the
        // top-left pixel of each 2 x 2 block, without averaging: r = 1, x = 2 fills bytes 514 and
        // 515 from row 2, column 2.
        vu[r * 512 + x] = yuv.at<cv::Vec3b>(2 * r, x)[2];
        vu[r * 512 + x + 1] = yuv.at<cv::Vec3b>(2 * r, x)[1];
      }
    img.lFormat = FM_FMT_NV21;
    img.iWidth = img.iHeight = 512;
    img.pu8Plane[0] = y.data();
    img.pu8Plane[1] = vu.data();
    img.iPitch[0] = img.iPitch[1] = 512;
  }
};

const Scene& Astronaut() {
  static const Scene s;
  return s;
}

void BM_FaceMask_Process_Astronaut512(benchmark::State& state) {
  const Scene& s = Astronaut();
  if (s.bgr.empty()) {
    state.SkipWithError("astronaut photograph missing");
    return;
  }
  FaceMaskCtx* ctx = nullptr;
  FaceMask_Create(0, &ctx);
  std::vector<uint8_t> mask(512 * 512);
  FaceMaskPlane m{mask.data(), 512, 512, 512};
  IntRect face = s.face;
  FaceMaskFaceList l{&face, nullptr, nullptr, 1};
  for (auto _ : state) {
    FaceMask_Process(ctx, &s.img, &l, &m);
    benchmark::DoNotOptimize(mask.data());
  }
  FaceMask_Destroy(ctx);
}

void BM_FaceMask_CvGrabCut1_WorkingImage(benchmark::State& state) {
  const Scene& s = Astronaut();
  if (s.bgr.empty()) {
    state.SkipWithError("astronaut photograph missing");
    return;
  }
  // OpenCV's thread count is process-wide, so it is saved here and put back after the loop;
  // otherwise later benchmarks would inherit one thread.
  const int old = cv::getNumThreads();
  cv::setNumThreads(1);
  // The engine's working image: its head region at its working scale.
  IntRect head{};
  FaceMask_HeadRegion(&s.face, 0, 512, 512, 15, &head);
  float scale = 1;
  FaceMask_WorkScale(&head, s.face.right - s.face.left, 0, &scale, 0, 1.0f);
  const cv::Rect hr(head.left, head.top, head.right - head.left, head.bottom - head.top);
  cv::Mat work;
  cv::resize(s.bgr(hr), work, cv::Size(static_cast<int>(hr.width / scale), static_cast<int>(hr.height / scale)), 0, 0,
             cv::INTER_AREA);
  // Shifts the box into the cropped region's coordinates, then divides by scale. At a scale of 2
  // the 97-pixel box would become int(48.5) = 48 pixels wide.
  const cv::Rect faceRect(static_cast<int>((s.face.left - head.left) / scale), static_cast<int>((s.face.top - head.top) / scale),
                          static_cast<int>((s.face.right - s.face.left) / scale),
                          static_cast<int>((s.face.bottom - s.face.top) / scale));
  state.SetLabel(std::to_string(work.cols) + "x" + std::to_string(work.rows));
  cv::Mat gc, bgd, fgd;
  for (auto _ : state) {
    // GC_INIT_WITH_RECT rebuilds the mask and both colour models from the rectangle on each call,
    // so no iteration builds on the one before.
    cv::grabCut(work, gc, faceRect, bgd, fgd, 1, cv::GC_INIT_WITH_RECT);
    benchmark::DoNotOptimize(gc.data);
  }
  cv::setNumThreads(old);
}

}  // namespace

BENCHMARK(BM_FaceMask_Process_Astronaut512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceMask_CvGrabCut1_WorkingImage)->Unit(benchmark::kMillisecond);
