// Area-average downscale. The border table is taken from the heap for the
// call. Means: integer division (ratio above 16, and the pixels after the
// last group of eight in the other variants) or the product of the 32-bit sum
// with the single-precision reciprocal of the count, truncated and saturated
// (groups of eight pixels when the ratio is at most 16).
#include "common/imgprim_downscale.h"

#include <cstring>

#include "platform/mmem.h"

namespace {

inline u8 DivMean(u32 sum, u32 count) { return static_cast<u8>(sum / count); }

inline u8 RecipMean(u32 sum, u32 count) {
  const f32 r = static_cast<f32>(1.0 / static_cast<f64>(count));
  const f32 v = static_cast<f32>(sum) * r;
  const u32 t = static_cast<u32>(v);
  return static_cast<u8>(t > 255 ? 255 : t);
}

}  // namespace

extern "C" {

i32 ImgPrim_DownscaleArea802(const ImageFrame* src, ImageFrame* dst) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  if (src->uPixFmt != PIXFMT_NV21 || dst->uPixFmt != PIXFMT_NV21) return IMGPRIM_ERR_UNSUPPORTED;
  const i32 sw = src->iWidth, sh = src->iHeight, dw = dst->iWidth, dh = dst->iHeight;
  if (dw < 1 || dh < 1 || dw >= sw || dh >= sh || (dw & 1)) return IMGPRIM_ERR_UNSUPPORTED;
  if (!src->pu8Plane[0] || !src->pu8Plane[1] || !dst->pu8Plane[0] || !dst->pu8Plane[1]) return IMGPRIM_ERR_NULL;

  const size_t entries = static_cast<size_t>(dw + 1) + static_cast<size_t>(dh + 1);
  i64* table = static_cast<i64*>(MMemAlloc(0, entries * sizeof(i64)));
  if (!table) return IMGPRIM_ERR_NOMEM;
  MMemSet(table, 0, entries * sizeof(i64));
  i64* bx = table;
  i64* by = table + dw + 1;
  const f64 sx = static_cast<f64>(sw) / dw, sy = static_cast<f64>(sh) / dh;
  for (i32 i = 0; i < dw; ++i) bx[i] = static_cast<i64>(i * sx);
  for (i32 j = 0; j < dh; ++j) by[j] = static_cast<i64>(j * sy);
  bx[dw] = sw;
  by[dh] = sh;

  // Variant: integer division everywhere above a ratio of 16; otherwise
  // groups of eight destination pixels take the reciprocal and the rest of
  // the row the division.
  const bool wide = sw > 16 * dw;
  const i32 groupEnd = wide ? 0 : (dw / 8) * 8;
  auto mean = [&](u32 sum, u32 count, i32 i) { return i < groupEnd ? RecipMean(sum, count) : DivMean(sum, count); };

  const i32 srcChromaRows = sh / 2;
  for (i32 j = 0; j < dh; ++j) {
    const i32 r0 = static_cast<i32>(by[j]), r1 = static_cast<i32>(by[j + 1]);
    u8* out = dst->pu8Plane[0] + static_cast<ptrdiff_t>(j) * dst->iPitch[0];
    for (i32 i = 0; i < dw; ++i) {
      const i32 c0 = static_cast<i32>(bx[i]), c1 = static_cast<i32>(bx[i + 1]);
      u32 sum = 0;
      for (i32 r = r0; r < r1; ++r) {
        const u8* row = src->pu8Plane[0] + static_cast<ptrdiff_t>(r) * src->iPitch[0];
        for (i32 c = c0; c < c1; ++c) sum += row[c];
      }
      out[i] = mean(sum, static_cast<u32>((r1 - r0) * (c1 - c0)), i);
    }
    if (j & 1) continue;
    // Chroma of the even row: source chroma rows of this destination row,
    // at least one, inside the source's chroma plane.
    i32 q0 = r0 >> 1, q1 = r1 >> 1;
    if (q0 > srcChromaRows - 1) q0 = srcChromaRows - 1;
    if (q1 <= q0) q1 = q0 + 1;
    if (q1 > srcChromaRows) q1 = srcChromaRows;
    if (q0 < 0 || q1 <= q0) continue;
    u8* cout = dst->pu8Plane[1] + static_cast<ptrdiff_t>(j / 2) * dst->iPitch[1];
    for (i32 i = 0; i + 1 < dw; i += 2) {
      const i32 b0 = static_cast<i32>(bx[i]) & ~1;
      i32 b1 = static_cast<i32>(bx[i + 2]) & ~1;
      if (b1 <= b0) b1 = b0 + 2;
      if (b1 > (sw & ~1)) b1 = sw & ~1;
      u32 s0 = 0, s1 = 0, n = 0;
      for (i32 q = q0; q < q1; ++q) {
        const u8* row = src->pu8Plane[1] + static_cast<ptrdiff_t>(q) * src->iPitch[1];
        for (i32 b = b0; b < b1; b += 2, ++n) {
          s0 += row[b];
          s1 += row[b + 1];
        }
      }
      if (n == 0) continue;
      cout[i] = mean(s0, n, i);
      cout[i + 1] = mean(s1, n, i);
    }
  }
  MMemFree(0, table);
  return IMGPRIM_OK;
}

}  // extern "C"
