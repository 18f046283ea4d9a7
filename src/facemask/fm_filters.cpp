/*
 * Compares, measures and combines bitmaps and masks pixel by pixel. The distance code works in
 * stages: SignedDistance seeds a 32-bit map with 0 on the region's edge and a very large value
 * elsewhere, CityBlockSweeps relaxes it in place, and the sign is set last. DistanceBand runs this
 * on a temporary map and rewrites the mask from it.
 */
#include "facemask/fm_filters.h"

#include <algorithm>

#include "facemask/fm_bitmap.h"
#include "platform/mmem.h"

namespace {

// Stands for "not reached yet"; it is far enough below the i32 maximum that adding 1 in the sweeps
// cannot overflow.
constexpr i32 kFar = 0x40000000;
inline i32& D(FmBitmap* b, i64 x, i64 y) { return reinterpret_cast<i32*>(FmBitmap_Row(b, y))[x]; }

}  // namespace

// For each pixel with mask 255, sums per channel how far a's window of radius r lies from the
// single pixel of b at its centre. With r = 1 that is nine differences, at most 2295. Pixels
// outside the mask or closer than r to the border leave out untouched.
i64 FmBitmap_WindowAbsDiff(const FmBitmap* a, const FmBitmap* b, const FmBitmap* mask, FmBitmap* out, i64 r) {
  if (!a || !b || !mask || !out || !a->pu8Data || !b->pu8Data || !mask->pu8Data || !out->pu8Data) return FM_ERR_ARG;
  if (a->lChannels < 3 || b->lChannels < 3 || out->lChannels < 3 || out->lDepth != 32 || a->lDepth != 8 ||
      b->lWidth < a->lWidth || b->lHeight < a->lHeight || mask->lWidth < a->lWidth || mask->lHeight < a->lHeight ||
      out->lWidth < a->lWidth || out->lHeight < a->lHeight || r < 0) {
    return FM_ERR_ARG;
  }
  const i64 ca = a->lChannels, cb = b->lChannels, co = out->lChannels;
  for (i64 y = r; y < a->lHeight - r; ++y)
    for (i64 x = r; x < a->lWidth - r; ++x) {
      if (FmBitmap_Row(mask, y)[x * mask->lChannels] != 255) continue;
      const u8* c = FmBitmap_Row(b, y) + x * cb;
      u32* o = reinterpret_cast<u32*>(FmBitmap_Row(out, y)) + x * co;
      for (int k = 0; k < 3; ++k) {
        u32 s = 0;
        for (i64 yy = y - r; yy <= y + r; ++yy) {
          const u8* row = FmBitmap_Row(a, yy);
          for (i64 xx = x - r; xx <= x + r; ++xx) {
            const i32 d = row[xx * ca + k] - c[k];
            s += static_cast<u32>(d < 0 ? -d : d);
          }
        }
        o[k] = s;
      }
    }
  return FM_OK;
}

// Expects seeds of 0 and kFar. Each sweep updates in place, so a distance travels along a whole
// row or column in one pass, and the four scan directions together reach every quadrant around a
// seed. A map without seeds stays at kFar.
void FmDist_CityBlockSweeps(FmBitmap* dist) {
  const i64 W = dist->lWidth, H = dist->lHeight;
  auto d = [&](i64 x, i64 y) -> i32& { return reinterpret_cast<i32*>(FmBitmap_Row(dist, y))[x]; };
  auto at = [&](i64 x, i64 y) { return (x < 0 || y < 0 || x >= W || y >= H) ? kFar : d(x, y); };
  auto relax = [&](i64 x, i64 y, i64 ny, i64 nx) {
    const i32 n = std::min(at(x, ny), at(nx, y));
    if (n + 1 < d(x, y)) d(x, y) = n + 1;
  };
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x) relax(x, y, y - 1, x - 1);
  for (i64 y = 0; y < H; ++y)
    for (i64 x = W - 1; x >= 0; --x) relax(x, y, y - 1, x + 1);
  for (i64 y = H - 1; y >= 0; --y)
    for (i64 x = 0; x < W; ++x) relax(x, y, y + 1, x - 1);
  for (i64 y = H - 1; y >= 0; --y)
    for (i64 x = W - 1; x >= 0; --x) relax(x, y, y + 1, x + 1);
}

