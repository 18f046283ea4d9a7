// The full/weak blur setting through the exports: each value renders the
// picture its pre-smoothing makes of the input, and the caller's input frame
// is never written.
#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "refocus/kernels/imgop_smooth.h"
#include "support/fixtures.h"
#include "support/still_frames.h"
#include "vorlune.h"

namespace {

// A record with a near block on a far ramp and the focus pair (10, 20).
std::vector<u8> LayeredRecord(int rows, int cols) {
  // The record is seven 32-bit words, 28 bytes, followed by one map byte per pixel.
  std::vector<u8> r(28 + static_cast<size_t>(rows) * cols, 0);
  const u32 head[7] = {0xFFFF0001u, static_cast<u32>(cols), static_cast<u32>(rows), static_cast<u32>(cols), 0, 10, 20};
  std::memcpy(r.data(), head, sizeof(head));
  // This matrix wraps the vector's own bytes, so drawing into it fills the record in place. The
  // vector must not be resized while the matrix is in use.
  cv::Mat d(rows, cols, CV_8UC1, r.data() + 28);
  // The ramp runs from 180 at the left edge to 240 at the right. The division needs at least two
  // columns.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) d.at<u8>(y, x) = static_cast<u8>(180 + (60 * x) / (cols - 1));
  // For an 80 x 60 map the block covers columns 20 to 59 and rows 15 to 44.
  cv::rectangle(d, cv::Rect(cols / 4, rows / 4, cols / 2, rows / 2), cv::Scalar(60), cv::FILLED);
  return r;
}

// One render of a fresh handle with the given setting.
std::vector<u8> Render(u32 setting, const vltest::NvFrame& in, const std::vector<u8>& rec) {
  void* h = nullptr;
  EXPECT_EQ(QTX_VLIM_Init_W(&h, 2), VL_OK);
  EXPECT_EQ(QTX_VLIM_SetFullWeakBlur_W(h, setting), VL_OK);
  vltest::NvFrame out = vltest::NvFromBgr(cv::Mat::zeros(in.frame.iHeight, in.frame.iWidth, CV_8UC3));
  RenderParams p{in.frame.iWidth / 2, in.frame.iHeight / 2, 70};
  EXPECT_EQ(QTX_VLIM_Process_W(h, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &out.frame), VL_OK);
  QTX_VLIM_Uninit_W(&h);
  // Luma and chroma are joined so that one comparison covers both planes.
  std::vector<u8> bytes = out.luma;
  bytes.insert(bytes.end(), out.chroma.begin(), out.chroma.end());
  return bytes;
}

}  // namespace

TEST(FullWeakBlur, EachSettingRendersItsPreSmoothedPicture) {
  const int W = 160, H = 120;
  cv::Mat bgr = vltest::RandomMat(H, W, CV_8UC3, 17, 30, 230);
  cv::GaussianBlur(bgr, bgr, cv::Size(3, 3), 0.8);
  const vltest::NvFrame in = vltest::NvFromBgr(bgr);
  const std::vector<u8> rec = LayeredRecord(H / 2, W / 2);
  std::vector<std::vector<u8>> outs;
  for (u32 setting = 0; setting <= 3; ++setting) {
    SCOPED_TRACE(setting);
    vltest::NvFrame frame = in;
    // Copying the frame copies its vectors, but the plane pointers still point into the source's
    // storage. Without these two lines the render would read the original, and the checks below
    // would compare a copy nobody used.
    frame.frame.pu8Plane[0] = frame.luma.data();
    frame.frame.pu8Plane[1] = frame.chroma.data();
    outs.push_back(Render(setting, frame, rec));
    EXPECT_EQ(frame.luma, in.luma);
    EXPECT_EQ(frame.chroma, in.chroma);

    vltest::NvFrame pre = in;
    pre.frame.pu8Plane[0] = pre.luma.data();
    pre.frame.pu8Plane[1] = pre.chroma.data();
    const i32 p = in.frame.iPitch[0];
    // Each smoother reads the untouched input and writes only the copy's luma, so chroma stays as
    // it was. Setting 0 leaves the copy equal to the input.
    if (setting == 1) ImgOp_Smooth121(nullptr, 1, in.luma.data(), pre.luma.data(), p, p, H, W);
    if (setting == 2) ImgOp_Smooth14641(nullptr, 1, in.luma.data(), pre.luma.data(), p, p, H, W);
    if (setting == 3) ImgOp_SmoothWide(nullptr, 1, in.luma.data(), pre.luma.data(), p, p, H, W);
    // Rendering the smoothed copy with setting 0 must match rendering the plain input with this
    // setting.
    EXPECT_EQ(outs.back(), Render(0, pre, rec));
  }
  // All six pairs must differ. The equality above would also hold if no smoothing changed the
  // picture, and this loop rules that out.
  for (size_t i = 0; i < outs.size(); ++i)
    for (size_t j = i + 1; j < outs.size(); ++j) EXPECT_NE(outs[i], outs[j]) << i << " vs " << j;
}
