// Example program: the still-image job of a camera application on one stereo
// pair. It opens a still handle, hands it a calibration for the pair, turns
// the two pictures into NV21 main and auxiliary frames, computes the
// disparity, takes the "PMPD" blob and renders the refocused main picture
// from it with the focus on the nearest object, then writes
//
//   out/refocused.png     the refocused picture
//   out/disparity.png     the disparity map in false colour (warm = near)
//   out/side_by_side.png  input, refocused picture and disparity side by side
//
//   vorlune_example [left-image right-image [field-of-view-degrees]]
//
// Without images it uses the aloe pair of the opencv-doc package. The pair
// must be rectified (rows of one scene point on one line, as the aloe pair
// is): the calibration handed over describes two equal cameras side by side
// with the given field of view (default 60 degrees), and the library's
// image-based rectification does the rest.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calib/calib_blob.h"
#include "vorlune.h"

namespace {

const char kAloeDir[] = "/usr/share/doc/opencv-doc/examples/data/";

struct Nv21 {
  std::vector<uint8_t> luma, chroma;
  ImageFrame f{};
  Nv21(int w, int h) : luma(static_cast<size_t>(w) * h), chroma(static_cast<size_t>(w) * (h / 2)) {
    f.uPixFmt = PIXFMT_NV21;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = luma.data();
    f.pu8Plane[1] = chroma.data();
    f.iPitch[0] = f.iPitch[1] = w;
  }
};

Nv21 ToNv21(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  Nv21 f(w, h);
  std::memcpy(f.luma.data(), i420.data, f.luma.size());
  const uint8_t* u = i420.data + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  for (int i = 0; i < (w / 2) * (h / 2); ++i) {
    f.chroma[2 * i] = v[i];
    f.chroma[2 * i + 1] = u[i];
  }
  return f;
}

cv::Mat ToBgr(const Nv21& f) {
  cv::Mat nv(f.f.iHeight * 3 / 2, f.f.iWidth, CV_8UC1);
  std::memcpy(nv.data, f.luma.data(), f.luma.size());
  std::memcpy(nv.data + f.luma.size(), f.chroma.data(), f.chroma.size());
  cv::Mat bgr;
  cv::cvtColor(nv, bgr, cv::COLOR_YUV2BGR_NV21);
  return bgr;
}

// The 2048-byte calibration container of two equal cameras w x h side by
// side: focal length from the field of view, principal point at the centre,
// no rotation and no lens distortion.
std::vector<uint8_t> RectifiedPairCalibration(int w, int h, double fovDeg) {
  const double f = 0.5 * std::max(w, h) / std::tan(fovDeg * M_PI / 360.0);
  std::vector<double> r(32, 0.0);
  for (int cam = 0; cam < 2; ++cam) {
    double* c = r.data() + 10 * cam;
    c[0] = c[1] = f;
    c[2] = 0.5 * w;
    c[3] = 0.5 * h;
    c[8] = 100.0 * w;  // sizes in the container's x100 form
    c[9] = 100.0 * h;
  }
  r[26] = -10.0;  // baseline along x
  std::vector<uint8_t> raw(256), blob(CALI_CONTAINER_SIZE);
  std::memcpy(raw.data(), r.data(), raw.size());
  if (CaliContainer_WriteOne(CALI_TYPE_C1, raw.data(), static_cast<i32>(raw.size()), blob.data()) != 0) blob.clear();
  return blob;
}

// The disparity map inside a "PMPD" blob: the record's map rows are stored
// bottom row first.
cv::Mat MapOfBlob(const std::vector<uint8_t>& blob) {
  uint32_t n, off, w, h, rowBytes, regions;
  std::memcpy(&n, blob.data() + 16, 4);
  std::memcpy(&off, blob.data() + 20, 4);
  std::vector<uint8_t> rec(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t k = i / 1024;
    rec[i] = k < 50 ? blob[off + 1152 * k + i % 1024] : blob[off + 57600 + (i - 51200)];
  }
  std::memcpy(&w, rec.data() + 4, 4);
  std::memcpy(&h, rec.data() + 8, 4);
  std::memcpy(&rowBytes, rec.data() + 12, 4);
  std::memcpy(&regions, rec.data() + 16, 4);
  cv::Mat map(static_cast<int>(h), static_cast<int>(w), CV_8UC1);
  const uint8_t* rows = rec.data() + 28 + 20 * regions;
  for (uint32_t y = 0; y < h; ++y) std::memcpy(map.ptr(static_cast<int>(h - 1 - y)), rows + y * rowBytes, w);
  return map;
}

// The centre of the largest region among the nearest 8 % of the map (the
// map holds 255 at the far end), in picture coordinates.
cv::Point NearestObject(const cv::Mat& map, int w, int h) {
  cv::Mat smooth;
  cv::medianBlur(map, smooth, 5);
  int hist[256] = {0};
  for (int y = 0; y < smooth.rows; ++y)
    for (int x = 0; x < smooth.cols; ++x) ++hist[smooth.at<uint8_t>(y, x)];
  int t = 1, count = 0;
  while (t < 255 && count + hist[t] < static_cast<int>(smooth.total() * 8 / 100)) count += hist[t++];
  cv::Mat near = (smooth >= 1) & (smooth <= t), labels, stats, centres;
  const int n = cv::connectedComponentsWithStats(near, labels, stats, centres);
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (best == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
  if (best == 0) return cv::Point(w / 2, h / 2);
  // A pixel of the region itself, the one nearest its centre.
  const cv::Point2d c(centres.at<double>(best, 0), centres.at<double>(best, 1));
  cv::Point pick(static_cast<int>(c.x), static_cast<int>(c.y));
  double bestD = 1e18;
  for (int y = 0; y < labels.rows; ++y)
    for (int x = 0; x < labels.cols; ++x)
      if (labels.at<int>(y, x) == best) {
        const double d = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
        if (d < bestD) {
          bestD = d;
          pick = cv::Point(x, y);
        }
      }
  return cv::Point(pick.x * w / map.cols, pick.y * h / map.rows);
}

double Ms(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

int Fail(const char* what, int rc) {
  std::fprintf(stderr, "%s failed (%d)\n", what, rc);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string leftPath = argc > 2 ? argv[1] : std::string(kAloeDir) + "aloeL.jpg";
  const std::string rightPath = argc > 2 ? argv[2] : std::string(kAloeDir) + "aloeR.jpg";
  const double fov = argc > 3 ? std::atof(argv[3]) : 60.0;
  cv::Mat left = cv::imread(leftPath, cv::IMREAD_COLOR), right = cv::imread(rightPath, cv::IMREAD_COLOR);
  if (left.empty() || right.empty()) {
    std::fprintf(stderr, "cannot read %s and %s\n", leftPath.c_str(), rightPath.c_str());
    return 1;
  }
  if (left.size() != right.size()) {
    std::fprintf(stderr, "the two pictures differ in size\n");
    return 1;
  }
  const int w = left.cols & ~1, h = left.rows & ~1;
  if (w < 64 || h < 64 || !(fov > 1.0 && fov < 179.0)) {
    std::fprintf(stderr, "pictures too small or field of view out of range\n");
    return 1;
  }
  left = left(cv::Rect(0, 0, w, h)).clone();
  right = right(cv::Rect(0, 0, w, h)).clone();
  std::printf("pair      %s, %s: %dx%d, field of view %.0f degrees\n", leftPath.c_str(), rightPath.c_str(), w, h,
              fov);

  auto t = std::chrono::steady_clock::now();
  Nv21 main = ToNv21(left), aux = ToNv21(right);
  std::printf("NV21      main and auxiliary frames          %8.1f ms\n", Ms(t));

  t = std::chrono::steady_clock::now();
  void* handle = nullptr;
  int rc = QTX_VLIM_Init_W(&handle, 1);
  if (rc != VL_OK) return Fail("QTX_VLIM_Init_W", rc);
  std::vector<uint8_t> calib = RectifiedPairCalibration(w, h, fov);
  DataBlob blob{calib.data(), static_cast<uint32_t>(calib.size())};
  const int32_t info[4] = {w, h, w, h};
  if ((rc = QTX_VLIM_SetCaliData_W(handle, &blob)) != VL_OK) return Fail("QTX_VLIM_SetCaliData_W", rc);
  if ((rc = QTX_VLIM_SetCameraImageInfo_W(handle, info)) != VL_OK) return Fail("QTX_VLIM_SetCameraImageInfo_W", rc);
  std::printf("handle    opened, calibration set              %8.1f ms\n", Ms(t));

  t = std::chrono::steady_clock::now();
  // A face count of 1 asks the handle to run its own face detector on the
  // main frame, as a camera application does.
  FaceRequest request{0, static_cast<float>(fov), nullptr, nullptr, 1};
  if ((rc = QTX_VLIM_CalcDisparityData_W(handle, &main.f, &aux.f, &request)) != VL_OK)
    return Fail("QTX_VLIM_CalcDisparityData_W", rc);
  std::printf("disparity QTX_VLIM_CalcDisparityData_W         %8.1f ms\n", Ms(t));

  t = std::chrono::steady_clock::now();
  int32_t size = 0;
  if ((rc = QTX_VLIM_GetDisparityDataSize_W(handle, &size)) != VL_OK) return Fail("GetDisparityDataSize", rc);
  std::vector<uint8_t> pmpd(static_cast<size_t>(size));
  if ((rc = QTX_VLIM_GetDisparityData_W(handle, pmpd.data())) != VL_OK) return Fail("GetDisparityData", rc);
  std::printf("blob      \"PMPD\", %d bytes                   %8.1f ms\n", size, Ms(t));

  const cv::Mat map = MapOfBlob(pmpd);
  const cv::Point focus = NearestObject(map, w, h);
  t = std::chrono::steady_clock::now();
  Nv21 out(w, h);
  RenderParams params{focus.x, focus.y, 80};
  if ((rc = QTX_VLIM_Process_W(handle, pmpd.data(), size, &main.f, &params, &out.f)) != VL_OK)
    return Fail("QTX_VLIM_Process_W", rc);
  std::printf("render    QTX_VLIM_Process_W, focus (%d, %d)  %8.1f ms\n", focus.x, focus.y, Ms(t));
  QTX_VLIM_Uninit_W(&handle);

  const cv::Mat refocused = ToBgr(out);
  cv::Mat colour, near = 255 - map;
  cv::applyColorMap(near, colour, cv::COLORMAP_TURBO);
  colour.setTo(cv::Scalar(0, 0, 0), map == 0);
  cv::Mat colourFull, side;
  cv::resize(colour, colourFull, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
  cv::Mat marked = refocused.clone();
  cv::circle(marked, focus, std::max(4, w / 150), cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
  cv::hconcat(std::vector<cv::Mat>{left, marked, colourFull}, side);
  cv::resize(side, side, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  const bool ok = cv::imwrite("out/refocused.png", refocused) && cv::imwrite("out/disparity.png", colour) &&
                  cv::imwrite("out/side_by_side.png", side);
  if (!ok) {
    std::fprintf(stderr, "cannot write into out/\n");
    return 1;
  }
  std::printf("wrote     out/refocused.png, out/disparity.png (%dx%d), out/side_by_side.png\n", map.cols, map.rows);
  return 0;
}
