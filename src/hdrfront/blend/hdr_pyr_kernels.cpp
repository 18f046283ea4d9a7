// Pyramid halving and doubling of 16-bit and 8-bit planes and the 8-bit
// detail kernels. One body per kernel serves both sample types: the 16-bit
// forms add rounding terms, the 8-bit forms truncate every sum.
#include "hdrfront/blend/hdr_blend.h"

namespace {

// Horizontal taps of output column X: first column, weights of (2X-1, 2X,
// 2X+1) collapsed to a pair at the two ends.
template <typename T>
inline i32 HorizontalSum(const T* row, i32 X, i32 width, i32* taps) {
  const i32 c = 2 * X;
  if (X == 0) {
    *taps = 2;
    return (i32)row[0] + row[1];
  }
  if (c == width - 1) {
    *taps = 2;
    return (i32)row[c - 1] + row[c];
  }
  *taps = 3;
  return (i32)row[c - 1] + 2 * (i32)row[c] + row[c + 1];
}

template <typename T, bool Round>
void Reduce(const T* src, i32 srcPitch, i32 width, i32 height, T* dst, i32 dstPitch) {
  const i32 ow = (width + 1) >> 1;
  const i32 oh = (height + 1) >> 1;
  for (i32 Y = 0; Y < oh; ++Y) {
    const i32 r = 2 * Y;
    const T* rows[3];
    i32 rowWeight[3];
    i32 nrows;
    i32 vtaps;
    if (Y == 0) {
      rows[0] = src;
      rows[1] = src + srcPitch;
      rowWeight[0] = rowWeight[1] = 1;
      nrows = 2;
      vtaps = 2;
    } else if (r == height - 1) {
      rows[0] = src + (i64)(r - 1) * srcPitch;
      rows[1] = src + (i64)r * srcPitch;
      rowWeight[0] = rowWeight[1] = 1;
      nrows = 2;
      vtaps = 2;
    } else {
      rows[0] = src + (i64)(r - 1) * srcPitch;
      rows[1] = src + (i64)r * srcPitch;
      rows[2] = src + (i64)(r + 1) * srcPitch;
      rowWeight[0] = 1;
      rowWeight[1] = 2;
      rowWeight[2] = 1;
      nrows = 3;
      vtaps = 3;
    }
    T* out = dst + (i64)Y * dstPitch;
    for (i32 X = 0; X < ow; ++X) {
      i32 sum = 0;
      i32 htaps = 0;
      for (i32 k = 0; k < nrows; ++k) sum += rowWeight[k] * HorizontalSum(rows[k], X, width, &htaps);
      i32 v;
      if (htaps == 3 && vtaps == 3) {
        v = (sum + (Round ? 2 : 0)) >> 4;
      } else if (htaps == 2 && vtaps == 2) {
        // The first corner has no rounding term.
        v = (sum + ((Round && (X != 0 || Y != 0)) ? 2 : 0)) >> 2;
      } else {
        v = (sum + (Round ? 4 : 0)) >> 3;
      }
      out[X] = (T)v;
    }
  }
}

template <typename T, bool Round>
void Expand(T* dst, i32 dstPitch, i32 dstW, i32 dstH, const T* src, i32 srcPitch) {
  const i32 sw = (dstW + 1) >> 1;
  const i32 sh = (dstH + 1) >> 1;
  const i32 r1 = Round ? 1 : 0;
  const i32 r2 = Round ? 2 : 0;
  for (i32 y = 0; y < sh; ++y) {
    const T* s0 = src + (i64)y * srcPitch;
    T* d0 = dst + (i64)(2 * y) * dstPitch;
    if (y < sh - 1) {
      const T* s1 = s0 + srcPitch;
      T* d1 = d0 + dstPitch;
      for (i32 x = 0; x < sw - 1; ++x) {
        const i32 a = s0[x], b = s0[x + 1], c = s1[x], d = s1[x + 1];
        d0[2 * x] = (T)a;
        d1[2 * x] = (T)((a + c + r1) >> 1);
        d0[2 * x + 1] = (T)((a + b) >> 1);
        d1[2 * x + 1] = (T)((a + b + c + d + r2) >> 2);
      }
      const i32 x = sw - 1;
      d0[2 * x] = s0[x];
      d1[2 * x] = (T)(((i32)s0[x] + s1[x] + r1) >> 1);
      if ((dstW & 1) == 0) {
        d0[2 * x + 1] = d0[2 * x];
        d1[2 * x + 1] = d1[2 * x];
      }
    } else {
      for (i32 x = 0; x < sw - 1; ++x) {
        d0[2 * x] = s0[x];
        d0[2 * x + 1] = (T)(((i32)s0[x] + s0[x + 1]) >> 1);
      }
      const i32 x = sw - 1;
      d0[2 * x] = s0[x];
      if ((dstW & 1) == 0) d0[2 * x + 1] = s0[x];
      if ((dstH & 1) == 0) {
        T* d1 = d0 + dstPitch;
        for (i32 i = 0; i < dstW; ++i) d1[i] = d0[i];
      }
    }
  }
}

inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void HdrPyramid_Reduce16(const i16* src, i32 srcPitch, i32 width, i32 height, i16* dst,
                         i32 dstPitch) {
  Reduce<i16, true>(src, srcPitch, width, height, dst, dstPitch);
}

void HdrPyramid_Expand16(i16* dst, i32 dstPitch, i32 dstW, i32 dstH, const i16* src,
                         i32 srcPitch) {
  Expand<i16, true>(dst, dstPitch, dstW, dstH, src, srcPitch);
}

void HdrPyramid_Reduce8(const u8* src, i32 srcPitch, i32 width, i32 height, u8* dst,
                        i32 dstPitch) {
  Reduce<u8, false>(src, srcPitch, width, height, dst, dstPitch);
}

void HdrPyramid_Expand8(u8* dst, i32 dstPitch, i32 dstW, i32 dstH, const u8* src, i32 srcPitch) {
  Expand<u8, false>(dst, dstPitch, dstW, dstH, src, srcPitch);
}

void HdrPyramid_Detail8(i8* detail, const u8* a, const u8* b, i32 width, i32 height, i32 pitch) {
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    for (i32 x = 0; x < width; ++x) detail[o + x] = (i8)Clamp((i32)a[o + x] - b[o + x], -128, 127);
  }
}

