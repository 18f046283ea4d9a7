// The engine's synthetic face pattern: a drawn face (skin-coloured oval,
// hair, brows, eyes, nose and mouth) that the generated detection tables are
// made to find. Drawn at any size, place and in-plane turn into a BGR image.
#ifndef VORLUNE_TOOLS_FACE_PATTERN_H
#define VORLUNE_TOOLS_FACE_PATTERN_H

#include <opencv2/core.hpp>

namespace facetab {

enum PatternPose {
  kPatternFrontal = 0,
  kPatternProfile = 1,  // turned towards the image's left
};

// Draws the pattern into bgr (CV_8UC3) with its window-sized square of side
// `size` centred at `centre`, turned by `angleDeg` counter-clockwise as the
// image is viewed.
void DrawFacePattern(cv::Mat& bgr, cv::Point2f centre, float size, float angleDeg,
                     PatternPose pose = kPatternFrontal);

}  // namespace facetab

#endif
