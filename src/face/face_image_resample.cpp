// Small resamplers of the face engine: a patch resampler over tabulated
// positions with 7-bit weights, a nearest-neighbour grey downscaler and a
// nearest-neighbour splitter of packed 4:2:2 pixels into luma and chroma.
#include "face/face_image.h"

namespace {

constexpr i32 kMaxSide = 512;

// Source index and 7-bit weight of the next sample for output i at step q
// from origin o (10 fractional bits, output centres): position
// o + i q + q / 2 - 512; index = position >> 10 (-1 marks a position whose
// two neighbours are not both inside 0 .. n - 1).
void Tabulate(i32 o, i32 q, i32 count, i32 n, i32* index, i32* weight) {
  for (i32 i = 0; i < count; ++i) {
    const i64 p = static_cast<i64>(o) + static_cast<i64>(i) * q + q / 2 - 512;
    const i64 ix = p >> 10;
    index[i] = (ix < 0 || ix + 1 >= n) ? -1 : static_cast<i32>(ix);
    weight[i] = static_cast<i32>((p & 1023) >> 3);
  }
}

// Bytes of Y0, U, Y1, V within a 4-byte group of a packed 4:2:2 format, or
// false for another format.
bool PackedOrder(u32 format, i32* y0, i32* u, i32* y1, i32* v) {
  switch (format) {
    case PIXFMT_YUYV: *y0 = 0; *u = 1; *y1 = 2; *v = 3; return true;  // Y0 U Y1 V
    case PIXFMT_YVYU: *y0 = 0; *v = 1; *y1 = 2; *u = 3; return true;  // Y0 V Y1 U
    case PIXFMT_UYVY: *u = 0; *y0 = 1; *v = 2; *y1 = 3; return true;  // U Y0 V Y1
    case PIXFMT_VYUY: *v = 0; *y0 = 1; *u = 2; *y1 = 3; return true;  // V Y0 U Y1
    default: return false;
  }
}

}  // namespace

void FaceImg_PatchResample7(u8* dst, i32 dstPitch, i32 dstW, i32 dstH, const u8* src, i32 srcPitch, i32 srcW,
                            i32 srcH, i32 originXQ10, i32 originYQ10, i32 stepQ10) {
  if (!dst || !src || dstW < 1 || dstH < 1 || dstW > kMaxSide || dstH > kMaxSide || stepQ10 < 1) return;
  i32 xi[kMaxSide], xw[kMaxSide], yi[kMaxSide], yw[kMaxSide];
  Tabulate(originXQ10, stepQ10, dstW, srcW, xi, xw);
  Tabulate(originYQ10, stepQ10, dstH, srcH, yi, yw);
  for (i32 y = 0; y < dstH; ++y) {
    u8* out = dst + static_cast<size_t>(y) * dstPitch;
    if (yi[y] < 0) {
      for (i32 x = 0; x < dstW; ++x) out[x] = 0;
      continue;
    }
    const u8* r0 = src + static_cast<size_t>(yi[y]) * srcPitch;
    const u8* r1 = r0 + srcPitch;
    const i32 wy = yw[y];
    for (i32 x = 0; x < dstW; ++x) {
      if (xi[x] < 0) {
        out[x] = 0;
        continue;
      }
      const i32 i = xi[x], wx = xw[x];
      const i32 top = r0[i] * (128 - wx) + r0[i + 1] * wx;
      const i32 bot = r1[i] * (128 - wx) + r1[i + 1] * wx;
      out[x] = static_cast<u8>((top * (128 - wy) + bot * wy + 8192) >> 14);
    }
  }
}

void FaceImg_DownscaleNearest(const u8* src, i32 srcPitch, i32 srcW, i32 srcH, u8* dst, i32 dstPitch, i32 dstW,
                              i32 dstH) {
  if (!src || !dst || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return;
  for (i32 y = 0; y < dstH; ++y) {
    const u8* row = src + static_cast<size_t>(static_cast<i64>(y) * srcH / dstH) * srcPitch;
    u8* out = dst + static_cast<size_t>(y) * dstPitch;
    for (i32 x = 0; x < dstW; ++x) out[x] = row[static_cast<i64>(x) * srcW / dstW];
  }
}

void FaceImg_SplitPackedNearest(const u8* src, i32 srcPitch, i32 srcW, i32 srcH, u32 format, u8* luma,
                                i32 lumaPitch, u8* cb, u8* cr, i32 chromaPitch, i32 dstW, i32 dstH) {
  i32 oy0, ou, oy1, ov;
  if (!src || !luma || !cb || !cr || srcW < 2 || srcH < 1 || dstW < 1 || dstH < 1 ||
      !PackedOrder(format, &oy0, &ou, &oy1, &ov))
    return;
  for (i32 y = 0; y < dstH; ++y) {
    const u8* row = src + static_cast<size_t>(static_cast<i64>(y) * srcH / dstH) * srcPitch;
    u8* out = luma + static_cast<size_t>(y) * lumaPitch;
    for (i32 x = 0; x < dstW; ++x) {
      const i64 sx = static_cast<i64>(x) * srcW / dstW;
      out[x] = row[4 * (sx >> 1) + ((sx & 1) ? oy1 : oy0)];
    }
  }
  // Chroma at half the output size, from the group of the nearest source
  // pixel of each even output position.
  for (i32 j = 0; j < dstH / 2; ++j) {
    const u8* row = src + static_cast<size_t>(static_cast<i64>(2 * j) * srcH / dstH) * srcPitch;
    u8* ob = cb + static_cast<size_t>(j) * chromaPitch;
    u8* orr = cr + static_cast<size_t>(j) * chromaPitch;
    for (i32 i = 0; i < dstW / 2; ++i) {
      const u8* g = row + 4 * ((static_cast<i64>(2 * i) * srcW / dstW) >> 1);
      ob[i] = g[ou];
      orr[i] = g[ov];
    }
  }
}

void FaceIn_ResizeBilinear(u8* dst, i32 srcPitch, u32 step, i32 dstPitch, const u8* src, i32 dstW, i32 dstH) {
  if (!dst || !src || dstW < 1 || dstH < 1) return;
  const i64 s = step;
  for (i32 y = 0; y < dstH; ++y) {
    const i64 p = (s >> 1) - 512 + y * s;
    const u8* r0 = src + static_cast<size_t>(p >> 10) * srcPitch;
    const u8* r1 = r0 + srcPitch;
    const i32 fy = static_cast<i32>(p & 1023);
    u8* out = dst + static_cast<size_t>(y) * dstPitch;
    for (i32 x = 0; x < dstW; ++x) {
      const i64 q = (s >> 1) - 512 + x * s;
      const i64 i = q >> 10;
      const i32 fx = static_cast<i32>(q & 1023);
      const i32 t = r0[i] * 1024 + (r0[i + 1] - r0[i]) * fx;
      const i32 u = r1[i] * 1024 + (r1[i + 1] - r1[i]) * fx;
      out[x] = static_cast<u8>((t * 1024 + (u - t) * fy) >> 20);
    }
  }
}
