// Pyramid kernels. Each reduction forms the vertical 1-2-1 sum of a source
// column once per output row and slides along it, so each source sample is
// read a constant number of times.
#include "hdrpipe/fuse/hdr_pyramid.h"

#include <algorithm>

// The smaller side decides the rounding for both sides: 9 x 101 becomes 5 x 51, while 17 x 101
// becomes 8 x 50. A side of 1 stays 1 and never reaches 0.
void HdrPyramid_NextSize(i32 w, i32 h, i32* nextW, i32* nextH) {
  if (std::min(w, h) < 16) {
    *nextW = (w + 1) >> 1;
    *nextH = (h + 1) >> 1;
  } else {
    *nextW = w >> 1;
    *nextH = h >> 1;
  }
}

// Nothing is clamped at the right or bottom, so the source must have at least 2 * dstWidth columns
// and 2 * dstHeight rows. Floor halves guarantee that.
void HdrPyramid_Down2x(const i16* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 dstWidth, i32 dstHeight) {
  if (!src || !dst || dstWidth < 1 || dstHeight < 1) return;
  for (i32 y = 0; y < dstHeight; ++y) {
    const i16* rm = src + static_cast<ptrdiff_t>(y == 0 ? 0 : 2 * y - 1) * srcPitch;
    const i16* r0 = src + static_cast<ptrdiff_t>(2 * y) * srcPitch;
    const i16* rp = src + static_cast<ptrdiff_t>(2 * y + 1) * srcPitch;
    i16* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    // cPrev = c(2x - 1), carried from the previous output pixel.
    i32 cPrev = rm[0] + 2 * r0[0] + rp[0];
    for (i32 x = 0; x < dstWidth; ++x) {
      const i32 j = 2 * x;
      const i32 c0 = rm[j] + 2 * r0[j] + rp[j];
      const i32 c1 = rm[j + 1] + 2 * r0[j + 1] + rp[j + 1];
      // The nine weights add up to 16, so a flat plane keeps its value: 4080 sums to 65280, and
      // the shift returns 4080.
      out[x] = static_cast<i16>((cPrev + 2 * c0 + c1) >> 4);
      cPrev = c1;
    }
  }
}

void HdrPyramid_DownHalfCeil(const i16* src, i32 srcPitch, i32 srcWidth, i32 srcHeight, i16* dst, i32 dstPitch,
                             i32 dstWidth, i32 dstHeight) {
  if (!src || !dst || dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1) return;
  // This is false only when the last output column has no right neighbour in the source. Going
  // from 9 to 5 columns, the last one is centred on column 8 and uses its sum again in place of
  // column 9, so the weights still add up to 16.
  const bool lastHasRight = 2 * dstWidth <= srcWidth;
  for (i32 y = 0; y < dstHeight; ++y) {
    const i32 r0i = std::min(2 * y, srcHeight - 1);
    const i32 rmi = y == 0 ? 0 : std::min(2 * y - 1, srcHeight - 1);
    const i32 rpi = std::min(2 * y + 1, srcHeight - 1);
    const i16* rm = src + static_cast<ptrdiff_t>(rmi) * srcPitch;
    const i16* r0 = src + static_cast<ptrdiff_t>(r0i) * srcPitch;
    const i16* rp = src + static_cast<ptrdiff_t>(rpi) * srcPitch;
    auto col = [&](i32 j) { return rm[j] + 2 * r0[j] + rp[j]; };
    i16* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    i32 cPrev = col(0);
    for (i32 x = 0; x < dstWidth; ++x) {
      const i32 j = std::min(2 * x, srcWidth - 1);
      const i32 c0 = col(j);
      const bool right = x < dstWidth - 1 || lastHasRight;
      const i32 c1 = right ? col(std::min(j + 1, srcWidth - 1)) : c0;
      out[x] = static_cast<i16>((cPrev + 2 * c0 + c1) >> 4);
      cPrev = c1;
    }
  }
}

