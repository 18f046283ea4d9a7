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

}  // namespace

BENCHMARK(BM_Face_Detect_4000x3000_AllPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Face_Detect_4000x3000_AllPassesPooled)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Face_Detect_4000x3000_Upright)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Face_OpenCv_4000x3000_FrontalAlt)->Unit(benchmark::kMillisecond);
