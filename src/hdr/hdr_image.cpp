/*
 * Lays out pixel planes from a numeric format code, allocates them as one block, and copies
 * rectangles between images of equal format. HdrImage_InitDesc turns size and format into pitches
 * and row counts, AllocBlock turns those into a block and plane pointers, and the create functions
 * join the two. The rectangle copies first resolve their rectangles through ValidatePair, then
 * choose byte offsets by format family. Layout, plane count and copies test the format codes
 * separately, so a new code has to be added to each of them.
 */
#include "hdr/hdr_image.h"

#include <string.h>

#include "platform/mmem.h"

namespace {

// Rounds up to a multiple of 4: 5 gives (5 + 3) & ~3 = 8, while 8 stays 8.
inline i32 Align4(i32 n) { return (n + 3) & ~3; }

// A rectangle (null: the whole image) checked against its image.
bool ResolveRect(const ImageFrame* img, const IntRect* r, IntRect* out) {
  if (!r) {
    *out = IntRect{0, 0, img->iWidth, img->iHeight};
    return img->iWidth >= 0 && img->iHeight >= 0;
  }
  // An empty rectangle (left == right or top == bottom) passes and later copies nothing; inverted
  // or outside ones are refused.
  if (r->left < 0 || r->top < 0 || r->left > r->right || r->top > r->bottom || r->right > img->iWidth ||
      r->bottom > img->iHeight)
    return false;
  *out = *r;
  return true;
}

// Fills d and s with the resolved rectangles. Formats and rectangle sizes must match because the
// copies neither convert nor scale, and the callers use d and s without checking bounds again.
bool ValidatePair(const ImageFrame* dst, const IntRect* dstRect, const ImageFrame* src, const IntRect* srcRect,
                  IntRect* d, IntRect* s) {
  if (!dst || !src || dst->uPixFmt != src->uPixFmt) return false;
  if (!ResolveRect(dst, dstRect, d) || !ResolveRect(src, srcRect, s)) return false;
  return d->right - d->left == s->right - s->left && d->bottom - d->top == s->bottom - s->top;
}

// Row moves tolerate overlap: an in-place crop moves rows toward the plane start.
void CopyRows(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 rows, i32 bytes) {
  // A negative byte count would become a huge size_t in the cast below, so it stops here.
  if (rows <= 0 || bytes <= 0) return;
  // Ascending order is what lets overlapping rows move to lower addresses: memmove protects the
  // bytes of one row, not source rows still to be read.
  for (i32 r = 0; r < rows; ++r)
    memmove(dst + static_cast<ptrdiff_t>(r) * dstPitch, src + static_cast<ptrdiff_t>(r) * srcPitch,
            static_cast<size_t>(bytes));
}

// The last argument is an offset in bytes, not pixels. The row is widened before the
// multiplication, so the product is not computed in 32 bits on a 64-bit target.
inline u8* At(const ImageFrame* img, int plane, i32 row, i32 byte) {
  return img->pu8Plane[plane] + static_cast<ptrdiff_t>(row) * img->iPitch[plane] + byte;
}

void CopyPlane(ImageFrame* dst, const ImageFrame* src, int plane, i32 x, i32 y, i32 sx, i32 sy, i32 rows,
               i32 bytes) {
  CopyRows(At(dst, plane, y, x), dst->iPitch[plane], At(src, plane, sy, sx), src->iPitch[plane], rows, bytes);
}

// Bytes per pixel of plane 0 for the one-plane packed codes CopyRect handles,
// 0 for the others.
i32 PackedBytes(u32 f) {
  if (f >= 0x501 && f <= 0x508) return 2;
  if (f >= 0x401 && f <= 0x404) return 3;
  if (f == 0x301 || f == 0x303) return 3;
  if (f == 0x302 || f == 0x304) return 4;
  // The 0xD.. codes copy at 2 bytes per pixel, but 0xC.. and 0xE.. fall through to 0: they can be
  // laid out and allocated, yet the copies answer HDRIMG_ERR_FORMAT.
  if (f >= 0xD00 && f <= 0xDFF) return 2;
  if (f == 0x701) return 1;
  return 0;
}

// Planar 4:2:0 / 4:2:2 / 4:4:4 codes: column and row halving of planes 1, 2.
bool PlanarHalving(u32 f, bool* halfCols, bool* halfRows) {
  // The outputs are written only on a match, so callers start them at false.
  switch (f) {
    case 0x601: case 0x605: *halfCols = true; *halfRows = true; return true;
    case 0x602: case 0x606: *halfCols = false; *halfRows = true; return true;
    case 0x603: case 0x607: *halfCols = true; *halfRows = false; return true;
    case 0x604: case 0x608: *halfCols = false; *halfRows = false; return true;
    default: return false;
  }
}

// One interleaved chroma row of w bytes, the pairs kept with their own
// component whatever the parity of the two starts.
void CopyInterleavedRow(u8* d, i32 x, const u8* s, i32 sx, i32 w) {
  if (w <= 0) return;
  if ((x & 1) == (sx & 1)) {
    memmove(d + x, s + sx, static_cast<size_t>(w));
  } else if ((x & 1) == 0) {
    // The destination starts on a pair and the source in the middle of one, so the copy begins a
    // byte earlier, at that pair's first component. sx is odd here, so sx - 1 is not negative.
    memmove(d + x, s + sx - 1, static_cast<size_t>(w));
  } else {
    // The destination starts on a second component and the source on a first, so each pair is
    // swapped. With x = 1, sx = 0, w = 3 and source U0 V0 U1 V1, bytes 1 to 3 become V0 U0 V1, the
    // last one taken from sp[w].
    const u8* sp = s + sx;
    u8* dp = d + x;
    i32 k = 0;
    for (; k + 1 < w; k += 2) {
      const u8 a = sp[k], b = sp[k + 1];
      dp[k] = b;
      dp[k + 1] = a;
    }
    if (w & 1) dp[w - 1] = sp[w];
  }
}

// One packed 4:2:2 row of w pixels when the two starts differ in parity.
void CopyPackedRowShifted(u8* d, i32 x, const u8* s, i32 sx, i32 w, bool lumaFirst) {
  // Luma moves straight across while chroma is picked by the parity of the destination column.
  // With luma first, x = 1, sx = 0 and source Y0 U Y1 V, pixel 1 receives Y0 V and pixel 2
  // receives Y1 U.
  u8* dp = d + 2 * x;
  const u8* sp = s + 2 * sx;
  const bool dstOdd = (x & 1) != 0;
  for (i32 j = 0; j < w; j += 2) {
    // An even destination start means an odd sx here, so q[-1] and q[-2] below still lie inside
    // the source row.
    const u8* q = sp + 2 * j;
    u8 v[4];
    if (lumaFirst) {
      if (dstOdd) { v[0] = q[0]; v[1] = q[3]; v[2] = q[2]; v[3] = q[1]; }
      else { v[0] = q[0]; v[1] = q[-1]; v[2] = q[2]; v[3] = q[1]; }
    } else {
      if (dstOdd) { v[0] = q[2]; v[1] = q[1]; v[2] = q[0]; v[3] = q[3]; }
      else { v[0] = q[-2]; v[1] = q[1]; v[2] = q[0]; v[3] = q[3]; }
    }
    // With odd w the last round writes one pixel, leaving the one to the right of the rectangle
    // intact.
    const i32 n = (j + 1 < w) ? 4 : 2;
    memcpy(dp + 2 * j, v, static_cast<size_t>(n));
  }
}

}  // namespace

