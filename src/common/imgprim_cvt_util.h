// Helpers of the conversion kernels: argument checks, row addressing, the
// band views of the task bodies and the colour equation sets shared by the
// kernel files. Internal to the image primitives.
#ifndef VORLUNE_COMMON_IMGPRIM_CVT_UTIL_H
#define VORLUNE_COMMON_IMGPRIM_CVT_UTIL_H

#include <stddef.h>

#include "common/imgprim_convert.h"
#include "platform/vl_types.h"

namespace vlcvt {

inline u8 Clamp8(i32 x) { return static_cast<u8>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

inline u8* Row(const ImageFrame* f, int p, i32 r) { return f->pu8Plane[p] + static_cast<ptrdiff_t>(r) * f->iPitch[p]; }

// The kernel contract's checks, in order: both images present, then the
// format codes (when checked), then the sizes.
struct Check {
  u32 src = 0, dst = 0;  // 0: that code is not checked
  i32 srcW = 2, srcH = 2, dstW = 2, dstH = 2;  // minimum sizes; 0: not checked
};

inline i32 CheckArgs(const ImageFrame* s, const ImageFrame* d, const Check& c) {
  if (!s || !d) return IMGPRIM_ERR_NULL;
  if ((c.src && s->uPixFmt != c.src) || (c.dst && d->uPixFmt != c.dst)) return IMGPRIM_ERR_UNSUPPORTED;
  if (s->iWidth < c.srcW || s->iHeight < c.srcH || d->iWidth < c.dstW || d->iHeight < c.dstH)
    return IMGPRIM_ERR_UNSUPPORTED;
  return IMGPRIM_OK;
}

inline Check Pair(u32 s, u32 d, i32 min = 2) {
  Check c;
  c.src = s;
  c.dst = d;
  c.srcW = c.srcH = c.dstW = c.dstH = min;
  return c;
}

// Planes of a format, by its family (the high byte).
inline int PlaneCount(u32 fmt) {
  switch (fmt >> 8) {
    case PIXFMT_I420 >> 8: return 3;
    case PIXFMT_NV12 >> 8: return 2;
    default: return 1;
  }
}

// Formats whose chroma planes have one row per two image rows.
inline bool HalfHeightChroma(u32 fmt) {
  return fmt == PIXFMT_I420 || fmt == PIXFMT_YV12 || fmt == PIXFMT_I422V || fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21;
}

// The view of rows row0 .. row0 + rows - 1 of f.
inline ImageFrame BandView(const ImageFrame& f, i32 row0, i32 rows) {
  ImageFrame v = f;
  v.iHeight = rows;
  const bool half = HalfHeightChroma(f.uPixFmt);
  for (int p = 0; p < PlaneCount(f.uPixFmt); ++p) {
    if (!v.pu8Plane[p]) continue;
    const i32 r = (p > 0 && half) ? row0 / 2 : row0;
    v.pu8Plane[p] += r * static_cast<ptrdiff_t>(f.iPitch[p]);
  }
  return v;
}

// A band must lie inside both images.
inline bool BandInside(const ImgCvtBand* b) {
  return b && b->src && b->dst && b->rowStart >= 0 && b->rowEnd >= b->rowStart && b->rowEnd <= b->src->iHeight &&
         b->rowEnd <= b->dst->iHeight;
}

typedef i32 (*Kernel2)(const ImageFrame*, ImageFrame*);
typedef i32 (*Kernel3)(const ImageFrame*, ImageFrame*, u8);

// Runs a kernel on the views of one band; the kernel's status, or
// IMGPRIM_ERR_UNSUPPORTED for a band outside the images.
template <Kernel2 K>
inline i32 BandStatus(const ImgCvtBand* b) {
  if (!BandInside(b)) return b ? IMGPRIM_ERR_UNSUPPORTED : IMGPRIM_ERR_NULL;
  const i32 rows = b->rowEnd - b->rowStart;
  const ImageFrame s = BandView(*b->src, b->rowStart, rows);
  ImageFrame d = BandView(*b->dst, b->rowStart, rows);
  return K(&s, &d);
}

template <Kernel3 K>
inline i32 BandStatusAlpha(const ImgCvtBand* b) {
  if (!BandInside(b)) return b ? IMGPRIM_ERR_UNSUPPORTED : IMGPRIM_ERR_NULL;
  const i32 rows = b->rowEnd - b->rowStart;
  const ImageFrame s = BandView(*b->src, b->rowStart, rows);
  ImageFrame d = BandView(*b->dst, b->rowStart, rows);
  return K(&s, &d, b->alpha ? *b->alpha : static_cast<u8>(255));
}

// ---------------------------------------------------------------------------
// RGB to YUV equation sets.

// 15-bit, fractional luma.
struct Rgb2YuvFrac {
  static u8 Y(i32 R, i32 G, i32 B) {
    const i32 y = (9798 * R + 19235 * G + 3736 * B + 16384) >> 15;
    return static_cast<u8>(y > 255 ? 255 : y);
  }
  static void UV(i32 R, i32 G, i32 B, u8* U, u8* V) {
    const i32 s8 = (9798 * R + 19235 * G + 3736 * B) >> 8;
    *U = Clamp8(((((((128 * B - s8) * 18492) >> 7) + 16384) >> 15)) + 128);
    *V = Clamp8(((((((128 * R - s8) * 23372) >> 7) + 16384) >> 15)) + 128);
  }
};

// 15-bit, integer luma.
struct Rgb2YuvInt {
  static u8 Y(i32 R, i32 G, i32 B) {
    const i32 y = (9798 * R + 19235 * G + 3736 * B + 16384) >> 15;
    return static_cast<u8>(y > 255 ? 255 : y);
  }
  static void UV(i32 R, i32 G, i32 B, u8* U, u8* V) {
    const i32 y = Y(R, G, B);
    *U = Clamp8((((B - y) * 18492 + 16384) >> 15) + 128);
    *V = Clamp8((((R - y) * 23372 + 16384) >> 15) + 128);
  }
};

// 6-bit.
struct Rgb2Yuv6 {
  static u8 Y(i32 R, i32 G, i32 B) { return static_cast<u8>((19 * R + 38 * G + 7 * B) >> 6); }
  static void UV(i32 R, i32 G, i32 B, u8* U, u8* V) {
    const i32 y = Y(R, G, B);
    *U = Clamp8(((9 * (B - y)) >> 4) + 128);
    *V = Clamp8(((91 * (R - y)) >> 7) + 128);
  }
};

// ---------------------------------------------------------------------------
// YUV to RGB equation sets: chroma terms once per pair (u = U - 128,
// v = V - 128), then one addition per pixel.

// 15-bit: (32768 Y + T + 16384) >> 15 = Y + ((T + 16384) >> 15).
struct Yuv2Rgb15 {
  i32 r, g, b;
  Yuv2Rgb15(i32 u, i32 v)
      : r((45941 * v + 16384) >> 15), g((-11277 * u - 23401 * v + 16384) >> 15), b((58065 * u + 16384) >> 15) {}
};

// 5-bit with separately shifted terms.
struct Yuv2Rgb5Shift {
  i32 r, g, b;
  Yuv2Rgb5Shift(i32 u, i32 v) : r((45 * v) >> 5), g(-((23 * v) >> 5) - ((11 * u) >> 5)), b((57 * u) >> 5) {}
};

// Row helpers of the repacking kernels (imgprim_convert_repack.cpp); neon
// selects the vector blocks (the path of VL_K_IMGPRIM_REPACK, picked once per
// call).
// pairs U, V samples into (uFirst ? U, V : V, U) pairs.
void RepackInterleave(const u8* u, const u8* v, u8* c, i32 pairs, bool uFirst, bool neon);
void RepackSeparate(const u8* c, u8* u, u8* v, i32 pairs, bool uFirst, bool neon);
// One 0x501 row (columns in pairs) from luma and separate U and V rows.
void RepackPlanarTo501(const u8* y, const u8* u, const u8* v, u8* o, i32 w, bool neon);
// Luma of a 0x501 row and, when c is set, its chroma pairs (V, U when vuOrder).
void Repack501To2Plane(const u8* s, u8* y, u8* c, i32 w, bool vuOrder, bool neon);

}  // namespace vlcvt

#endif
