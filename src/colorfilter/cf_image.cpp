// Images of the colour filter: one memory block per image, rows aligned to 4 bytes.
#include <cstring>

#include "colorfilter/colorfilter.h"
#include "platform/mmem.h"

namespace {

// Adding 3 and clearing the low two bits rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
inline i32 Align4(i64 bytes) { return static_cast<i32>((bytes + 3) & ~static_cast<i64>(3)); }

struct Layout {
  int planes;
  i32 pitch[3];
  i32 rows[3];
  // Pixel bytes in a row without padding; the pitch is this count rounded up to 4.
  i32 rowBytes[3];
};

// Plane geometry of the formats the engine makes; false for any other.
bool LayoutOf(u32 fmt, i32 w, i32 h, Layout* l) {
  // Halves round up so that an odd last column or row keeps its chroma sample: 5 x 3 gives 3 x 2.
  const i32 hw = (w + 1) / 2, hh = (h + 1) / 2;
  *l = Layout{};
  auto one = [&](i64 bytesPerRow) {
    l->planes = 1;
    l->rowBytes[0] = static_cast<i32>(bytesPerRow);
    l->pitch[0] = Align4(bytesPerRow);
    l->rows[0] = h;
  };
  switch (fmt) {
    case PIXFMT_GRAY8: one(w); return true;  // (8 w + 31) / 32 * 4
    case PIXFMT_BGR24:
    case PIXFMT_RGB24: one(3LL * w); return true;
    case PIXFMT_BGRA32:
    case PIXFMT_ARGB32:
    case PIXFMT_RGBA32:
    case VL_PIXFMT_PACKED32: one(4LL * w); return true;
    // Two pixels share four bytes, so an odd width takes a whole last pair: width 5 gives 12
    // bytes.
    case PIXFMT_YUYV: one(4LL * hw); return true;
    case PIXFMT_I420:
      l->planes = 3;
      l->rowBytes[0] = w;
      l->pitch[0] = Align4(w);
      l->rows[0] = h;
      for (int p = 1; p < 3; ++p) {
        l->rowBytes[p] = hw;
        l->pitch[p] = Align4(hw);
        l->rows[p] = hh;
      }
      return true;
    case PIXFMT_NV12:
    case PIXFMT_NV21:
      l->planes = 2;
      l->rowBytes[0] = w;
      l->pitch[0] = Align4(w);
      l->rows[0] = h;
      l->rowBytes[1] = 2 * hw;
      l->pitch[1] = Align4(2LL * hw);
      l->rows[1] = hh;
      return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

i32 CfImg_Alloc(MemHandle mem, ImageFrame* img) {
  // The width limit keeps the widest row, 4 bytes per pixel, at 2^26 bytes, which fits the i32
  // pitch.
  if (!img || img->iWidth < 0 || img->iHeight < 0 || img->iWidth > (1 << 24)) return VL_BAD_ARG;
  Layout l;
  if (!LayoutOf(img->uPixFmt, img->iWidth, img->iHeight, &l)) return VL_BAD_ARG;
  size_t total = 0;
  // An I420 image of 5 x 3 needs 8 * 3 + 4 * 2 + 4 * 2 = 40 bytes.
  for (int p = 0; p < l.planes; ++p) total += static_cast<size_t>(l.pitch[p]) * l.rows[p];
  u8* block = static_cast<u8*>(MMemAlloc(mem, total));
  if (!block) return VL_NO_MEMORY;
  // Old plane pointers are overwritten here, not freed, so an image that owns a block must go
  // through CfImg_Free first. Slots the format does not use stay null.
  for (int p = 0; p < 4; ++p) {
    img->pu8Plane[p] = nullptr;
    img->iPitch[p] = 0;
  }
  u8* at = block;
  for (int p = 0; p < l.planes; ++p) {
    img->pu8Plane[p] = at;
    img->iPitch[p] = l.pitch[p];
    at += static_cast<size_t>(l.pitch[p]) * l.rows[p];
  }
  return VL_OK;
}

void CfImg_Fill(ImageFrame* img, u8 value) {
  if (!img) return;
  Layout l;
  if (!LayoutOf(img->uPixFmt, img->iWidth, img->iHeight, &l)) return;
  for (int p = 0; p < l.planes; ++p) {
    if (!img->pu8Plane[p]) continue;
    // Rows are written one by one at their pixel width, which leaves the padding untouched and
    // lets the image have a pitch of its own.
    for (i32 y = 0; y < l.rows[p]; ++y)
      std::memset(img->pu8Plane[p] + static_cast<ptrdiff_t>(y) * img->iPitch[p], value, l.rowBytes[p]);
  }
}

void CfImg_Free(MemHandle mem, ImageFrame* img) {
  if (!img) return;
  // Plane 0 is the start of the block that CfImg_Alloc cut into planes, so this one call releases
  // them together; the other pointers must not be freed.
  MMemFree(mem, img->pu8Plane[0]);
  for (int p = 0; p < 4; ++p) {
    img->pu8Plane[p] = nullptr;
    img->iPitch[p] = 0;
  }
}

i32 CfImg_Copy(const ImageFrame* src, ImageFrame* dst) {
  if (!src || !dst || src->uPixFmt != dst->uPixFmt) return VL_BAD_ARG;
  // Sizes may differ: the top-left area common to both images is copied, and the rest of dst keeps
  // its pixels.
  const i32 w = src->iWidth < dst->iWidth ? src->iWidth : dst->iWidth;
  const i32 h = src->iHeight < dst->iHeight ? src->iHeight : dst->iHeight;
  Layout l;
  if (!LayoutOf(src->uPixFmt, w, h, &l)) return VL_BAD_ARG;
  for (int p = 0; p < l.planes; ++p) {
    if (!src->pu8Plane[p] || !dst->pu8Plane[p]) return VL_BAD_ARG;
    for (i32 y = 0; y < l.rows[p]; ++y)
      std::memcpy(dst->pu8Plane[p] + static_cast<ptrdiff_t>(y) * dst->iPitch[p],
                  src->pu8Plane[p] + static_cast<ptrdiff_t>(y) * src->iPitch[p], l.rowBytes[p]);
  }
  return VL_OK;
}

}  // extern "C"
