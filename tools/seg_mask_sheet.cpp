// The person mask of the still path's segmentation step on a photo: the photo
// and the mask side by side in one PNG.
//
//   vorlune_seg_mask_sheet INPUT OUTPUT.png [tile-side]
//
// The photo becomes an NV21 frame (BT.601 through OpenCV, chroma from 2 x 2
// means) and goes through the step as the disparity driver runs it without
// subject boxes: its half-size view is cut to the whole picture, brought to
// the segmentation network's input (net 12, 320 x 320, built by its built-in
// set-up callback from the embedded blobs) and run through the CNN engine's
// instance layer, which answers an 8-bit mask. The tile shows the picture as
// the network saw it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cnn/mcnn_netinst.h"
#include "refocus/disparity/qds_step.h"
#include "refocus/refocus_net.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT.png [tile-side]\n", argv[0]);
    return 2;
  }
  const int tile = argc > 3 ? std::atoi(argv[3]) : 200;
  cv::Mat bgr = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (bgr.empty() || tile < 16) {
    std::fprintf(stderr, "cannot read %s (or bad tile side)\n", argv[1]);
    return 1;
  }
  // Even sides for 4:2:0.
  bgr = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1)).clone();
  const int W = bgr.cols, H = bgr.rows;
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  std::vector<u8> nv21(static_cast<size_t>(W) * H * 3 / 2);
  std::copy(i420.data, i420.data + static_cast<size_t>(W) * H, nv21.begin());
  const u8* U = i420.data + static_cast<size_t>(W) * H;
  const u8* V = U + static_cast<size_t>(W / 2) * (H / 2);
  u8* vu = nv21.data() + static_cast<size_t>(W) * H;
  for (size_t k = 0; k < static_cast<size_t>(W / 2) * (H / 2); ++k) {
    vu[2 * k] = V[k];
    vu[2 * k + 1] = U[k];
  }
  ImageFrame frame{};
  frame.uPixFmt = PIXFMT_NV21;
  frame.iWidth = W;
  frame.iHeight = H;
  frame.pu8Plane[0] = nv21.data();
  frame.pu8Plane[1] = vu;
  frame.iPitch[0] = frame.iPitch[1] = W;

  RefocusDispState s{};
  s.net = RefocusNet_CnnOps();
  s.netId = 12;
  s.modelSetup = RefocusNet_SetupArg(mcGetSegNetSetup());
  s.workWidth = W;
  s.workHeight = H;
  cv::Mat mask, input;
  const i32 st = Qds_RunDirect(&s, &frame, &mask, &input);
  if (st != VL_OK) {
    std::fprintf(stderr, "segmentation step failed: %d (is there an OpenCL device?)\n", st);
    return 1;
  }
  cv::Mat sheet(tile, 2 * tile, CV_8UC3), left = sheet(cv::Rect(0, 0, tile, tile)),
      right = sheet(cv::Rect(tile, 0, tile, tile)), m;
  cv::resize(input, left, left.size(), 0, 0, cv::INTER_AREA);
  cv::resize(mask, m, right.size(), 0, 0, cv::INTER_AREA);
  cv::cvtColor(m, right, cv::COLOR_GRAY2BGR);
  if (!cv::imwrite(argv[2], sheet, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  const double fg = static_cast<double>(cv::countNonZero(mask > 127)) / static_cast<double>(mask.total());
  std::printf("%s: mask %dx%d, %.1f %% person\n", argv[2], mask.cols, mask.rows, 100.0 * fg);
  return 0;
}
