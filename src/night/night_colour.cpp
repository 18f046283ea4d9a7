/*
 * Converts packed 4:2:2 frames to resized three-byte pixels, turns such pixels into hue,
 * saturation and value, and box-filters planes of one or three channels. The three entry points do
 * not call each other, but each takes scratch memory from mem, builds lookup tables in it and
 * frees it before returning. Colour bytes run blue, green, red: NightImg_ToRgb writes this order
 * and NightImg_RgbToHsv reads it. NightImg_BoxFilter carries running sums from row to row, so its
 * rows must go top to bottom.
 */
#include "night/night_colour.h"

#include <algorithm>
#include <cstring>

#include "platform/mmem.h"

namespace {

// Byte offsets into a packed source row, with weights out of 128, for one output column. The
// offsets fit u16 for source widths up to 32768.
struct ColEntry {
  u16 yOff, yW, uOff, uW, vOff, vW;
};

inline u8 ToByte(i32 v) {
  if (v < -8192) return 0;
  // 4186111 + 8192 is 256 * 16384 - 1, the last sum that still shifts down to 255.
  if (v > 4186111) return 255;
  return static_cast<u8>((v + 8192) >> 14);
}

}  // namespace

i32 NightImg_ToRgb(MemHandle mem, const ImageFrame* src, u8* dst, i32 width, i32 height, i32 pitch) {
  if (!src || (src->uPixFmt != PIXFMT_YUYV && src->uPixFmt != PIXFMT_UYVY)) return VL_UNSUPPORTED;
  if (!dst || width < 2 || height < 1 || !src->pu8Plane[0] || src->iWidth < 2 || src->iHeight < 1) return VL_BAD_ARG;
  const bool yuyv = src->uPixFmt == PIXFMT_YUYV;
  const i32 sW = src->iWidth, sH = src->iHeight;
  // Columns are made in pairs that share one U and V, so an odd width such as 641 drops to 640 and
  // the last column of dst is left as it was.
  width &= ~1;
  u8* block = static_cast<u8*>(MMemAlloc(mem, 60 * static_cast<size_t>(width) + 4 * static_cast<size_t>(height) +
                                                  sizeof(ColEntry) * static_cast<size_t>(width) + 64));
  if (!block) return VL_NO_MEMORY;
  // Two resampled rows (luma x 128 per column, and the pair sums of U, V).
  i32* rowA = reinterpret_cast<i32*>(block);
  i32* rowB = rowA + 3 * width;
  ColEntry* cols = reinterpret_cast<ColEntry*>(block + 24 * static_cast<size_t>(width));
  u32* rowTab = reinterpret_cast<u32*>(reinterpret_cast<u8*>(cols) + sizeof(ColEntry) * static_cast<size_t>(width));
  const f32 rx = static_cast<f32>(sW) / static_cast<f32>(width);
  const f32 ry = static_cast<f32>(sH) / static_cast<f32>(height);
  i32 firstClamped = width;
  for (i32 x = 0; x < width; ++x) {
    // Pixel centres are lined up: halving a row puts column 0 at 0.5, which mixes pixels 0 and 1
    // with weight 64. Doubling puts it at -0.25, which the negative fraction below turns into
    // pixel 0 alone.
    const f32 fx = static_cast<f32>((static_cast<f64>(x) + 0.5) * rx - 0.5);
    i32 ix = static_cast<i32>(fx);
    const f32 frac = fx - static_cast<f32>(ix);
    i32 w = 0;
    if (frac < 0) {
      ix = 0;
    } else {
      w = static_cast<i32>(frac * 128.0f + 0.5f);
    }
    // The last pixel has no right neighbour. Positions only grow with x, so from firstClamped on
    // resample skips r[c.yOff + 2], which would lie past the row's samples.
    if (ix >= sW - 1) {
      ix = sW - 1, w = 0;
      if (firstClamped == width) firstClamped = x;
    }
    ColEntry& c = cols[x];
    c.yOff = static_cast<u16>(yuyv ? 2 * ix : 2 * ix + 1);
    c.yW = static_cast<u16>(w);
    const bool even = (ix & 1) == 0;
    if (yuyv) {
      // An odd pixel shares the chroma of the even one before it: pixel 5 has its luma at byte 10,
      // U at 9 and V at 11.
      c.uOff = static_cast<u16>(even ? 2 * ix + 1 : 2 * ix - 1);
      c.vOff = static_cast<u16>(even ? 2 * ix + 3 : 2 * ix + 1);
    } else {
      c.uOff = static_cast<u16>(even ? 2 * ix : 2 * ix - 2);
      c.vOff = static_cast<u16>(even ? 2 * ix + 2 : 2 * ix);
    }
    c.uW = c.vW = static_cast<u16>(w);
  }
  for (i32 y = 0; y < height; ++y) {
    const f32 fy = static_cast<f32>((static_cast<f64>(y) + 0.5) * ry - 0.5);
    i32 iy = static_cast<i32>(fy);
    const f32 frac = fy - static_cast<f32>(iy);
    i32 w = 0;
    if (frac < 0)
      iy = 0;
    else
      w = static_cast<i32>(frac * 128.0f + 0.5f);
    if (iy > sH - 1) iy = sH - 1;
    rowTab[y] = static_cast<u32>(iy) | (static_cast<u32>(w) << 16);
  }
  auto resample = [&](i32 sy, i32* out) {
    const u8* r = src->pu8Plane[0] + static_cast<i64>(sy) * src->iPitch[0];
    for (i32 x = 0; x < width; x += 2) {
      for (i32 k = 0; k < 2; ++k) {
        const ColEntry& c = cols[x + k];
        const i32 a = r[c.yOff];
        out[3 * (x + k)] = x + k >= firstClamped ? a * 128 : a * 128 + (r[c.yOff + 2] - a) * c.yW;
      }
      out[3 * x + 1] = r[cols[x].uOff] + r[cols[x + 1].uOff];
      out[3 * x + 2] = r[cols[x].vOff] + r[cols[x + 1].vOff];
    }
  };
  i32 heldA = -1, heldB = -1;
  for (i32 y = 0; y < height; ++y) {
    const i32 iy = static_cast<i32>(rowTab[y] & 0xffff), wy = static_cast<i32>(rowTab[y] >> 16);
    // A row clamped to the last one may still carry a weight; the test on iy keeps row sH from
    // being read.
    const bool two = wy != 0 && iy < sH - 1;
    // rowA holds source row heldA and rowB holds heldB. When the output moves down by one source
    // row, the old rowB becomes rowA by a swap and is not resampled again.
    if (heldA != iy) {
      if (heldB == iy) {
        std::swap(rowA, rowB);
        std::swap(heldA, heldB);
      } else {
        resample(iy, rowA);
        heldA = iy;
      }
    }
    if (two && heldB != iy + 1) {
      resample(iy + 1, rowB);
      heldB = iy + 1;
    }
    u8* out = dst + static_cast<i64>(y) * pitch;
    for (i32 x = 0; x < width; x += 2) {
      i32 Y[2], U, V;
      for (i32 k = 0; k < 2; ++k) {
        const i32 ya = rowA[3 * (x + k)];
        // Luma 100 above 200 with wy = 64 gives 150, kept as 150 << 14 to match the scale of the
        // colour weights.
        const i32 v = two ? ya * 128 + (rowB[3 * (x + k)] - ya) * wy + 8192 : ya * 128 + 8192;
        Y[k] = ((v >> 14) & 255) << 14;
      }
      if (two) {
        U = ((rowA[3 * x + 1] + rowB[3 * x + 1] + 2) >> 2 & 255) - 128;
        V = ((rowA[3 * x + 2] + rowB[3 * x + 2] + 2) >> 2 & 255) - 128;
      } else {
        U = ((rowA[3 * x + 1] + 1) >> 1 & 255) - 128;
        V = ((rowA[3 * x + 2] + 1) >> 1 & 255) - 128;
      }
      for (i32 k = 0; k < 2; ++k) {
        u8* o = out + 3 * (x + k);
        o[0] = ToByte(Y[k] + 29049 * U);
        o[1] = ToByte(Y[k] - 5636 * U - 11698 * V);
        o[2] = ToByte(Y[k] + 22987 * V);
      }
    }
  }
  MMemFree(mem, block);
  return VL_OK;
}

