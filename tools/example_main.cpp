// Example program: the still-image job of a camera application on one stereo
// pair, written against the public header alone (vorlune.h and the blob
// layouts it documents), as an application is. It opens a still handle,
// hands it a calibration container it writes itself, turns the two
// pictures into NV21 main and auxiliary frames, computes the disparity,
// takes the "PMPD" blob, reads the map out of it and renders the refocused
// main picture with the focus on the nearest object, then writes
//
//   out/refocused.png     the refocused picture
//   out/disparity.png     the disparity map in false colour (warm = near)
//   out/side_by_side.png  input, refocused picture and disparity side by side
//
// (the files of an earlier run are removed first).
//
//   vorlune_example [left-image right-image [field-of-view-degrees]]
//
// Without images it uses the aloe pair of the opencv-doc package. The pair
// must be rectified (rows of one scene point on one line, as the aloe pair
// is): the calibration describes two equal cameras side by side with the
// given field of view (default 60 degrees), and the library's image-based
// rectification does the rest. Pictures must be at least 64 x 64 pixels.
//
// The library's engine logs one line per step; with VORLUNE_LOG_STEPS=1 in
// the environment it writes them to standard error, each with the time
// since the previous one:
//
//   VORLUNE_LOG_STEPS=1 vorlune_example
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vorlune.h"

