/*
 * Enlarges small maps bilinearly, row by row, and uses that to carry a low-resolution correction
 * back onto a full-size 8-bit image. One template does the interpolation; the row entry points
 * instantiate it, and the plane and frame entry points split each output row into a map row and a
 * fraction before calling it. The residual function forms a difference map at low resolution,
 * enlarges it through the 16-bit plane routine and adds it to the source. No state is kept between
 * calls, so rows can be produced in any order.
 */
#include "hdrgain/hdr_gain_rows.h"

#include <string.h>

#include "platform/mmem.h"

namespace {

// One output row; S is the stored type, M the map type read as 32-bit values.
template <typename S, typename M>
void UpsampleRow(S* row, i32 x0, i32 x1, i32 gy, i32 fy, const M* map, i32 mapW, i32 mapH, i32 mapPitch, i32 shift) {
  // Shifts beyond 15 overflow the 32-bit products; mapW below 2 has no cell.
  if (x1 <= x0 || shift < 0 || shift > 15 || mapW < 2 || mapH < 1) return;
  // This path uses gy unclamped, so it must be a valid map row, and the map must cover columns up
  // to x1 - 1.
  if (shift == 0) {
    const M* m = map + static_cast<ptrdiff_t>(gy) * mapPitch;
    for (i32 x = x0; x < x1; ++x) row[x] = static_cast<S>(m[x]);
    return;
  }
  // With mapH 4 the row pairs are 0 and 0 for gy 0, 0 and 1 for gy 1, 1 and 2 for gy 2, and 3 and
  // 3 from gy 3 on. Where both rows are the same, T equals B and fy has no effect.
  i32 ur, lr;
  if (gy <= 0) {
    ur = lr = 0;
  } else if (gy < mapH - 1) {
    ur = gy - 1;
    lr = gy;
  } else {
    ur = lr = mapH - 1;
  }
  const M* U = map + static_cast<ptrdiff_t>(ur) * mapPitch;
  const M* L = map + static_cast<ptrdiff_t>(lr) * mapPitch;
  const i32 f = 1 << shift;
  // Columns below this limit have a right-hand neighbour, so reading gx + 1 stays inside the map
  // row: with mapW 3 and shift 3 the limit is 16, and column 15 reads map columns 1 and 2.
  const i32 limit = (mapW - 1) * f;
  const i32 E = limit < x1 ? limit : x1;
  auto value = [&](i32 x) -> i32 {
    const i32 gx = x >> shift, fx = x - (gx << shift);
    const i32 u0 = static_cast<i32>(U[gx]), u1 = static_cast<i32>(U[gx + 1]);
    const i32 l0 = static_cast<i32>(L[gx]), l1 = static_cast<i32>(L[gx + 1]);
    const i32 T = u0 * f + (u1 - u0) * fx;
    const i32 B = l0 * f + (l1 - l0) * fx;
    // T and B each carry a factor f and this step adds a second, hence the shift by twice the
    // exponent. With shift 3, fx = fy = 4, upper samples 10 and 20, lower 30 and 40: T = 120, B =
    // 280, (960 + 640) >> 6 = 25.
    return (T * f + (B - T) * fy) >> (2 * shift);
  };
  for (i32 x = x0; x < E; ++x) row[x] = static_cast<S>(value(x));
  if (E < x1 && E >= 1) {
    // The tail repeats column E - 1, computed here so that a range starting
    // at or past E never reads a column this call did not write.
    const S last = static_cast<S>(value(E - 1));
    for (i32 x = E > x0 ? E : x0; x < x1; ++x) row[x] = last;
  }
}

// A given range is passed on without clipping to the plane, so the caller must keep it inside.
HdrRowRange Whole(const HdrRowRange* r, i32 w, i32 h) { return r ? *r : HdrRowRange{0, 0, w, h}; }

}  // namespace

