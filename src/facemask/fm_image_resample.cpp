// FaceMaskImage crops and resampling: nearest sampling with 8.8 or 16.16
// steps, one bilinear BGR shrink, and the diagnostic face overlay.
#include <climits>

#include "facemask/fm_image.h"
#include "platform/mmem.h"

namespace {

inline u8* RowOf(const FaceMaskImage* im, int p, i64 y) {
  return im->pu8Plane[p] + static_cast<ptrdiff_t>(y) * im->iPitch[p];
}

// An index clamped into a plane of `size`: below 0 -> 0, at or beyond the
// size -> size - 1 (0 for a size below 2).
inline i64 ClampIndex(i64 v, i64 size) {
  if (v >= size) return size < 2 ? 0 : size - 1;
  return v < 0 ? 0 : v;
}

// Chroma plane geometry of a format: samples across, rows, and whether the
// samples are interleaved pairs (two bytes) or separate U and V planes.
struct ChromaGeom {
  i64 w, h;
  bool pairs;
};
// Callers make sure the format is Planar before asking, since the default branch would take a
// packed format for I422. The result counts chroma samples, so an odd last column has none of its
// own.
ChromaGeom Chroma(i64 fmt, i64 w, i64 h) {
  switch (fmt) {
    case FM_FMT_NV21:
    case FM_FMT_NV12:
      return {w / 2, h / 2, true};
    case FM_FMT_NV16:
      return {w / 2, h, true};
    case FM_FMT_I420:
      return {w / 2, h / 2, false};
    default:  // FM_FMT_I422
      return {w / 2, h, false};
  }
}

bool Planar(i64 f) {
  return f == FM_FMT_NV21 || f == FM_FMT_NV12 || f == FM_FMT_I420 || f == FM_FMT_NV16 || f == FM_FMT_I422;
}

// Copies chroma sample (sx, sy) of src to (dx, dy) of dst.
inline void CopyChroma(const FaceMaskImage* s, FaceMaskImage* d, bool pairs, i64 sx, i64 sy, i64 dx, i64 dy) {
  if (pairs) {
    const u8* a = RowOf(s, 1, sy) + 2 * sx;
    u8* b = RowOf(d, 1, dy) + 2 * dx;
    b[0] = a[0];
    b[1] = a[1];
  } else {
    RowOf(d, 1, dy)[dx] = RowOf(s, 1, sy)[sx];
    RowOf(d, 2, dy)[dx] = RowOf(s, 2, sy)[sx];
  }
}

inline bool SameFormat(const FaceMaskImage* a, const FaceMaskImage* b) { return a->lFormat == b->lFormat; }

}  // namespace

i64 FaceMaskImage_ResizeBgr(const FaceMaskImage* src, FaceMaskImage* dst) {
  if (!src || !dst) return FM_ERR_NULL;
  if (src->lFormat != FM_FMT_BGR || dst->lFormat != FM_FMT_BGR) return FM_ERR_FORMAT;
  if (dst->iWidth < 1 || dst->iHeight < 1 || src->iWidth < 1 || src->iHeight < 1) return FM_ERR_ARG;
  if (!FaceMaskImage_PlanesReady(src) || !FaceMaskImage_PlanesReady(dst)) return FM_ERR_ARG;
  // A same-size call needs dst's pitch to be at least src's, because Copy moves whole source rows;
  // the sampling below has no such demand.
  if (src->iWidth == dst->iWidth && src->iHeight == dst->iHeight) return FaceMaskImage_Copy(src, dst);
  // The 16.16 step is truncated, so x * sx stays below the source width and needs no clamp: 4 to 3
  // pixels gives 87381, and x = 2 reads column 174762 >> 16 = 2.
  const i64 sx = (static_cast<i64>(src->iWidth) << 16) / dst->iWidth;
  const i64 sy = (static_cast<i64>(src->iHeight) << 16) / dst->iHeight;
  for (i64 y = 0; y < dst->iHeight; ++y) {
    const u8* s = RowOf(src, 0, (y * sy) >> 16);
    u8* o = RowOf(dst, 0, y);
    for (i64 x = 0; x < dst->iWidth; ++x) {
      const u8* p = s + 3 * ((x * sx) >> 16);
      o[3 * x] = p[0];
      o[3 * x + 1] = p[1];
      o[3 * x + 2] = p[2];
    }
  }
  return FM_OK;
}

