// Frames drawn from a fuzz input for the export-level targets: a format from
// a short list (or any code), sides up to a bound, pitches around the row
// bytes (short, negative or padded), planes sometimes missing. The planes
// are always as large as the descriptor says they are: the exports cannot
// see a lie about a buffer's length, so the targets never tell one.
#ifndef VORLUNE_FUZZ_FUZZ_FRAMES_H
#define VORLUNE_FUZZ_FUZZ_FRAMES_H

#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "vorlune.h"

namespace vlfuzz {

struct FuzzFrame {
  ImageFrame f{};
  std::vector<uint8_t> plane[3];
};

// Row bytes and rows of plane p of a w x h frame of fmt (0 rows: no plane),
// with the chroma of odd sides rounded up.
inline void PlaneOf(uint32_t fmt, int p, int w, int h, int* rowBytes, int* rows) {
  const int hw = (w + 1) / 2, hh = (h + 1) / 2;
  *rowBytes = 0;
  *rows = 0;
  switch (fmt) {
    case PIXFMT_NV21:
    case PIXFMT_NV12:
      if (p < 2) {
        *rowBytes = p == 0 ? w : 2 * hw;
        *rows = p == 0 ? h : hh;
      }
      break;
    case PIXFMT_I420:
      if (p < 3) {
        *rowBytes = p == 0 ? w : hw;
        *rows = p == 0 ? h : hh;
      }
      break;
    case PIXFMT_BGR24:
    case PIXFMT_RGB24:
      if (p == 0) *rowBytes = 3 * w, *rows = h;
      break;
    case PIXFMT_YUYV:
      if (p == 0) *rowBytes = 4 * hw, *rows = h;
      break;
    default:  // grey, and any other code: one byte a pixel in one plane
      if (p == 0) *rowBytes = w, *rows = h;
      break;
  }
}

inline FuzzFrame DrawFrame(Cursor& c, int maxSide) {
  static const uint32_t kFormats[] = {PIXFMT_NV21, PIXFMT_NV12, PIXFMT_NV21, PIXFMT_BGR24, PIXFMT_RGB24,
                                      PIXFMT_YUYV, PIXFMT_GRAY8, PIXFMT_I420};
  FuzzFrame fr;
  const uint8_t pick = c.Byte();
  fr.f.uPixFmt = pick < 240 ? kFormats[pick % 8] : c.U32();
  const int w = 1 + c.Byte() % maxSide, h = 1 + c.Byte() % maxSide;
  fr.f.iWidth = w;
  fr.f.iHeight = h;
  const uint8_t shape = c.Byte();
  const uint8_t seed = c.Byte();
  for (int p = 0; p < 3; ++p) {
    int rowBytes, rows;
    PlaneOf(fr.f.uPixFmt, p, w, h, &rowBytes, &rows);
    if (rows == 0) continue;
    // Mostly the row bytes plus a little padding; now and then short or negative.
    const int pitch = (shape >> 4) == 15 ? -rowBytes : rowBytes + (shape & 7) - 2 + 2 * (p == 1 && (shape & 8));
    const int stride = pitch > rowBytes ? pitch : rowBytes;
    fr.plane[p].resize(static_cast<size_t>(stride) * rows);
    for (size_t i = 0; i < fr.plane[p].size(); ++i)
      fr.plane[p][i] = static_cast<uint8_t>((i * (seed | 1)) ^ (i >> 5) ^ (p * 77));
    const bool dropped = (shape >> 4) == 14 && p == 1;
    fr.f.pu8Plane[p] = dropped ? nullptr : fr.plane[p].data();
    fr.f.iPitch[p] = pitch;
  }
  return fr;
}

}  // namespace vlfuzz

#endif
