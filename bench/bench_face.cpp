// Still-image face detection on a 4000 x 3000 NV21 frame, one thread: our
// detector (every orientation pass as the still driver runs it, and the
// upright pass only) next to cv::CascadeClassifier::detectMultiScale with
// haarcascade_frontalface_alt at the same working size (luma resized to
// 320 x 240, smallest face 20 px, scale step 1.2), conversion included on
// both sides. The frame is a photo with the synthetic face pattern drawn in;
// our detector uses the tests' fixture detection tables (the built-in ones
// are inert and reject every window at once, which would measure nothing).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <vector>

#include "bench_threads.h"
#include "face/face_det.h"
#include "face/face_pattern.h"
#include "support/detectors/detector_fixtures.h"

namespace {

constexpr int kW = 4000, kH = 3000;

struct Frame {
  std::vector<u8> y, vu;
  ImageFrame f{};
  bool ok = false;
};

const Frame& TestFrame() {
  static const Frame fr = [] {
    Frame out;
    cv::Mat img = cv::imread("/usr/share/doc/opencv-doc/examples/data/messi5.jpg", cv::IMREAD_COLOR);
    if (img.empty()) return out;
    cv::resize(img, img, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    facetab::DrawFacePattern(img, cv::Point2f(2600, 1200), 900, 0);
    cv::Mat i420;
    cv::cvtColor(img, i420, cv::COLOR_BGR2YUV_I420);
    out.y.assign(i420.data, i420.data + kW * kH);
    const u8* u = i420.data + kW * kH;
    const u8* v = u + (kW / 2) * (kH / 2);
    out.vu.resize(static_cast<size_t>(kW) * (kH / 2));
    for (int i = 0; i < (kW / 2) * (kH / 2); ++i) {
      out.vu[2 * i] = v[i];
      out.vu[2 * i + 1] = u[i];
    }
    out.f.uPixFmt = PIXFMT_NV21;
    out.f.iWidth = kW;
    out.f.iHeight = kH;
    out.f.pu8Plane[0] = out.y.data();
    out.f.pu8Plane[1] = out.vu.data();
    out.f.iPitch[0] = kW;
    out.f.iPitch[1] = kW;
    out.ok = true;
    return out;
  }();
  return fr;
}

void RunOurs(benchmark::State& state, i32 mode, WorkerPool* pool = nullptr) {
  const Frame& fr = TestFrame();
  if (!fr.ok) {
    state.SkipWithError("opencv-doc's messi5.jpg is missing");
    return;
  }
  FaceDetHandle h = nullptr;
  if (vltest::CreateFixtureFace(0, &h, mode, 16, 5) != FACE_OK) {
    state.SkipWithError("detector not created");
    return;
  }
  if (pool && FaceDet_SetPool(h, pool) != FACE_OK) {
    state.SkipWithError("no memory for the pooled walk");
    FaceDet_Destroy(0, h);
    return;
  }
  IntRect rects[5];
  i32 orients[5];
  i32 faces = 0;
  for (auto _ : state) {
    FaceInfo out{rects, 0, orients};
    FaceDet_Detect(0, h, &fr.f, &out, nullptr, nullptr);
    faces = out.count;
    benchmark::DoNotOptimize(rects);
  }
  state.counters["faces"] = faces;
  FaceDet_Destroy(0, h);
}

void BM_Face_Detect_4000x3000_AllPasses(benchmark::State& state) { RunOurs(state, 8); }

// The same on 1, 4 and 8 threads (the walk's first stages in bands on a pool
// of threads - 1 workers beside the caller); the faces do not change.
void BM_Face_Detect_4000x3000_AllPassesPooled(benchmark::State& state) {
  WorkerPool* pool = BenchPool(static_cast<int>(state.range(0)));
  RunOurs(state, 8, pool);
  WorkerPool_Destroy(pool);
}
void BM_Face_Detect_4000x3000_Upright(benchmark::State& state) { RunOurs(state, 3); }

void BM_Face_OpenCv_4000x3000_FrontalAlt(benchmark::State& state) {
  const Frame& fr = TestFrame();
  cv::CascadeClassifier cc("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
  if (!fr.ok || cc.empty()) {
    state.SkipWithError("opencv-doc or opencv-data files are missing");
    return;
  }
  const int prev = cv::getNumThreads();
  cv::setNumThreads(1);
  const cv::Mat luma(kH, kW, CV_8UC1, const_cast<u8*>(fr.y.data()));
  std::vector<cv::Rect> faces;
  for (auto _ : state) {
    cv::Mat small;
    cv::resize(luma, small, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR);
    cc.detectMultiScale(small, faces, 1.2, 3, 0, cv::Size(20, 20));
    benchmark::DoNotOptimize(faces.data());
  }
  state.counters["faces"] = static_cast<double>(faces.size());
  cv::setNumThreads(prev);
}

// The resamples of one detection: the 320 x 240 working image from the
// frame's luma (with the skin mask) and every level of the pyramid the scan
// takes from it (scale step 1.2), ours in row bands on a pool of threads - 1
// workers beside the caller, OpenCV's cv::resize (INTER_LINEAR) on as many
// threads.
void BM_Face_Resample_4000x3000(benchmark::State& state) {
  const Frame& fr = TestFrame();
  if (!fr.ok) {
    state.SkipWithError("opencv-doc's messi5.jpg is missing");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  WorkerPool* pool = threads > 1 ? BenchPool(threads) : nullptr;
  FaceDetHandle h = nullptr;
  if (vltest::CreateFixtureFace(0, &h, 8, 16, 5) != FACE_OK || (pool && FaceDet_SetPool(h, pool) != FACE_OK)) {
    state.SkipWithError("detector not created");
    if (h) FaceDet_Destroy(0, h);
    WorkerPool_Destroy(pool);
    return;
  }
  IntRect rects[5];
  i32 orients[5];
  FaceInfo out{rects, 0, orients};
  FaceDet_Detect(0, h, &fr.f, &out, nullptr, nullptr);  // sizes and scales of the frame
  FaceDetCore* d = h->core;
  const f64 start = d->startScale;
  i32 levels = 0;
  for (auto _ : state) {
    d->frame = &fr.f;
    FaceDet_PrepareImage(d, 1);
    d->frame = nullptr;
    levels = 0;
    for (f64 s = start; s >= d->minScale; s *= 1.0 / 1.2) {
      d->curScale = s;
      d->levelW = static_cast<i32>(d->Ww / s);
      d->levelH = static_cast<i32>(d->Hw / s);
      if (d->levelW < 25 || d->levelH < 25 || d->levelW > d->W0 || d->levelH > d->W0) continue;
      FaceDet_PrepareImage(d, 0);
      ++levels;
    }
    benchmark::DoNotOptimize(d->levels[0]->data);
  }
  state.counters["levels"] = levels;
  FaceDet_Destroy(0, h);
  WorkerPool_Destroy(pool);
}

void BM_Face_ResampleOpenCv_4000x3000(benchmark::State& state) {
  const Frame& fr = TestFrame();
  if (!fr.ok) {
    state.SkipWithError("opencv-doc's messi5.jpg is missing");
    return;
  }
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const cv::Mat luma(kH, kW, CV_8UC1, const_cast<u8*>(fr.y.data()));
  const cv::Mat vu(kH / 2, kW / 2, CV_8UC2, const_cast<u8*>(fr.vu.data()));
  cv::Mat grey, chroma, level;
  i32 levels = 0;
  for (auto _ : state) {
    cv::resize(luma, grey, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR);
    cv::resize(vu, chroma, cv::Size(160, 120), 0, 0, cv::INTER_NEAREST);
    levels = 0;
    for (double s = 240.0 / 239.0; 240.0 / s >= 25.0; s *= 1.2) {
      cv::resize(grey, level, cv::Size(static_cast<int>(320 / s), static_cast<int>(240 / s)), 0, 0,
                 cv::INTER_LINEAR);
      ++levels;
    }
    benchmark::DoNotOptimize(level.data);
  }
  state.counters["levels"] = levels;
  cv::setNumThreads(prev);
}

}  // namespace

BENCHMARK(BM_Face_Resample_4000x3000)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Face_ResampleOpenCv_4000x3000)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Face_Detect_4000x3000_AllPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Face_Detect_4000x3000_AllPassesPooled)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Face_Detect_4000x3000_Upright)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Face_OpenCv_4000x3000_FrontalAlt)->Unit(benchmark::kMillisecond);