extern "C" {

i32 HdrImage_InitDesc(ImageFrame* desc, i32 width, i32 height, u32 format, i32 planeHeights[3]) {
  if (!desc) return HDRIMG_ERR_ARG;
  desc->uPixFmt = format;
  desc->iWidth = width;
  desc->iHeight = height;
  desc->iPitch[0] = desc->iPitch[1] = desc->iPitch[2] = 0;
  i32 ph[3] = {0, 0, 0};
  const i32 w = width, h = height;
  i32 rc = HDRIMG_OK;
  const u32 fam = format & 0xFF00u;
  if (format == 0x301 || format == 0x303 || (format >= 0x401 && format <= 0x404)) {
    desc->iPitch[0] = Align4(3 * w); ph[0] = h;
  } else if (format == 0x302 || format == 0x304) {
    desc->iPitch[0] = 4 * w; ph[0] = h;
  } else if (format >= 0x501 && format <= 0x508) {
    desc->iPitch[0] = Align4(2 * w); ph[0] = h;
  } else if (format >= 0x601 && format <= 0x608) {
    bool hc = false, hr = false;
    PlanarHalving(format, &hc, &hr);
    // 0x601 at 6 x 4 gives Y a pitch of 8 with 4 rows, and U and V a pitch of 4 with 2 rows.
    desc->iPitch[0] = Align4(w);
    desc->iPitch[1] = desc->iPitch[2] = hc ? Align4(w / 2) : Align4(w);
    ph[0] = h;
    ph[1] = ph[2] = hr ? h / 2 : h;
  } else if (format == 0x701) {
    desc->iPitch[0] = Align4(w); ph[0] = h;
  } else if (format == 0x801 || format == 0x802 || format == 0x803) {
    desc->iPitch[0] = desc->iPitch[1] = Align4(w);
    ph[0] = h;
    ph[1] = format == 0x803 ? h : h / 2;
  } else if (fam == 0xC00 || fam == 0xD00) {
    desc->iPitch[0] = Align4(2 * w); ph[0] = h;
  } else if (fam == 0xE00) {
    desc->iPitch[0] = Align4(6 * w); ph[0] = h;
  } else {
    rc = HDRIMG_ERR_FORMAT;
  }
  if (planeHeights) for (int i = 0; i < 3; ++i) planeHeights[i] = ph[i];
  return rc;
}

i32 HdrImage_PlaneLayout(const ImageFrame* img, i32 planeHeights[3], i32* planeCount) {
  i32 ph[3] = {img ? img->iHeight : 0, 0, 0};
  i32 n = 1;
  i32 rc = HDRIMG_OK;
  // A null image is answered with HDRIMG_ERR_FORMAT, not HDRIMG_ERR_ARG, and the outputs are still
  // written.
  if (!img) {
    rc = HDRIMG_ERR_FORMAT;
  } else {
    const u32 f = img->uPixFmt;
    const i32 h = img->iHeight;
    bool hc = false, hr = false;
    if ((f >= 0x301 && f <= 0x304) || (f >= 0x401 && f <= 0x404) || (f >= 0x501 && f <= 0x508) || f == 0x701) {
      n = 1;
    } else if (PlanarHalving(f, &hc, &hr)) {
      n = 3;
      ph[1] = ph[2] = hr ? h / 2 : h;
    } else if (f == 0x801 || f == 0x802 || f == 0x803) {
      n = 2;
      ph[1] = f == 0x803 ? h : h / 2;
    } else {
      rc = HDRIMG_ERR_FORMAT;
    }
  }
  if (planeHeights) for (int i = 0; i < 3; ++i) planeHeights[i] = ph[i];
  if (planeCount) *planeCount = n;
  return rc;
}

i32 HdrImage_Wrap(ImageFrame* desc, i32 width, i32 height, u32 format, u8* const planes[4], const i32 pitches[4]) {
  if (!desc) return HDRIMG_ERR_ARG;
  desc->iWidth = width;
  desc->iHeight = height;
  desc->uPixFmt = format;
  i32 n = 1;
  // Size and format must be stored before this call, which reads them from desc. Its status can be
  // ignored because n is set to 1 even for an unknown code. Pointers and pitches from n on keep
  // their old values.
  HdrImage_PlaneLayout(desc, nullptr, &n);
  for (i32 i = 0; i < n; ++i) {
    desc->pu8Plane[i] = planes ? planes[i] : nullptr;
    desc->iPitch[i] = pitches ? pitches[i] : 0;
  }
  return HDRIMG_OK;
}

namespace {
// The plane block of a laid-out descriptor; false when it cannot be had.
// The size is computed wide: a size beyond 32 bits is refused rather than
// wrapped into a block too small for its planes.
bool AllocBlock(ImageFrame* d, const i32 ph[3], MemHandle mem) {
  i64 size = 0;
  for (int i = 0; i < 3; ++i) {
    // A negative term could cancel a positive one and make the total look small enough.
    if (d->iPitch[i] < 0 || ph[i] < 0) return false;
    size += static_cast<i64>(d->iPitch[i]) * ph[i];
  }
  // For example, 40000 x 40000 at 0x302 needs 6400000000 bytes, which 32 bits would wrap to
  // 2105032704.
  if (size > 0x7FFFFFFF) return false;
  // An empty image still takes one byte, because a null plane 0 tells the free functions that
  // there is no block.
  u8* block = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(size > 0 ? size : 1)));
  if (!block) return false;
  d->pu8Plane[0] = block;
  // For 0x601 at 6 x 4 the size is 32 + 8 + 8 = 48, with plane 1 at byte 32 and plane 2 at byte
  // 40.
  u8* p = block + static_cast<ptrdiff_t>(d->iPitch[0]) * ph[0];
  d->pu8Plane[1] = d->iPitch[1] ? p : nullptr;
  p += static_cast<ptrdiff_t>(d->iPitch[1]) * ph[1];
  d->pu8Plane[2] = d->iPitch[2] ? p : nullptr;
  d->pu8Plane[3] = nullptr;
  d->iPitch[3] = 0;
  return true;
}
}  // namespace

