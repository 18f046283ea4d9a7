// Writes the calibration blob of a real stereo rig for the depth engine's
// tests: the intrinsics of opencv-doc's intrinsics.yml (M1, D1, M2, D2, tangential
// terms 0) and the rotation and translation that cv::stereoCalibrate finds
// with those intrinsics fixed on the chessboard pairs left01..14 /
// right01..14, as one 32-value record in a 2048-byte container.
//
//   vorlune_depth_rig_blob [data dir] [out]
//   defaults: /usr/share/doc/opencv-doc/examples/data/ tests/data/depth/rig_blob.bin
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calib/calib_blob.h"

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/usr/share/doc/opencv-doc/examples/data/";
  const std::string out = argc > 2 ? argv[2] : "tests/data/depth/rig_blob.bin";
  cv::FileStorage fs(dir + "intrinsics.yml", cv::FileStorage::READ);
  if (!fs.isOpened()) {
    std::fprintf(stderr, "no %sintrinsics.yml\n", dir.c_str());
    return 1;
  }
  cv::Mat M1, D1, M2, D2;
  fs["M1"] >> M1;
  fs["D1"] >> D1;
  fs["M2"] >> M2;
  fs["D2"] >> D2;
  const cv::Size board(9, 6);
  std::vector<cv::Point3f> grid;
  for (int r = 0; r < board.height; ++r)
    for (int c = 0; c < board.width; ++c) grid.emplace_back(static_cast<float>(c), static_cast<float>(r), 0.0f);
  std::vector<std::vector<cv::Point3f>> objects;
  std::vector<std::vector<cv::Point2f>> left, right;
  cv::Size size;
  for (int i = 1; i <= 14; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "%02d.jpg", i);
    const cv::Mat l = cv::imread(dir + "left" + name, cv::IMREAD_GRAYSCALE);
    const cv::Mat r = cv::imread(dir + "right" + name, cv::IMREAD_GRAYSCALE);
    if (l.empty() || r.empty()) continue;
    std::vector<cv::Point2f> cl, cr;
    if (!cv::findChessboardCorners(l, board, cl) || !cv::findChessboardCorners(r, board, cr)) continue;
    const cv::TermCriteria t(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01);
    cv::cornerSubPix(l, cl, cv::Size(11, 11), cv::Size(-1, -1), t);
    cv::cornerSubPix(r, cr, cv::Size(11, 11), cv::Size(-1, -1), t);
    // The board looks the same turned by half a turn: when the two views
    // number it from opposite corners, renumber the right one.
    const double same = cv::norm(cl.front() - cr.front()) + cv::norm(cl.back() - cr.back());
    const double turned = cv::norm(cl.front() - cr.back()) + cv::norm(cl.back() - cr.front());
    if (turned < same) std::reverse(cr.begin(), cr.end());
    objects.push_back(grid);
    left.push_back(cl);
    right.push_back(cr);
    size = l.size();
  }
  if (objects.size() < 3) {
    std::fprintf(stderr, "too few chessboard pairs (%zu)\n", objects.size());
    return 1;
  }
  cv::Mat R, T, E, F;
  const double rms = cv::stereoCalibrate(objects, left, right, M1, D1, M2, D2, size, R, T, E, F,
                                         cv::CALIB_FIX_INTRINSIC | cv::CALIB_ZERO_TANGENT_DIST);
  cv::Mat rv;
  cv::Rodrigues(R, rv);
  // The record: per camera fx, fy, cx, cy, skew, k1, k2, k3, width x 100,
  // height x 100; the rotation vector, three Euler angles (not read), the
  // translation, three zeros.
  std::vector<double> rec(32, 0.0);
  const cv::Mat* Ms[2] = {&M1, &M2};
  const cv::Mat* Ds[2] = {&D1, &D2};
  for (int c = 0; c < 2; ++c) {
    double* v = rec.data() + 10 * c;
    v[0] = Ms[c]->at<double>(0, 0);
    v[1] = Ms[c]->at<double>(1, 1);
    v[2] = Ms[c]->at<double>(0, 2);
    v[3] = Ms[c]->at<double>(1, 2);
    v[5] = Ds[c]->at<double>(0, 0);
    v[6] = Ds[c]->at<double>(0, 1);
    v[7] = Ds[c]->total() > 4 ? Ds[c]->at<double>(0, 4) : 0.0;
    v[8] = size.width * 100.0;
    v[9] = size.height * 100.0;
  }
  for (int i = 0; i < 3; ++i) {
    rec[20 + i] = rv.at<double>(i);
    rec[26 + i] = T.at<double>(i);
  }
  std::vector<u8> raw(256), blob(CALI_CONTAINER_SIZE);
  std::memcpy(raw.data(), rec.data(), 256);
  if (CaliContainer_WriteOne(CALI_TYPE_C1, raw.data(), 256, blob.data()) != VL_OK) return 1;
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f || std::fwrite(blob.data(), 1, blob.size(), f) != blob.size()) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::fclose(f);
  std::printf("%zu pairs, rms %.4f px, rotation (%.6f %.6f %.6f), translation (%.6f %.6f %.6f) -> %s\n",
              objects.size(), rms, rv.at<double>(0), rv.at<double>(1), rv.at<double>(2), T.at<double>(0),
              T.at<double>(1), T.at<double>(2), out.c_str());
  return 0;
}