namespace {

const char kAloeDir[] = "/usr/share/doc/opencv-doc/examples/data/";
const char* const kOutputs[] = {"out/refocused.png", "out/disparity.png", "out/side_by_side.png"};
constexpr int kMinSide = 64;

const char* StatusName(int32_t rc) {
  switch (rc) {
    case VL_OK: return "VL_OK";
    case VL_NO_ENGINE: return "VL_NO_ENGINE (no engine, or nothing to do)";
    case VL_BAD_ARG: return "VL_BAD_ARG (bad argument)";
    case VL_UNSUPPORTED: return "VL_UNSUPPORTED (unsupported value, size or mode)";
    case VL_NO_MEMORY: return "VL_NO_MEMORY (out of memory)";
    case VL_MISSING_INPUT: return "VL_MISSING_INPUT (a required earlier result is missing)";
    case VL_TIME_BUDGET: return "VL_TIME_BUDGET (time budget exceeded)";
    default: return "a code of the calibration parser";
  }
}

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

void PutBe16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The 2048-byte calibration container (layout in vorlune.h) of two equal
// w x h cameras side by side: focal length from the field of view,
// principal point at the centre, no rotation, no lens distortion, the
// auxiliary camera to the right of the main one.
std::vector<uint8_t> RectifiedPairCalibration(int w, int h, double fovDeg) {
  const double f = 0.5 * std::max(w, h) / std::tan(fovDeg * M_PI / 360.0);
  double rec[32] = {};
  for (int cam = 0; cam < 2; ++cam) {
    double* c = rec + 10 * cam;
    c[0] = c[1] = f;
    c[2] = 0.5 * w;
    c[3] = 0.5 * h;
    c[8] = 100.0 * w;
    c[9] = 100.0 * h;
  }
  rec[26] = -10.0;  // baseline along x
  uint8_t bytes[sizeof rec];
  for (int i = 0; i < 32; ++i) {  // little-endian doubles
    uint64_t u;
    std::memcpy(&u, &rec[i], 8);
    for (int b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<uint8_t>(u >> (8 * b));
  }
  std::vector<uint8_t> W(2048, 0), blob(2048);
  std::memcpy(W.data(), bytes, sizeof bytes);
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  PutBe16(&W[2024], 0xFFC1);
  PutBe16(&W[2026], 0);
  PutBe16(&W[2028], sizeof bytes);
  PutBe16(&W[2030], sum & 0xFFFF);
  W[2037] = 0;
  PutBe16(&W[2038], 1);
  std::fill(W.begin() + 2040, W.end(), 0xFF);
  std::reverse_copy(W.begin(), W.end(), blob.begin());
  return blob;
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The disparity map of a "PMPD" blob (layout in vorlune.h), top row first;
// empty when the blob does not hold one.
cv::Mat MapOfBlob(const std::vector<uint8_t>& blob) {
  if (blob.size() < 24) return cv::Mat();
  const uint32_t n = Le32(&blob[16]), off = Le32(&blob[20]);
  if (n < 51200 || off + 57600ull + (n - 51200) > blob.size()) return cv::Mat();
  std::vector<uint8_t> rec(n);
  for (uint32_t i = 0; i < n; ++i)
    rec[i] = i < 51200 ? blob[off + 1152 * (i / 1024) + i % 1024] : blob[off + 57600 + (i - 51200)];
  const uint32_t w = Le32(&rec[4]), h = Le32(&rec[8]), rowBytes = Le32(&rec[12]), regions = Le32(&rec[16]);
  const uint64_t start = 28 + 20ull * regions;
  if (w == 0 || h == 0 || rowBytes < w || start + static_cast<uint64_t>(h) * rowBytes > n) return cv::Mat();
  cv::Mat map(static_cast<int>(h), static_cast<int>(w), CV_8UC1);
  for (uint32_t y = 0; y < h; ++y) std::memcpy(map.ptr(static_cast<int>(h - 1 - y)), &rec[start + y * rowBytes], w);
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

int Fail(const char* what, int32_t rc) {
  std::fprintf(stderr, "%s failed: %d, %s\n", what, rc, StatusName(rc));
  return 1;
}

int Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [left-image right-image [field-of-view-degrees]]\n"
               "  without images: the aloe pair of opencv-doc (%s)\n"
               "  VORLUNE_LOG_STEPS=1 writes the library's step lines with their times to standard error\n",
               self, kAloeDir);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 || argc > 4) return Usage(argv[0]);
  const std::string leftPath = argc > 2 ? argv[1] : std::string(kAloeDir) + "aloeL.jpg";
  const std::string rightPath = argc > 2 ? argv[2] : std::string(kAloeDir) + "aloeR.jpg";
  double fov = 60.0;
  if (argc > 3) {
    char* end = nullptr;
    fov = std::strtod(argv[3], &end);
    if (end == argv[3] || *end != '\0' || !(fov > 1.0 && fov < 179.0)) {
      std::fprintf(stderr, "field of view \"%s\": give degrees between 1 and 179\n", argv[3]);
      return 2;
    }
  }
  cv::Mat left, right;
  bool unread = false;
  for (const auto& p : {std::make_pair(&leftPath, &left), std::make_pair(&rightPath, &right)}) {
    struct stat st;
    if (stat(p.first->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "cannot read the picture %s: no such file\n", p.first->c_str());
      unread = true;
      continue;
    }
    *p.second = cv::imread(*p.first, cv::IMREAD_COLOR);
    if (p.second->empty()) {
      std::fprintf(stderr, "cannot read the picture %s: not an image OpenCV decodes\n", p.first->c_str());
      unread = true;
    }
  }
  if (unread) return 1;
  if (left.size() != right.size()) {
    std::fprintf(stderr, "the two pictures differ in size: %s is %dx%d, %s is %dx%d\n", leftPath.c_str(), left.cols,
                 left.rows, rightPath.c_str(), right.cols, right.rows);
    return 1;
  }
  if (left.cols < kMinSide || left.rows < kMinSide) {
    std::fprintf(stderr, "the pictures are %dx%d; they must be at least %dx%d pixels\n", left.cols, left.rows,
                 kMinSide, kMinSide);
    return 1;
  }
  // NV21 frames have even sides.
  const int w = left.cols & ~1, h = left.rows & ~1;
  left = left(cv::Rect(0, 0, w, h)).clone();
  right = right(cv::Rect(0, 0, w, h)).clone();
  // No picture of an earlier run may pass for this run's.
  mkdir("out", 0755);
  for (const char* f : kOutputs) std::remove(f);
  std::printf("pair      %s, %s: %dx%d, field of view %.0f degrees\n", leftPath.c_str(), rightPath.c_str(), w, h,
              fov);

  auto t = std::chrono::steady_clock::now();
  Nv21 main = ToNv21(left), aux = ToNv21(right);
  std::printf("NV21      main and auxiliary frames          %8.1f ms\n", Ms(t));

  t = std::chrono::steady_clock::now();
  void* handle = nullptr;
  int32_t rc = QTX_VLIM_Init_W(&handle, 1);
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
  if ((rc = QTX_VLIM_GetDisparityDataSize_W(handle, &size)) != VL_OK)
    return Fail("QTX_VLIM_GetDisparityDataSize_W", rc);
  std::vector<uint8_t> pmpd(static_cast<size_t>(size));
  if ((rc = QTX_VLIM_GetDisparityData_W(handle, pmpd.data())) != VL_OK)
    return Fail("QTX_VLIM_GetDisparityData_W", rc);
  std::printf("blob      \"PMPD\", %d bytes                   %8.1f ms\n", size, Ms(t));

  const cv::Mat map = MapOfBlob(pmpd);
  if (map.empty()) {
    std::fprintf(stderr, "the blob holds no disparity map\n");
    return 1;
  }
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
  const cv::Mat* images[] = {&refocused, &colour, &side};
  for (int i = 0; i < 3; ++i)
    if (!cv::imwrite(kOutputs[i], *images[i])) {
      std::fprintf(stderr, "cannot write %s\n", kOutputs[i]);
      return 1;
    }
  std::printf("wrote     out/refocused.png, out/disparity.png (%dx%d), out/side_by_side.png\n", map.cols, map.rows);
  return 0;
}