i64 FaceMaskImage_ResizeYuyv(const FaceMaskImage* src, FaceMaskImage* dst) {
  if (!src || !dst) return FM_ERR_NULL;
  if (src->lFormat != FM_FMT_YUYV || dst->lFormat != FM_FMT_YUYV) return FM_ERR_FORMAT;
  if (dst->iWidth < 1 || dst->iHeight < 1 || src->iWidth < 1 || src->iHeight < 1) return FM_ERR_ARG;
  if (!FaceMaskImage_PlanesReady(src) || !FaceMaskImage_PlanesReady(dst)) return FM_ERR_ARG;
  const i64 sx = (static_cast<i64>(src->iWidth) << 16) / dst->iWidth;
  const i64 sy = (static_cast<i64>(src->iHeight) << 16) / dst->iHeight;
  for (i64 y = 0; y < dst->iHeight; ++y) {
    const u8* s = RowOf(src, 0, (y * sy) >> 16);
    u8* o = RowOf(dst, 0, y);
    for (i64 k = 0; k < dst->iWidth / 2; ++k) {
      // Pixel p lies in pair p >> 1, with its luma at byte 0 or 2 of it: pixel 5 is at 4 * 2 + 2 =
      // 10. An odd last column of dst is not written.
      const i64 p0 = (2 * k * sx) >> 16, p1 = ((2 * k + 1) * sx) >> 16;
      o[4 * k] = s[4 * (p0 >> 1) + 2 * (p0 & 1)];
      o[4 * k + 2] = s[4 * (p1 >> 1) + 2 * (p1 & 1)];
      o[4 * k + 1] = s[4 * (p1 >> 1) + 1];  // the pair holding the odd output's pixel
      o[4 * k + 3] = s[4 * (p1 >> 1) + 3];
    }
  }
  return FM_OK;
}

i64 FaceMaskImage_ShrinkBgr(const FaceMaskImage* src, FaceMaskImage* dst) {
  if (!src || !dst) return FM_ERR_NULL;
  if (!SameFormat(src, dst)) return FM_ERR_ARG;
  if (src->lFormat != FM_FMT_BGR) return FM_OK;
  const i64 W = src->iWidth, H = src->iHeight, w = dst->iWidth, h = dst->iHeight;
  // Refusing to enlarge also keeps the blend valid: with n <= N, f in cell is at most 256 * (N -
  // 1), so the weights stay between 0 and 256.
  if (w > W || h > H || w < 1 || h < 1) return FM_OK;
  if (!FaceMaskImage_PlanesReady(src) || !FaceMaskImage_PlanesReady(dst)) return FM_ERR_ARG;
  // Position p = i * N * 256 / n; cell c = p / 256, moved back to N - 2 when
  // it would reach N - 1 (a one-pixel side blends the pixel with itself).
  auto cell = [](i64 i, i64 N, i64 n, i64* c0, i64* c1, i64* w0, i64* w1) {
    // Reducing 5 to 2, i = 1 gives f = 640, cell 2 and weights 128 and 128, the mean of pixels 2
    // and 3. Strong reductions skip pixels: from 100 to 10, w1 is 0 and pixel 10 * i is taken
    // alone.
    const i64 f = i * N * 256 / n;
    i64 c = f / 256;
    // Without this, c1 would lie past the last pixel: for N = n = 5 and i = 4, f is 1024 and c is
    // 4. Moved back to 3, the cell gets w1 = 256, which is pixel 4 alone.
    if (c >= N - 1) c = N - 2;
    if (c < 0) {
      *c0 = *c1 = 0;
      *w0 = 256;
      *w1 = 0;
      return;
    }
    *c0 = c;
    *c1 = c + 1;
    *w1 = f - 256 * c;
    *w0 = 256 * (c + 1) - f;
  };
  for (i64 y = 0; y < h; ++y) {
    i64 r0, r1, wy0, wy1;
    cell(y, H, h, &r0, &r1, &wy0, &wy1);
    const u8* a = RowOf(src, 0, r0);
    const u8* b = RowOf(src, 0, r1);
    u8* o = RowOf(dst, 0, y);
    for (i64 x = 0; x < w; ++x) {
      i64 c0, c1, wx0, wx1;
      cell(x, W, w, &c0, &c1, &wx0, &wx1);
      for (int ch = 0; ch < 3; ++ch) {
        // The four weight products add up to 65536, so the quotient stays within 0 to 255, rounded
        // down.
        const i64 v = a[3 * c0 + ch] * wx0 * wy0 + a[3 * c1 + ch] * wx1 * wy0 + b[3 * c0 + ch] * wx0 * wy1 +
                      b[3 * c1 + ch] * wx1 * wy1;
        o[3 * x + ch] = static_cast<u8>(v / 65536);
      }
    }
  }
  return FM_OK;
}

