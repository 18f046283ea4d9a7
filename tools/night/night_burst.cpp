/*
 * Builds bursts with known geometry and predicts the noise in them. MakeBurst gets a photo or a
 * drawn scene, then for each frame draws a motion, resamples the photo through its inverse, pastes
 * the object, changes the exposure, keeps a clean copy, adds noise and converts to NV21. TruthMap
 * replays the stored homography and displacement in the forward direction. AddSensorNoise and
 * LumaNoiseSigma hold the same full well and read noise separately, so a change to one needs the
 * same change in the other.
 */
#include "night_burst.h"

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightburst {

namespace {

// Both curves work on a 0 to 1 scale. The straight part near black also accepts slightly negative
// input, which LumaNoiseSigma relies on when it steps below l = 0.
double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055; }

// Poisson sample: exact product method below 30, normal approximation above.
double Poisson(cv::RNG& rng, double lambda) {
  if (lambda <= 0) return 0;
  if (lambda < 30) {
    // Uniform draws are multiplied until the product falls to e^-lambda; the count less one is the
    // sample. For lambda 1 the limit is 0.368: draws 0.7, 0.6, 0.5 give 0.7, 0.42, 0.21, so k is 3
    // and the result 2.
    const double L = std::exp(-lambda);
    double p = 1.0;
    int k = 0;
    do {
      ++k;
      p *= rng.uniform(0.0, 1.0);
    } while (p > L);
    return k - 1;
  }
  return std::max(0.0, std::round(lambda + std::sqrt(lambda) * rng.gaussian(1.0)));
}

}  // namespace

std::string OpencvData(const char* name) { return std::string("/usr/share/doc/opencv-doc/examples/data/") + name; }
std::string SkimageData(const char* name) { return std::string("/usr/lib/python3/dist-packages/skimage/data/") + name; }

