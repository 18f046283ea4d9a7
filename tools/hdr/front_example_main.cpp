// Multi-frame HDR example: three exposures of one scene fused by the front
// end (create, prepare, process, destroy), as an application inside the
// library would call it; no export reaches the front end.
//
//   vorlune_front_example                       bracket made from opencv-doc's building.jpg
//   vorlune_front_example photo.jpg             bracket made from a photo of your own
//   vorlune_front_example f1.jpg f2.jpg f3.jpg  your own three exposures of one scene
//
// A bracket made from a photo (1280 x 960): the photo in linear light,
// exposures 1:4:16 (mid, dark, bright), clipped at white, shot and read noise
// at ISO 400 (tools/hdr/hdr_bracket.h), the dark frame moved by (6, -4) and
// the bright one by (-8, 6) pixels, and a green patch that moves between the
// frames. It writes
//
//   out/front_in0.png, out/front_in1.png, out/front_in2.png   the three inputs
//   out/front_result.png                                       the fused frame
//   out/front_side_by_side.png                                 inputs | result
//
// and prints the status of each call and the time of each stage.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_bracket.h"
#include "hdrfront/hdr_front.h"
#include "hdrfront/hdr_front_tables.h"
#include "hdrfront/output/hdr_output.h"
#include "hdrfront/tone/hdr_curve_prep.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Frame k of a bracket made from a photo: scene moved by (sx, sy) pixels,
// the patch at its k-th place, exposed at gain g.
cv::Mat ExposeFrame(const cv::Mat& lin, double gain, int sx, int sy, int k, uint32_t seed) {
  cv::Mat f;
  const cv::Mat T = (cv::Mat_<double>(2, 3) << 1, 0, sx, 0, 1, sy);
  cv::warpAffine(lin, f, T, lin.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  const int ps = std::max(8, lin.cols / 16);
  f(cv::Rect(lin.cols / 5 + k * ps, lin.rows / 2, ps, ps)).setTo(cv::Scalar(0.02, 0.3, 0.02));
  return bracket::Expose(f, gain, 400, seed + k);
}

// Stage names of the driver's progress reports (values 5, 10, ... 25).
const char* const kStages[] = {"face boxes, chroma grid, shift check",
                               "subject mask, weights, brightness match, ghosts, fusion",
                               "tone curve, ghost targets, corrections", "valid area and output set-up",
                               "blend and correction rows"};

struct Timing {
  Clock::time_point start;
  Clock::time_point at[5];
  bool seen[5] = {};
};

i32 OnProgress(u32 value, i32, void* user) {
  Timing* t = static_cast<Timing*>(user);
  if (value % 5 == 0 && value >= 5 && value <= 25) {
    const int i = static_cast<int>(value / 5) - 1;
    if (!t->seen[i]) {
      t->seen[i] = true;
      t->at[i] = Clock::now();
    }
  }
  return 0;
}

ImageFrame Nv21Frame(std::vector<uint8_t>& bytes, int w, int h) {
  ImageFrame f{};
  f.uPixFmt = 0x802;  // NV21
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s [photo | f1.jpg f2.jpg f3.jpg]\n", argv[0]);
    return 2;
  }
  std::vector<cv::Mat> bgr(3);
  if (argc == 4) {
    for (int k = 0; k < 3; ++k) {
      bgr[k] = cv::imread(argv[k + 1], cv::IMREAD_COLOR);
      if (bgr[k].empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[k + 1]);
        return 2;
      }
      if (bgr[k].size() != bgr[0].size()) {
        std::fprintf(stderr, "%s is %d x %d, %s is %d x %d: the three exposures must have one size\n", argv[k + 1],
                     bgr[k].cols, bgr[k].rows, argv[1], bgr[0].cols, bgr[0].rows);
        return 2;
      }
    }
  } else {
    const std::string photo = argc == 2 ? argv[1] : "/usr/share/doc/opencv-doc/examples/data/building.jpg";
    cv::Mat img = cv::imread(photo, cv::IMREAD_COLOR);
    if (img.empty()) {
      std::fprintf(stderr, "cannot read %s%s\n", photo.c_str(),
                   argc == 1 ? " (package opencv-doc for the default photo)" : "");
      return 2;
    }
    cv::Mat r;
    cv::resize(img, r, cv::Size(1280, 960), 0, 0, cv::INTER_AREA);
    cv::Mat lin(r.rows, r.cols, CV_64FC3);
    for (int y = 0; y < r.rows; ++y)
      for (int x = 0; x < r.cols; ++x) {
        const cv::Vec3b p = r.at<cv::Vec3b>(y, x);
        lin.at<cv::Vec3d>(y, x) = cv::Vec3d(bracket::SrgbDecode(p[0] / 255.0), bracket::SrgbDecode(p[1] / 255.0),
                                            bracket::SrgbDecode(p[2] / 255.0));
      }
    const double gain[3] = {1.0, 0.25, 4.0};
    const int sx[3] = {0, 6, -8}, sy[3] = {0, -4, 6};
    for (int k = 0; k < 3; ++k) bgr[k] = ExposeFrame(lin, gain[k], sx[k], sy[k], k, 7);
    std::printf("bracket from %s: 1280 x 960, exposures 1:4:16, ISO 400, shifts (6, -4) and (-8, 6)\n",
                photo.c_str());
  }
  // The front end takes even sides of at least 256 x 256.
  const int w = bgr[0].cols & ~7, h = bgr[0].rows & ~1;
  if (w < 256 || h < 256) {
    std::fprintf(stderr, "the exposures are %d x %d: the front end needs at least 256 x 256\n", bgr[0].cols,
                 bgr[0].rows);
    return 2;
  }
  std::vector<uint8_t> nv21[3];
  ImageFrame frames[3], outFrames[3];
  for (int k = 0; k < 3; ++k) {
    bgr[k] = bgr[k](cv::Rect(0, 0, w, h)).clone();
    nv21[k] = bracket::ToNv21(bgr[k]);
    frames[k] = outFrames[k] = Nv21Frame(nv21[k], w, h);
  }
  mkdir("out", 0755);
  for (int k = 0; k < 3; ++k) cv::imwrite("out/front_in" + std::to_string(k) + ".png", bgr[k]);

  const MemHandle mem = 0;
  HdrFrontContext* ctx = nullptr;
  const Clock::time_point t0 = Clock::now();
  i32 st = HdrFront_Create(mem, 0, &ctx);
  std::printf("HdrFront_Create: status %d\n", st);
  if (st != 0) return 1;
  // The generated context tables and the tone maps' neutral tables.
  st = HdrFrontTables_Attach(mem, ctx);
  if (st == 0) st = HdrTone_AttachTables(mem, ctx);
  const Clock::time_point t1 = Clock::now();
  st = st ? st : HdrFront_PrepareFrames(mem, ctx, frames, 3, nullptr);
  const Clock::time_point t2 = Clock::now();
  std::printf("HdrFront_PrepareFrames: status %d (%.1f ms): reference %d, darkest %d, brightest %d\n", st, Ms(t1, t2),
              ctx->iRefIdx, ctx->iDarkIdx, ctx->iBrightIdx);
  if (st == 0) st = HdrFrontTables_AttachGainGrids(mem, ctx);
  Timing tm;
  i32 ps = -1;
  const int ref = ctx->iRefIdx;
  if (st == 0) {
    tm.start = Clock::now();
    ps = HdrFront_Process(mem, ctx, frames, nullptr, 3, outFrames, 1, 0, OnProgress, &tm);
    const Clock::time_point t3 = Clock::now();
    std::printf("HdrFront_Process: status %d (%.1f ms)\n", ps, Ms(tm.start, t3));
    Clock::time_point prev = tm.start;
    for (int i = 0; i < 5; ++i) {
      if (!tm.seen[i]) break;
      std::printf("  %-56s %8.1f ms\n", kStages[i], Ms(prev, tm.at[i]));
      prev = tm.at[i];
    }
    std::printf("  %-56s %8.1f ms\n", "merge on eight threads and crop", Ms(prev, t3));
  }
  const i32 ds = HdrFront_Destroy(mem, ctx);
  std::printf("HdrFront_Destroy: status %d (whole run %.1f ms)\n", ds, Ms(t0, Clock::now()));
  if (st != 0 || (ps != 0 && ps != 5)) {
    std::fprintf(stderr, "the front end answered %d\n", st ? st : ps);
    return 1;
  }
  if (ps == 5) std::printf("alignment flagged (status 5): the result is the reference frame, not merged\n");
  const cv::Mat result = Bgr(nv21[ref], w, h);
  cv::imwrite("out/front_result.png", result);
  cv::Mat side, small[4];
  for (int k = 0; k < 3; ++k) cv::resize(bgr[k], small[k], cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
  cv::resize(result, small[3], cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
  cv::hconcat(small, 4, side);
  cv::imwrite("out/front_side_by_side.png", side);
  std::printf("wrote out/front_in0.png, front_in1.png, front_in2.png, front_result.png, front_side_by_side.png\n");
  return 0;
}
