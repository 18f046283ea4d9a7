// Writes a stereo frame sequence made from a still pair with ground truth
// (tests/support/stereo_sequence.h) into a folder:
//
//   sequence.txt             "width height frames"
//   calib.bin                the rig's 2048-byte calibration container
//   main_NNN.nv21, aux_NNN.nv21  NV21 frames (luma rows, then V/U rows; pitch = width)
//   truth_NNN.png            16-bit disparity of the main frame x 256, 0 unknown
//
//   vorlune_stereo_seq_gen aloe|motorcycle OUT_DIR [frames [scale]]
//
// Defaults: 120 frames, scale 1 (the source views resized by `scale` first).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "support/still_frames.h"
#include "support/stereo_sequence.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

bool WriteNv21(const std::string& path, const cv::Mat& bgr) {
  const vltest::NvFrame f = vltest::NvFromBgr(bgr, PIXFMT_NV21);
  std::vector<u8> all(f.luma);
  all.insert(all.end(), f.chroma.begin(), f.chroma.end());
  return WriteFile(path, all.data(), all.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s aloe|motorcycle OUT_DIR [frames [scale]]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1], dir = argv[2];
  if (name != "aloe" && name != "motorcycle") {
    std::fprintf(stderr, "unknown sequence '%s' (aloe or motorcycle)\n", name.c_str());
    return 2;
  }
  const int frames = argc > 3 ? std::atoi(argv[3]) : 120;
  const double scale = argc > 4 ? std::atof(argv[4]) : 1.0;
  if (frames < 1 || frames > 1000 || !(scale > 0.05 && scale <= 1.0)) {
    std::fprintf(stderr, "frames must be 1..1000 and scale in (0.05, 1]\n");
    return 2;
  }
  const vltest::StereoSequence s = vltest::OpenStereoSequence(name, frames, scale);
  if (!s.pair.ok) {
    std::fprintf(stderr, "the %s pair is not installed (opencv-doc / python3-skimage)\n", name.c_str());
    return 1;
  }
  if (!s.ok) {
    std::fprintf(stderr, "the views are too narrow for %d frames panning %d px\n", frames, s.step);
    return 1;
  }
  mkdir(dir.c_str(), 0755);
  const std::vector<u8> calib = vltest::StereoSequenceCalibration(s);
  char info[64];
  const int n = std::snprintf(info, sizeof info, "%d %d %d\n", s.crop.width, s.crop.height, frames);
  if (calib.empty() || !WriteFile(dir + "/calib.bin", calib.data(), calib.size()) ||
      !WriteFile(dir + "/sequence.txt", info, static_cast<size_t>(n))) {
    std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
    return 1;
  }
  for (int i = 0; i < frames; ++i) {
    cv::Mat main, aux, truth, t16;
    vltest::StereoSequenceFrame(s, i, &main, &aux, &truth);
    cv::Mat known = truth == truth;  // NaN compares unequal
    truth.convertTo(t16, CV_16U, 256.0);
    t16.setTo(0, ~known);
    char num[16];
    std::snprintf(num, sizeof num, "%03d", i);
    if (!WriteNv21(dir + "/main_" + num + ".nv21", main) || !WriteNv21(dir + "/aux_" + num + ".nv21", aux) ||
        !cv::imwrite(dir + "/truth_" + num + ".png", t16)) {
      std::fprintf(stderr, "cannot write frame %d into %s\n", i, dir.c_str());
      return 1;
    }
  }
  std::printf("%s: %d frame pairs of %d x %d in %s\n", name.c_str(), frames, s.crop.width, s.crop.height, dir.c_str());
  return 0;
}