// Each source row fills two output rows, an even one with copies and horizontal averages and an
// odd one that also mixes in the next source row. The size tests drop writes beyond an output
// smaller than twice the source.
void HdrPyramid_Up2x(const i16* src, i16 srcWidth, i16 srcHeight, i16* dst, i32 dstWidth, i32 dstHeight) {
  const i32 sw = srcWidth, sh = srcHeight;
  if (!src || !dst || sw < 1 || sh < 1 || dstWidth < 1 || dstHeight < 1) return;
  for (i32 y = 0; y < sh; ++y) {
    const i32 y1 = std::min(y + 1, sh - 1);
    const i16* s0 = src + static_cast<ptrdiff_t>(y) * sw;
    const i16* s1 = src + static_cast<ptrdiff_t>(y1) * sw;
    const bool evenRow = 2 * y < dstHeight, oddRow = 2 * y + 1 < dstHeight;
    i16* d0 = dst + static_cast<ptrdiff_t>(2 * y) * dstWidth;
    i16* d1 = d0 + dstWidth;
    for (i32 x = 0; x < sw; ++x) {
      const i32 x1 = std::min(x + 1, sw - 1);
      const i32 a = s0[x], b = s0[x1], c = s1[x], d = s1[x1];
      const i32 ex = 2 * x, ox = 2 * x + 1;
      if (evenRow) {
        if (ex < dstWidth) d0[ex] = static_cast<i16>(a);
        if (ox < dstWidth) d0[ox] = static_cast<i16>((a + b) >> 1);
      }
      if (oddRow) {
        if (ex < dstWidth) d1[ex] = static_cast<i16>((a + c) >> 1);
        if (ox < dstWidth) d1[ox] = static_cast<i16>((a + b + c + d + 2) >> 2);
      }
    }
    // A level of 33 columns reduces to 16, which expands to 32 only, so column 32 is filled from
    // column 31.
    if (2 * sw < dstWidth) {
      const i32 last = dstWidth - 1;
      if (evenRow && last >= 1) d0[last] = d0[last - 1];
      if (oddRow && last >= 1) d1[last] = d1[last - 1];
    }
  }
  // This has to come after the loop, because the row it copies is written by the last source row.
  if (2 * sh < dstHeight && dstHeight >= 2)
    std::copy(dst + static_cast<ptrdiff_t>(dstHeight - 2) * dstWidth,
              dst + static_cast<ptrdiff_t>(dstHeight - 1) * dstWidth,
              dst + static_cast<ptrdiff_t>(dstHeight - 1) * dstWidth);
}

namespace {

// Source index pair and 8-bit fraction of output position i.
struct Tap {
  i32 i0, i1, w;
};

// With an upscaling ratio of 0.5, position 1 lies at f = 0.25 and gives samples 0 and 1 with w =
// 64, a quarter of the way. Position 0 lies at -0.25, where the cast yields index 0 and w is -64.
Tap BilinearTap(i32 i, float ratio, i32 srcLen) {
  const float f = (static_cast<float>(i) + 0.5f) * ratio - 0.5f;
  Tap t;
  t.i0 = static_cast<i32>(f);
  if (t.i0 < 0) {
    t.i0 = 0;
    t.w = 0;
  } else {
    t.w = static_cast<i32>((f - static_cast<float>(t.i0)) * 256.0f);
  }
  // i1 is taken from f + 1 and not from i0 + 1. At f = -0.25 both indices are then 0, the
  // difference of the samples is 0, and the negative fraction has no effect; with index 1 the edge
  // would be extrapolated.
  t.i1 = std::min(static_cast<i32>(f + 1.0f), srcLen - 1);
  // Single-precision rounding could put the last position on the edge; the
  // indices never leave the plane.
  t.i0 = std::min(t.i0, srcLen - 1);
  t.i1 = std::max(t.i1, 0);
  return t;
}

}  // namespace

