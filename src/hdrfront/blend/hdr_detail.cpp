// Box-mean detail filters and the two-scale detail fusion.
#include "hdr/hdr_boxblur.h"
#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/hdr_front.h"
#include "platform/mmem.h"

namespace {

// Changes planes by the distance of each sample from its box mean, and fuses three frames on that
// split. The filters copy the plane, blur the copy and then rewrite the plane in place, so the
// means do not see changed samples. HdrFront_TwoScaleFusion blurs each frame into a base, mixes
// bases and details under different weights, boosts the mixed detail and adds the two back
// together. The weight maps it is given are overwritten halfway, so the base mix has to come
// first.
inline i32 Sat8(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// A copy of the plane replaced by its box means (edges repeated); null when
// memory runs out (the blur's own working memory included).
template <typename T>
T* BoxMeans(MemHandle mem, const T* plane, i32 width, i32 height, i32 pitch, i32 radius) {
  const size_t n = (size_t)pitch * (size_t)height;
  T* m = static_cast<T*>(MMemAlloc(mem, n * sizeof(T)));
  if (!m) return nullptr;
  // Only the width x height samples: the plane's last row may end at width.
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x) m[(i64)y * pitch + x] = plane[(i64)y * pitch + x];
  i32 st;
  if (sizeof(T) == 1) {
    st = HdrBoxBlur_U8(mem, reinterpret_cast<u8*>(m), width, height, pitch, radius, 0);
  } else {
    st = HdrBoxBlur_U16(mem, reinterpret_cast<i16*>(m), width, height, pitch, radius, 1);
  }
  // The copy is owned here until the blur succeeds; after that the caller releases it.
  if (st != 0) {
    MMemFree(mem, m);
    return nullptr;
  }
  return m;
}

}  // namespace

i32 HdrDetail_BoostU8(MemHandle mem, u8* plane, i32 width, i32 height, i32 pitch, i32 radius,
                      i32 strength, const void* unused) {
  (void)unused;
  if (!plane) return HDR_BLEND_ERR_NULL;
  if (width <= 0 || height <= 0) return HDR_BLEND_OK;
  u8* m = BoxMeans(mem, plane, width, height, pitch, radius);
  if (!m) return HDR_BLEND_ERR_MEMORY;
  const i32 s = 10 * strength;
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 d = (i32)plane[o + x] - m[o + x];
      const i32 a = d < 0 ? -d : d;
      i32 g;
      // The three pieces meet at 4 and 16, where the factor equals s / 256. With s = 100, d = 8
      // adds 800 >> 8 = 3, d = 18 adds 3600 >> 10 = 3 and d = 20 adds 0. The shift rounds down, so
      // d = -3 gives -1 while d = 3 gives 0.
      if (a < 4) {
        g = (d * a * s) >> 10;
      } else if (a <= 16) {
        g = (d * s) >> 8;
      } else {
        g = (d * (20 - (a < 20 ? a : 20)) * s) >> 10;
      }
      plane[o + x] = (u8)Sat8(plane[o + x] + g);
    }
  }
  MMemFree(mem, m);
  return HDR_BLEND_OK;
}

i32 HdrDetail_BoostS16(MemHandle mem, i16* plane, i32 width, i32 height, i32 pitch, i32 radius,
                       i32 strength) {
  if (!plane) return HDR_BLEND_ERR_NULL;
  if (width <= 0 || height <= 0) return HDR_BLEND_OK;
  i16* m = BoxMeans(mem, plane, width, height, pitch, radius);
  if (!m) return HDR_BLEND_ERR_MEMORY;
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 v = plane[o + x];
      // With strength 10, a sample 64 above its mean gains 6400 >> 8 = 25. The sum is not
      // saturated, so it must fit 16 bits.
      plane[o + x] = (i16)(v + (((v - m[o + x]) * 10 * strength) >> 8));
    }
  }
  MMemFree(mem, m);
  return HDR_BLEND_OK;
}