void HdrPyramid_Restore8(const i8* detail, const u8* base, u8* dst, i32 width, i32 height,
                         i32 pitch) {
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    for (i32 x = 0; x < width; ++x) dst[o + x] = (u8)Clamp((i32)base[o + x] + detail[o + x], 0, 255);
  }
}

void HdrPyramid_DetailOffset8(u8* dst, const u8* a, const u8* b, i32 width, i32 height,
                              i32 pitch) {
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    for (i32 x = 0; x < width; ++x)
      dst[o + x] = (u8)Clamp((i32)a[o + x] - b[o + x] + 128, 0, 255);
  }
}

void HdrPyramid_Average3U8(const u8* img0, const u8* img1, const u8* img2, u8* out, i32 width,
                           i32 height, i32 pitch, const u8* w0, const u8* w1, const u8* w2,
                           i32 weightPitch) {
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    const i64 wo = (i64)y * weightPitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 p = w0[wo + x], q = w1[wo + x], r = w2[wo + x];
      const i32 W = p + q + r;
      if (W == 0) {
        out[o + x] = img2[o + x];
        continue;
      }
      const i32 s = p * img0[o + x] + q * img1[o + x] + r * img2[o + x];
      out[o + x] = (u8)Clamp((2 * s + W) / (2 * W), 0, 255);
    }
  }
}

i32 HdrPyramid_SafeLevels(i32 width, i32 height, i32 maxLevels) {
  i32 levels = 1;
  i32 w = width, h = height;
  while (levels < maxLevels && w >= 2 && h >= 2) {
    w = (w + 1) >> 1;
    h = (h + 1) >> 1;
    ++levels;
  }
  return levels;
}
