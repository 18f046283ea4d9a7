// A working-scale context for the fusion pass tests: the images the passes
// read and write, made on the process heap, and a two-exposure bracket of a
// real photo (opencv-doc's building.jpg) in linear light: the brightest
// tenth raised 8 times, exposures 1:4, clipped, sRGB-encoded.
#ifndef VORLUNE_TESTS_HDRPIPE_FUSE_PASS_SCENE_H
#define VORLUNE_TESTS_HDRPIPE_FUSE_PASS_SCENE_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/hdr_image.h"
#include "hdrpipe/hdr_engine.h"

namespace fusetest {

// Input and output are fractions from 0 to 1, so callers divide 8-bit codes by 255 first.
inline double SrgbDecode(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
inline double SrgbEncode(double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

// A view of plane p of an image as a cv::Mat.
inline cv::Mat View8(ImageFrame* img, int p = 0) {
  // The view shares the image's memory and owns nothing. Writes reach the image, which must
  // outlive the view.
  return cv::Mat(img->iHeight, img->iWidth, CV_8UC1, img->pu8Plane[p], static_cast<size_t>(img->iPitch[p]));
}
inline cv::Mat View16(ImageFrame* img) {
  return cv::Mat(img->iHeight, img->iWidth, CV_16SC1, img->pu8Plane[0], static_cast<size_t>(img->iPitch[0]));
}

// Bright and dark sRGB luma of the photo at w x h.
inline void PhotoBracket(int w, int h, cv::Mat& bright, cv::Mat& dark, const char* name = "building.jpg") {
  cv::Mat g = cv::imread(std::string("/usr/share/doc/opencv-doc/examples/data/") + name, cv::IMREAD_GRAYSCALE);
  if (g.empty()) {
    // Records a failure without stopping, then goes on with flat grey so that callers still get
    // images of the right size.
    ADD_FAILURE() << "missing photo " << name;
    g = cv::Mat(h, w, CV_8UC1, cv::Scalar(128));
  }
  cv::resize(g, g, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  cv::Mat lin(h, w, CV_64F);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) lin.at<double>(y, x) = SrgbDecode(g.at<uint8_t>(y, x) / 255.0);
  std::vector<double> v(lin.begin<double>(), lin.end<double>());
  // Only the element at the 90 % position has to be in its sorted place, so a full sort is not
  // needed.
  std::nth_element(v.begin(), v.begin() + v.size() * 9 / 10, v.end());
  const double p90 = v[v.size() * 9 / 10];
  bright.create(h, w, CV_8UC1);
  dark.create(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double r = lin.at<double>(y, x);
      if (r > p90) r *= 8;
      // Unraised pixels have r of at most 1, so the bright frame clips only among the raised ones,
      // where r exceeds 2. A linear value of 0.5 raised to 4 gives 0.5 in the dark frame and 1 in
      // the bright one. The dark frame never needs its clamp, as r is at most 8.
      const double d = std::min(r / 8, 1.0), b = std::min(r / 2, 1.0);
      dark.at<uint8_t>(y, x) = static_cast<uint8_t>(std::lround(255 * SrgbEncode(d)));
      bright.at<uint8_t>(y, x) = static_cast<uint8_t>(std::lround(255 * SrgbEncode(b)));
    }
}

class PassScene {
 public:
  PassScene(int w, int h) : w_(w), h_(h) {
    ctx.magic = HDR_CONTEXT_MAGIC;
    ctx.srgbDecode8 = srgbDecode8;
    ctx.srgbDecode10 = srgbDecode10;
    ctx.srgbEncode12 = srgbEncode12;
    ctx.param = HdrProcParam{20, -10, 0, 0, 0, 0, 30, 6, 0};
    ctx.brightIndex = 0;
    ctx.darkIndex = 1;
    for (int i = 0; i < 2; ++i) {
      ctx.workImage[i] = Make(0x604, 128);
      ctx.matchedImage[i] = Make(0x604, 128);
      // The two base weights of 64 add up to 128, an even split between the exposures.
      ctx.baseWeight[i] = Make(0x701, 64);
      ctx.fusionWeight[i] = Make(0x701, 0);
    }
    ctx.darkPreferMask = Make(0x701, 0);
    ctx.brightPreferMask = Make(0x701, 0);
    ctx.darkPreferSoft = Make(0x701, 0);
    ctx.brightPreferSoft = Make(0x701, 0);
    ctx.ghostDiff = Make(0x701, 0);
    ctx.faceMaskA = Make(0x701, 0);
    ctx.faceMaskB = Make(0x701, 0);
    ctx.toneOutput = Make(0x604, 0);
    ctx.fusedLuma = Make(0xC01, 0);
    // The mask pass replaces the context's subject mask, so the context owns it.
    ctx.cnnMask = Make(0x701, 0);
    // This drops the newest entry, so cnnMask must stay the last image made. Otherwise another
    // image would leak and cnnMask would be freed twice.
    owned_.pop_back();
  }
  // Frees whichever mask cnnMask points to at this moment, which may not be the one the
  // constructor made.
  ~PassScene() {
    for (ImageFrame*& img : owned_) HdrImage_Free(&img, 0);
    HdrImage_Free(&ctx.cnnMask, 0);
  }
  // A copy would hold the same image pointers and free them a second time.
  PassScene(const PassScene&) = delete;
  PassScene& operator=(const PassScene&) = delete;

  cv::Mat Y(int i) { return View8(ctx.workImage[i]); }
  // Only the first plane of each work image is overwritten; any others keep their fill of 128.
  void SetPhoto(const char* name = "building.jpg") {
    cv::Mat b, d;
    PhotoBracket(w_, h_, b, d, name);
    b.copyTo(Y(ctx.brightIndex));
    d.copyTo(Y(ctx.darkIndex));
  }

  HdrContext ctx{};

 private:
  ImageFrame* Make(u32 fmt, int fill) {
    ImageFrame* img = nullptr;
    if (HdrImage_Create(&img, w_, h_, fmt, 0) != 0) return nullptr;
    int heights[3] = {0, 0, 0};
    ImageFrame probe{};
    // The probe descriptor is used only for its plane heights, so the fill can cover each plane in
    // full, including the padding at the row ends.
    HdrImage_InitDesc(&probe, w_, h_, fmt, heights);
    for (int p = 0; p < 3; ++p)
      if (img->pu8Plane[p]) std::fill(img->pu8Plane[p], img->pu8Plane[p] + static_cast<size_t>(img->iPitch[p]) * heights[p], static_cast<uint8_t>(fill));
    owned_.push_back(img);
    return img;
  }
  int w_, h_;
  std::vector<ImageFrame*> owned_;
};

}  // namespace fusetest

#endif
