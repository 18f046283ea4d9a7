// Frames of every tracker input format from a BGR picture, and a tracker
// built on the fixture tables that fire on the drawn face pattern.
#ifndef VORLUNE_TESTS_FACE_TRACK_TRACK_FRAMES_H
#define VORLUNE_TESTS_FACE_TRACK_TRACK_FRAMES_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "face/face_fixture_tables.h"
#include "face/face_frames.h"
#include "face/face_track.h"

namespace tracktest {

inline const std::vector<u32>& AllFormats() { return facetab::TrackFormats(); }

using Frame = facetab::FormatFrame;
inline Frame MakeFrame(const cv::Mat& bgr, u32 fmt, int extraPitch = 0) {
  return facetab::MakeFormatFrame(bgr, fmt, extraPitch);
}

inline FaceTableBlob Blob(const std::vector<uint8_t>& t) { return FaceTableBlob{t.data(), static_cast<u32>(t.size())}; }

// A cascade whose first `pass` stages accept every window and whose next
// stage rejects it (pass = stages: all accept).
inline facetab::PairModel PassThen(int pass, int stages) {
  facetab::PairModel m;
  for (int j = 0; j < stages; ++j) {
    facetab::PairStage st;
    facetab::PairWeak w;
    w.codes.push_back(facetab::PointCode(2, 2, 1));
    w.codes.push_back(facetab::PointCode(10, 10, 1));
    w.bias = 0;
    w.scale = 1 << 14;
    for (int b = 0; b < facetab::kBins; ++b) w.lut[b] = j < pass ? 2048 : 0;
    st.weak.push_back(w);
    st.threshold = j < pass ? 0 : 1;
    m.stages.push_back(st);
  }
  return m;
}

// A tracker on the fixture tables (or the built-in ones) with the video
// family's settings unless told otherwise.
class Tracker {
 public:
  Tracker(int w, int h, u32 fmt, bool fixture = true, i32 orientMode = 1, i32 scale = 16, i32 maxFaces = 5,
          i32 mode = 2, i32 level = 1, int pitch = 0) {
    FaceTrackFrameDesc d{w, h, fmt, pitch > 0 ? pitch : MinPitch(w, fmt)};
    if (fixture) {
#ifdef VL_FACE_FIXTURE_CACHE
      const auto& t = facetab::TrackerFixtureTables(VL_FACE_FIXTURE_CACHE);
#else
      const auto& t = facetab::TrackerFixtureTables();
#endif
      const FaceTableBlob b[FACE_TRACK_TAB_COUNT] = {Blob(t[0]), Blob(t[1]), Blob(t[2]), Blob(t[3]), Blob(t[4]), Blob(t[5])};
      status_ = FaceTrack_CreateWithTables(0, &d, &out_, &h_, orientMode, scale, maxFaces, b);
    } else {
      status_ = FaceTrack_Create(0, &d, &out_, &h_, orientMode, scale, maxFaces);
    }
    FaceTrack_SetMode(h_, mode);
    FaceTrack_SetLevel(h_, level);
  }
  ~Tracker() { FaceTrack_Uninit(0, &h_, &out_); }
  static int MinPitch(int w, u32 fmt) {
    switch (fmt) {
      case PIXFMT_RGB565_BHI: case PIXFMT_RGB565_RHI: return 2 * w;
      case PIXFMT_BGR24: case PIXFMT_RGB24: return 3 * w;
      case PIXFMT_BGRA32: return 4 * w;
      case PIXFMT_YUYV: case PIXFMT_UYVY: case FACE_PIXFMT_UYVY_INV: case FACE_PIXFMT_UYVY_GREY: return 4 * ((w + 1) / 2);
      default: return w;
    }
  }
  i32 status() const { return status_; }
  FaceTrackHandle h() const { return h_; }
  FaceTrackContext* ctx() const { return h_->ctx; }
  FaceTrackState* ts() const { return h_->ts; }
  const FaceTrackResult& out() const { return out_; }
  i32 Run(const ImageFrame& f) { return QFT_StillImageVisagon(0, h_, &f, &out_, 2, nullptr, nullptr, nullptr, nullptr); }

 private:
  FaceTrackHandle h_ = nullptr;
  FaceTrackResult out_{};
  i32 status_ = -1;
};

inline double IoU(const IntRect& a, const cv::Rect& b) {
  const cv::Rect ra(a.left, a.top, a.right - a.left + 1, a.bottom - a.top + 1);
  const double i = (ra & b).area();
  return i / (ra.area() + b.area() - i);
}

}  // namespace tracktest

#endif
