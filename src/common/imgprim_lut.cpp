// Classification by a 3D colour table and the masked tone curve. The table
// and tone lookups are gathers; the per-pixel arithmetic is exact in 32 bits.
#include "common/imgprim_lut.h"

#include <cstring>
#include <initializer_list>

namespace {

// The index packs 3 bits of y and 5 bits of each chroma value, so the table needs 8 * 32 * 32 =
// 8192 entries, with the class in the low byte. y = 200, c1 = 100, c2 = 50 give 6144 + 384 + 6 =
// 6534.
inline u8 Class(const u64* t, u8 y, u8 c1, u8 c2) {
  return static_cast<u8>(t[((y >> 5) << 10) | ((c1 >> 3) << 5) | (c2 >> 3)] & 0xff);
}

inline u8* Row(const ImageFrame* f, int p, i32 r) { return f->pu8Plane[p] + static_cast<ptrdiff_t>(r) * f->iPitch[p]; }

// Another pixel format fails this test too, so callers report it with the same code as a null
// pointer. Plane 3 receives the classes.
bool Valid603(const ImageFrame* f, const u64* t) {
  return f && t && f->uPixFmt == PIXFMT_I422H && f->pu8Plane[0] && f->pu8Plane[1] && f->pu8Plane[2] && f->pu8Plane[3];
}

inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

extern "C" {

i32 ImgPrim_ClassifyLut603(const ImageFrame* f, const u64* table, const IntRect* rect) {
  if (!Valid603(f, table)) return IMGPRIM_ERR_NULL;
  const i32 w = f->iWidth, h = f->iHeight;
  if (w < 1 || h < 1) return IMGPRIM_OK;
  for (i32 y = 0; y < h; ++y) std::memset(Row(f, 3, y), 0, static_cast<size_t>(w));
  i32 l = 0, t = 0, r = w - 1, b = h - 1;
  if (rect) {
    // left and top may clamp to w and h, one past the end, so a rectangle beyond the image leaves
    // the loops with nothing to do.
    l = Clamp(rect->left, 0, w), t = Clamp(rect->top, 0, h);
    r = rect->right < w - 1 ? rect->right : w - 1, b = rect->bottom < h - 1 ? rect->bottom : h - 1;
  }
  for (i32 y = t; y <= b; ++y) {
    const u8 *Y = Row(f, 0, y), *c1 = Row(f, 1, y), *c2 = Row(f, 2, y);
    u8* o = Row(f, 3, y);
    for (i32 x = l; x <= r; ++x) o[x] = Class(table, Y[x], c1[x / 2], c2[x / 2]);
  }
  return IMGPRIM_OK;
}

i32 ImgPrim_ClassifyLut603Half(const ImageFrame* f, const u64* table) {
  if (!Valid603(f, table)) return IMGPRIM_ERR_NULL;
  const i32 w = f->iWidth, h = f->iHeight;
  for (i32 y = 0; y + 1 < h; y += 2) {
    const u8 *Y = Row(f, 0, y), *c1 = Row(f, 1, y), *c2 = Row(f, 2, y);
    u8* o = Row(f, 3, y);
    for (i32 x = 0; x + 1 < w; x += 2) o[x] = o[x + 1] = Class(table, Y[x], c1[x / 2], c2[x / 2]);
    // Only the columns just written are copied; an odd last column or row keeps its old content.
    std::memcpy(Row(f, 3, y + 1), o, static_cast<size_t>(w & ~1));
  }
  return IMGPRIM_OK;
}

i32 ImgPrim_MaskedTone802(const ImgToneImage* img, const u8* mask, i32 maskPitch, const u32* tone, u16 strength) {
  if (!img || !img->data || !mask || !tone) return IMGPRIM_ERR_NULL;
  const i32 w = img->width, h = img->height;
  if (w < 2 || h < 2) return IMGPRIM_OK;
  u8* luma = img->data;
  u8* chroma = img->data + static_cast<size_t>(w) * h;
  const i32 groupEnd = (w / 16) * 16;  // columns of whole groups of 16
  for (i32 y = 0; y + 1 < h; y += 2) {
    u8* y0 = luma + static_cast<ptrdiff_t>(y) * img->lumaPitch;
    u8* y1 = y0 + img->lumaPitch;
    const u8* m0 = mask + static_cast<ptrdiff_t>(y) * maskPitch;
    const u8* m1 = m0 + maskPitch;
    u8* vu = chroma + static_cast<ptrdiff_t>(y / 2) * img->chromaPitch;
    for (i32 x = 0; x + 1 < w; x += 2) {
      // m sums four mask bytes, so wt is their mean, 0 to 255, and k is that mean scaled by
      // strength / 256. At wt = 255, Y = 100 and t = 140 give 35800 >> 8 = 139.
      const i32 m = m0[x] + m0[x + 1] + m1[x] + m1[x + 1];
      const i32 wt = m >> 2, k = (static_cast<i32>(strength) * m) >> 10;
      for (u8* p : {y0 + x, y0 + x + 1, y1 + x, y1 + x + 1}) {
        const i32 Y = *p;
        const i32 t = tone[Y] < 255 ? static_cast<i32>(tone[Y]) : 255;
        *p = static_cast<u8>((Y * (256 - wt) + t * wt) >> 8);
      }
      u8& V = vu[x];
      u8& U = vu[x + 1];
      if (x + 1 < groupEnd) {
        // V above 128 is pushed away from neutral by a gain of 332 / 256, and U below 128 is
        // pulled towards it by 102 / 256, in steps of at most 9. With k = 255, V = 160 becomes 168
        // and U = 100 becomes 109.
        if (V > 128) V = static_cast<u8>(Clamp(V + Clamp((((((V - 128) * 332) >> 8) + 128 - V) * k) >> 8, 0, 9), 0, 255));
        if (U < 128) U = static_cast<u8>(U + Clamp((((((U - 128) * 102) >> 8) + 128 - U) * k) >> 8, 0, 9));
      } else if (U <= 127) {
        // Past the last whole group of 16 columns V is left as it is and U moves towards 127
        // instead.
        U = static_cast<u8>(U + Clamp(((127 - U) * k) >> 8, 0, 9));
      }
    }
  }
  return IMGPRIM_OK;
}

}  // extern "C"
