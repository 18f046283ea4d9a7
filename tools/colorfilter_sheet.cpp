// Contact sheet of the colour filter's looks: the input image, then every
// filter mode 1..12 at full intensity, each labelled, in one PNG.
//
//   vorlune_colorfilter_sheet INPUT OUTPUT.png [tile-width]
//
// The frames pass through the engine itself: the image is converted to NV21
// (full-range BT.601, chroma from 2 x 2 means), filtered with
// ColorFilter_Process and converted back.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "colorfilter/colorfilter.h"

namespace {

// Order matters: the entry for a filter mode is read at index mode - 1.
const char* const kNames[] = {"1 base", "2 vivid", "3 warm", "4 cool", "5 sepia", "6 mono",
                              "7 fade", "8 film", "9 teal-orange", "10 soft", "11 high-key", "12 low-key"};

// Clamping comes before rounding, so the cast only sees 0..255: 254.6 gives 255 and -3 gives 0.
u8 Sat(double v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : std::lround(v))); }

// f holds raw pointers into y and vu. Moving the struct keeps them valid because the vectors hand
// over their storage, but a copy's f would still point at the source's buffers.
struct Nv21 {
  int w, h;
  std::vector<u8> y, vu;
  ImageFrame f{};
  // A chroma row takes w bytes, one V and U pair for every two columns, and serves two luma rows.
  Nv21(int w_, int h_) : w(w_), h(h_), y(static_cast<size_t>(w_) * h_), vu(static_cast<size_t>(w_) * (h_ / 2)) {
    f.uPixFmt = PIXFMT_NV21;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = y.data();
    f.pu8Plane[1] = vu.data();
    f.iPitch[0] = w;
    f.iPitch[1] = w;
  }
};

Nv21 FromBgr(const cv::Mat& bgr) {
  // Clearing the low bit drops an odd last column or row, so each 2 x 2 block below is complete.
  Nv21 n(bgr.cols & ~1, bgr.rows & ~1);
  for (int yy = 0; yy < n.h; yy += 2)
    for (int xx = 0; xx < n.w; xx += 2) {
      double cb = 0, cr = 0;
      for (int k = 0; k < 4; ++k) {
        const cv::Vec3b p = bgr.at<cv::Vec3b>(yy + k / 2, xx + k % 2);
        const double B = p[0], G = p[1], R = p[2];
        n.y[static_cast<size_t>(yy + k / 2) * n.w + xx + k % 2] = Sat(0.299 * R + 0.587 * G + 0.114 * B);
        // The offset 128 is added once per pixel, so dividing the sums by 4 leaves it at 128.
        cb += 128 - 0.168736 * R - 0.331264 * G + 0.5 * B;
        cr += 128 + 0.5 * R - 0.418688 * G - 0.081312 * B;
      }
      // V goes before U. As xx is even, it is also the byte offset of the pair within its row.
      n.vu[static_cast<size_t>(yy / 2) * n.w + xx] = Sat(cr / 4);
      n.vu[static_cast<size_t>(yy / 2) * n.w + xx + 1] = Sat(cb / 4);
    }
  return n;
}

cv::Mat ToBgr(const Nv21& n) {
  cv::Mat out(n.h, n.w, CV_8UC3);
  for (int yy = 0; yy < n.h; ++yy)
    for (int xx = 0; xx < n.w; ++xx) {
      const double Y = n.y[static_cast<size_t>(yy) * n.w + xx];
      // Both columns of a pair share one V byte: xx = 4 and xx = 5 both read V at 4 and U at 5.
      const size_t c = static_cast<size_t>(yy / 2) * n.w + (xx & ~1);
      const double V = n.vu[c] - 128.0, U = n.vu[c + 1] - 128.0;
      out.at<cv::Vec3b>(yy, xx) = cv::Vec3b(Sat(Y + 1.772 * U), Sat(Y - 0.344136 * U - 0.714136 * V), Sat(Y + 1.402 * V));
    }
  return out;
}

// The strip overwrites the tile's bottom 26 rows, so labels go on only after filtering.
void Label(cv::Mat& tile, const std::string& text) {
  const int h = 26;
  cv::rectangle(tile, cv::Rect(0, tile.rows - h, tile.cols, h), cv::Scalar(0, 0, 0), cv::FILLED);
  cv::putText(tile, text, {8, tile.rows - 8}, cv::FONT_HERSHEY_SIMPLEX, 0.6, {255, 255, 255}, 1, cv::LINE_AA);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT.png [tile-width]\n", argv[0]);
    return 2;
  }
  const int tileW = argc > 3 ? std::atoi(argv[3]) : 240;
  cv::Mat img = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (img.empty() || tileW < 16) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // The height follows the aspect ratio, rounded down to even: 1920 x 1080 at width 240 gives 135,
  // then 134.
  const int tileH = (img.rows * tileW / img.cols) & ~1;
  cv::resize(img, img, cv::Size(tileW, tileH), 0, 0, cv::INTER_AREA);

  std::vector<cv::Mat> tiles;
  // The clone keeps the label out of img, which is the source for every mode.
  tiles.push_back(img.clone());
  Label(tiles.back(), "input");
  for (int mode = 1; mode <= 12; ++mode) {
    // The filter's result is read back from this same frame, so each mode starts from a fresh
    // conversion.
    Nv21 frame = FromBgr(img);
    ColorFilterCtx* ctx = nullptr;
    if (ColorFilter_Create(0, mode, 0, frame.w, frame.h, frame.w, frame.h, &ctx) != VL_OK) {
      std::fprintf(stderr, "cannot create the filter for mode %d\n", mode);
      return 1;
    }
    ColorFilter_SetIntensity(ctx, 1.0f);
    ColorFilter_SetFocusPoint(ctx, 0, 0, 0);
    const i32 st = ColorFilter_Process(ctx, &frame.f);
    // Destroying the context before the status test releases it on the failure path too.
    ColorFilter_Destroy(ctx);
    if (st != VL_OK) {
      std::fprintf(stderr, "mode %d: status %d\n", mode, st);
      return 1;
    }
    tiles.push_back(ToBgr(frame));
    Label(tiles.back(), kNames[mode - 1]);
  }
  // 13 tiles on a 7 x 2 grid; the free cell stays dark grey.
  const int cols = 7, rows = 2, gap = 4;
  cv::Mat sheet(rows * tileH + (rows + 1) * gap, cols * tileW + (cols + 1) * gap, CV_8UC3, cv::Scalar(40, 40, 40));
  for (size_t i = 0; i < tiles.size(); ++i) {
    // Tiles fill row by row: index 7, which is mode 7, lands at cx = 0, cy = 1.
    const int cx = static_cast<int>(i) % cols, cy = static_cast<int>(i) / cols;
    tiles[i].copyTo(sheet(cv::Rect(gap + cx * (tileW + gap), gap + cy * (tileH + gap), tileW, tileH)));
  }
  if (!cv::imwrite(argv[2], sheet, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
