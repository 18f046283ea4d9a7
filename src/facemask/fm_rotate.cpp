/*
 * Turns bitmaps and turns them back by copying whole pixels. FmBitmap_Rotate picks the method:
 * quarter turns share one copy loop and differ only in the coordinate mapping, while other angles
 * sample the source and record where each sampled pixel went. FmBitmap_RotateBack reads that
 * record, so it needs the map made together with the rotated picture. Outputs are released and
 * created anew, so *dst must be null or a live bitmap on entry and must not be the source.
 */
#include "facemask/fm_rotate.h"

#include <cmath>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_math.h"
#include "platform/mmem.h"

namespace {

inline i64 PixelBytes(const FmBitmap* b) { return b->lChannels * b->lDepth / 8; }
inline u8* Px(const FmBitmap* b, i64 x, i64 y) { return FmBitmap_Row(b, y) + x * PixelBytes(b); }

// A fresh *dst of w x h like src (an existing one is released first).
i64 Fresh(MemHandle mem, FmBitmap** dst, i64 w, i64 h, const FmBitmap* like) {
  FmBitmap_Release(mem, dst);
  *dst = FmBitmap_Create(mem, w, h, like->lDepth, like->lChannels);
  return *dst ? FM_OK : FM_ERR_NO_MEMORY;
}

// Walks the destination and asks source which pixel to fetch, so each destination pixel is written
// exactly once. Bad arguments return before *dst is released.
template <typename Src>
i64 Quarter(MemHandle mem, const FmBitmap* src, FmBitmap** dst, bool swap, Src source) {
  if (!src || !dst || !src->pu8Data) return FM_ERR_ARG;
  const i64 W = swap ? src->lHeight : src->lWidth, H = swap ? src->lWidth : src->lHeight;
  const i64 st = Fresh(mem, dst, W, H, src);
  if (st != FM_OK) return st;
  const i64 n = PixelBytes(src);
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x) {
      i64 sx, sy;
      source(x, y, &sx, &sy);
      MMemCpy(Px(*dst, x, y), Px(src, sx, sy), static_cast<size_t>(n));
    }
  return FM_OK;
}

inline i64 ClampCoord(i64 v, i64 size) {
  if (v >= size) return size < 2 ? 0 : size - 1;
  return v < 1 ? 0 : v;
}

}  // namespace

// A 3 x 2 source gives a 2 x 3 result whose (0, 0) comes from source (0, 1), the bottom-left
// pixel.
i64 FmBitmap_Rotate90(MemHandle mem, const FmBitmap* src, FmBitmap** dst) {
  return Quarter(mem, src, dst, true, [&](i64 x, i64 y, i64* sx, i64* sy) {
    *sx = y;
    *sy = src->lHeight - 1 - x;
  });
}

i64 FmBitmap_Rotate180(MemHandle mem, const FmBitmap* src, FmBitmap** dst) {
  return Quarter(mem, src, dst, false, [&](i64 x, i64 y, i64* sx, i64* sy) {
    *sx = src->lWidth - 1 - x;
    *sy = src->lHeight - 1 - y;
  });
}

// For a 3 x 2 source, (0, 0) comes from source (2, 0), the top-right pixel.
i64 FmBitmap_Rotate270(MemHandle mem, const FmBitmap* src, FmBitmap** dst) {
  return Quarter(mem, src, dst, true, [&](i64 x, i64 y, i64* sx, i64* sy) {
    *sx = src->lWidth - 1 - y;
    *sy = x;
  });
}

i64 FmGeom_RotatedSize(i64 width, i64 height, i64 angle, i64* outW, i64* outH) {
  if (!outW || !outH) return FM_ERR_NULL;
  const f32 theta = static_cast<f32>(static_cast<f64>(angle) * M_PI / 180.0);
  const f32 c = FmTrig_Cos(theta), s = FmTrig_Sin(theta);
  const f32 a = static_cast<f32>(width - 1) / 2.0f, b = static_cast<f32>(height - 1) / 2.0f;
  // w1 and w2 are the horizontal extents of the two diagonals, and the longer one sets the width.
  // They count steps between pixels: with c = 1 and s = 0, 101 x 51 gives 100 x 50.
  const f32 w1 = std::fabs(2 * b * s + 2 * a * c), w2 = std::fabs(2 * b * s - 2 * a * c);
  const f32 h1 = std::fabs(2 * b * c + 2 * a * s), h2 = std::fabs(2 * b * c - 2 * a * s);
  *outW = static_cast<i64>((w1 > w2 ? w1 : w2) + 0.5f);
  *outH = static_cast<i64>((h1 > h2 ? h1 : h2) + 0.5f);
  return FM_OK;
}