i32 NightImg_RgbToHsv(MemHandle mem, const u8* src, i32 width, i32 height, i32 pitch, u8* dst) {
  if (!src || !dst) return VL_BAD_ARG;
  i32* t = static_cast<i32*>(MMemAlloc(mem, 4096));
  if (!t) return VL_NO_MEMORY;
  i32* sdiv = t;
  i32* hdiv = t + 256;
  sdiv[0] = hdiv[0] = 0;
  for (i32 v = 1; v < 256; ++v) {
    // These are 255 * 4096 / v and 30 * 4096 / v, rounded, and spare a division per pixel. Entry 0
    // is 0, so black gets saturation 0 and greys get hue 0.
    sdiv[v] = (2 * 255 * 4096 + v) / (2 * v);
    hdiv[v] = (2 * 180 * 4096 + 6 * v) / (12 * v);
  }
  for (i32 y = 0; y < height; ++y) {
    const u8* s = src + static_cast<i64>(y) * pitch;
    u8* d = dst + static_cast<i64>(y) * pitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
      const i32 v = std::max(b, std::max(g, r));
      const i32 dd = v - std::min(b, std::min(g, r));
      const i32 S = (dd * sdiv[v] + 2048) >> 12;
      // The full hue circle is 180. For r = 200, g = 100, b = 150, num is -50 and prod is -61450,
      // which rounds to -15 and wraps to 165.
      const i32 num = v == r ? g - b : (v == g ? b - r + 2 * dd : r - g + 4 * dd);
      const i32 prod = num * hdiv[dd];
      i32 H = (prod + 2048) >> 12;
      if (prod < -2048) H += 180;
      d[3 * x] = static_cast<u8>(H < 0 ? 0 : (H > 255 ? 255 : H));
      d[3 * x + 1] = static_cast<u8>(S);
      d[3 * x + 2] = static_cast<u8>(v);
    }
  }
  MMemFree(mem, t);
  return VL_OK;
}

