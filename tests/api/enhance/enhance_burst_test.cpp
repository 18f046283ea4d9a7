// The enhancement export end to end on a dark hand-held burst (three stops
// under, ISO 1600, a moving object), tuned as a camera calls it: the fused
// luma is well above one noisy frame against the clean photo, and a second
// call on fresh copies gives the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "night/night_burst.h"
#include "night/night_reference.h"
#include "vorlune.h"

namespace {

struct Call {
  std::vector<cv::Mat> nv21;
  std::vector<ImageFrame> img;
  std::vector<unsigned char> listBytes;
  cv::Mat out;
  ImageFrame outImg{};
  explicit Call(const nightburst::Burst& b) {
    for (const cv::Mat& m : b.nv21) nv21.push_back(m.clone());
    for (cv::Mat& m : nv21) img.push_back(nightburst::Nv21Frame(m, b.width, b.height));
    listBytes.assign(sizeof(FrameList) + (img.size() - 1) * sizeof(ImageFrame*), 0);
    FrameList* l = list();
    l->count = static_cast<int64_t>(img.size());
    for (size_t i = 0; i < img.size(); ++i) l->frames[i] = &img[i];
    out = cv::Mat(b.height * 3 / 2, b.width, CV_8U, cv::Scalar(0));
    outImg = nightburst::Nv21Frame(out, b.width, b.height);
  }
  FrameList* list() { return reinterpret_cast<FrameList*>(listBytes.data()); }
};

}  // namespace

TEST(EnhanceBurst, DarkBurstThroughTheExport) {
  nightburst::BurstSpec s;
  s.photo = nightburst::OpencvData("building.jpg");
  s.width = 640, s.height = 480, s.frames = 6, s.seed = 52, s.iso = 1600;
  s.stops = -3.0;
  s.movingObject = true;
  s.maxShift = 5.0;
  const nightburst::Burst b = nightburst::MakeBurst(s);
  ASSERT_EQ(b.nv21.size(), 6u);
  const cv::Mat truth = nightref::Luma(nightburst::ToNv21(b.clean[0]), b.height).clone();
  void* h = nullptr;
  ASSERT_EQ(QTX_VLIM_Init_W(&h, 2), VL_OK);
  EnhanceInfo info{};
  info.focusX = 320, info.focusY = 240, info.iso = 1600;
  Call a(b), c(b);
  ASSERT_EQ(QTX_VLIM_Enhancement_W(h, a.list(), &a.outImg, nullptr, 0, &info), VL_OK);
  ASSERT_EQ(QTX_VLIM_Enhancement_W(h, c.list(), &c.outImg, nullptr, 0, &info), VL_OK);
  QTX_VLIM_Uninit_W(&h);
  EXPECT_EQ(cv::norm(a.out, c.out, cv::NORM_INF), 0.0);
  const double one = nightref::Psnr(nightref::Luma(b.nv21[0], b.height), truth, 16);
  const double fused = nightref::Psnr(nightref::Luma(a.out, b.height), truth, 16);
  std::printf("export at ISO 1600: one frame %.2f dB, fused %.2f dB\n", one, fused);
  EXPECT_GE(fused, one + 3.5);
}
