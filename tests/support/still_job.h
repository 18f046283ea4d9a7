// The still job's disparity half through the exports, for tests and tools
// that link the whole library: the calibration container of a rectified
// camera pair, one disparity calculation on two BGR pictures, and the map a
// "PMPD" blob carries.
#ifndef VORLUNE_TESTS_SUPPORT_STILL_JOB_H
#define VORLUNE_TESTS_SUPPORT_STILL_JOB_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "api/disparity_blob.h"
#include "calib/calib_blob.h"
#include "support/still_frames.h"
#include "vorlune.h"

namespace vltest {

// The 2048-byte container of two equal w x h cameras side by side: focal
// length from the field of view, principal point at the centre, no
// rotation and no lens distortion, a baseline along x.
inline std::vector<u8> RectifiedPairContainer(int w, int h, double fovDeg) {
  const double f = 0.5 * std::max(w, h) / std::tan(fovDeg * M_PI / 360.0);
  std::vector<f64> r(32, 0.0);
  for (int c = 0; c < 2; ++c) {
    r[10 * c] = r[10 * c + 1] = f;
    r[10 * c + 2] = 0.5 * w;
    r[10 * c + 3] = 0.5 * h;
    r[10 * c + 8] = 100.0 * w;
    r[10 * c + 9] = 100.0 * h;
  }
  r[26] = -10.0;
  std::vector<u8> raw(256), blob(CALI_CONTAINER_SIZE);
  std::memcpy(raw.data(), r.data(), 256);
  if (CaliContainer_WriteOne(CALI_TYPE_C1, raw.data(), 256, blob.data()) != VL_OK) blob.clear();
  return blob;
}

// The map of a blob, top row first (empty for a blob that does not unpack).
inline cv::Mat BlobMap(const std::vector<u8>& blob) {
  const u32 n = DisparityBlob_GetDataSize(blob.data(), static_cast<i32>(blob.size()));
  if (n < 28) return cv::Mat();
  std::vector<u8> rec(n);
  if (DisparityBlob_Unpack(blob.data(), static_cast<i32>(blob.size()), rec.data(), static_cast<i32>(n)) != VL_OK)
    return cv::Mat();
  u32 w, h, rowBytes, count;
  std::memcpy(&w, rec.data() + 4, 4);
  std::memcpy(&h, rec.data() + 8, 4);
  std::memcpy(&rowBytes, rec.data() + 12, 4);
  std::memcpy(&count, rec.data() + 16, 4);
  if (28 + 20 * static_cast<size_t>(count) + static_cast<size_t>(h) * rowBytes > n) return cv::Mat();
  return cv::Mat(static_cast<int>(h), static_cast<int>(w), CV_8UC1, rec.data() + 28 + 20 * count, rowBytes).clone();
}

// One disparity calculation on a fresh handle (the calibration container
// given, or the rectified pair's; NV21 frames of the pictures cut to even
// sizes; the face detector asked to run); *blob receives the "PMPD" blob.
// `prepare` is called with the handle after Init. The status of the first
// export that fails, else VL_OK.
template <typename Prepare>
i32 RunStillDisparity(const cv::Mat& left, const cv::Mat& right, double fovDeg, std::vector<u8>* blob,
                      Prepare prepare, const std::vector<u8>* container = nullptr) {
  NvFrame m = NvFromBgr(left), x = NvFromBgr(right);
  const int w = m.frame.iWidth, h = m.frame.iHeight;
  void* handle = nullptr;
  i32 rc = QTX_VLIM_Init_W(&handle, 1);
  if (rc != VL_OK) return rc;
  prepare(handle);
  std::vector<u8> calib = container ? *container : RectifiedPairContainer(w, h, fovDeg);
  DataBlob d{calib.data(), static_cast<u32>(calib.size())};
  const i32 info[4] = {w, h, w, h};
  FaceRequest request{0, static_cast<f32>(fovDeg), nullptr, nullptr, 1};
  rc = QTX_VLIM_SetCaliData_W(handle, &d);
  if (rc == VL_OK) rc = QTX_VLIM_SetCameraImageInfo_W(handle, info);
  if (rc == VL_OK) rc = QTX_VLIM_CalcDisparityData_W(handle, &m.frame, &x.frame, &request);
  i32 size = 0;
  if (rc == VL_OK) rc = QTX_VLIM_GetDisparityDataSize_W(handle, &size);
  if (rc == VL_OK) {
    blob->assign(static_cast<size_t>(size), 0);
    rc = QTX_VLIM_GetDisparityData_W(handle, blob->data());
  }
  QTX_VLIM_Uninit_W(&handle);
  return rc;
}

inline i32 RunStillDisparity(const cv::Mat& left, const cv::Mat& right, double fovDeg, std::vector<u8>* blob) {
  return RunStillDisparity(left, right, fovDeg, blob, [](void*) {});
}

}  // namespace vltest

#endif
