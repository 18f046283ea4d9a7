// Stereo pairs with known correspondences for the rectification tests: the
// opencv-doc aloe pair with its ground-truth disparities, a pair rendered
// from textured layers at known disparities, and the turn and shift of a
// second camera mounted slightly wrong.
#ifndef VORLUNE_TESTS_SUPPORT_STEREO_SCENES_H
#define VORLUNE_TESTS_SUPPORT_STEREO_SCENES_H

#include <opencv2/core.hpp>

#include <vector>

namespace vltest {

// One true correspondence: the view-1 pixel and its match in the view-2 image
// as it was rendered (before any disturbance).
struct TrueMatch {
  cv::Point2d p1, p2;
};

// A grey pair (8-bit, equal sizes) and the true matches of view-1 pixels on
// a grid of the given stride.
struct StereoScene {
  cv::Mat view1, view2;
  std::vector<TrueMatch> matches;
  bool Empty() const { return view1.empty(); }
};

// The aloe pair of the opencv-doc samples at half size (640 x 554): view-1
// pixel (x, y) with ground-truth disparity d matches (x - d, y); pixels of
// unknown disparity have no match. Empty when the samples are not installed.
StereoScene AloeHalfScene(int stride = 2);

// A w x h pair of three textured layers (opencv-doc images): a background at
// disparity 12, a rectangle at 30 and an ellipse at 52, each seen by view 2
// moved left by its disparity, nearer layers hiding farther ones. Matches of
// view-1 pixels that view 2 does not see are left out. Empty when the
// samples are not installed.
StereoScene LayeredScene(int w = 640, int h = 480, int stride = 2);

// The view-2 disturbance of a camera turned by `degrees` about the image
// centre, scaled by `zoom` about it and moved `down` pixels down:
// image(p) of the result = view(D^-1 p), D as a 3 x 3 matrix.
cv::Matx33d TurnMatrix(cv::Size size, double degrees, double down, double zoom = 1.0);
// view warped by D (bilinear, reflected border).
cv::Mat Disturb(const cv::Mat& view, const cv::Matx33d& D);

}  // namespace vltest

#endif