i32 HdrImage_Create(ImageFrame** out, i32 width, i32 height, u32 format, MemHandle mem) {
  if (!out) return HDRIMG_ERR_ARG;
  *out = nullptr;
  ImageFrame* d = static_cast<ImageFrame*>(MMemAlloc(mem, sizeof(ImageFrame)));
  if (!d) return HDRIMG_ERR_NOMEM;
  MMemSet(d, 0, sizeof(ImageFrame));
  i32 ph[3];
  if (HdrImage_InitDesc(d, width, height, format, ph) != HDRIMG_OK) {
    MMemFree(mem, d);
    return HDRIMG_ERR_FORMAT;
  }
  // A negative pitch or row count also ends here, so HDRIMG_ERR_NOMEM does not always mean that
  // mem ran out.
  if (!AllocBlock(d, ph, mem)) {
    MMemFree(mem, d);
    return HDRIMG_ERR_NOMEM;
  }
  *out = d;
  return HDRIMG_OK;
}

void HdrImage_Free(ImageFrame** slot, MemHandle mem) {
  if (!slot || !*slot) return;
  // Planes 1 and 2 point into this block and must not be freed on their own. The block goes before
  // the descriptor, which holds its address.
  if ((*slot)->pu8Plane[0]) MMemFree(mem, (*slot)->pu8Plane[0]);
  MMemFree(mem, *slot);
  *slot = nullptr;
}

