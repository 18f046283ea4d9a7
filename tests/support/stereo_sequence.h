// Stereo frame sequences made from the still pairs with ground truth (aloe of
// opencv-doc, motorcycle of python3-skimage): frame i is the crop of both
// views at x = step * i (the camera panning), the auxiliary crop turned by a
// fixed angle about its centre (a rig whose second camera sits slightly
// rolled), and the truth cut out of the main view's disparity with the same
// crop. The rig's calibration container describes exactly that roll.
// Header-only; users link zlib and vl_calib.
#ifndef VORLUNE_TESTS_SUPPORT_STEREO_SEQUENCE_H
#define VORLUNE_TESTS_SUPPORT_STEREO_SEQUENCE_H

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "calib/calib_blob.h"
#include "support/depth_truth.h"

namespace vltest {

struct StereoSequence {
  TruthPair pair;        // the source views (scaled) and their truth
  int frames = 0;        // frame pairs
  int step = 2;          // pan per frame in pixels
  double turnDeg = 0.5;  // roll of the auxiliary view
  cv::Size crop;         // frame size (even sides)
  bool ok = false;
};

// name "aloe" or "motorcycle"; the source views are resized by `scale`
// first (truth disparities scale with them).
inline StereoSequence OpenStereoSequence(const std::string& name, int frames = 120, double scale = 1.0,
                                         int step = 2, double turnDeg = 0.5) {
  StereoSequence s;
  s.pair = name == "motorcycle" ? LoadMotorcycleTruth() : LoadAloeTruth();
  if (!s.pair.ok || frames < 1) return s;
  if (scale != 1.0) {
    const cv::Size sz(static_cast<int>(std::lround(s.pair.left.cols * scale)),
                      static_cast<int>(std::lround(s.pair.left.rows * scale)));
    cv::resize(s.pair.left, s.pair.left, sz, 0, 0, cv::INTER_AREA);
    cv::resize(s.pair.right, s.pair.right, sz, 0, 0, cv::INTER_AREA);
    s.pair.truth = TruthAtSize(s.pair.truth, sz);
  }
  s.frames = frames;
  s.step = step;
  s.turnDeg = turnDeg;
  s.crop = cv::Size((s.pair.left.cols - step * (frames - 1)) & ~1, s.pair.left.rows & ~1);
  s.ok = s.crop.width >= 16 && s.crop.height >= 16;
  return s;
}

// Frame i: main and auxiliary BGR crops and the main crop's truth (CV_32F,
// NaN unknown).
inline void StereoSequenceFrame(const StereoSequence& s, int i, cv::Mat* main, cv::Mat* aux, cv::Mat* truth) {
  const cv::Rect r(s.step * i, 0, s.crop.width, s.crop.height);
  s.pair.left(r).copyTo(*main);
  const cv::Point2f c(0.5f * (s.crop.width - 1), 0.5f * (s.crop.height - 1));
  cv::warpAffine(s.pair.right(r), *aux, cv::getRotationMatrix2D(c, s.turnDeg, 1.0), s.crop, cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  if (truth) s.pair.truth(r).copyTo(*truth);
}

// The rig's 2048-byte calibration container: two equal cameras of the crop's
// size with the given horizontal field of view, principal points at the
// centre, the auxiliary camera to the right of the main one and rolled by
// turnDeg. The warp above moves a point at (u, v) from the centre to
// (c u + s v, -s u + c v): x_aux = Rz x_main with the Rodrigues vector
// (0, 0, -turn).
inline std::vector<u8> StereoSequenceCalibration(const StereoSequence& s, double fovDeg = 60.0) {
  const double f = 0.5 * s.crop.width / std::tan(fovDeg * M_PI / 360.0);
  std::vector<f64> r(32, 0.0);
  for (int cam = 0; cam < 2; ++cam) {
    f64* c = r.data() + 10 * cam;
    c[0] = c[1] = f;
    c[2] = 0.5 * (s.crop.width - 1);
    c[3] = 0.5 * (s.crop.height - 1);
    c[8] = 100.0 * s.crop.width;
    c[9] = 100.0 * s.crop.height;
  }
  r[22] = -s.turnDeg * M_PI / 180.0;
  r[26] = -10.0;
  std::vector<u8> raw(256), out(CALI_CONTAINER_SIZE);
  std::memcpy(raw.data(), r.data(), 256);
  if (CaliContainer_WriteOne(CALI_TYPE_C1, raw.data(), 256, out.data()) != CALI_OK) out.clear();
  return out;
}

}  // namespace vltest

#endif