extern "C" {

void HdrGain_UpsampleRow8(u8* row, i32 x0, i32 x1, i32 gy, i32 fy, const u8* map, i32 mapW, i32 mapH, i32 mapPitch,
                          i32 shift) {
  UpsampleRow<u8, u8>(row, x0, x1, gy, fy, map, mapW, mapH, mapPitch, shift);
}

void HdrGain_UpsampleRow16(i16* row, i32 x0, i32 x1, i32 gy, i32 fy, const i16* map, i32 mapW, i32 mapH,
                           i32 mapPitch, i32 shift) {
  UpsampleRow<i16, i16>(row, x0, x1, gy, fy, map, mapW, mapH, mapPitch, shift);
}

void HdrGain_UpsampleRowI32(i32* row, i32 x0, i32 x1, i32 gy, i32 fy, const i32* map, i32 mapW, i32 mapH,
                            i32 mapPitch, i32 shift) {
  UpsampleRow<i32, i32>(row, x0, x1, gy, fy, map, mapW, mapH, mapPitch, shift);
}

i32 HdrGain_ApplyRows8(u8* plane, i32 width, i32 height, i32 pitch, const u8* map, i32 mapW, i32 mapH, i32 mapPitch,
                       const HdrRowRange* range, i32 shift) {
  if (!plane || !map) return 0;
  const HdrRowRange r = Whole(range, width, height);
  for (i32 y = r.y0; y < r.y1; ++y) {
    // Row 13 with shift 3 gives gy 1 and fraction 5, five eighths of the way from map row 0 to row
    // 1 when the map has at least three rows.
    const i32 gy = y >> shift;
    UpsampleRow<u8, u8>(plane + static_cast<ptrdiff_t>(y) * pitch, r.x0, r.x1, gy, y - (gy << shift), map, mapW, mapH,
                        mapPitch, shift);
  }
  return 0;
}

i32 HdrGain_ApplyRows16(i16* plane, i32 width, i32 height, i32 pitch, const i16* map, i32 mapW, i32 mapH,
                        i32 mapPitch, const HdrRowRange* range, i32 shift) {
  if (!plane || !map) return 0;
  const HdrRowRange r = Whole(range, width, height);
  for (i32 y = r.y0; y < r.y1; ++y) {
    const i32 gy = y >> shift;
    UpsampleRow<i16, i16>(plane + static_cast<ptrdiff_t>(y) * pitch, r.x0, r.x1, gy, y - (gy << shift), map, mapW,
                          mapH, mapPitch, shift);
  }
  return 0;
}

i32 HdrGain_UpsampleFrameS8(void* ctx, const ImageFrame* map, ImageFrame* dst, const HdrRowRange* range, i32 shift) {
  (void)ctx;
  if (!map || !dst || !range) return 0;
  // The sign matters for interpolation: halfway between bytes 255 and 1 is 0 when they are read as
  // -1 and 1, but 128 when read unsigned.
  const i8* m = reinterpret_cast<const i8*>(map->pu8Plane[0]);
  for (i32 y = range->y0; y < range->y1; ++y) {
    const i32 gy = y >> shift;
    UpsampleRow<u8, i8>(dst->pu8Plane[0] + static_cast<ptrdiff_t>(y) * dst->iPitch[0], range->x0, range->x1, gy,
                        y - (gy << shift), m, map->iWidth, map->iHeight, map->iPitch[0], shift);
  }
  return 0;
}

i32 HdrGain_UpsampleFrame701(void* ctx, const ImageFrame* map, ImageFrame* dst, const HdrRowRange* range, i32 shift) {
  if (!map || !dst || map->uPixFmt != 0x701) return 0;
  const HdrRowRange r = Whole(range, dst->iWidth, dst->iHeight);
  return HdrGain_UpsampleFrameS8(ctx, map, dst, &r, shift);
}

// Adding the enlarged difference instead of the enlarged result keeps the fine detail of src:
// where low raises a sampled 100 to 120, nearby pixels rise by about 20 and keep their own
// variation.
i32 HdrGain_ApplyResidual8(MemHandle mem, const u8* src, u16* out, i32 width, i32 height, i32 pitch, const u16* low,
                           i32 lowW, i32 lowH, i32 lowPitch, i32 unused, i32 shift) {
  (void)unused;
  if (!src || !out || !low) return 2;
  const size_t lowN = static_cast<size_t>(lowH) * lowPitch;
  const size_t fullN = static_cast<size_t>(height) * pitch;
  i16* d = static_cast<i16*>(MMemAlloc(mem, lowN * sizeof(i16)));
  i16* u = static_cast<i16*>(MMemAlloc(mem, fullN * sizeof(i16)));
  u8* p = static_cast<u8*>(MMemAlloc(mem, lowN));
  if (!d || !u || !p) {
    MMemFree(mem, d);
    MMemFree(mem, u);
    MMemFree(mem, p);
    return 4;
  }
  const i32 f = 1 << shift;
  for (i32 r = 0; r < lowH; ++r) {
    // Samples sit where the enlargement places the map rows, so the difference lines up with the
    // image. The clamp covers a last map row beyond the image: height 20, shift 3 and lowH 4
    // sample rows 0, 8, 16 and 19.
    const i32 sy = r * f < height - 1 ? r * f : height - 1;
    for (i32 c = 0; c < lowW; ++c) {
      const i32 sx = c * f < width - 1 ? c * f : width - 1;
      p[static_cast<size_t>(r) * lowPitch + c] = src[static_cast<size_t>(sy) * pitch + sx];
    }
  }
  for (i32 r = 0; r < lowH; ++r)
    for (i32 c = 0; c < lowW; ++c) {
      const size_t k = static_cast<size_t>(r) * lowPitch + c;
      d[k] = static_cast<i16>(low[k] - p[k]);
    }
  // Relies on lowW >= 2, lowH >= 1 and a shift in 0..15, for which each element of u that the sum
  // below reads has been written.
  HdrGain_ApplyRows16(u, width, height, pitch, d, lowW, lowH, lowPitch, nullptr, shift);
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x) {
      const size_t k = static_cast<size_t>(y) * pitch + x;
      const i32 v = src[k] + u[k];
      out[k] = static_cast<u16>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  MMemFree(mem, p);
  MMemFree(mem, u);
  MMemFree(mem, d);
  return 0;
}

}  // extern "C"
