// Per-pixel steps shared by the colour filter's kernels: the Q14 YUV to RGB
// conversion and the lookup in the expanded table.
#ifndef VORLUNE_COLORFILTER_COLORFILTER_PIXEL_H
#define VORLUNE_COLORFILTER_COLORFILTER_PIXEL_H

#include "colorfilter/colorfilter.h"

inline i32 ColorFilter_Clamp8(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Chroma terms of one pair (u = Cb - 128, v = Cr - 128). Since 16384 Y is a
// multiple of 2^14, (16384 Y + T + 8192) >> 14 equals Y + ((T + 8192) >> 14):
// a block computes the terms once and each pixel only adds its luma.
struct ColorFilterChroma {
  i32 r, g, b;
  ColorFilterChroma(i32 u, i32 v)
      : r((22987 * v + 8192) >> 14), g((-5636 * u - 11698 * v + 8192) >> 14), b((29049 * u + 8192) >> 14) {}
};

// Full-range BT.601 in Q14: R = clamp((16384 Y + 22987 V' + 8192) >> 14),
// G = clamp((16384 Y - 5636 U' - 11698 V' + 8192) >> 14),
// B = clamp((16384 Y + 29049 U' + 8192) >> 14).
inline void ColorFilter_YuvToRgb(i32 y, i32 cb, i32 cr, i32* r, i32* g, i32* b) {
  const ColorFilterChroma c(cb - 128, cr - 128);
  *r = ColorFilter_Clamp8(y + c.r);
  *g = ColorFilter_Clamp8(y + c.g);
  *b = ColorFilter_Clamp8(y + c.b);
}

// Target (Y, Cb, Cr) of an RGB colour: the expanded entry of (G, R) in the two
// blue planes around B, interpolated in sixteenths.
inline void ColorFilter_Lookup(const u8* table, i32 r, i32 g, i32 b, i32 t[3]) {
  const u8* e = table + static_cast<size_t>(b >> 4) * COLORFILTER_PLANE_BYTES + g * 768 + 3 * r;
  const i32 fb = b & 15;
  for (int c = 0; c < 3; ++c) t[c] = (fb * e[COLORFILTER_PLANE_BYTES + c] + (16 - fb) * e[c]) >> 4;
}

#endif
