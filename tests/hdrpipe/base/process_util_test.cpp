// Saturation curve and highlight level from their rules; the failed-
// registration output against OpenCV crops and resizes of the reference.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_process_util.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

int Sat(long v) { return v < 0 ? 0 : (v > 255 ? 255 : int(v)); }

TEST(HdrProcessUtil, SaturationCurve) {
  std::vector<u8> c(4096, 0xEE);
  HdrProcess_SaturationCurve(c.data(), 0);
  for (int x = 0; x < 4096; ++x) ASSERT_EQ(c[x], Sat(x < 3072 ? (x + 8) >> 4 : (x + 7) >> 4)) << x;
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[2048], 128);
  EXPECT_EQ(c[4095], 255);
  for (long p : {50L, -50L, 100L, -130L, 7L}) {
    HdrProcess_SaturationCurve(c.data(), p);
    std::vector<int> want(4096);
    want[0] = 0;
    want[2048] = 128;
    want[1024] = Sat((1032 - (1024 * p) / 100) >> 4);
    want[3072] = Sat((3079 + (1024 * p) / 100) >> 4);
    for (long i = 1; i < 1024; ++i) {
      want[i] = Sat((i + 8 - (p * i) / 100) >> 4);
      want[2048 - i] = Sat((2056 - i - (p * i) / 100) >> 4);
      want[2048 + i] = Sat((2056 + i + (p * i) / 100) >> 4);
      want[4096 - i] = Sat((4103 - i + (p * i) / 100) >> 4);
    }
    for (int x = 0; x < 4096; ++x) ASSERT_EQ(c[x], want[x]) << p << " " << x;
    // More saturation pushes values near neutral away from 128.
    if (p >= 50) {
      EXPECT_LT(c[2048 - 200], (2048 - 200 + 8) >> 4);
      EXPECT_GT(c[2048 + 200], (2048 + 200 + 8) >> 4);
    }
  }
}

TEST(HdrProcessUtil, DarkHighLevel) {
  std::vector<u32> r(256, 0), d(256, 0);
  r[240] = 5;
  r[255] = 5;  // s = 10
  d[250] = 10;
  d[200] = 1;
  EXPECT_EQ(HdrProcess_DarkHighLevel(r.data(), d.data()), 200);  // 10 is not above 10; 11 at 200
  d[251] = 1;
  EXPECT_EQ(HdrProcess_DarkHighLevel(r.data(), d.data()), 250);
  std::fill(d.begin(), d.end(), 0);
  d[100] = 10;
  EXPECT_EQ(HdrProcess_DarkHighLevel(r.data(), d.data()), 0);  // never above
  std::fill(r.begin(), r.end(), 0);
  d[255] = 1;
  EXPECT_EQ(HdrProcess_DarkHighLevel(r.data(), d.data()), 255);
}

struct Nv {
  ImageFrame* f = nullptr;
  Nv(u32 fmt, int w, int h, uint32_t seed) {
    HdrImage_Create(&f, w, h, fmt, 0);
    const std::vector<u8> y = vltest::RandomBytes(size_t(f->iPitch[0]) * h, seed);
    const std::vector<u8> c = vltest::RandomBytes(size_t(f->iPitch[1]) * (h / 2), seed + 1);
    std::copy(y.begin(), y.end(), f->pu8Plane[0]);
    std::copy(c.begin(), c.end(), f->pu8Plane[1]);
  }
  ~Nv() { HdrImage_Free(&f, 0); }
  cv::Mat Y() { return cv::Mat(f->iHeight, f->iWidth, CV_8UC1, f->pu8Plane[0], f->iPitch[0]); }
  cv::Mat C() { return cv::Mat(f->iHeight / 2, f->iWidth, CV_8UC1, f->pu8Plane[1], f->iPitch[1]); }
};

TEST(HdrProcessUtil, FallbackCopiesOrCropsTheReference) {
  {
    Nv ref(0x802, 64, 48, 1), out(0x802, 64, 48, 2);
    ASSERT_EQ(HdrProcess_WriteFallback(0, ref.f, out.f), 0);
    EXPECT_EQ(cv::norm(out.Y(), ref.Y(), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(out.C(), ref.C(), cv::NORM_INF), 0);
  }
  {
    Nv ref(0x801, 64, 48, 1), out(0x801, 64, 48, 2);
    const cv::Mat before = out.Y().clone();
    EXPECT_EQ(HdrProcess_WriteFallback(0, ref.f, out.f), 3);
    EXPECT_EQ(cv::norm(out.Y(), before, cv::NORM_INF), 0);
  }
  {
    // Centre crop: rows from (48 - 30) / 2 = 9, columns from (64 - 50) / 2 = 7 rounded to 6.
    Nv ref(0x802, 64, 48, 3), out(0x802, 50, 30, 4);
    ASSERT_EQ(HdrProcess_WriteFallback(0, ref.f, out.f), 0);
    EXPECT_EQ(cv::norm(out.Y(), ref.Y()(cv::Rect(6, 9, 50, 30)), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(out.C(), ref.C()(cv::Rect(6, 4, 50, 15)), cv::NORM_INF), 0);
  }
}

TEST(HdrProcessUtil, FallbackFillsALargerOutputFromTheCentredRegion) {
  // A real photo: the output is wider than the frame, so the region is the
  // frame's full width at the output's aspect ratio, scaled up.
  cv::Mat photo = cv::imread("/usr/share/doc/opencv-doc/examples/data/building.jpg", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(photo.empty());
  cv::Mat frame;
  cv::resize(photo, frame, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
  Nv ref(0x802, 160, 120, 5), out(0x802, 240, 100, 6);
  frame.copyTo(ref.Y());
  ref.C().setTo(128);
  ASSERT_EQ(HdrProcess_WriteFallback(0, ref.f, out.f), 0);
  // Region: 160 * 100 < 120 * 240, so 160 wide and 160 * 100 / 240 = 66 high,
  // from row (120 - 66) / 2 = 27 rounded to 26; placed at (40, 16) of the
  // 240 x 100 canvas, whose crop keeps its left and top and narrows to
  // 240 * 66 / 100 = 158 -> 152 columns (a multiple of 8).
  // The resizer samples column c at left + c rw / W (no half-pixel shift).
  cv::Mat mx(100, 240, CV_32FC1), my(100, 240, CV_32FC1), want;
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 240; ++c) {
      mx.at<float>(r, c) = c * 152.0f / 240.0f;
      my.at<float>(r, c) = 26 + r * 66.0f / 100.0f;
    }
  cv::remap(frame, want, mx, my, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  cv::Mat diff;
  cv::absdiff(out.Y(), want, diff);
  EXPECT_LT(cv::mean(diff)[0], 2.0);
  EXPECT_EQ(cv::countNonZero(out.C() != 128), 0);
  // No black band from the canvas around the region.
  double mn;
  cv::minMaxLoc(out.Y()(cv::Rect(4, 4, 232, 92)), &mn);
  cv::Mat inner = frame(cv::Rect(0, 26, 152, 66));
  double innerMin;
  cv::minMaxLoc(inner, &innerMin);
  EXPECT_GE(mn + 8, innerMin);
}

}  // namespace