i32 HdrDetail_ScaleByGain(MemHandle mem, u8* plane, const i16* gain, i32 width, i32 height,
                          i32 pitch, i32 radius, i32 unused) {
  (void)unused;
  if (!plane || !gain) return HDR_BLEND_ERR_NULL;
  if (width <= 0 || height <= 0) return HDR_BLEND_OK;
  u8* m = BoxMeans(mem, plane, width, height, pitch, radius);
  if (!m) return HDR_BLEND_ERR_MEMORY;
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    const i16* g = gain + (i64)y * width;
    for (i32 x = 0; x < width; ++x) {
      const i32 mean = m[o + x];
      // A gain of 512 leaves the sample as it is, 0 gives the mean, and 1024 doubles the distance:
      // mean 100 and sample 120 become 140.
      plane[o + x] = (u8)Sat8(mean + (g[x] * ((i32)plane[o + x] - mean)) / 512);
    }
  }
  MMemFree(mem, m);
  return HDR_BLEND_OK;
}

i32 HdrFront_TwoScaleFusion(MemHandle mem, const HdrFrontContext* ctx, const u8* img0,
                            const u8* img1, const u8* img2, u8* out, i32 width, i32 height,
                            i32 pitch, u8* w0, u8* w1, u8* w2) {
  if (!ctx || !img0 || !img1 || !img2 || !out || !w0 || !w1 || !w2) return HDR_BLEND_ERR_NULL;
  if (width <= 0 || height <= 0) return HDR_BLEND_OK;
  const u8* q1 = ctx->quarterMap[0];
  const u8* q2 = ctx->quarterMap[1];
  const u8* q3 = ctx->quarterMap[2];
  if (!q1 || !q2 || !q3) return HDR_BLEND_ERR_NULL;
  u8 contrast[256];
  HdrCurve_ContrastLut256(contrast);
  const size_t n = (size_t)pitch * (size_t)height;
  u8* block = static_cast<u8*>(MMemAlloc(mem, 8 * n));
  if (!block) return HDR_BLEND_ERR_MEMORY;
  u8* B[3] = {block, block + n, block + 2 * n};
  u8* E[3] = {block + 3 * n, block + 4 * n, block + 5 * n};
  u8* Bm = block + 6 * n;
  u8* Em = block + 7 * n;
  const u8* img[3] = {img0, img1, img2};
  i32 st = HDR_BLEND_OK;
  for (int k = 0; k < 3 && st == HDR_BLEND_OK; ++k) {
    for (i32 y = 0; y < height; ++y)
      for (i32 x = 0; x < width; ++x) B[k][(i64)y * pitch + x] = img[k][(i64)y * pitch + x];
    if (HdrBoxBlur_U8(mem, B[k], width, height, pitch, 64, 0) != 0) st = HDR_BLEND_ERR_MEMORY;
  }
  if (st == HDR_BLEND_OK) {
    for (int k = 0; k < 3; ++k) HdrPyramid_DetailOffset8(E[k], img[k], B[k], width, height, pitch);
    HdrPyramid_Average3U8(B[0], B[1], B[2], Bm, width, height, pitch, w0, w1, w2, pitch);
    const i32 qW = ctx->quarterW, qH = ctx->quarterH;
    // Replaces the weights that the base mix above has just used, so this call cannot move up.
    // quarterMap[1] goes in ahead of quarterMap[0].
    st = HdrWeight_DominantFromQuarter(mem, w0, w1, w2, width, height, pitch, q2, q1, q3, qW, qH, qW);
  }
  if (st == HDR_BLEND_OK) {
    HdrPyramid_Average3U8(E[0], E[1], E[2], Em, width, height, pitch, w0, w1, w2, pitch);
    st = HdrDetail_BoostU8(mem, Em, width, height, pitch, 4, 10, nullptr);
  }
  if (st == HDR_BLEND_OK) {
    for (i32 y = 0; y < height; ++y) {
      const i64 o = (i64)y * pitch;
      // Em carries an offset of 128, which the weighted mean keeps. Base 100 and detail 138 give
      // 110, and the contrast table turns that into 114.
      for (i32 x = 0; x < width; ++x) out[o + x] = contrast[Sat8((i32)Bm[o + x] + Em[o + x] - 128)];
    }
  }
  MMemFree(mem, block);
  return st;
}