i32 HdrImage_AllocPlanes(ImageFrame* desc, i32 width, i32 height, u32 format, MemHandle mem) {
  if (!desc) return HDRIMG_ERR_ARG;
  i32 ph[3];
  // The old plane pointers are overwritten on success, so release an existing block first. A
  // refused format leaves them as they were; start from a zeroed descriptor if HdrImage_FreePlanes
  // may follow.
  if (HdrImage_InitDesc(desc, width, height, format, ph) != HDRIMG_OK) return HDRIMG_ERR_FORMAT;
  if (!AllocBlock(desc, ph, mem)) {
    desc->pu8Plane[0] = nullptr;
    return HDRIMG_ERR_NOMEM;
  }
  return HDRIMG_OK;
}

void HdrImage_FreePlanes(ImageFrame* desc, MemHandle mem) {
  if (!desc || !desc->pu8Plane[0]) return;
  MMemFree(mem, desc->pu8Plane[0]);
  // Makes a second call do nothing. Planes 1 and 2 keep addresses inside the released block and
  // must not be used.
  desc->pu8Plane[0] = nullptr;
}

i32 HdrImage_CopyRect(ImageFrame* dst, const IntRect* dstRect, const ImageFrame* src, const IntRect* srcRect) {
  IntRect d, s;
  if (!ValidatePair(dst, dstRect, src, srcRect, &d, &s)) return HDRIMG_ERR_ARG;
  const u32 f = dst->uPixFmt;
  const i32 w = d.right - d.left, h = d.bottom - d.top;
  const i32 x = d.left, y = d.top, sx = s.left, sy = s.top;
  const i32 bpp = PackedBytes(f);
  bool hc = false, hr = false;
  if (bpp) {
    CopyPlane(dst, src, 0, bpp * x, y, bpp * sx, sy, h, bpp * w);
  } else if (PlanarHalving(f, &hc, &hr)) {
    CopyPlane(dst, src, 0, x, y, sx, sy, h, w);
    // Chroma offsets and sizes round down: x = 3 with w = 5 gives cx = 1 and bytes = 2, starting
    // at the sample pixel 3 shares with pixel 2.
    const i32 rows = hr ? h >> 1 : h, bytes = hc ? w >> 1 : w;
    const i32 cx = hc ? x / 2 : x, cy = hr ? y / 2 : y, csx = hc ? sx / 2 : sx, csy = hr ? sy / 2 : sy;
    CopyPlane(dst, src, 1, cx, cy, csx, csy, rows, bytes);
    CopyPlane(dst, src, 2, cx, cy, csx, csy, rows, bytes);
  } else if (f == 0x801 || f == 0x802 || f == 0x803) {
    CopyPlane(dst, src, 0, x, y, sx, sy, h, w);
    // The column offset is not halved, since two chroma bytes span two pixels. If x and sx differ
    // in parity the components change places, which HdrImage_CopyRectAligned avoids.
    if (f == 0x803) CopyPlane(dst, src, 1, x, y, sx, sy, h, w);
    else CopyPlane(dst, src, 1, x, y / 2, sx, sy / 2, h >> 1, w);
  } else {
    return HDRIMG_ERR_FORMAT;
  }
  return HDRIMG_OK;
}

