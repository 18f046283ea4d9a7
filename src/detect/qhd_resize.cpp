// Head detector input preparation: the three resizers of the fit and the
// conversions between planar YUV and 3 bytes per pixel.
//
// The resizers step through the source in 16.16 fixed point: the step is
// s = ((source size << 16) + destination size / 2) / destination size, the
// position of destination index 0 is max(0, (s - 16) >> 1) and each further
// index adds s. Equal sizes copy rows.
#include <algorithm>
#include <cstring>

#include "detect/qhd_detect.h"

namespace {

// The 64-bit intermediate keeps src << 16 from overflowing at sizes of 32768 and more, and dst / 2
// rounds to nearest. 640 to 256 gives 163840, a step of 2.5 samples.
inline i32 Step(i32 src, i32 dst) {
  return static_cast<i32>(((static_cast<i64>(src) << 16) + dst / 2) / dst);
}
// Sampling starts about half a step in: the step 163840 starts at 81912, roughly 1.25. The max
// matters for steps below 16, which would start below zero.
inline i32 Start(i32 s) { return std::max(0, (s - 16) >> 1); }
inline u8 Clamp255(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Bilinear column or row mapping: the index of the left sample and its
// weight (0..256). A position at or beyond the last sample is pulled back
// to the last pair; a source of one sample pairs it with itself.
inline void BilinearMap(i64 pos, i32 n, i32* index, i32* weight) {
  if (n < 2) {
    *index = 0;
    *weight = 256;
    return;
  }
  // The pull-back gives index n - 2 with weight 256, which keeps index + 1 inside the source.
  if (pos >= (static_cast<i64>(n - 1) << 16)) pos = static_cast<i64>(n - 2) << 16;
  // The weight belongs to the left sample: position 1.25 (81920) gives index 1 and weight 192,
  // three quarters.
  const i32 i = static_cast<i32>(pos >> 16);
  *index = i;
  *weight = static_cast<i32>(((static_cast<i64>(i + 1) << 16) - pos) >> 8);
}

// Horizontal pass of one row into 8.8 values.
inline void BilinearRow(const u8* p, i32 n, const i32* xi, const i32* xa, i32 count, i32* out) {
  const i32 last = n - 1;
  for (i32 x = 0; x < count; ++x) {
    const i32 i = xi[x];
    const i32 a = p[i], b = p[std::min(i + 1, last)];
    // Equals a * weight + b * (256 - weight) with one multiplication: a = 100, b = 200 and weight
    // 192 give 32000, which is 125 in 8.8.
    out[x] = (b << 8) + xa[x] * (a - b);
  }
}

}  // namespace

void QhdResize_Bilinear(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH,
                        i32 dstPitch, u8* scratch, i32 scratchSize) {
  if (dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1) return;
  // Checked ahead of the copy branch, so a short scratch leaves dst untouched even for equal
  // sizes. The four i32 rows below take 16 of the 32 bytes asked for per column.
  if (static_cast<i64>(scratchSize) < 32 * static_cast<i64>(dstW)) return;
  if (srcW == dstW && srcH == dstH) {
    for (i32 y = 0; y < dstH; ++y)
      std::memcpy(dst + static_cast<i64>(y) * dstPitch, src + static_cast<i64>(y) * srcPitch, static_cast<size_t>(dstW));
    return;
  }
  // The scratch must be aligned for i32: it holds four arrays of dstW entries, the column indices,
  // the column weights and two filtered rows.
  i32* xi = reinterpret_cast<i32*>(scratch);
  i32* xa = xi + dstW;
  i32* upper = xa + dstW;
  i32* lower = upper + dstW;
  const i32 sx = Step(srcW, dstW), sy = Step(srcH, dstH);
  i64 pos = Start(sx);
  for (i32 x = 0; x < dstW; ++x, pos += sx) BilinearMap(pos, srcW, &xi[x], &xa[x]);
  // No row index is negative, so the first pass cannot match and filters both rows.
  i32 cached = -2;  // source row held in `lower`
  pos = Start(sy);
  for (i32 y = 0; y < dstH; ++y, pos += sy) {
    i32 j, b;
    BilinearMap(pos, srcH, &j, &b);
    const i32 j1 = std::min(j + 1, srcH - 1);
    if (j == cached) {
      std::swap(upper, lower);  // the previous lower row is the new upper row
    } else {
      BilinearRow(src + static_cast<i64>(j) * srcPitch, srcW, xi, xa, dstW, upper);
    }
    BilinearRow(src + static_cast<i64>(j1) * srcPitch, srcW, xi, xa, dstW, lower);
    cached = j1;
    u8* d = dst + static_cast<i64>(y) * dstPitch;
    // The rows are 8.8 and b adds 8 fraction bits, so the shift by 16 truncates to a byte: upper =
    // 32000, lower = 25600 and b = 64 give 106. The largest sum, 65280 * 256, fits an i32.
    for (i32 x = 0; x < dstW; ++x) d[x] = static_cast<u8>(((lower[x] << 8) + b * (upper[x] - lower[x])) >> 16);
  }
}

namespace {

// Nearest source index of each destination index.
void NearestTable(i32 src, i32 dst, i32* table) {
  const i32 s = Step(src, dst);
  i64 pos = Start(s);
  // Going from 4 samples to 2 steps by 131072 from 65528, which picks samples 0 and 2. The min
  // bounds the index by the last sample.
  for (i32 i = 0; i < dst; ++i, pos += s) table[i] = static_cast<i32>(std::min<i64>(pos >> 16, src - 1));
}

}  // namespace

void QhdResize_Nearest(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH,
                       i32 dstPitch, u8* scratch, i32 scratchSize) {
  if (dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1) return;
  if (static_cast<i64>(scratchSize) < 8 * static_cast<i64>(dstW)) return;
  if (srcW == dstW && srcH == dstH) {
    for (i32 y = 0; y < dstH; ++y)
      std::memcpy(dst + static_cast<i64>(y) * dstPitch, src + static_cast<i64>(y) * srcPitch, static_cast<size_t>(dstW));
    return;
  }
  i32* xi = reinterpret_cast<i32*>(scratch);
  NearestTable(srcW, dstW, xi);
  const i32 sy = Step(srcH, dstH);
  i64 pos = Start(sy);
  for (i32 y = 0; y < dstH; ++y, pos += sy) {
    const u8* s = src + std::min<i64>(pos >> 16, srcH - 1) * srcPitch;
    u8* d = dst + static_cast<i64>(y) * dstPitch;
    for (i32 x = 0; x < dstW; ++x) d[x] = s[xi[x]];
  }
}

void QhdResize_NearestInterleaved(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst0, u8* dst1, i32 dstW,
                                  i32 dstH, i32 dstPitch, u8* scratch, i32 scratchSize) {
  if (dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1) return;
  if (static_cast<i64>(scratchSize) < 8 * static_cast<i64>(dstW)) return;
  i32* xi = reinterpret_cast<i32*>(scratch);
  // Equal sizes cannot use memcpy here because the byte pairs have to be split; an identity table
  // and a step of exactly one row send them through the common loop.
  const bool same = srcW == dstW && srcH == dstH;
  if (same)
    for (i32 x = 0; x < dstW; ++x) xi[x] = x;
  else
    NearestTable(srcW, dstW, xi);
  const i32 sy = same ? (1 << 16) : Step(srcH, dstH);
  i64 pos = same ? 0 : Start(sy);
  for (i32 y = 0; y < dstH; ++y, pos += sy) {
    const u8* s = src + std::min<i64>(pos >> 16, srcH - 1) * srcPitch;
    u8* d0 = dst0 + static_cast<i64>(y) * dstPitch;
    u8* d1 = dst1 + static_cast<i64>(y) * dstPitch;
    for (i32 x = 0; x < dstW; ++x) {
      // Widths and table entries count pairs, so entry 3 reads bytes 6 and 7.
      d0[x] = s[2 * xi[x]];
      d1[x] = s[2 * xi[x] + 1];
    }
  }
}

void QhdResize_SemiPlanar(const ImageFrame* frame, u8* y, i32 yPitch, u8* first, u8* second, i32 cPitch, i32 dw,
                          i32 dh, u8* scratch, i32 scratchSize) {
  // Both calls use the scratch, one after the other; the bilinear one sets the size needed, 32 *
  // dw bytes.
  QhdResize_Bilinear(frame->pu8Plane[0], frame->iWidth, frame->iHeight, frame->iPitch[0], y, dw, dh, yPitch, scratch,
                     scratchSize);
  QhdResize_NearestInterleaved(frame->pu8Plane[1], frame->iWidth / 2, frame->iHeight / 2, frame->iPitch[1], first,
                               second, dw / 2, dh / 2, cPitch, scratch, scratchSize);
}

void QhdYuvToPacked24(const u8* y, i32 yPitch, const u8* v, const u8* u, i32 cPitch, i32 w, i32 h, u8* dst,
                      i32 dstPitch) {
  for (i32 r = 0; r < h; ++r) {
    const u8* yr = y + static_cast<i64>(r) * yPitch;
    const u8* vr = v + static_cast<i64>(r / 2) * cPitch;
    const u8* ur = u + static_cast<i64>(r / 2) * cPitch;
    u8* d = dst + static_cast<i64>(r) * dstPitch;
    // Two neighbouring pixels share one chroma sample; with an odd w the last column of dst is
    // left as it was.
    for (i32 x = 0; x + 1 < w; x += 2) {
      const i32 V = vr[x / 2] - 128, U = ur[x / 2] - 128;
      for (i32 k = 0; k < 2; ++k) {
        const i32 Y = 1024 * yr[x + k];
        u8* p = d + 3 * (x + k);
        // Coefficients are scaled by 1024 and the 512 rounds. Luma 100 with V = 10 and U = 0 gives
        // 120, 96 and 100.
        p[0] = Clamp255((Y + 2079 * V + 512) >> 10);
        p[1] = Clamp255((Y - 399 * V - 594 * U + 512) >> 10);
        p[2] = Clamp255((Y + 1167 * U + 512) >> 10);
      }
    }
  }
}

namespace {

inline void PixelToYuv(const u8* p, i32* Y, i32* U, i32* V) {
  // The luma weights add up to 1024, so white stays 255; the chroma weights add up to -1 and 1, so
  // a grey pixel lands on 128 in both.
  const i32 B = p[0], G = p[1], R = p[2];
  *Y = Clamp255((117 * B + 601 * G + 306 * R + 512) >> 10);
  *U = Clamp255(((446 * B - 296 * G - 151 * R + 512) >> 10) + 128);
  *V = Clamp255(((630 * R - 527 * G - 102 * B + 512) >> 10) + 128);
}

template <bool Mean>
void ToYuv420(const u8* src, i32 srcPitch, i32 w, i32 h, u8* y, i32 yPitch, u8* u, u8* v, i32 cPitch) {
  for (i32 r = 0; r < h; ++r) {
    const u8* s = src + static_cast<i64>(r) * srcPitch;
    u8* yr = y + static_cast<i64>(r) * yPitch;
    for (i32 x = 0; x < w; ++x) {
      i32 Y, U, V;
      PixelToYuv(s + 3 * x, &Y, &U, &V);
      yr[x] = static_cast<u8>(Y);
    }
  }
  // This pass also visits an odd last row or column: w = 5 writes 3 columns, so the chroma planes
  // need (w + 1) / 2 by (h + 1) / 2 samples.
  for (i32 r = 0; r < h; r += 2)
    for (i32 x = 0; x < w; x += 2) {
      i32 su = 0, sv = 0, n = 0;
      // Without Mean the block's top left pixel stands for it; with Mean the block is cut at an
      // odd edge, so n may be 1, 2 or 4.
      const i32 rows = Mean ? std::min(2, h - r) : 1, cols = Mean ? std::min(2, w - x) : 1;
      for (i32 dy = 0; dy < rows; ++dy)
        for (i32 dx = 0; dx < cols; ++dx) {
          i32 Y, U, V;
          PixelToYuv(src + static_cast<i64>(r + dy) * srcPitch + 3 * (x + dx), &Y, &U, &V);
          su += U;
          sv += V;
          ++n;
        }
      u[static_cast<i64>(r / 2) * cPitch + x / 2] = static_cast<u8>((su + n / 2) / n);
      v[static_cast<i64>(r / 2) * cPitch + x / 2] = static_cast<u8>((sv + n / 2) / n);
    }
}

}  // namespace

void Packed24ToYuv420(const u8* src, i32 srcPitch, i32 w, i32 h, u8* y, i32 yPitch, u8* u, u8* v, i32 cPitch) {
  ToYuv420<false>(src, srcPitch, w, h, y, yPitch, u, v, cPitch);
}

void Packed24ToYuv420Mean(const u8* src, i32 srcPitch, i32 w, i32 h, u8* y, i32 yPitch, u8* u, u8* v,
                          i32 cPitch) {
  ToYuv420<true>(src, srcPitch, w, h, y, yPitch, u, v, cPitch);
}