// Allocates dst itself, so dst must not be src and should hold no planes yet; the caller frees it.
// An empty rectangle of a BGR or YUV 4:4:4 image gives an empty image and FM_OK, while YUYV is
// refused before dst is touched.
i64 FaceMaskImage_Crop(MemHandle mem, const FaceMaskImage* src, const IntRect* rect, FaceMaskImage* dst) {
  if (!src || !rect || !dst) return FM_ERR_NULL;
  const i64 f = src->lFormat;
  if (f != FM_FMT_BGR && f != FM_FMT_YUV444 && f != FM_FMT_YUYV) return FM_OK;
  if (!FaceMaskImage_PlanesReady(src)) return FM_ERR_ARG;
  // A rectangle beyond the image is empty (left and top clamped like the
  // right and bottom edges).
  auto edge = [](i64 v, i64 size) { return v < 0 ? 0 : (v > size ? size : v); };
  // Clamping to the size rather than size - 1 lets a rectangle past the edge collapse: for a width
  // of 100, 150..200 becomes 100..100.
  i64 l = edge(rect->left, src->iWidth), t = edge(rect->top, src->iHeight);
  i64 r = rect->right < 0 ? 0 : (rect->right > src->iWidth ? src->iWidth : rect->right);
  i64 b = rect->bottom < 0 ? 0 : (rect->bottom > src->iHeight ? src->iHeight : rect->bottom);
  if (f == FM_FMT_YUYV) {
    // YUYV can be cut only between pairs, so both edges move left to even columns: 3..8 becomes
    // 2..8 and 2..7 becomes 2..6.
    l &= ~1LL;
    r &= ~1LL;
  }
  const i64 w = r > l ? r - l : 0, h = b > t ? b - t : 0;
  if (f == FM_FMT_YUYV && (w / 2 == 0 || h == 0)) return FM_ERR_ARG;
  const i64 st = FaceMaskImage_Alloc(mem, dst, f, w, h);
  if (st != FM_OK) return st;
  for (i64 y = 0; y < h; ++y) {
    const u8* s = RowOf(src, 0, t + y);
    u8* o = RowOf(dst, 0, y);
    if (f == FM_FMT_YUYV) {
      MMemCpy(o, s + 2 * l, static_cast<size_t>(4 * (w / 2)));
    } else {
      MMemCpy(o, s + 3 * l, static_cast<size_t>(3 * w));
    }
  }
  return FM_OK;
}

