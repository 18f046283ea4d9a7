// Frame statistics against cv::calcHist, OpenCV cell sums of the per-pixel
// value and the table mean.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_engine.h"
#include "hdrpipe/hdr_stats.h"
#include "support/fixtures.h"

namespace {

struct Yuv444 {
  ImageFrame f{};
  cv::Mat y, u, v;
  Yuv444(int w, int h, uint32_t seed) {
    y = vltest::RandomPlane(w, h, seed, 3);
    u = vltest::RandomPlane(w, h, seed + 1, 1);
    v = vltest::RandomPlane(w, h, seed + 2, 5);
    f.uPixFmt = 0x604;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = y.data; f.iPitch[0] = int(y.step);
    f.pu8Plane[1] = u.data; f.iPitch[1] = int(u.step);
    f.pu8Plane[2] = v.data; f.iPitch[2] = int(v.step);
  }
};

// The grid from its rule: full cells of s x s, rounded mean of the value map;
// the column after the last full one and the last row copied as described.
std::vector<i16> RefGrid(const Yuv444& im, int s, int gc, int gr) {
  // The value map pixel by pixel (OpenCV's integer division rounds).
  cv::Mat val(im.y.rows, im.y.cols, CV_32S);
  for (int r = 0; r < val.rows; ++r)
    for (int c = 0; c < val.cols; ++c)
      val.at<int>(r, c) = im.y.at<u8>(r, c) +
                          (std::abs(im.u.at<u8>(r, c) - 128) + std::abs(im.v.at<u8>(r, c) - 128) + 1) / 2;
  const int w = im.f.iWidth, h = im.f.iHeight, nCols = w / s;
  std::vector<i16> g(size_t(gc) * gr, 0);
  for (int gy = 0; gy < gr; ++gy) {
    const int y0 = gy * s, y1 = std::min(h, y0 + s);
    if (y0 >= h) continue;
    for (int gx = 0; gx < std::min(nCols, gc); ++gx) {
      const int sum = int(cv::sum(val(cv::Rect(gx * s, y0, s, y1 - y0)))[0]);
      g[gy * gc + gx] = i16((sum + s * s / 2) / (s * s));
    }
    if (nCols >= 1 && nCols < gc) g[gy * gc + nCols] = g[gy * gc + nCols - 1];
  }
  if (h / s < gr && gr >= 2)
    for (int x = 0; x < gc; ++x) g[(gr - 1) * gc + x] = g[(gr - 2) * gc + x];
  return g;
}

TEST(HdrStats, HistogramGridAndMeanAgainstReferences) {
  struct {
    int w, h, gc, gr;
  } cases[] = {
      {40, 32, 10, 8},   // width a multiple of 4, exactly w / 4 columns: nothing copied
      {42, 32, 11, 8},   // 2 wider: the last column copies the one before
      {40, 30, 10, 8},   // fewer full cell rows: the last row copies the one before
      {44, 36, 11, 9},
      {20, 20, 4, 4},    // a grid narrower than the image: columns past it count in the histogram only
  };
  for (const auto& c : cases) {
    Yuv444 im(c.w, c.h, uint32_t(c.w * 7 + c.h));
    std::vector<i16> grid(size_t(c.gc) * c.gr, -5);
    std::vector<u32> hist(256, 9);
    double mean = -1;
    HdrStats_Frame(&im.f, grid.data(), c.gc, c.gr, hist.data(), &mean, srgbDecode8, 8, 32);
    cv::Mat h;
    const int ch = 0, bins = 256;
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::calcHist(&im.y, 1, &ch, cv::Mat(), h, 1, &bins, ranges);
    double want = 0;
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(hist[i], u32(h.at<float>(i))) << i;
      want += srgbDecode8[i] * double(h.at<float>(i));
    }
    EXPECT_DOUBLE_EQ(mean, want / (c.w * c.h));
    EXPECT_EQ(grid, RefGrid(im, 4, c.gc, c.gr)) << c.w << "x" << c.h;
  }
}

TEST(HdrStats, NamedValues) {
  Yuv444 im(16, 8, 1);
  im.y.setTo(128);
  im.u.setTo(128);
  im.v.setTo(128);
  std::vector<i16> grid(8, 0);
  std::vector<u32> hist(256);
  double mean = 0;
  HdrStats_Frame(&im.f, grid.data(), 4, 2, hist.data(), &mean, srgbDecode8, 8, 32);
  for (i16 g : grid) EXPECT_EQ(g, 128);
  EXPECT_EQ(mean, 884.0);
  // U = 0, V = 255 adds Y + 128.
  im.u.setTo(0);
  im.v.setTo(255);
  im.y.setTo(10);
  HdrStats_Frame(&im.f, grid.data(), 4, 2, hist.data(), nullptr, srgbDecode8, 8, 32);
  for (i16 g : grid) EXPECT_EQ(g, 138);
}

TEST(HdrStats, OtherFormatsWriteNothing) {
  for (u32 f : {0x701u, 0x802u, 0x603u}) {
    Yuv444 im(16, 8, 2);
    im.f.uPixFmt = f;
    std::vector<i16> grid(8, 3);
    std::vector<u32> hist(256, 4);
    double mean = 5;
    HdrStats_Frame(&im.f, grid.data(), 4, 2, hist.data(), &mean, srgbDecode8, 8, 32);
    EXPECT_EQ(grid, std::vector<i16>(8, 3));
    EXPECT_EQ(hist, std::vector<u32>(256, 4));
    EXPECT_EQ(mean, 5);
  }
}

}  // namespace
