// Hand-held night bursts made from real photos: every frame is the photo
// moved by a small homography (shifts in 1/16 px steps, turns, scale) and,
// when asked, a smooth non-rigid warp; a textured object may move across the
// scene; shot and read noise are added in linear light for an ISO; frames
// come out as NV21. The generator keeps each frame's true mapping from the
// reference (frame 0), so tests can score a registration. Fixed seeds make
// every burst the same on every run.
#ifndef VORLUNE_TOOLS_NIGHT_NIGHT_BURST_H
#define VORLUNE_TOOLS_NIGHT_NIGHT_BURST_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vorlune.h"

namespace nightburst {

struct BurstSpec {
  std::string photo;      // path of a photo
  int width = 640;        // frame size (the photo is scaled and cropped to it)
  int height = 480;
  int frames = 4;
  uint32_t seed = 1;
  double maxShift = 6.0;  // px, quantised to 1/16
  double maxAngle = 0.5;  // degrees
  double maxScale = 0.003;
  bool meshWarp = false;  // smooth displacements up to meshAmp px
  double meshAmp = 2.0;
  int meshControl = 4;    // control points per side, interpolated bicubically
  bool movingObject = false;  // 64 px square moving 20 px a frame
  int iso = 1600;             // 0: no noise
  double stops = 0.0;         // exposure change in linear light (-3: an eighth of the light)
};

struct Burst {
  std::vector<cv::Mat> nv21;     // (h * 3 / 2) x w each
  std::vector<cv::Mat> clean;    // BGR, noise-free
  std::vector<cv::Mat> homography;  // 3 x 3 double, reference -> frame
  std::vector<cv::Mat> dispX, dispY;  // frame-grid displacements of the mesh warp (empty without)
  std::vector<ImageFrame> frames;     // NV21 descriptors over nv21
  cv::Rect object0;                   // the moving object in the reference
  int width = 0, height = 0;
};

// A photo path that stands for a generated scene of shapes (no image
// decoder involved, for the thread-sanitizer runs).
inline constexpr const char* kSyntheticScene = "synthetic:shapes";
cv::Mat SyntheticScene(int width, int height, uint32_t seed);

// The photo scaled (cubic when enlarged, area when reduced) and centre-cropped
// to width x height; empty when the file cannot be read.
cv::Mat LoadPhoto(const std::string& path, int width, int height);
// Photo paths of the Debian packages.
std::string OpencvData(const char* name);
std::string SkimageData(const char* name);

Burst MakeBurst(const BurstSpec& spec);
// Where reference point p lands in frame k.
cv::Point2d TruthMap(const Burst& b, int k, cv::Point2d p);
// Shot (Poisson) and read (3 electrons) noise in linear light with a full well
// of 4000 / (iso / 100) electrons, in place on an 8-bit BGR image.
void AddSensorNoise(cv::Mat& bgr, int iso, uint32_t seed);
// The exposure of an 8-bit BGR image changed by `stops` in linear light, in
// place (nothing for 0).
void ChangeExposure(cv::Mat& bgr, double stops);
// Standard deviation of the luma noise of a flat grey patch of 8-bit value v
// under the same model (first-order propagation through the sRGB curve).
double LumaNoiseSigma(int iso, double v);
// NV21 of an 8-bit BGR image (even size).
cv::Mat ToNv21(const cv::Mat& bgr);
ImageFrame Nv21Frame(cv::Mat& nv21, int width, int height);

}  // namespace nightburst

#endif
