// Independent references for the night engine's results, all OpenCV: the
// luma of an NV21 frame, PSNR against a clean frame, and the classic
// align-and-average of a burst (corners of the reference tracked into each
// frame by pyramidal Lucas-Kanade, a RANSAC homography per frame, each frame
// warped onto the reference, the mean of all).
#ifndef VORLUNE_TOOLS_NIGHT_NIGHT_REFERENCE_H
#define VORLUNE_TOOLS_NIGHT_NIGHT_REFERENCE_H

#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace nightref {

// The luma rows of an NV21 (or NV12) buffer of (h * 3 / 2) rows.
inline cv::Mat Luma(const cv::Mat& nv21, int h) { return nv21.rowRange(0, h); }

// PSNR of two 8-bit planes over the part `border` pixels inside the edges.
inline double Psnr(const cv::Mat& a, const cv::Mat& b, int border = 0) {
  const cv::Rect r(border, border, a.cols - 2 * border, a.rows - 2 * border);
  cv::Mat d;
  cv::absdiff(a(r), b(r), d);
  d.convertTo(d, CV_64F);
  const double mse = cv::mean(d.mul(d))[0];
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Mean absolute difference of two 8-bit planes inside r.
inline double Mad(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r) {
  cv::Mat d;
  cv::absdiff(a(r), b(r), d);
  return cv::mean(d)[0];
}

// The frame's homography onto the reference luma (identity when tracking
// finds too few points).
inline cv::Mat HomographyToRef(const cv::Mat& ref, const std::vector<cv::Point2f>& corners, const cv::Mat& frame) {
  std::vector<cv::Point2f> moved;
  std::vector<uchar> status;
  std::vector<float> err;
  cv::calcOpticalFlowPyrLK(ref, frame, corners, moved, status, err, cv::Size(21, 21), 3);
  std::vector<cv::Point2f> a, b;
  for (size_t i = 0; i < corners.size(); ++i)
    if (status[i]) a.push_back(moved[i]), b.push_back(corners[i]);
  if (a.size() < 8) return cv::Mat::eye(3, 3, CV_64F);
  cv::Mat H = cv::findHomography(a, b, cv::RANSAC, 2.0);
  return H.empty() ? cv::Mat::eye(3, 3, CV_64F) : H;
}

// Align-and-average of the lumas onto frame `ref`.
inline cv::Mat AlignAverage(const std::vector<cv::Mat>& lumas, int ref) {
  const cv::Mat& r = lumas[ref];
  std::vector<cv::Point2f> corners;
  cv::goodFeaturesToTrack(r, corners, 1000, 0.01, 8);
  cv::Mat acc = cv::Mat::zeros(r.size(), CV_32F);
  for (size_t k = 0; k < lumas.size(); ++k) {
    cv::Mat warped;
    if (static_cast<int>(k) == ref) {
      warped = r;
    } else {
      const cv::Mat H = HomographyToRef(r, corners, lumas[k]);
      cv::warpPerspective(lumas[k], warped, H, r.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    }
    cv::accumulate(warped, acc);
  }
  cv::Mat out;
  acc.convertTo(out, CV_8U, 1.0 / static_cast<double>(lumas.size()));
  return out;
}

}  // namespace nightref

#endif
