// Frames of every tracker input format from a BGR picture, in exact-size
// planes (rows of `pitch` bytes, the last row included, nothing behind it),
// so that a read past a plane is caught. Used by the tracker's tests and
// its figures tool.
#ifndef VORLUNE_TOOLS_FACE_FACE_FRAMES_H
#define VORLUNE_TOOLS_FACE_FACE_FRAMES_H

#include <opencv2/core.hpp>

#include <vector>

#include "face/face_track.h"

namespace facetab {

// The tracker's fifteen input formats.
const std::vector<u32>& TrackFormats();

struct FormatFrame {
  ImageFrame f{};
  std::vector<std::vector<u8>> planes;
};

// Chroma of 4:2:x layouts is the mean of the pixels each sample covers.
FormatFrame MakeFormatFrame(const cv::Mat& bgr, u32 fmt, int extraPitch = 0);

}  // namespace facetab

#endif
