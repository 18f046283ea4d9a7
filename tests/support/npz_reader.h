// A reader of the float arrays in a NumPy .npz archive (a zip of .npy files,
// stored or deflated), for the reference disparities of the test data.
#ifndef VORLUNE_TESTS_SUPPORT_NPZ_READER_H
#define VORLUNE_TESTS_SUPPORT_NPZ_READER_H

#include <opencv2/core.hpp>

#include <string>

namespace vltest {

// The first array of the archive as a 2-D CV_32F matrix (little-endian f4 or
// f8, C order); empty when the file is missing or holds something else.
cv::Mat ReadNpzFloat2D(const std::string& path);

// The motorcycle pair of python3-skimage's data and its disparities (inf:
// unknown), grey views; empty when the package is not installed.
struct MotorcyclePair {
  bool ok = false;
  cv::Mat left, right;  // BGR
  cv::Mat disp;         // CV_32F, left-view disparities
};
MotorcyclePair LoadMotorcyclePair();

}  // namespace vltest

#endif
