/*
 * Works directly on pixel buffers: an integer root, two bilinear resizers, a speckle filter, a
 * grey sampler and an ordering check. The functions share no state and do not call one another.
 * The in-place resizer computes in float and rounds (Lerp8), while the frame resizer uses 16.16
 * integers and truncates (AxisAt, Mix), so the two are not interchangeable bit for bit.
 * Speckle_Remove alone takes work memory, and it gives it back before returning.
 */
#include "depth/depth_resample.h"

#include <cmath>
#include <cstring>

#include "platform/mmem.h"

u32 IntSqrt_U32(u32 x) {
  // One result bit per bit pair, from the highest pair down.
  u32 root = 0, rem = x;
#pragma GCC unroll 16
  for (int k = 15; k >= 0; --k) {
    // rem holds x - root², so trial is the growth of the square when bit k joins the root: (root +
    // 2^k)² - root² = root·2^(k+1) + 2^(2k). For x = 10, k = 1 takes 4 (rem 6, root 2) and k = 0
    // takes 5 (rem 1, root 3).
    const u32 trial = (root << (k + 1)) + (1u << (2 * k));
    if (rem >= trial) {
      rem -= trial;
      root |= 1u << k;
    }
  }
  return root;
}

namespace {

// Adding 0.5 before the truncation rounds to nearest, which works because the blend of two bytes
// is not negative for f in 0..1: 10 and 20 at f = 0.25 give 12.5, stored as 13.
inline u8 Lerp8(u8 a, u8 b, f32 f) {
  return static_cast<u8>(static_cast<i32>(static_cast<f32>(a) + f * static_cast<f32>(b - a) + 0.5f));
}

}  // namespace

void Resize_InPlaceScale(u8* img, i32 width, i32 height, i32 channels, i32 pitch, f32 sx, f32 sy) {
  if (!img || width < 1 || height < 1 || channels < 1) return;
  const size_t C = static_cast<size_t>(channels);
  // Horizontal: an enlargement (sx < 1) reads to the left of what it writes
  // and so runs from the right end.
  for (i32 y = 0; y < height; ++y) {
    u8* row = img + static_cast<size_t>(y) * pitch;
    auto one = [&](i32 x) {
      const f32 u = static_cast<f32>(x) * sx;
      u8* o = row + x * C;
      // The strict test keeps i + 1 inside the row. A row of one pixel has no right neighbour and
      // becomes 0.
      if (u < static_cast<f32>(width - 1)) {
        const i32 i = static_cast<i32>(u);
        const f32 f = u - static_cast<f32>(i);
        for (size_t k = 0; k < C; ++k) o[k] = Lerp8(row[i * C + k], row[(i + 1) * C + k], f);
      } else {
        std::memset(o, 0, C);
      }
    };
    if (sx >= 1.0f) {
      for (i32 x = 0; x < width; ++x) one(x);
    } else {
      std::memset(row + (width - 1) * C, 0, C);
      // For x >= 1 and sx < 1, i is at most x - 1, so the samples i and i + 1 lie at or left of x
      // and have not been overwritten yet. At x = 0 the right sample has weight 0.
      for (i32 x = width - 2; x >= 0; --x) one(x);
    }
  }
  const size_t rowBytes = static_cast<size_t>(width) * C;
  auto oneRow = [&](i32 y) {
    u8* o = img + static_cast<size_t>(y) * pitch;
    const f32 v = static_cast<f32>(y) * sy;
    const i32 i = static_cast<i32>(v);
    if (!(v < static_cast<f32>(height - 1))) {
      std::memset(o, 0, rowBytes);
      return;
    }
    const f32 f = v - static_cast<f32>(i);
    const u8* a = img + static_cast<size_t>(i) * pitch;
    const u8* b = a + pitch;
    for (size_t k = 0; k < rowBytes; ++k) o[k] = Lerp8(a[k], b[k], f);
  };
  // Same ordering rule as for the columns. This pass reads rows already rescaled horizontally, so
  // it has to come second.
  if (sy >= 1.0f) {
    for (i32 y = 0; y < height; ++y) oneRow(y);
  } else {
    std::memset(img + static_cast<size_t>(height - 1) * pitch, 0, rowBytes);
    for (i32 y = height - 2; y >= 0; --y) oneRow(y);
  }
}

