// Writes an exposure bracket made from a photo (tools/hdr/hdr_bracket.h): the
// dark and the bright exposure as NV21 bytes and as PNG pictures, and the
// homography that moved the dark frame.
//
//   vorlune_hdr_bracket [photo [outdir [width height]]]
//
// Defaults: opencv-doc's building.jpg, out/, 1280 x 960. The sides are made
// even. Files: hdr_dark.nv21, hdr_bright.nv21, hdr_dark.png, hdr_bright.png,
// hdr_bracket.txt (size and the dark-to-bright homography).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "hdr/hdr_bracket.h"

namespace {

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string photo = argc > 1 ? argv[1] : "/usr/share/doc/opencv-doc/examples/data/building.jpg";
  const std::string dir = argc > 2 ? argv[2] : "out";
  int w = argc > 4 ? std::atoi(argv[3]) : 1280, h = argc > 4 ? std::atoi(argv[4]) : 960;
  w &= ~1;
  h &= ~1;
  if (w < 144 || h < 144 || w > 16384 || h > 16384) {
    std::fprintf(stderr, "width and height must be 144 to 16384 pixels\n");
    return 2;
  }
  if (cv::imread(photo, cv::IMREAD_COLOR).empty()) {
    std::fprintf(stderr, "cannot read %s (package opencv-doc for the default photo)\n", photo.c_str());
    return 2;
  }
  mkdir(dir.c_str(), 0755);
  const bracket::Bracket b = bracket::Make(photo, w, h, true);
  bool ok = WriteBytes(dir + "/hdr_dark.nv21", b.dark) && WriteBytes(dir + "/hdr_bright.nv21", b.bright);
  ok = ok && cv::imwrite(dir + "/hdr_dark.png", b.darkBgr) && cv::imwrite(dir + "/hdr_bright.png", b.brightBgr);
  FILE* t = std::fopen((dir + "/hdr_bracket.txt").c_str(), "w");
  if (t) {
    std::fprintf(t, "width %d height %d format NV21\nhomography (dark -> bright)", w, h);
    for (int i = 0; i < 9; ++i) std::fprintf(t, " %.9g", b.homography.val[i]);
    std::fprintf(t, "\n");
    ok = std::fclose(t) == 0 && ok;
  }
  if (!ok || !t) {
    std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
    return 1;
  }
  std::printf("wrote %s/hdr_dark.{nv21,png}, %s/hdr_bright.{nv21,png}, %s/hdr_bracket.txt (%d x %d)\n", dir.c_str(),
              dir.c_str(), dir.c_str(), w, h);
  return 0;
}
