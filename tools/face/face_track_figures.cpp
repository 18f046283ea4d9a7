// Tracking figures of the video face tracker: the drawn face pattern moves
// across 300 frames of opencv-doc's vtest.avi and Megamind.avi at their own
// size, in every input format, on the fixture tables that fire on it. For
// each clip and format it prints the frame of the first report, the share of
// frames after it (while the pattern is shown) with the pattern reported,
// the least and mean overlap (intersection over union) with the pattern's
// square, reports elsewhere (frames before the pattern and boxes off it) and
// how many frames after it left the last box went.
//
//   face_track_figures [DATA_DIR]      (default opencv-doc's examples/data)
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "face/face_fixture_tables.h"
#include "face/face_frames.h"
#include "face/face_pattern.h"
#include "face/face_track.h"

namespace {

constexpr int kFrames = 300, kFrom = 10, kTail = 30;

double IoU(const IntRect& a, const cv::Rect& b) {
  const cv::Rect ra(a.left, a.top, a.right - a.left + 1, a.bottom - a.top + 1);
  const double i = (ra & b).area();
  return i / (ra.area() + b.area() - i);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/usr/share/doc/opencv-doc/examples/data";
  const auto& tabs = facetab::TrackerFixtureTables();
  FaceTableBlob blobs[FACE_TRACK_TAB_COUNT];
  for (int k = 0; k < FACE_TRACK_TAB_COUNT; ++k) blobs[k] = FaceTableBlob{tabs[k].data(), static_cast<u32>(tabs[k].size())};
  std::printf("clip          frames format  first  reported  minIoU  meanIoU  elsewhere  dropped_after\n");
  for (const char* clipName : {"vtest.avi", "Megamind.avi"}) {
    std::vector<cv::Mat> clip;
    cv::VideoCapture cap(dir + "/" + clipName);
    cv::Mat f;
    while (static_cast<int>(clip.size()) < kFrames && cap.read(f)) clip.push_back(f.clone());
    if (clip.empty()) {
      std::fprintf(stderr, "cannot read %s\n", clipName);
      return 1;
    }
    const int w = clip[0].cols & ~1, h = clip[0].rows & ~1;
    const int kTo = static_cast<int>(clip.size()) - kTail;  // the pattern leaves 30 frames before the end
    const float size = 0.22f * static_cast<float>(std::min(w, h));
    for (u32 fmt : facetab::TrackFormats()) {
      FaceTrackFrameDesc d{w, h, fmt, 0};
      facetab::FormatFrame probe = facetab::MakeFormatFrame(clip[0](cv::Rect(0, 0, w, h)), fmt);
      d.pitch = probe.f.iPitch[0];
      FaceTrackResult out{};
      FaceTrackHandle hnd = nullptr;
      if (FaceTrack_CreateWithTables(0, &d, &out, &hnd, 1, 16, 5, blobs) != FACE_OK) return 1;
      FaceTrack_SetMode(hnd, 2);
      FaceTrack_SetLevel(hnd, 1);
      int first = -1, reported = 0, shown = 0, elsewhere = 0, dropped = -1;
      double minIoU = 1.0, sumIoU = 0.0;
      for (int k = 0; k < static_cast<int>(clip.size()); ++k) {
        cv::Mat img = clip[k](cv::Rect(0, 0, w, h)).clone();
        const bool on = k >= kFrom && k <= kTo;
        const float t = static_cast<float>(k - kFrom) / (kTo - kFrom);
        const cv::Point2f c(0.2f * w + 0.6f * w * t, 0.45f * h + 0.1f * h * t);
        if (on) facetab::DrawFacePattern(img, c, size, 0);
        const cv::Rect truth(cvRound(c.x - size / 2), cvRound(c.y - size / 2), cvRound(size), cvRound(size));
        facetab::FormatFrame fr = facetab::MakeFormatFrame(img, fmt);
        QFT_StillImageVisagon(0, hnd, &fr.f, &out, 2, nullptr, nullptr, nullptr, nullptr);
        bool hit = false;
        for (int i = 0; i < out.count; ++i) {
          const double v = on ? IoU(out.rects[i], truth) : 0.0;
          if (v >= 0.3 && !hit) {
            hit = true;
            if (first < 0) first = k;
            minIoU = std::min(minIoU, v);
            sumIoU += v;
          } else {
            ++elsewhere;
          }
        }
        if (on && first >= 0) {
          ++shown;
          reported += hit ? 1 : 0;
        }
        if (k > kTo && dropped < 0) {
          bool left = true;
          for (int i = 0; i < out.count; ++i) left = false;
          if (left) dropped = k - kTo;
        }
      }
      std::printf("%-13s %6d 0x%04x  %5d  %7.1f%%  %6.3f  %7.3f  %9d  %13d\n", clipName, static_cast<int>(clip.size()), fmt, first,
                  shown ? 100.0 * reported / shown : 0.0, reported ? minIoU : 0.0, reported ? sumIoU / reported : 0.0,
                  elsewhere, dropped);
      FaceTrack_Uninit(0, &hnd, &out);
    }
  }
  return 0;
}