i64 FmBitmap_SignedDistance(const FmBitmap* bmp, FmBitmap* dist, u8 value) {
  if (!bmp || !dist || !bmp->pu8Data || !dist->pu8Data) return FM_ERR_NULL;
  if (dist->lDepth != 32 || dist->lWidth != bmp->lWidth || dist->lHeight != bmp->lHeight) return FM_ERR_ARG;
  const i64 W = bmp->lWidth, H = bmp->lHeight;
  auto in = [&](i64 x, i64 y) { return FmBitmap_Row(bmp, y)[x * bmp->lChannels] == value; };
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x) {
      // Border pixels lack some neighbours, so those in the region count as edge without a look
      // around.
      if (x == 0 || y == 0 || x == W - 1 || y == H - 1) {
        D(dist, x, y) = in(x, y) ? 0 : kFar;
        continue;
      }
      bool edge = false;
      if (in(x, y))
        for (i64 dy = -1; dy <= 1 && !edge; ++dy)
          for (i64 dx = -1; dx <= 1; ++dx)
            if (!in(x + dx, y + dy)) {
              edge = true;
              break;
            }
      D(dist, x, y) = edge ? 0 : kFar;
    }
  FmDist_CityBlockSweeps(dist);
  // Must follow the sweeps, which take minima and need non-negative values. Inside the region the
  // result reads 0, -1, -2 from the edge inwards; outside it grows as 1, 2.
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x)
      if (in(x, y)) D(dist, x, y) = -D(dist, x, y);
  return FM_OK;
}

i64 FmMask_DistanceBand(MemHandle mem, FmBitmap* mask, i64 band) {
  if (!mask || !mask->pu8Data) return FM_ERR_NULL;
  FmBitmap* d = FmBitmap_Create(mem, mask->lWidth, mask->lHeight, 32, 1);
  if (!d) return FM_ERR_NO_MEMORY;
  const i64 st = FmBitmap_SignedDistance(mask, d, 255);
  if (st == FM_OK) {
    for (i64 y = 0; y < mask->lHeight; ++y) {
      u8* m = FmBitmap_Row(mask, y);
      for (i64 x = 0; x < mask->lWidth; ++x) {
        const i64 v = D(d, x, y);
        // With band = 2, distances up to -2 give 255, -1 to 2 give 128, and 3 or more give 0. If
        // the distance step fails, the mask stays as it was.
        m[x] = v <= band ? (v > -band ? 128 : 255) : 0;
      }
    }
  }
  FmBitmap_Release(mem, &d);
  return st;
}

// Draws a plus with arms of r pixels around each value pixel that has a different pixel beside,
// above or below it. The limits on r keep the arms and the neighbour reads inside the image.
i64 FmMask_MarkEdgeCross(const FmMask* src, FmMask* dst, i64 r, u8 value, u8 mark) {
  if (!src || !dst || !src->pu8Data || !dst->pu8Data) return FM_ERR_NULL;
  const i64 W = src->iWidth, H = src->iHeight, P = src->iPitch;
  if (r < 1 || 2 * r + 1 >= W || 2 * r + 1 >= H) return FM_ERR_ARG;
  if (dst->iWidth < W || dst->iHeight < H || dst->iPitch < P) return FM_ERR_ARG;
  MMemSet(dst->pu8Data, 0, static_cast<size_t>(P * H));
  auto s = [&](i64 x, i64 y) { return src->pu8Data[y * P + x]; };
  for (i64 y = r; y < H - r; ++y)
    for (i64 x = r; x < W - r; ++x) {
      if (s(x, y) != value) continue;
      if (s(x - 1, y) == value && s(x + 1, y) == value && s(x, y - 1) == value && s(x, y + 1) == value) continue;
      for (i64 k = -r; k <= r; ++k) {
        dst->pu8Data[y * P + x + k] = mark;
        dst->pu8Data[(y + k) * P + x] = mark;
      }
    }
  return FM_OK;
}

i64 FmBitmap_Subtract(const FmBitmap* a, const FmBitmap* b, FmBitmap* out) {
  if (!a || !b || !out || !a->pu8Data || !b->pu8Data || !out->pu8Data) return FM_ERR_ARG;
  if (a->lWidth != b->lWidth || a->lHeight != b->lHeight || a->lWidth != out->lWidth || a->lHeight != out->lHeight ||
      b->lPitch < a->lPitch || out->lPitch < a->lPitch) {
    return FM_ERR_ARG;
  }
  for (i64 y = 0; y < a->lHeight; ++y) {
    const u8* pa = a->pu8Data + y * a->lPitch;
    const u8* pb = b->pu8Data + y * a->lPitch;
    u8* po = out->pu8Data + y * a->lPitch;
    // The difference wraps modulo 256 instead of stopping at 0: 3 - 5 gives 254.
    for (i64 x = 0; x < a->lWidth; ++x) po[x] = static_cast<u8>(pa[x] - pb[x]);
  }
  return FM_OK;
}