i64 FaceMaskImage_CropResize(MemHandle mem, const FaceMaskImage* src, const IntRect* rect, FaceMaskImage* dst,
                             f32 scale) {
  if (!src || !rect || !dst) return FM_ERR_NULL;
  // The second test catches NaN, which does not equal itself; 0 is refused because scale is a
  // divisor below.
  if (scale == 0.0f || !(scale == scale)) return FM_ERR_ARG;
  const i64 f = src->lFormat;
  if (f == FM_FMT_YUV444) return FM_OK;
  if (f != FM_FMT_BGR && f != FM_FMT_YUYV && !Planar(f)) return FM_ERR_FORMAT;
  if (!FaceMaskImage_PlanesReady(src)) return FM_ERR_ARG;
  const i64 W = src->iWidth, H = src->iHeight;
  if (f == FM_FMT_BGR) {
    // Zeroed because FaceMaskImage_Free runs on it even when the allocation returned before
    // setting the planes to null.
    FaceMaskImage tmp{};
    i64 st = FaceMaskImage_Alloc(mem, &tmp, FM_FMT_BGR, static_cast<i64>(W / scale), static_cast<i64>(H / scale));
    if (st == FM_OK) st = FaceMaskImage_ShrinkBgr(src, &tmp);
    if (st == FM_OK) {
      // Edges are scaled and truncated one by one, so the width can differ from the other formats'
      // result: 3..8 at scale 2 becomes 1..4, three pixels, where 5 / 2 would give two.
      const IntRect r{static_cast<i32>(rect->left / scale), static_cast<i32>(rect->top / scale),
                      static_cast<i32>(rect->right / scale), static_cast<i32>(rect->bottom / scale)};
      st = FaceMaskImage_Crop(mem, &tmp, &r, dst);
    }
    FaceMaskImage_Free(mem, &tmp);
    return st;
  }
  if (f == FM_FMT_YUYV) {
    const i64 l = ClampIndex(rect->left, W), t = ClampIndex(rect->top, H);
    const i64 r = rect->right < 0 ? 0 : (rect->right > W ? W : rect->right);
    const i64 b = rect->bottom < 0 ? 0 : (rect->bottom > H ? H : rect->bottom);
    const i64 cw = r > l ? r - l : 0, ch = b > t ? b - t : 0;
    const i64 ow = static_cast<i64>(cw / scale), oh = static_cast<i64>(ch / scale);
    if (ow <= 0 || oh <= 0) return FM_ERR_ARG;
    const i64 st = FaceMaskImage_Alloc(mem, dst, FM_FMT_YUYV, ow, oh);
    if (st != FM_OK) return st;
    // The steps come from the truncated output size, not from scale, so the samples spread over
    // the whole rectangle: 7 columns at scale 2 give ow = 3 and a step of about 2.33.
    const i64 sx = cw * 65536 / ow, sy = ch * 65536 / oh;
    // Sampling starts on a pair. As L is at most l, the last column read stays below r.
    const i64 L = l & ~1LL;
    const i64 lastPair = (W - 1) / 2;
    for (i64 y = 0; y < oh; ++y) {
      const u8* s = RowOf(src, 0, t + ((y * sy) >> 16));
      u8* o = RowOf(dst, 0, y);
      for (i64 k = 0; k < ow / 2; ++k) {
        const i64 p0 = L + ((2 * k * sx) >> 16), p1 = L + (((2 * k + 1) * sx) >> 16);
        const i64 q = (p1 >> 1) < lastPair ? (p1 >> 1) : lastPair;
        o[4 * k] = s[4 * (p0 >> 1) + 2 * (p0 & 1)];
        o[4 * k + 2] = s[4 * (p1 >> 1) + 2 * (p1 & 1)];
        o[4 * k + 1] = s[4 * q + 1];
        o[4 * k + 3] = s[4 * q + 3];
      }
    }
    return FM_OK;
  }
  // Two- and three-plane formats.
  const i64 rw = static_cast<i64>(rect->right) - rect->left, rh = static_cast<i64>(rect->bottom) - rect->top;
  // Unlike for YUYV, the rectangle is not clamped: it alone sets the output size with scale, and
  // parts outside the image repeat the edge samples. An empty result is FM_OK with no planes.
  const i64 ow = static_cast<i64>(rw / scale), oh = static_cast<i64>(rh / scale);
  const i64 st = FaceMaskImage_Alloc(mem, dst, f, ow > 0 ? ow : 0, oh > 0 ? oh : 0);
  if (st != FM_OK) return st;
  if (ow <= 0 || oh <= 0) return FM_OK;
  // An 8.8 step; the 128 added below rounds to the nearest sample. A scale of 1.5 gives 384, so x
  // = 1 reads offset 512 >> 8 = 2 and x = 2 reads 896 >> 8 = 3.
  const i64 step = static_cast<i64>(scale * 256);
  const bool even = f == FM_FMT_NV21 || f == FM_FMT_NV12;
  // A 4:2:0 pair covers 2 x 2 pixels, so an odd origin such as 15 moves to 14, and luma and chroma
  // start at the same block.
  const i64 x0 = even ? (rect->left & ~1LL) : rect->left, y0 = even ? (rect->top & ~1LL) : rect->top;
  for (i64 y = 0; y < oh; ++y) {
    const u8* s = RowOf(src, 0, ClampIndex(y0 + ((128 + y * step) >> 8), H));
    u8* o = RowOf(dst, 0, y);
    for (i64 x = 0; x < ow; ++x) o[x] = s[ClampIndex(x0 + ((128 + x * step) >> 8), W)];
  }
  const ChromaGeom sc = Chroma(f, W, H), dc = Chroma(f, ow, oh);
  const bool fullRows = f == FM_FMT_NV16 || f == FM_FMT_I422;
  // Chroma rows start from y0 / 2 for the half-height layouts and from y0 for
  // the full-height ones; columns from x0 / 2.
  for (i64 y = 0; y < dc.h; ++y) {
    // The luma step serves chroma too: for NV12 with y0 = 20 and scale 2, chroma row 3 reads 10 +
    // 6 = 16, which belongs to luma row 32, read for output row 6.
    const i64 sy = ClampIndex((fullRows ? y0 : y0 / 2) + ((128 + y * step) >> 8), sc.h);
    for (i64 x = 0; x < dc.w; ++x) {
      const i64 sx = ClampIndex(x0 / 2 + ((128 + x * step) >> 8), sc.w);
      CopyChroma(src, dst, sc.pairs, sx, sy, x, y);
    }
  }
  return FM_OK;
}

