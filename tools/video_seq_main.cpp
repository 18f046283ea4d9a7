// Video example: a stereo frame sequence through a video handle, written
// against the public header alone, as a camera application's preview is.
// It opens a video handle, gives it the rig's calibration container and the
// camera image information, feeds every main/auxiliary NV21 pair with the
// focus on a point of the scene and writes
//
//   out/video_first.png, out/video_last.png  the first and last refocused frames
//   out/video_depth.png    the still family's disparity map of the last pair
//                          (the video exports do not hand out their depth)
//   out/video_strip.png    every 20th input above its refocused output
//
// with the time of every call (the files of an earlier run are removed first).
// Frames are fed at a camera's 30 frames per second, so that the depth job,
// which runs beside the calls, sees the pace of a preview.
//
//   vorlune_video_seq SEQUENCE_DIR [focusX focusY]
//
// The folder holds sequence.txt ("width height frames"), calib.bin and
// main_NNN.nv21 / aux_NNN.nv21 (as vorlune_stereo_seq_gen writes them; your
// own frames in that layout work as well). The focus point defaults to the
// frame's centre. The output of a call is the previous call's frame
// refocused with the newest depth map.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vorlune.h"

namespace {

const char* const kOutputs[] = {"out/video_first.png", "out/video_last.png", "out/video_depth.png",
                                "out/video_strip.png"};
constexpr int kStripEvery = 20;
constexpr auto kFrameInterval = std::chrono::microseconds(33333);

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

// An NV21 frame over `bytes` (luma rows, then V/U rows, pitch = width).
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
  cv::Mat bgr;
  cv::cvtColor(cv::Mat(h * 3 / 2, w, CV_8UC1, const_cast<uint8_t*>(nv21.data())), bgr, cv::COLOR_YUV2BGR_NV21);
  return bgr;
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The still family's disparity map of one pair in false colour (warm =
// near); empty when it cannot be made.
cv::Mat StillDepth(const DataBlob& calib, const int32_t info[4], ImageFrame main, ImageFrame aux) {
  void* h = nullptr;
  if (QTX_VLIM_Init_W(&h, 1) != VL_OK) return cv::Mat();
  cv::Mat colour;
  int32_t size = 0;
  FaceRequest request{};
  request.csdValue = 60.0f;
  if (QTX_VLIM_SetCaliData_W(h, &calib) == VL_OK && QTX_VLIM_SetCameraImageInfo_W(h, info) == VL_OK &&
      QTX_VLIM_CalcDisparityData_W(h, &main, &aux, &request) == VL_OK &&
      QTX_VLIM_GetDisparityDataSize_W(h, &size) == VL_OK && size >= 24) {
    std::vector<uint8_t> blob(static_cast<size_t>(size));
    if (QTX_VLIM_GetDisparityData_W(h, blob.data()) == VL_OK) {
      // Record byte i of the blob (layout in vorlune.h).
      const uint32_t n = Le32(&blob[16]), off = Le32(&blob[20]);
      auto at = [&](uint32_t i) {
        return i < 51200 ? blob[off + 1152 * (i / 1024) + i % 1024] : blob[off + 57600 + (i - 51200)];
      };
      if (n >= 51200 && off + 57600ull + (n - 51200) <= blob.size()) {
        uint8_t head[20];
        for (uint32_t i = 0; i < 20; ++i) head[i] = at(i);
        const uint32_t w = Le32(head + 4), hh = Le32(head + 8), pitch = Le32(head + 12), r = Le32(head + 16);
        const uint64_t map = 20ull + 20ull * r + 8;
        if (w > 0 && hh > 0 && pitch >= w && map + static_cast<uint64_t>(pitch) * hh <= n) {
          cv::Mat m(static_cast<int>(hh), static_cast<int>(w), CV_8UC1);
          for (uint32_t y = 0; y < hh; ++y)  // stored bottom row first
            for (uint32_t x = 0; x < w; ++x)
              m.at<uint8_t>(static_cast<int>(hh - 1 - y), static_cast<int>(x)) =
                  at(static_cast<uint32_t>(map + static_cast<uint64_t>(y) * pitch + x));
          cv::Mat inv = 255 - m;  // 255 is the far end
          inv.setTo(0, m == 0);
          cv::applyColorMap(inv, colour, cv::COLORMAP_JET);
          colour.setTo(cv::Scalar::all(0), m == 0);
          cv::resize(colour, colour, cv::Size(main.iWidth, main.iHeight), 0, 0, cv::INTER_NEAREST);
        }
      }
    }
  }
  QTX_VLIM_Uninit_W(&h);
  return colour;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s SEQUENCE_DIR [focusX focusY]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int w = 0, h = 0, frames = 0;
  {
    std::vector<uint8_t> txt = ReadAll(dir + "/sequence.txt");
    txt.push_back(0);
    if (std::sscanf(reinterpret_cast<const char*>(txt.data()), "%d %d %d", &w, &h, &frames) != 3 || w < 16 ||
        h < 16 || w > 16000 || h > 16000 || (w | h) & 1 || frames < 1) {
      std::fprintf(stderr, "%s/sequence.txt must hold \"width height frames\" (even sides 16..16000)\n",
                   dir.c_str());
      return 1;
    }
  }
  std::vector<uint8_t> calib = ReadAll(dir + "/calib.bin");
  if (calib.empty()) {
    std::fprintf(stderr, "cannot read %s/calib.bin\n", dir.c_str());
    return 1;
  }
  for (const char* o : kOutputs) std::remove(o);

  void* handle = nullptr;
  int32_t rc = QTX_VLVD_Init_W(&handle);
  if (rc != VL_OK) {
    std::fprintf(stderr, "QTX_VLVD_Init_W: %d\n", rc);
    return 1;
  }
  const DataBlob blob{calib.data(), static_cast<uint32_t>(calib.size())};
  const int32_t info[4] = {w, h, w, h};
  VideoParam param{};
  QTX_VLVD_GetDefaultParam_W(&param);
  param.focusX = argc == 4 ? std::atoi(argv[2]) : w / 2;
  param.focusY = argc == 4 ? std::atoi(argv[3]) : h / 2;
  if ((rc = QTX_VLVD_SetCaliData_W(handle, &blob)) != VL_OK ||
      (rc = QTX_VLVD_SetCameraImageInfo_W(handle, info)) != VL_OK) {
    std::fprintf(stderr, "the handle refused the calibration or sizes: %d\n", rc);
    QTX_VLVD_Uninit_W(&handle);
    return 1;
  }

  const size_t bytes = static_cast<size_t>(w) * h * 3 / 2;
  std::vector<uint8_t> out(bytes), prevMain, lastMain, lastAux;
  std::vector<cv::Mat> strip;
  double total = 0;
  int done = 0, failed = 0;
  auto due = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i, due += kFrameInterval) {
    std::this_thread::sleep_until(due);
    char num[16];
    std::snprintf(num, sizeof num, "%03d", i);
    std::vector<uint8_t> m = ReadAll(dir + "/main_" + num + ".nv21"), a = ReadAll(dir + "/aux_" + num + ".nv21");
    if (m.size() != bytes || a.size() != bytes) {
      std::fprintf(stderr, "frame %d: main_%s.nv21 and aux_%s.nv21 must hold %zu bytes each\n", i, num, num, bytes);
      break;
    }
    ImageFrame mf = Nv21Frame(m, w, h), af = Nv21Frame(a, w, h), of = Nv21Frame(out, w, h);
    const auto t0 = std::chrono::steady_clock::now();
    rc = QTX_VLVD_Process_W(handle, &mf, &af, &of, &param);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    total += ms;
    ++done;
    if (rc != VL_OK) ++failed;
    std::printf("frame %3d  %7.2f ms  status %d\n", i, ms, rc);
    // The output is the previous call's frame (the first call: its own).
    const std::vector<uint8_t>& shown = i == 0 ? m : prevMain;
    if (i == 1) cv::imwrite(kOutputs[0], Bgr(out, w, h));
    if (i > 0 && i % kStripEvery == 1) {
      cv::Mat pair;
      cv::vconcat(Bgr(shown, w, h), Bgr(out, w, h), pair);
      strip.push_back(pair);
    }
    prevMain.swap(m);
    lastAux.swap(a);
  }
  if (done > 0) cv::imwrite(kOutputs[1], Bgr(out, w, h));
  QTX_VLVD_Uninit_W(&handle);
  if (done == 0) return 1;
  if (!strip.empty()) {
    cv::Mat row;
    cv::hconcat(strip, row);
    const double s = std::min(1.0, 2400.0 / row.cols);
    cv::resize(row, row, cv::Size(), s, s, cv::INTER_AREA);
    cv::imwrite(kOutputs[3], row);
  }
  if (!prevMain.empty()) {
    cv::Mat depth = StillDepth(blob, info, Nv21Frame(prevMain, w, h), Nv21Frame(lastAux, w, h));
    if (!depth.empty()) cv::imwrite(kOutputs[2], depth);
  }
  std::printf("%d frames of %d x %d: %.2f ms per call on average, %d calls not VL_OK\n", done, w, h, total / done,
              failed);
  std::printf("wrote out/video_first.png, out/video_last.png, out/video_depth.png, out/video_strip.png\n");
  return failed == done ? 1 : 0;
}