i64 FmBitmap_RotateAny(MemHandle mem, const FmBitmap* src, i32 angle, FmBitmap** dst, FmBitmap** map) {
  if (!src || !dst || !map || !src->pu8Data) return FM_ERR_NULL;
  FmBitmap_Release(mem, map);
  *map = FmBitmap_Create(mem, src->lWidth, src->lHeight, 32, 2);
  if (!*map) return FM_ERR_NO_MEMORY;
  const f32 theta = static_cast<f32>(angle) * 3.1415927f / 180.0f;
  const f32 c = FmTrig_Cos(theta), s = FmTrig_Sin(theta);
  i64 W, H;
  FmGeom_RotatedSize(src->lWidth, src->lHeight, angle, &W, &H);
  const i64 st = Fresh(mem, dst, W, H, src);
  // On this failure *map stays allocated and belongs to the caller.
  if (st != FM_OK) return st;
  const f64 cd = c, sd = s;
  // kx and ky make the turn run about the centres: destination ((W - 1) / 2, (H - 1) / 2) lands on
  // the middle of the source.
  const f64 kx = -0.5 * (W - 1) * cd - 0.5 * (H - 1) * sd + 0.5 * (src->lWidth - 1);
  const f64 ky = 0.5 * (W - 1) * sd - 0.5 * (H - 1) * cd + 0.5 * (src->lHeight - 1);
  const i64 n = PixelBytes(src);
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x) {
      const i64 sx = static_cast<i64>(sd * y + cd * x + kx + 0.5), sy = static_cast<i64>(-sd * x + cd * y + ky + 0.5);
      if (sx >= 0 && sy >= 0 && sx < src->lWidth && sy < src->lHeight) {
        MMemCpy(Px(*dst, x, y), Px(src, sx, sy), static_cast<size_t>(n));
        i32* m = reinterpret_cast<i32*>(Px(*map, sx, sy));
        m[0] = static_cast<i32>(x);
        m[1] = static_cast<i32>(y);
      } else {
        MMemSet(Px(*dst, x, y), 0xFF, static_cast<size_t>(n));
      }
    }
  return FM_OK;
}

i64 FmBitmap_RotateBack(MemHandle mem, const FmBitmap* map, const FmBitmap* rotated, FmBitmap** dst) {
  if (!map || !rotated || !dst || !map->pu8Data || !rotated->pu8Data) return FM_ERR_NULL;
  if (map->lDepth != 32 || map->lChannels != 2) return FM_ERR_ARG;
  const i64 W = map->lWidth, H = map->lHeight;
  const i64 st = Fresh(mem, dst, W, H, rotated);
  if (st != FM_OK) return st;
  const i64 n = PixelBytes(rotated);
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x) {
      const i32* m = reinterpret_cast<const i32*>(Px(map, x, y));
      MMemCpy(Px(*dst, x, y), Px(rotated, ClampCoord(m[0], rotated->lWidth), ClampCoord(m[1], rotated->lHeight)),
              static_cast<size_t>(n));
    }
  // Removes stray pixels in place: an interior pixel with at least three 0xFF neighbours out of
  // four becomes 0xFF. Only the first byte of a pixel is tested, and a pixel changed here counts
  // for those after it.
  for (i64 y = 1; y < H - 1; ++y)
    for (i64 x = 1; x < W - 1; ++x) {
      if (*Px(*dst, x, y) == 0xFF) continue;
      const int filled = (*Px(*dst, x - 1, y) == 0xFF) + (*Px(*dst, x + 1, y) == 0xFF) + (*Px(*dst, x, y - 1) == 0xFF) +
                         (*Px(*dst, x, y + 1) == 0xFF);
      if (filled >= 3) MMemSet(Px(*dst, x, y), 0xFF, static_cast<size_t>(n));
    }
  return FM_OK;
}

i64 FmBitmap_Rotate(MemHandle mem, const FmBitmap* src, i32 angle, FmBitmap** dst, FmBitmap** map, i64 tolerance) {
  if (!src || !dst || !map) return FM_ERR_NULL;
  i64 a = angle;
  while (a < 0) a += 360;
  // 450 becomes 90, and -90 has already become 270 above. 360 stays 360.
  if (a > 360) a %= 360;
  // The comparison is strict: tolerance 1 accepts only exact quarter turns and 0 accepts none.
  // Quarter turns leave *map as it was.
  auto near = [&](i64 t) { return (a > t ? a - t : t - a) < tolerance; };
  if (near(90)) return FmBitmap_Rotate90(mem, src, dst);
  if (near(180)) return FmBitmap_Rotate180(mem, src, dst);
  if (near(270)) return FmBitmap_Rotate270(mem, src, dst);
  return FmBitmap_RotateAny(mem, src, static_cast<i32>(a), dst, map);
}