i64 FaceMaskImage_Resize(MemHandle, const FaceMaskImage* src, FaceMaskImage* dst) {
  if (!src || !dst) return FM_ERR_NULL;
  if (!SameFormat(src, dst)) return FM_ERR_ARG;
  const i64 f = src->lFormat;
  if (f == FM_FMT_BGR) return FaceMaskImage_ResizeBgr(src, dst);
  if (f == FM_FMT_YUYV) return FaceMaskImage_ResizeYuyv(src, dst);
  if (f == FM_FMT_I420 || !Planar(f)) return FM_ERR_FORMAT;
  const i64 W = src->iWidth, H = src->iHeight, w = dst->iWidth, h = dst->iHeight;
  if (w < 1 || h < 1 || W < 1 || H < 1) return FM_ERR_ARG;
  if (!FaceMaskImage_PlanesReady(src) || !FaceMaskImage_PlanesReady(dst)) return FM_ERR_ARG;
  const i64 hs = (W << 8) / w, vs = (H << 8) / h;
  auto idx = [](i64 i, i64 step, i64 size) {
    // Rounding can reach size when enlarging: 2 to 8 has step 64, and i = 7 gives 576 >> 8 = 2,
    // which is pulled back to 1.
    const i64 v = (128 + i * step) >> 8;
    return v >= size ? size - 1 : v;
  };
  for (i64 y = 0; y < h; ++y) {
    const u8* s = RowOf(src, 0, idx(y, vs, H));
    u8* o = RowOf(dst, 0, y);
    for (i64 x = 0; x < w; ++x) o[x] = s[idx(x, hs, W)];
  }
  const ChromaGeom sc = Chroma(f, W, H), dc = Chroma(f, w, h);
  // With no chroma sample in the source, idx would return -1. The luma is already resized at this
  // point and dst's chroma keeps its content.
  if (sc.w < 1 || sc.h < 1) return FM_OK;
  for (i64 y = 0; y < dc.h; ++y) {
    const i64 sy = idx(y, vs, sc.h);
    for (i64 x = 0; x < dc.w; ++x) CopyChroma(src, dst, sc.pairs, idx(x, hs, sc.w), sy, x, y);
  }
  return FM_OK;
}

i64 FaceMaskImage_Decimate(MemHandle, const FaceMaskImage* src, FaceMaskImage* dst, i64 stepX, i64 stepY) {
  if (!src || !dst) return FM_ERR_NULL;
  if (!SameFormat(src, dst)) return FM_ERR_ARG;
  const i64 f = src->lFormat;
  // Packed formats are resampled by the ratio of the two sizes; stepX and stepY are not read.
  if (f == FM_FMT_BGR) return FaceMaskImage_ResizeBgr(src, dst);
  if (f == FM_FMT_YUYV) return FaceMaskImage_ResizeYuyv(src, dst);
  if (!Planar(f)) return FM_OK;
  if (stepX < 1 || stepY < 1) return FM_ERR_ARG;
  const i64 W = src->iWidth, H = src->iHeight, w = dst->iWidth, h = dst->iHeight;
  // A dst smaller than the steps allow is accepted and covers the top-left w * stepX by h * stepY
  // pixels of the source.
  if (w * stepX > W || h * stepY > H || w < 1 || h < 1) return FM_OK;
  if (!FaceMaskImage_PlanesReady(src) || !FaceMaskImage_PlanesReady(dst)) return FM_ERR_ARG;
  for (i64 y = 0; y < h; ++y) {
    const u8* s = RowOf(src, 0, y * stepY);
    u8* o = RowOf(dst, 0, y);
    for (i64 x = 0; x < w; ++x) o[x] = s[x * stepX];
  }
  const ChromaGeom sc = Chroma(f, W, H), dc = Chroma(f, w, h);
  for (i64 y = 0; y < dc.h && y * stepY < sc.h; ++y)
    for (i64 x = 0; x < dc.w && x * stepX < sc.w; ++x) CopyChroma(src, dst, sc.pairs, x * stepX, y * stepY, x, y);
  return FM_OK;
}