i32 HdrImage_Copy(ImageFrame* dst, const ImageFrame* src) { return HdrImage_CopyRect(dst, nullptr, src, nullptr); }

i32 HdrImage_CopyRectAligned(ImageFrame* dst, const IntRect* dstRect, const ImageFrame* src, const IntRect* srcRect) {
  IntRect d, s;
  if (!ValidatePair(dst, dstRect, src, srcRect, &d, &s)) return HDRIMG_ERR_ARG;
  const u32 f = dst->uPixFmt;
  const i32 w = d.right - d.left, h = d.bottom - d.top;
  const i32 x = d.left, y = d.top, sx = s.left, sy = s.top;
  bool hc = false, hr = false;
  if ((f >= 0x301 && f <= 0x304) || (f >= 0x401 && f <= 0x404) || f == 0x701) {
    return HdrImage_CopyRect(dst, dstRect, src, srcRect);
  }
  if (f >= 0x501 && f <= 0x504) {
    const bool lumaFirst = f <= 0x502;
    for (i32 r = 0; r < h; ++r) {
      u8* dr = At(dst, 0, y + r, 0);
      const u8* sr = At(src, 0, sy + r, 0);
      if ((x & 1) == (sx & 1)) memmove(dr + 2 * x, sr + 2 * sx, static_cast<size_t>(2 * w));
      else CopyPackedRowShifted(dr, x, sr, sx, w, lumaFirst);
    }
    return HDRIMG_OK;
  }
  if (PlanarHalving(f, &hc, &hr)) {
    CopyPlane(dst, src, 0, x, y, sx, sy, h, w);
    i32 cxs = x, cw = w, cys = y, ch = h;
    // A destination chroma sample shared with a pixel left of or above the rectangle is left
    // alone. With x = 3 and w = 5, cxs and cw become 4, so writing starts at chroma column 2.
    if (hc && (cxs & 1)) { cxs += 1; cw -= 1; }
    if (hr && (cys & 1)) { cys += 1; ch -= 1; }
    const i32 rows = hr ? ch / 2 : ch, bytes = hc ? cw / 2 : cw;
    const i32 cx = hc ? cxs / 2 : cxs, cy = hr ? cys / 2 : cys, csx = hc ? sx / 2 : sx, csy = hr ? sy / 2 : sy;
    CopyPlane(dst, src, 1, cx, cy, csx, csy, rows, bytes);
    CopyPlane(dst, src, 2, cx, cy, csx, csy, rows, bytes);
    return HDRIMG_OK;
  }
  if (f == 0x801 || f == 0x802 || f == 0x803) {
    CopyPlane(dst, src, 0, x, y, sx, sy, h, w);
    i32 cy = y, ch = h, rows, dRow, sRow;
    if (f == 0x803) {
      rows = h; dRow = y; sRow = sy;
    } else {
      if (cy & 1) { cy += 1; ch -= 1; }
      rows = ch / 2; dRow = cy / 2; sRow = sy / 2;
    }
    // The row starts are passed with x and sx apart, because CopyInterleavedRow needs the parity
    // of both columns.
    for (i32 r = 0; r < rows; ++r) CopyInterleavedRow(At(dst, 1, dRow + r, 0), x, At(src, 1, sRow + r, 0), sx, w);
    return HDRIMG_OK;
  }
  return HDRIMG_ERR_FORMAT;
}

