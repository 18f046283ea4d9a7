// Video face tracking, 300 NV21 frames of 1920 x 1080 with one moving face:
// QFT_StillImageVisagon per frame (one thread, as the video family runs
// it) next to cv::CascadeClassifier::detectMultiScale with opencv-data's LBP
// frontal cascade on the luma reduced to 160 pixels wide (smallest face 20,
// scale step 1.2) at 1 and 4 threads. The backgrounds are frames of
// opencv-doc's vtest.avi; the face is the drawn pattern moving across them.
// The tracker runs on the fixture tables that fire on the pattern (the
// built-in tracker tables are placeholders that find nothing). Counters:
// mean and largest frame time of the full-detection frames and of all frames
// (milliseconds), and the faces of the last frame.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "face/face_fixture_tables.h"
#include "face/face_track.h"

namespace {

// Replays a 300-frame synthetic clip through the tracker and through an OpenCV cascade, taking a
// wall-clock time per frame. The clip is built once and kept compact: 20 full-size backgrounds,
// each serving 15 consecutive frames, plus a small square per frame that holds the face.
// Background and square are joined in a reused work buffer while the benchmark's timer is paused.
// The frame times are gathered over the iterations and turned into counters at the end.
constexpr int kW = 1920, kH = 1080, kFrames = 300, kBackgrounds = 20;
constexpr float kSize = 200.0f;

struct Nv21 {
  std::vector<u8> y, vu;
};

// Needs even width and height. I420 holds Y, then U, then V, and the loop interleaves them as V, U
// pairs. For a 320 x 320 square, U starts at byte 102400 and V 25600 bytes later, at 128000.
Nv21 ToNv21(const cv::Mat& bgr) {
  Nv21 out;
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  out.y.assign(i420.data, i420.data + w * h);
  const u8* u = i420.data + w * h;
  const u8* v = u + (w / 2) * (h / 2);
  out.vu.resize(static_cast<size_t>(w) * (h / 2));
  for (int i = 0; i < (w / 2) * (h / 2); ++i) {
    out.vu[2 * i] = v[i];
    out.vu[2 * i + 1] = u[i];
  }
  return out;
}

// A straight path from (380, 480) at frame 0 to about (1456, 629) at frame 299. The 320-pixel
// square around it stays inside the frame, which both the crop and the row copies need.
cv::Point2f PathAt(int k) { return cv::Point2f(380.0f + 3.6f * k, 480.0f + 0.5f * k); }

// Backgrounds, and per frame the NV21 square around the pattern (even
// origin) that is pasted onto its background.
struct Clip {
  std::vector<Nv21> backgrounds;
  struct Patch {
    int x, y, side;
    Nv21 px;
  };
  std::vector<Patch> patches;
  bool ok = false;
};

const Clip& TheClip() {
  static const Clip clip = [] {
    Clip c;
    cv::VideoCapture cap("/usr/share/doc/opencv-doc/examples/data/vtest.avi");
    std::vector<cv::Mat> bgr;
    cv::Mat f;
    // Keeps source frames 0, 15 and so on up to 285, so the video must supply at least 286. If it
    // doesn't open, the first read ends the loop and the clip is returned with ok still false.
    for (int k = 0; k < kBackgrounds * 15 && cap.read(f); ++k) {
      if (k % 15) continue;
      // A new Mat per background: push_back copies just the header, so a reused one would have its
      // pixels overwritten by the next resize.
      cv::Mat big;
      cv::resize(f, big, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
      bgr.push_back(big);
      c.backgrounds.push_back(ToNv21(big));
    }
    if (static_cast<int>(bgr.size()) < kBackgrounds) return c;
    const int side = 320;
    for (int k = 0; k < kFrames; ++k) {
      const cv::Point2f p = PathAt(k);
      // Even origins keep the square on the 2 x 2 chroma grid. In frame 1 the centre is (383.6,
      // 480.5), so x is 223 rounded down to 222; the pattern is then drawn at 161.6 within the
      // square, which cancels the rounding.
      const int x = (static_cast<int>(p.x) - side / 2) & ~1, y = (static_cast<int>(p.y) - side / 2) & ~1;
      // Cloned because 15 frames share a background; drawing into it directly would leave earlier
      // faces in later squares.
      cv::Mat roi = bgr[k / 15](cv::Rect(x, y, side, side)).clone();
      facetab::DrawFacePattern(roi, cv::Point2f(p.x - x, p.y - y), kSize, 0);
      c.patches.push_back(Clip::Patch{x, y, side, ToNv21(roi)});
    }
    c.ok = true;
    return c;
  }();
  return clip;
}

// Frame k into the working planes.
void Compose(const Clip& c, int k, Nv21* f) {
  const Nv21& b = c.backgrounds[k / 15];
  f->y = b.y;
  f->vu = b.vu;
  const Clip::Patch& p = c.patches[k];
  for (int r = 0; r < p.side; ++r) std::memcpy(&f->y[static_cast<size_t>(p.y + r) * kW + p.x], &p.px.y[r * p.side], p.side);
  // Half as many rows, but the same byte offset and row length as luma, since a V, U pair spans
  // two pixels. An odd p.x would swap V and U.
  for (int r = 0; r < p.side / 2; ++r)
    std::memcpy(&f->vu[static_cast<size_t>(p.y / 2 + r) * kW + p.x], &p.px.vu[r * p.side], p.side);
}

ImageFrame View(Nv21& f) {
  ImageFrame im{};
  im.uPixFmt = PIXFMT_NV21;
  im.iWidth = kW;
  im.iHeight = kH;
  im.pu8Plane[0] = f.y.data();
  im.pu8Plane[1] = f.vu.data();
  im.iPitch[0] = im.iPitch[1] = kW;
  return im;
}

struct Times {
  std::vector<double> all, full;
  void Report(benchmark::State& state) const {
    auto mean = [](const std::vector<double>& v) {
      double s = 0;
      for (double x : v) s += x;
      return v.empty() ? 0.0 : s / static_cast<double>(v.size());
    };
    state.counters["mean_ms"] = mean(all);
    state.counters["max_ms"] = all.empty() ? 0.0 : *std::max_element(all.begin(), all.end());
    state.counters["full_mean_ms"] = mean(full);
    state.counters["full_max_ms"] = full.empty() ? 0.0 : *std::max_element(full.begin(), full.end());
    // Full detections per pass over the clip: three iterations give 900 times, 900 / 300 = 3, so
    // 60 full detections would be reported as 20. The lower bound of 1 avoids dividing by zero
    // when nothing was timed.
    state.counters["full_frames"] = static_cast<double>(full.size()) / std::max(1.0, static_cast<double>(all.size()) / kFrames);
  }
};

void BM_FaceTrack_Nv21_1920x1080_300Frames(benchmark::State& state) {
  const Clip& clip = TheClip();
  if (!clip.ok) {
    state.SkipWithError("opencv-doc's vtest.avi is missing");
    return;
  }
  const auto& t = facetab::TrackerFixtureTables();
  FaceTableBlob blobs[FACE_TRACK_TAB_COUNT];
  for (int k = 0; k < FACE_TRACK_TAB_COUNT; ++k) blobs[k] = FaceTableBlob{t[k].data(), static_cast<u32>(t[k].size())};
  Nv21 work;
  Times times;
  i32 faces = 0;
  for (auto _ : state) {
    // Each iteration gets a new tracker, so no state carries over from the clip's end to its
    // start; the setup isn't timed.
    state.PauseTiming();
    FaceTrackFrameDesc d{kW, kH, PIXFMT_NV21, kW};
    FaceTrackResult out{};
    FaceTrackHandle h = nullptr;
    if (FaceTrack_CreateWithTables(0, &d, &out, &h, 1, 16, 5, blobs) != FACE_OK) {
      state.SkipWithError("tracker not created");
      return;
    }
    FaceTrack_SetMode(h, 2);
    FaceTrack_SetLevel(h, 1);
    state.ResumeTiming();
    for (int k = 0; k < kFrames; ++k) {
      state.PauseTiming();
      Compose(clip, k, &work);
      const ImageFrame im = View(work);
      state.ResumeTiming();
      const auto t0 = std::chrono::steady_clock::now();
      QFT_StillImageVisagon(0, h, &im, &out, 2, nullptr, nullptr, nullptr, nullptr);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      times.all.push_back(ms);
      // Read straight after the call, while the flag still belongs to this frame.
      if (h->ctx->fullDetect) times.full.push_back(ms);
      faces = out.count;
    }
    state.PauseTiming();
    FaceTrack_Uninit(0, &h, &out);
    // The timer must be running again when the loop tests for its end, because the library stops
    // it there.
    state.ResumeTiming();
  }
  times.Report(state);
  state.counters["faces"] = faces;
}

void BM_FaceTrack_OpenCvLbp160(benchmark::State& state) {
  const Clip& clip = TheClip();
  cv::CascadeClassifier cc("/usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml");
  if (!clip.ok || cc.empty()) {
    state.SkipWithError("opencv-doc or opencv-data files are missing");
    return;
  }
  const int prev = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  Nv21 work;
  Times times;
  std::vector<cv::Rect> found;
  for (auto _ : state) {
    for (int k = 0; k < kFrames; ++k) {
      state.PauseTiming();
      Compose(clip, k, &work);
      state.ResumeTiming();
      const auto t0 = std::chrono::steady_clock::now();
      const cv::Mat luma(kH, kW, CV_8UC1, work.y.data());
      cv::Mat small;
      // The frame divided by 12 in both directions; this reduction is timed as part of the
      // cascade's cost.
      cv::resize(luma, small, cv::Size(160, 90), 0, 0, cv::INTER_LINEAR);
      cc.detectMultiScale(small, found, 1.2, 3, 0, cv::Size(20, 20));
      benchmark::DoNotOptimize(found.data());
      times.all.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  times.Report(state);
  state.counters["faces"] = static_cast<double>(found.size());
  cv::setNumThreads(prev);
}

}  // namespace

BENCHMARK(BM_FaceTrack_Nv21_1920x1080_300Frames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FaceTrack_OpenCvLbp160)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);
