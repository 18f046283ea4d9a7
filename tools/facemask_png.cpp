// Writes the face-guided subject mask of a photo as a PNG.
//
//   vorlune_facemask_png [photo] [mask.png] [left top right bottom]
//
// Defaults: the astronaut photograph of python3-skimage and facemask.png.
// Without a face box the largest face OpenCV's frontal cascade (opencv-data)
// finds is used. The photo goes to the engine as an NV21 frame; the mask has
// the photo's size (255 subject, 0 background, soft values at borders).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "facemask/facemask.h"

int main(int argc, char** argv) {
  const std::string photo = argc > 1 ? argv[1] : "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  const std::string out = argc > 2 ? argv[2] : "facemask.png";
  cv::Mat bgr = cv::imread(photo, cv::IMREAD_COLOR);
  if (bgr.empty()) {
    std::fprintf(stderr, "cannot read %s\n", photo.c_str());
    return 1;
  }
  // NV21 needs even sizes.
  bgr = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1)).clone();
  IntRect face{};
  if (argc > 6) {
    face = IntRect{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
  } else {
    cv::CascadeClassifier cascade("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
    if (cascade.empty()) {
      std::fprintf(stderr, "no face cascade (install opencv-data) and no face box given\n");
      return 1;
    }
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Rect> faces;
    cascade.detectMultiScale(grey, faces);
    if (faces.empty()) {
      std::fprintf(stderr, "no face found in %s\n", photo.c_str());
      return 1;
    }
    cv::Rect best = faces[0];
    for (const cv::Rect& f : faces)
      if (f.area() > best.area()) best = f;
    face = IntRect{best.x, best.y, best.x + best.width - 1, best.y + best.height - 1};
  }
  const int w = bgr.cols, h = bgr.rows;
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  std::vector<uint8_t> vu(static_cast<size_t>(w) * (h / 2));
  const uint8_t* u = i420.data + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  for (int i = 0; i < (w / 2) * (h / 2); ++i) {
    vu[2 * i] = v[i];
    vu[2 * i + 1] = u[i];
  }
  FaceMaskImage img{};
  img.lFormat = FM_FMT_NV21;
  img.iWidth = w;
  img.iHeight = h;
  img.pu8Plane[0] = i420.data;
  img.pu8Plane[1] = vu.data();
  img.iPitch[0] = img.iPitch[1] = w;
  FaceMaskFaceList list{&face, nullptr, nullptr, 1};
  cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
  FaceMaskPlane plane{mask.data, w, w, h};
  FaceMaskCtx* ctx = nullptr;
  if (FaceMask_Create(0, &ctx) != FM_OK) {
    std::fprintf(stderr, "cannot create the engine\n");
    return 1;
  }
  const i64 st = FaceMask_Process(ctx, &img, &list, &plane);
  FaceMask_Destroy(ctx);
  if (st != FM_OK) {
    std::fprintf(stderr, "mask failed: %lld\n", static_cast<long long>(st));
    return 1;
  }
  if (!cv::imwrite(out, mask)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("face (%d, %d, %d, %d): %d subject pixels -> %s\n", face.left, face.top, face.right, face.bottom,
              cv::countNonZero(mask >= 128), out.c_str());
  return 0;
}