namespace {

// One axis of the fixed-point resize: the two samples and the fraction; at
// the last sample the value is that sample.
struct Axis {
  i32 i0, i1, f;
};
// At the end of the axis the pair becomes (size - 2, size - 1) with a full fraction of 65536, so
// Mix returns the last sample exactly and i1 stays in range. With a ratio of 32768, position 3 is
// 98304: i0 = 1, f = 32768.
inline Axis AxisAt(i64 pos, i32 size) {
  Axis a{static_cast<i32>(pos >> 16), 0, static_cast<i32>(pos & 0xFFFF)};
  if (size < 2) return Axis{0, 0, 0};
  if (a.i0 >= size - 1) return Axis{size - 2, size - 1, 65536};
  a.i1 = a.i0 + 1;
  return a;
}
// Sums stay within 255 · 65536 and so fit an i32. The shifts drop the fraction: 10 and 20 at fx =
// 16384 give 12, not 13.
inline i32 Mix(i32 p00, i32 p01, i32 p10, i32 p11, i32 fx, i32 fy) {
  const i32 top = (((p01 - p00) * fx + p00 * 65536) >> 16) & 255;
  const i32 bottom = (((p11 - p10) * fx + p10 * 65536) >> 16) & 255;
  return ((bottom - top) * fy + top * 65536) >> 16;
}

}  // namespace

void Resize_BilinearFixed(const ImageFrame* src, ImageFrame* dst) {
  if (!src || !dst || dst->iWidth < 1 || src->iWidth < 1) return;
  const u32 fmt = src->uPixFmt;
  dst->uPixFmt = fmt;
  const bool three = fmt == PIXFMT_BGR24 || fmt == PIXFMT_RGB24 || fmt == PIXFMT_YUV444_PACKED;
  // The ratio comes from the widths and serves the rows too, so a destination taller than the
  // scaled source repeats the last source row.
  const i64 ratio = (static_cast<i64>(src->iWidth) << 16) / dst->iWidth;
  const u8* S = src->pu8Plane[0];
  const i32 sp = src->iPitch[0];
  u8* D = dst->pu8Plane[0];
  const i32 dp = dst->iPitch[0];
  if (ratio == 65536) {
    const i32 w = src->iWidth;
    // A YUYV row is copied in whole pixel pairs: w = 5 copies 6 · 2 = 12 bytes, so both pitches
    // must have room for that.
    const size_t bytes = three ? 3 * static_cast<size_t>(w)
                               : (fmt == PIXFMT_YUYV ? static_cast<size_t>((w + 1) & ~1) * 2 : static_cast<size_t>(w));
    const i32 rows = src->iHeight < dst->iHeight ? src->iHeight : dst->iHeight;
    for (i32 y = 0; y < rows; ++y)
      std::memcpy(D + static_cast<size_t>(y) * dp, S + static_cast<size_t>(y) * sp, bytes);
    return;
  }
  const i32 W = src->iWidth, H = src->iHeight;
  for (i32 r = 0; r < dst->iHeight; ++r) {
    const Axis ay = AxisAt(static_cast<i64>(r) * ratio, H);
    const u8* r0 = S + static_cast<size_t>(ay.i0) * sp;
    const u8* r1 = S + static_cast<size_t>(ay.i1) * sp;
    u8* o = D + static_cast<size_t>(r) * dp;
    if (fmt == PIXFMT_YUYV) {
      for (i32 c = 0; c < dst->iWidth; c += 2) {
        for (i32 k = 0; k < 2 && c + k < dst->iWidth; ++k) {
          const Axis ax = AxisAt(static_cast<i64>(c + k) * ratio, W);
          o[3 * (c + k)] = static_cast<u8>(Mix(r0[2 * ax.i0], r0[2 * ax.i1], r1[2 * ax.i0], r1[2 * ax.i1], ax.f, ay.f));
        }
        const Axis ax = AxisAt(static_cast<i64>(c) * ratio, W);
        // Chroma comes from the four-byte pair holding each luma sample. Samples 2 and 3 share the
        // group at byte 4, so the horizontal fraction has no effect; samples 3 and 4 blend the
        // groups at 4 and 8.
        const i32 g0 = 4 * (ax.i0 / 2), g1 = 4 * (ax.i1 / 2);
        const u8 u = static_cast<u8>(Mix(r0[g0 + 1], r0[g1 + 1], r1[g0 + 1], r1[g1 + 1], ax.f, ay.f));
        const u8 v = static_cast<u8>(Mix(r0[g0 + 3], r0[g1 + 3], r1[g0 + 3], r1[g1 + 3], ax.f, ay.f));
        for (i32 k = 0; k < 2 && c + k < dst->iWidth; ++k) {
          o[3 * (c + k) + 1] = u;
          o[3 * (c + k) + 2] = v;
        }
      }
      continue;
    }
    const i32 C = three ? 3 : 1;
    for (i32 c = 0; c < dst->iWidth; ++c) {
      const Axis ax = AxisAt(static_cast<i64>(c) * ratio, W);
      for (i32 k = 0; k < C; ++k)
        o[C * c + k] = static_cast<u8>(
            Mix(r0[C * ax.i0 + k], r0[C * ax.i1 + k], r1[C * ax.i0 + k], r1[C * ax.i1 + k], ax.f, ay.f));
    }
  }
}

