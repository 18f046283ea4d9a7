/*
 * Fills the border around a rectangle with bytes from a source frame and leaves the destination's
 * own pixels inside it. HdrImage_CopyOutsideRect checks formats, rectangle and pitches, then turns
 * the pixel rectangle into byte columns and rows for each plane, and HdrPlane_CopyOutsideRect does
 * the copying. The plane routine takes one pitch for both images, so the pitches must match before
 * it is called.
 */
#include "hdrpipe/reg/hdr_outside_copy.h"

#include <cstring>

void HdrPlane_CopyOutsideRect(const u8* src, u8* dst, i32 pitch, i32 width, i32 height, i32 l, i32 t, i32 r, i32 b) {
  if (!src || !dst || width < 1 || height < 1) return;
  for (i32 y = 0; y < height; ++y) {
    const u8* s = src + static_cast<size_t>(y) * pitch;
    u8* d = dst + static_cast<size_t>(y) * pitch;
    if (y < t || y >= b) {
      std::memcpy(d, s, static_cast<size_t>(width));
      continue;
    }
    // l is limited to the row width, but r is used as given and must not be negative; the image
    // routine ensures this by requiring 0 <= l < r.
    if (l > 0) std::memcpy(d, s, static_cast<size_t>(l < width ? l : width));
    if (r < width) std::memcpy(d + r, s + r, static_cast<size_t>(width - r));
  }
}

i32 HdrImage_CopyOutsideRect(const ImageFrame* src, ImageFrame* dst, const IntRect* rect) {
  if (!src || !dst || !rect || src->uPixFmt != dst->uPixFmt) return 2;
  const i32 l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
  if (l >= r || t >= b || l < 0 || t < 0 || b > src->iHeight || r > src->iWidth) return 2;
  const i32 w = src->iWidth, h = src->iHeight;
  const bool sameSize = dst->iWidth == w && dst->iHeight == h;
  switch (src->uPixFmt) {
    case 0x801:
    case 0x802:
      if (!sameSize || dst->iPitch[0] != src->iPitch[0] || dst->iPitch[1] != src->iPitch[1]) return 2;
      HdrPlane_CopyOutsideRect(src->pu8Plane[0], dst->pu8Plane[0], src->iPitch[0], w, h, l, t, r, b);
      // Columns are bytes here, two per chroma pair. A pair that straddles the rectangle's edge is
      // copied: l = 3, r = 9 leaves only bytes 4 .. 7 alone. A rectangle one pixel wide becomes l
      // == r, so its rows are copied whole.
      HdrPlane_CopyOutsideRect(src->pu8Plane[1], dst->pu8Plane[1], src->iPitch[1], w / 2 * 2, h / 2, (l + 1) / 2 * 2,
                               (t + 1) / 2, r / 2 * 2, b / 2);
      return 0;
    case 0x503:
    case 0x504:
      if (!sameSize || dst->iPitch[0] != src->iPitch[0]) return 2;
      HdrPlane_CopyOutsideRect(src->pu8Plane[0], dst->pu8Plane[0], src->iPitch[0], 2 * w, h, 2 * l, t, 2 * r, b);
      return 0;
    case 0x601:
      if (!sameSize || dst->iPitch[0] != src->iPitch[0] || dst->iPitch[1] != src->iPitch[1] ||
          dst->iPitch[2] != src->iPitch[2] || src->iPitch[2] != src->iPitch[1])
        return 2;
      HdrPlane_CopyOutsideRect(src->pu8Plane[0], dst->pu8Plane[0], src->iPitch[0], w, h, l, t, r, b);
      for (int k = 1; k <= 2; ++k)
        HdrPlane_CopyOutsideRect(src->pu8Plane[k], dst->pu8Plane[k], src->iPitch[k], w / 2, h / 2, (l + 1) / 2,
                                 (t + 1) / 2, r / 2, b / 2);
      return 0;
    default:
      return 3;
  }
}