i32 HdrImage_Clone(ImageFrame** out, const ImageFrame* src, MemHandle mem) {
  if (!src || !out) return HDRIMG_ERR_ARG;
  const i32 rc = HdrImage_Create(out, src->iWidth, src->iHeight, src->uPixFmt, mem);
  if (rc != HDRIMG_OK) return rc;
  // The copy handles fewer formats than the layout: 0xC01 is created and then refused, leaving an
  // image in *out together with an error.
  return HdrImage_Copy(*out, src);
}

i32 HdrImage_CreateFromRect(ImageFrame** out, const ImageFrame* src, const IntRect* rect, MemHandle mem) {
  if (!src || !rect || !out) return HDRIMG_ERR_ARG;
  const i32 rc = HdrImage_Create(out, rect->right - rect->left, rect->bottom - rect->top, src->uPixFmt, mem);
  if (rc != HDRIMG_OK) return rc;
  // The rectangle is checked against the source only here, after the image exists, so *out may
  // need freeing on HDRIMG_ERR_ARG as well.
  return HdrImage_CopyRect(*out, nullptr, src, rect);
}

i32 HdrImage_CropInPlace(ImageFrame* img, const IntRect* rect) {
  IntRect r;
  if (!img || !rect || !ResolveRect(img, rect, &r)) return HDRIMG_ERR_ARG;
  ImageFrame t;
  memset(&t, 0, sizeof(t));
  i32 tph[3], iph[3], n = 1;
  HdrImage_InitDesc(&t, r.right - r.left, r.bottom - r.top, img->uPixFmt, tph);
  HdrImage_PlaneLayout(img, iph, &n);
  for (i32 i = 0; i < n && i < 3; ++i) {
    t.pu8Plane[i] = img->pu8Plane[i];
    // The aligned pitch can exceed that of wrapped memory: a 5 x 4 plane of 0x701 at pitch 5 has
    // 20 bytes, but its full rectangle would need 8 * 4 = 32. The test runs before any byte moves.
    if (static_cast<i64>(t.iPitch[i]) * tph[i] > static_cast<i64>(img->iPitch[i]) * iph[i]) return HDRIMG_ERR_ARG;
  }
  const i32 rc = HdrImage_CopyRect(&t, nullptr, img, &r);
  if (rc != HDRIMG_OK) return rc;
  // The descriptor changes only after the copy succeeded. Plane pointers stay put, so plane 0
  // remains the block's handle, though the planes may no longer be adjacent.
  for (int i = 0; i < 3; ++i) img->iPitch[i] = t.iPitch[i];
  img->iWidth = t.iWidth;
  img->iHeight = t.iHeight;
  return HDRIMG_OK;
}

}  // extern "C"
