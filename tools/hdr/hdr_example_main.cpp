// HDR example: two exposures fused through a still handle's HDR export, as a
// camera application calls it.
//
//   vorlune_hdr_example                  bracket made from opencv-doc's building.jpg
//   vorlune_hdr_example photo.jpg        bracket made from a photo of your own
//   vorlune_hdr_example dark.jpg bright.jpg   your own two exposures of one scene
//
// A bracket made from a photo (tools/hdr/hdr_bracket.h, 1280 x 960): linear
// light with the brightest tenth raised 8 times, exposures 1:4, clipped,
// shot and read noise at ISO 400 (bright) and 1600 (dark), the dark frame
// moved by a small homography and a green patch in a different place in
// each frame. It writes
//
//   out/hdr_dark.png, out/hdr_bright.png   the two inputs
//   out/hdr_result.png                     the fused frame
//   out/hdr_side_by_side.png               dark | bright | result
//
// and prints the status and the time of each step.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/disparity_blob.h"
#include "hdr/hdr_bracket.h"
#include "refocus/disparity_record.h"
#include "vorlune.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

ImageFrame Nv21Frame(std::vector<uint8_t>& bytes, int w, int h) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_NV21;
  f.iWidth = w;
  f.iHeight = h;
  f.pu8Plane[0] = bytes.data();
  f.pu8Plane[1] = bytes.data() + static_cast<size_t>(w) * h;
  f.iPitch[0] = f.iPitch[1] = w;
  return f;
}

cv::Mat Bgr(const std::vector<uint8_t>& nv21, int w, int h) {
  cv::Mat yuv(h * 3 / 2, w, CV_8U, const_cast<uint8_t*>(nv21.data())), bgr;
  cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV21);
  return bgr;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int k = 0; k < 4; ++k) v[at + k] = static_cast<uint8_t>(x >> (8 * k));
}

// The export takes the "PMPD" blob of the frame's disparity map; this run has
// no stereo pair, so it hands a flat map (the HDR pass does not use it).
std::vector<uint8_t> FlatDisparityBlob() {
  const uint32_t rows = 30, cols = 40;
  std::vector<uint8_t> r(28 + rows * cols, 128);
  Put32(r, 0, DISPARITY_RECORD_HEADER);
  Put32(r, 4, cols);
  Put32(r, 8, rows);
  Put32(r, 12, cols);
  Put32(r, 16, 0);
  Put32(r, 20, cols / 2);
  Put32(r, 24, rows / 2);
  std::vector<uint8_t> blob(static_cast<size_t>(DisparityBlob_SizeFor(static_cast<int32_t>(r.size()))));
  if (DisparityBlob_Pack(r.data(), static_cast<int32_t>(r.size()), blob.data(), static_cast<uint32_t>(blob.size())) !=
      VL_OK)
    blob.clear();
  return blob;
}

}  // namespace

