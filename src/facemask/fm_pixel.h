// Reading one pixel's three channels from a working image.
#ifndef VORLUNE_FACEMASK_FM_PIXEL_H
#define VORLUNE_FACEMASK_FM_PIXEL_H

#include "facemask/fm_types.h"

// Channel values of pixel (x, y): the three stored bytes, or for YUYV the
// pixel's own Y and the pair's U and V.
inline void FmPixel_Colour(const FaceMaskImage* img, i64 x, i64 y, i64 c[3]) {
  const u8* row = img->pu8Plane[0] + y * img->iPitch[0];
  if (img->lFormat == FM_FMT_YUYV) {
    const u8* p = row + 4 * (x >> 1);
    c[0] = p[2 * (x & 1)];
    c[1] = p[1];
    c[2] = p[3];
  } else {
    c[0] = row[3 * x];
    c[1] = row[3 * x + 1];
    c[2] = row[3 * x + 2];
  }
}

#endif
