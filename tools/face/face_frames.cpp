/*
 * Turns a BGR test image into a frame in one of the tracker's pixel formats. MakeFormatFrame
 * converts the image to YUV once, then a case for each family of formats allocates zeroed planes,
 * fills them and sets their pitches, and the plane pointers are filled in at the end. Odd sizes
 * are allowed: chroma sizes round up, and edge blocks use just the pixels that exist.
 */
#include "face/face_frames.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace facetab {

// A planar 4:2:0 layout in I420 order is what MakeFormatFrame gives a format it does not name, so
// a new entry with another layout needs its own case there.
const std::vector<u32>& TrackFormats() {
  static const std::vector<u32> f = {PIXFMT_RGB565_BHI, PIXFMT_RGB565_RHI, PIXFMT_BGR24, PIXFMT_RGB24,
                                     PIXFMT_BGRA32,     PIXFMT_YUYV,       PIXFMT_UYVY,  PIXFMT_I420,
                                     PIXFMT_I422H,      PIXFMT_YV12,       PIXFMT_NV12,  PIXFMT_NV21,
                                     PIXFMT_NV16,       FACE_PIXFMT_UYVY_INV, FACE_PIXFMT_UYVY_GREY};
  return f;
}

FormatFrame MakeFormatFrame(const cv::Mat& bgr, u32 fmt, int extraPitch) {
  FormatFrame fr;
  const int w = bgr.cols, h = bgr.rows;
  fr.f.uPixFmt = fmt;
  fr.f.iWidth = w;
  fr.f.iHeight = h;
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);  // Y, U, V per pixel
  auto Y = [&](int x, int y) { return yuv.at<cv::Vec3b>(y, x)[0]; };
  auto U = [&](int x, int y) { return yuv.at<cv::Vec3b>(y, x)[1]; };
  auto V = [&](int x, int y) { return yuv.at<cv::Vec3b>(y, x)[2]; };
  // Chroma of a block: the mean over the pixels it covers.
  auto CU = [&](int x0, int y0, int bw, int bh, bool u) {
    // Blocks are clipped to the image and the mean is rounded: 10, 10, 11 and 11 give (42 + 2) / 4
    // = 11. The block's first pixel must lie inside the image, or n would be 0.
    int s = 0, n = 0;
    for (int y = y0; y < std::min(h, y0 + bh); ++y)
      for (int x = x0; x < std::min(w, x0 + bw); ++x) {
        s += u ? U(x, y) : V(x, y);
        ++n;
      }
    return static_cast<u8>((s + n / 2) / n);
  };
  // Planes are numbered in the order of these calls. Each plane gets extraPitch, chroma included,
  // and its padding bytes stay 0.
  auto add = [&](int pitch, int rows) {
    fr.planes.emplace_back(static_cast<size_t>(pitch) * rows, 0);
    return pitch;
  };
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (fmt) {
    case PIXFMT_RGB565_BHI: case PIXFMT_RGB565_RHI: {
      const int p = add(2 * w + extraPitch, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const cv::Vec3b c = bgr.at<cv::Vec3b>(y, x);
          // c is in B, G, R order, so PIXFMT_RGB565_BHI puts red in the top five bits and the
          // other format blue. Pure red becomes 0xF800 there, stored low byte first as 00 F8.
          const int hi = fmt == PIXFMT_RGB565_BHI ? c[2] : c[0], lo = fmt == PIXFMT_RGB565_BHI ? c[0] : c[2];
          const u16 v = static_cast<u16>(((hi >> 3) << 11) | ((c[1] >> 2) << 5) | (lo >> 3));
          fr.planes[0][y * p + 2 * x] = static_cast<u8>(v);
          fr.planes[0][y * p + 2 * x + 1] = static_cast<u8>(v >> 8);
        }
      fr.f.iPitch[0] = p;
      break;
    }
    case PIXFMT_BGR24: case PIXFMT_RGB24: case PIXFMT_BGRA32: {
      const int bpp = fmt == PIXFMT_BGRA32 ? 4 : 3;
      const int p = add(bpp * w + extraPitch, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const cv::Vec3b c = bgr.at<cv::Vec3b>(y, x);
          u8* o = &fr.planes[0][y * p + bpp * x];
          if (fmt == PIXFMT_RGB24) { o[0] = c[2]; o[1] = c[1]; o[2] = c[0]; }
          else { o[0] = c[0]; o[1] = c[1]; o[2] = c[2]; }
          if (bpp == 4) o[3] = 255;
        }
      fr.f.iPitch[0] = p;
      break;
    }
    case PIXFMT_YUYV: case PIXFMT_UYVY: case FACE_PIXFMT_UYVY_INV: case FACE_PIXFMT_UYVY_GREY: {
      const int p = add(4 * cw + extraPitch, h);
      for (int y = 0; y < h; ++y)
        for (int m = 0; m < cw; ++m) {
          // With an odd width the last pair has one real pixel, whose luma is written twice: for w
          // = 5, m = 2 gives x0 = x1 = 4.
          const int x0 = 2 * m, x1 = std::min(w - 1, x0 + 1);
          u8* o = &fr.planes[0][y * p + 4 * m];
          const u8 u = CU(x0, y, 2, 1, true), v = CU(x0, y, 2, 1, false);
          if (fmt == PIXFMT_YUYV) { o[0] = Y(x0, y); o[1] = u; o[2] = Y(x1, y); o[3] = v; }
          else { o[0] = u; o[1] = Y(x0, y); o[2] = v; o[3] = Y(x1, y); }
          // The complement covers luma and chroma alike. FACE_PIXFMT_UYVY_GREY gets the same bytes
          // as PIXFMT_UYVY, chroma included.
          if (fmt == FACE_PIXFMT_UYVY_INV)
            for (int k = 0; k < 4; ++k) o[k] = static_cast<u8>(255 - o[k]);
        }
      fr.f.iPitch[0] = p;
      break;
    }
    default: {
      const int lp = add(w + extraPitch, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fr.planes[0][y * lp + x] = Y(x, y);
      fr.f.iPitch[0] = lp;
      // These two halve chroma across only and keep a chroma row for each image row; the other
      // planar formats average 2 x 2 blocks.
      const bool fullH = fmt == PIXFMT_I422H || fmt == PIXFMT_NV16;
      const int rows = fullH ? h : ch, bh = fullH ? 1 : 2;
      if (fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21 || fmt == PIXFMT_NV16) {
        const int cp = add(2 * cw + extraPitch, rows);
        for (int j = 0; j < rows; ++j)
          for (int i = 0; i < cw; ++i) {
            const u8 u = CU(2 * i, bh * j, 2, bh, true), v = CU(2 * i, bh * j, 2, bh, false);
            fr.planes[1][j * cp + 2 * i] = fmt == PIXFMT_NV21 ? v : u;
            fr.planes[1][j * cp + 2 * i + 1] = fmt == PIXFMT_NV21 ? u : v;
          }
        fr.f.iPitch[1] = cp;
      } else {
        const int cp = cw + extraPitch;
        add(cp, rows);
        add(cp, rows);
        for (int j = 0; j < rows; ++j)
          for (int i = 0; i < cw; ++i) {
            const u8 u = CU(2 * i, bh * j, 2, bh, true), v = CU(2 * i, bh * j, 2, bh, false);
            // YV12 differs from I420 just in the order of its chroma planes, V before U.
            fr.planes[1][j * cp + i] = fmt == PIXFMT_YV12 ? v : u;
            fr.planes[2][j * cp + i] = fmt == PIXFMT_YV12 ? u : v;
          }
        fr.f.iPitch[1] = fr.f.iPitch[2] = cp;
      }
      break;
    }
  }
  // The pointers refer to the buffers in planes, so those must stay alive and keep their size
  // while the frame is read.
  for (size_t k = 0; k < fr.planes.size(); ++k) fr.f.pu8Plane[k] = fr.planes[k].data();
  return fr;
}

}  // namespace facetab