cv::Mat SyntheticScene(int width, int height, uint32_t seed) {
  cv::Mat img(height, width, CV_8UC3, cv::Scalar(90, 100, 110));
  cv::RNG rng(seed);
  // The shape count grows with the area: 640 x 480 gives 153 + 20 = 173.
  for (int i = 0; i < width * height / 2000 + 20; ++i) {
    const cv::Point c(rng.uniform(0, width), rng.uniform(0, height));
    const cv::Scalar col(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    if (i % 2)
      cv::circle(img, c, rng.uniform(3, 30), col, cv::FILLED);
    else
      cv::rectangle(img, c, c + cv::Point(rng.uniform(4, 40), rng.uniform(4, 40)), col, cv::FILLED);
  }
  cv::GaussianBlur(img, img, cv::Size(3, 3), 0);
  return img;
}

cv::Mat LoadPhoto(const std::string& path, int width, int height) {
  // The seed is fixed here, so bursts of one size share the scene whatever their own seed.
  if (path == kSyntheticScene) return SyntheticScene(width, height, 7);
  cv::Mat img = cv::imread(path, cv::IMREAD_COLOR);
  if (img.empty()) return img;
  // The larger ratio makes the photo cover the frame in both directions. 1000 x 500 into 640 x 480
  // gives 0.64 and 0.96, so it becomes 960 x 480 and loses 160 columns on each side.
  const double s = std::max(double(width) / img.cols, double(height) / img.rows);
  cv::Mat scaled;
  cv::resize(img, scaled, cv::Size(std::max(width, int(std::ceil(img.cols * s))), std::max(height, int(std::ceil(img.rows * s)))), 0, 0,
             s > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
  const int x = (scaled.cols - width) / 2, y = (scaled.rows - height) / 2;
  return scaled(cv::Rect(x, y, width, height)).clone();
}

void AddSensorNoise(cv::Mat& bgr, int iso, uint32_t seed) {
  if (iso <= 0) return;
  // Electrons at full white: 250 at ISO 1600.
  const double fullWell = 4000.0 / (iso / 100.0);
  double lin[256];
  for (int v = 0; v < 256; ++v) lin[v] = SrgbToLinear(v / 255.0);
  // Encode table over linear light in 1/65535 steps.
  std::vector<uint8_t> enc(65536);
  for (int i = 0; i < 65536; ++i) enc[i] = cv::saturate_cast<uint8_t>(std::round(255.0 * LinearToSrgb(i / 65535.0)));
  cv::RNG rng(seed);
  for (int y = 0; y < bgr.rows; ++y) {
    uint8_t* p = bgr.ptr<uint8_t>(y);
    for (int x = 0; x < bgr.cols * 3; ++x) {
      const double e = Poisson(rng, lin[p[x]] * fullWell) + rng.gaussian(3.0);
      // Read noise can push the count below zero or past the full well; clamping keeps the index
      // inside the table.
      const double l = std::min(1.0, std::max(0.0, e / fullWell));
      p[x] = enc[static_cast<int>(std::lround(l * 65535.0))];
    }
  }
}

void ChangeExposure(cv::Mat& bgr, double stops) {
  if (stops == 0.0) return;
  // At -3 stops the gain is 1/8, and white 255 becomes 99 after the sRGB curve.
  const double gain = std::pow(2.0, stops);
  cv::Mat lut(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v)
    lut.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(
        std::round(255.0 * LinearToSrgb(std::min(1.0, SrgbToLinear(v / 255.0) * gain))));
  cv::LUT(bgr, lut, bgr);
}

// The ISO must be above zero here, as it divides the full well.
double LumaNoiseSigma(int iso, double v) {
  const double fullWell = 4000.0 / (iso / 100.0);
  const double l = SrgbToLinear(v / 255.0);
  // Shot variance equals the mean electron count and read variance is 3 squared; dividing by the
  // squared full well returns to linear light units.
  const double varLin = (l * fullWell + 9.0) / (fullWell * fullWell);
  const double h = 1e-6;
  const double slope = 255.0 * (LinearToSrgb(l + h) - LinearToSrgb(l - h)) / (2 * h);
  const double sigmaChannel = slope * std::sqrt(varLin);
  // BT.601 luma of three independent channels.
  return sigmaChannel * std::sqrt(0.299 * 0.299 + 0.587 * 0.587 + 0.114 * 0.114);
}

cv::Mat ToNv21(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  cv::Mat nv21(h * 3 / 2, w, CV_8UC1);
  i420.rowRange(0, h).copyTo(nv21.rowRange(0, h));
  const uint8_t* u = i420.ptr<uint8_t>(h);
  // I420 stores the quarter-size U plane and then V, packed without gaps, while NV21 interleaves
  // them with V first.
  const uint8_t* v = u + (w / 2) * (h / 2);
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* row = nv21.ptr<uint8_t>(h + y);
    for (int x = 0; x < w / 2; ++x) {
      row[2 * x] = v[y * (w / 2) + x];
      row[2 * x + 1] = u[y * (w / 2) + x];
    }
  }
  return nv21;
}

// The descriptor only points into nv21, whose pixels must outlive it. `height` counts luma rows,
// not the rows of the matrix.
ImageFrame Nv21Frame(cv::Mat& nv21, int width, int height) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_NV21;
  f.iWidth = width;
  f.iHeight = height;
  f.pu8Plane[0] = nv21.data;
  f.pu8Plane[1] = nv21.data + static_cast<size_t>(height) * nv21.step[0];
  f.iPitch[0] = f.iPitch[1] = static_cast<int32_t>(nv21.step[0]);
  return f;
}

cv::Point2d TruthMap(const Burst& b, int k, cv::Point2d p) {
  const cv::Mat& H = b.homography[k];
  auto apply = [&](cv::Point2d q) {
    const double w = H.at<double>(2, 0) * q.x + H.at<double>(2, 1) * q.y + H.at<double>(2, 2);
    return cv::Point2d((H.at<double>(0, 0) * q.x + H.at<double>(0, 1) * q.y + H.at<double>(0, 2)) / w,
                       (H.at<double>(1, 0) * q.x + H.at<double>(1, 1) * q.y + H.at<double>(1, 2)) / w);
  };
  if (b.dispX.empty() || b.dispX[k].empty()) return apply(p);
  // The frame samples the reference at H^-1(q) + D(q); solve for q by
  // fixed-point steps (D is smooth and small).
  cv::Point2d q = apply(p);
  for (int it = 0; it < 8; ++it) {
    const int x = std::min(std::max(int(std::lround(q.x)), 0), b.width - 1);
    const int y = std::min(std::max(int(std::lround(q.y)), 0), b.height - 1);
    const cv::Point2d d(b.dispX[k].at<float>(y, x), b.dispY[k].at<float>(y, x));
    // With an identity homography and a constant D of 1.5 in x, p.x = 100 settles at q.x = 98.5.
    q = apply(p - d);
  }
  return q;
}