void Speckle_Remove(u8* map, i32 width, i32 height, i32 pitch, u8 invalid, i32 maxSize, i32 maxDiff, MemHandle mem) {
  if (!map || width < 1 || height < 1) return;
  const size_t n = static_cast<size_t>(width) * height;
  // Per pixel: 4 bytes of label, 8 of stack and 1 of flag. The stack cannot overflow because a
  // pixel is labelled when it is pushed and is therefore pushed at most once.
  u8* work = static_cast<u8*>(MMemAlloc(mem, 13 * n));
  if (!work) return;
  i32* label = reinterpret_cast<i32*>(work);
  i32* stack = reinterpret_cast<i32*>(work + 4 * n);  // (x, y) pairs
  u8* small = work + 12 * n;                          // per label, from label 1
  std::memset(label, 0, 4 * n);
  i32 next = 0;
  for (i32 y = 0; y < height; ++y) {
    u8* row = map + static_cast<size_t>(y) * pitch;
    for (i32 x = 0; x < width; ++x) {
      if (row[x] == invalid) continue;
      i32& l = label[static_cast<size_t>(y) * width + x];
      // The flood fill that set this label ran to its end before the scan moved on, so the
      // region's flag is already known.
      if (l) {
        if (small[l - 1]) row[x] = invalid;
        continue;
      }
      l = ++next;
      size_t top = 0, count = 0;
      stack[0] = x;
      stack[1] = y;
      top = 1;
      while (top) {
        --top;
        const i32 px = stack[2 * top], py = stack[2 * top + 1];
        ++count;
        const i32 v = map[static_cast<size_t>(py) * pitch + px];
        const i32 nb[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
        for (const auto& q : nb) {
          if (q[0] < 0 || q[0] >= width || q[1] < 0 || q[1] >= height) continue;
          i32& nl = label[static_cast<size_t>(q[1]) * width + q[0]];
          const i32 nv = map[static_cast<size_t>(q[1]) * pitch + q[0]];
          // The difference is taken between direct neighbours, not against the seed, so with
          // maxDiff 2 the run 10, 12, 14 is one region.
          if (nl || nv == invalid || std::abs(nv - v) > maxDiff) continue;
          nl = next;
          stack[2 * top] = q[0];
          stack[2 * top + 1] = q[1];
          ++top;
        }
      }
      // The seed is cleared here and the other pixels when the scan reaches them. Clearing early
      // does not disturb later fills, since labelled pixels are skipped whatever their value. A
      // maxSize of 0 or less removes nothing.
      const bool isSmall = count <= static_cast<size_t>(maxSize < 0 ? 0 : maxSize);
      small[next - 1] = isSmall ? 1 : 0;
      if (isSmall) row[x] = invalid;
    }
  }
  MMemFree(mem, work);
}

void NetInput_CropGray(const ImageFrame* src, ImageFrame* dst, f32 step) {
  if (!src || !dst) return;
  const u32 fmt = src->uPixFmt;
  const i32 W = src->iWidth, H = src->iHeight, P = src->iPitch[0];
  i32 h = static_cast<i32>(step * 0.5f);
  if (h < 1) h = 1;
  const bool packed3 = fmt == PIXFMT_BGR24 || fmt == PIXFMT_RGB24;
  const bool luma = fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21 || fmt == PIXFMT_I420 || fmt == PIXFMT_GRAY8;
  if (!packed3 && !luma && fmt != PIXFMT_YUV444_PACKED && fmt != PIXFMT_YUYV) return;
  const i32 dw = dst->iWidth, dh = dst->iHeight;
  if (packed3 && (dw < 2 || dh < 2)) return;
  const i32 rows = packed3 ? dh - 1 : dh, cols = packed3 ? dw - 1 : dw;
  const u8* S = src->pu8Plane[0];
  for (i32 r = 0; r < rows; ++r) {
    // Destination row dh / 2 lands on source row H / 2. With H = 480, dh = 100 and step 4, row 0
    // reads from 240 - 200 = 40. The caller has to preset dst, because rows and columns outside
    // the source are skipped.
    const i32 y = static_cast<i32>(static_cast<f32>(H / 2) + static_cast<f32>(r - dh / 2) * step);
    if (y < 0 || y + h >= H) continue;
    const u8* a = S + static_cast<size_t>(y) * P;
    const u8* b = S + static_cast<size_t>(y + h) * P;
    u8* o = dst->pu8Plane[0] + static_cast<size_t>(r) * dst->iPitch[0];
    for (i32 c = 0; c < cols; ++c) {
      const i32 x = static_cast<i32>(static_cast<f32>(W / 2) + static_cast<f32>(c - dw / 2) * step);
      if (x < 0 || x + h >= W) continue;
      if (packed3) {
        // Starting at 6, half the divisor, rounds the mean of twelve bytes; the one-byte formats
        // below truncate instead.
        i32 s = 6;
        for (int k = 0; k < 3; ++k) s += a[3 * x + k] + a[3 * (x + h) + k] + b[3 * x + k] + b[3 * (x + h) + k];
        o[c] = static_cast<u8>(s / 12);
      } else {
        const i32 bpp = luma ? 1 : (fmt == PIXFMT_YUYV ? 2 : 3);
        o[c] = static_cast<u8>((a[bpp * x] + a[bpp * (x + h)] + b[bpp * x] + b[bpp * (x + h)]) >> 2);
      }
    }
  }
}

void Disparity_ClearOrderViolations(const u8* map, u8* mask, const void*, i32 width, i32 height, i32 step,
                                    i32 orientation) {
  if (orientation != 1 && orientation != 3) return;
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x) {
      const i32 v = map[static_cast<size_t>(y) * width + x];
      for (i32 k = 1; k <= 9 && y + k < height; ++k) {
        const i32 d = map[static_cast<size_t>(y + k) * width + x] - v;
        // With step 4 and k = 3, a rise of 13 gives 3 and clears the pixel, while 11 gives 2 and
        // does not. Step 0 can never reach k >= 1. The mask is only ever cleared here, so the
        // caller fills it first.
        if ((step ? d / step : 0) >= k) {
          mask[static_cast<size_t>(y) * width + x] = 0;
          break;
        }
      }
    }
}
