// Night example: a dark hand-held burst fused into one frame through a still
// handle's enhancement export, as a camera application calls it.
//
//   vorlune_night_enhance [image ...]
//
// Without images it makes a six-frame burst at ISO 1600 from opencv-doc's
// building.jpg (1280 x 960): every frame the photo moved by a small
// hand-shake homography, an object moving across the scene, three stops
// under in linear light, with shot and read noise; the clean darkened photo
// is the truth for PSNR. Given images (2 to 12, one scene, cropped to a common
// even size), it fuses those and reports no PSNR. It writes
//
//   out/night_noisy.png         the first (reference) frame
//   out/night_result.png        the fused frame
//   out/night_side_by_side.png  both side by side
//
// and prints the run's status, time and PSNRs (luma against the truth, also
// for one frame and for an OpenCV align-and-average of the burst).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "night/night_burst.h"
#include "night/night_reference.h"
#include "vorlune.h"

namespace {

cv::Mat Bgr(const cv::Mat& nv21, int h) {
  cv::Mat bgr;
  cv::cvtColor(nv21.rowRange(0, h * 3 / 2), bgr, cv::COLOR_YUV2BGR_NV21);
  return bgr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<cv::Mat> nv21;
  cv::Mat truth;
  int w = 1280, h = 960;
  const int iso = 1600;
  if (argc > 1) {
    std::vector<cv::Mat> imgs;
    for (int i = 1; i < argc; ++i) {
      cv::Mat m = cv::imread(argv[i], cv::IMREAD_COLOR);
      if (m.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 2;
      }
      imgs.push_back(m);
    }
    if (imgs.size() < 2 || imgs.size() > 12) {
      std::fprintf(stderr, "give 2 to 12 images of one scene\n");
      return 2;
    }
    w = imgs[0].cols, h = imgs[0].rows;
    for (const cv::Mat& m : imgs) w = std::min(w, m.cols), h = std::min(h, m.rows);
    w &= ~1, h &= ~1;
    if (w < 100 || h < 100) {
      std::fprintf(stderr, "images must be at least 100 x 100 pixels\n");
      return 2;
    }
    for (const cv::Mat& m : imgs) nv21.push_back(nightburst::ToNv21(m(cv::Rect(0, 0, w, h)).clone()));
  } else {
    nightburst::BurstSpec s;
    s.photo = nightburst::OpencvData("building.jpg");
    s.width = w, s.height = h, s.frames = 6, s.seed = 40, s.iso = iso;
    s.stops = -3.0;
    s.movingObject = true;
    const nightburst::Burst b = nightburst::MakeBurst(s);
    if (b.nv21.empty()) {
      std::fprintf(stderr, "cannot read %s (package opencv-doc)\n", s.photo.c_str());
      return 2;
    }
    nv21 = b.nv21;
    truth = nightref::Luma(nightburst::ToNv21(b.clean[0]), h).clone();
  }
  const cv::Mat noisy = nv21[0].clone();
  std::vector<cv::Mat> lumas;
  for (const cv::Mat& m : nv21) lumas.push_back(nightref::Luma(m, h).clone());

  void* handle = nullptr;
  if (QTX_VLIM_Init_W(&handle, 2) != VL_OK) {
    std::fprintf(stderr, "the still handle cannot be opened\n");
    return 1;
  }
  std::vector<ImageFrame> frames;
  for (cv::Mat& m : nv21) frames.push_back(nightburst::Nv21Frame(m, w, h));
  std::vector<unsigned char> listBytes(sizeof(FrameList) + (frames.size() - 1) * sizeof(ImageFrame*));
  FrameList* list = reinterpret_cast<FrameList*>(listBytes.data());
  list->count = static_cast<int64_t>(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) list->frames[i] = &frames[i];
  cv::Mat out(h * 3 / 2, w, CV_8U, cv::Scalar(0));
  ImageFrame outFrame = nightburst::Nv21Frame(out, w, h);
  EnhanceInfo info{};
  info.focusX = w / 2, info.focusY = h / 2, info.iso = iso;
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t rc = QTX_VLIM_Enhancement_W(handle, list, &outFrame, nullptr, 0, &info);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  QTX_VLIM_Uninit_W(&handle);
  std::printf("night run: %zu frames of %d x %d at ISO %d, status %d, %.1f ms\n", frames.size(), w, h, iso, rc, ms);

  mkdir("out", 0755);
  const cv::Mat noisyBgr = Bgr(noisy, h);
  cv::imwrite("out/night_noisy.png", noisyBgr);
  if (rc != VL_OK) {
    std::fprintf(stderr, "the enhancement failed with status %d\n", rc);
    return 1;
  }
  const cv::Mat resultBgr = Bgr(out, h);
  cv::imwrite("out/night_result.png", resultBgr);
  cv::Mat side;
  cv::hconcat(noisyBgr, resultBgr, side);
  cv::imwrite("out/night_side_by_side.png", side);
  if (!truth.empty()) {
    const cv::Mat avg = nightref::AlignAverage(lumas, 0);
    std::printf("PSNR (luma, against the clean dark photo): one frame %.2f dB, OpenCV align-and-average %.2f dB, "
                "night run %.2f dB (the night run brightens: its PSNR counts the tone change as error)\n",
                nightref::Psnr(lumas[0], truth, 16), nightref::Psnr(avg, truth, 16),
                nightref::Psnr(nightref::Luma(out, h), truth, 16));
  }
  std::printf("wrote out/night_noisy.png, out/night_result.png, out/night_side_by_side.png\n");
  return 0;
}
