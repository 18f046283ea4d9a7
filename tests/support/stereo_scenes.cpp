/*
 * Builds stereo pairs with their true matches, from photographs with ground truth or by
 * compositing textured layers, and warps a view by an affine matrix. Both builders return before
 * the views are filled if an image cannot be read, which leaves the scene empty. Matches refer to
 * the unwarped second view, so a caller that warps it must map them with the same matrix.
 */
#include "support/stereo_scenes.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>

namespace vltest {

namespace {

const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";

}  // namespace

StereoScene AloeHalfScene(int stride) {
  StereoScene s;
  const cv::Mat l = cv::imread(kData + "aloeL.jpg", cv::IMREAD_GRAYSCALE);
  const cv::Mat r = cv::imread(kData + "aloeR.jpg", cv::IMREAD_GRAYSCALE);
  const cv::Mat g = cv::imread(kData + "aloeGT.png", cv::IMREAD_UNCHANGED);
  if (l.empty() || r.empty() || g.empty()) return s;
  // Halves, then clears the lowest bit to keep the sides even: 1282 gives 641, then 640.
  const int w = (l.cols / 2) & ~1, h = (l.rows / 2) & ~1;
  cv::resize(l, s.view1, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  cv::resize(r, s.view2, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  // The ground truth holds full-size disparities in pixels (0: unknown).
  cv::Mat gf, gt;
  // Halving the width halves the disparities too: 61 becomes 30.5.
  g.convertTo(gf, CV_32F, 0.5);
  // Nearest-neighbour sampling keeps unknown zeros from blending with known disparities into false
  // values.
  cv::resize(gf, gt, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
  for (int y = 0; y < h; y += stride)
    for (int x = 0; x < w; x += stride) {
      const float d = gt.at<float>(y, x);
      if (d > 0) s.matches.push_back({{double(x), double(y)}, {x - d, double(y)}});
    }
  return s;
}

StereoScene LayeredScene(int w, int h, int stride) {
  StereoScene s;
  const char* names[3] = {"building.jpg", "fruits.jpg", "baboon.jpg"};
  const int disparity[3] = {12, 30, 52};
  cv::Mat tex[3], mask[3];
  for (int k = 0; k < 3; ++k) {
    const cv::Mat g = cv::imread(kData + names[k], cv::IMREAD_GRAYSCALE);
    if (g.empty()) return s;
    cv::resize(g, tex[k], cv::Size(w, h), 0, 0, cv::INTER_AREA);
    mask[k] = cv::Mat(h, w, CV_8UC1, cv::Scalar(k == 0 ? 255 : 0));
  }
  // At 640 x 480 this is a 300 x 250 rectangle at (90, 50); the ellipse, centred on (440, 330)
  // with half axes 150 and 110, overlaps its lower right corner.
  cv::rectangle(mask[1], cv::Rect(w * 9 / 64, h * 5 / 48, w * 15 / 32, h * 25 / 48), cv::Scalar(255), -1);
  cv::ellipse(mask[2], cv::Point(w * 11 / 16, h * 11 / 16), cv::Size(w * 15 / 64, h * 11 / 48), 0, 0, 360,
              cv::Scalar(255), -1);
  // The nearest layer covering view-1 pixel (x, y).
  auto front = [&](int x, int y) {
    // Disparity grows with the index, so counting down makes the first hit the nearest layer.
    for (int k = 2; k > 0; --k)
      if (x >= 0 && x < w && mask[k].at<uchar>(y, x)) return k;
    return 0;
  };
  // The layer view 2 sees at its pixel (x, y): the nearest one whose surface
  // point there, at view-1 column x + d, lies on it.
  auto seen = [&](int x, int y) {
    for (int k = 2; k > 0; --k) {
      const int xl = x + disparity[k];
      if (xl < w && mask[k].at<uchar>(y, xl)) return k;
    }
    return 0;
  };
  s.view1.create(h, w, CV_8UC1);
  s.view2.create(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s.view1.at<uchar>(y, x) = tex[front(x, y)].at<uchar>(y, x);
      const int k = seen(x, y);
      // Only the background can run past the right edge, where its last column repeats: x = 635
      // reads column 639.
      s.view2.at<uchar>(y, x) = tex[k].at<uchar>(y, std::min(x + disparity[k], w - 1));
    }
  for (int y = 0; y < h; y += stride)
    for (int x = 0; x < w; x += stride) {
      const int k = front(x, y), x2 = x - disparity[k];
      // Background pixel (280, 330) of a 640 x 480 scene lands on column 268, where view 2 sees
      // the ellipse (268 + 52 = 320), so it is dropped.
      if (x2 >= 0 && seen(x2, y) == k) s.matches.push_back({{double(x), double(y)}, {double(x2), double(y)}});
    }
  return s;
}

cv::Matx33d TurnMatrix(cv::Size size, double degrees, double down, double zoom) {
  const cv::Mat R = cv::getRotationMatrix2D(cv::Point2f((size.width - 1) / 2.0f, (size.height - 1) / 2.0f), degrees,
                                            zoom);
  // The shift is added after turn and zoom, so it stays vertical in the output image.
  return cv::Matx33d(R.at<double>(0, 0), R.at<double>(0, 1), R.at<double>(0, 2), R.at<double>(1, 0),
                     R.at<double>(1, 1), R.at<double>(1, 2) + down, 0, 0, 1);
}

cv::Mat Disturb(const cv::Mat& view, const cv::Matx33d& D) {
  cv::Mat out;
  // warpAffine takes the forward matrix and inverts it itself, so D must not be inverted here.
  const cv::Mat A = (cv::Mat_<double>(2, 3) << D(0, 0), D(0, 1), D(0, 2), D(1, 0), D(1, 1), D(1, 2));
  cv::warpAffine(view, out, A, view.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  return out;
}

}  // namespace vltest
