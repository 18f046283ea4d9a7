/*
 * Copies pixels between two frames that already agree in size and format, either whole or one
 * rectangle at a time. Both entry points turn the pixel format into byte and row counts, then hand
 * each plane to a shared row copier that steps source and destination by their own pitches.
 * Arguments and format are checked before the first write, so a refused call leaves the
 * destination untouched.
 */
#include "common/imgop_framecopy.h"

#include "platform/mmem.h"

namespace {

// Copies rows x rowBytes from (sp, spitch) to (dp, dpitch).
void CopyRows(u8* dp, i32 dpitch, const u8* sp, i32 spitch, i32 rowBytes, i32 rows) {
  // Halved chroma widths can arrive as 0, for instance from an I420 frame one pixel wide. A
  // negative count would turn into a huge size in the cast below.
  if (rowBytes < 1) return;
  for (i32 r = 0; r < rows; ++r)
    MMemCpy(dp + static_cast<i64>(dpitch) * r, sp + static_cast<i64>(spitch) * r, static_cast<size_t>(rowBytes));
}

void CopyPlane(ImageFrame* dst, const ImageFrame* src, int p, i32 rowBytes, i32 rows) {
  CopyRows(dst->pu8Plane[p], dst->iPitch[p], src->pu8Plane[p], src->iPitch[p], rowBytes, rows);
}

}  // namespace

i32 ImgOp_FrameCopy(ImageFrame* dst, const ImageFrame* src) {
  if (!dst || !src) return VL_BAD_ARG;
  if (dst->iWidth != src->iWidth || dst->iHeight != src->iHeight || dst->uPixFmt != src->uPixFmt)
    return VL_BAD_ARG;
  const i32 w = src->iWidth, h = src->iHeight;
  // Plane 0 row bytes, and for the chroma planes their count, row bytes and rows.
  i32 row0 = 0, chromaPlanes = 0, chromaBytes = 0, chromaRows = 0;
  switch (src->uPixFmt) {
    case PIXFMT_NV12: case PIXFMT_NV21: row0 = w; chromaPlanes = 1; chromaBytes = w; chromaRows = h / 2; break;
    case PIXFMT_NV16: case VL_PIXFMT_NV61: row0 = w; chromaPlanes = 1; chromaBytes = w; chromaRows = h; break;
    case PIXFMT_GRAY8: row0 = w; break;
    case VL_PIXFMT_ELEM32: row0 = 4 * w; break;
    case PIXFMT_YUYV: case PIXFMT_UYVY: row0 = 2 * w; break;
    // A 7x5 frame copies 7 bytes by 5 rows of luma, then 3 bytes by 2 rows from each of planes 1
    // and 2.
    case PIXFMT_I420: row0 = w; chromaPlanes = 2; chromaBytes = w / 2; chromaRows = h / 2; break;
    case PIXFMT_I422H: row0 = w; chromaPlanes = 2; chromaBytes = w / 2; chromaRows = h; break;
    case PIXFMT_BGR24: case PIXFMT_RGB24: row0 = 3 * w; break;
    default: return VL_UNSUPPORTED;
  }
  // Tested after the format, so an unknown format gives VL_UNSUPPORTED even for an empty frame.
  if (h < 1 || w < 1) return VL_OK;
  CopyPlane(dst, src, 0, row0, h);
  for (int p = 1; p <= chromaPlanes; ++p) CopyPlane(dst, src, p, chromaBytes, chromaRows);
  return VL_OK;
}

namespace {
// Relies on the caller having ruled out widths and heights below 1; only then do these four tests
// bound both edges on each axis.
bool RectInside(const IntRect& r, const ImageFrame& f) {
  return r.left >= 0 && r.top >= 0 && r.right <= f.iWidth && r.bottom <= f.iHeight;
}
}  // namespace

i32 ImgOp_FrameCropCopy(ImageFrame* dst, const IntRect* dstRect, const ImageFrame* src, const IntRect* srcRect) {
  if (!dst || !dstRect || !src || !srcRect) return VL_BAD_ARG;
  if (dst->iWidth != src->iWidth || dst->iHeight != src->iHeight || dst->uPixFmt != src->uPixFmt)
    return VL_BAD_ARG;
  const i32 w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
  if (dstRect->right - dstRect->left != w || dstRect->bottom - dstRect->top != h) return VL_BAD_ARG;
  // Bytes per pixel in plane 0, scaling both the left offset and the row length: YUYV with left 10
  // and width 4 starts at byte 20 and copies 8.
  i32 b = 1;
  switch (src->uPixFmt) {
    case PIXFMT_NV12: case PIXFMT_NV21: case PIXFMT_NV16: case VL_PIXFMT_NV61:
    case PIXFMT_GRAY8: case PIXFMT_I420: case PIXFMT_I422H: b = 1; break;
    case PIXFMT_YUYV: case PIXFMT_UYVY: b = 2; break;
    case VL_PIXFMT_ELEM32: b = 4; break;
    default: return VL_UNSUPPORTED;
  }
  // Precedes the bounds test, so an empty or reversed rectangle gives VL_OK wherever it lies.
  if (h < 1 || w < 1) return VL_OK;
  // A rectangle reaching outside its frame would read or write past the planes.
  if (!RectInside(*srcRect, *src) || !RectInside(*dstRect, *dst)) return VL_BAD_ARG;

  const i32 sl = srcRect->left, st = srcRect->top, dl = dstRect->left, dt = dstRect->top;
  auto at = [](const ImageFrame* f, int p, i32 row, i64 col) {
    return f->pu8Plane[p] + static_cast<i64>(f->iPitch[p]) * row + col;
  };
  CopyRows(at(dst, 0, dt, static_cast<i64>(dl) * b), dst->iPitch[0], at(src, 0, st, static_cast<i64>(sl) * b),
           src->iPitch[0], w * b, h);
  switch (src->uPixFmt) {
    case PIXFMT_NV12: case PIXFMT_NV21:
      // Chroma bytes are interleaved in pairs; clearing the low bit starts on a whole pair (left 5
      // becomes byte 4), so the two components do not swap.
      CopyRows(at(dst, 1, dt / 2, dl & ~1), dst->iPitch[1], at(src, 1, st / 2, sl & ~1), src->iPitch[1], w, h / 2);
      break;
    case PIXFMT_NV16: case VL_PIXFMT_NV61:
      CopyRows(at(dst, 1, dt, dl & ~1), dst->iPitch[1], at(src, 1, st, sl & ~1), src->iPitch[1], w, h);
      break;
    case PIXFMT_I420: case PIXFMT_I422H: {
      // I420 halves chroma rows and columns, I422H columns only: left 4, top 6 maps to column 2 of
      // row 3 or of row 6.
      const bool half = src->uPixFmt == PIXFMT_I420;
      const i32 srow = half ? st / 2 : st, drow = half ? dt / 2 : dt, rows = half ? h / 2 : h;
      for (int p = 1; p <= 2; ++p)
        CopyRows(at(dst, p, drow, dl / 2), dst->iPitch[p], at(src, p, srow, sl / 2), src->iPitch[p], w / 2, rows);
      break;
    }
    default: break;
  }
  return VL_OK;
}