void HdrPyramid_UpBilinear(const i16* src, i32 srcWidth, i32 srcHeight, i32 srcPitch, i16* dst, i32 dstWidth,
                           i32 dstHeight, i32 dstPitch) {
  if (!src || !dst || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return;
  const float sx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
  const float sy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
  for (i32 y = 0; y < dstHeight; ++y) {
    const Tap ty = BilinearTap(y, sy, srcHeight);
    const i16* r0 = src + static_cast<ptrdiff_t>(ty.i0) * srcPitch;
    const i16* r1 = src + static_cast<ptrdiff_t>(ty.i1) * srcPitch;
    i16* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    for (i32 x = 0; x < dstWidth; ++x) {
      const Tap tx = BilinearTap(x, sx, srcWidth);
      // 64-bit intermediates: equal to the 32-bit form for every sample the
      // blend produces, and free of overflow for arbitrary i16 input.
      const i64 p0 = static_cast<i64>(r0[tx.i1] - r0[tx.i0]) * tx.w + 256 * static_cast<i64>(r0[tx.i0]);
      const i64 p1 = static_cast<i64>(r1[tx.i1] - r1[tx.i0]) * tx.w + 256 * static_cast<i64>(r1[tx.i0]);
      // Each direction contributes a factor of 256, hence the shift by 16. Samples 100 and 200
      // with tx.w = 64 give p0 = 32000, which is 125 * 256, and if p1 is the same the output is
      // 125.
      out[x] = static_cast<i16>(((p1 - p0) * ty.w + 256 * p0) >> 16);
    }
  }
}

// Each round reduces the image and its weights, expands the reduced image back into scratch and
// stores what the expansion misses. The last level gets no residual; it is the base from which a
// reconstruction starts. scratch is overwritten in each round, and the size of level 0 is enough
// because levels do not grow.
void HdrPyramid_Build(i16* levels[], i16* weightLevels[], i16* residuals[], i32 width, i32 height, i32 L,
                      i16* scratch) {
  if (!levels || !weightLevels || L <= 1 || (L > 1 && (!residuals || !scratch))) return;
  i32 w = width, h = height;
  for (i32 l = 0; l + 1 < L; ++l) {
    i32 nw, nh;
    HdrPyramid_NextSize(w, h, &nw, &nh);
    // This test has to match the one in HdrPyramid_NextSize: the large kernels rely on floor
    // halves, and ceil halves of an odd side would make them read past the source.
    if (std::min(w, h) < 16) {
      HdrPyramid_DownHalfCeil(levels[l], w, w, h, levels[l + 1], nw, nw, nh);
      HdrPyramid_DownHalfCeil(weightLevels[l], w, w, h, weightLevels[l + 1], nw, nw, nh);
      HdrPyramid_UpBilinear(levels[l + 1], nw, nh, nw, scratch, w, h, w);
    } else {
      HdrPyramid_Down2x(levels[l], w, levels[l + 1], nw, nw, nh);
      HdrPyramid_Down2x(weightLevels[l], w, weightLevels[l + 1], nw, nw, nh);
      // The sizes are narrowed to i16 here, so a reduced side must not exceed 32767.
      HdrPyramid_Up2x(levels[l + 1], static_cast<i16>(nw), static_cast<i16>(nh), scratch, w, h);
    }
    const ptrdiff_t n = static_cast<ptrdiff_t>(w) * h;
    const i16* g = levels[l];
    i16* r = residuals[l];
    // The subtraction wraps modulo 65536, so adding the same expansion back with the same wrap
    // restores the sample exactly, even if the difference does not fit i16.
    for (ptrdiff_t i = 0; i < n; ++i) r[i] = static_cast<i16>(static_cast<u16>(g[i]) - static_cast<u16>(scratch[i]));
    w = nw;
    h = nh;
  }
}
