// Guided upsampling of a low-resolution map.
#include "hdrfront/tone/hdr_guided_upsample.h"

#include <cmath>

#include "platform/mmem.h"

// Enlarges a coarse map to full resolution while following the edges of the guide image. Each
// output pixel averages a 3 x 3 block of map samples, and a sample counts less the further its
// guide value is from the pixel's own. One exponential table serves both the distance and the
// guide factor, so it is built once before the pixel loop and freed after it.
i32 HdrFront_GuidedUpsample16(MemHandle mem, const u8* guide, u16* out, i32 W, i32 H, i32 P, const i16* low,
                              i32 Xmax, i32 Ymax, i32 Pl, const u32 rect[4], i32 s) {
  if (!guide || !out || !low || s < 1 || Xmax < 0 || Ymax < 0) return VL_BAD_ARG;
  i32* T = (i32*)MMemAlloc(mem, 2048);
  if (!T) return VL_NO_MEMORY;
  for (int i = 0; i < 256; ++i) T[i] = (i32)(std::exp(-0.02 * i) * 256.0);
  i32 x0 = 0, y0 = 0, x1 = W, y1 = H;
  if (rect) {
    x0 = (i32)rect[0];
    y0 = (i32)rect[1];
    x1 = (i32)rect[2];
    y1 = (i32)rect[3];
  }
  // The written area stays inside the plane.
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > W) x1 = W;
  if (y1 > H) y1 = H;
  const i32 half = 1 << (s - 1);
  for (i32 y = y0; y < y1; ++y) {
    for (i32 x = x0; x < x1; ++x) {
      const i32 g0 = guide[(size_t)y * P + x];
      const i32 cy = y >> s, cx = x >> s;
      // 64-bit sums: identical to 32-bit ones while those fit (map values up
      // to 3640), and no overflow for larger ones.
      i64 num = 0, den = 0;
      for (i32 dr = -1; dr <= 1; ++dr) {
        i32 r = cy + dr;
        // At the border, clamping makes one map sample count several times, and its distance is
        // measured from the clamped index.
        r = r < 0 ? 0 : (r > Ymax ? Ymax : r);
        // Guide position of the map cell's centre: r = 2, s = 3 gives 16 + 4 = 20.
        i32 gy = (r << s) + half;
        if (gy > H - 1) gy = H - 1;
        for (i32 dc = -1; dc <= 1; ++dc) {
          i32 col = cx + dc;
          col = col < 0 ? 0 : (col > Xmax ? Xmax : col);
          i32 gx = (col << s) + half;
          if (gx > W - 1) gx = W - 1;
          const i32 g = guide[(size_t)gy * P + gx];
          const i32 dist = (r - cy) * (r - cy) + (col - cx) * (col - cx);
          const i32 diff = g > g0 ? g - g0 : g0 - g;
          const i32 wgt = T[dist < 256 ? dist : 255] * T[diff] + 1;
          num += (i64)wgt * low[(size_t)r * Pl + col];
          den += wgt;
        }
      }
      out[(size_t)y * P + x] = (u16)(num / den);
    }
  }
  MMemFree(mem, T);
  return VL_OK;
}