i32 NightImg_BoxFilter(MemHandle mem, u8* src, i32 width, i32 height, i32 pitch, u32 format, u8* dst, i32 left,
                       i32 top, i32 right, i32 bottom) {
  if (!src || !dst || left < 0 || top < 0 || right < 0 || bottom < 0 || (left == 0 && right == 0) ||
      (top == 0 && bottom == 0))
    return VL_BAD_ARG;
  if (width < 1 || height < 1) return VL_OK;
  const i32 ch = format == PIXFMT_BGR24 ? 3 : 1;
  auto clipW = [&](i32 x) { return std::min(x + right, width - 1) - std::max(x - left, 0) + 1; };
  auto clipH = [&](i32 y) { return std::min(y + bottom, height - 1) - std::max(y - top, 0) + 1; };
  i32 nxMin = width, nxMax = 0, nyMin = height, nyMax = 0;
  for (i32 x = 0; x < width; ++x) nxMin = std::min(nxMin, clipW(x)), nxMax = std::max(nxMax, clipW(x));
  for (i32 y = 0; y < height; ++y) nyMin = std::min(nyMin, clipH(y)), nyMax = std::max(nyMax, clipH(y));
  // The window shrinks at the edges: width 10 with left = right = 2 gives column counts 3 to 5.
  // The table holds one reciprocal per pair of column and row counts.
  const i32 nxs = nxMax - nxMin + 1, nys = nyMax - nyMin + 1;
  const bool inPlace = src == dst;
  // In place, row y - top - 1 is already overwritten when it has to leave the sums, so the ring
  // keeps the originals of the last top + 1 rows.
  const i32 ringRows = inPlace ? std::min(top + 1, height) : 0;
  u32* run = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * static_cast<size_t>(width) * ch));
  u32* recip = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * static_cast<size_t>(nxs) * nys));
  u8* ring = inPlace ? static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(ringRows) * pitch)) : nullptr;
  if (!run || !recip || (inPlace && !ring)) {
    if (run) MMemFree(mem, run);
    if (recip) MMemFree(mem, recip);
    if (ring) MMemFree(mem, ring);
    return VL_NO_MEMORY;
  }
  std::memset(run, 0, sizeof(u32) * static_cast<size_t>(width) * ch);
  for (i32 a = 0; a < nxs; ++a)
    for (i32 b = 0; b < nys; ++b) {
      const u32 p = static_cast<u32>(a + nxMin) * static_cast<u32>(b + nyMin);
      recip[a * nys + b] = p ? (1u << 23) / p : 0;
    }
  // Row y's prefix sums added (sign 1) to or removed (-1) from the running
  // sums.
  auto apply = [&](const u8* row, i32 sign) {
    for (i32 c = 0; c < ch; ++c) {
      u32 pre = 0;
      for (i32 x = 0; x < width; ++x) {
        pre += row[x * ch + c];
        run[x * ch + c] += sign > 0 ? pre : 0u - pre;
      }
    }
  };
  auto rowOf = [&](i32 y) { return src + static_cast<i64>(y) * pitch; };
  for (i32 y = 0; y <= std::min(height - 1, bottom); ++y) apply(rowOf(y), 1);
  for (i32 y = 0; y < height; ++y) {
    if (y > 0) {
      if (y + bottom < height) apply(rowOf(y + bottom), 1);
      if (y >= top + 1) {
        const i32 old = y - top - 1;
        apply(inPlace ? ring + static_cast<i64>(old % ringRows) * pitch : rowOf(old), -1);
      }
    }
    // This copy must follow the removal above, as both use the same slot: with top = 2, row 5
    // replaces row 2 in slot 2. It must also come before out is written.
    if (inPlace) std::memcpy(ring + static_cast<i64>(y % ringRows) * pitch, rowOf(y), static_cast<size_t>(width) * ch);
    const i32 ny = clipH(y);
    u8* out = dst + static_cast<i64>(y) * pitch;
    // Columns whose window lies inside the row share one reciprocal and
    // need no clipping; the rest take the general rule.
    const i32 xa = std::min(left + 1, width), xb = std::max(xa, width - right);
    auto general = [&](i32 x) {
      const u32 r = recip[(clipW(x) - nxMin) * nys + (ny - nyMin)];
      const i32 hi = std::min(x + right, width - 1), lo = x - left - 1;
      for (i32 c = 0; c < ch; ++c) {
        // Wrapped running sums still give exact differences. The reciprocal is truncated, so a 3 x
        // 3 window of 255 gives (2295 * 932067) >> 23 = 254.
        const u32 s = run[hi * ch + c] - (lo >= 0 ? run[lo * ch + c] : 0u);
        out[x * ch + c] = static_cast<u8>((static_cast<u64>(s) * r) >> 23);
      }
    };
    for (i32 x = 0; x < xa; ++x) general(x);
    if (xb > xa) {
      // xb > xa means that a full window exists, so left + right + 1 equals nxMax and the index
      // stays inside the table.
      const u32 r = recip[(left + right + 1 - nxMin) * nys + (ny - nyMin)];
      const i32 hi = right * ch, lo = (left + 1) * ch;
      for (i32 i = xa * ch; i < xb * ch; ++i)
        out[i] = static_cast<u8>((static_cast<u64>(run[i + hi] - run[i - lo]) * r) >> 23);
    }
    for (i32 x = xb; x < width; ++x) general(x);
  }
  MMemFree(mem, run);
  MMemFree(mem, recip);
  if (ring) MMemFree(mem, ring);
  return VL_OK;
}