int main(int argc, char** argv) {
  const auto t0 = Clock::now();
  int w = 1280, h = 960;
  std::vector<uint8_t> dark, bright;
  cv::Mat darkBgr, brightBgr;
  if (argc > 3) {
    std::fprintf(stderr, "usage: %s [photo | dark.jpg bright.jpg]\n", argv[0]);
    return 2;
  }
  if (argc == 3) {
    cv::Mat d = cv::imread(argv[1], cv::IMREAD_COLOR), b = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (d.empty() || b.empty()) {
      std::fprintf(stderr, "cannot read %s\n", d.empty() ? argv[1] : argv[2]);
      return 2;
    }
    w = std::min(d.cols, b.cols) & ~1;
    h = std::min(d.rows, b.rows) & ~1;
    if (w < 144 || h < 144) {
      std::fprintf(stderr, "the exposures must be at least 144 x 144 pixels\n");
      return 2;
    }
    darkBgr = d(cv::Rect(0, 0, w, h)).clone();
    brightBgr = b(cv::Rect(0, 0, w, h)).clone();
    dark = bracket::ToNv21(darkBgr);
    bright = bracket::ToNv21(brightBgr);
  } else {
    const std::string photo = argc == 2 ? argv[1] : "/usr/share/doc/opencv-doc/examples/data/building.jpg";
    if (cv::imread(photo, cv::IMREAD_COLOR).empty()) {
      std::fprintf(stderr, "cannot read %s (package opencv-doc for the default photo)\n", photo.c_str());
      return 2;
    }
    bracket::Bracket br = bracket::Make(photo, w, h, true);
    dark = br.dark;
    bright = br.bright;
    darkBgr = br.darkBgr;
    brightBgr = br.brightBgr;
  }
  const auto t1 = Clock::now();

  void* handle = nullptr;
  if (QTX_VLIM_Init_W(&handle, 2) != VL_OK) {
    std::fprintf(stderr, "the still handle cannot be opened\n");
    return 1;
  }
  const auto t2 = Clock::now();
  HdrParam param{};
  int32_t rc = QTX_VLIM_GetDefaultParam_HDR_W(handle, &param);
  const auto t3 = Clock::now();
  const std::vector<uint8_t> blob = FlatDisparityBlob();
  ImageFrame frames[2] = {Nv21Frame(dark, w, h), Nv21Frame(bright, w, h)};
  std::vector<uint8_t> listBytes(sizeof(FrameList) + sizeof(ImageFrame*));
  FrameList* list = reinterpret_cast<FrameList*>(listBytes.data());
  list->count = 2;
  list->frames[0] = &frames[0];
  list->frames[1] = &frames[1];
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2, 0);
  ImageFrame outFrame = Nv21Frame(out, w, h);
  uint8_t result[16];
  double passMs[2] = {0, 0};
  for (int run = 0; run < 2 && rc == VL_OK; ++run) {
    const auto a = Clock::now();
    rc = QTX_VLIM_HDRProcess_W(handle, list, blob.data(), static_cast<int32_t>(blob.size()), &param, nullptr,
                               &outFrame, result);
    passMs[run] = Ms(a, Clock::now());
  }
  const auto t4 = Clock::now();
  QTX_VLIM_Uninit_W(&handle);
  const auto t5 = Clock::now();

  mkdir("out", 0755);
  // No picture of an earlier run stays beside this run's inputs.
  std::remove("out/hdr_result.png");
  std::remove("out/hdr_side_by_side.png");
  cv::imwrite("out/hdr_dark.png", darkBgr);
  cv::imwrite("out/hdr_bright.png", brightBgr);
  std::printf("HDR run: two NV21 exposures of %d x %d, defaults %d, %d, %d, %d, status %d\n", w, h, param.lToneLength,
              param.lBrightness, param.lToneSaturation, param.lCurveHighlight, rc);
  if (rc != VL_OK) {
    std::fprintf(stderr, "the HDR pass failed with status %d\n", rc);
    return 1;
  }
  const cv::Mat resultBgr = Bgr(out, w, h);
  cv::imwrite("out/hdr_result.png", resultBgr);
  cv::Mat side;
  cv::hconcat(std::vector<cv::Mat>{darkBgr, brightBgr, resultBgr}, side);
  cv::imwrite("out/hdr_side_by_side.png", side);
  const auto t6 = Clock::now();
  std::printf("times: inputs %.1f ms, handle open %.1f ms, HDR engine made %.1f ms, HDR pass %.1f ms "
              "(second pass %.1f ms), handle closed %.1f ms, pictures written %.1f ms\n",
              Ms(t0, t1), Ms(t1, t2), Ms(t2, t3), passMs[0], passMs[1], Ms(t4, t5), Ms(t5, t6));
  std::printf("wrote out/hdr_dark.png, out/hdr_bright.png, out/hdr_result.png, out/hdr_side_by_side.png\n");
  return 0;
}
