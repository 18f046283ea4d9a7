#include "face/face_pattern.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace facetab {

namespace {

// Shapes in pattern units (the window spans -0.5 .. 0.5), y downward.
struct Shape {
  float cx, cy, ax, ay;  // ellipse centre and half axes
  cv::Scalar colour;
};

}  // namespace

void DrawFacePattern(cv::Mat& bgr, cv::Point2f centre, float size, float angleDeg, PatternPose pose) {
  const cv::Scalar skin(118, 158, 218), hair(34, 44, 62), dark(28, 28, 36), shade(88, 118, 170), lips(52, 50, 140);
  std::vector<Shape> shapes;
  if (pose == kPatternFrontal) {
    shapes = {{0.0f, -0.30f, 0.47f, 0.30f, hair},  {0.0f, 0.06f, 0.42f, 0.50f, skin},
              {-0.18f, -0.17f, 0.10f, 0.025f, dark}, {0.18f, -0.17f, 0.10f, 0.025f, dark},
              {-0.17f, -0.07f, 0.085f, 0.05f, dark}, {0.17f, -0.07f, 0.085f, 0.05f, dark},
              {0.0f, 0.09f, 0.05f, 0.11f, shade},   {0.0f, 0.28f, 0.16f, 0.05f, lips}};
  } else {
    shapes = {{0.08f, -0.30f, 0.42f, 0.30f, hair},  {0.02f, 0.06f, 0.36f, 0.50f, skin},
              {-0.30f, 0.06f, 0.08f, 0.10f, skin},  {-0.14f, -0.17f, 0.09f, 0.025f, dark},
              {-0.14f, -0.07f, 0.075f, 0.05f, dark}, {0.16f, -0.02f, 0.07f, 0.12f, shade},
              {-0.16f, 0.28f, 0.11f, 0.045f, lips}};
  }
  const float a = angleDeg * static_cast<float>(CV_PI) / 180.0f;
  // Counter-clockwise as viewed with y downward: x' = x cos + y sin, y' = -x sin + y cos.
  const float c = std::cos(a), s = std::sin(a);
  constexpr int kShift = 4;  // sub-pixel bits of the drawing calls
  const float unit = static_cast<float>(1 << kShift);
  for (const Shape& sh : shapes) {
    const float px = sh.cx * size, py = sh.cy * size;
    const float rx = px * c + py * s, ry = -px * s + py * c;
    const cv::Point p(cvRound((centre.x + rx) * unit), cvRound((centre.y + ry) * unit));
    const cv::Size ax(std::max(1, cvRound(sh.ax * size * unit)), std::max(1, cvRound(sh.ay * size * unit)));
    cv::ellipse(bgr, p, ax, -angleDeg, 0, 360, sh.colour, cv::FILLED, cv::LINE_AA, kShift);
  }
}

}  // namespace facetab