Burst MakeBurst(const BurstSpec& s) {
  Burst b;
  b.width = s.width;
  b.height = s.height;
  const cv::Mat photo = LoadPhoto(s.photo, s.width, s.height);
  // An unreadable photo yields a burst without frames, which callers detect by an empty nv21.
  if (photo.empty()) return b;
  cv::RNG rng(s.seed);
  // A textured square for the moving object: a patch of the photo turned
  // upside down, so it matches nothing of the scene around it.
  const int os = 64;
  cv::Mat object;
  // The frame must be large enough to hold the 64 px patch starting a fifth of the way in.
  cv::flip(photo(cv::Rect(s.width / 5, s.height / 5, os, os)), object, -1);
  b.object0 = cv::Rect(s.width / 4, s.height / 2, os, os);
  for (int k = 0; k < s.frames; ++k) {
    cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
    if (k > 0) {
      // Rounds to sixteenths: 3.30 becomes 53 / 16 = 3.3125. Turn and scale are about the frame
      // centre, so this is exactly how far the centre moves.
      const double dx = std::round(rng.uniform(-s.maxShift, s.maxShift) * 16) / 16;
      const double dy = std::round(rng.uniform(-s.maxShift, s.maxShift) * 16) / 16;
      const double a = rng.uniform(-s.maxAngle, s.maxAngle), sc = 1.0 + rng.uniform(-s.maxScale, s.maxScale);
      cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(s.width / 2.0f, s.height / 2.0f), a, sc);
      r.copyTo(H.rowRange(0, 2));
      H.at<double>(0, 2) += dx;
      H.at<double>(1, 2) += dy;
    }
    b.homography.push_back(H);
    // Backward map of the frame: H^-1(q), plus the smooth displacement.
    cv::Mat Hinv = H.inv();
    cv::Mat mapX(s.height, s.width, CV_32F), mapY(s.height, s.width, CV_32F);
    cv::Mat dX, dY;
    if (s.meshWarp && k > 0) {
      cv::Mat gx(s.meshControl, s.meshControl, CV_32F), gy(s.meshControl, s.meshControl, CV_32F);
      // These draws come from the generator that also makes the motions, so turning the mesh on
      // changes the homographies from frame 2 onwards.
      rng.fill(gx, cv::RNG::UNIFORM, -s.meshAmp, s.meshAmp);
      rng.fill(gy, cv::RNG::UNIFORM, -s.meshAmp, s.meshAmp);
      cv::resize(gx, dX, cv::Size(s.width, s.height), 0, 0, cv::INTER_CUBIC);
      cv::resize(gy, dY, cv::Size(s.width, s.height), 0, 0, cv::INTER_CUBIC);
    }
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const double w = Hinv.at<double>(2, 0) * x + Hinv.at<double>(2, 1) * y + Hinv.at<double>(2, 2);
        double u = (Hinv.at<double>(0, 0) * x + Hinv.at<double>(0, 1) * y + Hinv.at<double>(0, 2)) / w;
        double v = (Hinv.at<double>(1, 0) * x + Hinv.at<double>(1, 1) * y + Hinv.at<double>(1, 2)) / w;
        if (!dX.empty()) u += dX.at<float>(y, x), v += dY.at<float>(y, x);
        mapX.at<float>(y, x) = float(u);
        mapY.at<float>(y, x) = float(v);
      }
    // Pushed even when empty, so that index k matches the frame in TruthMap.
    b.dispX.push_back(dX);
    b.dispY.push_back(dY);
    cv::Mat frame;
    cv::remap(photo, frame, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REFLECT_101);
    if (s.movingObject) {
      // The object is pasted after the warp, in frame coordinates, so TruthMap does not describe
      // its motion. It is clipped at the frame edge and skipped once fully outside.
      cv::Rect r = b.object0 + cv::Point(20 * k, 0);
      r &= cv::Rect(0, 0, s.width, s.height);
      if (r.area() > 0) object(cv::Rect(0, 0, r.width, r.height)).copyTo(frame(r));
    }
    ChangeExposure(frame, s.stops);
    // Copied after the exposure change and before the noise, so the clean frame differs from the
    // noisy one by noise alone.
    b.clean.push_back(frame.clone());
    // Each frame has its own noise seed, apart from the motion generator, so changing the ISO
    // leaves the geometry as it was.
    AddSensorNoise(frame, s.iso, s.seed * 131u + static_cast<uint32_t>(k));
    b.nv21.push_back(ToNv21(frame));
  }
  for (int k = 0; k < s.frames; ++k) b.frames.push_back(Nv21Frame(b.nv21[k], s.width, s.height));
  return b;
}

}  // namespace nightburst