i64 FaceMaskImage_DecimateBgr(MemHandle mem, const FaceMaskImage* src, i64 n, FaceMaskImage* dst) {
  if (!src || !dst) return FM_ERR_NULL;
  if (n < 1) return FM_ERR_ARG;
  if (src->lFormat != FM_FMT_BGR || !FaceMaskImage_PlanesReady(src)) return FM_ERR_FORMAT;
  // Remainders are cut off: 10 columns with n = 3 give 3, read from columns 0, 3 and 6.
  const i64 st = FaceMaskImage_Alloc(mem, dst, FM_FMT_BGR, src->iWidth / n, src->iHeight / n);
  if (st != FM_OK) return st;
  if (n == 1) return FaceMaskImage_Copy(src, dst);
  for (i64 y = 0; y < dst->iHeight; ++y) {
    const u8* s = RowOf(src, 0, y * n);
    u8* o = RowOf(dst, 0, y);
    for (i64 x = 0; x < dst->iWidth; ++x)
      for (int c = 0; c < 3; ++c) o[3 * x + c] = s[3 * x * n + c];
  }
  return FM_OK;
}

// Draws on a BGR copy and converts it back, so the whole image passes through BGR, not just the
// painted pixels. For formats without a conversion to and from BGR, such as NV12, both conversions
// do nothing and img stays as it was.
i64 FaceMaskImage_DrawFace(MemHandle mem, FaceMaskImage* img, const FmFaceGeom* face, i64 thickness, i64 radius) {
  if (!img || !face) return FM_ERR_NULL;
  FaceMaskImage bgr{};
  i64 st = FaceMaskImage_Alloc(mem, &bgr, FM_FMT_BGR, img->iWidth, img->iHeight);
  if (st == FM_OK) st = FaceMaskImage_Convert(img, &bgr);
  if (st != FM_OK) {
    FaceMaskImage_Free(mem, &bgr);
    return st;
  }
  const i64 W = img->iWidth, H = img->iHeight;
  // Clips pixel by pixel, so thick lines and squares may run over the border.
  auto paint = [&](i64 x, i64 y, u8 b, u8 g, u8 r) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    u8* p = RowOf(&bgr, 0, y) + 3 * x;
    p[0] = b;
    p[1] = g;
    p[2] = r;
  };
  // A box with an edge outside the image is left out entirely, not clipped.
  const IntRect& f = face->rcFace;
  if (f.left >= 0 && f.right >= 0 && f.top >= 0 && f.bottom >= 0 && f.left < W && f.right < W && f.top < H &&
      f.bottom < H) {
    for (i64 y = f.top; y < f.top + thickness; ++y)
      for (i64 x = f.left; x < f.right; ++x) paint(x, y, 0, 255, 0);
    // Lines grow inward from the edge: with thickness 3 and bottom 50, rows 48 to 50 are painted.
    // A thickness of 0 paints none.
    for (i64 y = f.bottom - thickness + 1; y <= f.bottom; ++y)
      for (i64 x = f.left; x < f.right; ++x) paint(x, y, 0, 255, 0);
    for (i64 y = f.top; y < f.bottom; ++y) {
      for (i64 x = f.left; x < f.left + thickness; ++x) paint(x, y, 0, 255, 0);
      for (i64 x = f.right - thickness + 1; x <= f.right; ++x) paint(x, y, 0, 255, 0);
    }
  }
  if (face->pPoints) {
    for (i64 k = 0; k < face->lPointCount; ++k) {
      const i64 px = face->pPoints[2 * k], py = face->pPoints[2 * k + 1];
      // A landmark outside the image loses its whole square, even a part that would reach inside.
      if (px < 0 || py < 0 || px >= W || py >= H) continue;
      for (i64 y = py - radius; y <= py + radius; ++y)
        for (i64 x = px - radius; x <= px + radius; ++x) paint(x, y, 0, 0, 255);
    }
  }
  st = FaceMaskImage_Convert(&bgr, img);
  FaceMaskImage_Free(mem, &bgr);
  return st;
}
